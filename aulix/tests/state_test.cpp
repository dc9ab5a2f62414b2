// Initialization, shut-down, the error state and the entry checks, over the
// fake OpenAL.
#include <cmath>
#include <functional>
#include <limits>

#include "support.h"

namespace {

using namespace aulix_test;

// The last three rows hold codes outside the table (0x212 and 0x1FF lie just past either end of
// the 0x200 block). They must yield the fallback text instead of reading beyond the known
// messages.
TEST(AulixErrors, Texts) {
  struct Case {
    ALenum code;
    const char *text;
  } cases[] = {
      {0, "No AULIX error found"},
      {0x200, "AULIX ran out of memory"},
      {0x201, "AULIX was given an invalid enumeration token"},
      {0x202, "AULIX was given an invalid value"},
      {0x203, "The operation was invalid in the current AULIX state"},
      {0x204, "There is no current AL context"},
      {0x205, "There was already an AL error on entry to an AULIX function"},
      {0x206, "There was already an ALC error on entry to an AULIX function"},
      {0x207, "There was an error opening the ALC device"},
      {0x208, "There was an error closing the ALC device"},
      {0x209, "There was an error creating an ALC context"},
      {0x20A, "Could not change the current ALC context"},
      {0x20B, "There was an error destroying the ALC context"},
      {0x20C, "There was an error generating an AL buffer"},
      {0x20D, "There was an error passing buffer data to AL"},
      {0x20E, "I/O error"},
      {0x20F, "Unsupported file type"},
      {0x210, "Unsupported mode within an otherwise usable file type"},
      {0x211, "The sound data was corrupt or truncated"},
      {0x212, "An impossible AULIX error condition was reported?!?"},
      {0x1FF, "An impossible AULIX error condition was reported?!?"},
      {-1, "An impossible AULIX error condition was reported?!?"},
  };
  for (const Case &c : cases) EXPECT_STREQ(alutGetErrorString(c.code), c.text) << c.code;
}

TEST(AulixErrors, FirstErrorSinceLastQueryWins) {
  // This test has no fixture, so an error left by an earlier test in the same process must be
  // drained first.
  alutGetError();
  EXPECT_TRUE(alutSleep(0));
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
  EXPECT_FALSE(alutSleep(-1));           // invalid value
  // This failure is reported through the return value, but it must not replace the invalid value
  // already recorded. The first query below therefore returns the sleep error and clears it, and
  // the second finds nothing.
  EXPECT_FALSE(alutExit());              // not initialized: invalid operation
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_VALUE);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
}

// The echo covers each failing call, while the recorded error stays the first one: two lines
// appear on stderr, yet the query afterwards returns the invalid value.
TEST(AulixErrors, DebugVariableEchoesEveryError) {
  alutGetError();
  set_env("AULIX_DEBUG", "1");
  testing::internal::CaptureStderr();
  alutSleep(-1);
  alutExit();
  std::string echoed = testing::internal::GetCapturedStderr();
  set_env("AULIX_DEBUG", nullptr);
  EXPECT_EQ(echoed,
            "AULIX error: AULIX was given an invalid value\n"
            "AULIX error: The operation was invalid in the current AULIX state\n");
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_VALUE);

  testing::internal::CaptureStderr();
  // With the variable removed the same failure must be silent, so the setting has to follow the
  // environment at run time rather than stay latched from the first echo.
  alutSleep(-1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  alutGetError();
}

TEST(AulixMisc, VersionsAndSleep) {
  EXPECT_EQ(alutGetMajorVersion(), 1);
  EXPECT_EQ(alutGetMinorVersion(), 1);
  // Compares just the six characters of the prefix, because the rest is the version supplied by
  // the build.
  EXPECT_EQ(std::strncmp(alutVersionString(), "aulix ", 6), 0);
  alutGetError();
  EXPECT_TRUE(alutSleep(0.0f));
  EXPECT_TRUE(alutSleep(0.002f));
  // NaN fails every ordered comparison, so a plain "less than zero" test would let it through. The
  // tiny negative value would pass if the duration were rounded to zero before the check.
  const float bad[] = {-1.0f, -0.0001f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (float d : bad) {
    EXPECT_FALSE(alutSleep(d)) << d;
    EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_VALUE) << d;
  }
}

using AulixInit = FakeAlUninitTest;

TEST_F(AulixInit, ArgumentsMustBeBothOrNeitherNull) {
  int argc = 1;
  char name[] = "prog";
  char *argv[] = {name, nullptr};
  EXPECT_FALSE(alutInit(nullptr, argv));
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_VALUE);
  EXPECT_FALSE(alutInit(&argc, nullptr));
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_VALUE);
  EXPECT_FALSE(alutInitWithoutContext(nullptr, argv));
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_VALUE);
  // Refused arguments must be caught before any device is opened.
  EXPECT_EQ(fake_al::state().open_devices, 0);

  EXPECT_TRUE(alutInit(&argc, argv));
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
  EXPECT_EQ(fake_al::state().open_devices, 1);
  EXPECT_NE(fake_al::state().current, nullptr);
  // Exit has to undo both steps of the initialization: no device open, no context alive and none
  // current.
  EXPECT_TRUE(alutExit());
  EXPECT_EQ(fake_al::state().open_devices, 0);
  EXPECT_EQ(fake_al::state().live_contexts, 0);
  EXPECT_EQ(fake_al::state().current, nullptr);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
}

TEST_F(AulixInit, TwiceOrExitWhenNotInitializedIsInvalid) {
  EXPECT_FALSE(alutExit());
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_OPERATION);
  ASSERT_TRUE(alutInit(nullptr, nullptr));
  EXPECT_FALSE(alutInit(nullptr, nullptr));
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_OPERATION);
  EXPECT_FALSE(alutInitWithoutContext(nullptr, nullptr));
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_OPERATION);
  // The refused second initialization leaves the first one intact: still one device, and a single
  // exit is enough to close it.
  EXPECT_EQ(fake_al::state().open_devices, 1);
  EXPECT_TRUE(alutExit());
  EXPECT_FALSE(alutExit());
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_OPERATION);
}

TEST_F(AulixInit, WithoutContextLeavesTheApplicationsContextAlone) {
  ASSERT_TRUE(alutInitWithoutContext(nullptr, nullptr));
  EXPECT_EQ(fake_al::state().open_devices, 0);
  // No context yet: loading needs one.
  EXPECT_EQ(alutCreateBufferHelloWorld(), 0u);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_CURRENT_CONTEXT);
  // Stands for a context the application made itself; it is the current one from here on, which is
  // what lets the next load succeed.
  ALCcontext *mine = fake_al::application_context();
  ALuint b = alutCreateBufferHelloWorld();
  EXPECT_NE(b, 0u);
  EXPECT_EQ(fake_al::state().buffers.count(b), 1u);
  // The toolkit did not create this context, so exit must leave it current.
  EXPECT_TRUE(alutExit());
  EXPECT_EQ(fake_al::state().current, mine);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
}

TEST_F(AulixInit, FailuresWhileOpeningUndoWhatWasDone) {
  struct Case {
    // A pointer to member selects the knob to turn, so one loop can drive every failure.
    bool fake_al::Knobs::*knob;
    ALenum error;
  } cases[] = {
      {&fake_al::Knobs::open_fails, AULIX_ERROR_OPEN_DEVICE},
      {&fake_al::Knobs::create_fails, AULIX_ERROR_CREATE_CONTEXT},
      {&fake_al::Knobs::make_current_fails, AULIX_ERROR_MAKE_CONTEXT_CURRENT},
  };
  for (const Case &c : cases) {
    fake_al::reset();
    fake_al::state().knobs.*c.knob = true;
    EXPECT_FALSE(alutInit(nullptr, nullptr));
    EXPECT_EQ(alutGetError(), c.error);
    // The later the failure, the more there is to undo. When making the context current fails,
    // both the context and the device already exist and must be released.
    EXPECT_EQ(fake_al::state().open_devices, 0);
    EXPECT_EQ(fake_al::state().live_contexts, 0);
    // Still not initialized: a second attempt can succeed.
    fake_al::state().knobs = fake_al::Knobs{};
    // Had the failed attempt left the toolkit marked as initialized, this call would be refused as
    // an invalid operation.
    EXPECT_TRUE(alutInit(nullptr, nullptr));
    EXPECT_TRUE(alutExit());
  }
}

TEST_F(AulixInit, NoOpenAlAtAllFailsToOpenTheDevice) {
  // An empty table stands for a system without OpenAL.
  struct Guard {
    // Restores the fake when the test body ends, before TearDown calls alutExit through the table.
    ~Guard() { aulix::set_al(fake_al::api()); }
  } guard;
  // Value initialization leaves the entries null, and the opening function is the one filled in.
  // After its null result the toolkit must not call through the others.
  aulix::AlApi missing{};
  missing.alcOpenDevice = [](const ALCchar *) -> ALCdevice * { return nullptr; };
  aulix::set_al(&missing);
  EXPECT_FALSE(alutInit(nullptr, nullptr));
  EXPECT_EQ(alutGetError(), AULIX_ERROR_OPEN_DEVICE);
}

TEST_F(AulixInit, SystemWithoutOpenAl) {
  // Drops the fake so that the toolkit falls back to the system's OpenAL, if there is one.
  aulix::set_al(nullptr);
  struct Guard {
    ~Guard() { aulix::set_al(fake_al::api()); }
  } guard;
  // Where a real library exists, opening a device might succeed, so the expectations below would
  // not hold. The skip returns from the test body, and the guard still restores the fake.
  if (aulix::system_al()) GTEST_SKIP() << "this system has OpenAL";
  EXPECT_FALSE(alutInit(nullptr, nullptr));
  EXPECT_EQ(alutGetError(), AULIX_ERROR_OPEN_DEVICE);
  // This form opens no device, so it works without OpenAL; the lack shows up at the first load, as
  // a missing context.
  ASSERT_TRUE(alutInitWithoutContext(nullptr, nullptr));
  EXPECT_EQ(alutCreateBufferHelloWorld(), 0u);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_CURRENT_CONTEXT);
  EXPECT_TRUE(alutExit());
}

TEST_F(AulixInit, FailuresWhileClosing) {
  struct Case {
    bool fake_al::Knobs::*knob;
    ALenum error;
  } cases[] = {
      {&fake_al::Knobs::clear_current_fails, AULIX_ERROR_MAKE_CONTEXT_CURRENT},
      {&fake_al::Knobs::destroy_leaves_error, AULIX_ERROR_DESTROY_CONTEXT},
      {&fake_al::Knobs::close_fails, AULIX_ERROR_CLOSE_DEVICE},
  };
  for (const Case &c : cases) {
    fake_al::reset();
    ASSERT_TRUE(alutInit(nullptr, nullptr));
    // Set after the initialization, so that the failure strikes during exit.
    fake_al::state().knobs.*c.knob = true;
    EXPECT_FALSE(alutExit());
    EXPECT_EQ(alutGetError(), c.error);
    // Put the toolkit back to its initial state for the next case.
    fake_al::state().knobs = fake_al::Knobs{};
    // The failed exit may have stopped at different points, so recovery has two stages: a plain
    // retry, then a retry with a context made current, since the entry check refuses to run
    // without one.
    if (!alutExit()) {
      alutGetError();
      fake_al::application_context();
      alutExit();
    }
    alutGetError();
    // Confirms that the recovery really ended in the uninitialized state, whichever path it took.
    EXPECT_FALSE(alutExit());
    EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_OPERATION);
  }
}

// True for a null result; frees any other.
bool freed(void *p) {
  // Freeing null does nothing, so the expected failure is harmless here, and an unexpected success
  // does not leak.
  std::free(p);
  return p == nullptr;
}

// Every call that runs the entry check, with its failure value.
struct Checked {
  const char *name;
  std::function<bool()> fails;  // true when the call returned its failure value
};

std::vector<Checked> checked_calls() {
  // Static because the lambdas use it without a capture and run after this function has returned.
  // It holds a bare signature with no size or chunks behind it.
  static const uint8_t image[4] = {'R', 'I', 'F', 'F'};
  return {
      {"CreateBufferFromFile",
       [] { return alutCreateBufferFromFile(ZYN_TEST_DATA "/pcm8_mono_8000.wav") == 0; }},
      {"CreateBufferFromFileImage", [] { return alutCreateBufferFromFileImage(image, 4) == 0; }},
      {"CreateBufferHelloWorld", [] { return alutCreateBufferHelloWorld() == 0; }},
      {"CreateBufferWaveform",
       [] { return alutCreateBufferWaveform(AULIX_WAVEFORM_SINE, 440, 0, 0.1f) == 0; }},
      {"LoadMemoryFromFile",
       [] {
         // Null output pointers are acceptable: the last loop of EntryCheckGuardsEveryLoadingCall
         // expects this same call to succeed with them.
         return freed(alutLoadMemoryFromFile(ZYN_TEST_DATA "/pcm8_mono_8000.wav", nullptr,
                                             nullptr, nullptr));
       }},
      {"LoadMemoryFromFileImage",
       [] { return freed(alutLoadMemoryFromFileImage(image, 4, nullptr, nullptr, nullptr)); }},
      {"LoadMemoryHelloWorld",
       [] { return freed(alutLoadMemoryHelloWorld(nullptr, nullptr, nullptr)); }},
      {"LoadMemoryWaveform",
       [] {
         return freed(alutLoadMemoryWaveform(AULIX_WAVEFORM_SINE, 440, 0, 0.1f, nullptr,
                                             nullptr, nullptr));
       }},
      {"GetMIMETypes", [] { return alutGetMIMETypes(AULIX_LOADER_BUFFER) == nullptr; }},
  };
}

TEST_F(AulixInit, EntryCheckGuardsEveryLoadingCall) {
  struct Case {
    const char *what;
    // Runs on a freshly reset fake and brings about the one condition that the entry check should
    // report.
    std::function<void()> arrange;
    ALenum error;
  } cases[] = {
      {"not initialized", [] {}, AULIX_ERROR_INVALID_OPERATION},
      {"no current context", [] { alutInitWithoutContext(nullptr, nullptr); },
       AULIX_ERROR_NO_CURRENT_CONTEXT},
      {"AL error pending",
       [] {
         alutInit(nullptr, nullptr);
         fake_al::state().knobs.pending_al_error = 0xA002;
       },
       AULIX_ERROR_AL_ERROR_ON_ENTRY},
      {"ALC error pending",
       [] {
         alutInit(nullptr, nullptr);
         fake_al::state().knobs.pending_alc_error = 0xA001;
       },
       AULIX_ERROR_ALC_ERROR_ON_ENTRY},
  };
  for (const Case &c : cases) {
    for (const Checked &call : checked_calls()) {
      // The state is rebuilt for each call, because a pending AL error is used up by the entry
      // check that reports it and the next call would pass.
      fake_al::reset();
      c.arrange();
      // Drains the toolkit's own error, so that the code read after the call comes from that call.
      alutGetError();
      size_t buffers = fake_al::state().buffers.size();
      EXPECT_TRUE(call.fails()) << c.what << ": " << call.name;
      EXPECT_EQ(alutGetError(), c.error) << c.what << ": " << call.name;
      // A refused call must not leave a buffer name behind.
      EXPECT_EQ(fake_al::state().buffers.size(), buffers) << c.what << ": " << call.name;
      // The knobs are cleared before the exit, or a pending error could block it. In the
      // uninitialized case the exit fails anyway, and its error is drained on the next line.
      fake_al::state().knobs = fake_al::Knobs{};
      alutExit();
      alutGetError();
    }
  }
  // The same calls succeed once nothing stands in the way.
  fake_al::reset();
  ASSERT_TRUE(alutInit(nullptr, nullptr));
  for (const Checked &call : checked_calls()) {
    if (std::strcmp(call.name, "CreateBufferFromFileImage") == 0 ||
        std::strcmp(call.name, "LoadMemoryFromFileImage") == 0)
      continue;  // a four-byte image is truncated
    EXPECT_FALSE(call.fails()) << call.name;
    EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR) << call.name;
  }
}

TEST_F(AulixInit, ExitRunsTheEntryCheckForItsOwnContext) {
  ASSERT_TRUE(alutInit(nullptr, nullptr));
  fake_al::state().knobs.pending_al_error = 0xA002;
  EXPECT_FALSE(alutExit());
  EXPECT_EQ(alutGetError(), AULIX_ERROR_AL_ERROR_ON_ENTRY);
  // The refusal comes before anything is torn down, so the device is still open and the exit can
  // be repeated.
  EXPECT_EQ(fake_al::state().open_devices, 1);
  // The knob is not cleared by hand: the failed entry check consumed the pending error, so the
  // second attempt goes through.
  EXPECT_TRUE(alutExit());
  EXPECT_EQ(fake_al::state().open_devices, 0);
}

using AulixBuffers = FakeAlTest;

TEST_F(AulixBuffers, GenerateAndDataFailures) {
  fake_al::state().knobs.gen_fails = true;
  EXPECT_EQ(alutCreateBufferWaveform(AULIX_WAVEFORM_SINE, 440, 0, 0.1f), 0u);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_GEN_BUFFERS);
  // No name was generated, so there is nothing to clean up.
  EXPECT_TRUE(fake_al::state().buffers.empty());

  fake_al::state().knobs = fake_al::Knobs{};
  fake_al::state().knobs.buffer_data_fails = true;
  EXPECT_EQ(alutCreateBufferHelloWorld(), 0u);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_BUFFER_DATA);
  // The name generated before the failed upload stays (as documented).
  EXPECT_EQ(fake_al::state().buffers.size(), 1u);

  // A sound OpenAL has no format for: the unused name is given back.
  fake_al::state().knobs = fake_al::Knobs{};
  // Removes the name kept by the previous step, so the emptiness check at the end concerns this
  // step alone.
  fake_al::state().buffers.clear();
  // Three channels of 8 bits: 30 bytes make ten whole frames, so the image is well formed and
  // fails just for want of a matching AL format.
  Bytes three = wav(1, 3, 8000, 8, Bytes(30, 0x80));
  EXPECT_EQ(alutCreateBufferFromFileImage(three.data(), static_cast<ALsizei>(three.size())), 0u);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE);
  EXPECT_TRUE(fake_al::state().buffers.empty());
}

TEST_F(AulixBuffers, BufferReceivesFormatDataAndRate) {
  // Eight bytes are two frames of 16-bit stereo, at four bytes a frame.
  Bytes samples = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes image = wav(1, 2, 22050, 16, samples);
  ALuint b = alutCreateBufferFromFileImage(image.data(), static_cast<ALsizei>(image.size()));
  ASSERT_NE(b, 0u);
  // Throws if the name is unknown to the fake, which the test framework reports as a failure.
  const fake_al::Buffer &buf = fake_al::state().buffers.at(b);
  EXPECT_EQ(buf.format, AL_FORMAT_STEREO16);
  EXPECT_EQ(buf.frequency, 22050);
  EXPECT_EQ(buf.data, samples);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
}

TEST_F(AulixBuffers, MimeTypes) {
  EXPECT_STREQ(alutGetMIMETypes(AULIX_LOADER_BUFFER), "audio/basic,audio/x-raw,audio/x-wav");
  EXPECT_STREQ(alutGetMIMETypes(AULIX_LOADER_MEMORY), "audio/basic,audio/x-raw,audio/x-wav");
  EXPECT_EQ(alutGetError(), AULIX_ERROR_NO_ERROR);
  // An unknown loader token gives null and an enumeration error, not an empty list.
  EXPECT_EQ(alutGetMIMETypes(0x302), nullptr);
  EXPECT_EQ(alutGetError(), AULIX_ERROR_INVALID_ENUM);
}

}  // namespace
