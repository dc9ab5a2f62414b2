// Span kernels: opaque stores and the blend rule for 1 to 4 bytes per pixel.
#include <cstring>

#include "zyndraw/draw_internal.h"

namespace zyndraw {

namespace {

// Two and four byte pixels go through memcpy because p need not be aligned, and they load in the
// machine's byte order. Three bytes are put together low byte first on every machine.
inline uint32_t load_pixel(const uint8_t *p, int bpp) {
  switch (bpp) {
    case 1: return p[0];
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 3: return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// Bits of v above the pixel size are dropped. The three byte order matches load_pixel.
inline void store_pixel(uint8_t *p, int bpp, uint32_t v) {
  switch (bpp) {
    case 1: p[0] = static_cast<uint8_t>(v); break;
    case 2: {
      uint16_t w = static_cast<uint16_t>(v);
      std::memcpy(p, &w, 2);
      break;
    }
    case 3:
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    default: std::memcpy(p, &v, 4); break;
  }
}

// The right shift rounds down, also for a negative difference: d = 255, s = 0, a = 128 gives
// -32640 >> 8 = -128, so 127. With a = 255 the result can fall short of s: 0 towards 255 gives
// 254, which is why callers store the source outright at 255.
inline int blend8(int d, int s, int a) { return d + (((s - d) * a) >> 8); }

// Palette colour of an index; indices beyond the palette read as black.
inline ZYN_Color palette_color(const ZYN_Palette *pal, uint32_t index) {
  // Comparing in signed 64 bits keeps a large unsigned index from turning negative and passing the
  // test.
  if (pal && pal->entries && static_cast<int64_t>(index) < pal->color_count) return pal->entries[index];
  return ZYN_Color{0, 0, 0, 0};
}

// D and S are palette indices, which cannot be mixed as numbers. Their colours are blended, and
// ZYN_MapRGB turns the mix back into a pixel value of the format.
uint32_t blend_indexed(const ZYN_PixelFormat *f, uint32_t D, uint32_t S, uint32_t A) {
  ZYN_Color d = palette_color(f->palette, D), s = palette_color(f->palette, S);
  int a = static_cast<int>(A);
  return ZYN_MapRGB(f, static_cast<uint8_t>(blend8(d.red, s.red, a)),
                    static_cast<uint8_t>(blend8(d.green, s.green, a)),
                    static_cast<uint8_t>(blend8(d.blue, s.blue, a)));
}

// Works on the channel in place, without shifting it down. When S is below D the difference wraps,
// but for masks within 16 bits the wrong bits end up above the mask and the final AND removes
// them. With M = 0xF800, D = 0xF800, S = 0 and A = 128 the sum is 0x7C00 in its low bits, masked
// to 0x7800: level 31 becomes 15.
inline uint32_t blend16_channel(uint32_t D, uint32_t S, uint32_t M, uint32_t A) {
  return ((D & M) + ((((S & M) - (D & M)) * A) >> 8)) & M;
}

uint32_t blend16(const ZYN_PixelFormat *f, uint32_t D, uint32_t S, uint32_t A) {
  uint32_t v = blend16_channel(D, S, f->red_mask, A) | blend16_channel(D, S, f->green_mask, A) |
               blend16_channel(D, S, f->blue_mask, A);
  // Bits outside the masks come out as zero, since v is built from the masked channels alone.
  if (f->alpha_mask) v |= blend16_channel(D, S, f->alpha_mask, A);
  return v;
}

// Signed per channel, so that the top channel of a 32-bit pixel blends
// towards smaller values as well as larger ones.
inline uint32_t blend32_channel(uint32_t D, uint32_t S, uint32_t M, int k, int A) {
  int d = static_cast<int>((D & M) >> k), s = static_cast<int>((S & M) >> k);
  // The mask is applied again so that nothing can spill into a neighbouring channel.
  return (static_cast<uint32_t>(blend8(d, s, A)) << k) & M;
}

uint32_t blend32(const ZYN_PixelFormat *f, uint32_t D, uint32_t S, uint32_t A) {
  int a = static_cast<int>(A);
  uint32_t v = blend32_channel(D, S, f->red_mask, f->red_shift, a) |
               blend32_channel(D, S, f->green_mask, f->green_shift, a) |
               blend32_channel(D, S, f->blue_mask, f->blue_shift, a);
  if (f->alpha_mask) v |= blend32_channel(D, S, f->alpha_mask, f->alpha_shift, a);
  return v;
}

// Takes each colour channel as one whole byte, found from its shift: 16 / 8 is byte 2. A shift of
// 24 or more lies outside the three bytes and is skipped.
inline void blend24(const ZYN_PixelFormat *f, uint8_t *p, uint32_t S, uint32_t A) {
  const int shifts[3] = {f->red_shift, f->green_shift, f->blue_shift};
  int a = static_cast<int>(A);
  for (int k : shifts) {
    int i = k / 8;
    if (i > 2) continue;
    p[i] = static_cast<uint8_t>(blend8(p[i], static_cast<int>((S >> k) & 0xFF), a));
  }
}

// Writes only the bytes that a colour shift points to, the same ones blend24 changes.
inline void store24(const ZYN_PixelFormat *f, uint8_t *p, uint32_t S) {
  const int shifts[3] = {f->red_shift, f->green_shift, f->blue_shift};
  for (int k : shifts) {
    int i = k / 8;
    if (i > 2) continue;
    p[i] = static_cast<uint8_t>(S >> k);
  }
}

}  // namespace

void store_one(const ZYN_PixelFormat *f, uint8_t *p, uint32_t S) {
  if (f->bytes_per_pixel == 3) store24(f, p, S);
  else store_pixel(p, f->bytes_per_pixel, S);
}

// A runs from 0 to 255. Full alpha is stored, as the blend rule alone would stop short of the
// source.
void blend_one(const ZYN_PixelFormat *f, uint8_t *p, uint32_t S, uint32_t A) {
  if (A == 255) {
    store_one(f, p, S);
    return;
  }
  switch (f->bytes_per_pixel) {
    case 1: p[0] = static_cast<uint8_t>(blend_indexed(f, p[0], S, A)); break;
    case 2: store_pixel(p, 2, blend16(f, load_pixel(p, 2), S, A)); break;
    case 3: blend24(f, p, S, A); break;
    default: store_pixel(p, 4, blend32(f, load_pixel(p, 4), S, A)); break;
  }
}

// Chosen once during static initialisation. Until that has run the pointer is null, so static
// initialisers elsewhere must not call through it.
const FillSpan fill_span_active = span_avx2_available() ? fill_span_avx2
#if defined(__x86_64__) || defined(_M_X64)
                                                       : fill_span_sse2;
#else
                                                       : fill_span_scalar;
#endif

const FillSpans fill_spans_active = span_avx2_available() ? fill_spans_avx2
#if defined(__x86_64__) || defined(_M_X64)
                                                         : fill_spans_sse2;
#else
                                                         : fill_spans_scalar;
#endif

// Offsets count bytes from base, while n counts pixels.
void fill_spans_scalar(uint8_t *base, const SpanAt *spans, int count, int bpp, uint32_t value) {
  for (int i = 0; i < count; ++i) fill_span_scalar(base + spans[i].offset, spans[i].n, bpp, value);
}

const FillMirrored fill_mirrored_active = span_avx2_available() ? fill_mirrored_avx2
#if defined(__x86_64__) || defined(_M_X64)
                                                               : fill_mirrored_sse2;
#else
                                                               : fill_mirrored_scalar;
#endif

// Entry i of half serves the rows i below and i above the centre. A value h covers 2h + 1 pixels,
// so 3 gives seven, and a negative one leaves both rows out. Nothing is clipped here.
void fill_mirrored_scalar(uint8_t *centre, intptr_t pitch, const int32_t *half, int rows, int bpp,
                          uint32_t value) {
  for (int i = 0; i < rows; ++i) {
    const int h = half[i];
    if (h < 0) continue;
    const intptr_t left = static_cast<intptr_t>(h) * bpp;
    fill_span_scalar(centre + i * pitch - left, 2 * h + 1, bpp, value);
    // Row 0 is its own mirror image and is stored once.
    if (i > 0) fill_span_scalar(centre - i * pitch - left, 2 * h + 1, bpp, value);
  }
}

void fill_span_scalar(uint8_t *p, int n, int bpp, uint32_t value) {
  if (n <= 0) return;
  switch (bpp) {
    case 1: std::memset(p, static_cast<int>(value & 0xFF), static_cast<size_t>(n)); break;
    case 2: {
      uint16_t v = static_cast<uint16_t>(value);
      for (int i = 0; i < n; ++i) std::memcpy(p + 2 * i, &v, 2);
      break;
    }
    case 3: {
      const uint8_t b0 = static_cast<uint8_t>(value), b1 = static_cast<uint8_t>(value >> 8),
                    b2 = static_cast<uint8_t>(value >> 16);
      for (int i = 0; i < n; ++i, p += 3) {
        p[0] = b0;
        p[1] = b1;
        p[2] = b2;
      }
      break;
    }
    default: {
      uint32_t *q = reinterpret_cast<uint32_t *>(p);
      // Whole words are written only at aligned addresses; otherwise each pixel is copied
      // bytewise.
      if ((reinterpret_cast<uintptr_t>(p) & 3) == 0) {
        for (int i = 0; i < n; ++i) q[i] = value;
      } else {
        for (int i = 0; i < n; ++i) std::memcpy(p + 4 * i, &value, 4);
      }
      break;
    }
  }
}

void blend_span(const ZYN_PixelFormat *f, uint8_t *p, int n, uint32_t S, uint32_t A) {
  if (n <= 0) return;
  if (A == 255) {
    for (int i = 0; i < n; ++i) store_one(f, p + i * f->bytes_per_pixel, S);
    return;
  }
  switch (f->bytes_per_pixel) {
    case 1: {
      // Runs of one index blend to one result: remember the last one.
      int last_d = -1;
      uint8_t last_r = 0;
      for (int i = 0; i < n; ++i) {
        // p[i] is compared before it is overwritten, so last_d holds the old index. The indices 5,
        // 5, 5, 9 need two blends.
        if (p[i] != last_d) {
          last_d = p[i];
          last_r = static_cast<uint8_t>(blend_indexed(f, p[i], S, A));
        }
        p[i] = last_r;
      }
      break;
    }
    case 2:
      for (int i = 0; i < n; ++i, p += 2) store_pixel(p, 2, blend16(f, load_pixel(p, 2), S, A));
      break;
    case 3:
      for (int i = 0; i < n; ++i, p += 3) blend24(f, p, S, A);
      break;
    default:
      for (int i = 0; i < n; ++i, p += 4) store_pixel(p, 4, blend32(f, load_pixel(p, 4), S, A));
      break;
  }
}

}  // namespace zyndraw
