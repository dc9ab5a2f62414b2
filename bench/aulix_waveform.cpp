// Waveform generation and G.711 loading. The peers are the straightforward
// routes: a waveform written as a big-endian AU image and loaded back, and
// mu-law expanded by the G.711 bit formula for every byte.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "aulix/internal.h"

namespace {

// The Sound is created and destroyed inside the loop, so setup and teardown are timed here just as
// in the peer.
void sine_ours(benchmark::State &st) {
  for (auto _ : st) {
    aulix::Sound s;
    aulix::make_waveform(AULIX_WAVEFORM_SINE, 440, 0, 1, s);
    benchmark::DoNotOptimize(s.data);
  }
  st.SetItemsProcessed(st.iterations() * 44100);
}

void sine_peer(benchmark::State &st) {
  for (auto _ : st) {
    const size_t n = 44100;
    // 24 header bytes plus two per sample: 24 + 2 * 44100 = 88224 bytes.
    std::vector<unsigned char> image(24 + 2 * n);
    // Big-endian AU header: data offset 24, data size 0x00015888 = 88200, encoding 3 (16-bit
    // linear PCM), rate 0xAC44 = 44100, one channel. The size and rate are written out by hand, so
    // a change to n must be carried over here.
    const unsigned char header[24] = {'.', 's', 'n', 'd', 0, 0, 0, 24, 0, 1, 0x58, 0x88,
                                      0,   0,   0,   3,   0, 0, 0xAC, 0x44, 0, 0, 0, 1};
    std::memcpy(image.data(), header, 24);
    for (size_t i = 0; i < n; ++i) {
      double p = 440.0 * static_cast<double>(i) / 44100.0;
      // Keeps the fraction of the phase, so f stays in [0, 1): at i = 101 the phase is about
      // 1.0077 and f about 0.0077.
      double f = p - std::floor(p);
      int v = static_cast<int>(std::sin(2.0 * std::numbers::pi * f) * 32767.0);
      // AU samples are stored high byte first: v = -2 becomes 0xFF, 0xFE.
      image[24 + 2 * i] = static_cast<unsigned char>(v >> 8);
      image[25 + 2 * i] = static_cast<unsigned char>(v);
    }
    aulix::Sound s;
    aulix::load_image(image.data(), image.size(), s);
    benchmark::DoNotOptimize(s.data);
  }
  st.SetItemsProcessed(st.iterations() * 44100);
}

// The seed is fixed, so both mu-law benchmarks expand the same 1 MiB of codes. The top byte of the
// generator state is taken because its low bits repeat with short periods.
std::vector<unsigned char> codes() {
  std::vector<unsigned char> c(1 << 20);
  uint32_t x = 1;
  for (auto &b : c) b = static_cast<unsigned char>((x = x * 1664525u + 1013904223u) >> 24);
  return c;
}

void mulaw_ours(benchmark::State &st) {
  std::vector<unsigned char> in = codes();
  std::vector<unsigned char> out(2 * in.size());
  for (auto _ : st) {
    aulix::expand_mulaw(in.data(), in.size(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(in.size()));
}

void mulaw_peer(benchmark::State &st) {
  std::vector<unsigned char> in = codes();
  std::vector<int16_t> out(in.size());
  for (auto _ : st) {
    for (size_t i = 0; i < in.size(); ++i) {
      // Mu-law bytes are stored inverted. The mask drops the high bits that ~ sets once the byte
      // is promoted to int.
      int u = ~in[i] & 0xFF;
      // Code 0x80 gives u = 0x7F and t = (120 + 132) << 7 = 32256, so the sample is 32256 - 132 =
      // 32124; code 0x00 differs in the sign bit and gives -32124.
      int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
      out[i] = static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(in.size()));
}

}  // namespace

BENCHMARK(sine_ours)->Name("sine_1s/ours");
BENCHMARK(sine_peer)->Name("sine_1s/peer");
BENCHMARK(mulaw_ours)->Name("mulaw_1MiB/ours");
BENCHMARK(mulaw_peer)->Name("mulaw_1MiB/peer");

BENCHMARK_MAIN();
