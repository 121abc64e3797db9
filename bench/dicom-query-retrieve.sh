#!/usr/bin/env bash
# Loads one repository (200 studies of 5 instances and one study of 500) into Talvane's
# listener (DicomListenerHost) and into Orthanc (an instance of its own on a free port) in
# the same run, then measures on each: the median wall time of 20 findscu STUDY queries
# (process start included) and the time of one getscu of the 500-instance study. Prints
# both peers and the ratios. Orthanc is skipped when it is not installed.
#
#   bench/dicom-query-retrieve.sh [build-tree]     (default: build/release)
#   STUDIES=20 QUERIES=5 BIG=50 bench/dicom-query-retrieve.sh build   (a quick smoke run)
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
studies=${STUDIES:-200}
queries=${QUERIES:-20}
big=${BIG:-500}

echo "generating $studies studies of 5 instances and one of $big in $work/set ..."
big_study=$(python3 - "$work/set" "$studies" "$big" <<'PY'
# A plain DICOM file (PS3.10) writer (Explicit VR Little Endian), so the benchmark needs no Python package.
import os, struct, sys, uuid
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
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
def write(study, patient, date, number):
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
        el(0x0028, 0x0010, "US", struct.pack("<H", 256)) + el(0x0028, 0x0011, "US", struct.pack("<H", 256)) + \
        el(0x0028, 0x0100, "US", struct.pack("<H", 8)) + el(0x0028, 0x0101, "US", struct.pack("<H", 8)) + \
        el(0x0028, 0x0102, "US", struct.pack("<H", 7)) + el(0x0028, 0x0103, "US", struct.pack("<H", 0)) + \
        el(0x7FE0, 0x0010, "OB", os.urandom(256 * 256))
    with open(os.path.join(out, f"i{n:05d}.dcm"), "wb") as f:
        f.write(b"\0" * 128 + b"DICM" + meta + data)
    n += 1
for s in range(int(sys.argv[2])):
    study = uid()
    for i in range(5):
        write(study, f"P{s:04d}", f"2024{1 + s % 12:02d}{1 + s % 28:02d}", i + 1)
big = uid()
for i in range(int(sys.argv[3])):
    write(big, "PBIG", "20250101", i + 1)
print(big)
PY
)
files=("$work"/set/*.dcm)
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
now() { date +%s.%N; }

load() { # port
    storescu -aec STORESCP 127.0.0.1 "$1" "${files[@]}" >/dev/null
}
median_find() { # port -> median seconds of the STUDY queries
    local times=() start end
    for _ in $(seq 1 "$queries"); do
        start=$(now)
        findscu -S -aec STORESCP -k QueryRetrieveLevel=STUDY -k PatientID='*' -k StudyInstanceUID \
            -k StudyDate -k NumberOfStudyRelatedInstances 127.0.0.1 "$1" >/dev/null 2>&1
        end=$(now)
        times+=("$(echo "$end - $start" | bc -l)")
    done
    printf "%s\n" "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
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
echo "loading ${#files[@]} instances into talvane ..."
load "$ours_port"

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
    echo "loading ${#files[@]} instances into orthanc ..."
    load "$o_port"
fi

f_ours=$(median_find "$ours_port")
g_ours=$(get_big "$ours_port" "$work/get-ours")
printf "%-10s %24s %24s\n" peer "median STUDY C-FIND (ms)" "C-GET $big instances (s)"
printf "%-10s %24.1f %24.3f\n" talvane "$(echo "$f_ours * 1000" | bc -l)" "$g_ours"
if [[ -n "$orthanc" ]]; then
    f_orthanc=$(median_find "$o_port")
    g_orthanc=$(get_big "$o_port" "$work/get-orthanc")
    printf "%-10s %24.1f %24.3f\n" orthanc "$(echo "$f_orthanc * 1000" | bc -l)" "$g_orthanc"
    echo "ratios (goal):"
    printf "  %-44s %6.2f\n" "C-FIND latency talvane / orthanc (<= 1)" "$(echo "$f_ours / $f_orthanc" | bc -l)"
    printf "  %-44s %6.2f\n" "C-GET throughput talvane / orthanc (>= 1)" "$(echo "$g_orthanc / $g_ours" | bc -l)"
fi
exec {OURS[1]}>&-
wait "$ours_pid" || true
ours_pid=""
