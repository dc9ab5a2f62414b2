// JPEG decoding speed: pictal against stb_image on the same files.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "pictal/pictal.h"
// The test suite's small JPEG writer makes the progressive file.
#include "../pictal/tests/test_encoder.cpp"

namespace {

// Smooth waves that differ by channel, plus noise from a fixed seed, so that the picture
// compresses neither trivially nor badly and is the same on each run.
std::vector<uint8_t> picture(int w, int h, int channels) {
  std::vector<uint8_t> p(size_t(w) * h * channels);
  uint32_t s = 12345;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < channels; c++) {
        s = s * 1664525u + 1013904223u;
        // The top five bits of s give noise from -16 to 15. With waves of at most 70 and 30 around
        // 128, v stays between 12 and 243, so the clamp below matters only if these amplitudes
        // grow.
        double v = 128 + 70 * std::sin(x * 0.013 * (c + 1)) * std::cos(y * 0.011) +
                   30 * std::sin((x + y) * 0.07 + c) + double(s >> 27) - 16;
        p[(size_t(y) * w + x) * channels + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return p;
}

// stb_image_write writes 4:2:0 up to quality 90 and 4:4:4 above; grey
// pictures are written as 3 equal components, so they are made colourless.
std::vector<uint8_t> make_file(int w, int h, int quality, bool grey) {
  auto pix = picture(w, h, 3);
  if (grey)
    for (size_t i = 0; i < pix.size(); i += 3) pix[i + 1] = pix[i + 2] = pix[i];
  std::vector<uint8_t> out;
  // The writer hands over the file in pieces, so the callback appends to the vector passed as
  // context.
  stbi_write_jpg_to_func(
      [](void *ctx, void *data, int size) {
        auto *v = static_cast<std::vector<uint8_t> *>(ctx);
        v->insert(v->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
      },
      &out, w, h, 3, pix.data(), quality);
  return out;
}

// One benchmark setting. grey_out asks both decoders for one channel and, for baseline files, also
// makes the source picture colourless. scale_den is applied only by our decoder.
struct Case {
  int w, h, q;
  bool grey_out;
  bool progressive = false;
  uint32_t scale_den = 1;
};

void decode_ours(const std::vector<uint8_t> &file, bool grey, std::vector<uint8_t> &out,
                 uint32_t scale_den = 1) {
  jpeg_error_manager err;
  jpeg_decompressor d;
  // Zeroing comes before the error manager is set, or it would wipe the pointer; the manager in
  // turn is in place before the first library call that may report an error.
  memset(&d, 0, sizeof d);
  d.error_manager = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, true);
  // The output colour space and scale are chosen between reading the header and starting: the
  // header step fills in the defaults, and the start step fixes the output size from these fields.
  if (grey) d.target_colour_space = JPEG_CS_GRAYSCALE;
  d.scale_denominator = scale_den;
  jpeg_start_decompress(&d);
  // Uses the scaled size, which is settled by the start call. At 1920x1080 with scale_den 4 and
  // three channels, a row is 480 * 3 = 1440 bytes and there are 270 rows.
  size_t stride = size_t(d.scaled_width) * d.pixel_channels;
  // The caller passes the same vector each iteration, so after the first one this needs no new
  // allocation.
  out.resize(stride * d.scaled_height);
  uint8_t *rows[16];
  while (d.rows_delivered < d.scaled_height) {
    uint32_t n = d.scaled_height - d.rows_delivered;
    if (n > 16) n = 16;
    // Row pointers are worked out afresh from rows_delivered, which the read call advances, so a
    // call that delivers fewer than n rows is picked up correctly on the next turn.
    for (uint32_t i = 0; i < n; i++) rows[i] = out.data() + (d.rows_delivered + i) * stride;
    jpeg_read_scanlines(&d, rows, n);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

void run(benchmark::State &state, const Case &c, bool ours) {
  // The encoded file outlives the call because the library may run a benchmark function several
  // times while it settles on an iteration count; encoding stays outside the timed loop.
  static std::vector<uint8_t> file;
  static int fw = 0, fh = 0, fq = 0, fp = -1;
  if (fw != c.w || fh != c.h || fq != c.q || fp != int(c.progressive)) {
    if (c.progressive)
      file = testenc::encode_rgb(c.w, c.h, picture(c.w, c.h, 3), c.q, 2, 2, 0, true);
    else
      file = make_file(c.w, c.h, c.q, c.grey_out);
    fw = c.w;
    fh = c.h;
    fq = c.q;
    fp = int(c.progressive);
  }
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (ours) {
      decode_ours(file, c.grey_out, out, c.scale_den);
      benchmark::DoNotOptimize(out.data());
    } else {
      int w, h, n;
      // The last argument makes stb_image convert to one or three channels, to match our output.
      // It allocates a new picture per call, so allocation and release are part of its time.
      unsigned char *p = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n,
                                               c.grey_out ? 1 : 3);
      benchmark::DoNotOptimize(p);
      stbi_image_free(p);
    }
  }
  // The library multiplies this by the iteration count and divides by the time: 1920x1080 is
  // 2.0736 MPix, so 10 ms per decode shows about 207. Full-size pixels are counted even for a
  // scaled decode.
  state.counters["MPix/s"] = benchmark::Counter(double(c.w) * c.h * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// Defines and registers both sides of one comparison from the same Case, leaving progressive off
// and the scale at 1. Cases that need those fields are written out by hand below.
#define PAIR(name, w, h, q, grey)                                                         \
  void name##_ours(benchmark::State &s) { run(s, Case{w, h, q, grey}, true); }           \
  void name##_peer(benchmark::State &s) { run(s, Case{w, h, q, grey}, false); }          \
  BENCHMARK(name##_ours)->Name(#name "/ours")->Unit(benchmark::kMillisecond);             \
  BENCHMARK(name##_peer)->Name(#name "/peer")->Unit(benchmark::kMillisecond);

PAIR(hd_420_q75, 1920, 1080, 75, false)
PAIR(hd_420_q90, 1920, 1080, 90, false)
PAIR(hd_444_q95, 1920, 1080, 95, false)
PAIR(hd_grey_q90, 1920, 1080, 90, true)
PAIR(p12_420_q75, 4000, 3000, 75, false)

// Progressive 4:2:0, and a quarter-size decode (the peer decodes at full size,
// which is what it offers).
void hd_prog_q85_ours(benchmark::State &s) { run(s, Case{1920, 1080, 85, false, true}, true); }
void hd_prog_q85_peer(benchmark::State &s) { run(s, Case{1920, 1080, 85, false, true}, false); }
BENCHMARK(hd_prog_q85_ours)->Name("hd_prog_q85/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(hd_prog_q85_peer)->Name("hd_prog_q85/peer")->Unit(benchmark::kMillisecond);
// The trailing 4 is scale_den, so this side produces 480x270 pixels.
void hd_quarter_q90_ours(benchmark::State &s) { run(s, Case{1920, 1080, 90, false, false, 4}, true); }
void hd_quarter_q90_peer(benchmark::State &s) { run(s, Case{1920, 1080, 90, false, false, 4}, false); }
BENCHMARK(hd_quarter_q90_ours)->Name("hd_quarter_q90/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(hd_quarter_q90_peer)->Name("hd_quarter_q90/peer")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
