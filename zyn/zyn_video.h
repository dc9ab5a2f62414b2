/*
 * Declares how pixels are described, stored and moved. A ZYN_Surface joins a pixel buffer to a
 * ZYN_PixelFormat, which tells how colours become pixel values, either through masks or through a
 * palette. The mapping calls translate between colours and pixel values, and the fill, blit,
 * convert and stretch calls work on surfaces and rectangles. Code that touches pixels directly
 * should first ask ZYN_MUSTLOCK and, if it is true, put the access between ZYN_LockSurface and
 * ZYN_UnlockSurface.
 */
#ifndef ZYN_ZYN_VIDEO_H
#define ZYN_ZYN_VIDEO_H

/* Pixel formats, palettes, surfaces, clipping, blitting and BMP images. */

#include <stddef.h>
#include <stdint.h>

#include "zyn/zyn_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A forward declaration is enough for the BMP calls, which take only a pointer, and avoids
   including zyn_core.h here. */
struct ZYN_RWops;

/* One palette entry; entries are 4 bytes apart. */
typedef struct ZYN_Color {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t unused;
} ZYN_Color;

typedef struct ZYN_Palette {
  int32_t color_count;
  ZYN_Color *entries;
} ZYN_Palette;

/* How a pixel value of 1 to 32 bits encodes a colour. */
typedef struct ZYN_PixelFormat {
  ZYN_Palette *palette; /* null for direct colour */
  uint8_t bits_per_pixel;
  /* Whole bytes, so it is not always bits_per_pixel / 8: a 15-bit format takes 2 bytes. */
  uint8_t bytes_per_pixel;
  /* Loss is the number of low bits dropped from an 8-bit component, and shift is where the rest
     goes. With 5-6-5 red, loss 3, shift 11 and mask 0xF800, red 200 becomes 200 >> 3 = 25, then 25
     << 11 = 0xC800. */
  uint8_t red_loss;
  uint8_t green_loss;
  uint8_t blue_loss;
  uint8_t alpha_loss;
  uint8_t red_shift;
  uint8_t green_shift;
  uint8_t blue_shift;
  uint8_t alpha_shift;
  uint32_t red_mask;
  uint32_t green_mask;
  uint32_t blue_mask;
  uint32_t alpha_mask;
  /* Any number can be a real pixel value, 0 included, so only the flag tells whether a key is in
     use. */
  uint32_t color_key;     /* transparent pixel value when ZYN_SURFACE_COLORKEY is set */
  uint8_t surface_alpha;  /* per-surface alpha, 255 = opaque */
} ZYN_PixelFormat;

typedef struct ZYN_Rect {
  int16_t x, y;
  /* Do edge sums in int: x = 32767 with w = 65535 ends at 98302, which fits neither 16-bit type. */
  uint16_t w, h;
} ZYN_Rect;

/* The per-surface cache of how to blit to the last destination (internal). */
struct ZYN_BlitCache;

typedef struct ZYN_Surface {
  uint32_t flags;
  ZYN_PixelFormat *format;
  int32_t w, h;
  /* Bytes from one row to the next, padding included. Pixel (x, y) lies at (uint8_t *)pixels + y *
     pitch + x * bytes_per_pixel. Sixteen bits limit a row to 65535 bytes, which is 16383 pixels at
     4 bytes each. */
  uint16_t pitch;
  void *pixels;
  /* A nonzero value alone makes ZYN_MUSTLOCK true, whatever the flags say. */
  int32_t offset;
  void *driver_data;
  ZYN_Rect clip;
  int32_t lock_count;
  struct ZYN_BlitCache *blit_map;
  uint32_t format_stamp;
  int32_t ref_count;
} ZYN_Surface;

/* Surface flags. */
#define ZYN_SURFACE_SOFTWARE 0x00000000u
/* Software is the value 0 and has no bit to test; a surface is in software when this bit is clear. */
#define ZYN_SURFACE_HARDWARE 0x00000001u
#define ZYN_SURFACE_ASYNCBLIT 0x00000004u
#define ZYN_SURFACE_HWACCEL 0x00000100u
#define ZYN_SURFACE_COLORKEY 0x00001000u
#define ZYN_SURFACE_RLE_REQUESTED 0x00002000u
/* Separate from the request bit: ZYN_MUSTLOCK looks at this one, so a surface that only requested
   RLE needs no lock on that account. */
#define ZYN_SURFACE_RLE_ACTIVE 0x00004000u
#define ZYN_SURFACE_ALPHA 0x00010000u
#define ZYN_SURFACE_PREALLOCATED 0x01000000u

/* Per-surface alpha values. */
#define ZYN_ALPHA_OPAQUE 255
#define ZYN_ALPHA_TRANSPARENT 0

/* A blit function: (source, source rectangle, destination, destination rectangle). */
typedef int (*ZYN_BlitFunction)(ZYN_Surface *src, ZYN_Rect *from_rect, ZYN_Surface *dst,
                                ZYN_Rect *to_rect);

/* True when the surface must be locked before its pixels are touched. */
#define ZYN_MUSTLOCK(s)                                                                         \
  ((s)->offset != 0 ||                                                                          \
   ((s)->flags & (ZYN_SURFACE_HARDWARE | ZYN_SURFACE_ASYNCBLIT | ZYN_SURFACE_RLE_ACTIVE)) != 0)

/* Colour mapping. */
ZYN_EXPORT uint32_t ZYN_MapRGB(const ZYN_PixelFormat *fmt, uint8_t r, uint8_t g, uint8_t b);
ZYN_EXPORT uint32_t ZYN_MapRGBA(const ZYN_PixelFormat *fmt, uint8_t r, uint8_t g, uint8_t b,
                                uint8_t a);
ZYN_EXPORT void ZYN_GetRGB(uint32_t pixel, const ZYN_PixelFormat *fmt, uint8_t *r, uint8_t *g,
                           uint8_t *b);
ZYN_EXPORT void ZYN_GetRGBA(uint32_t pixel, const ZYN_PixelFormat *fmt, uint8_t *r, uint8_t *g,
                            uint8_t *b, uint8_t *a);

/* Surfaces. */
ZYN_EXPORT ZYN_Surface *ZYN_CreateRGBSurface(uint32_t flags, int width, int height, int depth,
                                             uint32_t red_mask, uint32_t green_mask,
                                             uint32_t blue_mask, uint32_t alpha_mask);
/* pitch is passed separately because supplied rows may be padded: 3 pixels of 24 bits fill 9
   bytes, yet rows aligned to 4 bytes are 12 apart. */
ZYN_EXPORT ZYN_Surface *ZYN_CreateRGBSurfaceFrom(void *pixels, int width, int height, int depth,
                                                 int pitch, uint32_t red_mask,
                                                 uint32_t green_mask, uint32_t blue_mask,
                                                 uint32_t alpha_mask);
ZYN_EXPORT void ZYN_FreeSurface(ZYN_Surface *surface);
ZYN_EXPORT int ZYN_SetColorKey(ZYN_Surface *surface, uint32_t flag, uint32_t key);
ZYN_EXPORT int ZYN_SetAlpha(ZYN_Surface *surface, uint32_t flag, uint8_t alpha);
ZYN_EXPORT int ZYN_SetClipRect(ZYN_Surface *surface, const ZYN_Rect *rect);
ZYN_EXPORT void ZYN_GetClipRect(ZYN_Surface *surface, ZYN_Rect *rect);
ZYN_EXPORT int ZYN_UpperBlit(ZYN_Surface *src, ZYN_Rect *from_rect, ZYN_Surface *dst,
                             ZYN_Rect *to_rect);
ZYN_EXPORT int ZYN_LowerBlit(ZYN_Surface *src, ZYN_Rect *from_rect, ZYN_Surface *dst,
                             ZYN_Rect *to_rect);
/* color is a pixel value in the destination's format, such as ZYN_MapRGB gives for dst->format,
   not a packed RGB triple. */
ZYN_EXPORT int ZYN_FillRect(ZYN_Surface *dst, ZYN_Rect *rect, uint32_t color);
/* Check the result before touching pixels, since a lock can fail with -1. */
ZYN_EXPORT int ZYN_LockSurface(ZYN_Surface *surface);
ZYN_EXPORT void ZYN_UnlockSurface(ZYN_Surface *surface);
ZYN_EXPORT ZYN_Surface *ZYN_ConvertSurface(ZYN_Surface *src, ZYN_PixelFormat *fmt,
                                           uint32_t flags);
ZYN_EXPORT int ZYN_SoftStretch(ZYN_Surface *src, ZYN_Rect *from_rect, ZYN_Surface *dst,
                               ZYN_Rect *to_rect);

/* A plain alias, so callers of ZYN_BlitSurface get ZYN_UpperBlit and never ZYN_LowerBlit. */
#define ZYN_BlitSurface ZYN_UpperBlit

/* BMP images. */
ZYN_EXPORT ZYN_Surface *ZYN_LoadBMP_RW(struct ZYN_RWops *src, int freesrc);
ZYN_EXPORT int ZYN_SaveBMP_RW(ZYN_Surface *surface, struct ZYN_RWops *dst, int freedst);

/* The stream exists only inside this expression and the caller gets no pointer to it, so the 1
   hands its release to the loader. Using this macro or ZYN_SaveBMP needs zyn_core.h for
   ZYN_RWFromFile. */
#define ZYN_LoadBMP(file) ZYN_LoadBMP_RW(ZYN_RWFromFile((file), "rb"), 1)
#define ZYN_SaveBMP(surface, file) ZYN_SaveBMP_RW((surface), ZYN_RWFromFile((file), "wb"), 1)

#ifdef __cplusplus
}
#endif

#endif
