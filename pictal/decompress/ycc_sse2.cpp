// SSE2 YCbCr to RGB conversion, exact against the table-driven scalar
// version: each table term is rewritten as whole multiples plus a 16-bit
// fixed-point remainder, computed with exact high/low products.

// The compiler's own 512-bit intrinsics start from undefined registers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "pictal/decompress/upsample_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#if defined(__GNUC__)
#include <immintrin.h>
#endif
#include <string.h>

namespace pictal {
namespace {

// (x * c + 32768) >> 16 for 16-bit x and c, exactly.
inline __m128i mul_round16(__m128i x, __m128i c) {
  // The full product is hi * 65536 + lo with lo read as unsigned, so adding 32768 carries into the
  // high half exactly when the top bit of lo is set. For x = 2 and c = 26345 the product is 52690:
  // hi is 0, lo has its top bit set, and the result is 1.
  __m128i hi = _mm_mulhi_epi16(x, c);
  __m128i lo = _mm_mullo_epi16(x, c);
  // The shift must be logical: an arithmetic one would give -1 instead of the carry of 1.
  return _mm_add_epi16(hi, _mm_srli_epi16(lo, 15));
}

// Converts 16 pixels to R, G, B vectors.
inline void convert16(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, __m128i *R,
                      __m128i *G, __m128i *B) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c128 = _mm_set1_epi16(128);
  // 91881 is 1.402 * 65536 and does not fit a signed 16-bit lane, so one whole cr is taken out
  // here and added back when red is formed. For cr - 128 = 2 that gives 2 + 1 = 3, the rounding of
  // 2.804.
  const __m128i k_r = _mm_set1_epi16(26345);    // 91881 - 65536
  // Removing one multiple would leave 50594, still too large for a signed lane, hence the two
  // multiples and a negative remainder.
  const __m128i k_b = _mm_set1_epi16(-14942);   // 116130 - 2 * 65536
  // The arguments run from the highest lane down, so -22554 sits in the even lanes and meets cb,
  // and 18734 in the odd lanes meets cr. This order must match the unpack of bx before rx.
  const __m128i k_g = _mm_set_epi16(18734, -22554, 18734, -22554, 18734, -22554, 18734, -22554);
  const __m128i round = _mm_set1_epi32(32768);
  __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y));
  __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cb));
  __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cr));
  __m128i res[3][2];
  for (int h = 0; h < 2; h++) {
    // The first turn widens pixels 0..7 and the second 8..15; the final packs join the halves in
    // the same order.
    __m128i yy = h ? _mm_unpackhi_epi8(vy, zero) : _mm_unpacklo_epi8(vy, zero);
    __m128i bx = _mm_sub_epi16(h ? _mm_unpackhi_epi8(vb, zero) : _mm_unpacklo_epi8(vb, zero), c128);
    __m128i rx = _mm_sub_epi16(h ? _mm_unpackhi_epi8(vr, zero) : _mm_unpacklo_epi8(vr, zero), c128);
    // Sums stay unclamped in 16 bits: red runs from -179 to 433 and blue from -227 to 480, so
    // nothing wraps. The unsigned saturating packs at the end do the clamping to 0..255.
    __m128i red = _mm_add_epi16(yy, _mm_add_epi16(rx, mul_round16(rx, k_r)));
    __m128i blue = _mm_add_epi16(yy, _mm_add_epi16(_mm_add_epi16(bx, bx), mul_round16(bx, k_b)));
    // green: -cr + ((-22554 cb + 18734 cr + 32768) >> 16)
    __m128i g_lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(bx, rx), k_g), round), 16);
    __m128i g_hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(bx, rx), k_g), round), 16);
    // The 32-bit sums are at most about 81 in size after the shift, so the signed pack loses
    // nothing and only restores pixel order.
    __m128i green = _mm_add_epi16(yy, _mm_sub_epi16(_mm_packs_epi32(g_lo, g_hi), rx));
    res[0][h] = red;
    res[1][h] = green;
    res[2][h] = blue;
  }
  *R = _mm_packus_epi16(res[0][0], res[0][1]);
  *G = _mm_packus_epi16(res[1][0], res[1][1]);
  *B = _mm_packus_epi16(res[2][0], res[2][1]);
}

// The vector loop needs neither the tables nor the range array; both are just handed to the scalar
// routine for the pixels left over.
void ycc_rgb_row_sse2(const YccTables *t, const uint8_t *range, const uint8_t *y,
                      const uint8_t *cb, const uint8_t *cr, uint8_t *out, uint32_t width) {
  const __m128i zero = _mm_setzero_si128();
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i R, G, B;
    convert16(y + x, cb + x, cr + x, &R, &G, &B);
    // RGBX words, then each 64-bit lane of two pixels squeezed to 6 bytes.
    __m128i rg_lo = _mm_unpacklo_epi8(R, G), rg_hi = _mm_unpackhi_epi8(R, G);
    __m128i bz_lo = _mm_unpacklo_epi8(B, zero), bz_hi = _mm_unpackhi_epi8(B, zero);
    // Each element holds four consecutive pixels as R, G, B, 0, with pixels 0..3 in the first and
    // 12..15 in the last.
    __m128i px[4] = {_mm_unpacklo_epi16(rg_lo, bz_lo), _mm_unpackhi_epi16(rg_lo, bz_lo),
                     _mm_unpacklo_epi16(rg_hi, bz_hi), _mm_unpackhi_epi16(rg_hi, bz_hi)};
    // Widening x before the multiplication keeps the byte offset from wrapping at 32 bits where
    // size_t is larger.
    uint8_t *o = out + size_t(x) * 3;
    // The comparison is strict on purpose. The last store starts at byte 42 of a 48-byte group and
    // ends at byte 50, so at least one more pixel (3 bytes) must follow for it to stay inside the
    // row.
    if (x + 16 < width) {
      // Room for the 2-byte overrun of the last 8-byte store.
      for (int i = 0; i < 4; i++) {
        uint64_t a = static_cast<uint64_t>(_mm_cvtsi128_si64(px[i]));
        uint64_t b = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(px[i], 8)));
        // Bytes R0 G0 B0 0 R1 G1 B1 0 become R0 G0 B0 R1 G1 B1 0 0: the first pixel stays, and the
        // second moves down one byte over the padding.
        a = (a & 0xFFFFFFu) | ((a >> 8) & 0xFFFFFF000000u);
        b = (b & 0xFFFFFFu) | ((b >> 8) & 0xFFFFFF000000u);
        // Stores must go in ascending order, because each one writes two zero bytes past its six
        // that the next store, the next group or the scalar tail then overwrites.
        memcpy(o, &a, 8);
        memcpy(o + 6, &b, 8);
        o += 12;
      }
    } else {
      // When the group ends exactly at the row end, the pixels go through a buffer and only 48
      // bytes of output are written.
      alignas(16) uint8_t tmp[64];
      for (int i = 0; i < 4; i++) _mm_store_si128(reinterpret_cast<__m128i *>(tmp + 16 * i), px[i]);
      for (int i = 0; i < 16; i++) {
        o[3 * i] = tmp[4 * i];
        o[3 * i + 1] = tmp[4 * i + 1];
        o[3 * i + 2] = tmp[4 * i + 2];
      }
    }
  }
  // At most 15 pixels remain here. A width below 16 is handled entirely by this call.
  if (x < width) ycc_rgb_row_scalar(t, range, y + x, cb + x, cr + x, out + size_t(x) * 3, width - x);
}

#if defined(__GNUC__)
// Shuffle masks that gather byte j of the interleaved output (j = 16 v + i)
// from plane j % 3, sample j / 3.
struct InterleaveMasks {
  // The aligned loads of single masks rely on this alignment; each mask is 16 bytes, so all nine
  // start on a 16-byte boundary.
  alignas(16) uint8_t m[3][3][16];
};
constexpr InterleaveMasks make_masks() {
  InterleaveMasks t{};
  for (int v = 0; v < 3; v++)
    for (int c = 0; c < 3; c++)
      for (int i = 0; i < 16; i++) {
        int j = 16 * v + i;
        // A mask byte with its high bit set makes the shuffle write zero, so the three shuffled
        // planes can simply be ORed. For v = 1 and i = 0, j is 16: the mask of plane 1 holds 5 and
        // the other two hold 0x80, giving G of pixel 5.
        t.m[v][c][i] = static_cast<uint8_t>(j % 3 == c ? j / 3 : 0x80);
      }
  return t;
}
constexpr InterleaveMasks kMasks = make_masks();

// With SSSE3 the three planes interleave by byte shuffles.
__attribute__((target("ssse3"))) void ycc_rgb_row_ssse3(const YccTables *t, const uint8_t *range,
                                                       const uint8_t *y, const uint8_t *cb,
                                                       const uint8_t *cr, uint8_t *out,
                                                       uint32_t width) {
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i src[3];
    // The order R, G, B must match the plane index c of the masks.
    convert16(y + x, cb + x, cr + x, &src[0], &src[1], &src[2]);
    uint8_t *o = out + size_t(x) * 3;
    for (int v = 0; v < 3; v++) {
      __m128i acc = _mm_setzero_si128();
      for (int c = 0; c < 3; c++)
        acc = _mm_or_si128(acc, _mm_shuffle_epi8(src[c], _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.m[v][c]))));
      // Three full stores cover exactly the 48 bytes of the group, so the last group of a row
      // needs no special path.
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16 * v), acc);
    }
  }
  if (x < width) ycc_rgb_row_scalar(t, range, y + x, cb + x, cr + x, out + size_t(x) * 3, width - x);
}

// AVX2: sixteen pixels of arithmetic per step at twice the width. The
// in-lane unpacks and packs of the green term undo each other, so the
// samples stay in order; the three planes then interleave as above.
__attribute__((target("avx2"))) inline __m256i mul_round16_256(__m256i x, __m256i c) {
  __m256i hi = _mm256_mulhi_epi16(x, c);
  __m256i lo = _mm256_mullo_epi16(x, c);
  return _mm256_add_epi16(hi, _mm256_srli_epi16(lo, 15));
}

__attribute__((target("avx2"))) inline __m128i to_bytes(__m256i v) {
  // Packing the two halves as separate 128-bit registers keeps pixels 0..15 in order, which a
  // 256-bit pack, working lane by lane, would not.
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Sixteen pixels, as 16-bit R, G and B.
__attribute__((target("avx2"))) inline void convert16_avx2(const uint8_t *y, const uint8_t *cb,
                                                          const uint8_t *cr, __m256i *R,
                                                          __m256i *G, __m256i *B) {
  const __m256i c128 = _mm256_set1_epi16(128);
  const __m256i k_r = _mm256_set1_epi16(26345);
  const __m256i k_b = _mm256_set1_epi16(-14942);
  // Each 32-bit element carries -22554 in its low half for cb and 18734 in its high half for cr.
  // The cast to uint16_t keeps the sign bits of the negative factor out of the high half.
  const __m256i k_g = _mm256_set1_epi32(int32_t(uint32_t(18734) << 16 | uint16_t(-22554)));
  const __m256i round = _mm256_set1_epi32(32768);
  __m256i yy = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y)));
  __m256i bx = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cb))), c128);
  __m256i rx = _mm256_sub_epi16(
      _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cr))), c128);
  *R = _mm256_add_epi16(yy, _mm256_add_epi16(rx, mul_round16_256(rx, k_r)));
  *B = _mm256_add_epi16(yy, _mm256_add_epi16(_mm256_add_epi16(bx, bx), mul_round16_256(bx, k_b)));
  __m256i g_lo = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(bx, rx), k_g), round), 16);
  __m256i g_hi = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(bx, rx), k_g), round), 16);
  *G = _mm256_add_epi16(yy, _mm256_sub_epi16(_mm256_packs_epi32(g_lo, g_hi), rx));
}

// Pixels 0..15 in the low lane and 16..31 in the high lane, as bytes.
__attribute__((target("avx2"))) inline __m256i bytes32(__m256i a, __m256i b) {
  // The pack works per lane and yields a 0..7, b 0..7, a 8..15, b 8..15 as four 64-bit groups.
  // 0xD8 picks groups 0, 2, 1, 3, which puts all of a before all of b.
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

__attribute__((target("avx2"))) void ycc_rgb_row_avx2(const YccTables *t, const uint8_t *range,
                                                     const uint8_t *y, const uint8_t *cb,
                                                     const uint8_t *cr, uint8_t *out,
                                                     uint32_t width) {
  // The 256-bit byte shuffle indexes within each 128-bit lane, so the same mask is repeated in
  // both lanes and each lane interleaves its own 16 pixels.
  __m256i masks[3][3];
  for (int v = 0; v < 3; v++)
    for (int c = 0; c < 3; c++)
      masks[v][c] = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.m[v][c])));
  uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i r0, g0, b0, r1, g1, b1;
    convert16_avx2(y + x, cb + x, cr + x, &r0, &g0, &b0);
    convert16_avx2(y + x + 16, cb + x + 16, cr + x + 16, &r1, &g1, &b1);
    __m256i src[3] = {bytes32(r0, r1), bytes32(g0, g1), bytes32(b0, b1)};
    __m256i o[3];
    for (int v = 0; v < 3; v++)
      o[v] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(src[0], masks[v][0]),
                                             _mm256_shuffle_epi8(src[1], masks[v][1])),
                             _mm256_shuffle_epi8(src[2], masks[v][2]));
    // Low lanes: the 48 bytes of pixels 0..15; high lanes: of 16..31.
    uint8_t *p = out + size_t(x) * 3;
    // The three stores gather the low lanes of o[0], o[1] and o[2], then their high lanes in the
    // same order. The middle store takes the low lane of o[2] and the high lane of o[0], bytes
    // 32..63 of the 96.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), _mm256_permute2x128_si256(o[0], o[1], 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 32), _mm256_permute2x128_si256(o[2], o[0], 0x30));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p + 64), _mm256_permute2x128_si256(o[1], o[2], 0x31));
  }
  // Fewer than 32 pixels remain, so this runs at most once. A width of 50 is done as 32, then 16,
  // then 2 by the scalar routine.
  for (; x + 16 <= width; x += 16) {
    __m256i r, g, b;
    convert16_avx2(y + x, cb + x, cr + x, &r, &g, &b);
    __m128i src[3] = {to_bytes(r), to_bytes(g), to_bytes(b)};
    uint8_t *o = out + size_t(x) * 3;
    for (int v = 0; v < 3; v++) {
      __m128i acc = _mm_setzero_si128();
      for (int c = 0; c < 3; c++)
        acc = _mm_or_si128(acc, _mm_shuffle_epi8(src[c], _mm_load_si128(reinterpret_cast<const __m128i *>(kMasks.m[v][c]))));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16 * v), acc);
    }
  }
  if (x < width) ycc_rgb_row_scalar(t, range, y + x, cb + x, cr + x, out + size_t(x) * 3, width - x);
}
// The selection functions below test this macro before they name the AVX2 routine.
#define PICTAL_HAVE_YCC_AVX2 1

// AVX-512: 64 pixels a step, the arithmetic of the AVX2 form at twice the
// width. The packs leave each plane's bytes in lane order (a lane: eight
// pixels of the first 32, then eight of the second), which the byte
// permutes that interleave the planes take into account.
struct InterleaveTables {
  uint8_t rg[3][64];  // from R (0..63) or G (64..127), by output byte
  uint8_t b[3][64];   // from B
  // Bit j of entry v is set when byte j of output vector v is a blue sample.
  uint64_t take_b[3];
};

constexpr InterleaveTables make_interleave_tables() {
  InterleaveTables t{};
  for (int v = 0; v < 3; v++)
    for (int j = 0; j < 64; j++) {
      // Output byte o belongs to pixel i and channel c (0 red, 1 green, 2 blue).
      int o = 64 * v + j, i = o / 3, c = o % 3;
      // This is where pixel i lands after the per-lane pack: pixel 10 goes to 16 * 1 + 2 = 18, and
      // pixel 40 to 16 * 1 + 8 + 0 = 24. It must change together with the packs in
      // ycc_rgb_row_avx512.
      int packed = i < 32 ? 16 * (i / 8) + i % 8 : 16 * ((i - 32) / 8) + 8 + (i - 32) % 8;
      // Adding 64 selects the second source of the two-register permute, which is G. Blue
      // positions get a red index as filler, which the masked permute later replaces. For v = 1
      // and j = 0, o is 64, so pixel 21, green, at packed 37, gives 101.
      t.rg[v][j] = static_cast<uint8_t>(c == 1 ? 64 + packed : packed);
      t.b[v][j] = static_cast<uint8_t>(packed);
      if (c == 2) t.take_b[v] |= uint64_t(1) << j;
    }
  return t;
}

constexpr InterleaveTables kInterleave = make_interleave_tables();

// Every feature listed here must also be tested in have_ycc_avx512, or the routine could be chosen
// on a processor that lacks one of them.
#define AVX512_YCC __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
AVX512_YCC inline __m512i mul_round16_512(__m512i x, __m512i c) {
  __m512i hi = _mm512_mulhi_epi16(x, c);
  __m512i lo = _mm512_mullo_epi16(x, c);
  return _mm512_add_epi16(hi, _mm512_srli_epi16(lo, 15));
}

// Thirty-two pixels, as 16-bit R, G and B.
AVX512_YCC inline void convert32_avx512(const uint8_t *y, const uint8_t *cb, const uint8_t *cr,
                                        __m512i *R, __m512i *G, __m512i *B) {
  const __m512i c128 = _mm512_set1_epi16(128);
  const __m512i k_r = _mm512_set1_epi16(26345);
  const __m512i k_b = _mm512_set1_epi16(-14942);
  // The cb factor is in the low half and the cr factor in the high half, matching the unpack of bx
  // before rx.
  const __m512i k_g = _mm512_set1_epi32(int32_t(uint32_t(18734) << 16 | uint16_t(-22554)));
  const __m512i round = _mm512_set1_epi32(32768);
  __m512i yy = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(y)));
  __m512i bx = _mm512_sub_epi16(
      _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(cb))), c128);
  __m512i rx = _mm512_sub_epi16(
      _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(cr))), c128);
  *R = _mm512_add_epi16(yy, _mm512_add_epi16(rx, mul_round16_512(rx, k_r)));
  *B = _mm512_add_epi16(yy, _mm512_add_epi16(_mm512_add_epi16(bx, bx), mul_round16_512(bx, k_b)));
  __m512i g_lo = _mm512_srai_epi32(
      _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(bx, rx), k_g), round), 16);
  __m512i g_hi = _mm512_srai_epi32(
      _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(bx, rx), k_g), round), 16);
  *G = _mm512_add_epi16(yy, _mm512_sub_epi16(_mm512_packs_epi32(g_lo, g_hi), rx));
}

AVX512_YCC void ycc_rgb_row_avx512(const YccTables *t, const uint8_t *range, const uint8_t *y,
                                   const uint8_t *cb, const uint8_t *cr, uint8_t *out,
                                   uint32_t width) {
  uint32_t x = 0;
  for (; x + 64 <= width; x += 64) {
    __m512i r0, g0, b0, r1, g1, b1;
    convert32_avx512(y + x, cb + x, cr + x, &r0, &g0, &b0);
    convert32_avx512(y + x + 32, cb + x + 32, cr + x + 32, &r1, &g1, &b1);
    // No reordering follows these packs, unlike in bytes32, since the index tables already allow
    // for the lane order.
    __m512i R = _mm512_packus_epi16(r0, r1);
    __m512i G = _mm512_packus_epi16(g0, g1);
    __m512i B = _mm512_packus_epi16(b0, b1);
    uint8_t *p = out + size_t(x) * 3;
    for (int v = 0; v < 3; v++) {
      // The first permute places red and green. The tables have no alignment of their own, so they
      // are read with unaligned loads.
      __m512i o = _mm512_permutex2var_epi8(R, _mm512_loadu_si512(kInterleave.rg[v]), G);
      // Blue replaces the bytes whose mask bit is set, and the other bytes keep their red or green
      // from the first permute.
      o = _mm512_mask_permutexvar_epi8(o, kInterleave.take_b[v], _mm512_loadu_si512(kInterleave.b[v]), B);
      _mm512_storeu_si512(p + 64 * v, o);
    }
  }
  // Up to 63 pixels go on to the AVX2 routine, which splits them further. A width of 100 is done
  // as 64 here, 32 there and 4 by the scalar routine.
  if (x < width) ycc_rgb_row_avx2(t, range, y + x, cb + x, cr + x, out + size_t(x) * 3, width - x);
}
#undef AVX512_YCC
#define PICTAL_HAVE_YCC_AVX512 1
#endif

}  // namespace

#if defined(PICTAL_HAVE_YCC_AVX512)
bool have_ycc_avx512() {
  // AVX2 is tested as well because the routine passes its remaining pixels to the AVX2 version.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
}
#endif

// The tests run from the widest version to the narrowest and the first supported one wins, so a
// new version must be placed by preference. SSE2 needs no test, as this branch is built only when
// the compiler already targets it.
YccRowFn ycc_rgb_row_simd() {
#if defined(PICTAL_HAVE_YCC_AVX512)
  if (have_ycc_avx512()) return ycc_rgb_row_avx512;
#endif
#if defined(PICTAL_HAVE_YCC_AVX2)
  if (__builtin_cpu_supports("avx2")) return ycc_rgb_row_avx2;
#endif
#if defined(__GNUC__)
  if (__builtin_cpu_supports("ssse3")) return ycc_rgb_row_ssse3;
#endif
  return ycc_rgb_row_sse2;
}

YccRowFn ycc_rgb_row_sse2_only() { return ycc_rgb_row_sse2; }

// The caller's array needs room for four entries. Entries are packed without gaps from the
// narrowest to the widest, and the SSE2 version is always the first, so the count here is at least
// 1.
int32_t ycc_rgb_row_variants(YccRowFn *out) {
  int32_t n = 0;
  out[n++] = ycc_rgb_row_sse2;
#if defined(__GNUC__)
  if (__builtin_cpu_supports("ssse3")) out[n++] = ycc_rgb_row_ssse3;
#endif
#if defined(PICTAL_HAVE_YCC_AVX2)
  if (__builtin_cpu_supports("avx2")) out[n++] = ycc_rgb_row_avx2;
#endif
#if defined(PICTAL_HAVE_YCC_AVX512)
  if (have_ycc_avx512()) out[n++] = ycc_rgb_row_avx512;
#endif
  return n;
}

}  // namespace pictal

#else

namespace pictal {
// Without SSE2 in the build there is no vector routine, so callers must check for null and use the
// scalar one.
YccRowFn ycc_rgb_row_simd() { return nullptr; }
YccRowFn ycc_rgb_row_sse2_only() { return nullptr; }
// The array is left untouched, and a loop over the returned count does nothing.
int32_t ycc_rgb_row_variants(YccRowFn *) { return 0; }
}  // namespace pictal

#endif
