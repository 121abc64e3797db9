#!/usr/bin/env bash
# One study of 2,000 instances in an Orthanc of its own on a free port, pulled by C-GET twice
# in one run: by DCMTK's getscu (which only writes the files) and by Talvane's remote
# client (bench/RemoteCgetHost), which stages, preflights, hashes and registers every
# instance in the retained repository. Prints both rates and the ratio; the goal is at
# least half getscu's rate, since getscu keeps nothing durable and we flush and index
# everything we report.
#
#   bench/remote-cget.sh [build-tree]                 (default: build/release)
#   COUNT=20 bench/remote-cget.sh build/test          (a quick smoke run)
#   LARGE_MIB=300 COUNT=0 bench/remote-cget.sh        (one instance of about 300 MiB: the
#                                                      peak resident memory of our pull
#                                                      beside the instance's size; the goal
#                                                      is well under the instance's size)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
tree="${1:-$here/../build/release}"
host="$tree/bench/RemoteCgetHost"
[[ -x "$host" ]] || { echo "build $host first (see bench/README.md)" >&2; exit 1; }
orthanc="$(command -v Orthanc || true)"
[[ -n "$orthanc" ]] || { echo "Orthanc is not installed (scripts/setup-deps --test)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/talvane-cget-bench.XXXXXX")"
peer_pid=""
trap '[[ -n "$peer_pid" ]] && kill "$peer_pid" 2>/dev/null; rm -rf "$work"' EXIT
export TCP_NODELAY=1

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Fewer instances end in well under a second, where a single stall of either side moves the
# ratio by half.
count="${COUNT:-2000}"
large=0; large_side=2048
if [[ -n "${LARGE_MIB:-}" ]]; then
    large=1; large_side="$(python3 -c "import math; print(int(math.sqrt($LARGE_MIB * 2**20 / 2)))")"
fi
study="$(python3 "$here/make-dicom-set.py" "$work/set" "$count" "$large" 512 "$large_side")"
total=$((count + large))

dicom_port="$(free_port)"; http_port="$(free_port)"
mkdir -p "$work/orthanc/storage"
cat > "$work/orthanc/config.json" <<JSON
{
  "Name": "talvane-bench", "StorageDirectory": "$work/orthanc/storage",
  "IndexDirectory": "$work/orthanc/storage", "Plugins": [],
  "DicomAet": "ORTHANC", "DicomPort": $dicom_port, "HttpPort": $http_port,
  "RemoteAccessAllowed": false, "AuthenticationEnabled": false,
  "DicomCheckModalityHost": false, "DicomAlwaysAllowStore": true,
  "DicomModalities": { "talvane": ["STORESCP", "127.0.0.1", 104], "getscu": ["GETSCU", "127.0.0.1", 104] }
}
JSON
"$orthanc" "$work/orthanc/config.json" >"$work/orthanc/log" 2>&1 & peer_pid=$!
for _ in $(seq 1 200); do
    kill -0 "$peer_pid" 2>/dev/null || { echo "Orthanc did not start: $(tail -3 "$work/orthanc/log")" >&2; exit 1; }
    (echo > "/dev/tcp/127.0.0.1/$dicom_port") 2>/dev/null && break
    sleep 0.1
done
storescu -aec ORTHANC 127.0.0.1 "$dicom_port" "$work/set" +sd >/dev/null

mkdir -p "$work/getscu"
t0=$(date +%s.%N)
getscu -aet GETSCU -aec ORTHANC -od "$work/getscu" -k QueryRetrieveLevel=STUDY -k "StudyInstanceUID=$study" \
    127.0.0.1 "$dicom_port" >/dev/null
t1=$(date +%s.%N)
got="$(find "$work/getscu" -type f | wc -l)"

# Our retrieve flushes the file system before it reports; what getscu left unwritten is
# written out first, outside both timings, so that the flush finds only our own files.
sync
mkdir -p "$work/data"
line="$(TALVANE_DATA_DIR="$work/data" "$host" "$dicom_port" ORTHANC "$study")"
ours="$(awk '{print $8}' <<<"$line")"
peak="$(awk '{print $10}' <<<"$line")"

awk -v n="$total" -v got="$got" -v t0="$t0" -v t1="$t1" -v t="$ours" -v line="$line" 'BEGIN {
    g = t1 - t0
    printf "getscu    %d instances in %.2f s: %.1f instances/s\n", got, g, got / g
    printf "talvane   %s: %.1f instances/s\n", line, n / t
    printf "talvane / getscu rate ratio: %.2f (goal >= 0.5)\n", (n / t) / (got / g)
}'
if [[ "$large" == 1 ]]; then
    size="$(find "$work/set" -name 'large-*' -printf '%s')"
    awk -v peak="$peak" -v size="$size" 'BEGIN {
        printf "talvane peak resident memory %d MiB for an instance of %.0f MiB\n", peak, size / 1048576
    }'
fi
