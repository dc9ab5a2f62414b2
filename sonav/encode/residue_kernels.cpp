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
  if (cuts >= 4) {
    // many cut points: each value against four of them at a time
    int32_t whole = cuts & ~3;
    for (; k < dim; k++) {
      __m128 v = _mm_set1_ps(a[k]);
      __m128i c = _mm_setzero_si128();
      for (int32_t j = 0; j < whole; j += 4) c = _mm_sub_epi32(c, _mm_castps_si128(_mm_cmpnlt_ps(v, _mm_loadu_ps(cut + j))));
      c = _mm_add_epi32(c, _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 3, 2)));
      c = _mm_add_epi32(c, _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 3, 0, 1)));
      int32_t n = _mm_cvtsi128_si32(c);
      for (int32_t j = whole; j < cuts; j++) n += !(a[k] < cut[j]);
      slot[k] = n;
    }
  }
  // few cut points: four values against each of them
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

// ---------------------------------------------------------------- whole runs
void enc_quantise_run_scalar(const vorbis_codebook *b, float *vec, int32_t count, int32_t *entries) {
  int32_t dim = b->dimensions;
  float tmp[64];
  for (int32_t v = 0; v < count; v++) {
    float *x = vec + (int64_t)v * dim;
    for (int32_t k = 0; k < dim; k++) tmp[k] = x[k];
    int32_t e = vorbis_book_nearest(b, tmp, 1);
    entries[v] = e;
    if (e < 0) continue;
    for (int32_t k = 0; k < dim; k++) x[k] -= tmp[k];
  }
}

void enc_quantise_run_simd(const vorbis_codebook *b, float *vec, int32_t count, int32_t *entries) {
#if defined(__SSE2__) || defined(_M_X64)
  const vorbis_book_desc *d = b->desc;
  const vorbis_threshold_search *tt = d ? d->threshold_tree : nullptr;
  int32_t dim = b->dimensions;
  if (!b->values || !tt || tt->threshold_values < 3 || dim <= 0 || dim > 16 || count > ENC_RUN_MAX) {
    enc_quantise_run_scalar(b, vec, count, entries);
    return;
  }
  const float *cut = tt->thresholds;
  const int32_t cuts = tt->threshold_values - 1, qv = tt->quant_values;
  const int32_t *qm = tt->quant_map;
  int32_t values = count * dim;
  // the slot of every value first (vectors do not overlap, so none of them
  // sees another's remainder)
  alignas(16) int32_t slot[ENC_RUN_MAX * 16 + 4];
  int32_t i = enc_kernels_avx2() ? enc_count_slots_avx2(vec, values, cut, cuts, slot) : 0;
  for (; i + 4 <= values; i += 4) {
    __m128 v = _mm_loadu_ps(vec + i);
    __m128i c = _mm_setzero_si128();
    for (int32_t j = 0; j < cuts; j++) c = _mm_sub_epi32(c, _mm_castps_si128(_mm_cmpnlt_ps(v, _mm_set1_ps(cut[j]))));
    _mm_store_si128((__m128i *)(slot + i), c);
  }
  for (; i < values; i++) {
    int32_t c = 0;
    for (int32_t j = 0; j < cuts; j++) c += !(vec[i] < cut[j]);
    slot[i] = c;
  }
  for (int32_t v = 0; v < count; v++) {
    float *x = vec + (int64_t)v * dim;
    const int32_t *s = slot + v * dim;
    int64_t index = 0;
    for (int32_t k = dim - 1; k >= 0; k--) {
      index = index * qv + qm[s[k]];
      if (index >= b->entry_total) break;
    }
    if (index < 0 || index >= b->entry_total || d->code_lengths[index] <= 0) {
      float tmp[64];
      for (int32_t k = 0; k < dim; k++) tmp[k] = x[k];
      int32_t e = vorbis_book_nearest(b, tmp, 1);
      entries[v] = e;
      if (e >= 0)
        for (int32_t k = 0; k < dim; k++) x[k] -= tmp[k];
      continue;
    }
    entries[v] = (int32_t)index;
    const float *e = b->values + index * dim;
    for (int32_t k = 0; k < dim; k++) x[k] -= e[k];
  }
#else
  enc_quantise_run_scalar(b, vec, count, entries);
#endif
}

void enc_quantise_run(const vorbis_codebook *b, float *vec, int32_t count, int32_t *entries) {
  if (enc_kernels_simd())
    enc_quantise_run_simd(b, vec, count, entries);
  else
    enc_quantise_run_scalar(b, vec, count, entries);
}
