#ifndef ZYN_ZYN_AUDIO_H
#define ZYN_ZYN_AUDIO_H

#include <stddef.h>
#include <stdint.h>

#include "zyn/zyn_export.h"

#ifdef __cplusplus
extern "C" {
#endif


#ifdef __cplusplus
}
#endif

#endif
