// Kernels of the masking curves: the noise estimate (running weighted sums
// and a least-squares line per window, O(n) per pass) and the tone mask
// (curve seeding on the octave grid, the seed chase and the merge onto the
// lines).
#include "sonav/encode/psy_kernels.h"

#include <math.h>

#include <algorithm>

#include "sonav/encode/enc_kernels.h"
#include "sonav/encode/encoder_internal.h"

// Turns spectra into masking curves and quantised residues, line by line, in buffers the caller
// owns. psy_line_fit gives the noise curve and psy_tone_mask the tone curve, and psy_mix_lines
// joins the two into the mask. psy_remove_floor_lines divides the spectrum by its floor,
// psy_sort_partitions writes the order that psy_normalise_lines walks, and psy_couple_hypot fills
// the memo that psy_couple_lines reads, so each of these must run before its reader. The
// plain-named entry points choose between a vector version and the scalar one at run time; the
// scalar code is the reference for results and also finishes the lines left over from groups of
// four.
#define NEG_INF_SEED -9999.0f

namespace {

// Pointers to five running sums over the lines: weight, weight times x, times x squared, times y,
// and times x times y.
struct fit_sums {
  const float *N, *X, *XX, *Y, *XY;
};

// Value of the fitted line at x; a window too narrow for a line (D = 0)
// gives its weighted mean.
inline float fit_value(float tN, float tX, float tXX, float tY, float tXY, float x, float *A, float *B, float *D) {
  *A = tY * tXX - tX * tXY;
  *B = tN * tXY - tX * tY;
  *D = tN * tXX - tX * tX;
  // D is zero when all the weight sits at one x, and rounding can push it below. One line of
  // weight 4 at x = 3 with y = 2 gives N = 4, X = 12, XX = 36, so D = 144 - 144 = 0 and the result
  // is the mean 8 / 4 = 2. A, B and D are rewritten to match, because the caller may extend this
  // line past the last window and divides by D again.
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
  // Written as a negated test so that a value that is not a number also becomes 1; otherwise one
  // such line would spoil every running sum after it.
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
    // From the first window that ends beyond the last line there are no sums to read, so the loop
    // stops and leaves its last line in A, B and D.
    if (hi >= n) break;
    if (lo < 0) lo = 0;
    R = fit_value(N[hi] - N[lo], X[hi] - X[lo], XX[hi] - XX[lo], Y[hi] - Y[lo], XY[hi] - XY[lo], x, &A, &B, &D);
    if (R < 0.0f) R = 0.0f;
    noise[i] = R - offset;
  }
  for (; i < n; i++, x += 1.0f) {
    // The remaining lines extend the last fitted line. If no window was fitted, the starting
    // values A = 0, B = 0, D = 1 give R = 0.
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

// The two versions lay out sums differently, so its contents mean nothing to the caller
// afterwards.
void psy_line_fit(int32_t n, const int32_t *bark, const float *f, float *noise, float offset, int32_t fixed,
                  float *sums) {
  if (enc_kernels_simd())
    psy_line_fit_sse2(n, bark, f, noise, offset, fixed, sums);
  else
    psy_line_fit_scalar(n, bark, f, noise, offset, fixed, sums);
}

// ---------------------------------------------------------------- mask mix
void psy_mix_lines_scalar(const psy_mix_setting *m, const float *noise, const float *off, const float *tone,
                          float *mask, float *mdct, const float *logmdct, int32_t n) {
  float cx = m->cx;
  for (int32_t i = 0; i < n; i++) {
    float v = noise[i] + off[i];
    // The cap applies to the noise part only; a tone above max_supp still sets the mask. The
    // capped v is also what the attenuation below measures against.
    if (v > m->max_supp) v = m->max_supp;
    float t = tone[i] + m->toneatt;
    mask[i] = v > t ? v : t;
    if (m->attenuate) {
      float d = v - logmdct[i];
      float de;
      // With cx = 1 and d = -7.2 the factor is 1 - 10 * 0.005 = 0.95, and it falls further as the
      // line sinks into the noise. A negative factor would flip the line's sign, hence the small
      // positive value instead.
      if (d > -17.2f) {
        de = 1.0f - (d + 17.2f) * 0.005f * cx;
        if (de < 0.0f) de = 0.0001f;
      } else {
        // lines far above the noise are left as they are: the factor
        // would grow past 1 there and amplify the strongest tones
        de = 1.0f - (d + 17.2f) * 0.0003f * cx;
        if (de > 1.0f) de = 1.0f;
      }
      // mdct is changed in place while logmdct is not, so a second call would attenuate the same
      // lines again.
      mdct[i] *= de;
    }
  }
}

void psy_mix_lines(const psy_mix_setting *m, const float *noise, const float *off, const float *tone, float *mask,
                   float *mdct, const float *logmdct, int32_t n) {
  if (enc_kernels_simd())
    psy_mix_lines_sse2(m, noise, off, tone, mask, mdct, logmdct, n);
  else
    psy_mix_lines_scalar(m, noise, off, tone, mask, mdct, logmdct, n);
}

// ---------------------------------------------------------------- floor removal
void psy_remove_floor_lines_scalar(const float *mdct, const int32_t *floor, const float *inverse, float *residue,
                                   int32_t limit, int32_t n) {
  // The first loop runs to limit without looking at n, so limit must not exceed n.
  int32_t j = 0;
  for (; j < limit; j++) {
    float r = mdct[j] * inverse[floor[j] & 255];
    // keep values far beyond any codebook's reach finite and bounded
    if (!(r < 1e6f)) r = r != r ? 0.0f : 1e6f;
    if (r < -1e6f) r = -1e6f;
    residue[j] = r;
  }
  for (; j < n; j++) residue[j] = 0.0f;
}

void psy_remove_floor_lines(const float *mdct, const int32_t *floor, const float *inverse, float *residue,
                            int32_t limit, int32_t n) {
  if (enc_kernels_simd())
    psy_remove_floor_lines_sse2(mdct, floor, inverse, residue, limit, n);
  else
    psy_remove_floor_lines_scalar(mdct, floor, inverse, residue, limit, n);
}

// ---------------------------------------------------------------- normalisation
static inline float round_half_up(float x) { return floorf(x + 0.5f); }

// Lines before start and those after the last whole partition are only rounded. Example with
// thresh 0.3 and a partition of 0.9, 0.4, 0.4, 0.4: the energy is 1.29, 0.9 rounds to 1 and leaves
// 0.48, the first 0.4 becomes 1 and leaves -0.52, and the other two become 0.
void psy_normalise_lines_scalar(const float *in, float *out, const int32_t *order, int32_t n, int32_t start,
                                int32_t partition, float thresh) {
  int32_t j = 0;
  if (order && partition > 0) {
    for (; j < start; j++) out[j] = round_half_up(in[j]);
    for (; j + partition <= n; j += partition) {
      float acc = 0.0f;
      for (int32_t i = j; i < j + partition; i++) acc += in[i] * in[i];
      int32_t i = 0;
      for (; i < partition; i++) {
        // order holds absolute line numbers but is itself indexed from start, as
        // psy_sort_partitions writes it.
        int32_t k = order[i + j - start];
        // A square of 0.25 is a size of half a step. The falling order brings these lines first,
        // so their energy is gone from acc before a smaller line is tested, and the break can't
        // skip one of them.
        if (in[k] * in[k] >= 0.25f) {
          out[k] = round_half_up(in[k]);
          acc -= in[k] * in[k];
        } else {
          if (acc < thresh) break;
          out[k] = in[k] < 0.0f ? -1.0f : 1.0f;
          acc -= 1.0f;
        }
      }
      for (; i < partition; i++) out[order[i + j - start]] = 0.0f;
    }
  }
  for (; j < n; j++) out[j] = round_half_up(in[j]);
}

// in and out must be separate buffers: the SSE2 version rounds every line into out first and then
// reads in again for the partitions.
void psy_normalise_lines(const float *in, float *out, const int32_t *order, int32_t n, int32_t start,
                         int32_t partition, float thresh) {
  if (enc_kernels_simd())
    psy_normalise_lines_sse2(in, out, order, n, start, partition, thresh);
  else
    psy_normalise_lines_scalar(in, out, order, n, start, partition, thresh);
}

// ---------------------------------------------------------------- coupling
static inline float dipole_hypot(float a, float b) {
  // The sign follows whichever of a and b is larger in size, and the smaller square is taken from
  // the larger, so the root's argument is not negative. For a = 5, b = -3 the result is 4; for a =
  // 3, b = -5 it is -4.
  if (a > 0.0f) {
    if (b > 0.0f) return sqrtf(a * a + b * b);
    if (a > -b) return sqrtf(a * a - b * b);
    return -sqrtf(b * b - a * a);
  }
  if (b < 0.0f) return -sqrtf(a * a + b * b);
  if (-a > b) return -sqrtf(a * a - b * b);
  return sqrtf(b * b - a * a);
}

// Same choice of sign as dipole_hypot, but the squares are added in every quadrant: a = 3, b = -4
// gives -5.
static inline float round_hypot(float a, float b) {
  float h = sqrtf(a * a + b * b);
  if (a > 0.0f) {
    if (b > 0.0f) return h;
    if (a > -b) return h;
    return -h;
  }
  if (b < 0.0f) return -h;
  if (-a > b) return -h;
  return h;
}

void psy_couple_hypot_scalar(const float *mag, const float *ang, float *memo, int32_t limit, int32_t n) {
  int32_t j = 0;
  if (limit > n) limit = n;
  for (; j < limit; j++) memo[j] = dipole_hypot(mag[j], ang[j]);
  for (; j < n; j++) memo[j] = round_hypot(mag[j], ang[j]);
}

void psy_couple_hypot(const float *mag, const float *ang, float *memo, int32_t limit, int32_t n) {
  if (enc_kernels_simd())
    psy_couple_hypot_sse2(mag, ang, memo, limit, n);
  else
    psy_couple_hypot_scalar(mag, ang, memo, limit, n);
}

// Replaces the pair by the value larger in size and a signed difference whose sign records which
// one was larger. (3, 1) becomes (3, 2) and (1, 3) becomes (3, -2).
static void couple_lossless(float A, float B, float *qA, float *qB) {
  int32_t test = (fabsf(*qA) > fabsf(*qB)) - (fabsf(*qA) < fabsf(*qB));
  // Quantised values of equal size are decided by the unquantised ones, so test ends as 1 or -1.
  if (!test) test = ((fabsf(A) > fabsf(B)) << 1) - 1;
  if (test == 1) {
    *qB = *qA > 0.0f ? *qA - *qB : *qB - *qA;
  } else {
    float old_b = *qB;
    *qB = *qB > 0.0f ? *qA - *qB : *qB - *qA;
    *qA = old_b;
  }
  // A difference of exactly twice the magnitude is stored in its negative form: (2, -2) with the
  // first taken as larger gives (2, 4), which becomes (-2, -4). The angle thus stays below twice
  // the magnitude on the positive side.
  if (*qB > fabsf(*qA) * 1.9999f) {
    *qB = -fabsf(*qA) * 2.0f;
    *qA = -*qA;
  }
}

float psy_couple_lines_scalar(const psy_couple_points *c, const float *rM, const float *rA, const int32_t *fM,
                              const int32_t *fA, const float *memo, float *qM, float *qA, int32_t from,
                              int32_t count, float acc) {
  for (int32_t t = 0; t < count; t++) {
    int32_t l = t + from;
    if (l < c->lowpass) {
      // memo must already be filled for lines that pass this test, while the others need quantised
      // values in qM and qA. Those are coupled in place, so running the same lines twice would
      // couple them twice.
      if ((l >= c->limit && fabsf(rM[l]) < c->postpoint && fabsf(rA[l]) < c->postpoint) ||
          (fabsf(rM[l]) < c->prepoint && fabsf(rA[l]) < c->prepoint)) {
        int32_t a = fM[l] & 255, b = fA[l] & 255;
        // Equal floors use factor[31], and a gap of 31 or more uses factor[0]. For a = 40 and b =
        // 45 the entry is 26, and the scale comes from inverse_floor[45].
        int32_t off = 31 - abs(a - b);
        float fm = (c->factor[off < 0 ? 0 : off] + 1.0f) * c->inverse_floor[a > b ? a : b];
        float v = memo[l] * fm;
        // The negated test also catches values that are not numbers; these become 0, and
        // infinities are held at the bound of their sign.
        if (!(fabsf(v) < 1e6f)) v = v != v ? 0.0f : (v > 0 ? 1e6f : -1e6f);
        float r = floorf(v + 0.5f);
        qM[l] = r;
        qA[l] = 0.0f;
        if (r == 0.0f) acc += v * v;
      } else {
        couple_lossless(rM[l], rA[l], qM + l, qA + l);
      }
    } else {
      qM[l] = 0.0f;
      qA[l] = 0.0f;
    }
  }
  return acc;
}

float psy_couple_lines(const psy_couple_points *c, const float *rM, const float *rA, const int32_t *fM,
                       const int32_t *fA, const float *memo, float *qM, float *qA, int32_t from, int32_t count) {
  if (enc_kernels_simd()) return psy_couple_lines_sse2(c, rM, rA, fM, fA, memo, qM, qA, from, count);
  return psy_couple_lines_scalar(c, rM, rA, fM, fA, memo, qM, qA, from, count, 0.0f);
}

// ---------------------------------------------------------------- order
void psy_sort_partitions_scalar(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition) {
  // Without a partition size all lines from start on form one partition.
  if (partition <= 0) partition = n;
  for (int32_t j = start; j < n; j += partition) {
    int32_t len = j + partition > n ? n - j : partition;
    int32_t *o = order + (j - start);
    // The local key buffer has 64 places, so longer partitions go to std::sort. That sort isn't
    // stable, and the comparison on line numbers keeps equal sizes in line order.
    if (len > 64) {
      for (int32_t i = 0; i < len; i++) o[i] = j + i;
      std::sort(o, o + len, [mag](int32_t a, int32_t b) {
        float fa = fabsf(mag[a]), fb = fabsf(mag[b]);
        return fa > fb || (fa == fb && a < b);
      });
      continue;
    }
    // partitions are short: a stable insertion sort on a local copy of the keys
    float key[64];
    for (int32_t i = 0; i < len; i++) {
      int32_t k = i;
      float m = fabsf(mag[j + i]);
      while (k > 0 && key[k - 1] < m) {
        key[k] = key[k - 1];
        o[k] = o[k - 1];
        k--;
      }
      key[k] = m;
      o[k] = j + i;
    }
  }
}

void psy_sort_partitions(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition) {
  // The first test that holds wins, so the widest set has to be asked for first.
  if (enc_kernels_avx512())
    psy_sort_partitions_avx512(mag, order, start, n, partition);
  else if (enc_kernels_avx2())
    psy_sort_partitions_avx2(mag, order, start, n, partition);
  else if (enc_kernels_simd())
    psy_sort_partitions_sse2(mag, order, start, n, partition);
  else
    psy_sort_partitions_scalar(mag, order, start, n, partition);
}

// ---------------------------------------------------------------- tone
// Reference seeding: one curve laid onto the octave grid, point by point.
static void seed_curve_scalar(float *seed, const float *posts, float amp, int32_t oc, int32_t n, int32_t lines) {
  // posts begins with the first and last valid point, stored as floats, and the curve's values
  // follow. Points are lines cells apart, with point 16 half a step below oc: for lines = 8 and oc
  // = 100 it lands on cell 96.
  const float *curve = posts + 2;
  int32_t first = (int32_t)posts[0], last = (int32_t)posts[1];
  int32_t ptr = oc + (first - 16) * lines - (lines >> 1);
  for (int32_t i = first; i <= last && i < PSY_CURVE_POINTS; i++) {
    if (ptr >= n) break;
    // Points at or below cell 0 are skipped, but ptr still advances so that later points land in
    // their places. A cell keeps the loudest curve that reaches it.
    if (ptr > 0) {
      float lin = amp + curve[i];
      if (seed[ptr] < lin) seed[ptr] = lin;
    }
    ptr += lines;
  }
}

// Spreads each seed over the cells that follow it, in place. With lines = 2, the seeds 5, 1, 1, 1
// become 5, 5, 5, 1. Each cell is pushed at most once, so both stacks need room for n entries.
void psy_seed_chase(float *seeds, int32_t lines, int32_t n, int32_t *posstack, float *ampstack) {
  int32_t stack = 0, pos = 0;
  for (int32_t i = 0; i < n; i++) {
    if (stack < 2) {
      posstack[stack] = i;
      ampstack[stack++] = seeds[i];
      continue;
    }
    for (;;) {
      if (seeds[i] < ampstack[stack - 1]) {
        posstack[stack] = i;
        ampstack[stack++] = seeds[i];
        break;
      }
      // The top entry is dropped when the new seed is at least as loud and the entry beneath, no
      // quieter than the top, still reaches this cell: the top then has nothing left to cover.
      if (i < posstack[stack - 1] + lines && stack > 1 && ampstack[stack - 1] <= ampstack[stack - 2] &&
          i < posstack[stack - 2] + lines) {
        stack--;
        continue;
      }
      posstack[stack] = i;
      ampstack[stack++] = seeds[i];
      break;
    }
  }
  for (int32_t i = 0; i < stack; i++) {
    int32_t endpos;
    // An entry holds until a louder one starts, or else for lines cells past its own. pos only
    // moves forward, so cells already claimed by an earlier entry stay as they are.
    if (i < stack - 1 && ampstack[i + 1] > ampstack[i])
      endpos = posstack[i + 1];
    else
      endpos = posstack[i] + lines + 1;
    if (endpos > n) endpos = n;
    for (; pos < endpos; pos++) seeds[pos] = ampstack[i];
  }
}

template <void (*seed_curve)(float *, const float *, float, int32_t, int32_t, int32_t)>
static void tone_mask(const vorbis_psy_work *p, const float *logfft, float *mask, float global_peak,
                      float channel_peak, float *seed, int32_t *stack_work) {
  int32_t n = p->n;
  const vorbis_psy_setting *s = p->setting;
  int32_t total = p->total_octave_lines, lines = p->eighth_octave_lines;
  for (int32_t i = 0; i < total; i++) seed[i] = NEG_INF_SEED;
  // The threshold curve moves with the channel's peak but is not lowered past ath_max_atten. It is
  // the starting mask, and the steps below can only raise it.
  float att = channel_peak + s->ath_adjust;
  if (att < s->ath_max_atten) att = s->ath_max_atten;
  for (int32_t i = 0; i < n; i++) mask[i] = p->ath[i] + att;

  float offset = s->max_curve_db - global_peak;
  for (int32_t i = 0; i < n; i++) {
    float mx = logfft[i];
    int32_t oc = p->octave[i];
    // Neighbouring lines on the same octave cell would seed the same place, so the run counts as
    // one line with its loudest value. i is left on the last line of the run.
    while (i + 1 < n && p->octave[i + 1] == oc) {
      i++;
      if (logfft[i] > mx) mx = logfft[i];
    }
    if (mx + 6.0f > mask[i]) {
      int32_t band = oc >> p->octave_shift;
      if (band >= PSY_BANDS) band = PSY_BANDS - 1;
      if (band < 0) band = 0;
      float lv = (mx + offset - 30.0f) * 0.1f;
      // The range is tested before the conversion, so huge values never reach the cast and a value
      // that is not a number selects level 0.
      int32_t level = lv >= PSY_CURVE_LEVELS - 1 ? PSY_CURVE_LEVELS - 1 : (lv > 0.0f ? (int32_t)lv : 0);
      seed_curve(seed, psy_curve(p, band, level), mx, p->octave[i] - p->first_octave, total, lines);
    }
  }

  // stack_work serves as both stacks: total positions, then total amplitudes, so it must hold 2 *
  // total entries.
  psy_seed_chase(seed, lines, total, stack_work, (float *)(stack_work + total));
  int32_t linpos = 0;
  int32_t pos = p->octave[0] - p->first_octave - (lines >> 1);
  if (pos < 0) pos = 0;
  while (linpos + 1 < n) {
    float minv = seed[pos < total ? pos : total - 1];
    // The span ends halfway to the next line's octave: octaves 40 and 50 with first_octave 10 give
    // end = 35, which is 45 in octave units again below.
    int32_t end = ((p->octave[linpos] + p->octave[linpos + 1]) >> 1) - p->first_octave;
    if (end > total - 1) end = total - 1;
    if (minv > s->tone_abs_limit) minv = s->tone_abs_limit;
    while (pos + 1 <= end) {
      pos++;
      // Takes the lowest seeded value of the span. Cells still at the empty value are passed over,
      // unless nothing seeded has been found yet.
      if ((seed[pos] > NEG_INF_SEED && seed[pos] < minv) || minv == NEG_INF_SEED) minv = seed[pos];
    }
    end = pos + p->first_octave;
    // If no line was covered, linpos is stepped by hand; otherwise the outer loop would never end.
    int32_t before = linpos;
    for (; linpos < n && p->octave[linpos] <= end; linpos++)
      if (mask[linpos] < minv) mask[linpos] = minv;
    if (linpos == before) linpos++;  // a line the grid cannot reach
  }
  // The loop above may stop with the last line still open; what remains takes the grid's last
  // cell. The function needs at least one line and one cell.
  float minv = seed[total - 1];
  for (; linpos < n; linpos++)
    if (mask[linpos] < minv) mask[linpos] = minv;
}

void psy_tone_mask_scalar(const vorbis_psy_work *p, const float *logfft, float *mask, float global_peak,
                          float channel_peak, float *seed, int32_t *stack_work) {
  tone_mask<seed_curve_scalar>(p, logfft, mask, global_peak, channel_peak, seed, stack_work);
}

// seed needs total_octave_lines floats and stack_work twice as many entries; both are overwritten.
void psy_tone_mask(const vorbis_psy_work *p, const float *logfft, float *mask, float global_peak,
                   float channel_peak, float *seed, int32_t *stack_work) {
  if (enc_kernels_simd())
    psy_tone_mask_sse2(p, logfft, mask, global_peak, channel_peak, seed, stack_work);
  else
    tone_mask<seed_curve_scalar>(p, logfft, mask, global_peak, channel_peak, seed, stack_work);
}
