// Byte filters over 16 MiB against memcpy of the same 16 MiB. Counters
// report megapixels (bytes) per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "zyndraw/zyndraw.h"

namespace {

// Every case passes over the same 16 MiB buffers, which buffers() builds on first use and keeps
// until exit. Filters read a, or a and b, and write only d, so no case changes the input of a
// later one. rate() turns the fixed size into throughput once the loop has ended, and PAIR
// registers each filter beside its own run of the memcpy peer.
const size_t kBytes = 16u << 20;

struct Buffers {
  std::vector<uint8_t> a, b, d;
  Buffers() : a(kBytes), b(kBytes), d(kBytes) {
    uint32_t x = 1;
    for (size_t i = 0; i < kBytes; ++i) {
      // The unsigned product wraps modulo 2^32, so the sequence is the same on every run.
      x = x * 1664525u + 1013904223u;
      // The bytes come from the upper half of the state, since the low bits of such a generator
      // repeat after short periods.
      a[i] = static_cast<uint8_t>(x >> 24);
      b[i] = static_cast<uint8_t>(x >> 16);
    }
  }
};

Buffers &buffers() {
  static Buffers b;
  return b;
}

void rate(benchmark::State &st) {
  // The library multiplies this by the iterations and divides by the time: 16.78 megapixels per
  // pass at 2 ms each gives about 8389 Mpx/s.
  st.counters["Mpx/s"] = benchmark::Counter(kBytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(kBytes));
}

// The filter is a template argument, so each one becomes a separate function with the signature
// BENCHMARK expects.
template <int (*F)(const uint8_t *, const uint8_t *, uint8_t *, uint32_t)>
void binary(benchmark::State &st) {
  Buffers &b = buffers();
  for (auto _ : st) {
    F(b.a.data(), b.b.data(), b.d.data(), static_cast<uint32_t>(kBytes));
    benchmark::ClobberMemory();
  }
  rate(st);
}

void add_byte(benchmark::State &st) {
  Buffers &b = buffers();
  for (auto _ : st) {
    ZYN_imageFilterAddByte(b.a.data(), b.d.data(), static_cast<uint32_t>(kBytes), 40);
    benchmark::ClobberMemory();
  }
  rate(st);
}
void shift_right(benchmark::State &st) {
  Buffers &b = buffers();
  for (auto _ : st) {
    ZYN_imageFilterShiftRight(b.a.data(), b.d.data(), static_cast<uint32_t>(kBytes), 3);
    benchmark::ClobberMemory();
  }
  rate(st);
}
void mult_by_byte(benchmark::State &st) {
  Buffers &b = buffers();
  for (auto _ : st) {
    ZYN_imageFilterMultByByte(b.a.data(), b.d.data(), static_cast<uint32_t>(kBytes), 3);
    benchmark::ClobberMemory();
  }
  rate(st);
}
void binarize(benchmark::State &st) {
  Buffers &b = buffers();
  for (auto _ : st) {
    ZYN_imageFilterBinarizeUsingThreshold(b.a.data(), b.d.data(), static_cast<uint32_t>(kBytes), 100);
    benchmark::ClobberMemory();
  }
  rate(st);
}
void clip_range(benchmark::State &st) {
  Buffers &b = buffers();
  for (auto _ : st) {
    ZYN_imageFilterClipToRange(b.a.data(), b.d.data(), static_cast<uint32_t>(kBytes), 30, 200);
    benchmark::ClobberMemory();
  }
  rate(st);
}
void normalize(benchmark::State &st) {
  Buffers &b = buffers();
  for (auto _ : st) {
    ZYN_imageFilterNormalizeLinear(b.a.data(), b.d.data(), static_cast<uint32_t>(kBytes), 20, 220, 0, 255);
    benchmark::ClobberMemory();
  }
  rate(st);
}

// Copies a single input, even when paired with a filter that reads two.
void peer(benchmark::State &st) {
  Buffers &b = buffers();
  for (auto _ : st) {
    std::memcpy(b.d.data(), b.a.data(), kBytes);
    benchmark::ClobberMemory();
  }
  rate(st);
}

}  // namespace

// Adjacent string literals join into the full name, and the macro supplies its own semicolons.
// UseRealTime bases the rates on wall-clock time instead of the calling thread's CPU time.
#define PAIR(name, fn)                                  \
  BENCHMARK(fn)->Name(name "/ours")->UseRealTime();     \
  BENCHMARK(peer)->Name(name "/peer")->UseRealTime();

PAIR("filter_add_16MiB", binary<ZYN_imageFilterAdd>)
PAIR("filter_mean_16MiB", binary<ZYN_imageFilterMean>)
PAIR("filter_sub_16MiB", binary<ZYN_imageFilterSub>)
PAIR("filter_absdiff_16MiB", binary<ZYN_imageFilterAbsDiff>)
PAIR("filter_mult_16MiB", binary<ZYN_imageFilterMult>)
PAIR("filter_div_16MiB", binary<ZYN_imageFilterDiv>)
PAIR("filter_addbyte_16MiB", add_byte)
PAIR("filter_shiftright_16MiB", shift_right)
PAIR("filter_multbybyte_16MiB", mult_by_byte)
PAIR("filter_binarize_16MiB", binarize)
PAIR("filter_cliptorange_16MiB", clip_range)
PAIR("filter_normalize_16MiB", normalize)

BENCHMARK_MAIN();
