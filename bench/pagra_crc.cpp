// Page checksum and page capture throughput.
//   crc_4k:      our checksum kernel vs a plain one-lookup-per-byte table loop
//   capture_4k:  sync buffer fill + page capture with checksum check over a
//                stream of 4 KiB pages vs memcpy of the same bytes
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "pagra/crc.h"
#include "pagra/pagra.h"

namespace {

// Table for a CRC taken most significant bit first, with polynomial 0x04C11DB7, as Ogg page
// checksums use.
struct PlainTable {
  uint32_t t[256];
  PlainTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      // Divides one byte by the polynomial, bit by bit. For i = 1 the set bit reaches the top
      // after seven shifts, and the eighth shifts it out and leaves t[1] = 0x04C11DB7.
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
  }
  // Starts from zero and applies no final inversion, which matches the zero passed to crc_update
  // in the other benchmark. Empty input returns 0.
  uint32_t run(const unsigned char *p, size_t n) const {
    uint32_t crc = 0;
    // The byte about to be shifted out of the CRC is combined with the input byte to pick the
    // entry; both are below 256, so the index stays inside the table.
    for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ t[(crc >> 24) ^ p[i]];
    return crc;
  }
};

std::vector<unsigned char> random_bytes(size_t n) {
  std::vector<unsigned char> b(n);
  uint32_t x = 12345;
  for (auto &c : b) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<unsigned char>(x >> 24);
  }
  return b;
}

// About 4 MiB of pages with 4080-byte bodies.
const std::vector<unsigned char> &page_stream() {
  // Built once, on the first call, and then shared by both capture benchmarks, so they work on
  // identical bytes.
  static std::vector<unsigned char> s = [] {
    std::vector<unsigned char> out;
    ogg_stream_context os;
    ogg_stream_init(&os, 1);
    // Ogg laces a packet in segments of 255 bytes, and 4079 is fifteen of 255 plus one of 254, so
    // 16 segments are enough. A packet of 4080 would need a seventeenth, empty one to mark its
    // end.
    std::vector<unsigned char> data = random_bytes(4080 - 1);
    ogg_page og;
    for (int i = 0; i < 1024; ++i) {
      ogg_packet op{data.data(), static_cast<int32_t>(data.size()), i == 0, 0, i, i};
      ogg_stream_packetin(&os, &op);
      // Flushing after each packet forces a page out at once instead of letting packets collect
      // into larger pages. The header and body are copied out before the stream is touched again,
      // since og points into its memory.
      while (ogg_stream_flush(&os, &og) > 0) {
        out.insert(out.end(), og.header_ptr, og.header_ptr + og.header_size);
        out.insert(out.end(), og.body_ptr, og.body_ptr + og.body_size);
      }
    }
    ogg_stream_clear(&os);
    return out;
  }();
  return s;
}

void BM_crc_ours(benchmark::State &st) {
  auto buf = random_bytes(4096);
  for (auto _ : st) benchmark::DoNotOptimize(pagra::crc_update(0, buf.data(), buf.size()));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 4096);
}

void BM_crc_peer(benchmark::State &st) {
  auto buf = random_bytes(4096);
  // Static, so the table is built once and before the timed loop.
  static PlainTable table;
  for (auto _ : st) benchmark::DoNotOptimize(table.run(buf.data(), buf.size()));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 4096);
}

void BM_capture_ours(benchmark::State &st) {
  const auto &s = page_stream();
  ogg_sync_context oy;
  // One sync context serves the whole run, so its buffer can be reused between iterations. The
  // stream ends on a page boundary, so an iteration leaves no partial page for the next.
  ogg_sync_init(&oy);
  const size_t chunk = 65536;
  for (auto _ : st) {
    int pages = 0;
    // A 64 KiB chunk does not end on a page boundary in general; the sync layer holds the cut page
    // until the next chunk completes it.
    for (size_t pos = 0; pos < s.size(); pos += chunk) {
      size_t n = std::min(chunk, s.size() - pos);
      // The order matters: ask for room for n bytes, fill it, then report how many were written.
      // Pages can be taken out only after that report.
      unsigned char *b = ogg_sync_buffer(&oy, static_cast<int32_t>(n));
      std::memcpy(b, s.data() + pos, n);
      ogg_sync_wrote(&oy, static_cast<int32_t>(n));
      ogg_page og;
      while (ogg_sync_pageout(&oy, &og) > 0) ++pages;
    }
    benchmark::DoNotOptimize(pages);
  }
  ogg_sync_clear(&oy);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(s.size()));
}

void BM_capture_peer(benchmark::State &st) {
  const auto &s = page_stream();
  // Must hold at least one full chunk, since each copy starts at the beginning of the buffer.
  std::vector<unsigned char> dst(65536 + 4096);
  const size_t chunk = 65536;
  for (auto _ : st) {
    for (size_t pos = 0; pos < s.size(); pos += chunk) {
      size_t n = std::min(chunk, s.size() - pos);
      std::memcpy(dst.data(), s.data() + pos, n);
      benchmark::ClobberMemory();
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(s.size()));
}

}  // namespace

BENCHMARK(BM_crc_ours)->Name("crc_4k/ours");
BENCHMARK(BM_crc_peer)->Name("crc_4k/peer");
BENCHMARK(BM_capture_ours)->Name("capture_4k_pages/ours");
BENCHMARK(BM_capture_peer)->Name("capture_4k_pages/peer");

BENCHMARK_MAIN();
