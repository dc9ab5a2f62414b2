// Small reads through each stream kind against memcpy of the same bytes,
// and the jitter of the 10 ms timers as their number grows.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zyn/zyn_core.h"

namespace {

constexpr int kBytes = 1 << 16;

std::vector<uint8_t> &source() {
  static std::vector<uint8_t> v = [] {
    std::vector<uint8_t> b(kBytes);
    for (int i = 0; i < kBytes; ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
    return b;
  }();
  return v;
}

std::string temp_file() {
  static std::string path = [] {
    std::string p = std::string(P_tmpdir) + "/zyn_bench_streams.bin";
    FILE *f = fopen(p.c_str(), "wb");
    fwrite(source().data(), 1, kBytes, f);
    fclose(f);
    return p;
  }();
  return path;
}

// Reads the whole stream `size` bytes at a time.
void read_all(benchmark::State &state, ZYN_RWops *(*open)()) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> dst(kBytes);
  for (auto _ : state) {
    ZYN_RWops *rw = open();
    uint8_t *p = dst.data();
    for (int i = 0; i < kBytes / size; ++i, p += size) ZYN_RWread(rw, p, size, 1);
    ZYN_RWclose(rw);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

ZYN_RWops *open_mem() { return ZYN_RWFromConstMem(source().data(), kBytes); }
ZYN_RWops *open_file() { return ZYN_RWFromFile(temp_file().c_str(), "rb"); }
ZYN_RWops *open_stdio() { return ZYN_RWFromFP(fopen(temp_file().c_str(), "rb"), 1); }

void peer_memcpy(benchmark::State &state) {
  const int size = static_cast<int>(state.range(0));
  std::vector<uint8_t> dst(kBytes);
  for (auto _ : state) {
    const uint8_t *s = source().data();
    uint8_t *p = dst.data();
    for (int i = 0; i < kBytes / size; ++i, p += size, s += size) {
      memcpy(p, s, static_cast<size_t>(size));
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_mem_ours(benchmark::State &s) { read_all(s, open_mem); }
void BM_file_ours(benchmark::State &s) { read_all(s, open_file); }
void BM_stdio_ours(benchmark::State &s) { read_all(s, open_stdio); }

BENCHMARK(BM_mem_ours)->Name("mem_read/ours")->Arg(1)->Arg(4)->Arg(64);
BENCHMARK(peer_memcpy)->Name("mem_read/peer")->Arg(1)->Arg(4)->Arg(64);
BENCHMARK(BM_file_ours)->Name("file_read/ours")->Arg(1)->Arg(4)->Arg(64);
BENCHMARK(peer_memcpy)->Name("file_read/peer")->Arg(1)->Arg(4)->Arg(64);
BENCHMARK(BM_stdio_ours)->Name("stdio_read/ours")->Arg(1)->Arg(4)->Arg(64);
BENCHMARK(peer_memcpy)->Name("stdio_read/peer")->Arg(1)->Arg(4)->Arg(64);

// ---- timer jitter ----
// One probe timer of 10 ms among n busy ones; the counter is the largest
// distance (ms) of a probe firing from the 10 ms grid of its first firing.

struct Probe {
  std::vector<uint32_t> fires;
  std::atomic<int> n{0};
};

uint32_t probe_cb(uint32_t interval, void *p) {
  Probe *probe = static_cast<Probe *>(p);
  int i = probe->n.load(std::memory_order_relaxed);
  if (i < static_cast<int>(probe->fires.size())) probe->fires[static_cast<size_t>(i)] = ZYN_GetTicks();
  probe->n.store(i + 1, std::memory_order_release);
  return interval;
}

uint32_t busy_cb(uint32_t interval, void *) {
  volatile uint32_t x = 0;
  for (int i = 0; i < 2000; ++i) x = x + static_cast<uint32_t>(i);
  return interval;
}

double max_grid_error(const std::vector<uint32_t> &t, int n) {
  double worst = 0;
  for (int i = 1; i < n; ++i) {
    double expect = static_cast<double>(t[0]) + 10.0 * i;
    worst = std::max(worst, std::abs(static_cast<double>(t[static_cast<size_t>(i)]) - expect));
  }
  return worst;
}

void BM_timer_ours(benchmark::State &state) {
  ZYN_InitSubSystem(ZYN_INIT_TIMER);
  double worst = 0;
  for (auto _ : state) {
    std::vector<ZYN_Timer *> busy;
    for (int i = 0; i < state.range(0); ++i) busy.push_back(ZYN_AddTimer(10, busy_cb, nullptr));
    Probe probe;
    probe.fires.resize(30);
    ZYN_Timer *t = ZYN_AddTimer(10, probe_cb, &probe);
    while (probe.n.load(std::memory_order_acquire) < 30) ZYN_Delay(5);
    ZYN_RemoveTimer(t);
    for (ZYN_Timer *b : busy) ZYN_RemoveTimer(b);
    worst = std::max(worst, max_grid_error(probe.fires, 30));
  }
  state.counters["max_grid_error_ms"] = worst;
  ZYN_QuitSubSystem(ZYN_INIT_TIMER);
}

// Peer: a thread sleeping to a 10 ms grid by itself.
void BM_timer_peer(benchmark::State &state) {
  double worst = 0;
  for (auto _ : state) {
    std::vector<uint32_t> fires(30);
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i) {
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      fires[static_cast<size_t>(i)] = ZYN_GetTicks();
      for (int k = 0; k < state.range(0); ++k) {
        volatile uint32_t x = 0;
        for (int j = 0; j < 2000; ++j) x = x + static_cast<uint32_t>(j);
      }
    }
    worst = std::max(worst, max_grid_error(fires, 30));
  }
  state.counters["max_grid_error_ms"] = worst;
}

BENCHMARK(BM_timer_ours)->Name("timer_jitter/ours")->Arg(1)->Arg(16)->Arg(128)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_timer_peer)->Name("timer_jitter/peer")->Arg(1)->Arg(16)->Arg(128)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
