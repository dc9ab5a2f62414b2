// Drawing throughput: filled polygons of 8, 256 and 4096 vertices, filled
// circles (small ones also on a surface of another pitch) and rotozoom of a
// 512 x 512 surface at 30 degrees (plain and smooth), each against memcpy of
// the bytes it writes. Counters report megapixels per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "zyndraw/zyndraw.h"

namespace {

// Each drawing case is timed beside a plain memory copy of equal size. For the shapes, that size
// comes from drawing once on a cleared surface and counting the non-zero pixels before the timed
// loop starts; rotozoom takes it from the computed size of the result. The count goes through
// set_rate on both sides, so the two rates compare directly. The target surfaces are created on
// first use and kept, carrying pixels from one case to the next.
const int kSide = 1024;

ZYN_Surface *target() {
  static ZYN_Surface *s =
      ZYN_CreateRGBSurface(0, kSide, kSide, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
  return s;
}

// A crown of n vertices around the centre, alternating between two radii.
void star(int n, std::vector<int16_t> &vx, std::vector<int16_t> &vy) {
  vx.resize(n);
  vy.resize(n);
  for (int i = 0; i < n; ++i) {
    // Even vertices lie at radius 500 and odd ones at 470, so coordinates stay within 12 to 1012
    // and fit the 1024-pixel target. With n = 8, vertex 0 is (1012, 512) and vertex 1 is (844,
    // 844).
    double a = 2 * M_PI * i / n, r = (i & 1) ? 470 : 500;
    vx[i] = static_cast<int16_t>(512 + r * std::cos(a));
    vy[i] = static_cast<int16_t>(512 + r * std::sin(a));
  }
}

// The same circles on a surface 1000 pixels wide: its rows are 4000 bytes
// apart instead of 4096, so that the rows of a small circle do not all fall
// into the same few sets of the processor's first-level cache (with a pitch
// of 4096 bytes they do, and each row's lines evict the others').
ZYN_Surface *target_1000() {
  static ZYN_Surface *s =
      ZYN_CreateRGBSurface(0, 1000, 1000, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
  return s;
}

// Clearing first matters because the surface still holds earlier shapes. A pixel written several
// times counts once, and one drawn as zero would not count, so draw must use a non-zero colour.
int64_t count_written_on(ZYN_Surface *s, void (*draw)(ZYN_Surface *, int), int arg) {
  std::memset(s->pixels, 0, static_cast<size_t>(s->pitch) * s->h);
  draw(s, arg);
  int64_t n = 0;
  for (int y = 0; y < s->h; ++y) {
    const uint32_t *row = reinterpret_cast<const uint32_t *>(static_cast<uint8_t *>(s->pixels) + y * s->pitch);
    for (int x = 0; x < s->w; ++x) n += row[x] != 0;
  }
  return n;
}

// The same count on the 1024-pixel target, for loops that draw on target() too.
int64_t count_written(void (*draw)(ZYN_Surface *, int), int arg) {
  ZYN_Surface *s = target();
  std::memset(s->pixels, 0, static_cast<size_t>(s->pitch) * s->h);
  draw(s, arg);
  int64_t n = 0;
  for (int y = 0; y < s->h; ++y) {
    const uint32_t *row = reinterpret_cast<const uint32_t *>(static_cast<uint8_t *>(s->pixels) + y * s->pitch);
    for (int x = 0; x < s->w; ++x) n += row[x] != 0;
  }
  return n;
}

void draw_polygon(ZYN_Surface *s, int n) {
  static std::vector<int16_t> vx, vy;
  // The vertices are rebuilt only when n changes. The counting pass has already drawn with the
  // same n, so the timed loop pays for no sines or cosines.
  if (static_cast<int>(vx.size()) != n) star(n, vx, vy);
  filledPolygonColor(s, vx.data(), vy.data(), n, 0x3366CCFFu);
}

void draw_circles(ZYN_Surface *s, int r) { filledCircleColor(s, 512, 512, static_cast<int16_t>(r), 0xCC6633FFu); }

void set_rate(benchmark::State &st, int64_t pixels) {
  // pixels is the count for one iteration; this flag makes the library multiply it by the
  // iterations and divide by the elapsed time.
  st.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6,
                                            benchmark::Counter::kIsIterationInvariantRate);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * pixels * 4);
}

void memcpy_bytes(benchmark::State &st, int64_t pixels) {
  std::vector<uint8_t> a(static_cast<size_t>(pixels) * 4, 1), b(a.size());
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  set_rate(st, pixels);
}

void polygon_ours(benchmark::State &st) {
  int n = static_cast<int>(st.range(0));
  int64_t px = count_written(draw_polygon, n);
  for (auto _ : st) {
    draw_polygon(target(), n);
    benchmark::ClobberMemory();
  }
  set_rate(st, px);
}
void polygon_peer(benchmark::State &st) {
  memcpy_bytes(st, count_written(draw_polygon, static_cast<int>(st.range(0))));
}

void circle_ours(benchmark::State &st) {
  int r = static_cast<int>(st.range(0));
  int64_t px = count_written(draw_circles, r);
  for (auto _ : st) {
    draw_circles(target(), r);
    benchmark::ClobberMemory();
  }
  set_rate(st, px);
}
void circle_peer(benchmark::State &st) {
  memcpy_bytes(st, count_written(draw_circles, static_cast<int>(st.range(0))));
}
void circle_1000_ours(benchmark::State &st) {
  int r = static_cast<int>(st.range(0));
  int64_t px = count_written_on(target_1000(), draw_circles, r);
  for (auto _ : st) {
    draw_circles(target_1000(), r);
    benchmark::ClobberMemory();
  }
  set_rate(st, px);
}
void circle_1000_peer(benchmark::State &st) {
  memcpy_bytes(st, count_written_on(target_1000(), draw_circles, static_cast<int>(st.range(0))));
}

ZYN_Surface *rotation_source() {
  static ZYN_Surface *s = [] {
    ZYN_Surface *r = ZYN_CreateRGBSurface(0, 512, 512, 32, 0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u);
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x) {
        // Unsigned arithmetic wraps modulo 2^32, giving the same scattered pattern on each run,
        // alpha included: x = 1, y = 1 gives 2654435761 ^ 97 = 2654435792.
        uint32_t v = static_cast<uint32_t>(x * 2654435761u) ^ static_cast<uint32_t>(y * 97u);
        std::memcpy(static_cast<uint8_t *>(r->pixels) + y * r->pitch + x * 4, &v, 4);
      }
    return r;
  }();
  return s;
}

int64_t rotated_pixels() {
  int w, h;
  // Size, angle and zoom must match the call in rotozoom_ours. The full w * h counts, including
  // corners the turned picture leaves uncovered.
  rotozoomSurfaceSize(512, 512, 30, 1, &w, &h);
  return static_cast<int64_t>(w) * h;
}

void rotozoom_ours(benchmark::State &st) {
  int smooth = static_cast<int>(st.range(0));
  for (auto _ : st) {
    // Each pass gets a new surface, so making and freeing it is part of the measured time.
    ZYN_Surface *r = rotozoomSurface(rotation_source(), 30, 1, smooth);
    benchmark::DoNotOptimize(r);
    ZYN_FreeSurface(r);
  }
  set_rate(st, rotated_pixels());
}
void rotozoom_peer(benchmark::State &st) { memcpy_bytes(st, rotated_pixels()); }

}  // namespace

// Arg arrives as st.range(0): vertex count, radius or smoothing flag. Both sides of a polygon or
// circle pair need the same value, since the peer derives its copy size from it.
BENCHMARK(polygon_ours)->Name("filled_polygon_8/ours")->Arg(8);
BENCHMARK(polygon_peer)->Name("filled_polygon_8/peer")->Arg(8);
BENCHMARK(polygon_ours)->Name("filled_polygon_256/ours")->Arg(256);
BENCHMARK(polygon_peer)->Name("filled_polygon_256/peer")->Arg(256);
BENCHMARK(polygon_ours)->Name("filled_polygon_4096/ours")->Arg(4096);
BENCHMARK(polygon_peer)->Name("filled_polygon_4096/peer")->Arg(4096);
BENCHMARK(circle_ours)->Name("filled_circle_r400/ours")->Arg(400);
BENCHMARK(circle_peer)->Name("filled_circle_r400/peer")->Arg(400);
BENCHMARK(circle_ours)->Name("filled_circle_r20/ours")->Arg(20);
BENCHMARK(circle_peer)->Name("filled_circle_r20/peer")->Arg(20);
BENCHMARK(circle_1000_ours)->Name("filled_circle_r20_pitch4000/ours")->Arg(20);
BENCHMARK(circle_1000_peer)->Name("filled_circle_r20_pitch4000/peer")->Arg(20);
BENCHMARK(rotozoom_ours)->Name("rotozoom_512_30deg_plain/ours")->Arg(0);
BENCHMARK(rotozoom_peer)->Name("rotozoom_512_30deg_plain/peer")->Arg(0);
BENCHMARK(rotozoom_ours)->Name("rotozoom_512_30deg_smooth/ours")->Arg(1);
BENCHMARK(rotozoom_peer)->Name("rotozoom_512_30deg_smooth/peer")->Arg(1);

BENCHMARK_MAIN();
