// Small reads through each stream kind against memcpy of the same bytes,
// and the jitter of the 10 ms timers as their number grows.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#if defined(__linux__)
#include <unistd.h>
#endif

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
// n timers of 10 ms, each doing a little work, and every one of them is
// measured: each callback records when it ran on the monotonic clock (in
// nanoseconds). A timer's firings should lie on one 10 ms grid. The grid is
// put through its earliest firing (the least of t[j] - 10 ms * j), so each
// firing's error is its lateness against the grid, never negative, and a
// skipped or doubled tick shows as a 10 ms error from there on. Counters: the
// largest error and the 99th percentile (ms) over all timers and periods.
// Each case runs on a quiet machine and again with every processor
// oversubscribed by spinning threads. On a virtual machine the host may take
// processors away for milliseconds at a time; host_stole_ms tells how much
// it took during the case.

constexpr int kPeriods = 200;
constexpr int64_t kGridNs = 10 * 1000000LL;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void busy_work() {
  volatile uint32_t x = 0;
  for (int i = 0; i < 2000; ++i) x = x + static_cast<uint32_t>(i);
}

struct Probe {
  std::vector<int64_t> fires = std::vector<int64_t>(kPeriods);
  std::atomic<int> n{0};
  void fire() {
    int i = n.load(std::memory_order_relaxed);
    if (i < kPeriods) fires[static_cast<size_t>(i)] = now_ns();
    n.store(i + 1, std::memory_order_release);
    busy_work();
  }
  bool done() const { return n.load(std::memory_order_acquire) >= kPeriods; }
};

uint32_t probe_cb(uint32_t interval, void *p) {
  static_cast<Probe *>(p)->fire();
  return interval;
}

void add_grid_errors(const Probe &p, std::vector<double> &errors) {
  int64_t base = INT64_MAX;
  for (int j = 0; j < kPeriods; ++j) base = std::min(base, p.fires[static_cast<size_t>(j)] - j * kGridNs);
  for (int j = 0; j < kPeriods; ++j)
    errors.push_back(static_cast<double>(p.fires[static_cast<size_t>(j)] - j * kGridNs - base) / 1e6);
}

void report_grid_errors(benchmark::State &state, std::vector<double> &errors) {
  if (errors.empty()) return;
  std::sort(errors.begin(), errors.end());
  size_t p99 = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(errors.size()))) - 1;
  state.counters["max_grid_error_ms"] = errors.back();
  state.counters["p99_grid_error_ms"] = errors[p99];
}

// The load of the "loaded" cases: two spinning threads of ordinary priority
// per processor, running while the timers are measured.
class Load {
 public:
  explicit Load(bool on) {
    if (!on) return;
    unsigned n = 2 * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      spinners_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 3 + 1;
      });
  }
  ~Load() {
    stop_.store(true);
    for (std::thread &t : spinners_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> spinners_;
};

// Processor time the host took from this virtual machine so far, in ms (0
// where the system does not say). No thread priority can make up for it, so
// a case that saw much of it measured the host, not the timers.
double stolen_ms() {
  double ms = 0;
#if defined(__linux__)
  if (FILE *f = fopen("/proc/stat", "r")) {
    unsigned long long v[8] = {0};
    if (fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
               &v[6], &v[7]) == 8)
      ms = static_cast<double>(v[7]) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    fclose(f);
  }
#endif
  return ms;
}

void BM_timer_ours(benchmark::State &state) {
  ZYN_InitSubSystem(ZYN_INIT_TIMER);
  const int n = static_cast<int>(state.range(0));
  Load load(state.range(1) != 0);
  const double stolen_before = stolen_ms();
  std::vector<double> errors;
  for (auto _ : state) {
    std::vector<Probe> probes(static_cast<size_t>(n));
    std::vector<ZYN_Timer *> timers;
    for (Probe &p : probes) timers.push_back(ZYN_AddTimer(10, probe_cb, &p));
    for (Probe &p : probes)
      while (!p.done()) ZYN_Delay(5);
    for (ZYN_Timer *t : timers) ZYN_RemoveTimer(t);
    for (const Probe &p : probes) add_grid_errors(p, errors);
  }
  report_grid_errors(state, errors);
  state.counters["host_stole_ms"] = stolen_ms() - stolen_before;
  ZYN_QuitSubSystem(ZYN_INIT_TIMER);
}

// Peer: a thread of its own sleeping to a 10 ms grid, running the n
// callbacks' work in turn at each tick.
void BM_timer_peer(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  Load load(state.range(1) != 0);
  const double stolen_before = stolen_ms();
  std::vector<double> errors;
  for (auto _ : state) {
    std::vector<Probe> probes(static_cast<size_t>(n));
    std::thread ticker([&] {
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < kPeriods; ++i) {
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        for (Probe &p : probes) p.fire();
      }
    });
    ticker.join();
    for (const Probe &p : probes) add_grid_errors(p, errors);
  }
  report_grid_errors(state, errors);
  state.counters["host_stole_ms"] = stolen_ms() - stolen_before;
}

// Arguments: the number of timers, and whether the machine is loaded.
void timer_cases(benchmark::internal::Benchmark *b) {
  b->ArgNames({"timers", "loaded"});
  for (int loaded : {0, 1})
    for (int n : {1, 16, 128}) b->Args({n, loaded});
  b->Iterations(3)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_timer_ours)->Name("timer_jitter/ours")->Apply(timer_cases);
BENCHMARK(BM_timer_peer)->Name("timer_jitter/peer")->Apply(timer_cases);

}  // namespace

BENCHMARK_MAIN();
