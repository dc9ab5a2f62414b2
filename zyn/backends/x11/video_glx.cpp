// OpenGL for the "x11" video back-end through GLX, loaded by name at run
// time: the visual chosen from the attributes, one context on the window,
// double buffering and the swap interval where an extension offers it.
#ifndef _WIN32

#include <cstring>

#include "zyn/backends/x11/x11_video.h"

namespace zyn::x11 {

namespace {

// Finds a whole name in the space-separated extension list. strstr also hits longer names: looking
// for "GLX_EXT_swap_control" in "GLX_EXT_swap_control_tear" leaves p[n] at '_', so that hit is
// passed over and the search resumes behind it. A null list counts as having no extensions.
bool has_extension(const char *list, const char *name) {
  if (!list) return false;
  size_t n = std::strlen(name);
  for (const char *p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    bool starts = p == list || p[-1] == ' ';
    bool ends = p[n] == '\0' || p[n] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// A non-null result does not prove that the driver implements the function, so gl_create_context
// asks has_extension before each look-up.
void *glx_proc(X11Video *h, const char *name) {
  return h->glx.glXGetProcAddressARB(reinterpret_cast<const unsigned char *>(name));
}

}  // namespace

int gl_load_library(ZYN_VideoDevice *d, const char *path) {
  X11Video *h = state(d);
  // A live context was made through the loaded library's function pointers, so the library may not
  // be swapped under it.
  if (h->gl_context) {
    ZYN_SetError("OpenGL context already created");
    return -1;
  }
  // Also frees the old visual and clears gl_loaded, so a load that fails below leaves the device
  // marked as unloaded.
  if (h->glx.library) gl_unload(d);
  if (glx_load(&h->glx, path) < 0) return -1;
  int error_base = 0, event_base = 0;
  // Loading the client library says nothing about the server, which must support the GLX extension
  // itself.
  if (!h->glx.glXQueryExtension(h->display, &error_base, &event_base)) {
    glx_unload(&h->glx);
    ZYN_SetError("GLX is not available on the X server");
    return -1;
  }
  d->gl_loaded = 1;
  return 0;
}

void *gl_get_proc_address(ZYN_VideoDevice *d, const char *name) {
  X11Video *h = state(d);
  if (!h->glx.library) {
    ZYN_SetError("No GL driver has been loaded");
    return nullptr;
  }
  // The library's own exports first: the GLX look-up answers for any name.
  void *f = ZYN_LoadFunction(h->glx.library, name);
  if (!f) f = glx_proc(h, name);
  if (!f) ZYN_SetError("No such GL function: %s", name);
  return f;
}

// Leaves the chosen visual in h->gl_visual, which gl_create_context and gl_get_attribute rely on,
// so it has to run before them. The visual is Xlib memory owned here: it is freed on the next
// choice or in gl_destroy_context.
int gl_choose_visual(ZYN_VideoDevice *d) {
  X11Video *h = state(d);
  if (h->gl_visual) {
    h->x->XFree(h->gl_visual);
    h->gl_visual = nullptr;
  }
  const int32_t *a = d->gl_attributes;
  // With every optional attribute present the list takes 31 entries and the terminator, so 64
  // leaves room for about as many again.
  int list[64];
  int n = 0;
  // In this list boolean attributes (RGBA, double buffer, stereo) count by being present and take
  // no value; the others are followed by their minimum.
  list[n++] = kGLX_RGBA;
  list[n++] = kGLX_RED_SIZE, list[n++] = a[ZYN_GL_RED_SIZE];
  list[n++] = kGLX_GREEN_SIZE, list[n++] = a[ZYN_GL_GREEN_SIZE];
  list[n++] = kGLX_BLUE_SIZE, list[n++] = a[ZYN_GL_BLUE_SIZE];
  if (a[ZYN_GL_ALPHA_SIZE]) list[n++] = kGLX_ALPHA_SIZE, list[n++] = a[ZYN_GL_ALPHA_SIZE];
  if (a[ZYN_GL_BUFFER_SIZE]) list[n++] = kGLX_BUFFER_SIZE, list[n++] = a[ZYN_GL_BUFFER_SIZE];
  if (a[ZYN_GL_DOUBLEBUFFER]) list[n++] = kGLX_DOUBLEBUFFER;
  list[n++] = kGLX_DEPTH_SIZE, list[n++] = a[ZYN_GL_DEPTH_SIZE];
  if (a[ZYN_GL_STENCIL_SIZE]) list[n++] = kGLX_STENCIL_SIZE, list[n++] = a[ZYN_GL_STENCIL_SIZE];
  if (a[ZYN_GL_ACCUM_RED_SIZE])
    list[n++] = kGLX_ACCUM_RED_SIZE, list[n++] = a[ZYN_GL_ACCUM_RED_SIZE];
  if (a[ZYN_GL_ACCUM_GREEN_SIZE])
    list[n++] = kGLX_ACCUM_GREEN_SIZE, list[n++] = a[ZYN_GL_ACCUM_GREEN_SIZE];
  if (a[ZYN_GL_ACCUM_BLUE_SIZE])
    list[n++] = kGLX_ACCUM_BLUE_SIZE, list[n++] = a[ZYN_GL_ACCUM_BLUE_SIZE];
  if (a[ZYN_GL_ACCUM_ALPHA_SIZE])
    list[n++] = kGLX_ACCUM_ALPHA_SIZE, list[n++] = a[ZYN_GL_ACCUM_ALPHA_SIZE];
  if (a[ZYN_GL_STEREO]) list[n++] = kGLX_STEREO;
  if (a[ZYN_GL_MULTISAMPLEBUFFERS])
    list[n++] = kGLX_SAMPLE_BUFFERS, list[n++] = a[ZYN_GL_MULTISAMPLEBUFFERS];
  if (a[ZYN_GL_MULTISAMPLESAMPLES])
    list[n++] = kGLX_SAMPLES, list[n++] = a[ZYN_GL_MULTISAMPLESAMPLES];
  const char *ext = h->glx.glXQueryExtensionsString(h->display, h->screen);
  int caveat_at = -1;
  // A negative setting means no preference. The caveat token is valid only with the rating
  // extension; without it the unknown token would make glXChooseVisual fail.
  if (a[ZYN_GL_ACCELERATED_VISUAL] >= 0 && has_extension(ext, "GLX_EXT_visual_rating")) {
    // The caveat pair must stay last, because the retry cuts the list at this index. With only
    // colour sizes, double buffering and depth requested, caveat_at is 1 + 6 + 1 + 2 = 10, and a
    // zero written there drops the caveat alone.
    caveat_at = n;
    list[n++] = kGLX_VISUAL_CAVEAT_EXT;
    list[n++] = a[ZYN_GL_ACCELERATED_VISUAL] ? kGLX_NONE_EXT : kGLX_SLOW_VISUAL_EXT;
  }
  list[n] = 0;
  h->gl_visual = h->glx.glXChooseVisual(h->display, h->screen, list);
  // Only a request for 0 is relaxed; a request for acceleration that finds no visual fails.
  if (!h->gl_visual && caveat_at >= 0 && a[ZYN_GL_ACCELERATED_VISUAL] == 0) {
    // "No acceleration" is a preference the renderer may not be able to
    // meet; any visual of the other attributes will do.
    list[caveat_at] = 0;
    h->gl_visual = h->glx.glXChooseVisual(h->display, h->screen, list);
  }
  if (!h->gl_visual) {
    ZYN_SetError("Couldn't find matching GLX visual");
    return -1;
  }
  return 0;
}

// Needs the visual from gl_choose_visual and an existing window. The context is made current
// before the swap interval is set, since the MESA and SGI calls act on the current context.
int gl_create_context(ZYN_VideoDevice *d) {
  X11Video *h = state(d);
  trap_begin(h->display);
  h->gl_context = h->glx.glXCreateContext(h->display, h->gl_visual, nullptr, 1);
  // A server error can arrive although a context pointer was returned, so both are checked and
  // such a context is destroyed.
  if (trap_end(h->display) || !h->gl_context) {
    if (h->gl_context) h->glx.glXDestroyContext(h->display, h->gl_context);
    h->gl_context = nullptr;
    ZYN_SetError("Could not create GL context");
    return -1;
  }
  if (gl_activate_context(d) < 0) return -1;
  const char *ext = h->glx.glXQueryExtensionsString(h->display, h->screen);
  // Cleared first so that no pointer from an earlier context or library survives when an extension
  // is absent this time.
  h->swap_interval_ext = nullptr;
  h->swap_interval_mesa = nullptr;
  h->get_swap_interval_mesa = nullptr;
  h->swap_interval_sgi = nullptr;
  h->query_drawable = nullptr;
  if (has_extension(ext, "GLX_EXT_swap_control")) {
    h->swap_interval_ext =
        reinterpret_cast<int (*)(Display *, GLXDrawable, int)>(glx_proc(h, "glXSwapIntervalEXT"));
    // Set only together with the EXT extension, so gl_get_attribute can take a non-null pointer as
    // proof that the interval can be queried.
    h->query_drawable = reinterpret_cast<void (*)(Display *, GLXDrawable, int, unsigned *)>(
        glx_proc(h, "glXQueryDrawable"));
  }
  if (has_extension(ext, "GLX_MESA_swap_control")) {
    h->swap_interval_mesa =
        reinterpret_cast<int (*)(unsigned)>(glx_proc(h, "glXSwapIntervalMESA"));
    h->get_swap_interval_mesa =
        reinterpret_cast<int (*)(void)>(glx_proc(h, "glXGetSwapIntervalMESA"));
  }
  if (has_extension(ext, "GLX_SGI_swap_control"))
    h->swap_interval_sgi = reinterpret_cast<int (*)(int)>(glx_proc(h, "glXSwapIntervalSGI"));
  int interval = d->gl_attributes[ZYN_GL_SWAP_CONTROL];
  // A negative interval leaves the driver's default alone.
  if (interval >= 0) {
    if (h->swap_interval_ext) {
      // The EXT call names a drawable and may raise an X error; the trap keeps that from ending
      // the program, and a refused interval does not fail the context.
      trap_begin(h->display);
      h->swap_interval_ext(h->display, h->window, interval);
      trap_end(h->display);
    } else if (h->swap_interval_mesa) {
      h->swap_interval_mesa(static_cast<unsigned>(interval));
    } else if (h->swap_interval_sgi && interval > 0) {
      h->swap_interval_sgi(interval);
    }
  }
  return 0;
}

void gl_destroy_context(ZYN_VideoDevice *d) {
  X11Video *h = state(d);
  if (h->gl_context) {
    // A context that is still current would only be marked for deletion, so it is released first.
    h->glx.glXMakeCurrent(h->display, 0, nullptr);
    h->glx.glXDestroyContext(h->display, h->gl_context);
    h->gl_context = nullptr;
  }
  if (h->gl_visual) {
    h->x->XFree(h->gl_visual);
    h->gl_visual = nullptr;
  }
}

void gl_unload(ZYN_VideoDevice *d) {
  X11Video *h = state(d);
  // Has to come before the library goes, because destroying the context calls into it.
  gl_destroy_context(d);
  if (h->glx.library) glx_unload(&h->glx);
  d->gl_loaded = 0;
}

int gl_activate_context(ZYN_VideoDevice *d) {
  X11Video *h = state(d);
  if (!h->gl_context || !h->window) {
    ZYN_SetError("OpenGL video mode has not been set");
    return -1;
  }
  if (!h->glx.glXMakeCurrent(h->display, h->window, h->gl_context)) {
    ZYN_SetError("Unable to make GL context current");
    return -1;
  }
  // Waits until the server has processed the requests sent so far, window set-up included, before
  // GL drawing begins.
  h->x->XSync(h->display, 0);
  return 0;
}

void gl_swap_buffers(ZYN_VideoDevice *d) {
  X11Video *h = state(d);
  if (h->gl_context) h->glx.glXSwapBuffers(h->display, h->window);
}

int gl_get_attribute(ZYN_VideoDevice *d, int attribute, int *value) {
  X11Video *h = state(d);
  if (!h->gl_visual || !h->gl_context) {
    ZYN_SetError("OpenGL video mode has not been set");
    return -1;
  }
  // The swap interval belongs to the drawable or context, not to the visual, so glXGetConfig
  // cannot answer for it.
  if (attribute == ZYN_GL_SWAP_CONTROL) {
    if (h->query_drawable) {
      unsigned v = 0;
      h->query_drawable(h->display, h->window, kGLX_SWAP_INTERVAL_EXT, &v);
      *value = static_cast<int>(v);
      return 0;
    }
    if (h->get_swap_interval_mesa) {
      *value = h->get_swap_interval_mesa();
      return 0;
    }
    // Reached too when only the SGI extension exists: it can set an interval but has no call to
    // read it.
    ZYN_SetError("GL_GetAttribute not supported");
    return -1;
  }
  // Indexed directly by the ZYN_GL_ attribute number, so the order must match those constants.
  static const int kNames[] = {kGLX_RED_SIZE,       kGLX_GREEN_SIZE,       kGLX_BLUE_SIZE,
                               kGLX_ALPHA_SIZE,     kGLX_BUFFER_SIZE,      kGLX_DOUBLEBUFFER,
                               kGLX_DEPTH_SIZE,     kGLX_STENCIL_SIZE,     kGLX_ACCUM_RED_SIZE,
                               kGLX_ACCUM_GREEN_SIZE, kGLX_ACCUM_BLUE_SIZE, kGLX_ACCUM_ALPHA_SIZE,
                               kGLX_STEREO,         kGLX_SAMPLE_BUFFERS,   kGLX_SAMPLES,
                               kGLX_VISUAL_CAVEAT_EXT};
  if (attribute < 0 || attribute >= static_cast<int>(sizeof kNames / sizeof kNames[0])) {
    ZYN_SetError("Unknown OpenGL attribute");
    return -1;
  }
  int v = 0;
  // glXGetConfig returns 0 on success; on failure *value is left untouched.
  if (h->glx.glXGetConfig(h->display, h->gl_visual, kNames[attribute], &v) != 0) {
    ZYN_SetError("GL_GetAttribute not supported");
    return -1;
  }
  // Only the slow rating counts as unaccelerated; any other, including non-conformant, reports 1.
  if (attribute == ZYN_GL_ACCELERATED_VISUAL) v = v == kGLX_SLOW_VISUAL_EXT ? 0 : 1;
  *value = v;
  return 0;
}

}  // namespace zyn::x11

#endif
