// The conversion kernels in AVX2, used where the processor has it. On 64-bit
// Windows the stack is only 16-byte aligned; the build encodes aligned vector
// moves as unaligned ones, so spilled 256-bit values are safe there too.
#include "zyn/audio/convert_kernels.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)

#include <cstdint>
#include <cstring>

// Every function of the kernels, lambdas included, is compiled for AVX2:
// clang takes that as an attribute pushed over them, gcc as a target pragma.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define ZYN_CVT_LEVEL avx2
#define ZYN_CVT_AVX2 1
#include "zyn/audio/convert_kernels_simd.h"
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

const zyn::audio::CvtKernel *zyn::audio::cvt_kernels_avx2() {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("avx2") ? avx2::table() : nullptr;
}

#else

const zyn::audio::CvtKernel *zyn::audio::cvt_kernels_avx2() { return nullptr; }

#endif
