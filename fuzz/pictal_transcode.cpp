// Fuzz harness: transcodes a fuzzed JPEG file without decoding it to
// pixels (sequential, progressive, optimized or with restarts, chosen by the
// first byte), then reads the new file's coefficients back: they must equal
// the ones read from the input. Frame size, scans and memory are bounded.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pictal/pictal.h"

namespace {

struct Catch {
  jpeg_error_manager mgr;
  jmp_buf jump;
};

void on_fatal(jpeg_common *obj) { longjmp(reinterpret_cast<Catch *>(obj->error_manager)->jump, 1); }
void on_message(jpeg_common *, int32_t) {}

constexpr size_t kOutMax = 16u << 20;
uint8_t g_out[kOutMax];
size_t g_out_len;

void d_init(jpeg_compressor *c) {
  g_out_len = 0;
  c->destination->next_byte = g_out;
  c->destination->bytes_left = kOutMax;
}
jpeg_boolean d_empty(jpeg_compressor *c) {
  // The whole buffer is full: refuse (suspension is not allowed here).
  (void)c;
  return 0;
}
void d_term(jpeg_compressor *c) { g_out_len = kOutMax - size_t(c->destination->bytes_left); }

void setup(jpeg_decompressor *d, Catch *c) {
  memset(d, 0, sizeof *d);
  jpeg_std_error(&c->mgr);
  c->mgr.on_fatal = on_fatal;
  c->mgr.on_message = on_message;
  d->error_manager = &c->mgr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  data++;
  size--;
  static Catch cd, cc, cr;
  static jpeg_decompressor d, back;
  static jpeg_compressor k;
  static jpeg_destination dest;
  setup(&d, &cd);
  memset(&k, 0, sizeof k);
  jpeg_std_error(&cc.mgr);
  cc.mgr.on_fatal = on_fatal;
  cc.mgr.on_message = on_message;
  k.error_manager = &cc.mgr;
  setup(&back, &cr);
  static bool k_made;
  k_made = false;
  if (setjmp(cd.jump) || setjmp(cc.jump)) {
    if (k_made) jpeg_destroy_compress(&k);
    jpeg_destroy_decompress(&d);
    return 0;
  }
  jpeg_create_decompress(&d);
  d.max_pixels = 1u << 20;
  d.max_scans = 40;
  d.memory->max_memory = 100000000;
  jpeg_mem_src(&d, data, size);
  if (jpeg_read_header(&d, 1) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&d);
    return 0;
  }
  jpeg_virtual_block_array *arrays = jpeg_read_coefficients(&d);
  jpeg_create_compress(&k);
  k_made = true;
  dest.init = d_init;
  dest.empty = d_empty;
  dest.term = d_term;
  k.destination = &dest;
  jpeg_copy_critical_parameters(&d, &k);
  switch (mode & 3) {
    case 1: jpeg_simple_progression(&k); break;
    case 2: k.optimize_tables = 1; break;
    case 3: k.restart_mcus = 1 + (mode >> 2); break;
    default: break;
  }
  jpeg_write_coefficients(&k, arrays);
  jpeg_finish_compress(&k);
  jpeg_destroy_compress(&k);
  k_made = false;

  // Read the new file's coefficients and compare.
  if (setjmp(cr.jump)) abort();  // our own output must always read back
  jpeg_create_decompress(&back);
  jpeg_mem_src(&back, g_out, g_out_len);
  jpeg_read_header(&back, 1);
  jpeg_virtual_block_array *again = jpeg_read_coefficients(&back);
  if (back.component_count != d.component_count) abort();
  for (int ci = 0; ci < d.component_count; ci++) {
    jpeg_component *p = &d.components[ci];
    jpeg_component *q = &back.components[ci];
    if (p->width_blocks != q->width_blocks || p->height_blocks != q->height_blocks) abort();
    for (uint32_t row = 0; row < p->height_blocks; row++) {
      jpeg_block_array a = d.memory->window_block_array(reinterpret_cast<jpeg_common *>(&d),
                                                        arrays[ci], row, 1, 0);
      jpeg_block_array b = back.memory->window_block_array(
          reinterpret_cast<jpeg_common *>(&back), again[ci], row, 1, 0);
      if (memcmp(a[0], b[0], sizeof(jpeg_block) * p->width_blocks) != 0) abort();
    }
  }
  jpeg_finish_decompress(&back);
  jpeg_destroy_decompress(&back);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return 0;
}
