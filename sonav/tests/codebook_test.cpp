// Codebooks: codeword assignment, decode tables, vector decoders, packed floats.
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sonav/decode/codec_internal.h"

namespace {

// The next-code marker walk, as a model of codeword assignment (MSb-first codes).
int marker_codewords(const std::vector<int32_t> &l, std::vector<uint32_t> &out) {
  // marker[n] is the next free codeword of length n, for lengths 1 to 32.
  uint32_t marker[33] = {0};
  out.assign(l.size(), 0);
  for (size_t i = 0; i < l.size(); i++) {
    int32_t length = l[i];
    if (length <= 0) continue;
    uint32_t entry = marker[length];
    // A bit above the length means that no code of this length is left. With lengths 1, 1, 1 the
    // marker goes 0, 1, 2, and 2 >> 1 is set at the third entry. Length 32 is left out because
    // shifting a 32-bit value by 32 is undefined.
    if (length < 32 && (entry >> length)) return -1;
    out[i] = entry;
    // Moves the markers on, from this length towards the root. An odd marker completes a pair, so
    // the next code comes from the parent's marker: after 00 and 01, marker[1] is 1 and marker[2]
    // becomes 10.
    for (int32_t j = length; j > 0; j--) {
      if (marker[j] & 1) {
        if (j == 1)
          marker[1]++;
        else
          marker[j] = marker[j - 1] << 1;
        break;
      }
      marker[j]++;
    }
    // Longer markers that lay under the code just taken must move out of its subtree. The walk
    // stops at the first one that lies elsewhere, because the deeper ones follow it.
    for (int32_t j = length + 1; j < 33; j++) {
      if ((marker[j] >> 1) == entry) {
        entry = marker[j];
        marker[j] = marker[j - 1] << 1;
      } else {
        break;
      }
    }
  }
  // The packer sends the lowest bit first, so each code is mirrored within its length: 001 becomes
  // 100, or 0x4.
  for (size_t i = 0; i < l.size(); i++) {
    if (l[i] <= 0) continue;
    uint32_t r = 0;
    for (int32_t b = 0; b < l[i]; b++)
      if (out[i] & (1u << b)) r |= 1u << (l[i] - 1 - b);
    out[i] = r;
  }
  return 0;
}

// Code lengths of a random complete prefix code with n leaves, entries shuffled.
std::vector<int32_t> random_complete_lengths(std::mt19937 &rng, int n, int maxlen) {
  // Two codes of length 1 fill the code space exactly. Splitting a leaf into two that are one bit
  // longer keeps it full, so every result is complete.
  std::vector<int32_t> leaves = {1, 1};
  while ((int)leaves.size() < n) {
    std::uniform_int_distribution<size_t> pick(0, leaves.size() - 1);
    size_t k = pick(rng);
    // A leaf at maxlen cannot be split. Callers must keep n at or below 2^maxlen, or this loop
    // never ends.
    if (leaves[k] >= maxlen) continue;
    int32_t d = ++leaves[k];
    leaves.push_back(d);
  }
  std::shuffle(leaves.begin(), leaves.end(), rng);
  return leaves;
}

// Keeps a description together with the arrays it points into. desc borrows from lengths and
// quant, so neither may be resized while the book is in use.
struct Book {
  vorbis_book_desc desc{};
  vorbis_codebook dec{};
  vorbis_codebook enc{};
  std::vector<int32_t> lengths;
  std::vector<int32_t> quant;
  explicit Book(std::vector<int32_t> l, int32_t dim = 1, int32_t lookup = 0) : lengths(std::move(l)) {
    desc.dimensions = dim;
    desc.entry_total = (int32_t)lengths.size();
    desc.code_lengths = lengths.data();
    desc.lookup_type = lookup;
    // One value per entry and dimension. With minimum 0 and step 1, each value equals its own
    // index, so entry e starts at e * dim and expected results can be worked out by hand.
    if (lookup == 2) {
      quant.resize(lengths.size() * (size_t)dim);
      for (size_t i = 0; i < quant.size(); i++) quant[i] = (int32_t)i;
      desc.quant_values = quant.data();
      desc.min_packed = vorbis_pack_float(0.0f);
      desc.delta_packed = vorbis_pack_float(1.0f);
      desc.value_bits = 16;
    }
  }
  ~Book() {
    // Tests often initialise just one of the two books, so clearing has to accept a zeroed one.
    vorbis_book_clear(&dec);
    vorbis_book_clear(&enc);
  }
};

TEST(Codebook, AssignsCodewordsFromLengths) {
  struct Case {
    std::vector<int32_t> lengths;
    int rc;
    std::vector<uint32_t> codes;  // LSb-first
  } cases[] = {
      {{1, 2, 3, 3}, 0, {0x0, 0x1, 0x3, 0x7}},
      {{2, 2, 2, 2}, 0, {0x0, 0x2, 0x1, 0x3}},
      {{1, 1, 1}, -1, {}},
      {{2, 2, 2}, 0, {0x0, 0x2, 0x1}},
      {{0, 1, 0, 1}, 0, {0, 0x0, 0, 0x1}},
      {{3, 1, 3, 2, 3}, -1, {}},
      {{3, 1, 3, 2}, 0, {0x0, 0x1, 0x4, 0x2}},
  };
  // The accepted cases include gaps (2, 2, 2) and unused entries, whose code stays 0. Lengths 3,
  // 1, 3, 2, 3 are refused because 3/8 + 1/2 + 1/4 exceeds 1.
  for (auto &c : cases) {
    std::vector<uint32_t> out(c.lengths.size());
    int rc = vorbis_make_codewords(c.lengths.data(), (int32_t)c.lengths.size(), out.data());
    EXPECT_EQ(rc, c.rc);
    if (rc == 0) {
      EXPECT_EQ(out, c.codes);
    }
  }
}

TEST(Codebook, AssignmentAgreesWithTheMarkerWalk) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 300; iter++) {
    int maxlen = 2 + (int)(rng() % 31);
    int n = 2 + (int)(rng() % 300);
    // n can reach 301, which fits from maxlen 9 upwards (512 codes). Below that it is cut to what
    // the tree can hold, such as 4 for maxlen 2.
    if (maxlen < 9 && n > (1 << maxlen)) n = 1 << maxlen;
    auto lengths = random_complete_lengths(rng, n, maxlen);
    if (iter % 3 == 0) lengths.resize(lengths.size() - 1);  // under-full
    // A zero length marks an unused entry, which must take no code space and must not disturb the
    // codes after it.
    if (iter % 5 == 0) lengths.insert(lengths.begin() + (long)(rng() % lengths.size()), 0);
    std::vector<uint32_t> ours(lengths.size()), model;
    int a = vorbis_make_codewords(lengths.data(), (int32_t)lengths.size(), ours.data());
    int b = marker_codewords(lengths, model);
    ASSERT_EQ(a, b);
    if (a == 0) {
      ASSERT_EQ(ours, model);
    }
  }
}

TEST(Codebook, DecodesWhatTheEncodeFormWrites) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 60; iter++) {
    int n = 2 + (int)(rng() % 600);
    auto lengths = random_complete_lengths(rng, n, iter % 2 ? 24 : 12);
    // The unused entry 0 moves every real entry up by one, so a decoder that returned its packed
    // position instead of the entry number would fail.
    if (iter % 4 == 0) lengths.insert(lengths.begin(), 0);  // sparse
    Book b(lengths);
    ASSERT_EQ(vorbis_book_init_decode(&b.dec, &b.desc), 0);
    ASSERT_EQ(vorbis_book_init_encode(&b.enc, &b.desc), 0);
    std::vector<int32_t> sent;
    oggpack_state w;
    oggpack_writeinit(&w);
    for (int k = 0; k < 2000; k++) {
      int32_t e = (int32_t)(rng() % lengths.size());
      if (lengths[(size_t)e] == 0) continue;
      // The result is the number of bits written, which has to equal the code length.
      ASSERT_EQ(vorbis_book_encode(&b.enc, e, &w), lengths[(size_t)e]);
      sent.push_back(e);
    }
    // Copied first, because oggpack_writeclear releases the packer's buffer.
    std::vector<unsigned char> bytes(oggpack_get_buffer(&w), oggpack_get_buffer(&w) + oggpack_bytes(&w));
    oggpack_writeclear(&w);
    oggpack_state r;
    oggpack_readinit(&r, bytes.data(), (int32_t)bytes.size());
    // Codes follow each other without separators, so one wrong length shifts everything after it;
    // the test stops at the first mismatch and prints its position.
    for (size_t k = 0; k < sent.size(); k++) ASSERT_EQ(vorbis_book_decode(&b.dec, &r), sent[k]) << k;
  }
}

TEST(Codebook, OverfullAndEmptyBooks) {
  Book over({1, 1, 1});
  EXPECT_EQ(vorbis_book_init_decode(&over.dec, &over.desc), -1);
  EXPECT_EQ(over.dec.live_entries, 0);
  unsigned char data[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  oggpack_state r;
  oggpack_readinit(&r, data, 4);
  // The reader still has 32 bits, so this -1 comes from the refused book and not from running out
  // of data.
  EXPECT_EQ(vorbis_book_decode(&over.dec, &r), -1);

  Book empty({0, 0, 0}, 2, 2);
  EXPECT_EQ(vorbis_book_init_decode(&empty.dec, &empty.desc), 0);
  EXPECT_EQ(empty.dec.live_entries, 0);
  float v[4] = {1, 2, 3, 4};
  float *chans[2] = {v, v + 2};
  EXPECT_EQ(vorbis_book_decode(&empty.dec, &r), -1);
  // With no entry in use, the vector decoders report success and add nothing, while the scalar
  // decode above fails.
  EXPECT_EQ(vorbis_book_decode_seq_add(&empty.dec, v, &r, 4), 0);
  EXPECT_EQ(vorbis_book_decode_spread_add(&empty.dec, v, &r, 4), 0);
  EXPECT_EQ(vorbis_book_decode_interleaved_add(&empty.dec, chans, 0, 2, &r, 4), 0);
  EXPECT_EQ(v[0], 1.0f);
  EXPECT_EQ(v[3], 4.0f);
}

TEST(Codebook, UnderfullCodeSpaceLeavesMissingCodesUndecodable) {
  Book b({2, 2, 2});  // codes 00, 10, 01 (first bit first); 11 is unassigned
  ASSERT_EQ(vorbis_book_init_decode(&b.dec, &b.desc), 0);
  unsigned char data[1] = {0x3 | (0x1 << 2)};  // "11" then "10"
  oggpack_state r;
  oggpack_readinit(&r, data, 1);
  EXPECT_EQ(vorbis_book_decode(&b.dec, &r), -1);
  // Starts afresh and skips the two unassigned bits by hand, so the result does not depend on
  // where the failed decode left the reader.
  oggpack_readinit(&r, data, 1);
  r.bit_pos = 2;
  r.cursor = data;
  EXPECT_EQ(vorbis_book_decode(&b.dec, &r), 2);
}

TEST(Codebook, ShortCodeDecodesAtTheEndOfAPacket) {
  // a long code exists, but the last bits of the packet spell a 1-bit code
  Book b({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12});
  ASSERT_EQ(vorbis_book_init_decode(&b.dec, &b.desc), 0);
  unsigned char data[1] = {0x7F};  // seven 1 bits (entry 7 needs 8 bits) then a 0
  oggpack_state r;
  oggpack_readinit(&r, data, 1);
  // A decoder that looks ahead by several bits must still accept a code that fits in the single
  // bit left. Once that bit is used, the next call fails.
  r.bit_pos = 7;  // only the final 0 bit is left
  EXPECT_EQ(vorbis_book_decode(&b.dec, &r), 0);
  EXPECT_EQ(vorbis_book_decode(&b.dec, &r), -1);
}

TEST(Codebook, PackedFloatsAndLatticeSize) {
  // The low 21 bits are the mantissa, 2^20 here, and the exponent field is 768 with a bias of 788:
  // 2^20 * 2^-20 = 1.
  EXPECT_EQ(vorbis_unpack_float(0x60100000), 1.0f);
  EXPECT_EQ(vorbis_pack_float(1.0f), 0x60100000);
  for (float f : {0.5f, -3.25f, 1e-3f, 12345.678f, -0.0078125f})
    EXPECT_NEAR(vorbis_unpack_float(vorbis_pack_float(f)), f, fabsf(f) * 1e-6f);
  // The expected size is the largest whole number whose dim-th power does not exceed the entry
  // count. The pairs sit on both sides of exact powers, where a rounded root could be off by one:
  // 3^4 = 81, so 81 gives 3 and 80 gives 2.
  struct {
    int32_t entries, dim, lattice;
  } cases[] = {{100, 2, 10}, {99, 2, 9}, {81, 4, 3}, {80, 4, 2}, {1, 5, 1}, {16777215, 1, 16777215},
               {1000, 3, 10}, {999, 3, 9}, {65536, 16, 2}};
  for (auto &c : cases) {
    vorbis_book_desc d{};
    d.entry_total = c.entries;
    d.dimensions = c.dim;
    EXPECT_EQ(vorbis_book_lattice_size(&d), c.lattice) << c.entries << "^1/" << c.dim;
  }
}

TEST(Codebook, VectorDecodersStayInsideTheirRange) {
  // dimension 4, values of entry e are 4e, 4e+1, 4e+2, 4e+3; two equal-length codes
  Book b({1, 1}, 4, 2);
  ASSERT_EQ(vorbis_book_init_decode(&b.dec, &b.desc), 0);
  unsigned char data[4] = {0x02, 0, 0, 0};  // entries 0, 1, 0, 0, ...
  oggpack_state r;

  // spread add, n = 8: step 2, first vector at 0, 2, 4, 6, second at 1, 3, 5, 7
  float v[9] = {0};
  oggpack_readinit(&r, data, 4);
  ASSERT_EQ(vorbis_book_decode_spread_add(&b.dec, v, &r, 8), 0);
  float want_spread[8] = {0, 4, 1, 5, 2, 6, 3, 7};
  for (int i = 0; i < 8; i++) EXPECT_EQ(v[i], want_spread[i]) << i;

  // sequential add of 6 values (not a multiple of the dimension) writes exactly 6
  float s[8];
  // The base of 100 shows that values are added rather than stored, and exposes any write to the
  // last two slots.
  for (float &x : s) x = 100.0f;
  oggpack_readinit(&r, data, 4);
  ASSERT_EQ(vorbis_book_decode_seq_add(&b.dec, s, &r, 6), 0);
  float want_seq[8] = {100, 101, 102, 103, 104, 105, 100, 100};
  for (int i = 0; i < 8; i++) EXPECT_EQ(s[i], want_seq[i]) << i;

  // interleaved add over three channels stops after (offset + n) / ch samples
  float c0[4] = {0}, c1[4] = {0}, c2[4] = {0};
  float *ch[3] = {c0, c1, c2};
  oggpack_readinit(&r, data, 4);
  // Offset 3 over three channels starts at sample 1, and (3 + 6) / 3 = 3 is the end. Values run
  // across the channels, so the first vector ends in c0[2] and the second continues in c1[2]; its
  // last two values are dropped.
  ASSERT_EQ(vorbis_book_decode_interleaved_add(&b.dec, ch, 3, 3, &r, 6), 0);
  // samples 1 and 2 of each channel: values 0,1,2 | 3,4,5 (row 0 then row 1 = 4,5,...)
  EXPECT_EQ(c0[1], 0.0f);
  EXPECT_EQ(c1[1], 1.0f);
  EXPECT_EQ(c2[1], 2.0f);
  EXPECT_EQ(c0[2], 3.0f);
  EXPECT_EQ(c1[2], 4.0f);
  EXPECT_EQ(c2[2], 5.0f);
  EXPECT_EQ(c0[3], 0.0f);
  EXPECT_EQ(c0[0], 0.0f);
}

// Takes the packed bytes and releases the writer, which needs oggpack_writeinit before it is used
// again.
std::vector<unsigned char> written(oggpack_state *w) {
  std::vector<unsigned char> v(oggpack_get_buffer(w), oggpack_get_buffer(w) + oggpack_bytes(w));
  oggpack_writeclear(w);
  return v;
}

TEST(Codebook, DescriptionsSurviveWriteAndRead) {
  struct Case {
    std::vector<int32_t> lengths;
    int32_t dim, lookup;
  } cases[] = {
      {{1, 2, 3, 4, 5, 5}, 1, 0},                   // ordered
      {{3, 1, 3, 2}, 1, 0},                         // unordered
      {{2, 0, 2, 0, 2, 2}, 2, 2},                   // sparse with values
      {std::vector<int32_t>(16, 4), 2, 1},          // lattice of 4 values
  };
  for (auto &c : cases) {
    Book b(c.lengths, c.dim, c.lookup);
    std::vector<int32_t> q = {0, 3, 1, 2};
    // The constructor fills values for lookup type 2 only. Type 1 stores one list shared by all
    // dimensions: 16 entries in 2 dimensions need 4 values, as 4 * 4 = 16, and 2 bits hold the
    // largest, 3.
    if (c.lookup == 1) {
      b.desc.quant_values = q.data();
      b.desc.min_packed = vorbis_pack_float(-1.5f);
      b.desc.delta_packed = vorbis_pack_float(1.0f);
      b.desc.value_bits = 2;
    }
    oggpack_state w;
    oggpack_writeinit(&w);
    ASSERT_EQ(vorbis_book_write_desc(&b.desc, &w), 0);
    auto bytes = written(&w);
    oggpack_state r;
    oggpack_readinit(&r, bytes.data(), (int32_t)bytes.size());
    vorbis_book_desc d{};
    ASSERT_EQ(vorbis_book_read_desc(&r, &d), 0);
    EXPECT_EQ(d.dimensions, c.dim);
    EXPECT_EQ(d.lookup_type, c.lookup);
    ASSERT_EQ(d.entry_total, (int32_t)c.lengths.size());
    for (size_t i = 0; i < c.lengths.size(); i++) EXPECT_EQ(d.code_lengths[i], c.lengths[i]);
    if (c.lookup == 1) {
      EXPECT_EQ(vorbis_book_lattice_size(&d), 4);
      vorbis_codebook ready{};
      ASSERT_EQ(vorbis_book_init_encode(&ready, &d), 0);
      // entry 5 = digits (1, 1): value q[1] * 1 - 1.5 each
      EXPECT_EQ(ready.values[5 * 2], 1.5f);
      // Entry 5 is 1 + 1 * 4, so both digits are 1; q[1] is 3, and 3 - 1.5 gives 1.5.
      EXPECT_EQ(ready.values[5 * 2 + 1], 1.5f);
      vorbis_book_clear(&ready);
    }
    vorbis_book_release_desc(&d);
  }
}

TEST(Codebook, RefusesHostileDescriptions) {
  // Writes a valid start of a book, the sync pattern, dimension and entry count, so each case
  // below differs only in what follows or in these two numbers.
  auto header = [](oggpack_state *w, uint32_t dim, uint32_t entries) {
    oggpack_writeinit(w);
    oggpack_write(w, 0x564342, 24);
    oggpack_write(w, dim, 16);
    oggpack_write(w, entries, 24);
  };
  oggpack_state w;
  vorbis_book_desc d{};
  oggpack_state r;
  // ordered lengths that grow past 32 bits
  header(&w, 1, 40);
  oggpack_write(&w, 1, 1);
  oggpack_write(&w, 30, 5);  // first length 31
  // Each count says how many entries have the current length, in 6 bits because 40 entries remain.
  // Zero counts use up no entries while the length climbs from 31 past 32.
  for (int i = 0; i < 6; i++) oggpack_write(&w, 0, 6);
  oggpack_write(&w, 0, 4);
  auto a = written(&w);
  oggpack_readinit(&r, a.data(), (int32_t)a.size());
  EXPECT_EQ(vorbis_book_read_desc(&r, &d), -1);
  // dimension 0
  header(&w, 0, 2);
  oggpack_write(&w, 0, 2);
  // Two 5-bit lengths, each stored as length minus one. The rest of this book is valid, which
  // leaves the dimension as the reason for refusal.
  oggpack_write(&w, 0, 10);
  oggpack_write(&w, 0, 4);
  auto b = written(&w);
  oggpack_readinit(&r, b.data(), (int32_t)b.size());
  EXPECT_EQ(vorbis_book_read_desc(&r, &d), -1);
  // entries x dimensions beyond any table
  header(&w, 65535, 4096);
  oggpack_write(&w, 1, 1);
  // 4096 codes of 12 bits fill the code space exactly, so the lengths are acceptable. The product
  // 65535 * 4096, over 268 million values, is what must be refused.
  oggpack_write(&w, 11, 5);
  oggpack_write(&w, 4096, 13);
  oggpack_write(&w, 1, 4);
  // Padding, so that the packet does not simply run out of bits.
  for (int i = 0; i < 80; i++) oggpack_write(&w, 0, 32);
  auto c = written(&w);
  oggpack_readinit(&r, c.data(), (int32_t)c.size());
  EXPECT_EQ(vorbis_book_read_desc(&r, &d), -1);
  // an entry count that the packet cannot hold
  header(&w, 1, 1000000);
  // A million 5-bit lengths would take 625000 bytes, but this packet has 9. The count has to be
  // checked against the bits that remain.
  oggpack_write(&w, 0, 2);
  auto e = written(&w);
  oggpack_readinit(&r, e.data(), (int32_t)e.size());
  EXPECT_EQ(vorbis_book_read_desc(&r, &d), -1);
  // wrong sync pattern
  unsigned char junk[16] = {0x42, 0x43, 0x57};
  // Only the third byte differs from the pattern that the other cases write: 0x57 in place of
  // 0x56.
  oggpack_readinit(&r, junk, 16);
  EXPECT_EQ(vorbis_book_read_desc(&r, &d), -1);
}

}  // namespace
