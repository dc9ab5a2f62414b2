#!/usr/bin/python3
"""Checks PixarLog and LogLuv files written by tagrim with an independent
reader: tifffile parses each file (its tags and where its strips or tiles
lie) and this script decodes the stored data by the formats' layouts,
without tagrim.

Usage: pixarlog_logluv_tifffile.py DIR
DIR holds manifest.txt, one name a line, and for each name NAME.tif and
NAME.raw: the codes tagrim decoded, strip after strip (or tile after tile,
each whole), as little-endian 16-bit values for PixarLog and LogL and 32-bit
values for LogLuv. Exits 0 when every file agrees, 1 otherwise, 77 when
tifffile is missing.
"""
import os
import sys
import zlib

try:
    import numpy as np
    import tifffile
except ImportError:
    sys.exit(77)


def pixarlog_codes(data, byteorder, rows, width, spp):
    """Inflates a strip and undoes the differencing: with 3 or 4 samples a
    pixel the first pixel holds codes, otherwise the first two; every later
    sample adds to the one a pixel before it, modulo 2048."""
    raw = zlib.decompress(data)
    codes = np.frombuffer(raw, dtype=byteorder + 'u2').astype(np.int64)
    n = width * spp
    out = []
    for r in range(rows):
        row = codes[r * n:(r + 1) * n].copy()
        first = spp if spp in (3, 4) else 2 * spp
        for i in range(first, n):
            row[i] = (row[i] + row[i - spp]) & 0x7ff
        out.append(row)
    return np.concatenate(out).astype('<u2').tobytes()


def log_planes(data, pos, n, planes):
    """One row of the byte-plane run-length code: per plane, most
    significant first, a byte b >= 128 repeats the next byte b - 126 times,
    a byte b < 128 is followed by b literal bytes."""
    values = [0] * n
    for k in range(planes):
        shift = 8 * (planes - 1 - k)
        i = 0
        while i < n:
            b = data[pos]
            pos += 1
            if b >= 128:
                v = data[pos]
                pos += 1
                for _ in range(b - 126):
                    values[i] |= v << shift
                    i += 1
            else:
                for _ in range(b):
                    values[i] |= data[pos] << shift
                    pos += 1
                    i += 1
    return values, pos


def log_codes(data, rows, width, kind):
    out = []
    pos = 0
    for _ in range(rows):
        if kind == 24:
            for x in range(width):
                out.append(data[pos] << 16 | data[pos + 1] << 8 | data[pos + 2])
                pos += 3
        else:
            values, pos = log_planes(data, pos, width, 2 if kind == 16 else 4)
            out.extend(values)
    return np.array(out, dtype='<u2' if kind == 16 else '<u4').tobytes()


def check(path_tif, path_raw):
    with tifffile.TiffFile(path_tif) as tf:
        page = tf.pages[0]
        tags = page.tags
        comp = tags['Compression'].value
        photometric = tags['PhotometricInterpretation'].value
        bits = tags['BitsPerSample'].value
        bits = bits[0] if isinstance(bits, tuple) else bits
        spp = tags['SamplesPerPixel'].value
        width, length = tags['ImageWidth'].value, tags['ImageLength'].value
        byteorder = tf.byteorder
        if 'TileWidth' in tags:
            cw, ch = tags['TileWidth'].value, tags['TileLength'].value
            chunks = [(ch, cw)] * len(page.dataoffsets)
        else:
            rps = tags['RowsPerStrip'].value if 'RowsPerStrip' in tags else length
            rps = min(rps, length)
            chunks = [(min(rps, length - y), width) for y in range(0, length, rps)]
        fh = tf.filehandle
        got = bytearray()
        for (rows, w), off, count in zip(chunks, page.dataoffsets, page.databytecounts):
            fh.seek(off)
            data = fh.read(count)
            if comp == 32909:
                if bits != 8:
                    return 'PixarLog file says %d bits' % bits
                got += pixarlog_codes(data, byteorder, rows, w, spp)
            elif comp in (34676, 34677):
                fmt = tags['SampleFormat'].value
                fmt = fmt[0] if isinstance(fmt, tuple) else fmt
                if bits != 16 or int(fmt) != 2:
                    return 'log-luminance file says %d bits, format %d' % (bits, int(fmt))
                if int(photometric) == 32844:
                    kind = 16
                else:
                    kind = 24 if comp == 34677 else 32
                got += log_codes(data, rows, w, kind)
            else:
                return 'compression %d' % comp
    with open(path_raw, 'rb') as f:
        want = f.read()
    if bytes(got) != want:
        return 'decoded data differs (%d bytes, %d expected)' % (len(got), len(want))
    return None


def main():
    d = sys.argv[1]
    bad = 0
    with open(os.path.join(d, 'manifest.txt')) as f:
        names = [line.strip() for line in f if line.strip()]
    for name in names:
        problem = check(os.path.join(d, name + '.tif'), os.path.join(d, name + '.raw'))
        if problem:
            print('%s: %s' % (name, problem))
            bad += 1
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
