// OpenGL through WGL for the Windows video back-ends (video_wgl.cpp).
#pragma once

#include "zyn/backends/win32/window.h"

namespace zyn::win32 {

int gl_load_library(ZYN_VideoDevice *d, const char *path);
void *gl_get_proc_address(ZYN_VideoDevice *d, const char *name);
int gl_get_attribute(ZYN_VideoDevice *d, int attribute, int *value);
int gl_activate_context(ZYN_VideoDevice *d);
void gl_swap_buffers(ZYN_VideoDevice *d);
// Creates the context on the application window for an OpenGL mode; 0 or
// -1 with the error stored.
int gl_setup(ZYN_VideoDevice *d);
// Deletes the context and releases the window's device context.
void gl_shutdown(ZYN_VideoDevice *d);
// gl_shutdown, then unloads the library.
void gl_unload(ZYN_VideoDevice *d);
// The current rendering context or null.
void *gl_context();

}  // namespace zyn::win32
