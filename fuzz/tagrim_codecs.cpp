// Fuzz harness for the decoders: the first bytes choose the codec, the
// predictor, the sample layout and the image size; the rest is the encoded
// strip. It is wrapped in a TIFF in memory and decoded by strip and by
// scanline, with a bounded image size. With the top bit of the first byte
// set, a fax codec decodes a bilevel strip (scheme, options, fill order and
// the reader's fax mode from the first bytes); whatever it decodes is then
// written with the same codec and read back, and must come back unchanged.
// With bits 4 and 5 of the second byte set, a log-luminance or PixarLog
// strip or tile is decoded in the data format the first byte names; the
// log-luminance codes decoded raw are written again and must read back the
// same. With bit 4 of the second byte set and bit 5 clear, a JPEG strip or
// tile (and its tables) is decoded, and what it gives is encoded again.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tagrim/codecs/fax3.h"
#include "tagrim/tagrim.h"

namespace {

struct Mem {
  std::vector<uint8_t> data;
  uint64_t pos = 0;
};

tsize_t rd(thandle_t h, tdata_t buf, tsize_t n) {
  Mem *m = (Mem *)h;
  if (n <= 0 || m->pos >= m->data.size()) return 0;
  size_t k = (size_t)n < m->data.size() - m->pos ? (size_t)n : (size_t)(m->data.size() - m->pos);
  std::memcpy(buf, m->data.data() + m->pos, k);
  m->pos += k;
  return (tsize_t)k;
}
tsize_t wr(thandle_t h, tdata_t buf, tsize_t n) {
  Mem *m = (Mem *)h;
  if (n <= 0) return 0;
  if (m->pos + n > m->data.size()) m->data.resize(m->pos + n);
  std::memcpy(m->data.data() + m->pos, buf, (size_t)n);
  m->pos += n;
  return n;
}
toff_t sk(thandle_t h, toff_t off, int whence) {
  Mem *m = (Mem *)h;
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)m->pos : (int64_t)m->data.size();
  int64_t np = whence == SEEK_SET ? (int64_t)off : base + (int32_t)off;
  if (np < 0) return (toff_t)-1;
  m->pos = (uint64_t)np;
  return (toff_t)np;
}
int cl(thandle_t) { return 0; }
toff_t sz(thandle_t h) { return (toff_t)((Mem *)h)->data.size(); }
void quiet(const char *, const char *, va_list) {}

struct FaxCase {
  int comp;
  uint32_t options;
  int fill_order;
  int reader_mode;  // -1: the scheme's default
  uint32_t w, l;
};

TIFF *fax_writer(Mem &m, const FaxCase &c) {
  TIFF *t = TIFFClientOpen("fax.tif", "w", &m, rd, wr, sk, cl, sz, nullptr, nullptr);
  if (!t) return nullptr;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.l);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_FILLORDER, c.fill_order);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.comp);
  if (c.comp == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.options);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.l);
  return t;
}

TIFF *fax_reader(Mem &m, const FaxCase &c) {
  m.pos = 0;
  TIFF *t = TIFFClientOpen("fax.tif", "r", &m, rd, wr, sk, cl, sz, nullptr, nullptr);
  if (t && c.reader_mode >= 0) TIFFSetField(t, TIFFTAG_FAXMODE, c.reader_mode);
  return t;
}

void fax_one(const uint8_t *data, size_t size) {
  const int comps[] = {COMPRESSION_CCITTRLE, COMPRESSION_CCITTRLEW, COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4};
  FaxCase c;
  c.comp = comps[data[0] & 3];
  c.options = (data[0] >> 2) & 7;  // 2-d, uncompressed, fill bits
  c.fill_order = (data[1] & 1) ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB;
  c.reader_mode = (data[1] & 2) ? (data[1] >> 2) & 0xF : -1;
  c.w = 1 + (((uint32_t)data[2] << 3) | (data[1] >> 5)) % 1800;
  c.l = 1 + data[3] % 48;
  Mem m;
  TIFF *t = fax_writer(m, c);
  if (!t) return;
  if (size > 4) TIFFWriteRawStrip(t, 0, (tdata_t)(data + 4), (tsize_t)(size - 4));
  TIFFWriteDirectory(t);
  TIFFClose(t);
  t = fax_reader(m, c);
  if (!t) return;
  const tsize_t ss = TIFFStripSize(t), line = TIFFScanlineSize(t);
  std::vector<uint8_t> image((size_t)ss), part((size_t)ss);
  TIFFReadEncodedStrip(t, 0, image.data(), -1);
  TIFFReadEncodedStrip(t, 0, part.data(), ss / 2 + 1);
  for (uint32_t r = 0; r < c.l; ++r)
    if (TIFFReadScanline(t, part.data(), r, 0) < 0) break;
  TIFFClose(t);
  // Padding bits past the width are not image data.
  if (c.w & 7)
    for (uint32_t r = 0; r < c.l; ++r) image[(size_t)(r + 1) * line - 1] &= (uint8_t)(0xFF00u >> (c.w & 7));
  // Writing what was decoded (with the reader's fax mode) and reading it
  // back gives the same pixels.
  Mem m2;
  t = fax_writer(m2, c);
  if (!t) return;
  if (c.reader_mode >= 0) TIFFSetField(t, TIFFTAG_FAXMODE, c.reader_mode);
  bool wrote = TIFFWriteEncodedStrip(t, 0, image.data(), ss) == ss && TIFFWriteDirectory(t);
  TIFFClose(t);
  if (!wrote) __builtin_trap();
  t = fax_reader(m2, c);
  if (!t) __builtin_trap();
  std::vector<uint8_t> back((size_t)ss);
  if (TIFFReadEncodedStrip(t, 0, back.data(), -1) != ss) __builtin_trap();
  TIFFClose(t);
  if (back != image) __builtin_trap();
}

// Log-luminance (LogL, LogLuv 32- and 24-bit) and PixarLog data: the first
// byte chooses the scheme (bits 0-1), the data format read (bits 2-4), tiles
// (bit 5) and big-endian files (bit 6); for PixarLog the second byte gives
// the samples (bits 0-1) and separate planes (bit 2). The input is also
// written as the application's samples, with dithering or the predictor
// when bit 6 of the second byte is set.
void log_one(const uint8_t *data, size_t size) {
  const int kind = data[0] & 3;
  const bool pixarlog = kind == 3;
  const int fmt = ((data[0] >> 2) & 7) % (pixarlog ? 6 : 4);
  const bool tiled = (data[0] & 0x20) != 0;
  const int spp = pixarlog ? 1 + (data[1] & 3) : kind == 0 ? 1 : 3;
  const int planar = pixarlog && (data[1] & 4) ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG;
  const int comp = pixarlog ? COMPRESSION_PIXARLOG : kind == 2 ? COMPRESSION_VESKALOG24 : COMPRESSION_VESKALOG;
  const uint32_t w = 1 + data[2] % 64, l = 1 + data[3] % 64;
  auto writer = [&](Mem &m) {
    TIFF *t = TIFFClientOpen("log.tif", (data[0] & 0x40) ? "wb" : "w", &m, rd, wr, sk, cl, sz, nullptr, nullptr);
    if (!t) return t;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, pixarlog ? (spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)
                                                  : kind == 0 ? PHOTOMETRIC_LOGL : PHOTOMETRIC_LOGLUV);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, pixarlog ? 8 : 16);
    TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
    if (tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l);
    }
    return t;
  };
  Mem m;
  TIFF *t = writer(m);
  if (!t) return;
  if (size > 4) {
    if (tiled) TIFFWriteRawTile(t, 0, (tdata_t)(data + 4), (tsize_t)(size - 4));
    else TIFFWriteRawStrip(t, 0, (tdata_t)(data + 4), (tsize_t)(size - 4));
  }
  TIFFWriteDirectory(t);
  TIFFClose(t);
  auto reader = [&](Mem &mm, int f) {
    mm.pos = 0;
    TIFF *r = TIFFClientOpen("log.tif", "r", &mm, rd, wr, sk, cl, sz, nullptr, nullptr);
    if (r) TIFFSetField(r, pixarlog ? TIFFTAG_PIXARLOGDATAFMT : TIFFTAG_VESKALOGDATAFMT, f);
    return r;
  };
  t = reader(m, fmt);
  if (!t) return;
  tsize_t cs = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  if (cs <= 0 || cs > (1 << 22)) {
    TIFFClose(t);
    return;
  }
  std::vector<uint8_t> buf((size_t)cs + 1);
  if (tiled) {
    TIFFReadEncodedTile(t, 0, buf.data(), -1);
    TIFFReadEncodedTile(t, 0, buf.data() + 1, cs / 2 + 1);
  } else {
    TIFFReadEncodedStrip(t, 0, buf.data(), -1);
    TIFFReadEncodedStrip(t, 0, buf.data() + 1, cs / 2 + 1);
    tsize_t line = TIFFScanlineSize(t);
    if (line > 0 && line <= cs)
      for (uint32_t r = 0; r < l; ++r)
        if (TIFFReadScanline(t, buf.data(), r, 0) < 0) break;
  }
  TIFFClose(t);
  // The same bytes taken as the application's samples (floats among them,
  // whatever their values) are encoded and read back.
  const int write_fmt = pixarlog ? (fmt == 4 || fmt == 5 ? fmt : 0) : fmt % 3;
  Mem me;
  t = writer(me);
  if (!t) return;
  TIFFSetField(t, pixarlog ? TIFFTAG_PIXARLOGDATAFMT : TIFFTAG_VESKALOGDATAFMT, write_fmt);
  if (data[1] & 0x40) TIFFSetField(t, pixarlog ? TIFFTAG_PREDICTOR : TIFFTAG_VESKALOGENCODE, pixarlog ? 2 : 1);
  cs = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  if (cs > 0 && cs <= (1 << 22)) {
    std::vector<uint8_t> app((size_t)cs, 0);
    std::memcpy(app.data(), data + 4, std::min(app.size(), size - 4));
    bool wrote = (tiled ? TIFFWriteEncodedTile(t, 0, app.data(), cs) : TIFFWriteEncodedStrip(t, 0, app.data(), cs)) == cs;
    TIFFWriteDirectory(t);
    TIFFClose(t);
    t = wrote ? reader(me, write_fmt) : nullptr;
    if (t) {
      if (tiled) TIFFReadEncodedTile(t, 0, app.data(), cs);
      else TIFFReadEncodedStrip(t, 0, app.data(), cs);
      TIFFClose(t);
    }
  } else {
    TIFFClose(t);
  }
  if (pixarlog) return;
  // The codes as decoded, written again, read back the same.
  const int exact = kind == 0 ? VESKALOGDATAFMT_16BIT : VESKALOGDATAFMT_RAW;
  t = reader(m, exact);
  if (!t) return;
  cs = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  if (cs <= 0 || cs > (1 << 22)) {
    TIFFClose(t);
    return;
  }
  std::vector<uint8_t> codes((size_t)cs);
  tsize_t got = tiled ? TIFFReadEncodedTile(t, 0, codes.data(), -1) : TIFFReadEncodedStrip(t, 0, codes.data(), -1);
  TIFFClose(t);
  if (got != cs) return;
  Mem m2;
  t = writer(m2);
  if (!t) return;
  TIFFSetField(t, TIFFTAG_VESKALOGDATAFMT, exact);
  bool wrote = (tiled ? TIFFWriteEncodedTile(t, 0, codes.data(), cs) : TIFFWriteEncodedStrip(t, 0, codes.data(), cs)) ==
                   cs &&
               TIFFWriteDirectory(t);
  TIFFClose(t);
  if (!wrote) __builtin_trap();
  t = reader(m2, exact);
  if (!t) __builtin_trap();
  std::vector<uint8_t> back((size_t)cs);
  got = tiled ? TIFFReadEncodedTile(t, 0, back.data(), -1) : TIFFReadEncodedStrip(t, 0, back.data(), -1);
  TIFFClose(t);
  if (got != cs || back != codes) __builtin_trap();
}

// JPEG (scheme 7): the first byte picks the photometric, the sub-sampling,
// strips or tiles and the colour mode of reading; then a 16-bit length of
// JPEGTables (0: none), the tables and the strip or tile. What decodes as
// RGB (or grey) is written again with the codec and must read back.
void jpeg_one(const uint8_t *data, size_t size) {
  static const uint16_t photometrics[] = {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_RGB, PHOTOMETRIC_YCBCR,
                                          PHOTOMETRIC_YCBCR};
  static const uint8_t samplings[] = {11, 21, 22, 41, 42, 12, 14, 24};
  const uint16_t photometric = photometrics[data[0] & 3];
  const int spp = photometric == PHOTOMETRIC_MINISBLACK ? 1 : 3;
  const int hs = samplings[(data[0] >> 2) & 7] / 10, vs = samplings[(data[0] >> 2) & 7] % 10;
  const bool tiled = (data[0] & 0x20) != 0;
  const int mode = (data[0] & 0x40) ? JPEGCOLORMODE_RGB : JPEGCOLORMODE_RAW;
  const uint32_t w = 1 + data[2] % 96, l = 1 + data[3] % 96;
  if (size < 6) return;
  size_t tlen = (size_t)data[4] | (size_t)data[5] << 8;
  if (tlen > size - 6) tlen = size - 6;
  const uint8_t *tables = data + 6, *unit = data + 6 + tlen;
  const size_t ulen = size - 6 - tlen;
  auto writer = [&](Mem &mm, bool rgb) {
    TIFF *t = TIFFClientOpen("jpeg.tif", "w", &mm, rd, wr, sk, cl, sz, nullptr, nullptr);
    if (!t) return t;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, l);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    if (photometric == PHOTOMETRIC_YCBCR) {
      TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, hs, vs);
      if (rgb) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 32);
      TIFFSetField(t, TIFFTAG_TILELENGTH, 32);
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l);
    }
    return t;
  };
  Mem m;
  TIFF *t = writer(m, false);
  if (!t) return;
  if (tlen) TIFFSetField(t, TIFFTAG_JPEGTABLES, (uint32_t)tlen, tables);
  else TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0);
  if (ulen) {
    if (tiled) TIFFWriteRawTile(t, 0, (tdata_t)unit, (tsize_t)ulen);
    else TIFFWriteRawStrip(t, 0, (tdata_t)unit, (tsize_t)ulen);
  }
  TIFFWriteDirectory(t);
  TIFFClose(t);
  m.pos = 0;
  t = TIFFClientOpen("jpeg.tif", "r", &m, rd, wr, sk, cl, sz, nullptr, nullptr);
  if (!t) return;
  if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, mode);
  tsize_t cs = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
  if (cs <= 0 || cs > (1 << 22)) {
    TIFFClose(t);
    return;
  }
  std::vector<uint8_t> buf((size_t)cs + 1);
  tsize_t got = tiled ? TIFFReadEncodedTile(t, 0, buf.data(), -1) : TIFFReadEncodedStrip(t, 0, buf.data(), -1);
  if (tiled) {
    TIFFReadEncodedTile(t, 0, buf.data() + 1, cs / 2 + 1);
  } else {
    TIFFReadEncodedStrip(t, 0, buf.data() + 1, cs / 2 + 1);
    tsize_t line = TIFFScanlineSize(t);
    if (line > 0 && line <= cs)
      for (uint32_t r = 0; r < l; ++r)
        if (TIFFReadScanline(t, buf.data(), r, 0) < 0) break;
  }
  std::vector<uint32_t> raster((size_t)w * l);
  TIFFReadRGBAImage(t, w, l, raster.data(), 0);
  TIFFClose(t);
  if (got != cs || mode != JPEGCOLORMODE_RGB) return;
  // What decoded goes through the encoder and back.
  Mem m2;
  t = writer(m2, true);
  if (!t) return;
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, 1 + data[1] % 100);
  bool wrote = (tiled ? TIFFWriteEncodedTile(t, 0, buf.data(), cs) : TIFFWriteEncodedStrip(t, 0, buf.data(), cs)) ==
                   cs &&
               TIFFWriteDirectory(t);
  TIFFClose(t);
  if (!wrote) __builtin_trap();
  m2.pos = 0;
  t = TIFFClientOpen("jpeg.tif", "r", &m2, rd, wr, sk, cl, sz, nullptr, nullptr);
  if (!t) __builtin_trap();
  if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  got = tiled ? TIFFReadEncodedTile(t, 0, buf.data(), cs) : TIFFReadEncodedStrip(t, 0, buf.data(), cs);
  TIFFClose(t);
  if (got != cs) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool init = [] {
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    return true;
  }();
  (void)init;
  if (size < 4) return 0;
  if (data[0] & 0x80) {
    fax_one(data, size);
    return 0;
  }
  if ((data[1] & 0x30) == 0x30) {
    log_one(data, size);
    return 0;
  }
  if ((data[1] & 0x30) == 0x10) {
    jpeg_one(data, size);
    return 0;
  }
  const int comps[] = {COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_DEFLATE, COMPRESSION_NONE};
  const int bits[] = {1, 4, 8, 16, 32, 64, 8, 16};
  int comp = comps[data[0] & 3];
  int pred = 1 + ((data[0] >> 2) & 3);  // 1..4, 4 is invalid
  int bps = bits[(data[0] >> 4) & 7];
  int spp = 1 + (data[1] & 3);
  int fmt = (data[1] & 4) ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
  uint32_t w = 1 + data[2] % 64, l = 1 + data[3] % 64;
  Mem m;
  TIFF *t = TIFFClientOpen("codec.tif", (data[1] & 8) ? "wb" : "w", &m, rd, wr, sk, cl, sz, nullptr, nullptr);
  if (!t) return 0;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, l);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, fmt);
  TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
  if (comp == COMPRESSION_LZW || comp == COMPRESSION_DEFLATE) TIFFSetField(t, TIFFTAG_PREDICTOR, pred);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l);
  if (size > 4) TIFFWriteRawStrip(t, 0, (tdata_t)(data + 4), (tsize_t)(size - 4));
  TIFFWriteDirectory(t);
  TIFFClose(t);
  m.pos = 0;
  t = TIFFClientOpen("codec.tif", "r", &m, rd, wr, sk, cl, sz, nullptr, nullptr);
  if (!t) return 0;
  tsize_t ss = TIFFStripSize(t);
  if (ss > 0 && ss <= (1 << 22)) {
    std::vector<uint8_t> buf((size_t)ss);
    TIFFReadEncodedStrip(t, 0, buf.data(), -1);
    TIFFReadEncodedStrip(t, 0, buf.data(), ss / 2 + 1);
    tsize_t line = TIFFScanlineSize(t);
    if (line > 0 && line <= ss)
      for (uint32_t r = 0; r < l; ++r)
        if (TIFFReadScanline(t, buf.data(), r, 0) < 0) break;
  }
  TIFFClose(t);
  return 0;
}
