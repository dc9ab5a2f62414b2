// Inner loops of rotation, zoom and shrinking. Sources are 32-bit (four
// bytes treated alike) or 8-bit indices; results are created by the caller
// with zeroed pixels.
#pragma once

#include <cstdint>

#include "zyn/zyn_video.h"

namespace zyndraw {

struct Rotation {
  int cx, cy;          // centre of the result
  int64_t isin, icos;  // 16.16 steps through the source per result pixel
  bool flipx, flipy;
};

void rotate32(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r, bool smooth);
// The plain per-pixel reference of the smooth rotation, for tests.
void rotate32_smooth_reference(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r);
void rotate8(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r);

// False when the step tables cannot be allocated (the result stays zeroed).
bool zoom32(const ZYN_Surface *src, ZYN_Surface *dst, bool flipx, bool flipy, bool smooth);
bool zoom8(const ZYN_Surface *src, ZYN_Surface *dst, bool flipx, bool flipy);

void shrink32(const ZYN_Surface *src, ZYN_Surface *dst, int fx, int fy);
void shrink8(const ZYN_Surface *src, ZYN_Surface *dst, int fx, int fy);

// Source positions of the zoom walk: entry k is the source column of result
// column k (16.16 steps of `step`, whole part kept). Exposed for tests.
void zoom_positions(int64_t step, int count, int *pos, int *frac);

}  // namespace zyndraw
