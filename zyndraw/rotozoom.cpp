// Rotated, zoomed and shrunk copies of surfaces. 32-bit and 8-bit sources are
// used as they are; any other depth is first copied into a 32-bit surface.
#include <cmath>
#include <cstring>

#include "zyndraw/rotozoom_kernels.h"
#include "zyndraw/zyndraw.h"

using namespace zyndraw;

namespace {

// Ten digits are enough here: it only converts degrees to radians, and the rounded results
// tolerate the tiny error.
const double kPi = 3.141592654;
const double kMinZoom = 0.001;
// In degrees, compared with the absolute angle. Smaller turns take the plain zoom path, whereas a
// full turn such as 360 still goes through the rotation kernel.
const double kMinAngle = 0.001;
// Results never exceed what a surface can hold; anything larger is refused
// before any integer conversion.
const double kMaxSide = 65535.0;

// Filled by prepare and handed to release once the kernel is done. The surface field is borrowed
// from the caller when temp is null; otherwise both point at the same copy.
struct Source {
  ZYN_Surface *surface = nullptr;  // what the kernels read
  ZYN_Surface *temp = nullptr;     // a 32-bit copy to free, or null
  bool is32 = false;
};

// Picks or makes the surface the kernels read; false on failure.
bool prepare(ZYN_Surface *src, Source *out) {
  if (!src || !src->format) return false;
  int bpp = src->format->bits_per_pixel;
  // Depths with a matching kernel are read in place, so no copy is made and temp stays null.
  if (bpp == 32 || bpp == 8) {
    out->surface = src;
    out->is32 = bpp == 32;
    return true;
  }
  ZYN_Surface *copy = ZYN_CreateRGBSurface(0, src->w, src->h, 32, 0x000000FFu, 0x0000FF00u,
                                           0x00FF0000u, 0xFF000000u);
  if (!copy) return false;
  // An empty source skips the blit and still succeeds, giving an empty copy. A failed blit frees
  // the copy here, because out has not yet been given ownership of it.
  if (src->w > 0 && src->h > 0 && ZYN_UpperBlit(src, nullptr, copy, nullptr) < 0) {
    ZYN_FreeSurface(copy);
    return false;
  }
  out->surface = copy;
  out->temp = copy;
  out->is32 = true;
  return true;
}

// Clearing temp makes a second call harmless. The surface field may dangle afterwards, so
// make_result and finish_result must run before this.
void release(Source &s) {
  if (s.temp) ZYN_FreeSurface(s.temp);
  s.temp = nullptr;
}

// A 32-bit result takes over the source's channel masks, because the kernels move or blend raw
// bytes and never convert between layouts. An 8-bit result needs the source palette for the same
// reason: its pixels are copied as indices.
ZYN_Surface *make_result(const Source &s, int w, int h) {
  const ZYN_PixelFormat *f = s.surface->format;
  if (s.is32)
    return ZYN_CreateRGBSurface(0, w, h, 32, f->red_mask, f->green_mask, f->blue_mask,
                                f->alpha_mask);
  ZYN_Surface *r = ZYN_CreateRGBSurface(0, w, h, 8, 0, 0, 0, 0);
  if (r && f->palette && r->format->palette) {
    int n = f->palette->color_count;
    // The smaller of the two counts bounds the memcpy on both sides. With a source of 16 colours
    // and a result of 256, 16 entries are copied and the count becomes 16; an empty source palette
    // leaves the result's count alone.
    if (n > r->format->palette->color_count) n = r->format->palette->color_count;
    if (n > 0) std::memcpy(r->format->palette->entries, f->palette->entries, sizeof(ZYN_Color) * static_cast<size_t>(n));
    r->format->palette->color_count = n > 0 ? n : r->format->palette->color_count;
  }
  return r;
}

// Must run before release, since the 8-bit branch reads the colour key from the source format.
// That key is the same value whose low byte rotate8 uses as background, so uncovered corners match
// it.
void finish_result(const Source &s, ZYN_Surface *r) {
  if (s.is32) ZYN_SetAlpha(r, ZYN_SURFACE_ALPHA, 255);
  else ZYN_SetColorKey(r, ZYN_SURFACE_COLORKEY | ZYN_SURFACE_RLE_ACTIVE, s.surface->format->color_key);
}

// Half extents of the rotated box; false when they are not finite or too large.
bool rotated_size(int width, int height, double angle, double zoomx, int *dw, int *dh,
                  double *sz, double *cz) {
  if (!std::isfinite(angle) || !std::isfinite(zoomx)) return false;
  double r = angle * (kPi / 180.0);
  double s = std::sin(r) * zoomx, c = std::cos(r) * zoomx;
  double x = width / 2, y = height / 2;
  double cx = c * x, cy = c * y, sx = s * x, sy = s * y;
  // The corners lie at plus or minus half the size around the centre, so the largest absolute x
  // over the four turned corners is the half width. For 100 by 100 at 45 degrees and zoom 1 this
  // is 70.71, rounded up to 71, and the result is 142 wide.
  double hw = std::ceil(std::fmax(std::fmax(std::fabs(cx + sy), std::fabs(cx - sy)),
                                  std::fmax(std::fabs(-cx + sy), std::fabs(-cx - sy))));
  double hh = std::ceil(std::fmax(std::fmax(std::fabs(sx + cy), std::fabs(sx - cy)),
                                  std::fmax(std::fabs(-sx + cy), std::fabs(-sx - cy))));
  // Written as a negated comparison so that NaN is refused too, and placed before the casts,
  // because converting an out-of-range double to int is undefined. The outputs stay unset on
  // failure.
  if (!(hw <= kMaxSide) || !(hh <= kMaxSide)) return false;
  // A half extent of at least 1 makes the smallest result 2 by 2. Doubling keeps both sides even,
  // so dw / 2 and dh / 2 are exact centres later.
  int ihw = hw < 1 ? 1 : static_cast<int>(hw), ihh = hh < 1 ? 1 : static_cast<int>(hh);
  *dw = 2 * ihw;
  *dh = 2 * ihh;
  // Size queries pass null here; the rotation itself needs the scaled sine and cosine to build its
  // steps.
  if (sz) *sz = s;
  if (cz) *cz = c;
  return true;
}

bool zoomed_size(int width, int height, double zoomx, double zoomy, int *dw, int *dh) {
  if (!std::isfinite(zoomx) || !std::isfinite(zoomy)) return false;
  if (zoomx < kMinZoom) zoomx = kMinZoom;
  if (zoomy < kMinZoom) zoomy = kMinZoom;
  // Rounds down, then lifts to at least one pixel: 100 at 0.333 gives 33, while 100 at 0.001 gives
  // 0.1 and so 1.
  double w = std::floor(width * zoomx), h = std::floor(height * zoomy);
  if (!(w <= kMaxSide) || !(h <= kMaxSide)) return false;
  *dw = w < 1 ? 1 : static_cast<int>(w);
  *dh = h < 1 ? 1 : static_cast<int>(h);
  return true;
}

// Takes non-negative factors, with mirroring passed separately as flags. The source is locked just
// around the kernel, and a failed lock frees the result so the caller gets null and nothing leaks.
ZYN_Surface *zoom_prepared(Source &s, double zoomx, double zoomy, bool flipx, bool flipy,
                           bool smooth) {
  int dw, dh;
  if (!zoomed_size(s.surface->w, s.surface->h, zoomx, zoomy, &dw, &dh)) return nullptr;
  ZYN_Surface *r = make_result(s, dw, dh);
  if (!r) return nullptr;
  if (ZYN_LockSurface(s.surface) < 0) {
    ZYN_FreeSurface(r);
    return nullptr;
  }
  // A failed table allocation leaves the result zeroed.
  if (s.is32) zoom32(s.surface, r, flipx, flipy, smooth);
  else zoom8(s.surface, r, flipx, flipy);
  ZYN_UnlockSurface(s.surface);
  finish_result(s, r);
  return r;
}

}  // namespace

extern "C" void rotozoomSurfaceSizeXY(int width, int height, double angle, double zoomx,
                                      double zoomy, int *dstwidth, int *dstheight) {
  (void)zoomy;
  int w = 0, h = 0;
  // A refused size is reported as 0 by 0, because rotated_size leaves its outputs untouched when
  // it fails.
  if (!rotated_size(width, height, angle, zoomx, &w, &h, nullptr, nullptr)) w = h = 0;
  if (dstwidth) *dstwidth = w;
  if (dstheight) *dstheight = h;
}

extern "C" void rotozoomSurfaceSize(int width, int height, double angle, double zoom,
                                    int *dstwidth, int *dstheight) {
  rotozoomSurfaceSizeXY(width, height, angle, zoom, zoom, dstwidth, dstheight);
}

extern "C" void zoomSurfaceSize(int width, int height, double zoomx, double zoomy, int *dstwidth,
                                int *dstheight) {
  int w = 0, h = 0;
  if (!zoomed_size(width, height, zoomx, zoomy, &w, &h)) w = h = 0;
  if (dstwidth) *dstwidth = w;
  if (dstheight) *dstheight = h;
}

extern "C" ZYN_Surface *rotozoomSurfaceXY(ZYN_Surface *src, double angle, double zoomx,
                                          double zoomy, int smooth) {
  if (!src || !std::isfinite(angle) || !std::isfinite(zoomx) || !std::isfinite(zoomy))
    return nullptr;
  Source s;
  if (!prepare(src, &s)) return nullptr;
  // The signs must be read before fabs removes them: a zoom of -2 means twice the size, mirrored.
  bool flipx = zoomx < 0, flipy = zoomy < 0;
  zoomx = std::fabs(zoomx);
  zoomy = std::fabs(zoomy);
  if (zoomx < kMinZoom) zoomx = kMinZoom;
  if (zoomy < kMinZoom) zoomy = kMinZoom;
  ZYN_Surface *r = nullptr;
  if (std::fabs(angle) > kMinAngle) {
    // The kernel walks the result and steps through the source, so it needs the inverse transform
    // in 16.16. Since sz is already sine times zoom, dividing by zoom squared leaves sine over
    // zoom. At 30 degrees and zoom 2, sz is 1, inverse is 16384 and the step is 16384, a quarter
    // of a source pixel.
    double inverse = 65536.0 / (zoomx * zoomx);
    int dw, dh;
    double sz, cz;
    // If either the size or the allocation fails, r stays null and control still reaches release
    // below, which frees a converted copy.
    if (rotated_size(s.surface->w, s.surface->h, angle, zoomx, &dw, &dh, &sz, &cz) &&
        (r = make_result(s, dw, dh)) != nullptr) {
      Rotation rot{dw / 2, dh / 2, static_cast<int64_t>(sz * inverse),
                   static_cast<int64_t>(cz * inverse), flipx, flipy};
      if (ZYN_LockSurface(s.surface) < 0) {
        ZYN_FreeSurface(r);
        r = nullptr;
      } else {
        if (s.is32) rotate32(s.surface, r, rot, smooth != 0);
        else rotate8(s.surface, r, rot);
        ZYN_UnlockSurface(s.surface);
        finish_result(s, r);
      }
    }
  } else {
    r = zoom_prepared(s, zoomx, zoomy, flipx, flipy, smooth != 0);
  }
  release(s);
  return r;
}

extern "C" ZYN_Surface *rotozoomSurface(ZYN_Surface *src, double angle, double zoom, int smooth) {
  return rotozoomSurfaceXY(src, angle, zoom, zoom, smooth);
}

extern "C" ZYN_Surface *zoomSurface(ZYN_Surface *src, double zoomx, double zoomy, int smooth) {
  if (!src || !std::isfinite(zoomx) || !std::isfinite(zoomy)) return nullptr;
  Source s;
  if (!prepare(src, &s)) return nullptr;
  ZYN_Surface *r = zoom_prepared(s, std::fabs(zoomx), std::fabs(zoomy), zoomx < 0, zoomy < 0,
                                 smooth != 0);
  release(s);
  return r;
}

extern "C" ZYN_Surface *shrinkSurface(ZYN_Surface *src, int factorx, int factory) {
  if (!src || factorx < 1 || factory < 1) return nullptr;
  Source s;
  if (!prepare(src, &s)) return nullptr;
  // Integer division drops the remainder, so a width of 10 with factor 3 gives 3 columns and the
  // last source column is unused. It also guarantees that the blocks the kernel reads lie inside
  // the source.
  int dw = s.surface->w / factorx, dh = s.surface->h / factory;
  ZYN_Surface *r = make_result(s, dw, dh);
  if (r) {
    if (ZYN_LockSurface(s.surface) < 0) {
      ZYN_FreeSurface(r);
      r = nullptr;
    } else {
      if (s.is32) shrink32(s.surface, r, factorx, factory);
      else shrink8(s.surface, r, factorx, factory);
      ZYN_UnlockSurface(s.surface);
      finish_result(s, r);
    }
  }
  release(s);
  return r;
}
