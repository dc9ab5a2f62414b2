// ThunderScan decoder (compression scheme 32809): 4-bit greyscale rows coded
// as runs of the last pixel, 2-bit and 3-bit deltas and raw pixels. There is
// no encoder: writing keeps the default "not implemented" methods.
#include "tagrim/tiffint.h"

namespace {

constexpr int kTwoBitDeltas[4] = {0, 1, 0, -1};            // field 2: no pixel
constexpr int kThreeBitDeltas[8] = {0, 1, 2, 3, 0, -3, -2, -1};  // field 4: no pixel

// Writes pixel `v` at position `n` of the row, if it lies in the row.
inline void emit(uint8_t *row, uint64_t n, uint32_t maxpixels, unsigned v) {
  if (n >= maxpixels) return;
  if (n & 1) row[n >> 1] |= (uint8_t)(v & 0x0F);
  else row[n >> 1] = (uint8_t)(v << 4);
}

// Decodes one row of `maxpixels` pixels; `wanted` is the row's width.
int thunder_row(TIFF *tif, uint8_t *row, uint32_t maxpixels, uint32_t wanted) {
  const uint8_t *bp = tif->raw_cursor;
  long cc = tif->raw_count > 0 ? tif->raw_count : 0;
  unsigned last = 0;
  uint64_t npixels = 0;
  while (cc > 0 && npixels < wanted) {
    unsigned b = *bp++;
    cc--;
    switch (b >> 6) {
      case 0:  // run of the last pixel
        for (unsigned n = b & 0x3F; n > 0; --n, ++npixels) emit(row, npixels, maxpixels, last);
        break;
      case 1:  // three 2-bit deltas
        for (int shift = 4; shift >= 0; shift -= 2) {
          unsigned f = (b >> shift) & 3;
          if (f == 2) continue;
          last = (unsigned)(last + kTwoBitDeltas[f]) & 0x0F;
          emit(row, npixels, maxpixels, last);
          npixels++;
        }
        break;
      case 2:  // two 3-bit deltas
        for (int shift = 3; shift >= 0; shift -= 3) {
          unsigned f = (b >> shift) & 7;
          if (f == 4) continue;
          last = (unsigned)(last + kThreeBitDeltas[f]) & 0x0F;
          emit(row, npixels, maxpixels, last);
          npixels++;
        }
        break;
      default:  // raw pixel
        last = b & 0x0F;
        emit(row, npixels, maxpixels, last);
        npixels++;
        break;
    }
  }
  tif->raw_cursor = const_cast<uint8_t *>(bp);
  tif->raw_count = (int32_t)cc;
  if (npixels != wanted) {
    TIFFErrorExt(tif->client_data, tif->name, "ThunderDecode: %s data at scanline %ld (%lu != %lu)",
                 npixels < wanted ? "Not enough" : "Too much", (long)tif->row, (unsigned long)npixels,
                 (unsigned long)wanted);
    return 0;
  }
  return 1;
}

int thunder_decode(TIFF *tif, uint8_t *buf, tsize_t occ, tsample_t) {
  const TIFFDirRecord &td = tif->dir;
  if (td.bits_per_sample != 4 || (td.planar_config == PLANARCONFIG_CONTIG && td.samples_per_pixel != 1)) {
    TIFFErrorExt(tif->client_data, tif->name,
                 "ThunderDecode: data must be 4 bits a pixel, one sample (got %u x %u)",
                 (unsigned)td.bits_per_sample, (unsigned)td.samples_per_pixel);
    return 0;
  }
  tsize_t scanline = TIFFScanlineSize(tif);
  if (scanline <= 0) return 0;
  while (occ > 0) {
    // The last row of the buffer may be partial: never write past it.
    tsize_t rowbytes = occ < scanline ? occ : scanline;
    uint32_t maxpixels = (uint64_t)rowbytes * 2 < td.image_width ? (uint32_t)rowbytes * 2 : td.image_width;
    if (!thunder_row(tif, buf, maxpixels, td.image_width)) return 0;
    buf += rowbytes;
    occ -= rowbytes;
  }
  return 1;
}

}  // namespace

int TIFFInitThunderScan(TIFF *tif, int) {
  tif->decode_row = thunder_decode;
  tif->decode_strip = thunder_decode;
  return 1;
}
