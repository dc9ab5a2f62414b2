// Page capture: the caller writes raw bytes into the capture buffer; whole
// pages whose checksum matches are handed out, anything else is skipped.
#include <cstdlib>
#include <cstring>

#include "pagra/crc.h"
#include "pagra/pagra.h"

namespace {

// Finds whole pages in a byte stream that arrives in pieces of any size. The caller asks
// ogg_sync_buffer for space, fills it, reports the amount with ogg_sync_wrote, and then calls
// ogg_sync_pageout until it returns 0. Pages are not copied: they point into the capture buffer
// and hold only until the next ogg_sync_buffer call, which may move or reallocate it.
constexpr int32_t kHeaderMin = 27;

uint32_t page_crc(const unsigned char *page, int32_t header_len, int32_t body_len) {
  // The checksum field counts as zero.
  static const unsigned char zeros[4] = {0, 0, 0, 0};
  // The page is hashed in pieces around bytes 22 to 25, so the buffer itself stays unchanged.
  uint32_t crc = pagra::crc_update(0, page, 22);
  crc = pagra::crc_update(crc, zeros, 4);
  crc = pagra::crc_update(crc, page + 26, static_cast<size_t>(header_len - 26));
  return pagra::crc_update(crc, page + header_len, static_cast<size_t>(body_len));
}

}  // namespace

extern "C" {

int32_t ogg_sync_init(ogg_sync_context *oy) {
  if (oy) std::memset(oy, 0, sizeof(*oy));
  return 0;
}

int32_t ogg_sync_clear(ogg_sync_context *oy) {
  if (oy) {
    std::free(oy->buf);
    std::memset(oy, 0, sizeof(*oy));
  }
  return 0;
}

int32_t ogg_sync_destroy(ogg_sync_context *oy) {
  if (oy) {
    ogg_sync_clear(oy);
    std::free(oy);
  }
  return 0;
}

int32_t ogg_sync_reset(ogg_sync_context *oy) {
  if (!oy) return -1;
  oy->buf_fill = 0;
  oy->buf_taken = 0;
  oy->lost_sync = 0;
  oy->pending_header_len = 0;
  oy->pending_body_len = 0;
  return 0;
}

unsigned char *ogg_sync_buffer(ogg_sync_context *oy, int32_t size) {
  if (!oy || size < 0) return nullptr;
  // Pages already handed out are dropped here, not in pageseek, which keeps their pointers usable
  // until more space is requested.
  if (oy->buf_taken > 0) {
    oy->buf_fill -= oy->buf_taken;
    if (oy->buf_fill > 0)
      std::memmove(oy->buf, oy->buf + oy->buf_taken, static_cast<size_t>(oy->buf_fill));
    oy->buf_taken = 0;
  }
  if (size > oy->buf_cap - oy->buf_fill) {
    int64_t cap = static_cast<int64_t>(size) + oy->buf_fill + 4096;
    if (cap > INT32_MAX) return nullptr;
    void *p = std::realloc(oy->buf, static_cast<size_t>(cap));
    if (!p) return nullptr;
    oy->buf = static_cast<unsigned char *>(p);
    oy->buf_cap = static_cast<int32_t>(cap);
  }
  return oy->buf + oy->buf_fill;
}

int32_t ogg_sync_wrote(ogg_sync_context *oy, int32_t bytes) {
  // Refuses more than the free space, so buf_fill cannot pass buf_cap.
  if (!oy || bytes < 0 || bytes > oy->buf_cap - oy->buf_fill) return -1;
  oy->buf_fill += bytes;
  return 0;
}

// Tries one step at the current position: a positive result is the size of a page, 0 asks for more
// data, and a negative result is the number of bytes skipped.
int32_t ogg_sync_pageseek(ogg_sync_context *oy, ogg_page *og) {
  if (!oy) return 0;
  unsigned char *page = oy->buf + oy->buf_taken;
  int32_t avail = oy->buf_fill - oy->buf_taken;

  bool bad = false;
  // Parsed lengths are kept between calls, so a page that is still incomplete does not have its
  // header read again.
  if (oy->pending_header_len == 0) {
    if (avail < kHeaderMin) return 0;
    if (std::memcmp(page, "OggS", 4) != 0) {
      bad = true;
    } else {
      int32_t h = kHeaderMin + page[26];
      if (avail < h) return 0;
      int32_t body = 0;
      for (int32_t i = 0; i < page[26]; ++i) body += page[kHeaderMin + i];
      oy->pending_body_len = body;
      oy->pending_header_len = h;
    }
  }

  if (!bad) {
    int32_t total = oy->pending_header_len + oy->pending_body_len;
    if (total > avail) return 0;
    uint32_t stored = static_cast<uint32_t>(page[22]) | static_cast<uint32_t>(page[23]) << 8 |
                      static_cast<uint32_t>(page[24]) << 16 | static_cast<uint32_t>(page[25]) << 24;
    if (page_crc(page, oy->pending_header_len, oy->pending_body_len) == stored) {
      if (og) {
        og->header_ptr = page;
        og->header_size = oy->pending_header_len;
        og->body_ptr = page + oy->pending_header_len;
        og->body_size = oy->pending_body_len;
      }
      oy->lost_sync = 0;
      oy->buf_taken += total;
      oy->pending_header_len = 0;
      oy->pending_body_len = 0;
      return total;
    }
  }

  // Lost sync: restart the search at the next capture-pattern candidate.
  oy->pending_header_len = 0;
  oy->pending_body_len = 0;
  // Searching from the second byte guarantees progress and still finds a real page that starts
  // inside a false one. Only the letter is matched here; the next call tests all four bytes.
  const void *next = avail > 1 ? std::memchr(page + 1, 'O', static_cast<size_t>(avail - 1)) : nullptr;
  int32_t skipped = next ? static_cast<int32_t>(static_cast<const unsigned char *>(next) - page)
                         : avail;
  oy->buf_taken += skipped;
  return -skipped;
}

// Reports a loss of sync once with -1, then keeps skipping silently. The flag is cleared only by a
// good page, so a bad page followed by garbage gives a single -1.
int32_t ogg_sync_pageout(ogg_sync_context *oy, ogg_page *og) {
  if (!oy) return 0;
  for (;;) {
    int32_t r = ogg_sync_pageseek(oy, og);
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (!oy->lost_sync) {
      oy->lost_sync = 1;
      return -1;
    }
  }
}

}  // extern "C"
