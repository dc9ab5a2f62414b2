// Loading pictures into zyn surfaces for the interactive commands (demo,
// view): BMP through zyn, JPEG through pictal, TIFF (any kind the RGBA
// reader takes) through tagrim. Every picture comes back as a 32-bit surface
// with per-pixel alpha, bytes R, G, B, A in memory order.
#pragma once

#include <cstddef>
#include <string>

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

}  // namespace zynkit
