// Psychoacoustic model: work records per block size, tone curves, the noise
// estimate, tone masking, offsets, floor removal, noise normalisation and
// channel coupling.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "sonav/encode/enc_math.h"
#include "sonav/encode/encoder_internal.h"
#include "sonav/encode/psy_kernels.h"
#include "sonav/encode/psy_tables.h"

// Estimates how much noise each spectral line can hide and uses that to shape and quantise the
// residue. psy_prepare builds the tables for one block size and rate in a vorbis_psy_work, which
// the other functions read and psy_release frees. Per block, the noise estimate and a tone mask
// are mixed into one mask, and the floor is later taken out of the spectrum to leave the residue.
// The sort functions supply line orders that normalisation and coupling use to choose which lines
// are raised, so they run first. The per-line loops are mostly left to the psy kernels.
#define NEG_INF_SEED -9999.0f
// Entry i of the hearing threshold table stands at octave i / 8 - 2 on the scale of octave_of.
#define ATH_ENTRIES 88

// Octaves above 62.5 Hz: 1.442695 turns a natural logarithm into base 2, so 125 Hz gives 1 and
// 1000 Hz gives 4. freq_of_octave is the inverse.
static inline float octave_of(float f) { return (float)enc_log((double)f) * 1.442695f - 5.965784f; }
static inline float freq_of_octave(float o) { return (float)enc_exp((double)((o + 5.965784f) * 0.693147f)); }
static inline float bark_of(float f) {
  return 13.1f * (float)enc_atan((double)(0.00074f * f)) + 2.24f * (float)enc_atan((double)(1.85e-8f * f * f)) + 1e-4f * f;
}

// ---------------------------------------------------------------- tone curves
// false when its working memory cannot be had (the curves are then unset)
static bool build_tone_curves(vorbis_psy_work *p, const vorbis_psy_setting *s, float bin_hz, int32_t n) {
  const float *masks = psy_tone_masks();
  typedef float level_curves[PSY_CURVE_LEVELS][PSY_CURVE_POINTS];
  float athc[PSY_CURVE_LEVELS][PSY_CURVE_POINTS];
  float ath[PSY_CURVE_POINTS];
  // the working curves of all bands are large: off the stack
  level_curves *wc = (level_curves *)malloc(sizeof(level_curves) * PSY_BANDS);
  if (!wc) return false;
  for (int32_t i = 0; i < PSY_BANDS; i++) {
    // Bands are half an octave apart and table entries an eighth, so band i starts at entry 4 * i.
    // Each point takes the lowest of four neighbouring entries, and indices past the table read
    // its last entry.
    int32_t ath_offset = i * 4;
    for (int32_t j = 0; j < PSY_CURVE_POINTS; j++) {
      float mn = 999.0f;
      for (int32_t k = 0; k < 4; k++) {
        int32_t idx = j + k + ath_offset;
        float a = idx < ATH_ENTRIES ? psy_ath_table[idx] : psy_ath_table[ATH_ENTRIES - 1];
        if (mn > a) mn = a;
      }
      ath[j] = mn;
    }
    // The six stored curves of a band fill levels 2 to 7; levels 0 and 1 have none of their own
    // and repeat the first.
    for (int32_t j = 0; j < 6; j++)
      memcpy(wc[i][j + 2], masks + (i * 6 + j) * PSY_CURVE_POINTS, sizeof(float) * PSY_CURVE_POINTS);
    memcpy(wc[i][0], masks + (i * 6) * PSY_CURVE_POINTS, sizeof(float) * PSY_CURVE_POINTS);
    memcpy(wc[i][1], masks + (i * 6) * PSY_CURVE_POINTS, sizeof(float) * PSY_CURVE_POINTS);
    for (int32_t j = 0; j < PSY_CURVE_LEVELS; j++) {
      for (int32_t k = 0; k < PSY_CURVE_POINTS; k++) {
        // The adjustment is largest at point 16 and changes by tone_decay per point away from it.
        // The two tests stop it at zero instead of letting it change sign: a boost of 6 with a
        // decay of -0.5 reaches 0 at 12 points and stays there.
        float adj = s->tone_centre_boost + (float)abs(16 - k) * s->tone_decay;
        if (adj < 0.0f && s->tone_centre_boost > 0.0f) adj = 0.0f;
        if (adj > 0.0f && s->tone_centre_boost < 0.0f) adj = 0.0f;
        wc[i][j][k] += adj;
      }
    }
    for (int32_t j = 0; j < PSY_CURVE_LEVELS; j++) {
      // Levels 0 and 1 use the shift of level 2 because they hold its curve. At j = 4 the shift is
      // tone_atten + 30.
      float att = s->tone_atten[i] + 100.0f - (float)(j < 2 ? 2 : j) * 10.0f - 30.0f;
      for (int32_t k = 0; k < PSY_CURVE_POINTS; k++) wc[i][j][k] += att;
      float aatt = 100.0f - (float)j * 10.0f - 30.0f;
      for (int32_t k = 0; k < PSY_CURVE_POINTS; k++) {
        athc[j][k] = ath[k] + aatt;
        if (athc[j][k] < wc[i][j][k]) athc[j][k] = wc[i][j][k];
      }
    }
    // Levels are taken upward because each limit builds on the one below, already lowered. The
    // limit must be lowered before the curve is capped by it; level 0 needs no cap, as its limit
    // is already the larger of threshold and curve.
    for (int32_t j = 1; j < PSY_CURVE_LEVELS; j++) {
      for (int32_t k = 0; k < PSY_CURVE_POINTS; k++) {
        if (athc[j][k] > athc[j - 1][k]) athc[j][k] = athc[j - 1][k];
        if (wc[i][j][k] > athc[j][k]) wc[i][j][k] = athc[j][k];
      }
    }
  }

  // the line range of every point of every band's curve: the same for all
  // levels and for every band the curve contributes to, so worked out once
  float flo_of[PSY_BANDS][PSY_CURVE_POINTS], fhi_of[PSY_BANDS][PSY_CURVE_POINTS];
  for (int32_t k = 0; k < PSY_BANDS; k++)
    for (int32_t j = 0; j < PSY_CURVE_POINTS; j++) {
      flo_of[k][j] = freq_of_octave((float)j * 0.125f + (float)k * 0.5f - 2.0625f) / bin_hz;
      fhi_of[k][j] = freq_of_octave((float)j * 0.125f + (float)k * 0.5f - 1.9375f) / bin_hz + 1.0f;
    }
  for (int32_t i = 0; i < PSY_BANDS; i++) {
    int32_t bin = (int32_t)floorf(freq_of_octave((float)i * 0.5f) / bin_hz);
    int32_t lo_curve = (int32_t)ceilf(octave_of((float)bin * bin_hz + 1.0f) * 2.0f);
    int32_t hi_curve = (int32_t)floorf(octave_of((float)(bin + 1) * bin_hz) * 2.0f);
    // Keeps the band's own curve in the range even when rounding puts the lower end above it.
    if (lo_curve > i) lo_curve = i;
    if (lo_curve < 0) lo_curve = 0;
    if (hi_curve >= PSY_BANDS) hi_curve = PSY_BANDS - 1;
    // the curve is read at one line per point only, so only those lines are
    // rendered: samp holds them once each, in rising order
    int32_t at_of[PSY_CURVE_POINTS], samp[PSY_CURVE_POINTS], ns = 0;
    for (int32_t j = 0; j < PSY_CURVE_POINTS; j++) {
      float fb = freq_of_octave((float)j * 0.125f + (float)i * 0.5f - 2.0f) / bin_hz;
      // The comparison is made in float first, so a frequency far above the spectrum is never
      // converted to an integer it might not fit.
      int32_t b = fb >= (float)n ? n : (int32_t)fb;
      if (b < 0 || b >= n) {
        at_of[j] = -1;
        continue;
      }
      // The points rise in frequency, so equal lines are neighbours and comparing with the last
      // entry is enough to drop duplicates.
      if (ns == 0 || samp[ns - 1] != b) samp[ns++] = b;
      at_of[j] = ns - 1;
    }
    float sb[PSY_CURVE_POINTS];
    for (int32_t m = 0; m < PSY_CURVE_LEVELS; m++) {
      float *out = psy_curve(p, i, m);
      // 999 stands for a line not yet rendered; each curve can only lower it.
      for (int32_t q = 0; q < ns; q++) sb[q] = 999.0f;
      // the lines [l, hi) of each point take its value where it is lower; q
      // is the first rendered line at or above l
      auto render = [&](int32_t k, int32_t slot) {
        // k picks the curve whose values are used and slot the band whose line ranges they are
        // laid on.
        int32_t l = 0, q = 0;
        for (int32_t j = 0; j < PSY_CURVE_POINTS; j++) {
          float flo = flo_of[slot][j];
          float fhi = fhi_of[slot][j];
          int32_t lo_bin = flo > (float)n ? n : (int32_t)flo;
          int32_t hi_bin = fhi > (float)n ? n : (int32_t)fhi;
          if (lo_bin < 0) lo_bin = 0;
          if (lo_bin < l) {
            l = lo_bin;
            while (q > 0 && samp[q - 1] >= l) q--;
          }
          if (hi_bin < 0) hi_bin = 0;
          int32_t end = hi_bin < n ? hi_bin : n;
          if (l < end) {
            float v = wc[k][m][j];
            for (; q < ns && samp[q] < end; q++)
              if (sb[q] > v) sb[q] = v;
            l = end;
          }
        }
        // Lines above the last point's range take the last point's value.
        float v = wc[k][m][PSY_CURVE_POINTS - 1];
        for (; q < ns; q++)
          if (sb[q] > v) sb[q] = v;
      };
      for (int32_t k = lo_curve; k <= hi_curve; k++) render(k, k);
      // The next band's values are laid on this band's own lines, so the result is the lower of
      // the two neighbouring curves. The last band has no neighbour.
      if (i + 1 < PSY_BANDS) render(i + 1, i);
      // Points outside the spectrum get -999, which the searches below treat as unusable.
      for (int32_t j = 0; j < PSY_CURVE_POINTS; j++) out[j + 2] = at_of[j] < 0 ? -999.0f : sb[at_of[j]];
      int32_t j;
      for (j = 0; j < 16; j++)
        if (out[j + 2] > -200.0f) break;
      // The two floats ahead of the points hold the first and last usable point. If none is found
      // the searches stop at 16 and 17, so both indices stay within the curve.
      out[0] = (float)j;
      for (j = PSY_CURVE_POINTS - 1; j > 17; j--)
        if (out[j + 2] > -200.0f) break;
      out[1] = (float)j;
    }
  }
  free(wc);
  return true;
}

// ---------------------------------------------------------------- prepare
int32_t psy_prepare(vorbis_psy_work *p, const vorbis_psy_setting *s, const vorbis_psy_global_setting *g, int32_t n,
                    int32_t rate) {
  // Clearing first lets psy_release run after a partial failure, since pointers not yet set are
  // null. Tables already held by p would be lost, so release it before preparing it again.
  memset(p, 0, sizeof(*p));
  p->n = n;
  p->rate = rate;
  // Only the pointer is kept and the per-block functions read through it, so the setting must
  // outlive p.
  p->setting = s;
  int32_t lines = g->eighth_octave_lines > 0 ? g->eighth_octave_lines : 8;
  p->eighth_octave_lines = lines;
  // the exponent of the power of two nearest lines * 8
  int32_t lg = 0;
  while (lg < 30 && (double)(1 << (lg + 1)) <= (double)lines * 8.0 * 1.41421356237309504880) lg++;
  // Eight lines give 8 * 8 * 1.414 = 90.5, so lg is 6, octave_shift 5 and scale 64 steps to the
  // octave.
  p->octave_shift = lg - 1;
  float scale = (float)(1 << (p->octave_shift + 1));
  p->first_octave = (int32_t)(octave_of(0.25f * (float)rate * 0.5f / (float)n) * scale) - lines;
  int32_t max_octave = (int32_t)(octave_of(((float)n + 0.25f) * (float)rate * 0.5f / (float)n) * scale + 0.5f);
  p->total_octave_lines = max_octave - p->first_octave + 1;
  // Rates from 38000 to 46000 keep this value, 44100 among them.
  p->m_factor = 1.0f;
  if (rate < 26000)
    p->m_factor = 0.0f;
  else if (rate < 38000)
    p->m_factor = 0.94f;
  else if (rate > 46000)
    p->m_factor = 1.275f;

  p->ath = (float *)malloc(sizeof(float) * (size_t)n);
  p->octave = (int32_t *)malloc(sizeof(int32_t) * (size_t)n);
  p->bark = (int32_t *)malloc(sizeof(int32_t) * (size_t)n);
  p->tone_curves = (float *)malloc(sizeof(float) * PSY_BANDS * PSY_CURVE_LEVELS * (2 + PSY_CURVE_POINTS));
  for (int i = 0; i < 3; i++) p->noise_offset[i] = (float *)malloc(sizeof(float) * (size_t)n);
  if (!p->ath || !p->octave || !p->bark || !p->tone_curves || !p->noise_offset[0] || !p->noise_offset[1] ||
      !p->noise_offset[2]) {
    psy_release(p);
    return -1;
  }

  // threshold of hearing per line; lines past the table keep its last value
  int32_t j = 0;
  for (int32_t i = 0; i < ATH_ENTRIES - 1; i++) {
    int32_t endpos = (int32_t)floorf(freq_of_octave((float)(i + 1) * 0.125f - 2.0f) * 2.0f * (float)n /
                                         (float)rate + 0.5f);
    float base = psy_ath_table[i];
    if (j < endpos) {
      float delta = (psy_ath_table[i + 1] - base) / (float)(endpos - j);
      for (; j < endpos && j < n; j++) {
        p->ath[j] = base + 100.0f;
        base += delta;
      }
    }
  }
  for (; j < n; j++) p->ath[j] = j > 0 ? p->ath[j - 1] : psy_ath_table[ATH_ENTRIES - 1] + 100.0f;

  // noise windows in Bark around each line
  {
    // The width of a line in whole Hz: 48000 and n = 1024 give 23.
    int32_t w = rate / (2 * n);
    int32_t lo = -99, hi = 1;
    // the Bark value of every line the windows' edges can reach (-99 to n),
    // worked out once instead of at every step of an edge
    float *barks = (float *)malloc(sizeof(float) * (size_t)(n + 100));
    if (!barks) {
      psy_release(p);
      return -1;
    }
    // Index 0 of barks is line -99, so bark_at can be indexed with negative lines directly.
    for (int32_t k = -99; k <= n; k++) barks[k + 99] = bark_of((float)(w * k));
    const float *bark_at = barks + 99;
    for (int32_t i = 0; i < n; i++) {
      float b = bark_at[i];
      while (lo + s->noise_window_lo_min < i && bark_at[lo] < b - s->noise_window_lo) lo++;
      while (hi <= n && (hi < i + s->noise_window_hi_min || bark_at[hi] < b + s->noise_window_hi)) hi++;
      // packed as (lo - 1) * 65536 + (hi - 1), computed without shifting a negative value
      p->bark[i] = (int32_t)((uint32_t)(lo - 1) * 65536u + (uint32_t)(hi - 1));
    }
    free(barks);
  }

  // Positions count in steps of 1 / scale octave, with the same quarter-line offset as
  // first_octave, so the two can be compared.
  for (int32_t i = 0; i < n; i++)
    p->octave[i] = (int32_t)(octave_of(((float)i + 0.25f) * 0.5f * (float)rate / (float)n) * scale + 0.5f);

  if (!build_tone_curves(p, s, (float)rate * 0.5f / (float)n, n)) {
    psy_release(p);
    return -1;
  }

  for (int32_t i = 0; i < n; i++) {
    // The offsets are given per half octave, hence the factor 2. A position of 7.25 mixes three
    // quarters of band 7 with one quarter of band 8.
    float half = octave_of(((float)i + 0.5f) * (float)rate / (2.0f * (float)n)) * 2.0f;
    // Written as a negated test so that a value that is not a number also becomes 0.
    if (!(half >= 0.0f)) half = 0.0f;
    if (half > PSY_BANDS - 1) half = PSY_BANDS - 1;
    int32_t ih = (int32_t)half;
    float del = half - (float)ih;
    for (int32_t k = 0; k < 3; k++) {
      // The last band has no next one to mix with, so its offset is used as it is.
      if (ih >= PSY_BANDS - 1)
        p->noise_offset[k][i] = s->noise_offsets[k][PSY_BANDS - 1];
      else
        p->noise_offset[k][i] = s->noise_offsets[k][ih] * (1.0f - del) + s->noise_offsets[k][ih + 1] * del;
    }
  }
  return 0;
}

// Clearing the record at the end makes a second call harmless. The setting is not freed, as p does
// not own it.
void psy_release(vorbis_psy_work *p) {
  free(p->ath);
  free(p->octave);
  free(p->bark);
  free(p->tone_curves);
  for (int i = 0; i < 3; i++) free(p->noise_offset[i]);
  memset(p, 0, sizeof(*p));
}

// ---------------------------------------------------------------- noise
void psy_noise_mask(const vorbis_psy_work *p, const float *logmdct, float *noise, float *work) {
  int32_t n = p->n;
  const vorbis_psy_setting *s = p->setting;
  // work must hold 7 * n floats: n for the difference, 5 * n for the sums of the fit and n for the
  // copy d.
  float *sums = work + n;  // 5 * n
  psy_line_fit(n, p->bark, logmdct, noise, 140.0f, -1, sums);
  // The first fit leaves a smooth curve in noise; what remains of the spectrum above or below it
  // is fitted again.
  for (int32_t i = 0; i < n; i++) work[i] = logmdct[i] - noise[i];
  float *m2 = work;
  float *d = (float *)sums + 5 * n;  // one more n
  // The second fit writes its result into work, so its input is copied out first.
  memcpy(d, work, sizeof(float) * (size_t)n);
  psy_line_fit(n, p->bark, d, m2, 0.0f, s->noise_window_fixed, sums);
  for (int32_t i = 0; i < n; i++) {
    float v = m2[i] + 0.5f;
    // Rounds to the nearest compander entry and holds it within the table: 3.6 picks entry 4,
    // while a negative value or one that is not a number picks entry 0.
    int32_t c = v >= PSY_COMPANDER - 1 ? PSY_COMPANDER - 1 : (v > 0.0f ? (int32_t)v : 0);
    noise[i] = noise[i] + s->noise_compander[c];
  }
}

// ---------------------------------------------------------------- offsets
void psy_offset_and_mix(const vorbis_psy_work *p, const float *noise, const float *tone, int32_t sel,
                        float *mask, float *mdct, const float *logmdct) {
  const vorbis_psy_setting *s = p->setting;
  // sel picks matching tone attenuation and noise offset curves out of three, and the last field
  // is set for sel 1 alone.
  const psy_mix_setting m = {s->tone_master_att[sel], s->noise_max_supp, p->m_factor, sel == 1};
  psy_mix_lines(&m, noise, p->noise_offset[sel], tone, mask, mdct, logmdct, p->n);
}

// ---------------------------------------------------------------- residue preparation
void psy_remove_floor(const vorbis_psy_work *p, const float *mdct, const int32_t *floor, float *residue,
                      int32_t lowpass) {
  const float *inv = psy_inverse_floor_table();
  int32_t n = p->n;
  // The kernel gets a limit from 0 to n: a lowpass past the block becomes n and a negative one 0.
  int32_t limit = lowpass < n ? lowpass : n;
  if (limit < 0) limit = 0;
  psy_remove_floor_lines(mdct, floor, inv, residue, limit, n);
}

void psy_normalise_sort(const vorbis_psy_work *p, const float *magnitudes, int32_t *order) {
  const vorbis_psy_setting *s = p->setting;
  // psy_normalise works out the same start, so the order it is given is cut into partitions at the
  // same lines. A start past the block leaves nothing to sort.
  int32_t start = s->normal_start < p->n ? s->normal_start : p->n;
  psy_sort_partitions(magnitudes, order, start, p->n, s->normal_partition);
}

void psy_normalise(const vorbis_psy_work *p, const float *in, float *out, const int32_t *order) {
  const vorbis_psy_setting *s = p->setting;
  int32_t n = p->n;
  int32_t partition = s->normal_partition;
  int32_t start = s->normal_start < n ? s->normal_start : n;
  // The order is passed on only when channel normalisation is on, an order was given and the
  // partition size is positive; otherwise the kernel gets a null pointer.
  int32_t by_partition = s->normal_channel_p && order && partition > 0;
  psy_normalise_lines(in, out, by_partition ? order : nullptr, n, start, partition, s->normal_thresh);
}

// ---------------------------------------------------------------- coupling
void psy_couple_memo(const vorbis_psy_work *p, const vorbis_psy_global_setting *g, const float *mag,
                     const float *ang, float *memo, int32_t limit) {
  (void)g;
  psy_couple_hypot(mag, ang, memo, limit, p->n);
}

void psy_couple_sort(const vorbis_psy_work *p, const float *memo, int32_t *order) {
  psy_sort_partitions(memo, order, 0, p->n, p->setting->normal_partition);
}

void psy_couple(const vorbis_psy_work *p, const vorbis_psy_global_setting *g, const vorbis_mapping0_setting *m,
                psy_couple_input *in, int32_t k, int32_t lowpass) {
  const vorbis_psy_setting *s = p->setting;
  const float *inv = psy_inverse_floor_table();
  int32_t n = p->n;
  for (int32_t i = 0; i < m->coupling_steps; i++) {
    int32_t cm = m->coupling_magnitude[i], ca = m->coupling_angle[i];
    // A pair that is silent in both channels is left untouched. If either has content both are
    // marked, since coupling writes both, and later steps that share a channel see the new flag.
    if (!in->nonzero[cm] && !in->nonzero[ca]) continue;
    in->nonzero[cm] = in->nonzero[ca] = 1;
    const float *rM = in->residue[cm], *rA = in->residue[ca];
    float *qM = in->quant[cm], *qA = in->quant[ca];
    const int32_t *fM = in->floors[cm], *fA = in->floors[ca];
    float prepoint = psy_stereo_thresh[g->coupling_prepoint[k]];
    float postpoint = n > 1000 ? psy_stereo_thresh_limited[g->coupling_postpoint[k]]
                               : psy_stereo_thresh[g->coupling_postpoint[k]];
    // Without point normalisation the whole block is one run.
    int32_t partition = s->normal_point_p && s->normal_partition > 0 ? s->normal_partition : n;
    int32_t limit = g->coupling_pointlimit[s->block_flag][k];
    psy_couple_points pts = {lowpass, limit, prepoint, postpoint, inv, psy_couple_factor};
    for (int32_t j = 0; j < n; j += partition) {
      // The last run may be shorter: n = 100 with partitions of 32 ends with a run of 4 lines at
      // 96.
      int32_t len = j + partition > n ? n - j : partition;
      float acc = psy_couple_lines(&pts, rM, rA, fM, fA, in->memo[i], qM, qA, j, len);
      if (s->normal_point_p && in->sort && in->sort[i]) {
        // What the kernel returns in acc is spent on lines that were quantised to zero, in sorted
        // order, one unit each. With acc = 2.3 and a threshold of 0.5, two lines are raised and
        // 0.3 is dropped.
        for (int32_t t = 0; t < len && acc >= s->normal_thresh; t++) {
          int32_t l = in->sort[i][j + t];
          // Only lines from the point limit up to the lowpass may be raised, and a zero memo is
          // skipped because it gives no sign to use.
          if (l < lowpass && l >= limit && qM[l] == 0.0f && in->memo[i][l] != 0.0f) {
            qM[l] = in->memo[i][l] < 0.0f ? -1.0f : 1.0f;
            acc -= 1.0f;
          }
        }
      }
    }
  }
}
