// The encoder's built-in books as trained: the generated lengths are the ones
// built in, each book is a complete prefix code over its used entries, and
// the entries without a code are exactly those the encoder never sends.
#include <stdint.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "pagra/pagra.h"
#include "sonav/encode/enc_kernels.h"
#include "sonav/encode/encode_tables.h"
#include "sonav/encode/encoder_internal.h"
#include "sonav/sonav.h"

namespace {

struct enc_trained_book {
  int32_t entries;
  const uint8_t *lengths;
};

#include "sonav/encode/books.gen.inc"

struct Info {
  vorbis_info vi;
  Info() { vorbis_info_init(&vi); }
  ~Info() { vorbis_info_clear(&vi); }
};

// A ready encode form and decode form of a built-in book.
struct Ready {
  vorbis_codebook enc{}, dec{};
  explicit Ready(const vorbis_book_desc *d) {
    EXPECT_EQ(vorbis_book_init_encode(&enc, d), 0);
    EXPECT_EQ(vorbis_book_init_decode(&dec, d), 0);
  }
  ~Ready() {
    vorbis_book_clear(&enc);
    vorbis_book_clear(&dec);
  }
};

// A book stale against the generated table (resized since training) would
// silently take its model's lengths: every book must have trained ones.
TEST(EncodeBooks, TrainedLengthsAreTheOnesBuiltIn) {
  ASSERT_EQ((int32_t)(sizeof kTrainedBooks / sizeof kTrainedBooks[0]), enc_book_count());
  for (int32_t id = 0; id < enc_book_count(); id++) {
    SCOPED_TRACE(id);
    const vorbis_book_desc *d = enc_book(id);
    ASSERT_EQ(kTrainedBooks[id].entries, d->entry_total);
    for (int32_t e = 0; e < d->entry_total; e++) ASSERT_EQ(d->code_lengths[e], kTrainedBooks[id].lengths[e]) << e;
  }
}

// Kraft sum exactly 1 in integers, and every used entry written with the
// encode form reads back through the decode form.
TEST(EncodeBooks, CompleteCodesOverTheUsedEntries) {
  for (int32_t id = 0; id < enc_book_count(); id++) {
    SCOPED_TRACE(id);
    const vorbis_book_desc *d = enc_book(id);
    uint64_t kraft = 0;
    int32_t used = 0;
    for (int32_t e = 0; e < d->entry_total; e++) {
      int32_t l = d->code_lengths[e];
      ASSERT_GE(l, 0);
      ASSERT_LE(l, 32);
      if (!l) continue;
      used++;
      kraft += (uint64_t)1 << (32 - l);
    }
    EXPECT_GE(used, 2);
    EXPECT_EQ(kraft, (uint64_t)1 << 32);
    Ready b(d);
    oggpack_state w;
    oggpack_writeinit(&w);
    std::vector<int32_t> sent;
    for (int32_t e = d->entry_total - 1; e >= 0; e--)
      if (d->code_lengths[e]) {
        ASSERT_EQ(vorbis_book_encode(&b.enc, e, &w), d->code_lengths[e]);
        sent.push_back(e);
      }
    std::vector<unsigned char> bytes(oggpack_get_buffer(&w), oggpack_get_buffer(&w) + oggpack_bytes(&w));
    oggpack_writeclear(&w);
    oggpack_state r;
    oggpack_readinit(&r, bytes.data(), (int32_t)bytes.size());
    for (size_t k = 0; k < sent.size(); k++) ASSERT_EQ(vorbis_book_decode(&b.dec, &r), sent[k]) << k;
  }
}

// The nearest-entry search (reference and vector kernel) lands on every
// lattice point, from near it and from past the lattice's ends, and each
// point it lands on has a code.
TEST(EncodeBooks, EveryLatticePointTheSearchReachesHasACode) {
  const float nudge[] = {0.0f, 0.45f, -0.45f, 0.2f};
  for (int32_t id = 0; id < enc_book_count(); id++) {
    const enc_book_plan &s = enc_book_plans()[id];
    if (s.lookup != 1) continue;
    SCOPED_TRACE(id);
    const vorbis_book_desc *d = enc_book(id);
    Ready b(d);
    int32_t mid = (s.values - 1) / 2;
    for (int32_t e = 0; e < d->entry_total; e++) {
      ASSERT_GT(d->code_lengths[e], 0) << e;
      for (int32_t pattern = 0; pattern < 6; pattern++) {
        float ref[16], vec[16];
        for (int32_t k = 0, rest = e; k < s.dims; k++, rest /= s.values) {
          int32_t q = rest % s.values;
          float x = (float)(q - mid) * s.step;
          if (pattern < 4) {
            x += nudge[(pattern + k) % 4] * s.step;
          } else if (q == 0 || q == s.values - 1) {
            // past an end: the end point
            x += (q == 0 ? -1.0f : 1.0f) * (pattern == 4 ? 0.7f : 40.0f) * s.step;
          }
          ref[k] = vec[k] = x;
        }
        ASSERT_EQ(enc_book_nearest_scalar(&b.enc, ref), e) << "pattern " << pattern;
        ASSERT_EQ(enc_book_nearest_simd(&b.enc, vec), e) << "pattern " << pattern;
      }
    }
  }
}

// Over every template (rates and channel counts of each, its quality ends
// and middle): every floor value has a code in the book the first-subclass
// rule sends it to and every subclass combination in the master book; the
// entries of a subclass book left without a code are exactly the values a
// lower subclass takes. Every class word has a code.
TEST(EncodeBooks, FloorValuesAndClassWordsHaveCodesExactlyWhereReachable) {
  const int32_t rates[] = {4000, 8000, 11025, 16000, 22050, 32000, 44100, 96000};
  const float qualities[] = {-0.1f, 0.5f, 1.0f};
  int32_t setups = 0;
  for (int32_t rate : rates)
    for (int32_t ch = 1; ch <= 2; ch++)
      for (float q : qualities) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << ch << " ch, q" << q);
        Info in;
        ASSERT_EQ(vorbis_encode_init_vbr(&in.vi, ch, rate, q), 0);
        const vorbis_codec_setup *ci = in.vi.setup;
        setups++;
        for (int32_t i = 0; i < ci->floor_count; i++) {
          ASSERT_EQ(ci->floor_types[i], 1);
          const vorbis_floor1_setting *f = (const vorbis_floor1_setting *)ci->floor_settings[i];
          int32_t range = f->multiplier == 1 ? 256 : f->multiplier == 2 ? 128 : f->multiplier == 3 ? 86 : 64;
          for (int32_t p = 0; p < f->partitions; p++) {
            int32_t c = f->partition_classes[p];
            int32_t sub = 1 << f->class_subbits[c];
            int32_t below = 0;  // values a lower subclass takes
            for (int32_t l = 0; l < sub; l++) {
              int32_t book = f->class_subbooks[c][l];
              int32_t size = book < 0 ? 1 : ci->book_descs[book]->entry_total;
              if (book >= 0) {
                for (int32_t v = 0; v < size && v < range; v++)
                  EXPECT_EQ(ci->book_descs[book]->code_lengths[v] > 0, v >= below) << "subclass " << l << " value " << v;
              }
              if (size > below) below = size;
            }
            EXPECT_GE(below, range);
            if (sub > 1) {
              const vorbis_book_desc *m = ci->book_descs[f->class_masterbook[c]];
              int64_t combos = 1;
              for (int32_t k = 0; k < f->class_dims[c]; k++) combos *= sub;
              ASSERT_LE(combos, m->entry_total);
              for (int64_t w = 0; w < combos; w++) EXPECT_GT(m->code_lengths[w], 0) << "subclass word " << w;
            }
          }
        }
        for (int32_t i = 0; i < ci->residue_count; i++) {
          const vorbis_residue_setting *r = (const vorbis_residue_setting *)ci->residue_settings[i];
          const vorbis_book_desc *cb = ci->book_descs[r->classbook];
          int64_t combos = 1;
          for (int32_t k = 0; k < cb->dimensions; k++) combos *= r->classifications;
          ASSERT_LE(combos, cb->entry_total);
          for (int64_t w = 0; w < combos; w++) EXPECT_GT(cb->code_lengths[w], 0) << "class word " << w;
        }
      }
  EXPECT_EQ(setups, 48);
}

}  // namespace
