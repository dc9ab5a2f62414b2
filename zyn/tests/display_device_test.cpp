// The video device: mode search and centring, shadow updates, palettes,
// gamma, display formats, the cursor, window-manager and OpenGL entry points
// and the emulated 2D OpenGL mode. A back-end of the tests' own offers a
// fixed mode list, records updates and stands in for OpenGL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zyn/events/events_internal.h"
#include "zyn/video/device/device_internal.h"
#include "zyn/zyn.h"

namespace {

// ---- the test back-end ---------------------------------------------------

ZYN_Rect kMode1024{0, 0, 1024, 768}, kMode800{0, 0, 800, 600}, kMode640{0, 0, 640, 480};
// Ordered from largest to smallest and closed by a null pointer. A request for 700x500 does not
// fit 640x480, so it has to land on 800x600.
ZYN_Rect *kModes[] = {&kMode1024, &kMode800, &kMode640, nullptr};

// What the back-end functions below note down for a test to read. Most counters only grow, so a
// test that looks at one step clears them just before it.
struct Recorder {
  std::vector<ZYN_Rect> updates;
  std::vector<uint16_t> gamma;
  std::vector<uint8_t> icon_mask;
  int grab_calls = 0;
  int swaps = 0;
  int activations = 0;
  // OpenGL.
  std::string version = "1.1", extensions;
  int push_attrib = 0, pop_attrib = 0, begins = 0;
  // One quad drawn between glBegin and glEnd. Size and pixel pointer come from the glTexSubImage2D
  // call before it, and vertices holds x, y pairs in the order they were sent.
  struct Tile {
    int w, h;
    const void *pixels;
    std::vector<int> vertices;
  };
  std::vector<Tile> tiles;
  int pending_w = 0, pending_h = 0;
  const void *pending_pixels = nullptr;
  // Pixel memory of the current mode, owned by the back-end. It is released when the next mode is
  // set or the device quits, and stays null in an OpenGL mode.
  void *buffer = nullptr;
};
// Set only between SetUp and TearDown of TestDevice. The back-end functions use it without a
// check, so the device must not outlive it.
Recorder *rec = nullptr;

int tb_available() { return 1; }
// Describes a 16-bit desktop of 1024x768 with a window manager, before any mode is set.
int tb_video_init(ZYN_VideoDevice *d, ZYN_PixelFormat *vf) {
  vf->bits_per_pixel = 16;
  d->info.caps = ZYN_VIDEO_WM_AVAILABLE;
  d->info.mode_width = 1024;
  d->info.mode_height = 768;
  return 0;
}
// The same three sizes are offered at 16 and at 32 bits, and nothing at other depths. This is why
// the tests see a request for 24 bits served by a 32-bit mode and one for 8 or 15 bits by a 16-bit
// mode.
ZYN_Rect **tb_list_modes(ZYN_VideoDevice *, ZYN_PixelFormat *f, uint32_t) {
  return f->bits_per_pixel == 16 || f->bits_per_pixel == 32 ? kModes : nullptr;
}
// Reshapes the surface it is given instead of making a new one, so the returned pointer is cur, or
// null when the format can't be set.
ZYN_Surface *tb_set_video_mode(ZYN_VideoDevice *, ZYN_Surface *cur, int w, int h, int bpp,
                               uint32_t flags) {
  if (rec->buffer) {
    // The surface must let go of the old buffer before it is freed, or it would keep a dangling
    // pointer. A pixel pointer that leads elsewhere is not this function's to clear.
    if (cur->pixels == rec->buffer) cur->pixels = nullptr;
    std::free(rec->buffer);
    rec->buffer = nullptr;
  }
  if (!ZYN_ReallocFormat(cur, bpp, 0, 0, 0, 0)) return nullptr;
  cur->w = w;
  cur->h = h;
  // An OpenGL mode has no pixel memory here, hence pitch 0 and no buffer. Of the requested flags
  // only full screen is passed on.
  if (flags & ZYN_MODE_OPENGL) {
    cur->flags = ZYN_MODE_OPENGL | (flags & ZYN_MODE_FULLSCREEN);
    cur->pitch = 0;
    return cur;
  }
  cur->flags = flags & ZYN_MODE_FULLSCREEN;
  // Whole bytes per pixel, then rows padded to a multiple of 4. Five pixels at 15 bits take 2
  // bytes each, so 10 bytes become 12. The widest mode at 32 bits needs 4096, well within 16 bits.
  cur->pitch = static_cast<uint16_t>((w * ((bpp + 7) / 8) + 3) & ~3);
  rec->buffer = std::calloc(static_cast<size_t>(h), cur->pitch);
  cur->pixels = rec->buffer;
  return cur;
}
int tb_set_colors(ZYN_VideoDevice *, int, int, ZYN_Color *) { return 1; }
// Copies the rectangles, so a test sees them as they were at the call. They are in coordinates of
// the whole mode, with the centring offset already added.
void tb_update_rects(ZYN_VideoDevice *, int n, ZYN_Rect *r) {
  for (int i = 0; i < n; ++i) rec->updates.push_back(r[i]);
}
// Follows the same rule as a mode change: clear the screen's pointer, then free. The screen may be
// null if no mode was ever set.
void tb_video_quit(ZYN_VideoDevice *d) {
  if (rec->buffer) {
    if (d->screen && d->screen->pixels == rec->buffer) d->screen->pixels = nullptr;
    std::free(rec->buffer);
    rec->buffer = nullptr;
  }
}
// Turns down each device surface, which leaves the lock, unlock and free functions below with
// nothing to do.
int tb_alloc(ZYN_VideoDevice *, ZYN_Surface *) { return -1; }
int tb_lock(ZYN_VideoDevice *, ZYN_Surface *) { return 0; }
void tb_unlock(ZYN_VideoDevice *, ZYN_Surface *) {}
void tb_free(ZYN_VideoDevice *, ZYN_Surface *) {}
// The three ramps arrive as one run of 3 * 256 = 768 values: red from 0, green from 256, blue from
// 512.
int tb_set_gamma_ramp(ZYN_VideoDevice *, uint16_t *ramp) {
  rec->gamma.assign(ramp, ramp + 768);
  return 0;
}
// Opens no library. Raising gl_loaded is the whole effect, and the functions themselves come from
// tb_gl_proc.
int tb_gl_load(ZYN_VideoDevice *d, const char *) {
  d->gl_loaded = 1;
  return 0;
}
// The mask has one bit per pixel with each row padded to whole bytes: an icon of 10x2 has 2 bytes
// a row, 4 in all.
void tb_set_icon(ZYN_VideoDevice *, ZYN_Surface *icon, uint8_t *mask) {
  rec->icon_mask.assign(mask, mask + static_cast<size_t>((icon->w + 7) / 8) * icon->h);
}
// Grants whatever is asked by handing the mode back. The counter lets a test tell whether a
// repeated request got this far.
int tb_grab(ZYN_VideoDevice *, int mode) {
  ++rec->grab_calls;
  return mode;
}
int tb_activate(ZYN_VideoDevice *) {
  ++rec->activations;
  return 0;
}
void tb_swap(ZYN_VideoDevice *) { ++rec->swaps; }

// Recording OpenGL.
void gl_nop_u(unsigned) {}
void gl_nop() {}
// Opens a new tile with the size and pixels of the latest upload, so the upload has to come before
// glBegin for the record to be right.
void gl_begin(unsigned) {
  ++rec->begins;
  rec->tiles.push_back({rec->pending_w, rec->pending_h, rec->pending_pixels, {}});
}
void gl_bind(unsigned, unsigned) {}
void gl_blend(unsigned, unsigned) {}
void gl_color(float, float, float, float) {}
// Hands out the same non-zero name each time, as 0 stands for the default texture in OpenGL.
void gl_gen(int n, unsigned *t) {
  for (int i = 0; i < n; ++i) t[i] = 7;
}
// Every name other than the version is answered with the extension list. The pointer leads into
// the recorder's string and is good only until a test assigns a new one.
const unsigned char *gl_get_string(unsigned name) {
  const std::string &s = name == zyn::gl::kVersion ? rec->version : rec->extensions;
  return reinterpret_cast<const unsigned char *>(s.c_str());
}
void gl_ortho(double, double, double, double, double, double) {}
void gl_store(unsigned, int) {}
void gl_push_attrib(unsigned) { ++rec->push_attrib; }
void gl_pop_attrib() { ++rec->pop_attrib; }
void gl_texcoord(float, float) {}
void gl_texenv(unsigned, unsigned, float) {}
// Allocating a texture is not recorded. Only the partial uploads in gl_texsub carry surface pixels
// that a tile can be matched with.
void gl_teximage(unsigned, int, int, int, int, int, unsigned, unsigned, const void *) {}
void gl_texparam(unsigned, unsigned, int) {}
// Keeps the pointer without reading the pixels, so a test can check where in the surface a tile
// starts.
void gl_texsub(unsigned, int, int, int, int w, int h, unsigned, unsigned, const void *p) {
  rec->pending_w = w;
  rec->pending_h = h;
  rec->pending_pixels = p;
}
// Adds to the tile opened last. Without an earlier glBegin the list would be empty and back()
// invalid.
void gl_vertex(int x, int y) {
  rec->tiles.back().vertices.push_back(x);
  rec->tiles.back().vertices.push_back(y);
}
void gl_viewport(int, int, int, int) {}

// Looks functions up by name. The casts erase the signatures, so each stub must take the same
// parameters as the OpenGL function it stands for. glEnable, glDisable and similar calls can share
// one stub because their parameters agree.
void *tb_gl_proc(ZYN_VideoDevice *, const char *name) {
  const struct {
    const char *name;
    void *fn;
  } table[] = {
      {"glBegin", reinterpret_cast<void *>(gl_begin)},
      {"glBindTexture", reinterpret_cast<void *>(gl_bind)},
      {"glBlendFunc", reinterpret_cast<void *>(gl_blend)},
      {"glColor4f", reinterpret_cast<void *>(gl_color)},
      {"glDisable", reinterpret_cast<void *>(gl_nop_u)},
      {"glEnable", reinterpret_cast<void *>(gl_nop_u)},
      {"glEnd", reinterpret_cast<void *>(gl_nop)},
      {"glFlush", reinterpret_cast<void *>(gl_nop)},
      {"glGenTextures", reinterpret_cast<void *>(gl_gen)},
      {"glGetString", reinterpret_cast<void *>(gl_get_string)},
      {"glLoadIdentity", reinterpret_cast<void *>(gl_nop)},
      {"glMatrixMode", reinterpret_cast<void *>(gl_nop_u)},
      {"glOrtho", reinterpret_cast<void *>(gl_ortho)},
      {"glPixelStorei", reinterpret_cast<void *>(gl_store)},
      {"glPopAttrib", reinterpret_cast<void *>(gl_pop_attrib)},
      {"glPopClientAttrib", reinterpret_cast<void *>(gl_nop)},
      {"glPopMatrix", reinterpret_cast<void *>(gl_nop)},
      {"glPushAttrib", reinterpret_cast<void *>(gl_push_attrib)},
      {"glPushClientAttrib", reinterpret_cast<void *>(gl_nop_u)},
      {"glPushMatrix", reinterpret_cast<void *>(gl_nop)},
      {"glTexCoord2f", reinterpret_cast<void *>(gl_texcoord)},
      {"glTexEnvf", reinterpret_cast<void *>(gl_texenv)},
      {"glTexImage2D", reinterpret_cast<void *>(gl_teximage)},
      {"glTexParameteri", reinterpret_cast<void *>(gl_texparam)},
      {"glTexSubImage2D", reinterpret_cast<void *>(gl_texsub)},
      {"glVertex2i", reinterpret_cast<void *>(gl_vertex)},
      {"glViewport", reinterpret_cast<void *>(gl_viewport)},
  };
  for (const auto &e : table)
    if (std::strcmp(e.name, name) == 0) return e.fn;
  // A name outside the table counts as missing, so a newly used OpenGL function needs an entry
  // above.
  return nullptr;
}

// Fills in the hooks on a device from alloc_device. There is none for reading OpenGL attributes or
// for iconifying, and the tests expect those requests to fail.
ZYN_VideoDevice *tb_create(int) {
  ZYN_VideoDevice *d = zyn::video::alloc_device();
  d->VideoInit = tb_video_init;
  d->ListModes = tb_list_modes;
  d->SetVideoMode = tb_set_video_mode;
  d->SetColors = tb_set_colors;
  d->UpdateRects = tb_update_rects;
  d->VideoQuit = tb_video_quit;
  d->AllocDeviceSurface = tb_alloc;
  d->LockDeviceSurface = tb_lock;
  d->UnlockDeviceSurface = tb_unlock;
  d->FreeDeviceSurface = tb_free;
  d->SetGammaRamp = tb_set_gamma_ramp;
  d->GL_LoadLibrary = tb_gl_load;
  d->GL_GetProcAddress = tb_gl_proc;
  d->GL_ActivateContext = tb_activate;
  d->GL_SwapBuffers = tb_swap;
  d->SetIcon = tb_set_icon;
  d->GrabInput = tb_grab;
  return d;
}

const ZYN_VideoBackendEntry kTestEntry = {"test", "fixed modes", tb_available, tb_create};
// The list ends with a null pointer. The fixture asks for "test" by name and so does not depend on
// the order.
const ZYN_VideoBackendEntry *const kTable[] = {&kTestEntry, &zyn_dummy_video_backend, nullptr};

// Runs a test on the recording back-end, with a fresh recorder and no mode set yet.
class TestDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder and the table must both be in place before the device starts, since starting it
    // looks up "test" and may already call into the back-end.
    rec = new Recorder;
    zyn::video::set_backend_table(kTable);
    ASSERT_EQ(ZYN_VideoInit("test", 0), 0) << ZYN_GetError();
  }
  void TearDown() override {
    // Quitting calls tb_video_quit, which reads rec, so the device has to go before the recorder
    // is deleted.
    ZYN_VideoQuit();
    zyn::video::set_backend_table(nullptr);
    delete rec;
    rec = nullptr;
  }
  static ZYN_VideoDevice *dev() { return zyn::video::current_device(); }
};

// Runs a test on the dummy back-end, chosen through the environment because no driver name is
// passed.
class DummyDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ZYN_putenv("ZYN_VIDEODRIVER=dummy");
    ASSERT_EQ(ZYN_VideoInit(nullptr, 0), 0) << ZYN_GetError();
  }
  void TearDown() override { ZYN_VideoQuit(); }
};

bool same_rect(const ZYN_Rect &a, int x, int y, int w, int h) {
  return a.x == x && a.y == y && a.w == w && a.h == h;
}

// ---- mode search and centring ---------------------------------------------

TEST_F(TestDevice, ModeSearchAndCentring) {
  // Each row gives the request, the mode it should be placed in and the depth the program sees.
  // The last two depths differ where no mode has the requested depth, as with 24 bits on a 32-bit
  // mode.
  const struct {
    int w, h, depth;
    int mode_w, mode_h, mode_bpp, visible_bpp;
  } cases[] = {
      {640, 480, 16, 640, 480, 16, 16},  {700, 500, 16, 800, 600, 16, 16},
      {801, 600, 32, 1024, 768, 32, 32}, {640, 480, 24, 640, 480, 32, 24},
      {100, 100, 8, 640, 480, 16, 8},    {1024, 768, 15, 1024, 768, 16, 15},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.depth);
    ZYN_Surface *vis = ZYN_SetVideoMode(c.w, c.h, c.depth, 0);
    ASSERT_NE(vis, nullptr) << ZYN_GetError();
    ZYN_Surface *screen = dev()->screen;
    EXPECT_EQ(screen->format->bits_per_pixel, c.mode_bpp);
    EXPECT_EQ(vis->format->bits_per_pixel, c.visible_bpp);
    // With equal depths the program draws on the screen itself. Otherwise it gets a separate
    // shadow surface of the depth it asked for.
    EXPECT_EQ(vis == screen, c.mode_bpp == c.visible_bpp);
    EXPECT_EQ(screen->w, c.w);
    EXPECT_EQ(screen->h, c.h);
    // The spare space is halved: 700x500 in 800x600 gives 50 and 50, and 801 in 1024 gives 223 / 2
    // = 111, rounded down.
    int ox = (c.mode_w - c.w) / 2, oy = (c.mode_h - c.h) / 2;
    EXPECT_EQ(dev()->offset_x, ox);
    EXPECT_EQ(dev()->offset_y, oy);
    // The byte offset counts rows of the whole mode. For 700x500 at 16 bits the pitch is 800 * 2 =
    // 1600, so the offset is 50 * 1600 + 50 * 2 = 80100.
    EXPECT_EQ(screen->offset, oy * screen->pitch + ox * screen->format->bytes_per_pixel);
    // The program is told the size it asked for, such as 700, and not the 800 of the mode around
    // it.
    EXPECT_EQ(ZYN_GetVideoInfo()->mode_width, c.w);
  }
  EXPECT_EQ(ZYN_SetVideoMode(1100, 800, 16, 0), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "No video mode large enough for 1100x800");
}

// The answer is a depth that can be used, or 0. Unlike setting a mode, this check wants the exact
// size: 641x480 is turned down although it would fit in 800x600. Depths outside 8 to 32 and an
// empty size also give 0.
TEST_F(TestDevice, ModeOkTriesDepthsInOrder) {
  EXPECT_EQ(ZYN_VideoModeOK(640, 480, 16, 0), 16);
  EXPECT_EQ(ZYN_VideoModeOK(640, 480, 24, 0), 32);
  EXPECT_EQ(ZYN_VideoModeOK(640, 480, 8, 0), 16);
  EXPECT_EQ(ZYN_VideoModeOK(641, 480, 16, 0), 0);
  EXPECT_EQ(ZYN_VideoModeOK(640, 480, 7, 0), 0);
  EXPECT_EQ(ZYN_VideoModeOK(640, 480, 33, 0), 0);
  EXPECT_EQ(ZYN_VideoModeOK(0, 480, 16, 0), 0);
}

TEST_F(TestDevice, UpdatesAreClippedAndShifted) {
  // This size sits in the 800x600 mode with an offset of 50 on both axes, which is the shift
  // expected in the recorded rectangles.
  ZYN_Surface *vis = ZYN_SetVideoMode(700, 500, 16, 0);
  ASSERT_NE(vis, nullptr);
  // A visible cursor could be drawn during an update and add rectangles of its own.
  ZYN_ShowCursor(ZYN_CURSOR_HIDE);
  rec->updates.clear();
  ZYN_UpdateRect(vis, 10, 20, 30, 40);
  ZYN_UpdateRect(vis, 690, 0, 20, 10);  // reaches past the edge: ignored
  // A list is clipped where the single call above ignores what crosses the edge. The first becomes
  // 0, 0, 15, 15 and is sent as 50, 50. The second keeps 10 of its 20 columns and is sent at 740.
  // The one beyond the edge and the empty one are dropped.
  ZYN_Rect rects[] = {{-5, -5, 20, 20}, {690, 0, 20, 10}, {800, 0, 5, 5}, {0, 0, 0, 0}};
  ZYN_UpdateRects(vis, 4, rects);
  ASSERT_EQ(rec->updates.size(), 3u);
  EXPECT_TRUE(same_rect(rec->updates[0], 60, 70, 30, 40));
  EXPECT_TRUE(same_rect(rec->updates[1], 50, 50, 15, 15));
  EXPECT_TRUE(same_rect(rec->updates[2], 740, 50, 10, 10));
  EXPECT_EQ(rects[0].x, -5) << "the caller's rectangles are left alone";
  // A mouse position from the back-end is relative to the whole mode.
  zyn::events::post_mouse_motion(0, 0, 60, 70);
  int x, y;
  ZYN_GetMouseState(&x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
}

TEST_F(TestDevice, ShadowUpdatesCopyExactlyTheRectangles) {
  // 8 bits are not offered by the back-end, so this forces a shadow in front of a 16-bit screen.
  ZYN_Surface *shadow = ZYN_SetVideoMode(640, 480, 8, 0);
  ASSERT_NE(shadow, nullptr);
  ZYN_ShowCursor(ZYN_CURSOR_HIDE);
  ZYN_Surface *screen = dev()->screen;
  ASSERT_NE(shadow, screen);
  ASSERT_EQ(shadow->format->bits_per_pixel, 8);
  auto *sp = static_cast<uint8_t *>(shadow->pixels);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) sp[y * shadow->pitch + x] = static_cast<uint8_t>(x * 7 + y * 3);
  // The screen is painted with this value behind the library's back, so a pixel that still holds
  // it was not copied. The mode fits exactly, so no centring offset is needed in the addresses.
  const uint16_t kSentinel = 0xABCD;
  auto *px = static_cast<uint8_t *>(screen->pixels);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) std::memcpy(px + y * screen->pitch + 2 * x, &kSentinel, 2);
  rec->updates.clear();
  ZYN_Rect rects[] = {{5, 5, 10, 10}, {-3, 100, 8, 4}, {630, 470, 20, 20}};
  ZYN_UpdateRects(shadow, 3, rects);
  // What is left inside 640x480: the second loses 3 columns on the left, the third keeps 10 of 20
  // in both directions.
  const ZYN_Rect clipped[] = {{5, 5, 10, 10}, {0, 100, 5, 4}, {630, 470, 10, 10}};
  ASSERT_EQ(rec->updates.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(same_rect(rec->updates[i], clipped[i].x, clipped[i].y, clipped[i].w, clipped[i].h));
  const ZYN_Color *pal = shadow->format->palette->entries;
  // Counted rather than asserted one by one, so a broken copy gives one failure and not up to
  // 307200.
  int mismatches = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      bool inside = false;
      for (const ZYN_Rect &r : clipped)
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) inside = true;
      uint16_t got;
      std::memcpy(&got, px + y * screen->pitch + 2 * x, 2);
      const ZYN_Color &c = pal[sp[y * shadow->pitch + x]];
      // Inside a rectangle the shadow's palette colour must appear in the screen's format.
      // Outside, the sentinel must have survived, which catches copies that are too large.
      uint16_t want = inside ? static_cast<uint16_t>(ZYN_MapRGB(screen->format, c.red, c.green, c.blue))
                             : kSentinel;
      if (got != want) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(ZYN_Flip(shadow), 0);
  // The pixel at 300, 479 lies outside all three rectangles, so only the flip can have changed it.
  uint16_t corner;
  std::memcpy(&corner, px + 479 * screen->pitch + 2 * 300, 2);
  EXPECT_NE(corner, kSentinel) << "a flip copies the whole shadow";
}

TEST_F(TestDevice, GammaRampsReachTheBackEnd) {
  uint16_t ramp[256];
  zyn::video::gamma_ramp(2.0f, ramp);
  EXPECT_EQ(ramp[0], 0);
  // The curve divides the index by 256, not 255: the square root of 128 / 256 times 65535 is
  // 46340, and for index 255 it gives 65407 rather than the full 65535.
  EXPECT_EQ(ramp[128], 46340);
  EXPECT_EQ(ramp[255], 65407);
  EXPECT_NEAR(zyn::video::gamma_from_ramp(ramp), 2.0f, 0.01f);
  zyn::video::gamma_ramp(1.0f, ramp);
  // Gamma 1 repeats the index in both bytes, so 128 gives 0x8080 and 255 reaches 0xFFFF.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(ramp[i], (i << 8) | i);
  EXPECT_NEAR(zyn::video::gamma_from_ramp(ramp), 1.0f, 0.05f);

  EXPECT_EQ(ZYN_SetGamma(1.0f, 1.0f, 1.0f), -1);
  EXPECT_STREQ(ZYN_GetError(), "No video mode has been set");
  ASSERT_NE(ZYN_SetVideoMode(640, 480, 16, 0), nullptr);
  // Three different values show that the channels are not mixed up. A gamma of 0 gives a ramp of
  // zeros.
  EXPECT_EQ(ZYN_SetGamma(2.0f, 1.0f, 0.0f), 0);
  ASSERT_EQ(rec->gamma.size(), 768u);
  EXPECT_EQ(rec->gamma[128], 46340);
  EXPECT_EQ(rec->gamma[256 + 128], (128 << 8) | 128);
  EXPECT_EQ(rec->gamma[512 + 200], 0);
  uint16_t g[256];
  // A null pointer skips that channel.
  ASSERT_EQ(ZYN_GetGammaRamp(nullptr, g, nullptr), 0);
  EXPECT_EQ(g[255], 0xFFFF);
}

// ---- OpenGL ---------------------------------------------------------------

TEST_F(TestDevice, OpenGLEntryPoints) {
  // No library is loaded yet, so the lookup must fail even though the back-end knows the name.
  EXPECT_EQ(ZYN_GL_GetProcAddress("glBegin"), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "No GL driver has been loaded");
  EXPECT_EQ(ZYN_GL_SetAttribute(17, 1), -1);
  EXPECT_STREQ(ZYN_GetError(), "Unknown OpenGL attribute");
  EXPECT_EQ(ZYN_GL_SetAttribute(ZYN_GL_DEPTH_SIZE, 24), 0);
  EXPECT_EQ(dev()->gl_attributes[ZYN_GL_DEPTH_SIZE], 24);
  // This test never sets these two, so they show the defaults.
  EXPECT_EQ(dev()->gl_attributes[ZYN_GL_DOUBLEBUFFER], 1);
  EXPECT_EQ(dev()->gl_attributes[ZYN_GL_SWAP_CONTROL], -1);
  // Starts at a value other than 0 to show that a failed query still overwrites the result.
  int v = 5;
  EXPECT_EQ(ZYN_GL_GetAttribute(ZYN_GL_RED_SIZE, &v), -1);
  EXPECT_EQ(v, 0);
  // There is no return value, so the error text is the only sign of failure.
  ZYN_GL_SwapBuffers();
  EXPECT_STREQ(ZYN_GetError(), "OpenGL video mode has not been set");

  ASSERT_EQ(ZYN_GL_LoadLibrary(nullptr), 0);
  ZYN_Surface *s = ZYN_SetVideoMode(640, 480, 16, ZYN_MODE_OPENGL);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  EXPECT_EQ(rec->activations, 1);
  rec->updates.clear();
  ZYN_UpdateRect(s, 0, 0, 0, 0);
  EXPECT_STREQ(ZYN_GetError(), "OpenGL active, use ZYN_GL_SwapBuffers()");
  EXPECT_TRUE(rec->updates.empty());
  ZYN_GL_SwapBuffers();
  EXPECT_EQ(rec->swaps, 1);
}

TEST_F(TestDevice, EmulatedSurfaceFormat) {
  ASSERT_EQ(ZYN_GL_LoadLibrary(nullptr), 0);
  // At depth 16, the surface stays at 16 bits only if the version is above 1.2 or the packed
  // pixels extension is listed. Version 1.2 itself is not enough and gives 32 bits. Text after the
  // number, as in "1.3.0 Mesa", does no harm.
  const struct {
    const char *version, *extensions;
    int depth, bits;
  } cases[] = {
      {"1.2", "", 16, 32},     {"1.21", "", 16, 16}, {"1.3.0 Mesa", "", 16, 16},
      {"1.1", "GL_ARB_x GL_EXT_packed_pixels", 16, 16}, {"2.0", "", 32, 32},
  };
  for (const auto &c : cases) {
    // Both strings must be set before the mode, because the surface format is settled while the
    // mode is being set.
    rec->version = c.version;
    rec->extensions = c.extensions;
    ZYN_Surface *s = ZYN_SetVideoMode(640, 480, c.depth, ZYN_MODE_GLBLIT);
    ASSERT_NE(s, nullptr) << ZYN_GetError();
    EXPECT_EQ(s->format->bits_per_pixel, c.bits) << c.version;
    EXPECT_EQ((s->flags & ZYN_MODE_GLBLIT), ZYN_MODE_GLBLIT);
    if (c.bits == 16) EXPECT_EQ(s->format->red_mask, 0xF800u);
    else EXPECT_EQ(s->format->red_mask, 0x000000FFu);
    // A new surface starts out filled with 0xFF. Byte 7 belongs to the second pixel at 32 bits and
    // to the fourth at 16.
    EXPECT_EQ(static_cast<uint8_t *>(s->pixels)[s->pitch * 100 + 7], 0xFF);
  }
}

TEST_F(TestDevice, EmulatedUpdatesTileEachRectangleOnce) {
  ASSERT_EQ(ZYN_GL_LoadLibrary(nullptr), 0);
  ZYN_Surface *s = ZYN_SetVideoMode(640, 480, 32, ZYN_MODE_GLBLIT);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  rec->tiles.clear();
  rec->push_attrib = rec->pop_attrib = 0;
  // The rectangles don't overlap, so each pixel in them should be drawn exactly once. The last is
  // one pixel wider than a 256 tile, to test the split at the edge.
  ZYN_Rect rects[] = {{10, 20, 600, 300}, {0, 400, 100, 80}, {300, 330, 257, 1}};
  ZYN_UpdateRects(s, 3, rects);
  // The OpenGL state is saved and restored once for the whole list, not for each rectangle or
  // tile.
  EXPECT_EQ(rec->push_attrib, 1);
  EXPECT_EQ(rec->pop_attrib, 1);
  std::vector<int> cover(640 * 480, 0);
  for (const auto &t : rec->tiles) {
    ASSERT_EQ(t.vertices.size(), 8u);
    // Corners arrive as top left, top right, bottom left, bottom right, so the first and last
    // pairs span the tile.
    int x0 = t.vertices[0], y0 = t.vertices[1], x1 = t.vertices[6], y1 = t.vertices[7];
    EXPECT_EQ(t.vertices[2], x1);
    EXPECT_EQ(t.vertices[5], y1);
    EXPECT_EQ(x1 - x0, t.w);
    EXPECT_EQ(y1 - y0, t.h);
    EXPECT_LE(t.w, 256);
    EXPECT_LE(t.h, 256);
    // Each upload reads straight from the surface at the tile's own corner, with 4 bytes per
    // pixel.
    EXPECT_EQ(t.pixels, static_cast<uint8_t *>(s->pixels) + y0 * s->pitch + x0 * 4);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) ++cover[y * 640 + x];
  }
  // 600x300 splits into columns of 256, 256 and 88 and rows of 256 and 44, making 6. 100x80 fits
  // in one, and 257 wide needs 256 + 1.
  EXPECT_EQ(rec->tiles.size(), 6u + 1u + 2u);
  int wrong = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      int want = 0;
      for (const ZYN_Rect &r : rects)
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) want = 1;
      // A count of 0 inside a rectangle is a gap, and 2 is a tile drawn over another.
      if (cover[y * 640 + x] != want) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Locks nest, and only the outermost pair touches the OpenGL state.
TEST_F(TestDevice, NestedGLLockSavesStateOnce) {
  ASSERT_EQ(ZYN_GL_LoadLibrary(nullptr), 0);
  ASSERT_NE(ZYN_SetVideoMode(640, 480, 32, ZYN_MODE_GLBLIT), nullptr);
  rec->push_attrib = rec->pop_attrib = 0;
  ZYN_GL_Lock();
  ZYN_GL_Lock();
  EXPECT_EQ(rec->push_attrib, 1);
  ZYN_GL_Unlock();
  EXPECT_EQ(rec->pop_attrib, 0);
  ZYN_GL_Unlock();
  EXPECT_EQ(rec->pop_attrib, 1);
  ZYN_GL_Unlock();
  EXPECT_EQ(rec->pop_attrib, 1) << "an extra unlock does nothing";
}

// ---- window manager -------------------------------------------------------

TEST_F(TestDevice, GrabOnFullScreenKeepsTheOffset) {
  ASSERT_NE(ZYN_SetVideoMode(640, 480, 16, ZYN_MODE_FULLSCREEN), nullptr);
  EXPECT_EQ(ZYN_WM_GrabInput(ZYN_GRAB_ON), ZYN_GRAB_ON);
  // Full screen adds 2 to the stored grab, so on is 1 + 2 = 3. The query takes that part off
  // again, and switching the grab off leaves the 2 in place.
  EXPECT_EQ(dev()->grab, 3);
  EXPECT_EQ(ZYN_WM_GrabInput(ZYN_GRAB_QUERY), 1);
  int calls = rec->grab_calls;
  ZYN_WM_GrabInput(ZYN_GRAB_ON);
  EXPECT_EQ(rec->grab_calls, calls) << "an unchanged grab is not sent again";
  EXPECT_EQ(ZYN_WM_GrabInput(ZYN_GRAB_OFF), 0);
  EXPECT_EQ(dev()->grab, 2);
}

TEST_F(TestDevice, IconMaskFromColourKey) {
  ZYN_Surface *icon = ZYN_CreateRGBSurface(0, 10, 2, 8, 0, 0, 0, 0);
  ASSERT_NE(icon, nullptr);
  auto *p = static_cast<uint8_t *>(icon->pixels);
  std::memset(p, 1, static_cast<size_t>(icon->pitch) * 2);
  p[0] = 5;
  p[9] = 5;
  p[icon->pitch + 3] = 5;
  ASSERT_EQ(ZYN_SetColorKey(icon, ZYN_SURFACE_COLORKEY, 5), 0);
  ZYN_WM_SetIcon(icon, nullptr);
  ASSERT_EQ(rec->icon_mask.size(), 4u);
  // Bits run from the highest down and a transparent pixel clears its bit: column 0 gives 0x7F,
  // column 9 is the second bit of the next byte and gives 0xBF, column 3 of the second row gives
  // 0xEF. The unused bits at the end of a row stay set.
  EXPECT_EQ(rec->icon_mask[0], 0x7F);
  EXPECT_EQ(rec->icon_mask[1], 0xBF);
  EXPECT_EQ(rec->icon_mask[2], 0xEF);
  EXPECT_EQ(rec->icon_mask[3], 0xFF);
  ZYN_FreeSurface(icon);
}

// A null argument leaves that caption as it was, so the two calls together set both.
TEST_F(TestDevice, Captions) {
  ZYN_WM_SetCaption("title", nullptr);
  ZYN_WM_SetCaption(nullptr, "icon");
  char *t = nullptr, *i = nullptr;
  ZYN_WM_GetCaption(&t, &i);
  EXPECT_STREQ(t, "title");
  EXPECT_STREQ(i, "icon");
  EXPECT_EQ(ZYN_WM_IconifyWindow(), 0);
  EXPECT_EQ(ZYN_GetWMInfo(nullptr), 0);
}

// ---- the dummy back-end ---------------------------------------------------

TEST_F(DummyDevice, SixteenBitMode) {
  char name[16];
  EXPECT_STREQ(ZYN_VideoDriverName(name, sizeof name), "dummy");
  ZYN_Surface *s = ZYN_SetVideoMode(640, 480, 16, 0);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  EXPECT_EQ(s->w, 640);
  EXPECT_EQ(s->h, 480);
  EXPECT_EQ(s->pitch, 1280);
  EXPECT_EQ(s->format->red_mask, 0xF800u);
  EXPECT_EQ(s->format->green_mask, 0x07E0u);
  EXPECT_EQ(s->format->blue_mask, 0x001Fu);
  EXPECT_EQ(s->flags & ZYN_MODE_NOFRAME, ZYN_MODE_NOFRAME) << "no window manager";
  ZYN_Surface *alpha = ZYN_DisplayFormatAlpha(s);
  ASSERT_NE(alpha, nullptr);
  // The copy with alpha has 8-bit channels even though the screen has 16 bits. The plain display
  // format below keeps the screen's layout.
  EXPECT_EQ(alpha->format->red_mask, 0x00FF0000u);
  EXPECT_EQ(alpha->format->alpha_mask, 0xFF000000u);
  ZYN_FreeSurface(alpha);
  ZYN_Surface *same = ZYN_DisplayFormat(s);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->format->green_mask, 0x07E0u);
  ZYN_FreeSurface(same);
  ZYN_FreeSurface(s);  // the screen is never freed by the application
  EXPECT_EQ(ZYN_GetVideoSurface(), s);
}

TEST_F(DummyDevice, PaletteModeGetsColourCube) {
  ZYN_Surface *s = ZYN_SetVideoMode(64, 48, 8, 0);
  ASSERT_NE(s, nullptr);
  ZYN_Palette *pal = s->format->palette;
  ASSERT_NE(pal, nullptr);
  for (int i = 0; i < 256; ++i) {
    // The index is split into 3 bits of red, 3 of green and 2 of blue. The factors stretch each
    // part to the full range: 7 * 36 | 3 = 255 and 3 * 85 = 255.
    int r = (i >> 5) & 7, g = (i >> 2) & 7, b = i & 3;
    EXPECT_EQ(pal->entries[i].red, r * 36 | (r >> 1));
    EXPECT_EQ(pal->entries[i].green, g * 36 | (g >> 1));
    EXPECT_EQ(pal->entries[i].blue, b * 85);
  }
  ZYN_Color colors[10];
  for (int i = 0; i < 10; ++i) colors[i] = ZYN_Color{static_cast<uint8_t>(i), 1, 2, 0};
  ZYN_Color before = pal->entries[0];
  // A negative start or count changes nothing and returns 0.
  EXPECT_EQ(ZYN_SetColors(s, colors, -1, 5), 0);
  EXPECT_EQ(ZYN_SetColors(s, colors, 0, -5), 0);
  EXPECT_EQ(pal->entries[0].red, before.red);
  // Entries 250 to 255 take the first six colours, so the last gets red 5. The result is still 0
  // because not all ten could be set.
  EXPECT_EQ(ZYN_SetColors(s, colors, 250, 10), 0) << "only six fit";
  EXPECT_EQ(pal->entries[255].red, 5);
  EXPECT_EQ(ZYN_SetColors(s, colors, 0, 10), 1);
  EXPECT_EQ(pal->entries[9].red, 9);
}

TEST_F(DummyDevice, OddDepthsAndRepeatedModes) {
  // Every depth from 8 to 32 gets whole bytes per pixel; each new mode frees
  // the previous buffer exactly once.
  for (int depth : {8, 9, 12, 15, 16, 17, 23, 24, 25, 27, 31, 32}) {
    ZYN_Surface *s = ZYN_SetVideoMode(33, 17, depth, 0);
    ASSERT_NE(s, nullptr) << depth << ": " << ZYN_GetError();
    EXPECT_GE(s->pitch, 33 * ((depth + 7) / 8));
    // Depth 32 is handled apart because shifting a 32-bit value by 32 is undefined. For the others
    // the colour is cut to the bits the depth has.
    EXPECT_EQ(ZYN_FillRect(s, nullptr, 0x12345678u & ((depth == 32) ? ~0u : ((1u << depth) - 1))), 0);
    // The default channels never overlap and never hold more than 8 bits.
    const ZYN_PixelFormat *f = s->format;
    EXPECT_EQ(f->red_mask & f->green_mask, 0u) << depth;
    EXPECT_EQ(f->green_mask & f->blue_mask, 0u) << depth;
    EXPECT_LE(f->green_loss, 8) << depth;
  }
  EXPECT_EQ(ZYN_VideoModeOK(10, 10, 7, 0), 0);
  EXPECT_EQ(ZYN_VideoModeOK(10, 10, 33, 0), 0);
  EXPECT_EQ(ZYN_VideoModeOK(10, 10, 24, 0), 24);
  EXPECT_EQ(ZYN_SetVideoMode(10, 10, 33, 0), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "Invalid bits per pixel (range is {8...32})");
  EXPECT_EQ(ZYN_SetVideoMode(-1, 10, 16, 0), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "Invalid width or height");
}

// Setting gamma fails without support from the back-end, yet reading it still works and gives the
// neutral ramp.
TEST_F(DummyDevice, GammaWithoutHardwareSupport) {
  ASSERT_NE(ZYN_SetVideoMode(64, 48, 32, 0), nullptr);
  EXPECT_EQ(ZYN_SetGamma(1.0f, 1.0f, 1.0f), -1);
  EXPECT_STREQ(ZYN_GetError(), "Gamma ramp manipulation not supported");
  uint16_t r[256], g[256], b[256];
  ASSERT_EQ(ZYN_GetGammaRamp(r, g, b), 0);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(r[i], (i << 8) | i);
    ASSERT_EQ(b[i], (i << 8) | i);
  }
}

TEST(VideoInit, Refusals) {
  EXPECT_EQ(ZYN_VideoInit("dummy", ZYN_INIT_EVENTTHREAD), -1);
  EXPECT_STREQ(ZYN_GetError(), "OS doesn't support threaded events");
  EXPECT_EQ(ZYN_VideoInit("no such driver", 0), -1);
  EXPECT_STREQ(ZYN_GetError(), "No available video device");
  // A failed start must leave no device behind.
  EXPECT_EQ(ZYN_GetVideoInfo(), nullptr);
  EXPECT_EQ(ZYN_DisplayFormat(nullptr), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "No video mode has been set");
}

TEST(VideoInit, ThroughTheSubsystemFlags) {
  ZYN_putenv("ZYN_VIDEODRIVER=dummy");
  ASSERT_EQ(ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS), 0) << ZYN_GetError();
  EXPECT_NE(ZYN_GetVideoInfo(), nullptr);
  ZYN_Event ev{};
  ev.type = ZYN_EV_USER;
  // Only video was asked for besides the signal flag, yet the event queue must accept events.
  EXPECT_EQ(ZYN_PushEvent(&ev), 0);
  ZYN_QuitSubSystem(ZYN_INIT_VIDEO);
  EXPECT_EQ(ZYN_GetVideoInfo(), nullptr);
  ZYN_Quit();
}

// ---- cursor ---------------------------------------------------------------

TEST_F(DummyDevice, CursorCreation) {
  // 16x16 at one bit per pixel takes 2 bytes a row, 32 in all. The hot spot may be 0 to 15, so 16
  // is just outside.
  uint8_t data[32] = {}, mask[32] = {};
  EXPECT_EQ(ZYN_CreateCursor(data, mask, 16, 16, 16, 0), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "Cursor hot spot doesn't lie within cursor");
  ZYN_Cursor *c = ZYN_CreateCursor(data, mask, 16, 16, 15, 15);
  ASSERT_NE(c, nullptr);
  ZYN_FreeCursor(c);
  // The width is rounded up to a multiple of 8, so a hot spot at 13 is valid although the cursor
  // was asked for 12 wide.
  ZYN_Cursor *narrow = ZYN_CreateCursor(data, mask, 12, 2, 13, 0);
  ASSERT_NE(narrow, nullptr) << "12 wide is stored 16 wide";
  EXPECT_EQ(narrow->area.w, 16);
  ZYN_Cursor *def = ZYN_GetCursor();
  ASSERT_NE(def, nullptr);
  ZYN_SetCursor(narrow);
  EXPECT_EQ(ZYN_GetCursor(), narrow);
  // Freeing the cursor in use must switch back to the default one, or the device would keep a
  // freed cursor.
  ZYN_FreeCursor(narrow);
  EXPECT_EQ(ZYN_GetCursor(), def);
  ZYN_FreeCursor(def);
  EXPECT_EQ(ZYN_GetCursor(), def) << "the default cursor stays";
  // The result is the state before the call, so the first hide still reports 1 and the second 0.
  EXPECT_EQ(ZYN_ShowCursor(ZYN_CURSOR_QUERY), 1);
  EXPECT_EQ(ZYN_ShowCursor(ZYN_CURSOR_HIDE), 1);
  EXPECT_EQ(ZYN_ShowCursor(ZYN_CURSOR_HIDE), 0);
}

TEST_F(DummyDevice, SoftwareCursorRestoresPixels) {
  ZYN_Surface *s = ZYN_SetVideoMode(320, 240, 32, 0);
  ASSERT_NE(s, nullptr);
  // The pattern must be written while no cursor is drawn, or a later restore would put old pixels
  // over it.
  ZYN_ShowCursor(ZYN_CURSOR_HIDE);
  auto *px = static_cast<uint8_t *>(s->pixels);
  // Neighbouring pixels get unrelated values, so pixels put back in the wrong place show up. The
  // final OR keeps every byte above zero, so a pixel drawn black also counts as changed.
  auto pattern = [](int x, int y) { return static_cast<uint32_t>(x * 2654435761u ^ y * 40503u) | 0x01010101u; };
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      uint32_t v = pattern(x, y);
      std::memcpy(px + y * s->pitch + 4 * x, &v, 4);
    }
  // Returns how many pixels differ from the pattern, with the smallest x and y among them. With no
  // difference both stay at 1 << 30.
  auto differences = [&](int *minx, int *miny) {
    int n = 0;
    *minx = *miny = 1 << 30;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        uint32_t v;
        std::memcpy(&v, px + y * s->pitch + 4 * x, 4);
        if (v != pattern(x, y)) {
          ++n;
          if (x < *minx) *minx = x;
          if (y < *miny) *miny = y;
        }
      }
    return n;
  };
  zyn::events::post_mouse_motion(0, 0, 100, 100);
  ZYN_ShowCursor(ZYN_CURSOR_SHOW);
  int mx, my;
  int drawn = differences(&mx, &my);
  EXPECT_GT(drawn, 20);
  EXPECT_EQ(mx, 100);
  EXPECT_EQ(my, 100);
  zyn::events::post_mouse_motion(0, 0, 200, 150);
  // The same count at the new place means the old one was fully restored. Leftovers would raise
  // the count and keep the smallest x at 100.
  EXPECT_EQ(differences(&mx, &my), drawn);
  EXPECT_EQ(mx, 200);
  EXPECT_EQ(my, 150);
  // Only 5 columns and 5 rows are left before the edges, so saving and restoring the background
  // must be clipped.
  zyn::events::post_mouse_motion(0, 0, 315, 235);  // partly off the screen
  ZYN_ShowCursor(ZYN_CURSOR_HIDE);
  EXPECT_EQ(differences(&mx, &my), 0);
}

TEST_F(DummyDevice, WarpNeedsAMode) {
  ZYN_WarpMouse(5, 5);
  EXPECT_STREQ(ZYN_GetError(), "A video mode must be set before warping mouse");
  ASSERT_NE(ZYN_SetVideoMode(64, 48, 32, 0), nullptr);
  ZYN_WarpMouse(30, 20);
  // The new position can be read at once, without handling events in between.
  int x, y;
  ZYN_GetMouseState(&x, &y);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 20);
}

}  // namespace
