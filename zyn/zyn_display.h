#ifndef ZYN_ZYN_DISPLAY_H
#define ZYN_ZYN_DISPLAY_H

#include <stddef.h>
#include <stdint.h>

#include "zyn/zyn_export.h"
#include "zyn/zyn_video.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
