#!/usr/bin/env bash
# Starts a program under a virtual X display (Xvfb), waits until it has drawn something, and saves a
# screenshot of the whole screen. The program and the display are stopped afterwards, whatever happens.
#
#   scripts/xvfb-smoke.sh SCREENSHOT.png PROGRAM [ARGUMENTS...]
#
# TOLVANE_SMOKE_TIMEOUT: seconds to wait for a drawn window (default 30).
# TOLVANE_SMOKE_SCREEN: the virtual screen, WIDTHxHEIGHTxDEPTH (default 1440x900x24).
# Exits 0 with the screenshot written; non-zero when the program ended early or never drew, printing its
# output.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 SCREENSHOT.png PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
shot=$1
shift
for tool in Xvfb import identify; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "error: $tool is missing; run scripts/setup.sh (xvfb, imagemagick)" >&2
    exit 1
  fi
done

timeout=${TOLVANE_SMOKE_TIMEOUT:-30}
screen=${TOLVANE_SMOKE_SCREEN:-1440x900x24}
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-smoke.XXXXXX")
xvfb_pid=
program_pid=

stop() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$program_pid"
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT

deadline=$((SECONDS + timeout))

# Xvfb picks a free display number itself and writes it to descriptor 3. Its clients reach it through
# the abstract socket alone: a socket in the file system would make /tmp/.X11-unix, which stays there.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -nolisten unix 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
until [[ -s $work/display ]]; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null || ((SECONDS >= deadline)); then
    echo "error: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb

"$@" >"$work/program.log" 2>&1 &
program_pid=$!

# The screen starts as one colour; the program has drawn once the screenshot has more than one.
while :; do
  if ! kill -0 "$program_pid" 2>/dev/null; then
    wait "$program_pid" && status=0 || status=$?
    program_pid=
    echo "error: $1 ended (status $status) before it drew a window" >&2
    cat "$work/program.log" >&2
    exit 1
  fi
  if import -window root "$work/shot.png" 2>/dev/null &&
    (($(identify -format '%k' "$work/shot.png" 2>/dev/null || echo 1) > 1)); then
    break
  fi
  if ((SECONDS >= deadline)); then
    echo "error: $1 drew nothing within ${timeout}s" >&2
    cat "$work/program.log" >&2
    exit 1
  fi
  sleep 0.2
done

# One more frame's time for the window to finish painting, then the picture that is kept.
sleep 0.5
import -window root "$shot"
echo "screenshot: $shot"
