// The decoder's codebook tables, vector decoders and floor lines against
// plain models: entry search by prefix, value rows of the encode form, the
// step-by-step line.
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sonav/decode/codec_internal.h"

namespace {

// Grows a prefix tree from two one-bit leaves by replacing a leaf of length L with two of length L
// + 1, so the code stays complete: {1, 1} may become {2, 1, 2}, and 1/4 + 1/2 + 1/4 = 1. The
// caller must keep n within 2^maxlen; beyond that every leaf reaches maxlen and the loop never
// ends.
std::vector<int32_t> random_complete_lengths(std::mt19937 &rng, int n, int maxlen) {
  std::vector<int32_t> leaves = {1, 1};
  while ((int)leaves.size() < n) {
    size_t k = rng() % leaves.size();
    if (leaves[k] >= maxlen) continue;
    int32_t d = ++leaves[k];
    leaves.push_back(d);
  }
  std::shuffle(leaves.begin(), leaves.end(), rng);
  return leaves;
}

// One read at bit `pos` of `bits` valid bits by the rule the decoder keeps:
// the entry whose codeword starts the next bits (and fits in what is left),
// a single-entry book taking its length whatever the bits; otherwise -1 after
// moving by min(longest length, bits left).
int32_t model_decode(const std::vector<int32_t> &len, const std::vector<uint32_t> &codes,
                     const std::vector<unsigned char> &data, int64_t bits, int64_t *pos) {
  // At the end of the data the read fails and the position stays where it is.
  int64_t left = bits - *pos;
  if (left <= 0) return -1;
  int32_t maxlen = 0, live = 0, only = -1;
  for (size_t e = 0; e < len.size(); e++)
    if (len[e] > 0) {
      maxlen = std::max(maxlen, len[e]);
      live++;
      only = (int32_t)e;
    }
  int64_t nbits = std::min<int64_t>(maxlen, left);
  // Bits are numbered from the low end of each byte: bit 10 is bit 2 of data[1].
  auto bit = [&](int64_t i) { return (data[(size_t)(i >> 3)] >> (i & 7)) & 1; };
  if (live == 1) {
    if (len[(size_t)only] <= nbits) {
      *pos += len[(size_t)only];
      return only;
    }
    *pos += nbits;
    return -1;
  }
  uint64_t next = 0;
  for (int64_t k = 0; k < nbits; k++) next |= (uint64_t)bit(*pos + k) << k;
  for (size_t e = 0; e < len.size(); e++) {
    if (len[e] <= 0 || len[e] > nbits) continue;
    // The first bit read is the lowest bit of both words. The 64-bit one keeps the shift defined
    // for length 32. In a prefix code at most one entry can match, so the scan order doesn't
    // matter.
    if (((next ^ codes[e]) & ((1ull << len[e]) - 1)) == 0) {
      *pos += len[e];
      return (int32_t)e;
    }
  }
  *pos += nbits;
  return -1;
}

// A book description together with the arrays it points into. It has to outlive every use of d,
// and a plain copy would still point at the source's vectors.
struct Desc {
  vorbis_book_desc d{};
  std::vector<int32_t> lengths, quant;
  Desc(std::vector<int32_t> l, int32_t dim, int32_t lookup, int32_t cumulative, std::mt19937 &rng)
      : lengths(std::move(l)) {
    d.dimensions = dim;
    d.entry_total = (int32_t)lengths.size();
    d.code_lengths = lengths.data();
    d.lookup_type = lookup;
    if (lookup) {
      // The lattice size is worked out from the dimension and entry total set above. Lookup 1
      // shares one short list among all dimensions (81 entries of dimension 4 need 3 values, as
      // 3^4 = 81); otherwise each entry has its own dim values.
      int64_t count = lookup == 1 ? vorbis_book_lattice_size(&d) : (int64_t)lengths.size() * dim;
      quant.resize((size_t)count);
      for (auto &q : quant) q = (int32_t)(rng() % 200);
      d.quant_values = quant.data();
      d.min_packed = vorbis_pack_float(-7.25f);
      d.delta_packed = vorbis_pack_float(0.375f);
      d.value_bits = 8;
      d.cumulative = cumulative;
    }
  }
};

// Lengths of several shapes: complete, under-full, sparse, single entry, long codes.
std::vector<std::vector<int32_t>> book_shapes(std::mt19937 &rng) {
  std::vector<std::vector<int32_t>> v;
  for (int iter = 0; iter < 40; iter++) {
    int maxlen = iter % 3 == 0 ? 32 : (iter % 3 == 1 ? 20 : 9);
    // A tree of depth 9 has at most 512 leaves, so the cap keeps random_complete_lengths from
    // looping forever; the inner limit of 20 keeps the shift within an int.
    int n = std::min(2 + (int)(rng() % 700), 1 << std::min(maxlen, 20));
    auto l = random_complete_lengths(rng, n, maxlen);
    if (iter % 4 == 1) l.pop_back();  // under-full
    if (iter % 5 == 2)
      for (int k = 0; k < 30; k++) l.insert(l.begin() + (long)(rng() % l.size()), 0);  // sparse
    v.push_back(l);
  }
  v.push_back({0, 0, 5, 0});  // one used entry of five bits
  v.push_back({1});
  v.push_back({0, 32});
  // Three of the four two-bit patterns are used, so one pattern matches no entry.
  v.push_back({2, 2, 2});
  v.push_back({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 22});
  return v;
}

TEST(DecodeForm, EntriesAndPositionsMatchThePrefixModel) {
  std::mt19937 rng(5);
  for (const auto &lengths : book_shapes(rng)) {
    std::vector<uint32_t> codes(lengths.size());
    ASSERT_EQ(vorbis_make_codewords(lengths.data(), (int32_t)lengths.size(), codes.data()), 0);
    Desc desc(lengths, 1, 0, 0, rng);
    // The descriptor has no lookup values, so both settings must decode alike.
    for (int32_t with_values = 0; with_values < 2; with_values++) {
      vorbis_codebook b{};
      ASSERT_EQ(vorbis_book_init_decode_form(&b, &desc.d, with_values), 0);
      // random bytes of several sizes, read to their end and a little past it
      for (int trial = 0; trial < 6; trial++) {
        std::vector<unsigned char> data(1 + rng() % (trial < 3 ? 12 : 200));
        for (auto &c : data) c = (unsigned char)rng();
        oggpack_state r;
        oggpack_readinit(&r, data.data(), (int32_t)data.size());
        int64_t bits = (int64_t)data.size() * 8, pos = 0;
        // The model never moves past the end, so it is the break below that stops short inputs,
        // after one extra read at the very end has returned -1 without moving.
        for (int k = 0; k < 600 && pos <= bits; k++) {
          int64_t before = pos;
          int32_t want = model_decode(lengths, codes, data, bits, &pos);
          int32_t got = vorbis_book_decode(&b, &r);
          ASSERT_EQ(got, want) << "read " << k << " at bit " << before << " of " << bits;
          ASSERT_EQ((int64_t)r.byte_pos * 8 + r.bit_pos, pos) << "read " << k;
          if (before == bits) break;
        }
      }
      vorbis_book_clear(&b);
    }
  }
}

TEST(DecodeForm, ValueRowsMatchTheEncodeForm) {
  std::mt19937 rng(9);
  struct Case {
    int32_t entries, dim, lookup, cumulative, sparse;
  } cases[] = {
      {81, 4, 1, 0, 0},  {81, 4, 1, 1, 1},   {99, 2, 1, 0, 1},  {625, 4, 1, 1, 0}, {1000, 3, 1, 0, 1},
      {40, 1, 1, 0, 1},  {300, 2, 2, 0, 1},  {64, 8, 2, 1, 0},  {17, 2, 1, 1, 1},
  };
  for (const auto &c : cases) {
    auto lengths = random_complete_lengths(rng, c.entries, 24);
    // Entry 0 is always cleared, so row numbers and entry numbers differ from the start.
    if (c.sparse)
      for (size_t e = 0; e < lengths.size(); e += 1 + rng() % 4) lengths[e] = 0;
    Desc desc(lengths, c.dim, c.lookup, c.cumulative, rng);
    vorbis_codebook dec{}, enc{};
    ASSERT_EQ(vorbis_book_init_decode(&dec, &desc.d), 0);
    ASSERT_EQ(vorbis_book_init_encode(&enc, &desc.d), 0);
    ASSERT_NE(dec.values, nullptr);
    // position p is the p-th used entry
    int32_t p = 0;
    // The decode form packs rows by used entry, the encode form keeps one per entry number: with
    // lengths {0, 3, 0, 2}, entry 3 is row 1 in dec and row 3 in enc.
    for (int32_t e = 0; e < c.entries; e++) {
      if (lengths[(size_t)e] <= 0) continue;
      for (int32_t k = 0; k < c.dim; k++)
        ASSERT_EQ(memcmp(&dec.values[(int64_t)p * c.dim + k], &enc.values[(int64_t)e * c.dim + k], 4), 0)
            << c.entries << "x" << c.dim << " entry " << e << " value " << k;
      p++;
    }
    EXPECT_EQ(p, dec.live_entries);
    // Without values requested, the same descriptor must leave the value table null.
    vorbis_codebook scalar{};
    ASSERT_EQ(vorbis_book_init_decode_form(&scalar, &desc.d, 0), 0);
    EXPECT_EQ(scalar.values, nullptr);
    vorbis_book_clear(&scalar);
    vorbis_book_clear(&dec);
    vorbis_book_clear(&enc);
  }
}

TEST(DecodeForm, StereoInterleavedRowsEndWithTheRange) {
  // rows of dimension dim hold entry * 16 + k; the reference spreads the
  // decoded rows value by value over two channels and stops at the range end
  std::mt19937 rng(3);
  for (int32_t dim : {1, 2, 3, 4, 6, 8}) {
    // The code is complete, so any bits decode to an entry and the reference never meets -1.
    std::vector<int32_t> lengths = random_complete_lengths(rng, 16, 6);
    Desc desc(lengths, dim, 2, 0, rng);
    for (int32_t e = 0; e < 16; e++)
      for (int32_t k = 0; k < dim; k++) desc.quant[(size_t)(e * dim + k)] = e * 16 + k;
    // Minimum 0 and step 1 make each value equal its quant number. The largest is 15 * 16 + 7 =
    // 247, so the sums below are exact in float and can be compared for equality.
    desc.d.min_packed = vorbis_pack_float(0.0f);
    desc.d.delta_packed = vorbis_pack_float(1.0f);
    vorbis_codebook b{};
    ASSERT_EQ(vorbis_book_init_decode(&b, &desc.d), 0);
    std::vector<unsigned char> data(256);
    for (auto &c : data) c = (unsigned char)rng();
    for (int32_t offset : {0, 2, 8}) {
      for (int32_t n : {2, 8, 10, 14, 24, 30}) {
        // Different fills per channel expose swapped channels, and nonzero ones expose storing
        // instead of adding.
        std::vector<float> l(64, 0.5f), r(64, 0.25f), wl = l, wr = r;
        float *ch[2] = {l.data(), r.data()};
        oggpack_state rd, model;
        oggpack_readinit(&rd, data.data(), (int32_t)data.size());
        oggpack_readinit(&model, data.data(), (int32_t)data.size());
        ASSERT_EQ(vorbis_book_decode_interleaved_add(&b, ch, offset, 2, &rd, n), 0);
        // offset and n count interleaved values over both channels: offset 8 and n 10 cover
        // samples 4 to 8 of each.
        int64_t i = offset / 2, end = (offset + n) / 2;
        int32_t c = 0;
        while (i < end) {
          int32_t e = vorbis_book_decode(&b, &model);
          ASSERT_GE(e, 0);
          // The channel carries over between rows: with dimension 3 the first row ends on the left
          // channel and the next begins on the right. At the range end the rest of a row is
          // dropped: dimension 8 with n 10 uses two values of the second row.
          for (int32_t k = 0; k < dim && i < end; k++) {
            (c == 0 ? wl : wr)[(size_t)i] += (float)(e * 16 + k);
            if (++c == 2) {
              c = 0;
              i++;
            }
          }
        }
        EXPECT_EQ(l, wl) << "dim " << dim << " offset " << offset << " n " << n;
        EXPECT_EQ(r, wr) << "dim " << dim << " offset " << offset << " n " << n;
        // A row cut short still consumes its whole codeword.
        EXPECT_EQ(rd.byte_pos * 8 + rd.bit_pos, model.byte_pos * 8 + model.bit_pos);
      }
    }
    vorbis_book_clear(&b);
  }
}

TEST(Floor1Line, QuotientFormMatchesTheSteppedLine) {
  std::mt19937 rng(1);
  struct Span {
    int32_t maxdx, maxy;
  } spans[] = {{8, 255}, {300, 255}, {4096, 255}, {32767, 255}, {65535, 255}, {70000, 255}, {50, 40000}};
  for (const auto &s : spans) {
    for (int iter = 0; iter < 300; iter++) {
      int32_t x0 = (int32_t)(rng() % 64);
      int32_t x1 = x0 + (int32_t)(rng() % (uint32_t)s.maxdx);  // adx 0 included
      int32_t y0 = (int32_t)(rng() % (uint32_t)(s.maxy + 1)), y1 = (int32_t)(rng() % (uint32_t)(s.maxy + 1));
      // Every third line gets n between x0 and x1 + 1, which may cut it short or leave it empty;
      // the others have n well past x1.
      int32_t n = iter % 3 == 0 ? x0 + (int32_t)(rng() % (uint32_t)(x1 - x0 + 2)) : x1 + 5;
      // The spare elements beyond both ends let the full-buffer comparison notice writes outside
      // the line.
      size_t size = (size_t)std::max(n, x1) + 8;
      std::vector<float> want(size), got(size);
      for (size_t i = 0; i < size; i++) want[i] = got[i] = 1.0f + (float)(rng() % 1000) * 0.001f;
      vorbis_floor1_render_line(n, x0, x1, y0, y1, want.data());
      vorbis_floor1_apply_line(n, x0, x1, y0, y1, got.data());
      ASSERT_EQ(memcmp(want.data(), got.data(), size * sizeof(float)), 0)
          << "x " << x0 << ".." << x1 << " y " << y0 << ".." << y1 << " n " << n;
    }
  }
}

}  // namespace
