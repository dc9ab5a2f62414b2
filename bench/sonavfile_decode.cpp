// File reader throughput and seek cost, side by side with stb_vorbis.
//   decode16/<file>:  whole-file decode to 16-bit PCM from memory
//   decode_float/<file>: whole-file decode to float
//   seek10min:        random sample-exact seeks (plus one short read) in a
//                     ten-minute stream; the "bytes_per_seek" counter is the
//                     source bytes our reader took in per seek.
// The ten-minute stream is built from one media file whose audio packets are
// repeated and paged anew.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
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

Bytes read_media(const std::string &name) { return zyn_bench::read_file(std::string(ZYN_MEDIA_DIR) + "/vorbis/" + name); }

// bytes_read adds up what was handed out. Seeking does not change it, so data read twice counts
// twice.
struct Mem {
  const Bytes *data;
  int64_t pos = 0;
  int64_t bytes_read = 0;
};

// Clips the request to the bytes left and returns whole items, like fread, so 0 signals the end.
// The item size is a divisor and must not be 0.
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
  // The fseek codes: 0 counts from the start, 1 from the current position, others from the end.
  int64_t base = whence == 0 ? 0 : whence == 1 ? m->pos : static_cast<int64_t>(m->data->size());
  if (base + off < 0 || base + off > static_cast<int64_t>(m->data->size())) return -1;
  m->pos = base + off;
  return 0;
}
int32_t mem_tell(void *src) { return static_cast<int32_t>(static_cast<Mem *>(src)->pos); }
// No close callback, as the caller owns the bytes.
const ov_io_callbacks kMem = {mem_read, mem_seek, nullptr, mem_tell};

// The packets of `src`, then its audio packets again and again, paged anew
// with granule positions counted from the block sizes, until `seconds` of
// audio exist: one long, consistent link.
Bytes long_stream(const Bytes &src, double seconds) {
  ogg_sync_context oy;
  ogg_sync_init(&oy);
  // The whole file is written at once, so the loop below takes out pages without refilling.
  std::memcpy(ogg_sync_buffer(&oy, static_cast<int32_t>(src.size())), src.data(), src.size());
  ogg_sync_wrote(&oy, static_cast<int32_t>(src.size()));
  ogg_stream_context in;
  bool started = false;
  // The packets are copied because op.payload points into the stream's own buffer, which later
  // pages and the clear may overwrite.
  std::vector<Bytes> packets;
  ogg_page og;
  while (ogg_sync_pageout(&oy, &og) > 0) {
    if (!started) {
      ogg_stream_init(&in, ogg_page_serialno(&og));
      started = true;
    }
    ogg_stream_pagein(&in, &og);
    ogg_packet op;
    while (ogg_stream_packetout(&in, &op) > 0) packets.emplace_back(op.payload, op.payload + op.size);
  }
  ogg_sync_clear(&oy);
  // Four is the least that can be repeated: three headers and one audio packet.
  if (!started || packets.size() < 4) zyn_bench::die("no Vorbis stream to repeat in the media file");
  // Read before the clear, so that the new stream carries the old serial number.
  int32_t serial = in.serial;
  ogg_stream_clear(&in);

  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  std::vector<int32_t> blocks;
  for (size_t i = 0; i < packets.size(); ++i) {
    // Wraps the copied bytes as a packet again; the first one is flagged as the beginning of the
    // stream, which the header parser checks.
    ogg_packet op{packets[i].data(), static_cast<int32_t>(packets[i].size()), i == 0, 0, 0,
                  static_cast<int64_t>(i)};
    // The headers must be parsed first: a packet's block size depends on the modes that the setup
    // header defines.
    if (i < 3)
      vorbis_synthesis_headerin(&vi, &vc, &op);
    else
      blocks.push_back(vorbis_packet_blocksize(&vi, &op));
  }
  // The target in samples, taken while vi still holds the rate: 600 s at 44,100 Hz are 26,460,000.
  int64_t target = static_cast<int64_t>(seconds * vi.rate);
  vorbis_info_clear(&vi);
  vorbis_comment_clear(&vc);

  ogg_stream_context out;
  ogg_stream_init(&out, serial);
  Bytes result;
  // Without flush, pages come out as they fill up; with it, a partly filled page is forced out as
  // well.
  auto drain = [&](bool flush) {
    while ((flush ? ogg_stream_flush(&out, &og) : ogg_stream_pageout(&out, &og)) > 0) {
      result.insert(result.end(), og.header_ptr, og.header_ptr + og.header_size);
      result.insert(result.end(), og.body_ptr, og.body_ptr + og.body_size);
    }
  };
  int64_t seq = 0, cum = 0;
  for (size_t i = 0; i < 3; ++i) {
    ogg_packet op{packets[i].data(), static_cast<int32_t>(packets[i].size()), i == 0, 0, 0, seq++};
    ogg_stream_packetin(&out, &op);
  }
  // Ends the header pages here, since the first audio packet must start a new page.
  drain(true);
  int32_t prev = 0;
  bool done = false;
  while (!done) {
    // Each round repeats the audio packets from the first. prev is kept from round to round, so
    // the seam is counted like any other pair of blocks.
    for (size_t i = 3; i < packets.size() && !done; ++i) {
      int32_t b = blocks[i - 3];
      // A negative size marks a packet that is not audio; it is left out and does not touch the
      // count.
      if (b < 0) continue;
      // Two overlapping blocks yield a quarter of each: 256 then 2048 gives 576 samples, 2048
      // twice gives 1024. The first block has nothing to overlap with and adds none.
      if (prev) cum += (prev + b) / 4;
      prev = b;
      // The packet that reaches the target is still written; done becomes its end-of-stream flag
      // and then ends both loops.
      done = cum >= target;
      ogg_packet op{packets[i].data(), static_cast<int32_t>(packets[i].size()), 0, done, cum, seq++};
      ogg_stream_packetin(&out, &op);
      drain(false);
    }
  }
  drain(true);
  ogg_stream_clear(&out);
  return result;
}

void decode16_ours(benchmark::State &st, std::string name) {
  Bytes data = read_media(name);
  std::vector<char> buf(16384);
  int64_t frames = 0;
  for (auto _ : st) {
    Mem m{&data};
    ov_file vf;
    if (ov_open_callbacks(&m, &vf, nullptr, 0, kMem) != 0) {
      zyn_bench::fail(st, name + ": open failed");
      return;
    }
    int32_t n;
    frames = 0;
    // Arguments 0, 2 and 1 ask for little-endian, 16-bit, signed samples. A gap is passed over and
    // reading goes on.
    while ((n = ov_read(&vf, buf.data(), static_cast<int32_t>(buf.size()), 0, 2, 1, nullptr)) > 0 ||
           n == VB_ERR_GAP)
      frames += n > 0 ? n / 4 : 0;
    ov_clear(&vf);
    // Checked after the clear, so a failed run releases the reader too. n is 0 at a proper end.
    if (n < 0 || frames == 0) {
      zyn_bench::fail(st, name + ": read failed");
      return;
    }
  }
  st.counters["frames"] = static_cast<double>(frames);
}

void decode16_peer(benchmark::State &st, std::string name) {
  Bytes data = read_media(name);
  for (auto _ : st) {
    int ch, rate;
    short *out = nullptr;
    int n = stb_vorbis_decode_memory(data.data(), static_cast<int>(data.size()), &ch, &rate, &out);
    benchmark::DoNotOptimize(n);
    // The decoder allocates the whole result, and its memory is released before n is tested. On
    // failure out may still be null, which free accepts.
    std::free(out);
    if (n <= 0) {
      zyn_bench::fail(st, name + ": peer decoded nothing");
      return;
    }
  }
}

void decode_float_ours(benchmark::State &st, std::string name) {
  Bytes data = read_media(name);
  for (auto _ : st) {
    Mem m{&data};
    ov_file vf;
    if (ov_open_callbacks(&m, &vf, nullptr, 0, kMem) != 0) {
      zyn_bench::fail(st, name + ": open failed");
      return;
    }
    // The reader returns pointers to its own planar buffers, up to 4096 samples per channel, so
    // there is no output array here as in the 16-bit case.
    float **pcm;
    int32_t n;
    int64_t frames = 0;
    float acc = 0;
    // One sample of each chunk is summed, so the result depends on the decoding at next to no
    // cost.
    while ((n = ov_read_float(&vf, &pcm, 4096, nullptr)) > 0 || n == VB_ERR_GAP)
      if (n > 0) acc += pcm[0][0], frames += n;
    benchmark::DoNotOptimize(acc);
    ov_clear(&vf);
    if (n < 0 || frames == 0) {
      zyn_bench::fail(st, name + ": read failed");
      return;
    }
  }
}

void decode_float_peer(benchmark::State &st, std::string name) {
  Bytes data = read_media(name);
  std::vector<float> buf(2 * 4096);
  for (auto _ : st) {
    int err = 0;
    stb_vorbis *v = stb_vorbis_open_memory(data.data(), static_cast<int>(data.size()), &err, nullptr);
    if (!v) {
      zyn_bench::fail(st, name + ": peer cannot open the file (error " + std::to_string(err) + ")");
      return;
    }
    float acc = 0;
    int n;
    // The length argument counts floats, not frames: 8192 floats are 4096 stereo frames per call.
    while ((n = stb_vorbis_get_samples_float_interleaved(v, 2, buf.data(), static_cast<int>(buf.size()))) > 0)
      acc += buf[0];
    benchmark::DoNotOptimize(acc);
    stb_vorbis_close(v);
  }
}

// Built at the first call and shared, so both seek benchmarks work on the same bytes.
const Bytes &ten_minutes() {
  static Bytes b = long_stream(read_media("complete.oga"), 600.0);
  return b;
}

void seek_ours(benchmark::State &st) {
  // Building and opening the stream come before the loop, so the time covers seeks and reads.
  const Bytes &data = ten_minutes();
  Mem m{&data};
  ov_file vf;
  if (ov_open_callbacks(&m, &vf, nullptr, 0, kMem) != 0) {
    zyn_bench::fail(st, "open failed");
    return;
  }
  int64_t total = ov_pcm_total(&vf, -1);
  // The peer uses the same seed and formula, so both sides visit the same positions as long as
  // they report the same total.
  std::mt19937 rng(2);
  char buf[4096];
  int64_t seeks = 0, bytes = 0;
  for (auto _ : st) {
    // Stays 10,000 samples clear of the end so that the read after the seek finds data: a total of
    // 1,000,000 gives targets 0 to 989,999. The total must be above 10,000.
    int64_t t = static_cast<int64_t>(rng() % static_cast<uint32_t>(total - 10000));
    // Taking the difference leaves out the bytes read while opening.
    int64_t before = m.bytes_read;
    if (ov_pcm_seek(&vf, t) != 0) {
      zyn_bench::fail(st, "seek failed");
      // Leaves the loop instead of returning, so that the reader is still cleared below.
      break;
    }
    benchmark::DoNotOptimize(ov_read(&vf, buf, sizeof buf, 0, 2, 1, nullptr));
    bytes += m.bytes_read - before;
    ++seeks;
  }
  // With no completed seek the counter is 0, which avoids a division by zero.
  st.counters["bytes_per_seek"] = seeks ? static_cast<double>(bytes) / static_cast<double>(seeks) : 0;
  st.counters["file_bytes"] = static_cast<double>(data.size());
  ov_clear(&vf);
}

void seek_peer(benchmark::State &st) {
  const Bytes &data = ten_minutes();
  int err = 0;
  stb_vorbis *v = stb_vorbis_open_memory(data.data(), static_cast<int>(data.size()), &err, nullptr);
  if (!v) {
    zyn_bench::fail(st, "peer cannot open the stream");
    return;
  }
  unsigned total = stb_vorbis_stream_length_in_samples(v);
  std::mt19937 rng(2);
  short buf[2048];
  for (auto _ : st) {
    unsigned t = rng() % (total - 10000);
    stb_vorbis_seek(v, t);
    // 2048 shorts are 4096 bytes, the same buffer size as on our side.
    benchmark::DoNotOptimize(stb_vorbis_get_samples_short_interleaved(v, 2, buf, 2048));
  }
  stb_vorbis_close(v);
}

struct Registrar {
  Registrar() {
    for (const std::string &path : zyn_bench::files_in(std::string(ZYN_MEDIA_DIR) + "/vorbis", ".oga")) {
      std::string f = path.substr(path.find_last_of('/') + 1);
      std::string base = f.substr(0, f.find('.'));
      // The benchmark gets the file name with its extension, as read_media needs it; the shortened
      // base serves for display. The name is passed by value and so outlives this loop.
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

ZYN_BENCH_MAIN()
