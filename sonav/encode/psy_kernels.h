// Hot kernels of the psychoacoustic model.
#ifndef SONAV_ENCODE_PSY_KERNELS_H
#define SONAV_ENCODE_PSY_KERNELS_H

#include <stdint.h>

// Weighted least-squares line fit over sliding windows (noise estimate).
// bark: per line (lo - 1) * 65536 + (hi - 1); fixed > 0 adds a second pass
// over windows of that fixed width that can only lower the result.
// sums: 5 * n floats of scratch.
void psy_line_fit(int32_t n, const int32_t *bark, const float *f, float *noise, float offset, int32_t fixed,
                  float *sums);
void psy_line_fit_scalar(int32_t n, const int32_t *bark, const float *f, float *noise, float offset,
                         int32_t fixed, float *sums);
// Four windows at a time; the sums are kept in another order (same size).
void psy_line_fit_sse2(int32_t n, const int32_t *bark, const float *f, float *noise, float offset, int32_t fixed,
                       float *sums);

// The mask of n lines from the noise estimate (plus its offsets, held to
// max_supp) and the tone mask (plus toneatt), whichever is higher; with
// attenuate, each line of mdct is scaled down by how far it stands above the
// noise (cx the rate's factor), lines far above it left as they are.
struct psy_mix_setting {
  float toneatt, max_supp, cx;
  int32_t attenuate;
};
void psy_mix_lines(const psy_mix_setting *m, const float *noise, const float *off, const float *tone, float *mask,
                   float *mdct, const float *logmdct, int32_t n);
void psy_mix_lines_scalar(const psy_mix_setting *m, const float *noise, const float *off, const float *tone,
                          float *mask, float *mdct, const float *logmdct, int32_t n);
// Four lines at a time, both cases of the scaling computed and one kept.
void psy_mix_lines_sse2(const psy_mix_setting *m, const float *noise, const float *off, const float *tone,
                        float *mask, float *mdct, const float *logmdct, int32_t n);

// Coupling memo of n lines from the magnitude and angle spectra: below limit
// the signed length of the dipole (sqrt(a^2 - b^2) or sqrt(b^2 - a^2) where
// the signs differ), above it the plain length, signed by the quadrant.
void psy_couple_hypot(const float *mag, const float *ang, float *memo, int32_t limit, int32_t n);
void psy_couple_hypot_scalar(const float *mag, const float *ang, float *memo, int32_t limit, int32_t n);
// Four lines at a time, every case computed and the quadrant's one kept.
void psy_couple_hypot_sse2(const float *mag, const float *ang, float *memo, int32_t limit, int32_t n);

// Coupling of lines [from, from + count) of one magnitude/angle pair: below
// lowpass, lines whose residues are all under the point thresholds (prepoint
// anywhere, postpoint from line limit up) take the memo scaled by the
// floors, rounded, into the magnitude and zero into the angle; the others are
// coupled without loss from the quantised values in qM, qA. Returns the sum
// of the squares of the scaled memos that rounded to zero, in line order.
struct psy_couple_points {
  int32_t lowpass, limit;
  float prepoint, postpoint;
  const float *inverse_floor;  // 256 entries
  const float *factor;         // 32 entries
};
float psy_couple_lines(const psy_couple_points *c, const float *rM, const float *rA, const int32_t *fM,
                       const int32_t *fA, const float *memo, float *qM, float *qA, int32_t from, int32_t count);
// The scalar lines with the sum carried on from acc.
float psy_couple_lines_scalar(const psy_couple_points *c, const float *rM, const float *rA, const int32_t *fM,
                              const int32_t *fA, const float *memo, float *qM, float *qA, int32_t from,
                              int32_t count, float acc);
// Four lines at a time (both ways computed, the tests choosing per lane).
float psy_couple_lines_sse2(const psy_couple_points *c, const float *rM, const float *rA, const int32_t *fM,
                            const int32_t *fA, const float *memo, float *qM, float *qA, int32_t from, int32_t count);

// The residue of n lines: below limit the spectrum over its floor
// (inverse[floor & 255]), kept finite and within +-1e6 (not-a-number to 0);
// 0 from limit up.
void psy_remove_floor_lines(const float *mdct, const int32_t *floor, const float *inverse, float *residue,
                            int32_t limit, int32_t n);
void psy_remove_floor_lines_scalar(const float *mdct, const int32_t *floor, const float *inverse, float *residue,
                                   int32_t limit, int32_t n);
void psy_remove_floor_lines_sse2(const float *mdct, const int32_t *floor, const float *inverse, float *residue,
                                 int32_t limit, int32_t n);

// Noise normalisation of n lines: every line rounded half up, except that
// with an order (the lines of each partition from start on, by falling size)
// each partition's lines under half a step are set to +-1 in that order while
// the partition's energy left stays at or above thresh, and to 0 after.
void psy_normalise_lines(const float *in, float *out, const int32_t *order, int32_t n, int32_t start,
                         int32_t partition, float thresh);
void psy_normalise_lines_scalar(const float *in, float *out, const int32_t *order, int32_t n, int32_t start,
                                int32_t partition, float thresh);
// The rounding four lines at a time and the partitions' energies four
// partitions at a time (a lane each, summed in line order).
void psy_normalise_lines_sse2(const float *in, float *out, const int32_t *order, int32_t n, int32_t start,
                              int32_t partition, float thresh);

// Line numbers of each partition of mag[start..n) in falling order of |mag|,
// equal values in rising line order; order[j - start] for line j.
void psy_sort_partitions(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition);
void psy_sort_partitions_scalar(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition);
// Partitions of 8 and 16 lines ranked by comparisons four at a time.
void psy_sort_partitions_sse2(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition);

// The same ranking in AVX2 (two registers of keys and a count of bits per
// line); only where enc_have_avx2() says the processor has it.
void psy_sort_partitions_avx2(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition);
// Partitions of 16 in AVX-512 (one register of keys, comparisons as masks),
// others as in AVX2; only where enc_have_avx512() says so.
void psy_sort_partitions_avx512(const float *mag, int32_t *order, int32_t start, int32_t n, int32_t partition);

// Tone mask (see psy_tone_mask): the plain point-by-point reference.
struct vorbis_psy_work;
void psy_tone_mask_scalar(const vorbis_psy_work *p, const float *logfft, float *mask, float global_peak,
                          float channel_peak, float *seed, int32_t *stack_work);
// The same mask with the curves laid onto the grid a row of cells at a time
// (the grid kept as `lines` rows of every lines-th cell, in stack_work while
// the curves are seeded) and the merge onto the lines without branches on the
// values.
void psy_tone_mask_sse2(const vorbis_psy_work *p, const float *logfft, float *mask, float global_peak,
                        float channel_peak, float *seed, int32_t *stack_work);
// The chase of the seeds along the grid (n cells), shared by both masks.
void psy_seed_chase(float *seeds, int32_t lines, int32_t n, int32_t *posstack, float *ampstack);

#endif
