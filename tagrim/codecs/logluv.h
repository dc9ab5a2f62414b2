// Log-luminance codecs (schemes 34676 and 34677): the pixel codes, the
// chromaticity cells and the conversions between the file's codes and the
// application's forms, shared by the codec (logluv.cpp), the conversions
// (logluv_convert.cpp) and the row kernels (logluv_kernels.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tagrim_logluv {

// ---- Chromaticity cells of the 24-bit pixel -----------------------------------

constexpr int kCellRows = 163;
constexpr int kCellCount = 16289;
constexpr double kCellStep = 0.0035;
constexpr double kCellV0 = 0.01694;
constexpr double kNeutralU = 0.210526316;
constexpr double kNeutralV = 0.473684211;

struct CellRow {
  float start_u;
  uint16_t cells;
  uint16_t first;  // index of the row's first cell
};
extern const CellRow kCellTable[kCellRows];

// Encode methods.
constexpr int kTruncate = 0;
constexpr int kDither = 1;

// ---- Luminance and chromaticity ----------------------------------------------

double L16toY(int p16);
int L16fromY(double Y, int em);
double L10toY(int p10);
int L10fromY(double Y, int em);
// Cell index of (u, v); out-of-gamut colours take the nearest border cell
// of their direction around the neutral point.
int uv_encode(double u, double v, int em);
// (u, v) of a cell index; false (and the neutral point) past the last cell.
bool uv_decode(double *u, double *v, int c);
// Sector table of the out-of-gamut encode (built once).
const int *oog_table();

// X, Y, Z of luminance Y and chromaticity (u, v); all 0 when Y <= 0.
void XYZ_from_Yuv(double Y, double u, double v, float XYZ[3]);
// Display R, G, B bytes of X, Y, Z.
void RGB_from_XYZ(const float XYZ[3], uint8_t rgb[3]);
uint8_t grey_from_Y(double Y);

// The file's codes to and from the application's forms. Triples are
// log luminance, u x 32768, v x 32768.
void Luv24toXYZ(uint32_t p, float XYZ[3]);
void Luv24toLuv48(uint32_t p, int16_t luv[3]);
void Luv24toRGB(uint32_t p, uint8_t rgb[3]);
uint32_t Luv24fromXYZ(const float XYZ[3], int em);
uint32_t Luv24fromLuv48(const int16_t luv[3], int em);
void Luv32toXYZ(uint32_t p, float XYZ[3]);
void Luv32toLuv48(uint32_t p, int16_t luv[3]);
void Luv32toRGB(uint32_t p, uint8_t rgb[3]);
uint32_t Luv32fromXYZ(const float XYZ[3], int em);
uint32_t Luv32fromLuv48(const int16_t luv[3], int em);

// ---- Row kernels --------------------------------------------------------------

struct Kernels {
  // 32-bit codes from four byte planes (most significant first), each
  // `stride` bytes after the previous one.
  void (*join32)(const uint8_t *planes, size_t stride, uint32_t *out, size_t n);
  // 16-bit codes from two byte planes.
  void (*join16)(const uint8_t *planes, size_t stride, uint16_t *out, size_t n);
  // 32-bit codes to X, Y, Z floats (three a pixel).
  void (*luv32_to_xyz)(const uint32_t *codes, float *xyz, size_t n);
  // 16-bit log luminance to Y floats.
  void (*l16_to_y)(const uint16_t *codes, float *y, size_t n);
};

const Kernels *scalar_kernels();
const Kernels *avx2_kernels();  // null where the processor lacks AVX2
const Kernels *kernels();       // the best of the above

// Y of each 16-bit log luminance code, as the table the kernels use
// (65536 entries, the sign bit included).
const float *l16_table();

}  // namespace tagrim_logluv
