#!/usr/bin/env bash
# Loads one repository (10,000 studies of 5 small instances and one study of 500 instances
# of 64 KB) into Talvane's listener (DicomListenerHost) and into Orthanc (an instance of its
# own on a free port) in the same run, over four parallel storescu associations each, then
# measures on each: the median wall time of 20 findscu STUDY queries that match every study
# (process start included) and the median time of 7 getscu rounds of the 500-instance study,
# the peers taking turns, each peer's stored files read just before it. Prints both peers
# and the ratios with their goals. Orthanc is skipped when it is not installed.
#
#   bench/dicom-query-retrieve.sh [build-tree]     (default: build/release)
#   STUDIES=20 QUERIES=5 BIG=50 ROUNDS=3 bench/dicom-query-retrieve.sh build   (a quick smoke run)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
tree="${1:-$here/../build/release}"
host="$tree/bench/DicomListenerHost"
[[ -x "$host" ]] || { echo "build $host first (see bench/README.md)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/talvane-qr-bench.XXXXXX")"
ours_pid=""
orthanc_pid=""
trap '[[ -n "$ours_pid" ]] && kill "$ours_pid" 2>/dev/null; [[ -n "$orthanc_pid" ]] && kill "$orthanc_pid" 2>/dev/null; rm -rf "$work"' EXIT
orthanc="$(command -v Orthanc || true)"
export TCP_NODELAY=1
studies=${STUDIES:-10000}
queries=${QUERIES:-20}
big=${BIG:-500}
rounds=${ROUNDS:-7}

loaders=4
echo "generating $studies studies of 5 instances and one of $big in $work/set ..."
big_study=$(python3 - "$work/set" "$studies" "$big" "$loaders" <<'PY'
# A plain DICOM file (PS3.10) writer (Explicit VR Little Endian), so the benchmark needs no Python package.
import os, struct, sys, uuid
out, studies, big, loaders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def uid():
    return "2.25." + str(uuid.uuid4().int)
def el(group, elem, vr, value):
    if isinstance(value, str):
        value = value.encode()
        if len(value) % 2:
            value += b"\0" if vr == "UI" else b" "
    if vr in ("OB", "OW", "UN", "SQ", "UT"):
        return struct.pack("<HH2sHI", group, elem, vr.encode(), 0, len(value)) + value
    return struct.pack("<HH2sH", group, elem, vr.encode(), len(value)) + value
sop_class = "1.2.840.10008.5.1.4.1.1.7"
n = 0
# The query set's images are small (its cost is in the index, not the pixels); the
# retrieved study's are 256 x 256.
def write(folder, study, patient, date, number, side):
    global n
    sop = uid()
    meta = el(0x0002, 0x0001, "OB", b"\0\1") + el(0x0002, 0x0002, "UI", sop_class) + \
        el(0x0002, 0x0003, "UI", sop) + el(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1") + \
        el(0x0002, 0x0012, "UI", "1.2.826.0.1.3680043.10.99")
    meta = el(0x0002, 0x0000, "UL", struct.pack("<I", len(meta))) + meta
    data = el(0x0008, 0x0016, "UI", sop_class) + el(0x0008, 0x0018, "UI", sop) + \
        el(0x0008, 0x0020, "DA", date) + el(0x0008, 0x0060, "CS", "OP") + \
        el(0x0010, 0x0010, "PN", "BENCH^" + patient) + el(0x0010, 0x0020, "LO", patient) + \
        el(0x0020, 0x000D, "UI", study) + el(0x0020, 0x000E, "UI", study + ".1") + \
        el(0x0020, 0x0011, "IS", "1 ") + el(0x0020, 0x0013, "IS", str(number)) + \
        el(0x0028, 0x0002, "US", struct.pack("<H", 1)) + el(0x0028, 0x0004, "CS", "MONOCHROME2") + \
        el(0x0028, 0x0010, "US", struct.pack("<H", side)) + el(0x0028, 0x0011, "US", struct.pack("<H", side)) + \
        el(0x0028, 0x0100, "US", struct.pack("<H", 8)) + el(0x0028, 0x0101, "US", struct.pack("<H", 8)) + \
        el(0x0028, 0x0102, "US", struct.pack("<H", 7)) + el(0x0028, 0x0103, "US", struct.pack("<H", 0)) + \
        el(0x7FE0, 0x0010, "OB", os.urandom(side * side))
    with open(os.path.join(folder, f"i{n:06d}.dcm"), "wb") as f:
        f.write(b"\0" * 128 + b"DICM" + meta + data)
    n += 1
# One folder per loading association, studies dealt round the folders.
folders = [os.path.join(out, f"part{k}") for k in range(loaders)]
for folder in folders:
    os.makedirs(folder, exist_ok=True)
for s in range(studies):
    study = uid()
    for i in range(5):
        write(folders[s % loaders], study, f"P{s:05d}", f"20{10 + s % 15:02d}{1 + s % 12:02d}{1 + s % 28:02d}", i + 1, 16)
big_study = uid()
for i in range(big):
    write(folders[i % loaders], big_study, "PBIG", "20250101", i + 1, 256)
print(big_study)
PY
)
instances=$((studies * 5 + big))
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }

load() { # port -> seconds; one association per folder, all at once
    local start end pids=() k
    start=$(now)
    for k in $(seq 0 $((loaders - 1))); do
        storescu -aec STORESCP +sd 127.0.0.1 "$1" "$work/set/part$k" >/dev/null & pids+=($!)
    done
    for k in "${pids[@]}"; do wait "$k" || { echo "storescu to port $1 failed" >&2; exit 1; }; done
    end=$(now)
    echo "$end - $start" | bc -l
}
find_study() { # port [findscu options]
    local port=$1; shift
    findscu -S -aec STORESCP "$@" -k QueryRetrieveLevel=STUDY -k PatientID='*' -k StudyInstanceUID \
        -k StudyDate -k NumberOfStudyRelatedInstances 127.0.0.1 "$port"
}
median_find() { # port -> median seconds of the STUDY queries
    local times=() start end
    # Both peers must answer every study, or the times compare different work.
    local answered; answered=$(find_study "$1" -v 2>&1 | grep -c "Pending" || true)
    [[ $answered == "$((studies + 1))" ]] || echo "warning: $answered of $((studies + 1)) studies answered from port $1" >&2
    for _ in $(seq 1 "$queries"); do
        start=$(now)
        find_study "$1" >/dev/null 2>&1
        end=$(now)
        times+=("$(echo "$end - $start" | bc -l)")
    done
    printf "%s\n" "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}
warm() { # folder: every stored file read once
    find "$1" -type f -exec cat {} + >/dev/null
}
get_big() { # port out-dir -> seconds
    rm -rf "$2"; mkdir -p "$2"
    local start end
    start=$(now)
    getscu -S -aec STORESCP -od "$2" -k QueryRetrieveLevel=STUDY -k StudyInstanceUID="$big_study" \
        127.0.0.1 "$1" >/dev/null 2>&1
    end=$(now)
    local got; got=$(find "$2" -type f | wc -l)
    [[ $got == "$big" ]] || echo "warning: $got of $big instances arrived from port $1" >&2
    echo "$end - $start" | bc -l
}

ours_port=$(free_port)
mkdir -p "$work/talvane-data"
coproc OURS { TALVANE_DATA_DIR="$work/talvane-data" "$host" "$ours_port" STORESCP; }
ours_pid=$OURS_PID
read -r _ <&"${OURS[0]}"
echo "loading $instances instances into talvane ..."
l_ours=$(load "$ours_port")

if [[ -n "$orthanc" ]]; then
    o_port=$(free_port); o_http=$(free_port)
    mkdir -p "$work/orthanc/storage"
    # Its own configuration: never the system service's, no plugins, loopback only; the
    # getscu requester is known to it so that C-GET is served.
    cat > "$work/orthanc/config.json" <<JSON
{
  "Name": "talvane-bench", "StorageDirectory": "$work/orthanc/storage",
  "IndexDirectory": "$work/orthanc/storage", "Plugins": [],
  "DicomServerEnabled": true, "DicomAet": "STORESCP", "DicomPort": $o_port,
  "HttpPort": $o_http, "RemoteAccessAllowed": false, "AuthenticationEnabled": false,
  "StorageCompression": false, "DicomCheckCalledAet": false,
  "DicomAlwaysAllowStore": true, "DicomAlwaysAllowEcho": true, "DicomAlwaysAllowFind": true,
  "DicomAlwaysAllowGet": true, "DicomThreadsCount": 4, "LogExportedResources": false,
  "DicomModalities": { "getscu": [ "GETSCU", "127.0.0.1", 1 ], "findscu": [ "FINDSCU", "127.0.0.1", 1 ] }
}
JSON
    "$orthanc" "$work/orthanc/config.json" >"$work/orthanc/log" 2>&1 & orthanc_pid=$!
    until echoscu -aec STORESCP 127.0.0.1 "$o_port" 2>/dev/null; do
        kill -0 "$orthanc_pid" 2>/dev/null || { echo "Orthanc did not start: $(tail -3 "$work/orthanc/log")" >&2; exit 1; }
    done
    echo "loading $instances instances into orthanc ..."
    l_orthanc=$(load "$o_port")
fi

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# One C-GET is a fraction of a second, within the noise of one timing: the peers take turns
# over several rounds and each one's median is compared. Each peer's stored files are read
# just before its C-GET: the peer served second would otherwise be measured reading from the
# disk what the other still has in memory.
f_ours=$(median_find "$ours_port")
[[ -n "$orthanc" ]] && f_orthanc=$(median_find "$o_port")
g_ours_all=() g_orthanc_all=()
for _ in $(seq 1 "$rounds"); do
    warm "$work/talvane-data"
    g_ours_all+=("$(get_big "$ours_port" "$work/get-ours")")
    if [[ -n "$orthanc" ]]; then
        warm "$work/orthanc/storage"
        g_orthanc_all+=("$(get_big "$o_port" "$work/get-orthanc")")
    fi
done
g_ours=$(printf "%s\n" "${g_ours_all[@]}" | median)
printf "%-10s %14s %26s %26s\n" peer "load (s)" "median STUDY C-FIND (ms)" "median C-GET $big inst. (s)"
printf "%-10s %14.1f %26.1f %26.3f\n" talvane "$l_ours" "$(echo "$f_ours * 1000" | bc -l)" "$g_ours"
if [[ -n "$orthanc" ]]; then
    g_orthanc=$(printf "%s\n" "${g_orthanc_all[@]}" | median)
    printf "%-10s %14.1f %26.1f %26.3f\n" orthanc "$l_orthanc" "$(echo "$f_orthanc * 1000" | bc -l)" "$g_orthanc"
    echo "ratios on $studies studies (goal):"
    printf "  %-44s %6.2f\n" "C-FIND latency talvane / orthanc (<= 1)" "$(echo "$f_ours / $f_orthanc" | bc -l)"
    printf "  %-44s %6.2f\n" "C-GET throughput talvane / orthanc (>= 1)" "$(echo "$g_orthanc / $g_ours" | bc -l)"
fi
exec {OURS[1]}>&-
wait "$ours_pid" || true
ours_pid=""
