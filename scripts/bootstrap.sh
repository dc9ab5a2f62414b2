#!/usr/bin/env bash
# The newcomer's first command: installs what is missing, builds the stack
# (release build in build/) and runs zynkit on the bundled sample.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$ROOT/build" -j "$(nproc)"
ZYNKIT=$ROOT/build/bin/zynkit
echo
echo "== zynkit version"
"$ZYNKIT" version
echo
echo "== zynkit info samples/bell.oga"
"$ZYNKIT" info "$ROOT/samples/bell.oga"
if "$ZYNKIT" help draw-test >/dev/null 2>&1; then
  echo
  echo "== zynkit draw-test build/test-card.bmp"
  "$ZYNKIT" draw-test "$ROOT/build/test-card.bmp"
fi
echo
echo "Built into build/. Try: build/bin/zynkit --help"
