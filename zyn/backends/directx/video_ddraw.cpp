// The "directx" video back-end: DirectDraw, loaded from DDRAW.DLL when the
// back-end is tested or chosen. A full-screen screen is the primary surface
// itself (with a back buffer for flips when asked), a windowed screen is a
// system-memory surface over the library's pixels copied to the primary
// through a clipper, and other surfaces may live in video memory with
// blits, colour-keyed blits and fills done by the display hardware. The
// window, its messages, the cursor, the window manager, OpenGL (through WGL,
// without DirectDraw) and the GDI gamma path are the window layer's.
#include <initguid.h>
#include <windows.h>
#include <ddraw.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zyn/backends/directx/ddraw_internal.h"
#include "zyn/backends/directx/input_dinput.h"
#include "zyn/backends/win32/video_wgl.h"
#include "zyn/backends/win32/window.h"
#include "zyn/events/events_internal.h"

namespace {

using zyn::win32::window_state;

// Both libraries are opened by name at run time. If either is absent, ddraw_available returns 0
// and dd_create returns null.
constexpr const char *kDDrawLibrary = "DDRAW.DLL";
constexpr const char *kDInputLibrary = "DINPUT.DLL";
constexpr DWORD kPrimaryCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY;  // 0x4200
// DDLOCK_WAIT makes Lock keep trying while the display hardware is still drawing on the surface,
// and DDLOCK_NOSYSLOCK keeps it from taking the system-wide lock for as long as the surface is
// held.
constexpr DWORD kLockFlags = DDLOCK_WAIT | DDLOCK_NOSYSLOCK;                  // 0x0801

using DirectDrawCreateFn = HRESULT(WINAPI *)(GUID *, LPDIRECTDRAW *, IUnknown *);

using DDMode = zyn::directx::DisplayMode;

// State of one video device, reached through driver_data. The lifetimes differ: the libraries and
// ddraw last until dd_free_device, the clipper is made by the first windowed mode and kept until
// dd_video_quit, and the primary is replaced on each mode change.
struct DDVideo {
  HMODULE ddraw_library;
  HMODULE dinput_library;
  DirectDrawCreateFn create;
  FARPROC dinput_create;
  IDirectDraw2 *ddraw;
  IDirectDrawSurface3 *primary;
  IDirectDrawClipper *clipper;
  IDirectDrawPalette *ddraw_palette;
  // A full copy of what ddraw_palette holds, so that a windowed colour change can send all 256
  // entries again, the static ones included.
  PALETTEENTRY palette_entries[256];
  // Set when dd_set_colors changes a window's palette. The next hook_palette_changed then skips
  // its pixel remapping and clears the flag.
  int32_t palette_set_by_library;
  // Linked lists of modes, one per depth in the order of depth_index, with the newest entry at the
  // head.
  DDMode *chains[4];  // 8, 16, 24 and 32 bits
  // Null-terminated arrays whose pointers lead into the nodes of chains. They own no rectangles,
  // so they have to go whenever the chains do.
  ZYN_Rect **modes[4];
  int mode_count[4];
  // The desktop as dd_video_init found it. note_mode takes its refresh limit from these, so they
  // must be filled in before the modes are enumerated.
  int desktop_w, desktop_h, desktop_refresh;
  void *screen_pixels;  // the windowed screen's pixels, owned here
  bool mode_set;        // a mode was set on the window
  bool gl_mode;         // and it was an OpenGL one
};

// The DirectDraw surface behind a library surface.
struct DDSurfaceData {
  // Holds a counted reference, except when it is the device's primary, which DDVideo owns.
  // draw_surface holds no reference of its own in either case.
  IDirectDrawSurface3 *dd_surface;
  IDirectDrawSurface3 *draw_surface;  // the back buffer of a flipping primary, else dd_surface
};

DDVideo *state(ZYN_VideoDevice *d) { return static_cast<DDVideo *>(d->driver_data); }
// The result is null for a surface without DirectDraw backing, and the functions below use that as
// their test before touching the hardware.
DDSurfaceData *hw(ZYN_Surface *s) { return static_cast<DDSurfaceData *>(s->driver_data); }

// Looks up an export and gives it the type Fn. Nothing checks the match, so Fn must have the
// export's exact parameters and calling convention. A missing export comes back as null.
template <class Fn>
Fn symbol(HMODULE lib, const char *name) {
  FARPROC p = GetProcAddress(lib, name);
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(p));
}

}  // namespace

// Stores "call: text" as the library error by a linear search of the table. A code of 0x887601C2
// from "X" gives "X: Surface was lost", and a code that isn't listed is shown in hexadecimal.
void zyn::directx::set_directdraw_error(const char *call, HRESULT code) {
  struct Text {
    uint32_t code;
    const char *text;
  };
  static const Text kTexts[] = {
      {0x80004001u, "Operation not supported"},
      {0x80004002u, "Interface not present"},
      {0x80004005u, "Undefined error!"},
      {0x8007000Eu, "Out of memory"},
      {0x80070057u, "Invalid parameters"},
      {0x88760037u, "Exception encountered"},
      {0x8876005Fu, "Incompatible primary surface"},
      {0x88760064u, "Invalid caps member"},
      {0x88760082u, "Invalid object"},
      {0x88760091u, "Invalid pixel format"},
      {0x88760096u, "Invalid rectangle"},
      {0x887600D4u, "No cooperative level set"},
      {0x887600E1u, "Not in exclusive access mode"},
      {0x887600E6u, "No flip hardware"},
      {0x887600FFu, "Object not found"},
      {0x88760140u, "Not 8-bit color"},
      {0x8876017Cu, "Out of video memory"},
      {0x887601AEu, "Surface busy"},
      {0x887601C2u, "Surface was lost"},
      {0x8876021Cu, "DirectDraw is still drawing"},
      {0x88760233u, "No DirectDraw hardware"},
      {0x88760234u, "Primary surface already exists"},
      {0x88760235u, "No emulation available"},
      {0x8876023Au, "Window handle is subclassed"},
      {0x8876023Bu, "Window handle already set"},
      {0x8876023Cu, "No palette attached"},
      {0x8876023Du, "No palette hardware"},
      {0x8876023Fu, "No blit hardware"},
      {0x88760245u, "Exclusive mode was already set"},
      {0x88760246u, "Surface not flippable"},
      {0x8876024Bu, "Surface created in different mode"},
      {0x8876024Cu, "Surface was implicitly created"},
      {0x8876024Eu, "Unsupported mode"},
      {0x88760250u, "Invalid surface type"},
  };
  // HRESULT is signed and failure codes are negative, so the comparison with the table is made on
  // the unsigned bit pattern.
  const uint32_t c = static_cast<uint32_t>(code);
  for (const Text &t : kTexts) {
    if (t.code == c) {
      ZYN_SetError("%s: %s", call, t.text);
      return;
    }
  }
  ZYN_SetError("%s: Unknown DirectDraw error: 0x%x", call, static_cast<unsigned>(c));
}

// Adds one enumerated mode to a depth's chain, keeping one node per size with the best acceptable
// refresh rate. It compares with the head alone, so equal sizes merge when they are reported one
// after another. False means out of memory, with the chain left as it was.
bool zyn::directx::note_mode(DisplayMode **chain, int *count, int w, int h, int refresh, int desktop_w,
                             int desktop_h, int desktop_refresh) {
  // Sizes beyond the desktop's may go up to 85 Hz, others up to the desktop's own rate. With a
  // 1024x768 desktop at 75 Hz, 800x600 reported at 60, 72 and 85 ends up at 72: 60 is stored
  // first, 72 replaces it and 85 is over the limit.
  const int limit = w > desktop_w || h > desktop_h ? 85 : desktop_refresh;
  DisplayMode *newest = *chain;
  if (!newest || newest->rect.w != w || newest->rect.h != h) {
    DisplayMode *m = static_cast<DisplayMode *>(std::calloc(1, sizeof(DisplayMode)));
    if (!m) return false;
    m->rect.w = static_cast<uint16_t>(w);
    m->rect.h = static_cast<uint16_t>(h);
    // The first rate reported for a size is stored without looking at the limit, so that the size
    // is listed even if its rates are all too high.
    m->refresh = refresh;
    m->next = newest;
    *chain = m;
    ++*count;
  } else if (newest->refresh < refresh && refresh <= limit) {
    newest->refresh = refresh;
  }
  return true;
}

namespace {

void set_dd_error(const char *call, HRESULT code) { zyn::directx::set_directdraw_error(call, code); }

// Drops the reference and clears the pointer, so a second call does nothing. Tear-down and failure
// paths can therefore call it whatever was created.
template <class T>
void release(T *&p) {
  if (p) p->Release();
  p = nullptr;
}

// ---- availability ----------------------------------------------------------

int ddraw_available() {
  // As with the GDI back-end, ZYN_VIDEODRIVER naming another back-end wins
  // (so that "dummy" through the environment keeps working on Windows).
  const char *env = ZYN_getenv("ZYN_VIDEODRIVER");
  // An unset or empty variable leaves the choice open. Otherwise the whole name must match without
  // regard to case: "DirectX" passes, while "direct" fails where its terminator meets the 'x' and
  // "directx2" fails where the '2' meets the terminator.
  if (env && *env) {
    const char *name = "directx";
    for (int i = 0;; ++i) {
      char a = env[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (a != name[i]) return 0;
      if (!a) break;
    }
  }
  // DirectInput is probed too, because dd_create refuses to make a device without it.
  HMODULE dinput = LoadLibraryA(kDInputLibrary);
  if (!dinput) return 0;
  FreeLibrary(dinput);
  HMODULE lib = LoadLibraryA(kDDrawLibrary);
  if (!lib) return 0;
  int ok = 0;
  auto create = symbol<DirectDrawCreateFn>(lib, "DirectDrawCreate");
  IDirectDraw *dd = nullptr;
  if (create && SUCCEEDED(create(nullptr, &dd, nullptr))) {
    // DirectDraw creates no surface until a cooperative level is set. DDSCL_NORMAL accepts a null
    // window, so the probe needs no window of its own.
    if (SUCCEEDED(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
      DDSURFACEDESC desc;
      std::memset(&desc, 0, sizeof desc);
      desc.dwSize = sizeof desc;
      desc.dwFlags = DDSD_CAPS;
      desc.ddsCaps.dwCaps = kPrimaryCaps;
      IDirectDrawSurface *surface = nullptr;
      if (SUCCEEDED(dd->CreateSurface(&desc, &surface, nullptr))) {
        IDirectDrawSurface3 *s3 = nullptr;
        // The rest of the back-end works through the version 3 surface interface, so a DirectDraw
        // that can make a primary but lacks that interface counts as unavailable.
        if (SUCCEEDED(surface->QueryInterface(IID_IDirectDrawSurface3, reinterpret_cast<void **>(&s3)))) {
          ok = 1;
          s3->Release();
        }
        surface->Release();
      }
    }
    dd->Release();
  }
  // Comes after every DirectDraw object has been released, since their code lives in this library.
  FreeLibrary(lib);
  return ok;
}

// ---- modes -------------------------------------------------------------------

int depth_index(int bpp) {
  // Maps a depth to its slot in chains, modes and mode_count. Other depths, 15 bits among them,
  // give -1, and callers must test for that before indexing.
  switch (bpp) {
    case 8: return 0;
    case 16: return 1;
    case 24: return 2;
    case 32: return 3;
    default: return -1;
  }
}

// Called by EnumDisplayModes for each mode, with the DDVideo as user data. Modes that can't be
// listed are passed over and the enumeration goes on; running out of memory stops it.
HRESULT WINAPI enum_mode(LPDDSURFACEDESC desc, LPVOID user) {
  DDVideo *h = static_cast<DDVideo *>(user);
  const int index = depth_index(static_cast<int>(desc->ddpfPixelFormat.dwRGBBitCount));
  const int w = static_cast<int>(desc->dwWidth), ht = static_cast<int>(desc->dwHeight);
  // The upper bound comes from note_mode, which stores width and height as 16-bit values and would
  // otherwise cut them off.
  if (index < 0 || w <= 0 || ht <= 0 || w > 0xFFFF || ht > 0xFFFF) return DDENUMRET_OK;
  if (!zyn::directx::note_mode(&h->chains[index], &h->mode_count[index], w, ht,
                               static_cast<int>(desc->dwRefreshRate), h->desktop_w, h->desktop_h,
                               h->desktop_refresh))
    return DDENUMRET_CANCEL;
  return DDENUMRET_OK;
}

// Sorts wider modes first and, for equal widths, taller ones first: 1024x768, 800x600, 640x480,
// 640x400. The elements are pointers to rectangles, hence the double indirection.
int compare_modes(const void *a, const void *b) {
  const ZYN_Rect *ra = *static_cast<ZYN_Rect *const *>(a);
  const ZYN_Rect *rb = *static_cast<ZYN_Rect *const *>(b);
  if (ra->w != rb->w) return rb->w - ra->w;
  return rb->h - ra->h;
}

// Frees nodes and pointer arrays together, because the arrays point into the nodes. Everything is
// reset to null or zero, so dd_video_init can call it before filling the lists and dd_video_quit
// after.
void free_modes(DDVideo *h) {
  for (int i = 0; i < 4; ++i) {
    for (DDMode *m = h->chains[i]; m;) {
      DDMode *next = m->next;
      std::free(m);
      m = next;
    }
    h->chains[i] = nullptr;
    std::free(h->modes[i]);
    h->modes[i] = nullptr;
    h->mode_count[i] = 0;
  }
}

// The refresh rate listed for a mode, 0 when none is.
int listed_refresh(DDVideo *h, int w, int ht, int bpp) {
  // The rate is the one note_mode kept for this size. The caller passes 0 on to SetDisplayMode,
  // which then lets the driver choose.
  const int index = depth_index(bpp);
  if (index < 0) return 0;
  for (DDMode *m = h->chains[index]; m; m = m->next)
    if (m->rect.w == w && m->rect.h == ht) return m->refresh;
  return 0;
}

// ---- capabilities --------------------------------------------------------------

int read_caps(ZYN_VideoDevice *d) {
  DDVideo *h = state(d);
  DDCAPS caps;
  std::memset(&caps, 0, sizeof caps);
  caps.dwSize = sizeof caps;
  HRESULT hr = h->ddraw->GetCaps(&caps, nullptr);
  if (FAILED(hr)) {
    set_dd_error("DirectDraw2::GetCaps", hr);
    return -1;
  }
  // The flags are rebuilt from nothing on each call, keeping only the window manager bit, so
  // abilities reported for an earlier mode don't linger.
  uint32_t c = d->info.caps & ZYN_VIDEO_WM_AVAILABLE;
  c |= ZYN_VIDEO_HW_AVAILABLE;
  if (caps.dwCaps & DDCAPS_BLT) c |= ZYN_VIDEO_BLIT_HW;
  // Both bits are needed: the hardware must know colour keys at all, and it must be able to take
  // the key from the source of a blit, which is how hw_blit uses it.
  if ((caps.dwCaps & DDCAPS_COLORKEY) && (caps.dwCKeyCaps & DDCKEYCAPS_SRCBLT)) c |= ZYN_VIDEO_BLIT_HW_CC;
  if (caps.dwCaps & DDCAPS_ALPHA) c &= ~ZYN_VIDEO_BLIT_HW_A;
  if (caps.dwCaps & DDCAPS_CANBLTSYSMEM) {
    c |= ZYN_VIDEO_BLIT_SW;
    if (c & ZYN_VIDEO_BLIT_HW_CC) c |= ZYN_VIDEO_BLIT_SW_CC;
    if (c & ZYN_VIDEO_BLIT_HW_A) c |= ZYN_VIDEO_BLIT_SW_A;
  }
  if (caps.dwCaps & DDCAPS_BLTCOLORFILL) c |= ZYN_VIDEO_BLIT_FILL;
  d->info.caps = c;
  DDSCAPS vid;
  std::memset(&vid, 0, sizeof vid);
  vid.dwCaps = DDSCAPS_VIDEOMEMORY;
  DWORD total = 0, free_mem = 0;
  // DirectDraw counts in bytes and the library in kilobytes, so 8388608 becomes 8192. If the query
  // fails, the total from the general capabilities stands in.
  if (SUCCEEDED(h->ddraw->GetAvailableVidMem(&vid, &total, &free_mem)))
    d->info.video_memory_kb = total / 1024;
  else
    d->info.video_memory_kb = caps.dwVidMemTotal / 1024;
  return 0;
}

// ---- surfaces ----------------------------------------------------------------------

// Puts a DirectDraw surface behind `s`: `given` (the primary) or a new one,
// in video memory for `video`, else in system memory over the surface's own
// pixels. 0, or -1 with the error stored.
int wrap_surface(ZYN_VideoDevice *d, ZYN_Surface *s, IDirectDrawSurface3 *given, bool video) {
  DDVideo *h = state(d);
  // The hardware bit is taken off while the outcome is open. It comes back for a video-memory
  // surface or, if it was set before, for the primary; a surface wrapped in system memory stays
  // without it.
  const uint32_t hw_bit = s->flags & ZYN_SURFACE_HARDWARE;
  s->flags &= ~ZYN_SURFACE_HARDWARE;
  DDSurfaceData *data = static_cast<DDSurfaceData *>(std::calloc(1, sizeof(DDSurfaceData)));
  if (!data) {
    s->flags |= hw_bit;
    ZYN_Error(ZYN_ERR_NOMEM);
    return -1;
  }
  const ZYN_PixelFormat *f = s->format;
  DDSURFACEDESC desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc.dwWidth = static_cast<DWORD>(s->w);
  desc.dwHeight = static_cast<DWORD>(s->h);
  desc.lPitch = s->pitch;
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | (video ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY);
  desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  desc.ddpfPixelFormat.dwFlags = DDPF_RGB | (f->palette ? DDPF_PALETTEINDEXED8 : 0);
  desc.ddpfPixelFormat.dwRGBBitCount = f->bits_per_pixel;
  desc.ddpfPixelFormat.dwRBitMask = f->red_mask;
  desc.ddpfPixelFormat.dwGBitMask = f->green_mask;
  desc.ddpfPixelFormat.dwBBitMask = f->blue_mask;

  // `made` is set only for a surface created here, while `surface` is whichever one is in use. The
  // failure path releases `made`, so a primary that was passed in survives.
  IDirectDrawSurface3 *made = nullptr;
  IDirectDrawSurface3 *surface = given;
  auto fail = [&]() {
    // (The hardware bit stays off: the surface is a software one now.)
    release(made);
    std::free(data);
    return -1;
  };
  HRESULT hr;
  if (!surface) {
    IDirectDrawSurface *first = nullptr;
    hr = h->ddraw->CreateSurface(&desc, &first, nullptr);
    if (FAILED(hr)) {
      set_dd_error("DirectDraw2::CreateSurface", hr);
      return fail();
    }
    hr = first->QueryInterface(IID_IDirectDrawSurface3, reinterpret_cast<void **>(&made));
    // QueryInterface took a reference of its own, so the first interface can go at once, whether
    // the query worked or not.
    first->Release();
    if (FAILED(hr)) {
      made = nullptr;
      set_dd_error("DirectDrawSurface::QueryInterface", hr);
      return fail();
    }
    surface = made;
    if (video) {
      DDSCAPS caps;
      std::memset(&caps, 0, sizeof caps);
      hr = surface->GetCaps(&caps);
      if (FAILED(hr)) {
        set_dd_error("DirectDrawSurface3::GetCaps", hr);
        return fail();
      }
      // A surface that ended up outside video memory is given up here, since the caller asked for
      // one the display hardware can work on.
      if (!(caps.dwCaps & DDSCAPS_VIDEOMEMORY)) {
        ZYN_SetError("No room in video memory");
        return fail();
      }
    } else {
      DDSURFACEDESC own;
      std::memset(&own, 0, sizeof own);
      own.dwSize = sizeof own;
      own.dwFlags = DDSD_LPSURFACE;
      // Makes the system-memory surface use the library's own pixels instead of a block of its
      // own. The pixels must therefore stay at this address for as long as the DirectDraw surface
      // exists.
      own.lpSurface = s->pixels;
      hr = surface->SetSurfaceDesc(&own, 0);
      if (FAILED(hr)) {
        set_dd_error("DirectDraw2::SetSurfaceDesc", hr);
        return fail();
      }
    }
  }
  DDSURFACEDESC locked;
  std::memset(&locked, 0, sizeof locked);
  locked.dwSize = sizeof locked;
  // This trial lock is how the real address, pitch and format are learned. Nothing is drawn, and
  // the checks below work on the description it filled in.
  hr = surface->Lock(nullptr, &locked, kLockFlags, nullptr);
  if (FAILED(hr)) {
    set_dd_error("DirectDrawSurface3::Lock", hr);
    return fail();
  }
  surface->Unlock(nullptr);
  // In video memory the driver picks the row length, so the library surface adopts it. In system
  // memory both sides share one block, so address and pitch must agree exactly or each would find
  // the rows in a different place.
  if (video || given) {
    s->pitch = static_cast<uint16_t>(locked.lPitch);
  } else {
    if (locked.lpSurface != s->pixels) {
      ZYN_SetError("DDraw didn't use ZYN surface memory");
      return fail();
    }
    if (locked.lPitch != s->pitch) {
      ZYN_SetError("DDraw created surface with wrong pitch");
      return fail();
    }
  }
  // The library draws with its own masks, so a surface with other ones would show wrong colours.
  // Palette surfaces have no meaningful masks, and only their depth is compared.
  const DDPIXELFORMAT &lf = locked.ddpfPixelFormat;
  if (static_cast<int>(lf.dwRGBBitCount) != f->bits_per_pixel ||
      (!f->palette && (lf.dwRBitMask != f->red_mask || lf.dwGBitMask != f->green_mask ||
                       lf.dwBBitMask != f->blue_mask))) {
    ZYN_SetError("DDraw didn't use ZYN surface description");
    return fail();
  }
  // The primary is exempt because the display mode may be larger than the screen that was asked
  // for; dd_lock_surface centres the picture in that case.
  if (!given && (static_cast<int>(locked.dwWidth) != s->w || static_cast<int>(locked.dwHeight) != s->h)) {
    ZYN_SetError("DDraw created surface with wrong size");
    return fail();
  }
  if (video) s->flags |= ZYN_SURFACE_HARDWARE;
  if (given) s->flags |= hw_bit;
  data->dd_surface = surface;
  data->draw_surface = surface;
  // On a flipping primary, drawing goes to the attached back buffer while dd_surface stays the
  // front one that Flip is called on. The caller must have set this flag before the call. If there
  // is no back buffer to be had, drawing goes to the front.
  if (s->flags & ZYN_MODE_DOUBLE_BUFFER) {
    DDSCAPS back;
    std::memset(&back, 0, sizeof back);
    back.dwCaps = DDSCAPS_BACKBUFFER;
    IDirectDrawSurface3 *b = nullptr;
    hr = surface->GetAttachedSurface(&back, &b);
    if (FAILED(hr))
      set_dd_error("DirectDrawSurface3::GetAttachedSurface", hr);
    else {
      data->draw_surface = b;
      // The back buffer belongs to the flipping chain: it goes with it.
      b->Release();
    }
  }
  s->driver_data = data;
  return 0;
}

// Releases what wrap_surface attached, and does nothing for a surface without any. Clearing
// driver_data makes a second call harmless.
void dd_free_surface(ZYN_VideoDevice *d, ZYN_Surface *s) {
  DDSurfaceData *data = hw(s);
  if (!data) return;
  // The primary belongs to DDVideo and is recognised by comparing pointers. The screen's data must
  // therefore be freed before h->primary is released or replaced, or the primary would be released
  // twice.
  if (data->dd_surface && data->dd_surface != state(d)->primary) data->dd_surface->Release();
  std::free(data);
  s->driver_data = nullptr;
}

int dd_alloc_surface(ZYN_VideoDevice *d, ZYN_Surface *s) {
  // The primary is null until a first mode is set and also in OpenGL modes, because
  // dd_set_video_mode releases it before turning to OpenGL.
  if (!state(d)->primary) {
    ZYN_SetError("You must set a non-GL video mode first");
    return -1;
  }
  return wrap_surface(d, s, nullptr, true);
}

// Sets one transparent colour for blits from this surface, given as a raw pixel value in the
// surface's own format. DirectDraw takes a range, so both ends get the same value.
int dd_set_color_key(ZYN_VideoDevice *, ZYN_Surface *s, uint32_t key) {
  if (!hw(s)) return -1;
  DDCOLORKEY ck;
  ck.dwColorSpaceLowValue = key;
  ck.dwColorSpaceHighValue = key;
  HRESULT hr = hw(s)->dd_surface->SetColorKey(DDCKEY_SRCBLT, &ck);
  if (FAILED(hr)) {
    set_dd_error("IDirectDrawSurface3::SetColorKey", hr);
    return -1;
  }
  return 0;
}

// Reports failure for every request; dd_check_blit likewise refuses hardware blits from surfaces
// with alpha.
int dd_set_alpha(ZYN_VideoDevice *, ZYN_Surface *, uint8_t) { return -1; }

// The device blit that dd_check_blit installs, so both surfaces are known to have DirectDraw data.
// Returns 0 when done and -2 when video memory was lost; for any other failure it hands the same
// rectangles to the software blitter.
int hw_blit(ZYN_Surface *src, ZYN_Rect *src_rect, ZYN_Surface *dst, ZYN_Rect *dst_rect) {
  IDirectDrawSurface3 *from = hw(src)->draw_surface;
  IDirectDrawSurface3 *to = hw(dst)->draw_surface;
  // RECT excludes its right and bottom edges, so x 10 with width 20 becomes 10 to 30.
  RECT r = {src_rect->x, src_rect->y, src_rect->x + src_rect->w, src_rect->y + src_rect->h};
  DWORD flags = DDBLTFAST_WAIT;
  if (src->flags & ZYN_SURFACE_COLORKEY) flags |= DDBLTFAST_SRCCOLORKEY;
  HRESULT hr = to->BltFast(dst_rect->x, dst_rect->y, from, &r, flags);
  if (SUCCEEDED(hr)) return 0;
  // Restore gives the memory back but not the picture, so repeating the blit would copy garbage.
  // -2 tells the caller to load the contents again first.
  if (hr == DDERR_SURFACELOST) {
    from->Restore();
    to->Restore();
    ZYN_SetError("Blit surfaces were lost, reload them");
    return -2;
  }
  set_dd_error("IDirectDrawSurface3::BltFast", hr);
  return src->blit_map->soft_blit(src, src_rect, dst, dst_rect);
}

// Decides whether blits from src to dst can go through DirectDraw, and returns 1 after installing
// hw_blit or 0 to leave the blit to software.
int dd_check_blit(ZYN_VideoDevice *d, ZYN_Surface *src, ZYN_Surface *dst) {
  // A plain software source is wrapped over its own pixels here, so that DirectDraw can read it.
  // If wrapping fails, src stays without data and the next test returns 0.
  if (!hw(src) && !(src->flags & ZYN_SURFACE_HARDWARE) && state(d)->primary && src->pixels)
    wrap_surface(d, src, nullptr, false);
  if (!hw(src) || !hw(dst)) return 0;
  src->flags |= ZYN_SURFACE_HWACCEL;
  // The key is sent again now because the DirectDraw surface may have been made a moment ago,
  // after the key was chosen. If it is refused, acceleration is dropped, since a blit without the
  // key would paint the transparent pixels.
  if ((src->flags & ZYN_SURFACE_COLORKEY) && dd_set_color_key(d, src, src->format->color_key) < 0)
    src->flags &= ~ZYN_SURFACE_HWACCEL;
  if (src->flags & ZYN_SURFACE_ALPHA) src->flags &= ~ZYN_SURFACE_HWACCEL;
  if (src->flags & ZYN_SURFACE_HWACCEL) {
    src->blit_map->device_blit = hw_blit;
    return 1;
  }
  return 0;
}

int dd_fill_rect(ZYN_VideoDevice *, ZYN_Surface *s, ZYN_Rect *rect, uint32_t color) {
  if (!hw(s)) return -1;
  IDirectDrawSurface3 *to = hw(s)->draw_surface;
  RECT r = {rect->x, rect->y, rect->x + rect->w, rect->y + rect->h};
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  fx.dwFillColor = color;
  HRESULT hr = to->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
  // A fill doesn't depend on what was there before, so unlike hw_blit it can restore the surface
  // and simply try again.
  if (hr == DDERR_SURFACELOST) {
    to->Restore();
    hr = to->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
  }
  if (FAILED(hr)) {
    set_dd_error("IDirectDrawSurface3::Blt", hr);
    return -1;
  }
  return 0;
}

// Makes the surface's pixels readable and writable until dd_unlock_surface. Locking goes to the
// draw surface, so on a flipping screen the caller gets the back buffer. Lost memory is restored
// and locked a second time.
int dd_lock_surface(ZYN_VideoDevice *, ZYN_Surface *s) {
  if (!hw(s)) return -1;
  IDirectDrawSurface3 *surface = hw(s)->draw_surface;
  DDSURFACEDESC desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  HRESULT hr = surface->Lock(nullptr, &desc, kLockFlags, nullptr);
  if (hr == DDERR_SURFACELOST) {
    surface->Restore();
    hr = surface->Lock(nullptr, &desc, kLockFlags, nullptr);
  }
  if (FAILED(hr)) {
    set_dd_error("DirectDrawSurface3::Lock", hr);
    return -1;
  }
  if (desc.lPitch != s->pitch) {
    s->pitch = static_cast<uint16_t>(desc.lPitch);
    const int lw = static_cast<int>(desc.dwWidth), lh = static_cast<int>(desc.dwHeight);
    // Centres a picture smaller than its surface. For 640x400 on a 640x480 surface, (480 - 400) /
    // 2 gives 40 rows to skip, and the equal widths add nothing.
    s->offset = (lh > s->h ? (lh - s->h) / 2 : 0) * s->pitch +
                (lw > s->w ? (lw - s->w) / 2 : 0) * s->format->bytes_per_pixel;
  }
  s->pixels = desc.lpSurface;
  return 0;
}

void dd_unlock_surface(ZYN_VideoDevice *, ZYN_Surface *s) {
  if (!hw(s)) return;
  hw(s)->draw_surface->Unlock(nullptr);
  // The address is valid only while the lock is held, and the next lock may return another, so it
  // isn't kept.
  s->pixels = nullptr;
}

// Spins until the hardware has finished its blits on this surface. Any other result, a lost
// surface included, ends the loop and is left for the following call to report.
void wait_blits(IDirectDrawSurface3 *s) {
  while (s->GetBltStatus(DDGBS_ISBLTDONE) == DDERR_WASSTILLDRAWING) {
  }
}

// Shows the back buffer of a double-buffered screen. Flip belongs to the front surface, which is
// why dd_surface is used here where drawing uses draw_surface.
int dd_flip_surface(ZYN_VideoDevice *d, ZYN_Surface *s) {
  DDVideo *h = state(d);
  if (!hw(s)) return -1;
  IDirectDrawSurface3 *surface = hw(s)->dd_surface;
  wait_blits(surface);
  HRESULT hr = surface->Flip(nullptr, DDFLIP_WAIT);
  if (hr == DDERR_SURFACELOST && h->primary) {
    // Restoring the primary also restores the back buffer created along with it, after which the
    // flip is tried once more.
    h->primary->Restore();
    wait_blits(surface);
    hr = surface->Flip(nullptr, DDFLIP_WAIT);
  }
  if (FAILED(hr)) {
    set_dd_error("DirectDrawSurface3::Flip", hr);
    return -1;
  }
  return 0;
}

// ---- screen updates ----------------------------------------------------------------

void dd_windowed_update(ZYN_VideoDevice *d, int count, ZYN_Rect *rects) {
  DDVideo *h = state(d);
  if (!h->primary || !d->screen || !hw(d->screen)) return;
  IDirectDrawSurface3 *from = hw(d->screen)->dd_surface;
  // The primary covers the whole display, so window coordinates have to be moved by the position
  // of the client area. With that corner at (100, 50), a 30x40 rectangle at (10, 20) lands on
  // (110, 70) to (140, 110).
  POINT corner = {0, 0};
  ClientToScreen(window_state().window, &corner);
  for (int i = 0; i < count; ++i) {
    RECT src = {rects[i].x, rects[i].y, rects[i].x + rects[i].w, rects[i].y + rects[i].h};
    RECT dst = {src.left + corner.x, src.top + corner.y, src.right + corner.x, src.bottom + corner.y};
    HRESULT hr = h->primary->Blt(&dst, from, &src, DDBLT_WAIT, nullptr);
    // The source lies in system memory and isn't lost with the primary, so restoring and copying
    // again is enough. Errors are otherwise ignored, as the function has no way to return them.
    if (hr == DDERR_SURFACELOST) {
      h->primary->Restore();
      h->primary->Blt(&dst, from, &src, DDBLT_WAIT, nullptr);
    }
  }
}

// Used for full-screen modes, where drawing already goes to the primary or its back buffer and
// nothing needs copying.
void dd_no_update(ZYN_VideoDevice *, int, ZYN_Rect *) {}

// ---- palettes --------------------------------------------------------------------------

int dd_set_colors(ZYN_VideoDevice *d, int first, int count, ZYN_Color *colors) {
  DDVideo *h = state(d);
  // Without a palette, as on displays that aren't 8-bit, there is nothing to set and the result is
  // 0.
  if (!h->ddraw_palette || !d->screen || first < 0 || count <= 0) return 0;
  if (d->screen->flags & ZYN_MODE_FULLSCREEN) {
    for (int i = 0; i < count && first + i < 256; ++i) {
      PALETTEENTRY &e = h->palette_entries[first + i];
      e.peRed = colors[i].red;
      e.peGreen = colors[i].green;
      e.peBlue = colors[i].blue;
      e.peFlags = PC_RESERVED | PC_NOCOLLAPSE;
    }
    // Cuts the range at the end of the palette: first 250 with count 20 sends 6 entries. If first
    // is 256 or more, the loop above doesn't run and n isn't positive, so nothing is sent.
    const int n = first + count > 256 ? 256 - first : count;
    if (n > 0) h->ddraw_palette->SetEntries(0, static_cast<DWORD>(first), static_cast<DWORD>(n),
                                            &h->palette_entries[first]);
    return 1;
  }
  // A window shares the system palette: the library's colours take the
  // 236 entries between the static ones, wherever they were asked for.
  const int n = count < 236 ? count : 236;
  // Colour i goes to entry 10 + i, so 256 colours fill entries 10 to 245 with the first 236 of
  // them and the last 20 are dropped.
  for (int i = 0; i < n; ++i) {
    PALETTEENTRY &e = h->palette_entries[10 + i];
    e.peRed = colors[i].red;
    e.peGreen = colors[i].green;
    e.peBlue = colors[i].blue;
    e.peFlags = PC_NOCOLLAPSE;
  }
  // Set before SetEntries, so that a palette message caused by this change already finds the flag.
  h->palette_set_by_library = 1;
  h->ddraw_palette->SetEntries(0, 0, 256, h->palette_entries);
  return 0;
}

// Called by the window layer when the window should realize its palette; attaching it to the
// primary again does that for DirectDraw.
void hook_realize_palette(ZYN_VideoDevice *d) {
  DDVideo *h = state(d);
  if (h->primary && h->ddraw_palette) h->primary->SetPalette(h->ddraw_palette);
}

// Follows a change of the system palette: the library's palette takes over the colours now in the
// system, and an 8-bit picture is remapped so that it looks much as it did before.
void hook_palette_changed(ZYN_VideoDevice *d, HWND) {
  DDVideo *h = state(d);
  ZYN_Surface *screen = d->screen;
  if (!h->primary || !screen || !screen->format->palette) return;
  ZYN_Palette *pal = d->physical_palette ? d->physical_palette : screen->format->palette;
  const int n = pal->color_count < 256 ? pal->color_count : 256;
  PALETTEENTRY entries[256];
  HDC dc = GetDC(window_state().window);
  if (!dc) return;
  const UINT got = GetSystemPaletteEntries(dc, 0, static_cast<UINT>(n), entries);
  ReleaseDC(window_state().window, dc);
  if (got == 0) return;
  // The old colours are saved because the loop below overwrites them, and the remapping needs to
  // know what each pixel value used to mean.
  ZYN_Color old[256];
  std::memcpy(old, pal->entries, static_cast<size_t>(n) * sizeof(ZYN_Color));
  for (int i = 0; i < n; ++i) {
    pal->entries[i].red = entries[i].peRed;
    pal->entries[i].green = entries[i].peGreen;
    pal->entries[i].blue = entries[i].peBlue;
  }
  // Skipped when the change came from dd_set_colors, since the pixels were then meant to take on
  // the new colours. Otherwise each old colour is looked up in the new palette: if value 5 was red
  // and the closest red is now entry 9, map[5] is 9 and every pixel of 5 becomes 9.
  if (!h->palette_set_by_library && screen->format->bits_per_pixel == 8) {
    uint8_t map[256];
    for (int i = 0; i < 256; ++i)
      map[i] = i < n ? ZYN_FindColor(pal, old[i].red, old[i].green, old[i].blue) : static_cast<uint8_t>(i);
    if (ZYN_LockSurface(screen) == 0) {
      uint8_t *row = static_cast<uint8_t *>(screen->pixels) + screen->offset;
      for (int y = 0; y < screen->h; ++y, row += screen->pitch)
        for (int x = 0; x < screen->w; ++x) row[x] = map[row[x]];
      ZYN_UnlockSurface(screen);
    }
    ZYN_UpdateRect(screen, 0, 0, 0, 0);
  }
  // The flag covers a single change, so it is cleared whether or not the pixels were remapped.
  h->palette_set_by_library = 0;
  ZYN_FormatChanged(screen);
}

void hook_paint(ZYN_VideoDevice *d, HDC) {
  // An OpenGL screen has no pixels of the library's to copy, so it isn't updated here.
  if (d->screen && !(d->screen->flags & ZYN_MODE_OPENGL)) ZYN_UpdateRect(d->screen, 0, 0, 0, 0);
}

const zyn::win32::WindowHooks kHooks = {
    nullptr, hook_realize_palette, hook_palette_changed, hook_paint, zyn::directx::input_handle_message,
};

// ---- gamma ------------------------------------------------------------------------------

bool fullscreen_ddraw(ZYN_VideoDevice *d) {
  // Chooses the gamma path: DirectDraw's ramp is used on a full-screen primary, while windows,
  // OpenGL screens and a device without a screen go to the window layer's GDI functions.
  return d->screen && (d->screen->flags & ZYN_MODE_FULLSCREEN) && !(d->screen->flags & ZYN_MODE_OPENGL);
}

// Asks the primary for its gamma interface. The caller gets a counted reference and must release
// it; null means the error is already stored.
IDirectDrawGammaControl *gamma_control(DDVideo *h) {
  if (!h->primary) {
    ZYN_SetError("A video mode must be set for gamma correction");
    return nullptr;
  }
  IDirectDrawGammaControl *g = nullptr;
  HRESULT hr = h->primary->QueryInterface(IID_IDirectDrawGammaControl, reinterpret_cast<void **>(&g));
  if (FAILED(hr)) {
    set_dd_error("DirectDrawSurface3::QueryInterface(GAMMA)", hr);
    return nullptr;
  }
  return g;
}

int dd_set_gamma_ramp(ZYN_VideoDevice *d, uint16_t *ramp) {
  if (!fullscreen_ddraw(d)) return zyn::win32::set_display_gamma(ramp);
  IDirectDrawGammaControl *g = gamma_control(state(d));
  if (!g) return -1;
  DDGAMMARAMP r;
  // The library's ramp is one array of 768 values, 256 each for red, green and blue, which
  // DirectDraw keeps as three arrays. dd_get_gamma_ramp puts them back in the same order.
  std::memcpy(r.red, ramp, sizeof r.red);
  std::memcpy(r.green, ramp + 256, sizeof r.green);
  std::memcpy(r.blue, ramp + 512, sizeof r.blue);
  HRESULT hr = g->SetGammaRamp(0, &r);
  g->Release();
  if (FAILED(hr)) {
    set_dd_error("DirectDrawGammaControl::SetGammaRamp()", hr);
    return -1;
  }
  return 0;
}

int dd_get_gamma_ramp(ZYN_VideoDevice *d, uint16_t *ramp) {
  if (!fullscreen_ddraw(d)) return zyn::win32::get_display_gamma(ramp);
  IDirectDrawGammaControl *g = gamma_control(state(d));
  if (!g) return -1;
  DDGAMMARAMP r;
  HRESULT hr = g->GetGammaRamp(0, &r);
  g->Release();
  if (FAILED(hr)) {
    set_dd_error("DirectDrawGammaControl::GetGammaRamp()", hr);
    return -1;
  }
  std::memcpy(ramp, r.red, sizeof r.red);
  std::memcpy(ramp + 256, r.green, sizeof r.green);
  std::memcpy(ramp + 512, r.blue, sizeof r.blue);
  return 0;
}

// ---- hardware YUV overlays -------------------------------------------------------------

// A video-memory surface in the overlay's four-character format, shown by
// a blit to the primary.
struct DDOverlay {
  IDirectDrawSurface3 *surface;
  uint16_t pitches[3];
  uint8_t *planes[3];
};

constexpr uint32_t kYV12 = 0x32315659u, kIYUV = 0x56555949u;

// Locks the overlay's surface and works out where each plane starts. The first try doesn't wait,
// so it fails with an error while a blit is still using the surface; after a restore the second
// try does wait.
int overlay_lock(ZYN_VideoDevice *, ZYN_YUVOverlay *o) {
  DDOverlay *ov = static_cast<DDOverlay *>(o->driver_data);
  DDSURFACEDESC desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  HRESULT hr = ov->surface->Lock(nullptr, &desc, DDLOCK_NOSYSLOCK, nullptr);
  if (hr == DDERR_SURFACELOST) {
    ov->surface->Restore();
    hr = ov->surface->Lock(nullptr, &desc, DDLOCK_NOSYSLOCK | DDLOCK_WAIT, nullptr);
  }
  if (FAILED(hr)) {
    set_dd_error("DirectDrawSurface3::Lock", hr);
    return -1;
  }
  uint8_t *base = static_cast<uint8_t *>(desc.lpSurface);
  o->pitches[0] = static_cast<uint16_t>(desc.lPitch);
  o->pixels[0] = base;
  // Three-plane formats follow one another in a single block, the last two at half width and
  // height. For 320x240 with a pitch of 320, the second plane starts at 76800 and the third at
  // 76800 + 160 * 120 = 96000. Their order in memory is the same for both formats.
  if (o->planes == 3) {
    o->pitches[1] = o->pitches[2] = static_cast<uint16_t>(desc.lPitch / 2);
    o->pixels[1] = o->pixels[0] + static_cast<size_t>(o->pitches[0]) * o->h;
    o->pixels[2] = o->pixels[1] + static_cast<size_t>(o->pitches[1]) * (o->h / 2);
  }
  return 0;
}

void overlay_unlock(ZYN_VideoDevice *, ZYN_YUVOverlay *o) {
  static_cast<DDOverlay *>(o->driver_data)->surface->Unlock(nullptr);
}

// Shows the overlay by a blit to the primary, with the target moved from window to display
// coordinates. Source and target may differ in size, as Blt scales between them.
int overlay_display(ZYN_VideoDevice *d, ZYN_YUVOverlay *o, ZYN_Rect *src, ZYN_Rect *dst) {
  DDVideo *h = state(d);
  DDOverlay *ov = static_cast<DDOverlay *>(o->driver_data);
  if (!h->primary) {
    ZYN_SetError("No video mode has been set");
    return -1;
  }
  POINT corner = {0, 0};
  ClientToScreen(window_state().window, &corner);
  RECT from = {src->x, src->y, src->x + src->w, src->y + src->h};
  RECT to = {dst->x + corner.x, dst->y + corner.y, dst->x + dst->w + corner.x, dst->y + dst->h + corner.y};
  HRESULT hr = h->primary->Blt(&to, ov->surface, &from, DDBLT_WAIT, nullptr);
  if (FAILED(hr)) {
    set_dd_error("DirectDrawSurface3::Blt", hr);
    return -1;
  }
  return 0;
}

// Frees the surface and the private record but not the overlay itself. It copes with a half-built
// overlay, which dd_create_yuv_overlay relies on when it fails.
void overlay_free(ZYN_VideoDevice *, ZYN_YUVOverlay *o) {
  DDOverlay *ov = static_cast<DDOverlay *>(o->driver_data);
  if (ov) release(ov->surface);
  std::free(ov);
  o->driver_data = nullptr;
}

const ZYN_YUVOverlayOps kOverlayOps = {overlay_lock, overlay_unlock, overlay_display, overlay_free};

// Builds an overlay on a video-memory surface in the requested format, and returns null if the
// display can't provide one. The surface is tried out with a lock before the overlay is handed
// over.
ZYN_YUVOverlay *dd_create_yuv_overlay(ZYN_VideoDevice *d, int width, int height, uint32_t format, ZYN_Surface *) {
  DDVideo *h = state(d);
  if (!h->primary || width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF) return nullptr;
  ZYN_YUVOverlay *o = static_cast<ZYN_YUVOverlay *>(std::calloc(1, sizeof(ZYN_YUVOverlay)));
  DDOverlay *ov = static_cast<DDOverlay *>(std::calloc(1, sizeof(DDOverlay)));
  if (!o || !ov) {
    std::free(o);
    std::free(ov);
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  o->format = format;
  o->w = width;
  o->h = height;
  o->planes = format == kYV12 || format == kIYUV ? 3 : 1;
  // The pitch and plane arrays live in the private record, so these pointers are valid only until
  // overlay_free.
  o->pitches = ov->pitches;
  o->pixels = ov->planes;
  o->ops = &kOverlayOps;
  // Set before anything that can fail below, since the clean-up at the end finds the private
  // record through driver_data.
  o->driver_data = ov;
  o->hw_overlay = 1;
  DDSURFACEDESC desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
  desc.dwWidth = static_cast<DWORD>(width);
  desc.dwHeight = static_cast<DWORD>(height);
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
  desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
  desc.ddpfPixelFormat.dwFourCC = format;
  IDirectDrawSurface *first = nullptr;
  HRESULT hr = h->ddraw->CreateSurface(&desc, &first, nullptr);
  bool ok = SUCCEEDED(hr);
  if (!ok) set_dd_error("DirectDraw2::CreateSurface", hr);
  if (ok) {
    hr = first->QueryInterface(IID_IDirectDrawSurface3, reinterpret_cast<void **>(&ov->surface));
    first->Release();
    if (FAILED(hr)) {
      ov->surface = nullptr;
      set_dd_error("DirectDrawSurface::QueryInterface", hr);
      ok = false;
    }
  }
  if (ok) {
    DDSURFACEDESC locked;
    std::memset(&locked, 0, sizeof locked);
    locked.dwSize = sizeof locked;
    hr = ov->surface->Lock(nullptr, &locked, kLockFlags, nullptr);
    if (FAILED(hr)) {
      set_dd_error("DirectDrawSurface3::Lock", hr);
      ok = false;
    } else {
      ov->surface->Unlock(nullptr);
      // A driver may succeed in creating a surface of another format, which would show the planes
      // as noise, so the format is read back and compared.
      if (!(locked.ddpfPixelFormat.dwFlags & DDPF_FOURCC) || locked.ddpfPixelFormat.dwFourCC != format) {
        ZYN_SetError("DDraw didn't use requested FourCC format");
        ok = false;
      }
    }
  }
  if (!ok) {
    overlay_free(d, o);
    std::free(o);
    return nullptr;
  }
  return o;
}

// ---- start-up and modes -------------------------------------------------------------------

int dd_video_init(ZYN_VideoDevice *d, ZYN_PixelFormat *vformat) {
  DDVideo *h = state(d);
  zyn::win32::WindowState &w = window_state();
  free_modes(h);
  h->palette_set_by_library = 0;
  // Installed before the window is created, because creating it already sends messages to its
  // procedure.
  w.hooks = &kHooks;
  if (zyn::win32::create_window(d) < 0) {
    w.hooks = nullptr;
    return -1;
  }
  // Input devices are tied to the window and need it to exist, so a failure here takes the window
  // down again.
  if (zyn::directx::input_setup(h->dinput_create, w.window) < 0) {
    zyn::win32::destroy_window(d);
    w.hooks = nullptr;
    return -1;
  }
  IDirectDraw *first = nullptr;
  HRESULT hr = h->create(nullptr, &first, nullptr);
  if (FAILED(hr)) {
    set_dd_error("DirectDrawCreate", hr);
    return -1;
  }
  hr = first->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void **>(&h->ddraw));
  first->Release();
  if (FAILED(hr)) {
    h->ddraw = nullptr;
    set_dd_error("DirectDraw::QueryInterface", hr);
    return -1;
  }
  HDC dc = GetDC(w.window);
  int depth = 0;
  if (dc) {
    // Bits per pixel are spread over planes on some displays, so the depth is the product. Without
    // a device context it stays 0. The byte count below rounds up, so 15 bits take 2 bytes.
    depth = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(w.window, dc);
  }
  vformat->bits_per_pixel = static_cast<uint8_t>(depth);
  vformat->bytes_per_pixel = static_cast<uint8_t>((depth + 7) / 8);
  DEVMODEA desktop;
  std::memset(&desktop, 0, sizeof desktop);
  desktop.dmSize = sizeof desktop;
  // These settings become the desktop size and rate that enum_mode passes to note_mode, so they
  // are read before the enumeration.
  if (EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &desktop)) {
    d->info.mode_width = static_cast<int32_t>(desktop.dmPelsWidth);
    d->info.mode_height = static_cast<int32_t>(desktop.dmPelsHeight);
    h->desktop_refresh = static_cast<int>(desktop.dmDisplayFrequency);
  }
  h->desktop_w = d->info.mode_width;
  h->desktop_h = d->info.mode_height;
  // DDEDM_REFRESHRATES reports each rate of a size as a mode of its own; without it, note_mode
  // would have no rates to choose between.
  hr = h->ddraw->EnumDisplayModes(DDEDM_REFRESHRATES, nullptr, h, enum_mode);
  if (FAILED(hr)) {
    set_dd_error("DirectDraw2::EnumDisplayModes", hr);
    return -1;
  }
  for (int i = 0; i < 4; ++i) {
    // One slot more than there are modes, zeroed by calloc, gives the null that ends the list.
    ZYN_Rect **list = static_cast<ZYN_Rect **>(std::calloc(static_cast<size_t>(h->mode_count[i]) + 1, sizeof(ZYN_Rect *)));
    if (!list) {
      ZYN_Error(ZYN_ERR_NOMEM);
      return -1;
    }
    int n = 0;
    for (DDMode *m = h->chains[i]; m; m = m->next) list[n++] = &m->rect;
    std::qsort(list, static_cast<size_t>(n), sizeof(ZYN_Rect *), compare_modes);
    h->modes[i] = list;
  }
  d->info.caps |= ZYN_VIDEO_WM_AVAILABLE;
  if (read_caps(d) < 0) return -1;
  return 0;
}

ZYN_Rect **dd_list_modes(ZYN_VideoDevice *d, ZYN_PixelFormat *format, uint32_t flags) {
  DDVideo *h = state(d);
  // A window can have any size but must share the desktop's depth, so the answer is either all
  // sizes or none.
  if (!(flags & ZYN_MODE_FULLSCREEN)) {
    return d->info.display_format && format->bits_per_pixel == d->info.display_format->bits_per_pixel
               ? ZYN_ANY_MODE
               : nullptr;
  }
  const int index = depth_index(format->bits_per_pixel);
  // An array can exist and still hold no modes, so its first entry is tested as well, and an empty
  // list becomes null.
  if (index < 0 || !h->modes[index] || !h->modes[index][0]) return nullptr;
  return h->modes[index];
}

// The window's style for a request (the requested, not the granted,
// full-screen flag), as the GDI back-end builds it.
void apply_style(ZYN_Surface *screen, uint32_t flags) {
  zyn::win32::WindowState &w = window_state();
  const LONG frame = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  const LONG resizing = WS_THICKFRAME | WS_MAXIMIZEBOX;
  LONG style = GetWindowLongA(w.window, GWL_STYLE);
  // The resizing bits and the maximized state are removed first, so that nothing is left over from
  // an earlier mode.
  style &= ~(resizing | WS_MAXIMIZE);
  if ((flags & ZYN_MODE_FULLSCREEN) || (flags & ZYN_MODE_NOFRAME)) {
    // WS_POPUP is the top bit of a 32-bit value and doesn't fit a positive LONG, hence the casts
    // here and below.
    style = static_cast<LONG>(WS_POPUP | (style & ~frame));
  } else {
    style = frame | (style & ~static_cast<LONG>(WS_POPUP));
    if (flags & ZYN_MODE_RESIZABLE) style |= resizing;
  }
  (void)screen;
  // A window supplied from outside keeps its own style.
  if (!w.supplied) SetWindowLongA(w.window, GWL_STYLE, style);
}

// Windowed DirectDraw places its window as the GDI back-end does, except that
// only a centring request centres, the window never goes on top and its
// position is always remembered.
void place_window(int width, int height, bool size_changed) {
  zyn::win32::place_window(width, height, size_changed, {false, SWP_NOCOPYBITS, HWND_NOTOPMOST, true, false});
}

// Leaves the screen record without DirectDraw data and without pixels of ours.
void drop_screen_data(ZYN_VideoDevice *d, ZYN_Surface *screen) {
  DDVideo *h = state(d);
  if (!screen) return;
  // The DirectDraw surface lies over screen_pixels, so it is released before that memory is freed.
  // It also has to happen while h->primary still holds the old primary, which dd_free_surface
  // compares against.
  dd_free_surface(d, screen);
  if (h->screen_pixels && screen->pixels == h->screen_pixels) screen->pixels = nullptr;
  std::free(h->screen_pixels);
  h->screen_pixels = nullptr;
  if (screen->flags & ZYN_SURFACE_HARDWARE) screen->pixels = nullptr;
}

ZYN_Surface *gl_mode(ZYN_VideoDevice *d, ZYN_Surface *current, int width, int height, int bpp, uint32_t flags) {
  zyn::win32::WindowState &w = window_state();
  const uint32_t rmask = bpp == 16 || bpp == 15 ? 0xF800u : bpp >= 24 ? 0xFF0000u : 0;
  const uint32_t gmask = bpp == 16 || bpp == 15 ? 0x07E0u : bpp >= 24 ? 0x00FF00u : 0;
  const uint32_t bmask = bpp == 16 || bpp == 15 ? 0x001Fu : bpp >= 24 ? 0x0000FFu : 0;
  if (!ZYN_ReallocFormat(current, bpp, rmask, gmask, bmask, 0)) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  d->info.display_format = current->format;
  current->flags = 0;
  current->w = width;
  current->h = height;
  current->pitch = 0;
  current->pixels = nullptr;
  // The full-screen flag is taken out, so the window gets the style of a windowed mode, with a
  // frame unless none was wanted.
  apply_style(current, flags & ~ZYN_MODE_FULLSCREEN);
  if (flags & ZYN_MODE_RESIZABLE) current->flags |= ZYN_MODE_RESIZABLE;
  if (flags & ZYN_MODE_NOFRAME) current->flags |= ZYN_MODE_NOFRAME;
  place_window(width, height, true);
  ShowWindow(w.window, SW_SHOW);
  SetForegroundWindow(w.window);
  w.setting_mode = false;
  if (zyn::win32::gl_setup(d) < 0) {
    zyn::win32::drain_messages();
    return nullptr;
  }
  current->flags |= ZYN_MODE_OPENGL;
  zyn::win32::drain_messages();
  return current;
}

// Sets a mode in a fixed order: old surfaces go, the window is replaced if needed, the cooperative
// level and display mode are set, then the primary, palette and screen surface are built. Returns
// the screen, or null with an error.
ZYN_Surface *dd_set_video_mode(ZYN_VideoDevice *d, ZYN_Surface *current, int width, int height, int bpp,
                               uint32_t flags) {
  DDVideo *h = state(d);
  zyn::win32::WindowState &w = window_state();
  // Runs at most twice. Only a refused full-screen mode comes back here, and by then the flag is
  // cleared, so the second pass can't reach that branch.
  for (;;) {
    w.setting_mode = true;
    // Must precede the release of the primary, because dd_free_surface recognises the screen's
    // primary by its pointer.
    drop_screen_data(d, current);
    release(h->primary);
    if (current->flags & ZYN_MODE_OPENGL) {
      if (current->flags & ZYN_MODE_FULLSCREEN) ChangeDisplaySettingsA(nullptr, 0);
      zyn::win32::gl_shutdown(d);
    }
    // OpenGL and DirectDraw each give the window a pixel format of their
    // own, and a window keeps its first one: a change between the two
    // takes a fresh window (with the input devices set up on it again).
    const bool want_gl = (flags & ZYN_MODE_OPENGL) != 0;
    if (h->mode_set && h->gl_mode != want_gl && !w.supplied) {
      // DirectDraw is still bound to the old window through its cooperative level, so exclusive
      // use is given up while that window exists.
      if (want_gl) h->ddraw->SetCooperativeLevel(w.window, DDSCL_NORMAL);
      zyn::directx::input_teardown();
      if (zyn::win32::recreate_window(d) < 0) {
        w.setting_mode = false;
        ZYN_SetError("Couldn't create window");
        return nullptr;
      }
      if (zyn::directx::input_setup(h->dinput_create, w.window) < 0) {
        w.setting_mode = false;
        return nullptr;
      }
    }
    h->mode_set = true;
    h->gl_mode = want_gl;
    if (want_gl) return gl_mode(d, current, width, height, bpp, flags);

    apply_style(current, flags);
    const bool fullscreen = (flags & ZYN_MODE_FULLSCREEN) != 0;
    // Only exclusive full-screen access allows the display mode to be changed and a flipping
    // primary to be created.
    HRESULT hr = h->ddraw->SetCooperativeLevel(w.window, fullscreen ? DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE | DDSCL_ALLOWREBOOT
                                                                     : DDSCL_NORMAL);
    if (FAILED(hr)) {
      w.setting_mode = false;
      set_dd_error("DirectDraw2::SetCooperativeLevel", hr);
      return nullptr;
    }
    if (fullscreen) {
      RECT r = {0, 0, width, height};
      AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongA(w.window, GWL_STYLE)), GetMenu(w.window) != nullptr, 0);
      SetWindowPos(w.window, HWND_TOPMOST, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOCOPYBITS);
      ShowWindow(w.window, SW_SHOW);
      // Waits up to 50 times 100 ms, about five seconds, for the window to come to the front, and
      // then goes on regardless.
      for (int tries = 0; GetForegroundWindow() != w.window && tries < 50; ++tries) {
        SetForegroundWindow(w.window);
        ZYN_Delay(100);
      }
      const int refresh = listed_refresh(h, width, height, bpp);
      hr = h->ddraw->SetDisplayMode(static_cast<DWORD>(width), static_cast<DWORD>(height), static_cast<DWORD>(bpp),
                                    static_cast<DWORD>(refresh), 0);
      // The listed rate may be refused even though the size works, so the mode is tried again with
      // the driver's default rate before full screen is given up.
      if (FAILED(hr) && refresh) hr = h->ddraw->SetDisplayMode(static_cast<DWORD>(width), static_cast<DWORD>(height),
                                                             static_cast<DWORD>(bpp), 0, 0);
      if (FAILED(hr)) {
        // The display refuses the mode: the same size in a window.
        h->ddraw->SetCooperativeLevel(w.window, DDSCL_NORMAL);
        flags &= ~ZYN_MODE_FULLSCREEN;
        continue;
      }
    }
    zyn::directx::input_switch(fullscreen);
    // Read again for each mode, since what the hardware can do may depend on the mode and the
    // cooperative level.
    if (read_caps(d) < 0) {
      w.setting_mode = false;
      return nullptr;
    }

    // The primary surface, with a back buffer when flips are asked for.
    const bool flip = fullscreen && (flags & ZYN_MODE_DOUBLE_BUFFER);
    DDSURFACEDESC desc;
    IDirectDrawSurface *first = nullptr;
    hr = E_FAIL;
    bool flipping = false;
    if (flip) {
      std::memset(&desc, 0, sizeof desc);
      desc.dwSize = sizeof desc;
      desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
      desc.ddsCaps.dwCaps = kPrimaryCaps | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
      desc.dwBackBufferCount = 1;
      hr = h->ddraw->CreateSurface(&desc, &first, nullptr);
      flipping = SUCCEEDED(hr);
    }
    // Also reached when the flipping chain couldn't be made, for instance for lack of video
    // memory. The mode then goes ahead with a single surface and the screen isn't marked as
    // double-buffered.
    if (!flipping) {
      std::memset(&desc, 0, sizeof desc);
      desc.dwSize = sizeof desc;
      desc.dwFlags = DDSD_CAPS;
      desc.ddsCaps.dwCaps = kPrimaryCaps;
      hr = h->ddraw->CreateSurface(&desc, &first, nullptr);
    }
    if (FAILED(hr)) {
      w.setting_mode = false;
      set_dd_error("DirectDraw2::CreateSurface(PRIMARY)", hr);
      return nullptr;
    }
    hr = first->QueryInterface(IID_IDirectDrawSurface3, reinterpret_cast<void **>(&h->primary));
    first->Release();
    if (FAILED(hr)) {
      h->primary = nullptr;
      w.setting_mode = false;
      set_dd_error("DirectDrawSurface::QueryInterface", hr);
      return nullptr;
    }
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    // The primary's real format decides the screen's depth and masks. In a window that is the
    // desktop's format, whatever bpp was asked for.
    hr = h->primary->GetSurfaceDesc(&desc);
    if (FAILED(hr)) {
      w.setting_mode = false;
      set_dd_error("DirectDrawSurface::GetSurfaceDesc", hr);
      return nullptr;
    }
    if (!(desc.ddpfPixelFormat.dwFlags & DDPF_RGB)) {
      w.setting_mode = false;
      ZYN_SetError("Primary DDRAW surface is not RGB format");
      return nullptr;
    }
    const int depth = static_cast<int>(desc.ddpfPixelFormat.dwRGBBitCount);

    // The palette of an 8-bit primary.
    release(h->ddraw_palette);
    // At other depths the palette stays null after the release above, which makes dd_set_colors do
    // nothing.
    if (depth == 8) {
      for (int i = 0; i < 256; ++i) {
        PALETTEENTRY &e = h->palette_entries[i];
        e.peRed = e.peGreen = e.peBlue = 0;
        // Full screen owns the whole palette, so every entry is reserved and starts black. A
        // window leaves the first and last ten entries to the system and starts with 10 to 245
        // black.
        if (fullscreen) {
          e.peFlags = PC_RESERVED | PC_NOCOLLAPSE;
        } else if (i < 10 || i > 245) {
          e.peRed = static_cast<BYTE>(i);  // the system colour of that index
          e.peFlags = PC_EXPLICIT;
        } else {
          e.peFlags = PC_NOCOLLAPSE;
        }
      }
      hr = h->ddraw->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, h->palette_entries, &h->ddraw_palette, nullptr);
      if (FAILED(hr)) {
        h->ddraw_palette = nullptr;
        w.setting_mode = false;
        set_dd_error("DirectDraw2::CreatePalette", hr);
        return nullptr;
      }
      hr = h->primary->SetPalette(h->ddraw_palette);
      if (FAILED(hr)) {
        w.setting_mode = false;
        set_dd_error("DirectDrawSurface3::SetPalette", hr);
        return nullptr;
      }
    }

    // The screen record takes the primary's format.
    const DDPIXELFORMAT &pf = desc.ddpfPixelFormat;
    const ZYN_PixelFormat *cf = current->format;
    // The format is rebuilt only if it differs. Masks are compared above 8 bits only, since
    // palette pixels don't use them.
    if (cf->bits_per_pixel != depth || (depth > 8 && (cf->red_mask != pf.dwRBitMask || cf->green_mask != pf.dwGBitMask ||
                                                      cf->blue_mask != pf.dwBBitMask))) {
      if (!ZYN_ReallocFormat(current, depth, depth > 8 ? pf.dwRBitMask : 0, depth > 8 ? pf.dwGBitMask : 0,
                             depth > 8 ? pf.dwBBitMask : 0, 0)) {
        w.setting_mode = false;
        ZYN_Error(ZYN_ERR_NOMEM);
        return nullptr;
      }
    }
    d->info.display_format = current->format;
    ZYN_Surface *screen = current;
    screen->flags = 0;
    screen->w = width;
    screen->h = height;
    screen->offset = 0;
    if (fullscreen) {
      screen->pixels = nullptr;
      // Set before wrap_surface, which remembers this bit and puts it back once the primary has
      // been accepted.
      screen->flags |= ZYN_SURFACE_HARDWARE;
      // wrap_surface reads this flag to decide whether to fetch the back buffer, so it has to be
      // set before the call.
      if (flipping) screen->flags |= ZYN_MODE_DOUBLE_BUFFER;
      screen->pitch = static_cast<uint16_t>(desc.lPitch);
      if (wrap_surface(d, screen, h->primary, false) < 0) {
        w.setting_mode = false;
        screen->flags = 0;
        return nullptr;
      }
      screen->flags |= ZYN_MODE_FULLSCREEN;
      if (h->ddraw_palette) screen->flags |= ZYN_MODE_HW_PALETTE;
      d->UpdateRects = dd_no_update;
    } else {
      // Rows are rounded up to a multiple of 8 bytes: 101 pixels of 3 bytes are 303 and become
      // 304. The sum is made in 64 bits so that a huge width can't overflow.
      const int64_t pitch = (static_cast<int64_t>(width) * screen->format->bytes_per_pixel + 7) & ~int64_t{7};
      // The surface keeps its pitch in 16 bits. At 4 bytes per pixel, a width of 16384 makes 65536
      // and is refused.
      if (pitch > 0xFFFF) {
        w.setting_mode = false;
        ZYN_SetError("Invalid width or height");
        return nullptr;
      }
      screen->pitch = static_cast<uint16_t>(pitch);
      // Zeroed memory, so a new window starts out black on a true-colour display.
      h->screen_pixels = std::calloc(static_cast<size_t>(height), static_cast<size_t>(pitch));
      if (!h->screen_pixels) {
        w.setting_mode = false;
        ZYN_Error(ZYN_ERR_NOMEM);
        return nullptr;
      }
      screen->pixels = h->screen_pixels;
      // The pixels are the back-end's: the surface must never free them.
      screen->flags |= ZYN_SURFACE_PREALLOCATED;
      // A frameless window can't be resized, so that request wins over resizing, and the flags
      // show what was granted.
      if ((flags & ZYN_MODE_RESIZABLE) && !(flags & ZYN_MODE_NOFRAME)) screen->flags |= ZYN_MODE_RESIZABLE;
      if (flags & ZYN_MODE_NOFRAME) screen->flags |= ZYN_MODE_NOFRAME;
      if (wrap_surface(d, screen, nullptr, false) < 0) {
        w.setting_mode = false;
        return nullptr;
      }
      d->UpdateRects = dd_windowed_update;
      // The clipper outlives the mode and is made once. Its window is set again below each time,
      // because the window may have been recreated.
      if (!h->clipper) {
        hr = h->ddraw->CreateClipper(0, &h->clipper, nullptr);
        if (FAILED(hr)) {
          h->clipper = nullptr;
          w.setting_mode = false;
          set_dd_error("DirectDraw2::CreateClipper", hr);
          return nullptr;
        }
      }
      hr = h->clipper->SetHWnd(0, w.window);
      if (FAILED(hr)) {
        w.setting_mode = false;
        set_dd_error("DirectDrawClipper::SetHWnd", hr);
        return nullptr;
      }
      // Each mode has a new primary, so the clipper must be attached anew. It keeps
      // dd_windowed_update from drawing over other windows that cover this one.
      hr = h->primary->SetClipper(h->clipper);
      if (FAILED(hr)) {
        w.setting_mode = false;
        set_dd_error("DirectDrawSurface3::SetClipper", hr);
        return nullptr;
      }
      place_window(width, height, true);
    }
    ShowWindow(w.window, SW_SHOW);
    SetForegroundWindow(w.window);
    w.setting_mode = false;
    zyn::win32::drain_messages();
    return screen;
  }
}

void dd_video_quit(ZYN_VideoDevice *d) {
  DDVideo *h = state(d);
  zyn::win32::WindowState &w = window_state();
  if (d->screen) {
    if ((d->screen->flags & ZYN_MODE_OPENGL) && (d->screen->flags & ZYN_MODE_FULLSCREEN)) {
      ChangeDisplaySettingsA(nullptr, 0);
      if (w.window) ShowWindow(w.window, SW_HIDE);
    }
    // Comes before the primary is released below, for the same pointer comparison as in a mode
    // change.
    drop_screen_data(d, d->screen);
  }
  zyn::win32::gl_unload(d);
  release(h->ddraw_palette);
  release(h->clipper);
  release(h->primary);
  // The display goes back to the desktop's mode and exclusive access ends while the window still
  // exists, since SetCooperativeLevel needs its handle.
  if (h->ddraw && w.window) {
    h->ddraw->RestoreDisplayMode();
    h->ddraw->SetCooperativeLevel(w.window, DDSCL_NORMAL);
  }
  free_modes(h);
  if (w.saved_gamma) {
    // The saved ramp is restored through the window's device context, so this has to come before
    // the window is destroyed.
    HDC dc = GetDC(w.window);
    if (dc) {
      SetDeviceGammaRamp(dc, w.saved_gamma);
      ReleaseDC(w.window, dc);
    }
    std::free(w.saved_gamma);
    w.saved_gamma = nullptr;
  }
  zyn::directx::input_teardown();
  if (w.window) {
    ClipCursor(nullptr);
    zyn::win32::destroy_window(d);
  }
  if (w.icon) {
    DestroyIcon(w.icon);
    w.icon = nullptr;
  }
  w.hooks = nullptr;
  w.cursor = nullptr;
}

// Final release of the device. DirectDraw's object goes before its library is unloaded, because
// the code of its Release lies in that library.
void dd_free_device(ZYN_VideoDevice *d) {
  DDVideo *h = state(d);
  if (h) {
    release(h->ddraw);
    if (h->ddraw_library) FreeLibrary(h->ddraw_library);
    if (h->dinput_library) FreeLibrary(h->dinput_library);
  }
  zyn::video::free_device_data(d);
}

// Makes the device and fills in its function table, without creating a window or a DirectDraw
// object; both wait for dd_video_init. The index argument is ignored.
ZYN_VideoDevice *dd_create(int) {
  HMODULE ddraw = LoadLibraryA(kDDrawLibrary);
  HMODULE dinput = LoadLibraryA(kDInputLibrary);
  DirectDrawCreateFn create = ddraw ? symbol<DirectDrawCreateFn>(ddraw, "DirectDrawCreate") : nullptr;
  FARPROC dinput_create = dinput ? GetProcAddress(dinput, "DirectInputCreateA") : nullptr;
  // Both entry points are needed. Whichever library did load is let go again, so a failure leaves
  // nothing behind.
  if (!create || !dinput_create) {
    if (ddraw) FreeLibrary(ddraw);
    if (dinput) FreeLibrary(dinput);
    return nullptr;
  }
  ZYN_VideoDevice *d = zyn::video::alloc_device(sizeof(DDVideo));
  if (!d) {
    FreeLibrary(ddraw);
    FreeLibrary(dinput);
    return nullptr;
  }
  DDVideo *h = state(d);
  // From here on the device owns both library handles, and dd_free_device gives them back.
  h->ddraw_library = ddraw;
  h->dinput_library = dinput;
  h->create = create;
  h->dinput_create = dinput_create;
  d->free_device = dd_free_device;
  d->VideoInit = dd_video_init;
  d->ListModes = dd_list_modes;
  d->SetVideoMode = dd_set_video_mode;
  d->RefreshMouse = zyn::win32::refresh_mouse;
  d->CreateYUVOverlay = dd_create_yuv_overlay;
  d->SetColors = dd_set_colors;
  d->UpdateRects = nullptr;  // set by SetVideoMode
  d->VideoQuit = dd_video_quit;
  d->AllocDeviceSurface = dd_alloc_surface;
  d->CheckDeviceBlit = dd_check_blit;
  d->FillDeviceRect = dd_fill_rect;
  d->SetDeviceColorKey = dd_set_color_key;
  d->SetDeviceAlpha = dd_set_alpha;
  d->LockDeviceSurface = dd_lock_surface;
  d->UnlockDeviceSurface = dd_unlock_surface;
  d->FlipDeviceSurface = dd_flip_surface;
  d->FreeDeviceSurface = dd_free_surface;
  d->SetGammaRamp = dd_set_gamma_ramp;
  d->GetGammaRamp = dd_get_gamma_ramp;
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
  d->BuildKeyTable = zyn::directx::input_build_key_table;
  d->PumpEvents = zyn::directx::input_pump_events;
  return d;
}

}  // namespace

const ZYN_VideoBackendEntry zyn_directx_video_backend = {"directx", "Win95/98/2000 DirectX", ddraw_available,
                                                         dd_create};
