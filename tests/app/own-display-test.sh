#!/usr/bin/env bash
# The display a test runs on (tests/app/on-own-display.sh) stays the same server from its
# first client to its last: a property set on its root window is still there after the
# client that set it left, where a server that resets when its last client leaves drops it
# with every connection. Two displays up at the same time are two numbers.
#
#   tests/app/own-display-test.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for name in first second; do
  other="$([ "$name" = first ] && echo second || echo first)"
  "$here/on-own-display.sh" "-screen 0 320x240x24" bash -c '
    xprop -root -f _TALVANE_OWN_DISPLAY 8s -set _TALVANE_OWN_DISPLAY "$1"
    xprop -root _TALVANE_OWN_DISPLAY > "$2/$1.kept" 2>&1 || true
    echo "$DISPLAY" > "$2/$1.display"
    # Holds this display until the other one is up too.
    for _ in $(seq 600); do [ -e "$2/$3.display" ] && break; sleep 0.1; done' \
    _ "$name" "$out" "$other" &
done
wait
status=0
for name in first second; do
  grep -q "= \"$name\"" "$out/$name.kept" ||
    { echo "$name: the display lost its property when its client left: $(cat "$out/$name.kept")" >&2; status=1; }
done
if [ "$(cat "$out/first.display")" = "$(cat "$out/second.display")" ]; then
  echo "both displays are $(cat "$out/first.display")" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "own display test passed"
exit "$status"
