// Test helpers: memory sources with optional seek refusal, whole-file
// decoding, stb_vorbis reference decoding, chained files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sonavfile/sonavfile.h"

namespace sonavfile_test {

using Bytes = std::vector<unsigned char>;

struct MemSource {
  const Bytes *data = nullptr;
  int64_t pos = 0;
  bool seekable = true;
  int64_t bytes_read = 0;
  int closes = 0;
};

ov_io_callbacks mem_callbacks(bool seekable);
Bytes read_media(const std::string &name);
std::vector<std::string> media_files();

// Interleaved 16-bit PCM of every link by ov_read; also the link index of
// each frame when asked.
std::vector<int16_t> decode_all(ov_file *vf, std::vector<int> *links = nullptr,
                                int chunk = 4096);
// The reference decoder's interleaved 16-bit output, or false.
bool stb_decode(const Bytes &file, std::vector<int16_t> &pcm, int &channels, int &rate);

}  // namespace sonavfile_test

namespace sonavfile_test {

// Splits an Ogg byte stream into whole pages (header and body together).
std::vector<Bytes> split_pages(const Bytes &stream);
// Joins pages, recomputing each checksum.
Bytes join_pages(std::vector<Bytes> pages);
int64_t page_granule(const Bytes &page);
int32_t ogg_page_serialno_of(const Bytes &page);
void set_page_granule(Bytes &page, int64_t g);
// The audio pages of `file` repeated (renumbered, granules shifted) until
// `seconds` of audio exist: one long link.
Bytes long_stream(const Bytes &file, double seconds);

}  // namespace sonavfile_test
