// Hand-built TIFF files for tests of directory reading and hostile input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tagrim_test {

// `count` is set apart from `data`, so an entry can claim more or fewer values than it carries.
// add_dir writes `count` unchanged and looks at `data` alone to decide between inline bytes, an
// offset and `value`.
struct Entry {
  uint16_t tag, type;
  uint32_t count;
  std::vector<uint8_t> data;  // values in host (little-endian) order; empty: `value` is used inline
  uint32_t value = 0;         // inline value field as a 32-bit number
};

inline Entry short_entry(uint16_t tag, uint16_t v) {
  Entry e{tag, 3, 1, {}, 0};
  e.data = {(uint8_t)v, (uint8_t)(v >> 8)};
  return e;
}
inline Entry long_entry(uint16_t tag, uint32_t v) {
  Entry e{tag, 4, 1, {}, 0};
  e.data = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  return e;
}
// The count follows from the vector. Two values make 4 bytes and stay inline, three make 6 and go
// out of line, and an empty vector falls back to `value`, which is 0.
inline Entry shorts_entry(uint16_t tag, std::vector<uint16_t> v) {
  Entry e{tag, 3, (uint32_t)v.size(), {}, 0};
  for (uint16_t x : v) e.data.push_back((uint8_t)x), e.data.push_back((uint8_t)(x >> 8));
  return e;
}
inline Entry longs_entry(uint16_t tag, std::vector<uint32_t> v) {
  Entry e{tag, 4, (uint32_t)v.size(), {}, 0};
  for (uint32_t x : v)
    for (int k = 0; k < 4; ++k) e.data.push_back((uint8_t)(x >> (8 * k)));
  return e;
}
// The count is the number of bytes, so it matches the data for one-byte types such as 2 and 7.
inline Entry bytes_entry(uint16_t tag, uint16_t type, std::vector<uint8_t> v) {
  Entry e{tag, type, (uint32_t)v.size(), v, 0};
  return e;
}
inline Entry rational_entry(uint16_t tag, uint32_t num, uint32_t den) {
  Entry e{tag, 5, 1, {}, 0};
  for (uint32_t x : {num, den})
    for (int k = 0; k < 4; ++k) e.data.push_back((uint8_t)(x >> (8 * k)));
  return e;
}
// With `data` empty, add_dir writes `value` as one 32-bit number in file order. In a big-endian
// file a SHORT therefore has to be passed in the upper 16 bits.
inline Entry raw_entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
  return Entry{tag, type, count, {}, value};
}

// Lays out a file: header, then image data blocks, then directories.
struct Builder {
  bool big = false;
  std::vector<uint8_t> out;

  void put16(uint16_t v) {
    if (big) out.push_back((uint8_t)(v >> 8)), out.push_back((uint8_t)v);
    else out.push_back((uint8_t)v), out.push_back((uint8_t)(v >> 8));
  }
  void put32(uint32_t v) {
    if (big) {
      for (int k = 3; k >= 0; --k) out.push_back((uint8_t)(v >> (8 * k)));
    } else {
      for (int k = 0; k < 4; ++k) out.push_back((uint8_t)(v >> (8 * k)));
    }
  }
  // Patches bytes already written and does not grow `out`, so `at + 3` must lie inside it. This is
  // how a link is filled in once its target's offset is known.
  void set32(size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = (uint8_t)(big ? v >> (8 * (3 - k)) : v >> (8 * k));
  }
  static int width(uint16_t type) {
    switch (type) {
      case 3: case 8: return 2;
      case 4: case 9: case 11: case 13: return 4;
      case 5: case 10: case 12: return 8;
      default: return 1;
    }
  }
  // Values of an entry in file byte order.
  std::vector<uint8_t> file_bytes(const Entry &e) {
    std::vector<uint8_t> b = e.data;
    int w = width(e.type);
    // A rational is 8 bytes wide but consists of two 32-bit numbers. Each half is reversed on its
    // own, otherwise numerator and denominator would change places.
    int unit = (e.type == 5 || e.type == 10) ? 4 : w;
    if (big && unit > 1)
      for (size_t i = 0; i + unit <= b.size(); i += unit)
        for (int k = 0; k < unit / 2; ++k) std::swap(b[i + k], b[i + unit - 1 - k]);
    return b;
  }

  // Writes the 8-byte header with a zero link to the first directory. The link stays zero until
  // set_first is called.
  Builder(bool big_endian = false) : big(big_endian) {
    out = big ? std::vector<uint8_t>{'M', 'M', 0, 42} : std::vector<uint8_t>{'I', 'I', 42, 0};
    put32(0);
  }
  uint32_t add_data(const std::vector<uint8_t> &d) {
    // TIFF offsets must be even, so an odd length gets one padding byte first.
    if (out.size() & 1) out.push_back(0);
    uint32_t at = (uint32_t)out.size();
    out.insert(out.end(), d.begin(), d.end());
    return at;
  }
  // Appends a directory; returns its offset and the position of its link.
  uint32_t add_dir(const std::vector<Entry> &entries, size_t *link_pos = nullptr) {
    // Long values are appended before the directory starts. Doing it inside the second loop would
    // put them in the middle of the entries.
    std::vector<std::vector<uint8_t>> vals;
    std::vector<uint32_t> offs;
    for (const Entry &e : entries) {
      vals.push_back(file_bytes(e));
      offs.push_back(vals.back().size() > 4 ? add_data(vals.back()) : 0);
    }
    if (out.size() & 1) out.push_back(0);
    uint32_t at = (uint32_t)out.size();
    put16((uint16_t)entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry &e = entries[i];
      put16(e.tag);
      put16(e.type);
      put32(e.count);
      if (e.data.empty()) {
        put32(e.value);
      } else if (vals[i].size() > 4) {
        put32(offs[i]);
      } else {
        std::vector<uint8_t> v = vals[i];
        // Short values sit at the start of the 4-byte field with zeros after them: a big-endian
        // SHORT 5 becomes 00 05 00 00.
        v.resize(4, 0);
        out.insert(out.end(), v.begin(), v.end());
      }
    }
    if (link_pos) *link_pos = out.size();
    put32(0);
    return at;
  }
  void set_first(uint32_t off) { set32(4, off); }
};

// A minimal 8-bit greyscale image directory for `w` x `l` pixels stored at
// `data_off`, with the entries given in `extra` merged in.
inline std::vector<Entry> grey_dir(uint32_t w, uint32_t l, uint32_t data_off, uint32_t bytes,
                                   std::vector<Entry> extra = {}) {
  std::vector<Entry> e = {long_entry(256, w), long_entry(257, l), short_entry(258, 8),
                          short_entry(259, 1), short_entry(262, 1), long_entry(273, data_off),
                          long_entry(278, l), long_entry(279, bytes)};
  // An entry in `extra` replaces the one with the same tag, including its type and count. A later
  // duplicate in `extra` replaces an earlier one, so tags stay unique before the sort.
  for (Entry &x : extra) {
    bool replaced = false;
    for (Entry &y : e)
      if (y.tag == x.tag) y = x, replaced = true;
    if (!replaced) e.push_back(x);
  }
  std::sort(e.begin(), e.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
  return e;
}

}  // namespace tagrim_test
