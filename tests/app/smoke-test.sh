#!/usr/bin/env bash
# Starts the built application on a virtual X display with an empty data folder, waits for
# its window to show the login page, saves a screenshot, and checks that a second start on
# the same data folder hands over instead of opening a second window.
#
#   tests/app/smoke-test.sh <talvane program> <output folder>
set -euo pipefail
program="$1"
out="$2"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fb"
export TALVANE_DATA_DIR="$work/data" XDG_CONFIG_HOME="$work/config"
# The real window on the virtual display, even when the caller runs the tests offscreen.
export QT_QPA_PLATFORM=xcb

"$here/on-own-display.sh" "-screen 0 1280x800x24 -fbdir $work/fb" bash -s "$program" "$out" "$work" "$here" <<'INNER'
set -euo pipefail
program="$1"; out="$2"; work="$3"; here="$4"
"$program" > "$out/talvane.out" 2>&1 &
pid=$!
# Waits (bounded) for the window and then for its text to be drawn.
shown=0
for _ in $(seq 600); do
  if ! kill -0 "$pid" 2>/dev/null; then echo "talvane ended early:" >&2; cat "$out/talvane.out" >&2; exit 1; fi
  if xwininfo -root -tree 2>/dev/null | grep -q '"Talvane"'; then
    colours="$(python3 "$here/xwd-to-png.py" "$work/fb/Xvfb_screen0")"
    if [ "$colours" -gt 8 ]; then shown=1; break; fi
  fi
  sleep 0.1
done
xwininfo -root -tree > "$out/windows.txt" 2>&1 || true
python3 "$here/xwd-to-png.py" "$work/fb/Xvfb_screen0" "$out/login-window.png" > /dev/null
if [ "$shown" -ne 1 ]; then echo "no drawn Talvane window; see $out" >&2; kill "$pid"; exit 1; fi

# A second start on the same data folder activates the first and ends; the running window
# answers the launcher's startup notification the second start was given.
DESKTOP_STARTUP_ID="smoke-second-start_TIME4242" "$program" > "$out/second.out" 2>&1
grep -q "already running" "$out/second.out"
window="$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Talvane".*/\1/p' | head -n 1)"
answered=0
for _ in $(seq 100); do
  if xprop -id "$window" _NET_STARTUP_ID 2>/dev/null | grep -qF '"smoke-second-start_TIME4242"'; then answered=1; break; fi
  sleep 0.1
done
if [ "$answered" -ne 1 ]; then echo "the running window did not take the startup id"; kill "$pid"; exit 1; fi
windows="$(xwininfo -root -tree | grep -c '"Talvane"' || true)"
kill "$pid"
wait "$pid" || true
if [ "$windows" -ne 1 ]; then echo "expected one Talvane window, found $windows" >&2; exit 1; fi
INNER

for folder in imginbox working unsaved uploading diagnostics dicom-store/instances dicom-store/index \
              dicom-store/quarantine dicom-store/temp; do
  [ -d "$TALVANE_DATA_DIR/corlane-imaging/$folder" ] || { echo "missing folder $folder" >&2; exit 1; }
done
for db in dicom-index.db dicom-storage-commitment.db dicom-mwl-cache.db; do
  [ -n "$(sqlite3 "$TALVANE_DATA_DIR/corlane-imaging/dicom-store/index/$db" .tables)" ] ||
    { echo "no schema in $db" >&2; exit 1; }
done
[ "$(grep -c 'stage=startup-replay-scan' "$TALVANE_DATA_DIR/corlane-imaging/diagnostics/support.log")" -eq 1 ] ||
  { echo "expected one replay scan" >&2; exit 1; }
echo "smoke test passed; screenshot in $out/login-window.png"
