// Inner loops for direct-colour sources (2 to 4 bytes per pixel) without
// blending: reductions to 8-bit palettes, the special converters, the masked
// copy and the generic converters, plain and colour-keyed.
#include <cstring>

#include "zyn/video/blit_kernels.h"
#include "zyn/video/video_internal.h"

namespace {

// The index holds red in bits 5 to 7, green in bits 2 to 4 and blue in bits 0 and 1, so white
// gives 255. Each channel must already be expanded to 0 to 255.
inline uint8_t reduce_index(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint8_t>((r & 0xE0) | ((g >> 5) << 2) | (b >> 6));
}

// Each pixel is expanded to 8-bit channels, reduced to a cube index and sent through the
// translation table. With no table the cube index itself is written. Keyed pixels leave the
// destination byte unchanged.
template <int SB, bool kKeyed>
void reduce_loop(ZYN_BlitParams *info) {
  const ZYN_PixelFormat sfc = *info->src_format;
  const ZYN_PixelFormat *sf = &sfc;
  const uint8_t *table = info->translation;
  const uint32_t ckmask = ~sf->alpha_mask, key = sf->color_key & ckmask;
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int x = 0; x < info->dst_width; ++x, s += SB, ++d) {
      uint32_t p = zyn_read_pixel(s, SB);
      if (kKeyed && (p & ckmask) == key) continue;
      uint8_t idx = reduce_index(zyn_expand(p, sf->red_mask, sf->red_shift, sf->red_loss),
                                 zyn_expand(p, sf->green_mask, sf->green_shift, sf->green_loss),
                                 zyn_expand(p, sf->blue_mask, sf->blue_shift, sf->blue_loss));
      *d = table ? table[idx] : idx;
    }
  }
}

// Does the work of reduce_loop<4, false> without reading the format, so it is valid only for red,
// green and blue in bits 16 to 23, 8 to 15 and 0 to 7. ZYN_ChooseDirectLoop checks those masks
// first.
void reduce_888_fast(ZYN_BlitParams *info) {
  const uint8_t *table = info->translation;
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int x = 0; x < info->dst_width; ++x, s += 4) {
      uint32_t p;
      std::memcpy(&p, s, 4);
      // Each shift brings the top bits of a channel down, and the mask drops whatever came from
      // higher channels, including the unused top byte. For 0x00C86432 the parts are 192, 12 and
      // 0, giving index 204.
      uint32_t idx = (((p >> 21) << 5) & 0xE0) | (((p >> 13) << 2) & 0x1C) | ((p >> 6) & 3);
      d[x] = table ? table[idx] : static_cast<uint8_t>(idx);
    }
  }
}

// 5-6-5 lookup: two 256-entry tables per layout, indexed by the low and the
// high byte of the source pixel; the contributions are added.
struct Lookup565 {
  // The low byte of a pixel holds blue and the lower three green bits. This table also supplies
  // the constant opaque alpha, so it must be added just once per pixel.
  uint32_t lo[256];
  // The high byte holds red and the upper three green bits.
  uint32_t hi[256];
};

// The arguments are the bit positions of the four output channels. Each table entry is an already
// shifted partial pixel.
Lookup565 make_lookup(int rshift, int gshift, int bshift, int ashift) {
  Lookup565 t;
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t b5 = v & 0x1F, g_lo = v >> 5;
    // Both green parts are scaled by 255 / 63 and rounded down separately. Full green adds 28 here
    // and 226 from the other table, giving 254, so the sum never carries into the next channel.
    t.lo[v] = ((b5 * 255 / 31) << bshift) | ((g_lo * 255 / 63) << gshift) | (255u << ashift);
    uint32_t r5 = v >> 3, g_hi = v & 7;
    // The upper green bits are worth eight times their value in the 6-bit field, hence the shift
    // by 3 before scaling.
    t.hi[v] = ((r5 * 255 / 31) << rshift) | ((((g_hi << 3) * 255) / 63) << gshift);
  }
  return t;
}

// The tables are built on the first call and shared afterwards. The layout must be 0 to 3, and its
// order has to agree with the rgb565_lookup_loop rows in kRows.
const Lookup565 &lookup(int layout) {
  static const Lookup565 tables[4] = {
      make_lookup(16, 8, 0, 24),   // A-R-G-B
      make_lookup(0, 8, 16, 24),   // A-B-G-R
      make_lookup(24, 16, 8, 0),   // R-G-B-A
      make_lookup(8, 16, 24, 0),   // B-G-R-A
  };
  return tables[layout];
}

template <int kLayout>
void rgb565_lookup_loop(ZYN_BlitParams *info) {
  const Lookup565 &t = lookup(kLayout);
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int x = 0; x < info->dst_width; ++x) {
      // The byte at the lower address indexes the low table, which assumes little-endian pixels.
      // Only green gets a part from both tables, so plain addition joins the channels.
      uint32_t p = t.lo[s[2 * x]] + t.hi[s[2 * x + 1]];
      std::memcpy(d + 4 * x, &p, 4);
    }
  }
}

// The vector or scalar kernel is picked at run time, so kRows can hold one pointer for both.
void rgb888_to_565(ZYN_BlitParams *info) {
  if (zyn_simd_enabled()) {
    zyn_sse2_rgb888_to_565(info);
    return;
  }
  zyn_scalar_rgb888_to_565(info);
}

void rgb888_to_555(ZYN_BlitParams *info) {
  if (zyn_simd_enabled()) {
    zyn_sse2_rgb888_to_555(info);
    return;
  }
  zyn_scalar_rgb888_to_555(info);
}

// Copies 4-byte pixels whose colour masks agree, changing only the bits outside the colour fields.
void masked_copy(ZYN_BlitParams *info) {
  // Local copies: the stores through byte pointers would otherwise make
  // the compiler reload every format field for every pixel.
  const ZYN_PixelFormat sfc = *info->src_format, dfc = *info->dst_format;
  const ZYN_PixelFormat *sf = &sfc, *df = &dfc;
  // With a destination alpha field, the surface alpha is ORed in and nothing is masked off: 128
  // with loss 0 and shift 24 gives 0x80000000. Without such a field, orv stays 0 and andv clears
  // every bit that is not colour.
  uint32_t orv = 0, andv = 0xFFFFFFFFu;
  if (df->alpha_mask)
    orv = ((static_cast<uint32_t>(sf->surface_alpha) >> df->alpha_loss) << df->alpha_shift) &
          df->alpha_mask;
  else
    andv = sf->red_mask | sf->green_mask | sf->blue_mask;
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int x = 0; x < info->dst_width; ++x) {
      uint32_t p;
      std::memcpy(&p, s + 4 * x, 4);
      p = (p | orv) & andv;
      std::memcpy(d + 4 * x, &p, 4);
    }
  }
}

// When every channel of both formats is a whole byte, expanding and packing
// a channel moves one byte: the conversion is a byte shuffle with constant
// bytes (zero, or the per-surface alpha) where the source has no channel.
struct BytePlan {
  int from[4];  // source byte for each destination byte, or -1
  // Starting value of each output pixel. It carries the fixed alpha, if there is one, and zero
  // elsewhere.
  uint32_t fill;
};

// Byte index of an 8-bit byte-aligned field, -1 for no field, -2 otherwise.
int byte_of(uint32_t mask, int bytes) {
  if (mask == 0) return -1;
  // The search stops at the pixel size, so 0x00FF0000 gives 2 in a 3-byte format while 0xFF000000
  // gives -2 there.
  for (int k = 0; k < bytes; ++k)
    if (mask == 0xFFu << (8 * k)) return k;
  return -2;
}

// Returns false as soon as a channel is not a whole byte, and the caller must then ignore the
// plan, which may be half filled. Swapping red and blue between two 4-byte formats gives from[0] =
// 2, from[1] = 1 and from[2] = 0.
bool plan_bytes(const ZYN_PixelFormat *sf, const ZYN_PixelFormat *df, bool copy_alpha,
                uint32_t fixed_alpha, BytePlan *plan) {
  const int sb = sf->bytes_per_pixel, db = df->bytes_per_pixel;
  // When alpha is not copied, the source alpha mask counts as absent, so an odd alpha field in the
  // source cannot rule out the shuffle.
  const uint32_t smask[4] = {sf->red_mask, sf->green_mask, sf->blue_mask, copy_alpha ? sf->alpha_mask : 0};
  const uint32_t dmask[4] = {df->red_mask, df->green_mask, df->blue_mask, df->alpha_mask};
  plan->fill = 0;
  // Bytes that no channel claims keep -1 and so take their value from fill.
  for (int j = 0; j < 4; ++j) plan->from[j] = -1;
  for (int c = 0; c < 4; ++c) {
    int dbyte = byte_of(dmask[c], db);
    if (dbyte == -2) return false;
    int sbyte = byte_of(smask[c], sb);
    if (sbyte == -2) return false;
    // A channel the destination lacks is dropped, but only after the source field has passed its
    // test.
    if (dbyte < 0) continue;
    // A fixed alpha is the same for every pixel, so it goes into fill once instead of being moved
    // per pixel.
    if (c == 3 && !copy_alpha) plan->fill |= (fixed_alpha & 0xFF) << (8 * dbyte);
    else plan->from[dbyte] = sbyte;
  }
  return true;
}

// Carries out a plan made by plan_bytes for the same formats and pixel sizes. The key is tested on
// the raw source pixel, before any byte is moved.
template <int SB, int DB, bool kKeyed>
void shuffle_loop(ZYN_BlitParams *info, const BytePlan &plan) {
  const uint32_t ckmask = ~info->src_format->alpha_mask, key = info->src_format->color_key & ckmask;
  int from[4];
  for (int j = 0; j < 4; ++j) from[j] = plan.from[j];
  const uint32_t fill = plan.fill;
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int x = 0; x < info->dst_width; ++x, s += SB, d += DB) {
      uint32_t p = zyn_read_pixel(s, SB);
      if (kKeyed && (p & ckmask) == key) continue;
      uint32_t out = fill;
      // With from = {2, 1, 0, -1} and fill 0xFF000000, the pixel 0x00112233 becomes 0xFF332211:
      // byte 2 goes to byte 0, byte 1 stays, byte 0 goes to byte 2 and the top byte comes from
      // fill.
      for (int j = 0; j < DB; ++j)
        if (from[j] >= 0) out |= ((p >> (8 * from[j])) & 0xFF) << (8 * j);
      zyn_write_pixel(d, DB, out);
    }
  }
}

// Generic converters. kCopyAlpha: alpha expanded from the source and packed;
// otherwise the destination's alpha field gets the per-surface alpha (when it
// has one). kKeyed: pixels equal to the key (alpha bits aside) are skipped.
template <int SB, int DB, bool kCopyAlpha, bool kKeyed>
void convert_loop(ZYN_BlitParams *info) {
  const ZYN_PixelFormat sfc = *info->src_format, dfc = *info->dst_format;
  const ZYN_PixelFormat *sf = &sfc, *df = &dfc;
  const uint32_t ckmask = ~sf->alpha_mask, key = sf->color_key & ckmask;
  // Zero when the destination has no alpha field, so no alpha bits are added to its pixels.
  const uint32_t fixed_alpha = df->alpha_mask ? sf->surface_alpha : 0;
  BytePlan plan;
  // The plan is made once per blit. Only formats with a channel that is not a whole byte, such as
  // 5-6-5, reach the slower expand and pack loop below.
  if (plan_bytes(sf, df, kCopyAlpha, fixed_alpha, &plan)) {
    shuffle_loop<SB, DB, kKeyed>(info, plan);
    return;
  }
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int x = 0; x < info->dst_width; ++x, s += SB, d += DB) {
      uint32_t p = zyn_read_pixel(s, SB);
      if (kKeyed && (p & ckmask) == key) continue;
      uint32_t r = zyn_expand(p, sf->red_mask, sf->red_shift, sf->red_loss);
      uint32_t g = zyn_expand(p, sf->green_mask, sf->green_shift, sf->green_loss);
      uint32_t b = zyn_expand(p, sf->blue_mask, sf->blue_shift, sf->blue_loss);
      uint32_t a = kCopyAlpha ? zyn_expand(p, sf->alpha_mask, sf->alpha_shift, sf->alpha_loss)
                              : fixed_alpha;
      zyn_write_pixel(d, DB, zyn_pack(df, r, g, b, a));
    }
  }
}

// Copies matching 16-bit layouts verbatim, so no channel is converted and the alpha bits of copied
// pixels stay as they were.
void keyed_copy16(ZYN_BlitParams *info) {
  const ZYN_PixelFormat sfc = *info->src_format;
  const ZYN_PixelFormat *sf = &sfc;
  const uint32_t ckmask = ~sf->alpha_mask, key = sf->color_key & ckmask;
  for (int y = 0; y < info->dst_height; ++y) {
    const uint8_t *s = info->src_pixels + static_cast<ptrdiff_t>(y) * info->src_pitch;
    uint8_t *d = info->dst_pixels + static_cast<ptrdiff_t>(y) * info->dst_pitch;
    for (int x = 0; x < info->dst_width; ++x) {
      uint16_t p;
      std::memcpy(&p, s + 2 * x, 2);
      // The pixel is widened to 32 bits with a zero upper half before the comparison, so a key
      // with bits set there would match no pixel.
      if ((p & ckmask) != key) std::memcpy(d + 2 * x, &p, 2);
    }
  }
}

template <bool kCopyAlpha, bool kKeyed>
ZYN_PixelLoop pick_convert(int sb, int db) {
  // Both indices start at size 2: a 4-byte source onto 3 bytes reads table[2][1], which is
  // convert_loop<4, 3>. One-byte destinations have no entry here and go through pick_reduce.
  static const ZYN_PixelLoop table[3][3] = {
      {convert_loop<2, 2, kCopyAlpha, kKeyed>, convert_loop<2, 3, kCopyAlpha, kKeyed>,
       convert_loop<2, 4, kCopyAlpha, kKeyed>},
      {convert_loop<3, 2, kCopyAlpha, kKeyed>, convert_loop<3, 3, kCopyAlpha, kKeyed>,
       convert_loop<3, 4, kCopyAlpha, kKeyed>},
      {convert_loop<4, 2, kCopyAlpha, kKeyed>, convert_loop<4, 3, kCopyAlpha, kKeyed>,
       convert_loop<4, 4, kCopyAlpha, kKeyed>},
  };
  if (sb < 2 || sb > 4 || db < 2 || db > 4) return nullptr;
  return table[sb - 2][db - 2];
}

// Turns the run-time size and key flag into a template instance, so the loop itself tests neither
// per pixel. An unsupported size gives null.
ZYN_PixelLoop pick_reduce(int sb, bool keyed) {
  switch (sb) {
    case 2: return keyed ? reduce_loop<2, true> : reduce_loop<2, false>;
    case 3: return keyed ? reduce_loop<3, true> : reduce_loop<3, false>;
    case 4: return keyed ? reduce_loop<4, true> : reduce_loop<4, false>;
    default: return nullptr;
  }
}

struct ConverterRow {
  int src_bytes;
  // A mask of 0 in a row matches any format, as mask_ok defines.
  uint32_t sr, sg, sb;
  int dst_bytes;
  uint32_t dr, dg, db;
  // A set of bits naming the alpha situations the row accepts, compared with the kind worked out
  // in zyn_find_converter.
  int alpha_kind;
  ZYN_PixelLoop loop;  // null: the generic converters
};

// The first matching row wins, so a more specific row has to stand before a broader one. The
// lookup rows accept only kind 2 and the two reductions only kind 1.
const ConverterRow kRows[] = {
    {2, 0xF800, 0x07E0, 0x001F, 4, 0x00FF0000, 0x0000FF00, 0x000000FF, 2, rgb565_lookup_loop<0>},
    {2, 0xF800, 0x07E0, 0x001F, 4, 0x000000FF, 0x0000FF00, 0x00FF0000, 2, rgb565_lookup_loop<1>},
    {2, 0xF800, 0x07E0, 0x001F, 4, 0xFF000000, 0x00FF0000, 0x0000FF00, 2, rgb565_lookup_loop<2>},
    {2, 0xF800, 0x07E0, 0x001F, 4, 0x0000FF00, 0x00FF0000, 0xFF000000, 2, rgb565_lookup_loop<3>},
    {4, 0x00FF0000, 0x0000FF00, 0x000000FF, 2, 0xF800, 0x07E0, 0x001F, 1, rgb888_to_565},
    {4, 0x00FF0000, 0x0000FF00, 0x000000FF, 2, 0x7C00, 0x03E0, 0x001F, 1, rgb888_to_555},
};

inline bool mask_ok(uint32_t row, uint32_t actual) { return row == 0 || row == actual; }

}  // namespace

// Returns null when no row fits, and the caller then falls back to the masked copy or the generic
// converters.
ZYN_PixelLoop zyn_find_converter(const ZYN_PixelFormat *sf, const ZYN_PixelFormat *df) {
  // Kind 1 means the destination has no alpha, 2 that only the destination has it, and 4 that both
  // do.
  int kind = !df->alpha_mask ? 1 : (!sf->alpha_mask ? 2 : 4);
  for (const ConverterRow &row : kRows) {
    if (row.src_bytes != sf->bytes_per_pixel || row.dst_bytes != df->bytes_per_pixel) continue;
    if (!mask_ok(row.sr, sf->red_mask) || !mask_ok(row.sg, sf->green_mask) ||
        !mask_ok(row.sb, sf->blue_mask) || !mask_ok(row.dr, df->red_mask) ||
        !mask_ok(row.dg, df->green_mask) || !mask_ok(row.db, df->blue_mask))
      continue;
    // A 5-6-5 source onto a 4-byte format without alpha has kind 1. The lookup rows hold 2, and 2
    // & 1 is 0, so they are passed over.
    if ((row.alpha_kind & kind) != kind) continue;
    return row.loop;
  }
  return nullptr;
}

// Handles only index 0, a plain copy, and index 1, a keyed one. Blended cases belong to
// ZYN_ChooseAlphaLoop and give null here, as do destinations below 8 bits.
ZYN_PixelLoop ZYN_ChooseDirectLoop(ZYN_Surface *surface, int index) {
  ZYN_BlitCache *map = surface->blit_map;
  const ZYN_PixelFormat *sf = surface->format, *df = map->target->format;
  if (df->bits_per_pixel < 8) return nullptr;
  int sb = sf->bytes_per_pixel, db = df->bytes_per_pixel;
  if (index == 0) {
    if (df->bits_per_pixel == 8) {
      if (sb == 4 && sf->red_mask == 0xFF0000 && sf->green_mask == 0x00FF00 &&
          sf->blue_mask == 0x0000FF)
        return reduce_888_fast;
      return pick_reduce(sb, false);
    }
    if (db == 1) return nullptr;
    // The table is searched before the generic choices because those would accept the same formats
    // and hide the special loops.
    ZYN_PixelLoop special = zyn_find_converter(sf, df);
    if (special) return special;
    if (sb == 4 && db == 4 && sf->red_mask == df->red_mask && sf->green_mask == df->green_mask &&
        sf->blue_mask == df->blue_mask)
      return masked_copy;
    // Alpha is carried over only if both formats have a field for it; otherwise the destination
    // field, if present, receives the surface alpha.
    if (sf->alpha_mask && df->alpha_mask) return pick_convert<true, false>(sb, db);
    return pick_convert<false, false>(sb, db);
  }
  if (index == 1) {
    // Equal layouts allow the raw 16-bit copy. Other keyed pairs are reduced or converted, with
    // the key still compared in the source format.
    if (sb == 2 && map->same_layout) return keyed_copy16;
    if (db == 1) return pick_reduce(sb, true);
    if (sf->alpha_mask && df->alpha_mask) return pick_convert<true, true>(sb, db);
    return pick_convert<false, true>(sb, db);
  }
  return nullptr;
}
