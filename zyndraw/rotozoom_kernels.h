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

// Source position (16.16) of result pixel (0, y); each pixel to the right
// adds (icos, isin).
struct RowStart {
  int64_t sdx, sdy;
};
inline RowStart rotation_row_start(const ZYN_Surface *src, const ZYN_Surface *dst, const Rotation &r, int y) {
  int64_t xd = static_cast<int64_t>(src->w - dst->w) * 32768;
  int64_t yd = static_cast<int64_t>(src->h - dst->h) * 32768;
  int64_t ax = (static_cast<int64_t>(r.cx) << 16) - r.icos * r.cx;
  int64_t ay = (static_cast<int64_t>(r.cy) << 16) - r.isin * r.cx;
  return RowStart{ax + r.isin * (r.cy - y) + xd, ay - r.icos * (r.cy - y) + yd};
}

void rotate32(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r, bool smooth);
// The plain per-pixel reference of the plain rotation, for tests.
void rotate32_plain_reference(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r);
// The AVX2 plain rotation (rotozoom_avx2.cpp); false, with nothing drawn,
// where the processor lacks AVX2 or the sizes do not fit its 32-bit lanes.
bool rotate32_plain_avx2(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r);
// The smooth rotation with AVX2 blends over each row's run of pixels whose
// four neighbours lie in the source; false, with nothing drawn, as above.
bool rotate32_smooth_avx2(const ZYN_Surface *src, ZYN_Surface *dst, const Rotation &r);
// Smooth pixels x0..x1-1 of one row one at a time (the edges of the run).
void rotate32_smooth_pixels(const ZYN_Surface *src, uint32_t *out, const Rotation &r, const RowStart &p, int x0,
                            int x1);
// Gathers result pixels x0..x1-1 of one row, all inside the source.
void rotate32_plain_run_avx2(const ZYN_Surface *src, uint32_t *out, const Rotation &r, const RowStart &p, int x0,
                             int x1);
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
