#!/usr/bin/env bash
# DirectSound in real time: plays a frame counter through the "dsound"
# back-end of zyn_tests.exe (the DirectSoundPaced test) under Wine, with the
# sound going into a named pipe that scripts/win-paced-sink.py reads at the
# sound service's fixed byte rate, then checks what arrived.
#   win-audio-paced.sh ZYN_TESTS_EXE SAMPLES [RATE]
# Wine mixes at 48 kHz, 16-bit stereo here (the ALSA set-up below allows no
# float samples), so at 48000 Hz the capture must be the counter itself, bit
# for bit; at another rate it is resampled and must only be free of gaps.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
EXE=$1
SAMPLES=$2
RATE=${3:-48000}
SINK_RATE=48000
WORK=$(mktemp -d)
READER=
cleanup() {
  [ -n "$READER" ] && kill "$READER" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
mkfifo "$WORK/fifo"
mkdir -p "$WORK/home"
cat > "$WORK/home/.asoundrc" <<ASOUND
pcm.zynsink { type file; slave.pcm "null"; file "$WORK/fifo"; format "raw" }
pcm.!default { type linear; slave { pcm "zynsink"; format S16_LE } }
ASOUND
python3 "$HERE/win-paced-sink.py" read "$WORK/fifo" "$WORK/capture.raw" $((SINK_RATE * 4)) "$WORK/stop" &
READER=$!
status=0
ZYN_WINE_HOME=$WORK/home ZYN_TEST_PACED_SAMPLES=$SAMPLES ZYN_TEST_PACED_RATE=$RATE \
  "$HERE/wine-run.sh" "$EXE" --gtest_filter='DirectSoundPaced.*' || status=$?
touch "$WORK/stop"
wait "$READER" || true
READER=
[ "$status" -eq 0 ] || { echo "win-audio-paced: the player failed ($status)"; exit 1; }
mode=gaps
[ "$RATE" -eq "$SINK_RATE" ] && mode=exact
python3 "$HERE/win-paced-sink.py" check "$WORK/capture.raw" "$mode"
