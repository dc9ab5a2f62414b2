// Files we write, read back by independent TIFF readers running under node:
// utif and the "tiff" package. Each reader gets the files of the layouts and
// codecs it supports, decodes them in one node run, and hands back the
// samples, which must equal what we wrote, sample for sample. NODE_PATH names
// the node_modules directory holding the readers (default:
// $HOME/.cache/zynstack/npm/node_modules); a missing node or package skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tagrim/tests/memfile.h"

#ifndef _WIN32
#include <unistd.h>

using namespace tagrim_test;

namespace {

struct Case {
  bool big_endian;
  int compression;
  int bits;  // 8 or 16
  int spp;   // 1 grey or 3 RGB
  int predictor;
  bool tiled;
  uint32_t width, height, block;  // block: rows per strip, or tile side
};

std::string describe(const Case &c) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s comp=%d bits=%d spp=%d pred=%d %s %ux%u block=%u",
                c.big_endian ? "big-endian" : "little-endian", c.compression, c.bits, c.spp, c.predictor,
                c.tiled ? "tiles" : "strips", (unsigned)c.width, (unsigned)c.height, (unsigned)c.block);
  return buf;
}

// Samples with flat runs (repeats for PackBits), gradients (small
// differences for the predictor) and noise (literals, and LZW tables that
// fill up and reset on the larger images).
std::vector<uint16_t> make_samples(const Case &c) {
  const uint32_t max = c.bits == 16 ? 0xFFFFu : 0xFFu;
  std::vector<uint16_t> v((size_t)c.width * c.height * c.spp);
  uint32_t rng = 0x12345u + (uint32_t)c.compression * 31u + (uint32_t)c.bits;
  size_t i = 0;
  for (uint32_t y = 0; y < c.height; ++y)
    for (uint32_t x = 0; x < c.width; ++x)
      for (int s = 0; s < c.spp; ++s) {
        rng = rng * 1664525u + 1013904223u;
        uint32_t value;
        if (y % 5 == 1)
          value = (x / 9) * 40503u + (uint32_t)s * 7u;  // runs
        else if (y % 5 == 3)
          value = rng >> 8;  // noise
        else
          value = x * (c.bits == 16 ? 613u : 3u) + y * 5u + (uint32_t)s * 50u + ((rng >> 29) & 1u);
        v[i++] = (uint16_t)(value & max);
      }
  return v;
}

void put_sample(uint8_t *p, int bits, uint16_t v) {
  if (bits == 8)
    *p = (uint8_t)v;
  else
    std::memcpy(p, &v, 2);  // native order, as the library expects
}

// Writes the case with the library; returns the file's bytes.
std::vector<uint8_t> write_tiff(const Case &c, const std::vector<uint16_t> &samples) {
  Messages msgs;
  MemFile f;
  TIFF *t = f.open(c.big_endian ? "wb" : "wl");
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.height) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
  if (ok && c.predictor != 1) ok = TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
  if (ok && c.tiled)
    ok = TIFFSetField(t, TIFFTAG_TILEWIDTH, c.block) && TIFFSetField(t, TIFFTAG_TILELENGTH, c.block);
  else if (ok)
    ok = TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.block);
  EXPECT_TRUE(ok) << "setting the fields";

  const size_t bps = (size_t)c.bits / 8, pixel = bps * (size_t)c.spp;
  if (ok && c.tiled) {
    const tsize_t size = TIFFTileSize(t);
    EXPECT_EQ(size, (tsize_t)(c.block * c.block * pixel));
    std::vector<uint8_t> tile((size_t)size);
    uint32_t n = 0;
    for (uint32_t ty = 0; ok && ty < c.height; ty += c.block)
      for (uint32_t tx = 0; ok && tx < c.width; tx += c.block, ++n) {
        std::fill(tile.begin(), tile.end(), 0);  // padding outside the image
        for (uint32_t y = ty; y < ty + c.block && y < c.height; ++y)
          for (uint32_t x = tx; x < tx + c.block && x < c.width; ++x)
            for (int s = 0; s < c.spp; ++s)
              put_sample(&tile[((y - ty) * c.block + (x - tx)) * pixel + (size_t)s * bps], c.bits,
                         samples[((size_t)y * c.width + x) * c.spp + s]);
        ok = TIFFWriteEncodedTile(t, n, tile.data(), size) == size;
        EXPECT_TRUE(ok) << "tile " << n;
      }
    EXPECT_EQ(n, TIFFNumberOfTiles(t));
  } else if (ok) {
    for (uint32_t s = 0, y0 = 0; ok && y0 < c.height; ++s, y0 += c.block) {
      const uint32_t rows = std::min(c.block, c.height - y0);
      std::vector<uint8_t> strip((size_t)rows * c.width * pixel);
      for (size_t i = 0; i < strip.size() / bps; ++i)
        put_sample(&strip[i * bps], c.bits, samples[(size_t)y0 * c.width * c.spp + i]);
      ok = TIFFWriteEncodedStrip(t, s, strip.data(), (tsize_t)strip.size()) == (tsize_t)strip.size();
      EXPECT_TRUE(ok) << "strip " << s;
    }
  }
  EXPECT_TRUE(ok && TIFFWriteDirectory(t));
  TIFFClose(t);
  for (auto &e : msgs.errors()) ADD_FAILURE() << e;
  return f.data;
}

bool write_file(const std::string &path, const void *data, size_t size) {
  FILE *out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && ok;
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> v;
  if (FILE *in = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t k;
    while ((k = std::fread(buf, 1, sizeof buf, in)) > 0) v.insert(v.end(), buf, buf + k);
    std::fclose(in);
  }
  return v;
}

uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

std::string node_path() {
  if (const char *p = std::getenv("NODE_PATH"); p && *p) return p;
  const char *home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/zynstack/npm/node_modules";
}

// Compares a reader's output (see tests/data/js_utif.js) with the samples.
void check_output(const Case &c, const std::vector<uint16_t> &samples, const std::vector<uint8_t> &out) {
  if (out.size() >= 4 && std::memcmp(out.data(), "ERR:", 4) == 0) {
    ADD_FAILURE() << "the reader failed: " << std::string(out.begin() + 4, out.end());
    return;
  }
  ASSERT_GE(out.size(), 20u) << "no output from the reader";
  ASSERT_EQ(0, std::memcmp(out.data(), "JSRD", 4));
  EXPECT_EQ(le32(&out[4]), c.width);
  EXPECT_EQ(le32(&out[8]), c.height);
  EXPECT_EQ(le32(&out[12]), (uint32_t)c.bits);
  EXPECT_EQ(le32(&out[16]), (uint32_t)c.spp);
  const size_t bps = (size_t)c.bits / 8;
  ASSERT_EQ(out.size() - 20, samples.size() * bps) << "decoded sample bytes";
  size_t mismatches = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint8_t *p = &out[20 + i * bps];
    const uint16_t got = bps == 1 ? p[0] : (uint16_t)(p[0] | p[1] << 8);
    if (got != samples[i] && mismatches++ < 5) {
      const size_t pixel = i / (size_t)c.spp;
      ADD_FAILURE() << "sample " << i << " (x " << pixel % c.width << ", y " << pixel / c.width << ", channel "
                    << i % (size_t)c.spp << "): reader " << got << ", written " << samples[i];
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

struct Reader {
  const char *package;
  const char *script;
  bool (*supports)(const Case &);
};

// Writes every supported case, decodes them all in one node run, compares.
void run_reader(const Reader &r, int *checked) {
  const std::string modules = node_path();
  const std::string env = "NODE_PATH='" + modules + "' ";
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  if (std::system((env + "node -e \"require.resolve('" + r.package + "')\" >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "the npm package " << r.package << " is not installed in " << modules;

  std::vector<Case> cases;
  for (bool big : {false, true})
    for (int comp : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE,
                     COMPRESSION_DEFLATE})
      for (int bits : {8, 16})
        for (int spp : {1, 3})
          for (int pred : {1, 2})
            for (bool tiled : {false, true})
              for (bool large : {false, true}) {
                if (bits == 16 && spp == 3) continue;  // 8-bit grey and RGB, 16-bit grey
                if (pred == 2 && comp != COMPRESSION_LZW && comp != COMPRESSION_ADOBE_DEFLATE &&
                    comp != COMPRESSION_DEFLATE)
                  continue;
                Case c = large ? Case{big, comp, bits, spp, pred, tiled, 301, 157, tiled ? 64u : 32u}
                               : Case{big, comp, bits, spp, pred, tiled, 37, 23, tiled ? 16u : 5u};
                if (r.supports(c)) cases.push_back(c);
              }

  // One directory per process: other runs of the suite may be at work too.
  const std::string dir = testing::TempDir() + "/tagrim_js_" + r.package + "_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  struct RemoveDir {
    std::string path;
    ~RemoveDir() { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
  } remove_dir{dir};
  std::vector<std::vector<uint16_t>> samples;
  std::string list;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(describe(cases[i]));
    samples.push_back(make_samples(cases[i]));
    std::vector<uint8_t> file = write_tiff(cases[i], samples.back());
    ASSERT_FALSE(file.empty());
    const std::string base = dir + "/case" + std::to_string(i);
    ASSERT_TRUE(write_file(base + ".tif", file.data(), file.size()));
    std::remove((base + ".out").c_str());
    list += base + ".tif\t" + base + ".out\n";
  }
  ASSERT_TRUE(write_file(dir + "/list.txt", list.data(), list.size()));
  const std::string cmd = env + "node '" + ZYN_TEST_DATA + "/" + r.script + "' '" + dir + "/list.txt' >'" + dir +
                          "/node.log' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "node failed; see " << dir << "/node.log";
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(r.package) + ": " + describe(cases[i]) + ", file " + dir + "/case" +
                 std::to_string(i) + ".tif");
    check_output(cases[i], samples[i], read_file(dir + "/case" + std::to_string(i) + ".out"));
  }
  *checked = (int)cases.size();
}

// utif: no code 32946 for Deflate (only 8); its predictor undoing runs over
// image-wide rows, so tiles go without the predictor.
bool utif_supports(const Case &c) {
  if (c.compression == COMPRESSION_DEFLATE) return false;
  if (c.tiled && c.predictor != 1) return false;
  return true;
}

// tiff: no PackBits; its tiles carry one sample per pixel and are assembled
// before the predictor is undone, so tiles are grey and without predictor.
bool tiff_supports(const Case &c) {
  if (c.compression == COMPRESSION_PACKBITS) return false;
  if (c.tiled && (c.spp != 1 || c.predictor != 1)) return false;
  return true;
}

}  // namespace

TEST(JsReaders, UtifDecodesWhatWeWrite) {
  int checked = 0;
  run_reader({"utif", "js_utif.js", utif_supports}, &checked);
  if (!IsSkipped()) {
    EXPECT_GT(checked, 0);
  }
}

TEST(JsReaders, TiffPackageDecodesWhatWeWrite) {
  int checked = 0;
  run_reader({"tiff", "js_tiff.js", tiff_supports}, &checked);
  if (!IsSkipped()) {
    EXPECT_GT(checked, 0);
  }
}

#else  // _WIN32

TEST(JsReaders, UtifDecodesWhatWeWrite) { GTEST_SKIP() << "the node readers run on POSIX hosts only"; }
TEST(JsReaders, TiffPackageDecodesWhatWeWrite) { GTEST_SKIP() << "the node readers run on POSIX hosts only"; }

#endif
