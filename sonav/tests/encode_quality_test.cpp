// Encoder quality ladder: bitrate rises with the quality request and the
// decoded signal gets closer to the input, for synthetic and real sounds.
#include <gtest/gtest.h>

#include <stdio.h>

#include "encode_util.h"

using namespace enc_test;

namespace {

struct Rung {
  float quality;
  double kbps;
  double snr;
};

std::vector<Rung> ladder(const Pcm &pcm, int32_t rate, const std::vector<float> &qualities) {
  std::vector<Rung> out;
  int64_t n = (int64_t)pcm[0].size();
  for (float q : qualities) {
    Stream st = encode_vbr(pcm, rate, q);
    EXPECT_EQ(st.rc, 0) << "quality " << q;
    DecodedAudio d = decode_packets(st.packets);
    EXPECT_EQ(d.rc, 0);
    double snr = 0;
    for (size_t c = 0; c < pcm.size() && c < d.pcm.size(); c++) snr += snr_db(pcm[c], d.pcm[c]) / pcm.size();
    out.push_back({q, kbps(st, n, rate), snr});
  }
  return out;
}

void expect_rising(const std::vector<Rung> &r, const char *what) {
  for (size_t i = 0; i < r.size(); i++)
    printf("%s q=%.2f %.1f kbit/s SNR %.1f dB\n", what, r[i].quality, r[i].kbps, r[i].snr);
  for (size_t i = 1; i < r.size(); i++) {
    EXPECT_GT(r[i].kbps, r[i - 1].kbps) << what << " at quality " << r[i].quality;
  }
  EXPECT_GT(r.back().snr, r.front().snr) << what;
}

}  // namespace

TEST(EncodeQuality, BitrateRisesWithQualityOnTones) {
  const int32_t rate = 44100;
  Pcm pcm = tones(2, rate, 4 * rate);
  expect_rising(ladder(pcm, rate, {-0.1f, 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f}), "tones 44.1k stereo");
  Pcm mono = tones(1, 16000, 3 * 16000);
  expect_rising(ladder(mono, 16000, {-0.1f, 0.3f, 0.7f, 1.0f}), "tones 16k mono");
}

TEST(EncodeQuality, BitrateRisesWithQualityOnRealSounds) {
  for (const std::string &path : media_files("vorbis", ".oga")) {
    std::vector<DemuxedPacket> packets = demux_ogg(read_file(path));
    DecodedAudio src = decode_packets(packets);
    ASSERT_EQ(src.rc, 0) << path;
    if (src.pcm.empty() || src.pcm[0].size() < 4096) continue;
    expect_rising(ladder(src.pcm, src.rate, {0.0f, 0.3f, 0.6f, 0.9f}), path.c_str());
  }
}
