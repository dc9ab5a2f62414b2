// PixarLog codec (scheme 32909): the 11-bit logarithmic code tables and the
// row kernels that turn differenced code rows into the application's samples
// and back, shared by the codec (pixarlog.cpp) and the kernels
// (pixarlog_kernels.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tagrim_pixarlog {

constexpr int kCodes = 2048;        // 11-bit codes
constexpr int kOne = 1250;          // the code of 1.0
constexpr int kLinearCodes = 250;   // codes of the linear part
constexpr int kSmallFloats = 27300; // entries of the small-float table
constexpr int kSmallScale = 13650;  // its index scale

struct Tables {
  float linear[kCodes + 1];      // code -> linear value
  uint16_t linear16[kCodes + 1]; // code -> 16-bit value
  uint8_t linear8[kCodes + 1];   // code -> 8-bit value
  uint16_t from_small[kSmallFloats];
  uint16_t from14[16384];
  uint16_t from8[256];
  double linstep;
};

// Built once for the whole process; they are never changed.
const Tables &tables();

// Code of a linear float value.
uint16_t code_of_float(const Tables &t, float v);

// The application's forms of the decoded codes.
enum Format { kFmt8 = 0, kFmt8ABGR = 1, kFmt11Log = 2, kFmt12 = 3, kFmt16 = 4, kFmtFloat = 5 };

// Undoes the differencing of `n` codes (whole pixels of `stride` samples,
// starting a row) and writes them in `format`: bytes, 16-bit words or floats,
// unaligned stores allowed; the codes may be changed. For kFmt8ABGR the output has four bytes a pixel
// (stride 3 or 4 only).
struct Kernels {
  void (*accumulate)(const Tables &t, uint16_t *codes, size_t n, int stride, int format, uint8_t *out);
};

const Kernels *scalar_kernels();
const Kernels *kernels();

// Codes of `n` samples (a row prefix) in `format` (8-bit, 16-bit or float),
// differenced as a row is stored.
void difference(const Tables &t, const uint8_t *in, size_t n, int stride, int format, uint16_t *codes);

}  // namespace tagrim_pixarlog
