#!/usr/bin/python3
"""Checks TIFF files written by tagrim with an independent reader.

Usage: verify_with_tifffile.py DIR
DIR holds fixtures.txt (as written by make_fixtures.py) and, for each name,
NAME.tif and NAME.raw with the expected samples. Exits 0 when every file
decodes to its expected bytes, 1 otherwise, 77 when tifffile is missing.
LZW files (names containing "lzw"), which tifffile cannot decode without its
optional codec package, are decoded strip by strip with the reference LZW
decoder below (no predictor, single sample plane).
"""
import os
import sys

try:
    import numpy as np
    import tifffile
except ImportError:
    sys.exit(77)


def lzw_decode(data):
    """TIFF LZW: codes of 9 to 12 bits, most significant bit first, the code
    width growing one entry early; 256 clears the table, 257 ends."""
    out = bytearray()
    table = [bytes([i]) for i in range(256)] + [b'', b'']
    nbits, pos, prev, total = 9, 0, None, len(data) * 8
    while pos + nbits <= total:
        code = 0
        for _ in range(nbits):
            code = (code << 1) | ((data[pos >> 3] >> (7 - (pos & 7))) & 1)
            pos += 1
        if code == 256:
            table = table[:258]
            nbits, prev = 9, None
            continue
        if code == 257:
            break
        if code < len(table):
            s = table[code]
            if prev is not None:
                table.append(prev + s[:1])
        elif code == len(table) and prev is not None:
            s = prev + prev[:1]
            table.append(s)
        else:
            raise ValueError('bad LZW code %d' % code)
        out += s
        prev = s
        if len(table) + 1 >= (1 << nbits) and nbits < 12:
            nbits += 1
    return bytes(out)


def read_lzw(path):
    with tifffile.TiffFile(path) as tf:
        page = tf.pages[0]
        raw = open(path, 'rb').read()
        parts = [lzw_decode(raw[o:o + n]) for o, n in zip(page.dataoffsets, page.databytecounts)]
        return b''.join(parts)


d = sys.argv[1]
bad = 0
for line in open(os.path.join(d, 'fixtures.txt')):
    if line.startswith('#') or not line.strip():
        continue
    name = line.split()[0]
    try:
        want = open(os.path.join(d, name + '.raw'), 'rb').read()
        if 'lzw' in name:
            got = read_lzw(os.path.join(d, name + '.tif'))[:len(want)]
        else:
            a = tifffile.imread(os.path.join(d, name + '.tif'))
            got = a.astype(a.dtype.newbyteorder('<')).tobytes()
        if got != want:
            print('MISMATCH', name, len(got), len(want))
            bad += 1
    except Exception as e:  # a file the reader refuses is a failure
        print('ERROR', name, e)
        bad += 1
sys.exit(1 if bad else 0)
