#!/usr/bin/env bash
# Makes the demo's assets in samples/demo/ with the stack's own writers and
# encoder (zynkit demo --make-assets, then zynkit encode for the music), and
# with --hashes also the fixed-clock hashes in tests/zynkit/demo.sha256 that
# the demo test checks. The result is the same on every run.
#   scripts/make-demo-assets.sh [--hashes] [BUILD_DIR]   (default build/)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
HASHES=0
if [ "${1:-}" = "--hashes" ]; then HASHES=1; shift; fi
BUILD=${1:-$ROOT/build}
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" --target zynkit >/dev/null
ZYNKIT=$BUILD/bin/zynkit
OUT=$ROOT/samples/demo
mkdir -p "$OUT"
"$ZYNKIT" demo --make-assets "$OUT"
"$ZYNKIT" encode -q 4 --serial 20261231 --title "zynkit demo loop" --artist "zynstack" \
  "$OUT/music.wav" "$OUT/music.ogg"
rm -f "$OUT/music.wav"
if [ "$HASHES" = 1 ]; then
  # The assets are built into zynkit: rebuild it with the new ones first.
  cmake --build "$BUILD" --target zynkit >/dev/null
  TMP=$(mktemp -d)
  trap 'rm -rf "$TMP"' EXIT
  ( cd "$TMP" && ALSOFT_DRIVERS=null ZYN_VIDEODRIVER=dummy ZYN_AUDIODRIVER=disk \
      "$ZYNKIT" demo --frames 120 --fixed-clock --screenshot screenshot.bmp --audio-out audio.wav >/dev/null )
  {
    echo "# sha256 of 'zynkit demo --frames 120 --fixed-clock' (scripts/make-demo-assets.sh --hashes)"
    ( cd "$TMP" && sha256sum screenshot.bmp audio.wav )
  } > "$ROOT/tests/zynkit/demo.sha256"
  echo "hashes written to tests/zynkit/demo.sha256"
fi
