#!/usr/bin/env bash
# Installs the built tree under a fresh prefix, checks the desktop entry, the icon and the
# AppStream metadata, then starts the installed program from another folder on a virtual
# X display and waits for its window to show the login page drawn from the installed
# resources.
#
#   tests/app/install-test.sh <build folder> <output folder>
set -euo pipefail
build="$1"
out="$2"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" --component application > "$out/install.out"

[ -x "$prefix/bin/talvane" ] || { echo "no bin/talvane" >&2; exit 1; }
[ -f "$prefix/share/talvane/layouts/LoginPage.xml" ] || { echo "no share/talvane/layouts" >&2; exit 1; }
[ -f "$prefix/share/talvane/Assets/PlaceholderImage.png" ] || { echo "no share/talvane/Assets" >&2; exit 1; }
[ -f "$prefix/share/icons/hicolor/scalable/apps/talvane.svg" ] || { echo "no hicolor icon" >&2; exit 1; }
desktop-file-validate "$prefix/share/applications/com.corlane.Talvane.desktop"
# A launcher does not have the prefix's bin on its PATH: the entry names the installed program.
exec_line="$(grep '^Exec=' "$prefix/share/applications/com.corlane.Talvane.desktop")"
[ "$exec_line" = "Exec=$prefix/bin/talvane" ] || { echo "desktop entry: $exec_line" >&2; exit 1; }
if command -v appstreamcli > /dev/null; then
  appstreamcli validate --no-net "$prefix/share/metainfo/com.corlane.Talvane.metainfo.xml"
fi

mkdir -p "$work/fb" "$work/elsewhere"
export TALVANE_DATA_DIR="$work/data" XDG_CONFIG_HOME="$work/config"
unset TALVANE_RESOURCES_DIR
export QT_QPA_PLATFORM=xcb
cd "$work/elsewhere"
"$here/on-own-display.sh" "-screen 0 1280x800x24 -fbdir $work/fb" bash -s "$prefix" "$out" "$work" "$here" <<'INNER'
set -euo pipefail
prefix="$1"; out="$2"; work="$3"; here="$4"
# Started as a launcher starts it: the entry's command, with nothing of the prefix on PATH.
program="$(sed -n 's/^Exec=//p' "$prefix/share/applications/com.corlane.Talvane.desktop")"
"$program" > "$out/talvane.out" 2>&1 &
pid=$!
shown=0
for _ in $(seq 600); do
  if ! kill -0 "$pid" 2>/dev/null; then echo "talvane ended early:" >&2; cat "$out/talvane.out" >&2; exit 1; fi
  if xwininfo -root -tree 2>/dev/null | grep -q '"Talvane"'; then
    colours="$(python3 "$here/xwd-to-png.py" "$work/fb/Xvfb_screen0")"
    if [ "$colours" -gt 8 ]; then shown=1; break; fi
  fi
  sleep 0.1
done
python3 "$here/xwd-to-png.py" "$work/fb/Xvfb_screen0" "$out/installed-login-window.png" > /dev/null
kill "$pid"
wait "$pid" || true
[ "$shown" -eq 1 ] || { echo "no drawn Talvane window; see $out" >&2; exit 1; }
INNER
grep -qF "Talvane: resources folder $prefix/share/talvane" "$out/talvane.out" ||
  { echo "the installed program did not take the installed resources:" >&2; cat "$out/talvane.out" >&2; exit 1; }
if grep -q "could not be shown" "$TALVANE_DATA_DIR/corlane-imaging/diagnostics/support.log" 2>/dev/null; then
  echo "the first page failed" >&2; exit 1
fi
echo "install test passed; screenshot in $out/installed-login-window.png"
