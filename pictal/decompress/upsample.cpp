// The upsampler for separate components: brings every component to the
// full output resolution, then hands the rows to the colour converter.
#include "pictal/decompress/dinternal.h"
#include "pictal/decompress/upsample_kernels.h"

namespace pictal {
namespace {

enum Method : int32_t {
  UP_NONE,
  UP_FULL,
  UP_H2V1,
  UP_H2V2,
  UP_H2V1_SMOOTH,
  UP_H2V2_SMOOTH,
  UP_INTEGER
};

// pub has to stay the first member: d->upsampler points at it, and ups() casts that pointer back
// to the whole struct.
struct Upsampler {
  pictal_upsampler pub;
  // Rows given to the colour converter. UP_FULL entries are redirected to the caller's input rows
  // and UP_NONE entries are null; the other methods write into buffers from the image pool.
  jpeg_sample_array colour_buf[JPEG_MAX_COMPONENTS];
  int32_t method[JPEG_MAX_COMPONENTS];
  int32_t rowgroup_height[JPEG_MAX_COMPONENTS];
  int32_t h_expand[JPEG_MAX_COMPONENTS];
  int32_t v_expand[JPEG_MAX_COMPONENTS];
  // Next row of the current group to convert; max_v_factor means the group is used up and expand()
  // must take a new one.
  int32_t next_row_out;
  uint32_t rows_to_go;
};

Upsampler *ups(jpeg_decompressor *d) { return reinterpret_cast<Upsampler *>(d->upsampler); }

void begin_pass(jpeg_decompressor *d) {
  Upsampler *u = ups(d);
  u->next_row_out = d->max_v_factor;
  u->rows_to_go = d->scaled_height;
}

void expand(jpeg_decompressor *d, jpeg_sample_image in, uint32_t *in_ctr, uint32_t,
            jpeg_sample_array out, uint32_t *out_ctr, uint32_t out_avail) {
  Upsampler *u = ups(d);
  if (*out_ctr >= out_avail) return;
  // A group is expanded once, even if its rows leave over several calls because the output had
  // little room.
  if (u->next_row_out >= d->max_v_factor) {
    for (int32_t ci = 0; ci < d->component_count; ci++) {
      jpeg_component *c = &d->components[ci];
      // *in_ctr counts row groups, not rows: with a group height of 2, group 3 starts at row 6.
      jpeg_sample_array rows = in[ci] + *in_ctr * uint32_t(u->rowgroup_height[ci]);
      jpeg_sample_array dst = u->colour_buf[ci];
      switch (u->method[ci]) {
        case UP_NONE: u->colour_buf[ci] = nullptr; break;
        case UP_FULL: u->colour_buf[ci] = rows; break;
        case UP_H2V1: up_h2v1_replicate(rows, dst, d->max_v_factor, d->scaled_width); break;
        case UP_H2V2: up_h2v2_replicate(rows, dst, d->max_v_factor, d->scaled_width); break;
        case UP_H2V1_SMOOTH: up_h2v1_smooth(rows, dst, d->max_v_factor, c->sampled_width); break;
        case UP_H2V2_SMOOTH: up_h2v2_smooth(rows, dst, d->max_v_factor, c->sampled_width); break;
        default:
          up_integer(rows, dst, d->max_v_factor, d->scaled_width, u->h_expand[ci],
                     u->v_expand[ci]);
          break;
      }
    }
    u->next_row_out = 0;
  }
  uint32_t num = uint32_t(d->max_v_factor - u->next_row_out);
  // The image may end inside a group: 5 rows at max_v_factor 2 go out as 2, 2 and 1.
  if (num > u->rows_to_go) num = u->rows_to_go;
  if (num > out_avail - *out_ctr) num = out_avail - *out_ctr;
  d->colour_converter->convert_rows(d, u->colour_buf, uint32_t(u->next_row_out), out + *out_ctr,
                                    static_cast<int32_t>(num));
  *out_ctr += num;
  u->rows_to_go -= num;
  u->next_row_out += static_cast<int32_t>(num);
  // The input group is given up only after its last row is converted, since UP_FULL buffers still
  // point into it.
  if (u->next_row_out >= d->max_v_factor) (*in_ctr)++;
}

}  // namespace

void upsampler_create(jpeg_decompressor *d) {
  Upsampler *u = alloc_small<Upsampler>(d, JPEG_POOL_IMAGE);
  memset(u, 0, sizeof *u);
  d->upsampler = &u->pub;
  u->pub.begin_pass = begin_pass;
  u->pub.expand = expand;
  u->pub.need_context_rows = 0;
  if (d->ccir601) fail(d, M_CCIR601_UNSUPPORTED);
  bool smooth = d->smooth_upsampling && d->block_out_size > 1;
  int32_t h_out = d->max_h_factor, v_out = d->max_v_factor;
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    jpeg_component *c = &d->components[ci];
    // The IDCT may already have enlarged the component: h_factor 1 with block_size 16 and
    // block_out_size 8 gives 2, so against a maximum of 2 no horizontal expansion is left.
    int32_t h_in = c->h_factor * c->block_size / d->block_out_size;
    int32_t v_in = c->v_factor * c->block_size / d->block_out_size;
    u->rowgroup_height[ci] = v_in;
    bool buffer = true;
    if (!c->needed) {
      u->method[ci] = UP_NONE;
      buffer = false;
    } else if (h_in == h_out && v_in == v_out) {
      u->method[ci] = UP_FULL;
      buffer = false;
    } else if (h_in * 2 == h_out && v_in == v_out) {
      // The smooth kernels read a neighbour column even at the row edges, so very narrow
      // components are replicated instead.
      u->method[ci] = smooth && c->sampled_width > 2 ? UP_H2V1_SMOOTH : UP_H2V1;
    } else if (h_in * 2 == h_out && v_in * 2 == v_out) {
      if (smooth && c->sampled_width > 2) {
        u->method[ci] = UP_H2V2_SMOOTH;
        u->pub.need_context_rows = 1;
      } else {
        u->method[ci] = UP_H2V2;
      }
    } else if (h_in > 0 && v_in > 0 && h_out % h_in == 0 && v_out % v_in == 0) {
      // Whole ratios only: 1 into 4 expands by 4, while 2 into 3 leaves a remainder and fails
      // below.
      u->method[ci] = UP_INTEGER;
      u->h_expand[ci] = h_out / h_in;
      u->v_expand[ci] = v_out / v_in;
    } else {
      fail(d, M_FRACT_SAMPLE);
    }
    if (buffer) {
      // Kernels write whole runs, so the width is rounded up: 101 samples at a factor of 2 get
      // 102.
      u->colour_buf[ci] = d->memory->new_sample_rows(
          common(d), JPEG_POOL_IMAGE,
          static_cast<uint32_t>(div_round_up64(d->scaled_width, uint64_t(h_out)) * uint64_t(h_out)),
          uint32_t(v_out));
    }
  }
}

}  // namespace pictal
