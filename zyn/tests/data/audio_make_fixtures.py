#!/usr/bin/env python3
"""Writes the WAV fixtures of the audio tests and the samples they must decode to.

PCM files come from the wave module; IMA ADPCM data is encoded and decoded
with audioop; MS ADPCM blocks hold random nibbles decoded by the model below.
Run from anywhere; the files land beside this script.
"""
import audioop
import math
import os
import random
import struct
import wave

HERE = os.path.dirname(os.path.abspath(__file__))


def path(name):
    return os.path.join(HERE, name)


def write_pcm(name, width, channels, rate, frames):
    with wave.open(path(name + ".wav"), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(frames)
    with open(path(name + ".raw"), "wb") as f:
        f.write(frames)


def riff(fmt_body, data, extra_chunks=b""):
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt_body)) + fmt_body + extra_chunks
    body += b"data" + struct.pack("<I", len(data)) + data
    if len(data) & 1:
        body += b"\0"
    return b"RIFF" + struct.pack("<I", len(body)) + body


def swap_nibbles(b):
    return bytes(((x & 0x0F) << 4) | (x >> 4) for x in b)


def ima_file(name, channels, rate, block_align, signal):
    """signal: list per channel of sample lists."""
    spb = (block_align - 4 * channels) * 8 // (4 * channels) + 1
    nblocks = len(signal[0]) // spb
    data = bytearray()
    expect = bytearray()
    index = [0] * channels
    for b in range(nblocks):
        heads = []
        bodies = []
        decoded = []
        for c in range(channels):
            seg = signal[c][b * spb:(b + 1) * spb]
            s0 = seg[0]
            pcm = struct.pack("<%dh" % (spb - 1), *seg[1:])
            if c == 1 and name.endswith("random"):
                # Random nibbles exercise clamping in both directions.
                rnd = random.Random(b)
                adpcm = bytes(rnd.randrange(256) for _ in range((spb - 1) // 2))
                state_after = None
            else:
                adpcm, state_after = audioop.lin2adpcm(pcm, 2, (s0, index[c]))
            out, dstate = audioop.adpcm2lin(adpcm, 2, (s0, index[c]))
            heads.append(struct.pack("<hBB", s0, index[c], 0))
            bodies.append(swap_nibbles(adpcm))
            decoded.append([s0] + list(struct.unpack("<%dh" % (spb - 1), out)))
            index[c] = dstate[1]
        data += b"".join(heads)
        for g in range((spb - 1) // 8):
            for c in range(channels):
                data += bodies[c][4 * g:4 * g + 4]
        for i in range(spb):
            for c in range(channels):
                expect += struct.pack("<h", decoded[c][i])
    fmt = struct.pack("<HHIIHHHH", 0x11, channels, rate, rate * block_align // spb,
                      block_align, 4, 2, spb)
    with open(path(name + ".wav"), "wb") as f:
        f.write(riff(fmt, bytes(data)))
    with open(path(name + ".raw"), "wb") as f:
        f.write(bytes(expect))


MS_COEF = [(256, 0), (512, -256), (0, 0), (192, 64), (240, 0), (460, -208), (392, -232)]
MS_ADAPT = [230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230]


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def ms_nibble(st, n):
    c1, c2 = MS_COEF[st["pred"]]
    pred = tdiv(st["s1"] * c1 + st["s2"] * c2, 256)
    sn = n - 16 if n >= 8 else n
    v = max(-32768, min(32767, pred + sn * st["delta"]))
    # The delta is a 16-bit quantity; it saturates rather than wrapping.
    st["delta"] = min(0xFFFF, max(16, st["delta"] * MS_ADAPT[n] // 256))
    st["s2"], st["s1"] = st["s1"], v
    return v


def ms_file(name, channels, rate, block_align, nblocks, seed):
    rnd = random.Random(seed)
    spb = (block_align - 7 * channels) * 2 // channels + 2
    data = bytearray()
    expect = bytearray()
    for b in range(nblocks):
        states = []
        for c in range(channels):
            states.append({"pred": rnd.randrange(7), "delta": rnd.randrange(16, 600),
                           "s1": rnd.randrange(-20000, 20000), "s2": rnd.randrange(-20000, 20000)})
        block = bytearray()
        block += bytes(st["pred"] for st in states)
        for key in ("delta", "s1", "s2"):
            for st in states:
                block += struct.pack("<h", st[key])
        for st in states:
            expect += struct.pack("<h", st["s2"])
        for st in states:
            expect += struct.pack("<h", st["s1"])
        nbytes = (spb - 2) * channels // 2
        body = bytes(rnd.randrange(256) for _ in range(nbytes))
        for byte in body:
            hi = states[0]
            lo = states[channels - 1]
            expect += struct.pack("<h", ms_nibble(hi, byte >> 4))
            expect += struct.pack("<h", ms_nibble(lo, byte & 15))
        block += body
        block += bytes(block_align - len(block))
        data += block
    coefs = b"".join(struct.pack("<hh", a, b) for a, b in MS_COEF)
    fmt = struct.pack("<HHIIHHHHH", 2, channels, rate, rate * block_align // spb, block_align, 4,
                      32, spb, 7) + coefs
    # A trailing partial block is dropped by the decoder.
    with open(path(name + ".wav"), "wb") as f:
        f.write(riff(fmt, bytes(data) + b"\x01\x02\x03"))
    with open(path(name + ".raw"), "wb") as f:
        f.write(bytes(expect))


def conversions():
    """Random signed 16-bit stereo and what audioop makes of it."""
    rnd = random.Random(99)
    src = bytes(rnd.randrange(256) for _ in range(4 * 2000))
    src = src[:8] + struct.pack("<hhhh", -32768, -32767, 32767, 32767) + src[16:]
    # audioop.tomono rounds the mean of a pair down; the converter truncates
    # it toward zero, so the mono reference is computed here.
    pairs = struct.unpack("<%dh" % (len(src) // 2), src)
    mono = struct.pack("<%dh" % (len(pairs) // 2),
                       *[int((pairs[i] + pairs[i + 1]) / 2) for i in range(0, len(pairs), 2)])
    out = {
        "in_s16_stereo": src,
        "s16_mono": mono,
        "s16msb_stereo": audioop.byteswap(src, 2),
        "u8_stereo": audioop.bias(audioop.lin2lin(src, 2, 1), 1, 128),
        "s8_stereo": audioop.lin2lin(src, 2, 1),
        "s16_from_u8": audioop.lin2lin(audioop.bias(audioop.bias(audioop.lin2lin(src, 2, 1), 1, 128), 1, -128), 1, 2),
        "s16_stereo_from_mono": audioop.tostereo(mono, 2, 1, 1),
    }
    for name, data in out.items():
        with open(path("audio_cvt_" + name + ".raw"), "wb") as f:
            f.write(data)


def main():
    conversions()
    # 16-bit stereo and 8-bit mono PCM.
    frames = b"".join(struct.pack("<hh", int(12000 * math.sin(i / 7.0)), (i * 997) % 65536 - 32768)
                      for i in range(1500))
    write_pcm("audio_pcm16_stereo", 2, 2, 22050, frames)
    write_pcm("audio_pcm8_mono", 1, 1, 11025, bytes((i * 31) & 0xFF for i in range(1001)))

    sine = [int(14000 * math.sin(i / 9.0) + 9000 * math.sin(i / 2.3)) for i in range(505 * 6)]
    ima_file("audio_ima_mono", 1, 22050, 256, [sine])
    left = [int(20000 * math.sin(i / 5.0)) for i in range(1017 * 3)]
    ima_file("audio_ima_stereo_random", 2, 44100, 1024, [left, left[::-1]])

    ms_file("audio_msadpcm_mono", 1, 22050, 256, 4, 1)
    ms_file("audio_msadpcm_stereo", 2, 22050, 512, 3, 2)


if __name__ == "__main__":
    main()
