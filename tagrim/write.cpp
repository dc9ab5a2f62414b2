// Writing scanlines, strips and tiles, placing encoded data in the file.
#include <algorithm>

#include "tagrim/fdio.h"
#include "tagrim/tiffint.h"

namespace {

// The full check runs until it has passed once; while TIFF_BEENWRITING is set, further writes skip
// it.
bool write_check_strips(TIFF *tif, const char *module) {
  return (tif->flags & TIFF_BEENWRITING) || TIFFWriteCheck(tif, 0, module);
}
bool write_check_tiles(TIFF *tif, const char *module) {
  return (tif->flags & TIFF_BEENWRITING) || TIFFWriteCheck(tif, 1, module);
}
bool buffer_check(TIFF *tif) {
  return ((tif->flags & TIFF_BUFFERSETUP) && tif->raw_buffer) || TIFFWriteBufferSetup(tif, nullptr, -1);
}

// The writers divide by this and take remainders with it, so a count of 0 is read as 1.
uint32_t strips_per_image(const TIFFDirRecord &td) {
  return td.strips_per_image ? td.strips_per_image : 1;
}

// Grows the strip arrays so that they hold `count` entries.
bool grow_strips(TIFF *tif, uint32_t count, const char *module) {
  TIFFDirRecord &td = tif->dir;
  if (count <= td.strip_count) return true;
  // The bound keeps count * 4 inside a signed 32-bit value: the largest count let through,
  // 0x1FFFFFFE, gives 0x7FFFFFF8. Each new pointer is stored at once, since the old block is gone
  // even if the second array then fails.
  void *no = _TIFFrealloc(td.strip_offsets, count < 0x1FFFFFFFu ? (tsize_t)(count * 4) : -1);
  if (no) td.strip_offsets = (uint32_t *)no;
  void *nb = no ? _TIFFrealloc(td.strip_byte_counts, count < 0x1FFFFFFFu ? (tsize_t)(count * 4) : -1) : nullptr;
  if (nb) td.strip_byte_counts = (uint32_t *)nb;
  if (!no || !nb) {
    td.strip_count = 0;
    TIFFErrorExt(tif->client_data, module, "%s: No space to expand strip arrays", tif->name);
    return false;
  }
  // New entries start at zero because offset 0 means a strip not yet placed and byte count 0 a
  // strip without data.
  std::memset(td.strip_offsets + td.strip_count, 0, (size_t)(count - td.strip_count) * 4);
  std::memset(td.strip_byte_counts + td.strip_count, 0, (size_t)(count - td.strip_count) * 4);
  td.strip_count = count;
  return true;
}

// Start of the first other strip after offset `off`, 0 when none follows.
uint32_t next_strip_start(const TIFFDirRecord &td, tstrip_t s) {
  uint32_t off = td.strip_offsets[s];
  // With sorted offsets only the first later entry that is set needs a look: {8, 0, 500} and s = 0
  // give 500.
  if (td.byte_counts_sorted) {
    for (uint32_t i = s + 1; i < td.strip_count; ++i)
      if (td.strip_offsets[i] != 0) return td.strip_offsets[i] > off ? td.strip_offsets[i] : 0;
    return 0;
  }
  // Without that order the smallest offset above off wins: {900, 100, 500} with s = 1 gives 500,
  // with s = 0 it gives 0.
  uint32_t best = 0;
  for (uint32_t i = 0; i < td.strip_count; ++i)
    if (i != s && td.strip_offsets[i] > off && (best == 0 || td.strip_offsets[i] < best))
      best = td.strip_offsets[i];
  return best;
}

// Moves the bytes already written for strip s to the end of the file.
bool relocate_strip(TIFF *tif, tstrip_t s, const char *module) {
  // Called by _TIFFAppendToStrip when the next chunk would cross append_limit. With 300 bytes at
  // 1000, a limit of 1400 and 200 more to come, 1500 is too far; if the file ends at 9000, the 300
  // bytes are copied there and writing goes on at 9300, with no limit any more.
  TIFFDirRecord &td = tif->dir;
  uint32_t written = td.strip_byte_counts[s];
  uint32_t newoff = TIFFSeekFile(tif, 0, SEEK_END);
  if (written > 0) {
    uint8_t *tmp = (uint8_t *)_TIFFmalloc((tsize_t)written);
    if (!tmp) {
      TIFFErrorExt(tif->client_data, module, "%s: No space to move strip %lu", tif->name, (unsigned long)s);
      return false;
    }
    bool ok = SeekOK(tif, td.strip_offsets[s]) && ReadOK(tif, tmp, (tsize_t)written) &&
              SeekOK(tif, newoff) && WriteOK(tif, tmp, (tsize_t)written);
    _TIFFfree(tmp);
    if (!ok) {
      TIFFErrorExt(tif->client_data, module, "%s: Write error at scanline %lu", tif->name,
                   (unsigned long)tif->row);
      return false;
    }
  }
  td.strip_offsets[s] = newoff;
  tif->current_offset = newoff + written;
  tif->append_limit = 0;
  return true;
}

}  // namespace

// Puts one chunk of encoded data into the file; a strip may arrive in several chunks. If its
// offset or current_offset is 0, a place is chosen and noted in strip_offsets, otherwise the chunk
// goes to current_offset, behind the previous one. The byte count grows with each chunk, so a
// caller that rewrites a strip first sets it and current_offset to 0.
int _TIFFAppendToStrip(TIFF *tif, tstrip_t strip, const uint8_t *data, tsize_t cc) {
  static const char module[] = "TIFFAppendToStrip";
  TIFFDirRecord &td = tif->dir;
  if (strip >= td.strip_count) return 0;
  if (td.strip_offsets[strip] == 0 || tif->current_offset == 0) {
    bool to_end = td.strip_offsets[strip] == 0;
    tif->append_limit = 0;
    if (!to_end) {
      // Rewriting in place unless the data would run into what follows.
      uint32_t next = next_strip_start(td, strip);
      // A strip at 1000 with the next at 1400 takes a first chunk of 300 bytes in place, while one
      // of 500 goes to the end of the file. So does a strip with none after it, as the search
      // knows only strips and not what else may lie there.
      if (next == 0 || (uint64_t)td.strip_offsets[strip] + (uint64_t)cc > next) to_end = true;
      else tif->append_limit = next;
    }
    uint32_t off;
    if (to_end) {
      off = TIFFSeekFile(tif, 0, SEEK_END);
      td.strip_offsets[strip] = off;
    } else {
      off = td.strip_offsets[strip];
      if (!SeekOK(tif, off)) {
        TIFFErrorExt(tif->client_data, module, "%s: Seek error at scanline %lu", tif->name,
                     (unsigned long)tif->row);
        return 0;
      }
    }
    tif->current_offset = off;
  } else if (tif->append_limit && (uint64_t)tif->current_offset + (uint64_t)cc > tif->append_limit) {
    if (!relocate_strip(tif, strip, module)) return 0;
  }
  if (!SeekOK(tif, tif->current_offset)) {
    TIFFErrorExt(tif->client_data, module, "%s: Seek error at scanline %lu", tif->name, (unsigned long)tif->row);
    return 0;
  }
  if (!WriteOK(tif, data, cc)) {
    TIFFErrorExt(tif->client_data, module, "%s: Write error at scanline %lu", tif->name, (unsigned long)tif->row);
    return 0;
  }
  tif->current_offset += (uint32_t)cc;
  td.strip_byte_counts[strip] += (uint32_t)cc;
  return 1;
}

int TIFFFlushData1(TIFF *tif) {
  if (tif->raw_count > 0) {
    if (_TIFFNeedBitReversal(tif)) TIFFReverseBits(tif->raw_buffer, (unsigned long)tif->raw_count);
    uint32_t which = isTiled(tif) ? tif->current_tile : tif->current_strip;
    if (!_TIFFAppendToStrip(tif, which, tif->raw_buffer, tif->raw_count)) return 0;
    tif->raw_count = 0;
    tif->raw_cursor = tif->raw_buffer;
  }
  return 1;
}

// Settles the planar layout, allocates the strip arrays if there are none and stores the tile and
// scanline sizes that the writers read later. TIFF_BEENWRITING is set last, so a failed check is
// made again at the next write.
extern "C" int TIFFWriteCheck(TIFF *tif, int tiles, const char *module) {
  TIFFDirRecord &td = tif->dir;
  if (tif->mode == TIFF_O_RDONLY) {
    TIFFErrorExt(tif->client_data, module, "%s: File not open for writing", tif->name);
    return 0;
  }
  if ((tiles != 0) != isTiled(tif)) {
    TIFFErrorExt(tif->client_data, tif->name,
                 tiles ? "Can not write tiles to a stripped image" : "Can not write scanlines to a tiled image");
    return 0;
  }
  if (!TIFFFieldSet(td, FIELD_IMAGEDIMENSIONS)) {
    TIFFErrorExt(tif->client_data, module, "%s: Must set \"ImageWidth\" before writing data", tif->name);
    return 0;
  }
  // One sample means one plane, so the caller need not set a layout. TIFFSetupStrips reads
  // planar_config, so this comes first.
  if (td.samples_per_pixel == 1) {
    td.planar_config = PLANARCONFIG_CONTIG;
  } else if (!TIFFFieldSet(td, FIELD_PLANARCONFIG)) {
    TIFFErrorExt(tif->client_data, module, "%s: Must set \"PlanarConfiguration\" before writing data",
                 tif->name);
    return 0;
  }
  if (!td.strip_offsets && !TIFFSetupStrips(tif)) {
    td.strip_count = 0;
    TIFFErrorExt(tif->client_data, module, "%s: No space for %s arrays", tif->name,
                 isTiled(tif) ? "tile" : "strip");
    return 0;
  }
  tif->tile_size = isTiled(tif) ? TIFFTileSize(tif) : -1;
  tif->scanline_size = TIFFScanlineSize(tif);
  tif->flags |= TIFF_BEENWRITING;
  return 1;
}

// Allocates zeroed offset and byte count arrays, one entry per strip or tile. While the image
// length is 0, and the strip or tile dimensions are set, it starts with one entry per sample.
extern "C" int TIFFSetupStrips(TIFF *tif) {
  TIFFDirRecord &td = tif->dir;
  uint32_t count;
  if (isTiled(tif))
    count = (TIFFFieldSet(td, FIELD_TILEDIMENSIONS) && td.image_length == 0) ? td.samples_per_pixel
                                                                              : TIFFNumberOfTiles(tif);
  else
    count = (TIFFFieldSet(td, FIELD_ROWSPERSTRIP) && td.image_length == 0) ? td.samples_per_pixel
                                                                            : TIFFNumberOfStrips(tif);
  td.strip_count = count;
  td.strips_per_image = count;
  // For separate planes the count covers all planes: 30 strips with 3 samples are 10 per plane.
  if (td.planar_config == PLANARCONFIG_SEPARATE && td.samples_per_pixel)
    td.strips_per_image /= td.samples_per_pixel;
  if (count == 0) return 0;
  _TIFFfree(td.strip_offsets);
  _TIFFfree(td.strip_byte_counts);
  td.strip_offsets = (uint32_t *)_TIFFCheckMalloc(tif, count, sizeof(uint32_t), "for strip array");
  td.strip_byte_counts = (uint32_t *)_TIFFCheckMalloc(tif, count, sizeof(uint32_t), "for strip array");
  if (!td.strip_offsets || !td.strip_byte_counts) {
    _TIFFfree(td.strip_offsets);
    _TIFFfree(td.strip_byte_counts);
    td.strip_offsets = td.strip_byte_counts = nullptr;
    return 0;
  }
  std::memset(td.strip_offsets, 0, (size_t)count * 4);
  std::memset(td.strip_byte_counts, 0, (size_t)count * 4);
  TIFFSetFieldBit(td, FIELD_STRIPOFFSETS);
  TIFFSetFieldBit(td, FIELD_STRIPBYTECOUNTS);
  return 1;
}

// Installs the buffer for encoded data. A size of -1 ignores bp and allocates a strip or tile, at
// least 8192 bytes; a null bp allocates the given size. Otherwise the caller's memory is used and
// stays the caller's to free, which a cleared TIFF_MYBUFFER records. Bytes waiting in an old
// buffer are dropped, so flush before changing it.
extern "C" int TIFFWriteBufferSetup(TIFF *tif, tdata_t bp, tsize_t size) {
  static const char module[] = "TIFFWriteBufferSetup";
  if (tif->raw_buffer) {
    if (tif->flags & TIFF_MYBUFFER) _TIFFfree(tif->raw_buffer);
    tif->raw_buffer = nullptr;
  }
  if (size == -1) {
    size = isTiled(tif) ? (tif->tile_size > 0 ? tif->tile_size : TIFFTileSize(tif)) : TIFFStripSize(tif);
    if (size < 8 * 1024) size = 8 * 1024;
    bp = nullptr;
  }
  if (bp == nullptr) {
    bp = _TIFFmalloc(size);
    if (!bp) {
      TIFFErrorExt(tif->client_data, module, "%s: No space for output buffer", tif->name);
      return 0;
    }
    tif->flags |= TIFF_MYBUFFER;
  } else {
    tif->flags &= ~TIFF_MYBUFFER;
  }
  tif->raw_buffer = (uint8_t *)bp;
  tif->raw_buffer_size = size;
  tif->raw_count = 0;
  tif->raw_cursor = tif->raw_buffer;
  tif->flags |= TIFF_BUFFERSETUP;
  return 1;
}

// Encodes one row into the buffer. Rows of a strip share one encoder run; a change of strip
// flushes the old one and starts the next. The last strip's remaining bytes therefore reach the
// file only with a later flush.
extern "C" int TIFFWriteScanline(TIFF *tif, tdata_t buf, uint32_t row, tsample_t sample) {
  static const char module[] = "TIFFWriteScanline";
  TIFFDirRecord &td = tif->dir;
  if (!write_check_strips(tif, module) || !buffer_check(tif)) return -1;
  bool imagegrew = false;
  if (row >= td.image_length) {
    // Strip numbers of separate planes depend on strips_per_image, so a longer image would
    // renumber the planes after the first.
    if (td.planar_config == PLANARCONFIG_SEPARATE) {
      TIFFErrorExt(tif->client_data, tif->name, "Can not change \"ImageLength\" when using separate planes");
      return -1;
    }
    td.image_length = row + 1;
    imagegrew = true;
  }
  tstrip_t strip;
  if (td.planar_config == PLANARCONFIG_SEPARATE) {
    if (sample >= td.samples_per_pixel) {
      TIFFErrorExt(tif->client_data, tif->name, "%d: Sample out of range, max %d", sample, td.samples_per_pixel);
      return -1;
    }
    // Planes follow one another: with 4 strips per plane and 16 rows per strip, row 20 of sample 2
    // is in strip 2 * 4 + 1 = 9.
    strip = (uint32_t)sample * td.strips_per_image + row / td.rows_per_strip;
  } else {
    strip = row / td.rows_per_strip;
  }
  if (strip >= td.strip_count && !grow_strips(tif, strip + 1, module)) return -1;
  if (strip != tif->current_strip) {
    // Flush while current_strip still names the old strip, because TIFFFlushData1 files the
    // buffered bytes under that number.
    if (!TIFFFlushData(tif)) return -1;
    tif->current_strip = strip;
    if (strip >= td.strips_per_image && imagegrew)
      td.strips_per_image = TIFFhowmany32(td.image_length, td.rows_per_strip);
    tif->row = (uint32_t)((uint64_t)(strip % strips_per_image(td)) * td.rows_per_strip);
    if (!(tif->flags & TIFF_CODERSETUP)) {
      if (!tif->setup_encode(tif)) return -1;
      tif->flags |= TIFF_CODERSETUP;
    }
    tif->raw_count = 0;
    tif->raw_cursor = tif->raw_buffer;
    // The strip has data from before: clearing both values makes _TIFFAppendToStrip choose its
    // place again and count from zero.
    if (td.strip_byte_counts[strip] > 0) {
      td.strip_byte_counts[strip] = 0;
      tif->current_offset = 0;
    }
    if (!tif->pre_encode(tif, sample)) return -1;
    tif->flags |= TIFF_POSTENCODE;
  }
  if (row != tif->row) {
    // Going back counts from the strip's first row, otherwise the unsigned difference would wrap:
    // from row 25 to 18 in a strip starting at 16, the codec is asked to skip 2.
    if (row < tif->row) {
      tif->row = (uint32_t)((uint64_t)(strip % strips_per_image(td)) * td.rows_per_strip);
      tif->raw_cursor = tif->raw_buffer;
    }
    if (!tif->codec_seek(tif, row - tif->row)) return -1;
    tif->row = row;
  }
  tif->after_decode(tif, (uint8_t *)buf, tif->scanline_size);
  int status = tif->encode_row(tif, (uint8_t *)buf, tif->scanline_size, sample);
  tif->row = row + 1;
  return status;
}

// Encodes and writes a whole strip in one call. The result is cc, the size before encoding, or -1
// on failure.
extern "C" tsize_t TIFFWriteEncodedStrip(TIFF *tif, tstrip_t strip, tdata_t data, tsize_t cc) {
  static const char module[] = "TIFFWriteEncodedStrip";
  TIFFDirRecord &td = tif->dir;
  if (!write_check_strips(tif, module)) return -1;
  if (strip >= td.strip_count) {
    if (td.planar_config == PLANARCONFIG_SEPARATE) {
      TIFFErrorExt(tif->client_data, tif->name, "Can not grow image by strips when using separate planes");
      return -1;
    }
    if (!grow_strips(tif, strip + 1, module)) return -1;
    td.strips_per_image = TIFFhowmany32(td.image_length, td.rows_per_strip);
  }
  if (!buffer_check(tif)) return -1;
  if (cc < 0) cc = 0;
  tif->current_strip = strip;
  tif->row = (uint32_t)((uint64_t)(strip % strips_per_image(td)) * td.rows_per_strip);
  if (!(tif->flags & TIFF_CODERSETUP)) {
    if (!tif->setup_encode(tif)) return -1;
    tif->flags |= TIFF_CODERSETUP;
  }
  tif->raw_count = 0;
  tif->raw_cursor = tif->raw_buffer;
  if (td.strip_byte_counts[strip] > 0) {
    td.strip_byte_counts[strip] = 0;
    tif->current_offset = 0;
  }
  // post_encode is called below, so a later flush must not run it a second time.
  tif->flags &= ~TIFF_POSTENCODE;
  tsample_t sample = (tsample_t)(strip / strips_per_image(td));
  if (!tif->pre_encode(tif, sample)) return -1;
  tif->after_decode(tif, (uint8_t *)data, cc);
  if (tif->encode_strip(tif, (uint8_t *)data, cc, sample) <= 0) return -1;
  if (!tif->post_encode(tif)) return -1;
  if (_TIFFNeedBitReversal(tif)) TIFFReverseBits(tif->raw_buffer, (unsigned long)tif->raw_count);
  if (tif->raw_count > 0 && !_TIFFAppendToStrip(tif, strip, tif->raw_buffer, tif->raw_count)) return -1;
  tif->raw_count = 0;
  tif->raw_cursor = tif->raw_buffer;
  return cc;
}

// Stores bytes that are already encoded, with neither codec nor bit reversal. The byte count is
// not cleared, so a further call for the same strip adds to it.
extern "C" tsize_t TIFFWriteRawStrip(TIFF *tif, tstrip_t strip, tdata_t data, tsize_t cc) {
  static const char module[] = "TIFFWriteRawStrip";
  TIFFDirRecord &td = tif->dir;
  if (!write_check_strips(tif, module)) return -1;
  if (strip >= td.strip_count) {
    if (td.planar_config == PLANARCONFIG_SEPARATE) {
      TIFFErrorExt(tif->client_data, tif->name, "Can not grow image by strips when using separate planes");
      return -1;
    }
    if (!grow_strips(tif, strip + 1, module)) return -1;
    if (strip >= td.strips_per_image) td.strips_per_image = TIFFhowmany32(td.image_length, td.rows_per_strip);
  }
  tif->current_strip = strip;
  tif->row = (uint32_t)((uint64_t)(strip % strips_per_image(td)) * td.rows_per_strip);
  if (cc < 0) return -1;
  return _TIFFAppendToStrip(tif, strip, (const uint8_t *)data, cc) ? cc : -1;
}

extern "C" tsize_t TIFFWriteTile(TIFF *tif, tdata_t buf, uint32_t x, uint32_t y, uint32_t z, tsample_t s) {
  if (!TIFFCheckTile(tif, x, y, z, s)) return -1;
  return TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, z, s), buf, -1);
}

// Takes the same path as TIFFWriteEncodedStrip, but the arrays do not grow here: a number at or
// past strip_count is an error.
extern "C" tsize_t TIFFWriteEncodedTile(TIFF *tif, ttile_t tile, tdata_t data, tsize_t cc) {
  static const char module[] = "TIFFWriteEncodedTile";
  TIFFDirRecord &td = tif->dir;
  if (!write_check_tiles(tif, module)) return -1;
  if (tile >= td.strip_count) {
    TIFFErrorExt(tif->client_data, module, "%s: Tile %lu out of range, max %lu", tif->name,
                 (unsigned long)tile, (unsigned long)td.strip_count);
    return -1;
  }
  if (!buffer_check(tif)) return -1;
  tif->current_tile = tile;
  tif->raw_count = 0;
  tif->raw_cursor = tif->raw_buffer;
  if (td.strip_byte_counts[tile] > 0) {
    td.strip_byte_counts[tile] = 0;
    tif->current_offset = 0;
  }
  uint32_t across = td.tile_width ? TIFFhowmany32(td.image_width, td.tile_width) : 1;
  uint32_t down = td.tile_length ? TIFFhowmany32(td.image_length, td.tile_length) : 1;
  if (!across) across = 1;
  if (!down) down = 1;
  // A 100 x 70 image in 32 x 32 tiles has 4 across and 3 down. Tile 14 lies in the second plane:
  // 14 % 4 = 2 gives column 64, and 14 / 4 = 3, taken modulo 3, gives row 0.
  tif->tile_col = (uint32_t)((uint64_t)(tile % across) * td.tile_width);
  tif->row = (uint32_t)((uint64_t)((tile / across) % down) * td.tile_length);
  if (!(tif->flags & TIFF_CODERSETUP)) {
    if (!tif->setup_encode(tif)) return -1;
    tif->flags |= TIFF_CODERSETUP;
  }
  tif->flags &= ~TIFF_POSTENCODE;
  tsample_t sample = (tsample_t)(tile / strips_per_image(td));
  if (!tif->pre_encode(tif, sample)) return -1;
  // A cc below 1 or above tile_size means the whole tile, so data must then hold tile_size bytes.
  if (cc < 1 || cc > tif->tile_size) cc = tif->tile_size;
  tif->after_decode(tif, (uint8_t *)data, cc);
  if (tif->encode_tile(tif, (uint8_t *)data, cc, sample) <= 0) return -1;
  if (!tif->post_encode(tif)) return -1;
  if (_TIFFNeedBitReversal(tif)) TIFFReverseBits(tif->raw_buffer, (unsigned long)tif->raw_count);
  if (tif->raw_count > 0 && !_TIFFAppendToStrip(tif, tile, tif->raw_buffer, tif->raw_count)) return -1;
  tif->raw_count = 0;
  tif->raw_cursor = tif->raw_buffer;
  return cc;
}

extern "C" tsize_t TIFFWriteRawTile(TIFF *tif, ttile_t tile, tdata_t data, tsize_t cc) {
  static const char module[] = "TIFFWriteRawTile";
  TIFFDirRecord &td = tif->dir;
  if (!write_check_tiles(tif, module)) return -1;
  if (tile >= td.strip_count) {
    TIFFErrorExt(tif->client_data, module, "%s: Tile %lu out of range, max %lu", tif->name,
                 (unsigned long)tile, (unsigned long)td.strip_count);
    return -1;
  }
  if (cc < 0) return -1;
  return _TIFFAppendToStrip(tif, tile, (const uint8_t *)data, cc) ? cc : -1;
}

// An offset of 0 makes the next append pick the strip's place anew.
extern "C" void TIFFSetWriteOffset(TIFF *tif, toff_t off) { tif->current_offset = off; }

// Closes an open encoder run first, since post_encode can still leave bytes in the buffer.
// Clearing the flag beforehand keeps the run from being closed twice.
extern "C" int TIFFFlushData(TIFF *tif) {
  if (!(tif->flags & TIFF_BEENWRITING)) return 0;
  if (tif->flags & TIFF_POSTENCODE) {
    tif->flags &= ~TIFF_POSTENCODE;
    if (!tif->post_encode(tif)) return 0;
  }
  return TIFFFlushData1(tif);
}

// Data goes before the directory, because flushing can still change the strip offsets and byte
// counts that the directory records.
extern "C" int TIFFFlush(TIFF *tif) {
  if (tif->mode == TIFF_O_RDONLY) return 1;
  if (!TIFFFlushData(tif)) return 0;
  if ((tif->flags & TIFF_DIRTYDIRECT) && !TIFFWriteDirectory(tif)) return 0;
  return 1;
}
