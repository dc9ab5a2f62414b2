#!/usr/bin/python3
"""Writes the TIFF fixtures of the tagrim tests with an independent writer
(python3-tifffile, without its optional codec package) and the expected
pixel bytes of each (native little-endian, samples in file order, planes
one after the other for separate planes).

Run from this directory: /usr/bin/python3 make_fixtures.py
"""
import numpy as np
import tifffile

rng = np.random.default_rng(12345)


def image(shape, dtype):
    a = np.indices(shape).sum(axis=0) * 3 + rng.integers(0, 4, size=shape)
    if np.dtype(dtype).kind == 'f':
        return (a.astype(dtype) / 7.0 - 2.5).astype(dtype)
    return a.astype(dtype)


cases = []


def write(name, data, **kw):
    tifffile.imwrite(name + '.tif', data, **kw)
    planar = kw.get('planarconfig') == 'separate'
    tiled = 'tile' in kw
    spp = data.shape[0] if planar else (data.shape[-1] if data.ndim == 3 else 1)
    h, w = (data.shape[1], data.shape[2]) if planar else (data.shape[0], data.shape[1])
    data.astype(data.dtype.newbyteorder('<')).tofile(name + '.raw')
    cases.append((name, w, h, spp, 2 if planar else 1, data.dtype.itemsize, int(tiled)))


write('le_u8_none', image((17, 31), np.uint8), rowsperstrip=5, photometric='minisblack')
write('be_u16_rgb_none', image((13, 21, 3), '>u2'), byteorder='>', rowsperstrip=4, photometric='rgb')
write('le_u8_rgb_deflate_pred', image((19, 23, 3), np.uint8), compression='zlib', predictor=True,
      rowsperstrip=6, photometric='rgb')
write('be_i16_deflate_pred', image((15, 33), '>i2'), byteorder='>', compression='zlib', predictor=True,
      rowsperstrip=8, photometric='minisblack')
write('le_f32_tiled', image((40, 35), np.float32), tile=(16, 16), photometric='minisblack')
write('le_u16_tiled_deflate', image((33, 47), np.uint16), tile=(16, 32), compression='zlib',
      photometric='minisblack')
write('le_u8_planar', image((3, 11, 9), np.uint8), planarconfig='separate', photometric='rgb',
      rowsperstrip=4)
write('be_f64_none', image((7, 5), '>f8'), byteorder='>', photometric='minisblack')

with open('fixtures.txt', 'w') as f:
    f.write('# name width length samples planar bytes_per_sample tiled\n')
    for c in cases:
        f.write(' '.join(str(x) for x in c) + '\n')
