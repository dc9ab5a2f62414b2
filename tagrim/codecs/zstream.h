// The zlib stream work shared by the Deflate and PixarLog codecs: inflating
// into a buffer with recovery after damaged data, and deflating into the
// handle's raw buffer, flushed whenever it fills.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "tagrim/tiffint.h"

namespace tagrim_zstream {

// zlib's message for the stream's last error, or "(no message)".
const char *message(const z_stream &s);

// Inflates up to `bytes` bytes into `out`. Damaged data is reported (as at
// scanline `row`) and skipped by resynchronising; the end of the stream stops
// early. Returns the bytes produced, or -1 on an error that ends decoding
// (reported under `module`).
long inflate_into(TIFF *tif, z_stream &s, uint8_t *out, size_t bytes, uint32_t row, const char *module);

// Points the stream's output at the handle's raw buffer.
void start_output(TIFF *tif, z_stream &s);

// Deflates `bytes` bytes of `in`, writing the raw buffer out each time it
// fills; false after reporting an error under `module`.
bool deflate_from(TIFF *tif, z_stream &s, const uint8_t *in, size_t bytes, const char *module);

// Ends the stream and writes what is left in the raw buffer; false after
// reporting an error under `module`.
bool deflate_finish(TIFF *tif, z_stream &s, const char *module);

}  // namespace tagrim_zstream
