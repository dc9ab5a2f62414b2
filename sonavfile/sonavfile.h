#ifndef SONAVFILE_SONAVFILE_H
#define SONAVFILE_SONAVFILE_H

/* sonavfile: reading Ogg Vorbis files. Opens a stream through a path, a
   FILE or four read/seek/close/tell callbacks, finds its chained links,
   decodes to float or integer PCM, seeks by byte, sample or time, and
   reports lengths, positions, bitrates and each link's comments.

   Example: examples/decode_seek.c decodes and seeks; examples/play_ogg.c plays a file through zyn. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "pagra/pagra.h"
#include "sonav/sonav.h"

#if defined(_WIN32)
#  if defined(SONAVFILE_BUILD)
#    define SONAVFILE_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define SONAVFILE_EXPORT
#  else
#    define SONAVFILE_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define SONAVFILE_EXPORT __attribute__((visibility("default")))
#else
#  define SONAVFILE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of this library, "sonavfile X.Y.Z". */
SONAVFILE_EXPORT const char *ov_version_string(void);

/* The four source callbacks. `read` returns the number of elements read, 0
 * at the end of data (0 with errno set counts as a read error); `seek` takes
 * whence 0/1/2 (SEEK_SET/SEEK_CUR/SEEK_END) and returns 0 or -1; `seek`,
 * `close` and `tell` may be null. */
typedef struct ov_io_callbacks {
  size_t (*read)(void *buffer, size_t size, size_t count, void *source);
  int32_t (*seek)(void *source, int64_t offset, int32_t whence);
  int32_t (*close)(void *source);
  int32_t (*tell)(void *source);
} ov_io_callbacks;

/* Reader states. */
#define OV_STATE_CLOSED 0
#define OV_STATE_HEADERS_READ 1
#define OV_STATE_OPENED 2
#define OV_STATE_LINK_SELECTED 3
#define OV_STATE_DECODING 4

/* The file-reader handle; caller-owned, zeroed by opening and by ov_clear. */
typedef struct ov_file {
  void *source;
  int32_t can_seek;
  int64_t position;  /* source offset of the next byte taken in */
  int64_t file_end;  /* length of a seekable source, -1 when unknown */
  ogg_sync_context sync;

  int32_t link_count;
  int64_t *link_starts;      /* link_count + 1 entries */
  int64_t *link_data_starts; /* -1 when the link's headers could not be read */
  int32_t *link_serials;
  int64_t *link_pcm;         /* per link: first granule, PCM length */
  vorbis_info *link_info;
  vorbis_comment *link_comment;

  int64_t pcm_position;      /* -1 when unknown */
  int32_t reader_state;
  int32_t cur_serial;
  int32_t cur_link;
  double bits_tracked;
  double samples_tracked;

  ogg_stream_context stream;
  vorbis_dsp_context decoder;
  vorbis_block block;
  ov_io_callbacks io;

  int32_t read_size;         /* next read request; small after a seek, 0 = 65536 */
} ov_file;

/* Opening and closing. On failure the handle is cleared and the source is
 * left open and owned by the caller. */
SONAVFILE_EXPORT int32_t ov_open_callbacks(void *source, ov_file *vf, const char *initial,
                                           int32_t ibytes, ov_io_callbacks callbacks);
SONAVFILE_EXPORT int32_t ov_open(FILE *f, ov_file *vf, const char *initial, int32_t ibytes);
SONAVFILE_EXPORT int32_t ov_fopen(const char *path, ov_file *vf);
SONAVFILE_EXPORT int32_t ov_test_callbacks(void *source, ov_file *vf, const char *initial,
                                           int32_t ibytes, ov_io_callbacks callbacks);
SONAVFILE_EXPORT int32_t ov_test(FILE *f, ov_file *vf, const char *initial, int32_t ibytes);
SONAVFILE_EXPORT int32_t ov_test_open(ov_file *vf);
SONAVFILE_EXPORT int32_t ov_clear(ov_file *vf);

/* Decoding. */
SONAVFILE_EXPORT int32_t ov_read(ov_file *vf, char *buffer, int32_t length, int32_t bigendian,
                                 int32_t word, int32_t sgned, int32_t *bitstream);
SONAVFILE_EXPORT int32_t ov_read_float(ov_file *vf, float ***pcm_channels, int32_t samples,
                                       int32_t *bitstream);

/* Seeking. */
SONAVFILE_EXPORT int32_t ov_raw_seek(ov_file *vf, int64_t pos);
SONAVFILE_EXPORT int32_t ov_raw_seek_lap(ov_file *vf, int64_t pos);
SONAVFILE_EXPORT int32_t ov_pcm_seek(ov_file *vf, int64_t pos);
SONAVFILE_EXPORT int32_t ov_pcm_seek_lap(ov_file *vf, int64_t pos);
SONAVFILE_EXPORT int32_t ov_pcm_seek_page(ov_file *vf, int64_t pos);
SONAVFILE_EXPORT int32_t ov_pcm_seek_page_lap(ov_file *vf, int64_t pos);
SONAVFILE_EXPORT int32_t ov_time_seek(ov_file *vf, double seconds);
SONAVFILE_EXPORT int32_t ov_time_seek_lap(ov_file *vf, double seconds);
SONAVFILE_EXPORT int32_t ov_time_seek_page(ov_file *vf, double seconds);
SONAVFILE_EXPORT int32_t ov_time_seek_page_lap(ov_file *vf, double seconds);
SONAVFILE_EXPORT int32_t ov_crosslap(ov_file *old_vf, ov_file *new_vf);

/* Positions, totals and information. */
SONAVFILE_EXPORT int64_t ov_raw_tell(ov_file *vf);
SONAVFILE_EXPORT int64_t ov_pcm_tell(ov_file *vf);
SONAVFILE_EXPORT double ov_time_tell(ov_file *vf);
SONAVFILE_EXPORT int64_t ov_raw_total(ov_file *vf, int32_t link);
SONAVFILE_EXPORT int64_t ov_pcm_total(ov_file *vf, int32_t link);
SONAVFILE_EXPORT double ov_time_total(ov_file *vf, int32_t link);
SONAVFILE_EXPORT int32_t ov_bitrate(ov_file *vf, int32_t link);
SONAVFILE_EXPORT int32_t ov_bitrate_instant(ov_file *vf);
SONAVFILE_EXPORT int32_t ov_streams(ov_file *vf);
SONAVFILE_EXPORT int32_t ov_seekable(ov_file *vf);
SONAVFILE_EXPORT int32_t ov_serialnumber(ov_file *vf, int32_t link);
SONAVFILE_EXPORT vorbis_info *ov_info(ov_file *vf, int32_t link);
SONAVFILE_EXPORT vorbis_comment *ov_comment(ov_file *vf, int32_t link);
SONAVFILE_EXPORT int32_t ov_halfrate(ov_file *vf, int32_t flag);
SONAVFILE_EXPORT int32_t ov_halfrate_p(ov_file *vf);

#ifdef __cplusplus
}
#endif

#endif
