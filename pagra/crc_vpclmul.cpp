// Page checksum by carry-less multiplication on 512-bit vectors: four
// 128-bit lanes per register, four registers, 256 bytes per step. The same
// folding as the 128-bit kernel (see crc_clmul.cpp), with wider strides.
// On 64-bit Windows the stack is only 16-byte aligned; the build encodes
// every aligned vector move as an unaligned one (cmake/ZynOptions.cmake), so
// spilled 512-bit registers are safe there too.
#include "pagra/crc.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#  define PAGRA_HAVE_VPCLMUL 1
// The compiler's own 512-bit intrinsics start from undefined registers.
#  if !defined(__clang__)
#    pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#  endif
#  include <immintrin.h>
#endif

namespace pagra {

#if PAGRA_HAVE_VPCLMUL

namespace {

constexpr uint32_t xpow_mod(int d) {
  uint32_t r = 1;
  for (int i = 0; i < d; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  return r;
}

#  define PAGRA_TARGET __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,ssse3")))

PAGRA_TARGET inline __m512i load_be(const unsigned char *p, __m512i rev) {
  return _mm512_shuffle_epi8(_mm512_loadu_si512(p), rev);
}

PAGRA_TARGET inline __m512i fold(__m512i a, __m512i k) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11));
}

PAGRA_TARGET inline __m128i fold1(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

PAGRA_TARGET inline __m512i constant(int d) {
  return _mm512_broadcast_i32x4(_mm_set_epi64x(xpow_mod(d + 64), xpow_mod(d)));
}

}  // namespace

bool crc_vpclmul_available() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul");
}

PAGRA_TARGET uint32_t crc_update_vpclmul(uint32_t crc, const unsigned char *p, size_t n) {
  if (n < 256) return crc_update_clmul(crc, p, n);
  static const __m512i k2048 = constant(2048);
  static const __m512i k512 = constant(512);
  const __m128i k128 = _mm_set_epi64x(xpow_mod(192), xpow_mod(128));
  const __m512i rev = _mm512_broadcast_i32x4(
      _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));

  __m512i a0 = _mm512_xor_si512(load_be(p, rev),
                                _mm512_zextsi128_si512(_mm_set_epi32(static_cast<int>(crc), 0, 0, 0)));
  __m512i a1 = load_be(p + 64, rev), a2 = load_be(p + 128, rev), a3 = load_be(p + 192, rev);
  p += 256;
  n -= 256;
  while (n >= 256) {
    a0 = _mm512_xor_si512(fold(a0, k2048), load_be(p, rev));
    a1 = _mm512_xor_si512(fold(a1, k2048), load_be(p + 64, rev));
    a2 = _mm512_xor_si512(fold(a2, k2048), load_be(p + 128, rev));
    a3 = _mm512_xor_si512(fold(a3, k2048), load_be(p + 192, rev));
    p += 256;
    n -= 256;
  }
  __m512i a = _mm512_xor_si512(fold(a0, k512), a1);
  a = _mm512_xor_si512(fold(a, k512), a2);
  a = _mm512_xor_si512(fold(a, k512), a3);
  while (n >= 64) {
    a = _mm512_xor_si512(fold(a, k512), load_be(p, rev));
    p += 64;
    n -= 64;
  }
  // Lane 0 holds the earliest bytes.
  __m128i acc = _mm512_extracti32x4_epi32(a, 0);
  acc = _mm_xor_si128(fold1(acc, k128), _mm512_extracti32x4_epi32(a, 1));
  acc = _mm_xor_si128(fold1(acc, k128), _mm512_extracti32x4_epi32(a, 2));
  acc = _mm_xor_si128(fold1(acc, k128), _mm512_extracti32x4_epi32(a, 3));
  const __m128i rev1 = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  while (n >= 16) {
    acc = _mm_xor_si128(fold1(acc, k128),
                        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), rev1));
    p += 16;
    n -= 16;
  }
  alignas(16) unsigned char last[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(last), _mm_shuffle_epi8(acc, rev1));
  return crc_update_slice8(crc_update_slice8(0, last, 16), p, n);
}

#else

bool crc_vpclmul_available() { return false; }
uint32_t crc_update_vpclmul(uint32_t crc, const unsigned char *p, size_t n) {
  return crc_update_clmul(crc, p, n);
}

#endif

}  // namespace pagra
