// Fuzz harness: opens a TIFF from memory (through read/seek procedures, and
// again through a mapping procedure), walks every directory, reads every
// strip and tile within bounded sizes, converts each directory of bounded
// size to RGBA (whole image, first strip or tile), prints each directory and
// reads an EXIF directory when one is named.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tagrim/tagrim.h"

namespace {

// Handle passed to every client procedure. The bytes are borrowed, pos may rest beyond size after
// a seek, and map decides whether mp offers the buffer.
struct Mem {
  const uint8_t *data;
  size_t size;
  uint64_t pos;
  bool map;
};

tsize_t rd(thandle_t h, tdata_t buf, tsize_t n) {
  Mem *m = (Mem *)h;
  // This test must precede the subtraction below, which would wrap once a seek has left pos beyond
  // the end. With size 10, pos 8 and n 4, two bytes are copied, and the next read returns 0.
  if (n <= 0 || m->pos >= m->size) return 0;
  size_t k = (size_t)n < m->size - m->pos ? (size_t)n : (size_t)(m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, k);
  m->pos += k;
  return (tsize_t)k;
}
tsize_t wr(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t sk(thandle_t h, toff_t off, int whence) {
  Mem *m = (Mem *)h;
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)m->pos : (int64_t)m->size;
  // Relative moves read the low 32 bits of the offset as signed, so 0xFFFFFFFC steps back 4 bytes,
  // while SEEK_SET takes the offset as it is.
  int64_t np = whence == SEEK_SET ? (int64_t)off : base + (int32_t)off;
  // A target before the start is refused with pos unchanged. One beyond the end is accepted, and
  // rd then reports no data.
  if (np < 0) return (toff_t)-1;
  m->pos = (uint64_t)np;
  return (toff_t)np;
}
int cl(thandle_t) { return 0; }
toff_t sz(thandle_t h) { return (toff_t)((Mem *)h)->size; }
int mp(thandle_t h, tdata_t *base, toff_t *size) {
  Mem *m = (Mem *)h;
  if (!m->map) return 0;
  *base = (tdata_t)m->data;
  *size = (toff_t)m->size;
  return 1;
}
// Nothing to release: mp hands out the caller's own buffer.
void um(thandle_t, tdata_t, toff_t) {}

void quiet(const char *, const char *, va_list) {}

constexpr tsize_t kMaxChunk = 4 << 20;  // bytes decoded per strip or tile
constexpr int kMaxDirs = 64;
constexpr uint32_t kMaxChunks = 256;
constexpr uint64_t kMaxPixels = 1 << 20;  // RGBA rasters

void read_rgba(TIFF *tif, std::vector<uint32_t> &raster) {
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // The product is formed in 64 bits, since 65536 x 65536 would wrap to 0 in 32 bits and pass the
  // limit.
  if (w == 0 || h == 0 || (uint64_t)w * h > kMaxPixels) return;
  raster.assign((size_t)w * h, 0);
  TIFFReadRGBAImage(tif, w, h, raster.data(), 0);
  TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPRIGHT, 1);
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0 || (uint64_t)tw * th > kMaxPixels) return;
    // A tile can be larger than the image it belongs to, so the raster is sized again from the
    // tile dimensions.
    raster.assign((size_t)tw * th, 0);
    TIFFReadRGBATile(tif, 0, 0, raster.data());
  } else {
    uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    // Rows per strip may exceed the image height, as when one strip holds everything. The raster
    // still has w * h pixels, hence the cap at h.
    uint64_t rows = rps < h ? rps : h;
    if ((uint64_t)w * rows > kMaxPixels) return;
    TIFFReadRGBAStrip(tif, 0, raster.data());
  }
}

void walk(const uint8_t *data, size_t size, bool map, FILE *sink) {
  Mem m{data, size, 0, map};
  // The mode letter M permits mapping through mp, and m keeps the library to rd and sk. The handle
  // is a local, so the file must be closed before this function returns.
  TIFF *tif = TIFFClientOpen("fuzz.tif", map ? "rM" : "rm", &m, rd, wr, sk, cl, sz, mp, um);
  if (!tif) return;
  std::vector<uint8_t> buf;
  std::vector<uint32_t> raster;
  int dirs = 0;
  do {
    TIFFPrintDirectory(tif, sink, TIFFPRINT_STRIPS | TIFFPRINT_CURVES | TIFFPRINT_COLORMAP);
    bool tiled = TIFFIsTiled(tif) != 0;
    tsize_t chunk = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (chunk > 0 && chunk <= kMaxChunk) {
      buf.resize((size_t)chunk);
      // The count comes from the file, so it is capped separately from the chunk size.
      for (uint32_t i = 0; i < n && i < kMaxChunks; ++i) {
        if (tiled) {
          TIFFReadEncodedTile(tif, i, buf.data(), chunk);
          TIFFReadRawTile(tif, i, buf.data(), chunk);
        } else {
          TIFFReadEncodedStrip(tif, i, buf.data(), chunk);
          TIFFReadRawStrip(tif, i, buf.data(), chunk);
        }
      }
      tsize_t line = TIFFScanlineSize(tif);
      uint32_t len = 0;
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &len);
      // Scanline access applies to strip images only. The rows go into buf, which holds chunk
      // bytes, so a longer line is skipped.
      if (!tiled && line > 0 && line <= chunk)
        for (uint32_t r = 0; r < len && r < 64; ++r) TIFFReadScanline(tif, buf.data(), r, 0);
    }
    read_rgba(tif, raster);
    uint32_t exif = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif) && exif) {
      if (TIFFReadEXIFDirectory(tif, exif)) TIFFPrintDirectory(tif, sink, 0);
      break;  // the EXIF dictionary replaced the main one
    }
  } while (++dirs < kMaxDirs && TIFFReadDirectory(tif));
  TIFFNumberOfDirectories(tif);
  TIFFSetDirectory(tif, 1);
  TIFFClose(tif);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = std::fopen(
#if defined(_WIN32)
      "NUL",
#else
      "/dev/null",
#endif
      "w");
  // Runs once per process and silences the library's messages for malformed input.
  static bool init = [] {
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    return true;
  }();
  (void)init;
  if (!sink) return 0;
  walk(data, size, false, sink);
  walk(data, size, true, sink);
  return 0;
}
