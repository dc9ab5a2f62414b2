// Cross-checks against jpeg-js (a JavaScript JPEG codec run under node):
// files jpeg-js encodes must decode in pictal to what jpeg-js decodes, and
// files pictal encodes must decode in jpeg-js to what pictal decodes.
//
// jpeg-js is looked up in $NODE_PATH, else in
// $HOME/.cache/zynstack/npm/node_modules; without node or jpeg-js the tests
// skip. All node work of a test runs in one node process (a manifest of jobs
// executed by data/jpegjs_oracle.js), with files in a private temp dir.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "compress_helpers.h"
#include "helpers.h"
#include "pictal/pictal.h"

namespace {

namespace fs = std::filesystem;

struct RawImage {
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
};

bool file_exists(const std::string &path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Returns the node_modules directory holding jpeg-js, or "" with *why set.
std::string find_jpegjs(std::string *why) {
#ifdef _WIN32
  *why = "the jpeg-js oracle is not run on Windows";
  return "";
#else
  std::vector<std::string> dirs;
  if (const char *np = std::getenv("NODE_PATH"); np && *np) {
    std::string s = np;
    size_t start = 0;
    while (start <= s.size()) {
      size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      if (end > start) dirs.push_back(s.substr(start, end - start));
      start = end + 1;
    }
  } else if (const char *home = std::getenv("HOME"); home && *home) {
    dirs.push_back(std::string(home) + "/.cache/zynstack/npm/node_modules");
  }
  if (std::system("node --version >/dev/null 2>&1") != 0) {
    *why = "node is not on the PATH";
    return "";
  }
  for (const auto &d : dirs)
    if (file_exists(d + "/jpeg-js/package.json") && file_exists(d + "/jpeg-js/index.js")) return d;
  *why = "jpeg-js not found (set NODE_PATH to a node_modules directory holding it)";
  return "";
#endif
}

bool write_file(const std::string &path, const std::vector<uint8_t> &data) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

bool read_file(const std::string &path, std::vector<uint8_t> *data) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  data->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

void put32(std::vector<uint8_t> *v, uint32_t x) {
  for (int i = 0; i < 4; i++) v->push_back(uint8_t(x >> (8 * i)));
}
uint32_t get32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool write_raw(const std::string &path, const RawImage &img) {
  std::vector<uint8_t> v;
  put32(&v, img.width);
  put32(&v, img.height);
  put32(&v, img.channels);
  v.insert(v.end(), img.pixels.begin(), img.pixels.end());
  return write_file(path, v);
}

bool read_raw(const std::string &path, RawImage *img) {
  std::vector<uint8_t> v;
  if (!read_file(path, &v) || v.size() < 12) return false;
  img->width = get32(&v[0]);
  img->height = get32(&v[4]);
  img->channels = get32(&v[8]);
  uint64_t need = uint64_t(img->width) * img->height * img->channels;
  if (v.size() - 12 != need) return false;
  img->pixels.assign(v.begin() + 12, v.end());
  return true;
}

// Grey pixels repeated into RGB, so they compare with jpeg-js's output.
std::vector<uint8_t> to_rgb(const std::vector<uint8_t> &px, int channels) {
  if (channels == 3) return px;
  std::vector<uint8_t> out;
  out.reserve(px.size() * 3);
  for (uint8_t g : px) out.insert(out.end(), {g, g, g});
  return out;
}

class JpegJsOracle : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    modules_ = find_jpegjs(&why);
    if (modules_.empty()) GTEST_SKIP() << why;
    script_ = std::string(ZYN_TEST_DATA) + "/jpegjs_oracle.js";
    ASSERT_TRUE(file_exists(script_)) << script_;
    // A fresh directory: several builds may run this test at once.
    std::random_device rd;
    for (int i = 0; i < 100 && dir_.empty(); i++) {
      fs::path p = fs::path(testing::TempDir()) / ("pictal_jpegjs_" + std::to_string(rd()));
      std::error_code ec;
      if (fs::create_directory(p, ec)) dir_ = p.string();
    }
    ASSERT_FALSE(dir_.empty()) << "cannot make a temp dir under " << testing::TempDir();
  }
  void TearDown() override {
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  std::string path(const std::string &name) const { return (fs::path(dir_) / name).string(); }
  void job(const std::string &line) { manifest_ += line + "\n"; }

  // Runs the queued jobs in one node process.
  bool run_jobs() {
    std::string manifest = path("jobs.txt");
    if (!write_file(manifest, std::vector<uint8_t>(manifest_.begin(), manifest_.end())))
      return false;
    manifest_.clear();
    std::string cmd = "node '" + script_ + "' '" + modules_ + "' '" + manifest + "' 2>'" +
                      path("node_errors.txt") + "'";
    if (std::system(cmd.c_str()) == 0) return true;
    std::vector<uint8_t> err;
    read_file(path("node_errors.txt"), &err);
    ADD_FAILURE() << "node failed: " << std::string(err.begin(), err.end());
    return false;
  }

  std::string modules_, script_, dir_, manifest_;
};

// ---- jpeg-js writes, pictal reads ----------------------------------------------------

struct Size {
  uint32_t w, h;
};

TEST_F(JpegJsOracle, JpegJsFilesDecodeAsJpegJsDecodesThem) {
  // jpeg-js writes baseline 4:4:4 YCbCr, so chroma upsampling plays no
  // part: only the IDCTs and the colour conversions differ.
  const Size sizes[] = {{33, 17}, {96, 80}, {127, 65}, {1, 1}, {9, 1}, {8, 8}, {17, 33}};
  const int qualities[] = {1, 50, 75, 95, 100};
  const int dcts[] = {JPEG_DCT_ISLOW, JPEG_DCT_FLOAT, JPEG_DCT_IFAST};
  std::vector<RawImage> originals;
  for (size_t s = 0; s < std::size(sizes); s++) {
    RawImage img{sizes[s].w, sizes[s].h, 3, ct::photo(sizes[s].w, sizes[s].h, 3, uint32_t(s + 7))};
    ASSERT_TRUE(write_raw(path("src" + std::to_string(s) + ".raw"), img));
    originals.push_back(img);
    for (int q : qualities) {
      std::string base = std::to_string(s) + "_q" + std::to_string(q);
      job("enc " + path("src" + std::to_string(s) + ".raw") + " " + path(base + ".jpg") + " " +
          std::to_string(q));
      job("dec " + path(base + ".jpg") + " " + path(base + ".raw"));
    }
  }
  ASSERT_TRUE(run_jobs());

  for (size_t s = 0; s < std::size(sizes); s++) {
    double prev_psnr = 0;
    for (int q : qualities) {
      std::string base = std::to_string(s) + "_q" + std::to_string(q);
      SCOPED_TRACE(std::to_string(sizes[s].w) + "x" + std::to_string(sizes[s].h) + " quality " +
                   std::to_string(q));
      std::vector<uint8_t> file;
      RawImage theirs;
      ASSERT_TRUE(read_file(path(base + ".jpg"), &file));
      ASSERT_TRUE(read_raw(path(base + ".raw"), &theirs));
      ASSERT_EQ(theirs.width, sizes[s].w);
      ASSERT_EQ(theirs.height, sizes[s].h);
      for (int dct : dcts) {
        pt::Options opt;
        opt.dct = dct;
        pt::Image ours = pt::decode(file, opt);
        ASSERT_EQ(ours.ok, 1) << ours.fatal_text;
        ASSERT_EQ(ours.width, sizes[s].w);
        ASSERT_EQ(ours.height, sizes[s].h);
        ASSERT_EQ(ours.channels, 3);
        pt::Diff d = pt::compare(ours.pixels, theirs.pixels);
        std::printf("jpeg-js file %ux%u q%d dct %d: vs jpeg-js PSNR %.2f max %d\n", sizes[s].w,
                    sizes[s].h, q, dct, d.psnr, d.max);
        // Measured: PSNR 49.3 dB or more, max 3 (accurate) and 4 (float);
        // the fast integer IDCT 44.5 dB or more, max 7.
        const bool fast = dct == JPEG_DCT_IFAST;
        EXPECT_GE(d.psnr, fast ? 42.0 : 45.0) << "dct " << dct;
        EXPECT_LE(d.max, fast ? 9 : 5) << "dct " << dct;
        if (dct != JPEG_DCT_ISLOW) continue;
        pt::Diff o = pt::compare(ours.pixels, originals[s].pixels);
        pt::Diff t = pt::compare(theirs.pixels, originals[s].pixels);
        std::printf("jpeg-js file %ux%u q%d: vs original PSNR %.2f max %d (jpeg-js %.2f max %d)\n",
                    sizes[s].w, sizes[s].h, q, o.psnr, o.max, t.psnr, t.max);
        // A few pixels are too few for the error to shrink reliably. pictal
        // gets as close to the source as jpeg-js's own decoder does.
        if (sizes[s].w * sizes[s].h >= 256) {
          EXPECT_GE(o.psnr, t.psnr - 0.5);
          EXPECT_GT(o.psnr, prev_psnr);
          if (q >= 50) {
            EXPECT_GE(o.psnr, 33.0);
          }
        }
        prev_psnr = o.psnr;
      }
    }
  }
}

// ---- pictal writes, jpeg-js reads ----------------------------------------------------

struct WriteCase {
  const char *name;
  uint32_t w, h;
  int channels;  // 1 grey, 3 RGB
  int quality;
  bool progressive;
  bool optimize;
  int h0, v0;  // luma sampling (-1: the default 2x2)
  uint32_t restart_rows;
};

TEST_F(JpegJsOracle, PictalFilesDecodeInJpegJsAsInPictal) {
  const WriteCase cases[] = {
      {"baseline 4:2:0", 96, 80, 3, 75, false, false, -1, -1, 0},
      {"baseline 4:2:0 odd size", 33, 17, 3, 90, false, false, -1, -1, 0},
      {"baseline 4:4:4", 61, 47, 3, 95, false, false, 1, 1, 0},
      {"baseline 4:2:2 optimized", 50, 30, 3, 60, false, true, 2, 1, 0},
      {"baseline restarts", 70, 70, 3, 80, false, false, -1, -1, 1},
      {"baseline grey", 45, 31, 1, 75, false, false, -1, -1, 0},
      {"progressive 4:2:0", 96, 80, 3, 75, true, false, -1, -1, 0},
      {"progressive 4:2:0 odd size", 33, 17, 3, 50, true, false, -1, -1, 0},
      {"progressive 4:4:4", 40, 23, 3, 95, true, false, 1, 1, 0},
      {"progressive grey", 29, 41, 1, 85, true, false, -1, -1, 0},
      {"tiny", 1, 1, 3, 75, false, false, -1, -1, 0},
      {"tiny progressive", 3, 2, 3, 75, true, false, -1, -1, 0},
      {"quality 1", 64, 64, 3, 1, false, false, -1, -1, 0},
      {"progressive quality 100", 64, 64, 3, 100, true, false, -1, -1, 0},
      {"progressive 4:1:1", 67, 19, 3, 80, true, false, 4, 1, 0},
      {"baseline 4:4:0", 21, 43, 3, 80, false, false, 1, 2, 0},
      {"baseline wide", 300, 7, 3, 80, false, false, -1, -1, 0},
      {"progressive tall", 5, 300, 3, 80, true, false, -1, -1, 0},
      {"progressive restarts", 70, 70, 3, 80, true, false, -1, -1, 1},
  };
  std::vector<std::vector<uint8_t>> files;
  for (size_t i = 0; i < std::size(cases); i++) {
    const WriteCase &c = cases[i];
    ct::EncOpts o;
    o.quality = c.quality;
    o.progressive = c.progressive;
    o.optimize = c.optimize;
    o.h0 = c.h0;
    o.v0 = c.v0;
    o.restart_rows = int32_t(c.restart_rows);
    std::vector<uint8_t> px = ct::photo(c.w, c.h, c.channels, uint32_t(i + 3));
    ct::Encoded e = ct::encode(c.w, c.h, c.channels, c.channels == 1 ? JPEG_CS_GRAYSCALE : JPEG_CS_RGB,
                               px, o);
    ASSERT_TRUE(e.ok) << c.name << ": fatal " << e.fatal_code;
    std::string base = "w" + std::to_string(i);
    ASSERT_TRUE(write_file(path(base + ".jpg"), e.data));
    job("dec " + path(base + ".jpg") + " " + path(base + ".raw"));
    files.push_back(e.data);
  }
  ASSERT_TRUE(run_jobs());

  for (size_t i = 0; i < std::size(cases); i++) {
    const WriteCase &c = cases[i];
    SCOPED_TRACE(c.name);
    RawImage theirs;
    ASSERT_TRUE(read_raw(path("w" + std::to_string(i) + ".raw"), &theirs));
    ASSERT_EQ(theirs.width, c.w);
    ASSERT_EQ(theirs.height, c.h);
    // jpeg-js replicates chroma samples; so does pictal's plain upsampling.
    for (int smooth : {0, 1}) {
      pt::Options opt;
      opt.smooth = smooth;
      pt::Image ours = pt::decode(files[i], opt);
      ASSERT_EQ(ours.ok, 1) << ours.fatal_text;
      ASSERT_EQ(ours.channels, c.channels);
      pt::Diff d = pt::compare(to_rgb(ours.pixels, ours.channels), theirs.pixels);
      std::printf("pictal file %s (%ux%u q%d) smooth %d: vs jpeg-js PSNR %.2f max %d\n", c.name,
                  c.w, c.h, c.quality, smooth, d.psnr, d.max);
      // Measured with plain upsampling: PSNR 49.8 dB or more, max 3 (grey:
      // 60 dB, max 1). Smooth upsampling interpolates chroma, which jpeg-js
      // does not (43 to 47 dB, max 10 on 4:2:0; 37.8 dB, max 29 on the
      // blocky chroma of quality 1), so it only has to be close.
      if (smooth == 0) {
        EXPECT_GE(d.psnr, 45.0);
        EXPECT_LE(d.max, c.channels == 1 ? 2 : 5);
      } else {
        EXPECT_GE(d.psnr, 32.0);
      }
    }
  }
}

}  // namespace
