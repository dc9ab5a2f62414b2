// Row transforms of the predictors: the scalar reference versions.
#include <cstring>

#include "tagrim/codecs/predict.h"

// Turns rows into differences from the sample one stride earlier, and back again by running sums,
// with arithmetic that wraps at the sample width. With stride 1 the bytes 10, 1, 1, 255 accumulate
// to 10, 11, 12, 11. The first stride samples are stored as they are, and a row no longer than
// that is left unchanged. The floating-point pair adds a split into byte planes around the 8-bit
// kernels.
void tagrim_hor_acc8(uint8_t *cp, size_t n, int stride) {
  if (n <= (size_t)stride) return;
  switch (stride) {
    case 1: {
      uint8_t a = cp[0];
      for (size_t i = 1; i < n; ++i) cp[i] = a = (uint8_t)(a + cp[i]);
      break;
    }
    case 3: {
      uint8_t r = cp[0], g = cp[1], b = cp[2];
      size_t i = 3;
      for (; i + 3 <= n; i += 3) {
        cp[i] = r = (uint8_t)(r + cp[i]);
        cp[i + 1] = g = (uint8_t)(g + cp[i + 1]);
        cp[i + 2] = b = (uint8_t)(b + cp[i + 2]);
      }
      // Finishes a row that ends inside a pixel: with n = 8 the main loop stops at i = 6 and bytes
      // 6 and 7 are done here.
      for (; i < n; ++i) cp[i] = (uint8_t)(cp[i] + cp[i - 3]);
      break;
    }
    case 4: {
      uint8_t r = cp[0], g = cp[1], b = cp[2], a = cp[3];
      size_t i = 4;
      for (; i + 4 <= n; i += 4) {
        cp[i] = r = (uint8_t)(r + cp[i]);
        cp[i + 1] = g = (uint8_t)(g + cp[i + 1]);
        cp[i + 2] = b = (uint8_t)(b + cp[i + 2]);
        cp[i + 3] = a = (uint8_t)(a + cp[i + 3]);
      }
      for (; i < n; ++i) cp[i] = (uint8_t)(cp[i] + cp[i - 4]);
      break;
    }
    default:
      for (size_t i = (size_t)stride; i < n; ++i) cp[i] = (uint8_t)(cp[i] + cp[i - stride]);
      break;
  }
}

void tagrim_hor_acc16(uint16_t *wp, size_t n, int stride) {
  for (size_t i = (size_t)stride; i < n; ++i) wp[i] = (uint16_t)(wp[i] + wp[i - stride]);
}

void tagrim_hor_acc32(uint32_t *wp, size_t n, int stride) {
  for (size_t i = (size_t)stride; i < n; ++i) wp[i] = wp[i] + wp[i - stride];
}

// Runs backwards so that the left neighbour still holds its original value: 10, 11, 12, 11 gives
// 10, 1, 1, 255.
void tagrim_hor_diff8(uint8_t *cp, size_t n, int stride) {
  for (size_t i = n; i-- > (size_t)stride;) cp[i] = (uint8_t)(cp[i] - cp[i - stride]);
}

void tagrim_hor_diff16(uint16_t *wp, size_t n, int stride) {
  for (size_t i = n; i-- > (size_t)stride;) wp[i] = (uint16_t)(wp[i] - wp[i - stride]);
}

void tagrim_hor_diff32(uint32_t *wp, size_t n, int stride) {
  for (size_t i = n; i-- > (size_t)stride;) wp[i] = wp[i] - wp[i - stride];
}

// Planes hold the most significant bytes of all samples first; byte j of a
// sample (j = 0 least significant) sits in plane bps - 1 - j. Samples are
// rebuilt in host order.
void tagrim_fp_acc(uint8_t *cp, uint8_t *tmp, size_t n, int stride, int bps) {
  // Only whole samples are handled: n = 10 with bps = 4 gives wc = 2 and leaves the last 2 bytes
  // alone.
  size_t wc = n / (size_t)bps;
  n = wc * (size_t)bps;
  tagrim_hor_acc8(cp, n, stride);
  std::memcpy(tmp, cp, n);
  for (size_t i = 0; i < wc; ++i)
    for (int b = 0; b < bps; ++b) {
      // On a little-endian host with bps = 4 and wc = 2, byte 3 of sample 0 comes from tmp[0] and
      // byte 0 from tmp[6].
      size_t plane = kHostBigEndian ? (size_t)b : (size_t)(bps - 1 - b);
      cp[(size_t)bps * i + (size_t)b] = tmp[plane * wc + i];
    }
}

void tagrim_fp_diff(uint8_t *cp, uint8_t *tmp, size_t n, int stride, int bps) {
  size_t wc = n / (size_t)bps;
  n = wc * (size_t)bps;
  std::memcpy(tmp, cp, n);
  for (size_t i = 0; i < wc; ++i)
    for (int b = 0; b < bps; ++b) {
      size_t plane = kHostBigEndian ? (size_t)b : (size_t)(bps - 1 - b);
      cp[plane * wc + i] = tmp[(size_t)bps * i + (size_t)b];
    }
  // Differencing follows the split, over all planes as one row, which is what tagrim_fp_acc undoes
  // first.
  tagrim_hor_diff8(cp, n, stride);
}
