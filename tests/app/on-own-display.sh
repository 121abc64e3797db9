#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, which ends with it.
#
#   tests/app/on-own-display.sh "<Xvfb options>" command [arguments...]
#
# `xvfb-run -a` takes the first display number without a lock file and then starts the
# server; a server of the test before that is still going away (or one started by anyone
# else at that moment) can leave it with a number whose server is not its own, and the
# program finds no display. Xvfb's -displayfd takes a free number under its own lock and
# says which once it listens.
# An X server also resets when its last client leaves: it drops every connection, and a
# program that connects in that moment (the next start of a test that starts the program
# again and again, slower under a sanitizer) finds no display. -noreset keeps it as it is
# until the command ends.
set -euo pipefail
options="$1"
shift
fifo="$(mktemp -u)"
mkfifo -m 600 "$fifo"
# shellcheck disable=SC2086 # the options are words for Xvfb
Xvfb -displayfd 3 -nolisten tcp -noreset $options 3> "$fifo" < /dev/null > /dev/null 2>&1 &
server=$!
number=""
read -r number < "$fifo" || true
rm -f "$fifo"
if [ -z "$number" ]; then
  wait "$server" || true
  echo "Xvfb did not start" >&2
  exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
kill "$server" 2> /dev/null || true
wait "$server" 2> /dev/null || true
exit "$status"
