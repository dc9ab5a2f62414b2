#!/usr/bin/env python3
"""Reads rectangles of the X display's root window for a test under Wine.

  win-display-grab.py DIR
      Serves requests until DIR/stop appears: a file DIR/N.req holding
      "x y w h" is answered with DIR/N.rgb (w x h pixels, 3 bytes each: red,
      green, blue, rows top to bottom) or DIR/N.err. The picture comes from
      the server itself (XGetImage of the root window of $DISPLAY), the way
      a screenshot tool would take it. A file DIR/N.cmd holding xdotool
      arguments is answered, once xdotool has sent that input to the
      server, with DIR/N.done (or DIR/N.err).
"""
import ctypes
import os
import shlex
import subprocess
import sys
import time


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


def shift_of(mask):
    s = 0
    while mask and not mask & 1:
        mask >>= 1
        s += 1
    return s


def main(folder):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        print("win-display-grab: no X display", file=sys.stderr)
        return 1
    root = x11.XDefaultRootWindow(dpy)
    while not os.path.exists(os.path.join(folder, "stop")):
        names = os.listdir(folder)
        for name in sorted(f for f in names if f.endswith(".cmd")):
            path = os.path.join(folder, name)
            with open(path) as f:
                args = shlex.split(f.read())
            os.remove(path)
            ok = subprocess.run(["xdotool"] + args).returncode == 0
            with open(path[:-4] + (".done" if ok else ".err"), "w") as f:
                f.write("")
        reqs = sorted(f for f in names if f.endswith(".req"))
        if not reqs:
            time.sleep(0.01)
            continue
        for name in reqs:
            path = os.path.join(folder, name)
            base = path[:-4]
            try:
                with open(path) as f:
                    x, y, w, h = (int(v) for v in f.read().split())
                os.remove(path)
                img = x11.XGetImage(dpy, root, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
                if not img:
                    raise RuntimeError("XGetImage failed")
                im = img.contents
                if im.bits_per_pixel != 32 or im.byte_order != 0:
                    raise RuntimeError("unexpected image layout")
                rs, gs, bs = shift_of(im.red_mask), shift_of(im.green_mask), shift_of(im.blue_mask)
                raw = ctypes.string_at(im.data, im.bytes_per_line * h)
                out = bytearray(w * h * 3)
                o = 0
                for j in range(h):
                    row = memoryview(raw)[j * im.bytes_per_line: j * im.bytes_per_line + 4 * w].cast("I")
                    for v in row:
                        out[o] = (v >> rs) & 0xFF
                        out[o + 1] = (v >> gs) & 0xFF
                        out[o + 2] = (v >> bs) & 0xFF
                        o += 3
                x11.XFree(im.data)
                x11.XFree(img)
                with open(base + ".tmp", "wb") as f:
                    f.write(out)
                os.replace(base + ".tmp", base + ".rgb")
            except Exception as e:  # answer the test rather than leave it waiting
                with open(base + ".err", "w") as f:
                    f.write(str(e))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
