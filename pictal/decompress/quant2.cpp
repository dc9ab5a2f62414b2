// The two-pass colour quantizer: a histogram of the whole image, colours
// chosen by median cut, and mapping through an inverse-colour-map cache kept
// in the histogram cells, with optional Floyd-Steinberg dithering.
#include "pictal/decompress/dinternal.h"

namespace pictal {
namespace {

// Chooses a palette from the image and maps pixels to it. In the first pass prescan counts colours
// in a coarse histogram, and end_histogram splits the occupied space into boxes and averages each
// into a palette entry. In the second pass the same cells become a cache from coarse colour to
// palette index, filled on demand by fill_inverse_map. The two uses cannot overlap, so needs_zero
// asks begin_pass to clear the cells whenever their contents no longer apply.
constexpr int kH0 = 32, kH1 = 64, kH2 = 32;  // cells of red, green, blue
using Plane = uint16_t[kH1 * kH2];

struct Box {
  int32_t c0min, c0max, c1min, c1max, c2min, c2max;
  int64_t volume;
  int64_t colour_count;
};

struct Quantizer2 {
  pictal_quantizer pub;
  jpeg_sample_array map;  // own colour map (two-pass mode)
  int32_t desired;
  // Holds pixel counts during the first pass and palette index plus one during mapping, where 0
  // means not yet looked up.
  uint16_t **hist;        // kH0 planes
  jpeg_boolean needs_zero;
  int16_t *errors;        // (width + 2) x 3
  jpeg_boolean odd_row;
  int32_t *limit;         // error limiter, indices -255..255
};

Quantizer2 *q2(jpeg_decompressor *d) { return reinterpret_cast<Quantizer2 *>(d->colour_quantizer); }

inline uint16_t *cell(Quantizer2 *q, int32_t c0, int32_t c1, int32_t c2) {
  return &q->hist[c0][c1 * kH2 + c2];
}

void prescan(jpeg_decompressor *d, jpeg_sample_array in, jpeg_sample_array, int32_t rows) {
  Quantizer2 *q = q2(d);
  for (int32_t r = 0; r < rows; r++) {
    const uint8_t *p = in[r];
    for (uint32_t x = 0; x < d->scaled_width; x++, p += 3) {
      // Keeps 5 bits of red, 6 of green and 5 of blue, matching the 32 x 64 x 32 cells.
      uint16_t *h = cell(q, p[0] >> 3, p[1] >> 2, p[2] >> 3);
      // The count sticks at its maximum; wrapping to 0 would make a very common colour look
      // absent.
      if (*h != 0xFFFF) (*h)++;
    }
  }
}

// Shrinks the box until each face touches an occupied cell, then recomputes its size and
// population. The bounds of an empty box stay as they are, since no scan finds a cell to stop at.
void update_box(Quantizer2 *q, Box *b) {
  auto nonzero = [&](int32_t a0, int32_t a1, int32_t b0, int32_t b1, int32_t c0, int32_t c1) {
    for (int32_t i = a0; i <= a1; i++)
      for (int32_t j = b0; j <= b1; j++)
        for (int32_t k = c0; k <= c1; k++)
          if (*cell(q, i, j, k)) return true;
    return false;
  };
  int32_t c;
  for (c = b->c0min; c <= b->c0max; c++)
    if (nonzero(c, c, b->c1min, b->c1max, b->c2min, b->c2max)) { b->c0min = c; break; }
  for (c = b->c0max; c >= b->c0min; c--)
    if (nonzero(c, c, b->c1min, b->c1max, b->c2min, b->c2max)) { b->c0max = c; break; }
  for (c = b->c1min; c <= b->c1max; c++)
    if (nonzero(b->c0min, b->c0max, c, c, b->c2min, b->c2max)) { b->c1min = c; break; }
  for (c = b->c1max; c >= b->c1min; c--)
    if (nonzero(b->c0min, b->c0max, c, c, b->c2min, b->c2max)) { b->c1max = c; break; }
  for (c = b->c2min; c <= b->c2max; c++)
    if (nonzero(b->c0min, b->c0max, b->c1min, b->c1max, c, c)) { b->c2min = c; break; }
  for (c = b->c2max; c >= b->c2min; c--)
    if (nonzero(b->c0min, b->c0max, b->c1min, b->c1max, c, c)) { b->c2max = c; break; }
  // Lengths are in sample units, cells times cell width, weighted 2, 3 and 1 for red, green and
  // blue; the same weights are used in the split and in the palette search.
  int64_t d0 = int64_t(b->c0max - b->c0min) * 8 * 2;
  int64_t d1 = int64_t(b->c1max - b->c1min) * 4 * 3;
  int64_t d2 = int64_t(b->c2max - b->c2min) * 8 * 1;
  // This is the squared diagonal rather than a true volume, so it is 0 for a single cell, and a
  // box one cell thick still counts as splittable.
  b->volume = d0 * d0 + d1 * d1 + d2 * d2;
  // Counts occupied cells, not pixels.
  int64_t n = 0;
  for (int32_t i = b->c0min; i <= b->c0max; i++)
    for (int32_t j = b->c1min; j <= b->c1max; j++)
      for (int32_t k = b->c2min; k <= b->c2max; k++)
        if (*cell(q, i, j, k)) n++;
  b->colour_count = n;
}

int32_t median_cut(Quantizer2 *q, Box *boxes, int32_t count, int32_t desired) {
  while (count < desired) {
    Box *b1 = nullptr;
    // Splits by population for the first half of the palette and by size after that. For 256
    // colours, splits made with up to 128 boxes go by population, so crowded regions are served
    // first and large sparse ones later.
    if (count * 2 <= desired) {
      int64_t best = 0;
      for (int32_t i = 0; i < count; i++)
        if (boxes[i].colour_count > best && boxes[i].volume > 0) {
          best = boxes[i].colour_count;
          b1 = &boxes[i];
        }
    } else {
      int64_t best = 0;
      for (int32_t i = 0; i < count; i++)
        if (boxes[i].volume > best) {
          best = boxes[i].volume;
          b1 = &boxes[i];
        }
    }
    // No box spans more than one cell, so the image gets fewer colours than asked for.
    if (!b1) break;
    Box *b2 = &boxes[count];
    *b2 = *b1;
    int64_t e0 = int64_t(b1->c0max - b1->c0min) * 8 * 2;
    int64_t e1 = int64_t(b1->c1max - b1->c1min) * 4 * 3;
    int64_t e2 = int64_t(b1->c2max - b1->c2min) * 8 * 1;
    // Green wins ties because the other axes must be strictly longer, and red wins over blue for
    // the same reason.
    int axis = 1;
    int64_t emax = e1;
    if (e0 > emax) {
      emax = e0;
      axis = 0;
    }
    if (e2 > emax) axis = 2;
    int32_t mid;
    switch (axis) {
      case 0:
        // Cuts at the middle of the range, not at the median pixel: 0..31 becomes 0..15 and
        // 16..31. The chosen axis has nonzero length and both its end faces are occupied, so
        // neither half is empty.
        mid = (b1->c0max + b1->c0min) / 2;
        b1->c0max = mid;
        b2->c0min = mid + 1;
        break;
      case 1:
        mid = (b1->c1max + b1->c1min) / 2;
        b1->c1max = mid;
        b2->c1min = mid + 1;
        break;
      default:
        mid = (b1->c2max + b1->c2min) / 2;
        b1->c2max = mid;
        b2->c2min = mid + 1;
        break;
    }
    // Both halves must be shrunk again, because the cut may leave empty space and the next choice
    // depends on their new size and population.
    update_box(q, b1);
    update_box(q, b2);
    count++;
  }
  return count;
}

void compute_colour(Quantizer2 *q, const Box *b, jpeg_sample_array map, int32_t i) {
  int64_t total = 0, t0 = 0, t1 = 0, t2 = 0;
  for (int32_t c0 = b->c0min; c0 <= b->c0max; c0++)
    for (int32_t c1 = b->c1min; c1 <= b->c1max; c1++)
      for (int32_t c2 = b->c2min; c2 <= b->c2max; c2++) {
        int64_t n = *cell(q, c0, c1, c2);
        if (!n) continue;
        total += n;
        // Uses the centre of the cell, weighted by its pixel count. Three pixels in cell 1 (centre
        // 12) and one in cell 2 (centre 20) sum to 56, and the rounded mean is (56 + 2) / 4 = 14.
        t0 += (c0 * 8 + 4) * n;
        t1 += (c1 * 4 + 2) * n;
        t2 += (c2 * 8 + 4) * n;
      }
  // An empty histogram would otherwise divide by zero; the entry becomes black.
  if (total == 0) {
    map[0][i] = map[1][i] = map[2][i] = 0;
    return;
  }
  map[0][i] = static_cast<uint8_t>((t0 + total / 2) / total);
  map[1][i] = static_cast<uint8_t>((t1 + total / 2) / total);
  map[2][i] = static_cast<uint8_t>((t2 + total / 2) / total);
}

void select_colours(jpeg_decompressor *d, int32_t desired) {
  Quantizer2 *q = q2(d);
  Box *boxes = alloc_small<Box>(d, JPEG_POOL_IMAGE, uint64_t(desired));
  boxes[0] = Box{0, kH0 - 1, 0, kH1 - 1, 0, kH2 - 1, 0, 0};
  update_box(q, &boxes[0]);
  int32_t count = median_cut(q, boxes, 1, desired);
  for (int32_t i = 0; i < count; i++) compute_colour(q, &boxes[i], q->map, i);
  // May be lower than desired, and the mapping pass searches just this many entries.
  d->colour_count = count;
  trace(d, 1, T_QUANT_SELECTED, count);
}

void end_histogram(jpeg_decompressor *d) {
  Quantizer2 *q = q2(d);
  d->colour_map = q->map;
  // Must run while the cells still hold counts; the request to clear them comes after it.
  select_colours(d, q->desired);
  q->needs_zero = 1;
}

// Fills the cache cells of the update box holding cell (c0, c1, c2).
void fill_inverse_map(jpeg_decompressor *d, int32_t c0, int32_t c1, int32_t c2) {
  // Fills a block of 4 x 8 x 4 cells at once, 32 sample values on each side, because nearby
  // colours are likely to be needed soon. Palette entries that cannot be nearest to any cell of
  // the block are dropped first, then the rest are compared in full.
  Quantizer2 *q = q2(d);
  jpeg_sample_array map = d->colour_map;
  int32_t n = d->colour_count;
  // Rounds down to the block's first cell; the limits below are the centres of its first and last
  // cells. For c0 = 13 the block starts at cell 12, with centres from 100 to 124.
  int32_t o0 = c0 & ~3, o1 = c1 & ~7, o2 = c2 & ~3;
  int32_t min0 = o0 * 8 + 4, min1 = o1 * 4 + 2, min2 = o2 * 8 + 4;
  int32_t max0 = min0 + 24, max1 = min1 + 28, max2 = min2 + 24;
  int32_t ctr0 = (min0 + max0) >> 1, ctr1 = (min1 + max1) >> 1, ctr2 = (min2 + max2) >> 1;
  // Sized for the 256 colours that begin_pass enforces as the maximum before mapping.
  int64_t mindist[256];
  uint8_t list[256];
  int64_t minmax = INT64_MAX;
  // Gives the squared weighted distance from x to the nearest and the farthest point of the range
  // lo..hi along one axis.
  auto axis = [](int32_t x, int32_t lo, int32_t hi, int32_t ctr, int32_t scale, int64_t *mn,
                 int64_t *mx) {
    int64_t t;
    if (x < lo) {
      t = int64_t(x - lo) * scale;
      *mn = t * t;
      t = int64_t(x - hi) * scale;
      *mx = t * t;
    } else if (x > hi) {
      t = int64_t(x - hi) * scale;
      *mn = t * t;
      t = int64_t(x - lo) * scale;
      *mx = t * t;
    } else {
      *mn = 0;
      // Inside the range the nearest distance is 0, and the farthest point is the end on the other
      // side of the centre.
      t = x <= ctr ? int64_t(x - hi) * scale : int64_t(x - lo) * scale;
      *mx = t * t;
    }
  };
  for (int32_t i = 0; i < n; i++) {
    int64_t a, b, c, e, f, g;
    axis(map[0][i], min0, max0, ctr0, 2, &a, &b);
    axis(map[1][i], min1, max1, ctr1, 3, &c, &e);
    axis(map[2][i], min2, max2, ctr2, 1, &f, &g);
    mindist[i] = a + c + f;
    int64_t mx = b + e + g;
    // One palette entry is within minmax of the whole block, so an entry whose nearest distance is
    // greater cannot win anywhere in it. The entry that sets minmax always passes, so the list is
    // not empty when the palette has a colour.
    if (mx < minmax) minmax = mx;
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < n; i++)
    if (mindist[i] <= minmax) list[kept++] = static_cast<uint8_t>(i);
  for (int32_t i0 = 0; i0 < 4; i0++)
    for (int32_t i1 = 0; i1 < 8; i1++)
      for (int32_t i2 = 0; i2 < 4; i2++) {
        int32_t x0 = min0 + i0 * 8, x1 = min1 + i1 * 4, x2 = min2 + i2 * 8;
        // The strict comparison below gives ties to the lower palette index. The winner is stored
        // plus one, so that index 0 differs from an unfilled cell.
        int64_t best = INT64_MAX;
        int32_t bi = 0;
        for (int32_t k = 0; k < kept; k++) {
          int32_t ci = list[k];
          int64_t d0 = int64_t(x0 - map[0][ci]) * 2, d1 = int64_t(x1 - map[1][ci]) * 3,
                  d2 = int64_t(x2 - map[2][ci]);
          int64_t dist = d0 * d0 + d1 * d1 + d2 * d2;
          if (dist < best) {
            best = dist;
            bi = ci;
          }
        }
        *cell(q, o0 + i0, o1 + i1, o2 + i2) = static_cast<uint16_t>(bi + 1);
      }
}

void map_plain(jpeg_decompressor *d, jpeg_sample_array in, jpeg_sample_array out, int32_t rows) {
  Quantizer2 *q = q2(d);
  for (int32_t r = 0; r < rows; r++) {
    const uint8_t *p = in[r];
    uint8_t *o = out[r];
    for (uint32_t x = 0; x < d->scaled_width; x++, p += 3) {
      int32_t c0 = p[0] >> 3, c1 = p[1] >> 2, c2 = p[2] >> 3;
      uint16_t *h = cell(q, c0, c1, c2);
      // After this call the cell is nonzero, so subtracting one below gives a valid index.
      if (*h == 0) fill_inverse_map(d, c0, c1, c2);
      o[x] = static_cast<uint8_t>(*h - 1);
    }
  }
}

// Diffuses the errors of all three components together, since a palette entry is chosen for the
// whole pixel. Direction alternates by row, and the error for pixel x sits in triple x + 1, in
// sixteenths.
void map_fs(jpeg_decompressor *d, jpeg_sample_array in, jpeg_sample_array out, int32_t rows) {
  Quantizer2 *q = q2(d);
  const uint8_t *range = d->range_limit;
  const int32_t *lim = q->limit;
  jpeg_sample_array map = d->colour_map;
  uint32_t w = d->scaled_width;
  for (int32_t r = 0; r < rows; r++) {
    const uint8_t *p = in[r];
    uint8_t *o = out[r];
    int16_t *err;
    int32_t dir, dir3;
    if (q->odd_row) {
      p += (w - 1) * 3;
      o += w - 1;
      dir = -1;
      dir3 = -3;
      // Points at the extra triple past the right edge, so that err[dir3 + k] reads the last
      // pixel's error.
      err = q->errors + (w + 1) * 3;
      q->odd_row = 0;
    } else {
      dir = 1;
      dir3 = 3;
      err = q->errors;
      q->odd_row = 1;
    }
    int32_t cur[3] = {0, 0, 0}, below[3] = {0, 0, 0}, prev[3] = {0, 0, 0};
    for (uint32_t x = 0; x < w; x++) {
      for (int k = 0; k < 3; k++) {
        // The weights add up to 16 and a single error lies within 255 either way, so the rounded
        // result stays inside the limiter's range.
        cur[k] = (cur[k] + err[dir3 + k] + 8) >> 4;
        // Damps large errors before they are added, which keeps them from streaking across areas
        // the palette matches badly.
        cur[k] = lim[cur[k]];
        cur[k] += p[k];
        // The clamped value is used both for the cell lookup and for the new error, so the error
        // stays within a byte's range.
        cur[k] = range[cur[k]];
      }
      int32_t c0 = cur[0] >> 3, c1 = cur[1] >> 2, c2 = cur[2] >> 3;
      uint16_t *h = cell(q, c0, c1, c2);
      if (*h == 0) fill_inverse_map(d, c0, c1, c2);
      int32_t code = *h - 1;
      *o = static_cast<uint8_t>(code);
      for (int k = 0; k < 3; k++) {
        // The cell is coarser than the pixel, but the error is taken from the full 8-bit value, so
        // precision lost in the lookup is also diffused.
        cur[k] -= map[k][code];
        int32_t next = cur[k];
        int32_t delta = cur[k] * 2;
        cur[k] += delta;
        // Three times the error goes to the entry behind, whose old value has already been read; 5
        // and 1 times wait in prev and below, and 7 times carries on to the next pixel.
        err[k] = static_cast<int16_t>(prev[k] + cur[k]);
        cur[k] += delta;
        prev[k] = below[k] + cur[k];
        below[k] = next;
        cur[k] += delta;
      }
      p += dir3;
      o += dir;
      err += dir3;
    }
    for (int k = 0; k < 3; k++) err[k] = static_cast<int16_t>(prev[k]);
  }
}

void build_limiter(jpeg_decompressor *d) {
  Quantizer2 *q = q2(d);
  int32_t *t = alloc_small<int32_t>(d, JPEG_POOL_IMAGE, 511);
  // Moves the pointer to the middle of 511 entries so that negative errors can be used as indices
  // directly.
  t += 255;
  for (int32_t e = 0; e <= 255; e++) {
    // Small errors pass unchanged, middle ones grow at half the rate and large ones stop at 32: 10
    // stays 10, 30 becomes 16 + 7 = 23 and 100 becomes 32.
    int32_t v = e <= 15 ? e : (e <= 47 ? 16 + (e - 16) / 2 : 32);
    t[e] = v;
    t[-e] = -v;
  }
  q->limit = t;
}

void end_nothing(jpeg_decompressor *) {}

void begin_pass(jpeg_decompressor *d, jpeg_boolean dummy) {
  Quantizer2 *q = q2(d);
  // This quantizer has one dither method, so a request for ordered dithering becomes
  // Floyd-Steinberg.
  if (d->dither != JPEG_DITHER_NONE) d->dither = JPEG_DITHER_FS;
  if (dummy) {
    q->pub.map_rows = prescan;
    q->pub.end_pass = end_histogram;
    q->needs_zero = 1;
  } else {
    q->pub.map_rows = d->dither == JPEG_DITHER_FS ? map_fs : map_plain;
    q->pub.end_pass = end_nothing;
    // Mapping needs at least one colour, and 256 is the most that one output byte and the search
    // arrays can hold.
    if (d->colour_count < 1) fail(d, M_QUANT_FEW_COLOURS, 1);
    if (d->colour_count > 256) fail(d, M_QUANT_MANY_COLOURS, 256);
    if (d->dither == JPEG_DITHER_FS) {
      size_t n = (size_t(d->scaled_width) + 2) * 3 * sizeof(int16_t);
      // Dithering may have been turned on after creation, so the row and the limiter are made here
      // if they do not exist yet.
      if (!q->errors)
        q->errors = static_cast<int16_t *>(d->memory->new_large(common(d), JPEG_POOL_IMAGE, n));
      memset(q->errors, 0, n);
      if (!q->limit) build_limiter(d);
      q->odd_row = 0;
    }
  }
  // Runs for both kinds of pass, before any row is handled. When the flag is clear, the cache
  // filled by an earlier mapping pass is kept and reused.
  if (q->needs_zero) {
    for (int32_t i = 0; i < kH0; i++) memset(q->hist[i], 0, sizeof(Plane));
    q->needs_zero = 0;
  }
}

// Cached indices refer to the old palette, so the next begin_pass has to drop them.
void new_map(jpeg_decompressor *d) { q2(d)->needs_zero = 1; }

}  // namespace

void quantizer2_create(jpeg_decompressor *d) {
  Quantizer2 *q = alloc_small<Quantizer2>(d, JPEG_POOL_IMAGE);
  memset(q, 0, sizeof *q);
  d->colour_quantizer = &q->pub;
  q->pub.begin_pass = begin_pass;
  q->pub.end_pass = end_nothing;
  q->pub.new_map = new_map;
  q->pub.map_rows = map_plain;
  // Cell layout, weights and row stepping are all built for three components.
  if (d->target_channels != 3) fail(d, M_NOT_IMPLEMENTED);
  q->hist = alloc_small<uint16_t *>(d, JPEG_POOL_IMAGE, kH0);
  for (int32_t i = 0; i < kH0; i++)
    q->hist[i] = static_cast<uint16_t *>(d->memory->new_large(common(d), JPEG_POOL_IMAGE, sizeof(Plane)));
  // The planes have just been allocated and nothing has cleared them yet.
  q->needs_zero = 1;
  // An own palette is reserved just for two-pass use; otherwise mapping relies on the map that
  // d->colour_map points to.
  if (d->allow_two_pass) {
    int32_t n = d->wanted_colours;
    if (n < 8) fail(d, M_QUANT_FEW_COLOURS, 8);
    if (n > 256) fail(d, M_QUANT_MANY_COLOURS, 256);
    q->map = d->memory->new_sample_rows(common(d), JPEG_POOL_IMAGE, uint32_t(n), 3);
    q->desired = n;
  }
  if (d->dither != JPEG_DITHER_NONE) d->dither = JPEG_DITHER_FS;
  if (d->dither == JPEG_DITHER_FS) {
    size_t n = (size_t(d->scaled_width) + 2) * 3 * sizeof(int16_t);
    q->errors = static_cast<int16_t *>(d->memory->new_large(common(d), JPEG_POOL_IMAGE, n));
    build_limiter(d);
  }
}

}  // namespace pictal
