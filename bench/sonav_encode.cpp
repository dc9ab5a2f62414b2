// Encoder speed against the decoder on the same stream, in one run:
//   <case>/encode_ours:  PCM -> Ogg Vorbis pages in memory
//   <case>/decode_peer:  the stream that encode makes, read back to float
//                        PCM with the file reader
// run.py's ratio (peer / ours) is decode time / encode time, the reciprocal
// of what encoding costs in decodes. Both report "x_realtime": seconds of
// audio handled per second of CPU.
// The PCM is the media corpus decoded and joined (mono files doubled to
// stereo, taken at the case's sample rate whatever theirs was).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "pagra/pagra.h"
#include "sonav/sonav.h"
#include "sonavfile/sonavfile.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A read position over bytes owned by someone else; the data must outlive the open file.
struct Mem {
  const Bytes *data;
  int64_t pos = 0;
};
// Works like fread: clips the request to what is left and returns whole items. With 100 bytes
// left, a request for 4096 items of size 1 gives 100, and at the end it gives 0. An item size of 0
// returns 0 instead of dividing by it.
size_t mem_read(void *buf, size_t size, size_t count, void *src) {
  Mem *m = static_cast<Mem *>(src);
  int64_t want = static_cast<int64_t>(size * count);
  int64_t left = static_cast<int64_t>(m->data->size()) - m->pos;
  int64_t n = want < left ? want : left;
  if (n < 0) n = 0;
  std::memcpy(buf, m->data->data() + m->pos, static_cast<size_t>(n));
  m->pos += n;
  return size ? static_cast<size_t>(n) / size : 0;
}
int32_t mem_seek(void *src, int64_t off, int32_t whence) {
  Mem *m = static_cast<Mem *>(src);
  // whence follows fseek: 0 from the start, 1 from the current position, anything else from the
  // end.
  int64_t base = whence == 0 ? 0 : whence == 1 ? m->pos : static_cast<int64_t>(m->data->size());
  // The exact end is a valid target. A refused seek leaves pos as it was.
  if (base + off < 0 || base + off > static_cast<int64_t>(m->data->size())) return -1;
  m->pos = base + off;
  return 0;
}
int32_t mem_tell(void *src) { return static_cast<int32_t>(static_cast<Mem *>(src)->pos); }
// The close entry is null because the bytes belong to the caller and there is nothing to close.
const ov_io_callbacks kMem = {mem_read, mem_seek, nullptr, mem_tell};

// Planar stereo material from every media file, about 20 seconds at most.
const std::vector<std::vector<float>> &material() {
  // Decoded once, at the first call; encode and seconds_of then share it, so the audio length and
  // the encoded samples agree.
  static std::vector<std::vector<float>> pcm = [] {
    std::vector<std::vector<float>> out(2);
    for (const std::string &path : zyn_bench::files_in(std::string(ZYN_MEDIA_DIR) + "/vorbis", ".oga")) {
      Bytes data = zyn_bench::read_file(path);
      Mem m{&data};
      ov_file vf;
      if (ov_open_callbacks(&m, &vf, nullptr, 0, kMem) != 0) zyn_bench::die("cannot open " + path);
      float **p;
      int32_t n;
      // A gap is negative but not the end, so reading goes on after it. Zero or another error ends
      // this file.
      while ((n = ov_read_float(&vf, &p, 4096, nullptr)) > 0 || n == VB_ERR_GAP) {
        if (n <= 0) continue;
        // Asked again for each chunk, because chained links may differ in channel count. The
        // modulo sends a mono channel to both outputs and takes the first two of a file with more.
        int channels = ov_info(&vf, -1)->channels;
        for (int c = 0; c < 2; c++) out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(), p[c % channels], p[c % channels] + n);
      }
      ov_clear(&vf);
      // Tested after a whole file, so the file that passes 882,000 samples is still taken in full.
      if (out[0].size() > 20u * 44100u) break;
    }
    if (out[0].size() < 44100) zyn_bench::die("the media corpus decodes to less than a second");
    return out;
  }();
  return pcm;
}

// managed decides which of the last two fields counts: nominal, in bits per second, when set, and
// quality otherwise.
struct Setting {
  int channels;
  int32_t rate;
  bool managed;
  float quality;
  int32_t nominal;
};

// Encodes the material to an Ogg stream; empty on any failure.
Bytes encode(const Setting &s) {
  const auto &pcm = material();
  Bytes out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  // The -1 arguments leave the upper and lower bitrate limits open, so the managed mode steers by
  // the average alone.
  int32_t rc = s.managed ? vorbis_encode_init(&vi, s.channels, s.rate, -1, s.nominal, -1)
                         : vorbis_encode_init_vbr(&vi, s.channels, s.rate, s.quality);
  if (rc != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_context vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_context os;
  ogg_stream_init(&os, 1);
  ogg_packet h[3];
  vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
  // The three headers go in ahead of any audio. The flush that follows closes their last page
  // early, since Vorbis audio must begin on a fresh page.
  for (auto &p : h) ogg_stream_packetin(&os, &p);
  ogg_page og;
  // A page comes as two separate pieces, and the header has to be written before the body.
  auto put = [&](const ogg_page &g) {
    out.insert(out.end(), g.header_ptr, g.header_ptr + g.header_size);
    out.insert(out.end(), g.body_ptr, g.body_ptr + g.body_size);
  };
  while (ogg_stream_flush(&os, &og) > 0) put(og);
  bool failed = false;
  // Moves what is ready one stage on: block, analysis, bitrate control, packet, page. Bitrate
  // control may hold a packet back or release several, hence the inner loop. A failure stops each
  // of these loops and the feeding loop below.
  auto drain = [&]() {
    while (!failed && vorbis_analysis_blockout(&vd, &vb) == 1) {
      failed = vorbis_analysis(&vb, nullptr) != 0 || vorbis_bitrate_addblock(&vb) != 0;
      ogg_packet op;
      while (!failed && vorbis_bitrate_flushpacket(&vd, &op) == 1) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og) > 0) put(og);
      }
    }
  };
  const size_t n = pcm[0].size(), chunk = 1024;
  for (size_t at = 0; at < n && !failed; at += chunk) {
    size_t k = std::min(chunk, n - at);
    // The buffer has room for k samples per channel, and the call to wrote must report the same k.
    // The material has two channels, so s.channels may be 1 or 2.
    float **buf = vorbis_analysis_buffer(&vd, static_cast<int32_t>(k));
    for (int c = 0; c < s.channels; c++) std::memcpy(buf[c], pcm[static_cast<size_t>(c)].data() + at, k * sizeof(float));
    vorbis_analysis_wrote(&vd, static_cast<int32_t>(k));
    drain();
  }
  // Writing zero samples marks the end of the audio. The last blocks come out in the drain after
  // it, and the final flush writes a page that is not yet full.
  vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &og) > 0) put(og);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  // A partial stream is thrown away, so callers can take an empty result as failure.
  if (failed) out.clear();
  return out;
}

// Uses the rate of the case, not that of the source: 882,000 samples last 20 s at 44,100 Hz and
// 110.25 s at 8,000 Hz.
double seconds_of(const Setting &s) { return static_cast<double>(material()[0].size()) / s.rate; }

void encode_ours(benchmark::State &st, Setting s) {
  size_t bytes = 0;
  for (auto _ : st) {
    Bytes b = encode(s);
    if (b.empty()) {
      zyn_bench::fail(st, "the encoder failed");
      return;
    }
    bytes = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  // Audio seconds are multiplied by the iterations because the rate flag divides by the total
  // time: 5 passes over 20 s in 2 s give 50.
  st.counters["x_realtime"] = benchmark::Counter(seconds_of(s) * static_cast<double>(st.iterations()),
                                                 benchmark::Counter::kIsRate);
  // Average over the whole stream, headers and page framing included: 400,000 bytes over 20 s give
  // 160.
  st.counters["kbit_per_s"] = static_cast<double>(bytes) * 8 / seconds_of(s) / 1000;
}

void decode_peer(benchmark::State &st, Setting s) {
  // The library may call this function several times while it looks for an iteration count; the
  // cache saves encoding again. The key joins every field of Setting, so a new field has to be
  // added to it.
  static std::map<std::string, Bytes> made;
  std::string key = std::to_string(s.channels) + "/" + std::to_string(s.rate) + "/" + std::to_string(s.managed) +
                    "/" + std::to_string(s.quality) + "/" + std::to_string(s.nominal);
  if (!made.count(key)) made[key] = encode(s);
  const Bytes &data = made[key];
  if (data.empty()) {
    zyn_bench::fail(st, "the encoder failed, nothing to decode");
    return;
  }
  for (auto _ : st) {
    // A new Mem for each iteration starts again at position 0.
    Mem m{&data};
    ov_file vf;
    if (ov_open_callbacks(&m, &vf, nullptr, 0, kMem) != 0) {
      zyn_bench::fail(st, "the file reader cannot open the encoded stream");
      return;
    }
    float **pcm;
    int32_t n;
    int64_t frames = 0;
    float acc = 0;
    while ((n = ov_read_float(&vf, &pcm, 4096, nullptr)) > 0 || n == VB_ERR_GAP)
      if (n > 0) acc += pcm[0][0], frames += n;
    benchmark::DoNotOptimize(acc);
    ov_clear(&vf);
    // After the loop n is 0 at a proper end and negative on an error other than a gap.
    if (n < 0 || frames == 0) {
      zyn_bench::fail(st, "the encoded stream does not read back");
      return;
    }
  }
  st.counters["x_realtime"] = benchmark::Counter(seconds_of(s) * static_cast<double>(st.iterations()),
                                                 benchmark::Counter::kIsRate);
}

struct Registrar {
  Registrar() {
    const struct {
      const char *name;
      Setting s;
    } cases[] = {
        {"q05_stereo_44k", {2, 44100, false, 0.5f, 0}},   {"q01_stereo_44k", {2, 44100, false, 0.1f, 0}},
        {"q09_stereo_44k", {2, 44100, false, 0.9f, 0}},   {"abr128_stereo_44k", {2, 44100, true, 0, 128000}},
        {"q05_mono_16k", {1, 16000, false, 0.5f, 0}},     {"q05_mono_8k", {1, 8000, false, 0.5f, 0}},
    };
    for (const auto &c : cases) {
      // The setting is passed by value, so it survives the local array, which is gone when the
      // constructor returns.
      benchmark::RegisterBenchmark((std::string(c.name) + "/encode_ours").c_str(), encode_ours, c.s)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((std::string(c.name) + "/decode_peer").c_str(), decode_peer, c.s)
          ->Unit(benchmark::kMillisecond);
    }
  }
} registrar;

}  // namespace

ZYN_BENCH_MAIN()
