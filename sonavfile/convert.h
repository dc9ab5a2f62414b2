// PCM output conversion: float channel arrays to interleaved integers.
#pragma once

#include <cstdint>

namespace sonavfile {

// Reference conversion of `samples` frames from `channels` float arrays:
// v = trunc(x * scale + 0.5) clipped to the word range (clipping done in
// float, so out-of-range and non-finite values are safe); unsigned output
// adds the offset; 16-bit words in the requested byte order.
void convert_scalar(unsigned char *out, float *const *pcm, int32_t channels, int32_t samples,
                    int32_t word, bool sgned, bool bigendian);

// Native-order signed 16-bit, SSE2 where available; equal to the scalar
// conversion.
void convert_s16_native(int16_t *out, float *const *pcm, int32_t channels, int32_t samples);

// Dispatches to the fastest variant for the requested layout.
void convert(unsigned char *out, float *const *pcm, int32_t channels, int32_t samples,
             int32_t word, bool sgned, bool bigendian);

}  // namespace sonavfile
