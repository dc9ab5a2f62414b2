// Fuzz harness: whole JPEG decodes from memory at output options chosen by
// the first input bytes, optionally behind a source that suspends every few
// bytes. Fatal errors come back by longjmp; frame size, scans and memory are
// bounded so that every input finishes quickly.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pictal/pictal.h"

namespace {

// Feeds one decompressor from a memory source that can hold back part of the input. Each decoder
// call that may suspend is retried after more() exposes further bytes, and the run ends at done
// when there are none left or the shared guard is used up. A fatal error instead jumps from
// on_fatal to the setjmp branch, so the objects needed for cleanup are static and keep their
// values across the jump.
struct Catch {
  jpeg_error_manager mgr;
  jmp_buf jump;
};

// The cast is valid because mgr is the first member of Catch, so a pointer to it also points to
// the whole struct.
void on_fatal(jpeg_common *obj) { longjmp(reinterpret_cast<Catch *>(obj->error_manager)->jump, 1); }
void on_message(jpeg_common *, int32_t) {}

struct Source {
  jpeg_source pub;
  const uint8_t *data;
  size_t size;
  size_t avail;
  size_t step;
  int fills;
  bool in_eoi;
};

const uint8_t kEoi[2] = {0xFF, 0xD9};

void src_init(jpeg_decompressor *) {}
jpeg_boolean src_fill(jpeg_decompressor *d) {
  Source *s = reinterpret_cast<Source *>(d->source);
  if (s->avail < s->size) return false;  // suspend
  if (++s->fills > 64) {
    // Endless demands for data past the end: stop the decode.
    d->error_manager->message_code = 45;
    d->error_manager->on_fatal(reinterpret_cast<jpeg_common *>(d));
  }
  // From here next_byte points into kEoi, not data, so src_skip must test this flag before it
  // computes an offset from data. more() needs no test: avail has reached size by now and it
  // returns early.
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
  // A skip past the exposed bytes exposes them rather than suspending: with avail 10, pos 8 and n
  // 20, target and avail both become 28 and bytes_left is 0.
  if (s->avail < target) s->avail = target;
  s->pub.next_byte = s->data + target;
  s->pub.bytes_left = s->avail - target;
}
void src_term(jpeg_decompressor *) {}

bool more(Source *s) {
  if (s->avail >= s->size) return false;
  s->avail = s->avail + s->step > s->size ? s->size : s->avail + s->step;
  size_t pos = size_t(s->pub.next_byte - s->data);
  // Counting from next_byte keeps the bytes the decoder left unread when it suspended.
  s->pub.bytes_left = s->avail - pos;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint8_t o0 = data[0], o1 = data[1];
  data += 2;
  size -= 2;
  static Catch c;
  static jpeg_decompressor d;
  static Source src;
  static uint8_t *rowbuf;
  static jpeg_sample_row rows[16];
  memset(&d, 0, sizeof d);
  jpeg_std_error(&c.mgr);
  c.mgr.on_fatal = on_fatal;
  c.mgr.on_message = on_message;
  d.error_manager = &c.mgr;
  // Cleared before setjmp so that an error ahead of the malloc frees a null pointer, not the last
  // run's block.
  rowbuf = nullptr;
  if (setjmp(c.jump)) {
    jpeg_destroy_decompress(&d);
    free(rowbuf);
    return 0;
  }
  jpeg_create_decompress(&d);
  d.max_pixels = 1u << 22;
  d.max_scans = 64;
  d.memory->max_memory = 200000000;
  memset(&src, 0, sizeof src);
  src.pub.init = src_init;
  src.pub.fill = src_fill;
  src.pub.skip = src_skip;
  src.pub.resync = jpeg_resync_to_restart;
  src.pub.term = src_term;
  src.data = data;
  src.size = size;
  // With the top bit set, 1 to 16 bytes are exposed at a time; o1 = 0x83 gives 4.
  src.step = (o1 & 0x80) ? 1 + (o1 & 15) : size;
  src.avail = src.step < size ? src.step : size;
  src.pub.next_byte = data;
  src.pub.bytes_left = src.avail;
  d.source = &src.pub;
  if (o1 & 0x40) jpeg_save_markers(&d, 0xE0 + (o1 & 15), 0xFFFF);
  if (o1 & 0x20) jpeg_save_markers(&d, JPEG_COM, 100);

  int guard = 0;
  const int kGuard = 1 << 22;
  while (jpeg_read_header(&d, true) == JPEG_SUSPENDED)
    if (!more(&src) || ++guard > kGuard) goto done;
  {
    static const uint32_t dens[4] = {1, 2, 4, 8};
    d.scale_denominator = dens[o0 & 3];
    d.idct_method = (o0 >> 2) % 3;
    d.smooth_upsampling = (o0 >> 4) & 1;
    d.block_smoothing = (o0 >> 5) & 1;
    if (o0 & 0x40) {
      d.quantize = 1;
      d.two_pass = (o0 >> 7) & 1;
      d.dither = o1 % 3;
      d.wanted_colours = 8 + (o1 & 0x1F) * 8;
    }
    if ((o1 & 0x10) && d.component_count == 3) d.target_colour_space = JPEG_CS_GRAYSCALE;
    d.buffered_mode = (o1 & 0x08) != 0;
    if (d.buffered_mode && d.quantize) {
      // Let buffered passes switch between the quantizers.
      d.allow_one_pass = 1;
      d.allow_two_pass = (o0 >> 7) & 1;
    }
    while (!jpeg_start_decompress(&d))
      if (!more(&src) || ++guard > kGuard) goto done;
    size_t stride = size_t(d.scaled_width) * size_t(d.pixel_channels);
    rowbuf = static_cast<uint8_t *>(malloc(stride * 16 + 16));
    for (int i = 0; i < 16; i++) rows[i] = rowbuf + stride * size_t(i);
    int passes = 0;
    // Runs once without buffered mode, otherwise for at most four passes.
    do {
      if (d.buffered_mode) {
        while (!jpeg_start_output(&d, d.in_scan))
          if (!more(&src) || ++guard > kGuard) goto done;
      }
      while (d.rows_delivered < d.scaled_height) {
        // Zero rows means the decoder suspended, so only then is more input exposed.
        uint32_t n = jpeg_read_scanlines(&d, rows, 16);
        if (n == 0 && (!more(&src) || ++guard > kGuard)) goto done;
      }
      if (d.buffered_mode) {
        while (!jpeg_finish_output(&d))
          if (!more(&src) || ++guard > kGuard) goto done;
      }
    } while (d.buffered_mode && !jpeg_input_complete(&d) && ++passes < 4);
    // The pass limit can end the loop with input still unread, so buffered runs skip the finish
    // call and go straight to destroy.
    if (d.buffered_mode) goto done;
    while (!jpeg_finish_decompress(&d))
      if (!more(&src) || ++guard > kGuard) goto done;
  }
done:
  jpeg_destroy_decompress(&d);
  free(rowbuf);
  rowbuf = nullptr;
  return 0;
}
