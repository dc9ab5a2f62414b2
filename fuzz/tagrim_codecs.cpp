// Fuzz harness for the decoders: the first bytes choose the codec, the
// predictor, the sample layout and the image size; the rest is the encoded
// strip. It is wrapped in a TIFF in memory and decoded by strip and by
// scanline, with a bounded image size.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool init = [] {
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    return true;
  }();
  (void)init;
  if (size < 4) return 0;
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
