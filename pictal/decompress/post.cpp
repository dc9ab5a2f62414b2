// The post controller: upsampling and colour conversion, then colour
// quantization, possibly through a whole-image buffer for the two-pass
// quantizer.
#include "pictal/decompress/dinternal.h"

namespace pictal {
namespace {

// Sits between the upsampler and the colour quantizer, moving rows in strips of max_v_factor rows.
// begin_pass picks the row function for the mode: straight through a strip buffer, a first pass
// that fills the whole-image array while the quantizer gathers its data, or a second pass that
// maps the saved rows. starting_row and next_row track the position in the whole-image array, and
// begin_pass resets them, so the saving and the replaying pass both start at the top.
struct PostController {
  pictal_dpost pub;
  jpeg_virtual_sample_array whole;
  jpeg_sample_array buffer;
  uint32_t strip_height;
  uint32_t starting_row;
  uint32_t next_row;
};

PostController *post(jpeg_decompressor *d) {
  return reinterpret_cast<PostController *>(d->post_ctl);
}

void post_1pass(jpeg_decompressor *d, jpeg_sample_image in, uint32_t *in_ctr, uint32_t in_avail,
                jpeg_sample_array out, uint32_t *out_ctr, uint32_t out_avail) {
  PostController *p = post(d);
  if (*out_ctr >= out_avail) return;
  uint32_t max_rows = out_avail - *out_ctr;
  // The strip buffer holds strip_height rows, so one call yields no more than that, however much
  // room the caller has.
  if (max_rows > p->strip_height) max_rows = p->strip_height;
  uint32_t num = 0;
  d->upsampler->expand(d, in, in_ctr, in_avail, p->buffer, &num, max_rows);
  d->colour_quantizer->map_rows(d, p->buffer, out + *out_ctr, static_cast<int32_t>(num));
  *out_ctr += num;
}

void post_prepass(jpeg_decompressor *d, jpeg_sample_image in, uint32_t *in_ctr,
                  uint32_t in_avail, jpeg_sample_array, uint32_t *out_ctr, uint32_t) {
  PostController *p = post(d);
  // The window is requested at the start of a strip; while a strip is partly filled, the buffer
  // pointer from an earlier call stays in use.
  if (p->next_row == 0)
    p->buffer = d->memory->window_sample_array(common(d), p->whole, p->starting_row,
                                               p->strip_height, true);
  uint32_t old = p->next_row;
  d->upsampler->expand(d, in, in_ctr, in_avail, p->buffer, &p->next_row, p->strip_height);
  if (p->next_row > old) {
    uint32_t num = p->next_row - old;
    // No output rows exist in this pass, hence the null pointer; out_ctr still advances so that
    // the caller can count progress.
    d->colour_quantizer->map_rows(d, p->buffer + old, nullptr, static_cast<int32_t>(num));
    *out_ctr += num;
  }
  if (p->next_row >= p->strip_height) {
    p->starting_row += p->strip_height;
    p->next_row = 0;
  }
}

void post_2pass(jpeg_decompressor *d, jpeg_sample_image, uint32_t *, uint32_t,
                jpeg_sample_array out, uint32_t *out_ctr, uint32_t out_avail) {
  PostController *p = post(d);
  if (p->next_row == 0)
    p->buffer = d->memory->window_sample_array(common(d), p->whole, p->starting_row,
                                               p->strip_height, false);
  uint32_t num = p->strip_height - p->next_row;
  uint32_t max = out_avail > *out_ctr ? out_avail - *out_ctr : 0;
  if (num > max) num = max;
  // The saved array is rounded up to whole strips, so the last one may hold padding. With height 5
  // and strips of 2, the strip at row 4 has one real row, and a request for 2 from its start is
  // cut to 1.
  max = d->scaled_height - p->starting_row;
  if (num > max) num = max;
  d->colour_quantizer->map_rows(d, p->buffer + p->next_row, out + *out_ctr,
                                static_cast<int32_t>(num));
  *out_ctr += num;
  p->next_row += num;
  if (p->next_row >= p->strip_height) {
    p->starting_row += p->strip_height;
    p->next_row = 0;
  }
}

void begin_pass(jpeg_decompressor *d, int32_t mode) {
  PostController *p = post(d);
  switch (mode) {
    case MODE_PASS_THROUGH:
      if (d->quantize) {
        p->pub.post_rows = post_1pass;
        // With a whole-image array there is no separate strip buffer, so its first strip serves as
        // the work area.
        if (!p->buffer)
          p->buffer = d->memory->window_sample_array(common(d), p->whole, 0, p->strip_height,
                                                     true);
      } else {
        // Without quantization the caller calls the upsampler directly, so expand must already be
        // set when this pass begins.
        p->pub.post_rows = d->upsampler->expand;
      }
      break;
    case MODE_SAVE_AND_PASS:
      if (!p->whole) fail(d, M_BAD_BUFFER_MODE);
      p->pub.post_rows = post_prepass;
      break;
    case MODE_FROM_SAVED:
      if (!p->whole) fail(d, M_BAD_BUFFER_MODE);
      p->pub.post_rows = post_2pass;
      break;
    default:
      fail(d, M_BAD_BUFFER_MODE);
  }
  p->starting_row = 0;
  p->next_row = 0;
}

}  // namespace

void post_controller_create(jpeg_decompressor *d, bool whole_image) {
  PostController *p = alloc_small<PostController>(d, JPEG_POOL_IMAGE);
  memset(p, 0, sizeof *p);
  d->post_ctl = &p->pub;
  p->pub.begin_pass = begin_pass;
  if (d->quantize) {
    p->strip_height = uint32_t(d->max_v_factor);
    uint32_t width = d->scaled_width * uint32_t(d->target_channels);
    if (whole_image) {
      // The height is rounded up to a multiple of the strip so that windows are always full
      // strips: 5 rows in strips of 2 reserve 6.
      p->whole = d->memory->register_sample_array(
          common(d), JPEG_POOL_IMAGE, false, width,
          static_cast<uint32_t>(div_round_up64(d->scaled_height, p->strip_height) *
                                p->strip_height),
          p->strip_height);
    } else {
      p->buffer = d->memory->new_sample_rows(common(d), JPEG_POOL_IMAGE, width, p->strip_height);
    }
  }
}

}  // namespace pictal
