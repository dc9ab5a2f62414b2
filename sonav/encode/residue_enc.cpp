// Residue encoder: partition classification (types 0/1 by maximum and
// entropy estimate, type 2 by magnitude and angle maxima) and the staged
// writing of class words and vectors.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "sonav/encode/enc_kernels.h"
#include "sonav/encode/encoder_internal.h"

namespace {

// Sorts a block's residue into partitions, gives each partition a class, and writes class words
// and quantised vectors stage by stage. A classify call returns a table in the block's memory, and
// the encode call of the same type needs that table with the same channels and nonzero flags.
// Types 0 and 1 keep the nonzero channels as separate vectors, while type 2 treats the channels as
// one interleaved vector. Both end in the same stage loop, where a stage subtracts what it sent so
// that the next one codes the remainder.
inline int32_t clip_end(const vorbis_residue_setting *s, int64_t max) {
  int64_t end = s->end < max ? s->end : max;
  return (int32_t)end;
}

// Builds one row per nonzero channel, in channel order, and returns null when no channel is
// nonzero or memory runs out. A partition gets the first class whose limits it meets.
int32_t **classify_01(vorbis_block *vb, vorbis_residue_work *w, float **in, int32_t *nonzero, int32_t ch) {
  const vorbis_residue_setting *s = w->setting;
  float *vecs[256];
  int32_t used = 0;
  for (int32_t i = 0; i < ch && used < 256; i++)
    if (nonzero[i]) vecs[used++] = in[i];
  if (!used) return nullptr;
  int32_t size = s->partition_size;
  int32_t end = clip_end(s, vb->pcm_len / 2);
  int32_t n = end - s->begin;
  int32_t partvals = n > 0 ? n / size : 0;
  int32_t **partword = (int32_t **)vorbis_block_alloc(vb, (int64_t)used * (int64_t)sizeof(int32_t *));
  if (!partword) return nullptr;
  // The sum of rounded magnitudes is scaled as if a partition had 100 values: with 32 values, a
  // sum of 16 becomes 16 * 3.125 = 50.
  double scale = 100.0 / size;
  for (int32_t j = 0; j < used; j++) {
    partword[j] = (int32_t *)vorbis_block_alloc(vb, (int64_t)(partvals > 0 ? partvals : 1) * 4);
    if (!partword[j]) return nullptr;
    for (int32_t i = 0; i < partvals; i++) {
      const float *v = vecs[j] + s->begin + (int64_t)i * size;
      float mx = 0.0f;
      double ent = 0.0;
      for (int32_t k = 0; k < size; k++) {
        float a = fabsf(v[k]);
        if (a > mx) mx = a;
        ent += fabs(floor((double)v[k] + 0.5));
      }
      ent = floor(ent * scale);
      int32_t k = 0;
      // The loop stops before the last class, which therefore takes whatever no earlier class
      // accepts. A negative class_metric2 switches off the entropy test for that class.
      for (; k < w->classes - 1; k++)
        if (mx <= s->class_metric1[k] && (s->class_metric2[k] < 0 || ent < s->class_metric2[k])) break;
      partword[j][i] = k;
    }
  }
  return partword;
}

typedef void (*part_encoder)(oggpack_state *, float *, int32_t, const vorbis_codebook *, int64_t *);

// Codes neighbouring values as one vector, in batches that fit the entries array. enc_quantise_run
// takes the chosen values off vec, so the next stage sees the remainder; a negative entry writes
// nothing.
void encode_consecutive(oggpack_state *opb, float *vec, int32_t n, const vorbis_codebook *book, int64_t *bits) {
  int32_t dim = book->dimensions;
  if (dim <= 0) return;
  int32_t entries[ENC_RUN_MAX];
  int32_t total = n / dim;
  for (int32_t v = 0; v < total;) {
    int32_t count = total - v < ENC_RUN_MAX ? total - v : ENC_RUN_MAX;
    enc_quantise_run(book, vec + (int64_t)v * dim, count, entries);
    for (int32_t k = 0; k < count; k++)
      if (entries[k] >= 0) *bits += vorbis_book_encode(book, entries[k], opb);
    v += count;
  }
}

// Takes the values of a vector step places apart: with n 32 and dim 4, step is 8 and the first
// vector is values 0, 8, 16 and 24. The search replaces tmp with the entry's values, which are
// then subtracted from vec.
void encode_spread(oggpack_state *opb, float *vec, int32_t n, const vorbis_codebook *book, int64_t *bits) {
  int32_t dim = book->dimensions;
  int32_t step = n / dim;
  float tmp[64];
  for (int32_t i = 0; i < step; i++) {
    for (int32_t k = 0; k < dim; k++) tmp[k] = vec[i + k * step];
    int32_t entry = enc_book_nearest(book, tmp);
    if (entry < 0) continue;
    *bits += vorbis_book_encode(book, entry, opb);
    for (int32_t k = 0; k < dim; k++) vec[i + k * step] -= tmp[k];
  }
}

int32_t forward_01(oggpack_state *opb, vorbis_residue_work *w, float **vecs, int32_t ch, int32_t **partword,
                   int64_t n, part_encoder enc) {
  const vorbis_residue_setting *s = w->setting;
  int32_t size = s->partition_size;
  int32_t partvals = n > 0 ? (int32_t)(n / size) : 0;
  int32_t per_word = w->class_dim;
  const vorbis_codebook *cb = w->class_book;
  for (int32_t stage = 0; stage < w->stages; stage++) {
    for (int32_t i = 0; i < partvals;) {
      // Class words go out in the first stage alone, just ahead of the partitions they cover, as a
      // decoder must know the classes before it can read the vectors.
      if (stage == 0) {
        for (int32_t j = 0; j < ch; j++) {
          int64_t val = partword[j][i];
          // The classes form a number in base w->classes, first partition highest: with 10
          // classes, 3 then 7 gives 37. Places past the last partition count as class 0.
          for (int32_t k = 1; k < per_word; k++) {
            val *= w->classes;
            if (i + k < partvals) val += partword[j][i + k];
          }
          if (val < cb->entry_total) w->class_bits += vorbis_book_encode(cb, (int32_t)val, opb);
        }
      }
      for (int32_t k = 0; k < per_word && i < partvals; k++, i++) {
        int64_t offset = (int64_t)i * size + s->begin;
        for (int32_t j = 0; j < ch; j++) {
          int32_t c = partword[j][i];
          // A cascade of 5 has bits 0 and 2 set, so that class sends vectors in stages 0 and 2 and
          // skips stage 1.
          if (!(s->cascade[c] & (1 << stage)) || !w->stage_books[c]) continue;
          const vorbis_codebook *book = w->stage_books[c][stage];
          if (book && book->dimensions > 0) enc(opb, vecs[j] + offset, size, book, &w->post_bits);
        }
      }
    }
  }
  return 0;
}

int32_t encode_01(oggpack_state *opb, vorbis_block *vb, vorbis_residue_work *w, float **in, int32_t *nonzero,
                  int32_t ch, int32_t **partword, part_encoder enc) {
  float *vecs[256];
  int32_t used = 0;
  // Has to pick the same channels in the same order as classify_01, because partword[j] holds the
  // classes of vecs[j].
  for (int32_t i = 0; i < ch && used < 256; i++)
    if (nonzero[i]) vecs[used++] = in[i];
  if (!used || !partword) return 0;
  int32_t end = clip_end(w->setting, vb->pcm_len / 2);
  w->frames++;
  return forward_01(opb, w, vecs, used, partword, end - w->setting->begin, enc);
}

}  // namespace

int32_t **vorbis_residue0_classify(vorbis_block *vb, void *vw, float **in, int32_t *nonzero, int32_t ch) {
  return classify_01(vb, (vorbis_residue_work *)vw, in, nonzero, ch);
}

int32_t **vorbis_residue1_classify(vorbis_block *vb, void *vw, float **in, int32_t *nonzero, int32_t ch) {
  return classify_01(vb, (vorbis_residue_work *)vw, in, nonzero, ch);
}

// Channel 0 gives the magnitude maximum and the other channels share one angle maximum. Both must
// be within a class's limits.
int32_t **vorbis_residue2_classify(vorbis_block *vb, void *vw, float **in, int32_t *nonzero, int32_t ch) {
  vorbis_residue_work *w = (vorbis_residue_work *)vw;
  const vorbis_residue_setting *s = w->setting;
  int32_t any = 0;
  for (int32_t i = 0; i < ch; i++)
    if (nonzero[i]) any = 1;
  if (!any || ch <= 0) return nullptr;
  int32_t size = s->partition_size;
  int32_t end = clip_end(s, (int64_t)(vb->pcm_len / 2) * ch);
  int32_t n = end - s->begin;
  int32_t partvals = n > 0 ? n / size : 0;
  int32_t **partword = (int32_t **)vorbis_block_alloc(vb, (int64_t)sizeof(int32_t *));
  if (!partword) return nullptr;
  partword[0] = (int32_t *)vorbis_block_alloc(vb, (int64_t)(partvals > 0 ? partvals : 1) * 4);
  if (!partword[0]) return nullptr;
  int64_t l = s->begin / ch;
  int32_t i = 0;
  if (size % ch == 0) {
    // whole partitions of lines: the maxima of each channel's run
    int32_t lines = size / ch;
    for (; i < partvals; i++, l += lines) {
      float magmax = enc_abs_max(in[0] + l, lines), angmax = 0.0f;
      for (int32_t k = 1; k < ch; k++) {
        float b = enc_abs_max(in[k] + l, lines);
        if (b > angmax) angmax = b;
      }
      int32_t j = 0;
      for (; j < w->classes - 1; j++)
        if (magmax <= s->class_metric1[j] && angmax <= s->class_metric2[j]) break;
      partword[0][i] = j;
    }
  }
  // Does the whole job when size is not a multiple of ch, and nothing otherwise, as i has then
  // reached partvals.
  for (; i < partvals; i++) {
    float magmax = 0.0f, angmax = 0.0f;
    for (int32_t j = 0; j < size; j += ch, l++) {
      float a = fabsf(in[0][l]);
      if (a > magmax) magmax = a;
      for (int32_t k = 1; k < ch; k++) {
        float b = fabsf(in[k][l]);
        if (b > angmax) angmax = b;
      }
    }
    int32_t j = 0;
    for (; j < w->classes - 1; j++)
      if (magmax <= s->class_metric1[j] && angmax <= s->class_metric2[j]) break;
    partword[0][i] = j;
  }
  return partword;
}

int32_t vorbis_residue0_encode(oggpack_state *opb, vorbis_block *vb, void *vw, float **in, int32_t *nonzero,
                               int32_t ch, int32_t **partword) {
  return encode_01(opb, vb, (vorbis_residue_work *)vw, in, nonzero, ch, partword, encode_spread);
}

int32_t vorbis_residue_encode(oggpack_state *opb, vorbis_block *vb, void *vw, float **in, int32_t *nonzero,
                              int32_t ch, int32_t **partword) {
  return encode_01(opb, vb, (vorbis_residue_work *)vw, in, nonzero, ch, partword, encode_consecutive);
}

int32_t vorbis_residue2_encode(oggpack_state *opb, vorbis_block *vb, void *vw, float **in, int32_t *nonzero,
                               int32_t ch, int32_t **partword) {
  vorbis_residue_work *w = (vorbis_residue_work *)vw;
  int32_t any = 0;
  for (int32_t i = 0; i < ch; i++)
    if (nonzero[i]) any = 1;
  if (!any || !partword || ch <= 0) return 0;
  int32_t half = vb->pcm_len / 2;
  // Quantising subtracts from this copy, so the input channels keep their values.
  float *work = (float *)vorbis_block_alloc(vb, (int64_t)sizeof(float) * half * ch);
  if (!work) return 0;
  if (ch == 2) {
    enc_interleave2(in[0], in[1], work, half);
  } else {
    for (int32_t i = 0; i < ch; i++) {
      const float *p = in[i];
      for (int32_t j = 0, k = i; j < half; j++, k += ch) work[k] = p[j];
    }
  }
  int32_t end = clip_end(w->setting, (int64_t)half * ch);
  w->frames++;
  return forward_01(opb, w, &work, 1, partword, end - w->setting->begin, encode_consecutive);
}
