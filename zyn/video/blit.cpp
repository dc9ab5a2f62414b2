// Blitter selection, the software blit entry and the row copies.
#include <cstring>

#include "zyn/video/video_internal.h"

namespace {

// Pixel value of a 1- or 4-bit surface, most significant bits first.
inline uint32_t get_packed(const uint8_t *row, int bits, int index) {
  int bit = index * bits;
  // The first pixel of a byte sits in its highest bits, so the shift falls as the index rises. For
  // 4-bit pixels, index 3 starts at bit 12, which is byte 1 with a shift of 0, the low half.
  int shift = 8 - bits - (bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

inline void set_packed(uint8_t *row, int bits, int index, uint32_t v) {
  int bit = index * bits;
  int shift = 8 - bits - (bit & 7);
  // The mask covers just this pixel's bits, so neighbours sharing the byte survive and excess bits
  // of v are dropped.
  uint8_t m = static_cast<uint8_t>(((1u << bits) - 1) << shift);
  row[bit >> 3] = static_cast<uint8_t>((row[bit >> 3] & ~m) | ((v << shift) & m));
}

// Row copy of packed 1- or 4-bit pixels at arbitrary pixel columns; copies
// exactly the rectangle's pixels and leaves the other bits of shared bytes.
void copy_packed(ZYN_BlitParams *info, bool backwards) {
  int bits = info->src_format->bits_per_pixel;
  int per_byte = 8 / bits;
  int w = info->dst_width, h = info->dst_height;
  // The bit offsets become pixel columns inside the first byte. A 4-bit blit from x = 5 starts 20
  // bits in: src_pixels has already moved 2 bytes, src_bit is 4 and sx is 1.
  int sx = info->src_bit / bits, dx = info->dst_bit / bits;
  // Whole bytes can be moved only if both sides start on a byte boundary and the width fills its
  // last byte. This path runs top to bottom, so a backwards copy must not take it.
  if (sx == 0 && dx == 0 && w % per_byte == 0 && !backwards) {
    for (int y = 0; y < h; ++y)
      std::memmove(info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch,
                   info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch,
                   static_cast<size_t>(w / per_byte));
    return;
  }
  for (int j = 0; j < h; ++j) {
    // Going backwards reverses both rows and columns, so that in an overlapping copy each source
    // pixel is read before it is overwritten.
    int y = backwards ? h - 1 - j : j;
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int i = 0; i < w; ++i) {
      int x = backwards ? w - 1 - i : i;
      set_packed(d, bits, dx + x, get_packed(s, bits, sx + x));
    }
  }
}

bool packed_depth(const ZYN_PixelFormat *f) {
  return f->bits_per_pixel == 1 || f->bits_per_pixel == 4;
}

}  // namespace

// Rows go through memcpy, so source and destination must not overlap. ZYN_CalculateBlit picks this
// loop only when the two surfaces differ and uses ZYN_BlitCopyOverlap for a blit within one
// surface.
void ZYN_BlitCopy(ZYN_BlitParams *info) {
  if (packed_depth(info->src_format)) {
    copy_packed(info, false);
    return;
  }
  size_t n = static_cast<size_t>(info->dst_width) * info->src_format->bytes_per_pixel;
  uint8_t *s = info->src_pixels, *d = info->dst_pixels;
  for (int y = 0; y < info->dst_height; ++y) {
    std::memcpy(d, s, n);
    s += info->src_pitch;
    d += info->dst_pitch;
  }
}

void ZYN_BlitCopyOverlap(ZYN_BlitParams *info) {
  uint8_t *s = info->src_pixels, *d = info->dst_pixels;
  if (packed_depth(info->src_format)) {
    // Equal byte pointers can still mean a move to the right inside one byte. Shifting 4-bit
    // pixels from column 0 to column 1 gives d == s with dst_bit 4 against src_bit 0, so the copy
    // must run backwards.
    bool backwards = d > s || (d == s && info->dst_bit > info->src_bit);
    copy_packed(info, backwards);
    return;
  }
  size_t n = static_cast<size_t>(info->dst_width) * info->src_format->bytes_per_pixel;
  int h = info->dst_height;
  // A destination at a lower address is filled from the top row down, and otherwise from the
  // bottom row up, so no source row is overwritten before it has been copied.
  if (d < s) {
    for (int y = 0; y < h; ++y) {
      std::memmove(d, s, n);
      s += info->src_pitch;
      d += info->dst_pitch;
    }
  } else {
    s += static_cast<ptrdiff_t>(h - 1) * info->src_pitch;
    d += static_cast<ptrdiff_t>(h - 1) * info->dst_pitch;
    for (int y = 0; y < h; ++y) {
      ZYN_revcpy(d, s, n);
      s -= info->src_pitch;
      d -= info->dst_pitch;
    }
  }
}

int ZYN_SoftBlit(ZYN_Surface *src, ZYN_Rect *srcrect, ZYN_Surface *dst, ZYN_Rect *dstrect) {
  // The two flags record which locks were taken here, so the exit releases only those. If locking
  // the destination fails, the source is not locked, nothing is drawn and the result is -1.
  bool ok = true, dst_locked = false, src_locked = false;
  if (ZYN_MUSTLOCK(dst)) {
    if (ZYN_LockSurface(dst) < 0) ok = false;
    else dst_locked = true;
  }
  if (ok && ZYN_MUSTLOCK(src)) {
    if (ZYN_LockSurface(src) < 0) ok = false;
    else src_locked = true;
  }
  // There is no scaling: the smaller extent of the two rectangles is used. Positions are not
  // checked against the surfaces, so callers must pass rectangles that are already clipped.
  int w = srcrect->w < dstrect->w ? srcrect->w : dstrect->w;
  int h = srcrect->h < dstrect->h ? srcrect->h : dstrect->h;
  // An empty rectangle or missing pixels skips the drawing but still counts as success.
  if (ok && w && h && src->pixels && dst->pixels) {
    ZYN_BlitParams info;
    std::memset(&info, 0, sizeof info);
    const ZYN_PixelFormat *sf = src->format, *df = dst->format;
    int64_t sbit = static_cast<int64_t>(srcrect->x) * sf->bits_per_pixel;
    int64_t dbit = static_cast<int64_t>(dstrect->x) * df->bits_per_pixel;
    // Depths that do not fill their bytes need the storage size instead. At 15 bits per pixel in 2
    // bytes, x = 3 lies 48 bits in, not 45.
    if (!packed_depth(sf)) sbit = static_cast<int64_t>(srcrect->x) * sf->bytes_per_pixel * 8;
    if (!packed_depth(df)) dbit = static_cast<int64_t>(dstrect->x) * df->bytes_per_pixel * 8;
    info.src_pixels = static_cast<uint8_t *>(src->pixels) +
                      static_cast<ptrdiff_t>(srcrect->y) * src->pitch + sbit / 8;
    info.src_bit = static_cast<int32_t>(sbit % 8);
    info.src_width = w;
    info.src_height = h;
    info.src_pitch = src->pitch;
    info.src_skip = src->pitch - w * sf->bytes_per_pixel;
    info.dst_pixels = static_cast<uint8_t *>(dst->pixels) +
                      static_cast<ptrdiff_t>(dstrect->y) * dst->pitch + dbit / 8;
    info.dst_bit = static_cast<int32_t>(dbit % 8);
    info.dst_width = w;
    info.dst_height = h;
    info.dst_pitch = dst->pitch;
    info.dst_skip = dst->pitch - w * df->bytes_per_pixel;
    info.extra = src->blit_map->soft_data->extra;
    info.src_format = src->format;
    info.dst_format = dst->format;
    info.translation = src->blit_map->translation;
    info.src_surface_flags = src->flags;
    // The loop pointer must have been set by a successful ZYN_CalculateBlit for this source and
    // target.
    src->blit_map->soft_data->pixel_loop(&info);
  }
  if (dst_locked) ZYN_UnlockSurface(dst);
  if (src_locked) ZYN_UnlockSurface(src);
  return ok ? 0 : -1;
}

// Clears the old choice, lets the driver examine the pair, then always picks a software loop, and
// finally tries run-length encoding. Returns -1 with the map invalidated if no loop fits.
int ZYN_CalculateBlit(ZYN_Surface *surface) {
  ZYN_BlitCache *map = surface->blit_map;
  ZYN_Surface *dst = map->target;
  if (surface->flags & ZYN_SURFACE_RLE_ACTIVE) ZYN_UnRLESurface(surface, 1);
  map->soft_blit = nullptr;
  map->device_blit = nullptr;
  map->soft_data->pixel_loop = nullptr;
  map->soft_data->rle_kind = 0;
  surface->flags &= ~ZYN_SURFACE_HWACCEL;
  // The destination format is kept by value, with its palette pointer cleared so that the snapshot
  // refers to no palette.
  map->soft_data->dst_copy = *dst->format;
  map->soft_data->dst_copy.palette = nullptr;

  ZYN_VideoHooks *dev = zyn_video_hooks;
  // The driver is consulted only if it offers every feature the source needs: a keyed source needs
  // the matching _cc capability and an alpha source the _a one.
  if (map->same_layout && dev && dev->check_hw_blit && (dst->flags & ZYN_SURFACE_HARDWARE)) {
    bool keyed = (surface->flags & ZYN_SURFACE_COLORKEY) != 0;
    bool alpha = (surface->flags & ZYN_SURFACE_ALPHA) != 0;
    bool allowed;
    if (surface->flags & ZYN_SURFACE_HARDWARE)
      allowed = dev->blit_hw && (!keyed || dev->blit_hw_cc) && (!alpha || dev->blit_hw_a);
    else
      allowed = dev->blit_sw && (!keyed || dev->blit_sw_cc) && (!alpha || dev->blit_sw_a);
    if (allowed) dev->check_hw_blit(surface, dst);
  } else if (dev && dev->check_hw_blit && (surface->flags & ZYN_SURFACE_HARDWARE) &&
             (surface->flags & ZYN_SURFACE_ALPHA) && dev->alpha_display_format && dev->blit_hw_a) {
    dev->check_hw_blit(surface, dst);
  }

  const ZYN_PixelFormat *sf = surface->format;
  // Bit 0 stands for the colour key and bit 1 for blending. An alpha flag with surface alpha 255
  // and no alpha channel changes nothing, so it leaves bit 1 clear and allows the faster copies.
  int index = 0;
  if (surface->flags & ZYN_SURFACE_COLORKEY) index |= 1;
  if ((surface->flags & ZYN_SURFACE_ALPHA) && (sf->surface_alpha != 255 || sf->alpha_mask))
    index |= 2;

  ZYN_PixelLoop loop = nullptr;
  if (map->same_layout && index == 0) {
    loop = surface == dst ? ZYN_BlitCopyOverlap : ZYN_BlitCopy;
  } else if (sf->bits_per_pixel < 8) {
    // A 4-bit source has no loop beyond the plain same-layout copy, so it ends in the error below.
    if (sf->bits_per_pixel == 1) loop = ZYN_ChooseBitmapLoop(surface, index);
  } else if (sf->bytes_per_pixel == 1) {
    loop = ZYN_ChoosePaletteLoop(surface, index);
  } else if (index & 2) {
    loop = ZYN_ChooseAlphaLoop(surface, index);
  } else {
    loop = ZYN_ChooseDirectLoop(surface, index);
  }
  if (!loop) {
    ZYN_InvalidateMap(map);
    ZYN_SetError("Blit combination not supported");
    return -1;
  }
  map->soft_data->pixel_loop = loop;

  map->soft_blit = ZYN_SoftBlit;  // also the fallback of an accelerated pair
  // The flag was cleared at the start, so if it is set now it was turned on during this call, and
  // encoding is skipped.
  if (surface->flags & ZYN_SURFACE_HWACCEL) return 0;
  // Kind 1 covers keyed sources, with or without a uniform alpha, and needs equal layouts. Kind 2
  // covers per-pixel alpha without a key. The kind is set before encoding and put back to 0 on
  // failure, which leaves ZYN_SoftBlit in place.
  if ((surface->flags & ZYN_SURFACE_RLE_REQUESTED) && sf->bits_per_pixel >= 8) {
    if ((map->same_layout && index == 1) || (map->same_layout && index == 3 && !sf->alpha_mask)) {
      map->soft_data->rle_kind = 1;
      if (ZYN_RLESurface(surface) == 0) map->soft_blit = ZYN_RLEKeyBlit;
      else map->soft_data->rle_kind = 0;
    } else if (index == 2 && sf->alpha_mask) {
      map->soft_data->rle_kind = 2;
      if (ZYN_RLESurface(surface) == 0) map->soft_blit = ZYN_RLEAlphaBlit;
      else map->soft_data->rle_kind = 0;
    }
  }
  return 0;
}
