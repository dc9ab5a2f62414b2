// Anti-aliased lines and ellipses, polygons, textured polygons, pies and curves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "draw_test_util.h"

using namespace drawtest;

namespace {

// Draws shapes on small 32-bit surfaces and checks return codes, chosen pixels and pixel counts
// against values worked out from the geometry. Surf owns a surface and frees it when the test
// ends, also when an ASSERT leaves early; it converts to a plain pointer for the draw calls and
// must not be copied, or the surface would be freed twice. Each test makes its own surfaces, so
// their order does not matter.
struct Surf {
  ZYN_Surface *s;
  explicit Surf(ZYN_Surface *p) : s(p) {}
  ~Surf() { ZYN_FreeSurface(s); }
  operator ZYN_Surface *() const { return s; }
  ZYN_Surface *operator->() const { return s; }
};

// Draw colours carry alpha in the low byte, while pixels read back as 0x00RRGGBB; white therefore
// reads as 0xFFFFFF.
const uint32_t kWhite = 0xFFFFFFFFu;

// Red level of weight w drawn in opaque white over black.
int level(int w) {
  // Two roundings, one scaling the alpha by the weight and one blending over zero: w = 255 gives
  // 254, then 253, so full weight on this path is not quite white.
  int a = (255 * w) >> 8;
  return (255 * a) >> 8;
}

TEST(AntiAlias, DiagonalLineIsPlain) {
  Surf a(rgb32(12, 12)), b(rgb32(12, 12));
  ASSERT_EQ(aalineColor(a, 0, 0, 10, 10, kWhite), 0);
  ASSERT_EQ(lineColor(b, 0, 0, 10, 10, kWhite), 0);
  // picture() tells only zero from nonzero, so this compares the covered pixels, not their
  // brightness.
  EXPECT_EQ(picture(a), picture(b));
}

TEST(AntiAlias, ShallowLineWeights) {
  Surf s(rgb32(12, 6));
  ASSERT_EQ(aalineColor(s, 0, 0, 10, 3, kWhite), 0);
  EXPECT_EQ(get_pixel(s, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(get_pixel(s, 10, 3), 0xFFFFFFu);
  for (int x = 1; x <= 9; ++x) {
    // Two neighbouring rows carry weights w and 255 - w.
    int rows = 0, top = -1;
    for (int y = 0; y < 6; ++y)
      if (get_pixel(s, x, y)) {
        if (top < 0) top = y;
        ++rows;
      }
    // One row is possible because weights up to 2 round down to black: level(2) is 0.
    ASSERT_GE(rows, 1) << x;
    ASSERT_LE(rows, 2) << x;
    int v1 = static_cast<int>(get_pixel(s, x, top) >> 16);
    int v2 = top + 1 < 6 ? static_cast<int>(get_pixel(s, x, top + 1) >> 16) : 0;
    bool found = false;
    // The exact weight depends on how the line rounds its slope, so any w will do as long as both
    // rows agree on it. At 0.3 of a row, w = 77 would give the pair 176 and 75.
    for (int w = 0; w < 256 && !found; ++w) found = level(255 - w) == v1 && level(w) == v2;
    EXPECT_TRUE(found) << "column " << x << ": " << v1 << " " << v2;
  }
  // The line descends by three rows.
  EXPECT_EQ(get_pixel(s, 5, 0), 0u);
}

TEST(AntiAlias, EllipseIsSymmetricAndOnItsRadius) {
  Surf s(rgb32(41, 41));
  ASSERT_EQ(aacircleColor(s, 20, 20, 15, kWhite), 0);
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 41; ++x) {
      uint32_t p = get_pixel(s, x, y);
      // The centre is 20 on a side of 41, so 40 - x mirrors x within the surface.
      EXPECT_EQ(p, get_pixel(s, 40 - x, y));
      EXPECT_EQ(p, get_pixel(s, x, 40 - y));
      if (p) {
        double r = std::sqrt((x - 20.0) * (x - 20.0) + (y - 20.0) * (y - 20.0));
        EXPECT_NEAR(r, 15.0, 1.5) << x << "," << y;
      }
    }
  EXPECT_EQ(get_pixel(s, 20, 5), 0xFFFFFFu);
  EXPECT_EQ(aaellipseColor(s, 20, 20, -1, 3, kWhite), -1);
  // Radii past 1024 keep their terms in range.
  Surf big(rgb32(64, 64));
  // The left end of this ellipse lies at x = 2000 - 1990 = 10, so an arc must cross the 64-pixel
  // surface.
  EXPECT_EQ(aaellipseColor(big, 2000, 32, 1990, 1500, kWhite), 0);
  EXPECT_GT(count_set(big), 0);
}

TEST(Polygons, FillsAndOutlines) {
  Surf s(rgb32(16, 16));
  const int16_t sx[] = {0, 10, 10, 0}, sy[] = {0, 0, 10, 10};
  ASSERT_EQ(filledPolygonColor(s, sx, sy, 4, kWhite), 0);
  // Both borders belong to the fill: 11 columns times 11 rows.
  EXPECT_EQ(count_set(s), 121);
  for (int y = 0; y <= 10; ++y) {
    EXPECT_NE(get_pixel(s, 0, y), 0u);
    EXPECT_NE(get_pixel(s, 10, y), 0u);
    EXPECT_EQ(get_pixel(s, 11, y), 0u);
  }
  EXPECT_EQ(filledPolygonColor(s, sx, sy, 2, kWhite), -1);
  EXPECT_EQ(polygonColor(s, sx, sy, 2, kWhite), -1);
  EXPECT_EQ(aapolygonColor(s, sx, sy, 2, kWhite), -1);

  Surf o(rgb32(16, 16));
  ASSERT_EQ(polygonColor(o, sx, sy, 4, kWhite), 0);
  // Four sides of 10 steps, with each corner counted once.
  EXPECT_EQ(count_set(o), 40);
  Surf t(rgb32(16, 16));
  ASSERT_EQ(filledTrigonColor(t, 0, 0, 8, 0, 0, 8, kWhite), 0);
  EXPECT_EQ(get_pixel(t, 1, 1), 0xFFFFFFu);
  EXPECT_EQ(get_pixel(t, 7, 7), 0u);
}

TEST(Polygons, TallWideEdgesDoNotOverflow) {
  // An edge spanning the whole coordinate range: 65536 * dy passes 32 bits.
  Surf s(rgb32(32, 32));
  // Here dy is 64000, and 65536 * 64000 = 4194304000 exceeds a signed 32-bit integer.
  const int16_t vx[] = {-32000, 32000, 32000}, vy[] = {-32000, -32000, 32000};
  ASSERT_EQ(filledPolygonColor(s, vx, vy, 3, kWhite), 0);
  // The hypotenuse runs along y = x: the upper right triangle is filled.
  EXPECT_NE(get_pixel(s, 20, 5), 0u);
  EXPECT_EQ(get_pixel(s, 5, 20), 0u);
}

// The row-to-row stepping of the crossings gives exactly the spans of the
// per-row division it replaces: random polygons (stars, spikes, huge
// coordinates, clipped above and below) against a model that divides anew on
// every row and draws each span with hlineColor.
void model_polygon(ZYN_Surface *s, const int16_t *vx, const int16_t *vy, int n, uint32_t color) {
  int miny = vy[0], maxy = vy[0];
  for (int i = 1; i < n; ++i) miny = std::min<int>(miny, vy[i]), maxy = std::max<int>(maxy, vy[i]);
  for (int y = miny; y <= maxy; ++y) {
    std::vector<int64_t> xs;
    for (int i = 0; i < n; ++i) {
      int a = i == 0 ? n - 1 : i - 1;
      int y1 = vy[a], y2 = vy[i], x1 = vx[a], x2 = vx[i];
      if (y1 == y2) continue;
      if (y1 > y2) std::swap(y1, y2), std::swap(x1, x2);
      bool on = (y >= y1 && y < y2) || (y == maxy && y > y1 && y <= y2);
      if (on) xs.push_back((int64_t{65536} * (y - y1)) / (y2 - y1) * (x2 - x1) + int64_t{65536} * x1);
    }
    std::sort(xs.begin(), xs.end());
    auto to_int = [](int64_t v) { return static_cast<int>((v >> 16) + ((v & 32768) >> 15)); };
    for (size_t k = 0; k + 1 < xs.size(); k += 2)
      hlineColor(s, static_cast<int16_t>(to_int(xs[k] + 1)), static_cast<int16_t>(to_int(xs[k + 1] - 1)),
                 static_cast<int16_t>(y), color);
  }
}

TEST(Polygons, SteppedCrossingsEqualDividedOnes) {
  std::mt19937 rng(9);
  for (int round = 0; round < 60; ++round) {
    const int n = 3 + static_cast<int>(rng() % (round < 30 ? 12 : 300));
    const int range = round % 3 == 0 ? 30000 : 90;
    std::vector<int16_t> vx(n), vy(n);
    for (int i = 0; i < n; ++i) {
      vx[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range + 32);
      vy[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range + 32);
    }
    Surf a(rgb32(64, 64)), b(rgb32(64, 64));
    ZYN_Rect clip = {0, static_cast<int16_t>(round % 5), 64, 50};
    ZYN_SetClipRect(a, &clip);
    ZYN_SetClipRect(b, &clip);
    ASSERT_EQ(filledPolygonColor(a, vx.data(), vy.data(), n, kWhite), 0);
    model_polygon(b, vx.data(), vy.data(), n, kWhite);
    ASSERT_EQ(picture(a), picture(b)) << "round " << round;
  }
}

// Equal bytes, row by row.
bool same_pixels(const ZYN_Surface *a, const ZYN_Surface *b) {
  const size_t row = static_cast<size_t>(a->w) * a->format->bytes_per_pixel;
  for (int y = 0; y < a->h; ++y)
    if (std::memcmp(static_cast<const uint8_t *>(a->pixels) + y * a->pitch,
                    static_cast<const uint8_t *>(b->pixels) + y * b->pitch, row) != 0)
      return false;
  return true;
}

// The same against the model on every pixel depth, opaque (spans stored in
// batches per row) and translucent over a pattern, with the clip cutting all
// four sides: stars of many vertices and very short spans, random polygons
// that cross themselves, and polygons far larger than the surface.
TEST(Polygons, EveryDepthAndAlphaEqualsTheModel) {
  std::mt19937 rng(11);
  for (int bytes = 1; bytes <= 4; ++bytes)
    for (int round = 0; round < 24; ++round) {
      const int kind = round % 3, n = kind == 0 ? 64 + static_cast<int>(rng() % 900) : 3 + static_cast<int>(rng() % 40);
      std::vector<int16_t> vx(n), vy(n);
      for (int i = 0; i < n; ++i) {
        if (kind == 0) {  // a crown of spikes around (100, 70)
          const double a = 2 * 3.14159265358979 * i / n, r = (i & 1) ? 50 + static_cast<int>(rng() % 10) : 64;
          vx[i] = static_cast<int16_t>(100 + r * std::cos(a));
          vy[i] = static_cast<int16_t>(70 + r * std::sin(a));
        } else {
          const int range = kind == 1 ? 120 : 20000;
          vx[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range + 100);
          vy[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range)) - range + 70);
        }
      }
      const uint32_t color = (rng() & 0xFFFFFF00u) | (round % 2 ? 0x80u : 0xFFu);
      Surf a(surface_of_depth(bytes, 200, 140)), b(surface_of_depth(bytes, 200, 140));
      for (int y = 0; y < 140; ++y)
        for (int i = 0; i < 200 * bytes; ++i)
          static_cast<uint8_t *>(a->pixels)[y * a->pitch + i] = static_cast<uint8_t *>(b->pixels)[y * b->pitch + i] =
              static_cast<uint8_t>(i * 7 + y);
      ZYN_Rect clip = {static_cast<int16_t>(3 + round % 7), static_cast<int16_t>(round % 5), 180, 120};
      ZYN_SetClipRect(a, &clip);
      ZYN_SetClipRect(b, &clip);
      ASSERT_EQ(filledPolygonColor(a, vx.data(), vy.data(), n, color), 0);
      model_polygon(b, vx.data(), vy.data(), n, color);
      ASSERT_TRUE(same_pixels(a, b)) << "bytes " << bytes << " round " << round;
    }
}

TEST(Polygons, Textured) {
  Surf tex(rgb32(3, 2));
  // The texels get distinct nonzero blue values 1 to 6, (2, 1) being 6, so a shifted or swapped
  // texel shows up.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) pixelColor(tex, static_cast<int16_t>(x), static_cast<int16_t>(y),
                                           (static_cast<uint32_t>(1 + x + 3 * y) << 8) | 0xFF);
  Surf s(rgb32(12, 6));
  const int16_t vx[] = {0, 11, 11, 0}, vy[] = {0, 0, 5, 5};
  ASSERT_EQ(texturedPolygon(s, vx, vy, 4, tex, 0, 0), 0);
  // The texture repeats along rows and down the columns.
  for (int y = 1; y < 5; ++y)
    for (int x = 1; x < 10; ++x)
      EXPECT_EQ(get_pixel(s, x, y), get_pixel(tex, x % 3, y % 2)) << x << "," << y;
  const int16_t lx[] = {-30, -20, -25}, ly[] = {0, 0, 5};
  // A polygon wholly left of the surface draws nothing but still succeeds.
  EXPECT_EQ(texturedPolygon(s, lx, ly, 3, tex, 0, 0), 0);
  Surf empty(rgb32(0, 4));
  EXPECT_EQ(texturedPolygon(s, vx, vy, 4, empty, 0, 0), -1);
  EXPECT_EQ(texturedPolygon(s, vx, vy, 4, nullptr, 0, 0), -1);
  // Offsets at the ends of the int range do not overflow.
  EXPECT_EQ(texturedPolygon(s, vx, vy, 4, tex, INT32_MIN, INT32_MAX), 0);
}

TEST(Pies, DegenerateAndFilled) {
  Surf s(rgb32(24, 24));
  ASSERT_EQ(pieColor(s, 5, 5, 10, 0, 0, kWhite), 0);
  // Equal angles leave a single radius from x = 5 to 15.
  EXPECT_EQ(count_set(s), 11);
  for (int x = 5; x <= 15; ++x) EXPECT_NE(get_pixel(s, x, 5), 0u);
  EXPECT_EQ(pieColor(s, 5, 5, -1, 0, 90, kWhite), -1);
  Surf f(rgb32(24, 24));
  ASSERT_EQ(filledPieColor(f, 2, 2, 20, 0, 90, kWhite), 0);
  // Offset (8, 8) is about 11 from the centre and inside radius 20; (18, 18) is about 25 and
  // outside. Angles from 0 to 90 thus point right and down.
  EXPECT_NE(get_pixel(f, 10, 10), 0u);
  EXPECT_EQ(get_pixel(f, 20, 20), 0u);
  Surf w(rgb32(24, 24));
  ASSERT_EQ(filledPieColor(w, 12, 12, 10, 270, 90, kWhite), 0);  // wraps through 0
  EXPECT_NE(get_pixel(w, 18, 12), 0u);
  EXPECT_EQ(get_pixel(w, 6, 12), 0u);
}

TEST(Curves, Bezier) {
  Surf s(rgb32(32, 32));
  const int16_t vx[] = {0, 15, 30}, vy[] = {0, 30, 0};
  EXPECT_EQ(bezierColor(s, vx, vy, 3, 1, kWhite), -1);
  EXPECT_EQ(bezierColor(s, vx, vy, 2, 5, kWhite), -1);
  ASSERT_EQ(bezierColor(s, vx, vy, 3, 10, kWhite), 0);
  EXPECT_NE(get_pixel(s, 0, 0), 0u);
  EXPECT_NE(get_pixel(s, 29, 0) | get_pixel(s, 30, 0), 0u);
  // The middle control point (15, 30) only pulls the curve, which reaches about y = 15 there.
  EXPECT_EQ(get_pixel(s, 15, 25), 0u);
  // Many control points: the weights stay finite.
  std::vector<int16_t> px(1100), py(1100);
  // With every y at 16, any proper weighted mean is 16 too. Binomial coefficients for 1100 points
  // exceed the range of a double, so weights built from them directly would fail here.
  for (int i = 0; i < 1100; ++i) {
    px[i] = static_cast<int16_t>(i % 32);
    py[i] = 16;
  }
  Surf m(rgb32(32, 32));
  ASSERT_EQ(bezierColor(m, px.data(), py.data(), 1100, 2, kWhite), 0);
  EXPECT_NE(get_pixel(m, 15, 15) | get_pixel(m, 15, 16), 0u);  // y = 16 within rounding
}

}  // namespace
