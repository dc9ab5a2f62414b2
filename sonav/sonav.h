#ifndef SONAV_SONAV_H
#define SONAV_SONAV_H

#include <stddef.h>
#include <stdint.h>

#include "pagra/pagra.h"

#if defined(_WIN32)
#  if defined(SONAV_BUILD)
#    define SONAV_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define SONAV_EXPORT
#  else
#    define SONAV_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define SONAV_EXPORT __attribute__((visibility("default")))
#else
#  define SONAV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of this library, "sonav X.Y.Z". */
SONAV_EXPORT const char *vorbis_version_string(void);

#ifdef __cplusplus
}
#endif

#endif
