// Helpers of the drawing tests: surfaces of each depth and ASCII pictures.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zyndraw/zyndraw.h"

namespace drawtest {

// A 32-bit surface with red in the top byte of 0x00RRGGBB, cleared to zero.
inline ZYN_Surface *rgb32(int w, int h) {
  return ZYN_CreateRGBSurface(0, w, h, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0);
}

inline ZYN_Surface *surface_of_depth(int bytes, int w, int h) {
  switch (bytes) {
    case 1: {
      // A 3-3-2 palette, so that colours map to distinct indices.
      ZYN_Surface *s = ZYN_CreateRGBSurface(0, w, h, 8, 0, 0, 0, 0);
      if (s && s->format->palette)
        for (int i = 0; i < s->format->palette->color_count && i < 256; ++i)
          s->format->palette->entries[i] = ZYN_Color{static_cast<uint8_t>((i >> 5) * 255 / 7),
                                                     static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7),
                                                     static_cast<uint8_t>((i & 3) * 255 / 3), 0};
      return s;
    }
    case 2: return ZYN_CreateRGBSurface(0, w, h, 16, 0xF800, 0x07E0, 0x001F, 0);
    case 3: return ZYN_CreateRGBSurface(0, w, h, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    default: return rgb32(w, h);
  }
}

inline uint32_t get_pixel(const ZYN_Surface *s, int x, int y) {
  const uint8_t *p = static_cast<const uint8_t *>(s->pixels) + y * s->pitch +
                     x * s->format->bytes_per_pixel;
  uint32_t v = 0;
  for (int i = 0; i < s->format->bytes_per_pixel; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// '#' for a nonzero pixel, '.' for zero; rows joined by '\n'.
inline std::string picture(const ZYN_Surface *s) {
  std::string out;
  for (int y = 0; y < s->h; ++y) {
    for (int x = 0; x < s->w; ++x) out += get_pixel(s, x, y) ? '#' : '.';
    out += '\n';
  }
  return out;
}

inline std::string art(std::initializer_list<const char *> rows) {
  std::string out;
  for (const char *r : rows) {
    out += r;
    out += '\n';
  }
  return out;
}

inline int count_set(const ZYN_Surface *s) {
  int n = 0;
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) n += get_pixel(s, x, y) != 0;
  return n;
}

}  // namespace drawtest
