// The audio device: defaults from the environment, the silent and disk
// back-ends, the mixing thread with its lock and pause, conversion on the
// way to a back-end that changes the format, and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zyn/audio/audio_device.h"
#include "zyn/zyn.h"

namespace {

namespace fs = std::filesystem;

// The fixture clears these before and after each test, so one test's settings cannot reach the
// next. A test that sets a further variable has to list it here too.
const char *const kAudioVars[] = {"ZYN_AUDIODRIVER",    "ZYN_AUDIO_FREQUENCY", "ZYN_AUDIO_FORMAT",
                                  "ZYN_AUDIO_CHANNELS", "ZYN_AUDIO_SAMPLES",   "ZYN_DISKAUDIOFILE",
                                  "ZYN_DISKAUDIODELAY"};

// A null `value` is allowed, which is how the fixture clears a variable; the conditional keeps a
// null pointer from being appended to the string.
void set_env(const char *name, const char *value) {
  std::string text = std::string(name) + "=" + (value ? value : "");
  ZYN_putenv(text.c_str());
}

// Waits (without a time limit of its own; ctest has one) until `pred` holds.
template <class P>
void wait_until(P pred) {
  while (!pred()) ZYN_Delay(1);
}

// Each test starts with the variables cleared and the dummy driver selected, so a test that needs
// another back-end changes ZYN_AUDIODRIVER in its own body. TearDown also runs after an ASSERT has
// left the body early, so a device left open there is still closed.
class AudioDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : kAudioVars) set_env(v, nullptr);
    set_env("ZYN_AUDIODRIVER", "dummy");
  }
  void TearDown() override {
    // Closed first, while the back-end list and the environment are still those the device was
    // opened with. Many tests have closed the device already, so a second close has to be
    // harmless.
    ZYN_CloseAudio();
    // Drops a list installed by a test; otherwise the recorder or the portable list would still be
    // in force for the next test.
    zyn::audio::set_backend_list(nullptr);
    for (const char *v : kAudioVars) set_env(v, nullptr);
  }
};

void silent_callback(void *, uint8_t *, int32_t) {}

// Shared between the mixing thread, which runs the callback, and the test thread, which polls;
// hence the atomics. `inside` is 1 for as long as the callback runs. `overlaps` is raised by the
// test, not by the callback, when it sees activity while it holds the lock itself.
struct Counter {
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> last_len{0};
};

// Sets `inside` before anything else and clears it last, so a thread that looks at any moment in
// between sees a callback in progress. `calls` goes up only once the lock has been taken and
// released again, so a callback stuck on the lock would never be counted.
void counting_callback(void *user, uint8_t *, int32_t len) {
  Counter *c = static_cast<Counter *>(user);
  c->inside.store(1);
  c->last_len.store(len);
  // The callback may take the lock itself without blocking.
  ZYN_LockAudio();
  ZYN_UnlockAudio();
  c->calls.fetch_add(1);
  c->inside.store(0);
}

// With a null second argument the chosen values are written back into `want`, which is where the
// test reads them.
TEST_F(AudioDevice, ZeroSpecGetsTheDefaults) {
  ZYN_AudioSpec want{};
  want.callback = silent_callback;
  ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0) << ZYN_GetError();
  EXPECT_EQ(want.frequency, 22050);
  EXPECT_EQ(want.format, ZYN_AUDIO_S16LSB);
  EXPECT_EQ(want.channels, 2);
  EXPECT_EQ(want.samples, 1024);
  // 1024 frames of 2 channels and 2 bytes each: 1024 x 4 = 4096.
  EXPECT_EQ(want.size, 4096u);
  EXPECT_EQ(want.silence, 0);
  char name[16];
  EXPECT_STREQ(ZYN_AudioDriverName(name, sizeof name), "dummy");
  EXPECT_EQ(ZYN_GetAudioStatus(), ZYN_AUDIO_PAUSED);
  // 4096 bytes at 22050 frames of 4 bytes each: 46 ms after the first two passes.
  EXPECT_EQ(zyn::audio::dummy_write_delay(zyn::audio::current_device()), 46u);
  ZYN_CloseAudio();
  EXPECT_EQ(ZYN_GetAudioStatus(), ZYN_AUDIO_STOPPED);
  EXPECT_EQ(ZYN_AudioDriverName(name, sizeof name), nullptr);
}

TEST_F(AudioDevice, EnvironmentDefaults) {
  struct Case {
    const char *format_text;
    uint16_t format;
  };
  // The last three rows are names that match nothing and fall back to signed 16-bit little-endian.
  // "u8" is among them, so the match is case-sensitive. U16SYS resolves to the little-endian
  // format.
  const Case cases[] = {
      {"U16MSB", ZYN_AUDIO_U16MSB}, {"S16MSB", ZYN_AUDIO_S16MSB}, {"S16LSB", ZYN_AUDIO_S16LSB},
      {"U16SYS", ZYN_AUDIO_U16LSB}, {"S16", ZYN_AUDIO_S16LSB},    {"U8", ZYN_AUDIO_U8},
      {"S8", ZYN_AUDIO_S8},         {"X16", ZYN_AUDIO_S16LSB},    {"S12", ZYN_AUDIO_S16LSB},
      {"u8", ZYN_AUDIO_S16LSB},
  };
  set_env("ZYN_AUDIO_FREQUENCY", "44100");
  set_env("ZYN_AUDIO_CHANNELS", "1");
  set_env("ZYN_AUDIO_SAMPLES", "128");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format_text);
    set_env("ZYN_AUDIO_FORMAT", c.format_text);
    // A fresh spec for each case: the open fills in the fields, and a format left from the
    // previous case would no longer ask for the default.
    ZYN_AudioSpec want{};
    want.callback = silent_callback;
    ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0) << ZYN_GetError();
    EXPECT_EQ(want.format, c.format);
    EXPECT_EQ(want.frequency, 44100);
    EXPECT_EQ(want.channels, 1);
    EXPECT_EQ(want.samples, 128);
    // Only unsigned 8-bit has a non-zero silence value; the unsigned 16-bit formats are expected
    // to report 0 as well.
    EXPECT_EQ(want.silence, c.format == ZYN_AUDIO_U8 ? 0x80 : 0);
    ZYN_CloseAudio();
  }
  // Without ZYN_AUDIO_SAMPLES: a power of two of about 46 ms.
  set_env("ZYN_AUDIO_SAMPLES", nullptr);
  ZYN_AudioSpec want{};
  want.callback = silent_callback;
  ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0);
  // The rate is still 44100 from the environment: 44.1 frames per ms x 46 ms is about 2029, and
  // the next power of two is 2048. At 22050 the same rule gives about 1014 and so 1024.
  EXPECT_EQ(want.samples, 2048);
}

// Each case starts from a zeroed spec with a single bad field, so the message can only come from
// that field. A failed open must also leave no device behind, or the next case would be told that
// the device is already opened.
TEST_F(AudioDevice, OpenFailures) {
  ZYN_AudioSpec want{};
  want.callback = silent_callback;
  want.channels = 3;
  EXPECT_EQ(ZYN_OpenAudio(&want, nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "1 (mono) and 2 (stereo) channels supported");

  want = ZYN_AudioSpec{};
  EXPECT_EQ(ZYN_OpenAudio(&want, nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "ZYN_OpenAudio() passed a NULL callback");

  want = ZYN_AudioSpec{};
  want.callback = silent_callback;
  want.frequency = -8000;
  EXPECT_EQ(ZYN_OpenAudio(&want, nullptr), -1);
  // `rfind` with position 0 is a prefix test; what follows the prefix in the message is left open.
  EXPECT_EQ(std::string(ZYN_GetError()).rfind("Invalid audio frequency", 0), 0u);

  want = ZYN_AudioSpec{};
  want.callback = silent_callback;
  want.format = 0x8020;
  EXPECT_EQ(ZYN_OpenAudio(&want, nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "Unsupported audio format");

  // A huge rate keeps the frame count inside its 16-bit field.
  want = ZYN_AudioSpec{};
  want.callback = silent_callback;
  want.frequency = 2000000000;
  // The same struct serves as request and result, so the open has to cope with both pointers being
  // equal.
  ASSERT_EQ(ZYN_OpenAudio(&want, &want), 0) << ZYN_GetError();
  // 46 ms at this rate would be about 92 million frames. The count stops at 32768, the largest
  // power of two that fits in 16 bits.
  EXPECT_EQ(want.samples, 32768);
}

TEST_F(AudioDevice, NoDeviceThenOneAppears) {
  // Only the portable back-ends: the Windows ones offer themselves unnamed.
  const ZYN_AudioBackendEntry *const portable[] = {&ZYN_DISK_bootstrap, &ZYN_DUMMY_bootstrap, nullptr};
  zyn::audio::set_backend_list(portable);
  // Undoes the "dummy" set by SetUp, so no driver is named at all.
  set_env("ZYN_AUDIODRIVER", nullptr);
  ZYN_AudioSpec want{};
  want.callback = silent_callback;
  // Neither built-in back-end offers itself unless named.
  EXPECT_EQ(ZYN_OpenAudio(&want, nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "No available audio device");
  // The subsystem without a device does not stand in the way of the next try.
  set_env("ZYN_AUDIODRIVER", "dummy");
  want = ZYN_AudioSpec{};
  want.callback = silent_callback;
  want.samples = 64;
  EXPECT_EQ(ZYN_OpenAudio(&want, nullptr), 0) << ZYN_GetError();
  // A named driver that is not available gives no device.
  ZYN_CloseAudio();
  // ZYN_AUDIODRIVER still says "dummy", so the disk back-end is not on offer even when asked for
  // by argument. The call returns 0 all the same: success means the subsystem is up, and only
  // `current_device()` tells whether there is a device.
  EXPECT_EQ(ZYN_AudioInit("disk"), 0);
  EXPECT_EQ(zyn::audio::current_device(), nullptr);
  // Driver names match without regard to case, unlike the format names in the environment.
  EXPECT_EQ(ZYN_AudioInit("DUMMY"), 0);
  ASSERT_NE(zyn::audio::current_device(), nullptr);
  ZYN_AudioQuit();
}

// The refused second open must not disturb the first device: its status stays at playing and its
// callbacks keep coming.
TEST_F(AudioDevice, SecondOpenLeavesTheFirstRunning) {
  Counter counter;
  ZYN_AudioSpec want{};
  want.callback = counting_callback;
  want.user_param = &counter;
  want.frequency = 44100;
  want.samples = 64;
  ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0);
  ZYN_PauseAudio(0);
  EXPECT_EQ(ZYN_GetAudioStatus(), ZYN_AUDIO_PLAYING);
  ZYN_AudioSpec again = want;
  EXPECT_EQ(ZYN_OpenAudio(&again, nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "Audio device is already opened");
  EXPECT_EQ(ZYN_GetAudioStatus(), ZYN_AUDIO_PLAYING);
  int before = counter.calls.load();
  // More than two further calls after the refused open prove that the mixing thread is still
  // running, and not merely that a pass already under way was finished.
  wait_until([&] { return counter.calls.load() > before + 2; });
  // Channels and format were left at zero and took the defaults, 2 channels of 2 bytes, so 64
  // frames make 256 bytes.
  EXPECT_EQ(counter.last_len.load(), 64 * 4);
  // Must happen inside the body: `counter` is a local that the callback writes through a pointer,
  // and TearDown's close would come after it is gone.
  ZYN_CloseAudio();
}

TEST_F(AudioDevice, CallbackRunsUnderTheLockAndPauseStopsIt) {
  Counter counter;
  ZYN_AudioSpec want{};
  want.callback = counting_callback;
  want.user_param = &counter;
  want.frequency = 44100;
  want.samples = 32;
  ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0);
  // Paused from the start: no callback.
  EXPECT_EQ(ZYN_GetAudioStatus(), ZYN_AUDIO_PAUSED);
  // A buffer of 32 frames at 44100 Hz lasts about 0.7 ms, so in 5 ms a device that was not paused
  // would have had time for several callbacks.
  ZYN_Delay(5);
  EXPECT_EQ(counter.calls.load(), 0);

  ZYN_PauseAudio(0);
  wait_until([&] { return counter.calls.load() >= 3; });
  // While another thread holds the lock the callback never runs.
  for (int i = 0; i < 20; ++i) {
    ZYN_LockAudio();
    // The count is taken with the lock held. From here to the unlock neither `calls` nor `inside`
    // may change; `inside` already set at this point would mean that the lock was granted in the
    // middle of a callback.
    int calls = counter.calls.load();
    if (counter.inside.load()) counter.overlaps.fetch_add(1);
    // Longer than one buffer of about 0.7 ms, so the mixing thread gets round to its next callback
    // while the lock is still held and has to wait for it.
    ZYN_Delay(1);
    if (counter.calls.load() != calls || counter.inside.load()) counter.overlaps.fetch_add(1);
    ZYN_UnlockAudio();
  }
  EXPECT_EQ(counter.overlaps.load(), 0);

  ZYN_PauseAudio(1);
  EXPECT_EQ(ZYN_GetAudioStatus(), ZYN_AUDIO_PAUSED);
  // A pass already under way may still call back once; no later one does.
  int at_pause = counter.calls.load();
  ZYN_Delay(10);
  EXPECT_LE(counter.calls.load(), at_pause + 1);
  ZYN_CloseAudio();
}

// Opens and closes in quick succession with changing settings. Most rounds close at once, possibly
// before the first callback, so the close meets the mixing thread at different stages. `counter`
// lives for one round only, so the thread must be finished with it when the close returns.
TEST_F(AudioDevice, OpenCloseLoops) {
  for (int i = 0; i < 20; ++i) {
    Counter counter;
    ZYN_AudioSpec want{};
    want.callback = counting_callback;
    want.user_param = &counter;
    want.frequency = 48000;
    want.samples = 16;
    want.channels = (i & 1) ? 1 : 6;
    ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0) << ZYN_GetError();
    // Rounds whose number has bit 1 set (2, 3, 6, 7, ...) stay paused; the others play.
    ZYN_PauseAudio(i & 2);
    // Every fifth round waits for a callback. Rounds 10 and 15 are paused and would wait for ever,
    // so the `i & 2` term lets them through at once; rounds 0 and 5 really wait.
    if (i % 5 == 0) wait_until([&] { return (i & 2) || counter.calls.load() > 0; });
    ZYN_CloseAudio();
  }
}

// ZYN_MixAudio takes its sample format from the open device. Unsigned 16-bit cannot be mixed, so
// that call has to report an error and leave the destination alone.
TEST_F(AudioDevice, MixUsesTheApplicationFormat) {
  ZYN_AudioSpec want{};
  want.callback = silent_callback;
  want.format = ZYN_AUDIO_U16LSB;
  want.samples = 64;
  ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0);
  uint8_t d[2] = {1, 2}, s[2] = {3, 4};
  // Empties the error first, so the message checked below can only come from the mix call.
  ZYN_ClearError();
  ZYN_MixAudio(d, s, 2, 128);
  EXPECT_STREQ(ZYN_GetError(), "ZYN_MixAudio(): unknown audio format");
  EXPECT_EQ(d[0], 1);
  ZYN_CloseAudio();

  want = ZYN_AudioSpec{};
  want.callback = silent_callback;
  want.format = ZYN_AUDIO_U8;
  want.samples = 64;
  ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0);
  uint8_t du = 255, su = 255;
  ZYN_MixAudio(&du, &su, 1, 128);
  // As offsets from 128 this is 127 + 127, which clips. The top of the unsigned 8-bit mix is 254,
  // not 255.
  EXPECT_EQ(du, 254);
}

// A back-end that insists on signed 16-bit stereo at 44100 Hz and keeps what
// it is asked to play.
struct Recorder {
  // `buffer` and `played` are touched by the mixing thread without a lock. The test polls only the
  // atomic `plays` while the device runs and reads `played` after the close.
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> played;
  std::atomic<int> plays{0};
};
// The recorder functions find their state here, not through the device argument. It must be set
// before the open, and the recorder must live until the close.
Recorder *g_recorder;

// Overwrites the requested format, then has `calculate_spec` derive the size from the new fields,
// so that call must come after the three assignments. With 256 frames the size becomes 256 x 2 x 2
// = 1024.
int32_t rec_open(ZYN_AudioDevice *, ZYN_AudioSpec *spec) {
  spec->format = ZYN_AUDIO_S16LSB;
  spec->channels = 2;
  spec->frequency = 44100;
  zyn::audio::calculate_spec(spec);
  // 0xEE is not silence, so a buffer that is played without having been filled gets recorded and
  // fails the comparison instead of being skipped.
  g_recorder->buffer.assign(spec->size, 0xEE);
  return 0;
}
uint8_t *rec_next(ZYN_AudioDevice *) { return g_recorder->buffer.data(); }
// Keeps the first four buffers that are not silence.
void rec_play(ZYN_AudioDevice *) {
  const std::vector<uint8_t> &b = g_recorder->buffer;
  if (std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; })) return;
  if (g_recorder->plays.load() < 4) g_recorder->played.insert(g_recorder->played.end(), b.begin(), b.end());
  // Raised after the insert: once the test sees 4, all four buffers are complete, and from then on
  // `played` does not change.
  g_recorder->plays.fetch_add(1);
}
// A fixed 1 ms instead of the real length of the buffer, about 5.8 ms, which keeps the test short.
void rec_wait(ZYN_AudioDevice *) { ZYN_Delay(1); }
// Available without being named, so the recorder is picked even though its test clears
// ZYN_AUDIODRIVER.
int rec_available() { return 1; }
ZYN_AudioDevice *rec_create(int) {
  ZYN_AudioDevice *dev = zyn::audio::device_new(0);
  if (!dev) return nullptr;
  dev->open = rec_open;
  dev->next_buffer = rec_next;
  dev->play = rec_play;
  dev->wait_ready = rec_wait;
  return dev;
}
const ZYN_AudioBackendEntry kRecorderEntry = {"recorder", "test recorder", rec_available, rec_create};
const ZYN_AudioBackendEntry *const kRecorderList[] = {&kRecorderEntry, nullptr};

std::atomic<int> g_block, g_len;
// The first byte of a block is its number times 16, modulo 256, and the rest counts up from there,
// so the test can tell from a played buffer which block it came from. Block numbers repeat after
// 16.
void ramp_u8_callback(void *, uint8_t *buf, int32_t len) {
  int block = g_block.fetch_add(1);
  g_len.store(len);
  for (int32_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(block * 16 + i);
}

TEST_F(AudioDevice, ConvertsToTheBackEndFormat) {
  Recorder rec;
  g_recorder = &rec;
  g_block = 0;
  zyn::audio::set_backend_list(kRecorderList);
  set_env("ZYN_AUDIODRIVER", nullptr);
  ZYN_AudioSpec want{};
  want.callback = ramp_u8_callback;
  want.format = ZYN_AUDIO_U8;
  want.channels = 1;
  want.frequency = 22050;
  want.samples = 256;
  ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0) << ZYN_GetError();
  // The caller's spec keeps describing the application side: 256 mono frames of one byte, although
  // the back-end plays 1024 bytes.
  EXPECT_EQ(want.size, 256u);
  ZYN_PauseAudio(0);
  wait_until([&] { return rec.plays.load() >= 4; });
  ZYN_CloseAudio();
  // The callback fills an eighth of the back-end's 1024-byte buffer.
  EXPECT_EQ(g_len.load(), 128);

  // Every played buffer is full of the callback's bytes, each signed,
  // widened, doubled for stereo and doubled again for the rate.
  const size_t size = 1024;
  ASSERT_EQ(rec.played.size(), 4 * size);
  for (size_t b = 0; b < 4; ++b) {
    const uint8_t *p = rec.played.data() + b * size;
    const int16_t first = static_cast<int16_t>(p[0] | (p[1] << 8));
    // Undoes the conversion on the first sample to find the block. Block 3 starts with byte 48,
    // which is played as (48 - 128) x 256 = -20480; shifted right by 8 that is -80, plus 128 is
    // 48, and divided by 16 is 3.
    const int block = ((first >> 8) + 128) / 16 & 0xFF;
    for (int i = 0; i < 128; ++i) {
      int expect = (static_cast<uint8_t>(block * 16 + i) - 128) * 256;
      // Each source byte turns into four 16-bit samples, two channels in two consecutive frames,
      // so 128 bytes fill 128 x 4 x 2 = 1024.
      for (int k = 0; k < 4; ++k) {
        int16_t v = static_cast<int16_t>(p[(4 * i + k) * 2] | (p[(4 * i + k) * 2 + 1] << 8));
        ASSERT_EQ(v, expect) << "buffer " << b << " sample " << i;
      }
    }
  }

  // With a granted record no conversion is built: the callback writes the
  // back-end's format.
  Recorder rec2;
  // Switched only now, after the first device was closed, and before the next open calls
  // `rec_open`.
  g_recorder = &rec2;
  ZYN_AudioSpec want2{}, got{};
  want2.callback = ramp_u8_callback;
  want2.format = ZYN_AUDIO_U8;
  want2.channels = 1;
  want2.frequency = 22050;
  want2.samples = 256;
  ASSERT_EQ(ZYN_OpenAudio(&want2, &got), 0);
  EXPECT_EQ(got.format, ZYN_AUDIO_S16LSB);
  EXPECT_EQ(got.channels, 2);
  EXPECT_EQ(got.frequency, 44100);
  EXPECT_EQ(got.size, 1024u);
  EXPECT_EQ(got.callback, ramp_u8_callback);
  EXPECT_EQ(zyn::audio::current_device()->cvt.is_needed, 0);
  ZYN_CloseAudio();  // before the recorder goes
}

struct Pattern {
  std::atomic<int> calls{0};
};
// Fills the buffer for call k, counted from 1, with k x 7 + i and stores the count last, so
// `calls` covers finished buffers only. The values rise by one from byte to byte, so no such
// buffer can pass for silence.
void pattern_callback(void *user, uint8_t *buf, int32_t len) {
  Pattern *p = static_cast<Pattern *>(user);
  int k = p->calls.load() + 1;
  for (int32_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(k * 7 + i);
  p->calls.store(k);
}

TEST_F(AudioDevice, DiskWriterHoldsWhatTheCallbackProduced) {
  // The thread ID goes into the name, so runs whose threads have different IDs do not write to the
  // same file.
  const fs::path dir = fs::temp_directory_path() / ("zyn_audio_disk_" + std::to_string(ZYN_ThreadID()));
  fs::create_directories(dir);
  const fs::path file = dir / "out.raw";
  set_env("ZYN_AUDIODRIVER", "disk");

  // A file that cannot be created makes the open fail.
  set_env("ZYN_DISKAUDIOFILE", (dir / "missing" / "out.raw").string().c_str());
  ZYN_AudioSpec want{};
  want.callback = silent_callback;
  EXPECT_EQ(ZYN_OpenAudio(&want, nullptr), -1);

  set_env("ZYN_DISKAUDIOFILE", file.string().c_str());
  set_env("ZYN_DISKAUDIODELAY", "0");
  Pattern pattern;
  want = ZYN_AudioSpec{};
  want.callback = pattern_callback;
  want.user_param = &pattern;
  want.format = ZYN_AUDIO_S8;
  want.channels = 1;
  want.samples = 100;
  ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0) << ZYN_GetError();
  char name[8];
  EXPECT_STREQ(ZYN_AudioDriverName(name, sizeof name), "disk");
  ZYN_PauseAudio(0);
  wait_until([&] { return pattern.calls.load() >= 5; });
  // After the close the mixing thread is gone: the file is complete and `calls`, which may have
  // passed 5 meanwhile, no longer moves.
  ZYN_CloseAudio();

  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A buffer is 100 frames of one 8-bit channel, so anything but a multiple of 100 bytes means
  // that a buffer was written in part.
  ASSERT_EQ(bytes.size() % 100, 0u);
  // Silent buffers from the paused start, then every callback's output in order.
  size_t b = 0;
  while (b * 100 < bytes.size() && std::all_of(bytes.begin() + b * 100, bytes.begin() + (b + 1) * 100,
                                               [](uint8_t x) { return x == 0; }))
    ++b;
  const int calls = pattern.calls.load();
  // One buffer in the file for each callback, none lost at the close and none written twice. The
  // check also bounds the loop below, which would otherwise read past the end of `bytes`.
  ASSERT_EQ(bytes.size() / 100 - b, static_cast<size_t>(calls));
  for (int k = 1; k <= calls; ++k, ++b)
    for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[b * 100 + i], static_cast<uint8_t>(k * 7 + i));
  // Windows does not delete a file that is still open, so the stream is closed before the
  // directory goes.
  in.close();
  fs::remove_all(dir);
}

// On Linux /dev/full opens normally and refuses every write. The device is never unpaused here:
// the silent buffers of the paused state are written too, and they are enough to hit the failure.
TEST_F(AudioDevice, DiskWriterStopsOnAShortWrite) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs a device that refuses writes";
  set_env("ZYN_AUDIODRIVER", "disk");
  set_env("ZYN_DISKAUDIOFILE", "/dev/full");
  set_env("ZYN_DISKAUDIODELAY", "0");
  ZYN_AudioSpec want{};
  want.callback = silent_callback;
  want.samples = 64;
  ASSERT_EQ(ZYN_OpenAudio(&want, nullptr), 0) << ZYN_GetError();
  // The writer clears `enabled`: the status reads stopped, the device stays open.
  wait_until([] { return ZYN_GetAudioStatus() == ZYN_AUDIO_STOPPED; });
  ZYN_AudioSpec again = want;
  EXPECT_EQ(ZYN_OpenAudio(&again, nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "Audio device is already opened");
  ZYN_CloseAudio();
}

}  // namespace
