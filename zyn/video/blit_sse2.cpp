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
  int w = info->dst_width, groups = w / 4;
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int g = 0; g < groups; ++g) vec(s + 16 * g, d + 4 * DB * g);
  }
  if (w % 4) {
    ZYN_BlitParams tail = *info;
    tail.src_pixels += 4 * 4 * groups;
    tail.dst_pixels += DB * 4 * groups;
    tail.dst_width = tail.src_width = w % 4;
    scalar(&tail);
  }
}

// Four 32-bit values whose low 16 bits matter, packed into four 16-bit lanes.
inline __m128i pack_low16(__m128i v) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16), _mm_setzero_si128());
}

inline __m128i load4(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store4(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline __m128i load_lo64(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline void store_lo64(uint8_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

inline __m128i to565(__m128i p) {
  __m128i r = _mm_and_si128(_mm_srli_epi32(p, 8), _mm_set1_epi32(0xF800));
  __m128i g = _mm_and_si128(_mm_srli_epi32(p, 5), _mm_set1_epi32(0x07E0));
  __m128i b = _mm_and_si128(_mm_srli_epi32(p, 3), _mm_set1_epi32(0x001F));
  return _mm_or_si128(_mm_or_si128(r, g), b);
}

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
  __m128i r_lo = _mm_add_epi16(_mm_mullo_epi16(d_lo, _mm_sub_epi16(k256, a_lo)),
                               _mm_mullo_epi16(s_lo, a_lo));
  __m128i r_hi = _mm_add_epi16(_mm_mullo_epi16(d_hi, _mm_sub_epi16(k256, a_hi)),
                               _mm_mullo_epi16(s_hi, a_hi));
  return _mm_packus_epi16(_mm_srli_epi16(r_lo, 8), _mm_srli_epi16(r_hi, 8));
}

}  // namespace

void zyn_sse2_rgb888_to_565(ZYN_BlitParams *info) {
  run_rows<2>(info, zyn_scalar_rgb888_to_565, [](const uint8_t *s, uint8_t *d) {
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
    __m128i s = load4(sp);
    __m128i a = _mm_srli_epi32(s, 24);
    const __m128i zero = _mm_setzero_si128(), k255 = _mm_set1_epi32(255);
    __m128i is_zero = _mm_cmpeq_epi32(a, zero), is_full = _mm_cmpeq_epi32(a, k255);
    int zmask = _mm_movemask_epi8(is_zero);
    if (zmask == 0xFFFF) return;
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i d = load4(dp);
    __m128i opaque = _mm_or_si128(_mm_andnot_si128(top, s), _mm_and_si128(d, top));
    if (_mm_movemask_epi8(is_full) == 0xFFFF) {
      store4(dp, opaque);
      return;
    }
    __m128i a16 = _mm_or_si128(a, _mm_slli_epi32(a, 16));
    __m128i mixed = blend_bytes(s, d, _mm_unpacklo_epi32(a16, a16), _mm_unpackhi_epi32(a16, a16));
    mixed = _mm_or_si128(_mm_andnot_si128(top, mixed), _mm_and_si128(d, top));
    __m128i out = _mm_or_si128(_mm_and_si128(is_full, opaque), _mm_andnot_si128(is_full, mixed));
    store4(dp, out);
  });
}

void zyn_sse2_blend_surface_888(ZYN_BlitParams *info) {
  const int alpha = info->src_format->surface_alpha;
  const __m128i a16 = _mm_set1_epi16(static_cast<int16_t>(alpha));
  run_rows<4>(info, zyn_scalar_blend_surface_888, [a16](const uint8_t *sp, uint8_t *dp) {
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i out = blend_bytes(load4(sp), load4(dp), a16, a16);
    store4(dp, _mm_or_si128(out, top));
  });
}

namespace {

// Per-pixel alpha of four 8-8-8-8 pixels onto four 16-bit pixels with
// 5-bit alpha: each field becomes (d * (32 - a) + s * a) >> 5.
template <bool k565>
void blend_8888_16_group(const uint8_t *sp, uint8_t *dp) {
  __m128i s = load4(sp);
  __m128i a = _mm_srli_epi32(s, 27);
  const __m128i zero = _mm_setzero_si128();
  __m128i is_zero = _mm_cmpeq_epi32(a, zero), is_full = _mm_cmpeq_epi32(a, _mm_set1_epi32(31));
  if (_mm_movemask_epi8(is_zero) == 0xFFFF) return;
  __m128i opaque = k565 ? to565(s) : to555(s);
  __m128i d = _mm_unpacklo_epi16(load_lo64(dp), zero);  // four pixels in 32-bit lanes
  __m128i out;
  if (_mm_movemask_epi8(is_full) == 0xFFFF) {
    out = opaque;
  } else {
    // Source fields at the destination's field widths, destination fields.
    __m128i sr, sg, sb, dr, dg, db;
    const __m128i m5 = _mm_set1_epi32(0x1F);
    sb = _mm_and_si128(_mm_srli_epi32(s, 3), m5);
    sr = _mm_and_si128(_mm_srli_epi32(s, 19), m5);
    db = _mm_and_si128(d, m5);
    if (k565) {
      sg = _mm_and_si128(_mm_srli_epi32(s, 10), _mm_set1_epi32(0x3F));
      dg = _mm_and_si128(_mm_srli_epi32(d, 5), _mm_set1_epi32(0x3F));
      dr = _mm_and_si128(_mm_srli_epi32(d, 11), m5);
    } else {
      sg = _mm_and_si128(_mm_srli_epi32(s, 11), m5);
      dg = _mm_and_si128(_mm_srli_epi32(d, 5), m5);
      dr = _mm_and_si128(_mm_srli_epi32(d, 10), m5);
    }
    // All values fit 16-bit lanes; the 32-bit lanes hold them in their low halves.
    __m128i inv = _mm_sub_epi32(_mm_set1_epi32(32), a);
    auto mix = [&](__m128i sv, __m128i dv) {
      return _mm_srli_epi32(
          _mm_add_epi32(_mm_mullo_epi16(dv, inv), _mm_mullo_epi16(sv, a)), 5);
    };
    __m128i rr = mix(sr, dr), gg = mix(sg, dg), bb = mix(sb, db);
    __m128i mixed = k565 ? _mm_or_si128(_mm_or_si128(_mm_slli_epi32(rr, 11), _mm_slli_epi32(gg, 5)), bb)
                         : _mm_or_si128(_mm_or_si128(_mm_slli_epi32(rr, 10), _mm_slli_epi32(gg, 5)), bb);
    mixed = _mm_or_si128(_mm_and_si128(is_zero, d), _mm_andnot_si128(is_zero, mixed));
    out = _mm_or_si128(_mm_and_si128(is_full, opaque), _mm_andnot_si128(is_full, mixed));
  }
  store_lo64(dp, pack_low16(out));
}

}  // namespace

void zyn_sse2_blend_8888_565(ZYN_BlitParams *info) {
  run_rows<2>(info, zyn_scalar_blend_8888_565, blend_8888_16_group<true>);
}

void zyn_sse2_blend_8888_555(ZYN_BlitParams *info) {
  run_rows<2>(info, zyn_scalar_blend_8888_555, blend_8888_16_group<false>);
}

#else

void zyn_sse2_rgb888_to_565(ZYN_BlitParams *info) { zyn_scalar_rgb888_to_565(info); }
void zyn_sse2_rgb888_to_555(ZYN_BlitParams *info) { zyn_scalar_rgb888_to_555(info); }
void zyn_sse2_blend_8888_888(ZYN_BlitParams *info) { zyn_scalar_blend_8888_888(info); }
void zyn_sse2_blend_surface_888(ZYN_BlitParams *info) { zyn_scalar_blend_surface_888(info); }
void zyn_sse2_blend_8888_565(ZYN_BlitParams *info) { zyn_scalar_blend_8888_565(info); }
void zyn_sse2_blend_8888_555(ZYN_BlitParams *info) { zyn_scalar_blend_8888_555(info); }

#endif
