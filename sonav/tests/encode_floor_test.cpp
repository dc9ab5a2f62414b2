// Floor-1 encoder: curve fit, blending, writing, and agreement with the
// decoder's reading of what was written.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <vector>

#include "sonav/encode/encoder_internal.h"

namespace {

struct FloorFixture {
  vorbis_info vi;
  vorbis_dsp_context vd;
  vorbis_block vb;
  vorbis_floor1_work *w = nullptr;
  int32_t n = 0;
  explicit FloorFixture(int which = 1) {
    vorbis_info_init(&vi);
    EXPECT_EQ(vorbis_encode_init_vbr(&vi, 1, 44100, 0.5f), 0);
    EXPECT_EQ(vorbis_analysis_init(&vd, &vi), 0);
    vorbis_block_init(&vd, &vb);
    w = (vorbis_floor1_work *)vd.backend->floor_work[which];
    vb.pcm_len = vi.setup->block_sizes[which];
    n = vb.pcm_len / 2;
  }
  ~FloorFixture() {
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_info_clear(&vi);
  }
  // Writes the posts, reads them back with the decoder and renders both.
  void round_trip(const int32_t *posts, std::vector<int32_t> &enc_curve, std::vector<float> &dec_curve) {
    oggpack_state opb;
    oggpack_writeinit(&opb);
    enc_curve.assign((size_t)n, -1);
    floor1_encode(&opb, &vb, w, posts, enc_curve.data());
    std::vector<unsigned char> bytes(oggpack_get_buffer(&opb), oggpack_get_buffer(&opb) + oggpack_bytes(&opb));
    oggpack_writeclear(&opb);
    vorbis_block rb;
    memset(&rb, 0, sizeof rb);
    rb.state = &vd;
    rb.pcm_len = vb.pcm_len;
    vorbis_codec_setup *ci = vi.setup;
    vorbis_codebook *encode_books = ci->books;
    // the decoder reads with decode-ready books
    std::vector<vorbis_codebook> dbooks((size_t)ci->book_count);
    for (int32_t i = 0; i < ci->book_count; i++) vorbis_book_init_decode(&dbooks[(size_t)i], ci->book_descs[i]);
    ci->books = dbooks.data();
    oggpack_readinit(&rb.reader, bytes.data(), (int32_t)bytes.size());
    void *memo = vorbis_floor1_ops.decode_packet(&rb, w);
    dec_curve.assign((size_t)n, 1.0f);
    vorbis_floor1_ops.render(&rb, w, memo, dec_curve.data());
    ci->books = encode_books;
    for (auto &b : dbooks) vorbis_book_clear(&b);
    vorbis_block_clear(&rb);
  }
};

}  // namespace

TEST(EncodeFloor, FitFollowsTheMaskAndDecodesToTheSameCurve) {
  FloorFixture f;
  std::vector<float> logmdct((size_t)f.n), mask((size_t)f.n);
  for (int32_t i = 0; i < f.n; i++) {
    double x = (double)i / f.n;
    mask[(size_t)i] = (float)(-40.0 - 50.0 * x + 8.0 * sin(x * 20));
    logmdct[(size_t)i] = mask[(size_t)i] + 10.0f;
  }
  vorbis_block_reset_arena(&f.vb);
  int32_t *posts = floor1_fit(&f.vb, f.w, logmdct.data(), mask.data());
  ASSERT_NE(posts, nullptr);
  std::vector<int32_t> enc;
  std::vector<float> dec;
  f.round_trip(posts, enc, dec);
  const float *inv = vorbis_floor1_inverse_db;
  for (int32_t i = 0; i < f.n; i++) {
    ASSERT_GE(enc[(size_t)i], 0);
    ASSERT_LE(enc[(size_t)i], 255);
    ASSERT_FLOAT_EQ(dec[(size_t)i], inv[enc[(size_t)i]]) << i;
  }
  // the curve follows the mask within a few dB below the lowpass
  int32_t lim = f.w->setting->n;
  double err = 0;
  for (int32_t i = 0; i < lim; i++) {
    double db = (enc[(size_t)i] - 255) * (140.0 / 255.0);
    err += fabs(db - mask[(size_t)i]);
  }
  EXPECT_LT(err / lim, 6.0);
}

// Single loud lines between widely spaced posts, over a mask far below the
// spectrum (the highest qualities): the least-squares fit alone passes
// under the peaks by far more than the residue books reach, so those lines
// would be clamped. The floor that is written keeps every line within reach.
TEST(EncodeFloor, NarrowPeaksStayWithinTheResiduesReach) {
  FloorFixture f;
  std::vector<float> logmdct((size_t)f.n), mask((size_t)f.n);
  for (int32_t i = 0; i < f.n; i++) {
    bool peak = i > 40 && i % 97 == 13;
    logmdct[(size_t)i] = peak ? -2.0f : -60.0f - 20.0f * (float)i / (float)f.n;
    mask[(size_t)i] = logmdct[(size_t)i] - 75.0f;
  }
  vorbis_block_reset_arena(&f.vb);
  int32_t *posts = floor1_fit(&f.vb, f.w, logmdct.data(), mask.data());
  ASSERT_NE(posts, nullptr);
  std::vector<int32_t> enc;
  std::vector<float> dec;
  f.round_trip(posts, enc, dec);
  // (lines past the floor's own range lie above the lowpass: never coded)
  double worst = 0;
  int32_t at = -1;
  for (int32_t i = 0; i < f.w->setting->n; i++) {
    double ratio = pow(10.0, logmdct[(size_t)i] / 20.0) / dec[(size_t)i];
    if (ratio > worst) worst = ratio, at = i;
  }
  EXPECT_LE(worst, 3612.0 / 2.0) << "line " << at;  // lossless coupling may double a value
  // and the quiet lines between the peaks still get a floor well below them
  EXPECT_LT(dec[20], pow(10.0, logmdct[20] / 20.0) / 100.0);
}

TEST(EncodeFloor, NothingAboveTheMaskGivesNoFloor) {
  FloorFixture f;
  std::vector<float> logmdct((size_t)f.n, -120.0f), mask((size_t)f.n, -30.0f);
  EXPECT_EQ(floor1_fit(&f.vb, f.w, logmdct.data(), mask.data()), nullptr);
  oggpack_state opb;
  oggpack_writeinit(&opb);
  std::vector<int32_t> curve((size_t)f.n, 7);
  EXPECT_EQ(floor1_encode(&opb, &f.vb, f.w, nullptr, curve.data()), 0);
  EXPECT_EQ(oggpack_bits(&opb), 1);
  for (int32_t v : curve) EXPECT_EQ(v, 0);
  oggpack_writeclear(&opb);
}

// A mask flat at one level except a single line: every accumulated point
// may share one x, and the fit must stay a number.
TEST(EncodeFloor, PointsAtOneXGiveAFlatLine) {
  FloorFixture f;
  std::vector<float> logmdct((size_t)f.n, -200.0f), mask((size_t)f.n, -200.0f);
  mask[5] = -50.0f;
  logmdct[5] = -20.0f;
  int32_t *posts = floor1_fit(&f.vb, f.w, logmdct.data(), mask.data());
  ASSERT_NE(posts, nullptr);
  for (int32_t i = 0; i < f.w->posts; i++) {
    int32_t v = posts[i] & 0x7FFF;
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1023);
  }
  int32_t q = (int32_t)(-50.0f * 7.3142857f + 1023.5f);
  EXPECT_EQ(posts[0], q);
  EXPECT_EQ(posts[1], q);
}

TEST(EncodeFloor, InterpolationAndPredictedPosts) {
  FloorFixture f;
  int32_t np = f.w->posts;
  std::vector<int32_t> a((size_t)np), b((size_t)np);
  for (int32_t i = 0; i < np; i++) {
    a[(size_t)i] = 400 | (i % 3 == 0 ? 0x8000 : 0);
    b[(size_t)i] = 800 | (i % 2 == 0 ? 0x8000 : 0);
  }
  a[0] = 400;
  b[0] = 800;
  int32_t *mid = floor1_interpolate(&f.vb, f.w, a.data(), b.data(), 32768);
  ASSERT_NE(mid, nullptr);
  for (int32_t i = 0; i < np; i++) {
    EXPECT_EQ(mid[i] & 0x7FFF, 600);
    EXPECT_EQ((mid[i] & 0x8000) != 0, i % 6 == 0 && i != 0);
  }
  EXPECT_EQ(floor1_interpolate(&f.vb, f.w, nullptr, b.data(), 1), nullptr);

  // posts all on one straight line: every interior post equals its
  // prediction and costs one zero entry; the curve is the line
  std::vector<int32_t> flat((size_t)np, 640);
  std::vector<int32_t> enc;
  std::vector<float> dec;
  f.round_trip(flat.data(), enc, dec);
  for (int32_t i = 0; i < f.n; i++) ASSERT_EQ(enc[(size_t)i], (640 >> 3) * 2);
}

TEST(EncodeFloor, MultiplierThreeSendsTheTopValueAs85) {
  FloorFixture f;
  vorbis_floor1_setting s = *f.w->setting;
  s.multiplier = 3;
  vorbis_floor1_work w = *f.w;
  w.setting = &s;
  w.quant_range = 86;
  std::vector<int32_t> posts((size_t)w.posts, 0x8000);
  posts[0] = 1023;
  posts[1] = 1023;
  oggpack_state opb;
  oggpack_writeinit(&opb);
  std::vector<int32_t> curve((size_t)f.n);
  floor1_encode(&opb, &f.vb, &w, posts.data(), curve.data());
  oggpack_state rd;
  oggpack_readinit(&rd, oggpack_get_buffer(&opb), oggpack_bytes(&opb));
  EXPECT_EQ(oggpack_read(&rd, 1), 1);
  EXPECT_EQ(oggpack_read(&rd, 7), 85);
  EXPECT_EQ(oggpack_read(&rd, 7), 85);
  EXPECT_EQ(curve[0], 255);
  oggpack_writeclear(&opb);
}
