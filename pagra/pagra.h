#ifndef PAGRA_PAGRA_H
#define PAGRA_PAGRA_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(PAGRA_BUILD)
#    define PAGRA_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define PAGRA_EXPORT
#  else
#    define PAGRA_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define PAGRA_EXPORT __attribute__((visibility("default")))
#else
#  define PAGRA_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of this library, "pagra X.Y.Z". */
PAGRA_EXPORT const char *ogg_version_string(void);

#ifdef __cplusplus
}
#endif

#endif
