// Decoding the real Ogg Vorbis files to float PCM: this codec (pages through
// the framing library, packets through the decoder) against stb_vorbis.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench_util.h"
#include "pagra/pagra.h"
#include "sonav/sonav.h"
#include "stb_vorbis.h"

namespace {

struct Media {
  std::string name;
  std::vector<unsigned char> data;
};

// Loaded at the first call and constant from then on. all, longest and the registrar hand out
// pointers into this vector, so it must not change later.
const std::vector<Media> &files() {
  static const std::vector<Media> f = [] {
    std::vector<Media> v;
    for (const auto &path : zyn_bench::files_in(std::string(ZYN_MEDIA_DIR) + "/vorbis", ".oga")) {
      std::string base = path.substr(path.find_last_of('/') + 1);
      // The name ends at the first dot, so "a.b.oga" becomes "a".
      v.push_back({base.substr(0, base.find('.')), zyn_bench::read_file(path)});
    }
    return v;
  }();
  return f;
}

// Returns the number of samples per channel decoded, or -1 when the stream
// would not start; checksum defeats dead-code removal.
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
  // The whole file goes in as one write, so the page loop never has to refill. The cast limits a
  // file to what int32_t can hold.
  unsigned char *buf = ogg_sync_buffer(&oy, (int32_t)file.size());
  memcpy(buf, file.data(), file.size());
  ogg_sync_wrote(&oy, (int32_t)file.size());
  int headers = 0;
  bool started = false;
  int64_t samples = 0;
  ogg_page og;
  ogg_packet op;
  // Any result but 1 ends the loop, be it the end of the data or a loss of sync.
  while (ogg_sync_pageout(&oy, &og) == 1) {
    if (!started) {
      // The stream takes its serial number from the first page, which is why it cannot be set up
      // earlier.
      ogg_stream_init(&os, ogg_page_serialno(&og));
      started = true;
    }
    ogg_stream_pagein(&os, &og);
    while (ogg_stream_packetout(&os, &op) == 1) {
      // The first three packets are the Vorbis headers. The decoder state is built after the
      // third, once vi is complete.
      if (headers < 3) {
        if (vorbis_synthesis_headerin(&vi, &vc, &op) != 0) goto done;
        if (++headers == 3) {
          vorbis_synthesis_init(&vd, &vi);
          vorbis_block_init(&vd, &vb);
        }
        continue;
      }
      // A packet that fails to decode is passed over and adds no samples.
      if (vorbis_synthesis(&vb, &op) == 0) {
        vorbis_synthesis_blockin(&vd, &vb);
        float **pcm;
        int32_t n;
        while ((n = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
          *checksum += pcm[0][n - 1];
          samples += n;
          // Tells the decoder that n samples were used; without it pcmout would offer the same
          // ones again and the loop would not end.
          vorbis_synthesis_read(&vd, n);
        }
      }
    }
  }
done:
  if (headers < 3) samples = -1;
  // The block and decoder state exist after three headers and no sooner, so clearing them hangs on
  // the count. They go before vi, from which they were set up.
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
  if (!v) return -1;
  int64_t samples = 0;
  for (;;) {
    int ch = 0;
    float **pcm = nullptr;
    int n = stb_vorbis_get_frame_float(v, &ch, &pcm);
    // Zero marks the end of the stream. Ending here also keeps the index n - 1 from going
    // negative.
    if (n <= 0) break;
    *checksum += pcm[0][n - 1];
    samples += n;
  }
  stb_vorbis_close(v);
  return samples;
}

using Decoder = int64_t (*)(const std::vector<unsigned char> &, float *);

// Decodes the files, failing the case when one does not decode to the end.
bool decode_all(benchmark::State &state, Decoder decode, const std::vector<const Media *> &set,
                int64_t *total) {
  float sum = 0;
  for (const Media *m : set) {
    int64_t n = decode(m->data, &sum);
    // Covers both -1, a stream that did not start, and 0, one that started but gave nothing.
    if (n <= 0) {
      zyn_bench::fail(state, m->name + ": no samples decoded");
      return false;
    }
    *total += n;
  }
  benchmark::DoNotOptimize(sum);
  return true;
}

void run(benchmark::State &state, Decoder decode, std::vector<const Media *> set) {
  int64_t total = 0;
  for (auto _ : state)
    if (!decode_all(state, decode, set, &total)) return;
  // total already sums over the iterations, so the plain rate flag fits: it divides by the time
  // alone.
  state.counters["samples/s"] = benchmark::Counter((double)total, benchmark::Counter::kIsRate);
}

std::vector<const Media *> all() {
  std::vector<const Media *> v;
  for (const auto &m : files()) v.push_back(&m);
  return v;
}

std::vector<const Media *> longest() {
  const Media *l = nullptr;
  for (const auto &m : files())
    if (!l || m.data.size() > l->data.size()) l = &m;
  return {l};
}

struct Registrar {
  // Runs during static initialisation, so the media files are read before main and outside the
  // timing. Both sides of a pair get the same set.
  Registrar() {
    auto reg = [](const std::string &name, std::vector<const Media *> set) {
      benchmark::RegisterBenchmark((name + "/ours").c_str(), run, decode_ours, set)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((name + "/peer").c_str(), run, decode_peer, set)->Unit(benchmark::kMillisecond);
    };
    reg("all_files", all());
    reg("longest_file", longest());
    for (const auto &m : files()) reg("file/" + m.name, {&m});
  }
} registrar;

}  // namespace

ZYN_BENCH_MAIN()
