// Bit packer: both bit orders, write/read round trips and the edge cases at
// byte boundaries and at the end of a packet.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pagra/pagra.h"

namespace {

// Runs the same tests over both bit orders of the packer by calling it through a table of function
// pointers. One table holds the oggpack functions and the other the oggpackB ones, and msb picks
// the expected bytes where the orders differ. The parameterized tests receive a table through
// GetParam, while the plain ones loop over both or call the functions directly. Most follow one
// path: write fields, copy the bytes out, then read them back from a second state.
struct Order {
  const char *name;
  void (*writeinit)(oggpack_state *);
  void (*write)(oggpack_state *, uint32_t, int32_t);
  void (*writealign)(oggpack_state *);
  void (*writetrunc)(oggpack_state *, int32_t);
  void (*writecopy)(oggpack_state *, const void *, int32_t);
  void (*writeclear)(oggpack_state *);
  void (*reset)(oggpack_state *);
  void (*readinit)(oggpack_state *, unsigned char *, int32_t);
  int32_t (*look)(oggpack_state *, int32_t);
  int32_t (*read)(oggpack_state *, int32_t);
  int32_t (*look1)(oggpack_state *);
  int32_t (*read1)(oggpack_state *);
  void (*adv)(oggpack_state *, int32_t);
  void (*adv1)(oggpack_state *);
  int32_t (*bytes)(oggpack_state *);
  int32_t (*bits)(oggpack_state *);
  unsigned char *(*get_buffer)(oggpack_state *);
  bool msb;
};

// The initializers are positional, so they must keep the member order of Order. Several members
// share a signature, and swapping two of those would still compile.
const Order kLsb = {"lsb",          oggpack_writeinit, oggpack_write,     oggpack_writealign,
                    oggpack_writetrunc, oggpack_writecopy, oggpack_writeclear, oggpack_reset,
                    oggpack_readinit,  oggpack_look,      oggpack_read,      oggpack_look1,
                    oggpack_read1,     oggpack_adv,       oggpack_adv1,      oggpack_bytes,
                    oggpack_bits,      oggpack_get_buffer, false};
const Order kMsb = {"msb",           oggpackB_writeinit, oggpackB_write,     oggpackB_writealign,
                    oggpackB_writetrunc, oggpackB_writecopy, oggpackB_writeclear, oggpackB_reset,
                    oggpackB_readinit,  oggpackB_look,      oggpackB_read,      oggpackB_look1,
                    oggpackB_read1,     oggpackB_adv,       oggpackB_adv1,      oggpackB_bytes,
                    oggpackB_bits,      oggpackB_get_buffer, true};

class BitOrder : public ::testing::TestWithParam<const Order *> {};

// Copies the bytes out, so the result stays usable after writeclear releases the packer's buffer.
std::vector<unsigned char> written(const Order &o, oggpack_state *b) {
  unsigned char *p = o.get_buffer(b);
  return std::vector<unsigned char>(p, p + o.bytes(b));
}

// Writes of (value, bits) pairs from a fresh packer and the bytes they give.
struct WriteCase {
  std::vector<std::pair<uint32_t, int>> fields;
  std::vector<unsigned char> lsb, msb;
};

TEST(BitPacker, WriteTable) {
  // Bits 1, 0, 1 fill a byte from the bottom as 0x05 or from the top as 0xA0. The 3 + 32 bit case
  // needs 35 bits and so five bytes; the last one holds three bits, 0x07 or 0xE0.
  const WriteCase cases[] = {
      {{{0xAB, 8}}, {0xAB}, {0xAB}},
      {{{0x1234, 16}}, {0x34, 0x12}, {0x12, 0x34}},
      {{{1, 1}, {0, 1}, {1, 1}}, {0x05}, {0xA0}},
      {{{0x7, 3}, {0x1F, 5}}, {0xFF}, {0xFF}},
      {{{0xDEADBEEF, 32}}, {0xEF, 0xBE, 0xAD, 0xDE}, {0xDE, 0xAD, 0xBE, 0xEF}},
      {{{0x5, 3}, {0xFFFFFFFF, 32}}, {0xFD, 0xFF, 0xFF, 0xFF, 0x07}, {0xBF, 0xFF, 0xFF, 0xFF, 0xE0}},
      // values are masked to their width
      {{{0xFFF, 4}, {0, 4}}, {0x0F}, {0xF0}},
      // zero-width fields store nothing
      {{{0xFF, 0}, {0x3, 2}, {0xFF, 0}}, {0x03}, {0xC0}},
  };
  for (const Order *o : {&kLsb, &kMsb}) {
    for (const auto &c : cases) {
      oggpack_state b;
      o->writeinit(&b);
      for (auto [v, n] : c.fields) o->write(&b, v, n);
      EXPECT_EQ(written(*o, &b), o->msb ? c.msb : c.lsb) << o->name;
      o->writeclear(&b);
    }
  }
}

TEST_P(BitOrder, FullByteWritesZeroAfter) {
  const Order &o = *GetParam();
  oggpack_state b;
  o.writeinit(&b);
  b.data[1] = 0x55;  // would show through if the next byte were not cleared
  o.write(&b, 0xFF, 8);
  EXPECT_EQ(o.bytes(&b), 1);
  EXPECT_EQ(o.bits(&b), 8);
  EXPECT_EQ(b.data[1], 0);
  // The next write fills bytes 1 to 4, so byte 5 is the one it has to clear.
  b.data[5] = 0x55;
  o.write(&b, 0xFFFFFFFF, 32);
  EXPECT_EQ(b.data[5], 0);
  EXPECT_EQ(o.bits(&b), 40);
  o.writeclear(&b);
  EXPECT_EQ(b.data, nullptr);
}

TEST_P(BitOrder, RandomRoundTrip) {
  const Order &o = *GetParam();
  // The fixed seed makes each run use the same fields.
  std::mt19937 rng(7);
  std::vector<std::pair<uint32_t, int>> fields;
  oggpack_state w;
  o.writeinit(&w);
  for (int i = 0; i < 20000; ++i) {
    int n = static_cast<int>(rng() % 33);
    uint32_t v = static_cast<uint32_t>(rng());
    // Reads return only n bits, so the expected value is masked to match. Width 32 is left out
    // because shifting a 32-bit value by 32 is undefined.
    if (n < 32) v &= (1u << n) - 1;
    fields.push_back({v, n});
    o.write(&w, v, n);
    if (rng() % 97 == 0) {
      o.writealign(&w);
      // A width of -1 records that an alignment took place here, so the reader can skip the same
      // padding.
      fields.push_back({0, -1});
    }
  }
  std::vector<unsigned char> buf = written(o, &w);
  o.writeclear(&w);

  oggpack_state r;
  o.readinit(&r, buf.data(), static_cast<int32_t>(buf.size()));
  for (auto [v, n] : fields) {
    if (n < 0) {  // alignment padding
      // At bit 13 this gives 3, and at a multiple of 8 the outer remainder turns 8 into 0.
      int pad = (8 - o.bits(&r) % 8) % 8;
      EXPECT_EQ(o.read(&r, pad), 0);
      continue;
    }
    // As a signed result this value is -1, the same as the end-of-packet answer, so the field is
    // skipped without a comparison.
    if (n == 32 && v == 0xFFFFFFFFu) {
      o.adv(&r, 32);
      continue;
    }
    // Looking first and then reading the same value shows that look does not move the position.
    ASSERT_EQ(o.look(&r, n), static_cast<int32_t>(v));
    ASSERT_EQ(o.read(&r, n), static_cast<int32_t>(v));
  }
  EXPECT_EQ(o.bytes(&r), static_cast<int32_t>(buf.size()));
  EXPECT_EQ(o.read(&r, 1), -1);
}

TEST_P(BitOrder, SingleBits) {
  const Order &o = *GetParam();
  unsigned char buf[1] = {0x01};
  oggpack_state r;
  o.readinit(&r, buf, 1);
  // The only set bit of 0x01 comes first in one order and last in the other.
  int expect_first = o.msb ? 0 : 1;
  EXPECT_EQ(o.look1(&r), expect_first);
  for (int i = 0; i < 8; ++i) {
    int32_t bit = o.read1(&r);
    EXPECT_EQ(bit, o.msb ? (i == 7) : (i == 0)) << i;
  }
  EXPECT_EQ(o.look1(&r), -1);
  EXPECT_EQ(o.read1(&r), -1);
  EXPECT_EQ(o.bits(&r), 9);  // read1 advances even at the end
  o.readinit(&r, buf, 1);
  o.adv1(&r);
  EXPECT_EQ(o.bits(&r), 1);
}

TEST_P(BitOrder, EndOfPacket) {
  const Order &o = *GetParam();
  unsigned char buf[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78};

  // 8 bits from a 1-byte packet at bit 4: -1, position still moves.
  oggpack_state r;
  o.readinit(&r, buf, 1);
  o.adv(&r, 4);
  EXPECT_EQ(o.look(&r, 8), -1);
  EXPECT_EQ(o.read(&r, 8), -1);
  // Bit 4 plus the 8 refused bits is bit 12, which is byte 1, bit 4.
  EXPECT_EQ(r.byte_pos, 1);
  EXPECT_EQ(r.bit_pos, 4);
  EXPECT_GT(o.bytes(&r), 1);

  // Exactly the remaining bits are readable.
  o.readinit(&r, buf, 1);
  o.adv(&r, 4);
  EXPECT_EQ(o.read(&r, 4), 0xF);
  // 0 bits at the very end gives 0 without touching memory past the packet.
  EXPECT_EQ(o.look(&r, 0), 0);
  EXPECT_EQ(o.read(&r, 0), 0);
  EXPECT_EQ(o.bits(&r), 8);

  // A 32-bit read of all ones equals the end-of-packet result.
  o.readinit(&r, buf, 8);
  // Only the position, checked next, tells this result from a failed read.
  EXPECT_EQ(o.read(&r, 32), -1);
  EXPECT_EQ(o.bits(&r), 32);

  // An empty packet: every read past the end.
  o.readinit(&r, nullptr, 0);
  EXPECT_EQ(o.read(&r, 0), 0);
  EXPECT_EQ(o.read(&r, 1), -1);
  EXPECT_EQ(o.look1(&r), -1);

  // Bit counts outside 0..32 are refused without moving.
  o.readinit(&r, buf, 8);
  EXPECT_EQ(o.read(&r, 33), -1);
  EXPECT_EQ(o.look(&r, -1), -1);
  o.adv(&r, 40);
  // Still 0 after three calls with counts of 33, -1 and 40.
  EXPECT_EQ(o.bits(&r), 0);

  // Far past the end after many advances the test still holds.
  o.readinit(&r, buf, 8);
  // Moves 3200 bits through a 64-bit packet, leaving the position far behind the end.
  for (int i = 0; i < 100; ++i) o.adv(&r, 32);
  EXPECT_EQ(o.look(&r, 1), -1);
  EXPECT_EQ(o.read(&r, 0), 0);
}

TEST_P(BitOrder, ReadsNearEndAtEveryOffset) {
  // Every (offset, width) near the end of a short packet: a value when the
  // field fits, -1 otherwise; under ASan no byte past the packet is read.
  const Order &o = *GetParam();
  std::vector<unsigned char> bytes = {0xA5, 0x3C, 0x96, 0x0F, 0xF0, 0x69};
  for (int len = 0; len <= 6; ++len) {
    // Each length gets its own allocation, so a read past len leaves the vector's data instead of
    // landing in the remaining bytes of the source.
    std::vector<unsigned char> pkt(bytes.begin(), bytes.begin() + len);
    for (int off = 0; off <= len * 8; ++off) {
      for (int n = 0; n <= 32; ++n) {
        oggpack_state r;
        o.readinit(&r, pkt.empty() ? nullptr : pkt.data(), len);
        // Counts above 32 are refused, so a larger offset is reached in steps: 48 becomes 32 and
        // then 16.
        for (int left = off; left > 0; left -= 32) o.adv(&r, left < 32 ? left : 32);
        int32_t v = o.look(&r, n);
        // A field that ends exactly at the last bit still fits, hence the strict comparison.
        if (off + n > len * 8) {
          EXPECT_EQ(v, -1) << len << " " << off << " " << n;
        } else if (n > 0 && n < 31) {
          // Reference: bit by bit.
          uint32_t ref = 0;
          for (int i = 0; i < n; ++i) {
            int bit = off + i;
            int byte = pkt[bit / 8];
            int b = o.msb ? (byte >> (7 - bit % 8)) & 1 : (byte >> (bit % 8)) & 1;
            // The first bit read becomes the highest one in this order and the lowest in the
            // other. The first four bits of 0xA5 give 0xA here and 0x5 there.
            if (o.msb)
              ref = (ref << 1) | static_cast<uint32_t>(b);
            else
              ref |= static_cast<uint32_t>(b) << i;
          }
          EXPECT_EQ(v, static_cast<int32_t>(ref)) << len << " " << off << " " << n;
        }
      }
    }
  }
}

TEST_P(BitOrder, Truncate) {
  const Order &o = *GetParam();
  oggpack_state b;
  o.writeinit(&b);
  o.write(&b, 0xFFFF, 16);
  o.write(&b, 0xFF, 8);
  // From 24 set bits, 13 remain: all of byte 0 and five bits of byte 1, which are 0xF8 from the
  // top or 0x1F from the bottom.
  o.writetrunc(&b, 13);
  EXPECT_EQ(o.bits(&b), 13);
  EXPECT_EQ(b.data[0], 0xFF);
  EXPECT_EQ(b.data[1], o.msb ? 0xF8 : 0x1F);
  // Three zeros fill byte 1 up to bit 16, so the single 1 must land in byte 2. Byte 1 keeping its
  // value shows that the cut bits were really cleared.
  o.write(&b, 0, 3);
  o.write(&b, 0x1, 1);
  EXPECT_EQ(o.bits(&b), 17);
  EXPECT_EQ(b.data[1], o.msb ? 0xF8 : 0x1F);
  EXPECT_EQ(b.data[2], o.msb ? 0x80 : 0x01);
  // Outside what was written: ignored.
  o.writetrunc(&b, 1000);
  o.writetrunc(&b, -5);
  EXPECT_EQ(o.bits(&b), 17);
  // Reset empties the packer but keeps its buffer, which is why data[0] can be read next.
  o.reset(&b);
  EXPECT_EQ(o.bits(&b), 0);
  EXPECT_EQ(b.data[0], 0);
  o.writeclear(&b);
}

TEST_P(BitOrder, WriteCopy) {
  const Order &o = *GetParam();
  const unsigned char src[3] = {0x12, 0x34, 0xAB};
  oggpack_state b;
  o.writeinit(&b);
  o.writecopy(&b, src, 20);
  EXPECT_EQ(o.bits(&b), 20);
  // Of the last byte only 4 bits are copied: the upper half of 0xAB in one order, the lower half
  // in the other.
  std::vector<unsigned char> expect = {0x12, 0x34, static_cast<unsigned char>(o.msb ? 0xA0 : 0x0B)};
  EXPECT_EQ(written(o, &b), expect);

  // Unaligned copy goes field by field and reads back unchanged.
  o.reset(&b);
  // Three leading bits put the copy off a byte boundary.
  o.write(&b, 1, 3);
  o.writecopy(&b, src, 24);
  std::vector<unsigned char> buf = written(o, &b);
  oggpack_state r;
  o.readinit(&r, buf.data(), static_cast<int32_t>(buf.size()));
  EXPECT_EQ(o.read(&r, 3), 1);
  for (unsigned char c : src) EXPECT_EQ(o.read(&r, 8), c);

  // A large aligned copy grows the buffer in one step.
  std::vector<unsigned char> big(5000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  o.reset(&b);
  o.writecopy(&b, big.data(), 5000 * 8);
  EXPECT_EQ(written(o, &b), big);
  // Writing on after the copy checks that the position was left at its end: 5000 + 4 bytes.
  o.write(&b, 0xFFFFFFFF, 32);
  EXPECT_EQ(o.bytes(&b), 5004);
  o.writeclear(&b);
}

TEST_P(BitOrder, GrowthKeepsData) {
  const Order &o = *GetParam();
  oggpack_state b;
  o.writeinit(&b);
  EXPECT_EQ(b.capacity, 256);
  // 4000 bytes are far more than the initial 256, so the buffer has to grow along the way.
  for (int i = 0; i < 1000; ++i) o.write(&b, static_cast<uint32_t>(i), 32);
  EXPECT_EQ(b.capacity % 256, 0);
  // Growth may move the buffer, and a cursor that still pointed into the old one would fail here.
  EXPECT_EQ(b.cursor, b.data + b.byte_pos);
  oggpack_state r;
  // Reads straight from the packer's storage, so writeclear has to wait until the loop is done.
  o.readinit(&r, b.data, o.bytes(&b));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(o.read(&r, 32), i);
  o.writeclear(&b);
}

TEST(BitPacker, ByteSwappedOrders) {
  oggpack_state a, m;
  oggpack_writeinit(&a);
  oggpackB_writeinit(&m);
  oggpack_write(&a, 0xBEEF, 16);
  oggpackB_write(&m, 0xBEEF, 16);
  // 0xBEEF is stored as EF BE in one order and BE EF in the other.
  EXPECT_EQ(a.data[0], m.data[1]);
  EXPECT_EQ(a.data[1], m.data[0]);
  oggpack_writeclear(&a);
  oggpackB_writeclear(&m);
}

// The generator names each instance after its order, so a failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(Orders, BitOrder, ::testing::Values(&kLsb, &kMsb),
                         [](const auto &info) { return std::string(info.param->name); });

}  // namespace
