// The setup header alone, after fixed identification and comment headers
// (two channels, 256/2048-sample blocks). When the set-up is accepted, a
// decoder is started on it and the same bytes are offered as audio packets.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "sonav/sonav.h"

namespace {

const unsigned char kIdent[30] = {0x01, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 2, 0x44, 0xac, 0, 0,
                                  0xff, 0xff, 0xff, 0xff, 0, 0xf4, 0x01, 0, 0xff, 0xff, 0xff, 0xff, 0xb8, 0x01};
const unsigned char kComment[16] = {0x03, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  std::vector<unsigned char> setup(7 + size);
  memcpy(setup.data(), "\x05vorbis", 7);
  if (size) memcpy(setup.data() + 7, data, size);
  const unsigned char *h[3] = {kIdent, kComment, setup.data()};
  int32_t n[3] = {(int32_t)sizeof(kIdent), (int32_t)sizeof(kComment), (int32_t)setup.size()};
  bool ok = true;
  for (int i = 0; i < 3 && ok; i++) {
    ogg_packet op{};
    op.payload = const_cast<unsigned char *>(h[i]);
    op.size = n[i];
    op.is_first = i == 0 ? 0x100 : 0;
    op.sequence = i;
    ok = vorbis_synthesis_headerin(&vi, &vc, &op) == 0;
  }
  if (ok) {
    vorbis_dsp_context vd;
    vorbis_block vb;
    if (vorbis_synthesis_init(&vd, &vi) == 0) {
      vorbis_block_init(&vd, &vb);
      // audio packets cut from the input: whole, and in four slices
      for (int k = 0; k < 5; k++) {
        size_t a = k == 0 ? 0 : size * (size_t)(k - 1) / 4, b = k == 0 ? size : size * (size_t)k / 4;
        std::vector<unsigned char> p(data + a, data + b);
        if (!p.empty()) p[0] &= 0xFE;  // the audio packet type bit
        ogg_packet op{};
        op.payload = p.empty() ? nullptr : p.data();
        op.size = (int32_t)p.size();
        op.sequence = 3 + k;
        if (vorbis_synthesis(&vb, &op) == 0 && vorbis_synthesis_blockin(&vd, &vb) == 0)
          vorbis_synthesis_read(&vd, vorbis_synthesis_pcmout(&vd, nullptr));
      }
      vorbis_block_clear(&vb);
      vorbis_dsp_clear(&vd);
    }
  }
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return 0;
}
