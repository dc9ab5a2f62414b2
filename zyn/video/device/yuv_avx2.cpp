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

// Red, green and blue (16-bit lanes, not clamped) of sixteen pixels from
// their luma and the chroma of their eight pairs, two lanes per pair.
template <bool UFirst>
ZYN_AVX2 inline void rgb16(__m256i y, __m256i ch, __m256i *r, __m256i *g, __m256i *b) {
  const __m256i k_rb = UFirst ? set_pairs(kBlueFactor, kRedFactor) : set_pairs(kRedFactor, kBlueFactor);
  const __m256i k_g = UFirst ? set_pairs(kGreenUFactor, kGreenVFactor) : set_pairs(kGreenVFactor, kGreenUFactor);
  __m256i c = _mm256_sub_epi16(ch, _mm256_set1_epi16(128));
  __m256i a = _mm256_abs_epi16(c);
  __m256i rb = _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(a, a), k_rb), c);
  __m256i gg = _mm256_sign_epi16(_mm256_mulhi_epu16(a, k_g), c);
  __m256i g_sum = _mm256_add_epi16(gg, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(gg, 0xB1), 0xB1));
  __m256i first = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(rb, 0xA0), 0xA0);
  __m256i second = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(rb, 0xF5), 0xF5);
  *r = _mm256_add_epi16(y, UFirst ? second : first);
  *b = _mm256_add_epi16(y, UFirst ? first : second);
  *g = _mm256_sub_epi16(y, g_sum);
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

template <bool Packed, bool YOdd, bool UFirst>
ZYN_AVX2 inline Rgb load_rgb(const uint8_t *yl, const uint8_t *ul, const uint8_t *vl, const uint8_t *line, int col) {
  __m256i y_a, y_b, c_a, c_b;  // pixels 0-15 and 16-31
  if constexpr (Packed) {
    const __m256i low = _mm256_set1_epi16(0xFF);
    __m256i a = load32(line + 2 * col), b = load32(line + 2 * col + 32);
    if constexpr (YOdd) {
      y_a = _mm256_srli_epi16(a, 8), y_b = _mm256_srli_epi16(b, 8);
      c_a = _mm256_and_si256(a, low), c_b = _mm256_and_si256(b, low);
    } else {
      y_a = _mm256_and_si256(a, low), y_b = _mm256_and_si256(b, low);
      c_a = _mm256_srli_epi16(a, 8), c_b = _mm256_srli_epi16(b, 8);
    }
  } else {
    __m256i y = load32(yl + col);
    __m128i u = load16(ul + col / 2), v = load16(vl + col / 2);
    y_a = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(y));
    y_b = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(y, 1));
    c_a = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u, v));
    c_b = _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(u, v));
  }
  constexpr bool kUFirst = Packed ? UFirst : true;
  __m256i r_a, g_a, b_a, r_b, g_b, b_b;
  rgb16<kUFirst>(y_a, c_a, &r_a, &g_a, &b_a);
  rgb16<kUFirst>(y_b, c_b, &r_b, &g_b, &b_b);
  return {pack_in_order(r_a, r_b), pack_in_order(g_a, g_b), pack_in_order(b_a, b_b)};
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

template <int Bpp, int Scale, bool Bytes>
struct Writer {
  Place place[3];
  int byte_at[3];
  Squeeze sq;

  ZYN_AVX2 explicit Writer(const Tables &t) {
    for (int k = 0; k < 3; ++k) place[k] = place_of(t.field[k], Bpp), byte_at[k] = t.byte_at[k];
    if constexpr (Bpp == 3) sq = squeeze_masks();
  }

  // Four vectors of eight 32-bit pixels, in pixel order.
  ZYN_AVX2 void pixels32(const Rgb &c, __m256i px[4]) const {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i chan[3] = {c.r, c.g, c.b};
    if constexpr (Bytes) {
      __m256i byte[4] = {zero, zero, zero, zero};
      for (int k = 0; k < 3; ++k)
        if (byte_at[k] >= 0) byte[byte_at[k]] = chan[k];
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

template <int Bpp, int Scale, bool Packed, bool YOdd, bool UFirst, bool Bytes>
ZYN_AVX2 void convert_avx2(const Tables &t, const Source &s, int w, int h, uint8_t *dst, int dst_pitch) {
  const int main = w & ~31;
  const Writer<Bpp, Scale, Bytes> writer(t);
  for (int row = 0; row < h && main; ++row) {
    uint8_t *out = dst + static_cast<ptrdiff_t>(row) * Scale * dst_pitch;
    const uint8_t *line = nullptr, *yl = nullptr, *ul = nullptr, *vl = nullptr;
    if constexpr (Packed) {
      line = s.base + static_cast<ptrdiff_t>(row) * s.pitch;
    } else {
      yl = s.y + static_cast<ptrdiff_t>(row) * s.y_pitch;
      ul = s.u + static_cast<ptrdiff_t>(row >> 1) * s.uv_pitch;
      vl = s.v + static_cast<ptrdiff_t>(row >> 1) * s.uv_pitch;
    }
    for (int col = 0; col < main; col += 32)
      writer.write(out + static_cast<ptrdiff_t>(col) * Scale * Bpp, dst_pitch,
                   load_rgb<Packed, YOdd, UFirst>(yl, ul, vl, line, col));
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
  constexpr bool kBytesToo = Bpp != 2;
  const bool bytes = kBytesToo && t.whole_bytes;
  if constexpr (!Packed) {
    if (bytes) return convert_avx2<Bpp, Scale, false, false, true, kBytesToo>(t, s, w, h, dst, dst_pitch);
    return convert_avx2<Bpp, Scale, false, false, true, false>(t, s, w, h, dst, dst_pitch);
  } else {
    const bool y_odd = s.y0 == 1;
    const bool known = (s.y0 == 0 || s.y0 == 1) && s.y1 == s.y0 + 2 && (s.u_at + s.v_at == 4 - 2 * s.y0) &&
                       (s.u_at & 1) != s.y0 && s.u_at != s.v_at;
    if (!known) return choose_at(0, true, Bpp, Scale)(t, s, w, h, dst, dst_pitch);
    const bool u_first = s.u_at < s.v_at;
#define ZYN_YUV_PACKED(YO, UF)                                                               \
  if (y_odd == YO && u_first == UF) {                                                       \
    if (bytes) return convert_avx2<Bpp, Scale, true, YO, UF, kBytesToo>(t, s, w, h, dst, dst_pitch); \
    return convert_avx2<Bpp, Scale, true, YO, UF, false>(t, s, w, h, dst, dst_pitch);      \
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
