// `zynkit view FILE...`: shows BMP, JPEG and TIFF pictures in a window,
// scaled to fit with zyndraw's zoom; arrows or space step through the files,
// Escape or closing the window quits.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "images.h"
#include "zyn/zyn.h"
#include "zyndraw/zyndraw.h"
#include "zynkit.h"

namespace zynkit {
namespace {

// These cap only the size the window opens with; a later resize by the user may go beyond them.
constexpr int kMaxW = 1024, kMaxH = 768;

const char *kUsage =
    "usage: zynkit view [--screenshot OUT.bmp] FILE...\n"
    "\n"
    "Shows BMP, JPEG and TIFF pictures (every kind the TIFF RGBA reader takes) in a\n"
    "window, scaled down to fit. Right, down or space: next file; left or up: the\n"
    "previous one; Escape or closing the window quits.\n"
    "\n"
    "It needs a display. With ZYN_VIDEODRIVER=dummy it shows each file once on the\n"
    "invisible screen and ends (to check files, or with --screenshot to see the\n"
    "last one as BMP).\n";

// The picture scaled to fit the window, centred on a dark background.
ZYN_Surface *fitted(ZYN_Surface *pic, int win_w, int win_h) {
  // The smaller of the two ratios makes both sides fit, and the cap at 1.0 keeps small pictures
  // from being enlarged. A 2000x1000 picture in a 1024x768 window gives min(0.512, 0.768) = 0.512,
  // hence about 1024x512.
  double z = std::min(1.0, std::min(double(win_w) / pic->w, double(win_h) / pic->h));
  if (z >= 1.0) {
    // show frees whatever comes back, so an unscaled picture needs one more reference; without it
    // the copy held in cmd_view's list would be freed on first display.
    pic->ref_count++;
    return pic;
  }
  return zoomSurface(pic, z, z, 1);
}

void show(ZYN_Surface *screen, ZYN_Surface *pic, const std::string &caption) {
  // The whole screen is painted first, or the edges of a larger previous picture would stay
  // visible around a smaller one.
  ZYN_FillRect(screen, nullptr, ZYN_MapRGB(screen->format, 24, 24, 28));
  ZYN_Surface *f = fitted(pic, screen->w, screen->h);
  if (f) {
    // Half of the leftover space goes on each side: a 1024x512 picture on a 1024x768 screen lands
    // at (0, 128).
    ZYN_Rect at{int16_t((screen->w - f->w) / 2), int16_t((screen->h - f->h) / 2), 0, 0};
    ZYN_UpperBlit(f, nullptr, screen, &at);
    ZYN_FreeSurface(f);
  }
  ZYN_WM_SetCaption(caption.c_str(), "zynkit view");
  ZYN_Flip(screen);
}

int cmd_view(int argc, char **argv) {
  std::vector<const char *> files;
  const char *shot = nullptr;
  for (int i = 1; i < argc; ++i) {
    // As the last argument, --screenshot has no value to take and falls through to the error
    // branch. A lone "-" counts as a file name.
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      shot = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      fail("view: unexpected argument '%s' (see 'zynkit help view')", argv[i]);
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    fail("view: missing arguments (see 'zynkit help view')");
    std::fputs(kUsage, stderr);
    return 2;
  }

  // Every file is read first, so a damaged one is reported before a window
  // opens; the pictures that load are shown.
  std::vector<ZYN_Surface *> pics;
  std::vector<std::string> names;
  int status = 0;
  for (const char *f : files) {
    std::string error;
    ZYN_Surface *s = load_image_file(f, error);
    if (!s) {
      // The failure stays in status while the loop goes on, so the command ends with 1 even when
      // other pictures were shown.
      status = fail("%s", error.c_str());
      continue;
    }
    // pics and names grow together, so one index serves both; a file that failed to load enters
    // neither.
    pics.push_back(s);
    char cap[512];
    std::snprintf(cap, sizeof cap, "%s (%dx%d)", f, s->w, s->h);
    names.push_back(cap);
  }
  auto release = [&] {
    for (ZYN_Surface *s : pics) ZYN_FreeSurface(s);
  };
  if (pics.empty()) {
    release();
    return status ? status : 1;
  }

  if (ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS) < 0) {
    // The error text is copied before the cleanup calls, so the message does not depend on what
    // they do to the stored error.
    std::string why = ZYN_GetError();
    release();
    ZYN_Quit();
    return fail("view: no display to show pictures on (%s); set DISPLAY, or ZYN_VIDEODRIVER=dummy "
                "to check the files only", why.c_str());
  }
  char vname[32] = "";
  ZYN_VideoDriverName(vname, sizeof vname);
  const bool headless = std::strcmp(vname, "dummy") == 0;
  int w = 0, h = 0;
  // Width and height are maximised separately: pictures of 800x200 and 300x600 open an 800x600
  // window. The lower bounds below keep tiny pictures from making a tiny window.
  for (ZYN_Surface *s : pics) {
    w = std::max(w, std::min(s->w, kMaxW));
    h = std::max(h, std::min(s->h, kMaxH));
  }
  w = std::max(w, 160);
  h = std::max(h, 120);
  ZYN_Surface *screen = ZYN_SetVideoMode(w, h, 32, ZYN_MODE_RESIZABLE);
  if (!screen) {
    std::string why = ZYN_GetError();
    release();
    ZYN_Quit();
    return fail("view: cannot open a %dx%d window: %s", w, h, why.c_str());
  }

  size_t at = 0;
  if (headless) {
    // With no event loop here, each picture is drawn once and the last one stays on the screen for
    // the screenshot.
    for (at = 0; at < pics.size(); ++at) show(screen, pics[at], names[at]);
  } else {
    show(screen, pics[at], names[at]);
    bool quit = false;
    ZYN_Event ev;
    while (!quit && ZYN_WaitEvent(&ev)) {
      size_t was = at;
      if (ev.type == ZYN_EV_QUIT) quit = true;
      if (ev.type == ZYN_EV_KEYDOWN) {
        int k = ev.key.key.key_symbol;
        if (k == 27 || k == 'q') quit = true;
        // The remainder wraps from the last picture to the first: with three pictures, index 2
        // goes to 0.
        if (k == 32 || k == 274 || k == 275) at = (at + 1) % pics.size();
        // The size is added before subtracting because the index is unsigned; from index 0 of
        // three this gives (0 + 3 - 1) % 3 = 2.
        if (k == 273 || k == 276 || k == 8) at = (at + pics.size() - 1) % pics.size();
      }
      if (ev.type == ZYN_EV_RESIZE && ev.resize.w > 0 && ev.resize.h > 0) {
        ZYN_Surface *s = ZYN_SetVideoMode(ev.resize.w, ev.resize.h, 32, ZYN_MODE_RESIZABLE);
        if (s) screen = s;
        // pics.size() is an index that at never holds, so this forces the redraw below although
        // the picture is the same.
        was = pics.size();
      }
      if (ev.type == ZYN_EV_EXPOSE) was = pics.size();
      if (!quit && was != at) show(screen, pics[at], names[at]);
    }
  }
  // This saves the screen as last drawn, background and scaling included, so it has to come before
  // ZYN_Quit.
  if (shot) {
    ZYN_RWops *rw = ZYN_RWFromFile(shot, "wb");
    if (!rw || ZYN_SaveBMP_RW(screen, rw, 1) < 0) status = fail("cannot write '%s': %s", shot, ZYN_GetError());
  }
  release();
  ZYN_Quit();
  if (headless) std::printf("%zu picture%s shown on the \"dummy\" display\n", pics.size(), pics.size() == 1 ? "" : "s");
  return status;
}

Register r_view(Command{"view", "show BMP, JPEG and TIFF pictures in a window", kUsage, cmd_view});

}  // namespace
}  // namespace zynkit
