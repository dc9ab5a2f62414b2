// File reader throughput and seek cost, side by side with stb_vorbis.
//   decode16/<file>:  whole-file decode to 16-bit PCM from memory
//   decode_float/<file>: whole-file decode to float
//   seek10min:        random sample-exact seeks (plus one short read) in a
//                     ten-minute stream; the "bytes_per_seek" counter is the
//                     source bytes our reader took in per seek.
// The ten-minute stream is built from one media file: its audio pages are
// repeated with renumbered pages and shifted granule positions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pagra/pagra.h"
#include "sonavfile/sonavfile.h"

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wall"
#  pragma GCC diagnostic ignored "-Wextra"
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_NO_STDIO
#include "stb_vorbis.h"
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_media(const std::string &name) {
  std::ifstream in(std::string(ZYN_MEDIA_DIR) + "/vorbis/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Mem {
  const Bytes *data;
  int64_t pos = 0;
  int64_t bytes_read = 0;
};

size_t mem_read(void *buf, size_t size, size_t count, void *src) {
  Mem *m = static_cast<Mem *>(src);
  int64_t want = static_cast<int64_t>(size * count);
  int64_t left = static_cast<int64_t>(m->data->size()) - m->pos;
  int64_t n = want < left ? want : left;
  if (n < 0) n = 0;
  std::memcpy(buf, m->data->data() + m->pos, static_cast<size_t>(n));
  m->pos += n;
  m->bytes_read += n;
  return static_cast<size_t>(n) / size;
}
int32_t mem_seek(void *src, int64_t off, int32_t whence) {
  Mem *m = static_cast<Mem *>(src);
  int64_t base = whence == 0 ? 0 : whence == 1 ? m->pos : static_cast<int64_t>(m->data->size());
  if (base + off < 0 || base + off > static_cast<int64_t>(m->data->size())) return -1;
  m->pos = base + off;
  return 0;
}
int32_t mem_tell(void *src) { return static_cast<int32_t>(static_cast<Mem *>(src)->pos); }
const ov_io_callbacks kMem = {mem_read, mem_seek, nullptr, mem_tell};

// Repeats the audio pages of `src` until `seconds` of audio exist.
Bytes long_stream(const Bytes &src, double seconds) {
  ogg_sync_context oy;
  ogg_sync_init(&oy);
  std::memcpy(ogg_sync_buffer(&oy, static_cast<int32_t>(src.size())), src.data(), src.size());
  ogg_sync_wrote(&oy, static_cast<int32_t>(src.size()));
  std::vector<Bytes> header_pages, audio_pages;
  ogg_page og;
  int64_t last_granule = 0;
  int rate = 44100;
  while (ogg_sync_pageout(&oy, &og) > 0) {
    Bytes p(og.header_ptr, og.header_ptr + og.header_size);
    p.insert(p.end(), og.body_ptr, og.body_ptr + og.body_size);
    if (header_pages.empty()) rate = og.body_ptr[12] | og.body_ptr[13] << 8 | og.body_ptr[14] << 16;
    // Header pages: the first two (identification; comment and set-up).
    if (header_pages.size() < 2)
      header_pages.push_back(p);
    else
      audio_pages.push_back(p);
    if (ogg_page_granulepos(&og) > 0) last_granule = ogg_page_granulepos(&og);
  }
  ogg_sync_clear(&oy);
  Bytes out;
  for (auto &p : header_pages) out.insert(out.end(), p.begin(), p.end());
  uint32_t seq = static_cast<uint32_t>(header_pages.size());
  int64_t target = static_cast<int64_t>(seconds * rate);
  for (int64_t base = 0; base < target; base += last_granule) {
    for (size_t i = 0; i < audio_pages.size(); ++i) {
      Bytes p = audio_pages[i];
      int64_t g;
      std::memcpy(&g, &p[6], 8);
      if (g != -1) g += base;
      std::memcpy(&p[6], &g, 8);
      std::memcpy(&p[18], &seq, 4);
      ++seq;
      bool last = base + last_granule >= target && i + 1 == audio_pages.size();
      p[5] = static_cast<unsigned char>((p[5] & ~0x04) | (last ? 0x04 : 0));
      ogg_page v{p.data(), 27 + p[26], p.data() + 27 + p[26], static_cast<int32_t>(p.size()) - 27 - p[26]};
      ogg_page_checksum_set(&v);
      out.insert(out.end(), p.begin(), p.end());
    }
  }
  return out;
}

const char *const kFiles[] = {"phone-incoming-call.oga", "camera-shutter.oga", "service-login.oga"};

void decode16_ours(benchmark::State &st, const char *name) {
  Bytes data = read_media(name);
  std::vector<char> buf(16384);
  int64_t frames = 0;
  for (auto _ : st) {
    Mem m{&data};
    ov_file vf;
    if (ov_open_callbacks(&m, &vf, nullptr, 0, kMem) != 0) {
      st.SkipWithError("open failed");
      return;
    }
    int32_t n;
    frames = 0;
    while ((n = ov_read(&vf, buf.data(), static_cast<int32_t>(buf.size()), 0, 2, 1, nullptr)) > 0 ||
           n == VB_ERR_GAP)
      frames += n > 0 ? n / 4 : 0;
    ov_clear(&vf);
  }
  st.counters["frames"] = static_cast<double>(frames);
}

void decode16_peer(benchmark::State &st, const char *name) {
  Bytes data = read_media(name);
  for (auto _ : st) {
    int ch, rate;
    short *out = nullptr;
    int n = stb_vorbis_decode_memory(data.data(), static_cast<int>(data.size()), &ch, &rate, &out);
    benchmark::DoNotOptimize(n);
    std::free(out);
  }
}

void decode_float_ours(benchmark::State &st, const char *name) {
  Bytes data = read_media(name);
  for (auto _ : st) {
    Mem m{&data};
    ov_file vf;
    if (ov_open_callbacks(&m, &vf, nullptr, 0, kMem) != 0) {
      st.SkipWithError("open failed");
      return;
    }
    float **pcm;
    int32_t n;
    float acc = 0;
    while ((n = ov_read_float(&vf, &pcm, 4096, nullptr)) > 0 || n == VB_ERR_GAP)
      if (n > 0) acc += pcm[0][0];
    benchmark::DoNotOptimize(acc);
    ov_clear(&vf);
  }
}

void decode_float_peer(benchmark::State &st, const char *name) {
  Bytes data = read_media(name);
  std::vector<float> buf(2 * 4096);
  for (auto _ : st) {
    int err = 0;
    stb_vorbis *v = stb_vorbis_open_memory(data.data(), static_cast<int>(data.size()), &err, nullptr);
    float acc = 0;
    int n;
    while ((n = stb_vorbis_get_samples_float_interleaved(v, 2, buf.data(), static_cast<int>(buf.size()))) > 0)
      acc += buf[0];
    benchmark::DoNotOptimize(acc);
    stb_vorbis_close(v);
  }
}

const Bytes &ten_minutes() {
  static Bytes b = long_stream(read_media("complete.oga"), 600.0);
  return b;
}

void seek_ours(benchmark::State &st) {
  const Bytes &data = ten_minutes();
  Mem m{&data};
  ov_file vf;
  if (ov_open_callbacks(&m, &vf, nullptr, 0, kMem) != 0) {
    st.SkipWithError("open failed");
    return;
  }
  int64_t total = ov_pcm_total(&vf, -1);
  std::mt19937 rng(2);
  char buf[4096];
  int64_t seeks = 0, bytes = 0;
  for (auto _ : st) {
    int64_t t = static_cast<int64_t>(rng() % static_cast<uint32_t>(total - 10000));
    int64_t before = m.bytes_read;
    if (ov_pcm_seek(&vf, t) != 0) {
      st.SkipWithError("seek failed");
      break;
    }
    benchmark::DoNotOptimize(ov_read(&vf, buf, sizeof buf, 0, 2, 1, nullptr));
    bytes += m.bytes_read - before;
    ++seeks;
  }
  st.counters["bytes_per_seek"] = seeks ? static_cast<double>(bytes) / static_cast<double>(seeks) : 0;
  st.counters["file_bytes"] = static_cast<double>(data.size());
  ov_clear(&vf);
}

void seek_peer(benchmark::State &st) {
  const Bytes &data = ten_minutes();
  int err = 0;
  stb_vorbis *v = stb_vorbis_open_memory(data.data(), static_cast<int>(data.size()), &err, nullptr);
  if (!v) {
    st.SkipWithError("peer open failed");
    return;
  }
  unsigned total = stb_vorbis_stream_length_in_samples(v);
  std::mt19937 rng(2);
  short buf[2048];
  for (auto _ : st) {
    unsigned t = rng() % (total - 10000);
    stb_vorbis_seek(v, t);
    benchmark::DoNotOptimize(stb_vorbis_get_samples_short_interleaved(v, 2, buf, 2048));
  }
  stb_vorbis_close(v);
}

struct Registrar {
  Registrar() {
    for (const char *f : kFiles) {
      std::string base = std::string(f).substr(0, std::string(f).find('.'));
      benchmark::RegisterBenchmark(("decode16/" + base + "/ours").c_str(), decode16_ours, f);
      benchmark::RegisterBenchmark(("decode16/" + base + "/peer").c_str(), decode16_peer, f);
      benchmark::RegisterBenchmark(("decode_float/" + base + "/ours").c_str(), decode_float_ours, f);
      benchmark::RegisterBenchmark(("decode_float/" + base + "/peer").c_str(), decode_float_peer, f);
    }
    benchmark::RegisterBenchmark("seek10min/ours", seek_ours);
    benchmark::RegisterBenchmark("seek10min/peer", seek_peer);
  }
} registrar;

}  // namespace

BENCHMARK_MAIN();
