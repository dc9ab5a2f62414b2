// Process-wide message handlers and the default ones that write to stderr.
#include <cstdio>

#include "tagrim/tiffint.h"

namespace {

// Text is wrapped in an optional "module: " prefix and a closing period with newline, so a message
// passed in should not bring its own period.
void default_error(const char *module, const char *fmt, va_list ap) {
  if (module) std::fprintf(stderr, "%s: ", module);
  std::vfprintf(stderr, fmt, ap);
  std::fprintf(stderr, ".\n");
}

void default_warning(const char *module, const char *fmt, va_list ap) {
  if (module) std::fprintf(stderr, "%s: ", module);
  std::fprintf(stderr, "Warning, ");
  std::vfprintf(stderr, fmt, ap);
  std::fprintf(stderr, ".\n");
}

TIFFErrorHandler g_error = default_error;
TIFFErrorHandler g_warning = default_warning;
TIFFErrorHandlerExt g_error_ext = nullptr;
TIFFErrorHandlerExt g_warning_ext = nullptr;

// Runs the plain handler first, then the extended one. Either may be null, and with both null the
// message is dropped. Only the extended handler receives the client handle.
void dispatch(TIFFErrorHandler plain, TIFFErrorHandlerExt ext, thandle_t fd, const char *module,
              const char *fmt, va_list ap) {
  if (plain) {
    va_list cp;
    // A handler such as default_error uses up its argument list in vfprintf, after which that list
    // cannot be read again, so each handler gets a copy of its own.
    va_copy(cp, ap);
    plain(module, fmt, cp);
    va_end(cp);
  }
  if (ext) {
    va_list cp;
    va_copy(cp, ap);
    ext(fd, module, fmt, cp);
    va_end(cp);
  }
}

}  // namespace

extern "C" {

// Returns the handler it replaces so that the caller can put it back. Null silences the plain
// channel and leaves the extended one as it is.
TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler h) {
  TIFFErrorHandler prev = g_error;
  g_error = h;
  return prev;
}
TIFFErrorHandlerExt TIFFSetErrorHandlerExt(TIFFErrorHandlerExt h) {
  TIFFErrorHandlerExt prev = g_error_ext;
  g_error_ext = h;
  return prev;
}
TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler h) {
  TIFFErrorHandler prev = g_warning;
  g_warning = h;
  return prev;
}
TIFFErrorHandlerExt TIFFSetWarningHandlerExt(TIFFErrorHandlerExt h) {
  TIFFErrorHandlerExt prev = g_warning_ext;
  g_warning_ext = h;
  return prev;
}

void TIFFError(const char *module, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  dispatch(g_error, g_error_ext, nullptr, module, fmt, ap);
  va_end(ap);
}
void TIFFWarning(const char *module, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  dispatch(g_warning, g_warning_ext, nullptr, module, fmt, ap);
  va_end(ap);
}
void TIFFErrorExt(thandle_t fd, const char *module, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  dispatch(g_error, g_error_ext, fd, module, fmt, ap);
  va_end(ap);
}
void TIFFWarningExt(thandle_t fd, const char *module, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  dispatch(g_warning, g_warning_ext, fd, module, fmt, ap);
  va_end(ap);
}

}  // extern "C"

// For callers that already hold a va_list. Since dispatch reads only copies, ending ap stays with
// the caller.
void _TIFFVError(thandle_t fd, const char *module, const char *fmt, va_list ap) {
  dispatch(g_error, g_error_ext, fd, module, fmt, ap);
}
