#!/bin/sh
# Runs the built Tolvane against the sensor simulator (build/simlib first on
# the library search path).
#
#   scripts/run-tolvane.sh [firmware-file]
#   scripts/run-tolvane.sh --snapshot [out.png]   window with demo rows, saved
#                                                 (default build/tolvane-window-demo.png)
#
# With a display the window opens and you drive it; the argument goes to
# tolvane. Without one the whole job runs by itself on a virtual X server
# (Xvfb): discover, open the firmware file (default
# sim/firmware/demo-g2-2.5.0.bin), select all, apply, wait for the end; it
# prints every row's final state and saves a screenshot of each stage in
# build/tolvane-run/.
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
tmp=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$tmp" ]; then rm -f "$tmp"; fi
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

demo=$build/tests/tolvane/tolvane_demo_run
firmware=${1:-$root/sim/firmware/demo-g2-2.5.0.bin}
out=$build/tolvane-run
if [ ! -x "$demo" ]; then
  echo "run-tolvane: no display, and $demo not found; build it first:" >&2
  echo "  cmake --build $build --target tolvane_demo_run quarn_sim" >&2
  exit 1
fi
if [ ! -f "$firmware" ]; then
  echo "run-tolvane: no firmware file $firmware" >&2
  exit 1
fi
start_xvfb
echo "run-tolvane: discovering, updating with $firmware; screenshots go to $out/"
"$demo" "$firmware" "$out"
