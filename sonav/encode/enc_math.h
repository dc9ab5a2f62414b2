// Elementary functions for the encoder's set-up tables (curves, windows,
// transform twiddles, floor post positions, book models). They are built
// from additions, multiplications and divisions in a fixed order, so every
// platform computes the same bits and an encoder writes the same stream on
// each of them; the C library's versions differ in their last bits between
// platforms. Accurate to a few units in the last place of a double; none of
// them is meant for per-sample work.
#ifndef SONAV_ENCODE_ENC_MATH_H
#define SONAV_ENCODE_ENC_MATH_H

#include <stdint.h>

#include "sonav/decode/codec_internal.h"

double enc_log(double x);    // natural logarithm; -inf for 0, NaN below 0
double enc_exp(double x);    // e to the x
double enc_atan(double x);   // arc tangent, in radians
double enc_sinpi(double x);  // sin(pi x), exactly 0 at whole x
double enc_cospi(double x);  // cos(pi x), exactly 0 at x + 1/2 whole
double enc_powi(double x, int32_t k);  // x to the whole power k (k >= 0)

// Gives a transform set up by vorbis_mdct_init tables of its own, computed
// with the functions above (the shared ones come from the C library). -1 when
// out of memory (the transform then still holds its shared tables).
int32_t enc_mdct_own_tables(vorbis_mdct *m);

#endif
