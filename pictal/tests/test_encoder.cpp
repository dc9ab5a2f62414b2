/*
 * Builds small JPEG files in memory from 8-bit planes, baseline or progressive, with control over
 * sampling, scans, restart markers and EOB runs. encode_gray and encode_rgb fill an Options and
 * hand it to encode, which does all the writing. encode first turns each component into quantized
 * coefficients, then writes the headers and tables, and finally codes each scan from those same
 * stored coefficients. DC predictions, bit buffer and EOB run start afresh in each scan.
 * make_picture supplies repeatable input.
 */
#include "test_encoder.h"

#include <cmath>
#include <cstring>

#include "pictal/common/internal.h"

namespace testenc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Indexed by symbol, not by code. A size of 0 means the symbol has no code, and writing it would
// put out no bits at all, so callers must keep to symbols in the table.
struct HuffCode {
  uint16_t code[256];
  uint8_t size[256];
};

// Assigns canonical codes: consecutive within a length, doubled on moving to the next. One code of
// 2 bits and two of 3 bits give 00, 010 and 011. counts is read from index 1 to 16.
HuffCode make_codes(const uint8_t *counts, const uint8_t *symbols) {
  HuffCode h{};
  unsigned code = 0;
  int k = 0;
  for (int l = 1; l <= 16; l++) {
    for (int i = 0; i < counts[l]; i++, k++) {
      h.code[symbols[k]] = static_cast<uint16_t>(code++);
      h.size[symbols[k]] = static_cast<uint8_t>(l);
    }
    code <<= 1;
  }
  return h;
}

// Collects bits with the highest first and appends whole bytes to a vector it does not own.
// Between calls n is 0 to 7.
struct BitWriter {
  std::vector<uint8_t> *out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t bits, int len) {
    for (int i = len - 1; i >= 0; i--) {
      acc = acc << 1 | ((bits >> i) & 1);
      if (++n == 8) {
        out->push_back(static_cast<uint8_t>(acc));
        // A data byte of FF needs a zero after it, or a decoder would read it as the start of a
        // marker.
        if ((acc & 0xFF) == 0xFF) out->push_back(0);
        acc = 0;
        n = 0;
      }
    }
  }
  // Pads with ones up to the byte boundary, so pending bits 101 become BF. With nothing pending it
  // writes nothing.
  void flush() {
    while (n) put(1, 1);
  }
};

// Counts the bits of a magnitude: 5 gives 3 and 0 gives 0. The argument must not be negative,
// since shifting right would then stay at -1 and never end.
int nbits(int v) {
  int n = 0;
  while (v) {
    n++;
    v >>= 1;
  }
  return n;
}

void put16(std::vector<uint8_t> &o, int v) {
  o.push_back(static_cast<uint8_t>(v >> 8));
  o.push_back(static_cast<uint8_t>(v));
}

// A 40x24 picture with 2x2 luma has 5x3 real luma blocks but 6x4 padded ones. Scans of one
// component walk the real blocks, interleaved scans the padded ones.
struct CompState {
  int h, v, wb, hb;        // real blocks
  int pwb, phb;            // blocks padded to whole MCUs
  std::vector<int16_t> coef;  // pwb x phb blocks, natural order
  int16_t *block(int by, int bx) { return &coef[(size_t(by) * pwb + bx) * 64]; }
};

}  // namespace

// Makes 2 + 4n scans, 14 for three components. DC is sent down to bit 1 and then bit 0; AC down to
// bit 2, then bit 1, then bit 0. Refinements must follow the scan they refine, and AC scans hold
// one component each because the format does not allow them to be interleaved.
std::vector<Scan> default_progression(int n) {
  std::vector<Scan> s;
  std::vector<int> all;
  for (int i = 0; i < n; i++) all.push_back(i);
  s.push_back({all, 0, 0, 0, 1});
  for (int i = 0; i < n; i++) s.push_back({{i}, 1, 5, 0, 2});
  for (int i = 0; i < n; i++) s.push_back({{i}, 6, 63, 0, 2});
  for (int i = 0; i < n; i++) s.push_back({{i}, 1, 63, 2, 1});
  s.push_back({all, 0, 0, 1, 0});
  for (int i = 0; i < n; i++) s.push_back({{i}, 1, 63, 1, 0});
  return s;
}

// Each plane must hold width x height samples whatever its sampling factors, because the
// downsampling is done here. Quality must be at least 1, as it is used as a divisor.
std::vector<uint8_t> encode(const Options &o) {
  using namespace pictal;
  const int nc = static_cast<int>(o.comps.size());
  int maxh = 1, maxv = 1;
  for (auto &c : o.comps) {
    maxh = std::max(maxh, c.h);
    maxv = std::max(maxv, c.v);
  }
  int mcux = (o.width + 8 * maxh - 1) / (8 * maxh);
  int mcuy = (o.height + 8 * maxv - 1) / (8 * maxv);
  // Quality 85 gives a scale of 30, so a table entry of 16 becomes (480 + 50) / 100 = 5.
  int scale = o.quality < 50 ? 5000 / o.quality : 200 - 2 * o.quality;
  uint16_t qt[2][64];
  for (int i = 0; i < 64; i++) {
    int a = (int(std_luma_quant[i]) * scale + 50) / 100;
    int b = (int(std_chroma_quant[i]) * scale + 50) / 100;
    // The lower limit keeps quality 100, where the scale is 0, from giving zero divisors. The
    // upper one fits the one-byte entries written to the file.
    qt[0][i] = static_cast<uint16_t>(std::min(255, std::max(1, a)));
    qt[1][i] = static_cast<uint16_t>(std::min(255, std::max(1, b)));
  }
  // Transform every component.
  std::vector<CompState> cs(nc);
  for (int ci = 0; ci < nc; ci++) {
    const Component &c = o.comps[ci];
    CompState &s = cs[ci];
    s.h = c.h;
    s.v = c.v;
    int cw = (o.width * c.h + maxh - 1) / maxh, ch = (o.height * c.v + maxv - 1) / maxv;
    s.wb = (cw + 7) / 8;
    s.hb = (ch + 7) / 8;
    s.pwb = mcux * c.h;
    s.phb = mcuy * c.v;
    s.coef.assign(size_t(s.pwb) * s.phb * 64, 0);
    // The box size is a whole number, so each factor should divide the largest one.
    int fx = maxh / c.h, fy = maxv / c.v;
    auto sample = [&](int x, int y) {
      // box-filtered, edge-replicated downsampled sample
      x = std::min(x, cw - 1);
      y = std::min(y, ch - 1);
      int sum = 0;
      for (int j = 0; j < fy; j++)
        for (int i = 0; i < fx; i++) {
          // A box can reach past the picture: at width 53 with fx = 2, sample 26 covers columns 52
          // and 53, and the second is read as 52 again.
          int sx = std::min(x * fx + i, o.width - 1), sy = std::min(y * fy + j, o.height - 1);
          sum += c.plane[size_t(sy) * o.width + sx];
        }
      return (sum + fx * fy / 2) / (fx * fy);
    };
    const uint16_t *q = qt[c.quant_slot & 1];
    // Padding blocks are transformed too, since interleaved scans have to send them.
    for (int by = 0; by < s.phb; by++)
      for (int bx = 0; bx < s.pwb; bx++) {
        double f[64];
        for (int y = 0; y < 8; y++)
          for (int x = 0; x < 8; x++) f[y * 8 + x] = sample(bx * 8 + x, by * 8 + y) - 128.0;
        int16_t *out = s.block(by, bx);
        for (int u = 0; u < 8; u++)
          for (int v = 0; v < 8; v++) {
            // Plain DCT by definition, with u as the vertical and v as the horizontal frequency. A
            // flat block of 130 has f = 2 throughout, so the DC sum is 128 and F is 128 / 2 / 4 =
            // 16, eight times the level.
            double sum = 0;
            for (int y = 0; y < 8; y++)
              for (int x = 0; x < 8; x++)
                sum += f[y * 8 + x] * cos((2 * x + 1) * v * kPi / 16) *
                       cos((2 * y + 1) * u * kPi / 16);
            double cu = u ? 1 : 1 / sqrt(2.0), cv = v ? 1 : 1 / sqrt(2.0);
            double F = sum * cu * cv / 4;
            out[u * 8 + v] = static_cast<int16_t>(lround(F / q[u * 8 + v]));
          }
      }
  }

  std::vector<uint8_t> out;
  out.insert(out.end(), {0xFF, 0xD8});
  if (o.jfif) {
    out.insert(out.end(), {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  }
  if (o.adobe) {
    out.insert(out.end(), {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0,
                           static_cast<uint8_t>(o.adobe_transform)});
  }
  for (int t = 0; t < 2; t++) {
    out.insert(out.end(), {0xFF, 0xDB, 0, 67, static_cast<uint8_t>(t)});
    // The tables are kept in natural order but the file wants zigzag order, so entry k is fetched
    // through natural_order.
    for (int k = 0; k < 64; k++) out.push_back(static_cast<uint8_t>(qt[t][natural_order[k]]));
  }
  out.insert(out.end(), {0xFF, static_cast<uint8_t>(o.progressive ? 0xC2 : 0xC0)});
  put16(out, 8 + 3 * nc);
  out.push_back(8);
  put16(out, o.height);
  put16(out, o.width);
  out.push_back(static_cast<uint8_t>(nc));
  for (auto &c : o.comps) {
    out.push_back(static_cast<uint8_t>(c.id));
    out.push_back(static_cast<uint8_t>(c.h << 4 | c.v));
    out.push_back(static_cast<uint8_t>(c.quant_slot));
  }
  const uint8_t *cnt[4] = {std_dc_luma_counts, std_ac_luma_counts, std_dc_chroma_counts,
                           std_ac_chroma_counts};
  const uint8_t *sym[4] = {std_dc_luma_symbols, std_ac_luma_symbols, std_dc_chroma_symbols,
                           std_ac_chroma_symbols};
  // Every symbol: 254 codes of 8 bits and 2 of 9.
  static uint8_t full_counts[17], full_symbols[256];
  // EOB runs use symbols that the standard AC tables lack, so both AC tables are replaced by one
  // that has a code for every byte value. The 9-bit codes end at 509, which leaves the all-ones
  // code unused as the format demands.
  if (o.eob_runs) {
    memset(full_counts, 0, sizeof full_counts);
    full_counts[8] = 254;
    full_counts[9] = 2;
    for (int i = 0; i < 256; i++) full_symbols[i] = static_cast<uint8_t>(i);
    cnt[1] = cnt[3] = full_counts;
    sym[1] = sym[3] = full_symbols;
  }
  // The high digit is 1 for AC and the low digit is the table number. The order must match cnt and
  // sym.
  const uint8_t cls[4] = {0x00, 0x10, 0x01, 0x11};
  for (int t = 0; t < 4; t++) {
    int n = 0;
    for (int l = 1; l <= 16; l++) n += cnt[t][l];
    out.insert(out.end(), {0xFF, 0xC4});
    put16(out, 2 + 17 + n);
    out.push_back(cls[t]);
    for (int l = 1; l <= 16; l++) out.push_back(cnt[t][l]);
    out.insert(out.end(), sym[t], sym[t] + n);
  }
  HuffCode dc[2] = {make_codes(cnt[0], sym[0]), make_codes(cnt[2], sym[2])};
  HuffCode ac[2] = {make_codes(cnt[1], sym[1]), make_codes(cnt[3], sym[3])};
  if (o.restart_mcus) {
    out.insert(out.end(), {0xFF, 0xDD, 0, 4});
    put16(out, static_cast<int>(o.restart_mcus));
  }

  std::vector<Scan> scans = o.scans;
  if (scans.empty()) {
    if (o.progressive) {
      scans = default_progression(nc);
    } else {
      Scan s;
      for (int i = 0; i < nc; i++) s.comps.push_back(i);
      scans.push_back(s);
    }
  }

  for (const Scan &sc : scans) {
    out.insert(out.end(), {0xFF, 0xDA});
    put16(out, 6 + 2 * int(sc.comps.size()));
    out.push_back(static_cast<uint8_t>(sc.comps.size()));
    for (int ci : sc.comps) {
      int t = o.comps[ci].table;
      out.push_back(static_cast<uint8_t>(o.comps[ci].id));
      out.push_back(static_cast<uint8_t>(t << 4 | t));
    }
    out.push_back(static_cast<uint8_t>(sc.Ss));
    out.push_back(static_cast<uint8_t>(sc.Se));
    out.push_back(static_cast<uint8_t>(sc.Ah << 4 | sc.Al));

    BitWriter bw{&out};
    int pred[4] = {0, 0, 0, 0};
    // Negative values are sent as v + 2^s - 1: with s = 3, 5 is 101 and -5 is 010. A size of 0
    // sends nothing.
    auto put_value = [&](int v, int s) {
      if (s) bw.put(static_cast<uint32_t>(v < 0 ? v + (1 << s) - 1 : v), s);
    };
    unsigned eobrun = 0;
    std::vector<int> be;  // correction bits buffered for the blocks of the run
    int run_table = 0;
    // Writes the pending run as its power of two plus extra bits: a run of 5 is symbol 20 (hex)
    // with bits 01. The buffered correction bits come after it. It must run before any other AC
    // symbol, before a restart marker and at the end of the scan.
    auto emit_eobrun = [&]() {
      if (eobrun == 0) return;
      const HuffCode &A = ac[run_table];
      int nb = nbits(int(eobrun)) - 1;
      bw.put(A.code[nb << 4], A.size[nb << 4]);
      if (nb) bw.put(eobrun & ((1u << nb) - 1), nb);
      for (int bit : be) bw.put(static_cast<uint32_t>(bit), 1);
      be.clear();
      eobrun = 0;
    };
    auto code_block = [&](int slot, int table, int16_t *b) {
      run_table = table;
      const HuffCode &D = dc[table], &A = ac[table];
      if (!o.progressive) {
        int diff = b[0] - pred[slot];
        pred[slot] = b[0];
        int s = nbits(std::abs(diff));
        bw.put(D.code[s], D.size[s]);
        put_value(diff, s);
        int r = 0;
        for (int k = 1; k < 64; k++) {
          int v = b[natural_order[k]];
          if (v == 0) {
            r++;
            continue;
          }
          // Runs of 16 zeros are written only once a nonzero value follows; a run of 20 becomes
          // one F0 and a remainder of 4. Trailing zeros are left to the end-of-block code.
          while (r > 15) {
            bw.put(A.code[0xF0], A.size[0xF0]);
            r -= 16;
          }
          int t = std::abs(v);
          int sz = nbits(t);
          bw.put(A.code[r << 4 | sz], A.size[r << 4 | sz]);
          put_value(v, sz);
          r = 0;
        }
        if (r > 0) bw.put(A.code[0], A.size[0]);
        return;
      }
      if (sc.Ss == 0) {
        if (sc.Ah == 0) {
          // DC is shifted with its sign, so -3 >> 1 is -2 and the later bit 1 restores -3. AC
          // below shifts the magnitude instead, so -3 becomes -1.
          int val = b[0] >> sc.Al;
          int diff = val - pred[slot];
          pred[slot] = val;
          int s = nbits(std::abs(diff));
          bw.put(D.code[s], D.size[s]);
          put_value(diff, s);
        } else {
          bw.put(static_cast<uint32_t>((b[0] >> sc.Al) & 1), 1);
        }
        return;
      }
      if (sc.Ah == 0) {
        int r = 0;
        for (int k = sc.Ss; k <= sc.Se; k++) {
          int v = b[natural_order[k]];
          int t = std::abs(v) >> sc.Al;
          if (t == 0) {
            r++;
            continue;
          }
          if (o.eob_runs) emit_eobrun();
          while (r > 15) {
            bw.put(A.code[0xF0], A.size[0xF0]);
            r -= 16;
          }
          int s = nbits(t);
          bw.put(A.code[r << 4 | s], A.size[r << 4 | s]);
          put_value(v < 0 ? -t : t, s);
          r = 0;
        }
        if (r > 0) {
          if (o.eob_runs) {
            // 7FFF is the longest run that can be coded, with 14 extra bits, so it is written out
            // at once.
            if (++eobrun == 0x7FFF) emit_eobrun();
          } else {
            bw.put(A.code[0], A.size[0]);
          }
        }
        return;
      }
      // AC refinement.
      int absval[64];
      // eob is the last position that becomes nonzero in this scan. A magnitude of exactly 1 marks
      // such a value; a larger one was already sent and needs just its next bit.
      int eob = 0;
      for (int k = sc.Ss; k <= sc.Se; k++) {
        absval[k] = std::abs(b[natural_order[k]]) >> sc.Al;
        if (absval[k] == 1) eob = k;
      }
      int r = 0;
      std::vector<int> br;
      for (int k = sc.Ss; k <= sc.Se; k++) {
        if (absval[k] == 0) {
          r++;
          continue;
        }
        // Beyond eob no new value follows, so the remaining zeros belong to the end-of-block code
        // and must not be written as runs of 16.
        while (r > 15 && k <= eob) {
          if (o.eob_runs) emit_eobrun();
          bw.put(A.code[0xF0], A.size[0xF0]);
          for (int bit : br) bw.put(static_cast<uint32_t>(bit), 1);
          br.clear();
          r -= 16;
        }
        if (absval[k] > 1) {
          br.push_back(absval[k] & 1);
          continue;
        }
        if (o.eob_runs) emit_eobrun();
        bw.put(A.code[r << 4 | 1], A.size[r << 4 | 1]);
        bw.put(b[natural_order[k]] < 0 ? 0 : 1, 1);
        // The correction bits of values passed over since the last symbol come after the sign bit,
        // in the order the decoder meets them.
        for (int bit : br) bw.put(static_cast<uint32_t>(bit), 1);
        br.clear();
        r = 0;
      }
      if (r > 0 || !br.empty()) {
        if (o.eob_runs) {
          be.insert(be.end(), br.begin(), br.end());
          // A block adds at most 63 bits, so the buffer stays below 964.
          if (++eobrun == 0x7FFF || be.size() > 900) emit_eobrun();
        } else {
          bw.put(A.code[0], A.size[0]);
          for (int bit : br) bw.put(static_cast<uint32_t>(bit), 1);
        }
      }
    };
    unsigned mcus_done = 0;
    int rst = 0;
    auto restart = [&]() {
      // Called before each MCU, so no marker appears at the very start or after the last MCU. The
      // run and the loose bits must go out first, and the marker bypasses the bit writer so that
      // its FF is not stuffed.
      if (o.restart_mcus && mcus_done > 0 && mcus_done % o.restart_mcus == 0) {
        emit_eobrun();
        bw.flush();
        out.push_back(0xFF);
        out.push_back(static_cast<uint8_t>(0xD0 + (rst++ & 7)));
        for (int &p : pred) p = 0;
      }
    };
    // With one component each real block counts as an MCU, also for the restart interval, whatever
    // the sampling factors.
    if (sc.comps.size() == 1) {
      int ci = sc.comps[0];
      CompState &s = cs[ci];
      for (int by = 0; by < s.hb; by++)
        for (int bx = 0; bx < s.wb; bx++) {
          restart();
          code_block(0, o.comps[ci].table, s.block(by, bx));
          mcus_done++;
        }
    } else {
      for (int my = 0; my < mcuy; my++)
        for (int mx = 0; mx < mcux; mx++) {
          restart();
          for (size_t k = 0; k < sc.comps.size(); k++) {
            int ci = sc.comps[k];
            CompState &s = cs[ci];
            for (int y = 0; y < s.v; y++)
              for (int x = 0; x < s.h; x++)
                code_block(int(k), o.comps[ci].table, s.block(my * s.v + y, mx * s.h + x));
          }
          mcus_done++;
        }
    }
    emit_eobrun();
    bw.flush();
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

std::vector<uint8_t> encode_gray(int w, int h, const std::vector<uint8_t> &pix, int quality,
                                 unsigned restart, bool progressive) {
  Options o;
  o.width = w;
  o.height = h;
  o.quality = quality;
  o.restart_mcus = restart;
  o.progressive = progressive;
  Component c;
  c.plane = pix;
  o.comps.push_back(c);
  return encode(o);
}

std::vector<uint8_t> encode_rgb(int w, int h, const std::vector<uint8_t> &rgb, int quality,
                                int h0, int v0, unsigned restart, bool progressive) {
  Options o;
  o.width = w;
  o.height = h;
  o.quality = quality;
  o.restart_mcus = restart;
  o.progressive = progressive;
  Component y, cb, cr;
  y.id = 1;
  y.h = h0;
  y.v = v0;
  cb.id = 2;
  cb.quant_slot = 1;
  cb.table = 1;
  cr = cb;
  cr.id = 3;
  size_t n = size_t(w) * h;
  y.plane.resize(n);
  cb.plane.resize(n);
  cr.plane.resize(n);
  // Pure blue gives Cb = 255.5, which would round to 256 and wrap to 0 in a byte without the
  // limit.
  auto clamp = [](double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); };
  for (size_t i = 0; i < n; i++) {
    double r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
    y.plane[i] = clamp(0.299 * r + 0.587 * g + 0.114 * b);
    cb.plane[i] = clamp(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
    cr.plane[i] = clamp(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
  }
  o.comps = {y, cb, cr};
  return encode(o);
}

// Equal arguments give equal pictures: waves, a 16-pixel checker of +-20 and noise from -8 to 7.
// The noise state advances once per sample, so another width changes the noise in later rows too.
std::vector<uint8_t> make_picture(int w, int h, int channels, unsigned seed) {
  std::vector<uint8_t> p(size_t(w) * h * channels);
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < channels; c++) {
        state = state * 1664525u + 1013904223u;
        double v = 128 + 90 * sin((x * (c + 1) + seed) * 0.05) * cos((y + 3 * c) * 0.031) +
                   ((x / 16 + y / 16 + c) % 2 ? 20 : -20) + double(state >> 28) - 8;
        p[(size_t(y) * w + x) * channels + c] =
            static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
      }
  return p;
}

}  // namespace testenc
