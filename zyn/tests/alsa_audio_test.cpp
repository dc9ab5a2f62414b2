// The "alsa" audio back-end against ALSA configurations of the test's own
// (a .asoundrc in a private HOME): the null device for open and close
// cycles, a file sink on a FIFO drained at the stream's real rate whose
// bytes must be exactly what the callback produced (at several buffer
// lengths, through under-runs and suspends, and through conversion when the
// device refuses the requested format), and a missing device passed over.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zyn/audio/audio_device.h"
#include "zyn/backends/alsa/alsa_lib.h"
#include "zyn/zyn.h"

namespace fs = std::filesystem;

namespace {

void set_env(const char *name, const char *value) {
  ZYN_putenv((std::string(name) + "=" + (value ? value : "")).c_str());
}

const char *const kAudioVars[] = {"ZYN_AUDIO_FREQUENCY", "ZYN_AUDIO_FORMAT", "ZYN_AUDIO_CHANNELS",
                                  "ZYN_AUDIO_SAMPLES"};

class AlsaAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    lib = zyn::alsa::library();
    if (!lib) GTEST_SKIP() << "the ALSA library cannot be loaded";
    saved = *lib;
    const char *home = ZYN_getenv("HOME");
    old_home = home ? home : "";
    static std::atomic<int> serial{0};
    dir = fs::temp_directory_path() /
          ("zyn_alsa_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    fs::create_directories(dir);
    set_env("HOME", dir.c_str());
    set_env("ZYN_AUDIODRIVER", "alsa");
    for (const char *v : kAudioVars) set_env(v, nullptr);
  }
  void TearDown() override {
    if (!lib) return;
    ZYN_CloseAudio();
    *lib = saved;
    set_env("HOME", old_home.empty() ? nullptr : old_home.c_str());
    set_env("ZYN_AUDIODRIVER", nullptr);
    lib->snd_config_update_free_global();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

 public:
  // Writes the configuration and makes the library read it afresh.
  void configure(const std::string &text) {
    std::ofstream(dir / ".asoundrc") << text;
    lib->snd_config_update_free_global();
  }

 protected:
  zyn::alsa::Alsa *lib = nullptr;
  zyn::alsa::Alsa saved;
  std::string old_home;
  fs::path dir;
};

// ---- the callback's stream -------------------------------------------

// Byte i of the stream every callback writes: a pattern that repeats only
// after 251 * 256 bytes, so lost or doubled blocks show.
// It starts with a non-zero byte, so the silence the device plays while
// the stream is still paused can be told from it.
uint8_t pattern_byte(uint64_t i) { return static_cast<uint8_t>((i * 7 + i / 251 + 1) & 0xFF); }

// The number of leading zero bytes: the silence played while paused, in
// whole periods of `unit` bytes.
size_t leading_silence(const std::vector<uint8_t> &bytes, size_t unit) {
  size_t n = 0;
  while (n < bytes.size() && bytes[n] == 0) ++n;
  return n - n % unit;
}

struct Producer {
  std::atomic<uint64_t> produced{0};
  std::atomic<int> calls{0};
  std::atomic<int64_t> max_lead{0};
  const std::atomic<uint64_t> *consumed = nullptr;
};
Producer *g_producer = nullptr;

void pattern_callback(void *, uint8_t *stream, int len) {
  Producer *p = g_producer;
  uint64_t at = p->produced.load();
  for (int i = 0; i < len; ++i) stream[i] = pattern_byte(at + static_cast<uint64_t>(i));
  p->produced.store(at + static_cast<uint64_t>(len));
  p->calls.fetch_add(1);
  if (p->consumed) {
    int64_t lead = static_cast<int64_t>(at + static_cast<uint64_t>(len) - p->consumed->load());
    if (lead > p->max_lead.load()) p->max_lead.store(lead);
  }
}

// Reads a FIFO at a fixed byte rate on a thread of its own; once told to
// hurry it reads as fast as the writer writes, until told to stop.
class FifoReader {
 public:
  FifoReader(const fs::path &path, uint32_t bytes_per_second)
      : path_(path), rate_(bytes_per_second) {}
  ~FifoReader() { stop(); }
  bool start() {
    unlink(path_.c_str());
    if (mkfifo(path_.c_str(), 0600) != 0) return false;
    fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd_ < 0) return false;
    fcntl(fd_, 1031 /* F_SETPIPE_SZ */, 4096);  // little slack between writer and reader
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void hurry() { hurry_.store(true); }
  void stop() {
    if (thread_.joinable()) {
      hurry_.store(true);
      stop_.store(true);
      thread_.join();
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  const std::atomic<uint64_t> &consumed() const { return total_; }
  std::vector<uint8_t> data() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }

 private:
  void run() {
    auto begin = std::chrono::steady_clock::now();
    uint8_t buf[65536];
    for (;;) {
      size_t allowed = sizeof buf;
      if (!hurry_.load()) {
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        uint64_t due = static_cast<uint64_t>(secs * rate_);
        allowed = due > total_.load() ? static_cast<size_t>(std::min<uint64_t>(due - total_.load(), sizeof buf)) : 0;
      }
      ssize_t n = allowed ? read(fd_, buf, allowed) : 0;
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.insert(data_.end(), buf, buf + n);
        total_.fetch_add(static_cast<uint64_t>(n));
        continue;
      }
      if (stop_.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  fs::path path_;
  uint32_t rate_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> hurry_{false}, stop_{false};
  std::atomic<uint64_t> total_{0};
  std::mutex mutex_;
  std::vector<uint8_t> data_;
};

std::string fifo_config(const fs::path &fifo) {
  return "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" + fifo.string() +
         "\"\n  format \"raw\"\n}\n";
}

// Waits (without a limit of its own; ctest has one) until pred holds.
template <class P>
void wait_until(P pred) {
  while (!pred()) ZYN_Delay(1);
}

TEST_F(AlsaAudio, NullDeviceOpensAndClosesAgainAndAgain) {
  configure("pcm.!default { type null }\n");
  EXPECT_NE(ZYN_ALSA_bootstrap.available(), 0);
  struct Request {
    int frequency;
    uint16_t format;
    uint8_t channels;
    uint16_t samples;
  } const requests[] = {{22050, ZYN_AUDIO_U8, 1, 512},     {44100, ZYN_AUDIO_S16LSB, 2, 1024},
                        {48000, ZYN_AUDIO_S16MSB, 2, 4096}, {11025, ZYN_AUDIO_S8, 1, 256},
                        {32000, ZYN_AUDIO_U16LSB, 4, 2048}, {44100, ZYN_AUDIO_S16LSB, 6, 1024}};
  for (int cycle = 0; cycle < 3; ++cycle)
    for (const Request &r : requests) {
      SCOPED_TRACE(std::to_string(r.frequency) + " Hz, format " + std::to_string(r.format) + ", " +
                   std::to_string(r.channels) + " channels, " + std::to_string(r.samples));
      Producer p;
      g_producer = &p;
      ZYN_AudioSpec want{}, got{};
      want.frequency = r.frequency;
      want.format = r.format;
      want.channels = r.channels;
      want.samples = r.samples;
      want.callback = pattern_callback;
      ASSERT_EQ(ZYN_OpenAudio(&want, &got), 0) << ZYN_GetError();
      char name[16];
      EXPECT_STREQ(ZYN_AudioDriverName(name, sizeof name), "alsa");
      EXPECT_EQ(got.frequency, r.frequency);
      EXPECT_EQ(got.format, r.format);
      EXPECT_EQ(got.channels, r.channels);
      EXPECT_EQ(got.samples, r.samples);
      EXPECT_EQ(got.size, static_cast<uint32_t>(r.samples * r.channels * ((r.format & 0xFF) / 8)));
      EXPECT_EQ(ZYN_GetAudioStatus(), 2);
      ZYN_PauseAudio(0);
      wait_until([&] { return p.calls.load() >= 3; });
      EXPECT_EQ(ZYN_GetAudioStatus(), 1);
      ZYN_CloseAudio();
      EXPECT_EQ(ZYN_GetAudioStatus(), 0);
    }
}

TEST_F(AlsaAudio, ChosenFirstWhenTheDeviceOpens) {
  configure("pcm.!default { type null }\n");
  set_env("ZYN_AUDIODRIVER", nullptr);
  ZYN_AudioSpec want{};
  want.callback = pattern_callback;
  Producer p;
  g_producer = &p;
  ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0) << ZYN_GetError();
  char name[16];
  EXPECT_STREQ(ZYN_AudioDriverName(name, sizeof name), "alsa");
  // The defaults of the core, which the null device takes as they are.
  EXPECT_EQ(want.samples, 1024);
  EXPECT_EQ(want.size, 4096u);
  // Named otherwise, the other back-end is used.
  ZYN_CloseAudio();
  set_env("ZYN_AUDIODRIVER", "dummy");
  want = ZYN_AudioSpec{};
  want.callback = pattern_callback;
  ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0) << ZYN_GetError();
  EXPECT_STREQ(ZYN_AudioDriverName(name, sizeof name), "dummy");
}

TEST_F(AlsaAudio, PassedOverWithoutADevice) {
  configure("pcm.!default { type hw card 29 }\n");
  EXPECT_EQ(ZYN_ALSA_bootstrap.available(), 0);
  ZYN_AudioSpec want{};
  want.callback = pattern_callback;
  EXPECT_EQ(ZYN_OpenAudio(&want, nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "No available audio device");
  // Unnamed, the table goes on to the next back-end.
  set_env("ZYN_AUDIODRIVER", nullptr);
  const ZYN_AudioBackendEntry *const list[] = {&ZYN_ALSA_bootstrap, &ZYN_DUMMY_bootstrap, nullptr};
  zyn::audio::set_backend_list(list);
  EXPECT_EQ(ZYN_AudioInit(nullptr), 0);
  EXPECT_EQ(zyn::audio::current_device(), nullptr);
  ZYN_AudioQuit();
  zyn::audio::set_backend_list(nullptr);
}

// ---- real-time capture -------------------------------------------------

struct Capture {
  std::vector<uint8_t> bytes;
  uint64_t produced;
  int64_t max_lead;
  ZYN_AudioSpec granted;
};

// Plays the pattern through the FIFO sink until `bytes` have been read at
// the stream's own rate, then closes.
Capture play_through_fifo(AlsaAudio *t, const fs::path &dir, ZYN_AudioSpec want, bool granted,
                          uint32_t device_bytes_per_second, uint64_t bytes) {
  Capture c{};
  const fs::path fifo = dir / "sink.fifo";
  FifoReader reader(fifo, device_bytes_per_second);
  EXPECT_TRUE(reader.start());
  t->configure(fifo_config(fifo));
  Producer p;
  p.consumed = &reader.consumed();
  g_producer = &p;
  want.callback = pattern_callback;
  ZYN_AudioSpec got{};
  if (ZYN_OpenAudio(&want, granted ? &got : nullptr) != 0) {
    ADD_FAILURE() << ZYN_GetError();
    return c;
  }
  c.granted = granted ? got : want;
  ZYN_PauseAudio(0);
  wait_until([&] { return reader.consumed().load() >= bytes; });
  reader.hurry();  // the writer must not block while it is being closed
  ZYN_CloseAudio();
  reader.stop();
  c.bytes = reader.data();
  c.produced = p.produced.load();
  c.max_lead = p.max_lead.load();
  return c;
}

TEST_F(AlsaAudio, SinkReceivesExactlyTheCallbackOutputInRealTime) {
  for (uint16_t samples : {256, 1024, 4096}) {
    SCOPED_TRACE(std::to_string(samples) + " samples");
    ZYN_AudioSpec want{};
    want.frequency = 48000;
    want.format = ZYN_AUDIO_S16LSB;
    want.channels = 2;
    want.samples = samples;
    const uint32_t rate = 48000 * 4;
    Capture c = play_through_fifo(this, dir, want, true, rate, rate * 3 / 4);
    ASSERT_EQ(c.granted.samples, samples);
    const uint64_t period = c.granted.size;
    ASSERT_GE(c.bytes.size(), static_cast<size_t>(rate * 3 / 4));
    size_t silence = leading_silence(c.bytes, period);
    ASSERT_LE(c.bytes.size() - silence, c.produced);
    for (size_t i = silence; i < c.bytes.size(); ++i)
      ASSERT_EQ(c.bytes[i], pattern_byte(i - silence)) << "byte " << i;
    // The device paces the callback: it never runs ahead of the reader by
    // more than the periods in flight (the callback's, the device's two
    // and the sink's own buffer) and the FIFO.
    EXPECT_LE(c.max_lead, static_cast<int64_t>(5 * period + 4096 + 65536 / 16)) << "period " << period;
  }
}

// Stand-ins for a device that under-runs and is suspended now and then.
zyn::alsa::Alsa g_real;
std::atomic<int> g_writes{0}, g_prepares{0}, g_resumes{0};

zyn::alsa::snd_pcm_sframes_t flaky_writei(zyn::alsa::snd_pcm_t *pcm, const void *buf,
                                          zyn::alsa::snd_pcm_uframes_t frames) {
  int n = g_writes.fetch_add(1);
  if (n % 7 == 3) return -zyn::alsa::kEPIPE;      // under-run: nothing taken
  if (n % 11 == 5) return -zyn::alsa::kESTRPIPE;  // suspended
  if (n % 5 == 1 && frames > 1) frames /= 2;      // a short write
  return g_real.snd_pcm_writei(pcm, buf, frames);
}
int counting_prepare(zyn::alsa::snd_pcm_t *pcm) {
  g_prepares.fetch_add(1);
  return g_real.snd_pcm_prepare(pcm);
}
int slow_resume(zyn::alsa::snd_pcm_t *) {
  // Not resumable at once, then not at all: the device is prepared instead.
  return g_resumes.fetch_add(1) % 3 < 2 ? -zyn::alsa::kEAGAIN : -38;
}

TEST_F(AlsaAudio, UnderrunsAndSuspendsLoseNothing) {
  g_real = *lib;
  g_writes = g_prepares = g_resumes = 0;
  lib->snd_pcm_writei = flaky_writei;
  lib->snd_pcm_prepare = counting_prepare;
  lib->snd_pcm_resume = slow_resume;
  ZYN_AudioSpec want{};
  want.frequency = 44100;
  want.format = ZYN_AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 512;
  const uint32_t rate = 44100 * 4;
  Capture c = play_through_fifo(this, dir, want, true, rate, rate / 2);
  EXPECT_GE(g_prepares.load(), 2);
  EXPECT_GE(g_resumes.load(), 1);
  ASSERT_GE(c.bytes.size(), static_cast<size_t>(rate / 2));
  size_t silence = leading_silence(c.bytes, c.granted.size);
  ASSERT_LE(c.bytes.size() - silence, c.produced);
  for (size_t i = silence; i < c.bytes.size(); ++i)
    ASSERT_EQ(c.bytes[i], pattern_byte(i - silence)) << "byte " << i;
}

int only_s16le(zyn::alsa::snd_pcm_t *pcm, zyn::alsa::snd_pcm_hw_params_t *hw, int format) {
  return format == zyn::alsa::kFormatS16LE ? g_real.snd_pcm_hw_params_test_format(pcm, hw, format)
                                           : -22;
}

TEST_F(AlsaAudio, RefusedFormatIsConvertedOnTheWay) {
  g_real = *lib;
  lib->snd_pcm_hw_params_test_format = only_s16le;
  ZYN_AudioSpec want{};
  want.frequency = 8000;
  want.format = ZYN_AUDIO_U8;
  want.channels = 1;
  want.samples = 256;
  const uint32_t rate = 8000 * 2;  // what the device plays: 16-bit
  Capture c = play_through_fifo(this, dir, want, false, rate, rate / 4);
  ASSERT_GE(c.bytes.size(), static_cast<size_t>(rate / 4));
  ASSERT_EQ(c.bytes.size() % 2, 0u);
  // Silence while paused: unsigned 0x80 bytes, converted to zero words.
  size_t silence = 0;
  while (silence + 1 < c.bytes.size() && c.bytes[silence] == 0 && c.bytes[silence + 1] == 0)
    silence += 2;
  silence -= silence % 512;  // whole device periods
  // Each unsigned byte b became the signed little-endian word (b - 128) << 8.
  for (size_t i = silence; i + 1 < c.bytes.size(); i += 2) {
    ASSERT_EQ(c.bytes[i], 0) << i;
    ASSERT_EQ(c.bytes[i + 1], static_cast<uint8_t>(pattern_byte((i - silence) / 2) ^ 0x80)) << i;
  }
}

}  // namespace

#endif
