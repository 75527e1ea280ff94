#!/bin/sh
# Runs the built Tolvane against the sensor simulator (build/simlib first on
# the library search path). Arguments go to tolvane (e.g. a firmware file).
#
#   scripts/run-tolvane.sh [firmware-file]
#   scripts/run-tolvane.sh --snapshot [out.png]   window with demo rows, saved
#                                                 (default build/tolvane-window-demo.png)
#
# Without a DISPLAY it starts a virtual X server (Xvfb), waits about 3 s,
# saves a screenshot to build/tolvane-screenshot.png and closes the program.
# TOLVANE_BUILD_DIR selects another build tree (default: build/).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}
exe=$build/tolvane/tolvane
simlib=$build/simlib

snapshot=""
if [ "${1:-}" = "--snapshot" ]; then
  snapshot=${2:-$build/tolvane-window-demo.png}
  exe=$build/tests/tolvane/tolvane_window_snapshot
fi

if [ ! -x "$exe" ]; then
  echo "run-tolvane: $exe not found; build it first:" >&2
  echo "  cmake --build $build --target tolvane quarn_sim tolvane_window_snapshot" >&2
  exit 1
fi
if [ ! -e "$simlib/libquarn.so" ]; then
  echo "run-tolvane: no simulator in $simlib; build the target quarn_sim" >&2
  exit 1
fi
LD_LIBRARY_PATH="$simlib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export LD_LIBRARY_PATH

xvfb_pid=""
app_pid=""
tmp=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$tmp" ] && rm -f "$tmp"
}

start_xvfb() {
  echo "run-tolvane: no DISPLAY; running in a virtual X server (Xvfb)"
  tmp=$(mktemp)
  trap cleanup EXIT INT TERM
  # -displayfd: Xvfb picks a free display and writes its number when ready.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp" 2>/dev/null &
  xvfb_pid=$!
  i=0
  while [ ! -s "$tmp" ]; do
    i=$((i + 1))
    if [ "$i" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "run-tolvane: Xvfb did not start" >&2
      exit 1
    fi
    sleep 0.1
  done
  DISPLAY=":$(cat "$tmp")"
  export DISPLAY
}

if [ -n "$snapshot" ]; then
  [ -n "${DISPLAY:-}" ] || start_xvfb
  "$exe" "$snapshot"
  exit $?
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$exe" "$@"
fi

start_xvfb
"$exe" "$@" &
app_pid=$!
sleep 3
shot=$build/tolvane-screenshot.png
if ! kill -0 "$app_pid" 2>/dev/null; then
  echo "run-tolvane: tolvane ended early" >&2
  app_pid=""
  exit 1
fi
import -window root "$shot"
echo "run-tolvane: screenshot saved to $shot"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
