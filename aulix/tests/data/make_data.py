#!/usr/bin/env python3
"""Writes the aulix test data: WAV files through Python's wave module and the
G.711 expansion tables of Python's audioop (all 256 codes, 16-bit
little-endian), which the tests use as oracles.

    cd aulix/tests/data && python3 make_data.py
"""
import struct
import sys
import warnings
import wave

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop


def pcm8(n):
    # Sample i of the 8-bit file (unsigned); the tests compute the same.
    return bytes((i * 37 + 11) % 256 for i in range(n))


def pcm16(frames, channels):
    out = bytearray()
    for i in range(frames * channels):
        out += struct.pack("<h", ((i * 1237 + 5) % 65536) - 32768)
    return bytes(out)


def write_wav(name, channels, width, rate, data):
    with wave.open(name, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(data)


def main():
    write_wav("pcm8_mono_8000.wav", 1, 1, 8000, pcm8(1001))  # odd data length
    write_wav("pcm16_stereo_22050.wav", 2, 2, 22050, pcm16(500, 2))
    write_wav("pcm24_mono_44100.wav", 1, 3, 44100, bytes(300))
    codes = bytes(range(256))
    with open("g711_ulaw.bin", "wb") as f:
        f.write(audioop.ulaw2lin(codes, 2) if sys.byteorder == "little"
                else audioop.byteswap(audioop.ulaw2lin(codes, 2), 2))
    with open("g711_alaw.bin", "wb") as f:
        f.write(audioop.alaw2lin(codes, 2) if sys.byteorder == "little"
                else audioop.byteswap(audioop.alaw2lin(codes, 2), 2))


if __name__ == "__main__":
    main()
