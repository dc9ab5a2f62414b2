#!/usr/bin/env python3
"""End-to-end tests of `zynkit encode`.

usage: encode_test.py ZYNKIT MEDIA_DIR SAMPLES_DIR [unittest options]

Every case runs the real binary (through the helpers of cli_test.py) and
reads the stream it made back with `zynkit decode` and `zynkit info`.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import shutil
import unittest
import wave

import cli_test
from cli_test import Case, base_env, need, zynkit


def write_raw(path, fmt, channels, frames):
    """Headerless samples: a slow ramp per channel; returns the bytes."""
    codes = {"s8": "b", "u8": "B", "s16le": "<h", "s16be": ">h", "u16le": "<H", "u16be": ">H",
             "s32le": "<i", "s32be": ">i", "f32le": "<f", "f32be": ">f", "f64le": "<d", "f64be": ">d"}
    data = bytearray()
    for i in range(frames):
        for c in range(channels):
            v = ((i * (3 + c)) % 200 - 100) / 200.0  # -0.5 .. 0.5
            if fmt in ("s24le", "s24be"):
                w = int(v * 8388607) & 0xFFFFFF
                b = w.to_bytes(3, "little")
                data += b if fmt == "s24le" else b[::-1]
                continue
            code = codes[fmt]
            kind = code[-1]
            if kind in "fd":
                data += struct.pack(code, v)
            else:
                bits = {"b": 8, "B": 8, "h": 16, "H": 16, "i": 32}[kind]
                s = int(v * ((1 << (bits - 1)) - 1))
                data += struct.pack(code, s + (1 << (bits - 1)) if kind in "BH" else s)
    with open(path, "wb") as f:
        f.write(bytes(data))
    return bytes(data)


def write_au(path, encoding, rate, channels, frames, width, size_field=None):
    data = bytes((i * 7 + (i // 5)) & 0xFF for i in range(frames * channels * width))
    size = len(data) if size_field is None else size_field
    with open(path, "wb") as f:
        f.write(b".snd" + struct.pack(">IIIII", 32, size, encoding, rate, channels) + b"note\0\0\0\0" + data)


def sine_wav(path, channels, rate, frames, width=2, noise=0.0):
    import math
    import random
    rng = random.Random(frames)
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        data = bytearray()
        for i in range(frames):
            for c in range(channels):
                v = 0.4 * math.sin(2 * math.pi * (440 + 220 * c) * i / rate) + noise * rng.uniform(-1, 1)
                data += struct.pack("<B", int(128 + 127 * v)) if width == 1 else struct.pack("<h", int(32767 * v))
        w.writeframes(bytes(data))


def decoded(test, ogg):
    """(channels, rate, frames) of the stream as `zynkit decode` reads it."""
    out = ogg + ".wav"
    test.assertOk(zynkit("decode", ogg, out))
    with wave.open(out, "rb") as w:
        return w.getnchannels(), w.getframerate(), w.getnframes()


class EncodeTest(Case):
    def setUp(self):
        need(self, "encode")
        self.dir = tempfile.mkdtemp(prefix="zynkit-encode-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def assertNoLeftovers(self):
        left = [n for n in os.listdir(self.dir) if ".part-" in n]
        self.assertEqual(left, [], "temporary files left behind")

    def test_inputs_round_trip(self):
        ws = cli_test.WS
        cases = []
        # WAV: 16-bit mono, 8-bit stereo, both ADPCM kinds (5 blocks, stereo).
        cases.append(("wav16", ws.files["wav"], [], 1, 22050, 5000))
        sine_wav(self.path("u8.wav"), 2, 11025, 7000, width=1)
        cases.append(("wav8", self.path("u8.wav"), [], 2, 11025, 7000))
        for kind in ("ima", "ms"):
            r = zynkit("info", ws.files[kind])
            frames = int(re.search(r"frames:\s+(\d+)", r.stdout).group(1))
            cases.append((kind, ws.files[kind], [], 2, 22050, frames))
        # AU: 16-bit, 24-bit, mu-law, A-law, float, double; one whose size
        # field says "unknown".
        for name, enc, width in (("au16", 3, 2), ("au24", 4, 3), ("mulaw", 1, 1), ("alaw", 27, 1),
                                 ("float", 6, 4), ("double", 7, 8), ("au8", 2, 1)):
            p = self.path(name + ".au")
            write_au(p, enc, 16000, 2, 3001, width)
            if enc in (6, 7):
                # Arbitrary bytes are not sensible floats: write a ramp.
                body = b"".join(struct.pack(">f" if enc == 6 else ">d", ((i % 100) - 50) / 100.0)
                                for i in range(3001 * 2))
                with open(p, "wb") as f:
                    f.write(b".snd" + struct.pack(">IIIII", 24, len(body), enc, 16000, 2) + body)
            cases.append((name, p, [], 2, 16000, 3001))
        write_au(self.path("unknown-size.au"), 3, 8000, 1, 2500, 2, size_field=0xFFFFFFFF)
        cases.append(("au-unknown-size", self.path("unknown-size.au"), [], 1, 8000, 2500))
        # Raw samples in every layout.
        for fmt, ch, rate in (("s16le", 2, 44100), ("s16be", 1, 8000), ("u8", 1, 8000), ("s8", 2, 22050),
                              ("u16le", 1, 16000), ("u16be", 2, 32000), ("s24le", 2, 48000), ("s24be", 1, 11025),
                              ("s32le", 1, 44100), ("s32be", 2, 16000), ("f32le", 6, 48000), ("f32be", 1, 96000),
                              ("f64le", 2, 44100), ("f64be", 1, 22050)):
            p = self.path(fmt + ".raw")
            write_raw(p, fmt, ch, 4000)
            cases.append(("raw-" + fmt, p, ["--raw-format", fmt, "--raw-channels", ch, "--raw-rate", rate],
                          ch, rate, 4000))
        for name, src, extra, channels, rate, frames in cases:
            with self.subTest(input=name):
                out = self.path(name + ".ogg")
                r = zynkit("encode", *extra, src, out)
                self.assertOk(r)
                self.assertEqual(os.path.abspath(src) == os.path.abspath(out), False)
                with open(out, "rb") as f:
                    data = f.read()
                self.assertEqual(data[:4], b"OggS")
                self.assertEqual(cli_test.vorbis_format(data), (rate, channels))
                self.assertEqual(decoded(self, out), (channels, rate, frames))
                # The summary: samples, duration and the bitrate produced.
                self.assertIn("%d samples" % frames, r.stdout)
                self.assertIn("%.3f s" % (frames / rate), r.stdout)
                self.assertRegex(r.stdout, r"\d+\.\d kbit/s")
        self.assertNoLeftovers()

    def test_headers_page_alone_and_lengths(self):
        """The three headers fill pages of their own; the last page is the
        end of the stream with the input's length as its granule."""
        for frames in (0, 1, 2048, 44100):
            with self.subTest(frames=frames):
                src = self.path("len.raw")
                write_raw(src, "s16le", 2, frames)
                out = self.path("len.ogg")
                self.assertOk(zynkit("encode", "--raw-rate", 44100, src, out))
                with open(out, "rb") as f:
                    data = f.read()
                pages = cli_test.split_pages(data)
                self.assertGreaterEqual(len(pages), 2)
                self.assertEqual(pages[0][5] & 2, 2, "first page not flagged as the start")
                self.assertEqual(pages[-1][5] & 4, 4, "last page not flagged as the end")
                self.assertEqual(struct.unpack_from("<q", pages[-1], 6)[0], frames)
                # The page that ends the third header packet holds nothing
                # after it: audio starts on a page of its own.
                done = 0
                for p in pages:
                    lacing = p[27:27 + p[26]]
                    ends = [i for i, v in enumerate(lacing) if v < 255]
                    if done + len(ends) >= 3:
                        third = ends[3 - done - 1]
                        self.assertEqual(third, len(lacing) - 1, "audio shares the last header page")
                        self.assertEqual(struct.unpack_from("<q", p, 6)[0], 0)
                        break
                    done += len(ends)
                else:
                    self.fail("fewer than three packets")
                self.assertEqual(decoded(self, out)[2], frames)

    def test_settings(self):
        src = self.path("music.wav")
        sine_wav(src, 2, 44100, 3 * 44100, noise=0.1)
        sizes = {}
        for name, args in (("q-1", ["-q", "-1"]), ("q3", []), ("q10", ["-q", "10"]),
                           ("q4.5", ["--quality", "4.5"]), ("b96", ["-b", "96"]),
                           ("b160-limits", ["-b", "160", "--min-bitrate", "120", "--max-bitrate", "200"]),
                           ("max128", ["--max-bitrate", "128"]), ("min64", ["--min-bitrate", "64"]),
                           ("lowpass", ["--lowpass", "8"])):
            with self.subTest(settings=name):
                out = self.path(name + ".ogg")
                r = zynkit("encode", *args, src, out)
                self.assertOk(r)
                self.assertEqual(decoded(self, out), (2, 44100, 3 * 44100))
                sizes[name] = os.path.getsize(out)
                info = zynkit("info", out)
                self.assertOk(info)
        self.assertLess(sizes["q-1"], sizes["q3"])
        self.assertLess(sizes["q3"], sizes["q10"])
        self.assertLess(sizes["lowpass"], sizes["q3"])

    def test_serial_and_comments(self):
        src = cli_test.WS.files["wav"]
        out = self.path("tagged.ogg")
        r = zynkit("encode", "--serial", 4000000000, "--title", "A Title", "--artist", "Somebody",
                   "--album", "Collected", "--comment", "GENRE=Test", "--comment", "NOTE=a=b",
                   src, out)
        self.assertOk(r)
        with open(out, "rb") as f:
            data = f.read()
        for o, n in cli_test.ogg_pages(data):
            self.assertEqual(struct.unpack_from("<I", data, o + 14)[0], 4000000000)
        info = zynkit("info", out)
        self.assertOk(info)
        for c in ("TITLE=A Title", "ARTIST=Somebody", "ALBUM=Collected", "GENRE=Test", "NOTE=a=b"):
            self.assertIn(c, info.stdout)
        # Without --serial two runs pick different serial numbers.
        serials = set()
        for i in range(2):
            p = self.path("s%d.ogg" % i)
            self.assertOk(zynkit("encode", src, p))
            with open(p, "rb") as f:
                serials.add(struct.unpack_from("<I", f.read(), 14)[0])
        self.assertEqual(len(serials), 2)

    def test_standard_input_and_output(self):
        src = cli_test.WS.files["wav"]
        with open(src, "rb") as f:
            wav = f.read()
        for to_stdout in (False, True):
            with self.subTest(stdout=to_stdout):
                out = self.path("piped.ogg")
                args = [cli_test.ZYNKIT, "encode", "-", "-" if to_stdout else out]
                p = subprocess.run(args, input=wav, capture_output=True, env=base_env(),
                                   timeout=cli_test.TIMEOUT)
                self.assertEqual(p.returncode, 0, p.stderr)
                err = p.stderr.decode("utf-8", "replace")
                self.assertIsNone(cli_test.SANITIZER.search(err), err)
                if to_stdout:
                    with open(out, "wb") as f:
                        f.write(p.stdout)
                    self.assertIn("5000 samples", err)  # the summary leaves stdout to the stream
                self.assertEqual(decoded(self, out), (1, 22050, 5000))
        # Raw samples through a pipe.
        raw = write_raw(self.path("pipe.raw"), "s16le", 2, 3000)
        p = subprocess.run([cli_test.ZYNKIT, "encode", "--raw-rate", "32000", "-", self.path("raw.ogg")],
                           input=raw, capture_output=True, env=base_env(), timeout=cli_test.TIMEOUT)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(decoded(self, self.path("raw.ogg")), (2, 32000, 3000))

    def test_bad_requests(self):
        src = cli_test.WS.files["wav"]
        not_audio = self.path("image.bmp")
        shutil.copy(cli_test.WS.files["bmp"], not_audio)
        truncated = self.path("truncated.wav")
        with open(src, "rb") as f:
            data = f.read()
        with open(truncated, "wb") as f:
            f.write(data[:30])
        bad_au = self.path("bad.au")
        write_au(bad_au, 23, 8000, 1, 100, 1)  # G.721 ADPCM
        zero_channels = self.path("zero.au")
        write_au(zero_channels, 3, 8000, 0, 100, 2)
        odd_rate = self.path("odd.raw")
        write_raw(odd_rate, "s16le", 1, 100)
        cases = [
            ("quality too high", ["-q", "11", src]),
            ("quality not a number", ["-q", "abc", src]),
            ("zero bitrate", ["-b", "0", src]),
            ("quality and bitrate", ["-q", "5", "-b", "128", src]),
            ("minimum above maximum", ["--min-bitrate", "200", "--max-bitrate", "100", src]),
            ("average outside the limits", ["-b", "300", "--max-bitrate", "200", src]),
            ("lowpass out of range", ["--lowpass", "1", src]),
            ("comment without =", ["--comment", "NOVALUE", src]),
            ("comment without tag", ["--comment", "=x", src]),
            ("unknown option", ["--frobnicate", src]),
            ("unknown raw format", ["--raw-format", "s12", src]),
            ("raw channels 0", ["--raw-channels", "0", src]),
            ("serial out of range", ["--serial", "5000000000", src]),
            ("not audio", [not_audio]),
            ("truncated WAV", [truncated]),
            ("AU encoding", [bad_au]),
            ("AU without channels", [zero_channels]),
            ("no template for the rate", ["--raw-rate", "300000", odd_rate]),
            ("bitrate at a rate without a bitrate scale", ["--raw-rate", "96000", "-b", "128", odd_rate]),
            ("missing input", [self.path("nothing-here.wav")]),
        ]
        for name, args in cases:
            with self.subTest(case=name):
                out = self.path("bad.ogg")
                r = zynkit("encode", *(args + [out]))
                self.assertFails(r)
                self.assertFalse(os.path.exists(out), "output written anyway")
        self.assertNoLeftovers()
        r = zynkit("encode", src)
        self.assertFails(r)
        self.assertEqual(r.returncode, 2)

    def test_input_and_output_are_kept_safe(self):
        src = self.path("in.wav")
        shutil.copy(cli_test.WS.files["wav"], src)
        with open(src, "rb") as f:
            original = f.read()
        # The same file, also by another name.
        link = self.path("link.wav")
        os.link(src, link)
        for out in (src, link):
            r = zynkit("encode", src, out)
            self.assertFails(r)
            with open(src, "rb") as f:
                self.assertEqual(f.read(), original)
        # A failed encode leaves an existing OUT as it was; a good one
        # replaces it whole.
        out = self.path("kept.ogg")
        with open(out, "wb") as f:
            f.write(b"previous")
        bad = self.path("bad.wav")
        with open(bad, "wb") as f:
            f.write(original[:40])
        self.assertFails(zynkit("encode", bad, out))
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"previous")
        self.assertOk(zynkit("encode", src, out))
        self.assertEqual(decoded(self, out), (1, 22050, 5000))
        self.assertNoLeftovers()

    def test_progress_on_a_terminal_only(self):
        src = self.path("long.wav")
        sine_wav(src, 2, 44100, 2 * 44100)
        args = ["encode", src, self.path("progress.ogg")]
        self.assertOk(zynkit(*args))  # no bar drawn into a pipe
        status, seen = cli_test.ProgressTest.on_terminal(self, args)
        self.assertEqual(status, 0, seen)
        self.assertIn(b"encoding", seen)
        self.assertEqual(seen.count(b"100%"), 1, seen[-400:])


def main():
    if len(sys.argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    cli_test.ZYNKIT, cli_test.MEDIA, cli_test.SAMPLES = (os.path.abspath(a) for a in sys.argv[1:4])
    if not os.access(cli_test.ZYNKIT, os.X_OK):
        sys.stderr.write("encode_test.py: '%s' is not an executable\n" % cli_test.ZYNKIT)
        return 2
    cli_test.WS = cli_test.Workspace()
    try:
        program = unittest.main(argv=[sys.argv[0]] + sys.argv[4:], exit=False, verbosity=1)
    finally:
        cli_test.WS.close()
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
