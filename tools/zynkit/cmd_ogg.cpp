// Ogg container commands: `zynkit ogg-check FILE` walks every page and
// reports the first damaged offset; `zynkit info FILE` on an Ogg file lists
// its logical streams.
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "pagra/pagra.h"
#include "zynkit.h"

namespace zynkit {

// Per-link listing of an Ogg Vorbis file (cmd_sonavfile.cpp); returns false
// when the file is not one it can open.
bool print_vorbis_links(const char *path, FILE *out);

namespace {

// What the walk gathers about one serial number. walk_file fills it page by page and print_ogg
// turns it into a line of the listing.
struct LogicalStream {
  uint32_t serial = 0;
  uint64_t pages = 0;
  uint64_t packets = 0;
  // Both granules stay -1 until a page carries a real position. That works as "none seen" because
  // Ogg itself uses -1 for a page on which no packet ends.
  int64_t first_granule = -1;
  int64_t last_granule = -1;
  // Page number that would follow the last page seen. It has no meaning while pages is 0, so
  // walk_file tests pages first.
  uint32_t next_pageno = 0;
  uint64_t lost_pages = 0;
  // bos is taken from the first page seen of the stream only, while eos is set by whichever page
  // carries the flag.
  bool bos = false, eos = false;
  std::string codec = "unknown";
};

// none doubles as "nothing recorded yet" in Walk, so it must never be passed to Walk::damage.
enum class Damage { none, garbage, checksum, missing_pages, truncated };

const char *damage_text(Damage d) {
  switch (d) {
    case Damage::garbage: return "bytes that are not part of any page";
    case Damage::checksum: return "page with a bad checksum";
    case Damage::missing_pages: return "pages missing before this page";
    case Damage::truncated: return "file ends inside a page";
    default: return "";
  }
}

// Result of one walk_file call. Damage is recorded here rather than returned, so a damaged file
// still yields its page and stream counts.
struct Walk {
  std::vector<LogicalStream> streams;
  uint64_t pages = 0;
  uint64_t crc_failures = 0;
  uint64_t skipped_bytes = 0;
  uint64_t damaged_regions = 0;
  Damage first_damage = Damage::none;
  uint64_t first_damage_offset = 0;

  // Counts a new damaged region but keeps only the earliest one. The walk goes forward through the
  // file, so the first call also has the lowest offset.
  void damage(Damage d, uint64_t offset) {
    ++damaged_regions;
    if (first_damage == Damage::none) {
      first_damage = d;
      first_damage_offset = offset;
    }
  }
};

// Finds the entry for a serial number or appends a new one, which keeps streams in order of first
// appearance. The reference points into the vector and a later call may move its elements, so
// fetch it anew for each page.
LogicalStream &stream_for(Walk &w, uint32_t serial) {
  for (auto &s : w.streams)
    if (s.serial == serial) return s;
  w.streams.emplace_back();
  w.streams.back().serial = serial;
  return w.streams.back();
}

// Names the codec from the signature that opens a stream's first packet, so it makes sense only
// for a page that begins a stream. Each length test stands before its memcmp because a body may be
// shorter than the signature: the Vorbis test, for instance, needs 1 byte plus 6, hence 7.
std::string codec_of(const ogg_page &og) {
  const unsigned char *b = og.body_ptr;
  int32_t n = og.body_size;
  if (n >= 7 && b[0] == 1 && std::memcmp(b + 1, "vorbis", 6) == 0) return "Vorbis";
  if (n >= 8 && std::memcmp(b, "OpusHead", 8) == 0) return "Opus";
  if (n >= 5 && b[0] == 0x7F && std::memcmp(b + 1, "FLAC", 4) == 0) return "FLAC";
  if (n >= 7 && b[0] == 0x80 && std::memcmp(b + 1, "theora", 6) == 0) return "Theora";
  if (n >= 8 && std::memcmp(b, "Speex   ", 8) == 0) return "Speex";
  return "unknown";
}

// Walks every page of the file through the page seeker, keeping offsets.
// The file is read in chunks, so its size does not matter.
bool walk_file(const char *path, Walk &w, bool progress = false) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return fail("cannot open '%s': %s", path, std::strerror(errno)), false;
  // Used for the progress bar alone. If seeking or telling fails it stays 0 and the walk still
  // runs to the end of the data.
  uint64_t size = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    long end = std::ftell(f);
    if (end > 0) size = static_cast<uint64_t>(end);
    std::fseek(f, 0, SEEK_SET);
  }
  Progress bar("checking", progress ? size : 0);

  ogg_sync_context oy;
  ogg_sync_init(&oy);
  uint64_t offset = 0, fed = 0;
  bool in_garbage = false, eof = false, ok = true;
  for (;;) {
    // Taken before the call below, so that these two still describe the bytes it judged after it
    // has moved past them. The pointer may be used only until the next ogg_sync_buffer, which can
    // move the buffer.
    const unsigned char *at = oy.buf ? oy.buf + oy.buf_taken : nullptr;
    size_t left = static_cast<size_t>(oy.buf_fill - oy.buf_taken);
    ogg_page og;
    // The sign of the result steers the loop: 0 asks for more data, a negative value is the number
    // of bytes skipped, and a positive one is the length of a whole page.
    int32_t r = ogg_sync_pageseek(&oy, &og);
    if (r == 0) {
      if (!eof) {
        unsigned char *buf = ogg_sync_buffer(&oy, 65536);
        if (!buf) {
          fail("out of memory reading '%s'", path);
          ok = false;
          break;
        }
        size_t n = std::fread(buf, 1, 65536, f);
        if (n == 0) {
          if (std::ferror(f)) {
            fail("cannot read '%s'", path);
            ok = false;
            break;
          }
          // The loop goes round once more after this. Only a second 0 with eof set proves that the
          // bytes still buffered can form no page.
          eof = true;
        } else {
          ogg_sync_wrote(&oy, static_cast<int32_t>(n));
          fed += n;
          bar.update(fed);
        }
        continue;
      }
      // Leftover bytes at the end of the file. With whole pages up to 4900 in a file of 5000
      // bytes, left is 100 and the damage is placed at 4900, as truncated if those bytes start
      // with "OggS" and as garbage if not.
      if (left > 0) {
        bool page_start = left >= 4 && std::memcmp(at, "OggS", 4) == 0;
        w.damage(page_start ? Damage::truncated : Damage::garbage, offset);
        w.skipped_bytes += left;
      }
      break;
    }
    if (r < 0) {
      // A capture pattern whose page is complete but fails its checksum.
      bool checksum = left >= 27 && std::memcmp(at, "OggS", 4) == 0;
      // Counted for each failing page, even inside a region already open, so crc_failures can
      // exceed damaged_regions.
      if (checksum) ++w.crc_failures;
      // Only the first skip of a run opens a region. Skips of 100 and then 50 bytes with no good
      // page between them make one region at the first offset, and 150 in skipped_bytes.
      if (!in_garbage) w.damage(checksum ? Damage::checksum : Damage::garbage, offset);
      in_garbage = true;
      w.skipped_bytes += static_cast<uint64_t>(-r);
      offset += static_cast<uint64_t>(-r);
      continue;
    }
    // A whole page closes the run, so the next skip counts as a new region.
    in_garbage = false;
    ++w.pages;
    LogicalStream &s = stream_for(w, static_cast<uint32_t>(ogg_page_serialno(&og)));
    uint32_t pageno = static_cast<uint32_t>(ogg_page_pageno(&og));
    // The first page seen of a stream sets the starting number whatever it is, so a file cut out
    // of a longer one does not count as having pages missing. The codec is read only when that
    // page begins the stream, as later bodies hold no signature.
    if (s.pages == 0) {
      s.bos = ogg_page_bos(&og) != 0;
      if (s.bos) s.codec = codec_of(og);
    } else if (pageno != s.next_pageno) {
      // If 5 was expected and 8 arrives, pages 5, 6 and 7 are lost and 3 is added. A number that
      // repeats or goes back gives no usable difference and counts as 1.
      s.lost_pages += pageno > s.next_pageno ? pageno - s.next_pageno : 1;
      w.damage(Damage::missing_pages, offset);
    }
    // Set from the page that arrived, not from the expected number, so one gap is reported once
    // and not again on every later page.
    s.next_pageno = pageno + 1;
    ++s.pages;
    s.packets += static_cast<uint64_t>(ogg_page_packets(&og));
    int64_t g = ogg_page_granulepos(&og);
    if (g != -1) {
      if (s.first_granule == -1) s.first_granule = g;
      s.last_granule = g;
    }
    if (ogg_page_eos(&og)) s.eos = true;
    // Comes last because the damage call above needs the offset at which this page starts.
    offset += static_cast<uint64_t>(r);
  }
  // The read and memory failures break out of the loop instead of returning, so that they too pass
  // through this cleanup.
  bar.finish();
  ogg_sync_clear(&oy);
  std::fclose(f);
  // False means that the file could not be read through. Damage leaves it true, and callers look
  // at first_damage for that.
  return ok;
}

// The exit code is 0 for an intact file or a help request, 2 for wrong arguments and 1 for damage
// or a failed walk.
int run_check(int argc, char **argv) {
  if (argc == 2 && is_help(argv[1])) {
    std::fputs("usage: zynkit ogg-check FILE\n", stdout);
    return 0;
  }
  if (argc != 2) {
    fail("ogg-check: %s (see 'zynkit help ogg-check')",
         argc < 2 ? "missing arguments" : "one FILE expected");
    std::fputs("usage: zynkit ogg-check FILE\n", stderr);
    return 2;
  }
  Walk w;
  if (!walk_file(argv[1], w, true)) return 1;
  // Must come before the damage test: an empty file has no damage recorded and would otherwise be
  // reported as intact.
  if (w.pages == 0) return fail("'%s' holds no Ogg page", argv[1]);
  if (w.first_damage == Damage::none) {
    std::printf("%s: %" PRIu64 " pages in %zu logical stream%s, no damage\n", argv[1], w.pages,
                w.streams.size(), w.streams.size() == 1 ? "" : "s");
    return 0;
  }
  std::printf("%s: damaged at offset %" PRIu64 " (%s)\n", argv[1], w.first_damage_offset,
              damage_text(w.first_damage));
  std::printf("%" PRIu64 " good pages, %" PRIu64 " damaged region%s, %" PRIu64
              " bytes skipped, %" PRIu64 " checksum failure%s\n",
              w.pages, w.damaged_regions, w.damaged_regions == 1 ? "" : "s", w.skipped_bytes,
              w.crc_failures, w.crc_failures == 1 ? "" : "s");
  return 1;
}

bool match_ogg(const unsigned char *head, size_t n) {
  return n >= 4 && std::memcmp(head, "OggS", 4) == 0;
}

// Lists whatever the walk found, damaged or not. It returns 1 only when the file could not be read
// through.
int print_ogg(const char *path, FILE *out) {
  Walk w;
  if (!walk_file(path, w)) return 1;
  std::fprintf(out, "%s: Ogg, %" PRIu64 " pages, %zu logical stream%s, %" PRIu64
               " checksum failure%s\n",
               path, w.pages, w.streams.size(), w.streams.size() == 1 ? "" : "s", w.crc_failures,
               w.crc_failures == 1 ? "" : "s");
  for (const auto &s : w.streams) {
    std::fprintf(out,
                 "  stream 0x%08" PRIx32 " (%" PRIu32 "): %s, %" PRIu64 " pages, %" PRIu64
                 " packets, granule %" PRId64 " .. %" PRId64 "%s%s",
                 s.serial, s.serial, s.codec.c_str(), s.pages, s.packets, s.first_granule,
                 s.last_granule, s.bos ? "" : ", no first page", s.eos ? "" : ", no last page");
    if (s.lost_pages) std::fprintf(out, ", %" PRIu64 " pages missing", s.lost_pages);
    std::fputc('\n', out);
  }
  if (w.first_damage != Damage::none)
    std::fprintf(out, "  first damage at offset %" PRIu64 " (%s)\n", w.first_damage_offset,
                 damage_text(w.first_damage));
  // The result is ignored on purpose: an Ogg file without Vorbis simply gets no link list.
  print_vorbis_links(path, out);
  return 0;
}

Register check_cmd(Command{
    "ogg-check", "check every page of an Ogg file",
    "usage: zynkit ogg-check FILE\n"
    "\n"
    "Walks every page of FILE, verifying capture patterns, checksums and page\n"
    "numbers, and reports the offset of the first damage. Exits 0 when the file\n"
    "is intact, 1 otherwise.\n",
    run_check});

Register info_handler(InfoHandler{"Ogg", match_ogg, print_ogg, 10});

}  // namespace
}  // namespace zynkit
