/*
 * Makes ZYN_EXPORT export functions when building the Windows library, import them for its users,
 * and keep them visible under GCC.
 */
#ifndef ZYN_ZYN_EXPORT_H
#define ZYN_ZYN_EXPORT_H

#if defined(_WIN32)
#  if defined(ZYN_BUILD)
#    define ZYN_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define ZYN_EXPORT
#  else
#    define ZYN_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ZYN_EXPORT __attribute__((visibility("default")))
#else
#  define ZYN_EXPORT
#endif

#endif
