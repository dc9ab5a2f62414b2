// Surfaces: creation limits and pitches, clipping, blit dispatch, fills,
// locking, reference counts, keys and alpha, conversion and stretching.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "zyn/video/video_internal.h"
#include "zyn/zyn.h"

namespace {

// Holding the message as a std::string makes the comparisons below go by text instead of by
// pointer.
std::string error() { return ZYN_GetError(); }

// Returns the raw pixel value, not a colour. Rows may be padded, so the offset must use the pitch
// and not the width. Coordinates are not checked, and the depth must fill whole bytes.
uint32_t pixel_at(ZYN_Surface *s, int x, int y) {
  return zyn_read_pixel(static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->bytes_per_pixel,
                        s->format->bytes_per_pixel);
}

// Writes straight to memory, past the clip rectangle and without locking, so the caller must keep
// x and y inside the surface.
void set_pixel(ZYN_Surface *s, int x, int y, uint32_t v) {
  zyn_write_pixel(static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->bytes_per_pixel,
                  s->format->bytes_per_pixel, v);
}

// The limits are tested at their edges: at 32 bits a width of 16383 needs 65532 bytes a row, which
// still fits in 16 bits, while 16384 would need 65536. The width is refused even at depth 8.
TEST(VideoSurface, SizeLimitsAndPitch) {
  ZYN_ClearError();
  EXPECT_EQ(ZYN_CreateRGBSurface(0, 16384, 1, 8, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(error(), "Width or height is too large");
  EXPECT_EQ(ZYN_CreateRGBSurface(0, 1, 65536, 8, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(ZYN_CreateRGBSurface(0, -1, 1, 8, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(ZYN_CreateRGBSurface(0, 1, 1, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(ZYN_CreateRGBSurface(0, 1, 1, 33, 0, 0, 0, 0), nullptr);
  ZYN_Surface *wide = ZYN_CreateRGBSurface(0, 16383, 1, 32, 0, 0, 0, 0);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->pitch, 65532);
  ZYN_FreeSurface(wide);

  struct PitchCase {
    int w, depth, pitch;
  };
  // A row is packed to whole bytes and then rounded up to a multiple of 4: 33 pixels of 1 bit need
  // 5 bytes and get 8, and 5 pixels of 15 bits need 10 and get 12.
  const PitchCase cases[] = {{3, 8, 4}, {3, 24, 12}, {9, 1, 4}, {33, 1, 8}, {9, 4, 8},
                             {7, 4, 4}, {3, 16, 8}, {5, 15, 12}, {1, 32, 4}, {3, 12, 8}};
  for (const PitchCase &c : cases) {
    ZYN_Surface *s = ZYN_CreateRGBSurface(0, c.w, 1, c.depth, 0, 0, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->pitch, c.pitch) << c.w << "x" << c.depth;
    EXPECT_EQ(s->ref_count, 1);
    EXPECT_EQ(s->clip.w, c.w);
    ZYN_FreeSurface(s);
  }
  uint8_t buf[64];
  // Ten 32-bit pixels need 40 bytes, more than the 32 given. The next call fails with a pitch too
  // large for 16 bits.
  EXPECT_EQ(ZYN_CreateRGBSurfaceFrom(buf, 10, 2, 32, 8, 0, 0, 0, 0), nullptr);  // pitch too small
  EXPECT_EQ(ZYN_CreateRGBSurfaceFrom(buf, 10, 2, 32, 70000, 0, 0, 0, 0), nullptr);
  // The surface uses the caller's buffer without copying it. The flag marks memory that the
  // surface does not own, which matters here because buf is on the stack and must not be freed.
  ZYN_Surface *from = ZYN_CreateRGBSurfaceFrom(buf, 4, 2, 32, 16, 0, 0, 0, 0);
  ASSERT_NE(from, nullptr);
  EXPECT_TRUE(from->flags & ZYN_SURFACE_PREALLOCATED);
  EXPECT_EQ(from->pixels, buf);
  EXPECT_EQ(from->clip.w, 4);
  EXPECT_EQ(from->clip.h, 2);
  ZYN_FreeSurface(from);
}

TEST(VideoSurface, ClipRectangles) {
  ZYN_Surface *s = ZYN_CreateRGBSurface(0, 20, 10, 8, 0, 0, 0, 0);
  ASSERT_NE(s, nullptr);
  // The rectangle is cut to the 20x10 surface: x from -5 to 5 leaves 0 to 5, and y from 2 to 22
  // leaves 2 to 10.
  ZYN_Rect r = {-5, 2, 10, 20};
  EXPECT_EQ(ZYN_SetClipRect(s, &r), 1);
  ZYN_Rect got;
  ZYN_GetClipRect(s, &got);
  EXPECT_EQ(got.x, 0);
  EXPECT_EQ(got.y, 2);
  EXPECT_EQ(got.w, 5);
  EXPECT_EQ(got.h, 8);
  ZYN_Rect outside = {30, 0, 5, 5};
  // The result tells whether any area is left to draw on. A null rectangle restores the whole
  // surface, and a null surface gives 0.
  EXPECT_EQ(ZYN_SetClipRect(s, &outside), 0);
  EXPECT_EQ(ZYN_SetClipRect(s, nullptr), 1);
  EXPECT_EQ(ZYN_SetClipRect(nullptr, nullptr), 0);
  ZYN_FreeSurface(s);
}

TEST(VideoSurface, UpperBlitClipping) {
  ZYN_Surface *src = ZYN_CreateRGBSurface(0, 20, 20, 8, 0, 0, 0, 0);
  ZYN_Surface *dst = ZYN_CreateRGBSurface(0, 20, 20, 8, 0, 0, 0, 0);
  ASSERT_TRUE(src && dst);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) set_pixel(src, x, y, static_cast<uint32_t>(y * 20 + x) & 0xFF);
  // Five source columns lie left of the surface. Cutting them moves the destination right by the
  // same amount, so the rectangle comes back as 5,0 with size 5x10, and source pixel (4,9) lands
  // at (9,9).
  ZYN_Rect from = {-5, 0, 10, 10}, to = {0, 0, 0, 0};
  ASSERT_EQ(ZYN_UpperBlit(src, &from, dst, &to), 0);
  EXPECT_EQ(to.x, 5);
  EXPECT_EQ(to.y, 0);
  EXPECT_EQ(to.w, 5);
  EXPECT_EQ(to.h, 10);
  EXPECT_EQ(pixel_at(dst, 5, 0), 0u);
  EXPECT_EQ(pixel_at(dst, 9, 9), 9u * 20 + 4);
  EXPECT_EQ(pixel_at(dst, 10, 0), 0u);

  ZYN_Rect clip = {0, 0, 4, 4};
  ZYN_SetClipRect(dst, &clip);
  ZYN_Rect away = {10, 10, 0, 0};
  // A blit that is clipped away entirely still succeeds, and the zero size written back is the
  // only sign that nothing was drawn.
  EXPECT_EQ(ZYN_UpperBlit(src, nullptr, dst, &away), 0);
  EXPECT_EQ(away.w, 0);
  EXPECT_EQ(away.h, 0);
  // The width and height of a destination rectangle are ignored on input, so zeros do not prevent
  // the blit. On return they hold the drawn size, here the 2x1 corner left inside the clip.
  ZYN_Rect partly = {2, 3, 0, 0};
  EXPECT_EQ(ZYN_UpperBlit(src, nullptr, dst, &partly), 0);
  EXPECT_EQ(partly.w, 2);
  EXPECT_EQ(partly.h, 1);
  EXPECT_EQ(pixel_at(dst, 3, 3), 1u);
  // A negative destination skips source pixels instead: (3,2) lands at (0,0), so the value there
  // is 43.
  ZYN_Rect left = {-3, -2, 0, 0};
  EXPECT_EQ(ZYN_UpperBlit(src, nullptr, dst, &left), 0);
  EXPECT_EQ(left.x, 0);
  EXPECT_EQ(left.w, 4);
  EXPECT_EQ(pixel_at(dst, 0, 0), 2u * 20 + 3);

  ZYN_ClearError();
  EXPECT_EQ(ZYN_UpperBlit(nullptr, nullptr, dst, nullptr), -1);
  EXPECT_EQ(error(), "ZYN_UpperBlit: passed a NULL surface");
  ASSERT_EQ(ZYN_LockSurface(src), 0);
  // Locks nest. After two locks and one unlock the count is still 1, and the blit is refused until
  // the count reaches 0.
  ASSERT_EQ(ZYN_LockSurface(src), 0);
  ZYN_UnlockSurface(src);
  EXPECT_EQ(src->lock_count, 1);
  EXPECT_EQ(ZYN_UpperBlit(src, nullptr, dst, nullptr), -1);
  EXPECT_EQ(error(), "Surfaces must not be locked during blit");
  ZYN_UnlockSurface(src);
  ZYN_UnlockSurface(src);  // extra unlock does nothing
  EXPECT_EQ(src->lock_count, 0);
  EXPECT_EQ(ZYN_UpperBlit(src, nullptr, dst, nullptr), 0);
  ZYN_FreeSurface(src);
  ZYN_FreeSurface(dst);
}

TEST(VideoSurface, FillRect) {
  struct FillCase {
    int depth;
    uint32_t color;
  };
  // Colours with bits above the pixel size must lose them: 0x1A5 is stored as 0xA5 at depth 8, and
  // 0xAB123456 as 0x123456 at depth 24.
  const FillCase cases[] = {{8, 0x1A5}, {16, 0x12345}, {24, 0xAB123456}, {32, 0xDEADBEEF}, {32, 0}};
  for (const FillCase &c : cases) {
    ZYN_Surface *s = ZYN_CreateRGBSurface(0, 7, 5, c.depth, 0, 0, 0, 0);
    ASSERT_NE(s, nullptr);
    ZYN_Rect clip = {1, 1, 5, 3};
    ZYN_SetClipRect(s, &clip);
    // The clip covers x 1 to 6 and y 1 to 4, the request x -2 to 3 and y 2 to 11. The overlap, 2x2
    // at (1,2), is written back into r.
    ZYN_Rect r = {-2, 2, 5, 9};
    ASSERT_EQ(ZYN_FillRect(s, &r, c.color), 0);
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.y, 2);
    EXPECT_EQ(r.w, 2);
    EXPECT_EQ(r.h, 2);
    int bits = c.depth == 24 ? 24 : c.depth;
    // Depth 32 is handled apart because shifting a 32-bit value by 32 is undefined.
    uint32_t want = bits >= 32 ? c.color : c.color & ((1u << bits) - 1);
    if (c.depth == 8) want = c.color & 0xFF;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        bool in = x >= 1 && x < 3 && y >= 2 && y < 4;
        EXPECT_EQ(pixel_at(s, x, y), in ? want : 0u) << c.depth << " " << x << "," << y;
      }
    ZYN_FreeSurface(s);
  }
  const struct {
    int depth;
    const char *msg;
  } refused[] = {{1, "1-bpp rect fill not yet implemented"},
                 {4, "4-bpp rect fill not yet implemented"},
                 {2, "Fill rect on unsupported surface format"}};
  // Surfaces with pixels smaller than a byte can be created but not filled, and the message
  // depends on the depth.
  for (const auto &c : refused) {
    ZYN_Surface *s = ZYN_CreateRGBSurface(0, 8, 2, c.depth, 0, 0, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ZYN_FillRect(s, nullptr, 1), -1);
    EXPECT_EQ(error(), c.msg);
    ZYN_FreeSurface(s);
  }
}

TEST(VideoSurface, RefCountAndKeys) {
  ZYN_Surface *s = ZYN_CreateRGBSurface(0, 4, 4, 16, 0, 0, 0, 0);
  ZYN_Surface *d = ZYN_CreateRGBSurface(0, 4, 4, 32, 0, 0, 0, 0);
  ASSERT_TRUE(s && d);
  s->ref_count = 2;
  // With two references the call only lowers the count, so the surface stays valid for the rest of
  // the test.
  ZYN_FreeSurface(s);
  EXPECT_EQ(s->ref_count, 1);

  EXPECT_EQ(ZYN_SetColorKey(s, ZYN_SURFACE_COLORKEY, 5), 0);
  EXPECT_TRUE(s->flags & ZYN_SURFACE_COLORKEY);
  EXPECT_EQ(s->format->color_key, 5u);
  ASSERT_EQ(ZYN_UpperBlit(s, nullptr, d, nullptr), 0);
  EXPECT_EQ(s->blit_map->target, d);
  EXPECT_EQ(ZYN_SetColorKey(s, ZYN_SURFACE_COLORKEY, 5), 0);
  EXPECT_EQ(s->blit_map->target, d);  // unchanged request keeps the map
  // Passing the active flag counts as a request for run-length encoding. The flags therefore
  // change, and the existing blit map is dropped.
  EXPECT_EQ(ZYN_SetColorKey(s, ZYN_SURFACE_COLORKEY | ZYN_SURFACE_RLE_ACTIVE, 5), 0);
  EXPECT_TRUE(s->flags & ZYN_SURFACE_RLE_REQUESTED);
  EXPECT_EQ(s->blit_map->target, nullptr);
  // Clearing the key flag also withdraws the encoding request and sets the stored key to 0,
  // whatever key is passed.
  EXPECT_EQ(ZYN_SetColorKey(s, 0, 5), 0);
  EXPECT_FALSE(s->flags & (ZYN_SURFACE_COLORKEY | ZYN_SURFACE_RLE_REQUESTED));
  EXPECT_EQ(s->format->color_key, 0u);

  EXPECT_EQ(ZYN_SetAlpha(s, ZYN_SURFACE_ALPHA, 100), 0);
  EXPECT_EQ(s->format->surface_alpha, 100);
  ASSERT_EQ(ZYN_UpperBlit(s, nullptr, d, nullptr), 0);
  EXPECT_EQ(ZYN_SetAlpha(s, ZYN_SURFACE_ALPHA, 50), 0);
  EXPECT_EQ(s->blit_map->target, d);  // same flags, neither value opaque
  // Going from 50 to 255 crosses between translucent and opaque, which calls for a different blit,
  // so the map is dropped. The step from 100 to 50 could keep it.
  EXPECT_EQ(ZYN_SetAlpha(s, ZYN_SURFACE_ALPHA, 255), 0);
  EXPECT_EQ(s->blit_map->target, nullptr);
  EXPECT_EQ(ZYN_SetAlpha(s, 0, 7), 0);
  EXPECT_FALSE(s->flags & ZYN_SURFACE_ALPHA);
  EXPECT_EQ(s->format->surface_alpha, 255);
  ZYN_FreeSurface(s);
  ZYN_FreeSurface(d);
}

// Creating these surfaces works; the refusal comes at the blit, which returns -1 and sets the
// error. A keyed 4-bit source, a 1-bit target and surface alpha between differing palettes are
// refused.
TEST(VideoSurface, UnsupportedBlits) {
  ZYN_Surface *four = ZYN_CreateRGBSurface(0, 8, 2, 4, 0, 0, 0, 0);
  ZYN_Surface *one = ZYN_CreateRGBSurface(0, 8, 2, 1, 0, 0, 0, 0);
  ZYN_Surface *pal = ZYN_CreateRGBSurface(0, 8, 2, 8, 0, 0, 0, 0);
  ZYN_Surface *rgb = ZYN_CreateRGBSurface(0, 8, 2, 32, 0, 0, 0, 0);
  ASSERT_TRUE(four && one && pal && rgb);
  ZYN_SetColorKey(four, ZYN_SURFACE_COLORKEY, 0);
  EXPECT_EQ(ZYN_UpperBlit(four, nullptr, rgb, nullptr), -1);
  EXPECT_EQ(error(), "Blit combination not supported");
  EXPECT_EQ(ZYN_UpperBlit(rgb, nullptr, one, nullptr), -1);
  EXPECT_EQ(error(), "Blit combination not supported");
  ZYN_SetAlpha(pal, ZYN_SURFACE_ALPHA, 100);
  pal->format->palette->entries[3].red = 1;  // not identical to the target's palette
  ZYN_Surface *pal2 = ZYN_CreateRGBSurface(0, 8, 2, 8, 0, 0, 0, 0);
  EXPECT_EQ(ZYN_UpperBlit(pal, nullptr, pal2, nullptr), -1);
  EXPECT_EQ(error(), "Blit combination not supported");
  ZYN_FreeSurface(four);
  ZYN_FreeSurface(one);
  ZYN_FreeSurface(pal);
  ZYN_FreeSurface(pal2);
  ZYN_FreeSurface(rgb);
}

TEST(VideoSurface, ConvertSurface) {
  ZYN_Surface *src = ZYN_CreateRGBSurface(0, 3, 2, 16, 0, 0, 0, 0);
  ASSERT_NE(src, nullptr);
  set_pixel(src, 0, 0, 0xF800);
  set_pixel(src, 1, 0, 0x07E0);
  set_pixel(src, 2, 1, 0x001F);
  ZYN_SetColorKey(src, ZYN_SURFACE_COLORKEY, 0x07E0);
  ZYN_PixelFormat *f = ZYN_AllocFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
  ZYN_Surface *conv = ZYN_ConvertSurface(src, f, 0);
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(conv->format->bits_per_pixel, 32);
  // This blit only shifts the fields up, so 5-bit red 31 becomes 0xF8 and 6-bit green 63 becomes
  // 0xFC. ZYN_GetRGBA would return 255 for both.
  EXPECT_EQ(pixel_at(conv, 0, 0), 0xF80000u);
  EXPECT_EQ(pixel_at(conv, 1, 0), 0x00FC00u);  // the key is carried over, not applied
  EXPECT_EQ(pixel_at(conv, 2, 1), 0x0000F8u);
  EXPECT_TRUE(conv->flags & ZYN_SURFACE_COLORKEY);
  // Key and pixel must convert to the same value, or the keyed pixel at (1,0) would no longer
  // match the key in the new surface.
  EXPECT_EQ(conv->format->color_key, 0x00FC00u);  // the key converts like the pixels
  EXPECT_TRUE(src->flags & ZYN_SURFACE_COLORKEY);
  EXPECT_EQ(src->format->color_key, 0x07E0u);
  EXPECT_FALSE(conv->flags & ZYN_SURFACE_ALPHA);  // the source had none
  ZYN_FreeSurface(conv);

  // A failing blit gives null, not a half-made surface.
  ZYN_PixelFormat *onebit = ZYN_AllocFormat(1, 0, 0, 0, 0);
  EXPECT_EQ(ZYN_ConvertSurface(src, onebit, 0), nullptr);
  EXPECT_EQ(error(), "Blit combination not supported");
  // The source must keep its key when the conversion fails, just as it does after a success.
  EXPECT_EQ(src->format->color_key, 0x07E0u);
  // Depth 8 without masks comes with an all-black palette, which offers no colours to map to, so
  // the conversion is refused with its own message.
  ZYN_PixelFormat *black = ZYN_AllocFormat(8, 0, 0, 0, 0);
  EXPECT_EQ(ZYN_ConvertSurface(src, black, 0), nullptr);
  EXPECT_EQ(error(), "Empty destination palette");
  // The format passed to the conversion still belongs to the caller: it is freed here, after the
  // converted surface is already gone.
  ZYN_FreeFormat(f);
  ZYN_FreeFormat(onebit);
  ZYN_FreeFormat(black);
  ZYN_FreeSurface(src);
}

TEST(VideoSurface, SoftStretch) {
  ZYN_Surface *src = ZYN_CreateRGBSurface(0, 3, 2, 8, 0, 0, 0, 0);
  ZYN_Surface *dst = ZYN_CreateRGBSurface(0, 7, 5, 8, 0, 0, 0, 0);
  ZYN_Surface *other = ZYN_CreateRGBSurface(0, 7, 5, 16, 0, 0, 0, 0);
  ASSERT_TRUE(src && dst && other);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) set_pixel(src, x, y, static_cast<uint32_t>(10 * y + x + 1));
  ASSERT_EQ(ZYN_SoftStretch(src, nullptr, dst, nullptr), 0);
  // Column step 3/7, row step 2/5 in 16.16; first row and column come first.
  const uint32_t expect_cols[7] = {1, 1, 1, 2, 2, 3, 3};
  // Each position is the index times the step, rounded down: column 5 is 15/7, so source column 2
  // with value 3, and row 3 is 6/5, so source row 1, which adds 10.
  const uint32_t expect_rows[5] = {0, 0, 0, 10, 10};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(pixel_at(dst, x, y), expect_rows[y] + expect_cols[x]) << x << "," << y;
  EXPECT_EQ(ZYN_SoftStretch(src, nullptr, other, nullptr), -1);
  EXPECT_EQ(error(), "Only works with same format surfaces");
  // Columns 2 and 3 are requested from a surface 3 wide. Unlike ZYN_UpperBlit, stretching does not
  // clip; a rectangle that reaches outside is an error.
  ZYN_Rect bad = {2, 0, 2, 1};
  EXPECT_EQ(ZYN_SoftStretch(src, &bad, dst, nullptr), -1);
  EXPECT_EQ(error(), "Invalid source blit rectangle");
  ZYN_Rect bad_dst = {-1, 0, 2, 1};
  EXPECT_EQ(ZYN_SoftStretch(src, nullptr, dst, &bad_dst), -1);
  EXPECT_EQ(error(), "Invalid destination blit rectangle");
  ZYN_Rect empty = {1, 1, 0, 3};
  EXPECT_EQ(ZYN_SoftStretch(src, nullptr, dst, &empty), 0);  // nothing to do, no division
  ZYN_Surface *bits = ZYN_CreateRGBSurface(0, 8, 2, 1, 0, 0, 0, 0);
  ZYN_Surface *bits2 = ZYN_CreateRGBSurface(0, 16, 2, 1, 0, 0, 0, 0);
  EXPECT_EQ(ZYN_SoftStretch(bits, nullptr, bits2, nullptr), -1);
  ZYN_FreeSurface(bits);
  ZYN_FreeSurface(bits2);
  ZYN_FreeSurface(src);
  ZYN_FreeSurface(dst);
  ZYN_FreeSurface(other);
}

}  // namespace

namespace {

// The hooks through which a video device offers hardware surfaces.
struct FakeDevice {
  // The members are static so that they can serve as plain function pointers. The counters are not
  // reset, so the test compares totals since the program started.
  static int allocs, frees, locks, unlocks, checks, fills;
  // The size comes from h and pitch, so both must be set before this hook runs. The block is also
  // kept in driver_data, through which free_hw releases it.
  static int alloc(ZYN_Surface *s) {
    ++allocs;
    s->pixels = std::calloc(static_cast<size_t>(s->h), s->pitch);
    s->driver_data = s->pixels;
    return 0;
  }
  static void free_hw(ZYN_Surface *s) {
    ++frees;
    std::free(s->driver_data);
    s->driver_data = nullptr;
    s->pixels = nullptr;
  }
  static int lock(ZYN_Surface *) { return ++locks, 0; }
  static void unlock(ZYN_Surface *) { ++unlocks; }
  // Returning 0 reports success, but ZYN_SURFACE_HWACCEL is left unset on the source, and that is
  // how the device declines the blit.
  static int check(ZYN_Surface *, ZYN_Surface *) { return ++checks, 0; }
  // Only counts the call and draws nothing, so the test can check that a fill reached the device
  // but not its pixels.
  static int fill(ZYN_Surface *, ZYN_Rect *, uint32_t) { return ++fills, 0; }
};
int FakeDevice::allocs, FakeDevice::frees, FakeDevice::locks, FakeDevice::unlocks, FakeDevice::checks,
    FakeDevice::fills;

TEST(VideoSurface, HardwareSurfacesGoThroughTheDevice) {
  ZYN_Surface *screen = ZYN_CreateRGBSurface(0, 8, 8, 16, 0, 0, 0, 0);
  ASSERT_NE(screen, nullptr);
  // The flag is set by hand on an ordinary surface, because no device exists yet that could supply
  // a hardware screen.
  screen->flags |= ZYN_SURFACE_HARDWARE;
  ZYN_VideoHooks dev{};
  dev.screen = screen;
  // Fields not named here stay false through the empty initialiser, among them hardware alpha
  // blending, which decides the alpha request further down.
  dev.blit_hw = dev.blit_hw_cc = dev.blit_sw = dev.blit_fill = true;
  dev.alloc_hw_surface = FakeDevice::alloc;
  dev.free_hw_surface = FakeDevice::free_hw;
  dev.lock_hw_surface = FakeDevice::lock;
  dev.unlock_hw_surface = FakeDevice::unlock;
  dev.check_hw_blit = FakeDevice::check;
  dev.fill_hw_rect = FakeDevice::fill;
  zyn_video_hooks = &dev;

  // A keyed request lands in video memory in the screen's format...
  ZYN_Surface *hw = ZYN_CreateRGBSurface(ZYN_SURFACE_COLORKEY, 4, 4, 32, 0, 0, 0, 0);
  ASSERT_NE(hw, nullptr);
  EXPECT_TRUE(hw->flags & ZYN_SURFACE_HARDWARE);
  EXPECT_EQ(hw->format->bits_per_pixel, 16);
  EXPECT_EQ(FakeDevice::allocs, 1);
  // ...an alpha request does not, as the device cannot blend in hardware.
  ZYN_Surface *sw = ZYN_CreateRGBSurface(ZYN_SURFACE_ALPHA, 4, 4, 32, 0, 0, 0, 0);
  ASSERT_NE(sw, nullptr);
  EXPECT_FALSE(sw->flags & ZYN_SURFACE_HARDWARE);

  // Only the outermost lock and unlock reach the device, so two nested pairs count as one call of
  // each hook.
  ASSERT_EQ(ZYN_LockSurface(hw), 0);
  ASSERT_EQ(ZYN_LockSurface(hw), 0);
  ZYN_UnlockSurface(hw);
  ZYN_UnlockSurface(hw);
  EXPECT_EQ(FakeDevice::locks, 1);
  EXPECT_EQ(FakeDevice::unlocks, 1);
  EXPECT_EQ(ZYN_FillRect(hw, nullptr, 1), 0);
  EXPECT_EQ(FakeDevice::fills, 1);
  // Identity blits onto a hardware surface are offered to the device; it
  // declines here, so the software loop runs.
  ASSERT_EQ(ZYN_UpperBlit(hw, nullptr, screen, nullptr), 0);
  EXPECT_EQ(FakeDevice::checks, 1);
  EXPECT_FALSE(hw->flags & ZYN_SURFACE_HWACCEL);

  ZYN_FreeSurface(screen);  // the screen is the device's: never freed here
  EXPECT_EQ(screen->ref_count, 1);
  // This must come before the hooks are cleared, because the pixels were allocated by the device
  // and go back through its free hook.
  ZYN_FreeSurface(hw);
  EXPECT_EQ(FakeDevice::frees, 1);
  ZYN_FreeSurface(sw);
  // The hooks point at a local variable, so they must be cleared before the test returns. With no
  // device left, the surface is no longer protected as its screen and the next call can free it.
  zyn_video_hooks = nullptr;
  ZYN_FreeSurface(screen);
}

}  // namespace
