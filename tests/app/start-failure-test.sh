#!/usr/bin/env bash
# Starts the built program where it cannot start, on a virtual X display: the person sees a
# message with the reason and the support log's path, and once it is closed the process
# ends with status 1, leaving the data folder free for the next start.
#   - a resources folder without its layouts: the window, then the message
#   - a settings file that cannot be read: the same
#   - a data folder that cannot be made: the message before any window
#   - a data folder whose path is too long for the activation socket: the window, then the
#     message and a support-log line
#
#   tests/app/start-failure-test.sh <talvane program> <output folder>
set -euo pipefail
program="$1"
out="$2"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb

"$here/on-own-display.sh" "-screen 0 1280x800x24" bash -s "$program" "$out" "$work" <<'INNER'
set -euo pipefail
program="$1"; out="$2"; work="$3"
# Starts the program, waits for the message, closes it with Enter and gives the status.
start_and_close() {
  local name="$1"
  "$program" > "$out/$name.out" 2>&1 &
  local pid=$! seen=0
  for _ in $(seq 600); do
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    if xdotool search --name "Talvane cannot start" > "$out/$name.windows" 2>/dev/null; then seen=1; break; fi
    sleep 0.1
  done
  if [ "$seen" -ne 1 ]; then echo "$name: no message" >&2; cat "$out/$name.out" >&2; kill "$pid" 2>/dev/null || true; return 1; fi
  xwininfo -root -tree > "$out/$name.tree" 2>&1 || true
  local dialog
  dialog="$(head -n1 "$out/$name.windows")"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    xdotool windowfocus "$dialog" 2>/dev/null || true
    xdotool key --clearmodifiers Return 2>/dev/null || true
    sleep 0.2
  done
  local status=0
  wait "$pid" || status=$?
  echo "$status"
}

# The layouts are missing: the window comes first, then the message.
mkdir -p "$work/broken-resources"
status="$(TALVANE_DATA_DIR="$work/data" TALVANE_RESOURCES_DIR="$work/broken-resources" start_and_close missing-layouts)"
[ "$status" = "1" ] || { echo "missing layouts: status $status" >&2; exit 1; }
grep -q '"Talvane": ' "$out/missing-layouts.tree" || { echo "missing layouts: no main window before the message" >&2; exit 1; }
grep -q "could not be shown" "$work/data/corlane-imaging/diagnostics/support.log" ||
  { echo "missing layouts: nothing in the support log" >&2; exit 1; }
# The lock is free: the next start does not hand over to a process without a window.
status="$(TALVANE_DATA_DIR="$work/data" TALVANE_RESOURCES_DIR="$work/broken-resources" start_and_close again)"
[ "$status" = "1" ] || { echo "second start: status $status" >&2; exit 1; }
if grep -q "already running" "$out/again.out"; then echo "the lock was still held" >&2; exit 1; fi

# The settings cannot be read (a folder stands where the file belongs): the login page
# cannot be made.
mkdir -p "$work/data2/local-settings.json/inside"
status="$(TALVANE_DATA_DIR="$work/data2" start_and_close unreadable-settings)"
[ "$status" = "1" ] || { echo "unreadable settings: status $status" >&2; exit 1; }
grep -q "local-settings.json" "$work/data2/corlane-imaging/diagnostics/support.log" ||
  { echo "unreadable settings: the reason is not in the support log" >&2; exit 1; }

# The data folder's path is too long for the activation socket, which is made after the
# window: the message all the same, and the reason in the support log.
long="$work/$(printf 'd%.0s' $(seq 110))"
status="$(TALVANE_DATA_DIR="$long" start_and_close long-data-path)"
[ "$status" = "1" ] || { echo "long data path: status $status" >&2; exit 1; }
grep -q "Talvane: cannot start: The data folder's path is too long" "$out/long-data-path.out" ||
  { echo "long data path: nothing on stderr" >&2; exit 1; }
grep -q "The application could not start. reason=The data folder's path is too long" \
  "$long/corlane-imaging/diagnostics/support.log" || { echo "long data path: nothing in the support log" >&2; exit 1; }

# The data folder cannot be made (a file stands where it belongs): the message alone.
echo "a file" > "$work/blocked"
status="$(TALVANE_DATA_DIR="$work/blocked/data" start_and_close no-data-folder)"
[ "$status" = "1" ] || { echo "no data folder: status $status" >&2; exit 1; }
grep -q "Talvane: cannot start" "$out/no-data-folder.out" || { echo "no data folder: nothing on stderr" >&2; exit 1; }
INNER
echo "start failure test passed"
