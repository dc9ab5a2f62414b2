// Blitter throughput: each case blits a whole surface at 640x480 and
// 1920x1080. The peer is memcpy of the same bytes for the straight copy and
// a naive per-pixel loop (channels unpacked and packed through the masks,
// per pixel) for conversions, keyed copies and alpha blends. Items are
// pixels, so the reports read as pixels per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "zyn/zyn.h"

namespace {

// Times a set of surface blits and fills, each in an "ours" form that calls the library and a
// "peer" form that does the same job by hand. A blit case builds a Pair through make, which fills
// both surfaces from a fixed seed, then sets alpha or colour key, loops over the timed call, and
// hands the pixel count to finish. Pair owns its two surfaces and frees them when the case
// returns, so the setup and the release stay outside the timed loop. The destination is not
// refilled between iterations, so blends keep working on their own earlier results. Fill cases
// hold one surface and free it by hand.
struct Pair {
  ZYN_Surface *src = nullptr, *dst = nullptr;
  ~Pair() {
    ZYN_FreeSurface(src);
    ZYN_FreeSurface(dst);
  }
};

void fill_random(ZYN_Surface *s, int alpha_mode) {
  // The fixed seed gives the ours and peer forms of a case identical pixels, on every run.
  std::mt19937 rng(42);
  uint8_t *p = static_cast<uint8_t *>(s->pixels);
  // Covers pitch times height, so any padding at the row ends is filled too. The cast makes the
  // product size_t rather than int.
  for (size_t i = 0; i < static_cast<size_t>(s->pitch) * s->h; ++i) p[i] = static_cast<uint8_t>(rng());
  // The alpha modes apply only to a format with an alpha mask. They then treat pixels as 32-bit
  // words with alpha in the top byte, so a source with another alpha layout would have its colours
  // damaged.
  if (s->format->alpha_mask && alpha_mode == 2) {
    // A sprite: a disc, opaque inside, a two-pixel translucent rim,
    // transparent outside.
    double cx = s->w / 2.0, cy = s->h / 2.0, rad = (s->h < s->w ? s->h : s->w) * 0.45;
    for (int y = 0; y < s->h; ++y)
      for (int x = 0; x < s->w; ++x) {
        uint32_t *q = reinterpret_cast<uint32_t *>(p + y * s->pitch) + x;
        double dx = x - cx, dy = y - cy, r = __builtin_sqrt(dx * dx + dy * dy);
        // The rim falls linearly from 255 to 0 over two pixels. At 640x480 rad is 216, so r = 213
        // gives 255, r = 215 gives 255 * 1 / 2 = 127, and r = 216 gives 0.
        uint32_t a = r < rad - 2 ? 255 : r < rad ? static_cast<uint32_t>(255 * (rad - r) / 2) : 0;
        *q = (*q & 0xFFFFFF) | (a << 24);
      }
    return;
  }
  if (s->format->alpha_mask && alpha_mode == 3) {
    // A sheet of game sprites: 32x32 cells, each a disc of radius 13 with a
    // two-pixel translucent rim and a translucent shadow below it.
    for (int y = 0; y < s->h; ++y)
      for (int x = 0; x < s->w; ++x) {
        uint32_t *q = reinterpret_cast<uint32_t *>(p + y * s->pitch) + x;
        // The modulo repeats the pattern every 32 pixels both ways; cells cut off by the surface
        // edge are simply partial, as 1080 is not a multiple of 32.
        double dx = x % 32 - 15.5, dy = y % 32 - 14.5, r = __builtin_sqrt(dx * dx + dy * dy);
        // An ellipse with half-widths 11 across and 2 down, centred on row 28.5 of the cell, so it
        // touches rows 27 to 30.
        double sy = y % 32 - 28.5, shadow = dx * dx / 121.0 + sy * sy / 4.0;
        // The disc is tested before the shadow and wins where they meet: in row 27 at dx = 0.5 r
        // is about 12.5, so the pixel gets rim alpha, not 96.
        uint32_t a = r < 11 ? 255 : r < 13 ? static_cast<uint32_t>(255 * (13 - r) / 2) : shadow < 1 ? 96 : 0;
        *q = (*q & 0xFFFFFF) | (a << 24);
      }
    return;
  }
  // Any other nonzero mode lands here, since modes 2 and 3 have returned by now.
  if (s->format->alpha_mask && alpha_mode) {
    // Sprite-like alpha: a third transparent, a third opaque, a third mixed.
    for (int y = 0; y < s->h; ++y)
      for (int x = 0; x < s->w; ++x) {
        uint32_t *q = reinterpret_cast<uint32_t *>(p + y * s->pitch) + x;
        // The generator carries on from the byte fill, so the result is still repeatable. The
        // mixed third draws from 0 to 255 inclusive and may itself hit either end.
        uint32_t k = rng() % 3, a = k == 0 ? 0 : k == 1 ? 255 : rng() & 0xFF;
        *q = (*q & 0xFFFFFF) | (a << 24);
      }
  }
}

Pair make(int w, int h, int sd, uint32_t sr, uint32_t sg, uint32_t sb, uint32_t sa, int dd, uint32_t dr,
          uint32_t dg, uint32_t db, uint32_t da, int alpha_mode) {
  // The argument groups are source depth and masks, then destination depth and masks, with
  // alpha_mode applied to the source alone. Both fills restart from the same seed.
  Pair p;
  p.src = ZYN_CreateRGBSurface(0, w, h, sd, sr, sg, sb, sa);
  p.dst = ZYN_CreateRGBSurface(0, w, h, dd, dr, dg, db, da);
  fill_random(p.src, alpha_mode);
  fill_random(p.dst, 0);
  return p;
}

void finish(benchmark::State &st, const ZYN_Surface *s) {
  // The product is formed in 64 bits: a 1920x1080 surface has 2,073,600 pixels, so a 32-bit int
  // would overflow at 1,036 iterations.
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * s->w * s->h);
}

// Naive per-pixel generic loop: read, unpack through the masks, optionally
// blend, pack, write.
template <int SB, int DB>
void naive(const ZYN_Surface *src, ZYN_Surface *dst, int mode) {
  // Mode 0 converts, 1 skips keyed pixels, 2 blends by the pixel's own alpha and 3 by the surface
  // alpha. SB and DB are bytes per pixel and must agree with the two formats. There is no
  // clipping, so dst must be at least as large as src.
  const ZYN_PixelFormat *sf = src->format, *df = dst->format;
  for (int y = 0; y < src->h; ++y) {
    const uint8_t *s = static_cast<const uint8_t *>(src->pixels) + y * src->pitch;
    uint8_t *d = static_cast<uint8_t *>(dst->pixels) + y * dst->pitch;
    for (int x = 0; x < src->w; ++x) {
      // Both start at zero because the copies below may fill only two or three bytes, and the rest
      // must not hold stale bits.
      uint32_t p = 0, q = 0;
      // memcpy reads three-byte pixels without touching the next one and needs no alignment.
      std::memcpy(&p, s + SB * x, SB);
      // Shifting by the loss widens a channel to the 8-bit scale without filling its low bits. A
      // full five-bit red, 31 with a loss of 3, becomes 248, not 255.
      uint32_t r = ((p & sf->red_mask) >> sf->red_shift) << sf->red_loss;
      uint32_t g = ((p & sf->green_mask) >> sf->green_shift) << sf->green_loss;
      uint32_t b = ((p & sf->blue_mask) >> sf->blue_shift) << sf->blue_loss;
      // Alpha bits are left out of the comparison, so a pixel matches the key on colour alone. A
      // match leaves the destination pixel as it was.
      if (mode == 1 && (p & ~sf->alpha_mask) == (sf->color_key & ~sf->alpha_mask)) continue;
      if (mode >= 2) {
        uint32_t a = mode == 2 ? ((p & sf->alpha_mask) >> sf->alpha_shift) << sf->alpha_loss : sf->surface_alpha;
        // Fully transparent pixels skip the destination read and write, so this loop too gets
        // cheaper on sources with clear areas.
        if (a == 0) continue;
        // The destination is read only when blending. In modes 0 and 1 q stays zero, so the
        // destination's alpha bits are written as zero; in modes 2 and 3 they are kept.
        std::memcpy(&q, d + DB * x, DB);
        uint32_t dr = ((q & df->red_mask) >> df->red_shift) << df->red_loss;
        uint32_t dg = ((q & df->green_mask) >> df->green_shift) << df->green_loss;
        uint32_t dbl = ((q & df->blue_mask) >> df->blue_shift) << df->blue_loss;
        // A weighted mean that rounds down. With a = 100, a destination of 200 and a source of 50
        // give (200 * 155 + 50 * 100) / 255 = 141. The sum is at most 255 * 255, well within 32
        // bits.
        r = (dr * (255 - a) + r * a) / 255;
        g = (dg * (255 - a) + g * a) / 255;
        b = (dbl * (255 - a) + b * a) / 255;
      }
      uint32_t o = ((r >> df->red_loss) << df->red_shift) | ((g >> df->green_loss) << df->green_shift) |
                   ((b >> df->blue_loss) << df->blue_shift) | (q & df->alpha_mask);
      // Writes just DB bytes, so a 24-bit store leaves the following pixel alone.
      std::memcpy(d + DB * x, &o, DB);
    }
  }
}

const int kSizes[][2] = {{640, 480}, {1920, 1080}};

// Chained after a BENCHMARK registration; the two arguments reach the case as range(0), the width,
// and range(1), the height.
#define SIZES ->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)

// ---- straight copy, 8-8-8-8 to 8-8-8-8
void Copy8888_ours(benchmark::State &st) {
  Pair p = make(st.range(0), st.range(1), 32, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0);
  // Null rectangles select the whole of both surfaces.
  for (auto _ : st) ZYN_UpperBlit(p.src, nullptr, p.dst, nullptr);
  finish(st, p.src);
}
void Copy8888_peer(benchmark::State &st) {
  Pair p = make(st.range(0), st.range(1), 32, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0);
  for (auto _ : st) {
    // Goes row by row by each surface's own pitch, so padding is skipped and the two pitches may
    // differ.
    for (int y = 0; y < p.src->h; ++y)
      std::memcpy(static_cast<uint8_t *>(p.dst->pixels) + y * p.dst->pitch,
                  static_cast<uint8_t *>(p.src->pixels) + y * p.src->pitch, static_cast<size_t>(p.src->w) * 4);
    // Makes the compiler treat the written pixels as observed, so it cannot drop the copies as
    // dead stores.
    benchmark::ClobberMemory();
  }
  finish(st, p.src);
}
// The part of the name before the slash is shared by the two forms, which pairs their results in
// the report.
BENCHMARK(Copy8888_ours) SIZES->Name("copy_8888/ours");
BENCHMARK(Copy8888_peer) SIZES->Name("copy_8888/peer");

void Copy565_ours(benchmark::State &st) {
  Pair p = make(st.range(0), st.range(1), 16, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0);
  for (auto _ : st) ZYN_UpperBlit(p.src, nullptr, p.dst, nullptr);
  finish(st, p.src);
}
void Copy565_peer(benchmark::State &st) {
  Pair p = make(st.range(0), st.range(1), 16, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0);
  for (auto _ : st) {
    for (int y = 0; y < p.src->h; ++y)
      std::memcpy(static_cast<uint8_t *>(p.dst->pixels) + y * p.dst->pitch,
                  static_cast<uint8_t *>(p.src->pixels) + y * p.src->pitch, static_cast<size_t>(p.src->w) * 2);
    benchmark::ClobberMemory();
  }
  finish(st, p.src);
}
BENCHMARK(Copy565_ours) SIZES->Name("copy_565/ours");
BENCHMARK(Copy565_peer) SIZES->Name("copy_565/peer");

// ---- conversions
#define CONVERSION(NAME, SD, SR, SG, SB, SA, DD, DR, DG, DB, DA, SBY, DBY)                      \
  void NAME##_ours(benchmark::State &st) {                                                      \
    Pair p = make(st.range(0), st.range(1), SD, SR, SG, SB, SA, DD, DR, DG, DB, DA, 0);         \
    ZYN_SetAlpha(p.src, 0, 255);                                                                \
    for (auto _ : st) ZYN_UpperBlit(p.src, nullptr, p.dst, nullptr);                            \
    finish(st, p.src);                                                                          \
  }                                                                                             \
  void NAME##_peer(benchmark::State &st) {                                                      \
    Pair p = make(st.range(0), st.range(1), SD, SR, SG, SB, SA, DD, DR, DG, DB, DA, 0);         \
    for (auto _ : st) {                                                                         \
      naive<SBY, DBY>(p.src, p.dst, 0);                                                         \
      benchmark::ClobberMemory();                                                               \
    }                                                                                           \
    finish(st, p.src);                                                                          \
  }                                                                                             \
  BENCHMARK(NAME##_ours) SIZES->Name(#NAME "/ours");                                           \
  BENCHMARK(NAME##_peer) SIZES->Name(#NAME "/peer");

// The last two numbers are the source and destination bytes per pixel for naive and must follow
// the depths: depth 15 still takes 2 bytes. The final case has equal depths but exchanges the red
// and blue masks, so it cannot be done as a plain copy.
CONVERSION(convert_8888_to_565, 32, 0xFF0000, 0xFF00, 0xFF, 0, 16, 0xF800, 0x07E0, 0x1F, 0, 4, 2)
CONVERSION(convert_8888_to_555, 32, 0xFF0000, 0xFF00, 0xFF, 0, 15, 0x7C00, 0x03E0, 0x1F, 0, 4, 2)
CONVERSION(convert_565_to_8888, 16, 0xF800, 0x07E0, 0x1F, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 2, 4)
CONVERSION(convert_8888_to_888, 32, 0xFF0000, 0xFF00, 0xFF, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0, 4, 3)
CONVERSION(convert_888_to_8888, 24, 0xFF0000, 0xFF00, 0xFF, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0, 3, 4)
CONVERSION(convert_8888_swap, 32, 0xFF0000, 0xFF00, 0xFF, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0, 4, 4)

// ---- per-pixel alpha
#define PIXEL_ALPHA(NAME, DD, DR, DG, DB, DBY, RLE, MODE)                                              \
  void NAME##_ours(benchmark::State &st) {                                                      \
    Pair p = make(st.range(0), st.range(1), 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, DD, DR, DG, DB, 0, MODE); \
    ZYN_SetAlpha(p.src, ZYN_SURFACE_ALPHA | (RLE ? ZYN_SURFACE_RLE_REQUESTED : 0), 255);         \
    for (auto _ : st) ZYN_UpperBlit(p.src, nullptr, p.dst, nullptr);                            \
    finish(st, p.src);                                                                          \
  }                                                                                             \
  void NAME##_peer(benchmark::State &st) {                                                      \
    Pair p = make(st.range(0), st.range(1), 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, DD, DR, DG, DB, 0, MODE); \
    for (auto _ : st) {                                                                         \
      naive<4, DBY>(p.src, p.dst, 2);                                                           \
      benchmark::ClobberMemory();                                                               \
    }                                                                                           \
    finish(st, p.src);                                                                          \
  }                                                                                             \
  BENCHMARK(NAME##_ours) SIZES->Name(#NAME "/ours");                                           \
  BENCHMARK(NAME##_peer) SIZES->Name(#NAME "/peer");

// Random alpha per pixel (a third clear, a third opaque, a third mixed)
// and a sprite (opaque disc with a translucent rim).
PIXEL_ALPHA(alpha_8888_onto_888, 32, 0xFF0000, 0xFF00, 0xFF, 4, 0, 1)
PIXEL_ALPHA(alpha_8888_onto_565, 16, 0xF800, 0x07E0, 0x1F, 2, 0, 1)
PIXEL_ALPHA(alpha_8888_onto_888_rle, 32, 0xFF0000, 0xFF00, 0xFF, 4, 1, 1)
PIXEL_ALPHA(alpha_8888_onto_565_rle, 16, 0xF800, 0x07E0, 0x1F, 2, 1, 1)
PIXEL_ALPHA(sprite_8888_onto_888, 32, 0xFF0000, 0xFF00, 0xFF, 4, 0, 2)
PIXEL_ALPHA(sprite_8888_onto_888_rle, 32, 0xFF0000, 0xFF00, 0xFF, 4, 1, 2)
PIXEL_ALPHA(sprite_8888_onto_565, 16, 0xF800, 0x07E0, 0x1F, 2, 0, 2)
PIXEL_ALPHA(sprite_8888_onto_565_rle, 16, 0xF800, 0x07E0, 0x1F, 2, 1, 2)
// A sheet of small sprites (runs of a few to a few tens of pixels), the
// run lengths of game art: random alpha per pixel above is the worst case.
PIXEL_ALPHA(sheet_8888_onto_888_rle, 32, 0xFF0000, 0xFF00, 0xFF, 4, 1, 3)
PIXEL_ALPHA(sheet_8888_onto_565_rle, 16, 0xF800, 0x07E0, 0x1F, 2, 1, 3)

// ---- per-surface alpha
void surface_alpha_888_ours(benchmark::State &st) {
  Pair p = make(st.range(0), st.range(1), 32, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0);
  // Alpha 100 of 255 gives the source a weight of about 39 percent, so neither surface can be
  // skipped.
  ZYN_SetAlpha(p.src, ZYN_SURFACE_ALPHA, 100);
  for (auto _ : st) ZYN_UpperBlit(p.src, nullptr, p.dst, nullptr);
  finish(st, p.src);
}
void surface_alpha_888_peer(benchmark::State &st) {
  Pair p = make(st.range(0), st.range(1), 32, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0);
  // Needed by the peer as well, since naive in mode 3 takes its alpha from the source format.
  ZYN_SetAlpha(p.src, ZYN_SURFACE_ALPHA, 100);
  for (auto _ : st) {
    // Repeated blending draws the destination towards the source, but the work naive does per
    // pixel does not depend on the destination's values.
    naive<4, 4>(p.src, p.dst, 3);
    benchmark::ClobberMemory();
  }
  finish(st, p.src);
}
BENCHMARK(surface_alpha_888_ours) SIZES->Name("surface_alpha_888/ours");
BENCHMARK(surface_alpha_888_peer) SIZES->Name("surface_alpha_888/peer");

void surface_alpha_565_ours(benchmark::State &st) {
  Pair p = make(st.range(0), st.range(1), 16, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0);
  ZYN_SetAlpha(p.src, ZYN_SURFACE_ALPHA, 100);
  for (auto _ : st) ZYN_UpperBlit(p.src, nullptr, p.dst, nullptr);
  finish(st, p.src);
}
void surface_alpha_565_peer(benchmark::State &st) {
  Pair p = make(st.range(0), st.range(1), 16, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0);
  ZYN_SetAlpha(p.src, ZYN_SURFACE_ALPHA, 100);
  for (auto _ : st) {
    naive<2, 2>(p.src, p.dst, 3);
    benchmark::ClobberMemory();
  }
  finish(st, p.src);
}
BENCHMARK(surface_alpha_565_ours) SIZES->Name("surface_alpha_565/ours");
BENCHMARK(surface_alpha_565_peer) SIZES->Name("surface_alpha_565/peer");

// ---- colour key: a third of the pixels keyed, in runs
void make_keyed(Pair &p) {
  // Its own fixed seed puts the keyed runs in the same places for the ours, RLE and peer cases.
  std::mt19937 rng(1);
  for (int y = 0; y < p.src->h; ++y) {
    // Pixels are handled as 16-bit words, so this suits two-byte sources only.
    uint16_t *row = reinterpret_cast<uint16_t *>(static_cast<uint8_t *>(p.src->pixels) + y * p.src->pitch);
    int x = 0;
    while (x < p.src->w) {
      // Runs are 1 to 40 pixels long and start afresh on each row, the last being cut at the right
      // edge. Neighbouring runs may both be keyed, which makes a longer one.
      int run = 1 + static_cast<int>(rng() % 40);
      bool key = rng() % 3 == 0;
      // A random pixel that happens to equal the key is changed to 0 in an unkeyed run, so only
      // the chosen runs are transparent.
      for (int i = 0; i < run && x < p.src->w; ++i, ++x) row[x] = key ? 0xF81F : static_cast<uint16_t>(row[x] == 0xF81F ? 0 : row[x]);
    }
  }
}
void keyed_565_ours(benchmark::State &st, bool rle) {
  Pair p = make(st.range(0), st.range(1), 16, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0);
  // The keyed pixels are written before the key is set and before the first blit, so every blit
  // sees the finished picture.
  make_keyed(p);
  ZYN_SetColorKey(p.src, ZYN_SURFACE_COLORKEY | (rle ? ZYN_SURFACE_RLE_REQUESTED : 0), 0xF81F);
  for (auto _ : st) ZYN_UpperBlit(p.src, nullptr, p.dst, nullptr);
  finish(st, p.src);
}
void keyed_565_peer(benchmark::State &st) {
  Pair p = make(st.range(0), st.range(1), 16, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0);
  make_keyed(p);
  ZYN_SetColorKey(p.src, ZYN_SURFACE_COLORKEY, 0xF81F);
  for (auto _ : st) {
    // Mode 1 compares with the key held in the source format, which is why the peer sets it too.
    naive<2, 2>(p.src, p.dst, 1);
    benchmark::ClobberMemory();
  }
  finish(st, p.src);
}
// BENCHMARK takes a function of the state alone, so these two wrappers fix the rle flag.
void keyed_565_plain(benchmark::State &st) { keyed_565_ours(st, false); }
void keyed_565_rle(benchmark::State &st) { keyed_565_ours(st, true); }
BENCHMARK(keyed_565_plain) SIZES->Name("keyed_565/ours");
BENCHMARK(keyed_565_peer) SIZES->Name("keyed_565/peer");
BENCHMARK(keyed_565_rle) SIZES->Name("keyed_565_rle/ours");
// The same peer is registered a second time so that the RLE case has a partner under its own name;
// naive makes no use of RLE.
BENCHMARK(keyed_565_peer) SIZES->Name("keyed_565_rle/peer");

// ---- fill, against memset of the same bytes; every depth, a colour whose
// bytes differ (so that no depth can take memset's own path)
void fill_ours(benchmark::State &st, int depth) {
  ZYN_Surface *s = ZYN_CreateRGBSurface(0, st.range(0), st.range(1), depth, 0, 0, 0, 0);
  for (auto _ : st) ZYN_FillRect(s, nullptr, 0x12345678);
  finish(st, s);
  // Freed after finish, which still reads the width and height.
  ZYN_FreeSurface(s);
}
void fill_peer(benchmark::State &st, int depth) {
  ZYN_Surface *s = ZYN_CreateRGBSurface(0, st.range(0), st.range(1), depth, 0, 0, 0, 0);
  for (auto _ : st) {
    // Sets whole rows including any padding in a single call, so the bytes written can exceed the
    // pixels counted.
    std::memset(s->pixels, 0x12, static_cast<size_t>(s->pitch) * s->h);
    benchmark::ClobberMemory();
  }
  finish(st, s);
  ZYN_FreeSurface(s);
}
// The second argument is only a label, replaced by Name; the third is the depth passed to the
// function, so label 565 goes with 16 and 888 with 24.
BENCHMARK_CAPTURE(fill_ours, 8, 8) SIZES->Name("fill_8/ours");
BENCHMARK_CAPTURE(fill_peer, 8, 8) SIZES->Name("fill_8/peer");
BENCHMARK_CAPTURE(fill_ours, 565, 16) SIZES->Name("fill_565/ours");
BENCHMARK_CAPTURE(fill_peer, 565, 16) SIZES->Name("fill_565/peer");
BENCHMARK_CAPTURE(fill_ours, 888, 24) SIZES->Name("fill_888/ours");
BENCHMARK_CAPTURE(fill_peer, 888, 24) SIZES->Name("fill_888/peer");
BENCHMARK_CAPTURE(fill_ours, 8888, 32) SIZES->Name("fill_8888/ours");
BENCHMARK_CAPTURE(fill_peer, 8888, 32) SIZES->Name("fill_8888/peer");

}  // namespace

// Defines main, so it stands outside the unnamed namespace.
BENCHMARK_MAIN();
