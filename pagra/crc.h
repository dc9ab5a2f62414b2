// Page checksum: CRC-32, generator 0x04C11DB7, most significant bit first,
// initial register 0, no final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pagra {

// Reference: one table lookup per byte.
uint32_t crc_update_bytewise(uint32_t crc, const unsigned char *p, size_t n);
// Eight bytes per step through eight tables.
uint32_t crc_update_slice8(uint32_t crc, const unsigned char *p, size_t n);
// Carry-less multiply folding (x86-64 with PCLMULQDQ); only call when
// crc_clmul_available() is true.
uint32_t crc_update_clmul(uint32_t crc, const unsigned char *p, size_t n);
bool crc_clmul_available();
// The same on 512-bit vectors (AVX-512 with VPCLMULQDQ); only call when
// crc_vpclmul_available() is true.
uint32_t crc_update_vpclmul(uint32_t crc, const unsigned char *p, size_t n);
bool crc_vpclmul_available();

// The fastest variant this processor runs.
uint32_t crc_update(uint32_t crc, const unsigned char *p, size_t n);

// Entry i: the register after feeding i << 24 through eight steps.
const uint32_t *crc_base_table();

}  // namespace pagra
