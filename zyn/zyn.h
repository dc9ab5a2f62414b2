#ifndef ZYN_ZYN_H
#define ZYN_ZYN_H

/* The platform layer: initialization, errors, data streams, threads and
   timers; pixel formats, surfaces, blitters and the display; events and
   input; audio output.

   Example: examples/play_ogg.c (audio callback), examples/show_image.c (display, events),
   examples/draw_shapes.c (surfaces). */
#include "zyn/zyn_export.h"
#include "zyn/zyn_core.h"
#include "zyn/zyn_video.h"
#include "zyn/zyn_display.h"
#include "zyn/zyn_events.h"
#include "zyn/zyn_audio.h"

#endif
