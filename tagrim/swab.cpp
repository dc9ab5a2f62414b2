// Byte swapping and bit reversal.
#include "tagrim/tiffint.h"

namespace {

// Two byte-indexed tables filled at compile time: the bit-reversed value and the value itself.
// Sharing one shape lets a caller apply either without branching per byte.
struct BitRev {
  unsigned char rev[256];
  unsigned char id[256];
  constexpr BitRev() : rev(), id() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      // Bit b counted from the low end sets bit b counted from the high end, so 0x03 becomes 0xC0.
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      rev[i] = (unsigned char)r;
      id[i] = (unsigned char)i;
    }
  }
};
constexpr BitRev kBitRev;

}  // namespace

extern "C" {

void TIFFSwabShort(uint16_t *wp) { *wp = (uint16_t)((*wp >> 8) | (*wp << 8)); }
void TIFFSwabLong(uint32_t *lp) { *lp = __builtin_bswap32(*lp); }
// The swap is done on an integer copy, since swapped bytes need not form a valid double and memcpy
// avoids aliasing trouble.
void TIFFSwabDouble(double *dp) {
  uint64_t v;
  std::memcpy(&v, dp, 8);
  v = __builtin_bswap64(v);
  std::memcpy(dp, &v, 8);
}
void TIFFSwabArrayOfShort(uint16_t *wp, unsigned long n) {
  for (unsigned long i = 0; i < n; ++i) wp[i] = (uint16_t)((wp[i] >> 8) | (wp[i] << 8));
}
// n counts triples; the middle byte stays in place.
void TIFFSwabArrayOfTriples(uint8_t *tp, unsigned long n) {
  for (unsigned long i = 0; i < n; ++i, tp += 3) {
    uint8_t t = tp[2];
    tp[2] = tp[0];
    tp[0] = t;
  }
}
void TIFFSwabArrayOfLong(uint32_t *lp, unsigned long n) {
  for (unsigned long i = 0; i < n; ++i) lp[i] = __builtin_bswap32(lp[i]);
}
void TIFFSwabArrayOfDouble(double *dp, unsigned long n) {
  for (unsigned long i = 0; i < n; ++i) TIFFSwabDouble(dp + i);
}
const unsigned char *TIFFGetBitRevTable(int reversed) { return reversed ? kBitRev.rev : kBitRev.id; }
void TIFFReverseBits(unsigned char *cp, unsigned long n) {
  for (unsigned long i = 0; i < n; ++i) cp[i] = kBitRev.rev[cp[i]];
}

}  // extern "C"

// After-decode operations: the byte count must be a multiple of the unit.
void _TIFFNoPostDecode(TIFF *, uint8_t *, tsize_t) {}
// The bound leaves an odd last byte untouched. The wider versions below treat an incomplete tail
// the same way.
void _TIFFSwab16BitData(TIFF *, uint8_t *buf, tsize_t cc) {
  for (tsize_t i = 0; i + 1 < cc; i += 2) {
    uint8_t t = buf[i];
    buf[i] = buf[i + 1];
    buf[i + 1] = t;
  }
}
void _TIFFSwab24BitData(TIFF *, uint8_t *buf, tsize_t cc) {
  for (tsize_t i = 0; i + 2 < cc; i += 3) {
    uint8_t t = buf[i];
    buf[i] = buf[i + 2];
    buf[i + 2] = t;
  }
}
// memcpy lets buf have any alignment.
void _TIFFSwab32BitData(TIFF *, uint8_t *buf, tsize_t cc) {
  for (tsize_t i = 0; i + 3 < cc; i += 4) {
    uint32_t v;
    std::memcpy(&v, buf + i, 4);
    v = __builtin_bswap32(v);
    std::memcpy(buf + i, &v, 4);
  }
}
void _TIFFSwab64BitData(TIFF *, uint8_t *buf, tsize_t cc) {
  for (tsize_t i = 0; i + 7 < cc; i += 8) {
    uint64_t v;
    std::memcpy(&v, buf + i, 8);
    v = __builtin_bswap64(v);
    std::memcpy(buf + i, &v, 8);
  }
}

// Extraction of a value held inside a directory entry: (value >> shift) & mask.
const int _TIFFTypeShiftLE[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Indexed by field type. Short values sit at the high end of a big-endian entry: a SHORT in
// 0x12340000 is shifted by 16 to give 0x1234.
const int _TIFFTypeShiftBE[14] = {0, 24, 0, 16, 0, 0, 24, 24, 16, 0, 0, 0, 0, 0};
// Entry 0, no type, masks everything away.
const uint32_t _TIFFTypeMask[14] = {0,          0xff,       0xffffffff, 0xffff,     0xffffffff,
                                    0xffffffff, 0xff,       0xff,       0xffff,     0xffffffff,
                                    0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff};
