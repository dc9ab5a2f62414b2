// The Windows audio back-ends, DirectSound and waveOut, on the machine's real
// sound service: what each makes of the requested format and buffer length,
// the mixing thread streaming through it (pause included), conversion on the
// way in, closing and reopening, and the formats they refuse. Where the
// machine has no sound device the tests that need one are skipped with the
// reason.
#ifdef _WIN32

#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/audio/audio_device.h"
#include "zyn/zyn.h"

namespace {

const char *const kAudioVars[] = {"ZYN_AUDIODRIVER", "ZYN_AUDIO_FREQUENCY", "ZYN_AUDIO_FORMAT",
                                  "ZYN_AUDIO_CHANNELS", "ZYN_AUDIO_SAMPLES"};

void set_env(const char *name, const char *value) {
  std::string text = std::string(name) + "=" + (value ? value : "");
  ZYN_putenv(text.c_str());
}

// Waits (without a time limit of its own; ctest has one) until `pred` holds.
template <class P>
void wait_until(P pred) {
  while (!pred()) ZYN_Delay(1);
}

const ZYN_AudioBackendEntry *real_entry(const std::string &name) {
  return name == "dsound" ? &ZYN_DSOUND_bootstrap : &ZYN_WAVEOUT_bootstrap;
}

// Errors that mean the machine has no sound device to open, as opposed to a
// back-end that refused what it should take.
bool no_device_error(const std::string &e) {
  if (e == "No available audio device") return true;
  if (e.rfind("DirectSoundCreate: ", 0) == 0) return true;
  const MMRESULT codes[] = {MMSYSERR_NODRIVER, MMSYSERR_BADDEVICEID, MMSYSERR_ALLOCATED,
                            MMSYSERR_NOTENABLED, MMSYSERR_ERROR};
  for (MMRESULT code : codes) {
    char text[256] = "";
    waveOutGetErrorTextA(code, text, sizeof text);
    if (e == std::string("waveOutOpen(): ") + text) return true;
  }
  return false;
}

#define OPEN_OR_SKIP(want, got)                                                   \
  do {                                                                            \
    if (ZYN_OpenAudio((want), (got)) != 0) {                                      \
      std::string error_ = ZYN_GetError();                                        \
      if (no_device_error(error_)) GTEST_SKIP() << "no sound device: " << error_; \
      FAIL() << error_;                                                           \
    }                                                                             \
  } while (0)

// The callback writes `pattern` over the whole buffer.
struct Source {
  std::vector<uint8_t> pattern{0x11, 0x22};
  std::atomic<int> calls{0};
  std::atomic<int> last_len{-1};
};

void pattern_callback(void *user, uint8_t *stream, int32_t len) {
  Source *s = static_cast<Source *>(user);
  for (int32_t i = 0; i < len; ++i) stream[i] = s->pattern[static_cast<size_t>(i) % s->pattern.size()];
  s->last_len.store(len);
  s->calls.fetch_add(1);
}

// A request for src's pattern at a rate, format and buffer length.
ZYN_AudioSpec request(Source &src, int frequency, uint16_t format, uint16_t samples, uint8_t channels = 2) {
  ZYN_AudioSpec want{};
  want.frequency = frequency;
  want.format = format;
  want.channels = channels;
  want.samples = samples;
  want.callback = pattern_callback;
  want.user_param = &src;
  return want;
}

// Stands between the core and a real back-end: counts the mixing thread's
// passes, sorts what each played buffer holds and notes the mixing thread's
// priority.
struct Probe {
  const ZYN_AudioBackendEntry *real = nullptr;
  void (*thread_setup)(ZYN_AudioDevice *) = nullptr;
  uint8_t *(*next_buffer)(ZYN_AudioDevice *) = nullptr;
  void (*play)(ZYN_AudioDevice *) = nullptr;
  std::vector<uint8_t> expect;  // what a played buffer of the callback's data holds
  uint8_t *current = nullptr;   // mixing thread only
  std::atomic<int> passes{0};
  std::atomic<int> played_data{0};
  std::atomic<int> played_silence{0};
  std::atomic<int> played_other{0};
  std::atomic<int> priority{THREAD_PRIORITY_ERROR_RETURN};
  bool swallow = false;  // keep buffers from the device, as a device that stopped would
};
Probe *g_probe = nullptr;

void probe_thread_setup(ZYN_AudioDevice *dev) {
  if (g_probe->thread_setup) g_probe->thread_setup(dev);
  g_probe->priority.store(GetThreadPriority(GetCurrentThread()));
}

uint8_t *probe_next_buffer(ZYN_AudioDevice *dev) {
  g_probe->current = g_probe->next_buffer(dev);
  g_probe->passes.fetch_add(1);
  return g_probe->current;
}

void probe_play(ZYN_AudioDevice *dev) {
  const uint8_t *p = g_probe->current;
  const uint32_t n = dev->spec.size;
  bool silent = true, data = true;
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i] != dev->spec.silence) silent = false;
    if (p[i] != g_probe->expect[i % g_probe->expect.size()]) data = false;
  }
  (data ? g_probe->played_data : silent ? g_probe->played_silence : g_probe->played_other).fetch_add(1);
  if (!g_probe->swallow) g_probe->play(dev);
}

ZYN_AudioDevice *probe_create(int index) {
  ZYN_AudioDevice *dev = g_probe->real->create(index);
  if (!dev) return nullptr;
  g_probe->thread_setup = dev->thread_setup;
  g_probe->next_buffer = dev->next_buffer;
  g_probe->play = dev->play;
  dev->thread_setup = probe_thread_setup;
  dev->next_buffer = probe_next_buffer;
  dev->play = probe_play;
  return dev;
}

int probe_available() { return g_probe->real->available(); }

// Opens one back-end by name; use_probe() routes the open through a Probe.
class BackendTest : public ::testing::Test {
 protected:
  virtual const char *backend() const = 0;
  void SetUp() override {
    for (const char *v : kAudioVars) set_env(v, nullptr);
    set_env("ZYN_AUDIODRIVER", backend());
    probe_.real = real_entry(backend());
    g_probe = &probe_;
    entry_ = {backend(), "probe", probe_available, probe_create};
    list_[0] = &entry_;
    list_[1] = nullptr;
  }
  void TearDown() override {
    ZYN_CloseAudio();
    zyn::audio::set_backend_list(nullptr);
    zyn::audio::set_app_window(nullptr);
    g_probe = nullptr;
    for (const char *v : kAudioVars) set_env(v, nullptr);
  }
  void use_probe() { zyn::audio::set_backend_list(list_); }
  bool is_waveout() const { return std::strcmp(backend(), "waveout") == 0; }

  Probe probe_;
  ZYN_AudioBackendEntry entry_{};
  const ZYN_AudioBackendEntry *list_[2]{};
};

class WindowsBackend : public BackendTest, public ::testing::WithParamInterface<const char *> {
 protected:
  const char *backend() const override { return GetParam(); }
};

class WaveOut : public BackendTest {
 protected:
  const char *backend() const override { return "waveout"; }
};

TEST(WindowsAudioTable, PrefersDirectSoundThenWaveOut) {
  const ZYN_AudioBackendEntry *const *list = zyn::audio::backend_list();
  std::vector<std::string> names;
  for (int i = 0; list[i]; ++i) names.emplace_back(list[i]->name);
  EXPECT_EQ(names, (std::vector<std::string>{"dsound", "waveout", "disk", "dummy"}));
  EXPECT_STREQ(list[0]->description, "Win95/98/2000 DirectSound");
  EXPECT_STREQ(list[1]->description, "Win95/98/NT/2000 WaveOut");
  EXPECT_NE(ZYN_WAVEOUT_bootstrap.available(), 0);

  // Without a name the first available back-end is chosen.
  set_env("ZYN_AUDIODRIVER", nullptr);
  ASSERT_EQ(ZYN_AudioInit(nullptr), 0);
  char name[32];
  ASSERT_NE(ZYN_AudioDriverName(name, sizeof name), nullptr) << ZYN_GetError();
  EXPECT_STREQ(name, ZYN_DSOUND_bootstrap.available() ? "dsound" : "waveout");
  ZYN_AudioQuit();
}

TEST_P(WindowsBackend, RefusesWidthsOtherThan8And16) {
  if (!probe_.real->available()) GTEST_SKIP() << backend() << " is not available here";
  for (uint16_t format : {uint16_t{0x0020}, uint16_t{0x8020}, uint16_t{0x000C}, uint16_t{0}}) {
    SCOPED_TRACE(format);
    ZYN_AudioDevice *dev = probe_.real->create(0);
    ASSERT_NE(dev, nullptr);
    ZYN_AudioSpec spec{};
    spec.frequency = 22050;
    spec.format = format;
    spec.channels = 2;
    spec.samples = 1024;
    spec.callback = pattern_callback;
    ZYN_ClearError();
    EXPECT_EQ(dev->open(dev, &spec), -1);
    EXPECT_STREQ(ZYN_GetError(), "Unsupported audio format");
    dev->destroy(dev);
  }
}

TEST_P(WindowsBackend, ObtainedSpecAndCallbackLength) {
  struct Case {
    uint16_t format;
    int frequency;
    uint8_t channels;
    uint16_t samples;
    uint16_t expect_format;
    uint16_t expect_samples_waveout;  // raised to a quarter second, in fours
    uint16_t expect_samples_dsound;   // as asked
  };
  const Case cases[] = {
      {ZYN_AUDIO_S16MSB, 22050, 2, 1024, ZYN_AUDIO_S16LSB, 5512, 1024},
      {ZYN_AUDIO_U16LSB, 44100, 1, 2048, ZYN_AUDIO_S16LSB, 11028, 2048},
      {ZYN_AUDIO_S8, 11025, 2, 512, ZYN_AUDIO_U8, 2756, 512},
      {ZYN_AUDIO_U8, 22050, 1, 8192, ZYN_AUDIO_U8, 8192, 8192},
      {ZYN_AUDIO_S16LSB, 8000, 2, 0, ZYN_AUDIO_S16LSB, 2000, 512},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << c.format << std::dec << " at "
                                    << c.frequency << " Hz, " << int(c.channels) << " ch");
    Source src;
    ZYN_AudioSpec want = request(src, c.frequency, c.format, c.samples, c.channels);
    ZYN_AudioSpec got{};
    OPEN_OR_SKIP(&want, &got);
    const uint16_t samples = is_waveout() ? c.expect_samples_waveout : c.expect_samples_dsound;
    EXPECT_EQ(got.format, c.expect_format);
    EXPECT_EQ(got.silence, c.expect_format == ZYN_AUDIO_U8 ? 0x80 : 0);
    EXPECT_EQ(got.frequency, c.frequency);
    EXPECT_EQ(got.channels, c.channels);
    EXPECT_EQ(got.samples, samples);
    EXPECT_EQ(got.size, uint32_t((c.expect_format & 0xFF) / 8) * c.channels * samples);
    EXPECT_EQ(got.callback, pattern_callback);
    // The caller's record learns the back-end's buffer length.
    EXPECT_EQ(want.samples, samples);
    EXPECT_EQ(want.size, uint32_t((c.format & 0xFF) / 8) * c.channels * samples);

    ZYN_PauseAudio(0);
    wait_until([&] { return src.calls.load() >= 2; });
    EXPECT_EQ(src.last_len.load(), int32_t(got.size));
    ZYN_CloseAudio();
    EXPECT_EQ(ZYN_GetAudioStatus(), ZYN_AUDIO_STOPPED);
  }
}

TEST_P(WindowsBackend, StreamsPausesAndResumes) {
  use_probe();
  Source src;
  probe_.expect = src.pattern;
  ZYN_AudioSpec want = request(src, 22050, ZYN_AUDIO_S16LSB, 512);
  ZYN_AudioSpec got{};
  OPEN_OR_SKIP(&want, &got);
  char name[32];
  EXPECT_STREQ(ZYN_AudioDriverName(name, sizeof name), backend());

  // Paused at first: the back-end is fed silence, the callback is not run.
  EXPECT_EQ(ZYN_GetAudioStatus(), ZYN_AUDIO_PAUSED);
  wait_until([&] { return probe_.played_silence.load() >= 2; });
  EXPECT_EQ(src.calls.load(), 0);
  EXPECT_EQ(probe_.priority.load(), THREAD_PRIORITY_HIGHEST);

  ZYN_PauseAudio(0);
  EXPECT_EQ(ZYN_GetAudioStatus(), ZYN_AUDIO_PLAYING);
  wait_until([&] { return probe_.played_data.load() >= 4; });
  EXPECT_GE(src.calls.load(), 4);

  // A pause takes effect at the next pass; the stream itself goes on.
  ZYN_PauseAudio(1);
  const int at_pause = probe_.passes.load();
  wait_until([&] { return probe_.passes.load() >= at_pause + 2; });
  const int calls = src.calls.load();
  const int silent = probe_.played_silence.load();
  wait_until([&] { return probe_.played_silence.load() >= silent + 3; });
  EXPECT_EQ(src.calls.load(), calls);

  ZYN_PauseAudio(0);
  const int data = probe_.played_data.load();
  wait_until([&] { return probe_.played_data.load() >= data + 3; });
  EXPECT_GT(src.calls.load(), calls);
  EXPECT_EQ(probe_.played_other.load(), 0);
  ZYN_CloseAudio();
  EXPECT_EQ(ZYN_GetAudioStatus(), ZYN_AUDIO_STOPPED);
}

// Without a granted record, big-endian words from the callback reach the
// back-end byte-swapped, one converted block per back-end buffer.
TEST_P(WindowsBackend, ConvertsTheCallersFormat) {
  use_probe();
  Source src;
  src.pattern = {0x12, 0x34, 0x56, 0x78};
  probe_.expect = {0x34, 0x12, 0x78, 0x56};
  ZYN_AudioSpec want = request(src, 22050, ZYN_AUDIO_S16MSB, 1024);
  OPEN_OR_SKIP(&want, nullptr);
  ZYN_PauseAudio(0);
  wait_until([&] { return probe_.played_data.load() >= 3; });
  EXPECT_EQ(src.last_len.load(), int32_t(want.size));
  EXPECT_EQ(probe_.played_other.load(), 0);
}

// Each round opens by name through the built-in table, and closing ends the
// mixing thread whether it was waiting on the device, paused or playing.
TEST_P(WindowsBackend, ClosesAndReopens) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Source src;
    ZYN_AudioSpec want = request(src, round % 2 ? 44100 : 22050, ZYN_AUDIO_S16LSB, 256);
    OPEN_OR_SKIP(&want, nullptr);
    char name[32];
    EXPECT_STREQ(ZYN_AudioDriverName(name, sizeof name), backend());
    switch (round % 3) {
      case 0:  // closed at once, the thread barely started
        break;
      case 1:  // closed while paused
        ZYN_Delay(20);
        break;
      case 2:  // closed while playing
        ZYN_PauseAudio(0);
        wait_until([&] { return src.calls.load() >= 2; });
        break;
    }
    ZYN_CloseAudio();
    EXPECT_EQ(ZYN_GetAudioStatus(), ZYN_AUDIO_STOPPED);
  }
}

// At rates whose quarter second does not fit the 16-bit frame count the
// buffer takes the largest count of whole fours that does, never a count
// that wrapped to nothing.
TEST_F(WaveOut, QuarterSecondStaysInsideTheFrameCount) {
  Source src;
  ZYN_AudioSpec want = request(src, 262144, ZYN_AUDIO_S16LSB, 1024);
  ZYN_AudioSpec got{};
  if (ZYN_OpenAudio(&want, &got) != 0) {
    std::string error = ZYN_GetError();
    char text[256] = "";
    waveOutGetErrorTextA(WAVERR_BADFORMAT, text, sizeof text);
    if (error == std::string("waveOutOpen(): ") + text) GTEST_SKIP() << "the device refuses the rate: " << error;
    if (no_device_error(error)) GTEST_SKIP() << "no sound device: " << error;
    FAIL() << error;
  }
  EXPECT_EQ(got.samples, 65532);
  EXPECT_EQ(got.size, 65532u * 4);
  ZYN_PauseAudio(0);
  wait_until([&] { return src.calls.load() >= 2; });
  EXPECT_EQ(src.last_len.load(), int32_t(got.size));
}

// A device that stops handing buffers back holds the mixing thread in its
// wait; closing still ends it.
TEST_F(WaveOut, ClosesWhenTheDeviceStopsAnswering) {
  use_probe();
  probe_.swallow = true;
  Source src;
  probe_.expect = src.pattern;
  ZYN_AudioSpec want = request(src, 22050, ZYN_AUDIO_S16LSB, 0);
  OPEN_OR_SKIP(&want, nullptr);
  ZYN_PauseAudio(0);
  // The first buffer passes on the semaphore's initial count; the second
  // pass waits for a buffer that never comes back. (The first pass may have
  // run before the pause was lifted, so buffers are counted whatever they
  // hold.)
  wait_until([&] { return probe_.passes.load() >= 2; });
  ZYN_CloseAudio();
  EXPECT_EQ(ZYN_GetAudioStatus(), ZYN_AUDIO_STOPPED);
  EXPECT_EQ(probe_.passes.load(), 2);
  EXPECT_EQ(probe_.played_data.load() + probe_.played_silence.load(), 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, WindowsBackend, ::testing::Values("dsound", "waveout"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

// DirectSound follows the window the video side hands over, also while it
// streams: priority level with a window, normal level with the desktop. A
// message-only window stands in for the application's (it needs no display).
TEST(DirectSoundWindow, StreamsWhileTheWindowComesAndGoes) {
  if (!ZYN_DSOUND_bootstrap.available()) GTEST_SKIP() << "DirectSound is not available here";
  HWND window = CreateWindowExA(0, "STATIC", "zyn audio test", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (!window) GTEST_SKIP() << "no window can be made here (error " << GetLastError() << ")";
  set_env("ZYN_AUDIODRIVER", "dsound");
  zyn::audio::set_app_window(window);

  Source src;
  ZYN_AudioSpec want = request(src, 22050, ZYN_AUDIO_S16LSB, 512);
  bool opened = ZYN_OpenAudio(&want, nullptr) == 0;
  std::string error = opened ? "" : ZYN_GetError();
  if (opened) {
    ZYN_PauseAudio(0);
    wait_until([&] { return src.calls.load() >= 3; });
    zyn::audio::set_app_window(nullptr);
    int calls = src.calls.load();
    wait_until([&] { return src.calls.load() >= calls + 3; });
    zyn::audio::set_app_window(window);
    calls = src.calls.load();
    wait_until([&] { return src.calls.load() >= calls + 3; });
    ZYN_CloseAudio();
  }
  zyn::audio::set_app_window(nullptr);
  DestroyWindow(window);
  set_env("ZYN_AUDIODRIVER", nullptr);
  if (!opened) {
    if (no_device_error(error)) GTEST_SKIP() << "no sound device: " << error;
    FAIL() << error;
  }
}

// Plays a frame counter through DirectSound for a while, for a sink outside
// the program to check (scripts/win-audio-paced.sh): the sound service's
// output goes into a pipe read at a fixed byte rate, and what arrives must be
// the counter, every frame once and in order. Runs only when the script asks
// for it (ZYN_TEST_PACED_SAMPLES, the buffer length in frames).
struct Counter {
  std::atomic<uint32_t> frame{0};
};

void counter_callback(void *user, uint8_t *stream, int32_t len) {
  Counter *c = static_cast<Counter *>(user);
  uint32_t n = c->frame.load();
  for (int32_t i = 0; i + 4 <= len; i += 4, ++n) {
    const uint16_t left = static_cast<uint16_t>(0x8000u | (n & 0x7FFFu));
    const uint16_t right = static_cast<uint16_t>(0x8000u | ((n >> 15) & 0x7FFFu));
    stream[i] = static_cast<uint8_t>(left);
    stream[i + 1] = static_cast<uint8_t>(left >> 8);
    stream[i + 2] = static_cast<uint8_t>(right);
    stream[i + 3] = static_cast<uint8_t>(right >> 8);
  }
  c->frame.store(n);
}

TEST(DirectSoundPaced, PlaysAFrameCounter) {
  const char *samples = std::getenv("ZYN_TEST_PACED_SAMPLES");
  if (!samples || !*samples) GTEST_SKIP() << "run by scripts/win-audio-paced.sh";
  const char *seconds_text = std::getenv("ZYN_TEST_PACED_SECONDS");
  const int seconds = seconds_text && *seconds_text ? std::atoi(seconds_text) : 4;
  const char *rate_text = std::getenv("ZYN_TEST_PACED_RATE");
  const int rate = rate_text && *rate_text ? std::atoi(rate_text) : 44100;
  set_env("ZYN_AUDIODRIVER", "dsound");
  Counter counter;
  ZYN_AudioSpec want{};
  want.frequency = rate;
  want.format = ZYN_AUDIO_S16LSB;
  want.channels = 2;
  want.samples = static_cast<uint16_t>(std::atoi(samples));
  want.callback = counter_callback;
  want.user_param = &counter;
  ZYN_AudioSpec got{};
  ASSERT_EQ(ZYN_OpenAudio(&want, &got), 0) << ZYN_GetError();
  ASSERT_EQ(got.samples, want.samples);
  const uint32_t start = ZYN_GetTicks();
  ZYN_PauseAudio(0);
  ZYN_Delay(static_cast<uint32_t>(seconds) * 1000u);
  const uint32_t frames = counter.frame.load();
  const uint32_t elapsed = ZYN_GetTicks() - start;
  ZYN_CloseAudio();
  set_env("ZYN_AUDIODRIVER", nullptr);
  std::printf("paced: %u frames in %u ms\n", frames, elapsed);
  // The callback kept pace with the sink (which the pipe holds to real time).
  EXPECT_GE(static_cast<uint64_t>(frames) * 1000u, static_cast<uint64_t>(elapsed) * static_cast<uint64_t>(rate) * 95u / 100u);
}

}  // namespace

#endif  // _WIN32
