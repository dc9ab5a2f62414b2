#!/usr/bin/env bash
# The newcomer's path as a check: clones this checkout's HEAD into an empty
# temporary folder (nothing beside it), then runs the README's two commands
# there exactly as a new user would, and reports how long each took.
#   scripts/newcomer-check.sh [--pin CPUS] [--keep] [--only-tests]
#     --pin CPUS     run both commands under `taskset -c CPUS` (e.g. 0,1 for a
#                    2-core machine)
#     --keep         leave the clone in place afterwards
#     --only-tests   skip the first command (bootstrap) and run only the tests
# Exits with the status of the last command; its last line is the test run's
# "N passed, M failed".
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PIN=() KEEP=0 BOOT=1
while [ $# -gt 0 ]; do
  case $1 in
    --pin) PIN=(taskset -c "$2"); shift 2 ;;
    --keep) KEEP=1; shift ;;
    --only-tests) BOOT=0; shift ;;
    *) echo "newcomer-check: unknown option $1" >&2; exit 2 ;;
  esac
done
BASE=$(mktemp -d "${TMPDIR:-/tmp}/zyn-newcomer.XXXXXX")
CLONE=$BASE/zynstack
[ "$KEEP" = 1 ] || trap 'rm -rf "$BASE"' EXIT
git clone -q --no-local "$ROOT" "$CLONE" || exit 1
echo "newcomer-check: HEAD $(git -C "$CLONE" rev-parse --short HEAD) cloned into $CLONE (alone in $BASE)"
cd "$CLONE" || exit 1
run() {
  local t0 t1 rc
  t0=$(date +%s)
  echo "newcomer-check: \$ $*"
  "${PIN[@]}" "$@"
  rc=$?
  t1=$(date +%s)
  echo "newcomer-check: '$*' ended with $rc after $(( (t1 - t0) / 60 )) min $(( (t1 - t0) % 60 )) s"
  return $rc
}
if [ "$BOOT" = 1 ]; then
  run scripts/bootstrap.sh || exit $?
fi
run scripts/test-all.sh
