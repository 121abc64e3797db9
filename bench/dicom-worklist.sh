#!/usr/bin/env bash
# Answers the same modality worklist of 100 items from Talvane's listener (its cache, the
# fresh-cache check of every query included), from DCMTK's wlmscpfs (the items as ".wl"
# files) and from Orthanc's worklist plugin (the same files; skipped when Orthanc or the
# plugin is not installed), and prints the median wall time of 20 findscu -W queries of two
# kinds per peer and the ratios. Every query asks for the attributes our listener answers, so
# that every peer sends the same responses; the peers run at once and take turns query by
# query after the same warm-up.
#
#   bench/dicom-worklist.sh [build-tree]     (default: build/release)
#   QUERIES=5 WARMUP=1 bench/dicom-worklist.sh build/test   (a quick smoke run)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
tree="${1:-$here/../build/release}"
host="$tree/bench/DicomWorklistHost"
[[ -x "$host" ]] || { echo "build $host first (see bench/README.md)" >&2; exit 1; }
queries="${QUERIES:-20}"
warmup="${WARMUP:-3}"

work="$(mktemp -d "${TMPDIR:-/tmp}/talvane-worklist-bench.XXXXXX")"
orthanc="$(command -v Orthanc || true)"
plugin=/usr/share/orthanc/plugins/libModalityWorklists.so
[[ -f "$plugin" ]] || orthanc=""
export TCP_NODELAY=1

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

kinds=("all" "name+dates")
# Every query asks for the attributes our listener answers, as a modality asks for what it
# shows: wlmscpfs and Orthanc answer only the keys asked for, and a query of PatientName alone
# would compare one name per response against our whole item (ten times the bytes for
# findscu to read and print).
return_keys="-k PatientID -k PatientBirthDate -k PatientSex -k AccessionNumber -k RequestedProcedureID \
-k RequestedProcedureDescription -k StudyInstanceUID -k ScheduledProcedureStepSequence[0].Modality \
-k ScheduledProcedureStepSequence[0].ScheduledStationAETitle \
-k ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartTime \
-k ScheduledProcedureStepSequence[0].ScheduledPerformingPhysicianName \
-k ScheduledProcedureStepSequence[0].ScheduledProcedureStepDescription \
-k ScheduledProcedureStepSequence[0].ScheduledProcedureStepID \
-k ScheduledProcedureStepSequence[0].ScheduledStationName"
keys_for() {
    case "$1" in
        all) echo "-k PatientName -k ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate $return_keys" ;;
        name+dates) echo "-k PatientName=DOE* -k ScheduledProcedureStepSequence[0].ScheduledProcedureStepStartDate=20250310-20250311 $return_keys" ;;
    esac
}

one_query() { # port kind -> "seconds responses"
    local start end n
    read -r -a keys <<< "$(keys_for "$2")"
    start=$(date +%s.%N)
    n=$(findscu -W -aet FINDSCU -aec STORESCP "${keys[@]}" -v 127.0.0.1 "$1" 2>&1 | grep -c "Find Response.*(Pending)" || true)
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc -l) $n"
}

wait_echo() { # port pid log
    until echoscu -aec STORESCP 127.0.0.1 "$1" 2>/dev/null; do
        kill -0 "$2" 2>/dev/null || { echo "peer did not start: $(tail -3 "$3")" >&2; exit 1; }
    done
}

declare -A med cnt
pids=()
# Never "kill 0": each peer by its own id.
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; [[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
declare -A port_of

port_of[talvane]=$(free_port)
mkdir -p "$work/talvane-data" "$work/wl/STORESCP"
coproc PEER { TALVANE_DATA_DIR="$work/talvane-data" "$host" "${port_of[talvane]}" "$work/wl/STORESCP" 100; }
pids+=("$PEER_PID")
read -r _ <&"${PEER[0]}"

port_of[wlmscpfs]=$(free_port)
wlmscpfs -dfp "$work/wl" "${port_of[wlmscpfs]}" >"$work/wlmscpfs.log" 2>&1 & pids+=($!)
wait_echo "${port_of[wlmscpfs]}" "$!" "$work/wlmscpfs.log"

peers=(talvane wlmscpfs)
if [[ -n "$orthanc" ]]; then
    port_of[orthanc]=$(free_port); http=$(free_port)
    mkdir -p "$work/orthanc/storage"
    # Its own configuration: never the system service's, loopback only, only the worklist plugin.
    cat > "$work/orthanc/config.json" <<JSON
{
  "Name": "talvane-bench", "StorageDirectory": "$work/orthanc/storage",
  "IndexDirectory": "$work/orthanc/storage", "Plugins": ["$plugin"],
  "Worklists": {"Enable": true, "Database": "$work/wl/STORESCP"},
  "DicomServerEnabled": true, "DicomAet": "STORESCP", "DicomPort": ${port_of[orthanc]},
  "HttpPort": $http, "RemoteAccessAllowed": false, "AuthenticationEnabled": false,
  "DicomCheckCalledAet": false, "DicomAlwaysAllowEcho": true, "DicomAlwaysAllowFind": true,
  "DicomAlwaysAllowFindWorklist": true
}
JSON
    "$orthanc" "$work/orthanc/config.json" >"$work/orthanc/log" 2>&1 & pids+=($!)
    wait_echo "${port_of[orthanc]}" "$!" "$work/orthanc/log"
    peers+=(orthanc)
fi

# All peers run at once and take turns query by query (who goes first rotating each round),
# after the same unmeasured warm-up, so that none is measured alone in a quieter or busier
# moment of the machine, or straight after its start.
declare -A times
for p in "${peers[@]}"; do for k in "${kinds[@]}"; do
    for _ in $(seq "$warmup"); do one_query "${port_of[$p]}" "$k" >/dev/null; done
done; done
for round in $(seq "$queries"); do
    for k in "${kinds[@]}"; do
        for i in "${!peers[@]}"; do
            p=${peers[$(( (i + round) % ${#peers[@]} ))]}
            read -r t n < <(one_query "${port_of[$p]}" "$k")
            times[$p,$k]+="$t "; cnt[$p,$k]=$n
        done
    done
done
for p in "${peers[@]}"; do for k in "${kinds[@]}"; do
    med[$p,$k]=$(printf "%s\n" ${times[$p,$k]} | sort -g | awk '{a[NR]=$1} END {print NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
done; done
# Our listener stops when its input closes.
exec {PEER[1]}>&-
wait "${pids[0]}" || true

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
