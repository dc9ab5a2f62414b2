// The compressor's buffer controllers: the main controller (caller rows to
// MCU rows of downsampled data), the preprocessing controller (colour
// conversion and downsampling into row groups, with or without context rows)
// and the coefficient controllers (forward DCT and entropy coding, one pass
// or through whole-image coefficient arrays, and the transcoding one).
#include "pictal/compress/cinternal.h"

namespace pictal {
namespace {

// ---- Main controller ----------------------------------------------------------------

struct MainCtl {
  // Kept as the first member so that mainctl can cast the main_ctl pointer, which points at pub,
  // back to the whole MainCtl. The other controllers here rely on the same layout.
  pictal_cmain pub;
  uint32_t mcu_row;          // MCU rows done
  // Runs from 0 to 8. A value of 8 means a full MCU row is waiting for the coefficient controller,
  // and it stays 8 while that controller is suspended.
  uint32_t group_ctr;        // row groups in the buffer
  bool suspended;            // the last input row was handed back
  // One MCU row of downsampled data per component: eight row groups of v_factor rows each. It is
  // left unallocated for raw input.
  jpeg_sample_array buffer[JPEG_MAX_COMPONENTS];
};

MainCtl *mainctl(jpeg_compressor *c) { return reinterpret_cast<MainCtl *>(c->main_ctl); }

// Resets the progress counters for a new pass. With raw input there is no sample buffer to manage,
// so the call returns before it even checks the mode.
void main_begin(jpeg_compressor *c, int32_t mode) {
  if (c->raw_input) return;
  MainCtl *m = mainctl(c);
  m->mcu_row = 0;
  m->group_ctr = 0;
  m->suspended = false;
  if (mode != CMODE_PASS_THROUGH) fail(c, M_BAD_BUFFER_MODE);
}

// Fills the buffer to eight row groups through the preprocessing controller, then gives it to the
// coefficient controller as one MCU row, and repeats while input lasts. Once mcu_row reaches
// mcu_row_count the loop does nothing, so surplus rows stay unconsumed.
void main_process(jpeg_compressor *c, jpeg_sample_array in, uint32_t *in_ctr, uint32_t avail) {
  MainCtl *m = mainctl(c);
  while (m->mcu_row < c->mcu_row_count) {
    if (m->group_ctr < 8) {
      c->prep_ctl->process(c, in, in_ctr, avail, m->buffer, &m->group_ctr, 8);
      // Fewer than eight groups means the caller's rows ran out. group_ctr keeps the partial
      // count, so the next call carries on filling at the same place.
      if (m->group_ctr != 8) return;
    }
    if (!c->coef_ctl->compress(c, m->buffer)) {
      // Hand back the last row so the caller calls again.
      if (!m->suspended) {
        (*in_ctr)--;
        // Set so that repeated failures on the same MCU row take back only one input row. The
        // buffer stays full, and the next call goes straight to compress without preprocessing
        // again.
        m->suspended = true;
      }
      return;
    }
    // The row handed back earlier was already converted, so it is counted as consumed now that its
    // MCU row is out. Without this the caller would submit it a second time.
    if (m->suspended) {
      (*in_ctr)++;
      m->suspended = false;
    }
    m->group_ctr = 0;
    m->mcu_row++;
  }
}

// ---- Preprocessing controller -------------------------------------------------------

struct PrepCtl {
  pictal_cprep pub;
  // Full-resolution converted rows: one row group without context, or a ring of three groups with
  // it. In the context case the pointer sits one group into a longer list, so indices down to
  // -max_v_factor are valid.
  jpeg_sample_array colour_buf[JPEG_MAX_COMPONENTS];
  uint32_t rows_to_go;       // input rows not yet converted
  int32_t next_buf_row;      // next row of the colour buffer to fill
  int32_t this_group;        // context: first row of the group being made
  // Conversion pauses when next_buf_row reaches this row, because the group at this_group then has
  // its lower neighbour in the buffer.
  int32_t next_group_start;  // context: conversion stop point
  int32_t buf_height;        // rows in the colour buffer
};

PrepCtl *prep(jpeg_compressor *c) { return reinterpret_cast<PrepCtl *>(c->prep_ctl); }

// Rewinds the row counters to the top of the image. Both process variants share this state, though
// prep_simple reads only rows_to_go and next_buf_row.
void prep_begin(jpeg_compressor *c, int32_t mode) {
  if (mode != CMODE_PASS_THROUGH) fail(c, M_BAD_BUFFER_MODE);
  PrepCtl *p = prep(c);
  p->rows_to_go = c->height;
  p->next_buf_row = 0;
  p->this_group = 0;
  // The first group can be downsampled only after the group below it exists, so the first stop
  // comes after two groups. Later stops are one group apart.
  p->next_group_start = 2 * c->max_v_factor;
}

// Fills rows first to last - 1 with copies of row first - 1. That row must already hold data, so
// first may be 0 only where the pointer list has a valid row at -1.
void expand_bottom(jpeg_sample_array rows, uint32_t width, int32_t first, int32_t last) {
  for (int32_t r = first; r < last; r++) memcpy(rows[r], rows[first - 1], width);
}

// Gives the row width for the colour buffer, at least large enough for the in-place right padding
// that the downsampling methods do on their input.
uint32_t colour_width(jpeg_compressor *c) {
  // Wide enough for every component's padded row at full resolution.
  uint32_t w = 0;
  for (int32_t i = 0; i < c->component_count; i++) {
    jpeg_component *p = &c->components[i];
    // Example: a component of 3 blocks with h_factor 1 and max_h_factor 2 needs 3 * 8 * 2 / 1 = 48
    // input samples, even if the image is only 35 wide.
    uint32_t cw = p->width_blocks * 8 * uint32_t(c->max_h_factor) / uint32_t(p->h_factor);
    if (cw > w) w = cw;
  }
  return w;
}

void prep_simple(jpeg_compressor *c, jpeg_sample_array in, uint32_t *in_ctr, uint32_t avail,
                 jpeg_sample_image out, uint32_t *out_group_ctr, uint32_t out_groups_avail) {
  // The version without context collects max_v_factor converted rows, downsamples them into one
  // output row group and starts the buffer again at row 0. A partly filled group survives between
  // calls in next_buf_row.
  PrepCtl *p = prep(c);
  int32_t maxv = c->max_v_factor;
  uint32_t width = c->width;
  while (*in_ctr < avail && *out_group_ctr < out_groups_avail) {
    uint32_t rows = avail - *in_ctr;
    // Conversion is capped at the end of the current group, so next_buf_row cannot pass
    // max_v_factor. With a factor of 2 and one row held, only one more row is taken.
    uint32_t room = uint32_t(maxv - p->next_buf_row);
    if (rows > room) rows = room;
    c->colour_converter->convert(c, in + *in_ctr, p->colour_buf, uint32_t(p->next_buf_row),
                                 int32_t(rows));
    *in_ctr += rows;
    p->next_buf_row += int32_t(rows);
    p->rows_to_go -= rows;
    // The image height need not be a multiple of max_v_factor. The last converted row is repeated
    // to complete the group, since the downsampler reads whole groups.
    if (p->rows_to_go == 0 && p->next_buf_row < maxv) {
      for (int32_t ci = 0; ci < c->component_count; ci++)
        expand_bottom(p->colour_buf[ci], width, p->next_buf_row, maxv);
      p->next_buf_row = maxv;
    }
    if (p->next_buf_row == maxv) {
      c->downsampler->downsample(c, p->colour_buf, 0, out, *out_group_ctr);
      p->next_buf_row = 0;
      (*out_group_ctr)++;
    }
    // At the end of the image, pad the remaining row groups.
    if (p->rows_to_go == 0 && *out_group_ctr < out_groups_avail) {
      // The group just made supplies the row that is repeated, so out_group_ctr is at least 1
      // here. The width is the component's padded block width, because these rows are already
      // downsampled. The main controller then sees a full count of eight and can compress the last
      // MCU row.
      for (int32_t ci = 0; ci < c->component_count; ci++) {
        jpeg_component *cp = &c->components[ci];
        int32_t v = cp->v_factor;
        uint32_t w = cp->width_blocks * 8;
        expand_bottom(out[ci], w, int32_t(*out_group_ctr) * v, int32_t(out_groups_avail) * v);
      }
      *out_group_ctr = out_groups_avail;
      break;
    }
  }
}

// Context version: three row groups of colour rows in a ring, seen through a
// list of five groups so that each downsampling call sees one row group
// above and one below the group it makes.
void prep_context(jpeg_compressor *c, jpeg_sample_array in, uint32_t *in_ctr, uint32_t avail,
                  jpeg_sample_image out, uint32_t *out_group_ctr, uint32_t out_groups_avail) {
  // With max_v_factor 2, conversion stops at row 4 and the group at row 0 is made, then at row 6
  // for the group at row 2. Filling wraps to row 0 and stops at row 2, and the group at row 4 is
  // made with rows 0 and 1 as its lower context.
  PrepCtl *p = prep(c);
  int32_t maxv = c->max_v_factor;
  int32_t buf_height = maxv * 3;
  uint32_t width = c->width;
  while (*out_group_ctr < out_groups_avail) {
    if (*in_ctr < avail) {
      uint32_t rows = avail - *in_ctr;
      // Room is counted to the stop point, not to the end of the ring, so rows still needed as
      // upper context are not overwritten too early.
      uint32_t room = uint32_t(p->next_group_start - p->next_buf_row);
      if (rows > room) rows = room;
      c->colour_converter->convert(c, in + *in_ctr, p->colour_buf, uint32_t(p->next_buf_row),
                                   int32_t(rows));
      // At the top of the image, copy the first row into the rows above it.
      if (p->rows_to_go == c->height) {
        // rows_to_go still equals the full height only for the first conversion, because it is
        // reduced below. The rows written here share storage with the ring's last group, which is
        // filled only after the top group has been downsampled.
        for (int32_t ci = 0; ci < c->component_count; ci++)
          for (int32_t r = 1; r <= maxv; r++)
            memcpy(p->colour_buf[ci][-r], p->colour_buf[ci][0], width);
      }
      *in_ctr += rows;
      p->next_buf_row += int32_t(rows);
      p->rows_to_go -= rows;
    } else {
      // Image rows are still due, so wait for the next call. Once none are due, the loop keeps
      // making groups from repeated rows until the output is full.
      if (p->rows_to_go != 0) break;
      // At the bottom, repeat the last row to fill the buffer.
      if (p->next_buf_row < p->next_group_start) {
        // next_buf_row may be 0 after a wrap. Row -1 then points to the last row of the ring,
        // which is the most recent one, so the repetition still copies the right data.
        for (int32_t ci = 0; ci < c->component_count; ci++)
          expand_bottom(p->colour_buf[ci], width, p->next_buf_row, p->next_group_start);
        p->next_buf_row = p->next_group_start;
      }
    }
    if (p->next_buf_row == p->next_group_start) {
      // The group at this_group has valid rows on both sides at this point, which the smoothing
      // filters depend on.
      c->downsampler->downsample(c, p->colour_buf, uint32_t(p->this_group), out, *out_group_ctr);
      (*out_group_ctr)++;
      // Both positions go round the ring, with the fill position one group ahead. The fill
      // position must wrap before the next stop point is computed from it, or the stop would lie
      // beyond the buffer.
      p->this_group += maxv;
      if (p->this_group >= buf_height) p->this_group = 0;
      if (p->next_buf_row >= buf_height) p->next_buf_row = 0;
      p->next_group_start = p->next_buf_row + maxv;
    }
  }
}

// Allocates the colour buffers in the shape that the chosen process function expects. It reads
// need_context, so the downsampler has to be set up first.
void prep_create_buffers(jpeg_compressor *c, PrepCtl *p) {
  uint32_t width = colour_width(c);
  int32_t maxv = c->max_v_factor;
  if (!c->downsampler->need_context) {
    for (int32_t ci = 0; ci < c->component_count; ci++)
      p->colour_buf[ci] = c->memory->new_sample_rows(common(c), JPEG_POOL_IMAGE, width,
                                                     uint32_t(maxv));
    return;
  }
  // Five row groups of pointers: [last, 0, 1, 2, first].
  int32_t rgroup = maxv;
  for (int32_t ci = 0; ci < c->component_count; ci++) {
    // Only three groups of samples are really allocated. The list below adds two more groups of
    // pointers to the same rows, so the wrap at either end costs no copying.
    jpeg_sample_array real = c->memory->new_sample_rows(common(c), JPEG_POOL_IMAGE, width,
                                                        uint32_t(3 * rgroup));
    jpeg_sample_array list = alloc_small<jpeg_sample_row>(c, JPEG_POOL_IMAGE, uint64_t(5 * rgroup));
    for (int32_t i = 0; i < 3 * rgroup; i++) list[rgroup + i] = real[i];
    // With two rows per group, list entries 0 and 1 point to real rows 4 and 5, and entries 8 and
    // 9 point to real rows 0 and 1.
    for (int32_t i = 0; i < rgroup; i++) {
      list[i] = real[2 * rgroup + i];
      list[4 * rgroup + i] = real[i];
    }
    // Index 0 now means the first real row, while negative indices reach the wrapped group above
    // it.
    p->colour_buf[ci] = list + rgroup;
  }
}

// ---- Coefficient controller ---------------------------------------------------------

struct CoefCtl {
  pictal_ccoef pub;
  uint32_t mcu_row;          // MCU row within the pass
  uint32_t mcu_col;          // next MCU column (resumption)
  int32_t row_offset;        // next MCU row within the MCU row
  int32_t rows_per_row;
  jpeg_block *mcu_buffer[JPEG_MAX_BLOCKS_IN_MCU];
  jpeg_block *dummy;         // zeroed blocks for the transcoding controller
  jpeg_virtual_block_array arrays[JPEG_MAX_COMPONENTS];
  jpeg_virtual_block_array *caller_arrays;
  // Single-scan mode: one block row of every block row of the MCU (per
  // scan component and block row within the MCU), transformed together so
  // that the transform sees long runs of blocks; and which MCU row offset
  // they hold (-1: none).
  jpeg_block *row_blocks[JPEG_MAX_BLOCKS_IN_MCU];
  int32_t rows_ready;
};

CoefCtl *coefctl(jpeg_compressor *c) { return reinterpret_cast<CoefCtl *>(c->coef_ctl); }

// Prepares the counters for the MCU row in mcu_row, which must be set beforehand. In a
// single-component scan with v_factor 2, a normal row has two block rows, but the last may have
// just one, and no dummy rows are coded there.
void start_row(jpeg_compressor *c) {
  CoefCtl *k = coefctl(c);
  if (c->scan_component_count > 1)
    k->rows_per_row = 1;
  else if (k->mcu_row < c->mcu_row_count - 1)
    k->rows_per_row = c->scan_components[0]->v_factor;
  else
    k->rows_per_row = c->scan_components[0]->edge_block_rows;
  k->mcu_col = 0;
  k->row_offset = 0;
}

// Transforms the block rows of MCU row offset yo of every scan component,
// with the dummy blocks past the image's right and bottom edges: zeros
// with the DC value of the block before them in the MCU.
void transform_rows(jpeg_compressor *c, jpeg_sample_image in, int32_t yo) {
  CoefCtl *k = coefctl(c);
  uint32_t last_col = c->mcu_columns - 1;
  uint32_t last_row = c->mcu_row_count - 1;
  int32_t slot = 0;
  for (int32_t ci = 0; ci < c->scan_component_count; ci++) {
    jpeg_component *p = c->scan_components[ci];
    uint32_t cols = uint32_t(p->mcu_block_cols);
    uint32_t total = c->mcu_columns * cols;
    uint32_t real = last_col * cols + uint32_t(p->edge_block_cols);
    uint32_t ypos = uint32_t(yo) * 8;
    for (int32_t yi = 0; yi < p->mcu_block_rows; yi++, slot++, ypos += 8) {
      if (!k->row_blocks[slot]) k->row_blocks[slot] = alloc_large<jpeg_block>(c, JPEG_POOL_IMAGE, total);
      jpeg_block *row = k->row_blocks[slot];
      if (k->mcu_row < last_row || yo + yi < p->edge_block_rows) {
        c->fdct->forward(c, p, in[p->index], row, ypos, 0, real);
        for (uint32_t b = real; b < total; b++) {
          memset(row[b], 0, sizeof(jpeg_block));
          row[b][0] = row[real - 1][0];
        }
      } else {
        const jpeg_block *above = k->row_blocks[slot - 1];
        for (uint32_t b = 0; b < total; b++) {
          memset(row[b], 0, sizeof(jpeg_block));
          row[b][0] = above[(b / cols) * cols + cols - 1][0];
        }
      }
    }
  }
  k->rows_ready = yo;
}

jpeg_boolean compress_single(jpeg_compressor *c, jpeg_sample_image in) {
  CoefCtl *k = coefctl(c);
  jpeg_block *blocks[JPEG_MAX_BLOCKS_IN_MCU];
  for (int32_t yo = k->row_offset; yo < k->rows_per_row; yo++) {
    // After a suspension the rows of this offset are ready already.
    if (k->rows_ready != yo) transform_rows(c, in, yo);
    for (uint32_t mc = k->mcu_col; mc < c->mcu_columns; mc++) {
      int32_t bi = 0;
      int32_t slot = 0;
      for (int32_t ci = 0; ci < c->scan_component_count; ci++) {
        jpeg_component *p = c->scan_components[ci];
        uint32_t first = mc * uint32_t(p->mcu_block_cols);
        for (int32_t yi = 0; yi < p->mcu_block_rows; yi++, slot++)
          for (int32_t b = 0; b < p->mcu_block_cols; b++) blocks[bi++] = k->row_blocks[slot] + first + uint32_t(b);
      }
      if (!c->entropy->encode_mcu(c, blocks)) {
        k->row_offset = yo;
        k->mcu_col = mc;
        return 0;
      }
    }
    k->mcu_col = 0;
  }
  k->rows_ready = -1;
  k->mcu_row++;
  start_row(c);
  return 1;
}

// Output from the stored arrays (also the second half of the first pass).
jpeg_boolean output_from_arrays(jpeg_compressor *c, jpeg_virtual_block_array *arrays,
                                bool pad_with_dummies) {
  // Sends one MCU row of stored coefficients to the entropy coder by pointing mcu_buffer at blocks
  // in the arrays, without copying them. The dummy flag is for arrays that do not themselves
  // supply the padding blocks at the right and bottom edges.
  CoefCtl *k = coefctl(c);
  jpeg_block_array rows[JPEG_MAX_COMPS_IN_SCAN];
  for (int32_t ci = 0; ci < c->scan_component_count; ci++) {
    jpeg_component *p = c->scan_components[ci];
    // The array is chosen by component index and not by position in the scan, since a scan may
    // hold a subset of the components.
    rows[ci] = c->memory->window_block_array(common(c), arrays[p->index],
                                             k->mcu_row * uint32_t(p->v_factor),
                                             uint32_t(p->v_factor), 0);
  }
  uint32_t last_col = c->mcu_columns - 1;
  uint32_t last_row = c->mcu_row_count - 1;
  for (int32_t yo = k->row_offset; yo < k->rows_per_row; yo++) {
    for (uint32_t mc = k->mcu_col; mc < c->mcu_columns; mc++) {
      int32_t bi = 0;
      for (int32_t ci = 0; ci < c->scan_component_count; ci++) {
        jpeg_component *p = c->scan_components[ci];
        uint32_t start = mc * uint32_t(p->mcu_block_cols);
        int32_t bw = pad_with_dummies && mc == last_col ? p->edge_block_cols : p->mcu_block_cols;
        for (int32_t yi = 0; yi < p->mcu_block_rows; yi++) {
          // Without dummies every block is read from the array, because compress_first stored the
          // padding there. With them, block rows past the bottom edge get no source pointer and
          // fall through to the dummy loop.
          bool inside = !pad_with_dummies || k->mcu_row < last_row || yo + yi < p->edge_block_rows;
          int32_t b = 0;
          if (inside) {
            jpeg_block *src = rows[ci][yo + yi] + start;
            for (; b < bw; b++) k->mcu_buffer[bi + b] = src + b;
          }
          for (; b < p->mcu_block_cols; b++) {
            // Each position in the MCU has its own dummy block. Only its DC is written, so the AC
            // terms stay zero from creation. Taking the DC from the preceding block carries the
            // last real value along a run of dummies.
            jpeg_block *d = k->dummy + bi + b;
            d[0][0] = (bi + b > 0 ? k->mcu_buffer[bi + b - 1] : d)[0][0];
            k->mcu_buffer[bi + b] = d;
          }
          bi += p->mcu_block_cols;
        }
      }
      if (!c->entropy->encode_mcu(c, k->mcu_buffer)) {
        k->row_offset = yo;
        k->mcu_col = mc;
        return 0;
      }
    }
    k->mcu_col = 0;
  }
  k->mcu_row++;
  start_row(c);
  return 1;
}

jpeg_boolean compress_output(jpeg_compressor *c, jpeg_sample_image) {
  return output_from_arrays(c, coefctl(c)->arrays, false);
}

// First pass with whole-image storage: transforms an MCU row of all components into the arrays,
// adds the padding blocks, then encodes the current scan from them. If output suspends, the
// repeated call recomputes the same coefficients before resuming at the saved MCU.
jpeg_boolean compress_first(jpeg_compressor *c, jpeg_sample_image in) {
  CoefCtl *k = coefctl(c);
  uint32_t last_row = c->mcu_row_count - 1;
  for (int32_t ci = 0; ci < c->component_count; ci++) {
    jpeg_component *p = &c->components[ci];
    int32_t v = p->v_factor;
    int32_t h = p->h_factor;
    jpeg_block_array rows = c->memory->window_block_array(common(c), k->arrays[ci],
                                                          k->mcu_row * uint32_t(v), uint32_t(v), 1);
    int32_t block_rows = v;
    if (k->mcu_row == last_row) {
      // Real block rows in the last MCU row. With 5 block rows and v_factor 2 the remainder is 1,
      // so one is real and one is padding. A remainder of 0 means the row is full.
      int32_t t = int32_t(p->height_blocks % uint32_t(v));
      block_rows = t ? t : v;
    }
    uint32_t wb = p->width_blocks;
    // Blocks needed to reach a multiple of h_factor. With 5 blocks and a factor of 2 it is 2 - 1 =
    // 1. With 4 blocks the formula gives 2, which the next line turns into 0.
    uint32_t pad = uint32_t(h) - wb % uint32_t(h);
    if (pad == uint32_t(h)) pad = 0;
    for (int32_t r = 0; r < block_rows; r++) {
      jpeg_block *row = rows[r];
      c->fdct->forward(c, p, in[ci], row, uint32_t(r) * 8, 0, wb);
      if (pad) {
        memset(row + wb, 0, sizeof(jpeg_block) * pad);
        for (uint32_t b = 0; b < pad; b++) row[wb + b][0] = row[wb - 1][0];
      }
    }
    if (block_rows < v) {
      // The right padding is included, so b + h - 1 below stays within blocks that were already
      // filled in the row above.
      uint32_t total = wb + pad;
      for (int32_t r = block_rows; r < v; r++) {
        jpeg_block *row = rows[r];
        jpeg_block *above = rows[r - 1];
        memset(row, 0, sizeof(jpeg_block) * total);
        // Each dummy MCU repeats the DC of the last real block of the MCU above.
        for (uint32_t b = 0; b < total; b += uint32_t(h)) {
          jpeg_coef dc = above[b + uint32_t(h) - 1][0];
          for (int32_t j = 0; j < h; j++) row[b + uint32_t(j)][0] = dc;
        }
      }
    }
  }
  return output_from_arrays(c, k->arrays, false);
}

jpeg_boolean compress_transcode(jpeg_compressor *c, jpeg_sample_image) {
  return output_from_arrays(c, coefctl(c)->caller_arrays, true);
}

void coef_begin(jpeg_compressor *c, int32_t mode) {
  CoefCtl *k = coefctl(c);
  k->mcu_row = 0;
  k->rows_ready = -1;
  start_row(c);
  bool whole = k->arrays[0] != nullptr;
  switch (mode) {
    case CMODE_PASS_THROUGH:
      if (whole) fail(c, M_BAD_BUFFER_MODE);
      k->pub.compress = compress_single;
      break;
    case CMODE_SAVE_AND_PASS:
      if (!whole) fail(c, M_BAD_BUFFER_MODE);
      k->pub.compress = compress_first;
      break;
    case CMODE_FROM_SAVED:
      if (!whole) fail(c, M_BAD_BUFFER_MODE);
      k->pub.compress = compress_output;
      break;
    default:
      fail(c, M_BAD_BUFFER_MODE);
  }
}

// Transcoding has no samples to transform, so reading stored coefficients is the only mode
// accepted. The compress pointer was set at creation and stays unchanged.
void coef_begin_transcode(jpeg_compressor *c, int32_t mode) {
  CoefCtl *k = coefctl(c);
  if (mode != CMODE_FROM_SAVED) fail(c, M_BAD_BUFFER_MODE);
  k->mcu_row = 0;
  start_row(c);
}

}  // namespace

void cmain_create(jpeg_compressor *c) {
  MainCtl *m = alloc_small<MainCtl>(c, JPEG_POOL_IMAGE);
  memset(m, 0, sizeof *m);
  c->main_ctl = &m->pub;
  m->pub.begin_pass = main_begin;
  m->pub.process = main_process;
  if (c->raw_input) return;
  for (int32_t ci = 0; ci < c->component_count; ci++) {
    jpeg_component *p = &c->components[ci];
    // The width is rounded up to whole blocks because the DCT reads all eight columns of the last
    // block.
    m->buffer[ci] = c->memory->new_sample_rows(common(c), JPEG_POOL_IMAGE, p->width_blocks * 8,
                                               uint32_t(p->v_factor) * 8);
  }
}

void cprep_create(jpeg_compressor *c) {
  PrepCtl *p = alloc_small<PrepCtl>(c, JPEG_POOL_IMAGE);
  memset(p, 0, sizeof *p);
  c->prep_ctl = &p->pub;
  p->pub.begin_pass = prep_begin;
  // Must run after downsampler_create, which decides need_context. The same flag shapes the
  // buffers, so the function and the buffer layout always match.
  p->pub.process = c->downsampler->need_context ? prep_context : prep_simple;
  prep_create_buffers(c, p);
}

// Builds the controller for normal compression. Whole-image storage is needed when coefficients
// are to be read more than once; otherwise a buffer for one MCU is enough. coef_begin tells the
// two apart by whether arrays[0] is set.
void ccoef_create(jpeg_compressor *c, bool whole_image) {
  CoefCtl *k = alloc_small<CoefCtl>(c, JPEG_POOL_IMAGE);
  memset(k, 0, sizeof *k);
  c->coef_ctl = &k->pub;
  k->pub.begin_pass = coef_begin;
  k->pub.compress = compress_single;
  if (whole_image) {
    for (int32_t ci = 0; ci < c->component_count; ci++) {
      jpeg_component *p = &c->components[ci];
      // Both dimensions are rounded up to the sampling factors, which makes room for the padding
      // blocks that compress_first writes. A component 5 blocks wide with h_factor 2 gets 6
      // columns.
      k->arrays[ci] = c->memory->register_block_array(
          common(c), JPEG_POOL_IMAGE, 0,
          uint32_t(round_up(int32_t(p->width_blocks), p->h_factor)),
          uint32_t(round_up(int32_t(p->height_blocks), p->v_factor)), uint32_t(p->v_factor));
    }
  } else {
    jpeg_block *buf = alloc_large<jpeg_block>(c, JPEG_POOL_IMAGE, JPEG_MAX_BLOCKS_IN_MCU);
    memset(buf, 0, sizeof(jpeg_block) * JPEG_MAX_BLOCKS_IN_MCU);
    for (int i = 0; i < JPEG_MAX_BLOCKS_IN_MCU; i++) k->mcu_buffer[i] = buf + i;
  }
  k->dummy = alloc_large<jpeg_block>(c, JPEG_POOL_IMAGE, JPEG_MAX_BLOCKS_IN_MCU);
  memset(k->dummy, 0, sizeof(jpeg_block) * JPEG_MAX_BLOCKS_IN_MCU);
}

// Builds the controller for coefficients that already exist. It allocates no MCU buffer, because
// output_from_arrays points each entry at a caller block or at a dummy.
void ccoef_transcode_create(jpeg_compressor *c, jpeg_virtual_block_array *arrays) {
  CoefCtl *k = alloc_small<CoefCtl>(c, JPEG_POOL_IMAGE);
  memset(k, 0, sizeof *k);
  c->coef_ctl = &k->pub;
  k->pub.begin_pass = coef_begin_transcode;
  k->pub.compress = compress_transcode;
  k->caller_arrays = arrays;
  k->dummy = alloc_large<jpeg_block>(c, JPEG_POOL_IMAGE, JPEG_MAX_BLOCKS_IN_MCU);
  memset(k->dummy, 0, sizeof(jpeg_block) * JPEG_MAX_BLOCKS_IN_MCU);
}

}  // namespace pictal
