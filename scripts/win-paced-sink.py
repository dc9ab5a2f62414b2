#!/usr/bin/env python3
"""A sound sink read at a fixed byte rate, and the check of what it got.

  win-paced-sink.py read FIFO OUT BYTES_PER_SECOND STOPFILE
      Reads the named pipe that the ALSA file plugin writes into, at exactly
      BYTES_PER_SECOND (a player that falls behind makes the sound service
      fill in silence; one that runs ahead blocks on the full pipe). Ends at
      the end of the stream once data came, or when STOPFILE appears and
      nothing more arrives. Writes everything read to OUT.

  win-paced-sink.py check CAPTURE exact|gaps
      The capture holds 16-bit stereo frames. The player wrote a frame counter
      (left: 0x8000 | bits 0-14, right: 0x8000 | bits 15-29). "exact": from
      the first non-silent frame to the last, every frame is the counter, each
      once and in order. "gaps" (a capture resampled by the sound service): no
      run of silence between the first and the last sound.
"""
import os
import struct
import sys
import time

MIN_GAP = 32


def read(fifo, out, rate, stopfile):
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    data = bytearray()
    start = None
    last_data = time.monotonic()
    seen = False
    while True:
        now = time.monotonic()
        if start is None and seen:
            start = now
        want = rate // 100 if start is None else int((now - start) * rate) - len(data)
        if want > 0:
            try:
                chunk = os.read(fd, want)
            except BlockingIOError:
                chunk = None
            if chunk == b"" and seen:
                break
            if chunk:
                if not seen:
                    seen = True
                    start = now
                data += chunk
                last_data = now
        if os.path.exists(stopfile) and now - last_data > 1.0:
            break
        time.sleep(0.002)
    os.close(fd)
    with open(out, "wb") as f:
        f.write(data)
    secs = (time.monotonic() - start) if start else 0.0
    print(f"sink: {len(data)} bytes in {secs:.2f} s", file=sys.stderr)


def check(path, mode):
    with open(path, "rb") as f:
        d = f.read()
    n = len(d) // 4
    words = struct.unpack(f"<{2 * n}H", d[: 4 * n])
    silent = [words[2 * i] == 0 and words[2 * i + 1] == 0 for i in range(n)]
    sound = [i for i in range(n) if not silent[i]]
    if not sound:
        print("check: the capture holds no sound")
        return 1
    first, last = sound[0], sound[-1]
    span = last - first + 1
    if mode == "gaps":
        # A silent run shorter than MIN_GAP frames is the resampling filter
        # crossing zero; a gap left by the player is a whole period or more.
        runs, i = [], first
        while i <= last:
            if silent[i]:
                j = i
                while silent[j]:
                    j += 1
                runs.append((i - first, j - i))
                i = j
            else:
                i += 1
        gaps = [r for r in runs if r[1] >= MIN_GAP]
        print(f"check: {span} frames from the first sound to the last, {len(gaps)} gaps"
              + (f" (the first at frame {gaps[0][0]}, {gaps[0][1]} frames long)" if gaps else "")
              + (f", {len(runs) - len(gaps)} silent frames alone" if len(runs) > len(gaps) else ""))
        return 1 if gaps else 0
    bad = []
    for k in range(span):
        i = first + k
        l, r = words[2 * i], words[2 * i + 1]
        ok = l & 0x8000 and r & 0x8000 and ((l & 0x7FFF) | ((r & 0x7FFF) << 15)) == k
        if not ok:
            bad.append(i)
    print(f"check: {span} frames of the counter, {len(bad)} wrong"
          + (f" (first at frame {bad[0] - first} of the sound)" if bad else ""))
    return 1 if bad else 0


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
        sys.exit(0)
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    print(__doc__, file=sys.stderr)
    sys.exit(2)
