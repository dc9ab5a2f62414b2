// Noise estimate kernel: running weighted sums and a least-squares line per
// window, O(n) per pass.
#include "sonav/encode/psy_kernels.h"

namespace {

struct fit_sums {
  const float *N, *X, *XX, *Y, *XY;
};

// Value of the fitted line at x; a window too narrow for a line (D = 0)
// gives its weighted mean.
inline float fit_value(float tN, float tX, float tXX, float tY, float tXY, float x, float *A, float *B, float *D) {
  *A = tY * tXX - tX * tXY;
  *B = tN * tXY - tX * tY;
  *D = tN * tXX - tX * tX;
  if (*D > 0.0f) return (*A + x * *B) / *D;
  // degenerate: a constant line through the mean
  float mean = tN > 0.0f ? tY / tN : 0.0f;
  *A = mean;
  *B = 0.0f;
  *D = 1.0f;
  return mean;
}

}  // namespace

void psy_line_fit_scalar(int32_t n, const int32_t *bark, const float *f, float *noise, float offset,
                         int32_t fixed, float *sums) {
  if (n <= 0) return;
  float *N = sums, *X = sums + n, *XX = sums + 2 * n, *Y = sums + 3 * n, *XY = sums + 4 * n;
  float tN = 0, tX = 0, tXX = 0, tY = 0, tXY = 0;
  float y = f[0] + offset;
  if (!(y >= 1.0f)) y = 1.0f;
  float w = y * y * 0.5f;
  tN += w;
  tX += w;
  tY += w * y;
  N[0] = tN;
  X[0] = tX;
  XX[0] = tXX;
  Y[0] = tY;
  XY[0] = tXY;
  float x = 1.0f;
  for (int32_t i = 1; i < n; i++, x += 1.0f) {
    y = f[i] + offset;
    if (!(y >= 1.0f)) y = 1.0f;
    w = y * y;
    tN += w;
    tX += w * x;
    tXX += w * x * x;
    tY += w * y;
    tXY += w * x * y;
    N[i] = tN;
    X[i] = tX;
    XX[i] = tXX;
    Y[i] = tY;
    XY[i] = tXY;
  }

  float A = 0.0f, B = 0.0f, D = 1.0f, R;
  int32_t i = 0;
  x = 0.0f;
  // windows reaching below line 0 are mirrored
  for (; i < n; i++, x += 1.0f) {
    int32_t lo = bark[i] >> 16;
    if (lo >= 0) break;
    int32_t hi = bark[i] & 0xFFFF;
    if (hi >= n) hi = n - 1;
    int32_t ml = -lo >= n ? n - 1 : -lo;
    R = fit_value(N[hi] + N[ml], X[hi] - X[ml], XX[hi] + XX[ml], Y[hi] + Y[ml], XY[hi] - XY[ml], x, &A, &B, &D);
    if (R < 0.0f) R = 0.0f;
    noise[i] = R - offset;
  }
  for (; i < n; i++, x += 1.0f) {
    int32_t lo = bark[i] >> 16;
    int32_t hi = bark[i] & 0xFFFF;
    if (hi >= n) break;
    if (lo < 0) lo = 0;
    R = fit_value(N[hi] - N[lo], X[hi] - X[lo], XX[hi] - XX[lo], Y[hi] - Y[lo], XY[hi] - XY[lo], x, &A, &B, &D);
    if (R < 0.0f) R = 0.0f;
    noise[i] = R - offset;
  }
  for (; i < n; i++, x += 1.0f) {
    R = (A + x * B) / D;
    if (R < 0.0f) R = 0.0f;
    noise[i] = R - offset;
  }

  if (fixed <= 0) return;
  A = 0.0f;
  B = 0.0f;
  D = 1.0f;
  i = 0;
  x = 0.0f;
  for (; i < n; i++, x += 1.0f) {
    int32_t hi = i + fixed / 2;
    int32_t lo = hi - fixed;
    if (lo >= 0) break;
    if (hi >= n) hi = n - 1;
    int32_t ml = -lo >= n ? n - 1 : -lo;
    R = fit_value(N[hi] + N[ml], X[hi] - X[ml], XX[hi] + XX[ml], Y[hi] + Y[ml], XY[hi] - XY[ml], x, &A, &B, &D);
    if (R - offset < noise[i]) noise[i] = R - offset;
  }
  for (; i < n; i++, x += 1.0f) {
    int32_t hi = i + fixed / 2;
    int32_t lo = hi - fixed;
    if (hi >= n) break;
    R = fit_value(N[hi] - N[lo], X[hi] - X[lo], XX[hi] - XX[lo], Y[hi] - Y[lo], XY[hi] - XY[lo], x, &A, &B, &D);
    if (R - offset < noise[i]) noise[i] = R - offset;
  }
  for (; i < n; i++, x += 1.0f) {
    R = (A + x * B) / D;
    if (R - offset < noise[i]) noise[i] = R - offset;
  }
}

void psy_line_fit(int32_t n, const int32_t *bark, const float *f, float *noise, float offset, int32_t fixed,
                  float *sums) {
  psy_line_fit_scalar(n, bark, f, noise, offset, fixed, sums);
}
