// Compression test helpers: a memory destination (optionally suspending), a
// one-call encoder with the common parameters, and synthetic images.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "helpers.h"
#include "pictal/pictal.h"

namespace ct {

struct MemDest {
  jpeg_destination pub;
  std::vector<uint8_t> *out;
  uint8_t buf[256];
  size_t chunk;        // bytes offered per buffer (<= 256)
  int suspend_every;   // empty() returns false every n-th call (0 = never)
  int calls;
  int suspensions;
};
// Installs a memory destination that appends to *out.
void mem_dest(jpeg_compressor *c, MemDest *m, std::vector<uint8_t> *out, size_t chunk = 256,
              int suspend_every = 0);
// After a suspension: takes the full buffer so the caller can go on.
void mem_dest_drain(jpeg_compressor *c, MemDest *m);

struct EncOpts {
  int quality = 75;
  bool baseline = true;
  bool progressive = false;
  bool optimize = false;
  uint32_t restart_mcus = 0;
  int32_t restart_rows = 0;
  int file_space = -1;          // -1: default for the input
  int h0 = -1, v0 = -1;         // sampling of component 0 (-1 default)
  int h1 = -1, v1 = -1;         // and of component 1
  int dct = JPEG_DCT_ISLOW;
  int smoothing = 0;
  const jpeg_scan_entry *script = nullptr;
  int scan_count = 0;
  uint32_t rows_per_call = 16;
  size_t chunk = 256;
  int suspend_every = 0;
  bool raw = false;
};

struct Encoded {
  bool ok = false;
  int fatal_code = 0;
  int fatal_param = 0;
  std::vector<uint8_t> data;
  std::vector<int> traces;
  int suspensions = 0;
};

Encoded encode(uint32_t w, uint32_t h, int channels, int in_space,
               const std::vector<uint8_t> &pixels, const EncOpts &o = EncOpts());

// Photo-like test image: smooth gradients, some edges and mild noise.
std::vector<uint8_t> photo(uint32_t w, uint32_t h, int channels, uint32_t seed = 1);

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

// Coefficients of every component of a file (natural order), via
// jpeg_read_coefficients.
struct Coefs {
  bool ok = false;
  int fatal_code = 0;
  std::vector<std::vector<int16_t>> comps;
};
Coefs read_coefs(const std::vector<uint8_t> &jpeg);

}  // namespace ct
