// The in-place filters of the audio conversion chain. Each one converts
// cvt->converted_length bytes of cvt->buffer arriving in `format`, updates
// converted_length and hands its output format to the next filter in the
// chain. Growing filters walk backwards, shrinking ones forwards.
#pragma once

#include <cstdint>

#include "zyn/zyn_audio.h"

namespace zyn::audio {

void filter_byteswap(ZYN_AudioCVT *cvt, uint16_t format);
void filter_sign(ZYN_AudioCVT *cvt, uint16_t format);
void filter_narrow(ZYN_AudioCVT *cvt, uint16_t format);
void filter_widen_le(ZYN_AudioCVT *cvt, uint16_t format);
void filter_widen_be(ZYN_AudioCVT *cvt, uint16_t format);
void filter_duplicate(ZYN_AudioCVT *cvt, uint16_t format);
void filter_stereo_to_six(ZYN_AudioCVT *cvt, uint16_t format);
void filter_stereo_to_four(ZYN_AudioCVT *cvt, uint16_t format);
void filter_six_to_two(ZYN_AudioCVT *cvt, uint16_t format);
void filter_six_to_four(ZYN_AudioCVT *cvt, uint16_t format);
void filter_four_to_two(ZYN_AudioCVT *cvt, uint16_t format);
void filter_average(ZYN_AudioCVT *cvt, uint16_t format);
void filter_rate_double_1(ZYN_AudioCVT *cvt, uint16_t format);
void filter_rate_double_2(ZYN_AudioCVT *cvt, uint16_t format);
void filter_rate_double_4(ZYN_AudioCVT *cvt, uint16_t format);
void filter_rate_double_6(ZYN_AudioCVT *cvt, uint16_t format);
void filter_rate_halve_1(ZYN_AudioCVT *cvt, uint16_t format);
void filter_rate_halve_2(ZYN_AudioCVT *cvt, uint16_t format);
void filter_rate_halve_4(ZYN_AudioCVT *cvt, uint16_t format);
void filter_rate_halve_6(ZYN_AudioCVT *cvt, uint16_t format);

}  // namespace zyn::audio
