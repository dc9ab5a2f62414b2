// Streams that start mid-way, links that cannot be decoded, backward page
// searches that find nothing, many tiny links and a long single link.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "helpers.h"
#include "sonavfile/internal.h"

using namespace sonavfile_test;

namespace {

// Opens a stream held in memory and closes it again, so each test works on bytes it built itself.
// The object must stay where it was built: src.data points at its own data member, and the open
// call was given the address of src. A failed open only leaves its code in rc, so tests check rc
// before they use vf.
struct Opened {
  Bytes data;
  MemSource src;
  ov_file vf{};
  int32_t rc = -1;
  explicit Opened(Bytes d, bool seekable = true) : data(std::move(d)) {
    src.data = &data;
    src.seekable = seekable;
    rc = ov_open_callbacks(&src, &vf, nullptr, 0, mem_callbacks(seekable));
  }
  ~Opened() {
    // Only a successful open leaves a decoder to clear.
    if (rc == 0) ov_clear(&vf);
  }
};

// Collects up to the given number of frames as interleaved 16-bit samples. The result is shorter
// when the stream ends or a read fails, so callers compare only as many samples as came back.
std::vector<int16_t> read_frames(ov_file *vf, int64_t frames, int channels) {
  std::vector<int16_t> out;
  char buf[4096];
  while (static_cast<int64_t>(out.size()) < frames * channels) {
    // Asking for no more than is still missing keeps the decoder from running past the last frame,
    // which the position checks after a read rely on. 1000 stereo frames are 2000 samples, so the
    // first request is 4000 bytes.
    int64_t want = std::min<int64_t>(sizeof buf, (frames * channels - static_cast<int64_t>(out.size())) * 2);
    int32_t n = ov_read(vf, buf, static_cast<int32_t>(want), 0, 2, 1, nullptr);
    // A gap is not the end: the loop asks again, while other results of zero or below stop it.
    if (n == VB_ERR_GAP) continue;
    if (n <= 0) break;
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) / 2);
    std::memcpy(out.data() + at, buf, static_cast<size_t>(n));
  }
  return out;
}

// A macro rather than a function, because a failed ASSERT returns only from the function it stands
// in, and here that has to be the test itself.
#define NEED_MEDIA()                                   \
  ASSERT_FALSE(media_files().empty()) << "no media"

TEST(Robust, StreamStartingMidWay) {
  // Every audio granule shifted up: the stream claims to begin at sample
  // 1000000. Lengths, positions during linear reading and positions after
  // seeks all count from the first sample present.
  NEED_MEDIA();
  Bytes orig = read_media("complete.oga");
  std::vector<Bytes> pages = split_pages(orig);
  const int64_t shift = 1000000;
  for (size_t i = 2; i < pages.size(); ++i) {
    int64_t g = page_granule(pages[i]);
    // A granule position of -1 marks a page on which no packet ends. Shifting it would turn it
    // into a real position, 999999, so only positive values move.
    if (g > 0) set_page_granule(pages[i], g + shift);
  }
  Opened a(orig), b(join_pages(pages));
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.vf.link_pcm[0], shift);
  EXPECT_EQ(ov_pcm_total(&b.vf, -1), ov_pcm_total(&a.vf, -1));
  std::vector<int16_t> ref = decode_all(&a.vf);
  // Linear reading: the position equals the frames returned so far once a
  // granule position has been seen.
  std::vector<int16_t> got;
  char buf[4000];
  int32_t n;
  // An error ends this loop as the end of the stream does, and then shows as missing samples in
  // the comparison with ref.
  while ((n = ov_read(&b.vf, buf, sizeof buf, 0, 2, 1, nullptr)) > 0) {
    size_t at = got.size();
    got.resize(at + static_cast<size_t>(n) / 2);
    std::memcpy(got.data() + at, buf, static_cast<size_t>(n));
    int64_t tell = ov_pcm_tell(&b.vf);
    if (tell != -1) {
      EXPECT_EQ(tell, static_cast<int64_t>(got.size() / 2));
    }
  }
  EXPECT_EQ(got, ref);
  for (int64_t t : {int64_t(0), int64_t(12345), int64_t(40000)}) {
    ASSERT_EQ(ov_pcm_seek(&b.vf, t), 0);
    EXPECT_EQ(ov_pcm_tell(&b.vf), t);
    std::vector<int16_t> part = read_frames(&b.vf, 1000, 2);
    // Two samples make a frame, so frame 12345 starts at ref[24690].
    EXPECT_TRUE(std::equal(part.begin(), part.end(), ref.begin() + t * 2)) << t;
    EXPECT_EQ(ov_pcm_tell(&b.vf), t + 1000);
  }
}

TEST(Robust, UndecodableLinkIsSkipped) {
  // The middle link's identification header is damaged (checksums intact):
  // its headers cannot be read, and reading goes on into the last link.
  NEED_MEDIA();
  Bytes l0 = read_media("bell.oga"), l1 = read_media("message.oga"), l2 = read_media("dialog-information.oga");
  std::vector<Bytes> p1 = split_pages(l1);
  Bytes &id = p1[0];
  // An Ogg page has 27 fixed header bytes, the last holding the number of segment table entries
  // that follow. The packet begins after that table, and its byte 6 is the final letter of
  // "vorbis". With one segment that is byte 34 of the page.
  id[27 + id[26] + 6] = 'X';
  Bytes bad1 = join_pages(p1);
  Bytes chain = l0;
  chain.insert(chain.end(), bad1.begin(), bad1.end());
  chain.insert(chain.end(), l2.begin(), l2.end());

  Opened a(l0), c(l2);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(c.rc, 0);
  std::vector<int16_t> want = decode_all(&a.vf), tail = decode_all(&c.vf);
  want.insert(want.end(), tail.begin(), tail.end());

  for (bool seekable : {true, false}) {
    Opened o(chain, seekable);
    ASSERT_EQ(o.rc, 0);
    if (seekable) {
      EXPECT_EQ(ov_streams(&o.vf), 3);
      // The damaged link still counts as one of the three; a data start of -1 marks it as having
      // no readable headers.
      EXPECT_EQ(o.vf.link_data_starts[1], -1);
    }
    std::vector<int16_t> got;
    char buf[4096];
    int errors = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      int32_t n = ov_read(&o.vf, buf, sizeof buf, 0, 2, 1, nullptr);
      if (n == 0) break;
      if (n < 0) {
        ++errors;
        // Up to four failing calls are accepted on the way past the damaged link; the fifth ends
        // the test.
        ASSERT_LT(errors, 5) << "every call fails";
        continue;
      }
      size_t at = got.size();
      got.resize(at + static_cast<size_t>(n) / 2);
      std::memcpy(got.data() + at, buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, want) << seekable;
  }
}

TEST(Robust, HostileGranulePositions) {
  // Extreme granule positions: every query and seek stays defined (the
  // sanitizers watch the arithmetic) and returns.
  NEED_MEDIA();
  Bytes orig = read_media("complete.oga");
  const int64_t extremes[] = {INT64_MAX, INT64_MAX - (1 << 20), INT64_MAX / 2, -1000000, -2,
                              INT64_MIN, INT64_MIN + 1};
  for (int64_t g : extremes) {
    for (size_t which : {size_t(2), size_t(3)}) {
      std::vector<Bytes> pages = split_pages(orig);
      // 3 stands for the last page, whose index is known only after the split.
      if (which == 3) which = pages.size() - 1;
      set_page_granule(pages[which], g);
      Opened o(join_pages(pages));
      // Refusing to open such a stream is an accepted outcome.
      if (o.rc != 0) continue;
      decode_all(&o.vf);
      int64_t total = ov_pcm_total(&o.vf, -1);
      (void)ov_time_total(&o.vf, -1);
      (void)ov_bitrate(&o.vf, -1);
      for (int64_t t : {int64_t(0), total / 2, total}) {
        ov_pcm_seek(&o.vf, t);
        (void)ov_time_tell(&o.vf);
        read_frames(&o.vf, 100, 2);
      }
      // Multiplied by a sample rate, this lies far outside int64_t, where converting a double is
      // undefined behaviour.
      ov_time_seek(&o.vf, 1e300);
      ov_time_seek(&o.vf, 0.5);
      // Half the file size is a byte offset that need not be the start of a page.
      ov_raw_seek(&o.vf, static_cast<int64_t>(o.data.size() / 2));
      read_frames(&o.vf, 100, 2);
      (void)ov_bitrate_instant(&o.vf);
    }
  }
}

TEST(Robust, ZeroLengthLink) {
  // The middle link claims no samples: its time is 0, so its bitrate is
  // unknown, and page seeks never divide by its zero span.
  NEED_MEDIA();
  Bytes a = read_media("bell.oga"), c = read_media("message.oga");
  std::vector<Bytes> mid = split_pages(read_media("dialog-information.oga"));
  for (size_t i = 2; i < mid.size(); ++i) set_page_granule(mid[i], 0);
  Bytes b = join_pages(mid);
  Bytes chain = a;
  chain.insert(chain.end(), b.begin(), b.end());
  chain.insert(chain.end(), c.begin(), c.end());
  Opened o(chain);
  ASSERT_EQ(o.rc, 0);
  ASSERT_EQ(ov_streams(&o.vf), 3);
  EXPECT_EQ(ov_pcm_total(&o.vf, 1), 0);
  EXPECT_EQ(ov_time_total(&o.vf, 1), 0.0);
  EXPECT_EQ(ov_bitrate(&o.vf, 1), VB_ERR_FAIL);
  EXPECT_GT(ov_bitrate(&o.vf, -1), 0);
  Opened last(c);
  ASSERT_EQ(last.rc, 0);
  std::vector<int16_t> tail = decode_all(&last.vf);
  // The empty link adds nothing, so the end of link 0 is also where the last link starts. Target
  // start - 1 still lies in link 0, and the others are compared with the last link decoded alone.
  int64_t start = ov_pcm_total(&o.vf, 0);
  for (int64_t t : {start - 1, start, start + 5000}) {
    ASSERT_EQ(ov_pcm_seek(&o.vf, t), 0) << t;
    EXPECT_EQ(ov_pcm_tell(&o.vf), t);
    if (t >= start) {
      std::vector<int16_t> got = read_frames(&o.vf, 500, 2);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), tail.begin() + (t - start) * 2)) << t;
    }
  }
  EXPECT_EQ(ov_pcm_seek_page(&o.vf, start), 0);
  // The length of link 0 in seconds has to convert back to exactly the sample where it ends.
  EXPECT_EQ(ov_time_seek(&o.vf, ov_time_total(&o.vf, 0)), 0);
  EXPECT_EQ(ov_pcm_tell(&o.vf), start);
}

TEST(Robust, BackwardSearchFindsNothing) {
  NEED_MEDIA();
  Opened o(read_media("bell.oga"));
  ASSERT_EQ(o.rc, 0);
  ogg_page og;
  ASSERT_EQ(sonavfile::seek_helper(&o.vf, 0), 0);
  EXPECT_EQ(sonavfile::get_prev_page(&o.vf, &og, 0), VB_ERR_FAIL);
  // From the second page, bounded below by the second page: nothing either.
  ASSERT_EQ(sonavfile::seek_helper(&o.vf, 0), 0);
  int64_t first = sonavfile::get_next_page(&o.vf, &og, -1);
  ASSERT_EQ(first, 0);
  // Reading the first page leaves the position just past it, where the second begins.
  int64_t second_start = o.vf.position;
  EXPECT_EQ(sonavfile::get_prev_page(&o.vf, &og, second_start), VB_ERR_FAIL);
  // The search before may have moved the position, so it is set again. With the lower bound at 0
  // the first page is now in reach, and its offset, 0, is the result.
  o.vf.position = second_start;
  EXPECT_EQ(sonavfile::get_prev_page(&o.vf, &og, 0), 0);
}

TEST(Robust, ManyTinyLinks) {
  NEED_MEDIA();
  Bytes one = read_media("dialog-information.oga");
  // Each copy gets its own serial number, as chained links must.
  std::vector<Bytes> pages = split_pages(one);
  Bytes chain;
  const int links = 300;
  for (int i = 0; i < links; ++i) {
    std::vector<Bytes> copy = pages;
    // Bytes 14 and 15 are the low bytes of the little-endian serial number. Copy 255 adds 255 and
    // 1, copy 256 adds 0 and 2, so the pairs stay distinct though the low byte wraps.
    for (auto &p : copy) p[14] = static_cast<unsigned char>(p[14] + i), p[15] = static_cast<unsigned char>(p[15] + (i >> 8) + 1);
    Bytes b = join_pages(copy);
    chain.insert(chain.end(), b.begin(), b.end());
  }
  Opened o(chain);
  ASSERT_EQ(o.rc, 0);
  ASSERT_EQ(ov_streams(&o.vf), links);
  int64_t each = ov_pcm_total(&o.vf, 0);
  EXPECT_EQ(ov_pcm_total(&o.vf, -1), each * links);
  // All links are equally long, so this is frame 17 of link 250.
  ASSERT_EQ(ov_pcm_seek(&o.vf, each * 250 + 17), 0);
  int link = -1;
  char buf[64];
  ASSERT_GT(ov_read(&o.vf, buf, sizeof buf, 0, 2, 1, &link), 0);
  EXPECT_EQ(link, 250);
}

TEST(Robust, LongLinkSeeks) {
  NEED_MEDIA();
  Bytes data = long_stream(read_media("message.oga"), 60.0);
  // The linear decode gets its own decoder and source, so its reads do not enter the byte count of
  // o.
  Opened o(data), lin(data);
  ASSERT_EQ(o.rc, 0);
  ASSERT_EQ(lin.rc, 0);
  EXPECT_EQ(ov_streams(&o.vf), 1);
  std::vector<int16_t> ref = decode_all(&lin.vf);
  int64_t total = ov_pcm_total(&o.vf, -1);
  ASSERT_EQ(static_cast<int64_t>(ref.size()), total * 2);
  // The fixed seed gives the same targets on every run.
  std::mt19937 rng(3);
  int64_t bytes = 0;
  const int seeks = 40;
  for (int i = 0; i < seeks; ++i) {
    int64_t t = static_cast<int64_t>(rng() % static_cast<uint32_t>(total));
    int64_t before = o.src.bytes_read;
    ASSERT_EQ(ov_pcm_seek(&o.vf, t), 0) << t;
    std::vector<int16_t> part = read_frames(&o.vf, 500, 2);
    bytes += o.src.bytes_read - before;
    ASSERT_FALSE(part.empty());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), ref.begin() + t * 2)) << t;
  }
  // Seeking reads a few pages, not the stretch before the target.
  EXPECT_LT(bytes / seeks, 64 * 1024);
}

}  // namespace
