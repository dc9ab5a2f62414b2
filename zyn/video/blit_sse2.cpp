// SSE2 variants of the hot kernels. Every one gives the same pixels as its
// scalar reference in blit_kernels.cpp: the packed blends are per-channel
// floor((d * (256 - A) + s * A) / 256) (and the 5-bit form with 32), which
// 16-bit lanes compute exactly; the tails run the scalar code.
#include <cstring>

#include "zyn/video/blit_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

namespace {

// Runs `vec` on groups of four 32-bit source pixels and the scalar kernel
// on the remainder of each row.
template <int DB, typename Vec>
void run_rows(ZYN_BlitParams *info, void (*scalar)(ZYN_BlitParams *), Vec vec) {
  // Whole groups of every row are done first, then the leftover right-hand columns of all rows go
  // to the scalar kernel in one call. A return inside vec ends only its own group.
  int w = info->dst_width, groups = w / 4;
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int g = 0; g < groups; ++g) vec(s + 16 * g, d + 4 * DB * g);
  }
  if (w % 4) {
    // A copy narrowed to the last w % 4 columns keeps the height and both pitches, so one call
    // covers the strip on every row. With w = 10 and DB = 2, groups is 2 and the strip starts 32
    // source bytes and 16 destination bytes in, two pixels wide.
    ZYN_BlitParams tail = *info;
    tail.src_pixels += 4 * 4 * groups;
    tail.dst_pixels += DB * 4 * groups;
    tail.dst_width = tail.src_width = w % 4;
    scalar(&tail);
  }
}

// Four 32-bit values whose low 16 bits matter, packed into four 16-bit lanes.
inline __m128i pack_low16(__m128i v) {
  // The pack saturates as signed, so 0xF800 held as 63488 would come out as 0x7FFF. Shifting up
  // and arithmetically back turns it into -2048, which packs to the bits 0xF800 unchanged.
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16), _mm_setzero_si128());
}

inline __m128i load4(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store4(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline __m128i load_lo64(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void store_lo64(uint8_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

// Each channel is cut to its top bits, without rounding, and moved straight into its field:
// 0x00FF8040 gives 0xF800 | 0x0400 | 0x0008 = 0xFC08. The source's top byte is masked away.
inline __m128i to565(__m128i p) {
  __m128i r = _mm_and_si128(_mm_srli_epi32(p, 8), _mm_set1_epi32(0xF800));
  __m128i g = _mm_and_si128(_mm_srli_epi32(p, 5), _mm_set1_epi32(0x07E0));
  __m128i b = _mm_and_si128(_mm_srli_epi32(p, 3), _mm_set1_epi32(0x001F));
  return _mm_or_si128(_mm_or_si128(r, g), b);
}

// Green loses one more bit than in to565 and bit 15 stays 0: 0x00FF8040 gives 0x7C00 | 0x0200 |
// 0x0008 = 0x7E08.
inline __m128i to555(__m128i p) {
  __m128i r = _mm_and_si128(_mm_srli_epi32(p, 9), _mm_set1_epi32(0x7C00));
  __m128i g = _mm_and_si128(_mm_srli_epi32(p, 6), _mm_set1_epi32(0x03E0));
  __m128i b = _mm_and_si128(_mm_srli_epi32(p, 3), _mm_set1_epi32(0x001F));
  return _mm_or_si128(_mm_or_si128(r, g), b);
}

// Per-byte blend of four 8-8-8-8 pixels: (d * (256 - a) + s * a) >> 8, with
// a given per 16-bit lane (the same value for the four bytes of a pixel).
inline __m128i blend_bytes(__m128i s, __m128i d, __m128i a_lo, __m128i a_hi) {
  const __m128i zero = _mm_setzero_si128(), k256 = _mm_set1_epi16(256);
  __m128i s_lo = _mm_unpacklo_epi8(s, zero), s_hi = _mm_unpackhi_epi8(s, zero);
  __m128i d_lo = _mm_unpacklo_epi8(d, zero), d_hi = _mm_unpackhi_epi8(d, zero);
  // The two products sum to at most 255 * 256 = 65280, so a lane cannot overflow for a from 0 to
  // 256. Sums may pass 32767, which is why the shift below must be logical. For d = 100, s = 200,
  // a = 128 the sum is 38400 and the result 150.
  __m128i r_lo = _mm_add_epi16(_mm_mullo_epi16(d_lo, _mm_sub_epi16(k256, a_lo)),
                               _mm_mullo_epi16(s_lo, a_lo));
  __m128i r_hi = _mm_add_epi16(_mm_mullo_epi16(d_hi, _mm_sub_epi16(k256, a_hi)),
                               _mm_mullo_epi16(s_hi, a_hi));
  return _mm_packus_epi16(_mm_srli_epi16(r_lo, 8), _mm_srli_epi16(r_hi, 8));
}

}  // namespace

void zyn_sse2_rgb888_to_565(ZYN_BlitParams *info) {
  run_rows<2>(info, zyn_scalar_rgb888_to_565, [](const uint8_t *s, uint8_t *d) {
    // Sixteen source bytes become eight, so only the low half is stored; a full store would run
    // past this group's four pixels.
    store_lo64(d, pack_low16(to565(load4(s))));
  });
}

void zyn_sse2_rgb888_to_555(ZYN_BlitParams *info) {
  run_rows<2>(info, zyn_scalar_rgb888_to_555, [](const uint8_t *s, uint8_t *d) {
    store_lo64(d, pack_low16(to555(load4(s))));
  });
}

void zyn_sse2_blend_8888_888(ZYN_BlitParams *info) {
  run_rows<4>(info, zyn_scalar_blend_8888_888, [](const uint8_t *sp, uint8_t *dp) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i s = load4(sp);
    __m128i a = _mm_srli_epi32(s, 24);
    __m128i is_zero = _mm_cmpeq_epi32(a, zero);
    // Four fully transparent pixels leave the destination neither read nor written.
    if (_mm_movemask_epi8(is_zero) == 0xFFFF) return;
    __m128i d = load4(dp);
    __m128i is_full = _mm_cmpeq_epi32(a, _mm_set1_epi32(255));
    // Source colour under the destination's own top byte. Alpha 255 needs this separate result
    // because the blend formula falls short there: 255 over 0 gives 65025 >> 8 = 254.
    __m128i opaque = _mm_or_si128(_mm_andnot_si128(top, s), _mm_and_si128(d, top));
    if (_mm_movemask_epi8(is_full) == 0xFFFF) {
      store4(dp, opaque);
      return;
    }
    // Alpha of each pixel in the four 16-bit lanes of its channels.
    __m128i s_lo = _mm_unpacklo_epi8(s, zero), s_hi = _mm_unpackhi_epi8(s, zero);
    // The alpha sits in lane 3 of each pixel's four lanes; 0xFF selects lane 3 for all four, once
    // for the low pixel and once for the high one.
    __m128i a_lo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s_lo, 0xFF), 0xFF);
    __m128i a_hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s_hi, 0xFF), 0xFF);
    const __m128i k256 = _mm_set1_epi16(256);
    __m128i d_lo = _mm_unpacklo_epi8(d, zero), d_hi = _mm_unpackhi_epi8(d, zero);
    __m128i r_lo = _mm_add_epi16(_mm_mullo_epi16(d_lo, _mm_sub_epi16(k256, a_lo)), _mm_mullo_epi16(s_lo, a_lo));
    __m128i r_hi = _mm_add_epi16(_mm_mullo_epi16(d_hi, _mm_sub_epi16(k256, a_hi)), _mm_mullo_epi16(s_hi, a_hi));
    __m128i mixed = _mm_packus_epi16(_mm_srli_epi16(r_lo, 8), _mm_srli_epi16(r_hi, 8));
    // The blend also ran over the top bytes, so those are replaced by the destination's. Pixels
    // with alpha 0 in a mixed group need no mask, as d * 256 >> 8 is d again.
    mixed = _mm_or_si128(_mm_andnot_si128(top, mixed), _mm_and_si128(d, top));
    store4(dp, _mm_or_si128(_mm_and_si128(is_full, opaque), _mm_andnot_si128(is_full, mixed)));
  });
}

void zyn_sse2_blend_surface_888(ZYN_BlitParams *info) {
  const int alpha = info->src_format->surface_alpha;
  // One alpha serves every lane of every pixel, so the source's top byte plays no part in the
  // weighting.
  const __m128i a16 = _mm_set1_epi16(static_cast<int16_t>(alpha));
  run_rows<4>(info, zyn_scalar_blend_surface_888, [a16](const uint8_t *sp, uint8_t *dp) {
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i out = blend_bytes(load4(sp), load4(dp), a16, a16);
    // The top byte is forced to 0xFF here, unlike in the per-pixel blend, which keeps the
    // destination's.
    store4(dp, _mm_or_si128(out, top));
  });
}

namespace {

// Per-pixel alpha of eight 8-8-8-8 pixels onto eight 16-bit pixels with
// 5-bit alpha: each field becomes (d * (32 - a) + s * a) >> 5, in 16-bit
// lanes.
template <bool k565>
void blend_8888_16_rows(ZYN_BlitParams *info, void (*scalar)(ZYN_BlitParams *)) {
  const int w = info->dst_width, groups = w / 8;
  const __m128i m5 = _mm_set1_epi16(0x1F), m6 = _mm_set1_epi16(0x3F), k32 = _mm_set1_epi16(32);
  (void)m6;
  const __m128i zero = _mm_setzero_si128(), k31 = _mm_set1_epi16(31);
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int g = 0; g < groups; ++g, s += 32, d += 16) {
      __m128i s0 = load4(s), s1 = load4(s + 16);
      // Fields of the source at the destination's widths, as 16-bit lanes.
      __m128i a = _mm_packs_epi32(_mm_srli_epi32(s0, 27), _mm_srli_epi32(s1, 27));
      // Alpha is down to its top five bits, so source alphas 0 to 7 count as transparent and 248
      // to 255 as full.
      __m128i is_zero = _mm_cmpeq_epi16(a, zero);
      if (_mm_movemask_epi8(is_zero) == 0xFFFF) continue;
      const __m128i m5d = _mm_set1_epi32(0x1F), mgd = _mm_set1_epi32(k565 ? 0x3F : 0x1F);
      __m128i sr = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(s0, 19), m5d), _mm_and_si128(_mm_srli_epi32(s1, 19), m5d));
      // Green keeps six bits for 565 and five for 555, hence the different shift and mask. No
      // field exceeds 63, so the signed packs cannot saturate.
      __m128i sg = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(s0, k565 ? 10 : 11), mgd),
                                   _mm_and_si128(_mm_srli_epi32(s1, k565 ? 10 : 11), mgd));
      __m128i sb = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(s0, 3), m5d), _mm_and_si128(_mm_srli_epi32(s1, 3), m5d));
      __m128i dv = load4(d);
      __m128i dr = _mm_and_si128(_mm_srli_epi16(dv, k565 ? 11 : 10), m5);
      __m128i dg = _mm_and_si128(_mm_srli_epi16(dv, 5), k565 ? m6 : m5);
      __m128i db = _mm_and_si128(dv, m5);
      // The weights a and 32 - a keep each sum within 63 * 32 = 2016. For d = 10, s = 31, a = 16
      // the field becomes 656 >> 5 = 20.
      __m128i inv = _mm_sub_epi16(k32, a);
      __m128i rr = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(dr, inv), _mm_mullo_epi16(sr, a)), 5);
      __m128i gg = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(dg, inv), _mm_mullo_epi16(sg, a)), 5);
      __m128i bb = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(db, inv), _mm_mullo_epi16(sb, a)), 5);
      const int rs = k565 ? 11 : 10;
      __m128i mixed = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(rr, rs), _mm_slli_epi16(gg, 5)), bb);
      __m128i opaque = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(sr, rs), _mm_slli_epi16(sg, 5)), sb);
      // The largest alpha is 31, not 32, so the formula would turn 31 over 0 into 961 >> 5 = 30;
      // full pixels take the source fields directly.
      __m128i is_full = _mm_cmpeq_epi16(a, k31);
      __m128i out = _mm_or_si128(_mm_and_si128(is_full, opaque), _mm_andnot_si128(is_full, mixed));
      // Transparent pixels get their original 16 bits back. In 555 this matters for bit 15, which
      // the field masks drop from every rebuilt pixel.
      out = _mm_or_si128(_mm_and_si128(is_zero, dv), _mm_andnot_si128(is_zero, out));
      store4(d, out);
    }
  }
  if (w % 8) {
    // As in run_rows, the last w % 8 columns of all rows go to the scalar kernel: w = 13 leaves a
    // strip five pixels wide, 32 source and 16 destination bytes in. The scalar kernel passed in
    // must match k565.
    ZYN_BlitParams tail = *info;
    tail.src_pixels += 4 * 8 * groups;
    tail.dst_pixels += 2 * 8 * groups;
    tail.dst_width = tail.src_width = w % 8;
    scalar(&tail);
  }
}

}  // namespace

void zyn_sse2_blend_8888_565(ZYN_BlitParams *info) {
  blend_8888_16_rows<true>(info, zyn_scalar_blend_8888_565);
}

void zyn_sse2_blend_8888_555(ZYN_BlitParams *info) {
  blend_8888_16_rows<false>(info, zyn_scalar_blend_8888_555);
}

void zyn_sse2_fill16(uint8_t *row, int n, uint16_t v) {
  const __m128i pat = _mm_set1_epi16(static_cast<int16_t>(v));
  int x = 0;
  for (; x + 8 <= n; x += 8) store4(row + 2 * x, pat);
  // Continues where the vectors stopped: n = 11 takes one store and leaves three pixels. Below
  // eight pixels the scalar fill does everything.
  zyn_scalar_fill16(row + 2 * x, n - x, v);
}

void zyn_sse2_fill32(uint8_t *row, int n, uint32_t v) {
  const __m128i pat = _mm_set1_epi32(static_cast<int>(v));
  int x = 0;
  for (; x + 4 <= n; x += 4) store4(row + 4 * x, pat);
  zyn_scalar_fill32(row + 4 * x, n - x, v);
}

// One unaligned store for the head, then aligned stores of a whole pattern
// period (six vectors) at a time, then the tail copied from the pattern.
void zyn_sse2_fill_bytes(uint8_t *dst, size_t n, const uint8_t *pattern) {
  if (n < 16) {
    std::memcpy(dst, pattern, n);
    return;
  }
  store4(dst, load4(pattern));
  // Distance to the next 16-byte boundary, 0 to 15. It is less than n, so left cannot wrap, and
  // the head store already covers every byte before p. If dst ends in 5, a is 11 and the five
  // overlapping bytes are rewritten with the same values.
  const size_t a = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
  uint8_t *p = dst + a;
  size_t left = n - a;
  const uint8_t *q = pattern + a;  // the phase at p
  // These loads happen for every n of 16 or more, even when the loop never runs, so the pattern
  // must be readable for up to 15 + 96 = 111 bytes and repeat every 96 to stay seamless.
  const __m128i v0 = load4(q), v1 = load4(q + 16), v2 = load4(q + 32), v3 = load4(q + 48),
                v4 = load4(q + 64), v5 = load4(q + 80);
  for (; left >= 96; left -= 96, p += 96) {
    __m128i *o = reinterpret_cast<__m128i *>(p);
    // The aligned stores fault on an unaligned address; p stays aligned because 96 is a multiple
    // of 16.
    _mm_store_si128(o, v0), _mm_store_si128(o + 1, v1), _mm_store_si128(o + 2, v2);
    _mm_store_si128(o + 3, v3), _mm_store_si128(o + 4, v4), _mm_store_si128(o + 5, v5);
  }
  // Each pass wrote one full period, so the phase at p is still that of q. With n = 200 and a =
  // 11, one pass leaves 93 bytes.
  std::memcpy(p, q, left);
}

#else

// Without SSE2 the same entry points forward to the scalar kernels, so callers need no conditional
// code.
void zyn_sse2_fill16(uint8_t *row, int n, uint16_t v) { zyn_scalar_fill16(row, n, v); }
void zyn_sse2_fill32(uint8_t *row, int n, uint32_t v) { zyn_scalar_fill32(row, n, v); }
void zyn_sse2_fill_bytes(uint8_t *dst, size_t n, const uint8_t *pattern) { zyn_scalar_fill_bytes(dst, n, pattern); }
void zyn_sse2_rgb888_to_565(ZYN_BlitParams *info) { zyn_scalar_rgb888_to_565(info); }
void zyn_sse2_rgb888_to_555(ZYN_BlitParams *info) { zyn_scalar_rgb888_to_555(info); }
void zyn_sse2_blend_8888_888(ZYN_BlitParams *info) { zyn_scalar_blend_8888_888(info); }
void zyn_sse2_blend_surface_888(ZYN_BlitParams *info) { zyn_scalar_blend_surface_888(info); }
void zyn_sse2_blend_8888_565(ZYN_BlitParams *info) { zyn_scalar_blend_8888_565(info); }
void zyn_sse2_blend_8888_555(ZYN_BlitParams *info) { zyn_scalar_blend_8888_555(info); }

#endif
