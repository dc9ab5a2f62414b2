// Residue types 0, 1 and 2: setting record, header section and decoding.
#include <stdlib.h>
#include <string.h>

#include "sonav/decode/bitread.h"
#include "sonav/decode/codec_internal.h"

// class-number tables larger than this are expanded per group instead
#define CLASS_TABLE_MAX 65536

static void res_release_setup(void *p) {
  if (p) {
    memset(p, 0, sizeof(vorbis_residue_setting));
    free(p);
  }
}

// Also used by res_prepare on a half-built record: calloc left the unset pointers null, which free
// ignores. The pointer arrays are owned here, but the codebooks they point to belong to the setup.
static void res_release_prepared(void *p) {
  vorbis_residue_work *w = (vorbis_residue_work *)p;
  if (!w) return;
  for (int32_t j = 0; j < 64; j++) free(w->stage_books[j]);
  free(w->class_table);  // the row pointers and the rows are one block
  memset(w, 0, sizeof(*w));
  free(w);
}

static int32_t popcount(uint32_t v) {
  int32_t r = 0;
  while (v) {
    r += (int32_t)(v & 1);
    v >>= 1;
  }
  return r;
}

// Must stay the mirror of res_read_setup in field order and widths. Six bits cover 1 to 64 classes
// because the count is stored minus one. The book list at the end has no length field: the reader
// recounts it from the cascade bits.
static void res_write_setup(const void *vs, oggpack_state *opb) {
  const vorbis_residue_setting *s = (const vorbis_residue_setting *)vs;
  int32_t acc = 0;
  oggpack_write(opb, (uint32_t)s->begin, 24);
  oggpack_write(opb, (uint32_t)s->end, 24);
  oggpack_write(opb, (uint32_t)(s->partition_size - 1), 24);
  oggpack_write(opb, (uint32_t)(s->classifications - 1), 6);
  oggpack_write(opb, (uint32_t)s->classbook, 8);
  for (int32_t j = 0; j < s->classifications; j++) {
    // A mask of up to 7 goes out in four bits, whose top bit 0 is read back as the "more" flag. A
    // mask of 11 takes the long form: low bits 3, flag 1, high bits 1, which the reader joins as 3
    // | 1 << 3.
    if (vorbis_ilog((uint32_t)s->cascade[j]) > 3) {
      oggpack_write(opb, (uint32_t)s->cascade[j], 3);
      oggpack_write(opb, 1, 1);
      oggpack_write(opb, (uint32_t)s->cascade[j] >> 3, 5);
    } else {
      oggpack_write(opb, (uint32_t)s->cascade[j], 4);
    }
    acc += popcount((uint32_t)s->cascade[j]);
  }
  for (int32_t j = 0; j < acc; j++) oggpack_write(opb, (uint32_t)s->stage_books[j], 8);
}

// Returns a new setting for the caller to release, or null on bad data or lack of memory. The book
// descriptions must already be in the setup, since book numbers and dimensions are checked against
// them.
static void *res_read_setup(vorbis_info *vi, oggpack_state *opb) {
  vorbis_codec_setup *ci = vi->setup;
  vorbis_residue_setting *s = (vorbis_residue_setting *)calloc(1, sizeof(*s));
  if (!s) return nullptr;
  int32_t acc = 0;
  s->begin = br_read(opb, 24);
  s->end = br_read(opb, 24);
  s->partition_size = br_read(opb, 24) + 1;
  s->classifications = br_read(opb, 6) + 1;
  s->classbook = br_read(opb, 8);
  // A failed read is negative; in the two fields that had one added it shows up as 0 or less,
  // hence the <= 0 tests.
  if (s->begin < 0 || s->end < 0 || s->partition_size <= 0 || s->classifications <= 0 || s->classbook < 0)
    goto bad;
  if (s->classbook >= ci->book_count) goto bad;
  for (int32_t j = 0; j < s->classifications; j++) {
    int32_t cascade = br_read(opb, 3);
    int32_t more = br_read1(opb);
    if (cascade < 0 || more < 0) goto bad;
    if (more) {
      int32_t hi = br_read(opb, 5);
      if (hi < 0) goto bad;
      cascade |= hi << 3;
    }
    s->cascade[j] = cascade;
    acc += popcount((uint32_t)cascade);
  }
  // 64 classes of up to 8 stages could ask for 512 books, so the sum is tested before stage_books
  // is written.
  if (acc > 256) goto bad;  // more stage books than the setting holds
  for (int32_t j = 0; j < acc; j++) {
    int32_t book = br_read(opb, 8);
    if (book < 0 || book >= ci->book_count) goto bad;
    // stage books must carry values
    const vorbis_book_desc *d = ci->book_descs[book];
    if (!d || d->lookup_type == 0) goto bad;
    s->stage_books[j] = book;
  }
  {
    // every class combination must have a class-book entry
    const vorbis_book_desc *cb = ci->book_descs[s->classbook];
    if (!cb || cb->dimensions < 1) goto bad;
    int64_t combos = 1;
    for (int32_t k = 0; k < cb->dimensions; k++) {
      // Tested after each factor, so the product cannot run away. Ten classes with dimension 2
      // need 100 entries. res_prepare repeats this product without a bound.
      combos *= s->classifications;
      if (combos > cb->entry_total) goto bad;
    }
  }
  return s;
bad:
  res_release_setup(s);
  return nullptr;
}

// Builds the lookup form of a setting. It keeps pointers to the setting and into ci->books, so the
// books must be built first and the setup must outlive this record.
static void *res_prepare(vorbis_dsp_context *vd, void *vs) {
  vorbis_residue_setting *s = (vorbis_residue_setting *)vs;
  vorbis_codec_setup *ci = vd->info->setup;
  vorbis_residue_work *w = (vorbis_residue_work *)calloc(1, sizeof(*w));
  if (!w) return nullptr;
  w->setting = s;
  w->classes = s->classifications;
  w->books = ci->books;
  w->class_book = &ci->books[s->classbook];
  w->class_dim = w->class_book->dimensions;
  int32_t acc = 0, maxstage = 0;
  for (int32_t j = 0; j < w->classes; j++) {
    // Position of the highest set bit, not the number of bits: cascade 5 (binary 101) gives three
    // slots, with slot 1 left null.
    int32_t stages = vorbis_ilog((uint32_t)s->cascade[j]);
    if (stages) {
      if (stages > maxstage) maxstage = stages;
      w->stage_books[j] = (vorbis_codebook **)calloc((size_t)stages, sizeof(vorbis_codebook *));
      if (!w->stage_books[j]) {
        res_release_prepared(w);
        return nullptr;
      }
      // acc steps only on set bits, classes outside and stages inside, which is the order of the
      // book list in the header.
      for (int32_t k = 0; k < stages; k++)
        if (s->cascade[j] & (1 << k)) w->stage_books[j][k] = &ci->books[s->stage_books[acc++]];
    }
  }
  w->stages = maxstage;
  int64_t combos = 1;
  for (int32_t k = 0; k < w->class_dim; k++) combos *= w->classes;
  w->class_combinations = (int32_t)combos;
  if (combos * w->class_dim <= CLASS_TABLE_MAX) {
    size_t head = (size_t)combos * sizeof(int32_t *);
    w->class_table = (int32_t **)malloc(head + (size_t)combos * (size_t)w->class_dim * sizeof(int32_t));
    if (!w->class_table) {
      res_release_prepared(w);
      return nullptr;
    }
    int32_t *rows = (int32_t *)((unsigned char *)w->class_table + head);
    for (int32_t j = 0; j < w->class_combinations; j++) {
      // Splits j into digits of base w->classes: with 10 classes and dimension 2, j = 37 starts at
      // mult = 10 and gives 3, then 7.
      int32_t val = j, mult = w->class_combinations / w->classes;
      w->class_table[j] = rows + (int64_t)j * w->class_dim;
      for (int32_t k = 0; k < w->class_dim; k++) {
        int32_t deco = val / mult;
        val -= deco * mult;
        mult /= w->classes;
        w->class_table[j][k] = deco;
      }
    }
  }
  return w;
}

// Class numbers of one class-book entry, most significant first.
static inline void class_digits(const vorbis_residue_work *w, int32_t entry, int32_t *out) {
  // The entry must already be below class_combinations; neither path tests it.
  if (w->class_table) {
    memcpy(out, w->class_table[entry], sizeof(int32_t) * (size_t)w->class_dim);
    return;
  }
  for (int32_t k = w->class_dim - 1; k >= 0; k--) {
    out[k] = entry % w->classes;
    entry /= w->classes;
  }
}

// The one point where types 0 and 1 differ. In Vorbis, type 0 scatters each codeword's values
// across the partition at a stride, while type 1 lays them down one after another.
typedef int32_t (*vector_decoder)(const vorbis_codebook *, float *, oggpack_state *, int32_t);

// Channels flagged zero are left out and use no bits. The result is 0 even when the packet runs
// out part way, because Vorbis allows a packet to be cut short and what was added so far stands.
// ch must not exceed the 256 slots of vecs.
static int32_t decode_01(vorbis_block *vb, vorbis_residue_work *w, float **in, int32_t *nonzero, int32_t ch,
                         vector_decoder decodepart) {
  const vorbis_residue_setting *s = w->setting;
  float *vecs[256];
  int32_t used = 0;
  for (int32_t i = 0; i < ch; i++)
    if (nonzero[i]) vecs[used++] = in[i];
  if (!used) return 0;
  int32_t samples_per_partition = s->partition_size;
  int32_t partitions_per_word = w->class_dim;
  int32_t max = vb->pcm_len >> 1;
  // Clips the range to half the block. With pcm_len 256, begin 0, end 1000 and partitions of 32,
  // end becomes 128 and 4 partitions are read; a remainder smaller than a partition is dropped.
  int32_t end = s->end < max ? s->end : max;
  int32_t n = end - s->begin;
  if (n <= 0) return 0;
  int32_t partvals = n / samples_per_partition;
  // Rounded up: 5 partitions at 2 per word take 3 words, and the spare class number of the last
  // word goes unused.
  int32_t partwords = (partvals + partitions_per_word - 1) / partitions_per_word;
  if (partvals <= 0) return 0;
  int32_t *classes = (int32_t *)vorbis_block_alloc(
      vb, (int64_t)used * partwords * partitions_per_word * (int64_t)sizeof(int32_t));
  if (!classes) return 0;
  oggpack_state *opb = &vb->reader;
  // Each stage is a full pass over the partitions. Class words occur only in stage 0, just ahead
  // of the partitions they describe, and later stages reuse the stored numbers. The nesting of
  // stage, partition and channel is the bit order of the stream and cannot be swapped.
  for (int32_t stage = 0; stage < w->stages; stage++) {
    for (int32_t i = 0, l = 0; i < partvals; l++) {
      if (stage == 0) {
        for (int32_t j = 0; j < used; j++) {
          int32_t temp = vorbis_book_decode(w->class_book, opb);
          // The class book may have more entries than there are combinations, and such an entry
          // would index outside the class table.
          if (temp < 0 || temp >= w->class_combinations) return 0;
          class_digits(w, temp, classes + ((int64_t)j * partwords + l) * partitions_per_word);
        }
      }
      for (int32_t k = 0; k < partitions_per_word && i < partvals; k++, i++) {
        for (int32_t j = 0; j < used; j++) {
          int32_t c = classes[((int64_t)j * partwords + l) * partitions_per_word + k];
          if (s->cascade[c] & (1 << stage)) {
            const vorbis_codebook *stagebook = w->stage_books[c][stage];
            if (stagebook) {
              if (decodepart(stagebook, vecs[j] + s->begin + (int64_t)i * samples_per_partition, opb,
                             samples_per_partition) < 0)
                return 0;
            }
          }
        }
      }
    }
  }
  return 0;
}

static int32_t res0_decode(vorbis_block *vb, void *vw, float **in, int32_t *nonzero, int32_t ch) {
  return decode_01(vb, (vorbis_residue_work *)vw, in, nonzero, ch, vorbis_book_decode_spread_add);
}

static int32_t res1_decode(vorbis_block *vb, void *vw, float **in, int32_t *nonzero, int32_t ch) {
  return decode_01(vb, (vorbis_residue_work *)vw, in, nonzero, ch, vorbis_book_decode_seq_add);
}

// Treats the channels as one interleaved vector, so there is a single run of class numbers and the
// limits count values across channels. One nonzero channel is enough for the whole vector to be
// decoded, since the channels share the same codewords.
static int32_t res2_decode(vorbis_block *vb, void *vw, float **in, int32_t *nonzero, int32_t ch) {
  vorbis_residue_work *w = (vorbis_residue_work *)vw;
  const vorbis_residue_setting *s = w->setting;
  int32_t any = 0;
  for (int32_t i = 0; i < ch; i++)
    if (nonzero[i]) any = 1;
  if (!any || ch <= 0) return 0;
  int32_t samples_per_partition = s->partition_size;
  int32_t partitions_per_word = w->class_dim;
  int64_t max = (int64_t)(vb->pcm_len >> 1) * ch;
  int64_t end = s->end < max ? s->end : max;
  int64_t n = end - s->begin;
  if (n <= 0) return 0;
  int32_t partvals = (int32_t)(n / samples_per_partition);
  if (partvals <= 0) return 0;
  int32_t partwords = (partvals + partitions_per_word - 1) / partitions_per_word;
  int32_t *classes =
      (int32_t *)vorbis_block_alloc(vb, (int64_t)partwords * partitions_per_word * (int64_t)sizeof(int32_t));
  if (!classes) return 0;
  oggpack_state *opb = &vb->reader;
  for (int32_t stage = 0; stage < w->stages; stage++) {
    for (int32_t i = 0, l = 0; i < partvals; l++) {
      if (stage == 0) {
        int32_t temp = vorbis_book_decode(w->class_book, opb);
        if (temp < 0 || temp >= w->class_combinations) return 0;
        class_digits(w, temp, classes + (int64_t)l * partitions_per_word);
      }
      for (int32_t k = 0; k < partitions_per_word && i < partvals; k++, i++) {
        int32_t c = classes[(int64_t)l * partitions_per_word + k];
        if (s->cascade[c] & (1 << stage)) {
          const vorbis_codebook *stagebook = w->stage_books[c][stage];
          if (stagebook) {
            // The position counts interleaved values: with 2 channels, position 71 is index 35 of
            // channel 1.
            if (vorbis_book_decode_interleaved_add(stagebook, in,
                                                   (int64_t)s->begin + (int64_t)i * samples_per_partition, ch,
                                                   opb, samples_per_partition) < 0)
              return 0;
          }
        }
      }
    }
  }
  return 0;
}

// The null slots are writing, classifying and encoding, so type 0 can be decoded but not produced.
const vorbis_residue_ops vorbis_residue0_ops = {
    nullptr, res_read_setup, res_prepare, res_release_setup, res_release_prepared, nullptr, nullptr, res0_decode,
};
const vorbis_residue_ops vorbis_residue1_ops = {
    res_write_setup,       res_read_setup,       res_prepare,          res_release_setup,
    res_release_prepared,  vorbis_residue1_classify, vorbis_residue_encode, res1_decode,
};
const vorbis_residue_ops vorbis_residue2_ops = {
    res_write_setup,       res_read_setup,       res_prepare,          res_release_setup,
    res_release_prepared,  vorbis_residue2_classify, vorbis_residue2_encode, res2_decode,
};
