// YUV overlays: creation (hardware from the back-end or the software
// overlay), locking, clipping the destination and displaying.
#include <cstdlib>
#include <cstring>

#include "zyn/video/device/device_internal.h"
#include "zyn/video/device/yuv_kernels.h"


namespace {

// The private state of a software overlay, reached through driver_data. It owns stretch, buffer
// and tables, which soft_free releases, but only borrows display. The tables and both converters
// are set once in create_soft to suit the display's pixel format, and planes point into buffer.
struct SoftOverlay {
  ZYN_Surface *stretch;
  ZYN_Surface *display;
  uint8_t *buffer;
  zyn::yuv::Tables *tables;
  zyn::yuv::Converter convert_1x;
  zyn::yuv::Converter convert_2x;
  uint16_t pitches[3];
  uint8_t *planes[3];
};

bool packed_format(uint32_t f) {
  return f == ZYN_YUY2_OVERLAY || f == ZYN_UYVY_OVERLAY || f == ZYN_YVYU_OVERLAY;
}

bool known_format(uint32_t f) {
  return f == ZYN_YV12_OVERLAY || f == ZYN_IYUV_OVERLAY || packed_format(f);
}

// The sample positions of a frame in the overlay's buffer.
bool source_for(const ZYN_YUVOverlay *o, zyn::yuv::Source *s) {
  // Zeroing first leaves the fields of the layout not in use null or zero, since each case sets
  // only its own.
  std::memset(s, 0, sizeof *s);
  switch (o->format) {
    case ZYN_YV12_OVERLAY:
      // YV12 and IYUV differ only in which chroma plane comes second: V here, U in the next case.
      s->y = o->pixels[0];
      s->v = o->pixels[1];
      s->u = o->pixels[2];
      break;
    case ZYN_IYUV_OVERLAY:
      s->y = o->pixels[0];
      s->u = o->pixels[1];
      s->v = o->pixels[2];
      break;
    case ZYN_YUY2_OVERLAY:
      s->packed = true;
      // Byte positions within a four-byte group, which holds two luma samples and the one U and
      // one V they share.
      s->y0 = 0, s->u_at = 1, s->y1 = 2, s->v_at = 3;
      break;
    case ZYN_UYVY_OVERLAY:
      s->packed = true;
      s->u_at = 0, s->y0 = 1, s->v_at = 2, s->y1 = 3;
      break;
    case ZYN_YVYU_OVERLAY:
      s->packed = true;
      s->y0 = 0, s->v_at = 1, s->y1 = 2, s->u_at = 3;
      break;
    default: return false;
  }
  if (s->packed) {
    s->base = o->pixels[0];
    s->pitch = o->pitches[0];
  } else {
    s->y_pitch = o->pitches[0];
    // One pitch serves both chroma planes; create_soft gives them the same value.
    s->uv_pitch = o->pitches[1];
  }
  return true;
}

// The samples live in ordinary memory for the overlay's whole life, so locking has nothing to do.
int soft_lock(ZYN_VideoDevice *, ZYN_YUVOverlay *) { return 0; }
void soft_unlock(ZYN_VideoDevice *, ZYN_YUVOverlay *) {}

int soft_display(ZYN_VideoDevice *, ZYN_YUVOverlay *o, ZYN_Rect *src, ZYN_Rect *dst) {
  SoftOverlay *sw = static_cast<SoftOverlay *>(o->driver_data);
  ZYN_Surface *display = sw->display;
  zyn::yuv::Source s;
  if (!source_for(o, &s)) {
    ZYN_SetError("Unsupported YUV format in blit");
    return -1;
  }
  // The direct converters take a frame from its first sample at exactly 1x or 2x, so a cropped
  // source or any other size goes through the stretch surface.
  bool whole = src->x == 0 && src->y == 0 && src->w == o->w && src->h == o->h;
  int scale = 0;
  if (whole && dst->w == o->w && dst->h == o->h) scale = 1;
  else if (whole && dst->w == 2 * o->w && dst->h == 2 * o->h) scale = 2;
  if (scale) {
    if (ZYN_LockSurface(display) < 0) return -1;
    if (!display->pixels) {
      ZYN_UnlockSurface(display);
      ZYN_SetError("YUV display surface has no pixels");
      return -1;
    }
    int bpp = display->format->bytes_per_pixel;
    // The clipping in ZYN_DisplayYUVOverlay has made x and y non-negative. With a pitch of 1280
    // and 2 bytes per pixel, x 10 and y 2 give offset 2 * 1280 + 10 * 2 = 2580.
    uint8_t *target = static_cast<uint8_t *>(display->pixels) + static_cast<size_t>(dst->y) * display->pitch +
                      static_cast<size_t>(dst->x) * bpp;
    (scale == 1 ? sw->convert_1x : sw->convert_2x)(*sw->tables, s, o->w, o->h, target, display->pitch);
    ZYN_UnlockSurface(display);
  } else {
    // Created on the first display that needs scaling, then kept for later ones. It has the
    // display's depth and masks, so the same tables and 1x converter can fill it.
    if (!sw->stretch) {
      const ZYN_PixelFormat *f = display->format;
      sw->stretch = ZYN_CreateRGBSurface(ZYN_SURFACE_SOFTWARE, o->w, o->h, f->bits_per_pixel, f->red_mask,
                                         f->green_mask, f->blue_mask, 0);
      if (!sw->stretch) return -1;
    }
    ZYN_Surface *st = sw->stretch;
    // The whole frame is converted even when src covers part of it; the stretch below does the
    // cropping.
    sw->convert_1x(*sw->tables, s, o->w, o->h, static_cast<uint8_t *>(st->pixels), st->pitch);
    if (ZYN_SoftStretch(st, src, display, dst) < 0) return -1;
  }
  ZYN_UpdateRects(display, 1, dst);
  return 0;
}

void soft_free(ZYN_VideoDevice *, ZYN_YUVOverlay *o) {
  SoftOverlay *sw = static_cast<SoftOverlay *>(o->driver_data);
  if (!sw) return;
  if (sw->stretch) ZYN_FreeSurface(sw->stretch);
  std::free(sw->buffer);
  std::free(sw->tables);
  std::free(sw);
  // Clearing the pointer makes a second call return early. The overlay struct itself is left for
  // ZYN_FreeYUVOverlay.
  o->driver_data = nullptr;
}

const ZYN_YUVOverlayOps kSoftOps = {soft_lock, soft_unlock, soft_display, soft_free};

ZYN_YUVOverlay *create_soft(int w, int h, uint32_t format, ZYN_Surface *display) {
  int bpp = display->format->bytes_per_pixel;
  if (bpp < 2 || bpp > 4) {
    ZYN_SetError("Can't use YUV data on non 16/24/32 bit surfaces");
    return nullptr;
  }
  if (!known_format(format)) {
    ZYN_SetError("Unsupported YUV format");
    return nullptr;
  }
  // Plane pitches are 16-bit, and odd sizes get whole chroma samples for
  // their last column and row.
  if (w <= 0 || h <= 0 || w > 16383 || h > 16383) {
    ZYN_SetError("Invalid YUV overlay size");
    return nullptr;
  }
  ZYN_YUVOverlay *o = static_cast<ZYN_YUVOverlay *>(std::calloc(1, sizeof(ZYN_YUVOverlay)));
  SoftOverlay *sw = static_cast<SoftOverlay *>(std::calloc(1, sizeof(SoftOverlay)));
  // Rounding up gives an odd last column or row its own chroma: 5x3 has cw 3 and ch 2, so planar
  // needs 15 + 2 * 6 = 27 bytes and packed 12 * 3 = 36.
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  size_t size = packed_format(format) ? static_cast<size_t>(4 * cw) * h
                                      : static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
  if (sw) {
    sw->buffer = static_cast<uint8_t *>(std::calloc(1, size));
    sw->tables = static_cast<zyn::yuv::Tables *>(std::malloc(sizeof(zyn::yuv::Tables)));
  }
  // One check covers all four allocations. The zeroed SoftOverlay and free's acceptance of null
  // let the same cleanup serve whichever of them failed.
  if (!o || !sw || !sw->buffer || !sw->tables) {
    if (sw) {
      std::free(sw->buffer);
      std::free(sw->tables);
    }
    std::free(sw);
    std::free(o);
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  o->format = format;
  o->w = w;
  o->h = h;
  o->ops = &kSoftOps;
  o->driver_data = sw;
  o->hw_overlay = 0;
  sw->display = display;
  const ZYN_PixelFormat *f = display->format;
  zyn::yuv::build_tables(sw->tables, f->red_mask, f->green_mask, f->blue_mask, bpp);
  bool packed = packed_format(format);
  sw->convert_1x = zyn::yuv::choose(packed, bpp, 1);
  sw->convert_2x = zyn::yuv::choose(packed, bpp, 2);
  if (packed) {
    o->planes = 1;
    // The widest frame, 16383, has cw 8192 and a pitch of 32768, which still fits 16 bits.
    sw->pitches[0] = static_cast<uint16_t>(4 * cw);
    sw->planes[0] = sw->buffer;
  } else {
    o->planes = 3;
    sw->pitches[0] = static_cast<uint16_t>(w);
    sw->pitches[1] = sw->pitches[2] = static_cast<uint16_t>(cw);
    sw->planes[0] = sw->buffer;
    // The planes lie back to back: for 5x3 they start at bytes 0, 15 and 21 and end at 27.
    sw->planes[1] = sw->planes[0] + static_cast<size_t>(w) * h;
    sw->planes[2] = sw->planes[1] + static_cast<size_t>(cw) * ch;
  }
  // These arrays are inside the SoftOverlay, so they are valid only until soft_free.
  o->pitches = sw->pitches;
  o->pixels = sw->planes;
  return o;
}

ZYN_Surface *display_surface(ZYN_VideoDevice *d, ZYN_YUVOverlay *o) {
  // The ops table's address tells a software overlay from a back-end one, whose driver_data has
  // another meaning and which is clipped against the device's screen.
  if (o->ops == &kSoftOps) return static_cast<SoftOverlay *>(o->driver_data)->display;
  return d ? d->screen : nullptr;
}

}  // namespace

extern "C" ZYN_YUVOverlay *ZYN_CreateYUVOverlay(int w, int h, uint32_t format, ZYN_Surface *display) {
  ZYN_VideoDevice *d = zyn::video::current_device();
  if (!display) {
    ZYN_SetError("Passed NULL display surface");
    return nullptr;
  }
  if (display->flags & ZYN_MODE_OPENGL) {
    ZYN_SetError("YUV overlays are not supported in OpenGL mode");
    return nullptr;
  }
  // With the variable set, an overlay meant for the visible surface targets the screen itself, if
  // its pixels are 2 or 4 bytes. This comes before the back-end test, which it can then satisfy.
  if (d && d->screen && display == d->visible && ZYN_getenv("ZYN_VIDEO_YUV_DIRECT")) {
    int bpp = d->screen->format->bytes_per_pixel;
    if (bpp == 2 || bpp == 4) display = d->screen;
  }
  ZYN_YUVOverlay *o = nullptr;
  if (d && display == d->screen && d->CreateYUVOverlay) {
    const char *hw = ZYN_getenv("ZYN_VIDEO_YUV_HWACCEL");
    // An unset variable allows the back-end; "0" or text that is not a number rules it out. A null
    // result falls through to the software overlay.
    if (!hw || std::atoi(hw) > 0) o = d->CreateYUVOverlay(d, w, h, format, display);
  }
  if (!o) o = create_soft(w, h, format, display);
  return o;
}

extern "C" int ZYN_LockYUVOverlay(ZYN_YUVOverlay *o) {
  if (!o) {
    ZYN_SetError("Passed NULL overlay");
    return -1;
  }
  return o->ops->Lock(zyn::video::current_device(), o);
}

extern "C" void ZYN_UnlockYUVOverlay(ZYN_YUVOverlay *o) {
  if (o) o->ops->Unlock(zyn::video::current_device(), o);
}

extern "C" int ZYN_DisplayYUVOverlay(ZYN_YUVOverlay *o, ZYN_Rect *to_rect) {
  if (!o || !to_rect) {
    ZYN_SetError("Passed NULL overlay or dstrect");
    return -1;
  }
  ZYN_VideoDevice *d = zyn::video::current_device();
  ZYN_Surface *display = display_surface(d, o);
  if (!display) {
    ZYN_SetError("No video mode has been set");
    return -1;
  }
  // Nothing to show for an empty destination (and nothing to divide by).
  if (to_rect->w == 0 || to_rect->h == 0) return 0;
  int64_t sx = 0, sy = 0, sw = o->w, sh = o->h;
  int64_t dx = to_rect->x, dy = to_rect->y, dw = to_rect->w, dh = to_rect->h;
  // The unclipped size is kept as the divisor, so every edge is cut at the original scale even
  // after dw and dh shrink.
  const int64_t full_w = to_rect->w, full_h = to_rect->h;
  // A 320-wide overlay shown at x -100, 640 wide, loses 100 * 320 / 640 = 50 source columns: sx
  // 50, sw 270, dw 540. On a 400-wide display the right edge then loses 140 * 320 / 640 = 70,
  // leaving sw 200 and dw 400, still 2x.
  if (dx < 0) {
    int64_t lost = -dx * o->w / full_w;
    sx += lost;
    sw -= lost;
    dw += dx;
    dx = 0;
  }
  if (dx + dw > display->w) {
    int64_t lost = (dx + dw - display->w) * o->w / full_w;
    sw -= lost;
    dw = display->w - dx;
  }
  if (dy < 0) {
    int64_t lost = -dy * o->h / full_h;
    sy += lost;
    sh -= lost;
    dh += dy;
    dy = 0;
  }
  if (dy + dh > display->h) {
    int64_t lost = (dy + dh - display->h) * o->h / full_h;
    sh -= lost;
    dh = display->h - dy;
  }
  // A destination wholly off the display ends with a zero or negative size. That counts as
  // success, and must be caught before the unsigned casts below would wrap it.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return 0;
  ZYN_Rect src, dst;
  src.x = static_cast<int16_t>(sx);
  src.y = static_cast<int16_t>(sy);
  src.w = static_cast<uint16_t>(sw);
  src.h = static_cast<uint16_t>(sh);
  dst.x = static_cast<int16_t>(dx);
  dst.y = static_cast<int16_t>(dy);
  dst.w = static_cast<uint16_t>(dw);
  dst.h = static_cast<uint16_t>(dh);
  return o->ops->Display(d, o, &src, &dst);
}

extern "C" void ZYN_FreeYUVOverlay(ZYN_YUVOverlay *o) {
  if (!o) return;
  // Free releases only what hangs on the overlay and must leave the struct, which is freed next
  // for both kinds.
  if (o->ops && o->ops->Free) o->ops->Free(zyn::video::current_device(), o);
  std::free(o);
}
