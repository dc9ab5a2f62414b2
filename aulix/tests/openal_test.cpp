// The toolkit against the system's OpenAL, headless: OpenAL Soft's wave
// writer stands in for the sound card, so buffers can be checked with
// alGetBufferi and what was played can be read back from the captured file.
#if !defined(_WIN32)

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support.h"

namespace {

using namespace aulix_test;

// Set up before main, ahead of OpenAL's first call: a private home and
// configuration, mono 16-bit 44100 Hz output into a file of this process.
struct HeadlessOpenAl {
  std::filesystem::path dir;
  std::filesystem::path capture;
  HeadlessOpenAl() {
    dir = std::filesystem::temp_directory_path() / ("aulix_openal_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "config");
    capture = dir / "capture.wav";
    std::ofstream conf(dir / "alsoft.conf");
    conf << "[general]\n"
            "drivers = wave\n"
            "channels = mono\n"
            "sample-type = int16\n"
            "frequency = 44100\n"
            "[wave]\n"
            "file = "
         << capture.string() << "\n";
    conf.close();
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);
    unsetenv("ALSOFT_DRIVERS");
  }
  ~HeadlessOpenAl() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

HeadlessOpenAl &headless() {
  static HeadlessOpenAl h;
  return h;
}
const HeadlessOpenAl &g_headless = headless();

class AulixOpenAl : public ::testing::Test {
 protected:
  void SetUp() override {
    aulix::set_al(nullptr);
    alutGetError();
    ASSERT_TRUE(alutInit(nullptr, nullptr)) << alutGetErrorString(alutGetError());
  }
  void TearDown() override {
    alutExit();
    alutGetError();
  }
  struct Info {
    ALint frequency, bits, channels, size;
  };
  static Info info(ALuint b) {
    Info i{};
    alGetBufferi(b, AL_FREQUENCY, &i.frequency);
    alGetBufferi(b, AL_BITS, &i.bits);
    alGetBufferi(b, AL_CHANNELS, &i.channels);
    alGetBufferi(b, AL_SIZE, &i.size);
    return i;
  }
};

TEST_F(AulixOpenAl, BuffersFromEverySource) {
  struct Case {
    const char *what;
    ALuint buffer;
    Info expected;
  } cases[] = {
      {"WAV file", alutCreateBufferFromFile(data_path("pcm16_stereo_22050.wav").c_str()),
       {22050, 16, 2, 2000}},
      {"8-bit WAV file", alutCreateBufferFromFile(data_path("pcm8_mono_8000.wav").c_str()),
       {8000, 8, 1, 1001}},
      {"greeting", alutCreateBufferHelloWorld(), {11025, 16, 1, 16356}},
      {"sine", alutCreateBufferWaveform(AULIX_WAVEFORM_SINE, 441, 0, 0.5f), {44100, 16, 1, 44200}},
      {"empty square", alutCreateBufferWaveform(AULIX_WAVEFORM_SQUARE, 1, 0, 0.4f),
       {44100, 16, 1, 0}},
  };
  for (const Case &c : cases) {
    ASSERT_NE(c.buffer, 0u) << c.what << ": " << alutGetErrorString(alutGetError());
    EXPECT_TRUE(alIsBuffer(c.buffer)) << c.what;
    Info i = info(c.buffer);
    EXPECT_EQ(i.frequency, c.expected.frequency) << c.what;
    EXPECT_EQ(i.bits, c.expected.bits) << c.what;
    EXPECT_EQ(i.channels, c.expected.channels) << c.what;
    EXPECT_EQ(i.size, c.expected.size) << c.what;
    alDeleteBuffers(1, &c.buffer);
  }
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
}

TEST_F(AulixOpenAl, OpenAlRejectingTheDataIsReported) {
  // Three bytes of 16-bit stereo are not a whole frame: OpenAL refuses them.
  Bytes image = wav(1, 2, 8000, 16, Bytes{1, 2, 3});
  EXPECT_EQ(alutCreateBufferFromFileImage(image.data(), static_cast<ALsizei>(image.size())), 0u);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_BUFFER_DATA);
  // A pending AL error stops the next call at its entry check.
  alGenBuffers(-1, nullptr);
  EXPECT_EQ(alutCreateBufferHelloWorld(), 0u);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_AL_ERROR_ON_ENTRY);
}

TEST_F(AulixOpenAl, ApplicationManagedContext) {
  ASSERT_TRUE(alutExit());
  ALCdevice *device = alcOpenDevice(nullptr);
  ASSERT_NE(device, nullptr);
  ALCcontext *context = alcCreateContext(device, nullptr);
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(alcMakeContextCurrent(context));
  ASSERT_TRUE(alutInitWithoutContext(nullptr, nullptr));
  ALuint b = alutCreateBufferWaveform(AULIX_WAVEFORM_SAWTOOTH, 100, 0, 0.1f);
  EXPECT_NE(b, 0u);
  EXPECT_EQ(info(b).size, 2 * 4410);
  alDeleteBuffers(1, &b);
  EXPECT_TRUE(alutExit());
  EXPECT_EQ(alcGetCurrentContext(), context);  // left to the application
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
  ASSERT_TRUE(alutInit(nullptr, nullptr));  // for TearDown
}

// Reads the 16-bit mono samples of a WAV file written by the capture.
std::vector<int16_t> captured_samples(const std::filesystem::path &path, int &channels) {
  std::ifstream in(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out;
  channels = 0;
  size_t at = 12;
  int bits = 0;
  while (at + 8 <= b.size()) {
    uint32_t len = b[at + 4] | (b[at + 5] << 8) | (b[at + 6] << 16) | (uint32_t(b[at + 7]) << 24);
    if (std::memcmp(&b[at], "fmt ", 4) == 0 && at + 24 <= b.size()) {
      channels = b[at + 10];
      bits = b[at + 22];
    } else if (std::memcmp(&b[at], "data", 4) == 0 && bits == 16) {
      size_t n = std::min<size_t>(len, b.size() - at - 8);
      return as_samples(&b[at + 8], n);
    }
    at += 8 + len + (len & 1);
  }
  return out;
}

TEST_F(AulixOpenAl, PlayedWaveformReachesTheOutput) {
  // 440 Hz for a quarter of a second, played to the end.
  ALuint buffer = alutCreateBufferWaveform(AULIX_WAVEFORM_SINE, 440, 0, 0.25f);
  ASSERT_NE(buffer, 0u);
  ALuint source;
  alGenSources(1, &source);
  alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
  alSourcePlay(source);
  ALint state = AL_PLAYING;
  for (int polls = 0; state == AL_PLAYING && polls < 1000; ++polls) {
    alutSleep(0.01f);
    alGetSourcei(source, AL_SOURCE_STATE, &state);
  }
  EXPECT_EQ(state, AL_STOPPED);
  alDeleteSources(1, &source);
  alDeleteBuffers(1, &buffer);
  ASSERT_TRUE(alutExit());  // closing the device completes the file

  int channels = 0;
  std::vector<int16_t> s = captured_samples(g_headless.capture, channels);
  ASSERT_EQ(channels, 1);
  // Find the played stretch and count its zero crossings: 2 per period.
  size_t first = 0, last = 0;
  int peak = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) > 1000) {
      if (!first) first = i;
      last = i;
    }
    peak = std::max(peak, std::abs(int(s[i])));
  }
  EXPECT_GT(peak, 16000);
  ASSERT_GT(last, first);
  int crossings = 0;
  for (size_t i = first + 1; i <= last; ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  // A quarter of a second of output samples, 110 periods in it.
  EXPECT_NEAR(double(last - first), 11025.0, 900.0);
  EXPECT_NEAR(crossings / 2.0 * 44100.0 / double(last - first), 440.0, 10.0);
  ASSERT_TRUE(alutInit(nullptr, nullptr));  // for TearDown
}

}  // namespace

#endif
