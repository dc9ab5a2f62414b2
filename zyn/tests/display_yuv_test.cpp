// YUV overlays: every format against the conversion formulas on 2-, 3- and
// 4-byte displays at 1x and 2x, odd sizes, stretching, clipping and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "zyn/zyn.h"

namespace {

struct DisplayKind {
  int depth;
  uint32_t r, g, b;
};
const DisplayKind kDisplays[] = {
    {16, 0xF800, 0x07E0, 0x001F},
    {15, 0x7C00, 0x03E0, 0x001F},
    {24, 0xFF0000, 0x00FF00, 0x0000FF},
    {32, 0x00FF0000, 0x0000FF00, 0x000000FF},
    {32, 0x000000FF, 0x0000FF00, 0x00FF0000},
};
const uint32_t kFormats[] = {ZYN_YV12_OVERLAY, ZYN_IYUV_OVERLAY, ZYN_YUY2_OVERLAY, ZYN_UYVY_OVERLAY,
                             ZYN_YVYU_OVERLAY};

int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

uint32_t field(int value, uint32_t mask) {
  int shift = 0, bits = 0;
  while (mask && !((mask >> shift) & 1)) ++shift;
  for (uint32_t m = mask >> shift; m & 1; m >>= 1) ++bits;
  return (static_cast<uint32_t>(value) >> (8 - bits)) << shift;
}

// The display pixel for one sample, straight from the formulas.
uint32_t expected_pixel(const DisplayKind &k, int y, int u, int v) {
  int cr = v - 128, cb = u - 128;
  int r = clamp255(y + static_cast<int>(1.4013377926421404 * cr));
  int g = clamp255(y + static_cast<int>(-0.7136038186157518 * cr) + static_cast<int>(-0.34441087613293053 * cb));
  int b = clamp255(y + static_cast<int>(1.7734138972809665 * cb));
  return field(r, k.r) | field(g, k.g) | field(b, k.b);
}

// Reads the samples of pixel (x, y) back from the overlay's own planes.
void samples(const ZYN_YUVOverlay *o, int x, int y, int *Y, int *U, int *V) {
  switch (o->format) {
    case ZYN_YV12_OVERLAY:
    case ZYN_IYUV_OVERLAY: {
      int up = o->format == ZYN_YV12_OVERLAY ? 2 : 1, vp = 3 - up;
      *Y = o->pixels[0][y * o->pitches[0] + x];
      *U = o->pixels[up][(y / 2) * o->pitches[up] + x / 2];
      *V = o->pixels[vp][(y / 2) * o->pitches[vp] + x / 2];
      break;
    }
    default: {
      const uint8_t *g = o->pixels[0] + y * o->pitches[0] + (x / 2) * 4;
      int y0, y1, u, v;
      if (o->format == ZYN_YUY2_OVERLAY) y0 = 0, u = 1, y1 = 2, v = 3;
      else if (o->format == ZYN_UYVY_OVERLAY) u = 0, y0 = 1, v = 2, y1 = 3;
      else y0 = 0, v = 1, y1 = 2, u = 3;
      *Y = g[(x & 1) ? y1 : y0];
      *U = g[u];
      *V = g[v];
    }
  }
}

uint32_t read_pixel(const ZYN_Surface *s, int x, int y) {
  const uint8_t *p = static_cast<const uint8_t *>(s->pixels) + y * s->pitch + x * s->format->bytes_per_pixel;
  uint32_t v = 0;
  for (int i = 0; i < s->format->bytes_per_pixel; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void fill_random(ZYN_YUVOverlay *o, std::mt19937 &rng) {
  int rows[3] = {o->h, (o->h + 1) / 2, (o->h + 1) / 2};
  for (int p = 0; p < o->planes; ++p)
    for (int i = 0; i < o->pitches[p] * rows[p]; ++i) o->pixels[p][i] = static_cast<uint8_t>(rng());
}

TEST(YUVOverlay, ConvertersMatchFormulas) {
  std::mt19937 rng(7);
  const int sizes[][2] = {{4, 2}, {5, 3}, {1, 1}, {7, 5}, {16, 9}};
  for (const DisplayKind &k : kDisplays) {
    for (uint32_t fmt : kFormats) {
      for (const auto &sz : sizes) {
        SCOPED_TRACE(testing::Message() << "depth " << k.depth << " format " << std::hex << fmt << std::dec
                                        << " size " << sz[0] << "x" << sz[1]);
        ZYN_Surface *display = ZYN_CreateRGBSurface(0, 40, 24, k.depth, k.r, k.g, k.b, 0);
        ASSERT_NE(display, nullptr);
        ZYN_YUVOverlay *o = ZYN_CreateYUVOverlay(sz[0], sz[1], fmt, display);
        ASSERT_NE(o, nullptr) << ZYN_GetError();
        ASSERT_EQ(ZYN_LockYUVOverlay(o), 0);
        fill_random(o, rng);
        ZYN_UnlockYUVOverlay(o);
        for (int scale = 1; scale <= 2; ++scale) {
          ZYN_Rect at = {3, 2, static_cast<uint16_t>(sz[0] * scale), static_cast<uint16_t>(sz[1] * scale)};
          ASSERT_EQ(ZYN_DisplayYUVOverlay(o, &at), 0);
          int bad = 0;
          for (int y = 0; y < sz[1] * scale; ++y)
            for (int x = 0; x < sz[0] * scale; ++x) {
              int Y, U, V;
              samples(o, x / scale, y / scale, &Y, &U, &V);
              if (read_pixel(display, 3 + x, 2 + y) != expected_pixel(k, Y, U, V)) ++bad;
            }
          EXPECT_EQ(bad, 0) << "scale " << scale;
        }
        ZYN_FreeYUVOverlay(o);
        ZYN_FreeSurface(display);
      }
    }
  }
}

TEST(YUVOverlay, LayoutOfPlanes) {
  ZYN_Surface *display = ZYN_CreateRGBSurface(0, 8, 8, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ZYN_YUVOverlay *o = ZYN_CreateYUVOverlay(320, 240, ZYN_YV12_OVERLAY, display);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->planes, 3);
  EXPECT_EQ(o->pitches[0], 320);
  EXPECT_EQ(o->pitches[1], 160);
  EXPECT_EQ(o->pixels[1], o->pixels[0] + 320 * 240);
  EXPECT_EQ(o->pixels[2], o->pixels[1] + 160 * 120);
  ZYN_FreeYUVOverlay(o);
  o = ZYN_CreateYUVOverlay(320, 240, ZYN_UYVY_OVERLAY, display);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->planes, 1);
  EXPECT_EQ(o->pitches[0], 640);
  ZYN_FreeYUVOverlay(o);
  ZYN_FreeSurface(display);
}

TEST(YUVOverlay, TablesClampToWhiteAndBlack) {
  ZYN_Surface *display = ZYN_CreateRGBSurface(0, 4, 2, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ZYN_YUVOverlay *o = ZYN_CreateYUVOverlay(2, 2, ZYN_YUY2_OVERLAY, display);
  ASSERT_NE(o, nullptr);
  const uint8_t row0[4] = {255, 128, 0, 128};
  std::memcpy(o->pixels[0], row0, 4);
  std::memcpy(o->pixels[0] + o->pitches[0], row0, 4);
  ZYN_Rect at = {0, 0, 2, 2};
  ASSERT_EQ(ZYN_DisplayYUVOverlay(o, &at), 0);
  EXPECT_EQ(read_pixel(display, 0, 0), 0xFFFFFFu & 0xFFFFFF);
  EXPECT_EQ(read_pixel(display, 1, 0), 0u);
  ZYN_FreeYUVOverlay(o);
  ZYN_FreeSurface(display);
}

TEST(YUVOverlay, StretchAndClip) {
  ZYN_Surface *display = ZYN_CreateRGBSurface(0, 480, 300, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ZYN_YUVOverlay *o = ZYN_CreateYUVOverlay(320, 240, ZYN_YV12_OVERLAY, display);
  ASSERT_NE(o, nullptr);
  // Luma rises along the row; chroma neutral.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) o->pixels[0][y * 320 + x] = static_cast<uint8_t>(x * 255 / 319);
  std::memset(o->pixels[1], 128, 160 * 120);
  std::memset(o->pixels[2], 128, 160 * 120);
  const DisplayKind k = {32, 0xFF0000, 0xFF00, 0xFF};
  auto column_colour = [&](int x) { return expected_pixel(k, x * 255 / 319, 128, 128); };

  ZYN_Rect at = {0, 0, 400, 300};
  ASSERT_EQ(ZYN_DisplayYUVOverlay(o, &at), 0);
  EXPECT_EQ(read_pixel(display, 0, 0), column_colour(0));
  EXPECT_EQ(read_pixel(display, 399, 299), column_colour(319));
  EXPECT_EQ(read_pixel(display, 200, 150), column_colour(160));

  // Starting a quarter of the width to the left shows the right three
  // quarters of the overlay, over the whole display width.
  std::memset(display->pixels, 0, static_cast<size_t>(display->pitch) * display->h);
  ZYN_Rect left = {-160, 0, 640, 300};
  ASSERT_EQ(ZYN_DisplayYUVOverlay(o, &left), 0);
  EXPECT_EQ(read_pixel(display, 0, 10), column_colour(80));
  EXPECT_EQ(read_pixel(display, 479, 10), column_colour(319));

  ZYN_Rect flat = {0, 0, 100, 0}, thin = {0, 0, 0, 100}, away = {600, 0, 50, 50};
  EXPECT_EQ(ZYN_DisplayYUVOverlay(o, &flat), 0);
  EXPECT_EQ(ZYN_DisplayYUVOverlay(o, &thin), 0);
  EXPECT_EQ(ZYN_DisplayYUVOverlay(o, &away), 0);
  ZYN_FreeYUVOverlay(o);
  ZYN_FreeSurface(display);
}

TEST(YUVOverlay, Refusals) {
  ZYN_Surface *eight = ZYN_CreateRGBSurface(0, 8, 8, 8, 0, 0, 0, 0);
  EXPECT_EQ(ZYN_CreateYUVOverlay(8, 8, ZYN_YV12_OVERLAY, eight), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "Can't use YUV data on non 16/24/32 bit surfaces");
  ZYN_FreeSurface(eight);
  ZYN_Surface *display = ZYN_CreateRGBSurface(0, 8, 8, 16, 0, 0, 0, 0);
  EXPECT_EQ(ZYN_CreateYUVOverlay(8, 8, 0x12345678u, display), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "Unsupported YUV format");
  EXPECT_EQ(ZYN_CreateYUVOverlay(0, 8, ZYN_YV12_OVERLAY, display), nullptr);
  EXPECT_EQ(ZYN_CreateYUVOverlay(100000, 100000, ZYN_YUY2_OVERLAY, display), nullptr);
  EXPECT_EQ(ZYN_LockYUVOverlay(nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "Passed NULL overlay");
  EXPECT_EQ(ZYN_DisplayYUVOverlay(nullptr, nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "Passed NULL overlay or dstrect");
  display->flags |= ZYN_MODE_OPENGL;
  EXPECT_EQ(ZYN_CreateYUVOverlay(8, 8, ZYN_YV12_OVERLAY, display), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "YUV overlays are not supported in OpenGL mode");
  display->flags &= ~ZYN_MODE_OPENGL;
  ZYN_FreeSurface(display);
}

}  // namespace
