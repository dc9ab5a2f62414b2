#!/usr/bin/env bash
# Runs display tests of a Windows test program under Wine with the pictures
# they check read from the X display's root window (scripts/win-display-grab.py
# serves them), not from Wine's own idea of the screen.
#   win-display-test.sh TEST_EXE GTEST_FILTER
# Needs an X display ($DISPLAY, e.g. from xvfb-run); without one it reports
# the test as skipped (exit code 77).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
EXE=$1
FILTER=$2
if [ -z "${DISPLAY:-}" ]; then
  echo "win-display-test: no X display; skipped"
  exit 77
fi
WORK=$(mktemp -d)
GRABBER=
cleanup() {
  touch "$WORK/stop"
  [ -n "$GRABBER" ] && wait "$GRABBER" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
python3 "$HERE/win-display-grab.py" "$WORK" &
GRABBER=$!
WIN_DIR="Z:$(echo "$WORK" | tr / '\\')"
ZYN_TEST_GRAB_DIR=$WIN_DIR "$HERE/wine-run.sh" "$EXE" --gtest_filter="$FILTER"
