// Test helpers: an error manager that longjmps back and records messages,
// sources (one buffer, or one byte at a time with suspension), and a
// decode-to-pixels driver.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "pictal/pictal.h"

namespace pt {

struct Catcher {
  jpeg_error_manager mgr;
  jmp_buf jump;
  int fatal_code = 0;
  int fatal_params[8] = {};
  char fatal_text[JPEG_MSG_LENGTH] = {};
  int warnings[256] = {};
  int warning_count = 0;
  int traces[256] = {};  // trace codes (only the first 256)
  int trace_count = 0;
};

// Installs the recording manager (based on jpeg_std_error).
jpeg_error_manager *install(Catcher *c);
Catcher *catcher_of(jpeg_common *obj);

// A source that hands out the data `step` bytes at a time and suspends
// (fill returns false) whenever the bytes made available are used up; the
// driver then makes `step` more available. step 0 = everything at once.
struct StepSource {
  jpeg_source pub;
  const uint8_t *data;
  size_t size;
  size_t avail;
  size_t step;
  bool eof_inserted;
  int fills;
};
void step_source(jpeg_decompressor *d, StepSource *s, const std::vector<uint8_t> &data,
                 size_t step);
// Makes more bytes available; returns false if there are none left.
bool step_more(jpeg_decompressor *d, StepSource *s);

struct Options {
  uint32_t scale_num = 1, scale_den = 1;
  int32_t dct = JPEG_DCT_ISLOW;
  int smooth = -1;           // -1 keep default
  int block_smoothing = -1;
  int out_space = -1;
  bool quantize = false;
  int colours = 256;
  int dither = JPEG_DITHER_FS;
  bool two_pass = true;
  bool raw = false;
  size_t step = 0;           // suspension step (0 = none)
  uint32_t rows_per_call = 1;
  uint64_t max_pixels = 0;
  bool buffered_last_scan_only = false;
};

struct Image {
  int ok = 0;                // 1 decoded, 0 fatal error
  uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> colour_map;  // colour_count x components, if quantized
  int colour_count = 0;
  int fatal_code = 0;
  std::string fatal_text;
  std::vector<int> warnings;
  int suspensions = 0;
};

Image decode(const std::vector<uint8_t> &jpeg, const Options &opt = Options());

// stb helpers.
std::vector<uint8_t> stb_write_jpeg(int w, int h, int comp, const std::vector<uint8_t> &pix,
                                    int quality);
std::vector<uint8_t> stb_decode(const std::vector<uint8_t> &jpeg, int *w, int *h, int comp);

// Comparison: max absolute difference and PSNR.
struct Diff {
  int max = 0;
  double psnr = 0;
};
Diff compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

}  // namespace pt
