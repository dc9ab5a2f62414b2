// Encoder set-up: template choice, base setting, control requests, freezing
// and the completeness check of what a template uses.
#include <gtest/gtest.h>

#include <vector>

#include "encode_util.h"
#include "sonav/encode/encode_tables.h"
#include "sonav/encode/encoder_internal.h"

using namespace enc_test;

namespace {

// Owns a vorbis_info for one scope, so an ASSERT that returns from the middle of a test still
// releases the set-up. hi() is null while no set-up is attached.
struct Info {
  vorbis_info vi;
  Info() { vorbis_info_init(&vi); }
  ~Info() { vorbis_info_clear(&vi); }
  vorbis_highlevel_settings *hi() { return vi.setup ? vi.setup->highlevel : nullptr; }
};

}  // namespace

TEST(EncodeSetup, TemplateAndBaseSetting) {
  struct Case {
    int channels;
    int32_t rate;
    bool managed;
    double quality;
    int32_t max, nominal, min;
    int32_t rc;
    int32_t tpl;
    double base;
  };
  // The managed rows fix how rates become a setting. A nominal of 128000 is 64000 per channel and
  // lands on 5.0; a maximum of 160000 with a minimum of 96000 has its midpoint at 128000 and gives
  // the same 5.0; a minimum of 96000 alone is 48000 per channel and gives 3.0. A rate of -1 means
  // not requested, and three of them are an argument error.
  const Case cases[] = {
      {2, 44100, false, 0.4, 0, 0, 0, 0, 0, 5.0},
      {2, 44100, false, 1.0, 0, 0, 0, 0, 0, 10.999},     // 1.0 is taken as 0.9999
      {1, 44100, false, 0.4, 0, 0, 0, 0, 1, 5.0},
      {6, 48000, false, 0.0, 0, 0, 0, 0, 1, 1.0},
      {2, 96000, false, 0.5, 0, 0, 0, 0, 12, 6.0},
      {1, 7000, false, 0.5, 0, 0, 0, 0, 15, 1.5},
      {2, 22050, false, 0.05, 0, 0, 0, 0, 4, 1.0},
      {2, 44100, false, -0.2, 0, 0, 0, VB_ERR_UNSUPPORTED, -1, 0},
      {2, 300000, false, 0.5, 0, 0, 0, VB_ERR_UNSUPPORTED, -1, 0},
      // 0.875 x maximum: 112000 / 2 per channel is template 0's fifth point
      {2, 44100, true, 0, 128000, -1, -1, 0, 0, 4.0},
      {2, 44100, true, 0, -1, 128000, -1, 0, 0, 5.0},
      {2, 44100, true, 0, 160000, -1, 96000, 0, 0, 5.0},
      {2, 44100, true, 0, -1, -1, 96000, 0, 0, 3.0},
      {2, 44100, true, 0, -1, -1, -1, VB_ERR_ARGUMENT, -1, 0},
      {2, 96000, true, 0, -1, 128000, -1, VB_ERR_UNSUPPORTED, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.rate << " Hz q " << c.quality << " nominal "
                                    << c.nominal << " max " << c.max);
    Info in;
    int32_t rc = c.managed ? vorbis_encode_setup_managed(&in.vi, c.channels, c.rate, c.max, c.nominal, c.min)
                           : vorbis_encode_setup_vbr(&in.vi, c.channels, c.rate, (float)c.quality);
    ASSERT_EQ(rc, c.rc);
    if (rc) continue;
    EXPECT_EQ(in.hi()->template_index, c.tpl);
    // The tolerance covers quality passing through float: 0.4 is not exact there, so the setting
    // may miss 5.0 slightly.
    EXPECT_NEAR(in.hi()->base_setting, c.base, 1e-4);
    EXPECT_EQ(in.hi()->managed, c.managed ? 1 : 0);
    ASSERT_EQ(vorbis_encode_setup_init(&in.vi), 0);
  }
}

TEST(EncodeSetup, ManagedRequestsAndHeaderRates) {
  Info in;
  ASSERT_EQ(vorbis_encode_setup_managed(&in.vi, 2, 44100, 128000, -1, -1), 0);
  // The requested maximum is stored as given and the average stays at -1. The rate that picks the
  // setting is 0.875 x 128000 = 112000, and the expected reservoir of 224000 bits is twice that.
  EXPECT_EQ(in.hi()->bitrate_max, 128000);
  EXPECT_EQ(in.hi()->bitrate_av, -1);
  EXPECT_EQ(in.hi()->bitrate_reservoir, 224000);
  EXPECT_DOUBLE_EQ(in.hi()->bitrate_reservoir_bias, 0.1);
  EXPECT_DOUBLE_EQ(in.hi()->bitrate_av_damp, 1.5);
  ASSERT_EQ(vorbis_encode_setup_init(&in.vi), 0);
  EXPECT_EQ(in.vi.max_bitrate, 128000);
  // nominal from the template's scale at the setting, times the channels
  EXPECT_EQ(in.vi.nominal_bitrate, 2 * 56000);

  Info v;
  ASSERT_EQ(vorbis_encode_init_vbr(&v.vi, 2, 44100, 0.4f), 0);
  EXPECT_EQ(v.vi.nominal_bitrate, 2 * 64000);
  EXPECT_EQ(v.vi.setup->bitrate->reservoir_bits, 0);

  // a failing init leaves a cleared info
  Info bad;
  EXPECT_EQ(vorbis_encode_init(&bad.vi, 2, 96000, -1, 128000, -1), VB_ERR_UNSUPPORTED);
  EXPECT_EQ(bad.vi.setup, nullptr);
  // A new info, so that the null set-up checked below can only come from this call. Zero channels
  // is a bad argument, not an unsupported combination.
  Info bad2;
  EXPECT_EQ(vorbis_encode_init_vbr(&bad2.vi, 0, 44100, 0.5f), VB_ERR_ARGUMENT);
  EXPECT_EQ(bad2.vi.setup, nullptr);
}

TEST(EncodeSetup, ControlRequests) {
  // One info goes through the whole test, and the order matters: requests are refused before a
  // template is chosen, accepted after it, and changes are refused again once
  // vorbis_encode_setup_init has frozen the set-up.
  Info in;
  double d = 0;
  EXPECT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_GET_LOWPASS, &d), VB_ERR_ARGUMENT);  // no template yet
  ASSERT_EQ(vorbis_encode_setup_vbr(&in.vi, 2, 44100, 0.5f), 0);
  EXPECT_EQ(vorbis_encode_ctl(nullptr, VB_ENCODE_CTL_GET_LOWPASS, &d), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_encode_ctl(&in.vi, 0x99, &d), VB_ERR_UNSUPPORTED);
  EXPECT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_GET_LOWPASS, nullptr), VB_ERR_ARGUMENT);

  rate_manage_args a;
  memset(&a, 0, sizeof a);
  a.active = 1;
  a.hard_minimum = 64000;
  a.hard_maximum = 192000;
  a.hard_window = 2.0;
  a.average_low = 100000;
  a.average_high = 140000;
  // The average becomes the middle of the requested band, (100000 + 140000) / 2 = 120000, and the
  // reservoir is the window of 2.0 times 128000, which makes 256000 bits.
  ASSERT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_SET_RATE_MANAGE, &a), 0);
  EXPECT_EQ(in.hi()->managed, 1);
  EXPECT_EQ(in.hi()->bitrate_av, 120000);
  EXPECT_EQ(in.hi()->bitrate_min, 64000);
  EXPECT_EQ(in.hi()->bitrate_max, 192000);
  EXPECT_EQ(in.hi()->bitrate_reservoir, 256000);
  rate_manage_args r;
  ASSERT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_GET_RATE_MANAGE, &r), 0);
  EXPECT_EQ(r.active, 1);
  // Only the one average is kept, so the band of 100000 to 140000 does not come back: both ends
  // read 120000.
  EXPECT_EQ(r.average_low, 120000);
  EXPECT_EQ(r.average_high, 120000);
  EXPECT_DOUBLE_EQ(r.hard_window, 256000.0 / 44100);
  EXPECT_DOUBLE_EQ(r.window_centre, 1.0);
  // the hard window never gives a reservoir below 128 bits
  a.hard_window = 0;
  ASSERT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_SET_RATE_HARD, &a), 0);
  EXPECT_EQ(in.hi()->bitrate_reservoir, 128);
  // A null argument is a valid request here and switches rate management off, unlike the null
  // passed with GET_LOWPASS.
  ASSERT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_SET_RATE_MANAGE, nullptr), 0);
  EXPECT_EQ(in.hi()->managed, 0);

  rate_manage2_args b2 = {1, 96, 192, 300000, 0.2, 128, 2.0};
  ASSERT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_SET_RATE_MANAGE2, &b2), 0);
  rate_manage2_args got;
  ASSERT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_GET_RATE_MANAGE2, &got), 0);
  EXPECT_EQ(got.average_kbps, 128);
  EXPECT_EQ(got.reservoir_bits, 300000);
  // Each row breaks one rule: average 300 above the maximum of 200, average 50 below the minimum
  // of 100, minimum 300 above maximum 200 (with the average not requested), damping 0, a negative
  // reservoir, and a bias of 1.5 or -0.1, outside 0 to 1.
  const rate_manage2_args refused[] = {
      {1, 100, 200, 4000, 0.2, 300, 1.5}, {1, 100, 200, 4000, 0.2, 50, 1.5}, {1, 300, 200, 4000, 0.2, -1, 1.5},
      {1, 100, 200, 4000, 0.2, 150, 0.0}, {1, 100, 200, -5, 0.2, 150, 1.5},  {1, 100, 200, 4000, 1.5, 150, 1.5},
      {1, 100, 200, 4000, -0.1, 150, 1.5},
  };
  vorbis_highlevel_settings before = *in.hi();
  for (const rate_manage2_args &x : refused) {
    rate_manage2_args c = x;
    EXPECT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_SET_RATE_MANAGE2, &c), VB_ERR_ARGUMENT);
    // The whole structure is compared, so a request has to be checked completely before its first
    // field is stored.
    EXPECT_EQ(memcmp(&before, in.hi(), sizeof before), 0);
  }

  // frozen: changes are refused, reads of the lowpass still answer
  double lp = 11.0;
  ASSERT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_SET_LOWPASS, &lp), 0);
  ASSERT_EQ(vorbis_encode_setup_init(&in.vi), 0);
  EXPECT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_SET_LOWPASS, &lp), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_SET_IMPULSE_NOISETUNE, &lp), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_SET_RATE_MANAGE, &a), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_GET_LOWPASS, &d), 0);
  EXPECT_DOUBLE_EQ(d, 11.0);
  EXPECT_EQ(vorbis_encode_ctl(&in.vi, VB_ENCODE_CTL_GET_RATE_MANAGE, &r), 0);
  // the lowpass reached the residue: nothing is coded above 11 kHz
  const vorbis_residue_setting *res = (const vorbis_residue_setting *)in.vi.setup->residue_settings[1];
  // The lowpass is in kHz. 11000 / 22050 x 1024 is 510.8, cut to 510; doubled for two channels it
  // is 1020, and 32 positions of slack give 1052, well below the 2048 of a full spectrum.
  EXPECT_LE(res->end, 2 * (int32_t)(11000.0 / 22050 * 1024) + 32);
  // and a frozen set-up is not frozen twice
  EXPECT_EQ(vorbis_encode_setup_init(&in.vi), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_encode_setup_vbr(&in.vi, 2, 44100, 0.5f), VB_ERR_ARGUMENT);
}

// What a template uses can code everything the encoder produces; a floor or
// residue that cannot is caught.
TEST(EncodeSetup, CompletenessIsCheckedAtFreezing) {
  for (int32_t t = 0; t < enc_template_count(); t++) {
    const enc_template &tp = enc_templates()[t];
    for (int32_t s = 0; s <= tp.settings; s++) {
      SCOPED_TRACE(testing::Message() << "template " << t << " point " << s);
      Info in;
      int ch = tp.channels == 2 ? 2 : 1;
      int32_t rate = tp.rate_lo > 0 ? tp.rate_lo : 7000;
      ASSERT_EQ(vorbis_encode_setup_vbr(&in.vi, ch, rate, (float)std::min(tp.quality[s], 0.99)), 0);
      ASSERT_EQ(vorbis_encode_setup_init(&in.vi), 0);
      vorbis_codec_setup *ci = in.vi.setup;
      for (int32_t i = 0; i < ci->floor_count; i++)
        EXPECT_TRUE(enc_floor_complete(ci, (vorbis_floor1_setting *)ci->floor_settings[i]));
      for (int32_t i = 0; i < ci->residue_count; i++)
        EXPECT_TRUE(enc_residue_complete(ci, (vorbis_residue_setting *)ci->residue_settings[i]));
    }
  }
  Info in;
  ASSERT_EQ(vorbis_encode_init_vbr(&in.vi, 2, 44100, 0.5f), 0);
  vorbis_codec_setup *ci = in.vi.setup;
  // The broken settings are made in copies, so the set-up itself stays intact for the later checks
  // and for the clean-up; the books still come from ci.
  vorbis_floor1_setting f = *(vorbis_floor1_setting *)ci->floor_settings[1];
  f.class_subbooks[0][3] = BOOK_FLOOR_SUB16;  // the top values have no codeword
  EXPECT_FALSE(enc_floor_complete(ci, &f));
  vorbis_residue_setting r = *(vorbis_residue_setting *)ci->residue_settings[1];
  r.class_metric1[5] = 20;  // class 5's book reaches 12 only
  EXPECT_FALSE(enc_residue_complete(ci, &r));
  // Reloaded, so that the class count is the only thing wrong in the second residue check.
  r = *(vorbis_residue_setting *)ci->residue_settings[1];
  r.classifications = 9;  // more class words than the class book holds
  EXPECT_FALSE(enc_residue_complete(ci, &r));
}

// The built-in books: complete prefix codes over their used entries (Kraft
// sum exactly 1; entries the encoder never sends have no code), lattice
// values exactly representable, and the packed floats they use unpack to the
// values meant.
TEST(EncodeSetup, BuiltInBooksAreCompleteCodes) {
  for (int32_t id = 0; id < enc_book_count(); id++) {
    SCOPED_TRACE(id);
    const vorbis_book_desc *d = enc_book(id);
    ASSERT_NE(d, nullptr);
    double kraft = 0;
    for (int32_t e = 0; e < d->entry_total; e++) {
      ASSERT_GE(d->code_lengths[e], 0);
      ASSERT_LE(d->code_lengths[e], 32);
      // Lengths of 1, 2 and 2 give 0.5 + 0.25 + 0.25 = 1. Each term is a power of two no smaller
      // than 2^-32, so the sum in double is exact.
      if (d->code_lengths[e]) kraft += ldexp(1.0, -d->code_lengths[e]);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    const enc_book_plan &s = enc_book_plans()[id];
    if (s.lookup == 1) {
      // The lattice is centred on zero: with 5 values mid is 2 and the values run from -2 to 2
      // steps.
      int32_t mid = (s.values - 1) / 2;
      EXPECT_EQ(vorbis_unpack_float(d->min_packed), -(float)mid * s.step);
      EXPECT_EQ(vorbis_unpack_float(d->delta_packed), s.step);
      EXPECT_EQ(vorbis_book_lattice_size(d), s.values);
    }
  }
  EXPECT_EQ(vorbis_pack_float(0.0f), 0);
  EXPECT_EQ(vorbis_unpack_float(vorbis_pack_float(0.0f)), 0.0f);
  // a mantissa that rounds up to the next power of two is renormalised
  float just_below = nextafterf(2.0f, 0.0f);
  // Packed floats keep 21 mantissa bits against 24 in a float, so the value just below 2 cannot be
  // held and rounds up to 2^21, which needs one bit more than there is.
  EXPECT_FLOAT_EQ(vorbis_unpack_float(vorbis_pack_float(just_below)), 2.0f);
}
