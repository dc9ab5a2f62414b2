// JPEG encoding speed: pictal against stb_image_write on the same pictures.
// stb_image_write subsamples chroma 4:2:0 at quality 90 and below, so its
// side of the q75/q90 4:4:4 pairs does less work than ours; the q95 pair is
// 4:4:4 on both sides.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "pictal/pictal.h"

namespace {

// Waves plus seeded noise, the same on each run. The sum stays within 12 to 243 (128 with at most
// 70 and 30 of waves and -16 to 15 of noise), so the clamp is a guard for changed amplitudes.
std::vector<uint8_t> picture(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * size_t(h) * 3);
  uint32_t s = 12345;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        s = s * 1664525u + 1013904223u;
        double v = 128 + 70 * std::sin(x * 0.013 * (c + 1)) * std::cos(y * 0.011) +
                   30 * std::sin((x + y) * 0.07 + c) + double(s >> 27) - 16;
        p[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] =
            static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return p;
}

// Made on first use and shared by both encoders. The benchmarks call it before their timed loops,
// so generating the picture is not measured.
const std::vector<uint8_t> &source() {
  static std::vector<uint8_t> p = picture(1920, 1080);
  return p;
}

// Output target that writes into a growing vector. pub must stay the first member: the callbacks
// receive a pointer to it and cast that back to the whole struct.
struct VecDest {
  jpeg_destination pub;
  std::vector<uint8_t> *out;
  size_t used;
};

void vd_init(jpeg_compressor *c) {
  VecDest *d = reinterpret_cast<VecDest *>(c->destination);
  // Starts with 1 MiB of room. The vector keeps its capacity between iterations, so later encodes
  // need no new allocation here.
  d->out->resize(1 << 20);
  d->used = 0;
  d->pub.next_byte = d->out->data();
  d->pub.bytes_left = d->out->size();
}
// Called when the buffer is full, so the old size is taken as the number of bytes written.
// Doubling keeps them and opens an equal amount of room: 1 MiB becomes 2 MiB with writing resumed
// at offset 1 MiB. The pointer is taken again because resize may move the data.
jpeg_boolean vd_empty(jpeg_compressor *c) {
  VecDest *d = reinterpret_cast<VecDest *>(c->destination);
  size_t old = d->out->size();
  d->out->resize(old * 2);
  d->pub.next_byte = d->out->data() + old;
  d->pub.bytes_left = old;
  return 1;
}
void vd_term(jpeg_compressor *c) {
  VecDest *d = reinterpret_cast<VecDest *>(c->destination);
  // Cuts off the unused tail so that size() is the length of the JPEG: a 2097152-byte buffer with
  // 300000 left becomes 1797152. The "bytes" counter depends on this.
  d->out->resize(d->out->size() - size_t(d->pub.bytes_left));
}

void encode_ours(const std::vector<uint8_t> &pix, int w, int h, int q, bool sub,
                 std::vector<uint8_t> &out) {
  jpeg_error_manager err;
  jpeg_compressor c;
  memset(&c, 0, sizeof c);
  c.error_manager = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Lives on the stack, and the compressor keeps a pointer to it, so it has to stay in scope until
  // the compressor is destroyed.
  VecDest d;
  d.pub.init = vd_init;
  d.pub.empty = vd_empty;
  d.pub.term = vd_term;
  d.out = &out;
  c.destination = &d.pub;
  c.width = uint32_t(w);
  c.height = uint32_t(h);
  c.input_channels = 3;
  c.input_colour_space = JPEG_CS_RGB;
  // The defaults depend on the input colour space, so that is set first. Quality and sampling come
  // afterwards because this call would overwrite them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, q, 1);
  // Component 0 is luma. With its factors lowered to 1 it is sampled like the chroma components,
  // which gives 4:4:4; otherwise the default subsampling stays.
  if (!sub) c.components[0].h_factor = c.components[0].v_factor = 1;
  jpeg_start_compress(&c, 1);
  jpeg_sample_row rows[16];
  while (c.next_row < c.height) {
    uint32_t n = 0;
    // next_row moves only in the write call, so the batch is indexed as next_row + n. The second
    // condition shortens the last batch: 1080 rows are 67 batches of 16 and one of 8 if each is
    // taken whole.
    while (n < 16 && c.next_row + n < c.height) {
      // The cast is there because the row type takes non-const pointers.
      rows[n] = const_cast<uint8_t *>(pix.data()) + size_t(c.next_row + n) * size_t(w) * 3;
      n++;
    }
    jpeg_write_scanlines(&c, rows, n);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
}

void encode_peer(const std::vector<uint8_t> &pix, int w, int h, int q, std::vector<uint8_t> &out) {
  // The callback appends, so without this each iteration would add another file to the last. The
  // capacity is kept.
  out.clear();
  stbi_write_jpg_to_func(
      [](void *ctx, void *data, int size) {
        auto *v = static_cast<std::vector<uint8_t> *>(ctx);
        v->insert(v->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
      },
      &out, w, h, 3, pix.data(), q);
}

void bm_ours(benchmark::State &st, int q, bool sub) {
  const auto &pix = source();
  std::vector<uint8_t> out;
  for (auto _ : st) {
    encode_ours(pix, 1920, 1080, q, sub, out);
    benchmark::DoNotOptimize(out.data());
  }
  // kIsRate divides by time only, so the value has to be the total for the run: 2.0736 megapixels
  // times the iterations.
  st.counters["MP/s"] = benchmark::Counter(1920.0 * 1080.0 / 1e6 * double(st.iterations()),
                                           benchmark::Counter::kIsRate);
  // Size of the last encoded file, to be read next to the speed: a faster encoder may be paying in
  // bytes.
  st.counters["bytes"] = double(out.size());
}

void bm_peer(benchmark::State &st, int q) {
  const auto &pix = source();
  std::vector<uint8_t> out;
  // Matches the 1 MiB our side starts with, so that early growth does not count against the peer.
  out.reserve(1 << 20);
  for (auto _ : st) {
    encode_peer(pix, 1920, 1080, q, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.counters["MP/s"] = benchmark::Counter(1920.0 * 1080.0 / 1e6 * double(st.iterations()),
                                           benchmark::Counter::kIsRate);
  st.counters["bytes"] = double(out.size());
}

}  // namespace

BENCHMARK_CAPTURE(bm_ours, q75_420_1080p/ours, 75, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_peer, q75_420_1080p/peer, 75)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_ours, q90_420_1080p/ours, 90, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_peer, q90_420_1080p/peer, 90)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_ours, q75_444_1080p/ours, 75, false)->Unit(benchmark::kMillisecond);
// Same call as the q75_420 peer, since stb_image_write picks the subsampling from the quality
// alone.
BENCHMARK_CAPTURE(bm_peer, q75_444_1080p/peer, 75)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_ours, q90_444_1080p/ours, 90, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_peer, q90_444_1080p/peer, 90)->Unit(benchmark::kMillisecond);

// Above quality 90 stb_image_write keeps full chroma too: like for like.
BENCHMARK_CAPTURE(bm_ours, q95_444_1080p/ours, 95, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_peer, q95_444_1080p/peer, 95)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
