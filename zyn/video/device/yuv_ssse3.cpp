// SSSE3 YUV converters: absolute values and signs in one instruction each,
// and 24-bit pixels squeezed by byte shuffles. The whole file is built for
// SSSE3 and used only when the processor has it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zyn/video/device/yuv_kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC target("ssse3")
#include "zyn/video/device/yuv_simd.h"
#pragma GCC pop_options

namespace zyn::yuv {
Converter choose_ssse3(bool packed, int bytes_per_pixel, int scale) {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  if (!__builtin_cpu_supports("ssse3")) return nullptr;
  return choose_level<2>(packed, bytes_per_pixel, scale);
}
}  // namespace zyn::yuv

#else

namespace zyn::yuv {
Converter choose_ssse3(bool, int, int) { return nullptr; }
}  // namespace zyn::yuv

#endif
