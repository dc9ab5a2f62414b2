// YCbCr clumps to and from component rows. The references walk any
// sampling; the kernels unroll the samplings TIFF allows (1, 2 or 4 each
// way) with the factors known at compile time, and 4:2:0 clumps are built
// and taken apart eight at a time with byte shuffles where the processor has
// them (chosen at run time).
#include "tagrim/codecs/jpeg.h"

#if defined(__x86_64__) || defined(__i386__)
#define TAGRIM_JPEG_X86 1
#include <immintrin.h>
#else
#define TAGRIM_JPEG_X86 0
#endif

namespace tagrim_jpeg {

void clumps_from_planes_ref(uint8_t *out, const uint8_t *const *luma, const uint8_t *cb, const uint8_t *cr,
                            uint32_t clumps, int h, int v) {
  for (uint32_t c = 0; c < clumps; ++c) {
    for (int y = 0; y < v; ++y)
      for (int x = 0; x < h; ++x) *out++ = luma[y][(size_t)c * h + x];
    *out++ = cb[c];
    *out++ = cr[c];
  }
}

void planes_from_clumps_ref(const uint8_t *in, uint8_t *const *luma, uint8_t *cb, uint8_t *cr, uint32_t clumps,
                            int h, int v) {
  for (uint32_t c = 0; c < clumps; ++c) {
    for (int y = 0; y < v; ++y)
      for (int x = 0; x < h; ++x) luma[y][(size_t)c * h + x] = *in++;
    cb[c] = *in++;
    cr[c] = *in++;
  }
}

namespace {

template <int H, int V>
void pack(uint8_t *out, const uint8_t *const *luma, const uint8_t *cb, const uint8_t *cr, uint32_t clumps) {
  const uint8_t *rows[V];
  for (int y = 0; y < V; ++y) rows[y] = luma[y];
  for (uint32_t c = 0; c < clumps; ++c) {
    for (int y = 0; y < V; ++y) {
      for (int x = 0; x < H; ++x) out[y * H + x] = rows[y][x];
      rows[y] += H;
    }
    out[H * V] = cb[c];
    out[H * V + 1] = cr[c];
    out += H * V + 2;
  }
}

template <int H, int V>
void unpack(const uint8_t *in, uint8_t *const *luma, uint8_t *cb, uint8_t *cr, uint32_t clumps) {
  uint8_t *rows[V];
  for (int y = 0; y < V; ++y) rows[y] = luma[y];
  for (uint32_t c = 0; c < clumps; ++c) {
    for (int y = 0; y < V; ++y) {
      for (int x = 0; x < H; ++x) rows[y][x] = in[y * H + x];
      rows[y] += H;
    }
    cb[c] = in[H * V];
    cr[c] = in[H * V + 1];
    in += H * V + 2;
  }
}

#if TAGRIM_JPEG_X86

#define TAGRIM_SSSE3 __attribute__((target("ssse3")))

// Shuffle masks for eight 2x2 clumps (48 bytes) from the two luma rows
// interleaved in pairs (32 bytes, two registers) and Cb, Cr interleaved
// (16 bytes): output register r takes byte j from source s, or 0x80.
struct Masks {
  uint8_t m[3][3][16];
  Masks() {
    for (int r = 0; r < 3; ++r)
      for (int src = 0; src < 3; ++src)
        for (int b = 0; b < 16; ++b) {
          int j = r * 16 + b, k = j / 6, pos = j % 6, from, idx;
          if (pos < 4) {
            idx = 4 * k + pos;
            from = idx < 16 ? 0 : 1;
            idx &= 15;
          } else {
            from = 2;
            idx = 2 * k + pos - 4;
          }
          m[r][src][b] = (uint8_t)(from == src ? idx : 0x80);
        }
  }
};

TAGRIM_SSSE3 void pack22_ssse3(uint8_t *out, const uint8_t *const *luma, const uint8_t *cb, const uint8_t *cr,
                               uint32_t clumps) {
  static const Masks masks;
  const uint8_t *y0 = luma[0], *y1 = luma[1];
  uint32_t c = 0;
  __m128i m[3][3];
  for (int r = 0; r < 3; ++r)
    for (int src = 0; src < 3; ++src) m[r][src] = _mm_loadu_si128((const __m128i *)masks.m[r][src]);
  for (; c + 8 <= clumps; c += 8) {
    __m128i a = _mm_loadu_si128((const __m128i *)(y0 + 2 * c));
    __m128i b = _mm_loadu_si128((const __m128i *)(y1 + 2 * c));
    __m128i lo = _mm_unpacklo_epi16(a, b), hi = _mm_unpackhi_epi16(a, b);
    __m128i ch = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(cb + c)),
                                   _mm_loadl_epi64((const __m128i *)(cr + c)));
    for (int r = 0; r < 3; ++r) {
      __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(lo, m[r][0]), _mm_shuffle_epi8(hi, m[r][1])),
                               _mm_shuffle_epi8(ch, m[r][2]));
      _mm_storeu_si128((__m128i *)(out + 16 * r), v);
    }
    out += 48;
  }
  const uint8_t *rest[2] = {y0 + 2 * c, y1 + 2 * c};
  if (c < clumps) clumps_from_planes_ref(out, rest, cb + c, cr + c, clumps - c, 2, 2);
}

// The reverse: for each output (luma row 0, luma row 1, then Cb and Cr
// side by side) and each of the three input registers, where each output
// byte comes from, or 0x80.
struct UnpackMasks {
  uint8_t m[3][3][16];
  UnpackMasks() {
    for (int o = 0; o < 3; ++o)
      for (int r = 0; r < 3; ++r)
        for (int b = 0; b < 16; ++b) {
          int j;  // byte of the 48 input bytes
          if (o < 2) {
            int k = b / 2;
            j = 6 * k + 2 * o + (b & 1);
          } else {
            int k = b & 7;
            j = 6 * k + 4 + (b >> 3);
          }
          m[o][r][b] = (uint8_t)(j / 16 == r ? j % 16 : 0x80);
        }
  }
};

TAGRIM_SSSE3 void unpack22_ssse3(const uint8_t *in, uint8_t *const *luma, uint8_t *cb, uint8_t *cr,
                                 uint32_t clumps) {
  static const UnpackMasks masks;
  uint8_t *y0 = luma[0], *y1 = luma[1];
  __m128i m[3][3];
  for (int o = 0; o < 3; ++o)
    for (int r = 0; r < 3; ++r) m[o][r] = _mm_loadu_si128((const __m128i *)masks.m[o][r]);
  uint32_t c = 0;
  for (; c + 8 <= clumps; c += 8) {
    __m128i a = _mm_loadu_si128((const __m128i *)in), b = _mm_loadu_si128((const __m128i *)(in + 16)),
            d = _mm_loadu_si128((const __m128i *)(in + 32));
    __m128i out[3];
    for (int o = 0; o < 3; ++o)
      out[o] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[o][0]), _mm_shuffle_epi8(b, m[o][1])),
                            _mm_shuffle_epi8(d, m[o][2]));
    _mm_storeu_si128((__m128i *)(y0 + 2 * c), out[0]);
    _mm_storeu_si128((__m128i *)(y1 + 2 * c), out[1]);
    _mm_storel_epi64((__m128i *)(cb + c), out[2]);
    _mm_storel_epi64((__m128i *)(cr + c), _mm_srli_si128(out[2], 8));
    in += 48;
  }
  uint8_t *rest[2] = {y0 + 2 * c, y1 + 2 * c};
  if (c < clumps) planes_from_clumps_ref(in, rest, cb + c, cr + c, clumps - c, 2, 2);
}

bool has_ssse3() {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("ssse3");
}

#endif

using PackFn = void (*)(uint8_t *, const uint8_t *const *, const uint8_t *, const uint8_t *, uint32_t);
using UnpackFn = void (*)(const uint8_t *, uint8_t *const *, uint8_t *, uint8_t *, uint32_t);

// Index of a factor 1, 2 or 4; -1 for any other.
int slot(int f) { return f == 1 ? 0 : f == 2 ? 1 : f == 4 ? 2 : -1; }

const PackFn kPack[3][3] = {{pack<1, 1>, pack<1, 2>, pack<1, 4>},
                            {pack<2, 1>, pack<2, 2>, pack<2, 4>},
                            {pack<4, 1>, pack<4, 2>, pack<4, 4>}};
const UnpackFn kUnpack[3][3] = {{unpack<1, 1>, unpack<1, 2>, unpack<1, 4>},
                                {unpack<2, 1>, unpack<2, 2>, unpack<2, 4>},
                                {unpack<4, 1>, unpack<4, 2>, unpack<4, 4>}};

}  // namespace

void clumps_from_planes(uint8_t *out, const uint8_t *const *luma, const uint8_t *cb, const uint8_t *cr,
                        uint32_t clumps, int h, int v) {
#if TAGRIM_JPEG_X86
  static const bool ssse3 = has_ssse3();
  if (ssse3 && h == 2 && v == 2) return pack22_ssse3(out, luma, cb, cr, clumps);
#endif
  int sh = slot(h), sv = slot(v);
  if (sh < 0 || sv < 0) return clumps_from_planes_ref(out, luma, cb, cr, clumps, h, v);
  kPack[sh][sv](out, luma, cb, cr, clumps);
}

void planes_from_clumps(const uint8_t *in, uint8_t *const *luma, uint8_t *cb, uint8_t *cr, uint32_t clumps,
                        int h, int v) {
#if TAGRIM_JPEG_X86
  static const bool ssse3 = has_ssse3();
  if (ssse3 && h == 2 && v == 2) return unpack22_ssse3(in, luma, cb, cr, clumps);
#endif
  int sh = slot(h), sv = slot(v);
  if (sh < 0 || sv < 0) return planes_from_clumps_ref(in, luma, cb, cr, clumps, h, v);
  kUnpack[sh][sv](in, luma, cb, cr, clumps);
}

}  // namespace tagrim_jpeg
