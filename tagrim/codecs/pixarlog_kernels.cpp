// PixarLog tables and row kernels: building the code tables, undoing the
// horizontal differencing of a code row while converting it to the
// application's samples, and the differencing of rows to be stored.
#include <cmath>
#include <cstring>

#include "tagrim/codecs/pixarlog.h"

namespace tagrim_pixarlog {

namespace {

struct Built {
  Tables t;
  Built() {
    const double linstep = std::exp(-5.0) * 0.004 * std::exp(1.0);
    t.linstep = linstep;
    for (int i = 0; i < kCodes; ++i) {
      double v = i < kLinearCodes ? i * linstep : std::exp(i * 0.004) * std::exp(-5.0);
      t.linear[i] = (float)v;
    }
    t.linear[kCodes] = t.linear[kCodes - 1];
    for (int i = 0; i <= kCodes; ++i) {
      double v16 = (double)t.linear[i] * 65535.0 + 0.5, v8 = (double)t.linear[i] * 255.0 + 0.5;
      t.linear16[i] = (uint16_t)(v16 > 65535.0 ? 65535 : (int)v16);
      t.linear8[i] = (uint8_t)(v8 > 255.0 ? 255 : (int)v8);
    }
    // Each code covers the values up to the geometric mean of it and the
    // next code's value.
    auto bound = [this](int j) { return (double)t.linear[j] * (double)t.linear[j + 1]; };
    int j = 0;
    for (int i = 0; i < kSmallFloats; ++i) {
      double x = i * linstep;
      if (x * x > bound(j) && j < kCodes - 1) ++j;
      t.from_small[i] = (uint16_t)j;
    }
    j = 0;
    for (int i = 0; i < 16384; ++i) {
      double x = i / 16383.0;
      while (x * x > bound(j) && j < kCodes - 1) ++j;
      t.from14[i] = (uint16_t)j;
    }
    j = 0;
    for (int i = 0; i < 256; ++i) {
      double x = i / 255.0;
      while (x * x > bound(j) && j < kCodes - 1) ++j;
      t.from8[i] = (uint16_t)j;
    }
  }
};

constexpr uint32_t kMask = kCodes - 1;

template <int Fmt>
inline void emit(const Tables &t, uint32_t c, uint8_t *out, size_t k) {
  if (Fmt == kFmt8) {
    out[k] = t.linear8[c & kMask];
  } else if (Fmt == kFmt11Log) {
    uint16_t v = (uint16_t)c;
    std::memcpy(out + 2 * k, &v, 2);
  } else if (Fmt == kFmt12) {
    int v = (int)(t.linear[c & kMask] * 2048.0f);
    int16_t w = (int16_t)(v > 3071 ? 3071 : v);
    std::memcpy(out + 2 * k, &w, 2);
  } else if (Fmt == kFmt16) {
    std::memcpy(out + 2 * k, &t.linear16[c & kMask], 2);
  } else {
    std::memcpy(out + 4 * k, &t.linear[c & kMask], 4);
  }
}

// Codes are summed without masking; the mask taken at each use gives the
// sum modulo 2048. With three or four samples a pixel the first pixel holds
// codes, with other counts the first two.
template <int Fmt, int S>
void acc_fixed(const Tables &t, const uint16_t *w, size_t n, uint8_t *out) {
  constexpr size_t kRaw = (S == 3 || S == 4) ? S : 2 * S;
  uint32_t c[S];
  size_t i = 0;
  for (; i < kRaw && i < n; ++i) {
    c[i % S] = w[i];
    emit<Fmt>(t, Fmt == kFmt11Log ? w[i] : w[i] & kMask, out, i);
  }
  for (; i + S <= n; i += S)
    for (int s = 0; s < S; ++s) {
      c[s] += w[i + s];
      emit<Fmt>(t, c[s] & kMask, out, i + s);
    }
  for (int s = 0; i < n; ++i, ++s) {
    c[s] += w[i];
    emit<Fmt>(t, c[s] & kMask, out, i);
  }
}

// Other sample counts: the first two pixels hold codes; the sums are kept in
// the code row itself.
template <int Fmt>
void acc_other(const Tables &t, uint16_t *w, size_t n, size_t stride, uint8_t *out) {
  size_t first = 2 * stride < n ? 2 * stride : n;
  for (size_t i = 0; i < first; ++i) emit<Fmt>(t, Fmt == kFmt11Log ? w[i] : w[i] & kMask, out, i);
  for (size_t i = first; i < n; ++i) {
    w[i] = (uint16_t)((w[i] + w[i - stride]) & kMask);
    emit<Fmt>(t, w[i], out, i);
  }
}

// Four bytes a pixel: alpha (0 without an alpha sample), blue, green, red.
template <int S>
void acc_abgr(const Tables &t, const uint16_t *w, size_t n, uint8_t *out) {
  uint32_t c[4] = {0, 0, 0, 0};
  for (size_t i = 0; i + S <= n; i += S, out += 4) {
    for (int s = 0; s < S; ++s) c[s] = i == 0 ? w[s] : c[s] + w[i + s];
    out[0] = S == 4 ? t.linear8[c[3] & kMask] : 0;
    out[1] = t.linear8[c[2] & kMask];
    out[2] = t.linear8[c[1] & kMask];
    out[3] = t.linear8[c[0] & kMask];
  }
}

template <int Fmt>
void acc_fmt(const Tables &t, uint16_t *w, size_t n, int stride, uint8_t *out) {
  switch (stride) {
    case 1: acc_fixed<Fmt, 1>(t, w, n, out); break;
    case 2: acc_fixed<Fmt, 2>(t, w, n, out); break;
    case 3: acc_fixed<Fmt, 3>(t, w, n, out); break;
    case 4: acc_fixed<Fmt, 4>(t, w, n, out); break;
    default: acc_other<Fmt>(t, w, n, (size_t)stride, out); break;
  }
}

void accumulate_scalar(const Tables &t, uint16_t *w, size_t n, int stride, int format, uint8_t *out) {
  switch (format) {
    case kFmt8ABGR:
      if (stride == 3) return acc_abgr<3>(t, w, n, out);
      if (stride == 4) return acc_abgr<4>(t, w, n, out);
      return acc_fmt<kFmt8>(t, w, n, stride, out);
    case kFmt8: return acc_fmt<kFmt8>(t, w, n, stride, out);
    case kFmt11Log: return acc_fmt<kFmt11Log>(t, w, n, stride, out);
    case kFmt12: return acc_fmt<kFmt12>(t, w, n, stride, out);
    case kFmt16: return acc_fmt<kFmt16>(t, w, n, stride, out);
    default: return acc_fmt<kFmtFloat>(t, w, n, stride, out);
  }
}

const Kernels kScalar = {accumulate_scalar};

}  // namespace

const Tables &tables() {
  static const Built built;
  return built.t;
}

uint16_t code_of_float(const Tables &t, float v) {
  if (!(v >= 0.f)) return 0;  // also NaN
  if (v < 2.f) {
    int i = (int)(v * (float)kSmallScale);
    return t.from_small[i < kSmallFloats ? i : kSmallFloats - 1];
  }
  if (v > 24.2f) return kCodes - 1;
  return (uint16_t)(250.0 * std::log(v * std::exp(5.0)) + 0.5);
}

void difference(const Tables &t, const uint8_t *in, size_t n, int stride, int format, uint16_t *codes) {
  for (size_t i = 0; i < n; ++i) {
    if (format == kFmt8) {
      codes[i] = t.from8[in[i]];
    } else if (format == kFmt16) {
      uint16_t v;
      std::memcpy(&v, in + 2 * i, 2);
      codes[i] = t.from14[v >> 2];
    } else {
      float v;
      std::memcpy(&v, in + 4 * i, 4);
      codes[i] = code_of_float(t, v);
    }
  }
  // From the end, so that each difference sees the code before it.
  const size_t s = (size_t)stride;
  const bool masked = stride == 3 || stride == 4;
  const size_t raw = masked ? s : 2 * s;
  for (size_t i = n; i-- > raw;) {
    uint16_t d = (uint16_t)(codes[i] - codes[i - s]);
    codes[i] = masked ? (uint16_t)(d & kMask) : d;
  }
}

const Kernels *scalar_kernels() { return &kScalar; }
const Kernels *kernels() { return &kScalar; }

}  // namespace tagrim_pixarlog
