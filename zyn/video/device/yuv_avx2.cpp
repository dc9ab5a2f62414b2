// AVX2 YUV converters: the arithmetic of the SSE2 and SSSE3 ones
// (yuv_simd.h) on thirty-two pixels a step. Samples are widened in pixel
// order and the clamped channels put back in pixel order before they are
// placed, so only the loads and stores deal with the two 128-bit halves.
#include "zyn/video/device/yuv_kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define ZYN_AVX2 __attribute__((target("avx2")))

namespace zyn::yuv {
namespace {

// The fixed-point chroma factors of yuv_simd.h (checked there against the
// colour table): |term| = ((|c| << shift) * factor) >> 16, shift 1 for red
// and blue, 0 for the green terms.
constexpr int kRedFactor = 45901, kBlueFactor = 58110, kGreenVFactor = 46773, kGreenUFactor = 22567;

ZYN_AVX2 inline __m256i set_pairs(int first, int second) {
  return _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(second) << 16) | static_cast<uint32_t>(first)));
}

// The chroma terms of sixteen pixels in 16-bit lanes: added to luma for red
// and blue, subtracted for green. From the chroma of their eight pairs, two
// lanes per pair.
struct Chroma {
  __m256i r, g, b;
};

template <bool UFirst>
ZYN_AVX2 inline Chroma chroma16(__m256i ch) {
  const __m256i k_rb = UFirst ? set_pairs(kBlueFactor, kRedFactor) : set_pairs(kRedFactor, kBlueFactor);
  const __m256i k_g = UFirst ? set_pairs(kGreenUFactor, kGreenVFactor) : set_pairs(kGreenVFactor, kGreenUFactor);
  __m256i c = _mm256_sub_epi16(ch, _mm256_set1_epi16(128));
  __m256i a = _mm256_abs_epi16(c);
  __m256i rb = _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(a, a), k_rb), c);
  __m256i gg = _mm256_sign_epi16(_mm256_mulhi_epu16(a, k_g), c);
  __m256i g_sum = _mm256_add_epi16(gg, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(gg, 0xB1), 0xB1));
  __m256i first = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(rb, 0xA0), 0xA0);
  __m256i second = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(rb, 0xF5), 0xF5);
  return {UFirst ? second : first, g_sum, UFirst ? first : second};
}

ZYN_AVX2 inline __m256i load32(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
ZYN_AVX2 inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
ZYN_AVX2 inline void store32(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
ZYN_AVX2 inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Thirty-two clamped pixels in pixel order: red, green and blue bytes.
struct Rgb {
  __m256i r, g, b;
};

// Packs two sets of sixteen 16-bit values to bytes in pixel order.
ZYN_AVX2 inline __m256i pack_in_order(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// Thirty-two pixels from their luma (16-bit lanes, pixels 0-15 and 16-31)
// and chroma terms.
ZYN_AVX2 inline Rgb with_luma(__m256i y_a, __m256i y_b, const Chroma &a, const Chroma &b) {
  return {pack_in_order(_mm256_add_epi16(y_a, a.r), _mm256_add_epi16(y_b, b.r)),
          pack_in_order(_mm256_sub_epi16(y_a, a.g), _mm256_sub_epi16(y_b, b.g)),
          pack_in_order(_mm256_add_epi16(y_a, a.b), _mm256_add_epi16(y_b, b.b))};
}

ZYN_AVX2 inline Rgb planar_luma(const uint8_t *yl, const Chroma &a, const Chroma &b) {
  __m256i y = load32(yl);
  return with_luma(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(y)), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(y, 1)),
                   a, b);
}

// The chroma terms of thirty-two planar pixels, shared by two rows.
ZYN_AVX2 inline void planar_chroma(const uint8_t *ul, const uint8_t *vl, Chroma *a, Chroma *b) {
  __m128i u = load16(ul), v = load16(vl);
  *a = chroma16<true>(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u, v)));
  *b = chroma16<true>(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(u, v)));
}

// Thirty-two packed pixels (64 bytes).
template <bool YOdd, bool UFirst>
ZYN_AVX2 inline Rgb packed_rgb(const uint8_t *p) {
  const __m256i low = _mm256_set1_epi16(0xFF);
  __m256i a = load32(p), b = load32(p + 32);
  __m256i y_a, y_b, c_a, c_b;
  if constexpr (YOdd) {
    y_a = _mm256_srli_epi16(a, 8), y_b = _mm256_srli_epi16(b, 8);
    c_a = _mm256_and_si256(a, low), c_b = _mm256_and_si256(b, low);
  } else {
    y_a = _mm256_and_si256(a, low), y_b = _mm256_and_si256(b, low);
    c_a = _mm256_srli_epi16(a, 8), c_b = _mm256_srli_epi16(b, 8);
  }
  return with_luma(y_a, y_b, chroma16<UFirst>(c_a), chroma16<UFirst>(c_b));
}

struct Place {
  __m128i right, left;
  __m256i mask;
};

ZYN_AVX2 inline Place place_of(const Field &f, int bytes_per_pixel) {
  uint32_t m = bytes_per_pixel == 2 ? (f.mask & 0xFFFF) * 0x10001u : f.mask;
  return {_mm_cvtsi32_si128(f.right), _mm_cvtsi32_si128(f.left), _mm256_set1_epi32(static_cast<int>(m))};
}

ZYN_AVX2 inline __m256i put16(__m256i c, const Place &p) {
  return _mm256_and_si256(_mm256_sll_epi16(_mm256_srl_epi16(c, p.right), p.left), p.mask);
}
ZYN_AVX2 inline __m256i put32(__m256i c, const Place &p) {
  return _mm256_and_si256(_mm256_sll_epi32(_mm256_srl_epi32(c, p.right), p.left), p.mask);
}

// Sixteen 32-bit pixels (four vectors of four) squeezed to 48 bytes of
// 24-bit pixels.
struct Squeeze {
  __m128i m[6];
};

ZYN_AVX2 inline Squeeze squeeze_masks() {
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

// Eight 32-bit pixels a vector in pixel order; `n` vectors (a multiple of
// two) to 24 * n bytes.
ZYN_AVX2 inline void store_24(uint8_t *o, const __m256i *px, int n, const Squeeze &sq) {
  for (int v = 0; v < n; v += 2, o += 48) {
    const __m128i q[4] = {_mm256_castsi256_si128(px[v]), _mm256_extracti128_si256(px[v], 1),
                          _mm256_castsi256_si128(px[v + 1]), _mm256_extracti128_si256(px[v + 1], 1)};
    for (int k = 0; k < 3; ++k)
      store16(o + 16 * k, _mm_or_si128(_mm_shuffle_epi8(q[k], sq.m[2 * k]), _mm_shuffle_epi8(q[k + 1], sq.m[2 * k + 1])));
  }
}

// Each pixel of eight twice, as sixteen pixels in two vectors.
ZYN_AVX2 inline void twice32(__m256i v, __m256i *out) {
  __m256i lo = _mm256_unpacklo_epi32(v, v), hi = _mm256_unpackhi_epi32(v, v);
  out[0] = _mm256_permute2x128_si256(lo, hi, 0x20);
  out[1] = _mm256_permute2x128_si256(lo, hi, 0x31);
}
ZYN_AVX2 inline void twice16(__m256i v, __m256i *out) {
  __m256i lo = _mm256_unpacklo_epi16(v, v), hi = _mm256_unpackhi_epi16(v, v);
  out[0] = _mm256_permute2x128_si256(lo, hi, 0x20);
  out[1] = _mm256_permute2x128_si256(lo, hi, 0x31);
}

template <int Bpp, int Scale, int Order>
struct Writer {
  Place place[3];
  Squeeze sq;
  // Whole-byte 24-bit pixels: output vector o of each half's 48 * Scale
  // bytes takes byte j = 16 o + i from pixel j / 3 / Scale of the channel
  // at byte j % 3.
  __m256i gather[3][3 * Scale];

  ZYN_AVX2 explicit Writer(const Tables &t) {
    for (int k = 0; k < 3; ++k) place[k] = place_of(t.field[k], Bpp);
    if constexpr (Bpp == 3) {
      sq = squeeze_masks();
      alignas(32) uint8_t bytes[32];
      for (int q = 0; q < 3; ++q)
        for (int o = 0; o < 3 * Scale; ++o) {
          for (int i = 0; i < 16; ++i) {
            int j = 16 * o + i;
            bytes[i] = bytes[16 + i] = static_cast<uint8_t>(j % 3 == q ? j / 3 / Scale : 0x80);
          }
          gather[q][o] = _mm256_load_si256(reinterpret_cast<const __m256i *>(bytes));
        }
    }
  }

  // Whole-byte 24-bit pixels straight from the channels, both halves of
  // each vector at once.
  ZYN_AVX2 void write_24(uint8_t *o, int pitch, const Rgb &c) const {
    const __m256i byte[3] = {Order == 1 ? c.b : c.r, c.g, Order == 1 ? c.r : c.b};
    __m256i out[3 * Scale];
    for (int v = 0; v < 3 * Scale; ++v)
      out[v] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(byte[0], gather[0][v]), _mm256_shuffle_epi8(byte[1], gather[1][v])),
                               _mm256_shuffle_epi8(byte[2], gather[2][v]));
    if constexpr (Scale == 1) {
      // Pixels 0-15 from the low halves, 16-31 from the high ones.
      store32(o, _mm256_permute2x128_si256(out[0], out[1], 0x20));
      store32(o + 32, _mm256_permute2x128_si256(out[2], out[0], 0x30));
      store32(o + 64, _mm256_permute2x128_si256(out[1], out[2], 0x31));
    } else {
      for (int row = 0; row < 2; ++row) {
        uint8_t *line = o + row * static_cast<ptrdiff_t>(pitch);
        for (int v = 0; v < 6; v += 2) {
          store32(line + 16 * v, _mm256_permute2x128_si256(out[v], out[v + 1], 0x20));
          store32(line + 96 + 16 * v, _mm256_permute2x128_si256(out[v], out[v + 1], 0x31));
        }
      }
    }
  }

  // Four vectors of eight 32-bit pixels, in pixel order.
  ZYN_AVX2 void pixels32(const Rgb &c, __m256i px[4]) const {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i chan[3] = {c.r, c.g, c.b};
    if constexpr (Order != 0) {
      const __m256i byte[4] = {Order == 1 ? c.b : c.r, c.g, Order == 1 ? c.r : c.b, zero};
      // Within each half: pixels 0-3, 4-7, 8-11, 12-15 of that half.
      __m256i lo01 = _mm256_unpacklo_epi8(byte[0], byte[1]), hi01 = _mm256_unpackhi_epi8(byte[0], byte[1]);
      __m256i lo23 = _mm256_unpacklo_epi8(byte[2], byte[3]), hi23 = _mm256_unpackhi_epi8(byte[2], byte[3]);
      __m256i p0 = _mm256_unpacklo_epi16(lo01, lo23), p1 = _mm256_unpackhi_epi16(lo01, lo23);
      __m256i p2 = _mm256_unpacklo_epi16(hi01, hi23), p3 = _mm256_unpackhi_epi16(hi01, hi23);
      px[0] = _mm256_permute2x128_si256(p0, p1, 0x20);
      px[1] = _mm256_permute2x128_si256(p2, p3, 0x20);
      px[2] = _mm256_permute2x128_si256(p0, p1, 0x31);
      px[3] = _mm256_permute2x128_si256(p2, p3, 0x31);
    } else {
      for (int i = 0; i < 4; ++i) px[i] = zero;
      for (int k = 0; k < 3; ++k) {
        __m128i lo = _mm256_castsi256_si128(chan[k]), hi = _mm256_extracti128_si256(chan[k], 1);
        const __m128i part[4] = {lo, _mm_srli_si128(lo, 8), hi, _mm_srli_si128(hi, 8)};
        for (int i = 0; i < 4; ++i) px[i] = _mm256_or_si256(px[i], put32(_mm256_cvtepu8_epi32(part[i]), place[k]));
      }
    }
  }

  ZYN_AVX2 void write(uint8_t *o, int pitch, const Rgb &c) const {
    if constexpr (Bpp == 2) {
      __m256i p[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
      const __m256i chan[3] = {c.r, c.g, c.b};
      for (int k = 0; k < 3; ++k) {
        p[0] = _mm256_or_si256(p[0], put16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(chan[k])), place[k]));
        p[1] = _mm256_or_si256(p[1], put16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(chan[k], 1)), place[k]));
      }
      if constexpr (Scale == 1) {
        store32(o, p[0]), store32(o + 32, p[1]);
      } else {
        __m256i out[4];
        twice16(p[0], out), twice16(p[1], out + 2);
        for (int row = 0; row < 2; ++row)
          for (int i = 0; i < 4; ++i) store32(o + row * static_cast<ptrdiff_t>(pitch) + 32 * i, out[i]);
      }
    } else if constexpr (Bpp == 3 && Order != 0) {
      write_24(o, pitch, c);
    } else {
      __m256i px[4];
      pixels32(c, px);
      if constexpr (Scale == 1) {
        if constexpr (Bpp == 4)
          for (int i = 0; i < 4; ++i) store32(o + 32 * i, px[i]);
        else
          store_24(o, px, 4, sq);
      } else {
        __m256i twice[8];
        for (int i = 0; i < 4; ++i) twice32(px[i], twice + 2 * i);
        for (int row = 0; row < 2; ++row) {
          uint8_t *line = o + row * static_cast<ptrdiff_t>(pitch);
          if constexpr (Bpp == 4) {
            for (int i = 0; i < 8; ++i) store32(line + 32 * i, twice[i]);
          } else {
            store_24(line, twice, 8, sq);
          }
        }
      }
    }
  }
};

template <int Bpp, int Scale, bool Packed, bool YOdd, bool UFirst, int Order>
ZYN_AVX2 void convert_avx2(const Tables &t, const Source &s, int w, int h, uint8_t *dst, int dst_pitch) {
  const int main = w & ~31;
  const Writer<Bpp, Scale, Order> writer(t);
  if constexpr (Packed) {
    for (int row = 0; row < h && main; ++row) {
      uint8_t *out = dst + static_cast<ptrdiff_t>(row) * Scale * dst_pitch;
      const uint8_t *line = s.base + static_cast<ptrdiff_t>(row) * s.pitch;
      for (int col = 0; col < main; col += 32)
        writer.write(out + static_cast<ptrdiff_t>(col) * Scale * Bpp, dst_pitch, packed_rgb<YOdd, UFirst>(line + 2 * col));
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
      for (int col = 0; col < main; col += 32) {
        Chroma a, b;
        planar_chroma(ul + col / 2, vl + col / 2, &a, &b);
        uint8_t *o = out + static_cast<ptrdiff_t>(col) * Scale * Bpp;
        writer.write(o, dst_pitch, planar_luma(yl + col, a, b));
        if (second) writer.write(o + static_cast<ptrdiff_t>(Scale) * dst_pitch, dst_pitch, planar_luma(yl + s.y_pitch + col, a, b));
      }
    }
  }
  if (main < w) {
    // The last columns of every row go to the SSSE3 converter (or the
    // reference), as a narrower frame.
    Source rest = s;
    if (Packed) {
      rest.base += 2 * main;
    } else {
      rest.y += main;
      rest.u += main / 2;
      rest.v += main / 2;
    }
    Converter next = choose_at(2, Packed, Bpp, Scale);
    if (!next) next = choose_at(0, Packed, Bpp, Scale);
    next(t, rest, w - main, h, dst + static_cast<ptrdiff_t>(main) * Scale * Bpp, dst_pitch);
  }
}

template <int Bpp, int Scale, bool Packed>
ZYN_AVX2 void convert_any(const Tables &t, const Source &s, int w, int h, uint8_t *dst, int dst_pitch) {
  // Whole-byte fields in the order of 8-8-8 red-green-blue (1) or
  // blue-green-red (2), or anything else (0).
  constexpr int kRgb = Bpp != 2 ? 1 : 0, kBgr = Bpp != 2 ? 2 : 0;
  const int order = !t.whole_bytes ? 0
                    : t.byte_at[0] == 2 && t.byte_at[1] == 1 && t.byte_at[2] == 0 ? 1
                    : t.byte_at[0] == 0 && t.byte_at[1] == 1 && t.byte_at[2] == 2 ? 2
                                                                                 : 0;
  if constexpr (!Packed) {
    if (order == 1) return convert_avx2<Bpp, Scale, false, false, true, kRgb>(t, s, w, h, dst, dst_pitch);
    if (order == 2) return convert_avx2<Bpp, Scale, false, false, true, kBgr>(t, s, w, h, dst, dst_pitch);
    return convert_avx2<Bpp, Scale, false, false, true, 0>(t, s, w, h, dst, dst_pitch);
  } else {
    const bool y_odd = s.y0 == 1;
    const bool known = (s.y0 == 0 || s.y0 == 1) && s.y1 == s.y0 + 2 && (s.u_at + s.v_at == 4 - 2 * s.y0) &&
                       (s.u_at & 1) != s.y0 && s.u_at != s.v_at;
    if (!known) return choose_at(0, true, Bpp, Scale)(t, s, w, h, dst, dst_pitch);
    const bool u_first = s.u_at < s.v_at;
#define ZYN_YUV_PACKED(YO, UF)                                                               \
  if (y_odd == YO && u_first == UF) {                                                       \
    if (order == 1) return convert_avx2<Bpp, Scale, true, YO, UF, kRgb>(t, s, w, h, dst, dst_pitch); \
    if (order == 2) return convert_avx2<Bpp, Scale, true, YO, UF, kBgr>(t, s, w, h, dst, dst_pitch); \
    return convert_avx2<Bpp, Scale, true, YO, UF, 0>(t, s, w, h, dst, dst_pitch); \
  }
    ZYN_YUV_PACKED(false, true)
    ZYN_YUV_PACKED(true, true)
    ZYN_YUV_PACKED(false, false)
    ZYN_YUV_PACKED(true, false)
#undef ZYN_YUV_PACKED
  }
}

}  // namespace

Converter choose_avx2(bool packed, int bytes_per_pixel, int scale) {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  if (!__builtin_cpu_supports("avx2")) return nullptr;
  if (scale != 1 && scale != 2) return nullptr;
  switch (bytes_per_pixel) {
    case 2:
      if (packed) return scale == 1 ? convert_any<2, 1, true> : convert_any<2, 2, true>;
      return scale == 1 ? convert_any<2, 1, false> : convert_any<2, 2, false>;
    case 3:
      if (packed) return scale == 1 ? convert_any<3, 1, true> : convert_any<3, 2, true>;
      return scale == 1 ? convert_any<3, 1, false> : convert_any<3, 2, false>;
    case 4:
      if (packed) return scale == 1 ? convert_any<4, 1, true> : convert_any<4, 2, true>;
      return scale == 1 ? convert_any<4, 1, false> : convert_any<4, 2, false>;
    default: return nullptr;
  }
}

}  // namespace zyn::yuv

#else

namespace zyn::yuv {
Converter choose_avx2(bool, int, int) { return nullptr; }
}  // namespace zyn::yuv

#endif
