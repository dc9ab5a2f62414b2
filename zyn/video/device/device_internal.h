// The video device record through which the portable display layer talks to
// one back-end, the back-end table, and the internal operations the cursor,
// window-manager, OpenGL, overlay and event code share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zyn/video/video_internal.h"
#include "zyn/zyn_display.h"
#include "zyn/zyn_events.h"

struct ZYN_VideoDevice;

// The OpenGL functions the emulated 2D mode draws with.
struct ZYN_GLFunctions {
  void (*Begin)(unsigned mode);
  void (*BindTexture)(unsigned target, unsigned texture);
  void (*BlendFunc)(unsigned s, unsigned d);
  void (*Color4f)(float r, float g, float b, float a);
  void (*Disable)(unsigned cap);
  void (*Enable)(unsigned cap);
  void (*End)(void);
  void (*Flush)(void);
  void (*GenTextures)(int n, unsigned *textures);
  const unsigned char *(*GetString)(unsigned name);
  void (*LoadIdentity)(void);
  void (*MatrixMode)(unsigned mode);
  void (*Ortho)(double l, double r, double b, double t, double n, double f);
  void (*PixelStorei)(unsigned pname, int param);
  void (*PopAttrib)(void);
  void (*PopClientAttrib)(void);
  void (*PopMatrix)(void);
  void (*PushAttrib)(unsigned mask);
  void (*PushClientAttrib)(unsigned mask);
  void (*PushMatrix)(void);
  void (*TexCoord2f)(float s, float t);
  void (*TexEnvf)(unsigned target, unsigned pname, float param);
  void (*TexImage2D)(unsigned target, int level, int internal_format, int w, int h, int border,
                     unsigned format, unsigned type, const void *pixels);
  void (*TexParameteri)(unsigned target, unsigned pname, int param);
  void (*TexSubImage2D)(unsigned target, int level, int x, int y, int w, int h, unsigned format,
                        unsigned type, const void *pixels);
  void (*Vertex2i)(int x, int y);
  void (*Viewport)(int x, int y, int w, int h);
};

// OpenGL constants used by the emulated 2D mode.
namespace zyn::gl {
constexpr unsigned kTriangleStrip = 0x0005;
constexpr unsigned kTexture2D = 0x0DE1;
constexpr unsigned kBlend = 0x0BE2;
constexpr unsigned kFog = 0x0B60;
constexpr unsigned kAlphaTest = 0x0BC0;
constexpr unsigned kDepthTest = 0x0B71;
constexpr unsigned kScissorTest = 0x0C11;
constexpr unsigned kStencilTest = 0x0B90;
constexpr unsigned kCullFace = 0x0B44;
constexpr unsigned kAllAttribBits = 0x000FFFFF;
constexpr unsigned kClientPixelStoreBit = 0x00000001;
constexpr unsigned kTextureEnv = 0x2300;
constexpr unsigned kTextureEnvMode = 0x2200;
constexpr unsigned kModulate = 0x2100;
constexpr unsigned kTextureMinFilter = 0x2801;
constexpr unsigned kTextureMagFilter = 0x2800;
constexpr unsigned kNearest = 0x2600;
constexpr unsigned kTextureWrapS = 0x2802;
constexpr unsigned kTextureWrapT = 0x2803;
constexpr unsigned kRepeat = 0x2901;
constexpr unsigned kUnpackRowLength = 0x0CF2;
constexpr unsigned kSrcAlpha = 0x0302;
constexpr unsigned kOneMinusSrcAlpha = 0x0303;
constexpr unsigned kProjection = 0x1701;
constexpr unsigned kModelView = 0x1700;
constexpr unsigned kRGB = 0x1907;
constexpr unsigned kRGBA = 0x1908;
constexpr unsigned kUnsignedByte = 0x1401;
constexpr unsigned kUnsignedShort565 = 0x8363;
constexpr unsigned kVersion = 0x1F02;
constexpr unsigned kExtensions = 0x1F03;
}  // namespace zyn::gl

struct ZYN_VideoDevice {
  // Operations, in slot order; optional ones may be null.
  const char *name;
  int (*VideoInit)(ZYN_VideoDevice *d, ZYN_PixelFormat *vformat);
  ZYN_Rect **(*ListModes)(ZYN_VideoDevice *d, ZYN_PixelFormat *format, uint32_t flags);
  ZYN_Surface *(*SetVideoMode)(ZYN_VideoDevice *d, ZYN_Surface *current, int width, int height,
                               int bpp, uint32_t flags);
  int (*ToggleFullScreen)(ZYN_VideoDevice *d, int on);
  void (*RefreshMouse)(ZYN_VideoDevice *d);
  ZYN_YUVOverlay *(*CreateYUVOverlay)(ZYN_VideoDevice *d, int width, int height, uint32_t format,
                                      ZYN_Surface *display);
  int (*SetColors)(ZYN_VideoDevice *d, int first, int count, ZYN_Color *colors);
  void (*UpdateRects)(ZYN_VideoDevice *d, int count, ZYN_Rect *rects);
  void (*VideoQuit)(ZYN_VideoDevice *d);
  int (*AllocDeviceSurface)(ZYN_VideoDevice *d, ZYN_Surface *s);
  int (*CheckDeviceBlit)(ZYN_VideoDevice *d, ZYN_Surface *src, ZYN_Surface *dst);
  int (*FillDeviceRect)(ZYN_VideoDevice *d, ZYN_Surface *dst, ZYN_Rect *rect, uint32_t color);
  int (*SetDeviceColorKey)(ZYN_VideoDevice *d, ZYN_Surface *s, uint32_t key);
  int (*SetDeviceAlpha)(ZYN_VideoDevice *d, ZYN_Surface *s, uint8_t alpha);
  int (*LockDeviceSurface)(ZYN_VideoDevice *d, ZYN_Surface *s);
  void (*UnlockDeviceSurface)(ZYN_VideoDevice *d, ZYN_Surface *s);
  int (*FlipDeviceSurface)(ZYN_VideoDevice *d, ZYN_Surface *s);
  void (*FreeDeviceSurface)(ZYN_VideoDevice *d, ZYN_Surface *s);
  int (*SetGamma)(ZYN_VideoDevice *d, float red, float green, float blue);
  int (*GetGamma)(ZYN_VideoDevice *d, float *red, float *green, float *blue);
  int (*SetGammaRamp)(ZYN_VideoDevice *d, uint16_t *ramp);
  int (*GetGammaRamp)(ZYN_VideoDevice *d, uint16_t *ramp);
  int (*GL_LoadLibrary)(ZYN_VideoDevice *d, const char *path);
  void *(*GL_GetProcAddress)(ZYN_VideoDevice *d, const char *name);
  int (*GL_GetAttribute)(ZYN_VideoDevice *d, int attribute, int *value);
  int (*GL_ActivateContext)(ZYN_VideoDevice *d);
  void (*GL_SwapBuffers)(ZYN_VideoDevice *d);
  void (*SetCaption)(ZYN_VideoDevice *d, const char *title, const char *icon);
  void (*SetIcon)(ZYN_VideoDevice *d, ZYN_Surface *icon, uint8_t *mask);
  int (*IconifyWindow)(ZYN_VideoDevice *d);
  int (*GrabInput)(ZYN_VideoDevice *d, int mode);
  int (*GetWMInfo)(ZYN_VideoDevice *d, void *info);
  void (*DropPlatformCursor)(ZYN_VideoDevice *d, ZYN_PlatformCursor *cursor);
  ZYN_PlatformCursor *(*BuildPlatformCursor)(ZYN_VideoDevice *d, uint8_t *data, uint8_t *mask,
                                             int w, int h, int hot_x, int hot_y);
  int (*ShowPlatformCursor)(ZYN_VideoDevice *d, ZYN_PlatformCursor *cursor);
  void (*WarpPlatformCursor)(ZYN_VideoDevice *d, uint16_t x, uint16_t y);
  void (*MovePlatformCursor)(ZYN_VideoDevice *d, int x, int y);
  void (*RecheckMouseMode)(ZYN_VideoDevice *d);
  void (*BuildKeyTable)(ZYN_VideoDevice *d);
  void (*PumpEvents)(ZYN_VideoDevice *d);

  // State.
  ZYN_VideoInfo info;
  ZYN_PixelFormat *alpha_display_format;
  ZYN_GLFunctions gl;
  ZYN_Surface *screen;
  ZYN_Surface *shadow;
  ZYN_Surface *visible;
  ZYN_Palette *physical_palette;
  ZYN_Color *gamma_colors;
  uint16_t *gamma;
  char *title;
  char *icon_title;
  int32_t offset_x, offset_y;
  int32_t grab;
  int32_t gl_attributes[ZYN_GL_ATTRIBUTE_COUNT];
  int gl_loaded;
  unsigned gl_texture;
  int gl_texture_32bit;
  void *driver_data;

  // Bookkeeping of the portable layer.
  void (*free_device)(ZYN_VideoDevice *d);  // releases the record itself
  int gl_lock_depth;
  // The back-end's own UpdateRects while the emulated 2D OpenGL mode
  // replaces it.
  void (*saved_update_rects)(ZYN_VideoDevice *d, int count, ZYN_Rect *rects);
  ZYN_VideoHooks hooks;  // what the surface code sees of this device
};

// The operations of an overlay (the software one's, or a back-end's).
struct ZYN_YUVOverlayOps {
  int (*Lock)(ZYN_VideoDevice *d, ZYN_YUVOverlay *o);
  void (*Unlock)(ZYN_VideoDevice *d, ZYN_YUVOverlay *o);
  int (*Display)(ZYN_VideoDevice *d, ZYN_YUVOverlay *o, ZYN_Rect *src, ZYN_Rect *dst);
  void (*Free)(ZYN_VideoDevice *d, ZYN_YUVOverlay *o);
};

// One entry of the back-end table.
struct ZYN_VideoBackendEntry {
  const char *name;
  const char *description;
  int (*available)(void);
  ZYN_VideoDevice *(*create)(int device_index);
};

// The dummy back-end (zyn/backends/dummy/video_dummy.cpp).
extern const ZYN_VideoBackendEntry zyn_dummy_video_backend;
#ifdef _WIN32
// The GDI back-end (zyn/backends/win32/video_gdi.cpp).
extern const ZYN_VideoBackendEntry zyn_windib_video_backend;
// The DirectDraw back-end (zyn/backends/directx/video_ddraw.cpp).
extern const ZYN_VideoBackendEntry zyn_directx_video_backend;
#else
// The X11 back-end (zyn/backends/x11/video_x11.cpp).
extern const ZYN_VideoBackendEntry zyn_x11_video_backend;
#endif

namespace zyn::video {

// The current device, or null.
ZYN_VideoDevice *current_device();

// Replaces the back-end table (a null-terminated list; null restores the
// built-in table). Used by the tests to plug in back-ends of their own.
void set_backend_table(const ZYN_VideoBackendEntry *const *table);

// Re-publishes the device's screen, shadow and offsets to the surface code.
void sync_hooks(ZYN_VideoDevice *d);

// A freshly allocated, zeroed device record freed by free().
ZYN_VideoDevice *alloc_device();
// A zeroed device record whose driver_data points at driver_size zeroed
// bytes; null, with the error set, when memory runs out. free_device_data
// (the record's free_device) frees both.
ZYN_VideoDevice *alloc_device(size_t driver_size);
void free_device_data(ZYN_VideoDevice *d);

// Gamma ramp of one channel for a gamma value.
void gamma_ramp(float gamma, uint16_t *ramp);
// Gamma value estimated from a ramp.
float gamma_from_ramp(const uint16_t *ramp);

// Cursor layer (cursor.cpp).
int cursor_start();
void cursor_stop();
void cursor_move(int x, int y);
void cursor_draw(ZYN_Surface *surface);
void cursor_erase(ZYN_Surface *surface);
void cursor_reset();
void cursor_palette_changed();
bool cursor_software_shown();
void cursor_clear_software();
// Cursor state bits.
constexpr int kCursorVisible = 0x01;
constexpr int kCursorSoftware = 0x10;
int cursor_state();

// Window manager and OpenGL (wm_gl.cpp).
void gl_reset_attributes(ZYN_VideoDevice *d);
int gl_fetch_functions(ZYN_VideoDevice *d);
int gl_setup_emulation(ZYN_VideoDevice *d, int bpp, uint32_t flags);

}  // namespace zyn::video
