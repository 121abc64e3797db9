#!/usr/bin/env bash
# Answers the same modality worklist of 100 items from Talvane's listener (its cache, the
# fresh-cache check of every query included), from DCMTK's wlmscpfs (the items as ".wl"
# files) and from Orthanc's worklist plugin (the same files; skipped when Orthanc or the
# plugin is not installed), and prints the median wall time of 20 findscu -W queries of two
# kinds per peer and the ratios.
#
#   bench/dicom-worklist.sh [build-tree]     (default: build/release)
#   QUERIES=5 bench/dicom-worklist.sh build/test   (a quick smoke run)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
tree="${1:-$here/../build/release}"
host="$tree/bench/DicomWorklistHost"
[[ -x "$host" ]] || { echo "build $host first (see bench/README.md)" >&2; exit 1; }
queries="${QUERIES:-20}"

work="$(mktemp -d "${TMPDIR:-/tmp}/talvane-worklist-bench.XXXXXX")"
peer_pid=""
# Never "kill 0": with no peer yet that would signal the whole process group.
trap '[[ -n "$peer_pid" ]] && kill "$peer_pid" 2>/dev/null; [[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
orthanc="$(command -v Orthanc || true)"
plugin=/usr/share/orthanc/plugins/libModalityWorklists.so
[[ -f "$plugin" ]] || orthanc=""
export TCP_NODELAY=1

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

kinds=("all" "name+dates")
keys_for() {
    case "$1" in
        all) echo "-k PatientName" ;;
        name+dates) echo "-k PatientName=DOE* -k ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate=20250310-20250311" ;;
    esac
}

median_of() { # port kind -> "median-seconds responses"
    local port=$1 kind=$2 times=() start end n=0
    read -r -a keys <<< "$(keys_for "$kind")"
    for _ in $(seq "$queries"); do
        start=$(date +%s.%N)
        n=$(findscu -W -aet FINDSCU -aec STORESCP "${keys[@]}" -v 127.0.0.1 "$port" 2>&1 | grep -c "Find Response.*(Pending)" || true)
        end=$(date +%s.%N)
        times+=("$(echo "$end - $start" | bc -l)")
    done
    printf "%s\n" "${times[@]}" | sort -g | awk -v n="$n" '{a[NR]=$1} END {m = NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; print m, n}'
}

wait_echo() { # port pid log
    until echoscu -aec STORESCP 127.0.0.1 "$1" 2>/dev/null; do
        kill -0 "$2" 2>/dev/null || { echo "peer did not start: $(tail -3 "$3")" >&2; exit 1; }
    done
}

declare -A med cnt

port=$(free_port)
mkdir -p "$work/talvane-data" "$work/wl/STORESCP"
coproc PEER { TALVANE_DATA_DIR="$work/talvane-data" "$host" "$port" "$work/wl/STORESCP" 100; }
peer_pid=$PEER_PID
read -r _ <&"${PEER[0]}"
for k in "${kinds[@]}"; do read -r med[talvane,$k] cnt[talvane,$k] < <(median_of "$port" "$k"); done
exec {PEER[1]}>&-
wait "$peer_pid" || true
peer_pid=""

port=$(free_port)
wlmscpfs -dfp "$work/wl" "$port" >"$work/wlmscpfs.log" 2>&1 & peer_pid=$!
wait_echo "$port" "$peer_pid" "$work/wlmscpfs.log"
for k in "${kinds[@]}"; do read -r med[wlmscpfs,$k] cnt[wlmscpfs,$k] < <(median_of "$port" "$k"); done
kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
peer_pid=""

if [[ -n "$orthanc" ]]; then
    port=$(free_port); http=$(free_port)
    mkdir -p "$work/orthanc/storage"
    # Its own configuration: never the system service's, loopback only, only the worklist plugin.
    cat > "$work/orthanc/config.json" <<JSON
{
  "Name": "talvane-bench", "StorageDirectory": "$work/orthanc/storage",
  "IndexDirectory": "$work/orthanc/storage", "Plugins": ["$plugin"],
  "Worklists": {"Enable": true, "Database": "$work/wl/STORESCP"},
  "DicomServerEnabled": true, "DicomAet": "STORESCP", "DicomPort": $port,
  "HttpPort": $http, "RemoteAccessAllowed": false, "AuthenticationEnabled": false,
  "DicomCheckCalledAet": false, "DicomAlwaysAllowEcho": true, "DicomAlwaysAllowFind": true,
  "DicomAlwaysAllowFindWorklist": true
}
JSON
    "$orthanc" "$work/orthanc/config.json" >"$work/orthanc/log" 2>&1 & peer_pid=$!
    wait_echo "$port" "$peer_pid" "$work/orthanc/log"
    for k in "${kinds[@]}"; do read -r med[orthanc,$k] cnt[orthanc,$k] < <(median_of "$port" "$k"); done
    kill "$peer_pid"; wait "$peer_pid" 2>/dev/null || true
    peer_pid=""
fi

peers=(talvane wlmscpfs); [[ -n "$orthanc" ]] && peers+=(orthanc)
printf "100 items, median of %d findscu -W queries (ms, responses)\n" "$queries"
printf "%-10s %-12s %10s %10s\n" peer query "median ms" responses
for p in "${peers[@]}"; do
    for k in "${kinds[@]}"; do
        printf "%-10s %-12s %10.1f %10s\n" "$p" "$k" "$(echo "${med[$p,$k]} * 1000" | bc -l)" "${cnt[$p,$k]}"
    done
done
echo "ratios of median time (goal: talvane / wlmscpfs <= 1):"
for k in "${kinds[@]}"; do
    printf "  %-34s %6.2f\n" "talvane / wlmscpfs ($k)" "$(echo "${med[talvane,$k]} / ${med[wlmscpfs,$k]}" | bc -l)"
    [[ -n "$orthanc" ]] && printf "  %-34s %6.2f\n" "talvane / orthanc ($k)" "$(echo "${med[talvane,$k]} / ${med[orthanc,$k]}" | bc -l)"
done
