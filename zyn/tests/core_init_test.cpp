// Subsystem start and stop, signals, environment, shared objects, string
// utilities and processor features.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "zyn/core/platform.h"
#include "zyn/core/subsystems.h"
#include "zyn/zyn_core.h"

namespace {

// Replaces the hooks of a subsystem for one test and puts the real ones
// back afterwards.
class HookSwap {
 public:
  HookSwap(uint32_t flag, zyn::core::SubsystemStart start, zyn::core::SubsystemStop stop) : flag_(flag) {
    // The current hooks must be fetched before the new ones are registered, or the destructor
    // would put the fakes back.
    zyn::core::registered_subsystem(flag, &old_start_, &old_stop_);
    zyn::core::register_subsystem(flag, start, stop);
  }
  ~HookSwap() { zyn::core::register_subsystem(flag_, old_start_, old_stop_); }

 private:
  uint32_t flag_;
  zyn::core::SubsystemStart old_start_ = nullptr;
  zyn::core::SubsystemStop old_stop_ = nullptr;
};

std::vector<std::string> g_calls;
// Makes the fake audio start fail; SetUp() clears it, so a failure asked for in one test doesn't
// reach the next.
bool g_audio_fails = false;

int fake_video_start(uint32_t flags) {
  // Logs whether the event-thread flag reached the video hook, since it is a modifier and not a
  // subsystem of its own.
  g_calls.push_back((flags & ZYN_INIT_EVENTTHREAD) ? "video+thread" : "video");
  return 0;
}
void fake_video_stop() { g_calls.push_back("~video"); }
int fake_audio_start(uint32_t) {
  // Logged before the failure, so a refused start still shows up in g_calls.
  g_calls.push_back("audio");
  if (g_audio_fails) {
    ZYN_SetError("no audio here");
    return -1;
  }
  return 0;
}
void fake_audio_stop() { g_calls.push_back("~audio"); }
int fake_joystick_start(uint32_t) {
  g_calls.push_back("joystick");
  return 0;
}
void fake_joystick_stop() { g_calls.push_back("~joystick"); }
int fake_cdrom_start(uint32_t) {
  g_calls.push_back("cdrom");
  return 0;
}
void fake_cdrom_stop() { g_calls.push_back("~cdrom"); }

class CoreInit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The HookSwap members already exist here, so this quit may run the fake stop hooks. The log
    // is therefore cleared after it, not before.
    ZYN_Quit();
    g_calls.clear();
    g_audio_fails = false;
  }
  // Runs before the HookSwap members are destroyed, so whatever a fake started is stopped by its
  // fake as well and not by the real hook.
  void TearDown() override { ZYN_Quit(); }
  HookSwap video_{ZYN_INIT_VIDEO, fake_video_start, fake_video_stop};
  HookSwap audio_{ZYN_INIT_AUDIO, fake_audio_start, fake_audio_stop};
  HookSwap joystick_{ZYN_INIT_JOYSTICK, fake_joystick_start, fake_joystick_stop};
  HookSwap cdrom_{ZYN_INIT_CDROM, fake_cdrom_start, fake_cdrom_stop};
};

TEST_F(CoreInit, TimerAloneAndWasInitOfZero) {
  ASSERT_EQ(ZYN_Init(ZYN_INIT_TIMER | ZYN_INIT_NOSIGNALS), 0);
  // Asking for 0 returns the whole mask of running subsystems. ZYN_INIT_NOSIGNALS is an option and
  // doesn't appear in it.
  EXPECT_EQ(ZYN_WasInit(0), ZYN_INIT_TIMER);
  EXPECT_EQ(ZYN_WasInit(ZYN_INIT_VIDEO), 0u);
  // The fixture doesn't replace the timer's hooks, so starting it leaves the log empty.
  EXPECT_TRUE(g_calls.empty());
  ZYN_Quit();
  EXPECT_EQ(ZYN_WasInit(0), 0u);
}

TEST_F(CoreInit, StartsInOrderAndStopsInReverse) {
  ASSERT_EQ(ZYN_Init(ZYN_INIT_ALL | ZYN_INIT_NOSIGNALS | ZYN_INIT_EVENTTHREAD), 0);
  EXPECT_EQ(ZYN_WasInit(0), ZYN_INIT_TIMER | ZYN_INIT_AUDIO | ZYN_INIT_VIDEO | ZYN_INIT_CDROM | ZYN_INIT_JOYSTICK);
  // A second start of running subsystems does nothing.
  EXPECT_EQ(ZYN_InitSubSystem(ZYN_INIT_VIDEO | ZYN_INIT_AUDIO), 0);
  ZYN_Quit();
  // The repeated start adds no entry, and the stops mirror the starts exactly. Subsystems that
  // build on video or audio can thus count on these being up for as long as they run.
  std::vector<std::string> want = {"video+thread", "audio",  "joystick", "cdrom",
                                   "~cdrom",       "~joystick", "~audio", "~video"};
  EXPECT_EQ(g_calls, want);
  ZYN_Quit();  // nothing left to stop
  EXPECT_EQ(g_calls.size(), want.size());
}

TEST_F(CoreInit, FailureStopsTheChainAndKeepsEarlierSubsystems) {
  g_audio_fails = true;
  EXPECT_EQ(ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_AUDIO | ZYN_INIT_TIMER | ZYN_INIT_NOSIGNALS), -1);
  EXPECT_STREQ(ZYN_GetError(), "no audio here");
  // Video stays up although ZYN_Init() failed. The timer was requested too but comes after audio
  // in the chain, so it never started.
  EXPECT_EQ(ZYN_WasInit(0), ZYN_INIT_VIDEO);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"video", "audio"}));
  g_audio_fails = false;
  // A failed subsystem isn't marked as running, so it can be tried again without a quit first.
  EXPECT_EQ(ZYN_InitSubSystem(ZYN_INIT_AUDIO), 0);
  ZYN_QuitSubSystem(ZYN_INIT_VIDEO);
  EXPECT_EQ(ZYN_WasInit(0), ZYN_INIT_AUDIO);
}

TEST(CoreVersion, LinkedVersion) {
  const ZYN_Version *v = ZYN_Linked_Version();
  // These numbers are fixed here and have to change together with the library's version.
  EXPECT_EQ(v->major, 1);
  EXPECT_EQ(v->minor, 2);
  EXPECT_EQ(v->patch, 13);
  EXPECT_EQ(strncmp(ZYN_VersionString(), "zyn ", 4), 0);
}

// ---- crash signals ----
// The handlers are checked on SIGTERM and SIGINT: the sanitizers keep
// SIGSEGV and SIGFPE for themselves.

void foreign_handler(int) {}

TEST(CoreSignals, InstallsOnlyOverTheDefaultAndRestoresOnRemove) {
  namespace plat = zyn::platform;
  // The zero ends the list.
  const int sigs[] = {SIGTERM, SIGINT, 0};
  plat::SignalHandler old_term = plat::signal_exchange(SIGTERM, plat::signal_default());
  plat::SignalHandler old_int = plat::signal_exchange(SIGINT, foreign_handler);

  zyn::core::install_signal_handlers(sigs);
  // signal_exchange() sets a handler and returns the previous one, so looking at a handler means
  // replacing it. Ours is put back below, because the removal has to find it in place.
  plat::SignalHandler ours = plat::signal_exchange(SIGTERM, plat::signal_default());
  EXPECT_NE(ours, plat::signal_default());
  EXPECT_NE(ours, &foreign_handler);
  plat::signal_exchange(SIGTERM, ours);
  // A handler that was there before stays.
  EXPECT_EQ(plat::signal_exchange(SIGINT, foreign_handler), &foreign_handler);
  zyn::core::remove_signal_handlers(sigs);
  // The returned value is what the removal left behind: the default for SIGTERM, and the foreign
  // handler for SIGINT.
  EXPECT_EQ(plat::signal_exchange(SIGTERM, plat::signal_default()), plat::signal_default());
  EXPECT_EQ(plat::signal_exchange(SIGINT, foreign_handler), &foreign_handler);

  // Puts back the handlers the test program had before, so that later tests and an interrupt from
  // the keyboard work as usual.
  plat::signal_exchange(SIGTERM, old_term);
  plat::signal_exchange(SIGINT, old_int);
}

#if !defined(_WIN32)
uint32_t crash_in_timer(uint32_t, void *) {
  // raise() delivers to the calling thread, so the handler runs on the thread that is executing
  // the timer callback.
  raise(SIGTERM);
  return 0;
}

void crash_from_a_timer() {
  const int sigs[] = {SIGTERM, 0};
  // Handlers are installed only over the default, so any other handler inherited here must go
  // first.
  zyn::platform::signal_exchange(SIGTERM, zyn::platform::signal_default());
  ZYN_Init(ZYN_INIT_TIMER | ZYN_INIT_NOSIGNALS);
  zyn::core::install_signal_handlers(sigs);
  ZYN_AddTimer(10, crash_in_timer, nullptr);
  // Waits at most about 500 * 10 ms = 5 s. If the handler hangs on the timer thread, this thread
  // still reaches _exit(0), and the test fails instead of blocking.
  for (int i = 0; i < 500; ++i) ZYN_Delay(10);
  _exit(0);
}

// A crash inside a timer callback must end the process: a shutdown run from
// the handler there would wait for the timer thread, that is for itself.
TEST(CoreSignalsDeathTest, CrashInATimerCallbackEndsTheProcess) {
  // This style runs the test program afresh for the child, which matters because forking a process
  // with several threads carries over only the calling one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process must die of SIGTERM itself; an ordinary exit, whatever its code, doesn't count.
  EXPECT_EXIT(crash_from_a_timer(), ::testing::KilledBySignal(SIGTERM), "");
}
#endif

// ---- environment ----

TEST(CoreEnv, PutAndGet) {
  // Text without an equals sign is refused. In the next call only the first one separates the name
  // from the value.
  EXPECT_EQ(ZYN_putenv("ZYN_CORE_TEST_VAR"), -1);
  ASSERT_EQ(ZYN_putenv("ZYN_CORE_TEST_VAR=some value=with equals"), 0);
  const char *v = ZYN_getenv("ZYN_CORE_TEST_VAR");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "some value=with equals");
  std::string longer(3000, 'x');
  // The argument is a temporary that is gone by the next line, so reading the value back also
  // shows that the text was copied.
  ASSERT_EQ(ZYN_putenv(("ZYN_CORE_TEST_VAR=" + longer).c_str()), 0);
  EXPECT_EQ(ZYN_getenv("ZYN_CORE_TEST_VAR"), longer);
  // An empty value makes the variable read as unset: the lookup gives null and not "".
  ASSERT_EQ(ZYN_putenv("ZYN_CORE_TEST_VAR="), 0);
  EXPECT_EQ(ZYN_getenv("ZYN_CORE_TEST_VAR"), nullptr);
  EXPECT_EQ(ZYN_getenv("ZYN_CORE_TEST_NEVER_SET"), nullptr);
}

// ---- shared objects ----

TEST(CoreLoadObject, MissingObjectAndSymbol) {
  EXPECT_EQ(ZYN_LoadObject("zyn-no-such-object-here.so"), nullptr);
  std::string msg = ZYN_GetError();
  EXPECT_EQ(msg.rfind("Failed loading zyn-no-such-object-here.so: ", 0), 0u) << msg;
  // The reason after the prefix is the system's own wording, so it only has to be present.
  EXPECT_GT(msg.size(), strlen("Failed loading zyn-no-such-object-here.so: "));

#if defined(_WIN32)
  const char *lib = "kernel32.dll";
  const char *sym = "GetTickCount";
#else
  // The versioned name is the one the runtime library is installed under; plain libm.so comes with
  // development packages.
  const char *lib = "libm.so.6";
  const char *sym = "cos";
#endif
  void *h = ZYN_LoadObject(lib);
  ASSERT_NE(h, nullptr) << ZYN_GetError();
  EXPECT_NE(ZYN_LoadFunction(h, sym), nullptr);
  EXPECT_EQ(ZYN_LoadFunction(h, "zyn_no_such_symbol"), nullptr);
  EXPECT_EQ(std::string(ZYN_GetError()).rfind("Failed loading zyn_no_such_symbol: ", 0), 0u);
  ZYN_UnloadObject(h);
  ZYN_UnloadObject(nullptr);
}

// ---- string utilities ----

TEST(CoreStrings, Strlcpy) {
  char buf[8];
  memset(buf, '#', sizeof buf);
  // The result is the full source length, 6, whatever the size, so a result not below the size
  // means the copy was cut.
  EXPECT_EQ(ZYN_strlcpy(buf, "abcdef", 4), 6u);
  EXPECT_STREQ(buf, "abc");
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(ZYN_strlcpy(buf, "abcdef", 0), 6u);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(ZYN_strlcpy(buf, "abcdef", sizeof buf), 6u);
  EXPECT_STREQ(buf, "abcdef");
}

TEST(CoreStrings, Strlcat) {
  char buf[8] = "abc";
  // 3 + 5 = 8 is the length wanted, and with a size of 8 the terminator takes the place of the
  // "h".
  EXPECT_EQ(ZYN_strlcat(buf, "defgh", sizeof buf), 8u);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(ZYN_strlcat(buf, "xyz", sizeof buf), 10u);
  EXPECT_STREQ(buf, "abcdefg");
  // Current length at or past the size: nothing is written.
  char full[4] = {'a', 'b', 'c', 'd'};
  // The array has no terminator, so the scan must stop at the size; the result is 4 + 2 = 6.
  EXPECT_EQ(ZYN_strlcat(full, "zz", 4), 6u);
  EXPECT_EQ(full[3], 'd');
}

TEST(CoreStrings, StrdupAndRevcpy) {
  char *d = ZYN_strdup("copy me");
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "copy me");
  free(d);
  char buf[] = "abcdefgh";
  // Copying starts at the far end. From the front, the third byte read would already be
  // overwritten and the text would become "abababah".
  ZYN_revcpy(buf + 2, buf, 5);  // overlapping move to higher addresses
  EXPECT_STREQ(buf, "ababcdeh");
}

TEST(CoreStrings, IntegerToText) {
  struct Case {
    int64_t v;
    int radix;
    const char *want;
  };
  // Digits above 9 are capitals, and a radix outside 2 to 36 gives an empty string. INT64_MIN has
  // no positive counterpart in 64 signed bits; in base 2 it needs 66 characters with sign and
  // terminator, which buf must hold.
  const Case cases[] = {
      {0, 10, "0"},
      {-42, 10, "-42"},
      {255, 16, "FF"},
      {5, 2, "101"},
      {35, 36, "Z"},
      {INT64_MIN, 10, "-9223372036854775808"},
      {INT64_MAX, 16, "7FFFFFFFFFFFFFFF"},
      {INT64_MIN, 2, "-1000000000000000000000000000000000000000000000000000000000000000"},
      {7, 1, ""},
      {7, 37, ""},
  };
  for (const Case &c : cases) {
    char buf[80];
    EXPECT_STREQ(ZYN_lltoa(c.v, buf, c.radix), c.want) << c.v << " radix " << c.radix;
  }
  char buf[80];
  EXPECT_STREQ(ZYN_ulltoa(UINT64_MAX, buf, 10), "18446744073709551615");
  EXPECT_STREQ(ZYN_ulltoa(UINT64_MAX, buf, 16), "FFFFFFFFFFFFFFFF");
  EXPECT_STREQ(ZYN_ulltoa(0, buf, 8), "0");
}

TEST(CoreStrings, Strtoull) {
  struct Case {
    const char *text;
    int radix;
    uint64_t want;
    size_t end;
  };
  // The last column is the offset where reading stopped. Radix 0 goes by the prefix; "0x" without
  // digits reads as the 0 alone and stops at the x. Unlike C's strtoull, neither a sign nor a
  // leading blank is accepted, so these stop at 0.
  const Case cases[] = {
      {"0x1F", 0, 31, 4},   {"0x", 0, 0, 1},         {"123abc", 0, 123, 3}, {"ff", 16, 255, 2},
      {"0xFFg", 16, 255, 4}, {"-5", 10, 0, 0},       {" 5", 10, 0, 0},      {"42", 10, 42, 2},
      {"18446744073709551615", 10, UINT64_MAX, 20},
  };
  for (const Case &c : cases) {
    char *end = nullptr;
    EXPECT_EQ(ZYN_strtoull(c.text, &end, c.radix), c.want) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
  }
  EXPECT_EQ(ZYN_strtoull("77", nullptr, 10), 77u);
}

// ---- processor features ----

TEST(CoreCpu, FeaturesAreStableAndPlausible) {
  int sse2 = ZYN_HasSSE2();
  EXPECT_EQ(ZYN_HasSSE2(), sse2);
#if defined(__x86_64__)
  // MMX, SSE and SSE2 are part of the x86-64 baseline, so fixed values can be expected here.
  EXPECT_EQ(sse2, 1);
  EXPECT_EQ(ZYN_HasSSE(), 1);
  EXPECT_EQ(ZYN_HasMMX(), 1);
  EXPECT_EQ(ZYN_HasRDTSC(), 1);
#endif
  EXPECT_EQ(ZYN_HasAltiVec(), 0);
  // These depend on the processor, so only the form of the answer is checked: exactly 0 or 1.
  for (int f : {ZYN_HasMMXExt(), ZYN_Has3DNow(), ZYN_Has3DNowExt()}) EXPECT_TRUE(f == 0 || f == 1);
}

}  // namespace
