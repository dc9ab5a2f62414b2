// Codec vectors, codec errors on damaged data, the registry and the
// predictor kernels.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "tagrim/codecs/predict.h"
#include "tagrim/tests/builder.h"
#include "tagrim/tests/memfile.h"

using namespace tagrim_test;

namespace {

// A one-strip 8-bit image of `w` x `l` whose strip holds `raw` as stored.
std::vector<uint8_t> file_with_strip(uint32_t w, uint32_t l, int comp, const std::vector<uint8_t> &raw,
                                     std::vector<Entry> extra = {}) {
  // The strip goes in first because the directory needs its offset, which is 8, right after the
  // header.
  Builder b;
  uint32_t d = b.add_data(raw);
  // Pushed last so that it wins over the default compression in grey_dir and over a 259 entry
  // passed by the caller.
  extra.push_back(short_entry(259, (uint16_t)comp));
  b.set_first(b.add_dir(grey_dir(w, l, d, (uint32_t)raw.size(), extra)));
  return b.out;
}

// Decodes the only strip of a file; returns the byte count (or -1).
tsize_t decode_strip(const std::vector<uint8_t> &file, std::vector<uint8_t> &out, tsize_t size) {
  // An open failure gives -2, which keeps it apart from the -1 of a failed decode. `out` is not
  // resized here, so the caller must size it for the decoded bytes; a `size` of -1 asks for the
  // whole strip.
  MemFile f;
  f.data = file;
  TIFF *t = f.open("r");
  if (!t) return -2;
  tsize_t n = TIFFReadEncodedStrip(t, 0, out.data(), size);
  TIFFClose(t);
  return n;
}

// MSB-first (standard) and LSB-first (old-style) LZW code writers.
std::vector<uint8_t> lzw_codes(const std::vector<std::pair<int, int>> &codes, bool lsb) {
  std::vector<uint8_t> out;
  // `acc` holds pending bits and `n` says how many of them are still unwritten. In the MSB branch
  // written bits are not cleared, but they lie above the low `n` bits and the cast to a byte drops
  // them.
  uint64_t acc = 0;
  int n = 0;
  for (auto [code, bits] : codes) {
    if (lsb) {
      // New codes go above the pending bits. Code 256 in 9 bits thus gives the byte 00 and leaves
      // a 1 as the lowest bit of the second byte, while MSB order starts with 80.
      acc |= (uint64_t)code << n;
      n += bits;
      while (n >= 8) out.push_back((uint8_t)acc), acc >>= 8, n -= 8;
    } else {
      acc = (acc << bits) | (uint64_t)code;
      n += bits;
      while (n >= 8) out.push_back((uint8_t)(acc >> (n - 8))), n -= 8;
    }
  }
  // The rest is padded with zeros. Five 9-bit codes are 45 bits: five whole bytes and 5 bits,
  // which MSB order shifts up by 3.
  if (n > 0) out.push_back(lsb ? (uint8_t)acc : (uint8_t)(acc << (8 - n)));
  return out;
}

}  // namespace

TEST(PackBits, DecodeVectorAndEncodedRun) {
  // The header FE is -2 as a signed byte and repeats the next byte 3 times; 02 copies the 3 bytes
  // after it. Together they fill the 6 pixels, and the 80 is literal data here, not a header.
  std::vector<uint8_t> out(6);
  ASSERT_EQ(decode_strip(file_with_strip(6, 1, COMPRESSION_PACKBITS, {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A}), out, -1), 6);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A}));

  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 130u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
  std::vector<uint8_t> run(130, 0x42);
  ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, run.data(), 130), 130);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  t = f.open("r");
  uint8_t raw[16];
  // The raw read returns the stored bytes without decoding, so the encoder's exact output can be
  // checked.
  ASSERT_EQ(TIFFReadRawStrip(t, 0, raw, sizeof raw), 4);
  // One repeat covers at most 128 bytes, so the run of 130 is split: 81 is -127 and gives 128
  // copies, FF is -1 and gives the other 2.
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + 4), (std::vector<uint8_t>{0x81, 0x42, 0xFF, 0x42}));
  TIFFClose(t);
}

// The strips are 8 pixels wide. In the last case 01 copies 5 and 6, then F0 announces 17 copies of
// a byte that is not there.
TEST(PackBits, DamagedDataIsBoundedByInputAndOutput) {
  Messages msgs;
  std::vector<uint8_t> out(8, 0);
  // A literal of 100 bytes with 3 present: short data, nothing read past the input.
  EXPECT_EQ(decode_strip(file_with_strip(8, 1, COMPRESSION_PACKBITS, {99, 1, 2, 3}), out, -1), -1);
  EXPECT_TRUE(Messages::any_error_contains("PackBitsDecode: Not enough data for scanline"));
  // A repeat longer than the output: the excess is dropped with a warning.
  EXPECT_EQ(decode_strip(file_with_strip(8, 1, COMPRESSION_PACKBITS, {0x81, 7}), out, -1), 8);
  // The header 81 asks for 128 copies and the strip has room for 8, which leaves 120 to discard.
  EXPECT_TRUE(Messages::any_warning_contains("PackBitsDecode: discarding 120 bytes to avoid buffer overrun"));
  EXPECT_EQ(out, std::vector<uint8_t>(8, 7));
  // A repeat header as the last byte.
  EXPECT_EQ(decode_strip(file_with_strip(8, 1, COMPRESSION_PACKBITS, {0x01, 5, 6, 0xF0}), out, -1), -1);
}

TEST(LZW, HandMadeStreams) {
  Messages msgs;
  std::vector<uint8_t> out(4, 0);
  // CLEAR A B (A B) EOI: the code 258 names the string "AB".
  auto good = lzw_codes({{256, 9}, {'A', 9}, {'B', 9}, {258, 9}, {257, 9}}, false);
  // Codes 0 to 255 are single bytes, 256 is CLEAR and 257 is the end code, so the first string
  // defined after a CLEAR gets 258.
  ASSERT_EQ(decode_strip(file_with_strip(4, 1, COMPRESSION_LZW, good), out, -1), 4);
  EXPECT_EQ(std::string(out.begin(), out.end()), "ABAB");
  // The KwKwK case: code 259 used as it is being defined.
  auto kwk = lzw_codes({{256, 9}, {'A', 9}, {'B', 9}, {259, 9}, {257, 9}}, false);
  // A followed by B defines 258 as "AB". Code 259 is then the next free entry, so it must be the
  // previous string plus that string's own first byte, "BB", and the output is A, B, BB.
  ASSERT_EQ(decode_strip(file_with_strip(4, 1, COMPRESSION_LZW, kwk), out, -1), 4);
  EXPECT_EQ(std::string(out.begin(), out.end()), "ABBB");
  // No end code: success when the output is filled; when more is wanted, a
  // warning that the end code is missing and then the short-data error.
  auto noeoi = lzw_codes({{256, 9}, {'A', 9}, {'B', 9}, {258, 9}}, false);
  ASSERT_EQ(decode_strip(file_with_strip(4, 1, COMPRESSION_LZW, noeoi), out, -1), 4);
  // This check has to come before the six-byte decode below, which produces this very warning.
  EXPECT_FALSE(Messages::any_warning_contains("not terminated with EOI code"));
  // The same codes yield 4 bytes, so a 6-pixel strip remains 2 bytes short.
  std::vector<uint8_t> out6(6);
  EXPECT_EQ(decode_strip(file_with_strip(6, 1, COMPRESSION_LZW, noeoi), out6, -1), -1);
  EXPECT_TRUE(Messages::any_warning_contains("LZWDecode: Strip 0 not terminated with EOI code"));
  // Old-style (bit-reversed) codes.
  auto compat = lzw_codes({{256, 9}, {'C', 9}, {'D', 9}, {258, 9}, {257, 9}}, true);
  ASSERT_EQ(decode_strip(file_with_strip(4, 1, COMPRESSION_LZW, compat), out, -1), 4);
  EXPECT_EQ(std::string(out.begin(), out.end()), "CDCD");
  EXPECT_TRUE(Messages::any_warning_contains("Old-style LZW codes, convert file"));
  // A stream that does not begin with CLEAR and names a string: corrupt, not
  // a read outside the table.
  auto nostart = lzw_codes({{300, 9}, {257, 9}}, false);
  // Without a CLEAR no string has been defined, so 300 refers to an entry that was not filled.
  EXPECT_EQ(decode_strip(file_with_strip(4, 1, COMPRESSION_LZW, nostart), out, -1), -1);
  EXPECT_TRUE(Messages::any_error_contains("Corrupted LZW table"));
  // A code beyond the next free entry.
  auto ahead = lzw_codes({{256, 9}, {'A', 9}, {400, 9}, {257, 9}}, false);
  // After CLEAR and A the next code to be defined is 258, so 400 cannot be valid, not even as the
  // KwKwK case.
  EXPECT_EQ(decode_strip(file_with_strip(4, 1, COMPRESSION_LZW, ahead), out, -1), -1);
  // Codes end early.
  auto shortd = lzw_codes({{256, 9}, {'A', 9}, {257, 9}}, false);
  EXPECT_EQ(decode_strip(file_with_strip(4, 1, COMPRESSION_LZW, shortd), out, -1), -1);
  // One byte, A, is decoded out of the 4 wanted, hence the 3 in the message.
  EXPECT_TRUE(Messages::any_error_contains("LZWDecode: Not enough data at scanline 0 (short 3 bytes)"));
}

// Strings longer than what a row asks for are delivered across calls.
TEST(LZW, LongStringsSpanScanlines) {
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 7u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 300u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  std::vector<uint8_t> img(7 * 300, 0x33);  // long runs make long strings
  // A different byte every 97 positions breaks the runs. As 97 is not a multiple of 7, the breaks
  // fall in different columns, and the runs between them are long enough for strings to outgrow a
  // 7-byte row.
  for (size_t i = 0; i < img.size(); i += 97) img[i] = (uint8_t)i;
  // The writer gets a copy, so `img` stays a valid reference whatever the encoder does to its
  // input.
  std::vector<uint8_t> copy = img;
  ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, copy.data(), (tsize_t)copy.size()), (tsize_t)copy.size());
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  t = f.open("r");
  std::vector<uint8_t> row(7);
  // Rows are read in ascending order, so the decoder has to keep the unread tail of a string from
  // one call to the next.
  for (uint32_t r = 0; r < 300; ++r) {
    ASSERT_EQ(TIFFReadScanline(t, row.data(), r, 0), 1);
    ASSERT_EQ(0, std::memcmp(row.data(), &img[r * 7], 7)) << r;
  }
  TIFFClose(t);
}

TEST(LZW, LargeRandomAndRepetitiveImages) {
  // The fixed seed gives the same images on every run.
  std::mt19937 rng(7);
  for (int kind = 0; kind < 3; ++kind) {
    // Kind 0 is noise that hardly compresses, kind 1 has constant rows that build long strings,
    // and kind 2 is a 251-byte pattern with small disturbances. With 12-bit codes the table has
    // 4096 entries, so the noise alone fills it many times and forces resets within the strip.
    std::vector<uint8_t> img(300000);
    for (size_t i = 0; i < img.size(); ++i)
      img[i] = kind == 0 ? (uint8_t)rng() : kind == 1 ? (uint8_t)(i / 1000) : (uint8_t)((i % 251) ^ (rng() % 3));
    MemFile f;
    TIFF *t = f.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1000u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 300u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    std::vector<uint8_t> copy = img;
    ASSERT_GT(TIFFWriteEncodedStrip(t, 0, copy.data(), (tsize_t)copy.size()), 0);
    ASSERT_TRUE(TIFFWriteDirectory(t));
    TIFFClose(t);
    t = f.open("r");
    std::vector<uint8_t> back(img.size());
    // The image is stored as a single strip, so one read with size -1 must return all 300000
    // bytes.
    ASSERT_EQ(TIFFReadEncodedStrip(t, 0, back.data(), -1), (tsize_t)img.size());
    EXPECT_EQ(back, img) << "kind " << kind;
    TIFFClose(t);
  }
}

TEST(Deflate, DamagedStreamsFailWithoutLooping) {
  Messages msgs;
  std::vector<uint8_t> out(16);
  // A stream that asks for a preset dictionary (Z_NEED_DICT, a positive code).
  std::vector<uint8_t> dict = {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00};
  // The zlib header 78 BB is well formed, since 0x78BB is divisible by 31, and has the dictionary
  // bit set. The next four bytes are the dictionary's id, so inflate stops before it produces
  // output.
  EXPECT_EQ(decode_strip(file_with_strip(16, 1, COMPRESSION_DEFLATE, dict), out, -1), -1);
  EXPECT_TRUE(Messages::any_error_contains("zlib error"));
  // Garbage.
  EXPECT_EQ(decode_strip(file_with_strip(16, 1, COMPRESSION_DEFLATE, std::vector<uint8_t>(40, 0xFF)), out, -1), -1);
  // A good stream that is too short for the image.
  uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // For zlib's compress `n` is the buffer's capacity on entry and the compressed length on return.
  // 64 bytes are ample for 8 bytes of input, and the resize then cuts off the unused tail.
  uLongf n = 64;
  std::vector<uint8_t> z(64);
  ASSERT_EQ(compress(z.data(), &n, src, 8), Z_OK);
  z.resize(n);
  EXPECT_EQ(decode_strip(file_with_strip(16, 1, COMPRESSION_ADOBE_DEFLATE, z), out, -1), -1);
  EXPECT_TRUE(Messages::any_error_contains("Not enough data at scanline 0 (short 8 bytes)"));
  // The same stream satisfies an 8-pixel strip, which shows that the failure above came from the
  // image size and not from the stream.
  EXPECT_EQ(decode_strip(file_with_strip(8, 1, COMPRESSION_ADOBE_DEFLATE, z), out, -1), 8);
}

TEST(Deflate, QualityPseudoTag) {
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
  // The tag belongs to the deflate codec, so the compression must be set before it.
  EXPECT_TRUE(TIFFSetField(t, TIFFTAG_ZIPQUALITY, 9));
  int q = 0;
  EXPECT_TRUE(TIFFGetField(t, TIFFTAG_ZIPQUALITY, &q));
  EXPECT_EQ(q, 9);
  TIFFClose(t);
}

TEST(Predictor, SetupChecksAndPartialRows) {
  Messages msgs;
  // Each row trips a different check: sample width for differencing, data format and sample width
  // for the floating-point predictor, and an unknown predictor value.
  struct {
    int bits, fmt, pred;
    const char *message;
  } bad[] = {{4, 1, 2, "Horizontal differencing \"Predictor\" not supported with 4-bit samples"},
             {32, 1, 3, "Floating point \"Predictor\" not supported with 1 data format"},
             {12, 3, 3, "Floating point \"Predictor\" not supported with 12-bit samples"},
             {8, 1, 7, "\"Predictor\" value 7 not supported"}};
  for (auto &c : bad) {
    MemFile f;
    TIFF *t = f.open("w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.fmt);
    // The compression comes before the predictor, because the predictor tag is one that the LZW
    // codec adds to the handle.
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, c.pred);
    std::vector<uint8_t> px(64);
    // The combination is judged when the codec is set up for the first encode, so the error is
    // expected here and not from the setters. The 64 bytes cover the largest case, 8 samples of 32
    // bits.
    EXPECT_EQ(TIFFWriteEncodedStrip(t, 0, px.data(), (tsize_t)TIFFStripSize(t)), -1) << c.message;
    EXPECT_TRUE(Messages::any_error_contains(c.message)) << c.message;
    TIFFClose(t);
  }
  // Asking for part of a strip: whole rows plus the prefix of the next.
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 10u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
  TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
  std::vector<uint8_t> img(40);
  // The squares wrap at 256 and have steadily changing differences, so a row that was not
  // accumulated would not match.
  for (int i = 0; i < 40; ++i) img[i] = (uint8_t)(i * i);
  std::vector<uint8_t> copy = img;
  ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, copy.data(), 40), 40);
  ASSERT_TRUE(TIFFWriteDirectory(t));
  TIFFClose(t);
  t = f.open("r");
  // 23 bytes are two rows of 10 and 3 bytes of the third. The filler EE in the last two places
  // reveals a write past the request.
  std::vector<uint8_t> part(25, 0xEE);
  ASSERT_EQ(TIFFReadEncodedStrip(t, 0, part.data(), 23), 23);
  EXPECT_EQ(0, std::memcmp(part.data(), img.data(), 23));
  EXPECT_EQ(part[23], 0xEE);
  TIFFClose(t);
}

TEST(Predictor, KernelsInvertEachOther) {
  std::mt19937 rng(3);
  // The stride is the distance to the same sample of the previous pixel. The buffer lengths are
  // multiples of it, so the rows hold whole pixels.
  for (int stride : {1, 2, 3, 4, 5}) {
    std::vector<uint8_t> a(97 * stride);
    for (auto &x : a) x = (uint8_t)rng();
    std::vector<uint8_t> b = a;
    tagrim_hor_diff8(b.data(), b.size(), stride);
    tagrim_hor_acc8(b.data(), b.size(), stride);
    EXPECT_EQ(a, b);
    std::vector<uint16_t> w(61 * stride);
    for (auto &x : w) x = (uint16_t)rng();
    std::vector<uint16_t> w2 = w;
    // The 16-bit kernels take their length in values, while the 8-bit and floating-point ones take
    // it in bytes.
    tagrim_hor_diff16(w2.data(), w2.size(), stride);
    tagrim_hor_acc16(w2.data(), w2.size(), stride);
    EXPECT_EQ(w, w2);
    std::vector<uint8_t> fp(40 * stride * 4), tmp(fp.size());
    for (auto &x : fp) x = (uint8_t)rng();
    std::vector<uint8_t> fp2 = fp;
    // `tmp` is scratch space as large as the row, needed because the bytes are regrouped by
    // significance; the 4 is the sample size in bytes.
    tagrim_fp_diff(fp2.data(), tmp.data(), fp2.size(), stride, 4);
    tagrim_fp_acc(fp2.data(), tmp.data(), fp2.size(), stride, 4);
    EXPECT_EQ(fp, fp2);
  }
  // The floating-point layout: the most significant bytes come first.
  float v[2] = {1.0f, -2.0f};  // 3F800000, C0000000
  std::vector<uint8_t> planes(8), tmp(8);
  std::memcpy(planes.data(), v, 8);
  tagrim_fp_diff(planes.data(), tmp.data(), 8, 1, 4);
  // Undoing just the differencing leaves the regrouped bytes visible: the top bytes 3F C0, then 80
  // 00, then the two lower pairs, all zero.
  tagrim_hor_acc8(planes.data(), 8, 1);
  EXPECT_EQ(planes, (std::vector<uint8_t>{0x3F, 0xC0, 0x80, 0x00, 0, 0, 0, 0}));
}

namespace {
// Counts calls of my_init, which proves that the registered codec was picked and not the built-in
// one.
int g_init_calls = 0;
int my_init(TIFF *t, int scheme) {
  ++g_init_calls;
  // Uncompressed mode gives the handle a working codec, so setting the tag can succeed.
  return TIFFInitDumpMode(t, scheme);
}
}  // namespace

TEST(Registry, BuiltInRegisteredAndMissingCodecs) {
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_OJPEG), 0);
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_JBIG), 0);
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_LZW), 1);
  EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE), 1);
  EXPECT_EQ(TIFFIsCODECConfigured(12345), 0);
  EXPECT_STREQ(TIFFFindCODEC(COMPRESSION_PACKBITS)->name, "PackBits");
  // This reuses the number of a built-in codec. The registered one must be found first, both by
  // lookup and in the list of configured codecs.
  TIFFCodec *c = TIFFRegisterCODEC(COMPRESSION_LZW, "MyLZW", my_init);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(TIFFFindCODEC(COMPRESSION_LZW)->name, "MyLZW");
  TIFFCodec *all = TIFFGetConfiguredCODECs();
  ASSERT_NE(all, nullptr);
  EXPECT_STREQ(all[0].name, "MyLZW");
  // The list ends with an entry whose name is null.
  int n = 0;
  while (all[n].name) ++n;
  EXPECT_GE(n, 6);
  // The list is allocated for the caller, who has to free it.
  _TIFFfree(all);
  MemFile f;
  TIFF *t = f.open("w");
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  EXPECT_EQ(g_init_calls, 1);
  TIFFClose(t);
  // Registration is not tied to a handle. Without this call other LZW users in the process would
  // get my_init, and here the built-in codec must become visible again.
  TIFFUnRegisterCODEC(c);
  EXPECT_STREQ(TIFFFindCODEC(COMPRESSION_LZW)->name, "LZW");
  {
    Messages msgs;
    // This struct was not registered, so removing it must report an error and leave the list
    // alone.
    TIFFCodec fake = {const_cast<char *>("Fake"), 1, my_init};
    TIFFUnRegisterCODEC(&fake);
    EXPECT_TRUE(Messages::any_error_contains("Cannot remove compression scheme Fake; not registered"));
  }
  // A scheme without a codec can be set; its data cannot be decoded.
  Messages msgs;
  std::vector<uint8_t> out(4);
  // The expected -1 also shows that the file opens, because decode_strip would return -2
  // otherwise.
  EXPECT_EQ(decode_strip(file_with_strip(4, 1, 12345, {1, 2, 3, 4}), out, -1), -1);
  EXPECT_TRUE(Messages::any_error_contains("Compression scheme 12345 strip decoding is not implemented"));
  EXPECT_EQ(decode_strip(file_with_strip(4, 1, COMPRESSION_OJPEG, {1, 2, 3, 4}), out, -1), -1);
  EXPECT_TRUE(Messages::any_error_contains("Old-style JPEG compression support is not configured"));
}
