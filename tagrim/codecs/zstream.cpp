/*
 * Runs zlib's inflate and deflate loops on streams that the callers own, keeping no state outside
 * the z_stream and the handle. An encoder calls start_output first, then deflate_from as often as
 * needed, then deflate_finish; the last two hand full buffers to TIFFFlushData1 and point the
 * stream back at the buffer's start.
 */
#include "tagrim/codecs/zstream.h"


namespace tagrim_zstream {

const char *message(const z_stream &s) { return s.msg ? s.msg : "(no message)"; }

long inflate_into(TIFF *tif, z_stream &s, uint8_t *out, size_t bytes, uint32_t row, const char *module) {
  s.next_out = out;
  s.avail_out = (uInt)bytes;
  while (s.avail_out > 0) {
    int st = inflate(&s, Z_PARTIAL_FLUSH);
    if (st == Z_STREAM_END) break;
    if (st == Z_DATA_ERROR) {
      TIFFErrorExt(tif->client_data, module, "%s: Decoding error at scanline %d, %s", tif->name, (int)row,
                   message(s));
      // Output goes on at the current next_out, so bytes recovered after the damage follow
      // directly on those before it, with no gap left for the lost ones.
      if (inflateSync(&s) != Z_OK) return -1;
      continue;
    }
    // Any other result, the positive Z_NEED_DICT and a buffer error without
    // progress among them, ends decoding.
    if (st != Z_OK) {
      TIFFErrorExt(tif->client_data, module, "%s: zlib error: %s", tif->name, message(s));
      return -1;
    }
  }
  return (long)(bytes - s.avail_out);
}

void start_output(TIFF *tif, z_stream &s) {
  s.next_out = tif->raw_buffer;
  s.avail_out = (uInt)tif->raw_buffer_size;
}

bool deflate_from(TIFF *tif, z_stream &s, const uint8_t *in, size_t bytes, const char *module) {
  s.next_in = const_cast<Bytef *>(in);
  s.avail_in = (uInt)bytes;
  do {
    if (deflate(&s, Z_NO_FLUSH) != Z_OK) {
      TIFFErrorExt(tif->client_data, module, "%s: Encoder error: %s", tif->name, message(s));
      return false;
    }
    if (s.avail_out == 0) {
      tif->raw_count = tif->raw_buffer_size;
      if (!TIFFFlushData1(tif)) return false;
      start_output(tif, s);
    }
  } while (s.avail_in > 0);
  return true;
}

bool deflate_finish(TIFF *tif, z_stream &s, const char *module) {
  s.avail_in = 0;
  int st;
  do {
    st = deflate(&s, Z_FINISH);
    if (st != Z_STREAM_END && st != Z_OK) {
      TIFFErrorExt(tif->client_data, module, "%s: zlib error: %s", tif->name, message(s));
      return false;
    }
    // Only the filled part is written: a buffer of 8192 bytes with 8000 still free gives a
    // raw_count of 192, and an untouched buffer is not flushed.
    if (s.avail_out != (uInt)tif->raw_buffer_size) {
      tif->raw_count = tif->raw_buffer_size - (int32_t)s.avail_out;
      if (!TIFFFlushData1(tif)) return false;
      start_output(tif, s);
    }
  } while (st != Z_STREAM_END);
  return true;
}

}  // namespace tagrim_zstream
