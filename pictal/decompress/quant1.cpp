// The one-pass colour quantizer: a fixed colour cube, with no dithering,
// ordered dithering or Floyd-Steinberg error diffusion.
#include "pictal/decompress/dinternal.h"

namespace pictal {
namespace {

// Maps pixels to a fixed grid of colours, with a number of evenly spaced levels per component.
// Creation picks the level counts, builds the colour map and then an index whose entries are
// already multiplied by each component's stride, so adding one lookup per component gives the
// colour code. begin_pass publishes the map, selects the row function for the dither mode and
// prepares the tables and state that it needs. Row position and diffusion errors persist between
// map_rows calls within a pass.
constexpr int kCells = 16;
using DitherMatrix = int32_t[kCells][kCells];

struct Quantizer1 {
  pictal_quantizer pub;
  jpeg_sample_array colour_map;
  int32_t colour_count;
  jpeg_sample_array index;  // per component; padded by 255 on both sides for ordered dither
  jpeg_boolean padded;
  int32_t counts[4];
  int32_t row_index;
  // Components with equal level counts may point to the same matrix.
  DitherMatrix *dither[4];
  // One row per component, with an extra entry at each end so that diffusion needs no edge tests.
  int16_t *errors[4];
  jpeg_boolean odd_row;
};

Quantizer1 *q1(jpeg_decompressor *d) { return reinterpret_cast<Quantizer1 *>(d->colour_quantizer); }

// Finds the largest equal level count whose product fits, then adds single levels while the
// product still fits. For 256 colours and three components, 6 x 6 x 6 = 216 fits and 7 x 7 x 7 =
// 343 does not; raising the second component then gives 6 x 7 x 6 = 252.
int32_t select_counts(jpeg_decompressor *d, int32_t counts[4]) {
  int32_t nc = d->target_channels;
  int32_t max = d->wanted_colours;
  int32_t root = 1;
  int64_t temp;
  do {
    root++;
    temp = root;
    for (int32_t i = 1; i < nc; i++) temp *= root;
  } while (temp <= max);
  root--;
  // On failure temp holds 2 to the power nc, the smallest number of colours that would work.
  if (root < 2) fail(d, M_QUANT_FEW_COLOURS, static_cast<int32_t>(temp));
  int64_t total = 1;
  for (int32_t i = 0; i < nc; i++) {
    counts[i] = root;
    total *= root;
  }
  // For RGB, green gets an extra level first, then red, then blue.
  static const int rgb_order[3] = {1, 0, 2};
  bool changed;
  do {
    changed = false;
    for (int32_t i = 0; i < nc; i++) {
      int32_t j = (d->target_colour_space == JPEG_CS_RGB && nc == 3) ? rgb_order[i] : i;
      // The division is exact because counts[j] is a factor of total.
      temp = total / counts[j] * (counts[j] + 1);
      if (temp > max) break;
      counts[j]++;
      total = temp;
      changed = true;
    }
  } while (changed);
  return static_cast<int32_t>(total);
}

// Spreads levels evenly over 0..255 with rounding: with maxj 5, level 1 is (255 + 2) / 5 = 51.
int32_t output_value(int32_t j, int32_t maxj) { return (j * 255 + maxj / 2) / maxj; }
// Gives the last input that still maps to level j, about halfway to the next level: with maxj 5,
// level 0 ends at (255 + 5) / 10 = 26.
int32_t largest_input(int32_t j, int32_t maxj) {
  return ((2 * j + 1) * 255 + maxj) / (2 * maxj);
}

void create_colour_map(jpeg_decompressor *d) {
  Quantizer1 *q = q1(d);
  int32_t total = select_counts(d, q->counts);
  int32_t nc = d->target_channels;
  if (nc == 3)
    trace(d, 1, T_QUANT_3_COLOURS, total, q->counts[0], q->counts[1], q->counts[2]);
  else
    trace(d, 1, T_QUANT_COLOURS, total);
  q->colour_map = d->memory->new_sample_rows(common(d), JPEG_POOL_IMAGE, uint32_t(total), uint32_t(nc));
  int32_t block = total;
  for (int32_t i = 0; i < nc; i++) {
    int32_t n = q->counts[i];
    // block is the stride of this component in the code. Counts 6, 7, 6 give strides 42, 6 and 1,
    // so the top code is 5 * 42 + 6 * 6 + 5 = 251.
    block /= n;
    for (int32_t j = 0; j < n; j++) {
      uint8_t val = static_cast<uint8_t>(output_value(j, n - 1));
      for (int32_t p = j * block; p < total; p += block * n)
        for (int32_t k = 0; k < block; k++) q->colour_map[i][p + k] = val;
    }
  }
  q->colour_count = total;
}

void create_index(jpeg_decompressor *d) {
  Quantizer1 *q = q1(d);
  // Ordered dithering adds an offset before the lookup, so the index must also accept values below
  // 0 and above 255.
  int32_t pad = d->dither == JPEG_DITHER_ORDERED ? 255 : 0;
  q->padded = pad != 0;
  int32_t nc = d->target_channels;
  q->index = d->memory->new_sample_rows(common(d), JPEG_POOL_IMAGE, uint32_t(256 + 2 * pad),
                                        uint32_t(nc));
  int32_t block = q->colour_count;
  for (int32_t i = 0; i < nc; i++) {
    int32_t n = q->counts[i];
    block /= n;
    // Moves the row pointer so that indices -255 to 510 lie within the 766 allocated bytes.
    if (pad) q->index[i] += pad;
    uint8_t *idx = q->index[i];
    int32_t val = 0;
    int32_t k = largest_input(0, n - 1);
    for (int32_t j = 0; j < 256; j++) {
      while (j > k) k = largest_input(++val, n - 1);
      idx[j] = static_cast<uint8_t>(val * block);
    }
    if (pad) {
      for (int32_t j = 1; j <= 255; j++) {
        idx[-j] = idx[0];
        idx[255 + j] = idx[255];
      }
    }
  }
}

// The lowest bits of i and j carry the most weight, so neighbouring cells get distant values: (0,
// 0) gives 0 and (0, 1) gives 192. Each value from 0 to 255 occurs once in the matrix.
int32_t base_dither(int32_t i, int32_t j) {
  // D16 from D1 = 0 by D2m(i, j) = 4 Dm(i mod m, j mod m) + q(quadrant).
  int32_t v = 0;
  for (int32_t m = 1; m <= 8; m *= 2) {
    int32_t qi = (i / m) & 1, qj = (j / m) & 1;
    static const int32_t quad[2][2] = {{0, 3}, {2, 1}};
    v = 4 * v + quad[qi][qj];
  }
  return v;
}

DitherMatrix *make_dither(jpeg_decompressor *d, int32_t n) {
  DitherMatrix *m = alloc_small<DitherMatrix>(d, JPEG_POOL_IMAGE);
  int32_t den = 2 * kCells * kCells * (n - 1);
  for (int32_t j = 0; j < kCells; j++)
    for (int32_t k = 0; k < kCells; k++) {
      // Centres the offsets on zero and scales them to about half a level step. With n = 6, den is
      // 2560 and the offsets run from 25 down to -25, against a step of 51.
      int32_t num = (kCells * kCells - 1 - 2 * base_dither(j, k)) * 255;
      (*m)[j][k] = num / den;
    }
  return m;
}

void create_dither_tables(jpeg_decompressor *d) {
  Quantizer1 *q = q1(d);
  for (int32_t i = 0; i < d->target_channels; i++) {
    DitherMatrix *m = nullptr;
    for (int32_t j = 0; j < i; j++)
      if (q->counts[j] == q->counts[i]) m = q->dither[j];
    q->dither[i] = m ? m : make_dither(d, q->counts[i]);
  }
}

void map_plain(jpeg_decompressor *d, jpeg_sample_array in, jpeg_sample_array out, int32_t rows) {
  Quantizer1 *q = q1(d);
  int32_t nc = d->target_channels;
  uint32_t w = d->scaled_width;
  for (int32_t r = 0; r < rows; r++) {
    const uint8_t *ip = in[r];
    uint8_t *op = out[r];
    if (nc == 3) {
      const uint8_t *i0 = q->index[0], *i1 = q->index[1], *i2 = q->index[2];
      for (uint32_t x = 0; x < w; x++, ip += 3) op[x] = static_cast<uint8_t>(i0[ip[0]] + i1[ip[1]] + i2[ip[2]]);
    } else {
      for (uint32_t x = 0; x < w; x++) {
        int32_t code = 0;
        for (int32_t ci = 0; ci < nc; ci++) code += q->index[ci][*ip++];
        op[x] = static_cast<uint8_t>(code);
      }
    }
  }
}

void map_ordered(jpeg_decompressor *d, jpeg_sample_array in, jpeg_sample_array out,
                 int32_t rows) {
  Quantizer1 *q = q1(d);
  int32_t nc = d->target_channels;
  uint32_t w = d->scaled_width;
  for (int32_t r = 0; r < rows; r++) {
    // Components are added into the output one after another, so the row must start at zero.
    memset(out[r], 0, w);
    for (int32_t ci = 0; ci < nc; ci++) {
      const uint8_t *ip = in[r] + ci;
      uint8_t *op = out[r];
      const uint8_t *idx = q->index[ci];
      const int32_t *row = (*q->dither[ci])[q->row_index];
      for (uint32_t x = 0; x < w; x++, ip += nc)
        op[x] = static_cast<uint8_t>(op[x] + idx[*ip + row[x & (kCells - 1)]]);
    }
    // Kept across calls so that the 16-row pattern continues from one batch of rows to the next.
    q->row_index = (q->row_index + 1) & (kCells - 1);
  }
}

// Floyd-Steinberg diffusion, one component at a time, reversing direction on alternate rows. The
// error for pixel x lies in entry x + 1, stored in sixteenths.
void map_fs(jpeg_decompressor *d, jpeg_sample_array in, jpeg_sample_array out, int32_t rows) {
  Quantizer1 *q = q1(d);
  int32_t nc = d->target_channels;
  uint32_t w = d->scaled_width;
  const uint8_t *range = d->range_limit;
  for (int32_t r = 0; r < rows; r++) {
    memset(out[r], 0, w);
    for (int32_t ci = 0; ci < nc; ci++) {
      const uint8_t *ip = in[r] + ci;
      uint8_t *op = out[r];
      int16_t *err;
      int32_t dir, dirnc;
      if (q->odd_row) {
        ip += int64_t(w - 1) * nc;
        op += w - 1;
        dir = -1;
        dirnc = -nc;
        // Starts on the right-hand extra entry, so that err[-1] belongs to the last pixel.
        err = q->errors[ci] + (w + 1);
      } else {
        dir = 1;
        dirnc = nc;
        err = q->errors[ci];
      }
      const uint8_t *idx = q->index[ci];
      const uint8_t *map = q->colour_map[ci];
      int32_t cur = 0, below = 0, prev = 0;
      for (uint32_t x = 0; x < w; x++) {
        // Combines the 7/16 share from the previous pixel with the error from the row above;
        // adding 8 rounds the division by 16.
        cur = (cur + err[dir] + 8) >> 4;
        cur += *ip;
        cur = range[cur];
        int32_t code = idx[cur];
        *op = static_cast<uint8_t>(*op + code);
        cur -= map[code];
        // The steps below build 3, 5 and 7 times the error by repeated addition. For error 16, 48
        // goes below and behind, 80 directly below, 16 below and ahead, and 112 stays in cur for
        // the next pixel.
        int32_t next = cur;
        int32_t delta = cur * 2;
        cur += delta;
        // This entry's old value was read for the previous pixel, so it can now take an error for
        // the next row.
        err[0] = static_cast<int16_t>(prev + cur);
        cur += delta;
        prev = below + cur;
        below = next;
        cur += delta;
        ip += dirnc;
        op += dir;
        err += dir;
      }
      // The loop writes one entry behind, so the last pixel's column is still to be stored.
      err[0] = static_cast<int16_t>(prev);
    }
    q->odd_row = !q->odd_row;
  }
}

void begin_pass(jpeg_decompressor *d, jpeg_boolean) {
  Quantizer1 *q = q1(d);
  d->colour_map = q->colour_map;
  d->colour_count = q->colour_count;
  switch (d->dither) {
    case JPEG_DITHER_NONE:
      q->pub.map_rows = map_plain;
      break;
    case JPEG_DITHER_ORDERED:
      q->pub.map_rows = map_ordered;
      q->row_index = 0;
      // The dither mode may have changed since creation, so an unpadded index is replaced here
      // before ordered mapping uses it.
      if (!q->padded) create_index(d);
      if (!q->dither[0]) create_dither_tables(d);
      break;
    case JPEG_DITHER_FS:
      q->pub.map_rows = map_fs;
      q->odd_row = 0;
      for (int32_t i = 0; i < d->target_channels; i++) {
        size_t n = (size_t(d->scaled_width) + 2) * sizeof(int16_t);
        if (!q->errors[i]) q->errors[i] = static_cast<int16_t *>(d->memory->new_large(common(d), JPEG_POOL_IMAGE, n));
        // Errors from an earlier pass must not leak into the first row of this one.
        memset(q->errors[i], 0, n);
      }
      break;
    default:
      fail(d, M_NOT_COMPILED);
  }
}

void end_pass(jpeg_decompressor *) {}
// The colour cube is fixed at creation, so a changed map is refused.
void new_map(jpeg_decompressor *d) { fail(d, M_MODE_CHANGE); }

}  // namespace

void quantizer1_create(jpeg_decompressor *d) {
  Quantizer1 *q = alloc_small<Quantizer1>(d, JPEG_POOL_IMAGE);
  memset(q, 0, sizeof *q);
  d->colour_quantizer = &q->pub;
  q->pub.begin_pass = begin_pass;
  q->pub.end_pass = end_pass;
  q->pub.new_map = new_map;
  q->pub.map_rows = map_plain;
  if (d->target_channels > 4) fail(d, M_QUANT_COMPONENTS, 4);
  // Codes are stored in single bytes.
  if (d->wanted_colours > 256) fail(d, M_QUANT_MANY_COLOURS, 256);
  create_colour_map(d);
  // Needs the counts and colour total that create_colour_map has just set.
  create_index(d);
  if (d->dither == JPEG_DITHER_FS) {
    for (int32_t i = 0; i < d->target_channels; i++) {
      size_t n = (size_t(d->scaled_width) + 2) * sizeof(int16_t);
      q->errors[i] = static_cast<int16_t *>(d->memory->new_large(common(d), JPEG_POOL_IMAGE, n));
    }
  }
}

}  // namespace pictal
