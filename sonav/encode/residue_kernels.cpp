// Nearest-entry search of the residue coder. A lattice book's entry is found
// per dimension by counting the cut points at or below the value (the cut
// points are sorted, so the count is the slot the reference's walk from the
// middle stops at, a non-number included: it is not below any cut point and
// takes the top slot); books without the search, and slots that name an
// unused entry, go to the reference and its full search.
#include "sonav/encode/enc_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

int32_t enc_book_nearest_scalar(const vorbis_codebook *b, float *a) { return vorbis_book_nearest(b, a, 1); }

int32_t enc_book_nearest_simd(const vorbis_codebook *b, float *a) {
#if defined(__SSE2__) || defined(_M_X64)
  const vorbis_book_desc *d = b->desc;
  if (!b->values || !d) return -1;
  const vorbis_threshold_search *tt = d->threshold_tree;
  int32_t dim = b->dimensions;
  if (!tt || tt->threshold_values < 3 || dim <= 0 || dim > 16) return vorbis_book_nearest(b, a, 1);
  const float *cut = tt->thresholds;
  int32_t cuts = tt->threshold_values - 1;
  alignas(16) int32_t slot[16];
  int32_t k = 0;
  for (; k + 4 <= dim; k += 4) {
    __m128 v = _mm_loadu_ps(a + k);
    __m128i c = _mm_setzero_si128();
    for (int32_t j = 0; j < cuts; j++) c = _mm_sub_epi32(c, _mm_castps_si128(_mm_cmpnlt_ps(v, _mm_set1_ps(cut[j]))));
    _mm_store_si128((__m128i *)(slot + k), c);
  }
  for (; k < dim; k++) {
    int32_t c = 0;
    for (int32_t j = 0; j < cuts; j++) c += !(a[k] < cut[j]);
    slot[k] = c;
  }
  int64_t index = 0;
  for (int32_t i = dim - 1; i >= 0; i--) {
    index = index * tt->quant_values + tt->quant_map[slot[i]];
    if (index >= b->entry_total) break;
  }
  if (index < 0 || index >= b->entry_total || d->code_lengths[index] <= 0) return vorbis_book_nearest(b, a, 1);
  const float *e = b->values + index * dim;
  for (int32_t j = 0; j < dim; j++) a[j] = e[j];
  return (int32_t)index;
#else
  return vorbis_book_nearest(b, a, 1);
#endif
}

int32_t enc_book_nearest(const vorbis_codebook *b, float *a) {
  return enc_kernels_simd() ? enc_book_nearest_simd(b, a) : enc_book_nearest_scalar(b, a);
}
