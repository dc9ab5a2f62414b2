#!/usr/bin/env bash
# Runs the Windows test programs of build-win under Wine. Optional argument:
# a ctest name pattern (e.g. zyn_tests).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${ZYN_WIN_BUILD:-$ROOT/build-win}
"$ROOT/scripts/setup-wine.sh"
if [ $# -gt 0 ]; then
  ctest --test-dir "$BUILD" --output-on-failure -R "$1"
else
  ctest --test-dir "$BUILD" --output-on-failure -j "${ZYN_JOBS:-4}"
fi
