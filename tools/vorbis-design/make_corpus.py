#!/usr/bin/env python3
"""Makes the encoder's tuning corpus: synthesised material of every kind a
game ships, at every sample rate the encoder's templates cover, mono and
stereo, as 16-bit WAV files. Every run writes the same bytes (fixed seeds,
no clock, no platform randomness).

usage: make_corpus.py OUT_DIR [--rates 8000,11025,...] [--seconds S] [--list]

Kinds (file name <kind>-<rate>-<mono|stereo>.wav):
  tones     sustained tones and a chord with slow vibrato
  plucked   plucked strings (a delay line with a damped average)
  struck    struck bells and a marimba-like bar (inharmonic partials)
  speech    speech-like formant signal: a glottal pulse train through
            moving formant resonators, with pauses
  noise     noise beds: rain-like filtered noise and a wind band
  drums     kick, snare and hats after silence, and isolated clicks
  sweep     a logarithmic sine sweep over the whole band
  panned    hard-panned sources and a wide decorrelated stereo pad
  quiet     a low-level passage (-40 dBFS) with a soft melody
"""

import math
import os
import struct
import sys
import wave

RATES = [8000, 11025, 16000, 22050, 32000, 44100, 48000]


class Rng:
    """A small linear congruential generator: the same numbers everywhere."""

    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFF

    def next(self):
        self.s = (self.s * 1664525 + 1013904223) & 0xFFFFFFFF
        return (self.s >> 8) / float(1 << 23) - 1.0


def env_ad(t, attack, decay):
    return min(1.0, t / attack) * math.exp(-t / decay) if attack > 0 else math.exp(-t / decay)


def biquad_bandpass(rate, f, q):
    w = 2 * math.pi * min(f, rate * 0.45) / rate
    alpha = math.sin(w) / (2 * q)
    b0, b2, a0, a1, a2 = alpha, -alpha, 1 + alpha, -2 * math.cos(w), 1 - alpha
    return (b0 / a0, 0.0, b2 / a0, a1 / a0, a2 / a0)


class Biquad:
    def __init__(self, c):
        self.c = c
        self.x1 = self.x2 = self.y1 = self.y2 = 0.0

    def run(self, x):
        b0, b1, b2, a1, a2 = self.c
        y = b0 * x + b1 * self.x1 + b2 * self.x2 - a1 * self.y1 - a2 * self.y2
        self.x2, self.x1, self.y2, self.y1 = self.x1, x, self.y1, y
        return y


def tones(rate, n, ch):
    out = []
    freqs = [220.0, 277.18, 329.63, 440.0]
    for i in range(n):
        t = i / rate
        vib = 1 + 0.004 * math.sin(2 * math.pi * 5.5 * t)
        solo = 0.3 * math.sin(2 * math.pi * 660 * vib * t) * min(1.0, t * 4)
        chord = sum(0.12 * math.sin(2 * math.pi * f * t + k) for k, f in enumerate(freqs))
        l, r = solo + chord, 0.7 * solo + chord
        out.append((l, r) if ch == 2 else ((l + r) / 2,))
    return out


def plucked(rate, n, ch, seed=11):
    rng = Rng(seed)
    notes = [196.0, 246.94, 293.66, 392.0, 329.63, 246.94]
    out = [[0.0] * ch for _ in range(n)]
    step = max(1, n // len(notes))
    for k, f in enumerate(notes):
        period = max(2, int(rate / f))
        line = [rng.next() for _ in range(period)]
        pan = (k % 3) / 2.0
        start = k * step
        for i in range(start, min(n, start + int(rate * 1.5))):
            j = (i - start) % period
            v = line[j]
            line[j] = 0.996 * 0.5 * (line[j] + line[(j + 1) % period])
            if ch == 2:
                out[i][0] += 0.4 * v * (1 - pan)
                out[i][1] += 0.4 * v * pan
            else:
                out[i][0] += 0.4 * v
    return [tuple(x) for x in out]


def struck(rate, n, ch):
    out = []
    partials = [(1.0, 1.0, 1.6), (2.76, 0.5, 0.9), (5.40, 0.25, 0.5), (8.93, 0.12, 0.3)]
    hits = [(0.0, 523.25), (0.6, 392.0), (1.1, 659.26), (1.7, 261.63)]
    for i in range(n):
        t = i / rate
        v = 0.0
        for start, f in hits:
            dt = t - start
            if dt < 0:
                continue
            for ratio, amp, dec in partials:
                if f * ratio < rate / 2:
                    v += 0.25 * amp * math.exp(-dt / dec) * math.sin(2 * math.pi * f * ratio * dt)
        out.append((v, v * 0.8) if ch == 2 else (v,))
    return out


def speech(rate, n, ch, seed=5):
    rng = Rng(seed)
    vowels = [(730, 1090, 2440), (270, 2290, 3010), (300, 870, 2240), (530, 1840, 2480), (570, 840, 2410)]
    out = []
    phase = 0.0
    filters = None
    seg = max(1, int(rate * 0.22))
    for i in range(n):
        t = i / rate
        k = i // seg
        if i % seg == 0:
            filters = [Biquad(biquad_bandpass(rate, f, 8.0)) for f in vowels[k % len(vowels)]]
        voiced = (k % 4) != 3  # every fourth segment a pause with breath noise
        f0 = 110 + 25 * math.sin(2 * math.pi * 0.7 * t)
        phase += f0 / rate
        src = 0.0
        if phase >= 1.0:
            phase -= 1.0
            src = 1.0 if voiced else 0.0
        src += 0.02 * rng.next() * (0.3 if voiced else 1.0)
        v = sum(flt.run(src) * g for flt, g in zip(filters, (1.0, 0.6, 0.3)))
        v *= 3.0
        out.append((v, v) if ch == 2 else (v,))
    return out


def noise(rate, n, ch, seed=3):
    rng = Rng(seed)
    rng2 = Rng(seed + 1)
    lp_l = lp_r = 0.0
    wind = Biquad(biquad_bandpass(rate, 400, 0.7))
    out = []
    for i in range(n):
        t = i / rate
        a, b = rng.next(), rng2.next()
        lp_l += 0.3 * (a - lp_l)
        lp_r += 0.3 * (b - lp_r)
        gust = 0.5 + 0.5 * math.sin(2 * math.pi * 0.3 * t)
        w = wind.run(a) * gust
        l, r = 0.25 * lp_l + 0.5 * w, 0.25 * lp_r + 0.5 * w
        out.append((l, r) if ch == 2 else ((l + r) / 2,))
    return out


def drums(rate, n, ch, seed=9):
    rng = Rng(seed)
    out = [[0.0] * ch for _ in range(n)]
    quiet = int(rate * 0.5)  # silence first: the pre-echo test case
    beat = int(rate * 0.25)

    def add(i, v, pan=0.5):
        if 0 <= i < n:
            if ch == 2:
                out[i][0] += v * (1 - pan) * 2 * 0.5
                out[i][1] += v * pan * 2 * 0.5
            else:
                out[i][0] += v

    for b in range((n - quiet) // beat):
        at = quiet + b * beat
        kind = b % 4
        for j in range(int(rate * 0.3)):
            t = j / rate
            if kind in (0, 2):  # kick
                add(at + j, 0.8 * math.exp(-t * 18) * math.sin(2 * math.pi * (50 + 90 * math.exp(-t * 30)) * t))
            if kind == 1:  # snare
                add(at + j, 0.4 * math.exp(-t * 25) * rng.next() + 0.2 * math.exp(-t * 30) * math.sin(2 * math.pi * 190 * t))
            if kind == 3 and j < rate * 0.05:  # hat
                add(at + j, 0.25 * math.exp(-t * 90) * rng.next(), 0.8)
    # isolated clicks in the last part
    for c in range(3):
        add(n - int(rate * (0.3 + 0.2 * c)), 0.9, 0.2)
    return [tuple(x) for x in out]


def sweep(rate, n, ch):
    out = []
    f0, f1 = 30.0, rate * 0.45
    dur = n / rate
    k = math.log(f1 / f0)
    for i in range(n):
        t = i / rate
        ph = 2 * math.pi * f0 * dur / k * (math.exp(t / dur * k) - 1)
        v = 0.5 * math.sin(ph)
        out.append((v, -v) if ch == 2 else (v,))
    return out


def panned(rate, n, ch, seed=21):
    rng_l, rng_r = Rng(seed), Rng(seed + 7)
    out = []
    lp_l = lp_r = 0.0
    for i in range(n):
        t = i / rate
        half = t < n / rate / 2
        tone = 0.4 * math.sin(2 * math.pi * 440 * t) * min(1.0, t * 8)
        lp_l += 0.05 * (rng_l.next() - lp_l)
        lp_r += 0.05 * (rng_r.next() - lp_r)
        pad = (0.5 * lp_l, 0.5 * lp_r)
        if ch == 2:
            # first half: a tone in the left channel only; then a wide pad
            out.append((tone, 0.0) if half else (pad[0] + 0.1 * tone, pad[1]))
        else:
            out.append((tone if half else pad[0] + pad[1],))
    return out


def quiet(rate, n, ch):
    out = []
    notes = [523.25, 587.33, 659.26, 783.99]
    for i in range(n):
        t = i / rate
        f = notes[int(t * 2) % len(notes)]
        v = 0.01 * math.sin(2 * math.pi * f * t) * env_ad(t % 0.5, 0.01, 0.3)
        out.append((v, v * 0.9) if ch == 2 else (v,))
    return out


KINDS = {"tones": tones, "plucked": plucked, "struck": struck, "speech": speech, "noise": noise,
         "drums": drums, "sweep": sweep, "panned": panned, "quiet": quiet}


def write(path, frames, rate, ch):
    data = bytearray()
    for fr in frames:
        for v in fr:
            data += struct.pack("<h", max(-32767, min(32767, int(round(v * 32767)))))
    with wave.open(path, "wb") as w:
        w.setnchannels(ch)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(data))


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(argv) >= 2 else 2
    out = argv[1]
    rates, seconds, only_list = RATES, 2.5, False
    i = 2
    while i < len(argv):
        if argv[i] == "--rates":
            rates = [int(r) for r in argv[i + 1].split(",")]
            i += 2
        elif argv[i] == "--seconds":
            seconds = float(argv[i + 1])
            i += 2
        elif argv[i] == "--list":
            only_list = True
            i += 1
        else:
            print("make_corpus.py: unknown argument " + argv[i], file=sys.stderr)
            return 2
    os.makedirs(out, exist_ok=True)
    for rate in rates:
        for ch in (1, 2):
            for name, make in KINDS.items():
                path = os.path.join(out, "%s-%d-%s.wav" % (name, rate, "stereo" if ch == 2 else "mono"))
                if only_list:
                    print(path)
                    continue
                if not os.path.exists(path):
                    write(path, make(rate, int(rate * seconds), ch), rate, ch)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
