// Audio mixing and conversion. Each case is paired with a peer: memcpy of the
// same bytes (the speed of merely moving the data) or a plain reference loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "zyn/audio/convert_filters.h"
#include "zyn/audio/mix_kernels.h"
#include "zyn/zyn.h"

namespace {

constexpr size_t kBytes = 16384;  // one 4096-frame stereo 16-bit buffer

// A linear congruential generator that relies on unsigned wraparound. The same seed gives the same
// bytes, so both sides of a pair see the same data. Bits 16 to 23 are taken because the lowest
// bits of such a generator repeat after very few steps.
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
    // The argument is the volume, where 128 is full. The destination is read as well as written,
    // so each iteration mixes onto the result of the one before.
    ZYN_MixAudio(dst.data(), src.data(), kBytes, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// Takes no notice of the benchmark argument. It is still registered with the same arguments as the
// mixing cases, so that each volume has a peer of the same name.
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
      // Working in int keeps the sum from overflowing 16 bits before it is clamped. A source
      // sample of 20,000 at volume 100 scales to 15,625, and added to 30,000 it gives 45,625,
      // which is stored as 32,767.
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
  // The kernel table is fetched once outside the loop, so choosing it is not part of the measured
  // time.
  const zyn::audio::MixKernels &k = zyn::audio::mix_kernels();
  const int v = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Kind is a template constant, so the choice is settled at compile time and costs nothing in
    // the loop. The 16-bit call passes true for its last argument and is registered as the s16msb
    // case.
    if (Kind == 0)
      k.u8(dst.data(), src.data(), kBytes, v);
    else if (Kind == 1)
      k.s8(dst.data(), src.data(), kBytes, v);
    else
      k.s16(dst.data(), src.data(), kBytes, v, true);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// The same kernels held to the AVX2 level, as on a processor without
// AVX-512 (informational: the goals are read off the widest level).
template <int Kind>
void mix_avx2_kernel(benchmark::State &state) {
  // Checked before any kernel runs, because AVX2 instructions would stop the program on a
  // processor without them.
  if (!zyn::audio::mix_have_avx2()) return zyn_bench::fail(state, "this processor has no AVX2");
  auto src = noise(kBytes, 1), dst = noise(kBytes, 2);
  const int v = static_cast<int>(state.range(0));
  // The numbering differs from mix_kernel: here 2 is the 16-bit kernel with its last argument
  // false, and 3 is the same kernel with it true.
  for (auto _ : state) {
    if (Kind == 0)
      zyn::audio::mix_u8_avx2(dst.data(), src.data(), kBytes, v);
    else if (Kind == 1)
      zyn::audio::mix_s8_avx2(dst.data(), src.data(), kBytes, v);
    else
      zyn::audio::mix_s16_avx2(dst.data(), src.data(), kBytes, v, Kind == 3);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// The conversion cases convert in place, so each iteration first copies the
// input back into the buffer. Their peer does the same copy, then moves the
// larger of the input and the output with memcpy: the ratio compares the
// conversion itself with a memcpy of those bytes.
void chain_peer(benchmark::State &state, size_t in_bytes, size_t out_bytes) {
  // Both buffers have the larger size, since the second copy moves n bytes even when only in_bytes
  // were brought in. For the growing chain that is 2,048 bytes in, then 16,384 moved.
  const size_t n = std::max(in_bytes, out_bytes);
  const auto src = noise(n, 3);
  std::vector<uint8_t> buf(n), out(n);
  for (auto _ : state) {
    std::memcpy(buf.data(), src.data(), in_bytes);
    std::memcpy(out.data(), buf.data(), n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// U8 mono 22050 Hz to S16 stereo 44100 Hz: four filters, output 8x input.
void convert_u8_to_s16(benchmark::State &state) {
  ZYN_AudioCVT cvt;
  // The filter chain is worked out once, and only running it is timed.
  ZYN_BuildAudioCVT(&cvt, ZYN_AUDIO_U8, 1, 22050, ZYN_AUDIO_S16LSB, 2, 44100);
  const auto src = noise(kBytes / 8, 3);
  // The buffer must hold the final output, not just the input. 2,048 mono bytes double three
  // times, for sample width, channels and rate, to 16,384.
  std::vector<uint8_t> buf(kBytes);
  for (auto _ : state) {
    // The previous iteration left converted samples here, so the input has to be put back before
    // each run.
    std::memcpy(buf.data(), src.data(), src.size());
    cvt.buffer = buf.data();
    // The length is that of the input, not the buffer's capacity.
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
  // This chain only shrinks the data, so a buffer of the input's size is enough. The 16,384 bytes
  // end as 2,048.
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
  // RIFF numbers are little-endian, so the low byte goes first, and put32 writes the low half
  // first for the same reason.
  auto put16 = [&](uint32_t v) { f.push_back(static_cast<uint8_t>(v)), f.push_back(static_cast<uint8_t>(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  const uint32_t blocks = 64, align = 1024, data = blocks * align;
  f.insert(f.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 8 + 20 for the format chunk and 8
  // + 65,536 for the data chunk make 65,576.
  put32(4 + 8 + 20 + 8 + data);
  f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(20);
  // These fields fill exactly the 20 bytes announced above. The 1017 frames follow from the block
  // size: 1024 bytes less a 4-byte header per channel leaves 1016, which at two 4-bit samples per
  // byte and two channels is 1016 frames, plus the one kept in the headers.
  put16(0x11), put16(2), put32(44100), put32(44100 * 4), put16(align), put16(4), put16(2), put16(1017);
  f.insert(f.end(), {'d', 'a', 't', 'a'});
  put32(data);
  auto body = noise(data, 5);
  // Byte 2 of each channel's block header is the step index, which may only run from 0 to 88.
  // Random bytes would often exceed that, so both channels get a valid value.
  for (uint32_t b = 0; b < blocks; ++b) body[b * align + 2] = body[b * align + 6] = 40;  // step indexes
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// 64 blocks of 1017 stereo 16-bit frames, 260,352 bytes. It must follow the block layout in
// ima_file if that changes.
constexpr size_t kImaDecoded = 64 * 1017 * 4;

void load_ima(benchmark::State &state) {
  const auto file = ima_file();
  for (auto _ : state) {
    ZYN_AudioSpec spec;
    uint8_t *buf = nullptr;
    uint32_t len = 0;
    // A new stream is made over the same bytes for every load, and the decoded buffer is freed
    // each time, so allocation is part of the measurement.
    ZYN_LoadWAV_RW(ZYN_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1, &spec, &buf, &len);
    benchmark::DoNotOptimize(buf);
    ZYN_FreeWAV(buf);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImaDecoded);
}

void load_ima_peer(benchmark::State &state) {
  auto src = noise(kImaDecoded, 6);
  for (auto _ : state) {
    // Allocates and frees inside the loop to match the loader, which hands back a new buffer on
    // every call.
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(kImaDecoded));
    std::memcpy(buf, src.data(), kImaDecoded);
    benchmark::DoNotOptimize(buf);
    std::free(buf);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImaDecoded);
}


// Each conversion filter alone on data of one format, against memcpy of the
// larger of its input and output.
struct FilterCase {
  const char *name;
  ZYN_AudioFilter filter;
  uint16_t format;
  // These are exact sizes, not limits: filter_ours compares out_bytes with the length the filter
  // reports.
  uint32_t in_bytes, out_bytes;
};
// Sizes are whole numbers of frames. Six-channel 16-bit frames take 12 bytes, which does not
// divide 16,384, so those rows use 16,380 (1,365 frames) or 16,368 (1,364 frames) instead.
const FilterCase kFilters[] = {
    {"byteswap_s16", zyn::audio::filter_byteswap, ZYN_AUDIO_S16LSB, 16384, 16384},
    {"sign_u8", zyn::audio::filter_sign, ZYN_AUDIO_U8, 16384, 16384},
    {"sign_s16", zyn::audio::filter_sign, ZYN_AUDIO_S16LSB, 16384, 16384},
    {"narrow_s16", zyn::audio::filter_narrow, ZYN_AUDIO_S16LSB, 16384, 8192},
    {"widen_le_s8", zyn::audio::filter_widen_le, ZYN_AUDIO_S8, 8192, 16384},
    {"widen_be_u8", zyn::audio::filter_widen_be, ZYN_AUDIO_U8, 8192, 16384},
    {"duplicate_u8", zyn::audio::filter_duplicate, ZYN_AUDIO_U8, 8192, 16384},
    {"duplicate_s16", zyn::audio::filter_duplicate, ZYN_AUDIO_S16LSB, 8192, 16384},
    {"stereo_to_four_s16", zyn::audio::filter_stereo_to_four, ZYN_AUDIO_S16LSB, 8192, 16384},
    {"stereo_to_six_s16", zyn::audio::filter_stereo_to_six, ZYN_AUDIO_S16LSB, 5460, 16380},
    {"stereo_to_six_u8", zyn::audio::filter_stereo_to_six, ZYN_AUDIO_U8, 5460, 16380},
    {"six_to_two_s16", zyn::audio::filter_six_to_two, ZYN_AUDIO_S16LSB, 16380, 5460},
    {"six_to_four_s16", zyn::audio::filter_six_to_four, ZYN_AUDIO_S16LSB, 16380, 10920},
    {"four_to_two_s16", zyn::audio::filter_four_to_two, ZYN_AUDIO_S16LSB, 16384, 8192},
    {"average_s16", zyn::audio::filter_average, ZYN_AUDIO_S16LSB, 16384, 8192},
    {"average_u8", zyn::audio::filter_average, ZYN_AUDIO_U8, 16384, 8192},
    {"rate_double_1_u8", zyn::audio::filter_rate_double_1, ZYN_AUDIO_U8, 8192, 16384},
    {"rate_double_2_s16", zyn::audio::filter_rate_double_2, ZYN_AUDIO_S16LSB, 8192, 16384},
    {"rate_double_6_s16", zyn::audio::filter_rate_double_6, ZYN_AUDIO_S16LSB, 8184, 16368},
    {"rate_halve_1_u8", zyn::audio::filter_rate_halve_1, ZYN_AUDIO_U8, 16384, 8192},
    {"rate_halve_2_s16", zyn::audio::filter_rate_halve_2, ZYN_AUDIO_S16LSB, 16384, 8192},
    {"rate_halve_6_s16", zyn::audio::filter_rate_halve_6, ZYN_AUDIO_S16LSB, 16368, 8184},
};

void filter_ours(benchmark::State &state, FilterCase c) {
  const auto src = noise(c.in_bytes, 7);
  std::vector<uint8_t> buf(std::max(c.in_bytes, c.out_bytes));
  // Starts zeroed, and the loop sets only the fields needed to run a single filter.
  ZYN_AudioCVT cvt{};
  for (auto _ : state) {
    std::memcpy(buf.data(), src.data(), src.size());
    cvt.buffer = buf.data();
    // The filter takes its input length from this field and leaves its output length in it, so it
    // is set again for each run, as is the filter position.
    cvt.converted_length = static_cast<int32_t>(c.in_bytes);
    cvt.next_filter = 0;
    cvt.filters[0] = c.filter;
    // The null entry ends the chain, so nothing runs after the one filter under test.
    cvt.filters[1] = nullptr;
    c.filter(&cvt, c.format);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  // Catches a filter or a table row whose output size is not as stated, since the byte rate below
  // would then be wrong.
  if (cvt.converted_length != static_cast<int32_t>(c.out_bytes))
    zyn_bench::fail(state, std::string(c.name) + ": unexpected output length");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * std::max(c.in_bytes, c.out_bytes));
}

// The same bytes copied: the input brought in as the case does, then the
// larger side moved.
void filter_peer(benchmark::State &state, FilterCase c) {
  const size_t n = std::max(c.in_bytes, c.out_bytes);
  const auto src = noise(n, 7);
  std::vector<uint8_t> buf(n), out(n);
  for (auto _ : state) {
    std::memcpy(buf.data(), src.data(), c.in_bytes);
    std::memcpy(out.data(), buf.data(), n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// Registers a pair of benchmarks for each table row from a constructor that runs before main. The
// row for sign_u8 becomes convert_filter_sign_u8_vs_memcpy/ours and /peer. The object is defined
// after the table in the same file, so the table is ready when the constructor reads it.
struct FilterRegistrar {
  FilterRegistrar() {
    for (const FilterCase &c : kFilters) {
      std::string base = std::string("convert_filter_") + c.name + "_vs_memcpy";
      benchmark::RegisterBenchmark((base + "/ours").c_str(), filter_ours, c);
      benchmark::RegisterBenchmark((base + "/peer").c_str(), filter_peer, c);
    }
  }
} filter_registrar;

}  // namespace

BENCHMARK(load_ima)->Name("load_ima_adpcm_vs_memcpy/ours");
BENCHMARK(load_ima_peer)->Name("load_ima_adpcm_vs_memcpy/peer");
// The volumes must be the same in both registrations of a pair, since the argument becomes part of
// the reported name. Full volume has a pair of its own below.
BENCHMARK(mix_s16)->Name("mix_s16_stereo_vs_memcpy/ours")->Arg(1)->Arg(64)->Arg(100)->Arg(127);
BENCHMARK(memcpy_peer)->Name("mix_s16_stereo_vs_memcpy/peer")->Arg(1)->Arg(64)->Arg(100)->Arg(127);
BENCHMARK(mix_s16)->Name("mix_s16_stereo_vs_naive/ours")->Arg(100);
BENCHMARK(naive_s16_peer)->Name("mix_s16_stereo_vs_naive/peer")->Arg(100);
BENCHMARK(mix_s16)->Name("mix_s16_full_volume_vs_memcpy/ours")->Arg(128);
BENCHMARK(memcpy_peer)->Name("mix_s16_full_volume_vs_memcpy/peer")->Arg(128);
BENCHMARK(mix_kernel<0>)->Name("mix_u8_vs_memcpy/ours")->Arg(100)->Arg(128);
BENCHMARK(memcpy_peer)->Name("mix_u8_vs_memcpy/peer")->Arg(100)->Arg(128);
BENCHMARK(mix_kernel<1>)->Name("mix_s8_vs_memcpy/ours")->Arg(100)->Arg(128);
BENCHMARK(memcpy_peer)->Name("mix_s8_vs_memcpy/peer")->Arg(100)->Arg(128);
BENCHMARK(mix_kernel<2>)->Name("mix_s16msb_vs_memcpy/ours")->Arg(100)->Arg(128);
BENCHMARK(memcpy_peer)->Name("mix_s16msb_vs_memcpy/peer")->Arg(100)->Arg(128);
BENCHMARK(mix_avx2_kernel<2>)->Name("mix_avx2_s16_vs_memcpy/ours")->Arg(100)->Arg(128);
BENCHMARK(memcpy_peer)->Name("mix_avx2_s16_vs_memcpy/peer")->Arg(100)->Arg(128);
BENCHMARK(mix_avx2_kernel<0>)->Name("mix_avx2_u8_vs_memcpy/ours")->Arg(100)->Arg(128);
BENCHMARK(memcpy_peer)->Name("mix_avx2_u8_vs_memcpy/peer")->Arg(100)->Arg(128);
BENCHMARK(mix_avx2_kernel<1>)->Name("mix_avx2_s8_vs_memcpy/ours")->Arg(100);
BENCHMARK(memcpy_peer)->Name("mix_avx2_s8_vs_memcpy/peer")->Arg(100);
BENCHMARK(mix_avx2_kernel<3>)->Name("mix_avx2_s16msb_vs_memcpy/ours")->Arg(100);
BENCHMARK(memcpy_peer)->Name("mix_avx2_s16msb_vs_memcpy/peer")->Arg(100);
BENCHMARK(convert_u8_to_s16)->Name("convert_u8mono22k_to_s16stereo44k_vs_memcpy/ours");
// The captured sizes are the input and output of the matching conversion, and the larger of the
// two is 16,384 bytes in both directions.
BENCHMARK_CAPTURE(chain_peer, u8_to_s16, kBytes / 8, kBytes)->Name("convert_u8mono22k_to_s16stereo44k_vs_memcpy/peer");
BENCHMARK(convert_s16_to_u8)->Name("convert_s16stereo44k_to_u8mono22k_vs_memcpy/ours");
BENCHMARK_CAPTURE(chain_peer, s16_to_u8, kBytes, kBytes / 8)->Name("convert_s16stereo44k_to_u8mono22k_vs_memcpy/peer");

ZYN_BENCH_MAIN()
