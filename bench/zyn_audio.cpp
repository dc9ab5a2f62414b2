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

// Repeatable pseudo-random bytes: the same seed gives the same buffer. The unsigned arithmetic
// wraps modulo 2^32, and the byte is taken from bits 16 to 23 because the low bits of such a
// generator repeat after short periods.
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
    // The case argument is the volume, on a scale where 128 is full, as the division in
    // naive_s16_peer shows.
    ZYN_MixAudio(dst.data(), src.data(), kBytes, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// Serves as the peer of several cases. It never reads its argument; registrations pass one only so
// that its rows line up with those of the measured case.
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
  // dst is not refilled between passes, so the sums build up. A source sample of 1000 at volume
  // 100 adds 781 each time until the result stays at 32767.
  for (auto _ : state) {
    int16_t *d = reinterpret_cast<int16_t *>(dst.data());
    const int16_t *s = reinterpret_cast<const int16_t *>(src.data());
    for (size_t i = 0; i < kBytes / 2; ++i) {
      // The sum is formed in int, where it cannot overflow, and clamped afterwards: 30000 + 10000
      // * 100 / 128 = 37812 is stored as 32767. The division truncates towards zero, so a sample
      // of -1 at volume 100 adds nothing.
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
  // Asked once before the loop; the SSE2 kernels may run only when this is true. Kind is a
  // compile-time constant, so choosing the format costs nothing per pass, and any value other than
  // 0 or 1 selects the 16-bit kernels.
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
  // 2048 input bytes double three times, for sample width, channels and rate, giving 16384. That
  // fills buf exactly, so a larger source would need a larger buffer.
  const auto src = noise(kBytes / 8, 3);
  std::vector<uint8_t> buf(kBytes);
  for (auto _ : state) {
    // The conversion works in place, so the previous pass has overwritten the input. It is copied
    // back each time, and that copy is part of the measured time.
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
  // Here the input is the larger side: 16384 bytes shrink to 2048, so buf is sized for the source
  // and the throughput counts input bytes.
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

// Loading an IMA ADPCM file from memory (the decoding dominates) against
// copying the decoded size.
std::vector<uint8_t> ima_file() {
  // 64 blocks of 1024 bytes, stereo, 1017 frames per block, random nibbles.
  std::vector<uint8_t> f;
  // Both helpers write the low byte first, as RIFF requires: put16(1024) appends 0x00, 0x04.
  auto put16 = [&](uint32_t v) { f.push_back(static_cast<uint8_t>(v)), f.push_back(static_cast<uint8_t>(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  const uint32_t blocks = 64, align = 1024, data = blocks * align;
  f.insert(f.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 8 + 20 for the format chunk and 8
  // + 65536 for the data chunk, 65576 in all.
  put32(4 + 8 + 20 + 8 + data);
  f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(20);
  // These fields add up to the 20 bytes announced above. A block holds 1017 frames: one in its 8
  // header bytes, then one for each of the 1016 remaining bytes, as a stereo frame takes two 4-bit
  // codes.
  put16(0x11), put16(2), put32(44100), put32(44100 * 4), put16(align), put16(4), put16(2), put16(1017);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  put32(data);
  auto body = noise(data, 5);
  // Each block opens with a 4-byte header per channel whose third byte is the step index. Random
  // bytes could exceed the table's last index, 88, so both are set to a valid value.
  for (uint32_t b = 0; b < blocks; ++b) body[b * align + 2] = body[b * align + 6] = 40;  // step indexes
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// 260352 bytes: each decoded frame is two 16-bit samples.
constexpr size_t kImaDecoded = 64 * 1017 * 4;

void load_ima(benchmark::State &state) {
  const auto file = ima_file();
  for (auto _ : state) {
    ZYN_AudioSpec spec;
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    // Each pass opens a new stream over the same bytes and releases the decoded buffer, so
    // allocation is timed too. load_ima_peer allocates and frees inside its loop to match.
    ZYN_LoadWAV_RW(ZYN_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1, &spec, &buf, &len);
    benchmark::DoNotOptimize(buf);
    ZYN_FreeWAV(buf);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImaDecoded);
}

void load_ima_peer(benchmark::State &state) {
  auto src = noise(kImaDecoded, 6);
  for (auto _ : state) {
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(kImaDecoded));
    std::memcpy(buf, src.data(), kImaDecoded);
    benchmark::DoNotOptimize(buf);
    std::free(buf);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImaDecoded);
}

}  // namespace

BENCHMARK(load_ima)->Name("load_ima_adpcm_vs_memcpy/ours");
BENCHMARK(load_ima_peer)->Name("load_ima_adpcm_vs_memcpy/peer");
BENCHMARK(mix_s16)->Name("mix_s16_stereo_vs_memcpy/ours")->Arg(100);
BENCHMARK(memcpy_peer)->Name("mix_s16_stereo_vs_memcpy/peer")->Arg(100);
// The same measurement as the memcpy pair, registered again because a pair is matched by name and
// this one has a different peer.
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
