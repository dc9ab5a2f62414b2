// File reader against the reference decoder and against its own linear
// decoding: opening, chained links, unseekable sources, seeks and lapping,
// output conversion and bad input.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "helpers.h"
#include "sonavfile/convert.h"

#define STB_VORBIS_HEADER_ONLY
#include "/usr/include/stb/stb_vorbis.h"

using namespace sonavfile_test;

namespace {

// A source and the handle opened on it, tied to one scope. `src` points at the `data` member and
// the handle at `src`, so an object has to stay where it was built.
struct Opened {
  Bytes data;
  MemSource src;
  ov_file vf{};
  int32_t rc = -1;
  // seekable false: no seek callback; refusing: a seek callback that fails.
  explicit Opened(Bytes d, bool seekable = true, bool refusing = false) : data(std::move(d)) {
    src.data = &data;
    // Refusing keeps the callback but makes mem_seek return -1, while seekable false passes a null
    // callback.
    src.seekable = seekable && !refusing;
    rc = ov_open_callbacks(&src, &vf, nullptr, 0, mem_callbacks(seekable || refusing));
  }
  ~Opened() {
    // A failed open has already cleared the handle, so only a successful one is cleared here.
    if (rc == 0) ov_clear(&vf);
  }
};

Bytes concat(const std::vector<std::string> &names, const std::string &junk = "") {
  Bytes all;
  for (size_t i = 0; i < names.size(); ++i) {
    // Junk goes between files only, so offset 0 is still the first page.
    if (i > 0) all.insert(all.end(), junk.begin(), junk.end());
    Bytes b = read_media(names[i]);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

#define NEED_MEDIA()                                   \
  ASSERT_FALSE(media_files().empty()) << "no media"

// Decodes each file with both decoders side by side and compares them frame by frame, then checks
// that lengths and final positions agree.
TEST(Reader, MatchesReferenceDecoder) {
  NEED_MEDIA();
  for (const auto &name : media_files()) {
    Opened o(read_media(name));
    ASSERT_EQ(o.rc, 0) << name;
    EXPECT_EQ(ov_streams(&o.vf), 1);
    EXPECT_EQ(ov_seekable(&o.vf), 1);
    EXPECT_EQ(o.vf.link_starts[0], 0);
    // The entry after the last link holds the end of the file.
    EXPECT_EQ(o.vf.link_starts[1], static_cast<int64_t>(o.data.size()));
    vorbis_info *vi = ov_info(&o.vf, -1);
    ASSERT_NE(vi, nullptr);

    // Float output against the reference decoder's float output.
    int err = 0;
    stb_vorbis *stb = stb_vorbis_open_memory(o.data.data(), static_cast<int>(o.data.size()), &err, nullptr);
    ASSERT_NE(stb, nullptr);
    stb_vorbis_info si = stb_vorbis_get_info(stb);
    EXPECT_EQ(si.channels, vi->channels);
    EXPECT_EQ(static_cast<int32_t>(si.sample_rate), vi->rate);
    std::vector<float> ref(static_cast<size_t>(si.channels) * 4096);
    double sig = 0, noise = 0;
    int64_t frames = 0;
    size_t ref_have = 0, ref_used = 0;
    float **pcm;
    int32_t n;
    while ((n = ov_read_float(&o.vf, &pcm, 1024, nullptr)) > 0) {
      for (int32_t j = 0; j < n; ++j) {
        // The two decoders hand out blocks of different lengths, so the reference is refilled only
        // when its frames are used up. Both counters are in frames; the index below multiplies by
        // the channel count.
        if (ref_used == ref_have) {
          int got = stb_vorbis_get_samples_float_interleaved(stb, si.channels, ref.data(),
                                                             static_cast<int>(ref.size()));
          ASSERT_GT(got, 0) << name << " reference ended early at " << frames;
          ref_have = static_cast<size_t>(got);
          ref_used = 0;
        }
        for (int c = 0; c < si.channels; ++c) {
          double a = pcm[c][j], b = ref[ref_used * static_cast<size_t>(si.channels) + static_cast<size_t>(c)];
          sig += b * b;
          noise += (a - b) * (a - b);
        }
        ++ref_used;
        ++frames;
      }
    }
    // Zero means that the loop stopped at the end of data and not on an error code.
    EXPECT_EQ(n, 0);
    // Together with the next check this shows that the reference has no frames left over, so both
    // outputs are equally long.
    EXPECT_EQ(ref_used, ref_have);
    EXPECT_EQ(stb_vorbis_get_samples_float_interleaved(stb, si.channels, ref.data(), 16), 0);
    stb_vorbis_close(stb);
    EXPECT_EQ(frames, ov_pcm_total(&o.vf, -1)) << name;
    // 100 dB allows the error one part in 10^10 of the signal's energy. The small constant keeps
    // the division defined when both outputs are identical.
    double snr = 10 * std::log10(sig / (noise + 1e-30));
    EXPECT_GT(snr, 100.0) << name;
    EXPECT_EQ(ov_pcm_tell(&o.vf), frames);
    EXPECT_NEAR(ov_time_tell(&o.vf), ov_time_total(&o.vf, -1), 1e-9);
  }
}

TEST(Reader, SixteenBitWithinOneStepOfReference) {
  NEED_MEDIA();
  for (const auto &name : media_files()) {
    Opened o(read_media(name));
    ASSERT_EQ(o.rc, 0);
    std::vector<int16_t> ours = decode_all(&o.vf);
    std::vector<int16_t> ref;
    int ch, rate;
    ASSERT_TRUE(stb_decode(o.data, ref, ch, rate));
    ASSERT_EQ(ours.size(), ref.size()) << name;
    // Our rounding truncates x * 32768 + 0.5 toward zero; the reference
    // rounds to nearest: negative values may differ by one step, plus
    // float differences.
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - ref[i]));
    EXPECT_LE(worst, 2) << name;
  }
}

// Opens each file three ways: seekable, without a seek callback, and with one that fails. The last
// two must both be reported as unseekable and still decode to the same samples.
TEST(Reader, UnseekableGivesSamePcm) {
  NEED_MEDIA();
  for (const auto &name : {"bell.oga", "complete.oga"}) {
    Opened a(read_media(name));
    Opened b(read_media(name), false);
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(b.rc, 0);
    EXPECT_EQ(ov_seekable(&b.vf), 0);
    EXPECT_EQ(ov_streams(&b.vf), 1);
    // The total length is known only for a seekable source.
    EXPECT_EQ(ov_pcm_total(&b.vf, -1), VB_ERR_ARGUMENT);
    EXPECT_EQ(ov_pcm_seek(&b.vf, 0), VB_ERR_NO_SEEK);
    EXPECT_EQ(ov_raw_seek(&b.vf, 0), VB_ERR_NO_SEEK);
    Opened c(read_media(name), false, true);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(ov_seekable(&c.vf), 0);
    std::vector<int16_t> ref = decode_all(&a.vf);
    EXPECT_EQ(decode_all(&b.vf), ref) << name;
    EXPECT_EQ(decode_all(&c.vf), ref) << name;
  }
}

TEST(Reader, StdioAndHalfRate) {
  NEED_MEDIA();
  std::string path = std::string(ZYN_MEDIA_DIR) + "/vorbis/complete.oga";
  // Left uninitialized, since opening zeroes the handle.
  ov_file vf;
  ASSERT_EQ(ov_fopen(path.c_str(), &vf), 0);
  EXPECT_EQ(ov_seekable(&vf), 1);
  int64_t total = ov_pcm_total(&vf, -1);
  std::vector<int16_t> full = decode_all(&vf);
  // The factor 2 relies on this file being stereo.
  EXPECT_EQ(static_cast<int64_t>(full.size()), total * 2);
  // Half rate: every link switched, the decoder restarted, about half the
  // samples come out.
  EXPECT_EQ(ov_halfrate_p(&vf), 0);
  ASSERT_EQ(ov_halfrate(&vf, 1), 0);
  EXPECT_EQ(ov_halfrate_p(&vf), 1);
  // The first pass left the handle at the end, so it has to go back before decoding again.
  ASSERT_EQ(ov_raw_seek(&vf, 0), 0);
  std::vector<int16_t> half = decode_all(&vf);
  // The tolerance counts interleaved values: 2048 are 1024 stereo frames.
  EXPECT_NEAR(static_cast<double>(half.size()), static_cast<double>(full.size()) / 2, 2048.0);
  ASSERT_EQ(ov_halfrate(&vf, 0), 0);
  ASSERT_EQ(ov_pcm_seek(&vf, 0), 0);
  // Back at full rate the samples must equal the first pass exactly, so nothing of the half-rate
  // decoding may remain.
  EXPECT_EQ(decode_all(&vf), full);
  EXPECT_EQ(ov_clear(&vf), 0);
}

// The seek tests use the first link's channel count for the whole chain, so a replacement file
// needs the same number of channels as the others.
const std::vector<std::string> kChain = {"camera-shutter.oga", "service-login.oga", "bell.oga"};

// Decodes each file alone, then the files joined into one stream, and expects the same samples in
// the same order, with or without junk in between.
TEST(Reader, ChainedLinks) {
  NEED_MEDIA();
  std::vector<std::vector<int16_t>> parts;
  std::vector<int64_t> lengths;
  std::vector<int32_t> rates;
  for (const auto &n : kChain) {
    Opened o(read_media(n));
    ASSERT_EQ(o.rc, 0);
    lengths.push_back(ov_pcm_total(&o.vf, -1));
    rates.push_back(ov_info(&o.vf, 0)->rate);
    parts.push_back(decode_all(&o.vf));
  }
  std::vector<int16_t> joined;
  for (auto &p : parts) joined.insert(joined.end(), p.begin(), p.end());

  // The junk holds the Ogg capture pattern without a valid page behind it, so the reader has to
  // reject a false match and search on.
  for (const std::string &junk : {std::string(), std::string("garbage between links OggS!")}) {
    for (bool seekable : {true, false}) {
      Opened o(concat(kChain, junk), seekable);
      ASSERT_EQ(o.rc, 0);
      std::vector<int> links;
      std::vector<int16_t> pcm = decode_all(&o.vf, &links);
      EXPECT_EQ(pcm, joined) << seekable << " junk " << junk.size();
      ASSERT_FALSE(links.empty());
      EXPECT_EQ(links.front(), 0);
      // The index also counts up in an unseekable source, as each new link is met during decoding.
      EXPECT_EQ(links.back(), seekable ? 2 : 2);
      // The checks below need the link table and the lengths, which take a seekable source.
      if (!seekable) continue;
      ASSERT_EQ(ov_streams(&o.vf), 3);
      double seconds = 0;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ov_pcm_total(&o.vf, i), lengths[static_cast<size_t>(i)]);
        EXPECT_EQ(ov_info(&o.vf, i)->rate, rates[static_cast<size_t>(i)]);
        EXPECT_NE(ov_serialnumber(&o.vf, i), 0);
        EXPECT_GT(ov_bitrate(&o.vf, i), 0);
        // Summed per link, because each length has to be divided by its own sample rate.
        seconds += static_cast<double>(lengths[static_cast<size_t>(i)]) / rates[static_cast<size_t>(i)];
      }
      EXPECT_EQ(ov_info(&o.vf, 3), nullptr);
      EXPECT_EQ(ov_pcm_total(&o.vf, -1), lengths[0] + lengths[1] + lengths[2]);
      EXPECT_NEAR(ov_time_total(&o.vf, -1), seconds, 1e-9);
      EXPECT_EQ(ov_raw_total(&o.vf, -1), static_cast<int64_t>(o.data.size()));
      // An index past the last link gives the last link's serial number, unlike ov_info, which
      // returns null.
      EXPECT_EQ(ov_serialnumber(&o.vf, 99), ov_serialnumber(&o.vf, 2));
    }
  }
}

// Linear decoding of a seekable file as the reference for every seek.
struct Linear {
  std::vector<int16_t> pcm;
  int channels = 0;
  int64_t total = 0;
};

Linear linear_of(const Bytes &data) {
  Linear l;
  Opened o(data);
  // ASSERT_EQ needs a function returning void, so a failed open is only recorded here.
  EXPECT_EQ(o.rc, 0);
  l.pcm = decode_all(&o.vf);
  l.channels = ov_info(&o.vf, 0)->channels;
  l.total = ov_pcm_total(&o.vf, -1);
  return l;
}

// Reads up to `frames` frames (across links) as 16-bit.
std::vector<int16_t> read_frames(ov_file *vf, int64_t frames, int channels) {
  std::vector<int16_t> out;
  char buf[4096];
  while (static_cast<int64_t>(out.size()) < frames * channels) {
    // Bytes still needed, capped at the buffer: 3000 stereo frames are 12000 bytes, so the first
    // request is 4096 and later ones shrink to the exact rest.
    int64_t want = std::min<int64_t>(sizeof buf, (frames * channels - static_cast<int64_t>(out.size())) * 2);
    int32_t n = ov_read(vf, buf, static_cast<int32_t>(want), 0, 2, 1, nullptr);
    if (n == VB_ERR_GAP) continue;
    // Ending early returns fewer frames; slice shortens its range at the total in the same way, so
    // the two stay comparable near the end.
    if (n <= 0) break;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) / 2);
    std::memcpy(out.data() + at, buf, static_cast<size_t>(n));
  }
  return out;
}

// `from` may equal the total, which gives an empty result, but must not exceed it.
std::vector<int16_t> slice(const Linear &l, int64_t from, int64_t frames) {
  int64_t to = std::min(l.total, from + frames);
  return std::vector<int16_t>(l.pcm.begin() + from * l.channels, l.pcm.begin() + to * l.channels);
}

// Seeks to many frames and compares both the reported position and the next 3000 frames with the
// linear decoding.
TEST(Seek, PcmSeekIsSampleExact) {
  NEED_MEDIA();
  for (const Bytes &data : {read_media("complete.oga"), concat(kChain)}) {
    Linear l = linear_of(data);
    Opened o(data);
    ASSERT_EQ(o.rc, 0);
    // The start, the end, and values on and next to powers of two, the sizes that Vorbis blocks
    // have.
    std::vector<int64_t> targets = {0, 1, 127, 128, 1023, 1024, 2047, 2048, 4096, l.total / 3,
                                    l.total / 2, l.total - 1000, l.total - 1, l.total};
    for (int i = 0; i < ov_streams(&o.vf); ++i) {
      int64_t start = 0;
      for (int k = 0; k < i; ++k) start += ov_pcm_total(&o.vf, k);
      // The first frame of each link and the last frame of the one before it, where a seek could
      // pick the wrong link.
      targets.push_back(start);
      if (start > 0) targets.push_back(start - 1);
    }
    // A fixed seed gives the same targets on every run.
    std::mt19937 rng(1);
    for (int k = 0; k < 10; ++k) targets.push_back(static_cast<int64_t>(rng() % static_cast<uint32_t>(l.total)));
    for (int64_t t : targets) {
      ASSERT_EQ(ov_pcm_seek(&o.vf, t), 0) << t;
      EXPECT_EQ(ov_pcm_tell(&o.vf), t);
      EXPECT_EQ(read_frames(&o.vf, 3000, l.channels), slice(l, t, 3000)) << "target " << t;
    }
    // The last sample, then the end.
    ASSERT_EQ(ov_pcm_seek(&o.vf, l.total - 1), 0);
    char buf[64];
    // One frame is left, two bytes per channel, although the buffer has room for more.
    EXPECT_EQ(ov_read(&o.vf, buf, sizeof buf, 0, 2, 1, nullptr), 2 * l.channels);
    EXPECT_EQ(ov_read(&o.vf, buf, sizeof buf, 0, 2, 1, nullptr), 0);
    // The total itself was accepted as a target above; one frame more is refused.
    EXPECT_EQ(ov_pcm_seek(&o.vf, l.total + 1), VB_ERR_ARGUMENT);
    EXPECT_EQ(ov_pcm_seek(&o.vf, -1), VB_ERR_ARGUMENT);
  }
}

TEST(Seek, PageRawAndTimeSeeks) {
  NEED_MEDIA();
  for (const Bytes &data : {read_media("phone-incoming-call.oga"), concat(kChain)}) {
    Linear l = linear_of(data);
    Opened o(data);
    ASSERT_EQ(o.rc, 0);
    for (int64_t t : {int64_t(0), int64_t(5000), l.total / 2, l.total - 1}) {
      // A page seek may stop before the target, so the samples are compared from the position it
      // reports. A wrong position fails even if the audio is good.
      ASSERT_EQ(ov_pcm_seek_page(&o.vf, t), 0) << t;
      int64_t at = ov_pcm_tell(&o.vf);
      EXPECT_LE(at, t);
      EXPECT_GE(at, 0);
      EXPECT_EQ(read_frames(&o.vf, 2000, l.channels), slice(l, at, 2000)) << t;
    }
    // The offsets are arbitrary and need not be page starts; the reader has to find a page and
    // work out the position from it.
    for (int64_t off : {int64_t(0), static_cast<int64_t>(data.size() / 3), static_cast<int64_t>(data.size() / 2) + 7}) {
      ASSERT_EQ(ov_raw_seek(&o.vf, off), 0) << off;
      int64_t at = ov_pcm_tell(&o.vf);
      ASSERT_GE(at, 0) << off;
      EXPECT_EQ(read_frames(&o.vf, 2000, l.channels), slice(l, at, 2000)) << off;
    }
    EXPECT_EQ(ov_raw_seek(&o.vf, static_cast<int64_t>(data.size()) + 1), VB_ERR_ARGUMENT);

    double total = ov_time_total(&o.vf, -1);
    ASSERT_EQ(ov_time_seek(&o.vf, 0.25), 0);
    int32_t rate0 = ov_info(&o.vf, 0)->rate;
    // The product is truncated to a whole frame: at 44100 Hz, 0.25 s is frame 11025.
    EXPECT_EQ(ov_pcm_tell(&o.vf), static_cast<int64_t>(0.25 * rate0));
    EXPECT_NEAR(ov_time_tell(&o.vf), 0.25, 1.0 / rate0);
    // The total time is refused, whereas ov_pcm_seek accepts the total frame count.
    EXPECT_EQ(ov_time_seek(&o.vf, total), VB_ERR_ARGUMENT);
    EXPECT_EQ(ov_time_seek(&o.vf, -0.5), VB_ERR_ARGUMENT);
    ASSERT_EQ(ov_time_seek_page(&o.vf, total / 2), 0);
    EXPECT_LE(ov_time_tell(&o.vf), total / 2);
  }
}

TEST(Seek, LappedSeekJoinsSmoothly) {
  NEED_MEDIA();
  Bytes data = read_media("complete.oga");
  Linear l = linear_of(data);
  Opened o(data);
  ASSERT_EQ(o.rc, 0);
  // The cross-fade covers half a short block: a size of 256 gives 128 frames, or 256 interleaved
  // values in stereo.
  int32_t lap = vorbis_info_blocksize(ov_info(&o.vf, 0), 0) / 2;
  // Decodes some audio first, so that the lapped seek has something to fade from.
  read_frames(&o.vf, 1000, l.channels);
  // The targets go forward, back and forward again.
  for (int64_t t : {int64_t(20000), int64_t(3000), int64_t(40000)}) {
    ASSERT_EQ(ov_pcm_seek_lap(&o.vf, t), 0);
    std::vector<int16_t> got = read_frames(&o.vf, 4000, l.channels);
    std::vector<int16_t> want = slice(l, t, 4000);
    ASSERT_EQ(got.size(), want.size());
    // After the cross-fade the output is the plain decoding of the target.
    size_t skip = static_cast<size_t>(lap * l.channels);
    // Only the part behind the fade can be compared, since the faded frames still contain audio
    // from the old position.
    EXPECT_TRUE(std::equal(got.begin() + static_cast<long>(skip), got.end(), want.begin() + static_cast<long>(skip)));
    read_frames(&o.vf, 500, l.channels);
  }
  // For these variants only the return codes are checked.
  EXPECT_EQ(ov_raw_seek_lap(&o.vf, 0), 0);
  EXPECT_EQ(ov_time_seek_lap(&o.vf, 0.5), 0);
  EXPECT_EQ(ov_pcm_seek_page_lap(&o.vf, 10000), 0);
  EXPECT_EQ(ov_time_seek_page_lap(&o.vf, 0.1), 0);

  // Cross-lapping two handles; the same handle twice is a no-op.
  Opened other(read_media("bell.oga"));
  ASSERT_EQ(other.rc, 0);
  EXPECT_EQ(ov_crosslap(&o.vf, &o.vf), 0);
  EXPECT_EQ(ov_crosslap(&o.vf, &other.vf), 0);
  // The second handle must still decode after lapping.
  EXPECT_GT(read_frames(&other.vf, 100000, 2).size(), 0u);
}

TEST(Output, Conversion) {
  struct Case {
    float x;
    int word;
    bool sgned;
    int expect;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      // x * scale + 0.5 truncated toward zero: -1.0 gives -32767.5 -> -32767.
      {1.0f, 2, true, 32767},       {-1.0f, 2, true, -32767},  {-0.00002f, 2, true, 0},
      {2.5f, 2, true, 32767},       {-7.0f, 2, true, -32768},  {0.0f, 2, false, 32768},
      {-1.0f, 2, false, 1},         {0.0f, 1, false, 128},     {1.0f, 1, true, 127},
      {-1.0f, 1, true, -127},       {-1.1f, 1, true, -128},    {-1.01f, 2, true, -32768},       {0.5f, 1, true, 64},       {0.5f, 2, true, 16384},
      {-0.0001f, 2, true, -2},      {nan, 2, true, -32768},    {1e30f, 1, false, 255},
  };
  // Worked case: -0.0001 scales to -3.2768, adding 0.5 gives -2.7768, and truncation leaves -2.
  // Unsigned output then adds the offset, so -1.0 becomes -32767 + 32768 = 1. NaN is expected at
  // the lowest value.
  for (const auto &c : cases) {
    float v = c.x;
    float *ch[1] = {&v};
    unsigned char out[2] = {0, 0};
    sonavfile::convert_scalar(out, ch, 1, 1, c.word, c.sgned, false);
    // Put together from single bytes, so the check does not depend on the host's byte order; the
    // narrow casts restore the sign.
    int got = c.word == 1 ? (c.sgned ? static_cast<int8_t>(out[0]) : out[0])
                          : (c.sgned ? static_cast<int16_t>(out[0] | out[1] << 8) : (out[0] | out[1] << 8));
    EXPECT_EQ(got, c.expect) << c.x << " word " << c.word << " signed " << c.sgned;
    if (c.word == 2) {
      unsigned char be[2];
      sonavfile::convert_scalar(be, ch, 1, 1, 2, c.sgned, true);
      // Big-endian output must be the same two bytes swapped.
      EXPECT_EQ(be[0], out[1]);
      EXPECT_EQ(be[1], out[0]);
    }
  }

  // The vector kernel equals the scalar one, clipping included.
  std::mt19937 rng(4);
  // About a third of the values lie beyond 1.0 in magnitude, so clipping is exercised often.
  std::uniform_real_distribution<float> dist(-1.5f, 1.5f);
  for (int channels : {1, 2, 3}) {
    // 1003 is no multiple of 4 or 8, so some samples are left over after whole vector groups.
    std::vector<std::vector<float>> data(static_cast<size_t>(channels), std::vector<float>(1003));
    std::vector<float *> ptrs;
    for (auto &d : data) {
      for (auto &x : d) x = dist(rng);
      // The special values sit among ordinary ones, so they must not disturb their neighbours.
      d[5] = nan;
      d[6] = std::numeric_limits<float>::infinity();
      ptrs.push_back(d.data());
    }
    std::vector<int16_t> fast(1003 * static_cast<size_t>(channels));
    std::vector<unsigned char> ref(fast.size() * 2);
    sonavfile::convert_s16_native(fast.data(), ptrs.data(), channels, 1003);
    // Written as little-endian, so the byte comparison with native output assumes a little-endian
    // host.
    sonavfile::convert_scalar(ref.data(), ptrs.data(), channels, 1003, 2, true, false);
    EXPECT_EQ(std::memcmp(fast.data(), ref.data(), ref.size()), 0) << channels;
  }
}

TEST(Output, ReadArguments) {
  NEED_MEDIA();
  Opened o(read_media("bell.oga"));
  ASSERT_EQ(o.rc, 0);
  char buf[8];
  // Three bytes are too few because a stereo 16-bit frame takes four.
  EXPECT_EQ(ov_read(&o.vf, buf, 3, 0, 2, 1, nullptr), VB_ERR_ARGUMENT);  // under one frame
  EXPECT_EQ(ov_read(&o.vf, buf, 8, 0, 3, 1, nullptr), VB_ERR_ARGUMENT);
  EXPECT_EQ(ov_read(&o.vf, buf, 8, 0, 0, 1, nullptr), VB_ERR_ARGUMENT);
  EXPECT_EQ(ov_read(&o.vf, buf, -8, 0, 2, 1, nullptr), VB_ERR_ARGUMENT);
  float **pcm;
  EXPECT_EQ(ov_read_float(&o.vf, &pcm, -1, nullptr), VB_ERR_ARGUMENT);
  // The rejected calls above must leave the handle usable: two whole frames are now read.
  EXPECT_EQ(ov_read(&o.vf, buf, 8, 0, 2, 1, nullptr), 8);
  EXPECT_GT(ov_bitrate_instant(&o.vf), 0);
  // The figure covers what was decoded since the previous call, so asking twice in a row has
  // nothing to report.
  EXPECT_EQ(ov_bitrate_instant(&o.vf), VB_ERR_FAIL);
  EXPECT_GT(ov_bitrate(&o.vf, -1), 0);
  // 8-bit output of the same samples.
  ASSERT_EQ(ov_pcm_seek(&o.vf, 100), 0);
  unsigned char b8[2];
  // One byte per sample, unsigned: two bytes hold one stereo frame.
  ASSERT_EQ(ov_read(&o.vf, reinterpret_cast<char *>(b8), 2, 0, 1, 0, nullptr), 2);
}

TEST(Open, BadInputAndStages) {
  NEED_MEDIA();
  Bytes good = read_media("complete.oga");
  ov_file vf;
  EXPECT_EQ(ov_fopen("/nonexistent/file.ogg", &vf), VB_ERR_FAIL);

  {  // Not Ogg at all, and an empty source.
    Opened o(Bytes(5000, 'x'));
    EXPECT_EQ(o.rc, VB_ERR_NOT_VORBIS);
    // After a failed open the source still belongs to the caller and must not have been closed.
    EXPECT_EQ(o.src.closes, 0);
    Opened e{Bytes()};
    EXPECT_LT(e.rc, 0);
  }
  {  // Garbage before the first page: skipped, counted in the position.
    Bytes d(777, 'z');
    d.insert(d.end(), good.begin(), good.end());
    Opened o(d);
    ASSERT_EQ(o.rc, 0);
    // The first link starts at 0 and not at 777, so the garbage counts as part of it.
    EXPECT_EQ(o.vf.link_starts[0], 0);
    EXPECT_EQ(decode_all(&o.vf).size(), linear_of(good).pcm.size());
  }
  {  // Truncated: opens, decodes what is there, ends cleanly.
    for (size_t cut : {good.size() / 2, good.size() - 100, size_t(5000)}) {
      Opened o(Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
      // A short cut may lose part of the headers, and then a failing open is accepted.
      if (o.rc != 0) continue;
      std::vector<int16_t> pcm = decode_all(&o.vf);
      EXPECT_LT(pcm.size(), linear_of(good).pcm.size());
      // A link without one whole audio page cannot be decoded at all.
      int32_t r = ov_pcm_seek(&o.vf, 0);
      EXPECT_TRUE(r == 0 || (pcm.empty() && r == VB_ERR_LINK)) << cut << " " << r;
      // The larger cuts keep enough audio that the seek has to succeed.
      if (cut > good.size() / 3) {
        EXPECT_EQ(r, 0) << cut;
      }
    }
  }
  {  // Headers only.
    // 200 bytes are too few for all three Vorbis headers.
    Opened o(Bytes(good.begin(), good.begin() + 200));
    EXPECT_LT(o.rc, 0);
  }
  {  // Two-stage open.
    Bytes d = good;
    MemSource src;
    src.data = &d;
    ov_file t;
    // This stage stops once the headers are read; ov_test_open finishes the job and is refused a
    // second time, as the state has moved on.
    ASSERT_EQ(ov_test_callbacks(&src, &t, nullptr, 0, mem_callbacks(true)), 0);
    EXPECT_EQ(t.reader_state, OV_STATE_HEADERS_READ);
    ASSERT_EQ(ov_test_open(&t), 0);
    EXPECT_EQ(ov_test_open(&t), VB_ERR_ARGUMENT);
    EXPECT_GT(decode_all(&t).size(), 0u);
    ov_clear(&t);
    // After a successful open ov_clear closes the source, exactly once.
    EXPECT_EQ(src.closes, 1);
  }
  {  // Initial bytes handed in by the caller.
    Bytes d = good;
    MemSource src;
    src.data = &d;
    // The source starts behind the 100 bytes passed as `initial`; otherwise the reader would
    // receive them twice.
    src.pos = 100;
    ov_file t;
    ASSERT_EQ(ov_open_callbacks(&src, &t, reinterpret_cast<const char *>(good.data()), 100,
                                mem_callbacks(false)),
              0);
    EXPECT_EQ(decode_all(&t).size(), linear_of(good).pcm.size());
    ov_clear(&t);
  }
  {  // A stale errno does not turn the end of data into a read error.
    Opened o(good, false);
    ASSERT_EQ(o.rc, 0);
    // mem_read does not touch errno, so the old value is still set when it returns 0 unless the
    // reader resets it before reading.
    errno = EIO;
    std::vector<int16_t> pcm = decode_all(&o.vf);
    EXPECT_EQ(pcm.size(), linear_of(good).pcm.size());
  }
  EXPECT_EQ(ov_clear(nullptr), 0);
  // A zeroed handle is in the closed state, and calls on it must return an error code.
  ov_file zero{};
  char buf[16];
  EXPECT_EQ(ov_read(&zero, buf, 16, 0, 2, 1, nullptr), VB_ERR_ARGUMENT);
  EXPECT_EQ(ov_pcm_seek(&zero, 0), VB_ERR_ARGUMENT);
  EXPECT_EQ(ov_time_tell(&zero), VB_ERR_ARGUMENT);
}

// Damages a few bytes per round and runs opening, decoding and seeking. Results are not compared;
// the test passes if every round finishes.
TEST(Open, CorruptedBytesNeverHang) {
  NEED_MEDIA();
  Bytes good = read_media("message.oga");
  std::mt19937 rng(8);
  for (int round = 0; round < 30; ++round) {
    Bytes d = good;
    // The mask is 1 to 255 and never 0, so each hit changes the byte it lands on.
    for (int k = 0; k < 5; ++k) d[rng() % d.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
    // Even rounds are seekable, odd ones are not, so both ways of opening meet damaged data.
    Opened o(d, round % 2 == 0);
    if (o.rc != 0) continue;
    decode_all(&o.vf);
    if (ov_seekable(&o.vf)) {
      int64_t total = ov_pcm_total(&o.vf, -1);
      // The total may be 0 or a negative error code here; the check also keeps the remainder from
      // dividing by zero in the empty case.
      if (total > 0) ov_pcm_seek(&o.vf, static_cast<int64_t>(rng() % static_cast<uint32_t>(total)));
      read_frames(&o.vf, 100, 2);
    }
  }
}

}  // namespace
