#ifndef ZYN_ZYN_DISPLAY_H
#define ZYN_ZYN_DISPLAY_H

/* The video device: display modes, screen updates and flips, palettes,
   gamma, display formats, the mouse cursor, the window manager, OpenGL and
   YUV overlays. */

#include <stddef.h>
#include <stdint.h>

#include "zyn/zyn_core.h"
#include "zyn/zyn_export.h"
#include "zyn/zyn_video.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Capability bits of ZYN_VideoInfo.caps. */
#define ZYN_VIDEO_HW_AVAILABLE 0x0001u
#define ZYN_VIDEO_WM_AVAILABLE 0x0002u
#define ZYN_VIDEO_BLIT_HW 0x0200u
/* The three software bits are the three hardware bits shifted left by 3, for example 0x0400 << 3 =
   0x2000, so a change to one group should keep this relation. */
#define ZYN_VIDEO_BLIT_HW_CC 0x0400u
#define ZYN_VIDEO_BLIT_HW_A 0x0800u
#define ZYN_VIDEO_BLIT_SW 0x1000u
#define ZYN_VIDEO_BLIT_SW_CC 0x2000u
#define ZYN_VIDEO_BLIT_SW_A 0x4000u
#define ZYN_VIDEO_BLIT_FILL 0x8000u

typedef struct ZYN_VideoInfo {
  uint32_t caps;
  uint32_t video_memory_kb;
  /* A pointer and not a copy: the const on the result of ZYN_GetVideoInfo protects this field but
     not the format record behind it. */
  ZYN_PixelFormat *display_format;
  int32_t mode_width;
  int32_t mode_height;
} ZYN_VideoInfo;

/* Video-mode flags (beside the surface flags). */
#define ZYN_MODE_OPENGL 0x00000002u
/* Holds the ZYN_MODE_OPENGL bit plus 0x8. A plain nonzero test also succeeds for 0x2 alone, so
   compare (flags & ZYN_MODE_GLBLIT) == ZYN_MODE_GLBLIT. */
#define ZYN_MODE_GLBLIT 0x0000000Au
#define ZYN_MODE_RESIZABLE 0x00000010u
#define ZYN_MODE_NOFRAME 0x00000020u
#define ZYN_MODE_ANY_DEPTH 0x10000000u
#define ZYN_MODE_HW_PALETTE 0x20000000u
#define ZYN_MODE_DOUBLE_BUFFER 0x40000000u
/* This is the top bit of the word. Keep flags in uint32_t, since in a signed 32-bit int the value
   would be negative. */
#define ZYN_MODE_FULLSCREEN 0x80000000u

/* ZYN_ListModes' answer when every size is possible. */
#define ZYN_ANY_MODE ((ZYN_Rect **)-1)

/* Palette selectors of ZYN_SetPalette. */
#define ZYN_LOGICAL_PALETTE 1
/* The selectors 1 and 2 are separate bits, so 1 | 2 = 3 can name both palettes in one argument. */
#define ZYN_PHYSICAL_PALETTE 2

ZYN_EXPORT int ZYN_VideoInit(const char *driver_name, uint32_t flags);
ZYN_EXPORT void ZYN_VideoQuit(void);
ZYN_EXPORT char *ZYN_VideoDriverName(char *buffer, int size);
ZYN_EXPORT ZYN_Surface *ZYN_GetVideoSurface(void);
ZYN_EXPORT const ZYN_VideoInfo *ZYN_GetVideoInfo(void);
/* The answer can be ZYN_ANY_MODE, which is neither null nor a real list. Compare against it and
   against null before reading an entry. */
ZYN_EXPORT ZYN_Rect **ZYN_ListModes(ZYN_PixelFormat *format, uint32_t flags);
ZYN_EXPORT int ZYN_VideoModeOK(int width, int height, int depth, uint32_t flags);
ZYN_EXPORT ZYN_Surface *ZYN_SetVideoMode(int width, int height, int depth, uint32_t flags);
ZYN_EXPORT ZYN_Surface *ZYN_DisplayFormat(ZYN_Surface *surface);
ZYN_EXPORT ZYN_Surface *ZYN_DisplayFormatAlpha(ZYN_Surface *surface);
/* Coordinates are full ints here, while ZYN_Rect holds 16-bit fields, so values that fit this call
   may not fit a rectangle passed to ZYN_UpdateRects. */
ZYN_EXPORT void ZYN_UpdateRect(ZYN_Surface *screen, int x, int y, uint32_t w, uint32_t h);
ZYN_EXPORT void ZYN_UpdateRects(ZYN_Surface *screen, int count, ZYN_Rect *rects);
ZYN_EXPORT int ZYN_Flip(ZYN_Surface *screen);
ZYN_EXPORT int ZYN_SetPalette(ZYN_Surface *surface, int which, ZYN_Color *colors, int first,
                              int count);
ZYN_EXPORT int ZYN_SetColors(ZYN_Surface *surface, ZYN_Color *colors, int first, int count);
ZYN_EXPORT int ZYN_SetGamma(float red, float green, float blue);
/* The tables come without a length, so a caller must supply arrays of the size the implementation
   reads; the same holds for those ZYN_GetGammaRamp writes. */
ZYN_EXPORT int ZYN_SetGammaRamp(const uint16_t *red, const uint16_t *green, const uint16_t *blue);
ZYN_EXPORT int ZYN_GetGammaRamp(uint16_t *red, uint16_t *green, uint16_t *blue);

/* YUV overlays. */
#define ZYN_YV12_OVERLAY 0x32315659u
/* The overlay codes are four-character codes with the first letter in the lowest byte: 0x56555949
   holds 49 59 55 56, which is "IYUV". YV12 and IYUV differ in the order of their two chroma
   planes. */
#define ZYN_IYUV_OVERLAY 0x56555949u
#define ZYN_YUY2_OVERLAY 0x32595559u
#define ZYN_UYVY_OVERLAY 0x59565955u
#define ZYN_YVYU_OVERLAY 0x55595659u

/* Only declared, so code using this header can hold a pointer to the operations table but cannot
   depend on its layout. */
struct ZYN_YUVOverlayOps;

typedef struct ZYN_YUVOverlay {
  uint32_t format;
  int32_t w, h;
  int32_t planes;
  /* pitches and pixels are parallel arrays indexed by plane: row y of plane p starts at pixels[p]
     + y * pitches[p]. */
  uint16_t *pitches;
  uint8_t **pixels;
  const struct ZYN_YUVOverlayOps *ops;
  void *driver_data;
  uint32_t hw_overlay;
} ZYN_YUVOverlay;

ZYN_EXPORT ZYN_YUVOverlay *ZYN_CreateYUVOverlay(int w, int h, uint32_t format,
                                                ZYN_Surface *display);
ZYN_EXPORT int ZYN_LockYUVOverlay(ZYN_YUVOverlay *overlay);
ZYN_EXPORT void ZYN_UnlockYUVOverlay(ZYN_YUVOverlay *overlay);
ZYN_EXPORT int ZYN_DisplayYUVOverlay(ZYN_YUVOverlay *overlay, ZYN_Rect *to_rect);
ZYN_EXPORT void ZYN_FreeYUVOverlay(ZYN_YUVOverlay *overlay);

/* The mouse cursor. */
struct ZYN_PlatformCursor;

typedef struct ZYN_Cursor {
  ZYN_Rect area;
  int16_t hotspot_x, hotspot_y;
  uint8_t *data;
  uint8_t *mask;
  uint8_t *save[2];
  struct ZYN_PlatformCursor *platform_cursor;
} ZYN_Cursor;

/* Lies outside the two settings, so one call can either ask for the state or change it;
   ZYN_GRAB_QUERY works the same way. */
#define ZYN_CURSOR_QUERY (-1)
#define ZYN_CURSOR_HIDE 0
#define ZYN_CURSOR_SHOW 1

/* No buffer length is passed for data and mask, so both must be large enough for the w and h
   given. */
ZYN_EXPORT ZYN_Cursor *ZYN_CreateCursor(uint8_t *data, uint8_t *mask, int w, int h,
                                        int hotspot_x, int hotspot_y);
ZYN_EXPORT void ZYN_SetCursor(ZYN_Cursor *cursor);
ZYN_EXPORT ZYN_Cursor *ZYN_GetCursor(void);
ZYN_EXPORT void ZYN_FreeCursor(ZYN_Cursor *cursor);
ZYN_EXPORT int ZYN_ShowCursor(int toggle);
/* Unsigned 16-bit coordinates: an argument of -1 arrives as 65535, so clamp negative positions
   first. */
ZYN_EXPORT void ZYN_WarpMouse(uint16_t x, uint16_t y);

/* Window manager. */
#define ZYN_GRAB_QUERY (-1)
#define ZYN_GRAB_OFF 0
#define ZYN_GRAB_ON 1

ZYN_EXPORT void ZYN_WM_SetCaption(const char *title, const char *icon);
ZYN_EXPORT void ZYN_WM_GetCaption(char **title, char **icon);
ZYN_EXPORT void ZYN_WM_SetIcon(ZYN_Surface *icon, uint8_t *mask);
ZYN_EXPORT int ZYN_WM_IconifyWindow(void);
ZYN_EXPORT int ZYN_WM_ToggleFullScreen(ZYN_Surface *surface);
ZYN_EXPORT int ZYN_WM_GrabInput(int mode);
/* The untyped pointer gives no compile-time check; on Windows it must point to a ZYN_WMInfo. */
ZYN_EXPORT int ZYN_GetWMInfo(void *info);

#if defined(_WIN32)
/* The record ZYN_GetWMInfo fills on Windows. Set version to the header's
   ZYN_MAJOR_VERSION, ZYN_MINOR_VERSION and ZYN_PATCHLEVEL first;
   gl_context is filled for versions from 1.2.5 on. */
typedef struct ZYN_WMInfo {
  /* ZYN_Version is defined in zyn_core.h, which has to be included ahead of this header in Windows
     builds. */
  ZYN_Version version;
  void *window;     /* the application window's HWND */
  void *gl_context; /* the OpenGL rendering context (HGLRC), or null */
} ZYN_WMInfo;

/* The application's window class: registered once (further calls count),
   released by as many ZYN_UnregisterApp calls. name null: "ZYN_app". */
ZYN_EXPORT int ZYN_RegisterApp(char *name, uint32_t style, void *instance);
ZYN_EXPORT void ZYN_UnregisterApp(void);
/* The module instance the window class is registered for (default: the
   process's own). */
ZYN_EXPORT void ZYN_SetModuleHandle(void *instance);
#else
/* The record ZYN_GetWMInfo fills with the X11 video back-end. Set version to
   the header's ZYN_MAJOR_VERSION, ZYN_MINOR_VERSION and ZYN_PATCHLEVEL
   first; gl_context is filled for versions from 1.2.5 on. */
typedef struct ZYN_WMInfo {
  ZYN_Version version;
  void *display;          /* the X display connection (Display *) */
  unsigned long window;   /* the window drawn into (an X Window) */
  void *gl_context;       /* the GLX rendering context, or null */
} ZYN_WMInfo;
#endif

/* OpenGL attributes. */
#define ZYN_GL_RED_SIZE 0
#define ZYN_GL_GREEN_SIZE 1
#define ZYN_GL_BLUE_SIZE 2
#define ZYN_GL_ALPHA_SIZE 3
#define ZYN_GL_BUFFER_SIZE 4
#define ZYN_GL_DOUBLEBUFFER 5
#define ZYN_GL_DEPTH_SIZE 6
#define ZYN_GL_STENCIL_SIZE 7
#define ZYN_GL_ACCUM_RED_SIZE 8
#define ZYN_GL_ACCUM_GREEN_SIZE 9
#define ZYN_GL_ACCUM_BLUE_SIZE 10
#define ZYN_GL_ACCUM_ALPHA_SIZE 11
#define ZYN_GL_STEREO 12
#define ZYN_GL_MULTISAMPLEBUFFERS 13
#define ZYN_GL_MULTISAMPLESAMPLES 14
#define ZYN_GL_ACCELERATED_VISUAL 15
#define ZYN_GL_SWAP_CONTROL 16
#define ZYN_GL_ATTRIBUTE_COUNT 17

ZYN_EXPORT int ZYN_GL_LoadLibrary(const char *path);
/* Cast the result to the exact function type, calling convention included, before calling through
   it. */
ZYN_EXPORT void *ZYN_GL_GetProcAddress(const char *name);
ZYN_EXPORT int ZYN_GL_SetAttribute(int attribute, int value);
ZYN_EXPORT int ZYN_GL_GetAttribute(int attribute, int *value);
ZYN_EXPORT void ZYN_GL_SwapBuffers(void);
ZYN_EXPORT void ZYN_GL_UpdateRects(int count, ZYN_Rect *rects);
ZYN_EXPORT void ZYN_GL_Lock(void);
ZYN_EXPORT void ZYN_GL_Unlock(void);

#ifdef __cplusplus
}
#endif

#endif
