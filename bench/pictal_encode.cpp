// JPEG encoding speed: pictal against stb_image_write on the same pictures.
// stb_image_write subsamples chroma 4:2:0 at quality 90 and below, so its
// side of the q75/q90 4:4:4 pairs does less work than ours; the q95 pair is
// 4:4:4 on both sides.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "pictal/pictal.h"

namespace {

// Sine shading plus noise of -16..15 from a fixed seed, so each run encodes the same pixels. The
// sum stays within 12..243.
std::vector<uint8_t> picture(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * size_t(h) * 3);
  uint32_t s = 12345;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        // Linear congruential step modulo 2^32; the five top bits become the noise, as the low
        // bits repeat after short periods.
        s = s * 1664525u + 1013904223u;
        double v = 128 + 70 * std::sin(x * 0.013 * (c + 1)) * std::cos(y * 0.011) +
                   30 * std::sin((x + y) * 0.07 + c) + double(s >> 27) - 16;
        p[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] =
            static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return p;
}

// Keeps one picture, that of the last size asked for. Asking for another size overwrites it, so a
// reference from an earlier call then shows the new picture. Cases of equal size stand together in
// kCases, which saves rebuilding it when they run in that order.
const std::vector<uint8_t> &source(int w, int h) {
  static std::vector<uint8_t> p;
  static int pw = 0, ph = 0;
  if (pw != w || ph != h) {
    p = picture(w, h);
    pw = w;
    ph = h;
  }
  return p;
}

[[noreturn]] void die(const char *name, const char *what) {
  fprintf(stderr, "bench_pictal_encode: %s: %s\n", name, what);
  std::exit(1);
}

// pub has to come first, since the callbacks cast the compressor's destination pointer back to
// VecDest.
struct VecDest {
  jpeg_destination pub;
  std::vector<uint8_t> *out;
  size_t used;
};

// On later iterations the vector comes in at the trimmed length of the previous file and is
// stretched to 1 MiB again; its capacity is kept, so this normally allocates nothing.
void vd_init(jpeg_compressor *c) {
  VecDest *d = reinterpret_cast<VecDest *>(c->destination);
  d->out->resize(1 << 20);
  d->used = 0;
  d->pub.next_byte = d->out->data();
  d->pub.bytes_left = d->out->size();
}
// Doubles a full buffer and goes on in the new half. next_byte is taken from the vector again
// because the resize may have moved the storage.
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
  // Until here the size counted offered space; taking off bytes_left makes it the length of the
  // file.
  d->out->resize(d->out->size() - size_t(d->pub.bytes_left));
}

// Times everything from creating the compressor to destroying it. d and err live on this stack
// frame, so the compressor must be destroyed before the return.
void encode_ours(const std::vector<uint8_t> &pix, int w, int h, int q, bool sub,
                 std::vector<uint8_t> &out) {
  jpeg_error_manager err;
  jpeg_compressor c;
  memset(&c, 0, sizeof c);
  c.error_manager = jpeg_std_error(&err);
  jpeg_create_compress(&c);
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
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, q, 1);
  // Equal factors of 1 for the first component give 4:4:4. With sub set, the factors from
  // jpeg_set_defaults stay, so this line has to follow that call.
  if (!sub) c.components[0].h_factor = c.components[0].v_factor = 1;
  jpeg_start_compress(&c, 1);
  jpeg_sample_row rows[16];
  while (c.next_row < c.height) {
    uint32_t n = 0;
    // Gathers up to 16 row pointers counted from next_row, which the library advances; 1080 rows
    // give 67 full batches and a last one of 8.
    while (n < 16 && c.next_row + n < c.height) {
      // The cast removes const because the row type points to writable samples. The picture is
      // shared by all iterations and has to stay unchanged.
      rows[n] = const_cast<uint8_t *>(pix.data()) + size_t(c.next_row + n) * size_t(w) * 3;
      n++;
    }
    jpeg_write_scanlines(&c, rows, n);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
}

void encode_peer(const std::vector<uint8_t> &pix, int w, int h, int q, std::vector<uint8_t> &out) {
  // clear keeps the capacity, so later iterations append into memory that is already there.
  out.clear();
  stbi_write_jpg_to_func(
      [](void *ctx, void *data, int size) {
        // The writer hands over its output in pieces. The lambda captures nothing, as it must
        // convert to a plain function pointer, so the vector travels through ctx.
        auto *v = static_cast<std::vector<uint8_t> *>(ctx);
        v->insert(v->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
      },
      &out, w, h, 3, pix.data(), q);
}

// Holds no sampling mode: run derives it from q.
struct Case {
  const char *name;
  int w, h, q;
};

// The output of both encoders decodes to a picture of the right size.
void check(const Case &k, const std::vector<uint8_t> &file, const char *who) {
  // who is the whole message, chosen by the caller. An empty result is caught before it is passed
  // to the decoder.
  if (file.empty()) die(k.name, who);
  int w = 0, h = 0, n = 0;
  unsigned char *p = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 3);
  if (!p || w != k.w || h != k.h) die(k.name, who);
  stbi_image_free(p);
}

void run(benchmark::State &st, const Case &k, bool ours) {
  const auto &pix = source(k.w, k.h);
  std::vector<uint8_t> out;
  out.reserve(1 << 20);
  for (auto _ : st) {
    // Quality 90 and below asks for subsampling, the same threshold as stb_image_write: q75 and
    // q90 run as 4:2:0, q95 and q98 as 4:4:4.
    if (ours)
      encode_ours(pix, k.w, k.h, k.q, k.q <= 90, out);
    else
      encode_peer(pix, k.w, k.h, k.q, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Checks the file of the last iteration, after the loop so that decoding it is not timed.
  check(k, out, ours ? "pictal's output does not decode" : "stb_image_write's output does not decode");
  // Given per iteration, the library scales it: a 12 MPix picture encoded in 100 ms reports 120.
  st.counters["MPix/s"] = benchmark::Counter(double(k.w) * k.h * 1e-6,
                                             benchmark::Counter::kIsIterationInvariantRate);
  st.counters["bytes"] = double(out.size());
}

const Case kCases[] = {
    {"hd_420_q75", 1920, 1080, 75}, {"hd_420_q90", 1920, 1080, 90},
    {"hd_444_q95", 1920, 1080, 95}, {"hd_444_q98", 1920, 1080, 98},
    {"p12_420_q75", 4000, 3000, 75}, {"p12_420_q90", 4000, 3000, 90},
    {"p12_444_q95", 4000, 3000, 95},
};

int register_all() {
  for (const Case &k : kCases) {
    // k is captured by reference; it names an element of kCases, which outlives the benchmarks.
    benchmark::RegisterBenchmark((std::string(k.name) + "/ours").c_str(),
                                 [&k](benchmark::State &s) { run(s, k, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(k.name) + "/peer").c_str(),
                                 [&k](benchmark::State &s) { run(s, k, false); })
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}
// Runs the registration before main, and after kCases because of the order of definition.
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
