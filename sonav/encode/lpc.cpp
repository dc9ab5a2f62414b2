// Linear prediction: predictor fit by autocorrelation and Levinson-Durbin,
// and running a predictor forward over new samples.
#include <math.h>
#include <string.h>

#include "sonav/encode/encoder_internal.h"

void lpc_from_data(const float *data, float *lpc, int32_t n, int32_t m) {
  double aut[33], lpcd[33];
  if (m > 32) m = 32;
  for (int32_t j = m + 1; j-- > 0;) {
    double d = 0.0;
    for (int32_t i = j; i < n; i++) d += (double)data[i] * data[i - j];
    aut[j] = d;
  }
  double error = aut[0];
  // a near-singular signal would give an unstable predictor: stop once the
  // prediction error is negligible against the signal energy
  double floor_error = aut[0] * 1e-9 + 1e-10;
  int32_t i;
  for (i = 0; i < m; i++) lpcd[i] = 0.0;
  if (!(error > floor_error)) {
    for (i = 0; i < m; i++) lpc[i] = 0.0f;
    return;
  }
  for (i = 0; i < m; i++) {
    double r = -aut[i + 1];
    if (!(error > floor_error)) break;
    for (int32_t j = 0; j < i; j++) r -= lpcd[j] * aut[i - j];
    r /= error;
    lpcd[i] = r;
    int32_t j;
    for (j = 0; j < i / 2; j++) {
      double tmp = lpcd[j];
      lpcd[j] += r * lpcd[i - 1 - j];
      lpcd[i - 1 - j] += r * tmp;
    }
    if (i & 1) lpcd[j] += lpcd[j] * r;
    error *= 1.0 - r * r;
  }
  for (int32_t j = 0; j < m; j++) lpc[j] = isfinite(lpcd[j]) ? (float)lpcd[j] : 0.0f;
}

// data[0..n) receives the prediction; prime holds the m samples before it.
void lpc_predict(const float *coeff, const float *prime, int32_t m, float *data, int64_t n) {
  // the last m samples, oldest first, at ring + at: every sample is written
  // twice, m apart, so the window is always one run without moving it
  float ring[64];
  if (m > 32) m = 32;
  for (int32_t i = 0; i < m; i++) ring[i] = ring[i + m] = prime ? prime[i] : 0.0f;
  int32_t at = 0;
  for (int64_t i = 0; i < n; i++) {
    const float *hist = ring + at;
    float y = 0.0f;
    // hist[m - 1] is the newest sample; coeff[0] weights it
    for (int32_t j = 0; j < m; j++) y -= hist[m - 1 - j] * coeff[j];
    if (!isfinite(y)) y = 0.0f;
    if (y > 1e6f) y = 1e6f;
    if (y < -1e6f) y = -1e6f;
    data[i] = y;
    if (m > 0) {
      ring[at] = ring[at + m] = y;
      at = at + 1 >= m ? 0 : at + 1;
    }
  }
}
