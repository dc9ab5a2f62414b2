// Whole-file decoding checked against an independent decoder.
#include <math.h>

#include <gtest/gtest.h>

#include "ogg_demux.h"

#if __has_include(<stb/stb_vorbis.h>)
// Without the stb header, the peer decoder and the test that uses it are left out of the build.
#define ZYN_HAVE_STB_VORBIS 1
#include <stb/stb_vorbis.h>
#endif

namespace {

#ifdef ZYN_HAVE_STB_VORBIS
// Decodes the whole file from memory with stb_vorbis, appending frame after frame until one brings
// no samples. An open failure is reported as rc -1 with no channels.
DecodedAudio decode_with_peer(const std::vector<unsigned char> &file) {
  DecodedAudio out;
  int err = 0;
  stb_vorbis *v = stb_vorbis_open_memory(file.data(), (int)file.size(), &err, nullptr);
  if (!v) {
    out.rc = -1;
    return out;
  }
  stb_vorbis_info info = stb_vorbis_get_info(v);
  out.channels = info.channels;
  out.rate = (int32_t)info.sample_rate;
  out.pcm.resize((size_t)info.channels);
  for (;;) {
    int ch = 0;
    float **pcm = nullptr;
    int n = stb_vorbis_get_frame_float(v, &ch, &pcm);
    if (n <= 0) break;
    for (int c = 0; c < ch; c++) out.pcm[(size_t)c].insert(out.pcm[(size_t)c].end(), pcm[c], pcm[c] + n);
  }
  stb_vorbis_close(v);
  return out;
}

// Signal energy over error energy in decibels, across the first n samples of both vectors. The
// fixed results avoid dividing by zero or taking the log of zero: 300 when there is no difference,
// -300 when a silent reference meets a nonzero output. The 90 dB demanded below means an error
// energy of at most one billionth of the signal's.
double snr_db(const std::vector<float> &ref, const std::vector<float> &got, size_t n) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < n; i++) {
    sig += (double)ref[i] * ref[i];
    double d = (double)ref[i] - got[i];
    err += d * d;
  }
  if (err == 0) return 300.0;
  if (sig == 0) return -300.0;
  return 10.0 * log10(sig / err);
}

TEST(OracleDecode, EveryMediaFileMatchesThePeerDecoder) {
  auto files = media_files("vorbis", ".oga");
  ASSERT_FALSE(files.empty());
  for (const auto &path : files) {
    SCOPED_TRACE(path);
    auto bytes = read_file(path);
    auto packets = demux_ogg(bytes);
    // Three headers plus at least one audio packet.
    ASSERT_GT(packets.size(), 3u);
    DecodedAudio ours = decode_packets(packets);
    DecodedAudio peer = decode_with_peer(bytes);
    ASSERT_EQ(ours.rc, 0);
    ASSERT_EQ(peer.rc, 0);
    // Must be fatal, because the loop below indexes both pcm arrays with our channel count.
    ASSERT_EQ(ours.channels, peer.channels);
    ASSERT_EQ(ours.rate, peer.rate);
    for (int32_t c = 0; c < ours.channels; c++) {
      const auto &a = peer.pcm[(size_t)c];
      const auto &b = ours.pcm[(size_t)c];
      EXPECT_EQ(a.size(), b.size());
      // A length mismatch is reported but does not stop the test; the common part is still
      // compared.
      size_t n = std::min(a.size(), b.size());
      double snr = snr_db(a, b, n);
      EXPECT_GE(snr, 90.0) << "channel " << c;
      // Catches a single bad sample that the averaged ratio could hide.
      float maxdiff = 0;
      for (size_t i = 0; i < n; i++) maxdiff = std::max(maxdiff, fabsf(a[i] - b[i]));
      EXPECT_LT(maxdiff, 1e-4f) << "channel " << c;
      printf("%s ch%d: %zu samples (peer %zu), snr %.1f dB, max diff %g\n", path.c_str(), c, b.size(), a.size(),
             snr, maxdiff);
    }
  }
}
#endif

}  // namespace
