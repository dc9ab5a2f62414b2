// Opening: source callbacks, page fetching forwards and backwards, header
// reading, and link discovery by bisection for seekable sources.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sonavfile/internal.h"

namespace sonavfile {

// With a read callback set but no source, the result is 0, so a handle opened on initial bytes
// alone parses those and then reports a plain end of data.
int64_t get_data(ov_file *vf) {
  if (!vf->io.read) return VB_ERR_READ;
  if (!vf->source) return 0;
  // Reads start small after a seek and double up to the full chunk, so a
  // seek takes in little more than the pages it looks at.
  int32_t size = vf->read_size > 0 && vf->read_size < kChunk ? vf->read_size : kChunk;
  // After a seek the reads are 4096, 8192, 16384, 32768 and then 65536 bytes. A read_size of 0, as
  // in a freshly zeroed handle, starts at the full chunk.
  vf->read_size = size < kChunk ? 2 * size : kChunk;
  unsigned char *buf = ogg_sync_buffer(&vf->sync, size);
  if (!buf) return VB_ERR_READ;
  // A stale errno from earlier calls must not turn a clean end into an error.
  errno = 0;
  size_t n = vf->io.read(buf, 1, static_cast<size_t>(size), vf->source);
  if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  if (n > 0) ogg_sync_wrote(&vf->sync, static_cast<int32_t>(n));
  if (n == 0 && errno) return VB_ERR_READ;
  return static_cast<int64_t>(n);
}

// position is the file offset of the next byte to be parsed, not of the next byte to be read. The
// captured bytes belong to the old place and are dropped with the move; keeping them would falsify
// the page offsets computed afterwards. If the seek callback fails, position and capture stay as
// they were.
int32_t seek_helper(ov_file *vf, int64_t offset) {
  if (!vf->source) return VB_ERR_STATE;
  if (!vf->io.seek || vf->io.seek(vf->source, offset, SEEK_SET) == -1) return VB_ERR_READ;
  vf->position = offset;
  vf->read_size = kSeekRead;
  ogg_sync_reset(&vf->sync);
  return 0;
}

int64_t get_next_page(ov_file *vf, ogg_page *og, int64_t boundary) {
  // The limit arrives relative to position and becomes absolute here, so it does not slide along
  // as position advances. With position 1000 and a boundary of 500, the search gives up once 1500
  // is reached; a page that starts before that may still end beyond it.
  if (boundary > 0) boundary += vf->position;
  for (;;) {
    if (boundary > 0 && vf->position >= boundary) return VB_ERR_FAIL;
    int32_t more = ogg_sync_pageseek(&vf->sync, og);
    if (more < 0) {
      // A negative result counts the bytes skipped without finding a page, so subtracting it moves
      // position forward.
      vf->position -= more;
    } else if (more == 0) {
      if (boundary == 0) return VB_ERR_FAIL;
      int64_t r = get_data(vf);
      if (r == 0) return VB_ERR_END;
      if (r < 0) return VB_ERR_READ;
    } else {
      int64_t at = vf->position;
      vf->position += more;
      return at;
    }
  }
}

// The search ends where position stood on entry. Each round starts up to one chunk earlier and
// scans forward to that same end, keeping the last page start seen: from 200000 the first scan
// begins at 134464 and, if it finds no page, the second at 68928. Because the range grows, a page
// longer than a chunk is found too.
int64_t get_prev_page(ov_file *vf, ogg_page *og, int64_t floor) {
  int64_t end = vf->position;
  int64_t begin = end;
  int64_t offset = -1;
  if (floor < 0) floor = 0;
  while (offset == -1) {
    // Nothing before the starting point: fail instead of searching forever.
    if (begin <= floor) return VB_ERR_FAIL;
    begin -= kChunk;
    if (begin < floor) begin = floor;
    int32_t r = seek_helper(vf, begin);
    if (r) return r;
    while (vf->position < end) {
      int64_t p = get_next_page(vf, og, end - vf->position);
      if (p == VB_ERR_READ) return VB_ERR_READ;
      if (p < 0) break;
      if (p < end) offset = p;
    }
  }
  // The forward scan may have run past the wanted page, leaving og on other data, so the page is
  // captured a second time. This also leaves position just behind it.
  int32_t r = seek_helper(vf, offset);
  if (r) return r;
  if (get_next_page(vf, og, kChunk) < 0) return VB_ERR_STATE;
  return offset;
}

// On success the state is OV_STATE_LINK_SELECTED, and packets that follow the headers on their
// last page stay in vf->stream for the decoder. Once the first page is found, both records are
// initialised anew, so they must not own memory on entry; a failure from then on clears them and
// returns the state to OV_STATE_OPENED.
int32_t fetch_headers(ov_file *vf, vorbis_info *vi, vorbis_comment *vc, ogg_page *og_in) {
  ogg_page og;
  if (og_in) {
    og = *og_in;
  } else {
    int64_t r = get_next_page(vf, &og, kChunk);
    if (r == VB_ERR_READ) return VB_ERR_READ;
    if (r < 0) return VB_ERR_NOT_VORBIS;
  }
  vorbis_info_init(vi);
  vorbis_comment_init(vc);

  int32_t ret = 0;
  for (;;) {
    if (!ogg_page_bos(&og)) {
      ret = VB_ERR_NOT_VORBIS;
      break;
    }
    ogg_stream_reset_serialno(&vf->stream, ogg_page_serialno(&og));
    ogg_stream_pagein(&vf->stream, &og);
    ogg_packet op;
    if (ogg_stream_packetout(&vf->stream, &op) > 0 && vorbis_synthesis_idheader(&op)) {
      vf->cur_serial = vf->stream.serial;
      vf->reader_state = OV_STATE_LINK_SELECTED;
      ret = vorbis_synthesis_headerin(vi, vc, &op);
      if (ret) break;
      int headers = 0, foreign_bos = 0;
      while (headers < 2 && ret == 0) {
        int32_t pr;
        while (headers < 2 && (pr = ogg_stream_packetout(&vf->stream, &op)) != 0) {
          if (pr < 0) {
            ret = VB_ERR_HEADER;
            break;
          }
          ret = vorbis_synthesis_headerin(vi, vc, &op);
          if (ret) break;
          ++headers;
        }
        if (ret || headers == 2) break;
        if (get_next_page(vf, &og, kChunk) < 0) {
          ret = VB_ERR_HEADER;
          break;
        }
        // Pages of other streams may lie between the headers. One foreign first page is passed
        // over; a second ends the attempt with VB_ERR_HEADER.
        if (ogg_page_serialno(&og) == vf->cur_serial) {
          ogg_stream_pagein(&vf->stream, &og);
        } else if (ogg_page_bos(&og)) {
          if (foreign_bos++) ret = VB_ERR_HEADER;
        }
      }
      if (ret == 0) return 0;
      break;
    }
    // Not a Vorbis stream: try the next page.
    int64_t r = get_next_page(vf, &og, kChunk);
    if (r == VB_ERR_READ) {
      ret = VB_ERR_READ;
      break;
    }
    if (r < 0) {
      ret = VB_ERR_NOT_VORBIS;
      break;
    }
  }
  vorbis_info_clear(vi);
  vorbis_comment_clear(vc);
  vf->reader_state = OV_STATE_OPENED;
  return ret;
}

namespace {

// Serial numbers of the first-of-stream pages at the current position.
int32_t gather_serials(ov_file *vf, std::vector<int32_t> &out) {
  out.clear();
  for (;;) {
    ogg_page og;
    int64_t r = get_next_page(vf, &og, -1);
    if (r == VB_ERR_END) return 0;
    if (r < 0) return VB_ERR_READ;
    // The page that ends the run has been consumed as well, so position is then past it.
    if (!ogg_page_bos(&og)) return 0;
    int32_t s = ogg_page_serialno(&og);
    for (int32_t t : out)
      if (t == s) return VB_ERR_HEADER;
    out.push_back(s);
  }
}

bool has_serial(const std::vector<int32_t> &list, int32_t s) {
  for (int32_t t : list)
    if (t == s) return true;
  return false;
}

// Link boundaries from `begin` on, found by bisection one link at a time.
int32_t bisect_links(ov_file *vf, int64_t end, std::vector<int32_t> serials,
                     std::vector<int64_t> &starts) {
  // Pages up to searched are known to belong to the current link, and begin is where that link
  // starts. starts receives each link's start followed by the end of the last link, so n links
  // give n + 1 entries.
  int64_t begin = 0, searched = 0;
  for (;;) {
    int64_t endsearched = end, next = end;
    while (searched < endsearched) {
      // Halve the gap while it is at least a chunk, otherwise go page by page from searched. With
      // searched at 0 and endsearched at 200000 the probe is 100000: a page of this link moves
      // searched past that page, a foreign page or none lowers endsearched to 100000.
      int64_t probe = endsearched - searched >= kChunk ? searched + (endsearched - searched) / 2 : searched;
      int32_t r = seek_helper(vf, probe);
      if (r) return r;
      ogg_page og;
      int64_t p = get_next_page(vf, &og, -1);
      if (p == VB_ERR_READ) return VB_ERR_READ;
      if (p >= 0 && has_serial(serials, ogg_page_serialno(&og))) {
        searched = p + og.header_size + og.body_size;
      } else {
        endsearched = probe;
        if (p >= 0) next = p;
      }
    }
    int32_t r = seek_helper(vf, next);
    if (r) return r;
    std::vector<int32_t> fresh;
    r = gather_serials(vf, fresh);
    if (r == VB_ERR_READ) return r;
    starts.push_back(begin);
    // A further link needs room before end, at least one first page, and a start beyond the
    // current one; without the last condition the loop could find the same link again.
    if (searched < end && !fresh.empty() && next > begin) {
      begin = next;
      searched = vf->position;
      serials = std::move(fresh);
      continue;
    }
    starts.push_back(searched);
    return 0;
  }
}

// First granule and PCM length of link i (its headers already read).
bool measure_link(ov_file *vf, int32_t i) {
  // Fills link_pcm[2 * i] with the granule at which the link's audio starts and link_pcm[2 * i +
  // 1] with its length in samples. The starts, data start and serial number of link i must be in
  // place.
  vorbis_info *vi = &vf->link_info[i];
  if (seek_helper(vf, vf->link_data_starts[i])) return false;
  ogg_stream_reset_serialno(&vf->stream, vf->link_serials[i]);
  int64_t accumulated = 0;
  int32_t lastblock = -1;
  bool found = false;
  for (;;) {
    ogg_page og;
    if (get_next_page(vf, &og, -1) < 0) break;
    if (ogg_page_bos(&og)) break;
    if (ogg_page_serialno(&og) != vf->link_serials[i]) continue;
    ogg_stream_pagein(&vf->stream, &og);
    ogg_packet op;
    int32_t res;
    while ((res = ogg_stream_packetout(&vf->stream, &op)) != 0) {
      if (res < 0) continue;
      int32_t thisblock = vorbis_packet_blocksize(vi, &op);
      if (thisblock >= 0) {
        // Two neighbouring blocks yield a quarter of the sum of their sizes, and the first block
        // alone yields nothing. Blocks of 256 and 2048 give 576 samples.
        if (lastblock != -1) accumulated += (lastblock + thisblock) >> 2;
        lastblock = thisblock;
      }
    }
    if (ogg_page_granulepos(&og) != -1) {
      // The granule counts samples at the end of the page, so taking off what its packets produce
      // leaves the link's first granule: five blocks of 2048 produce 4096, and a granule of 5096
      // gives 1000.
      accumulated = sat_sub(ogg_page_granulepos(&og), accumulated);
      found = true;
      break;
    }
  }
  if (!found) return false;
  if (accumulated < 0) accumulated = 0;
  vf->link_pcm[2 * i] = accumulated;

  // The last page of this serial number with a granule position, walking
  // back from the link's end but never below its start.
  vf->position = vf->link_starts[i + 1];
  for (;;) {
    ogg_page og;
    int64_t off = get_prev_page(vf, &og, vf->link_starts[i]);
    if (off < 0) return false;
    if (ogg_page_serialno(&og) == vf->link_serials[i] && ogg_page_granulepos(&og) != -1) {
      int64_t len = sat_sub(ogg_page_granulepos(&og), accumulated);
      vf->link_pcm[2 * i + 1] = len < 0 ? 0 : len;
      return true;
    }
    // Only pages that start before position are considered, so this rules out the page just
    // examined.
    vf->position = off;
  }
}

// At least one zeroed element is requested, so a null result means that memory ran out.
template <typename T>
T *alloc_array(int32_t n) {
  return static_cast<T *>(std::calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(T)));
}

int32_t open_seekable(ov_file *vf) {
  // Both values describe link 0 and are saved first, because the searches below move position and
  // the header reads for later links overwrite cur_serial.
  int64_t dataoffset = vf->position;
  int32_t serial0 = vf->cur_serial;
  if (!vf->io.seek || !vf->io.tell) return VB_ERR_ARGUMENT;
  if (vf->io.seek(vf->source, 0, SEEK_END) == -1) return VB_ERR_ARGUMENT;
  int64_t len = vf->io.tell(vf->source);
  if (len < 0) return VB_ERR_ARGUMENT;
  vf->file_end = vf->position = len;

  ogg_page og;
  int64_t last = get_prev_page(vf, &og, 0);
  if (last < 0) return last == VB_ERR_READ ? VB_ERR_READ : VB_ERR_ARGUMENT;

  int32_t r = seek_helper(vf, 0);
  if (r) return r;
  std::vector<int32_t> serials;
  r = gather_serials(vf, serials);
  if (r) return r;

  std::vector<int64_t> starts;
  // last + 1 covers just the first byte of the last page. Once that page is matched, searched
  // jumps beyond end: with the page at 90000 and 4000 bytes long, end is 90001 and searched
  // becomes 94000.
  r = bisect_links(vf, last + 1, serials, starts);
  if (r) return r;

  int32_t links = static_cast<int32_t>(starts.size()) - 1;
  if (links < 1) return VB_ERR_STATE;
  vorbis_info *info = alloc_array<vorbis_info>(links);
  vorbis_comment *comment = alloc_array<vorbis_comment>(links);
  int64_t *lstarts = alloc_array<int64_t>(links + 1);
  int64_t *dstarts = alloc_array<int64_t>(links);
  int32_t *lserials = alloc_array<int32_t>(links);
  int64_t *pcm = alloc_array<int64_t>(2 * links);
  if (!info || !comment || !lstarts || !dstarts || !lserials || !pcm) {
    std::free(info), std::free(comment), std::free(lstarts), std::free(dstarts), std::free(lserials),
        std::free(pcm);
    return VB_ERR_FAIL;
  }
  // Link 0 keeps the headers read by the first stage.
  info[0] = vf->link_info[0];
  comment[0] = vf->link_comment[0];
  // Only the array blocks go. What the records point to now belongs to info[0] and comment[0], so
  // clearing the old records would free memory still in use.
  std::free(vf->link_info);
  std::free(vf->link_comment);
  vf->link_info = info;
  vf->link_comment = comment;
  vf->link_starts = lstarts;
  vf->link_data_starts = dstarts;
  vf->link_serials = lserials;
  vf->link_pcm = pcm;
  vf->link_count = links;
  for (int32_t i = 0; i <= links; ++i) lstarts[i] = starts[static_cast<size_t>(i)];

  dstarts[0] = dataoffset;
  lserials[0] = serial0;
  for (int32_t i = 1; i < links; ++i) {
    // A link with unreadable headers does not fail the open. Its data start of -1 marks it, and
    // both the measuring below and the packet loop later pass it by.
    if (seek_helper(vf, lstarts[i]) || fetch_headers(vf, &info[i], &comment[i], nullptr) < 0) {
      dstarts[i] = -1;
    } else {
      dstarts[i] = vf->position;
      lserials[i] = vf->cur_serial;
    }
    vf->reader_state = OV_STATE_OPENED;
  }
  for (int32_t i = 0; i < links; ++i) {
    if (dstarts[i] == -1) continue;
    if (!measure_link(vf, i)) {
      vorbis_info_clear(&info[i]);
      vorbis_comment_clear(&comment[i]);
    }
  }
  // The header reads left the values of a later link behind; playback has to begin with link 0.
  vf->cur_serial = serial0;
  vf->cur_link = 0;
  vf->reader_state = OV_STATE_OPENED;
  return ov_raw_seek(vf, 0);
}

int32_t open_first(void *source, ov_file *vf, const char *initial, int32_t ibytes,
                   ov_io_callbacks callbacks) {
  // Whether the source seeks is learned before the handle is zeroed.
  bool seekable = source && callbacks.seek && callbacks.seek(source, 0, SEEK_CUR) != -1;
  std::memset(vf, 0, sizeof(*vf));
  vf->source = source;
  vf->io = callbacks;
  vf->file_end = -1;
  vf->pcm_position = -1;
  ogg_sync_init(&vf->sync);
  if (initial && ibytes > 0) {
    unsigned char *buf = ogg_sync_buffer(&vf->sync, ibytes);
    if (buf) {
      std::memcpy(buf, initial, static_cast<size_t>(ibytes));
      ogg_sync_wrote(&vf->sync, ibytes);
    }
  }
  vf->can_seek = seekable ? 1 : 0;
  vf->link_count = 1;
  vf->link_info = alloc_array<vorbis_info>(1);
  vf->link_comment = alloc_array<vorbis_comment>(1);
  int32_t ret;
  if (!vf->link_info || !vf->link_comment || ogg_stream_init(&vf->stream, -1) != 0) {
    ret = VB_ERR_FAIL;
  } else {
    ret = fetch_headers(vf, vf->link_info, vf->link_comment, nullptr);
  }
  if (ret < 0) {
    // Dropping source first keeps ov_clear from closing it: after a failed open the source still
    // belongs to the caller, which is why ov_fopen closes its own FILE.
    vf->source = nullptr;
    ov_clear(vf);
    return ret;
  }
  vf->reader_state = OV_STATE_HEADERS_READ;
  return 0;
}

int32_t open_second(ov_file *vf) {
  if (vf->reader_state != OV_STATE_HEADERS_READ) return VB_ERR_ARGUMENT;
  vf->reader_state = OV_STATE_OPENED;
  if (!vf->can_seek) {
    // The stream already holds what followed the headers, so decoding goes on from there without a
    // seek.
    vf->reader_state = OV_STATE_LINK_SELECTED;
    return 0;
  }
  int32_t ret = open_seekable(vf);
  if (ret) {
    vf->source = nullptr;
    ov_clear(vf);
  }
  return ret;
}

size_t stdio_read(void *buffer, size_t size, size_t count, void *source) {
  return std::fread(buffer, size, count, static_cast<FILE *>(source));
}

int32_t stdio_seek(void *source, int64_t offset, int32_t whence) {
  FILE *f = static_cast<FILE *>(source);
#if defined(_WIN32)
  return _fseeki64(f, offset, whence) == 0 ? 0 : -1;
#else
  // Where long has 32 bits, an offset such as 3000000000 does not survive the round trip and is
  // refused before fseek could go to the wrong place.
  if (offset != static_cast<int64_t>(static_cast<long>(offset))) return -1;
  return std::fseek(f, static_cast<long>(offset), whence) == 0 ? 0 : -1;
#endif
}

int32_t stdio_close(void *source) { return std::fclose(static_cast<FILE *>(source)); }

int32_t stdio_tell(void *source) {
  long t = std::ftell(static_cast<FILE *>(source));
  // A position beyond the 32-bit result is reported as -1, which open_seekable turns into
  // VB_ERR_ARGUMENT.
  return t > INT32_MAX ? -1 : static_cast<int32_t>(t);
}

const ov_io_callbacks kStdio = {stdio_read, stdio_seek, stdio_close, stdio_tell};

}  // namespace

}  // namespace sonavfile

using namespace sonavfile;

extern "C" {

int32_t ov_open_callbacks(void *source, ov_file *vf, const char *initial, int32_t ibytes,
                          ov_io_callbacks callbacks) {
  if (!vf) return VB_ERR_ARGUMENT;
  int32_t ret = open_first(source, vf, initial, ibytes, callbacks);
  if (ret) return ret;
  return open_second(vf);
}

int32_t ov_open(FILE *f, ov_file *vf, const char *initial, int32_t ibytes) {
  return ov_open_callbacks(f, vf, initial, ibytes, kStdio);
}

int32_t ov_fopen(const char *path, ov_file *vf) {
  if (!path || !vf) return VB_ERR_FAIL;
  FILE *f = std::fopen(path, "rb");
  if (!f) return VB_ERR_FAIL;
  int32_t ret = ov_open(f, vf, nullptr, 0);
  if (ret) std::fclose(f);
  return ret;
}

int32_t ov_test_callbacks(void *source, ov_file *vf, const char *initial, int32_t ibytes,
                          ov_io_callbacks callbacks) {
  if (!vf) return VB_ERR_ARGUMENT;
  return open_first(source, vf, initial, ibytes, callbacks);
}

int32_t ov_test(FILE *f, ov_file *vf, const char *initial, int32_t ibytes) {
  return ov_test_callbacks(f, vf, initial, ibytes, kStdio);
}

int32_t ov_test_open(ov_file *vf) {
  if (!vf) return VB_ERR_ARGUMENT;
  return open_second(vf);
}

// The decoder goes first because it was started from one of the info records cleared below. The
// final memset leaves no stale pointers in the handle.
int32_t ov_clear(ov_file *vf) {
  if (!vf) return 0;
  if (vf->reader_state == OV_STATE_DECODING) {
    vorbis_block_clear(&vf->block);
    vorbis_dsp_clear(&vf->decoder);
  }
  ogg_stream_clear(&vf->stream);
  if (vf->link_info) {
    for (int32_t i = 0; i < vf->link_count; ++i) {
      vorbis_info_clear(&vf->link_info[i]);
      vorbis_comment_clear(&vf->link_comment[i]);
    }
  }
  std::free(vf->link_info);
  std::free(vf->link_comment);
  std::free(vf->link_starts);
  std::free(vf->link_data_starts);
  std::free(vf->link_serials);
  std::free(vf->link_pcm);
  ogg_sync_clear(&vf->sync);
  if (vf->source && vf->io.close) vf->io.close(vf->source);
  std::memset(vf, 0, sizeof(*vf));
  return 0;
}

}  // extern "C"
