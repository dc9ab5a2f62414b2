// The twelve YUV to RGB converters: table lookups per pixel, planar sources
// sharing one chroma sample per 2x2 block, packed sources per pair of pixels.
#include <cstring>

#include "zyn/video/blit_kernels.h"
#include "zyn/video/device/yuv_kernels.h"

namespace zyn::yuv {

namespace {

// Builds colour lookup tables for a display's channel masks, converts YUV frames through them and
// picks the converter to run. build_tables must fill a Tables before a converter reads it;
// convert_frame then makes each pixel by ORing three table entries. choose limits the level by
// processor, level_cap and the blitters' switches, then steps down until some level offers a
// converter. The table-driven converters end that search, and the SIMD ones call them for leftover
// columns.
int mask_shift(uint32_t m) {
  if (!m) return 0;
  int s = 0;
  while (!(m & 1)) {
    m >>= 1;
    ++s;
  }
  return s;
}

// Clearing the lowest set bit each round counts the set bits, so a mask with gaps gives its bit
// count, not its span.
int mask_bits(uint32_t m) {
  int n = 0;
  for (; m; m &= m - 1) ++n;
  return n;
}

template <int Bpp>
inline void put(uint8_t *p, uint32_t v) {
  // memcpy allows a pixel to start at an unaligned address. Three-byte pixels are written
  // bytewise, lowest byte first, so the byte after them stays untouched.
  if constexpr (Bpp == 2) {
    uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
  } else if constexpr (Bpp == 3) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
  } else {
    std::memcpy(p, &v, 4);
  }
}

template <int Bpp, int Scale>
inline void put_scaled(uint8_t *out, int dst_pitch, int col, uint32_t px) {
  for (int k = 0; k < Scale; ++k)
    for (int j = 0; j < Scale; ++j) put<Bpp>(out + k * dst_pitch + (col * Scale + j) * Bpp, px);
}

// Two pixels share one chroma sample: its three table offsets are looked up
// once per pair.
template <int Bpp, int Scale, bool Packed>
void convert_frame(const Tables &t, const Source &s, int w, int h, uint8_t *dst, int dst_pitch) {
  // The 256 bias makes negative sums valid indexes. Blue has the widest chroma term, -226 to 225,
  // so luma plus chroma runs from -226 to 480, inside the table's -256 to 511.
  const uint32_t *rt = t.pixel + 256, *gt = t.pixel + 768 + 256, *bt = t.pixel + 1536 + 256;
  for (int row = 0; row < h; ++row) {
    uint8_t *out = dst + static_cast<size_t>(row) * Scale * dst_pitch;
    const uint8_t *line = nullptr, *yl = nullptr, *ul = nullptr, *vl = nullptr;
    if constexpr (Packed) {
      line = s.base + static_cast<size_t>(row) * s.pitch;
    } else {
      yl = s.y + static_cast<size_t>(row) * s.y_pitch;
      ul = s.u + static_cast<size_t>(row >> 1) * s.uv_pitch;
      vl = s.v + static_cast<size_t>(row >> 1) * s.uv_pitch;
    }
    for (int col = 0; col < w; col += 2) {
      int y0, y1, u, v;
      if constexpr (Packed) {
        const uint8_t *group = line + (col >> 1) * 4;
        y0 = group[s.y0];
        y1 = group[s.y1];
        u = group[s.u_at];
        v = group[s.v_at];
      } else {
        y0 = yl[col];
        // With an odd width the last pair has one pixel: the luma past the row's end is not read,
        // and the 0 is not drawn.
        y1 = col + 1 < w ? yl[col + 1] : 0;
        u = ul[col >> 1];
        v = vl[col >> 1];
      }
      const int cr = t.colour[v], cg = t.colour[256 + v] + t.colour[512 + u], cb = t.colour[768 + u];
      put_scaled<Bpp, Scale>(out, dst_pitch, col, rt[y0 + cr] | gt[y0 + cg] | bt[y0 + cb]);
      if (col + 1 < w) put_scaled<Bpp, Scale>(out, dst_pitch, col + 1, rt[y1 + cr] | gt[y1 + cg] | bt[y1 + cb]);
    }
  }
}

}  // namespace

void build_tables(Tables *t, uint32_t rmask, uint32_t gmask, uint32_t bmask, int bytes_per_pixel) {
  for (int i = 0; i < 256; ++i) {
    int c = i - 128;
    // The cast truncates toward zero: V = 255 gives 1.4013 * 127 = 177.97, stored as 177. The SIMD
    // factors are checked against this rounding.
    t->colour[i] = static_cast<int32_t>(kVRed * c);
    t->colour[256 + i] = static_cast<int32_t>(kVGreen * c);
    t->colour[512 + i] = static_cast<int32_t>(kUGreen * c);
    t->colour[768 + i] = static_cast<int32_t>(kUBlue * c);
  }
  const uint32_t masks[3] = {rmask, gmask, bmask};
  t->whole_bytes = true;
  // Two channels claiming the same byte must not count as whole bytes, or the byte-interleaving
  // converters would lose one of them.
  bool byte_taken[4] = {};
  for (int k = 0; k < 3; ++k) {
    uint32_t *base = t->pixel + 768 * k;
    int bits = mask_bits(masks[k]), shift = mask_shift(masks[k]);
    // The same value as shifts: the lowest bit is at most 32 - bits, so the
    // left shift stays below 32.
    Field &f = t->field[k];
    // A mask of 0xF800 has 5 bits at shift 11, giving right 3 and left 11: 255 becomes 31, then
    // 0xF800.
    f.right = bits <= 8 ? 8 - bits : 0;
    f.left = bits <= 8 ? shift : bits - 8 + shift;
    f.mask = masks[k];
    t->byte_at[k] = -1;
    if (masks[k]) {
      int at = shift / 8;
      if (shift % 8 || masks[k] != 0xFFu << shift || byte_taken[at]) t->whole_bytes = false;
      else byte_taken[at] = true, t->byte_at[k] = at;
    }
    for (int i = 0; i < 256; ++i) {
      // Fields wider than 8 bits take the value in their top bits.
      uint32_t v = bits <= 8 ? static_cast<uint32_t>(i) >> (8 - bits) : static_cast<uint32_t>(i) << (bits - 8);
      v = bits ? (v << shift) & masks[k] : 0;
      if (bytes_per_pixel == 2) v |= v << 16;
      base[256 + i] = v;
    }
    for (int i = 0; i < 256; ++i) {
      // Repeating the entries for 0 and 255 on either side clamps without a branch: a sum of -40
      // reads the entry for 0, and 300 the one for 255.
      base[i] = base[256];
      base[512 + i] = base[511];
    }
  }
}

namespace {

// Probes from the highest level down with one common layout; a null answer means the level is not
// built or the processor lacks it.
int detect_level() {
  if (choose_avx2(false, 4, 1)) return 3;
  if (choose_ssse3(false, 4, 1)) return 2;
  if (choose_sse2(false, 4, 1)) return 1;
  return 0;
}

const int level_available = detect_level();
int level_cap = 3;

Converter choose_scalar(bool packed, int bytes_per_pixel, int scale) {
  if (scale != 1 && scale != 2) return nullptr;
  switch (bytes_per_pixel) {
    case 2:
      if (packed) return scale == 1 ? convert_frame<2, 1, true> : convert_frame<2, 2, true>;
      return scale == 1 ? convert_frame<2, 1, false> : convert_frame<2, 2, false>;
    case 3:
      if (packed) return scale == 1 ? convert_frame<3, 1, true> : convert_frame<3, 2, true>;
      return scale == 1 ? convert_frame<3, 1, false> : convert_frame<3, 2, false>;
    case 4:
      if (packed) return scale == 1 ? convert_frame<4, 1, true> : convert_frame<4, 2, true>;
      return scale == 1 ? convert_frame<4, 1, false> : convert_frame<4, 2, false>;
    default: return nullptr;
  }
}

}  // namespace

// Level 0 must stay the table-driven converter: the SIMD converters ask for it to finish a row,
// and would otherwise call themselves.
Converter choose_at(int level, bool packed, int bytes_per_pixel, int scale) {
  switch (level) {
    case 0: return choose_scalar(packed, bytes_per_pixel, scale);
    case 1: return choose_sse2(packed, bytes_per_pixel, scale);
    case 2: return choose_ssse3(packed, bytes_per_pixel, scale);
    case 3: return choose_avx2(packed, bytes_per_pixel, scale);
    default: return nullptr;
  }
}

Converter choose(bool packed, int bytes_per_pixel, int scale) {
  // Taking the smaller value tolerates a cap above 3, while a negative cap skips the loop below
  // and ends at the table-driven converter.
  int level = level_cap < level_available ? level_cap : level_available;
  if (!zyn_simd_enabled()) level = 0;
  else if (!zyn_avx2_enabled() && level > 2) level = 2;
  // A level may lack this combination, so lower ones are tried. An unsupported size or scale ends
  // as null from choose_scalar.
  for (; level > 0; --level)
    if (Converter c = choose_at(level, packed, bytes_per_pixel, scale)) return c;
  return choose_scalar(packed, bytes_per_pixel, scale);
}

void set_simd_level(int level) { level_cap = level; }
int simd_level_available() { return level_available; }

}  // namespace zyn::yuv
