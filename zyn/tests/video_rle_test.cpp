// Run-length acceleration: stream layout, trailing transparent rows, the
// pixel memory given up while encoded, and restoring pixels on lock.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "zyn/video/blit_kernels.h"
#include "zyn/video/video_internal.h"
#include "zyn/zyn.h"

namespace {

const uint8_t *stream_of(ZYN_Surface *s) {
  return static_cast<const uint8_t *>(s->blit_map->soft_data->extra);
}

TEST(VideoRle, KeyStreamLayout) {
  // Row 0: 300 keyed pixels then 5 opaque, rest keyed; row 1: opaque pixel
  // at 0 and at 309; rows 2-3 wholly keyed (not stored).
  const int w = 310, h = 4;
  ZYN_Surface *s = ZYN_CreateRGBSurface(0, w, h, 8, 0, 0, 0, 0);
  ZYN_Surface *d = ZYN_CreateRGBSurface(0, w, h, 8, 0, 0, 0, 0);
  ASSERT_TRUE(s && d);
  uint8_t *p = static_cast<uint8_t *>(s->pixels);
  std::memset(p, 7, static_cast<size_t>(s->pitch) * h);
  for (int x = 300; x < 305; ++x) p[x] = static_cast<uint8_t>(x - 299);
  p[s->pitch + 0] = 9;
  p[s->pitch + 309] = 10;
  std::memset(d->pixels, 0xEE, static_cast<size_t>(d->pitch) * h);
  ASSERT_EQ(ZYN_SetColorKey(s, ZYN_SURFACE_COLORKEY | ZYN_SURFACE_RLE_REQUESTED, 7), 0);
  ASSERT_EQ(ZYN_UpperBlit(s, nullptr, d, nullptr), 0);
  ASSERT_TRUE(s->flags & ZYN_SURFACE_RLE_ACTIVE);
  EXPECT_EQ(s->pixels, nullptr);  // the surface now lives as its stream
  const uint8_t expect[] = {255, 0, 45, 5, 1, 2, 3, 4, 5, 5, 0,  // row 0: ends at 310
                            0,   1, 9, 255, 0, 53, 1, 10,         // row 1
                            0,   0};                              // end of stream
  const uint8_t *st = stream_of(s);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(std::memcmp(st, expect, sizeof expect), 0);
  // Blitted pixels; keyed and the wholly keyed rows stay untouched.
  const uint8_t *q = static_cast<const uint8_t *>(d->pixels);
  EXPECT_EQ(q[299], 0xEE);
  EXPECT_EQ(q[300], 1);
  EXPECT_EQ(q[304], 5);
  EXPECT_EQ(q[305], 0xEE);
  EXPECT_EQ(q[d->pitch], 9);
  EXPECT_EQ(q[d->pitch + 309], 10);
  EXPECT_EQ(q[2 * d->pitch + 5], 0xEE);
  EXPECT_EQ(q[3 * d->pitch + 309], 0xEE);

  // Clipped source rectangle through the stream.
  std::memset(d->pixels, 0xEE, static_cast<size_t>(d->pitch) * h);
  ZYN_Rect from = {302, 0, 8, 2}, to = {0, 0, 0, 0};
  ASSERT_EQ(ZYN_UpperBlit(s, &from, d, &to), 0);
  EXPECT_EQ(q[0], 3);
  EXPECT_EQ(q[2], 5);
  EXPECT_EQ(q[3], 0xEE);
  EXPECT_EQ(q[d->pitch + 7], 10);
  EXPECT_EQ(q[d->pitch + 6], 0xEE);

  // Locking restores the pixels, keyed ones as the key.
  ASSERT_EQ(ZYN_LockSurface(s), 0);
  ASSERT_NE(s->pixels, nullptr);
  p = static_cast<uint8_t *>(s->pixels);
  EXPECT_EQ(p[0], 7);
  EXPECT_EQ(p[300], 1);
  EXPECT_EQ(p[304], 5);
  EXPECT_EQ(p[s->pitch + 309], 10);
  EXPECT_EQ(p[3 * s->pitch + 100], 7);
  p[3 * s->pitch + 100] = 42;  // a change made while locked is encoded again
  ZYN_UnlockSurface(s);
  EXPECT_TRUE(s->flags & ZYN_SURFACE_RLE_ACTIVE);
  EXPECT_EQ(s->pixels, nullptr);
  ASSERT_EQ(ZYN_UpperBlit(s, nullptr, d, nullptr), 0);
  EXPECT_EQ(q[3 * d->pitch + 100], 42);
  ZYN_FreeSurface(s);
  ZYN_FreeSurface(d);
}

TEST(VideoRle, SixteenBitCountsForFourBytePixels) {
  ZYN_Surface *s = ZYN_CreateRGBSurface(0, 300, 1, 32, 0, 0, 0, 0);
  ZYN_Surface *d = ZYN_CreateRGBSurface(0, 300, 1, 32, 0, 0, 0, 0);
  ASSERT_TRUE(s && d);
  uint32_t *p = static_cast<uint32_t *>(s->pixels);
  p[299] = 0x123456;
  ASSERT_EQ(ZYN_SetColorKey(s, ZYN_SURFACE_COLORKEY | ZYN_SURFACE_RLE_REQUESTED, 0), 0);
  ASSERT_EQ(ZYN_UpperBlit(s, nullptr, d, nullptr), 0);
  const uint8_t *st = stream_of(s);
  ASSERT_NE(st, nullptr);
  uint16_t c[2];
  std::memcpy(c, st, 4);
  EXPECT_EQ(c[0], 299);
  EXPECT_EQ(c[1], 1);
  uint32_t v;
  std::memcpy(&v, st + 4, 4);
  EXPECT_EQ(v, 0x123456u);
  std::memcpy(c, st + 8, 4);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(static_cast<uint32_t *>(d->pixels)[299], 0x123456u);
  ZYN_FreeSurface(s);
  ZYN_FreeSurface(d);
}

// Encoding then locking gives back the pixels, across the count splits.
TEST(VideoRle, EncodeThenLockRestoresPixels) {
  std::mt19937 rng(7);
  const int widths[] = {1, 63, 254, 255, 256, 257, 510};
  const int depths[] = {8, 16, 24, 32};
  for (int depth : depths)
    for (int w : widths) {
      SCOPED_TRACE(testing::Message() << depth << " bits, width " << w);
      const int h = 5;
      ZYN_Surface *s = ZYN_CreateRGBSurface(0, w, h, depth, 0, 0, 0, 0);
      ZYN_Surface *d = ZYN_CreateRGBSurface(0, w, h, depth, 0, 0, 0, 0);
      ASSERT_TRUE(s && d);
      if (s->format->palette) std::memcpy(d->format->palette->entries, s->format->palette->entries, 256 * 4);
      int bpp = s->format->bytes_per_pixel;
      uint32_t key = 0x5A5A5A5A & ((depth == 32) ? 0xFFFFFFFFu : ((1u << depth) - 1));
      std::vector<uint8_t> before(static_cast<size_t>(s->pitch) * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint32_t v = (rng() % 3 == 0 || y == h - 1) ? key : rng();
          zyn_write_pixel(static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * bpp, bpp, v);
        }
      std::memcpy(before.data(), s->pixels, before.size());
      ASSERT_EQ(ZYN_SetColorKey(s, ZYN_SURFACE_COLORKEY | ZYN_SURFACE_RLE_REQUESTED, key), 0);
      ASSERT_EQ(ZYN_UpperBlit(s, nullptr, d, nullptr), 0);
      ASSERT_TRUE(s->flags & ZYN_SURFACE_RLE_ACTIVE);
      ASSERT_EQ(ZYN_LockSurface(s), 0);
      for (int y = 0; y < h; ++y)
        ASSERT_EQ(std::memcmp(static_cast<uint8_t *>(s->pixels) + y * s->pitch, before.data() + y * s->pitch,
                              static_cast<size_t>(w) * bpp),
                  0)
            << "row " << y;
      ZYN_UnlockSurface(s);
      // The last (keyed) row was not stored: the destination row is untouched.
      std::memset(d->pixels, 0x11, static_cast<size_t>(d->pitch) * h);
      ASSERT_EQ(ZYN_UpperBlit(s, nullptr, d, nullptr), 0);
      const uint8_t *last = static_cast<uint8_t *>(d->pixels) + (h - 1) * d->pitch;
      for (int i = 0; i < w * bpp; ++i) ASSERT_EQ(last[i], 0x11);
      ZYN_FreeSurface(s);
      ZYN_FreeSurface(d);
    }
}

TEST(VideoRle, AlphaStreamsRestoreOnLock) {
  const int w = 260, h = 3;
  ZYN_Surface *s = ZYN_CreateRGBSurface(0, w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  ZYN_Surface *d32 = ZYN_CreateRGBSurface(0, w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ZYN_Surface *d16 = ZYN_CreateRGBSurface(0, w, h, 16, 0, 0, 0, 0);
  ASSERT_TRUE(s && d32 && d16);
  std::mt19937 rng(3);
  uint32_t *p = static_cast<uint32_t *>(s->pixels);
  for (int i = 0; i < w * h; ++i) {
    uint32_t a = rng() % 3 == 0 ? 0 : (rng() % 2 ? 255 : 1 + rng() % 254);
    p[i] = a ? ((a << 24) | (rng() & 0xFFFFFF)) : 0;
  }
  std::vector<uint32_t> before(p, p + w * h);
  ASSERT_EQ(ZYN_SetAlpha(s, ZYN_SURFACE_ALPHA | ZYN_SURFACE_RLE_REQUESTED, 255), 0);
  // Against a 32-bit destination the stream keeps every bit.
  ASSERT_EQ(ZYN_UpperBlit(s, nullptr, d32, nullptr), 0);
  ASSERT_TRUE(s->flags & ZYN_SURFACE_RLE_ACTIVE);
  const uint8_t *st = stream_of(s);
  EXPECT_EQ(st[0], 4);  // header: the destination's bytes per pixel, losses, shifts, masks
  EXPECT_EQ(st[4], 16);
  uint32_t m;
  std::memcpy(&m, st + 8, 4);
  EXPECT_EQ(m, 0xFF0000u);
  ASSERT_EQ(ZYN_LockSurface(s), 0);
  EXPECT_EQ(std::memcmp(s->pixels, before.data(), before.size() * 4), 0);
  ZYN_UnlockSurface(s);
  // Against 5-6-5 the colours come back at the destination's precision and
  // translucent alpha at 5 bits.
  ASSERT_EQ(ZYN_UpperBlit(s, nullptr, d16, nullptr), 0);
  ASSERT_TRUE(s->flags & ZYN_SURFACE_RLE_ACTIVE);
  ASSERT_EQ(ZYN_LockSurface(s), 0);
  const uint32_t *q = static_cast<const uint32_t *>(s->pixels);
  for (int i = 0; i < w * h; ++i) {
    uint32_t a = before[i] >> 24, want;
    uint32_t rgb = before[i] & 0xF8FCF8;
    if (a == 0) want = 0;
    else if (a == 255) want = 0xFF000000 | rgb;
    else want = ((a & 0xF8) << 24) | rgb;
    ASSERT_EQ(q[i], want) << i;
  }
  ZYN_UnlockSurface(s);
  ZYN_FreeSurface(s);
  ZYN_FreeSurface(d32);
  ZYN_FreeSurface(d16);
}

// Whole rows of an alpha stream are played by the row kernels; rectangles
// that cut the rows go through the clipping walker. Both give the same
// bytes: a blit of the whole surface (at every SIMD level) against the same
// blit made of a left and a right part, and of rows below the top against
// a clipped blit of them. Runs of every length from one pixel to past two
// vectors, onto 8-8-8, 5-6-5 and 5-5-5.
TEST(VideoRle, WholeRowsMatchClippedBlits) {
  const int w = 203, h = 9;
  ZYN_Surface *s = ZYN_CreateRGBSurface(0, w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  ASSERT_TRUE(s);
  std::mt19937 rng(5);
  uint32_t *p = static_cast<uint32_t *>(s->pixels);
  for (int i = 0; i < w * h;) {
    const int kind = static_cast<int>(rng() % 3), n = 1 + static_cast<int>(rng() % (rng() % 2 ? 4 : 40));
    for (int k = 0; k < n && i < w * h; ++k, ++i) {
      const uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : 1 + rng() % 254;
      p[i] = (a << 24) | (rng() & 0xFFFFFF);
    }
  }
  ASSERT_EQ(ZYN_SetAlpha(s, ZYN_SURFACE_ALPHA | ZYN_SURFACE_RLE_REQUESTED, 255), 0);
  struct Target {
    const char *name;
    int depth;
    uint32_t r, g, b;
  };
  const Target targets[] = {{"8-8-8", 32, 0xFF0000, 0xFF00, 0xFF},
                            {"5-6-5", 16, 0xF800, 0x07E0, 0x1F},
                            {"5-5-5", 15, 0x7C00, 0x03E0, 0x1F}};
  for (const Target &t : targets) {
    auto make = [&] {
      ZYN_Surface *d = ZYN_CreateRGBSurface(0, w, h, t.depth, t.r, t.g, t.b, 0);
      std::mt19937 fill(9);
      uint8_t *q = static_cast<uint8_t *>(d->pixels);
      for (int i = 0; i < d->pitch * h; ++i) q[i] = static_cast<uint8_t>(fill());
      return d;
    };
    auto bytes = [&](ZYN_Surface *d) {
      const uint8_t *q = static_cast<const uint8_t *>(d->pixels);
      return std::vector<uint8_t>(q, q + static_cast<size_t>(d->pitch) * h);
    };
    // The reference: left and right parts, each cut by the clip walker.
    ZYN_Surface *ref = make();
    ZYN_Rect left = {0, 0, 77, static_cast<uint16_t>(h)}, right = {77, 0, static_cast<uint16_t>(w - 77), static_cast<uint16_t>(h)};
    ZYN_Rect at = {0, 0, 0, 0};
    ASSERT_EQ(ZYN_UpperBlit(s, &left, ref, &at), 0);
    at = {77, 0, 0, 0};
    ASSERT_EQ(ZYN_UpperBlit(s, &right, ref, &at), 0);
    ASSERT_TRUE(s->flags & ZYN_SURFACE_RLE_ACTIVE);
    // Rows 4.. of the surface onto row 0, clipped one column short of whole
    // rows, against the whole rows below the top.
    ZYN_Surface *low_ref = make();
    ZYN_Rect lower = {0, 4, static_cast<uint16_t>(w - 1), static_cast<uint16_t>(h - 4)};
    at = {0, 0, 0, 0};
    ASSERT_EQ(ZYN_UpperBlit(s, &lower, low_ref, &at), 0);
    const std::vector<uint8_t> want = bytes(ref), low_want = bytes(low_ref);
    for (int level : {0, 2}) {
      zyn_set_simd(level);
      ZYN_Surface *d = make();
      ASSERT_EQ(ZYN_UpperBlit(s, nullptr, d, nullptr), 0);
      EXPECT_EQ(bytes(d), want) << t.name << " level " << level;
      ZYN_Surface *low = make();
      ZYN_Rect whole_rows = {0, 4, static_cast<uint16_t>(w), static_cast<uint16_t>(h - 4)};
      at = {0, 0, 0, 0};
      ASSERT_EQ(ZYN_UpperBlit(s, &whole_rows, low, &at), 0);
      std::vector<uint8_t> got = bytes(low);
      // The reference left the last column alone: compare all but it.
      const int bpp = low->format->bytes_per_pixel;
      for (int y = 0; y < h; ++y)
        std::memcpy(got.data() + static_cast<size_t>(y) * low->pitch + static_cast<size_t>(w - 1) * bpp,
                    low_want.data() + static_cast<size_t>(y) * low->pitch + static_cast<size_t>(w - 1) * bpp, bpp);
      EXPECT_EQ(got, low_want) << t.name << " level " << level << " (rows below the top)";
      ZYN_FreeSurface(d);
      ZYN_FreeSurface(low);
    }
    zyn_set_simd(2);
    ZYN_FreeSurface(ref);
    ZYN_FreeSurface(low_ref);
  }
  ZYN_FreeSurface(s);
}

// Each row kernel against the scalar rows, row by row on one shared scratch
// (so a mask left set by one row would spoil the next): one-pixel runs,
// runs about the group size, long runs, translucent stretches longer than a
// group, skips past the count limits, and widths around the group size.
TEST(VideoRle, RowKernelsMatchScalarRows) {
  struct Case {
    const char *name;
    int w, h;
    int max_run;  // runs of 1..max_run pixels of one kind
  };
  const Case cases[] = {{"single pixels", 203, 7, 1},   {"short runs", 97, 6, 9},
                        {"long runs", 611, 4, 300},     {"width 8", 8, 9, 3},
                        {"width 1", 1, 5, 1},           {"width 15", 15, 9, 7}};
  struct Target {
    const char *name;
    int depth;
    uint32_t r, g, b, mask;
  };
  const Target targets[] = {{"8-8-8", 32, 0xFF0000, 0xFF00, 0xFF, 0},
                            {"5-6-5", 16, 0xF800, 0x07E0, 0x1F, 0x07E0F81Fu},
                            {"5-5-5", 15, 0x7C00, 0x03E0, 0x1F, 0x03E07C1Fu}};
  for (const Case &c : cases) {
    for (const Target &t : targets) {
      ZYN_Surface *s = ZYN_CreateRGBSurface(0, c.w, c.h, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
      ZYN_Surface *d = ZYN_CreateRGBSurface(0, c.w, c.h, t.depth, t.r, t.g, t.b, 0);
      ASSERT_TRUE(s && d);
      std::mt19937 rng(17);
      uint32_t *p = static_cast<uint32_t *>(s->pixels);
      for (int i = 0; i < c.w * c.h;) {
        const int kind = static_cast<int>(rng() % 3), n = 1 + static_cast<int>(rng() % c.max_run);
        for (int k = 0; k < n && i < c.w * c.h; ++k, ++i) {
          const uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : 1 + rng() % 254;
          p[i] = (a << 24) | (rng() & 0xFFFFFF);
        }
      }
      ASSERT_EQ(ZYN_SetAlpha(s, ZYN_SURFACE_ALPHA | ZYN_SURFACE_RLE_REQUESTED, 255), 0);
      ASSERT_EQ(ZYN_UpperBlit(s, nullptr, d, nullptr), 0);
      ASSERT_TRUE(s->flags & ZYN_SURFACE_RLE_ACTIVE);
      const uint8_t *stream = stream_of(s);
      const int bpp = d->format->bytes_per_pixel;
      const size_t row_bytes = static_cast<size_t>(c.w) * bpp;
      std::vector<uint8_t> base(row_bytes * c.h);
      for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint8_t>(rng());
      auto play = [&](int kernel, std::vector<uint8_t> &out) {
        out = base;
        std::vector<uint8_t> scratch(zyn_rle_scratch_bytes(c.w), 0);
        const uint8_t *q = stream + 24;
        int rows = 0;
        for (int y = 0; y < c.h; ++y, ++rows) {
          uint8_t *row = out.data() + y * row_bytes;
          bool more;
          if (kernel == 0)
            more = bpp == 4 ? zyn_scalar_rle_alpha_row32(q, stream, row, c.w)
                            : zyn_scalar_rle_alpha_row16(q, stream, row, c.w, t.mask);
          else if (kernel == 1)
            more = bpp == 4 ? zyn_avx2_rle_alpha_row32(q, stream, row, c.w, scratch.data())
                            : zyn_avx2_rle_alpha_row16(q, stream, row, c.w, t.mask, scratch.data());
          else
            more = bpp == 4 ? zyn_avx512_rle_alpha_row32(q, stream, row, c.w)
                            : zyn_avx512_rle_alpha_row16(q, stream, row, c.w, t.mask);
          if (!more) break;
        }
        return std::make_pair(q, rows);
      };
      std::vector<uint8_t> want, got;
      const auto ref = play(0, want);
      EXPECT_NE(want, base) << c.name << " onto " << t.name;
      if (zyn_avx2_available()) {
        EXPECT_EQ(play(1, got), ref) << c.name << " onto " << t.name << " (AVX2)";
        EXPECT_EQ(got, want) << c.name << " onto " << t.name << " (AVX2)";
      }
      if (zyn_avx512_rle_available()) {
        EXPECT_EQ(play(2, got), ref) << c.name << " onto " << t.name << " (AVX-512)";
        EXPECT_EQ(got, want) << c.name << " onto " << t.name << " (AVX-512)";
      }
      ZYN_FreeSurface(s);
      ZYN_FreeSurface(d);
    }
  }
}

}  // namespace
