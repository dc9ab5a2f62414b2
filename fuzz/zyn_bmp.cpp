// BMP loading through a memory stream, then the loaded image through the
// blitters: conversion to every depth (with key, alpha and run-length
// options taken from the input), reading every pixel back, keyed and
// blended blits with rectangles taken from the input, stretching, and a
// save and reload. Work is bounded by the loader, which refuses images the
// input cannot hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zyn/zyn.h"

namespace {

struct Target {
  int depth;
  uint32_t r, g, b, a;
};

// The 8-bit entry has no masks and gets a palette when used. The last 16-bit entry has alpha bits,
// and the 24-bit and 32-bit pairs swap red and blue.
const Target kTargets[] = {
    {8, 0, 0, 0, 0},
    {15, 0x7C00, 0x03E0, 0x001F, 0},
    {16, 0xF800, 0x07E0, 0x001F, 0},
    {16, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {24, 0xFF0000, 0x00FF00, 0x0000FF, 0},
    {24, 0x0000FF, 0x00FF00, 0xFF0000, 0},
    {32, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000},
    {32, 0x0000FF, 0x00FF00, 0xFF0000, 0},
};

// Assembles the value lowest byte first, so bytes 11 22 33 (hex) give 0x332211 and a 3-byte pixel
// never touches a fourth byte.
uint32_t read_pixel(const ZYN_Surface *s, int x, int y) {
  const uint8_t *p = static_cast<const uint8_t *>(s->pixels) + y * s->pitch + x * s->format->bytes_per_pixel;
  uint32_t v = 0;
  for (int i = 0; i < s->format->bytes_per_pixel; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void read_all(ZYN_Surface *s, unsigned *sink) {
  // Direct access needs the lock, because a run-length surface may hold its pixels encoded.
  if (ZYN_LockSurface(s) < 0) return;
  for (int y = 0; y < s->h; ++y)
    for (int x = 0; x < s->w; ++x) {
      uint8_t r, g, b, a;
      ZYN_GetRGBA(read_pixel(s, x, y), s->format, &r, &g, &b, &a);
      *sink += r + g + b + a;
    }
  ZYN_UnlockSurface(s);
}

void save_and_reload(ZYN_Surface *s) {
  // Room for 24-bit rows padded to 4 bytes, plus 2048 for the headers and a palette. A 5 x 2 image
  // needs 16 bytes a row, so cap is 2080.
  size_t cap = static_cast<size_t>(s->h) * ((static_cast<size_t>(s->w) * 3 + 3) & ~static_cast<size_t>(3)) + 2048;
  std::vector<uint8_t> buf(cap);
  ZYN_RWops *rw = ZYN_RWFromMem(buf.data(), static_cast<int>(cap));
  if (!rw) return;
  int rc = ZYN_SaveBMP_RW(s, rw, 0);
  // A move of 0 from the current position yields the number of bytes written, and must be asked
  // before the stream is closed.
  int32_t n = ZYN_RWseek(rw, 0, 1);
  ZYN_RWclose(rw);
  if (rc == 0 && n > 0) {
    ZYN_Surface *back = ZYN_LoadBMP_RW(ZYN_RWFromConstMem(buf.data(), n), 1);
    // Once a save succeeds, the loader must accept its output and return the same dimensions.
    if (!back || back->w != s->w || back->h != s->h) std::abort();
    ZYN_FreeSurface(back);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The limit also keeps the size within the int that the stream takes.
  if (size > (1u << 20)) return 0;
  ZYN_RWops *rw = ZYN_RWFromConstMem(data, static_cast<int>(size));
  if (!rw) return 0;
  // The 1 hands the stream over to the loader, so it is not closed here on success or failure.
  ZYN_Surface *img = ZYN_LoadBMP_RW(rw, 1);
  if (!img) return 0;
  // Options from the last bytes of the input.
  uint32_t opt = 0;
  // Bytes are taken from the end backwards: an input ending in AA BB CC DD gives 0xDDCCBBAA.
  // Shorter inputs leave the upper bits zero.
  for (size_t i = 0; i < 4 && i < size; ++i) opt = opt << 8 | data[size - 1 - i];
  unsigned sink = 0;
  read_all(img, &sink);
  if (img->w * img->h <= 1 << 16) {
    // Using the first pixel as the key ensures that at least one pixel matches it.
    uint32_t key = img->w && img->h ? read_pixel(img, 0, 0) : 0;
    if (opt & 1) ZYN_SetColorKey(img, ZYN_SURFACE_COLORKEY | ((opt & 2) ? ZYN_SURFACE_RLE_REQUESTED : 0), key);
    if (opt & 4) ZYN_SetAlpha(img, ZYN_SURFACE_ALPHA | ((opt & 2) ? ZYN_SURFACE_RLE_REQUESTED : 0), static_cast<uint8_t>(opt >> 8));
    for (const Target &t : kTargets) {
      // This 1 x 1 surface exists only to supply a format for the conversion.
      ZYN_Surface *like = ZYN_CreateRGBSurface(0, 1, 1, t.depth, t.r, t.g, t.b, t.a);
      if (!like) continue;
      if (like->format->palette)
        for (int i = 0; i < 256; ++i)
          like->format->palette->entries[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                               static_cast<uint8_t>(i * 7), 0};
      ZYN_Surface *conv = ZYN_ConvertSurface(img, like->format, (opt & 8) ? ZYN_SURFACE_RLE_REQUESTED : 0);
      if (conv) {
        read_all(conv, &sink);
        // Blit the image onto the converted copy at an offset, clipped.
        ZYN_Rect from = {static_cast<int16_t>(static_cast<int8_t>(opt >> 16)), static_cast<int16_t>(static_cast<int8_t>(opt >> 24)),
                         static_cast<uint16_t>(img->w), static_cast<uint16_t>(img->h)};
        ZYN_Rect to = {static_cast<int16_t>(static_cast<int8_t>(opt >> 20)), static_cast<int16_t>(static_cast<int8_t>(opt >> 12)), 0, 0};
        ZYN_UpperBlit(img, &from, conv, &to);
        // The first blit reports its clipped rectangle through to, so this one starts from that
        // corner.
        ZYN_UpperBlit(conv, nullptr, img, &to);
        // Source and destination are the same surface here, so the two areas can overlap.
        ZYN_UpperBlit(conv, &from, conv, nullptr);
        read_all(conv, &sink);
        ZYN_Rect fill = {1, 1, static_cast<uint16_t>(opt & 0x3F), static_cast<uint16_t>((opt >> 6) & 0x3F)};
        ZYN_FillRect(conv, &fill, opt);
        // Gives 1 to 97 by 1 to 61 pixels, never zero, so each axis can grow or shrink
        // independently.
        ZYN_Surface *big = ZYN_CreateRGBSurface(0, 1 + (opt >> 3) % 97, 1 + (opt >> 11) % 61, conv->format->bits_per_pixel,
                                                conv->format->red_mask, conv->format->green_mask,
                                                conv->format->blue_mask, conv->format->alpha_mask);
        if (big) {
          ZYN_SoftStretch(conv, nullptr, big, nullptr);
          ZYN_FreeSurface(big);
        }
        if (t.depth == 24 || t.depth == 8) save_and_reload(conv);
        ZYN_FreeSurface(conv);
      }
      ZYN_FreeSurface(like);
    }
    // The image has been a blit destination by now, so its pixels are read again.
    read_all(img, &sink);
  }
  save_and_reload(img);
  ZYN_FreeSurface(img);
  return static_cast<int>(sink & 0);
}
