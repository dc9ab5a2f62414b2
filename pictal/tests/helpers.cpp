/*
 * Decodes JPEG data from memory through the library under test, and wraps the stb codec and a
 * pixel comparison for use as a reference. A StepSource holds back part of the input, so the
 * decoder suspends whenever it runs dry; decode() then calls step_more() and repeats the same
 * library call. Warnings and traces collect in a Catcher, while a fatal error fills it and jumps
 * back to the setjmp in decode(). The Catcher must therefore be installed, and its setjmp reached,
 * before any library call that can fail.
 */
#include "helpers.h"

#include <cmath>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace pt {
namespace {

// Must not return to the library. The code, parameters and text are saved first because the jump
// abandons the frames below decode().
void on_fatal(jpeg_common *obj) {
  Catcher *c = catcher_of(obj);
  c->fatal_code = obj->error_manager->message_code;
  memcpy(c->fatal_params, obj->error_manager->message_params.i, sizeof c->fatal_params);
  obj->error_manager->compose_message(obj, c->fatal_text);
  longjmp(c->jump, 1);
}

void on_message(jpeg_common *obj, int32_t level) {
  Catcher *c = catcher_of(obj);
  if (level < 0) {
    // Only the first 256 codes are stored, but the counter keeps rising, so readers must clamp it
    // before indexing.
    if (c->warning_count < 256) c->warnings[c->warning_count] = obj->error_manager->message_code;
    c->warning_count++;
    obj->error_manager->warning_count++;
  } else {
    if (c->trace_count < 256) c->traces[c->trace_count] = obj->error_manager->message_code;
    c->trace_count++;
  }
}

void src_init(jpeg_decompressor *) {}

// Returning false suspends the decoder. Once all bytes are out, it records warning 122 and
// supplies an EOI marker so that a truncated file can still end.
jpeg_boolean src_fill(jpeg_decompressor *d) {
  StepSource *s = reinterpret_cast<StepSource *>(d->source);
  s->fills++;
  if (s->avail < s->size) return false;  // suspend: the driver makes more available
  // Everything was delivered: the data was cut short. Insert an EOI.
  static const uint8_t eoi[2] = {0xFF, 0xD9};
  d->error_manager->message_code = 122;
  d->error_manager->on_message(reinterpret_cast<jpeg_common *>(d), -1);
  // From here next_byte points into eoi, not into data, so position arithmetic against data is
  // invalid; src_skip and step_more test this flag first.
  s->eof_inserted = true;
  s->pub.next_byte = eoi;
  s->pub.bytes_left = 2;
  return true;
}

// A skip may run past the delivered bytes. With size 100, avail 10, position 8 and n 20, target
// and avail both become 28 and bytes_left 0, so the next fill suspends. A skip past the end stops
// at size.
void src_skip(jpeg_decompressor *d, int32_t n) {
  StepSource *s = reinterpret_cast<StepSource *>(d->source);
  if (n <= 0) return;
  if (s->eof_inserted) return;
  size_t pos = static_cast<size_t>(s->pub.next_byte - s->data);
  size_t target = pos + size_t(n);
  if (target > s->size) target = s->size;
  if (s->avail < target) s->avail = target;  // skipped bytes count as delivered
  s->pub.next_byte = s->data + target;
  s->pub.bytes_left = s->avail - target;
}

void src_term(jpeg_decompressor *) {}

}  // namespace

// The cast relies on the error manager sitting at the very start of Catcher.
Catcher *catcher_of(jpeg_common *obj) { return reinterpret_cast<Catcher *>(obj->error_manager); }

jpeg_error_manager *install(Catcher *c) {
  // The defaults go in first; otherwise they would overwrite the two handlers below.
  jpeg_std_error(&c->mgr);
  c->mgr.on_fatal = on_fatal;
  c->mgr.on_message = on_message;
  return &c->mgr;
}

// Keeps only a pointer into data, so the vector must outlive the decode and stay unmodified. A
// step of 0 delivers everything at once.
void step_source(jpeg_decompressor *d, StepSource *s, const std::vector<uint8_t> &data,
                 size_t step) {
  memset(s, 0, sizeof *s);
  s->pub.init = src_init;
  s->pub.fill = src_fill;
  s->pub.skip = src_skip;
  s->pub.resync = jpeg_resync_to_restart;
  s->pub.term = src_term;
  s->data = data.data();
  s->size = data.size();
  s->step = step;
  s->avail = step == 0 ? data.size() : std::min(step, data.size());
  s->pub.next_byte = s->data;
  s->pub.bytes_left = s->avail;
  d->source = &s->pub;
}

// Extends the window without moving next_byte, so bytes the decoder left unread are offered again.
// With size 12, avail 10 and step 7, avail becomes 12. False means nothing is left to add, which
// ends the caller's retry loop.
bool step_more(jpeg_decompressor *, StepSource *s) {
  if (s->eof_inserted || s->avail >= s->size) return false;
  s->avail = std::min(s->size, s->avail + s->step);
  size_t pos = static_cast<size_t>(s->pub.next_byte - s->data);
  s->pub.bytes_left = s->avail - pos;
  return true;
}

Image decode(const std::vector<uint8_t> &jpeg, const Options &opt) {
  Image &img = *new Image();
  // Everything that must survive a longjmp lives in heap or static storage
  // or in `img` (whose address escapes), never in registers.
  Catcher *c = new Catcher();
  StepSource *s = new StepSource();
  jpeg_decompressor *d = new jpeg_decompressor();
  std::vector<uint8_t> *rowbuf = new std::vector<uint8_t>();
  d->error_manager = install(c);
  // A fatal error in any library call below lands here with a nonzero value, then shares the
  // cleanup at the end.
  if (setjmp(c->jump)) {
    img.ok = 0;
    img.fatal_code = c->fatal_code;
    img.fatal_text = c->fatal_text;
  } else {
    jpeg_create_decompress(d);
    d->max_pixels = opt.max_pixels;
    step_source(d, s, jpeg, opt.step);
    int32_t r;
    while ((r = jpeg_read_header(d, true)) == JPEG_SUSPENDED) {
      img.suspensions++;
      if (!step_more(d, s)) break;
    }
    d->scale_numerator = opt.scale_num;
    d->scale_denominator = opt.scale_den;
    d->idct_method = opt.dct;
    // A negative option leaves the decoder's current setting untouched.
    if (opt.smooth >= 0) d->smooth_upsampling = static_cast<jpeg_boolean>(opt.smooth);
    if (opt.block_smoothing >= 0) d->block_smoothing = static_cast<jpeg_boolean>(opt.block_smoothing);
    if (opt.out_space >= 0) d->target_colour_space = opt.out_space;
    d->quantize = opt.quantize;
    d->wanted_colours = opt.colours;
    d->dither = opt.dither;
    d->two_pass = opt.two_pass;
    d->raw_output = opt.raw;
    d->buffered_mode = opt.buffered_last_scan_only;
    while (!jpeg_start_decompress(d)) {
      img.suspensions++;
      if (!step_more(d, s)) break;
    }
    if (opt.buffered_last_scan_only) {
      // Takes in the whole file before output starts, so in_scan then names the last scan.
      while (!jpeg_input_complete(d)) {
        if (jpeg_consume_input(d) == JPEG_SUSPENDED) {
          img.suspensions++;
          if (!step_more(d, s)) break;
        }
      }
      while (!jpeg_start_output(d, d->in_scan)) {
        img.suspensions++;
        if (!step_more(d, s)) break;
      }
    }
    img.width = d->scaled_width;
    img.height = d->scaled_height;
    img.channels = d->pixel_channels;
    size_t stride = size_t(img.width) * img.channels;
    // Zero-filled, so rows that are never delivered read as 0.
    img.pixels.assign(stride * img.height, 0);
    if (!opt.raw) {
      while (d->rows_delivered < d->scaled_height) {
        uint8_t *rows[16];
        // Row pointers are rebuilt from rows_delivered on each pass, so a call may return fewer
        // rows than asked. The cap of 16 matches the rows array.
        uint32_t n = std::min<uint32_t>(opt.rows_per_call, d->scaled_height - d->rows_delivered);
        if (n > 16) n = 16;
        uint32_t first = d->rows_delivered;
        for (uint32_t i = 0; i < n; i++) rows[i] = img.pixels.data() + (first + i) * stride;
        uint32_t got = jpeg_read_scanlines(d, rows, n);
        if (got == 0) {
          img.suspensions++;
          if (!step_more(d, s)) break;
        }
      }
    }
    if (d->quantize && d->colour_map) {
      img.colour_count = d->colour_count;
      // Turns the per-channel map into interleaved entries: with three channels, colour 5 occupies
      // elements 15 to 17.
      for (int i = 0; i < d->colour_count; i++)
        for (int k = 0; k < d->target_channels; k++) img.colour_map.push_back(d->colour_map[k][i]);
    }
    if (opt.buffered_last_scan_only) {
      while (!jpeg_finish_output(d)) {
        img.suspensions++;
        if (!step_more(d, s)) break;
      }
    }
    while (!jpeg_finish_decompress(d)) {
      img.suspensions++;
      if (!step_more(d, s)) break;
    }
    img.ok = 1;
  }
  for (int i = 0; i < std::min(c->warning_count, 256); i++) img.warnings.push_back(c->warnings[i]);
  jpeg_destroy_decompress(d);
  delete rowbuf;
  delete d;
  delete s;
  delete c;
  // Copied out before the heap object is deleted.
  Image result = img;
  delete &img;
  return result;
}

std::vector<uint8_t> stb_write_jpeg(int w, int h, int comp, const std::vector<uint8_t> &pix,
                                    int quality) {
  std::vector<uint8_t> out;
  // The writer hands over its output in pieces, so each call appends to the vector passed as ctx.
  stbi_write_jpg_to_func(
      [](void *ctx, void *data, int size) {
        auto *v = static_cast<std::vector<uint8_t> *>(ctx);
        v->insert(v->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
      },
      &out, w, h, comp, pix.data(), quality);
  return out;
}

// Returns an empty vector if stb rejects the data. Otherwise the pixels have comp channels,
// whatever number the file holds.
std::vector<uint8_t> stb_decode(const std::vector<uint8_t> &jpeg, int *w, int *h, int comp) {
  int n = 0;
  unsigned char *p = stbi_load_from_memory(jpeg.data(), static_cast<int>(jpeg.size()), w, h, &n, comp);
  std::vector<uint8_t> v;
  if (p) {
    v.assign(p, p + size_t(*w) * *h * comp);
    stbi_image_free(p);
  }
  return v;
}

// Empty or differently sized inputs give a max of 999, beyond any real byte difference. Identical
// inputs get a PSNR of 99 to avoid dividing by zero; a mean squared error of 1 gives about 48.1.
Diff compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  Diff d;
  if (a.size() != b.size() || a.empty()) {
    d.max = 999;
    return d;
  }
  double se = 0;
  for (size_t i = 0; i < a.size(); i++) {
    int e = std::abs(int(a[i]) - int(b[i]));
    d.max = std::max(d.max, e);
    se += double(e) * e;
  }
  double mse = se / a.size();
  d.psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  return d;
}

}  // namespace pt
