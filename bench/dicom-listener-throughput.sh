#!/usr/bin/env bash
# Sends two generated sets with storescu over 1 and 4 associations to Talvane's listener, to
# Orthanc (an instance of its own on a free port, with SyncStorageArea on, so that it too
# answers only what is on disk) and to DCMTK's storescp, then sends the same set again to
# Talvane and Orthanc (duplicates), and prints instances and MB per second and the ratios.
# The sets: "small" (2,000 instances of 4.8 KB and 50 of 8 MB, make-dicom-set.py) and
# "practice", shaped like a practice's day (2,000 ophthalmic photographs of 263 KB and 50
# OCT volumes of 9.4 MB, 999 MB, make-dicom-practice-set.py).
# Talvane imports a duplicate again until the
# cloud holds the instance's original, so its duplicates are sent twice: before ("talvane
# dup, cloud lacks": handed in again as a second name of the retained copy) and once the host
# has marked every instance held by the cloud as the capture road does after an upload
# ("talvane dup, held": only looked up, as Orthanc's are). Our listener hashes, retains and indexes
# every instance durably; storescp only writes it, without a flush or an index.
# Orthanc is skipped when it is not installed. Talvane is also run with the capture
# pipeline registered ("talvane+pipeline": every instance handed in, a working-folder pass
# started for each, processors that only take the copy away); the C-STORE must not wait for
# the pass, so its ratio to storescp should be that of the run without it.
# The floor is the disk's own limit for a durable intake: a loop that writes each file of
# the set once and fdatasyncs it, on one thread and on four (the set split as the senders
# split it), on the same file system as the listener's data folder, in the same run.
# Each first ingest's writes are counted too: the sectors the data folder's device wrote
# (/proc/diskstats) from the first request until a flush of the file system after the last
# answer, per byte of the set, and the device flushes per instance; beside them the bytes
# the receiving process itself wrote (/proc/<pid>/io), which other writers of the same disk
# do not blur.
#
#   bench/dicom-listener-throughput.sh [build-tree]     (default: build/release)
#   SETS=practice bench/dicom-listener-throughput.sh build-rel   (one of the sets)
#   SMALL=40 LARGE=2 PHOTOS=40 OCT=2 bench/dicom-listener-throughput.sh build   (a quick smoke run)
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

# The device that holds the data folders, as /proc/diskstats names it by its numbers.
read -r dev_major dev_minor < <(stat -c '%Hd %Ld' "$work")
dev_name=$(awk -v a="$dev_major" -v b="$dev_minor" '$1 == a && $2 == b { print $3 }' /proc/diskstats)

disk_mark() { # -> "sectors-written flushes" of the data folders' device, or "- -"
    if [[ -z "$dev_name" ]]; then echo "- -"; return; fi
    awk -v d="$dev_name" '$3 == d { print $10, (NF >= 20 ? $19 : "-") }' /proc/diskstats
}

written_by() { # pid -> bytes the process has caused to be written to storage
    awk '$1 == "write_bytes:" { print $2 }' "/proc/$1/io" 2>/dev/null || echo "-"
}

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
            mapfile -t part < "$lists$k"
            storescu -aec STORESCP 127.0.0.1 "$port" "${part[@]}" >/dev/null & pids+=($!)
        done
        wait "${pids[@]}"
    fi
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# The first ingest, counted on the disk: "seconds sectors flushes" (sectors and flushes
# from the first request until all the ingest left unwritten is on the disk).
send_counted() { # port associations
    local before after seconds s0 f0 s1 f1
    before=$(disk_mark)
    seconds=$(send "$1" "$2")
    quiesce
    after=$(disk_mark)
    read -r s0 f0 <<< "$before"
    read -r s1 f1 <<< "$after"
    if [[ $s0 == - ]]; then echo "$seconds - -"; return; fi
    echo "$seconds $((s1 - s0)) $([[ $f0 == - ]] && echo - || echo $((f1 - f0)))"
}

run_talvane() { # associations [pipeline] -> "first dup held sectors flushes own-bytes"
    local port first dup held=0 data w0 w1; port=$(free_port); data=$(fresh talvane-data)
    # exec: the coproc's process is the host's, whose own writes are read from /proc.
    coproc PEER { exec env TALVANE_DATA_DIR="$data" "$host" "$port" STORESCP ${2:-}; }
    peer_pid=$PEER_PID
    read -r _ <&"${PEER[0]}"
    quiesce
    w0=$(written_by "$peer_pid")
    read -r first sectors flushes < <(send_counted "$port" "$1")
    w1=$(written_by "$peer_pid")
    # Nothing has reached the cloud yet: every duplicate is a re-send the cloud lacks, imported
    # again (from a second name of its retained copy).
    dup=$(send "$port" "$1")
    if [[ -z "${2:-}" ]]; then
        # Then as once the capture road has uploaded them: a duplicate is only looked up.
        echo "cloud-confirm $count" >&"${PEER[1]}"
        local confirmed
        read -r _ confirmed <&"${PEER[0]}"
        # The held row counts duplicates the cloud holds, none imported again among them.
        [[ $confirmed == "$count" ]] || { echo "the cloud holds $confirmed of $count instances" >&2; exit 1; }
        quiesce
        held=$(send "$port" "$1")
    fi
    exec {PEER[1]}>&-
    wait "$peer_pid" || true
    peer_pid=""
    echo "$first $dup $held $sectors $flushes $([[ $w0 == - || $w1 == - ]] && echo - || echo $((w1 - w0)))"
}

run_orthanc() { # associations -> "first-seconds duplicate-seconds sectors flushes"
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
    read -r first sectors flushes < <(send_counted "$port" "$1")
    dup=$(send "$port" "$1")
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
    peer_pid=""
    echo "$first $dup $sectors $flushes"
}

run_storescp() { # associations -> "seconds sectors flushes"
    local port out; port=$(free_port); out=$(fresh storescp-out)
    local fork=""; [[ $1 != 1 ]] && fork="--fork"
    storescp $fork -aet STORESCP -od "$out" "$port" & peer_pid=$!
    until echoscu -aec STORESCP 127.0.0.1 "$port" 2>/dev/null; do :; done
    quiesce
    send_counted "$port" "$1"
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
    peer_pid=""
}

run_floor() { # threads -> seconds: write and fdatasync every file of the set
    local out; out=$(fresh floor)
    quiesce
    python3 - "$lists" "$1" "$out" <<'PY'
import os, sys, threading, time
lists, threads, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lists = [open(f"{lists}{k}").read().split() for k in range(4)]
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
amplification() { # label sectors flushes [own-bytes]: bytes written per byte received
    [[ $2 == - ]] && { printf "  %-48s %6s\n" "$1" "n/a"; return; }
    printf "  %-48s %6.2f  (%d MB, %.2f device flushes per instance" "$1" \
        "$(echo "$2 * 512 / $bytes" | bc -l)" "$(($2 * 512 / 1000000))" \
        "$([[ $3 == - ]] && echo 0 || echo "$3 / $count" | bc -l)"
    [[ -n "${4:-}" && $4 != - ]] && printf "; %.2f written by the process itself" "$(echo "$4 / $bytes" | bc -l)"
    printf ")\n"
}

measure_set() { # name
    local set=$1 dir="$work/$1" orthanc_goal=2 write_goal=""
    # At these sizes a durable intake is bound by the disk's bandwidth, which Orthanc's one
    # file per instance uses as well; the index and the flushes' own writes are the margin.
    [[ $set == practice ]] && orthanc_goal=1.6 write_goal=" (<= 1.15)"
    echo "generating the $set set in $dir ..."
    if [[ $set == small ]]; then
        python3 "$here/make-dicom-set.py" "$dir" "${SMALL:-2000}" "${LARGE:-50}" >/dev/null
    else
        python3 "$here/make-dicom-practice-set.py" "$dir" "${PHOTOS:-2000}" "${OCT:-50}" >/dev/null
    fi
    files=("$dir"/*.dcm)
    count=${#files[@]}
    bytes=$(du -cb "${files[@]}" | tail -1 | cut -f1)
    lists="$work/$set-list"
    for i in 0 1 2 3; do : > "$lists$i"; done
    local i=0
    for f in "${files[@]}"; do echo "$f" >> "$lists$((i % 4))"; i=$((i + 1)); done
    mb=$(echo "$bytes / 1048576" | bc -l)

    echo
    printf "set %s: %d instances, %.1f MB\n" "$set" "$count" "$mb"
    printf "%-22s %-13s %12s %10s\n" peer associations "instances/s" "MB/s"
    for n in 1 4; do
        read -r t_ours t_ours_dup t_ours_held w_ours f_ours own_ours < <(run_talvane "$n")
        read -r t_pipe _ _ _ _ _ < <(run_talvane "$n" pipeline)
        t_orthanc=""; t_orthanc_dup=""
        [[ -n "$orthanc" ]] && read -r t_orthanc t_orthanc_dup w_orthanc f_orthanc < <(run_orthanc "$n")
        read -r t_dcmtk w_dcmtk f_dcmtk < <(run_storescp "$n")
        t_floor=$(run_floor "$n")
        row talvane "$n" "$t_ours"
        row "talvane dup, cloud lacks" "$n" "$t_ours_dup"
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
        [[ -n "$t_orthanc" ]] && ratio "talvane / orthanc (>= $orthanc_goal)" "$t_ours" "$t_orthanc"
        ratio "talvane / storescp (>= 0.5)" "$t_ours" "$t_dcmtk"
        ratio "talvane+pipeline / storescp (as without it)" "$t_pipe" "$t_dcmtk"
        ratio "talvane held duplicates / first ingest (>= 2)" "$t_ours_held" "$t_ours"
        ratio "talvane re-send the cloud lacks / first ingest (>= 1.3)" "$t_ours_dup" "$t_ours"
        [[ -n "$t_orthanc" ]] && ratio "talvane held duplicates / orthanc duplicates" "$t_ours_held" "$t_orthanc_dup"
        echo "disk writes per byte received, first ingest over $n association(s) (device ${dev_name:-unknown}):"
        amplification "talvane$write_goal" "$w_ours" "$f_ours" "$own_ours"
        [[ -n "$t_orthanc" ]] && amplification "orthanc" "$w_orthanc" "$f_orthanc"
        amplification "storescp (no flush: the file system's own)" "$w_dcmtk" "$f_dcmtk"
    done
}

for set in ${SETS:-small practice}; do
    case $set in
        small|practice) measure_set "$set" ;;
        *) echo "unknown set: $set (small, practice)" >&2; exit 1 ;;
    esac
done
