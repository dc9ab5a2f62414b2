// Fuzz harness: header reading (markers, tables, saved segments) from one
// buffer and again behind a source that suspends after every byte. Both must
// end the same way with the same header fields; a difference aborts.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pictal/pictal.h"

namespace {

// Parses the same bytes twice through run(), once with everything exposed and once growing by a
// single byte, and compares the two Outcome records as raw memory. Within run(), each suspended
// header read raises avail and tries again until the parser returns a result or a fatal error
// jumps back to setjmp. The static objects are reset at the start of each run, so the first cannot
// influence the second.
struct Catch {
  jpeg_error_manager mgr;
  jmp_buf jump;
  int warnings;
};

void on_fatal(jpeg_common *obj) { longjmp(reinterpret_cast<Catch *>(obj->error_manager)->jump, 1); }
void on_message(jpeg_common *obj, int32_t level) {
  // Negative levels are warnings; other levels are trace messages and are not counted.
  if (level < 0) reinterpret_cast<Catch *>(obj->error_manager)->warnings++;
}

struct Source {
  jpeg_source pub;
  const uint8_t *data;
  size_t size, avail, step;
  bool in_eoi;
};

const uint8_t kEoi[2] = {0xFF, 0xD9};

void src_init(jpeg_decompressor *) {}
jpeg_boolean src_fill(jpeg_decompressor *d) {
  Source *s = reinterpret_cast<Source *>(d->source);
  if (s->avail < s->size) return false;
  s->in_eoi = true;
  s->pub.next_byte = kEoi;
  s->pub.bytes_left = 2;
  return true;
}
void src_skip(jpeg_decompressor *d, int32_t n) {
  Source *s = reinterpret_cast<Source *>(d->source);
  if (n <= 0) return;
  if (s->in_eoi) {
    uint64_t k = uint64_t(n) < s->pub.bytes_left ? uint64_t(n) : s->pub.bytes_left;
    s->pub.next_byte += k;
    s->pub.bytes_left -= k;
    return;
  }
  size_t pos = size_t(s->pub.next_byte - s->data);
  size_t target = pos + size_t(n) > s->size ? s->size : pos + size_t(n);
  // Moving avail forward lets a long skip finish in one call even when the source gives out single
  // bytes.
  if (s->avail < target) s->avail = target;
  s->pub.next_byte = s->data + target;
  s->pub.bytes_left = s->avail - target;
}
void src_term(jpeg_decompressor *) {}

struct Outcome {
  int result;  // read_header's result, or -1 after a fatal error
  int code;
  uint32_t width, height;
  int comps, space, progressive, restart, saved, warnings, jfif, adobe;
};

void run(const uint8_t *data, size_t size, size_t step, Outcome *out) {
  static Catch c;
  static jpeg_decompressor d;
  static Source src;
  // Zeroing the whole record makes the memcmp in the caller meaningful: a field that is not
  // reached is 0 in both runs, not leftover stack data.
  memset(out, 0, sizeof *out);
  memset(&c, 0, sizeof c);
  memset(&d, 0, sizeof d);
  jpeg_std_error(&c.mgr);
  c.mgr.on_fatal = on_fatal;
  c.mgr.on_message = on_message;
  d.error_manager = &c.mgr;
  if (setjmp(c.jump)) {
    // After a fatal error only the result and code are compared; the header fields and the warning
    // count stay 0.
    out->result = -1;
    out->code = c.mgr.message_code;
    jpeg_destroy_decompress(&d);
    return;
  }
  jpeg_create_decompress(&d);
  jpeg_save_markers(&d, 0xE1, 64);
  jpeg_save_markers(&d, 0xE0, 20);
  jpeg_save_markers(&d, JPEG_COM, 0xFFFF);
  memset(&src, 0, sizeof src);
  src.pub.init = src_init;
  src.pub.fill = src_fill;
  src.pub.skip = src_skip;
  src.pub.resync = jpeg_resync_to_restart;
  src.pub.term = src_term;
  src.data = data;
  src.size = size;
  src.step = step;
  src.avail = step < size ? step : size;
  src.pub.next_byte = data;
  src.pub.bytes_left = src.avail;
  d.source = &src.pub;
  int r;
  // Passing false lets a stream with tables but no image end with a result code instead of a fatal
  // error.
  while ((r = jpeg_read_header(&d, false)) == JPEG_SUSPENDED) {
    if (src.avail >= src.size) break;
    src.avail = src.avail + step > size ? size : src.avail + step;
    // next_byte stays where the parser left it, so unread bytes are offered again along with the
    // new one.
    src.pub.bytes_left = src.avail - size_t(src.pub.next_byte - src.data);
  }
  out->result = r;
  if (r == JPEG_HEADER_OK) {
    out->width = d.width;
    out->height = d.height;
    out->comps = d.component_count;
    out->space = d.file_colour_space;
    out->progressive = d.progressive;
    out->restart = int(d.restart_mcus);
    out->jfif = d.has_jfif;
    out->adobe = d.has_adobe;
    for (jpeg_saved_marker *m = d.saved_markers; m; m = m->following) out->saved++;
  }
  out->warnings = c.warnings;
  jpeg_destroy_decompress(&d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The cap of 65536 bytes bounds the second run, which may parse again after each byte.
  if (size == 0 || size > 1 << 16) return 0;
  Outcome a, b;
  run(data, size, size, &a);
  run(data, size, 1, &b);
  if (memcmp(&a, &b, sizeof a) != 0) abort();
  return 0;
}
