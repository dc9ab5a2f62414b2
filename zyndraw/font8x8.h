// The built-in 8x8 font: 256 glyphs, 8 bytes each, top row first, most
// significant bit leftmost.
#pragma once

#include <cstdint>

namespace zyndraw {
const uint8_t *builtin_font();
}
