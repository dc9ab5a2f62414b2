// Page checksum by carry-less multiplication: the message is folded 128 bytes
// at a time in eight 128-bit lanes, the lanes are folded into one, and the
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
constexpr uint32_t kFold1024Lo = xpow_mod(1024), kFold1024Hi = xpow_mod(1088);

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
  if (n < 128) return crc_update_slice8(crc, p, n);
  const __m128i rev = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i k1 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  const __m128i k8 = _mm_set_epi64x(kFold1024Hi, kFold1024Lo);

  // The starting register joins the first four message bytes.
  __m128i a0 = _mm_xor_si128(load_be(p, rev), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i a1 = load_be(p + 16, rev), a2 = load_be(p + 32, rev), a3 = load_be(p + 48, rev);
  __m128i a4 = load_be(p + 64, rev), a5 = load_be(p + 80, rev), a6 = load_be(p + 96, rev);
  __m128i a7 = load_be(p + 112, rev);
  p += 128;
  n -= 128;
  while (n >= 128) {
    a0 = _mm_xor_si128(fold(a0, k8), load_be(p, rev));
    a1 = _mm_xor_si128(fold(a1, k8), load_be(p + 16, rev));
    a2 = _mm_xor_si128(fold(a2, k8), load_be(p + 32, rev));
    a3 = _mm_xor_si128(fold(a3, k8), load_be(p + 48, rev));
    a4 = _mm_xor_si128(fold(a4, k8), load_be(p + 64, rev));
    a5 = _mm_xor_si128(fold(a5, k8), load_be(p + 80, rev));
    a6 = _mm_xor_si128(fold(a6, k8), load_be(p + 96, rev));
    a7 = _mm_xor_si128(fold(a7, k8), load_be(p + 112, rev));
    p += 128;
    n -= 128;
  }
  __m128i acc = a0;
  const __m128i rest[7] = {a1, a2, a3, a4, a5, a6, a7};
  for (const __m128i &next : rest) acc = _mm_xor_si128(fold(acc, k1), next);
  while (n >= 16) {
    acc = _mm_xor_si128(fold(acc, k1), load_be(p, rev));
    p += 16;
    n -= 16;
  }
  alignas(16) unsigned char last[16];
  _mm_store_si128(reinterpret_cast<__m128i *>(last), _mm_shuffle_epi8(acc, rev));
  return crc_update_slice8(crc_update_slice8(0, last, 16), p, n);
}

#else

bool crc_clmul_available() { return false; }
uint32_t crc_update_clmul(uint32_t crc, const unsigned char *p, size_t n) {
  return crc_update_slice8(crc, p, n);
}

#endif

}  // namespace pagra
