// Small files whose headers alone once made the RGBA reader or the strip
// readers allocate hundreds of megabytes: shared by the allocation-bound
// tests and the generator of the read fuzzer's regression inputs.
#pragma once

#include <zlib.h>

#include "tagrim/tests/builder.h"

namespace tagrim_test {

struct BoundFile {
  const char *name;
  std::vector<uint8_t> bytes;
  const char *rgba_error;  // what the RGBA reader says, null when it reads the image
};

inline std::vector<uint8_t> deflated(const std::vector<uint8_t> &in) {
  std::vector<uint8_t> out(compressBound((uLong)in.size()));
  uLongf n = (uLongf)out.size();
  compress(out.data(), &n, in.data(), (uLong)in.size());
  out.resize(n);
  return out;
}

inline std::vector<BoundFile> bound_files() {
  std::vector<BoundFile> out;
  auto file = [](std::vector<Entry> e, const std::vector<uint8_t> &data, bool tiles) {
    Builder b;
    uint32_t d = b.add_data(data);
    e.push_back(long_entry(tiles ? 324 : 273, d));
    e.push_back(long_entry(tiles ? 325 : 279, (uint32_t)data.size()));
    std::sort(e.begin(), e.end(), [](const Entry &x, const Entry &y) { return x.tag < y.tag; });
    b.set_first(b.add_dir(e));
    return b.out;
  };
  const std::vector<uint8_t> zeros(64, 0);
  // 16-bit grey with 30000 samples a pixel: 100 x 70 strips of 420 MB.
  out.push_back({"grey16_30000_samples",
                 file({long_entry(256, 100), long_entry(257, 70), short_entry(258, 16), short_entry(259, 1),
                       short_entry(262, 1), short_entry(277, 30000), long_entry(278, 70)},
                      zeros, false),
                 "Sorry, can not handle image with PhotometricInterpretation=1 and Samples/pixel=30000"});
  // The same, Deflate-compressed.
  out.push_back({"grey16_30000_samples_deflate",
                 file({long_entry(256, 100), long_entry(257, 70), short_entry(258, 16), short_entry(259, 8),
                       short_entry(262, 1), short_entry(277, 30000), long_entry(278, 70)},
                      {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, false),
                 "Sorry, can not handle image with PhotometricInterpretation=1 and Samples/pixel=30000"});
  // Tiles 2^24 pixels wide on a 32 x 70 image: a tile buffer of 256 MB.
  out.push_back({"tile_16M_wide",
                 file({long_entry(256, 32), long_entry(257, 70), short_entry(258, 8), short_entry(259, 1),
                       short_entry(262, 1), long_entry(322, 1u << 24), long_entry(323, 16)},
                      zeros, true),
                 "Sorry, can not handle tiles of 16777216x16 pixels in an image of 32x70 pixels"});
  // Floats with the floating-point predictor in tiles 2^23 pixels wide:
  // the predictor's row buffer would be 32 MB.
  out.push_back({"float_predictor_tile_8M_wide",
                 file({long_entry(256, 32), long_entry(257, 16), short_entry(258, 32), short_entry(259, 8),
                       short_entry(262, 1), short_entry(317, 3), long_entry(322, 1u << 23), long_entry(323, 16),
                       short_entry(339, 3)},
                      deflated(zeros), true),
                 "Sorry, can not handle images with 32-bit samples"});
  // RGB with an alpha sample in 256 x 256 tiles on a small image: read.
  out.push_back({"rgba_tile_256",
                 file({long_entry(256, 32), long_entry(257, 70), shorts_entry(258, {8, 8, 8, 8}), short_entry(259, 8),
                       short_entry(262, 2), short_entry(277, 4), long_entry(322, 256), long_entry(323, 256),
                       shorts_entry(338, {2})},
                      deflated(std::vector<uint8_t>(256 * 256 * 4, 0x80)), true),
                 nullptr});
  // A strip said to hold 2 GB in a mapped file of a hundred bytes, stored
  // with the bits reversed (so not read in place from the mapping).
  {
    Builder b;
    uint32_t d = b.add_data(zeros);
    std::vector<Entry> e = {long_entry(256, 64),  long_entry(257, 64), short_entry(258, 8),
                            short_entry(259, 1),  short_entry(262, 1), short_entry(266, 2),
                            long_entry(273, d),   long_entry(278, 64), long_entry(279, 0x7FFFFF00u)};
    b.set_first(b.add_dir(e));
    out.push_back({"strip_2g_bit_reversed", b.out, nullptr});
  }
  // A LogLuv image of 2^28 x 1 pixels without RowsPerStrip: the codec's row
  // buffers come with the data, which is 8 bytes.
  out.push_back({"logluv_268M_wide",
                 file({long_entry(256, 1u << 28), long_entry(257, 1), short_entry(258, 16), short_entry(259, 34676),
                       short_entry(262, 32845), short_entry(277, 3), short_entry(339, 2)},
                      {129, 0x40, 129, 0, 129, 90, 129, 190}, false),
                 nullptr});
  // PixarLog likewise, 2^26 x 4 pixels of RGB.
  out.push_back({"pixarlog_64M_wide",
                 file({long_entry(256, 1u << 26), long_entry(257, 4), shorts_entry(258, {8, 8, 8}),
                       short_entry(259, 32909), short_entry(262, 2), short_entry(277, 3)},
                      {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, false),
                 nullptr});
  return out;
}

}  // namespace tagrim_test
