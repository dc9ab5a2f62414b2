// The synthesis pipeline: overlap, granule bookkeeping and trimming, sample
// output, half rate, lapping out; floor 1 arithmetic and decoupling.
#include <math.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hand_stream.h"
#include "ogg_demux.h"

namespace {

std::vector<DemuxedPacket> bell() { return demux_ogg(read_file(std::string(ZYN_MEDIA_DIR) + "/vorbis/bell.oga")); }

// Strip granules and flags from the audio packets, then set the given ones.
void clear_positions(std::vector<DemuxedPacket> &p) {
  for (size_t i = 3; i < p.size(); i++) {
    p[i].granule = -1;
    p[i].is_last = 0;
  }
}

// Samples each packet adds (block sizes of neighbours / 4), from the first audio packet on.
std::vector<int64_t> produced(std::vector<DemuxedPacket> &p) {
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  for (int i = 0; i < 3; i++) {
    ogg_packet op = p[(size_t)i].view();
    vorbis_synthesis_headerin(&vi, &vc, &op);
  }
  std::vector<int64_t> out;
  int64_t prev = -1, total = 0;
  for (size_t i = 3; i < p.size(); i++) {
    ogg_packet op = p[i].view();
    int64_t bs = vorbis_packet_blocksize(&vi, &op);
    if (prev >= 0) total += prev / 4 + bs / 4;
    prev = bs;
    out.push_back(total);
  }
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

TEST(Synthesis, GranuleTrimmingAtStartAndEnd) {
  auto base = bell();
  clear_positions(base);
  auto counts = produced(base);
  size_t k = 19;  // the audio packet carrying the first granule
  int64_t at_k = counts[k - 3];
  DecodedAudio plain = decode_packets(base);
  ASSERT_EQ(plain.rc, 0);
  ASSERT_EQ((int64_t)plain.pcm[0].size(), counts.back());

  // granule 500 below the samples produced: 500 dropped from the beginning
  auto early = base;
  early[k].granule = at_k - 500;
  DecodedAudio a = decode_packets(early);
  ASSERT_EQ((int64_t)a.pcm[0].size(), counts.back() - 500);
  // the surplus comes off the samples that block k finishes
  size_t cut = (size_t)counts[k - 4];
  for (size_t i = 0; i < a.pcm[0].size(); i++) ASSERT_EQ(a.pcm[0][i], plain.pcm[0][i < cut ? i : i + 500]) << i;

  // the same on the last packet: dropped from the end instead
  auto single = base;
  single.resize(k + 1);
  single[k].granule = at_k - 500;
  single[k].is_last = 0x200;
  DecodedAudio b = decode_packets(single);
  ASSERT_EQ((int64_t)b.pcm[0].size(), at_k - 500);
  for (size_t i = 0; i < b.pcm[0].size(); i++) ASSERT_EQ(b.pcm[0][i], plain.pcm[0][i]);

  // a last packet 100 below the running count drops the last 100 samples
  auto tail = base;
  tail[k].granule = at_k;
  tail.back().granule = counts.back() - 100;
  tail.back().is_last = 0x200;
  DecodedAudio c = decode_packets(tail);
  ASSERT_EQ((int64_t)c.pcm[0].size(), counts.back() - 100);

  // a hostile end granule far below: never more than the waiting samples are dropped
  auto hostile = base;
  hostile[k].granule = at_k;
  hostile.back().granule = 0;
  hostile.back().is_last = 0x200;
  DecodedAudio d = decode_packets(hostile);
  EXPECT_EQ(d.rc, 0);
  EXPECT_LE(d.pcm[0].size(), plain.pcm[0].size());
  EXPECT_GE((int64_t)d.pcm[0].size(), counts[counts.size() - 2]);
}

struct Decoder {
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_context vd;
  vorbis_block vb;
  std::vector<DemuxedPacket> packets;
  explicit Decoder(std::vector<DemuxedPacket> p, bool halfrate = false) : packets(std::move(p)) {
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    for (int i = 0; i < 3; i++) {
      ogg_packet op = packets[(size_t)i].view();
      EXPECT_EQ(vorbis_synthesis_headerin(&vi, &vc, &op), 0);
    }
    if (halfrate) {
      EXPECT_EQ(vorbis_synthesis_halfrate(&vi, 1), 0);
    }
    EXPECT_EQ(vorbis_synthesis_init(&vd, &vi), 0);
    vorbis_block_init(&vd, &vb);
  }
  ~Decoder() {
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
  }
  int32_t synth(size_t i) {
    ogg_packet op = packets[i].view();
    return vorbis_synthesis(&vb, &op);
  }
};

TEST(Synthesis, BlockinOrderAndSampleTaking) {
  Decoder d(bell());
  ASSERT_EQ(d.synth(3), 0);
  ASSERT_EQ(vorbis_synthesis_blockin(&d.vd, &d.vb), 0);
  EXPECT_EQ(vorbis_synthesis_pcmout(&d.vd, nullptr), 0);  // the first block only primes the overlap
  int32_t first = d.vb.pcm_len;
  ASSERT_EQ(d.synth(4), 0);
  ASSERT_EQ(vorbis_synthesis_blockin(&d.vd, &d.vb), 0);
  float **pcm = nullptr;
  int32_t n = vorbis_synthesis_pcmout(&d.vd, &pcm);
  EXPECT_EQ(n, first / 4 + d.vb.pcm_len / 4);
  ASSERT_NE(pcm, nullptr);
  // unread samples refuse the next block
  ASSERT_EQ(d.synth(5), 0);
  EXPECT_EQ(vorbis_synthesis_blockin(&d.vd, &d.vb), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_synthesis_read(&d.vd, -1), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_synthesis_read(&d.vd, n + 1), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_synthesis_read(&d.vd, 10), 0);
  EXPECT_EQ(vorbis_synthesis_pcmout(&d.vd, nullptr), n - 10);
  EXPECT_EQ(vorbis_synthesis_read(&d.vd, n - 10), 0);
  EXPECT_EQ(vorbis_synthesis_blockin(&d.vd, &d.vb), 0);
  EXPECT_EQ(vorbis_synthesis_blockin(&d.vd, nullptr), VB_ERR_ARGUMENT);
  // lapping out hands back the finished samples plus the tail not yet overlapped
  int32_t waiting = vorbis_synthesis_pcmout(&d.vd, nullptr);
  int32_t lap = vorbis_synthesis_lapout(&d.vd, &pcm);
  EXPECT_EQ(lap, waiting + d.vb.pcm_len / 2);
  for (int32_t i = 0; i < lap; i++) ASSERT_TRUE(std::isfinite(pcm[0][i]));
  // restart forgets the position and primes again
  EXPECT_EQ(vorbis_synthesis_restart(&d.vd), 0);
  EXPECT_EQ(d.vd.granule, -1);
  EXPECT_EQ(d.vd.pcm_read, -1);
  EXPECT_EQ(vorbis_synthesis_restart(nullptr), -1);
}

TEST(Synthesis, TrackOnlyKeepsTheBookkeeping) {
  Decoder d(bell());
  for (size_t i = 3; i < d.packets.size(); i++) {
    ogg_packet op = d.packets[i].view();
    ASSERT_EQ(vorbis_synthesis_trackonly(&d.vb, &op), 0);
    EXPECT_EQ(d.vb.pcm_len, 0);
    ASSERT_EQ(vorbis_synthesis_blockin(&d.vd, &d.vb), 0);
    EXPECT_EQ(vorbis_synthesis_pcmout(&d.vd, nullptr), 0);
  }
  EXPECT_EQ(d.vd.granule, d.packets.back().granule);
  EXPECT_EQ(d.vd.at_end, 1);
}

TEST(Synthesis, ScratchMemoryConvergesToOneChunk) {
  Decoder d(bell());
  for (size_t i = 3; i < d.packets.size(); i++) {
    ASSERT_EQ(d.synth(i), 0);
    ASSERT_EQ(vorbis_synthesis_blockin(&d.vd, &d.vb), 0);
    vorbis_synthesis_read(&d.vd, vorbis_synthesis_pcmout(&d.vd, nullptr));
  }
  ASSERT_EQ(d.synth(4), 0);
  EXPECT_EQ(d.vb.arena_retired, nullptr);
}

TEST(Synthesis, HalfRateDeliversHalfTheSamples) {
  auto packets = bell();
  DecodedAudio full = decode_packets(packets);
  DecodedAudio half = decode_packets(packets, true);
  ASSERT_EQ(half.rc, 0);
  // trimming is halved with the rest, so the count is within one sample of half
  EXPECT_NEAR((double)half.pcm[0].size(), full.pcm[0].size() / 2.0, 1.0);
  // low-frequency content survives: the energy stays of the same order
  double ef = 0, eh = 0;
  for (float v : full.pcm[0]) ef += (double)v * v;
  for (float v : half.pcm[0]) eh += (double)v * v;
  double ratio = (eh / (double)half.pcm[0].size()) / (ef / (double)full.pcm[0].size());
  EXPECT_GT(ratio, 0.3) << ratio;
  EXPECT_LT(ratio, 1.5) << ratio;
  for (float v : half.pcm[0]) ASSERT_TRUE(std::isfinite(v));
  Decoder d(bell(), true);
  EXPECT_EQ(vorbis_synthesis_halfrate_p(&d.vi), 1);
  // the window accessor gives the halved table
  EXPECT_EQ(vorbis_window(&d.vd, 0), vorbis_window_table(vorbis_ilog((uint32_t)d.vi.setup->block_sizes[0]) - 8));
}

TEST(Synthesis, ShortBlocksOf64HaveAWindowButNoHalfRate) {
  HandStream s;
  s.block0 = 64;
  s.block1 = 64;
  s.books.emplace_back(new HandBook({1}, 1, 0));
  s.books.emplace_back(new HandBook({1, 1}, 1, 2, {0, 1}, 0.0f, 1.0f, 1));
  s.floors = write_flat_floor1;
  s.residues.push_back({1, simple_residue(0, 32, 16, 0, 1)});
  vorbis_mapping0_setting m{};
  m.submap_count = 1;
  s.mappings.push_back(m);
  s.modes.push_back({0, 0, 0, 0});
  s.build();
  ASSERT_EQ(s.start(), 0);
  EXPECT_EQ(vorbis_window(&s.vd, 0), vorbis_window_table(0));
  EXPECT_EQ(vorbis_synthesis_halfrate(&s.vi, 1), -1);
  EXPECT_EQ(vorbis_synthesis_halfrate(&s.vi, 0), 0);
}

TEST(Floor1, PredictionAndLines) {
  EXPECT_EQ(vorbis_floor1_predict(0, 16, 10, 2, 8), 6);
  EXPECT_EQ(vorbis_floor1_predict(0, 128, 0x8000 | 20, 40, 64), 30);
  EXPECT_EQ(vorbis_floor1_predict(10, 20, 50, 45, 13), 49);
  // (0, 10) to (16, 2): y steps down by one every other line
  std::vector<float> d(20, 1.0f);
  vorbis_floor1_render_line(20, 0, 16, 10, 2, d.data());
  int want[16] = {10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3};
  for (int i = 0; i < 16; i++) EXPECT_EQ(d[(size_t)i], vorbis_floor1_inverse_db[want[i]]) << i;
  EXPECT_EQ(d[16], 1.0f);  // the end point belongs to the next segment
  // lines are cut at the spectrum's end
  std::vector<float> e(8, 1.0f);
  vorbis_floor1_render_line(4, 0, 16, 100, 200, e.data());
  EXPECT_EQ(e[4], 1.0f);
  EXPECT_NEAR(vorbis_floor1_inverse_db[0], 1.0649863e-07f, 1e-13f);
  EXPECT_EQ(vorbis_floor1_inverse_db[255], 1.0f);
  for (int i = 1; i < 256; i++) EXPECT_NEAR(vorbis_floor1_inverse_db[i] / vorbis_floor1_inverse_db[i - 1], 1.0649856, 1e-5);
}

TEST(Decoupling, MagnitudeAngleCases) {
  struct {
    float m, a, out_m, out_a;
  } cases[] = {{1.0f, 0.5f, 1.0f, 0.5f}, {1.0f, -0.5f, 0.5f, 1.0f}, {-1.0f, 0.5f, -1.0f, -0.5f},
               {-1.0f, -0.5f, -0.5f, -1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f, 2.0f}};
  for (auto &c : cases) {
    float m[1] = {c.m}, a[1] = {c.a};
    vorbis_decouple(m, a, 1);
    EXPECT_EQ(m[0], c.out_m);
    EXPECT_EQ(a[0], c.out_a);
  }
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  std::vector<float> m1(1027), a1(1027);
  for (size_t i = 0; i < m1.size(); i++) {
    m1[i] = i % 17 == 0 ? 0.0f : dist(rng);
    a1[i] = i % 13 == 0 ? 0.0f : dist(rng);
  }
  auto m2 = m1, a2 = a1;
  vorbis_decouple(m1.data(), a1.data(), (int32_t)m1.size());
  vorbis_decouple_scalar(m2.data(), a2.data(), (int32_t)m2.size());
  EXPECT_EQ(m1, m2);
  EXPECT_EQ(a1, a2);
}

}  // namespace

namespace {

TEST(Diagnostics, DataDumpLines) {
  auto dir = std::filesystem::temp_directory_path() / "sonav_dump_test";
  std::filesystem::create_directories(dir);
  std::string base = (dir / "curve").string();
  float v[4] = {0.0f, 1.0f, -2.5f, 0.25f};
  _analysis_output_always(base.c_str(), 3, v, 4, 0, 0, 0);
  // the dump is a text file: line ends follow the platform
  auto text_of = [](const std::string &path) {
    auto bytes = read_file(path);
    std::string t;
    for (unsigned char ch : bytes)
      if (ch != '\r') t.push_back((char)ch);
    return t;
  };
  std::string s = text_of(base + "_3.m");
  EXPECT_EQ(s, "0.000000 0.000000\n1.000000 1.000000\n2.000000 -2.500000\n3.000000 0.250000\n");
  _analysis_output_always(base.c_str(), 4, v, 2, 0, 1, 8000);
  s = text_of(base + "_4.m");
  // zero is -140 dB; 1.0 through the fast approximation is about 0 dB
  EXPECT_EQ(s.substr(0, 20), "1.000000 -140.000000");
  EXPECT_NE(s.find("\n1.000125 -0.0000"), std::string::npos) << s;
  std::filesystem::remove_all(dir);
}

TEST(Codebook, NearestEntryFindsTheClosestUsedRow) {
  HandBook b({2, 2, 2, 0, 2}, 2, 2, {0, 0, 4, 4, 8, 0, 1, 1, 0, 8}, 0.0f, 1.0f, 4);
  // rows: (0,0) (4,4) (8,0) unused (0,8)
  float a[2] = {7.0f, 1.0f};
  EXPECT_EQ(vorbis_book_nearest(&b.enc, a, 1), 2);
  EXPECT_EQ(a[0], 8.0f);
  EXPECT_EQ(a[1], 0.0f);
  float c[4] = {1.0f, 0.0f, 0.5f, 0.0f};  // stride 2: (1.0, 0.5)
  EXPECT_EQ(vorbis_book_nearest(&b.enc, c, 2), 0);
  float d[2] = {1.0f, 1.0f};  // closest to the unused row (1,1), which must not be chosen
  EXPECT_EQ(vorbis_book_nearest(&b.enc, d, 1), 0);
}

}  // namespace
