// The rotation both transforms make before their FFT, four points at a time:
// point k takes the even value 2k from the front of `in` and the odd value
// M - 1 - 2k from the back, turned by the transform's rotation table (cosines
// then sines, Q of each). Included only where SSE2 is compiled in.
#pragma once

#include <emmintrin.h>
#include <stdint.h>

static inline void mdct_pre_rotate_sse2(const float *in, int32_t M, int32_t Q, const float *rotations, float *re,
                                        float *im) {
  const float *rr = rotations, *ri = rotations + Q;
  for (int32_t k = 0; k < Q; k += 4) {
    __m128 v0 = _mm_loadu_ps(in + 2 * k), v1 = _mm_loadu_ps(in + 2 * k + 4);
    __m128 a = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    const float *p = in + M - 8 - 2 * k;
    __m128 w0 = _mm_loadu_ps(p), w1 = _mm_loadu_ps(p + 4);
    __m128 odd = _mm_shuffle_ps(w0, w1, _MM_SHUFFLE(3, 1, 3, 1));
    __m128 b = _mm_shuffle_ps(odd, odd, _MM_SHUFFLE(0, 1, 2, 3));
    __m128 c = _mm_loadu_ps(rr + k), s = _mm_loadu_ps(ri + k);
    _mm_storeu_ps(re + k, _mm_sub_ps(_mm_mul_ps(a, c), _mm_mul_ps(b, s)));
    _mm_storeu_ps(im + k, _mm_add_ps(_mm_mul_ps(a, s), _mm_mul_ps(b, c)));
  }
}
