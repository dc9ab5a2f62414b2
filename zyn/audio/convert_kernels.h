// The loops of the conversion filters, apart from the chain: each kernel
// works in place on a buffer whose room for growth the planner guarantees.
// The scalar kernels are the reference; the SSE2 and AVX2 ones give the same
// bytes and are chosen at run time.
#pragma once

#include <cstdint>

namespace zyn::audio {

// Sample kinds in the order the kernel ids use them.
enum CvtKind { kU8, kS8, kU16LE, kS16LE, kU16BE, kS16BE, kKinds };

enum CvtKernelId {
  kSwap16,             // n 16-bit samples, bytes swapped
  kSign8,              // n bytes, top bit flipped
  kSign16LE,           // n little-endian 16-bit samples, top bit flipped
  kSign16BE,           // n big-endian 16-bit samples
  kNarrowLE,           // n 16-bit samples to their high bytes
  kNarrowBE,
  kWidenLE,            // n bytes to 16-bit samples with the byte on top
  kWidenBE,
  kDup8,               // n bytes, each written twice
  kDup16,              // n 16-bit samples, each written twice
  kExpand4,            // + kind: n stereo frames to four channels
  kExpand6 = kExpand4 + kKinds,  // + kind: n stereo frames to six channels
  kKeep6to2_8 = kExpand6 + kKinds,  // n frames of six channels, the first two kept
  kKeep6to2_16,
  kKeep6to4_8,
  kKeep6to4_16,
  kKeep4to2_8,
  kKeep4to2_16,
  kAverage,            // + kind: n pairs of samples to their mean
  kDouble = kAverage + kKinds,  // + frame size index: n frames, each repeated
  kHalve = kDouble + 6,         // + frame size index: n frames out, every other one kept
  // Whole chains in one pass (the same bytes as their filters one after
  // another over the converted length):
  kS16StereoToU8Mono = kHalve + 6,  // n S16LE stereo frames to U8 mono (sign, narrow, average)
  kS16StereoToU8MonoHalf,           // n bytes out: every other S16LE stereo frame to U8 mono
  kU8MonoToS16Stereo,               // n U8 samples to S16LE stereo (sign, widen, duplicate)
  kU8MonoToS16StereoDouble,         // n U8 samples to S16LE stereo, each frame twice
  kCvtKernels
};

// Frame sizes of the rate kernels, in bytes, by index.
constexpr uint32_t kCvtFrameSizes[6] = {1, 2, 4, 6, 8, 12};

using CvtKernel = void (*)(uint8_t *buf, uint32_t n);

// The kernel tables of each level; null where a level is not compiled in or
// the processor lacks it.
const CvtKernel *cvt_kernels_scalar();
const CvtKernel *cvt_kernels_sse2();
const CvtKernel *cvt_kernels_avx2();
// The widest level this processor runs.
const CvtKernel *cvt_kernels();

}  // namespace zyn::audio
