// Page checksum kernels against the bytewise reference.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pagra/crc.h"

namespace {

// Checks the page checksum kernels against each other and against fixed results. The bytewise
// version is the reference, first compared with known values; the other kernels must then give the
// same register for random data at many lengths and offsets. Kernels that need special processor
// instructions run only where they are reported as available.
TEST(PageCrc, KnownValues) {
  const unsigned char digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(pagra::crc_update_bytewise(0, digits, 9), 0x89A1897Fu);
  EXPECT_EQ(pagra::crc_base_table()[1], 0x04C11DB7u);
  EXPECT_EQ(pagra::crc_base_table()[255], 0xB1F740B4u);
  EXPECT_EQ(pagra::crc_update(0, digits, 9), 0x89A1897Fu);
}

TEST(PageCrc, VariantsEqualReference) {
  std::mt19937 rng(3);
  // Large enough for the longest length at the largest offset, 8191 + 7 bytes.
  std::vector<unsigned char> buf(9000);
  for (auto &c : buf) c = static_cast<unsigned char>(rng());
  const bool clmul = pagra::crc_clmul_available();
  const bool vpclmul = clmul && pagra::crc_vpclmul_available();
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
  // The 512-bit kernel is built for every x86-64 target, Windows included,
  // so it is checked here wherever the processor and the OS support it.
  EXPECT_EQ(vpclmul, clmul && __builtin_cpu_supports("avx512f") &&
                         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq"));
#endif
  std::vector<size_t> lengths;
  // Every short length is tried, so each possible size of leftover tail occurs.
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {511u, 512u, 513u, 767u, 1000u, 4080u, 4096u, 4127u, 8191u}) lengths.push_back(n);
  for (size_t n : lengths) {
    // Odd offsets start the data at unaligned addresses.
    for (size_t off : {0u, 1u, 3u, 7u}) {
      // A random starting register also covers continuing from earlier data.
      uint32_t init = static_cast<uint32_t>(rng());
      uint32_t ref = pagra::crc_update_bytewise(init, buf.data() + off, n);
      ASSERT_EQ(pagra::crc_update_slice8(init, buf.data() + off, n), ref) << n << " " << off;
      ASSERT_EQ(pagra::crc_update(init, buf.data() + off, n), ref) << n << " " << off;
      if (clmul) {
        ASSERT_EQ(pagra::crc_update_clmul(init, buf.data() + off, n), ref) << n << " " << off;
      }
      if (vpclmul) {
        ASSERT_EQ(pagra::crc_update_vpclmul(init, buf.data() + off, n), ref) << n << " " << off;
      }
    }
  }
  // Splitting a message anywhere gives the same register.
  uint32_t whole = pagra::crc_update_bytewise(0, buf.data(), 5000);
  // Includes empty first and second parts, which must leave the register as it was.
  for (size_t cut : {0u, 1u, 63u, 64u, 1000u, 4999u, 5000u}) {
    uint32_t a = pagra::crc_update(0, buf.data(), cut);
    EXPECT_EQ(pagra::crc_update(a, buf.data() + cut, 5000 - cut), whole) << cut;
  }
}

}  // namespace
