// Anti-aliased lines and ellipses drawn with weighted pixels, polygon
// outlines, trigons, pies and Bezier curves.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "zyndraw/draw_internal.h"

namespace zyndraw {

// Turns shapes given in 16-bit coordinates and a colour packed as RGBA, alpha in the low byte,
// into pixel and line calls on a surface. The RGBA entry points pack their four bytes and go on to
// the Color form or the routine behind it. Smooth lines and ellipses lock the surface themselves
// and split a full weight of 255 between two neighbouring pixels. Polygons, pies and curves become
// edges, or one filled polygon, and leave locking to the calls they make. Partial results are ORed
// together, so a -1 from one step survives to the end.
int aaline_internal(ZYN_Surface *s, int x1, int y1, int x2, int y2, uint32_t color,
                    bool draw_endpoint) {
  if (!s) return -1;
  if (nothing_to_draw(s)) return 0;
  if (!clip_line(s, &x1, &y1, &x2, &y2)) return 0;
  // Works on copies ordered so that y grows from start to end; x1..y2 keep the clipped caller
  // order for the shortcuts below.
  int xx0 = x1, yy0 = y1, xx1 = x2, yy1 = y2;
  if (yy0 > yy1) {
    std::swap(xx0, xx1);
    std::swap(yy0, yy1);
  }
  int dx = xx1 - xx0, dy = yy1 - yy0;
  int xdir = 1;
  if (dx < 0) {
    xdir = -1;
    dx = -dx;
  }
  auto i16 = [](int v) { return static_cast<int16_t>(v); };
  // Vertical, horizontal and 45-degree lines meet pixel centres exactly and need no weights. They
  // leave before the lock is taken, and draw_endpoint has no effect on them.
  if (dx == 0) return vlineColor(s, i16(x1), i16(y1), i16(y2), color);
  if (dy == 0) return hlineColor(s, i16(x1), i16(x2), i16(y1), color);
  if (dx == dy) return lineColor(s, i16(x1), i16(y1), i16(x2), i16(y2), color);
  bool locked;
  if (lock_if_needed(s, &locked) < 0) return -1;
  int result = pixel_unlocked(s, xx0, yy0, color);
  uint32_t acc = 0;
  if (dy > dx) {
    // Slope as a 32-bit fraction of a pixel per row. Since dx < dy the quotient stays below 65536,
    // so the second shift cannot overflow. For dx 1, dy 2 it is 32768 << 16, or 0x80000000, half a
    // pixel.
    uint32_t adj = ((static_cast<uint32_t>(dx) << 16) / static_cast<uint32_t>(dy)) << 16;
    int next = xx0 + xdir;
    // Runs dy - 1 times, covering the rows strictly between the two end pixels. Here dy is at
    // least 2, so the pre-decrement cannot start from zero.
    while (--dy) {
      uint32_t old = acc;
      acc += adj;
      // An unsigned sum that did not grow has wrapped past a whole pixel, so the pair of columns
      // moves on by one.
      if (acc <= old) {
        xx0 = next;
        next += xdir;
      }
      yy0++;
      uint32_t w = acc >> 24;
      // The top 8 bits of acc are the distance towards the next column. At acc 0x80000000 w is
      // 128: the near pixel gets 127 and the far one 128.
      result |= pixel_weighted(s, xx0, yy0, color, 255 - w);
      result |= pixel_weighted(s, next, yy0, color, w);
    }
  } else {
    // Same scheme with the axes exchanged: dy < dx here, x advances on each pass and the weight is
    // split between two rows.
    uint32_t adj = ((static_cast<uint32_t>(dy) << 16) / static_cast<uint32_t>(dx)) << 16;
    int next = yy0 + 1;
    while (--dx) {
      uint32_t old = acc;
      acc += adj;
      if (acc <= old) {
        yy0 = next;
        next++;
      }
      xx0 += xdir;
      uint32_t w = acc >> 24;
      result |= pixel_weighted(s, xx0, yy0, color, 255 - w);
      result |= pixel_weighted(s, xx0, next, color, w);
    }
  }
  // This is the end with the larger y after the swap, which need not be the caller's second point.
  if (draw_endpoint) result |= pixel_unlocked(s, xx1, yy1, color);
  unlock_if_locked(s, locked);
  return result;
}

}  // namespace zyndraw

using namespace zyndraw;

namespace {

// Keeps the low 16 bits, so a sum outside the 16-bit range wraps round, unlike coord16, which
// saturates.
inline int16_t w16(int v) { return static_cast<int16_t>(v); }

// Integer part of a double as a 16-bit coordinate, saturating.
inline int16_t coord16(double v) {
  // NaN is the one value unequal to itself. It and the range limits are handled first because
  // converting an out-of-range double to int is undefined. The cast then cuts towards zero: 2.9
  // gives 2 and -2.9 gives -2.
  if (!(v == v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(static_cast<int>(v));
}

}  // namespace

extern "C" int aalineColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                           uint32_t color) {
  return aaline_internal(dst, x1, y1, x2, y2, color, true);
}

extern "C" int aalineRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                          uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return aalineColor(dst, x1, y1, x2, y2, pack_rgba(r, g, b, a));
}

extern "C" int aaellipseColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rx, int16_t ry,
                              uint32_t color) {
  if (!dst) return -1;
  if (rx < 0 || ry < 0) return -1;
  if (nothing_to_draw(dst)) return 0;
  // A zero radius leaves a straight segment. Taking it out here also keeps sab, a divisor below,
  // above zero.
  if (rx == 0) return vlineColor(dst, x, w16(y - ry), w16(y + ry), color);
  if (ry == 0) return hlineColor(dst, w16(x - rx), w16(x + rx), y, color);
  Clip c = clip_of(dst);
  // The sums are done in int, so a box reaching past the 16-bit range is still compared correctly.
  if (x + rx < c.left || x - rx > c.right || y + ry < c.top || y - ry > c.bottom) return 0;
  // 64-bit terms: 2 a2 ry passes 32 bits for radii above about 1000.
  const int64_t a2 = static_cast<int64_t>(rx) * rx, b2 = static_cast<int64_t>(ry) * ry;
  const int64_t ds = 2 * a2, dt = 2 * b2;
  // Twice the centre, so that xc2 - px and yc2 - py mirror a point across it.
  const int xc2 = 2 * x, yc2 = 2 * y;
  const double sab = std::sqrt(static_cast<double>(a2 + b2));
  // Extra steps for both loops, about 1% of sab plus one, so that rounding does not stop them
  // short.
  const int od = static_cast<int>(std::floor(sab * 0.01 + 0.5) + 1);
  // a2 / sab is the horizontal distance from the centre at which the outline slopes at 45 degrees.
  // With rx 4 and ry 3, sab is 5, od is 1 and dxt is floor(3.2 + 0.5) + 1 = 4.
  const int dxt = static_cast<int>(std::floor(static_cast<double>(a2) / sab + 0.5) + od);
  // With u = xp - x and v = yp - y, the loops keep d = a2*b2 - b2*u*u - a2*v*v, t = 2*b2*u and s =
  // 2*a2*v. So d is zero on the ellipse, positive inside and negative outside, and each move
  // updates it by additions alone.
  int64_t t = 0, s = -2 * a2 * ry, d = 0;
  int xp = x, yp = y - ry;
  bool locked;
  if (lock_if_needed(dst, &locked) < 0) return -1;
  int result = 0;
  auto four = [&](int px, int py, uint32_t w) {
    result |= pixel_weighted(dst, px, py, color, w);
    result |= pixel_weighted(dst, xc2 - px, py, color, w);
    result |= pixel_weighted(dst, px, yc2 - py, color, w);
    result |= pixel_weighted(dst, xc2 - px, yc2 - py, color, w);
  };
  auto full = [&](int px, int py) {
    result |= pixel_unlocked(dst, px, py, color);
    result |= pixel_unlocked(dst, xc2 - px, py, color);
    result |= pixel_unlocked(dst, px, yc2 - py, color);
    result |= pixel_unlocked(dst, xc2 - px, yc2 - py, color);
  };
  // Estimates how far the curve lies from the current pixel as |d| over the gradient along the
  // minor step. The ratio can exceed 1, so it is capped before the conversion to a byte; a zero
  // gradient counts as a full step.
  auto weight = [](int64_t num, int64_t den) {
    float cp = den == 0 ? 1.0f
                        : static_cast<float>(std::llabs(num)) / static_cast<float>(std::llabs(den));
    if (cp > 1.0f) cp = 1.0f;
    return static_cast<uint32_t>(static_cast<uint8_t>(cp * 255));
  };
  full(xp, yp);
  // Flat part: walks left from the top, one column per pass, and picks the two rows that straddle
  // the curve.
  for (int i = 1; i <= dxt; ++i) {
    xp--;
    // Must use t from before its own update below, as the change in d depends on the column being
    // left.
    d += t - b2;
    int ys;
    // On or inside the curve, so the partner pixel is the row above.
    if (d >= 0) {
      ys = yp - 1;
    } else if (d - s - a2 <= 0) {
      // d - s - a2 is the value of d one row down. If that is still not inside, the main pixel
      // moves down and its partner is the row beyond.
      yp++;
      ys = yp + 1;
      d -= s + a2;
      s += ds;
    } else if (2 * d - s - a2 >= 0) {
      // The curve passes between yp and yp + 1 and is no farther from yp, so the main pixel stays.
      // For rx 4, ry 3 the first pass has d = -9 and s = -96, which gives w = 23 here and 232 for
      // the main pixel.
      ys = yp + 1;
    } else {
      // The curve is nearer the lower row: that becomes the main pixel and the row just left
      // becomes the partner.
      ys = yp;
      yp++;
      d -= s + a2;
      s += ds;
    }
    t -= dt;
    uint32_t w = weight(d, s);
    four(xp, yp, 255 - w);
    four(xp, ys, w);
  }
  // Steep part: continues from the last point of the first loop, one row per pass, with b2 / sab
  // as the height of the 45-degree point above the centre.
  const int dyt = static_cast<int>(std::floor(static_cast<double>(b2) / sab + 0.5) + od);
  for (int i = 1; i <= dyt; ++i) {
    yp++;
    d -= s + a2;
    int xs;
    // On or outside the curve, so the partner lies one column towards the centre. The cases below
    // mirror those of the first loop, moving xp left while the next column is still inside.
    if (d <= 0) {
      xs = xp + 1;
    } else if (d + t - b2 >= 0) {
      // xs is taken before xp moves, so it ends up one column beyond the new xp.
      xs = xp - 2;
      d += t - b2;
      t -= dt;
      xp--;
    } else if (2 * d + t - b2 <= 0) {
      xs = xp - 1;
    } else {
      xs = xp;
      xp--;
      d += t - b2;
      t -= dt;
    }
    s += ds;
    uint32_t w = weight(d, t);
    four(xp, yp, 255 - w);
    four(xs, yp, w);
  }
  unlock_if_locked(dst, locked);
  return result;
}

extern "C" int aaellipseRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rx, int16_t ry,
                             uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return aaellipseColor(dst, x, y, rx, ry, pack_rgba(r, g, b, a));
}

extern "C" int aacircleColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad,
                             uint32_t color) {
  return aaellipseColor(dst, x, y, rad, rad, color);
}

extern "C" int aacircleRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, uint8_t r,
                            uint8_t g, uint8_t b, uint8_t a) {
  return aaellipseColor(dst, x, y, rad, rad, pack_rgba(r, g, b, a));
}

extern "C" int polygonColor(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                            uint32_t color) {
  if (!dst || !vx || !vy || n < 3) return -1;
  int result = 0;
  for (int i = 0; i + 1 < n; ++i) result |= lineColor(dst, vx[i], vy[i], vx[i + 1], vy[i + 1], color);
  // Closing edge from the last vertex back to the first; callers need not repeat the first point.
  result |= lineColor(dst, vx[n - 1], vy[n - 1], vx[0], vy[0], color);
  return result;
}

extern "C" int polygonRGBA(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                           uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return polygonColor(dst, vx, vy, n, pack_rgba(r, g, b, a));
}

extern "C" int aapolygonColor(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                              uint32_t color) {
  if (!dst || !vx || !vy || n < 3) return -1;
  int result = 0;
  // Passing false omits an edge's final pixel, since a vertex drawn by both its edges would be
  // blended twice.
  for (int i = 0; i + 1 < n; ++i)
    result |= aaline_internal(dst, vx[i], vy[i], vx[i + 1], vy[i + 1], color, false);
  result |= aaline_internal(dst, vx[n - 1], vy[n - 1], vx[0], vy[0], color, false);
  return result;
}

extern "C" int aapolygonRGBA(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n,
                             uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return aapolygonColor(dst, vx, vy, n, pack_rgba(r, g, b, a));
}

extern "C" int trigonColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                           int16_t x3, int16_t y3, uint32_t color) {
  const int16_t vx[3] = {x1, x2, x3}, vy[3] = {y1, y2, y3};
  return polygonColor(dst, vx, vy, 3, color);
}
extern "C" int trigonRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                          int16_t x3, int16_t y3, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return trigonColor(dst, x1, y1, x2, y2, x3, y3, pack_rgba(r, g, b, a));
}
extern "C" int aatrigonColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                             int16_t x3, int16_t y3, uint32_t color) {
  const int16_t vx[3] = {x1, x2, x3}, vy[3] = {y1, y2, y3};
  return aapolygonColor(dst, vx, vy, 3, color);
}
extern "C" int aatrigonRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                            int16_t x3, int16_t y3, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return aatrigonColor(dst, x1, y1, x2, y2, x3, y3, pack_rgba(r, g, b, a));
}
extern "C" int filledTrigonColor(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2,
                                 int16_t y2, int16_t x3, int16_t y3, uint32_t color) {
  const int16_t vx[3] = {x1, x2, x3}, vy[3] = {y1, y2, y3};
  return filledPolygonColor(dst, vx, vy, 3, color);
}
extern "C" int filledTrigonRGBA(ZYN_Surface *dst, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                                int16_t x3, int16_t y3, uint8_t r, uint8_t g, uint8_t b,
                                uint8_t a) {
  return filledTrigonColor(dst, x1, y1, x2, y2, x3, y3, pack_rgba(r, g, b, a));
}

namespace {

int pie(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, int16_t start, int16_t end,
        uint32_t color, bool filled) {
  if (!dst) return -1;
  if (rad < 0) return -1;
  if (nothing_to_draw(dst)) return 0;
  if (rad == 0) return pixelColor(dst, x, y, color);
  Clip c = clip_of(dst);
  if (x + rad < c.left || x - rad > c.right || y + rad < c.top || y - rad > c.bottom) return 0;
  const double kPi = 3.141592654;
  // The remainder keeps its sign, so -90 stays -90. Equal results, as for 10 and 370, leave a span
  // of zero.
  int s = start % 360, e = end % 360;
  double a0 = s * (2.0 * kPi / 360.0), a1 = e * (2.0 * kPi / 360.0);
  // An end before the start goes on through a full turn: 270 to 90 becomes 270 to 450 degrees.
  if (e < s) a1 += 2.0 * kPi;
  // An angle of 3 / rad spans about three pixels of arc. At rad 30 the step is 0.1, so 0 to 90
  // degrees gives 16 arc points and count 17 with the centre.
  const double step = 3.0 / rad;
  int count = 1;
  for (double a = a0; a <= a1; a += step) ++count;
  const double r = rad;
  if (count == 1) return pixelColor(dst, x, y, color);
  if (count == 2)
    return lineColor(dst, x, y, w16(x + coord16(r * std::cos(a0))),
                     w16(y + coord16(r * std::sin(a0))), color);
  // One block holds both arrays, x first and y from vx + count, so the single free below releases
  // both.
  int16_t *vx = static_cast<int16_t *>(std::malloc(sizeof(int16_t) * 2 * static_cast<size_t>(count)));
  if (!vx) return -1;
  int16_t *vy = vx + count;
  vx[0] = x;
  vy[0] = y;
  double a = a0;
  // Repeats the additions of the counting loop, so the number of points matches the allocation.
  // Vertex 0 is the centre, which makes both radii edges of the polygon.
  for (int i = 1; i < count; ++i, a += step) {
    vx[i] = w16(x + coord16(r * std::cos(a)));
    vy[i] = w16(y + coord16(r * std::sin(a)));
  }
  int result = filled ? filledPolygonColor(dst, vx, vy, count, color)
                      : polygonColor(dst, vx, vy, count, color);
  std::free(vx);
  return result;
}

}  // namespace

extern "C" int pieColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, int16_t start,
                        int16_t end, uint32_t color) {
  return pie(dst, x, y, rad, start, end, color, false);
}
extern "C" int pieRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, int16_t start,
                       int16_t end, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return pie(dst, x, y, rad, start, end, pack_rgba(r, g, b, a), false);
}
extern "C" int filledPieColor(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, int16_t start,
                              int16_t end, uint32_t color) {
  return pie(dst, x, y, rad, start, end, color, true);
}
extern "C" int filledPieRGBA(ZYN_Surface *dst, int16_t x, int16_t y, int16_t rad, int16_t start,
                             int16_t end, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return pie(dst, x, y, rad, start, end, pack_rgba(r, g, b, a), true);
}

namespace {

// Above this many points the incremental weights overflow a double.
const int kDirectWeightLimit = 1000;

// One coordinate of the curve at parameter t over m points. Up to the limit
// the Bernstein weights are kept incrementally; beyond it they are weighed
// in logarithms from `logc` (log C(m-1, k)).
double evaluate_bezier(const double *p, int m, double t, const double *logc) {
  if (t < 0.0) return p[0];
  // Also keeps t = m out of the code below, where 1 - mu would be zero and is divided by.
  if (t >= m) return p[m - 1];
  const double mu = t / m;
  const int n = m - 1;
  double result = 0.0;
  if (!logc) {
    double muk = 1.0, munk = std::pow(1.0 - mu, static_cast<double>(n));
    for (int k = 0; k <= n; ++k) {
      int nn = n, kn = k, nkn = n - k;
      double blend = muk * munk;
      muk *= mu;
      munk /= (1.0 - mu);
      // Multiplies in the binomial coefficient n! / (k! (n-k)!), alternating factors and divisors
      // to hold the intermediate size down. For n 2, k 1 and mu 0.5, blend starts at 0.25 and ends
      // at 0.5.
      while (nn >= 1) {
        blend *= nn;
        nn--;
        if (kn > 1) {
          blend /= static_cast<double>(kn);
          kn--;
        }
        if (nkn > 1) {
          blend /= static_cast<double>(nkn);
          nkn--;
        }
      }
      result += p[k] * blend;
    }
    return result;
  }
  const double lmu = std::log(mu), l1mu = std::log1p(-mu);
  for (int k = 0; k <= n; ++k) {
    double lw = logc[k];
    // At mu 0 the logarithm is minus infinity, and 0 times that would be NaN, so a zero exponent
    // is skipped. The other weights then become exp(-infinity) = 0 and the result is p[0].
    if (k) lw += k * lmu;
    if (n - k) lw += (n - k) * l1mu;
    result += p[k] * std::exp(lw);
  }
  return result;
}

}  // namespace

extern "C" int bezierColor(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n, int s,
                           uint32_t color) {
  if (!dst || !vx || !vy || n < 3 || s < 2) return -1;
  double *px = static_cast<double *>(std::malloc(sizeof(double) * static_cast<size_t>(n)));
  double *py = static_cast<double *>(std::malloc(sizeof(double) * static_cast<size_t>(n)));
  double *logc = nullptr;
  // A null logc is what selects the direct path in evaluate_bezier; exactly 1000 points still take
  // it.
  if (n > kDirectWeightLimit)
    logc = static_cast<double *>(std::malloc(sizeof(double) * static_cast<size_t>(n)));
  if (!px || !py || (n > kDirectWeightLimit && !logc)) {
    // Some of these may be null after a partial failure; free ignores null.
    std::free(px);
    std::free(py);
    std::free(logc);
    return -1;
  }
  if (logc) {
    const double lgn = std::lgamma(static_cast<double>(n));
    // Uses lgamma(j + 1) = log j!. For n 4 and k 1 this is log 6 - log 1 - log 2 = log 3, the
    // logarithm of C(3, 1).
    for (int k = 0; k < n; ++k)
      logc[k] = lgn - std::lgamma(k + 1.0) - std::lgamma(static_cast<double>(n - k));
  }
  for (int i = 0; i < n; ++i) {
    px[i] = vx[i];
    py[i] = vy[i];
  }
  const double step = 1.0 / s;
  double t = 0.0;
  int16_t x1 = coord16(evaluate_bezier(px, n, 0.0, logc)),
          y1 = coord16(evaluate_bezier(py, n, 0.0, logc));
  int result = 0;
  // The parameter runs from 0 to n in steps of 1 / s. The one extra segment makes up for rounding
  // in t, and past n the evaluator returns the last point. With n 4 and s 5 there are 21 segments.
  // The product is 64-bit because n * s may not fit an int.
  const int64_t segments = static_cast<int64_t>(n) * s + 1;
  for (int64_t i = 0; i < segments; ++i) {
    t += step;
    int16_t x2 = coord16(evaluate_bezier(px, n, t, logc)),
            y2 = coord16(evaluate_bezier(py, n, t, logc));
    result |= lineColor(dst, x1, y1, x2, y2, color);
    x1 = x2;
    y1 = y2;
  }
  std::free(px);
  std::free(py);
  std::free(logc);
  return result;
}

extern "C" int bezierRGBA(ZYN_Surface *dst, const int16_t *vx, const int16_t *vy, int n, int s,
                          uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return bezierColor(dst, vx, vy, n, s, pack_rgba(r, g, b, a));
}
