// Shared pieces of the file reader: source access, page fetching, header
// reading, decoder start-up and the packet loop.
#pragma once

#include <cstdint>

#include "sonavfile/sonavfile.h"

namespace sonavfile {

// Granule arithmetic saturates: hostile files may carry any 64-bit value.
inline int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
inline int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

constexpr int32_t kChunk = 65536;
// First read after a seek; later reads double up to kChunk.
constexpr int32_t kSeekRead = 4096;

// Reads up to one chunk into the capture buffer: bytes read, 0 at the end
// of data, VB_ERR_READ on a read error.
int64_t get_data(ov_file *vf);
// Moves the source to `offset` and resets the capture.
int32_t seek_helper(ov_file *vf, int64_t offset);
// Next page within `boundary` bytes (0: only captured data, negative: no
// limit): its offset, VB_ERR_FAIL past the boundary, VB_ERR_END, VB_ERR_READ.
int64_t get_next_page(ov_file *vf, ogg_page *og, int64_t boundary);
// Last page that starts before the current position and not below `floor`;
// its offset with the page captured again, or a negative code.
int64_t get_prev_page(ov_file *vf, ogg_page *og, int64_t floor);
// Reads the three headers of the link at the current position (or starting
// with the captured page `og`).
int32_t fetch_headers(ov_file *vf, vorbis_info *vi, vorbis_comment *vc, ogg_page *og);

int32_t make_decode_ready(ov_file *vf);
void decode_clear(ov_file *vf);
// One packet into the decoder: 1, 0 (nothing without page reading), or a
// negative code (VB_ERR_END at the end of data or of the link).
int32_t fetch_and_process(ov_file *vf, bool readp, bool spanp);
// Index of the link with this serial number, or -1.
int32_t find_link(const ov_file *vf, int32_t serial);
// Current link's info record.
vorbis_info *current_info(ov_file *vf);

}  // namespace sonavfile
