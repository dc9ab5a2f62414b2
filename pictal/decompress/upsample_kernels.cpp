// Scalar upsampling and colour-conversion kernels.
#include <string.h>

#include "pictal/decompress/upsample_kernels.h"
#include "pictal/decompress/idct_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__)
#include <immintrin.h>
#endif
#endif

namespace pictal {

// Enlarges rows of 8-bit samples, by repeating them or by a triangle filter, and turns rows of Y,
// Cb and Cr into three-byte pixels. The kernels take arrays of row pointers, write into rows the
// caller owns and keep no samples between calls. The smooth filters compute the edge columns in
// scalar code, run vector steps over the middle when simd_allowed() and the processor permit, and
// finish the remaining columns in a scalar loop. Colour conversion needs build_ycc_tables to have
// filled its tables before ycc_rgb_row_scalar reads them.
void up_h2v1_replicate(jpeg_sample_array in, jpeg_sample_array out, int32_t rows_out,
                       uint32_t out_width) {
  for (int32_t r = 0; r < rows_out; r++) {
    const uint8_t *ip = in[r];
    uint8_t *op = out[r];
    // Samples are stored in whole pairs, so an odd out_width writes one byte past it: a width of 5
    // reads 3 inputs and stores 6 bytes. The output rows must have that room.
    for (uint32_t x = 0; x < out_width; x += 2, op += 2) {
      uint8_t v = *ip++;
      op[0] = v;
      op[1] = v;
    }
  }
}

void up_h2v2_replicate(jpeg_sample_array in, jpeg_sample_array out, int32_t rows_out,
                       uint32_t out_width) {
  // Rows are made in pairs with no check on the second, so out must hold an even number of rows
  // even if rows_out is odd.
  for (int32_t r = 0; r < rows_out; r += 2) {
    const uint8_t *ip = in[r / 2];
    uint8_t *op = out[r];
    for (uint32_t x = 0; x < out_width; x += 2, op += 2) {
      uint8_t v = *ip++;
      op[0] = v;
      op[1] = v;
    }
    // Copies out_width bytes exactly, so the extra byte of an odd width lands in the upper row
    // only.
    memcpy(out[r + 1], out[r], out_width);
  }
}

// Turns each sample into a block h_expand wide and v_expand high. Both factors must be at least 1:
// with zero, op or r would stand still and the loop would not end.
void up_integer(jpeg_sample_array in, jpeg_sample_array out, int32_t rows_out,
                uint32_t out_width, int32_t h_expand, int32_t v_expand) {
  int32_t inrow = 0;
  for (int32_t r = 0; r < rows_out; r += v_expand, inrow++) {
    const uint8_t *ip = in[inrow];
    uint8_t *op = out[r];
    uint8_t *end = op + out_width;
    // The end is tested between groups, not within one: out_width 7 with h_expand 3 stores 9
    // bytes.
    while (op < end) {
      uint8_t v = *ip++;
      for (int32_t h = 0; h < h_expand; h++) *op++ = v;
    }
    for (int32_t k = 1; k < v_expand; k++) memcpy(out[r + k], out[r], out_width);
  }
}

#if defined(__SSE2__) && defined(__GNUC__)
namespace {
bool have_avx2();
// The middle pairs of the h2v1 filter for inputs x .. x + 15 (each needs
// its neighbours x - 1 and x + 1); returns where it stopped.
__attribute__((target("avx2"))) uint32_t h2v1_smooth_avx2(const uint8_t *ip, uint8_t *&op,
                                                         uint32_t x, uint32_t in_width) {
  const __m256i k1 = _mm256_set1_epi16(1), k2 = _mm256_set1_epi16(2);
  // The neighbour load reads up to ip[x + 16], which must still lie in the row. With in_width 18
  // one step covers inputs 1 to 16 and leaves column 17 to the caller's edge code.
  for (; x + 17 <= in_width; x += 16) {
    __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ip + x)));
    __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ip + x - 1)));
    __m256i n = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ip + x + 1)));
    __m256i c3 = _mm256_add_epi16(c, _mm256_add_epi16(c, c));
    __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c3, p), k1), 2);
    __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c3, n), k2), 2);
    // Unpack and pack both work within 128-bit lanes, so their reorderings cancel and the bytes
    // come out in order without a permute.
    __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(op), _mm256_packus_epi16(lo, hi));
    op += 32;
  }
  return x;
}
}  // namespace
#endif

// Each output is three parts the nearer input and one part the next nearer; the two outermost
// outputs copy the edge samples. in_width must be at least 2, since ip[1] and ip[in_width - 2] are
// read unconditionally. Each row receives 2 * in_width bytes.
void up_h2v1_smooth(jpeg_sample_array in, jpeg_sample_array out, int32_t rows_out,
                    uint32_t in_width) {
  for (int32_t r = 0; r < rows_out; r++) {
    const uint8_t *ip = in[r];
    uint8_t *op = out[r];
    int32_t v = ip[0];
    *op++ = static_cast<uint8_t>(v);
    *op++ = static_cast<uint8_t>((v * 3 + ip[1] + 2) >> 2);
    uint32_t x = 1;
#if defined(__SSE2__) && defined(__GNUC__)
    if (simd_allowed() && have_avx2()) x = h2v1_smooth_avx2(ip, op, x, in_width);
#endif
    // The biases 1 and 2 send exact halves down on the left output and up on the right, so ties do
    // not all drift one way. Inputs 10, 20 give 10, 13, 17, 20, from 12.5 and 17.5.
    for (; x + 1 < in_width; x++) {
      v = ip[x] * 3;
      *op++ = static_cast<uint8_t>((v + ip[x - 1] + 1) >> 2);
      *op++ = static_cast<uint8_t>((v + ip[x + 1] + 2) >> 2);
    }
    v = ip[in_width - 1];
    *op++ = static_cast<uint8_t>((v * 3 + ip[in_width - 2] + 1) >> 2);
    *op++ = static_cast<uint8_t>(v);
  }
}

namespace {

#if defined(__SSE2__) && defined(__GNUC__)
// Sixteen input samples a step of the filter below (outputs for inputs
// x .. x + 15 from the column sums of x - 2 .. x + 15); the column sums of
// x - 2 and x - 1 come in as last_sum and this_sum. Returns where it
// stopped.
__attribute__((target("avx2"))) uint32_t h2v2_smooth_avx2(const uint8_t *p0, const uint8_t *p1,
                                                         uint8_t *&op, uint32_t x,
                                                         uint32_t in_width, int32_t last_sum,
                                                         int32_t this_sum) {
  // Sixteen-bit words suffice: a column sum is at most 4 * 255 = 1020, and four of those plus 8
  // make 4088, which shifts down to 255.
  const __m256i k8 = _mm256_set1_epi16(8), k7 = _mm256_set1_epi16(7);
  // `prev` holds the sums of the step before in its top words.
  __m256i prev = _mm256_inserti128_si256(
      _mm256_setzero_si256(),
      _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int32_t>(static_cast<uint32_t>(last_sum) |
                                                            static_cast<uint32_t>(this_sum) << 16)),
                     12),
      1);
  for (; x + 16 <= in_width; x += 16) {
    __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p0 + x)));
    __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p1 + x)));
    __m256i cr = _mm256_add_epi16(_mm256_add_epi16(a, _mm256_add_epi16(a, a)), b);
    // alignr cannot cross lanes, so t pairs the top half of prev with the low half of cr. The two
    // shifts then yield the sums one column back (cm) and two back (cl).
    __m256i t = _mm256_permute2x128_si256(prev, cr, 0x21);
    __m256i cm = _mm256_alignr_epi8(cr, t, 14);
    __m256i cl = _mm256_alignr_epi8(cr, t, 12);
    prev = cr;
    // The centre is cm, so a step that loads columns x to x + 15 emits the pairs of x - 1 to x +
    // 14. Column x + 15 waits for its right neighbour.
    __m256i c3 = _mm256_add_epi16(cm, _mm256_add_epi16(cm, cm));
    __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c3, cl), k8), 4);
    __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(c3, cr), k7), 4);
    __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(op), _mm256_packus_epi16(lo, hi));
    op += 32;
  }
  return x;
}

bool have_avx2() {
  // The function-local static runs the processor query once; later calls reuse the answer.
  static const bool v = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return v;
}
#endif

// One output row of the h2v2 triangle filter: p0 is the nearer input row,
// p1 the other one.
void h2v2_smooth_row(const uint8_t *p0, const uint8_t *p1, uint8_t *op, uint32_t in_width) {
  // Weights the rows 3 to 1 first, then the columns likewise, hence the division by 16. in_width
  // must be at least 2, as column 1 is read unconditionally.
  int32_t this_sum = p0[0] * 3 + p1[0];
  int32_t next_sum = p0[1] * 3 + p1[1];
  *op++ = static_cast<uint8_t>((this_sum * 4 + 8) >> 4);
  *op++ = static_cast<uint8_t>((this_sum * 3 + next_sum + 7) >> 4);
  int32_t last_sum = this_sum;
  this_sum = next_sum;
  uint32_t x = 2;
#if defined(__SSE2__)
  if (simd_allowed()) {
#if defined(__GNUC__)
    if (have_avx2() && x + 16 <= in_width) {
      x = h2v2_smooth_avx2(p0, p1, op, x, in_width, last_sum, this_sum);
      // The vector code advanced op through its reference but took the sums by value, so they are
      // rebuilt here for the new x.
      last_sum = p0[x - 2] * 3 + p1[x - 2];
      this_sum = p0[x - 1] * 3 + p1[x - 1];
    }
#endif
    // Columns x - 1 .. x + 6 produce the output pairs of inputs x - 1 .. x + 6.
    const __m128i zero = _mm_setzero_si128();
    const __m128i k8 = _mm_set1_epi16(8), k7 = _mm_set1_epi16(7);
    // Each step loads the column sums of x .. x + 7 only; those of x - 2
    // and x - 1 come from the step before (`prev` holds them in its top
    // lanes, first the two the scalar part made).
    __m128i prev = _mm_slli_si128(
        _mm_cvtsi32_si128(static_cast<int32_t>(static_cast<uint32_t>(last_sum) |
                                               static_cast<uint32_t>(this_sum) << 16)),
        12);
    for (; x + 8 <= in_width; x += 8) {
      __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p0 + x)), zero);
      __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p1 + x)), zero);
      __m128i cr = _mm_add_epi16(_mm_add_epi16(a, _mm_add_epi16(a, a)), b);
      __m128i cm = _mm_or_si128(_mm_slli_si128(cr, 2), _mm_srli_si128(prev, 14));
      __m128i cl = _mm_or_si128(_mm_slli_si128(cr, 4), _mm_srli_si128(prev, 12));
      prev = cr;
      __m128i c3 = _mm_add_epi16(cm, _mm_add_epi16(cm, cm));
      __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, cl), k8), 4);
      __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(c3, cr), k7), 4);
      __m128i lo = _mm_unpacklo_epi16(even, odd), hi = _mm_unpackhi_epi16(even, odd);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(op), _mm_packus_epi16(lo, hi));
      op += 16;
    }
    // Restores what the scalar loop expects, the sums of columns x - 2 and x - 1. If no step ran,
    // x is unchanged and so are the values.
    last_sum = p0[x - 2] * 3 + p1[x - 2];
    this_sum = p0[x - 1] * 3 + p1[x - 1];
  }
#endif
  // Output lags input by one column: reading column x emits the pair of x - 1. The last column's
  // pair therefore follows the loop, with the edge standing in for its missing right neighbour.
  for (; x < in_width; x++) {
    next_sum = p0[x] * 3 + p1[x];
    *op++ = static_cast<uint8_t>((this_sum * 3 + last_sum + 8) >> 4);
    *op++ = static_cast<uint8_t>((this_sum * 3 + next_sum + 7) >> 4);
    last_sum = this_sum;
    this_sum = next_sum;
  }
  *op++ = static_cast<uint8_t>((this_sum * 3 + last_sum + 8) >> 4);
  *op++ = static_cast<uint8_t>((this_sum * 4 + 7) >> 4);
}

}  // namespace

void up_h2v2_smooth(jpeg_sample_array in, jpeg_sample_array out, int32_t rows_out,
                    uint32_t in_width) {
  int32_t outrow = 0;
  for (int32_t inrow = 0; outrow < rows_out; inrow++) {
    // The upper output row leans on the input row above, the lower on the one below. The caller
    // must therefore provide in[-1] and the row after the last; rows_out 2 reads in[-1] to in[1].
    h2v2_smooth_row(in[inrow], in[inrow - 1], out[outrow++], in_width);
    h2v2_smooth_row(in[inrow], in[inrow + 1], out[outrow++], in_width);
  }
}

void build_ycc_tables(YccTables *t) {
  for (int i = 0; i < 256; i++) {
    int32_t x = i - 128;
    // Fixed point with 16 fraction bits; 32768 is one half, for rounding. For i = 255, x is 127
    // and the entry is 178. Negative products rely on an arithmetic right shift.
    t->cr_r[i] = (91881 * x + 32768) >> 16;
    t->cb_b[i] = (116130 * x + 32768) >> 16;
    // The green terms stay unshifted, and only cb_g carries the half, so their sum is rounded
    // once.
    t->cr_g[i] = -46802 * x;
    t->cb_g[i] = -22554 * x + 32768;
  }
}

void ycc_rgb_row_scalar(const YccTables *t, const uint8_t *range, const uint8_t *y,
                        const uint8_t *cb, const uint8_t *cr, uint8_t *out, uint32_t width) {
  for (uint32_t x = 0; x < width; x++, out += 3) {
    int32_t yy = y[x], b = cb[x], r = cr[x];
    // The index can run from -227 to 480, so range must point far enough inside its table for
    // negative indices to be valid.
    out[0] = range[yy + t->cr_r[r]];
    out[1] = range[yy + ((t->cb_g[b] + t->cr_g[r]) >> 16)];
    out[2] = range[yy + t->cb_b[b]];
  }
}

}  // namespace pictal
