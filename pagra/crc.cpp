// Page checksum kernels. The bytewise loop is the reference; the others are
// tested equal to it.
#include "pagra/crc.h"

#include <array>

namespace pagra {

namespace {

// Builds the tables at compile time; entry t[0][1], for example, shifts seven times and then
// reduces to 0x04C11DB7. The bytewise loop uses the first table, slice8 uses all eight, and
// crc_update picks a kernel by length and processor.
constexpr std::array<std::array<uint32_t, 256>, 8> make_tables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    t[0][i] = r;
  }
  // t[k][i]: byte i followed by k zero bytes.
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = t[k - 1][i];
      // Feeds one more zero byte through the register.
      t[k][i] = (r << 8) ^ t[0][r >> 24];
    }
  return t;
}

constexpr auto kTables = make_tables();

}  // namespace

const uint32_t *crc_base_table() { return kTables[0].data(); }

uint32_t crc_update_bytewise(uint32_t crc, const unsigned char *p, size_t n) {
  const auto &t = kTables[0];
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ t[(crc >> 24) ^ p[i]];
  return crc;
}

uint32_t crc_update_slice8(uint32_t crc, const unsigned char *p, size_t n) {
  const auto &t = kTables;
  while (n >= 8) {
    // The register overlaps the first four bytes. p[0] has seven bytes after it and so uses t[7],
    // while p[7] uses t[0].
    uint32_t a = crc ^ (static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                        static_cast<uint32_t>(p[2]) << 8 | p[3]);
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^
          t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  // Finishes the last 0..7 bytes.
  return crc_update_bytewise(crc, p, n);
}

uint32_t crc_update(uint32_t crc, const unsigned char *p, size_t n) {
  static const bool clmul = crc_clmul_available();
  // The processor is queried once. With both features, 200 bytes still go to the 128-bit kernel.
  static const bool vpclmul = clmul && crc_vpclmul_available();
  if (vpclmul && n >= 256) return crc_update_vpclmul(crc, p, n);
  if (clmul && n >= 128) return crc_update_clmul(crc, p, n);
  return crc_update_slice8(crc, p, n);
}

}  // namespace pagra
