// TIFF codec and directory-walk speed. Peers: zlib called directly on the
// same strips (Deflate), zlib inflate and a plain copy of the decoded bytes
// (LZW decoding), zlib's fastest level (LZW encoding), and a hand-written
// walk of the directory chain (opening a file of 10,000 directories), and
// zlib inflate of the same bilevel page stored as Deflate (Group 4 decoding).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "tagrim/tagrim.h"
#include "tagrim/tests/memfile.h"

using tagrim_test::MemFile;

namespace {

// The image is cut into 1024 / 64 = 16 strips with no remainder, and at one byte per pixel each
// strip is 1024 * 64 = 65536 bytes. Changing kRows to a value that does not divide kH would leave
// rows outside the kStrips loops.
constexpr uint32_t kW = 1024, kH = 1024, kRows = 64;
constexpr size_t kStrip = (size_t)kW * kRows;
constexpr uint32_t kStrips = kH / kRows;

// A photographic-like 8-bit image: smooth gradients with sensor noise.
const std::vector<uint8_t> &image() {
  // Built on the first call and shared by every later one. The fixed seed gives the same pixels in
  // each run, so timings can be compared between runs.
  static std::vector<uint8_t> img = [] {
    std::vector<uint8_t> v((size_t)kW * kH);
    std::mt19937 rng(1);
    // The sum passes 255 and the cast wraps it modulo 256. At x = 1023, y = 1023 it is 255 + 341 +
    // 209 = 805 before the noise, stored as 37, so the gradients repeat as bands. The noise adds 0
    // to 4.
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x)
        v[(size_t)y * kW + x] = (uint8_t)((x / 4 + y / 3 + (x * y) / 5000) + (rng() % 5));
    return v;
  }();
  return img;
}

// Drops each warning, so message output does not take part in the timings. write_file installs it
// and nobody puts the old handler back.
void quiet(const char *, const char *, va_list) {}

// Encodes image() strip by strip into a memory file and returns it after TIFFClose, when its bytes
// are complete. The tags go in before the first strip because the strip layout and the codec
// follow from them.
MemFile write_file(int comp) {
  TIFFSetWarningHandler(quiet);
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRows);
  TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
  // image() hands out shared constant bytes, so each strip is passed to the encoder from this
  // private copy. The copying counts towards the timed encode cases.
  std::vector<uint8_t> strip(kStrip);
  for (uint32_t s = 0; s < kStrips; ++s) {
    std::memcpy(strip.data(), image().data() + s * kStrip, kStrip);
    TIFFWriteEncodedStrip(t, s, strip.data(), (tsize_t)kStrip);
  }
  TIFFWriteDirectory(t);
  TIFFClose(t);
  return f;
}

// Opens the file anew on each call, so decode timings include reading the header and directory.
// The caller must size out to the whole image, since strips are written straight into it.
void read_all(MemFile &f, std::vector<uint8_t> &out) {
  TIFF *t = f.open("r");
  // Strip s lands at s * 65536; the last one, 15, covers 983040 up to 1048576, exactly the end of
  // the image.
  for (uint32_t s = 0; s < kStrips; ++s) TIFFReadEncodedStrip(t, s, out.data() + s * kStrip, (tsize_t)kStrip);
  TIFFClose(t);
}

// Compresses the same 64-row cuts as write_file, each as a separate zlib stream, so neither side
// can find matches across a strip border.
std::vector<std::vector<uint8_t>> zlib_strips(int level) {
  std::vector<std::vector<uint8_t>> out(kStrips);
  for (uint32_t s = 0; s < kStrips; ++s) {
    // n goes in as the room available and comes back as the compressed length. The second resize
    // trims the vector to it, which lets deflate_decode_peer pass z[s].size() as the input length.
    uLongf n = compressBound(kStrip);
    out[s].resize(n);
    compress2(out[s].data(), &n, image().data() + s * kStrip, kStrip, level);
    out[s].resize(n);
  }
  return out;
}

// Counts uncompressed bytes, 1048576 per iteration, whatever the codec produced. Both sides of a
// pair thus report throughput on the same scale.
void set_bytes(benchmark::State &st) {
  st.SetBytesProcessed(st.iterations() * (int64_t)image().size());
}

// The timed part is the whole of write_file: creating the memory file, setting tags, encoding and
// writing the directory. The peer only compresses.
void deflate_encode_ours(benchmark::State &st) {
  for (auto _ : st) {
    MemFile f = write_file(COMPRESSION_DEFLATE);
    benchmark::DoNotOptimize(f.data.data());
  }
  set_bytes(st);
}
void deflate_encode_peer(benchmark::State &st) {
  for (auto _ : st) {
    auto z = zlib_strips(Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(z.data());
  }
  set_bytes(st);
}

void deflate_decode_ours(benchmark::State &st) {
  // Encoding happens once, ahead of the loop, so only read_all is timed.
  MemFile f = write_file(COMPRESSION_DEFLATE);
  std::vector<uint8_t> out(image().size());
  for (auto _ : st) {
    read_all(f, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(st);
}
void deflate_decode_peer(benchmark::State &st) {
  auto z = zlib_strips(Z_DEFAULT_COMPRESSION);
  std::vector<uint8_t> out(image().size());
  for (auto _ : st) {
    for (uint32_t s = 0; s < kStrips; ++s) {
      // uncompress overwrites n with the length it produced, so the room available is set again
      // for each strip.
      uLongf n = kStrip;
      uncompress(out.data() + s * kStrip, &n, z[s].data(), z[s].size());
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(st);
}

void lzw_decode_ours(benchmark::State &st) {
  MemFile f = write_file(COMPRESSION_LZW);
  std::vector<uint8_t> out(image().size());
  for (auto _ : st) {
    read_all(f, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(st);
}
// Runs the same inflate work again so that the LZW pair has a peer row under its own name.
void lzw_decode_peer(benchmark::State &st) { deflate_decode_peer(st); }

// The LZW timing once more, registered under a second name to stand beside the plain copy.
void lzw_decode_vs_copy_ours(benchmark::State &st) { lzw_decode_ours(st); }
void lzw_decode_vs_copy_peer(benchmark::State &st) {
  std::vector<uint8_t> out(image().size());
  for (auto _ : st) {
    std::memcpy(out.data(), image().data(), out.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop a memcpy whose result
    // is otherwise unused.
    benchmark::ClobberMemory();
  }
  set_bytes(st);
}

void lzw_encode_ours(benchmark::State &st) {
  for (auto _ : st) {
    MemFile f = write_file(COMPRESSION_LZW);
    benchmark::DoNotOptimize(f.data.data());
  }
  set_bytes(st);
}
void lzw_encode_peer(benchmark::State &st) {
  for (auto _ : st) {
    auto z = zlib_strips(1);
    benchmark::DoNotOptimize(z.data());
  }
  set_bytes(st);
}

// 10,000 one-pixel directories.
const MemFile &many_dirs() {
  // Built once and handed out as const. The cases below copy it before their loops and work on
  // that private copy.
  static MemFile f = [] {
    MemFile m;
    TIFF *t = m.open("w");
    for (int i = 0; i < 10000; ++i) {
      // TIFFWriteDirectory finishes one directory and starts an empty one, so the tags are set
      // again on each turn.
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1u);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
      uint8_t px = (uint8_t)i;
      TIFFWriteEncodedStrip(t, 0, &px, 1);
      TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return m;
  }();
  return f;
}

void dir_walk_10000_ours(benchmark::State &st) {
  MemFile f = many_dirs();
  for (auto _ : st) {
    TIFF *t = f.open("r");
    // Opening has already loaded the first directory, so the count starts at 1 and 9999 successful
    // reads bring it to 10000.
    int n = 1;
    while (TIFFReadDirectory(t)) ++n;
    benchmark::DoNotOptimize(n);
    TIFFClose(t);
  }
  st.SetItemsProcessed(st.iterations() * 10000);
}
// The peer reads every directory's entries and link by hand.
void dir_walk_10000_peer(benchmark::State &st) {
  // Follows the classic TIFF layout: the first directory's offset is at byte 4, and each directory
  // is a 2-byte count, 12 bytes per entry and a 4-byte link. With off = 8 and 10 entries, the
  // entries start at 10 and the link is at 130. Numbers are read in the host's byte order, so the
  // file must be stored in that order.
  MemFile f = many_dirs();
  const std::vector<uint8_t> &d = f.data;
  for (auto _ : st) {
    uint32_t off, n = 0, sum = 0;
    std::memcpy(&off, &d[4], 4);
    std::vector<uint8_t> entries;
    // A link of zero ends the chain. The vector sits outside the loop so that its storage is
    // reused from one directory to the next.
    while (off && off + 2 <= d.size()) {
      uint16_t count;
      std::memcpy(&count, &d[off], 2);
      entries.assign(d.begin() + off + 2, d.begin() + off + 2 + 12 * count);
      // Adding the first byte of each entry gives the copied entries a use, so the work cannot be
      // optimised away.
      for (uint16_t i = 0; i < count; ++i) sum += entries[12 * i];
      std::memcpy(&off, &d[off + 2 + 12 * count], 4);
      ++n;
    }
    benchmark::DoNotOptimize(sum + n);
  }
  st.SetItemsProcessed(st.iterations() * 10000);
}

// Selects each directory by number in rising order. If every call walked the chain from the start,
// the loop would take about 50 million steps (0 + 1 + ... + 9999), so this case shows how lookup
// by index scales.
void dir_index_10000_ours(benchmark::State &st) {
  MemFile f = many_dirs();
  for (auto _ : st) {
    TIFF *t = f.open("r");
    for (int i = 0; i < 10000; i += 1) TIFFSetDirectory(t, (tdir_t)i);
    TIFFClose(t);
  }
  st.SetItemsProcessed(st.iterations() * 10000);
}
// The yardstick is the library's own sequential walk: indexing is compared with simply reading the
// directories in order.
void dir_index_10000_peer(benchmark::State &st) { dir_walk_10000_ours(st); }

// A bilevel fax page, 1728 x 2200: lines of text, 24 rows each with 12
// rows of spacing, whose marks keep their place from row to row with small
// changes, as glyph strokes do.
constexpr uint32_t kFaxW = 1728, kFaxH = 2200, kFaxRows = 128;
// 1728 / 8 = 216 bytes, with no padding bits at the end of a row.
constexpr size_t kFaxRowBytes = kFaxW / 8;
const std::vector<uint8_t> &fax_page() {
  static std::vector<uint8_t> img = [] {
    std::vector<uint8_t> v(kFaxRowBytes * kFaxH);
    std::mt19937 rng(7);
    std::vector<std::pair<uint32_t, uint32_t>> marks;  // start, length
    // Marks fall on rows 100 to 2099, leaving 100 blank rows at the top and at the bottom.
    for (uint32_t y = 100; y + 100 < kFaxH; ++y) {
      // Text lines repeat every 36 rows: rows 100 to 123 carry marks, 124 to 135 stay blank, and
      // 136 starts the next line.
      const uint32_t in_line = (y - 100) % 36;
      if (in_line >= 24) continue;
      if (in_line == 0) {
        marks.clear();
        // The body advances x, by a gap of 2 to 10 and a mark of 1 to 5. A mark starts at 1627 at
        // the latest, so even at full width it ends well inside the 1728-pixel row.
        for (uint32_t x = 100; x < kFaxW - 110;) {
          x += 2 + rng() % 9;
          uint32_t len = 1 + rng() % 5;
          marks.push_back({x, len});
          x += len;
        }
      }
      for (auto &m : marks) {
        // m is a reference, so a new width lasts into the following rows until it changes again.
        if (rng() % 8 == 0) m.second = 1 + rng() % 5;  // the stroke changes width
        // The leftmost pixel is the top bit: i = 10 sets 0x20 in byte 1. OR lets a widened mark
        // run into its neighbour without clearing anything.
        for (uint32_t i = m.first; i < m.first + m.second; ++i) v[y * kFaxRowBytes + i / 8] |= (uint8_t)(0x80 >> (i % 8));
      }
    }
    return v;
  }();
  return img;
}

MemFile write_fax_page(int comp) {
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kFaxW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kFaxH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  // Set bits mean black, which is how fax_page draws its marks.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kFaxRows);
  TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
  const std::vector<uint8_t> &page = fax_page();
  for (uint32_t y = 0, s = 0; y < kFaxH; y += kFaxRows, ++s) {
    // 2200 rows make 17 full strips of 128 and a last one of 24, which is 24 * 216 = 5184 bytes.
    const uint32_t rows = std::min(kFaxRows, kFaxH - y);
    std::vector<uint8_t> strip(page.begin() + y * kFaxRowBytes, page.begin() + (y + rows) * kFaxRowBytes);
    TIFFWriteEncodedStrip(t, s, strip.data(), (tsize_t)strip.size());
  }
  TIFFWriteDirectory(t);
  TIFFClose(t);
  return f;
}

void read_fax_page(MemFile &f, std::vector<uint8_t> &out) {
  TIFF *t = f.open("r");
  // The strip count comes from the file, and a size of -1 asks for the whole strip, so the short
  // last strip needs no special case. It starts at 17 * 128 * 216 = 470016 and ends at 475200, the
  // page size.
  const uint32_t strips = TIFFNumberOfStrips(t);
  for (uint32_t s = 0; s < strips; ++s)
    TIFFReadEncodedStrip(t, s, out.data() + (size_t)s * kFaxRows * kFaxRowBytes, -1);
  TIFFClose(t);
}

// Group 4 decoding of the page; the peer inflates the page's Deflate strips.
void g4_decode_ours(benchmark::State &st) {
  MemFile f = write_fax_page(COMPRESSION_CCITTFAX4);
  std::vector<uint8_t> out(fax_page().size());
  // One untimed decode checks that the page survives the round trip bit for bit. After
  // SkipWithError the timed loop does not run, so a wrong decoder yields an error and no speed.
  read_fax_page(f, out);
  if (out != fax_page()) st.SkipWithError("Group 4 round trip differs");
  for (auto _ : st) {
    read_fax_page(f, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(st.iterations() * (int64_t)fax_page().size());
}
void g4_decode_peer(benchmark::State &st) {
  // Read through the same read_fax_page as the Group 4 file, so opening and strip handling cost
  // both sides alike and the codec makes the difference.
  MemFile f = write_fax_page(COMPRESSION_ADOBE_DEFLATE);
  std::vector<uint8_t> out(fax_page().size());
  for (auto _ : st) {
    read_fax_page(f, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(st.iterations() * (int64_t)fax_page().size());
}

}  // namespace

// Both halves of a pair share the name before the slash, so a report can be matched up by that
// prefix.
BENCHMARK(deflate_encode_ours)->Name("deflate_encode/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(deflate_encode_peer)->Name("deflate_encode/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(deflate_decode_ours)->Name("deflate_decode/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(deflate_decode_peer)->Name("deflate_decode/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(lzw_decode_ours)->Name("lzw_decode/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(lzw_decode_peer)->Name("lzw_decode/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(lzw_decode_vs_copy_ours)->Name("lzw_decode_vs_copy/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(lzw_decode_vs_copy_peer)->Name("lzw_decode_vs_copy/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(lzw_encode_ours)->Name("lzw_encode/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(lzw_encode_peer)->Name("lzw_encode/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(dir_walk_10000_ours)->Name("dir_walk_10000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(dir_walk_10000_peer)->Name("dir_walk_10000/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(dir_index_10000_ours)->Name("dir_index_10000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(dir_index_10000_peer)->Name("dir_index_10000/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(g4_decode_ours)->Name("g4_decode/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(g4_decode_peer)->Name("g4_decode/peer")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
