// Floor type 1 curve lines: the decoder multiplies every spectral value by
// the inverse-dB value of its line segment.
#include "sonav/decode/codec_internal.h"

// The step-by-step line: the error term decides at each x whether y moves by
// the base slope or one more.
void vorbis_floor1_render_line(int32_t n, int32_t x0, int32_t x1, int32_t y0, int32_t y1, float *d) {
  int32_t dy = y1 - y0;
  int32_t adx = x1 - x0;
  if (adx <= 0) return;
  int32_t ady = dy < 0 ? -dy : dy;
  int32_t base = dy / adx;
  int32_t sy = dy < 0 ? base - 1 : base + 1;
  int32_t x = x0, y = y0, err = 0;
  ady -= (base < 0 ? -base : base) * adx;
  if (n > x1) n = x1;
  if (x < n) d[x] *= vorbis_floor1_inverse_db[y & 255];
  while (++x < n) {
    err += ady;
    if (err >= adx) {
      err -= adx;
      y += sy;
    } else {
      y += base;
    }
    d[x] *= vorbis_floor1_inverse_db[y & 255];
  }
}

// The same line without a branch per value: k steps from x0 the steps above
// add up to y0 + dy * k / adx (truncated toward zero), and the quotient comes
// from a multiply by a 40-bit reciprocal, exact while |dy| * k * adx < 2^40.
void vorbis_floor1_apply_line(int32_t n, int32_t x0, int32_t x1, int32_t y0, int32_t y1, float *d) {
  int32_t dy = y1 - y0;
  int32_t adx = x1 - x0;
  int32_t ady = dy < 0 ? -dy : dy;
  if (adx <= 0 || adx >= 65536 || ady > 255) {
    vorbis_floor1_render_line(n, x0, x1, y0, y1, d);
    return;
  }
  if (n > x1) n = x1;
  if (x0 >= n) return;
  const float *tab = vorbis_floor1_inverse_db;
  float *p = d + x0;
  int32_t count = n - x0;
  if (dy == 0) {
    float v = tab[y0 & 255];
    for (int32_t k = 0; k < count; k++) p[k] *= v;
    return;
  }
  uint64_t recip = ((uint64_t)1 << 40) / (uint64_t)adx + 1;
  uint64_t acc = 0;
  if (dy > 0) {
    for (int32_t k = 0; k < count; k++, acc += (uint64_t)ady)
      p[k] *= tab[(y0 + (int32_t)((acc * recip) >> 40)) & 255];
  } else {
    for (int32_t k = 0; k < count; k++, acc += (uint64_t)ady)
      p[k] *= tab[(y0 - (int32_t)((acc * recip) >> 40)) & 255];
  }
}
