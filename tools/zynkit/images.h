// Loading pictures into zyn surfaces for the interactive commands (demo,
// view): BMP through zyn, JPEG through pictal, TIFF (any kind the RGBA
// reader takes) through tagrim. Every picture comes back as a 32-bit surface
// with per-pixel alpha, bytes R, G, B, A in memory order.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <string>

#include "pictal/pictal.h"
#include "zyn/zyn.h"

namespace zynkit {

// The largest picture these loaders accept, in pixels.
constexpr unsigned long long kMaxImagePixels = 1ull << 26;

// Loads a picture from memory, recognised by its first bytes. `name` is used
// in messages. Returns null and sets `error` when the data is not a picture
// the stack reads, is damaged, or is larger than kMaxImagePixels.
ZYN_Surface *load_image_memory(const unsigned char *data, size_t size, const char *name,
                               std::string &error);

// The same for a file.
ZYN_Surface *load_image_file(const char *path, std::string &error);

// A pictal error manager whose fatal errors come back to `jump` (set it with
// setjmp before the first pictal call) with the message in `text`. The
// manager is the first member, so pictal's pointer to it finds the rest.
struct JpegCatch {
  jpeg_error_manager mgr;
  jmp_buf jump;
  char text[JPEG_MSG_LENGTH];
};
jpeg_error_manager *catch_jpeg_errors(JpegCatch *c);

}  // namespace zynkit
