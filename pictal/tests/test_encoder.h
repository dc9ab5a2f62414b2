// A small JPEG writer for making test streams: baseline or progressive
// Huffman coding with the standard tables, any sampling factors, restart
// intervals and gray, YCbCr or other component sets. It favours clarity over
// speed (reference FDCT in double precision).
#pragma once

#include <cstdint>
#include <vector>

namespace testenc {

struct Component {
  int id = 1;
  int h = 1, v = 1;
  int quant_slot = 0;
  int table = 0;                  // 0 luminance tables, 1 chrominance tables
  std::vector<uint8_t> plane;     // full-resolution samples, width x height
};

struct Scan {
  std::vector<int> comps;  // component indexes
  int Ss = 0, Se = 63, Ah = 0, Al = 0;
};

struct Options {
  int width = 0, height = 0;
  std::vector<Component> comps;
  int quality = 75;
  unsigned restart_mcus = 0;
  bool jfif = true;
  bool adobe = false;
  int adobe_transform = 0;
  bool progressive = false;
  // Progressive AC scans code end-of-band runs across blocks (with an AC
  // table that holds every symbol) instead of one EOB per block.
  bool eob_runs = false;
  std::vector<Scan> scans;       // empty: one interleaved sequential scan (or a default script)
};

// The standard progression for 1 or 3 components.
std::vector<Scan> default_progression(int ncomps);

std::vector<uint8_t> encode(const Options &o);

// Convenience: gray or colour images from interleaved pixels.
std::vector<uint8_t> encode_gray(int w, int h, const std::vector<uint8_t> &pix, int quality,
                                 unsigned restart = 0, bool progressive = false);
// RGB pixels converted to YCbCr (JFIF equations) with sampling h0 x v0 for Y.
std::vector<uint8_t> encode_rgb(int w, int h, const std::vector<uint8_t> &rgb, int quality,
                                int h0, int v0, unsigned restart = 0, bool progressive = false);

// Synthetic test pictures: smooth gradients with some edges and texture.
std::vector<uint8_t> make_picture(int w, int h, int channels, unsigned seed);

}  // namespace testenc
