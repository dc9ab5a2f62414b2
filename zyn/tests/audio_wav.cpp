// WAV loading: fixtures written by Python's wave module and ADPCM decoded by
// audioop (IMA) or a model (MS), built streams for the chunk rules, and a
// table of hostile headers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zyn/zyn.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A missing file is reported but does not stop the test here; the caller goes on with empty
// contents and fails at its own check.
Bytes read_fixture(const std::string &name) {
  std::ifstream in(std::string(ZYN_TEST_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The outcome of one load with the samples copied out, so a test has nothing to free. `error` is
// filled after a success too.
struct Loaded {
  bool ok = false;
  ZYN_AudioSpec spec{};
  Bytes data;
  std::string error;
};

// Clears the error first, so `error` belongs to this load alone. The 1 hands the stream over to
// the loader, which closes it on failure as well. Success is recognised by the loader returning
// the very spec pointer it was given.
Loaded load(const Bytes &file) {
  Loaded r;
  ZYN_ClearError();
  ZYN_RWops *rw = ZYN_RWFromConstMem(file.data(), static_cast<int>(file.size()));
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  r.ok = ZYN_LoadWAV_RW(rw, 1, &r.spec, &buf, &len) == &r.spec;
  // Copied before the loader's buffer is freed on the next line.
  if (r.ok) r.data.assign(buf, buf + len);
  ZYN_FreeWAV(buf);
  r.error = ZYN_GetError();
  return r;
}

// Low byte first, as RIFF files store their numbers; bits above the sixteenth are dropped.
void put16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
// The size field holds the body length alone. The zero byte after an odd body is not counted in
// it, which is the RIFF rule that a reader has to know to find the next tag.
void chunk(Bytes &b, const char *tag, const Bytes &body, bool pad = true) {
  b.insert(b.end(), tag, tag + 4);
  put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (pad && (body.size() & 1)) b.push_back(0);
}
// The 16 bytes common to all encodings, followed by `extra`, which for the ADPCM formats begins
// with its own 16-bit length.
Bytes fmt_body(uint16_t encoding, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits,
               const Bytes &extra = {}) {
  Bytes f;
  put16(f, encoding);
  put16(f, channels);
  put32(f, rate);
  put32(f, rate * align);
  put16(f, align);
  put16(f, bits);
  f.insert(f.end(), extra.begin(), extra.end());
  return f;
}
Bytes riff(const Bytes &chunks) {
  Bytes b = {'R', 'I', 'F', 'F'};
  // The size counts the WAVE tag, hence the 4, but not the RIFF tag and the size field themselves.
  put32(b, static_cast<uint32_t>(chunks.size() + 4));
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}
Bytes pcm_wav(uint16_t channels, uint16_t bits, const Bytes &data) {
  Bytes c;
  chunk(c, "fmt ", fmt_body(1, channels, 8000, static_cast<uint16_t>(channels * bits / 8), bits));
  chunk(c, "data", data);
  return riff(c);
}
// The values repeat only after 256 bytes, so data that is shifted or has a byte missing does not
// compare equal.
Bytes ramp(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

TEST(AudioWav, FixturesDecodeToTheOracle) {
  struct Case {
    const char *name;
    uint16_t format;
    uint8_t channels;
    int rate;
  };
  const Case cases[] = {
      {"audio_pcm16_stereo", ZYN_AUDIO_S16LSB, 2, 22050},
      {"audio_pcm8_mono", ZYN_AUDIO_U8, 1, 11025},
      {"audio_ima_mono", ZYN_AUDIO_S16LSB, 1, 22050},  // 256-byte blocks of 505 samples
      {"audio_ima_stereo_random", ZYN_AUDIO_S16LSB, 2, 44100},
      {"audio_msadpcm_mono", ZYN_AUDIO_S16LSB, 1, 22050},
      {"audio_msadpcm_stereo", ZYN_AUDIO_S16LSB, 2, 22050},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded r = load(read_fixture(std::string(c.name) + ".wav"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.spec.format, c.format);
    EXPECT_EQ(r.spec.channels, c.channels);
    EXPECT_EQ(r.spec.frequency, c.rate);
    EXPECT_EQ(r.spec.samples, 4096);
    // The loader leaves `silence` and `size` at 0, for the 8-bit fixture too, where opening a
    // device would set the silence to 0x80.
    EXPECT_EQ(r.spec.silence, 0);
    EXPECT_EQ(r.spec.size, 0u);
    Bytes expect = read_fixture(std::string(c.name) + ".raw");
    ASSERT_EQ(r.data.size(), expect.size());
    EXPECT_TRUE(r.data == expect);
  }
}

// In mono the 4 header bytes of a block give one sample and the other 252 bytes two each: 1 + 504
// = 505 samples, or 1010 bytes.
TEST(AudioWav, ImaBlockOf256BytesGives1010) {
  Bytes file = read_fixture("audio_ima_mono.wav");
  Loaded r = load(file);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.data.size() % 1010, 0u);
  EXPECT_EQ(r.data.size(), 6u * 1010u);
}

// A frame is 2 bytes in mono and 4 in stereo, so 4003 bytes shrink to 4002 and 4000. The odd chunk
// also carries a pad byte, which must not be taken for the missing half of a sample.
TEST(AudioWav, DataCutToWholeFrames) {
  Loaded mono = load(pcm_wav(1, 16, ramp(4003)));
  ASSERT_TRUE(mono.ok) << mono.error;
  EXPECT_EQ(mono.data.size(), 4002u);
  Loaded stereo = load(pcm_wav(2, 16, ramp(4003)));
  ASSERT_TRUE(stereo.ok) << stereo.error;
  EXPECT_EQ(stereo.data.size(), 4000u);
  EXPECT_TRUE(Bytes(stereo.data.begin(), stereo.data.end()) == Bytes(ramp(4000)));
}

TEST(AudioWav, ChunkRules) {
  const Bytes data = ramp(100);
  // LIST and fact before the format, odd-length chunks with their pad bytes,
  // unknown chunks between the format and the data.
  Bytes c;
  // Five bytes plus a pad. A reader that ignores the pad would look for the next tag one byte too
  // early.
  chunk(c, "LIST", Bytes(5, 'x'));
  chunk(c, "fact", Bytes(4, 0));
  chunk(c, "fmt ", fmt_body(1, 1, 8000, 1, 8));
  chunk(c, "LIST", Bytes(3, 'y'));
  chunk(c, "junk", Bytes(7, 'z'));
  chunk(c, "data", data);
  Loaded r = load(riff(c));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.data == data);

  // An odd-length format chunk (18 bytes plus one extra) is followed by its pad.
  Bytes odd;
  // The extra bytes are a length of 1 and the one byte it announces, which makes the body 19 bytes
  // long.
  chunk(odd, "fmt ", fmt_body(1, 1, 8000, 1, 8, Bytes{0x01, 0x00, 0xEE}));
  chunk(odd, "data", data);
  r = load(riff(odd));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.data == data);

  // The RIFF tag may have been read already by the caller.
  Bytes whole = pcm_wav(1, 8, data);
  // Starts at the RIFF size field, so the loader finds the size 136 where it would otherwise see
  // the tag, and has to go on from there.
  r = load(Bytes(whole.begin() + 4, whole.end()));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.data == data);
}

// When the loader is told not to close the stream, it leaves it at the end of the RIFF data,
// beyond the trailing LIST chunk, so the caller can read whatever follows. Here that is 12 + 24 +
// 18 + 28 = 82 bytes in.
TEST(AudioWav, StreamLeftAfterTheRiffData) {
  Bytes file;
  Bytes c;
  chunk(c, "fmt ", fmt_body(1, 1, 8000, 1, 8));
  chunk(c, "data", ramp(10));
  chunk(c, "LIST", Bytes(20, 'q'));  // after the data, still inside the RIFF
  file = riff(c);
  const size_t riff_end = file.size();
  file.insert(file.end(), {'n', 'e', 'x', 't'});
  ZYN_RWops *rw = ZYN_RWFromConstMem(file.data(), static_cast<int>(file.size()));
  ZYN_AudioSpec spec;
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(ZYN_LoadWAV_RW(rw, 0, &spec, &buf, &len), &spec);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(ZYN_RWtell(rw), static_cast<int32_t>(riff_end));
  ZYN_FreeWAV(buf);
  // The 0 passed to the loader left the stream with the test, so the test closes it.
  ZYN_RWclose(rw);
}

// The leading 32 is the length of what follows: two 16-bit fields and seven pairs of 4 bytes. All
// seven pairs are written whatever `ncoef` says, so a wrong count can be tested on its own.
Bytes ms_extra(uint16_t spb, uint16_t ncoef) {
  Bytes e;
  put16(e, 32);
  put16(e, spb);
  put16(e, ncoef);
  const int16_t coef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
  for (int i = 0; i < 7; ++i) put16(e, static_cast<uint16_t>(coef[i][0])), put16(e, static_cast<uint16_t>(coef[i][1]));
  return e;
}
Bytes ima_extra(uint16_t spb) {
  Bytes e;
  // The length of the single field that follows.
  put16(e, 2);
  put16(e, spb);
  return e;
}
Bytes adpcm_wav(const Bytes &fmt, const Bytes &data) {
  Bytes c;
  chunk(c, "fmt ", fmt);
  chunk(c, "data", data);
  return riff(c);
}

// Each file is malformed or unsupported in the way its row names, and the load must fail with the
// matching message. Several rows lie just past a limit, so that the limit itself is pinned down.
TEST(AudioWav, HostileHeaders) {
  struct Case {
    const char *name;
    Bytes file;
    const char *error;  // prefix of the stored message
  };
  Bytes truncated = pcm_wav(1, 8, ramp(100));
  // The header still promises 100 bytes of data, of which 90 are left.
  truncated.resize(truncated.size() - 10);
  Bytes huge_data;
  {
    Bytes c;
    chunk(c, "fmt ", fmt_body(1, 1, 8000, 1, 8));
    // Written by hand because `chunk` stores the true size. The field says 0xFFFFFFF0, which is
    // negative as a signed 32-bit number, with three bytes behind it.
    c.insert(c.end(), {'d', 'a', 't', 'a', 0xF0, 0xFF, 0xFF, 0xFF, 1, 2, 3});
    huge_data = riff(c);
  }
  Bytes huge_skip;
  {
    Bytes c;
    chunk(c, "fmt ", fmt_body(1, 1, 8000, 1, 8));
    // 0x7FFFFFFF is the largest signed 32-bit value, so adding it to the current position would
    // overflow that type.
    c.insert(c.end(), {'j', 'u', 'n', 'k', 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3});
    huge_skip = riff(c);
  }
  Bytes ms_block(256, 0);
  Bytes ms_bad_pred = ms_block;
  // The first byte of a mono block picks one of the seven coefficient pairs, so 6 is the last
  // valid value.
  ms_bad_pred[0] = 7;
  Bytes ima_block(256, 0);
  Bytes ima_bad_index = ima_block;
  // Byte 2 of an IMA block header is the step index. The step table has 89 entries, which makes 88
  // the last valid one.
  ima_bad_index[2] = 89;
  Bytes ms_short = ms_extra(500, 7);
  // Keeps the three 16-bit fields and only one of the seven pairs they announce.
  ms_short.resize(10);
  Bytes no_data;
  chunk(no_data, "fmt ", fmt_body(1, 1, 8000, 1, 8));
  no_data = riff(no_data);

  // The block limits follow from 256 bytes in mono. MS: 7 header bytes give 2 samples and 249
  // bytes give 498, so 500 fit and 501 do not. IMA: 505 fit and 506 do not.
  const Case cases[] = {
      {"empty", {}, "Error reading from datastream"},
      {"not RIFF", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, "Unrecognized file type (not WAVE)"},
      {"not WAVE", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, "Unrecognized file type (not WAVE)"},
      {"complex", riff([] { Bytes c; chunk(c, "bext", Bytes(4)); return c; }()), "Complex WAVE files not supported"},
      {"mp3", adpcm_wav(fmt_body(0x55, 1, 8000, 1, 0), Bytes(4)), "MPEG Layer 3 data not supported"},
      {"unknown encoding", adpcm_wav(fmt_body(0x1234, 1, 8000, 1, 8), Bytes(4)), "Unknown WAVE data format: 0x1234"},
      {"4-bit PCM", pcm_wav(1, 4, ramp(8)), "Unknown 4-bit PCM data format"},
      {"24-bit PCM", pcm_wav(1, 24, ramp(9)), "Unknown 24-bit PCM data format"},
      {"short format chunk", riff([] { Bytes c; chunk(c, "fmt ", Bytes(10)); chunk(c, "data", Bytes(4)); return c; }()),
       "WAVE format chunk too short"},
      {"zero channels", pcm_wav(0, 8, ramp(8)), "Invalid number of WAVE channels"},
      {"zero rate", adpcm_wav(fmt_body(1, 1, 0, 1, 8), Bytes(4)), "Invalid WAVE sample rate"},
      {"truncated data", truncated, "Error reading from datastream"},
      {"data length beyond the stream", huge_data, "Error reading from datastream"},
      {"skip beyond the stream", huge_skip, "Error reading from datastream"},
      {"no data chunk", no_data, "Error reading from datastream"},
      {"MS coefficient count", adpcm_wav(fmt_body(2, 1, 8000, 256, 4, ms_extra(500, 6)), ms_block),
       "Unknown set of MS_ADPCM coefficients"},
      {"MS short coefficients", adpcm_wav(fmt_body(2, 1, 8000, 256, 4, ms_short), ms_block),
       "WAVE format chunk too short"},
      {"MS three channels", adpcm_wav(fmt_body(2, 3, 8000, 256, 4, ms_extra(500, 7)), ms_block),
       "MS ADPCM decoder can only handle 2 channels"},
      {"MS samples beyond the block", adpcm_wav(fmt_body(2, 1, 8000, 256, 4, ms_extra(501, 7)), ms_block),
       "Invalid MS_ADPCM block layout"},
      {"MS zero block alignment", adpcm_wav(fmt_body(2, 1, 8000, 0, 4, ms_extra(500, 7)), ms_block),
       "Invalid MS_ADPCM block layout"},
      {"MS predictor 7", adpcm_wav(fmt_body(2, 1, 8000, 256, 4, ms_extra(500, 7)), ms_bad_pred),
       "Invalid MS_ADPCM predictor index 7"},
      {"MS 8 bits", adpcm_wav(fmt_body(2, 1, 8000, 256, 8, ms_extra(500, 7)), ms_block), "Unknown 8-bit PCM data format"},
      {"IMA three channels", adpcm_wav(fmt_body(0x11, 3, 8000, 256, 4, ima_extra(505)), ima_block),
       "IMA ADPCM decoder can only handle 2 channels"},
      {"IMA short format", adpcm_wav(fmt_body(0x11, 1, 8000, 256, 4), ima_block), "WAVE format chunk too short"},
      {"IMA samples beyond the block", adpcm_wav(fmt_body(0x11, 1, 8000, 256, 4, ima_extra(506)), ima_block),
       "Invalid IMA ADPCM block layout"},
      {"IMA zero block alignment", adpcm_wav(fmt_body(0x11, 1, 8000, 0, 4, ima_extra(505)), ima_block),
       "Invalid IMA ADPCM block layout"},
      {"IMA zero samples per block", adpcm_wav(fmt_body(0x11, 1, 8000, 256, 4, ima_extra(0)), ima_block),
       "Invalid IMA ADPCM block layout"},
      {"IMA step index 89", adpcm_wav(fmt_body(0x11, 1, 8000, 256, 4, ima_extra(505)), ima_bad_index),
       "Invalid IMA ADPCM step index 89"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Loaded r = load(c.file);
    EXPECT_FALSE(r.ok);
    // Only the start of the message is compared, so rows can leave out details that follow.
    EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
  }
  // A null stream fails at once.
  ZYN_AudioSpec spec;
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(ZYN_LoadWAV_RW(nullptr, 1, &spec, &buf, &len), nullptr);
}

TEST(AudioWav, AdpcmEdgeLayouts) {
  // IMA blocks whose sample count is not 1 + a multiple of 8 stop inside the
  // last group; MS mono blocks with an odd nibble count use the high nibble.
  Bytes ima(12, 0x77);  // header (sample 0, index 0) + 8 bytes
  ima[0] = ima[1] = ima[2] = ima[3] = 0;
  // The 12-byte block has room for 1 + 16 samples but declares 12, so decoding stops three samples
  // into the second group of eight. Twelve samples make 24 bytes.
  Loaded r = load(adpcm_wav(fmt_body(0x11, 1, 8000, 12, 4, ima_extra(12)), ima));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.data.size(), 24u);

  // Seven header bytes and two data bytes. Two of the five samples come from the header and three
  // from nibbles, so the low nibble of the last byte stays unused.
  Bytes ms(7 + 2, 0);
  ms[1] = 16;  // delta
  // The high nibble comes first, so the two bytes decode as 7, 0 and 1.
  ms[7] = 0x70;
  ms[8] = 0x10;
  r = load(adpcm_wav(fmt_body(2, 1, 8000, 9, 4, ms_extra(5, 7)), ms));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.data.size(), 10u);
  // Predictor 0 (256, 0) from zero with delta 16: +7 x 16, then 0, then +1 x delta.
  auto at = [&](int i) { return static_cast<int16_t>(r.data[2 * i] | (r.data[2 * i + 1] << 8)); };
  EXPECT_EQ(at(2), 112);
  EXPECT_EQ(at(3), 112);
  // delta 16 -> 38 (x614/256) -> 34 (x230/256)
  EXPECT_EQ(at(4), 146);
}

}  // namespace
