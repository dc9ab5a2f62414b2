#!/usr/bin/env python3
"""End-to-end tests of the zynkit command-line program.

usage: cli_test.py ZYNKIT MEDIA_DIR SAMPLES_DIR [unittest options]

Every case runs the real binary. A run that dies by a signal, hangs, or
leaves a sanitizer report on stderr fails whatever its exit status was.
Commands that are not in the binary being tested are skipped.
"""

import concurrent.futures
import math
import os
import pty
import random
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

from jpegwrite import jpeg_bytes

ZYNKIT = None
MEDIA = None
SAMPLES = None
TIMEOUT = 20  # seconds for any one run
SANITIZER = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|"
                       r"AddressSanitizer:DEADLYSIGNAL|ThreadSanitizer|MemorySanitizer")


# Faults found and not yet mended: the cases that show them are skipped with
# this text unless ZYNKIT_TEST_KNOWN_FAULTS=1 is set (=all also runs those in
# HEAVY_FAULTS, which can take gigabytes while they are not mended). Delete an
# entry once its fault is mended.
KNOWN_FAULTS = {
}


HEAVY_FAULTS = set()


def run_known_fault(key):
    wanted = os.environ.get("ZYNKIT_TEST_KNOWN_FAULTS", "")
    return wanted == "all" or (wanted == "1" and key not in HEAVY_FAULTS)


def known_fault(test, key):
    if key in KNOWN_FAULTS and not run_known_fault(key):
        test.skipTest("known fault: " + KNOWN_FAULTS[key])


class Run:
    def __init__(self, args, returncode, stdout, stderr, timed_out=False):
        self.args, self.returncode, self.stdout, self.stderr = args, returncode, stdout, stderr
        self.timed_out = timed_out

    def describe(self):
        return "zynkit %s -> %s\nstdout: %s\nstderr: %s" % (
            " ".join(self.args), "timeout" if self.timed_out else self.returncode,
            self.stdout[-600:], self.stderr[-1500:])


def base_env(extra=None):
    env = dict(os.environ)
    # Never touch a real sound device or the working directory's audio file.
    env.setdefault("ALSOFT_DRIVERS", "null")
    env.setdefault("ZYN_AUDIODRIVER", "disk")
    if extra:
        env.update(extra)
    return env


def zynkit(*args, env=None, timeout=TIMEOUT, cwd=None):
    args = [str(a) for a in args]
    try:
        p = subprocess.run([ZYNKIT] + args, stdin=subprocess.DEVNULL, capture_output=True,
                           env=base_env(env), timeout=timeout, cwd=cwd)
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode("utf-8", "replace")
        err = (e.stderr or b"").decode("utf-8", "replace")
        return Run(args, None, out, err, timed_out=True)
    return Run(args, p.returncode, p.stdout.decode("utf-8", "replace"),
               p.stderr.decode("utf-8", "replace"))


_commands = None


def commands():
    """The subcommands the binary lists in its help."""
    global _commands
    if _commands is None:
        r = zynkit("--help")
        _commands = set(re.findall(r"^  ([a-z][a-z0-9-]*) ", r.stdout, re.M))
    return _commands


def need(test, *names):
    missing = [n for n in names if n not in commands()]
    if missing:
        test.skipTest("zynkit has no '%s' command in this build" % "', '".join(missing))


# --- files the tests make ---------------------------------------------------

def write_wav(path, channels, rate, width, frames):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        data = bytearray()
        for i in range(frames):
            for c in range(channels):
                v = (i * 37 + c * 1000) % 256 if width == 1 else ((i * 611 + c * 3001) % 65536) - 32768
                data += struct.pack("<B", v) if width == 1 else struct.pack("<h", v)
        w.writeframes(bytes(data))
    return bytes(data)


def write_au(path, encoding, rate, channels, frames, bytes_per_sample):
    data = bytes((i * 7) & 0xFF for i in range(frames * channels * bytes_per_sample))
    with open(path, "wb") as f:
        f.write(b".snd" + struct.pack(">IIIII", 24, len(data), encoding, rate, channels) + data)


def bmp_bytes(width, height, bits, pixel):
    """An uncompressed bottom-up BMP; pixel(x, y) gives (r, g, b) or a palette index."""
    palette = b""
    if bits == 8:
        palette = b"".join(struct.pack("<BBBB", i, 255 - i, (i * 3) & 0xFF, 0) for i in range(256))
    row_bytes = (width * bits // 8 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            p = pixel(x, y)
            row += bytes([p]) if bits == 8 else bytes([p[2], p[1], p[0]])
        row += b"\0" * (row_bytes - len(row))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    offset = 14 + 40 + len(palette)
    header = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835,
                       256 if bits == 8 else 0, 0)
    return header + info + palette + pixels


def read_bmp(data):
    """Decodes an uncompressed 8- or 24-bit BMP to rows of (r, g, b)."""
    assert data[:2] == b"BM", "not a BMP"
    offset, = struct.unpack_from("<I", data, 10)
    hsize, = struct.unpack_from("<I", data, 14)
    width, height, planes, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    assert compression == 0 or (compression == 3 and bits in (16, 32)), "compression %d" % compression
    top_down = height < 0
    height = abs(height)
    palette = []
    if bits <= 8:
        used, = struct.unpack_from("<I", data, 46)
        count = used or (1 << bits)
        base = 14 + hsize
        palette = [(data[base + 4 * i + 2], data[base + 4 * i + 1], data[base + 4 * i])
                   for i in range(count)]
    row_bytes = (width * bits + 31) // 32 * 4
    assert offset + row_bytes * height <= len(data), "pixel data truncated"
    image = []
    for y in range(height):
        src = y if top_down else height - 1 - y
        row = data[offset + src * row_bytes: offset + (src + 1) * row_bytes]
        if bits == 8:
            image.append([palette[row[x]] for x in range(width)])
        elif bits == 24:
            image.append([(row[3 * x + 2], row[3 * x + 1], row[3 * x]) for x in range(width)])
        elif bits == 32:
            image.append([(row[4 * x + 2], row[4 * x + 1], row[4 * x]) for x in range(width)])
        else:
            raise AssertionError("unexpected depth %d" % bits)
    return width, height, bits, image


def adpcm_wav(path, kind, channels, rate, blocks, seed):
    """An IMA or MS ADPCM WAV whose nibbles are random (any nibble decodes);
    returns the number of frames it holds."""
    rng = random.Random(seed)
    if kind == "ima":
        block = 256 * channels
        per_block = (block - 4 * channels) * 8 // (4 * channels) + 1
        fmt = struct.pack("<HHIIHHHH", 0x11, channels, rate, rate * block // per_block, block, 4, 2,
                          per_block)
        data = b""
        for _ in range(blocks):
            for _ in range(channels):
                data += struct.pack("<hBB", rng.randrange(-2000, 2000), rng.randrange(89), 0)
            data += bytes(rng.randrange(256) for _ in range(block - 4 * channels))
    else:
        block = 256 * channels
        per_block = (block - 7 * channels) * 8 // (4 * channels) + 2
        coefs = [(256, 0), (512, -256), (0, 0), (192, 64), (240, 0), (460, -208), (392, -232)]
        fmt = struct.pack("<HHIIHHHHH", 2, channels, rate, rate * block // per_block, block, 4, 32,
                          per_block, 7) + b"".join(struct.pack("<hh", *c) for c in coefs)
        data = b""
        for _ in range(blocks):
            data += bytes(rng.randrange(7) for _ in range(channels))
            data += b"".join(struct.pack("<h", 16) for _ in range(channels))
            data += b"".join(struct.pack("<h", rng.randrange(-500, 500)) for _ in range(2 * channels))
            data += bytes(rng.randrange(256) for _ in range(block - 7 * channels))
    body = (b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<II", 4, blocks * per_block) +
            b"data" + struct.pack("<I", len(data)) + data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
    return blocks * per_block


def bmp_kind(kind):
    """BMP files in the less common layouts: 1- and 4-bit palettes, bit
    fields, top-down rows and the largest info header."""
    rng = random.Random(kind)

    def bmp(w, h, bits, comp, row_bytes, colours=0, masks=b"", hsize=40):
        pixels = bytes(rng.randrange(256) for _ in range(row_bytes * abs(h)))
        palette = b"".join(bytes([i * 7 & 255, i * 13 & 255, 255 - i, 0]) for i in range(colours))
        off = 14 + hsize + len(masks) + len(palette)
        info = struct.pack("<IiiHHIIiiII", hsize, w, h, 1, bits, comp, len(pixels), 2835, 2835,
                           colours, 0) + b"\0" * (hsize - 40)
        return b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + info + masks + palette + pixels

    return {
        "1bit": lambda: bmp(33, 5, 1, 0, 8, colours=2),
        "4bit": lambda: bmp(9, 7, 4, 0, 8, colours=16),
        "565": lambda: bmp(7, 6, 16, 3, 16, masks=struct.pack("<III", 0xF800, 0x7E0, 0x1F)),
        "top-down-32": lambda: bmp(7, -6, 32, 3, 28, masks=struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)),
        "v5-header": lambda: bmp(5, 5, 24, 0, 16, hsize=124),
    }[kind]()


def tiff_bytes(order, width, height, samples):
    """A one-strip uncompressed 8-bit TIFF (grey with 1 sample, RGB with 3)."""
    e = "<" if order == "II" else ">"
    pixels = bytes((x * 16 + y * 5 + s * 60) & 0xFF
                   for y in range(height) for x in range(width) for s in range(samples))
    entries = [
        (256, 3, 1, width), (257, 3, 1, height),
        (258, 3, 1, 8),  # one value per sample is replaced below for RGB
        (259, 3, 1, 1), (262, 3, 1, 2 if samples == 3 else 1),
        (273, 4, 1, 0), (277, 3, 1, samples), (278, 3, 1, height), (279, 4, 1, len(pixels)),
    ]
    ifd_offset = 8
    ifd_size = 2 + 12 * len(entries) + 4
    extra_offset = ifd_offset + ifd_size
    extra = b""
    if samples == 3:
        extra = struct.pack(e + "HHH", 8, 8, 8)
        entries[2] = (258, 3, 3, extra_offset)
    pixel_offset = extra_offset + len(extra)
    entries[5] = (273, 4, 1, pixel_offset)
    out = bytearray(order.encode() + struct.pack(e + "HI", 42, ifd_offset))
    out += struct.pack(e + "H", len(entries))
    for tag, typ, count, value in entries:
        if typ == 3 and count == 1:
            out += struct.pack(e + "HHIHH", tag, typ, count, value, 0)
        else:
            out += struct.pack(e + "HHII", tag, typ, count, value)
    out += struct.pack(e + "I", 0)
    return bytes(out + extra + pixels)


def tiff_pages(count):
    """A little-endian TIFF of `count` 4 x N grey directories, page i being i + 1 rows."""
    out = bytearray(b"II*\0" + struct.pack("<I", 8))
    for i in range(count):
        rows = i + 1
        entries = [(256, 3, 1, 4), (257, 3, 1, rows), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
                   (273, 4, 1, 0), (277, 3, 1, 1), (278, 3, 1, rows), (279, 4, 1, 4 * rows)]
        ifd = len(out)
        pixels = ifd + 2 + 12 * len(entries) + 4
        following = pixels + 4 * rows if i + 1 < count else 0
        out += struct.pack("<H", len(entries))
        for tag, typ, n, value in entries:
            value = pixels if tag == 273 else value
            out += struct.pack("<HHIHH", tag, typ, n, value, 0) if typ == 3 else struct.pack("<HHII", tag, typ, n, value)
        out += struct.pack("<I", following) + bytes(range(4 * rows))
    return bytes(out)


def ogg_pages(data):
    """(offset, length) of every page of an intact Ogg stream."""
    pages, pos = [], 0
    while pos + 27 <= len(data):
        assert data[pos:pos + 4] == b"OggS", "no page at %d" % pos
        nseg = data[pos + 26]
        body = sum(data[pos + 27: pos + 27 + nseg])
        length = 27 + nseg + body
        pages.append((pos, length))
        pos += length
    return pages


def vorbis_format(data):
    """(rate, channels) from the identification header on the first page."""
    nseg = data[26]
    body = data[27 + nseg:]
    assert body[:7] == b"\x01vorbis", "first packet is not a Vorbis identification header"
    channels = body[11]
    rate, = struct.unpack_from("<I", body, 12)
    return rate, channels


def _crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if r & 0x80000000 else (r << 1) & 0xFFFFFFFF
        table.append(r)
    return table


_CRC = _crc_table()


def ogg_page(page, serial=None):
    """The page with its checksum made right again (and another serial number)."""
    p = bytearray(page)
    if serial is not None:
        struct.pack_into("<I", p, 14, serial)
    struct.pack_into("<I", p, 22, 0)
    r = 0
    for x in p:
        r = ((r << 8) & 0xFFFFFFFF) ^ _CRC[((r >> 24) & 0xFF) ^ x]
    struct.pack_into("<I", p, 22, r)
    return bytes(p)


def split_pages(data):
    return [data[o:o + n] for o, n in ogg_pages(data)]


def vorbis_header_patch(data, offset, value):
    """`data` with a 32-bit field of the identification header replaced,
    its page checksum recomputed."""
    pages = split_pages(data)
    first = bytearray(pages[0])
    struct.pack_into("<I", first, 27 + first[26] + offset, value)
    return ogg_page(bytes(first)) + b"".join(pages[1:])


class Workspace:
    """A temporary directory with one file of every format the tests use."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zynkit-test-")
        self.files = {}
        self.wav_pcm = write_wav(self.path("tone.wav"), 1, 22050, 2, 5000)
        self.files["wav"] = self.path("tone.wav")
        write_au(self.path("tone.au"), 3, 8000, 2, 1000, 2)
        self.files["au"] = self.path("tone.au")
        with open(self.path("image.bmp"), "wb") as f:
            f.write(bmp_bytes(21, 13, 24, lambda x, y: (x * 12, y * 19, (x * y) & 0xFF)))
        self.files["bmp"] = self.path("image.bmp")
        with open(self.path("palette.bmp"), "wb") as f:
            f.write(bmp_bytes(17, 9, 8, lambda x, y: (x * 15 + y) & 0xFF))
        self.files["bmp8"] = self.path("palette.bmp")
        with open(self.path("image.tif"), "wb") as f:
            f.write(tiff_bytes("II", 12, 7, 1))
        self.files["tiff"] = self.path("image.tif")
        with open(self.path("image-be.tif"), "wb") as f:
            f.write(tiff_bytes("MM", 9, 5, 3))
        self.files["tiff-be"] = self.path("image-be.tif")
        vorbis = os.path.join(MEDIA, "vorbis")
        self.oga = sorted(os.path.join(vorbis, n) for n in os.listdir(vorbis)
                          if n.endswith(".oga")) if os.path.isdir(vorbis) else []
        self.files["ogg"] = os.path.join(SAMPLES, "bell.oga")
        for name, kwargs in (("jpeg", dict(h=2, v=2, restart=2)), ("jpeg-grey", dict(components=1)),
                             ("jpeg-h2v1", dict(h=2, v=1, restart=1)),
                             ("jpeg-progressive", dict(h=2, v=2, progressive=True)),
                             ("jpeg-progressive-grey", dict(components=1, progressive=True))):
            self.files[name] = self.path(name + ".jpg")
            with open(self.files[name], "wb") as f:
                f.write(jpeg_bytes(40, 24, lambda x, y: ((x * 9) & 255, (y * 13) & 255, (x + y) * 3 & 255),
                                   **kwargs))
        for kind in ("ima", "ms"):
            self.files[kind] = self.path(kind + ".wav")
            adpcm_wav(self.files[kind], kind, 2, 22050, 5, seed=len(kind))
        for kind in ("1bit", "4bit", "565", "top-down-32", "v5-header"):
            self.files["bmp-" + kind] = self.path("bmp-%s.bmp" % kind)
            with open(self.files["bmp-" + kind], "wb") as f:
                f.write(bmp_kind(kind))

    def path(self, name):
        return os.path.join(self.dir, name)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


WS = None


def setUpModule():
    global WS
    WS = Workspace()


def tearDownModule():
    WS.close()


class Case(unittest.TestCase):
    def assertSane(self, r):
        """No crash, no hang, no sanitizer report."""
        self.assertFalse(r.timed_out, "hung:\n" + r.describe())
        self.assertGreaterEqual(r.returncode, 0, "killed by a signal:\n" + r.describe())
        self.assertIsNone(SANITIZER.search(r.stderr), "sanitizer report:\n" + r.describe())
        # Progress bars are for terminals: never in a pipe.
        self.assertNotIn("\r", r.stderr, "progress drawn into a pipe:\n" + r.describe())

    def assertOk(self, r):
        self.assertSane(r)
        self.assertEqual(r.returncode, 0, r.describe())

    def assertFails(self, r, message=True):
        """Non-zero exit with a message that says what went wrong."""
        self.assertSane(r)
        self.assertNotEqual(r.returncode, 0, "expected failure:\n" + r.describe())
        if message:
            self.assertRegex(r.stderr, r"(^|\n)zynkit: \S", r.describe())


class HelpTest(Case):
    def test_top_level_help(self):
        for args in (["--help"], ["-h"], ["help"]):
            with self.subTest(args=args):
                r = zynkit(*args)
                self.assertOk(r)
                self.assertIn("usage: zynkit", r.stdout)
                for name in ("info", "help", "version"):
                    self.assertIn(name, commands())

    def test_no_arguments_prints_usage_and_fails(self):
        r = zynkit()
        self.assertSane(r)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("usage: zynkit", r.stderr)

    def test_every_command_has_help(self):
        self.assertTrue(commands(), "no commands listed by --help")
        for name in sorted(commands()):
            for args in (["help", name], [name, "--help"], [name, "-h"]):
                with self.subTest(args=args):
                    r = zynkit(*args)
                    self.assertOk(r)
                    self.assertIn("usage: zynkit " + name, r.stdout)

    def test_version(self):
        r = zynkit("version")
        self.assertOk(r)
        self.assertRegex(r.stdout, r"^zynkit \d")
        self.assertGreaterEqual(len(r.stdout.splitlines()), 9, r.stdout)

    def test_unknown_command(self):
        for args in (["frobnicate"], ["help", "frobnicate"], ["--frobnicate"]):
            with self.subTest(args=args):
                r = zynkit(*args)
                self.assertFails(r)
                self.assertIn("frobnicate", r.stderr)

    def test_missing_arguments(self):
        table = [
            ["info"], ["ogg-check"], ["decode"], ["decode", "only-one.oga"], ["play"],
            ["convert"], ["convert", "in.bmp"], ["convert", "in.bmp", "out.bmp"],
            ["draw-test"], ["tone"], ["hello"],
        ]
        for args in table:
            with self.subTest(args=args):
                if args[0] not in commands():
                    continue
                r = zynkit(*args)
                self.assertSane(r)
                self.assertNotEqual(r.returncode, 0, r.describe())
                # Either an error line or the command's usage, on stderr.
                self.assertRegex(r.stderr, r"zynkit: \S|usage: zynkit " + args[0], r.describe())
                self.assertEqual(r.stdout, "", "usage for a bad call belongs on stderr")
                self.assertRegex(r.stderr, r"(^|\n)zynkit: \S")

    def test_bad_option_values(self):
        table = [
            ["convert", WS_FILE("bmp"), "out.bmp", "--depth", "12"],
            ["convert", WS_FILE("bmp"), "out.bmp", "--depth", "x"],
            ["convert", WS_FILE("bmp"), "out.xyz", "--depth", "24"],
            ["decode", "--link", "-3", WS_FILE("ogg"), "out.wav"],
            ["decode", "--link", "7", WS_FILE("ogg"), "@OUT@"],
            ["tone", "--shape", "triangle-ish", "@OUT@"],
            ["tone", "--freq", "abc", "@OUT@"],
        ]
        for args in table:
            with self.subTest(args=args):
                if args[0] not in commands():
                    continue
                out = WS.path("bad-option-output")
                r = zynkit(*[out if a == "@OUT@" else a for a in args], cwd=WS.dir)
                self.assertFails(r)


def WS_FILE(kind):
    return WS.files[kind]


class InfoTest(Case):
    def test_real_vorbis_files(self):
        self.assertTrue(WS.oga, "no .oga files in " + MEDIA)
        for path in WS.oga + [WS.files["ogg"]]:
            with self.subTest(file=os.path.basename(path)):
                r = zynkit("info", path)
                self.assertOk(r)
                self.assertIn("Ogg", r.stdout)
                m = re.search(r"(\d+) Hz, (\d+) channels?", r.stdout)
                self.assertTrue(m, r.stdout)
                with open(path, "rb") as f:
                    self.assertEqual((int(m.group(1)), int(m.group(2))), vorbis_format(f.read()))
                self.assertIn("Vorbis", r.stdout)
                self.assertNotIn("first damage", r.stdout)

    def test_generated_files(self):
        cases = [
            # (name, writer, expected patterns)
            ("mono16.wav", lambda p: write_wav(p, 1, 22050, 2, 5000),
             [r"channels:\s+1\b", r"rate:\s+22050 Hz", r"frames:\s+5000\b", r"PCM"]),
            ("stereo8.wav", lambda p: write_wav(p, 2, 8000, 1, 800),
             [r"channels:\s+2\b", r"rate:\s+8000 Hz", r"frames:\s+800\b", r"unsigned 8-bit"]),
            ("stereo16.wav", lambda p: write_wav(p, 2, 44100, 2, 4410),
             [r"channels:\s+2\b", r"rate:\s+44100 Hz", r"frames:\s+4410\b", r"duration:\s+0\.100 s"]),
            ("pcm16.au", lambda p: write_au(p, 3, 8000, 2, 1000, 2),
             [r"AU", r"16-bit linear PCM", r"8000 Hz", r"2 channels", r"1000 frames"]),
            ("mulaw.au", lambda p: write_au(p, 1, 11025, 1, 500, 1),
             [r"mu-law", r"11025 Hz", r"1 channel\b", r"500 frames"]),
            ("rgb.bmp", lambda p: open(p, "wb").write(bmp_bytes(21, 13, 24, lambda x, y: (x, y, 0))),
             [r"BMP", r"21 x 13", r"24 bits per pixel", r"loads as: 21 x 13"]),
            ("pal.bmp", lambda p: open(p, "wb").write(bmp_bytes(17, 9, 8, lambda x, y: x)),
             [r"BMP", r"17 x 9", r"8 bits per pixel", r"palette of 256 colours"]),
            ("grey-le.tif", lambda p: open(p, "wb").write(tiff_bytes("II", 12, 7, 1)),
             [r"TIFF", r"little-endian", r"1 directory", r"Width: 12\b", r"Length: 7\b",
              r"Samples/Pixel: 1\b"]),
            ("pages.tif", lambda p: open(p, "wb").write(tiff_pages(5)),
             [r"5 directories", r"(?s)(TIFF Directory at offset.*){5}", r"Image Width: 4 Image Length: 5\b"]),
            ("rgb-be.tif", lambda p: open(p, "wb").write(tiff_bytes("MM", 9, 5, 3)),
             [r"TIFF", r"big-endian", r"Width: 9\b", r"Length: 5\b", r"Samples/Pixel: 3\b", r"RGB"]),
        ]
        for name, make, patterns in cases:
            with self.subTest(file=name):
                path = WS.path("info-" + name)
                make(path)
                r = zynkit("info", path)
                self.assertOk(r)
                for pat in patterns:
                    self.assertRegex(r.stdout, pat, r.describe())

    def test_workspace_files(self):
        cases = [
            ("jpeg", [r"JPEG", r"baseline sequential", r"40x24, 8-bit, 3 components",
                      r"component 0: id 1, sampling 2x2", r"restart interval: 2 MCUs",
                      r"decoded: 40x24, 3 channels as RGB", r"data intact"]),
            ("jpeg-h2v1", [r"sampling 2x1", r"restart markers: 8\b", r"data intact"]),
            ("jpeg-grey", [r"40x24, 8-bit, 1 component\b", r"grayscale", r"data intact"]),
            ("jpeg-progressive", [r"progressive, Huffman \(SOF2\)", r"scans: 7\b",
                                  r"scan 7: components 3, Ss=6 Se=63", r"frame: progressive, 40x24",
                                  r"decoded: 40x24, 3 channels as RGB", r"data intact"]),
            ("jpeg-progressive-grey", [r"scans: 3\b", r"1 channel as grayscale", r"data intact"]),
            ("ima", [r"IMA ADPCM", r"\(decoded\)", r"channels:\s+2\b", r"rate:\s+22050 Hz",
                     r"frames:\s+%d\b" % (5 * ((256 * 2 - 8) * 8 // 8 + 1))]),
            ("ms", [r"MS ADPCM", r"channels:\s+2\b", r"rate:\s+22050 Hz",
                    r"frames:\s+%d\b" % (5 * ((256 * 2 - 14) * 8 // 8 + 2))]),
            ("bmp-1bit", [r"33 x 5", r"1 plane, 1 bits per pixel", r"palette of 2 colours"]),
            ("bmp-4bit", [r"9 x 7", r"4 bits per pixel", r"palette of 16 colours"]),
            ("bmp-565", [r"bit fields", r"masks: red 0x0000F800, green 0x000007E0, blue 0x0000001F",
                         r"loads as: 7 x 6, 16 bits"]),
            ("bmp-top-down-32", [r"7 x 6 \(top-down\)", r"32 bits per pixel", r"loads as: 7 x 6"]),
            ("bmp-v5-header", [r"124 bytes \(version 5\)", r"loads as: 5 x 5"]),
        ]
        for kind, patterns in cases:
            with self.subTest(file=kind):
                r = zynkit("info", WS.files[kind])
                self.assertOk(r)
                for pat in patterns:
                    self.assertRegex(r.stdout, pat, r.describe())

    def test_images_made_by_convert(self):
        need(self, "convert")
        cases = [("jpg", ["--quality", "90"], [r"JPEG", r"21x13", r"data intact"]),
                 ("tif", ["--depth", "24"], [r"TIFF", r"Width: 21\b", r"Length: 13\b"])]
        made = 0
        for ext, options, patterns in cases:
            with self.subTest(ext=ext):
                out = WS.path("made-by-convert." + ext)
                r = zynkit("convert", WS.files["bmp"], out, *options)
                self.assertSane(r)
                if r.returncode != 0 and "unknown output format" in r.stderr:
                    continue
                made += 1
                self.assertOk(r)
                info = zynkit("info", out)
                self.assertOk(info)
                for pat in patterns:
                    self.assertRegex(info.stdout, pat, info.describe())
        if not made:
            self.skipTest("zynkit convert writes neither JPEG nor TIFF in this build")

    def test_several_files_at_once(self):
        r = zynkit("info", WS.files["wav"], WS.files["au"], WS.files["bmp"])
        self.assertOk(r)
        for kind in ("wav", "au", "bmp"):
            self.assertIn(WS.files[kind], r.stdout)
        # One bad file among good ones makes the status non-zero, but the
        # good ones are still described.
        r = zynkit("info", WS.files["wav"], WS.path("does-not-exist.wav"), WS.files["au"])
        self.assertFails(r)
        self.assertIn(WS.files["au"], r.stdout)

    def test_unknown_format(self):
        path = WS.path("text.txt")
        with open(path, "w") as f:
            f.write("just some text, not a media file\n")
        r = zynkit("info", path)
        self.assertFails(r)


# --- hostile inputs -----------------------------------------------------------

def hostile_inputs():
    """(label, path) of damaged files of every format, written into the workspace."""
    sources = {k: WS.files[k] for k in ("wav", "au", "bmp", "bmp8", "tiff", "tiff-be", "ogg", "jpeg",
                                        "jpeg-grey", "jpeg-progressive", "ima", "ms", "bmp-4bit", "bmp-565")}
    out = []
    hdir = os.path.join(WS.dir, "hostile")
    os.makedirs(hdir, exist_ok=True)
    for kind, src in sorted(sources.items()):
        with open(src, "rb") as f:
            data = f.read()
        ext = os.path.splitext(src)[1]
        lengths = sorted({1, 2, 3, 4, 5, 8, 11, 12, 16, 20, 24, 27, 28, 36, 40, 44, 54, 58,
                          len(data) // 3, len(data) // 2, len(data) - 1})
        for n in lengths:
            if n < len(data):
                out.append(("%s truncated to %d" % (kind, n), data[:n], ext))
        magic = {"wav": 12, "ima": 12, "ms": 12, "au": 4, "tiff": 4, "tiff-be": 4, "ogg": 4,
                 "jpeg": 3, "jpeg-grey": 3, "jpeg-progressive": 3}.get(kind, 2)
        for seed in range(4):
            rng = random.Random(seed * 7919 + len(kind))
            body = bytes(rng.randrange(256) for _ in range(rng.choice((16, 200, 3000))))
            out.append(("%s magic + random bytes (seed %d)" % (kind, seed), data[:magic] + body, ext))
        for seed in range(4):
            # Real header, then a few bytes flipped anywhere.
            rng = random.Random(seed * 104729 + len(kind))
            b = bytearray(data)
            for _ in range(1 + seed * 3):
                b[rng.randrange(magic, len(b))] ^= 1 << rng.randrange(8)
            out.append(("%s with %d bit flips (seed %d)" % (kind, 1 + seed * 3, seed), bytes(b), ext))
    # Damage inside the packets, behind valid page checksums, so that it
    # reaches the Vorbis decoder instead of being dropped with its page.
    with open(WS.files["ogg"], "rb") as f:
        pages = split_pages(f.read())
    for seed in range(40):
        rng = random.Random(seed)
        ps = [bytearray(p) for p in pages]
        for _ in range(rng.randrange(1, 6)):
            p = ps[rng.randrange(len(ps)) if seed % 2 else rng.randrange(3)]
            header = 27 + p[26]
            if len(p) > header:
                p[rng.randrange(header, len(p))] ^= 1 << rng.randrange(8)
        out.append(("ogg with damaged packets (seed %d)" % seed,
                    b"".join(ogg_page(bytes(p)) for p in ps), ".oga"))
    # Granule positions that claim absurd lengths.
    for name, value, index in (("2^62", 1 << 62, -1), ("2^63-1", 2 ** 63 - 1, -1), ("-5", -5, -1),
                               ("2^40 mid-stream", 1 << 40, 2)):
        ps = [bytearray(p) for p in pages]
        struct.pack_into("<q", ps[index], 6, value)
        out.append(("ogg with granule %s" % name, b"".join(ogg_page(bytes(p)) for p in ps), ".oga"))
    # Header fields set to extreme values.
    extremes = [
        ("au with huge offset", b".snd" + struct.pack(">IIIII", 0xFFFFFFF0, 100, 3, 8000, 1) + b"\0" * 100, ".au"),
        ("au with zero channels", b".snd" + struct.pack(">IIIII", 24, 100, 3, 8000, 0) + b"\0" * 100, ".au"),
        ("au with 2^31 channels", b".snd" + struct.pack(">IIIII", 24, 100, 3, 8000, 0x80000000) + b"\0" * 100, ".au"),
        ("au with unknown size", b".snd" + struct.pack(">IIIII", 24, 0xFFFFFFFF, 3, 8000, 1) + b"\0" * 100, ".au"),
        ("bmp with huge size", bmp_huge(), ".bmp"),
        ("bmp with zero width", bmp_bytes(0, 4, 24, lambda x, y: (0, 0, 0)), ".bmp"),
        ("tiff with IFD offset past the end", b"II*\0" + struct.pack("<I", 0x7FFFFFF0), ".tif"),
        ("tiff with IFD pointing at itself", tiff_loop(), ".tif"),
        ("wav with huge fmt chunk", b"RIFF" + struct.pack("<I", 100) + b"WAVEfmt " + struct.pack("<I", 0xFFFFFFF0) + b"\0" * 32, ".wav"),
        ("wav with zero channels", wav_header(0, 8000, 16, 100) + b"\0" * 100, ".wav"),
        ("wav with zero rate", wav_header(1, 0, 16, 100) + b"\0" * 100, ".wav"),
        ("wav with 12-bit samples", wav_header(1, 8000, 12, 100) + b"\0" * 100, ".wav"),
        ("wav with data larger than file", wav_header(2, 44100, 16, 0x7FFFFFF0) + b"\0" * 100, ".wav"),
        ("ogg capture pattern only", b"OggS", ".oga"),
        ("jpeg with a huge frame and no data", jpeg_frame(16000, 16000), ".jpg"),
        ("jpeg with a frame over the pixel limit", jpeg_frame(65500, 65500), ".jpg"),
        ("jpeg with 0 x 0 frame", jpeg_frame(0, 0), ".jpg"),
        ("jpeg arithmetic-coded", jpeg_process(0xC9), ".jpg"),
        ("jpeg lossless", jpeg_process(0xC3), ".jpg"),
        ("jpeg baseline data called progressive", jpeg_process(0xC2), ".jpg"),
        ("jpeg 12-bit", jpeg_precision(12), ".jpg"),
        ("ogg page header of zeros", b"OggS" + b"\0" * 60, ".oga"),
    ]
    out.extend(extremes)
    paths = []
    for i, (label, content, ext) in enumerate(out):
        path = os.path.join(hdir, "h%03d%s" % (i, ext))
        with open(path, "wb") as f:
            f.write(content)
        paths.append((label, path))
    for ext in (".wav", ".au", ".bmp", ".tif", ".jpg", ".oga"):
        path = os.path.join(hdir, "empty" + ext)
        open(path, "wb").close()
        paths.append(("zero-length " + ext, path))
    paths.append(("a directory", hdir))
    paths.append(("a directory named like a file", make_dir(os.path.join(hdir, "dir.oga"))))
    paths.append(("a nonexistent path", os.path.join(hdir, "no-such-file.wav")))
    return paths


def _jpeg_patch(offset_in_sof, fmt, *values):
    with open(WS.files["jpeg"], "rb") as f:
        b = bytearray(f.read())
    i = b.find(b"\xff\xc0")
    struct.pack_into(fmt, b, i + offset_in_sof, *values)
    return bytes(b)


def jpeg_frame(width, height):
    b = _jpeg_patch(5, ">HH", height, width)
    return b[:b.find(b"\xff\xda") + 14]  # the scan header and nothing after it


def jpeg_process(code):
    return _jpeg_patch(1, ">B", code)


def jpeg_precision(bits):
    return _jpeg_patch(4, ">B", bits)


def make_dir(path):
    os.makedirs(path, exist_ok=True)
    return path


def bmp_huge():
    b = bytearray(bmp_bytes(4, 4, 24, lambda x, y: (1, 2, 3)))
    struct.pack_into("<ii", b, 18, 0x40000000, 0x40000000)
    return bytes(b)


def tiff_loop():
    entries = [(256, 3, 1, 4), (257, 3, 1, 4), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1)]
    b = bytearray(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)))
    for tag, typ, count, value in entries:
        b += struct.pack("<HHIHH", tag, typ, count, value, 0)
    b += struct.pack("<I", 8)  # the next directory is this one again
    return bytes(b)


def wav_header(channels, rate, bits, data_size):
    align = channels * bits // 8
    return (b"RIFF" + struct.pack("<I", 36 + data_size) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * align, align, bits) +
            b"data" + struct.pack("<I", data_size))


def run_all(jobs):
    """Runs (key, args, env) jobs side by side; returns {key: Run}."""
    results = {}
    workers = max(2, min(8, (os.cpu_count() or 4) // 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = {pool.submit(zynkit, *args, env=env): key for key, args, env in jobs}
        for f in concurrent.futures.as_completed(futures):
            results[futures[f]] = f.result()
    return results


class HostileInputTest(Case):
    """Damaged, empty and missing inputs: a clean error (or partial facts), never a crash or hang."""

    @classmethod
    def setUpClass(cls):
        cls.inputs = hostile_inputs()
        cls.outdir = os.path.join(WS.dir, "hostile-out")
        os.makedirs(cls.outdir, exist_ok=True)

    def check_all(self, command, make_args, env=None, must_fail=None, verify=None, faults=None):
        """`faults` maps input labels to known faults: those inputs are not run
        (unless known faults are asked for), since some take the machine down."""
        need(self, command)
        faults = faults or {}
        jobs = [((label, path), make_args(i, path), env) for i, (label, path) in enumerate(self.inputs)
                if label not in faults or run_known_fault(faults[label])]
        results = run_all(jobs)
        for label in faults:
            if not run_known_fault(faults[label]):
                with self.subTest(command=command, input=label):
                    known_fault(self, faults[label])
        for (label, path), args, _ in jobs:
            r = results[(label, path)]
            with self.subTest(command=command, input=label):
                self.assertSane(r)
                if r.returncode != 0:
                    # An error line, or (ogg-check) a damage report.
                    self.assertRegex(r.stderr + r.stdout, r"(^|\n)zynkit: \S|: damaged at offset \d",
                                     r.describe())
                if must_fail and must_fail(label):
                    self.assertNotEqual(r.returncode, 0, r.describe())
                if verify:
                    verify(r, args)

    @staticmethod
    def unusable(label):
        return label.startswith(("zero-length", "a directory", "a nonexistent")) or \
            re.search(r"truncated to [123]$", label) is not None

    def test_info(self):
        self.check_all("info", lambda i, p: ["info", p], must_fail=self.unusable)

    def test_ogg_check(self):
        self.check_all("ogg-check", lambda i, p: ["ogg-check", p], must_fail=self.unusable)

    def test_decode(self):
        def verify(r, args):
            # Whatever was decoded before the damage is a well-formed WAV file.
            if r.returncode == 0 or os.path.exists(args[2]):
                with wave.open(args[2], "rb") as w:
                    frames = w.getnframes()
                    self.assertEqual(len(w.readframes(frames)), frames * w.getnchannels() * 2)
            if r.returncode == 0:
                self.assertNotRegex(r.stdout, r"\b0 channels, 0 Hz")
                self.assertIn("%d samples" % frames, r.stdout)

        self.check_all("decode", lambda i, p: ["decode", p, os.path.join(self.outdir, "d%03d.wav" % i)],
                       must_fail=lambda label: self.unusable(label) or not label.startswith("ogg"),
                       verify=verify)

    def test_convert(self):
        self.check_all("convert", lambda i, p: ["convert", p, os.path.join(self.outdir, "c%03d.bmp" % i),
                                                "--depth", "16"],
                       must_fail=self.unusable)

    def test_jpeg_transcode(self):
        self.check_all("jpeg-transcode",
                       lambda i, p: ["jpeg-transcode", p, os.path.join(self.outdir, "t%03d.jpg" % i)],
                       must_fail=self.unusable,
                       faults={"jpeg with a frame over the pixel limit": "transcode-no-pixel-limit"})

    def test_convert_to_jpeg(self):
        self.check_all("convert", lambda i, p: ["convert", p, os.path.join(self.outdir, "j%03d.jpg" % i)],
                       must_fail=self.unusable)

    def test_play(self):
        # Only the sound files: play picks its reader by extension.
        need(self, "play")
        self.inputs_saved = self.inputs
        try:
            self.inputs = [(l, p) for l, p in self.inputs
                           if p.endswith((".wav", ".oga")) or not os.path.splitext(p)[1]]
            self.check_all("play", lambda i, p: ["play", "--out", os.path.join(self.outdir, "p%03d.raw" % i), p],
                           env={"ZYN_AUDIODRIVER": "disk", "ZYN_DISKAUDIODELAY": "0"},
                           must_fail=self.unusable)
        finally:
            self.inputs = self.inputs_saved


# --- the commands at work -------------------------------------------------------

class DecodeTest(Case):
    def setUp(self):
        need(self, "decode")

    def test_decode_real_files(self):
        jobs = [(path, ["decode", path, WS.path("dec-%s.wav" % os.path.basename(path))], None)
                for path in WS.oga[:4] + [WS.files["ogg"]]]
        results = run_all(jobs)
        for path, args, _ in jobs:
            with self.subTest(file=os.path.basename(path)):
                r = results[path]
                self.assertOk(r)
                info = zynkit("info", path)
                rate, channels = map(int, re.search(r"(\d+) Hz, (\d+) channel", info.stdout).groups())
                total = int(re.search(r"Vorbis: \d+ links?, (\d+) samples", info.stdout).group(1))
                with wave.open(args[2], "rb") as w:
                    self.assertEqual(w.getnchannels(), channels)
                    self.assertEqual(w.getframerate(), rate)
                    self.assertEqual(w.getsampwidth(), 2)
                    self.assertGreater(w.getnframes(), 0)
                    self.assertEqual(w.getnframes(), total)
                    pcm = w.readframes(w.getnframes())
                self.assertEqual(len(pcm), total * channels * 2, "data shorter than its header says")
                self.assertTrue(any(pcm), "all silence")
                self.assertIn("%d samples" % total, r.stdout)

    def test_chained_files(self):
        media = os.path.join(MEDIA, "vorbis")
        links = [os.path.join(media, n) for n in ("bell.oga", "message.oga", "service-login.oga")]
        missing = [p for p in links if not os.path.exists(p)]
        self.assertFalse(missing, "the chain needs these media files")
        totals = []
        for p in links:
            info = zynkit("info", p).stdout
            totals.append(int(re.search(r"Vorbis: \d+ links?, (\d+) samples", info).group(1)))
        same_rate = WS.path("chain-same.oga")
        mixed_rate = WS.path("chain-mixed.oga")
        with open(same_rate, "wb") as f:
            f.write(b"".join(open(p, "rb").read() for p in links[:2]))
        with open(mixed_rate, "wb") as f:
            f.write(b"".join(open(p, "rb").read() for p in links))
        self.assertOk(zynkit("ogg-check", same_rate))
        r = zynkit("info", mixed_rate)
        self.assertOk(r)
        self.assertIn("3 links", r.stdout)

        out = WS.path("chain.wav")
        self.assertOk(zynkit("decode", same_rate, out))
        with wave.open(out, "rb") as w:
            self.assertEqual(w.getnframes(), totals[0] + totals[1])
        # Links of another rate cannot share one WAV file ...
        r = zynkit("decode", mixed_rate, out)
        self.assertFails(r)
        self.assertIn("--link", r.stderr)
        # ... but each can be taken alone.
        for link in (1, 2):
            with self.subTest(link=link):
                self.assertOk(zynkit("decode", "--link", link, mixed_rate, out))
                with wave.open(out, "rb") as w:
                    self.assertEqual(w.getnframes(), totals[link])
        self.assertFails(zynkit("decode", "--link", 3, mixed_rate, out))
        if "play" in commands():
            # play converts each link to the first one's rate and channels.
            r = zynkit("play", "--out", WS.path("chain.raw"), mixed_rate, env={"ZYN_DISKAUDIODELAY": "0"})
            self.assertOk(r)
            self.assertGreater(os.path.getsize(WS.path("chain.raw")), 4 * totals[0])

    def test_link_that_cannot_be_decoded(self):
        # Cut after the header pages: the link's length cannot be found.
        with open(WS.files["ogg"], "rb") as f:
            data = f.read()
        pages = ogg_pages(data)
        path = WS.path("headers-only.oga")
        with open(path, "wb") as f:
            f.write(data[:pages[2][0] + 100])
        self.assertIn("cannot be decoded", zynkit("info", path).stdout)
        out = WS.path("headers-only.wav")
        with open(out, "wb") as f:
            f.write(b"kept")
        r = zynkit("decode", path, out)
        self.assertFails(r)
        # A failed decode leaves OUT as it was, and nothing beside it.
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"kept")
        self.assertEqual(sorted(n for n in os.listdir(WS.dir) if n.startswith("headers-only.wav")),
                         ["headers-only.wav"])

    def test_decode_onto_its_input(self):
        path = WS.path("in-place.oga")
        shutil.copyfile(WS.files["ogg"], path)
        link = WS.path("in-place-link.oga")
        if os.path.exists(link):
            os.remove(link)
        os.link(path, link)
        for name, out in (("same name", path), ("hard link", link),
                          ("other spelling", os.path.join(WS.dir, ".", "in-place.oga"))):
            with self.subTest(out=name):
                r = zynkit("decode", path, out)
                self.assertFails(r)
                self.assertIn("same file", r.stderr)
                with open(path, "rb") as f, open(WS.files["ogg"], "rb") as g:
                    self.assertEqual(f.read(), g.read(), "the input was overwritten")

    def test_multiplexed_streams(self):
        # The same sound twice, as two logical streams whose pages interleave,
        # and beside a stream of another codec: the first Vorbis stream is the one decoded.
        with open(WS.files["ogg"], "rb") as f:
            data = f.read()
        pages = split_pages(data)
        twin = [ogg_page(p, serial=0x12345678) for p in pages]
        other = ogg_page(b"OggS\0\2" + struct.pack("<qIII", 0, 0x55555555, 0, 0) + bytes([1, 19]) +
                         b"OpusHead\1\2\0\0\x80\xbb\0\0\0\0\0")
        files = {
            "interleaved": [pages[0], twin[0]] + [x for pair in zip(pages[1:], twin[1:]) for x in pair],
            "beside another codec": [pages[0], other] + pages[1:],
        }
        ref = WS.path("mux-ref.wav")
        self.assertOk(zynkit("decode", WS.files["ogg"], ref))
        with wave.open(ref, "rb") as w:
            expected = w.readframes(w.getnframes())
        for name, ps in files.items():
            with self.subTest(file=name):
                path = WS.path("mux.oga")
                with open(path, "wb") as f:
                    f.write(b"".join(ps))
                r = zynkit("ogg-check", path)
                self.assertOk(r)
                self.assertIn("2 logical streams, no damage", r.stdout)
                r = zynkit("info", path)
                self.assertOk(r)
                self.assertIn("1 link", r.stdout)
                if name != "interleaved":
                    self.assertIn("Opus", r.stdout)
                out = WS.path("mux.wav")
                self.assertOk(zynkit("decode", path, out))
                with wave.open(out, "rb") as w:
                    self.assertEqual(w.readframes(w.getnframes()), expected)

    def test_extreme_header_values(self):
        with open(WS.files["ogg"], "rb") as f:
            data = f.read()
        cases = [
            ("nominal bitrate 2^31-1", 20, 0x7FFFFFFF, None),
            ("upper bitrate 2^31-1", 16, 0x7FFFFFFF, None),
            ("rate 2^31-1 Hz", 12, 0x7FFFFFFF, None),
            ("rate 2^30 Hz", 12, 0x40000000, None),
        ]
        for name, offset, value, fault in cases:
            with self.subTest(header=name):
                path = WS.path("extreme.oga")
                with open(path, "wb") as f:
                    f.write(vorbis_header_patch(data, offset, value))
                if fault:
                    known_fault(self, fault)
                r = zynkit("info", path)
                self.assertOk(r)
                r = zynkit("decode", path, WS.path("extreme.wav"))
                self.assertSane(r)
                if r.returncode == 0:
                    with wave.open(WS.path("extreme.wav"), "rb") as w:
                        self.assertGreater(w.getframerate(), 0)
                else:
                    self.assertFails(r)

    def test_decode_to_unwritable_path(self):
        r = zynkit("decode", WS.files["ogg"], os.path.join(WS.dir, "no-such-dir", "out.wav"))
        self.assertFails(r)

    def test_decode_non_vorbis(self):
        for kind in ("wav", "bmp"):
            with self.subTest(kind=kind):
                r = zynkit("decode", WS.files[kind], WS.path("nv.wav"))
                self.assertFails(r)


class OggCheckTest(Case):
    def setUp(self):
        need(self, "ogg-check")

    def test_intact_files(self):
        for path in WS.oga + [WS.files["ogg"]]:
            with self.subTest(file=os.path.basename(path)):
                r = zynkit("ogg-check", path)
                self.assertOk(r)
                self.assertIn("no damage", r.stdout)
                with open(path, "rb") as f:
                    pages = len(ogg_pages(f.read()))
                self.assertIn("%d pages" % pages, r.stdout)

    def test_flipped_byte_reports_its_page(self):
        with open(WS.files["ogg"], "rb") as f:
            data = f.read()
        pages = ogg_pages(data)
        self.assertGreater(len(pages), 2)
        # A byte inside the header, inside the body, of the first, a middle and the last page.
        spots = []
        for index in (0, len(pages) // 2, len(pages) - 1):
            start, length = pages[index]
            spots += [(index, start + 5), (index, start + 14), (index, start + length - 1)]
        for index, offset in spots:
            with self.subTest(page=index, offset=offset):
                b = bytearray(data)
                b[offset] ^= 0x20
                path = WS.path("flip-%d.oga" % offset)
                with open(path, "wb") as f:
                    f.write(b)
                r = zynkit("ogg-check", path)
                self.assertSane(r)
                self.assertEqual(r.returncode, 1, r.describe())
                self.assertIn("damaged at offset %d " % pages[index][0], r.stdout, r.describe())

    def test_missing_page(self):
        with open(WS.files["ogg"], "rb") as f:
            data = f.read()
        pages = ogg_pages(data)
        start, length = pages[len(pages) // 2]
        path = WS.path("missing-page.oga")
        with open(path, "wb") as f:
            f.write(data[:start] + data[start + length:])
        r = zynkit("ogg-check", path)
        self.assertSane(r)
        self.assertEqual(r.returncode, 1, r.describe())
        self.assertIn("damaged at offset %d " % start, r.stdout)
        self.assertIn("missing", r.stdout)

    def test_garbage_between_pages(self):
        with open(WS.files["ogg"], "rb") as f:
            data = f.read()
        pages = ogg_pages(data)
        for index in (1, len(pages) - 1):
            for junk in (b"x", b"\0" * 100, b"Og" + bytes(range(200))):
                with self.subTest(page=index, junk=len(junk)):
                    at = pages[index][0]
                    path = WS.path("junk.oga")
                    with open(path, "wb") as f:
                        f.write(data[:at] + junk + data[at:])
                    r = zynkit("ogg-check", path)
                    self.assertSane(r)
                    self.assertEqual(r.returncode, 1, r.describe())
                    self.assertIn("damaged at offset %d (bytes that are not part of any page)" % at,
                                  r.stdout)
                    self.assertIn("%d good pages" % len(pages), r.stdout)
                    self.assertIn("%d bytes skipped" % len(junk), r.stdout)
                    info = zynkit("info", path)
                    self.assertOk(info)
                    self.assertIn("first damage at offset %d" % at, info.stdout)

    def test_cut_short(self):
        with open(WS.files["ogg"], "rb") as f:
            data = f.read()
        last = ogg_pages(data)[-1][0]
        path = WS.path("cut.oga")
        with open(path, "wb") as f:
            f.write(data[:last + 40])
        r = zynkit("ogg-check", path)
        self.assertSane(r)
        self.assertEqual(r.returncode, 1, r.describe())
        self.assertIn("damaged at offset %d " % last, r.stdout)
        self.assertIn("ends inside a page", r.stdout)

    def test_not_ogg(self):
        r = zynkit("ogg-check", WS.files["wav"])
        self.assertFails(r)


class PlayTest(Case):
    def setUp(self):
        need(self, "play")

    def play(self, source, name):
        raw = WS.path(name)
        if os.path.exists(raw):
            os.remove(raw)
        r = zynkit("play", source, env={"ZYN_AUDIODRIVER": "disk", "ZYN_DISKAUDIOFILE": raw})
        self.assertOk(r)
        self.assertIn('through "disk"', r.stdout)
        self.assertIn(raw, r.stdout)
        with open(raw, "rb") as f:
            return f.read()

    def assertPlayed(self, out, pcm, silence):
        """The device works in whole buffers: the sound, unchanged, with only
        silence before it (the device runs while paused, for as long as that
        takes) and after it (the rest of the last buffer)."""
        at = out.find(pcm)
        self.assertGreaterEqual(at, 0, "the samples are not in the output unchanged "
                                "(%d bytes out, %d in)" % (len(out), len(pcm)))
        lead, tail = out[:at], out[at + len(pcm):]
        self.assertEqual(lead.count(silence), len(lead), "leading padding is not silence")
        self.assertEqual(tail.count(silence), len(tail), "trailing padding is not silence")
        self.assertLess(len(tail), 65536, "more than a buffer of silence after the sound")

    def test_play_wav_writes_its_samples(self):
        cases = [
            ("mono16", 1, 22050, 2, 5000),
            ("stereo16", 2, 44100, 2, 3000),
            ("mono8", 1, 8000, 1, 1234),
        ]
        for name, channels, rate, width, frames in cases:
            with self.subTest(wav=name):
                path = WS.path("play-%s.wav" % name)
                pcm = write_wav(path, channels, rate, width, frames)
                out = self.play(path, "play-%s.raw" % name)
                self.assertPlayed(out, pcm, 0x80 if width == 1 else 0)

    def test_play_vorbis_matches_decode(self):
        need(self, "decode")
        source = WS.files["ogg"]
        wav = WS.path("play-ref.wav")
        self.assertOk(zynkit("decode", source, wav))
        with wave.open(wav, "rb") as w:
            pcm = w.readframes(w.getnframes())
        out = self.play(source, "play-ogg.raw")
        self.assertPlayed(out, pcm, 0)

    def test_play_adpcm(self):
        for kind in ("ima", "ms"):
            with self.subTest(kind=kind):
                frames = int(re.search(r"frames:\s+(\d+)", zynkit("info", WS.files[kind]).stdout).group(1))
                out = self.play(WS.files[kind], "play-%s.raw" % kind)
                # Silence aside, the decoded frames.
                end = len(out.rstrip(b"\0"))
                self.assertGreater(end, 0)
                self.assertGreaterEqual(len(out), frames * 2 * 2)
                self.assertLess(len(out) - end, 65536 + frames * 2 * 2)

    def test_driver_choice(self):
        # With no driver named, a machine without sound output falls back to
        # the disk writer, into the working directory.
        cwd = os.path.join(WS.dir, "play-cwd")
        os.makedirs(cwd, exist_ok=True)
        env = base_env()
        env.pop("ZYN_AUDIODRIVER", None)
        env.pop("ZYN_DISKAUDIOFILE", None)
        p = subprocess.run([ZYNKIT, "play", WS.files["wav"]], capture_output=True, env=env, cwd=cwd,
                           timeout=TIMEOUT, stdin=subprocess.DEVNULL)
        r = Run(["play", WS.files["wav"]], p.returncode, p.stdout.decode(), p.stderr.decode())
        self.assertOk(r)
        if 'through "disk"' in r.stdout:
            self.assertIn("zynaudio.raw", r.stdout)
            self.assertGreaterEqual(os.path.getsize(os.path.join(cwd, "zynaudio.raw")), len(WS.wav_pcm))
        # A driver asked for by name is not replaced by another.
        r = zynkit("play", WS.files["wav"], env={"ZYN_AUDIODRIVER": "no-such-driver"}, cwd=cwd)
        self.assertFails(r)
        self.assertIn("audio", r.stderr)

    def test_unusual_wav_files(self):
        # (name, channels, bits, data bytes, format tag, plays?, known fault)
        cases = [
            ("no samples", 2, 16, b"", 1, True, None),
            ("odd data length", 1, 16, b"\1\0" * 3 + b"\7", 1, True, None),
            ("six channels", 6, 16, b"\1\0" * 600, 1, True, None),
            ("three channels", 3, 16, b"\1\0" * 300, 1, False, None),
            ("255 channels", 255, 8, b"\1" * 1020, 1, False, None),
            ("24-bit", 1, 24, b"\1\2\3" * 300, 1, False, None),
            ("float", 1, 32, struct.pack("<300f", *[0.5] * 300), 3, False, None),
        ]
        for name, channels, bits, data, tag, plays, fault in cases:
            with self.subTest(wav=name):
                align = channels * bits // 8
                fmt = struct.pack("<HHIIHH", tag, channels, 44100, 44100 * align, align, bits)
                body = (b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" +
                        struct.pack("<I", len(data)) + data)
                path = WS.path("unusual.wav")
                with open(path, "wb") as f:
                    f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
                if fault:
                    known_fault(self, fault)
                r = zynkit("play", "--out", WS.path("unusual.raw"), path)
                if plays:
                    self.assertOk(r)
                else:
                    self.assertFails(r)

    def test_play_unknown_extension(self):
        r = zynkit("play", WS.files["bmp"])
        self.assertFails(r)


class ConvertTest(Case):
    def setUp(self):
        need(self, "convert")

    def test_bmp_at_each_depth(self):
        # Colour loss allowed by each depth (per channel).
        # At 8 bits the 3-3-2 cube drops the low bits (blue keeps two).
        tolerance = {8: 64, 15: 8, 16: 8, 24: 0, 32: 0}
        for src_kind in ("bmp", "bmp8"):
            with open(WS.files[src_kind], "rb") as f:
                sw, sh, _, simage = read_bmp(f.read())
            for depth, tol in sorted(tolerance.items()):
                with self.subTest(source=src_kind, depth=depth):
                    out = WS.path("conv-%s-%d.bmp" % (src_kind, depth))
                    r = zynkit("convert", WS.files[src_kind], out, "--depth", depth)
                    self.assertOk(r)
                    with open(out, "rb") as f:
                        w, h, bits, image = read_bmp(f.read())
                    self.assertEqual((w, h), (sw, sh))
                    self.assertIn(bits, (8, 24, 32))
                    if depth == 8 and src_kind == "bmp8":
                        tol = 0  # the image keeps its own palette
                    worst = max(abs(a - b) for row, srow in zip(image, simage)
                                for p, q in zip(row, srow) for a, b in zip(p, q))
                    self.assertLessEqual(worst, tol, "colours drift by %d" % worst)
                    self.assertOk(zynkit("info", out))

    def test_uncommon_layouts(self):
        for kind in ("1bit", "4bit", "565", "top-down-32", "v5-header"):
            for depth in (8, 24):
                with self.subTest(kind=kind, depth=depth):
                    out = WS.path("conv-%s-%d.bmp" % (kind, depth))
                    self.assertOk(zynkit("convert", WS.files["bmp-" + kind], out, "--depth", depth))
                    with open(WS.files["bmp-" + kind], "rb") as f:
                        width, height = struct.unpack_from("<ii", f.read(), 18)
                    with open(out, "rb") as f:
                        w, h, bits, _ = read_bmp(f.read())
                    self.assertEqual((w, h), (width, abs(height)))
                    self.assertEqual(bits, depth)

    def test_not_an_image(self):
        for kind in ("wav", "ogg"):
            with self.subTest(kind=kind):
                self.assertFails(zynkit("convert", WS.files[kind], WS.path("x.bmp"), "--depth", "24"))


class DrawTestTest(Case):
    def setUp(self):
        need(self, "draw-test")

    def test_writes_a_card(self):
        out = WS.path("card.bmp")
        r = zynkit("draw-test", out)
        self.assertOk(r)
        with open(out, "rb") as f:
            data = f.read()
        size, = struct.unpack_from("<I", data, 2)
        self.assertEqual(size, len(data))
        w, h, bits, image = read_bmp(data)
        self.assertGreaterEqual(w, 64)
        self.assertGreaterEqual(h, 64)
        self.assertLessEqual(w * h, 4096 * 4096)
        colours = {p for row in image[::7] for p in row[::7]}
        self.assertGreater(len(colours), 8, "the card is nearly blank")

    def test_unwritable_output(self):
        self.assertFails(zynkit("draw-test", os.path.join(WS.dir, "no-such-dir", "card.bmp")))


def peak_memory_mb(args):
    """Runs zynkit in a child Python that reports the peak resident size of
    its own child: (Run, megabytes)."""
    probe = ("import resource, subprocess, sys\n"
             "p = subprocess.run(sys.argv[1:], capture_output=True, timeout=%d)\n"
             "sys.stdout.write('%%d\\n' %% resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
             "sys.stdout.write(str(p.returncode) + '\\n')\n"
             "sys.stderr.write(p.stderr.decode('utf-8', 'replace'))\n" % TIMEOUT)
    p = subprocess.run([sys.executable, "-c", probe, ZYNKIT] + [str(a) for a in args],
                       capture_output=True, env=base_env(), timeout=TIMEOUT + 10)
    lines = p.stdout.decode().split()
    if p.returncode != 0 or len(lines) < 2:
        return Run(args, None, "", p.stderr.decode("utf-8", "replace"), timed_out=True), 0
    return Run(args, int(lines[1]), "", p.stderr.decode("utf-8", "replace")), int(lines[0]) // 1024


class MemoryTest(Case):
    """A small file that claims a huge picture must not cost a huge amount of memory."""

    def test_claimed_sizes(self):
        with open(WS.files["jpeg"], "rb") as f:
            jpeg = f.read()
        def tiff(width, height):
            b = bytearray(tiff_bytes("II", 4, 4, 1))
            entries = struct.unpack_from("<H", b, 8)[0]
            for k in range(entries):
                at = 10 + 12 * k
                tag = struct.unpack_from("<H", b, at)[0]
                if tag in (256, 257, 278):
                    struct.pack_into("<HHII", b, at, tag, 4, 1, width if tag == 256 else height)
                if tag == 279:
                    struct.pack_into("<HHII", b, at, tag, 4, 1, (width * height) & 0xFFFFFFFF)
            return bytes(b)
        cases = [
            ("info", "jpeg 16000 x 16000", jpeg_frame(16000, 16000), ".jpg", None),
            ("jpeg-transcode", "jpeg 12000 x 12000", jpeg_frame(12000, 12000), ".jpg", None),
            ("jpeg-transcode", "jpeg 65500 x 65500", jpeg_frame(65500, 65500), ".jpg",
             "transcode-no-pixel-limit"),
            ("convert", "tiff 16000 x 16000", tiff(16000, 16000), ".tif", None),
            ("convert", "tiff 60000 x 60000", tiff(60000, 60000), ".tif", "convert-tiff-prealloc"),
            ("info", "tiff 60000 x 60000", tiff(60000, 60000), ".tif", None),
        ]
        for command, name, content, ext, fault in cases:
            with self.subTest(command=command, file=name):
                need(self, command)
                if fault:
                    known_fault(self, fault)
                path = WS.path("claims" + ext)
                with open(path, "wb") as f:
                    f.write(content)
                args = {"info": ["info", path], "jpeg-transcode": ["jpeg-transcode", path, WS.path("o.jpg")],
                        "convert": ["convert", path, WS.path("o.jpg")]}[command]
                r, mb = peak_memory_mb(args)
                self.assertSane(r)
                self.assertLess(mb, 1024, "%d MB for a file of %d bytes" % (mb, len(content)))


class JpegWriteTest(Case):
    """JPEG files written by `convert OUT.jpg` and rewritten by `jpeg-transcode`."""

    def convert(self, source, name, *options):
        out = WS.path(name)
        r = zynkit("convert", source, out, *options)
        if r.returncode != 0 and "unknown output format" in r.stderr:
            self.skipTest("zynkit convert cannot write JPEG in this build")
        self.assertOk(r)
        info = zynkit("info", out)
        self.assertOk(info)
        self.assertIn("data intact", info.stdout)
        return out, info.stdout

    def test_convert_options(self):
        need(self, "convert")
        big = WS.path("big.bmp")
        with open(big, "wb") as f:
            f.write(bmp_bytes(48, 40, 24, lambda x, y: (x * 5, y * 6, (x ^ y) * 4)))
        cases = [
            ("default", [], [r"baseline sequential", r"48x40, 8-bit, 3 components", r"sampling 2x2"]),
            ("quality 100", ["--quality", "100"], [r"baseline sequential"]),
            ("quality 1", ["--quality", "1"], [r"baseline sequential"]),
            ("progressive", ["--progressive"], [r"progressive, Huffman \(SOF2\)", r"frame: progressive"]),
            ("optimized", ["--optimize"], [r"baseline sequential"]),
            ("no subsampling", ["--sample", "1x1"], [r"component 0: id 1, sampling 1x1"]),
            ("grey", ["--grayscale"], [r"1 component\b", r"grayscale"]),
            ("restarts", ["--restart", "1"], [r"restart interval: \d+ MCUs", r"restart markers: [1-9]"]),
        ]
        for name, options, patterns in cases:
            with self.subTest(case=name):
                _, info = self.convert(big, "opt.jpg", *options)
                for pat in patterns:
                    self.assertRegex(info, pat)
        for name, options in (("quality 0", ["--quality", "0"]), ("quality 101", ["--quality", "101"]),
                              ("sampling 3x1", ["--sample", "3x1"]), ("depth", ["--depth", "8"])):
            with self.subTest(bad=name):
                self.assertFails(zynkit("convert", big, WS.path("bad.jpg"), *options))

    def test_convert_tiff(self):
        need(self, "convert")
        for kind, patterns in (("tiff", [r"12x7, 8-bit, 1 component\b"]),
                               ("tiff-be", [r"9x5, 8-bit, 3 components"])):
            with self.subTest(source=kind):
                _, info = self.convert(WS.files[kind], "from-tiff.jpg")
                for pat in patterns:
                    self.assertRegex(info, pat)

    def test_transcode(self):
        need(self, "jpeg-transcode")
        for kind in ("jpeg", "jpeg-grey", "jpeg-progressive", "jpeg-h2v1"):
            for mode, process in (([], None), (["--progressive"], "progressive"), (["--optimize"], "sequential")):
                with self.subTest(source=kind, mode=mode):
                    once, twice = WS.path("t1.jpg"), WS.path("t2.jpg")
                    self.assertOk(zynkit("jpeg-transcode", WS.files[kind], once, *mode))
                    before = zynkit("info", WS.files[kind]).stdout
                    info = zynkit("info", once)
                    self.assertOk(info)
                    self.assertIn("data intact", info.stdout)
                    size = re.search(r"frame: \w+, (\d+x\d+, 8-bit, \d+ components?)", before).group(1)
                    self.assertIn(size, info.stdout)
                    if process:
                        self.assertIn("frame: " + process, info.stdout)
                    # The same coefficients give the same file again.
                    self.assertOk(zynkit("jpeg-transcode", once, twice, *mode))
                    with open(once, "rb") as a, open(twice, "rb") as b:
                        self.assertEqual(a.read(), b.read())

    def test_transcode_errors(self):
        need(self, "jpeg-transcode")
        for args in ([WS.files["bmp"], WS.path("x.jpg")],
                     [WS.files["jpeg"], WS.path("x.jpg"), "--progressive", "--optimize"],
                     [WS.files["jpeg"], os.path.join(WS.dir, "no-such-dir", "x.jpg")],
                     [WS.path("missing.jpg"), WS.path("x.jpg")]):
            with self.subTest(args=args[2:] or args[0]):
                self.assertFails(zynkit("jpeg-transcode", *args))


class SoundMakersTest(Case):
    def test_tone_and_hello(self):
        cases = [
            # Durations are rounded to whole periods: 441 Hz has 100 samples a period.
            (["tone", "--secs", "0.5", "--freq", "441"], 44100, 22100),
            (["tone", "--secs", "0.25", "--freq", "441"], 44100, 11000),
            (["tone", "--shape", "square", "--secs", "0.1"], 44100, None),
            (["tone", "--shape", "noise", "--secs", "0.2"], 44100, None),
            (["hello"], 11025, None),
        ]
        for args, rate, frames in cases:
            with self.subTest(args=args):
                need(self, args[0])
                out = WS.path("made-%s.wav" % "-".join(args).replace(".", "_"))
                r = zynkit(*(args + [out]))
                self.assertOk(r)
                with wave.open(out, "rb") as w:
                    self.assertEqual(w.getframerate(), rate)
                    self.assertEqual(w.getnchannels(), 1)
                    self.assertGreater(w.getnframes(), 0)
                    if frames is not None:
                        self.assertEqual(w.getnframes(), frames)
                info = zynkit("info", out)
                self.assertOk(info)
                self.assertRegex(info.stdout, r"rate:\s+%d Hz" % rate)


class ToneShapeTest(Case):
    """The waveforms, sample by sample: 441 Hz at 44100 Hz is 100 samples a period."""

    def samples(self, *args):
        out = WS.path("shape.wav")
        self.assertOk(zynkit("tone", "--freq", "441", "--secs", "0.05", *args, out))
        with wave.open(out, "rb") as w:
            n = w.getnframes()
            return struct.unpack("<%dh" % n, w.readframes(n))

    def test_whole_periods(self):
        need(self, "tone")
        for periods in (1, 9, 10, 18, 22, 29, 150):
            with self.subTest(periods=periods):
                out = WS.path("periods.wav")
                self.assertOk(zynkit("tone", "--freq", "441", "--secs", repr(periods / 441), out))
                with wave.open(out, "rb") as w:
                    frames = w.getnframes()
                self.assertEqual(frames, periods * 100)

    def test_shapes(self):
        need(self, "tone")
        full = 32767
        cases = [
            (["--shape", "sine"], lambda i: full * math.sin(2 * math.pi * i / 100), 2),
            (["--shape", "sine", "--phase", "90"], lambda i: -full * math.sin(2 * math.pi * i / 100), 2),
            (["--shape", "square"], lambda i: full if i % 100 < 50 else -full, 0),
            (["--shape", "sawtooth"], lambda i: -full + 2 * full * (i % 100) / 100, 2),
            (["--shape", "impulse"], lambda i: full if i % 100 == 0 else 0, 0),
        ]
        for args, expected, tol in cases:
            with self.subTest(args=args):
                got = self.samples(*args)
                self.assertEqual(len(got), 2200)
                worst = max(range(len(got)), key=lambda i: abs(got[i] - expected(i)))
                self.assertLessEqual(abs(got[worst] - expected(worst)), tol,
                                     "sample %d is %d, not %.1f" % (worst, got[worst], expected(worst)))
        noise = self.samples("--shape", "noise")
        self.assertEqual(len(noise), 2200)
        self.assertNotEqual(noise[:100], noise[100:200])
        self.assertGreater(len(set(noise)), 1000)
        self.assertLess(abs(sum(noise) / len(noise)), 3000)


class ProgressTest(Case):
    """The progress bar goes to a terminal only."""

    def run_with_stderr(self, args, stderr):
        p = subprocess.run([ZYNKIT] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=stderr, env=base_env(), timeout=TIMEOUT)
        return p

    def on_terminal(self, args):
        """Runs with stderr on a pseudo-terminal; returns (status, what it drew)."""
        master, slave = pty.openpty()
        try:
            p = subprocess.Popen([ZYNKIT] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=slave, env=base_env())
            os.close(slave)
            slave = None
            seen = b""
            while True:
                ready, _, _ = select.select([master], [], [], TIMEOUT)
                if not ready:
                    break
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the other end is closed
                    break
                if not chunk:
                    break
                seen += chunk
            return p.wait(TIMEOUT), seen
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)

    @staticmethod
    def long_wav():
        path = WS.path("long.wav")
        if not os.path.exists(path):
            write_wav(path, 2, 44100, 2, 3 * 44100)
        return path

    def test_progress_bars(self):
        source = max(WS.oga + [WS.files["ogg"]], key=os.path.getsize)
        cases = [
            ("decode", ["decode", source, WS.path("progress.wav")], b"decoding"),
            ("ogg-check", ["ogg-check", source], b"checking"),
            ("play", ["play", "--out", WS.path("progress.raw"), self.long_wav()], b"playing"),
        ]
        for name, args, label in cases:
            with self.subTest(command=name):
                need(self, name)
                r = zynkit(*args)
                self.assertOk(r)  # which also checks that nothing was drawn into the pipe
                status, seen = self.on_terminal(args)
                self.assertEqual(status, 0, seen)
                self.assertIn(label, seen)
                self.assertEqual(seen.count(b"100%"), 1, seen[-400:])
                self.assertIn(b"\r", seen)


def main():
    global ZYNKIT, MEDIA, SAMPLES
    if len(sys.argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    ZYNKIT, MEDIA, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:4])
    if not os.access(ZYNKIT, os.X_OK):
        sys.stderr.write("cli_test.py: '%s' is not an executable\n" % ZYNKIT)
        return 2
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[4:], exit=False, verbosity=1)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
