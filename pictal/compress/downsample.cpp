// Downsampling of full-size colour planes to each component's sampling
// factors: copy, 2:1 horizontal, 2:1 both ways, integer box averages and the
// two smoothing filters.
#include "pictal/compress/cinternal.h"

namespace pictal {
namespace {

using DownFn = void (*)(jpeg_compressor *c, jpeg_component *p, jpeg_sample_array in,
                        jpeg_sample_array out);

struct Downsampler {
  // First member, so that down can cast the public pointer back to this structure.
  pictal_downsampler pub;
  DownFn method[JPEG_MAX_COMPONENTS];
  // Input columns and rows averaged into one output sample. Only components that use box_down have
  // these set; for the others they stay zero.
  int32_t h_expand[JPEG_MAX_COMPONENTS];
  int32_t v_expand[JPEG_MAX_COMPONENTS];
};

Downsampler *down(jpeg_compressor *c) { return reinterpret_cast<Downsampler *>(c->downsampler); }

// Completes rows on the right by repeating each row's last sample.
void expand_right(jpeg_sample_array rows, int32_t count, uint32_t in_width, uint32_t out_width) {
  // Nothing to do when the row already fills the width. Otherwise in_width must be at least 1,
  // since the sample at in_width - 1 is the one repeated.
  if (out_width <= in_width) return;
  for (int32_t r = 0; r < count; r++)
    memset(rows[r] + in_width, rows[r][in_width - 1], out_width - in_width);
}

// For components at full resolution. The samples are copied first and the padding is done in the
// output, so the colour buffer is left unchanged.
void copy_down(jpeg_compressor *c, jpeg_component *p, jpeg_sample_array in, jpeg_sample_array out) {
  uint32_t ow = p->width_blocks * 8;
  for (int32_t r = 0; r < c->max_v_factor; r++) memcpy(out[r], in[r], c->width);
  expand_right(out, c->max_v_factor, c->width, ow);
}

void h2v1_down(jpeg_compressor *c, jpeg_component *p, jpeg_sample_array in, jpeg_sample_array out) {
  uint32_t ow = p->width_blocks * 8;
  // Pads the colour buffer itself so that the loop can read two input samples for every output
  // sample without an edge test. Other components may pad the same rows to another width, which
  // does no harm because the source sample at the image edge stays the same.
  expand_right(in, c->max_v_factor, c->width, ow * 2);
  for (int32_t r = 0; r < c->max_v_factor; r++) {
    const jpeg_sample *s = in[r];
    jpeg_sample *o = out[r];
    // The bias alternates 0, 1 along the row so that halves do not all round the same way. A pair
    // 10 and 11 gives 21 >> 1 = 10 at even x, and 22 >> 1 = 11 at odd x.
    for (uint32_t x = 0; x < ow; x++, s += 2) o[x] = jpeg_sample((s[0] + s[1] + int32_t(x & 1)) >> 1);
  }
}

void h2v2_down(jpeg_compressor *c, jpeg_component *p, jpeg_sample_array in, jpeg_sample_array out) {
  uint32_t ow = p->width_blocks * 8;
  expand_right(in, c->max_v_factor, c->width, ow * 2);
  for (int32_t r = 0, ir = 0; r < p->v_factor; r++, ir += 2) {
    const jpeg_sample *s0 = in[ir], *s1 = in[ir + 1];
    jpeg_sample *o = out[r];
    // Averages a 2 by 2 square with a bias of 1, 2, 1, 2 and so on. A sum of 42, which is 10.5 on
    // average, gives 43 >> 2 = 10 at even x and 44 >> 2 = 11 at odd x.
    for (uint32_t x = 0; x < ow; x++, s0 += 2, s1 += 2)
      o[x] = jpeg_sample((s0[0] + s0[1] + s1[0] + s1[1] + 1 + int32_t(x & 1)) >> 2);
  }
}

// General case for whole-number ratios: each output sample is the mean of hx by vx input samples.
// It is slower than the fixed versions, so downsampler_create tests for those first.
void box_down(jpeg_compressor *c, jpeg_component *p, jpeg_sample_array in, jpeg_sample_array out) {
  Downsampler *d = down(c);
  int32_t hx = d->h_expand[p->index], vx = d->v_expand[p->index];
  int32_t n = hx * vx;
  uint32_t ow = p->width_blocks * 8;
  expand_right(in, c->max_v_factor, c->width, ow * uint32_t(hx));
  for (int32_t r = 0, ir = 0; r < p->v_factor; r++, ir += vx) {
    jpeg_sample *o = out[r];
    for (uint32_t x = 0, ix = 0; x < ow; x++, ix += uint32_t(hx)) {
      int32_t sum = 0;
      for (int32_t v = 0; v < vx; v++) {
        const jpeg_sample *s = in[ir + v] + ix;
        for (int32_t h = 0; h < hx; h++) sum += s[h];
      }
      // Adding n / 2 rounds to the nearest value. For three samples with sum 5, (5 + 1) / 3 gives
      // 2.
      o[x] = jpeg_sample((sum + n / 2) / n);
    }
  }
}

// Smoothing filters: they read one context row above and below the group
// and one column left and right (the row ends repeat their end samples).
void h2v2_smooth(jpeg_compressor *c, jpeg_component *p, jpeg_sample_array in, jpeg_sample_array out) {
  uint32_t ow = p->width_blocks * 8;
  // Starts one row early and covers two extra rows, because the context rows are read at the
  // padded columns too. This needs valid row pointers at -1 and at max_v_factor, which
  // prep_context provides.
  expand_right(in - 1, c->max_v_factor + 2, c->width, ow * 2);
  // Weights are in units of 1/65536 and add up to one. With smoothing 50, four members at 12384
  // make 49536, and the neighbours make (8 * 2 + 4) * 800 = 16000, together 65536. A flat area
  // therefore keeps its value.
  int32_t member = 16384 - c->smoothing * 80;
  int32_t neigh = c->smoothing * 16;
  for (int32_t r = 0, ir = 0; r < p->v_factor; r++, ir += 2) {
    const jpeg_sample *a = in[ir - 1], *s0 = in[ir], *s1 = in[ir + 1], *b = in[ir + 2];
    jpeg_sample *o = out[r];
    for (uint32_t x = 0; x < ow; x++) {
      uint32_t i = 2 * x;
      uint32_t l = i ? i - 1 : 0;         // column left of the pair
      uint32_t rr = i + 2 < ow * 2 ? i + 2 : ow * 2 - 1;  // column right of it
      int64_t membersum = s0[i] + s0[i + 1] + s1[i] + s1[i + 1];
      // The eight samples that share a side with the square count twice, the four diagonal ones
      // once. Adding 32768 before the 16-bit shift rounds to nearest.
      int64_t edges = a[i] + a[i + 1] + b[i] + b[i + 1] + s0[l] + s0[rr] + s1[l] + s1[rr];
      int64_t corners = a[l] + a[rr] + b[l] + b[rr];
      int64_t v = membersum * member + (edges * 2 + corners) * neigh + 32768;
      o[x] = jpeg_sample(v >> 16);
    }
  }
}

void full_smooth(jpeg_compressor *c, jpeg_component *p, jpeg_sample_array in, jpeg_sample_array out) {
  uint32_t ow = p->width_blocks * 8;
  expand_right(in - 1, c->max_v_factor + 2, c->width, ow);
  // The centre and its eight neighbours again sum to 65536. With smoothing 50 that is 39936 + 8 *
  // 3200.
  int32_t member = 65536 - c->smoothing * 512;
  int32_t neigh = c->smoothing * 64;
  for (int32_t r = 0; r < p->v_factor; r++) {
    const jpeg_sample *a = in[r - 1], *s = in[r], *b = in[r + 1];
    jpeg_sample *o = out[r];
    for (uint32_t x = 0; x < ow; x++) {
      uint32_t l = x ? x - 1 : 0;
      uint32_t rr = x + 1 < ow ? x + 1 : ow - 1;
      int64_t ns = int64_t(a[l]) + a[x] + a[rr] + s[l] + s[rr] + b[l] + b[x] + b[rr];
      int64_t v = int64_t(s[x]) * member + ns * neigh + 32768;
      o[x] = jpeg_sample(v >> 16);
    }
  }
}

void begin_nothing(jpeg_compressor *) {}

// Makes one output row group for each component. in_row picks the group in the colour buffer, and
// the output row depends on the component: group 3 with v_factor 2 starts at row 6.
void downsample(jpeg_compressor *c, jpeg_sample_image in, uint32_t in_row, jpeg_sample_image out,
                uint32_t out_group) {
  Downsampler *d = down(c);
  for (int32_t ci = 0; ci < c->component_count; ci++) {
    jpeg_component *p = &c->components[ci];
    d->method[ci](c, p, in[ci] + in_row, out[ci] + out_group * uint32_t(p->v_factor));
  }
}

}  // namespace

// Chooses a method for each component from its ratio to the maximum factors. One smoothing method
// is enough to set need_context for the whole image, and cprep_create reads that flag, so this
// must be called before it.
void downsampler_create(jpeg_compressor *c) {
  Downsampler *d = alloc_small<Downsampler>(c, JPEG_POOL_IMAGE);
  memset(d, 0, sizeof *d);
  c->downsampler = &d->pub;
  d->pub.begin_pass = begin_nothing;
  d->pub.downsample = downsample;
  if (c->ccir601) fail(c, M_CCIR601_UNSUPPORTED);
  bool smoothing_ok = true;
  for (int32_t ci = 0; ci < c->component_count; ci++) {
    jpeg_component *p = &c->components[ci];
    int32_t mh = c->max_h_factor, mv = c->max_v_factor, h = p->h_factor, v = p->v_factor;
    if (h == mh && v == mv) {
      if (c->smoothing) {
        d->method[ci] = full_smooth;
        d->pub.need_context = 1;
      } else {
        d->method[ci] = copy_down;
      }
    } else if (2 * h == mh && v == mv) {
      smoothing_ok = false;
      d->method[ci] = h2v1_down;
    } else if (2 * h == mh && 2 * v == mv) {
      if (c->smoothing) {
        d->method[ci] = h2v2_smooth;
        d->pub.need_context = 1;
      } else {
        d->method[ci] = h2v2_down;
      }
    } else if (mh % h == 0 && mv % v == 0) {
      // This ratio has no smoothing filter. The component is averaged without smoothing, and a
      // trace message at the end reports it.
      smoothing_ok = false;
      d->method[ci] = box_down;
      d->h_expand[ci] = mh / h;
      d->v_expand[ci] = mv / v;
    } else {
      fail(c, M_FRACT_SAMPLE);
    }
  }
  if (c->smoothing && !smoothing_ok) trace(c, 0, T_SMOOTH_UNSUPPORTED);
}

}  // namespace pictal
