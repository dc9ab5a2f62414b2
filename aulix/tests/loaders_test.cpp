// WAV, AU and raw loading from files and memory images, the G.711
// expansions, and the older WAV interface.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support.h"

namespace {

using namespace aulix_test;

// A file that cannot be opened gives an empty result, which the size and content checks of the
// callers then catch.
Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- G.711 ----

// G.711 decoding written out from the standard's bit layout, independently
// of the toolkit's table construction.
int reference_mulaw(int code) {
  // Mu-law codes are stored with all bits inverted. Code 0x00 becomes 0xFF: the low bits give 15 *
  // 8 + 132 = 252, segment 7 shifts that to 32256, and the set sign bit makes it 132 - 32256 =
  // -32124.
  code = ~code & 0xFF;
  int t = ((code & 0x0F) << 3) + 0x84;
  t <<= (code & 0x70) >> 4;
  return (code & 0x80) ? 0x84 - t : t - 0x84;
}

int reference_alaw(int code) {
  // A-law codes are stored with every other bit inverted. Code 0xAA becomes 0xFF: (240 + 264) << 6
  // is 32256, and here a set top bit means positive, the opposite of mu-law.
  code ^= 0x55;
  int t = (code & 0x0F) << 4;
  int seg = (code & 0x70) >> 4;
  // The lowest segment has no implied leading bit and gets only the half step of 8. The others add
  // 0x108, which is the leading bit 0x100 plus the same half step.
  if (seg == 0)
    t += 8;
  else
    t = (t + 0x108) << (seg - 1);
  return (code & 0x80) ? t : -t;
}

// Checks each code against two separate sources, the stored tables and the functions above, so a
// mistake in one of them shows up as a disagreement.
TEST(AulixG711, AllCodesMatchTheOracleTables) {
  Bytes ulaw = read_file(data_path("g711_ulaw.bin"));
  Bytes alaw = read_file(data_path("g711_alaw.bin"));
  // 256 codes at two bytes each. An unreadable file stops the test here, before the loop would
  // index into nothing.
  ASSERT_EQ(ulaw.size(), 512u);
  ASSERT_EQ(alaw.size(), 512u);
  for (int code = 0; code < 256; ++code) {
    // The entries are little-endian, and the cast restores the sign: bytes 0x84 0x82 form 0x8284,
    // which is -32124.
    int16_t u = static_cast<int16_t>(ulaw[2 * code] | (ulaw[2 * code + 1] << 8));
    int16_t a = static_cast<int16_t>(alaw[2 * code] | (alaw[2 * code + 1] << 8));
    EXPECT_EQ(aulix::mulaw_to_linear(static_cast<uint8_t>(code)), u) << code;
    EXPECT_EQ(aulix::alaw_to_linear(static_cast<uint8_t>(code)), a) << code;
    EXPECT_EQ(aulix::mulaw_to_linear(static_cast<uint8_t>(code)), reference_mulaw(code)) << code;
    EXPECT_EQ(aulix::alaw_to_linear(static_cast<uint8_t>(code)), reference_alaw(code)) << code;
  }
  EXPECT_EQ(aulix::mulaw_to_linear(0x00), -32124);
  EXPECT_EQ(aulix::mulaw_to_linear(0x80), 32124);
  EXPECT_EQ(aulix::mulaw_to_linear(0xFF), 0);
  EXPECT_EQ(aulix::alaw_to_linear(0xD5), 8);
  EXPECT_EQ(aulix::alaw_to_linear(0x55), -8);
  EXPECT_EQ(aulix::alaw_to_linear(0xAA), 32256);
}

// ---- WAV ----

using AulixWav = FakeAlTest;

TEST_F(AulixWav, FilesWrittenByPythonsWaveModule) {
  {
    Loaded s;
    s.data = alutLoadMemoryFromFile(data_path("pcm8_mono_8000.wav").c_str(), &s.format, &s.size,
                                    &s.rate);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.format, AL_FORMAT_MONO8);
    EXPECT_EQ(s.rate, 8000.0f);
    // An odd byte count, so the loader must not round the data to whole 16-bit words.
    ASSERT_EQ(s.size, 1001);
    Bytes b = s.bytes();
    // ASSERT instead of EXPECT, so a wrong decoding reports the first bad sample and not a
    // thousand of them.
    for (int i = 0; i < 1001; ++i) ASSERT_EQ(b[i], (i * 37 + 11) % 256) << i;
  }
  {
    Loaded s;
    s.data = alutLoadMemoryFromFile(data_path("pcm16_stereo_22050.wav").c_str(), &s.format,
                                    &s.size, &s.rate);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.format, AL_FORMAT_STEREO16);
    EXPECT_EQ(s.rate, 22050.0f);
    // 2000 bytes are 1000 interleaved samples, or 500 stereo frames.
    ASSERT_EQ(s.size, 2000);
    std::vector<int16_t> v = s.samples();
    // The pattern climbs by 1237 from -32763 and wraps within 16 bits, first at i = 53, where
    // 65566 % 65536 - 32768 gives -32738. Both signs and both bytes of a sample are thus
    // exercised.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(v[i], ((i * 1237 + 5) % 65536) - 32768) << i;
  }
  // 24-bit PCM loads, but OpenAL has no format for it.
  EXPECT_EQ(alutLoadMemoryFromFile(data_path("pcm24_mono_44100.wav").c_str(), nullptr, nullptr,
                                   nullptr),
            nullptr);
  // Reading the error here also empties the slot, which the check for no error at the end of the
  // test relies on.
  EXPECT_EQ(alutGetError(), AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE);
  // The same bytes from memory give the same sound.
  Bytes image = read_file(data_path("pcm8_mono_8000.wav"));
  Loaded m;
  load_image(image, m);
  ASSERT_NE(m.data, nullptr);
  EXPECT_EQ(m.size, 1001);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
}

TEST_F(AulixWav, MulawIsExpandedToSixteenBits) {
  // Covers both extremes and both codes for zero: 0xFF and 0x7F each decode to 0.
  Bytes codes = {0x00, 0x80, 0xFF, 0x7F, 0x12};
  Loaded s;
  load_image(wav(7, 1, 8000, 8, codes), s);
  ASSERT_NE(s.data, nullptr);
  EXPECT_EQ(s.format, AL_FORMAT_MONO16);
  // Five one-byte codes become five two-byte samples.
  ASSERT_EQ(s.size, 10);
  std::vector<int16_t> v = s.samples();
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(v[i], reference_mulaw(codes[i]));
}

// Builds the chunk sequences first, then wraps each in a RIFF header and pairs it with the
// expected error. The images that load all carry the same three samples at 11025 Hz, so one set of
// checks serves them.
TEST_F(AulixWav, ChunkLayouts) {
  Bytes pcm = {10, 20, 30};
  Bytes fmt = fmt_body(1, 1, 11025, 8);
  Bytes fmt18 = fmt;
  fmt18.push_back(0);
  fmt18.push_back(0);

  Bytes odd_list;  // an odd-length chunk with its pad byte, then fmt and data
  // Three bytes of content take up four. A loader that ignored the pad byte would read the next
  // chunk header one byte early and miss the fmt chunk.
  put_chunk(odd_list, "LIST", Bytes{1, 2, 3});
  put_chunk(odd_list, "fmt ", fmt);
  put_chunk(odd_list, "data", pcm);

  Bytes extended;  // a longer fmt chunk (with cbSize) is skipped to its end
  put_chunk(extended, "fmt ", fmt18);
  put_chunk(extended, "fact", Bytes{0, 0, 0, 0});
  put_chunk(extended, "data", pcm);

  // The samples cannot be interpreted before their format is known, so this order is expected to
  // be refused as corrupt.
  Bytes data_first;
  put_chunk(data_first, "data", pcm);
  put_chunk(data_first, "fmt ", fmt);

  Bytes short_fmt;
  // Fourteen bytes end just before the bits-per-sample field.
  put_chunk(short_fmt, "fmt ", Bytes(fmt.begin(), fmt.begin() + 14));
  put_chunk(short_fmt, "data", pcm);

  Bytes float_fmt;
  put_chunk(float_fmt, "fmt ", fmt_body(3, 1, 8000, 32));
  // Eight bytes are two whole 32-bit samples, so only the format itself is left to object to.
  put_chunk(float_fmt, "data", Bytes(8, 0));

  Bytes truncated;
  put_chunk(truncated, "fmt ", fmt);
  put_tag(truncated, "data");
  put_le32(truncated, 1000);  // claims far more than follows
  put_bytes(truncated, pcm);

  Bytes no_data;
  put_chunk(no_data, "fmt ", fmt);

  struct Case {
    const char *what;
    Bytes image;
    ALenum error;
  } cases[] = {
      {"odd chunk padded", riff(odd_list), AULIX_ERROR_NO_ERROR},
      {"long fmt", riff(extended), AULIX_ERROR_NO_ERROR},
      {"data before fmt", riff(data_first), AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"fmt below 16 bytes", riff(short_fmt), AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"format tag 3", riff(float_fmt), AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE},
      {"not WAVE", riff(odd_list, "AVI "), AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE},
      {"truncated data", riff(truncated), AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"no data chunk", riff(no_data), AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"Ogg", Bytes{'O', 'g', 'g', 'S', 0, 2, 0, 0}, AULIX_ERROR_UNSUPPORTED_FILE_TYPE},
      {"three bytes", Bytes{'R', 'I', 'F'}, AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"empty", Bytes{}, AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
  };
  // The error is read once per case, which also clears it. Otherwise the slot would keep the first
  // failure and report it for the cases that follow.
  for (const Case &c : cases) {
    // Exactly sized heap copies: the sanitizer sees any read past the end.
    Loaded s;
    load_image(c.image, s);
    EXPECT_EQ(alutGetError(), c.error) << c.what;
    if (c.error == AULIX_ERROR_NO_ERROR) {
      ASSERT_NE(s.data, nullptr) << c.what;
      EXPECT_EQ(s.bytes(), pcm) << c.what;
      EXPECT_EQ(s.rate, 11025.0f) << c.what;
    } else {
      EXPECT_EQ(s.data, nullptr) << c.what;
      EXPECT_EQ(s.size, -1) << c.what << ": out-parameters are left alone on failure";
    }
  }
}

// Bad arguments must be reported as invalid values, not as corrupt data. Each call is followed by
// alutGetError because a later error would not replace an unread one.
TEST_F(AulixWav, ImageArguments) {
  Bytes image = wav(1, 1, 8000, 8, Bytes{1, 2});
  EXPECT_EQ(alutLoadMemoryFromFileImage(nullptr, 10, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_VALUE);
  // The length is signed. Converted to an unsigned size, -1 would become an enormous length, so it
  // has to be refused.
  EXPECT_EQ(alutLoadMemoryFromFileImage(image.data(), -1, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_VALUE);
  EXPECT_EQ(alutCreateBufferFromFileImage(nullptr, 10), 0u);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_VALUE);
  EXPECT_EQ(alutCreateBufferFromFile(nullptr), 0u);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_VALUE);
  // All out-parameters may be null.
  void *p = alutLoadMemoryFromFileImage(image.data(), static_cast<ALsizei>(image.size()), nullptr,
                                        nullptr, nullptr);
  EXPECT_NE(p, nullptr);
  // The caller owns the returned block and releases it with free.
  std::free(p);
}

// ---- AU ----

using AulixAu = FakeAlTest;

TEST_F(AulixAu, Encodings) {
  Bytes codes = {0x00, 0x80, 0xFF, 0x55, 0xD5, 0xAA};
  // Runs the codes through a reference decoder to get the expected samples, so no decoded values
  // need to be listed.
  auto expanded = [&](int (*f)(int)) {
    std::vector<int16_t> v;
    for (uint8_t c : codes) v.push_back(static_cast<int16_t>(f(c)));
    return v;
  };
  {
    Loaded s;
    // The arguments are data offset, data size, encoding, rate, channels and content. Encoding 1
    // is mu-law, and 24 is the offset right after the fixed header.
    load_image(au(24, 6, 1, 8000, 1, codes), s);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.format, AL_FORMAT_MONO16);
    EXPECT_EQ(s.rate, 8000.0f);
    EXPECT_EQ(s.samples(), expanded(reference_mulaw));
  }
  {
    Loaded s;
    // Encoding 27 is A-law. Six codes in two channels make three frames, and the samples must stay
    // interleaved in file order.
    load_image(au(24, 6, 27, 8000, 2, codes), s);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.format, AL_FORMAT_STEREO16);
    EXPECT_EQ(s.samples(), expanded(reference_alaw));
  }
  {
    Loaded s;  // 8-bit signed becomes 8-bit unsigned
    // Going from signed to unsigned moves each value up by 128: 0x00 becomes 0x80, and 0x80, the
    // lowest signed value, becomes 0x00.
    load_image(au(24, 4, 2, 11025, 1, Bytes{0x00, 0x7F, 0x80, 0xFF}), s);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.format, AL_FORMAT_MONO8);
    EXPECT_EQ(s.bytes(), (Bytes{0x80, 0xFF, 0x00, 0x7F}));
  }
  {
    Loaded s;  // 16-bit big-endian, after a 4-byte annotation field
    // Offset 28 is the 24-byte header plus the four letters, which must not turn up as sound. The
    // bytes 0x12 0x34 then give 0x1234, and 0xFF 0xFE give -2.
    load_image(au(28, 4, 3, 44100, 1, Bytes{'n', 'o', 't', 'e', 0x12, 0x34, 0xFF, 0xFE}), s);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.format, AL_FORMAT_MONO16);
    EXPECT_EQ(s.rate, 44100.0f);
    EXPECT_EQ(s.samples(), (std::vector<int16_t>{0x1234, -2}));
  }
  {
    Loaded s;  // size 0xFFFFFFFF: the data runs to the end of the image
    load_image(au(24, 0xFFFFFFFF, 2, 8000, 1, Bytes{0x80, 0x81, 0x82}), s);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.bytes(), (Bytes{0x00, 0x01, 0x02}));
  }
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
}

// Most rows spoil one header field and keep the rest plausible, so the named field is what causes
// the refusal. Values that make no sense or promise missing bytes count as corrupt, while a
// well-formed header with an encoding or channel count that cannot be played counts as an
// unsupported subtype.
TEST_F(AulixAu, BadHeaders) {
  Bytes four = {1, 2, 3, 4};
  struct Case {
    const char *what;
    Bytes image;
    ALenum error;
  } cases[] = {
      {"offset below 24", au(20, 4, 2, 8000, 1, four), AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"size 0", au(24, 0, 2, 8000, 1, four), AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"rate 0", au(24, 4, 2, 0, 1, four), AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"negative rate", au(24, 4, 2, 0x80000000u, 1, four),
       AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"channels 0", au(24, 4, 2, 8000, 0, four), AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"negative channels", au(24, 4, 2, 8000, 0xFFFFFFFFu, four),
       AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"to the end, nothing there", au(24, 0xFFFFFFFF, 2, 8000, 1, Bytes{}),
       AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"to the end, offset past it", au(40, 0xFFFFFFFF, 2, 8000, 1, four),
       AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"offset past the end", au(1000, 4, 2, 8000, 1, four),
       AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"size past the end", au(24, 0x7FFFFFF0, 2, 8000, 1, four),
       AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"short header", Bytes{'.', 's', 'n', 'd', 0, 0, 0, 24},
       AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"encoding 5 (32-bit)", au(24, 4, 5, 8000, 1, four), AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE},
      {"three channels", au(24, 3, 2, 8000, 3, Bytes{1, 2, 3}),
       AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE},
  };
  for (const Case &c : cases) {
    // Declared inside the loop, so each case starts with fresh results and nothing carries over
    // from the one before.
    Loaded s;
    load_image(c.image, s);
    EXPECT_EQ(s.data, nullptr) << c.what;
    EXPECT_EQ(alutGetError(), c.error) << c.what;
  }
}

// ---- files ----

class AulixFiles : public FakeAlTest {
 protected:
  void SetUp() override {
    FakeAlTest::SetUp();
    // The fixture's address in the name keeps apart the directories of fixtures that are alive at
    // the same time in one process.
    dir_ = std::filesystem::temp_directory_path() /
           ("aulix_files_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The overload taking an error code does not throw, so a failed cleanup cannot keep the base
    // TearDown from running.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    FakeAlTest::TearDown();
  }
  // The stream closes when the function returns, so the file is complete by the time the caller
  // opens the returned path. Writing the same name again replaces the file.
  std::string write(const char *name, const Bytes &b) {
    std::string path = (dir_ / name).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(AulixFiles, RawByNameRegardlessOfContent) {
  Bytes content = wav(1, 2, 44100, 16, Bytes(16, 7));  // a WAV, but named .RAW
  // The extension must be matched without regard to case.
  for (const char *name : {"noise.RAW", "noise.raw", "x.Raw"}) {
    Loaded s;
    s.data = alutLoadMemoryFromFile(write(name, content).c_str(), &s.format, &s.size, &s.rate);
    ASSERT_NE(s.data, nullptr) << name;
    EXPECT_EQ(s.format, AL_FORMAT_MONO8);
    EXPECT_EQ(s.rate, 8000.0f);
    // The WAV header comes back as samples too, which shows that nothing in the file was parsed.
    EXPECT_EQ(s.bytes(), content);
  }
  Loaded empty;
  empty.data = alutLoadMemoryFromFile(write("empty.raw", Bytes{}).c_str(), &empty.format,
                                      &empty.size, &empty.rate);
  // An empty raw file is a valid sound of length 0. The pointer must still be non-null, since null
  // is how the loader reports failure.
  ASSERT_NE(empty.data, nullptr);
  EXPECT_EQ(empty.size, 0);
  // Memory images have no name: the same bytes are read as the WAV they are.
  Loaded m;
  load_image(content, m);
  ASSERT_NE(m.data, nullptr);
  EXPECT_EQ(m.format, AL_FORMAT_STEREO16);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
}

// Runs each bad file through both the memory loader and the buffer loader, which must report the
// same error.
TEST_F(AulixFiles, ErrorsFromFiles) {
  Bytes fmt_only;
  put_chunk(fmt_only, "fmt ", fmt_body(1, 1, 8000, 8));
  Bytes truncated = riff(fmt_only);
  put_tag(truncated, "data");
  // Claims the largest signed 32-bit length with a single byte behind it. The loader has to report
  // missing data and not a failed allocation.
  put_le32(truncated, 0x7FFFFFFF);
  truncated.push_back(1);
  struct Case {
    std::string path;
    ALenum error;
  } cases[] = {
      {(dir_ / "missing.wav").string(), AULIX_ERROR_IO_ERROR},
      {dir_.string(), AULIX_ERROR_IO_ERROR},
      {write("t.wav", truncated), AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {write("o.ogg", Bytes{'O', 'g', 'g', 'S', 0, 0}), AULIX_ERROR_UNSUPPORTED_FILE_TYPE},
      {write("n.au", Bytes{'.', 's', 'n'}), AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(alutLoadMemoryFromFile(c.path.c_str(), nullptr, nullptr, nullptr), nullptr)
        << c.path;
    EXPECT_EQ(alutGetError(), c.error) << c.path;
    EXPECT_EQ(alutCreateBufferFromFile(c.path.c_str()), 0u) << c.path;
    // The first alutGetError emptied the slot, so this one shows the error of the buffer call
    // alone.
    EXPECT_EQ(alutGetError(), c.error) << c.path;
  }
  // AU "to the end" from a file takes the rest of the file.
  Loaded s;
  s.data = alutLoadMemoryFromFile(write("e.au", au(24, 0xFFFFFFFF, 2, 8000, 1, Bytes{0x80, 1}))
                                      .c_str(),
                                  &s.format, &s.size, &s.rate);
  ASSERT_NE(s.data, nullptr);
  // The samples are signed in the file: 0x80 becomes 0x00 and 0x01 becomes 0x81.
  EXPECT_EQ(s.bytes(), (Bytes{0x00, 0x81}));
}

// ---- the older interface ----

struct OldResult {
  // The starting values are ones a successful load does not produce, so a test can tell an
  // untouched field from a written one. The loop flag's 7 is neither AL_TRUE nor AL_FALSE.
  ALenum format = -1;
  void *data = reinterpret_cast<void *>(1);  // must be overwritten
  ALsizei size = -1, frequency = -1;
  ALboolean loop = 7;
  ~OldResult() {
    // Skipped while data still holds its marker, which was never allocated. Any other value, null
    // included, goes to alutUnloadWAV.
    if (data != reinterpret_cast<void *>(1)) alutUnloadWAV(format, data, size, frequency);
  }
};

using AulixOldInterface = FakeAlUninitTest;  // needs no initialization

TEST_F(AulixOldInterface, LoadsWithoutInitialization) {
  std::string path = data_path("pcm16_stereo_22050.wav");
  OldResult r;
  // This interface takes a non-const ALbyte pointer even for a file name, hence the cast and the
  // writable string.
  alutLoadWAVFile(reinterpret_cast<ALbyte *>(path.data()), &r.format, &r.data, &r.size,
                  &r.frequency, &r.loop);
  ASSERT_NE(r.data, nullptr);
  EXPECT_EQ(r.format, AL_FORMAT_STEREO16);
  EXPECT_EQ(r.size, 2000);
  EXPECT_EQ(r.frequency, 22050);
  EXPECT_EQ(r.loop, AL_FALSE);

  Bytes image = read_file(path);
  OldResult m;
  // No length is passed, so the loader can learn where the image ends only from the lengths stored
  // inside it.
  alutLoadWAVMemory(reinterpret_cast<ALbyte *>(image.data()), &m.format, &m.data, &m.size,
                    &m.frequency, &m.loop);
  ASSERT_NE(m.data, nullptr);
  EXPECT_EQ(m.size, 2000);
  EXPECT_EQ(std::memcmp(m.data, r.data, 2000), 0);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);

  OldResult missing;
  char nowhere[] = "/nonexistent/aulix.wav";
  alutLoadWAVFile(reinterpret_cast<ALbyte *>(nowhere), &missing.format, &missing.data,
                  &missing.size, &missing.frequency, &missing.loop);
  // On failure data must be overwritten with null, since this function returns nothing and a
  // caller has only the pointer to test. The size stays as it was.
  EXPECT_EQ(missing.data, nullptr);
  EXPECT_EQ(missing.size, -1);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_IO_ERROR);
}

TEST_F(AulixOldInterface, MemoryReadsStayWithinTheImagesOwnLength) {
  // Every image sits in an exactly sized heap block, so the sanitizer
  // reports any read past it.
  Bytes lying_chunk = riff(Bytes{});
  put_chunk(lying_chunk, "fmt ", fmt_body(1, 1, 8000, 8));
  put_tag(lying_chunk, "data");
  put_le32(lying_chunk, 100000);  // claims far more than the RIFF length allows
  lying_chunk.push_back(9);
  // The chunks were appended after riff() had written its length, so the field at offset 4 must be
  // set again. It does not count the tag and the length field itself, hence the 8.
  uint32_t riff_len = static_cast<uint32_t>(lying_chunk.size() - 8);
  std::memcpy(lying_chunk.data() + 4, &riff_len, 4);  // little-endian host

  // Nothing follows the JUNK header, so the skip itself has to fail: a loader that trusted
  // 0x7FFFFF00 would move far outside the block.
  Bytes skip_chunk = riff(Bytes{});
  put_tag(skip_chunk, "JUNK");
  put_le32(skip_chunk, 0x7FFFFF00);
  riff_len = static_cast<uint32_t>(skip_chunk.size() - 8);
  std::memcpy(skip_chunk.data() + 4, &riff_len, 4);

  // The unknown size is accepted for files and sized images, but a bare pointer gives no end to
  // run to, so here it must be refused. The next image is the same kind of sound with its size
  // stated.
  Bytes rest = au(24, 0xFFFFFFFF, 2, 8000, 1, Bytes{1, 2, 3});
  Bytes au_ok = au(24, 3, 2, 8000, 1, Bytes{0x81, 0x82, 0x83});

  struct Case {
    const char *what;
    Bytes image;
    ALenum error;
  } cases[] = {
      {"data chunk beyond the RIFF length", lying_chunk, AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"skipped chunk beyond the RIFF length", skip_chunk, AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"AU running to an unknown end", rest, AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA},
      {"AU with its size", au_ok, AULIX_ERROR_NO_ERROR},
      {"neither", Bytes{'O', 'g', 'g', 'S'}, AULIX_ERROR_UNSUPPORTED_FILE_TYPE},
  };
  for (const Case &c : cases) {
    auto *block = static_cast<ALbyte *>(std::malloc(c.image.size()));
    std::memcpy(block, c.image.data(), c.image.size());
    OldResult r;
    alutLoadWAVMemory(block, &r.format, &r.data, &r.size, &r.frequency, &r.loop);
    EXPECT_EQ(alutGetError(), c.error) << c.what;
    // Compares two conditions, so it catches both a missing result on success and a stray pointer
    // on failure.
    EXPECT_EQ(r.data != nullptr, c.error == AULIX_ERROR_NO_ERROR) << c.what;
    // The image is freed before r goes out of scope and unloads its data, so the loaded sound must
    // be a block of its own and not point into the image.
    std::free(block);
  }
  // A null image must give an invalid value error and still overwrite data with null.
  OldResult none;
  alutLoadWAVMemory(nullptr, &none.format, &none.data, &none.size, &none.frequency, &none.loop);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_VALUE);
}

}  // namespace
