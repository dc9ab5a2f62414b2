// Fuzz harness: compresses a picture of fuzzer-chosen size (at most
// 256 x 256), colour spaces, sampling factors, quality, DCT method,
// smoothing, restart interval, table optimization and scan script, then
// decodes the result. Every error must come through the error manager (by
// longjmp); a file the encoder finished must decode to the same size.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pictal/pictal.h"

namespace {

// Input bytes choose the encoder settings and then supply the pixels. The encoder writes to g_out
// through a destination that hands out 4096-byte windows, and decodes() reads the finished file
// back from that buffer. Catch gives each codec object its own jump target, so a fatal error lands
// in the function that set the object up, which destroys it and returns. The globals hold one
// input's state at a time: g_out_len is the file length only once d_term has run, and g_overflow
// tells whether the buffer still holds the whole file.
struct Catch {
  jpeg_error_manager mgr;
  jmp_buf jump;
};

// The cast relies on mgr being the first member of Catch, so the manager's address is also that of
// the Catch around it.
void on_fatal(jpeg_common *obj) { longjmp(reinterpret_cast<Catch *>(obj->error_manager)->jump, 1); }
void on_message(jpeg_common *, int32_t) {}

constexpr size_t kOutMax = 8u << 20;
uint8_t g_out[kOutMax];
size_t g_out_len;
bool g_overflow;

struct Dest {
  jpeg_destination pub;
};
void d_init(jpeg_compressor *c) {
  g_out_len = 0;
  g_overflow = false;
  c->destination->next_byte = g_out;
  c->destination->bytes_left = 4096;
}
// Called with a window full, so a whole 4096 bytes are counted. After 2048 windows the next would
// not fit in 8 MiB: writing restarts at the front and g_overflow marks the file as spoiled, while
// returning 1 lets the encoder run to its end.
jpeg_boolean d_empty(jpeg_compressor *c) {
  g_out_len += 4096;
  if (g_out_len + 4096 > kOutMax) {
    g_overflow = true;
    g_out_len = 0;
  }
  c->destination->next_byte = g_out + g_out_len;
  c->destination->bytes_left = 4096;
  return 1;
}
// Adds the used part of the last window: after 3 full windows with 1000 bytes left, 12288 + 3096 =
// 15384.
void d_term(jpeg_compressor *c) { g_out_len += 4096 - size_t(c->destination->bytes_left); }

struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
};

uint8_t g_pixels[256 * 256 * 10];
jpeg_sample_row g_rows[256];
jpeg_scan_entry g_script[64];

bool decodes(uint32_t w, uint32_t h) {
  static Catch c;
  static jpeg_decompressor d;
  static uint8_t row[256 * 10];
  memset(&d, 0, sizeof d);
  jpeg_std_error(&c.mgr);
  c.mgr.on_fatal = on_fatal;
  c.mgr.on_message = on_message;
  d.error_manager = &c.mgr;
  if (setjmp(c.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, g_out, g_out_len);
  jpeg_read_header(&d, 1);
  if (d.width != w || d.height != h) abort();
  jpeg_start_decompress(&d);
  jpeg_sample_row r = row;
  while (d.rows_delivered < d.scaled_height) jpeg_read_scanlines(&d, &r, 1);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 16) return 0;
  // Static, like the codec objects below: nothing a longjmp could clobber.
  static Reader in;
  in = Reader{data, size};
  static Catch c;
  static jpeg_compressor k;
  static Dest dest;
  memset(&k, 0, sizeof k);
  jpeg_std_error(&c.mgr);
  c.mgr.on_fatal = on_fatal;
  c.mgr.on_message = on_message;
  k.error_manager = &c.mgr;
  uint32_t w = 1 + in.byte();
  uint32_t h = 1 + in.byte();
  uint8_t spaces = in.byte();
  uint8_t flags = in.byte();
  uint8_t quality = in.byte();
  uint8_t restart = in.byte();
  static uint8_t sampling[4];  // static: read after the longjmp target
  for (uint8_t &v : sampling) v = in.byte();
  uint8_t scripted = in.byte();
  static const int kChannels[6] = {1, 3, 3, 4, 4, 0};
  int in_space = spaces % 6;
  int channels = kChannels[in_space];
  // Space 5 has no fixed channel count, so the high nibble picks one. For spaces = 0x95 (149), 149
  // % 6 is 5 and 1 + 9 % 10 gives 10 channels, the most g_pixels has room for.
  if (channels == 0) channels = 1 + (spaces >> 4) % 10;
  if (setjmp(c.jump)) {
    jpeg_destroy_compress(&k);
    return 0;
  }
  jpeg_create_compress(&k);
  dest.pub.init = d_init;
  dest.pub.empty = d_empty;
  dest.pub.term = d_term;
  k.destination = &dest.pub;
  k.width = w;
  k.height = h;
  k.input_channels = channels;
  k.input_colour_space = in_space;
  // Reads input_colour_space and resets the coding parameters, so the choices below must follow
  // it.
  jpeg_set_defaults(&k);
  if (flags & 1) jpeg_set_colorspace(&k, (spaces >> 3) % 6);
  jpeg_set_quality(&k, quality % 101, (flags & 2) != 0);
  k.fdct_method = (flags >> 2) % 3;
  k.optimize_tables = (flags >> 4) & 1;
  if (flags & 0x20) k.smoothing = quality % 101;
  if (restart & 0x80)
    k.restart_rows = restart & 3;
  else
    k.restart_mcus = restart & 7;
  if (flags & 0x40) {
    for (int i = 0; i < 4 && i < k.component_count; i++) {
      k.components[i].h_factor = 1 + (sampling[i] & 3);
      k.components[i].v_factor = 1 + ((sampling[i] >> 2) & 3);
    }
  }
  if (scripted & 1) {
    jpeg_simple_progression(&k);
  } else if (scripted & 2) {
    // A script from the input; validation must refuse bad ones cleanly.
    int n = 1 + (scripted >> 2) % 40;
    for (int i = 0; i < n; i++) {
      jpeg_scan_entry &s = g_script[i];
      uint8_t a = in.byte(), b = in.byte(), e = in.byte(), f = in.byte();
      s.count = 1 + a % 4;
      // Index 0 stays 0 and the others shift by 0 to 3: a = 0x0B gives count 4 and indexes 0, 3,
      // 4, 5, which may exceed the real components.
      for (int j = 0; j < 4; j++) s.component_indexes[j] = j + ((a >> 2) & 3) * (j == 0 ? 0 : 1);
      s.Ss = b % 64;
      s.Se = e % 64;
      s.Ah = f & 15;
      s.Al = f >> 4;
    }
    k.scan_script = g_script;
    k.scan_count = n;
  }
  // Pixels: the rest of the input, repeated.
  size_t bytes = size_t(w) * h * size_t(channels);
  for (size_t i = 0; i < bytes; i++) g_pixels[i] = in.n ? in.p[i % in.n] : uint8_t(i * 7);
  for (uint32_t y = 0; y < h; y++) g_rows[y] = g_pixels + size_t(y) * w * size_t(channels);
  jpeg_start_compress(&k, 1);
  uint32_t step = 1 + (sampling[0] >> 4);
  while (k.next_row < h) {
    // The last batch is cut to the rows left: h = 10 with step 4 writes 4, 4 and 2.
    uint32_t n = step < h - k.next_row ? step : h - k.next_row;
    jpeg_write_scanlines(&k, g_rows + k.next_row, n);
  }
  jpeg_finish_compress(&k);
  jpeg_destroy_compress(&k);
  // After a wrap the start of the file is overwritten, so there is nothing whole to decode.
  if (!g_overflow && k.arithmetic == 0) decodes(w, h);
  return 0;
}
