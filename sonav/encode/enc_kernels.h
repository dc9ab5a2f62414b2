// Vector kernels of the encoder and the switch between them and their scalar
// references. Every vector kernel gives the same bits as its reference, so the
// encoder's output does not depend on the switch.
#ifndef SONAV_ENCODE_ENC_KERNELS_H
#define SONAV_ENCODE_ENC_KERNELS_H

#include <stdint.h>

#include "sonav/decode/codec_internal.h"

// 1 (the default) picks the vector kernels where the machine has them, 0 the
// scalar references; returns the previous setting. For tests and benchmarks.
int32_t enc_kernels_set_simd(int32_t on);
int32_t enc_kernels_simd(void);

// Forward MDCT of the encoder (vorbis_mdct_forward is the reference).
void enc_mdct_forward(vorbis_mdct *m, const float *in, float *out);
void enc_mdct_forward_simd(vorbis_mdct *m, const float *in, float *out);

// Nearest entry of a book to the dim values at a, which it then overwrites
// with the entry; -1 when the book has none (vorbis_book_nearest with step 1
// is the reference).
int32_t enc_book_nearest(const vorbis_codebook *b, float *a);
int32_t enc_book_nearest_scalar(const vorbis_codebook *b, float *a);
int32_t enc_book_nearest_simd(const vorbis_codebook *b, float *a);

#endif
