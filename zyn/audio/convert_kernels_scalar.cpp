// The reference conversion kernels: one sample or frame at a time.
#include <cstring>

#include "zyn/audio/convert_kernels.h"

namespace zyn::audio {

namespace {

// These tests depend on the order of CvtKind: the two 8-bit kinds first, then little-endian, then
// big-endian. Reordering the enum breaks them.
constexpr bool is16(int kind) { return kind >= kU16LE; }
constexpr bool is_be(int kind) { return kind >= kU16BE; }
constexpr bool is_signed(int kind) { return kind == kS8 || kind == kS16LE || kind == kS16BE; }

// Gives the raw 16 bits as 0..65535; callers that need a signed sample cast the result to int16_t
// themselves.
inline int read16(const uint8_t *p, bool be) { return be ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]; }
inline void write16(uint8_t *p, int v, bool be) {
  if (be) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}

// A sample as a signed value centred on zero, and back with the bias and
// wrap-around.
template <int Kind>
inline int read_centred(const uint8_t *p) {
  if (is16(Kind)) {
    int v = read16(p, is_be(Kind));
    return is_signed(Kind) ? static_cast<int16_t>(v) : v - 32768;
  }
  return is_signed(Kind) ? static_cast<int8_t>(p[0]) : p[0] - 128;
}
template <int Kind>
inline void write_centred(uint8_t *p, int v) {
  // Values out of range wrap instead of clamping: with kS16LE, 32768 is stored as 0x8000 and reads
  // back as -32768.
  if (is16(Kind)) {
    if (!is_signed(Kind)) v += 32768;
    write16(p, v & 0xFFFF, is_be(Kind));
  } else {
    if (!is_signed(Kind)) v += 128;
    p[0] = static_cast<uint8_t>(v);
  }
}

void swap16(uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i, p += 2) {
    uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
  }
}

// Flipping the top bit adds 128 modulo 256, so one kernel converts in both directions: 0x80
// becomes 0x00 and back.
void sign8(uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) p[i] ^= 0x80;
}

// Hi is the offset of a sample's high byte: 1 for little-endian, 0 for big-endian.
template <int Hi>
void sign16(uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) p[2 * i + Hi] ^= 0x80;
}

template <int Hi>
void narrow(uint8_t *p, uint32_t n) {
  // Walking forwards is safe in place because the write at i never passes the read at 2 * i + Hi.
  for (uint32_t i = 0; i < n; ++i) p[i] = p[2 * i + Hi];
}

template <int Hi>
void widen(uint8_t *p, uint32_t n) {
  // Output outgrows input, so the walk runs from the end; forwards, sample 0 would overwrite
  // sample 1 before it was read. With n = 0 the loop body never runs.
  for (uint32_t i = n; i-- > 0;) {
    uint8_t b = p[i];
    p[2 * i + Hi] = b;
    p[2 * i + 1 - Hi] = 0;
  }
}

void dup8(uint8_t *p, uint32_t n) {
  for (uint32_t i = n; i-- > 0;) {
    uint8_t a = p[i];
    p[2 * i + 1] = a;
    p[2 * i] = a;
  }
}

void dup16(uint8_t *p, uint32_t n) {
  for (uint32_t i = n; i-- > 0;) {
    uint8_t a = p[2 * i], b = p[2 * i + 1];
    p[4 * i + 2] = a;
    p[4 * i + 3] = b;
    p[4 * i] = a;
    p[4 * i + 1] = b;
  }
}

// Stereo to four or six channels: the surround samples come from the centre
// c = L/2 + R/2 of the zero-centred values.
template <int Out, int Kind>
void expand(uint8_t *buf, uint32_t n) {
  constexpr int ss = is16(Kind) ? 2 : 1;
  for (uint32_t i = n; i-- > 0;) {
    const uint8_t *in = buf + i * 2 * ss;
    int l = read_centred<Kind>(in), r = read_centred<Kind>(in + ss);
    // Each half is truncated toward zero before the sum, so this is not (l + r) / 2: l = 3, r = 5
    // gives 1 + 2 = 3. The vector kernels round the same way.
    int c = l / 2 + r / 2;
    // The two differences swap places between sample sizes. For l = 100, r = 50, c is 75: 8-bit
    // output continues 25, -25, and 16-bit output -25, 25. Four channels leave out the two copies
    // of c.
    int s[6] = {l, r, ss == 1 ? l - c : r - c, ss == 1 ? r - c : l - c, c, c};
    uint8_t *out = buf + i * Out * ss;
    // From the last sample back, so that frame 0 may overlap its input.
    for (int k = Out - 1; k >= 0; --k) write_centred<Kind>(out + k * ss, s[k]);
  }
}

template <uint32_t InBytes, uint32_t OutBytes>
void keep(uint8_t *buf, uint32_t n) {
  // Source and destination can overlap, hence memmove: in keep<6, 4>, frame 1 moves from bytes 6-9
  // to bytes 4-7.
  for (uint32_t i = 0; i < n; ++i) std::memmove(buf + i * OutBytes, buf + i * InBytes, OutBytes);
}

template <int Kind>
void average(uint8_t *p, uint32_t n) {
  constexpr int ss = is16(Kind) ? 2 : 1;
  for (uint32_t i = 0; i < n; ++i) {
    int m;
    if (ss == 2) {
      int a = read16(p + 4 * i, is_be(Kind)), b = read16(p + 4 * i + 2, is_be(Kind));
      // Signed means divide, which rounds toward zero, where a shift would round down: -3 and 0
      // give -1, not -2. The sum is formed in int, so it cannot overflow.
      m = is_signed(Kind) ? (static_cast<int16_t>(a) + static_cast<int16_t>(b)) / 2 : (a + b) >> 1;
      write16(p + 2 * i, m & 0xFFFF, is_be(Kind));
    } else {
      int a = p[2 * i], b = p[2 * i + 1];
      m = is_signed(Kind) ? (static_cast<int8_t>(a) + static_cast<int8_t>(b)) / 2 : (a + b) >> 1;
      p[i] = static_cast<uint8_t>(m);
    }
  }
}

template <uint32_t FS>
void rate_double(uint8_t *buf, uint32_t n) {
  for (uint32_t i = n; i-- > 0;) {
    // The frame is copied aside because frame 0's second write lands on its own input, and memcpy
    // must not be given overlapping ranges.
    uint8_t frame[FS];
    std::memcpy(frame, buf + i * FS, FS);
    std::memcpy(buf + (2 * i + 1) * FS, frame, FS);
    std::memcpy(buf + 2 * i * FS, frame, FS);
  }
}

template <uint32_t FS>
void rate_halve(uint8_t *buf, uint32_t n) {
  // n counts output frames. Frame 0 is already in place, so the loop starts at 1.
  for (uint32_t i = 1; i < n; ++i) std::memmove(buf + i * FS, buf + 2 * i * FS, FS);
}

// S16LE stereo to U8 mono: the high bytes with the sign flipped, averaged;
// Step 2 takes every other frame (the rate halved as well).
template <uint32_t Step>
void s16_stereo_to_u8_mono(uint8_t *buf, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t *f = buf + 4 * Step * i;
    // The low bytes are dropped before averaging, as in the separate filters. High bytes 0x10 and
    // 0x20 become 0x90 and 0xA0, whose mean is 0x98.
    buf[i] = static_cast<uint8_t>(((f[1] ^ 0x80) + (f[3] ^ 0x80)) >> 1);
  }
}

// U8 mono to S16LE stereo: the sign flipped, the byte on top, the sample in
// both channels; Repeat 2 writes each frame twice (the rate doubled).
template <uint32_t Repeat>
void u8_mono_to_s16_stereo(uint8_t *buf, uint32_t n) {
  for (uint32_t i = n; i-- > 0;) {
    // Read before the writes below, since for i = 0 the first of them clears buf[0]. An input of
    // 0xC0 becomes 0x40, giving the sample 0x4000.
    const uint8_t c = buf[i] ^ 0x80;
    uint8_t *out = buf + 4 * Repeat * i;
    for (uint32_t k = 0; k < 2 * Repeat; ++k) {
      out[2 * k] = 0;
      out[2 * k + 1] = c;
    }
  }
}

// Entries must follow CvtKind order, because a kernel id is its group's base plus the kind.
#define ZYN_CVT_KINDS(F) F<kU8>, F<kS8>, F<kU16LE>, F<kS16LE>, F<kU16BE>, F<kS16BE>
#define ZYN_CVT_EXPAND(OUT) expand<OUT, kU8>, expand<OUT, kS8>, expand<OUT, kU16LE>, expand<OUT, kS16LE>, \
                            expand<OUT, kU16BE>, expand<OUT, kS16BE>

// Indexed by CvtKernelId, so position alone ties a function to its id; a change to the enum needs
// the same change here and in the vector table.
const CvtKernel kTable[kCvtKernels] = {
    swap16, sign8, sign16<1>, sign16<0>, narrow<1>, narrow<0>, widen<1>, widen<0>, dup8, dup16,
    ZYN_CVT_EXPAND(4), ZYN_CVT_EXPAND(6),
    keep<6, 2>, keep<12, 4>, keep<6, 4>, keep<12, 8>, keep<4, 2>, keep<8, 4>,
    ZYN_CVT_KINDS(average),
    rate_double<1>, rate_double<2>, rate_double<4>, rate_double<6>, rate_double<8>, rate_double<12>,
    rate_halve<1>, rate_halve<2>, rate_halve<4>, rate_halve<6>, rate_halve<8>, rate_halve<12>,
    s16_stereo_to_u8_mono<1>, s16_stereo_to_u8_mono<2>, u8_mono_to_s16_stereo<1>, u8_mono_to_s16_stereo<2>,
};

}  // namespace

const CvtKernel *cvt_kernels_scalar() { return kTable; }

// The choice is made once, on the first call, and kept in a static whose initialisation is
// thread-safe. Levels that return null are passed over, and the scalar table comes last, so the
// result is never null.
const CvtKernel *cvt_kernels() {
  static const CvtKernel *const k = cvt_kernels_avx2()   ? cvt_kernels_avx2()
                                    : cvt_kernels_sse2() ? cvt_kernels_sse2()
                                                         : cvt_kernels_scalar();
  return k;
}

}  // namespace zyn::audio
