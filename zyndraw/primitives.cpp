// Pixels, horizontal and vertical lines, rectangles, boxes, lines, circles
// and ellipses, each clipped to the surface's clip rectangle.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zyndraw/draw_internal.h"

namespace zyndraw {

// The clip is tested before the colour is mapped: shapes far larger than
// the clip (anti-aliased ellipses of large radii) visit many pixels outside
// it, and mapping to a palette searches all its entries.
int pixel_unlocked(ZYN_Surface *s, int x, int y, uint32_t color) {
  if (!clip_of(s).contains(x, y)) return 0;
  blend_pixel(s, x, y, map_color(s, color), color & 0xFF);
  return 0;
}

// The weight scales the colour's own alpha by w / 256, rounding down, so full weight never quite
// reaches opaque: alpha 255 with w = 255 gives 65025 >> 8 = 254. Such a pixel therefore goes
// through the blend rule and not the plain store that blend_pixel keeps for 255.
int pixel_weighted(ZYN_Surface *s, int x, int y, uint32_t color, uint32_t w) {
  uint32_t a = ((color & 0xFF) * w) >> 8;
  return pixel_unlocked(s, x, y, (color & 0xFFFFFF00u) | a);
}

// Bounds are inclusive on both axes, and each row is one blend_span call of x2 - x1 + 1 pixels. No
// clipping or ordering happens here, so a caller must have done both, as hlineColor, vlineColor
// and boxColor do; otherwise addresses outside the clip would be written.
int blend_fill(ZYN_Surface *s, int x1, int y1, int x2, int y2, uint32_t color) {
  bool locked;
  if (lock_if_needed(s, &locked) < 0) return -1;
  uint32_t S = map_color(s, color), A = color & 0xFF;
  for (int y = y1; y <= y2; ++y) blend_span(s->format, pixel_address(s, x1, y), x2 - x1 + 1, S, A);
  unlock_if_locked(s, locked);
  return 0;
}

namespace {

// One bit per side, so that two codes can be combined: an OR of zero means both ends are inside, a
// non-zero AND means both ends lie beyond the same side.
enum : int { kLeft = 1, kRight = 2, kBottom = 4, kTop = 8 };

// The else branches rely on a clip that is not empty, since a point cannot then be past two
// opposite sides at once; clip_line returns early on an empty one. A point past a corner carries
// two bits, for example kLeft | kTop = 9.
int region(const Clip &c, int64_t x, int64_t y) {
  int code = 0;
  if (x < c.left) code |= kLeft;
  else if (x > c.right) code |= kRight;
  if (y > c.bottom) code |= kBottom;
  else if (y < c.top) code |= kTop;
  return code;
}

// Truncates a float towards zero, saturating far outside the coordinate range.
int64_t trunc_sat(float v) {
  // Only NaN differs from itself, and converting it to an integer is undefined.
  if (!(v == v)) return 0;
  // A float beyond the range of int64_t is equally undefined to convert. The bound of 1e12 is far
  // outside any 16-bit coordinate, yet small enough that adding it once per pass in clip_line
  // cannot overflow 64 bits.
  if (v > 1e12f) return static_cast<int64_t>(1e12);
  if (v < -1e12f) return -static_cast<int64_t>(1e12);
  return static_cast<int64_t>(v);
}

}  // namespace

// The ends are written back only on success; when the result is false the caller's values are
// untouched. With a clip of 0..99 both ways, the line (-10, 0) to (10, 20) has slope 1, so its
// left end moves by 10 in both axes and the result is (0, 10) to (10, 20).
bool clip_line(const ZYN_Surface *s, int *px1, int *py1, int *px2, int *py2) {
  Clip c = clip_of(s);
  if (c.empty()) return false;
  int64_t x1 = *px1, y1 = *py1, x2 = *px2, y2 = *py2;
  // Each pass puts one end onto an edge; a handful of passes always settles
  // the line, the bound only guards against float rounding games.
  for (int pass = 0; pass < 16; ++pass) {
    int c1 = region(c, x1, y1), c2 = region(c, x2, y2);
    if ((c1 | c2) == 0) {
      *px1 = static_cast<int>(x1);
      *py1 = static_cast<int>(y1);
      *px2 = static_cast<int>(x2);
      *py2 = static_cast<int>(y2);
      return true;
    }
    // Both ends are past the same side, so no point between them can be visible. This also removes
    // horizontal lines above or below the clip, which keeps the divisions by m further down away
    // from a zero slope.
    if (c1 & c2) return false;
    // The rest of the pass moves end 1, so an end that is already inside is swapped out of the
    // way. The swap is not undone: the line may come back with its ends exchanged.
    if (c1 == 0) {
      std::swap(x1, x2);
      std::swap(y1, y2);
      std::swap(c1, c2);
    }
    // The slope is taken afresh from the current ends in every pass, after any truncation of the
    // previous one. The 1.0 for a vertical line is a mere filler: such a line is moved only in y,
    // where the x correction is skipped.
    float m = x2 != x1 ? static_cast<float>(y2 - y1) / static_cast<float>(x2 - x1) : 1.0f;
    if (c1 & kLeft) {
      y1 += trunc_sat(m * static_cast<float>(c.left - x1));
      x1 = c.left;
    } else if (c1 & kRight) {
      y1 += trunc_sat(m * static_cast<float>(c.right - x1));
      x1 = c.right;
    } else if (c1 & kBottom) {
      if (x2 != x1) x1 += trunc_sat(static_cast<float>(c.bottom - y1) / m);
      y1 = c.bottom;
    } else if (c1 & kTop) {
      if (x2 != x1) x1 += trunc_sat(static_cast<float>(c.top - y1) / m);
      y1 = c.top;
    }
  }
  // A line still unsettled after the last pass is treated as invisible.
  return false;
}

}  // namespace zyndraw

using namespace zyndraw;

namespace {

// Keeps the low 16 bits, so a coordinate past the range wraps around: 32768 becomes -32768. The
// clip tests that follow see the wrapped value.
inline int16_t w16(int v) { return static_cast<int16_t>(v); }

// The Bresenham walk of a translucent line, each point blended.
void blended_line(ZYN_Surface *s, int x1, int y1, int x2, int y2, uint32_t color) {
  // The colour is mapped once for the whole line; blend_pixel repeats the clip test for each
  // point.
  uint32_t S = map_color(s, color), A = color & 0xFF;
  int dx = x2 - x1, dy = y2 - y1;
  int ax = std::abs(dx) * 2, ay = std::abs(dy) * 2;
  int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  int x = x1, y = y1;
  if (ay < ax) {
    // The error term is kept doubled to stay in whole numbers. For a line from (0, 0) to (4, 2),
    // ax = 8, ay = 4 and d starts at 0; the points are (0, 0), (1, 1), (2, 1), (3, 2) and (4, 2).
    int d = ay - ax / 2;
    while (x != x2) {
      blend_pixel(s, x, y, S, A);
      // An exact tie takes the side step only when walking in the positive direction. That makes
      // the line cover the same pixels from either end: (4, 2) back to (0, 0) visits the five
      // points of the example above in reverse.
      if (d > 0 || (d == 0 && sx == 1)) {
        y += sy;
        d -= ax;
      }
      x += sx;
      d += ay;
    }
  } else {
    int d = ax - ay / 2;
    while (y != y2) {
      blend_pixel(s, x, y, S, A);
      if (d > 0 || (d == 0 && sy == 1)) {
        x += sx;
        d -= ay;
      }
      y += sy;
      d += ax;
    }
  }
  // Both loops stop on reaching the end without drawing it, so the last point is blended here,
  // once. A line of a single point is drawn by this call alone.
  blend_pixel(s, x, y, S, A);
}

// The opaque line: a pointer walk along the longer axis.
void opaque_line(ZYN_Surface *s, int x1, int y1, int x2, int y2, uint32_t color) {
  uint32_t v = map_color(s, color);
  int bpp = s->format->bytes_per_pixel;
  int dx = x2 - x1, dy = y2 - y1;
  int sx = dx >= 0 ? 1 : -1, sy = dy >= 0 ? 1 : -1;
  // Lengths in pixels, both ends counted, so neither is below 1 and the walk below runs at least
  // once.
  int lx = sx * dx + 1, ly = sy * dy + 1;
  intptr_t stepx = static_cast<intptr_t>(bpp) * sx, stepy = static_cast<intptr_t>(s->pitch) * sy;
  // From here on lx is the longer extent and stepx the byte step along it, whichever axis that is.
  // One loop then serves flat and steep lines.
  if (lx < ly) {
    std::swap(lx, ly);
    std::swap(stepx, stepy);
  }
  // The walk stores through this pointer without any clip test, so both ends must already lie
  // inside the clip; lineColor ensures it with clip_line.
  uint8_t *p = pixel_address(s, x1, y1);
  const ZYN_PixelFormat *f = s->format;
  // Each pixel adds the shorter length, and a side step is due whenever the sum reaches the longer
  // one. From (0, 0) to (4, 2), lx = 5 and ly = 3: the sum runs 3, 6, 4, 7, 5 and the pixels are
  // (0, 0), (1, 0), (2, 1), (3, 1), (4, 2). blended_line picks (1, 1) and (3, 2) for the same
  // ends, so coverage can depend on alpha.
  int acc = 0;
  for (int i = 0; i < lx; ++i) {
    store_one(f, p, v);
    acc += ly;
    if (acc >= lx) {
      acc -= lx;
      p += stepy;
    }
    p += stepx;
  }
}

}  // namespace

extern "C" int pixelColor(ZYN_Surface *dst, int16_t x, int16_t y, uint32_t color) {
  if (!dst) return -1;
  // Tested before locking, so that a pixel outside the clip costs no lock and cannot fail on one.
  if (nothing_to_draw(dst) || !clip_of(dst).contains(x, y)) return 0;
  bool locked;
  if (lock_if_needed(dst, &locked) < 0) return -1;
  int r = pixel_unlocked(dst, x, y, color);
  unlock_if_locked(dst, locked);
  return r;
}

extern "C" int pixelRGBA(ZYN_Surface *dst, int16_t x, int16_t y, uint8_t r, uint8_t g, uint8_t b,
                         uint8_t a) {
  // A translucent colour is packed with red in the top byte and alpha in the lowest, then takes
  // the general path. An opaque one is mapped straight from its channels and stored without
  // blending.
  if (a != 255) return pixelColor(dst, x, y, pack_rgba(r, g, b, a));
  if (!dst) return -1;
  if (nothing_to_draw(dst) || !clip_of(dst).contains(x, y)) return 0;
  bool locked;
  if (lock_if_needed(dst, &locked) < 0) return -1;
  put_pixel(dst, x, y, ZYN_MapRGBA(dst->format, r, g, b, a));
  unlock_if_locked(dst, locked);
  return 0;
}

extern "C" int hlineColor(ZYN_Surface *dst, int16_t x1, int16_t x2, int16_t y, uint32_t color) {
  if (!dst) return -1;
  if (nothing_to_draw(dst)) return 0;
  Clip c = clip_of(dst);
  // Both ends must be past the same side to reject; a line starting left of the clip and ending
  // right of it is still visible. The ends may come in either order.
  if ((x1 < c.left && x2 < c.left) || (x1 > c.right && x2 > c.right) || y < c.top ||
      y > c.bottom)
    return 0;
  int a = std::min<int>(x1, x2), b = std::max<int>(x1, x2);
  a = std::max(a, c.left);
  b = std::min(b, c.right);
  if (b < a) return 0;
  // blend_fill takes the lock itself, so this branch has to leave before the lock below.
  if ((color & 0xFF) != 255) return blend_fill(dst, a, y, b, y, color);
  uint32_t v = map_color(dst, color);
  bool locked;
  if (lock_if_needed(dst, &locked) < 0) return -1;
  fill_span(pixel_address(dst, a, y), b - a + 1, dst->format->bytes_per_pixel, v);
  unlock_if_locked(dst, locked);
  return 0;
}

extern "C" int hlineRGBA(ZYN_Surface *dst, int16_t x1, int16_t x2, int16_t y, uint8_t r,
                         uint8_t g, uint8_t b, uint8_t a) {
  return hlineColor(dst, x1, x2, y, pack_rgba(r, g, b, a));
}

extern "C" int vlineColor(ZYN_Surface *dst, int16_t x, int16_t y1, int16_t y2, uint32_t color) {
  if (!dst) return -1;
  if (nothing_to_draw(dst)) return 0;
  Clip c = clip_of(dst);
  if (x < c.left || x > c.right || (y1 < c.top && y2 < c.top) ||
      (y1 > c.bottom && y2 > c.bottom))
    return 0;
  int a = std::min<int>(y1, y2), b = std::max<int>(y1, y2);
  a = std::max(a, c.top);
  b = std::min(b, c.bottom);
  if (b < a) return 0;
  if ((color & 0xFF) != 255) return blend_fill(dst, x, a, x, b, color);
  uint32_t v = map_color(dst, color);
  bool locked;
  if (lock_if_needed(dst, &locked) < 0) return -1;
  const ZYN_PixelFormat *f = dst->format;
  uint8_t *p = pixel_address(dst, x, a);
  // Consecutive pixels of a column lie a pitch apart, so they are stored one by one and not by the
  // span kernel.
  for (int yy = a; yy <= b; ++yy, p += dst->pitch) store_one(f, p, v);
  unlock_if_locked(dst, locked);
  return 0;
}

extern "C" int vlineRGBA(ZYN_Surface *dst, int16_t x, int16_t y1, int16_t y2, uint8_t r,
                         uint8_t g, uint8_t b, uint8_t a) {
  return vlineColor(dst, x, y1, y2, pack_rgba(r, g, b, a));
}

extern "C" int rectangleColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                              uint32_t color) {
  if (!dst) return -1;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // Extents are 16-bit: a rectangle wider than 32767 pixels draws nothing.
  if (w16(x2 - x1) < 0 || w16(y2 - y1) < 0) return 0;
  if (x1 == x2) {
    if (y1 == y2) return pixelColor(dst, x1, y1, color);
    return vlineColor(dst, x1, y1, y2, color);
  }
  if (y1 == y2) return hlineColor(dst, x1, x2, y1, color);
  // The two horizontal sides include the corners and the vertical ones leave them out, so a
  // translucent outline blends each corner once. Each side locks on its own; since failure is -1,
  // ORing the results keeps it.
  int r = hlineColor(dst, x1, x2, y1, color);
  r |= hlineColor(dst, x1, x2, y2, color);
  // With only two rows there is nothing between them. For y1 = 10 and y2 = 11 the vertical calls
  // would get 11 and 10, put them in order and draw both rows a second time.
  if (y2 - y1 > 1) {
    r |= vlineColor(dst, x1, w16(y1 + 1), w16(y2 - 1), color);
    r |= vlineColor(dst, x2, w16(y1 + 1), w16(y2 - 1), color);
  }
  return r;
}

extern "C" int rectangleRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                             uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return rectangleColor(dst, x1, y1, x2, y2, pack_rgba(r, g, b, a));
}

extern "C" int boxColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                        uint32_t color) {
  if (!dst) return -1;
  if (nothing_to_draw(dst)) return 0;
  Clip c = clip_of(dst);
  if ((x1 < c.left && x2 < c.left) || (x1 > c.right && x2 > c.right) ||
      (y1 < c.top && y2 < c.top) || (y1 > c.bottom && y2 > c.bottom))
    return 0;
  // Clamping is correct only after the rejection above: a box wholly left of the clip would
  // otherwise collapse onto its first column. With a clip of 0..99, x from -5 to 120 becomes
  // 0..99.
  int ax = std::clamp<int>(x1, c.left, c.right), bx = std::clamp<int>(x2, c.left, c.right);
  int ay = std::clamp<int>(y1, c.top, c.bottom), by = std::clamp<int>(y2, c.top, c.bottom);
  if (ax > bx) std::swap(ax, bx);
  if (ay > by) std::swap(ay, by);
  // Degenerate boxes go to the pixel and line calls, which do their own locking; the lock below is
  // taken only for real areas.
  if (ax == bx) {
    if (ay == by) return pixelColor(dst, w16(ax), w16(ay), color);
    return vlineColor(dst, w16(ax), w16(ay), w16(by), color);
  }
  if (ay == by) return hlineColor(dst, w16(ax), w16(bx), w16(ay), color);
  if ((color & 0xFF) != 255) return blend_fill(dst, ax, ay, bx, by, color);
  uint32_t v = map_color(dst, color);
  bool locked;
  if (lock_if_needed(dst, &locked) < 0) return -1;
  int bpp = dst->format->bytes_per_pixel;
  for (int yy = ay; yy <= by; ++yy) fill_span(pixel_address(dst, ax, yy), bx - ax + 1, bpp, v);
  unlock_if_locked(dst, locked);
  return 0;
}

extern "C" int boxRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                       uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return boxColor(dst, x1, y1, x2, y2, pack_rgba(r, g, b, a));
}

extern "C" int lineColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                         uint32_t color) {
  if (!dst) return -1;
  if (nothing_to_draw(dst)) return 0;
  int ax = x1, ay = y1, bx = x2, by = y2;
  // The kind of line is decided on the clipped ends, because clipping may leave a slanted line as
  // one pixel or as a short straight run.
  if (!clip_line(dst, &ax, &ay, &bx, &by)) return 0;
  if (ax == bx) {
    if (ay == by) return pixelColor(dst, w16(ax), w16(ay), color);
    return vlineColor(dst, w16(ax), w16(ay), w16(by), color);
  }
  if (ay == by) {
    if (ax > bx) std::swap(ax, bx);
    return hlineColor(dst, w16(ax), w16(bx), w16(ay), color);
  }
  bool locked;
  if (lock_if_needed(dst, &locked) < 0) return -1;
  if ((color & 0xFF) == 255) opaque_line(dst, ax, ay, bx, by, color);
  else blended_line(dst, ax, ay, bx, by, color);
  unlock_if_locked(dst, locked);
  return 0;
}

extern "C" int lineRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                        uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return lineColor(dst, x1, y1, x2, y2, pack_rgba(r, g, b, a));
}

namespace {

// A quick rejection on the bounding box, computed in int so that 16-bit centres and radii cannot
// wrap. A false result promises nothing about single pixels, which are still clipped when drawn.
bool box_outside(const ZYN_Surface *s, int x, int y, int rx, int ry) {
  Clip c = clip_of(s);
  return x + rx < c.left || x - rx > c.right || y + ry < c.top || y - ry > c.bottom;
}

// Plots one point of an outline: direct when opaque, blended otherwise.
struct Plotter {
  ZYN_Surface *s;
  uint32_t v, a;
  void operator()(int x, int y) const {
    if (a == 255) put_pixel(s, w16(x), w16(y), v);
    else blend_pixel(s, w16(x), w16(y), v, a);
  }
};

}  // namespace

extern "C" int circleColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, uint32_t color) {
  if (!dst) return -1;
  if (rad < 0) return -1;
  if (nothing_to_draw(dst)) return 0;
  if (rad == 0) return pixelColor(dst, x, y, color);
  if (box_outside(dst, x, y, rad, rad)) return 0;
  bool locked;
  if (lock_if_needed(dst, &locked) < 0) return -1;
  Plotter plot{dst, map_color(dst, color), color & 0xFF};
  // The loop walks one eighth of the circle, from (0, rad) until cx passes cy, and mirrors each
  // point into the others. The old values of -1 match no real coordinate, so the first pass draws.
  int cx = 0, cy = rad, ocx = -1, ocy = -1;
  // The midpoint decision value and its two increments, updated by addition alone. For rad = 3
  // they start at -2, 3 and -1, and the walk visits (0, 3), (1, 3) and (2, 2).
  int df = 1 - rad, d_e = 3, d_se = -2 * rad + 5;
  do {
    if (ocy != cy || ocx != cx) {
      if (cy > 0) {
        plot(x - cx, y + cy);
        plot(x + cx, y + cy);
        plot(x - cx, y - cy);
        plot(x + cx, y - cy);
      } else {
        plot(x - cx, y);
        plot(x + cx, y);
      }
      ocy = cy;
      if (cx > 0) {
        plot(x - cy, y + cx);
        plot(x + cy, y + cx);
        plot(x - cy, y - cx);
        plot(x + cy, y - cx);
      } else {
        plot(x - cy, y);
        plot(x + cy, y);
      }
      ocx = cx;
    }
    // Negative means the midpoint lies inside the circle, so cy stays; otherwise cy moves in by
    // one. Both increments must change on either path, or later decisions go wrong.
    if (df < 0) {
      df += d_e;
      d_e += 2;
      d_se += 2;
    } else {
      df += d_se;
      d_e += 2;
      d_se += 4;
      cy--;
    }
    cx++;
  } while (cx <= cy);
  unlock_if_locked(dst, locked);
  return 0;
}

extern "C" int circleRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, uint8_t r,
                          uint8_t g, uint8_t b, uint8_t a) {
  return circleColor(dst, x, y, rad, pack_rgba(r, g, b, a));
}

namespace {

// The spans of a filled circle, each row once, by the midpoint algorithm.
template <class Span>
int filled_circle_spans(int16_t x, int16_t y, int16_t rad, const Span &span) {
  int cx = 0, cy = rad, ocx = -1, ocy = -1;
  int df = 1 - rad, d_e = 3, d_se = -2 * rad + 5;
  int result = 0;
  do {
    // The outer rows, drawn only when cy has changed: several cx can share one cy, and a repeated
    // row would be blended twice.
    if (ocy != cy) {
      if (cy > 0) {
        result |= span(w16(x - cx), w16(x + cx), w16(y + cy));
        result |= span(w16(x - cx), w16(x + cx), w16(y - cy));
      } else {
        result |= span(w16(x - cx), w16(x + cx), y);
      }
      ocy = cy;
    }
    if (ocx != cx) {
      // The inner rows. At cx == cy the outer part has already given this row, so it is skipped.
      if (cx != cy) {
        if (cx > 0) {
          result |= span(w16(x - cy), w16(x + cy), w16(y - cx));
          result |= span(w16(x - cy), w16(x + cy), w16(y + cx));
        } else {
          result |= span(w16(x - cy), w16(x + cy), y);
        }
      }
      ocx = cx;
    }
    if (df < 0) {
      df += d_e;
      d_e += 2;
      d_se += 2;
    } else {
      df += d_se;
      d_e += 2;
      d_se += 4;
      cy--;
    }
    cx++;
  } while (cx <= cy);
  return result;
}

// Half widths of the rows of a filled circle, row i below (and above) the
// centre in half[0..rad]: the midpoint stepping of filled_circle_spans, each
// span kept as its row's half width. Every row gets exactly one: a row of
// the outer part (cy) takes the first cx of its run, a row of the inner part
// (cx) is only given while cx < cy, and the two parts meet without a gap.
constexpr int kMirroredRadius = 2048;
// The array needs rad + 1 entries. For rad = 3 the result is 3, 3, 2, 0: seven pixels on the
// centre row and on its neighbours, five on the next rows, and one at the top and bottom.
void circle_half_widths(int rad, int32_t *half) {
  int cx = 0, cy = rad, ocy = -1;
  int df = 1 - rad, d_e = 3, d_se = -2 * rad + 5;
  do {
    if (ocy != cy) {
      half[cy] = cx;
      ocy = cy;
    }
    if (cx != cy) half[cx] = cy;
    if (df < 0) {
      df += d_e;
      d_e += 2;
      d_se += 2;
    } else {
      df += d_se;
      d_e += 2;
      d_se += 4;
      cy--;
    }
    cx++;
  } while (cx <= cy);
}

// Opaque spans of a circle wholly inside the clip: no clipping per span;
// they are gathered as offsets from the centre's pixel and stored by the span
// kernel a batch at a time.
class CircleBatch {
 public:
  CircleBatch(ZYN_Surface *s, int x, int y, uint32_t value)
      : centre_(pixel_address(s, x, y)), pitch_(s->pitch), bpp_(s->format->bytes_per_pixel), x_(x),
        y_(y), value_(value) {}
  // Const because filled_circle_spans takes its span object by const reference; the buffer and its
  // count are mutable for that reason.
  int operator()(int16_t x1, int16_t x2, int16_t row) const {
    SpanAt &s = buf_[n_++];
    // Offsets are negative above the centre: with a pitch of 640 and 4 bytes per pixel, a span two
    // rows up and starting five pixels left is at -1280 - 20 = -1300.
    s.offset = static_cast<intptr_t>(row - y_) * pitch_ + static_cast<intptr_t>(x1 - x_) * bpp_;
    s.n = x2 - x1 + 1;
    // Emptying a full buffer at once keeps the next index in range. A partly filled one stays
    // until the caller flushes it after the last span.
    if (n_ == kBatch) flush();
    return 0;
  }
  void flush() const {
    fill_spans(centre_, buf_, n_, bpp_, value_);
    n_ = 0;
  }

 private:
  static constexpr int kBatch = 128;
  uint8_t *centre_;
  intptr_t pitch_;
  int bpp_, x_, y_;
  uint32_t value_;
  mutable SpanAt buf_[kBatch];
  mutable int n_ = 0;
};

}  // namespace

extern "C" int filledCircleColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad,
                                 uint32_t color) {
  if (!dst) return -1;
  if (rad < 0) return -1;
  if (nothing_to_draw(dst)) return 0;
  if (rad == 0) return pixelColor(dst, x, y, color);
  if (box_outside(dst, x, y, rad, rad)) return 0;
  const Clip c = clip_of(dst);
  // The faster paths write without clipping or blending, so the colour must be opaque and the
  // whole bounding box inside the clip.
  if ((color & 0xFF) == 255 && x - rad >= c.left && x + rad <= c.right && y - rad >= c.top &&
      y + rad <= c.bottom) {
    bool locked;
    if (lock_if_needed(dst, &locked) < 0) return -1;
    const uint32_t value = map_color(dst, color);
    int result;
    if (rad <= kMirroredRadius) {
      // The fixed size holds the rad + 1 rows of the largest radius allowed here, 2049 values on
      // the stack; larger circles go through CircleBatch.
      int32_t half[kMirroredRadius + 1];
      circle_half_widths(rad, half);
      result = 0;
      fill_mirrored_active(pixel_address(dst, x, y), dst->pitch, half, rad + 1,
                           dst->format->bytes_per_pixel, value);
    } else {
      const CircleBatch batch(dst, x, y, value);
      result = filled_circle_spans(x, y, rad, batch);
      // Stores the spans left in the last batch, and must come before the unlock.
      batch.flush();
    }
    unlock_if_locked(dst, locked);
    return result;
  }
  SpanWriter span(dst, color);
  if (span.begin() < 0) return -1;
  const int result = filled_circle_spans(x, y, rad, span);
  span.end();
  return result;
}

extern "C" int filledCircleRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, uint8_t r,
                                uint8_t g, uint8_t b, uint8_t a) {
  return filledCircleColor(dst, x, y, rad, pack_rgba(r, g, b, a));
}

extern "C" int ellipseColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rx, int16_t ry,
                            uint32_t color) {
  if (!dst) return -1;
  if (rx < 0 || ry < 0) return -1;
  if (nothing_to_draw(dst)) return 0;
  // With both radii zero this is a column of one row, a single pixel.
  if (rx == 0) return vlineColor(dst, x, w16(y - ry), w16(y + ry), color);
  if (ry == 0) return hlineColor(dst, w16(x - rx), w16(x + rx), y, color);
  if (box_outside(dst, x, y, rx, ry)) return 0;
  bool locked;
  if (lock_if_needed(dst, &locked) < 0) return -1;
  Plotter plot{dst, map_color(dst, color), color & 0xFF};
  // The four points mirrored about the centre; on the horizontal axis, two.
  auto plot_sym = [&](int dx, int dy) {
    plot(x - dx, y + dy);
    plot(x + dx, y + dy);
    if (dy > 0) {
      plot(x - dx, y - dy);
      plot(x + dx, y - dy);
    }
  };
  // Start values for the rows last drawn, above any 16-bit radius so that no row matches them at
  // first.
  int oh = 0xFFFF, oi = 0xFFFF, oj = 0xFFFF, ok = 0xFFFF;
  int ix, iy, h, i, j, k;
  if (rx > ry) {
    ix = 0;
    // ix and iy trace a circle of the larger radius in 1/64 pixel, starting at (0, rx). Adding 32
    // before the shift rounds to whole pixels, and ry / rx then scales the result down to rows.
    iy = rx * 64;
    do {
      h = (ix + 32) >> 6;
      i = (iy + 32) >> 6;
      j = (h * ry) / rx;
      k = (i * ry) / rx;
      // A pass is skipped only when both points fall on the same row and that row is one of the
      // two last drawn. For rx = 4 and ry = 2 the first pass has h = 0, i = 4, j = 0, k = 2 and
      // plots (0, 2) and (4, 0) with their mirrors.
      if ((ok != k && oj != k) || (oj != j && ok != j) || k != j) {
        plot_sym(h, k);
        ok = k;
        plot_sym(i, j);
        oj = j;
      }
      // A small rotation of about 1 / rx radian. ix grows by at most 64, one pixel, so h skips no
      // column; iy uses the ix just updated.
      ix = ix + iy / rx;
      iy = iy - ix / rx;
    } while (i > h);
  } else {
    // The same walk with the axes exchanged: h and i are now rows, and j and k the columns scaled
    // from them.
    ix = 0;
    iy = ry * 64;
    do {
      h = (ix + 32) >> 6;
      i = (iy + 32) >> 6;
      j = (h * rx) / ry;
      k = (i * rx) / ry;
      if ((oi != i && oh != i) || (oh != h && oi != h && i != h)) {
        plot_sym(j, i);
        oi = i;
        plot_sym(k, h);
        oh = h;
      }
      ix = ix + iy / ry;
      iy = iy - ix / ry;
    } while (i > h);
  }
  unlock_if_locked(dst, locked);
  return 0;
}

extern "C" int ellipseRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rx, int16_t ry,
                           uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return ellipseColor(dst, x, y, rx, ry, pack_rgba(r, g, b, a));
}

extern "C" int filledEllipseColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rx,
                                  int16_t ry, uint32_t color) {
  if (!dst) return -1;
  if (rx < 0 || ry < 0) return -1;
  if (nothing_to_draw(dst)) return 0;
  if (rx == 0) return vlineColor(dst, x, w16(y - ry), w16(y + ry), color);
  if (ry == 0) return hlineColor(dst, w16(x - rx), w16(x + rx), y, color);
  if (box_outside(dst, x, y, rx, ry)) return 0;
  SpanWriter span(dst, color);
  if (span.begin() < 0) return -1;
  int result = 0;
  // Draws the rows at the given distance above and below the centre. The centre row has no mirror
  // and is drawn once, so that a translucent fill does not blend it twice.
  auto rows = [&](int half, int xa, int xb) {
    if (half > 0) {
      result |= span(w16(xa), w16(xb), w16(y + half));
      result |= span(w16(xa), w16(xb), w16(y - half));
    } else {
      result |= span(w16(xa), w16(xb), y);
    }
  };
  int oh = 0xFFFF, oi = 0xFFFF, oj = 0xFFFF, ok = 0xFFFF;
  int ix, iy, h, i, j, k;
  if (rx > ry) {
    ix = 0;
    iy = rx * 64;
    do {
      h = (ix + 32) >> 6;
      i = (iy + 32) >> 6;
      j = (h * ry) / rx;
      k = (i * ry) / rx;
      // k falls from ry while j rises from 0; a row is drawn when it matches neither part's last
      // row, with the width of that pass. For rx = 4 and ry = 2, rows 2 away get one pixel, rows 1
      // away five and the centre row nine.
      if (ok != k && oj != k) {
        rows(k, x - h, x + h);
        ok = k;
      }
      if (oj != j && ok != j && k != j) {
        rows(j, x - i, x + i);
        oj = j;
      }
      ix = ix + iy / rx;
      iy = iy - ix / rx;
    } while (i > h);
  } else {
    ix = 0;
    iy = ry * 64;
    do {
      h = (ix + 32) >> 6;
      i = (iy + 32) >> 6;
      j = (h * rx) / ry;
      k = (i * rx) / ry;
      // Here i and h are the rows themselves, and the same two checks keep the part coming in from
      // the top and the part going out from the centre from drawing a row twice where they meet.
      if (oi != i && oh != i) {
        rows(i, x - j, x + j);
        oi = i;
      }
      if (oh != h && oi != h && i != h) {
        rows(h, x - k, x + k);
        oh = h;
      }
      ix = ix + iy / ry;
      iy = iy - ix / ry;
    } while (i > h);
  }
  span.end();
  return result;
}

extern "C" int filledEllipseRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rx, int16_t ry,
                                 uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return filledEllipseColor(dst, x, y, rx, ry, pack_rgba(r, g, b, a));
}
