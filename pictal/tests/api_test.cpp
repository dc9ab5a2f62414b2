// The error manager, object life cycle, memory manager and call states.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "helpers.h"
#include "pictal/common/internal.h"
#include "test_encoder.h"

// Arms the catcher's jump buffer, then runs the statement, which must leave by longjmp rather than
// return. A normal return is recorded as a failure; a jump lands in the else branch, where the
// code is compared and the composed text printed on a mismatch. The jump skips whatever follows
// inside the statement, so keep it to one library call.
#define EXPECT_FATAL(catcher, code, stmt)                                   \
  do {                                                                      \
    if (setjmp((catcher).jump) == 0) {                                      \
      stmt;                                                                 \
      ADD_FAILURE() << "no fatal error";                                    \
    } else {                                                                \
      EXPECT_EQ((catcher).fatal_code, code) << (catcher).fatal_text;        \
    }                                                                       \
  } while (0)

namespace {

// A decompressor tied to a catcher of its own. The catcher is declared first, so it outlives the
// destroy call in the destructor.
struct Obj {
  pt::Catcher c;
  jpeg_decompressor d;
  Obj() {
    memset(&d, 0, sizeof d);
    // The error manager must be in place before creation, because the create call itself reports
    // failures through it.
    d.error_manager = pt::install(&c);
    jpeg_create_decompress(&d);
  }
  ~Obj() { jpeg_destroy_decompress(&d); }
  jpeg_common *common() { return reinterpret_cast<jpeg_common *>(&d); }
};

// Formats whatever code and parameters are currently set in the error manager. The result is
// copied into a string, so the local buffer can go.
std::string compose(jpeg_common *obj) {
  char buf[JPEG_MSG_LENGTH];
  obj->error_manager->compose_message(obj, buf);
  return buf;
}

TEST(Errors, MessageTableAndComposition) {
  EXPECT_STREQ(pictal::message_table[0], "Bogus message code %d");
  EXPECT_STREQ(pictal::message_table[22], "Improper call to JPEG library in state %d");
  EXPECT_STREQ(pictal::message_table[125], "Application transferred too many scanlines");
  // The null entry ends the table and sits one past last_message_code, 125.
  EXPECT_EQ(pictal::message_table[126], nullptr);
  EXPECT_STREQ(pictal::message_table[88], "        %3d %3d %3d %3d %3d %3d %3d %3d");
  Obj o;
  jpeg_error_manager *e = o.d.error_manager;
  EXPECT_EQ(e->last_message_code, 125);
  EXPECT_EQ(e->verbosity, 0);
  // With no add-on table, codes outside 1 to 125 fall back to message 0, with the code itself as
  // its number. Code 0 is treated the same way: its parameter 5 is ignored and the text shows 0.
  const struct {
    int code;
    int p[2];
    const char *text;
  } cases[] = {{22, {200, 0}, "Improper call to JPEG library in state 200"},
               {0, {5, 0}, "Bogus message code 0"},
               {-3, {0, 0}, "Bogus message code -3"},
               {126, {0, 0}, "Bogus message code 126"},
               {118, {4, 0xDB}, "Corrupt JPEG data: 4 extraneous bytes before marker 0xdb"},
               {55, {0xFF, 0xD9}, "Not a JPEG file: starts with 0xff 0xd9"}};
  for (const auto &c : cases) {
    e->message_code = c.code;
    e->message_params.i[0] = c.p[0];
    e->message_params.i[1] = c.p[1];
    EXPECT_EQ(compose(o.common()), c.text);
  }
  // Add-on messages, and a "%s" message taking the text parameter.
  static const char *const addons[] = {"Extra %s here", "Extra number %d"};
  e->addon_table = addons;
  // The add-on range includes both ends, so code 1001 picks entry 1001 - 1000 = 1.
  e->first_addon_code = 1000;
  e->last_addon_code = 1001;
  e->message_code = 1000;
  strcpy(e->message_params.s, "text");
  EXPECT_EQ(compose(o.common()), "Extra text here");
  e->message_code = 1001;
  e->message_params.i[0] = 7;
  EXPECT_EQ(compose(o.common()), "Extra number 7");
  // Built-in codes must still resolve while an add-on table is installed, and a built-in "%s" also
  // takes the text parameter.
  e->message_code = 65;
  strcpy(e->message_params.s, "/tmp/x");
  EXPECT_EQ(compose(o.common()), "Failed to create temporary file /tmp/x");
}

TEST(Errors, DefaultWarningsCount) {
  // Uses the library's own error manager instead of the catcher, so that the default on_message
  // and clear are what gets tested.
  jpeg_error_manager e;
  jpeg_std_error(&e);
  jpeg_decompressor d;
  memset(&d, 0, sizeof d);
  d.error_manager = &e;
  jpeg_create_decompress(&d);
  e.message_code = 120;
  // Level -1 marks a warning. Both calls must count, even though they carry the same code.
  e.on_message(reinterpret_cast<jpeg_common *>(&d), -1);
  e.on_message(reinterpret_cast<jpeg_common *>(&d), -1);
  EXPECT_EQ(e.warning_count, 2);
  e.clear(reinterpret_cast<jpeg_common *>(&d));
  EXPECT_EQ(e.warning_count, 0);
  jpeg_destroy_decompress(&d);
}

TEST(Objects, CreateChecksVersionAndSize) {
  pt::Catcher c;
  jpeg_decompressor d;
  memset(&d, 0, sizeof d);
  d.error_manager = pt::install(&c);
  // The version is checked before memory is set up: the first parameter is the library's 62, the
  // second the caller's 61. The memory pointer is still null afterwards, so the destroy call below
  // has nothing to release.
  EXPECT_FATAL(c, 14, jpeg_CreateDecompress(&d, 61, sizeof d));
  EXPECT_EQ(c.fatal_params[0], 62);
  EXPECT_EQ(c.fatal_params[1], 61);
  EXPECT_EQ(d.memory, nullptr);
  jpeg_destroy_decompress(&d);  // harmless
  // The version matches this time, so the structure size, 8 bytes short, is what gets refused.
  EXPECT_FATAL(c, 23, jpeg_CreateDecompress(&d, 62, sizeof d - 8));
  jpeg_compressor cc;
  memset(&cc, 0, sizeof cc);
  cc.error_manager = &c.mgr;
  // Set before creation to check that creating the object keeps the caller's pointer while it
  // resets other fields.
  cc.user_data = &c;
  jpeg_create_compress(&cc);
  EXPECT_EQ(cc.state, 100);
  EXPECT_EQ(cc.user_data, &c);
  EXPECT_EQ(cc.gamma, 1.0);
  jpeg_abort_compress(&cc);
  // 100 is the idle state of a compressor, as 200 is for a decompressor. Abort returns to it and
  // keeps the object usable, while destroy sets the state to 0.
  EXPECT_EQ(cc.state, 100);
  jpeg_destroy_compress(&cc);
  EXPECT_EQ(cc.state, 0);
  EXPECT_EQ(cc.memory, nullptr);
  jpeg_abort_compress(&cc);  // nothing after destruction
}

TEST(Objects, StateChecks) {
  Obj o;
  EXPECT_EQ(o.d.state, 200);
  // No header has been read, so the state is still 200 and starting is refused. The abort that
  // follows makes the object usable again after the jump.
  EXPECT_FATAL(o.c, 22, jpeg_start_decompress(&o.d));
  EXPECT_EQ(std::string(o.c.fatal_text), "Improper call to JPEG library in state 200");
  jpeg_abort_decompress(&o.d);
  EXPECT_EQ(o.d.state, 200);
  EXPECT_FATAL(o.c, 22, jpeg_calc_output_dimensions(&o.d));
  jpeg_quant_table *q = jpeg_alloc_quant_table(o.common());
  EXPECT_EQ(q->written, 0);
  jpeg_huff_table *h = jpeg_alloc_huff_table(o.common());
  EXPECT_EQ(h->written, 0);
}

TEST(Objects, ScanlineCountsAndTooFewRows) {
  auto jpg = testenc::encode_gray(16, 16, std::vector<uint8_t>(256, 100), 90);
  Obj o;
  jpeg_mem_src(&o.d, jpg.data(), jpg.size());
  ASSERT_EQ(jpeg_read_header(&o.d, true), JPEG_HEADER_OK);
  EXPECT_EQ(o.d.file_colour_space, JPEG_CS_GRAYSCALE);
  ASSERT_TRUE(jpeg_start_decompress(&o.d));
  EXPECT_EQ(o.d.state, 205);
  uint8_t row[16];
  uint8_t *rows[1] = {row};
  EXPECT_EQ(jpeg_read_scanlines(&o.d, rows, 1), 1u);
  // Only 1 of 16 rows was read, so finishing is fatal. Abort then drops the image, and the source
  // is set again so that the same object can decode from the first byte.
  EXPECT_FATAL(o.c, 69, jpeg_finish_decompress(&o.d));
  jpeg_abort_decompress(&o.d);
  jpeg_mem_src(&o.d, jpg.data(), jpg.size());
  ASSERT_EQ(jpeg_read_header(&o.d, true), JPEG_HEADER_OK);
  ASSERT_TRUE(jpeg_start_decompress(&o.d));
  for (int i = 0; i < 16; i++) ASSERT_EQ(jpeg_read_scanlines(&o.d, rows, 1), 1u);
  EXPECT_EQ(row[5], 100);
  // A seventeenth read is no fatal error: it returns 0 rows and leaves warning 125 as the latest
  // one.
  EXPECT_EQ(jpeg_read_scanlines(&o.d, rows, 1), 0u);
  EXPECT_EQ(o.c.warnings[o.c.warning_count - 1], 125);
  EXPECT_TRUE(jpeg_finish_decompress(&o.d));
  EXPECT_EQ(o.d.state, 200);
}

TEST(Memory, LimitFromText) {
  bool ok;
  // A bare number counts thousands, so "500" gives 500 * 1000. An "m" in either case multiplies by
  // 1000 once more.
  EXPECT_EQ(pictal::memory_limit_from_text("500", &ok), 500000);
  EXPECT_TRUE(ok);
  EXPECT_EQ(pictal::memory_limit_from_text("2m", &ok), 2000000);
  EXPECT_EQ(pictal::memory_limit_from_text("2M", &ok), 2000000);
  // 2148 * 1000 * 1000 is 2148000000, just above INT32_MAX at 2147483647.
  EXPECT_EQ(pictal::memory_limit_from_text("2148m", &ok), INT32_MAX);  // clamped, no overflow
  pictal::memory_limit_from_text("abc", &ok);
  EXPECT_FALSE(ok);
}

TEST(Memory, PoolsAndChunks) {
  Obj o;
  jpeg_memory_manager *m = o.d.memory;
  EXPECT_EQ(m->max_chunk, 1000000000);
  // With the 24-byte chunk header, 999999977 comes to 1000000001, one byte over max_chunk.
  EXPECT_FATAL(o.c, 56, m->new_small(o.common(), 1, 999999977));
  EXPECT_EQ(o.c.fatal_params[0], 1);
  // Pool 2 does not exist. Virtual arrays are stricter still: the next check shows pool 0 refused
  // for them.
  EXPECT_FATAL(o.c, 16, m->new_small(o.common(), 2, 8));
  EXPECT_EQ(o.c.fatal_params[0], 2);
  EXPECT_FATAL(o.c, 16, m->register_block_array(o.common(), 0, 1, 4, 4, 1));
  EXPECT_EQ(o.c.fatal_params[0], 0);
  EXPECT_FATAL(o.c, 72, m->new_sample_rows(o.common(), 1, 999999977u, 1));
  uint64_t before = pictal::memory_in_use(o.common());
  char *a = static_cast<char *>(m->new_small(o.common(), 1, 1));
  uint64_t after = pictal::memory_in_use(o.common());
  // The first small request in the pool takes a 24-byte header, the request rounded up to 8, and
  // 16000 spare bytes for later requests.
  EXPECT_EQ(after - before, 24u + 8u + 16000u);
  // Served from the spare bytes of the same chunk, so the total in use does not move.
  char *b = static_cast<char *>(m->new_small(o.common(), 1, 8));
  EXPECT_EQ(b - a, 8);  // sizes 1 and 8 both take 8 bytes
  EXPECT_EQ(pictal::memory_in_use(o.common()), after);
  EXPECT_NE(m->new_small(o.common(), 1, 0), nullptr);
  m->release_pool(o.common(), 1);
  EXPECT_EQ(pictal::memory_in_use(o.common()), before);
}

TEST(Memory, VirtualArrayAccess) {
  Obj o;
  jpeg_memory_manager *m = o.d.memory;
  jpeg_virtual_block_array zeroed = m->register_block_array(o.common(), 1, 1, 3, 10, 2);
  jpeg_virtual_sample_array plain = m->register_sample_array(o.common(), 1, 0, 16, 10, 2);
  EXPECT_FATAL(o.c, 24, m->window_block_array(o.common(), zeroed, 0, 1, 0));  // not materialized
  // Registering only records the wanted sizes; storage exists from this call on, and every window
  // before it is refused.
  m->materialize_arrays(o.common());
  EXPECT_FATAL(o.c, 24, m->window_block_array(o.common(), zeroed, 0, 3, 1));   // > max access
  // Rows 9 and 10 are asked for, but the array has 10 rows, 0 to 9.
  EXPECT_FATAL(o.c, 24, m->window_block_array(o.common(), zeroed, 9, 2, 0));   // past the end
  EXPECT_FATAL(o.c, 24, m->window_sample_array(o.common(), plain, 0, 1, 0));   // never written
  EXPECT_FATAL(o.c, 24, m->window_sample_array(o.common(), plain, 2, 1, 1));   // skipping rows
  // Reading before any write is allowed here because the array was registered as zeroed.
  // rows[1][2] is the last block of row 5.
  jpeg_block_array rows = m->window_block_array(o.common(), zeroed, 4, 2, 0);
  for (int i = 0; i < 64; i++) EXPECT_EQ(rows[1][2][i], 0);
  // Writing from row 0 defines rows 0 and 1, so the read-only window after it is accepted and sees
  // the stored 9.
  jpeg_sample_array s = m->window_sample_array(o.common(), plain, 0, 2, 1);
  s[0][0] = 9;
  s = m->window_sample_array(o.common(), plain, 0, 1, 0);
  EXPECT_EQ(s[0][0], 9);
}

TEST(Memory, LimitStopsHugeImagesCleanly) {
  // A progressive 2000 x 2000 frame needs ~12 MB of coefficients.
  testenc::Options eo;
  eo.width = 2000;
  eo.height = 16;
  eo.progressive = true;
  testenc::Component c;
  c.plane.assign(2000 * 16, 90);
  eo.comps.push_back(c);
  auto jpg = testenc::encode(eo);
  // Patch the frame height to 2000 (the scans then end early; that is fine).
  for (size_t i = 0; i + 5 < jpg.size(); i++)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC2) {
      // After the two marker bytes come a two-byte length and one precision byte, so the height
      // lies at offsets 5 and 6, high byte first: 2000 becomes 7 and 208.
      jpg[i + 5] = 2000 >> 8;
      jpg[i + 6] = 2000 & 255;
      break;
    }
  Obj o;
  // The header still reads under this limit; the refusal comes at the start call, when the
  // coefficient arrays for the full height are requested.
  o.d.memory->max_memory = 1000000;
  jpeg_mem_src(&o.d, jpg.data(), jpg.size());
  ASSERT_EQ(jpeg_read_header(&o.d, true), JPEG_HEADER_OK);
  EXPECT_FATAL(o.c, 51, jpeg_start_decompress(&o.d));
  // The pixel limit refuses it at the header.
  pt::Options opt;
  // 2000 * 2000 is 4000000 pixels, four times the limit. pt::decode reports the code in its result
  // instead of jumping.
  opt.max_pixels = 1000000;
  pt::Image img = pt::decode(jpg, opt);
  EXPECT_EQ(img.ok, 0);
  EXPECT_EQ(img.fatal_code, 43);
}

}  // namespace

namespace {

// Expects user_data to point at an int, which the test below sets before decoding.
void count_progress(jpeg_common *obj) {
  reinterpret_cast<int *>(obj->user_data)[0]++;
}

// One jpeg_consume_input call from a fresh object reads the whole header;
// a progress monitor sees the passes of a multi-scan decode.
TEST(Objects, ConsumeInputAndProgress) {
  auto f = testenc::encode_rgb(40, 40, testenc::make_picture(40, 40, 3, 6), 80, 2, 2, 0, true);
  Obj o;
  int calls = 0;
  o.d.user_data = &calls;
  jpeg_mem_src(&o.d, f.data(), f.size());
  EXPECT_EQ(jpeg_consume_input(&o.d), JPEG_REACHED_SOS);
  EXPECT_EQ(o.d.state, 202);
  EXPECT_EQ(jpeg_consume_input(&o.d), JPEG_REACHED_SOS);  // 202 answers 1
  jpeg_progress prog;
  memset(&prog, 0, sizeof prog);
  prog.on_progress = count_progress;
  o.d.progress_reporter = &prog;
  ASSERT_TRUE(jpeg_start_decompress(&o.d));
  EXPECT_EQ(prog.passes_total, 2);
  EXPECT_GT(calls, 0);
  // Output is taken from the last scan read, so the picture has its full precision.
  EXPECT_EQ(o.d.out_scan, o.d.in_scan);
  EXPECT_EQ(o.d.in_scan, 14);  // the test writer's script for three components
  std::vector<uint8_t> row(40 * 3);
  uint8_t *r = row.data();
  while (o.d.rows_delivered < o.d.scaled_height) jpeg_read_scanlines(&o.d, &r, 1);
  // The final pass counts output rows, hence 40 units for 40 rows.
  EXPECT_EQ(prog.total_units, 40);
  EXPECT_TRUE(jpeg_finish_decompress(&o.d));
}

}  // namespace
