// YUV overlays: every format against the conversion formulas on 2-, 3- and
// 4-byte displays at 1x and 2x, odd sizes, stretching, clipping and errors;
// the SIMD converters against the table-driven ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zyn/video/blit_kernels.h"
#include "zyn/video/device/yuv_kernels.h"
#include "zyn/zyn.h"

namespace {

// Describes one display for ZYN_CreateRGBSurface. expected_pixel builds its reference from the
// same masks, so both sides of the comparison share one description.
struct DisplayKind {
  int depth;
  uint32_t r, g, b;
};
// The two 32-bit rows differ only in having red and blue swapped, so a converter with a fixed
// channel order fails on one of them. Depths 16 and 15 both take two bytes but give green six and
// five bits.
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

// Keeps the top bits of an 8-bit value and moves them under the mask. For 255 and 0x07E0, shift is
// 5 and bits is 6, so 255 >> 2 = 63 and 63 << 5 = 0x07E0. A zero mask leaves bits at 0, and value
// >> 8 is then 0. The value must be 0 to 255 and the mask one unbroken run of at most eight bits.
uint32_t field(int value, uint32_t mask) {
  int shift = 0, bits = 0;
  while (mask && !((mask >> shift) & 1)) ++shift;
  for (uint32_t m = mask >> shift; m & 1; m >>= 1) ++bits;
  return (static_cast<uint32_t>(value) >> (8 - bits)) << shift;
}

// The display pixel for one sample, straight from the formulas.
uint32_t expected_pixel(const DisplayKind &k, int y, int u, int v) {
  // Chroma is stored with 128 as its zero, so u = v = 128 gives r = g = b = y.
  int cr = v - 128, cb = u - 128;
  int r = clamp255(y + static_cast<int>(1.4013377926421404 * cr));
  // Each product is cut toward zero before the addition, and the order matters. With cr = cb = 1
  // the two terms become 0 and 0, while cutting their sum, about -1.06, would give -1 and a
  // different green.
  int g = clamp255(y + static_cast<int>(-0.7136038186157518 * cr) + static_cast<int>(-0.34441087613293053 * cb));
  int b = clamp255(y + static_cast<int>(1.7734138972809665 * cb));
  return field(r, k.r) | field(g, k.g) | field(b, k.b);
}

// Reads the samples of pixel (x, y) back from the overlay's own planes.
void samples(const ZYN_YUVOverlay *o, int x, int y, int *Y, int *U, int *V) {
  switch (o->format) {
    case ZYN_YV12_OVERLAY:
    case ZYN_IYUV_OVERLAY: {
      // Plane 0 is luma. YV12 keeps U in plane 2 and IYUV in plane 1, and 3 - up picks the
      // remaining plane for V. The halved coordinates below let each 2x2 block of pixels share one
      // chroma sample.
      int up = o->format == ZYN_YV12_OVERLAY ? 2 : 1, vp = 3 - up;
      *Y = o->pixels[0][y * o->pitches[0] + x];
      *U = o->pixels[up][(y / 2) * o->pitches[up] + x / 2];
      *V = o->pixels[vp][(y / 2) * o->pitches[vp] + x / 2];
      break;
    }
    default: {
      // Four bytes carry two pixels that share U and V. Pixel 5 is the odd member of group 2,
      // which starts at byte 8 of the row.
      const uint8_t *g = o->pixels[0] + y * o->pitches[0] + (x / 2) * 4;
      int y0, y1, u, v;
      // The byte positions inside the group depend on the format. The final else is YVYU, so a
      // packed format added to kFormats needs a branch of its own here.
      if (o->format == ZYN_YUY2_OVERLAY) y0 = 0, u = 1, y1 = 2, v = 3;
      else if (o->format == ZYN_UYVY_OVERLAY) u = 0, y0 = 1, v = 2, y1 = 3;
      else y0 = 0, v = 1, y1 = 2, u = 3;
      *Y = g[(x & 1) ? y1 : y0];
      *U = g[u];
      *V = g[v];
    }
  }
}

// Puts the pixel together with its lowest byte first, whatever its size, so a 3-byte pixel is read
// without touching its neighbour. On 32-bit displays the byte outside the masks is part of the
// result, and expected_pixel has it as 0, so the converters must write 0 there.
uint32_t read_pixel(const ZYN_Surface *s, int x, int y) {
  const uint8_t *p = static_cast<const uint8_t *>(s->pixels) + y * s->pitch + x * s->format->bytes_per_pixel;
  uint32_t v = 0;
  for (int i = 0; i < s->format->bytes_per_pixel; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void fill_random(ZYN_YUVOverlay *o, std::mt19937 &rng) {
  // Chroma rows round up: a height of 3 has 2 of them. A packed overlay has one plane, so only the
  // first entry is used for it.
  int rows[3] = {o->h, (o->h + 1) / 2, (o->h + 1) / 2};
  for (int p = 0; p < o->planes; ++p)
    for (int i = 0; i < o->pitches[p] * rows[p]; ++i) o->pixels[p][i] = static_cast<uint8_t>(rng());
}

// Through the overlays, at every instruction-set level this processor has.
class YUVOverlayLevels : public ::testing::TestWithParam<int> {
 protected:
  // The level is a global setting, so it is set before the test body creates any overlay. A
  // skipped level leaves the setting untouched.
  void SetUp() override {
    if (GetParam() > zyn::yuv::simd_level_available()) GTEST_SKIP() << "level not on this processor";
    zyn::yuv::set_simd_level(GetParam());
  }
  // Lifts the cap to 3 again, so that a low level does not carry over into the tests that run
  // next.
  void TearDown() override { zyn::yuv::set_simd_level(3); }
};

TEST_P(YUVOverlayLevels, ConvertersMatchFormulas) {
  // A fixed seed gives the same samples on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Odd widths end on half a chroma pair and odd heights on a chroma row used by one luma row; 1x1
  // has both at once.
  const int sizes[][2] = {{4, 2}, {5, 3}, {1, 1}, {7, 5}, {16, 9}, {37, 3}};
  for (const DisplayKind &k : kDisplays) {
    for (uint32_t fmt : kFormats) {
      for (const auto &sz : sizes) {
        SCOPED_TRACE(testing::Message() << "depth " << k.depth << " format " << std::hex << fmt << std::dec
                                        << " size " << sz[0] << "x" << sz[1]);
        // Large enough that nothing is clipped: the widest case ends at 3 + 2 * 37 = 77 of 80
        // columns, the tallest at 2 + 2 * 9 = 20 of 24 rows.
        ZYN_Surface *display = ZYN_CreateRGBSurface(0, 80, 24, k.depth, k.r, k.g, k.b, 0);
        ASSERT_NE(display, nullptr);
        ZYN_YUVOverlay *o = ZYN_CreateYUVOverlay(sz[0], sz[1], fmt, display);
        ASSERT_NE(o, nullptr) << ZYN_GetError();
        ASSERT_EQ(ZYN_LockYUVOverlay(o), 0);
        fill_random(o, rng);
        ZYN_UnlockYUVOverlay(o);
        // Both scales draw the same samples at the same corner, so the 2x picture fully covers the
        // 1x one and no stale pixel is compared.
        for (int scale = 1; scale <= 2; ++scale) {
          // The corner is off the origin, so an ignored position shows. On the 24-bit display
          // column 3 starts at byte 9 of the row.
          ZYN_Rect at = {3, 2, static_cast<uint16_t>(sz[0] * scale), static_cast<uint16_t>(sz[1] * scale)};
          ASSERT_EQ(ZYN_DisplayYUVOverlay(o, &at), 0);
          // Mismatches are counted and reported once per picture instead of once per pixel.
          int bad = 0;
          for (int y = 0; y < sz[1] * scale; ++y)
            for (int x = 0; x < sz[0] * scale; ++x) {
              int Y, U, V;
              // Dividing by the scale finds the source pixel: at 2x, display columns 4 and 5 both
              // come from column 2.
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

INSTANTIATE_TEST_SUITE_P(Simd, YUVOverlayLevels, ::testing::Values(0, 1, 2, 3));

TEST(YUVOverlay, LayoutOfPlanes) {
  ZYN_Surface *display = ZYN_CreateRGBSurface(0, 8, 8, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ZYN_YUVOverlay *o = ZYN_CreateYUVOverlay(320, 240, ZYN_YV12_OVERLAY, display);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->planes, 3);
  EXPECT_EQ(o->pitches[0], 320);
  EXPECT_EQ(o->pitches[1], 160);
  // The planes lie back to back in one block: 76800 bytes of luma, then two chroma planes of 160 *
  // 120 = 19200 bytes each.
  EXPECT_EQ(o->pixels[1], o->pixels[0] + 320 * 240);
  EXPECT_EQ(o->pixels[2], o->pixels[1] + 160 * 120);
  ZYN_FreeYUVOverlay(o);
  o = ZYN_CreateYUVOverlay(320, 240, ZYN_UYVY_OVERLAY, display);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->planes, 1);
  // A packed format spends two bytes on a pixel, so 320 pixels take 640 bytes.
  EXPECT_EQ(o->pitches[0], 640);
  ZYN_FreeYUVOverlay(o);
  ZYN_FreeSurface(display);
}

TEST(YUVOverlay, TablesClampToWhiteAndBlack) {
  ZYN_Surface *display = ZYN_CreateRGBSurface(0, 4, 2, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ZYN_YUVOverlay *o = ZYN_CreateYUVOverlay(2, 2, ZYN_YUY2_OVERLAY, display);
  ASSERT_NE(o, nullptr);
  // In YUY2 order this is luma 255, U 128, luma 0, V 128. Chroma is neutral, so the pair is one
  // white and one black pixel, the two ends of the range.
  const uint8_t row0[4] = {255, 128, 0, 128};
  std::memcpy(o->pixels[0], row0, 4);
  // The second row is found through the pitch, which need not equal the 4 bytes of samples.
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
  // 128 is neutral chroma, so the colour depends on the column alone and tells which source column
  // was drawn.
  std::memset(o->pixels[1], 128, 160 * 120);
  std::memset(o->pixels[2], 128, 160 * 120);
  const DisplayKind k = {32, 0xFF0000, 0xFF00, 0xFF};
  // The expected colour for a source column of the overlay, not a display column. It repeats the
  // luma ramp above, so the two expressions must change together.
  auto column_colour = [&](int x) { return expected_pixel(k, x * 255 / 319, 128, 128); };

  ZYN_Rect at = {0, 0, 400, 300};
  ASSERT_EQ(ZYN_DisplayYUVOverlay(o, &at), 0);
  EXPECT_EQ(read_pixel(display, 0, 0), column_colour(0));
  // 320 columns over 400 pixels is a step of 0.8: pixel 399 falls at 319.2 and takes column 319,
  // and pixel 200 takes column 160.
  EXPECT_EQ(read_pixel(display, 399, 299), column_colour(319));
  EXPECT_EQ(read_pixel(display, 200, 150), column_colour(160));

  // Starting a quarter of the width to the left shows the right three
  // quarters of the overlay, over the whole display width.
  std::memset(display->pixels, 0, static_cast<size_t>(display->pitch) * display->h);
  // 640 pixels for 320 columns is a 2x stretch, so the 160 pixels off the left edge hide 80
  // columns. Display column 0 shows source column 80, and column 479 shows (479 + 160) / 2 = 319.
  ZYN_Rect left = {-160, 0, 640, 300};
  ASSERT_EQ(ZYN_DisplayYUVOverlay(o, &left), 0);
  EXPECT_EQ(read_pixel(display, 0, 10), column_colour(80));
  EXPECT_EQ(read_pixel(display, 479, 10), column_colour(319));

  // No height, no width, and a place wholly right of the 480-pixel display: there is nothing to
  // draw, and that counts as success.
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
  // The display is acceptable here, so the refusal can only come from the format code.
  EXPECT_EQ(ZYN_CreateYUVOverlay(8, 8, 0x12345678u, display), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "Unsupported YUV format");
  EXPECT_EQ(ZYN_CreateYUVOverlay(0, 8, ZYN_YV12_OVERLAY, display), nullptr);
  // At two bytes a pixel this would need 20,000,000,000 bytes, more than 32 bits can count, so
  // creation must fail instead of working with a wrapped size.
  EXPECT_EQ(ZYN_CreateYUVOverlay(100000, 100000, ZYN_YUY2_OVERLAY, display), nullptr);
  EXPECT_EQ(ZYN_LockYUVOverlay(nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "Passed NULL overlay");
  EXPECT_EQ(ZYN_DisplayYUVOverlay(nullptr, nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "Passed NULL overlay or dstrect");
  // The flag is set by hand on an ordinary surface, and is cleared again below so that the surface
  // is freed with the flags it was created with.
  display->flags |= ZYN_MODE_OPENGL;
  EXPECT_EQ(ZYN_CreateYUVOverlay(8, 8, ZYN_YV12_OVERLAY, display), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "YUV overlays are not supported in OpenGL mode");
  display->flags &= ~ZYN_MODE_OPENGL;
  ZYN_FreeSurface(display);
}

// The SIMD converters against the table-driven ones, straight on frames
// and display buffers of exact size (so reads or writes past them show).

struct Layout {
  const char *name;
  bool packed;
  // Byte positions inside a four-byte group: first luma, second luma, U and V. The planar layout
  // leaves them at 0.
  int y0, y1, u_at, v_at;
};
// EverySampleCombination picks entries 0, 2 and 3 by index, so new layouts belong at the end.
const Layout kLayouts[] = {
    {"planar", false, 0, 0, 0, 0},
    {"YUY2", true, 0, 2, 1, 3},
    {"UYVY", true, 1, 3, 0, 2},
    {"YVYU", true, 0, 2, 3, 1},
    {"VYUY", true, 1, 3, 2, 0},  // not one of the overlay formats
    {"Y0Y1UV", true, 0, 1, 2, 3},  // luma side by side: the reference throughout
};

struct Masks {
  const char *name;
  // Bytes per pixel, not bits.
  int bpp;
  uint32_t r, g, b;
};
// Includes masks wider than eight bits, split, overlapping, empty or beyond the pixel's bytes.
// What they should look like is not stated; the converters only have to agree with the tables.
// EverySampleCombination relies on XRGB being entry 10.
const Masks kMasks[] = {
    {"565", 2, 0xF800, 0x07E0, 0x001F},
    {"555", 2, 0x7C00, 0x03E0, 0x001F},
    {"BGR565", 2, 0x001F, 0x07E0, 0xF800},
    {"4444", 2, 0xF000, 0x0F00, 0x00F0},
    {"10-6-0", 2, 0xFFC0, 0x003F, 0},
    {"above 16 bits", 2, 0xF8000000, 0x07E00000, 0x001F0000},
    {"RGB24", 3, 0xFF0000, 0x00FF00, 0x0000FF},
    {"BGR24", 3, 0x0000FF, 0x00FF00, 0xFF0000},
    {"top byte lost", 3, 0xFF000000, 0x00FF0000, 0x0000FF00},
    {"565 in 24", 3, 0xF800, 0x07E0, 0x001F},
    {"XRGB", 4, 0x00FF0000, 0x0000FF00, 0x000000FF},
    {"XBGR", 4, 0x000000FF, 0x0000FF00, 0x00FF0000},
    {"RGBX", 4, 0xFF000000, 0x00FF0000, 0x0000FF00},
    {"no green", 4, 0x00FF0000, 0, 0x000000FF},
    {"one byte twice", 4, 0x000000FF, 0x000000FF, 0x0000FF00},
    {"2-10-10-10", 4, 0x3FF00000, 0x000FFC00, 0x000003FF},
    {"12-bit red", 4, 0xFFF00000, 0x000FF000, 0x00000FF0},
    {"scattered", 4, 0x00F0F000, 0x0000000F, 0x0F000000},
};

// src points into the vectors beside it. Moving a Frame keeps the vectors' storage and so the
// pointers, but a copy's src would still point into the original.
struct Frame {
  std::vector<uint8_t> y, u, v, packed;
  zyn::yuv::Source src{};
};

Frame random_frame(const Layout &l, int w, int h, int pad, std::mt19937 &rng) {
  Frame f;
  auto fill = [&](std::vector<uint8_t> &b, size_t n) {
    b.resize(n);
    for (uint8_t &x : b) x = static_cast<uint8_t>(rng());
  };
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  f.src.packed = l.packed;
  if (l.packed) {
    f.src.pitch = 4 * cw + pad;
    // The last row gets no padding, so the buffer ends with the last sample. For w = 5, h = 3, pad
    // = 3 the pitch is 4 * 3 + 3 = 15 and the size 15 * 2 + 12 = 42.
    fill(f.packed, static_cast<size_t>(f.src.pitch) * (h - 1) + 4 * cw);
    f.src.base = f.packed.data();
    f.src.y0 = l.y0, f.src.y1 = l.y1, f.src.u_at = l.u_at, f.src.v_at = l.v_at;
  } else {
    f.src.y_pitch = w + pad;
    f.src.uv_pitch = cw + pad;
    fill(f.y, static_cast<size_t>(f.src.y_pitch) * (h - 1) + w);
    fill(f.u, static_cast<size_t>(f.src.uv_pitch) * (ch - 1) + cw);
    fill(f.v, static_cast<size_t>(f.src.uv_pitch) * (ch - 1) + cw);
    // The pointers are taken after the fills, because resizing gives the vectors their storage.
    f.src.y = f.y.data(), f.src.u = f.u.data(), f.src.v = f.v.data();
  }
  return f;
}

// Converts with the reference and with the converter of `level` into two
// equally filled buffers of exact size (random bytes, or 0xA5 without a
// generator); true when they end up equal.
bool same_bytes(int level, const zyn::yuv::Tables &t, const Masks &m, bool packed, int scale, const Frame &f,
                int w, int h, int pad, std::mt19937 *rng, std::string *where) {
  // Level 0 is the table-driven reference. Neither converter is checked for null here, so the
  // caller must have made sure that the level exists.
  zyn::yuv::Converter ref = zyn::yuv::choose_at(0, packed, m.bpp, scale);
  zyn::yuv::Converter simd = zyn::yuv::choose_at(level, packed, m.bpp, scale);
  int pitch = w * scale * m.bpp + pad;
  std::vector<uint8_t> want(static_cast<size_t>(pitch) * (h * scale - 1) + w * scale * m.bpp);
  for (uint8_t &x : want) x = rng ? static_cast<uint8_t>((*rng)()) : 0xA5;
  // Both buffers start out equal, padding between rows included, so a byte that only one converter
  // touches shows up as a difference.
  std::vector<uint8_t> got = want;
  ref(t, f.src, w, h, want.data(), pitch);
  simd(t, f.src, w, h, got.data(), pitch);
  if (got == want) return true;
  // The buffers are known to differ at this point, so the index is inside both. Dividing it by the
  // pitch gives the row, and the remainder the byte in that row.
  size_t i = std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
  *where = "byte " + std::to_string(i % pitch) + " of row " + std::to_string(i / pitch) + ": got " +
           std::to_string(got[i]) + " want " + std::to_string(want[i]);
  return false;
}

class YUVKernels : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // A null converter means the level cannot run here. One combination is asked for and stands
    // for the others at that level.
    if (!zyn::yuv::choose_at(GetParam(), false, 4, 1)) GTEST_SKIP() << "level not on this processor";
  }
};

// Every width up to 70 (every remainder of the 16- and 32-pixel steps, odd
// widths ending on half a chroma pair) and a few large ones, odd heights
// (a last planar row with chroma of its own), row padding.
TEST_P(YUVKernels, SameBytesAsTheTables) {
  std::mt19937 rng(99u + static_cast<unsigned>(GetParam()));
  std::vector<std::pair<int, int>> sizes;
  // Heights cycle through 1, 3, 5 and 7 with the width.
  for (int w = 1; w <= 70; ++w) sizes.push_back({w, 1 + 2 * (w % 4)});
  for (auto s : {std::pair{128, 2}, {129, 3}, {641, 5}, {1283, 1}}) sizes.push_back(s);
  for (const Masks &m : kMasks) {
    // Tables depend only on the masks and the pixel size, so one set serves each layout, size and
    // scale below.
    zyn::yuv::Tables t;
    zyn::yuv::build_tables(&t, m.r, m.g, m.b, m.bpp);
    for (const Layout &l : kLayouts)
      for (auto [w, h] : sizes) {
        int pad = static_cast<int>(rng() % 8);
        Frame f = random_frame(l, w, h, pad, rng);
        for (int scale = 1; scale <= 2; ++scale) {
          std::string where;
          // FAIL leaves the test at the first difference, so one broken converter does not print a
          // message for each size.
          if (!same_bytes(GetParam(), t, m, l.packed, scale, f, w, h, pad, &rng, &where))
            FAIL() << m.name << " from " << l.name << " at " << w << "x" << h << " scale " << scale << ": " << where;
        }
      }
  }
}

// Every luma with every chroma pair, so every sum the tables clamp, through
// each way of reading samples: planar, luma in the even bytes with V first,
// luma in the odd bytes with U first.
TEST_P(YUVKernels, EverySampleCombination) {
  std::mt19937 rng(5);
  // XRGB gives each channel a whole byte, so no low bit of a result is dropped before the
  // comparison.
  const Masks &xrgb = kMasks[10];
  zyn::yuv::Tables t;
  zyn::yuv::build_tables(&t, xrgb.r, xrgb.g, xrgb.b, xrgb.bpp);
  for (const Layout &l : {kLayouts[0], kLayouts[2], kLayouts[3]}) {
    // Planar: one chroma sample per 2x2 block, 256 x 256 of them, each
    // meeting four lumas a round; packed: one pair per V, one row per U,
    // each meeting two.
    const int w = 512, h = l.packed ? 256 : 512, rounds = l.packed ? 128 : 64;
    // Supplies the sizes and pointers; the random samples are all overwritten below. No padding is
    // asked for, which makes the fixed row strides of 256, 512 and 1024 bytes correct.
    Frame f = random_frame(l, w, h, 0, rng);
    if (!l.packed) {
      for (int cy = 0; cy < 256; ++cy)
        for (int cx = 0; cx < 256; ++cx) f.u[cy * 256 + cx] = static_cast<uint8_t>(cy), f.v[cy * 256 + cx] = static_cast<uint8_t>(cx);
    }
    for (int round = 0; round < rounds; ++round) {
      for (int row = 0; row < h; ++row) {
        if (l.packed) {
          uint8_t *p = f.packed.data() + row * 1024;
          for (int g = 0; g < 256; ++g, p += 4) {
            p[l.u_at] = static_cast<uint8_t>(row), p[l.v_at] = static_cast<uint8_t>(g);
            // Round 0 writes lumas 0 and 1, round 127 writes 254 and 255.
            p[l.y0] = static_cast<uint8_t>(2 * round), p[l.y1] = static_cast<uint8_t>(2 * round + 1);
          }
        } else {
          uint8_t *p = f.y.data() + row * w;
          // Gives the four pixels of each 2x2 block different lumas: round 63 has 252 and 253 on
          // even rows, 254 and 255 on odd ones.
          for (int x = 0; x < w; ++x) p[x] = static_cast<uint8_t>(4 * round + (x & 1) + 2 * (row & 1));
        }
      }
      std::string where;
      if (!same_bytes(GetParam(), t, xrgb, l.packed, 1, f, w, h, 0, nullptr, &where))
        FAIL() << "from " << l.name << " round " << round << ": " << where;
    }
  }
}

// SSE2; SSSE3; AVX2.
INSTANTIATE_TEST_SUITE_P(Simd, YUVKernels, ::testing::Values(1, 2, 3));

// The level cap and the blitters' switch pick the reference converters.
TEST(YUVKernels, LevelsChooseTheReference) {
  const zyn::yuv::Converter ref = zyn::yuv::choose_at(0, true, 2, 2);
  zyn::yuv::set_simd_level(0);
  EXPECT_EQ(zyn::yuv::choose(true, 2, 2), ref);
  zyn::yuv::set_simd_level(3);
  if (zyn::yuv::simd_level_available() > 0) {
    // The cap is only an upper limit, so this holds just where the processor offers some SIMD
    // level.
    EXPECT_NE(zyn::yuv::choose(true, 2, 2), ref);
    // The blitters' switch wins even with the cap at 3. It goes back to 2 afterwards, as the
    // checks below and later tests share it.
    zyn_set_simd(0);
    EXPECT_EQ(zyn::yuv::choose(true, 2, 2), ref);
    zyn_set_simd(2);
  }
  // Level 3 needs both this module's detection and the blitters' AVX2 check. Lowering the switch
  // to 1 then has to give level 2, not the reference.
  if (zyn::yuv::simd_level_available() == 3 && zyn_avx2_available()) {
    EXPECT_EQ(zyn::yuv::choose(true, 2, 2), zyn::yuv::choose_at(3, true, 2, 2));
    zyn_set_simd(1);
    EXPECT_EQ(zyn::yuv::choose(true, 2, 2), zyn::yuv::choose_at(2, true, 2, 2));
    zyn_set_simd(2);
  }
  // Null is the answer for what has no converter: one-byte pixels, and a scale of 3.
  EXPECT_EQ(zyn::yuv::choose(false, 1, 1), nullptr);
  EXPECT_EQ(zyn::yuv::choose(false, 4, 3), nullptr);
}

}  // namespace
