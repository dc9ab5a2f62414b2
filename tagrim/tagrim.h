#ifndef TAGRIM_TAGRIM_H
#define TAGRIM_TAGRIM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(TAGRIM_BUILD)
#    define TAGRIM_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define TAGRIM_EXPORT
#  else
#    define TAGRIM_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define TAGRIM_EXPORT __attribute__((visibility("default")))
#else
#  define TAGRIM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version banner of the library. */
TAGRIM_EXPORT const char *TIFFGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
