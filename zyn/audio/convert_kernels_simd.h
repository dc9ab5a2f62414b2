// The vector conversion kernels, written once and compiled per instruction
// set (convert_kernels_sse2.cpp, convert_kernels_avx2.cpp) inside the
// namespace ZYN_CVT_LEVEL. The buffer is worked through in chunks: a chunk's
// input is copied aside, then turned into its output by a loop over separate
// buffers, which the compiler turns into vector code. Shrinking kernels walk
// forwards (a chunk's output ends at or before its input ends), growing ones
// backwards (a chunk's output starts at or after its input starts), so no
// chunk overwrites input that is still to be read. Little-endian machines only.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "zyn/audio/convert_kernels.h"

namespace zyn::audio::ZYN_CVT_LEVEL {

namespace {

constexpr uint32_t kChunk = 1536;  // bytes of input per chunk (a multiple of every frame size)

constexpr bool is16(int kind) { return kind >= kU16LE; }
constexpr bool is_be(int kind) { return kind >= kU16BE; }
constexpr bool is_signed(int kind) { return kind == kS8 || kind == kS16LE || kind == kS16BE; }

inline uint16_t ld16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void st16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint16_t bswap(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

template <uint32_t In, uint32_t Out, class Op>
inline void shrink(uint8_t *buf, uint32_t n, Op op) {
  constexpr uint32_t K = kChunk / In;
  alignas(64) uint8_t tmp[K * In];
  uint32_t i = 0;
  for (; i + K <= n; i += K) {
    std::memcpy(tmp, buf + static_cast<size_t>(i) * In, K * In);
    op(tmp, buf + static_cast<size_t>(i) * Out, K);
  }
  if (i < n) {
    std::memcpy(tmp, buf + static_cast<size_t>(i) * In, (n - i) * In);
    op(tmp, buf + static_cast<size_t>(i) * Out, n - i);
  }
}

template <uint32_t In, uint32_t Out, class Op>
inline void grow(uint8_t *buf, uint32_t n, Op op) {
  constexpr uint32_t K = kChunk / In;
  alignas(64) uint8_t tmp[K * In];
  for (uint32_t i = n; i > 0;) {
    const uint32_t k = i >= K ? K : i;
    i -= k;
    std::memcpy(tmp, buf + static_cast<size_t>(i) * In, k * In);
    op(tmp, buf + static_cast<size_t>(i) * Out, k);
  }
}

void swap16(uint8_t *p, uint32_t n) {
  for (size_t i = 0; i < n; ++i) st16(p + 2 * i, bswap(ld16(p + 2 * i)));
}

void sign8(uint8_t *p, uint32_t n) {
  for (size_t i = 0; i < n; ++i) p[i] ^= 0x80;
}

template <int Hi>
void sign16(uint8_t *p, uint32_t n) {
  const uint16_t m = Hi ? 0x8000 : 0x0080;
  for (size_t i = 0; i < n; ++i) st16(p + 2 * i, static_cast<uint16_t>(ld16(p + 2 * i) ^ m));
}

template <int Hi>
void narrow(uint8_t *buf, uint32_t n) {
  shrink<2, 1>(buf, n, [](const uint8_t *__restrict in, uint8_t *__restrict out, size_t k) {
    for (size_t j = 0; j < k; ++j) out[j] = static_cast<uint8_t>(Hi ? ld16(in + 2 * j) >> 8 : ld16(in + 2 * j));
  });
}

#ifdef ZYN_CVT_AVX2
// Bytes to 16-bit samples with the byte on top (Hi) or below, straight in the
// buffer from the last 32-byte block back as repeat_units_direct below does.
template <int Hi>
void widen_direct(uint8_t *buf, uint32_t n) {
  const uint32_t whole = n & ~31u;
  for (uint32_t i = n; i-- > whole;) st16(buf + 2 * static_cast<size_t>(i), static_cast<uint16_t>(Hi ? buf[i] << 8 : buf[i]));
  const __m256i zero = _mm256_setzero_si256();
  for (uint32_t i = whole; i > 0;) {
    i -= 32;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + i));
    const __m256i lo = Hi ? _mm256_unpacklo_epi8(zero, v) : _mm256_unpacklo_epi8(v, zero);
    const __m256i hi = Hi ? _mm256_unpackhi_epi8(zero, v) : _mm256_unpackhi_epi8(v, zero);
    uint8_t *o = buf + 2 * static_cast<size_t>(i);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}
#endif

template <int Hi>
void widen(uint8_t *buf, uint32_t n) {
#ifdef ZYN_CVT_AVX2
  widen_direct<Hi>(buf, n);
  return;
#endif
  grow<1, 2>(buf, n, [](const uint8_t *__restrict in, uint8_t *__restrict out, size_t k) {
    for (size_t j = 0; j < k; ++j) st16(out + 2 * j, static_cast<uint16_t>(Hi ? in[j] << 8 : in[j]));
  });
}

#ifdef ZYN_CVT_AVX2
// Each unit of W bytes (1, 2 or 4) written twice, straight in the buffer from
// the last 32-byte block back (a block's output starts at or after its input,
// and its load comes before its stores): the unit interleaved with itself in
// each half, the halves put in order.
template <uint32_t W>
void repeat_units_direct(uint8_t *buf, uint32_t n) {
  constexpr uint32_t per = 32 / W;
  const uint32_t whole = n - n % per;
  for (uint32_t i = n; i-- > whole;) {
    uint8_t u[W];
    std::memcpy(u, buf + W * static_cast<size_t>(i), W);
    std::memcpy(buf + 2 * W * static_cast<size_t>(i) + W, u, W);
    std::memcpy(buf + 2 * W * static_cast<size_t>(i), u, W);
  }
  for (uint32_t i = whole; i > 0;) {
    i -= per;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + W * static_cast<size_t>(i)));
    __m256i lo, hi;
    if (W == 1) {
      lo = _mm256_unpacklo_epi8(v, v);
      hi = _mm256_unpackhi_epi8(v, v);
    } else if (W == 2) {
      lo = _mm256_unpacklo_epi16(v, v);
      hi = _mm256_unpackhi_epi16(v, v);
    } else {
      lo = _mm256_unpacklo_epi32(v, v);
      hi = _mm256_unpackhi_epi32(v, v);
    }
    uint8_t *o = buf + 2 * W * static_cast<size_t>(i);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}
#endif

void dup8(uint8_t *buf, uint32_t n) {
#ifdef ZYN_CVT_AVX2
  repeat_units_direct<1>(buf, n);
  return;
#endif
  grow<1, 2>(buf, n, [](const uint8_t *__restrict in, uint8_t *__restrict out, size_t k) {
    for (size_t j = 0; j < k; ++j) st16(out + 2 * j, static_cast<uint16_t>(in[j] * 0x0101));
  });
}

void dup16(uint8_t *buf, uint32_t n) {
#ifdef ZYN_CVT_AVX2
  repeat_units_direct<2>(buf, n);
  return;
#endif
  grow<2, 4>(buf, n, [](const uint8_t *__restrict in, uint8_t *__restrict out, size_t k) {
    for (size_t j = 0; j < k; ++j) {
      uint32_t v = ld16(in + 2 * j) * 0x10001u;
      std::memcpy(out + 4 * j, &v, 4);
    }
  });
}

// A sample as a signed value centred on zero; back with the bias and wrap.
template <int Kind>
inline int centred(const uint8_t *p) {
  if (is16(Kind)) {
    int v = is_be(Kind) ? bswap(ld16(p)) : ld16(p);
    return is_signed(Kind) ? static_cast<int16_t>(v) : v - 32768;
  }
  return is_signed(Kind) ? static_cast<int8_t>(p[0]) : p[0] - 128;
}
template <int Kind>
inline void put(uint8_t *p, int v) {
  if (is16(Kind)) {
    uint16_t u = static_cast<uint16_t>(is_signed(Kind) ? v : v + 32768);
    st16(p, is_be(Kind) ? bswap(u) : u);
  } else {
    p[0] = static_cast<uint8_t>(is_signed(Kind) ? v : v + 128);
  }
}

inline int half(int v) { return (v + static_cast<int>(static_cast<unsigned>(v) >> 31)) >> 1; }  // toward zero

// Stereo to four or six channels, a frame read as one word and written as
// two or three: the pair itself (unchanged bytes), the two differences from
// the centre c = L/2 + R/2 of the zero-centred values, and c twice.
#ifdef ZYN_CVT_AVX2
// The first frame of a growing kernel's vector blocks: the one whose output
// starts on a 32-byte boundary (no store of the blocks then splits a cache
// line), where one of the first `Block` frames gives that; the frames below
// it are done one at a time after the blocks, those above the last whole
// block before them. (The channel expansions keep their blocks at frame 0:
// shifted, they ran slower.)
template <uint32_t OutBytes, uint32_t Block>
inline uint32_t first_block_frame(const uint8_t *buf, uint32_t n) {
  for (uint32_t i = 0; i < Block && i + Block <= n; ++i)
    if ((reinterpret_cast<uintptr_t>(buf) + OutBytes * i) % 32 == 0) return i;
  return 0;
}

// Three streams of units (dwords or words) interleaved: every stream has
// been rotated within its 128-bit lanes so that each unit already sits at
// its place in the piece of 16 bytes it goes to, and the three pieces of
// each lane, p0..p2, are blends of the streams. The pieces are put in order
// across the lanes: lane 0's fill the first vector and the low half of the
// second, lane 1's the rest.
inline void store_pieces(uint8_t *o, __m256i p0, __m256i p1, __m256i p2) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm256_permute2x128_si256(p0, p1, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), _mm256_blend_epi32(p2, p0, 0xF0));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 64), _mm256_permute2x128_si256(p1, p2, 0x31));
}

// S16LE stereo to four or six channels straight in the buffer, eight frames
// at a time from the last block back (a block's output starts at or after
// its input, and its loads come before its stores). The centre from the
// halves toward zero, the differences from the swapped pair; six channels
// interleave the three dwords of each frame (pair, differences, centre
// twice): within a lane, frame j's pair goes to dword 3j mod 4 of its piece,
// its differences to 3j + 1 mod 4, its centre to 3j + 2 mod 4.
template <int Out>
inline void expand_s16_frame(uint8_t *buf, uint32_t i) {
  const int l = static_cast<int16_t>(ld16(buf + 4 * i)), r = static_cast<int16_t>(ld16(buf + 4 * i + 2));
  const int c = half(l) + half(r);
  const int s[6] = {l, r, r - c, l - c, c, c};
  for (int k = Out - 1; k >= 0; --k) st16(buf + 2 * Out * i + 2 * k, static_cast<uint16_t>(s[k]));
}

template <int Out>
void expand_s16_direct(uint8_t *buf, uint32_t n) {
  const uint32_t whole = n & ~7u;
  for (uint32_t i = n; i-- > whole;) expand_s16_frame<Out>(buf, i);
  const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,  //
                                        2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  for (uint32_t i = whole; i > 0;) {
    i -= 8;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + 4 * static_cast<size_t>(i)));
    const __m256i h = _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 15)), 1);
    const __m256i c = _mm256_add_epi16(h, _mm256_shuffle_epi8(h, swap));
    const __m256i d = _mm256_sub_epi16(_mm256_shuffle_epi8(v, swap), c);
    uint8_t *o = buf + 2 * Out * static_cast<size_t>(i);
    if (Out == 4) {
      const __m256i lo = _mm256_unpacklo_epi32(v, d), hi = _mm256_unpackhi_epi32(v, d);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm256_permute2x128_si256(lo, hi, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
    } else {
      // pieces: P0 D0 C0 P1 | D1 C1 P2 D2 | C2 P3 D3 C3
      const __m256i x = _mm256_shuffle_epi32(v, 0x6C);  // P0 P3 P2 P1
      const __m256i y = _mm256_shuffle_epi32(d, 0xB1);  // D1 D0 D3 D2
      const __m256i z = _mm256_shuffle_epi32(c, 0xC6);  // C2 C1 C0 C3
      // piece k takes stream (4k + dword) mod 3 at each dword
      store_pieces(o, _mm256_blend_epi32(_mm256_blend_epi32(x, y, 0x22), z, 0x44),
                   _mm256_blend_epi32(_mm256_blend_epi32(y, z, 0x22), x, 0x44),
                   _mm256_blend_epi32(_mm256_blend_epi32(z, x, 0x22), y, 0x44));
    }
  }
}

// U8 stereo to four or six channels, sixteen frames at a time from the last
// block back as above: the centre and differences worked out in bytes, then
// the frame's words (pair, differences, centre twice) interleaved: within a lane, frame j's pair goes
// to word 3j mod 8 of its piece, its differences to 3j + 1 mod 8, its
// centre to 3j + 2 mod 8.
constexpr int8_t rotated_word_byte(int b, int stream) {
  const int p = (b & 15) / 2, j = (3 * ((p - stream + 8) % 8)) % 8;  // 3 * 3 = 1 mod 8
  return static_cast<int8_t>(2 * j + (b & 1));
}
struct ExpandU8Rotations {
  int8_t idx[3][32];
};
constexpr ExpandU8Rotations expand_u8_rotations() {
  ExpandU8Rotations t{};
  for (int s = 0; s < 3; ++s)
    for (int b = 0; b < 32; ++b) t.idx[s][b] = rotated_word_byte(b, s);
  return t;
}
constexpr ExpandU8Rotations kExpandU8 = expand_u8_rotations();

template <int Out>
inline void expand_u8_frame(uint8_t *buf, uint32_t i) {
  const int l = buf[2 * i] - 128, r = buf[2 * i + 1] - 128;
  const int c = half(l) + half(r);
  const int s[6] = {l, r, l - c, r - c, c, c};
  for (int k = Out - 1; k >= 0; --k) buf[Out * i + k] = static_cast<uint8_t>(s[k] + 128);
}

template <int Out>
void expand_u8_direct(uint8_t *buf, uint32_t n) {
  const uint32_t whole = n & ~15u;
  for (uint32_t i = n; i-- > whole;) expand_u8_frame<Out>(buf, i);
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80)), zero = _mm256_setzero_si256();
  const __m256i low7 = _mm256_set1_epi8(0x7F);
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                        1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i rot0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kExpandU8.idx[0]));
  const __m256i rot1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kExpandU8.idx[1]));
  const __m256i rot2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kExpandU8.idx[2]));
  for (uint32_t i = whole; i > 0;) {
    i -= 16;
    // In bytes, modulo 256 as the stored samples are. g = half(v - 128) + 64:
    // the rounding-up average of v with 0 below 128 (ceil(v / 2)), with 255
    // from 128 on (128 + floor(v / 2)), less its top bit. The centre plus
    // 128 is the sum of the frame's two g (in both bytes), the differences
    // are v less the centre.
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + 2 * static_cast<size_t>(i)));
    const __m256i g = _mm256_and_si256(_mm256_avg_epu8(v, _mm256_cmpgt_epi8(zero, v)), low7);
    const __m256i m = _mm256_add_epi8(g, _mm256_shuffle_epi8(g, swap));
    const __m256i d = _mm256_xor_si256(_mm256_sub_epi8(v, m), bias);
    uint8_t *o = buf + Out * static_cast<size_t>(i);
    if (Out == 4) {
      const __m256i lo = _mm256_unpacklo_epi16(v, d), hi = _mm256_unpackhi_epi16(v, d);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm256_permute2x128_si256(lo, hi, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
    } else {
      const __m256i x = _mm256_shuffle_epi8(v, rot0), y = _mm256_shuffle_epi8(d, rot1), z = _mm256_shuffle_epi8(m, rot2);
      // piece k takes stream (8k + word) mod 3 at each word
      store_pieces(o, _mm256_blend_epi16(_mm256_blend_epi16(x, y, 0x92), z, 0x24),
                   _mm256_blend_epi16(_mm256_blend_epi16(z, x, 0x92), y, 0x24),
                   _mm256_blend_epi16(_mm256_blend_epi16(y, z, 0x92), x, 0x24));
    }
  }
}
#endif

template <int Out, int Kind>
void expand(uint8_t *buf, uint32_t n) {
#ifdef ZYN_CVT_AVX2
  if constexpr (Kind == kS16LE) {
    expand_s16_direct<Out>(buf, n);
    return;
  }
  if constexpr (Kind == kU8) {
    expand_u8_direct<Out>(buf, n);
    return;
  }
#endif
  constexpr uint32_t ss = is16(Kind) ? 2 : 1;
  grow<2 * ss, Out * ss>(buf, n, [](const uint8_t *__restrict in, uint8_t *__restrict out, size_t k) {
    for (size_t j = 0; j < k; ++j) {
      if (ss == 2) {
        uint32_t f;
        std::memcpy(&f, in + 4 * j, 4);
        const uint32_t v = is_be(Kind) ? ((f & 0x00FF00FFu) << 8) | ((f >> 8) & 0x00FF00FFu) : f;
        const int l = is_signed(Kind) ? static_cast<int16_t>(v) : static_cast<int>(v & 0xFFFF) - 32768;
        const int r = is_signed(Kind) ? static_cast<int32_t>(v) >> 16 : static_cast<int>(v >> 16) - 32768;
        const int c = half(l) + half(r);
        const uint32_t bias = is_signed(Kind) ? 0 : 0x80008000u;
        uint32_t d = ((static_cast<uint32_t>(r - c) & 0xFFFF) | (static_cast<uint32_t>(l - c) << 16)) ^ bias;
        uint32_t m = ((static_cast<uint32_t>(c) & 0xFFFF) * 0x10001u) ^ bias;
        if (is_be(Kind)) {
          d = ((d & 0x00FF00FFu) << 8) | ((d >> 8) & 0x00FF00FFu);
          m = ((m & 0x00FF00FFu) << 8) | ((m >> 8) & 0x00FF00FFu);
        }
        uint8_t *o = out + Out * 2 * j;
        std::memcpy(o, &f, 4);
        std::memcpy(o + 4, &d, 4);
        if (Out == 6) std::memcpy(o + 8, &m, 4);
      } else {
        const uint16_t f = ld16(in + 2 * j);
        const int l = is_signed(Kind) ? static_cast<int8_t>(f) : (f & 0xFF) - 128;
        const int r = is_signed(Kind) ? static_cast<int8_t>(f >> 8) : (f >> 8) - 128;
        const int c = half(l) + half(r);
        const uint16_t bias = is_signed(Kind) ? 0 : 0x8080;
        const uint16_t d = static_cast<uint16_t>(((static_cast<unsigned>(l - c) & 0xFF) | ((static_cast<unsigned>(r - c) & 0xFF) << 8)) ^ bias);
        const uint16_t m = static_cast<uint16_t>(((static_cast<unsigned>(c) & 0xFF) * 0x101u) ^ bias);
        uint8_t *o = out + Out * j;
        st16(o, f);
        st16(o + 2, d);
        if (Out == 6) st16(o + 4, m);
      }
    }
  });
}

#ifdef ZYN_CVT_AVX2
// The first eight bytes of each twelve, four frames a time straight in the
// buffer: dwords 0, 1, 3, 4, 6, 7 of the block permuted into place from one
// load and 9, 10 taken where a second load (from dword 3) already has them.
// The store ends before the next block's input starts.
inline void keep_12_8_direct(uint8_t *buf, uint32_t n) {
  const __m256i idx = _mm256_setr_epi32(0, 1, 3, 4, 6, 7, 6, 7);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint8_t *p = buf + 12 * static_cast<size_t>(i);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 12));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + 8 * static_cast<size_t>(i)),
                        _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, idx), b, 0xC0));
  }
  for (; i < n; ++i) std::memmove(buf + 8 * static_cast<size_t>(i), buf + 12 * static_cast<size_t>(i), 8);
}
#endif

template <uint32_t InBytes, uint32_t OutBytes>
void keep(uint8_t *buf, uint32_t n) {
#ifdef ZYN_CVT_AVX2
  if constexpr (InBytes == 12 && OutBytes == 8) {
    keep_12_8_direct(buf, n);
    return;
  }
#endif
  shrink<InBytes, OutBytes>(buf, n, [](const uint8_t *__restrict in, uint8_t *__restrict out, size_t k) {
    for (size_t j = 0; j < k; ++j) std::memcpy(out + OutBytes * j, in + InBytes * j, OutBytes);
  });
}

// Each pair read as one word (contiguous loads vectorize better than two
// strided ones); the signed mean rounds toward zero as division does.
// The mean of each pair of U8 or S16LE samples straight in the buffer, a
// block's loads before its store (which ends before the next block's input
// starts): U8 as the sum of the even and odd bytes in words, halved and
// packed; S16 summed by a multiply-add, halved toward zero and packed.
template <int Kind>
void average_direct(uint8_t *buf, uint32_t n) {
  size_t j = 0;
#ifdef ZYN_CVT_AVX2
  {
    const __m256i low = _mm256_set1_epi16(0x00FF), ones = _mm256_set1_epi16(1);
    for (; j + 32 <= n; j += 32) {
      __m256i r;
      if (Kind == kU8) {
        const uint8_t *p = buf + 2 * j;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        const __m256i ma = _mm256_srli_epi16(_mm256_add_epi16(_mm256_and_si256(a, low), _mm256_srli_epi16(a, 8)), 1);
        const __m256i mb = _mm256_srli_epi16(_mm256_add_epi16(_mm256_and_si256(b, low), _mm256_srli_epi16(b, 8)), 1);
        r = _mm256_permute4x64_epi64(_mm256_packus_epi16(ma, mb), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + j), r);
      } else {
        // thirty-two samples out as two stores of sixteen
        for (int h = 0; h < 2; ++h) {
          const uint8_t *p = buf + 4 * (j + 16 * h);
          __m256i ta = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), ones), tb = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)), ones);
          ta = _mm256_srai_epi32(_mm256_add_epi32(ta, _mm256_srli_epi32(ta, 31)), 1);
          tb = _mm256_srai_epi32(_mm256_add_epi32(tb, _mm256_srli_epi32(tb, 31)), 1);
          r = _mm256_permute4x64_epi64(_mm256_packs_epi32(ta, tb), 0xD8);
          _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + 2 * (j + 16 * h)), r);
        }
      }
    }
  }
#endif
  {
    const __m128i low = _mm_set1_epi16(0x00FF), ones = _mm_set1_epi16(1);
    auto ld = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    for (; j + 16 <= n; j += 16) {
      if (Kind == kU8) {
        const uint8_t *p = buf + 2 * j;
        const __m128i a = ld(p), b = ld(p + 16);
        const __m128i ma = _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(a, low), _mm_srli_epi16(a, 8)), 1);
        const __m128i mb = _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(b, low), _mm_srli_epi16(b, 8)), 1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(buf + j), _mm_packus_epi16(ma, mb));
      } else {
        for (int h = 0; h < 2; ++h) {
          const uint8_t *p = buf + 4 * (j + 8 * h);
          __m128i ta = _mm_madd_epi16(ld(p), ones), tb = _mm_madd_epi16(ld(p + 16), ones);
          ta = _mm_srai_epi32(_mm_add_epi32(ta, _mm_srli_epi32(ta, 31)), 1);
          tb = _mm_srai_epi32(_mm_add_epi32(tb, _mm_srli_epi32(tb, 31)), 1);
          _mm_storeu_si128(reinterpret_cast<__m128i *>(buf + 2 * (j + 8 * h)), _mm_packs_epi32(ta, tb));
        }
      }
    }
  }
  for (; j < n; ++j) {
    if (Kind == kU8) {
      buf[j] = static_cast<uint8_t>((buf[2 * j] + buf[2 * j + 1]) >> 1);
    } else {
      const int t = static_cast<int16_t>(ld16(buf + 4 * j)) + static_cast<int16_t>(ld16(buf + 4 * j + 2));
      st16(buf + 2 * j, static_cast<uint16_t>(t / 2));
    }
  }
}

template <int Kind>
void average(uint8_t *buf, uint32_t n) {
  if constexpr (Kind == kU8 || Kind == kS16LE) {
    average_direct<Kind>(buf, n);
    return;
  }
  constexpr uint32_t ss = is16(Kind) ? 2 : 1;
  shrink<2 * ss, ss>(buf, n, [](const uint8_t *__restrict in, uint8_t *__restrict out, size_t k) {
    for (size_t j = 0; j < k; ++j) {
      if (ss == 2) {
        uint32_t w;
        std::memcpy(&w, in + 4 * j, 4);
        if (is_be(Kind)) w = ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
        int32_t t = is_signed(Kind) ? static_cast<int32_t>(static_cast<int16_t>(w)) + (static_cast<int32_t>(w) >> 16)
                                    : static_cast<int32_t>((w & 0xFFFF) + (w >> 16));
        uint16_t m = static_cast<uint16_t>(is_signed(Kind) ? (t + static_cast<int32_t>(static_cast<uint32_t>(t) >> 31)) >> 1
                                                           : t >> 1);
        st16(out + 2 * j, is_be(Kind) ? bswap(m) : m);
      } else {
        const uint16_t w = ld16(in + 2 * j);
        int t = is_signed(Kind) ? static_cast<int8_t>(w) + static_cast<int8_t>(w >> 8) : (w & 0xFF) + (w >> 8);
        out[j] = static_cast<uint8_t>(is_signed(Kind) ? (t + static_cast<int>(static_cast<unsigned>(t) >> 31)) >> 1
                                                      : t >> 1);
      }
    }
  });
}

// Frames of 6 and 12 bytes are moved as 8 and 16: the extra bytes land
// where the next store of the same pass writes, so every frame but a chunk's
// last (moved exactly) takes one load and one store per copy.
template <uint32_t FS>
constexpr uint32_t kWide = FS == 6 ? 8 : FS == 12 ? 16 : FS;

#ifdef ZYN_CVT_AVX2
// Rate conversion of 12-byte frames in AVX2 straight in the buffer, a period
// of three output vectors (eight output frames) at a time. Halving: each
// output dword comes from input dword src(g), gathered by permutes from one
// or two loads covering it (`a` from dword lo_a, `b` from lo_b, `from_b`
// choosing).
struct Rate12Plan {
  int lo_a[3], lo_b[3];
  int idx_a[3][8], idx_b[3][8];
  int from_b[3];  // blend masks
};
constexpr Rate12Plan rate12_halve_plan() {
  Rate12Plan t{};
  for (int o = 0; o < 3; ++o) {
    int src[8], lo = 1 << 30, hi = 0;
    for (int k = 0; k < 8; ++k) {
      const int g = 8 * o + k;
      src[k] = 6 * (g / 3) + g % 3;
      lo = src[k] < lo ? src[k] : lo;
      hi = src[k] > hi ? src[k] : hi;
    }
    const int last = 48 - 8;  // loads stay within the period's input
    lo = lo < last ? lo : last;
    t.lo_a[o] = lo;
    t.lo_b[o] = hi - 7 > lo ? hi - 7 : lo;
    for (int k = 0; k < 8; ++k) {
      const bool b = src[k] > lo + 7;
      t.idx_a[o][k] = b ? 0 : src[k] - lo;
      t.idx_b[o][k] = b ? src[k] - t.lo_b[o] : 0;
      if (b) t.from_b[o] |= 1 << k;
    }
  }
  return t;
}
constexpr Rate12Plan kRate12Halve = rate12_halve_plan();

// One period: `in` holds its 192 bytes of input, `out` gets 96 bytes; every
// load is made before the first store.
inline void rate12_halve_period(const uint8_t *in, uint8_t *out) {
  const Rate12Plan &t = kRate12Halve;
  __m256i r[3];
  for (int o = 0; o < 3; ++o) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4 * t.lo_a[o]));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4 * t.lo_b[o]));
    const __m256i ia = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t.idx_a[o]));
    const __m256i ib = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(t.idx_b[o]));
    const __m256i m = _mm256_cmpgt_epi32(
        _mm256_and_si256(_mm256_set1_epi32(t.from_b[o]), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128)),
        _mm256_setzero_si256());
    r[o] = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(a, ia), _mm256_permutevar8x32_epi32(b, ib), m);
  }
  for (int o = 0; o < 3; ++o) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * o), r[o]);
}

// Doubling: each output vector draws on at most eight consecutive input
// dwords (dwords 0-4, 3-8 and 7-11 of the period's twelve), so one load and
// one permute make it.
inline void rate_double_12_period(const uint8_t *in, uint8_t *out) {
  const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
  const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 12));
  const __m256i a2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 16));
  const __m256i r0 = _mm256_permutevar8x32_epi32(a0, _mm256_setr_epi32(0, 1, 2, 0, 1, 2, 3, 4));
  const __m256i r1 = _mm256_permutevar8x32_epi32(a1, _mm256_setr_epi32(2, 0, 1, 2, 3, 4, 5, 3));
  const __m256i r2 = _mm256_permutevar8x32_epi32(a2, _mm256_setr_epi32(3, 4, 5, 6, 7, 5, 6, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), r0);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), r1);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 64), r2);
}

inline void double_12_frame(uint8_t *buf, uint32_t i) {
  uint8_t f[12];
  std::memcpy(f, buf + 12 * static_cast<size_t>(i), 12);
  std::memcpy(buf + 24 * static_cast<size_t>(i) + 12, f, 12);
  std::memcpy(buf + 24 * static_cast<size_t>(i), f, 12);
}

inline void rate_double_12_direct(uint8_t *buf, uint32_t n) {
  const uint32_t first = first_block_frame<24, 4>(buf, n);  // four input frames a period
  const uint32_t whole = first + (n - first) / 4 * 4;
  for (uint32_t i = n; i-- > whole;) double_12_frame(buf, i);
  for (uint32_t i = whole; i > first;) {
    i -= 4;
    rate_double_12_period(buf + 12 * static_cast<size_t>(i), buf + 24 * static_cast<size_t>(i));
  }
  for (uint32_t i = first; i-- > 0;) double_12_frame(buf, i);
}

inline void rate_halve_12_direct(uint8_t *buf, uint32_t n) {
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) rate12_halve_period(buf + 24 * static_cast<size_t>(i), buf + 12 * static_cast<size_t>(i));
  for (; i < n; ++i) std::memmove(buf + 12 * static_cast<size_t>(i), buf + 24 * static_cast<size_t>(i), 12);
}
#endif

template <uint32_t FS>
void rate_double(uint8_t *buf, uint32_t n) {
#ifdef ZYN_CVT_AVX2
  if constexpr (FS == 12) {
    rate_double_12_direct(buf, n);
    return;
  }
  if constexpr (FS == 1 || FS == 2 || FS == 4) {
    repeat_units_direct<FS>(buf, n);
    return;
  }
#endif
  grow<FS, 2 * FS>(buf, n, [](const uint8_t *__restrict in, uint8_t *__restrict out, size_t k) {
    constexpr uint32_t W = kWide<FS>;
    size_t j = 0;
    for (; j + 1 < k; ++j) {
      uint8_t f[W];
      std::memcpy(f, in + FS * j, W);
      std::memcpy(out + 2 * FS * j, f, W);
      std::memcpy(out + 2 * FS * j + FS, f, W);
    }
    for (; j < k; ++j) {
      std::memcpy(out + 2 * FS * j, in + FS * j, FS);
      std::memcpy(out + 2 * FS * j + FS, in + FS * j, FS);
    }
  });
}

template <uint32_t FS>
void rate_halve(uint8_t *buf, uint32_t n) {
#ifdef ZYN_CVT_AVX2
  if constexpr (FS == 12) {
    rate_halve_12_direct(buf, n);
    return;
  }
#endif
  shrink<2 * FS, FS>(buf, n, [](const uint8_t *__restrict in, uint8_t *__restrict out, size_t k) {
    constexpr uint32_t W = kWide<FS>;
    size_t j = 0;
    for (; j + 1 < k; ++j) std::memcpy(out + FS * j, in + 2 * FS * j, W);
    for (; j < k; ++j) std::memcpy(out + FS * j, in + 2 * FS * j, FS);
  });
}

// S16LE stereo to U8 mono in one pass; Step 2 keeps every other frame.
// Straight in the buffer: a block's loads all come before its store, which
// ends before the next block's input starts. The high bytes with the sign
// flipped, the pair summed by a multiply-add (weights 0 for the frames
// dropped), the sums packed down to words, halved and packed to bytes.
inline uint8_t s16_stereo_frame_to_u8(const uint8_t *f) {
  return static_cast<uint8_t>(((f[1] ^ 0x80) + (f[3] ^ 0x80)) >> 1);
}

template <uint32_t Step>
void s16_stereo_to_u8_mono(uint8_t *buf, uint32_t n) {
  size_t j = 0;
#ifdef ZYN_CVT_AVX2
  {
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i w = Step == 2 ? _mm256_set1_epi64x(0x0000000000010001ll) : _mm256_set1_epi16(1);
    auto sums = [&](const uint8_t *p) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
      return _mm256_madd_epi16(_mm256_srli_epi16(_mm256_xor_si256(v, flip), 8), w);
    };
    // Packs work within 128-bit lanes: the bytes come out with the lanes'
    // blocks interleaved and are put back in order at the end.
    const __m256i words = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                                           0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i dwords = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; j + 32 <= n; j += 32) {
      const uint8_t *p = buf + 4 * Step * j;
      __m256i r;
      if (Step == 2) {
        const __m256i p0 = _mm256_packs_epi32(sums(p), sums(p + 32));
        const __m256i p1 = _mm256_packs_epi32(sums(p + 64), sums(p + 96));
        const __m256i p2 = _mm256_packs_epi32(sums(p + 128), sums(p + 160));
        const __m256i p3 = _mm256_packs_epi32(sums(p + 192), sums(p + 224));
        const __m256i lo = _mm256_srli_epi16(_mm256_packs_epi32(p0, p1), 1);
        const __m256i hi = _mm256_srli_epi16(_mm256_packs_epi32(p2, p3), 1);
        r = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8), words);
      } else {
        const __m256i lo = _mm256_srli_epi16(_mm256_packs_epi32(sums(p), sums(p + 32)), 1);
        const __m256i hi = _mm256_srli_epi16(_mm256_packs_epi32(sums(p + 64), sums(p + 96)), 1);
        r = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), dwords);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + j), r);
    }
  }
#endif
  const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
  const __m128i w = Step == 2 ? _mm_set_epi16(0, 0, 1, 1, 0, 0, 1, 1) : _mm_set1_epi16(1);
  auto sums = [&](const uint8_t *p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    return _mm_madd_epi16(_mm_srli_epi16(_mm_xor_si128(v, flip), 8), w);
  };
  for (; j + 16 <= n; j += 16) {
    const uint8_t *p = buf + 4 * Step * j;
    __m128i lo, hi;
    if (Step == 2) {
      const __m128i p0 = _mm_packs_epi32(sums(p), sums(p + 16));
      const __m128i p1 = _mm_packs_epi32(sums(p + 32), sums(p + 48));
      const __m128i p2 = _mm_packs_epi32(sums(p + 64), sums(p + 80));
      const __m128i p3 = _mm_packs_epi32(sums(p + 96), sums(p + 112));
      lo = _mm_packs_epi32(p0, p1);
      hi = _mm_packs_epi32(p2, p3);
    } else {
      lo = _mm_packs_epi32(sums(p), sums(p + 16));
      hi = _mm_packs_epi32(sums(p + 32), sums(p + 48));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(buf + j),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 1), _mm_srli_epi16(hi, 1)));
  }
  for (; j < n; ++j) buf[j] = s16_stereo_frame_to_u8(buf + 4 * Step * j);
}

// U8 mono to S16LE stereo in one pass; Repeat 2 writes each frame twice.
// Sixteen samples at a time: the sign flipped, each byte put on top of a
// zero byte, each word doubled (and each doubled word doubled again).
template <uint32_t Repeat>
void u8_mono_to_s16_stereo(uint8_t *buf, uint32_t n) {
  grow<1, 4 * Repeat>(buf, n, [](const uint8_t *__restrict in, uint8_t *__restrict out, size_t k) {
    size_t j = 0;
#ifdef ZYN_CVT_AVX2
    {
      const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
      auto st = [](uint8_t *o, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), v); };
      for (; j + 16 <= k; j += 16) {
        const __m128i c = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + j)), flip);
        const __m256i s = _mm256_slli_epi16(_mm256_cvtepu8_epi16(c), 8);  // samples 0-7 | 8-15
        const __m256i a = _mm256_unpacklo_epi16(s, s), b = _mm256_unpackhi_epi16(s, s);  // 0-3 | 8-11, 4-7 | 12-15
        uint8_t *o = out + 4 * Repeat * j;
        if (Repeat == 2) {
          const __m256i a0 = _mm256_unpacklo_epi32(a, a), a1 = _mm256_unpackhi_epi32(a, a);
          const __m256i b0 = _mm256_unpacklo_epi32(b, b), b1 = _mm256_unpackhi_epi32(b, b);
          st(o, _mm256_permute2x128_si256(a0, a1, 0x20));
          st(o + 32, _mm256_permute2x128_si256(b0, b1, 0x20));
          st(o + 64, _mm256_permute2x128_si256(a0, a1, 0x31));
          st(o + 96, _mm256_permute2x128_si256(b0, b1, 0x31));
        } else {
          st(o, _mm256_permute2x128_si256(a, b, 0x20));
          st(o + 32, _mm256_permute2x128_si256(a, b, 0x31));
        }
      }
    }
#endif
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80)), zero = _mm_setzero_si128();
    auto put = [](uint8_t *o, __m128i d) {
      if (Repeat == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi32(d, d));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm_unpackhi_epi32(d, d));
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), d);
      }
    };
    for (; j + 16 <= k; j += 16) {
      const __m128i c = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + j)), flip);
      const __m128i a = _mm_unpacklo_epi8(zero, c), b = _mm_unpackhi_epi8(zero, c);
      uint8_t *o = out + 4 * Repeat * j;
      put(o, _mm_unpacklo_epi16(a, a));
      put(o + 16 * Repeat, _mm_unpackhi_epi16(a, a));
      put(o + 32 * Repeat, _mm_unpacklo_epi16(b, b));
      put(o + 48 * Repeat, _mm_unpackhi_epi16(b, b));
    }
    for (uint32_t t = static_cast<uint32_t>(j); t < static_cast<uint32_t>(k); ++t) {  // fewer than sixteen left
      const uint32_t v = static_cast<uint32_t>(in[t] ^ 0x80) * 0x01000100u;
      std::memcpy(out + 4 * Repeat * t, &v, 4);
      if (Repeat == 2) std::memcpy(out + 8 * t + 4, &v, 4);
    }
  });
}

#define ZYN_CVT_KINDS(F) F<kU8>, F<kS8>, F<kU16LE>, F<kS16LE>, F<kU16BE>, F<kS16BE>
#define ZYN_CVT_EXPAND(OUT) expand<OUT, kU8>, expand<OUT, kS8>, expand<OUT, kU16LE>, expand<OUT, kS16LE>, \
                            expand<OUT, kU16BE>, expand<OUT, kS16BE>

const CvtKernel kTable[kCvtKernels] = {
    swap16, sign8, sign16<1>, sign16<0>, narrow<1>, narrow<0>, widen<1>, widen<0>, dup8, dup16,
    ZYN_CVT_EXPAND(4), ZYN_CVT_EXPAND(6),
    keep<6, 2>, keep<12, 4>, keep<6, 4>, keep<12, 8>, keep<4, 2>, keep<8, 4>,
    ZYN_CVT_KINDS(average),
    rate_double<1>, rate_double<2>, rate_double<4>, rate_double<6>, rate_double<8>, rate_double<12>,
    rate_halve<1>, rate_halve<2>, rate_halve<4>, rate_halve<6>, rate_halve<8>, rate_halve<12>,
    s16_stereo_to_u8_mono<1>, s16_stereo_to_u8_mono<2>, u8_mono_to_s16_stereo<1>, u8_mono_to_s16_stereo<2>,
};

#undef ZYN_CVT_KINDS
#undef ZYN_CVT_EXPAND

}  // namespace

const CvtKernel *table() { return kTable; }

}  // namespace zyn::audio::ZYN_CVT_LEVEL
