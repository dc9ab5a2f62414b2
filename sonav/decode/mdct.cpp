// MDCT of size n (n/2 coefficients, n samples) through a DCT-IV of size n/2,
// computed with an n/4-point complex FFT between a pre- and a post-rotation.
// This file holds the set-up and the scalar reference; mdct_sse2.cpp the
// vector variant.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "sonav/decode/codec_internal.h"
#include "sonav/decode/mdct_kernels.h"

namespace {

void fill_tables(int32_t n, float *rotations, float *fft_twiddle, float *fft_twiddle3, int32_t *bit_reverse) {
  int32_t log2n = 0;
  while ((1 << log2n) < n) log2n++;
  int32_t M = n / 2, Q = n / 4;
  const double pi = 3.14159265358979323846;
  for (int32_t k = 0; k < Q; k++) {
    double a = pi * (k + 0.125) / M;
    rotations[k] = (float)cos(a);
    rotations[Q + k] = (float)-sin(a);
  }
  // slot h + j (h a power of two below Q) holds exp(-2 pi i j / (2h))
  fft_twiddle[0] = 1.0f;
  fft_twiddle[Q] = 0.0f;
  for (int32_t h = 1; h < Q; h <<= 1) {
    for (int32_t j = 0; j < h; j++) {
      double a = -2.0 * pi * j / (2.0 * h);
      fft_twiddle[h + j] = (float)cos(a);
      fft_twiddle[Q + h + j] = (float)sin(a);
    }
  }
  // slot h + j holds exp(-2 pi i 3j / (4h)), for the radix-4 passes of the vector variant
  fft_twiddle3[0] = 1.0f;
  fft_twiddle3[Q] = 0.0f;
  for (int32_t h = 1; h < Q; h <<= 1) {
    for (int32_t j = 0; j < h; j++) {
      double a = -2.0 * pi * 3.0 * j / (4.0 * h);
      fft_twiddle3[h + j] = (float)cos(a);
      fft_twiddle3[Q + h + j] = (float)sin(a);
    }
  }
  int32_t qbits = log2n - 2;
  for (int32_t k = 0; k < Q; k++) {
    int32_t r = 0;
    for (int32_t b = 0; b < qbits; b++)
      if (k & (1 << b)) r |= 1 << (qbits - 1 - b);
    bit_reverse[k] = r;
  }
}

// Tables depend only on the size; every transform of a size shares one set.
struct SharedTables {
  std::vector<float> rotations, fft_twiddle, fft_twiddle3;
  std::vector<int32_t> bit_reverse;
  explicit SharedTables(int32_t n)
      : rotations((size_t)n / 2), fft_twiddle((size_t)n / 2), fft_twiddle3((size_t)n / 2),
        bit_reverse((size_t)n / 4) {
    fill_tables(n, rotations.data(), fft_twiddle.data(), fft_twiddle3.data(), bit_reverse.data());
  }
};

// Null when the tables cannot be had (the transform then makes its own, or
// fails cleanly): no exception leaves the library. A failed first attempt
// leaves the static unmade, so a later call tries again.
template <int L>
const SharedTables *shared() {
  try {
    static const SharedTables t(1 << L);
    return &t;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

const SharedTables *shared_for(int32_t n) {
  switch (n) {
    case 64: return shared<6>();
    case 128: return shared<7>();
    case 256: return shared<8>();
    case 512: return shared<9>();
    case 1024: return shared<10>();
    case 2048: return shared<11>();
    case 4096: return shared<12>();
    case 8192: return shared<13>();
    default: return nullptr;
  }
}

}  // namespace

void vorbis_mdct_init(vorbis_mdct *m, int32_t n) {
  memset(m, 0, sizeof(*m));
  if (n < 16 || (n & (n - 1))) return;
  int32_t log2n = 0;
  while ((1 << log2n) < n) log2n++;
  m->n = n;
  m->log2n = log2n;
  m->out_scale = 4.0f / (float)n;
  int32_t Q = n / 4;
  m->scratch = (float *)malloc(sizeof(float) * (size_t)(n + 8));
  if (!m->scratch) {
    vorbis_mdct_clear(m);
    return;
  }
  if (const SharedTables *t = shared_for(n)) {
    m->rotations = const_cast<float *>(t->rotations.data());
    m->fft_twiddle = const_cast<float *>(t->fft_twiddle.data());
    m->fft_twiddle3 = const_cast<float *>(t->fft_twiddle3.data());
    m->bit_reverse = const_cast<int32_t *>(t->bit_reverse.data());
    return;
  }
  m->owns_tables = 1;
  m->rotations = (float *)malloc(sizeof(float) * (size_t)(2 * Q));
  m->fft_twiddle = (float *)malloc(sizeof(float) * (size_t)(2 * Q));
  m->fft_twiddle3 = (float *)malloc(sizeof(float) * (size_t)(2 * Q));
  m->bit_reverse = (int32_t *)malloc(sizeof(int32_t) * (size_t)Q);
  if (!m->rotations || !m->fft_twiddle || !m->fft_twiddle3 || !m->bit_reverse) {
    vorbis_mdct_clear(m);
    return;
  }
  fill_tables(n, m->rotations, m->fft_twiddle, m->fft_twiddle3, m->bit_reverse);
}

void vorbis_mdct_clear(vorbis_mdct *m) {
  if (!m) return;
  if (m->owns_tables) {
    free(m->rotations);
    free(m->fft_twiddle);
    free(m->fft_twiddle3);
    free(m->bit_reverse);
  }
  free(m->scratch);
  memset(m, 0, sizeof(*m));
}

// ---------------------------------------------------------------- scalar kernels
void mdct_fft_scalar(const vorbis_mdct *m, float *re, float *im) {
  int32_t Q = m->n / 4;
  const float *twr = m->fft_twiddle, *twi = m->fft_twiddle + Q;
  for (int32_t h = Q / 2; h >= 1; h >>= 1) {
    for (int32_t b = 0; b < Q; b += 2 * h) {
      float *ar = re + b, *ai = im + b, *cr = re + b + h, *ci = im + b + h;
      for (int32_t j = 0; j < h; j++) {
        float xr = ar[j] - cr[j], xi = ai[j] - ci[j];
        ar[j] += cr[j];
        ai[j] += ci[j];
        float wr = twr[h + j], wi = twi[h + j];
        cr[j] = xr * wr - xi * wi;
        ci[j] = xr * wi + xi * wr;
      }
    }
  }
}

// DCT-IV of size M = n/2: in (M values) -> u (M values), through scratch re/im.
static void dct4_scalar(const vorbis_mdct *m, const float *in, float *u, float *re, float *im) {
  int32_t M = m->n / 2, Q = m->n / 4;
  const float *rr = m->rotations, *ri = m->rotations + Q;
  for (int32_t k = 0; k < Q; k++) {
    float a = in[2 * k], b = in[M - 1 - 2 * k];
    re[k] = a * rr[k] - b * ri[k];
    im[k] = a * ri[k] + b * rr[k];
  }
  mdct_fft_scalar(m, re, im);
  const int32_t *br = m->bit_reverse;
  for (int32_t k = 0; k < Q; k++) {
    float tr = re[br[k]], ti = im[br[k]];
    float vr = tr * rr[k] - ti * ri[k];
    float vi = tr * ri[k] + ti * rr[k];
    u[2 * k] = vr;
    u[M - 1 - 2 * k] = -vi;
  }
}

void vorbis_mdct_backward_scalar(vorbis_mdct *m, const float *in, float *out) {
  int32_t n = m->n, M = n / 2;
  float *re = m->scratch, *im = m->scratch + n / 4, *u = m->scratch + M;
  dct4_scalar(m, in, u, re, im);
  // unfold: y[i] = u[i + M/2] for i < M/2, -u[3M/2 - 1 - i] in the middle, -u[i - 3M/2] at the end
  int32_t h = M / 2;
  for (int32_t i = 0; i < h; i++) out[i] = u[i + h];
  for (int32_t i = h; i < 3 * h; i++) out[i] = -u[3 * h - 1 - i];
  for (int32_t i = 3 * h; i < n; i++) out[i] = -u[i - 3 * h];
}

void vorbis_mdct_forward(vorbis_mdct *m, const float *in, float *out) {
  int32_t n = m->n, M = n / 2, h = M / 2;
  float *re = m->scratch, *im = m->scratch + n / 4, *v = m->scratch + M;
  for (int32_t j = 0; j < M; j++) v[j] = 0.0f;
  for (int32_t i = 0; i < h; i++) v[i + h] += in[i];
  for (int32_t i = h; i < 3 * h; i++) v[3 * h - 1 - i] -= in[i];
  for (int32_t i = 3 * h; i < n; i++) v[i - 3 * h] -= in[i];
  // the DCT-IV reads its input before writing its output, so v may feed out
  dct4_scalar(m, v, out, re, im);
  float scale = m->out_scale;
  for (int32_t k = 0; k < M; k++) out[k] *= scale;
}

int32_t vorbis_mdct_simd_available(void) { return mdct_simd_compiled(); }

int32_t vorbis_mdct_avx2_available(void) { return mdct_avx2_compiled(); }

void vorbis_mdct_backward(vorbis_mdct *m, const float *in, float *out) {
  static const bool avx2 = mdct_avx2_compiled() != 0;
  if (avx2)
    vorbis_mdct_backward_avx2(m, in, out);
  else if (mdct_simd_compiled())
    vorbis_mdct_backward_simd(m, in, out);
  else
    vorbis_mdct_backward_scalar(m, in, out);
}
