// The main controller: buffers the inverse-DCT output one MCU row at a time
// and hands it to the post controller in row groups, providing the row
// groups above and below (by pointer juggling) for smooth upsampling.
#include "pictal/decompress/dinternal.h"

namespace pictal {
namespace {

// Each pass selects a pull_rows routine that passes row groups to the post controller and can stop
// and resume when input or output space runs out. Without context rows, one buffered MCU row is
// drained and refilled. With them, two pointer lists view the same M + 2 row groups in different
// orders, and the last group of an MCU row waits until the next row supplies its lower neighbours.
// The states track this cycle: PREPARE sets the limits, PROCESS emits the current row, and
// POSTPONED finishes the held group after the next load.
enum : int32_t { CTX_PREPARE = 0, CTX_PROCESS = 1, CTX_POSTPONED = 2 };

struct MainController {
  // Must stay first, since mainc() casts d->main_ctl back from a pointer to this member.
  pictal_dmain pub;
  jpeg_sample_array buffer[JPEG_MAX_COMPONENTS];
  jpeg_boolean buffer_full;
  uint32_t rowgroup_ctr;
  jpeg_sample_array *xbuffer[2];  // two pointer lists per component (context mode)
  int32_t which;
  int32_t context_state;
  uint32_t rowgroups_avail;
  uint32_t mcu_row_ctr;
};

MainController *mainc(jpeg_decompressor *d) {
  return reinterpret_cast<MainController *>(d->main_ctl);
}

// Gives the component's sample rows per row group: v_factor 2 with block_size and block_out_size
// both 8 gives 2.
int32_t rgroup_of(jpeg_decompressor *d, const jpeg_component *c) {
  return c->v_factor * c->block_size / d->block_out_size;
}

void make_funny_pointers(jpeg_decompressor *d) {
  MainController *m = mainc(d);
  int32_t M = d->block_out_size;
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    jpeg_component *c = &d->components[ci];
    int32_t rg = rgroup_of(d, c);
    jpeg_sample_array x0 = m->xbuffer[0][ci];
    jpeg_sample_array x1 = m->xbuffer[1][ci];
    jpeg_sample_array buf = m->buffer[ci];
    for (int32_t i = 0; i < rg * (M + 2); i++) x0[i] = x1[i] = buf[i];
    // Swaps the last two pairs of groups in the second list. With M = 8 and rg = 1, x0 shows rows
    // 0 to 9 and x1 shows 0-5, 8, 9, 6, 7, so loading through x1 spares rows 6 and 7 of the
    // previous MCU row and finds them at positions 8 and 9.
    for (int32_t i = 0; i < rg * 2; i++) {
      x1[rg * (M - 2) + i] = buf[rg * M + i];
      x1[rg * M + i] = buf[rg * (M - 2) + i];
    }
    // There is nothing above the image, so its first row stands in for the whole group above.
    for (int32_t i = 0; i < rg; i++) x0[i - rg] = x0[0];
  }
}

void set_wraparound_pointers(jpeg_decompressor *d) {
  MainController *m = mainc(d);
  int32_t M = d->block_out_size;
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    int32_t rg = rgroup_of(d, &d->components[ci]);
    jpeg_sample_array x0 = m->xbuffer[0][ci];
    jpeg_sample_array x1 = m->xbuffer[1][ci];
    for (int32_t i = 0; i < rg; i++) {
      // Links the ends of each list: the group before index 0 becomes the saved last group of the
      // previous MCU row, and the group after M + 1 becomes the first group of the new one.
      x0[i - rg] = x0[rg * (M + 1) + i];
      x1[i - rg] = x1[rg * (M + 1) + i];
      x0[rg * (M + 2) + i] = x0[i];
      x1[rg * (M + 2) + i] = x1[i];
    }
  }
}

void set_bottom_pointers(jpeg_decompressor *d) {
  MainController *m = mainc(d);
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    jpeg_component *c = &d->components[ci];
    int32_t height = c->v_factor * c->block_size;
    int32_t rg = rgroup_of(d, c);
    int32_t rows_left = static_cast<int32_t>(c->sampled_height % uint32_t(height));
    if (rows_left == 0) rows_left = height;
    // Only component 0 sets the count. With v_factor 2, height 16 and sampled_height 20, 4 rows
    // are left and rg is 2, so 2 groups remain.
    if (ci == 0) m->rowgroups_avail = static_cast<uint32_t>((rows_left - 1) / rg + 1);
    jpeg_sample_array x = m->xbuffer[m->which][ci];
    // Repeats the last real row to give the final group something below it.
    for (int32_t i = 0; i < rg * 2; i++) x[rows_left + i] = x[rows_left - 1];
  }
}

void pull_simple(jpeg_decompressor *d, jpeg_sample_array out, uint32_t *out_ctr,
                 uint32_t avail) {
  MainController *m = mainc(d);
  if (!m->buffer_full) {
    // If no row is ready, nothing has changed, so the next call simply retries.
    if (!d->coef_ctl->produce_row(d, m->buffer)) return;
    m->buffer_full = 1;
  }
  uint32_t groups = uint32_t(d->block_out_size);
  d->post_ctl->post_rows(d, m->buffer, &m->rowgroup_ctr, groups, out, out_ctr, avail);
  if (m->rowgroup_ctr >= groups) {
    m->buffer_full = 0;
    m->rowgroup_ctr = 0;
  }
}

void pull_context(jpeg_decompressor *d, jpeg_sample_array out, uint32_t *out_ctr,
                  uint32_t avail) {
  MainController *m = mainc(d);
  uint32_t M = uint32_t(d->block_out_size);
  if (!m->buffer_full) {
    // Loads through the current list, which decides which two groups of the previous row survive.
    if (!d->coef_ctl->produce_row(d, m->xbuffer[m->which])) return;
    m->buffer_full = 1;
    m->mcu_row_ctr++;
  }
  switch (m->context_state) {
    case CTX_POSTPONED:
      d->post_ctl->post_rows(d, m->xbuffer[m->which], &m->rowgroup_ctr, m->rowgroups_avail, out,
                             out_ctr, avail);
      if (m->rowgroup_ctr < m->rowgroups_avail) return;
      m->context_state = CTX_PREPARE;
      // The state is already PREPARE and buffer_full is still set, so a later call resumes with
      // this row without loading another.
      if (*out_ctr >= avail) return;
      [[fallthrough]];
    case CTX_PREPARE:
      m->rowgroup_ctr = 0;
      // Holds back the last group because its lower neighbours aren't loaded yet. On the final MCU
      // row set_bottom_pointers replaces this limit, so that group is emitted too.
      m->rowgroups_avail = M - 1;
      if (m->mcu_row_ctr == d->mcu_row_count) set_bottom_pointers(d);
      m->context_state = CTX_PROCESS;
      [[fallthrough]];
    case CTX_PROCESS:
      d->post_ctl->post_rows(d, m->xbuffer[m->which], &m->rowgroup_ctr, m->rowgroups_avail, out,
                             out_ctr, avail);
      if (m->rowgroup_ctr < m->rowgroups_avail) return;
      // Must wait until the first MCU row is emitted, since its upper context is the duplicated
      // top row that this call overwrites.
      if (m->mcu_row_ctr == 1) set_wraparound_pointers(d);
      m->which ^= 1;
      m->buffer_full = 0;
      // After the switch, the held group sits at position M + 1 of the other list, so exactly that
      // one group is emitted once the next row is loaded.
      m->rowgroup_ctr = M + 1;
      m->rowgroups_avail = M + 2;
      m->context_state = CTX_POSTPONED;
      break;
    default:
      break;
  }
}

void pull_crank(jpeg_decompressor *d, jpeg_sample_array out, uint32_t *out_ctr,
                uint32_t avail) {
  // No input is passed in this mode; the post controller has to supply the rows itself.
  d->post_ctl->post_rows(d, nullptr, nullptr, 0, out, out_ctr, avail);
}

void begin_pass(jpeg_decompressor *d, int32_t mode) {
  MainController *m = mainc(d);
  switch (mode) {
    case MODE_PASS_THROUGH:
      if (d->upsampler->need_context_rows) {
        m->pub.pull_rows = pull_context;
        // Rebuilt for each pass because the wraparound and bottom-edge steps modify the lists.
        make_funny_pointers(d);
        m->which = 0;
        m->context_state = CTX_PREPARE;
        m->mcu_row_ctr = 0;
      } else {
        m->pub.pull_rows = pull_simple;
      }
      m->buffer_full = 0;
      m->rowgroup_ctr = 0;
      break;
    case MODE_FROM_SAVED:
      m->pub.pull_rows = pull_crank;
      break;
    default:
      fail(d, M_BAD_BUFFER_MODE);
  }
}

}  // namespace

void main_controller_create(jpeg_decompressor *d, bool whole_image) {
  MainController *m = alloc_small<MainController>(d, JPEG_POOL_IMAGE);
  memset(m, 0, sizeof *m);
  d->main_ctl = &m->pub;
  m->pub.begin_pass = begin_pass;
  if (whole_image) fail(d, M_BAD_BUFFER_MODE);
  int32_t M = d->block_out_size;
  int32_t groups = M;
  if (d->upsampler->need_context_rows) {
    // The pointer swap indexes from group M - 2, which would be negative for M = 1.
    if (M < 2) fail(d, M_NOT_IMPLEMENTED);
    groups = M + 2;
    // Two pointer lists per component, each with a row group of room before
    // and after the M + 2 groups it shows.
    m->xbuffer[0] = alloc_small<jpeg_sample_array>(d, JPEG_POOL_IMAGE, 2 * uint64_t(d->component_count));
    m->xbuffer[1] = m->xbuffer[0] + d->component_count;
    for (int32_t ci = 0; ci < d->component_count; ci++) {
      int32_t rg = rgroup_of(d, &d->components[ci]);
      // For rg = 1 and M = 8 this is 24 pointers, 12 per list, and moving x by rg makes indices -1
      // to 10 valid in each.
      jpeg_sample_array x = alloc_small<jpeg_sample_row>(d, JPEG_POOL_IMAGE,
                                                         2 * uint64_t(rg) * uint64_t(M + 4));
      x += rg;
      m->xbuffer[0][ci] = x;
      m->xbuffer[1][ci] = x + rg * (M + 4);
    }
  }
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    jpeg_component *c = &d->components[ci];
    int32_t rg = rgroup_of(d, c);
    // Rows are as wide as whole blocks, not sampled_width, leaving room for the padding samples of
    // the last block.
    m->buffer[ci] = d->memory->new_sample_rows(
        common(d), JPEG_POOL_IMAGE, c->width_blocks * uint32_t(c->block_size),
        uint32_t(rg * groups));
  }
}

}  // namespace pictal
