// SSE2 YUV converters (part of every 64-bit x86 processor).
#include "zyn/video/device/yuv_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include "zyn/video/device/yuv_simd.h"

namespace zyn::yuv {
Converter choose_sse2(bool packed, int bytes_per_pixel, int scale) {
  return choose_level<1>(packed, bytes_per_pixel, scale);
}
}  // namespace zyn::yuv

#else

namespace zyn::yuv {
Converter choose_sse2(bool, int, int) { return nullptr; }
}  // namespace zyn::yuv

#endif
