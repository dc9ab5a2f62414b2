// The "x11" video back-end on a private Xvfb: every visual depth and mode
// shows a known picture that a read-back of the root window gives exactly,
// through shared memory and by the wire; palettes reach the colormap; the
// window-manager properties, cursors and OpenGL (Mesa's software renderer)
// work; and the back-end table passes over x11 when no display opens.
#ifndef _WIN32

#include <cstdlib>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zyn/backends/x11/x11_video.h"
#include "zyn/tests/x11_server.h"
#include "zyn/video/device/device_internal.h"
#include "zyn/zyn.h"

namespace {

using zyn_test::XServer;

// Drives the library through its public calls and judges the result from a second X connection,
// the one XServer holds, so a picture or property counts only when the server itself reports it. A
// fixture test starts the server first, which points DISPLAY at it, then initialises video and
// sets a mode. draw_picture and expected_pixel repeat the same picture formula, so the two must
// change together. Teardown goes the other way round: the library quits while its server is still
// alive. The X11VideoTable tests have no fixture and manage the environment and shutdown
// themselves.
class X11Video : public ::testing::Test {
 protected:
  // Blanks the placement and window variables because some tests leave theirs set, such as
  // ZYN_WINDOWID=99, and a later test in the same process would inherit them. The server is not
  // started here, since each test picks its own depth, size or arguments.
  void SetUp() override {
    ZYN_putenv("ZYN_VIDEODRIVER=x11");
    ZYN_putenv("ZYN_VIDEO_WINDOW_POS=");
    ZYN_putenv("ZYN_VIDEO_CENTERED=");
    ZYN_putenv("ZYN_WINDOWID=");
  }
  // The library must close its connection before the server is killed, as Xlib treats a lost
  // connection as fatal. Shared memory is switched back on because the setting outlives a single
  // test.
  void TearDown() override {
    ZYN_Quit();
    zyn::x11::allow_shared_memory(true);
    server.stop();
    ZYN_putenv("ZYN_VIDEODRIVER=");
  }
  // Starts the server and the video subsystem, or skips the test.
  bool start(int depth, int w = 640, int h = 480) {
    // The server comes first because its start sets DISPLAY, which video initialisation needs. The
    // two ways to return false are told apart by server.why(), which stays empty when the server
    // itself came up.
    if (!server.start(w, h, depth)) return false;
    return ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS) == 0;
  }
  // The version has to be filled in before the call, which refuses one it does not support. EXPECT
  // is used because gtest's ASSERT macros cannot return from a function with a result; info starts
  // zeroed, so a failed call that writes nothing yields window 0.
  zyn::x11::Window window() {
    ZYN_WMInfo info{};
    info.version = {1, 2, 5};
    EXPECT_EQ(ZYN_GetWMInfo(&info), 1);
    return info.window;
  }
  // Its destructor stops the server again after TearDown, which does no harm: by then the client
  // is null and the process id is -1.
  XServer server;
};

// A macro, because GTEST_SKIP and FAIL return from the function they stand in, which has to be the
// test body. A reason from the server means the machine lacks something, so the test skips; no
// reason means Xvfb ran but the library failed to initialise, which is a real failure.
#define START_OR_SKIP(...)                                                            \
  do {                                                                                \
    if (!start(__VA_ARGS__)) {                                                        \
      if (!server.why().empty()) GTEST_SKIP() << server.why();                        \
      FAIL() << ZYN_GetError();                                                       \
    }                                                                                 \
  } while (0)

// Colours every depth from 8-bit 3-3-2 up holds exactly.
void colour_at(int x, int y, uint8_t *r, uint8_t *g, uint8_t *b) {
  // Only the top two bits differ, so even the two blue bits of 3-3-2 keep the four values apart.
  // Each channel follows its own pattern, so swapped channels or shifted rows show up. At (5, 3)
  // red is v[1] = 0x40, green v[(1 + 3) % 4] = 0x00 and blue v[(1 + 5) % 4] = 0x80.
  static const uint8_t v[4] = {0x00, 0x40, 0x80, 0xC0};
  *r = v[x % 4];
  *g = v[(x / 4 + y) % 4];
  *b = v[(y / 3 + x) % 4];
}

// Draws the test picture into the surface handed to the application.
void draw_picture(ZYN_Surface *s) {
  // A failed assertion leaves only this helper, not the test that called it. The pixels are
  // written strictly between lock and unlock.
  ASSERT_EQ(ZYN_LockSurface(s), 0);
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) {
      // Rows are stepped by pitch, not by width, since a row may be padded: 61 pixels of 3 bytes
      // take 183 bytes, and the pitch may be larger.
      uint8_t *p = static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * s->format->bytes_per_pixel;
      uint32_t v;
      // An 8-bit surface gets raw palette indexes, wrapped to a byte: (10, 5) gives 70 + 65 = 135,
      // and (40, 0) gives 280 & 0xFF = 24.
      if (s->format->bits_per_pixel == 8) {
        v = static_cast<uint32_t>((x * 7 + y * 13) & 0xFF);
      } else {
        uint8_t r, g, b;
        colour_at(x, y, &r, &g, &b);
        v = ZYN_MapRGB(s->format, r, g, b);
      }
      // Copying by size serves pixels of 1 to 4 bytes and needs no alignment, which 3-byte pixels
      // do not have.
      std::memcpy(p, &v, s->format->bytes_per_pixel);  // little-endian host
    }
  ZYN_UnlockSurface(s);
}

// The pixel value the display must show for (x, y) of the picture.
uint32_t expected_pixel(ZYN_Surface *visible, ZYN_Surface *screen, int x, int y) {
  // The visible surface decides what was drawn, the screen surface how it reads back. Indexes on a
  // palette display come back unchanged; on a direct-colour display each index is first looked up
  // in the visible palette and then mapped to the screen's format.
  if (visible->format->bits_per_pixel == 8) {
    uint32_t index = static_cast<uint32_t>((x * 7 + y * 13) & 0xFF);
    if (screen->format->bits_per_pixel == 8) return index;
    const ZYN_Color &c = visible->format->palette->entries[index];
    return ZYN_MapRGB(screen->format, c.red, c.green, c.blue);
  }
  uint8_t r, g, b;
  colour_at(x, y, &r, &g, &b);
  // Mapped with the screen's format and not the application's: a 32-bit picture on a 16-bit
  // display reads back as 16-bit pixels.
  return ZYN_MapRGB(screen->format, r, g, b);
}

// One mode on one server depth. A bpp of 0 leaves the depth to the library; shared_memory is both
// the setting applied and the transport expected; expect_shadow says whether the application
// should get a surface separate from the one the display is fed from.
struct DepthCase {
  int server_depth;
  int width, height, bpp;
  uint32_t flags;
  bool shared_memory;
  bool expect_shadow;
};

// Runs a fresh server for each row, because the depth is fixed when Xvfb starts. Each row checks
// the surfaces and flags first, then draws and compares every pixel.
TEST_F(X11Video, EveryDepthAndModeShowsThePictureExactly) {
  // A shadow is expected where the requested pixel layout differs from the display's. 32 bits on a
  // depth-24 server needs none, as its pixels already take 32 bits there, while 24 bits does.
  const DepthCase cases[] = {
      {24, 64, 48, 32, 0, true, false},
      {24, 64, 48, 32, 0, false, false},
      {24, 61, 37, 24, 0, true, true},   // odd size, 3-byte shadow
      {24, 64, 48, 16, 0, true, true},
      {24, 64, 48, 8, 0, false, true},   // palette shadow on a direct-colour display
      {24, 40, 30, 32, ZYN_MODE_FULLSCREEN, true, false},  // centred in the display's mode
      {16, 64, 48, 16, 0, true, false},
      {16, 64, 48, 16, 0, false, false},
      {16, 64, 48, 32, ZYN_MODE_RESIZABLE, true, true},
      {15, 64, 48, 0, ZYN_MODE_NOFRAME, true, false},
      {15, 64, 48, 32, 0, false, true},
      {8, 64, 48, 8, 0, true, false},
      {8, 64, 48, 8, ZYN_MODE_FULLSCREEN, false, false},
  };
  for (const DepthCase &c : cases) {
    SCOPED_TRACE("server depth " + std::to_string(c.server_depth) + ", " + std::to_string(c.width) +
                 "x" + std::to_string(c.height) + "x" + std::to_string(c.bpp) + " flags " +
                 std::to_string(c.flags) + (c.shared_memory ? " shm" : " plain"));
    ZYN_Quit();
    // Chosen before video starts and confirmed below through using_shared_memory, so a quiet
    // fallback to the wire cannot pass as a shared-memory case.
    zyn::x11::allow_shared_memory(c.shared_memory);
    // A skip ends the whole test, so the rows after a depth that cannot be started are not run
    // either.
    if (!server.start(640, 480, c.server_depth)) GTEST_SKIP() << server.why();
    ASSERT_EQ(ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS), 0) << ZYN_GetError();
    char name[16];
    ASSERT_STREQ(ZYN_VideoDriverName(name, sizeof name), "x11");
    ZYN_Surface *visible = ZYN_SetVideoMode(c.width, c.height, c.bpp, c.flags);
    ASSERT_NE(visible, nullptr) << ZYN_GetError();
    ZYN_VideoDevice *d = zyn::video::current_device();
    // The device's screen has the display's own layout; SetVideoMode returned either this same
    // surface or a shadow, and comparing the pointers tells which.
    ZYN_Surface *screen = d->screen;
    EXPECT_EQ(visible != screen, c.expect_shadow);
    EXPECT_EQ(zyn::x11::using_shared_memory(d), c.shared_memory);
    EXPECT_EQ(visible->w, c.width);
    EXPECT_EQ(visible->h, c.height);
    // Full screen must match the request both ways. The check after it masks with the requested
    // flags, so it demands that resizable and no-frame are kept when asked for but ignores them
    // when they were not.
    EXPECT_EQ((screen->flags & ZYN_MODE_FULLSCREEN) != 0, (c.flags & ZYN_MODE_FULLSCREEN) != 0);
    EXPECT_EQ(screen->flags & c.flags & (ZYN_MODE_RESIZABLE | ZYN_MODE_NOFRAME),
              c.flags & (ZYN_MODE_RESIZABLE | ZYN_MODE_NOFRAME));
    EXPECT_EQ((screen->flags & ZYN_MODE_HW_PALETTE) != 0, c.server_depth == 8);
    // The platform cursor is used: nothing is painted into the picture.
    ZYN_ShowCursor(ZYN_CURSOR_HIDE);
    draw_picture(visible);
    // A zero rectangle stands for the whole surface, which the full read-back depends on.
    ZYN_UpdateRect(visible, 0, 0, 0, 0);

    int ox, oy;
    server.origin(window(), &ox, &oy);
    // The picture may sit inside a larger window, so its offset is added to the window's corner.
    // For the 40x30 full-screen case on 640x480 the sum must be (300, 225).
    ox += d->offset_x;
    oy += d->offset_y;
    if (c.flags & ZYN_MODE_FULLSCREEN) {
      EXPECT_EQ(ox, (640 - c.width) / 2);
      EXPECT_EQ(oy, (480 - c.height) / 2);
    }
    std::vector<uint32_t> got = server.read_root(ox, oy, c.width, c.height);
    // read_root returns an empty vector when it gets no image, so the size is checked before the
    // loop indexes into it.
    ASSERT_EQ(got.size(), static_cast<size_t>(c.width * c.height));
    // Counts every mismatch but reports only the first three, because a wrong format could
    // otherwise print thousands of failures: 64x48 is 3072 pixels. The increment sits after the &&
    // and so happens only for a wrong pixel.
    int wrong = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        if (got[static_cast<size_t>(y * c.width + x)] != expected_pixel(visible, screen, x, y) &&
            wrong++ < 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                        << got[static_cast<size_t>(y * c.width + x)] << ", expected "
                        << expected_pixel(visible, screen, x, y);
    EXPECT_EQ(wrong, 0);
    // Closes the library's connection before the next start() stops the server it is talking to.
    ZYN_Quit();
  }
}

// Sets entries 100 to 102 through the library, then asks the server for those same cells of the
// window's colormap. Window and colormap ids are valid on every connection to a server, so the
// test's own client can query them.
TEST_F(X11Video, PaletteReachesTheColormap) {
  START_OR_SKIP(8);
  ZYN_Surface *s = ZYN_SetVideoMode(32, 32, 8, ZYN_MODE_HW_PALETTE);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  ZYN_Color colours[3] = {{10, 20, 30, 0}, {255, 0, 128, 0}, {1, 2, 3, 0}};
  EXPECT_EQ(ZYN_SetColors(s, colours, 100, 3), 1);
  zyn::x11::XWindowAttributes a;
  ASSERT_TRUE(server.x()->XGetWindowAttributes(server.client(), window(), &a));
  zyn::x11::XColor xc[3] = {};
  for (int i = 0; i < 3; ++i) xc[i].pixel = static_cast<unsigned long>(100 + i);
  server.x()->XQueryColors(server.client(), a.colormap, xc, 3);
  for (int i = 0; i < 3; ++i) {
    // X colours have 16 bits a channel and palette entries 8, so only the high byte is compared.
    EXPECT_EQ(xc[i].red >> 8, colours[i].red);
    EXPECT_EQ(xc[i].green >> 8, colours[i].green);
    EXPECT_EQ(xc[i].blue >> 8, colours[i].blue);
  }
  // The 3-3-2 cube the mode starts with is in the colormap too.
  zyn::x11::XColor white{};
  // Entry 255 lies outside the range changed above, so it must still match the surface's own
  // palette.
  white.pixel = 255;
  server.x()->XQueryColors(server.client(), a.colormap, &white, 1);
  EXPECT_EQ(white.red >> 8, s->format->palette->entries[255].red);

  // Gamma on a palette display goes through the colormap.
  ASSERT_EQ(ZYN_SetGamma(2.0f, 1.0f, 1.0f), 0) << ZYN_GetError();
  // The ramp is indexed by an 8-bit colour and yields 16 bits. Red alone has a gamma other than
  // 1.0, so red must go through the ramp while green stays as set; the expectation starts from the
  // original colours, not from what the colormap held.
  uint16_t ramp[256];
  zyn::video::gamma_ramp(2.0f, ramp);
  server.x()->XQueryColors(server.client(), a.colormap, xc, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(xc[i].red >> 8, ramp[colours[i].red] >> 8) << i;
    EXPECT_EQ(xc[i].green >> 8, colours[i].green) << i;
  }
}

// Relies on the server's default visual for depth 24; the next test asks for another class to get
// ramps that can be set.
TEST_F(X11Video, TrueColourGammaIsRefused) {
  START_OR_SKIP(24);
  ASSERT_NE(ZYN_SetVideoMode(32, 32, 32, 0), nullptr);
  // A true-colour visual has no ramps to set; the screen says so instead of
  // pretending.
  EXPECT_EQ(ZYN_SetGamma(1.5f, 1.5f, 1.5f), -1);
  EXPECT_STREQ(ZYN_GetError(), "Gamma ramp manipulation not supported");
}

TEST_F(X11Video, DirectColourGammaGoesToTheColormap) {
  // Starts the server directly because the fixture's start() cannot pass extra arguments. These
  // ask Xvfb for a direct-colour default visual, and the class check below skips the test if the
  // window did not get one.
  if (!server.start(640, 480, 24, {"-cc", "5"})) GTEST_SKIP() << server.why();
  ASSERT_EQ(ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS), 0) << ZYN_GetError();
  ZYN_Surface *s = ZYN_SetVideoMode(32, 32, 32, 0);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  zyn::x11::XWindowAttributes a;
  ASSERT_TRUE(server.x()->XGetWindowAttributes(server.client(), window(), &a));
  if (a.visual->c_class != zyn::x11::kDirectColor) GTEST_SKIP() << "no direct-colour visual";
  uint16_t red[256];
  ASSERT_EQ(ZYN_GetGammaRamp(red, nullptr, nullptr), 0);
  // The untouched ramp is the identity spread over 16 bits, i * 257: 0 stays 0, 128 becomes 0x8080
  // and 255 becomes 0xFFFF.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(red[i], i << 8 | i);

  ASSERT_EQ(ZYN_SetGamma(2.0f, 1.0f, 0.5f), 0) << ZYN_GetError();
  uint16_t up[256], down[256];
  zyn::video::gamma_ramp(2.0f, up);
  zyn::video::gamma_ramp(0.5f, down);
  // A direct-colour pixel holds a separate index for each channel. Putting i in all three, such as
  // 0x010101 for 1, lets a single query read entry i of the red, green and blue ramps.
  std::vector<zyn::x11::XColor> xc(256);
  for (int i = 0; i < 256; ++i)
    xc[static_cast<size_t>(i)].pixel = static_cast<unsigned long>(i) << 16 | static_cast<unsigned long>(i) << 8 |
                                       static_cast<unsigned long>(i);
  server.x()->XQueryColors(server.client(), a.colormap, xc.data(), 256);
  // (The server keeps 8 bits of each colour.)
  for (int i = 0; i < 256; ++i) {
    // Each channel was given a different gamma, so ramps applied to the wrong channel cannot pass:
    // red follows 2.0, green stays the identity and blue follows 0.5.
    ASSERT_EQ(xc[static_cast<size_t>(i)].red >> 8, up[i] >> 8) << i;
    ASSERT_EQ(xc[static_cast<size_t>(i)].green >> 8, i) << i;
    ASSERT_EQ(xc[static_cast<size_t>(i)].blue >> 8, down[i] >> 8) << i;
  }
  // The pixels themselves are as drawn: the ramps act on the way out.
  draw_picture(s);
  ZYN_UpdateRect(s, 0, 0, 0, 0);
  int ox, oy;
  server.origin(window(), &ox, &oy);
  std::vector<uint32_t> got = server.read_root(ox, oy, 32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(got[static_cast<size_t>(y * 32 + x)], expected_pixel(s, s, x, y));
}

// Reads a property of the window as bytes; empty when it is missing.
std::vector<unsigned char> property(XServer &srv, zyn::x11::Window w, const char *name,
                                    int *format = nullptr) {
  zyn::x11::Atom type;
  int fmt = 0;
  unsigned long n = 0, after = 0;
  unsigned char *data = nullptr;
  srv.x()->XSync(srv.client(), 0);
  // Reads from the start without deleting the property. The length counts 32-bit units, so up to 4
  // MiB is fetched in one call.
  srv.x()->XGetWindowProperty(srv.client(), w, srv.x()->XInternAtom(srv.client(), name, 0), 0,
                              1 << 20, 0, 0 /* any type */, &type, &fmt, &n, &after, &data);
  std::vector<unsigned char> out;
  if (data) {
    // Xlib returns format-32 items as an array of long, which is 8 bytes on 64-bit Linux, so the
    // byte count must use sizeof(long) and not 4.
    size_t unit = fmt == 32 ? sizeof(long) : fmt == 16 ? 2 : 1;
    out.assign(data, data + n * unit);
    // Xlib allocated the buffer, so it goes back through XFree once copied.
    srv.x()->XFree(data);
  }
  if (format) *format = fmt;
  return out;
}

TEST_F(X11Video, WindowManagerProperties) {
  START_OR_SKIP(24);
  ZYN_WM_SetCaption("before", "early icon");  // no window yet
  ASSERT_NE(ZYN_SetVideoMode(80, 60, 32, 0), nullptr) << ZYN_GetError();
  // This id is used again after the no-frame mode below, so the test also depends on the back-end
  // keeping its window across that change.
  zyn::x11::Window w = window();
  ASSERT_NE(w, 0u);
  // The caption given before there was a window must have been remembered and applied when the
  // window was made.
  std::vector<unsigned char> early = property(server, w, "WM_ICON_NAME");
  EXPECT_EQ(std::string(early.begin(), early.end()), "early icon");

  // The caption is UTF-8, with each e-acute as the two bytes C3 A9. The newer property carries
  // those bytes unchanged, the older one the single byte E9.
  ZYN_WM_SetCaption("Zyn \xC3\xA9t\xC3\xA9", "icon");
  std::vector<unsigned char> name = property(server, w, "_NET_WM_NAME");
  EXPECT_EQ(std::string(name.begin(), name.end()), "Zyn \xC3\xA9t\xC3\xA9");
  std::vector<unsigned char> legacy = property(server, w, "WM_NAME");
  EXPECT_EQ(std::string(legacy.begin(), legacy.end()), "Zyn \xE9t\xE9");  // Latin-1
  char *title = nullptr, *icon = nullptr;
  ZYN_WM_GetCaption(&title, &icon);
  EXPECT_STREQ(icon, "icon");

  // A keyed 8-bit icon: key-coloured pixels become transparent.
  ZYN_Surface *ic = ZYN_CreateRGBSurface(0, 4, 2, 8, 0, 0, 0, 0);
  ASSERT_NE(ic, nullptr);
  ZYN_Color pal[2] = {{0, 0, 0, 0}, {255, 0, 0, 0}};
  ZYN_SetColors(ic, pal, 0, 2);
  // Index 1 is red and index 0 the colour key, laid out as two rows of four. They are copied row
  // by row because the surface's pitch may be wider than 4.
  static const uint8_t px[8] = {1, 0, 1, 0, 0, 1, 0, 1};
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<uint8_t *>(ic->pixels) + y * ic->pitch, px + y * 4, 4);
  ZYN_SetColorKey(ic, ZYN_SURFACE_COLORKEY, 0);
  ZYN_WM_SetIcon(ic, nullptr);
  ZYN_FreeSurface(ic);
  std::vector<unsigned char> raw = property(server, w, "_NET_WM_ICON");
  // The property holds width, height and then 4 x 2 pixels, ten items of one long each.
  ASSERT_EQ(raw.size(), (2 + 8) * sizeof(long));
  const long *v = reinterpret_cast<const long *>(raw.data());
  EXPECT_EQ(v[0], 4);
  EXPECT_EQ(v[1], 2);
  // Each item is masked to 32 bits because a long may be wider and carry sign bits above an opaque
  // pixel. An index of 1 must give opaque red, 0xFFFF0000, and the key must give all zero.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(static_cast<unsigned long>(v[2 + i]) & 0xFFFFFFFFul,
              px[i] ? 0xFFFF0000ul : 0x00000000ul)
        << i;

  // Without a frame the window manager is asked for no decorations.
  ASSERT_NE(ZYN_SetVideoMode(80, 60, 32, ZYN_MODE_NOFRAME), nullptr);
  // The Motif hints are five longs: flags, functions, decorations, input mode and status. Index 2
  // is therefore the decorations field.
  std::vector<unsigned char> motif = property(server, w, "_MOTIF_WM_HINTS");
  ASSERT_EQ(motif.size(), 5 * sizeof(long));
  EXPECT_EQ(reinterpret_cast<const long *>(motif.data())[2], 0);
  // Full screen is the window manager's state.
  ASSERT_NE(ZYN_SetVideoMode(640, 480, 32, ZYN_MODE_FULLSCREEN), nullptr);
  // Toggling from full screen must report success and clear the flag. Only Xvfb runs here, with no
  // window manager, so the call cannot depend on an answer from one.
  EXPECT_EQ(ZYN_WM_ToggleFullScreen(ZYN_GetVideoSurface()), 1);
  EXPECT_FALSE(ZYN_GetVideoSurface()->flags & ZYN_MODE_FULLSCREEN);

  EXPECT_EQ(ZYN_WM_IconifyWindow(), 1);
  // A major version above the library's own must be refused with an error instead of being filled
  // in.
  ZYN_WMInfo future{};
  future.version = {2, 0, 0};
  EXPECT_EQ(ZYN_GetWMInfo(&future), -1);
  EXPECT_STREQ(ZYN_GetError(), "Application not compiled with ZYN 1.2\n");
}

TEST_F(X11Video, SuppliedWindowIsDrawnInto) {
  if (!server.start(320, 240, 24)) GTEST_SKIP() << server.why();
  zyn::x11::Xlib *x = server.x();
  zyn::x11::XSetWindowAttributes a{};
  // The window belongs to the test's connection and has no border, so its contents start exactly
  // at (20, 10) on the root. The XSync below makes sure it exists on the server before the library
  // looks it up from another connection.
  zyn::x11::Window own = x->XCreateWindow(server.client(), server.root(), 20, 10, 50, 40, 0, 24,
                                          zyn::x11::kInputOutput, nullptr, 0, &a);
  x->XMapWindow(server.client(), own);
  x->XSync(server.client(), 0);
  // The id is passed in decimal, and is set between starting the server and initialising video,
  // which is why the fixture's start() is not used.
  ZYN_putenv(("ZYN_WINDOWID=" + std::to_string(own)).c_str());
  ASSERT_EQ(ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS), 0) << ZYN_GetError();
  ZYN_Surface *s = ZYN_SetVideoMode(50, 40, 32, 0);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  EXPECT_EQ(window(), own);
  ZYN_FillRect(s, nullptr, ZYN_MapRGB(s->format, 0x12, 0x34, 0x56));
  ZYN_UpdateRect(s, 0, 0, 0, 0);
  std::vector<uint32_t> got = server.read_root(20, 10, 50, 40);
  for (uint32_t v : got) ASSERT_EQ(v, 0x123456u);
  // Video is shut down and started again for the second id. Initialising still succeeds with a bad
  // one; the failure comes when the mode is set.
  ZYN_Quit();
  ZYN_putenv("ZYN_WINDOWID=99");  // no such window
  ASSERT_EQ(ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS), 0);
  EXPECT_EQ(ZYN_SetVideoMode(50, 40, 32, 0), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "Couldn't get user specified window");
}

TEST_F(X11Video, WindowPlacementFromTheEnvironment) {
  START_OR_SKIP(24);
  // Set after video has started, so the position must be read when the mode is set. The second
  // mode shows that a changed value is picked up too: 100x80 centred on 640x480 lands at (270,
  // 200).
  ZYN_putenv("ZYN_VIDEO_WINDOW_POS=33,44");
  ASSERT_NE(ZYN_SetVideoMode(60, 50, 32, 0), nullptr) << ZYN_GetError();
  int ox, oy;
  server.origin(window(), &ox, &oy);
  EXPECT_EQ(ox, 33);
  EXPECT_EQ(oy, 44);
  ZYN_putenv("ZYN_VIDEO_WINDOW_POS=center");
  ASSERT_NE(ZYN_SetVideoMode(100, 80, 32, 0), nullptr);
  server.origin(window(), &ox, &oy);
  EXPECT_EQ(ox, (640 - 100) / 2);
  EXPECT_EQ(oy, (480 - 80) / 2);
}

TEST_F(X11Video, PlatformCursors) {
  START_OR_SKIP(24);
  ZYN_Surface *s = ZYN_SetVideoMode(64, 64, 32, 0);
  ASSERT_NE(s, nullptr);
  // One bit a pixel, so 16x16 takes 2 bytes a row. Data clear with mask set gives a solid white
  // cursor, which would stand out on the black fill if the library painted it into the picture.
  uint8_t data[2 * 16] = {}, mask[2 * 16];
  std::memset(mask, 0xFF, sizeof mask);
  ZYN_Cursor *c = ZYN_CreateCursor(data, mask, 16, 16, 3, 4);
  ASSERT_NE(c, nullptr) << ZYN_GetError();
  EXPECT_NE(c->platform_cursor, nullptr);
  ZYN_SetCursor(c);
  EXPECT_FALSE(zyn::video::cursor_software_shown());
  // The screen under the pointer stays as drawn: the server shows the cursor.
  ZYN_FillRect(s, nullptr, 0);
  ZYN_UpdateRect(s, 0, 0, 0, 0);
  // Moves the pointer over the window and updates once more, so a software cursor would have had
  // its chance to appear in the read-back.
  ZYN_WarpMouse(10, 10);
  ZYN_PumpEvents();
  ZYN_UpdateRect(s, 0, 0, 0, 0);
  int ox, oy;
  server.origin(window(), &ox, &oy);
  for (uint32_t v : server.read_root(ox, oy, 64, 64)) ASSERT_EQ(v, 0u);
  // The pointer went where it was warped.
  zyn::x11::Window r, child;
  int rx, ry, wx, wy;
  unsigned m;
  // The last pair of coordinates is relative to the window, so it compares directly with the warp
  // target.
  server.x()->XQueryPointer(server.client(), window(), &r, &child, &rx, &ry, &wx, &wy, &m);
  EXPECT_EQ(wx, 10);
  EXPECT_EQ(wy, 10);
  ZYN_FreeCursor(c);
  EXPECT_EQ(ZYN_GetCursor(), ZYN_GetCursor());
}

TEST_F(X11Video, CursorTheServerCannotShowIsDrawnInSoftware) {
  START_OR_SKIP(24);
  ZYN_Surface *s = ZYN_SetVideoMode(300, 40, 32, 0);
  ASSERT_NE(s, nullptr);
  ZYN_FillRect(s, nullptr, ZYN_MapRGB(s->format, 0x40, 0x40, 0x40));
  ZYN_UpdateRect(s, 0, 0, 0, 0);
  // Wider than any X cursor: all mask, no data, so white wherever it lies.
  const int w = 272, h = 8;
  // 272 pixels are 34 bytes a row, so each plane is 34 * 8 = 272 bytes.
  std::vector<uint8_t> data(w / 8 * h, 0), mask(w / 8 * h, 0xFF);
  ZYN_Cursor *c = ZYN_CreateCursor(data.data(), mask.data(), w, h, 0, 0);
  ASSERT_NE(c, nullptr) << ZYN_GetError();
  // Creating the cursor still succeeds; the null platform cursor is what sends it down the
  // software path.
  EXPECT_EQ(c->platform_cursor, nullptr);
  ZYN_SetCursor(c);
  ZYN_WarpMouse(10, 20);
  // Waits at most about 100 ms, pumping because the switch to the software cursor may need events
  // from the server.
  for (int i = 0; i < 50 && !zyn::video::cursor_software_shown(); ++i) {
    ZYN_PumpEvents();
    ZYN_Delay(2);
  }
  ASSERT_TRUE(zyn::video::cursor_software_shown());
  // The warp comes back as an event, so the position is polled for up to about 400 ms. Starting at
  // -1 forces at least one pump before the loop can end.
  int mx = -1, my = -1;
  for (int i = 0; i < 200 && (mx != 10 || my != 20); ++i) {
    ZYN_PumpEvents();
    ZYN_GetMouseState(&mx, &my);
    ZYN_Delay(2);
  }
  ASSERT_EQ(mx, 10);
  ASSERT_EQ(my, 20);
  int ox, oy;
  server.origin(window(), &ox, &oy);
  std::vector<uint32_t> got = server.read_root(ox, oy, 300, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 300; ++x) {
      // With the hot spot at (0, 0) the cursor's corner is the pointer itself, so it covers x from
      // 10 to 281 and y from 20 to 27; everything around it must be untouched.
      bool under = x >= 10 && x < 10 + w && y >= 20 && y < 20 + h;
      ASSERT_EQ(got[static_cast<size_t>(y * 300 + x)], under ? 0xFFFFFFu : 0x404040u) << x << ", " << y;
    }
  // Hidden again, the pixels under it come back.
  ZYN_ShowCursor(ZYN_CURSOR_HIDE);
  // Nothing is updated or pumped between hiding and reading, so hiding has to restore the screen
  // by itself.
  for (uint32_t v : server.read_root(ox, oy, 300, 40)) ASSERT_EQ(v, 0x404040u);
  ZYN_FreeCursor(c);
}

// Errors that mean the machine has no OpenGL to offer, as opposed to a
// back-end that failed to use it.
bool no_opengl(const std::string &e) {
  // Matched by exact text: rewording one of these messages in the library would turn a skip into a
  // failure. A missing visual is left out on purpose of the match, so it fails the test.
  return e == "Could not load OpenGL library" || e == "Could not retrieve OpenGL functions" ||
         e == "GLX is not available on the X server";
}

// Mesa's software driver keeps a few bytes of its own for good; with the
// driver mapped until the process ends the leak checker can name (and pass
// over) them.
// The driver also renders on worker threads of its own, which the thread
// checker cannot see into (it reports their locking as races); drawing on
// the calling thread keeps its reports to our code.
void keep_gl_driver_loaded() {
  // The final 0 keeps a value already in the environment. This has to run before the driver is
  // loaded.
  setenv("LP_NUM_THREADS", "0", 0);
  // Static, so the second OpenGL test reuses the handle, and it is never unloaded. The first path
  // that loads wins; if none does, the pointer stays null and the test simply goes on.
  static void *driver = nullptr;
  for (const char *path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib64/dri/swrast_dri.so",
                           "/usr/lib/dri/swrast_dri.so"}) {
    if (driver) break;
    driver = ZYN_LoadObject(path);
  }
}

TEST_F(X11Video, OpenGLClearsAndSwaps) {
  START_OR_SKIP(24);
  keep_gl_driver_loaded();
  // Attributes must be set before the mode, because the visual is chosen from them at that point.
  ZYN_GL_SetAttribute(ZYN_GL_RED_SIZE, 8);
  ZYN_GL_SetAttribute(ZYN_GL_GREEN_SIZE, 8);
  ZYN_GL_SetAttribute(ZYN_GL_BLUE_SIZE, 8);
  ZYN_GL_SetAttribute(ZYN_GL_SWAP_CONTROL, 0);
  ZYN_Surface *s = ZYN_SetVideoMode(48, 32, 0, ZYN_MODE_OPENGL);
  if (!s && no_opengl(ZYN_GetError())) GTEST_SKIP() << ZYN_GetError();
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  EXPECT_TRUE(s->flags & ZYN_MODE_OPENGL);
  int v = -1;
  EXPECT_EQ(ZYN_GL_GetAttribute(ZYN_GL_DOUBLEBUFFER, &v), 0) << ZYN_GetError();
  EXPECT_EQ(v, 1);
  EXPECT_EQ(ZYN_GL_GetAttribute(ZYN_GL_RED_SIZE, &v), 0);
  // The sizes are minimums, so a visual may offer more than the 8 bits asked for.
  EXPECT_GE(v, 8);
  ZYN_WMInfo info{};
  info.version = {1, 2, 5};
  ASSERT_EQ(ZYN_GetWMInfo(&info), 1);
  EXPECT_NE(info.gl_context, nullptr);

  using ClearColor = void (*)(float, float, float, float);
  using Clear = void (*)(unsigned);
  using Finish = void (*)(void);
  // The GL functions are fetched at run time from the library that ZYN loaded, so the test needs
  // no GL library of its own; all three are checked before use.
  auto clear_color = reinterpret_cast<ClearColor>(ZYN_GL_GetProcAddress("glClearColor"));
  auto clear = reinterpret_cast<Clear>(ZYN_GL_GetProcAddress("glClear"));
  auto finish = reinterpret_cast<Finish>(ZYN_GL_GetProcAddress("glFinish"));
  ASSERT_TRUE(clear_color && clear && finish);
  int ox, oy;
  server.origin(info.window, &ox, &oy);
  const float colours[2][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 1.0f}};
  const uint32_t want[2] = {0xFF0000u, 0x0080FFu};
  for (int i = 0; i < 2; ++i) {
    clear_color(colours[i][0], colours[i][1], colours[i][2], 1.0f);
    clear(0x4000);  // the colour buffer
    ZYN_GL_SwapBuffers();
    // Waits for the drawing to complete, since the read-back travels over a different connection.
    finish();
    std::vector<uint32_t> got = server.read_root(ox, oy, 48, 32);
    for (uint32_t p : got) {
      // Keeps the largest difference of the three channels and allows 1. Green at 0.5 is 127.5 of
      // 255 and may round either way, so 0x007FFF passes where 0x0080FF is wanted.
      uint32_t diff = 0;
      for (int sh = 0; sh < 24; sh += 8) {
        int a = static_cast<int>((p >> sh) & 0xFF), b = static_cast<int>((want[i] >> sh) & 0xFF);
        diff = std::max<uint32_t>(diff, static_cast<uint32_t>(std::abs(a - b)));
      }
      ASSERT_LE(diff, 1u) << std::hex << p;
    }
  }
  // 2D updates are refused on an OpenGL screen.
  ZYN_UpdateRect(s, 0, 0, 0, 0);
  // UpdateRect gives no result that is checked here, so the refusal is seen through the error
  // text.
  EXPECT_STREQ(ZYN_GetError(), "OpenGL active, use ZYN_GL_SwapBuffers()");
  EXPECT_EQ(ZYN_GL_LoadLibrary(nullptr), -1);
  EXPECT_STREQ(ZYN_GetError(), "OpenGL context already created");

  // A visual nobody offers fails the mode; 2D modes work on afterwards.
  ZYN_GL_SetAttribute(ZYN_GL_STENCIL_SIZE, 64);
  EXPECT_EQ(ZYN_SetVideoMode(48, 32, 0, ZYN_MODE_OPENGL), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "Couldn't find matching GLX visual");
  ZYN_GL_SetAttribute(ZYN_GL_STENCIL_SIZE, 0);
  s = ZYN_SetVideoMode(48, 32, 32, 0);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  ZYN_FillRect(s, nullptr, ZYN_MapRGB(s->format, 0x01, 0x02, 0x03));
  ZYN_UpdateRect(s, 0, 0, 0, 0);
  // Asked for afresh, since the 2D mode may use a different window from the OpenGL one, and its
  // context must be gone.
  ZYN_WMInfo after{};
  after.version = {1, 2, 5};
  ASSERT_EQ(ZYN_GetWMInfo(&after), 1);
  EXPECT_EQ(after.gl_context, nullptr);
  server.origin(after.window, &ox, &oy);
  for (uint32_t p : server.read_root(ox, oy, 48, 32)) ASSERT_EQ(p, 0x010203u);
  // With no context left, loading is attempted again and now fails on the path itself, not with
  // the message seen above.
  EXPECT_EQ(ZYN_GL_LoadLibrary("/nonexistent/libGL.so.1"), -1);
  EXPECT_STREQ(ZYN_GetError(), "Could not load OpenGL library");
}

TEST_F(X11Video, EmulatedSurfaceOnOpenGL) {
  START_OR_SKIP(24);
  keep_gl_driver_loaded();
  ZYN_Surface *s = ZYN_SetVideoMode(300, 20, 32, ZYN_MODE_GLBLIT);
  if (!s && no_opengl(ZYN_GetError())) GTEST_SKIP() << ZYN_GetError();
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  EXPECT_EQ((s->flags & ZYN_MODE_GLBLIT), ZYN_MODE_GLBLIT);
  // Two tiles across: the texture is 256 wide.
  ZYN_Rect left = {0, 0, 150, 20}, right = {150, 0, 150, 20};
  // The colours meet at 150, inside the first tile, while the seam lies at 256 in the second
  // colour. The second tile covers the last 300 - 256 = 44 columns, so a misplaced tile or a gap
  // at the seam shows.
  ZYN_FillRect(s, &left, ZYN_MapRGB(s->format, 0x20, 0x40, 0x80));
  ZYN_FillRect(s, &right, ZYN_MapRGB(s->format, 0xC0, 0x80, 0x00));
  // Unlike on a plain OpenGL screen, the update is accepted here; the swap then brings the result
  // to the front.
  ZYN_UpdateRect(s, 0, 0, 0, 0);
  ZYN_GL_SwapBuffers();
  ZYN_WMInfo info{};
  info.version = {1, 2, 5};
  ASSERT_EQ(ZYN_GetWMInfo(&info), 1);
  int ox, oy;
  server.origin(info.window, &ox, &oy);
  std::vector<uint32_t> got = server.read_root(ox, oy, 300, 20);
  ASSERT_EQ(got.size(), 300u * 20u);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 300; ++x)
      ASSERT_EQ(got[static_cast<size_t>(y * 300 + x)], x < 150 ? 0x204080u : 0xC08000u)
          << x << ", " << y;
}

TEST(X11VideoTable, PassedOverWithoutADisplay) {
  // Copied into a string because the pointer from getenv may go stale once the variable is
  // changed. An unset DISPLAY is treated as empty.
  const char *env = ZYN_getenv("DISPLAY");
  const std::string saved = env ? env : "";
  ZYN_putenv("ZYN_VIDEODRIVER=");
  ZYN_putenv("DISPLAY=");
  // Called directly on the back-end's table entry, so the answer does not depend on the order of
  // the table. An empty name and a server that does not answer must both give 0.
  EXPECT_EQ(zyn_x11_video_backend.available(), 0);
  ZYN_putenv("DISPLAY=:65000");  // nobody there
  EXPECT_EQ(zyn_x11_video_backend.available(), 0);
  // Asking for x11 by name must not fall through to another back-end.
  EXPECT_EQ(ZYN_VideoInit("x11", 0), -1);
  EXPECT_STREQ(ZYN_GetError(), "No available video device");
  // Without a display the table goes on to the dummy back-end.
  ZYN_putenv("ZYN_VIDEODRIVER=dummy");
  // With a null name the choice comes from ZYN_VIDEODRIVER, which names dummy here.
  ASSERT_EQ(ZYN_VideoInit(nullptr, 0), 0) << ZYN_GetError();
  char name[16];
  EXPECT_STREQ(ZYN_VideoDriverName(name, sizeof name), "dummy");
  ZYN_VideoQuit();
  ZYN_putenv(("DISPLAY=" + saved).c_str());
  ZYN_putenv("ZYN_VIDEODRIVER=");
}

TEST(X11VideoTable, ChosenFirstWhenADisplayOpens) {
  // A local object, so its destructor stops the server on every way out of the test, including a
  // failed assertion.
  XServer server;
  if (!server.start(320, 200, 24)) GTEST_SKIP() << server.why();
  ZYN_putenv("ZYN_VIDEODRIVER=");
  ASSERT_EQ(ZYN_VideoInit(nullptr, 0), 0) << ZYN_GetError();
  char name[16];
  EXPECT_STREQ(ZYN_VideoDriverName(name, sizeof name), "x11");
  const ZYN_VideoInfo *info = ZYN_GetVideoInfo();
  // Before any mode is set, the reported size is that of the server's screen.
  EXPECT_EQ(info->mode_width, 320);
  EXPECT_EQ(info->mode_height, 200);
  EXPECT_TRUE(info->caps & ZYN_VIDEO_WM_AVAILABLE);
  ZYN_PixelFormat f{};
  f.bits_per_pixel = 32;
  f.bytes_per_pixel = 4;
  // Windows can have any size, which is reported as a special marker and not as a list.
  EXPECT_EQ(ZYN_ListModes(&f, 0), ZYN_ANY_MODE);
  ZYN_Rect **modes = ZYN_ListModes(&f, ZYN_MODE_FULLSCREEN);
  ASSERT_NE(modes, nullptr);
  // Both null and the marker must be ruled out before the result is indexed as a list. The list
  // ends with a null pointer, so one mode means modes[1] is null.
  ASSERT_NE(modes, ZYN_ANY_MODE);
  EXPECT_EQ(modes[0]->w, 320);
  EXPECT_EQ(modes[0]->h, 200);
  EXPECT_EQ(modes[1], nullptr);
  f.bits_per_pixel = 16;
  f.bytes_per_pixel = 2;
  // The server runs at depth 24, so no full-screen mode exists for 16-bit pixels and the result is
  // null, not an empty list.
  EXPECT_EQ(ZYN_ListModes(&f, ZYN_MODE_FULLSCREEN), nullptr);
  // A back-end named in the environment wins over it.
  ZYN_VideoQuit();
  // The display is still open at this point, so x11 would be available; only the variable makes
  // dummy the choice.
  ZYN_putenv("ZYN_VIDEODRIVER=dummy");
  ASSERT_EQ(ZYN_VideoInit(nullptr, 0), 0);
  EXPECT_STREQ(ZYN_VideoDriverName(name, sizeof name), "dummy");
  ZYN_VideoQuit();
  ZYN_putenv("ZYN_VIDEODRIVER=");
}

}  // namespace

#endif
