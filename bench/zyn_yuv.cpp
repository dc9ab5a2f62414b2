// YUV to RGB conversion of whole frames. yv12_rgb32 and yuy2_rgb32: ours is
// the overlay's converter (the best one for this processor) through
// ZYN_DisplayYUVOverlay at 1x onto a 32-bit display; the peer is a naive loop
// evaluating the conversion formulas per pixel in floating point with
// clamping. sse2_vs_table, ssse3_vs_table and avx2_vs_table: ours is the
// converter of that level, the peer the table-driven converter, on the same frame and display
// buffer, for each source kind, display format and scale. Items are source
// pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zyn/video/device/yuv_kernels.h"
#include "zyn/zyn.h"

namespace {

// Whole-frame cases convert one frame of seeded noise over and over onto a 32-bit surface, through
// the overlay display call or through naive(). The per-level cases use no overlay: run_kernel()
// lays out its own source bytes, builds the lookup tables and calls the converter chosen for a
// level, with level 0 as the peer. main() must register those cases before it runs the benchmarks,
// while the whole-frame ones register themselves during static initialization.
struct Frame {
  ZYN_Surface *display = nullptr;
  ZYN_YUVOverlay *overlay = nullptr;
  Frame(int w, int h, uint32_t format) {
    display = ZYN_CreateRGBSurface(0, w, h, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    overlay = ZYN_CreateYUVOverlay(w, h, format, display);
    // The fixed seed gives ours and the peer identical bytes for the same size and format.
    std::mt19937 rng(3);
    // Chroma planes have half the rows, rounded up: h = 5 gives 5, 3 and 3. A one-plane overlay
    // uses only the first entry.
    int rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
    for (int p = 0; p < overlay->planes; ++p)
      for (int i = 0; i < overlay->pitches[p] * rows[p]; ++i) overlay->pixels[p][i] = static_cast<uint8_t>(rng());
  }
  ~Frame() {
    // The overlay goes first because it was created against the display.
    ZYN_FreeYUVOverlay(overlay);
    ZYN_FreeSurface(display);
  }
};

// Both limits are tested before the cast, which then truncates: 240.13 becomes 240 and -3 becomes
// 0.
inline int clamp255(float v) { return v < 0.0f ? 0 : (v > 255.0f ? 255 : static_cast<int>(v)); }

// Writes 32-bit pixels with red in bits 16-23, so the display must have the masks that Frame gives
// it. Any overlay without three planes is read in YUY2 byte order.
void naive(const ZYN_YUVOverlay *o, ZYN_Surface *display) {
  bool planar = o->planes == 3;
  for (int y = 0; y < o->h; ++y) {
    uint32_t *out = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(display->pixels) + y * display->pitch);
    for (int x = 0; x < o->w; ++x) {
      int Y, U, V;
      if (planar) {
        Y = o->pixels[0][y * o->pitches[0] + x];
        // Plane 1 is V and plane 2 is U. Each 2 x 2 block shares one sample of both, so pixel (5,
        // 3) reads chroma at (2, 1).
        V = o->pixels[1][(y / 2) * o->pitches[1] + x / 2];
        U = o->pixels[2][(y / 2) * o->pitches[2] + x / 2];
      } else {
        // Four bytes hold two pixels as Y, U, Y, V. For x = 5 the group starts at byte 8 and the
        // luma is at byte 10.
        const uint8_t *g = o->pixels[0] + y * o->pitches[0] + (x / 2) * 4;
        Y = g[(x & 1) ? 2 : 0];
        U = g[1];
        V = g[3];
      }
      // Chroma is centred on 128, so U = V = 128 leaves grey. With Y = 100, U = 128 and V = 228,
      // cr is 100 and the result is 240, 28, 100.
      float cr = static_cast<float>(V - 128), cb = static_cast<float>(U - 128);
      int r = clamp255(Y + 1.4013377f * cr);
      int gr = clamp255(Y - 0.7136038f * cr - 0.3444109f * cb);
      int b = clamp255(Y + 1.7734139f * cb);
      out[x] = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(gr) << 8 | static_cast<uint32_t>(b);
    }
  }
}

void run_ours(benchmark::State &state, uint32_t format) {
  Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), format);
  // The target rectangle equals the overlay's size, which keeps the conversion at 1x.
  ZYN_Rect at = {0, 0, static_cast<uint16_t>(f.overlay->w), static_cast<uint16_t>(f.overlay->h)};
  for (auto _ : state) {
    ZYN_DisplayYUVOverlay(f.overlay, &at);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * f.overlay->w * f.overlay->h);
}

void run_peer(benchmark::State &state, uint32_t format) {
  Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), format);
  for (auto _ : state) {
    naive(f.overlay, f.display);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * f.overlay->w * f.overlay->h);
}

void YV12_to_RGB32_ours(benchmark::State &s) { run_ours(s, ZYN_YV12_OVERLAY); }
void YV12_to_RGB32_peer(benchmark::State &s) { run_peer(s, ZYN_YV12_OVERLAY); }
void YUY2_to_RGB32_ours(benchmark::State &s) { run_ours(s, ZYN_YUY2_OVERLAY); }
void YUY2_to_RGB32_peer(benchmark::State &s) { run_peer(s, ZYN_YUY2_OVERLAY); }

// One frame in the overlay's buffer layout and a display buffer for one of
// the converters.
struct Kernel {
  const char *name;
  uint32_t format;
  // Bytes per pixel, not bits; the output pitch is computed from it directly.
  int bpp;
  uint32_t r, g, b;
  // Enlargement in both directions. At 2 four times as many pixels are written, but the item count
  // stays that of the source.
  int scale;
};
const Kernel kKernels[] = {
    {"yv12_rgb32", ZYN_YV12_OVERLAY, 4, 0xFF0000, 0xFF00, 0xFF, 1},
    {"yv12_rgb24", ZYN_YV12_OVERLAY, 3, 0xFF0000, 0xFF00, 0xFF, 1},
    {"yv12_rgb565", ZYN_YV12_OVERLAY, 2, 0xF800, 0x07E0, 0x001F, 1},
    {"yv12_rgb555", ZYN_YV12_OVERLAY, 2, 0x7C00, 0x03E0, 0x001F, 1},
    {"yuy2_rgb32", ZYN_YUY2_OVERLAY, 4, 0xFF0000, 0xFF00, 0xFF, 1},
    {"yuy2_rgb24", ZYN_YUY2_OVERLAY, 3, 0xFF0000, 0xFF00, 0xFF, 1},
    {"yuy2_rgb565", ZYN_YUY2_OVERLAY, 2, 0xF800, 0x07E0, 0x001F, 1},
    {"uyvy_bgr32", ZYN_UYVY_OVERLAY, 4, 0xFF, 0xFF00, 0xFF0000, 1},
    {"yv12_rgb32_2x", ZYN_YV12_OVERLAY, 4, 0xFF0000, 0xFF00, 0xFF, 2},
    {"yv12_rgb24_2x", ZYN_YV12_OVERLAY, 3, 0xFF0000, 0xFF00, 0xFF, 2},
    {"yv12_rgb565_2x", ZYN_YV12_OVERLAY, 2, 0xF800, 0x07E0, 0x001F, 2},
    {"yuy2_rgb32_2x", ZYN_YUY2_OVERLAY, 4, 0xFF0000, 0xFF00, 0xFF, 2},
};

void run_kernel(benchmark::State &state, const Kernel &k, int level) {
  zyn::yuv::Converter convert = zyn::yuv::choose_at(level, k.format != ZYN_YV12_OVERLAY, k.bpp, k.scale);
  // A level without a converter is reported as skipped, and the return keeps the null pointer from
  // being called.
  if (!convert) {
    state.SkipWithError("level not on this processor");
    return;
  }
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::mt19937 rng(3);
  // Two bytes per pixel fill the packed layouts exactly; the planar one uses only three quarters
  // of it.
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 2);
  for (uint8_t &x : frame) x = static_cast<uint8_t>(rng());
  zyn::yuv::Source s{};
  if (k.format == ZYN_YV12_OVERLAY) {
    // V comes before U. At 640 x 480, V starts at byte 307200 and U at 384000. The halved sizes
    // are not rounded up, so w and h should be even.
    s.y = frame.data(), s.v = s.y + w * h, s.u = s.v + (w / 2) * (h / 2);
    s.y_pitch = w, s.uv_pitch = w / 2;
  } else {
    s.packed = true, s.base = frame.data(), s.pitch = 2 * w;
    if (k.format == ZYN_YUY2_OVERLAY) s.y0 = 0, s.u_at = 1, s.y1 = 2, s.v_at = 3;
    else s.u_at = 0, s.y0 = 1, s.v_at = 2, s.y1 = 3;
  }
  zyn::yuv::Tables t;
  zyn::yuv::build_tables(&t, k.r, k.g, k.b, k.bpp);
  // Rows are packed without padding: 640 pixels at 2x and 3 bytes each give 3840 bytes.
  const int pitch = w * k.scale * k.bpp;
  std::vector<uint8_t> out(static_cast<size_t>(pitch) * h * k.scale);
  for (auto _ : state) {
    convert(t, s, w, h, out.data(), pitch);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

void register_kernels() {
  const struct {
    const char *pair;
    int level;
  } levels[] = {{"sse2_vs_table", 1}, {"ssse3_vs_table", 2}, {"avx2_vs_table", 3}};
  for (const auto &l : levels)
    for (const Kernel &k : kKernels) {
      std::string base = std::string(l.pair) + "/" + k.name;
      int level = l.level;
      // The lambda runs after this function has returned. Holding k by reference works because
      // kKernels has static storage; level is copied because it is a local.
      benchmark::RegisterBenchmark((base + "/ours").c_str(), [&k, level](benchmark::State &st) { run_kernel(st, k, level); })
          ->Args({640, 480});
      benchmark::RegisterBenchmark((base + "/peer").c_str(), [&k](benchmark::State &st) { run_kernel(st, k, 0); })
          ->Args({640, 480});
    }
}

}  // namespace

BENCHMARK(YV12_to_RGB32_ours)->Name("yv12_rgb32/ours")->Args({640, 480})->Args({1920, 1080});
BENCHMARK(YV12_to_RGB32_peer)->Name("yv12_rgb32/peer")->Args({640, 480})->Args({1920, 1080});
BENCHMARK(YUY2_to_RGB32_ours)->Name("yuy2_rgb32/ours")->Args({640, 480})->Args({1920, 1080});
BENCHMARK(YUY2_to_RGB32_peer)->Name("yuy2_rgb32/peer")->Args({640, 480})->Args({1920, 1080});

int main(int argc, char **argv) {
  register_kernels();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
