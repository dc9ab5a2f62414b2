// Forward MDCT, four lanes at a time: the fold, the rotations and every
// radix-2 pass of the split-array FFT down to half-span 4 do per lane exactly
// what the scalar transform does, so the coefficients are the same bits.
#include <string.h>

#include "sonav/decode/mdct_kernels.h"
#include "sonav/encode/enc_kernels.h"

// Turns a block of n samples into n / 2 MDCT coefficients and holds the switches that choose which
// kernels run. The input is folded into v, rotated into Q complex values in re and im, transformed
// in place by the FFT, then rotated again while the lines are picked out through the bit-reverse
// table. The work areas lie in the scratch of the vorbis_mdct, so one object serves one transform
// at a time. Block sizes the vector code cannot step through evenly go to the scalar transform.
static int32_t g_simd = 1;

// Returns the previous state so that a caller can put it back after a temporary change; a nonzero
// argument is stored as 1.
int32_t enc_kernels_set_simd(int32_t on) {
  int32_t was = g_simd;
  g_simd = on ? 1 : 0;
  return was;
}

int32_t enc_kernels_simd(void) { return g_simd; }

static int32_t g_avx2 = 1;

int32_t enc_kernels_set_avx2(int32_t on) {
  int32_t was = g_avx2;
  g_avx2 = on ? 1 : 0;
  return was;
}

// The processor is asked once, at the first call, while both switches are read each time, so
// flipping a switch still takes effect later. Turning g_simd off turns AVX2 off too.
int32_t enc_kernels_avx2(void) {
  static const int32_t have = enc_have_avx2();
  return g_simd && g_avx2 && have;
}

// AVX-512 has no switch of its own: it needs AVX2 present as well and follows both switches.
int32_t enc_kernels_avx512(void) {
  static const int32_t have = enc_have_avx2() && enc_have_avx512();
  return g_simd && g_avx2 && have;
}

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

#include "sonav/decode/mdct_rotate_sse2.h"

// Decimation in frequency: the results are left in bit-reversed order, which the caller undoes
// through bit_reverse. The twiddles of half-span h sit at entries h to 2h - 1, so one table serves
// every pass: with Q = 16 the passes 8, 4, 2 and 1 use entries 8-15, 4-7, 2-3 and 1.
static void fft_radix2_sse2(const vorbis_mdct *m, float *re, float *im) {
  int32_t Q = m->n / 4;
  const float *twr = m->fft_twiddle, *twi = m->fft_twiddle + Q;
  int32_t h = Q / 2;
  // The AVX2 kernel returns the first half-span it did not do, so the loop below carries on from
  // there: Q = 64 starts at h = 32 and comes back with h = 4.
  if (enc_kernels_avx2()) h = enc_fft_passes_avx2(re, im, twr, twi, Q, h);
  for (; h >= 4; h >>= 1) {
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
  }
  // The two last passes pair lines within one vector, so they need shuffles and take eight lines a
  // step; hence the test that Q is a multiple of 8.
  if (Q % 8 == 0 && h == 2) {
    // half-span 2: two blocks of four a step, the first pair of each block
    // in lanes 0-1 and 2-3 of a, the second pair in c
    __m128 w_r = _mm_setr_ps(twr[2], twr[3], twr[2], twr[3]), w_i = _mm_setr_ps(twi[2], twi[3], twi[2], twi[3]);
    for (int32_t b = 0; b < Q; b += 8) {
      __m128 r0 = _mm_loadu_ps(re + b), r1 = _mm_loadu_ps(re + b + 4);
      __m128 i0 = _mm_loadu_ps(im + b), i1 = _mm_loadu_ps(im + b + 4);
      __m128 a_r = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0)), c_r = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 3, 2));
      __m128 a_i = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(1, 0, 1, 0)), c_i = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 2, 3, 2));
      __m128 xr = _mm_sub_ps(a_r, c_r), xi = _mm_sub_ps(a_i, c_i);
      a_r = _mm_add_ps(a_r, c_r);
      a_i = _mm_add_ps(a_i, c_i);
      c_r = _mm_sub_ps(_mm_mul_ps(xr, w_r), _mm_mul_ps(xi, w_i));
      c_i = _mm_add_ps(_mm_mul_ps(xr, w_i), _mm_mul_ps(xi, w_r));
      _mm_storeu_ps(re + b, _mm_shuffle_ps(a_r, c_r, _MM_SHUFFLE(1, 0, 1, 0)));
      _mm_storeu_ps(re + b + 4, _mm_shuffle_ps(a_r, c_r, _MM_SHUFFLE(3, 2, 3, 2)));
      _mm_storeu_ps(im + b, _mm_shuffle_ps(a_i, c_i, _MM_SHUFFLE(1, 0, 1, 0)));
      _mm_storeu_ps(im + b + 4, _mm_shuffle_ps(a_i, c_i, _MM_SHUFFLE(3, 2, 3, 2)));
    }
    // half-span 1: four blocks of two a step, even lines in a, odd in c
    w_r = _mm_set1_ps(twr[1]);
    w_i = _mm_set1_ps(twi[1]);
    for (int32_t b = 0; b < Q; b += 8) {
      __m128 r0 = _mm_loadu_ps(re + b), r1 = _mm_loadu_ps(re + b + 4);
      __m128 i0 = _mm_loadu_ps(im + b), i1 = _mm_loadu_ps(im + b + 4);
      __m128 a_r = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0)), c_r = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
      __m128 a_i = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(2, 0, 2, 0)), c_i = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 1, 3, 1));
      __m128 xr = _mm_sub_ps(a_r, c_r), xi = _mm_sub_ps(a_i, c_i);
      a_r = _mm_add_ps(a_r, c_r);
      a_i = _mm_add_ps(a_i, c_i);
      c_r = _mm_sub_ps(_mm_mul_ps(xr, w_r), _mm_mul_ps(xi, w_i));
      c_i = _mm_add_ps(_mm_mul_ps(xr, w_i), _mm_mul_ps(xi, w_r));
      // Interleaving undoes the even and odd split: lanes 0, 2, 4, 6 and 1, 3, 5, 7 become 0-3 and
      // 4-7 again.
      _mm_storeu_ps(re + b, _mm_unpacklo_ps(a_r, c_r));
      _mm_storeu_ps(re + b + 4, _mm_unpackhi_ps(a_r, c_r));
      _mm_storeu_ps(im + b, _mm_unpacklo_ps(a_i, c_i));
      _mm_storeu_ps(im + b + 4, _mm_unpackhi_ps(a_i, c_i));
    }
    return;
  }
  // half-spans 2 and 1 as in the scalar passes
  for (; h >= 1; h >>= 1) {
    for (int32_t b = 0; b < Q; b += 2 * h) {
      float *ar = re + b, *ai = im + b, *cr = re + b + h, *ci = im + b + h;
      for (int32_t j = 0; j < h; j++) {
        // The differences must be taken before the sums overwrite ar and ai.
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

void enc_mdct_forward_simd(vorbis_mdct *m, const float *in, float *out) {
  int32_t n = m->n, M = n / 2, Q = n / 4, h = M / 2;
  // With n a multiple of 16, h and Q are multiples of 4 and the fold's steps of four end exactly
  // at h and M. For n = 64, M is 32 and both Q and h are 16.
  if (n < 64 || (n & 15)) {
    vorbis_mdct_forward(m, in, out);
    return;
  }
  // Scratch is cut into Q real parts, Q imaginary parts and M folded values, n floats that do not
  // overlap.
  float *re = m->scratch, *im = m->scratch + Q, *v = m->scratch + M;
  const __m128 zero = _mm_setzero_ps();
  // fold: v[j] = (0 + in[j - h]) - in[3h - 1 - j] for j >= h,
  //       v[j] = (0 - in[3h - 1 - j]) - in[j + 3h] below
  for (int32_t j = 0; j < h; j += 4) {
    // Loads the four samples that end at in[3h - 1 - j] and reverses them: with h = 16 and j = 0,
    // samples 44-47 become 47, 46, 45, 44.
    __m128 r = _mm_loadu_ps(in + 3 * h - 4 - j);
    r = _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3));
    // Subtracting from zero is not the same as flipping the sign: 0 - 0 is +0, a flip would give
    // -0, and the bits could then differ from the scalar fold.
    _mm_storeu_ps(v + j, _mm_sub_ps(_mm_sub_ps(zero, r), _mm_loadu_ps(in + j + 3 * h)));
  }
  for (int32_t j = h; j < M; j += 4) {
    __m128 r = _mm_loadu_ps(in + 3 * h - 4 - j);
    r = _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 1, 2, 3));
    _mm_storeu_ps(v + j, _mm_sub_ps(_mm_add_ps(zero, _mm_loadu_ps(in + j - h)), r));
  }
  mdct_pre_rotate_sse2(v, M, Q, m->rotations, re, im);
  const float *rr = m->rotations, *ri = m->rotations + Q;
  fft_radix2_sse2(m, re, im);
  const int32_t *br = m->bit_reverse;
  float scale = m->out_scale;
  int32_t k = 0;
  if (Q % 8 == 0) {
    // out[2k] from line k and out[2k + 1] from line Q - 1 - k: a block of
    // four lines and its mirror fill eight outputs each
    const __m128 sc = _mm_set1_ps(scale), sign = _mm_set1_ps(-0.0f);
    // Fetches four lines from their bit-reversed places and rotates them. The imaginary results
    // come back negated and in reverse order, ready to be the odd outputs of the mirror block.
    auto rotate = [&](int32_t at, __m128 *vr, __m128 *vi) {
      __m128 tr = _mm_setr_ps(re[br[at]], re[br[at + 1]], re[br[at + 2]], re[br[at + 3]]);
      __m128 ti = _mm_setr_ps(im[br[at]], im[br[at + 1]], im[br[at + 2]], im[br[at + 3]]);
      __m128 c = _mm_loadu_ps(rr + at), s = _mm_loadu_ps(ri + at);
      *vr = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(tr, c), _mm_mul_ps(ti, s)), sc);
      __m128 vi4 = _mm_mul_ps(_mm_xor_ps(_mm_add_ps(_mm_mul_ps(tr, s), _mm_mul_ps(ti, c)), sign), sc);
      *vi = _mm_shuffle_ps(vi4, vi4, _MM_SHUFFLE(0, 1, 2, 3));
    };
    // Blocks from both ends meet in the middle without overlap because Q / 2 is a multiple of 4: Q
    // = 16 pairs k = 0 with mk = 12, then 4 with 8.
    for (; k < Q / 2; k += 4) {
      int32_t mk = Q - 4 - k;
      __m128 ar, ai, br4, bi;
      rotate(k, &ar, &ai);
      rotate(mk, &br4, &bi);
      _mm_storeu_ps(out + 2 * k, _mm_unpacklo_ps(ar, bi));
      _mm_storeu_ps(out + 2 * k + 4, _mm_unpackhi_ps(ar, bi));
      _mm_storeu_ps(out + 2 * mk, _mm_unpacklo_ps(br4, ai));
      _mm_storeu_ps(out + 2 * mk + 4, _mm_unpackhi_ps(br4, ai));
    }
    return;
  }
  for (; k < Q; k++) {
    float tr = re[br[k]], ti = im[br[k]];
    float vr = tr * rr[k] - ti * ri[k];
    float vi = tr * ri[k] + ti * rr[k];
    out[2 * k] = vr * scale;
    out[M - 1 - 2 * k] = -vi * scale;
  }
}

#else

void enc_mdct_forward_simd(vorbis_mdct *m, const float *in, float *out) { vorbis_mdct_forward(m, in, out); }

#endif

void enc_mdct_forward(vorbis_mdct *m, const float *in, float *out) {
  if (g_simd)
    enc_mdct_forward_simd(m, in, out);
  else
    vorbis_mdct_forward(m, in, out);
}
