// The SIMD YUV converters, written once for SSE2 and SSSE3: yuv_sse2.cpp and
// yuv_ssse3.cpp each include this file and build it for their own
// instruction set (everything here has internal linkage, so the two copies
// never mix). Sixteen pixels a step; the columns after the last whole step
// go to the table-driven converter, which these reproduce byte for byte:
//  - each chroma term trunc(k * (c - 128)) is sign(c) * ((|c| << s) * K >> 16)
//    with an unsigned 16-bit high product, checked below for every c;
//  - luma plus chroma is clamped to 0..255 by saturating packs, as the pixel
//    table's repeated ends do;
//  - each channel is placed by the shifts and mask the pixel table was built
//    from; whole-byte red-green-blue and blue-green-red pixels are put
//    together by byte interleaves and shuffles.
#pragma once

#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zyn/video/device/yuv_kernels.h"

namespace zyn::yuv {
namespace {

// Fixed-point chroma factors: |term| = ((|c| << shift) * factor) >> 16.
struct Fixed {
  double k;
  int shift;
  int factor;
};
constexpr Fixed kRed = {kVRed, 1, 45901}, kBlue = {kUBlue, 1, 58110};
constexpr Fixed kGreenV = {-kVGreen, 0, 46773}, kGreenU = {-kUGreen, 0, 22567};

constexpr bool exact(Fixed f) {
  for (int a = 0; a <= 128; ++a) {
    int want = static_cast<int>(f.k * a);
    if ((((a << f.shift) * f.factor) >> 16) != want || static_cast<int>(-f.k * a) != -want) return false;
  }
  return true;
}
static_assert(exact(kRed) && exact(kBlue) && exact(kGreenV) && exact(kGreenU),
              "fixed-point chroma factors must give the colour table");

inline __m128i set_pairs(int first, int second) {
  return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(second) << 16) | static_cast<uint32_t>(first)));
}

// Level 1 is SSE2, level 2 adds SSSE3.
template <int Level>
inline __m128i abs16(__m128i c) {
  if constexpr (Level >= 2) return _mm_abs_epi16(c);
  else return _mm_max_epi16(c, _mm_sub_epi16(_mm_setzero_si128(), c));
}

// m with the sign of c (m is 0 where c is).
template <int Level>
inline __m128i sign16(__m128i m, __m128i c) {
  if constexpr (Level >= 2) {
    return _mm_sign_epi16(m, c);
  } else {
    __m128i s = _mm_srai_epi16(c, 15);
    return _mm_sub_epi16(_mm_xor_si128(m, s), s);
  }
}

// The chroma terms of eight pixels in 16-bit lanes: added to luma for red
// and blue, subtracted for green. From the chroma of their four pairs, each
// pair's two samples in two lanes, U first or V first.
struct Chroma {
  __m128i r, g, b;
};

template <int Level, bool UFirst>
inline Chroma chroma8(__m128i ch) {
  const __m128i k_rb = UFirst ? set_pairs(kBlue.factor, kRed.factor) : set_pairs(kRed.factor, kBlue.factor);
  const __m128i k_g = UFirst ? set_pairs(kGreenU.factor, kGreenV.factor) : set_pairs(kGreenV.factor, kGreenU.factor);
  __m128i c = _mm_sub_epi16(ch, _mm_set1_epi16(128));
  __m128i a = abs16<Level>(c);
  __m128i rb = sign16<Level>(_mm_mulhi_epu16(_mm_add_epi16(a, a), k_rb), c);
  __m128i gg = sign16<Level>(_mm_mulhi_epu16(a, k_g), c);
  // Both green terms of a pair added in both its lanes.
  __m128i g_sum = _mm_add_epi16(gg, _mm_shufflehi_epi16(_mm_shufflelo_epi16(gg, 0xB1), 0xB1));
  __m128i first = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rb, 0xA0), 0xA0);
  __m128i second = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rb, 0xF5), 0xF5);
  return {UFirst ? second : first, g_sum, UFirst ? first : second};
}

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Sixteen clamped pixels: red, green and blue bytes.
struct Rgb {
  __m128i r, g, b;
};

// Sixteen pixels from their luma (16-bit lanes, pixels 0-7 and 8-15) and
// chroma terms.
inline Rgb with_luma(__m128i y_lo, __m128i y_hi, const Chroma &lo, const Chroma &hi) {
  return {_mm_packus_epi16(_mm_add_epi16(y_lo, lo.r), _mm_add_epi16(y_hi, hi.r)),
          _mm_packus_epi16(_mm_sub_epi16(y_lo, lo.g), _mm_sub_epi16(y_hi, hi.g)),
          _mm_packus_epi16(_mm_add_epi16(y_lo, lo.b), _mm_add_epi16(y_hi, hi.b))};
}

inline Rgb planar_luma(const uint8_t *yl, const Chroma &lo, const Chroma &hi) {
  const __m128i zero = _mm_setzero_si128();
  __m128i y = load16(yl);
  return with_luma(_mm_unpacklo_epi8(y, zero), _mm_unpackhi_epi8(y, zero), lo, hi);
}

// The chroma terms of sixteen planar pixels, shared by two rows.
template <int Level>
inline void planar_chroma(const uint8_t *ul, const uint8_t *vl, Chroma *lo, Chroma *hi) {
  const __m128i zero = _mm_setzero_si128();
  __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(ul));
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(vl));
  __m128i uv = _mm_unpacklo_epi8(u, v);
  *lo = chroma8<Level, true>(_mm_unpacklo_epi8(uv, zero));
  *hi = chroma8<Level, true>(_mm_unpackhi_epi8(uv, zero));
}

// Sixteen packed pixels (32 bytes).
template <int Level, bool YOdd, bool UFirst>
inline Rgb packed_rgb(const uint8_t *p) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = load16(p), b = load16(p + 16);
  __m128i y_lo, y_hi, c_lo, c_hi;
  if constexpr (YOdd) {
    y_lo = _mm_srli_epi16(a, 8), y_hi = _mm_srli_epi16(b, 8);
    c_lo = _mm_and_si128(a, low), c_hi = _mm_and_si128(b, low);
  } else {
    y_lo = _mm_and_si128(a, low), y_hi = _mm_and_si128(b, low);
    c_lo = _mm_srli_epi16(a, 8), c_hi = _mm_srli_epi16(b, 8);
  }
  return with_luma(y_lo, y_hi, chroma8<Level, UFirst>(c_lo), chroma8<Level, UFirst>(c_hi));
}

// One channel's field of a display pixel in 16- or 32-bit lanes.
struct Place {
  __m128i right, left, mask;
};

inline Place place_of(const Field &f, int bytes_per_pixel) {
  uint32_t m = bytes_per_pixel == 2 ? (f.mask & 0xFFFF) * 0x10001u : f.mask;
  return {_mm_cvtsi32_si128(f.right), _mm_cvtsi32_si128(f.left), _mm_set1_epi32(static_cast<int>(m))};
}

inline __m128i put16(__m128i c, const Place &p) {
  return _mm_and_si128(_mm_sll_epi16(_mm_srl_epi16(c, p.right), p.left), p.mask);
}
inline __m128i put32(__m128i c, const Place &p) {
  return _mm_and_si128(_mm_sll_epi32(_mm_srl_epi32(c, p.right), p.left), p.mask);
}

// 24-bit output: four vectors of four 32-bit pixels squeezed into 48 bytes.
struct Squeeze {
  __m128i m[6];
};

inline Squeeze squeeze_masks() {
  // Output byte j of 48 is byte j % 3 of pixel j / 3; the pixels of vector
  // v are 4v..4v+3. Output vector o takes from input vectors o and o + 1.
  alignas(16) uint8_t bytes[6][16];
  for (int o = 0; o < 3; ++o)
    for (int part = 0; part < 2; ++part)
      for (int i = 0; i < 16; ++i) {
        int j = 16 * o + i, p = j / 3;
        bytes[2 * o + part][i] = static_cast<uint8_t>(p / 4 == o + part ? (p % 4) * 4 + j % 3 : 0x80);
      }
  Squeeze s;
  for (int k = 0; k < 6; ++k) s.m[k] = _mm_load_si128(reinterpret_cast<const __m128i *>(bytes[k]));
  return s;
}

template <int Level>
inline void store_24(uint8_t *o, const __m128i px[4], const Squeeze &sq) {
  if constexpr (Level >= 2) {
    for (int k = 0; k < 3; ++k)
      store16(o + 16 * k, _mm_or_si128(_mm_shuffle_epi8(px[k], sq.m[2 * k]), _mm_shuffle_epi8(px[k + 1], sq.m[2 * k + 1])));
  } else {
    // Each 64-bit half to six bytes, then the two halves to twelve.
    const __m128i lo3 = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF), hi3 = _mm_set_epi32(0xFFFFFF, 0, 0xFFFFFF, 0);
    __m128i k[4];
    for (int i = 0; i < 4; ++i) {
      __m128i c = _mm_or_si128(_mm_and_si128(px[i], lo3), _mm_srli_epi64(_mm_and_si128(px[i], hi3), 8));
      k[i] = _mm_or_si128(_mm_move_epi64(c), _mm_slli_si128(_mm_srli_si128(c, 8), 6));
    }
    store16(o, _mm_or_si128(k[0], _mm_slli_si128(k[1], 12)));
    store16(o + 16, _mm_or_si128(_mm_srli_si128(k[1], 4), _mm_slli_si128(k[2], 8)));
    store16(o + 32, _mm_or_si128(_mm_srli_si128(k[2], 8), _mm_slli_si128(k[3], 4)));
  }
}

// Writes sixteen pixels as display pixels of Bpp bytes, each as a Scale x
// Scale block.
template <int Level, int Bpp, int Scale, int Order>
struct Writer {
  Place place[3];
  Squeeze sq;
  // With SSSE3, whole-byte 24-bit pixels: output vector o of 48 * Scale
  // bytes takes byte j = 16 o + i from pixel j / 3 / Scale of the channel
  // at byte j % 3.
  __m128i gather[3][3 * Scale];

  explicit Writer(const Tables &t) {
    for (int k = 0; k < 3; ++k) place[k] = place_of(t.field[k], Bpp);
    if constexpr (Bpp == 3) {
      sq = squeeze_masks();
      alignas(16) uint8_t bytes[16];
      for (int q = 0; q < 3; ++q)
        for (int o = 0; o < 3 * Scale; ++o) {
          for (int i = 0; i < 16; ++i) {
            int j = 16 * o + i;
            bytes[i] = static_cast<uint8_t>(j % 3 == q ? j / 3 / Scale : 0x80);
          }
          gather[q][o] = _mm_load_si128(reinterpret_cast<const __m128i *>(bytes));
        }
    }
  }

  void write_24(uint8_t *o, int pitch, const Rgb &c) const {
    const __m128i byte[3] = {Order == 1 ? c.b : c.r, c.g, Order == 1 ? c.r : c.b};
    for (int v = 0; v < 3 * Scale; ++v) {
      __m128i out = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(byte[0], gather[0][v]), _mm_shuffle_epi8(byte[1], gather[1][v])),
                                 _mm_shuffle_epi8(byte[2], gather[2][v]));
      store16(o + 16 * v, out);
      if constexpr (Scale == 2) store16(o + pitch + 16 * v, out);
    }
  }

  // Four vectors of four 32-bit pixels.
  void pixels32(const Rgb &c, __m128i px[4]) const {
    const __m128i zero = _mm_setzero_si128();
    if constexpr (Order != 0) {
      const __m128i byte[4] = {Order == 1 ? c.b : c.r, c.g, Order == 1 ? c.r : c.b, zero};
      __m128i lo01 = _mm_unpacklo_epi8(byte[0], byte[1]), hi01 = _mm_unpackhi_epi8(byte[0], byte[1]);
      __m128i lo23 = _mm_unpacklo_epi8(byte[2], byte[3]), hi23 = _mm_unpackhi_epi8(byte[2], byte[3]);
      px[0] = _mm_unpacklo_epi16(lo01, lo23), px[1] = _mm_unpackhi_epi16(lo01, lo23);
      px[2] = _mm_unpacklo_epi16(hi01, hi23), px[3] = _mm_unpackhi_epi16(hi01, hi23);
    } else {
      const __m128i chan[3] = {c.r, c.g, c.b};
      for (int i = 0; i < 4; ++i) px[i] = zero;
      for (int k = 0; k < 3; ++k) {
        __m128i lo = _mm_unpacklo_epi8(chan[k], zero), hi = _mm_unpackhi_epi8(chan[k], zero);
        px[0] = _mm_or_si128(px[0], put32(_mm_unpacklo_epi16(lo, zero), place[k]));
        px[1] = _mm_or_si128(px[1], put32(_mm_unpackhi_epi16(lo, zero), place[k]));
        px[2] = _mm_or_si128(px[2], put32(_mm_unpacklo_epi16(hi, zero), place[k]));
        px[3] = _mm_or_si128(px[3], put32(_mm_unpackhi_epi16(hi, zero), place[k]));
      }
    }
  }

  // o: the first of the block's rows.
  void write(uint8_t *o, int pitch, const Rgb &c) const {
    if constexpr (Bpp == 2) {
      const __m128i zero = _mm_setzero_si128();
      __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
      const __m128i chan[3] = {c.r, c.g, c.b};
      for (int k = 0; k < 3; ++k) {
        lo = _mm_or_si128(lo, put16(_mm_unpacklo_epi8(chan[k], zero), place[k]));
        hi = _mm_or_si128(hi, put16(_mm_unpackhi_epi8(chan[k], zero), place[k]));
      }
      if constexpr (Scale == 1) {
        store16(o, lo), store16(o + 16, hi);
      } else {
        const __m128i out[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo), _mm_unpacklo_epi16(hi, hi),
                                _mm_unpackhi_epi16(hi, hi)};
        for (int row = 0; row < 2; ++row)
          for (int i = 0; i < 4; ++i) store16(o + row * static_cast<ptrdiff_t>(pitch) + 16 * i, out[i]);
      }
    } else if constexpr (Level >= 2 && Bpp == 3 && Order != 0) {
      write_24(o, pitch, c);
    } else {
      __m128i px[4];
      pixels32(c, px);
      if constexpr (Scale == 1) {
        if constexpr (Bpp == 4)
          for (int i = 0; i < 4; ++i) store16(o + 16 * i, px[i]);
        else
          store_24<Level>(o, px, sq);
      } else {
        __m128i twice[8];
        for (int i = 0; i < 4; ++i) twice[2 * i] = _mm_unpacklo_epi32(px[i], px[i]), twice[2 * i + 1] = _mm_unpackhi_epi32(px[i], px[i]);
        for (int row = 0; row < 2; ++row) {
          uint8_t *line = o + row * static_cast<ptrdiff_t>(pitch);
          if constexpr (Bpp == 4) {
            for (int i = 0; i < 8; ++i) store16(line + 16 * i, twice[i]);
          } else {
            store_24<Level>(line, twice, sq);
            store_24<Level>(line + 48, twice + 4, sq);
          }
        }
      }
    }
  }
};

template <int Level, int Bpp, int Scale, bool Packed, bool YOdd, bool UFirst, int Order>
void convert_simd(const Tables &t, const Source &s, int w, int h, uint8_t *dst, int dst_pitch) {
  const int main = w & ~15;
  const Writer<Level, Bpp, Scale, Order> writer(t);
  if constexpr (Packed) {
    for (int row = 0; row < h && main; ++row) {
      uint8_t *out = dst + static_cast<ptrdiff_t>(row) * Scale * dst_pitch;
      const uint8_t *line = s.base + static_cast<ptrdiff_t>(row) * s.pitch;
      for (int col = 0; col < main; col += 16)
        writer.write(out + static_cast<ptrdiff_t>(col) * Scale * Bpp, dst_pitch,
                     packed_rgb<Level, YOdd, UFirst>(line + 2 * col));
    }
  } else {
    // Two rows a pass over one row of chroma (the last one alone when the
    // height is odd).
    for (int row = 0; row < h && main; row += 2) {
      uint8_t *out = dst + static_cast<ptrdiff_t>(row) * Scale * dst_pitch;
      const uint8_t *yl = s.y + static_cast<ptrdiff_t>(row) * s.y_pitch;
      const uint8_t *ul = s.u + static_cast<ptrdiff_t>(row >> 1) * s.uv_pitch;
      const uint8_t *vl = s.v + static_cast<ptrdiff_t>(row >> 1) * s.uv_pitch;
      const bool second = row + 1 < h;
      for (int col = 0; col < main; col += 16) {
        Chroma lo, hi;
        planar_chroma<Level>(ul + col / 2, vl + col / 2, &lo, &hi);
        uint8_t *o = out + static_cast<ptrdiff_t>(col) * Scale * Bpp;
        writer.write(o, dst_pitch, planar_luma(yl + col, lo, hi));
        if (second) writer.write(o + static_cast<ptrdiff_t>(Scale) * dst_pitch, dst_pitch, planar_luma(yl + s.y_pitch + col, lo, hi));
      }
    }
  }
  if (main < w) {
    // The last columns of every row, as a narrower frame.
    Source rest = s;
    if (Packed) {
      rest.base += 2 * main;
    } else {
      rest.y += main;
      rest.u += main / 2;
      rest.v += main / 2;
    }
    choose_at(0, Packed, Bpp, Scale)(t, rest, w - main, h, dst + static_cast<ptrdiff_t>(main) * Scale * Bpp, dst_pitch);
  }
}

// Picks the kernel for the frame's byte layout and the display's fields.
template <int Level, int Bpp, int Scale, bool Packed>
void convert_any(const Tables &t, const Source &s, int w, int h, uint8_t *dst, int dst_pitch) {
  // Whole-byte fields in the order of 8-8-8 red-green-blue (1) or
  // blue-green-red (2), or anything else (0).
  constexpr int kRgb = Bpp != 2 ? 1 : 0, kBgr = Bpp != 2 ? 2 : 0;
  const int order = !t.whole_bytes ? 0
                    : t.byte_at[0] == 2 && t.byte_at[1] == 1 && t.byte_at[2] == 0 ? 1
                    : t.byte_at[0] == 0 && t.byte_at[1] == 1 && t.byte_at[2] == 2 ? 2
                                                                                 : 0;
  if constexpr (!Packed) {
    if (order == 1) return convert_simd<Level, Bpp, Scale, false, false, true, kRgb>(t, s, w, h, dst, dst_pitch);
    if (order == 2) return convert_simd<Level, Bpp, Scale, false, false, true, kBgr>(t, s, w, h, dst, dst_pitch);
    return convert_simd<Level, Bpp, Scale, false, false, true, 0>(t, s, w, h, dst, dst_pitch);
  } else {
    // Luma in the even or the odd bytes, the two chroma samples in the others.
    const bool y_odd = s.y0 == 1;
    const bool known = (s.y0 == 0 || s.y0 == 1) && s.y1 == s.y0 + 2 && (s.u_at + s.v_at == 4 - 2 * s.y0) &&
                       (s.u_at & 1) != s.y0 && s.u_at != s.v_at;
    if (!known) return choose_at(0, true, Bpp, Scale)(t, s, w, h, dst, dst_pitch);
    const bool u_first = s.u_at < s.v_at;
#define ZYN_YUV_PACKED(YO, UF)                                                                   \
  if (y_odd == YO && u_first == UF) {                                                           \
    if (order == 1) return convert_simd<Level, Bpp, Scale, true, YO, UF, kRgb>(t, s, w, h, dst, dst_pitch); \
    if (order == 2) return convert_simd<Level, Bpp, Scale, true, YO, UF, kBgr>(t, s, w, h, dst, dst_pitch); \
    return convert_simd<Level, Bpp, Scale, true, YO, UF, 0>(t, s, w, h, dst, dst_pitch); \
  }
    ZYN_YUV_PACKED(false, true)
    ZYN_YUV_PACKED(true, true)
    ZYN_YUV_PACKED(false, false)
    ZYN_YUV_PACKED(true, false)
#undef ZYN_YUV_PACKED
  }
}

template <int Level>
Converter choose_level(bool packed, int bytes_per_pixel, int scale) {
  if (scale != 1 && scale != 2) return nullptr;
  switch (bytes_per_pixel) {
    case 2:
      if (packed) return scale == 1 ? convert_any<Level, 2, 1, true> : convert_any<Level, 2, 2, true>;
      return scale == 1 ? convert_any<Level, 2, 1, false> : convert_any<Level, 2, 2, false>;
    case 3:
      if (packed) return scale == 1 ? convert_any<Level, 3, 1, true> : convert_any<Level, 3, 2, true>;
      return scale == 1 ? convert_any<Level, 3, 1, false> : convert_any<Level, 3, 2, false>;
    case 4:
      if (packed) return scale == 1 ? convert_any<Level, 4, 1, true> : convert_any<Level, 4, 2, true>;
      return scale == 1 ? convert_any<Level, 4, 1, false> : convert_any<Level, 4, 2, false>;
    default: return nullptr;
  }
}

}  // namespace
}  // namespace zyn::yuv
