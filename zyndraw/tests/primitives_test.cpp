// Pixels, lines, rectangles, circles, ellipses and text against pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "zyn/video/video_internal.h"
#include "zyndraw/draw_internal.h"
#include "zyndraw/font8x8.h"
#include "draw_test_util.h"

using namespace drawtest;

namespace {

// Owns a surface and frees it at the end of the scope. The conversion lets it be passed straight
// to the C functions. Hand it on by reference or as the raw pointer, because a copy would free the
// same surface again.
struct Surf {
  ZYN_Surface *s;
  explicit Surf(ZYN_Surface *p) : s(p) {}
  ~Surf() { ZYN_FreeSurface(s); }
  operator ZYN_Surface *() const { return s; }
  ZYN_Surface *operator->() const { return s; }
};

const uint32_t kWhite = 0xFFFFFFFFu;

// Draws each shape in opaque white on a new surface just large enough for it and compares the
// whole surface with a text picture, so a stray pixel fails as surely as a lacking one. The
// rectangle case gives its corners in reverse order on purpose.
TEST(Primitives, SmallShapesMatchPictures) {
  struct Case {
    const char *name;
    int w, h;
    // A plain function pointer is enough because the lambdas below capture nothing; the colour is
    // a constant at namespace scope.
    int (*draw)(ZYN_Surface *);
    std::string expected;
  };
  const Case cases[] = {
      {"line", 8, 4, [](ZYN_Surface *s) { return lineColor(s, 0, 0, 6, 3, kWhite); },
       art({"##......", "..##....", "....##..", "......#."})},
      {"circle", 7, 7, [](ZYN_Surface *s) { return circleColor(s, 3, 3, 3, kWhite); },
       art({"..###..", ".#...#.", "#.....#", "#.....#", "#.....#", ".#...#.", "..###.."})},
      {"filled circle", 7, 7,
       [](ZYN_Surface *s) { return filledCircleColor(s, 3, 3, 3, kWhite); },
       art({"...#...", ".#####.", "#######", "#######", "#######", ".#####.", "...#..."})},
      {"rectangle", 7, 5, [](ZYN_Surface *s) { return rectangleColor(s, 5, 3, 1, 1, kWhite); },
       art({".......", ".#####.", ".#...#.", ".#####.", "......."})},
      {"box", 6, 4, [](ZYN_Surface *s) { return boxColor(s, 1, 1, 3, 2, kWhite); },
       art({"......", ".###..", ".###..", "......"})},
      {"ellipse", 9, 5, [](ZYN_Surface *s) { return ellipseColor(s, 4, 2, 4, 2, kWhite); },
       art({"...###...", ".##...##.", "#.......#", ".##...##.", "...###..."})},
      {"filled ellipse", 9, 5,
       [](ZYN_Surface *s) { return filledEllipseColor(s, 4, 2, 4, 2, kWhite); },
       art({"....#....", "..#####..", "#########", "..#####..", "....#...."})},
      {"character", 8, 8, [](ZYN_Surface *s) { return characterColor(s, 0, 0, 'A', kWhite); },
       art({"..##....", ".####...", "##..##..", "##..##..", "######..", "##..##..", "##..##..",
            "........"})},
      {"filled polygon", 6, 6,
       [](ZYN_Surface *s) {
         // Both the first and the last row and column belong to the polygon: corners at 1 and 4
         // fill 4 x 4 = 16 pixels, not 9.
         const int16_t vx[] = {1, 4, 4, 1}, vy[] = {1, 1, 4, 4};
         return filledPolygonColor(s, vx, vy, 4, kWhite);
       },
       art({"......", ".####.", ".####.", ".####.", ".####.", "......"})},
  };
  for (const Case &c : cases) {
    Surf s(rgb32(c.w, c.h));
    EXPECT_EQ(c.draw(s), 0) << c.name;
    EXPECT_EQ(picture(s), c.expected) << c.name;
  }
}

TEST(Primitives, CirclePixelCounts) {
  const int radii[] = {1, 2, 3, 5, 10, 50};
  // Radius 3 gives 16, the same as counting the circle picture above. A change in these totals
  // means points were added, lost or moved onto each other.
  const int counts[] = {4, 12, 16, 28, 56, 284};
  for (int i = 0; i < 6; ++i) {
    // The largest circle spans 14 to 114 in both directions, so clipping cannot alter a count.
    Surf s(rgb32(128, 128));
    ASSERT_EQ(circleColor(s, 64, 64, static_cast<int16_t>(radii[i]), kWhite), 0);
    EXPECT_EQ(count_set(s), counts[i]) << "radius " << radii[i];
  }
}

// Opaque filled circles wholly inside the clip of a 32-bit surface take their
// own span path: the same pixels as a 24-bit surface's clipped spans, every
// one of them the colour, for each radius and both parities of the centre.
TEST(Primitives, FilledCirclesInsideTheClipMatchTheClippedPath) {
  for (int rad = 1; rad <= 40; ++rad)
    for (int shift = 0; shift < 2; ++shift) {
      const int side = 2 * rad + 3 + shift, c = rad + 1 + shift;
      Surf fast(rgb32(side, side)), general(surface_of_depth(3, side, side));
      ASSERT_EQ(filledCircleColor(fast, c, c, rad, 0xCC6633FFu), 0);
      ASSERT_EQ(filledCircleColor(general, c, c, rad, 0xCC6633FFu), 0);
      ASSERT_EQ(picture(fast), picture(general)) << "radius " << rad << " shift " << shift;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          const uint32_t v = get_pixel(fast, x, y);
          ASSERT_TRUE(v == 0 || v == 0xCC6633u) << rad << " " << x << "," << y;
        }
    }
}

// The filled circle as the midpoint stepping draws it: one hlineColor per
// span.
void model_filled_circle(ZYN_Surface *s, int x, int y, int rad, uint32_t color) {
  int cx = 0, cy = rad, ocx = -1, ocy = -1, df = 1 - rad, d_e = 3, d_se = 5 - 2 * rad;
  auto line = [&](int x1, int x2, int row) {
    hlineColor(s, static_cast<int16_t>(x1), static_cast<int16_t>(x2), static_cast<int16_t>(row), color);
  };
  do {
    if (ocy != cy) {
      line(x - cx, x + cx, y + cy);
      if (cy > 0) line(x - cx, x + cx, y - cy);
      ocy = cy;
    }
    if (ocx != cx) {
      if (cx != cy) {
        line(x - cy, x + cy, y - cx);
        if (cx > 0) line(x - cy, x + cy, y + cx);
      }
      ocx = cx;
    }
    if (df < 0) {
      df += d_e, d_e += 2, d_se += 2;
    } else {
      df += d_se, d_e += 2, d_se += 4, --cy;
    }
    ++cx;
  } while (cx <= cy);
}

bool same_bytes(const ZYN_Surface *a, const ZYN_Surface *b) {
  const size_t row = static_cast<size_t>(a->w) * a->format->bytes_per_pixel;
  for (int y = 0; y < a->h; ++y)
    if (std::memcmp(static_cast<const uint8_t *>(a->pixels) + y * a->pitch,
                    static_cast<const uint8_t *>(b->pixels) + y * b->pitch, row) != 0)
      return false;
  return true;
}

// Opaque filled circles wholly inside the clip take their own path (half
// widths of the rows, mirrored rows stored together; a batch of spans for
// the largest radii): the same bytes as the midpoint model on every depth, for
// each small radius, both parities of the centre and radii either side of
// where the paths part; circles that reach out of the clip, and translucent
// ones, through the clipped path.
TEST(Primitives, FilledCirclesEqualTheModel) {
  struct Case {
    int bytes, rad, margin;
    uint32_t color;
  };
  std::vector<Case> cases;
  for (int bytes = 1; bytes <= 4; ++bytes)
    for (int rad = 1; rad <= 70; ++rad) cases.push_back({bytes, rad, 1 + rad % 2, 0xCC6633FFu});
  for (int rad : {150, 301}) cases.push_back({4, rad, 2, 0x336699FFu});
  for (int rad : {2047, 2048, 2049}) cases.push_back({1, rad, 1, 0xFFFFFFFFu});
  for (int bytes = 1; bytes <= 4; ++bytes) {
    cases.push_back({bytes, 12, -3, 0xCC6633FFu});  // cut by the clip
    cases.push_back({bytes, 12, 2, 0xCC663380u});   // translucent
  }
  for (const Case &c : cases) {
    const int side = 2 * c.rad + 1 + 2 * std::max(c.margin, 0) + 1, centre = side / 2;
    Surf fast(surface_of_depth(c.bytes, side, side)), model(surface_of_depth(c.bytes, side, side));
    if (c.margin < 0) {
      ZYN_Rect clip = {static_cast<int16_t>(-c.margin), static_cast<int16_t>(-c.margin),
                       static_cast<uint16_t>(side + 2 * c.margin), static_cast<uint16_t>(side + 2 * c.margin)};
      ZYN_SetClipRect(fast, &clip);
      ZYN_SetClipRect(model, &clip);
    }
    for (int i = 0; i < side * fast->pitch; ++i)
      static_cast<uint8_t *>(fast->pixels)[i] = static_cast<uint8_t *>(model->pixels)[i] = static_cast<uint8_t>(i % 251);
    ASSERT_EQ(filledCircleColor(fast, centre, centre, c.rad, c.color), 0);
    model_filled_circle(model, centre, centre, c.rad, c.color);
    ASSERT_TRUE(same_bytes(fast, model)) << "bytes " << c.bytes << " radius " << c.rad << " margin " << c.margin;
  }
}

// Runs the same line at 1 to 4 bytes per pixel, since each depth stores a pixel differently. Both
// ends are drawn, so 10 to 20 makes 11 pixels.
TEST(Primitives, HlineOnEveryDepth) {
  for (int bytes = 1; bytes <= 4; ++bytes) {
    Surf s(surface_of_depth(bytes, 32, 3));
    ASSERT_EQ(hlineColor(s, 10, 20, 1, kWhite), 0);
    EXPECT_EQ(count_set(s), 11) << bytes;
    for (int x = 10; x <= 20; ++x) EXPECT_NE(get_pixel(s, x, 1), 0u);
    // Exchanged ends and clamping to the clip rectangle.
    Surf t(surface_of_depth(bytes, 32, 3));
    // Starts at column 12 and is 5 wide, so columns 12 to 16 remain of the line from 10 to 20.
    ZYN_Rect clip = {12, 0, 5, 3};
    ZYN_SetClipRect(t, &clip);
    ASSERT_EQ(hlineColor(t, 20, 10, 1, kWhite), 0);
    EXPECT_EQ(count_set(t), 5) << bytes;
    EXPECT_NE(get_pixel(t, 12, 1), 0u);
    EXPECT_NE(get_pixel(t, 16, 1), 0u);
  }
}

TEST(Primitives, BlendRule) {
  // Alpha 0 changes nothing, alpha 255 stores the mapped value.
  for (int bytes = 1; bytes <= 4; ++bytes) {
    Surf s(surface_of_depth(bytes, 4, 1));
    boxColor(s, 0, 0, 3, 0, 0x336699FFu);
    uint32_t before = get_pixel(s, 1, 0);
    EXPECT_EQ(before, ZYN_MapRGBA(s->format, 0x33, 0x66, 0x99, 0xFF)) << bytes;
    pixelColor(s, 1, 0, 0xFFFFFF00u);
    EXPECT_EQ(get_pixel(s, 1, 0), before) << bytes;
  }
  // 5-6-5: white at 128 over black.
  Surf s16(surface_of_depth(2, 1, 1));
  // Half of a 5-bit 31 is 15 and half of a 6-bit 63 is 31, both rounded down; green has the extra
  // bit and is checked on its own scale.
  pixelColor(s16, 0, 0, 0xFFFFFF80u);
  uint32_t v = get_pixel(s16, 0, 0);
  EXPECT_EQ(v >> 11, 15u);
  EXPECT_EQ((v >> 5) & 63, 31u);
  EXPECT_EQ(v & 31, 15u);
  // 32-bit: the channel in the top byte moves down as well as up.
  Surf s32(ZYN_CreateRGBSurface(0, 1, 1, 32, 0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0));
  // Red lies in the top byte here. The second colour is darker than the first, so the difference
  // is negative and must not spill into or out of that byte: 200 + (100 - 200) * 128 / 256 = 150.
  pixelColor(s32, 0, 0, 0xC8C8C8FFu);
  pixelColor(s32, 0, 0, 0x64646480u);  // towards 100 from 200 at half
  uint32_t p = get_pixel(s32, 0, 0);
  EXPECT_EQ(p >> 24, 150u);
  EXPECT_EQ((p >> 16) & 0xFF, 150u);
  EXPECT_EQ((p >> 8) & 0xFF, 150u);
  // 8-bit: blend through the palette.
  Surf s8(surface_of_depth(1, 1, 1));
  // Half blue over red should come out near (127, 0, 128). The pixel can hold just a palette
  // index, so the result is the colour of some entry, and the tolerance of 50 leaves room for
  // that.
  pixelColor(s8, 0, 0, 0xFF0000FFu);
  pixelColor(s8, 0, 0, 0x0000FF80u);
  ZYN_Color c = s8->format->palette->entries[get_pixel(s8, 0, 0)];
  EXPECT_NEAR(c.red, 127, 50);
  EXPECT_NEAR(c.blue, 128, 50);
}

TEST(Primitives, ClippedLinesAndSpecialCases) {
  Surf s(rgb32(60, 20));
  // Of the columns -50 to 50, the surface shows 0 to 50, which is 51 pixels.
  ASSERT_EQ(lineColor(s, -50, 10, 50, 10, kWhite), 0);
  EXPECT_EQ(count_set(s), 51);
  EXPECT_NE(get_pixel(s, 0, 10), 0u);
  EXPECT_NE(get_pixel(s, 50, 10), 0u);

  Surf c(rgb32(9, 9));
  // Radius 0 is a valid circle of one pixel, while a negative radius is an error. The later count
  // of 1 proves that the refused calls drew nothing.
  EXPECT_EQ(circleColor(c, 4, 4, 0, kWhite), 0);
  EXPECT_EQ(count_set(c), 1);
  EXPECT_EQ(circleColor(c, 4, 4, -1, kWhite), -1);
  EXPECT_EQ(filledCircleColor(c, 4, 4, -1, kWhite), -1);
  EXPECT_EQ(ellipseColor(c, 4, 4, -1, 2, kWhite), -1);
  EXPECT_EQ(count_set(c), 1);

  Surf e(rgb32(9, 9));
  // With no width the ellipse becomes a vertical line from y = 1 to y = 7, hence 7 pixels.
  ASSERT_EQ(ellipseColor(e, 4, 4, 0, 3, kWhite), 0);
  EXPECT_EQ(count_set(e), 7);

  // A translucent diagonal line blends each of its points once.
  Surf t(rgb32(8, 8));
  ASSERT_EQ(lineColor(t, 0, 0, 7, 7, 0xFFFFFF80u), 0);
  EXPECT_EQ(count_set(t), 8);
  // White at alpha 128 over black gives 255 * 128 / 256 = 127, or 0x7F. A point blended a second
  // time would rise to 191.
  EXPECT_EQ(get_pixel(t, 3, 3), 0x7F7F7Fu);
}

TEST(Primitives, EmptyClipDrawsNothing) {
  Surf s(rgb32(8, 8));
  // Has no area although its corner lies inside the surface. Having nothing to draw counts as
  // success, so the calls below return 0.
  ZYN_Rect none = {3, 3, 0, 0};
  ZYN_SetClipRect(s, &none);
  EXPECT_EQ(boxColor(s, 0, 0, 7, 7, kWhite), 0);
  EXPECT_EQ(boxColor(s, 0, 0, 7, 7, 0xFFFFFF80u), 0);
  EXPECT_EQ(hlineColor(s, 0, 7, 3, kWhite), 0);
  EXPECT_EQ(filledCircleColor(s, 3, 3, 3, kWhite), 0);
  EXPECT_EQ(count_set(s), 0);
  Surf z(rgb32(0, 0));
  EXPECT_EQ(boxColor(z, 0, 0, 5, 5, kWhite), 0);
  EXPECT_EQ(lineColor(z, 0, 0, 5, 5, kWhite), 0);
}

int fail_lock(ZYN_Surface *) { return -1; }

// Makes locking fail and checks that the drawing calls pass the error on and leave the pixels
// alone. The hooks live on the stack, so the global pointer has to be put back before the test
// returns.
TEST(Primitives, FailedLocksAreReported) {
  ZYN_VideoHooks hooks{};
  hooks.lock_hw_surface = fail_lock;
  ZYN_VideoHooks *saved = zyn_video_hooks;
  zyn_video_hooks = &hooks;
  Surf s(rgb32(8, 8));
  // Marks the surface as a hardware one so that locking it goes through the failing hook.
  s->flags |= ZYN_SURFACE_HARDWARE;
  EXPECT_EQ(pixelColor(s, 1, 1, kWhite), -1);
  EXPECT_EQ(hlineColor(s, 0, 5, 1, kWhite), -1);
  EXPECT_EQ(vlineColor(s, 1, 0, 5, kWhite), -1);
  EXPECT_EQ(boxColor(s, 0, 0, 5, 5, kWhite), -1);
  EXPECT_EQ(boxColor(s, 0, 0, 5, 5, 0xFFFFFF80u), -1);
  EXPECT_EQ(lineColor(s, 0, 0, 5, 3, kWhite), -1);
  EXPECT_EQ(circleColor(s, 4, 4, 3, kWhite), -1);
  EXPECT_EQ(aalineColor(s, 0, 0, 7, 2, kWhite), -1);
  EXPECT_EQ(aacircleColor(s, 4, 4, 3, kWhite), -1);
  // Undone before the surface is read and freed, so both happen with the flag and the hooks back
  // in their former state.
  s->flags &= ~ZYN_SURFACE_HARDWARE;
  zyn_video_hooks = saved;
  EXPECT_EQ(count_set(s), 0);
}

TEST(Text, FontTableAndGlyphCache) {
  const uint8_t *f = zyndraw::builtin_font();
  const uint8_t a[8] = {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00};
  EXPECT_EQ(std::memcmp(f + 'A' * 8, a, 8), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f[' ' * 8 + i], 0);
  // Every printable character has ink.
  for (int c = 33; c < 127; ++c) {
    int ink = 0;
    for (int i = 0; i < 8; ++i) ink |= f[c * 8 + i];
    EXPECT_NE(ink, 0) << c;
  }

  // Setting a font empties the glyph cache, so the first 'x' below has to be rendered whatever ran
  // before.
  gfxPrimitivesSetFont(nullptr, 8, 8);
  Surf s(rgb32(64, 8));
  // The counter covers the whole process and is not reset, so the checks compare with this
  // starting value.
  uint64_t n0 = zyndraw::glyph_render_count();
  ASSERT_EQ(characterColor(s, 0, 0, 'x', kWhite), 0);
  ASSERT_EQ(characterColor(s, 8, 0, 'x', kWhite), 0);
  EXPECT_EQ(zyndraw::glyph_render_count(), n0 + 1);
  // The cache keeps one colour for each character, so the same letter in red is rendered again.
  ASSERT_EQ(characterColor(s, 16, 0, 'x', 0xFF0000FFu), 0);
  EXPECT_EQ(zyndraw::glyph_render_count(), n0 + 2);
  // Choosing the same font again still drops the cache, so even an unchanged letter and colour
  // cost a third rendering.
  gfxPrimitivesSetFont(nullptr, 8, 8);
  ASSERT_EQ(characterColor(s, 24, 0, 'x', 0xFF0000FFu), 0);
  EXPECT_EQ(zyndraw::glyph_render_count(), n0 + 3);

  // A 4x2 font of its own.
  static const uint8_t tiny[256 * 2] = {};
  // Static because the text code keeps the pointer and reads the data later, when a glyph is
  // rendered.
  static uint8_t font[256 * 2];
  std::memcpy(font, tiny, sizeof font);
  // Four pixels wide means that the upper four bits count: 0xA0 starts with 1010, drawn as "#.#.",
  // and 0x50 with 0101.
  font['k' * 2] = 0xA0;
  font['k' * 2 + 1] = 0x50;
  gfxPrimitivesSetFont(font, 4, 2);
  Surf t(rgb32(8, 2));
  ASSERT_EQ(stringColor(t, 0, 0, "kk", kWhite), 0);
  EXPECT_EQ(picture(t), art({"#.#.#.#.", ".#.#.#.#"}));
  // A null pointer selects the built-in font whatever the sizes are, so later tests do not draw
  // with this tiny one.
  gfxPrimitivesSetFont(nullptr, 0, 0);
}


// The opaque span stores of every level give the reference's bytes for every
// pixel size, alignment (also those where long spans continue from a 32-byte
// boundary) and the short lengths where the overlapping stores meet; nothing
// outside the span changes.
TEST(Primitives, SpanFillsMatchScalar) {
  const zyndraw::FillSpan levels[] = {zyndraw::fill_span_sse2, zyndraw::fill_span_avx2};
  const uint32_t values[] = {0x89ABCDEFu, 0x00FF0012u};
  for (zyndraw::FillSpan fill : levels)
    for (int bpp = 1; bpp <= 4; ++bpp)
      for (uint32_t v : values)
        for (int n = -1; n <= 130; ++n)
          for (int offset : {0, 3, 4, 6, 8, 12, 20, 28, 30}) {
            std::vector<uint8_t> want(4 * 140 + 48, 0x5A), got(want);
            zyndraw::fill_span_scalar(want.data() + offset, n, bpp, v);
            fill(got.data() + offset, n, bpp, v);
            ASSERT_EQ(want, got) << "bpp " << bpp << " n " << n << " offset " << offset;
          }
}

// The batch stores give the reference's bytes: batches of spans of every
// short length (where the overlapping stores of each size meet) and some
// long ones, at every phase of the buffer's alignment, offsets on both sides
// of the base, empty and negative counts; nothing outside the spans changes.
TEST(Primitives, SpanBatchesMatchScalar) {
  const zyndraw::FillSpans levels[] = {zyndraw::fill_spans_sse2, zyndraw::fill_spans_avx2,
                                       zyndraw::fill_spans_active};
  std::mt19937 rng(5);
  for (zyndraw::FillSpans fill : levels)
    for (int bpp = 1; bpp <= 4; ++bpp)
      for (int round = 0; round < 40; ++round) {
        const int row = 600;  // bytes per span slot: spans never overlap
        std::vector<zyndraw::SpanAt> spans;
        for (int i = 0; i < 24; ++i) {
          const int len = round < 30 ? static_cast<int>(rng() % 70) - 2 : static_cast<int>(rng() % 140);
          const int at = static_cast<int>(rng() % 16);
          spans.push_back({static_cast<intptr_t>((i - 12) * row + at * bpp), len});
        }
        const uint32_t v = static_cast<uint32_t>(rng());
        const size_t phase = round % 8;
        std::vector<uint8_t> want(24 * row + 64, 0x5A), got(want);
        uint8_t *wb = want.data() + 12 * row + phase, *gb = got.data() + 12 * row + phase;
        zyndraw::fill_spans_scalar(wb, spans.data(), static_cast<int>(spans.size()), bpp, v);
        fill(gb, spans.data(), static_cast<int>(spans.size()), bpp, v);
        ASSERT_EQ(want, got) << "bpp " << bpp << " round " << round;
      }
}

// The mirrored-row stores give the reference's bytes: rows of every short
// half width (and skipped rows), both directions from the centre, every
// phase of alignment, each pixel size.
TEST(Primitives, MirroredRowsMatchScalar) {
  const zyndraw::FillMirrored levels[] = {zyndraw::fill_mirrored_sse2, zyndraw::fill_mirrored_avx2,
                                          zyndraw::fill_mirrored_active};
  std::mt19937 rng(7);
  const int pitch = 4 * 200 + 16, rows = 40;
  for (zyndraw::FillMirrored fill : levels)
    for (int bpp = 1; bpp <= 4; ++bpp)
      for (int round = 0; round < 12; ++round) {
        std::vector<int32_t> half(rows);
        for (int &h : half) h = static_cast<int>(rng() % 80) - (round % 3 == 0 ? 2 : 0);
        const uint32_t v = static_cast<uint32_t>(rng());
        std::vector<uint8_t> want(pitch * (2 * rows + 1) + 64, 0xA5), got(want);
        const size_t centre = static_cast<size_t>(pitch) * rows + 4 * 100 + round % 8;
        zyndraw::fill_mirrored_scalar(want.data() + centre, pitch, half.data(), rows, bpp, v);
        fill(got.data() + centre, pitch, half.data(), rows, bpp, v);
        ASSERT_EQ(want, got) << "bpp " << bpp << " round " << round;
      }
}

}  // namespace
