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

// Tone mask (see psy_tone_mask): the plain point-by-point reference.
struct vorbis_psy_work;
void psy_tone_mask_scalar(const vorbis_psy_work *p, const float *logfft, float *mask, float global_peak,
                          float channel_peak, float *seed, int32_t *stack_work);

#endif
