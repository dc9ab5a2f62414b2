// Hand-built streams: floor 0 against a model of its formulas, the residue
// layouts, and audio packet headers.
#include <math.h>
#include <stdlib.h>

#include <vector>

#include <gtest/gtest.h>

#include "hand_stream.h"

namespace {

const double kPi = 3.14159265358979323846;

// Spectrum of a decoded block: the forward transform of the inverse gives twice the input.
std::vector<float> spectrum_of(const float *pcm, int32_t n) {
  // A block of n samples has n / 2 spectrum bins, so 256 samples give 128.
  vorbis_mdct m;
  vorbis_mdct_init(&m, n);
  std::vector<float> X((size_t)n / 2);
  vorbis_mdct_forward(&m, pcm, X.data());
  for (auto &x : X) x *= 0.5f;
  vorbis_mdct_clear(&m);
  return X;
}

// The zeroed fields send every channel through submap 0 with floor 0 and residue 0, and no
// coupling.
vorbis_mapping0_setting one_submap() {
  vorbis_mapping0_setting m{};
  m.submap_count = 1;
  return m;
}

// The bark-scale formula of floor 0; bark(4000) is about 17.35.
double bark(double f) { return 13.1 * atan(0.00074 * f) + 2.24 * atan(1.85e-8 * f * f) + 1e-4 * f; }

// Every residue bin is sent as 1.0, so the decoded spectrum is the floor curve itself and can be
// compared bin by bin with the model.
TEST(Floor0, DecodedCurveFollowsTheLspModel) {
  HandStream s;
  s.rate = 8000;
  // book 0: LSP vectors of two values from the lattice {0.25, 0.75}
  s.books.emplace_back(new HandBook({2, 2, 2, 2}, 2, 1, {0, 1}, 0.25f, 0.5f, 1));
  s.books.emplace_back(new HandBook({1}, 1, 0));                   // class book
  s.books.emplace_back(new HandBook({1}, 1, 1, {0}, 1.0f, 0.0f));  // residue value 1.0
  const int order = 4, barks = 64, amp_bits = 6, amp_offset = 80;
  s.floors = [&](oggpack_state *w) {
    oggpack_write(w, 0, 6);
    oggpack_write(w, 0, 16);  // type 0
    oggpack_write(w, order, 8);
    oggpack_write(w, 8000, 16);
    oggpack_write(w, barks, 16);
    oggpack_write(w, amp_bits, 6);
    oggpack_write(w, amp_offset, 8);
    oggpack_write(w, 0, 4);  // one book
    oggpack_write(w, 0, 8);
  };
  // 128 bins in partitions of 8 make 16 partitions, which the packet loop below has to match.
  s.residues.push_back({1, simple_residue(0, 128, 8, 1, 2)});
  s.mappings.push_back(one_submap());
  s.modes.push_back({0, 0, 0, 0});
  s.build();
  ASSERT_EQ(s.start(), 0);

  const int raw_amp = 40;
  // Entry e picks lattice steps e % 2 and then e / 2: entry 1 is (0.25 + 1 * 0.5, 0.25) and entry
  // 2 is (0.25, 0.25 + 1 * 0.5). Order 4 takes two such vectors.
  const int entries[2] = {1, 2};  // (0.75, 0.25) and (0.25, 0.75)
  oggpack_state w;
  oggpack_writeinit(&w);
  oggpack_write(&w, 0, 1);  // audio; no mode bits with one mode
  oggpack_write(&w, raw_amp, amp_bits);
  // The index field is one bit wide even though there is a single book to choose.
  oggpack_write(&w, 0, 1);  // book index
  for (int e : entries) s.books[0]->put(&w, e);
  // One class word, then eight vectors of one value for each partition.
  for (int p = 0; p < 16; p++) {
    s.books[1]->put(&w, 0);
    for (int k = 0; k < 8; k++) s.books[2]->put(&w, 0);
  }
  auto packet = take_bytes(&w);
  ASSERT_EQ(s.decode(packet), 0);
  // decode() stops after vorbis_synthesis, with no overlap-add, so channel_pcm still holds this
  // one block and the forward transform can undo the inverse.
  auto X = spectrum_of(s.vb.channel_pcm[0], 256);

  // model in double precision
  double lsp[4] = {0.75, 0.25, 0.25, 0.75};
  // The last value of a vector is the base of the next one, giving {0.75, 0.25, 0.25 + 0.25, 0.75
  // + 0.25} = {0.75, 0.25, 0.5, 1.0}.
  lsp[2] += lsp[1];  // cumulative per vector
  lsp[3] += lsp[1];
  // 40 / 63 * 80 is about 50.79 dB.
  double amp = (double)raw_amp / ((1 << amp_bits) - 1) * amp_offset;
  int n = 128;
  double scale = barks / bark(4000.0);
  for (int i = 0; i < n; i++) {
    // Each bin takes the curve value at the start of its bark step. Bin 64 lies at 2000 Hz, about
    // 13.16 bark, and 13.16 * 64 / 17.35 rounds down to k = 48.
    int k = (int)floor(bark(4000.0 / n * i) * scale);
    if (k > barks - 1) k = barks - 1;
    double wv = cos(kPi / barks * k);
    // Squaring below turns the sqrt(0.5) into the factor 1/2 of the formula. Its factor of 4 per
    // squared term is applied once at the end as pow(2.0, order), 16 here.
    double p = sqrt(0.5), q = sqrt(0.5);
    for (int j = 0; j < order; j += 2) {
      q *= cos(lsp[j]) - wv;
      p *= cos(lsp[j + 1]) - wv;
    }
    q = q * q * (1 + wv);
    p = p * p * (1 - wv);
    double db = amp / sqrt((p + q) * pow(2.0, order)) - amp_offset;
    // The model limits the gain to 1.0 from 0 dB upwards.
    double g = db >= 0 ? 1.0 : pow(10.0, db / 20.0);
    // the gain is looked up in eighth-decibel steps
    EXPECT_NEAR(X[(size_t)i], g, g * 0.02 + 1e-6) << i;
  }
}

// An amplitude of zero and an unusable book index must both give a silent block while the packet
// as a whole still decodes with result 0.
TEST(Floor0, AbsentAndBadFloorsSilenceTheChannel) {
  HandStream s;
  s.books.emplace_back(new HandBook({2, 2, 2, 2}, 2, 1, {0, 1}, 0.25f, 0.5f, 1));
  s.books.emplace_back(new HandBook({1}, 1, 0));
  s.books.emplace_back(new HandBook({1}, 1, 1, {0}, 1.0f, 0.0f));
  s.floors = [&](oggpack_state *w) {
    oggpack_write(w, 0, 6);
    oggpack_write(w, 0, 16);
    oggpack_write(w, 4, 8);
    oggpack_write(w, 8000, 16);
    oggpack_write(w, 64, 16);
    oggpack_write(w, 6, 6);
    oggpack_write(w, 80, 8);
    oggpack_write(w, 3, 4);  // four books: the index field is 3 bits
    for (int i = 0; i < 4; i++) oggpack_write(w, 0, 8);
  };
  s.residues.push_back({1, simple_residue(0, 128, 8, 1, 2)});
  s.mappings.push_back(one_submap());
  s.modes.push_back({0, 0, 0, 0});
  s.build();
  ASSERT_EQ(s.start(), 0);
  for (int variant = 0; variant < 2; variant++) {
    oggpack_state w;
    oggpack_writeinit(&w);
    oggpack_write(&w, 0, 1);
    if (variant == 0) {
      oggpack_write(&w, 0, 6);  // amplitude 0: absent, no book index follows
    } else {
      oggpack_write(&w, 20, 6);
      // Four books have the indices 0 to 3, but three bits can also hold 5.
      oggpack_write(&w, 5, 3);  // book index beyond the list
    }
    // A full residue of 1.0 follows in both variants, so the silence has to come from the floor.
    for (int p = 0; p < 16; p++) {
      s.books[1]->put(&w, 0);
      for (int k = 0; k < 8; k++) s.books[2]->put(&w, 0);
    }
    auto packet = take_bytes(&w);
    ASSERT_EQ(s.decode(packet), 0);
    // Compared exactly: the block must hold zeros, not just small values. The same vb serves both
    // variants.
    for (int i = 0; i < 256; i++) ASSERT_EQ(s.vb.channel_pcm[0][i], 0.0f) << variant << " " << i;
  }
}

// Stage book of dimension 2: entry e carries (2e + 1, 2e + 2).
struct ResidueCase {
  // The residue type. Type 2 interleaves the channels, so it is the case run with two of them.
  int type;
  int channels;
};

// Sends a known run of stage-book entries and rebuilds the expected bins from each layout. Type 0
// puts the two values of a vector half a partition apart, type 1 puts them side by side, and type
// 2 does so across the interleaved channels.
TEST(Residue, LayoutsOfTheThreeTypes) {
  for (ResidueCase c : {ResidueCase{0, 1}, ResidueCase{1, 1}, ResidueCase{2, 2}}) {
    SCOPED_TRACE(c.type);
    HandStream s;
    s.channels = c.channels;
    s.books.emplace_back(new HandBook({1}, 1, 0));                                 // class book
    // Lookup type 2 lists the values of each entry outright, so four entries of two values need
    // eight numbers; the largest, 8, needs four bits.
    s.books.emplace_back(new HandBook({2, 2, 2, 2}, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 0.0f, 1.0f, 4));
    s.floors = write_flat_floor1;
    const int psize = 16;
    // Type 2 codes both channels as one vector of 2 * 128 = 256 values, hence 16 partitions
    // instead of 8.
    int end = c.type == 2 ? 128 * c.channels : 128;
    s.residues.push_back({c.type, simple_residue(0, end, psize, 0, 1)});
    s.mappings.push_back(one_submap());
    s.modes.push_back({0, 0, 0, 0});
    s.build();
    ASSERT_EQ(s.start(), 0);
    oggpack_state w;
    oggpack_writeinit(&w);
    oggpack_write(&w, 0, 1);
    for (int ch = 0; ch < c.channels; ch++) {
      oggpack_write(&w, 1, 1);    // floor present
      oggpack_write(&w, 255, 8);  // y0
      oggpack_write(&w, 255, 8);  // y1: a flat curve of 1.0
    }
    std::vector<int> sent;
    int partitions = end / psize;
    // The interleaved vector of type 2 has a single class word per partition, whatever the channel
    // count.
    int per_class_word = c.type == 2 ? 1 : c.channels;
    for (int p = 0; p < partitions; p++) {
      // The class words of a partition come before its values.
      for (int j = 0; j < per_class_word; j++) s.books[0]->put(&w, 0);
      for (int j = 0; j < per_class_word; j++) {
        for (int k = 0; k < psize / 2; k++) {
          // The entries run 3, 2, 1, 0 and repeat, so neighbouring vectors always differ and a
          // swapped pair shows up.
          int e = (int)((sent.size() * 7 + 3) % 4);
          s.books[1]->put(&w, e);
          sent.push_back(e);
        }
      }
    }
    auto packet = take_bytes(&w);
    ASSERT_EQ(s.decode(packet), 0);
    std::vector<std::vector<float>> want((size_t)c.channels, std::vector<float>(128, 0.0f));
    size_t v = 0;
    for (int p = 0; p < partitions; p++) {
      if (c.type == 2) {
        for (int k = 0; k < psize / 2; k++, v++) {
          for (int j = 0; j < 2; j++) {
            // For p = 1, k = 3, j = 1 the position is 16 + 6 + 1 = 23, which lands in channel 23 %
            // 2 = 1 at bin 23 / 2 = 11.
            int pos = p * psize + k * 2 + j;
            want[(size_t)(pos % c.channels)][(size_t)(pos / c.channels)] = (float)(2 * sent[v] + 1 + j);
          }
        }
      } else {
        for (int k = 0; k < psize / 2; k++, v++) {
          for (int j = 0; j < 2; j++) {
            // For p = 1, k = 3, j = 1 type 0 gives 16 + 3 + 8 = 27 and type 1 gives 16 + 6 + 1 =
            // 23.
            int pos = c.type == 0 ? p * psize + k + j * (psize / 2) : p * psize + k * 2 + j;
            want[0][(size_t)pos] = (float)(2 * sent[v] + 1 + j);
          }
        }
      }
    }
    for (int ch = 0; ch < c.channels; ch++) {
      auto X = spectrum_of(s.vb.channel_pcm[ch], 256);
      for (int i = 0; i < 128; i++) ASSERT_NEAR(X[(size_t)i], want[(size_t)ch][(size_t)i], 2e-3) << ch << " " << i;
    }
  }
}

// A packet that ends in the middle of the residue is not an error: the values read so far are kept
// and the later bins stay zero.
TEST(Residue, TruncatedDataKeepsWhatWasDecoded) {
  HandStream s;
  s.books.emplace_back(new HandBook({1}, 1, 0));
  s.books.emplace_back(new HandBook({2, 2, 2, 2}, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}, 0.0f, 1.0f, 4));
  s.floors = write_flat_floor1;
  s.residues.push_back({1, simple_residue(0, 128, 16, 0, 1)});
  s.mappings.push_back(one_submap());
  s.modes.push_back({0, 0, 0, 0});
  s.build();
  ASSERT_EQ(s.start(), 0);
  oggpack_state w;
  oggpack_writeinit(&w);
  oggpack_write(&w, 0, 1);
  oggpack_write(&w, 1, 1);
  oggpack_write(&w, 255, 8);
  oggpack_write(&w, 255, 8);
  s.books[0]->put(&w, 0);
  for (int k = 0; k < 8; k++) s.books[1]->put(&w, 3);  // first partition: 7, 8, 7, 8, ...
  s.books[0]->put(&w, 0);
  s.books[1]->put(&w, 3);  // the packet ends inside the second partition
  // One type bit and 17 floor bits, 1 + 8 * 2 for the first partition and 1 + 2 for the second
  // make 38, which take_bytes() rounds up to five bytes.
  ASSERT_EQ(oggpack_bits(&w), 38);  // two zero bits of padding follow: one more entry 0
  auto packet = take_bytes(&w);
  ASSERT_EQ(s.decode(packet), 0);
  auto X = spectrum_of(s.vb.channel_pcm[0], 256);
  for (int i = 0; i < 16; i++) EXPECT_NEAR(X[(size_t)i], i % 2 ? 8.0f : 7.0f, 2e-3);
  // Bins 16 and 17 come from the written entry 3, bins 18 and 19 from the padding read as entry 0,
  // which carries (1, 2).
  EXPECT_NEAR(X[16], 7.0f, 2e-3);
  EXPECT_NEAR(X[17], 8.0f, 2e-3);
  EXPECT_NEAR(X[18], 1.0f, 2e-3);
  EXPECT_NEAR(X[19], 2.0f, 2e-3);
  for (int i = 20; i < 128; i++) EXPECT_NEAR(X[(size_t)i], 0.0f, 2e-3);
}

TEST(AudioPacket, HeaderErrors) {
  HandStream s;
  s.books.emplace_back(new HandBook({1}, 1, 0));
  s.books.emplace_back(new HandBook({1, 1}, 1, 2, {0, 1}, 0.0f, 1.0f, 1));
  s.floors = write_flat_floor1;
  s.residues.push_back({1, simple_residue(0, 128, 16, 0, 1)});
  s.mappings.push_back(one_submap());
  // Six bits can name modes 0 to 63, so 40 to 63 are readable but invalid. Odd modes are long,
  // even ones short.
  for (int i = 0; i < 40; i++) s.modes.push_back({i % 2, 0, 0, 0});  // six mode bits
  // Different sizes for the two blocks let the results below tell long modes from short ones.
  s.block1 = 2048;
  s.build();
  ASSERT_EQ(s.start(), 0);
  // The lowest bit of the first byte is the packet type, and 1 marks a packet that is not audio.
  EXPECT_EQ(s.decode({0x01}), VB_ERR_NOT_AUDIO);
  // An empty packet has no type bit to read and reports the same error.
  EXPECT_EQ(s.decode({}), VB_ERR_NOT_AUDIO);
  EXPECT_EQ(s.decode({(unsigned char)(45 << 1)}), VB_ERR_PACKET);  // mode 45 of 40
  // long mode 1 in one byte: the next-block flag runs past the end
  EXPECT_EQ(s.decode({(unsigned char)((1 << 1) | 0x80)}), VB_ERR_PACKET);
  EXPECT_EQ(vorbis_packet_blocksize(&s.vi, nullptr), VB_ERR_PACKET);
  ogg_packet op{};
  unsigned char b[2] = {(unsigned char)(1 << 1), 0};
  op.payload = b;
  op.size = 2;
  EXPECT_EQ(vorbis_packet_blocksize(&s.vi, &op), 2048);
  // op still points at b, so rewriting b[0] changes the packet: mode 2 is even and therefore
  // short.
  b[0] = 2 << 1;
  EXPECT_EQ(vorbis_packet_blocksize(&s.vi, &op), 256);
  b[0] = 1;
  EXPECT_EQ(vorbis_packet_blocksize(&s.vi, &op), VB_ERR_NOT_AUDIO);
  b[0] = 50 << 1;
  EXPECT_EQ(vorbis_packet_blocksize(&s.vi, &op), VB_ERR_PACKET);
}

}  // namespace

namespace {

// Floor 1 with multiplier 3 (7-bit end posts) and two inner posts at x 32 and 96.
struct Floor1Case {
  // The sign is folded into the coded value: an even v adds v / 2 to the prediction and an odd v
  // subtracts (v + 1) / 2, so 4 is +2 and 3 is -2.
  int v2, v3;           // coded values of posts 2 and 3
  std::vector<int> xs;  // drawn posts, in x order
  std::vector<int> ys;  // their values (before the multiplier)
};

TEST(Floor1, DecodedPostsAndTheRenderedCurve) {
  // A post coded 0 is left out of the curve unless a later nonzero post is predicted from it. In
  // the first case post 3 is predicted from post 2, so post 2 is drawn at its predicted 40 + 20 *
  // 32 / 128 = 45.
  Floor1Case cases[] = {
      // post 2 predicted 45 and coded 0; post 3 predicted 55, coded 3 (-2): both drawn
      {0, 3, {0, 32, 96, 128}, {40, 45, 53, 60}},
      // both coded 0: a straight line between the end posts
      {0, 0, {0, 128}, {40, 60}},
      // post 2 coded 4 (+2) to 47; post 3 then predicted 47 + 13 * 64 / 96 = 55, coded 0
      {4, 0, {0, 32, 128}, {40, 47, 60}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.v2 * 10 + c.v3);
    HandStream s;
    s.books.emplace_back(new HandBook({1}, 1, 0));                   // class book
    s.books.emplace_back(new HandBook({1}, 1, 1, {0}, 1.0f, 0.0f));  // residue 1.0
    // Eight codewords of three bits, where the entry number itself is the coded post value.
    s.books.emplace_back(new HandBook({3, 3, 3, 3, 3, 3, 3, 3}, 1, 0));  // post values 0..7
    s.floors = [](oggpack_state *w) {
      oggpack_write(w, 0, 6);
      oggpack_write(w, 1, 16);
      oggpack_write(w, 1, 5);  // one partition of class 0
      oggpack_write(w, 0, 4);
      oggpack_write(w, 1, 3);  // two posts
      oggpack_write(w, 0, 2);  // no subclasses
      oggpack_write(w, 3, 8);  // book 2 (+1)
      oggpack_write(w, 2, 2);  // multiplier 3
      oggpack_write(w, 7, 4);  // range 128
      // The x-positions take seven bits, the number given by the range field just before. The end
      // posts at 0 and 128 are implied and not written.
      oggpack_write(w, 32, 7);
      oggpack_write(w, 96, 7);
    };
    s.residues.push_back({1, simple_residue(0, 128, 8, 0, 1)});
    s.mappings.push_back(one_submap());
    s.modes.push_back({0, 0, 0, 0});
    s.build();
    ASSERT_EQ(s.start(), 0);
    oggpack_state w;
    oggpack_writeinit(&w);
    oggpack_write(&w, 0, 1);
    oggpack_write(&w, 1, 1);
    oggpack_write(&w, 40, 7);  // y ranges over 0..85: seven bits
    oggpack_write(&w, 60, 7);
    s.books[2]->put(&w, c.v2);
    s.books[2]->put(&w, c.v3);
    for (int p = 0; p < 16; p++) {
      s.books[0]->put(&w, 0);
      for (int k = 0; k < 8; k++) s.books[1]->put(&w, 0);
    }
    auto packet = take_bytes(&w);
    ASSERT_EQ(s.decode(packet), 0);
    auto X = spectrum_of(s.vb.channel_pcm[0], 256);
    for (size_t seg = 0; seg + 1 < c.xs.size(); seg++) {
      // Post values become table indices once multiplied by 3: 40 and 60 turn into 120 and 180.
      int x0 = c.xs[seg], x1 = c.xs[seg + 1], y0 = c.ys[seg] * 3, y1 = c.ys[seg + 1] * 3;
      // x1 is left to the next segment; the last one ends at 128, one past the last bin.
      for (int x = x0; x < x1; x++) {
        // The line uses integer division on the absolute step, so it rounds towards y0. Between
        // (0, 120) and (32, 135), x = 10 gives 15 * 10 / 32 = 4 and y = 124.
        int dy = y1 - y0, off = std::abs(dy) * (x - x0) / (x1 - x0);
        int y = dy < 0 ? y0 - off : y0 + off;
        ASSERT_NEAR(X[(size_t)x], vorbis_floor1_inverse_db[y], vorbis_floor1_inverse_db[y] * 1e-4) << x;
      }
    }
  }
}

}  // namespace
