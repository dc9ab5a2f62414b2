// Audio mixing and conversion. Each case is paired with a peer: memcpy of the
// same bytes (the speed of merely moving the data) or a plain reference loop.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "zyn/audio/mix_kernels.h"
#include "zyn/zyn.h"

namespace {

constexpr size_t kBytes = 16384;  // one 4096-frame stereo 16-bit buffer

std::vector<uint8_t> noise(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    v[i] = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

// The mixing format follows the open device; without one it is signed 16-bit
// little-endian, which is what these cases measure.
void mix_s16(benchmark::State &state) {
  auto src = noise(kBytes, 1), dst = noise(kBytes, 2);
  for (auto _ : state) {
    ZYN_MixAudio(dst.data(), src.data(), kBytes, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void memcpy_peer(benchmark::State &state) {
  auto src = noise(kBytes, 1), dst = noise(kBytes, 2);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// The straightforward loop an application would write without the library.
void naive_s16_peer(benchmark::State &state) {
  auto src = noise(kBytes, 1), dst = noise(kBytes, 2);
  const int volume = static_cast<int>(state.range(0));
  for (auto _ : state) {
    int16_t *d = reinterpret_cast<int16_t *>(dst.data());
    const int16_t *s = reinterpret_cast<const int16_t *>(src.data());
    for (size_t i = 0; i < kBytes / 2; ++i) {
      int v = d[i] + s[i] * volume / 128;
      d[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// The other formats through the kernels ZYN_MixAudio picks for them.
template <int Kind>
void mix_kernel(benchmark::State &state) {
  auto src = noise(kBytes, 1), dst = noise(kBytes, 2);
  const bool fast = zyn::audio::mix_have_sse2();
  const int v = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (Kind == 0)
      fast ? zyn::audio::mix_u8_sse2(dst.data(), src.data(), kBytes, v)
           : zyn::audio::mix_u8_scalar(dst.data(), src.data(), kBytes, v);
    else if (Kind == 1)
      fast ? zyn::audio::mix_s8_sse2(dst.data(), src.data(), kBytes, v)
           : zyn::audio::mix_s8_scalar(dst.data(), src.data(), kBytes, v);
    else
      fast ? zyn::audio::mix_s16_sse2(dst.data(), src.data(), kBytes, v, true)
           : zyn::audio::mix_s16_scalar(dst.data(), src.data(), kBytes, v, true);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// U8 mono 22050 Hz to S16 stereo 44100 Hz: four filters, output 8x input.
// The peer copies the output's size.
void convert_u8_to_s16(benchmark::State &state) {
  ZYN_AudioCVT cvt;
  ZYN_BuildAudioCVT(&cvt, ZYN_AUDIO_U8, 1, 22050, ZYN_AUDIO_S16LSB, 2, 44100);
  const auto src = noise(kBytes / 8, 3);
  std::vector<uint8_t> buf(kBytes);
  for (auto _ : state) {
    std::memcpy(buf.data(), src.data(), src.size());
    cvt.buffer = buf.data();
    cvt.length = static_cast<int32_t>(src.size());
    ZYN_ConvertAudio(&cvt);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// S16 stereo 44100 Hz to U8 mono 22050 Hz: four shrinking filters.
void convert_s16_to_u8(benchmark::State &state) {
  ZYN_AudioCVT cvt;
  ZYN_BuildAudioCVT(&cvt, ZYN_AUDIO_S16LSB, 2, 44100, ZYN_AUDIO_U8, 1, 22050);
  const auto src = noise(kBytes, 4);
  std::vector<uint8_t> buf(kBytes);
  for (auto _ : state) {
    std::memcpy(buf.data(), src.data(), src.size());
    cvt.buffer = buf.data();
    cvt.length = static_cast<int32_t>(src.size());
    ZYN_ConvertAudio(&cvt);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

}  // namespace

BENCHMARK(mix_s16)->Name("mix_s16_stereo_vs_memcpy/ours")->Arg(100);
BENCHMARK(memcpy_peer)->Name("mix_s16_stereo_vs_memcpy/peer")->Arg(100);
BENCHMARK(mix_s16)->Name("mix_s16_stereo_vs_naive/ours")->Arg(100);
BENCHMARK(naive_s16_peer)->Name("mix_s16_stereo_vs_naive/peer")->Arg(100);
BENCHMARK(mix_s16)->Name("mix_s16_full_volume_vs_memcpy/ours")->Arg(128);
BENCHMARK(memcpy_peer)->Name("mix_s16_full_volume_vs_memcpy/peer")->Arg(128);
BENCHMARK(mix_kernel<0>)->Name("mix_u8_vs_memcpy/ours")->Arg(100)->Arg(128);
BENCHMARK(memcpy_peer)->Name("mix_u8_vs_memcpy/peer")->Arg(100)->Arg(128);
BENCHMARK(mix_kernel<1>)->Name("mix_s8_vs_memcpy/ours")->Arg(100)->Arg(128);
BENCHMARK(memcpy_peer)->Name("mix_s8_vs_memcpy/peer")->Arg(100)->Arg(128);
BENCHMARK(mix_kernel<2>)->Name("mix_s16msb_vs_memcpy/ours")->Arg(100);
BENCHMARK(memcpy_peer)->Name("mix_s16msb_vs_memcpy/peer")->Arg(100);
BENCHMARK(convert_u8_to_s16)->Name("convert_u8mono22k_to_s16stereo44k_vs_memcpy/ours");
BENCHMARK(memcpy_peer)->Name("convert_u8mono22k_to_s16stereo44k_vs_memcpy/peer");
BENCHMARK(convert_s16_to_u8)->Name("convert_s16stereo44k_to_u8mono22k_vs_memcpy/ours");
BENCHMARK(memcpy_peer)->Name("convert_s16stereo44k_to_u8mono22k_vs_memcpy/peer");

BENCHMARK_MAIN();
