// AVX2 mixing kernels for volumes 1..128, byte-for-byte equal to the scalar
// ones. The scaled sample is the magnitude times the volume, truncated, with
// the source's sign put back (which is what division toward zero gives), and
// the saturating add is the clip. At full volume the add alone is the mix.
// On 64-bit Windows the stack is only 16-byte aligned; the build encodes
// aligned vector moves as unaligned ones, so spilled values are safe there.
#include "zyn/audio/mix_kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

#define ZYN_MIX_AVX2 __attribute__((target("avx2")))

namespace zyn::audio {

namespace {

ZYN_MIX_AVX2 inline __m256i load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
ZYN_MIX_AVX2 inline void store(uint8_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

// (v * volume) / 128 toward zero for signed bytes and volumes below 128:
// |v| in the high byte of a 16-bit lane times volume * 2, high half, gives
// floor(|v| * volume / 128) <= 127, packed back and signed like v.
ZYN_MIX_AVX2 inline __m256i scale8(__m256i v, __m256i mult) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i mag = _mm256_abs_epi8(v);  // -128 reads as 128 unsigned
  __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(zero, mag), mult);
  __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(zero, mag), mult);
  return _mm256_sign_epi8(_mm256_packus_epi16(lo, hi), v);
}

// (v * volume) / 128 toward zero for 16-bit samples and volumes below 128;
// `mult` holds volume * 512.
ZYN_MIX_AVX2 inline __m256i scale16(__m256i v, __m256i mult) {
  return _mm256_sign_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(v), mult), v);
}

// The steps: a destination and a source vector to the mixed vector.
struct AddS16 {
  ZYN_MIX_AVX2 __m256i operator()(__m256i d, __m256i s) const { return _mm256_adds_epi16(d, s); }
};
struct ScaleAddS16 {
  __m256i mult;
  ZYN_MIX_AVX2 __m256i operator()(__m256i d, __m256i s) const { return _mm256_adds_epi16(d, scale16(s, mult)); }
};
// Big-endian samples: both sides and the result byte-swapped around the step.
template <class Step>
struct Swapped {
  Step step;
  __m256i swap;
  ZYN_MIX_AVX2 __m256i operator()(__m256i d, __m256i s) const {
    return _mm256_shuffle_epi8(step(_mm256_shuffle_epi8(d, swap), _mm256_shuffle_epi8(s, swap)), swap);
  }
};
struct AddS8 {
  ZYN_MIX_AVX2 __m256i operator()(__m256i d, __m256i s) const { return _mm256_adds_epi8(d, s); }
};
struct ScaleAddS8 {
  __m256i mult;
  ZYN_MIX_AVX2 __m256i operator()(__m256i d, __m256i s) const { return _mm256_adds_epi8(d, scale8(s, mult)); }
};
// Unsigned bytes: both sides moved to signed by flipping the top bit, added
// with saturation (the clip to 0..255), moved back, then the ceiling of 254.
template <bool Full>
struct MixU8 {
  __m256i mult, bias, top;
  ZYN_MIX_AVX2 __m256i operator()(__m256i d, __m256i s) const {
    s = _mm256_xor_si256(s, bias);
    if (!Full) s = scale8(s, mult);
    return _mm256_min_epu8(_mm256_xor_si256(_mm256_adds_epi8(_mm256_xor_si256(d, bias), s), bias), top);
  }
};

// The whole 64-byte blocks of a buffer through `step`; returns the bytes
// done. The source block of the next step is loaded before this step's
// stores: a source whose addresses sit just below the destination's in the
// low twelve bits would otherwise wait on those stores.
template <class Step>
ZYN_MIX_AVX2 uint32_t mix_blocks(uint8_t *dst, const uint8_t *src, uint32_t len, const Step &step) {
  if (len < 128) return 0;
  __m256i n0 = load(src), n1 = load(src + 32);
  uint32_t i = 0;
  for (; i + 64 <= len; i += 64) {
    const __m256i s0 = n0, s1 = n1;
    if (i + 128 <= len) n0 = load(src + i + 64), n1 = load(src + i + 96);
    const __m256i r0 = step(load(dst + i), s0), r1 = step(load(dst + i + 32), s1);
    store(dst + i, r0);
    store(dst + i + 32, r1);
  }
  return i;
}

// Bytes before the destination's next 32-byte boundary, mixed by the SSE2
// kernels so that no store of the blocks splits a cache line; none for
// short buffers, and none where `unit` (a sample's size) cannot reach it.
inline uint32_t head_bytes(const uint8_t *dst, uint32_t len, uint32_t unit) {
  const uint32_t head = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(dst) & 31);
  return len >= 256 && head % unit == 0 ? head : 0;
}

}  // namespace

bool mix_have_avx2() {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("avx2");
}

ZYN_MIX_AVX2 void mix_s16_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian) {
  const uint32_t head = head_bytes(dst, len, 2);
  if (head) {
    mix_s16_sse2(dst, src, head, volume, big_endian);
    dst += head, src += head, len -= head;
  }
  const __m256i mult = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(volume * 512)));
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4,
                                        7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const bool full = volume == 128;
  uint32_t i;
  if (big_endian)
    i = full ? mix_blocks(dst, src, len, Swapped<AddS16>{AddS16{}, swap})
             : mix_blocks(dst, src, len, Swapped<ScaleAddS16>{ScaleAddS16{mult}, swap});
  else
    i = full ? mix_blocks(dst, src, len, AddS16{}) : mix_blocks(dst, src, len, ScaleAddS16{mult});
  mix_s16_sse2(dst + i, src + i, len - i, volume, big_endian);
}

ZYN_MIX_AVX2 void mix_s8_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  const uint32_t head = head_bytes(dst, len, 1);
  if (head) {
    mix_s8_sse2(dst, src, head, volume);
    dst += head, src += head, len -= head;
  }
  const uint32_t i = volume == 128
                         ? mix_blocks(dst, src, len, AddS8{})
                         : mix_blocks(dst, src, len, ScaleAddS8{_mm256_set1_epi16(static_cast<int16_t>(volume * 2))});
  mix_s8_sse2(dst + i, src + i, len - i, volume);
}

ZYN_MIX_AVX2 void mix_u8_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  const uint32_t head = head_bytes(dst, len, 1);
  if (head) {
    mix_u8_sse2(dst, src, head, volume);
    dst += head, src += head, len -= head;
  }
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i top = _mm256_set1_epi8(static_cast<char>(254));
  const __m256i mult = _mm256_set1_epi16(static_cast<int16_t>(volume * 2));
  const uint32_t i = volume == 128 ? mix_blocks(dst, src, len, MixU8<true>{mult, bias, top})
                                   : mix_blocks(dst, src, len, MixU8<false>{mult, bias, top});
  mix_u8_sse2(dst + i, src + i, len - i, volume);
}

}  // namespace zyn::audio

#else

namespace zyn::audio {

bool mix_have_avx2() { return false; }
void mix_u8_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) { mix_u8_sse2(dst, src, len, volume); }
void mix_s8_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) { mix_s8_sse2(dst, src, len, volume); }
void mix_s16_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian) {
  mix_s16_sse2(dst, src, len, volume, big_endian);
}

}  // namespace zyn::audio

#endif
