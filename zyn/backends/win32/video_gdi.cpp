// The "windib" video back-end: the screen is a device-independent bitmap
// section in the screen's pixel format, copied to the application window
// with BitBlt. No hardware surfaces; palettes go to the window system and
// gamma ramps to the display.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zyn/backends/win32/video_wgl.h"
#include "zyn/backends/win32/window.h"
#include "zyn/events/events_internal.h"

namespace {

using zyn::win32::window_state;

// The back-end's own data, one per device, reached through state(). Set-up fills the mode lists,
// each mode change replaces the section and palette, and gdi_video_quit releases them.
struct GdiVideo {
  // Owns the pixels the screen surface points to, so that pointer has to be cleared whenever the
  // section is deleted. Null for an OpenGL screen.
  HBITMAP dib_section;
  // Built and freed together with logical_palette, which holds the same entries in editable form:
  // gdi_set_colors changes those and then copies them into this handle.
  HPALETTE window_palette;
  LOGPALETTE *logical_palette;
  // Records that the screen wants the system's static colours. It stays set while the window is
  // inactive, so that hook_activate can take them again.
  int32_t static_colors_taken;
  int32_t screensaver_allowed;
  // One list per pixel size, indexed by bytes per pixel minus 1. Each is an array of owned
  // rectangles ending in a null pointer, or null when there are no modes.
  ZYN_Rect **modes[4];
  int mode_count[4];
};

// The display settings read at start-up.
DEVMODEA g_desktop_mode;

GdiVideo *state(ZYN_VideoDevice *d) { return static_cast<GdiVideo *>(d->driver_data); }

// ---- display probing --------------------------------------------------------

// The desktop's depth: 8, 15, 16, 24 or 32 (0 when it is none of them).
int probe_depth() {
  HDC dc = GetDC(nullptr);
  if (!dc) return 0;
  // A bitmap compatible with the screen takes on its pixel format, so one pixel is enough to learn
  // the depth.
  HBITMAP bm = CreateCompatibleBitmap(dc, 1, 1);
  int depth = 0;
  if (bm) {
    struct {
      BITMAPINFOHEADER header;
      // Large enough for the 256 colours of an 8-bit bitmap; with bit fields the first three
      // entries are the red, green and blue masks.
      DWORD masks[256];
    } info;
    std::memset(&info, 0, sizeof info);
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    // The first call fills the header, the second the masks or colours.
    GetDIBits(dc, bm, 0, 1, nullptr, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS);
    GetDIBits(dc, bm, 0, 1, nullptr, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS);
    DeleteObject(bm);
    switch (info.header.biBitCount) {
      case 8:
      case 24:
      case 32:
        depth = info.header.biBitCount;
        break;
      case 16:
        if (info.header.biCompression == BI_BITFIELDS) {
          // The red mask tells the two 16-bit layouts apart: 0x7C00 is five bits below an unused
          // top bit, 0xF800 is five bits at the very top. Another mask leaves the depth at 0.
          if (info.masks[0] == 0x7C00) depth = 15;
          else if (info.masks[0] == 0xF800) depth = 16;
        } else {
          depth = 15;  // 16 bits without bit fields are 5-5-5
        }
        break;
      default:
        break;
    }
  }
  ReleaseDC(nullptr, dc);
  return depth;
}

struct RgbMasks {
  uint32_t red, green, blue;
};

// The channel masks of a bitmap section of a display depth: 5-5-5 for 15,
// 5-6-5 for 16, 8-8-8 for 24 and 32, none for palette depths.
RgbMasks section_masks(int depth) {
  switch (depth) {
    case 15: return {0x7C00, 0x03E0, 0x001F};
    case 16: return {0xF800, 0x07E0, 0x001F};
    case 24:
    case 32: return {0xFF0000, 0x00FF00, 0x0000FF};
    default: return {0, 0, 0};
  }
}

void free_modes(GdiVideo *h) {
  for (int i = 0; i < 4; ++i) {
    if (h->modes[i]) {
      // The lists are walked to their null end, so each must be terminated. Pointers and counts
      // are reset, which makes a second call harmless.
      for (int j = 0; h->modes[i][j]; ++j) std::free(h->modes[i][j]);
      std::free(h->modes[i]);
    }
    h->modes[i] = nullptr;
    h->mode_count[i] = 0;
  }
}

// Adds a size to the list of its pixel size, ignoring depths outside 8 to 32, sizes that are not
// positive or exceed 0x7FFF, and sizes already listed. The system reports a size once per refresh
// rate, so repeats are common.
void add_mode(GdiVideo *h, int bpp, int w, int hgt) {
  if (bpp < 8 || bpp > 32 || w <= 0 || hgt <= 0 || w > 0x7FFF || hgt > 0x7FFF) return;
  // 8 bits go to list 0, 15 and 16 both to list 1 ((15 + 7) / 8 - 1 = 1), 24 to list 2 and 32 to
  // list 3.
  int index = (bpp + 7) / 8 - 1;
  int n = h->mode_count[index];
  for (int i = 0; i < n; ++i)
    if (h->modes[index][i]->w == w && h->modes[index][i]->h == hgt) return;
  ZYN_Rect *r = static_cast<ZYN_Rect *>(std::malloc(sizeof(ZYN_Rect)));
  // Two more than the present count: the new rectangle and the closing null.
  ZYN_Rect **list = static_cast<ZYN_Rect **>(
      std::realloc(h->modes[index], static_cast<size_t>(n + 2) * sizeof(ZYN_Rect *)));
  if (!r || !list) {
    std::free(r);
    ZYN_Error(ZYN_ERR_NOMEM);
    // If the list was moved, the old pointer is no longer valid and `list` must be freed; if
    // growing failed, the old list still exists. Either way the whole list of this pixel size is
    // dropped.
    ZYN_Rect **old = list ? list : h->modes[index];
    if (old) {
      for (int i = 0; i < n; ++i) std::free(old[i]);
      std::free(old);
    }
    h->modes[index] = nullptr;
    h->mode_count[index] = 0;
    return;
  }
  r->x = r->y = 0;
  r->w = static_cast<uint16_t>(w);
  r->h = static_cast<uint16_t>(hgt);
  list[n] = r;
  list[n + 1] = nullptr;
  h->modes[index] = list;
  h->mode_count[index] = n + 1;
}

// Sorts wider modes first, and taller first among equal widths. The array holds pointers, so qsort
// passes pointers to pointers.
int compare_modes(const void *a, const void *b) {
  const ZYN_Rect *ra = *static_cast<ZYN_Rect *const *>(a);
  const ZYN_Rect *rb = *static_cast<ZYN_Rect *const *>(b);
  if (ra->w != rb->w) return rb->w - ra->w;
  return rb->h - ra->h;
}

// ---- palettes -----------------------------------------------------------------

void free_window_palette(GdiVideo *h) {
  // Clears both fields after freeing, so it may be called with no palette present.
  if (h->window_palette) DeleteObject(h->window_palette);
  h->window_palette = nullptr;
  std::free(h->logical_palette);
  h->logical_palette = nullptr;
}

// Hands the system's static colours back, when the screen had taken them.
void give_back_static_colors(GdiVideo *h, HWND window) {
  // Does nothing unless the flag is set. The flag is cleared even when no device context could be
  // had.
  if (!h->static_colors_taken) return;
  HDC dc = GetDC(window);
  if (dc) {
    SetSystemPaletteUse(dc, SYSPAL_STATIC);
    ReleaseDC(window, dc);
  }
  h->static_colors_taken = 0;
}

// A window palette of 2^depth entries taken from the system palette.
void build_window_palette(GdiVideo *h, int depth) {
  // The depth is held within 1 to 8, giving 2 to 256 entries. The new palette overwrites both
  // fields, so an earlier one has to be freed before this call.
  int n = 1 << (depth < 1 ? 1 : depth > 8 ? 8 : depth);
  // LOGPALETTE already contains one entry, so this leaves room for one more than is used.
  size_t size = sizeof(LOGPALETTE) + static_cast<size_t>(n) * sizeof(PALETTEENTRY);
  LOGPALETTE *lp = static_cast<LOGPALETTE *>(std::calloc(1, size));
  if (!lp) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return;
  }
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(n);
  HDC dc = GetDC(window_state().window);
  // Without a device context the entries keep their zeros and the palette starts out black.
  if (dc) {
    GetSystemPaletteEntries(dc, 0, static_cast<UINT>(n), lp->palPalEntry);
    ReleaseDC(window_state().window, dc);
  }
  // The fields are set only after both allocations have succeeded, so they are either both null or
  // both valid.
  HPALETTE pal = CreatePalette(lp);
  if (!pal) {
    std::free(lp);
    return;
  }
  h->logical_palette = lp;
  h->window_palette = pal;
}

// Selects and realises the window palette; true when entries changed.
bool realize(GdiVideo *h, HDC dc) {
  // Forgets the earlier mapping to the system palette; without this, RealizePalette could keep it
  // and miss the changed entries.
  UnrealizeObject(h->window_palette);
  SelectPalette(dc, h->window_palette, FALSE);
  return RealizePalette(dc) != 0;
}

// Asks for all 256 entries first. Where the system does not accept that, the mode read back
// differs, and the older request is used, which leaves black and white reserved; gdi_set_colors
// allows for those two.
void take_static_colors(HDC dc) {
  SetSystemPaletteUse(dc, SYSPAL_NOSTATIC256);
  if (GetSystemPaletteUse(dc) != SYSPAL_NOSTATIC256) SetSystemPaletteUse(dc, SYSPAL_NOSTATIC);
}

// ---- the section on the window -------------------------------------------------

void blit_section(GdiVideo *h, HDC dc, int count, const ZYN_Rect *rects) {
  if (!h->dib_section) return;
  // The target needs the window palette selected before the copy, as the section's colours are
  // matched against it.
  if (h->window_palette) SelectPalette(dc, h->window_palette, FALSE);
  HDC mdc = CreateCompatibleDC(dc);
  if (!mdc) return;
  // A bitmap can be selected into just one device context at a time. The old object is put back
  // below so that the section is free for the next use or for deletion.
  HGDIOBJ old = SelectObject(mdc, h->dib_section);
  for (int i = 0; i < count; ++i)
    BitBlt(dc, rects[i].x, rects[i].y, rects[i].w, rects[i].h, mdc, rects[i].x, rects[i].y,
           SRCCOPY);
  SelectObject(mdc, old);
  DeleteDC(mdc);
}

// Copies the full screen surface, for repainting and after colour changes. Before the first mode
// is set there is no screen and nothing is drawn.
void blit_whole(ZYN_VideoDevice *d, HDC dc) {
  if (!d->screen) return;
  ZYN_Rect all = {0, 0, static_cast<uint16_t>(d->screen->w), static_cast<uint16_t>(d->screen->h)};
  blit_section(state(d), dc, 1, &all);
}

// Rectangles are in screen-surface coordinates, which match client coordinates one to one.
void gdi_update_rects(ZYN_VideoDevice *d, int count, ZYN_Rect *rects) {
  HWND hwnd = window_state().window;
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  blit_section(state(d), dc, count, rects);
  ReleaseDC(hwnd, dc);
}

// ---- hooks of the window procedure --------------------------------------------

void hook_activate(ZYN_VideoDevice *d, bool gained, bool minimized) {
  GdiVideo *h = state(d);
  // Applies just to a screen that has a palette and has claimed the static colours.
  if (!h->static_colors_taken || !h->window_palette) return;
  if (gained && minimized) return;
  HWND hwnd = window_state().window;
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  // On losing activation the static colours go back so that other windows look right. The palette
  // is realised again in both cases, because the number of entries it may use has changed.
  if (gained) take_static_colors(dc);
  else SetSystemPaletteUse(dc, SYSPAL_STATIC);
  realize(h, dc);
  ReleaseDC(hwnd, dc);
}

void hook_realize_palette(ZYN_VideoDevice *d) {
  GdiVideo *h = state(d);
  if (!h->window_palette) return;
  HWND hwnd = window_state().window;
  HDC dc = GetDC(hwnd);
  if (!dc) return;
  // Changed entries mean the pixels on the window show wrong colours, so a repaint is requested.
  // The background is not erased, since hook_paint covers the area from the section.
  if (realize(h, dc)) InvalidateRect(hwnd, nullptr, FALSE);
  ReleaseDC(hwnd, dc);
}

void hook_palette_changed(ZYN_VideoDevice *d, HWND) { hook_realize_palette(d); }

void hook_paint(ZYN_VideoDevice *d, HDC dc) { blit_whole(d, dc); }

const zyn::win32::WindowHooks kHooks = {
    hook_activate, hook_realize_palette, hook_palette_changed, hook_paint,
    zyn::win32::handle_key_message,
};

// ---- slots ----------------------------------------------------------------------

int gdi_video_init(ZYN_VideoDevice *d, ZYN_PixelFormat *vformat) {
  GdiVideo *h = state(d);
  zyn::win32::WindowState &w = window_state();
  // Set before the window is created, so that messages arriving during creation already find them;
  // taken back if creation fails.
  w.hooks = &kHooks;
  if (zyn::win32::create_window(d) < 0) {
    w.hooks = nullptr;
    return -1;
  }
  int depth = probe_depth();
  const RgbMasks masks = section_masks(depth);
  // A 5-5-5 display is reported as 16 bits per pixel, and its masks tell it from 5-6-5. An unknown
  // depth of 0 gives zero bits, bytes and masks.
  vformat->bits_per_pixel = static_cast<uint8_t>(depth == 15 ? 16 : depth);
  vformat->red_mask = masks.red;
  vformat->green_mask = masks.green;
  vformat->blue_mask = masks.blue;
  vformat->bytes_per_pixel = static_cast<uint8_t>((vformat->bits_per_pixel + 7) / 8);

  // Gamma ramps only where the display has them.
  uint16_t probe[768];
  HDC dc = GetDC(w.window);
  // Both slots are cleared if the ramp cannot be read, so the device then offers neither setting
  // nor reading.
  if (!dc || !GetDeviceGammaRamp(dc, probe)) {
    d->SetGammaRamp = nullptr;
    d->GetGammaRamp = nullptr;
  }
  if (dc) ReleaseDC(w.window, dc);

  std::memset(&g_desktop_mode, 0, sizeof g_desktop_mode);
  // The structure size must be set before the call. If the settings cannot be read, the zeroed
  // size later makes gdi_set_video_mode skip the desktop's refresh rate.
  g_desktop_mode.dmSize = sizeof(DEVMODEA);
  if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &g_desktop_mode)) {
    d->info.mode_width = static_cast<int32_t>(g_desktop_mode.dmPelsWidth);
    d->info.mode_height = static_cast<int32_t>(g_desktop_mode.dmPelsHeight);
  }
  DEVMODEA setting;
  // Mode numbers run from 0 without gaps; the first failing call marks the end.
  for (DWORD i = 0;; ++i) {
    std::memset(&setting, 0, sizeof setting);
    setting.dmSize = sizeof(DEVMODEA);
    if (!EnumDisplaySettingsA(nullptr, i, &setting)) break;
    add_mode(h, static_cast<int>(setting.dmBitsPerPel), static_cast<int>(setting.dmPelsWidth),
             static_cast<int>(setting.dmPelsHeight));
  }
  // The count leaves out the closing null, which therefore stays at the end while the entries are
  // sorted.
  for (int i = 0; i < 4; ++i)
    if (h->modes[i]) std::qsort(h->modes[i], h->mode_count[i], sizeof(ZYN_Rect *), compare_modes);

  // An unknown depth of 0 also gets a palette, of 256 entries.
  if (depth <= 8) build_window_palette(h, depth ? depth : 8);
  d->info.caps |= ZYN_VIDEO_WM_AVAILABLE;
  const char *saver = ZYN_getenv("ZYN_VIDEO_ALLOW_SCREENSAVER");
  // Unset, "0" and text that is not a number all mean no. The copy in the window state is the one
  // handle_key_message checks before it suppresses the screen saver and monitor power-down.
  h->screensaver_allowed = saver && std::atoi(saver) != 0;
  w.screensaver_allowed = h->screensaver_allowed != 0;
  return 0;
}

// A window may have any size. For full screen the list for the format's pixel size is returned,
// still owned by the device; it is null when there are no such modes.
ZYN_Rect **gdi_list_modes(ZYN_VideoDevice *d, ZYN_PixelFormat *format, uint32_t flags) {
  if (!(flags & ZYN_MODE_FULLSCREEN)) return ZYN_ANY_MODE;
  int bytes = format->bytes_per_pixel;
  if (bytes < 1 || bytes > 4) return nullptr;
  return state(d)->modes[bytes - 1];
}

// Reuses `current` as the new screen: settles the pixel format, tries the display mode, replaces
// palette, window style and section, then places the window. The flags returned are those
// obtained, which may be fewer than requested. Null means failure.
ZYN_Surface *gdi_set_video_mode(ZYN_VideoDevice *d, ZYN_Surface *current, int width, int height,
                                int bpp, uint32_t flags) {
  GdiVideo *h = state(d);
  zyn::win32::WindowState &w = window_state();
  bool want_gl = (flags & ZYN_MODE_OPENGL) != 0;
  // The old OpenGL state is shut down first, before the window and its pixels change under it.
  if (current->flags & ZYN_MODE_OPENGL) zyn::win32::gl_shutdown(d);
  int bytes = (bpp + 7) / 8;
  // Bitmap rows are padded to a multiple of 4 bytes: 101 pixels of 3 bytes are 303, and (303 + 3)
  // & ~3 gives 304. The 64-bit type keeps the product from overflowing before the limits are
  // checked.
  int64_t pitch64 = (static_cast<int64_t>(width) * bytes + 3) & ~static_cast<int64_t>(3);
  // The surface keeps its pitch in 16 bits, so at 32 bits per pixel a width of 16383 (65532 bytes)
  // passes and 16384 (65536) is refused.
  if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF || pitch64 > 0xFFFF) {
    ZYN_SetError("Couldn't create DIB section");
    return nullptr;
  }
  bool was_fullscreen = (current->flags & ZYN_MODE_FULLSCREEN) != 0;
  // Stays set while the window is being changed. Each exit from here on must clear it.
  w.setting_mode = true;

  // The screen record is kept and given the requested format, so that the
  // previous screen is neither lost nor left dangling.
  // 16 bits take the display's layout, 5-5-5 or 5-6-5.
  const int layout = bpp == 15 || (bpp == 16 && probe_depth() == 15) ? 15 : bpp;
  const RgbMasks masks = section_masks(layout);
  const uint32_t rmask = masks.red, gmask = masks.green, bmask = masks.blue;
  const ZYN_PixelFormat *cf = current->format;
  // Either 16-bit layout is acceptable as it stands, because the section below takes its masks
  // from the surface's format.
  bool same_16 = bpp == 16 && cf->bits_per_pixel == 16 &&
                 ((cf->red_mask == 0x7C00 && cf->green_mask == 0x03E0) ||
                  (cf->red_mask == 0xF800 && cf->green_mask == 0x07E0)) &&
                 cf->blue_mask == 0x001F && !cf->alpha_mask;
  bool same = cf->bits_per_pixel == bpp && !cf->alpha_mask && cf->red_mask == rmask &&
              cf->green_mask == gmask && cf->blue_mask == bmask;
  // A screen of the requested depth is kept as it is, unless its layout is
  // not one a bitmap section shows (the emulated OpenGL screen's, say).
  if (!same && !same_16) {
    if (h->dib_section) {
      // The old pixels go with the old section below.
      current->pixels = nullptr;
    }
    ZYN_PixelFormat *f = ZYN_ReallocFormat(current, bpp, rmask, gmask, bmask, 0);
    // Updated before the failure check, so that the device refers to the format the surface has
    // now.
    d->info.display_format = current->format;
    if (!f) {
      w.setting_mode = false;
      ZYN_Error(ZYN_ERR_NOMEM);
      return nullptr;
    }
  }
  ZYN_Surface *video = current;
  // Kept for the placement below, which has to know whether the size changed.
  int prev_w = video->w, prev_h = video->h;
  // Flags are built up again from nothing, each one added when its feature has been obtained.
  video->flags = 0;
  video->w = width;
  video->h = height;
  video->pitch = static_cast<uint16_t>(pitch64);

  bool fullscreen = false;
  if (flags & ZYN_MODE_FULLSCREEN) {
    DEVMODEA settings;
    std::memset(&settings, 0, sizeof settings);
    settings.dmSize = sizeof(DEVMODEA);
    settings.dmBitsPerPel = static_cast<DWORD>(bpp);
    settings.dmPelsWidth = static_cast<DWORD>(width);
    settings.dmPelsHeight = static_cast<DWORD>(height);
    settings.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    // A mode no larger than the desktop's first tries the desktop's refresh rate. A larger one may
    // not support that rate, so the choice is left to the system.
    bool rate = width <= static_cast<int>(g_desktop_mode.dmPelsWidth) &&
                height <= static_cast<int>(g_desktop_mode.dmPelsHeight);
    if (rate) {
      settings.dmDisplayFrequency = g_desktop_mode.dmDisplayFrequency;
      settings.dmFields |= DM_DISPLAYFREQUENCY;
    }
    LONG r = ChangeDisplaySettingsA(&settings, CDS_FULLSCREEN);
    // The rate may have been the reason for the refusal, so the same mode is tried once more
    // without it. If that fails too, the screen carries on without the full-screen flag.
    if (r != DISP_CHANGE_SUCCESSFUL && rate) {
      settings.dmFields &= ~static_cast<DWORD>(DM_DISPLAYFREQUENCY);
      r = ChangeDisplaySettingsA(&settings, CDS_FULLSCREEN);
    }
    if (r == DISP_CHANGE_SUCCESSFUL) {
      fullscreen = true;
      video->flags |= ZYN_MODE_FULLSCREEN;
      w.fullscreen_mode = settings;
    }
  }

  // The old palette and static colours go before a new palette is built, since
  // build_window_palette overwrites the fields without freeing them.
  give_back_static_colors(h, w.window);
  free_window_palette(h);
  if (bpp <= 8) build_window_palette(h, bpp);

  // Window style.
  const LONG frame = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  const LONG resizing = WS_THICKFRAME | WS_MAXIMIZEBOX;
  LONG style = GetWindowLongA(w.window, GWL_STYLE);
  // The bits this function controls are cleared first and the rest of the style is preserved.
  style &= ~(resizing | WS_MAXIMIZE);
  if (fullscreen) {
    style = static_cast<LONG>(WS_POPUP | (style & ~frame));
  } else {
    // Coming from full screen, this returns the display to its registered desktop mode.
    if (was_fullscreen) ChangeDisplaySettingsA(nullptr, 0);
    if (flags & ZYN_MODE_NOFRAME) {
      style = static_cast<LONG>(WS_POPUP | (style & ~frame));
      video->flags |= ZYN_MODE_NOFRAME;
    } else {
      style = frame | (style & ~static_cast<LONG>(WS_POPUP));
      if (flags & ZYN_MODE_RESIZABLE) {
        style |= resizing;
        video->flags |= ZYN_MODE_RESIZABLE;
      }
    }
    if (IsZoomed(w.window)) style |= WS_MAXIMIZE;
  }
  // A window supplied from outside keeps its own style.
  if (!w.supplied) SetWindowLongA(w.window, GWL_STYLE, style);

  // The bitmap section in the screen's format.
  if (h->dib_section) {
    // The pixels belong to the section deleted next, so the pointer would dangle.
    if (video->pixels) video->pixels = nullptr;
    DeleteObject(h->dib_section);
    h->dib_section = nullptr;
  }
  if (!want_gl) {
    struct {
      BITMAPINFOHEADER header;
      // Holds either the three channel masks or the colour table of up to 256 entries that follows
      // the header.
      DWORD colors[256];
    } info;
    std::memset(&info, 0, sizeof info);
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = width;
    info.header.biHeight = -height;  // rows top-down
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(bpp);
    info.header.biSizeImage = static_cast<DWORD>(height) * static_cast<DWORD>(pitch64);
    // True for 15 and 16 bits alike. Without explicit masks the system would read 16-bit pixels as
    // 5-5-5.
    if (bytes == 2) {
      info.header.biCompression = BI_BITFIELDS;
      info.colors[0] = video->format->red_mask;
      info.colors[1] = video->format->green_mask;
      info.colors[2] = video->format->blue_mask;
    } else {
      info.header.biCompression = BI_RGB;  // zeroed colour table
    }
    // 15 bits are 16-bit pixels with 5-5-5 bit fields.
    if (bpp == 15) info.header.biBitCount = 16;
    HDC dc = GetDC(w.window);
    void *bits = nullptr;
    h->dib_section = dc ? CreateDIBSection(dc, reinterpret_cast<BITMAPINFO *>(&info),
                                           DIB_RGB_COLORS, &bits, nullptr, 0)
                        : nullptr;
    if (dc) ReleaseDC(w.window, dc);
    // On failure the surface is left with no pixels and zero size, so that later code finds
    // nothing to draw into.
    if (!h->dib_section || !bits) {
      if (h->dib_section) DeleteObject(h->dib_section);
      h->dib_section = nullptr;
      video->pixels = nullptr;
      video->w = video->h = 0;
      video->pitch = 0;
      w.setting_mode = false;
      ZYN_SetError("Couldn't create DIB section");
      return nullptr;
    }
    video->pixels = bits;
    // The section owns the pixels; the surface must never free them.
    video->flags |= ZYN_SURFACE_PREALLOCATED;
  }
  if (!want_gl) d->UpdateRects = gdi_update_rects;
  // The colours are only claimed here; hook_activate takes them when the window is activated.
  if (h->window_palette && (fullscreen || (flags & ZYN_MODE_HW_PALETTE)))
    h->static_colors_taken = 1;
  if (h->window_palette) video->flags |= ZYN_MODE_HW_PALETTE;

  // Place the window.
  const bool fullscreen_request = (flags & ZYN_MODE_FULLSCREEN) != 0;
  zyn::win32::place_window(video->w, video->h, video->w != prev_w || video->h != prev_h,
                           {fullscreen_request, SWP_SHOWWINDOW | SWP_NOCOPYBITS,
                            fullscreen_request ? HWND_TOPMOST : HWND_NOTOPMOST, !fullscreen_request, true});
  w.setting_mode = false;
  // OpenGL is set up last, on the window in its final style and size.
  if (want_gl) {
    if (zyn::win32::gl_setup(d) < 0) {
      zyn::win32::drain_messages();
      return nullptr;
    }
    video->flags |= ZYN_MODE_OPENGL;
  }
  zyn::win32::drain_messages();
  return video;
}

// Changes entries from `first` on in the window palette and in the section's colour table. Returns
// 0 when no device context is available and 1 otherwise, also when there was nothing to do.
int gdi_set_colors(ZYN_VideoDevice *d, int first, int count, ZYN_Color *colors) {
  GdiVideo *h = state(d);
  HWND hwnd = window_state().window;
  if (!d->screen || first < 0 || count <= 0) return 1;
  HDC dc = GetDC(hwnd);
  if (!dc) return 0;
  bool forced = false;
  if (h->window_palette && h->logical_palette) {
    int n = h->logical_palette->palNumEntries;
    PALETTEENTRY *e = h->logical_palette->palPalEntry;
    // Colours beyond the end of the palette are skipped. PC_NOCOLLAPSE asks for a system entry of
    // its own for each colour instead of a match with an existing one.
    for (int i = 0; i < count && first + i < n; ++i) {
      e[first + i].peRed = colors[i].red;
      e[first + i].peGreen = colors[i].green;
      e[first + i].peBlue = colors[i].blue;
      e[first + i].peFlags = PC_NOCOLLAPSE;
    }
    if (GetSystemPaletteUse(dc) != SYSPAL_NOSTATIC256) {
      // The system keeps black first and white last.
      auto force = [&](int at, uint8_t v) {
        // Makes entry `at` a grey of value `v`. If that colour exists elsewhere the two entries
        // change places: with red at 0 and black at 5, black moves to 0 and red to 5. If it does
        // not exist, the entry is overwritten.
        if (e[at].peRed == v && e[at].peGreen == v && e[at].peBlue == v) return;
        for (int j = 0; j < n; ++j) {
          if (e[j].peRed == v && e[j].peGreen == v && e[j].peBlue == v) {
            PALETTEENTRY t = e[j];
            e[j] = e[at];
            e[at] = t;
            break;
          }
        }
        e[at].peRed = e[at].peGreen = e[at].peBlue = v;
        forced = true;
      };
      force(0, 0);
      force(n - 1, 255);
    }
    // The palette is unrealised before its entries are replaced, so that realising it maps the new
    // colours.
    UnrealizeObject(h->window_palette);
    SetPaletteEntries(h->window_palette, 0, static_cast<UINT>(n), e);
    SelectPalette(dc, h->window_palette, FALSE);
    RealizePalette(dc);
  }
  if (h->dib_section) {
    RGBQUAD quads[256];
    int n = count;
    // The colour table ends at 256: with `first` at 250 and 20 colours, 6 are used. A start past
    // the end gives a count of zero or less, and the call below is skipped.
    if (first + n > 256) n = 256 - first;
    for (int i = 0; i < n; ++i) {
      quads[i].rgbBlue = colors[i].blue;
      quads[i].rgbGreen = colors[i].green;
      quads[i].rgbRed = colors[i].red;
      quads[i].rgbReserved = 0;
    }
    HDC mdc = CreateCompatibleDC(dc);
    if (mdc) {
      // SetDIBColorTable works on the bitmap selected into the device context, so the section has
      // to be selected for the call.
      HGDIOBJ old = SelectObject(mdc, h->dib_section);
      if (n > 0) SetDIBColorTable(mdc, static_cast<UINT>(first), static_cast<UINT>(n), quads);
      SelectObject(mdc, old);
      DeleteDC(mdc);
    }
    // When the screen owns the static colours, realising the palette already recolours what is
    // displayed. Otherwise, or when entries were moved for black and white, the pixels must be
    // copied again.
    if (forced || !h->static_colors_taken) blit_whole(d, dc);
  }
  ReleaseDC(hwnd, dc);
  return 1;
}

int gdi_set_gamma_ramp(ZYN_VideoDevice *, uint16_t *ramp) { return zyn::win32::set_display_gamma(ramp); }

int gdi_get_gamma_ramp(ZYN_VideoDevice *, uint16_t *ramp) { return zyn::win32::get_display_gamma(ramp); }

// Undoes set-up and the last mode. Anything that needs the window or its device context comes
// before destroy_window; the mode lists are freed even if no window exists.
void gdi_video_quit(ZYN_VideoDevice *d) {
  GdiVideo *h = state(d);
  zyn::win32::WindowState &w = window_state();
  if (w.window) {
    if (d->screen) {
      give_back_static_colors(h, w.window);
      if (d->screen->flags & ZYN_MODE_FULLSCREEN) {
        ChangeDisplaySettingsA(nullptr, 0);
        ShowWindow(w.window, SW_HIDE);
      }
      // Cleared before the section is deleted below, as the section owns this memory.
      if (h->dib_section) d->screen->pixels = nullptr;
    }
    zyn::win32::gl_unload(d);
    free_window_palette(h);
    if (h->dib_section) DeleteObject(h->dib_section);
    h->dib_section = nullptr;
    if (w.icon) {
      DestroyIcon(w.icon);
      w.icon = nullptr;
    }
    if (w.saved_gamma) {
      // The saved ramp is put back just when the window has input focus; the memory is freed
      // either way.
      if (ZYN_GetAppState() & ZYN_APP_INPUTFOCUS) {
        HDC dc = GetDC(w.window);
        if (dc) {
          SetDeviceGammaRamp(dc, w.saved_gamma);
          ReleaseDC(w.window, dc);
        }
      }
      std::free(w.saved_gamma);
      w.saved_gamma = nullptr;
    }
    // Lifts any confinement of the cursor, which would otherwise outlast the window.
    ClipCursor(nullptr);
    zyn::win32::destroy_window(d);
  }
  // Dropped after the window is destroyed, so that messages sent during destruction can still use
  // them.
  w.hooks = nullptr;
  w.cursor = nullptr;
  free_modes(h);
}

// Refuses every request, because this back-end has no hardware surfaces.
int gdi_alloc_surface(ZYN_VideoDevice *, ZYN_Surface *) { return -1; }
// Locking has nothing to do: the section's pixels are ordinary memory.
int gdi_lock_surface(ZYN_VideoDevice *, ZYN_Surface *) { return 0; }
void gdi_unlock_surface(ZYN_VideoDevice *, ZYN_Surface *) {}
void gdi_free_surface(ZYN_VideoDevice *, ZYN_Surface *) {}
void gdi_pump_events(ZYN_VideoDevice *) { zyn::win32::pump_messages(); }

int gdi_available() {
  // Always usable, but ZYN_VIDEODRIVER naming another back-end wins, so that
  // choosing "dummy" through the environment keeps working on Windows.
  const char *env = ZYN_getenv("ZYN_VIDEODRIVER");
  // Unset or empty means no choice was made, and the back-end is available.
  if (!env || !*env) return 1;
  const char *name = "windib";
  for (int i = 0;; ++i) {
    char a = env[i], b = name[i];
    // Capitals in the variable are lowered, so "WinDIB" matches. The whole name must agree: "win"
    // fails where its end meets the "d". The loop ends at the first difference or at the common
    // end, so it reads past neither string.
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return 0;
    if (!a) return 1;
  }
}

// Allocates the device with room for GdiVideo and fills in its slots. No window or display is
// touched until VideoInit runs, and that may clear the two gamma slots again.
ZYN_VideoDevice *gdi_create(int) {
  ZYN_VideoDevice *d = zyn::video::alloc_device(sizeof(GdiVideo));
  if (!d) return nullptr;
  d->VideoInit = gdi_video_init;
  d->ListModes = gdi_list_modes;
  d->SetVideoMode = gdi_set_video_mode;
  d->RefreshMouse = zyn::win32::refresh_mouse;
  d->SetColors = gdi_set_colors;
  d->UpdateRects = nullptr;  // set by SetVideoMode
  d->VideoQuit = gdi_video_quit;
  d->AllocDeviceSurface = gdi_alloc_surface;
  d->LockDeviceSurface = gdi_lock_surface;
  d->UnlockDeviceSurface = gdi_unlock_surface;
  d->FreeDeviceSurface = gdi_free_surface;
  d->SetGammaRamp = gdi_set_gamma_ramp;
  d->GetGammaRamp = gdi_get_gamma_ramp;
  d->GL_LoadLibrary = zyn::win32::gl_load_library;
  d->GL_GetProcAddress = zyn::win32::gl_get_proc_address;
  d->GL_GetAttribute = zyn::win32::gl_get_attribute;
  d->GL_ActivateContext = zyn::win32::gl_activate_context;
  d->GL_SwapBuffers = zyn::win32::gl_swap_buffers;
  d->SetCaption = zyn::win32::set_caption;
  d->SetIcon = zyn::win32::set_icon;
  d->IconifyWindow = zyn::win32::iconify_window;
  d->GrabInput = zyn::win32::grab_input;
  d->GetWMInfo = zyn::win32::get_wm_info;
  d->DropPlatformCursor = zyn::win32::drop_cursor;
  d->BuildPlatformCursor = zyn::win32::build_cursor;
  d->ShowPlatformCursor = zyn::win32::show_cursor;
  d->WarpPlatformCursor = zyn::win32::warp_cursor;
  d->RecheckMouseMode = zyn::win32::recheck_mouse_mode;
  d->BuildKeyTable = zyn::win32::build_key_table;
  d->PumpEvents = gdi_pump_events;
  return d;
}

}  // namespace

// The name has to stay the same as the one gdi_available compares with the environment variable.
const ZYN_VideoBackendEntry zyn_windib_video_backend = {"windib", "Win95/98/NT/2000/CE GDI",
                                                        gdi_available, gdi_create};
