// Page capture and logical streams over arbitrary bytes. The input starts
// with a cut table (one count byte, then that many chunk lengths) that says
// how the rest is handed to the capture buffer; every packet read out is
// re-encoded into pages and parsed with the bit packer. With the top bit of
// the count byte set, every complete page-like run gets a valid checksum
// first, so mutations reach the stream layer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "pagra/pagra.h"

namespace {

void reencode(ogg_stream_context *enc, ogg_packet *op) {
  ogg_packet copy = *op;
  ogg_stream_packetin(enc, &copy);
  ogg_page og;
  while (ogg_stream_pageout(enc, &og) > 0) {
    if (og.header_size < 27 || og.header_size > 282) __builtin_trap();
  }
}

void bitread(ogg_packet *op) {
  oggpack_state a, b;
  oggpack_readinit(&a, op->payload, op->size);
  oggpackB_readinit(&b, op->payload, op->size);
  int32_t n = op->size > 0 ? op->payload[0] % 33 : 7;
  for (int i = 0; i < 64; ++i) {
    oggpack_read(&a, n);
    oggpackB_read(&b, n);
    oggpack_look1(&a);
    oggpackB_read1(&b);
    n = (n * 7 + 3) % 33;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  size_t ncuts = (data[0] & 0x7F) % 17;
  if (size < 1 + ncuts) return 0;
  const uint8_t *cuts = data + 1;
  std::vector<uint8_t> stream(data + 1 + ncuts, data + size);
  if (data[0] & 0x80) {
    for (size_t i = 0; i + 27 <= stream.size(); ++i) {
      if (std::memcmp(&stream[i], "OggS", 4) != 0) continue;
      size_t h = 27 + stream[i + 26];
      if (i + h > stream.size()) break;
      size_t body = 0;
      for (size_t k = 27; k < h; ++k) body += stream[i + k];
      if (i + h + body > stream.size()) break;
      ogg_page og{&stream[i], static_cast<int32_t>(h), &stream[i] + h, static_cast<int32_t>(body)};
      ogg_page_checksum_set(&og);
    }
  }
  const uint8_t *p = stream.data();
  size_t left = stream.size();

  ogg_sync_context oy;
  ogg_sync_init(&oy);
  ogg_stream_context os, enc;
  ogg_stream_init(&os, 0);
  ogg_stream_init(&enc, 99);
  bool have_serial = false;
  size_t cut = 0;

  for (;;) {
    ogg_page og;
    int32_t r;
    while ((r = ogg_sync_pageout(&oy, &og)) != 0) {
      if (r < 0) continue;
      if (ogg_page_bos(&og) || !have_serial) {
        ogg_stream_reset_serialno(&os, ogg_page_serialno(&og));
        have_serial = true;
      }
      (void)ogg_page_packets(&og);
      (void)ogg_page_granulepos(&og);
      if (ogg_stream_pagein(&os, &og) < 0) continue;
      ogg_packet op;
      int32_t pr;
      while ((pr = ogg_stream_packetpeek(&os, nullptr)) != 0) {
        if (pr < 0) continue;
        if (ogg_stream_packetpeek(&os, &op) != 1) __builtin_trap();
        if (ogg_stream_packetout(&os, &op) != 1) __builtin_trap();
        if (op.size < 0) __builtin_trap();
        bitread(&op);
        reencode(&enc, &op);
      }
    }
    if (left == 0) break;
    size_t n = ncuts ? 1 + cuts[cut++ % ncuts] * 4 : left;
    if (n > left) n = left;
    unsigned char *buf = ogg_sync_buffer(&oy, static_cast<int32_t>(n));
    if (!buf) break;
    std::memcpy(buf, p, n);
    if (ogg_sync_wrote(&oy, static_cast<int32_t>(n)) != 0) __builtin_trap();
    p += n;
    left -= n;
  }
  ogg_page og;
  while (ogg_stream_flush(&enc, &og) > 0) {
  }
  ogg_stream_clear(&enc);
  ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
  return 0;
}
