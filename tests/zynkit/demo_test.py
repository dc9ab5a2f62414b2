#!/usr/bin/env python3
"""End-to-end tests of `zynkit demo`, `zynkit view` and `zynkit play`.

usage: demo_test.py ZYNKIT SOURCE_DIR [unittest options]

The demo runs headless on the "dummy" display and the "disk" audio writer.
Its fixed-clock run must give the screenshot and audio whose hashes are
checked in beside this file (tests/zynkit/demo.sha256); after a deliberate
change to the scene or its assets, scripts/make-demo-assets.sh --hashes
writes them anew. A run that dies by a signal, hangs, or leaves a sanitizer
report fails whatever its exit status was.
"""

import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

ZYNKIT = None
SOURCE = None
TIMEOUT = 120
SANITIZER = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|"
                       r"AddressSanitizer:DEADLYSIGNAL|WARNING: ThreadSanitizer")
FIXED_FRAMES = 120


def run(*args, env=None, timeout=TIMEOUT, cwd=None):
    e = dict(os.environ)
    e.setdefault("ALSOFT_DRIVERS", "null")
    e.pop("DISPLAY", None)
    e.pop("ZYN_VIDEODRIVER", None)
    e.pop("ZYN_AUDIODRIVER", None)
    if env:
        e.update(env)
    try:
        p = subprocess.run([ZYNKIT] + [str(a) for a in args], stdin=subprocess.DEVNULL,
                           capture_output=True, env=e, timeout=timeout, cwd=cwd)
    except subprocess.TimeoutExpired:
        raise AssertionError("zynkit %s: no end within %d s" % (" ".join(map(str, args)), timeout))
    out = p.stdout.decode("utf-8", "replace")
    err = p.stderr.decode("utf-8", "replace")
    what = "zynkit %s -> %d\nstdout: %s\nstderr: %s" % (" ".join(map(str, args)), p.returncode,
                                                       out[-800:], err[-2000:])
    if p.returncode < 0 or SANITIZER.search(err):
        raise AssertionError("crash or sanitizer report: " + what)
    return p.returncode, out, err, what


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def checked_in_hashes():
    hashes = {}
    with open(os.path.join(SOURCE, "tests", "zynkit", "demo.sha256")) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                digest, name = line.split()
                hashes[name] = digest
    return hashes


class Work(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zynkit-demo-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)


class DemoTest(Work):
    def fixed_run(self, tag):
        shot, audio = self.path(tag + ".bmp"), self.path(tag + ".wav")
        rc, out, err, what = run("demo", "--frames", FIXED_FRAMES, "--fixed-clock",
                                 "--screenshot", shot, "--audio-out", audio, cwd=self.dir)
        self.assertEqual(rc, 0, what)
        return shot, audio, out

    def test_fixed_clock_is_reproducible_and_matches_the_checked_in_hashes(self):
        shot1, audio1, out = self.fixed_run("one")
        shot2, audio2, _ = self.fixed_run("two")
        self.assertIn("frames drawn: %d" % FIXED_FRAMES, out)
        self.assertIn('video "dummy", audio "disk"', out)
        # The picture: the whole screen as a 640x480 BMP.
        with open(shot1, "rb") as f:
            head = f.read(30)
        self.assertEqual(head[:2], b"BM")
        self.assertEqual(struct.unpack("<ii", head[18:26]), (640, 480))
        # The sound: exactly the frames shown, not silent, not clipped flat.
        with wave.open(audio1) as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth()), (2, 2))
            rate = w.getframerate()
            self.assertEqual(w.getnframes(), FIXED_FRAMES * rate // 60)
            pcm = struct.unpack("<%dh" % (w.getnframes() * 2), w.readframes(w.getnframes()))
        peak = max(abs(v) for v in pcm)
        self.assertGreater(peak, 1000, "the demo's audio is (nearly) silent")
        self.assertLess(sum(1 for v in pcm if abs(v) >= 32767), len(pcm) // 100, "clipped")
        self.assertEqual(sha256(shot1), sha256(shot2), "two fixed-clock runs drew different frames")
        self.assertEqual(sha256(audio1), sha256(audio2), "two fixed-clock runs made different audio")
        want = checked_in_hashes()
        self.assertEqual(sha256(shot1), want["screenshot.bmp"], "the last frame changed")
        self.assertEqual(sha256(audio1), want["audio.wav"], "the audio changed")

    def test_escape_and_close_request_end_the_demo_cleanly(self):
        for event, frame in (("escape", 7), ("quit", 3)):
            with self.subTest(event=event):
                rc, out, err, what = run("demo", "--seconds", 30, "--inject", "%d:%s" % (frame, event),
                                         "--inject", "1:space", cwd=self.dir)
                self.assertEqual(rc, 0, what)
                self.assertIn("frames drawn: %d" % frame, out, what)
                self.assertIn("quit by event", out, what)

    def test_a_timed_run_reports_its_frames_and_audio(self):
        rc, out, err, what = run("demo", "--seconds", 1, "--audio-out", self.path("a.wav"), cwd=self.dir)
        self.assertEqual(rc, 0, what)
        frames = int(re.search(r"frames drawn: (\d+)", out).group(1))
        self.assertGreater(frames, 20, what)  # paced to 60 per second, on a loaded machine
        self.assertLessEqual(frames, 62, what)
        self.assertRegex(out, r"frame time: mean [0-9.]+ ms, worst [0-9.]+ ms")
        self.assertRegex(out, r"audio: \d+ callbacks, \d+ under-runs, mixing callback used [0-9.]+% of one core")

    def test_with_a_display_it_opens_a_window(self):
        if not shutil.which("Xvfb"):
            self.skipTest("Xvfb is not installed")
        shot = self.path("x11.bmp")
        e = dict(os.environ)
        e.pop("ZYN_VIDEODRIVER", None)
        e.pop("ZYN_AUDIODRIVER", None)
        e.setdefault("ALSOFT_DRIVERS", "null")
        # A private server that picks its own free display number and tells
        # it: tests running at the same time never share one (choosing a
        # number from the lock files first races with other servers starting).
        rfd, wfd = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                  pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(wfd)
        try:
            number = b""
            with os.fdopen(rfd, "rb") as r:
                while not number.endswith(b"\n"):
                    chunk = r.read(1)
                    if not chunk:
                        break
                    number += chunk
            self.assertTrue(number.strip().isdigit(), "Xvfb did not start")
            e["DISPLAY"] = ":" + number.strip().decode()
            p = subprocess.run([ZYNKIT, "demo", "--frames", "30", "--fixed-clock", "--screenshot", shot,
                                "--inject", "20:quit"], capture_output=True, env=e, timeout=TIMEOUT, cwd=self.dir)
        finally:
            server.terminate()
            server.wait(timeout=30)
        out, err = p.stdout.decode(), p.stderr.decode()
        self.assertEqual(p.returncode, 0, out + err)
        self.assertFalse(SANITIZER.search(err), err)
        self.assertIn('video "x11"', out)
        self.assertIn("frames drawn: 20", out)
        self.assertTrue(os.path.getsize(shot) > 640 * 480 * 3)

    def test_bad_arguments_fail_with_a_message(self):
        for args in (["--frames", "0"], ["--seconds", "x"], ["--inject", "5:jump"], ["--bogus"],
                     ["--screenshot"]):
            with self.subTest(args=args):
                rc, out, err, what = run("demo", *args, cwd=self.dir)
                self.assertNotEqual(rc, 0, what)
                self.assertIn("zynkit: demo", err, what)


def bundled(*exts):
    found = []
    for d in ("samples", os.path.join("samples", "demo")):
        full = os.path.join(SOURCE, d)
        for name in sorted(os.listdir(full)):
            if name.lower().endswith(exts):
                found.append(os.path.join(full, name))
    return found


def write_au(path, encoding, rate, channels, data, size=None, offset=24):
    with open(path, "wb") as f:
        f.write(b".snd" + struct.pack(">IIIII", offset, len(data) if size is None else size,
                                      encoding, rate, channels))
        f.write(b"\0" * (offset - 24))
        f.write(data)


class ViewTest(Work):
    DUMMY = {"ZYN_VIDEODRIVER": "dummy"}

    def test_every_bundled_picture_is_shown(self):
        pictures = bundled(".jpg", ".bmp", ".tif")
        self.assertTrue(pictures, "no bundled pictures")
        shot = self.path("last.bmp")
        rc, out, err, what = run("view", "--screenshot", shot, *pictures, env=self.DUMMY)
        self.assertEqual(rc, 0, what)
        self.assertIn("%d pictures shown" % len(pictures), out)
        self.assertTrue(os.path.getsize(shot) > 1000)

    def test_hostile_files_fail_clearly(self):
        jpg = [p for p in bundled(".jpg")][0]
        with open(jpg, "rb") as f:
            jpeg = f.read()
        tif = [p for p in bundled(".tif")][0]
        with open(tif, "rb") as f:
            tiff = f.read()
        huge = bytearray(tiff)
        # Width and length claimed as 60000 x 60000 in the first directory.
        ifd = struct.unpack("<I", huge[4:8])[0]
        count = struct.unpack("<H", huge[ifd:ifd + 2])[0]
        for i in range(count):
            at = ifd + 2 + 12 * i
            tag, typ = struct.unpack("<HH", huge[at:at + 4])
            if tag in (256, 257):
                huge[at + 8:at + 12] = struct.pack("<I", 60000) if typ == 4 else struct.pack("<HH", 60000, 0)
        cases = {
            "empty.jpg": b"",
            "garbage.tif": b"II*\0" + b"\xff" * 64,
            "header-only.jpg": jpeg[:200],
            "huge.tif": bytes(huge),
            "text.bmp": b"BM" + b"not a bitmap at all" * 3,
            "short.tif": tiff[:40],
        }
        for name, data in cases.items():
            with self.subTest(file=name):
                p = self.path(name)
                with open(p, "wb") as f:
                    f.write(data)
                rc, out, err, what = run("view", p, env=self.DUMMY)
                self.assertNotEqual(rc, 0, what)
                self.assertIn("zynkit: ", err, what)
                self.assertIn(name, err, what)

    def test_no_display_is_said_plainly(self):
        pictures = bundled(".jpg")
        rc, out, err, what = run("view", pictures[0])
        self.assertNotEqual(rc, 0, what)
        self.assertIn("no display", err, what)


class PlayTest(Work):
    def play(self, path, *extra):
        out_raw = self.path("out.raw")
        rc, out, err, what = run("play", "--driver", "disk", "--out", out_raw, *extra, path,
                                 env={"ZYN_DISKAUDIODELAY": "0"})
        size = os.path.getsize(out_raw) if os.path.exists(out_raw) else 0
        return rc, out, err, what, size

    def test_every_bundled_sound_plays(self):
        sounds = bundled(".wav", ".au", ".ogg", ".oga")
        self.assertTrue(sounds, "no bundled sounds")
        for path in sounds:
            with self.subTest(file=os.path.basename(path)):
                rc, out, err, what, size = self.play(path)
                self.assertEqual(rc, 0, what)
                self.assertIn("played", out)
                self.assertGreater(size, 0, what)

    def test_au_encodings(self):
        n = 4000
        ramp16 = b"".join(struct.pack(">h", (i * 16) - 32000) for i in range(n))
        cases = [("mulaw", 1, bytes(range(256)) * 16, 2), ("alaw", 27, bytes(range(256)) * 16, 2),
                 ("linear8", 2, bytes((i % 200) for i in range(n)), 1), ("linear16", 3, ramp16, 2)]
        for name, enc, data, out_width in cases:
            with self.subTest(encoding=name):
                p = self.path(name + ".au")
                write_au(p, enc, 8000, 1, data)
                rc, out, err, what, size = self.play(p)
                self.assertEqual(rc, 0, what)
                samples = len(data) if enc in (1, 2, 27) else len(data) // 2
                self.assertIn("played %.3f s" % (samples / 8000), out, what)

    def test_chained_links_with_other_rates_are_converted(self):
        media = os.path.join(SOURCE, "tests", "media", "vorbis")
        # 44.1 kHz, then 96 kHz, then 22.05 kHz links.
        names = ["bell.oga", "camera-shutter.oga", "service-login.oga"]
        chain = self.path("chain.ogg")
        with open(chain, "wb") as out:
            for n in names:
                with open(os.path.join(media, n), "rb") as f:
                    out.write(f.read())
        rc, out, err, what, size = self.play(chain)
        self.assertEqual(rc, 0, what)
        self.assertIn("44100 Hz, 2 channel(s)", out, what)
        seconds = float(re.search(r"played ([0-9.]+) s", out).group(1))
        # zyn converts rates by powers of two only: the 22.05 kHz link is
        # doubled (2.180 s), the 96 kHz one halved to 41867 frames played at
        # 44.1 kHz (0.949 s), the first link kept (0.139 s).
        self.assertAlmostEqual(seconds, (6151 + 41867 + 2 * 48066) / 44100, delta=0.002, msg=what)
        # The disk writer writes whole device buffers: the last one is padded.
        self.assertGreaterEqual(size / 4 / 44100, seconds - 0.001, what)

    def test_hostile_and_wrong_files_fail_clearly(self):
        ogg = os.path.join(SOURCE, "samples", "bell.oga")
        with open(ogg, "rb") as f:
            good = f.read()
        cases = {
            "cut.ogg": good[:300],
            "noise.ogg": b"OggS" + bytes((i * 73) % 256 for i in range(3000)),
            "short.au": b".snd\0\0\0\x18",
        }
        for name, data in cases.items():
            with self.subTest(file=name):
                p = self.path(name)
                with open(p, "wb") as f:
                    f.write(data)
                rc, out, err, what, size = self.play(p)
                self.assertNotEqual(rc, 0, what)
                self.assertIn("zynkit: ", err, what)
        au_cases = [("offset-past-end.au", dict(encoding=3, rate=8000, channels=1, data=b"\0" * 10, offset=4096)),
                    ("five-channels.au", dict(encoding=3, rate=8000, channels=5, data=b"\0" * 100)),
                    ("zero-rate.au", dict(encoding=3, rate=0, channels=1, data=b"\0" * 100)),
                    ("float.au", dict(encoding=6, rate=8000, channels=1, data=b"\0" * 100))]
        for name, kw in au_cases:
            with self.subTest(file=name):
                p = self.path(name)
                offset = kw.pop("offset", 24)
                with open(p, "wb") as f:
                    f.write(b".snd" + struct.pack(">IIIII", offset, len(kw["data"]), kw["encoding"],
                                                  kw["rate"], kw["channels"]) + kw["data"])
                rc, out, err, what, size = self.play(p)
                self.assertNotEqual(rc, 0, what)
                self.assertIn("zynkit: ", err, what)
        pic = bundled(".jpg")[0]
        rc, out, err, what, size = self.play(pic)
        self.assertNotEqual(rc, 0, what)
        self.assertIn("not a sound", err, what)


if __name__ == "__main__":
    ZYNKIT, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
