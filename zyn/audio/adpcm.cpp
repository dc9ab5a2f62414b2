// ADPCM decoding. Every block is checked against the format before it is
// read, so no read leaves the block and no write leaves the output.
#include "zyn/audio/adpcm.h"

#include <cstdlib>

#include "zyn/zyn_core.h"

namespace zyn::audio {

namespace {

// The largest value of a signed 32-bit int; alloc_output() refuses to produce more bytes than
// this.
constexpr uint32_t kMaxOutput = 0x7FFFFFFFu;

inline int16_t clamp16(int64_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Takes the pointer by reference and moves it two bytes on, so successive calls write successive
// samples. Bytes go out low first on any host.
inline void put16(uint8_t *&p, int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p += 2;
}

inline int16_t get16(const uint8_t *p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// Allocates the output for `blocks` blocks of `samples_per_block` frames.
bool alloc_output(uint32_t blocks, uint32_t samples_per_block, uint32_t channels, uint8_t **out,
                  uint32_t *out_len) {
  // Widened to 64 bits before multiplying, so that a large block count is caught by the limit
  // instead of wrapping to a small size. The 2 is the bytes per output sample.
  uint64_t bytes = static_cast<uint64_t>(blocks) * samples_per_block * channels * 2;
  if (bytes > kMaxOutput) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return false;
  }
  *out = static_cast<uint8_t *>(std::malloc(bytes ? static_cast<size_t>(bytes) : 1));
  if (!*out) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return false;
  }
  *out_len = static_cast<uint32_t>(bytes);
  // With no whole block this still succeeds, with a length of 0 and a one-byte buffer, because
  // malloc(0) may return null and look like a failure. On success the buffer passes to the caller.
  return true;
}

// ---- MS ADPCM -------------------------------------------------------------

struct MSState {
  // Index into the format's coefficient pairs; ms_adpcm_decode() checks that it is below 7 before
  // using it.
  uint8_t predictor;
  uint16_t delta;
  int16_t sample1, sample2;
};

// Step factors in 256ths, indexed by the raw nibble. Small codes shrink the step (230 / 256 is
// about 0.9) and large ones grow it; index 8, which stands for -8, triples it.
constexpr int kMSAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                              768, 614, 512, 409, 307, 230, 230, 230};

inline int16_t ms_nibble(MSState &s, const int16_t coef[2], int n) {
  // The sum needs 64 bits: two products of -32768 by -32768 add up to 2^31, one more than an
  // int32_t can hold.
  int64_t pred = (static_cast<int64_t>(s.sample1) * coef[0] + static_cast<int64_t>(s.sample2) * coef[1]) / 256;
  int signed_n = n >= 8 ? n - 16 : n;
  // Uses the step as it was before this nibble; the new step applies from the next one. With a
  // prediction of 100 and a delta of 16, nibble 15 means -1 and gives 84, while nibble 7 gives
  // 212.
  int16_t v = clamp16(pred + static_cast<int64_t>(signed_n) * s.delta);
  uint32_t delta = static_cast<uint32_t>(s.delta) * static_cast<uint32_t>(kMSAdapt[n]) / 256;
  // The floor keeps the step from shrinking to 0, where it would stay for good. From 16, nibble 15
  // gives 16 * 230 / 256 = 14, raised to 16; nibble 7 gives 38.
  if (delta < 16) delta = 16;
  s.delta = static_cast<uint16_t>(delta > 0xFFFF ? 0xFFFF : delta);
  s.sample2 = s.sample1;
  s.sample1 = v;
  return v;
}

// ---- IMA ADPCM ------------------------------------------------------------

constexpr int16_t kIMAStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Bit 3 of the nibble is only the sign, so both halves are the same. Magnitudes 0 to 3 move one
// step size down, and 4 to 7 move two to eight up.
constexpr int kIMAIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct IMAState {
  int32_t sample;
  int32_t index;  // 0 ... 88
};

inline int16_t ima_nibble(IMAState &s, int n) {
  // Branch-free: the nibbles of real data are close to random.
  const int step = kIMAStep[s.index];
  // Adds step / 8, then step, step / 2 and step / 4 for bits 2, 1 and 0. Negating a bit gives a
  // mask of all ones or zero, which keeps or drops its term. With step 7, nibble 5 gives 0 + 7 + 0
  // + 1 = 8.
  int diff = (step >> 3) + (step & -((n >> 2) & 1)) + ((step >> 1) & -((n >> 1) & 1)) +
             ((step >> 2) & -(n & 1));
  // neg is -1 when the sign bit is set, and flipping all bits and adding 1 negates diff; with neg
  // 0 it is unchanged. Nibble 13 at step 7 thus gives -8.
  const int neg = -((n >> 3) & 1);
  diff = (diff ^ neg) - neg;
  // |diff| < 2 * 32767, so the sum fits easily.
  int v = s.sample + diff;
  v = v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
  s.sample = v;
  int idx = s.index + kIMAIndex[n];
  // The step table has 89 entries, so the index is held to 0 ... 88 for the next lookup.
  s.index = idx < 0 ? 0 : (idx > 88 ? 88 : idx);
  return static_cast<int16_t>(v);
}

// Bytes of nibble data per IMA block after the headers: groups of four
// bytes per channel, each group eight samples.
inline uint32_t ima_groups(uint32_t samples_per_block) { return (samples_per_block - 1 + 7) / 8; }

}  // namespace

bool ms_adpcm_check(const WavFormat &fmt) {
  if (fmt.channels < 1 || fmt.channels > 2) {
    ZYN_SetError("MS ADPCM decoder can only handle %d channels", 2);
    return false;
  }
  // Seven header bytes per channel: one for the predictor and two each for delta, sample1 and
  // sample2.
  const uint32_t ch = fmt.channels, header = 7 * ch;
  // The header already holds two samples, and the decoder computes samplesperblock - 2 without a
  // sign, so fewer than 2 would wrap. The second test also rules out a blockalign of 0, by which
  // the decoder divides.
  if (fmt.samplesperblock < 2 || fmt.blockalign < header) {
    ZYN_SetError("Invalid MS_ADPCM block layout");
    return false;
  }
  // One nibble per remaining sample, rounded up to whole bytes. Mono with 500 samples needs 498 /
  // 2 = 249 bytes, which with the 7 of the header fills a block of 256.
  const uint32_t nibble_bytes = ((fmt.samplesperblock - 2u) * ch + 1) / 2;
  if (header + nibble_bytes > fmt.blockalign) {
    ZYN_SetError("Invalid MS_ADPCM block layout");
    return false;
  }
  return true;
}

bool ima_adpcm_check(const WavFormat &fmt) {
  if (fmt.channels < 1 || fmt.channels > 2) {
    ZYN_SetError("IMA ADPCM decoder can only handle %d channels", 2);
    return false;
  }
  const uint32_t ch = fmt.channels;
  // Each channel needs a 4-byte header and 4 bytes per group of eight samples. Mono with 505
  // samples has 504 / 8 = 63 groups, so 4 + 252 = 256 bytes. A count of 0 is refused because the
  // decoder subtracts 1 from it.
  if (fmt.samplesperblock < 1 || fmt.blockalign < 4 * ch ||
      4 * ch + ima_groups(fmt.samplesperblock) * 4 * ch > fmt.blockalign) {
    ZYN_SetError("Invalid IMA ADPCM block layout");
    return false;
  }
  return true;
}

bool ms_adpcm_decode(const WavFormat &fmt, const uint8_t *in, uint32_t in_len, uint8_t **out,
                     uint32_t *out_len) {
  if (!ms_adpcm_check(fmt)) return false;
  const uint32_t ch = fmt.channels, spb = fmt.samplesperblock, align = fmt.blockalign;
  // Rounds down, so bytes after the last whole block are not decoded.
  const uint32_t blocks = in_len / align;
  if (!alloc_output(blocks, spb, ch, out, out_len)) return false;

  uint8_t *o = *out;
  for (uint32_t b = 0; b < blocks; ++b) {
    // Each block starts at its own multiple of align, so unused bytes at the end of the one before
    // are skipped.
    const uint8_t *p = in + static_cast<size_t>(b) * align;
    MSState st[2] = {};
    for (uint32_t c = 0; c < ch; ++c) {
      st[c].predictor = p[c];
      if (st[c].predictor >= 7) {
        std::free(*out);
        *out = nullptr;
        ZYN_SetError("Invalid MS_ADPCM predictor index %d", static_cast<int>(st[c].predictor));
        return false;
      }
    }
    p += ch;
    // The header is grouped by field and not by channel: both predictors, then both deltas, and so
    // on. That is why each field has its own loop.
    for (uint32_t c = 0; c < ch; ++c, p += 2) st[c].delta = static_cast<uint16_t>(get16(p));
    for (uint32_t c = 0; c < ch; ++c, p += 2) st[c].sample1 = get16(p);
    for (uint32_t c = 0; c < ch; ++c, p += 2) st[c].sample2 = get16(p);
    // sample2 is the older of the two, so it goes out first.
    for (uint32_t c = 0; c < ch; ++c) put16(o, st[c].sample2);
    for (uint32_t c = 0; c < ch; ++c) put16(o, st[c].sample1);

    // Two samples per byte, high nibble first; in stereo the high nibble
    // belongs to the first channel and the low one to the second.
    uint32_t left = (spb - 2) * ch;
    // In mono, ch - 1 is 0 and both names refer to the same state, so the two nibbles of a byte
    // continue one channel in turn.
    MSState &hi = st[0], &lo = st[ch - 1];
    const int16_t *chi = fmt.coef[hi.predictor], *clo = fmt.coef[lo.predictor];
    while (left >= 2) {
      uint8_t byte = *p++;
      put16(o, ms_nibble(hi, chi, byte >> 4));
      put16(o, ms_nibble(lo, clo, byte & 0x0F));
      left -= 2;
    }
    // Only mono with an odd sample count gets here, since stereo always leaves an even number. The
    // low nibble of this last byte is not used.
    if (left) put16(o, ms_nibble(hi, chi, *p >> 4));
  }
  return true;
}

bool ima_adpcm_decode(const WavFormat &fmt, const uint8_t *in, uint32_t in_len, uint8_t **out,
                      uint32_t *out_len) {
  if (!ima_adpcm_check(fmt)) return false;
  const uint32_t ch = fmt.channels, spb = fmt.samplesperblock, align = fmt.blockalign;
  const uint32_t blocks = in_len / align;
  if (!alloc_output(blocks, spb, ch, out, out_len)) return false;

  const uint32_t frame_bytes = 2 * ch;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t *p = in + static_cast<size_t>(b) * align;
    // Output is addressed by block because the channels are stored apart in the input but
    // interleaved in the output.
    uint8_t *block_out = *out + static_cast<size_t>(b) * spb * frame_bytes;
    IMAState st[2] = {};
    for (uint32_t c = 0; c < ch; ++c, p += 4) {
      st[c].sample = get16(p);
      // Checked before it is stored, since ima_nibble() uses the index on the step table without a
      // test of its own.
      if (p[2] > 88) {
        std::free(*out);
        *out = nullptr;
        ZYN_SetError("Invalid IMA ADPCM step index %d", static_cast<int>(p[2]));
        return false;
      }
      st[c].index = p[2];
      uint8_t *o = block_out + 2 * c;
      // The header's sample is itself the block's first frame, which leaves spb - 1 to decode from
      // nibbles.
      put16(o, static_cast<int16_t>(st[c].sample));
    }
    // Groups of four bytes per channel, eight samples each, low nibble
    // first; the last group may run past the block's samples.
    const uint32_t samples = spb - 1;
    for (uint32_t done = 0; done < samples; done += 8) {
      const uint32_t count = samples - done < 8 ? samples - done : 8;
      // p moves by the full four bytes even when count is below 8; ima_adpcm_check() rounded the
      // groups up, so those bytes lie inside the block.
      for (uint32_t c = 0; c < ch; ++c, p += 4) {
        // The 1 skips the header's frame. In stereo, the second channel's group at done 8 starts
        // at byte 9 * 4 + 2 = 38 of the block's output.
        uint8_t *o = block_out + (1 + done) * frame_bytes + 2 * c;
        IMAState s = st[c];
        // put16() has already moved o by 2, so the step adds only the other channel's share: 0 in
        // mono and 2 in stereo.
        for (uint32_t k = 0; k < count; ++k, o += frame_bytes - 2) {
          // Nibble k lies in byte k / 2, in the high half when k is odd: k = 3 reads the upper
          // four bits of p[1].
          int n = (p[k >> 1] >> ((k & 1) * 4)) & 0x0F;
          put16(o, ima_nibble(s, n));
        }
        st[c] = s;
      }
    }
  }
  return true;
}

}  // namespace zyn::audio
