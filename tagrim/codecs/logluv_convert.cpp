// Conversions of the log-luminance codecs: luminance codes, the cells of
// the chromaticity plane and the pixel forms the application reads and
// writes. Values are computed in double precision and stored in the forms'
// types.
#include <cmath>
#include <cstdlib>

#include "tagrim/codecs/logluv.h"

namespace tagrim_logluv {

// start_u, cells and first cell of each row of the (u, v) plane; rows are
// kCellStep high from v = kCellV0.
const CellRow kCellTable[kCellRows] = {
    {0.247663f, 4, 0}, {0.243779f, 6, 4}, {0.241684f, 7, 10}, {0.237874f, 9, 17},
    {0.235906f, 10, 26}, {0.232153f, 12, 36}, {0.228352f, 14, 48}, {0.226259f, 15, 62},
    {0.222371f, 17, 77}, {0.220410f, 18, 94}, {0.214710f, 21, 112}, {0.212714f, 22, 133},
    {0.210721f, 23, 155}, {0.204976f, 26, 178}, {0.202986f, 27, 204}, {0.199245f, 29, 231},
    {0.195525f, 31, 260}, {0.193560f, 32, 291}, {0.189878f, 34, 323}, {0.186216f, 36, 357},
    {0.186216f, 36, 393}, {0.182592f, 38, 429}, {0.179003f, 40, 467}, {0.175466f, 42, 507},
    {0.172001f, 44, 549}, {0.172001f, 44, 593}, {0.168612f, 46, 637}, {0.168612f, 46, 683},
    {0.163575f, 49, 729}, {0.158642f, 52, 778}, {0.158642f, 52, 830}, {0.158642f, 52, 882},
    {0.153815f, 55, 934}, {0.153815f, 55, 989}, {0.149097f, 58, 1044}, {0.149097f, 58, 1102},
    {0.142746f, 62, 1160}, {0.142746f, 62, 1222}, {0.142746f, 62, 1284}, {0.138270f, 65, 1346},
    {0.138270f, 65, 1411}, {0.138270f, 65, 1476}, {0.132166f, 69, 1541}, {0.132166f, 69, 1610},
    {0.126204f, 73, 1679}, {0.126204f, 73, 1752}, {0.126204f, 73, 1825}, {0.120381f, 77, 1898},
    {0.120381f, 77, 1975}, {0.120381f, 77, 2052}, {0.120381f, 77, 2129}, {0.112962f, 82, 2206},
    {0.112962f, 82, 2288}, {0.112962f, 82, 2370}, {0.107450f, 86, 2452}, {0.107450f, 86, 2538},
    {0.107450f, 86, 2624}, {0.107450f, 86, 2710}, {0.100343f, 91, 2796}, {0.100343f, 91, 2887},
    {0.100343f, 91, 2978}, {0.095126f, 95, 3069}, {0.095126f, 95, 3164}, {0.095126f, 95, 3259},
    {0.095126f, 95, 3354}, {0.088276f, 100, 3449}, {0.088276f, 100, 3549}, {0.088276f, 100, 3649},
    {0.088276f, 100, 3749}, {0.081523f, 105, 3849}, {0.081523f, 105, 3954}, {0.081523f, 105, 4059},
    {0.081523f, 105, 4164}, {0.074861f, 110, 4269}, {0.074861f, 110, 4379}, {0.074861f, 110, 4489},
    {0.074861f, 110, 4599}, {0.068290f, 115, 4709}, {0.068290f, 115, 4824}, {0.068290f, 115, 4939},
    {0.068290f, 115, 5054}, {0.063573f, 119, 5169}, {0.063573f, 119, 5288}, {0.063573f, 119, 5407},
    {0.063573f, 119, 5526}, {0.057219f, 124, 5645}, {0.057219f, 124, 5769}, {0.057219f, 124, 5893},
    {0.057219f, 124, 6017}, {0.050985f, 129, 6141}, {0.050985f, 129, 6270}, {0.050985f, 129, 6399},
    {0.050985f, 129, 6528}, {0.050985f, 129, 6657}, {0.044859f, 134, 6786}, {0.044859f, 134, 6920},
    {0.044859f, 134, 7054}, {0.044859f, 134, 7188}, {0.040571f, 138, 7322}, {0.040571f, 138, 7460},
    {0.040571f, 138, 7598}, {0.040571f, 138, 7736}, {0.036339f, 142, 7874}, {0.036339f, 142, 8016},
    {0.036339f, 142, 8158}, {0.036339f, 142, 8300}, {0.032139f, 146, 8442}, {0.032139f, 146, 8588},
    {0.032139f, 146, 8734}, {0.032139f, 146, 8880}, {0.027947f, 150, 9026}, {0.027947f, 150, 9176},
    {0.027947f, 150, 9326}, {0.023739f, 154, 9476}, {0.023739f, 154, 9630}, {0.023739f, 154, 9784},
    {0.023739f, 154, 9938}, {0.019504f, 158, 10092}, {0.019504f, 158, 10250}, {0.019504f, 158, 10408},
    {0.016976f, 161, 10566}, {0.016976f, 161, 10727}, {0.016976f, 161, 10888}, {0.016976f, 161, 11049},
    {0.012639f, 165, 11210}, {0.012639f, 165, 11375}, {0.012639f, 165, 11540}, {0.009991f, 168, 11705},
    {0.009991f, 168, 11873}, {0.009991f, 168, 12041}, {0.009016f, 170, 12209}, {0.009016f, 170, 12379},
    {0.009016f, 170, 12549}, {0.006217f, 173, 12719}, {0.006217f, 173, 12892}, {0.005097f, 175, 13065},
    {0.005097f, 175, 13240}, {0.005097f, 175, 13415}, {0.003909f, 177, 13590}, {0.003909f, 177, 13767},
    {0.002340f, 177, 13944}, {0.002389f, 170, 14121}, {0.001068f, 164, 14291}, {0.001653f, 157, 14455},
    {0.000717f, 150, 14612}, {0.001614f, 143, 14762}, {0.000270f, 136, 14905}, {0.000484f, 129, 15041},
    {0.001103f, 123, 15170}, {0.001242f, 115, 15293}, {0.001188f, 109, 15408}, {0.001011f, 103, 15517},
    {0.000709f, 97, 15620}, {0.000301f, 89, 15717}, {0.002416f, 82, 15806}, {0.003251f, 76, 15888},
    {0.003246f, 69, 15964}, {0.004141f, 62, 16033}, {0.005963f, 55, 16095}, {0.008839f, 47, 16150},
    {0.010490f, 40, 16197}, {0.016994f, 31, 16237}, {0.023659f, 21, 16268},
};

namespace {

constexpr double kLn2 = 0.69314718055994530942;
constexpr double kTwoPi = 6.28318530717958647692;

// Integer part of x, after adding uniform noise in [-0.5, 0.5] when
// dithering. Callers keep x within the range of int.
inline int quantize(double x, int em) {
  if (em == kTruncate) return (int)x;
  // Dithering makes the average survive quantizing: x = 10.7 gives 10 in about 80% of calls and 11
  // in 20%, and since codes decode at their middle (10.5 and 11.5) the mean is 10.7 again. The
  // noise comes from rand(), whose state is shared by the whole process.
  double r = (double)std::rand() / (double)RAND_MAX;
  return (int)(x + r - 0.5);
}

// x must be above 0; the callers compare luminance with a positive threshold first.
inline double log2_of(double x) { return std::log(x) / kLn2; }

// The 15-bit magnitude of a 16-bit luminance code (dithering may round up).
inline int magnitude16(double x, int em) {
  // Without the upper clamp, noise could lift 0x7fff to 0x8000, which is the sign bit of a 16-bit
  // code.
  int q = quantize(x, em);
  return q < 0 ? 0 : q > 0x7fff ? 0x7fff : q;
}

int cell_row_of(double v, int em) {
  // Both tests are negated so that a NaN also returns -1, which uv_encode treats as out of gamut.
  // They also bound the quotient before its conversion to int.
  if (!(v >= kCellV0) || !(v < kCellV0 + kCellRows * kCellStep)) return -1;
  int vi = quantize((v - kCellV0) / kCellStep, em);
  // Noise can push a v in the top row up to row 163, so the range is checked again.
  return vi >= 0 && vi < kCellRows ? vi : -1;
}

// For each of 100 equal angles around the neutral point, the border cell whose direction is
// closest to the middle of that angle.
struct OogTable {
  int sector[100];
  OogTable() {
    double dist[100];
    // A distance of 2.0 marks an empty sector: a real distance is at most 0.5, so the tests
    // against 1.5 below separate filled sectors from empty ones.
    for (int i = 0; i < 100; ++i) dist[i] = 2.0, sector[i] = 0;
    for (int vi = kCellRows - 1; vi >= 0; --vi) {
      const CellRow &row = kCellTable[vi];
      // The top and bottom rows are border along their whole length, so every cell is visited;
      // other rows contribute just their last and first cells. The test for one cell or fewer
      // prevents a step of 0, which would loop forever.
      int step = (vi == kCellRows - 1 || vi == 0 || row.cells <= 1) ? 1 : row.cells - 1;
      for (int ui = row.cells - 1; ui >= 0; ui -= step) {
        double u = row.start_u + (ui + 0.5) * kCellStep;
        double v = kCellV0 + (vi + 0.5) * kCellStep;
        // Maps the angle from -pi..pi to 0..100; a cell directly towards larger u lands at 50.
        double a = std::atan2(v - kNeutralV, u - kNeutralU) * 100.0 / kTwoPi + 50.0;
        int t = sector_of(a);
        double d = std::fabs(a - (t + 0.5));
        if (d < dist[t]) {
          sector[t] = row.first + ui;
          dist[t] = d;
        }
      }
    }
    // Sectors without a cell of their own take the nearest one that has.
    int own[100];
    for (int i = 0; i < 100; ++i) own[i] = sector[i];
    for (int i = 0; i < 100; ++i) {
      if (dist[i] <= 1.5) continue;
      // Looks up to 49 sectors each way, wrapping at 100, and a tie goes backwards. For i = 98
      // with filled sectors at 1 and 95, both distances are 3 and sector 95 is used.
      int fwd = 0, back = 0;
      for (int k = 1; k < 50 && !fwd; ++k)
        if (dist[(i + k) % 100] < 1.5) fwd = k;
      for (int k = 1; k < 50 && !back; ++k)
        if (dist[(i + 100 - k) % 100] < 1.5) back = k;
      if (fwd && (!back || fwd < back)) sector[i] = own[(i + fwd) % 100];
      else if (back) sector[i] = own[(i + 100 - back) % 100];
    }
  }
  // An angle of exactly 180 degrees (a = 100) falls in the last sector.
  static int sector_of(double a) {
    int t = (int)std::floor(a);
    return t < 0 ? 0 : t > 99 ? 99 : t;
  }
};

int oog_encode(double u, double v) {
  double a = std::atan2(v - kNeutralV, u - kNeutralU) * 100.0 / kTwoPi + 50.0;
  // A NaN in u or v has no direction and takes the neutral cell. This call back into uv_encode
  // cannot recurse further, because the neutral point truncates to a cell inside row 130.
  if (!std::isfinite(a)) return uv_encode(kNeutralU, kNeutralV, kTruncate);
  return oog_table()[OogTable::sector_of(a)];
}

inline uint8_t display_byte(double v) {
  // The negated test sends NaN to 0 along with negative values. Values from 1.0 up must stop
  // before the conversion, as 256 does not fit a byte. The square root is the display curve: 0.25
  // gives 128.
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return 255;
  return (uint8_t)(256.0 * std::sqrt(v));
}

// Y, u, v of a file's 24-bit pixel.
void luv24_parts(uint32_t p, double *Y, double *u, double *v) {
  *Y = L10toY((int)((p >> 14) & 0x3ff));
  // The 14-bit field reaches 16383 but the last cell is 16288, so a file can hold indices without
  // a cell.
  if (!uv_decode(u, v, (int)(p & 0x3fff))) {
    *u = kNeutralU;
    *v = kNeutralV;
  }
}

// u and v of X, Y, Z; the neutral point when there is no luminance.
void uv_of(const float XYZ[3], bool dark, double *u, double *v) {
  // For X = Y = Z = 1 the sum is 19, giving u = 4/19 and v = 9/19, the neutral point. The test
  // below keeps a zero, negative or NaN sum out of the divisions.
  double s = (double)XYZ[0] + 15.0 * XYZ[1] + 3.0 * XYZ[2];
  if (dark || !(s > 0.0)) {
    *u = kNeutralU;
    *v = kNeutralV;
    return;
  }
  *u = 4.0 * XYZ[0] / s;
  *v = 9.0 * XYZ[1] / s;
}

// Eight bits of u or v scaled by 410.
int uv8(double x, int em) {
  if (!(x > 0.0)) return 0;
  // Tested before quantizing so that a huge x never reaches the int conversion; the later clamp
  // catches noise that lifts 255.9 to 256. The neutral u, 0.2105, scales to 86.3 and is stored as
  // 86.
  if (x * 410.0 >= 256.0) return 255;
  int q = quantize(410.0 * x, em);
  return q < 0 ? 0 : q > 255 ? 255 : q;
}

}  // namespace

const int *oog_table() {
  // A function-local static is built on the first call, and the language makes concurrent first
  // calls wait for it. The constructor must not call uv_encode, which could come back here during
  // construction.
  static const OogTable table;
  return table.sector;
}

double L16toY(int p16) {
  // The low 15 bits count 1/256 octaves from 2^-64, and the half step decodes to the middle of the
  // interval: 16384 gives about 1.00135. Magnitude 0 is zero luminance whatever the sign bit.
  int m = p16 & 0x7fff;
  if (m == 0) return 0.0;
  double Y = std::exp(kLn2 / 256.0 * (m + 0.5) - kLn2 * 64.0);
  return (p16 & 0x8000) ? -Y : Y;
}

int L16fromY(double Y, int em) {
  // The limits saturate large and infinite values and keep the logarithm's argument positive. Y =
  // 1 gives 256 * 64 = 16384, and -1 the same magnitude with 0x8000 set. NaN fails all four tests
  // and becomes 0.
  if (Y >= 1.8371976e19) return 0x7fff;
  if (Y <= -1.8371976e19) return 0xffff;
  if (Y > 5.4136769e-20) return magnitude16(256.0 * (log2_of(Y) + 64.0), em);
  if (Y < -5.4136769e-20) return 0x8000 | magnitude16(256.0 * (log2_of(-Y) + 64.0), em);
  return 0;
}

// Steps are 1/64 octave from 2^-12. The argument is not masked, so callers pass 0 to 1023.
double L10toY(int p10) {
  if (p10 == 0) return 0.0;
  return std::exp(kLn2 / 64.0 * (p10 + 0.5) - kLn2 * 12.0);
}

int L10fromY(double Y, int em) {
  if (Y >= 15.742) return 0x3ff;
  // Negative values and NaN become 0 here, as this code has no sign. Y = 0.18 gives 609.67, stored
  // as 609, which decodes to about 0.1797.
  if (!(Y > 2.4283e-4)) return 0;
  int q = quantize(64.0 * (log2_of(Y) + 12.0), em);
  return q < 0 ? 0 : q > 0x3ff ? 0x3ff : q;
}

int uv_encode(double u, double v, int em) {
  int vi = cell_row_of(v, em);
  if (vi < 0) return oog_encode(u, v);
  const CellRow &row = kCellTable[vi];
  // The bound allows one cell beyond the row so that dithering can bring a u just past the edge
  // back into the last cell. When truncating, such a u gives ui == cells and is sent to the border
  // search below.
  if (!(u >= row.start_u) || !(u < row.start_u + (row.cells + 1) * kCellStep)) return oog_encode(u, v);
  int ui = quantize((u - row.start_u) / kCellStep, em);
  if (ui < 0 || ui >= row.cells) return oog_encode(u, v);
  // The neutral point falls in row 130, whose first cell is 12209, at position 57, so its index is
  // 12266.
  return row.first + ui;
}

bool uv_decode(double *u, double *v, int c) {
  if (c < 0 || c >= kCellCount) {
    *u = kNeutralU;
    *v = kNeutralV;
    return false;
  }
  // The row at lower starts at or before c and the row at upper starts after it; this relies on
  // first rising through the table. Index 12266 ends in row 130, and the half steps below give the
  // cell's centre.
  int lower = 0, upper = kCellRows;
  while (upper - lower > 1) {
    int vi = (lower + upper) >> 1;
    int ui = c - kCellTable[vi].first;
    if (ui > 0) {
      lower = vi;
    } else if (ui < 0) {
      upper = vi;
    } else {
      lower = vi;
      break;
    }
  }
  *u = kCellTable[lower].start_u + (c - kCellTable[lower].first + 0.5) * kCellStep;
  *v = kCellV0 + (lower + 0.5) * kCellStep;
  return true;
}

void XYZ_from_Yuv(double Y, double u, double v, float XYZ[3]) {
  // Negative luminance and NaN also come out as black, so 32-bit codes with the sign bit set lose
  // their magnitude here.
  if (!(Y > 0.0)) {
    XYZ[0] = XYZ[1] = XYZ[2] = 0.f;
    return;
  }
  // Turns u, v into x, y chromaticity; the neutral point gives x = y = 1/3 and so X = Y = Z. v
  // must not be 0, since y is a divisor; both decoders pass the middle of a step, which is above
  // 0.
  double d = 1.0 / (6.0 * u - 16.0 * v + 12.0);
  double x = 9.0 * u * d, y = 4.0 * v * d;
  XYZ[0] = (float)(x / y * Y);
  XYZ[1] = (float)Y;
  XYZ[2] = (float)((1.0 - x - y) / y * Y);
}

void RGB_from_XYZ(const float XYZ[3], uint8_t rgb[3]) {
  double X = XYZ[0], Y = XYZ[1], Z = XYZ[2];
  // Each row of coefficients sums to 1, so equal X, Y and Z give a grey. Colours outside the
  // display's range are clipped per channel by display_byte.
  rgb[0] = display_byte(2.690 * X - 1.276 * Y - 0.414 * Z);
  rgb[1] = display_byte(-1.022 * X + 1.978 * Y + 0.044 * Z);
  rgb[2] = display_byte(0.061 * X - 0.224 * Y + 1.163 * Z);
}

uint8_t grey_from_Y(double Y) { return display_byte(Y); }

void Luv24toXYZ(uint32_t p, float XYZ[3]) {
  double Y, u, v;
  luv24_parts(p, &Y, &u, &v);
  XYZ_from_Yuv(Y, u, v, XYZ);
}

void Luv24toLuv48(uint32_t p, int16_t luv[3]) {
  double u, v;
  // Rescales 1/64 octave steps to the 1/256 octave steps of the 16-bit form, whose origin lies 52
  // octaves lower (52 * 256 = 13312), plus 2 for the middle of the four-wide step. Code 768
  // becomes 16386.
  luv[0] = (int16_t)((((p >> 14) & 0x3ff) << 2) + 13314);
  if (!uv_decode(&u, &v, (int)(p & 0x3fff))) {
    u = kNeutralU;
    v = kNeutralV;
  }
  luv[1] = (int16_t)(u * 32768.0);
  luv[2] = (int16_t)(v * 32768.0);
}

void Luv24toRGB(uint32_t p, uint8_t rgb[3]) {
  float XYZ[3];
  Luv24toXYZ(p, XYZ);
  RGB_from_XYZ(XYZ, rgb);
}

uint32_t Luv24fromXYZ(const float XYZ[3], int em) {
  int Le = L10fromY(XYZ[1], em);
  double u, v;
  // A luminance code of 0 forces the neutral colour, so black pixels do not carry chromaticity
  // noise from X and Z.
  uv_of(XYZ, Le == 0, &u, &v);
  // Cell indices stay below 16384, so they never reach the luminance bits.
  return (uint32_t)Le << 14 | (uint32_t)uv_encode(u, v, em);
}

uint32_t Luv24fromLuv48(const int16_t luv[3], int em) {
  int Le;
  // The difference is negative for luminance below the 10-bit range, and the clamp turns it into
  // 0. The dithered branch divides in double to keep the fraction that the noise acts on. 16386
  // returns to 768.
  if (em == kTruncate) Le = (luv[0] - 13314) >> 2;  // arithmetic shift
  else Le = quantize((luv[0] - 13314) / 4.0, em);
  Le = Le < 0 ? 0 : Le > 0x3ff ? 0x3ff : Le;
  double u = (luv[1] + 0.5) / 32768.0, v = (luv[2] + 0.5) / 32768.0;
  return (uint32_t)Le << 14 | (uint32_t)uv_encode(u, v, em);
}

void Luv32toXYZ(uint32_t p, float XYZ[3]) {
  double Y = L16toY((int)(p >> 16));
  double u = (((p >> 8) & 0xff) + 0.5) / 410.0, v = ((p & 0xff) + 0.5) / 410.0;
  XYZ_from_Yuv(Y, u, v, XYZ);
}

void Luv32toLuv48(uint32_t p, int16_t luv[3]) {
  luv[0] = (int16_t)(p >> 16);
  luv[1] = (int16_t)((((p >> 8) & 0xff) + 0.5) / 410.0 * 32768.0);
  luv[2] = (int16_t)(((p & 0xff) + 0.5) / 410.0 * 32768.0);
}

void Luv32toRGB(uint32_t p, uint8_t rgb[3]) {
  float XYZ[3];
  Luv32toXYZ(p, XYZ);
  RGB_from_XYZ(XYZ, rgb);
}

uint32_t Luv32fromXYZ(const float XYZ[3], int em) {
  // The sign of Y is kept in the top bit, so only the code 0 counts as dark, not a small negative
  // value.
  unsigned L = (unsigned)L16fromY(XYZ[1], em) & 0xffff;
  double u, v;
  uv_of(XYZ, L == 0, &u, &v);
  return L << 16 | (uint32_t)uv8(u, em) << 8 | (uint32_t)uv8(v, em);
}

uint32_t Luv32fromLuv48(const int16_t luv[3], int em) {
  auto part = [em](int q) {
    // 205 / 16384 equals 410 / 32768, the scale of uv8, in integers. Byte 86 is read out as 6913,
    // and 6913 * 205 >> 14 is 86 again. Negative input clamps to 0, and values past the byte's
    // range to 255.
    int x = em == kTruncate ? (q * 205) >> 14 : quantize(q * 205 / 16384.0, em);
    return (uint32_t)(x < 0 ? 0 : x > 255 ? 255 : x);
  };
  // The luminance bits pass through unchanged, without dithering, because both forms use the same
  // 16-bit code.
  return (uint32_t)(uint16_t)luv[0] << 16 | part(luv[1]) << 8 | part(luv[2]);
}

}  // namespace tagrim_logluv
