// Presenting a whole 1920x1080 32-bit screen through the "x11" video
// back-end on a private Xvfb. present_shm: ours is ZYN_UpdateRect of the
// full screen through the shared-memory image (the server copies it into
// its frame buffer and answers before the call returns); the peer is a
// memcpy of the same frame between two buffers of the process. present_wire
// is the same update with shared memory switched off, the frame sent over
// the connection. Bytes are the frame's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "zyn/backends/x11/x11_video.h"
#include "zyn/tests/x11_server.h"
#include "zyn/video/device/device_internal.h"
#include "zyn/zyn.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr size_t kFrame = static_cast<size_t>(kW) * kH * 4;

zyn_test::XServer &server() {
  static zyn_test::XServer s;
  return s;
}

// The screen, set up once per path.
ZYN_Surface *screen(bool shared) {
  static int current = -1;
  if (current != static_cast<int>(shared)) {
    ZYN_Quit();
    zyn::x11::allow_shared_memory(shared);
    ZYN_putenv("ZYN_VIDEODRIVER=x11");
    if (ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS) != 0) zyn_bench::die(ZYN_GetError());
    ZYN_Surface *s = ZYN_SetVideoMode(kW, kH, 32, 0);
    if (!s) zyn_bench::die(ZYN_GetError());
    if (zyn::x11::using_shared_memory(zyn::video::current_device()) != shared)
      zyn_bench::die("the X server does not take the screen in shared memory");
    uint32_t *p = static_cast<uint32_t *>(s->pixels);
    for (size_t i = 0; i < static_cast<size_t>(s->pitch / 4) * kH; ++i) p[i] = static_cast<uint32_t>(i * 2654435761u);
    current = static_cast<int>(shared);
  }
  return ZYN_GetVideoSurface();
}

void present(benchmark::State &st, bool shared) {
  ZYN_Surface *s = screen(shared);
  for (auto _ : st) {
    ZYN_UpdateRect(s, 0, 0, 0, 0);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(kFrame));
}

void memcpy_frame(benchmark::State &st) {
  static std::vector<uint8_t> a(kFrame, 1), b(kFrame, 2);
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), kFrame);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(kFrame));
}

void BM_present_shm_ours(benchmark::State &st) { present(st, true); }
void BM_present_shm_peer(benchmark::State &st) { memcpy_frame(st); }
void BM_present_wire_ours(benchmark::State &st) { present(st, false); }
void BM_present_wire_peer(benchmark::State &st) { memcpy_frame(st); }

BENCHMARK(BM_present_shm_ours)->Name("present_shm_1920x1080x32/ours")->UseRealTime();
BENCHMARK(BM_present_shm_peer)->Name("present_shm_1920x1080x32/peer")->UseRealTime();
BENCHMARK(BM_present_wire_ours)->Name("present_wire_1920x1080x32/ours")->UseRealTime();
BENCHMARK(BM_present_wire_peer)->Name("present_wire_1920x1080x32/peer")->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!server().start(kW, kH, 24)) zyn_bench::die(server().why());
  benchmark::RunSpecifiedBenchmarks();
  ZYN_Quit();
  server().stop();
  benchmark::Shutdown();
  return zyn_bench::failures() ? 1 : 0;
}
