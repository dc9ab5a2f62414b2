// Internal pieces shared by the drawing primitives: clipping, locking, the
// blend rule, the clipped pixel writers and the span kernels.
#pragma once

#include <cstdint>

#include "zyndraw/zyndraw.h"

namespace zyndraw {

// The clip rectangle as inclusive bounds.
struct Clip {
  int left, right, top, bottom;
  bool empty() const { return right < left || bottom < top; }
  bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

inline Clip clip_of(const ZYN_Surface *s) {
  return Clip{s->clip.x, s->clip.x + s->clip.w - 1, s->clip.y, s->clip.y + s->clip.h - 1};
}

// True when nothing can be drawn: no surface memory or an empty clip.
inline bool nothing_to_draw(const ZYN_Surface *s) {
  return s->clip.w == 0 || s->clip.h == 0 || s->w <= 0 || s->h <= 0;
}

// Locks the surface when it must be locked. Returns -1 when the lock fails;
// `locked` tells whether unlock_if_locked must undo it.
inline int lock_if_needed(ZYN_Surface *s, bool *locked) {
  *locked = false;
  if (ZYN_MUSTLOCK(s)) {
    if (ZYN_LockSurface(s) < 0) return -1;
    *locked = true;
  }
  return 0;
}
inline void unlock_if_locked(ZYN_Surface *s, bool locked) {
  if (locked) ZYN_UnlockSurface(s);
}

inline uint32_t map_color(const ZYN_Surface *s, uint32_t color) {
  return ZYN_MapRGBA(s->format, static_cast<uint8_t>(color >> 24),
                     static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                     static_cast<uint8_t>(color));
}

inline uint32_t pack_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return (static_cast<uint32_t>(r) << 24) | (static_cast<uint32_t>(g) << 16) |
         (static_cast<uint32_t>(b) << 8) | a;
}

inline uint8_t *pixel_address(const ZYN_Surface *s, int x, int y) {
  return static_cast<uint8_t *>(s->pixels) + static_cast<intptr_t>(y) * s->pitch +
         static_cast<intptr_t>(x) * s->format->bytes_per_pixel;
}

// --- span kernels (span_kernels.cpp) ---

// Stores `value` into n pixels of `bpp` bytes from p on, through the widest
// variant this processor runs: the scalar reference, SSE2 or AVX2
// (span_simd.cpp), all giving the same bytes.
using FillSpan = void (*)(uint8_t *p, int n, int bpp, uint32_t value);
void fill_span_scalar(uint8_t *p, int n, int bpp, uint32_t value);
void fill_span_sse2(uint8_t *p, int n, int bpp, uint32_t value);
void fill_span_avx2(uint8_t *p, int n, int bpp, uint32_t value);
bool span_avx2_available();
extern const FillSpan fill_span_active;
inline void fill_span(uint8_t *p, int n, int bpp, uint32_t value) { fill_span_active(p, n, bpp, value); }
// A batch of opaque spans: span i covers spans[i].n pixels from
// base + spans[i].offset on (offsets in bytes, possibly negative). Shapes made
// of many spans hand the kernel a row's or a whole shape's spans at once;
// every variant stores the same bytes as fill_span on each span in turn.
struct SpanAt {
  intptr_t offset;
  int32_t n;
};
using FillSpans = void (*)(uint8_t *base, const SpanAt *spans, int count, int bpp, uint32_t value);
void fill_spans_scalar(uint8_t *base, const SpanAt *spans, int count, int bpp, uint32_t value);
void fill_spans_sse2(uint8_t *base, const SpanAt *spans, int count, int bpp, uint32_t value);
void fill_spans_avx2(uint8_t *base, const SpanAt *spans, int count, int bpp, uint32_t value);
extern const FillSpans fill_spans_active;
inline void fill_spans(uint8_t *base, const SpanAt *spans, int count, int bpp, uint32_t value) {
  fill_spans_active(base, spans, count, bpp, value);
}
// Rows mirrored about a centre pixel, as filled circles and ellipses are made
// of: for each i in [0, rows) with half[i] >= 0, the span of 2 * half[i] + 1
// pixels centred on centre + i * pitch and, for i > 0, the one centred on
// centre - i * pitch. Every variant stores the same bytes as fill_span on
// each span in turn.
using FillMirrored = void (*)(uint8_t *centre, intptr_t pitch, const int32_t *half, int rows, int bpp,
                              uint32_t value);
void fill_mirrored_scalar(uint8_t *centre, intptr_t pitch, const int32_t *half, int rows, int bpp,
                          uint32_t value);
void fill_mirrored_sse2(uint8_t *centre, intptr_t pitch, const int32_t *half, int rows, int bpp,
                        uint32_t value);
void fill_mirrored_avx2(uint8_t *centre, intptr_t pitch, const int32_t *half, int rows, int bpp,
                        uint32_t value);
extern const FillMirrored fill_mirrored_active;
// Applies the blend rule with mapped source S and alpha A to n pixels from p.
void blend_span(const ZYN_PixelFormat *f, uint8_t *p, int n, uint32_t S, uint32_t A);
// The blend rule for one pixel.
void blend_one(const ZYN_PixelFormat *f, uint8_t *p, uint32_t S, uint32_t A);
// Stores a mapped value into one pixel (the opaque case).
void store_one(const ZYN_PixelFormat *f, uint8_t *p, uint32_t S);

// --- pixel writers (pixel.cpp); the caller holds any lock ---

// Blends the mapped value with alpha A at (x, y) when it lies in the clip.
inline void blend_pixel(ZYN_Surface *s, int x, int y, uint32_t mapped, uint32_t A) {
  if (!clip_of(s).contains(x, y)) return;
  uint8_t *p = pixel_address(s, x, y);
  if (A == 255) store_one(s->format, p, mapped);
  else blend_one(s->format, p, mapped, A);
}
// Stores the mapped value at (x, y) when it lies in the clip.
inline void put_pixel(ZYN_Surface *s, int x, int y, uint32_t mapped) {
  if (!clip_of(s).contains(x, y)) return;
  store_one(s->format, pixel_address(s, x, y), mapped);
}
// Maps the colour and blends it at (x, y) (clipped, no locking).
int pixel_unlocked(ZYN_Surface *s, int x, int y, uint32_t color);
// Draws colour c at (x, y) with weight w (0..255) (clipped, no locking).
int pixel_weighted(ZYN_Surface *s, int x, int y, uint32_t color, uint32_t w);
// Blends the colour over rows y1..y2, columns x1..x2 (already clipped,
// ordered); locks as needed.
int blend_fill(ZYN_Surface *s, int x1, int y1, int x2, int y2, uint32_t color);

// Draws horizontal spans exactly as hlineColor does, for shapes made of many
// spans: the colour is mapped once and the surface locked once.
class SpanWriter {
 public:
  SpanWriter(ZYN_Surface *s, uint32_t color)
      : s_(s), c_(clip_of(s)), mapped_(map_color(s, color)), alpha_(color & 0xFF) {}
  // Locks the surface if it must be; -1 when that fails.
  int begin() { return lock_if_needed(s_, &locked_); }
  void end() { unlock_if_locked(s_, locked_); }
  int operator()(int16_t x1, int16_t x2, int16_t y) const {
    if ((x1 < c_.left && x2 < c_.left) || (x1 > c_.right && x2 > c_.right) || y < c_.top ||
        y > c_.bottom)
      return 0;
    int a = x1 < x2 ? x1 : x2, b = x1 < x2 ? x2 : x1;
    if (a < c_.left) a = c_.left;
    if (b > c_.right) b = c_.right;
    if (b < a) return 0;
    uint8_t *p = pixel_address(s_, a, y);
    if (alpha_ == 255) fill_span(p, b - a + 1, s_->format->bytes_per_pixel, mapped_);
    else blend_span(s_->format, p, b - a + 1, mapped_, alpha_);
    return 0;
  }

 private:
  ZYN_Surface *s_;
  Clip c_;
  uint32_t mapped_, alpha_;
  bool locked_ = false;
};

// Cohen-Sutherland clipping of a line to the clip rectangle; false when the
// line is invisible.
bool clip_line(const ZYN_Surface *s, int *x1, int *y1, int *x2, int *y2);

// Anti-aliased line, optionally without its last point.
int aaline_internal(ZYN_Surface *s, int x1, int y1, int x2, int y2, uint32_t color,
                    bool draw_endpoint);

// --- test hooks ---

// Number of glyph surfaces rendered since start-up.
uint64_t glyph_render_count();
// Replaces the clock of the frame-rate manager (null restores zyn's).
void set_framerate_clock(uint32_t (*ticks)(void), void (*delay)(uint32_t));

}  // namespace zyndraw
