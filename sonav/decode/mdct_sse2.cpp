// Vector variant of the inverse MDCT (SSE2, always present on x86-64).
#include <string.h>

#include "sonav/decode/mdct_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

#include "sonav/decode/mdct_rotate_sse2.h"

int32_t mdct_simd_compiled(void) { return 1; }

// In-place forward FFT of Q = n / 4 points, leaving the bit-reversed order that
// vorbis_mdct_backward_simd undoes through bit_reverse. The twiddles of a radix-2 pass with
// half-span h start at index h of the table. Loops step by four floats, which is why the vector
// passes stop at half-span 4.
static void fft_sse2(const vorbis_mdct *m, float *re, float *im) {
  int32_t Q = m->n / 4;
  const float *twr = m->fft_twiddle, *twi = m->fft_twiddle + Q;
  const float *t3r = m->fft_twiddle3, *t3i = m->fft_twiddle3 + Q;
  // radix-2 passes down to half-span 4, taken two at a time as one radix-4
  // pass (outputs in the same order as the two radix-2 passes); an odd count
  // starts with a single radix-2 pass
  int32_t passes = m->log2n - 4;
  // With n = 2048 there are 512 points and 7 passes, half-spans 256 down to 4: the single pass
  // takes 256 and the radix-4 loop then runs with hq = 64, 16 and 4.
  int32_t h = Q / 2;
  if (passes & 1) {
    for (int32_t b = 0; b < Q; b += 2 * h) {
      float *ar = re + b, *ai = im + b, *cr = re + b + h, *ci = im + b + h;
      for (int32_t j = 0; j < h; j += 4) {
        __m128 a_r = _mm_loadu_ps(ar + j), a_i = _mm_loadu_ps(ai + j);
        __m128 c_r = _mm_loadu_ps(cr + j), c_i = _mm_loadu_ps(ci + j);
        __m128 w_r = _mm_loadu_ps(twr + h + j), w_i = _mm_loadu_ps(twi + h + j);
        __m128 xr = _mm_sub_ps(a_r, c_r), xi = _mm_sub_ps(a_i, c_i);
        _mm_storeu_ps(ar + j, _mm_add_ps(a_r, c_r));
        _mm_storeu_ps(ai + j, _mm_add_ps(a_i, c_i));
        _mm_storeu_ps(cr + j, _mm_sub_ps(_mm_mul_ps(xr, w_r), _mm_mul_ps(xi, w_i)));
        _mm_storeu_ps(ci + j, _mm_add_ps(_mm_mul_ps(xr, w_i), _mm_mul_ps(xi, w_r)));
      }
    }
    h >>= 1;
  }
  // Relies on an even number of passes being left. Were the single pass skipped for 512 points, hq
  // would go 128, 32, 8 and half-span 4 would never be done.
  for (int32_t hq = h / 2; hq >= 4; hq >>= 2) {
    for (int32_t b = 0; b < Q; b += 4 * hq) {
      float *r0 = re + b, *i0 = im + b;
      for (int32_t j = 0; j < hq; j += 4) {
        __m128 a0r = _mm_loadu_ps(r0 + j), a0i = _mm_loadu_ps(i0 + j);
        __m128 a1r = _mm_loadu_ps(r0 + hq + j), a1i = _mm_loadu_ps(i0 + hq + j);
        __m128 a2r = _mm_loadu_ps(r0 + 2 * hq + j), a2i = _mm_loadu_ps(i0 + 2 * hq + j);
        __m128 a3r = _mm_loadu_ps(r0 + 3 * hq + j), a3i = _mm_loadu_ps(i0 + 3 * hq + j);
        __m128 s02r = _mm_add_ps(a0r, a2r), s02i = _mm_add_ps(a0i, a2i);
        __m128 s13r = _mm_add_ps(a1r, a3r), s13i = _mm_add_ps(a1i, a3i);
        __m128 d02r = _mm_sub_ps(a0r, a2r), d02i = _mm_sub_ps(a0i, a2i);
        __m128 d13r = _mm_sub_ps(a1r, a3r), d13i = _mm_sub_ps(a1i, a3i);
        // w1 = W^j, w2 = W^2j, w3 = W^3j with W = exp(-2 pi i / 4hq)
        __m128 w1r = _mm_loadu_ps(twr + 2 * hq + j), w1i = _mm_loadu_ps(twi + 2 * hq + j);
        __m128 w2r = _mm_loadu_ps(twr + hq + j), w2i = _mm_loadu_ps(twi + hq + j);
        __m128 w3r = _mm_loadu_ps(t3r + hq + j), w3i = _mm_loadu_ps(t3i + hq + j);
        _mm_storeu_ps(r0 + j, _mm_add_ps(s02r, s13r));
        _mm_storeu_ps(i0 + j, _mm_add_ps(s02i, s13i));
        __m128 er = _mm_sub_ps(s02r, s13r), ei = _mm_sub_ps(s02i, s13i);
        // The second quarter takes the W^2j term and the third takes W^j; swapping them would
        // break the bit-reversed order.
        _mm_storeu_ps(r0 + hq + j, _mm_sub_ps(_mm_mul_ps(er, w2r), _mm_mul_ps(ei, w2i)));
        _mm_storeu_ps(i0 + hq + j, _mm_add_ps(_mm_mul_ps(er, w2i), _mm_mul_ps(ei, w2r)));
        // (d02 - i d13) W^j and (d02 + i d13) W^3j
        __m128 fr = _mm_add_ps(d02r, d13i), fi = _mm_sub_ps(d02i, d13r);
        __m128 gr = _mm_sub_ps(d02r, d13i), gi = _mm_add_ps(d02i, d13r);
        _mm_storeu_ps(r0 + 2 * hq + j, _mm_sub_ps(_mm_mul_ps(fr, w1r), _mm_mul_ps(fi, w1i)));
        _mm_storeu_ps(i0 + 2 * hq + j, _mm_add_ps(_mm_mul_ps(fr, w1i), _mm_mul_ps(fi, w1r)));
        _mm_storeu_ps(r0 + 3 * hq + j, _mm_sub_ps(_mm_mul_ps(gr, w3r), _mm_mul_ps(gi, w3i)));
        _mm_storeu_ps(i0 + 3 * hq + j, _mm_add_ps(_mm_mul_ps(gr, w3i), _mm_mul_ps(gi, w3r)));
      }
    }
  }
  // the last two stages (spans 4 and 2) as one radix-4 step per group of four
  // span 4: pairs (0,2), (1,3) with twiddles 1 and -i; span 2: pairs (0,1), (2,3)
  for (int32_t b = 0; b < Q; b += 4) {
    // Butterfly partners now lie within one vector, so this step works on single floats, loaded
    // before the stores overwrite them.
    float r0 = re[b], r1 = re[b + 1], r2 = re[b + 2], r3 = re[b + 3];
    float i0 = im[b], i1 = im[b + 1], i2 = im[b + 2], i3 = im[b + 3];
    float s0r = r0 + r2, s0i = i0 + i2, d0r = r0 - r2, d0i = i0 - i2;
    float s1r = r1 + r3, s1i = i1 + i3, d1r = r1 - r3, d1i = i1 - i3;
    // (d1) * (-i) = (d1i, -d1r)
    float e1r = d1i, e1i = -d1r;
    re[b] = s0r + s1r;
    im[b] = s0i + s1i;
    re[b + 1] = s0r - s1r;
    im[b + 1] = s0i - s1i;
    re[b + 2] = d0r + e1r;
    im[b + 2] = d0i + e1i;
    re[b + 3] = d0r - e1r;
    im[b + 3] = d0i - e1i;
  }
}

// Turns n / 2 coefficients into n samples without windowing them: rotate, FFT, rotate into u,
// unfold by symmetry. scratch holds re and im (Q floats each), then u (M floats), so one
// vorbis_mdct must not serve two calls at once. n must be a multiple of 16, because runs of n / 4
// are walked four at a time.
void vorbis_mdct_backward_simd(vorbis_mdct *m, const float *in, float *out) {
  int32_t n = m->n, M = n / 2, Q = n / 4, h = M / 2;
  float *re = m->scratch, *im = m->scratch + Q, *u = m->scratch + M;
  mdct_pre_rotate_sse2(in, M, Q, m->rotations, re, im);
  const float *rr = m->rotations, *ri = m->rotations + Q;
  fft_sse2(m, re, im);
  const int32_t *br = m->bit_reverse;
  for (int32_t k = 0; k < Q; k++) {
    float tr = re[br[k]], ti = im[br[k]];
    // Even slots fill upward and odd slots downward: with M = 8, k = 0 to 3 writes 0 and 7, 2 and
    // 5, 4 and 3, 6 and 1, so each slot is set once.
    u[2 * k] = tr * rr[k] - ti * ri[k];
    u[M - 1 - 2 * k] = -(tr * ri[k] + ti * rr[k]);
  }
  // unfold
  memcpy(out, u + h, sizeof(float) * (size_t)h);
  const __m128 sign = _mm_set1_ps(-0.0f);
  // Computes out[i] = -u[3h - 1 - i]: the shuffle reverses four loaded values and the XOR with
  // -0.0f flips their sign bits.
  for (int32_t i = h; i < 3 * h; i += 4) {
    __m128 x = _mm_loadu_ps(u + 3 * h - 4 - i);
    x = _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3));
    _mm_storeu_ps(out + i, _mm_xor_ps(x, sign));
  }
  // The last quarter is the third one mirrored, with the same sign.
  for (int32_t i = 3 * h; i < n; i += 4) _mm_storeu_ps(out + i, _mm_xor_ps(_mm_loadu_ps(u + i - 3 * h), sign));
}

#else

int32_t mdct_simd_compiled(void) { return 0; }

// Keeps the symbol available in builds without SSE2, with the scalar result.
void vorbis_mdct_backward_simd(vorbis_mdct *m, const float *in, float *out) { vorbis_mdct_backward_scalar(m, in, out); }

#endif
