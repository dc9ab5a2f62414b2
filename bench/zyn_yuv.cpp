// YUV to RGB conversion of whole frames onto a 32-bit display. Ours is the
// overlay's table-driven converter through ZYN_DisplayYUVOverlay at 1x; the
// peer is a naive loop evaluating the conversion formulas per pixel in
// floating point with clamping. Items are pixels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "zyn/zyn.h"

namespace {

struct Frame {
  ZYN_Surface *display = nullptr;
  ZYN_YUVOverlay *overlay = nullptr;
  Frame(int w, int h, uint32_t format) {
    display = ZYN_CreateRGBSurface(0, w, h, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    overlay = ZYN_CreateYUVOverlay(w, h, format, display);
    std::mt19937 rng(3);
    int rows[3] = {h, (h + 1) / 2, (h + 1) / 2};
    for (int p = 0; p < overlay->planes; ++p)
      for (int i = 0; i < overlay->pitches[p] * rows[p]; ++i) overlay->pixels[p][i] = static_cast<uint8_t>(rng());
  }
  ~Frame() {
    ZYN_FreeYUVOverlay(overlay);
    ZYN_FreeSurface(display);
  }
};

inline int clamp255(float v) { return v < 0.0f ? 0 : (v > 255.0f ? 255 : static_cast<int>(v)); }

void naive(const ZYN_YUVOverlay *o, ZYN_Surface *display) {
  bool planar = o->planes == 3;
  for (int y = 0; y < o->h; ++y) {
    uint32_t *out = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(display->pixels) + y * display->pitch);
    for (int x = 0; x < o->w; ++x) {
      int Y, U, V;
      if (planar) {
        Y = o->pixels[0][y * o->pitches[0] + x];
        V = o->pixels[1][(y / 2) * o->pitches[1] + x / 2];
        U = o->pixels[2][(y / 2) * o->pitches[2] + x / 2];
      } else {
        const uint8_t *g = o->pixels[0] + y * o->pitches[0] + (x / 2) * 4;
        Y = g[(x & 1) ? 2 : 0];
        U = g[1];
        V = g[3];
      }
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

}  // namespace

BENCHMARK(YV12_to_RGB32_ours)->Name("yv12_rgb32/ours")->Args({640, 480})->Args({1920, 1080});
BENCHMARK(YV12_to_RGB32_peer)->Name("yv12_rgb32/peer")->Args({640, 480})->Args({1920, 1080});
BENCHMARK(YUY2_to_RGB32_ours)->Name("yuy2_rgb32/ours")->Args({640, 480})->Args({1920, 1080});
BENCHMARK(YUY2_to_RGB32_peer)->Name("yuy2_rgb32/peer")->Args({640, 480})->Args({1920, 1080});

BENCHMARK_MAIN();
