#!/usr/bin/python3
"""Checks TIFF files written by tagrim with an independent reader.

Usage: verify_with_tifffile.py DIR
DIR holds fixtures.txt (as written by make_fixtures.py) and, for each name,
NAME.tif and NAME.raw with the expected samples. Exits 0 when every file
decodes to its expected bytes, 1 otherwise, 77 when tifffile is missing.
"""
import os
import sys

try:
    import numpy as np
    import tifffile
except ImportError:
    sys.exit(77)

d = sys.argv[1]
bad = 0
for line in open(os.path.join(d, 'fixtures.txt')):
    if line.startswith('#') or not line.strip():
        continue
    name = line.split()[0]
    try:
        a = tifffile.imread(os.path.join(d, name + '.tif'))
        got = a.astype(a.dtype.newbyteorder('<')).tobytes()
        want = open(os.path.join(d, name + '.raw'), 'rb').read()
        if got != want:
            print('MISMATCH', name, len(got), len(want))
            bad += 1
    except Exception as e:  # a file the reader refuses is a failure
        print('ERROR', name, e)
        bad += 1
sys.exit(1 if bad else 0)
