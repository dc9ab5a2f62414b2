// Rotation, zoom and shrinking: sizes, column maps, mirroring, formats and
// hostile factors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zyndraw/rotozoom_kernels.h"
#include "draw_test_util.h"

using namespace drawtest;

namespace {

// Owns one surface for a scope, so a failing ASSERT that returns early still frees it. The pointer
// conversion lets it be passed straight to the library calls, and the bool conversion lets a test
// check a result before reading through it.
struct Surf {
  ZYN_Surface *s;
  explicit Surf(ZYN_Surface *p) : s(p) {}
  ~Surf() { ZYN_FreeSurface(s); }
  operator ZYN_Surface *() const { return s; }
  ZYN_Surface *operator->() const { return s; }
  explicit operator bool() const { return s != nullptr; }
};

// Red sits in the lowest byte and alpha in the highest, so get_pixel(...) & 0xFF reads red. This
// is the reverse of rgb32's channel order.
ZYN_Surface *rgba32(int w, int h) {
  return ZYN_CreateRGBSurface(0, w, h, 32, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u);
}

// Gives position-dependent pixels, so that a wrong column or row shows up in a comparison. The
// multiplier of x is odd, so on a 32-bit surface no two pixels of a row are equal.
void fill_pattern(ZYN_Surface *s, uint32_t seed) {
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) {
      uint32_t v = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u) ^ seed;
      uint8_t *p = static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->bytes_per_pixel;
      std::memcpy(p, &v, s->format->bytes_per_pixel);
    }
}

TEST(Rotozoom, Sizes) {
  int w, h;
  rotozoomSurfaceSize(100, 50, 0, 1, &w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  // A rotated size is twice the rounded-up half extent. The cosine of 90 degrees is not quite
  // zero, so 25 plus a trace rounds up to 26 and 50 to 51, giving 52 x 102.
  rotozoomSurfaceSize(100, 50, 90, 1, &w, &h);
  EXPECT_EQ(w, 52);
  EXPECT_EQ(h, 102);
  // Half extents are (50 + 25) * 0.7071 = 53.03, rounded up to 54 and doubled to 108.
  rotozoomSurfaceSize(100, 50, 45, 1, &w, &h);
  EXPECT_EQ(w, 108);
  EXPECT_EQ(h, 108);
  // 10 * 0.01 is below one pixel; a finite zoom, even zero, is held to at least 1 x 1.
  zoomSurfaceSize(10, 10, 0.01, 0.01, &w, &h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  zoomSurfaceSize(10, 10, 0, 0, &w, &h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  zoomSurfaceSize(10, 20, 2.5, 0.5, &w, &h);
  EXPECT_EQ(w, 25);
  EXPECT_EQ(h, 10);
  // Non-finite and huge factors give no size at all.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // 1e300 is finite, but the size it leads to is not representable, so it is refused like infinity
  // and NaN.
  for (double z : {inf, nan, 1e300}) {
    zoomSurfaceSize(10, 10, z, 1, &w, &h);
    EXPECT_EQ(w, 0);
    rotozoomSurfaceSize(10, 10, 30, z, &w, &h);
    EXPECT_EQ(w, 0);
  }
  rotozoomSurfaceSize(10, 10, nan, 1, &w, &h);
  EXPECT_EQ(h, 0);
}

TEST(Rotozoom, ZoomColumnMaps) {
  struct Case {
    int from, to;
    std::vector<int> map;
  };
  // The step is from/to in 16.16 fixed point and each position is rounded down. For 3 to 7 the
  // step is 28086, so column 3 is 84258 >> 16 = 1; for 10 to 4 it is 2.5, giving 0, 2.5, 5, 7.5
  // and so 0, 2, 5, 7.
  const Case cases[] = {{3, 7, {0, 0, 0, 1, 1, 2, 2}}, {10, 4, {0, 2, 5, 7}}};
  for (const Case &c : cases) {
    std::vector<int> pos(c.to);
    zyndraw::zoom_positions(static_cast<int64_t>(65536.0 * c.from / c.to), c.to, pos.data(), nullptr);
    EXPECT_EQ(pos, c.map) << c.from << "->" << c.to;
    // The zoom itself follows the map.
    Surf src(rgba32(c.from, 1));
    fill_pattern(src, 1);
    // The added 1e-9 keeps a rounded quotient such as 7/3 from multiplying back to just under 7
    // and being cut to 6 columns.
    Surf out(zoomSurface(src, static_cast<double>(c.to) / c.from + 1e-9, 1, 0));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->w, c.to);
    for (int x = 0; x < c.to; ++x) EXPECT_EQ(get_pixel(out, x, 0), get_pixel(src, c.map[x], 0));
  }
}

TEST(Rotozoom, MirrorAndPlainZoom) {
  Surf src(rgba32(5, 3));
  fill_pattern(src, 7);
  // The sign of a factor selects mirroring and its magnitude the size, so -1 keeps the width of 5.
  Surf m(zoomSurface(src, -1, 1, 0));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->w, 5);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(get_pixel(m, x, y), get_pixel(src, 4 - x, y));
  Surf my(zoomSurface(src, 1, -1, 1));  // smooth and mirrored stays inside the source
  ASSERT_TRUE(my);
  // An angle this close to zero is treated as a plain zoom. The odd 5 x 3 size shows it, since
  // rotated sizes are doubled and therefore even.
  Surf r(rotozoomSurface(src, 0.0005, 1, 0));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->w, 5);
  ASSERT_EQ(r->h, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(get_pixel(r, x, y), get_pixel(src, x, y));
  // One-pixel sources zoom smoothly without reading past their edge.
  Surf one(rgba32(1, 1));
  fill_pattern(one, 3);
  Surf big(zoomSurface(one, 4, 4, 1));
  ASSERT_TRUE(big);
  EXPECT_EQ(get_pixel(big, 3, 3), get_pixel(one, 0, 0));
}

TEST(Rotozoom, Rotation90KeepsPixels) {
  Surf src(rgba32(4, 2));
  fill_pattern(src, 11);
  Surf r(rotozoomSurface(src, 90, 1, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->w, 4);  // 2 * ceil(1 + tiny), 2 * ceil(2 + tiny)
  EXPECT_EQ(r->h, 6);
  // Every source pixel appears in the result.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      // Searches the whole result instead of fixing where each pixel lands, because the box is
      // larger than the turned 2 x 4 image.
      bool found = false;
      for (int v = 0; v < r->h && !found; ++v)
        for (int u = 0; u < r->w && !found; ++u) found = get_pixel(r, u, v) == get_pixel(src, x, y);
      EXPECT_TRUE(found) << x << "," << y;
    }
}

// The smooth rotation (SSE2 blends, AVX2 runs where the processor has it)
// gives the per-pixel reference's pixels, edges included.
TEST(Rotozoom, SmoothKernelMatchesReference) {
  for (int sw : {2, 5, 37, 130}) {
    Surf src(rgba32(sw, 23));
    fill_pattern(src, 5);
    for (double angle : {0.0, 30.0, -75.0, 90.0, 200.0})
      for (double zoom : {0.37, 1.3, 2.9})
        for (int flip = 0; flip < 4; ++flip) {
          int w, h;
          rotozoomSurfaceSize(sw, 23, angle, zoom, &w, &h);
          Surf a(rgba32(w, h)), b(rgba32(w, h));
          // Multiplied by zoom below, this leaves sin and cos times 65536 / zoom: the 16.16 source
          // step for one destination pixel. At angle 0 and zoom 2.9 the cosine step is 22598,
          // about 0.345 of a source pixel.
          double r = angle * (3.141592654 / 180.0), inv = 65536.0 / (zoom * zoom);
          // The rotation is centred on the middle of the destination, and the two bits of flip run
          // through the four mirror combinations.
          zyndraw::Rotation rot{w / 2, h / 2, static_cast<int64_t>(std::sin(r) * zoom * inv),
                                static_cast<int64_t>(std::cos(r) * zoom * inv), (flip & 1) != 0, (flip & 2) != 0};
          zyndraw::rotate32(src, a, rot, true);
          zyndraw::rotate32_smooth_reference(src, b, rot);
          // Compares whole rows, any pitch padding included, so a store past a row's end counts as
          // a difference too.
          ASSERT_EQ(std::memcmp(a->pixels, b->pixels, static_cast<size_t>(a->pitch) * h), 0)
              << sw << " " << angle << " " << zoom << " " << flip;
        }
  }
}

// The plain rotation (AVX2 runs where the processor has it) gives the
// reference's pixels at every angle, zoom and flip, on sources narrower and
// wider than a vector.
TEST(Rotozoom, PlainKernelMatchesReference) {
  // Width 5 is less than the eight 32-bit pixels of an AVX2 vector; 37 and 130 are wider and not
  // multiples of eight, so rows end in a partial vector.
  for (int sw : {5, 37, 130}) {
    Surf src(rgba32(sw, 23));
    fill_pattern(src, 7);
    for (double angle : {0.0, 30.0, -75.0, 90.0, 133.0, 200.0, 359.0})
      for (double zoom : {0.37, 1.0, 2.9})
        for (int flip = 0; flip < 4; ++flip) {
          int w, h;
          rotozoomSurfaceSize(sw, 23, angle, zoom, &w, &h);
          Surf a(rgba32(w, h)), b(rgba32(w, h));
          double rad = angle * (3.141592654 / 180.0), inv = 65536.0 / (zoom * zoom);
          zyndraw::Rotation rot{w / 2, h / 2, static_cast<int64_t>(std::sin(rad) * zoom * inv),
                                static_cast<int64_t>(std::cos(rad) * zoom * inv), (flip & 1) != 0, (flip & 2) != 0};
          // The last argument turns smoothing off; the set-up is otherwise that of the smooth
          // test.
          zyndraw::rotate32(src, a, rot, false);
          zyndraw::rotate32_plain_reference(src, b, rot);
          ASSERT_EQ(std::memcmp(a->pixels, b->pixels, static_cast<size_t>(a->pitch) * h), 0)
              << sw << " " << angle << " " << zoom << " " << flip;
        }
  }
}

TEST(Rotozoom, FormatsPalettesAndKeys) {
  Surf s16(ZYN_CreateRGBSurface(0, 6, 4, 16, 0xF800, 0x07E0, 0x001F, 0));
  boxColor(s16, 0, 0, 5, 3, 0xFF0000FFu);
  // A 16-bit source is converted to 32 bits first, whereas the 8-bit one below keeps its depth,
  // palette and colour key.
  Surf r16(rotozoomSurface(s16, 30, 1, 1));
  ASSERT_TRUE(r16);
  EXPECT_EQ(r16->format->bits_per_pixel, 32);
  Surf z16(zoomSurface(s16, 2, 2, 0));
  ASSERT_TRUE(z16);
  EXPECT_EQ(z16->format->bits_per_pixel, 32);
  EXPECT_EQ(get_pixel(z16, 3, 3) & 0xFF, 0xFFu);  // red in the low byte of the copy

  Surf s8(ZYN_CreateRGBSurface(0, 8, 8, 8, 0, 0, 0, 0));
  s8->format->palette->entries[5] = ZYN_Color{10, 20, 30, 0};
  // The key, 9, differs from the fill index, 5, so pixels the rotation leaves uncovered can be
  // told from copied ones.
  ZYN_SetColorKey(s8, ZYN_SURFACE_COLORKEY, 9);
  std::memset(s8->pixels, 5, static_cast<size_t>(s8->pitch) * 8);
  Surf r8(rotozoomSurface(s8, 45, 1, 0));
  ASSERT_TRUE(r8);
  EXPECT_EQ(r8->format->bits_per_pixel, 8);
  EXPECT_EQ(r8->format->palette->entries[5].green, 20);
  EXPECT_EQ(r8->format->color_key, 9u);
  EXPECT_TRUE(r8->flags & ZYN_SURFACE_COLORKEY);
  EXPECT_EQ(static_cast<uint8_t *>(r8->pixels)[0], 9);  // an uncovered corner
  EXPECT_EQ(get_pixel(r8, r8->w / 2, r8->h / 2), 5u);
  Surf z8(zoomSurface(s8, 0.5, 2, 0));
  ASSERT_TRUE(z8);
  EXPECT_EQ(z8->w, 4);
  EXPECT_EQ(z8->h, 16);
  EXPECT_EQ(get_pixel(z8, 1, 1), 5u);
}

TEST(Rotozoom, Shrink) {
  Surf src(rgba32(7, 7));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) {
      // Column and row are readable from the value, and the largest, 66, fits in the low byte, the
      // one checked below.
      uint32_t v = static_cast<uint32_t>(x * 10 + y);
      std::memcpy(static_cast<uint8_t *>(src->pixels) + y * src->pitch + x * 4, &v, 4);
    }
  // 7 / 2 leaves three whole blocks each way; the last column and row are dropped.
  Surf r(shrinkSurface(src, 2, 2));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->w, 3);
  EXPECT_EQ(r->h, 3);
  // Block (2..3, 4..5): values 24, 25, 34, 35 average 29.
  EXPECT_EQ(get_pixel(r, 1, 2) & 0xFF, 29u);
  EXPECT_EQ(shrinkSurface(src, 0, 2), nullptr);
  EXPECT_EQ(shrinkSurface(src, 2, -1), nullptr);
  EXPECT_EQ(shrinkSurface(nullptr, 2, 2), nullptr);
}

TEST(Rotozoom, HostileInputs) {
  Surf src(rgba32(4, 4));
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  EXPECT_EQ(rotozoomSurface(src, nan, 1, 1), nullptr);
  EXPECT_EQ(rotozoomSurface(src, 30, inf, 1), nullptr);
  EXPECT_EQ(zoomSurface(src, nan, 1, 0), nullptr);
  // Finite factors fail as well once the result would be too large: here 4 * 1e12 columns.
  EXPECT_EQ(zoomSurface(src, 1e12, 1, 0), nullptr);
  EXPECT_EQ(rotozoomSurface(src, 30, 1e9, 0), nullptr);
  EXPECT_EQ(rotozoomSurface(nullptr, 30, 1, 0), nullptr);
  // A failed conversion blit (a locked 16-bit source) gives no result rather
  // than a blank one.
  Surf s16(ZYN_CreateRGBSurface(0, 6, 4, 16, 0xF800, 0x07E0, 0x001F, 0));
  ASSERT_EQ(ZYN_LockSurface(s16), 0);
  EXPECT_EQ(rotozoomSurface(s16, 30, 1, 1), nullptr);
  EXPECT_EQ(zoomSurface(s16, 2, 2, 0), nullptr);
  EXPECT_EQ(shrinkSurface(s16, 2, 2), nullptr);
  ZYN_UnlockSurface(s16);
  // The same call succeeds once the source is unlocked, so the null results above came from the
  // lock alone.
  Surf ok(zoomSurface(s16, 2, 2, 0));
  EXPECT_TRUE(ok);
  // Empty sources give zeroed results without being read.
  for (auto dims : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    Surf e(rgba32(dims.first, dims.second));
    ASSERT_TRUE(e);
    for (int smooth = 0; smooth < 2; ++smooth) {
      Surf z(zoomSurface(e, 2, 2, smooth));
      ASSERT_TRUE(z);
      EXPECT_EQ(count_set(z), 0);
      Surf r(rotozoomSurface(e, 30, 2, smooth));
      ASSERT_TRUE(r);
      EXPECT_EQ(count_set(r), 0);
    }
    Surf s(shrinkSurface(e, 2, 2));
    ASSERT_TRUE(s);
  }
}

}  // namespace
