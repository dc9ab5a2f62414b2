// SSE2 byte filters: sixteen bytes at a time, the scalar loops finish the tail.
#include "zyndraw/filter_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

namespace zyndraw {

namespace {

// Runs byte filters over whole buffers in 16-byte SSE2 vectors, or reports a null kernel table
// when the target lacks SSE2. The operation is a template parameter: run2 and run1 load vectors,
// pass them through binary or unary and store the results, and kSse2 collects one loop per
// operation. The last n mod 16 bytes go to the scalar kernel of the same operation, so the two
// must agree byte for byte. linear_bytes_sse2 stands outside the table, takes its constants from a
// fitted LinearBytes and finishes its tail by table lookup.
inline __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline __m128i bytes(uint32_t c) { return _mm_set1_epi8(static_cast<char>(c)); }

// min(v, 255) for unsigned 16-bit lanes.
inline __m128i sat255(__m128i v) {
  // Adding 0xFF00 with saturation pins larger values at 65535, and subtracting it again leaves
  // 255: 300 becomes 255, while 200 comes back unchanged.
  const __m128i top = _mm_set1_epi16(static_cast<short>(0xFF00));
  return _mm_subs_epu16(_mm_adds_epu16(v, top), top);
}

// The 16-bit shift drops the low bit of each upper byte into bit 7 of its neighbour; the 0x7F mask
// removes it.
inline __m128i half(__m128i v) { return _mm_and_si128(_mm_srli_epi16(v, 1), bytes(0x7F)); }

// Saturated products of unsigned byte lanes (the factors fit 8 bits).
inline __m128i mul_sat(__m128i a, __m128i b) {
  const __m128i z = _mm_setzero_si128();
  __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
  __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
  // The pack reads its lanes as signed, so 255 * 255 = 65025 would turn into 0 without the clamp
  // to 255.
  return _mm_packus_epi16(sat255(lo), sat255(hi));
}

inline __m128i mul_low(__m128i a, __m128i b) {
  const __m128i z = _mm_setzero_si128(), m = _mm_set1_epi16(0xFF);
  __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
  __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
  // Masking to the low byte first keeps the pack from clamping, so products wrap modulo 256: 20 *
  // 20 = 400 gives 144.
  return _mm_packus_epi16(_mm_and_si128(lo, m), _mm_and_si128(hi, m));
}

// Integer quotients of byte lanes through single precision, which is exact
// for 8-bit operands; a zero divisor gives 255.
inline __m128i quot4(__m128i a32, __m128i b32) {
  return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(a32), _mm_cvtepi32_ps(b32)));
}
inline __m128i div_bytes(__m128i a, __m128i b) {
  const __m128i z = _mm_setzero_si128();
  __m128i a16l = _mm_unpacklo_epi8(a, z), a16h = _mm_unpackhi_epi8(a, z);
  __m128i b16l = _mm_unpacklo_epi8(b, z), b16h = _mm_unpackhi_epi8(b, z);
  // Four quotients fit a vector; q0 to q3 follow the byte order, so that the two packs put every
  // result back in its own lane.
  __m128i q0 = quot4(_mm_unpacklo_epi16(a16l, z), _mm_unpacklo_epi16(b16l, z));
  __m128i q1 = quot4(_mm_unpackhi_epi16(a16l, z), _mm_unpackhi_epi16(b16l, z));
  __m128i q2 = quot4(_mm_unpacklo_epi16(a16h, z), _mm_unpacklo_epi16(b16h, z));
  __m128i q3 = quot4(_mm_unpackhi_epi16(a16h, z), _mm_unpackhi_epi16(b16h, z));
  __m128i q = _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3));
  // Dividing by zero gives infinity or NaN, which converts to INT_MIN and packs to 0; the b == 0
  // mask then raises those lanes to 255.
  return _mm_or_si128(q, _mm_cmpeq_epi8(b, z));
}

template <BinaryOp Op>
inline __m128i binary(__m128i a, __m128i b) {
  switch (Op) {
    case kAdd: return _mm_adds_epu8(a, b);
    // Halving before adding keeps the sum within 254, at the cost of both low bits: 3 and 5 give 1
    // + 2 = 3.
    case kMean: return _mm_add_epi8(half(a), half(b));
    case kSub: return _mm_subs_epu8(a, b);
    // One of the two saturating differences is zero, so the OR is the distance: 10 and 30 give 0 |
    // 20 = 20.
    case kAbsDiff: return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    case kMult: return mul_sat(a, b);
    case kMultNor: return mul_low(a, b);
    // The factor is halved, not the product: 3 and 5 give 1 * 5 = 5.
    case kMultDivby2: return mul_sat(half(a), b);
    case kMultDivby4: return mul_sat(half(a), half(b));
    case kBitAnd: return _mm_and_si128(a, b);
    case kBitOr: return _mm_or_si128(a, b);
    default: return div_bytes(a, b);
  }
}

// Buffers this large no longer fit the caches: their results bypass them,
// which saves reading each destination line before it is written.
const size_t kStreamBytes = size_t(4) << 20;

// Streaming stores fault on addresses that are not 16-byte aligned. Only the destination matters,
// since the sources are loaded unaligned.
inline bool stream_ok(const uint8_t *d, size_t n) {
  return n >= kStreamBytes && (reinterpret_cast<uintptr_t>(d) & 15) == 0;
}
inline void stream(uint8_t *p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i *>(p), v); }

template <BinaryOp Op>
void run2(const uint8_t *a, const uint8_t *b, uint8_t *d, size_t n) {
  size_t i = 0;
  if (stream_ok(d, n)) {
    for (; i + 32 <= n; i += 32) {
      __m128i r0 = binary<Op>(load(a + i), load(b + i));
      __m128i r1 = binary<Op>(load(a + i + 16), load(b + i + 16));
      stream(d + i, r0);
      stream(d + i + 16, r1);
    }
    // Streamed stores are weakly ordered; the fence puts them before any later store, such as a
    // flag telling another thread that the buffer is ready.
    _mm_sfence();
  }
  for (; i + 32 <= n; i += 32) {
    __m128i r0 = binary<Op>(load(a + i), load(b + i));
    __m128i r1 = binary<Op>(load(a + i + 16), load(b + i + 16));
    store(d + i, r0);
    store(d + i + 16, r1);
  }
  for (; i + 16 <= n; i += 16) store(d + i, binary<Op>(load(a + i), load(b + i)));
  if (i < n) scalar_filter_kernels().binary[Op](a + i, b + i, d + i, n - i);
}

// Constants that run1 prepares once per call, so that the loops only read them.
struct Params {
  __m128i c, c2, mask, c16;
  __m128i count;
};

template <UnaryOp Op>
inline __m128i unary(__m128i s, const Params &p) {
  const __m128i z = _mm_setzero_si128();
  switch (Op) {
    case kBitNegation: return _mm_xor_si128(s, _mm_set1_epi8(-1));
    case kAddByte:
    case kAddUint: return _mm_adds_epu8(s, p.c);
    case kAddByteToHalf: return _mm_adds_epu8(half(s), p.c);
    case kSubByte:
    case kSubUint: return _mm_subs_epu8(s, p.c);
    case kShiftRight: return _mm_and_si128(_mm_srl_epi16(s, p.count), p.mask);
    case kMultByByte: return mul_sat(s, p.c);
    case kShiftRightAndMultByByte:
      return mul_sat(_mm_and_si128(_mm_srl_epi16(s, p.count), p.mask), p.c);
    case kShiftLeftByte: return _mm_and_si128(_mm_sll_epi16(s, p.count), p.mask);
    case kShiftLeft: {
      __m128i lo = _mm_sll_epi16(_mm_unpacklo_epi8(s, z), p.count);
      __m128i hi = _mm_sll_epi16(_mm_unpackhi_epi8(s, z), p.count);
      return _mm_packus_epi16(sat255(lo), sat255(hi));
    }
    // max(s, t) == s is an unsigned s >= t, so a byte equal to the threshold also becomes 255.
    case kBinarize: return _mm_cmpeq_epi8(_mm_max_epu8(s, p.c), s);
    case kClipToRange: {
      __m128i ge_lo = _mm_cmpeq_epi8(_mm_max_epu8(s, p.c), s);
      __m128i le_hi = _mm_cmpeq_epi8(_mm_min_epu8(s, p.c2), s);
      __m128i inner = _mm_or_si128(_mm_and_si128(le_hi, s), _mm_andnot_si128(le_hi, p.c2));
      // The lower test decides first: with bounds 200 and 100, a byte of 150 becomes 200 and one
      // of 220 becomes 100.
      return _mm_or_si128(_mm_and_si128(ge_lo, inner), _mm_andnot_si128(ge_lo, p.c));
    }
    case kShiftRightUint: return _mm_srl_epi32(s, p.count);
    default: return _mm_sll_epi32(s, p.count);
  }
}

template <UnaryOp Op>
void run1(const uint8_t *s, uint8_t *d, size_t n, uint32_t p1, uint32_t p2) {
  Params p;
  // The Uint operand is a repeating four-byte pattern, low byte first: 0x01020304 applies 4, 3, 2,
  // 1 to successive bytes, with no carry between them.
  p.c = (Op == kAddUint || Op == kSubUint) ? _mm_set1_epi32(static_cast<int>(p1))
        : Op == kShiftRightAndMultByByte   ? bytes(p2)
                                           : bytes(p1);
  p.c2 = bytes(p2);
  // A 32-bit count of 32 wraps to 0 and leaves the words as they are, where the vector shift alone
  // would clear them.
  uint32_t k = (Op == kShiftRightUint || Op == kShiftLeftUint) ? (p1 & 31) : p1;
  p.count = _mm_cvtsi32_si128(static_cast<int>(k));
  // Clears the bits that a 16-bit shift carries across a byte border; a count of 8 gives 0. The &
  // 15 keeps this shift defined when p1 is no shift count.
  p.mask = bytes(Op == kShiftLeftByte ? ((0xFFu << (k & 15)) & 0xFF) : (0xFFu >> (k & 15)));
  p.c16 = _mm_setzero_si128();
  size_t i = 0;
  if (stream_ok(d, n)) {
    for (; i + 32 <= n; i += 32) {
      __m128i r0 = unary<Op>(load(s + i), p);
      __m128i r1 = unary<Op>(load(s + i + 16), p);
      stream(d + i, r0);
      stream(d + i + 16, r1);
    }
    _mm_sfence();
  }
  for (; i + 32 <= n; i += 32) {
    __m128i r0 = unary<Op>(load(s + i), p);
    __m128i r1 = unary<Op>(load(s + i + 16), p);
    store(d + i, r0);
    store(d + i + 16, r1);
  }
  for (; i + 16 <= n; i += 16) store(d + i, unary<Op>(load(s + i), p));
  // Here i is a multiple of 16, so four-byte patterns and 32-bit words start in step in the tail.
  if (i < n) scalar_filter_kernels().unary[Op](s + i, d + i, n - i, p1, p2);
}

// Entries are indexed by operation, so they must keep the order of the BinaryOp and UnaryOp
// values; a swapped pair would still compile.
const FilterKernels kSse2 = {
    {run2<kAdd>, run2<kMean>, run2<kSub>, run2<kAbsDiff>, run2<kMult>, run2<kMultNor>,
     run2<kMultDivby2>, run2<kMultDivby4>, run2<kBitAnd>, run2<kBitOr>, run2<kDiv>},
    {run1<kBitNegation>, run1<kAddByte>, run1<kAddUint>, run1<kAddByteToHalf>, run1<kSubByte>,
     run1<kSubUint>, run1<kShiftRight>, run1<kMultByByte>, run1<kShiftRightAndMultByByte>,
     run1<kShiftLeftByte>, run1<kShiftLeft>, run1<kBinarize>, run1<kClipToRange>,
     run1<kShiftRightUint>, run1<kShiftLeftUint>},
};

}  // namespace

const FilterKernels *sse2_filter_kernels() { return &kSse2; }

void linear_bytes_sse2(const uint8_t *s, uint8_t *d, size_t n, const LinearBytes &f) {
  const __m128i z = _mm_setzero_si128(), m = _mm_set1_epi16(0xFF);
  const __m128i mul = _mm_set1_epi16(f.mul), add = _mm_set1_epi16(f.add);
  const __m128i edge = bytes(f.edge);
  const bool streaming = stream_ok(d, n);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i v = load(s + i);
    // Overflow of the 16-bit lanes is harmless because only the result modulo 256 is kept: mul 3,
    // add 10 and byte 100 give 310 & 0xFF = 54.
    __m128i lo = _mm_and_si128(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, z), mul), add), m);
    __m128i hi = _mm_and_si128(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, z), mul), add), m);
    __m128i r = _mm_packus_epi16(lo, hi);
    __m128i sat;
    if (f.mode == LinearBytes::kSaturateAbove) sat = _mm_cmpeq_epi8(_mm_max_epu8(v, edge), v);
    else if (f.mode == LinearBytes::kSaturateBelow) sat = _mm_cmpeq_epi8(_mm_min_epu8(v, edge), v);
    else sat = z;
    if (streaming) stream(d + i, _mm_or_si128(r, sat));
    else store(d + i, _mm_or_si128(r, sat));
  }
  if (streaming) _mm_sfence();
  for (; i < n; ++i) d[i] = f.table[s[i]];
}

}  // namespace zyndraw

#else

namespace zyndraw {
// Null tells ZYN_imageFilterNormalizeLinear to skip the fitting and use the table directly.
const FilterKernels *sse2_filter_kernels() { return nullptr; }
void linear_bytes_sse2(const uint8_t *s, uint8_t *d, size_t n, const LinearBytes &f) {
  apply_table(f.table, s, d, n);
}
}  // namespace zyndraw

#endif
