// The hot pixel kernels of the common conversions and blends: a scalar
// reference for each and SSE2 variants with bit-identical results, chosen
// at run time.
#pragma once

#include "zyn/video/video_internal.h"

// True when the SSE2 variants are in use (the processor has them and they
// have not been switched off), and when the AVX2 ones are. zyn_set_simd
// takes the highest level allowed: 0 scalar kernels only, 1 up to SSE2,
// 2 up to AVX2 (the default is the highest the processor has).
bool zyn_simd_enabled();
bool zyn_avx2_enabled();
void zyn_set_simd(int level);
bool zyn_simd_available();
bool zyn_avx2_available();
bool zyn_avx2_compiled();
void zyn_avx2_blend_8888_888(ZYN_BlitParams *info);

// 8-8-8 (0xFF0000, 0x00FF00, 0x0000FF) to 5-6-5 and to 5-5-5.
void zyn_scalar_rgb888_to_565(ZYN_BlitParams *info);
void zyn_scalar_rgb888_to_555(ZYN_BlitParams *info);
void zyn_sse2_rgb888_to_565(ZYN_BlitParams *info);
void zyn_sse2_rgb888_to_555(ZYN_BlitParams *info);

// Per-pixel alpha: 8-8-8-8 (alpha in the top byte) onto 8-8-8, 5-6-5, 5-5-5.
void zyn_scalar_blend_8888_888(ZYN_BlitParams *info);
void zyn_sse2_blend_8888_888(ZYN_BlitParams *info);
void zyn_scalar_blend_8888_565(ZYN_BlitParams *info);
void zyn_sse2_blend_8888_565(ZYN_BlitParams *info);
void zyn_scalar_blend_8888_555(ZYN_BlitParams *info);
void zyn_sse2_blend_8888_555(ZYN_BlitParams *info);

// Per-surface alpha onto the same layout: 8-8-8, 5-6-5, 5-5-5.
void zyn_scalar_blend_surface_888(ZYN_BlitParams *info);
void zyn_sse2_blend_surface_888(ZYN_BlitParams *info);
void zyn_scalar_blend_surface_565(ZYN_BlitParams *info);
void zyn_scalar_blend_surface_555(ZYN_BlitParams *info);

// Fills n pixels of 2 or 4 bytes with one value (the fill of ZYN_FillRect).
void zyn_scalar_fill16(uint8_t *row, int n, uint16_t v);
void zyn_scalar_fill32(uint8_t *row, int n, uint32_t v);
void zyn_sse2_fill16(uint8_t *row, int n, uint16_t v);
void zyn_sse2_fill32(uint8_t *row, int n, uint32_t v);

// Fills n bytes with a repeating pattern of one pixel of 1 to 4 bytes:
// dst[i] = pattern[i % kZynFillPeriod]. The pattern holds 2 * kZynFillPeriod
// bytes, the pixel repeated from byte 0 (zyn_fill_pattern builds it); the
// period is a multiple of every pixel size and of the widest vector.
constexpr int kZynFillPeriod = 96;
void zyn_fill_pattern(uint8_t pattern[2 * kZynFillPeriod], int bpp, uint32_t color);
void zyn_scalar_fill_bytes(uint8_t *dst, size_t n, const uint8_t *pattern);
void zyn_sse2_fill_bytes(uint8_t *dst, size_t n, const uint8_t *pattern);
void zyn_avx2_fill_bytes(uint8_t *dst, size_t n, const uint8_t *pattern);
// The same with streaming stores, for fills larger than the caches.
void zyn_avx2_fill_bytes_stream(uint8_t *dst, size_t n, const uint8_t *pattern);
constexpr size_t kZynFillStreamBytes = size_t{2} << 20;

// One row of a run-length alpha stream (opaque runs, then after alignment
// to 4 bytes from `stream`, translucent entries) played onto a destination
// row whose columns are the surface's, none clipped. `p` points at the
// row's first pair and is advanced past the row; false at the stream's end
// marker (p unchanged). 32-bit destinations take 16-bit counts in the first
// part, 16-bit ones 8-bit counts and `mask` (0x07E0F81F for 5-6-5,
// 0x03E07C1F for 5-5-5).
bool zyn_scalar_rle_alpha_row32(const uint8_t *&p, const uint8_t *stream, uint8_t *row, int width);
bool zyn_scalar_rle_alpha_row16(const uint8_t *&p, const uint8_t *stream, uint8_t *row, int width, uint32_t mask);
// The same with AVX-512 for the whole vectors of each run, used with the
// AVX2 level where the processor has AVX-512 with byte, word and 256-bit
// lanes.
bool zyn_avx512_rle_available();
bool zyn_avx512_rle_alpha_row32(const uint8_t *&p, const uint8_t *stream, uint8_t *row, int width);
bool zyn_avx512_rle_alpha_row16(const uint8_t *&p, const uint8_t *stream, uint8_t *row, int width, uint32_t mask);
// The same in AVX2 for rows of many short runs: short runs are laid into a
// row scratch of zyn_rle_scratch_bytes(width) bytes, given zeroed and left
// zeroed where it matters (each call clears what it set), then merged with
// the row in one pass. Reads up to kZynRleSlack bytes past the data of the
// stream's last row (the encoder leaves that much after the end marker).
constexpr int kZynRleGroup = 8;
constexpr size_t kZynRleSlack = 32;
size_t zyn_rle_scratch_bytes(int width);
bool zyn_avx2_rle_alpha_row32(const uint8_t *&p, const uint8_t *stream, uint8_t *row, int width, uint8_t *scratch);
bool zyn_avx2_rle_alpha_row16(const uint8_t *&p, const uint8_t *stream, uint8_t *row, int width, uint32_t mask,
                              uint8_t *scratch);

// Finds the special converter of the converter table for a format pair, or
// null when the generic converters apply.
ZYN_PixelLoop zyn_find_converter(const ZYN_PixelFormat *sf, const ZYN_PixelFormat *df);

// Single-pixel forms of the packed blends, shared with the run-length blits.
inline uint32_t zyn_blend_565(uint32_t s, uint32_t d, uint32_t alpha) {
  if (alpha == 128)
    return ((((s & 0xF7DE) + (d & 0xF7DE)) >> 1) + (s & d & 0x0821)) & 0xFFFF;
  uint32_t a = alpha >> 3;
  uint32_t s2 = (s * 0x10001u) & 0x07E0F81Fu, d2 = (d * 0x10001u) & 0x07E0F81Fu;
  uint32_t r = (d2 + ((a * (s2 - d2)) >> 5)) & 0x07E0F81Fu;
  return (r | (r >> 16)) & 0xFFFF;
}
inline uint32_t zyn_blend_555(uint32_t s, uint32_t d, uint32_t alpha) {
  if (alpha == 128)
    return ((((s & 0xFBDE) + (d & 0xFBDE)) >> 1) + (s & d & 0x0421)) & 0xFFFF;
  uint32_t a = alpha >> 3;
  uint32_t s2 = (s * 0x10001u) & 0x03E07C1Fu, d2 = (d * 0x10001u) & 0x03E07C1Fu;
  uint32_t r = (d2 + ((a * (s2 - d2)) >> 5)) & 0x03E07C1Fu;
  return (r | (r >> 16)) & 0xFFFF;
}
// Red-blue and green of an 8-8-8 pixel blended with alpha a (0..255).
inline uint32_t zyn_blend_888(uint32_t s, uint32_t d, uint32_t a) {
  uint32_t drb = d & 0xFF00FF, dg = d & 0xFF00;
  uint32_t rb = (drb + ((((s & 0xFF00FF) - drb) * a) >> 8)) & 0xFF00FF;
  uint32_t g = (dg + ((((s & 0xFF00) - dg) * a) >> 8)) & 0xFF00;
  return rb | g;
}
