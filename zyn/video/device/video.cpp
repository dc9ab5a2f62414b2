// The portable video layer: choosing and starting a back-end, display modes
// with centring and the shadow surface, updates and flips, palettes, gamma
// and display formats.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zyn/core/subsystems.h"
#include "zyn/events/events_internal.h"
#include "zyn/video/device/device_internal.h"

namespace {

// The back-ends, in the order they are tried. The Windows back-ends
// ("windib", "directx") come before the dummy one in Windows builds, the X11
// one ("x11", usable when a display can be opened) elsewhere.
const ZYN_VideoBackendEntry *const kBuiltinBackends[] = {
#ifdef _WIN32
    &zyn_windib_video_backend,
    &zyn_directx_video_backend,
#else
    &zyn_x11_video_backend,
#endif
    &zyn_dummy_video_backend,
    nullptr,
};

// Null-terminated list that ZYN_VideoInit walks; zyn::video::set_backend_table can point it at
// another one.
const ZYN_VideoBackendEntry *const *g_backends = kBuiltinBackends;
// The one active device. It is set by ZYN_VideoInit before the back-end starts, and cleared by
// ZYN_VideoQuit after the surfaces are freed, because the hooks below reach the back-end through
// it.
ZYN_VideoDevice *g_device = nullptr;

// Folds ASCII A-Z by hand, so the result does not depend on the locale. The loop ends at the first
// difference or when both strings end together, which gives 0.
int strcasecmp_ascii(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb || !ca) return ca - cb;
  }
}

// Hooks through which the surface code reaches the device.
int hook_alloc(ZYN_Surface *s) {
  // With no device or no callback the request fails with -1, whereas hook_lock answers 0 because a
  // surface needing no device lock is not an error.
  return g_device && g_device->AllocDeviceSurface ? g_device->AllocDeviceSurface(g_device, s) : -1;
}
void hook_free(ZYN_Surface *s) {
  if (g_device && g_device->FreeDeviceSurface) g_device->FreeDeviceSurface(g_device, s);
}
int hook_lock(ZYN_Surface *s) {
  return g_device && g_device->LockDeviceSurface ? g_device->LockDeviceSurface(g_device, s) : 0;
}
void hook_unlock(ZYN_Surface *s) {
  if (g_device && g_device->UnlockDeviceSurface) g_device->UnlockDeviceSurface(g_device, s);
}
int hook_check_blit(ZYN_Surface *src, ZYN_Surface *dst) {
  // 0 here means the device offers no accelerated blit for this pair.
  return g_device && g_device->CheckDeviceBlit ? g_device->CheckDeviceBlit(g_device, src, dst) : 0;
}
int hook_fill(ZYN_Surface *dst, ZYN_Rect *rect, uint32_t color) {
  return g_device && g_device->FillDeviceRect ? g_device->FillDeviceRect(g_device, dst, rect, color)
                                              : -1;
}
int hook_color_key(ZYN_Surface *s, uint32_t key) {
  return g_device && g_device->SetDeviceColorKey ? g_device->SetDeviceColorKey(g_device, s, key)
                                                 : -1;
}
int hook_alpha(ZYN_Surface *s, uint8_t alpha) {
  return g_device && g_device->SetDeviceAlpha ? g_device->SetDeviceAlpha(g_device, s, alpha) : -1;
}

// Candidate depths for each pixel size, tried after the requested depth.
const int kDepthOrder[4][5] = {
    {8, 16, 15, 32, 24},
    {16, 15, 32, 24, 8},
    {24, 32, 16, 15, 8},
    {32, 16, 15, 24, 8},
};

// Takes the pointer by reference and nulls it, so a second call does nothing. The entries are a
// separate allocation and go first.
void free_palette(ZYN_Palette *&p) {
  if (!p) return;
  std::free(p->entries);
  std::free(p);
  p = nullptr;
}

// Frees a surface the device holds as screen or shadow.
void free_device_surface(ZYN_VideoDevice *d, ZYN_Surface *&s) {
  // s is normally d->shadow or d->screen itself, so the surface is remembered in victim before the
  // device fields are cleared.
  if (!s) return;
  ZYN_Surface *victim = s;
  if (d->screen == victim) d->screen = nullptr;
  if (d->shadow == victim) d->shadow = nullptr;
  if (d->visible == victim) d->visible = nullptr;
  s = nullptr;
  // The hooks hold copies of the screen and shadow pointers, so they are refreshed before the
  // surface goes away.
  zyn::video::sync_hooks(d);
  // Forces the count to the last reference, so that ZYN_FreeSurface releases the surface even if
  // others still hold references to it.
  victim->ref_count = 1;
  ZYN_FreeSurface(victim);
}

// Asks the back-end for sizes at another depth by passing a copy of the screen format with the
// depth replaced. The byte count rounds up: depth 15 gives (15 + 7) / 8 = 2 bytes. The masks stay
// those of the screen, and d->screen must exist.
ZYN_Rect **list_modes_for(ZYN_VideoDevice *d, int depth, uint32_t flags) {
  ZYN_PixelFormat format = *d->screen->format;
  format.bits_per_pixel = static_cast<uint8_t>(depth);
  format.bytes_per_pixel = static_cast<uint8_t>((depth + 7) / 8);
  return d->ListModes(d, &format, flags);
}

ZYN_Surface *create_shadow(ZYN_VideoDevice *d, int depth) {
  ZYN_Surface *screen = d->screen;
  uint32_t rmask = 0, gmask = 0, bmask = 0;
  // The screen's masks describe the right bits only at the same depth; otherwise zero masks are
  // passed on.
  if (screen->format->bits_per_pixel == depth) {
    rmask = screen->format->red_mask;
    gmask = screen->format->green_mask;
    bmask = screen->format->blue_mask;
  }
  ZYN_Surface *shadow =
      ZYN_CreateRGBSurface(ZYN_SURFACE_SOFTWARE, screen->w, screen->h, depth, rmask, gmask, bmask, 0);
  if (!shadow) return nullptr;
  if (shadow->format->palette) {
    // With this flag on the visible surface, ZYN_SetPalette leaves the caller's choice of logical
    // or physical palette as it is instead of forcing both.
    shadow->flags |= ZYN_MODE_HW_PALETTE;
    ZYN_Palette *pal = shadow->format->palette;
    // An indexed screen of equal depth hands over its current colours; otherwise the shadow starts
    // with a dither palette.
    if (depth == screen->format->bits_per_pixel && screen->format->palette) {
      int n = std::min(pal->color_count, screen->format->palette->color_count);
      std::memcpy(pal->entries, screen->format->palette->entries, n * sizeof(ZYN_Color));
    } else {
      ZYN_DitherColors(pal->entries, depth);
    }
  }
  // The shadow becomes the surface the program sees, so it reports the same window and buffering
  // bits as the real screen.
  shadow->flags |= screen->flags & (ZYN_MODE_FULLSCREEN | ZYN_MODE_RESIZABLE | ZYN_MODE_NOFRAME |
                                    ZYN_MODE_DOUBLE_BUFFER);
  return shadow;
}

// Intersects the rectangles with the surface; empty results are dropped.
std::vector<ZYN_Rect> clip_rects(const ZYN_Surface *s, int count, const ZYN_Rect *rects) {
  std::vector<ZYN_Rect> out;
  if (count <= 0 || !rects) return out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // Edges are computed as int so that a rectangle partly outside keeps its visible part: x = -10
    // with w = 30 gives x0 = 0, x1 = 20 and a width of 20.
    int x0 = std::max(0, static_cast<int>(rects[i].x));
    int y0 = std::max(0, static_cast<int>(rects[i].y));
    int x1 = std::min(s->w, rects[i].x + static_cast<int>(rects[i].w));
    int y1 = std::min(s->h, rects[i].y + static_cast<int>(rects[i].h));
    if (x1 <= x0 || y1 <= y0) continue;
    ZYN_Rect r;
    r.x = static_cast<int16_t>(x0);
    r.y = static_cast<int16_t>(y0);
    r.w = static_cast<uint16_t>(x1 - x0);
    r.h = static_cast<uint16_t>(y1 - y0);
    out.push_back(r);
  }
  return out;
}

// Copies rectangles of the shadow to the screen, with the cursor drawn in
// and the palette the hardware shows.
void blit_shadow(ZYN_VideoDevice *d, std::vector<ZYN_Rect> &rects) {
  ZYN_Surface *shadow = d->shadow, *screen = d->screen;
  ZYN_Palette *pal = shadow->format->palette;
  ZYN_Color *saved = nullptr;
  // A screen without a hardware palette cannot show palette effects itself, so the shadow's
  // entries pointer is swapped during the blit. The gamma-corrected colours win over the physical
  // palette; with neither, the logical colours are used.
  if (pal && !(screen->flags & ZYN_MODE_HW_PALETTE)) {
    saved = pal->entries;
    if (d->gamma_colors) pal->entries = d->gamma_colors;
    else if (d->physical_palette) pal->entries = d->physical_palette->entries;
  }
  // The software cursor is drawn into the shadow before the copy and erased after it, so it
  // reaches the screen but does not stay in the program's pixels.
  bool cursor = zyn::video::cursor_software_shown();
  if (cursor) zyn::video::cursor_draw(shadow);
  for (ZYN_Rect &r : rects) {
    ZYN_Rect from = r, to = r;
    ZYN_LowerBlit(shadow, &from, screen, &to);
  }
  if (cursor) zyn::video::cursor_erase(shadow);
  // The borrowed table belongs to the device, so the shadow must get its own entries back before
  // anyone changes or frees its palette.
  if (saved) pal->entries = saved;
}

void update_screen(ZYN_VideoDevice *d, std::vector<ZYN_Rect> &rects) {
  if (rects.empty() || !d->UpdateRects) return;
  // Rectangles are relative to the centred picture while the back-end counts from the mode's
  // corner. For 640x480 centred in 800x600 each rectangle moves by 80 and 60. The shift is undone
  // after the call, so the caller's list comes back unchanged.
  if (d->screen->offset) {
    for (ZYN_Rect &r : rects) {
      r.x = static_cast<int16_t>(r.x + d->offset_x);
      r.y = static_cast<int16_t>(r.y + d->offset_y);
    }
  }
  d->UpdateRects(d, static_cast<int>(rects.size()), rects.data());
  if (d->screen->offset) {
    for (ZYN_Rect &r : rects) {
      r.x = static_cast<int16_t>(r.x - d->offset_x);
      r.y = static_cast<int16_t>(r.y - d->offset_y);
    }
  }
}

// Changes the colours that pixel values stand for in s. The caller has already clamped first and
// count to the palette.
void set_palette_logical(ZYN_VideoDevice *d, ZYN_Surface *s, ZYN_Color *colors, int first,
                         int count) {
  ZYN_Palette *pal = s->format->palette;
  // colors may point into this very palette: an exact match needs no copy, and memmove copes with
  // a partial overlap.
  if (colors != pal->entries + first)
    std::memmove(pal->entries + first, colors, count * sizeof(ZYN_Color));
  // An indexed screen behind the shadow keeps the same logical colours, limited to the entries it
  // has.
  if (d && d->screen && s == d->shadow && d->screen->format->palette) {
    ZYN_Palette *vp = d->screen->format->palette;
    int n = std::min(count, vp->color_count - first);
    if (n > 0) std::memmove(vp->entries + first, colors, n * sizeof(ZYN_Color));
  }
  ZYN_FormatChanged(s);
}

// Changes what is displayed without touching the logical colours. The result is 0 if the device
// could not set every colour, otherwise 1.
int set_palette_physical(ZYN_VideoDevice *d, ZYN_Surface *s, ZYN_Color *colors, int first,
                         int count) {
  int gotall = 1;
  // Once a separate physical palette exists it must follow each change, since blit_shadow and
  // ZYN_SetGammaRamp read from it.
  if (d->physical_palette) {
    int n = std::min(count, d->physical_palette->color_count - first);
    if (n > 0 && d->physical_palette->entries + first != colors)
      std::memmove(d->physical_palette->entries + first, colors, n * sizeof(ZYN_Color));
  }
  if (s == d->shadow) {
    if (d->screen->flags & ZYN_MODE_HW_PALETTE) {
      // With a hardware palette behind the shadow no pixels need redrawing; the colours go to the
      // device in the screen branch below.
      s = d->screen;
    } else {
      // The cached map from shadow to screen was built from the old colours, so it is dropped
      // before the redraw.
      if (s->blit_map && s->blit_map->target == d->screen) ZYN_InvalidateMap(s->blit_map);
      if (d->gamma) {
        ZYN_Palette *pp = d->physical_palette ? d->physical_palette : s->format->palette;
        // The first use corrects the whole table, later ones just the changed range. The full pass
        // may read pp->entries because they already hold the new colours: either the copy above or
        // the earlier logical update put them there.
        if (!d->gamma_colors) {
          d->gamma_colors =
              static_cast<ZYN_Color *>(std::calloc(static_cast<size_t>(pp->color_count), sizeof(ZYN_Color)));
          if (d->gamma_colors) ZYN_ApplyGamma(d->gamma, pp->entries, d->gamma_colors, pp->color_count);
        } else {
          ZYN_ApplyGamma(d->gamma, colors, d->gamma_colors + first, count);
        }
      }
      // Zero width and height mean the whole surface. The screen stores converted pixels, so new
      // colours appear only after the shadow is copied again.
      ZYN_UpdateRect(s, 0, 0, 0, 0);
    }
  }
  if (s == d->screen) {
    ZYN_Color corrected[256];
    // Gamma goes into a local copy, so the caller's colours and the stored palettes stay
    // uncorrected and can be corrected afresh when the ramp changes.
    if (d->gamma) {
      ZYN_ApplyGamma(d->gamma, colors, corrected, std::min(count, 256));
      colors = corrected;
    }
    gotall = d->SetColors ? d->SetColors(d, first, count, colors) : 0;
    zyn::video::cursor_palette_changed();
  }
  return gotall;
}

int video_subsystem_start(uint32_t flags) {
  return ZYN_VideoInit(ZYN_getenv("ZYN_VIDEODRIVER"), flags & ZYN_INIT_EVENTTHREAD) < 0 ? -1 : 0;
}
void video_subsystem_stop(void) { ZYN_VideoQuit(); }
const zyn::core::SubsystemRegistrar video_registrar(ZYN_INIT_VIDEO, video_subsystem_start,
                                                    video_subsystem_stop);

}  // namespace

namespace zyn::video {

ZYN_VideoDevice *current_device() { return g_device; }

// Only the pointer is stored, so the table must stay alive while in use and must end with nullptr.
// Passing nullptr restores the built-in list.
void set_backend_table(const ZYN_VideoBackendEntry *const *table) {
  g_backends = table ? table : kBuiltinBackends;
}

ZYN_VideoDevice *alloc_device() {
  // Zeroed memory leaves every callback null, which the callers of optional callbacks test for.
  return static_cast<ZYN_VideoDevice *>(std::calloc(1, sizeof(ZYN_VideoDevice)));
}

ZYN_VideoDevice *alloc_device(size_t driver_size) {
  ZYN_VideoDevice *d = alloc_device();
  void *data = std::calloc(1, driver_size);
  // Either allocation may have failed; free accepts null, so both are released without asking
  // which one it was.
  if (!d || !data) {
    std::free(d);
    std::free(data);
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  d->driver_data = data;
  // ZYN_VideoQuit calls this last, so the driver data outlives the back-end's own shutdown.
  d->free_device = free_device_data;
  return d;
}

void free_device_data(ZYN_VideoDevice *d) {
  std::free(d->driver_data);
  std::free(d);
}

// Copies the device state that the surface code reads into d->hooks. These are snapshots, so it
// must be called again after screen, shadow, offsets, capabilities or callbacks change.
void sync_hooks(ZYN_VideoDevice *d) {
  ZYN_VideoHooks &h = d->hooks;
  h.screen = d->screen;
  h.shadow = d->shadow;
  h.offset_x = d->offset_x;
  h.offset_y = d->offset_y;
  uint32_t caps = d->info.caps;
  h.blit_hw = caps & ZYN_VIDEO_BLIT_HW;
  h.blit_hw_cc = caps & ZYN_VIDEO_BLIT_HW_CC;
  h.blit_hw_a = caps & ZYN_VIDEO_BLIT_HW_A;
  h.blit_sw = caps & ZYN_VIDEO_BLIT_SW;
  h.blit_sw_cc = caps & ZYN_VIDEO_BLIT_SW_CC;
  h.blit_sw_a = caps & ZYN_VIDEO_BLIT_SW_A;
  h.blit_fill = caps & ZYN_VIDEO_BLIT_FILL;
  h.alpha_display_format = d->alpha_display_format;
  h.alloc_hw_surface = hook_alloc;
  h.free_hw_surface = hook_free;
  h.lock_hw_surface = hook_lock;
  h.unlock_hw_surface = hook_unlock;
  // Unlike the four hooks above, these are null when the back-end lacks the feature, so the
  // surface code can see that from the pointer.
  h.check_hw_blit = d->CheckDeviceBlit ? hook_check_blit : nullptr;
  h.fill_hw_rect = d->FillDeviceRect ? hook_fill : nullptr;
  h.set_hw_color_key = d->SetDeviceColorKey ? hook_color_key : nullptr;
  h.set_hw_alpha = d->SetDeviceAlpha ? hook_alpha : nullptr;
}

void gamma_ramp(float gamma, uint16_t *ramp) {
  if (gamma <= 0.0f) {
    std::memset(ramp, 0, 256 * sizeof(uint16_t));
    return;
  }
  if (gamma == 1.0f) {
    // Repeating the byte spans the full range exactly: 128 becomes 0x8080 and 255 becomes 0xFFFF.
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint16_t>((i << 8) | i);
    return;
  }
  double exponent = 1.0 / gamma;
  for (int i = 0; i < 256; ++i) {
    int v = static_cast<int>(std::pow(i / 256.0, exponent) * 65535.0 + 0.5);
    ramp[i] = static_cast<uint16_t>(v > 65535 ? 65535 : v);
  }
}

// Estimates the gamma of a ramp by inverting the formula above per entry and averaging the
// exponents. Entry 64 with value 32768 gives log 0.5 / log 0.25 = 0.5, hence gamma 2.0.
float gamma_from_ramp(const uint16_t *ramp) {
  double sum = 0.0;
  int count = 0;
  // Starts at 1 because log 0 has no finite value.
  for (int j = 1; j < 256; ++j) {
    // A zero entry has no usable logarithm, and a full one may have been cut off at the top, so
    // neither counts. If nothing is left the answer is 1.0.
    if (ramp[j] == 0 || ramp[j] == 65535) continue;
    sum += std::log(ramp[j] / 65535.0) / std::log(j / 256.0);
    ++count;
  }
  if (!count) return 1.0f;
  double mean = sum / count;
  return mean > 0.0 ? static_cast<float>(1.0 / mean) : 1.0f;
}

}  // namespace zyn::video

// Picks a back-end, clears the shared device fields, starts the back-end and then events and
// cursor. A device that is already running is shut down first. Returns 0, or -1 with no device
// left active.
extern "C" int ZYN_VideoInit(const char *driver_name, uint32_t flags) {
  if (flags & ZYN_INIT_EVENTTHREAD) {
    ZYN_SetError("OS doesn't support threaded events");
    return -1;
  }
  if (g_device) ZYN_VideoQuit();
  ZYN_VideoDevice *d = nullptr;
  const ZYN_VideoBackendEntry *chosen = nullptr;
  for (int i = 0; g_backends[i]; ++i) {
    const ZYN_VideoBackendEntry *e = g_backends[i];
    // A named driver is the only candidate: if it is unavailable or cannot be created, the search
    // stops instead of falling back. Without a name, the first entry that yields a device wins.
    if (driver_name && *driver_name) {
      if (strcasecmp_ascii(e->name, driver_name) != 0) continue;
      if (e->available()) {
        d = e->create(0);
        chosen = e;
      }
      break;
    }
    if (e->available()) {
      d = e->create(0);
      if (d) {
        chosen = e;
        break;
      }
    }
  }
  if (!d) {
    ZYN_SetError("No available video device");
    return -1;
  }
  // The name is borrowed from the table entry and is not freed with the device.
  d->name = chosen->name;
  d->screen = d->shadow = d->visible = nullptr;
  d->physical_palette = nullptr;
  d->gamma_colors = nullptr;
  d->gamma = nullptr;
  d->title = d->icon_title = nullptr;
  d->offset_x = d->offset_y = 0;
  d->grab = 0;
  std::memset(&d->info, 0, sizeof d->info);
  zyn::video::gl_reset_attributes(d);
  d->gl_loaded = 0;
  d->gl_lock_depth = 0;
  // The device is published before its VideoInit runs, so that the hooks work and each later
  // failure can be undone by ZYN_VideoQuit.
  g_device = d;
  zyn::video::sync_hooks(d);
  zyn_video_hooks = &d->hooks;

  ZYN_PixelFormat vf;
  std::memset(&vf, 0, sizeof vf);
  if (d->VideoInit(d, &vf) < 0) {
    ZYN_VideoQuit();
    return -1;
  }
  // A back-end may report just the bytes per pixel; 2 bytes then count as 16 bits.
  int depth = vf.bits_per_pixel ? vf.bits_per_pixel : vf.bytes_per_pixel * 8;
  // An empty 0x0 surface that exists for its format: listing modes and a requested depth of 0 need
  // d->screen->format before any mode is set.
  ZYN_Surface *screen = ZYN_CreateRGBSurface(ZYN_SURFACE_SOFTWARE, 0, 0, depth, vf.red_mask,
                                             vf.green_mask, vf.blue_mask, vf.alpha_mask);
  if (!screen) {
    ZYN_VideoQuit();
    return -1;
  }
  d->screen = screen;
  d->info.display_format = screen->format;
  zyn::video::sync_hooks(d);
  if (zyn::events::start() < 0 || zyn::video::cursor_start() < 0) {
    ZYN_VideoQuit();
    return -1;
  }
  ZYN_ShowCursor(ZYN_CURSOR_SHOW);
  return 0;
}

// Tears the device down while g_device and the hooks are still set, because the cursor, grab and
// surface calls may go through them. It also cleans up a half-finished ZYN_VideoInit, hence the
// checks for null along the way.
extern "C" void ZYN_VideoQuit(void) {
  ZYN_VideoDevice *d = g_device;
  if (!d) return;
  zyn::events::stop();
  d->visible = nullptr;
  zyn::video::cursor_stop();
  ZYN_WM_GrabInput(ZYN_GRAB_OFF);
  if (d->VideoQuit) d->VideoQuit(d);
  free_device_surface(d, d->shadow);
  free_device_surface(d, d->screen);
  free_palette(d->physical_palette);
  std::free(d->gamma_colors);
  std::free(d->gamma);
  std::free(d->title);
  std::free(d->icon_title);
  zyn_video_hooks = nullptr;
  g_device = nullptr;
  // A device from the sized alloc_device has driver data to free as well; one without a
  // free_device is a single block.
  if (d->free_device) d->free_device(d);
  else std::free(d);
}

extern "C" char *ZYN_VideoDriverName(char *buffer, int size) {
  if (!g_device || !buffer || size <= 0) return nullptr;
  ZYN_strlcpy(buffer, g_device->name, static_cast<size_t>(size));
  return buffer;
}

// Null until a mode has been set. The result may be the shadow rather than the real screen.
extern "C" ZYN_Surface *ZYN_GetVideoSurface(void) { return g_device ? g_device->visible : nullptr; }

// Points into the device, so the contents change with the mode and the pointer dies with
// ZYN_VideoQuit.
extern "C" const ZYN_VideoInfo *ZYN_GetVideoInfo(void) { return g_device ? &g_device->info : nullptr; }

extern "C" ZYN_Rect **ZYN_ListModes(ZYN_PixelFormat *format, uint32_t flags) {
  ZYN_VideoDevice *d = g_device;
  if (!d || !d->screen) return nullptr;
  if (!format) format = d->screen->format;
  return d->ListModes(d, format, flags);
}

// Returns the depth at which this exact size is offered, or 0. The requested depth is tried first,
// then its row in kDepthOrder: asking for 16 when the size exists only at 32 tries 16, 16, 15, 32
// and returns 32.
extern "C" int ZYN_VideoModeOK(int width, int height, int depth, uint32_t flags) {
  ZYN_VideoDevice *d = g_device;
  if (!d || !d->screen) return 0;
  if (depth < 8 || depth > 32 || width <= 0 || height <= 0) return 0;
  const int *order = kDepthOrder[(depth + 7) / 8 - 1];
  for (int i = 0; i < 6; ++i) {
    int b = i == 0 ? depth : order[i - 1];
    ZYN_Rect **sizes = list_modes_for(d, b, flags);
    if (!sizes) continue;
    // This special value is not a list and must be tested before indexing.
    if (sizes == ZYN_ANY_MODE) return b;
    for (int j = 0; sizes[j]; ++j)
      if (sizes[j]->w == width && sizes[j]->h == height) return b;
  }
  return 0;
}

// Finds a mode, drops everything tied to the old one, lets the back-end switch, clears and centres
// the picture, and adds a shadow if the result differs from the request. Returns the surface to
// draw on, or nullptr.
extern "C" ZYN_Surface *ZYN_SetVideoMode(int width, int height, int depth, uint32_t flags) {
  if (!g_device) {
    if (ZYN_Init(ZYN_INIT_VIDEO | ZYN_INIT_NOSIGNALS) < 0 || !g_device) return nullptr;
  }
  ZYN_VideoDevice *d = g_device;
  // A zero size reuses that of the last mode, or whatever the back-end put in info.
  if (width == 0) width = d->info.mode_width;
  if (height == 0) height = d->info.mode_height;
  // Taking the current depth together with this flag means a depth mismatch will not call for a
  // shadow.
  if (depth == 0) {
    depth = d->screen->format->bits_per_pixel;
    flags |= ZYN_MODE_ANY_DEPTH;
  }
  if (depth < 8 || depth > 32) {
    ZYN_SetError("Invalid bits per pixel (range is {8...32})");
    return nullptr;
  }
  if (width <= 0 || height <= 0) {
    ZYN_SetError("Invalid width or height");
    return nullptr;
  }
  int video_w = width, video_h = height, video_bpp = ZYN_VideoModeOK(width, height, depth, flags);
  if (!video_bpp) {
    // No exact size, so look for the smallest mode that holds the request. For 700x500 in the list
    // 1024x768, 800x600, 640x480, the choice moves from the first to the second and the third is
    // too small.
    const int *order = kDepthOrder[(depth + 7) / 8 - 1];
    for (int i = 0; i < 6 && !video_bpp; ++i) {
      int b = i == 0 ? depth : order[i - 1];
      ZYN_Rect **sizes = list_modes_for(d, b, flags);
      if (!sizes || sizes == ZYN_ANY_MODE || !sizes[0]) continue;
      // The search starts at the first entry and moves only to modes of equal or smaller area, so
      // back-ends should list their largest mode first.
      ZYN_Rect *choice = sizes[0];
      bool replaced = false;
      for (int j = 0; sizes[j]; ++j) {
        ZYN_Rect *m = sizes[j];
        if (m->w < width || m->h < height) continue;
        if ((choice->w >= m->w || choice->h >= m->h) &&
            static_cast<int64_t>(choice->w) * choice->h >= static_cast<int64_t>(m->w) * m->h) {
          choice = m;
          replaced = true;
        }
      }
      // sizes[0] was merely a starting point; unless a mode that fits was found, the next depth is
      // tried.
      if (replaced) {
        video_w = choice->w;
        video_h = choice->h;
        video_bpp = b;
      }
    }
    if (!video_bpp) {
      ZYN_SetError("No video mode large enough for %dx%d", width, height);
      return nullptr;
    }
  }
  // A hardware palette makes sense only for indexed depths, double buffering implies a hardware
  // surface, and OpenGL does its own buffering, so it drops both bits.
  if (video_bpp > 8) flags &= ~ZYN_MODE_HW_PALETTE;
  if (flags & ZYN_MODE_DOUBLE_BUFFER) flags |= ZYN_SURFACE_HARDWARE;
  if (flags & ZYN_MODE_OPENGL) flags &= ~(ZYN_SURFACE_HARDWARE | ZYN_MODE_DOUBLE_BUFFER);
  bool want_gl = (flags & ZYN_MODE_OPENGL) != 0;

  zyn::events::keyboard_reset();
  zyn::events::mouse_reset();
  zyn::video::cursor_clear_software();
  // No surface may be handed out while the mode changes; ZYN_GetVideoSurface returns null until
  // the end of a successful call.
  d->visible = nullptr;
  free_device_surface(d, d->shadow);
  free_palette(d->physical_palette);
  std::free(d->gamma_colors);
  d->gamma_colors = nullptr;
  // The grab state is read first, then released for the switch, and restored once the new mode is
  // in place.
  int saved_grab = ZYN_WM_GrabInput(ZYN_GRAB_QUERY);
  ZYN_WM_GrabInput(ZYN_GRAB_OFF);
  // Puts back an UpdateRects pointer that was replaced during the previous mode, before the
  // back-end sets the new one.
  if (d->saved_update_rects) {
    d->UpdateRects = d->saved_update_rects;
    d->saved_update_rects = nullptr;
  }

  ZYN_Surface *prev = d->screen;
  ZYN_Surface *mode = d->SetVideoMode(d, prev, video_w, video_h, video_bpp, flags);
  if (mode) {
    zyn::events::post_resize(mode->w, mode->h);
    if (want_gl && !(mode->flags & ZYN_MODE_OPENGL)) {
      ZYN_SetError("OpenGL not available");
      // The back-end has already switched, so the device must refer to the new surface even though
      // the request fails.
      if (mode != prev) d->screen = mode;
      mode = nullptr;
    }
  }
  if (mode) {
    d->screen = mode;
    // Offsets start at zero, so the clearing below covers the whole mode, borders included.
    d->offset_x = d->offset_y = 0;
    mode->offset = 0;
  }
  zyn::video::sync_hooks(d);

  if (mode && !want_gl) {
    ZYN_SetClipRect(mode, nullptr);
    if (mode->w < width || mode->h < height) {
      ZYN_SetError("Video mode smaller than requested");
      mode = nullptr;
    }
  }
  if (mode && !want_gl) {
    if (mode->format->palette) {
      ZYN_Palette *pal = mode->format->palette;
      ZYN_DitherColors(pal->entries, mode->format->bits_per_pixel);
      ZYN_FormatChanged(mode);
      if (d->SetColors) d->SetColors(d, 0, pal->color_count, pal->entries);
    }
    ZYN_FillRect(mode, nullptr, 0);
    // With two hardware buffers the first flip brings up the other one, which is cleared too;
    // otherwise old pixels would show in the borders on every second frame.
    if ((mode->flags & (ZYN_SURFACE_HARDWARE | ZYN_MODE_DOUBLE_BUFFER)) ==
        (ZYN_SURFACE_HARDWARE | ZYN_MODE_DOUBLE_BUFFER)) {
      ZYN_Flip(mode);
      ZYN_FillRect(mode, nullptr, 0);
    }
    ZYN_Flip(mode);
    // Centres the requested size in the mode. For 700x500 in 800x600 both offsets are 50, and
    // mode->offset becomes 50 rows plus 50 pixels in bytes. The surface then shrinks to 700x500,
    // so drawing and clipping cannot reach the borders.
    d->offset_x = (mode->w - width) / 2;
    d->offset_y = (mode->h - height) / 2;
    mode->offset = d->offset_y * mode->pitch + d->offset_x * mode->format->bytes_per_pixel;
    mode->w = width;
    mode->h = height;
    ZYN_SetClipRect(mode, nullptr);
    zyn::video::sync_hooks(d);
  }
  zyn::video::cursor_reset();
  if (!mode) return nullptr;

  if (!(d->info.caps & ZYN_VIDEO_WM_AVAILABLE)) mode->flags |= ZYN_MODE_NOFRAME;
  ZYN_SetCursor(nullptr);
  if (d->RefreshMouse) d->RefreshMouse(d);
  ZYN_WM_GrabInput(saved_grab);
  zyn::events::reset_relative_motion();

  if (want_gl) {
    if (zyn::video::gl_fetch_functions(d) < 0) return nullptr;
    if ((d->screen->flags & ZYN_MODE_OPENGL) && d->GL_ActivateContext &&
        d->GL_ActivateContext(d) < 0)
      return nullptr;
  }
  if ((flags & ZYN_MODE_GLBLIT) == ZYN_MODE_GLBLIT) {
    if (zyn::video::gl_setup_emulation(d, depth, flags) < 0) return nullptr;
  }

  ZYN_Surface *screen = d->screen;
  if (screen->flags & ZYN_MODE_OPENGL) {
    d->visible = screen;
  } else {
    // A shadow is needed when the depth differs and the caller did not allow that, when a wanted
    // hardware palette is missing, when a software surface was asked for but the screen is in
    // hardware, or when double buffering was asked for and a hardware screen lacks it. Asking for
    // 8 bits on a 32-bit screen is the first case.
    bool need_shadow =
        (!(flags & ZYN_MODE_ANY_DEPTH) && screen->format->bits_per_pixel != depth) ||
        ((flags & ZYN_MODE_HW_PALETTE) && !(screen->flags & ZYN_MODE_HW_PALETTE)) ||
        (!(flags & ZYN_SURFACE_HARDWARE) && (screen->flags & ZYN_SURFACE_HARDWARE)) ||
        ((flags & ZYN_MODE_DOUBLE_BUFFER) && (screen->flags & ZYN_SURFACE_HARDWARE) &&
         !(screen->flags & ZYN_MODE_DOUBLE_BUFFER));
    if (need_shadow) {
      d->shadow = create_shadow(d, depth);
      if (!d->shadow) {
        ZYN_SetError("Couldn't create shadow surface");
        return nullptr;
      }
      d->visible = d->shadow;
    } else {
      d->visible = screen;
    }
  }
  zyn::video::sync_hooks(d);
  d->info.display_format = screen->format;
  // The screen has already been cut to the requested size, so this records that size, not the
  // larger mode around it.
  d->info.mode_width = screen->w;
  d->info.mode_height = screen->h;
  return d->visible;
}

extern "C" void ZYN_UpdateRect(ZYN_Surface *screen, int x, int y, uint32_t w, uint32_t h) {
  if (!screen) return;
  // Zero stands for the full width or height, so 0, 0, 0, 0 updates everything.
  if (w == 0) w = static_cast<uint32_t>(screen->w);
  if (h == 0) h = static_cast<uint32_t>(screen->h);
  // The 64-bit sum cannot wrap. A rectangle past the right or bottom edge is dropped whole, while
  // a negative x or y passes and is clipped in ZYN_UpdateRects.
  if (static_cast<int64_t>(x) + w > screen->w || static_cast<int64_t>(y) + h > screen->h) return;
  if (x < -32768 || y < -32768 || w > 0xFFFF || h > 0xFFFF) return;
  ZYN_Rect r;
  r.x = static_cast<int16_t>(x);
  r.y = static_cast<int16_t>(y);
  r.w = static_cast<uint16_t>(w);
  r.h = static_cast<uint16_t>(h);
  ZYN_UpdateRects(screen, 1, &r);
}

extern "C" void ZYN_UpdateRects(ZYN_Surface *screen, int count, ZYN_Rect *rects) {
  ZYN_VideoDevice *d = g_device;
  if (!d || !screen) return;
  // True when the OpenGL bit is set without the rest of the GLBLIT mask; such a screen is shown by
  // swapping buffers instead.
  if ((screen->flags & ZYN_MODE_GLBLIT) == ZYN_MODE_OPENGL) {
    ZYN_SetError("OpenGL active, use ZYN_GL_SwapBuffers()");
    return;
  }
  std::vector<ZYN_Rect> clipped = clip_rects(screen, count, rects);
  // The shadow has the screen's size, so the same clipped rectangles serve both the copy and the
  // update that follows.
  if (screen == d->shadow && d->screen) {
    blit_shadow(d, clipped);
    screen = d->screen;
  }
  if (screen == d->screen) update_screen(d, clipped);
}

extern "C" int ZYN_Flip(ZYN_Surface *screen) {
  ZYN_VideoDevice *d = g_device;
  if (!d || !screen) return 0;
  if (screen == d->shadow && d->screen) {
    ZYN_Rect all;
    all.x = all.y = 0;
    all.w = static_cast<uint16_t>(screen->w);
    all.h = static_cast<uint16_t>(screen->h);
    std::vector<ZYN_Rect> whole(1, all);
    // The whole shadow is copied first, so the screen's back buffer is complete before it is
    // flipped.
    if (screen->w && screen->h) blit_shadow(d, whole);
    screen = d->screen;
  }
  // Without a double buffer or a flip callback, a flip becomes an update of the whole screen.
  if ((screen->flags & ZYN_MODE_DOUBLE_BUFFER) && d->FlipDeviceSurface)
    return d->FlipDeviceSurface(d, screen);
  ZYN_UpdateRect(screen, 0, 0, 0, 0);
  return 0;
}

extern "C" int ZYN_SetPalette(ZYN_Surface *surface, int which, ZYN_Color *colors, int first,
                              int count) {
  if (!surface || !colors || !surface->format || !surface->format->palette) return 0;
  // A negative range would write before the palette: nothing is set.
  if (first < 0 || count < 0) return 0;
  ZYN_VideoDevice *d = g_device;
  // Only the visible surface has colours on display, so the physical part is dropped for others. A
  // visible surface without the hardware palette flag always changes both palettes together.
  if (!d || surface != d->visible) which &= ~ZYN_PHYSICAL_PALETTE;
  else if (!(surface->flags & ZYN_MODE_HW_PALETTE)) which |= ZYN_LOGICAL_PALETTE | ZYN_PHYSICAL_PALETTE;
  ZYN_Palette *pal = surface->format->palette;
  int size = std::min(pal->color_count, zyn_table_entries(surface->format->bits_per_pixel));
  int gotall = 1;
  // Shortens the range to the palette and reports 0 for it: first 250 with count 10 in 256 entries
  // sets 6 colours.
  if (first >= size) {
    count = 0;
    gotall = 0;
  } else if (count > size - first) {
    count = size - first;
    gotall = 0;
  }
  if (which & ZYN_LOGICAL_PALETTE) set_palette_logical(d, surface, colors, first, count);
  if (which & ZYN_PHYSICAL_PALETTE) {
    // The palettes part ways at the first physical-only change. Until then the logical one serves
    // for both, so the new copy starts from its colours.
    if (!d->physical_palette && !(which & ZYN_LOGICAL_PALETTE)) {
      ZYN_Palette *pp = static_cast<ZYN_Palette *>(std::calloc(1, sizeof(ZYN_Palette)));
      ZYN_Color *entries =
          static_cast<ZYN_Color *>(std::calloc(static_cast<size_t>(pal->color_count), sizeof(ZYN_Color)));
      if (!pp || !entries) {
        std::free(pp);
        std::free(entries);
        ZYN_Error(ZYN_ERR_NOMEM);
        return 0;
      }
      pp->color_count = pal->color_count;
      pp->entries = entries;
      std::memcpy(entries, pal->entries, pal->color_count * sizeof(ZYN_Color));
      d->physical_palette = pp;
    }
    if (!set_palette_physical(d, surface, colors, first, count)) gotall = 0;
  }
  return gotall;
}

extern "C" int ZYN_SetColors(ZYN_Surface *surface, ZYN_Color *colors, int first, int count) {
  return ZYN_SetPalette(surface, ZYN_LOGICAL_PALETTE | ZYN_PHYSICAL_PALETTE, colors, first, count);
}

namespace {

// The stored ramp, created on first use; null when out of memory.
uint16_t *stored_ramp(ZYN_VideoDevice *d) {
  // Three channels of 256 entries lie one after another: red at 0, green at 256, blue at 512. The
  // device keeps the block until ZYN_VideoQuit.
  if (d->gamma) return d->gamma;
  d->gamma = static_cast<uint16_t *>(std::malloc(768 * sizeof(uint16_t)));
  if (!d->gamma) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  // Starts from the ramp the device reports, or from the identity ramp if it cannot tell.
  if (!d->GetGammaRamp || d->GetGammaRamp(d, d->gamma) < 0) {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) d->gamma[c * 256 + i] = static_cast<uint16_t>((i << 8) | i);
  }
  return d->gamma;
}

}  // namespace

extern "C" int ZYN_SetGamma(float red, float green, float blue) {
  uint16_t ramp[3][256];
  zyn::video::gamma_ramp(red, ramp[0]);
  zyn::video::gamma_ramp(green, ramp[1]);
  zyn::video::gamma_ramp(blue, ramp[2]);
  int result = ZYN_SetGammaRamp(ramp[0], ramp[1], ramp[2]);
  ZYN_VideoDevice *d = g_device;
  // A back-end may accept plain gamma values without supporting ramps, so this is tried after the
  // ramp fails, with the earlier error cleared.
  if (result < 0 && d && d->SetGamma) {
    ZYN_ClearError();
    result = d->SetGamma(d, red, green, blue);
  }
  return result;
}

extern "C" int ZYN_SetGammaRamp(const uint16_t *red, const uint16_t *green, const uint16_t *blue) {
  ZYN_VideoDevice *d = g_device;
  if (!d || !d->visible) {
    ZYN_SetError("No video mode has been set");
    return -1;
  }
  uint16_t *ramp = stored_ramp(d);
  if (!ramp) return -1;
  // 512 bytes are 256 entries of two bytes. A null channel keeps its stored values.
  if (red) std::memcpy(ramp, red, 512);
  if (green) std::memcpy(ramp + 256, green, 512);
  if (blue) std::memcpy(ramp + 512, blue, 512);
  ZYN_Surface *vis = d->visible;
  // With this flag gamma is applied through the colours: setting the same physical palette again
  // makes set_palette_physical correct them with the new ramp.
  if (vis->flags & ZYN_MODE_HW_PALETTE) {
    ZYN_Palette *pal = d->physical_palette ? d->physical_palette : vis->format->palette;
    if (pal) ZYN_SetPalette(vis, ZYN_PHYSICAL_PALETTE, pal->entries, 0, pal->color_count);
    return 0;
  }
  if (d->SetGammaRamp) return d->SetGammaRamp(d, ramp);
  ZYN_SetError("Gamma ramp manipulation not supported");
  return -1;
}

// Needs a device but no mode, unlike ZYN_SetGammaRamp; null channels are skipped.
extern "C" int ZYN_GetGammaRamp(uint16_t *red, uint16_t *green, uint16_t *blue) {
  ZYN_VideoDevice *d = g_device;
  if (!d) {
    ZYN_SetError("Video subsystem has not been initialized");
    return -1;
  }
  uint16_t *ramp = stored_ramp(d);
  if (!ramp) return -1;
  if (red) std::memcpy(red, ramp, 512);
  if (green) std::memcpy(green, ramp + 256, 512);
  if (blue) std::memcpy(blue, ramp + 512, 512);
  return 0;
}

// Makes a converted copy in the visible surface's format; the source is not freed here.
extern "C" ZYN_Surface *ZYN_DisplayFormat(ZYN_Surface *surface) {
  ZYN_VideoDevice *d = g_device;
  if (!d || !d->visible) {
    ZYN_SetError("No video mode has been set");
    return nullptr;
  }
  if (!surface) return nullptr;
  uint32_t flags = 0;
  // A hardware copy is requested only if the screen is in hardware and the device can accelerate
  // blits from there.
  if ((d->screen->flags & ZYN_SURFACE_HARDWARE) && (d->info.caps & ZYN_VIDEO_BLIT_HW))
    flags = ZYN_SURFACE_HARDWARE;
  flags |= surface->flags & (ZYN_SURFACE_COLORKEY | ZYN_SURFACE_ALPHA | ZYN_SURFACE_RLE_REQUESTED);
  return ZYN_ConvertSurface(surface, d->visible->format, flags);
}

// Converts to 32 bits with 8 bits of alpha on top, ordering red and blue like the display. The
// colour key flag is not among those passed on.
extern "C" ZYN_Surface *ZYN_DisplayFormatAlpha(ZYN_Surface *surface) {
  ZYN_VideoDevice *d = g_device;
  if (!d || !d->visible) {
    ZYN_SetError("No video mode has been set");
    return nullptr;
  }
  if (!surface) return nullptr;
  const ZYN_PixelFormat *vf = d->visible->format;
  uint32_t rmask = 0x00FF0000, gmask = 0x0000FF00, bmask = 0x000000FF, amask = 0xFF000000;
  bool blue_first = false;
  switch (vf->bytes_per_pixel) {
    case 2:
      // A 16-bit display with red in 0x001F and blue in 0xF800 or 0x7C00 keeps red in the low
      // bits, so the copy gets red in 0x000000FF too.
      blue_first = vf->red_mask == 0x001F && (vf->blue_mask == 0xF800 || vf->blue_mask == 0x7C00);
      break;
    case 3:
    case 4:
      blue_first = vf->red_mask == 0x000000FF && vf->blue_mask == 0x00FF0000;
      break;
    default: break;
  }
  if (blue_first) {
    rmask = 0x000000FF;
    bmask = 0x00FF0000;
  }
  ZYN_PixelFormat *format = ZYN_AllocFormat(32, rmask, gmask, bmask, amask);
  if (!format) return nullptr;
  uint32_t flags = d->visible->flags & ZYN_SURFACE_HARDWARE;
  flags |= surface->flags & (ZYN_SURFACE_ALPHA | ZYN_SURFACE_RLE_REQUESTED);
  ZYN_Surface *converted = ZYN_ConvertSurface(surface, format, flags);
  // The format was needed just for the conversion and is freed whether or not that succeeded.
  ZYN_FreeFormat(format);
  return converted;
}
