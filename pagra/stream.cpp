// Logical streams: pages in and packets out for decoding, packets in and
// pages out for encoding, plus the page field accessors.
#include <cstdlib>
#include <cstring>

#include "pagra/crc.h"
#include "pagra/pagra.h"

namespace {

// Turns packets into checksummed Ogg pages and pages back into packets. Both directions queue
// through the same context: body bytes in one buffer, and a value and a granule per segment in two
// parallel arrays. Encoding appends with packetin, and pageout or flush cuts pages from the front;
// decoding appends with pagein, and packetout or packetpeek reads up to seg_packet_end. Bytes
// handed out are merely counted in body_taken and get removed by the next packetin or pagein, so
// pointers given to the caller last no longer than that.
constexpr int32_t kFirst = 0x100;
constexpr int32_t kLast = 0x200;
// These flags sit above the low eight bits of a segment entry, which hold its length from 0 to
// 255. A hole entry has length 0, so sums over the low bits ignore it.
constexpr int32_t kHole = 0x400;
constexpr int32_t kBodyInit = 16384;
constexpr int32_t kSegInit = 1024;
// A soft limit: flush tests the running total before it adds a segment, so a page body can pass it
// by up to 255 bytes.
constexpr int32_t kPageBody = 4096;

void put_le(unsigned char *p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t get_le(const unsigned char *p, int bytes) {
  uint64_t v = 0;
  // Starts at the highest byte, so the bytes 0x34, 0x12 give 0x12 first and then 0x1234.
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Drops body bytes that were already handed out.
void compact_body(ogg_stream_context *os) {
  if (os->body_taken > 0) {
    // body_used now equals the number of bytes still queued, which is the length to move. Source
    // and target may overlap, hence memmove.
    os->body_used -= os->body_taken;
    if (os->body_used > 0)
      std::memmove(os->body_buf, os->body_buf + os->body_taken, static_cast<size_t>(os->body_used));
    os->body_taken = 0;
  }
}

// Makes room for needed bytes after body_used. The buffer also grows on an exact fit, so success
// leaves at least one spare byte. On failure the old buffer and capacity stay in place. Growth may
// move the buffer, so pointers into it must be taken afterwards.
bool grow_body(ogg_stream_context *os, int64_t needed) {
  if (os->body_cap <= os->body_used + needed) {
    int64_t cap = os->body_cap + needed + 1024;
    if (cap > INT32_MAX) return false;
    void *p = std::realloc(os->body_buf, static_cast<size_t>(cap));
    if (!p) return false;
    os->body_buf = static_cast<unsigned char *>(p);
    os->body_cap = static_cast<int32_t>(cap);
  }
  return true;
}

bool grow_segs(ogg_stream_context *os, int64_t needed) {
  if (os->seg_cap <= os->seg_fill + needed) {
    int64_t cap = os->seg_cap + needed + 32;
    // The divisor keeps the byte size of the larger array, eight bytes per entry, within the
    // 32-bit range too.
    if (cap > INT32_MAX / 8) return false;
    void *v = std::realloc(os->seg_vals, static_cast<size_t>(cap) * sizeof(int32_t));
    if (!v) return false;
    os->seg_vals = static_cast<int32_t *>(v);
    void *g = std::realloc(os->seg_granules, static_cast<size_t>(cap) * sizeof(int64_t));
    if (!g) return false;
    os->seg_granules = static_cast<int64_t *>(g);
    // Raised only once both arrays have grown. If the second realloc fails, seg_vals is already
    // larger, but seg_cap still gives the length that both arrays have.
    os->seg_cap = static_cast<int32_t>(cap);
  }
  return true;
}

// The segment count of a page, or -1 when the view is not a whole page.
int32_t checked_segments(const ogg_page *og) {
  // The segment count is byte 26 of the fixed 27-byte header, so the length must be tested before
  // it is read.
  if (!og || !og->header_ptr || og->header_size < 27) return -1;
  int32_t n = og->header_ptr[26];
  if (og->header_size < 27 + n) return -1;
  int32_t body = 0;
  for (int32_t i = 0; i < n; ++i) body += og->header_ptr[27 + i];
  // A body longer than the segment values add up to is accepted; a null body pointer passes only
  // when they add up to 0.
  if (og->body_size < body || (body > 0 && !og->body_ptr)) return -1;
  return n;
}

// Reads the packet at seg_taken: 1 for a packet, 0 when no complete one is queued, -1 for a hole.
// The payload is not copied, so op->payload points into the stream's own buffer.
int32_t take_packet(ogg_stream_context *os, ogg_packet *op, bool consume) {
  int32_t ptr = os->seg_taken;
  if (ptr >= os->seg_packet_end) return 0;
  if (os->seg_vals[ptr] & kHole) {
    // A hole is used up even when consume is false, otherwise a peek would report it again and
    // again. Counting it in packet_seq leaves a visible gap in the sequence numbers.
    os->seg_taken++;
    os->packet_seq++;
    return -1;
  }
  if (!op && !consume) return 1;

  int32_t val = os->seg_vals[ptr];
  int32_t size = val & 0xFF;
  int32_t is_last = val & kLast;
  int32_t is_first = val & kFirst;
  // A value of 255 means the packet goes on; the first smaller value ends it. Segments 255, 255, 0
  // therefore form one packet of 510 bytes.
  while ((val & 0xFF) == 255 && ptr + 1 < os->seg_packet_end) {
    val = os->seg_vals[++ptr];
    size += val & 0xFF;
    if (val & kLast) is_last = kLast;
  }
  if (op) {
    op->payload = os->body_buf + os->body_taken;
    op->size = size;
    op->is_first = is_first;
    op->is_last = is_last;
    // ptr now stands on the packet's final segment, the one whose granule belongs to the packet.
    op->granule = os->seg_granules[ptr];
    op->sequence = os->packet_seq;
  }
  if (consume) {
    os->body_taken += size;
    os->seg_taken = ptr + 1;
    os->packet_seq++;
  }
  return 1;
}

}  // namespace

extern "C" {

int32_t ogg_stream_init(ogg_stream_context *os, int32_t serial) {
  if (!os) return -1;
  // Zeroing first lets ogg_stream_clear run after a partly failed allocation, since free accepts
  // the pointers that are still null. It also sets page_seq to 0, so a fresh decoder expects page
  // 0 and reports a hole if another number comes first.
  std::memset(os, 0, sizeof(*os));
  os->body_buf = static_cast<unsigned char *>(std::malloc(kBodyInit));
  os->seg_vals = static_cast<int32_t *>(std::malloc(kSegInit * sizeof(int32_t)));
  os->seg_granules = static_cast<int64_t *>(std::malloc(kSegInit * sizeof(int64_t)));
  if (!os->body_buf || !os->seg_vals || !os->seg_granules) {
    ogg_stream_clear(os);
    return -1;
  }
  os->body_cap = kBodyInit;
  os->seg_cap = kSegInit;
  os->serial = serial;
  return 0;
}

int32_t ogg_stream_clear(ogg_stream_context *os) {
  if (os) {
    std::free(os->body_buf);
    std::free(os->seg_vals);
    std::free(os->seg_granules);
    std::memset(os, 0, sizeof(*os));
  }
  return 0;
}

// Also frees the context itself, so it fits only contexts that came from malloc; use
// ogg_stream_clear for one on the stack.
int32_t ogg_stream_destroy(ogg_stream_context *os) {
  if (os) {
    ogg_stream_clear(os);
    std::free(os);
  }
  return 0;
}

int32_t ogg_stream_reset(ogg_stream_context *os) {
  if (!os) return -1;
  os->body_used = 0;
  os->body_taken = 0;
  os->seg_fill = 0;
  os->seg_packet_end = 0;
  os->seg_taken = 0;
  os->page_header_len = 0;
  os->end_seen = 0;
  os->first_page_done = 0;
  os->packet_seq = 0;
  os->last_granule = 0;
  // Unlike the 0 set by init, -1 means that no page number is expected yet: pagein takes the next
  // page without a hole marker, and flush starts numbering at 0.
  os->page_seq = -1;
  return 0;
}

int32_t ogg_stream_reset_serialno(ogg_stream_context *os, int32_t serial) {
  if (!os) return -1;
  ogg_stream_reset(os);
  os->serial = serial;
  return 0;
}

// A null stream counts as ended, so a loop that waits for the end stops.
int32_t ogg_stream_eos(ogg_stream_context *os) { return os ? os->end_seen : 1; }

int32_t ogg_stream_packetin(ogg_stream_context *os, ogg_packet *op) {
  if (!os || !os->body_buf || !op || op->size < 0 || (op->size > 0 && !op->payload)) return -1;
  int32_t size = op->size;
  // There is always a closing segment below 255, even for exact multiples: 510 bytes give 3
  // segments, 255, 255 and 0, and an empty packet gives a single 0.
  int32_t k = size / 255 + 1;
  compact_body(os);
  // Both arrays must have room before anything is appended, so a failed call leaves no half-queued
  // packet.
  if (!grow_body(os, size) || !grow_segs(os, k)) return -1;

  if (size > 0) std::memcpy(os->body_buf + os->body_used, op->payload, static_cast<size_t>(size));
  os->body_used += size;

  int32_t *vals = os->seg_vals + os->seg_fill;
  int64_t *gran = os->seg_granules + os->seg_fill;
  for (int32_t i = 0; i < k - 1; ++i) {
    vals[i] = 255;
    gran[i] = os->last_granule;
  }
  vals[k - 1] = size % 255;
  gran[k - 1] = op->granule;
  os->last_granule = op->granule;
  // When encoding, this flag marks the start of each packet; flush uses it to tell whether a page
  // begins in the middle of one.
  vals[0] |= kFirst;

  os->seg_fill += k;
  os->packet_seq++;
  if (op->is_last) os->end_seen = 1;
  return 0;
}

// Builds one page from the front of the queue, however little is there, and returns 0 when no
// segment waits. The header lives in the context and is overwritten by the next flush, so a page
// must be written out or copied before that.
int32_t ogg_stream_flush(ogg_stream_context *os, ogg_page *og) {
  if (!os || !os->seg_vals) return 0;
  int32_t maxvals = os->seg_fill > 255 ? 255 : os->seg_fill;
  if (maxvals == 0) return 0;

  int32_t vals = 0;
  int64_t granule = -1;
  if (!os->first_page_done) {
    // The first page carries the first packet alone.
    granule = 0;
    while (vals < maxvals) {
      if ((os->seg_vals[vals++] & 0xFF) < 255) break;
    }
  } else {
    int32_t acc = 0;
    // With 100-byte packets the page closes after 41 segments at 4100 bytes. Inside a huge packet
    // it closes after 17 segments of 255, at 4335 bytes, and if no packet ends on it the granule
    // stays -1.
    while (vals < maxvals && acc <= kPageBody) {
      int32_t v = os->seg_vals[vals] & 0xFF;
      acc += v;
      if (v < 255) granule = os->seg_granules[vals];
      vals++;
    }
  }

  unsigned char *h = os->page_header;
  std::memcpy(h, "OggS", 4);
  h[4] = 0;
  h[5] = 0;
  if (!(os->seg_vals[0] & kFirst)) h[5] |= 0x01;
  if (!os->first_page_done) h[5] |= 0x02;
  // The end flag waits for the page that empties the queue, as the last packet may span several
  // pages.
  if (os->end_seen && os->seg_fill == vals) h[5] |= 0x04;
  os->first_page_done = 1;

  put_le(h + 6, static_cast<uint64_t>(granule), 8);
  put_le(h + 14, static_cast<uint32_t>(os->serial), 4);
  if (os->page_seq == -1) os->page_seq = 0;
  put_le(h + 18, static_cast<uint32_t>(os->page_seq), 4);
  // Incrementing as unsigned lets the page number wrap without signed overflow.
  os->page_seq = static_cast<int32_t>(static_cast<uint32_t>(os->page_seq) + 1u);
  put_le(h + 22, 0, 4);
  h[26] = static_cast<unsigned char>(vals);
  int32_t body = 0;
  for (int32_t i = 0; i < vals; ++i) {
    h[27 + i] = static_cast<unsigned char>(os->seg_vals[i] & 0xFF);
    body += os->seg_vals[i] & 0xFF;
  }
  os->page_header_len = 27 + vals;

  ogg_page local;
  if (!og) og = &local;
  og->header_ptr = h;
  og->header_size = os->page_header_len;
  // Must be taken before body_taken moves past this page's bytes below.
  og->body_ptr = os->body_buf + os->body_taken;
  og->body_size = body;

  os->seg_fill -= vals;
  std::memmove(os->seg_vals, os->seg_vals + vals, static_cast<size_t>(os->seg_fill) * sizeof(int32_t));
  std::memmove(os->seg_granules, os->seg_granules + vals,
               static_cast<size_t>(os->seg_fill) * sizeof(int64_t));
  os->body_taken += body;

  // Comes last because the checksum covers the finished header and the body.
  ogg_page_checksum_set(og);
  return 1;
}

// Emits at most one page per call, so callers repeat it until it returns 0. A page is due at the
// end of the stream, above 4096 waiting bytes, at 255 segments, or for the very first packet.
int32_t ogg_stream_pageout(ogg_stream_context *os, ogg_page *og) {
  if (!os) return 0;
  bool due = (os->end_seen && os->seg_fill > 0) || os->body_used - os->body_taken > kPageBody ||
             os->seg_fill >= 255 || (os->seg_fill > 0 && !os->first_page_done);
  return due ? ogg_stream_flush(os, og) : 0;
}

// Queues the segments and body of one page; 0 means accepted and -1 refused. Cleanup of returned
// data runs before the checks, so even a refused page can invalidate payload pointers from earlier
// packetout calls.
int32_t ogg_stream_pagein(ogg_stream_context *os, ogg_page *og) {
  if (!os || !os->seg_vals) return -1;

  // Drop what was already returned.
  compact_body(os);
  if (os->seg_taken > 0) {
    int32_t keep = os->seg_fill - os->seg_taken;
    if (keep > 0) {
      std::memmove(os->seg_vals, os->seg_vals + os->seg_taken, static_cast<size_t>(keep) * sizeof(int32_t));
      std::memmove(os->seg_granules, os->seg_granules + os->seg_taken,
                   static_cast<size_t>(keep) * sizeof(int64_t));
    }
    os->seg_fill -= os->seg_taken;
    os->seg_packet_end -= os->seg_taken;
    os->seg_taken = 0;
  }

  int32_t segments = checked_segments(og);
  if (segments < 0) return -1;
  const unsigned char *header = og->header_ptr;
  const unsigned char *body = og->body_ptr;
  int32_t body_size = og->body_size;
  int32_t version = header[4];
  bool continued = header[5] & 0x01;
  bool bos = header[5] & 0x02;
  bool eos = header[5] & 0x04;
  int64_t granule = static_cast<int64_t>(get_le(header + 6, 8));
  int32_t serial = static_cast<int32_t>(get_le(header + 14, 4));
  int32_t pageno = static_cast<int32_t>(get_le(header + 18, 4));

  if (serial != os->serial || version > 0) return -1;
  // The extra entry is for a possible hole marker.
  if (!grow_segs(os, segments + 1)) return -1;

  // A lost page: drop the unfinished packet and leave a hole marker.
  if (pageno != os->page_seq) {
    // Entries from seg_packet_end on belong to a packet whose end has not arrived; their bytes are
    // the newest in the buffer, so lowering body_used removes them.
    for (int32_t i = os->seg_packet_end; i < os->seg_fill; ++i) os->body_used -= os->seg_vals[i] & 0xFF;
    os->seg_fill = os->seg_packet_end;
    if (os->page_seq != -1) {
      os->seg_vals[os->seg_fill++] = kHole;
      os->seg_packet_end++;
    }
  }

  // A continued page whose packet start we do not hold: skip the leading
  // continuation segments.
  int32_t segptr = 0;
  if (continued) {
    int32_t last = os->seg_fill > 0 ? os->seg_vals[os->seg_fill - 1] : 0;
    // Without an open packet at the tail, the leading segments have nothing to join. For values
    // 255, 20, 30 the loop skips 275 body bytes and keeps the 30-byte packet. If all values are
    // 255, the whole page is skipped.
    if (os->seg_fill < 1 || (last & 0xFF) < 255 || last == kHole) {
      bos = false;
      for (; segptr < segments; ++segptr) {
        int32_t v = header[27 + segptr];
        body += v;
        body_size -= v;
        if (v < 255) {
          ++segptr;
          break;
        }
      }
    }
  }

  int32_t body_len = 0;
  for (int32_t i = segptr; i < segments; ++i) body_len += header[27 + i];
  if (body_len > 0) {
    if (!grow_body(os, body_len)) return -1;
    std::memcpy(os->body_buf + os->body_used, body, static_cast<size_t>(body_len));
    os->body_used += body_len;
  }
  (void)body_size;

  int32_t saved = -1;
  for (int32_t i = segptr; i < segments; ++i) {
    int32_t v = header[27 + i];
    os->seg_vals[os->seg_fill] = v;
    os->seg_granules[os->seg_fill] = -1;
    if (bos) {
      // When decoding, this flag marks only the first segment of a stream's opening page, not each
      // packet start.
      os->seg_vals[os->seg_fill] |= kFirst;
      bos = false;
    }
    if (v < 255) saved = os->seg_fill;
    os->seg_fill++;
    // Only segments up to the last packet end become readable; a trailing run of 255 waits for the
    // next page.
    if (v < 255) os->seg_packet_end = os->seg_fill;
  }
  // A page has one granule, which goes to the last packet ending on it; the others keep -1.
  if (saved != -1) os->seg_granules[saved] = granule;

  if (eos) {
    os->end_seen = 1;
    if (os->seg_fill > 0) os->seg_vals[os->seg_fill - 1] |= kLast;
  }
  os->page_seq = static_cast<int32_t>(static_cast<uint32_t>(pageno) + 1u);
  return 0;
}

int32_t ogg_stream_packetout(ogg_stream_context *os, ogg_packet *op) {
  if (!os || !os->seg_vals) return 0;
  return take_packet(os, op, true);
}

// Leaves a packet queued, and with a null op just reports whether one is ready. A hole is still
// consumed.
int32_t ogg_stream_packetpeek(ogg_stream_context *os, ogg_packet *op) {
  if (!os || !os->seg_vals) return 0;
  return take_packet(os, op, false);
}

// Frees the payload, so it must not be given a packet from packetout or packetpeek, whose payload
// lies inside the stream's buffer.
void ogg_packet_clear(ogg_packet *op) {
  if (!op) return;
  std::free(op->payload);
  std::memset(op, 0, sizeof(*op));
}

int32_t ogg_page_version(const ogg_page *og) { return og->header_ptr[4]; }
int32_t ogg_page_continued(const ogg_page *og) { return og->header_ptr[5] & 0x01; }
// Returns 0 or 2, and ogg_page_eos 0 or 4, so test for nonzero, not for 1. These accessors do not
// check the pointer or header length.
int32_t ogg_page_bos(const ogg_page *og) { return og->header_ptr[5] & 0x02; }
int32_t ogg_page_eos(const ogg_page *og) { return og->header_ptr[5] & 0x04; }
int64_t ogg_page_granulepos(const ogg_page *og) {
  return static_cast<int64_t>(get_le(og->header_ptr + 6, 8));
}
int32_t ogg_page_serialno(const ogg_page *og) {
  return static_cast<int32_t>(get_le(og->header_ptr + 14, 4));
}
int32_t ogg_page_pageno(const ogg_page *og) {
  return static_cast<int32_t>(get_le(og->header_ptr + 18, 4));
}
// Counts packets that end on the page, not those that start there: values 255, 20, 30 give 2. A
// header cut short limits the count to the values present.
int32_t ogg_page_packets(const ogg_page *og) {
  int32_t n = og->header_ptr[26];
  if (og->header_size < 27 + n) n = og->header_size > 27 ? og->header_size - 27 : 0;
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i)
    if (og->header_ptr[27 + i] < 255) ++count;
  return count;
}

void ogg_page_checksum_set(ogg_page *og) {
  if (!og || !og->header_ptr || og->header_size < 27) return;
  unsigned char *h = og->header_ptr;
  // The checksum is computed with its own field set to zero; leftover bytes there would change the
  // result.
  put_le(h + 22, 0, 4);
  uint32_t crc = pagra::crc_update(0, h, static_cast<size_t>(og->header_size));
  if (og->body_size > 0 && og->body_ptr)
    crc = pagra::crc_update(crc, og->body_ptr, static_cast<size_t>(og->body_size));
  put_le(h + 22, crc, 4);
}

}  // extern "C"
