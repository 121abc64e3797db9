#!/usr/bin/env bash
# Orthanc as the modality ("REQUESTER") stores a generated study (1,000 small instances)
# with storage commitment to Talvane's listener and, in the same run, to a second Orthanc
# acting as storage-commitment SCP ("PEERSCP"); prints, for each, the time from the store
# request to the commitment report on the requester, and the ratio (goal: Talvane not
# slower than Orthanc, ratio >= 1). The C-STOREs are part of both times.
#
#   bench/storage-commitment.sh [build-tree]     (default: build/release)
#   COUNT=50 bench/storage-commitment.sh build/test   (a quick smoke run)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
tree="${1:-$here/../build/release}"
host="$tree/bench/DicomListenerHost"
[[ -x "$host" ]] || { echo "build $host first (see bench/README.md)" >&2; exit 1; }
orthanc="$(command -v Orthanc || true)"
[[ -n "$orthanc" ]] || { echo "Orthanc is not installed" >&2; exit 1; }
count="${COUNT:-1000}"

work="$(mktemp -d "${TMPDIR:-/tmp}/talvane-commitment-bench.XXXXXX")"
pids=()
# Only the processes this script started; never "kill 0".
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
export TCP_NODELAY=1

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
hub_port=$(free_port); req_dicom=$(free_port); req_http=$(free_port); peer_dicom=$(free_port); peer_http=$(free_port)

start_orthanc() { # name aet dicom-port http-port modalities-json
    mkdir -p "$work/$1/storage"
    cat > "$work/$1/config.json" <<JSON
{
  "Name": "talvane-bench-$1", "StorageDirectory": "$work/$1/storage", "IndexDirectory": "$work/$1/storage",
  "Plugins": [], "DicomServerEnabled": true, "DicomAet": "$2", "DicomPort": $3, "HttpPort": $4,
  "RemoteAccessAllowed": false, "AuthenticationEnabled": false, "SyncStorageArea": true,
  "StorageCompression": false, "DicomCheckCalledAet": false, "DicomAlwaysAllowStore": true,
  "DicomAlwaysAllowEcho": true, "DicomThreadsCount": 4, "LogExportedResources": false,
  "DicomModalities": $5
}
JSON
    "$orthanc" "$work/$1/config.json" >"$work/$1/log" 2>&1 & pids+=($!)
    until curl -sf "http://127.0.0.1:$4/system" >/dev/null; do
        kill -0 "${pids[-1]}" 2>/dev/null || { echo "Orthanc $1 did not start: $(tail -3 "$work/$1/log")" >&2; exit 1; }
        sleep 0.1
    done
}

start_orthanc requester REQUESTER "$req_dicom" "$req_http" "{
  \"hub\": {\"AET\": \"STORESCP\", \"Host\": \"127.0.0.1\", \"Port\": $hub_port, \"AllowStorageCommitment\": true},
  \"peer\": {\"AET\": \"PEERSCP\", \"Host\": \"127.0.0.1\", \"Port\": $peer_dicom, \"AllowStorageCommitment\": true}}"
start_orthanc peer PEERSCP "$peer_dicom" "$peer_http" "{
  \"requester\": {\"AET\": \"REQUESTER\", \"Host\": \"127.0.0.1\", \"Port\": $req_dicom, \"AllowStorageCommitment\": true}}"

mkdir -p "$work/talvane-data"
coproc HUB { TALVANE_DATA_DIR="$work/talvane-data" "$host" "$hub_port" STORESCP "REQUESTER@127.0.0.1:$req_dicom"; }
pids+=("$HUB_PID")
read -r _ <&"${HUB[0]}"

echo "generating and uploading $count instances ..."
python3 "$here/make-dicom-set.py" "$work/set" "$count" 0 64 >/dev/null
for f in "$work"/set/*.dcm; do
    curl -sf -X POST "http://127.0.0.1:$req_http/instances" --data-binary @"$f" >/dev/null
done
study_id=$(curl -sf "http://127.0.0.1:$req_http/studies" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0])')

commit() { # modality -> seconds from the store request to the report
    local start uid status end
    start=$(date +%s.%N)
    uid=$(curl -sf -X POST "http://127.0.0.1:$req_http/modalities/$1/store" \
        -d "{\"Resources\": [\"$study_id\"], \"StorageCommitment\": true, \"Synchronous\": true}" |
        python3 -c 'import json,sys; print(json.load(sys.stdin)["StorageCommitmentTransactionUID"])')
    while :; do
        status=$(curl -sf "http://127.0.0.1:$req_http/storage-commitment/$uid" |
            python3 -c 'import json,sys; print(json.load(sys.stdin)["Status"])')
        [[ "$status" != "Pending" ]] && break
        sleep 0.02
    done
    end=$(date +%s.%N)
    [[ "$status" == "Success" ]] || echo "$1 reported $status" >&2
    echo "$end - $start" | bc -l
}

t_ours=$(commit hub)
t_peer=$(commit peer)
printf "%d instances, store with commitment until the report\n" "$count"
printf "  %-24s %8.2f s\n" "talvane" "$t_ours" "orthanc (peer SCP)" "$t_peer"
printf "  %-24s %8.2f  (goal >= 1)\n" "orthanc / talvane" "$(echo "$t_peer / $t_ours" | bc -l)"
exec {HUB[1]}>&-
