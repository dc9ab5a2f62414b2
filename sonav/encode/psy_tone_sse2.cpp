// The tone mask with the curves seeded a row at a time. A curve puts its
// points on every lines-th cell of the octave grid, so with the grid kept as
// `lines` rows (row r holding cells r, r + lines, r + 2 lines, ...) the points
// of one curve are consecutive in one row and take a maximum four at a time.
// Every cell sees the same maxima in the same order as in the point-by-point
// seeding, so the grid is the same bits. The merge onto the lines takes the
// minimum of the cells over each line's reach without branching on values.
#include "sonav/encode/encoder_internal.h"
#include "sonav/encode/psy_kernels.h"

#define NEG_INF_SEED -9999.0f

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

namespace {

// Seeding of one curve onto the rows; the reach as in the scalar seeding
// (points from `first` to `last`, cells above 0 and below n). Shift is
// log2(lines) when lines is a power of two (no division then), else -1.
inline void seed_rows(float *rows, int32_t cols, const float *posts, float amp, int32_t oc, int32_t n,
                      int32_t lines, int32_t shift) {
  const float *curve = posts + 2;
  int32_t first = (int32_t)posts[0], last = (int32_t)posts[1];
  if (last > PSY_CURVE_POINTS - 1) last = PSY_CURVE_POINTS - 1;
  int32_t ptr = oc + (first - 16) * lines - (lines >> 1);
  int32_t i = first;
  if (ptr <= 0) {
    int32_t skip = (shift >= 0 ? (-ptr) >> shift : -ptr / lines) + 1;
    i += skip;
    ptr += skip * lines;
  }
  if (i > last || ptr >= n) return;
  int32_t count = (shift >= 0 ? (n - 1 - ptr) >> shift : (n - 1 - ptr) / lines) + 1;
  if (count > last - i + 1) count = last - i + 1;
  int32_t row = shift >= 0 ? ptr & (lines - 1) : ptr % lines, col = shift >= 0 ? ptr >> shift : ptr / lines;
  float *s = rows + (int64_t)row * cols + col;
  const float *c = curve + i;
  const __m128 a = _mm_set1_ps(amp);
  int32_t k = 0;
  // old < amp + c ? amp + c : old, which is max(amp + c, old) in this order
  for (; k + 4 <= count; k += 4)
    _mm_storeu_ps(s + k, _mm_max_ps(_mm_add_ps(a, _mm_loadu_ps(c + k)), _mm_loadu_ps(s + k)));
  for (; k < count; k++)
    _mm_store_ss(s + k, _mm_max_ss(_mm_add_ss(a, _mm_load_ss(c + k)), _mm_load_ss(s + k)));
}

// The smallest of the cells (lo, hi] that hold a seed, folded into minv, as
// the scalar merge walks them: while minv is the empty mark it takes the next
// cell whatever it holds; after that a cell counts only when it holds a seed
// and is smaller. Seeds are never -0 or not numbers (sums with the log
// spectrum, which is never either), so equal values are equal bits and the
// order of the comparisons does not matter.
inline float range_min(const float *seed, int32_t lo, int32_t hi, float minv) {
  while (minv == NEG_INF_SEED && lo < hi) minv = seed[++lo];
  if (lo >= hi) return minv;
  const __m128 empty = _mm_set1_ps(NEG_INF_SEED), inf = _mm_set1_ps(__builtin_huge_valf());
  __m128 m = _mm_set1_ps(minv);
  int32_t j = lo + 1;
  for (; j + 4 <= hi + 1; j += 4) {
    __m128 v = _mm_loadu_ps(seed + j);
    __m128 has = _mm_cmpgt_ps(v, empty);
    __m128 key = _mm_or_ps(_mm_and_ps(has, v), _mm_andnot_ps(has, inf));
    m = _mm_min_ps(key, m);
  }
  m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_ss(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
  // the last cells one at a time, without a branch on their values
  for (; j <= hi; j++) {
    __m128 v = _mm_load_ss(seed + j);
    __m128 has = _mm_cmpgt_ss(v, empty);
    m = _mm_min_ss(_mm_or_ps(_mm_and_ps(has, v), _mm_andnot_ps(has, inf)), m);
  }
  return _mm_cvtss_f32(m);
}

// The chase of the reference with the test for a pop taken as one condition
// (cells are never not numbers, and positions rise along the stack, so the
// reach of the top entry follows from the one below it).
void seed_chase(float *seeds, int32_t lines, int32_t n, int32_t *posstack, float *ampstack) {
  int32_t stack = 0, pos = 0;
  for (int32_t i = 0; i < n; i++) {
    float v = seeds[i];
    if (stack >= 2)
      while (stack > 1 && ((int32_t)!(v < ampstack[stack - 1]) & (int32_t)(ampstack[stack - 1] <= ampstack[stack - 2]) &
                           (int32_t)(i < posstack[stack - 2] + lines)))
        stack--;
    posstack[stack] = i;
    ampstack[stack++] = v;
  }
  for (int32_t i = 0; i < stack; i++) {
    int32_t endpos;
    if (i < stack - 1 && ampstack[i + 1] > ampstack[i])
      endpos = posstack[i + 1];
    else
      endpos = posstack[i] + lines + 1;
    if (endpos > n) endpos = n;
    float a = ampstack[i];
    for (; pos < endpos; pos++) seeds[pos] = a;
  }
}

}  // namespace

void psy_tone_mask_sse2(const vorbis_psy_work *p, const float *logfft, float *mask, float global_peak,
                        float channel_peak, float *seed, int32_t *stack_work) {
  int32_t n = p->n;
  const vorbis_psy_setting *s = p->setting;
  int32_t total = p->total_octave_lines, lines = p->eighth_octave_lines;
  int32_t cols = lines > 0 ? (total + lines - 1) / lines : 0;
  if (n <= 0 || total <= 0 || lines <= 0 || (int64_t)lines * cols > 2 * (int64_t)total) {
    psy_tone_mask_scalar(p, logfft, mask, global_peak, channel_peak, seed, stack_work);
    return;
  }
  // the rows live in the chase's stacks until the chase
  float *rows = (float *)stack_work;
  int32_t cells = lines * cols;
  const __m128 empty = _mm_set1_ps(NEG_INF_SEED);
  int32_t j = 0;
  for (; j + 4 <= cells; j += 4) _mm_storeu_ps(rows + j, empty);
  for (; j < cells; j++) rows[j] = NEG_INF_SEED;

  float att = channel_peak + s->ath_adjust;
  if (att < s->ath_max_atten) att = s->ath_max_atten;
  const __m128 a4 = _mm_set1_ps(att);
  j = 0;
  for (; j + 4 <= n; j += 4) _mm_storeu_ps(mask + j, _mm_add_ps(_mm_loadu_ps(p->ath + j), a4));
  for (; j < n; j++) mask[j] = p->ath[j] + att;

  int32_t shift = -1;
  if ((lines & (lines - 1)) == 0)
    for (shift = 0; (1 << shift) < lines; shift++) {
    }
  const int32_t *octave = p->octave;
  float offset = s->max_curve_db - global_peak;
  for (int32_t i = 0; i < n; i++) {
    __m128 mx = _mm_load_ss(logfft + i);
    int32_t oc = octave[i];
    // logfft > mx ? logfft : mx
    while (i + 1 < n && octave[i + 1] == oc) mx = _mm_max_ss(_mm_load_ss(logfft + ++i), mx);
    float m = _mm_cvtss_f32(mx);
    if (m + 6.0f > mask[i]) {
      int32_t band = oc >> p->octave_shift;
      if (band >= PSY_BANDS) band = PSY_BANDS - 1;
      if (band < 0) band = 0;
      float lv = (m + offset - 30.0f) * 0.1f;
      int32_t level = lv >= PSY_CURVE_LEVELS - 1 ? PSY_CURVE_LEVELS - 1 : (lv > 0.0f ? (int32_t)lv : 0);
      seed_rows(rows, cols, psy_curve(p, band, level), m, oc - p->first_octave, total, lines, shift);
    }
  }
  for (int32_t r = 0; r < lines; r++) {
    const float *row = rows + (int64_t)r * cols;
    for (int32_t q = 0, c = r; c < total; q++, c += lines) seed[c] = row[q];
  }

  seed_chase(seed, lines, total, stack_work, (float *)(stack_work + total));
  int32_t linpos = 0;
  int32_t pos = octave[0] - p->first_octave - (lines >> 1);
  if (pos < 0) pos = 0;
  while (linpos + 1 < n) {
    float minv = seed[pos < total ? pos : total - 1];
    int32_t end = ((octave[linpos] + octave[linpos + 1]) >> 1) - p->first_octave;
    if (end > total - 1) end = total - 1;
    if (minv > s->tone_abs_limit) minv = s->tone_abs_limit;
    if (pos < end) {
      minv = range_min(seed, pos, end, minv);
      pos = end;
    }
    end = pos + p->first_octave;
    int32_t before = linpos;
    const __m128 mv = _mm_set_ss(minv);
    // mask < minv ? minv : mask
    for (; linpos < n && octave[linpos] <= end; linpos++)
      _mm_store_ss(mask + linpos, _mm_max_ss(mv, _mm_load_ss(mask + linpos)));
    if (linpos == before) linpos++;  // a line the grid cannot reach
  }
  float minv = seed[total - 1];
  for (; linpos < n; linpos++)
    if (mask[linpos] < minv) mask[linpos] = minv;
}

#else

void psy_tone_mask_sse2(const vorbis_psy_work *p, const float *logfft, float *mask, float global_peak,
                        float channel_peak, float *seed, int32_t *stack_work) {
  psy_tone_mask_scalar(p, logfft, mask, global_peak, channel_peak, seed, stack_work);
}

#endif
