// YUV to RGB converters of the software overlay: lookup tables, and one
// converter per layout kind (planar or packed), display pixel size and
// scale (1x or 2x). The table-driven converters are the reference; the SIMD
// variants give the same bytes for every input and are chosen at run time.
#pragma once

#include <cstdint>

namespace zyn::yuv {

// The chroma factors of the colour table, each product truncated.
inline constexpr double kVRed = 1.4013377926421404;
inline constexpr double kVGreen = -0.7136038186157518;
inline constexpr double kUGreen = -0.34441087613293053;
inline constexpr double kUBlue = 1.7734138972809665;

// How one display channel comes from its clamped 8-bit value c: the pixel
// table holds ((c >> right) << left) & mask for it.
struct Field {
  int right, left;
  uint32_t mask;
};

struct Tables {
  int32_t colour[4 * 256];   // V to red, V to green, U to green, U to blue
  uint32_t pixel[3 * 768];   // red, green, blue, each clamped around 256 + value
  Field field[3];            // red, green, blue as shifts and masks
  // When every non-empty field is one whole byte of the pixel: the byte of
  // each channel (-1 for an empty field).
  bool whole_bytes;
  int byte_at[3];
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
// scale (1 or 2), at the instruction-set level in effect; null for anything
// else.
Converter choose(bool packed, int bytes_per_pixel, int scale);

// The same converter at one level: 0 the table-driven reference, 1 SSE2,
// 2 SSSE3, 3 AVX2; null when that level is not built or not on this
// processor.
Converter choose_at(int level, bool packed, int bytes_per_pixel, int scale);

// Caps the level `choose` uses (0 reference only, 1 up to SSE2, 2 up to
// SSSE3, 3 up to AVX2); the default is the highest the processor has.
// Overlays keep the converters chosen when they were made. The blitters'
// switch caps these too: zyn_set_simd(0) leaves the reference only,
// zyn_set_simd(1) everything below AVX2.
void set_simd_level(int level);
// The highest level this processor and build have.
int simd_level_available();

// SIMD variants, by level (null when not built or not on this processor):
// defined in yuv_sse2.cpp, yuv_ssse3.cpp and yuv_avx2.cpp.
Converter choose_sse2(bool packed, int bytes_per_pixel, int scale);
Converter choose_ssse3(bool packed, int bytes_per_pixel, int scale);
Converter choose_avx2(bool packed, int bytes_per_pixel, int scale);

}  // namespace zyn::yuv
