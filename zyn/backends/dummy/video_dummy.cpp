// The "dummy" video back-end: no display at all, the screen is a buffer in
// memory. Chosen only when ZYN_VIDEODRIVER is "dummy".
#include <cstdlib>
#include <cstring>

#include "zyn/video/device/device_internal.h"

namespace {

// The device's private state is a single pixel buffer, which the device owns and the screen
// surface only points to. dummy_set_video_mode replaces the buffer and describes it in the
// surface, and dummy_video_quit frees it. Both clear the surface's pointer before freeing. The
// other entries are fixed answers or empty functions, as there is no hardware to drive.
struct DummyVideo {
  void *buffer;
};

DummyVideo *state(ZYN_VideoDevice *d) { return static_cast<DummyVideo *>(d->driver_data); }

int dummy_available() {
  const char *env = ZYN_getenv("ZYN_VIDEODRIVER");
  return env && std::strcmp(env, "dummy") == 0;
}

int dummy_video_init(ZYN_VideoDevice *, ZYN_PixelFormat *vformat) {
  vformat->bits_per_pixel = 8;
  vformat->bytes_per_pixel = 1;
  return 0;
}

// No sizes are listed here; the real limits are the ones dummy_set_video_mode checks.
ZYN_Rect **dummy_list_modes(ZYN_VideoDevice *, ZYN_PixelFormat *, uint32_t) { return ZYN_ANY_MODE; }

ZYN_Surface *dummy_set_video_mode(ZYN_VideoDevice *d, ZYN_Surface *current, int width, int height,
                                  int bpp, uint32_t flags) {
  DummyVideo *h = state(d);
  // The old buffer goes before the new size is checked, so a refused mode leaves the device with
  // no buffer.
  if (h->buffer) {
    // The screen must not keep pointing at the buffer freed here.
    if (current->pixels == h->buffer) current->pixels = nullptr;
    std::free(h->buffer);
    h->buffer = nullptr;
  }
  // Whole bytes per pixel and rows padded to 4 bytes, as for any surface,
  // so that depths such as 12 or 15 get room for every pixel.
  int bytes = (bpp + 7) / 8;
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4: 5 pixels at 15 bits take
  // 2 bytes each, and 10 becomes 12. The 64-bit arithmetic keeps a huge width from overflowing
  // before the check below.
  int64_t pitch = (static_cast<int64_t>(width) * bytes + 3) & ~static_cast<int64_t>(3);
  // The surface stores its pitch in 16 bits. At 4 bytes per pixel a width of 16383 gives 65532,
  // which still fits; one pixel more would not.
  if (width <= 0 || height <= 0 || width > 16383 || height > 65535 || pitch > 0xFFFF) {
    ZYN_SetError("Couldn't allocate buffer for requested mode");
    return nullptr;
  }
  h->buffer = std::calloc(static_cast<size_t>(height), static_cast<size_t>(pitch));
  if (!h->buffer) {
    ZYN_SetError("Couldn't allocate buffer for requested mode");
    return nullptr;
  }
  // The surface's size, pitch and pixels are set only once this succeeds; on failure the new
  // buffer is released again.
  if (!ZYN_ReallocFormat(current, bpp, 0, 0, 0, 0)) {
    std::free(h->buffer);
    h->buffer = nullptr;
    ZYN_SetError("Couldn't allocate new pixel format for requested mode");
    return nullptr;
  }
  // Only the fullscreen flag survives; other requested flags are dropped.
  current->flags = flags & ZYN_MODE_FULLSCREEN;
  current->w = width;
  current->h = height;
  current->pitch = static_cast<uint16_t>(pitch);
  current->pixels = h->buffer;
  return current;
}

int dummy_set_colors(ZYN_VideoDevice *, int, int, ZYN_Color *) { return 1; }
void dummy_update_rects(ZYN_VideoDevice *, int, ZYN_Rect *) {}

void dummy_video_quit(ZYN_VideoDevice *d) {
  DummyVideo *h = state(d);
  if (h->buffer) {
    // Cleared only if the screen still uses this buffer, since its pixels may have been pointed
    // elsewhere.
    if (d->screen && d->screen->pixels == h->buffer) d->screen->pixels = nullptr;
    std::free(h->buffer);
    h->buffer = nullptr;
  }
}

// Refuses every request, so no surface gets its memory from this device.
int dummy_alloc_surface(ZYN_VideoDevice *, ZYN_Surface *) { return -1; }
int dummy_lock_surface(ZYN_VideoDevice *, ZYN_Surface *) { return 0; }
void dummy_unlock_surface(ZYN_VideoDevice *, ZYN_Surface *) {}
void dummy_free_surface(ZYN_VideoDevice *, ZYN_Surface *) {}
void dummy_build_key_table(ZYN_VideoDevice *) {}
void dummy_pump_events(ZYN_VideoDevice *) {}

ZYN_VideoDevice *dummy_create(int) {
  ZYN_VideoDevice *d = zyn::video::alloc_device(sizeof(DummyVideo));
  if (!d) return nullptr;
  d->VideoInit = dummy_video_init;
  d->ListModes = dummy_list_modes;
  d->SetVideoMode = dummy_set_video_mode;
  d->SetColors = dummy_set_colors;
  d->UpdateRects = dummy_update_rects;
  d->VideoQuit = dummy_video_quit;
  d->AllocDeviceSurface = dummy_alloc_surface;
  d->LockDeviceSurface = dummy_lock_surface;
  d->UnlockDeviceSurface = dummy_unlock_surface;
  d->FreeDeviceSurface = dummy_free_surface;
  d->BuildKeyTable = dummy_build_key_table;
  d->PumpEvents = dummy_pump_events;
  return d;
}

}  // namespace

const ZYN_VideoBackendEntry zyn_dummy_video_backend = {"dummy", "ZYN dummy video driver",
                                                       dummy_available, dummy_create};
