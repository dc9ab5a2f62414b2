// Analysis front end: buffering, extrapolation, block decisions, granules,
// sequence numbers and the lazily slid buffer.
#include <gtest/gtest.h>

#include "encode_util.h"
#include "sonav/encode/encoder_internal.h"

using namespace enc_test;

namespace {

struct Encoder {
  vorbis_info vi;
  vorbis_dsp_context vd;
  vorbis_block vb;
  vorbis_comment vc;
  ogg_packet h[3];
  explicit Encoder(int channels = 2, int32_t rate = 44100, float q = 0.4f) {
    vorbis_info_init(&vi);
    EXPECT_EQ(vorbis_encode_init_vbr(&vi, channels, rate, q), 0);
    EXPECT_EQ(vorbis_analysis_init(&vd, &vi), 0);
    vorbis_block_init(&vd, &vb);
    vorbis_comment_init(&vc);
    EXPECT_EQ(vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]), 0);
  }
  ~Encoder() {
    vorbis_comment_clear(&vc);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_info_clear(&vi);
  }
  void write(const Pcm &p, size_t from, size_t n) {
    float **buf = vorbis_analysis_buffer(&vd, (int32_t)n);
    ASSERT_NE(buf, nullptr);
    for (size_t c = 0; c < p.size(); c++) memcpy(buf[c], p[c].data() + from, n * sizeof(float));
    ASSERT_EQ(vorbis_analysis_wrote(&vd, (int32_t)n), 0);
  }
  // Blocks until more input is needed; packets straight from the analysis.
  std::vector<ogg_packet> drain(std::vector<std::vector<unsigned char>> *keep = nullptr) {
    std::vector<ogg_packet> out;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      ogg_packet op;
      EXPECT_EQ(vorbis_analysis(&vb, &op), 0);
      if (keep) {
        keep->emplace_back(op.payload, op.payload + op.size);
        op.payload = keep->back().data();
      }
      out.push_back(op);
    }
    return out;
  }
};

}  // namespace

TEST(EncodeAnalysis, SequenceGranulesAndTheLastPacket) {
  // lengths around the block sizes and a few odd ones
  for (int64_t n : {1, 63, 64, 65, 2047, 2048, 4096, 5000, 44100}) {
    SCOPED_TRACE(n);
    Pcm pcm = tones(2, 44100, n);
    Encoder e;
    std::vector<std::vector<unsigned char>> bytes;
    bytes.reserve(4096);
    e.write(pcm, 0, (size_t)n);
    std::vector<ogg_packet> packets = e.drain(&bytes);
    ASSERT_EQ(vorbis_analysis_wrote(&e.vd, 0), 0);
    std::vector<ogg_packet> rest = e.drain(&bytes);
    packets.insert(packets.end(), rest.begin(), rest.end());
    ASSERT_FALSE(packets.empty());
    for (size_t i = 0; i < packets.size(); i++) {
      EXPECT_EQ(packets[i].sequence, (int64_t)i + 3);
      EXPECT_EQ(packets[i].is_last, i + 1 == packets.size() ? 1 : 0);
      if (i) {
        EXPECT_GE(packets[i].granule, packets[i - 1].granule);
      }
    }
    EXPECT_EQ(packets.back().granule, n);
    // nothing after the last block
    EXPECT_EQ(vorbis_analysis_blockout(&e.vd, &e.vb), 0);
  }
}

TEST(EncodeAnalysis, BadWritesAreRefusedAndNothingIsTaken) {
  Encoder e;
  float **buf = vorbis_analysis_buffer(&e.vd, 100);
  ASSERT_NE(buf, nullptr);
  int32_t room = e.vd.pcm_capacity - e.vd.pcm_end;
  int32_t end = e.vd.pcm_end;
  EXPECT_EQ(vorbis_analysis_wrote(&e.vd, room + 1), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_analysis_wrote(&e.vd, -5), VB_ERR_ARGUMENT);
  EXPECT_EQ(e.vd.pcm_end, end);
  EXPECT_EQ(vorbis_analysis_wrote(&e.vd, 100), 0);
  EXPECT_EQ(vorbis_analysis_wrote(&e.vd, 0), 0);
  // after the end of input further writes are refused
  EXPECT_EQ(vorbis_analysis_wrote(&e.vd, 1), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_analysis_buffer(&e.vd, -1), nullptr);
  // an encoder needs a frozen set-up
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_dsp_context vd;
  EXPECT_EQ(vorbis_analysis_init(&vd, &vi), 1);
  ASSERT_EQ(vorbis_encode_setup_vbr(&vi, 1, 44100, 0.3f), 0);
  EXPECT_EQ(vorbis_analysis_init(&vd, &vi), 1);
  vorbis_info_clear(&vi);
}

TEST(EncodeAnalysis, HeadersStayValidAcrossBufferCalls) {
  Encoder e;
  std::vector<unsigned char> id(e.h[0].payload, e.h[0].payload + e.h[0].size);
  vorbis_analysis_buffer(&e.vd, 1024);
  vorbis_analysis_wrote(&e.vd, 1024);
  vorbis_analysis_buffer(&e.vd, 1024);
  ASSERT_EQ((size_t)e.h[0].size, id.size());
  EXPECT_EQ(memcmp(e.h[0].payload, id.data(), id.size()), 0);
  EXPECT_EQ(e.h[0].is_first, 0x100);
  EXPECT_EQ(e.h[2].sequence, 2);
}

// A steady signal gets long blocks after the first; a click in silence gets
// a short block at the click and long blocks once the detector calms down.
TEST(EncodeAnalysis, BlockSizesFollowTransients) {
  const int32_t rate = 44100;
  Pcm steady = tones(1, rate, 3 * rate);
  Stream s = encode_vbr(steady, rate, 0.4f);
  ASSERT_EQ(s.rc, 0);
  ASSERT_GT(s.block_long.size(), 10u);
  for (size_t i = 2; i + 2 < s.block_long.size(); i++) EXPECT_EQ(s.block_long[i], 1) << "block " << i;

  Pcm click(1, std::vector<float>((size_t)(3 * rate), 0.0f));
  const int64_t at = rate + 1234;
  for (int k = 0; k < 32; k++) click[0][(size_t)(at + k)] = k % 2 ? -0.9f : 0.9f;
  Stream c = encode_vbr(click, rate, 0.4f);
  ASSERT_EQ(c.rc, 0);
  // where the packets lie: granules end each block's output
  int64_t short_near_click = 0;
  for (size_t i = 3; i < c.packets.size(); i++) {
    int64_t g = c.packets[i].granule;
    if (!c.block_long[i - 3] && g > at - 4096 && g < at + 4096) short_near_click++;
  }
  EXPECT_GT(short_near_click, 0);
  // long blocks resume well after the click
  size_t last = c.block_long.size();
  EXPECT_EQ(c.block_long[last - 3], 1);
}

TEST(EncodeAnalysis, EqualBlockSizesGiveOnlyShortBlocksAndOneMode) {
  // 22.05 kHz at the lowest setting uses 1024/1024
  vorbis_info vi;
  vorbis_info_init(&vi);
  ASSERT_EQ(vorbis_encode_init_vbr(&vi, 2, 22050, -0.1f), 0);
  ASSERT_EQ(vorbis_info_blocksize(&vi, 0), vorbis_info_blocksize(&vi, 1));
  EXPECT_EQ(vi.setup->mode_count, 1);
  EXPECT_EQ(vi.setup->mapping_count, 1);
  Pcm pcm = tones(2, 22050, 22050);
  Stream s = encode_info(&vi, pcm);
  ASSERT_EQ(s.rc, 0);
  for (int32_t l : s.block_long) EXPECT_EQ(l, 0);
  DecodedAudio d = decode_packets(s.packets);
  EXPECT_EQ(d.rc, 0);
  ASSERT_EQ(d.pcm.size(), 2u);
  EXPECT_EQ(d.pcm[0].size(), pcm[0].size());
  vorbis_info_clear(&vi);
}

// The buffer slides lazily: many small writes over a long stream keep the
// buffer at a size set by the block sizes, and the stream is the same as
// with one big write.
TEST(EncodeAnalysis, LazySlideKeepsMemoryBoundedAndTheStreamUnchanged) {
  const int32_t rate = 44100;
  Pcm pcm = tones(2, rate, 20 * rate);
  int32_t max_capacity = 0;
  vorbis_info vi;
  vorbis_info_init(&vi);
  ASSERT_EQ(vorbis_encode_init_vbr(&vi, 2, rate, 0.2f), 0);
  Stream small = encode_info(&vi, pcm, 333, [&](vorbis_dsp_context &vd, vorbis_block &) {
    max_capacity = std::max(max_capacity, vd.pcm_capacity);
  });
  ASSERT_EQ(small.rc, 0);
  EXPECT_LT(max_capacity, 8 * 4096);
  Stream big = encode_info(&vi, pcm, pcm[0].size());
  ASSERT_EQ(big.rc, 0);
  ASSERT_EQ(small.packets.size(), big.packets.size());
  for (size_t i = 3; i < small.packets.size(); i++) {
    ASSERT_EQ(small.packets[i].bytes, big.packets[i].bytes) << "packet " << i;
    ASSERT_EQ(small.packets[i].granule, big.packets[i].granule);
  }
  vorbis_info_clear(&vi);
}

TEST(EncodeAnalysis, HostileSamplesEncodeAndDecode) {
  const int32_t rate = 44100;
  Pcm pcm(2, std::vector<float>((size_t)rate));
  for (int64_t i = 0; i < rate; i++) {
    float v;
    switch ((i / 2000) % 6) {
      case 0: v = NAN; break;
      case 1: v = (i & 1) ? INFINITY : -INFINITY; break;
      case 2: v = 1e-40f; break;
      case 3: v = (i / 50) % 2 ? 1.0f : -1.0f; break;
      case 4: v = 1.0f; break;
      default: v = 3e38f; break;
    }
    pcm[0][(size_t)i] = v;
    pcm[1][(size_t)i] = -v;
  }
  for (float q : {-0.1f, 0.5f, 1.0f}) {
    Stream s = encode_vbr(pcm, rate, q);
    ASSERT_EQ(s.rc, 0);
    DecodedAudio d = decode_packets(s.packets);
    EXPECT_EQ(d.rc, 0);
    ASSERT_EQ(d.pcm.size(), 2u);
    EXPECT_EQ(d.pcm[0].size(), (size_t)rate);
    for (float x : d.pcm[0]) ASSERT_TRUE(std::isfinite(x));
  }
}

TEST(EncodeAnalysis, LinearPredictionContinuesASignalAndStaysStable) {
  // a sum of two sines is predicted closely
  std::vector<float> x(2048 + 512);
  for (size_t i = 0; i < x.size(); i++) x[i] = (float)(0.5 * sin(i * 0.05) + 0.25 * sin(i * 0.31));
  float lpc[32];
  lpc_from_data(x.data(), lpc, 2048, 32);
  std::vector<float> pred(512);
  lpc_predict(lpc, x.data() + 2048 - 32, 32, pred.data(), 512);
  double err = 0, sig = 0;
  for (size_t i = 0; i < 256; i++) {
    err += (pred[i] - x[2048 + i]) * (pred[i] - x[2048 + i]);
    sig += x[2048 + i] * x[2048 + i];
  }
  EXPECT_LT(err, sig * 0.05);
  // a single pure sine is nearly singular: the fit stops early and the
  // prediction stays bounded over a long stretch
  std::vector<float> s(4096);
  for (size_t i = 0; i < s.size(); i++) s[i] = (float)sin(i * 0.1);
  lpc_from_data(s.data(), lpc, 4096, 32);
  std::vector<float> far(50000);
  lpc_predict(lpc, s.data() + 4096 - 32, 32, far.data(), (int64_t)far.size());
  for (float v : far) ASSERT_LT(fabsf(v), 10.0f);
  // silence gives a zero predictor
  std::vector<float> z(1024, 0.0f);
  lpc_from_data(z.data(), lpc, 1024, 32);
  for (float c : lpc) EXPECT_EQ(c, 0.0f);
}

// The ends of what a set-up accepts still make streams that decode to their
// length: the lowest rates, the highest, and many channels.
TEST(EncodeAnalysis, ExtremeRatesAndChannelCounts) {
  struct Case {
    int channels;
    int32_t rate;
    float quality;
  };
  const Case cases[] = {{1, 1, 0.5f}, {2, 100, 0.0f}, {1, 7999, 1.0f}, {2, 200000, 0.3f}, {32, 44100, 0.2f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.rate << " Hz");
    int64_t n = 3000;
    Pcm pcm = tones(c.channels, std::max(c.rate, 8000), n);
    Stream s = encode_vbr(pcm, c.rate, c.quality);
    ASSERT_EQ(s.rc, 0);
    DecodedAudio d = decode_packets(s.packets);
    ASSERT_EQ(d.rc, 0);
    ASSERT_EQ(d.pcm.size(), (size_t)c.channels);
    EXPECT_EQ(d.pcm[0].size(), (size_t)n);
  }
}
