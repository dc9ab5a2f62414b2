// YCbCr clumps to and from component rows. The references walk any
// sampling; the kernels unroll the samplings TIFF allows (1, 2 or 4 each
// way) with the factors known at compile time.
#include "tagrim/codecs/jpeg.h"

namespace tagrim_jpeg {

void clumps_from_planes_ref(uint8_t *out, const uint8_t *const *luma, const uint8_t *cb, const uint8_t *cr,
                            uint32_t clumps, int h, int v) {
  for (uint32_t c = 0; c < clumps; ++c) {
    for (int y = 0; y < v; ++y)
      for (int x = 0; x < h; ++x) *out++ = luma[y][(size_t)c * h + x];
    *out++ = cb[c];
    *out++ = cr[c];
  }
}

void planes_from_clumps_ref(const uint8_t *in, uint8_t *const *luma, uint8_t *cb, uint8_t *cr, uint32_t clumps,
                            int h, int v) {
  for (uint32_t c = 0; c < clumps; ++c) {
    for (int y = 0; y < v; ++y)
      for (int x = 0; x < h; ++x) luma[y][(size_t)c * h + x] = *in++;
    cb[c] = *in++;
    cr[c] = *in++;
  }
}

namespace {

template <int H, int V>
void pack(uint8_t *out, const uint8_t *const *luma, const uint8_t *cb, const uint8_t *cr, uint32_t clumps) {
  const uint8_t *rows[V];
  for (int y = 0; y < V; ++y) rows[y] = luma[y];
  for (uint32_t c = 0; c < clumps; ++c) {
    for (int y = 0; y < V; ++y) {
      for (int x = 0; x < H; ++x) out[y * H + x] = rows[y][x];
      rows[y] += H;
    }
    out[H * V] = cb[c];
    out[H * V + 1] = cr[c];
    out += H * V + 2;
  }
}

template <int H, int V>
void unpack(const uint8_t *in, uint8_t *const *luma, uint8_t *cb, uint8_t *cr, uint32_t clumps) {
  uint8_t *rows[V];
  for (int y = 0; y < V; ++y) rows[y] = luma[y];
  for (uint32_t c = 0; c < clumps; ++c) {
    for (int y = 0; y < V; ++y) {
      for (int x = 0; x < H; ++x) rows[y][x] = in[y * H + x];
      rows[y] += H;
    }
    cb[c] = in[H * V];
    cr[c] = in[H * V + 1];
    in += H * V + 2;
  }
}

using PackFn = void (*)(uint8_t *, const uint8_t *const *, const uint8_t *, const uint8_t *, uint32_t);
using UnpackFn = void (*)(const uint8_t *, uint8_t *const *, uint8_t *, uint8_t *, uint32_t);

// Index of a factor 1, 2 or 4; -1 for any other.
int slot(int f) { return f == 1 ? 0 : f == 2 ? 1 : f == 4 ? 2 : -1; }

const PackFn kPack[3][3] = {{pack<1, 1>, pack<1, 2>, pack<1, 4>},
                            {pack<2, 1>, pack<2, 2>, pack<2, 4>},
                            {pack<4, 1>, pack<4, 2>, pack<4, 4>}};
const UnpackFn kUnpack[3][3] = {{unpack<1, 1>, unpack<1, 2>, unpack<1, 4>},
                                {unpack<2, 1>, unpack<2, 2>, unpack<2, 4>},
                                {unpack<4, 1>, unpack<4, 2>, unpack<4, 4>}};

}  // namespace

void clumps_from_planes(uint8_t *out, const uint8_t *const *luma, const uint8_t *cb, const uint8_t *cr,
                        uint32_t clumps, int h, int v) {
  int sh = slot(h), sv = slot(v);
  if (sh < 0 || sv < 0) return clumps_from_planes_ref(out, luma, cb, cr, clumps, h, v);
  kPack[sh][sv](out, luma, cb, cr, clumps);
}

void planes_from_clumps(const uint8_t *in, uint8_t *const *luma, uint8_t *cb, uint8_t *cr, uint32_t clumps,
                        int h, int v) {
  int sh = slot(h), sv = slot(v);
  if (sh < 0 || sv < 0) return planes_from_clumps_ref(in, luma, cb, cr, clumps, h, v);
  kUnpack[sh][sv](in, luma, cb, cr, clumps);
}

}  // namespace tagrim_jpeg
