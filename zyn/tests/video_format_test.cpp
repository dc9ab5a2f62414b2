// Pixel formats, colour mapping, palettes and translation tables.
#include <gtest/gtest.h>

#include <cstring>

#include "zyn/video/video_internal.h"
#include "zyn/zyn.h"

namespace {

// One row pairs a ZYN_AllocFormat request with its expected result. A loss is 8 minus the field's
// width and a shift is the position of its lowest bit, so red 0xF800 has loss 3 and shift 11. An
// absent alpha field has loss 8.
struct FormatCase {
  int depth;
  uint32_t rm, gm, bm, am;  // requested masks
  uint32_t er, eg, eb;      // expected masks
  int rl, gl, bl, al;       // expected losses
  int rs, gs, bs;           // expected shifts
};

// Rows with all-zero masks check the layout chosen from the depth alone: 16 bits gives the spare
// bit to green, while 15 and 12 split evenly. Rows with masks must get exactly those masks back.
TEST(VideoFormat, DerivesMasksLossesAndShifts) {
  const FormatCase cases[] = {
      {15, 0, 0, 0, 0, 0x7C00, 0x03E0, 0x001F, 3, 3, 3, 8, 10, 5, 0},
      {16, 0, 0, 0, 0, 0xF800, 0x07E0, 0x001F, 3, 2, 3, 8, 11, 5, 0},
      {24, 0, 0, 0, 0, 0xFF0000, 0x00FF00, 0x0000FF, 0, 0, 0, 8, 16, 8, 0},
      {32, 0, 0, 0, 0, 0xFF0000, 0x00FF00, 0x0000FF, 0, 0, 0, 8, 16, 8, 0},
      {12, 0, 0, 0, 0, 0xF00, 0x0F0, 0x00F, 4, 4, 4, 8, 8, 4, 0},
      {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0, 0, 8, 16},
      {16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0x0F00, 0x00F0, 0x000F, 4, 4, 4, 4, 8, 4, 0},
      // A field wider than 8 bits keeps loss 0 instead of going negative.
      {32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0, 0x3FF00000, 0x000FFC00, 0x000003FF, 0, 0, 0, 8, 20, 10, 0},
  };
  for (const FormatCase &c : cases) {
    SCOPED_TRACE(c.depth);
    ZYN_PixelFormat *f = ZYN_AllocFormat(c.depth, c.rm, c.gm, c.bm, c.am);
    ASSERT_NE(f, nullptr);
    // Bits round up to whole bytes, so 15 gives (15 + 7) / 8 = 2 and 12 also gives 2.
    EXPECT_EQ(f->bytes_per_pixel, (c.depth + 7) / 8);
    EXPECT_EQ(f->red_mask, c.er);
    EXPECT_EQ(f->green_mask, c.eg);
    EXPECT_EQ(f->blue_mask, c.eb);
    EXPECT_EQ(f->red_loss, c.rl);
    EXPECT_EQ(f->green_loss, c.gl);
    EXPECT_EQ(f->blue_loss, c.bl);
    EXPECT_EQ(f->alpha_loss, c.al);
    EXPECT_EQ(f->red_shift, c.rs);
    EXPECT_EQ(f->green_shift, c.gs);
    EXPECT_EQ(f->blue_shift, c.bs);
    EXPECT_EQ(f->surface_alpha, 255);
    EXPECT_EQ(f->palette, nullptr);
    ZYN_FreeFormat(f);
  }
}

// Palettes come with the format: depth 1 starts as white then black, depth 8 without masks starts
// black, and depth 8 with masks is filled from the fields of each index.
TEST(VideoFormat, PaletteFormats) {
  ZYN_PixelFormat *one = ZYN_AllocFormat(1, 0, 0, 0, 0);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(one->palette, nullptr);
  EXPECT_EQ(one->palette->color_count, 2);
  EXPECT_EQ(one->palette->entries[0].red, 255);
  EXPECT_EQ(one->palette->entries[0].blue, 255);
  EXPECT_EQ(one->palette->entries[1].red, 0);
  // A format without colour fields reports loss 8, the same value as an absent alpha field.
  EXPECT_EQ(one->red_loss, 8);
  ZYN_FreeFormat(one);

  ZYN_PixelFormat *eight = ZYN_AllocFormat(8, 0, 0, 0, 0);
  ASSERT_NE(eight, nullptr);
  EXPECT_EQ(eight->palette->color_count, 256);
  EXPECT_EQ(eight->palette->entries[200].green, 0);
  ZYN_FreeFormat(eight);

  // 3-3-2 masks: the palette repeats each field's bits downwards.
  ZYN_PixelFormat *rgb332 = ZYN_AllocFormat(8, 0xE0, 0x1C, 0x03, 0);
  ASSERT_NE(rgb332, nullptr);
  // Index 0xFF sets all the field bits. Shifting alone would stop at 7 << 5 = 224 for red and 3 <<
  // 6 = 192 for blue; repeating the bits fills the byte to 255.
  EXPECT_EQ(rgb332->palette->entries[0xFF].red, 255);
  EXPECT_EQ(rgb332->palette->entries[0xFF].blue, 255);
  EXPECT_EQ(rgb332->palette->entries[0x20].red, 36);   // 001 -> 00100100
  EXPECT_EQ(rgb332->palette->entries[0x01].blue, 85);  // 01 -> 01010101
  EXPECT_EQ(rgb332->palette->entries[0x04].green, 36);
  ZYN_FreeFormat(rgb332);

  // A zero field mask at depth 8 gives colour 0 for that field and ends.
  ZYN_PixelFormat *red_only = ZYN_AllocFormat(8, 0xE0, 0, 0, 0);
  ASSERT_NE(red_only, nullptr);
  EXPECT_EQ(red_only->palette->entries[0xE0].red, 255);
  EXPECT_EQ(red_only->palette->entries[0xE0].green, 0);
  ZYN_FreeFormat(red_only);

  // Depths 0 and 33 lie just outside the accepted range, whose ends 1 and 32 are both allocated
  // successfully in these tests.
  EXPECT_EQ(ZYN_AllocFormat(0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(ZYN_AllocFormat(33, 0, 0, 0, 0), nullptr);
}

TEST(VideoFormat, MapAndGetRGB) {
  ZYN_PixelFormat *f565 = ZYN_AllocFormat(16, 0, 0, 0, 0);
  ZYN_PixelFormat *f8888 = ZYN_AllocFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  ZYN_PixelFormat *f888 = ZYN_AllocFormat(24, 0, 0, 0, 0);
  ZYN_PixelFormat *f444 = ZYN_AllocFormat(12, 0, 0, 0, 0);
  // Nine bits hold three 3-bit fields at shifts 6, 3 and 0. They expand to 224 at most, unlike the
  // same field width in an 8-bit palette, which reaches 255.
  ZYN_PixelFormat *f233 = ZYN_AllocFormat(8 + 1, 0x1C0, 0x38, 0x07, 0);
  ASSERT_TRUE(f565 && f8888 && f888 && f444 && f233);
  EXPECT_EQ(ZYN_MapRGB(f565, 255, 255, 255), 0xFFFFu);
  // Each channel loses its low bits before it is shifted into place: 0x10 becomes 2 << 11, 0x20
  // becomes 8 << 5 and 0x30 becomes 6, which together give 0x1106.
  EXPECT_EQ(ZYN_MapRGB(f565, 0x10, 0x20, 0x30), (0x10u >> 3 << 11) | (0x20u >> 2 << 5) | (0x30u >> 3));
  // Mapping without an alpha argument fills an existing alpha field with 255. On the 24-bit format
  // below, which has no such field, the alpha of 128 simply disappears.
  EXPECT_EQ(ZYN_MapRGB(f8888, 1, 2, 3), 0xFF010203u);
  EXPECT_EQ(ZYN_MapRGBA(f8888, 0, 0, 0, 128), 0x80000000u);
  EXPECT_EQ(ZYN_MapRGBA(f888, 1, 2, 3, 128), 0x010203u);

  struct Expand {
    const ZYN_PixelFormat *f;
    uint32_t pixel;
    uint8_t r, g, b, a;
  };
  // A field v expands to (v << loss) + (v >> (8 - 2 * loss)), so 5-bit 31 gives 248 + 7 = 255. At
  // loss 5 the second shift would be negative, so only the first term remains. Formats without an
  // alpha field read as opaque.
  const Expand cases[] = {
      {f565, 0xFFFF, 255, 255, 255, 255},
      {f565, 0x0841, 8, 8, 8, 255},
      {f565, 0x8410, 132, 130, 132, 255},  // 16 -> 128 + 4, 32 -> 128 + 2
      {f444, 0xFFF, 255, 255, 255, 255},   // 4-bit 15 -> 255
      {f233, 0x1FF, 224, 224, 224, 255},   // 3-bit 7 -> 224 (no second term)
      {f8888, 0x80FF0000, 255, 0, 0, 128},
      {f888, 0x123456, 0x12, 0x34, 0x56, 255},
  };
  for (const Expand &c : cases) {
    uint8_t r, g, b, a;
    ZYN_GetRGBA(c.pixel, c.f, &r, &g, &b, &a);
    EXPECT_EQ(r, c.r) << std::hex << c.pixel;
    EXPECT_EQ(g, c.g) << std::hex << c.pixel;
    EXPECT_EQ(b, c.b) << std::hex << c.pixel;
    EXPECT_EQ(a, c.a) << std::hex << c.pixel;
  }
  ZYN_FreeFormat(f565);
  ZYN_FreeFormat(f8888);
  ZYN_FreeFormat(f888);
  ZYN_FreeFormat(f444);
  ZYN_FreeFormat(f233);
}

TEST(VideoFormat, NearestColourAndPaletteLookups) {
  ZYN_PixelFormat *f = ZYN_AllocFormat(8, 0, 0, 0, 0);
  ASSERT_NE(f, nullptr);
  ZYN_Color *e = f->palette->entries;
  e[3] = {10, 20, 30, 0};
  e[7] = {10, 20, 30, 0};
  e[9] = {200, 200, 200, 0};
  // Entries 3 and 7 are equal, and the lower index wins. The next two lookups have no exact match
  // and must settle on the closest entry.
  EXPECT_EQ(ZYN_FindColor(f->palette, 10, 20, 30), 3);
  EXPECT_EQ(ZYN_MapRGB(f, 11, 21, 31), 3u);
  EXPECT_EQ(ZYN_MapRGB(f, 190, 210, 200), 9u);
  uint8_t r, g, b, a;
  ZYN_GetRGBA(9, f, &r, &g, &b, &a);
  EXPECT_EQ(r, 200);
  // The fourth byte of entry 9 is 0, yet the pixel reads as opaque: alpha does not come from the
  // palette entry.
  EXPECT_EQ(a, 255);
  // Pixel values past a short palette read as black.
  f->palette->color_count = 4;
  // Entry 9 still holds 200 in memory, so reading 0 shows that color_count sets the limit, not the
  // allocated size.
  ZYN_GetRGB(9, f, &r, &g, &b);
  EXPECT_EQ(r, 0);
  ZYN_FreeFormat(f);
}

TEST(VideoFormat, ColourCubeAndGamma) {
  ZYN_Color c[256];
  // The fill value makes an untouched entry recognisable, which the depth 4 call relies on.
  std::memset(c, 0x5A, sizeof c);
  ZYN_DitherColors(c, 4);
  EXPECT_EQ(c[0].red, 0x5A);  // other depths are left alone
  ZYN_DitherColors(c, 8);
  struct Cube {
    int i;
    uint8_t r, g, b;
  };
  // The index is read as 3-3-2 fields with repeated bits: 0x25 is 001 001 01, giving 36, 36 and
  // 85, and 0x40 has red 010, giving 01001001 = 73.
  const Cube cube[] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {0xE0, 255, 0, 0},
                       {0x1C, 0, 255, 0}, {0x03, 0, 0, 255}, {0x25, 36, 36, 85}, {0x40, 73, 0, 0}};
  for (const Cube &k : cube) {
    EXPECT_EQ(c[k.i].red, k.r) << k.i;
    EXPECT_EQ(c[k.i].green, k.g) << k.i;
    EXPECT_EQ(c[k.i].blue, k.b) << k.i;
  }
  uint16_t ramp[3 * 256];
  for (int i = 0; i < 256; ++i) {
    // The ramp is three runs of 256 values in the order red, green, blue. Multiplying by 257 puts
    // the same byte in both halves, and the result is the high byte: green 10 gives 65535 - 2570 =
    // 0xF5F5, so 245.
    ramp[i] = static_cast<uint16_t>(i * 257);
    ramp[256 + i] = static_cast<uint16_t>(65535 - i * 257);
    ramp[512 + i] = 0x1234;
  }
  ZYN_Color in[2] = {{0, 10, 255, 0}, {128, 128, 128, 0}}, out[2];
  ZYN_ApplyGamma(ramp, in, out, 2);
  EXPECT_EQ(out[0].red, 0);
  EXPECT_EQ(out[0].green, 245);
  EXPECT_EQ(out[0].blue, 0x12);
  EXPECT_EQ(out[1].red, 128);
}

// Translation tables built by mapping a palette surface onto another surface.
TEST(VideoFormat, TranslationTables) {
  ZYN_Surface *src = ZYN_CreateRGBSurface(0, 4, 1, 8, 0, 0, 0, 0);
  ZYN_Surface *dst8 = ZYN_CreateRGBSurface(0, 4, 1, 8, 0, 0, 0, 0);
  ZYN_Surface *dst32 = ZYN_CreateRGBSurface(0, 4, 1, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  ZYN_Surface *dst24 = ZYN_CreateRGBSurface(0, 4, 1, 24, 0, 0, 0, 0);
  ASSERT_TRUE(src && dst8 && dst32 && dst24);
  for (int i = 0; i < 256; ++i) {
    src->format->palette->entries[i] = {static_cast<uint8_t>(i), 0, 0, 0};
    dst8->format->palette->entries[i] = {static_cast<uint8_t>(i), 0, 0, 0};
  }
  // A 16-colour source equal to the first 16 destination entries: identity.
  src->format->palette->color_count = 16;
  // A null translation together with same_layout 1 means that indices can be copied unchanged, so
  // code using the map must not expect a table after each successful call.
  ASSERT_EQ(ZYN_MapSurface(src, dst8), 0);
  EXPECT_EQ(src->blit_map->translation, nullptr);
  EXPECT_EQ(src->blit_map->same_layout, 1);

  // A different palette gives a table of 256 entries; past the source
  // palette the entries are 0.
  src->format->palette->entries[1] = {100, 0, 0, 0};
  ASSERT_EQ(ZYN_MapSurface(src, dst8), 0);
  ASSERT_NE(src->blit_map->translation, nullptr);
  // Source entry 1 is now red 100, which the destination palette holds exactly at index 100. Entry
  // 5 still matches itself.
  EXPECT_EQ(src->blit_map->translation[1], 100);
  EXPECT_EQ(src->blit_map->translation[5], 5);
  EXPECT_EQ(src->blit_map->translation[255], 0);
  EXPECT_EQ(src->blit_map->same_layout, 0);

  // 1-to-N: destination pixels with the surface alpha in the alpha field.
  ZYN_SetAlpha(src, 0, 0);
  // The value goes straight into the format because ZYN_SetAlpha without the alpha flag resets it
  // to 255.
  src->format->surface_alpha = 0x40;
  ASSERT_EQ(ZYN_MapSurface(src, dst32), 0);
  uint32_t e;
  // Table entries for this target are four bytes each, so entry 1 starts at byte 4. Its value is
  // alpha 0x40 above red 100, which is 0x64.
  std::memcpy(&e, src->blit_map->translation + 4 * 1, 4);
  EXPECT_EQ(e, 0x40640000u);
  std::memcpy(&e, src->blit_map->translation + 4 * 200, 4);
  EXPECT_EQ(e, 0u);
  ASSERT_EQ(ZYN_MapSurface(src, dst24), 0);
  // A 24-bit target also uses four-byte entries. It has no alpha field, so the surface alpha
  // leaves no trace.
  std::memcpy(&e, src->blit_map->translation + 4 * 1, 4);
  EXPECT_EQ(e, 0x640000u);
  ZYN_FreeSurface(src);
  ZYN_FreeSurface(dst8);
  ZYN_FreeSurface(dst32);
  ZYN_FreeSurface(dst24);
}

// A blit map remembers its target and the target's format stamp. Changing the target's format
// gives it a new stamp, and the mismatch tells the next blit to rebuild the map.
TEST(VideoFormat, FormatStampsInvalidateMaps) {
  ZYN_Surface *a = ZYN_CreateRGBSurface(0, 2, 2, 32, 0, 0, 0, 0);
  ZYN_Surface *b = ZYN_CreateRGBSurface(0, 2, 2, 16, 0, 0, 0, 0);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->format_stamp, b->format_stamp);
  ZYN_Rect r = {0, 0, 2, 2};
  ASSERT_EQ(ZYN_UpperBlit(a, nullptr, b, &r), 0);
  EXPECT_EQ(a->blit_map->target, b);
  uint32_t old = b->format_stamp;
  ASSERT_NE(ZYN_ReallocFormat(b, 16, 0x7C00, 0x03E0, 0x1F, 0), nullptr);
  EXPECT_NE(b->format_stamp, old);
  EXPECT_NE(a->blit_map->format_stamp, b->format_stamp);  // stale now
  ASSERT_EQ(ZYN_UpperBlit(a, nullptr, b, &r), 0);
  EXPECT_EQ(a->blit_map->format_stamp, b->format_stamp);
  ZYN_FreeSurface(a);
  ZYN_FreeSurface(b);
}

}  // namespace
