#!/usr/bin/env python3
"""End-to-end tests of `zynkit convert`: every input kind (BMP, JPEG, TIFF of
many layouts and codecs) to every output kind (BMP, JPEG, TIFF with each
compression), read back by an independent reader where one exists: stb_image
(through the stb_read helper) for BMP and JPEG, tifffile and the npm readers
(utif, geotiff) for TIFF. Codecs no independent reader has (PixarLog, LogLuv)
are read back through zynkit itself.

usage: convert_test.py ZYNKIT STB_READ [unittest options]
"""

import math
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ZYNKIT = STB_READ = None
TIMEOUT = 60
SANITIZER = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
TIFFFILE_PY = None  # an interpreter that has tifffile and numpy, if any
NODE_MODULES = os.environ.get("NODE_PATH") or os.path.expanduser("~/.cache/zynstack/npm/node_modules")


def find_tifffile_python():
    for exe in (sys.executable, "/usr/bin/python3"):
        try:
            if subprocess.run([exe, "-c", "import tifffile, numpy"], capture_output=True, timeout=60).returncode == 0:
                return exe
        except (OSError, subprocess.TimeoutExpired):
            pass
    return None


def zynkit(*args):
    p = subprocess.run([ZYNKIT] + [str(a) for a in args], capture_output=True, timeout=TIMEOUT,
                       stdin=subprocess.DEVNULL)
    return p.returncode, p.stderr.decode("utf-8", "replace")


def read_raw(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"ERR:"):
        raise AssertionError(data[4:400].decode("utf-8", "replace"))
    w, h, c = struct.unpack_from("<III", data)
    assert c == 3 and len(data) == 12 + w * h * 3, "bad raw output"
    return w, h, data[12:]


def stb(path, work):
    out = os.path.join(work, os.path.basename(path) + ".stb")
    p = subprocess.run([STB_READ, path, out], capture_output=True, timeout=TIMEOUT)
    if p.returncode != 0:
        raise AssertionError("stb_image cannot read %s: %s" % (path, p.stderr.decode()))
    return read_raw(out)


TIFFFILE_SCRIPT = r"""
import sys, struct, numpy, tifffile
a = tifffile.imread(sys.argv[1])
if a.ndim == 2:
    a = numpy.stack([a] * 3, axis=-1)
if a.ndim == 3 and a.shape[0] in (3, 4) and a.shape[-1] not in (3, 4):
    a = numpy.moveaxis(a, 0, -1)
a = a[..., :3]
if a.dtype == numpy.bool_:
    a = a.astype(numpy.uint8) * 255
elif a.dtype == numpy.uint16:
    a = (a >> 8).astype(numpy.uint8)
elif a.dtype != numpy.uint8:
    a = a.astype(numpy.uint8)
h, w = a.shape[:2]
with open(sys.argv[2], "wb") as f:
    f.write(struct.pack("<III", w, h, 3) + numpy.ascontiguousarray(a).tobytes())
"""


def tifffile_read(path, work):
    out = path + ".tifffile"
    p = subprocess.run([TIFFFILE_PY, "-c", TIFFFILE_SCRIPT, path, out], capture_output=True, timeout=TIMEOUT)
    if p.returncode != 0:
        raise AssertionError("tifffile cannot read %s: %s" % (path, p.stderr.decode()[-600:]))
    return read_raw(out)


UTIF_SCRIPT = r"""
const fs = require('fs'), path = require('path');
const UTIF = require(path.join(process.argv[1], 'utif'));
const file = fs.readFileSync(process.argv[2]);
const buf = file.buffer.slice(file.byteOffset, file.byteOffset + file.length);
const ifds = UTIF.decode(buf);
UTIF.decodeImage(buf, ifds[0]);
const rgba = UTIF.toRGBA8(ifds[0]);
const w = ifds[0].width, h = ifds[0].height, out = Buffer.alloc(12 + w * h * 3);
out.writeUInt32LE(w, 0); out.writeUInt32LE(h, 4); out.writeUInt32LE(3, 8);
for (let i = 0; i < w * h; i++) for (let k = 0; k < 3; k++) out[12 + i * 3 + k] = rgba[i * 4 + k];
fs.writeFileSync(process.argv[3], out);
"""


def have_utif():
    return shutil.which("node") and os.path.isdir(os.path.join(NODE_MODULES, "utif"))


def utif_read(path):
    out = path + ".utif"
    p = subprocess.run(["node", "-e", UTIF_SCRIPT, NODE_MODULES, path, out], capture_output=True, timeout=TIMEOUT)
    if p.returncode != 0:
        raise AssertionError("utif cannot read %s: %s" % (path, p.stderr.decode()[-600:]))
    return read_raw(out)


def psnr(a, b):
    assert len(a) == len(b), "sizes differ: %d and %d" % (len(a), len(b))
    se = sum((x - y) * (x - y) for x, y in zip(a, b))
    return 99.0 if se == 0 else 10 * math.log10(255.0 * 255.0 * len(a) / se)


def max_diff(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


# --- inputs -------------------------------------------------------------------------

W, H = 45, 29


def pixel(x, y):
    return ((x * 5 + y * 2) % 256, (y * 7 + 40) % 256, (x * 3 + y * 3 + 90) % 256)


def bmp24(path):
    row_bytes = (W * 3 + 3) & ~3
    rows = []
    for y in range(H - 1, -1, -1):
        r = bytearray()
        for x in range(W):
            p = pixel(x, y)
            r += bytes([p[2], p[1], p[0]])
        rows.append(bytes(r) + b"\0" * (row_bytes - len(r)))
    px = b"".join(rows)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + len(px), 0, 0, 54) +
                struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(px), 2835, 2835, 0, 0) + px)


def rgb_bytes():
    return bytes(c for y in range(H) for x in range(W) for c in pixel(x, y))


class ConvertTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zynkit-convert-")
        cls.inputs = {}
        cls.bmp = os.path.join(cls.work, "in.bmp")
        bmp24(cls.bmp)
        cls.inputs["bmp"] = cls.bmp
        cls.run_ok(cls.bmp, os.path.join(cls.work, "in.jpg"), "--quality", "95", "--sample", "1x1")
        cls.inputs["jpeg"] = os.path.join(cls.work, "in.jpg")
        # TIFFs made by zynkit with each codec, and by tifffile in layouts
        # zynkit does not write (planar, 16-bit, grey, orientations).
        for name, opts in (("tiff-none", []), ("tiff-lzw-pred", ["--compression", "lzw", "--predictor", "2"]),
                           ("tiff-packbits", ["--compression", "packbits"]),
                           ("tiff-deflate-tiles", ["--compression", "deflate", "--tile", "16x16"]),
                           ("tiff-jpeg", ["--compression", "jpeg", "--quality", "95", "--sample", "1x1"]),
                           ("tiff-jpeg-tiles", ["--compression", "jpeg", "--tile", "32x32", "--quality", "95"]),
                           ("tiff-pixarlog", ["--compression", "pixarlog"]),
                           ("tiff-logluv", ["--compression", "logluv"])):
            path = os.path.join(cls.work, name + ".tif")
            cls.run_ok(cls.bmp, path, *opts)
            cls.inputs[name] = path
        if TIFFFILE_PY:
            script = r"""
import sys, numpy, tifffile
w, h, d = int(sys.argv[2]), int(sys.argv[3]), sys.argv[1]
y, x = numpy.mgrid[0:h, 0:w]
rgb = numpy.stack([(x * 5 + y * 2) % 256, (y * 7 + 40) % 256, (x * 3 + y * 3 + 90) % 256], axis=-1).astype(numpy.uint8)
tifffile.imwrite(d + '/tf-planar.tif', numpy.moveaxis(rgb, -1, 0), photometric='rgb', planarconfig='separate')
tifffile.imwrite(d + '/tf-16bit.tif', rgb.astype(numpy.uint16) * 257, photometric='rgb')
tifffile.imwrite(d + '/tf-grey.tif', rgb[..., 1], photometric='minisblack')
tifffile.imwrite(d + '/tf-rgba.tif', numpy.concatenate([rgb, numpy.full((h, w, 1), 255, numpy.uint8)], -1),
                 photometric='rgb', extrasamples=['unassalpha'])
tifffile.imwrite(d + '/tf-bottomup.tif', rgb[::-1], photometric='rgb', extratags=[(274, 3, 1, 4, True)])
tifffile.imwrite(d + '/tf-tiles-deflate.tif', rgb, photometric='rgb', tile=(16, 16), compression='zlib')
tifffile.imwrite(d + '/tf-float.tif', rgb.astype(numpy.float32) / 255, photometric='rgb')
tifffile.imwrite(d + '/tf-float-tiles.tif', rgb.astype(numpy.float32) / 255, photometric='rgb', tile=(16, 32),
                 compression='zlib')
"""
            p = subprocess.run([TIFFFILE_PY, "-c", script, cls.work, str(W), str(H)], capture_output=True,
                               timeout=TIMEOUT)
            assert p.returncode == 0, p.stderr.decode()
            for name in ("tf-planar", "tf-16bit", "tf-grey", "tf-rgba", "tf-bottomup", "tf-tiles-deflate", "tf-float",
                         "tf-float-tiles"):
                cls.inputs[name] = os.path.join(cls.work, name + ".tif")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def run_ok(cls, src, dst, *opts):
        rc, err = zynkit("convert", src, dst, *opts)
        assert rc == 0 and not any(s in err for s in SANITIZER), "convert %s %s %s: %s" % (src, dst, opts, err)

    def convert(self, src, dst, *opts):
        rc, err = zynkit("convert", src, dst, *opts)
        for s in SANITIZER:
            self.assertNotIn(s, err)
        self.assertNotIn("\r", err, "progress drawn into a pipe")
        self.assertEqual(rc, 0, err)

    def expected(self, name):
        """The pixels an input holds, as an independent reader sees them."""
        if name == "jpeg":
            return stb(self.inputs["jpeg"], self.work)[2]
        if name == "tf-grey":
            g = rgb_bytes()[1::3]
            return bytes(v for v in g for _ in range(3))
        return rgb_bytes()

    def tolerance(self, name, out_kind):
        """Lowest PSNR allowed for an input through an output kind."""
        # JPEG tiles at 2x2 lose chroma detail of this colourful picture;
        # LogLuv keeps colours as luminance and a chromaticity cell. PixarLog
        # gives 8-bit samples back as they were.
        floor = {"jpeg": 30.0, "tiff-jpeg": 30.0, "tiff-jpeg-tiles": 25.0, "tiff-pixarlog": 99.0,
                 "tiff-logluv": 24.0}.get(name, 99.0)
        if out_kind in ("jpg", "tif-jpeg"):
            floor = min(floor, 30.0) - (4.0 if floor < 99.0 else 0.0)
        return floor

    def test_every_input_to_every_output(self):
        outputs = [("bmp", []), ("jpg", ["--quality", "95", "--sample", "1x1"]), ("tif", []),
                   ("tif-lzw", ["--compression", "lzw"]), ("tif-deflate-tiles", ["--compression", "deflate",
                                                                              "--tile", "32x16"]),
                   ("tif-packbits", ["--compression", "packbits", "--predictor", "1"]),
                   ("tif-jpeg", ["--compression", "jpeg", "--quality", "95", "--sample", "1x1"])]
        for name, src in sorted(self.inputs.items()):
            for out_kind, opts in outputs:
                with self.subTest(input=name, output=out_kind):
                    ext = out_kind.split("-")[0]
                    dst = os.path.join(self.work, "%s-to-%s.%s" % (name, out_kind, ext))
                    self.convert(src, dst, *opts)
                    if ext in ("bmp", "jpg"):
                        w, h, got = stb(dst, self.work)
                    elif out_kind in ("tif-jpeg", "tif-lzw", "tif-packbits"):
                        # tifffile needs a package of codecs for these.
                        if not have_utif():
                            continue
                        w, h, got = utif_read(dst)
                    elif TIFFFILE_PY:
                        w, h, got = tifffile_read(dst, self.work)
                    else:
                        continue
                    self.assertEqual((w, h), (W, H))
                    want = self.expected(name)
                    if name == "tf-grey" and ext == "jpg":
                        got = bytes(v for v in got[1::3] for _ in range(3))
                    self.assertGreaterEqual(psnr(got, want), self.tolerance(name, out_kind))

    def test_codecs_without_an_independent_reader(self):
        # PixarLog (exact for 8-bit samples) and LogLuv read back through
        # zynkit, then by stb.
        for comp, floor in (("pixarlog", 99.0), ("logluv", 24.0)):
            with self.subTest(compression=comp):
                tif = os.path.join(self.work, "rt-%s.tif" % comp)
                back = os.path.join(self.work, "rt-%s.bmp" % comp)
                self.convert(self.bmp, tif, "--compression", comp)
                self.convert(tif, back)
                self.assertGreaterEqual(psnr(stb(back, self.work)[2], rgb_bytes()), floor)

    def test_fax_output(self):
        # A bilevel picture (from the green channel's threshold) through G3
        # and G4; utif decodes both.
        bilevel = os.path.join(self.work, "bilevel.tif")
        self.convert(self.bmp, bilevel, "--depth", "1")
        for comp in ("g3", "g4"):
            with self.subTest(compression=comp):
                dst = os.path.join(self.work, "fax-%s.tif" % comp)
                self.convert(bilevel, dst, "--compression", comp)
                back = os.path.join(self.work, "fax-%s.bmp" % comp)
                self.convert(dst, back)
                ours = stb(back, self.work)[2]
                self.assertTrue(all(v in (0, 255) for v in ours))
                if have_utif():
                    self.assertEqual(utif_read(dst)[2], ours)
        rc, err = zynkit("convert", self.bmp, os.path.join(self.work, "x.tif"), "--compression", "g4")
        self.assertNotEqual(rc, 0)
        self.assertIn("needs a bilevel picture", err)

    def test_refused_options(self):
        out = lambda ext: os.path.join(self.work, "refused." + ext)
        for args in ([self.bmp, out("tif"), "--compression", "zip"], [self.bmp, out("bmp"), "--compression", "lzw"],
                     [self.bmp, out("jpg"), "--tile", "16x16"], [self.bmp, out("tif"), "--tile", "10x16"],
                     [self.bmp, out("tif"), "--predictor", "7"], [self.bmp, out("tif"), "--progressive"],
                     [self.bmp, out("tif"), "--depth", "16"], [self.bmp, out("jpg"), "--depth", "24"],
                     [self.bmp, out("png")], [self.bmp, out("tif"), "--compression", "jpeg", "--predictor", "3"]):
            with self.subTest(args=args[1:]):
                rc, err = zynkit("convert", *args)
                self.assertNotEqual(rc, 0)
                self.assertRegex(err, r"(^|\n)zynkit: \S")
                self.assertFalse(any(s in err for s in SANITIZER), err)

    def test_big_picture_streams_with_progress_on_a_terminal(self):
        # 3000 x 2000 through JPEG-in-TIFF strips and back to JPEG; on a
        # terminal the bar reaches 100% once.
        big = os.path.join(self.work, "big.jpg")
        # A BMP of the size, written quickly (rows repeat with an offset).
        bmp = os.path.join(self.work, "big.bmp")
        row_bytes = 3000 * 3
        with open(bmp, "wb") as f:
            f.write(b"BM" + struct.pack("<IHHI", 54 + row_bytes * 2000, 0, 0, 54) +
                    struct.pack("<IiiHHIIiiII", 40, 3000, 2000, 1, 24, 0, row_bytes * 2000, 2835, 2835, 0, 0))
            base = bytes((i * 7) & 255 for i in range(row_bytes + 2000))
            for y in range(2000):
                f.write(base[y:y + row_bytes])
        self.convert(bmp, big)
        tif = os.path.join(self.work, "big.tif")
        master, slave = pty.openpty()
        try:
            p = subprocess.Popen([ZYNKIT, "convert", big, tif, "--compression", "jpeg"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=slave)
            os.close(slave)
            slave = None
            seen = b""
            while True:
                ready, _, _ = select.select([master], [], [], TIMEOUT)
                if not ready:
                    break
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            self.assertEqual(p.wait(TIMEOUT), 0, seen[-400:])
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)
        self.assertIn(b"converting", seen)
        self.assertEqual(seen.count(b"100%"), 1, seen[-300:])
        back = os.path.join(self.work, "big-back.jpg")
        self.convert(tif, back)
        w, h, _ = stb(back, self.work)
        self.assertEqual((w, h), (3000, 2000))

    def test_damaged_inputs_fail_cleanly(self):
        for name in ("jpeg", "tiff-jpeg", "tiff-lzw-pred", "tiff-logluv"):
            with open(self.inputs[name], "rb") as f:
                data = f.read()
            for cut in (len(data) // 2, len(data) - 40, 200):
                with self.subTest(input=name, cut=cut):
                    path = os.path.join(self.work, "cut-%s-%d" % (name, cut))
                    with open(path, "wb") as f:
                        f.write(data[:cut])
                    rc, err = zynkit("convert", path, path + ".bmp")
                    self.assertFalse(any(s in err for s in SANITIZER), err)
                    if rc != 0:
                        self.assertRegex(err, r"(^|\n)zynkit: \S")


def main():
    global ZYNKIT, STB_READ, TIFFFILE_PY
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    ZYNKIT, STB_READ = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    TIFFFILE_PY = find_tifffile_python()
    if not TIFFFILE_PY:
        sys.stderr.write("convert_test.py: no Python with tifffile; its checks are skipped\n")
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=1)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
