// Internal records and operations shared by the pixel-format, surface,
// blitter, run-length and BMP code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zyn/zyn_core.h"
#include "zyn/zyn_video.h"

// Per-blit description handed to an inner pixel loop.
struct ZYN_BlitParams {
  uint8_t *src_pixels;
  int32_t src_width;
  int32_t src_height;
  int32_t src_skip;
  uint8_t *dst_pixels;
  int32_t dst_width;
  int32_t dst_height;
  int32_t dst_skip;
  void *extra;
  ZYN_PixelFormat *src_format;
  ZYN_PixelFormat *dst_format;
  uint8_t *translation;
  // Sub-byte addressing for 1- and 4-bit surfaces: the bit column of the
  // first pixel in its byte (0 for deeper surfaces), and the row pitches.
  int32_t src_bit;
  int32_t dst_bit;
  int32_t src_pitch;
  int32_t dst_pitch;
  uint32_t src_surface_flags;
};

typedef void (*ZYN_PixelLoop)(ZYN_BlitParams *info);

struct ZYN_SoftData {
  ZYN_PixelLoop pixel_loop;
  void *extra;  // run-length stream, or null
  // Copy of the destination format the map was built for (palette not
  // kept); the run-length encoder re-encodes against it after an unlock.
  ZYN_PixelFormat dst_copy;
  int rle_kind;  // 0 none, 1 colour-key stream, 2 alpha stream
};

struct ZYN_BlitCache {
  ZYN_Surface *target;
  int32_t same_layout;
  uint8_t *translation;
  ZYN_BlitFunction device_blit;
  ZYN_BlitFunction soft_blit;
  ZYN_SoftData *soft_data;
  uint32_t format_stamp;
};

// Hooks through which the video device offers hardware surfaces and
// accelerated operations. Null (the default) means no device: every surface
// is a software surface.
struct ZYN_VideoHooks {
  ZYN_Surface *screen;  // never freed by ZYN_FreeSurface
  ZYN_Surface *shadow;  // likewise
  int offset_x, offset_y;  // screen offset for rectangles on the screen surface
  bool blit_hw, blit_hw_cc, blit_hw_a;  // hardware-to-hardware blits (plain, keyed, alpha)
  bool blit_sw, blit_sw_cc, blit_sw_a;  // software-to-hardware blits
  bool blit_fill;
  ZYN_PixelFormat *alpha_display_format;  // or null
  // alloc sets pixels (and driver_data) and returns 0, or -1 for a software
  // surface instead; free releases them and sets both to null.
  int (*alloc_hw_surface)(ZYN_Surface *s);
  void (*free_hw_surface)(ZYN_Surface *s);
  int (*lock_hw_surface)(ZYN_Surface *s);
  void (*unlock_hw_surface)(ZYN_Surface *s);
  // May set ZYN_SURFACE_HWACCEL on src and its map's device_blit.
  int (*check_hw_blit)(ZYN_Surface *src, ZYN_Surface *dst);
  int (*fill_hw_rect)(ZYN_Surface *dst, ZYN_Rect *rect, uint32_t color);
  int (*set_hw_color_key)(ZYN_Surface *s, uint32_t key);
  int (*set_hw_alpha)(ZYN_Surface *s, uint8_t alpha);
};
extern ZYN_VideoHooks *zyn_video_hooks;

// Pixel formats and blit maps.
ZYN_PixelFormat *ZYN_AllocFormat(int depth, uint32_t rmask, uint32_t gmask, uint32_t bmask,
                                 uint32_t amask);
void ZYN_FreeFormat(ZYN_PixelFormat *fmt);
ZYN_PixelFormat *ZYN_ReallocFormat(ZYN_Surface *s, int depth, uint32_t rmask, uint32_t gmask,
                                   uint32_t bmask, uint32_t amask);
void ZYN_FormatChanged(ZYN_Surface *s);
uint8_t ZYN_FindColor(const ZYN_Palette *pal, uint8_t r, uint8_t g, uint8_t b);
void ZYN_DitherColors(ZYN_Color *colors, int bpp);
void ZYN_ApplyGamma(const uint16_t *gamma, const ZYN_Color *in, ZYN_Color *out, int ncolors);
ZYN_BlitCache *ZYN_AllocBlitMap(void);
void ZYN_InvalidateMap(ZYN_BlitCache *map);
void ZYN_FreeBlitMap(ZYN_BlitCache *map);
int ZYN_MapSurface(ZYN_Surface *src, ZYN_Surface *dst);

// Number of entries every palette and translation table holds for a depth
// (2^depth, at most 256), so that any pixel value of that depth indexes it.
inline int zyn_table_entries(int bits_per_pixel) {
  return bits_per_pixel >= 8 ? 256 : (1 << (bits_per_pixel < 1 ? 1 : bits_per_pixel));
}

// Blitter selection and entries.
int ZYN_CalculateBlit(ZYN_Surface *surface);
int ZYN_SoftBlit(ZYN_Surface *src, ZYN_Rect *srcrect, ZYN_Surface *dst, ZYN_Rect *dstrect);
ZYN_PixelLoop ZYN_ChooseBitmapLoop(ZYN_Surface *surface, int blit_index);
ZYN_PixelLoop ZYN_ChoosePaletteLoop(ZYN_Surface *surface, int blit_index);
ZYN_PixelLoop ZYN_ChooseDirectLoop(ZYN_Surface *surface, int blit_index);
ZYN_PixelLoop ZYN_ChooseAlphaLoop(ZYN_Surface *surface, int blit_index);
void ZYN_BlitCopy(ZYN_BlitParams *info);
void ZYN_BlitCopyOverlap(ZYN_BlitParams *info);

// Run-length acceleration.
int ZYN_RLESurface(ZYN_Surface *surface);
void ZYN_UnRLESurface(ZYN_Surface *surface, int restore_pixels);
int ZYN_RLEKeyBlit(ZYN_Surface *src, ZYN_Rect *srcrect, ZYN_Surface *dst, ZYN_Rect *dstrect);
int ZYN_RLEAlphaBlit(ZYN_Surface *src, ZYN_Rect *srcrect, ZYN_Surface *dst, ZYN_Rect *dstrect);

// Pixel access helpers for the generic loops.
inline uint32_t zyn_read_pixel(const uint8_t *p, int bpp) {
  switch (bpp) {
    case 1: return p[0];
    case 2: { uint16_t v; __builtin_memcpy(&v, p, 2); return v; }
    case 3: return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2]) << 16;
    default: { uint32_t v; __builtin_memcpy(&v, p, 4); return v; }
  }
}
inline void zyn_write_pixel(uint8_t *p, int bpp, uint32_t v) {
  switch (bpp) {
    case 1: p[0] = static_cast<uint8_t>(v); break;
    case 2: { uint16_t w = static_cast<uint16_t>(v); __builtin_memcpy(p, &w, 2); break; }
    case 3:
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    default: __builtin_memcpy(p, &v, 4); break;
  }
}
// Channel expansion of the generic loops: no bit replication.
inline uint32_t zyn_expand(uint32_t pixel, uint32_t mask, int shift, int loss) {
  return (((pixel & mask) >> shift) << loss) & 0xFF;
}
inline uint32_t zyn_pack(const ZYN_PixelFormat *f, uint32_t r, uint32_t g, uint32_t b,
                         uint32_t a) {
  return (((r >> f->red_loss) << f->red_shift) & f->red_mask) |
         (((g >> f->green_loss) << f->green_shift) & f->green_mask) |
         (((b >> f->blue_loss) << f->blue_shift) & f->blue_mask) |
         (((a >> f->alpha_loss) << f->alpha_shift) & f->alpha_mask);
}
// The blend rule, with the result kept to the channel's 8 bits.
inline uint32_t zyn_blend(uint32_t s, uint32_t d, uint32_t a) {
  return (d + (((s - d) * a) >> 8)) & 0xFF;
}
