// Data streams over platform files, C-runtime FILEs and memory.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "zyn/core/platform.h"
#include "zyn/zyn_core.h"

namespace {

// A scratch file name unique to this test program and test.
std::string temp_path(const char *tag) {
  // TMPDIR is tried first on both platforms, and the fallbacks apply when it is unset. The tag
  // keeps tests apart within one run, and the thread id keeps runs that overlap in time apart.
  const char *dir = getenv("TMPDIR");
#if defined(_WIN32)
  if (!dir) dir = getenv("TEMP");
  if (!dir) dir = ".";
  return std::string(dir) + "\\zyn_core_" + tag + "_" + std::to_string(zyn::platform::thread_id()) + ".bin";
#else
  if (!dir) dir = "/tmp";
  return std::string(dir) + "/zyn_core_" + tag + "_" + std::to_string(zyn::platform::thread_id()) + ".bin";
#endif
}

// Returns void because ASSERT_NE needs that. A failed open marks the test as failed but returns
// from this helper alone, so the calling test goes on.
void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // An empty vector may hand out a null data pointer, so nothing is written then and the file is
  // left empty.
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A file that can't be opened gives the same empty vector as an empty file. Callers compare with
// non-empty contents, so a missing file still fails them.
std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  // An int, not a char, so that a 0xFF byte stays distinct from EOF.
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return out;
}

// The same seed gives the same bytes on each run, as the output of mt19937 is fixed by the
// standard. Each byte is the low 8 bits of one draw.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// ---- memory ----

TEST(CoreRWops, MemoryEdgeCases) {
  uint8_t mem[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ZYN_RWops *rw = ZYN_RWFromMem(mem, sizeof mem);
  ASSERT_NE(rw, nullptr);
  uint8_t out[12];
  // 12 bytes are asked for and 8 are there, which makes 8 / 4 = 2 whole objects.
  EXPECT_EQ(ZYN_RWread(rw, out, 4, 3), 2);
  // Memory streams clamp a seek to 0..8 instead of failing: -5 becomes 0, 8 + 100 becomes 8, and 8
  // - 3 gives 5.
  EXPECT_EQ(ZYN_RWseek(rw, -5, ZYN_RW_SEEK_SET), 0);
  EXPECT_EQ(ZYN_RWseek(rw, 100, ZYN_RW_SEEK_END), 8);
  EXPECT_EQ(ZYN_RWseek(rw, -3, ZYN_RW_SEEK_CUR), 5);
  // A bad whence is an error even here, and the position stays at 5 for the reads below.
  EXPECT_EQ(ZYN_RWseek(rw, 0, 7), -1);
  EXPECT_STREQ(ZYN_GetError(), "Unknown value for 'whence'");
  EXPECT_EQ(ZYN_RWread(rw, out, 0, 3), 0);
  EXPECT_EQ(ZYN_RWread(rw, out, 4, -1), 0);
  EXPECT_EQ(ZYN_RWread(rw, out, 0x40000000, 0x40000000), 0);  // would overflow 32 bits: 3 bytes left, no whole object
  // The huge read returned 0 but still consumed the 3 bytes left, moving the position from 5 to 8.
  EXPECT_EQ(ZYN_RWtell(rw), 8);
  ZYN_RWclose(rw);

  uint8_t ten[10] = {};
  rw = ZYN_RWFromMem(ten, sizeof ten);
  const uint8_t src[20] = {9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5};
  // 10 / 4 leaves room for two whole objects. Unlike a read, a write moves no part of an object,
  // so the position stops at 8 and the last two bytes stay zero.
  EXPECT_EQ(ZYN_RWwrite(rw, src, 4, 5), 2);
  EXPECT_EQ(ZYN_RWtell(rw), 8);
  EXPECT_EQ(memcmp(ten, src, 8), 0);
  EXPECT_EQ(ten[8], 0);
  EXPECT_EQ(ZYN_RWwrite(rw, src, 4, 1), 0);  // 2 bytes of room: no whole object
  EXPECT_EQ(ZYN_RWwrite(rw, src, 1, -4), 0);
  EXPECT_EQ(ZYN_RWwrite(rw, src, -1, 4), 0);
  // The product is 2^32, which would wrap to 0 in 32 bits. The count must be worked out without
  // that wrap, and the position must stay at 8.
  EXPECT_EQ(ZYN_RWwrite(rw, src, 0x10000, 0x10000), 0);
  EXPECT_EQ(ZYN_RWtell(rw), 8);
  ZYN_RWclose(rw);

  rw = ZYN_RWFromConstMem(src, sizeof src);
  // Read-only memory answers -1 with a message, where a full writable stream answers 0. The
  // refused write doesn't move the position, so the next read gets its four bytes.
  EXPECT_EQ(ZYN_RWwrite(rw, ten, 1, 1), -1);
  EXPECT_STREQ(ZYN_GetError(), "Can't write to read-only memory");
  EXPECT_EQ(ZYN_RWread(rw, out, 1, 4), 4);
  ZYN_RWclose(rw);

  // A null base is accepted with length 0 and acts as an empty stream, while a negative length
  // gives no stream at all.
  rw = ZYN_RWFromMem(nullptr, 0);
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(ZYN_RWread(rw, out, 1, 1), 0);
  ZYN_RWclose(rw);
  EXPECT_EQ(ZYN_RWFromMem(mem, -1), nullptr);
}

TEST(CoreRWops, EndianHelpers) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ZYN_RWops *rw = ZYN_RWFromConstMem(bytes, sizeof bytes);
  // Each helper advances by its own width, so these three calls use up bytes 0-1, 2-3 and 4-7.
  EXPECT_EQ(ZYN_ReadLE16(rw), 0x0201);
  EXPECT_EQ(ZYN_ReadBE16(rw), 0x0304);
  EXPECT_EQ(ZYN_ReadBE32(rw), 0x05060708u);
  ZYN_RWseek(rw, 0, ZYN_RW_SEEK_SET);
  EXPECT_EQ(ZYN_ReadBE32(rw), 0x01020304u);
  EXPECT_EQ(ZYN_ReadLE32(rw), 0x08070605u);
  ZYN_RWseek(rw, 0, ZYN_RW_SEEK_SET);
  EXPECT_EQ(ZYN_ReadLE64(rw), 0x0807060504030201ull);
  ZYN_RWseek(rw, 0, ZYN_RW_SEEK_SET);
  EXPECT_EQ(ZYN_ReadBE64(rw), 0x0102030405060708ull);
  // A short read gives the bytes that came and zeros, never stale memory.
  ZYN_RWseek(rw, -1, ZYN_RW_SEEK_END);
  // The seek went to offset 7, so the one byte read, 8, lands in the lowest byte of the
  // little-endian value. The next read starts at the end and yields 0.
  EXPECT_EQ(ZYN_ReadLE32(rw), 0x00000008u);
  EXPECT_EQ(ZYN_ReadBE16(rw), 0u);
  ZYN_RWclose(rw);

  uint8_t out[24] = {};
  rw = ZYN_RWFromMem(out, sizeof out);
  // The write helpers return the number of objects written: 1 on success, 0 when the value doesn't
  // fit.
  EXPECT_EQ(ZYN_WriteLE16(rw, 0x0102), 1);
  EXPECT_EQ(ZYN_WriteBE16(rw, 0x0102), 1);
  EXPECT_EQ(ZYN_WriteLE32(rw, 0x01020304u), 1);
  EXPECT_EQ(ZYN_WriteBE32(rw, 0x01020304u), 1);
  EXPECT_EQ(ZYN_WriteLE64(rw, 0x0102030405060708ull), 1);
  EXPECT_EQ(ZYN_WriteBE64(rw, 0x0102030405060708ull), 0);  // 4 bytes of room left
  // The values take 2 + 2 + 4 + 4 + 8 = 20 bytes. The four zeros at the end show that the refused
  // 64-bit write stored no part of itself.
  const uint8_t want[24] = {2, 1, 1, 2, 4, 3, 2, 1, 1, 2, 3, 4, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(out, want, sizeof want), 0);
  ZYN_RWclose(rw);
}

// ---- platform files ----

TEST(CoreRWops, FileOpenFailures) {
  EXPECT_EQ(ZYN_RWFromFile(nullptr, "rb"), nullptr);
  EXPECT_STREQ(ZYN_GetError(), "ZYN_RWFromFile(): No file or no mode specified");
  EXPECT_EQ(ZYN_RWFromFile("x", ""), nullptr);
  std::string missing = temp_path("missing");
  // Clears a leftover of the same name, since the open below has to fail.
  remove(missing.c_str());
  EXPECT_EQ(ZYN_RWFromFile(missing.c_str(), "r"), nullptr);
  EXPECT_EQ(std::string(ZYN_GetError()), "Couldn't open " + missing);
  // Drops the message of the failed open above, so that the check after the next call can't pick
  // it up.
  ZYN_ClearError();
  EXPECT_EQ(ZYN_RWFromFile(missing.c_str(), "b"), nullptr);  // neither read nor write
  EXPECT_STREQ(ZYN_GetError(), "");
}

TEST(CoreRWops, FileReadAheadKeepsPositions) {
  std::string path = temp_path("readahead");
  std::vector<uint8_t> data = pattern(5000, 1);
  write_file(path, data);
  ZYN_RWops *rw = ZYN_RWFromFile(path.c_str(), "rb");
  ASSERT_NE(rw, nullptr) << ZYN_GetError();
  uint8_t buf[3000];
  EXPECT_EQ(ZYN_RWread(rw, buf, 1, 10), 10);
  // A relative seek by 0 has to report what the caller has consumed, 10 bytes, and not how far the
  // file itself was read ahead.
  EXPECT_EQ(ZYN_RWseek(rw, 0, ZYN_RW_SEEK_CUR), 10);
  EXPECT_EQ(ZYN_RWread(rw, buf, 2, 1500), 1500);  // part from the read-ahead, the rest straight
  EXPECT_EQ(memcmp(buf, data.data() + 10, 3000), 0);
  // 10 + 2 * 1500 = 3010, although the bytes came from two sources.
  EXPECT_EQ(ZYN_RWtell(rw), 3010);
  EXPECT_EQ(ZYN_RWseek(rw, -10, ZYN_RW_SEEK_END), 4990);
  EXPECT_EQ(ZYN_RWread(rw, buf, 4, 5), 2);  // 10 bytes left: two whole objects
  // The two odd bytes after the second whole object were consumed as well, so the stream is now at
  // its end.
  EXPECT_EQ(ZYN_RWread(rw, buf, 1, 1), 0);
  EXPECT_EQ(ZYN_RWseek(rw, 0, 9), -1);
  EXPECT_STREQ(ZYN_GetError(), "win32_file_seek: Unknown value for 'whence'");
  ZYN_RWclose(rw);
  remove(path.c_str());
}

TEST(CoreRWops, FailedSeekKeepsTheReadAhead) {
  std::string path = temp_path("seekfail");
  std::vector<uint8_t> data = pattern(64, 2);
  write_file(path, data);
  ZYN_RWops *rw = ZYN_RWFromFile(path.c_str(), "rb");
  ASSERT_NE(rw, nullptr);
  uint8_t b[8];
  ASSERT_EQ(ZYN_RWread(rw, b, 1, 4), 4);
  // 4 - 100 is negative. Files refuse such a seek, where memory streams clamp it to 0.
  EXPECT_EQ(ZYN_RWseek(rw, -100, ZYN_RW_SEEK_CUR), -1);  // before the start
  EXPECT_STREQ(ZYN_GetError(), "Error seeking in datastream");
  EXPECT_EQ(ZYN_RWtell(rw), 4);
  // These bytes have to continue at offset 4. If the failed seek had dropped the buffered bytes
  // without moving the file back, the data would come from further on.
  ASSERT_EQ(ZYN_RWread(rw, b, 1, 8), 8);
  EXPECT_EQ(memcmp(b, data.data() + 4, 8), 0);
  ZYN_RWclose(rw);
  remove(path.c_str());
}

TEST(CoreRWops, PositionsPastThirtyTwoBitsAreRefused) {
  // A sparse file just over 2 GiB: its end cannot be reported.
  std::string path = temp_path("big");
  ZYN_RWops *rw = ZYN_RWFromFile(path.c_str(), "w+b");
  ASSERT_NE(rw, nullptr);
  // 16 bytes below 2^31, so this start still fits in an int32_t. The 19 bytes written next end at
  // 0x80000003, which does not.
  ASSERT_EQ(ZYN_RWseek(rw, 0x7FFFFFF0, ZYN_RW_SEEK_SET), 0x7FFFFFF0);
  // A short write here points to the limits of the disk or file system and not to the stream, so
  // the test is skipped instead of failed.
  if (ZYN_RWwrite(rw, "0123456789abcdefXYZ", 1, 19) != 19) {
    ZYN_RWclose(rw);
    remove(path.c_str());
    GTEST_SKIP() << "no room for a sparse 2 GiB file here";
  }
  EXPECT_EQ(ZYN_RWseek(rw, 0, ZYN_RW_SEEK_END), -1);
  EXPECT_STREQ(ZYN_GetError(), "Error seeking in datastream");
  EXPECT_EQ(ZYN_RWseek(rw, 0, ZYN_RW_SEEK_CUR), -1);  // the position itself is past 32 bits
  // 0x80000003 - 19 = 0x7FFFFFF0 fits again. The sum has to be formed in more than 32 bits, and
  // the result is checked rather than the start.
  EXPECT_EQ(ZYN_RWseek(rw, -19, ZYN_RW_SEEK_CUR), 0x7FFFFFF0);  // and did not move
  uint8_t b[4];
  EXPECT_EQ(ZYN_RWread(rw, b, 1, 4), 4);
  EXPECT_EQ(memcmp(b, "0123", 4), 0);
  ZYN_RWclose(rw);
  remove(path.c_str());
}

TEST(CoreRWops, WriteAfterReadAndAppend) {
  std::string path = temp_path("rw");
  write_file(path, {'a', 'b', 'c', 'd', 'e', 'f'});
  ZYN_RWops *rw = ZYN_RWFromFile(path.c_str(), "r+b");
  ASSERT_NE(rw, nullptr);
  uint8_t b[2];
  ASSERT_EQ(ZYN_RWread(rw, b, 1, 2), 2);
  EXPECT_EQ(ZYN_RWwrite(rw, "XY", 1, 2), 2);  // lands at 2, not after the read-ahead
  EXPECT_EQ(ZYN_RWtell(rw), 4);
  ZYN_RWclose(rw);
  // The stream is closed before the file is read back, so that whatever it wrote is on disk by
  // then.
  EXPECT_EQ(read_file(path), (std::vector<uint8_t>{'a', 'b', 'X', 'Y', 'e', 'f'}));

  rw = ZYN_RWFromFile(path.c_str(), "ab");
  ASSERT_NE(rw, nullptr);
  // In append mode the seek reports 0, yet the write below still goes to the end of the file.
  // 0x3132 in big-endian order is '1', '2'.
  EXPECT_EQ(ZYN_RWseek(rw, 0, ZYN_RW_SEEK_SET), 0);
  EXPECT_EQ(ZYN_WriteBE16(rw, 0x3132), 1);
  ZYN_RWclose(rw);
  EXPECT_EQ(read_file(path), (std::vector<uint8_t>{'a', 'b', 'X', 'Y', 'e', 'f', '1', '2'}));

  // This mode empties the existing file and allows no reading, so the read gives 0 and 'z' ends up
  // as the whole content.
  rw = ZYN_RWFromFile(path.c_str(), "wb");
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(ZYN_RWread(rw, b, 1, 1), 0);
  EXPECT_EQ(ZYN_RWwrite(rw, "z", 1, 1), 1);
  ZYN_RWclose(rw);
  EXPECT_EQ(read_file(path), (std::vector<uint8_t>{'z'}));
  remove(path.c_str());
}

// ---- random operations against a model, for each kind ----

// The model: a byte vector, a position and (for fixed-size memory) a cap.
struct Model {
  std::vector<uint8_t> bytes;
  int64_t pos = 0;
  bool growable = true;  // files grow on writes; memory does not

  // Whence 0 is the start, 1 the current position, and other values the end. With clamps set, the
  // target is forced into 0..size as in memory streams. Without it, a negative target fails and
  // leaves pos alone, while a target past the end is accepted.
  int32_t seek(int32_t off, int whence, bool clamps) {
    int64_t base = whence == 0 ? 0 : whence == 1 ? pos : static_cast<int64_t>(bytes.size());
    int64_t p = base + off;
    if (clamps) {
      if (p < 0) p = 0;
      if (p > static_cast<int64_t>(bytes.size())) p = static_cast<int64_t>(bytes.size());
    } else if (p < 0) {
      return -1;
    }
    pos = p;
    return static_cast<int32_t>(p);
  }
  // Consumes a trailing partial object but doesn't count it: with 10 bytes left, 5 objects of 4
  // bytes move pos by 10 and return 2. Size must be above zero and n not negative.
  int32_t read(uint8_t *dst, int32_t size, int32_t n) {
    int64_t avail = static_cast<int64_t>(bytes.size()) - pos;
    // A seek past the end makes this negative. Such a read has to yield nothing.
    if (avail < 0) avail = 0;
    int64_t want = static_cast<int64_t>(size) * n;
    int64_t got = want < avail ? want : avail;
    memcpy(dst, bytes.data() + pos, static_cast<size_t>(got));
    pos += got;
    return static_cast<int32_t>(got / size);
  }
  int32_t write(const uint8_t *src, int32_t size, int32_t n) {
    if (!growable) {
      int64_t avail = static_cast<int64_t>(bytes.size()) - pos;
      // Fixed memory takes whole objects: with 10 bytes left and size 4, n drops from 5 to 2.
      if (static_cast<int64_t>(size) * n > avail) n = static_cast<int32_t>(avail / size);
    }
    if (n <= 0) return 0;
    size_t len = static_cast<size_t>(size) * static_cast<size_t>(n);
    if (pos + static_cast<int64_t>(len) > static_cast<int64_t>(bytes.size())) bytes.resize(static_cast<size_t>(pos) + len);
    memcpy(bytes.data() + pos, src, len);
    pos += static_cast<int64_t>(len);
    return n;
  }
};

enum class Kind { Memory, File, Stdio };

// Applies 600 random steps to a real stream and to the model, comparing each result, then compares
// the final contents. The seed fixes the whole sequence, so a failure can be repeated from it.
void run_random_ops(Kind kind, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t initial = 3000;
  std::vector<uint8_t> start = pattern(initial, seed);
  Model model;
  model.bytes = start;
  // The stream writes straight into this copy, which is compared with the model at the end. It
  // must not be resized while the stream holds its pointer.
  std::vector<uint8_t> mem = start;
  std::string path = temp_path(kind == Kind::File ? "model_file" : "model_stdio");
  ZYN_RWops *rw = nullptr;
  FILE *fp = nullptr;
  switch (kind) {
    case Kind::Memory:
      model.growable = false;
      rw = ZYN_RWFromMem(mem.data(), static_cast<int>(mem.size()));
      break;
    case Kind::File:
      write_file(path, start);
      rw = ZYN_RWFromFile(path.c_str(), "r+b");
      break;
    case Kind::Stdio:
      write_file(path, start);
      fp = fopen(path.c_str(), "r+b");
      ASSERT_NE(fp, nullptr);
      // The 1 hands the FILE over to the stream, so closing the stream closes it too.
      rw = ZYN_RWFromFP(fp, 1);
      break;
  }
  ASSERT_NE(rw, nullptr) << ZYN_GetError();
  const bool clamps = kind == Kind::Memory;
  bool last_was_write = false;
  // Large enough for the biggest transfer, 8 * 399 = 3192 bytes.
  std::vector<uint8_t> got(4096), want(4096), src(4096);
  for (int step = 0; step < 600; ++step) {
    // Out of ten, 0-3 read, 4-6 seek and 7-9 write.
    int op = static_cast<int>(rng() % 10);
    // Sizes run from 1 to 8, never 0, because the model divides by them. Counts may be 0, which
    // tests empty transfers.
    int32_t size = static_cast<int32_t>(1 + rng() % 8);
    bool big = rng() % 4 == 0;
    int32_t n = static_cast<int32_t>(rng() % (big ? 400 : 24));
    if (op < 4) {
      if (kind == Kind::Stdio && last_was_write) {
        // C streams need a positioning call between a write and a read.
        ASSERT_EQ(ZYN_RWseek(rw, 0, ZYN_RW_SEEK_CUR), model.seek(0, 1, clamps));
      }
      int32_t r = ZYN_RWread(rw, got.data(), size, n);
      int32_t m = model.read(want.data(), size, n);
      ASSERT_EQ(r, m) << "step " << step << " read " << size << "x" << n;
      ASSERT_EQ(memcmp(got.data(), want.data(), static_cast<size_t>(m) * static_cast<size_t>(size)), 0) << "step " << step;
      if (kind == Kind::Stdio || m * size != size * n) {
        // A short read leaves the position at the end of the data in the
        // model and in every kind; keep them in step exactly.
        ASSERT_EQ(ZYN_RWseek(rw, 0, ZYN_RW_SEEK_CUR), model.pos) << "step " << step;
      }
      last_was_write = false;
    } else if (op < 7) {
      int whence = static_cast<int>(rng() % 3);
      int32_t off = static_cast<int32_t>(rng() % 7000) - 3500;
      if (!clamps) {
        int64_t base = whence == 0 ? 0 : whence == 1 ? model.pos : static_cast<int64_t>(model.bytes.size());
        // Raises the offset so that the target is exactly 0: from base 100, -3000 becomes -100.
        // Clamping streams get the raw offset, as their handling of it is part of the test.
        if (base + off < 0) off = static_cast<int32_t>(-base);
      }
      int32_t r = ZYN_RWseek(rw, off, whence);
      ASSERT_EQ(r, model.seek(off, whence, clamps)) << "step " << step;
      last_was_write = false;
    } else {
      // Fresh bytes for each write, so that data landing in the wrong place can't match by
      // repetition.
      for (auto &b : src) b = static_cast<uint8_t>(rng());
      // The switch from reading to writing needs a positioning call as well. After a seek this one
      // is merely redundant.
      if (kind == Kind::Stdio && !last_was_write) {
        ASSERT_EQ(ZYN_RWseek(rw, 0, ZYN_RW_SEEK_CUR), model.seek(0, 1, clamps));
      }
      // A write of zero objects doesn't extend a file, hence the test on n.
      if (kind != Kind::Memory && n > 0 && model.pos > static_cast<int64_t>(model.bytes.size())) {
        // Writing past the end leaves a hole of zeros in files.
        model.bytes.resize(static_cast<size_t>(model.pos), 0);
      }
      int32_t r = ZYN_RWwrite(rw, src.data(), size, n);
      ASSERT_EQ(r, model.write(src.data(), size, n)) << "step " << step;
      last_was_write = true;
    }
  }
  // Closing comes first, since buffered writes may reach the file only then.
  ZYN_RWclose(rw);
  if (kind == Kind::Memory)
    EXPECT_EQ(mem, model.bytes);
  else
    EXPECT_EQ(read_file(path), model.bytes);
  remove(path.c_str());
}

class CoreRWopsModel : public ::testing::TestWithParam<Kind> {};

TEST_P(CoreRWopsModel, RandomOperations) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    run_random_ops(GetParam(), seed);
    // A failed ASSERT leaves just the helper, so the loop has to stop by itself.
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, CoreRWopsModel, ::testing::Values(Kind::Memory, Kind::File, Kind::Stdio));

TEST(CoreRWops, StdioStream) {
  std::string path = temp_path("stdio");
  write_file(path, {1, 2, 3, 4});
  FILE *fp = fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  ZYN_RWops *rw = ZYN_RWFromFP(fp, 0);
  EXPECT_EQ(ZYN_ReadBE32(rw), 0x01020304u);
  EXPECT_EQ(ZYN_RWseek(rw, 1, ZYN_RW_SEEK_SET), 1);
  EXPECT_EQ(ZYN_RWseek(rw, -10, ZYN_RW_SEEK_SET), -1);
  EXPECT_STREQ(ZYN_GetError(), "Error seeking in datastream");
  ZYN_RWclose(rw);
  // The read ended at 4, the good seek went to 1 and the failed one left it there, so the next
  // byte is the second of the file.
  EXPECT_EQ(fgetc(fp), 2);  // still open: close_file was 0
  fclose(fp);
  EXPECT_EQ(ZYN_RWFromFP(nullptr, 1), nullptr);
  remove(path.c_str());
}

TEST(CoreRWops, CustomStream) {
  ZYN_RWops *rw = ZYN_AllocRW();
  ASSERT_NE(rw, nullptr);
  // Only the read callback is set, and ZYN_ReadLE16 gets its data through it. Both bytes are 0xAB,
  // so the byte order of the host doesn't matter.
  rw->read = [](ZYN_RWops *, void *p, int32_t size, int32_t n) -> int32_t {
    memset(p, 0xAB, static_cast<size_t>(size) * static_cast<size_t>(n));
    return n;
  };
  EXPECT_EQ(ZYN_ReadLE16(rw), 0xABAB);
  // Nothing was set up for closing, so the stream is released with the counterpart of ZYN_AllocRW.
  ZYN_FreeRW(rw);
}

}  // namespace
