// File reader over arbitrary bytes through memory callbacks: open (seekable
// or not, by the first byte), read in every output format, and seek to
// positions taken from the input. Work is bounded by a call budget.
#include <cstdint>
#include <cstring>

#include "sonavfile/sonavfile.h"

namespace {

// Presents the input after its first byte as a file with a read position, then alternates rounds
// of reads with one seek each. A generator seeded from the first bytes of the input picks the
// format and length of each read and the kind and target of each seek, so the same input always
// repeats the same calls. The Mem must outlive the ov_file, which reaches it through the
// callbacks.
struct Mem {
  const uint8_t *data;
  size_t size;
  size_t pos;
  bool seekable;
};

size_t mem_read(void *buf, size_t size, size_t count, void *src) {
  Mem *m = static_cast<Mem *>(src);
  size_t want = size * count;
  // Cannot wrap, because mem_seek and this function both keep pos at or below size.
  size_t left = m->size - m->pos;
  size_t n = want < left ? want : left;
  std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  // Counts whole items as fread does, though pos also moves past a partial one: 10 bytes left and
  // 3 items of 4 return 2 and advance by 10.
  return size ? n / size : 0;
}

int32_t mem_seek(void *src, int64_t off, int32_t whence) {
  Mem *m = static_cast<Mem *>(src);
  if (!m->seekable) return -1;
  int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(m->pos) : static_cast<int64_t>(m->size);
  int64_t p = base + off;
  if (p < 0 || p > static_cast<int64_t>(m->size)) return -1;
  m->pos = static_cast<size_t>(p);
  return 0;
}

int32_t mem_tell(void *src) { return static_cast<int32_t>(static_cast<Mem *>(src)->pos); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  uint8_t flags = data[0];
  Mem m{data + 1, size - 1, 0, (flags & 1) != 0};
  ov_io_callbacks cb{mem_read, m.seekable ? mem_seek : nullptr, nullptr, mem_tell};
  ov_file vf;
  if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) return 0;

  char buf[4096];
  // The -1 for a stream that cannot seek also turns off the seek step in each round.
  int64_t total = ov_seekable(&vf) ? ov_pcm_total(&vf, -1) : -1;
  uint32_t seed = flags;
  for (size_t i = 1; i < size && i < 64; ++i) seed = seed * 31 + data[i];
  int budget = 3000;
  for (int round = 0; round < 6 && budget > 0; ++round) {
    for (int k = 0; k < 200 && budget > 0; ++k, --budget) {
      seed = seed * 1103515245u + 12345u;
      int32_t r;
      if (seed & 0x10000) {
        float **pcm;
        r = ov_read_float(&vf, &pcm, 1 + static_cast<int32_t>(seed >> 20) % 2048, nullptr);
      } else {
        int32_t word = 1 + ((seed >> 17) & 1);
        // The length runs from 1 to 4096, so it can fill buf exactly but not pass it.
        r = ov_read(&vf, buf, 1 + static_cast<int32_t>((seed >> 20) % sizeof buf), (seed >> 18) & 1,
                    word, (seed >> 19) & 1, nullptr);
      }
      if (r == 0) break;
      // A gap in the data is reported once and reading can go on; other errors end the round, but
      // the seek still follows.
      if (r < 0 && r != VB_ERR_GAP) break;
    }
    if (total > 0) {
      seed = seed * 1103515245u + 12345u;
      // Ranges from 0 to total + 1, so targets at and just past the end are tried too.
      int64_t t = static_cast<int64_t>(seed % static_cast<uint64_t>(total + 2));
      switch ((seed >> 28) % 7) {
        case 0: ov_pcm_seek(&vf, t); break;
        case 1: ov_pcm_seek_page(&vf, t); break;
        case 2: ov_raw_seek(&vf, t % static_cast<int64_t>(m.size + 1)); break;
        case 3: ov_time_seek(&vf, static_cast<double>(t) / 44100.0); break;
        case 4: ov_pcm_seek_lap(&vf, t); break;
        case 5: ov_time_seek_page_lap(&vf, static_cast<double>(t) / 22050.0); break;
        default: ov_raw_seek_lap(&vf, t % static_cast<int64_t>(m.size + 1)); break;
      }
    }
    (void)ov_time_tell(&vf);
    (void)ov_bitrate(&vf, -1);
    (void)ov_bitrate_instant(&vf);
  }
  ov_clear(&vf);
  return 0;
}
