// The AVX-512 mixing loops for long buffers, included by mix_avx512.cpp
// under a pragma that compiles every function here (lambdas included) for
// AVX-512 with byte and word lanes.
//
// The destination is worked through in 64-byte aligned blocks (a masked
// first block brings it to the boundary, masked last blocks end it), so no
// store and no load of the destination splits a cache line. A source at a
// whole number of dwords from its own 64-byte boundary is read as aligned
// blocks out of which each vector is cut by a dword permute (a load split
// across two lines costs more than the permute); any other source is
// loaded unaligned. The source runs one block ahead of the stores, so a
// source whose addresses sit just below the destination's in the low twelve
// bits never waits on them.
#pragma once

// Bytes up to the destination's next 64-byte boundary.
inline uint32_t head_bytes(const uint8_t *dst) { return static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(dst) & 63); }

inline __mmask64 first_bytes(uint32_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

// `step` turns a destination and a source vector into the mixed vector;
// masked-off lanes read as zero and are never written.
template <class Step>
inline void mix_aligned(uint8_t *dst, const uint8_t *src, uint32_t len, Step step) {
  const uint32_t head = head_bytes(dst);
  if (head) {
    const __mmask64 m = first_bytes(head);
    _mm512_mask_storeu_epi8(dst, m, step(_mm512_maskz_loadu_epi8(m, dst), _mm512_maskz_loadu_epi8(m, src)));
  }
  uint8_t *d = dst + head;
  const uint8_t *s = src + head;
  const uint32_t n = len - head;
  uint32_t i = 0;
  const uint32_t off = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s) & 63);
  if (off % 4 == 0 && off) {
    // Vector i is dwords off/4..off/4+15 of the aligned blocks at i and i + 64.
    const __m512i idx = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(off / 4)),
                                         _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const uint8_t *sa = s - off;
    __m512i lo = _mm512_maskz_loadu_epi8(~0ull << off, sa);  // nothing before s is read
    for (; i + 192 - off <= n; i += 128) {
      const __m512i mid = _mm512_load_si512(sa + i + 64), hi = _mm512_load_si512(sa + i + 128);
      const __m512i v0 = _mm512_permutex2var_epi32(lo, idx, mid), v1 = _mm512_permutex2var_epi32(mid, idx, hi);
      lo = hi;
      const __m512i r0 = step(_mm512_load_si512(d + i), v0), r1 = step(_mm512_load_si512(d + i + 64), v1);
      _mm512_store_si512(d + i, r0);
      _mm512_store_si512(d + i + 64, r1);
    }
    for (; i + 128 - off <= n; i += 64) {
      const __m512i hi = _mm512_load_si512(sa + i + 64);
      const __m512i v = _mm512_permutex2var_epi32(lo, idx, hi);
      lo = hi;
      _mm512_store_si512(d + i, step(_mm512_load_si512(d + i), v));
    }
  } else if (n >= 128) {
    __m512i next = _mm512_loadu_si512(s);
    for (; i + 128 <= n; i += 64) {
      const __m512i v = next;
      next = _mm512_loadu_si512(s + i + 64);
      _mm512_store_si512(d + i, step(_mm512_load_si512(d + i), v));
    }
  }
  for (; i < n; i += 64) {
    const __mmask64 m = first_bytes(n - i);
    _mm512_mask_storeu_epi8(d + i, m, step(_mm512_maskz_loadu_epi8(m, d + i), _mm512_maskz_loadu_epi8(m, s + i)));
  }
}

// 16-bit samples (an odd last byte is left alone); the destination must
// start on a sample's boundary relative to its 64-byte blocks (an even
// address).
template <bool BigEndian>
void mix_s16_long(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  len &= ~1u;
  const __m512i swap = _mm512_set_epi64(0x0E0F0C0D0A0B0809, 0x0607040502030001, 0x0E0F0C0D0A0B0809,
                                        0x0607040502030001, 0x0E0F0C0D0A0B0809, 0x0607040502030001,
                                        0x0E0F0C0D0A0B0809, 0x0607040502030001);
  if (volume == 128) {
    mix_aligned(dst, src, len, [&](__m512i d, __m512i s) {
      if (!BigEndian) return _mm512_adds_epi16(d, s);
      return _mm512_shuffle_epi8(_mm512_adds_epi16(_mm512_shuffle_epi8(d, swap), _mm512_shuffle_epi8(s, swap)),
                                 swap);
    });
    return;
  }
  // d + (s * volume) / 128 toward zero: the magnitude times volume * 512,
  // high half, added to or taken from the destination by the source's
  // sign, both with saturation.
  const __m512i mult = _mm512_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(volume * 512)));
  mix_aligned(dst, src, len, [&](__m512i d, __m512i s) {
    if (BigEndian) d = _mm512_shuffle_epi8(d, swap), s = _mm512_shuffle_epi8(s, swap);
    const __mmask32 neg = _mm512_movepi16_mask(s);
    const __m512i m = _mm512_mulhi_epu16(_mm512_abs_epi16(s), mult);
    const __m512i r = _mm512_mask_subs_epi16(_mm512_adds_epi16(d, m), neg, d, m);
    return BigEndian ? _mm512_shuffle_epi8(r, swap) : r;
  });
}

// |v| * volume / 128, truncated, for signed bytes and volumes below 128:
// |v| in the high byte of a 16-bit lane times volume * 2, high half. The
// magnitude of -128 reads as 128 unsigned.
inline __m512i scaled_magnitude8(__m512i v, __m512i mult) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i mag = _mm512_abs_epi8(v);
  const __m512i lo = _mm512_mulhi_epu16(_mm512_unpacklo_epi8(zero, mag), mult);
  const __m512i hi = _mm512_mulhi_epu16(_mm512_unpackhi_epi8(zero, mag), mult);
  return _mm512_packus_epi16(lo, hi);
}

// Signed bytes: the scaled magnitude added to or taken from the destination
// by the source's sign, with saturation (the clip to -128..127).
void mix_s8_long(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  if (volume == 128) {
    mix_aligned(dst, src, len, [&](__m512i d, __m512i s) { return _mm512_adds_epi8(d, s); });
    return;
  }
  const __m512i mult = _mm512_set1_epi16(static_cast<int16_t>(volume * 2));
  mix_aligned(dst, src, len, [&](__m512i d, __m512i s) {
    const __m512i m = scaled_magnitude8(s, mult);
    return _mm512_mask_subs_epi8(_mm512_adds_epi8(d, m), _mm512_movepi8_mask(s), d, m);
  });
}

// Unsigned bytes: the source moved to signed by flipping its top bit, its
// scaled magnitude added to or taken from the destination with unsigned
// saturation (the clip to 0..255), then capped at 254. At full volume both
// sides are moved to signed and added.
void mix_u8_long(uint8_t *dst, const uint8_t *src, uint32_t len, int volume) {
  const __m512i bias = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i top = _mm512_set1_epi8(static_cast<char>(254));
  if (volume == 128) {
    mix_aligned(dst, src, len, [&](__m512i d, __m512i s) {
      const __m512i sum = _mm512_adds_epi8(_mm512_xor_si512(d, bias), _mm512_xor_si512(s, bias));
      return _mm512_min_epu8(_mm512_xor_si512(sum, bias), top);
    });
    return;
  }
  const __m512i mult = _mm512_set1_epi16(static_cast<int16_t>(volume * 2));
  mix_aligned(dst, src, len, [&](__m512i d, __m512i s) {
    const __m512i c = _mm512_xor_si512(s, bias);
    const __m512i m = scaled_magnitude8(c, mult);
    return _mm512_min_epu8(_mm512_mask_subs_epu8(_mm512_adds_epu8(d, m), _mm512_movepi8_mask(c), d, m), top);
  });
}
