// Elementary functions evaluated identically on every platform, and the
// encoder's own transform tables built with them.
#include "sonav/encode/enc_math.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

const double kPi = 3.14159265358979323846;
const double kLn2Hi = 6.93147180369123816490e-01;  // ln 2, high 32 bits
const double kLn2Lo = 1.90821492927058770002e-10;  // ln 2 - kLn2Hi

// sin t and cos t for |t| <= pi/4, by their Taylor series (Horner form).
double sin_kernel(double t) {
  double t2 = t * t;
  double p = 1.0 / 355687428096000.0;  // 1/17!
  p = p * t2 - 1.0 / 1307674368000.0;
  p = p * t2 + 1.0 / 6227020800.0;
  p = p * t2 - 1.0 / 39916800.0;
  p = p * t2 + 1.0 / 362880.0;
  p = p * t2 - 1.0 / 5040.0;
  p = p * t2 + 1.0 / 120.0;
  p = p * t2 - 1.0 / 6.0;
  return t + t * t2 * p;
}

double cos_kernel(double t) {
  double t2 = t * t;
  double p = 1.0 / 6402373705728000.0;  // 1/18!
  p = p * t2 - 1.0 / 20922789888000.0;
  p = p * t2 + 1.0 / 87178291200.0;
  p = p * t2 - 1.0 / 479001600.0;
  p = p * t2 + 1.0 / 3628800.0;
  p = p * t2 - 1.0 / 40320.0;
  p = p * t2 + 1.0 / 720.0;
  p = p * t2 - 1.0 / 24.0;
  p = p * t2 + 0.5;
  return 1.0 - t2 * p;
}

// sin(pi r) and cos(pi r) for r in [0, 1/2]
double sinpi_half(double r) { return r <= 0.25 ? sin_kernel(kPi * r) : cos_kernel(kPi * (0.5 - r)); }
double cospi_half(double r) { return r <= 0.25 ? cos_kernel(kPi * r) : sin_kernel(kPi * (0.5 - r)); }

// x modulo 2, in [0, 2)
double mod2(double x) {
  double r = x - 2.0 * floor(x * 0.5);
  if (r >= 2.0 || r < 0.0) r = 0.0;
  return r;
}

}  // namespace

double enc_sinpi(double x) {
  if (!(x == x) || x == HUGE_VAL || x == -HUGE_VAL) return NAN;
  double sign = 1.0;
  if (x < 0.0) {
    x = -x;
    sign = -1.0;
  }
  double r = mod2(x);
  if (r >= 1.0) {
    r -= 1.0;
    sign = -sign;
  }
  if (r > 0.5) r = 1.0 - r;
  return sign * sinpi_half(r);
}

double enc_cospi(double x) {
  if (!(x == x) || x == HUGE_VAL || x == -HUGE_VAL) return NAN;
  if (x < 0.0) x = -x;
  double r = mod2(x), sign = 1.0;
  if (r >= 1.0) {
    r -= 1.0;
    sign = -1.0;
  }
  if (r > 0.5) {
    r = 1.0 - r;
    sign = -sign;
  }
  return sign * cospi_half(r);
}

double enc_exp(double x) {
  if (!(x == x)) return x;
  if (x > 709.0) return HUGE_VAL;
  if (x < -745.0) return 0.0;
  double k = floor(x / (kLn2Hi + kLn2Lo) + 0.5);
  double r = (x - k * kLn2Hi) - k * kLn2Lo;  // |r| <= ln2/2 (+ a little)
  // e^r by Taylor to r^14
  double p = 1.0 / 87178291200.0;
  static const double inv_fact[] = {1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
                                    1.0 / 362880.0,     1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,
                                    1.0 / 120.0,        1.0 / 24.0,        1.0 / 6.0,        0.5,
                                    1.0,                1.0};
  for (double c : inv_fact) p = p * r + c;
  return ldexp(p, (int)k);
}

double enc_log(double x) {
  if (!(x == x) || x < 0.0) return NAN;
  if (x == 0.0) return -HUGE_VAL;
  if (x == HUGE_VAL) return x;
  int e = 0;
  double m = frexp(x, &e);  // m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    e--;
  }
  // log m = 2 atanh s, s = (m - 1) / (m + 1), |s| <= 0.1716
  double s = (m - 1.0) / (m + 1.0);
  double s2 = s * s;
  double p = 1.0 / 25.0;
  for (int k = 23; k >= 3; k -= 2) p = p * s2 + 1.0 / (double)k;
  double lm = 2.0 * s + 2.0 * s * s2 * p;
  return (double)e * kLn2Hi + ((double)e * kLn2Lo + lm);
}

double enc_atan(double x) {
  if (!(x == x)) return x;
  double sign = 1.0;
  if (x < 0.0) {
    x = -x;
    sign = -1.0;
  }
  double base = 0.0;
  bool invert = x > 1.0;
  if (invert) x = 1.0 / x;  // atan x = pi/2 - atan(1/x)
  if (x > 0.41421356237309504880) {  // tan(pi/8): atan x = pi/4 + atan((x - 1)/(x + 1))
    x = (x - 1.0) / (x + 1.0);
    base = kPi / 4.0;
  }
  // |x| <= tan(pi/8): the series x - x^3/3 + x^5/5 ...
  double x2 = x * x;
  double p = 0.0;
  for (int k = 45; k >= 3; k -= 2) p = p * x2 + ((k & 2) ? -1.0 : 1.0) / (double)k;
  double a = base + (x + x * x2 * p);
  if (invert) a = kPi / 2.0 - a;
  return sign * a;
}

double enc_powi(double x, int32_t k) {
  double r = 1.0;
  if (k < 0) k = 0;
  while (k > 0) {
    if (k & 1) r *= x;
    x *= x;
    k >>= 1;
  }
  return r;
}

int32_t enc_mdct_own_tables(vorbis_mdct *m) {
  if (!m || !m->scratch || m->owns_tables) return m && m->scratch ? 0 : -1;
  int32_t n = m->n, M = n / 2, Q = n / 4;
  float *rot = (float *)malloc(sizeof(float) * (size_t)(2 * Q));
  float *tw = (float *)malloc(sizeof(float) * (size_t)(2 * Q));
  float *tw3 = (float *)malloc(sizeof(float) * (size_t)(2 * Q));
  int32_t *rev = (int32_t *)malloc(sizeof(int32_t) * (size_t)Q);
  if (!rot || !tw || !tw3 || !rev) {
    free(rot);
    free(tw);
    free(tw3);
    free(rev);
    return -1;
  }
  // pre/post rotations exp(-i pi (k + 1/8) / (n/2))
  for (int32_t k = 0; k < Q; k++) {
    double x = ((double)k + 0.125) / (double)M;
    rot[k] = (float)enc_cospi(x);
    rot[Q + k] = (float)-enc_sinpi(x);
  }
  // slot h + j holds exp(-2 pi i j / 2h); the radix-4 table exp(-2 pi i 3j / 4h)
  tw[0] = tw3[0] = 1.0f;
  tw[Q] = tw3[Q] = 0.0f;
  for (int32_t h = 1; h < Q; h <<= 1) {
    for (int32_t j = 0; j < h; j++) {
      double a = -(double)j / (double)h;
      tw[h + j] = (float)enc_cospi(a);
      tw[Q + h + j] = (float)enc_sinpi(a);
      double a3 = -3.0 * (double)j / (2.0 * (double)h);
      tw3[h + j] = (float)enc_cospi(a3);
      tw3[Q + h + j] = (float)enc_sinpi(a3);
    }
  }
  memcpy(rev, m->bit_reverse, sizeof(int32_t) * (size_t)Q);
  m->rotations = rot;
  m->fft_twiddle = tw;
  m->fft_twiddle3 = tw3;
  m->bit_reverse = rev;
  m->owns_tables = 1;
  return 0;
}
