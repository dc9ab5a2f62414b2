// No compression: data is copied to and from the raw buffer.
#include "tagrim/tiffint.h"

namespace {

// Copies in pieces as large as the raw buffer has room for. With 90 of 100 bytes used, 25 new ones
// go in as 10, a flush, then 15.
int dump_encode(TIFF *tif, uint8_t *pp, tsize_t cc, tsample_t) {
  while (cc > 0) {
    tsize_t n = cc;
    if (tif->raw_count + n > tif->raw_buffer_size) n = tif->raw_buffer_size - tif->raw_count;
    if (n <= 0) return -1;
    // The caller may have put the data in the raw buffer already; then only the cursor moves.
    if (tif->raw_cursor != pp) std::memcpy(tif->raw_cursor, pp, (size_t)n);
    tif->raw_cursor += n;
    tif->raw_count += n;
    pp += n;
    cc -= n;
    if (tif->raw_count >= tif->raw_buffer_size && !TIFFFlushData1(tif)) return -1;
  }
  return 1;
}

// All or nothing: when fewer than cc bytes are left, nothing is copied or consumed.
int dump_decode(TIFF *tif, uint8_t *buf, tsize_t cc, tsample_t) {
  if (tif->raw_count < cc) {
    TIFFErrorExt(tif->client_data, tif->name, "DumpModeDecode: Not enough data for scanline %d",
                 (int)tif->row);
    return 0;
  }
  if (tif->raw_cursor != buf) std::memcpy(buf, tif->raw_cursor, (size_t)cc);
  tif->raw_cursor += cc;
  tif->raw_count -= cc;
  return 1;
}

int dump_seek(TIFF *tif, uint32_t nrows) {
  uint64_t skip = (uint64_t)nrows * (uint64_t)(tif->scanline_size > 0 ? tif->scanline_size : 0);
  // Compared in 64 bits, so a large row count cannot wrap and pass as a small skip.
  if (skip > (uint64_t)(tif->raw_count > 0 ? tif->raw_count : 0)) {
    TIFFErrorExt(tif->client_data, tif->name, "DumpModeDecode: Not enough data for scanline %d",
                 (int)(tif->row + nrows));
    return 0;
  }
  tif->raw_cursor += skip;
  tif->raw_count -= (int32_t)skip;
  return 1;
}

}  // namespace

// Rows, strips and tiles share one pair of functions, since plain bytes need no knowledge of the
// layout.
int TIFFInitDumpMode(TIFF *tif, int) {
  tif->decode_row = dump_decode;
  tif->decode_strip = dump_decode;
  tif->decode_tile = dump_decode;
  tif->encode_row = dump_encode;
  tif->encode_strip = dump_encode;
  tif->encode_tile = dump_encode;
  tif->codec_seek = dump_seek;
  return 1;
}
