// YUV to RGB converters of the software overlay: lookup tables, and one
// converter per layout kind (planar or packed), display pixel size and
// scale (1x or 2x).
#pragma once

#include <cstdint>

namespace zyn::yuv {

struct Tables {
  int32_t colour[4 * 256];   // V to red, V to green, U to green, U to blue
  uint32_t pixel[3 * 768];   // red, green, blue, each clamped around 256 + value
};

// Fills the tables for a display with the given channel masks and pixel
// size (2 copies each 16-bit entry into its upper half).
void build_tables(Tables *t, uint32_t rmask, uint32_t gmask, uint32_t bmask, int bytes_per_pixel);

// Where the samples of one frame are.
struct Source {
  bool packed;
  // Planar: the three planes and their pitches.
  const uint8_t *y, *u, *v;
  int y_pitch, uv_pitch;
  // Packed: the frame, its pitch and the byte positions inside each group
  // of four bytes (two pixels).
  const uint8_t *base;
  int pitch;
  int y0, y1, u_at, v_at;
};

using Converter = void (*)(const Tables &t, const Source &src, int w, int h, uint8_t *dst,
                           int dst_pitch);

// The converter for a layout kind, display bytes per pixel (2, 3 or 4) and
// scale (1 or 2); null for anything else.
Converter choose(bool packed, int bytes_per_pixel, int scale);

}  // namespace zyn::yuv
