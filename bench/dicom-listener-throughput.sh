#!/usr/bin/env bash
# Sends a generated set (2,000 small and 50 large instances) with storescu over 1 and 4
# associations to Talvane's listener, to Orthanc (an instance of its own on a free port,
# with SyncStorageArea on, so that it too answers only what is on disk) and to DCMTK's
# storescp, then sends the same set again to Talvane and Orthanc (duplicates), and prints
# instances and MB per second and the ratios. Talvane imports a duplicate again until the
# cloud holds the instance's original, so its duplicates are sent twice: before ("talvane
# dup, imported") and once the host has marked every instance held by the cloud as the
# capture road does after an upload ("talvane dup, held": only looked up, as Orthanc's are). Our listener hashes, retains and indexes
# every instance durably; storescp only writes it, without a flush or an index.
# Orthanc is skipped when it is not installed. Talvane is also run with the capture
# pipeline registered ("talvane+pipeline": every instance handed in, a working-folder pass
# started for each, processors that only take the copy away); the C-STORE must not wait for
# the pass, so its ratio to storescp should be that of the run without it.
# The floor is the disk's own limit for a durable intake: a loop that writes each file of
# the set once and fdatasyncs it, on one thread and on four (the set split as the senders
# split it), on the same file system as the listener's data folder, in the same run.
#
#   bench/dicom-listener-throughput.sh [build-tree]     (default: build/release)
#   SMALL=40 LARGE=2 bench/dicom-listener-throughput.sh build   (a quick smoke run)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
tree="${1:-$here/../build/release}"
host="$tree/bench/DicomListenerHost"
[[ -x "$host" ]] || { echo "build $host first (see bench/README.md)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/talvane-listener-bench.XXXXXX")"
peer_pid=""
# Never "kill 0": with no peer yet that would signal the whole process group.
trap '[[ -n "$peer_pid" ]] && kill "$peer_pid" 2>/dev/null; rm -rf "$work"' EXIT
orthanc="$(command -v Orthanc || true)"
# DCMTK's tools leave Nagle's algorithm on unless asked; with it every C-STORE on loopback
# waits for a delayed ACK and both peers measure the TCP stack, not themselves.
export TCP_NODELAY=1

echo "generating instances in $work/set ..."
python3 "$here/make-dicom-set.py" "$work/set" "${SMALL:-2000}" "${LARGE:-50}" >/dev/null

files=("$work"/set/*.dcm)
count=${#files[@]}
bytes=$(du -cb "${files[@]}" | tail -1 | cut -f1)
for i in 0 1 2 3; do : > "$work/list$i"; done
i=0
for f in "${files[@]}"; do echo "$f" >> "$work/list$((i % 4))"; i=$((i + 1)); done

# What a run leaves unwritten (storescp never flushes; the generated set) is written out before the next run is timed, so that no peer pays for
# another's write-back.
quiesce() { sync -f "$work"; }

# Every run writes into a folder of its own, and nothing is removed until the benchmark
# ends: on a file system without a journal, ext4 passes over inodes freed within the last
# dirty-expire interval on every creation, so removing one run's data before the next would
# charge the next peer for the files the one before it wrote.
fresh() { mktemp -d "$work/$1.XXXXXX"; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

send() { # port associations -> seconds
    local port=$1 n=$2 start end
    start=$(date +%s.%N)
    if [[ $n == 1 ]]; then
        storescu -aec STORESCP 127.0.0.1 "$port" "${files[@]}" >/dev/null
    else
        local pids=()
        for k in $(seq 0 $((n - 1))); do
            mapfile -t part < "$work/list$k"
            storescu -aec STORESCP 127.0.0.1 "$port" "${part[@]}" >/dev/null & pids+=($!)
        done
        wait "${pids[@]}"
    fi
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

run_talvane() { # associations [pipeline] -> "first-seconds duplicate-seconds held-duplicate-seconds"
    local port first dup held=0 data; port=$(free_port); data=$(fresh talvane-data)
    coproc PEER { TALVANE_DATA_DIR="$data" "$host" "$port" STORESCP ${2:-}; }
    peer_pid=$PEER_PID
    read -r _ <&"${PEER[0]}"
    quiesce
    first=$(send "$port" "$1")
    # Nothing has reached the cloud yet, so every duplicate is imported again.
    dup=$(send "$port" "$1")
    if [[ -z "${2:-}" ]]; then
        # Then as once the capture road has uploaded them: a duplicate is only looked up.
        echo "cloud-confirm $count" >&"${PEER[1]}"
        read -r _ <&"${PEER[0]}"
        quiesce
        held=$(send "$port" "$1")
    fi
    exec {PEER[1]}>&-
    wait "$peer_pid" || true
    peer_pid=""
    echo "$first $dup $held"
}

run_orthanc() { # associations -> "first-seconds duplicate-seconds"
    local port http first dup dir; port=$(free_port); http=$(free_port); dir=$(fresh orthanc)
    mkdir -p "$dir/storage"
    # Its own configuration: never the system service's, no plugins, loopback only.
    cat > "$dir/config.json" <<JSON
{
  "Name": "talvane-bench", "StorageDirectory": "$dir/storage",
  "IndexDirectory": "$dir/storage", "Plugins": [],
  "DicomServerEnabled": true, "DicomAet": "STORESCP", "DicomPort": $port,
  "HttpPort": $http, "RemoteAccessAllowed": false, "AuthenticationEnabled": false,
  "SyncStorageArea": true, "StorageCompression": false, "DicomCheckCalledAet": false,
  "DicomAlwaysAllowStore": true, "DicomAlwaysAllowEcho": true, "DicomThreadsCount": 4,
  "LogExportedResources": false, "KeepAlive": true
}
JSON
    "$orthanc" "$dir/config.json" >"$dir/log" 2>&1 & peer_pid=$!
    until echoscu -aec STORESCP 127.0.0.1 "$port" 2>/dev/null; do
        kill -0 "$peer_pid" 2>/dev/null || { echo "Orthanc did not start: $(tail -3 "$dir/log")" >&2; exit 1; }
    done
    quiesce
    first=$(send "$port" "$1")
    dup=$(send "$port" "$1")
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
    peer_pid=""
    echo "$first $dup"
}

run_storescp() { # associations -> seconds
    local port out; port=$(free_port); out=$(fresh storescp-out)
    local fork=""; [[ $1 != 1 ]] && fork="--fork"
    storescp $fork -aet STORESCP -od "$out" "$port" & peer_pid=$!
    until echoscu -aec STORESCP 127.0.0.1 "$port" 2>/dev/null; do :; done
    quiesce
    send "$port" "$1"
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
    peer_pid=""
}

run_floor() { # threads -> seconds: write and fdatasync every file of the set
    local out; out=$(fresh floor)
    quiesce
    python3 - "$work" "$1" "$out" <<'PY'
import os, sys, threading, time
work, threads, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lists = [open(f"{work}/list{k}").read().split() for k in range(4)]
if threads == 1:
    lists = [sum(lists, [])]
data = [[open(f, "rb").read() for f in part] for part in lists]
def write(k):
    for i, b in enumerate(data[k]):
        fd = os.open(f"{out}/{k}-{i}.dcm", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, b)
        os.fdatasync(fd)
        os.close(fd)
start = time.monotonic()
ts = [threading.Thread(target=write, args=(k,)) for k in range(len(data))]
for t in ts: t.start()
for t in ts: t.join()
print(time.monotonic() - start)
PY
}

rate() { echo "$count / $1" | bc -l; }
row() { # peer associations seconds
    printf "%-22s %-13s %12.1f %10.1f\n" "$1" "$2" "$(rate "$3")" "$(echo "$mb / $3" | bc -l)"
}
ratio() { # label numerator-seconds denominator-seconds (a rate ratio: the faster is larger)
    printf "  %-48s %6.2f\n" "$1" "$(echo "$3 / $2" | bc -l)"
}

mb=$(echo "$bytes / 1048576" | bc -l)
printf "%d instances, %.1f MB\n" "$count" "$mb"
printf "%-22s %-13s %12s %10s\n" peer associations "instances/s" "MB/s"
for n in 1 4; do
    read -r t_ours t_ours_dup t_ours_held < <(run_talvane "$n")
    read -r t_pipe _ _ < <(run_talvane "$n" pipeline)
    t_orthanc=""; t_orthanc_dup=""
    [[ -n "$orthanc" ]] && read -r t_orthanc t_orthanc_dup < <(run_orthanc "$n")
    t_dcmtk=$(run_storescp "$n")
    t_floor=$(run_floor "$n")
    row talvane "$n" "$t_ours"
    row "talvane dup, imported" "$n" "$t_ours_dup"
    row "talvane dup, held" "$n" "$t_ours_held"
    row "talvane+pipeline" "$n" "$t_pipe"
    if [[ -n "$t_orthanc" ]]; then
        row orthanc "$n" "$t_orthanc"
        row "orthanc dup" "$n" "$t_orthanc_dup"
    fi
    row storescp "$n" "$t_dcmtk"
    row "floor" "$n" "$t_floor"
    echo "ratios over $n association(s) (goal):"
    ratio "talvane / floor (>= 0.8)" "$t_ours" "$t_floor"
    [[ -n "$t_orthanc" ]] && ratio "talvane / orthanc (>= 2)" "$t_ours" "$t_orthanc"
    ratio "talvane / storescp (>= 0.5)" "$t_ours" "$t_dcmtk"
    ratio "talvane+pipeline / storescp (as without it)" "$t_pipe" "$t_dcmtk"
    ratio "talvane held duplicates / first ingest (>= 2)" "$t_ours_held" "$t_ours"
    ratio "talvane imported duplicates / first ingest" "$t_ours_dup" "$t_ours"
    [[ -n "$t_orthanc" ]] && ratio "talvane held duplicates / orthanc duplicates" "$t_ours_held" "$t_orthanc_dup"
done
