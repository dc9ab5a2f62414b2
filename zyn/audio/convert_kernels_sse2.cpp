// The conversion kernels in SSE2 (the 64-bit instruction set's own vectors).
#include "zyn/audio/convert_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)

#define ZYN_CVT_LEVEL sse2
#include "zyn/audio/convert_kernels_simd.h"

const zyn::audio::CvtKernel *zyn::audio::cvt_kernels_sse2() { return sse2::table(); }

#else

const zyn::audio::CvtKernel *zyn::audio::cvt_kernels_sse2() { return nullptr; }

#endif
