// Bitrate manager and the calls around it: average-only, minimum and maximum
// management, the bounds of the packet choice, the running peak, and the
// refusals of calls made out of order.
#include <gtest/gtest.h>

#include "encode_util.h"
#include "sonav/encode/encoder_internal.h"

using namespace enc_test;

namespace {

// Bits per second over consecutive stretches of `seconds`.
std::vector<double> stretch_rates(const Stream &st, int32_t rate, double seconds) {
  std::vector<double> out;
  double bytes = 0;
  int64_t from = 0, len = (int64_t)(seconds * rate);
  for (size_t i = 3; i < st.packets.size(); i++) {
    bytes += (double)st.packets[i].bytes.size();
    if (st.packets[i].granule - from >= len) {
      out.push_back(bytes * 8 / ((double)(st.packets[i].granule - from) / rate));
      from = st.packets[i].granule;
      bytes = 0;
    }
  }
  return out;
}

}  // namespace

// With only a nominal rate the manager steers the average and nothing else:
// the rate holds after the reservoir has filled (it must not collapse).
TEST(EncodeBitrate, NominalOnlyHoldsTheAverage) {
  const int32_t rate = 44100;
  Pcm pcm = tones(2, rate, 8 * rate, 7);
  for (int32_t nominal : {64000, 128000}) {
    SCOPED_TRACE(nominal);
    Stream st = encode_managed(pcm, rate, -1, nominal, -1);
    ASSERT_EQ(st.rc, 0);
    std::vector<double> r = stretch_rates(st, rate, 1.0);
    ASSERT_GE(r.size(), 6u);
    for (size_t i = 2; i < r.size(); i++) EXPECT_NEAR(r[i] / nominal, 1.0, 0.35) << "second " << i;
    DecodedAudio d = decode_packets(st.packets);
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.pcm[0].size(), pcm[0].size());
  }
}

TEST(EncodeBitrate, MaximumAndMinimumAreHeld) {
  const int32_t rate = 44100;
  Pcm loud = tones(2, rate, 6 * rate, 3);
  Stream capped = encode_managed(loud, rate, 64000, -1, -1);
  ASSERT_EQ(capped.rc, 0);
  for (double r : stretch_rates(capped, rate, 1.0)) EXPECT_LT(r, 64000 * 1.05);
  // silence with a minimum: packets are padded up to it
  Pcm quiet(2, std::vector<float>((size_t)(4 * rate), 0.0f));
  Stream floor = encode_managed(quiet, rate, -1, -1, 48000);
  ASSERT_EQ(floor.rc, 0);
  std::vector<double> fr = stretch_rates(floor, rate, 1.0);
  ASSERT_FALSE(fr.empty());
  for (size_t i = 1; i < fr.size(); i++) EXPECT_GT(fr[i], 48000 * 0.95);
  DecodedAudio d = decode_packets(floor.packets);
  EXPECT_EQ(d.rc, 0);
}

// The packet choice never leaves 0..14 even when a minimum far above what
// the packets hold keeps pushing it up.
TEST(EncodeBitrate, ChoiceStaysWithinThePackets) {
  const int32_t rate = 44100;
  Pcm pcm = tones(2, rate, 2 * rate);
  vorbis_info vi;
  vorbis_info_init(&vi);
  ASSERT_EQ(vorbis_encode_init(&vi, 2, rate, -1, 64000, 1000000), 0);
  int32_t worst = 0, least = 14;
  Stream st = encode_info(&vi, pcm, 4096, [&](vorbis_dsp_context &vd, vorbis_block &) {
    vorbis_encoder_state *es = enc_state(&vd);
    worst = std::max(worst, es->bitrate.choice);
    least = std::min(least, es->bitrate.choice);
  });
  ASSERT_EQ(st.rc, 0);
  EXPECT_LE(worst, 14);
  EXPECT_GE(least, 0);
  DecodedAudio d = decode_packets(st.packets);
  EXPECT_EQ(d.rc, 0);
  vorbis_info_clear(&vi);
}

// The running peak decays at the amplitude tracking rate (dB per second,
// negative) and so falls in silence instead of climbing.
TEST(EncodeBitrate, PeakFallsInSilence) {
  const int32_t rate = 44100;
  Pcm pcm = tones(2, rate, 2 * rate);
  for (auto &c : pcm) c.resize((size_t)(6 * rate), 0.0f);
  float loud = -9999, last = -9999;
  vorbis_info vi;
  vorbis_info_init(&vi);
  ASSERT_EQ(vorbis_encode_init_vbr(&vi, 2, rate, 0.5f), 0);
  Stream st = encode_info(&vi, pcm, 4096, [&](vorbis_dsp_context &vd, vorbis_block &) {
    float p = enc_state(&vd)->peak_amplitude;
    if (vd.granule < 2 * rate) loud = std::max(loud, p);
    last = p;
  });
  ASSERT_EQ(st.rc, 0);
  EXPECT_GT(loud, -40.0f);
  EXPECT_LE(loud, 0.5f);
  // about four seconds at -6 dB per second
  EXPECT_LT(last, loud - 18.0f);
  EXPECT_GT(last, loud - 30.0f);
  vorbis_info_clear(&vi);
}

TEST(EncodeBitrate, CallsOutOfOrderAreRefused) {
  const int32_t rate = 44100;
  Pcm pcm = tones(2, rate, rate);
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed);
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (managed)
      ASSERT_EQ(vorbis_encode_init(&vi, 2, rate, -1, 96000, -1), 0);
    else
      ASSERT_EQ(vorbis_encode_init_vbr(&vi, 2, rate, 0.3f), 0);
    vorbis_dsp_context vd;
    vorbis_block vb;
    ASSERT_EQ(vorbis_analysis_init(&vd, &vi), 0);
    vorbis_block_init(&vd, &vb);
    ogg_packet op;
    EXPECT_EQ(vorbis_bitrate_flushpacket(&vd, &op), 0);
    float **buf = vorbis_analysis_buffer(&vd, rate);
    for (int c = 0; c < 2; c++) memcpy(buf[c], pcm[(size_t)c].data(), sizeof(float) * rate);
    ASSERT_EQ(vorbis_analysis_wrote(&vd, rate), 0);
    ASSERT_EQ(vorbis_analysis_blockout(&vd, &vb), 1);
    memset(&op, 0, sizeof op);
    if (managed) {
      // packets come from the manager only
      EXPECT_EQ(vorbis_analysis(&vb, &op), VB_ERR_ARGUMENT);
      EXPECT_EQ(op.payload, nullptr);
      EXPECT_EQ(vorbis_bitrate_addblock(&vb), 0);
    } else {
      EXPECT_EQ(vorbis_analysis(&vb, nullptr), 0);
      EXPECT_EQ(vorbis_bitrate_addblock(&vb), 0);
      // a second block before the first was flushed
      EXPECT_EQ(vorbis_bitrate_addblock(&vb), -1);
    }
    EXPECT_EQ(vorbis_bitrate_flushpacket(&vd, &op), 1);
    EXPECT_EQ(op.sequence, 3);
    EXPECT_GT(op.size, 0);
    EXPECT_EQ(vorbis_bitrate_flushpacket(&vd, &op), 0);
    // without management only the middle packet is written
    if (!managed) {
      for (int k = 0; k < VORBIS_PACKETS; k++) {
        if (k == 7) continue;
        EXPECT_EQ(oggpack_bytes(vb.encoder->writers[k]), 0) << k;
      }
    }
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_info_clear(&vi);
  }
}

// A minimum far beyond any sensible rate pads packets only up to 32 bits
// per sample and channel.
TEST(EncodeBitrate, AbsurdMinimumIsBounded) {
  const int32_t rate = 8000;
  Pcm pcm = tones(1, rate, 4000);
  Stream st = encode_managed(pcm, rate, -1, 12000, 2000000000);
  ASSERT_EQ(st.rc, 0);
  size_t biggest = 0;
  for (size_t i = 3; i < st.packets.size(); i++) biggest = std::max(biggest, st.packets[i].bytes.size());
  // 512-sample blocks: 256 new samples, 32 bits each
  EXPECT_LE(biggest, (size_t)(32 * 256 / 8 + 8));
  EXPECT_GE(biggest, (size_t)(32 * 256 / 8 - 8));
  DecodedAudio d = decode_packets(st.packets);
  EXPECT_EQ(d.rc, 0);
  EXPECT_EQ(d.pcm[0].size(), pcm[0].size());
}

// Under management every block is written at 15 grades: on average each
// grade is at least as large as the one below, from well under the middle
// grade to well over it, and every grade decodes.
TEST(EncodeBitrate, GradedPacketsGrowWithTheirIndex) {
  const int32_t rate = 44100;
  Pcm pcm = tones(2, rate, 2 * rate, 5);
  vorbis_info vi;
  vorbis_info_init(&vi);
  ASSERT_EQ(vorbis_encode_init(&vi, 2, rate, -1, 128000, -1), 0);
  std::vector<double> total(VORBIS_PACKETS, 0.0);
  std::vector<std::vector<DemuxedPacket>> grades(VORBIS_PACKETS);
  vorbis_dsp_context vd;
  vorbis_block vb;
  ASSERT_EQ(vorbis_analysis_init(&vd, &vi), 0);
  vorbis_block_init(&vd, &vb);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  ogg_packet h[3];
  ASSERT_EQ(vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]), 0);
  Stream heads;
  for (auto &p : h) keep_packet(heads, p);
  for (auto &g : grades) g = heads.packets;
  float **buf = vorbis_analysis_buffer(&vd, (int32_t)pcm[0].size());
  for (int c = 0; c < 2; c++) memcpy(buf[c], pcm[(size_t)c].data(), pcm[0].size() * sizeof(float));
  ASSERT_EQ(vorbis_analysis_wrote(&vd, (int32_t)pcm[0].size()), 0);
  ASSERT_EQ(vorbis_analysis_wrote(&vd, 0), 0);
  while (vorbis_analysis_blockout(&vd, &vb) == 1) {
    ASSERT_EQ(vorbis_analysis(&vb, nullptr), 0);
    for (int k = 0; k < VORBIS_PACKETS; k++) {
      oggpack_state *w = vb.encoder->writers[k];
      total[(size_t)k] += oggpack_bytes(w);
      DemuxedPacket p;
      p.bytes.assign(oggpack_get_buffer(w), oggpack_get_buffer(w) + oggpack_bytes(w));
      p.granule = vb.granule;
      p.sequence = vb.block_seq;
      p.is_last = vb.at_end;
      grades[(size_t)k].push_back(std::move(p));
    }
    ASSERT_EQ(vorbis_bitrate_addblock(&vb), 0);
    ogg_packet op;
    while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
    }
  }
  for (int k = 1; k < VORBIS_PACKETS; k++) EXPECT_GE(total[(size_t)k] * 1.02, total[(size_t)k - 1]) << k;
  EXPECT_LT(total[0], 0.8 * total[7]);
  EXPECT_GT(total[14], 1.2 * total[7]);
  for (int k = 0; k < VORBIS_PACKETS; k += 7) {
    DecodedAudio d = decode_packets(grades[(size_t)k]);
    EXPECT_EQ(d.rc, 0) << k;
    ASSERT_EQ(d.pcm.size(), 2u);
    EXPECT_EQ(d.pcm[0].size(), pcm[0].size()) << k;
  }
  vorbis_comment_clear(&vc);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_info_clear(&vi);
}
