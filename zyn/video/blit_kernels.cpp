// Scalar reference kernels and the run-time choice of their SIMD variants.
#include <cstring>

#include "zyn/video/blit_kernels.h"

namespace {

bool detect_sse2() {
#if defined(__x86_64__) || defined(_M_X64)
  return true;  // part of the 64-bit instruction set
#elif defined(__i386__) && defined(__SSE2__)
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

// Needs both the kernels in the build and the processor's support; the first test comes first
// because it settles the matter without asking the processor.
bool detect_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  if (!zyn_avx2_compiled()) return false;
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Initialised in this order, which matters: each value is built from those above it. AVX2 also
// depends on SSE2 because its kernels hand short fills and row tails to the SSE2 ones.
bool simd_available = detect_sse2();
bool avx2_available = simd_available && detect_avx2();
bool simd_on = simd_available;
bool avx2_on = avx2_available;

// Calls fn once per row with byte pointers and the width in pixels. The callback decides the pixel
// size, so 16-bit rows work as well. Widening y before the multiplication keeps large offsets from
// overflowing an int.
template <typename Fn>
inline void rows32(ZYN_BlitParams *info, Fn fn) {
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    fn(s, d, info->dst_width);
  }
}

}  // namespace

bool zyn_simd_available() { return simd_available; }
bool zyn_avx2_available() { return avx2_available; }
bool zyn_simd_enabled() { return simd_on; }
bool zyn_avx2_enabled() { return avx2_on; }
// A level above what the processor offers is cut down: 2 without AVX2 leaves only SSE2 on, and 0
// or less turns both off.
void zyn_set_simd(int level) {
  simd_on = level >= 1 && simd_available;
  avx2_on = level >= 2 && avx2_available;
}

void zyn_scalar_rgb888_to_565(ZYN_BlitParams *info) {
  rows32(info, [](const uint8_t *s, uint8_t *d, int w) {
    for (int x = 0; x < w; ++x) {
      uint32_t p;
      std::memcpy(&p, s + 4 * x, 4);
      // Keeps the top 5, 6 and 5 bits of each channel without rounding; the cast drops whatever
      // the source's top byte left above bit 15. For example 0xFF8040 gives 0xF800 | 0x0400 |
      // 0x0008 = 0xFC08.
      uint16_t o = static_cast<uint16_t>(((p >> 19) << 11) | (((p >> 10) << 5) & 0x07E0) |
                                         ((p >> 3) & 0x1F));
      std::memcpy(d + 2 * x, &o, 2);
    }
  });
}

void zyn_scalar_rgb888_to_555(ZYN_BlitParams *info) {
  rows32(info, [](const uint8_t *s, uint8_t *d, int w) {
    for (int x = 0; x < w; ++x) {
      uint32_t p;
      std::memcpy(&p, s + 4 * x, 4);
      // Five bits per channel with bit 15 clear: 0xFF8040 gives 0x7C00 | 0x0200 | 0x0008 = 0x7E08.
      uint16_t o =
          static_cast<uint16_t>(((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x1F));
      std::memcpy(d + 2 * x, &o, 2);
    }
  });
}

void zyn_scalar_blend_8888_888(ZYN_BlitParams *info) {
  rows32(info, [](const uint8_t *s, uint8_t *d, int w) {
    for (int x = 0; x < w; ++x) {
      uint32_t sp, dp;
      std::memcpy(&sp, s + 4 * x, 4);
      uint32_t a = sp >> 24;
      if (a == 0) continue;
      std::memcpy(&dp, d + 4 * x, 4);
      // Opaque pixels are copied because the blend divides by 256 and would make 254 of 255 over
      // 0. Both branches keep the destination's top byte.
      if (a == 255) dp = (sp & 0xFFFFFF) | (dp & 0xFF000000);
      else dp = zyn_blend_888(sp, dp, a) | (dp & 0xFF000000);
      std::memcpy(d + 4 * x, &dp, 4);
    }
  });
}

template <bool k565>
static void blend_8888_16(ZYN_BlitParams *info) {
  rows32(info, [](const uint8_t *s, uint8_t *d, int w) {
    // The mask moves green into the upper half, leaving gaps between the fields so that one
    // multiplication can scale all three.
    const uint32_t mask = k565 ? 0x07E0F81Fu : 0x03E07C1Fu;
    for (int x = 0; x < w; ++x) {
      uint32_t sp;
      std::memcpy(&sp, s + 4 * x, 4);
      // Alpha is cut to 5 bits, so 0 to 7 count as clear and 248 to 255 as opaque.
      uint32_t a = sp >> 27;
      if (a == 0) continue;
      uint16_t out;
      if (a == 31) {
        out = k565 ? static_cast<uint16_t>(((sp >> 8) & 0xF800) | ((sp >> 5) & 0x07E0) |
                                           ((sp >> 3) & 0x1F))
                   : static_cast<uint16_t>(((sp >> 9) & 0x7C00) | ((sp >> 6) & 0x03E0) |
                                           ((sp >> 3) & 0x1F));
      } else {
        uint16_t dp16;
        std::memcpy(&dp16, d + 2 * x, 2);
        // Puts the source's channels straight into the spread layout that the mask gives the
        // destination.
        uint32_t s2 = k565 ? (((sp & 0xFC00) << 11) | ((sp >> 8) & 0xF800) | ((sp >> 3) & 0x1F))
                           : (((sp & 0xF800) << 10) | ((sp >> 9) & 0x7C00) | ((sp >> 3) & 0x1F));
        uint32_t d2 = (dp16 * 0x10001u) & mask;
        // s2 - d2 may wrap below zero; the addition wraps back and the mask removes stray bits in
        // the gaps. With blue 31 going to 0 at a = 16 and the other fields 0, the result is 15.
        uint32_t r = (d2 + ((a * (s2 - d2)) >> 5)) & mask;
        // Folds green from the upper half back between the other two fields.
        out = static_cast<uint16_t>(r | (r >> 16));
      }
      std::memcpy(d + 2 * x, &out, 2);
    }
  });
}

void zyn_scalar_blend_8888_565(ZYN_BlitParams *info) { blend_8888_16<true>(info); }
void zyn_scalar_blend_8888_555(ZYN_BlitParams *info) { blend_8888_16<false>(info); }

void zyn_scalar_blend_surface_888(ZYN_BlitParams *info) {
  const uint32_t alpha = info->src_format->surface_alpha;
  rows32(info, [alpha](const uint8_t *s, uint8_t *d, int w) {
    for (int x = 0; x < w; ++x) {
      uint32_t sp, dp;
      std::memcpy(&sp, s + 4 * x, 4);
      std::memcpy(&dp, d + 4 * x, 4);
      // Halves both pixels at once: the masks stop a channel's low bit from sliding into its
      // neighbour, and the last term restores the carry of two odd values, so 5 and 3 give 2 + 1 +
      // 1 = 4. Either way the top byte becomes 0xFF, unlike in the per-pixel blend.
      if (alpha == 128)
        dp = (((sp >> 1) & 0x7F7F7F) + ((dp >> 1) & 0x7F7F7F) + (sp & dp & 0x010101)) |
             0xFF000000;
      else
        dp = zyn_blend_888(sp, dp, alpha) | 0xFF000000;
      std::memcpy(d + 4 * x, &dp, 4);
    }
  });
}

template <bool k565>
static void blend_surface_16(ZYN_BlitParams *info) {
  const uint32_t alpha = info->src_format->surface_alpha;
  rows32(info, [alpha](const uint8_t *s, uint8_t *d, int w) {
    for (int x = 0; x < w; ++x) {
      uint16_t sp, dp;
      std::memcpy(&sp, s + 2 * x, 2);
      std::memcpy(&dp, d + 2 * x, 2);
      // Outside the case of 128 the helpers use alpha >> 3, so an alpha below 8 leaves the pixel
      // unchanged and 255 stops short of a full copy: blue 31 over 0 gives 30.
      dp = static_cast<uint16_t>(k565 ? zyn_blend_565(sp, dp, alpha) : zyn_blend_555(sp, dp, alpha));
      std::memcpy(d + 2 * x, &dp, 2);
    }
  });
}

void zyn_scalar_blend_surface_565(ZYN_BlitParams *info) { blend_surface_16<true>(info); }
void zyn_scalar_blend_surface_555(ZYN_BlitParams *info) { blend_surface_16<false>(info); }

// Copying through memcpy lets row have any alignment.
void zyn_scalar_fill16(uint8_t *row, int n, uint16_t v) {
  for (int x = 0; x < n; ++x) std::memcpy(row + 2 * x, &v, 2);
}

void zyn_scalar_fill32(uint8_t *row, int n, uint32_t v) {
  for (int x = 0; x < n; ++x) std::memcpy(row + 4 * x, &v, 4);
}

void zyn_fill_pattern(uint8_t pattern[2 * kZynFillPeriod], int bpp, uint32_t color) {
  // The pixel as it lies in memory: 16- and 32-bit pixels in the machine's
  // order, 24-bit ones low byte first.
  uint8_t px[4];
  const uint16_t c16 = static_cast<uint16_t>(color);
  if (bpp == 2) std::memcpy(px, &c16, 2);
  else if (bpp == 4) std::memcpy(px, &color, 4);
  else for (int k = 0; k < 4; ++k) px[k] = static_cast<uint8_t>(color >> (8 * k));
  // bpp must be 1 to 4. For 3 bytes and colour 0x112233 the pattern runs 33 22 11 33 22 11 in hex.
  // The second period lets the vector fills start at an alignment offset and still read a whole
  // period.
  for (int i = 0; i < 2 * kZynFillPeriod; ++i) pattern[i] = px[i % bpp];
}

// The plain definition of the fill, reading only the first period; because 96 is a multiple of
// each pixel size, wrapping there never splits a pixel.
void zyn_scalar_fill_bytes(uint8_t *dst, size_t n, const uint8_t *pattern) {
  for (size_t i = 0; i < n; ++i) dst[i] = pattern[i % kZynFillPeriod];
}
