#ifndef ZYNDRAW_ZYNDRAW_H
#define ZYNDRAW_ZYNDRAW_H

#include <stddef.h>
#include <stdint.h>

#include "zyn/zyn.h"

#if defined(_WIN32)
#  if defined(ZYNDRAW_BUILD)
#    define ZYNDRAW_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define ZYNDRAW_EXPORT
#  else
#    define ZYNDRAW_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ZYNDRAW_EXPORT __attribute__((visibility("default")))
#else
#  define ZYNDRAW_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of this library, "zyndraw X.Y.Z". */
ZYNDRAW_EXPORT const char *ZYN_DrawVersionString(void);

#ifdef __cplusplus
}
#endif

#endif
