// The encoder end to end: streams made from generated PCM for every template
// family, decoded by the codec, by the file reader and by an independent
// decoder, which must agree with each other and give back as many samples
// as went in. Beside them: template choice, set-up requests, block-size
// decisions, bitrate management over several seconds and calls the encoder
// must refuse.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ogg_demux.h"
#include "pagra/pagra.h"
#include "sonav/encode/encoder_internal.h"
#include "sonav/sonav.h"
#include "sonavfile/sonavfile.h"

// The independent decoder is compiled once in this program (by the file
// that decodes the media corpus); here only its declarations.
#if __has_include(<stb/stb_vorbis.h>)
#define ZYN_HAVE_STB_VORBIS 1
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>
#endif

namespace {

using Signal = std::vector<std::vector<float>>;

constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------- signals

uint32_t lcg(uint32_t &s) {
  // Unsigned arithmetic wraps modulo 2^32, so the sequence repeats exactly from a given seed on
  // every platform. The multiplier less one is a multiple of four and the addend is odd, which
  // makes the state run through all 2^32 values before it repeats.
  s = s * 1664525u + 1013904223u;
  return s;
}
// The shift drops the weakest low bits and leaves 0..2^24-1; subtracting 2^23 centres that, so the
// result lies in [-1, 1). Integers of this size fit a float exactly, so no rounding enters before
// the division by a power of two.
float noise(uint32_t &s) { return (float)((int32_t)(lcg(s) >> 8) - (1 << 23)) / (float)(1 << 23); }

// Two tones per channel at frequencies relative to the rate (so that every
// rate keeps them below its lowpass), a little noise and one click.
Signal music(int channels, int32_t rate, int64_t n, uint32_t seed = 1) {
  Signal s((size_t)channels, std::vector<float>((size_t)n));
  for (int c = 0; c < channels; c++) {
    // Each channel gets its own noise sequence, so channels are never copies of each other and a
    // swapped channel cannot go unnoticed.
    uint32_t r = seed * 977u + (uint32_t)c;
    // At 44100 Hz channel 0 gets 485.1 Hz and 2205 Hz. With six channels the highest tone, on
    // channel 5, is 0.085 of the rate, still far below half the rate.
    double f1 = rate * (0.011 + 0.003 * c), f2 = rate * (0.05 + 0.007 * c);
    for (int64_t i = 0; i < n; i++) {
      double t = (double)i / rate;
      s[(size_t)c][(size_t)i] =
          (float)(0.3 * sin(2 * kPi * f1 * t) + 0.15 * sin(2 * kPi * f2 * t + c)) + 0.02f * noise(r);
    }
    // The click sits at three fifths of the signal, for example sample 12000 of 20000. Signals of
    // eight samples or fewer go without it; a length of zero gives channels that exist but are
    // empty.
    if (n > 8) s[(size_t)c][(size_t)(n * 3 / 5)] += 0.6f;
  }
  return s;
}

// All channels carry the same tone with the same phase, so the result is periodic from the first
// sample, with no click or noise to provoke short blocks.
Signal sine(int channels, int32_t rate, int64_t n, double freq, double amp) {
  Signal s((size_t)channels, std::vector<float>((size_t)n));
  for (int c = 0; c < channels; c++)
    for (int64_t i = 0; i < n; i++) s[(size_t)c][(size_t)i] = (float)(amp * sin(2 * kPi * freq * (double)i / rate));
  return s;
}

// ---------------------------------------------------------------- encoding

struct Request {
  // The two modes read different fields: quality counts only when managed is false, the three
  // bitrates only when it is true. Bitrates are bits per second for all channels together, and -1
  // means no such limit or target.
  int channels = 2;
  int32_t rate = 44100;
  bool managed = false;
  float quality = 0.4f;
  int32_t max_bitrate = -1, nominal_bitrate = -1, min_bitrate = -1;
};

// The result of one encoder run, able to outlive the encoder. When setup_rc is nonzero the
// remaining fields keep their initial values, so callers must check it before they look at packets
// or sizes.
struct Encoded {
  int32_t setup_rc = 0;
  int32_t run_rc = 0;  // first failure of the analysis calls
  vorbis_info info{};  // a copy of the numbers (no set-up record)
  // Stored separately because they are read through the set-up record, which the copied info above
  // no longer has.
  int32_t block_sizes[2] = {0, 0};
  std::vector<DemuxedPacket> packets;  // as the encoder gave them, headers first
  std::vector<unsigned char> ogg;      // the paged stream
};

void keep(Encoded &e, const ogg_packet &op) {
  DemuxedPacket p;
  // An ogg_packet only points at its payload. The bytes are copied here because encode_with tears
  // the encoder down before its caller looks at them.
  p.bytes.assign(op.payload, op.payload + op.size);
  p.is_first = op.is_first;
  p.is_last = op.is_last;
  p.granule = op.granule;
  p.sequence = op.sequence;
  e.packets.push_back(std::move(p));
}

void put_page(Encoded &e, const ogg_page &og) {
  // Header and body are separate memory areas in an ogg_page; written one after the other they
  // form the page as it stands in a file. They are copied at once because the next page call on
  // the stream may reuse the memory.
  e.ogg.insert(e.ogg.end(), og.header_ptr, og.header_ptr + og.header_size);
  e.ogg.insert(e.ogg.end(), og.body_ptr, og.body_ptr + og.body_size);
}

// Uses the one-call forms, which choose the template and freeze the set-up together. The tests
// that look at the state between those steps call the separate setup functions themselves.
int32_t set_up(vorbis_info *vi, const Request &r) {
  return r.managed ? vorbis_encode_init(vi, r.channels, r.rate, r.max_bitrate, r.nominal_bitrate, r.min_bitrate)
                   : vorbis_encode_init_vbr(vi, r.channels, r.rate, r.quality);
}

// Encodes the signal, handing it over in chunks of `chunk` samples. With
// `direct` (unmanaged only) packets come from vorbis_analysis itself instead
// of the bitrate manager. `observe` sees the state after every block.
template <class Observe>
Encoded encode_with(const Request &r, const Signal &pcm, size_t chunk, bool direct, Observe observe) {
  Encoded e;
  vorbis_info vi;
  vorbis_info_init(&vi);
  e.setup_rc = set_up(&vi, r);
  if (e.setup_rc) {
    vorbis_info_clear(&vi);
    return e;
  }
  e.info = vi;
  // vi is cleared at the end of this function and takes its set-up record with it, so the copy
  // must not keep a pointer to that record.
  e.info.setup = nullptr;
  e.block_sizes[0] = vorbis_info_blocksize(&vi, 0);
  e.block_sizes[1] = vorbis_info_blocksize(&vi, 1);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "TITLE", "oracle");
  vorbis_dsp_context vd;
  vorbis_block vb;
  EXPECT_EQ(vorbis_analysis_init(&vd, &vi), 0);
  vorbis_block_init(&vd, &vb);
  ogg_stream_context os;
  ogg_stream_init(&os, 0x5eed);
  ogg_packet h[3];
  EXPECT_EQ(vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]), 0);
  // The headers enter the same two outputs as audio: the packet list, where they take places 0 to
  // 2, and the Ogg stream. This is why loops over audio packets start at index 3 throughout.
  for (auto &p : h) {
    keep(e, p);
    ogg_stream_packetin(&os, &p);
  }
  // A flush, unlike pageout, puts out a page even when it is not full. Doing it before the first
  // audio packet ends the header pages, so audio starts on a fresh page as the Ogg mapping of
  // Vorbis demands.
  ogg_page og;
  while (ogg_stream_flush(&os, &og) > 0) put_page(e, og);

  // Takes every block that the samples written so far allow and turns each into packets and pages.
  // It must run after each write and once more after the end mark; the first failure is kept in
  // run_rc and stops both this loop and the feeding loop.
  auto drain = [&]() {
    while (!e.run_rc && vorbis_analysis_blockout(&vd, &vb) == 1) {
      ogg_packet op;
      if (direct) {
        // On this path the packet comes straight from the analysis call, and the bitrate manager
        // never sees the block.
        e.run_rc = vorbis_analysis(&vb, &op);
        if (e.run_rc) break;
        keep(e, op);
        ogg_stream_packetin(&os, &op);
      } else {
        // Without a packet argument the analysis leaves its result in the block. The block then
        // goes to the bitrate manager, and the packets are fetched from the DSP context until none
        // is left.
        e.run_rc = vorbis_analysis(&vb, nullptr);
        if (!e.run_rc) e.run_rc = vorbis_bitrate_addblock(&vb);
        while (!e.run_rc && vorbis_bitrate_flushpacket(&vd, &op) == 1) {
          keep(e, op);
          ogg_stream_packetin(&os, &op);
        }
      }
      while (ogg_stream_pageout(&os, &og) > 0) put_page(e, og);
      observe(vd, vb);
    }
  };
  // The first channel's length stands for all of them, so every channel of the signal must be
  // equally long.
  const size_t n = pcm.empty() ? 0 : pcm[0].size();
  for (size_t at = 0; at < n && !e.run_rc; at += chunk) {
    // The last chunk is cut to what remains: 5003 samples in chunks of 4096 go over as 4096 and
    // 907. The chunk size must be above zero, or the loop would not advance.
    size_t k = std::min(chunk, n - at);
    // The pointers are asked for again before each write, since the encoder may move its buffer as
    // it consumes blocks. The samples count only once vorbis_analysis_wrote has been told their
    // number.
    float **buf = vorbis_analysis_buffer(&vd, (int32_t)k);
    for (int c = 0; c < r.channels; c++) memcpy(buf[c], pcm[(size_t)c].data() + at, k * sizeof(float));
    e.run_rc = vorbis_analysis_wrote(&vd, (int32_t)k);
    drain();
  }
  // Writing zero samples marks the end of the input. Only then can the encoder release the blocks
  // it held back and mark the last packet, so the drain that follows is needed even for an empty
  // signal.
  if (!e.run_rc) e.run_rc = vorbis_analysis_wrote(&vd, 0);
  drain();
  while (ogg_stream_flush(&os, &og) > 0) put_page(e, og);
  // Taken down in the reverse order of the set-up: the block was made from the DSP context and
  // that context from the info, so the info goes last.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return e;
}

Encoded encode(const Request &r, const Signal &pcm, size_t chunk = 4096, bool direct = false) {
  return encode_with(r, pcm, chunk, direct, [](vorbis_dsp_context &, vorbis_block &) {});
}

// ---------------------------------------------------------------- decoding

struct Mem {
  // Borrowed, not owned: the byte vector must stay alive and unchanged while a reader uses this
  // source.
  const std::vector<unsigned char> *data;
  size_t pos = 0;
};
size_t mem_read(void *buf, size_t size, size_t count, void *src) {
  Mem *m = static_cast<Mem *>(src);
  // This subtraction cannot wrap, because reading and seeking both keep pos between zero and the
  // size of the data.
  size_t want = size * count, left = m->data->size() - m->pos;
  size_t n = std::min(want, left);
  if (n) memcpy(buf, m->data->data() + m->pos, n);
  m->pos += n;
  // Like fread, returns whole items while the position moves by bytes. With items of 4 bytes, 3
  // wanted and 10 bytes left, 10 bytes are copied and 2 is returned. An item size of zero returns
  // 0 and avoids the division.
  return size ? n / size : 0;
}
int32_t mem_seek(void *src, int64_t off, int32_t whence) {
  Mem *m = static_cast<Mem *>(src);
  // The values follow SEEK_SET and SEEK_CUR, and anything else counts from the end. A target equal
  // to the size is allowed, since readers seek there to learn the length; a target outside the
  // data returns -1 and leaves the position alone.
  int64_t base = whence == 0 ? 0 : whence == 1 ? (int64_t)m->pos : (int64_t)m->data->size();
  if (base + off < 0 || base + off > (int64_t)m->data->size()) return -1;
  m->pos = (size_t)(base + off);
  return 0;
}
int32_t mem_tell(void *src) { return (int32_t) static_cast<Mem *>(src)->pos; }

// Reads the whole stream through the file interface. If opening fails, rc carries the code and
// total is not written, so the caller has to give it a starting value.
DecodedAudio decode_file_reader(const std::vector<unsigned char> &file, int64_t *total) {
  DecodedAudio out;
  Mem m{&file};
  ov_file vf;
  // There is no close callback, because the bytes belong to the caller.
  ov_io_callbacks cb = {mem_read, mem_seek, nullptr, mem_tell};
  out.rc = ov_open_callbacks(&m, &vf, nullptr, 0, cb);
  if (out.rc) return out;
  vorbis_info *vi = ov_info(&vf, -1);
  out.channels = vi->channels;
  out.rate = vi->rate;
  out.pcm.resize((size_t)vi->channels);
  *total = ov_pcm_total(&vf, -1);
  for (;;) {
    float **pcm;
    int32_t n = ov_read_float(&vf, &pcm, 4096, nullptr);
    // A gap neither ends the reading nor sets rc. If samples were lost with it, the length
    // comparison in check_stream has to show it.
    if (n == VB_ERR_GAP) continue;
    if (n < 0) {
      out.rc = n;
      break;
    }
    if (n == 0) break;
    for (int32_t c = 0; c < out.channels; c++) out.pcm[(size_t)c].insert(out.pcm[(size_t)c].end(), pcm[c], pcm[c] + n);
  }
  ov_clear(&vf);
  return out;
}

#ifdef ZYN_HAVE_STB_VORBIS
DecodedAudio decode_peer(const std::vector<unsigned char> &file) {
  DecodedAudio out;
  int err = 0;
  stb_vorbis *v = stb_vorbis_open_memory(file.data(), (int)file.size(), &err, nullptr);
  if (!v) {
    // Moves the peer's error number far below zero, so that an open failure always gives a nonzero
    // rc: error 1 becomes -1001.
    out.rc = -1000 - err;
    return out;
  }
  stb_vorbis_info info = stb_vorbis_get_info(v);
  out.channels = info.channels;
  out.rate = (int32_t)info.sample_rate;
  out.pcm.resize((size_t)info.channels);
  for (;;) {
    int ch = 0;
    float **pcm = nullptr;
    int n = stb_vorbis_get_frame_float(v, &ch, &pcm);
    // The loop ends without setting rc, so a decode that stops early is noticed only through the
    // sample counts compared in check_stream.
    if (n <= 0) break;
    for (int c = 0; c < ch; c++) out.pcm[(size_t)c].insert(out.pcm[(size_t)c].end(), pcm[c], pcm[c] + n);
  }
  stb_vorbis_close(v);
  return out;
}
#endif

// Compares only the part both signals have, and two signals without a common part differ by 0.
// Callers therefore check the lengths separately.
float max_difference(const std::vector<float> &a, const std::vector<float> &b) {
  float d = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); i++) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

// Ratio of signal energy to error energy in decibels over the common length. An error half as
// large as the signal everywhere gives 10 * log10(4), about 6 dB.
double snr_db(const std::vector<float> &ref, const std::vector<float> &got) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < std::min(ref.size(), got.size()); i++) {
    sig += (double)ref[i] * ref[i];
    err += ((double)ref[i] - got[i]) * ((double)ref[i] - got[i]);
  }
  // Equal signals, or no samples at all, would divide by zero; 300 dB stands above every threshold
  // used here. A silent reference with some error gives minus infinity instead and so fails a
  // threshold.
  if (err == 0) return 300;
  return 10 * log10(sig / err);
}

// Runs the stream through the three decoders and checks what every stream
// must satisfy; returns the codec's own decode.
DecodedAudio check_stream(const Encoded &e, int channels, int32_t rate, int64_t length) {
  SCOPED_TRACE(testing::Message() << channels << " ch, " << rate << " Hz, " << length << " samples");
  // Returned whenever the checks cannot go on. Its pcm has no channels, which is how callers see
  // that there is nothing to compare.
  DecodedAudio none;
  EXPECT_EQ(e.run_rc, 0);
  // The ASSERT macros return without a value and cannot be used in a function that returns audio,
  // so an EXPECT followed by a plain return takes their place.
  if (e.run_rc) return none;
  // Packets: three headers, then audio numbered from 3 with granules that
  // never fall and end at the input length on the one last packet.
  EXPECT_GE(e.packets.size(), 4u);
  if (e.packets.size() < 4) return none;
  EXPECT_TRUE(e.packets[0].is_first);
  EXPECT_EQ(e.packets[3].sequence, 3);
  for (size_t i = 3; i < e.packets.size(); i++) {
    EXPECT_FALSE(e.packets[i].is_first) << "packet " << i;
    EXPECT_EQ(e.packets[i].sequence, (int64_t)i) << "packet " << i;
    // Demands the last mark on the final packet and its absence on all others in one comparison.
    EXPECT_EQ(e.packets[i].is_last != 0, i + 1 == e.packets.size()) << "packet " << i;
    if (i > 3) {
      EXPECT_GE(e.packets[i].granule, e.packets[i - 1].granule) << "packet " << i;
    }
  }
  // Blocks rarely end exactly where the input does. The last granule tells decoders how many
  // samples to keep, so it must be the input length; an empty signal still has one audio packet,
  // with granule 0.
  EXPECT_EQ(e.packets.back().granule, length);

  // The codec decodes what comes back out of the Ogg pages rather than the packets as kept, so the
  // paging is tested along with the encoding.
  std::vector<DemuxedPacket> paged = demux_ogg(e.ogg);
  EXPECT_EQ(paged.size(), e.packets.size());
  DecodedAudio ours = decode_packets(paged);
  EXPECT_EQ(ours.rc, 0);
  EXPECT_EQ(ours.channels, channels);
  EXPECT_EQ(ours.rate, rate);
  // The loops below index by the expected channel count, so another count must stop here.
  if (ours.rc || ours.channels != channels) return none;
  for (int c = 0; c < channels; c++) {
    EXPECT_EQ((int64_t)ours.pcm[(size_t)c].size(), length) << "codec, channel " << c;
    for (float v : ours.pcm[(size_t)c]) {
      if (!std::isfinite(v)) {
        ADD_FAILURE() << "codec output not finite in channel " << c;
        // One report per channel is enough; a broken stream could otherwise produce a failure for
        // every sample.
        break;
      }
    }
  }

  // No length is negative, so a total that the reader never filled in cannot pass.
  int64_t total = -1;
  DecodedAudio reader = decode_file_reader(e.ogg, &total);
  EXPECT_EQ(reader.rc, 0);
  EXPECT_EQ(total, length);
  if (!reader.rc && reader.channels == channels) {
    for (int c = 0; c < channels; c++) {
      EXPECT_EQ((int64_t)reader.pcm[(size_t)c].size(), length) << "file reader, channel " << c;
      // The tolerance is a little over three steps of 16-bit audio (1/32768 is about 3.05e-5). It
      // leaves room for different arithmetic in the decoders, while a shift by even one sample
      // would exceed it on most signals here.
      EXPECT_LT(max_difference(reader.pcm[(size_t)c], ours.pcm[(size_t)c]), 1e-4f) << "file reader, channel " << c;
    }
  }

#ifdef ZYN_HAVE_STB_VORBIS
  DecodedAudio peer = decode_peer(e.ogg);
  EXPECT_EQ(peer.rc, 0);
  if (!peer.rc) {
    EXPECT_EQ(peer.channels, channels);
    EXPECT_EQ(peer.rate, rate);
    // The smaller count keeps the indices inside both results when the channel count has already
    // been reported as wrong.
    for (int c = 0; c < std::min(channels, peer.channels); c++) {
      EXPECT_EQ((int64_t)peer.pcm[(size_t)c].size(), length) << "peer, channel " << c;
      EXPECT_LT(max_difference(peer.pcm[(size_t)c], ours.pcm[(size_t)c]), 1e-4f) << "peer, channel " << c;
    }
  }
#endif
  return ours;
}

// ---------------------------------------------------------------- templates

// The template table: channel restriction, rate range, quality scale and
// bitrate scale (bits per second per channel), block sizes.
struct Template {
  // The index must equal the position in templates(), because expected_for and EveryTemplate use
  // it as a subscript. Even entries take only stereo; the odd entry after each takes any channel
  // count over the same rates.
  int index;
  bool stereo_only;
  int32_t rate_lo, rate_hi;
  std::vector<float> quality;
  // When present, it has as many points as the quality scale. A setting found on one scale can
  // therefore be used to interpolate in the other.
  std::vector<double> bitrate;  // empty: none
  // The first pair holds for settings below 1.0, the second from 1.0 upwards; expected_for makes
  // that choice.
  int32_t first_sizes[2], later_sizes[2];
};

// The digits give the number of intervals, one less than the number of points. A setting counts
// along these intervals, so on this scale it runs from 0 to just under 11.
const std::vector<float> kQ11 = {-0.1f, 0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
const std::vector<float> kQ3 = {-0.1f, 0.05f, 0.5f, 1.0f};
const std::vector<float> kQ2 = {-0.1f, 0.0f, 1.0f};

const std::vector<Template> &templates() {
  // The order matters, because neighbouring ranges share their ends and choose takes the first
  // match. Stereo at 40000 Hz fits entries 0 and 2 and gets 0. Each stereo entry also stands
  // before its general twin, which would accept stereo as well.
  static const std::vector<Template> t = {
      {0, true, 40000, 50000, kQ11,
       {22500, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 250001}, {512, 4096}, {256, 2048}},
      {1, false, 40000, 50000, kQ11,
       {32000, 48000, 60000, 70000, 80000, 86000, 96000, 110000, 120000, 140000, 160000, 240001}, {512, 4096}, {256, 2048}},
      {2, true, 26000, 40000, kQ11,
       {18000, 28000, 35000, 45000, 56000, 60000, 75000, 90000, 100000, 115000, 150000, 190000}, {512, 4096}, {256, 2048}},
      {3, false, 26000, 40000, kQ11,
       {30000, 42000, 52000, 64000, 72000, 78000, 86000, 92000, 110000, 120000, 140000, 190000}, {512, 4096}, {256, 2048}},
      {4, true, 19000, 26000, kQ3, {15000, 20000, 44000, 86000}, {1024, 1024}, {512, 1024}},
      {5, false, 19000, 26000, kQ3, {16000, 28000, 50000, 90000}, {1024, 1024}, {512, 1024}},
      {6, true, 15000, 19000, kQ3, {12000, 20000, 44000, 86000}, {1024, 1024}, {512, 1024}},
      {7, false, 15000, 19000, kQ3, {16000, 28000, 64000, 100000}, {1024, 1024}, {512, 1024}},
      {8, true, 9000, 15000, kQ2, {8000, 13000, 44000}, {512, 512}, {512, 512}},
      {9, false, 9000, 15000, kQ2, {12000, 20000, 50000}, {512, 512}, {512, 512}},
      {10, true, 8000, 9000, kQ2, {6000, 9000, 32000}, {512, 512}, {512, 512}},
      {11, false, 8000, 9000, kQ2, {8000, 14000, 42000}, {512, 512}, {512, 512}},
      {12, true, 50000, 200000, kQ11, {}, {512, 4096}, {256, 2048}},
      {13, false, 50000, 200000, kQ11, {}, {512, 4096}, {256, 2048}},
      {14, true, 0, 8000, kQ2, {}, {512, 512}, {512, 512}},
      {15, false, 0, 8000, kQ2, {}, {512, 512}, {512, 512}},
  };
  return t;
}

// The first template that takes the request (r per channel for bitrates),
// and the setting it gives; -1 when none does.
int choose(int channels, int32_t rate, double r, bool by_bitrate, double *setting) {
  for (const Template &t : templates()) {
    if (t.stereo_only && channels != 2) continue;
    if (rate < t.rate_lo || rate > t.rate_hi) continue;
    // Widening the scale's floats to double, just as the caller's float quality is widened, keeps
    // a value that lies on a scale point exactly equal to it.
    std::vector<double> scale = by_bitrate ? t.bitrate : std::vector<double>(t.quality.begin(), t.quality.end());
    // Being off the scale rules out only this template, and the search goes on. Stereo at 44100 Hz
    // with 260000 per channel is above the scale of entry 0, then above that of entry 1, and ends
    // with -1.
    if (scale.empty() || r < scale.front() || r > scale.back()) continue;
    size_t m = scale.size() - 1;
    // The top point has no interval above it, so it gets a setting just inside the last one:
    // 10.999 on a scale of 12 points.
    if (r == scale.back()) {
      *setting = (double)m - 0.001;
    } else {
      // Finds the interval that holds r; the range check above guarantees there is one. For 36000
      // per channel in entry 0 the interval is 32000 to 40000, so j is 1 and the setting 1 +
      // 4000/8000 = 1.5.
      size_t j = 0;
      while (!(scale[j] <= r && r < scale[j + 1])) j++;
      *setting = (float)j + (float)(r - scale[j]) / (float)(scale[j + 1] - scale[j]);
    }
    return t.index;
  }
  return -1;
}

// Takes the value at a fractional place: in {12000, 20000, 50000} the setting 1.5 gives 35000. A
// setting at or past the last point gives the last value, which also keeps the second subscript in
// range. It must not be negative.
double interpolate(const std::vector<double> &table, double s) {
  size_t i = (size_t)s;
  double f = s - (double)i;
  if (i + 1 >= table.size()) return table.back();
  return table[i] * (1 - f) + table[i + 1] * f;
}

struct Expected {
  int index = -1;
  double setting = 0;
  int32_t nominal = -1;
  int32_t sizes[2] = {0, 0};
};

// A second, independent calculation of what the encoder should select, against which its real
// choice is compared. An index of -1 means the request should be refused, and the other fields
// then keep their defaults.
Expected expected_for(const Request &r) {
  Expected x;
  if (r.managed) {
    // Picks the bitrate that selects the template: the nominal one if given, else the mean of both
    // limits, else 0.875 of the maximum, else the minimum. It covers all channels and is divided
    // by their number before the lookup.
    double sel = r.nominal_bitrate > 0                       ? r.nominal_bitrate
                 : r.max_bitrate > 0 && r.min_bitrate > 0    ? (r.max_bitrate + r.min_bitrate) / 2.0
                 : r.max_bitrate > 0                         ? 0.875 * r.max_bitrate
                                                             : r.min_bitrate;
    x.index = choose(r.channels, r.rate, sel / r.channels, true, &x.setting);
  } else {
    float q = r.quality + 0.0000001f;
    // Both 1.0 and 1.7 end up at 0.9999, which lies in the last interval and gives 10 + 0.0999/0.1
    // = 10.999. The quality lookup thus never meets the top point itself.
    if (q > 0.9999f) q = 0.9999f;
    x.index = choose(r.channels, r.rate, q, false, &x.setting);
  }
  if (x.index < 0) return x;
  const Template &t = templates()[(size_t)x.index];
  // A nominal bitrate in the request stands unchanged. Otherwise the bitrate scale is read at the
  // setting: quality 0.4 in stereo at 44100 Hz gives 5.0, so 64000 per channel and 128000 in all.
  // Without a bitrate scale it stays -1.
  if (r.managed && r.nominal_bitrate > 0)
    x.nominal = r.nominal_bitrate;
  else if (!t.bitrate.empty())
    x.nominal = (int32_t)(interpolate(t.bitrate, x.setting) * r.channels);
  const int32_t *sz = x.setting < 1.0 ? t.first_sizes : t.later_sizes;
  x.sizes[0] = sz[0];
  x.sizes[1] = sz[1];
  return x;
}

// ---------------------------------------------------------------- the table of streams

struct Case {
  int family;  // the stereo template of the rate family (0, 2, ..., 14)
  int32_t rate;
  int channels;
};

std::vector<Case> stream_cases() {
  // The ends and the middle of each family's rate range, as far as they
  // select that family (a shared end belongs to the family listed first).
  const int32_t rates[8][3] = {{40000, 45000, 50000}, {26000, 33000, 39999}, {19000, 22500, 25999},
                               {15000, 17000, 18999}, {9000, 12000, 14999}, {8000, 8500, 8999},
                               {50001, 125000, 200000}, {1000, 4000, 7999}};
  // Makes 8 families times 3 rates times 3 channel counts, 72 cases. Their order decides which
  // lengths and seeds a case gets in EveryTemplate, so inserting a case changes the signals of
  // those after it.
  std::vector<Case> out;
  for (int f = 0; f < 8; f++)
    for (int32_t rate : rates[f])
      for (int ch : {1, 2, 6}) out.push_back({2 * f, rate, ch});
  return out;
}

std::string case_name(const testing::TestParamInfo<Case> &info) {
  // GoogleTest wants unique names of letters, digits and underscores. Mono and six channels share
  // the odd template number, so the channel count at the end is what tells them apart, as in
  // t1_40000Hz_1ch and t1_40000Hz_6ch.
  return "t" + std::to_string(info.param.family + (info.param.channels == 2 ? 0 : 1)) + "_" +
         std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.channels) + "ch";
}

const int64_t kLengths[] = {0, 1, 63, 64, 65, 2047, 2048, 44100, 777, 5003, 12345};

class EveryTemplate : public testing::TestWithParam<Case> {};

// Every family at each rate with several qualities and (where the template
// has a bitrate scale) with managed bitrate: the template and setting the
// request selects, the block sizes and nominal bitrate in the header, and
// three decoders agreeing on streams of many lengths.
TEST_P(EveryTemplate, EncodesAndDecodesAlike) {
  const Case c = GetParam();
  // Recovers the position of this case in the list, since the parameter does not carry it. The
  // position varies length and noise from case to case yet stays the same on every run.
  size_t serial = 0;
  for (const Case &k : stream_cases()) {
    if (k.family == c.family && k.rate == c.rate && k.channels == c.channels) break;
    serial++;
  }
  struct Mode {
    bool managed;
    float quality;
  };
  // The quality of the managed entry is a placeholder that the encoder never receives.
  const Mode modes[] = {{false, -0.1f}, {false, 0.3f}, {false, 0.7f}, {false, 1.0f}, {true, 0}};
  for (size_t m = 0; m < sizeof modes / sizeof modes[0]; m++) {
    Request r;
    r.channels = c.channels;
    r.rate = c.rate;
    r.managed = modes[m].managed;
    r.quality = modes[m].quality;
    const int index = c.family + (c.channels == 2 ? 0 : 1);
    const Template &t = templates()[(size_t)index];
    if (r.managed) {
      if (t.bitrate.empty()) {
        // No bitrate scale: a bitrate request has no template.
        vorbis_info vi;
        vorbis_info_init(&vi);
        EXPECT_EQ(vorbis_encode_init(&vi, r.channels, r.rate, -1, 64000 * r.channels, -1), VB_ERR_UNSUPPORTED);
        EXPECT_EQ(vi.setup, nullptr);
        vorbis_info_clear(&vi);
        continue;
      }
      // Asks for the middle point of the template's scale, safely inside it: for entry 0 that is
      // point 6, 80000 per channel, so 160000 for stereo.
      r.nominal_bitrate = (int32_t)(t.bitrate[t.bitrate.size() / 2] * r.channels);
    }
    // The five modes of a case take neighbouring lengths and the next case starts five further on:
    // case 0 gets 0, 1, 63, 64, 65 and case 1 gets 2047, 2048, 44100, 777, 5003. As 5 and 11 have
    // no common factor, every mode meets every length.
    const int64_t length = kLengths[(serial * 5 + m) % (sizeof kLengths / sizeof kLengths[0])];
    SCOPED_TRACE(testing::Message() << (r.managed ? "managed " : "quality ") << (r.managed ? r.nominal_bitrate : r.quality)
                                    << ", " << length << " samples");
    Expected x = expected_for(r);
    // Checks the table in this test before the encoder is judged by it: the case must select the
    // template it was listed under.
    ASSERT_EQ(x.index, index);
    Signal pcm = music(c.channels, c.rate, length, (uint32_t)(serial + m));
    Encoded e = encode(r, pcm);
    ASSERT_EQ(e.setup_rc, 0);
    EXPECT_EQ(e.info.channels, c.channels);
    EXPECT_EQ(e.info.rate, c.rate);
    EXPECT_EQ(e.block_sizes[0], x.sizes[0]);
    EXPECT_EQ(e.block_sizes[1], x.sizes[1]);
    // The margin covers truncation and the float arithmetic behind the setting; for 128000 it is 2
    // + 12.8 bits per second. Templates without a bitrate scale must not announce a nominal rate
    // at all.
    if (x.nominal > 0)
      EXPECT_NEAR(e.info.nominal_bitrate, x.nominal, 2 + x.nominal * 1e-4);
    else
      EXPECT_LE(e.info.nominal_bitrate, 0);
    DecodedAudio ours = check_stream(e, c.channels, c.rate, length);
    // Beyond the first blocks the tones must come back recognisably.
    if (length >= 5000 && !ours.pcm.empty() && (r.managed || r.quality >= 0.3f)) {
      // More than 3 dB means the error has less than about half the energy of the signal. This
      // proves that the content is right without fixing how good the coding is.
      for (int ch = 0; ch < c.channels; ch++) {
        EXPECT_GT(snr_db(pcm[(size_t)ch], ours.pcm[(size_t)ch]), 3.0) << "channel " << ch;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, EveryTemplate, testing::ValuesIn(stream_cases()), case_name);

// Every length of the list through three set-ups, one of them managed and
// one with equal block sizes.
TEST(EncodeOracle, EveryLengthDecodesToItsLength) {
  Request stereo, mono8k, managed6;
  stereo.quality = 0.4f;
  mono8k.channels = 1, mono8k.rate = 8000, mono8k.quality = 0.5f;
  // Six times 80000 is exactly point 4 of the scale for any channel count at this rate, so the
  // request selects entry 1.
  managed6.channels = 6, managed6.rate = 48000, managed6.managed = true, managed6.nominal_bitrate = 6 * 80000;
  for (const Request *r : {&stereo, &mono8k, &managed6}) {
    for (int64_t length : kLengths) {
      Signal pcm = music(r->channels, r->rate, length, (uint32_t)length);
      // Chunks of 1000 do not line up with the power-of-two block sizes, so blocks have to be put
      // together across writes: 2047 samples arrive as 1000, 1000 and 47.
      Encoded e = encode(*r, pcm, 1000);
      ASSERT_EQ(e.setup_rc, 0);
      check_stream(e, r->channels, r->rate, length);
    }
  }
}

// PCM handed over one sample at a time, in odd chunks or all at once makes
// the same packets; unmanaged, vorbis_analysis gives the packets the bitrate
// manager passes on.
TEST(EncodeOracle, ChunkingAndPacketPathDoNotChangeTheStream) {
  Request r;
  r.quality = 0.2f;
  Signal pcm = music(2, 44100, 20000, 9);
  Encoded whole = encode(r, pcm, pcm[0].size());
  ASSERT_EQ(whole.setup_rc, 0);
  ASSERT_EQ(whole.run_rc, 0);
  for (size_t chunk : {(size_t)1, (size_t)7, (size_t)4095}) {
    SCOPED_TRACE(chunk);
    Encoded e = encode(r, pcm, chunk);
    // The counts must agree before the packets are compared one by one, or the subscripts could
    // run past the shorter list.
    ASSERT_EQ(e.packets.size(), whole.packets.size());
    for (size_t i = 3; i < e.packets.size(); i++) {
      EXPECT_EQ(e.packets[i].bytes, whole.packets[i].bytes) << "packet " << i;
      EXPECT_EQ(e.packets[i].granule, whole.packets[i].granule) << "packet " << i;
    }
  }
  // Takes the path on which vorbis_analysis fills the packet itself; the reference stream went
  // through the bitrate manager.
  Encoded direct = encode(r, pcm, 4096, true);
  ASSERT_EQ(direct.packets.size(), whole.packets.size());
  for (size_t i = 3; i < direct.packets.size(); i++) {
    EXPECT_EQ(direct.packets[i].bytes, whole.packets[i].bytes) << "packet " << i;
    EXPECT_EQ(direct.packets[i].is_last, whole.packets[i].is_last) << "packet " << i;
  }
}

// ---------------------------------------------------------------- set-up

TEST(EncodeSetup, TemplateAndSettingFollowTheRequest) {
  struct Row {
    const char *what;
    Request r;
    int index;
    double setting;
    int32_t nominal;
  };
  auto q = [](int ch, int32_t rate, float quality) {
    Request r;
    r.channels = ch, r.rate = rate, r.quality = quality;
    return r;
  };
  auto b = [](int ch, int32_t rate, int32_t max, int32_t nominal, int32_t min) {
    Request r;
    r.channels = ch, r.rate = rate, r.managed = true;
    r.max_bitrate = max, r.nominal_bitrate = nominal, r.min_bitrate = min;
    return r;
  };
  // Bitrates are halved for stereo before the lookup: 0.875 * 128000 gives 56000 per channel,
  // point 4; the mean of 160000 and 96000 gives 64000, point 5; 96000 alone gives 48000, point 3.
  // A nominal of -1 in a row means it is not checked.
  const Row rows[] = {
      {"quality 0.4 stereo", q(2, 44100, 0.4f), 0, 5.0, 128000},
      {"quality 1.0 is 0.9999", q(2, 44100, 1.0f), 0, 10.999, -1},
      {"quality above 1 is 0.9999", q(2, 44100, 1.7f), 0, 10.999, -1},
      {"mono at 44100 Hz", q(1, 44100, 0.4f), 1, 5.0, 86000},
      {"96 kHz stereo", q(2, 96000, 0.4f), 12, 5.0, -1},
      {"only a maximum: 0.875 of it", b(2, 44100, 128000, -1, -1), 0, 4.0, 112000},
      {"minimum and maximum: their mean", b(2, 44100, 160000, -1, 96000), 0, 5.0, 128000},
      {"only a minimum", b(2, 44100, -1, -1, 96000), 0, 3.0, 96000},
      {"a nominal rate wins", b(2, 44100, 300000, 112000, 20000), 0, 4.0, 112000},
      {"11025 Hz mono", q(1, 11025, 0.5f), 9, 1.5, 35000},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    vorbis_info vi;
    vorbis_info_init(&vi);
    // The separate setup call leaves the set-up unfrozen, so the chosen template and setting can
    // be read before vorbis_encode_setup_init turns them into the final numbers.
    int32_t rc = row.r.managed ? vorbis_encode_setup_managed(&vi, row.r.channels, row.r.rate, row.r.max_bitrate,
                                                             row.r.nominal_bitrate, row.r.min_bitrate)
                               : vorbis_encode_setup_vbr(&vi, row.r.channels, row.r.rate, row.r.quality);
    ASSERT_EQ(rc, 0);
    vorbis_highlevel_settings *hi = enc_highlevel(&vi);
    ASSERT_NE(hi, nullptr);
    EXPECT_EQ(hi->template_index, row.index);
    EXPECT_NEAR(hi->base_setting, row.setting, 1e-4);
    EXPECT_EQ(hi->managed, row.r.managed ? 1 : 0);
    // Holds the expectations written by hand against the calculation that the other tests rely on,
    // so that a mistake in expected_for shows here.
    Expected x = expected_for(row.r);
    EXPECT_EQ(x.index, row.index);
    EXPECT_NEAR(x.setting, row.setting, 1e-4);
    ASSERT_EQ(vorbis_encode_setup_init(&vi), 0);
    if (row.nominal > 0) {
      EXPECT_NEAR(vi.nominal_bitrate, row.nominal, 2);
    }
    if (row.r.managed) {
      // The limits must reach the info as they were asked for, including -1 for an absent one,
      // even when they were used to derive the selection rate.
      EXPECT_EQ(vi.max_bitrate, row.r.max_bitrate);
      EXPECT_EQ(vi.min_bitrate, row.r.min_bitrate);
    }
    vorbis_info_clear(&vi);
  }
}

TEST(EncodeSetup, RequestsWithoutTemplateAreRefusedAndInitClearsTheInfo) {
  struct Row {
    const char *what;
    int ch;
    int32_t rate;
    bool managed;
    float quality;
    int32_t max, nominal, min;
    int32_t rc;
  };
  // The bitrate rows from 96 kHz and 6 kHz meet only templates without a bitrate scale. 520000 for
  // stereo is 260000 per channel, above both 250001 and 240001. The last row fails differently, as
  // an argument error, because zero and -1 both count as no bitrate.
  const Row rows[] = {
      {"96 kHz stereo by bitrate", 2, 96000, true, 0, -1, 128000, -1, VB_ERR_UNSUPPORTED},
      {"96 kHz mono by bitrate", 1, 96000, true, 0, 200000, -1, -1, VB_ERR_UNSUPPORTED},
      {"6 kHz by bitrate", 1, 6000, true, 0, -1, 20000, -1, VB_ERR_UNSUPPORTED},
      {"quality below the scale", 2, 44100, false, -0.2f, 0, 0, 0, VB_ERR_UNSUPPORTED},
      {"rate above every range", 2, 200001, false, 0.5f, 0, 0, 0, VB_ERR_UNSUPPORTED},
      {"bitrate above the scale", 2, 44100, true, 0, -1, 2 * 260000, -1, VB_ERR_UNSUPPORTED},
      {"bitrate below the scale", 1, 44100, true, 0, -1, 20000, -1, VB_ERR_UNSUPPORTED},
      {"no bitrate at all", 2, 44100, true, 0, -1, -1, 0, VB_ERR_ARGUMENT},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (row.managed)
      EXPECT_EQ(vorbis_encode_setup_managed(&vi, row.ch, row.rate, row.max, row.nominal, row.min), row.rc);
    else
      EXPECT_EQ(vorbis_encode_setup_vbr(&vi, row.ch, row.rate, row.quality), row.rc);
    // Nothing chosen: freezing has no template to work from.
    EXPECT_EQ(vorbis_encode_setup_init(&vi), VB_ERR_ARGUMENT);
    vorbis_info_clear(&vi);

    // The one-call forms have a further duty on failure: they clear the info themselves, so
    // nothing of the refused request remains in it.
    vorbis_info_init(&vi);
    int32_t rc = row.managed ? vorbis_encode_init(&vi, row.ch, row.rate, row.max, row.nominal, row.min)
                             : vorbis_encode_init_vbr(&vi, row.ch, row.rate, row.quality);
    EXPECT_EQ(rc, row.rc);
    EXPECT_EQ(vi.setup, nullptr);
    EXPECT_EQ(vi.channels, 0);
    EXPECT_EQ(vi.rate, 0);
    vorbis_info_clear(&vi);
  }
  vorbis_info vi;
  vorbis_info_init(&vi);
  // An info that has seen no request at all is refused in the same way as one whose request
  // failed.
  EXPECT_EQ(vorbis_encode_setup_init(&vi), VB_ERR_ARGUMENT);
  vorbis_info_clear(&vi);
}

TEST(EncodeSetup, ControlRequestsLimitTheirArgumentsAndStopAtFreezing) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  ASSERT_EQ(vorbis_encode_setup_vbr(&vi, 2, 44100, 0.5f), 0);
  double d = 0;
  EXPECT_EQ(vorbis_encode_ctl(nullptr, VB_ENCODE_CTL_GET_LOWPASS, &d), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_encode_ctl(&vi, 0x7F0, &d), VB_ERR_UNSUPPORTED);
  // Lowpass limited to 2..99 kHz, impulse noise tune to -15..0 dB.
  struct Limit {
    int32_t set, get;
    double in, out;
  };
  const Limit limits[] = {{VB_ENCODE_CTL_SET_LOWPASS, VB_ENCODE_CTL_GET_LOWPASS, 1.0, 2.0},         {VB_ENCODE_CTL_SET_LOWPASS, VB_ENCODE_CTL_GET_LOWPASS, 150.0, 99.0},
                          {VB_ENCODE_CTL_SET_LOWPASS, VB_ENCODE_CTL_GET_LOWPASS, 12.5, 12.5},       {VB_ENCODE_CTL_SET_IMPULSE_NOISETUNE, VB_ENCODE_CTL_GET_IMPULSE_NOISETUNE, -20, -15},
                          {VB_ENCODE_CTL_SET_IMPULSE_NOISETUNE, VB_ENCODE_CTL_GET_IMPULSE_NOISETUNE, 3, 0},     {VB_ENCODE_CTL_SET_IMPULSE_NOISETUNE, VB_ENCODE_CTL_GET_IMPULSE_NOISETUNE, -4.5, -4.5}};
  for (const Limit &l : limits) {
    double v = l.in;
    EXPECT_EQ(vorbis_encode_ctl(&vi, l.set, &v), 0);
    // A value no request would return, so a read that reports success without writing anything
    // fails the comparison.
    d = -1234;
    EXPECT_EQ(vorbis_encode_ctl(&vi, l.get, &d), 0);
    EXPECT_DOUBLE_EQ(d, l.out) << "request 0x" << std::hex << l.set << " with " << l.in;
  }
  // Bad bitrate combinations change nothing.
  rate_manage2_args before, bad, after;
  // Zeroed first because the structures are compared with memcmp, which also looks at padding
  // bytes that the library need not write.
  memset(&before, 0, sizeof before);
  memset(&after, 0, sizeof after);
  ASSERT_EQ(vorbis_encode_ctl(&vi, VB_ENCODE_CTL_GET_RATE_MANAGE2, &before), 0);
  // The fields are, in order, active, minimum, maximum, reservoir, bias, average and damping. Each
  // row breaks a single rule; in the third the average is -1, meaning none, so that only the
  // crossed limits can cause the refusal.
  const rate_manage2_args refused[] = {
      {1, 100, 200, 4000, 0.2, 300, 1.5},  // average above the maximum
      {1, 100, 200, 4000, 0.2, 50, 1.5},   // average below the minimum
      {1, 300, 200, 4000, 0.2, -1, 1.5},   // minimum above the maximum
      {1, 100, 200, 4000, 0.2, 150, 0.0},  // no damping
      {1, 100, 200, -5, 0.2, 150, 1.5},    // negative reservoir
      {1, 100, 200, 4000, 1.5, 150, 1.5},  // bias above 1
      {1, 100, 200, 4000, -0.1, 150, 1.5}, // bias below 0
  };
  for (const rate_manage2_args &r : refused) {
    bad = r;
    EXPECT_EQ(vorbis_encode_ctl(&vi, VB_ENCODE_CTL_SET_RATE_MANAGE2, &bad), VB_ERR_ARGUMENT);
    // Reading the settings back after every refusal shows that the arguments are checked before
    // any of them is stored.
    ASSERT_EQ(vorbis_encode_ctl(&vi, VB_ENCODE_CTL_GET_RATE_MANAGE2, &after), 0);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
  }
  rate_manage2_args good = {1, 96, 192, 300000, 0.2, 128, 2.0};
  EXPECT_EQ(vorbis_encode_ctl(&vi, VB_ENCODE_CTL_SET_RATE_MANAGE2, &good), 0);
  ASSERT_EQ(vorbis_encode_ctl(&vi, VB_ENCODE_CTL_GET_RATE_MANAGE2, &after), 0);
  EXPECT_EQ(after.active, 1);
  EXPECT_EQ(after.minimum_kbps, 96);
  EXPECT_EQ(after.maximum_kbps, 192);
  EXPECT_EQ(after.average_kbps, 128);
  EXPECT_EQ(after.reservoir_bits, 300000);
  EXPECT_DOUBLE_EQ(after.damping, 2.0);

  // Frozen: setting requests are refused, reading ones still answer.
  double lp = 10.0;
  ASSERT_EQ(vorbis_encode_ctl(&vi, VB_ENCODE_CTL_SET_LOWPASS, &lp), 0);
  ASSERT_EQ(vorbis_encode_setup_init(&vi), 0);
  // Differs from the 10.0 set before freezing, so the read further down can tell whether the
  // refused request still changed something.
  lp = 5.0;
  EXPECT_EQ(vorbis_encode_ctl(&vi, VB_ENCODE_CTL_SET_LOWPASS, &lp), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_encode_ctl(&vi, VB_ENCODE_CTL_SET_IMPULSE_NOISETUNE, &lp), VB_ERR_ARGUMENT);
  EXPECT_EQ(vorbis_encode_ctl(&vi, VB_ENCODE_CTL_SET_RATE_MANAGE2, &good), VB_ERR_ARGUMENT);
  d = 0;
  EXPECT_EQ(vorbis_encode_ctl(&vi, VB_ENCODE_CTL_GET_LOWPASS, &d), 0);
  EXPECT_DOUBLE_EQ(d, 10.0);
  // The refusal goes by the low four bits of the number: 0x14 reads, yet is
  // refused with the setters, while 0x10 still answers.
  EXPECT_EQ(vorbis_encode_ctl(&vi, VB_ENCODE_CTL_GET_RATE_MANAGE2, &after), VB_ERR_ARGUMENT);
  rate_manage_args rm;
  memset(&rm, 0, sizeof rm);
  EXPECT_EQ(vorbis_encode_ctl(&vi, VB_ENCODE_CTL_GET_RATE_MANAGE, &rm), 0);
  EXPECT_EQ(rm.active, 1);
  // This older form reports bits per second where the newer one takes kilobits, so 96 becomes
  // 96000. The single average of 128 appears as both ends of the average range.
  EXPECT_EQ(rm.hard_minimum, 96000);
  EXPECT_EQ(rm.hard_maximum, 192000);
  EXPECT_EQ(rm.average_low, 128000);
  EXPECT_EQ(rm.average_high, 128000);
  // The reservoir is expressed here as time, its bits divided by the sample rate: 300000 / 44100,
  // about 6.8.
  EXPECT_DOUBLE_EQ(rm.hard_window, 300000.0 / 44100);
  vorbis_info_clear(&vi);
}

// ---------------------------------------------------------------- blocks

struct BlockWalk {
  std::vector<int32_t> sizes;   // per audio packet
  std::vector<int64_t> starts;  // decoded position of each packet's window centre
};

BlockWalk walk_blocks(const Encoded &e) {
  BlockWalk w;
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  std::vector<DemuxedPacket> packets = e.packets;
  // The headers must be read first: an audio packet names only its mode, and it takes the set-up
  // header to translate that into a block size.
  for (size_t i = 0; i < 3 && i < packets.size(); i++) {
    ogg_packet op = packets[i].view();
    EXPECT_EQ(vorbis_synthesis_headerin(&vi, &vc, &op), 0);
  }
  int64_t pos = 0;
  int32_t prev = 0;
  for (size_t i = 3; i < packets.size(); i++) {
    ogg_packet op = packets[i].view();
    int32_t n = vorbis_packet_blocksize(&vi, &op);
    // Neighbouring windows overlap so that their centres lie a quarter of each size apart: two
    // blocks of 2048 are 1024 apart, while 2048 followed by 256 gives 512 + 64 = 576. The first
    // block has no predecessor and stays at 0.
    if (prev) pos += prev / 4 + n / 4;
    w.sizes.push_back(n);
    w.starts.push_back(pos);
    prev = n;
  }
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return w;
}

TEST(EncodeBlocks, SteadySineStaysLongAndAClickGetsAShortBlock) {
  Request r;
  r.quality = 0.5f;
  {
    Encoded e = encode(r, sine(2, 44100, 3 * 44100, 440.0, 0.5));
    ASSERT_EQ(e.setup_rc, 0);
    BlockWalk w = walk_blocks(e);
    ASSERT_GT(w.sizes.size(), 4u);
    // The first block is left out, since the signal starting from nothing is itself a change that
    // may call for a short one.
    for (size_t i = 1; i < w.sizes.size(); i++) EXPECT_EQ(w.sizes[i], e.block_sizes[1]) << "block " << i;
  }
  {
    // Pure silence apart from one sample per channel, so nothing but the click can ask for short
    // blocks in the middle of the stream.
    Signal pcm(2, std::vector<float>(2 * 44100, 0.0f));
    const int64_t click = 44100;
    pcm[0][click] = 0.9f;
    pcm[1][click] = -0.7f;
    Encoded e = encode(r, pcm);
    ASSERT_EQ(e.setup_rc, 0);
    check_stream(e, 2, 44100, 2 * 44100);
    BlockWalk w = walk_blocks(e);
    ASSERT_GT(w.sizes.size(), 8u);
    bool short_near_click = false;
    size_t last_short = 0;
    for (size_t i = 0; i < w.sizes.size(); i++) {
      if (w.sizes[i] != e.block_sizes[0]) continue;
      last_short = i;
      // Near means that the centre of the short window lies within one long block, 2048 samples at
      // this quality, on either side of the click.
      if (std::llabs(w.starts[i] - click) <= e.block_sizes[1]) short_near_click = true;
    }
    EXPECT_TRUE(short_near_click);
    // Long blocks resume once the stretch has grown.
    EXPECT_LT(w.starts[last_short], click + 2 * e.block_sizes[1]);
    // The block before the last is checked because the end of the input may shape the last one
    // itself.
    EXPECT_EQ(w.sizes[w.sizes.size() - 2], e.block_sizes[1]);
  }
}

TEST(EncodeBlocks, EqualBlockSizesMakeEveryBlockShort) {
  for (int ch : {1, 2}) {
    Request r;
    r.channels = ch, r.rate = 8000, r.quality = 0.6f;
    Signal pcm = music(ch, 8000, 9000, 3);
    Encoded e = encode(r, pcm);
    ASSERT_EQ(e.setup_rc, 0);
    EXPECT_EQ(e.block_sizes[0], e.block_sizes[1]);
    check_stream(e, ch, 8000, 9000);
    // With both sizes at 512 there is no long block to choose, and the size read from every packet
    // has to show it.
    for (int32_t n : walk_blocks(e).sizes) EXPECT_EQ(n, 512);
  }
}

// ---------------------------------------------------------------- bitrate management

// Bits per second over stretches of the stream, from the audio packets and
// their granules.
std::vector<double> bitrate_per_stretch(const Encoded &e, int32_t rate, double seconds) {
  // A stretch ends at the first packet whose granule reaches its length, and the bytes are divided
  // by the time really covered. What follows the last full stretch is dropped. Only packet
  // payloads count, not the three headers or the Ogg pages.
  std::vector<double> out;
  double bytes = 0;
  int64_t from = 0, stretch = (int64_t)(seconds * rate);
  for (size_t i = 3; i < e.packets.size(); i++) {
    bytes += (double)e.packets[i].bytes.size();
    if (e.packets[i].granule - from >= stretch) {
      out.push_back(bytes * 8 / ((double)(e.packets[i].granule - from) / rate));
      from = e.packets[i].granule;
      bytes = 0;
    }
  }
  return out;
}

TEST(EncodeBitrate, AverageOnlyHoldsItsRateBeyondTheReservoir) {
  Request r;
  r.managed = true, r.nominal_bitrate = 128000;
  Signal pcm = music(2, 44100, 7 * 44100, 5);
  Encoded e = encode(r, pcm);
  ASSERT_EQ(e.setup_rc, 0);
  DecodedAudio ours = check_stream(e, 2, 44100, 7 * 44100);
  std::vector<double> rates = bitrate_per_stretch(e, 44100, 1.0);
  // Seven seconds may yield only six stretches, because each overruns its second by part of a
  // block and the remainder at the end is dropped.
  ASSERT_GE(rates.size(), 6u);
  // Here the test sets only a lower bound, 38400 bits per second, so that no second is starved to
  // pay for earlier ones.
  for (size_t s = 0; s < rates.size(); s++) EXPECT_GT(rates[s], 0.3 * r.nominal_bitrate) << "second " << s;
  // The last seconds still carry the signal.
  if (!ours.pcm.empty()) {
    // Compares only the last two seconds, where the reservoir's initial slack has long been used
    // up.
    std::vector<float> tail_in(pcm[0].end() - 2 * 44100, pcm[0].end());
    std::vector<float> tail_out(ours.pcm[0].end() - 2 * 44100, ours.pcm[0].end());
    EXPECT_GT(snr_db(tail_in, tail_out), 3.0);
  }
}

TEST(EncodeBitrate, MinimumAndMaximumAreHeld) {
  struct Row {
    const char *what;
    int32_t max, nominal, min;
    double amp;
  };
  const Row rows[] = {
      {"a high minimum on a quiet signal", -1, -1, 360000, 0.01},
      {"a low maximum on a loud signal", 96000, -1, -1, 0.9},
      {"minimum, average and maximum", 200000, 150000, 100000, 0.3},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Request r;
    r.managed = true, r.max_bitrate = row.max, r.nominal_bitrate = row.nominal, r.min_bitrate = row.min;
    Signal pcm = music(2, 44100, 6 * 44100, 11);
    for (auto &ch : pcm)
      for (float &v : ch) v = (float)(v * row.amp / 0.3);
    Encoded e = encode(r, pcm);
    ASSERT_EQ(e.setup_rc, 0);
    check_stream(e, 2, 44100, 6 * 44100);
    // Over the whole stream the reservoir (twice the selection rate) is the
    // only slack the limits leave.
    double selection = row.nominal > 0 ? row.nominal : row.max > 0 && row.min > 0 ? (row.max + row.min) / 2.0
                                                       : row.max > 0 ? 0.875 * row.max : row.min;
    // For the row with only a maximum the selection rate is 84000, so the slack is 168000 / 6 =
    // 28000 and the stream may reach 124000. For the high minimum it is 120000, which asks for at
    // least 240000.
    const double seconds = 6.0, slack = 2 * selection / seconds;
    // A stretch of 5.5 seconds fits once into six, so the result is a single average over nearly
    // the whole stream.
    std::vector<double> rates = bitrate_per_stretch(e, 44100, seconds - 0.5);
    ASSERT_EQ(rates.size(), 1u);
    if (row.min > 0) {
      EXPECT_GE(rates[0], row.min - slack);
    }
    if (row.max > 0) {
      EXPECT_LE(rates[0], row.max + slack);
    }
  }
}

// The running peak falls during silence instead of climbing, and a steady
// signal costs the same early and late in a long stream.
TEST(EncodeBitrate, PeakFallsInSilenceAndSteadySignalsKeepTheirCost) {
  Request r;
  r.quality = 0.5f;
  const int32_t rate = 44100;
  Signal pcm = music(2, rate, 3 * rate, 21);
  // Appends three seconds of digital silence to the three seconds of music; the test follows the
  // peak across that border.
  for (auto &ch : pcm) ch.resize(6 * rate, 0.0f);
  float peak_loud = -9999, peak_end = -9999;
  int64_t seen = 0;
  Encoded e = encode_with(r, pcm, 4096, false, [&](vorbis_dsp_context &vd, vorbis_block &) {
    vorbis_encoder_state *s = enc_state(&vd);
    if (!s) return;
    seen += 1;
    // Overwritten with every block up to the border, so it ends as the last peak before the
    // silence, while peak_end goes on to the final block.
    if (vd.granule <= 3 * rate) peak_loud = s->peak_amplitude;
    peak_end = s->peak_amplitude;
  });
  ASSERT_EQ(e.setup_rc, 0);
  ASSERT_GT(seen, 0);
  EXPECT_LE(peak_loud, 1.0f);
  EXPECT_GT(peak_loud, -60.0f);
  // About three seconds of silence at -6 dB per second.
  EXPECT_LT(peak_end, peak_loud - 10.0f);

  Signal steady = music(2, rate, 8 * rate, 4);
  Encoded s = encode(r, steady);
  ASSERT_EQ(s.setup_rc, 0);
  std::vector<double> rates = bitrate_per_stretch(s, rate, 2.0);
  ASSERT_GE(rates.size(), 3u);
  // Compares the last full stretch of two seconds with the first and allows a quarter of
  // difference.
  EXPECT_NEAR(rates[rates.size() - 1] / rates[0], 1.0, 0.25);
}

// ---------------------------------------------------------------- coupling

double correlation(const std::vector<float> &a, const std::vector<float> &b, size_t from) {
  // Normalised, so a change of level does not matter but the sign does: an inverted copy gives -1.
  // A silent signal gives 0 instead of a division by zero and so fails any positive threshold.
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = from; i < std::min(a.size(), b.size()); i++) ab += (double)a[i] * b[i], aa += (double)a[i] * a[i], bb += (double)b[i] * b[i];
  return aa > 0 && bb > 0 ? ab / sqrt(aa * bb) : 0;
}
double energy(const std::vector<float> &a, size_t from) {
  double e = 0;
  for (size_t i = from; i < a.size(); i++) e += (double)a[i] * a[i];
  // Mean energy per sample from the given start. If nothing lies beyond it, the sum is 0 and the
  // divisor 1, so the result is 0.
  return e / (double)(a.size() > from ? a.size() - from : 1);
}

// Left and right come back as left and right, with their signs, through the
// coupled templates at each stereo rate family.
TEST(EncodeCoupling, ChannelsDecodeWhereTheyWent) {
  struct Layout {
    const char *what;
    double left, right;  // gains of the one tone in each channel
    bool second_tone;    // the right channel carries a tone of its own
  };
  const Layout layouts[] = {{"left only", 0.5, 0, false},      {"right only", 0, 0.5, false},
                            {"in phase", 0.4, 0.4, false},     {"opposite phase", 0.4, -0.4, false},
                            {"louder right", 0.1, 0.5, false}, {"different tones", 0.4, 0.3, true}};
  // The six rates select entries 0, 2, 4, 6, 8 and 10, so each stereo template with a bitrate
  // scale is used once per quality.
  for (int32_t rate : {44100, 32000, 22050, 16000, 11025, 8000}) {
    for (float quality : {0.0f, 0.6f}) {
      for (const Layout &l : layouts) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, quality " << quality << ", " << l.what);
        const int64_t n = rate;  // one second
        Signal pcm(2, std::vector<float>((size_t)n));
        for (int64_t i = 0; i < n; i++) {
          double t = (double)i / rate;
          double a = sin(2 * kPi * 440 * t), b = sin(2 * kPi * 1230 * t);
          pcm[0][(size_t)i] = (float)(l.left * a);
          pcm[1][(size_t)i] = (float)(l.right * (l.second_tone ? b : a));
        }
        Request r;
        r.rate = rate, r.quality = quality;
        Encoded e = encode(r, pcm);
        ASSERT_EQ(e.setup_rc, 0);
        DecodedAudio d = check_stream(e, 2, rate, n);
        if (d.pcm.size() != 2) continue;
        // Leaves out the start of the stream, where the codec settles. At 8000 Hz this still keeps
        // 3904 of the 8000 samples.
        const size_t from = 4096;
        for (int c = 0; c < 2; c++) {
          double gain = c == 0 ? l.left : l.right;
          if (gain == 0) {
            // The silent channel may hold at most a hundredth of the other's energy, 20 dB below
            // it. Channels coming back swapped would turn the ratio round.
            EXPECT_LT(energy(d.pcm[(size_t)c], from), 1e-2 * energy(d.pcm[(size_t)(1 - c)], from)) << "channel " << c;
          } else {
            // A lost sign would give a value near -1, and two different tones swapped a value near
            // 0.
            EXPECT_GT(correlation(pcm[(size_t)c], d.pcm[(size_t)c], from), 0.9) << "channel " << c;
          }
        }
      }
    }
  }
}

// Spectra with almost nothing in them: the floor fit sees few lines or lines
// that share their position; the stream must still decode to finite PCM.
TEST(EncodeOracle, SparseSpectraDecode) {
  struct Row {
    const char *what;
    int32_t rate;
    double min_snr;  // dB; 0: out of band or below hearing
    // A plain function pointer is enough because none of the lambdas below captures anything; each
    // computes its sample from the position and channel alone.
    float (*sample)(int64_t i, int c);
  };
  const Row rows[] = {
      {"silence", 44100, 0, [](int64_t, int) { return 0.0f; }},
      {"DC", 44100, 10, [](int64_t, int c) { return c ? -0.5f : 0.5f; }},
      {"one impulse", 44100, 2, [](int64_t i, int) { return i == 3000 ? 1.0f : 0.0f; }},
      {"a faint tone", 44100, 5, [](int64_t i, int) { return (float)(1e-5 * sin(2 * kPi * 1000.0 * (double)i / 44100)); }},
      {"a tone near Nyquist", 22050, 0, [](int64_t i, int) { return (float)(0.3 * sin(kPi * 0.97 * (double)i)); }},
      {"faint noise", 8000, 0, [](int64_t i, int c) {
         // Builds a fresh generator state from position and channel, truncated to 32 bits, so each
         // sample is noise-like yet does not depend on the order in which samples are asked for.
         uint32_t s = (uint32_t)(i * 2654435761u + (uint32_t)c);
         return 1e-6f * noise(s);
       }},
      {"full-scale square", 16000, 10, [](int64_t i, int) { return (i / 40) % 2 ? 1.0f : -1.0f; }},
  };
  for (const Row &row : rows) {
    for (int ch : {1, 2}) {
      for (bool managed : {false, true}) {
        SCOPED_TRACE(testing::Message() << row.what << ", " << ch << " ch" << (managed ? ", managed" : ""));
        const int64_t n = 9000;
        Signal pcm((size_t)ch, std::vector<float>((size_t)n));
        for (int c = 0; c < ch; c++)
          for (int64_t i = 0; i < n; i++) pcm[(size_t)c][(size_t)i] = row.sample(i, c);
        Request r;
        r.channels = ch, r.rate = row.rate, r.quality = 0.1f;
        // The bitrate per channel has to lie on the scale of both the mono and the stereo
        // template: 80000 at 44100 Hz, 30000 at 22050 and 16000 Hz, 14000 at 8000 Hz. Otherwise
        // the set-up would be refused.
        if (managed) r.managed = true, r.nominal_bitrate = ch * (row.rate >= 40000 ? 80000 : row.rate >= 15000 ? 30000 : 14000);
        Encoded e = encode(r, pcm);
        ASSERT_EQ(e.setup_rc, 0);
        DecodedAudio d = check_stream(e, ch, row.rate, n);
        // What lies in the coded band comes back (nothing silently dropped).
        for (size_t c = 0; c < d.pcm.size(); c++) {
          // Rows marked 0 are only required to decode to the right length with finite values. If
          // check_stream gave up, d has no channels and this loop does not run.
          if (row.min_snr > 0) {
            EXPECT_GT(snr_db(pcm[c], d.pcm[c]), row.min_snr) << "channel " << c;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------- calls to refuse

TEST(EncodeCalls, OverLongWritesAndPacketsUnderManagementAreRefused) {
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "managed" : "unmanaged");
    vorbis_info vi;
    vorbis_info_init(&vi);
    ASSERT_EQ(managed ? vorbis_encode_init(&vi, 2, 44100, -1, 128000, -1) : vorbis_encode_init_vbr(&vi, 2, 44100, 0.4f), 0);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_context vd;
    vorbis_block vb;
    ASSERT_EQ(vorbis_analysis_init(&vd, &vi), 0);
    vorbis_block_init(&vd, &vb);
    ogg_packet h[3];
    ASSERT_EQ(vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]), 0);
    ogg_packet op;
    // Before any block has been added there is no packet to hand out, and this must be reported as
    // 0 rather than as an error.
    EXPECT_EQ(vorbis_bitrate_flushpacket(&vd, &op), 0);

    Signal pcm = music(2, 44100, 30000, 2);
    float **buf = vorbis_analysis_buffer(&vd, 100);
    ASSERT_NE(buf, nullptr);
    // The capacity may exceed the 100 samples asked for, so the smallest write that is too long is
    // derived from the room really left. Its refusal must not move the end of the stored samples.
    const int32_t end = vd.pcm_end, room = vd.pcm_capacity - vd.pcm_end;
    EXPECT_EQ(vorbis_analysis_wrote(&vd, room + 1), VB_ERR_ARGUMENT);
    EXPECT_EQ(vd.pcm_end, end);

    int64_t fed = 0, blocks = 0, packets = 0, last_granule = -1;
    bool refused_once = false;
    auto drain = [&]() {
      while (vorbis_analysis_blockout(&vd, &vb) == 1) {
        blocks++;
        ogg_packet probe;
        // Fills the packet with a pattern, so that anything the refused call writes into it shows
        // up in the comparison with the copy.
        memset(&probe, 0xA5, sizeof probe);
        ogg_packet untouched = probe;
        if (managed) {
          EXPECT_EQ(vorbis_analysis(&vb, &probe), VB_ERR_ARGUMENT);
          EXPECT_EQ(memcmp(&probe, &untouched, sizeof probe), 0);
          refused_once = true;
          // The refusal must leave the block usable: the same block is analysed again without a
          // packet argument and goes on through the bitrate manager.
          EXPECT_EQ(vorbis_analysis(&vb, nullptr), 0);
          EXPECT_EQ(vorbis_bitrate_addblock(&vb), 0);
        } else {
          EXPECT_EQ(vorbis_analysis(&vb, nullptr), 0);
          EXPECT_EQ(vorbis_bitrate_addblock(&vb), 0);
          // A second block before the first is flushed is refused.
          EXPECT_EQ(vorbis_bitrate_addblock(&vb), -1);
        }
        while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
          packets++;
          last_granule = op.granule;
        }
        // Once its packet has been fetched the manager is empty again, which is what lets the next
        // block be added.
        EXPECT_EQ(vorbis_bitrate_flushpacket(&vd, &op), 0);
      }
    };
    while (fed < 30000) {
      int32_t k = (int32_t)std::min<int64_t>(3000, 30000 - fed);
      // Asks for the buffer anew; the 100 samples requested earlier were never reported as written
      // and so do not belong to the stream.
      buf = vorbis_analysis_buffer(&vd, k);
      for (int c = 0; c < 2; c++) memcpy(buf[c], pcm[(size_t)c].data() + fed, (size_t)k * sizeof(float));
      ASSERT_EQ(vorbis_analysis_wrote(&vd, k), 0);
      fed += k;
      drain();
    }
    ASSERT_EQ(vorbis_analysis_wrote(&vd, 0), 0);
    drain();
    // Every block must yield exactly one packet, with or without management.
    EXPECT_EQ(packets, blocks);
    // The refused write added nothing: the stream ends at the samples given.
    EXPECT_EQ(last_granule, 30000);
    if (managed) {
      EXPECT_TRUE(refused_once);
    }
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
  }
}

}  // namespace
