#!/usr/bin/env bash
# Walks the built program on a virtual X display against talvane-fakes, as a person does:
# sign in, a patient's gallery, an inbox file up to the cloud, a DICOM object through the
# listener, the export, connections, DICOM hub and configuration pages, an image saved on
# the save page with autosave off for it, and the uploads page from the options flyout. The
# screenshots, the program's output and its logs stay in the output folder; WALK_KEEP=1
# keeps the work folder (data folder, deployment file, UI probe) too, and WALK_WRAP runs the
# program under another ("gdb -q -batch -ex run -ex bt --args" for a crash's stack).
# WALK_LOCAL_TIME=HH:MM walks in a time zone chosen so that local time is HH:MM as it starts
# (00:05: the minutes after midnight, when the hours before are the day before's).
#
#   tests/app/walk-test.sh <build folder> <output folder>
set -euo pipefail
build="$1"
out="$2"
here="$(cd "$(dirname "$0")" && pwd)"
if [ -n "${WALK_LOCAL_TIME:-}" ]; then
  IFS=: read -r hour minute <<<"$WALK_LOCAL_TIME"
  read -r utc_hour utc_minute < <(date -u '+%H %M')
  # Minutes west of Greenwich, within half a day either way.
  west=$(( ((10#$utc_hour - 10#$hour) * 60 + 10#$utc_minute - 10#$minute) % 1440 ))
  if [ "$west" -lt 0 ]; then west=$((west + 1440)); fi
  if [ "$west" -gt 720 ]; then west=$((west - 1440)); fi
  sign=+
  if [ "$west" -lt 0 ]; then sign=-; west=$((-west)); fi
  TZ="$(printf 'WALK%s%02d:%02d' "$sign" $((west / 60)) $((west % 60)))"
  export TZ
  echo "local time $(date '+%F %H:%M') in TZ=$TZ"
fi
rm -rf "$out"
mkdir -p "$out"
work="$(mktemp -d)"
[ -n "${WALK_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
echo "work folder: $work"
mkdir -p "$work/fb"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" QT_QPA_PLATFORM=xcb
"$here/on-own-display.sh" "-screen 0 1280x800x24 -fbdir $work/fb" \
  python3 "$here/walk.py" "$build" "$out" "$work" "$work/fb"
