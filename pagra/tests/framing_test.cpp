// Page capture and logical streams: lacing, page building, capture from a
// chunked byte stream, damage (flipped bytes, garbage, lost pages), holes
// and continued packets, and the real media files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pagra/pagra.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes packet_bytes(size_t index, size_t size) {
  Bytes b(size);
  for (size_t j = 0; j < size; ++j) b[j] = static_cast<unsigned char>(index * 31 + j * 7 + (j >> 8));
  return b;
}

struct Page {
  Bytes header, body;
  Bytes bytes() const {
    Bytes all = header;
    all.insert(all.end(), body.begin(), body.end());
    return all;
  }
  int segments() const { return header[26]; }
  int flags() const { return header[5]; }
  int64_t granule() const {
    int64_t g = 0;
    for (int i = 7; i >= 0; --i) g = g << 8 | header[6 + i];
    return g;
  }
};

Page copy_page(const ogg_page &og) {
  return {Bytes(og.header_ptr, og.header_ptr + og.header_size),
          Bytes(og.body_ptr, og.body_ptr + og.body_size)};
}

// Encodes packets of the given sizes; granule of packet i is (i + 1) * 100.
std::vector<Page> encode(const std::vector<size_t> &sizes, int32_t serial = 0x1234) {
  ogg_stream_context os;
  EXPECT_EQ(ogg_stream_init(&os, serial), 0);
  std::vector<Page> pages;
  ogg_page og;
  for (size_t i = 0; i < sizes.size(); ++i) {
    Bytes data = packet_bytes(i, sizes[i]);
    ogg_packet op{};
    op.payload = data.data();
    op.size = static_cast<int32_t>(data.size());
    op.is_first = i == 0;
    op.is_last = i + 1 == sizes.size();
    op.granule = static_cast<int64_t>(i + 1) * 100;
    op.sequence = static_cast<int64_t>(i);
    EXPECT_EQ(ogg_stream_packetin(&os, &op), 0);
    while (ogg_stream_pageout(&os, &og) > 0) pages.push_back(copy_page(og));
  }
  while (ogg_stream_flush(&os, &og) > 0) pages.push_back(copy_page(og));
  ogg_stream_clear(&os);
  return pages;
}

Bytes concat(const std::vector<Page> &pages) {
  Bytes all;
  for (const auto &p : pages) {
    Bytes b = p.bytes();
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

struct Decoded {
  std::vector<Bytes> packets;   // a hole shows as a packet "HOLE"
  std::vector<ogg_packet> meta;
  int lost_sync = 0;
  int pages = 0;
};

const Bytes kHoleMark = {'H', 'O', 'L', 'E'};

// Feeds `stream` in chunks chosen by `rng` (max chunk `maxchunk`) through a
// sync and a stream context and collects everything that comes out.
Decoded decode(const Bytes &stream, std::mt19937 &rng, size_t maxchunk, int32_t serial = 0x1234,
               bool after_reset = false) {
  Decoded d;
  ogg_sync_context oy;
  ogg_sync_init(&oy);
  ogg_stream_context os;
  ogg_stream_init(&os, serial);
  if (after_reset) ogg_stream_reset_serialno(&os, serial);
  size_t pos = 0;
  for (;;) {
    ogg_page og;
    int r;
    while ((r = ogg_sync_pageout(&oy, &og)) != 0) {
      if (r < 0) {
        d.lost_sync++;
        continue;
      }
      d.pages++;
      EXPECT_EQ(ogg_stream_pagein(&os, &og), 0);
      ogg_packet op;
      int pr;
      while ((pr = ogg_stream_packetout(&os, &op)) != 0) {
        if (pr < 0) {
          d.packets.push_back(kHoleMark);
          d.meta.push_back(ogg_packet{});
        } else {
          d.packets.emplace_back(op.payload, op.payload + op.size);
          d.meta.push_back(op);
        }
      }
    }
    if (pos >= stream.size()) break;
    size_t n = std::min(stream.size() - pos, 1 + rng() % maxchunk);
    unsigned char *buf = ogg_sync_buffer(&oy, static_cast<int32_t>(n));
    EXPECT_NE(buf, nullptr);
    std::memcpy(buf, stream.data() + pos, n);
    EXPECT_EQ(ogg_sync_wrote(&oy, static_cast<int32_t>(n)), 0);
    pos += n;
  }
  ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
  return d;
}

TEST(StreamEncode, Lacing) {
  struct Case {
    size_t size;
    std::vector<int> lacing;
  };
  const Case cases[] = {
      {0, {0}}, {1, {1}}, {254, {254}}, {255, {255, 0}}, {256, {255, 1}}, {510, {255, 255, 0}}};
  for (const auto &c : cases) {
    std::vector<Page> pages = encode({c.size});
    ASSERT_EQ(pages.size(), 1u);
    const Page &p = pages[0];
    std::vector<int> lacing(p.header.begin() + 27, p.header.end());
    EXPECT_EQ(lacing, c.lacing) << c.size;
    EXPECT_EQ(p.body.size(), c.size);
    EXPECT_EQ(p.flags(), 0x02 | 0x04);
  }
}

TEST(StreamEncode, PageLayout) {
  // First page: the first packet alone, granule 0.
  std::vector<size_t> sizes(400, 100);
  std::vector<Page> pages = encode(sizes);
  ASSERT_GT(pages.size(), 2u);
  EXPECT_EQ(pages[0].segments(), 1);
  EXPECT_EQ(pages[0].granule(), 0);
  EXPECT_EQ(pages[0].flags(), 0x02);
  for (size_t i = 1; i < pages.size(); ++i) {
    const Page &p = pages[i];
    EXPECT_LE(p.segments(), 255);
    EXPECT_EQ(p.flags() & 0x03, 0);
    // Closes at the first packet boundary after 4096 body bytes.
    if (i + 1 < pages.size()) {
      EXPECT_EQ(p.body.size(), 4100u) << i;
    }
    EXPECT_EQ(p.flags() & 0x04, i + 1 == pages.size() ? 4 : 0);
    // Page numbers count up from 0.
    EXPECT_EQ(p.header[18], i);
  }

  // Many empty packets: at most 255 segments per page.
  pages = encode(std::vector<size_t>(1000, 0));
  for (const auto &p : pages) EXPECT_LE(p.segments(), 255);
  EXPECT_EQ(pages[1].segments(), 255);

  // A packet spanning pages: continued flags and granule -1 on pages that
  // end no packet; the first page still has granule 0.
  pages = encode({100000, 10});
  ASSERT_GE(pages.size(), 3u);
  EXPECT_EQ(pages[0].granule(), 0);
  EXPECT_EQ(pages[0].flags() & 0x01, 0);
  for (size_t i = 1; i + 1 < pages.size(); ++i) {
    EXPECT_EQ(pages[i].flags() & 0x01, 0x01) << i;
    if (pages[i].header.back() == 255) {
      EXPECT_EQ(pages[i].granule(), -1) << i;
    }
  }
  EXPECT_EQ(pages.back().granule(), 200);
}

TEST(StreamEncode, ChecksumAndAccessors) {
  std::vector<Page> pages = encode({10, 20, 30}, 0x7EADBEEF);
  ASSERT_GE(pages.size(), 2u);
  Page p = pages[1];
  ogg_page og{p.header.data(), static_cast<int32_t>(p.header.size()), p.body.data(),
              static_cast<int32_t>(p.body.size())};
  EXPECT_EQ(ogg_page_version(&og), 0);
  EXPECT_EQ(ogg_page_continued(&og), 0);
  EXPECT_EQ(ogg_page_bos(&og), 0);
  EXPECT_NE(ogg_page_eos(&og), 0);
  EXPECT_EQ(ogg_page_granulepos(&og), 300);
  EXPECT_EQ(ogg_page_serialno(&og), 0x7EADBEEF);
  EXPECT_EQ(ogg_page_pageno(&og), 1);
  EXPECT_EQ(ogg_page_packets(&og), 2);
  Bytes crc(p.header.begin() + 22, p.header.begin() + 26);
  std::fill(p.header.begin() + 22, p.header.begin() + 26, 0xAA);
  ogg_page_checksum_set(&og);
  EXPECT_EQ(Bytes(p.header.begin() + 22, p.header.begin() + 26), crc);
  ogg_page_checksum_set(nullptr);
}

TEST(Capture, RoundTripAnyChunking) {
  std::mt19937 rng(11);
  std::vector<size_t> sizes = {0, 1, 254, 255, 256, 65025, 100000, 0, 3, 255, 510, 4096, 4097};
  for (int i = 0; i < 60; ++i) sizes.push_back(rng() % 3000);
  std::vector<Page> pages = encode(sizes);
  Bytes stream = concat(pages);
  for (size_t maxchunk : {size_t(1), size_t(7), size_t(300), size_t(5000), stream.size()}) {
    Decoded d = decode(stream, rng, maxchunk);
    EXPECT_EQ(d.lost_sync, 0);
    EXPECT_EQ(d.pages, static_cast<int>(pages.size()));
    ASSERT_EQ(d.packets.size(), sizes.size()) << maxchunk;
    for (size_t i = 0; i < sizes.size(); ++i) {
      ASSERT_EQ(d.packets[i], packet_bytes(i, sizes[i])) << i;
      EXPECT_EQ(d.meta[i].sequence, static_cast<int64_t>(i));
      EXPECT_EQ(d.meta[i].is_first != 0, i == 0);
      EXPECT_EQ(d.meta[i].is_last != 0, i + 1 == sizes.size());
      // Only the last packet ending on a page carries a granule; the first
      // page's is 0.
      if (i == 0) {
        EXPECT_EQ(d.meta[i].granule, 0);
      } else if (d.meta[i].granule != -1) {
        EXPECT_EQ(d.meta[i].granule, static_cast<int64_t>(i + 1) * 100);
      }
    }
    EXPECT_EQ(d.meta.back().granule, static_cast<int64_t>(sizes.size()) * 100);
  }
}

TEST(Capture, PageSeekPieces) {
  std::vector<Page> pages = encode({500});
  Bytes page = pages[0].bytes();
  ogg_sync_context oy;
  ogg_sync_init(&oy);
  ogg_page og;
  std::memcpy(ogg_sync_buffer(&oy, 26), page.data(), 26);
  ogg_sync_wrote(&oy, 26);
  EXPECT_EQ(ogg_sync_pageseek(&oy, &og), 0);
  std::memcpy(ogg_sync_buffer(&oy, 10), page.data() + 26, 10);
  ogg_sync_wrote(&oy, 10);
  EXPECT_EQ(ogg_sync_pageseek(&oy, &og), 0);
  EXPECT_EQ(oy.pending_header_len, 27 + 2);
  size_t rest = page.size() - 36;
  std::memcpy(ogg_sync_buffer(&oy, static_cast<int32_t>(rest)), page.data() + 36, rest);
  ogg_sync_wrote(&oy, static_cast<int32_t>(rest));
  EXPECT_EQ(ogg_sync_pageseek(&oy, &og), static_cast<int32_t>(page.size()));
  EXPECT_EQ(og.body_size, 500);
  EXPECT_EQ(ogg_sync_pageseek(&oy, nullptr), 0);

  // Writing more than was asked for is refused.
  ogg_sync_buffer(&oy, 10);
  EXPECT_EQ(ogg_sync_wrote(&oy, oy.buf_cap + 1), -1);
  EXPECT_EQ(ogg_sync_wrote(&oy, -1), -1);
  EXPECT_EQ(ogg_sync_buffer(&oy, -1), nullptr);
  ogg_sync_clear(&oy);
}

TEST(Capture, DamageAndResync) {
  std::vector<size_t> sizes(60, 700);
  std::vector<Page> pages = encode(sizes);
  ASSERT_GT(pages.size(), 6u);
  std::mt19937 rng(5);

  // One flipped body byte in page 3: one loss of sync, the page is gone and
  // its packets become a hole.
  {
    std::vector<Page> damaged = pages;
    damaged[3].body[17] ^= 0x40;
    Decoded d = decode(concat(damaged), rng, 999);
    EXPECT_EQ(d.lost_sync, 1);
    EXPECT_EQ(d.pages, static_cast<int>(pages.size()) - 1);
    EXPECT_EQ(std::count(d.packets.begin(), d.packets.end(), kHoleMark), 1);
  }
  // Garbage between pages (including fake capture patterns): one -1 per
  // run, every packet still arrives.
  {
    Bytes stream;
    for (size_t i = 0; i < pages.size(); ++i) {
      Bytes b = pages[i].bytes();
      stream.insert(stream.end(), b.begin(), b.end());
      if (i == 2 || i == 4) {
        const char junk[] = "xxOggSOOOggS\x00\x01OggSgarbage";
        stream.insert(stream.end(), junk, junk + sizeof(junk));
      }
    }
    Decoded d = decode(stream, rng, 333);
    EXPECT_EQ(d.lost_sync, 2);
    ASSERT_EQ(d.packets.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(d.packets[i], packet_bytes(i, sizes[i]));
  }
  // A bad page followed by garbage before the next good page: still one -1.
  {
    std::vector<Page> damaged = pages;
    damaged[2].header[10] ^= 1;
    Bytes stream = concat({damaged.begin(), damaged.begin() + 3});
    const char junk[] = "junkjunkOgg";
    stream.insert(stream.end(), junk, junk + sizeof(junk));
    Bytes tail = concat({damaged.begin() + 3, damaged.end()});
    stream.insert(stream.end(), tail.begin(), tail.end());
    Decoded d = decode(stream, rng, 50);
    EXPECT_EQ(d.lost_sync, 1);
    EXPECT_EQ(d.pages, static_cast<int>(pages.size()) - 1);
  }
  // Leading garbage only: one -1, then the whole stream.
  {
    Bytes stream(1000, 'O');
    Bytes all = concat(pages);
    stream.insert(stream.end(), all.begin(), all.end());
    Decoded d = decode(stream, rng, 64);
    EXPECT_EQ(d.lost_sync, 1);
    EXPECT_EQ(d.packets.size(), sizes.size());
  }
}

TEST(StreamDecode, HolesAndContinuations) {
  // Packets of 3000 bytes after the first: pages end mid-packet, so later
  // pages start with continuations.
  std::vector<size_t> sizes = {10, 3000, 3000, 3000, 3000, 3000, 3000, 3000};
  std::vector<Page> pages = encode(sizes);
  ASSERT_GE(pages.size(), 4u);
  std::mt19937 rng(9);

  auto packets_ending_before = [&](size_t page_index) {
    // Packets that end on pages before page_index.
    size_t n = 0;
    for (size_t i = 0; i < page_index; ++i)
      for (int s = 0; s < pages[i].segments(); ++s)
        if (pages[i].header[27 + s] < 255) ++n;
    return n;
  };

  // Page 2 dropped: packets of pages 0 and 1, a hole, then the packets that
  // begin on page 3; the continuation at the start of page 3 is discarded.
  std::vector<Page> kept = pages;
  kept.erase(kept.begin() + 2);
  Decoded d = decode(concat(kept), rng, 4000);
  size_t before = packets_ending_before(2);
  ASSERT_GT(d.packets.size(), before);
  for (size_t i = 0; i < before; ++i) EXPECT_EQ(d.packets[i], packet_bytes(i, sizes[i]));
  EXPECT_EQ(d.packets[before], kHoleMark);
  ASSERT_EQ(pages[3].flags() & 1, 1);
  // After the hole come whole packets only, each equal to its original.
  for (size_t k = before + 1; k < d.packets.size(); ++k) {
    size_t orig = k - before - 1 + packets_ending_before(3) + 1;
    ASSERT_LT(orig, sizes.size());
    EXPECT_EQ(d.packets[k], packet_bytes(orig, sizes[orig])) << k;
  }
  EXPECT_EQ(d.packets.size(), before + 1 + sizes.size() - (packets_ending_before(3) + 1));
}

TEST(StreamDecode, PagesZeroAndTwo) {
  // Small packets, one packet per page: pagein of pages 0 and 2 gives
  // packet 0, -1, packet 2.
  ogg_stream_context enc;
  ogg_stream_init(&enc, 7);
  std::vector<Page> pages;
  ogg_page og;
  for (int i = 0; i < 3; ++i) {
    Bytes data = packet_bytes(static_cast<size_t>(i), 50);
    ogg_packet op{data.data(), 50, i == 0, i == 2, i * 10, i};
    ogg_stream_packetin(&enc, &op);
    ASSERT_EQ(ogg_stream_flush(&enc, &og), 1);
    pages.push_back(copy_page(og));
  }
  ogg_stream_clear(&enc);

  ogg_stream_context os;
  ogg_stream_init(&os, 7);
  auto feed = [&](Page &p) {
    ogg_page v{p.header.data(), static_cast<int32_t>(p.header.size()), p.body.data(),
               static_cast<int32_t>(p.body.size())};
    return ogg_stream_pagein(&os, &v);
  };
  EXPECT_EQ(feed(pages[0]), 0);
  EXPECT_EQ(feed(pages[2]), 0);
  ogg_packet op;
  // A peek with no packet reports readiness without consuming.
  EXPECT_EQ(ogg_stream_packetpeek(&os, nullptr), 1);
  EXPECT_EQ(ogg_stream_packetpeek(&os, &op), 1);
  EXPECT_EQ(op.size, 50);
  EXPECT_EQ(ogg_stream_packetout(&os, &op), 1);
  EXPECT_EQ(Bytes(op.payload, op.payload + op.size), packet_bytes(0, 50));
  EXPECT_NE(op.is_first, 0);
  // The hole is consumed by a peek too.
  EXPECT_EQ(ogg_stream_packetpeek(&os, nullptr), -1);
  EXPECT_EQ(ogg_stream_packetout(&os, &op), 1);
  EXPECT_EQ(Bytes(op.payload, op.payload + op.size), packet_bytes(2, 50));
  EXPECT_NE(op.is_last, 0);
  EXPECT_EQ(op.granule, 20);
  EXPECT_EQ(op.sequence, 2);
  EXPECT_EQ(ogg_stream_packetout(&os, &op), 0);
  EXPECT_EQ(ogg_stream_eos(&os), 1);

  // Another serial number or a higher version is refused.
  ogg_stream_reset_serialno(&os, 8);
  EXPECT_EQ(feed(pages[0]), -1);
  ogg_stream_reset_serialno(&os, 7);
  Page v1 = pages[0];
  v1.header[4] = 1;
  EXPECT_EQ(feed(v1), -1);
  // After a reset the first page never counts as a hole.
  EXPECT_EQ(feed(pages[1]), 0);
  EXPECT_EQ(ogg_stream_packetout(&os, &op), 1);
  EXPECT_EQ(Bytes(op.payload, op.payload + op.size), packet_bytes(1, 50));
  // Straight after init, a first page numbered other than 0 is a hole.
  ogg_stream_clear(&os);
  ogg_stream_init(&os, 7);
  EXPECT_EQ(feed(pages[1]), 0);
  EXPECT_EQ(ogg_stream_packetout(&os, &op), -1);
  EXPECT_EQ(ogg_stream_packetout(&os, &op), 1);
  ogg_stream_clear(&os);
}

// Builds one page by hand.
Page make_page(int32_t serial, uint32_t pageno, int flags, int64_t granule,
               const std::vector<int> &lacing) {
  Page p;
  p.header = {'O', 'g', 'g', 'S', 0, static_cast<unsigned char>(flags)};
  for (int i = 0; i < 8; ++i) p.header.push_back(static_cast<unsigned char>(static_cast<uint64_t>(granule) >> (8 * i)));
  for (int i = 0; i < 4; ++i) p.header.push_back(static_cast<unsigned char>(static_cast<uint32_t>(serial) >> (8 * i)));
  for (int i = 0; i < 4; ++i) p.header.push_back(static_cast<unsigned char>(pageno >> (8 * i)));
  for (int i = 0; i < 4; ++i) p.header.push_back(0);
  p.header.push_back(static_cast<unsigned char>(lacing.size()));
  size_t body = 0;
  for (int v : lacing) {
    p.header.push_back(static_cast<unsigned char>(v));
    body += static_cast<size_t>(v);
  }
  for (size_t i = 0; i < body; ++i) p.body.push_back(static_cast<unsigned char>(pageno * 16 + i));
  ogg_page og{p.header.data(), static_cast<int32_t>(p.header.size()), p.body.data(),
              static_cast<int32_t>(p.body.size())};
  ogg_page_checksum_set(&og);
  return p;
}

TEST(StreamDecode, ContinuationAfterCompletePacketIsSkipped) {
  // Page 1 is marked continued although page 0 ended with a complete
  // packet: its leading continuation segments belong to nothing we hold.
  ogg_stream_context os;
  ogg_stream_init(&os, 1);
  Page p0 = make_page(1, 0, 0x02, 5, {10});
  Page p1 = make_page(1, 1, 0x01, 9, {255, 20, 30});
  for (Page *p : {&p0, &p1}) {
    ogg_page og{p->header.data(), static_cast<int32_t>(p->header.size()), p->body.data(),
                static_cast<int32_t>(p->body.size())};
    ASSERT_EQ(ogg_stream_pagein(&os, &og), 0);
  }
  ogg_packet op;
  ASSERT_EQ(ogg_stream_packetout(&os, &op), 1);
  EXPECT_EQ(op.size, 10);
  ASSERT_EQ(ogg_stream_packetout(&os, &op), 1);
  EXPECT_EQ(op.size, 30);
  EXPECT_EQ(op.payload[0], p1.body[275]);
  EXPECT_EQ(op.granule, 9);
  EXPECT_EQ(ogg_stream_packetout(&os, &op), 0);
  ogg_stream_clear(&os);
}

TEST(StreamDecode, SequenceNumberWraps) {
  // Page numbers near the top of the 32-bit range advance without overflow.
  ogg_stream_context os;
  ogg_stream_init(&os, 3);
  ogg_stream_reset_serialno(&os, 3);
  ogg_packet op;
  for (uint32_t no : {0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu}) {
    Page p = make_page(3, no, 0, 1, {4});
    ogg_page og{p.header.data(), static_cast<int32_t>(p.header.size()), p.body.data(),
                static_cast<int32_t>(p.body.size())};
    ASSERT_EQ(ogg_stream_pagein(&os, &og), 0);
    int r = ogg_stream_packetout(&os, &op);
    EXPECT_EQ(r, no == 0xFFFFFFFEu ? -1 : 1) << no;
  }
  ogg_stream_clear(&os);
}

TEST(StreamDecode, MalformedPageViews) {
  ogg_stream_context os;
  ogg_stream_init(&os, 1);
  Page p = make_page(1, 0, 0x02, 5, {10, 20});
  ogg_page og{p.header.data(), 20, p.body.data(), 30};
  EXPECT_EQ(ogg_stream_pagein(&os, &og), -1);  // header shorter than 27
  og = {p.header.data(), 28, p.body.data(), 30};
  EXPECT_EQ(ogg_stream_pagein(&os, &og), -1);  // segment table cut short
  og = {p.header.data(), 29, p.body.data(), 29};
  EXPECT_EQ(ogg_stream_pagein(&os, &og), -1);  // body shorter than the lacing says
  EXPECT_EQ(ogg_stream_pagein(&os, nullptr), -1);
  ogg_packet bad{nullptr, -1, 0, 0, 0, 0};
  EXPECT_EQ(ogg_stream_packetin(&os, &bad), -1);
  ogg_stream_clear(&os);
  EXPECT_EQ(ogg_stream_clear(nullptr), 0);
  EXPECT_EQ(ogg_stream_init(nullptr, 0), -1);
}

TEST(Capture, RealFiles) {
  std::filesystem::path dir = std::filesystem::path(ZYN_MEDIA_DIR) / "vorbis";
  ASSERT_TRUE(std::filesystem::exists(dir)) << "no media in " << dir.string();
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".oga" && e.path().extension() != ".ogg") continue;
    std::ifstream in(e.path(), std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++files;
    ogg_sync_context oy;
    ogg_sync_init(&oy);
    std::memcpy(ogg_sync_buffer(&oy, static_cast<int32_t>(data.size())), data.data(), data.size());
    ogg_sync_wrote(&oy, static_cast<int32_t>(data.size()));
    ogg_page og;
    ogg_stream_context os{};
    bool have_stream = false;
    int64_t expect_seq = 0, bytes = 0;
    int r;
    while ((r = ogg_sync_pageout(&oy, &og)) != 0) {
      ASSERT_EQ(r, 1) << e.path();
      bytes += og.header_size + og.body_size;
      if (!have_stream) {
        ASSERT_NE(ogg_page_bos(&og), 0);
        ogg_stream_init(&os, ogg_page_serialno(&og));
        have_stream = true;
      }
      if (ogg_page_serialno(&og) != os.serial) continue;
      ASSERT_EQ(ogg_stream_pagein(&os, &og), 0);
      ogg_packet op;
      int pr;
      while ((pr = ogg_stream_packetout(&os, &op)) != 0) {
        ASSERT_EQ(pr, 1);
        EXPECT_EQ(op.sequence, expect_seq++);
        if (op.sequence == 0) {
          EXPECT_NE(op.is_first, 0);
          ASSERT_GE(op.size, 7);
          EXPECT_EQ(std::memcmp(op.payload + 1, "vorbis", 6), 0);
        }
      }
    }
    EXPECT_EQ(bytes, static_cast<int64_t>(data.size())) << e.path();
    EXPECT_GT(expect_seq, 3) << e.path();
    EXPECT_EQ(ogg_stream_eos(&os), 1) << e.path();
    ogg_stream_clear(&os);
    ogg_sync_clear(&oy);
  }
  EXPECT_GT(files, 0);
}

}  // namespace
