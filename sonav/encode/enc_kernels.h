// Vector kernels of the encoder and the switch between them and their scalar
// references. Every vector kernel gives the same bits as its reference, so the
// encoder's output does not depend on the switch.
#ifndef SONAV_ENCODE_ENC_KERNELS_H
#define SONAV_ENCODE_ENC_KERNELS_H

#include <stdint.h>
#include <string.h>

#include "sonav/decode/codec_internal.h"

// 1 (the default) picks the vector kernels where the machine has them, 0 the
// scalar references; returns the previous setting. For tests and benchmarks.
int32_t enc_kernels_set_simd(int32_t on);
int32_t enc_kernels_simd(void);
// With the vector kernels on, 1 (the default) lets the AVX2 ones run where
// the processor has them, 0 keeps to SSE2; returns the previous setting.
int32_t enc_kernels_set_avx2(int32_t on);
// 1 when the AVX2 kernels are to run now; the AVX-512 ones run under the
// same switch where the processor has AVX-512 too.
int32_t enc_kernels_avx2(void);
int32_t enc_kernels_avx512(void);
int32_t enc_have_avx512(void);

// Forward MDCT of the encoder (vorbis_mdct_forward is the reference).
void enc_mdct_forward(vorbis_mdct *m, const float *in, float *out);
void enc_mdct_forward_simd(vorbis_mdct *m, const float *in, float *out);

// 1 where the processor runs AVX2 (and the bit count that comes with it).
int32_t enc_have_avx2(void);
// Slots (counts of the cut points not above each value) of the first values
// of vec, sixteen and then eight at a time; returns how many it did (the
// rest are left to the caller).
int32_t enc_count_slots_avx2(const float *vec, int32_t values, const float *cut, int32_t cuts, int32_t *slot);

// Forward real FFT of the tonal analysis with its radix-4 passes four
// butterflies at a time (rfft_forward_scalar is the reference).
struct vorbis_rfft;
void rfft_forward_simd(vorbis_rfft *f, float *data);

// The MDCT's radix-2 FFT passes from half-span h down to 8 in AVX2 over Q
// points (only where the processor has it); returns the half-span left.
int32_t enc_fft_passes_avx2(float *re, float *im, const float *twr, const float *twi, int32_t Q, int32_t h);

// Nearest entry of a book to the dim values at a, which it then overwrites
// with the entry; -1 when the book has none (vorbis_book_nearest with step 1
// is the reference).
int32_t enc_book_nearest(const vorbis_codebook *b, float *a);
int32_t enc_book_nearest_scalar(const vorbis_codebook *b, float *a);
int32_t enc_book_nearest_simd(const vorbis_codebook *b, float *a);

// count vectors of the book's dimension, one after another at vec: the entry
// of each into entries (-1 for none) and the entry's values taken off vec.
// The scalar reference is vorbis_book_nearest vector by vector.
#define ENC_RUN_MAX 64
void enc_quantise_run(const vorbis_codebook *b, float *vec, int32_t count, int32_t *entries);
void enc_quantise_run_scalar(const vorbis_codebook *b, float *vec, int32_t count, int32_t *entries);
void enc_quantise_run_simd(const vorbis_codebook *b, float *vec, int32_t count, int32_t *entries);

// The log power spectrum of a half-complex FFT of n values, in place: line 0
// and the pairs (r_k, i_k) to scale_db + 0.5 dB(r^2 + i^2) + 0.345 at line
// k; returns the largest.
float enc_log_power(float *data, int32_t n, float scale_db);
float enc_log_power_scalar(float *data, int32_t n, float scale_db);
float enc_log_power_sse2(float *data, int32_t n, float scale_db);

// out[j] = dB(in[j]) + 0.345 (the fast estimate), n lines.
void enc_log_magnitude(const float *in, float *out, int32_t n);
void enc_log_magnitude_scalar(const float *in, float *out, int32_t n);
void enc_log_magnitude_sse2(const float *in, float *out, int32_t n);

// The input as the analysis takes it, in place: values that are not numbers
// and infinities become 0, magnitudes are held to 1e4.
void enc_sanitise(float *p, int32_t n);
void enc_sanitise_scalar(float *p, int32_t n);
void enc_sanitise_sse2(float *p, int32_t n);

// The loudest of n values and start (a value that is not a number never
// wins); zeros of either sign count as equal. For the floor's reach check.
float floor1_peak(const float *v, int32_t n, float start);
float floor1_peak_scalar(const float *v, int32_t n, float start);
float floor1_peak_sse2(const float *v, int32_t n, float start);

// Levels of the floor fit for lines 0..n-1: m = the mask, held to at most
// depth dB below the spectrum, and raised to lowest where it lies below
// lowest while the spectrum lies above it; level = m quantised to 0..1023 (1/7.3142857 dB
// steps, 0 for what lies below the range); above = the spectrum plus atten
// reaches m.
void floor1_line_levels(const float *mask, const float *mdct, int32_t n, float depth, float lowest, float atten, int32_t *level,
                        uint8_t *above);
void floor1_line_levels_scalar(const float *mask, const float *mdct, int32_t n, float depth, float lowest, float atten,
                               int32_t *level, uint8_t *above);
void floor1_line_levels_sse2(const float *mask, const float *mdct, int32_t n, float depth, float lowest, float atten,
                             int32_t *level, uint8_t *above);

// Whether the straight line from (x0, y0) to (x1, y1) misfits the levels
// (floor1_line_levels): 1 when a point above the mask lies more than
// max_over below or max_under above its level, or, where the bounds allow,
// when the mean squared misfit exceeds max_error.
struct floor1_line_bounds {
  float max_over, max_under, max_error;
};
int32_t floor1_line_misfit(const floor1_line_bounds *b, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           const int32_t *level, const uint8_t *above);
int32_t floor1_line_misfit_scalar(const floor1_line_bounds *b, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                  const int32_t *level, const uint8_t *above);
int32_t floor1_line_misfit_sse2(const floor1_line_bounds *b, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                const int32_t *level, const uint8_t *above);

// The largest |x| of n values, at least 0 (values that are not numbers are
// passed over).
float enc_abs_max(const float *x, int32_t n);
float enc_abs_max_scalar(const float *x, int32_t n);
float enc_abs_max_sse2(const float *x, int32_t n);

// out = a[0], b[0], a[1], b[1], ... for n pairs.
void enc_interleave2(const float *a, const float *b, float *out, int32_t n);
void enc_interleave2_scalar(const float *a, const float *b, float *out, int32_t n);
void enc_interleave2_sse2(const float *a, const float *b, float *out, int32_t n);

// Holds n values within +-reach.
void enc_clamp(float *q, int32_t n, float reach);
void enc_clamp_scalar(float *q, int32_t n, float reach);
void enc_clamp_sse2(float *q, int32_t n, float reach);

#endif
