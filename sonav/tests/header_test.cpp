// Header packets: identification, comment and setup reading, ordering,
// comment queries and the writers.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hand_stream.h"
#include "ogg_demux.h"

namespace {

// Writes the identification header field by field, so that a case can store values the decoder
// must refuse. b0 and b1 are exponents: 8 stands for a block of 256 samples.
std::vector<unsigned char> id_header(int b0, int b1, int channels = 2, int rate = 44100, int version = 0,
                                     int framing = 1) {
  oggpack_state w;
  oggpack_writeinit(&w);
  oggpack_write(&w, 1, 8);
  for (const char *p = "vorbis"; *p; p++) oggpack_write(&w, (unsigned char)*p, 8);
  oggpack_write(&w, (uint32_t)version, 32);
  oggpack_write(&w, (uint32_t)channels, 8);
  oggpack_write(&w, (uint32_t)rate, 32);
  // All ones in the maximum bitrate read back as -1.
  oggpack_write(&w, 0xFFFFFFFFu, 32);
  oggpack_write(&w, 128000, 32);
  oggpack_write(&w, 0, 32);
  // The two exponents share one byte, with the short block in the lower four bits.
  oggpack_write(&w, (uint32_t)b0, 4);
  oggpack_write(&w, (uint32_t)b1, 4);
  oggpack_write(&w, (uint32_t)framing, 1);
  return take_bytes(&w);
}

// A nonzero bad_length adds one more comment to the count and writes only its length, so the
// reader is promised text that does not follow.
std::vector<unsigned char> comment_header(const std::vector<std::string> &comments, uint32_t bad_length = 0) {
  oggpack_state w;
  oggpack_writeinit(&w);
  oggpack_write(&w, 3, 8);
  for (const char *p = "vorbis"; *p; p++) oggpack_write(&w, (unsigned char)*p, 8);
  oggpack_write(&w, 3, 32);
  for (const char *p = "abc"; *p; p++) oggpack_write(&w, (unsigned char)*p, 8);
  oggpack_write(&w, (uint32_t)comments.size() + (bad_length ? 1 : 0), 32);
  for (auto &c : comments) {
    oggpack_write(&w, (uint32_t)c.size(), 32);
    for (char ch : c) oggpack_write(&w, (unsigned char)ch, 8);
  }
  if (bad_length) oggpack_write(&w, bad_length, 32);
  oggpack_write(&w, 1, 1);
  return take_bytes(&w);
}

// bytes is a copy owned by this call, which gives op a writable payload that lives only until the
// return.
int32_t feed(vorbis_info *vi, vorbis_comment *vc, std::vector<unsigned char> bytes, bool first) {
  ogg_packet op{};
  op.payload = bytes.data();
  op.size = (int32_t)bytes.size();
  op.is_first = first ? 0x100 : 0;
  return vorbis_synthesis_headerin(vi, vc, &op);
}

// An info and comment pair that is initialised and cleared with its scope. The destructor also
// runs after refused headers, so clearing has to work on records that a failure has already
// emptied.
struct Records {
  vorbis_info vi;
  vorbis_comment vc;
  Records() {
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
  }
  ~Records() {
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
  }
};

TEST(Headers, IdentificationFields) {
  // The first two rows are valid, with 6 and 13 as the outermost exponents (64 and 8192 samples).
  // Each later row breaks one thing: an exponent of 5 or 14, a short block longer than the long
  // one, no channels, no rate, no framing bit, or version 1.
  struct Case {
    int b0, b1, channels, rate, version, framing;
    int32_t rc;
  } cases[] = {
      {6, 13, 2, 44100, 0, 1, 0},
      {8, 11, 1, 8000, 0, 1, 0},
      {5, 11, 2, 44100, 0, 1, VB_ERR_HEADER},
      {8, 14, 2, 44100, 0, 1, VB_ERR_HEADER},
      {11, 8, 2, 44100, 0, 1, VB_ERR_HEADER},
      {8, 11, 0, 44100, 0, 1, VB_ERR_HEADER},
      {8, 11, 2, 0, 0, 1, VB_ERR_HEADER},
      {8, 11, 2, 44100, 0, 0, VB_ERR_HEADER},
      {8, 11, 2, 44100, 1, 1, VB_ERR_VERSION},
  };
  for (auto &c : cases) {
    Records r;
    int32_t rc = feed(&r.vi, &r.vc, id_header(c.b0, c.b1, c.channels, c.rate, c.version, c.framing), true);
    EXPECT_EQ(rc, c.rc) << c.b0 << "/" << c.b1;
    if (rc == 0) {
      EXPECT_EQ(r.vi.channels, c.channels);
      EXPECT_EQ(r.vi.rate, c.rate);
      EXPECT_EQ(r.vi.max_bitrate, -1);
      EXPECT_EQ(r.vi.nominal_bitrate, 128000);
      EXPECT_EQ(vorbis_info_blocksize(&r.vi, 0), 1 << c.b0);
      EXPECT_EQ(vorbis_info_blocksize(&r.vi, 1), 1 << c.b1);
    } else if (rc == VB_ERR_HEADER) {
      // A refused header leaves no setup behind, and the block size query then answers -1.
      EXPECT_EQ(r.vi.setup, nullptr);
      EXPECT_EQ(vorbis_info_blocksize(&r.vi, 0), -1);
    }
  }
  // a truncated identification header
  Records r;
  auto h = id_header(8, 11);
  // The whole header is 30 bytes; 20 cut it right after the maximum bitrate.
  h.resize(20);
  EXPECT_EQ(feed(&r.vi, &r.vc, h, true), VB_ERR_HEADER);
}

// One set of records goes through refused and accepted packets in turn, so a packet refused for
// its order must leave the earlier headers in place.
TEST(Headers, OrderAndSignature) {
  auto id = id_header(8, 11);
  auto com = comment_header({"TITLE=x"});
  {
    Records r;
    EXPECT_EQ(feed(&r.vi, &r.vc, id, false), VB_ERR_HEADER);  // not first-of-stream
    EXPECT_EQ(feed(&r.vi, &r.vc, com, false), VB_ERR_HEADER);  // comment before identification
    EXPECT_EQ(feed(&r.vi, &r.vc, id, true), 0);
    EXPECT_EQ(feed(&r.vi, &r.vc, id, true), VB_ERR_HEADER);  // a second identification
    // hs is built but not started; it only supplies the bytes of a setup header.
    HandStream hs;
    hs.books.emplace_back(new HandBook({1}, 1, 0));
    hs.books.emplace_back(new HandBook({1, 1}, 1, 2, {0, 1}, 0.0f, 1.0f, 1));
    hs.floors = write_flat_floor1;
    hs.residues.push_back({1, simple_residue(0, 128, 16, 0, 1)});
    vorbis_mapping0_setting m{};
    m.submap_count = 1;
    hs.mappings.push_back(m);
    hs.modes.push_back({0, 0, 0, 0});
    hs.build();
    EXPECT_EQ(feed(&r.vi, &r.vc, hs.setup, false), VB_ERR_HEADER);  // setup before comment
    EXPECT_EQ(feed(&r.vi, &r.vc, com, false), 0);
    EXPECT_EQ(feed(&r.vi, &r.vc, com, false), VB_ERR_HEADER);  // a second comment header
    EXPECT_EQ(feed(&r.vi, &r.vc, hs.setup, false), 0);
    EXPECT_EQ(feed(&r.vi, &r.vc, hs.setup, false), VB_ERR_HEADER);  // a second setup header
    EXPECT_EQ(r.vi.setup->book_count, 2);
  }
  // Bytes 1 to 6 hold the signature after the type byte. Flipping 0x20 changes the case of one
  // letter, so this also shows that the match is case-sensitive.
  for (int i = 1; i <= 6; i++) {
    Records r;
    auto bad = com;
    bad[(size_t)i] ^= 0x20;
    EXPECT_EQ(feed(&r.vi, &r.vc, bad, false), VB_ERR_NOT_VORBIS);
  }
  Records r;
  EXPECT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, nullptr), VB_ERR_HEADER);
  ogg_packet op{};
  op.payload = id.data();
  op.size = (int32_t)id.size();
  // Without the first-of-stream flag even a well-formed identification header does not count.
  EXPECT_EQ(vorbis_synthesis_idheader(&op), 0);
  op.is_first = 0x100;
  EXPECT_EQ(vorbis_synthesis_idheader(&op), 1);
  // op.size keeps the identification length, which fits because this comment packet is 30 bytes
  // long too.
  op.payload = com.data();
  EXPECT_EQ(vorbis_synthesis_idheader(&op), 0);
}

// Tags match without regard to case, and the index counts matching entries only: "title" 1 is the
// third comment. "TITLEX=no" must not count as a title, so the whole tag has to match.
TEST(Headers, CommentsAndQueries) {
  Records r;
  ASSERT_EQ(feed(&r.vi, &r.vc, id_header(8, 11), true), 0);
  ASSERT_EQ(feed(&r.vi, &r.vc, comment_header({"TITLE=x", "artist=Someone", "Title=second", "TITLEX=no"}), false), 0);
  EXPECT_STREQ(r.vc.vendor, "abc");
  ASSERT_EQ(r.vc.entry_count, 4);
  // The entry array has a null pointer after its last element.
  EXPECT_EQ(r.vc.entries[4], nullptr);
  EXPECT_STREQ(vorbis_comment_query(&r.vc, "title", 0), "x");
  EXPECT_STREQ(vorbis_comment_query(&r.vc, "title", 1), "second");
  EXPECT_EQ(vorbis_comment_query(&r.vc, "title", 2), nullptr);
  EXPECT_EQ(vorbis_comment_query_count(&r.vc, "title"), 2);
  EXPECT_STREQ(vorbis_comment_query(&r.vc, "ARTIST", 0), "Someone");
  EXPECT_EQ(vorbis_comment_query_count(&r.vc, "album"), 0);

  vorbis_comment c;
  vorbis_comment_init(&c);
  vorbis_comment_add(&c, "A=1");
  vorbis_comment_add_tag(&c, "Genre", "noise");
  EXPECT_EQ(c.entry_count, 2);
  EXPECT_STREQ(c.entries[1], "Genre=noise");
  // Five letters, the equals sign and five more letters; the terminating zero is not counted.
  EXPECT_EQ(c.entry_lengths[1], 11);
  EXPECT_STREQ(vorbis_comment_query(&c, "GENRE", 0), "noise");
  // the writer's packet reads back, with the library's vendor string
  ogg_packet op;
  ASSERT_EQ(vorbis_commentheader_out(&c, &op), 0);
  EXPECT_EQ(op.sequence, 1);
  Records back;
  // A comment header is accepted only after an identification header, so back needs one first.
  ASSERT_EQ(feed(&back.vi, &back.vc, id_header(8, 11), true), 0);
  // The payload is an allocation that the caller frees, so its bytes are copied before that.
  std::vector<unsigned char> bytes(op.payload, op.payload + op.size);
  free(op.payload);
  ASSERT_EQ(feed(&back.vi, &back.vc, bytes, false), 0);
  EXPECT_STREQ(back.vc.vendor, "Tessadyn Sonav I 20070622");
  EXPECT_STREQ(vorbis_comment_query(&back.vc, "a", 0), "1");
  vorbis_comment_clear(&c);
  vorbis_comment_clear(nullptr);
}

TEST(Headers, BadCommentHeaders) {
  // 0x80000000 is negative as a signed 32-bit number, 0x7FFFFFFF is the largest positive one, and
  // 1000 is a plausible length that still exceeds the few bytes left in the packet.
  struct Case {
    uint32_t length;
  } cases[] = {{0x80000000u}, {0x7FFFFFFFu}, {1000}};
  for (auto &c : cases) {
    Records r;
    ASSERT_EQ(feed(&r.vi, &r.vc, id_header(8, 11), true), 0);
    EXPECT_EQ(feed(&r.vi, &r.vc, comment_header({"A=b"}, c.length), false), VB_ERR_HEADER);
    // The vendor string and "A=b" come before the bad length, yet nothing of them may remain after
    // the refusal.
    EXPECT_EQ(r.vc.entries, nullptr);
    EXPECT_EQ(r.vc.vendor, nullptr);
    EXPECT_EQ(r.vc.entry_count, 0);
  }
  // a comment count far beyond what the packet holds is refused before allocating
  Records r;
  ASSERT_EQ(feed(&r.vi, &r.vc, id_header(8, 11), true), 0);
  auto h = comment_header({});
  // The count follows 7 bytes of type and signature, 4 of vendor length and 3 of "abc", so it
  // starts at byte 14. The four bytes are little-endian and make 0x7FFFFFFF.
  h[7 + 4 + 3] = 0xFF;
  h[7 + 4 + 3 + 1] = 0xFF;
  h[7 + 4 + 3 + 2] = 0xFF;
  h[7 + 4 + 3 + 3] = 0x7F;
  EXPECT_EQ(feed(&r.vi, &r.vc, h, false), VB_ERR_HEADER);
}

// Reads the three headers of each file and writes them again from the parsed records, so a setup
// field lost or changed in reading shows up as a different byte.
TEST(Headers, SetupOfRealFilesWritesBackIdentically) {
  for (const auto &path : media_files("vorbis", ".oga")) {
    SCOPED_TRACE(path);
    auto packets = demux_ogg(read_file(path));
    ASSERT_GE(packets.size(), 3u);
    Records r;
    for (int i = 0; i < 3; i++) {
      ogg_packet op = packets[(size_t)i].view();
      ASSERT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &op), 0);
    }
    oggpack_state w;
    oggpack_writeinit(&w);
    ASSERT_EQ(vorbis_write_setup_header(&r.vi, &w), 0);
    auto bytes = take_bytes(&w);
    // trailing padding bits of the original may differ only in being absent
    ASSERT_LE(bytes.size(), packets[2].bytes.size());
    EXPECT_EQ(0, memcmp(bytes.data(), packets[2].bytes.data(), bytes.size()));
    // take_bytes() cleared the writer, so it has to be set up again before the next header.
    oggpack_writeinit(&w);
    vorbis_write_info_header(&r.vi, &w);
    auto id = take_bytes(&w);
    EXPECT_EQ(id, packets[0].bytes);
  }
}

TEST(Headers, InfoAndGranuleTime) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_info_clear(&vi);
  EXPECT_EQ(vorbis_info_blocksize(&vi, 0), -1);
  // A second clear of the same record has to be accepted.
  vorbis_info_clear(&vi);

  // The time conversion is given only a sample rate through vd.info, so a zeroed context is enough
  // here: 44100 / 44100 is one second. A granule of -1 means no known position and gives -1.0.
  vorbis_dsp_context vd{};
  vorbis_info rate{};
  rate.rate = 44100;
  vd.info = &rate;
  EXPECT_DOUBLE_EQ(vorbis_granule_time(&vd, 44100), 1.0);
  EXPECT_DOUBLE_EQ(vorbis_granule_time(&vd, -1), -1.0);
  ogg_packet p[3];
  vorbis_comment vc{};
  // This context was not started for encoding, so it cannot produce headers.
  EXPECT_EQ(vorbis_analysis_headerout(&vd, &vc, &p[0], &p[1], &p[2]), VB_ERR_STATE);
  // synthesis cannot start without a setup header
  Records r;
  ASSERT_EQ(feed(&r.vi, &r.vc, id_header(8, 11), true), 0);
  vorbis_dsp_context d;
  EXPECT_LT(vorbis_synthesis_init(&d, &r.vi), 0);
  // d had no initial value of its own, so the failed init must leave it in a state that can be
  // cleared.
  vorbis_dsp_clear(&d);
}

}  // namespace

namespace {

// A valid mono setup that each case spoils in one place.
struct SetupCase {
  // The label shown on failure; the loop also compares it with "valid" to choose the expected
  // result.
  const char *what;
  // Runs after base_setup() and before build(), so a change reaches the written setup header.
  std::function<void(HandStream &)> spoil;
};

// Book 0 holds the residue classes and book 1 the stage values; the spoiling cases rely on these
// numbers.
void base_setup(HandStream &s) {
  s.books.emplace_back(new HandBook({1}, 1, 0));
  s.books.emplace_back(new HandBook({1, 1}, 1, 2, {0, 1}, 0.0f, 1.0f, 1));
  s.floors = write_flat_floor1;
  s.residues.push_back({1, simple_residue(0, 128, 16, 0, 1)});
  vorbis_mapping0_setting m{};
  m.submap_count = 1;
  s.mappings.push_back(m);
  s.modes.push_back({0, 0, 0, 0});
}

// Writes one floor 1 whose partitions all use class 0, so a single class description is enough. xs
// needs partitions * dims positions, each below 128 to fit its seven bits.
void floor1_with_posts(oggpack_state *w, int partitions, int dims, const std::vector<int> &xs) {
  oggpack_write(w, 0, 6);
  oggpack_write(w, 1, 16);
  oggpack_write(w, (uint32_t)partitions, 5);
  for (int i = 0; i < partitions; i++) oggpack_write(w, 0, 4);
  oggpack_write(w, (uint32_t)dims - 1, 3);
  oggpack_write(w, 0, 2);
  oggpack_write(w, 0, 8);  // subclass book: none
  oggpack_write(w, 0, 2);
  oggpack_write(w, 7, 4);
  for (int x : xs) oggpack_write(w, (uint32_t)x, 7);
}

TEST(Headers, RefusesUnsafeSetups) {
  SetupCase cases[] = {
      {"valid", [](HandStream &) {}},
      {"stage book without values", [](HandStream &s) { s.residues[0].second.stage_books[0] = 0; }},
      {"class book too small for the class combinations",
       [](HandStream &s) {
         // Two classes need a class book with at least two entries, and book 0 has one.
         s.residues[0].second.classifications = 2;
         // The added class has no stage books, so the class book stays the only thing wrong.
         s.residues[0].second.cascade[1] = 0;
       }},
      {"floor 0 amplitude wider than 32 bits",
       [](HandStream &s) {
         s.floors = [](oggpack_state *w) {
           oggpack_write(w, 0, 6);
           oggpack_write(w, 0, 16);
           oggpack_write(w, 4, 8);
           oggpack_write(w, 8000, 16);
           oggpack_write(w, 64, 16);
           oggpack_write(w, 40, 6);
           oggpack_write(w, 80, 8);
           oggpack_write(w, 0, 4);
           // Book 1 has values, which leaves the amplitude width as the only fault; the next case
           // keeps a width of 6 and names book 0 instead.
           oggpack_write(w, 1, 8);
         };
       }},
      {"floor 0 book without values",
       [](HandStream &s) {
         s.floors = [](oggpack_state *w) {
           oggpack_write(w, 0, 6);
           oggpack_write(w, 0, 16);
           oggpack_write(w, 4, 8);
           oggpack_write(w, 8000, 16);
           oggpack_write(w, 64, 16);
           oggpack_write(w, 6, 6);
           oggpack_write(w, 80, 8);
           oggpack_write(w, 0, 4);
           oggpack_write(w, 0, 8);
         };
       }},
      {"floor 1 posts sharing an x-position",
       [](HandStream &s) { s.floors = [](oggpack_state *w) { floor1_with_posts(w, 1, 2, {5, 5}); }; }},
      {"floor 1 post on the position of post 0",
       [](HandStream &s) { s.floors = [](oggpack_state *w) { floor1_with_posts(w, 1, 1, {0}); }; }},
      {"floor 1 with more than 63 posts",
       [](HandStream &s) {
         s.floors = [](oggpack_state *w) {
           std::vector<int> xs;
           // The 72 positions 1 to 72 are distinct and within range, so only their number can
           // cause the refusal.
           for (int i = 0; i < 9 * 8; i++) xs.push_back(1 + i);
           floor1_with_posts(w, 9, 8, xs);
         };
       }},
      {"coupling a channel with itself",
       [](HandStream &s) {
         // With two channels a coupling step is allowed, but both of its channel numbers are still
         // zero.
         s.channels = 2;
         s.mappings[0].coupling_steps = 1;
       }},
      {"mode naming a missing mapping", [](HandStream &s) { s.modes[0].mapping_index = 1; }},
      {"codebooks declaring too many entries in total",
       [](HandStream &s) { s.books.emplace_back(new HandBook(std::vector<int32_t>((1 << 20) + 1, 21), 1, 0)); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    HandStream s;
    base_setup(s);
    c.spoil(s);
    s.build();
    int32_t rc = s.start();
    // The unspoiled case is the control: it shows that the base setup is accepted, so each refusal
    // comes from the one change made.
    bool valid = std::string(c.what) == "valid";
    EXPECT_EQ(rc, valid ? 0 : VB_ERR_HEADER);
    if (!valid) {
      EXPECT_EQ(s.vi.setup, nullptr);
    }
  }
}

}  // namespace

namespace {

// Takes the settings of a decoded file into an encoder state, writes new headers from there and
// checks that they can replace the originals.
TEST(Headers, EncoderStateWritesAllThreeHeaders) {
  auto packets = demux_ogg(read_file(std::string(ZYN_MEDIA_DIR) + "/vorbis/message.oga"));
  ASSERT_GE(packets.size(), 3u);
  Records r;
  for (int i = 0; i < 3; i++) {
    ogg_packet op = packets[(size_t)i].view();
    ASSERT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, &op), 0);
  }
  vorbis_dsp_context vd;
  // The last argument asks for encoder state, which vorbis_analysis_headerout needs.
  ASSERT_EQ(vorbis_dsp_start(&vd, &r.vi, 1), 0);
  vorbis_comment c;
  vorbis_comment_init(&c);
  vorbis_comment_add_tag(&c, "TITLE", "again");
  ogg_packet p[3];
  ASSERT_EQ(vorbis_analysis_headerout(&vd, &c, &p[0], &p[1], &p[2]), 0);
  // The identification packet has to match byte for byte, while the comment packet differs by its
  // new title.
  EXPECT_EQ(std::vector<unsigned char>(p[0].payload, p[0].payload + p[0].size), packets[0].bytes);
  EXPECT_NE(p[0].is_first, 0);
  EXPECT_EQ(p[2].sequence, 2);
  Records back;
  for (int i = 0; i < 3; i++) ASSERT_EQ(vorbis_synthesis_headerin(&back.vi, &back.vc, &p[i]), 0) << i;
  EXPECT_STREQ(vorbis_comment_query(&back.vc, "title", 0), "again");
  EXPECT_EQ(back.vi.setup->book_count, r.vi.setup->book_count);
  EXPECT_EQ(back.vi.setup->mode_count, r.vi.setup->mode_count);
  // the rebuilt headers decode the stream like the originals
  std::vector<DemuxedPacket> copy = packets;
  // Only the three headers are replaced; the audio packets stay as they were. The payloads belong
  // to vd, so they are copied before it is cleared and are not freed here.
  for (int i = 0; i < 3; i++) copy[(size_t)i].bytes.assign(p[i].payload, p[i].payload + p[i].size);
  DecodedAudio a = decode_packets(packets), b = decode_packets(copy);
  // The samples must be equal, with no tolerance.
  EXPECT_EQ(a.pcm, b.pcm);
  vorbis_comment_clear(&c);
  vorbis_dsp_clear(&vd);
}

}  // namespace
