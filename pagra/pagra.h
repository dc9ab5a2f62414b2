#ifndef PAGRA_PAGRA_H
#define PAGRA_PAGRA_H

/* pagra: Ogg bitstream framing. The bit packer that every Vorbis packet is
   written and read with (both bit orders), and the page layer: capturing
   pages from a byte stream with their CRC checked, and turning a logical
   stream's packets into pages and pages back into packets. All state records
   belong to the caller; pages and packets handed out point into the state
   that made them and stay valid until the next call on it.

   Example: examples/encode_wav.c puts encoded packets into pages with the stream layer. */

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(PAGRA_BUILD)
#    define PAGRA_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define PAGRA_EXPORT
#  else
#    define PAGRA_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define PAGRA_EXPORT __attribute__((visibility("default")))
#else
#  define PAGRA_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of this library, "pagra X.Y.Z". */
PAGRA_EXPORT const char *ogg_version_string(void);

/* ------------------------------------------------------------------------
 * Bit packer
 *
 * One record serves both bit orders: oggpack_* fills each byte from its
 * least significant bit upward (the order of Vorbis packets), oggpackB_*
 * from its most significant bit downward. In write mode the packer owns a
 * growable buffer; in read mode it borrows the caller's bytes.
 * ------------------------------------------------------------------------ */
typedef struct oggpack_state {
  int32_t byte_pos;       /* whole bytes written or consumed */
  int32_t bit_pos;        /* bits used in the byte at cursor, 0..7 */
  unsigned char *data;    /* start of the buffer */
  unsigned char *cursor;  /* always data + byte_pos */
  int32_t capacity;       /* write: bytes allocated; read: packet length */
} oggpack_state;

/* Writing. Bit counts n must lie in 0..32. If memory cannot be obtained the
 * record is released (data becomes null) and later writes are ignored. */
PAGRA_EXPORT void oggpack_writeinit(oggpack_state *b);
PAGRA_EXPORT void oggpack_writetrunc(oggpack_state *b, int32_t bits);
PAGRA_EXPORT void oggpack_write(oggpack_state *b, uint32_t value, int32_t n);
PAGRA_EXPORT void oggpack_writealign(oggpack_state *b);
PAGRA_EXPORT void oggpack_writecopy(oggpack_state *b, const void *source, int32_t bits);
PAGRA_EXPORT void oggpack_reset(oggpack_state *b);
PAGRA_EXPORT void oggpack_writeclear(oggpack_state *b);
/* Reading: the look and read calls give -1 past the end of the packet. */
PAGRA_EXPORT void oggpack_readinit(oggpack_state *b, unsigned char *buf, int32_t bytes);
PAGRA_EXPORT int32_t oggpack_look(oggpack_state *b, int32_t n);
PAGRA_EXPORT int32_t oggpack_look1(oggpack_state *b);
PAGRA_EXPORT void oggpack_adv(oggpack_state *b, int32_t n);
PAGRA_EXPORT void oggpack_adv1(oggpack_state *b);
PAGRA_EXPORT int32_t oggpack_read(oggpack_state *b, int32_t n);
PAGRA_EXPORT int32_t oggpack_read1(oggpack_state *b);
PAGRA_EXPORT int32_t oggpack_bytes(oggpack_state *b);
PAGRA_EXPORT int32_t oggpack_bits(oggpack_state *b);
PAGRA_EXPORT unsigned char *oggpack_get_buffer(oggpack_state *b);

PAGRA_EXPORT void oggpackB_writeinit(oggpack_state *b);
PAGRA_EXPORT void oggpackB_writetrunc(oggpack_state *b, int32_t bits);
PAGRA_EXPORT void oggpackB_write(oggpack_state *b, uint32_t value, int32_t n);
PAGRA_EXPORT void oggpackB_writealign(oggpack_state *b);
PAGRA_EXPORT void oggpackB_writecopy(oggpack_state *b, const void *source, int32_t bits);
PAGRA_EXPORT void oggpackB_reset(oggpack_state *b);
PAGRA_EXPORT void oggpackB_writeclear(oggpack_state *b);
PAGRA_EXPORT void oggpackB_readinit(oggpack_state *b, unsigned char *buf, int32_t bytes);
PAGRA_EXPORT int32_t oggpackB_look(oggpack_state *b, int32_t n);
PAGRA_EXPORT int32_t oggpackB_look1(oggpack_state *b);
PAGRA_EXPORT void oggpackB_adv(oggpack_state *b, int32_t n);
PAGRA_EXPORT void oggpackB_adv1(oggpack_state *b);
PAGRA_EXPORT int32_t oggpackB_read(oggpack_state *b, int32_t n);
PAGRA_EXPORT int32_t oggpackB_read1(oggpack_state *b);
PAGRA_EXPORT int32_t oggpackB_bytes(oggpack_state *b);
PAGRA_EXPORT int32_t oggpackB_bits(oggpack_state *b);
PAGRA_EXPORT unsigned char *oggpackB_get_buffer(oggpack_state *b);

/* ------------------------------------------------------------------------
 * Pages and packets
 * ------------------------------------------------------------------------ */

/* A view of one page; it does not own the bytes. */
typedef struct ogg_page {
  unsigned char *header_ptr;
  int32_t header_size;  /* 27 + number of segments */
  unsigned char *body_ptr;
  int32_t body_size;
} ogg_page;

/* A view of one packet. */
typedef struct ogg_packet {
  unsigned char *payload;
  int32_t size;
  int32_t is_first;  /* nonzero on the first packet of a logical stream */
  int32_t is_last;   /* nonzero on the last packet of a logical stream */
  int64_t granule;   /* -1 unless the last packet that ends on its page */
  int64_t sequence;  /* packet sequence number */
} ogg_packet;

/* Page capture from a raw byte stream. */
typedef struct ogg_sync_context {
  unsigned char *buf;
  int32_t buf_cap;
  int32_t buf_fill;
  int32_t buf_taken;
  int32_t lost_sync;
  int32_t pending_header_len;
  int32_t pending_body_len;
} ogg_sync_context;

/* One logical stream: pages in, packets out (decoding) or packets in,
 * pages out (encoding). */
typedef struct ogg_stream_context {
  unsigned char *body_buf;
  int32_t body_cap;
  int32_t body_used;
  int32_t body_taken;

  int32_t *seg_vals;      /* lacing value | 0x100 first | 0x200 last | 0x400 hole */
  int64_t *seg_granules;
  int32_t seg_cap;
  int32_t seg_fill;
  int32_t seg_packet_end;
  int32_t seg_taken;

  unsigned char page_header[282];
  int32_t page_header_len;

  int32_t end_seen;
  int32_t first_page_done;
  int32_t serial;
  int32_t page_seq;
  int64_t packet_seq;
  int64_t last_granule;
} ogg_stream_context;

/* Sync layer. */
PAGRA_EXPORT int32_t ogg_sync_init(ogg_sync_context *oy);
PAGRA_EXPORT int32_t ogg_sync_clear(ogg_sync_context *oy);
PAGRA_EXPORT int32_t ogg_sync_destroy(ogg_sync_context *oy);
PAGRA_EXPORT int32_t ogg_sync_reset(ogg_sync_context *oy);
/* Null when size is negative or memory cannot be obtained. */
PAGRA_EXPORT unsigned char *ogg_sync_buffer(ogg_sync_context *oy, int32_t size);
PAGRA_EXPORT int32_t ogg_sync_wrote(ogg_sync_context *oy, int32_t bytes);
PAGRA_EXPORT int32_t ogg_sync_pageseek(ogg_sync_context *oy, ogg_page *og);
PAGRA_EXPORT int32_t ogg_sync_pageout(ogg_sync_context *oy, ogg_page *og);

/* Stream layer. */
PAGRA_EXPORT int32_t ogg_stream_init(ogg_stream_context *os, int32_t serial);
PAGRA_EXPORT int32_t ogg_stream_clear(ogg_stream_context *os);
PAGRA_EXPORT int32_t ogg_stream_destroy(ogg_stream_context *os);
PAGRA_EXPORT int32_t ogg_stream_reset(ogg_stream_context *os);
PAGRA_EXPORT int32_t ogg_stream_reset_serialno(ogg_stream_context *os, int32_t serial);
PAGRA_EXPORT int32_t ogg_stream_eos(ogg_stream_context *os);
PAGRA_EXPORT int32_t ogg_stream_packetin(ogg_stream_context *os, ogg_packet *op);
PAGRA_EXPORT int32_t ogg_stream_pageout(ogg_stream_context *os, ogg_page *og);
PAGRA_EXPORT int32_t ogg_stream_flush(ogg_stream_context *os, ogg_page *og);
PAGRA_EXPORT int32_t ogg_stream_pagein(ogg_stream_context *os, ogg_page *og);
PAGRA_EXPORT int32_t ogg_stream_packetout(ogg_stream_context *os, ogg_packet *op);
PAGRA_EXPORT int32_t ogg_stream_packetpeek(ogg_stream_context *os, ogg_packet *op);
PAGRA_EXPORT void ogg_packet_clear(ogg_packet *op);

/* Page accessors. */
PAGRA_EXPORT int32_t ogg_page_version(const ogg_page *og);
PAGRA_EXPORT int32_t ogg_page_continued(const ogg_page *og);
PAGRA_EXPORT int32_t ogg_page_bos(const ogg_page *og);
PAGRA_EXPORT int32_t ogg_page_eos(const ogg_page *og);
PAGRA_EXPORT int64_t ogg_page_granulepos(const ogg_page *og);
PAGRA_EXPORT int32_t ogg_page_serialno(const ogg_page *og);
PAGRA_EXPORT int32_t ogg_page_pageno(const ogg_page *og);
PAGRA_EXPORT int32_t ogg_page_packets(const ogg_page *og);
PAGRA_EXPORT void ogg_page_checksum_set(ogg_page *og);

#ifdef __cplusplus
}
#endif

#endif
