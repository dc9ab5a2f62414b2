// Planning and running audio conversions: a short chain of in-place filters
// chosen once by ZYN_BuildAudioCVT and run by ZYN_ConvertAudio.
#include "zyn/audio/convert_filters.h"

#include <climits>

#include "zyn/audio/convert_kernels.h"
#include "zyn/zyn_audio.h"
#include "zyn/zyn_core.h"

namespace {

using namespace zyn::audio;

// At most this many filters; the slot after the last one stays empty.
constexpr int kMaxFilters = ZYN_AUDIOCVT_MAX_FILTERS - 1;

// Collects filters for one conversion and tracks the buffer sizes they need. Too many filters only
// set `overflow`, which ZYN_BuildAudioCVT checks once at the end.
struct Plan {
  ZYN_AudioCVT *cvt;
  int count = 0;
  bool overflow = false;
  void add(ZYN_AudioFilter f) {
    if (count >= kMaxFilters) {
      overflow = true;
      return;
    }
    cvt->filters[count++] = f;
  }
  // The multiplier takes growth steps only, the ratio takes every step. Narrowing 16-bit mono and
  // then duplicating it gives multiplier 2 and ratio 0.5 * 2 = 1, so the multiplier is an upper
  // bound for the room needed.
  void grow(int mult, double ratio) {
    cvt->size_multiplier *= mult;
    cvt->size_ratio *= ratio;
  }
};

bool known_width(uint16_t format) {
  int w = format & 0xFF;
  return w == 8 || w == 16;
}

// Chains common enough to run as one pass: the filters from the start of the
// list (ending it), the format they start from and the single kernel doing
// all their steps. The kernel counts its input in `unit` bytes, writes
// `out_per_unit` bytes per unit (or, shrinking, takes `in_per_out` bytes per
// byte out); lengths that are not whole units drop their tail as the filters
// do.
struct FusedChain {
  ZYN_AudioFilter steps[4];
  int count;
  uint16_t source_format;
  int kernel;
  uint32_t in_per_out;    // shrinking chains: input bytes per output byte
  uint32_t out_per_unit;  // growing chains: output bytes per input byte
};

const FusedChain kFused[] = {
    {{filter_sign, filter_narrow, filter_average, filter_rate_halve_1}, 4, ZYN_AUDIO_S16LSB,
     kS16StereoToU8MonoHalf, 8, 0},
    {{filter_sign, filter_narrow, filter_average}, 3, ZYN_AUDIO_S16LSB, kS16StereoToU8Mono, 4, 0},
    {{filter_sign, filter_widen_le, filter_duplicate, filter_rate_double_2}, 4, ZYN_AUDIO_U8,
     kU8MonoToS16StereoDouble, 0, 8},
    {{filter_sign, filter_widen_le, filter_duplicate}, 3, ZYN_AUDIO_U8, kU8MonoToS16Stereo, 0, 4},
};

// Runs the planned chain as one kernel when it is one of kFused; false
// leaves the chain to its filters.
bool run_fused(ZYN_AudioCVT *cvt) {
  const uint32_t len = static_cast<uint32_t>(cvt->converted_length);
  if (len > static_cast<uint32_t>(INT_MAX) / 8) return false;
  for (const FusedChain &f : kFused) {
    if (cvt->source_format != f.source_format || cvt->filters[f.count]) continue;
    bool same = true;
    for (int i = 0; i < f.count && same; ++i) same = cvt->filters[i] == f.steps[i];
    if (!same) continue;
    if (f.in_per_out) {
      const uint32_t n = len / f.in_per_out;
      cvt_kernels()[f.kernel](cvt->buffer, n);
      cvt->converted_length = static_cast<int32_t>(n);
    } else {
      cvt_kernels()[f.kernel](cvt->buffer, len);
      cvt->converted_length = static_cast<int32_t>(len * f.out_per_unit);
    }
    cvt->next_filter = f.count;
    return true;
  }
  return false;
}

}  // namespace

// Returns 1 when filters are needed, 0 when the data can be used as it is, and -1 with the error
// stored. After a 1 the caller must set `length` and `buffer` before ZYN_ConvertAudio.
extern "C" int ZYN_BuildAudioCVT(ZYN_AudioCVT *cvt, uint16_t src_format, uint8_t src_channels,
                                 int src_rate, uint16_t dst_format, uint8_t dst_channels,
                                 int dst_rate) {
  if (!cvt) {
    ZYN_SetError("ZYN_BuildAudioCVT(): no conversion record");
    return -1;
  }
  cvt->is_needed = 0;
  cvt->next_filter = 0;
  for (auto &f : cvt->filters) f = nullptr;
  cvt->size_multiplier = 1;
  cvt->size_ratio = 1.0;
  cvt->rate_step = 0.0;
  cvt->source_format = src_format;
  cvt->target_format = dst_format;

  if (!known_width(src_format) || !known_width(dst_format)) {
    ZYN_SetError("Unsupported audio format");
    return -1;
  }
  if (src_channels == 0 || dst_channels == 0) {
    ZYN_SetError("Invalid number of audio channels");
    return -1;
  }
  if (src_rate <= 0 || dst_rate <= 0) {
    ZYN_SetError("Invalid audio rate");
    return -1;
  }

  Plan plan{cvt};
  const int src_width = src_format & 0xFF, dst_width = dst_format & 0xFF;

  // Byte order, then sign, then width.
  if (src_width == 16 && dst_width == 16 && ((src_format ^ dst_format) & 0x1000))
    plan.add(filter_byteswap);
  // Sign comes before width because the narrowing and widening filters keep the sign bit of the
  // format they receive.
  if ((src_format ^ dst_format) & 0x8000) plan.add(filter_sign);
  if (src_width != dst_width) {
    if (dst_width == 8) {
      plan.add(filter_narrow);
      plan.grow(1, 0.5);
    } else {
      plan.add((dst_format & 0x1000) ? filter_widen_be : filter_widen_le);
      plan.grow(2, 2.0);
    }
  }

  // Channels.
  int c = src_channels;
  const int d = dst_channels;
  if (c != d) {
    // Mono becomes stereo first, so the four and six channel expansions below can start from a
    // pair.
    if (c == 1 && d > 1) {
      plan.add(filter_duplicate);
      plan.grow(2, 2.0);
      c = 2;
    }
    if (c == 2 && d == 6) {
      plan.add(filter_stereo_to_six);
      plan.grow(3, 3.0);
      c = 6;
    }
    if (c == 2 && d == 4) {
      plan.add(filter_stereo_to_four);
      plan.grow(2, 2.0);
      c = 4;
    }
    while (2 * c <= d) {
      plan.add(filter_duplicate);
      plan.grow(2, 2.0);
      c *= 2;
    }
    // Reductions also go through stereo: six to one keeps the front pair here, then averages it
    // below.
    if (c == 6 && d <= 2) {
      plan.add(filter_six_to_two);
      plan.grow(1, 1.0 / 3.0);
      c = 2;
    }
    if (c == 6 && d == 4) {
      plan.add(filter_six_to_four);
      plan.grow(1, 2.0 / 3.0);
      c = 4;
    }
    if (c == 4 && d <= 2) {
      plan.add(filter_four_to_two);
      plan.grow(1, 0.5);
      c = 2;
    }
    while (c % 2 == 0 && c / 2 >= d) {
      plan.add(filter_average);
      plan.grow(1, 0.5);
      c /= 2;
    }
    // Layouts the steps cannot reach end here, for example 4 to 6 or 3 to 1.
    if (c != d) {
      ZYN_SetError("Cannot convert %d audio channels to %d", static_cast<int>(src_channels), d);
      return -1;
    }
  }

  // Rate: only by powers of two, repeating or dropping whole frames.
  if (src_rate / 100 != dst_rate / 100) {
    ZYN_AudioFilter step = nullptr;
    int mult;
    double ratio;
    uint32_t hi, lo;
    const bool down = src_rate > dst_rate;
    // The frame size depends on the channel count after the channel steps, so c selects the
    // filter, not src_channels.
    switch (c) {
      case 1: step = down ? filter_rate_halve_1 : filter_rate_double_1; break;
      case 2: step = down ? filter_rate_halve_2 : filter_rate_double_2; break;
      case 4: step = down ? filter_rate_halve_4 : filter_rate_double_4; break;
      case 6: step = down ? filter_rate_halve_6 : filter_rate_double_6; break;
      default:
        ZYN_SetError("Rate conversion of %d audio channels not supported", c);
        return -1;
    }
    if (down) {
      mult = 1;
      ratio = 0.5;
      hi = static_cast<uint32_t>(src_rate);
      lo = static_cast<uint32_t>(dst_rate);
    } else {
      mult = 2;
      ratio = 2.0;
      hi = static_cast<uint32_t>(dst_rate);
      lo = static_cast<uint32_t>(src_rate);
    }
    // Doubles the lower rate while it stays within the higher one. From 11025 to 44100 takes two
    // steps; from 22050 to 48000 takes one and stops at 44100, leaving the remaining difference
    // unconverted.
    while ((2 * static_cast<uint64_t>(lo)) / 100 <= hi / 100 && !plan.overflow) {
      plan.add(step);
      plan.grow(mult, ratio);
      lo *= 2;
    }
  }

  if (plan.overflow) {
    // Clears the partial chain, so no half-planned conversion can be run from this record.
    for (auto &f : cvt->filters) f = nullptr;
    ZYN_SetError("Audio conversion needs too many steps");
    return -1;
  }
  if (plan.count > 0) {
    cvt->is_needed = 1;
    cvt->length = 0;
    cvt->buffer = nullptr;
    cvt->filters[plan.count] = nullptr;
  }
  return cvt->is_needed;
}

extern "C" int ZYN_ConvertAudio(ZYN_AudioCVT *cvt) {
  if (!cvt || !cvt->buffer) {
    ZYN_SetError("No buffer allocated for conversion");
    return -1;
  }
  if (cvt->length < 0) {
    ZYN_SetError("Invalid conversion length");
    return -1;
  }
  cvt->converted_length = cvt->length;
  if (cvt->filters[0] && !run_fused(cvt)) {
    cvt->next_filter = 0;
    cvt->filters[0](cvt, cvt->source_format);
  }
  return 0;
}
