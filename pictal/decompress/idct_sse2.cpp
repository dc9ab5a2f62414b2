// SSE2 accurate integer IDCT. The same butterflies as the scalar kernel,
// regrouped so that each output is a sum of 16 x 16-bit products (exact in
// 32 bits modulo 2^32, like the scalar's wrapping arithmetic). Blocks whose
// dequantized inputs, intermediate rows or results leave the range where the
// 16-bit lanes and the saturating packs are exact go to the scalar kernel,
// so the output always equals idct_islow_scalar's.

// The compiler's own 512-bit intrinsics start from undefined registers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "pictal/decompress/idct_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <string.h>
#if defined(__GNUC__)
#include <immintrin.h>
#endif

namespace pictal {
namespace {

// Repeats a, b across the register with a in the lower lane of each pair. _mm_madd_epi16 against
// samples interleaved as x, y then gives x * a + y * b in each 32-bit lane, so the argument order
// must match the unpack order used by the butterflies.
inline __m128i pair(int16_t a, int16_t b) {
  return _mm_set_epi16(b, a, b, a, b, a, b, a);
}

// Coefficient pairs for half(), scaled by 2^13, so 8192 stands for 1.0. The t and e pairs serve
// the even inputs and the o pairs the odd ones: an o pair ending in a multiplies v[7] and v[5],
// its partner ending in b multiplies v[3] and v[1].
struct Consts {
  __m128i t2, t3, e0, e1, o0a, o0b, o1a, o1b, o2a, o2b, o3a, o3b;
};

// Each number is the complete weight of one input in one sum, so half() needs a single layer of
// multiplications. Near twins such as 2260 and 2261, or 11362 and 11363, are distinct weights;
// merging them would change low bits and break the equality with the scalar kernel.
inline Consts make_consts() {
  Consts k;
  k.t2 = pair(4433, -10704);
  k.t3 = pair(10703, 4433);
  k.e0 = pair(8192, 8192);
  k.e1 = pair(8192, -8192);
  // Read together, o0a and o0b give b0 = -11363 * v[7] + 9633 * v[5] - 6436 * v[3] + 2260 * v[1].
  // The other three odd sums are laid out the same way.
  k.o0a = pair(-11363, 9633);
  k.o0b = pair(-6436, 2260);
  k.o1a = pair(9633, 2261);
  k.o1b = pair(-11362, 6437);
  k.o2a = pair(-6436, -11362);
  k.o2b = pair(-2259, 9633);
  k.o3a = pair(2260, 6437);
  k.o3b = pair(9633, 11363);
  return k;
}

// One half (4 lanes) of the 8-point butterfly: inputs are interleaved pairs.
inline void half(const Consts &k, __m128i p04, __m128i p26, __m128i p75, __m128i p31,
                 __m128i o[8]) {
  // With any 16-bit inputs the sums here stay inside 32 bits: the weights reaching one output add
  // up to at most 16384 + 15137 + 29693 = 61214 in magnitude, and 61214 * 32768 is about 2.006e9,
  // below 2^31. The range test after the shift therefore sees true values, not wrapped ones.
  __m128i t0 = _mm_madd_epi16(p04, k.e0);
  __m128i t1 = _mm_madd_epi16(p04, k.e1);
  __m128i t2 = _mm_madd_epi16(p26, k.t2);
  __m128i t3 = _mm_madd_epi16(p26, k.t3);
  // The even part: a0 to a3 depend only on inputs 0, 2, 4 and 6, and each one is shared by two
  // mirrored outputs.
  __m128i a0 = _mm_add_epi32(t0, t3), a3 = _mm_sub_epi32(t0, t3);
  __m128i a1 = _mm_add_epi32(t1, t2), a2 = _mm_sub_epi32(t1, t2);
  __m128i b0 = _mm_add_epi32(_mm_madd_epi16(p75, k.o0a), _mm_madd_epi16(p31, k.o0b));
  __m128i b1 = _mm_add_epi32(_mm_madd_epi16(p75, k.o1a), _mm_madd_epi16(p31, k.o1b));
  __m128i b2 = _mm_add_epi32(_mm_madd_epi16(p75, k.o2a), _mm_madd_epi16(p31, k.o2b));
  __m128i b3 = _mm_add_epi32(_mm_madd_epi16(p75, k.o3a), _mm_madd_epi16(p31, k.o3b));
  // Outputs i and 7 - i use the same even and odd sums, once added and once subtracted. The odd
  // sums pair in reverse, b3 with output 0 down to b0 with output 3.
  o[0] = _mm_add_epi32(a0, b3);
  o[7] = _mm_sub_epi32(a0, b3);
  o[1] = _mm_add_epi32(a1, b2);
  o[6] = _mm_sub_epi32(a1, b2);
  o[2] = _mm_add_epi32(a2, b1);
  o[5] = _mm_sub_epi32(a2, b1);
  o[3] = _mm_add_epi32(a3, b0);
  o[4] = _mm_sub_epi32(a3, b0);
}

// Full 8-lane butterfly on v[0..7]; results descaled by `shift` with rounding,
// packed to 16 bits. `acc` collects the descaled 32-bit results plus `bias`
// (ORed together): a result lies in [-bias, bias - 1] exactly when its biased
// value has no bits at or above bias * 2, so one mask test at the end covers
// every lane.
inline void butterfly(const Consts &k, const __m128i v[8], int shift, __m128i round,
                      __m128i bias, __m128i *acc, __m128i out[8]) {
  // The products need 32 bits, so the eight lanes are worked as two groups of four: ol for lanes 0
  // to 3, oh for lanes 4 to 7.
  __m128i ol[8], oh[8];
  // The odd inputs go in as 7, 5 and 3, 1, higher index first, because the o constants are stored
  // in that order.
  half(k, _mm_unpacklo_epi16(v[0], v[4]), _mm_unpacklo_epi16(v[2], v[6]),
       _mm_unpacklo_epi16(v[7], v[5]), _mm_unpacklo_epi16(v[3], v[1]), ol);
  half(k, _mm_unpackhi_epi16(v[0], v[4]), _mm_unpackhi_epi16(v[2], v[6]),
       _mm_unpackhi_epi16(v[7], v[5]), _mm_unpackhi_epi16(v[3], v[1]), oh);
  __m128i cnt = _mm_cvtsi32_si128(shift);
  for (int i = 0; i < 8; i++) {
    // Adding half of the divisor before the arithmetic shift rounds to nearest, with ties going
    // up. With shift 11, 3072 becomes (3072 + 1024) >> 11 = 2 and -3072 becomes -2048 >> 11 = -1.
    __m128i l = _mm_sra_epi32(_mm_add_epi32(ol[i], round), cnt);
    __m128i h = _mm_sra_epi32(_mm_add_epi32(oh[i], round), cnt);
    *acc = _mm_or_si128(*acc, _mm_or_si128(_mm_add_epi32(l, bias), _mm_add_epi32(h, bias)));
    // The pack saturates values outside 16 bits, which would silently differ from the scalar
    // result. That is acceptable only because acc has recorded the unsaturated values and the
    // caller discards the block when they were too large.
    out[i] = _mm_packs_epi32(l, h);
  }
}

// Transposes an 8 x 8 block of 16-bit values in place by interleaving at widths of 16, 32 and 64
// bits. It is its own inverse, and the kernels use it both between the two passes and before
// storing.
inline void transpose(__m128i r[8]) {
  // After this step a0 holds r[0][0], r[1][0], r[0][1], r[1][1] and so on: columns 0 to 3 of the
  // first two rows. The a registers with odd numbers hold columns 4 to 7.
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  // Now b0 carries columns 0 and 1 of rows 0 to 3, b1 columns 2 and 3, b2 columns 4 and 5, b3
  // columns 6 and 7; b4 to b7 hold the same for rows 4 to 7.
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Transforms one block in stages: dequantize with a range check, take the DC shortcut, run two
// butterfly passes, check their ranges, then clamp and store. Nothing is written to out before the
// last possible fallback, and the fallback starts again from in and mult. mult16 must hold the
// same 64 values as mult, or the two paths would disagree.
void islow_sse2(const jpeg_coef *in, const int32_t *mult, const int16_t *mult16,
                jpeg_sample_array out, uint32_t col, const uint8_t *range) {
  static const Consts k = make_consts();
  __m128i v[8];
  // Starts as all ones and loses bits wherever a product does not fit, so a single test after the
  // loop covers all 64 coefficients.
  __m128i ok = _mm_set1_epi16(-1);
  for (int r = 0; r < 8; r++) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + r * 8));
    __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mult16 + r * 8));
    __m128i lo = _mm_mullo_epi16(c, m);
    __m128i hi = _mm_mulhi_epi16(c, m);
    // A product fits in 16 bits exactly when its high half is the sign extension of its low half.
    // 300 * 100 = 30000 gives hi 0 and sign 0, which passes; 400 * 100 = 40000 has a low half of
    // -25536, whose sign is -1 while hi is 0, so it fails.
    ok = _mm_and_si128(ok, _mm_cmpeq_epi16(hi, _mm_srai_epi16(lo, 15)));
    v[r] = lo;
  }
  if (_mm_movemask_epi8(ok) != 0xFFFF) {
    idct_islow_scalar(in, mult, out, col, range);
    return;
  }
  // Only a DC term: every sample is the same (as the scalar shortcuts give).
  __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(v[1], v[2]), _mm_or_si128(v[3], v[4])),
                             _mm_or_si128(_mm_or_si128(v[5], v[6]), v[7]));
  // Shifting right by two bytes drops lane 0, the DC term, so any becomes zero exactly when the
  // other 63 dequantized values are zero.
  any = _mm_or_si128(any, _mm_srli_si128(v[0], 2));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
    // The cast keeps the low 16 bits and restores the sign, since the extracted 32-bit value also
    // contains lane 1.
    int32_t dc = int16_t(_mm_cvtsi128_si32(v[0]));
    // Both passes collapsed into one step: the first turns dc into dc * 4 exactly, and the second,
    // (dc * 4 * 8192 + 131072) >> 18, reduces to (dc * 4 + 16) >> 5. For dc = 100 that is 416 >> 5
    // = 13. The mask wraps large or negative results into the table, so this path needs no range
    // test: -12 becomes index 1012.
    uint8_t s = range[((dc * 4 + 16) >> 5) & 0x3FF];
    for (int r = 0; r < 8; r++) memset(out[r] + col, s, 8);
    return;
  }
  // The row pass must stay within 16 bits, the column pass within the
  // [-512, 511] the range-limit table takes without wrapping.
  __m128i acc1 = _mm_setzero_si128(), acc2 = _mm_setzero_si128();
  __m128i ws[8];
  // This pass combines whole registers, so each lane transforms one column of coefficients. The
  // shift of 11 removes the 2^13 scale but keeps two fraction bits for the next pass, and 1024 is
  // half of 2^11.
  butterfly(k, v, 11, _mm_set1_epi32(1024), _mm_set1_epi32(32768), &acc1, ws);
  // Turns the data so that the second pass, again working lane by lane, runs along the other axis.
  // Because the first pass rounds, swapping the order of the axes could change the samples.
  transpose(ws);
  __m128i o[8];
  // The shift of 18 removes the 13 scale bits, the two fraction bits kept earlier and three more
  // for the overall division by 8.
  butterfly(k, ws, 18, _mm_set1_epi32(131072), _mm_set1_epi32(512), &acc2, o);
  // With a bias of 32768, a first-pass result of 32768 becomes 0x10000 and -32769 becomes -1, both
  // with bits inside the mask. In the second pass 511 becomes 0x3FF and passes, while 512 becomes
  // 0x400 and fails.
  __m128i bad = _mm_or_si128(_mm_and_si128(acc1, _mm_set1_epi32(~0xFFFF)),
                             _mm_and_si128(acc2, _mm_set1_epi32(~0x3FF)));
  // If the first pass overflowed, the second one worked on saturated data, so its results mean
  // nothing. Testing both accumulators together, after the work is done, costs one branch instead
  // of two.
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(bad, _mm_setzero_si128())) != 0xFFFF) {
    idct_islow_scalar(in, mult, out, col, range);
    return;
  }
  // Recentres the results around 128 without the range table. Accepted values lie in [-512, 511],
  // so the sums lie in [-384, 639] and cannot overflow 16 bits; the unsigned pack below then
  // clamps them, for example 300 to 428 to 255, and -200 to -72 to 0.
  __m128i c128 = _mm_set1_epi16(128);
  for (int i = 0; i < 8; i++) o[i] = _mm_add_epi16(o[i], c128);
  // After the second pass each register holds one column of samples, so a further transpose is
  // needed to get rows that can be stored.
  transpose(o);
  for (int r = 0; r < 8; r += 2) {
    // One pack yields two finished rows: row r in the low eight bytes, row r + 1 in the high
    // eight. The 8-byte stores leave the neighbouring columns of out untouched.
    __m128i b = _mm_packus_epi16(o[r], o[r + 1]);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out[r] + col), b);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out[r + 1] + col), _mm_srli_si128(b, 8));
  }
}

#if defined(__GNUC__)
// The same kernel with both halves of each butterfly in one 256-bit
// register: the low lane holds columns 0..3, the high lane columns 4..7, so
// every lane does exactly the SSE2 arithmetic. (On 64-bit Windows the
// compiler's 32-byte spills land on a 16-byte aligned stack; the build
// encodes aligned vector moves as unaligned ones, see cmake/ZynOptions.cmake.)

struct Consts256 {
  // The Consts pairs widened to 256 bits, with the same 128-bit pattern in both lanes. They are
  // derived from make_consts() so that the numbers exist in one place.
  __m256i t2, t3, e0, e1, o0a, o0b, o1a, o1b, o2a, o2b, o3a, o3b;
};

// The target attribute lets this function use AVX2 even when the rest of the file is built for
// plain SSE2. Such code may only run after a processor check, which the selector functions at the
// end make.
__attribute__((target("avx2"))) inline __m256i both(__m128i x) {
  return _mm256_broadcastsi128_si256(x);
}

__attribute__((target("avx2"))) inline void butterfly256(const Consts256 &k, const __m128i v[8],
                                                         int shift, __m256i round, __m256i bias,
                                                         __m256i *acc, __m128i out[8]) {
  // Lane 0: v, lane 1: v's upper four samples moved down.
  __m256i w[8];
  // After this, the low half of each lane holds the four samples that lane works on, so a single
  // unpacklo interleaves all eight columns and no unpackhi is needed.
  for (int i = 0; i < 8; i++)
    w[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(v[i]), _mm_srli_si128(v[i], 8), 1);
  __m256i p04 = _mm256_unpacklo_epi16(w[0], w[4]), p26 = _mm256_unpacklo_epi16(w[2], w[6]);
  __m256i p75 = _mm256_unpacklo_epi16(w[7], w[5]), p31 = _mm256_unpacklo_epi16(w[3], w[1]);
  __m256i t0 = _mm256_madd_epi16(p04, k.e0);
  __m256i t1 = _mm256_madd_epi16(p04, k.e1);
  __m256i t2 = _mm256_madd_epi16(p26, k.t2);
  __m256i t3 = _mm256_madd_epi16(p26, k.t3);
  __m256i a0 = _mm256_add_epi32(t0, t3), a3 = _mm256_sub_epi32(t0, t3);
  __m256i a1 = _mm256_add_epi32(t1, t2), a2 = _mm256_sub_epi32(t1, t2);
  __m256i b0 = _mm256_add_epi32(_mm256_madd_epi16(p75, k.o0a), _mm256_madd_epi16(p31, k.o0b));
  __m256i b1 = _mm256_add_epi32(_mm256_madd_epi16(p75, k.o1a), _mm256_madd_epi16(p31, k.o1b));
  __m256i b2 = _mm256_add_epi32(_mm256_madd_epi16(p75, k.o2a), _mm256_madd_epi16(p31, k.o2b));
  __m256i b3 = _mm256_add_epi32(_mm256_madd_epi16(p75, k.o3a), _mm256_madd_epi16(p31, k.o3b));
  __m256i o[8];
  o[0] = _mm256_add_epi32(a0, b3);
  o[7] = _mm256_sub_epi32(a0, b3);
  o[1] = _mm256_add_epi32(a1, b2);
  o[6] = _mm256_sub_epi32(a1, b2);
  o[2] = _mm256_add_epi32(a2, b1);
  o[5] = _mm256_sub_epi32(a2, b1);
  o[3] = _mm256_add_epi32(a3, b0);
  o[4] = _mm256_sub_epi32(a3, b0);
  __m128i cnt = _mm_cvtsi32_si128(shift);
  for (int i = 0; i < 8; i++) {
    __m256i r = _mm256_sra_epi32(_mm256_add_epi32(o[i], round), cnt);
    *acc = _mm256_or_si256(*acc, _mm256_add_epi32(r, bias));
    // Lane 0 holds results 0 to 3 and lane 1 results 4 to 7. Packing the two halves as 128-bit
    // registers keeps them in order and gives the layout that transpose() expects.
    out[i] = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
  }
}

// Handles one block with the same checks and fallbacks as islow_sse2, but runs each butterfly once
// in 256 bits instead of twice in 128. Loading, transposing and storing stay at 128 bits.
__attribute__((target("avx2"))) void islow_avx2(const jpeg_coef *in, const int32_t *mult,
                                                const int16_t *mult16, jpeg_sample_array out,
                                                uint32_t col, const uint8_t *range) {
  static const Consts k0 = make_consts();
  const Consts256 k = {both(k0.t2),  both(k0.t3),  both(k0.e0),  both(k0.e1),
                       both(k0.o0a), both(k0.o0b), both(k0.o1a), both(k0.o1b),
                       both(k0.o2a), both(k0.o2b), both(k0.o3a), both(k0.o3b)};
  __m128i v[8];
  __m128i ok = _mm_set1_epi16(-1);
  for (int r = 0; r < 8; r++) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + r * 8));
    __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mult16 + r * 8));
    __m128i lo = _mm_mullo_epi16(c, m);
    __m128i hi = _mm_mulhi_epi16(c, m);
    ok = _mm_and_si128(ok, _mm_cmpeq_epi16(hi, _mm_srai_epi16(lo, 15)));
    v[r] = lo;
  }
  // Goes straight to the scalar kernel, since islow_sse2 applies the same test and would reject
  // the block as well.
  if (_mm_movemask_epi8(ok) != 0xFFFF) {
    idct_islow_scalar(in, mult, out, col, range);
    return;
  }
  __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(v[1], v[2]), _mm_or_si128(v[3], v[4])),
                             _mm_or_si128(_mm_or_si128(v[5], v[6]), v[7]));
  any = _mm_or_si128(any, _mm_srli_si128(v[0], 2));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) {
    int32_t dc = int16_t(_mm_cvtsi128_si32(v[0]));
    uint8_t s = range[((dc * 4 + 16) >> 5) & 0x3FF];
    for (int r = 0; r < 8; r++) memset(out[r] + col, s, 8);
    return;
  }
  __m256i acc1 = _mm256_setzero_si256(), acc2 = _mm256_setzero_si256();
  __m128i ws[8];
  butterfly256(k, v, 11, _mm256_set1_epi32(1024), _mm256_set1_epi32(32768), &acc1, ws);
  transpose(ws);
  __m128i o[8];
  butterfly256(k, ws, 18, _mm256_set1_epi32(131072), _mm256_set1_epi32(512), &acc2, o);
  __m256i bad = _mm256_or_si256(_mm256_and_si256(acc1, _mm256_set1_epi32(~0xFFFF)),
                                _mm256_and_si256(acc2, _mm256_set1_epi32(~0x3FF)));
  // _mm256_testz_si256(bad, bad) returns 1 only when bad is entirely zero, so the negation means
  // that at least one lane left its range.
  if (!_mm256_testz_si256(bad, bad)) {
    idct_islow_scalar(in, mult, out, col, range);
    return;
  }
  __m128i c128 = _mm_set1_epi16(128);
  for (int i = 0; i < 8; i++) o[i] = _mm_add_epi16(o[i], c128);
  transpose(o);
  for (int r = 0; r < 8; r += 2) {
    __m128i b = _mm_packus_epi16(o[r], o[r + 1]);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out[r] + col), b);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out[r + 1] + col), _mm_srli_si128(b, 8));
  }
}

// Two horizontally adjacent blocks at once, one per 128-bit lane: every
// step above works within lanes, so each lane does exactly the SSE2
// kernel's arithmetic (a DC-only block gives there what the shortcut
// gives). A pair that needs the scalar kernel goes block by block.
#define AVX2_IDCT __attribute__((target("avx2")))
// The arithmetic of half() on 256-bit registers. Here the lanes separate blocks, not the two
// halves of one block as in butterfly256.
AVX2_IDCT inline void half_pair(const Consts256 &k, __m256i p04, __m256i p26, __m256i p75, __m256i p31,
                 __m256i o[8]) {
  __m256i t0 = _mm256_madd_epi16(p04, k.e0);
  __m256i t1 = _mm256_madd_epi16(p04, k.e1);
  __m256i t2 = _mm256_madd_epi16(p26, k.t2);
  __m256i t3 = _mm256_madd_epi16(p26, k.t3);
  __m256i a0 = _mm256_add_epi32(t0, t3), a3 = _mm256_sub_epi32(t0, t3);
  __m256i a1 = _mm256_add_epi32(t1, t2), a2 = _mm256_sub_epi32(t1, t2);
  __m256i b0 = _mm256_add_epi32(_mm256_madd_epi16(p75, k.o0a), _mm256_madd_epi16(p31, k.o0b));
  __m256i b1 = _mm256_add_epi32(_mm256_madd_epi16(p75, k.o1a), _mm256_madd_epi16(p31, k.o1b));
  __m256i b2 = _mm256_add_epi32(_mm256_madd_epi16(p75, k.o2a), _mm256_madd_epi16(p31, k.o2b));
  __m256i b3 = _mm256_add_epi32(_mm256_madd_epi16(p75, k.o3a), _mm256_madd_epi16(p31, k.o3b));
  o[0] = _mm256_add_epi32(a0, b3);
  o[7] = _mm256_sub_epi32(a0, b3);
  o[1] = _mm256_add_epi32(a1, b2);
  o[6] = _mm256_sub_epi32(a1, b2);
  o[2] = _mm256_add_epi32(a2, b1);
  o[5] = _mm256_sub_epi32(a2, b1);
  o[3] = _mm256_add_epi32(a3, b0);
  o[4] = _mm256_sub_epi32(a3, b0);
}

// Unlike butterfly256, this needs both unpacklo and unpackhi, because each lane carries all eight
// columns of its own block. The 256-bit pack also works per lane, so lanes 0 to 7 of each block
// come out in order.
AVX2_IDCT inline void butterfly_pair(const Consts256 &k, const __m256i v[8], int shift, __m256i round,
                      __m256i bias, __m256i *acc, __m256i out[8]) {
  __m256i ol[8], oh[8];
  half_pair(k, _mm256_unpacklo_epi16(v[0], v[4]), _mm256_unpacklo_epi16(v[2], v[6]),
       _mm256_unpacklo_epi16(v[7], v[5]), _mm256_unpacklo_epi16(v[3], v[1]), ol);
  half_pair(k, _mm256_unpackhi_epi16(v[0], v[4]), _mm256_unpackhi_epi16(v[2], v[6]),
       _mm256_unpackhi_epi16(v[7], v[5]), _mm256_unpackhi_epi16(v[3], v[1]), oh);
  __m128i cnt = _mm_cvtsi32_si128(shift);
  for (int i = 0; i < 8; i++) {
    __m256i l = _mm256_sra_epi32(_mm256_add_epi32(ol[i], round), cnt);
    __m256i h = _mm256_sra_epi32(_mm256_add_epi32(oh[i], round), cnt);
    *acc = _mm256_or_si256(*acc, _mm256_or_si256(_mm256_add_epi32(l, bias), _mm256_add_epi32(h, bias)));
    out[i] = _mm256_packs_epi32(l, h);
  }
}

// The unpack instructions do not cross 128-bit lanes, so this transposes two independent blocks at
// once and never mixes them.
AVX2_IDCT inline void transpose_pair(__m256i r[8]) {
  __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
  __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
  __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
  __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
  __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
  __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
  r[0] = _mm256_unpacklo_epi64(b0, b4);
  r[1] = _mm256_unpackhi_epi64(b0, b4);
  r[2] = _mm256_unpacklo_epi64(b1, b5);
  r[3] = _mm256_unpackhi_epi64(b1, b5);
  r[4] = _mm256_unpacklo_epi64(b2, b6);
  r[5] = _mm256_unpackhi_epi64(b2, b6);
  r[6] = _mm256_unpacklo_epi64(b3, b7);
  r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Both blocks share one multiplier table, and col must leave room for 16 samples in each of the
// eight rows. One rejected block sends both to islow_avx2, which repeats the tests, so only the
// offending block ends up in the scalar kernel.
AVX2_IDCT void islow_pair_avx2(const jpeg_coef *in, const int32_t *mult, const int16_t *mult16,
                               jpeg_sample_array out, uint32_t col, const uint8_t *range) {
  static const Consts k0 = make_consts();
  const Consts256 k = {both(k0.t2),  both(k0.t3),  both(k0.e0),  both(k0.e1),
                       both(k0.o0a), both(k0.o0b), both(k0.o1a), both(k0.o1b),
                       both(k0.o2a), both(k0.o2b), both(k0.o3a), both(k0.o3b)};
  __m256i v[8];
  __m256i ok = _mm256_set1_epi16(-1);
  for (int r = 0; r < 8; r++) {
    // The second block starts 64 coefficients later, so row r of both blocks lands in the same
    // register, one per lane.
    __m256i c = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + r * 8))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 64 + r * 8)), 1);
    __m256i m = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(mult16 + r * 8)));
    __m256i lo = _mm256_mullo_epi16(c, m);
    __m256i hi = _mm256_mulhi_epi16(c, m);
    ok = _mm256_and_si256(ok, _mm256_cmpeq_epi16(hi, _mm256_srai_epi16(lo, 15)));
    v[r] = lo;
  }
  __m256i any = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(v[1], v[2]), _mm256_or_si256(v[3], v[4])),
                                _mm256_or_si256(_mm256_or_si256(v[5], v[6]), v[7]));
  // The byte shift works within each lane and so removes the DC term of both blocks. any is zero
  // only if both are DC-only; a mixed pair continues through the full butterflies.
  any = _mm256_or_si256(any, _mm256_srli_si256(v[0], 2));
  // Out of the 16-bit range, or two DC-only blocks (their shortcut is
  // quicker): block by block.
  if (_mm256_movemask_epi8(ok) != -1 || _mm256_testz_si256(any, any)) {
    islow_avx2(in, mult, mult16, out, col, range);
    islow_avx2(in + 64, mult, mult16, out, col + 8, range);
    return;
  }
  __m256i acc1 = _mm256_setzero_si256(), acc2 = _mm256_setzero_si256();
  __m256i ws[8];
  butterfly_pair(k, v, 11, _mm256_set1_epi32(1024), _mm256_set1_epi32(32768), &acc1, ws);
  transpose_pair(ws);
  __m256i o[8];
  butterfly_pair(k, ws, 18, _mm256_set1_epi32(131072), _mm256_set1_epi32(512), &acc2, o);
  __m256i bad = _mm256_or_si256(_mm256_and_si256(acc1, _mm256_set1_epi32(~0xFFFF)),
                                _mm256_and_si256(acc2, _mm256_set1_epi32(~0x3FF)));
  // acc1 and acc2 cover both blocks, so this cannot tell which one failed. The single-block kernel
  // finds out by running each again.
  if (!_mm256_testz_si256(bad, bad)) {
    islow_avx2(in, mult, mult16, out, col, range);
    islow_avx2(in + 64, mult, mult16, out, col + 8, range);
    return;
  }
  __m256i c128 = _mm256_set1_epi16(128);
  for (int i = 0; i < 8; i++) o[i] = _mm256_add_epi16(o[i], c128);
  transpose_pair(o);
  for (int r = 0; r < 8; r += 2) {
    __m256i b = _mm256_packus_epi16(o[r], o[r + 1]);
    // The pack leaves block 0's rows r and r + 1 in the low lane and block 1's in the high lane.
    // The 64-bit unpacks regroup them by row, putting the left block's eight samples before the
    // right block's.
    __m128i a_rows = _mm256_castsi256_si128(b), b_rows = _mm256_extracti128_si256(b, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out[r] + col), _mm_unpacklo_epi64(a_rows, b_rows));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out[r + 1] + col), _mm_unpackhi_epi64(a_rows, b_rows));
  }
}
#undef AVX2_IDCT
// Tells the selectors below that the AVX2 kernels were compiled; whether the processor can run
// them is a separate test at run time.
#define PICTAL_HAVE_IDCT_AVX2 1

// Four horizontally adjacent blocks at once, one per 128-bit lane of a
// 512-bit register: again every step works within lanes, doing the SSE2
// kernel's arithmetic. Four blocks that need other treatment (values out
// of the 16-bit range, or all four DC-only) go as two pairs.
#define AVX512_IDCT __attribute__((target("avx2,avx512f,avx512bw")))
// The Consts pairs repeated in all four lanes, for the same lane-wise arithmetic on four blocks.
struct Consts512 {
  __m512i t2, t3, e0, e1, o0a, o0b, o1a, o1b, o2a, o2b, o3a, o3b;
};

AVX512_IDCT inline __m512i four(__m128i x) { return _mm512_broadcast_i32x4(x); }

AVX512_IDCT inline void half_quad(const Consts512 &k, __m512i p04, __m512i p26, __m512i p75,
                                  __m512i p31, __m512i o[8]) {
  __m512i t0 = _mm512_madd_epi16(p04, k.e0);
  __m512i t1 = _mm512_madd_epi16(p04, k.e1);
  __m512i t2 = _mm512_madd_epi16(p26, k.t2);
  __m512i t3 = _mm512_madd_epi16(p26, k.t3);
  __m512i a0 = _mm512_add_epi32(t0, t3), a3 = _mm512_sub_epi32(t0, t3);
  __m512i a1 = _mm512_add_epi32(t1, t2), a2 = _mm512_sub_epi32(t1, t2);
  __m512i b0 = _mm512_add_epi32(_mm512_madd_epi16(p75, k.o0a), _mm512_madd_epi16(p31, k.o0b));
  __m512i b1 = _mm512_add_epi32(_mm512_madd_epi16(p75, k.o1a), _mm512_madd_epi16(p31, k.o1b));
  __m512i b2 = _mm512_add_epi32(_mm512_madd_epi16(p75, k.o2a), _mm512_madd_epi16(p31, k.o2b));
  __m512i b3 = _mm512_add_epi32(_mm512_madd_epi16(p75, k.o3a), _mm512_madd_epi16(p31, k.o3b));
  o[0] = _mm512_add_epi32(a0, b3);
  o[7] = _mm512_sub_epi32(a0, b3);
  o[1] = _mm512_add_epi32(a1, b2);
  o[6] = _mm512_sub_epi32(a1, b2);
  o[2] = _mm512_add_epi32(a2, b1);
  o[5] = _mm512_sub_epi32(a2, b1);
  o[3] = _mm512_add_epi32(a3, b0);
  o[4] = _mm512_sub_epi32(a3, b0);
}

// The shift count is a template parameter because _mm512_srai_epi32 is used in its immediate form,
// which wants a compile-time constant. The narrower versions pass the count in a register instead.
template <int kShift>
AVX512_IDCT inline void butterfly_quad(const Consts512 &k, const __m512i v[8], __m512i round,
                                       __m512i bias, __m512i *acc, __m512i out[8]) {
  __m512i ol[8], oh[8];
  half_quad(k, _mm512_unpacklo_epi16(v[0], v[4]), _mm512_unpacklo_epi16(v[2], v[6]),
            _mm512_unpacklo_epi16(v[7], v[5]), _mm512_unpacklo_epi16(v[3], v[1]), ol);
  half_quad(k, _mm512_unpackhi_epi16(v[0], v[4]), _mm512_unpackhi_epi16(v[2], v[6]),
            _mm512_unpackhi_epi16(v[7], v[5]), _mm512_unpackhi_epi16(v[3], v[1]), oh);
  for (int i = 0; i < 8; i++) {
    __m512i l = _mm512_srai_epi32(_mm512_add_epi32(ol[i], round), kShift);
    __m512i h = _mm512_srai_epi32(_mm512_add_epi32(oh[i], round), kShift);
    *acc = _mm512_or_si512(*acc,
                           _mm512_or_si512(_mm512_add_epi32(l, bias), _mm512_add_epi32(h, bias)));
    out[i] = _mm512_packs_epi32(l, h);
  }
}

AVX512_IDCT inline void transpose_quad(__m512i r[8]) {
  __m512i a0 = _mm512_unpacklo_epi16(r[0], r[1]), a1 = _mm512_unpackhi_epi16(r[0], r[1]);
  __m512i a2 = _mm512_unpacklo_epi16(r[2], r[3]), a3 = _mm512_unpackhi_epi16(r[2], r[3]);
  __m512i a4 = _mm512_unpacklo_epi16(r[4], r[5]), a5 = _mm512_unpackhi_epi16(r[4], r[5]);
  __m512i a6 = _mm512_unpacklo_epi16(r[6], r[7]), a7 = _mm512_unpackhi_epi16(r[6], r[7]);
  __m512i b0 = _mm512_unpacklo_epi32(a0, a2), b1 = _mm512_unpackhi_epi32(a0, a2);
  __m512i b2 = _mm512_unpacklo_epi32(a1, a3), b3 = _mm512_unpackhi_epi32(a1, a3);
  __m512i b4 = _mm512_unpacklo_epi32(a4, a6), b5 = _mm512_unpackhi_epi32(a4, a6);
  __m512i b6 = _mm512_unpacklo_epi32(a5, a7), b7 = _mm512_unpackhi_epi32(a5, a7);
  r[0] = _mm512_unpacklo_epi64(b0, b4);
  r[1] = _mm512_unpackhi_epi64(b0, b4);
  r[2] = _mm512_unpacklo_epi64(b1, b5);
  r[3] = _mm512_unpackhi_epi64(b1, b5);
  r[4] = _mm512_unpacklo_epi64(b2, b6);
  r[5] = _mm512_unpackhi_epi64(b2, b6);
  r[6] = _mm512_unpacklo_epi64(b3, b7);
  r[7] = _mm512_unpackhi_epi64(b3, b7);
}

// Expects 256 consecutive coefficients and 32 writable columns from col. A fallback descends in
// steps, from four blocks to pairs, to single blocks, to the scalar kernel, and each level repeats
// the tests on its own part, so one extreme block does not force the other three into scalar code.
AVX512_IDCT void islow_quad_avx512(const jpeg_coef *in, const int32_t *mult,
                                   const int16_t *mult16, jpeg_sample_array out, uint32_t col,
                                   const uint8_t *range) {
  static const Consts k0 = make_consts();
  const Consts512 k = {four(k0.t2),  four(k0.t3),  four(k0.e0),  four(k0.e1),
                       four(k0.o0a), four(k0.o0b), four(k0.o1a), four(k0.o1b),
                       four(k0.o2a), four(k0.o2b), four(k0.o3a), four(k0.o3b)};
  __m512i v[8];
  // One bit for each 16-bit lane. AVX-512 comparisons return a mask rather than a vector, so 32
  // bits cover row r of all four blocks.
  __mmask32 ok = ~__mmask32(0);
  for (int r = 0; r < 8; r++) {
    // The cast leaves the upper three lanes undefined; the three inserts that follow fill them
    // before c is used.
    __m512i c = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + r * 8)));
    c = _mm512_inserti32x4(c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 64 + r * 8)), 1);
    c = _mm512_inserti32x4(c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 128 + r * 8)), 2);
    c = _mm512_inserti32x4(c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 192 + r * 8)), 3);
    __m512i m = four(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mult16 + r * 8)));
    __m512i lo = _mm512_mullo_epi16(c, m);
    __m512i hi = _mm512_mulhi_epi16(c, m);
    ok &= _mm512_cmpeq_epi16_mask(hi, _mm512_srai_epi16(lo, 15));
    v[r] = lo;
  }
  __m512i any = _mm512_or_si512(_mm512_or_si512(_mm512_or_si512(v[1], v[2]), _mm512_or_si512(v[3], v[4])),
                                _mm512_or_si512(_mm512_or_si512(v[5], v[6]), v[7]));
  any = _mm512_or_si512(any, _mm512_bsrli_epi128(v[0], 2));
  // The second condition holds only when all four blocks are DC-only. The pair kernel then passes
  // them on to the single-block shortcut.
  if (ok != ~__mmask32(0) || _mm512_test_epi64_mask(any, any) == 0) {
    islow_pair_avx2(in, mult, mult16, out, col, range);
    islow_pair_avx2(in + 128, mult, mult16, out, col + 16, range);
    return;
  }
  __m512i acc1 = _mm512_setzero_si512(), acc2 = _mm512_setzero_si512();
  __m512i ws[8];
  butterfly_quad<11>(k, v, _mm512_set1_epi32(1024), _mm512_set1_epi32(32768), &acc1, ws);
  transpose_quad(ws);
  __m512i o[8];
  butterfly_quad<18>(k, ws, _mm512_set1_epi32(131072), _mm512_set1_epi32(512), &acc2, o);
  __m512i bad = _mm512_or_si512(_mm512_and_si512(acc1, _mm512_set1_epi32(~0xFFFF)),
                                _mm512_and_si512(acc2, _mm512_set1_epi32(~0x3FF)));
  if (_mm512_test_epi64_mask(bad, bad) != 0) {
    islow_pair_avx2(in, mult, mult16, out, col, range);
    islow_pair_avx2(in + 128, mult, mult16, out, col + 16, range);
    return;
  }
  __m512i c128 = _mm512_set1_epi16(128);
  for (int i = 0; i < 8; i++) o[i] = _mm512_add_epi16(o[i], c128);
  transpose_quad(o);
  // Lane b of a packed pair of rows: block b's row r, then its row r + 1.
  const __m512i rows = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  for (int r = 0; r < 8; r += 2) {
    // After the pack, even 64-bit elements hold row r of blocks 0 to 3 and odd ones row r + 1. The
    // permutation picks elements 0, 2, 4, 6 and then 1, 3, 5, 7, so each 256-bit half is one
    // finished row of 32 samples.
    __m512i b = _mm512_permutexvar_epi64(rows, _mm512_packus_epi16(o[r], o[r + 1]));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[r] + col), _mm512_castsi512_si256(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[r + 1] + col),
                        _mm512_extracti64x4_epi64(b, 1));
  }
}
#undef AVX512_IDCT
#define PICTAL_HAVE_IDCT_AVX512 1
#endif

}  // namespace

// Picks the widest single-block kernel the processor supports. It does not consult simd_allowed(),
// so that switch has no effect on the pointer returned here.
IslowSimdFn idct_islow_simd() {
#if defined(PICTAL_HAVE_IDCT_AVX2)
  if (__builtin_cpu_supports("avx2")) return islow_avx2;
#endif
  return islow_sse2;
}

IslowSimdFn idct_islow_sse2_only() { return islow_sse2; }

// AVX2 is checked along with the two AVX-512 features because the quad kernel falls back to
// islow_pair_avx2.
IslowSimdFn idct_islow_quad_simd() {
#if defined(PICTAL_HAVE_IDCT_AVX512)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw"))
    return islow_quad_avx512;
#endif
  return nullptr;
}

// There is no SSE2 form for pairs, so a caller that receives null has to process the blocks one at
// a time.
IslowSimdFn idct_islow_pair_simd() {
#if defined(PICTAL_HAVE_IDCT_AVX2)
  if (__builtin_cpu_supports("avx2")) return islow_pair_avx2;
#endif
  return nullptr;
}

}  // namespace pictal

#else

namespace pictal {
// Without SSE2 every selector returns null, so callers still link and must use idct_islow_scalar.
IslowSimdFn idct_islow_simd() { return nullptr; }
IslowSimdFn idct_islow_sse2_only() { return nullptr; }
IslowSimdFn idct_islow_pair_simd() { return nullptr; }
IslowSimdFn idct_islow_quad_simd() { return nullptr; }
}  // namespace pictal

#endif
