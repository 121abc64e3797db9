#!/usr/bin/env bash
# Sends a generated set (2,000 small and 50 large instances) with storescu over 1 and 4
# associations to Talvane's listener and to DCMTK's storescp, and prints instances and MB
# per second for both and their ratio. Our listener hashes, retains and indexes every
# instance; storescp only writes it.
#
#   bench/dicom-listener-throughput.sh [build-tree]     (default: build/release)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
tree="${1:-$here/../build/release}"
host="$tree/bench/DicomListenerHost"
[[ -x "$host" ]] || { echo "build $host first (see bench/README.md)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/talvane-listener-bench.XXXXXX")"
trap 'kill "${peer_pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

echo "generating instances in $work/set ..."
python3 - "$work/set" <<'PY'
import sys, os
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
study = generate_uid()
def write(name, rows, cols, bits):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.77.1.5.1"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = study
    ds.SeriesInstanceUID = study + ".1"
    ds.PatientID = "BENCH-1"
    ds.PatientName = "BENCH^PATIENT"
    ds.Modality = "OP"
    ds.Rows, ds.Columns = rows, cols
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated = bits
    ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    dtype = np.uint8 if bits == 8 else np.uint16
    ds.PixelData = np.random.randint(0, 2 ** bits - 1, size=(rows, cols), dtype=dtype).tobytes()
    ds.save_as(os.path.join(out, name), enforce_file_format=True) if "enforce_file_format" in ds.save_as.__code__.co_varnames else ds.save_as(os.path.join(out, name), write_like_original=False)
for i in range(2000):
    write(f"small-{i:04d}.dcm", 64, 64, 8)
for i in range(50):
    write(f"large-{i:02d}.dcm", 2048, 2048, 16)
PY

files=("$work"/set/*.dcm)
count=${#files[@]}
bytes=$(du -cb "${files[@]}" | tail -1 | cut -f1)
for i in 0 1 2 3; do : > "$work/list$i"; done
i=0
for f in "${files[@]}"; do echo "$f" >> "$work/list$((i % 4))"; i=$((i + 1)); done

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

run_talvane() { # associations -> seconds
    local port; port=$(free_port)
    rm -rf "$work/talvane-data"; mkdir -p "$work/talvane-data"
    coproc PEER { TALVANE_DATA_DIR="$work/talvane-data" "$host" "$port" STORESCP; }
    peer_pid=$PEER_PID
    read -r _ <&"${PEER[0]}"
    send "$port" "$1"
    exec {PEER[1]}>&-
    wait "$peer_pid" || true
}

run_storescp() { # associations -> seconds
    local port; port=$(free_port)
    rm -rf "$work/storescp-out"; mkdir -p "$work/storescp-out"
    local fork=""; [[ $1 != 1 ]] && fork="--fork"
    storescp $fork -aet STORESCP -od "$work/storescp-out" "$port" & peer_pid=$!
    until echoscu -aec STORESCP 127.0.0.1 "$port" 2>/dev/null; do :; done
    send "$port" "$1"
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
}

mb=$(echo "$bytes / 1048576" | bc -l)
printf "%d instances, %.1f MB\n" "$count" "$mb"
printf "%-10s %-13s %12s %10s\n" peer associations "instances/s" "MB/s"
for n in 1 4; do
    t_ours=$(run_talvane "$n")
    t_dcmtk=$(run_storescp "$n")
    for peer in talvane storescp; do
        t=$t_ours; [[ $peer == storescp ]] && t=$t_dcmtk
        printf "%-10s %-13s %12.1f %10.1f\n" "$peer" "$n" "$(echo "$count / $t" | bc -l)" "$(echo "$mb / $t" | bc -l)"
    done
    printf "ratio talvane/storescp over %d association(s): %.2f\n" "$n" "$(echo "$t_dcmtk / $t_ours" | bc -l)"
done
