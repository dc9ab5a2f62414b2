#ifndef AULIX_AULIX_H
#define AULIX_AULIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(AULIX_BUILD)
#    define AULIX_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define AULIX_EXPORT
#  else
#    define AULIX_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define AULIX_EXPORT __attribute__((visibility("default")))
#else
#  define AULIX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of this library, "aulix X.Y.Z". */
AULIX_EXPORT const char *alutVersionString(void);

#ifdef __cplusplus
}
#endif

#endif
