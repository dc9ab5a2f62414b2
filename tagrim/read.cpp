// Reading scanlines, strips and tiles, raw or through the codec.
#include <algorithm>

#include "tagrim/fdio.h"
#include "tagrim/tiffint.h"

namespace {

// The public reading calls run this before touching strip or tile data. It rejects a handle opened
// write-only, and one whose layout, tiled or stripped, differs from what the caller wants, because
// both layouts index the same offset and byte count arrays.
bool check_read(TIFF *tif, bool tiles) {
  if (tif->mode == TIFF_O_WRONLY) {
    TIFFErrorExt(tif->client_data, tif->name, "File not open for reading");
    return false;
  }
  if (tiles != isTiled(tif)) {
    TIFFErrorExt(tif->client_data, tif->name,
                 tiles ? "Can not read tiles from a stripped image"
                       : "Can not read scanlines from a tiled image");
    return false;
  }
  return true;
}

// Falls back to 1 so that start_strip, start_tile and the decoding calls can divide by the result
// and take remainders even when the directory holds zero.
uint32_t strips_per_image(const TIFFDirRecord &td) {
  return td.strips_per_image ? td.strips_per_image : 1;
}

// Drops a raw buffer that points into the mapping so an owned one can be made.
void unmap_raw_buffer(TIFF *tif) {
  // An owned buffer is on the heap and is left alone, as is a client's buffer outside the mapped
  // range. Only a pointer that TIFFFillStrip or TIFFFillTile aimed into the mapping is dropped,
  // which matters when bits must be reversed in a writable copy.
  if (!(tif->flags & TIFF_MYBUFFER) && tif->raw_buffer && isMapped(tif) && tif->map_base &&
      tif->raw_buffer >= tif->map_base && tif->raw_buffer < tif->map_base + tif->map_size) {
    tif->raw_buffer = nullptr;
    // Size zero makes the caller's size test fail for a positive byte count, and the ownership
    // flag then lets it allocate instead of reporting a client buffer that is too small.
    tif->raw_buffer_size = 0;
    tif->flags |= TIFF_MYBUFFER;
  }
}

// Rounds up to a multiple of 1024: 1 gives 1024, 1024 stays, 1025 gives 2048. The sum is done in
// 64 bits and capped at 0x7FFFFFFF because the buffer size is stored as a signed 32-bit number.
uint32_t round_1024(uint32_t n) {
  uint64_t r = ((uint64_t)n + 1023) / 1024 * 1024;
  return r > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)r;
}

// Copies exactly size bytes from the start of the strip into buf, by seek and read or from the
// mapping, without decoding or reversing bits. Callers have already checked the strip number and
// made size positive. The result is size or -1, never a partial count.
tsize_t read_raw_strip1(TIFF *tif, tstrip_t strip, void *buf, tsize_t size, const char *module) {
  TIFFDirRecord &td = tif->dir;
  if (!isMapped(tif)) {
    if (!SeekOK(tif, td.strip_offsets[strip])) {
      TIFFErrorExt(tif->client_data, module, "%s: Seek error at scanline %lu, strip %lu", tif->name,
                   (unsigned long)tif->row, (unsigned long)strip);
      return -1;
    }
    tsize_t cc = TIFFReadFile(tif, buf, size);
    if (cc != size) {
      TIFFErrorExt(tif->client_data, module, "%s: Read error at scanline %lu; got %lu bytes, expected %lu",
                   tif->name, (unsigned long)tif->row, (unsigned long)(cc < 0 ? 0 : cc),
                   (unsigned long)size);
      return -1;
    }
  } else {
    uint64_t off = td.strip_offsets[strip];
    // The sum is 64-bit, so an offset near the 32-bit limit does not wrap. With offset 1000, size
    // 500 and a mapping of 1200 bytes the test fails and the message reports 200 bytes available;
    // an offset past the end reports 0.
    if (off + (uint64_t)size > tif->map_size) {
      uint64_t n = off < tif->map_size ? tif->map_size - off : 0;
      TIFFErrorExt(tif->client_data, module,
                   "%s: Read error at scanline %lu, strip %lu; got %lu bytes, expected %lu", tif->name,
                   (unsigned long)tif->row, (unsigned long)strip, (unsigned long)n, (unsigned long)size);
      return -1;
    }
    std::memcpy(buf, tif->map_base + off, (size_t)size);
  }
  return size;
}

// The tile counterpart of read_raw_strip1, with the same all-or-nothing result. Tiles share
// strip_offsets with strips, so the tile number indexes that array directly.
tsize_t read_raw_tile1(TIFF *tif, ttile_t tile, void *buf, tsize_t size, const char *module) {
  TIFFDirRecord &td = tif->dir;
  if (!isMapped(tif)) {
    if (!SeekOK(tif, td.strip_offsets[tile])) {
      TIFFErrorExt(tif->client_data, module, "%s: Seek error at row %ld, col %ld, tile %ld", tif->name,
                   (long)tif->row, (long)tif->tile_col, (long)tile);
      return -1;
    }
    tsize_t cc = TIFFReadFile(tif, buf, size);
    if (cc != size) {
      TIFFErrorExt(tif->client_data, module, "%s: Read error at row %ld, col %ld; got %lu bytes, expected %lu",
                   tif->name, (long)tif->row, (long)tif->tile_col, (unsigned long)(cc < 0 ? 0 : cc),
                   (unsigned long)size);
      return -1;
    }
  } else {
    uint64_t off = td.strip_offsets[tile];
    if (off + (uint64_t)size > tif->map_size) {
      uint64_t n = off < tif->map_size ? tif->map_size - off : 0;
      TIFFErrorExt(tif->client_data, module,
                   "%s: Read error at row %ld, col %ld, tile %ld; got %lu bytes, expected %lu",
                   tif->name, (long)tif->row, (long)tif->tile_col, (long)tile, (unsigned long)n,
                   (unsigned long)size);
      return -1;
    }
    std::memcpy(buf, tif->map_base + off, (size_t)size);
  }
  return size;
}

// Puts the decoder at the first row of a strip whose bytes are already in raw_buffer. It reads
// nothing from the file, so seek_row can also use it to rewind within the loaded strip.
bool start_strip(TIFF *tif, tstrip_t strip) {
  TIFFDirRecord &td = tif->dir;
  // The codec's setup runs once, until something clears the flag; pre_decode below runs for every
  // strip started.
  if (!(tif->flags & TIFF_CODERSETUP)) {
    if (!tif->setup_decode(tif)) return false;
    tif->flags |= TIFF_CODERSETUP;
  }
  tif->current_strip = strip;
  uint32_t spi = strips_per_image(td);
  // Strips are numbered plane after plane. With 4 strips per plane and 16 rows per strip, strip 6
  // is the third strip of plane 1: row is 2 * 16 = 32 and the sample passed to pre_decode is 6 / 4
  // = 1.
  tif->row = (uint32_t)((uint64_t)(strip % spi) * td.rows_per_strip);
  tif->raw_cursor = tif->raw_buffer;
  tif->raw_count = (int32_t)td.strip_byte_counts[strip];
  return tif->pre_decode(tif, (tsample_t)(strip / spi)) != 0;
}

// Does for a tile what start_strip does for a strip, but also works out the column. The tile's
// bytes must already be in raw_buffer.
bool start_tile(TIFF *tif, ttile_t tile) {
  TIFFDirRecord &td = tif->dir;
  if (!(tif->flags & TIFF_CODERSETUP)) {
    if (!tif->setup_decode(tif)) return false;
    tif->flags |= TIFF_CODERSETUP;
  }
  tif->current_tile = tile;
  uint32_t across = td.tile_width ? TIFFhowmany32(td.image_width, td.tile_width) : 1;
  uint32_t down = td.tile_length ? TIFFhowmany32(td.image_length, td.tile_length) : 1;
  // Both counts serve as divisors below, so zero is replaced by 1.
  if (across == 0) across = 1;
  if (down == 0) down = 1;
  // For a 100 by 50 image with 32 by 32 tiles there are 4 across and 2 down. Tile 13 lies in the
  // second plane: column 13 % 4 * 32 = 32 and row (13 / 4) % 2 * 32 = 32. Taking the remainder by
  // down makes the row start again at zero for each plane.
  tif->tile_col = (uint32_t)((uint64_t)(tile % across) * td.tile_width);
  tif->row = (uint32_t)((uint64_t)((tile / across) % down) * td.tile_length);
  tif->raw_cursor = tif->raw_buffer;
  tif->raw_count = (int32_t)td.strip_byte_counts[tile];
  uint32_t spi = strips_per_image(td);
  return tif->pre_decode(tif, (tsample_t)(tile / spi)) != 0;
}

// Brings the decoder to the point where the next decoded row is the requested one, loading another
// strip if needed. Reading rows in increasing order is cheapest, since decoding within a strip
// only moves forward.
bool seek_row(TIFF *tif, uint32_t row, tsample_t sample) {
  TIFFDirRecord &td = tif->dir;
  if (row >= td.image_length) {
    TIFFErrorExt(tif->client_data, tif->name, "%lu: Row out of range, max %lu", (unsigned long)row,
                 (unsigned long)td.image_length);
    return false;
  }
  tstrip_t strip;
  if (td.planar_config == PLANARCONFIG_SEPARATE) {
    if (sample >= td.samples_per_pixel) {
      TIFFErrorExt(tif->client_data, tif->name, "%lu: Sample out of range, max %lu",
                   (unsigned long)sample, (unsigned long)td.samples_per_pixel);
      return false;
    }
    // Separate planes store all strips of sample 0 first, then those of sample 1. With 4 strips
    // per plane and 16 rows per strip, row 20 of sample 2 is in strip 2 * 4 + 1 = 9. In the
    // contiguous case the sample does not affect the strip.
    strip = (uint32_t)sample * td.strips_per_image + row / td.rows_per_strip;
  } else {
    strip = row / td.rows_per_strip;
  }
  if (strip >= td.strip_count) {
    TIFFErrorExt(tif->client_data, tif->name, "%ld: Strip out of range, max %ld", (long)strip,
                 (long)td.strip_count);
    return false;
  }
  // Another strip needs a fresh load. A row behind the current position in the same strip needs
  // only a restart from the buffered bytes: if row 21 is next and row 18 is wanted, a strip
  // starting at row 16 restarts there and codec_seek then skips 2 rows.
  if (strip != tif->current_strip) {
    if (!TIFFFillStrip(tif, strip)) return false;
  } else if (row < tif->row) {
    if (!start_strip(tif, strip)) return false;
  }
  // The difference cannot be negative here, because loading or restarting has put tif->row at the
  // strip's first row whenever the target was behind. Sequential reads find the rows equal and
  // skip nothing.
  if (row != tif->row) {
    if (!tif->codec_seek(tif, row - tif->row)) return false;
    tif->row = row;
  }
  return true;
}

}  // namespace

// True when the data's bit order differs from the one the handle works in and reversal has not
// been turned off. It also decides whether mapped bytes can be decoded in place, since reversal
// writes to the buffer.
bool _TIFFNeedBitReversal(TIFF *tif) {
  return !isFillOrder(tif, tif->dir.fill_order) && !(tif->flags & TIFF_NOBITREV);
}

// Replaces the raw buffer with the caller's memory, or with an allocated one when bp is null.
// TIFF_MYBUFFER records ownership: a caller's buffer is never freed here and keeps its exact size,
// while an owned one is rounded up and may be replaced later.
extern "C" int TIFFReadBufferSetup(TIFF *tif, tdata_t bp, tsize_t size) {
  static const char module[] = "TIFFReadBufferSetup";
  if (tif->raw_buffer) {
    // Without the flag the pointer belongs to the client or lies in the mapping, so it is only
    // forgotten, not freed.
    if (tif->flags & TIFF_MYBUFFER) _TIFFfree(tif->raw_buffer);
    tif->raw_buffer = nullptr;
  }
  if (bp) {
    tif->raw_buffer_size = size;
    tif->raw_buffer = (uint8_t *)bp;
    tif->flags &= ~TIFF_MYBUFFER;
  } else {
    // A negative size is taken as zero before the unsigned conversion, which would otherwise turn
    // it into a huge request.
    tif->raw_buffer_size = (int32_t)round_1024((uint32_t)(size < 0 ? 0 : size));
    tif->raw_buffer = (uint8_t *)_TIFFmalloc(tif->raw_buffer_size);
    tif->flags |= TIFF_MYBUFFER;
  }
  if (!tif->raw_buffer) {
    TIFFErrorExt(tif->client_data, module, "%s: No space for data buffer at scanline %ld", tif->name,
                 (long)tif->row);
    tif->raw_buffer_size = 0;
    return 0;
  }
  return 1;
}

// Loads a whole strip's stored bytes and starts its decoder, even if that strip is already
// current. Bytes come straight from the mapping when no reversal is needed, otherwise through a
// writable buffer. Most failures after the byte count check set current_strip to -1, so that
// seek_row does not take stale bytes for a loaded strip.
int TIFFFillStrip(TIFF *tif, tstrip_t strip) {
  static const char module[] = "TIFFFillStrip";
  TIFFDirRecord &td = tif->dir;
  if (!td.strip_byte_counts || !td.strip_offsets || strip >= td.strip_count) return 0;
  uint32_t bytecount = td.strip_byte_counts[strip];
  // The signed cast rejects zero and also counts above 0x7FFFFFFF, which would not fit the signed
  // sizes used from here on.
  if ((int32_t)bytecount <= 0) {
    TIFFErrorExt(tif->client_data, module, "%lu: Invalid strip byte count, strip %lu",
                 (unsigned long)bytecount, (unsigned long)strip);
    return 0;
  }
  if (isMapped(tif) && !_TIFFNeedBitReversal(tif)) {
    // An owned buffer is released before the pointer is aimed at the mapping. The fields are
    // cleared first, so a failed range check below leaves no dangling pointer.
    if ((tif->flags & TIFF_MYBUFFER) && tif->raw_buffer) _TIFFfree(tif->raw_buffer);
    tif->flags &= ~TIFF_MYBUFFER;
    tif->raw_buffer = nullptr;
    tif->raw_buffer_size = 0;
    uint64_t off = td.strip_offsets[strip];
    if (off + bytecount > tif->map_size) {
      uint64_t n = off < tif->map_size ? tif->map_size - off : 0;
      TIFFErrorExt(tif->client_data, module, "%s: Read error on strip %lu; got %lu bytes, expected %lu",
                   tif->name, (unsigned long)strip, (unsigned long)n, (unsigned long)bytecount);
      tif->current_strip = (uint32_t)-1;
      return 0;
    }
    tif->raw_buffer_size = (int32_t)bytecount;
    tif->raw_buffer = tif->map_base + off;
  } else {
    unmap_raw_buffer(tif);
    {
      // Never allocate for more bytes than the file holds.
      uint64_t filesize = isMapped(tif) ? tif->map_size : TIFFGetFileSize(tif);
      uint64_t off = td.strip_offsets[strip];
      if (off + bytecount > filesize) {
        uint64_t n = off < filesize ? filesize - off : 0;
        TIFFErrorExt(tif->client_data, module, "%s: Read error on strip %lu; got %lu bytes, expected %lu",
                     tif->name, (unsigned long)strip, (unsigned long)n, (unsigned long)bytecount);
        tif->current_strip = (uint32_t)-1;
        return 0;
      }
    }
    // The buffer is reused from strip to strip and grows only when too small. A client's buffer is
    // never replaced, so a strip that does not fit in it is an error.
    if ((int32_t)bytecount > tif->raw_buffer_size) {
      tif->current_strip = (uint32_t)-1;
      if (!(tif->flags & TIFF_MYBUFFER)) {
        TIFFErrorExt(tif->client_data, module, "%s: Data buffer too small to hold strip %lu", tif->name,
                     (unsigned long)strip);
        return 0;
      }
      if (!TIFFReadBufferSetup(tif, nullptr, (tsize_t)bytecount)) return 0;
    }
    if (read_raw_strip1(tif, strip, tif->raw_buffer, (tsize_t)bytecount, module) != (tsize_t)bytecount) {
      tif->current_strip = (uint32_t)-1;
      return 0;
    }
    // Reversal happens in place, after the read and before the decoder sees the bytes. This branch
    // never holds a pointer into the mapping, so the file's own bytes stay unchanged.
    if (_TIFFNeedBitReversal(tif)) TIFFReverseBits(tif->raw_buffer, bytecount);
  }
  if (!start_strip(tif, strip)) {
    tif->current_strip = (uint32_t)-1;
    return 0;
  }
  return 1;
}

// Follows the same path as TIFFFillStrip, with current_tile as the marker that is reset to -1 on
// failure and start_tile as the last step.
int TIFFFillTile(TIFF *tif, ttile_t tile) {
  static const char module[] = "TIFFFillTile";
  TIFFDirRecord &td = tif->dir;
  if (!td.strip_byte_counts || !td.strip_offsets || tile >= td.strip_count) return 0;
  uint32_t bytecount = td.strip_byte_counts[tile];
  if ((int32_t)bytecount <= 0) {
    TIFFErrorExt(tif->client_data, module, "%lu: Invalid tile byte count, tile %lu",
                 (unsigned long)bytecount, (unsigned long)tile);
    return 0;
  }
  // As with strips, the decoder reads directly from the mapping, and the cleared ownership flag
  // keeps the buffer setup from freeing that pointer.
  if (isMapped(tif) && !_TIFFNeedBitReversal(tif)) {
    if ((tif->flags & TIFF_MYBUFFER) && tif->raw_buffer) _TIFFfree(tif->raw_buffer);
    tif->flags &= ~TIFF_MYBUFFER;
    tif->raw_buffer = nullptr;
    tif->raw_buffer_size = 0;
    uint64_t off = td.strip_offsets[tile];
    if (off + bytecount > tif->map_size) {
      tif->current_tile = (uint32_t)-1;
      return 0;
    }
    tif->raw_buffer_size = (int32_t)bytecount;
    tif->raw_buffer = tif->map_base + off;
  } else {
    unmap_raw_buffer(tif);
    {
      // Never allocate for more bytes than the file holds.
      uint64_t filesize = isMapped(tif) ? tif->map_size : TIFFGetFileSize(tif);
      uint64_t off = td.strip_offsets[tile];
      if (off + bytecount > filesize) {
        uint64_t n = off < filesize ? filesize - off : 0;
        TIFFErrorExt(tif->client_data, module,
                     "%s: Read error at row %ld, col %ld, tile %ld; got %lu bytes, expected %lu",
                     tif->name, (long)tif->row, (long)tif->tile_col, (long)tile, (unsigned long)n,
                     (unsigned long)bytecount);
        tif->current_tile = (uint32_t)-1;
        return 0;
      }
    }
    if ((int32_t)bytecount > tif->raw_buffer_size) {
      tif->current_tile = (uint32_t)-1;
      if (!(tif->flags & TIFF_MYBUFFER)) {
        TIFFErrorExt(tif->client_data, module, "%s: Data buffer too small to hold tile %ld", tif->name,
                     (long)tile);
        return 0;
      }
      // The old contents are lost here, which is why current_tile was invalidated before the
      // allocation was tried.
      if (!TIFFReadBufferSetup(tif, nullptr, (tsize_t)bytecount)) return 0;
    }
    if (read_raw_tile1(tif, tile, tif->raw_buffer, (tsize_t)bytecount, module) != (tsize_t)bytecount) {
      tif->current_tile = (uint32_t)-1;
      return 0;
    }
    if (_TIFFNeedBitReversal(tif)) TIFFReverseBits(tif->raw_buffer, bytecount);
  }
  if (!start_tile(tif, tile)) {
    tif->current_tile = (uint32_t)-1;
    return 0;
  }
  return 1;
}

// Decodes one row into buf, which must hold a full scanline. Returns 1 on success and -1 on any
// failure, including a decoder result of zero.
extern "C" int TIFFReadScanline(TIFF *tif, tdata_t buf, uint32_t row, tsample_t sample) {
  if (!check_read(tif, false)) return -1;
  int e = seek_row(tif, row, sample) ? 1 : 0;
  if (e) {
    tsize_t n = tif->scanline_size > 0 ? tif->scanline_size : TIFFScanlineSize(tif);
    e = tif->decode_row(tif, (uint8_t *)buf, n, sample);
    // The position moves on whether or not the row decoded, so a request for the next row
    // continues from here without a seek. Post-processing of the samples is done only for a good
    // row.
    tif->row = row + 1;
    if (e > 0) tif->after_decode(tif, (uint8_t *)buf, n);
  }
  return e > 0 ? 1 : -1;
}

// Decodes a strip from its beginning and returns the number of bytes produced. A size of -1 asks
// for the whole strip, a smaller size cuts it short, and a larger one has no effect.
extern "C" tsize_t TIFFReadEncodedStrip(TIFF *tif, tstrip_t strip, tdata_t buf, tsize_t size) {
  TIFFDirRecord &td = tif->dir;
  if (!check_read(tif, false)) return -1;
  if (strip >= td.strip_count) {
    TIFFErrorExt(tif->client_data, tif->name, "%ld: Strip out of range, max %ld", (long)strip,
                 (long)td.strip_count);
    return -1;
  }
  uint32_t rps = td.rows_per_strip ? td.rows_per_strip : 1;
  // The value 0xFFFFFFFF means the whole plane is one strip, and is handled apart so the rounding
  // division does not have to deal with it.
  uint32_t strips_per_plane = rps == 0xFFFFFFFFu ? 1 : TIFFhowmany32(td.image_length, rps);
  if (strips_per_plane == 0) strips_per_plane = 1;
  uint32_t rows = rps;
  // The last strip of each plane may be short. With 100 rows and 32 per strip there are 4 strips
  // per plane, so strips 3 and 7 hold 100 % 32 = 4 rows. A remainder of zero means the last strip
  // is full.
  if (strip % strips_per_plane == strips_per_plane - 1) {
    uint32_t rem = td.image_length % rps;
    if (rem) rows = rem;
  }
  if (rows > td.image_length) rows = td.image_length;
  tsize_t stripsize = TIFFVStripSize(tif, rows);
  if (stripsize <= 0) return -1;
  if (size != -1 && size < stripsize) stripsize = size;
  // Catches negative sizes other than -1, which the line above has just copied into stripsize.
  if (stripsize < 0) return -1;
  if (!TIFFFillStrip(tif, strip)) return -1;
  if (tif->decode_strip(tif, (uint8_t *)buf, stripsize, (tsample_t)(strip / strips_per_image(td))) <= 0)
    return -1;
  tif->after_decode(tif, (uint8_t *)buf, stripsize);
  return stripsize;
}

// Hands out the stored bytes with no decoding or bit reversal. It leaves raw_buffer and
// current_strip alone, so it can be mixed with scanline reads without losing the decoder's place.
extern "C" tsize_t TIFFReadRawStrip(TIFF *tif, tstrip_t strip, tdata_t buf, tsize_t size) {
  static const char module[] = "TIFFReadRawStrip";
  TIFFDirRecord &td = tif->dir;
  if (!check_read(tif, false)) return -1;
  if (strip >= td.strip_count || !td.strip_byte_counts) {
    TIFFErrorExt(tif->client_data, tif->name, "%lu: Strip out of range, max %lu", (unsigned long)strip,
                 (unsigned long)td.strip_count);
    return -1;
  }
  tsize_t bytecount = (tsize_t)td.strip_byte_counts[strip];
  // Counts above 0x7FFFFFFF have become negative in the cast and are refused together with zero;
  // the message casts back to show the stored value.
  if (bytecount <= 0) {
    TIFFErrorExt(tif->client_data, tif->name, "%lu: Invalid strip byte count, strip %lu",
                 (unsigned long)(uint32_t)bytecount, (unsigned long)strip);
    return -1;
  }
  if (size != -1 && size < bytecount) bytecount = size;
  if (bytecount < 0) return -1;
  return read_raw_strip1(tif, strip, buf, bytecount, module);
}

// Finds the tile containing the pixel x, y at depth z and decodes it whole. Coordinates are
// checked before the tile number is computed from them, and buf must hold a full tile.
extern "C" tsize_t TIFFReadTile(TIFF *tif, tdata_t buf, uint32_t x, uint32_t y, uint32_t z, tsample_t s) {
  if (!check_read(tif, true) || !TIFFCheckTile(tif, x, y, z, s)) return -1;
  return TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, z, s), buf, -1);
}

// Works like TIFFReadEncodedStrip, except that the size does not depend on the tile number: tiles
// at the right and bottom edges are decoded at full size, with no shortening.
extern "C" tsize_t TIFFReadEncodedTile(TIFF *tif, ttile_t tile, tdata_t buf, tsize_t size) {
  TIFFDirRecord &td = tif->dir;
  if (!check_read(tif, true)) return -1;
  if (tile >= td.strip_count) {
    TIFFErrorExt(tif->client_data, tif->name, "%ld: Tile out of range, max %ld", (long)tile,
                 (long)td.strip_count);
    return -1;
  }
  tsize_t tilesize = tif->tile_size > 0 ? tif->tile_size : TIFFTileSize(tif);
  if (tilesize <= 0) return -1;
  if (size != -1 && size < tilesize) tilesize = size;
  if (tilesize < 0) return -1;
  if (!TIFFFillTile(tif, tile)) return -1;
  // The plane is found by dividing by the tiles per plane, the same value start_tile used, so the
  // decoder gets the same sample number in both calls.
  if (tif->decode_tile(tif, (uint8_t *)buf, tilesize, (tsample_t)(tile / strips_per_image(td))) <= 0)
    return -1;
  tif->after_decode(tif, (uint8_t *)buf, tilesize);
  return tilesize;
}

// The tile form of TIFFReadRawStrip, with the same size rules: -1 for all stored bytes, a smaller
// size for just the first part. It does not disturb the tile currently loaded.
extern "C" tsize_t TIFFReadRawTile(TIFF *tif, ttile_t tile, tdata_t buf, tsize_t size) {
  static const char module[] = "TIFFReadRawTile";
  TIFFDirRecord &td = tif->dir;
  if (!check_read(tif, true)) return -1;
  if (tile >= td.strip_count || !td.strip_byte_counts) {
    TIFFErrorExt(tif->client_data, tif->name, "%lu: Tile out of range, max %lu", (unsigned long)tile,
                 (unsigned long)td.strip_count);
    return -1;
  }
  tsize_t bytecount = (tsize_t)td.strip_byte_counts[tile];
  if (bytecount <= 0) {
    TIFFErrorExt(tif->client_data, tif->name, "%lu: Invalid tile byte count, tile %lu",
                 (unsigned long)(uint32_t)bytecount, (unsigned long)tile);
    return -1;
  }
  if (size != -1 && size < bytecount) bytecount = size;
  if (bytecount < 0) return -1;
  return read_raw_tile1(tif, tile, buf, bytecount, module);
}
