#ifndef ZYN_ZYN_CORE_H
#define ZYN_ZYN_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "zyn/zyn_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of this library, "zyn X.Y.Z". */
ZYN_EXPORT const char *ZYN_VersionString(void);

#ifdef __cplusplus
}
#endif

#endif
