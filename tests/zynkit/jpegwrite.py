"""A small baseline JPEG writer for the zynkit tests: a real forward DCT, one
quantizer for every component, and Huffman tables in which every DC size
has a 4-bit code and every AC symbol an 8-bit one, so no statistics are
needed. Optional luma subsampling and restart markers."""

import math, struct

_COS = [[math.cos((2 * x + 1) * u * math.pi / 16) for x in range(8)] for u in range(8)]
_ZIGZAG = sorted(((x, y) for y in range(8) for x in range(8)),
                 key=lambda p: (p[0] + p[1], p[1] if (p[0] + p[1]) % 2 == 0 else p[0]))
_AC_SYMBOLS = [0x00, 0xF0] + [(r << 4) | s for r in range(16) for s in range(1, 11)]


def _fdct(block):
    out = [0] * 64
    for v in range(8):
        for u in range(8):
            s = sum(block[y * 8 + x] * _COS[u][x] * _COS[v][y] for y in range(8) for x in range(8))
            cu = math.sqrt(0.5) if u == 0 else 1
            cv = math.sqrt(0.5) if v == 0 else 1
            out[v * 8 + u] = s * cu * cv / 4
    return out


class _Bits:
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, length):
        for i in range(length - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc, self.n = 0, 0

    def flush(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)


def _category(v):
    return 0 if v == 0 else int(abs(v)).bit_length()


def _put_value(bits, v, size):
    if size:
        bits.put(v if v > 0 else v + (1 << size) - 1, size)


def _encode_dc(bits, diff):
    size = _category(diff)
    bits.put(size, 4)
    _put_value(bits, diff, size)


def _encode_ac(bits, q, ss, se):
    """Coefficients ss..se of one block (zigzag order); EOB when they end early."""
    run = 0
    last = max([k for k in range(ss, se + 1) if q[k]], default=ss - 1)
    for k in range(ss, last + 1):
        if q[k] == 0:
            run += 1
            continue
        while run > 15:
            bits.put(_AC_SYMBOLS.index(0xF0), 8)
            run -= 16
        size = _category(q[k])
        bits.put(_AC_SYMBOLS.index((run << 4) | size), 8)
        _put_value(bits, q[k], size)
        run = 0
    if last < se:
        bits.put(0, 8)  # EOB (in a progressive scan: a run of one block)


def jpeg_bytes(width, height, pixel, components=3, h=1, v=1, quant=4, restart=0, progressive=False):
    """A baseline (or, with spectral selection only, progressive) JPEG;
    pixel(x, y) gives (r, g, b). Luma sampled h x v, chroma 1 x 1. Restart
    markers only in baseline files."""
    def plane(c):
        def get(x, y):
            r, g, b = pixel(min(x, width - 1), min(y, height - 1))
            if components == 1 or c == 0:
                return 0.299 * r + 0.587 * g + 0.114 * b
            if c == 1:
                return -0.168736 * r - 0.331264 * g + 0.5 * b + 128
            return 0.5 * r - 0.418688 * g - 0.081312 * b + 128
        return get

    comps = [(1, h, v)] if components == 1 else [(1, h, v), (2, 1, 1), (3, 1, 1)]
    hmax, vmax = max(c[1] for c in comps), max(c[2] for c in comps)
    mcux, mcuy = -(-width // (8 * hmax)), -(-height // (8 * vmax))

    # Quantized coefficients of every block of the MCU-padded grid.
    coefs = []
    for ci, (cid, ch, cv) in enumerate(comps):
        get = plane(ci)
        sx, sy = hmax // ch, vmax // cv
        grid = {}
        for by in range(mcuy * cv):
            for bx in range(mcux * ch):
                block = []
                for y in range(8):
                    for x in range(8):
                        px, py = (bx * 8 + x) * sx, (by * 8 + y) * sy
                        acc = sum(get(px + i, py + j) for j in range(sy) for i in range(sx))
                        block.append(acc / (sx * sy) - 128)
                c = _fdct(block)
                grid[by, bx] = [max(-1023, min(1023, int(round(c[y * 8 + x] / quant)))) for x, y in _ZIGZAG]
        coefs.append(grid)

    def interleaved(dc_only):
        bits = _Bits()
        pred = [0] * len(comps)
        mcus = 0
        for my in range(mcuy):
            for mx in range(mcux):
                if restart and not progressive and mcus and mcus % restart == 0:
                    bits.flush()
                    bits.out += bytes([0xFF, 0xD0 + (mcus // restart - 1) % 8])
                    pred = [0] * len(comps)
                mcus += 1
                for ci, (cid, ch, cv) in enumerate(comps):
                    for by in range(cv):
                        for bx in range(ch):
                            q = coefs[ci][my * cv + by, mx * ch + bx]
                            _encode_dc(bits, q[0] - pred[ci])
                            pred[ci] = q[0]
                            if not dc_only:
                                _encode_ac(bits, q, 1, 63)
        bits.flush()
        return bytes(bits.out)

    def ac_scan(ci, ss, se):
        cid, ch, cv = comps[ci]
        cols = -(-(-(-width * ch // hmax)) // 8)
        rows = -(-(-(-height * cv // vmax)) // 8)
        bits = _Bits()
        for by in range(rows):
            for bx in range(cols):
                _encode_ac(bits, coefs[ci][by, bx], ss, se)
        bits.flush()
        return bytes(bits.out)

    def seg(marker, body):
        return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body

    def sos(ids, ss, se):
        return seg(0xDA, bytes([len(ids)]) + b"".join(bytes([i, 0x00]) for i in ids) + bytes([ss, se, 0]))

    out = b"\xFF\xD8" + seg(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")
    out += seg(0xDB, b"\0" + bytes([quant] * 64))
    out += seg(0xC2 if progressive else 0xC0, struct.pack(">BHHB", 8, height, width, len(comps)) +
               b"".join(bytes([cid, (ch << 4) | cv, 0]) for cid, ch, cv in comps))
    dc_counts = [0, 0, 0, 12] + [0] * 12
    ac_counts = [0] * 7 + [len(_AC_SYMBOLS)] + [0] * 8
    out += seg(0xC4, b"\x00" + bytes(dc_counts) + bytes(range(12)) +
               b"\x10" + bytes(ac_counts) + bytes(_AC_SYMBOLS))
    if restart and not progressive:
        out += seg(0xDD, struct.pack(">H", restart))
    ids = [c[0] for c in comps]
    if not progressive:
        return out + sos(ids, 0, 63) + interleaved(False) + b"\xFF\xD9"
    out += sos(ids, 0, 0) + interleaved(True)
    for ci in range(len(comps)):
        for ss, se in ((1, 5), (6, 63)):
            out += sos([ids[ci]], ss, se) + ac_scan(ci, ss, se)
    return out + b"\xFF\xD9"
