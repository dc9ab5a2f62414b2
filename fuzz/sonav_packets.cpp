// Header and audio packets from fuzz bytes. The input is a sequence of
// records: a 16-bit little-endian length, a flag byte (bit 0 last-of-stream,
// bit 1 carries a granule position, bits 2..7 the granule in units of 97
// samples) and that many packet bytes. The first three records are offered as
// header packets, the rest as audio packets. An odd input length asks for
// half-rate decoding.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "sonav/sonav.h"

namespace {

struct Record {
  const uint8_t *data;
  int32_t size;
  uint8_t flags;
};

std::vector<Record> split(const uint8_t *data, size_t size) {
  std::vector<Record> out;
  size_t pos = 0;
  while (pos + 3 <= size && out.size() < 200) {
    size_t len = (size_t)data[pos] | ((size_t)data[pos + 1] << 8);
    uint8_t flags = data[pos + 2];
    pos += 3;
    if (len > size - pos) len = size - pos;
    out.push_back({data + pos, (int32_t)len, flags});
    pos += len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<Record> recs = split(data, size);
  if (recs.size() < 3) return 0;
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  // packets are copied so that reads past their end are caught
  std::vector<std::vector<unsigned char>> copies;
  copies.reserve(recs.size());
  for (auto &r : recs) copies.emplace_back(r.data, r.data + r.size);
  bool ok = true;
  for (int i = 0; i < 3 && ok; i++) {
    ogg_packet op{};
    op.payload = copies[(size_t)i].empty() ? nullptr : copies[(size_t)i].data();
    op.size = recs[(size_t)i].size;
    op.is_first = i == 0 ? 0x100 : 0;
    op.sequence = i;
    ok = vorbis_synthesis_headerin(&vi, &vc, &op) == 0;
  }
  if (ok) {
    if (size & 1) vorbis_synthesis_halfrate(&vi, 1);
    vorbis_dsp_context vd;
    vorbis_block vb;
    if (vorbis_synthesis_init(&vd, &vi) == 0) {
      vorbis_block_init(&vd, &vb);
      for (size_t i = 3; i < recs.size(); i++) {
        ogg_packet op{};
        op.payload = copies[i].empty() ? nullptr : copies[i].data();
        op.size = recs[i].size;
        op.is_last = recs[i].flags & 1 ? 0x200 : 0;
        op.granule = recs[i].flags & 2 ? (int64_t)(recs[i].flags >> 2) * 97 : -1;
        op.sequence = (int64_t)i;
        vorbis_packet_blocksize(&vi, &op);
        int32_t rc = (recs[i].flags & 0xFC) == 0xFC ? vorbis_synthesis_trackonly(&vb, &op) : vorbis_synthesis(&vb, &op);
        if (rc == 0 && vorbis_synthesis_blockin(&vd, &vb) == 0) {
          float **pcm;
          int32_t n = vorbis_synthesis_pcmout(&vd, &pcm);
          float acc = 0;
          for (int32_t c = 0; c < vi.channels && n > 0; c++) acc += pcm[c][0] + pcm[c][n - 1];
          (void)acc;
          vorbis_synthesis_read(&vd, n);
        }
      }
      float **pcm;
      vorbis_synthesis_lapout(&vd, &pcm);
      vorbis_window(&vd, 0);
      vorbis_window(&vd, 1);
      vorbis_block_clear(&vb);
      vorbis_dsp_clear(&vd);
    }
  }
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return 0;
}
