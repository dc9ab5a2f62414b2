// The DirectDraw back-end on the machine's display: its place in the table,
// mode lists, a known picture drawn in each mode family (windowed, full
// screen, 8, 16 and 32 bits) and read back from the display itself, flips,
// hardware surfaces with fills and colour-keyed blits, palettes, gamma and
// the error texts. The picture is read from the X display's root window
// when scripts/win-display-grab.py serves ZYN_TEST_GRAB_DIR, else from the
// system's screen device context. Skipped where DirectDraw cannot start.
#ifdef _WIN32

#include <windows.h>
#include <ddraw.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zyn/backends/directx/ddraw_internal.h"
#include "zyn/video/device/device_internal.h"
#include "zyn/zyn.h"

namespace {

HWND app_window() {
  ZYN_WMInfo info;
  std::memset(&info, 0, sizeof info);
  info.version.major = 1;
  info.version.minor = 2;
  return ZYN_GetWMInfo(&info) == 1 ? static_cast<HWND>(info.window) : nullptr;
}

void pump() {
  ZYN_PumpEvents();
  ZYN_Event ev;
  while (ZYN_PollEvent(&ev)) {
  }
}

// 0xRRGGBB pixels of a screen rectangle.
struct Grab {
  bool ok = false;
  std::string why;
  std::vector<uint32_t> rgb;
};

// From the root window of the X display, through the grabbing script: it
// answers request N (a file "N.req" holding "x y w h") with "N.rgb" (w x h
// pixels of 3 bytes) or "N.err".
Grab grab_root(const std::string &dir, int x, int y, int w, int h) {
  static int serial = 0;
  Grab g;
  const std::string base = dir + "\\" + std::to_string(++serial);
  {
    std::ofstream req(base + ".tmp");
    req << x << " " << y << " " << w << " " << h << "\n";
  }
  MoveFileA((base + ".tmp").c_str(), (base + ".req").c_str());
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(base + ".rgb", std::ios::binary);
    if (in) {
      Sleep(50);  // the script renames the finished file into place
      std::ifstream done(base + ".rgb", std::ios::binary);
      std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(done)), std::istreambuf_iterator<char>());
      if (bytes.size() != static_cast<size_t>(w) * h * 3) {
        g.why = "short grab";
        return g;
      }
      for (size_t p = 0; p < bytes.size(); p += 3)
        g.rgb.push_back((uint32_t{bytes[p]} << 16) | (uint32_t{bytes[p + 1]} << 8) | bytes[p + 2]);
      g.ok = true;
      return g;
    }
    if (std::ifstream(base + ".err")) {
      g.why = "the grabbing script failed";
      return g;
    }
    Sleep(10);
  }
  g.why = "no answer from the grabbing script";
  return g;
}

// From the system's screen device context.
Grab grab_screen_dc(int x, int y, int w, int h) {
  Grab g;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void *bits = nullptr;
  HBITMAP bm = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bm && bits) {
    HGDIOBJ old = SelectObject(mem, bm);
    BitBlt(mem, 0, 0, w, h, screen, x, y, SRCCOPY);
    GdiFlush();
    const uint32_t *p = static_cast<const uint32_t *>(bits);
    for (int i = 0; i < w * h; ++i) g.rgb.push_back(p[i] & 0xFFFFFF);
    SelectObject(mem, old);
    g.ok = true;
  } else {
    g.why = "no bitmap for the screen copy";
  }
  if (bm) DeleteObject(bm);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return g;
}

Grab grab(int x, int y, int w, int h) {
  const char *dir = std::getenv("ZYN_TEST_GRAB_DIR");
  if (dir && *dir) return grab_root(dir, x, y, w, h);
  return grab_screen_dc(x, y, w, h);
}

// The test picture: eight vertical bars of colours that every depth keeps
// exactly (the 3-3-2 cube of 8-bit screens too), over a black band.
const uint32_t kBars[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0xFFFF00, 0x00FFFF, 0xFF00FF};

uint32_t picture_at(int x, int y, int w, int h) {
  if (y >= h - 8) return 0x000000;
  return kBars[x * 8 / w];
}

void draw_picture(ZYN_Surface *s) {
  for (int i = 0; i < 8; ++i) {
    ZYN_Rect r = {static_cast<int16_t>(i * s->w / 8), 0,
                  static_cast<uint16_t>((i + 1) * s->w / 8 - i * s->w / 8), static_cast<uint16_t>(s->h - 8)};
    const uint32_t c = kBars[i];
    ASSERT_EQ(ZYN_FillRect(s, &r, ZYN_MapRGB(s->format, c >> 16, (c >> 8) & 0xFF, c & 0xFF)), 0) << ZYN_GetError();
  }
  ZYN_Rect band = {0, static_cast<int16_t>(s->h - 8), static_cast<uint16_t>(s->w), 8};
  ASSERT_EQ(ZYN_FillRect(s, &band, ZYN_MapRGB(s->format, 0, 0, 0)), 0);
}

std::vector<uint32_t> ideal_picture(int w, int h) {
  std::vector<uint32_t> out;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) out.push_back(picture_at(i, j, w, h));
  return out;
}

// What a screen surface of 15 bits or more holds, as 0xRRGGBB (each channel
// widened by shifting, as the display does).
std::vector<uint32_t> screen_contents(ZYN_Surface *screen) {
  std::vector<uint32_t> out;
  if (ZYN_LockSurface(screen) != 0) return out;
  const ZYN_PixelFormat *f = screen->format;
  for (int y = 0; y < screen->h; ++y) {
    const uint8_t *row = static_cast<const uint8_t *>(screen->pixels) + screen->offset + y * screen->pitch;
    for (int x = 0; x < screen->w; ++x) {
      uint32_t v = 0;
      std::memcpy(&v, row + x * f->bytes_per_pixel, f->bytes_per_pixel);
      auto channel = [&](uint32_t mask, int shift, int loss) { return ((v & mask) >> shift) << loss; };
      out.push_back((channel(f->red_mask, f->red_shift, f->red_loss) << 16) |
                    (channel(f->green_mask, f->green_shift, f->green_loss) << 8) |
                    channel(f->blue_mask, f->blue_shift, f->blue_loss));
    }
  }
  ZYN_UnlockSurface(screen);
  return out;
}

// Compares the display at (x, y) with `want` (w x h); the number of pixels off.
int differences(int x, int y, int w, int h, const std::vector<uint32_t> &want, std::string *first) {
  Grab g = grab(x, y, w, h);
  if (!g.ok || want.size() != g.rgb.size()) {
    *first = g.ok ? "the expected picture has another size" : g.why;
    return w * h;
  }
  int bad = 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const uint32_t e = want[static_cast<size_t>(j) * w + i], got = g.rgb[static_cast<size_t>(j) * w + i];
      if (e != got && bad++ == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "at %d,%d: 0x%06X instead of 0x%06X", i, j, got, e);
        *first = text;
      }
    }
  return bad;
}

// The mode lists keep each size once, at the highest refresh rate not above
// the desktop's (85 Hz for sizes larger than the desktop).
TEST(DirectDrawModes, EachSizeOnceAtTheBestAllowedRate) {
  struct Offer {
    int w, h, refresh;
  };
  // A 1024x768 desktop at 75 Hz; DirectDraw enumerates sizes in order,
  // each once per rate.
  const Offer offers[] = {{640, 480, 60},   {640, 480, 85},   {640, 480, 75},  {640, 480, 72},
                          {1024, 768, 60},  {1024, 768, 75},  {1024, 768, 100},
                          {1280, 1024, 60}, {1280, 1024, 85}, {1280, 1024, 120}, {1280, 1024, 75}};
  zyn::directx::DisplayMode *chain = nullptr;
  int count = 0;
  for (const Offer &o : offers)
    ASSERT_TRUE(zyn::directx::note_mode(&chain, &count, o.w, o.h, o.refresh, 1024, 768, 75));
  EXPECT_EQ(count, 3);
  const Offer want[] = {{1280, 1024, 85}, {1024, 768, 75}, {640, 480, 75}};  // newest first
  int i = 0;
  for (zyn::directx::DisplayMode *m = chain; m; m = m->next, ++i) {
    ASSERT_LT(i, 3);
    EXPECT_EQ(m->rect.w, want[i].w);
    EXPECT_EQ(m->rect.h, want[i].h);
    EXPECT_EQ(m->refresh, want[i].refresh) << want[i].w;
  }
  while (chain) {
    zyn::directx::DisplayMode *next = chain->next;
    std::free(chain);
    chain = next;
  }
}

TEST(DirectDrawErrors, EveryCodeHasItsText) {
  struct Case {
    uint32_t code;
    const char *text;
  };
  const Case cases[] = {
      {0x80004001u, "Operation not supported"}, {0x80004002u, "Interface not present"},
      {0x80004005u, "Undefined error!"},        {0x8007000Eu, "Out of memory"},
      {0x80070057u, "Invalid parameters"},      {0x88760037u, "Exception encountered"},
      {0x8876005Fu, "Incompatible primary surface"}, {0x88760064u, "Invalid caps member"},
      {0x88760082u, "Invalid object"},          {0x88760091u, "Invalid pixel format"},
      {0x88760096u, "Invalid rectangle"},       {0x887600D4u, "No cooperative level set"},
      {0x887600E1u, "Not in exclusive access mode"}, {0x887600E6u, "No flip hardware"},
      {0x887600FFu, "Object not found"},        {0x88760140u, "Not 8-bit color"},
      {0x8876017Cu, "Out of video memory"},     {0x887601AEu, "Surface busy"},
      {0x887601C2u, "Surface was lost"},        {0x8876021Cu, "DirectDraw is still drawing"},
      {0x88760233u, "No DirectDraw hardware"},  {0x88760234u, "Primary surface already exists"},
      {0x88760235u, "No emulation available"},  {0x8876023Au, "Window handle is subclassed"},
      {0x8876023Bu, "Window handle already set"}, {0x8876023Cu, "No palette attached"},
      {0x8876023Du, "No palette hardware"},     {0x8876023Fu, "No blit hardware"},
      {0x88760245u, "Exclusive mode was already set"}, {0x88760246u, "Surface not flippable"},
      {0x8876024Bu, "Surface created in different mode"}, {0x8876024Cu, "Surface was implicitly created"},
      {0x8876024Eu, "Unsupported mode"},        {0x88760250u, "Invalid surface type"},
  };
  for (const Case &c : cases) {
    zyn::directx::set_directdraw_error("DirectDraw2::CreateSurface", static_cast<HRESULT>(c.code));
    EXPECT_EQ(std::string(ZYN_GetError()), std::string("DirectDraw2::CreateSurface: ") + c.text);
  }
  zyn::directx::set_directdraw_error("DirectDrawCreate", static_cast<HRESULT>(0x88760999u));
  EXPECT_STREQ(ZYN_GetError(), "DirectDrawCreate: Unknown DirectDraw error: 0x88760999");
  // The names the mingw headers give agree with the table.
  static_assert(static_cast<uint32_t>(DDERR_SURFACELOST) == 0x887601C2u);
  static_assert(static_cast<uint32_t>(DDERR_WASSTILLDRAWING) == 0x8876021Cu);
  static_assert(static_cast<uint32_t>(DDERR_NOFLIPHW) == 0x887600E6u);
  static_assert(DDSCAPS_PRIMARYSURFACE + DDSCAPS_VIDEOMEMORY == 0x4200);
  static_assert(DDLOCK_WAIT + DDLOCK_NOSYSLOCK == 0x0801);
  static_assert(DDBLT_COLORFILL + DDBLT_WAIT == 0x01000400);
}

class DirectX : public ::testing::Test {
 protected:
  void SetUp() override {
    ZYN_putenv("ZYN_VIDEODRIVER=directx");
    if (ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS) != 0) {
      std::string why = ZYN_GetError();
      ZYN_putenv("ZYN_VIDEODRIVER=dummy");
      GTEST_SKIP() << "DirectDraw does not start here: " << why;
    }
  }
  void TearDown() override {
    ZYN_Quit();
    ZYN_putenv("ZYN_VIDEODRIVER=dummy");
  }
};

TEST_F(DirectX, IsTheSecondBackEndAndReportsHardware) {
  char name[32];
  ASSERT_NE(ZYN_VideoDriverName(name, sizeof name), nullptr);
  EXPECT_STREQ(name, "directx");
  const ZYN_VideoInfo *info = ZYN_GetVideoInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->caps & ZYN_VIDEO_HW_AVAILABLE);
  EXPECT_TRUE(info->caps & ZYN_VIDEO_WM_AVAILABLE);
  EXPECT_FALSE(info->caps & ZYN_VIDEO_BLIT_HW_A) << "hardware alpha blits are never reported";
  EXPECT_EQ(info->mode_width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(info->mode_height, GetSystemMetrics(SM_CYSCREEN));
  // Windowed modes take any size at the desktop's depth, none at another.
  const int desktop = info->display_format->bits_per_pixel;
  ZYN_PixelFormat f;
  std::memset(&f, 0, sizeof f);
  f.bits_per_pixel = static_cast<uint8_t>(desktop);
  EXPECT_EQ(ZYN_ListModes(&f, 0), ZYN_ANY_MODE);
  f.bits_per_pixel = desktop == 8 ? 16 : 8;
  EXPECT_EQ(ZYN_ListModes(&f, 0), nullptr);
  // Full-screen lists are sorted, larger first, without duplicates.
  for (int depth : {8, 16, 24, 32}) {
    f.bits_per_pixel = static_cast<uint8_t>(depth);
    ZYN_Rect **modes = ZYN_ListModes(&f, ZYN_MODE_FULLSCREEN);
    ASSERT_NE(modes, ZYN_ANY_MODE);
    for (int i = 0; modes && modes[i] && modes[i + 1]; ++i)
      EXPECT_TRUE(modes[i]->w > modes[i + 1]->w || (modes[i]->w == modes[i + 1]->w && modes[i]->h > modes[i + 1]->h))
          << depth;
  }
}

// Windowed: the screen is a system-memory surface copied to the primary at
// the window's place; other depths draw through a shadow surface.
TEST_F(DirectX, WindowedModesShowThePicture) {
  for (int depth : {32, 16, 8}) {
    SCOPED_TRACE(depth);
    ZYN_Surface *s = ZYN_SetVideoMode(96, 40, depth, 0);
    ASSERT_NE(s, nullptr) << ZYN_GetError();
    HWND window = app_window();
    ASSERT_NE(window, nullptr);
    pump();
    EXPECT_FALSE(s->flags & ZYN_MODE_FULLSCREEN);
    EXPECT_EQ(s->format->bits_per_pixel, depth);
    // The device's own screen (the application may draw into a shadow).
    ZYN_Surface *screen = zyn::video::current_device()->screen;
    EXPECT_EQ(screen->pitch % 8, 0);
    draw_picture(s);
    ZYN_UpdateRect(s, 0, 0, 0, 0);
    Sleep(100);
    POINT corner = {0, 0};
    ClientToScreen(window, &corner);
    // The display shows what the screen surface holds (at 32 bits the
    // picture itself; other depths reach it through the shadow's
    // conversion).
    std::string first;
    const std::vector<uint32_t> held = screen_contents(screen);
    EXPECT_EQ(differences(corner.x, corner.y, 96, 40, held, &first), 0) << first;
    if (depth == 32) {
      EXPECT_EQ(held, ideal_picture(96, 40));
    }
  }
  // A 3-pixel-wide screen's rows are padded to the next multiple of 8 bytes.
  ZYN_Surface *s = ZYN_SetVideoMode(3, 3, 0, 0);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  ZYN_Surface *screen = zyn::video::current_device()->screen;
  EXPECT_EQ(screen->pitch, (3 * screen->format->bytes_per_pixel + 7) / 8 * 8);
}

// Full screen: the screen is the primary surface (with a back buffer when
// flips are asked for); a display that refuses the mode gives a window of
// that size instead.
TEST_F(DirectX, FullScreenModesShowThePictureAndFlip) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  int granted = 0, flipped = 0;
  for (int depth : {32, 16, 8}) {
    for (bool flip : {false, true}) {
      SCOPED_TRACE(testing::Message() << depth << (flip ? " bits, flipping" : " bits"));
      uint32_t flags = ZYN_MODE_FULLSCREEN | ZYN_SURFACE_HARDWARE | (flip ? ZYN_MODE_DOUBLE_BUFFER : 0);
      ZYN_Surface *s = ZYN_SetVideoMode(w, h, depth, flags);
      ASSERT_NE(s, nullptr) << ZYN_GetError();
      pump();
      if (!(s->flags & ZYN_MODE_FULLSCREEN)) {
        EXPECT_FALSE(s->flags & ZYN_MODE_DOUBLE_BUFFER);
        continue;  // refused by the display: shown in a window
      }
      EXPECT_TRUE(s->flags & ZYN_SURFACE_HARDWARE);
      if (depth == 8) {
        EXPECT_TRUE(s->flags & ZYN_MODE_HW_PALETTE);
      }
      ++granted;
      if (s->flags & ZYN_MODE_DOUBLE_BUFFER) ++flipped;
      draw_picture(s);
      ASSERT_EQ(ZYN_Flip(s), 0) << ZYN_GetError();
      Sleep(150);
      std::string first;
      EXPECT_EQ(differences(0, 0, w, h, ideal_picture(w, h), &first), 0) << first;
      if (s->flags & ZYN_MODE_DOUBLE_BUFFER) {
        // What is drawn next stays in the back buffer until the flip.
        ZYN_FillRect(s, nullptr, ZYN_MapRGB(s->format, 0, 0, 255));
        Sleep(100);
        EXPECT_EQ(differences(0, 0, w, h, ideal_picture(w, h), &first), 0) << "before the flip: " << first;
        ASSERT_EQ(ZYN_Flip(s), 0) << ZYN_GetError();
        Sleep(150);
        Grab g = grab(w / 2, h / 2, 1, 1);
        ASSERT_TRUE(g.ok) << g.why;
        EXPECT_EQ(g.rgb[0], 0x0000FFu);
      }
    }
  }
  std::printf("full screen granted for %d of 6 families, %d with flips\n", granted, flipped);
  // The desktop's own size and depth is always a display mode.
  EXPECT_GT(granted, 0);
}

// Surfaces in video memory: fills and colour-keyed blits by the hardware
// when it offers them, and the same pixels as the software would give.
TEST_F(DirectX, HardwareSurfacesFillAndBlitWithColourKeys) {
  ZYN_Surface *screen = ZYN_SetVideoMode(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), 32,
                                         ZYN_MODE_FULLSCREEN | ZYN_SURFACE_HARDWARE);
  ASSERT_NE(screen, nullptr) << ZYN_GetError();
  ZYN_Surface *sprite = ZYN_CreateRGBSurface(ZYN_SURFACE_HARDWARE, 32, 32, screen->format->bits_per_pixel,
                                             screen->format->red_mask, screen->format->green_mask,
                                             screen->format->blue_mask, 0);
  ASSERT_NE(sprite, nullptr) << ZYN_GetError();
  const uint32_t key = ZYN_MapRGB(sprite->format, 255, 0, 255);
  const uint32_t red = ZYN_MapRGB(sprite->format, 255, 0, 0);
  ASSERT_EQ(ZYN_FillRect(sprite, nullptr, key), 0) << ZYN_GetError();
  ZYN_Rect inner = {8, 8, 16, 16};
  ASSERT_EQ(ZYN_FillRect(sprite, &inner, red), 0) << ZYN_GetError();
  ASSERT_EQ(ZYN_SetColorKey(sprite, ZYN_SURFACE_COLORKEY, key), 0) << ZYN_GetError();
  const uint32_t green = ZYN_MapRGB(screen->format, 0, 255, 0);
  ASSERT_EQ(ZYN_FillRect(screen, nullptr, green), 0);
  ZYN_Rect at = {100, 50, 0, 0};
  ASSERT_EQ(ZYN_BlitSurface(sprite, nullptr, screen, &at), 0) << ZYN_GetError();
  ASSERT_EQ(ZYN_LockSurface(screen), 0) << ZYN_GetError();
  auto pixel = [&](int x, int y) {
    const uint8_t *row = static_cast<const uint8_t *>(screen->pixels) + screen->offset + y * screen->pitch;
    uint32_t v;
    std::memcpy(&v, row + x * 4, 4);
    return v;
  };
  const uint32_t outside = pixel(100 + 2, 50 + 2), inside = pixel(100 + 10, 50 + 10), beyond = pixel(99, 50);
  ZYN_UnlockSurface(screen);
  EXPECT_EQ(outside, green) << "the key shows the screen through";
  EXPECT_EQ(inside, red);
  EXPECT_EQ(beyond, green);
  ZYN_FreeSurface(sprite);
}

// Another application taking the display loses the video-memory surfaces:
// a hardware blit then reports -2 for the application to reload them, and
// works again once the display is back.
TEST_F(DirectX, LostSurfacesMakeBlitsAskForAReload) {
  ZYN_Surface *screen = ZYN_SetVideoMode(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), 32,
                                         ZYN_MODE_FULLSCREEN | ZYN_SURFACE_HARDWARE);
  ASSERT_NE(screen, nullptr) << ZYN_GetError();
  if (!(screen->flags & ZYN_MODE_FULLSCREEN)) GTEST_SKIP() << "the display refuses full-screen modes";
  ZYN_Surface *sprite = ZYN_CreateRGBSurface(ZYN_SURFACE_HARDWARE, 16, 16, 32, screen->format->red_mask,
                                             screen->format->green_mask, screen->format->blue_mask, 0);
  ASSERT_NE(sprite, nullptr);
  if (!(sprite->flags & ZYN_SURFACE_HARDWARE)) GTEST_SKIP() << "no video-memory surfaces here";
  ASSERT_EQ(ZYN_BlitSurface(sprite, nullptr, screen, nullptr), 0) << ZYN_GetError();
  HWND other = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "other", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  for (int i = 0; i < 20; ++i) {
    pump();
    Sleep(10);
  }
  ZYN_ClearError();
  const int lost = ZYN_BlitSurface(sprite, nullptr, screen, nullptr);
  const std::string error = ZYN_GetError();
  DestroyWindow(other);
  HWND ours = app_window();
  SetForegroundWindow(ours);
  for (int i = 0; i < 20; ++i) {
    pump();
    Sleep(10);
  }
  ZYN_FreeSurface(sprite);
  if (lost == 0) GTEST_SKIP() << "the display kept the surfaces";
  EXPECT_EQ(lost, -2);
  EXPECT_EQ(error, "Blit surfaces were lost, reload them");
}

// Overlays on the screen are video-memory surfaces in the overlay's own
// format, converted by the display when they are shown.
TEST_F(DirectX, HardwareOverlaysShowTheirFrame) {
  ZYN_Surface *s = ZYN_SetVideoMode(160, 120, 32, 0);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  pump();
  const uint32_t kYUY2 = 0x32595559u;
  ZYN_YUVOverlay *o = ZYN_CreateYUVOverlay(64, 32, kYUY2, s);
  ASSERT_NE(o, nullptr) << ZYN_GetError();
  if (!o->hw_overlay) {
    ZYN_FreeYUVOverlay(o);
    GTEST_SKIP() << "the display has no YUY2 surfaces: " << ZYN_GetError();
  }
  EXPECT_EQ(o->planes, 1);
  ASSERT_EQ(ZYN_LockYUVOverlay(o), 0) << ZYN_GetError();
  EXPECT_GE(o->pitches[0], 64 * 2);
  // Mid grey: Y 126, no colour.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) o->pixels[0][y * o->pitches[0] + x * 2] = 126, o->pixels[0][y * o->pitches[0] + x * 2 + 1] = 128;
  ZYN_UnlockYUVOverlay(o);
  ZYN_FillRect(s, nullptr, 0);
  ZYN_UpdateRect(s, 0, 0, 0, 0);
  ZYN_Rect to = {10, 20, 128, 64};  // scaled up twice
  ASSERT_EQ(ZYN_DisplayYUVOverlay(o, &to), 0) << ZYN_GetError();
  Sleep(100);
  POINT corner = {0, 0};
  ClientToScreen(app_window(), &corner);
  Grab inside = grab(corner.x + 10 + 64, corner.y + 20 + 32, 1, 1), outside = grab(corner.x + 5, corner.y + 5, 1, 1);
  ASSERT_TRUE(inside.ok && outside.ok) << inside.why << outside.why;
  const int r = inside.rgb[0] >> 16, g = (inside.rgb[0] >> 8) & 0xFF, b = inside.rgb[0] & 0xFF;
  // (126 - 16) x 255 / 219 = 128, give or take the display's rounding.
  EXPECT_NEAR(r, 128, 4);
  EXPECT_NEAR(g, 128, 4);
  EXPECT_NEAR(b, 128, 4);
  EXPECT_EQ(outside.rgb[0], 0u);
  ZYN_FreeYUVOverlay(o);
}

TEST_F(DirectX, PaletteOfFullScreenEightBitsReachesTheDisplay) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  ZYN_Surface *s = ZYN_SetVideoMode(w, h, 8, ZYN_MODE_FULLSCREEN | ZYN_SURFACE_HARDWARE | ZYN_MODE_HW_PALETTE);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  if (!(s->flags & ZYN_MODE_FULLSCREEN)) GTEST_SKIP() << "the display refuses 8-bit full-screen modes";
  ZYN_Color colors[2] = {{12, 34, 56, 0}, {200, 150, 100, 0}};
  EXPECT_EQ(ZYN_SetPalette(s, ZYN_PHYSICAL_PALETTE | ZYN_LOGICAL_PALETTE, colors, 40, 2), 1);
  ZYN_Rect left = {0, 0, static_cast<uint16_t>(w / 2), static_cast<uint16_t>(h)};
  ZYN_Rect right = {static_cast<int16_t>(w / 2), 0, static_cast<uint16_t>(w - w / 2), static_cast<uint16_t>(h)};
  ZYN_FillRect(s, &left, 40);
  ZYN_FillRect(s, &right, 41);
  ZYN_Flip(s);
  Sleep(150);
  Grab a = grab(10, 10, 1, 1), b = grab(w - 10, 10, 1, 1);
  ASSERT_TRUE(a.ok && b.ok) << a.why << b.why;
  EXPECT_EQ(a.rgb[0], 0x0C2238u);
  EXPECT_EQ(b.rgb[0], 0xC89664u);
}

TEST_F(DirectX, SurfacesNeedADirectDrawMode) {
  // Before any mode (and in OpenGL modes) there is no primary to make
  // surfaces beside: they are software surfaces.
  ZYN_Surface *s = ZYN_CreateRGBSurface(ZYN_SURFACE_HARDWARE, 8, 8, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->flags & ZYN_SURFACE_HARDWARE);
  ZYN_FreeSurface(s);
}

// With DirectInput reading the keys, key messages are swallowed; system
// keys go to the system, so Alt+F4 is still a close request.
TEST_F(DirectX, KeyMessagesAreLeftToDirectInputAndAltF4Closes) {
  ASSERT_NE(ZYN_SetVideoMode(64, 48, 0, 0), nullptr) << ZYN_GetError();
  HWND window = app_window();
  ASSERT_NE(window, nullptr);
  pump();
  auto events = [] {
    std::vector<ZYN_Event> out;
    ZYN_PumpEvents();
    ZYN_Event ev;
    while (ZYN_PollEvent(&ev)) out.push_back(ev);
    return out;
  };
  PostMessageA(window, WM_KEYDOWN, 'A', 1 | (0x1E << 16));
  PostMessageA(window, WM_KEYUP, 'A', 1 | (0x1E << 16) | (3u << 30));
  for (const ZYN_Event &e : events()) EXPECT_NE(e.type, ZYN_EV_KEYDOWN) << "a key from a window message";
  PostMessageA(window, WM_SYSKEYDOWN, VK_F4, 1 | (0x3E << 16) | (1 << 29));
  int quits = 0;
  for (const ZYN_Event &e : events()) quits += e.type == ZYN_EV_QUIT;
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(IsWindow(window));
  // The screen saver stays off.
  EXPECT_EQ(SendMessageA(window, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
}

// OpenGL modes do not use DirectDraw: no surface can go beside them in
// video memory.
TEST_F(DirectX, OpenGLModesRefuseDeviceSurfaces) {
  ZYN_Surface *s = ZYN_SetVideoMode(64, 48, 0, ZYN_MODE_OPENGL);
  if (!s) GTEST_SKIP() << "no OpenGL here: " << ZYN_GetError();
  EXPECT_TRUE(s->flags & ZYN_MODE_OPENGL);
  // (The surface layer asks only with a hardware screen; the slot itself
  // refuses.)
  ZYN_Surface *sw = ZYN_CreateRGBSurface(ZYN_SURFACE_HARDWARE, 8, 8, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ASSERT_NE(sw, nullptr);
  EXPECT_FALSE(sw->flags & ZYN_SURFACE_HARDWARE);
  ZYN_VideoDevice *d = zyn::video::current_device();
  ZYN_ClearError();
  EXPECT_EQ(d->AllocDeviceSurface(d, sw), -1);
  EXPECT_STREQ(ZYN_GetError(), "You must set a non-GL video mode first");
  ZYN_FreeSurface(sw);
  // And back to a DirectDraw mode.
  ASSERT_NE(ZYN_SetVideoMode(64, 48, 0, 0), nullptr) << ZYN_GetError();
}

TEST_F(DirectX, GammaRampGoesThroughTheDisplay) {
  ZYN_Surface *s = ZYN_SetVideoMode(64, 48, 0, 0);
  ASSERT_NE(s, nullptr) << ZYN_GetError();
  uint16_t ramp[768];
  if (ZYN_GetGammaRamp(ramp, ramp + 256, ramp + 512) < 0) GTEST_SKIP() << "this display has no gamma ramp";
  uint16_t want[768];
  for (int i = 0; i < 256; ++i) want[i] = want[256 + i] = want[512 + i] = static_cast<uint16_t>(i * 200);
  if (ZYN_SetGammaRamp(want, want + 256, want + 512) < 0) GTEST_SKIP() << "gamma refused: " << ZYN_GetError();
  uint16_t got[768];
  ASSERT_EQ(ZYN_GetGammaRamp(got, got + 256, got + 512), 0);
  EXPECT_EQ(got[100], want[100]);
  ZYN_SetGammaRamp(ramp, ramp + 256, ramp + 512);
}

}  // namespace

#endif  // _WIN32
