// Decoding the real Ogg Vorbis files to float PCM: this codec (pages through
// the framing library, packets through the decoder) against stb_vorbis.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pagra/pagra.h"
#include "sonav/sonav.h"
#include "stb_vorbis.h"

namespace {

// Reads the .oga files into memory up front, so that decoding is measured without disk access.
std::vector<std::vector<unsigned char>> load_files() {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code overload a missing directory gives an empty list instead of an exception.
  for (auto &e : std::filesystem::directory_iterator(std::string(ZYN_MEDIA_DIR) + "/vorbis", ec))
    if (e.path().extension() == ".oga") names.push_back(e.path().string());
  // Directory order is unspecified; sorting gives the same file order on each machine.
  std::sort(names.begin(), names.end());
  std::vector<std::vector<unsigned char>> files;
  for (auto &n : names) {
    FILE *f = fopen(n.c_str(), "rb");
    if (!f) continue;
    std::vector<unsigned char> d;
    unsigned char buf[65536];
    size_t k;
    while ((k = fread(buf, 1, sizeof(buf), f)) > 0) d.insert(d.end(), buf, buf + k);
    fclose(f);
    files.push_back(std::move(d));
  }
  return files;
}

const std::vector<std::vector<unsigned char>> &files() {
  static const auto f = load_files();
  return f;
}

// Returns the number of samples per channel decoded; checksum defeats dead-code removal.
int64_t decode_ours(const std::vector<unsigned char> &file, float *checksum) {
  ogg_sync_context oy;
  ogg_stream_context os;
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_context vd;
  vorbis_block vb;
  ogg_sync_init(&oy);
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  // The whole file goes in as one block, so the page loop below needs no refill and ends when no
  // further page comes out.
  unsigned char *buf = ogg_sync_buffer(&oy, (int32_t)file.size());
  memcpy(buf, file.data(), file.size());
  ogg_sync_wrote(&oy, (int32_t)file.size());
  int headers = 0;
  bool started = false;
  int64_t samples = 0;
  ogg_page og;
  ogg_packet op;
  while (ogg_sync_pageout(&oy, &og) == 1) {
    // The stream needs the serial number of the first page, so it is set up here. The flag also
    // tells the cleanup whether there is a stream to clear.
    if (!started) {
      ogg_stream_init(&os, ogg_page_serialno(&og));
      started = true;
    }
    ogg_stream_pagein(&os, &og);
    while (ogg_stream_packetout(&os, &op) == 1) {
      // A Vorbis stream opens with three header packets: identification, comment and setup. The
      // decoder state can be built only after the third, because it depends on the codebooks and
      // block sizes they carry.
      if (headers < 3) {
        // The jump is allowed because the function-level variables are declared above it; an
        // initialised variable added between the loop and the label would not compile.
        if (vorbis_synthesis_headerin(&vi, &vc, &op) != 0) goto done;
        if (++headers == 3) {
          vorbis_synthesis_init(&vd, &vi);
          vorbis_block_init(&vd, &vb);
        }
        continue;
      }
      // A packet that fails to decode is left out and decoding goes on with the next.
      if (vorbis_synthesis(&vb, &op) == 0) {
        vorbis_synthesis_blockin(&vd, &vb);
        float **pcm;
        int32_t n;
        // pcmout shows what is ready without consuming it; the read call below does that, and
        // without it the same samples would be counted forever. The first audio packet yields
        // none, as it only provides the first half of an overlap.
        while ((n = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
          *checksum += pcm[0][n - 1];
          samples += n;
          vorbis_synthesis_read(&vd, n);
        }
      }
    }
  }
done:
  // Block and DSP state exist only once three headers were accepted. They are released before vi,
  // from which the DSP state was initialised.
  if (headers == 3) {
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
  }
  if (started) ogg_stream_clear(&os);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  ogg_sync_clear(&oy);
  return samples;
}

int64_t decode_peer(const std::vector<unsigned char> &file, float *checksum) {
  int err = 0;
  stb_vorbis *v = stb_vorbis_open_memory(file.data(), (int)file.size(), &err, nullptr);
  // A file that cannot be opened counts as zero samples.
  if (!v) return 0;
  int64_t samples = 0;
  for (;;) {
    int ch = 0;
    float **pcm = nullptr;
    // Returns samples per channel, the same unit as our decoder, and 0 at the end of the stream.
    int n = stb_vorbis_get_frame_float(v, &ch, &pcm);
    if (n <= 0) break;
    *checksum += pcm[0][n - 1];
    samples += n;
  }
  stb_vorbis_close(v);
  return samples;
}

// The decoder is a template argument, so both sides run through the same loop. The total adds up
// over the iterations, and the rate counter divides it by the time.
template <int64_t (*Decode)(const std::vector<unsigned char> &, float *)>
void BM_all(benchmark::State &state) {
  int64_t total = 0;
  for (auto _ : state) {
    float sum = 0;
    for (const auto &f : files()) total += Decode(f, &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["samples/s"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
}

template <int64_t (*Decode)(const std::vector<unsigned char> &, float *)>
void BM_longest(benchmark::State &state) {
  // Longest means most compressed bytes, not playing time; on a tie the first in sorted order
  // stays. With no files the pointer stays null and the loop decodes nothing.
  const std::vector<unsigned char> *longest = nullptr;
  for (const auto &f : files())
    if (!longest || f.size() > longest->size()) longest = &f;
  int64_t total = 0;
  for (auto _ : state) {
    float sum = 0;
    if (longest) total += Decode(*longest, &sum);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["samples/s"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_all<decode_ours>)->Name("all_files/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_all<decode_peer>)->Name("all_files/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_longest<decode_ours>)->Name("longest_file/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_longest<decode_peer>)->Name("longest_file/peer")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
