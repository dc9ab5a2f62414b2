#!/usr/bin/env bash
# The newcomer's first command: installs what is missing, builds the stack
# (release build in build/), runs zynkit on the bundled sample and the demo.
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
# The typical road of a game, headless: music mixed with effects in the
# audio callback while frames are drawn, paced to 60 per second.
echo
echo "== zynkit demo --seconds 5 --screenshot build/demo.bmp --audio-out build/demo.wav"
( cd "$ROOT/build" && ZYN_VIDEODRIVER=dummy ZYN_AUDIODRIVER=disk ALSOFT_DRIVERS=${ALSOFT_DRIVERS:-null} \
    "$ZYNKIT" demo --seconds 5 --screenshot "$ROOT/build/demo.bmp" --audio-out "$ROOT/build/demo.wav" )
echo "The demo's last frame is in build/demo.bmp and the sound it mixed in build/demo.wav."
echo
echo "Built into build/. Try: build/bin/zynkit --help (and the README's \"Try it\")"
