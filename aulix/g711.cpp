// G.711 mu-law and A-law expansion to 16-bit linear samples.
#include <cstring>

#include "aulix/internal.h"

namespace aulix {
namespace {

struct Tables {
  int16_t mulaw[256];
  int16_t alaw[256];
  constexpr Tables() : mulaw(), alaw() {
    constexpr int kMulawBase[8] = {0, 132, 396, 924, 1980, 4092, 8316, 16764};
    for (int code = 0; code < 256; ++code) {
      int u = ~code & 0xFF;
      int segment = (u >> 4) & 7;
      int mantissa = u & 0x0F;
      int v = kMulawBase[segment] + (mantissa << (segment + 3));
      mulaw[code] = static_cast<int16_t>((u & 0x80) ? -v : v);

      int a = code ^ 0x55;
      segment = (a >> 4) & 7;
      mantissa = a & 0x0F;
      v = segment == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (segment - 1);
      alaw[code] = static_cast<int16_t>((code & 0x80) ? v : -v);
    }
  }
};

constexpr Tables kTables;

const Tables &tables() { return kTables; }

void expand(const int16_t *table, const unsigned char *in, size_t n, unsigned char *out) {
  // Forward order is safe when the codes sit in the second half of `out`:
  // sample i is written to bytes 2i and 2i+1, never past code i.
  for (size_t i = 0; i < n; ++i) {
    int16_t s = table[in[i]];
    std::memcpy(out + 2 * i, &s, 2);
  }
}

}  // namespace

int16_t mulaw_to_linear(uint8_t code) { return tables().mulaw[code]; }
int16_t alaw_to_linear(uint8_t code) { return tables().alaw[code]; }

void expand_mulaw(const unsigned char *in, size_t n, unsigned char *out) {
  expand(tables().mulaw, in, n, out);
}

void expand_alaw(const unsigned char *in, size_t n, unsigned char *out) {
  expand(tables().alaw, in, n, out);
}

}  // namespace aulix
