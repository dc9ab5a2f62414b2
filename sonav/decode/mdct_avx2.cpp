// AVX2 variant of the inverse MDCT: the SSE2 variant's operations, in the same
// order, eight lanes wide where the spans allow (the same results bit for bit).
#include <string.h>

#include "sonav/decode/mdct_kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

// Computes the inverse MDCT with AVX2 on x86 builds whose compiler defines __GNUC__, and passes
// the call to another variant elsewhere. Input is rotated into the re and im halves of the scratch
// buffer, transformed there in place, rotated again through the bit-reversal table into u, and
// unfolded into out. The attribute enables AVX2 for single functions, so the caller must first get
// a nonzero answer from mdct_avx2_compiled. Since the scratch belongs to m, simultaneous calls
// need separate transforms.
#define SONAV_AVX2 __attribute__((target("avx2")))

// Answers for the processor at run time as well as for the build, so a binary holding this code
// can still report 0.
int32_t mdct_avx2_compiled(void) {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("avx2") ? 1 : 0;
}

namespace {

// Unaligned access is needed because malloc and vector storage promise no 32-byte alignment.
SONAV_AVX2 inline __m256 ld(const float *p) { return _mm256_loadu_ps(p); }
SONAV_AVX2 inline void st(float *p, __m256 v) { _mm256_storeu_ps(p, v); }

// Transforms Q points in place and leaves them in bit-reversed order. Products and sums stay
// separate operations: a fused multiply-add would round once instead of twice and lose the
// bit-exact match.
SONAV_AVX2 void fft_avx2(const vorbis_mdct *m, float *re, float *im) {
  int32_t Q = m->n / 4;
  const float *twr = m->fft_twiddle, *twi = m->fft_twiddle + Q;
  const float *t3r = m->fft_twiddle3, *t3i = m->fft_twiddle3 + Q;
  // Of the log2n - 2 halving passes the last two are done at the end, and the rest go in pairs. An
  // odd count takes one radix-2 pass first: n = 512 has Q = 128 and 5 passes, so h = 64 runs
  // alone, then hq = 16 and 4.
  int32_t passes = m->log2n - 4;
  int32_t h = Q / 2;
  if (passes & 1) {  // h >= 16 here
    for (int32_t b = 0; b < Q; b += 2 * h) {
      float *ar = re + b, *ai = im + b, *cr = re + b + h, *ci = im + b + h;
      for (int32_t j = 0; j < h; j += 8) {
        __m256 a_r = ld(ar + j), a_i = ld(ai + j);
        __m256 c_r = ld(cr + j), c_i = ld(ci + j);
        __m256 w_r = ld(twr + h + j), w_i = ld(twi + h + j);
        __m256 xr = _mm256_sub_ps(a_r, c_r), xi = _mm256_sub_ps(a_i, c_i);
        st(ar + j, _mm256_add_ps(a_r, c_r));
        st(ai + j, _mm256_add_ps(a_i, c_i));
        st(cr + j, _mm256_sub_ps(_mm256_mul_ps(xr, w_r), _mm256_mul_ps(xi, w_i)));
        st(ci + j, _mm256_add_ps(_mm256_mul_ps(xr, w_i), _mm256_mul_ps(xi, w_r)));
      }
    }
    h >>= 1;
  }
  for (int32_t hq = h / 2; hq >= 4; hq >>= 2) {
    if (hq >= 8) {
      for (int32_t b = 0; b < Q; b += 4 * hq) {
        float *r0 = re + b, *i0 = im + b;
        for (int32_t j = 0; j < hq; j += 8) {
          __m256 a0r = ld(r0 + j), a0i = ld(i0 + j);
          __m256 a1r = ld(r0 + hq + j), a1i = ld(i0 + hq + j);
          __m256 a2r = ld(r0 + 2 * hq + j), a2i = ld(i0 + 2 * hq + j);
          __m256 a3r = ld(r0 + 3 * hq + j), a3i = ld(i0 + 3 * hq + j);
          __m256 s02r = _mm256_add_ps(a0r, a2r), s02i = _mm256_add_ps(a0i, a2i);
          __m256 s13r = _mm256_add_ps(a1r, a3r), s13i = _mm256_add_ps(a1i, a3i);
          __m256 d02r = _mm256_sub_ps(a0r, a2r), d02i = _mm256_sub_ps(a0i, a2i);
          __m256 d13r = _mm256_sub_ps(a1r, a3r), d13i = _mm256_sub_ps(a1i, a3i);
          // The three factors are the first, second and third powers of exp(-2 pi i j / (4 hq));
          // the third comes from its own table.
          __m256 w1r = ld(twr + 2 * hq + j), w1i = ld(twi + 2 * hq + j);
          __m256 w2r = ld(twr + hq + j), w2i = ld(twi + hq + j);
          __m256 w3r = ld(t3r + hq + j), w3i = ld(t3i + hq + j);
          st(r0 + j, _mm256_add_ps(s02r, s13r));
          st(i0 + j, _mm256_add_ps(s02i, s13i));
          __m256 er = _mm256_sub_ps(s02r, s13r), ei = _mm256_sub_ps(s02i, s13i);
          // The second quarter receives the w2 branch and the third the w1 branch. That is the
          // order two radix-2 passes leave, which the bit-reversal table expects.
          st(r0 + hq + j, _mm256_sub_ps(_mm256_mul_ps(er, w2r), _mm256_mul_ps(ei, w2i)));
          st(i0 + hq + j, _mm256_add_ps(_mm256_mul_ps(er, w2i), _mm256_mul_ps(ei, w2r)));
          // Multiplying d13 by -i swaps its parts and negates one, so adding it to d02 takes no
          // multiplication; gr and gi subtract it.
          __m256 fr = _mm256_add_ps(d02r, d13i), fi = _mm256_sub_ps(d02i, d13r);
          __m256 gr = _mm256_sub_ps(d02r, d13i), gi = _mm256_add_ps(d02i, d13r);
          st(r0 + 2 * hq + j, _mm256_sub_ps(_mm256_mul_ps(fr, w1r), _mm256_mul_ps(fi, w1i)));
          st(i0 + 2 * hq + j, _mm256_add_ps(_mm256_mul_ps(fr, w1i), _mm256_mul_ps(fi, w1r)));
          st(r0 + 3 * hq + j, _mm256_sub_ps(_mm256_mul_ps(gr, w3r), _mm256_mul_ps(gi, w3i)));
          st(i0 + 3 * hq + j, _mm256_add_ps(_mm256_mul_ps(gr, w3i), _mm256_mul_ps(gi, w3r)));
        }
      }
      continue;
    }
    // hq == 4: one four-lane step per group
    for (int32_t b = 0; b < Q; b += 16) {
      float *r0 = re + b, *i0 = im + b;
      __m128 a0r = _mm_loadu_ps(r0), a0i = _mm_loadu_ps(i0);
      __m128 a1r = _mm_loadu_ps(r0 + 4), a1i = _mm_loadu_ps(i0 + 4);
      __m128 a2r = _mm_loadu_ps(r0 + 8), a2i = _mm_loadu_ps(i0 + 8);
      __m128 a3r = _mm_loadu_ps(r0 + 12), a3i = _mm_loadu_ps(i0 + 12);
      __m128 s02r = _mm_add_ps(a0r, a2r), s02i = _mm_add_ps(a0i, a2i);
      __m128 s13r = _mm_add_ps(a1r, a3r), s13i = _mm_add_ps(a1i, a3i);
      __m128 d02r = _mm_sub_ps(a0r, a2r), d02i = _mm_sub_ps(a0i, a2i);
      __m128 d13r = _mm_sub_ps(a1r, a3r), d13i = _mm_sub_ps(a1i, a3i);
      // Slots 8 and 4 are the 2 * hq and hq offsets of the wider loop, with hq = 4.
      __m128 w1r = _mm_loadu_ps(twr + 8), w1i = _mm_loadu_ps(twi + 8);
      __m128 w2r = _mm_loadu_ps(twr + 4), w2i = _mm_loadu_ps(twi + 4);
      __m128 w3r = _mm_loadu_ps(t3r + 4), w3i = _mm_loadu_ps(t3i + 4);
      _mm_storeu_ps(r0, _mm_add_ps(s02r, s13r));
      _mm_storeu_ps(i0, _mm_add_ps(s02i, s13i));
      __m128 er = _mm_sub_ps(s02r, s13r), ei = _mm_sub_ps(s02i, s13i);
      _mm_storeu_ps(r0 + 4, _mm_sub_ps(_mm_mul_ps(er, w2r), _mm_mul_ps(ei, w2i)));
      _mm_storeu_ps(i0 + 4, _mm_add_ps(_mm_mul_ps(er, w2i), _mm_mul_ps(ei, w2r)));
      __m128 fr = _mm_add_ps(d02r, d13i), fi = _mm_sub_ps(d02i, d13r);
      __m128 gr = _mm_sub_ps(d02r, d13i), gi = _mm_add_ps(d02i, d13r);
      _mm_storeu_ps(r0 + 8, _mm_sub_ps(_mm_mul_ps(fr, w1r), _mm_mul_ps(fi, w1i)));
      _mm_storeu_ps(i0 + 8, _mm_add_ps(_mm_mul_ps(fr, w1i), _mm_mul_ps(fi, w1r)));
      _mm_storeu_ps(r0 + 12, _mm_sub_ps(_mm_mul_ps(gr, w3r), _mm_mul_ps(gi, w3i)));
      _mm_storeu_ps(i0 + 12, _mm_add_ps(_mm_mul_ps(gr, w3i), _mm_mul_ps(gi, w3r)));
    }
  }
  // spans 4 and 2 as one radix-4 step per group of four, as in the SSE2 variant
  for (int32_t b = 0; b < Q; b += 4) {
    float r0 = re[b], r1 = re[b + 1], r2 = re[b + 2], r3 = re[b + 3];
    float i0 = im[b], i1 = im[b + 1], i2 = im[b + 2], i3 = im[b + 3];
    float s0r = r0 + r2, s0i = i0 + i2, d0r = r0 - r2, d0i = i0 - i2;
    float s1r = r1 + r3, s1i = i1 + i3, d1r = r1 - r3, d1i = i1 - i3;
    // The only factors left are 1 and -i, so no table is read. Real inputs 1, 2, 3, 4 become 10,
    // -2, -2 + 2i, -2 - 2i, which is bit-reversed order.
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

}  // namespace

SONAV_AVX2 void vorbis_mdct_backward_avx2(vorbis_mdct *m, const float *in, float *out) {
  int32_t n = m->n, M = n / 2, Q = n / 4, h = M / 2;
  float *re = m->scratch, *im = m->scratch + Q, *u = m->scratch + M;
  const float *rr = m->rotations, *ri = m->rotations + Q;
  // pre-rotation, eight points at a time: in[2k] and in[M - 1 - 2k]
  const __m256i even_order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  // The in-lane shuffle leaves the odd elements as 1, 3, 9, 11, 5, 7, 13, 15; this order turns
  // them into 15, 13, down to 1, matching in[M - 1 - 2k] for rising k.
  const __m256i odd_reversed = _mm256_setr_epi32(7, 6, 3, 2, 5, 4, 1, 0);
  for (int32_t k = 0; k < Q; k += 8) {
    __m256 v0 = ld(in + 2 * k), v1 = ld(in + 2 * k + 8);
    __m256 a = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)), even_order);
    const float *p = in + M - 16 - 2 * k;
    __m256 w0 = ld(p), w1 = ld(p + 8);
    __m256 b = _mm256_permutevar8x32_ps(_mm256_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1)), odd_reversed);
    __m256 c = ld(rr + k), s = ld(ri + k);
    st(re + k, _mm256_sub_ps(_mm256_mul_ps(a, c), _mm256_mul_ps(b, s)));
    st(im + k, _mm256_add_ps(_mm256_mul_ps(a, s), _mm256_mul_ps(b, c)));
  }
  fft_avx2(m, re, im);
  const int32_t *br = m->bit_reverse;
  // Done one point at a time, as the reads jump through re and im in bit-reversed order. Even
  // slots of u fill upward and odd slots downward, so each is written once.
  for (int32_t k = 0; k < Q; k++) {
    float tr = re[br[k]], ti = im[br[k]];
    u[2 * k] = tr * rr[k] - ti * ri[k];
    u[M - 1 - 2 * k] = -(tr * ri[k] + ti * rr[k]);
  }
  // unfold
  memcpy(out, u + h, sizeof(float) * (size_t)h);
  // Flipping the sign bit negates exactly, zeros included.
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (int32_t i = h; i < 3 * h; i += 8) {
    // Takes the eight values ending at u[3h - 1 - i] and reverses them, so lane 0 holds the one
    // for out[i].
    __m256 x = _mm256_permutevar8x32_ps(ld(u + 3 * h - 8 - i), reverse);
    st(out + i, _mm256_xor_ps(x, sign));
  }
  for (int32_t i = 3 * h; i < n; i += 8) st(out + i, _mm256_xor_ps(ld(u + i - 3 * h), sign));
}

#else

// A constant 0 steers vorbis_mdct_backward to the other variants.
int32_t mdct_avx2_compiled(void) { return 0; }

// Keeps the symbol defined on builds without AVX2 code, with a result from the SSE2 entry point.
void vorbis_mdct_backward_avx2(vorbis_mdct *m, const float *in, float *out) { vorbis_mdct_backward_simd(m, in, out); }

#endif
