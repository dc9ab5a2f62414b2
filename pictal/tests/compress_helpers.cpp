/*
 * Compresses pixels into a byte vector and gives tests the means to judge the result, by
 * coefficients or by signal-to-noise ratio. The destination callbacks share one MemDest: bytes
 * gather in its buffer and move to the output vector when a chunk fills, when the caller drains
 * it, or at the end. A callback may refuse to empty the buffer, which makes the row loop in the
 * encoder drain it and offer the remaining rows again. Fatal errors jump back to the function that
 * owns the codec object, which notes the code and still destroys the object.
 */
#include "compress_helpers.h"

#include <cmath>
#include <cstring>

namespace ct {
namespace {

// The cast back to MemDest relies on pub being its first member. The chunk must not exceed the
// size of buf.
void md_init(jpeg_compressor *c) {
  MemDest *m = reinterpret_cast<MemDest *>(c->destination);
  m->pub.next_byte = m->buf;
  m->pub.bytes_left = m->chunk;
}

jpeg_boolean md_empty(jpeg_compressor *c) {
  MemDest *m = reinterpret_cast<MemDest *>(c->destination);
  m->calls++;
  // With suspend_every at 3, calls 3, 6 and 9 are refused; 0 turns this off and also keeps the
  // modulo from dividing by zero. Buffer and pointers stay untouched, so the caller can still
  // drain them.
  if (m->suspend_every && m->calls % m->suspend_every == 0) {
    m->suspensions++;
    return 0;
  }
  // The whole chunk is written without looking at bytes_left, since this is called only when the
  // buffer is full.
  m->out->insert(m->out->end(), m->buf, m->buf + m->chunk);
  m->pub.next_byte = m->buf;
  m->pub.bytes_left = m->chunk;
  return 1;
}

void md_term(jpeg_compressor *c) {
  MemDest *m = reinterpret_cast<MemDest *>(c->destination);
  // The last chunk is usually partial: a chunk of 4096 with 4000 left holds 96 bytes to keep.
  size_t used = m->chunk - size_t(m->pub.bytes_left);
  m->out->insert(m->out->end(), m->buf, m->buf + used);
}

}  // namespace

// Only stores the settings; md_init sets the buffer pointers when compression starts. The
// compressor keeps a pointer to m, so m and out must outlive its use.
void mem_dest(jpeg_compressor *c, MemDest *m, std::vector<uint8_t> *out, size_t chunk,
              int suspend_every) {
  memset(&m->pub, 0, sizeof m->pub);
  m->pub.init = md_init;
  m->pub.empty = md_empty;
  m->pub.term = md_term;
  m->out = out;
  m->chunk = chunk;
  m->suspend_every = suspend_every;
  m->calls = 0;
  m->suspensions = 0;
  c->destination = &m->pub;
}

// Saves the bytes written so far and hands back an empty chunk, so that the retried rows have
// room.
void mem_dest_drain(jpeg_compressor *c, MemDest *m) {
  size_t used = m->chunk - size_t(m->pub.bytes_left);
  m->out->insert(m->out->end(), m->buf, m->buf + used);
  m->pub.next_byte = m->buf;
  m->pub.bytes_left = m->chunk;
  (void)c;
}

Encoded encode(uint32_t w, uint32_t h, int channels, int in_space,
               const std::vector<uint8_t> &pixels, const EncOpts &o) {
  Encoded r;
  pt::Catcher catcher;
  jpeg_compressor c;
  memset(&c, 0, sizeof c);
  c.error_manager = pt::install(&catcher);
  MemDest md;
  // Built before setjmp, like the other objects with destructors here, so that a fatal jump does
  // not skip their cleanup.
  std::vector<jpeg_sample_row> rows(h);
  for (uint32_t y = 0; y < h; y++)
    rows[y] = const_cast<jpeg_sample *>(pixels.data()) + size_t(y) * w * size_t(channels);
  // Raw planes (for o.raw) are built after the parameters are known.
  std::vector<std::vector<uint8_t>> planes;
  if (setjmp(catcher.jump) == 0) {
    jpeg_create_compress(&c);
    mem_dest(&c, &md, &r.data, o.chunk, 0);
    c.width = w;
    c.height = h;
    c.input_channels = channels;
    c.input_colour_space = in_space;
    // Needs the input colour space set above, and overwrites the other parameters, so each option
    // is applied after it. The colour space call resets sampling factors and therefore comes
    // before them.
    jpeg_set_defaults(&c);
    if (o.file_space >= 0) jpeg_set_colorspace(&c, o.file_space);
    jpeg_set_quality(&c, o.quality, o.baseline);
    if (o.h0 > 0) {
      c.components[0].h_factor = o.h0;
      c.components[0].v_factor = o.v0;
    }
    if (o.h1 > 0) {
      c.components[1].h_factor = o.h1;
      c.components[1].v_factor = o.v1;
    }
    c.fdct_method = o.dct;
    c.smoothing = o.smoothing;
    c.optimize_tables = o.optimize;
    c.restart_mcus = o.restart_mcus;
    c.restart_rows = o.restart_rows;
    if (o.progressive) jpeg_simple_progression(&c);
    if (o.script) {
      c.scan_script = o.script;
      c.scan_count = o.scan_count;
    }
    jpeg_start_compress(&c, 1);
    if (o.suspend_every) {
      // Markers cannot suspend: write them first, then let the destination
      // suspend during the entropy-coded data only.
      jpeg_write_scanlines(&c, rows.data(), 0);
      md.suspend_every = o.suspend_every;
    }
    while (c.next_row < h) {
      uint32_t n = o.rows_per_call;
      // With 16 rows and 5 per call, the calls take 5, 5, 5 and 1.
      if (n > h - c.next_row) n = h - c.next_row;
      uint32_t done = jpeg_write_scanlines(&c, rows.data() + c.next_row, n);
      if (done < n) {
        r.suspensions++;
        mem_dest_drain(&c, &md);
      }
    }
    // Finishing flushes the remaining data with no retry loop around it, so the destination must
    // accept every chunk from here on.
    md.suspend_every = 0;
    jpeg_finish_compress(&c);
    r.ok = true;
  } else {
    r.fatal_code = catcher.fatal_code;
    r.fatal_param = catcher.fatal_params[0];
  }
  for (int i = 0; i < catcher.trace_count && i < 256; i++) r.traces.push_back(catcher.traces[i]);
  // Runs on both paths; the traces above are kept after a fatal error too.
  jpeg_destroy_compress(&c);
  return r;
}

std::vector<uint8_t> photo(uint32_t w, uint32_t h, int channels, uint32_t seed) {
  std::vector<uint8_t> p(size_t(w) * h * size_t(channels));
  // The noise depends only on the seed, through wrapping unsigned arithmetic, so equal arguments
  // give the same picture on each run.
  uint32_t s = seed * 2654435761u + 12345;
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      for (int k = 0; k < channels; k++) {
        s = s * 1103515245u + 12345u;
        double v = 128 + 70 * std::sin((x * (k + 1)) * 0.021 + y * 0.013 * (k + 2)) +
                   40 * std::cos(y * 0.05 + k) * std::sin(x * 0.004 * (3 - k));
        if (((x / 37) + (y / 29)) % 5 == 0) v += 35;  // a few edges
        v += double((s >> 16) % 9) - 4.0;             // mild noise
        if (v < 0) v = 0;
        // The sum can reach 128 + 70 + 40 + 35 + 4 = 277, which would not fit a byte.
        if (v > 255) v = 255;
        p[(size_t(y) * w + x) * size_t(channels) + size_t(k)] = uint8_t(v);
      }
    }
  }
  return p;
}

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  // Mismatched or empty inputs score 0, so a quality threshold fails instead of reading out of
  // bounds.
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); i++) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // Identical data would divide by zero below, so it scores a fixed 99. If every sample is off by
  // one, the result is about 48.1.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

Coefs read_coefs(const std::vector<uint8_t> &jpeg) {
  Coefs r;
  pt::Catcher catcher;
  jpeg_decompressor d;
  memset(&d, 0, sizeof d);
  d.error_manager = pt::install(&catcher);
  if (setjmp(catcher.jump) == 0) {
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, 1);
    jpeg_virtual_block_array *arrays = jpeg_read_coefficients(&d);
    for (int ci = 0; ci < d.component_count; ci++) {
      jpeg_component *p = &d.components[ci];
      // Blocks are stored row by row, 64 values each: with 5 blocks per row, row 1, column 2
      // starts at (5 + 2) * 64 = 448.
      std::vector<int16_t> v;
      for (uint32_t row = 0; row < p->height_blocks; row++) {
        // Opens one block row at a time, read-only. The values are copied out because the arrays
        // belong to the decompressor and go away with it.
        jpeg_block_array b = d.memory->window_block_array(
            reinterpret_cast<jpeg_common *>(&d), arrays[ci], row, 1, 0);
        for (uint32_t col = 0; col < p->width_blocks; col++)
          v.insert(v.end(), b[0][col], b[0][col] + 64);
      }
      r.comps.push_back(v);
    }
    jpeg_finish_decompress(&d);
    r.ok = true;
  } else {
    r.fatal_code = catcher.fatal_code;
  }
  jpeg_destroy_decompress(&d);
  return r;
}

}  // namespace ct
