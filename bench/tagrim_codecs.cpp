// TIFF codec and directory-walk speed. Peers: zlib called directly on the
// same strips (Deflate), zlib inflate and a plain copy of the decoded bytes
// (LZW decoding), zlib's fastest level (LZW encoding), and a hand-written
// walk of the directory chain (opening a file of 10,000 directories), and
// zlib inflate of the same bilevel page stored as Deflate (Group 4 decoding),
// zlib inflate of the same PixarLog strips alone (PixarLog decoding) and a
// copy of the decoded bytes (LogLuv 32-bit pixels to float X, Y, Z), and
// pictal decoding each JPEG strip joined with JPEGTables as a plain JPEG
// file (JPEG in TIFF decoding).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"
#include "pictal/pictal.h"
#include "tagrim/tagrim.h"
#include "tagrim/tests/memfile.h"

using tagrim_test::MemFile;

namespace {

// The height must be a whole multiple of the strip rows, because the strip count below is a
// truncating division and every strip is handled as a full one. Here 1024 / 64 gives 16 strips of
// 1024 * 64 = 65,536 bytes.
constexpr uint32_t kW = 1024, kH = 1024, kRows = 64;
constexpr size_t kStrip = (size_t)kW * kRows;
constexpr uint32_t kStrips = kH / kRows;

// A photographic-like 8-bit image: smooth gradients with sensor noise.
const std::vector<uint8_t> &image() {
  // Built on the first call and shared by every later one, so all cases work on identical pixels.
  static std::vector<uint8_t> img = [] {
    std::vector<uint8_t> v((size_t)kW * kH);
    // The fixed seed makes the noise, and so the compressed sizes, repeat from run to run.
    std::mt19937 rng(1);
    // The sum goes past 255 and the cast keeps it modulo 256, so the gradient has sharp wrap edges
    // as well as smooth parts. At x = y = 1023 it is 255 + 341 + 209 = 805, stored as 37 before
    // noise.
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x)
        v[(size_t)y * kW + x] = (uint8_t)((x / 4 + y / 3 + (x * y) / 5000) + (rng() % 5));
    return v;
  }();
  return img;
}

// Drops every warning, so that no message output is timed or mixed into the benchmark report.
void quiet(const char *, const char *, va_list) {}

// Builds a complete single-directory file in memory: tags first, since they fix the strip layout
// and codec, then the strips in order, then the directory. The handle is closed before the MemFile
// is returned, so the caller gets finished bytes that it can reopen for reading.
MemFile write_file(int comp) {
  TIFFSetWarningHandler(quiet);
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRows);
  TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
  // The write call takes a non-const pointer, so each strip is copied out of the shared image into
  // this buffer first. The encoding cases time that copy too.
  std::vector<uint8_t> strip(kStrip);
  for (uint32_t s = 0; s < kStrips; ++s) {
    std::memcpy(strip.data(), image().data() + s * kStrip, kStrip);
    TIFFWriteEncodedStrip(t, s, strip.data(), (tsize_t)kStrip);
  }
  TIFFWriteDirectory(t);
  TIFFClose(t);
  return f;
}

// Opens, decodes and closes on each call, so the decoding cases also time the parsing of the
// directory. The output must already hold all 16 strips, 1,048,576 bytes, because strip s is
// written straight to offset s * 65,536.
void read_all(MemFile &f, std::vector<uint8_t> &out) {
  TIFF *t = f.open("r");
  for (uint32_t s = 0; s < kStrips; ++s) TIFFReadEncodedStrip(t, s, out.data() + s * kStrip, (tsize_t)kStrip);
  TIFFClose(t);
}

// Compresses the image in the same 65,536-byte pieces as the TIFF strips, each as its own zlib
// stream. Longer pieces would give zlib more history to match against and make the comparison
// uneven.
std::vector<std::vector<uint8_t>> zlib_strips(int level) {
  std::vector<std::vector<uint8_t>> out(kStrips);
  for (uint32_t s = 0; s < kStrips; ++s) {
    // n is the buffer's capacity going in and the compressed length coming out. compressBound
    // covers the worst case, so incompressible data fits as well.
    uLongf n = compressBound(kStrip);
    out[s].resize(n);
    compress2(out[s].data(), &n, image().data() + s * kStrip, kStrip, level);
    // Trimming to the real length matters to the decoding peer, which passes size() to uncompress
    // as the input length.
    out[s].resize(n);
  }
  return out;
}

// Rates count uncompressed pixels, 1 MiB per iteration, on both sides of a pair. Counting
// compressed bytes would make the figure depend on how well each codec packs the image.
void set_bytes(benchmark::State &st) {
  st.SetBytesProcessed(st.iterations() * (int64_t)image().size());
}

// Each iteration writes a new file from nothing, so the time covers the tags, the strip copies and
// the directory as well as the compression.
void deflate_encode_ours(benchmark::State &st) {
  for (auto _ : st) {
    MemFile f = write_file(COMPRESSION_DEFLATE);
    benchmark::DoNotOptimize(f.data.data());
  }
  set_bytes(st);
}
// Z_DEFAULT_COMPRESSION lets zlib choose its usual balance of speed and size. No container is
// written here, only the 16 streams.
void deflate_encode_peer(benchmark::State &st) {
  for (auto _ : st) {
    auto z = zlib_strips(Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(z.data());
  }
  set_bytes(st);
}

// The file is written once outside the timed loop, and the loop then decodes it repeatedly into
// the same buffer, so no allocation of the output is timed.
void deflate_decode_ours(benchmark::State &st) {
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
      // uncompress overwrites n with the number of bytes produced, so the capacity has to be set
      // again for each strip.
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
// zlib has no LZW decoder, so the baseline is inflate on the same pixels. Calling the Deflate peer
// keeps the two baselines identical.
void lzw_decode_peer(benchmark::State &st) { deflate_decode_peer(st); }

// The same work as lzw_decode_ours under a second name, so that it can also be paired with the
// plain copy below.
void lzw_decode_vs_copy_ours(benchmark::State &st) { lzw_decode_ours(st); }
void lzw_decode_vs_copy_peer(benchmark::State &st) {
  std::vector<uint8_t> out(image().size());
  for (auto _ : st) {
    std::memcpy(out.data(), image().data(), out.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume that the copied bytes are read elsewhere. Without it, a repeated
    // copy of unchanging data could be reduced or removed.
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
    // Level 1 is zlib's Z_BEST_SPEED. The strips are cut as in the default-level case, so only the
    // effort per strip differs.
    auto z = zlib_strips(1);
    benchmark::DoNotOptimize(z.data());
  }
  set_bytes(st);
}

// 10,000 one-pixel directories.
const MemFile &many_dirs() {
  // Writing 10,000 directories is costly, so the file is made once and kept. Callers take a copy,
  // because the shared one is const and they open theirs.
  static MemFile f = [] {
    MemFile m;
    TIFF *t = m.open("w");
    // The size and depth tags are set again in each pass, since every TIFFWriteDirectory finishes
    // one directory and the next one needs its own.
    for (int i = 0; i < 10000; ++i) {
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1u);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
      // Only the low eight bits of the index are kept, so directory 300 holds the pixel value 44.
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
    // The count starts at 1 because opening the file has already read the first directory.
    // TIFFReadDirectory then returns 0 once there is no next one, which leaves n at 10,000.
    int n = 1;
    while (TIFFReadDirectory(t)) ++n;
    benchmark::DoNotOptimize(n);
    TIFFClose(t);
  }
  // One item is one directory. The constant has to follow the loop count in many_dirs if that
  // changes.
  st.SetItemsProcessed(st.iterations() * 10000);
}
// The peer reads every directory's entries and link by hand.
void dir_walk_10000_peer(benchmark::State &st) {
  // Walks a classic TIFF chain. Each directory is a 2-byte entry count, 12 bytes per entry and a
  // 4-byte offset of the next directory, where 0 ends the chain. Values are copied in host byte
  // order, so the file must have been written in that order.
  MemFile f = many_dirs();
  const std::vector<uint8_t> &d = f.data;
  for (auto _ : st) {
    uint32_t off, n = 0, sum = 0;
    // Bytes 4 to 7 of the header hold the offset of the first directory.
    std::memcpy(&off, &d[4], 4);
    std::vector<uint8_t> entries;
    while (off && off + 2 <= d.size()) {
      uint16_t count;
      std::memcpy(&count, &d[off], 2);
      // Copies the entries out as a reader would have to. The vector lives outside the inner loop,
      // so its storage is reused from one directory to the next.
      entries.assign(d.begin() + off + 2, d.begin() + off + 2 + 12 * count);
      // Adding one byte of each entry gives the copied data a use, so the compiler cannot drop the
      // copy.
      for (uint16_t i = 0; i < count; ++i) sum += entries[12 * i];
      // The link follows the last entry. With 10 entries it lies at off + 2 + 120 = off + 122.
      std::memcpy(&off, &d[off + 2 + 12 * count], 4);
      ++n;
    }
    benchmark::DoNotOptimize(sum + n);
  }
  st.SetItemsProcessed(st.iterations() * 10000);
}

// Selects each directory by number in ascending order on one open handle. A lookup that restarted
// from the head of the chain every time would make this quadratic, about 50 million steps for
// 10,000 directories.
void dir_index_10000_ours(benchmark::State &st) {
  MemFile f = many_dirs();
  for (auto _ : st) {
    TIFF *t = f.open("r");
    for (int i = 0; i < 10000; i += 1) TIFFSetDirectory(t, (tdir_t)i);
    TIFFClose(t);
  }
  st.SetItemsProcessed(st.iterations() * 10000);
}
// The baseline is the library's own sequential walk, so the ratio shows what selecting by number
// costs over simply reading on.
void dir_index_10000_peer(benchmark::State &st) { dir_walk_10000_ours(st); }

// A bilevel fax page, 1728 x 2200: lines of text, 24 rows each with 12
// rows of spacing, whose marks keep their place from row to row with small
// changes, as glyph strokes do.
constexpr uint32_t kFaxW = 1728, kFaxH = 2200, kFaxRows = 128;
// The width is a multiple of 8, so a row is exactly 216 bytes with no padding bits. The height is
// not a multiple of 128: there are 17 full strips and an eighteenth of 2200 - 2176 = 24 rows.
constexpr size_t kFaxRowBytes = kFaxW / 8;
const std::vector<uint8_t> &fax_page() {
  static std::vector<uint8_t> img = [] {
    // Zeroed bytes are a white page, as the file is written with PHOTOMETRIC_MINISWHITE. Set bits
    // are black.
    std::vector<uint8_t> v(kFaxRowBytes * kFaxH);
    std::mt19937 rng(7);
    std::vector<std::pair<uint32_t, uint32_t>> marks;  // start, length
    // Rows 100 to 2099 carry text and the rest are margins. The 2000 rows make 55 periods of 36
    // and a last line cut off after 20 rows.
    for (uint32_t y = 100; y + 100 < kFaxH; ++y) {
      const uint32_t in_line = (y - 100) % 36;
      if (in_line >= 24) continue;
      // The first row of a line of text lays out new marks, and the 23 rows below reuse them. That
      // likeness between neighbouring rows is what Group 4's two-dimensional coding exploits.
      if (in_line == 0) {
        marks.clear();
        // The bound leaves room for the largest step: x is at most 1617 on entry, so a mark starts
        // no later than 1627 and, at five pixels, ends by 1631, inside the 1728-pixel row.
        for (uint32_t x = 100; x < kFaxW - 110;) {
          x += 2 + rng() % 9;
          uint32_t len = 1 + rng() % 5;
          marks.push_back({x, len});
          x += len;
        }
      }
      for (auto &m : marks) {
        // The new width is stored in the mark, so it lasts into the following rows until it is
        // drawn again. A widened mark can run into its neighbour, which is harmless because the
        // bits are ORed in.
        if (rng() % 8 == 0) m.second = 1 + rng() % 5;  // the stroke changes width
        // The leftmost pixel is the top bit of its byte. Pixel 10 lands in byte 1 with the mask
        // 0x80 >> 2 = 0x20.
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
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kFaxRows);
  TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
  const std::vector<uint8_t> &page = fax_page();
  for (uint32_t y = 0, s = 0; y < kFaxH; y += kFaxRows, ++s) {
    // The last strip has only the rows that remain, 24 here. Taking 128 would read past the end of
    // the page.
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
  const uint32_t strips = TIFFNumberOfStrips(t);
  // The size -1 asks for the whole strip whatever its length, which suits the short last one.
  // Offsets still use the full strip size, 128 * 216 = 27,648 bytes, since only the last strip is
  // shorter.
  for (uint32_t s = 0; s < strips; ++s)
    TIFFReadEncodedStrip(t, s, out.data() + (size_t)s * kFaxRows * kFaxRowBytes, -1);
  TIFFClose(t);
}

// Group 4 decoding of the page; the peer inflates the page's Deflate strips.
void g4_decode_ours(benchmark::State &st) {
  MemFile f = write_fax_page(COMPRESSION_CCITTFAX4);
  std::vector<uint8_t> out(fax_page().size());
  // Group 4 is lossless, so one untimed decode must give back the page exactly. On a mismatch,
  // SkipWithError keeps the timed loop from running and the case is reported as an error.
  read_fax_page(f, out);
  if (out != fax_page()) st.SkipWithError("Group 4 round trip differs");
  for (auto _ : st) {
    read_fax_page(f, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(st.iterations() * (int64_t)fax_page().size());
}
void g4_decode_peer(benchmark::State &st) {
  // The same page goes through the same reader with only the compression tag changed. Both sides
  // therefore pay equally for opening the file and fetching strips, and the difference is the
  // codec.
  MemFile f = write_fax_page(COMPRESSION_ADOBE_DEFLATE);
  std::vector<uint8_t> out(fax_page().size());
  for (auto _ : st) {
    read_fax_page(f, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(st.iterations() * (int64_t)fax_page().size());
}

// ---- PixarLog and LogLuv ---------------------------------------------------------

constexpr uint32_t kLogW = 1024, kLogH = 1024, kLogRows = 32;

// A smooth RGB image with noise, as 8-bit samples.
const std::vector<uint8_t> &rgb_image() {
  static std::vector<uint8_t> img = [] {
    std::vector<uint8_t> v((size_t)kLogW * kLogH * 3);
    std::mt19937 rng(2);
    // The c * 40 term sets the channels apart. Sums wrap modulo 256 as in the grey image: the last
    // pixel's third channel is 204 + 146 + 80 = 430, stored as 174 before noise.
    for (uint32_t y = 0; y < kLogH; ++y)
      for (uint32_t x = 0; x < kLogW; ++x)
        for (uint32_t c = 0; c < 3; ++c)
          v[((size_t)y * kLogW + x) * 3 + c] = (uint8_t)(x / 5 + y / 7 + c * 40 + rng() % 3);
    return v;
  }();
  return img;
}

// Here fmt describes the samples in img, and pixel is the bytes per pixel in that format: 3 for
// 8-bit RGB, 12 for three floats. The two must agree, and img must hold 1024 * 1024 * pixel bytes.
// Any compression other than PixarLog is treated as LogLuv.
MemFile write_log_file(int comp, int fmt, const std::vector<uint8_t> &img, size_t pixel) {
  TIFFSetWarningHandler(quiet);
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kLogW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kLogH);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, comp == COMPRESSION_PIXARLOG ? PHOTOMETRIC_RGB : PHOTOMETRIC_LOGLUV);
  TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
  // The data format tag belongs to the codec, so it is set after the compression tag that selects
  // the codec and before any strip is written.
  TIFFSetField(t, comp == COMPRESSION_PIXARLOG ? TIFFTAG_PIXARLOGDATAFMT : TIFFTAG_VESKALOGDATAFMT, fmt);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kLogRows);
  const size_t strip = (size_t)kLogW * kLogRows * pixel;
  for (uint32_t s = 0; s < kLogH / kLogRows; ++s)
    TIFFWriteEncodedStrip(t, s, (tdata_t)(img.data() + s * strip), (tsize_t)strip);
  TIFFWriteDirectory(t);
  TIFFClose(t);
  return f;
}

// Decodes every strip in data format `fmt`.
void read_log_file(MemFile &f, int tag, int fmt, std::vector<uint8_t> &out) {
  // The requested format is set between opening the file and the first read, so that every strip
  // is decoded to it.
  TIFF *t = f.open("r");
  TIFFSetField(t, tag, fmt);
  const uint32_t strips = TIFFNumberOfStrips(t);
  // An even split works only because 1024 rows divide exactly into 32 strips of 32. For 8-bit RGB
  // that is 3,145,728 / 32 = 98,304 bytes each.
  const size_t strip = out.size() / strips;
  for (uint32_t s = 0; s < strips; ++s) TIFFReadEncodedStrip(t, s, out.data() + s * strip, (tsize_t)strip);
  TIFFClose(t);
}

// PixarLog strips decoded to 8-bit RGB; the peer inflates the same strips'
// data alone, one stream reset per strip.
void pixarlog_decode_ours(benchmark::State &st) {
  MemFile f = write_log_file(COMPRESSION_PIXARLOG, PIXARLOGDATAFMT_8BIT, rgb_image(), 3);
  std::vector<uint8_t> out(rgb_image().size());
  read_log_file(f, TIFFTAG_PIXARLOGDATAFMT, PIXARLOGDATAFMT_8BIT, out);
  // The logarithmic codes are not exact, so the check allows a difference of one level per byte
  // and asks that at least 99 percent of the bytes meet it.
  size_t same = 0;
  for (size_t i = 0; i < out.size(); ++i) same += std::abs((int)out[i] - (int)rgb_image()[i]) <= 1;
  if (same < out.size() * 99 / 100) st.SkipWithError("PixarLog round trip differs");
  for (auto _ : st) {
    read_log_file(f, TIFFTAG_PIXARLOGDATAFMT, PIXARLOGDATAFMT_8BIT, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(st.iterations() * (int64_t)out.size());
}
void pixarlog_decode_peer(benchmark::State &st) {
  MemFile f = write_log_file(COMPRESSION_PIXARLOG, PIXARLOGDATAFMT_8BIT, rgb_image(), 3);
  TIFF *t = f.open("r");
  // The compressed strips are pulled out before timing starts, so the loop measures inflate with
  // no TIFF reading around it.
  std::vector<std::vector<uint8_t>> raw(TIFFNumberOfStrips(t));
  for (uint32_t s = 0; s < raw.size(); ++s) {
    raw[s].resize((size_t)TIFFRawStripSize(t, s));
    TIFFReadRawStrip(t, s, raw[s].data(), (tsize_t)raw[s].size());
  }
  TIFFClose(t);
  // Inflated PixarLog data takes two bytes per sample, so a strip needs 1024 * 32 * 3 * 2 =
  // 196,608 bytes, twice its 8-bit size.
  const size_t codes = (size_t)kLogW * kLogRows * 3 * 2;
  std::vector<uint8_t> out(codes);
  z_stream z{};
  inflateInit(&z);
  for (auto _ : st) {
    for (auto &r : raw) {
      // A reset keeps the memory that inflateInit set up, so each strip starts a new stream
      // without paying for allocation.
      inflateReset(&z);
      z.next_in = r.data();
      z.avail_in = (uInt)r.size();
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      // With Z_FINISH and the whole output available, a complete stream ends in a single call. Any
      // result other than Z_STREAM_END means that the data was damaged or did not fit.
      if (inflate(&z, Z_FINISH) != Z_STREAM_END) st.SkipWithError("inflate failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  inflateEnd(&z);
  // Counts the 8-bit pixels that the strips stand for, not the larger inflated codes, to match the
  // other side of the pair.
  st.SetBytesProcessed(st.iterations() * (int64_t)rgb_image().size());
}

// X, Y, Z of a smooth high-dynamic-range image.
const std::vector<uint8_t> &xyz_image() {
  static std::vector<uint8_t> img = [] {
    std::vector<float> v((size_t)kLogW * kLogH * 3);
    for (uint32_t y = 0; y < kLogH; ++y)
      for (uint32_t x = 0; x < kLogW; ++x) {
        // Brightness doubles every 128 pixels, eight doublings across the row, with a 20 percent
        // ripple down the image. At x = 512, y = 0 it is 0.01 * 2^4 = 0.16.
        float Y = 0.01f * std::exp2((float)x / 128.0f) * (1.0f + 0.2f * std::sin((float)y / 40.0f));
        float* p = &v[((size_t)y * kLogW + x) * 3];
        // X and Z are multiples of Y that drift with the row and the column, so the colour varies
        // as well as the brightness.
        p[0] = Y * (0.8f + 0.3f * (float)y / kLogH);
        p[1] = Y;
        p[2] = Y * (1.1f - 0.4f * (float)x / kLogW);
      }
    std::vector<uint8_t> b(v.size() * 4);
    // The file helpers take byte vectors, so the floats are handed over as their raw bytes, four
    // per value.
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  }();
  return img;
}

// LogLuv 32-bit pixels decoded to float X, Y, Z; the peer copies the same
// number of bytes.
void logluv32_xyz_ours(benchmark::State &st) {
  MemFile f = write_log_file(COMPRESSION_VESKALOG, VESKALOGDATAFMT_FLOAT, xyz_image(), 12);
  std::vector<uint8_t> out(xyz_image().size());
  read_log_file(f, TIFFTAG_VESKALOGDATAFMT, VESKALOGDATAFMT_FLOAT, out);
  float y0, y1;
  // The offset is pixel 1000 of the first row, 12 bytes per pixel, plus 4 to reach Y. The format
  // is lossy, so a one percent error is accepted: Y is about 2.25 there, which allows about
  // 0.0225.
  std::memcpy(&y0, out.data() + 4 * 1000 * 3 + 4, 4);
  std::memcpy(&y1, xyz_image().data() + 4 * 1000 * 3 + 4, 4);
  if (std::fabs(y0 - y1) > 0.01f * y1) st.SkipWithError("LogLuv round trip differs");
  for (auto _ : st) {
    read_log_file(f, TIFFTAG_VESKALOGDATAFMT, VESKALOGDATAFMT_FLOAT, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(st.iterations() * (int64_t)out.size());
}
void logluv32_xyz_peer(benchmark::State &st) {
  std::vector<uint8_t> out(xyz_image().size());
  for (auto _ : st) {
    std::memcpy(out.data(), xyz_image().data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(st.iterations() * (int64_t)out.size());
}

// ---- JPEG in TIFF -------------------------------------------------------------

constexpr uint32_t kJpegW = 1920, kJpegH = 1080;

// A photographic-like RGB picture.
const std::vector<uint8_t> &jpeg_picture() {
  static std::vector<uint8_t> img = [] {
    std::vector<uint8_t> v((size_t)kJpegW * kJpegH * 3);
    std::mt19937 rng(7);
    // Each channel has its own frequency and phase. Values stay between 128 - 90 = 38 and 128 + 90
    // + 8 = 226, so nothing wraps and no false edges burden the JPEG coder.
    for (uint32_t y = 0; y < kJpegH; ++y)
      for (uint32_t x = 0; x < kJpegW; ++x)
        for (int c = 0; c < 3; ++c)
          v[((size_t)y * kJpegW + x) * 3 + c] =
              (uint8_t)(128 + 90 * std::sin(x * (0.011 + 0.004 * c) + y * 0.007) * std::cos(y * 0.013 - c) +
                        (rng() % 9));
    return v;
  }();
  return img;
}

// YCbCr 2x2 at quality 75, read as RGB; `rows` rows per strip.
MemFile write_jpeg_file(uint32_t rows) {
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kJpegW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kJpegH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  // The buffer holds RGB although the file stores YCbCr, so this mode leaves the colour conversion
  // and chroma reduction to the library. It is a tag of the JPEG codec and follows the compression
  // tag.
  TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
  const size_t line = (size_t)kJpegW * 3;
  // rows must not be zero, or y would never advance. With 2x2 subsampling a JPEG block row covers
  // 16 lines, so strips above the last should be a multiple of 16 high, as 64 is.
  for (uint32_t s = 0, y = 0; y < kJpegH; ++s, y += rows) {
    uint32_t n = std::min(rows, kJpegH - y);
    if (TIFFWriteEncodedStrip(t, s, (tdata_t)(jpeg_picture().data() + y * line), (tsize_t)(n * line)) < 0)
      zyn_bench::die("JPEG strip not written");
  }
  TIFFWriteDirectory(t);
  TIFFClose(t);
  return f;
}

// Returns true only if every strip yields exactly its expected byte count. The loop stops at the
// first that does not, and the handle is closed either way.
bool read_jpeg_file(MemFile &f, std::vector<uint8_t> &out) {
  TIFF *t = f.open("r");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  uint32_t rows = 0;
  // The strip height comes from the file, so one reader serves both the single-strip and the
  // 64-row files.
  TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
  const size_t line = (size_t)kJpegW * 3;
  bool ok = true;
  for (uint32_t s = 0, y = 0; ok && y < kJpegH; ++s, y += rows) {
    uint32_t n = std::min(rows, kJpegH - y);
    ok = TIFFReadEncodedStrip(t, s, out.data() + y * line, (tsize_t)(n * line)) == (tsize_t)(n * line);
  }
  TIFFClose(t);
  return ok;
}

// Each strip as a plain JPEG file: the tables without their end marker,
// then the strip's stream without its start marker.
std::vector<std::vector<uint8_t>> joined_strips(MemFile &f) {
  std::vector<std::vector<uint8_t>> out;
  TIFF *t = f.open("r");
  uint32_t n = 0;
  void *p = nullptr;
  // The tables come back as a length and a pointer to memory that the open handle owns, so they
  // are used before TIFFClose. Four bytes is the least possible: a start marker and an end marker.
  if (!TIFFGetField(t, TIFFTAG_JPEGTABLES, &n, &p) || n < 4) zyn_bench::die("no JPEGTables");
  const uint8_t *tables = (const uint8_t *)p;
  for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
    std::vector<uint8_t> raw((size_t)TIFFRawStripSize(t, s));
    if (TIFFReadRawStrip(t, s, raw.data(), (tsize_t)raw.size()) != (tsize_t)raw.size()) zyn_bench::die("raw strip");
    // Both markers are two bytes long. Tables of n bytes and a strip of m bytes therefore join
    // into n + m - 4 bytes with one start marker and one end marker.
    std::vector<uint8_t> j(tables, tables + n - 2);
    j.insert(j.end(), raw.begin() + 2, raw.end());
    out.push_back(std::move(j));
  }
  TIFFClose(t);
  return out;
}

// err must stay the first member: the decoder only knows a pointer to it, and peer_fatal casts
// that pointer back to the whole struct to reach the jump buffer.
struct PeerErrors {
  jpeg_error_manager err;
  jmp_buf jump;
};
// Leaves the decoder by jumping back to the setjmp in pictal_decode_rgb, which then sees the value
// 1 and gives up on that strip.
void peer_fatal(jpeg_common *obj) { longjmp(((PeerErrors *)obj->error_manager)->jump, 1); }

// Decodes one complete JPEG file to packed RGB. rows is scratch space from the caller and needs at
// least as many entries as the picture has lines.
bool pictal_decode_rgb(const std::vector<uint8_t> &jpg, uint8_t *out, jpeg_sample_row *rows) {
  PeerErrors pe;
  jpeg_std_error(&pe.err);
  // Set after jpeg_std_error, which fills in the default handlers and would overwrite this one.
  pe.err.on_fatal = peer_fatal;
  jpeg_decompressor d;
  std::memset(&d, 0, sizeof d);
  d.error_manager = &pe.err;
  // The jump target has to be in place before the first decoder call that can fail. The structure
  // was zeroed above, so destroying it is defined even if creation did not finish.
  if (setjmp(pe.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpg.data(), jpg.size());
  jpeg_read_header(&d, 1);
  // Reading the header picks default settings, and starting the decompression fixes them, so the
  // output colour space can only be chosen between the two.
  d.target_colour_space = JPEG_CS_RGB;
  jpeg_start_decompress(&d);
  for (uint32_t y = 0; y < d.scaled_height; ++y) rows[y] = out + (size_t)y * d.scaled_width * 3;
  // A call may deliver fewer lines than asked for, so the loop continues from the running count
  // until the picture is complete.
  while (d.rows_delivered < d.scaled_height)
    jpeg_read_scanlines(&d, rows + d.rows_delivered, d.scaled_height - d.rows_delivered);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

void jpeg_decode_ours_rows(benchmark::State &st, uint32_t rows) {
  MemFile f = write_jpeg_file(rows);
  std::vector<uint8_t> out(jpeg_picture().size());
  // One checked decode before timing lets the loop ignore the result of later ones.
  if (!read_jpeg_file(f, out)) zyn_bench::die("JPEG-in-TIFF file does not decode");
  for (auto _ : st) {
    read_jpeg_file(f, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(st.iterations() * (int64_t)out.size());
}

void jpeg_decode_peer_rows(benchmark::State &st, uint32_t rows) {
  MemFile f = write_jpeg_file(rows);
  auto strips = joined_strips(f);
  std::vector<uint8_t> out(jpeg_picture().size()), check(out.size());
  std::vector<jpeg_sample_row> rowptr(kJpegH);
  // Strip s starts s * rows lines down, at 5,760 bytes per line. One row pointer array of full
  // picture height serves strips of either size.
  auto decode_all = [&](std::vector<uint8_t> &dst) {
    for (size_t s = 0; s < strips.size(); ++s)
      if (!pictal_decode_rgb(strips[s], dst.data() + s * rows * (size_t)kJpegW * 3, rowptr.data())) return false;
    return true;
  };
  // The two decoders must agree byte for byte. This shows that both do the same upsampling and
  // colour conversion, so the timing compares equal work.
  if (!decode_all(out) || !read_jpeg_file(f, check) || out != check)
    zyn_bench::die("pictal does not decode the joined strips to the TIFF reader's pixels");
  for (auto _ : st) {
    decode_all(out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(st.iterations() * (int64_t)out.size());
}

// One strip of the whole picture, and strips of 64 rows.
void jpeg_decode_ours(benchmark::State &st) { jpeg_decode_ours_rows(st, kJpegH); }
void jpeg_decode_peer(benchmark::State &st) { jpeg_decode_peer_rows(st, kJpegH); }
// 1080 lines in strips of 64 make 17 strips, the last of 56 lines. Against the single-strip case
// this brings out the cost of starting a decoder for every strip.
void jpeg_decode_strips_ours(benchmark::State &st) { jpeg_decode_ours_rows(st, 64); }
void jpeg_decode_strips_peer(benchmark::State &st) { jpeg_decode_peer_rows(st, 64); }

}  // namespace

// The two halves of a case share the name before the slash and end in ours and peer. Keep the
// prefix and the time unit equal when adding a case, so that the two can be matched and compared.
BENCHMARK(jpeg_decode_ours)->Name("jpeg_decode/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg_decode_peer)->Name("jpeg_decode/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg_decode_strips_ours)->Name("jpeg_decode_strips/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(jpeg_decode_strips_peer)->Name("jpeg_decode_strips/peer")->Unit(benchmark::kMillisecond);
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
BENCHMARK(pixarlog_decode_ours)->Name("pixarlog_decode/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(pixarlog_decode_peer)->Name("pixarlog_decode/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(logluv32_xyz_ours)->Name("logluv32_xyz/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(logluv32_xyz_peer)->Name("logluv32_xyz/peer")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
