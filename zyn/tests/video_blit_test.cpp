// Every blitter against a slow per-pixel reference written from the
// documented formulas: random format pairs, sizes across the run-length
// count splits, colour-key densities, alpha contents, clip and source
// rectangles, self-blits, with and without the SIMD kernels. Whole
// destination buffers are compared, so writes outside the rectangle
// (canary margins, row padding) are caught too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "zyn/video/blit_kernels.h"
#include "zyn/video/video_internal.h"
#include "zyn/zyn.h"

namespace {

// Arguments for ZYN_CreateRGBSurface. All masks are zero for the palette depths, and a zero alpha
// mask means that the format has no alpha channel.
struct Fmt {
  const char *name;
  int depth;
  uint32_t r, g, b, a;
};

// The main test pairs each entry with each one, itself included: 14 times 14 pairs with 30 trials
// each make 5880 cases. Red and blue appear in both orders because some kernels depend on the
// order.
const Fmt kFormats[] = {
    {"P8", 8, 0, 0, 0, 0},
    {"B1", 1, 0, 0, 0, 0},
    {"P4", 4, 0, 0, 0, 0},
    {"555", 15, 0x7C00, 0x03E0, 0x001F, 0},
    {"565", 16, 0xF800, 0x07E0, 0x001F, 0},
    {"BGR565", 16, 0x001F, 0x07E0, 0xF800, 0},
    {"4444", 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {"RGB24", 24, 0xFF0000, 0x00FF00, 0x0000FF, 0},
    {"BGR24", 24, 0x0000FF, 0x00FF00, 0xFF0000, 0},
    {"XRGB", 32, 0xFF0000, 0x00FF00, 0x0000FF, 0},
    {"ARGB", 32, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000},
    {"ABGR", 32, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF000000},
    {"RGBA", 32, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
    {"XBGR", 32, 0x0000FF, 0x00FF00, 0xFF0000, 0},
};

// ---------------------------------------------------------------------------
// Pixel access, independent of the library's helpers.

uint32_t get(const ZYN_Surface *s, const uint8_t *pixels, int x, int y) {
  // The surface supplies only pitch and format. The bytes come from the pixels argument, so the
  // same function reads live surfaces and saved copies.
  const uint8_t *row = pixels + static_cast<size_t>(y) * s->pitch;
  int bits = s->format->bits_per_pixel;
  // The leftmost pixel sits in the highest bit: x = 9 is byte 1, shifted right by 6. For 4 bits
  // the even x is the high half of the byte.
  if (bits == 1) return (row[x / 8] >> (7 - x % 8)) & 1;
  if (bits == 4) return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
  const uint8_t *p = row + x * s->format->bytes_per_pixel;
  switch (s->format->bytes_per_pixel) {
    case 1: return p[0];
    // Bytes are assembled lowest first, so the value does not depend on how the host would load a
    // wider integer.
    case 2: return p[0] | p[1] << 8;
    case 3: return p[0] | p[1] << 8 | p[2] << 16;
    default: return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
}

void put(const ZYN_Surface *s, uint8_t *pixels, int x, int y, uint32_t v) {
  uint8_t *row = pixels + static_cast<size_t>(y) * s->pitch;
  int bits = s->format->bits_per_pixel;
  if (bits == 1) {
    // Below 8 bits a byte is shared by several pixels, so only this pixel's bits are replaced and
    // its neighbours are kept.
    uint8_t m = static_cast<uint8_t>(0x80 >> (x % 8));
    row[x / 8] = static_cast<uint8_t>((row[x / 8] & ~m) | (v & 1 ? m : 0));
    return;
  }
  if (bits == 4) {
    int sh = x % 2 ? 0 : 4;
    row[x / 2] = static_cast<uint8_t>((row[x / 2] & ~(0xF << sh)) | ((v & 0xF) << sh));
    return;
  }
  uint8_t *p = row + x * s->format->bytes_per_pixel;
  // Writes exactly the bytes of one pixel, lowest first; higher bits of v are dropped.
  for (int i = 0; i < s->format->bytes_per_pixel; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------
// The reference.

uint32_t ex(uint32_t p, uint32_t mask, int shift, int loss) { return (((p & mask) >> shift) << loss) & 0xFF; }
// The channel is moved down and widened by its loss without filling the low bits, so full red in
// 5-6-5 is 31 << 3 = 248, not 255. A zero mask gives 0.
uint32_t red(const ZYN_PixelFormat *f, uint32_t p) { return ex(p, f->red_mask, f->red_shift, f->red_loss); }
uint32_t grn(const ZYN_PixelFormat *f, uint32_t p) { return ex(p, f->green_mask, f->green_shift, f->green_loss); }
uint32_t blu(const ZYN_PixelFormat *f, uint32_t p) { return ex(p, f->blue_mask, f->blue_shift, f->blue_loss); }
uint32_t alp(const ZYN_PixelFormat *f, uint32_t p) { return ex(p, f->alpha_mask, f->alpha_shift, f->alpha_loss); }

// Inverse of the channel readers. The low bits of each channel are cut off, not rounded, and the
// final mask makes the alpha argument vanish for a format without an alpha channel.
uint32_t pk(const ZYN_PixelFormat *f, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return ((r >> f->red_loss) << f->red_shift) | ((g >> f->green_loss) << f->green_shift) |
         ((b >> f->blue_loss) << f->blue_shift) | (((a >> f->alpha_loss) << f->alpha_shift) & f->alpha_mask);
}

// The blend rule, each channel kept to 8 bits; a fully opaque per-pixel
// alpha copies the source channel.
uint32_t bl(uint32_t s, uint32_t d, uint32_t a) {
  // The formula cannot reach full opacity: 255 over 0 at alpha 255 would give 255 * 255 >> 8 =
  // 254, so that alpha is a plain copy.
  if (a == 255) return s;
  // The difference may wrap below zero, and the final mask brings it back: 0 over 255 at alpha 128
  // gives 255 - 128 = 127.
  return (d + (((s - d) * a) >> 8)) & 0xFF;
}

// Smallest squared distance wins, and on a tie the lower index, because only a strictly smaller
// distance replaces the best. An empty palette gives 0.
int nearest(const ZYN_Palette *p, int r, int g, int b) {
  int best = 0;
  long bestd = -1;
  for (int i = 0; i < p->color_count; ++i) {
    long dr = p->entries[i].red - r, dg = p->entries[i].green - g, db = p->entries[i].blue - b;
    long d = dr * dr + dg * dg + db * db;
    if (bestd < 0 || d < bestd) {
      best = i;
      bestd = d;
    }
  }
  return best;
}

bool palettes_identical(const ZYN_Palette *a, const ZYN_Palette *b) {
  // Not symmetric: the colours of a must be the first colours of b, which may have more. Whole
  // entries are compared, so the fourth member matters as well.
  return a->color_count <= b->color_count &&
         std::memcmp(a->entries, b->entries, sizeof(ZYN_Color) * a->color_count) == 0;
}

// Copies a 16-bit pixel into both halves and keeps green in the upper one, red and blue in the
// lower one. The gaps between the fields leave room for a 5-bit multiplication.
uint32_t spread(uint32_t p, uint32_t mask) { return (p * 0x10001u) & mask; }
uint32_t spread_mix(uint32_t s2, uint32_t d2, uint32_t a, uint32_t mask) {
  // Blends three channels in one multiplication; a runs from 0 to 31. White over black at 16 in
  // 5-6-5 gives 0x03E0780F after the mask, and folding the upper half down gives 0x7BEF.
  uint32_t r = (d2 + ((a * (s2 - d2)) >> 5)) & mask;
  return (r | (r >> 16)) & 0xFFFF;
}

// Predicts one blit. The constructor classifies the pair of surfaces once, from formats, palettes
// and flags; apply then works out each pixel from that. It keeps pointers to both surfaces, so
// they must outlive it.
struct Reference {
  const ZYN_Surface *src, *dst;
  const ZYN_PixelFormat *sf, *df;
  // Bit 0 stands for the colour key and bit 1 for blending, so 3 means both.
  int index = 0;
  bool identity = false, supported = true, rle_key = false, rle_alpha = false;
  uint8_t trans[256];  // to a palette destination
  // When false, the index is used as it is and trans is left unset.
  bool has_trans = false;
  ZYN_Color cube[256];

  Reference(const ZYN_Surface *s, const ZYN_Surface *d) : src(s), dst(d), sf(s->format), df(d->format) {
    uint32_t fl = s->flags;
    if (fl & ZYN_SURFACE_COLORKEY) index |= 1;
    // Blending at surface alpha 255 without an alpha channel changes nothing, so it does not count
    // as blending and the pair can still be a plain copy.
    if ((fl & ZYN_SURFACE_ALPHA) && (sf->surface_alpha != 255 || sf->alpha_mask)) index |= 2;
    ZYN_DitherColors(cube, 8);
    if (sf->bytes_per_pixel == 1 && df->bytes_per_pixel == 1) {
      bool same = palettes_identical(sf->palette, df->palette);
      // Equal colours are not enough for a raw copy; the pixels must also be packed with the same
      // number of bits.
      identity = same && sf->bits_per_pixel == df->bits_per_pixel;
      if (!same) {
        has_trans = true;
        for (int i = 0; i < 256; ++i)
          trans[i] = i < sf->palette->color_count
                         ? static_cast<uint8_t>(nearest(df->palette, sf->palette->entries[i].red,
                                                        sf->palette->entries[i].green,
                                                        sf->palette->entries[i].blue))
                         : 0;
      }
    } else if (sf->bytes_per_pixel > 1 && df->bytes_per_pixel == 1) {
      // Colours going to a palette are first cut to a 3-3-2 index into this cube. If the
      // destination palette is not the cube itself, a table then leads from each cube colour to
      // its nearest entry.
      ZYN_Palette cp = {256, cube};
      if (!palettes_identical(&cp, df->palette)) {
        has_trans = true;
        for (int i = 0; i < 256; ++i)
          trans[i] = static_cast<uint8_t>(nearest(df->palette, cube[i].red, cube[i].green, cube[i].blue));
      }
    } else if (sf->bytes_per_pixel > 1) {
      identity = sf->bits_per_pixel == df->bits_per_pixel && sf->red_mask == df->red_mask &&
                 sf->green_mask == df->green_mask && sf->blue_mask == df->blue_mask &&
                 sf->alpha_mask == df->alpha_mask;
    }
    // A plain copy works for each format, so 4-bit and 1-bit surfaces are fine among equals.
    // Otherwise a 4-bit source, a destination below 8 bits, and blending from palette to palette
    // are all refused.
    if (!(identity && index == 0)) {
      if (sf->bits_per_pixel < 8 && sf->bits_per_pixel != 1) supported = false;
      if (df->bits_per_pixel < 8) supported = false;
      if (sf->bytes_per_pixel == 1 && (index & 2) && df->bytes_per_pixel == 1) supported = false;
    }
    if (supported && (fl & ZYN_SURFACE_RLE_REQUESTED) && sf->bits_per_pixel >= 8) {
      // Run-length encoding with a key needs identical formats. With blending on top, the source
      // must have no alpha channel.
      if (identity && (index == 1 || (index == 3 && !sf->alpha_mask))) rle_key = true;
      // The union of the colour masks tells the destination layouts apart: 0x7FFF for 5-5-5,
      // 0xFFFF for 5-6-5 and 0xFFFFFF for 32 bits. In the 16-bit cases one mask must also be the
      // middle field, whichever channel that is.
      uint32_t all = df->red_mask | df->green_mask | df->blue_mask;
      bool layout = (df->bytes_per_pixel == 2 &&
                     ((all == 0x7FFF && (df->green_mask == 0x03E0 || df->red_mask == 0x03E0 || df->blue_mask == 0x03E0)) ||
                      (all == 0xFFFF && (df->green_mask == 0x07E0 || df->red_mask == 0x07E0 || df->blue_mask == 0x07E0)))) ||
                    (df->bytes_per_pixel == 4 && all == 0xFFFFFF);
      if (index == 2 && sf->alpha_mask && sf->bits_per_pixel == 32 && layout) rle_alpha = true;
    }
  }

  uint32_t palette_colour_pack(uint32_t idx, uint32_t alpha) const {
    const ZYN_Palette *p = sf->palette;
    // Such a pixel is 0 in all its bits, so even the alpha that would otherwise be packed is left
    // out.
    if (idx >= static_cast<uint32_t>(p->color_count)) return 0;  // past the palette
    return pk(df, p->entries[idx].red, p->entries[idx].green, p->entries[idx].blue, alpha);
  }

  uint32_t to_palette(uint32_t r, uint32_t g, uint32_t b) const {
    // Three bits of red, three of green and two of blue: (255, 128, 64) gives 224 + 16 + 1 = 241.
    uint32_t idx = (r & 0xE0) | ((g >> 5) << 2) | (b >> 6);
    return has_trans ? trans[idx] : idx;
  }

  // New destination pixel, or false when the pixel is left alone.
  bool apply(uint32_t s, uint32_t d, uint32_t *out) const {
    // The order of the branches matters. Run-length and special-layout kernels round differently
    // from the general formulas, so they are tried before the general case that would also accept
    // the same pixel.
    const uint32_t key = sf->color_key;
    const uint32_t sa = sf->surface_alpha;
    if (identity && index == 0) {
      *out = s;
      return true;
    }
    if (rle_key) {
      // The alpha bits are left out of the key comparison, so a pixel with the key's colour is
      // skipped whatever its alpha.
      if ((s & ~sf->alpha_mask) == (key & ~sf->alpha_mask)) return false;
      if (index == 1) {
        *out = s;
        return true;
      }
      // Surface alpha 0 leaves the pixel wholly alone. Blending would keep the colours but rebuild
      // the pixel, clearing any bits outside the masks.
      if (sa == 0) return false;
      if (df->bytes_per_pixel == 2 && (df->green_mask == 0x07E0 || df->green_mask == 0x03E0)) {
        uint32_t m = df->green_mask == 0x07E0 ? 0x07E0F81Fu : 0x03E07C1Fu;
        // Half opacity is an average. The masks drop the lowest bit of each field so that sums do
        // not carry into the next one, and the last term adds 1 where both low bits were set:
        // 0xFFFF with itself stays 0xFFFF.
        if (sa == 128)
          *out = df->green_mask == 0x07E0 ? ((((s & 0xF7DE) + (d & 0xF7DE)) >> 1) + (s & d & 0x0821))
                                          : ((((s & 0xFBDE) + (d & 0xFBDE)) >> 1) + (s & d & 0x0421));
        else
          *out = spread_mix(spread(s, m), spread(d, m), sa >> 3, m);
        return true;
      }
      *out = pk(df, bl(red(sf, s), red(df, d), sa), bl(grn(sf, s), grn(df, d), sa),
                bl(blu(sf, s), blu(df, d), sa), 0) | df->alpha_mask;
      return true;
    }
    if (rle_alpha) {
      uint32_t a = alp(sf, s);
      // Fully clear pixels are not part of any run, so the destination stays as it was.
      if (a == 0) return false;
      uint32_t q = pk(df, red(sf, s), grn(sf, s), blu(sf, s), 0);
      if (a == 255) {
        *out = df->bytes_per_pixel == 4 ? (q | 0xFF000000u) : q;
        return true;
      }
      if (df->bytes_per_pixel == 4) {
        // Red and blue are blended together in one word and green in another. The result has a
        // zero top byte, while an opaque pixel above gets 0xFF there.
        uint32_t drb = d & 0xFF00FF, dg = d & 0xFF00;
        *out = ((drb + ((((q & 0xFF00FF) - drb) * a) >> 8)) & 0xFF00FF) |
               ((dg + ((((q & 0xFF00) - dg) * a) >> 8)) & 0xFF00);
        return true;
      }
      // Selects the 5-6-5 or the 5-5-5 field split. Alpha is cut to five bits below, so values 1
      // to 7 blend with weight 0.
      uint32_t m = (df->red_mask | df->green_mask | df->blue_mask) == 0xFFFF ? 0x07E0F81Fu : 0x03E07C1Fu;
      *out = spread_mix(spread(q, m), spread(d, m), a >> 3, m);
      return true;
    }
    if (sf->bytes_per_pixel == 1) {  // palette and bitmap sources
      // For palette sources the key is a pixel index and is compared directly, not by colour.
      if ((index & 1) && s == key) return false;
      if (!(index & 2)) {
        if (df->bytes_per_pixel == 1) *out = has_trans ? trans[s] : s;
        else *out = palette_colour_pack(s, df->alpha_mask ? sa : 0) & (df->bytes_per_pixel == 3 ? 0xFFFFFF : 0xFFFFFFFF);
        return true;
      }
      // An index past the palette blends as black here, whereas the unblended path above packs it
      // as zero.
      uint32_t r = 0, g = 0, b = 0;
      if (s < static_cast<uint32_t>(sf->palette->color_count)) {
        r = sf->palette->entries[s].red;
        g = sf->palette->entries[s].green;
        b = sf->palette->entries[s].blue;
      }
      *out = pk(df, bl(r, red(df, d), sa), bl(g, grn(df, d), sa), bl(b, blu(df, d), sa), 0) | df->alpha_mask;
      return true;
    }
    const uint32_t ck = ~sf->alpha_mask;
    if (index == 0 || index == 1) {
      if (index == 1 && (s & ck) == (key & ck)) return false;
      // Copies the raw value, so bits outside the colour masks survive, which unpacking and
      // packing again would lose.
      if (index == 1 && sf->bytes_per_pixel == 2 && identity) {
        *out = s;
        return true;
      }
      if (df->bits_per_pixel == 8) {
        *out = to_palette(red(sf, s), grn(sf, s), blu(sf, s));
        return true;
      }
      if (index == 0 && sf->bytes_per_pixel == 2 && sf->red_mask == 0xF800 && sf->green_mask == 0x07E0 &&
          sf->blue_mask == 0x1F && !sf->alpha_mask && df->bytes_per_pixel == 4 && df->alpha_mask) {
        // The 5-6-5 lookup rows: v * 255 / 31 and the two truncated green halves.
        uint32_t b5 = s & 0x1F, r5 = (s >> 11) & 0x1F, glo = (s >> 5) & 7, ghi = (s >> 8) & 7;
        // Each part of green is divided and truncated alone: full green is 7 * 255 / 63 = 28 plus
        // 56 * 255 / 63 = 226, together 254, while full red and blue reach 255.
        uint32_t R = r5 * 255 / 31, G = glo * 255 / 63 + ((ghi << 3) * 255) / 63, B = b5 * 255 / 31;
        // A negative rs means that the destination matches none of the three layouts below, and
        // the pixel then goes on to the general conversion.
        int rs = -1, gs = 0, bs = 0, as = 0;
        if (df->red_mask == 0xFF0000 && df->green_mask == 0xFF00 && df->blue_mask == 0xFF) rs = 16, gs = 8, bs = 0, as = 24;
        if (df->red_mask == 0xFF && df->green_mask == 0xFF00 && df->blue_mask == 0xFF0000) rs = 0, gs = 8, bs = 16, as = 24;
        if (df->red_mask == 0xFF000000 && df->green_mask == 0xFF0000 && df->blue_mask == 0xFF00) rs = 24, gs = 16, bs = 8, as = 0;
        if (rs >= 0) {
          *out = (R << rs) | (G << gs) | (B << bs) | (255u << as);
          return true;
        }
      }
      // With equal colour masks the pixel is not taken apart. The alpha is ORed over whatever the
      // source has in those bits, not put in their place; without a destination alpha channel the
      // spare byte is cleared.
      if (index == 0 && sf->bytes_per_pixel == 4 && df->bytes_per_pixel == 4 && sf->red_mask == df->red_mask &&
          sf->green_mask == df->green_mask && sf->blue_mask == df->blue_mask) {
        *out = df->alpha_mask ? (s | (((sa >> df->alpha_loss) << df->alpha_shift) & df->alpha_mask))
                              : (s & (sf->red_mask | sf->green_mask | sf->blue_mask));
        return true;
      }
      // The source's own alpha is carried over if both formats have the channel, the surface alpha
      // fills it if only the destination has it, and otherwise it is 0.
      uint32_t a = (sf->alpha_mask && df->alpha_mask) ? alp(sf, s) : (df->alpha_mask ? sa : 0);
      *out = pk(df, red(sf, s), grn(sf, s), blu(sf, s), a);
      return true;
    }
    // Alpha family.
    if (sf->alpha_mask) {
      bool s8888 = sf->bytes_per_pixel == 4 && sf->alpha_mask == 0xFF000000;
      if (df->bytes_per_pixel == 2 && s8888 && sf->green_mask == 0xFF00 &&
          ((sf->red_mask == 0xFF && df->red_mask == 0x1F) || (sf->blue_mask == 0xFF && df->blue_mask == 0x1F)) &&
          (df->green_mask == 0x07E0 || df->green_mask == 0x03E0)) {
        bool is565 = df->green_mask == 0x07E0;
        // The top five bits of the alpha decide: 7 or less counts as clear, 0xF8 and above as
        // opaque, and 0x80 gives weight 16 of 32.
        uint32_t a = s >> 27;
        if (a == 0) return false;
        // These shifts take the fields by position, not by colour. They serve both channel orders
        // because the condition above requires source and destination to agree on the order.
        uint32_t opaque = is565 ? (((s >> 8) & 0xF800) | ((s >> 5) & 0x07E0) | ((s >> 3) & 0x1F))
                                : (((s >> 9) & 0x7C00) | ((s >> 6) & 0x03E0) | ((s >> 3) & 0x1F));
        if (a == 31) {
          *out = opaque;
          return true;
        }
        uint32_t m = is565 ? 0x07E0F81Fu : 0x03E07C1Fu;
        *out = spread_mix(is565 ? spread(opaque, m) : spread(opaque, m), spread(d, m), a, m);
        return true;
      }
      if (df->bytes_per_pixel == 4 && s8888 && sf->red_mask == df->red_mask && sf->green_mask == df->green_mask &&
          sf->blue_mask == df->blue_mask) {
        // Colours are blended with the full 8-bit alpha, but the destination keeps its own top
        // byte: opaque 0x123456 onto 0xAB000000 gives 0xAB123456.
        uint32_t a = s >> 24;
        if (a == 0) return false;
        *out = (pk(df, bl(red(sf, s), red(df, d), a), bl(grn(sf, s), grn(df, d), a), bl(blu(sf, s), blu(df, d), a), 0) &
                0xFFFFFF) | (d & 0xFF000000);
        return true;
      }
      uint32_t a = alp(sf, s);
      if (a == 0) return false;
      uint32_t r = red(sf, s), g = grn(sf, s), b = blu(sf, s);
      if (df->bytes_per_pixel == 1) {
        const ZYN_Palette *p = df->palette;
        uint32_t dr = 0, dg = 0, db = 0;
        // A destination index past the palette has no colour, so it counts as black in the blend.
        if (d < static_cast<uint32_t>(p->color_count)) {
          dr = p->entries[d].red;
          dg = p->entries[d].green;
          db = p->entries[d].blue;
        }
        *out = to_palette(bl(r, dr, a), bl(g, dg, a), bl(b, db, a));
        return true;
      }
      *out = pk(df, bl(r, red(df, d), a), bl(g, grn(df, d), a), bl(b, blu(df, d), a), 0) | (d & df->alpha_mask);
      return true;
    }
    // The key is tested before the surface alpha; a pixel that passes both tests is blended with
    // the same alpha as the rest of the surface.
    if ((index & 1) && (s & ck) == (key & ck)) return false;
    if (sa == 0) return false;
    uint32_t r = red(sf, s), g = grn(sf, s), b = blu(sf, s);
    if (df->bytes_per_pixel == 1) {
      const ZYN_Palette *p = df->palette;
      uint32_t dr = 0, dg = 0, db = 0;
      if (d < static_cast<uint32_t>(p->color_count)) {
        dr = p->entries[d].red;
        dg = p->entries[d].green;
        db = p->entries[d].blue;
      }
      *out = to_palette(bl(r, dr, sa), bl(g, dg, sa), bl(b, db, sa));
      return true;
    }
    // Same arithmetic as the run-length case, but only without a colour key. A keyed 16-bit source
    // that is not encoded goes to the 8-bit formula at the end and can differ in the low bits.
    if (index == 2 && df->bytes_per_pixel == 2 && identity && (df->green_mask == 0x07E0 || df->green_mask == 0x03E0)) {
      bool is565 = df->green_mask == 0x07E0;
      uint32_t m = is565 ? 0x07E0F81Fu : 0x03E07C1Fu;
      if (sa == 128)
        *out = is565 ? ((((s & 0xF7DE) + (d & 0xF7DE)) >> 1) + (s & d & 0x0821))
                     : ((((s & 0xFBDE) + (d & 0xFBDE)) >> 1) + (s & d & 0x0421));
      else
        *out = spread_mix(spread(s, m), spread(d, m), sa >> 3, m);
      return true;
    }
    // This kernel sets the top byte to 0xFF even for a destination without an alpha mask, where
    // the general formula below would leave it 0.
    if (index == 2 && df->bytes_per_pixel == 4 && sf->bytes_per_pixel == 4 && sf->red_mask == df->red_mask &&
        sf->green_mask == df->green_mask && sf->blue_mask == df->blue_mask &&
        (sf->red_mask | sf->green_mask | sf->blue_mask) == 0xFFFFFF) {
      *out = (pk(df, bl(r, red(df, d), sa), bl(g, grn(df, d), sa), bl(b, blu(df, d), sa), 0) & 0xFFFFFF) | 0xFF000000;
      return true;
    }
    *out = pk(df, bl(r, red(df, d), sa), bl(g, grn(df, d), sa), bl(b, blu(df, d), sa), 0) | df->alpha_mask;
    return true;
  }
};

// ---------------------------------------------------------------------------

ZYN_Surface *make(const Fmt &f, int w, int h) {
  return ZYN_CreateRGBSurface(0, w, h, f.depth, f.r, f.g, f.b, f.a);
}

void random_palette(ZYN_Surface *s, std::mt19937 &rng, int count) {
  ZYN_Palette *p = s->format->palette;
  int n = zyn_table_entries(s->format->bits_per_pixel);
  for (int i = 0; i < n; ++i)
    p->entries[i] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 0};
  // All entries are filled first and then the count is cut. With a small count many pixels hold
  // indexes past the palette, which the reference treats as zero or black.
  p->color_count = count < n ? count : n;
}

// Random bits within the format's depth; alpha_mode then shapes the alpha. Mode 0 is opaque, mode
// 1 gives about a quarter clear, a quarter opaque and the rest random, and mode 2 only clear or
// opaque.
uint32_t random_pixel(const ZYN_PixelFormat *f, std::mt19937 &rng, int alpha_mode) {
  uint32_t v = rng();
  // The test for 32 is needed because shifting a 32-bit value by 32 is undefined.
  if (f->bits_per_pixel < 32) v &= (1u << f->bits_per_pixel) - 1;
  if (f->alpha_mask) {
    uint32_t choice = rng() % 4;
    uint32_t a = alpha_mode == 0 ? 255 : (choice == 0 ? 0 : choice == 1 ? 255 : rng() & 0xFF);
    if (alpha_mode == 2) a = (rng() & 1) ? 0 : 255;
    v = (v & ~f->alpha_mask) | (((a >> f->alpha_loss) << f->alpha_shift) & f->alpha_mask);
  }
  return v;
}

int pick_width(std::mt19937 &rng) {
  static const int wide[] = {250, 251, 254, 255, 256, 257, 259, 260, 510};
  // A third of the widths lie close to 255 and 510, where a run longer than one count byte can
  // hold must be split; the others are 1 to 64.
  if (rng() % 3 == 0) return wide[rng() % 9];
  return 1 + static_cast<int>(rng() % 64);
}

// Sums over all cases of a test, used at the end to show that the random choices did reach the
// rarer paths.
struct Outcome {
  int cases = 0, unsupported = 0, rle = 0;
};

// Builds two random surfaces, predicts the result in a copy of the destination, runs the real blit
// and compares the buffers. With self set, one surface is both source and destination. A fatal
// failure leaves only this function, so the caller has to check for it.
void run_case(const Fmt &sfmt, const Fmt &dfmt, std::mt19937 &rng, bool self, Outcome &tally) {
  int sw = pick_width(rng), sh = 1 + static_cast<int>(rng() % (sw > 64 ? 4 : 12));
  ZYN_Surface *src = make(sfmt, sw, sh);
  ASSERT_NE(src, nullptr);
  // The destination can be smaller or larger than the source, by up to 8 columns and 6 rows, so
  // clipping happens on either side.
  int dw = self ? sw : 1 + static_cast<int>(rng() % (sw + 8)), dh = self ? sh : 1 + static_cast<int>(rng() % (sh + 6));
  ZYN_Surface *dst = self ? src : make(dfmt, dw, dh);
  ASSERT_NE(dst, nullptr);
  if (src->format->palette) random_palette(src, rng, (rng() % 4 == 0) ? 1 + static_cast<int>(rng() % 8) : 256);
  if (dst != src && dst->format->palette) {
    // Random palettes would hardly ever be equal, so half of the palette pairs share their colours
    // to reach the paths that need no translation table.
    if (src->format->palette && rng() % 2) {
      std::memcpy(dst->format->palette->entries, src->format->palette->entries,
                  sizeof(ZYN_Color) * static_cast<size_t>(zyn_table_entries(dst->format->bits_per_pixel) <
                                                                  zyn_table_entries(src->format->bits_per_pixel)
                                                              ? zyn_table_entries(dst->format->bits_per_pixel)
                                                              : zyn_table_entries(src->format->bits_per_pixel)));
      // The full count is never below the source's, as palettes_identical requires when both have
      // the same depth, even if the source was cut to a few colours.
      dst->format->palette->color_count = zyn_table_entries(dst->format->bits_per_pixel);
    } else {
      random_palette(dst, rng, 256);
    }
  }
  int alpha_mode = static_cast<int>(rng() % 3);
  uint32_t key_value = random_pixel(src->format, rng, 0);
  int density = static_cast<int>(rng() % 4);  // 0, 1/3, 2/3, all but a few
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      uint32_t v = random_pixel(src->format, rng, alpha_mode);
      bool keyed = density == 3 ? (rng() % 16 != 0) : (static_cast<int>(rng() % 3) < density);
      // A keyed pixel takes the key's colour but keeps its own alpha, which tests that the
      // comparison ignores the alpha bits.
      if (keyed) v = (v & src->format->alpha_mask) | (key_value & ~src->format->alpha_mask);
      put(src, static_cast<uint8_t *>(src->pixels), x, y, v);
    }
  if (dst != src)
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) put(dst, static_cast<uint8_t *>(dst->pixels), x, y, random_pixel(dst->format, rng, 1));

  // Bit 0 asks for a colour key, bit 1 for blending and bit 2 for run-length encoding. Self-blits
  // use none of them, so they are plain copies.
  uint32_t opts = self ? 0 : rng();
  bool rle = opts & 4;
  if (opts & 1) ZYN_SetColorKey(src, ZYN_SURFACE_COLORKEY | (rle ? ZYN_SURFACE_RLE_REQUESTED : 0), key_value);
  if (opts & 2) {
    // Includes both ends, the value 1, which is 0 once cut to five bits, and 128, which has its
    // own formula in 16 bits.
    static const uint8_t alphas[] = {0, 1, 64, 128, 200, 255};
    ZYN_SetAlpha(src, ZYN_SURFACE_ALPHA | (rle ? ZYN_SURFACE_RLE_REQUESTED : 0), alphas[rng() % 6]);
  } else if (src->format->alpha_mask) {
    ZYN_SetAlpha(src, 0, 255);  // alpha channel present but not blended
  }
  if (rle && !(opts & 3)) ZYN_SetColorKey(src, 0, 0);

  // The origin lies in the first third and the size is that of the whole surface, so the rectangle
  // normally sticks out and has to be trimmed.
  ZYN_Rect clip = {static_cast<int16_t>(rng() % (dw + 1) / 3), static_cast<int16_t>(rng() % (dh + 1) / 3),
                   static_cast<uint16_t>(dw), static_cast<uint16_t>(dh)};
  if (rng() % 2) ZYN_SetClipRect(dst, &clip);
  // The source rectangle may start up to 3 columns or 2 rows outside the surface, reach past its
  // far side, or be empty.
  ZYN_Rect from = {static_cast<int16_t>(static_cast<int>(rng() % (sw + 6)) - 3),
                   static_cast<int16_t>(static_cast<int>(rng() % (sh + 4)) - 2),
                   static_cast<uint16_t>(rng() % (sw + 4)), static_cast<uint16_t>(rng() % (sh + 4))};
  ZYN_Rect to = {static_cast<int16_t>(static_cast<int>(rng() % (dw + 6)) - 5),
                 static_cast<int16_t>(static_cast<int>(rng() % (dh + 4)) - 3), 0, 0};
  bool whole = rng() % 4 == 0;

  // Expected result, pixel by pixel from a snapshot of both surfaces.
  std::vector<uint8_t> src_before(static_cast<const uint8_t *>(src->pixels),
                                  static_cast<const uint8_t *>(src->pixels) + static_cast<size_t>(sh) * src->pitch);
  std::vector<uint8_t> expect(static_cast<const uint8_t *>(dst->pixels),
                              static_cast<const uint8_t *>(dst->pixels) + static_cast<size_t>(dh) * dst->pitch);
  // Built after keys, alpha and palettes are set, because the constructor reads them, and before
  // the blit. Source pixels come from src_before and results go into expect, so in a self-blit an
  // already written pixel is never read as source.
  Reference ref(src, dst);
  int fx = whole ? 0 : from.x, fy = whole ? 0 : from.y;
  int fw = whole ? sw : from.w, fh = whole ? sh : from.h;
  // Read from the surface and not from clip above, since ZYN_SetClipRect may have trimmed it or
  // may not have been called.
  const ZYN_Rect &c = dst->clip;
  int inside = 0;
  {
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        if (x < c.x || x >= c.x + c.w || y < c.y || y >= c.y + c.h) continue;
        // Maps a destination pixel back to the source: with to.x = -2 and from.x = 3, column 0
        // takes source column 5. When from.x is negative, the columns before the source's edge are
        // skipped and the rest keep their distance.
        int sx = x - to.x + fx, sy = y - to.y + fy;
        if (sx < 0 || sy < 0 || sx >= sw || sy >= sh || sx < fx || sy < fy || sx >= fx + fw || sy >= fy + fh) continue;
        ++inside;
        uint32_t out;
        if (ref.supported && ref.apply(get(src, src_before.data(), sx, sy), get(dst, expect.data(), x, y), &out))
          put(dst, expect.data(), x, y, out);
      }
  }
  // The blit gets a copy because it takes the rectangle by a mutable pointer, and the original
  // position is still needed for the failure report.
  ZYN_Rect to_copy = to;
  int rc = ZYN_UpperBlit(src, whole ? nullptr : &from, dst, &to_copy);
  ++tally.cases;
  // An unsupported pair must fail only when at least one pixel would be drawn; a fully clipped
  // blit returns 0 whatever the formats.
  if (!ref.supported && inside) {
    ++tally.unsupported;
    EXPECT_EQ(rc, -1) << sfmt.name << " -> " << dfmt.name;
  } else {
    if (ref.rle_key || ref.rle_alpha) ++tally.rle;
    EXPECT_EQ(rc, 0) << sfmt.name << " -> " << dfmt.name << ": " << ZYN_GetError();
    ASSERT_EQ(ZYN_LockSurface(dst), 0);
    // Compares whole rows with their padding, so a stray write outside the rectangle counts as a
    // difference too.
    bool same = std::memcmp(dst->pixels, expect.data(), expect.size()) == 0;
    // From here on, same also serves as the mark that a failure was reported. If it is still false
    // after the search, all pixels agree and the difference lies in bytes that belong to no pixel.
    if (!same) {
      for (int y = 0; y < dh && same == false; ++y)
        for (int x = 0; x < dw; ++x)
          if (get(dst, static_cast<uint8_t *>(dst->pixels), x, y) != get(dst, expect.data(), x, y)) {
            ADD_FAILURE() << sfmt.name << " -> " << dfmt.name << " index " << ref.index << " rle " << ref.rle_key
                          << ref.rle_alpha << " simd " << zyn_simd_enabled() << " at " << x << "," << y << " got 0x"
                          << std::hex << get(dst, static_cast<uint8_t *>(dst->pixels), x, y) << " want 0x"
                          << get(dst, expect.data(), x, y) << " from 0x" << get(src, src_before.data(), x - to.x + fx, y - to.y + fy)
                          << std::dec << " size " << sw << "x" << sh << " alpha "
                          << int(src->format->surface_alpha);
            same = true;  // one report per case
            break;
          }
      if (!same) ADD_FAILURE() << "row padding or margins changed";
    }
    ZYN_UnlockSurface(dst);
  }
  // In a self-blit both names stand for one surface, which must be freed only once.
  if (dst != src) ZYN_FreeSurface(dst);
  ZYN_FreeSurface(src);
}

// The parameter is the kernel level handed to zyn_set_simd, from 0 for scalar to 2 for AVX2.
class VideoBlitDiff : public ::testing::TestWithParam<int> {};

TEST_P(VideoBlitDiff, EveryFormatPairMatchesTheReference) {
  zyn_set_simd(GetParam());
  // A fixed seed makes a failure repeatable; adding the level gives each level its own sequence of
  // cases.
  std::mt19937 rng(1234u + static_cast<unsigned>(GetParam()));
  Outcome tally;
  for (const Fmt &s : kFormats)
    for (const Fmt &d : kFormats)
      for (int trial = 0; trial < 30; ++trial) {
        run_case(s, d, rng, false, tally);
        if (HasFatalFailure()) return;
      }
  // Self-blits: overlapping copies within one surface.
  for (const Fmt &s : kFormats)
    for (int trial = 0; trial < 6; ++trial) run_case(s, s, rng, true, tally);
  // Puts the highest level back, as the setting is global and outlives this test.
  zyn_set_simd(2);
  // Without these two checks, a change in the random choices could leave the encoded or the
  // refused blits untested without notice.
  EXPECT_GT(tally.rle, 0);
  EXPECT_GT(tally.unsupported, 0);
}

// Scalar kernels only, up to SSE2, up to AVX2.
INSTANTIATE_TEST_SUITE_P(Simd, VideoBlitDiff, ::testing::Values(0, 1, 2));

}  // namespace

namespace {

// The SIMD kernels give the scalar kernels' pixels on random rows of every
// length up to 40 (all group remainders), with sprite-like alpha.
TEST(VideoBlitKernels, SimdEqualsScalar) {
  if (!zyn_simd_available()) GTEST_SKIP() << "no SIMD on this processor";
#if defined(__x86_64__) && defined(__GNUC__)
  // The AVX2 kernel is built for every x86-64 target, Windows included, and
  // compared below wherever the processor and the OS support it.
  EXPECT_TRUE(zyn_avx2_compiled());
  EXPECT_EQ(zyn_avx2_available(), __builtin_cpu_supports("avx2") != 0);
#endif
  // dst_bytes is the size of a destination pixel and is used to build buffers of the right width
  // for each kernel.
  struct Kernel {
    const char *name;
    void (*scalar)(ZYN_BlitParams *);
    void (*simd)(ZYN_BlitParams *);
    int dst_bytes;
  };
  const Kernel kernels[] = {
      {"888 to 565", zyn_scalar_rgb888_to_565, zyn_sse2_rgb888_to_565, 2},
      {"888 to 555", zyn_scalar_rgb888_to_555, zyn_sse2_rgb888_to_555, 2},
      {"8888 onto 888", zyn_scalar_blend_8888_888, zyn_sse2_blend_8888_888, 4},
      {"8888 onto 565", zyn_scalar_blend_8888_565, zyn_sse2_blend_8888_565, 2},
      {"8888 onto 555", zyn_scalar_blend_8888_555, zyn_sse2_blend_8888_555, 2},
      {"surface 888", zyn_scalar_blend_surface_888, zyn_sse2_blend_surface_888, 4},
      {"8888 onto 888 (AVX2)", zyn_scalar_blend_8888_888,
       zyn_avx2_available() ? zyn_avx2_blend_8888_888 : zyn_sse2_blend_8888_888, 4},
  };
  std::mt19937 rng(77);
  // One format object serves as source and destination format of every call; its surface_alpha is
  // changed in the loop for the kernels that blend a whole surface.
  ZYN_PixelFormat *fmt = ZYN_AllocFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
  for (const Kernel &k : kernels)
    for (int w = 1; w <= 40; ++w)
      for (int alpha : {1, 127, 128, 254}) {
        // Four spare bytes after each source row and six after each destination row. The
        // destination's are random too, so writing past a row makes the two results differ.
        const int h = 3, spitch = 4 * w + 4, dpitch = k.dst_bytes * w + 6;
        std::vector<uint8_t> src(static_cast<size_t>(spitch) * h), d1(static_cast<size_t>(dpitch) * h);
        for (uint8_t &v : src) v = static_cast<uint8_t>(rng());
        // Rewrites each pixel's alpha byte so that about a quarter are clear and a quarter opaque.
        // Purely random alpha would rarely give neighbouring pixels that are all clear or all
        // opaque.
        for (int i = 0; i < w * h; ++i) {
          uint32_t choice = rng() % 4;
          src[static_cast<size_t>(i / w) * spitch + 4 * (i % w) + 3] =
              static_cast<uint8_t>(choice == 0 ? 0 : choice == 1 ? 255 : rng());
        }
        for (uint8_t &v : d1) v = static_cast<uint8_t>(rng());
        std::vector<uint8_t> d2 = d1;
        fmt->surface_alpha = static_cast<uint8_t>(alpha);
        ZYN_BlitParams a{};
        a.src_pixels = src.data();
        a.src_width = a.dst_width = w;
        a.src_height = a.dst_height = h;
        a.src_pitch = spitch;
        a.dst_pitch = dpitch;
        a.src_format = a.dst_format = fmt;
        // Copied before the destination is filled in, so the two calls differ only in the buffer
        // they write to.
        ZYN_BlitParams b = a;
        a.dst_pixels = d1.data();
        b.dst_pixels = d2.data();
        k.scalar(&a);
        k.simd(&b);
        ASSERT_EQ(d1, d2) << k.name << " width " << w << " alpha " << alpha;
      }
  ZYN_FreeFormat(fmt);
}

}  // namespace

namespace {

// One pixel through one blit.
uint32_t blit_one(const Fmt &sf, uint32_t s, const Fmt &df, uint32_t d, int alpha = -1) {
  ZYN_Surface *a = ZYN_CreateRGBSurface(0, 1, 1, sf.depth, sf.r, sf.g, sf.b, sf.a);
  ZYN_Surface *b = ZYN_CreateRGBSurface(0, 1, 1, df.depth, df.r, df.g, df.b, df.a);
  zyn_write_pixel(static_cast<uint8_t *>(a->pixels), a->format->bytes_per_pixel, s);
  zyn_write_pixel(static_cast<uint8_t *>(b->pixels), b->format->bytes_per_pixel, d);
  // An alpha of 0 or more switches blending on with that surface alpha. A negative one switches it
  // off, so a source with an alpha channel is copied and not blended.
  if (alpha >= 0) ZYN_SetAlpha(a, ZYN_SURFACE_ALPHA, static_cast<uint8_t>(alpha));
  else ZYN_SetAlpha(a, 0, 255);
  EXPECT_EQ(ZYN_UpperBlit(a, nullptr, b, nullptr), 0);
  uint32_t out = zyn_read_pixel(static_cast<uint8_t *>(b->pixels), b->format->bytes_per_pixel);
  ZYN_FreeSurface(a);
  ZYN_FreeSurface(b);
  return out;
}

TEST(VideoBlitVectors, DocumentedValues) {
  const Fmt f565 = {"565", 16, 0xF800, 0x07E0, 0x001F, 0};
  const Fmt f555 = {"555", 15, 0x7C00, 0x03E0, 0x001F, 0};
  const Fmt argb = {"ARGB", 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  const Fmt rgba = {"RGBA", 32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF};
  const Fmt xrgb = {"XRGB", 32, 0xFF0000, 0xFF00, 0xFF, 0};
  // An alpha of -1 means no blending, -2 blending by the pixel's own alpha, and anything else is
  // the surface alpha. The formats are held by reference and must outlive the table.
  struct Vector {
    const char *what;
    const Fmt &s;
    uint32_t sp;
    const Fmt &d;
    uint32_t dp;
    int alpha;
    uint32_t want;
  };
  // 0x0841 has red 1, green 2 and blue 1: 255 / 31 and 2 * 255 / 63 both truncate to 8, hence
  // 0x080808. White at alpha 64 over black is 255 * 64 >> 8 = 63, or 0x3F in each channel.
  const Vector vectors[] = {
      // The 5-6-5 lookup truncates the two green contributions separately.
      {"565 lookup white", f565, 0xFFFF, argb, 0, -1, 0xFFFFFEFF},
      {"565 lookup 0x0841", f565, 0x0841, argb, 0, -1, 0xFF080808},
      {"565 lookup R-G-B-A", f565, 0xF800, rgba, 0, -1, 0xFF0000FF},
      {"565 generic, no alpha mask", f565, 0xFFFF, xrgb, 0, -1, 0xF8FCF8},
      {"8-8-8 to 5-6-5", xrgb, 0x123456, f565, 0, -1, (0x12u >> 3 << 11) | (0x34u >> 2 << 5) | (0x56u >> 3)},
      {"8-8-8 to 5-5-5", xrgb, 0xFFFFFF, f555, 0, -1, 0x7FFF},
      // Per-surface 128 onto 8-8-8: the average, top byte 0xFF.
      {"8-8-8 at 128", xrgb, 0xFF0001, xrgb, 0x0100FF, 128, 0xFF800080},
      {"8-8-8 at 64", xrgb, 0xFFFFFF, xrgb, 0x000000, 64, 0xFF3F3F3F},
      {"5-6-5 at 128", f565, 0xFFFF, f565, 0x0000, 128, 0x7BEF},
      {"5-6-5 at 200", f565, 0xF800, f565, 0x001F, 200, (24u << 11) | 6},  // a = 25: floor(31 * 25 / 32), 31 - 25
      // Per-pixel alpha.
      {"8-8-8-8 onto 8-8-8 opaque", argb, 0xFF123456, xrgb, 0xAB000000, -2, 0xAB123456},
      {"8-8-8-8 onto 8-8-8 clear", argb, 0x00123456, xrgb, 0xAB654321, -2, 0xAB654321},
      {"8-8-8-8 onto 8-8-8 half", argb, 0x80FF0000, xrgb, 0x000000FF, -2, 0x007F007F},
      {"8-8-8-8 onto 5-6-5 opaque", argb, 0xF8FFFFFF, f565, 0, -2, 0xFFFF},
      {"8-8-8-8 onto 5-6-5 half", argb, 0x80FFFFFF, f565, 0, -2, 0x7BEF},
      {"8-8-8-8 onto 5-6-5 nearly clear", argb, 0x07FFFFFF, f565, 0x1234, -2, 0x1234},
  };
  for (const Vector &v : vectors) {
    // -2: per-pixel alpha (alpha flag with an opaque surface alpha).
    int alpha = v.alpha == -2 ? 255 : v.alpha;
    EXPECT_EQ(blit_one(v.s, v.sp, v.d, v.dp, alpha), v.want) << v.what;
  }
}

}  // namespace

namespace {

TEST(VideoBlitKernels, FillsEqualScalar) {
  for (int n = 0; n <= 40; ++n)
    for (int offset = 0; offset < 4; offset += 2) {
      // The longest fill is 40 pixels of 4 bytes from offset 2, ending at byte 162, so the 200
      // bytes always leave some untouched after the row.
      std::vector<uint8_t> a(200, 0xAA), b(200, 0xAA), c(200, 0xAA), d(200, 0xAA);
      zyn_scalar_fill16(a.data() + offset, n, 0x1234);
      zyn_sse2_fill16(b.data() + offset, n, 0x1234);
      zyn_scalar_fill32(c.data() + offset, n, 0x89ABCDEF);
      zyn_sse2_fill32(d.data() + offset, n, 0x89ABCDEF);
      ASSERT_EQ(a, b) << n;
      ASSERT_EQ(c, d) << n;
      // Both kernels could overrun in the same way and still be equal, so the first byte after the
      // row is checked by itself.
      EXPECT_EQ(a[offset + 2 * n], 0xAA);  // nothing past the row
      EXPECT_EQ(c[offset + 4 * n], 0xAA);
    }
}

// The pattern fills of every pixel size, at every alignment and across the
// lengths where the head, the whole periods and the tail meet.
TEST(VideoBlitKernels, PatternFillsEqualScalar) {
  ASSERT_EQ(zyn_avx2_available(), zyn_avx2_compiled() && __builtin_cpu_supports("avx2"));
  const uint32_t colors[] = {0x89ABCDEF, 0x00FF0012};
  std::mt19937 rng(5);
  for (int bpp = 1; bpp <= 4; ++bpp)
    for (uint32_t color : colors) {
      // Holds two periods of the repeated pixel, made once for each size and colour and then
      // shared by all four fill functions.
      alignas(32) uint8_t pattern[2 * kZynFillPeriod];
      zyn_fill_pattern(pattern, bpp, color);
      for (int rep = 0; rep < 300; ++rep) {
        // The first 200 rounds go through every length from 0 to 199, and the other 100 take
        // random lengths up to 2199. Offsets of 0 to 63 start the fill at different alignments.
        const size_t offset = rng() % 64, n = rep < 200 ? static_cast<size_t>(rep) : 200 + rng() % 2000;
        // With an offset of at most 63, at least 65 guard bytes remain after the fill. All four
        // buffers start out equal, so comparing them whole covers the guard bytes too.
        std::vector<uint8_t> ref(n + 128, 0xAA), sse(ref), avx(ref), stream(ref);
        zyn_scalar_fill_bytes(ref.data() + offset, n, pattern);
        zyn_sse2_fill_bytes(sse.data() + offset, n, pattern);
        zyn_avx2_fill_bytes(avx.data() + offset, n, pattern);
        zyn_avx2_fill_bytes_stream(stream.data() + offset, n, pattern);
        // The scalar result is checked against the colour itself. The pixel starts at the first
        // filled byte, whatever the alignment: 0x89ABCDEF at 3 bytes gives EF, CD, AB, EF and so
        // on.
        for (size_t i = 0; i < n; ++i)
          ASSERT_EQ(ref[offset + i], static_cast<uint8_t>(color >> (8 * (i % bpp)))) << bpp << " " << i;
        ASSERT_EQ(ref, sse) << "bpp " << bpp << " offset " << offset << " n " << n;
        ASSERT_EQ(ref, avx) << "bpp " << bpp << " offset " << offset << " n " << n;
        ASSERT_EQ(ref, stream) << "bpp " << bpp << " offset " << offset << " n " << n;
      }
    }
}

// ZYN_FillRect at every depth and kernel level gives the pixels of a
// per-pixel fill: whole surfaces (one run) and rectangles inside rows.
TEST(VideoBlitKernels, FillRectEqualsPerPixelFill) {
  const int depths[] = {8, 15, 16, 24, 32};
  // Only the fifth rectangle covers the whole 1024 by 700 surface; the others leave bytes in each
  // row that must keep their value. The third is a single pixel.
  const ZYN_Rect rects[] = {{0, 0, 301, 37}, {3, 2, 250, 30}, {1, 1, 1, 1}, {7, 5, 64, 3}, {0, 0, 1024, 700},
                            {5, 9, 1000, 650}};
  for (int depth : depths)
    for (int level = 0; level <= 2; ++level)
      for (const ZYN_Rect &rect : rects)
        for (uint32_t color : {0x00123456u, 0x00ABABABu}) {
          zyn_set_simd(level);
          // Large enough for the streaming fill (over 2 MiB at 24 and 32 bits).
          ZYN_Surface *s = ZYN_CreateRGBSurface(0, 1024, 700, depth, 0, 0, 0, 0);
          ASSERT_NE(s, nullptr);
          // Gives a known background, so that bytes changed outside the rectangle stand out in the
          // comparison.
          std::memset(s->pixels, 0x5A, static_cast<size_t>(s->pitch) * s->h);
          std::vector<uint8_t> want(static_cast<uint8_t *>(s->pixels),
                                    static_cast<uint8_t *>(s->pixels) + static_cast<size_t>(s->pitch) * s->h);
          const int bpp = s->format->bytes_per_pixel;
          for (int y = rect.y; y < rect.y + rect.h; ++y)
            for (int x = rect.x; x < rect.x + rect.w; ++x)
              for (int k = 0; k < bpp; ++k)
                want[static_cast<size_t>(y) * s->pitch + x * bpp + k] = static_cast<uint8_t>(color >> (8 * k));
          // The table is constant and the fill takes a mutable rectangle, so each call gets its
          // own copy.
          ZYN_Rect r = rect;
          ASSERT_EQ(ZYN_FillRect(s, &r, color), 0);
          const uint8_t *got = static_cast<uint8_t *>(s->pixels);
          ASSERT_TRUE(std::equal(want.begin(), want.end(), got))
              << "depth " << depth << " level " << level << " rect " << rect.x << "," << rect.y;
          ZYN_FreeSurface(s);
        }
  // The loops end with level 2 already set, but this line keeps the global setting right for later
  // tests if their order changes.
  zyn_set_simd(2);
}

}  // namespace
