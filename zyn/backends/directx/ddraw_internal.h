// Pieces of the DirectDraw back-end that its tests reach directly.
#pragma once

#include <windows.h>

#include "zyn/zyn_video.h"

namespace zyn::directx {

// One display mode of a depth; the modes of a depth are chained newest first
// as DirectDraw enumerates them (sizes in order, each size once per rate).
struct DisplayMode {
  ZYN_Rect rect;  // first, so that a mode list hands out the record itself
  int refresh;
  DisplayMode *next;
};

// Notes an enumerated mode in its depth's chain: a size other than the
// newest record's makes a new record (counted); the same size raises the
// record's refresh rate to the mode's when that is higher and not above the
// limit (the desktop's rate, or 85 for modes larger than the desktop).
// False when memory runs out.
bool note_mode(DisplayMode **chain, int *count, int w, int h, int refresh, int desktop_w, int desktop_h,
               int desktop_refresh);

// Stores "<call>: <text>" for a DirectDraw result code.
void set_directdraw_error(const char *call, HRESULT code);

}  // namespace zyn::directx
