// The merged upsampler: replicating 2:1 (or 2:2) chroma upsampling and
// YCbCr to RGB conversion in one step.
#include "pictal/decompress/dinternal.h"
#include "pictal/decompress/upsample_kernels.h"

namespace pictal {
namespace {

// Turns luma rows plus half-width chroma rows into interleaved three-byte pixels, computing the
// chroma terms once per pair. begin_pass must run first, since it loads rows_to_go and clears the
// spare flag. The vertical factor picks the expander: expand_1v makes one row per call, while
// expand_2v makes two from one chroma row and parks the second in spare_row when the caller has
// room for one.
struct Merged {
  pictal_upsampler pub;
  YccTables *t;
  jpeg_sample_row spare_row;
  jpeg_boolean spare_full;
  uint32_t rows_to_go;
};

Merged *merged(jpeg_decompressor *d) { return reinterpret_cast<Merged *>(d->upsampler); }

inline void put_pair(const YccTables *t, const uint8_t *range, const uint8_t *&y, int32_t cb,
                     int32_t cr, uint8_t *&o, int n) {
  int32_t red = t->cr_r[cr];
  // Both green terms are added at 16-bit fixed-point scale before the shift, so the pair is
  // rounded once; the red and blue entries are used unshifted.
  int32_t green = (t->cb_g[cb] + t->cr_g[cr]) >> 16;
  int32_t blue = t->cb_b[cb];
  for (int i = 0; i < n; i++) {
    int32_t v = *y++;
    // The sum can fall below 0 or above 255, so range must be addressable on both sides of the
    // byte range.
    o[0] = range[v + red];
    o[1] = range[v + green];
    o[2] = range[v + blue];
    o += 3;
  }
}

void merged_row(jpeg_decompressor *d, const uint8_t *y, const uint8_t *cb, const uint8_t *cr,
                uint8_t *o) {
  const YccTables *t = merged(d)->t;
  const uint8_t *range = d->range_limit;
  uint32_t pairs = d->scaled_width >> 1;
  for (uint32_t x = 0; x < pairs; x++) put_pair(t, range, y, cb[x], cr[x], o, 2);
  // An odd width leaves one pixel with its own chroma sample: width 5 gives 2 pairs, then cb[2]
  // and cr[2] serve the fifth pixel.
  if (d->scaled_width & 1) put_pair(t, range, y, cb[pairs], cr[pairs], o, 1);
}

void begin_pass(jpeg_decompressor *d) {
  Merged *m = merged(d);
  m->spare_full = 0;
  m->rows_to_go = d->scaled_height;
}

void expand_1v(jpeg_decompressor *d, jpeg_sample_image in, uint32_t *in_ctr, uint32_t,
               jpeg_sample_array out, uint32_t *out_ctr, uint32_t out_avail) {
  Merged *m = merged(d);
  if (*out_ctr >= out_avail || m->rows_to_go == 0) return;
  uint32_t g = *in_ctr;
  merged_row(d, in[0][g], in[1][g], in[2][g], out[*out_ctr]);
  (*out_ctr)++;
  m->rows_to_go--;
  (*in_ctr)++;
}

void expand_2v(jpeg_decompressor *d, jpeg_sample_image in, uint32_t *in_ctr, uint32_t,
               jpeg_sample_array out, uint32_t *out_ctr, uint32_t out_avail) {
  Merged *m = merged(d);
  if (*out_ctr >= out_avail) return;
  uint32_t num;
  // A parked row goes out before new input is touched, which keeps the output in order.
  if (m->spare_full) {
    memcpy(out[*out_ctr], m->spare_row, size_t(d->scaled_width) * 3);
    num = 1;
    m->spare_full = 0;
  } else {
    num = 2;
    if (num > m->rows_to_go) num = m->rows_to_go;
    if (num > out_avail - *out_ctr) num = out_avail - *out_ctr;
    if (num == 0) return;
    uint8_t *row0 = out[*out_ctr];
    uint8_t *row1;
    if (num > 1) {
      row1 = out[*out_ctr + 1];
    } else {
      row1 = m->spare_row;
      m->spare_full = 1;
    }
    uint32_t g = *in_ctr;
    merged_row(d, in[0][g * 2], in[1][g], in[2][g], row0);
    merged_row(d, in[0][g * 2 + 1], in[1][g], in[2][g], row1);
  }
  *out_ctr += num;
  m->rows_to_go -= num;
  // The input counter stays put while a row is parked and advances on the call that delivers it,
  // so a row group counts as consumed after both its rows are out.
  if (!m->spare_full) (*in_ctr)++;
}

}  // namespace

void merged_upsampler_create(jpeg_decompressor *d) {
  Merged *m = alloc_small<Merged>(d, JPEG_POOL_IMAGE);
  memset(m, 0, sizeof *m);
  d->upsampler = &m->pub;
  m->pub.begin_pass = begin_pass;
  m->pub.need_context_rows = 0;
  m->t = alloc_small<YccTables>(d, JPEG_POOL_IMAGE);
  build_ycc_tables(m->t);
  if (d->max_v_factor == 2) {
    m->pub.expand = expand_2v;
    m->spare_row = static_cast<jpeg_sample_row>(
        d->memory->new_large(common(d), JPEG_POOL_IMAGE, uint64_t(d->scaled_width) * 3));
  } else {
    m->pub.expand = expand_1v;
  }
}

}  // namespace pictal
