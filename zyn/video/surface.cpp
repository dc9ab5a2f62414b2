// Surfaces: creation, keys and alpha, clipping, blit dispatch, fills,
// locking, conversion and the nearest-neighbour stretch.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zyn/video/blit_kernels.h"
#include "zyn/video/video_internal.h"

// Creates, blits, fills, locks, converts and stretches pixel surfaces, handing work to a device
// through the hook table below when one is set and the hook exists, and otherwise working on
// memory. A clipped blit trims its rectangles and passes them to the lower blit, which refreshes
// the source's cached map when the target changed and then runs a device or software routine. Key
// and alpha changes drop that map so the next blit picks a new routine. Direct pixel access has to
// sit between lock and unlock, because the pixel pointer, the device lock and the run-length state
// change there. Conversion strips the source's key and alpha around a blit, then restores them.
ZYN_VideoHooks *zyn_video_hooks = nullptr;

namespace {

// At four bytes a pixel this width gives 65532 bytes, the largest multiple of four that a 16-bit
// pitch can hold; one pixel more would need 65536.
const int kMaxWidth = 16383;
// Clip rectangles store their height in 16 bits, so a taller surface could not be described by its
// own full clip.
const int kMaxHeight = 65535;

// Row length in bytes rounded up to 4, or -1 when it does not fit a pitch.
int compute_pitch(int width, const ZYN_PixelFormat *f) {
  // Computed in 64 bits so the range test below sees the true length. With 3 bytes a pixel, width
  // 5 gives 15 and is padded to 16.
  int64_t pitch = static_cast<int64_t>(width) * f->bytes_per_pixel;
  // Packed formats round up to whole bytes before the padding: with one byte per pixel in the
  // format, 10 pixels at 1 bit take 2 bytes, and 5 pixels at 4 bits take 3. Both end up as a pitch
  // of 4.
  if (f->bits_per_pixel == 1) pitch = (pitch + 7) / 8;
  else if (f->bits_per_pixel == 4) pitch = (pitch + 1) / 2;
  pitch = (pitch + 3) & ~static_cast<int64_t>(3);
  return pitch > 0xFFFF ? -1 : static_cast<int>(pitch);
}

// Works on edges held in int, so adding a 16-bit position and size cannot wrap. For x -5, width 10
// against 0, width 100, the edges are 0 and 5, which leaves width 5. Both inputs are read in full
// before the output is written, so the output may be one of them. Returns false when either side
// is empty.
bool intersect(const ZYN_Rect &a, const ZYN_Rect &b, ZYN_Rect *out) {
  int x = std::max<int>(a.x, b.x), y = std::max<int>(a.y, b.y);
  int x2 = std::min<int>(a.x + a.w, b.x + b.w), y2 = std::min<int>(a.y + a.h, b.y + b.h);
  out->x = static_cast<int16_t>(x);
  out->y = static_cast<int16_t>(y);
  // Rectangles that do not meet give a negative difference; without the clamp it would turn into a
  // huge unsigned width.
  out->w = static_cast<uint16_t>(std::max(0, x2 - x));
  out->h = static_cast<uint16_t>(std::max(0, y2 - y));
  return out->w && out->h;
}

// The screen and shadow surfaces belong to the device, so ZYN_FreeSurface returns for them without
// even lowering the reference count.
bool is_device_surface(const ZYN_Surface *s) {
  return zyn_video_hooks && (s == zyn_video_hooks->screen || s == zyn_video_hooks->shadow);
}

}  // namespace

extern "C" ZYN_Surface *ZYN_CreateRGBSurface(uint32_t flags, int width, int height, int depth,
                                             uint32_t rmask, uint32_t gmask, uint32_t bmask,
                                             uint32_t amask) {
  if (width > kMaxWidth || height > kMaxHeight) {
    ZYN_SetError("Width or height is too large");
    return nullptr;
  }
  if (width < 0 || height < 0) {
    ZYN_SetError("Width or height is negative");
    return nullptr;
  }
  ZYN_VideoHooks *dev = zyn_video_hooks;
  // Hardware surfaces are considered only when the screen itself is one. Past this block, a set
  // hardware flag therefore implies that dev and dev->screen are not null.
  bool hw_screen = dev && dev->screen && (dev->screen->flags & ZYN_SURFACE_HARDWARE);
  if (hw_screen) {
    // Keyed or alpha surfaces are first moved to hardware, then moved back if the device lacks the
    // matching accelerated blit. A surface asking for both needs both capabilities.
    if (flags & (ZYN_SURFACE_COLORKEY | ZYN_SURFACE_ALPHA)) flags |= ZYN_SURFACE_HARDWARE;
    if ((flags & ZYN_SURFACE_COLORKEY) && !dev->blit_hw_cc) flags &= ~ZYN_SURFACE_HARDWARE;
    if ((flags & ZYN_SURFACE_ALPHA) && !dev->blit_hw_a) flags &= ~ZYN_SURFACE_HARDWARE;
  } else {
    flags &= ~ZYN_SURFACE_HARDWARE;
  }
  ZYN_Surface *s = static_cast<ZYN_Surface *>(std::calloc(1, sizeof(ZYN_Surface)));
  if (!s) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  s->flags = 0;
  if (flags & ZYN_SURFACE_HARDWARE) {
    s->flags |= ZYN_SURFACE_HARDWARE;
    // A hardware surface takes the display's depth and masks and ignores the caller's. The
    // separate alpha format is used only if the caller asked for an alpha mask.
    const ZYN_PixelFormat *like =
        (amask && dev->alpha_display_format) ? dev->alpha_display_format : dev->screen->format;
    depth = like->bits_per_pixel;
    rmask = like->red_mask;
    gmask = like->green_mask;
    bmask = like->blue_mask;
    amask = like->alpha_mask;
  }
  s->format = ZYN_AllocFormat(depth, rmask, gmask, bmask, amask);
  if (!s->format) {
    std::free(s);
    return nullptr;
  }
  // Tests the mask after the hardware override, so the flag follows the format really allocated,
  // not the one requested.
  if (amask) s->flags |= ZYN_SURFACE_ALPHA;
  int pitch = compute_pitch(width, s->format);
  if (pitch < 0) {
    ZYN_FreeFormat(s->format);
    std::free(s);
    ZYN_SetError("Width or height is too large");
    return nullptr;
  }
  s->w = width;
  s->h = height;
  s->pitch = static_cast<uint16_t>(pitch);
  s->pixels = nullptr;
  s->offset = 0;
  s->driver_data = nullptr;
  s->lock_count = 0;
  // Needs w and h to be set already, since a null rectangle means the whole surface.
  ZYN_SetClipRect(s, nullptr);
  ZYN_FormatChanged(s);
  bool have_pixels = false;
  if ((flags & ZYN_SURFACE_HARDWARE) && dev->alloc_hw_surface) {
    // If the device has no room, the surface falls back to ordinary memory but keeps the display
    // format chosen above.
    if (dev->alloc_hw_surface(s) == 0) have_pixels = true;
    else s->flags &= ~ZYN_SURFACE_HARDWARE;
  } else {
    s->flags &= ~ZYN_SURFACE_HARDWARE;
  }
  // A surface with a zero side is valid and simply has no pixels; ZYN_CreateRGBSurfaceFrom builds
  // on this. Memory from calloc starts out zeroed.
  if (!have_pixels && width && height) {
    s->pixels = std::calloc(static_cast<size_t>(height), s->pitch);
    if (!s->pixels) {
      // The count is still 0 here, so the decrement inside ZYN_FreeSurface gives -1 and the partly
      // built surface is released at once.
      ZYN_FreeSurface(s);
      ZYN_Error(ZYN_ERR_NOMEM);
      return nullptr;
    }
  }
  s->blit_map = ZYN_AllocBlitMap();
  if (!s->blit_map) {
    ZYN_FreeSurface(s);
    return nullptr;
  }
  s->ref_count = 1;
  return s;
}

// Wraps memory owned by the caller, which must stay valid as long as the surface uses it. The
// surface is first created with size 0 by 0, so no pixel buffer is allocated, and the real size
// and pointer are filled in afterwards.
extern "C" ZYN_Surface *ZYN_CreateRGBSurfaceFrom(void *pixels, int width, int height, int depth,
                                                 int pitch, uint32_t rmask, uint32_t gmask,
                                                 uint32_t bmask, uint32_t amask) {
  if (width > kMaxWidth || height > kMaxHeight) {
    ZYN_SetError("Width or height is too large");
    return nullptr;
  }
  if (width < 0 || height < 0 || pitch < 0 || pitch > 0xFFFF) {
    ZYN_SetError("Invalid surface size or pitch");
    return nullptr;
  }
  ZYN_Surface *s = ZYN_CreateRGBSurface(ZYN_SURFACE_SOFTWARE, 0, 0, depth, rmask, gmask, bmask,
                                        amask);
  if (!s) return nullptr;
  // The caller's rows must hold a whole row of pixels.
  int64_t row = static_cast<int64_t>(width) * s->format->bits_per_pixel;
  // Compared in bits so packed formats work: 10 pixels at 1 bit need 10 bits, so a pitch of 1 byte
  // fails and 2 bytes pass. Unlike created surfaces, the pitch need not be a multiple of 4.
  if (width && height && pitch * 8LL < row) {
    ZYN_FreeSurface(s);
    ZYN_SetError("Invalid surface size or pitch");
    return nullptr;
  }
  // Keeps ZYN_FreeSurface from freeing the caller's memory.
  s->flags |= ZYN_SURFACE_PREALLOCATED;
  s->pixels = pixels;
  s->w = width;
  s->h = height;
  s->pitch = static_cast<uint16_t>(pitch);
  // The clip was set for a 0 by 0 surface; left like that, it would cut away every clipped blit
  // and fill.
  ZYN_SetClipRect(s, nullptr);
  return s;
}

extern "C" void ZYN_FreeSurface(ZYN_Surface *s) {
  if (!s || is_device_surface(s)) return;
  // Only the last reference goes on to release anything. Open locks are then undone first, because
  // unlocking takes the offset back off the pixel pointer and may encode the surface again, which
  // the run-length step after it has to see.
  if (--s->ref_count > 0) return;
  while (s->lock_count > 0) ZYN_UnlockSurface(s);
  if (s->flags & ZYN_SURFACE_RLE_ACTIVE) ZYN_UnRLESurface(s, 0);
  if (s->format) {
    ZYN_FreeFormat(s->format);
    s->format = nullptr;
  }
  if (s->blit_map) {
    ZYN_FreeBlitMap(s->blit_map);
    s->blit_map = nullptr;
  }
  // The format and blit map are already null when the hook runs. It runs before the pixel test
  // below, so a pointer the hook clears is not passed to free.
  if (s->driver_data && zyn_video_hooks && zyn_video_hooks->free_hw_surface)
    zyn_video_hooks->free_hw_surface(s);
  if (s->pixels && !(s->flags & ZYN_SURFACE_PREALLOCATED)) std::free(s->pixels);
  std::free(s);
}

extern "C" int ZYN_SetColorKey(ZYN_Surface *s, uint32_t flag, uint32_t key) {
  if (!s) {
    ZYN_SetError("ZYN_SetColorKey: passed a NULL surface");
    return -1;
  }
  const uint32_t rle_bits = ZYN_SURFACE_RLE_REQUESTED | ZYN_SURFACE_RLE_ACTIVE;
  // Reduces the request to two bits: either run-length bit from the caller counts as a request,
  // and without the key bit everything else in flag is ignored.
  uint32_t want = 0;
  if (flag & ZYN_SURFACE_COLORKEY)
    want = ZYN_SURFACE_COLORKEY | ((flag & rle_bits) ? ZYN_SURFACE_RLE_REQUESTED : 0);
  uint32_t have = s->flags & (ZYN_SURFACE_COLORKEY | ZYN_SURFACE_RLE_REQUESTED);
  // Setting the same key again keeps the current map and encoding, so repeated calls cost nothing.
  if (want == have && key == s->format->color_key) return 0;
  // Decoding comes before the new key is stored, while the format still holds the key the surface
  // was encoded with.
  if (s->flags & ZYN_SURFACE_RLE_ACTIVE) ZYN_UnRLESurface(s, 1);
  if (want) {
    s->flags |= ZYN_SURFACE_COLORKEY;
    s->format->color_key = key;
    if (s->flags & ZYN_SURFACE_HWACCEL) {
      ZYN_VideoHooks *dev = zyn_video_hooks;
      // When the device cannot take the key, acceleration is switched off for this surface, and
      // ZYN_LowerBlit then uses the software routine.
      if (!dev || !dev->set_hw_color_key || dev->set_hw_color_key(s, key) < 0)
        s->flags &= ~ZYN_SURFACE_HWACCEL;
    }
    if (want & ZYN_SURFACE_RLE_REQUESTED) s->flags |= ZYN_SURFACE_RLE_REQUESTED;
    else s->flags &= ~ZYN_SURFACE_RLE_REQUESTED;
  } else {
    s->flags &= ~(ZYN_SURFACE_COLORKEY | ZYN_SURFACE_RLE_REQUESTED);
    s->format->color_key = 0;
  }
  ZYN_InvalidateMap(s->blit_map);
  return 0;
}

extern "C" int ZYN_SetAlpha(ZYN_Surface *s, uint32_t flag, uint8_t alpha) {
  if (!s) {
    ZYN_SetError("ZYN_SetAlpha: passed a NULL surface");
    return -1;
  }
  const uint32_t rle_bits = ZYN_SURFACE_RLE_REQUESTED | ZYN_SURFACE_RLE_ACTIVE;
  uint32_t old_flags = s->flags;
  uint8_t old_alpha = s->format->surface_alpha;
  uint32_t want = 0;
  if (flag & ZYN_SURFACE_ALPHA)
    want = ZYN_SURFACE_ALPHA | ((flag & rle_bits) ? ZYN_SURFACE_RLE_REQUESTED : 0);
  uint32_t have = s->flags & (ZYN_SURFACE_ALPHA | ZYN_SURFACE_RLE_REQUESTED);
  // With alpha off both before and after, the alpha value is irrelevant and is not compared.
  if (want == have && (want == 0 || alpha == old_alpha)) return 0;
  // A change of alpha alone keeps an encoded surface encoded, as long as run-length is still
  // requested. ZYN_SetColorKey, by contrast, always decodes.
  if ((s->flags & ZYN_SURFACE_RLE_ACTIVE) && !(want & ZYN_SURFACE_RLE_REQUESTED))
    ZYN_UnRLESurface(s, 1);
  if (want) {
    s->flags |= ZYN_SURFACE_ALPHA;
    s->format->surface_alpha = alpha;
    if (s->flags & ZYN_SURFACE_HWACCEL) {
      ZYN_VideoHooks *dev = zyn_video_hooks;
      if (!dev || !dev->set_hw_alpha || dev->set_hw_alpha(s, alpha) < 0)
        s->flags &= ~ZYN_SURFACE_HWACCEL;
    }
    if (want & ZYN_SURFACE_RLE_REQUESTED) s->flags |= ZYN_SURFACE_RLE_REQUESTED;
    else s->flags &= ~ZYN_SURFACE_RLE_REQUESTED;
  } else {
    // Back to opaque. The run-length request is left as it was, whereas removing a colour key
    // clears it.
    s->flags &= ~ZYN_SURFACE_ALPHA;
    s->format->surface_alpha = 255;
  }
  // The map is dropped only if the choice of routine could change. Going from 128 to 64 with the
  // same flags keeps it, while 255 to 128 crosses the opaque case and drops it. Accelerated
  // surfaces drop it on each change that gets here.
  if ((s->flags & ZYN_SURFACE_HWACCEL) || s->flags != old_flags ||
      ((old_alpha == 255) != (alpha == 255)))
    ZYN_InvalidateMap(s->blit_map);
  return 0;
}

// Stores the part of the rectangle that lies on the surface, so the clip never reaches outside it;
// blits and fills depend on that for their bounds. Returns 0 when nothing is left, and the empty
// clip is stored all the same.
extern "C" int ZYN_SetClipRect(ZYN_Surface *s, const ZYN_Rect *rect) {
  if (!s) return 0;
  ZYN_Rect full = {0, 0, static_cast<uint16_t>(s->w), static_cast<uint16_t>(s->h)};
  if (!rect) {
    s->clip = full;
    return s->w && s->h;
  }
  return intersect(*rect, full, &s->clip);
}

extern "C" void ZYN_GetClipRect(ZYN_Surface *s, ZYN_Rect *rect) {
  if (s && rect) *rect = s->clip;
}

// Trims the request to the source, then to the destination's clip, moving both origins together so
// each pixel still lands where it would have unclipped. The caller's to_rect is overwritten with
// the area really drawn; from_rect is left alone.
extern "C" int ZYN_UpperBlit(ZYN_Surface *src, ZYN_Rect *from_rect, ZYN_Surface *dst,
                             ZYN_Rect *to_rect) {
  if (!src || !dst) {
    ZYN_SetError("ZYN_UpperBlit: passed a NULL surface");
    return -1;
  }
  if (src->lock_count || dst->lock_count) {
    ZYN_SetError("Surfaces must not be locked during blit");
    return -1;
  }
  ZYN_Rect origin = {0, 0, 0, 0};
  // A null target means the top left corner. The local rectangle also takes the results written
  // back below.
  if (!to_rect) to_rect = &origin;
  int dx = to_rect->x, dy = to_rect->y;
  int sx, sy, w, h;
  if (from_rect) {
    sx = from_rect->x;
    sy = from_rect->y;
    w = from_rect->w;
    h = from_rect->h;
    // A start left of the source moves the target by the same amount: x -3, width 10, target 5
    // becomes x 0, width 7, target 8.
    if (sx < 0) {
      w += sx;
      dx -= sx;
      sx = 0;
    }
    if (sy < 0) {
      h += sy;
      dy -= sy;
      sy = 0;
    }
    // A start beyond the source makes this negative, which the size test before the blit catches.
    w = std::min(w, src->w - sx);
    h = std::min(h, src->h - sy);
  } else {
    sx = sy = 0;
    w = src->w;
    h = src->h;
  }
  const ZYN_Rect &clip = dst->clip;
  // Cuts what lies left of the clip: with the clip at 10 and the target at 4, six columns go, and
  // source and target both advance by 6.
  int d = clip.x - dx;
  if (d > 0) {
    w -= d;
    dx += d;
    sx += d;
  }
  // Cuts the overhang on the right: target 90, width 20 and a clip of 0 to 100 give 10, so the
  // width drops to 10. The origins stay put.
  d = dx + w - clip.x - clip.w;
  if (d > 0) w -= d;
  d = clip.y - dy;
  if (d > 0) {
    h -= d;
    dy += d;
    sy += d;
  }
  d = dy + h - clip.y - clip.h;
  if (d > 0) h -= d;
  if (w > 0 && h > 0) {
    ZYN_Rect sr = {static_cast<int16_t>(sx), static_cast<int16_t>(sy), static_cast<uint16_t>(w),
                   static_cast<uint16_t>(h)};
    to_rect->x = static_cast<int16_t>(dx);
    to_rect->y = static_cast<int16_t>(dy);
    to_rect->w = static_cast<uint16_t>(w);
    to_rect->h = static_cast<uint16_t>(h);
    return ZYN_LowerBlit(src, &sr, dst, to_rect);
  }
  // Nothing visible counts as success. Only the size is zeroed; the position keeps the caller's
  // values.
  to_rect->w = to_rect->h = 0;
  return 0;
}

// Does no clipping of its own, so callers must pass rectangles that already lie inside both
// surfaces, as ZYN_UpperBlit does.
extern "C" int ZYN_LowerBlit(ZYN_Surface *src, ZYN_Rect *from_rect, ZYN_Surface *dst,
                             ZYN_Rect *to_rect) {
  if (!src || !dst || !from_rect || !to_rect) {
    ZYN_SetError("ZYN_LowerBlit: passed a NULL surface or rectangle");
    return -1;
  }
  ZYN_BlitCache *map = src->blit_map;
  // The map lives on the source and serves one target at a time. The stamp catches a target whose
  // format changed since the map was built.
  if (map->target != dst || map->format_stamp != dst->format_stamp) {
    if (ZYN_MapSurface(src, dst) < 0) return -1;
  }
  if ((src->flags & ZYN_SURFACE_HWACCEL) && map->device_blit) {
    // Copies are shifted by the screen offset, so the rectangle handed back to the caller stays in
    // surface coordinates.
    ZYN_Rect s = *from_rect, t = *to_rect;
    ZYN_VideoHooks *dev = zyn_video_hooks;
    if (dev && src == dev->screen) {
      s.x = static_cast<int16_t>(s.x + dev->offset_x);
      s.y = static_cast<int16_t>(s.y + dev->offset_y);
    }
    if (dev && dst == dev->screen) {
      t.x = static_cast<int16_t>(t.x + dev->offset_x);
      t.y = static_cast<int16_t>(t.y + dev->offset_y);
    }
    return map->device_blit(src, &s, dst, &t);
  }
  if (!map->soft_blit) {
    ZYN_SetError("Blit combination not supported");
    return -1;
  }
  return map->soft_blit(src, from_rect, dst, to_rect);
}

namespace {

void fill_rows(uint8_t *row, int pitch, int w, int h, int bpp, uint32_t color, bool bytewise) {
  size_t bytes = static_cast<size_t>(w) * bpp;
  // Decided from the whole area before rows are merged, so the choice does not depend on the
  // pitch.
  const bool stream = bytes * static_cast<size_t>(h) >= kZynFillStreamBytes;
  // Four 4-byte pixels with a pitch of 16 and 10 rows become a single run of 160 bytes.
  if (pitch >= 0 && static_cast<size_t>(pitch) == bytes) {
    // Rows that follow each other without a gap are one run.
    bytes *= static_cast<size_t>(h);
    h = 1;
  }
  alignas(32) uint8_t pattern[2 * kZynFillPeriod];
  zyn_fill_pattern(pattern, bpp, color);
  // A pixel of equal bytes (and the palette formats' single byte) is a memset.
  bool same = true;
  // A 32-bit 0x7F7F7F7F passes, while 0x00FFFFFF has one differing byte and needs the pattern
  // fill. With bytewise set, the first byte alone is used.
  for (int k = 1; k < bpp; ++k) same = same && pattern[k] == pattern[0];
  same = same || bytewise;
  for (int y = 0; y < h; ++y, row += pitch) {
    if (same) std::memset(row, pattern[0], bytes);
    else if (zyn_avx2_enabled()) (stream ? zyn_avx2_fill_bytes_stream : zyn_avx2_fill_bytes)(row, bytes, pattern);
    else if (zyn_simd_enabled()) zyn_sse2_fill_bytes(row, bytes, pattern);
    else zyn_scalar_fill_bytes(row, bytes, pattern);
  }
}

}  // namespace

extern "C" int ZYN_FillRect(ZYN_Surface *dst, ZYN_Rect *rect, uint32_t color) {
  if (!dst) {
    ZYN_SetError("ZYN_FillRect: passed a NULL surface");
    return -1;
  }
  int bpp_bits = dst->format->bits_per_pixel;
  if (bpp_bits < 8) {
    if (bpp_bits == 1) ZYN_SetError("1-bpp rect fill not yet implemented");
    else if (bpp_bits == 4) ZYN_SetError("4-bpp rect fill not yet implemented");
    else ZYN_SetError("Fill rect on unsupported surface format");
    return -1;
  }
  ZYN_Rect area;
  // The clip is copied to a local rectangle, so later code can treat rect as writable without
  // touching the surface's clip.
  if (!rect) {
    area = dst->clip;
    rect = &area;
  } else {
    // The caller's rectangle is replaced by its clipped version, and an empty result returns
    // success.
    ZYN_Rect r = *rect;
    intersect(r, dst->clip, rect);
  }
  if (!rect->w || !rect->h) return 0;
  ZYN_VideoHooks *dev = zyn_video_hooks;
  // The device fill takes over entirely: the surface is not locked here, and the screen offset
  // goes into a copy.
  if ((dst->flags & ZYN_SURFACE_HARDWARE) && dev && dev->blit_fill && dev->fill_hw_rect) {
    ZYN_Rect r = *rect;
    if (dst == dev->screen) {
      r.x = static_cast<int16_t>(r.x + dev->offset_x);
      r.y = static_cast<int16_t>(r.y + dev->offset_y);
    }
    return dev->fill_hw_rect(dst, &r, color);
  }
  if (ZYN_LockSurface(dst) < 0) return -1;
  if (!dst->pixels) {
    ZYN_UnlockSurface(dst);
    ZYN_SetError("ZYN_FillRect: surface has no pixels");
    return -1;
  }
  int bpp = dst->format->bytes_per_pixel;
  // The pointer must be read after the lock, which may have moved it by the surface offset or
  // decoded the pixels.
  uint8_t *row = static_cast<uint8_t *>(dst->pixels) + static_cast<size_t>(rect->y) * dst->pitch +
                 static_cast<size_t>(rect->x) * bpp;
  fill_rows(row, dst->pitch, rect->w, rect->h, bpp, color, dst->format->palette || color == 0);
  ZYN_UnlockSurface(dst);
  return 0;
}

// Locks nest: the first one does the device call, decoding and pointer shift, and later ones only
// raise the count. A failure leaves the count unchanged, so the caller must not unlock after it.
extern "C" int ZYN_LockSurface(ZYN_Surface *s) {
  if (!s) {
    ZYN_SetError("ZYN_LockSurface: passed a NULL surface");
    return -1;
  }
  if (s->lock_count == 0) {
    ZYN_VideoHooks *dev = zyn_video_hooks;
    bool hw = (s->flags & (ZYN_SURFACE_HARDWARE | ZYN_SURFACE_ASYNCBLIT)) != 0;
    if (hw && dev && dev->lock_hw_surface && dev->lock_hw_surface(s) < 0) return -1;
    if (s->flags & ZYN_SURFACE_RLE_ACTIVE) {
      ZYN_UnRLESurface(s, 1);
      if (s->flags & ZYN_SURFACE_RLE_ACTIVE) {
        // The pixels could not be restored: the surface stays encoded.
        if (hw && dev && dev->unlock_hw_surface) dev->unlock_hw_surface(s);
        ZYN_Error(ZYN_ERR_NOMEM);
        return -1;
      }
      // The pixels are plain now, but the flag is set again on purpose: it tells ZYN_UnlockSurface
      // to encode the surface once more.
      s->flags |= ZYN_SURFACE_RLE_ACTIVE;
    }
    // Added on the first lock only and taken off by the last unlock; doing either twice would
    // leave the pointer off its base.
    s->pixels = static_cast<uint8_t *>(s->pixels) + s->offset;
  }
  ++s->lock_count;
  return 0;
}

extern "C" void ZYN_UnlockSurface(ZYN_Surface *s) {
  // An unlock without a matching lock does nothing, so the count cannot go below zero.
  if (!s || s->lock_count == 0) return;
  if (--s->lock_count > 0) return;
  s->pixels = static_cast<uint8_t *>(s->pixels) - s->offset;
  ZYN_VideoHooks *dev = zyn_video_hooks;
  if (s->flags & (ZYN_SURFACE_HARDWARE | ZYN_SURFACE_ASYNCBLIT)) {
    if (dev && dev->unlock_hw_surface) dev->unlock_hw_surface(s);
  } else if (s->flags & ZYN_SURFACE_RLE_ACTIVE) {
    // During the lock the flag only meant "encode again later". It is cleared first because the
    // pixels are plain at this point.
    s->flags &= ~ZYN_SURFACE_RLE_ACTIVE;
    // A failed re-encoding leaves a plain surface; the next blit rebuilds
    // its map instead of playing a stream that no longer exists.
    if (ZYN_RLESurface(s) < 0) ZYN_InvalidateMap(s->blit_map);
  }
}

namespace {

// Builds a 1 by 1 software surface with the same format and colours, used as a probe by
// convert_key. Returns null if creation fails.
ZYN_Surface *one_pixel_like(const ZYN_PixelFormat *f) {
  ZYN_Surface *s = ZYN_CreateRGBSurface(ZYN_SURFACE_SOFTWARE, 1, 1, f->bits_per_pixel, f->red_mask,
                                        f->green_mask, f->blue_mask, f->alpha_mask);
  if (s && f->palette && s->format->palette) {
    // Limits the copy to the entries a table of this depth has; the check below keeps a negative
    // count from becoming a huge copy size.
    int n = std::min(f->palette->color_count, zyn_table_entries(f->bits_per_pixel));
    if (n < 0) n = 0;
    std::memcpy(s->format->palette->entries, f->palette->entries, sizeof(ZYN_Color) * n);
    s->format->palette->color_count = n;
  }
  // Creation switches alpha on when the format has an alpha mask. It is turned off so that the
  // probe blit copies the pixel instead of blending it.
  if (s) ZYN_SetAlpha(s, 0, 255);
  return s;
}

// The colour key of `from` as the pixel the blitters turn it into in `to`,
// so that keyed pixels stay keyed after a conversion. Falls back to mapping
// the key's colour when the one-pixel blit cannot be made.
uint32_t convert_key(const ZYN_PixelFormat *from, const ZYN_PixelFormat *to, uint32_t key) {
  uint32_t out;
  ZYN_Surface *a = one_pixel_like(from), *b = one_pixel_like(to);
  ZYN_Rect r = {0, 0, 1, 1}, t = r;
  if (a && b && from->bits_per_pixel >= 8 && to->bits_per_pixel >= 8) {
    zyn_write_pixel(static_cast<uint8_t *>(a->pixels), from->bytes_per_pixel, key);
    // The probe has no colour key of its own, so the key pixel is copied and not skipped.
    if (ZYN_LowerBlit(a, &r, b, &t) == 0) {
      out = zyn_read_pixel(static_cast<uint8_t *>(b->pixels), to->bytes_per_pixel);
      ZYN_FreeSurface(a);
      ZYN_FreeSurface(b);
      return out;
    }
  }
  // Freeing accepts null, so this also covers the case where only one probe could be made.
  ZYN_FreeSurface(a);
  ZYN_FreeSurface(b);
  uint8_t cr, cg, cb;
  ZYN_GetRGB(key, from, &cr, &cg, &cb);
  return ZYN_MapRGB(to, cr, cg, cb);
}

}  // namespace

// Creates a new surface in the given format and blits src into it. src is changed for the duration
// of the blit and its key and alpha are put back even when the blit fails, so nothing else may use
// it meanwhile. The caller owns the result.
extern "C" ZYN_Surface *ZYN_ConvertSurface(ZYN_Surface *src, ZYN_PixelFormat *fmt,
                                           uint32_t flags) {
  if (!src || !fmt) {
    ZYN_SetError("ZYN_ConvertSurface: passed a NULL surface or format");
    return nullptr;
  }
  // An all-black palette offers no colours to match against and is refused; a palette with zero
  // entries counts as all black too.
  if (fmt->palette) {
    bool all_black = true;
    for (int i = 0; i < fmt->palette->color_count && all_black; ++i) {
      const ZYN_Color &c = fmt->palette->entries[i];
      if (c.red | c.green | c.blue) all_black = false;
    }
    if (all_black) {
      ZYN_SetError("Empty destination palette");
      return nullptr;
    }
  }
  if ((flags & ZYN_SURFACE_HARDWARE) && fmt->alpha_mask &&
      !(zyn_video_hooks && zyn_video_hooks->blit_hw_a))
    flags &= ~ZYN_SURFACE_HARDWARE;
  ZYN_Surface *conv = ZYN_CreateRGBSurface(flags, src->w, src->h, fmt->bits_per_pixel,
                                           fmt->red_mask, fmt->green_mask, fmt->blue_mask,
                                           fmt->alpha_mask);
  if (!conv) return nullptr;
  // The colours are copied straight into the table before the blit, so the map built for this new
  // target already sees them.
  if (fmt->palette && conv->format->palette) {
    ZYN_Palette *dp = conv->format->palette;
    int n = std::min(fmt->palette->color_count, zyn_table_entries(conv->format->bits_per_pixel));
    if (n < 0) n = 0;
    std::memcpy(dp->entries, fmt->palette->entries, sizeof(ZYN_Color) * n);
    dp->color_count = n;
  }

  const uint32_t key_bits = ZYN_SURFACE_COLORKEY | ZYN_SURFACE_RLE_REQUESTED;
  const uint32_t alpha_bits = ZYN_SURFACE_ALPHA | ZYN_SURFACE_RLE_REQUESTED;
  uint32_t saved_key_flags = 0, key = 0;
  bool key_moved = false;
  // The key is carried over if requested or if the target has no alpha mask. Otherwise it stays
  // active on src during the blit, and the result gets no key.
  if ((src->flags & ZYN_SURFACE_COLORKEY) &&
      ((flags & ZYN_SURFACE_COLORKEY) || !fmt->alpha_mask)) {
    saved_key_flags = src->flags & key_bits;
    // Saved before the removal below, which resets the stored key to 0. With the key off, the blit
    // copies keyed pixels as well.
    key = src->format->color_key;
    key_moved = true;
    ZYN_SetColorKey(src, 0, 0);
  }
  uint32_t saved_alpha_flags = 0;
  uint8_t alpha = 255;
  bool had_alpha = (src->flags & ZYN_SURFACE_ALPHA) != 0;
  if (had_alpha) {
    saved_alpha_flags = src->flags & alpha_bits;
    alpha = src->format->surface_alpha;
    // For a target with an alpha mask only the flag is dropped and the stored alpha value stays;
    // otherwise both are reset. The restore after the blit mirrors the same two cases.
    if (fmt->alpha_mask) src->flags &= ~ZYN_SURFACE_ALPHA;
    else ZYN_SetAlpha(src, 0, 0);
  }

  ZYN_Rect bounds = {0, 0, static_cast<uint16_t>(src->w), static_cast<uint16_t>(src->h)};
  ZYN_Rect to = bounds;
  int rc = ZYN_LowerBlit(src, &bounds, conv, &to);
  conv->clip = src->clip;

  if (key_moved) {
    if (rc == 0) {
      // The key is translated to the new format's pixel value, since the old number would name a
      // different colour there.
      ZYN_SetColorKey(conv, saved_key_flags | (flags & ZYN_SURFACE_RLE_REQUESTED),
                      convert_key(src->format, conv->format, key));
    }
    ZYN_SetColorKey(src, saved_key_flags, key);
  }
  if (had_alpha) {
    if (rc == 0) ZYN_SetAlpha(conv, saved_alpha_flags | (flags & ZYN_SURFACE_RLE_REQUESTED), alpha);
    if (fmt->alpha_mask) src->flags |= ZYN_SURFACE_ALPHA;
    else ZYN_SetAlpha(src, saved_alpha_flags, alpha);
  }
  if (rc < 0) {
    ZYN_FreeSurface(conv);
    return nullptr;
  }
  return conv;
}

namespace {

void stretch_row(const uint8_t *src, int src_w, uint8_t *dst, int dst_w, int bpp) {
  // Source pixels per target pixel in 16.16 fixed point, rounded down so the walk stays inside the
  // row. The wide type matters because a width of 32768 shifted by 16 no longer fits an int. dst_w
  // must not be 0.
  uint32_t inc = static_cast<uint32_t>((static_cast<uint64_t>(src_w) << 16) / dst_w);
  // Starting at one whole step, with s one pixel before the row, makes the first pass land on
  // pixel 0. Stretching 2 to 4 has a step of 0x8000 and reads pixels 0, 0, 1, 1; shrinking 4 to 2
  // has 0x20000 and reads 0, 2.
  uint32_t pos = 0x10000;
  const uint8_t *s = src - bpp;
  for (int i = 0; i < dst_w; ++i) {
    while (pos >= 0x10000) {
      s += bpp;
      pos -= 0x10000;
    }
    switch (bpp) {
      case 1: dst[0] = s[0]; break;
      case 2: std::memcpy(dst, s, 2); break;
      case 3: dst[0] = s[0]; dst[1] = s[1]; dst[2] = s[2]; break;
      default: std::memcpy(dst, s, 4); break;
    }
    dst += bpp;
    pos += inc;
  }
}

// Sums are done in int, so a rectangle near the 16-bit limits cannot wrap round and pass.
bool inside(const ZYN_Rect &r, const ZYN_Surface *s) {
  return r.x >= 0 && r.y >= 0 && r.x + r.w <= s->w && r.y + r.h <= s->h;
}

}  // namespace

// Copies raw pixel values without clipping: rectangles that stick out are refused. Only the bit
// depth is compared, so differing masks or palettes are not translated, and colour key and alpha
// play no part.
extern "C" int ZYN_SoftStretch(ZYN_Surface *src, ZYN_Rect *from_rect, ZYN_Surface *dst,
                               ZYN_Rect *to_rect) {
  if (!src || !dst) {
    ZYN_SetError("ZYN_SoftStretch: passed a NULL surface");
    return -1;
  }
  if (src->format->bits_per_pixel != dst->format->bits_per_pixel) {
    ZYN_SetError("Only works with same format surfaces");
    return -1;
  }
  if (src->format->bits_per_pixel < 8) {
    ZYN_SetError("Stretching needs at least 8 bits per pixel");
    return -1;
  }
  ZYN_Rect sr, dr;
  if (from_rect) {
    if (!inside(*from_rect, src)) {
      ZYN_SetError("Invalid source blit rectangle");
      return -1;
    }
    sr = *from_rect;
  } else {
    sr = {0, 0, static_cast<uint16_t>(src->w), static_cast<uint16_t>(src->h)};
  }
  if (to_rect) {
    if (!inside(*to_rect, dst)) {
      ZYN_SetError("Invalid destination blit rectangle");
      return -1;
    }
    dr = *to_rect;
  } else {
    dr = {0, 0, static_cast<uint16_t>(dst->w), static_cast<uint16_t>(dst->h)};
  }
  // An empty rectangle is a success with nothing drawn, and it also keeps zero out of the
  // divisions below.
  if (!sr.w || !sr.h || !dr.w || !dr.h) return 0;
  bool dst_locked = false, src_locked = false;
  if (ZYN_MUSTLOCK(dst)) {
    if (ZYN_LockSurface(dst) < 0) {
      ZYN_SetError("Unable to lock destination surface");
      return -1;
    }
    dst_locked = true;
  }
  // When both are the same surface, the lock taken above already covers it.
  if (ZYN_MUSTLOCK(src) && src != dst) {
    if (ZYN_LockSurface(src) < 0) {
      if (dst_locked) ZYN_UnlockSurface(dst);
      ZYN_SetError("Unable to lock source surface");
      return -1;
    }
    src_locked = true;
  }
  int bpp = dst->format->bytes_per_pixel;
  if (!src->pixels || !dst->pixels) {
    if (dst_locked) ZYN_UnlockSurface(dst);
    if (src_locked) ZYN_UnlockSurface(src);
    ZYN_SetError("ZYN_SoftStretch: surface has no pixels");
    return -1;
  }
  // The same stepping as in stretch_row, applied to rows: 3 rows into 2 gives 0x18000, so source
  // rows 0 and 1 are used.
  uint32_t inc = static_cast<uint32_t>((static_cast<uint64_t>(sr.h) << 16) / dr.h);
  uint32_t pos = 0x10000;
  int src_row = sr.y - 1;
  for (int y = 0; y < dr.h; ++y) {
    while (pos >= 0x10000) {
      ++src_row;
      pos -= 0x10000;
    }
    const uint8_t *s = static_cast<const uint8_t *>(src->pixels) +
                       static_cast<size_t>(src_row) * src->pitch + static_cast<size_t>(sr.x) * bpp;
    uint8_t *d = static_cast<uint8_t *>(dst->pixels) +
                 static_cast<size_t>(dr.y + y) * dst->pitch + static_cast<size_t>(dr.x) * bpp;
    stretch_row(s, sr.w, d, dr.w, bpp);
    pos += inc;
  }
  if (dst_locked) ZYN_UnlockSurface(dst);
  if (src_locked) ZYN_UnlockSurface(src);
  return 0;
}
