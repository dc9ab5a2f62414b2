// NeXT run-length decoder (compression scheme 32766): 2-bit greyscale rows,
// each coded as a literal row, a literal span or a sequence of runs. There is
// no encoder: writing keeps the default "not implemented" methods.
#include "tagrim/tiffint.h"

namespace {

// Row geometry of the data being decoded: tiles use the tile width.
bool next_geometry(TIFF *tif, uint32_t *width, tsize_t *scanline) {
  const TIFFDirRecord &td = tif->dir;
  if (td.bits_per_sample != 2 || (td.planar_config == PLANARCONFIG_CONTIG && td.samples_per_pixel != 1)) {
    TIFFErrorExt(tif->client_data, tif->name, "NeXTDecode: data must be 2 bits a pixel, one sample (got %u x %u)",
                 (unsigned)td.bits_per_sample, (unsigned)td.samples_per_pixel);
    return false;
  }
  *width = isTiled(tif) ? td.tile_width : td.image_width;
  *scanline = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  if (*scanline <= 0) return false;
  return true;
}

int next_decode(TIFF *tif, uint8_t *buf, tsize_t occ, tsample_t) {
  uint32_t width;
  tsize_t scanline;
  if (!next_geometry(tif, &width, &scanline)) return 0;
  if (occ <= 0) return 1;
  std::memset(buf, 0xFF, (size_t)occ);  // undecoded pixels stay white
  const uint8_t *bp = tif->raw_cursor;
  long cc = tif->raw_count > 0 ? tif->raw_count : 0;
  uint8_t *row = buf;
  for (; occ > 0 && cc > 0; occ -= scanline, row += scanline) {
    // The last row of the buffer may be partial: never write past it.
    tsize_t rowbytes = occ < scanline ? occ : scanline;
    uint32_t maxpixels = (uint64_t)rowbytes * 4 < width ? (uint32_t)rowbytes * 4 : width;
    unsigned n = *bp++;
    cc--;
    if (n == 0) {  // literal row
      if (cc < scanline) goto bad;
      std::memcpy(row, bp, (size_t)rowbytes);
      bp += scanline;
      cc -= scanline;
    } else if (n == 64) {  // literal span
      if (cc < 4) goto bad;
      uint32_t off = (uint32_t)bp[0] << 8 | bp[1];
      uint32_t len = (uint32_t)bp[2] << 8 | bp[3];
      if (cc < 4 + (long)len || off + len > (uint32_t)scanline) goto bad;
      if (off < (uint32_t)rowbytes)
        std::memcpy(row + off, bp + 4, (size_t)(off + len <= (uint32_t)rowbytes ? len : (uint32_t)rowbytes - off));
      bp += 4 + len;
      cc -= 4 + (long)len;
    } else {  // runs: grey in bits 7-6, count in bits 5-0
      uint32_t npixels = 0;
      uint8_t *op = row;
      for (;;) {
        unsigned grey = (n >> 6) & 3;
        unsigned count = n & 0x3F;
        for (; count > 0 && npixels < maxpixels; --count, ++npixels) {
          switch (npixels & 3) {
            case 0: op[0] = (uint8_t)(grey << 6); break;
            case 1: op[0] |= (uint8_t)(grey << 4); break;
            case 2: op[0] |= (uint8_t)(grey << 2); break;
            default: *op++ |= (uint8_t)grey; break;
          }
        }
        if (npixels >= maxpixels) break;
        if (cc == 0) goto bad;
        n = *bp++;
        cc--;
      }
    }
  }
  tif->raw_cursor = const_cast<uint8_t *>(bp);
  tif->raw_count = (int32_t)cc;
  if (occ > 0) goto bad_end;  // rows left with no data for them
  return 1;
bad:
  tif->raw_cursor = const_cast<uint8_t *>(bp);
  tif->raw_count = (int32_t)cc;
bad_end:
  TIFFErrorExt(tif->client_data, tif->name, "NeXTDecode: Not enough data for scanline %ld", (long)tif->row);
  return 0;
}

}  // namespace

int TIFFInitNeXT(TIFF *tif, int) {
  tif->decode_row = next_decode;
  tif->decode_strip = next_decode;
  tif->decode_tile = next_decode;
  return 1;
}

// Both schemes of this family are built (pending.cpp asks).
bool _TIFFPendingNeXT(TIFFInitMethod) { return false; }
