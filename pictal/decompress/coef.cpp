// The coefficient controller: decodes MCU rows straight into the inverse DCT
// (single-scan files) or collects all scans in whole-image coefficient arrays
// and runs the inverse DCT from them, with block smoothing for progressive
// images shown before all their scans have arrived.
#include "pictal/decompress/dinternal.h"

namespace pictal {
namespace {

// Turns entropy-coded MCUs into samples by one of two routes, chosen in coef_controller_create.
// Without coefficient arrays, produce_single decodes an MCU row and transforms it in the same
// call. With them, absorb_row stores the scans, while produce_whole or produce_smooth pulls input
// through input_ctl->consume until the rows it needs have arrived, then transforms them. mcu_col
// and mcu_row_offset keep the place after a suspension, so a call that returned JPEG_SUSPENDED can
// be repeated; start_mcu_row resets them for the next row.
constexpr int kSmoothCoefs = 6;  // latched bit positions of zigzag coefficients 0..5

struct CoefController {
  pictal_dcoef pub;
  uint32_t mcu_col;           // next MCU column (resumption after suspension)
  int32_t mcu_row_offset;     // next MCU row within the current MCU row
  int32_t mcu_rows_per_row;   // MCU rows in the current MCU row
  jpeg_block *mcu_buffer[JPEG_MAX_BLOCKS_IN_MCU];
  jpeg_virtual_block_array arrays[JPEG_MAX_COMPONENTS];
  int32_t *smooth_latch;      // component_count x kSmoothCoefs
  jpeg_coef *workspace;       // one block, for smoothing
  // Single-scan mode: one MCU row of blocks, a row of blocks per scan
  // component and block row within the MCU, so that the inverse DCT runs
  // over whole rows once the MCU row is decoded; with each one's capacity.
  jpeg_block *row_blocks[JPEG_MAX_BLOCKS_IN_MCU];
  uint32_t row_capacity[JPEG_MAX_BLOCKS_IN_MCU];
};

CoefController *coef(jpeg_decompressor *d) {
  return reinterpret_cast<CoefController *>(d->coef_ctl);
}

// In a scan of one component, a step of mcu_row_in covers v_factor rows of its blocks, which keeps
// it in pace with interleaved scans. A component of 13 block rows at factor 2 takes 7 steps: six
// of 2 rows and a last one of 1.
void start_mcu_row(jpeg_decompressor *d) {
  CoefController *c = coef(d);
  if (d->scan_component_count > 1) {
    c->mcu_rows_per_row = 1;
  } else if (d->mcu_row_in < d->mcu_row_count - 1) {
    c->mcu_rows_per_row = d->scan_components[0]->v_factor;
  } else {
    c->mcu_rows_per_row = d->scan_components[0]->edge_block_rows;
  }
  c->mcu_col = 0;
  c->mcu_row_offset = 0;
}

void begin_input(jpeg_decompressor *d) {
  d->mcu_row_in = 0;
  start_mcu_row(d);
  CoefController *c = coef(d);
  if (d->coef_ctl->coef_arrays) return;
  // Room for this scan's rows of blocks (a later scan may need more).
  int32_t slot = 0;
  for (int32_t ci = 0; ci < d->scan_component_count; ci++) {
    jpeg_component *comp = d->scan_components[ci];
    uint32_t n = d->mcu_columns * uint32_t(comp->mcu_block_cols);
    for (int32_t y = 0; y < comp->mcu_block_rows && slot < JPEG_MAX_BLOCKS_IN_MCU; y++, slot++) {
      // Slots are numbered in the order in which produce_single walks them. A slot's capacity only
      // grows, and a buffer that is replaced stays in the image pool.
      if (c->row_capacity[slot] < n) {
        c->row_blocks[slot] = alloc_large<jpeg_block>(d, JPEG_POOL_IMAGE, n);
        c->row_capacity[slot] = n;
      }
    }
  }
}

// Closes a row for both routes. After the last one the resume place is left as it is, since
// begin_input resets it for the next scan.
int32_t finish_row_in(jpeg_decompressor *d) {
  if (++d->mcu_row_in < d->mcu_row_count) {
    start_mcu_row(d);
    return JPEG_ROW_COMPLETED;
  }
  d->input_ctl->finish_input_pass(d);
  return JPEG_SCAN_COMPLETED;
}

// ---- Single-scan mode --------------------------------------------------------------

int32_t absorb_nothing(jpeg_decompressor *) { return JPEG_SUSPENDED; }

void begin_output(jpeg_decompressor *d) { d->mcu_row_out = 0; }

int32_t produce_single(jpeg_decompressor *d, jpeg_sample_image out) {
  CoefController *c = coef(d);
  uint32_t last_col = d->mcu_columns - 1;
  uint32_t last_row = d->mcu_row_count - 1;
  for (int32_t yoff = c->mcu_row_offset; yoff < c->mcu_rows_per_row; yoff++) {
    // Decode the MCU row (resuming where a suspension left it) ...
    for (uint32_t col = c->mcu_col; col <= last_col; col++) {
      int32_t blkn = 0;
      int32_t slot = 0;
      for (int32_t ci = 0; ci < d->scan_component_count; ci++) {
        jpeg_component *comp = d->scan_components[ci];
        uint32_t first = col * uint32_t(comp->mcu_block_cols);
        for (int32_t y = 0; y < comp->mcu_block_rows; y++) {
          jpeg_block *p = c->row_blocks[slot++] + first;
          // The entropy decoder expects blocks of zeros. An MCU cut short by a suspension is
          // cleared again when it is retried, while the MCUs to its left keep their decoded
          // blocks.
          memset(p, 0, sizeof(jpeg_block) * size_t(comp->mcu_block_cols));
          for (int32_t x = 0; x < comp->mcu_block_cols; x++) c->mcu_buffer[blkn++] = p + x;
        }
      }
      if (!d->entropy->read_mcu(d, c->mcu_buffer)) {
        c->mcu_row_offset = yoff;
        c->mcu_col = col;
        return JPEG_SUSPENDED;
      }
    }
    c->mcu_col = 0;
    // ... then the inverse DCT over its rows of blocks: only the blocks
    // inside the image (the useful ones of the last MCU column, the block
    // rows above the image's bottom edge).
    int32_t slot = 0;
    for (int32_t ci = 0; ci < d->scan_component_count; ci++) {
      jpeg_component *comp = d->scan_components[ci];
      if (!comp->needed) {
        // The component had to be decoded because its bits lie among those of the others. Its
        // slots must still be passed over, or the next component would read the wrong buffers.
        slot += comp->mcu_block_rows;
        continue;
      }
      IdctFn idct = d->idct->routine[comp->index];
      IdctFn pair = d->idct->pair_routine[comp->index];
      IdctFn quad = d->idct->quad_routine[comp->index];
      // With 7 MCU columns of 2 blocks and 1 useful block in the last, this is 6 * 2 + 1 = 13; the
      // 14th block is padding and is not transformed.
      uint32_t useful = last_col * uint32_t(comp->mcu_block_cols) + uint32_t(comp->edge_block_cols);
      jpeg_sample_array rows = out[comp->index] + yoff * comp->block_size;
      for (int32_t y = 0; y < comp->mcu_block_rows; y++, slot++, rows += comp->block_size) {
        // With several components yoff stays 0 and y counts the block rows; with one component y
        // stays 0 and yoff counts them. The sum is the block row within the MCU row in both cases.
        if (d->mcu_row_in == last_row && yoff + y >= comp->edge_block_rows) continue;
        jpeg_block *p = c->row_blocks[slot];
        uint32_t oc = 0;
        uint32_t x = 0;
        // The widest routine goes first and the narrower ones take the rest: 7 blocks go as 4, 2
        // and 1. A null routine leaves its share to the next.
        if (quad) {
          for (; x + 4 <= useful; x += 4, p += 4) {
            quad(d, comp, *p, rows, oc);
            oc += 4 * uint32_t(comp->block_size);
          }
        }
        if (pair) {
          for (; x + 2 <= useful; x += 2, p += 2) {
            pair(d, comp, *p, rows, oc);
            oc += 2 * uint32_t(comp->block_size);
          }
        }
        for (; x < useful; x++) {
          idct(d, comp, *p++, rows, oc);
          oc += uint32_t(comp->block_size);
        }
      }
    }
  }
  d->mcu_row_out++;
  return finish_row_in(d);
}

// ---- Whole-image mode --------------------------------------------------------------

int32_t absorb_row(jpeg_decompressor *d) {
  CoefController *c = coef(d);
  jpeg_block_array buffers[JPEG_MAX_COMPS_IN_SCAN];
  for (int32_t ci = 0; ci < d->scan_component_count; ci++) {
    jpeg_component *comp = d->scan_components[ci];
    buffers[ci] = d->memory->window_block_array(
        common(d), c->arrays[comp->index], d->mcu_row_in * uint32_t(comp->v_factor),
        uint32_t(comp->v_factor), true);
  }
  if (d->entropy->read_blocks && d->scan_component_count == 1 && d->blocks_per_mcu == 1) {
    // One block an MCU: whole rows of blocks at a time.
    for (int32_t yoff = c->mcu_row_offset; yoff < c->mcu_rows_per_row; yoff++) {
      uint32_t col = c->mcu_col;
      uint32_t n = d->mcu_columns - col;
      uint32_t done = d->entropy->read_blocks(d, buffers[0][yoff] + col, n);
      if (done < n) {
        c->mcu_row_offset = yoff;
        // read_blocks reports how many blocks it finished, so decoding resumes at the first
        // unfinished one and not at the start of the row.
        c->mcu_col = col + done;
        return JPEG_SUSPENDED;
      }
      c->mcu_col = 0;
    }
    return finish_row_in(d);
  }
  for (int32_t yoff = c->mcu_row_offset; yoff < c->mcu_rows_per_row; yoff++) {
    for (uint32_t col = c->mcu_col; col < d->mcu_columns; col++) {
      int32_t blkn = 0;
      for (int32_t ci = 0; ci < d->scan_component_count; ci++) {
        jpeg_component *comp = d->scan_components[ci];
        uint32_t start = col * uint32_t(comp->mcu_block_cols);
        for (int32_t y = 0; y < comp->mcu_block_rows; y++) {
          // Blocks are decoded in place and not cleared, because a later progressive scan builds
          // on what earlier ones stored. In the last column this can run past width_blocks into
          // the padding reserved by coef_controller_create.
          jpeg_block *p = buffers[ci][y + yoff] + start;
          for (int32_t x = 0; x < comp->mcu_block_cols; x++) c->mcu_buffer[blkn++] = p++;
        }
      }
      if (!d->entropy->read_mcu(d, c->mcu_buffer)) {
        c->mcu_row_offset = yoff;
        c->mcu_col = col;
        return JPEG_SUSPENDED;
      }
    }
    c->mcu_col = 0;
  }
  return finish_row_in(d);
}

int32_t produce_whole(jpeg_decompressor *d, jpeg_sample_image out) {
  CoefController *c = coef(d);
  uint32_t last_row = d->mcu_row_count - 1;
  // Input must be past the row to be shown: row 3 waits until mcu_row_in reaches 4 in the same
  // scan, or until a later scan has begun. Nothing has been output yet when this suspends, so the
  // call can simply be repeated.
  while (d->in_scan < d->out_scan ||
         (d->in_scan == d->out_scan && d->mcu_row_in <= d->mcu_row_out)) {
    if (d->input_ctl->eoi_reached) break;  // every scan is complete
    if (d->input_ctl->consume(d) == JPEG_SUSPENDED) return JPEG_SUSPENDED;
  }
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    jpeg_component *comp = &d->components[ci];
    if (!comp->needed) continue;
    uint32_t v = uint32_t(comp->v_factor);
    jpeg_block_array buffer = d->memory->window_block_array(common(d), c->arrays[ci],
                                                            d->mcu_row_out * v, v, false);
    uint32_t block_rows;
    if (d->mcu_row_out < last_row) {
      block_rows = v;
    } else {
      // A remainder of 0 means the last MCU row is full; otherwise the padding rows below the
      // image are left out.
      block_rows = comp->height_blocks % v;
      if (block_rows == 0) block_rows = v;
    }
    IdctFn idct = d->idct->routine[ci];
    IdctFn pair = d->idct->pair_routine[ci];
    IdctFn quad = d->idct->quad_routine[ci];
    jpeg_sample_array rows = out[ci];
    for (uint32_t r = 0; r < block_rows; r++) {
      jpeg_block *p = buffer[r];
      uint32_t oc = 0;
      uint32_t b = 0;
      if (quad) {
        for (; b + 4 <= comp->width_blocks; b += 4, p += 4) {
          quad(d, comp, *p, rows, oc);
          oc += 4 * uint32_t(comp->block_size);
        }
      }
      if (pair) {
        for (; b + 2 <= comp->width_blocks; b += 2, p += 2) {
          pair(d, comp, *p, rows, oc);
          oc += 2 * uint32_t(comp->block_size);
        }
      }
      for (; b < comp->width_blocks; b++) {
        idct(d, comp, *p++, rows, oc);
        oc += uint32_t(comp->block_size);
      }
      rows += comp->block_size;
    }
  }
  if (++d->mcu_row_out < d->mcu_row_count) return JPEG_ROW_COMPLETED;
  return JPEG_SCAN_COMPLETED;
}

// ---- Block smoothing ------------------------------------------------------------------

bool smoothing_useful(jpeg_decompressor *d) {
  // Decides for the whole image: one component without a table, with a zero step or without DC
  // data turns smoothing off. Otherwise it is useful as soon as one latched position differs from
  // 0, meaning that the coefficient is not yet exact.
  CoefController *c = coef(d);
  if (!d->progressive || !d->coef_progress) return false;
  if (!c->smooth_latch)
    c->smooth_latch = alloc_small<int32_t>(d, JPEG_POOL_IMAGE,
                                           uint64_t(d->component_count) * kSmoothCoefs);
  bool useful = false;
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    const jpeg_quant_table *q = d->components[ci].quant;
    if (!q) return false;
    // predict divides by the AC steps, so a zero there must not get through. These indexes are in
    // natural order, unlike those of the latch.
    if (q->values[0] == 0 || q->values[1] == 0 || q->values[8] == 0 || q->values[16] == 0 ||
        q->values[9] == 0 || q->values[2] == 0)
      return false;
    const int32_t *bits = d->coef_progress[ci];
    if (bits[0] < 0) return false;
    int32_t *latch = c->smooth_latch + ci * kSmoothCoefs;
    // Copied so that the output pass works with the same values from start to end, even if it
    // absorbs further scans on the way.
    for (int k = 1; k < kSmoothCoefs; k++) {
      latch[k] = bits[k];
      if (bits[k] != 0) useful = true;
    }
  }
  return useful;
}

// The predicted value of a missing coefficient (64-bit: tables may be 16-bit).
inline jpeg_coef predict(int64_t q00, int64_t qk, int64_t combo, int32_t al) {
  // Computes num / (256 * qk) to the nearest integer; the negative branch mirrors the positive one
  // so that both signs round alike. With q00 16, qk 11 and combo 360, num is 5760 and (1408 +
  // 5760) / 2816 gives 2.
  int64_t num = q00 * combo;
  int64_t pred;
  if (num >= 0) {
    pred = (qk * 128 + num) / (qk * 256);
  } else {
    pred = -((qk * 128 - num) / (qk * 256));
  }
  // A coefficient that is zero down to bit al has a magnitude below 1 << al, so a larger guess
  // would contradict the data. At al 1 a prediction of 2 becomes 1. A negative al, with nothing
  // received, sets no such limit.
  if (al > 0) {
    int64_t lim = (int64_t(1) << al) - 1;
    if (pred > lim) pred = lim;
    if (pred < -lim) pred = -lim;
  }
  if (pred > 32767) pred = 32767;
  if (pred < -32768) pred = -32768;
  return static_cast<jpeg_coef>(pred);
}

int32_t produce_smooth(jpeg_decompressor *d, jpeg_sample_image out) {
  CoefController *c = coef(d);
  uint32_t last_row = d->mcu_row_count - 1;
  while (d->in_scan <= d->out_scan && !d->input_ctl->eoi_reached) {
    if (d->in_scan == d->out_scan) {
      // Smoothing reads the DC values of the row below, so a DC scan must be one row further
      // ahead: output row 3 needs mcu_row_in at 5. In an AC scan the DC values are there already
      // and 4 is enough.
      uint32_t delta = d->Ss == 0 ? 1 : 0;
      if (d->mcu_row_in > d->mcu_row_out + delta) break;
    }
    if (d->input_ctl->consume(d) == JPEG_SUSPENDED) return JPEG_SUSPENDED;
  }
  jpeg_coef *ws = c->workspace;
  for (int32_t ci = 0; ci < d->component_count; ci++) {
    jpeg_component *comp = &d->components[ci];
    if (!comp->needed) continue;
    uint32_t v = uint32_t(comp->v_factor);
    uint32_t block_rows, access;
    bool last_block_row;
    if (d->mcu_row_out < last_row) {
      block_rows = v;
      // Includes the MCU row below. With the row above added later, the window is at most 3 * v,
      // the access height registered for progressive images.
      access = 2 * v;
      last_block_row = false;
    } else {
      block_rows = comp->height_blocks % v;
      if (block_rows == 0) block_rows = v;
      access = block_rows;
      last_block_row = true;
    }
    jpeg_block_array buffer;
    bool first_block_row;
    if (d->mcu_row_out > 0) {
      access += v;
      buffer = d->memory->window_block_array(common(d), c->arrays[ci],
                                             (d->mcu_row_out - 1) * v, access, false);
      // Steps to the current MCU row while the one above stays reachable at negative indexes,
      // which prev uses.
      buffer += v;
      first_block_row = false;
    } else {
      buffer = d->memory->window_block_array(common(d), c->arrays[ci], 0, access, false);
      first_block_row = true;
    }
    const int32_t *latch = c->smooth_latch + ci * kSmoothCoefs;
    const uint16_t *q = comp->quant->values;
    int64_t q00 = q[0], q01 = q[1], q10 = q[8], q20 = q[16], q11 = q[9], q02 = q[2];
    IdctFn idct = d->idct->routine[ci];
    jpeg_sample_array rows = out[ci];
    for (uint32_t r = 0; r < block_rows; r++) {
      jpeg_block *cur = buffer[r];
      // At the top and bottom edges of the image the current row stands in for the missing
      // neighbour.
      jpeg_block *prev = (first_block_row && r == 0) ? cur : buffer[int64_t(r) - 1];
      jpeg_block *next = (last_block_row && r == block_rows - 1) ? cur : buffer[r + 1];
      int64_t dc1, dc2, dc3, dc4, dc5, dc6, dc7, dc8, dc9;
      // dc1 to dc9 are the 3x3 DC values around the block, row by row, with dc5 its own. At the
      // left edge the missing column repeats the centre one.
      dc1 = dc2 = dc3 = prev[0][0];
      dc4 = dc5 = dc6 = cur[0][0];
      dc7 = dc8 = dc9 = next[0][0];
      uint32_t oc = 0;
      uint32_t last_col = comp->width_blocks - 1;
      for (uint32_t b = 0; b <= last_col; b++) {
        // Predictions go into a copy, because a later scan would take them for decoded data if
        // they were written to the arrays.
        memcpy(ws, cur[0], sizeof(jpeg_block));
        // In the last column dc3, dc6 and dc9 keep their values, so the right neighbour repeats
        // the block itself.
        if (b < last_col) {
          dc3 = prev[1][0];
          dc6 = cur[1][0];
          dc9 = next[1][0];
        }
        int32_t al;
        // Only a coefficient that is zero and not yet exact gets a guess. The latch is in zigzag
        // order but ws and q are in natural order, hence latch 2 with position 8 and latch 5 with
        // position 2.
        if ((al = latch[1]) != 0 && ws[1] == 0) ws[1] = predict(q00, q01, 36 * (dc4 - dc6), al);
        if ((al = latch[2]) != 0 && ws[8] == 0) ws[8] = predict(q00, q10, 36 * (dc2 - dc8), al);
        if ((al = latch[3]) != 0 && ws[16] == 0)
          ws[16] = predict(q00, q20, 9 * (dc2 + dc8 - 2 * dc5), al);
        if ((al = latch[4]) != 0 && ws[9] == 0)
          ws[9] = predict(q00, q11, 5 * (dc1 - dc3 - dc7 + dc9), al);
        if ((al = latch[5]) != 0 && ws[2] == 0)
          ws[2] = predict(q00, q02, 9 * (dc4 + dc6 - 2 * dc5), al);
        idct(d, comp, ws, rows, oc);
        dc1 = dc2;
        dc2 = dc3;
        dc4 = dc5;
        dc5 = dc6;
        dc7 = dc8;
        dc8 = dc9;
        cur++;
        prev++;
        next++;
        oc += uint32_t(comp->block_size);
      }
      rows += comp->block_size;
    }
  }
  if (++d->mcu_row_out < d->mcu_row_count) return JPEG_ROW_COMPLETED;
  return JPEG_SCAN_COMPLETED;
}

void begin_output_whole(jpeg_decompressor *d) {
  CoefController *c = coef(d);
  // Chosen anew for each output pass, because by a later one the latched coefficients may all be
  // exact.
  if (d->block_smoothing && smoothing_useful(d))
    c->pub.produce_row = produce_smooth;
  else
    c->pub.produce_row = produce_whole;
  d->mcu_row_out = 0;
}

}  // namespace

void coef_controller_create(jpeg_decompressor *d, bool whole_image) {
  CoefController *c = alloc_small<CoefController>(d, JPEG_POOL_IMAGE);
  // begin_input relies on the zero capacities and smoothing_useful on the null latch.
  memset(c, 0, sizeof *c);
  d->coef_ctl = &c->pub;
  c->pub.begin_input = begin_input;
  if (whole_image) {
    for (int32_t ci = 0; ci < d->component_count; ci++) {
      jpeg_component *comp = &d->components[ci];
      uint32_t access = uint32_t(comp->v_factor);
      if (d->progressive) access *= 3;
      // Sizes round up to whole MCUs because absorb_row also stores the padding blocks of
      // interleaved scans: 13 blocks at factor 2 reserve 14.
      c->arrays[ci] = d->memory->register_block_array(
          common(d), JPEG_POOL_IMAGE, true,
          static_cast<uint32_t>(round_up(static_cast<int32_t>(comp->width_blocks), comp->h_factor)),
          static_cast<uint32_t>(round_up(static_cast<int32_t>(comp->height_blocks), comp->v_factor)),
          access);
    }
    c->pub.absorb_row = absorb_row;
    c->pub.begin_output = begin_output_whole;
    c->pub.produce_row = produce_whole;
    c->pub.coef_arrays = c->arrays;
    c->workspace = reinterpret_cast<jpeg_coef *>(alloc_small<jpeg_block>(d, JPEG_POOL_IMAGE));
  } else {
    jpeg_block *buf = alloc_large<jpeg_block>(d, JPEG_POOL_IMAGE, JPEG_MAX_BLOCKS_IN_MCU);
    memset(buf, 0, sizeof(jpeg_block) * JPEG_MAX_BLOCKS_IN_MCU);
    for (int i = 0; i < JPEG_MAX_BLOCKS_IN_MCU; i++) c->mcu_buffer[i] = buf + i;
    c->pub.absorb_row = absorb_nothing;
    c->pub.begin_output = begin_output;
    c->pub.produce_row = produce_single;
    c->pub.coef_arrays = nullptr;
  }
}

}  // namespace pictal
