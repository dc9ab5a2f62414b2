#ifndef PICTAL_PICTAL_H
#define PICTAL_PICTAL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(PICTAL_BUILD)
#    define PICTAL_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define PICTAL_EXPORT
#  else
#    define PICTAL_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define PICTAL_EXPORT __attribute__((visibility("default")))
#else
#  define PICTAL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of this library, "pictal X.Y.Z". */
PICTAL_EXPORT const char *jpeg_version_string(void);

#ifdef __cplusplus
}
#endif

#endif
