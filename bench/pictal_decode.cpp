// JPEG decoding speed: pictal against stb_image on the same files.
//
// The files are made here, reproducibly, by pictal's own encoder (its output
// is pinned bit for bit by the test suite): 1080p and 12 MP pictures at
// qualities 75, 90 and 98; 4:2:0, 4:2:2, 4:4:4 and grey; progressive files
// with the standard script (spectral selection and successive-approximation
// refinement scans); restart intervals; and a detailed, high-bit-rate picture
// (about 6 bits per pixel, progressive 4:2:2). Both sides decode to RGB (grey
// files to grey). A decoder that fails, or whose picture differs from the
// other's in size or badly in content, ends the program with a message.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

#include "pictal/pictal.h"

namespace {

// Marked noreturn so that callers can go on without an else branch: file_of uses the decoded
// pointer straight after its null check.
[[noreturn]] void die(const std::string &what) {
  fprintf(stderr, "bench_pictal_decode: %s\n", what.c_str());
  std::exit(1);
}

// Smooth shading with edges and mild noise: an ordinary photograph.
std::vector<uint8_t> picture(int w, int h, int channels) {
  // Each factor is widened before the multiplication, so the product is formed in size_t; a 4000
  // by 3000 colour picture takes 36,000,000 bytes.
  std::vector<uint8_t> p(size_t(w) * size_t(h) * size_t(channels));
  // A fixed seed gives the same pixels, and so the same file, in every run.
  uint32_t s = 12345;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < channels; c++) {
        // Linear congruential step that wraps modulo 2^32. The noise is taken from the top bits
        // because the low bits of such a generator repeat after short periods.
        s = s * 1664525u + 1013904223u;
        // The factor c + 1 gives each channel its own horizontal frequency, so the colour planes
        // are not copies of each other. s >> 27 lies in 0..31, so the noise is -16..15 and v stays
        // within 12..243 before the tiles are added.
        double v = 128 + 70 * std::sin(x * 0.013 * (c + 1)) * std::cos(y * 0.011) +
                   30 * std::sin((x + y) * 0.07 + c) + double(s >> 27) - 16;
        // Tiles of 97 by 61 pixels whose indices add up to a multiple of 7, such as (3, 4), are
        // lifted by 40. This makes hard edges and can take v up to 283, hence the clamp below.
        if (((x / 97) + (y / 61)) % 7 == 0) v += 40;
        p[(size_t(y) * size_t(w) + size_t(x)) * size_t(channels) + size_t(c)] =
            static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return p;
}

// Fine detail everywhere (foliage, gravel, fabric): value noise over four
// octaves plus grain, with colour that varies as much as the brightness.
std::vector<uint8_t> detailed(int w, int h, int channels) {
  // Hashes a lattice point and a layer number to a value in 0..1. The same point gives the same
  // value again, which is what lets neighbouring noise cells agree along their shared edge.
  auto lattice = [](uint32_t x, uint32_t y, uint32_t k) {
    uint32_t v = x * 374761393u + y * 668265263u + k * 2246822519u;
    v = (v ^ (v >> 13)) * 1274126177u;
    return double((v ^ (v >> 16)) & 0xFFFF) / 65535.0;
  };
  // Value noise: finds the cell holding (x, y), hashes its four corners and blends them by the
  // position inside the cell.
  auto noise = [&](double x, double y, uint32_t k) {
    double fx = std::floor(x), fy = std::floor(y);
    double tx = x - fx, ty = y - fy;
    // Smoothstep, 3t^2 - 2t^3: 0.25 becomes 0.15625 and 0.5 stays 0.5. Its slope is zero at both
    // ends, so no crease shows where cells meet.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    // Converting through int64_t keeps a negative floor well defined, as it then wraps modulo
    // 2^32; a direct conversion from a negative double would not be.
    uint32_t ix = uint32_t(int64_t(fx)), iy = uint32_t(int64_t(fy));
    double a = lattice(ix, iy, k), b = lattice(ix + 1, iy, k);
    double c = lattice(ix, iy + 1, k), d = lattice(ix + 1, iy + 1, k);
    // Blends along the upper edge, then moves towards the blend along the lower edge by ty.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
  };
  std::vector<uint8_t> p(size_t(w) * size_t(h) * size_t(channels));
  uint32_t s = 99;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The four octaves have amplitudes 90, 49.5, 27.2 and 15.0 and cells about 48, 17.8, 6.6 and
      // 2.4 pixels wide. Subtracting 0.5 centres each on zero, so base stays within about 91 of
      // zero.
      double base = 0, amp = 90, f = 1 / 48.0;
      for (int o = 0; o < 4; o++, amp *= 0.55, f *= 2.7) base += amp * (noise(x * f, y * f, uint32_t(o)) - 0.5);
      for (int c = 0; c < channels; c++) {
        s = s * 1664525u + 1013904223u;
        // Layers 10 and up keep the channel noise apart from octave layers 0 to 3. It adds up to
        // 22.5 either way in 9-pixel cells, and the grain adds -32..31, so the sum can leave
        // 0..255 and has to be clamped.
        double v = 128 + base + 45 * (noise(x / 9.0, y / 9.0, uint32_t(10 + c)) - 0.5) +
                   double(s >> 26) - 32;
        p[(size_t(y) * size_t(w) + size_t(x)) * size_t(channels) + size_t(c)] =
            static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return p;
}

// pub has to stay the first member: the compressor holds a pointer to it, and the callbacks cast
// that pointer back to VecDest. The vector belongs to the caller.
struct VecDest {
  jpeg_destination pub;
  std::vector<uint8_t> *out;
};
// During encoding the vector's size is the space on offer, not the number of bytes written;
// vd_term turns it into the latter.
void vd_init(jpeg_compressor *c) {
  VecDest *d = reinterpret_cast<VecDest *>(c->destination);
  d->out->resize(1 << 20);
  d->pub.next_byte = d->out->data();
  d->pub.bytes_left = d->out->size();
}
// Treats the whole buffer as filled, whatever bytes_left says, and doubles it: 1 MiB becomes 2 MiB
// with writing resumed at the 1 MiB mark. The resize may move the storage, so next_byte must be
// taken from the vector again.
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
  // Cuts off the unwritten tail: a 2 MiB buffer with 300,000 bytes left ends up 1,797,152 bytes
  // long.
  d->out->resize(d->out->size() - size_t(d->pub.bytes_left));
}

enum Sampling { S420, S422, S444, GREY };

// The name is also the cache key in file_of, so two cases with one name would share the first
// one's file.
struct Case {
  const char *name;
  int w, h, q;
  Sampling sampling;
  bool progressive = false;
  int restart_rows = 0;
  bool detail = false;
  // Divides the size of pictal's output. file_of compares pixels when this is 1; the peer's decode
  // does not look at it.
  uint32_t scale_den = 1;
};

std::vector<uint8_t> make_file(const Case &k) {
  int ch = k.sampling == GREY ? 1 : 3;
  auto pix = k.detail ? detailed(k.w, k.h, ch) : picture(k.w, k.h, ch);
  std::vector<uint8_t> out;
  jpeg_error_manager err;
  jpeg_compressor c;
  // Zeroing comes before the error manager is set, as it would wipe the pointer, and the manager
  // is in place before the create call so that errors there have somewhere to go.
  memset(&c, 0, sizeof c);
  c.error_manager = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  VecDest d;
  d.pub.init = vd_init;
  d.pub.empty = vd_empty;
  d.pub.term = vd_term;
  d.out = &out;
  c.destination = &d.pub;
  c.width = uint32_t(k.w);
  c.height = uint32_t(k.h);
  c.input_channels = ch;
  c.input_colour_space = ch == 1 ? JPEG_CS_GRAYSCALE : JPEG_CS_RGB;
  // The defaults follow the description of the input and come before quality, sampling and
  // progression, which they could otherwise overwrite.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, k.q, 1);
  if (ch == 3) {
    // Sampling is set through the first component alone: 2x2 for 4:2:0, 2x1 for 4:2:2 and 1x1 for
    // 4:4:4. These ratios hold as long as the other two components keep factors of 1.
    c.components[0].h_factor = k.sampling == S444 ? 1 : 2;
    c.components[0].v_factor = k.sampling == S420 ? 2 : 1;
  }
  if (k.progressive) jpeg_simple_progression(&c);
  c.restart_rows = k.restart_rows;
  jpeg_start_compress(&c, 1);
  size_t stride = size_t(k.w) * size_t(ch);
  // The library advances next_row, and the row pointer is worked out from it anew, so the loop
  // keeps no counter of its own.
  while (c.next_row < c.height) {
    jpeg_sample_row row = pix.data() + c.next_row * stride;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return out;
}

// Must agree with the channel count in make_file, so that the buffers of both decoders can be
// compared sample by sample.
int out_channels(const Case &k) { return k.sampling == GREY ? 1 : 3; }

// Runs a full create-to-destroy cycle, which is what the benchmark times. A caller that passes the
// same out again reuses its memory.
void decode_ours(const std::vector<uint8_t> &file, uint32_t scale_den, std::vector<uint8_t> &out,
                 uint32_t *w = nullptr, uint32_t *h = nullptr) {
  jpeg_error_manager err;
  jpeg_decompressor d;
  memset(&d, 0, sizeof d);
  d.error_manager = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), file.size());
  jpeg_read_header(&d, true);
  // Set between reading the header and starting, because the scaled size used for the stride and
  // the buffer is read after the start.
  d.scale_denominator = scale_den;
  jpeg_start_decompress(&d);
  size_t stride = size_t(d.scaled_width) * size_t(d.pixel_channels);
  out.resize(stride * d.scaled_height);
  uint8_t *rows[16];
  // The pointer table holds 16 rows, so n is capped; 1080 rows make 67 full batches and one of 8.
  // Pointers are rebuilt from rows_delivered, so a call that delivers fewer rows than asked does
  // no harm.
  while (d.rows_delivered < d.scaled_height) {
    uint32_t n = d.scaled_height - d.rows_delivered;
    if (n > 16) n = 16;
    for (uint32_t i = 0; i < n; i++) rows[i] = out.data() + (d.rows_delivered + i) * stride;
    jpeg_read_scanlines(&d, rows, n);
  }
  if (w) *w = d.scaled_width;
  if (h) *h = d.scaled_height;
  // A damaged file may still yield a picture with warnings, so a warning counts as a failure here.
  if (err.warning_count) die("pictal warned while decoding a benchmark file");
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

// The file of a case, made once, with both decoders checked on it.
const std::vector<uint8_t> &file_of(const Case &k) {
  // Entries of a std::map stay in place when others are added, so run can hold on to the returned
  // reference.
  static std::map<std::string, std::vector<uint8_t>> files;
  auto it = files.find(k.name);
  if (it != files.end()) return it->second;
  std::vector<uint8_t> f = make_file(k);
  std::vector<uint8_t> ours;
  uint32_t ow = 0, oh = 0;
  decode_ours(f, k.scale_den, ours, &ow, &oh);
  int pw = 0, ph = 0, n = 0;
  unsigned char *p = stbi_load_from_memory(f.data(), int(f.size()), &pw, &ph, &n, out_channels(k));
  if (!p) die(std::string(k.name) + ": stb_image cannot decode the file: " + stbi_failure_reason());
  if (uint32_t(pw) != uint32_t(k.w) || uint32_t(ph) != uint32_t(k.h))
    die(std::string(k.name) + ": stb_image decoded a picture of another size");
  // A scaled case has no pixel comparison: for hd_quarter ours is 480 by 270 while the peer's
  // picture is 1920 by 1080.
  if (k.scale_den == 1) {
    if (ow != uint32_t(pw) || oh != uint32_t(ph)) die(std::string(k.name) + ": sizes differ");
    double se = 0;
    for (size_t i = 0; i < ours.size(); i++) {
      double e = double(ours[i]) - double(p[i]);
      se += e * e;
    }
    // Two decoders may round and upsample chroma differently, so equality is not asked for. The
    // limit of 30 dB corresponds to a mean squared error of about 65, or 8 levels. Identical
    // pictures get 99, which avoids a division by zero.
    double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(ours.size()) / se);
    if (psnr < 30) die(std::string(k.name) + ": the two decoders disagree");
  }
  stbi_image_free(p);
  return files.emplace(k.name, std::move(f)).first->second;
}

void run(benchmark::State &state, const Case &k, bool ours) {
  // Fetched ahead of the loop so that making and checking the file is not timed.
  const std::vector<uint8_t> &file = file_of(k);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    if (ours) {
      decode_ours(file, k.scale_den, out);
      benchmark::DoNotOptimize(out.data());
    } else {
      int w, h, n;
      unsigned char *p =
          stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, out_channels(k));
      if (!p) die(std::string(k.name) + ": stb_image failed");
      benchmark::DoNotOptimize(p);
      stbi_image_free(p);
    }
  }
  // The library multiplies by the iterations and divides by the time: 2.07 MPix in 10 ms gives
  // about 207. The pixels are those of the full picture, for a scaled decode too.
  state.counters["MPix/s"] = benchmark::Counter(double(k.w) * k.h * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bits/px"] = double(file.size()) * 8 / (double(k.w) * k.h);
}

const Case kCases[] = {
    {"hd_420_q75", 1920, 1080, 75, S420},
    {"hd_420_q90", 1920, 1080, 90, S420},
    {"hd_420_q98", 1920, 1080, 98, S420},
    {"hd_422_q90", 1920, 1080, 90, S422},
    {"hd_444_q90", 1920, 1080, 90, S444},
    {"hd_444_q98", 1920, 1080, 98, S444},
    {"hd_grey_q90", 1920, 1080, 90, GREY},
    {"hd_prog_420_q75", 1920, 1080, 75, S420, true},
    {"hd_prog_420_q90", 1920, 1080, 90, S420, true},
    {"hd_prog_444_q98", 1920, 1080, 98, S444, true},
    {"hd_prog_grey_q90", 1920, 1080, 90, GREY, true},
    {"hd_restart_420_q90", 1920, 1080, 90, S420, false, 1},
    {"hd_restart_prog_420_q90", 1920, 1080, 90, S420, true, 1},
    {"hd_detail_prog_422_q95", 1920, 1080, 95, S422, true, 0, true},
    {"hd_detail_420_q90", 1920, 1080, 90, S420, false, 0, true},
    {"p12_420_q75", 4000, 3000, 75, S420},
    {"p12_420_q90", 4000, 3000, 90, S420},
    {"p12_444_q98", 4000, 3000, 98, S444},
    {"p12_prog_420_q90", 4000, 3000, 90, S420, true},
    {"p12_detail_prog_422_q95", 4000, 3000, 95, S422, true, 0, true},
    // A quarter-size decode (the peer decodes at full size, which is all it
    // offers).
    {"hd_quarter_420_q90", 1920, 1080, 90, S420, false, 0, false, 4},
};

// The lambdas keep references to elements of kCases, which is valid because the array lives as
// long as the program.
int register_all() {
  for (const Case &k : kCases) {
    benchmark::RegisterBenchmark((std::string(k.name) + "/ours").c_str(),
                                 [&k](benchmark::State &s) { run(s, k, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(k.name) + "/peer").c_str(),
                                 [&k](benchmark::State &s) { run(s, k, false); })
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}
// Registers the benchmarks during static initialisation, before main. It stands below kCases
// because objects in one file are initialised in order of definition.
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
