#!/bin/sh
# The soak run: builds the three soak programs, then runs each half as a child
# process, so that a half that crashes is counted, not lost. Prints each
# half's figures and one line of crashes; exit status 1 when a goal is missed.
#   scripts/soak.sh                          both halves, the default counts
#   scripts/soak.sh --binding-only           or --window-only, --cli-only
#   scripts/soak.sh --updates=N --fleet=N    the binding half's counts
#   scripts/soak.sh --cli-updates=N --cli-fleet=N --parallel=N   the command line's
#   scripts/soak.sh --kills=N --kill-within=MS   its runs killed with SIGKILL
#   scripts/soak.sh --runs=N --sensors=N --stall-limit=S   the window half's
#   scripts/soak.sh --seed=N                 the same random faults again
#   TOLVANE_SOAK_DIR=<dir> scripts/soak.sh   another build folder
#   TOLVANE_SOAK_TIMEOUT=<seconds>           longest a half may take (default
#                                            3 h); past it the half counts as hung
# Each half's whole output is kept in <build folder>/soak-logs/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TOLVANE_SOAK_DIR:-$root/build-soak}
limit=${TOLVANE_SOAK_TIMEOUT:-10800}
jobs=$(nproc 2>/dev/null || echo 2)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

halves="binding window cli"
binding_options=""
window_options=""
cli_options=""
for arg in "$@"; do
  case "$arg" in
    --binding-only) halves="binding" ;;
    --window-only) halves="window" ;;
    --cli-only) halves="cli" ;;
    --cli-updates=*) cli_options="$cli_options --updates=${arg#--cli-updates=}" ;;
    --cli-fleet=*) cli_options="$cli_options --fleet=${arg#--cli-fleet=}" ;;
    --parallel=*|--kills=*|--kill-within=*) cli_options="$cli_options $arg" ;;
    --updates=*|--fleet=*) binding_options="$binding_options $arg" ;;
    --runs=*|--sensors=*|--stall-limit=*) window_options="$window_options $arg" ;;
    --seed=*)
      binding_options="$binding_options $arg"
      window_options="$window_options $arg"
      cli_options="$cli_options $arg"
      ;;
    *) echo "soak.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$dir" -G Ninja >&2
targets=""
for half in $halves; do targets="$targets soak_$half"; done
# shellcheck disable=SC2086
cmake --build "$dir" -j "$jobs" --target $targets >&2

logs="$dir/soak-logs"
mkdir -p "$logs"
crashes=0
hangs=0
missed=0
for half in $halves; do
  case "$half" in
    binding) options=$binding_options ;;
    window) options=$window_options ;;
    *) options=$cli_options ;;
  esac
  echo "soak.sh: running the $half half" >&2
  # The half's status goes through a file: a pipe's status is tee's.
  # shellcheck disable=SC2086
  { status=0; timeout --kill-after=30 "$limit" "$dir/bench/soak/soak_$half" $options 2>&1 || status=$?
    echo "$status" >"$logs/$half.status"; } | tee "$logs/$half.log"
  status=$(cat "$logs/$half.status")
  # 0: every goal met; 1: a goal missed, which its lines say; 3: could not
  # start (no display, no library). Anything else ended it abnormally.
  case "$status" in
    0) ;;
    1) missed=1 ;;
    3) echo "soak.sh: the $half half could not run" >&2; missed=1 ;;
    124|137) echo "soak.sh: the $half half hung: stopped after $limit s" >&2; hangs=$((hangs + 1)) ;;
    *) echo "soak.sh: the $half half ended abnormally, exit status $status" >&2; crashes=$((crashes + 1)) ;;
  esac
done

result=pass
[ "$crashes" -eq 0 ] || result=FAIL
echo "soak | all | crashes (halves ended abnormally) | $crashes | 0 | $result"
result=pass
[ "$hangs" -eq 0 ] || result=FAIL
echo "soak | all | halves hung | $hangs | 0 | $result"
if [ "$crashes" -ne 0 ] || [ "$hangs" -ne 0 ] || [ "$missed" -ne 0 ]; then exit 1; fi
