// Page checksum by carry-less multiplication: the message is folded 64 bytes
// at a time in four 128-bit lanes, the lanes are folded into one, and the
// last 16 bytes of the fold plus the tail go through the table kernel.
//
// The register after a message M is M(x) * x^32 mod P(x) (initial 0), so any
// value congruent to the message modulo P gives the same checksum; folding a
// 128-bit chunk A forward by d bits replaces A * x^d with
// A_hi * (x^(d+64) mod P) + A_lo * (x^d mod P), at most 96 bits wide.
#include "pagra/crc.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#  define PAGRA_HAVE_CLMUL 1
#  include <cpuid.h>
#  include <immintrin.h>
#endif

namespace pagra {

#if PAGRA_HAVE_CLMUL

namespace {

constexpr uint32_t xpow_mod(int d) {
  uint32_t r = 1;
  for (int i = 0; i < d; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  return r;
}

constexpr uint32_t kFold128Lo = xpow_mod(128), kFold128Hi = xpow_mod(192);
constexpr uint32_t kFold512Lo = xpow_mod(512), kFold512Hi = xpow_mod(576);

__attribute__((target("pclmul,ssse3"))) inline __m128i load_be(const unsigned char *p,
                                                                __m128i rev) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), rev);
}

__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

}  // namespace

bool crc_clmul_available() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & (1u << 1)) && (c & (1u << 9));  // PCLMULQDQ, SSSE3
}

__attribute__((target("pclmul,ssse3"))) uint32_t crc_update_clmul(uint32_t crc,
                                                                   const unsigned char *p,
                                                                   size_t n) {
  if (n < 64) return crc_update_slice8(crc, p, n);
  const __m128i rev = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i k1 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  const __m128i k4 = _mm_set_epi64x(kFold512Hi, kFold512Lo);

  // The starting register joins the first four message bytes.
  __m128i a0 = _mm_xor_si128(load_be(p, rev), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i a1 = load_be(p + 16, rev);
  __m128i a2 = load_be(p + 32, rev);
  __m128i a3 = load_be(p + 48, rev);
  p += 64;
  n -= 64;
  while (n >= 64) {
    a0 = _mm_xor_si128(fold(a0, k4), load_be(p, rev));
    a1 = _mm_xor_si128(fold(a1, k4), load_be(p + 16, rev));
    a2 = _mm_xor_si128(fold(a2, k4), load_be(p + 32, rev));
    a3 = _mm_xor_si128(fold(a3, k4), load_be(p + 48, rev));
    p += 64;
    n -= 64;
  }
  __m128i a = _mm_xor_si128(fold(a0, k1), a1);
  a = _mm_xor_si128(fold(a, k1), a2);
  a = _mm_xor_si128(fold(a, k1), a3);
  while (n >= 16) {
    a = _mm_xor_si128(fold(a, k1), load_be(p, rev));
    p += 16;
    n -= 16;
  }
  alignas(16) unsigned char last[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(last), _mm_shuffle_epi8(a, rev));
  return crc_update_slice8(crc_update_slice8(0, last, 16), p, n);
}

#else

bool crc_clmul_available() { return false; }
uint32_t crc_update_clmul(uint32_t crc, const unsigned char *p, size_t n) {
  return crc_update_slice8(crc, p, n);
}

#endif

}  // namespace pagra
