// Windows BMP images: loading uncompressed and bit-field files into
// surfaces, saving 8-bit palette and 24-bit files.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zyn/video/video_internal.h"

namespace {

// Moves images between BMP streams and surfaces. The loader parses the headers, checks the sizes
// against the stream, creates a surface and reads palette and rows into it; once parsing has
// begun, a failure breaks out of one block to a shared cleanup. The saver uses the given surface
// directly or a 24-bit copy, writes headers with zero placeholders and patches them when the
// positions are known. File offsets count from the stream position at entry, so an image can sit
// inside a larger stream.
bool read_exact(ZYN_RWops *src, void *buf, int n) {
  if (ZYN_RWread(src, buf, 1, n) != n) {
    ZYN_Error(ZYN_ERR_READ);
    return false;
  }
  return true;
}

// Building the value from bytes makes it independent of the host's byte order. The casts come
// before the shifts because a top byte of 0x80 or more would overflow an int.
uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool error_pending() {
  const char *e = ZYN_GetError();
  return e && e[0];
}

}  // namespace

extern "C" ZYN_Surface *ZYN_LoadBMP_RW(ZYN_RWops *src, int freesrc) {
  if (!src) {
    ZYN_SetError("ZYN_LoadBMP_RW: passed a NULL data source");
    return nullptr;
  }
  ZYN_Surface *surface = nullptr;
  uint8_t *rowbuf = nullptr;
  bool ok = false;
  int32_t fp_offset = ZYN_RWseek(src, 0, 1);
  // Needed for the error_pending check further down, which would otherwise trip over an error left
  // from earlier calls.
  ZYN_ClearError();
  do {
    if (fp_offset < 0) {
      ZYN_Error(ZYN_ERR_SEEK);
      break;
    }
    uint8_t magic[2];
    if (!read_exact(src, magic, 2)) break;
    if (magic[0] != 'B' || magic[1] != 'M') {
      ZYN_SetError("File is not a Windows BMP file");
      break;
    }
    uint8_t fh[16];
    if (!read_exact(src, fh, 16)) break;  // rest of the file header and the info size
    // fh begins after the two magic bytes, so file offset 10 is fh + 8 and the info header's size
    // at offset 14 is fh + 12.
    uint32_t bits_offset = le32(fh + 8);
    uint32_t header_size = le32(fh + 12);
    int64_t width, height;
    int bit_count;
    uint32_t compression = 0, colors_used = 0;
    if (header_size == 12) {
      uint8_t ch[8];
      if (!read_exact(src, ch, 8)) break;
      width = le16(ch);
      height = le16(ch + 2);
      bit_count = le16(ch + 6);
    } else if (header_size >= 40) {
      // Four of the 40 bytes, the size field, are already read, so indices into ih are four lower
      // than offsets in the info header.
      uint8_t ih[36];
      if (!read_exact(src, ih, 36)) break;
      width = static_cast<int32_t>(le32(ih));
      height = static_cast<int32_t>(le32(ih + 4));
      bit_count = le16(ih + 10);
      compression = le32(ih + 12);
      colors_used = le32(ih + 28);
    } else {
      ZYN_SetError("File is not a Windows BMP file");
      break;
    }
    if (error_pending()) break;
    bool top_down = false;
    // A negative height marks rows stored from the top down. In 64 bits, negating even the
    // smallest 32-bit value is well defined.
    if (height < 0) {
      top_down = true;
      height = -height;
    }
    if (width <= 0 || height <= 0) {
      ZYN_SetError("File is not a Windows BMP file");
      break;
    }
    // At 4 bytes per pixel the widest row takes 16383 * 4 = 65532 bytes, just below 64 KB.
    if (width > 16383 || height > 65535) {
      ZYN_SetError("Width or height is too large");
      break;
    }
    if (bit_count != 1 && bit_count != 4 && bit_count != 8 && bit_count != 15 &&
        bit_count != 16 && bit_count != 24 && bit_count != 32) {
      ZYN_SetError("%d bpp BMP files not supported", bit_count);
      break;
    }
    // Pixels of 1 and 4 bits are unpacked to one byte each, so the surface is created with depth
    // 8.
    int expand = (bit_count == 1 || bit_count == 4) ? bit_count : 0;
    int depth = expand ? 8 : bit_count;
    if (compression != 0 && compression != 3) {
      ZYN_SetError("Compressed BMP files not supported");
      break;
    }
    uint32_t rmask = 0, gmask = 0, bmask = 0;
    // True when the pixels do not directly follow the 14-byte file header and the info header. For
    // 15, 16 and 32 bits the next 12 bytes are then read as masks. The sum is 64-bit so a huge
    // header size cannot wrap.
    bool gap = static_cast<uint64_t>(bits_offset) != static_cast<uint64_t>(header_size) + 14;
    if ((depth == 15 || depth == 16 || depth == 32) && (compression == 3 || gap)) {
      uint8_t m[12];
      if (!read_exact(src, m, 12)) break;
      rmask = le32(m);
      gmask = le32(m + 4);
      bmask = le32(m + 8);
    }
    if ((rmask | gmask | bmask) == 0) {
      // No masks in the file (or all zero): the uncompressed layouts.
      if (depth == 15 || depth == 16) {
        rmask = 0x7C00;
        gmask = 0x03E0;
        bmask = 0x001F;
      } else if (depth == 24 || depth == 32) {
        rmask = 0xFF0000;
        gmask = 0x00FF00;
        bmask = 0x0000FF;
      }
    }
    // Bytes one file row takes, and whether the file can hold them all.
    int64_t file_row;
    if (expand == 1) file_row = (width + 7) / 8;
    else if (expand == 4) file_row = (width + 1) / 2;
    else file_row = width * ((depth + 7) / 8);
    // File rows are padded to multiples of four: five 24-bit pixels need 15 bytes and occupy 16.
    file_row = (file_row + 3) & ~static_cast<int64_t>(3);
    int64_t data_start = static_cast<int64_t>(fp_offset) + bits_offset;
    if (data_start > INT32_MAX) {
      ZYN_Error(ZYN_ERR_SEEK);
      break;
    }
    // Measures the stream by seeking to its end and returns at once, because the palette is read
    // from the current position. If the end cannot be found, the size check below is skipped.
    int32_t here = ZYN_RWseek(src, 0, 1);
    int32_t end = here >= 0 ? ZYN_RWseek(src, 0, 2) : -1;
    if (here >= 0 && ZYN_RWseek(src, here, 0) != here) {
      ZYN_Error(ZYN_ERR_SEEK);
      break;
    }
    // Done before the surface is created, so a short file claiming large dimensions fails without
    // a big allocation.
    if (end >= 0 && file_row * height > static_cast<int64_t>(end) - data_start) {
      ZYN_Error(ZYN_ERR_READ);
      break;
    }

    surface = ZYN_CreateRGBSurface(ZYN_SURFACE_SOFTWARE, static_cast<int>(width),
                                   static_cast<int>(height), depth, rmask, gmask, bmask, 0);
    if (!surface) break;
    ZYN_Palette *pal = surface->format->palette;
    if (pal) {
      // The palette holds at most 2^depth entries; a short palette simply
      // ends where the file ends.
      uint32_t limit = static_cast<uint32_t>(zyn_table_entries(depth));
      uint32_t want = colors_used ? colors_used : limit;
      // Keeps a large colour count in the file from writing past the palette's entries.
      if (want > limit) want = limit;
      // Palettes after the 12-byte header have three bytes per colour; the fourth then keeps its
      // initial 0.
      int entry = header_size == 12 ? 3 : 4;
      uint32_t got = 0;
      for (; got < want; ++got) {
        uint8_t e[4] = {0, 0, 0, 0};
        if (ZYN_RWread(src, e, entry, 1) != 1) break;
        pal->entries[got].blue = e[0];
        pal->entries[got].green = e[1];
        pal->entries[got].red = e[2];
        pal->entries[got].unused = e[3];
      }
      pal->color_count = static_cast<int32_t>(got);
    }
    if (ZYN_RWseek(src, static_cast<int32_t>(data_start), 0) < 0) {
      ZYN_Error(ZYN_ERR_SEEK);
      break;
    }
    rowbuf = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(file_row)));
    if (!rowbuf) {
      ZYN_Error(ZYN_ERR_NOMEM);
      break;
    }
    bool rows_ok = true;
    for (int64_t i = 0; i < height && rows_ok; ++i) {
      // Bottom-up files store the last row first: with height 3, i = 0 goes to row 2.
      int64_t y = top_down ? i : height - 1 - i;
      uint8_t *row = static_cast<uint8_t *>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
      if (expand) {
        if (ZYN_RWread(src, rowbuf, 1, static_cast<int32_t>(file_row)) != file_row) {
          ZYN_SetError("Error reading from BMP");
          rows_ok = false;
          break;
        }
        int per_byte = 8 / expand;
        uint32_t vmask = (1u << expand) - 1;
        for (int64_t x = 0; x < width; ++x) {
          uint8_t byte = rowbuf[x / per_byte];
          // The leftmost pixel sits in the highest bits. With 4 bits per pixel, x = 0 shifts by 4
          // and x = 1 by 0.
          int shift = 8 - expand * (static_cast<int>(x % per_byte) + 1);
          row[x] = static_cast<uint8_t>((byte >> shift) & vmask);
        }
      } else {
        // Reads the padding along with the pixels, which relies on the surface's pitch being equal
        // to the padded file row.
        if (ZYN_RWread(src, row, 1, surface->pitch) != surface->pitch) {
          ZYN_Error(ZYN_ERR_READ);
          rows_ok = false;
        }
      }
    }
    if (!rows_ok) break;
    ok = true;
  } while (false);

  std::free(rowbuf);
  if (!ok) {
    // Rewinds to where loading began, so a caller that keeps the stream can try something else
    // with it.
    if (fp_offset >= 0) ZYN_RWseek(src, fp_offset, 0);
    if (surface) ZYN_FreeSurface(surface);
    surface = nullptr;
  }
  if (freesrc) ZYN_RWclose(src);
  return surface;
}

extern "C" int ZYN_SaveBMP_RW(ZYN_Surface *saveme, ZYN_RWops *dst, int freedst) {
  if (!saveme || !dst) {
    ZYN_SetError("ZYN_SaveBMP_RW: passed a NULL surface or stream");
    // The stream is closed on this early exit as well, so freedst means the same on each path.
    if (dst && freedst) ZYN_RWclose(dst);
    return -1;
  }
  ZYN_Surface *surface = nullptr;
  const ZYN_PixelFormat *f = saveme->format;
  if (f->palette) {
    // No copy is made here, which is why the cleanup frees the surface only when it differs from
    // saveme.
    if (f->bits_per_pixel == 8) surface = saveme;
    else ZYN_SetError("%d bpp BMP files not supported", f->bits_per_pixel);
  } else if (f->bits_per_pixel == 24 && f->red_mask == 0xFF0000 && f->green_mask == 0x00FF00 &&
             f->blue_mask == 0x0000FF) {
    surface = saveme;
  } else {
    surface = ZYN_CreateRGBSurface(ZYN_SURFACE_SOFTWARE, saveme->w, saveme->h, 24, 0xFF0000,
                                   0x00FF00, 0x0000FF, 0);
    if (surface) {
      ZYN_Rect bounds = {0, 0, static_cast<uint16_t>(saveme->w), static_cast<uint16_t>(saveme->h)};
      ZYN_Rect to = bounds;
      if (ZYN_LowerBlit(saveme, &bounds, surface, &to) < 0) {
        ZYN_FreeSurface(surface);
        surface = nullptr;
        ZYN_SetError("Couldn't convert image to 24 bpp");
      }
    }
  }
  int rc = -1;
  if (surface && ZYN_LockSurface(surface) == 0) {
    // The result is taken from the error state at the end, so old errors must go first. When no
    // surface was obtained, this is not reached and the earlier message survives.
    ZYN_ClearError();
    int32_t fp_offset = ZYN_RWseek(dst, 0, 1);
    bool ok = fp_offset >= 0;
    if (!ok) ZYN_Error(ZYN_ERR_SEEK);
    // The writers share ok by reference: after the first failure they do nothing, so the header
    // can be written as a plain sequence without checks.
    auto w32 = [&](uint32_t v) {
      if (ok && ZYN_WriteLE32(dst, v) != 1) {
        ZYN_Error(ZYN_ERR_WRITE);
        ok = false;
      }
    };
    auto w16 = [&](uint16_t v) {
      if (ok && ZYN_WriteLE16(dst, v) != 1) {
        ZYN_Error(ZYN_ERR_WRITE);
        ok = false;
      }
    };
    auto wbytes = [&](const void *p, int n) {
      if (ok && n > 0 && ZYN_RWwrite(dst, p, 1, n) != n) {
        ZYN_Error(ZYN_ERR_WRITE);
        ok = false;
      }
    };
    const ZYN_Palette *pal = surface->format->palette;
    int ncolors = pal ? pal->color_count : 0;
    wbytes("BM", 2);
    // Placeholder for the file size at offset 2; the zero written at offset 10 stands in for the
    // pixel offset.
    w32(0);
    w16(0);
    w16(0);
    w32(0);
    w32(40);
    w32(static_cast<uint32_t>(surface->w));
    w32(static_cast<uint32_t>(surface->h));
    w16(1);
    w16(surface->format->bits_per_pixel);
    w32(0);
    w32(static_cast<uint32_t>(surface->h) * surface->pitch);
    w32(0);
    w32(0);
    w32(static_cast<uint32_t>(ncolors));
    w32(0);
    for (int i = 0; i < ncolors; ++i) {
      uint8_t e[4] = {pal->entries[i].blue, pal->entries[i].green, pal->entries[i].red,
                      pal->entries[i].unused};
      wbytes(e, 4);
    }
    // Stores the current distance from the image's start at offset `at`, then returns to where it
    // was. It must therefore be called when the stream stands at the position to be recorded.
    auto fill_in = [&](int32_t at) {
      if (!ok) return;
      int32_t pos = ZYN_RWseek(dst, 0, 1);
      if (pos < 0 || ZYN_RWseek(dst, fp_offset + at, 0) < 0) {
        ZYN_Error(ZYN_ERR_SEEK);
        ok = false;
        return;
      }
      w32(static_cast<uint32_t>(pos - fp_offset));
      if (ok && ZYN_RWseek(dst, pos, 0) < 0) {
        ZYN_Error(ZYN_ERR_SEEK);
        ok = false;
      }
    };
    // The stream now stands at the first pixel: 54 header bytes plus 256 colours of 4 bytes would
    // give 1078.
    fill_in(10);
    int bw = surface->w * surface->format->bytes_per_pixel;
    // A row of 15 bytes gets 1 byte of padding and one of 16 gets none.
    int pad = ((bw + 3) & ~3) - bw;
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    // The height was written as positive, which means bottom-up order, so the last row goes first.
    for (int y = surface->h - 1; y >= 0 && ok; --y) {
      wbytes(static_cast<const uint8_t *>(surface->pixels) + static_cast<size_t>(y) * surface->pitch, bw);
      wbytes(zeros, pad);
    }
    // Everything is written, so the distance recorded here is the size of the whole file.
    fill_in(2);
    ZYN_UnlockSurface(surface);
    rc = error_pending() ? -1 : 0;
  }
  if (surface && surface != saveme) ZYN_FreeSurface(surface);
  if (freedst) ZYN_RWclose(dst);
  return rc;
}
