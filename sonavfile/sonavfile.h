#ifndef SONAVFILE_SONAVFILE_H
#define SONAVFILE_SONAVFILE_H

#include <stddef.h>
#include <stdint.h>

#include "pagra/pagra.h"
#include "sonav/sonav.h"

#if defined(_WIN32)
#  if defined(SONAVFILE_BUILD)
#    define SONAVFILE_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define SONAVFILE_EXPORT
#  else
#    define SONAVFILE_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define SONAVFILE_EXPORT __attribute__((visibility("default")))
#else
#  define SONAVFILE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of this library, "sonavfile X.Y.Z". */
SONAVFILE_EXPORT const char *ov_version_string(void);

#ifdef __cplusplus
}
#endif

#endif
