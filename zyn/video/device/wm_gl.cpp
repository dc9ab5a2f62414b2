// Window-manager and OpenGL entry points, and the emulated 2D mode that
// shows a software surface through an OpenGL texture.
#include <cstdlib>
#include <cstring>

#include "zyn/video/device/device_internal.h"

namespace {

// Side in pixels of the one square texture that every upload goes through. Larger areas are drawn
// as a series of tiles no bigger than this.
constexpr int kTextureSide = 256;

ZYN_VideoDevice *device() { return zyn::video::current_device(); }

// Indexed by attribute number, so the order must match the attribute constants.
const int kDefaultAttributes[ZYN_GL_ATTRIBUTE_COUNT] = {3, 3, 2, 0, 0, 1, 16, 0, 0,
                                                        0, 0, 0, 0, 0, 0, -1, -1};

// Copies a text; null stays null.
char *copy_text(const char *s) { return s ? ZYN_strdup(s) : nullptr; }

// Has the shape of the device's UpdateRects hook, so it can replace it. The lock around the update
// sets up the GL state that the tile drawing relies on and then restores the caller's own.
void gl_update_locked(ZYN_VideoDevice *d, int count, ZYN_Rect *rects) {
  (void)d;
  ZYN_GL_Lock();
  ZYN_GL_UpdateRects(count, rects);
  ZYN_GL_Unlock();
}

}  // namespace

namespace zyn::video {

void gl_reset_attributes(ZYN_VideoDevice *d) {
  std::memcpy(d->gl_attributes, kDefaultAttributes, sizeof kDefaultAttributes);
}

// Resolves every entry point or fails at the first one missing, leaving the slots before it
// already filled. A GL driver must be loaded first, since the lookup otherwise returns null.
int gl_fetch_functions(ZYN_VideoDevice *d) {
  struct Entry {
    const char *name;
    void **slot;
  };
  ZYN_GLFunctions &g = d->gl;
// Ties the looked-up name to its slot: Begin becomes "glBegin" paired with the address of g.Begin.
#define ZYN_GL_ENTRY(fn) {"gl" #fn, reinterpret_cast<void **>(&g.fn)}
  const Entry entries[] = {
      ZYN_GL_ENTRY(Begin),         ZYN_GL_ENTRY(BindTexture),      ZYN_GL_ENTRY(BlendFunc),
      ZYN_GL_ENTRY(Color4f),       ZYN_GL_ENTRY(Disable),          ZYN_GL_ENTRY(Enable),
      ZYN_GL_ENTRY(End),           ZYN_GL_ENTRY(Flush),            ZYN_GL_ENTRY(GenTextures),
      ZYN_GL_ENTRY(GetString),     ZYN_GL_ENTRY(LoadIdentity),     ZYN_GL_ENTRY(MatrixMode),
      ZYN_GL_ENTRY(Ortho),         ZYN_GL_ENTRY(PixelStorei),      ZYN_GL_ENTRY(PopAttrib),
      ZYN_GL_ENTRY(PopClientAttrib), ZYN_GL_ENTRY(PopMatrix),      ZYN_GL_ENTRY(PushAttrib),
      ZYN_GL_ENTRY(PushClientAttrib), ZYN_GL_ENTRY(PushMatrix),    ZYN_GL_ENTRY(TexCoord2f),
      ZYN_GL_ENTRY(TexEnvf),       ZYN_GL_ENTRY(TexImage2D),       ZYN_GL_ENTRY(TexParameteri),
      ZYN_GL_ENTRY(TexSubImage2D), ZYN_GL_ENTRY(Vertex2i),         ZYN_GL_ENTRY(Viewport),
  };
#undef ZYN_GL_ENTRY
  for (const Entry &e : entries) {
    void *fn = ZYN_GL_GetProcAddress(e.name);
    if (!fn) {
      char why[ZYN_ERROR_TEXT_LEN * 2];
      // The reason is copied out first, because ZYN_SetError is about to replace the error text it
      // came from.
      ZYN_strlcpy(why, ZYN_GetError(), sizeof why);
      ZYN_SetError("Couldn't load GL function %s: %s\n", e.name, why);
      return -1;
    }
    // Copies the pointer's bytes, so the typed function slot is never written as if it were a void
    // pointer.
    std::memcpy(e.slot, &fn, sizeof fn);
  }
  return 0;
}

// Needs a current GL context, the functions from gl_fetch_functions and a screen already set by
// the back-end. On success that screen is gone and d->screen is the software surface; if the
// surface can't be created, the device is left as it was.
int gl_setup_emulation(ZYN_VideoDevice *d, int bpp, uint32_t flags) {
  ZYN_GLFunctions &g = d->gl;
  bool packed = false;
  // Only a 16-bit request asks whether the context accepts packed pixels. Every other depth uses
  // the 32-bit surface.
  if (bpp == 16) {
    const char *ext = reinterpret_cast<const char *>(g.GetString(zyn::gl::kExtensions));
    const char *ver = reinterpret_cast<const char *>(g.GetString(zyn::gl::kVersion));
    if (ext && std::strstr(ext, "GL_EXT_packed_pixels")) packed = true;
    if (ver && std::atof(ver) >= static_cast<double>(1.2f)) packed = true;
  }
  ZYN_Surface *old = d->screen;
  ZYN_Surface *emu;
  // The masks must agree with the texture format chosen below and in ZYN_GL_UpdateRects, because
  // pixels are uploaded without conversion: 5-6-5 here, or red in the lowest byte and alpha in the
  // highest.
  if (packed)
    emu = ZYN_CreateRGBSurface(ZYN_SURFACE_SOFTWARE, old->w, old->h, 16, 0xF800, 0x07E0, 0x001F, 0);
  else
    emu = ZYN_CreateRGBSurface(ZYN_SURFACE_SOFTWARE, old->w, old->h, 32, 0x000000FF, 0x0000FF00,
                               0x00FF0000, 0xFF000000);
  (void)flags;
  if (!emu) return -1;
  // Remembered so that later uploads name the same pixel format as this surface.
  d->gl_texture_32bit = packed ? 0 : 1;
  // Filling by pitch covers row padding too. In the 32-bit format this also sets alpha to 255, so
  // the surface starts out opaque white.
  if (emu->pixels) std::memset(emu->pixels, 0xFF, static_cast<size_t>(emu->h) * emu->pitch);
  // Keeping the old mode flags lets checks such as the OpenGL test in ZYN_GL_SwapBuffers still
  // hold for the new screen.
  emu->flags = old->flags | ZYN_MODE_GLBLIT;
  g.GenTextures(1, &d->gl_texture);
  g.BindTexture(zyn::gl::kTexture2D, d->gl_texture);
  // The null data pointer only reserves storage; the contents arrive tile by tile during updates.
  if (packed)
    g.TexImage2D(zyn::gl::kTexture2D, 0, zyn::gl::kRGB, kTextureSide, kTextureSide, 0, zyn::gl::kRGB,
                 zyn::gl::kUnsignedShort565, nullptr);
  else
    g.TexImage2D(zyn::gl::kTexture2D, 0, zyn::gl::kRGBA, kTextureSide, kTextureSide, 0,
                 zyn::gl::kRGBA, zyn::gl::kUnsignedByte, nullptr);
  // The back-end's surface is replaced by the emulated screen.
  d->screen = nullptr;
  sync_hooks(d);
  // Forces the count to one, so the release below is the last one whatever references were held.
  old->ref_count = 1;
  ZYN_FreeSurface(old);
  d->screen = emu;
  sync_hooks(d);
  // The back-end's hook is kept before being overwritten, so it can be put back.
  d->saved_update_rects = d->UpdateRects;
  d->UpdateRects = gl_update_locked;
  return 0;
}

}  // namespace zyn::video

// ---- window manager ----------------------------------------------------

extern "C" void ZYN_WM_SetCaption(const char *title, const char *icon) {
  ZYN_VideoDevice *d = device();
  if (!d) return;
  if (title) {
    std::free(d->title);
    d->title = copy_text(title);
  }
  if (icon) {
    std::free(d->icon_title);
    d->icon_title = copy_text(icon);
  }
  // The back-end receives both stored texts even when only one has changed.
  if ((title || icon) && d->SetCaption) d->SetCaption(d, d->title, d->icon_title);
}

// Hands out the device's own strings, not copies. Callers must not free them, and a later
// ZYN_WM_SetCaption for the same text invalidates them.
extern "C" void ZYN_WM_GetCaption(char **title, char **icon) {
  ZYN_VideoDevice *d = device();
  if (title) *title = d ? d->title : nullptr;
  if (icon) *icon = d ? d->icon_title : nullptr;
}

extern "C" void ZYN_WM_SetIcon(ZYN_Surface *icon, uint8_t *mask) {
  ZYN_VideoDevice *d = device();
  if (!d || !icon || !d->SetIcon) return;
  if (mask) {
    d->SetIcon(d, icon, mask);
    return;
  }
  // One bit per pixel, with rows rounded up to whole bytes: a width of 33 gives (33 + 7) / 8 = 5
  // bytes.
  int stride = (icon->w + 7) / 8;
  size_t size = static_cast<size_t>(stride) * icon->h;
  // Asks for at least one byte, since malloc(0) may return null and would look like a lack of
  // memory.
  uint8_t *built = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  if (!built) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return;
  }
  // Every pixel starts visible; the loop only clears bits. An icon without transparency, with
  // 3-byte pixels, or that can't be locked therefore keeps a fully opaque mask.
  std::memset(built, 0xFF, size);
  bool keyed = icon->flags & ZYN_SURFACE_COLORKEY, alpha = icon->flags & ZYN_SURFACE_ALPHA;
  int bpp = icon->format->bytes_per_pixel;
  if ((keyed || alpha) && bpp != 3 && icon->pixels && ZYN_LockSurface(icon) == 0) {
    const uint8_t *pixels = static_cast<const uint8_t *>(icon->pixels);
    for (int y = 0; y < icon->h; ++y) {
      for (int x = 0; x < icon->w; ++x) {
        uint32_t p = zyn_read_pixel(pixels + static_cast<size_t>(y) * icon->pitch + x * bpp, bpp);
        bool clear = false;
        // One-byte pixels carry no alpha bits, so only the color key can hide them. For wider
        // pixels, alpha hides a pixel only when it is exactly zero.
        if (bpp == 1) clear = keyed && p == icon->format->color_key;
        else clear = (keyed && p == icon->format->color_key) ||
                     (alpha && icon->format->alpha_mask && (p & icon->format->alpha_mask) == 0);
        // The leftmost pixel is the highest bit. For x = 10 the byte is 1 and the bit is 0x80 >> 2
        // = 0x20, so the byte is masked with 0xDF.
        if (clear) built[y * stride + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      }
    }
    ZYN_UnlockSurface(icon);
  }
  d->SetIcon(d, icon, built);
  // The built mask lives only for this call, so a back-end must copy whatever it wants to keep.
  std::free(built);
}

extern "C" int ZYN_WM_IconifyWindow(void) {
  ZYN_VideoDevice *d = device();
  return d && d->IconifyWindow ? d->IconifyWindow(d) : 0;
}

// The stored grab is the caller's mode plus 2 while the screen is fullscreen, and each return
// strips that offset. A request of 1 in fullscreen reaches the back-end as 3 and is reported as 1.
extern "C" int ZYN_WM_GrabInput(int mode) {
  ZYN_VideoDevice *d = device();
  if (!d) return 0;
  if (mode == ZYN_GRAB_QUERY) return d->grab >= 2 ? d->grab - 2 : d->grab;
  ZYN_Surface *screen = d->screen;
  if (mode >= 2) mode -= 2;
  if (screen && (screen->flags & ZYN_MODE_FULLSCREEN)) mode += 2;
  if (!d->GrabInput) return d->grab >= 2 ? d->grab - 2 : d->grab;
  if (mode != d->grab) {
    int now = d->GrabInput(d, mode);
    // What the back-end reports is stored, not what was asked, so a refused grab leaves the old
    // state and skips the mouse recheck.
    if (now != d->grab) {
      d->grab = now;
      if (d->RecheckMouseMode) d->RecheckMouseMode(d);
    }
  }
  return d->grab >= 2 ? d->grab - 2 : d->grab;
}

extern "C" int ZYN_WM_ToggleFullScreen(ZYN_Surface *surface) {
  ZYN_VideoDevice *d = device();
  if (!d || !surface || surface != d->visible || !d->ToggleFullScreen) return 0;
  int on = (d->screen->flags & ZYN_MODE_FULLSCREEN) ? 0 : 1;
  if (!d->ToggleFullScreen(d, on)) return 0;
  // Flags flip only after the back-end has succeeded. The visible surface may be separate from the
  // screen and must then flip as well, but a shared one must not be flipped twice.
  d->screen->flags ^= ZYN_MODE_FULLSCREEN;
  if (d->visible != d->screen) d->visible->flags ^= ZYN_MODE_FULLSCREEN;
  // Reapplies the current grab so its fullscreen offset follows the new flag: a windowed grab of 1
  // is requested again as 3.
  ZYN_WM_GrabInput(ZYN_WM_GrabInput(ZYN_GRAB_QUERY));
  return 1;
}

extern "C" int ZYN_GetWMInfo(void *info) {
  ZYN_VideoDevice *d = device();
  if (!d || !d->GetWMInfo) return 0;
  // The back-end reports -1 for a record it cannot fill: that is a failure.
  int r = d->GetWMInfo(d, info);
  return r > 0 ? r : (r < 0 ? -1 : 0);
}

// ---- OpenGL ------------------------------------------------------------

extern "C" int ZYN_GL_LoadLibrary(const char *path) {
  ZYN_VideoDevice *d = device();
  if (!d) {
    ZYN_SetError("Video subsystem has not been initialized");
    return -1;
  }
  if (!d->GL_LoadLibrary) {
    ZYN_SetError("No dynamic GL support in video driver");
    return -1;
  }
  return d->GL_LoadLibrary(d, path);
}

extern "C" void *ZYN_GL_GetProcAddress(const char *name) {
  ZYN_VideoDevice *d = device();
  if (!d || !d->GL_GetProcAddress) {
    ZYN_SetError("No dynamic GL support in video driver");
    return nullptr;
  }
  if (!d->gl_loaded) {
    ZYN_SetError("No GL driver has been loaded");
    return nullptr;
  }
  return d->GL_GetProcAddress(d, name);
}

// Only records the request on the device; nothing is sent to the back-end here.
extern "C" int ZYN_GL_SetAttribute(int attribute, int value) {
  ZYN_VideoDevice *d = device();
  if (attribute < 0 || attribute >= ZYN_GL_ATTRIBUTE_COUNT) {
    ZYN_SetError("Unknown OpenGL attribute");
    return -1;
  }
  if (!d) {
    ZYN_SetError("Video subsystem has not been initialized");
    return -1;
  }
  d->gl_attributes[attribute] = value;
  return 0;
}

// Asks the back-end rather than reading the values stored by ZYN_GL_SetAttribute, so the two can
// differ. The output is zeroed first, giving callers a defined value when there is no hook.
extern "C" int ZYN_GL_GetAttribute(int attribute, int *value) {
  ZYN_VideoDevice *d = device();
  if (value) *value = 0;
  if (d && d->GL_GetAttribute && value) return d->GL_GetAttribute(d, attribute, value);
  ZYN_SetError("GL_GetAttribute not supported");
  return -1;
}

extern "C" void ZYN_GL_SwapBuffers(void) {
  ZYN_VideoDevice *d = device();
  if (d && d->screen && (d->screen->flags & ZYN_MODE_OPENGL)) {
    if (d->GL_SwapBuffers) d->GL_SwapBuffers(d);
  } else {
    ZYN_SetError("OpenGL video mode has not been set");
  }
}

// Calls nest: only the outermost saves and changes GL state, and each needs a matching
// ZYN_GL_Unlock.
extern "C" void ZYN_GL_Lock(void) {
  ZYN_VideoDevice *d = device();
  if (!d || !d->screen || !d->gl.PushAttrib) return;
  if (d->gl_lock_depth++ > 0) return;
  ZYN_GLFunctions &g = d->gl;
  ZYN_Surface *s = d->screen;
  // Both saves must come before any change below. They don't cover matrix contents, which is why
  // the matrices are pushed separately.
  g.PushAttrib(zyn::gl::kAllAttribBits);
  g.PushClientAttrib(zyn::gl::kClientPixelStoreBit);
  g.Enable(zyn::gl::kTexture2D);
  g.Enable(zyn::gl::kBlend);
  g.Disable(zyn::gl::kFog);
  g.Disable(zyn::gl::kAlphaTest);
  g.Disable(zyn::gl::kDepthTest);
  g.Disable(zyn::gl::kScissorTest);
  g.Disable(zyn::gl::kStencilTest);
  g.Disable(zyn::gl::kCullFace);
  g.BindTexture(zyn::gl::kTexture2D, d->gl_texture);
  g.TexEnvf(zyn::gl::kTextureEnv, zyn::gl::kTextureEnvMode, static_cast<float>(zyn::gl::kModulate));
  g.TexParameteri(zyn::gl::kTexture2D, zyn::gl::kTextureMinFilter, zyn::gl::kNearest);
  g.TexParameteri(zyn::gl::kTexture2D, zyn::gl::kTextureMagFilter, zyn::gl::kNearest);
  g.TexParameteri(zyn::gl::kTexture2D, zyn::gl::kTextureWrapS, zyn::gl::kRepeat);
  g.TexParameteri(zyn::gl::kTexture2D, zyn::gl::kTextureWrapT, zyn::gl::kRepeat);
  int bpp = s->format ? s->format->bytes_per_pixel : 4;
  // Row length is counted in pixels, so a pitch of 1280 at 2 bytes gives 640. It lets GL step over
  // the rest of a surface row when uploading a narrower tile.
  g.PixelStorei(zyn::gl::kUnpackRowLength, s->pitch / (bpp ? bpp : 1));
  // In the 32-bit format, surface pixels with zero alpha let the GL scene beneath show through.
  g.BlendFunc(zyn::gl::kSrcAlpha, zyn::gl::kOneMinusSrcAlpha);
  g.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  g.Viewport(0, 0, s->w, s->h);
  g.MatrixMode(zyn::gl::kProjection);
  g.PushMatrix();
  g.LoadIdentity();
  // Passing the height as bottom and 0 as top puts the origin at the top left, so vertices can use
  // surface coordinates directly.
  g.Ortho(0.0, static_cast<double>(s->w), static_cast<double>(s->h), 0.0, 0.0, 1.0);
  g.MatrixMode(zyn::gl::kModelView);
  g.PushMatrix();
  g.LoadIdentity();
}

extern "C" void ZYN_GL_Unlock(void) {
  ZYN_VideoDevice *d = device();
  if (!d || !d->gl.PopAttrib || d->gl_lock_depth <= 0) return;
  if (--d->gl_lock_depth > 0) return;
  ZYN_GLFunctions &g = d->gl;
  // Undoes the lock in reverse. Attributes come last because they also restore the caller's matrix
  // mode.
  g.MatrixMode(zyn::gl::kModelView);
  g.PopMatrix();
  g.MatrixMode(zyn::gl::kProjection);
  g.PopMatrix();
  g.PopClientAttrib();
  g.PopAttrib();
}

// Relies on the texture binding, row length and projection set by ZYN_GL_Lock, so it must be
// called between lock and unlock.
extern "C" void ZYN_GL_UpdateRects(int count, ZYN_Rect *rects) {
  ZYN_VideoDevice *d = device();
  if (!d || !d->screen || !d->gl.TexSubImage2D || !rects || count <= 0) return;
  ZYN_GLFunctions &g = d->gl;
  ZYN_Surface *s = d->screen;
  int bpp = s->format->bytes_per_pixel;
  for (int i = 0; i < count; ++i) {
    // Only the part of the rectangle inside the emulated screen is uploaded.
    int x0 = rects[i].x < 0 ? 0 : rects[i].x, y0 = rects[i].y < 0 ? 0 : rects[i].y;
    // Computed from the unclipped origin: x = -10 with w = 50 gives 0 to 40. A rectangle wholly
    // outside ends at or before its start, and the loops skip it.
    int x1 = rects[i].x + rects[i].w, y1 = rects[i].y + rects[i].h;
    if (x1 > s->w) x1 = s->w;
    if (y1 > s->h) y1 = s->h;
    // A 640-pixel width is split into tiles of 256, 256 and 128. All share one texture, so each is
    // uploaded and drawn before the next overwrites it.
    for (int tx = x0; tx < x1; tx += kTextureSide) {
      int tw = x1 - tx < kTextureSide ? x1 - tx : kTextureSide;
      for (int ty = y0; ty < y1; ty += kTextureSide) {
        int th = y1 - ty < kTextureSide ? y1 - ty : kTextureSide;
        const uint8_t *pixels = static_cast<const uint8_t *>(s->pixels) +
                                static_cast<size_t>(ty) * s->pitch + static_cast<size_t>(tx) * bpp;
        g.Flush();
        if (d->gl_texture_32bit)
          g.TexSubImage2D(zyn::gl::kTexture2D, 0, 0, 0, tw, th, zyn::gl::kRGBA,
                          zyn::gl::kUnsignedByte, pixels);
        else
          g.TexSubImage2D(zyn::gl::kTexture2D, 0, 0, 0, tw, th, zyn::gl::kRGB,
                          zyn::gl::kUnsignedShort565, pixels);
        g.Flush();
        // A partial tile fills only a corner of the texture, so the coordinates stop at its edge:
        // 128 / 256 = 0.5.
        float u = static_cast<float>(tw) / kTextureSide, v = static_cast<float>(th) / kTextureSide;
        // The corners go top left, top right, bottom left, bottom right, so the strip's two
        // triangles share a diagonal and cover the tile.
        g.Begin(zyn::gl::kTriangleStrip);
        g.TexCoord2f(0.0f, 0.0f);
        g.Vertex2i(tx, ty);
        g.TexCoord2f(u, 0.0f);
        g.Vertex2i(tx + tw, ty);
        g.TexCoord2f(0.0f, v);
        g.Vertex2i(tx, ty + th);
        g.TexCoord2f(u, v);
        g.Vertex2i(tx + tw, ty + th);
        g.End();
      }
    }
  }
}
