// Joysticks and CD-ROM drives through back-ends of the tests' own: opening
// and reference counts, state and events, status with the current track,
// playing ranges of tracks, and the layers with no devices.
#include <gtest/gtest.h>

#include <vector>

#include "zyn/events/events_internal.h"
#include "zyn/zyn.h"

namespace {

// ---- joysticks --------------------------------------------------------------

int g_updates = 0;
// The return value is the number of sticks, which ZYN_NumJoysticks reports.
int js_init() { return 2; }
const char *js_name(int i) { return i == 0 ? "pad zero" : "pad one"; }
// The back-end states what the stick has. These counts are the limits against which the tests try
// axis 9, axis 5 and ball 1.
int js_open(ZYN_Joystick *j, int) {
  j->axis_count = 2;
  j->hat_count = 1;
  j->ball_count = 1;
  j->button_count = 3;
  return 0;
}
// Counts the polls and moves axis 1, so a test can see both that a poll happened and that its
// value arrived.
void js_update(ZYN_Joystick *j) {
  ++g_updates;
  zyn::events::post_joy_axis(j, 1, -1234);
}
void js_close(ZYN_Joystick *) {}
void js_quit() {}
// The entries go by position and must stay in the order of JoystickBackend's members.
const zyn::events::JoystickBackend kPads = {js_init, js_name, js_open, js_update, js_close, js_quit};

class Joysticks : public ::testing::Test {
 protected:
  void SetUp() override {
    ZYN_putenv("ZYN_VIDEODRIVER=dummy");
    // The back-end has to be in place before ZYN_Init, which starts the joystick layer through it.
    zyn::events::set_joystick_backend(&kPads);
    ASSERT_EQ(ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_JOYSTICK | ZYN_INIT_NOSIGNALS), 0) << ZYN_GetError();
    ZYN_Event ev;
    // Empties the queue of start-up events, so that a test counts only its own.
    while (ZYN_PollEvent(&ev)) {
    }
  }
  void TearDown() override {
    // Quits while the back-end is still set, and only then takes it away.
    ZYN_Quit();
    zyn::events::set_joystick_backend(nullptr);
  }
};

TEST_F(Joysticks, OpenTwiceSharesTheRecord) {
  ASSERT_EQ(ZYN_NumJoysticks(), 2);
  EXPECT_STREQ(ZYN_JoystickName(1), "pad one");
  EXPECT_EQ(ZYN_JoystickName(2), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "There are 2 joysticks available");
  ZYN_Joystick *a = ZYN_JoystickOpen(1);
  ZYN_Joystick *b = ZYN_JoystickOpen(1);
  ASSERT_NE(a, nullptr);
  // Opening an open stick returns the same record and adds a reference. The first close below
  // therefore leaves it open, and the second one really closes it.
  EXPECT_EQ(a, b);
  EXPECT_EQ(ZYN_JoystickIndex(a), 1);
  EXPECT_EQ(ZYN_JoystickNumAxes(a), 2);
  EXPECT_EQ(ZYN_JoystickNumButtons(a), 3);
  EXPECT_EQ(ZYN_JoystickNumAxes(nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "Joystick hasn't been opened yet");
  ZYN_JoystickClose(a);
  EXPECT_EQ(ZYN_JoystickOpened(1), 1);
  ZYN_JoystickClose(b);
  EXPECT_EQ(ZYN_JoystickOpened(1), 0);
  EXPECT_EQ(ZYN_JoystickOpen(-1), nullptr);
}

TEST_F(Joysticks, ProducersUpdateStateAndQueueEvents) {
  ZYN_Joystick *j = ZYN_JoystickOpen(0);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(zyn::events::post_joy_axis(j, 0, 300), 1);
  EXPECT_EQ(zyn::events::post_joy_hat(j, 0, ZYN_HAT_UP | ZYN_HAT_RIGHT), 1);
  EXPECT_EQ(zyn::events::post_joy_ball(j, 0, 3, -4), 1);
  // Ball motion adds up until it is read: 3 + 1 = 4 and -4 + 1 = -3. Reading clears it, so the
  // second read gives 0.
  EXPECT_EQ(zyn::events::post_joy_ball(j, 0, 1, 1), 1);
  EXPECT_EQ(zyn::events::post_joy_button(j, 2, 1), 1);
  // 7 is neither pressed nor released, so the post is refused and the button stays at 1.
  EXPECT_EQ(zyn::events::post_joy_button(j, 2, 7), 0);
  EXPECT_EQ(zyn::events::post_joy_axis(j, 9, 1), 0) << "no such axis";
  EXPECT_EQ(ZYN_JoystickGetAxis(j, 0), 300);
  EXPECT_EQ(ZYN_JoystickGetHat(j, 0), 0x03);
  EXPECT_EQ(ZYN_JoystickGetButton(j, 2), 1);
  int dx, dy;
  EXPECT_EQ(ZYN_JoystickGetBall(j, 0, &dx, &dy), 0);
  EXPECT_EQ(dx, 4);
  EXPECT_EQ(dy, -3);
  ZYN_JoystickGetBall(j, 0, &dx, &dy);
  EXPECT_EQ(dx, 0);
  // A bad axis reads as 0, the same as a centred one, so only the error text tells them apart. A
  // bad ball returns -1.
  EXPECT_EQ(ZYN_JoystickGetAxis(j, 5), 0);
  EXPECT_STREQ(ZYN_GetError(), "Joystick only has 2 axes");
  EXPECT_EQ(ZYN_JoystickGetBall(j, 1, &dx, &dy), -1);
  EXPECT_STREQ(ZYN_GetError(), "Joystick only has 1 balls");
  ZYN_Event evs[8];
  int n = ZYN_PeepEvents(evs, 8, ZYN_PEEP_GET, ZYN_ALLEVENTS);
  // Axis, hat, two ball moves and one button press; the refused posts queued nothing. Peeping does
  // not poll the stick either, or js_update would have added a sixth event.
  ASSERT_EQ(n, 5);
  EXPECT_EQ(evs[0].type, ZYN_EV_JOYAXIS);
  EXPECT_EQ(evs[0].jaxis.value, 300);
  EXPECT_EQ(evs[1].type, ZYN_EV_JOYHAT);
  EXPECT_EQ(evs[4].type, ZYN_EV_JOYBUTTONDOWN);
  ZYN_JoystickClose(j);
}

TEST_F(Joysticks, PumpPollsOnlyWhileEventsAreWanted) {
  ZYN_Joystick *j = ZYN_JoystickOpen(0);
  ASSERT_NE(j, nullptr);
  // The counter is global and keeps its value from test to test, so it starts again here.
  g_updates = 0;
  ZYN_PumpEvents();
  EXPECT_EQ(g_updates, 1);
  EXPECT_EQ(ZYN_JoystickGetAxis(j, 1), -1234);
  EXPECT_EQ(ZYN_JoystickEventState(ZYN_EVSTATE_IGNORE), ZYN_EVSTATE_IGNORE);
  EXPECT_EQ(ZYN_JoystickEventState(ZYN_EVSTATE_QUERY), 0);
  // With joystick events ignored the pump leaves the stick alone, so the count stays at 1.
  ZYN_PumpEvents();
  EXPECT_EQ(g_updates, 1);
  EXPECT_EQ(ZYN_JoystickEventState(ZYN_EVSTATE_ENABLE), ZYN_EVSTATE_ENABLE);
  EXPECT_EQ(ZYN_JoystickEventState(ZYN_EVSTATE_QUERY), 1);
  ZYN_JoystickClose(j);
}

// Outside the fixture, so no back-end is set. The subsystem still starts, with zero sticks,
// instead of failing.
TEST(NoJoysticks, NothingToOpen) {
  ASSERT_EQ(ZYN_InitSubSystem(ZYN_INIT_JOYSTICK), 0);
  EXPECT_EQ(ZYN_NumJoysticks(), 0);
  EXPECT_EQ(ZYN_JoystickOpen(0), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "There are 0 joysticks available");
  ZYN_QuitSubSystem(ZYN_INIT_JOYSTICK);
}

// ---- CD-ROM -----------------------------------------------------------------

struct Disc {
  // What the pretend drive will report. Tests change status, position and tracks directly, and the
  // back-end functions read them at the next call.
  int status = ZYN_CD_STOPPED;
  int position = 0;
  int tracks = 4;
  // Each play request as start and length, both in disc frames.
  std::vector<std::pair<int, int>> plays;
  int pauses = 0;
} *disc = nullptr;

int cd_init() { return 1; }
const char *cd_name(int) { return "D:\\"; }
int cd_open(int drive) { return drive; }
// Each track starts where the one before it ends: 150 + 1000 = 1150, 1150 + 2000 = 3150, and so
// on. The first three are audio and the fourth is not.
int cd_toc(ZYN_CDDrive *cd) {
  const struct {
    uint8_t type;
    uint32_t offset, length;
  } toc[] = {{0, 150, 1000}, {0, 1150, 2000}, {0, 3150, 500}, {4, 3650, 800}};
  cd->track_count = disc->tracks;
  // Bounded by the table as well as by the count, so a negative count fills no track but is still
  // passed on as it is.
  for (int i = 0; i < 4 && i < disc->tracks; ++i) {
    cd->track[i].id = static_cast<uint8_t>(i + 1);
    cd->track[i].type = toc[i].type;
    cd->track[i].offset = toc[i].offset;
    cd->track[i].length = toc[i].length;
  }
  // The entry after the last track marks the end of the disc: 3650 + 800 = 4450.
  cd->track[4].offset = 4450;
  return 0;
}
int cd_status(ZYN_CDDrive *, int *position) {
  *position = disc->position;
  return disc->status;
}
int cd_play(ZYN_CDDrive *, int start, int length) {
  disc->plays.push_back({start, length});
  return 0;
}
int cd_pause(ZYN_CDDrive *) {
  ++disc->pauses;
  return 0;
}
int cd_ok(ZYN_CDDrive *) { return 0; }
void cd_close(ZYN_CDDrive *) {}
void cd_quit() {}
// cd_ok fills three slots in a row, as the tests need nothing from those calls but success.
const zyn::events::CDBackend kDrive = {cd_init, cd_name, cd_open, cd_toc, cd_status, cd_play,
                                       cd_pause, cd_ok, cd_ok, cd_ok, cd_close, cd_quit};

class CDRom : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new record for each test, so that plays and pauses start out empty.
    disc = new Disc;
    zyn::events::set_cd_backend(&kDrive);
    ASSERT_EQ(ZYN_InitSubSystem(ZYN_INIT_CDROM), 0);
  }
  void TearDown() override {
    // The subsystem stops before the record is deleted, because the back-end functions read
    // through disc.
    ZYN_QuitSubSystem(ZYN_INIT_CDROM);
    zyn::events::set_cd_backend(nullptr);
    delete disc;
  }
};

// Needs the subsystem not to be running, so it does without the fixture.
TEST(CDRomStopped, RefusesBeforeStart) {
  EXPECT_EQ(ZYN_CDNumDrives(), -1);
  EXPECT_STREQ(ZYN_GetError(), "CD-ROM subsystem not initialized");
  EXPECT_EQ(ZYN_CDOpen(0), nullptr);
  EXPECT_EQ(ZYN_CDStatus(nullptr), ZYN_CD_ERROR);
  EXPECT_STREQ(ZYN_GetError(), "CD-ROM subsystem not initialized");
}

TEST_F(CDRom, StatusFindsTrackAndFrame) {
  ASSERT_EQ(ZYN_CDNumDrives(), 1);
  EXPECT_EQ(ZYN_CDName(1), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "Invalid CD-ROM drive index");
  EXPECT_EQ(ZYN_CDStatus(nullptr), ZYN_CD_ERROR);
  EXPECT_STREQ(ZYN_GetError(), "CD-ROM not opened");
  ZYN_CDDrive *cd = ZYN_CDOpen(0);
  ASSERT_NE(cd, nullptr);
  disc->status = ZYN_CD_PLAYING;
  // Frame 3250 lies between the starts of tracks 2 and 3, at 3150 and 3650, so status reports
  // track 2 and frame 100 within it.
  disc->position = 3150 + 100;
  // A null drive stands for the one opened last. Before ZYN_CDOpen the same call was an error.
  EXPECT_EQ(ZYN_CDStatus(nullptr), ZYN_CD_PLAYING);
  EXPECT_EQ(cd->current_track, 2);
  EXPECT_EQ(cd->current_frame, 100);
  EXPECT_EQ(cd->track_count, 4);
  EXPECT_EQ(ZYN_CDPause(cd), 0);
  EXPECT_EQ(disc->pauses, 1);
  disc->status = ZYN_CD_STOPPED;
  // Pausing a stopped drive succeeds without reaching the back-end.
  EXPECT_EQ(ZYN_CDPause(cd), 0);
  EXPECT_EQ(disc->pauses, 1) << "pause acts only while playing";
  // A table of contents with a negative count is not used.
  disc->tracks = -3;
  EXPECT_EQ(ZYN_CDStatus(cd), ZYN_CD_ERROR);
  EXPECT_EQ(cd->track_count, 0);
  ZYN_CDClose(cd);
}

TEST_F(CDRom, PlayTracksRanges) {
  ZYN_CDDrive *cd = ZYN_CDOpen(0);
  ASSERT_NE(cd, nullptr);
  ASSERT_EQ(ZYN_CDStatus(cd), ZYN_CD_STOPPED);
  // The whole disc stops at the end of the last audio track, 10 frames short.
  EXPECT_EQ(ZYN_CDPlayTracks(cd, 0, 0, 0, 0), 0);
  // One track and 20 frames from the middle of track 1.
  EXPECT_EQ(ZYN_CDPlayTracks(cd, 1, 50, 1, 20), 0);
  // Frames within one track.
  EXPECT_EQ(ZYN_CDPlayTracks(cd, 0, 10, 0, 100), 0);
  ASSERT_EQ(disc->plays.size(), 3u);
  // From the start of track 0 to the start of the non-audio track at 3650, less the margin: 3490
  // frames.
  EXPECT_EQ(disc->plays[0], std::make_pair(150, 3650 - 150 - 10));
  // Starts at 1200 and ends 20 frames into track 2, at 3170. 3170 - 1200 - 10 = 1960.
  EXPECT_EQ(disc->plays[1], std::make_pair(1150 + 50, 20 + 3150 - 1200 - 10));
  // 100 frames from 160 end at 260, and the margin leaves 90.
  EXPECT_EQ(disc->plays[2], std::make_pair(160, 110 + 150 - 160 - 10));
  // Tracks count from 0, so 4 is one past the last.
  EXPECT_EQ(ZYN_CDPlayTracks(cd, 4, 0, 0, 0), -1);
  EXPECT_STREQ(ZYN_GetError(), "Invalid starting track");
  EXPECT_EQ(ZYN_CDPlayTracks(cd, 0, 0, 5, 0), -1);
  EXPECT_STREQ(ZYN_GetError(), "Invalid play length");
  EXPECT_EQ(ZYN_CDPlayTracks(cd, 2, 0, -2, 0), -1);
  EXPECT_STREQ(ZYN_GetError(), "Invalid play length");
  // Track 0 has 1000 frames, 0 to 999, so a start at 1000 is already outside.
  EXPECT_EQ(ZYN_CDPlayTracks(cd, 0, 1000, 1, 0), -1);
  EXPECT_STREQ(ZYN_GetError(), "Invalid starting frame for track 0");
  // The end lies in track 1, which has only 2000 frames.
  EXPECT_EQ(ZYN_CDPlayTracks(cd, 0, 0, 1, 2001), -1);
  EXPECT_STREQ(ZYN_GetError(), "Invalid ending frame for track 1");
  // A range shorter than the 10-frame margin plays nothing.
  EXPECT_EQ(ZYN_CDPlayTracks(cd, 0, 0, 0, 5), 0);
  // 5 frames less the margin of 10 leave nothing. The call still returns success, but the back-end
  // sees no fourth request.
  EXPECT_EQ(disc->plays.size(), 3u);
  ZYN_CDClose(cd);
}

}  // namespace
