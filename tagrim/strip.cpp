// Strip and tile geometry.
#include "tagrim/tiffint.h"

namespace {

// Products of sizes and counts go through here when they must stay within 32 bits; the where text
// names the public function that asked.
uint32_t multiply(TIFF *tif, uint32_t a, uint32_t b, const char *where) {
  return _TIFFMultiply32(tif, a, b, where);
}

// Rounds x up to a multiple of m: x = 10 and m = 4 give 3 units, so 12. A zero m gives 0 instead
// of a division by zero.
uint32_t round_up(TIFF *tif, uint32_t x, uint32_t m, const char *where) {
  if (m == 0) return 0;
  return multiply(tif, TIFFhowmany32(x, m), m, where);
}

// Bytes for n bits, n given as a 64-bit product.
uint32_t bytes_for_bits(TIFF *tif, uint64_t bits, const char *where) {
  // Adding 7 rounds a partial byte up, so 9 bits take 2 bytes.
  uint64_t b = (bits + 7) / 8;
  if (b > 0xFFFFFFFFu) {
    TIFFErrorExt(tif->client_data, tif->name, "Integer overflow in %s", where);
    return 0;
  }
  return (uint32_t)b;
}

// True when subsampled YCbCr samples are stored together. Two chroma samples are then shared by a
// block of pixels, so width times samples per pixel would overstate the size and callers use the
// subsampling factors instead.
bool ycbcr_packed(TIFF *tif) {
  const TIFFDirRecord &td = tif->dir;
  return td.planar_config == PLANARCONFIG_CONTIG && td.photometric == PHOTOMETRIC_YCBCR &&
         !isUpSampled(tif);
}

// tsize_t is signed and 32 bits wide, so a value above 0x7FFFFFFF would turn negative. It is
// reported and becomes 0, which callers must read as failure.
tsize_t to_size(TIFF *tif, uint32_t v, const char *where) {
  if (v > 0x7FFFFFFFu) {
    TIFFErrorExt(tif->client_data, tif->name, "Integer overflow in %s", where);
    return 0;
  }
  return (tsize_t)v;
}

}  // namespace

// Maps a row to its strip. With 10 rows per strip, row 25 lies in strip 2. The row is not compared
// with the image length, and a bad sample returns 0, which is also a valid strip number.
extern "C" tstrip_t TIFFComputeStrip(TIFF *tif, uint32_t row, tsample_t sample) {
  TIFFDirRecord &td = tif->dir;
  tstrip_t strip = td.rows_per_strip ? row / td.rows_per_strip : 0;
  if (td.planar_config == PLANARCONFIG_SEPARATE) {
    if (sample >= td.samples_per_pixel) {
      TIFFErrorExt(tif->client_data, tif->name, "%lu: Sample out of range, max %lu",
                   (unsigned long)sample, (unsigned long)td.samples_per_pixel);
      return 0;
    }
    // Separate planes are numbered one after another: with 3 strips per plane, strip 2 of sample 1
    // becomes 5.
    strip += (uint32_t)sample * td.strips_per_image;
  }
  return strip;
}

extern "C" tstrip_t TIFFNumberOfStrips(TIFF *tif) {
  TIFFDirRecord &td = tif->dir;
  uint32_t nstrips;
  // 0xFFFFFFFF means one strip for the whole image, and 0 is handled alike to avoid dividing by
  // it. Otherwise 100 rows at 30 per strip give 4 strips, or 12 with three separate planes.
  if (td.rows_per_strip == 0xFFFFFFFFu || td.rows_per_strip == 0) nstrips = 1;
  else nstrips = TIFFhowmany32(td.image_length, td.rows_per_strip);
  if (td.planar_config == PLANARCONFIG_SEPARATE)
    nstrips = multiply(tif, nstrips, td.samples_per_pixel, "TIFFNumberOfStrips");
  return nstrips;
}

extern "C" tsize_t TIFFScanlineSize(TIFF *tif) {
  static const char where[] = "TIFFScanlineSize";
  TIFFDirRecord &td = tif->dir;
  uint32_t size;
  if (ycbcr_packed(tif)) {
    uint16_t h = td.ycbcr_subsampling[0];
    if (h == 0) {
      TIFFErrorExt(tif->client_data, tif->name, "Invalid YCbCr subsampling");
      return 0;
    }
    // The width is padded to whole sampling blocks, then two chroma shares are added. Width 10,
    // factor 2 and 8 bits give 10 + 2 * 5 = 20 bytes. The vertical factor plays no part here;
    // TIFFVStripSize applies it.
    uint32_t w = round_up(tif, td.image_width, h, where);
    uint32_t s = bytes_for_bits(tif, (uint64_t)w * td.bits_per_sample, where);
    size = _TIFFAdd32(tif, s, multiply(tif, 2, s / h, where), where);
  } else {
    // A separate plane holds one sample per pixel, so its scanline leaves out the sample count.
    uint64_t samples = td.planar_config == PLANARCONFIG_CONTIG
                           ? (uint64_t)td.image_width * td.samples_per_pixel
                           : td.image_width;
    size = bytes_for_bits(tif, samples * td.bits_per_sample, where);
  }
  return to_size(tif, size, where);
}

// Size of a row with the samples of all planes and no allowance for subsampling. Separate planes
// are rounded to bytes before multiplying: 10 pixels of 3 one-bit samples take 4 bytes together
// but 2 * 3 = 6 apart.
extern "C" tsize_t TIFFRasterScanlineSize(TIFF *tif) {
  static const char where[] = "TIFFRasterScanlineSize";
  TIFFDirRecord &td = tif->dir;
  uint64_t size;
  if (td.planar_config == PLANARCONFIG_CONTIG) {
    size = bytes_for_bits(tif, (uint64_t)td.image_width * td.bits_per_sample * td.samples_per_pixel, where);
  } else {
    size = (uint64_t)bytes_for_bits(tif, (uint64_t)td.image_width * td.bits_per_sample, where) *
           td.samples_per_pixel;
  }
  // Clamping keeps an oversized product large, so to_size rejects it; a bare cast could wrap it to
  // a small, plausible size.
  return to_size(tif, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)size, where);
}

extern "C" tsize_t TIFFVStripSize(TIFF *tif, uint32_t nrows) {
  static const char where[] = "TIFFVStripSize";
  TIFFDirRecord &td = tif->dir;
  if (nrows == 0xFFFFFFFFu) nrows = td.image_length;
  if (ycbcr_packed(tif)) {
    uint16_t h = td.ycbcr_subsampling[0], v = td.ycbcr_subsampling[1];
    uint32_t hv = (uint32_t)h * v;
    // Either factor being zero makes hv zero, and hv is a divisor below.
    if (hv == 0) {
      TIFFErrorExt(tif->client_data, tif->name, "Invalid YCbCr subsampling");
      return 0;
    }
    // Both directions are padded to whole blocks. Width 10, 5 rows, 2 by 2 subsampling and 8 bits
    // give 10 * 6 = 60 luma bytes plus 2 * (60 / 4) chroma bytes, 90 in total.
    uint32_t w = round_up(tif, td.image_width, h, where);
    uint32_t scanline = bytes_for_bits(tif, (uint64_t)w * td.bits_per_sample, where);
    uint32_t samplingarea = multiply(tif, scanline, round_up(tif, nrows, v, where), where);
    uint32_t size = _TIFFAdd32(tif, samplingarea, multiply(tif, 2, samplingarea / hv, where), where);
    return to_size(tif, size, where);
  }
  return to_size(tif, multiply(tif, nrows, (uint32_t)TIFFScanlineSize(tif), where), where);
}

extern "C" tsize_t TIFFStripSize(TIFF *tif) {
  TIFFDirRecord &td = tif->dir;
  uint32_t rps = td.rows_per_strip;
  // The clamp also covers the 0xFFFFFFFF "one strip" value, so the size never exceeds that of the
  // real rows.
  if (rps > td.image_length) rps = td.image_length;
  return TIFFVStripSize(tif, rps);
}

// Returns the stored byte count of a strip, or -1. An unknown strip or absent count table fails
// without a message; a count that is zero, or negative once cast to tsize_t, is reported first.
extern "C" tsize_t TIFFRawStripSize(TIFF *tif, tstrip_t strip) {
  TIFFDirRecord &td = tif->dir;
  if (strip >= td.strip_count || !td.strip_byte_counts) return -1;
  tsize_t bytecount = (tsize_t)td.strip_byte_counts[strip];
  if (bytecount <= 0) {
    TIFFErrorExt(tif->client_data, tif->name, "%lu: Invalid strip byte count, strip %lu",
                 (unsigned long)(uint32_t)bytecount, (unsigned long)strip);
    bytecount = -1;
  }
  return bytecount;
}

uint32_t _TIFFDefaultStripSize(TIFF *tif, uint32_t s) {
  // The signed cast makes 0 and values from 0x80000000 up mean "choose for me". The choice aims at
  // 8192 bytes per strip: a 3000-byte scanline gives 2 rows, a 10000-byte one is raised from 0 to
  // 1.
  if ((int32_t)s < 1) {
    tsize_t scanline = TIFFScanlineSize(tif);
    s = (uint32_t)(8192 / (scanline == 0 ? 1 : scanline));
    if (s == 0) s = 1;
  }
  return s;
}

// The handle's function pointer decides, so the policy can differ between handles.
extern "C" uint32_t TIFFDefaultStripSize(TIFF *tif, uint32_t request) {
  return tif->default_strip_size(tif, request);
}

// ---- Tiles -----------------------------------------------------------------------

extern "C" ttile_t TIFFComputeTile(TIFF *tif, uint32_t x, uint32_t y, uint32_t z, tsample_t s) {
  TIFFDirRecord &td = tif->dir;
  uint32_t dx = td.tile_width, dy = td.tile_length, dz = td.tile_depth;
  // With a single depth plane z carries no information, so whatever the caller passed is dropped.
  if (td.image_depth == 1) z = 0;
  if (dx == 0xFFFFFFFFu) dx = td.image_width;
  if (dy == 0xFFFFFFFFu) dy = td.image_length;
  if (dz == 0xFFFFFFFFu) dz = td.image_depth;
  // Leaves before the divisions below, which need nonzero tile dimensions.
  if (dx == 0 || dy == 0 || dz == 0) return 1;
  // Tiles run left to right, top to bottom, then by depth and by plane. A 100 by 50 image in 32 by
  // 32 tiles has 4 across and 2 down, so x = 40, y = 33 is tile 4 + 1 = 5, and in separate plane 1
  // it is 13. Coordinates are not checked; call TIFFCheckTile first.
  uint64_t xpt = TIFFhowmany32(td.image_width, dx);
  uint64_t ypt = TIFFhowmany32(td.image_length, dy);
  uint64_t zpt = TIFFhowmany32(td.image_depth, dz);
  uint64_t tile;
  if (td.planar_config == PLANARCONFIG_SEPARATE)
    tile = xpt * ypt * zpt * s + xpt * ypt * (z / dz) + xpt * (y / dy) + x / dx;
  else
    tile = xpt * ypt * (z / dz) + xpt * (y / dy) + x / dx;
  return (ttile_t)tile;
}

extern "C" int TIFFCheckTile(TIFF *tif, uint32_t x, uint32_t y, uint32_t z, tsample_t s) {
  TIFFDirRecord &td = tif->dir;
  if (x >= td.image_width) {
    TIFFErrorExt(tif->client_data, tif->name, "%lu: Col out of range, max %lu", (unsigned long)x,
                 (unsigned long)(td.image_width - 1));
    return 0;
  }
  if (y >= td.image_length) {
    TIFFErrorExt(tif->client_data, tif->name, "%lu: Row out of range, max %lu", (unsigned long)y,
                 (unsigned long)(td.image_length - 1));
    return 0;
  }
  if (z >= td.image_depth) {
    TIFFErrorExt(tif->client_data, tif->name, "%lu: Depth out of range, max %lu", (unsigned long)z,
                 (unsigned long)(td.image_depth - 1));
    return 0;
  }
  // Samples stored together share one tile, so s matters only for separate planes.
  if (td.planar_config == PLANARCONFIG_SEPARATE && s >= td.samples_per_pixel) {
    TIFFErrorExt(tif->client_data, tif->name, "%lu: Sample out of range, max %lu", (unsigned long)s,
                 (unsigned long)(td.samples_per_pixel - 1));
    return 0;
  }
  return 1;
}

// Counts partly filled edge tiles as whole ones: 100 by 50 in 32 by 32 tiles gives 4 * 2 = 8,
// times the sample count for separate planes. Any zero tile dimension gives 0.
extern "C" ttile_t TIFFNumberOfTiles(TIFF *tif) {
  static const char where[] = "TIFFNumberOfTiles";
  TIFFDirRecord &td = tif->dir;
  uint32_t dx = td.tile_width, dy = td.tile_length, dz = td.tile_depth;
  if (dx == 0xFFFFFFFFu) dx = td.image_width;
  if (dy == 0xFFFFFFFFu) dy = td.image_length;
  if (dz == 0xFFFFFFFFu) dz = td.image_depth;
  if (dx == 0 || dy == 0 || dz == 0) return 0;
  uint32_t ntiles = multiply(tif, multiply(tif, TIFFhowmany32(td.image_width, dx),
                                           TIFFhowmany32(td.image_length, dy), where),
                             TIFFhowmany32(td.image_depth, dz), where);
  if (td.planar_config == PLANARCONFIG_SEPARATE) ntiles = multiply(tif, ntiles, td.samples_per_pixel, where);
  return ntiles;
}

extern "C" tsize_t TIFFTileRowSize(TIFF *tif) {
  static const char where[] = "TIFFTileRowSize";
  TIFFDirRecord &td = tif->dir;
  if (td.tile_length == 0 || td.tile_width == 0) return 0;
  uint64_t bits = (uint64_t)td.bits_per_sample * td.tile_width;
  if (td.planar_config == PLANARCONFIG_CONTIG) bits *= td.samples_per_pixel;
  return to_size(tif, bytes_for_bits(tif, bits, where), where);
}

// Bytes for nrows rows of a tile, times the tile depth. Packed YCbCr follows the arithmetic of
// TIFFVStripSize: 16 by 16 at 8 bits with 2 by 2 subsampling gives 256 + 2 * 64 = 384.
extern "C" tsize_t TIFFVTileSize(TIFF *tif, uint32_t nrows) {
  static const char where[] = "TIFFVTileSize";
  TIFFDirRecord &td = tif->dir;
  if (td.tile_length == 0 || td.tile_width == 0 || td.tile_depth == 0) return 0;
  uint32_t tilesize;
  if (ycbcr_packed(tif)) {
    uint16_t h = td.ycbcr_subsampling[0], v = td.ycbcr_subsampling[1];
    uint32_t hv = (uint32_t)h * v;
    if (hv == 0) {
      TIFFErrorExt(tif->client_data, tif->name, "Invalid YCbCr subsampling");
      return 0;
    }
    uint32_t w = round_up(tif, td.tile_width, h, where);
    uint32_t rowsize = bytes_for_bits(tif, (uint64_t)w * td.bits_per_sample, where);
    tilesize = multiply(tif, rowsize, round_up(tif, nrows, v, where), where);
    tilesize = _TIFFAdd32(tif, tilesize, multiply(tif, 2, tilesize / hv, where), where);
  } else {
    tilesize = multiply(tif, nrows, (uint32_t)TIFFTileRowSize(tif), where);
  }
  return to_size(tif, multiply(tif, tilesize, td.tile_depth, where), where);
}

extern "C" tsize_t TIFFTileSize(TIFF *tif) { return TIFFVTileSize(tif, tif->dir.tile_length); }

// Replaces unset sizes (0, or negative when read as signed) with 256 first, then rounds up to a
// multiple of 16, so 100 becomes 112. Both pointers are read and written.
void _TIFFDefaultTileSize(TIFF *, uint32_t *tw, uint32_t *th) {
  if ((int32_t)*tw < 1) *tw = 256;
  if ((int32_t)*th < 1) *th = 256;
  if (*tw & 0xf) *tw = (*tw + 15) & ~15u;
  if (*th & 0xf) *th = (*th + 15) & ~15u;
}

extern "C" void TIFFDefaultTileSize(TIFF *tif, uint32_t *tw, uint32_t *th) {
  tif->default_tile_size(tif, tw, th);
}
