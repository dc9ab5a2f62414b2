// Forward real FFT for the tonal analysis: mixed radix 4 and 2 passes over a
// factorisation of n, output in half-complex order r0, r1, i1, r2, i2, ...
// (i_k = -sum x_j sin(2 pi j k / n)). Lengths with other factors take a
// direct transform with the same output.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "sonav/encode/enc_kernels.h"
#include "sonav/encode/encoder_internal.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// Transforms real data in place by running one radix pass per factor, the last factor first, with
// the caller's data and scratch taking turns as input and output. rfft_init must have stored the
// factors and twiddles beforehand; forward then selects the passes, or the direct transform if a
// factor is neither 4 nor 2. The SSE2 passes take the same arguments and use the same layout as
// the scalar ones, so the Vector template argument can swap them freely. Since scratch belongs to
// the vorbis_rfft, one instance cannot run two transforms at once.
#define CC(i, k, j) cc[((i)-1) + ido * (((k)-1) + l1 * ((j)-1))]
// Both macros count from 1 and use the enclosing function's ido, l1 and ip. Input legs lie l1 *
// ido apart while the output rows of one k are adjacent, so a pass cannot work in place: cc and ch
// must not overlap.
#define CH(i, j, k) ch[((i)-1) + ido * (((j)-1) + ip * ((k)-1))]

// Combines two half-size spectra into one. The first loop handles the purely real terms, the
// second the complex pairs (real at i - 1, imaginary at i), and the last the single real value
// left at index ido when ido is even. Only one 2 can appear among the factors and it sits first,
// so this runs as the final pass, with l1 equal to 1.
static void radf2(int32_t ido, int32_t l1, const float *cc, float *ch, const float *wa1m) {
  const int32_t ip = 2;
  const float *wa1 = wa1m - 1;  // 1-based
  for (int32_t k = 1; k <= l1; k++) {
    CH(1, 1, k) = CC(1, k, 1) + CC(1, k, 2);
    CH(ido, 2, k) = CC(1, k, 1) - CC(1, k, 2);
  }
  if (ido < 2) return;
  if (ido > 2) {
    int32_t idp2 = ido + 2;
    for (int32_t k = 1; k <= l1; k++) {
      for (int32_t i = 3; i <= ido; i += 2) {
        // The upper half of a real signal's spectrum is the conjugate of the lower, so row 2 is
        // written backwards with its imaginary part negated. For ido 16, i = 3 pairs with ic = 15.
        int32_t ic = idp2 - i;
        float tr2 = wa1[i - 2] * CC(i - 1, k, 2) + wa1[i - 1] * CC(i, k, 2);
        float ti2 = wa1[i - 2] * CC(i, k, 2) - wa1[i - 1] * CC(i - 1, k, 2);
        CH(i, 1, k) = CC(i, k, 1) + ti2;
        CH(ic, 2, k) = ti2 - CC(i, k, 1);
        CH(i - 1, 1, k) = CC(i - 1, k, 1) + tr2;
        CH(ic - 1, 2, k) = CC(i - 1, k, 1) - tr2;
      }
    }
    if (ido % 2 == 1) return;
  }
  for (int32_t k = 1; k <= l1; k++) {
    // At the middle index the twiddle angle is a quarter turn, which reduces the multiplication to
    // a move and a sign change.
    CH(1, 2, k) = -CC(ido, k, 2);
    CH(ido, 1, k) = CC(ido, k, 1);
  }
}

// Does the work of two radix-2 levels in one pass, in the same three stages as radf2. With ido and
// l1 both 1 and input 1, 2, 3, 4, tr1 is 6 and tr2 is 4, giving 10, -2, 2, -2: that is r0, r1, i1,
// r2.
static void radf4(int32_t ido, int32_t l1, const float *cc, float *ch, const float *wa1m, const float *wa2m,
                  const float *wa3m) {
  const int32_t ip = 4;
  const float hsqt2 = 0.70710678118654752f;
  const float *wa1 = wa1m - 1, *wa2 = wa2m - 1, *wa3 = wa3m - 1;
  for (int32_t k = 1; k <= l1; k++) {
    float tr1 = CC(1, k, 2) + CC(1, k, 4);
    float tr2 = CC(1, k, 1) + CC(1, k, 3);
    CH(1, 1, k) = tr1 + tr2;
    CH(ido, 4, k) = tr2 - tr1;
    CH(ido, 2, k) = CC(1, k, 1) - CC(1, k, 3);
    CH(1, 3, k) = CC(1, k, 4) - CC(1, k, 2);
  }
  if (ido < 2) return;
  if (ido > 2) {
    int32_t idp2 = ido + 2;
    for (int32_t k = 1; k <= l1; k++) {
      for (int32_t i = 3; i <= ido; i += 2) {
        int32_t ic = idp2 - i;
        float cr2 = wa1[i - 2] * CC(i - 1, k, 2) + wa1[i - 1] * CC(i, k, 2);
        float ci2 = wa1[i - 2] * CC(i, k, 2) - wa1[i - 1] * CC(i - 1, k, 2);
        float cr3 = wa2[i - 2] * CC(i - 1, k, 3) + wa2[i - 1] * CC(i, k, 3);
        float ci3 = wa2[i - 2] * CC(i, k, 3) - wa2[i - 1] * CC(i - 1, k, 3);
        float cr4 = wa3[i - 2] * CC(i - 1, k, 4) + wa3[i - 1] * CC(i, k, 4);
        float ci4 = wa3[i - 2] * CC(i, k, 4) - wa3[i - 1] * CC(i - 1, k, 4);
        float tr1 = cr2 + cr4, tr4 = cr4 - cr2;
        float ti1 = ci2 + ci4, ti4 = ci2 - ci4;
        float ti2 = CC(i, k, 1) + ci3, ti3 = CC(i, k, 1) - ci3;
        float tr2 = CC(i - 1, k, 1) + cr3, tr3 = CC(i - 1, k, 1) - cr3;
        // Rows 1 and 3 run forwards from i while rows 4 and 2 run backwards from ic. Together they
        // fill the half-complex layout that the next pass reads as its input.
        CH(i - 1, 1, k) = tr1 + tr2;
        CH(ic - 1, 4, k) = tr2 - tr1;
        CH(i, 1, k) = ti1 + ti2;
        CH(ic, 4, k) = ti1 - ti2;
        CH(i - 1, 3, k) = ti4 + tr3;
        CH(ic - 1, 2, k) = tr3 - ti4;
        CH(i, 3, k) = tr4 + ti3;
        CH(ic, 2, k) = tr4 - ti3;
      }
    }
    if (ido % 2 == 1) return;
  }
  for (int32_t k = 1; k <= l1; k++) {
    // The twiddles at the middle index are 45, 90 and 135 degrees, so only the factor sqrt(1/2) is
    // needed and the table, which has no entry for this index, is not read.
    float ti1 = -hsqt2 * (CC(ido, k, 2) + CC(ido, k, 4));
    float tr1 = hsqt2 * (CC(ido, k, 2) - CC(ido, k, 4));
    CH(ido, 1, k) = tr1 + CC(ido, k, 1);
    CH(ido, 3, k) = CC(ido, k, 1) - tr1;
    CH(1, 2, k) = ti1 - CC(ido, k, 3);
    CH(1, 4, k) = ti1 + CC(ido, k, 3);
  }
}

#if defined(__SSE2__) || defined(_M_X64)
// The radix-4 pass four butterflies at a time, per lane the scalar pass's
// arithmetic in its order: across k when ido is 1 (the inputs of one j are
// consecutive), across i (four complex values, split into real and imaginary
// lanes) when ido leaves at least four of them.
static void radf4_sse2(int32_t ido, int32_t l1, const float *cc, float *ch, const float *wa1m, const float *wa2m,
                       const float *wa3m) {
  const int32_t ip = 4;
  if (ido == 1) {
    int32_t k = 1;
    for (; k + 3 <= l1; k += 4) {
      __m128 c1 = _mm_loadu_ps(&CC(1, k, 1)), c2 = _mm_loadu_ps(&CC(1, k, 2));
      __m128 c3 = _mm_loadu_ps(&CC(1, k, 3)), c4 = _mm_loadu_ps(&CC(1, k, 4));
      __m128 tr1 = _mm_add_ps(c2, c4), tr2 = _mm_add_ps(c1, c3);
      __m128 o0 = _mm_add_ps(tr1, tr2), o1 = _mm_sub_ps(c1, c3), o2 = _mm_sub_ps(c4, c2), o3 = _mm_sub_ps(tr2, tr1);
      // Before the transpose each register holds one output row for four values of k. Afterwards
      // each holds the four adjacent outputs of one k, as CH lays them out.
      _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
      _mm_storeu_ps(&CH(1, 1, k), o0);
      _mm_storeu_ps(&CH(1, 1, k + 1), o1);
      _mm_storeu_ps(&CH(1, 1, k + 2), o2);
      _mm_storeu_ps(&CH(1, 1, k + 3), o3);
    }
    // Takes the one to three k left over, or all of them when l1 is below 4, as for n = 8, where
    // l1 is 2.
    for (; k <= l1; k++) {
      float tr1 = CC(1, k, 2) + CC(1, k, 4);
      float tr2 = CC(1, k, 1) + CC(1, k, 3);
      CH(1, 1, k) = tr1 + tr2;
      CH(ido, 4, k) = tr2 - tr1;
      CH(ido, 2, k) = CC(1, k, 1) - CC(1, k, 3);
      CH(1, 3, k) = CC(1, k, 4) - CC(1, k, 2);
    }
    return;
  }
  // A vector step starts at i = 3 and needs i + 7 <= ido, so 10 is the smallest ido that fits one.
  // It also keeps the stepped-back start ido - 7 at 3 or more.
  if (ido < 10) {
    radf4(ido, l1, cc, ch, wa1m, wa2m, wa3m);
    return;
  }
  const float hsqt2 = 0.70710678118654752f;
  const float *wa1 = wa1m - 1, *wa2 = wa2m - 1, *wa3 = wa3m - 1;
  for (int32_t k = 1; k <= l1; k++) {
    float tr1 = CC(1, k, 2) + CC(1, k, 4);
    float tr2 = CC(1, k, 1) + CC(1, k, 3);
    CH(1, 1, k) = tr1 + tr2;
    CH(ido, 4, k) = tr2 - tr1;
    CH(ido, 2, k) = CC(1, k, 1) - CC(1, k, 3);
    CH(1, 3, k) = CC(1, k, 4) - CC(1, k, 2);
  }
  int32_t idp2 = ido + 2;
  for (int32_t k = 1; k <= l1; k++) {
    int32_t i = 3;
    // the last four butterflies (of an even ido) again as one step when
    // fewer than four are left: they overlap ones already done, which come
    // out the same from the same inputs
    for (; i + 7 <= ido || (ido % 2 == 0 && i <= ido); i += 8) {
      // For ido 16 the first step covers i = 3, 5, 7, 9. The next would start at 11 and run past
      // the end, so it starts at 9 and covers 9, 11, 13, 15; only i = 9 is done twice.
      if (i + 7 > ido) i = ido - 7;
      // lanes i, i + 2, i + 4, i + 6: real parts at i - 1, imaginary at i
      auto split = [](const float *p, __m128 *re, __m128 *im) {
        __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
        *re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        *im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
      };
      __m128 r1, i1, r2, i2, r3, i3, r4, i4, w1r, w1i, w2r, w2i, w3r, w3i;
      split(&CC(i - 1, k, 1), &r1, &i1);
      split(&CC(i - 1, k, 2), &r2, &i2);
      split(&CC(i - 1, k, 3), &r3, &i3);
      split(&CC(i - 1, k, 4), &r4, &i4);
      split(&wa1[i - 2], &w1r, &w1i);
      split(&wa2[i - 2], &w2r, &w2i);
      split(&wa3[i - 2], &w3r, &w3i);
      __m128 cr2 = _mm_add_ps(_mm_mul_ps(w1r, r2), _mm_mul_ps(w1i, i2));
      __m128 ci2 = _mm_sub_ps(_mm_mul_ps(w1r, i2), _mm_mul_ps(w1i, r2));
      __m128 cr3 = _mm_add_ps(_mm_mul_ps(w2r, r3), _mm_mul_ps(w2i, i3));
      __m128 ci3 = _mm_sub_ps(_mm_mul_ps(w2r, i3), _mm_mul_ps(w2i, r3));
      __m128 cr4 = _mm_add_ps(_mm_mul_ps(w3r, r4), _mm_mul_ps(w3i, i4));
      __m128 ci4 = _mm_sub_ps(_mm_mul_ps(w3r, i4), _mm_mul_ps(w3i, r4));
      __m128 tr1 = _mm_add_ps(cr2, cr4), tr4 = _mm_sub_ps(cr4, cr2);
      __m128 ti1 = _mm_add_ps(ci2, ci4), ti4 = _mm_sub_ps(ci2, ci4);
      __m128 ti2 = _mm_add_ps(i1, ci3), ti3 = _mm_sub_ps(i1, ci3);
      __m128 tr2 = _mm_add_ps(r1, cr3), tr3 = _mm_sub_ps(r1, cr3);
      // forward rows 1 and 3 at i - 1, i; mirrored rows 4 and 2 at ic - 1, ic
      // with ic = idp2 - i falling by two a lane
      auto store = [](float *p, __m128 re, __m128 im) {
        _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
      };
      auto store_mirrored = [](float *p, __m128 re, __m128 im) {
        // Lane 0 belongs at the highest address, so the lanes are reversed before real and
        // imaginary parts are interleaved. The block starts at ic - 7, the real part of the last
        // lane, and ends at ic, the imaginary part of the first.
        re = _mm_shuffle_ps(re, re, _MM_SHUFFLE(0, 1, 2, 3));
        im = _mm_shuffle_ps(im, im, _MM_SHUFFLE(0, 1, 2, 3));
        _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
      };
      int32_t ic = idp2 - i;
      store(&CH(i - 1, 1, k), _mm_add_ps(tr1, tr2), _mm_add_ps(ti1, ti2));
      store(&CH(i - 1, 3, k), _mm_add_ps(ti4, tr3), _mm_add_ps(tr4, ti3));
      store_mirrored(&CH(ic - 7, 4, k), _mm_sub_ps(tr2, tr1), _mm_sub_ps(ti1, ti2));
      store_mirrored(&CH(ic - 7, 2, k), _mm_sub_ps(tr3, ti4), _mm_sub_ps(tr4, ti3));
    }
    // Reached only with an odd ido, because the loop above carries an even one to its end.
    for (; i <= ido; i += 2) {
      int32_t ic = idp2 - i;
      float cr2 = wa1[i - 2] * CC(i - 1, k, 2) + wa1[i - 1] * CC(i, k, 2);
      float ci2 = wa1[i - 2] * CC(i, k, 2) - wa1[i - 1] * CC(i - 1, k, 2);
      float cr3 = wa2[i - 2] * CC(i - 1, k, 3) + wa2[i - 1] * CC(i, k, 3);
      float ci3 = wa2[i - 2] * CC(i, k, 3) - wa2[i - 1] * CC(i - 1, k, 3);
      float cr4 = wa3[i - 2] * CC(i - 1, k, 4) + wa3[i - 1] * CC(i, k, 4);
      float ci4 = wa3[i - 2] * CC(i, k, 4) - wa3[i - 1] * CC(i - 1, k, 4);
      float tr1 = cr2 + cr4, tr4 = cr4 - cr2;
      float ti1 = ci2 + ci4, ti4 = ci2 - ci4;
      float ti2 = CC(i, k, 1) + ci3, ti3 = CC(i, k, 1) - ci3;
      float tr2 = CC(i - 1, k, 1) + cr3, tr3 = CC(i - 1, k, 1) - cr3;
      CH(i - 1, 1, k) = tr1 + tr2;
      CH(ic - 1, 4, k) = tr2 - tr1;
      CH(i, 1, k) = ti1 + ti2;
      CH(ic, 4, k) = ti1 - ti2;
      CH(i - 1, 3, k) = ti4 + tr3;
      CH(ic - 1, 2, k) = tr3 - ti4;
      CH(i, 3, k) = tr4 + ti3;
      CH(ic, 2, k) = tr4 - ti3;
    }
  }
  if (ido % 2 == 1) return;
  for (int32_t k = 1; k <= l1; k++) {
    float ti1 = -hsqt2 * (CC(ido, k, 2) + CC(ido, k, 4));
    float tr1 = hsqt2 * (CC(ido, k, 2) - CC(ido, k, 4));
    CH(ido, 1, k) = tr1 + CC(ido, k, 1);
    CH(ido, 3, k) = CC(ido, k, 1) - tr1;
    CH(1, 2, k) = ti1 - CC(ido, k, 3);
    CH(1, 4, k) = ti1 + CC(ido, k, 3);
  }
}
// The radix-2 pass four butterflies at a time across i (as the radix-4
// pass), where ido leaves at least four of them.
static void radf2_sse2(int32_t ido, int32_t l1, const float *cc, float *ch, const float *wa1m) {
  const int32_t ip = 2;
  if (ido < 10) {
    radf2(ido, l1, cc, ch, wa1m);
    return;
  }
  const float *wa1 = wa1m - 1;
  for (int32_t k = 1; k <= l1; k++) {
    CH(1, 1, k) = CC(1, k, 1) + CC(1, k, 2);
    CH(ido, 2, k) = CC(1, k, 1) - CC(1, k, 2);
  }
  int32_t idp2 = ido + 2;
  for (int32_t k = 1; k <= l1; k++) {
    int32_t i = 3;
    // the last four butterflies (of an even ido) again as one step when
    // fewer than four are left: they overlap ones already done, which come
    // out the same from the same inputs
    for (; i + 7 <= ido || (ido % 2 == 0 && i <= ido); i += 8) {
      // Same step back as in radf4_sse2. It is sound only because cc is never written during the
      // pass, so repeated butterflies see unchanged inputs.
      if (i + 7 > ido) i = ido - 7;
      __m128 a, b;
      a = _mm_loadu_ps(&CC(i - 1, k, 1)), b = _mm_loadu_ps(&CC(i + 3, k, 1));
      __m128 r1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), i1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
      a = _mm_loadu_ps(&CC(i - 1, k, 2)), b = _mm_loadu_ps(&CC(i + 3, k, 2));
      __m128 r2 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), i2 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
      a = _mm_loadu_ps(&wa1[i - 2]), b = _mm_loadu_ps(&wa1[i + 2]);
      __m128 wr = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), wi = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
      __m128 tr2 = _mm_add_ps(_mm_mul_ps(wr, r2), _mm_mul_ps(wi, i2));
      __m128 ti2 = _mm_sub_ps(_mm_mul_ps(wr, i2), _mm_mul_ps(wi, r2));
      __m128 fr = _mm_add_ps(r1, tr2), fi = _mm_add_ps(i1, ti2);
      _mm_storeu_ps(&CH(i - 1, 1, k), _mm_unpacklo_ps(fr, fi));
      _mm_storeu_ps(&CH(i + 3, 1, k), _mm_unpackhi_ps(fr, fi));
      __m128 mr = _mm_sub_ps(r1, tr2), mi = _mm_sub_ps(ti2, i1);
      // Row 2 descends as i ascends, so its four lanes are reversed before being stored.
      mr = _mm_shuffle_ps(mr, mr, _MM_SHUFFLE(0, 1, 2, 3));
      mi = _mm_shuffle_ps(mi, mi, _MM_SHUFFLE(0, 1, 2, 3));
      int32_t ic = idp2 - i;
      _mm_storeu_ps(&CH(ic - 7, 2, k), _mm_unpacklo_ps(mr, mi));
      _mm_storeu_ps(&CH(ic - 3, 2, k), _mm_unpackhi_ps(mr, mi));
    }
    for (; i <= ido; i += 2) {
      int32_t ic = idp2 - i;
      float tr2 = wa1[i - 2] * CC(i - 1, k, 2) + wa1[i - 1] * CC(i, k, 2);
      float ti2 = wa1[i - 2] * CC(i, k, 2) - wa1[i - 1] * CC(i - 1, k, 2);
      CH(i, 1, k) = CC(i, k, 1) + ti2;
      CH(ic, 2, k) = ti2 - CC(i, k, 1);
      CH(i - 1, 1, k) = CC(i - 1, k, 1) + tr2;
      CH(ic - 1, 2, k) = CC(i - 1, k, 1) - tr2;
    }
  }
  if (ido % 2 == 1) return;
  for (int32_t k = 1; k <= l1; k++) {
    CH(1, 2, k) = -CC(ido, k, 2);
    CH(ido, 1, k) = CC(ido, k, 1);
  }
}
#else
// Without SSE2 these names forward to the scalar passes, so both instances of forward still build
// and give the same results.
static void radf4_sse2(int32_t ido, int32_t l1, const float *cc, float *ch, const float *wa1m, const float *wa2m,
                       const float *wa3m) {
  radf4(ido, l1, cc, ch, wa1m, wa2m, wa3m);
}
static void radf2_sse2(int32_t ido, int32_t l1, const float *cc, float *ch, const float *wa1m) {
  radf2(ido, l1, cc, ch, wa1m);
}
#endif

#undef CC
#undef CH

static int32_t only_two_and_four(const int32_t *ifac) {
  for (int32_t i = 0; i < ifac[1]; i++)
    if (ifac[i + 2] != 2 && ifac[i + 2] != 4) return 0;
  return 1;
}

// Zeroes f first, so f must not own buffers on entry. After a failed allocation, rfft_clear frees
// whichever buffer was obtained.
int32_t rfft_init(vorbis_rfft *f, int32_t n) {
  memset(f, 0, sizeof(*f));
  if (n <= 0) return -1;
  f->n = n;
  f->trig = (float *)calloc((size_t)n * 2, sizeof(float));
  f->scratch = (float *)calloc((size_t)n, sizeof(float));
  if (!f->trig || !f->scratch) return -1;
  // factorisation: trial factors 4, 2, 3, 5, then odd numbers; a 2 moves first
  static const int32_t ntryh[4] = {4, 2, 3, 5};
  int32_t nl = n, nf = 0, j = -1, ntry = 0;
  // For n = 128 this finds 4, 4, 4 and then 2, which is moved to the front: 2, 4, 4, 4. Trying 4
  // before 2 leaves at most one 2. For n = 1 the loop does not run and the factor count is 0.
  while (nl != 1) {
    j++;
    ntry = j < 4 ? ntryh[j] : ntry + 2;
    while (nl % ntry == 0 && nf < 30) {
      nf++;
      f->ifac[nf + 1] = ntry;
      nl /= ntry;
      if (ntry == 2 && nf != 1) {
        // Shifts the factors up one slot, from the top down so that none is overwritten before it
        // has been copied.
        for (int32_t i = 2; i <= nf; i++) {
          int32_t ib = nf - i + 2;
          f->ifac[ib + 1] = f->ifac[ib];
        }
        f->ifac[2] = 2;
      }
    }
    if (nf >= 30) break;
  }
  f->ifac[0] = n;
  f->ifac[1] = nf;
  float *wa = f->trig + n;  // twiddles after a copy area
  double argh = 2.0 * ENC_PI / n;
  int32_t is = 0, l1 = 1;
  // The last factor is skipped because its pass has ido 1 and uses no twiddles. Each remaining
  // factor gets ip - 1 runs of ido slots, holding cosine and sine pairs for i = 3, 5 and so on.
  // For n = 16 the first factor has ido 4, so each of its three runs holds a single pair.
  for (int32_t k1 = 1; k1 <= nf - 1; k1++) {
    int32_t ip = f->ifac[k1 + 1], ld = 0, l2 = l1 * ip, ido = n / l2;
    for (int32_t jj = 1; jj <= ip - 1; jj++) {
      ld += l1;
      int32_t i = is;
      double argld = (double)ld * argh;
      double fi = 0.0;
      for (int32_t ii = 3; ii <= ido; ii += 2) {
        i += 2;
        fi += 1.0;
        double arg = fi * argld;
        wa[i - 2] = (float)cos(arg);
        wa[i - 1] = (float)sin(arg);
      }
      is += ido;
    }
    l1 = l2;
  }
  return 0;
}

void rfft_clear(vorbis_rfft *f) {
  free(f->trig);
  free(f->scratch);
  memset(f, 0, sizeof(*f));
}

// Sums every output directly, so the cost grows with the square of n. Results go to scratch
// because each k still needs the whole of data.
static void direct_transform(vorbis_rfft *f, float *data) {
  int32_t n = f->n;
  float *out = f->scratch;
  for (int32_t k = 0; k <= n / 2; k++) {
    double re = 0.0, im = 0.0;
    for (int32_t j = 0; j < n; j++) {
      // Reducing j * k modulo n keeps the angle below one full turn and so preserves precision;
      // the 64-bit product cannot overflow.
      double a = 2.0 * ENC_PI * (double)((int64_t)j * k % n) / n;
      re += data[j] * cos(a);
      im -= data[j] * sin(a);
    }
    if (k == 0) {
      out[0] = (float)re;
    } else if (2 * k == n) {
      // For an even n the middle frequency has no imaginary part and takes the last slot: n = 12
      // puts k = 6 at index 11. An odd n has no such term, and its last pair ends at n - 1.
      out[n - 1] = (float)re;
    } else {
      out[2 * k - 1] = (float)re;
      out[2 * k] = (float)im;
    }
  }
  memcpy(data, out, sizeof(float) * (size_t)n);
}

template <bool Vector>
static void forward(vorbis_rfft *f, float *c) {
  int32_t n = f->n;
  if (n <= 1) return;
  if (!only_two_and_four(f->ifac)) {
    direct_transform(f, c);
    return;
  }
  float *ch = f->scratch;
  const float *wa = f->trig + n;
  // na tells which buffer holds the input: 0 means c, 1 means ch. It is flipped before each pass,
  // so starting at 1 makes the first pass read the caller's data.
  int32_t nf = f->ifac[1], na = 1, l2 = n, iw = n;
  for (int32_t k1 = 1; k1 <= nf; k1++) {
    int32_t kh = nf - k1;
    int32_t ip = f->ifac[kh + 2];
    int32_t l1 = l2 / ip;
    int32_t ido = n / l2;
    // Walks back through the twiddles that rfft_init laid out from the first factor on. The steps
    // add up to n - 1, so iw, which counts from 1, ends at 1 for the final pass.
    iw -= (ip - 1) * ido;
    na = 1 - na;
    if (ip == 4) {
      int32_t ix2 = iw + ido, ix3 = ix2 + ido;
      auto pass = Vector ? radf4_sse2 : radf4;
      if (na)
        pass(ido, l1, ch, c, wa + iw - 1, wa + ix2 - 1, wa + ix3 - 1);
      else
        pass(ido, l1, c, ch, wa + iw - 1, wa + ix2 - 1, wa + ix3 - 1);
    } else {
      auto pass = Vector ? radf2_sse2 : radf2;
      if (na)
        pass(ido, l1, ch, c, wa + iw - 1);
      else
        pass(ido, l1, c, ch, wa + iw - 1);
    }
    l2 = l1;
  }
  // An even number of passes ends in c. An odd number leaves the result in scratch, and it must be
  // copied back: n = 64 (4, 4, 4) needs the copy, n = 128 with four passes does not.
  if (na == 1) return;
  memcpy(c, ch, sizeof(float) * (size_t)n);
}

void rfft_forward_scalar(vorbis_rfft *f, float *data) { forward<false>(f, data); }

// Skips the enc_kernels_simd check that rfft_forward makes, so the caller is responsible for
// knowing that the vector passes can run.
void rfft_forward_simd(vorbis_rfft *f, float *data) { forward<true>(f, data); }

void rfft_forward(vorbis_rfft *f, float *data) {
  if (enc_kernels_simd())
    forward<true>(f, data);
  else
    forward<false>(f, data);
}
