// Inverse channel coupling (magnitude/angle to two channels): scalar
// reference and an SSE2 variant.
#include "sonav/decode/codec_internal.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Turns magnitude and angle vectors back into two channel spectra, overwriting both arrays. The
// vector path takes four values at a time and passes the remaining zero to three to the scalar
// loop, which does all the work where SSE2 is absent.
#define SONAV_HAVE_SSE2 1
#endif

void vorbis_decouple_scalar(float *pcmM, float *pcmA, int32_t n) {
  for (int32_t j = 0; j < n; j++) {
    // Both inputs are read before either output is stored, since the arrays are overwritten.
    // Magnitude 5 with angle 2 gives (5, 3), and with angle -2 gives (3, 5).
    float mag = pcmM[j], ang = pcmA[j];
    if (mag > 0) {
      if (ang > 0) {
        pcmA[j] = mag - ang;
      } else {
        pcmA[j] = mag;
        pcmM[j] = mag + ang;
      }
    } else {
      if (ang > 0) {
        pcmA[j] = mag + ang;
      } else {
        pcmA[j] = mag;
        pcmM[j] = mag - ang;
      }
    }
  }
}

void vorbis_decouple(float *pcmM, float *pcmA, int32_t n) {
#ifdef SONAV_HAVE_SSE2
  // with s = (mag > 0 ? ang : -ang): ang > 0 gives (mag, mag - s), else (mag + s, mag)
  const __m128 zero = _mm_setzero_ps();
  const __m128 sign = _mm_set1_ps(-0.0f);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    __m128 m = _mm_loadu_ps(pcmM + j), a = _mm_loadu_ps(pcmA + j);
    __m128 mpos = _mm_cmpgt_ps(m, zero);
    __m128 apos = _mm_cmpgt_ps(a, zero);
    __m128 s = _mm_xor_ps(a, _mm_andnot_ps(mpos, sign));
    __m128 nm = _mm_or_ps(_mm_and_ps(apos, m), _mm_andnot_ps(apos, _mm_add_ps(m, s)));
    __m128 na = _mm_or_ps(_mm_and_ps(apos, _mm_sub_ps(m, s)), _mm_andnot_ps(apos, m));
    _mm_storeu_ps(pcmM + j, nm);
    _mm_storeu_ps(pcmA + j, na);
  }
  vorbis_decouple_scalar(pcmM + j, pcmA + j, n - j);
#else
  vorbis_decouple_scalar(pcmM, pcmA, n);
#endif
}
