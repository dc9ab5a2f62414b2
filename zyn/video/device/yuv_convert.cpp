// The twelve YUV to RGB converters: table lookups per pixel, planar sources
// sharing one chroma sample per 2x2 block, packed sources per pair of pixels.
#include <cstring>

#include "zyn/video/device/yuv_kernels.h"

namespace zyn::yuv {

namespace {

int mask_shift(uint32_t m) {
  if (!m) return 0;
  int s = 0;
  while (!(m & 1)) {
    m >>= 1;
    ++s;
  }
  return s;
}

int mask_bits(uint32_t m) {
  int n = 0;
  for (; m; m &= m - 1) ++n;
  return n;
}

template <int Bpp>
inline void put(uint8_t *p, uint32_t v) {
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
    t->colour[i] = static_cast<int32_t>(1.4013377926421404 * c);
    t->colour[256 + i] = static_cast<int32_t>(-0.7136038186157518 * c);
    t->colour[512 + i] = static_cast<int32_t>(-0.34441087613293053 * c);
    t->colour[768 + i] = static_cast<int32_t>(1.7734138972809665 * c);
  }
  const uint32_t masks[3] = {rmask, gmask, bmask};
  for (int k = 0; k < 3; ++k) {
    uint32_t *base = t->pixel + 768 * k;
    int bits = mask_bits(masks[k]), shift = mask_shift(masks[k]);
    for (int i = 0; i < 256; ++i) {
      // Fields wider than 8 bits take the value in their top bits.
      uint32_t v = bits <= 8 ? static_cast<uint32_t>(i) >> (8 - bits) : static_cast<uint32_t>(i) << (bits - 8);
      v = bits ? (v << shift) & masks[k] : 0;
      if (bytes_per_pixel == 2) v |= v << 16;
      base[256 + i] = v;
    }
    for (int i = 0; i < 256; ++i) {
      base[i] = base[256];
      base[512 + i] = base[511];
    }
  }
}

Converter choose(bool packed, int bytes_per_pixel, int scale) {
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

}  // namespace zyn::yuv
