// The encoder's built-in codebooks, made once per process from the book
// table (encode_tables.cpp): code lengths trained on the tuning corpus
// (books.gen.inc, written by tools/vorbis-design train), lattice values, and
// the threshold search aid of every lattice book. A book without trained
// lengths for its entry count (a book added or resized since the last
// training) takes a length-limited Huffman code of its probability model,
// so that the encoder, and the design tool with it, still runs.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "sonav/encode/enc_math.h"
#include "sonav/encode/encode_tables.h"
#include "sonav/encode/encoder_internal.h"

namespace {

struct enc_trained_book {
  int32_t entries;
  const uint8_t *lengths;
};

#include "sonav/encode/books.gen.inc"

constexpr int32_t kTrainedCount = (int32_t)(sizeof kTrainedBooks / sizeof kTrainedBooks[0]);

// Package-merge: optimal lengths of at most `limit` bits for the weights.
std::vector<int32_t> limited_huffman(const std::vector<double> &w, int32_t limit) {
  int32_t n = (int32_t)w.size();
  std::vector<int32_t> len((size_t)n, 0);
  if (n == 1) {
    len[0] = 1;
    return len;
  }
  std::vector<int32_t> order((size_t)n);
  for (int32_t i = 0; i < n; i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return w[a] < w[b]; });
  struct item {
    double weight;
    std::vector<int32_t> symbols;  // counts per leaf are accumulated through these
  };
  // Each package keeps how many times each leaf appears (as a list of leaves).
  std::vector<item> leaves;
  for (int32_t i = 0; i < n; i++) leaves.push_back({w[order[i]], {order[i]}});
  std::vector<item> current = leaves;
  for (int32_t level = 1; level < limit; level++) {
    std::vector<item> packaged;
    for (size_t i = 0; i + 1 < current.size(); i += 2) {
      item p;
      p.weight = current[i].weight + current[i + 1].weight;
      p.symbols = current[i].symbols;
      p.symbols.insert(p.symbols.end(), current[i + 1].symbols.begin(), current[i + 1].symbols.end());
      packaged.push_back(std::move(p));
    }
    std::vector<item> merged;
    merged.reserve(leaves.size() + packaged.size());
    std::merge(leaves.begin(), leaves.end(), packaged.begin(), packaged.end(), std::back_inserter(merged),
               [](const item &a, const item &b) { return a.weight < b.weight; });
    current = std::move(merged);
  }
  for (size_t i = 0; i < (size_t)(2 * n - 2) && i < current.size(); i++)
    for (int32_t s : current[i].symbols) len[s]++;
  return len;
}

// Lengths of a book's probability model (see enc_book_plan).
std::vector<int32_t> model_lengths(const enc_book_plan &s, int32_t entries) {
  std::vector<double> weights((size_t)entries);
  for (int32_t e = 0; e < entries; e++) {
    double p = 1.0;
    if (s.lookup == 0) {
      if (s.digit_base > 1) {
        int32_t rem = e;
        for (int32_t k = 0; k < s.digit_count; k++) {
          p *= enc_powi(s.rho, rem % s.digit_base);
          rem /= s.digit_base;
        }
      } else {
        p = enc_powi(s.rho, e);
      }
    } else {
      int32_t rem = e, mid = (s.values - 1) / 2;
      for (int32_t k = 0; k < s.dims; k++) {
        p *= enc_powi(s.rho, abs(rem % s.values - mid));
        rem /= s.values;
      }
    }
    weights[(size_t)e] = p > 1e-300 ? p : 1e-300;
  }
  return limited_huffman(weights, s.max_length);
}

struct built_books {
  std::vector<vorbis_book_desc> descs;
  std::vector<std::vector<int32_t>> lengths;
  std::vector<std::vector<int32_t>> quants;
  std::vector<vorbis_threshold_search> searches;
  std::vector<std::vector<float>> thresholds;
  std::vector<std::vector<int32_t>> quant_maps;
};

built_books *build_all() {
  built_books *bb = new built_books;
  int32_t count = enc_book_count();
  bb->descs.resize((size_t)count);
  bb->lengths.resize((size_t)count);
  bb->quants.resize((size_t)count);
  bb->searches.resize((size_t)count);
  bb->thresholds.resize((size_t)count);
  bb->quant_maps.resize((size_t)count);
  for (int32_t id = 0; id < count; id++) {
    const enc_book_plan &s = enc_book_plans()[id];
    vorbis_book_desc &d = bb->descs[(size_t)id];
    memset(&d, 0, sizeof(d));
    int32_t entries = 1;
    if (s.lookup == 0) {
      entries = s.values;
    } else {
      for (int32_t k = 0; k < s.dims; k++) entries *= s.values;
    }
    d.dimensions = s.dims;
    d.entry_total = entries;
    if (id < kTrainedCount && kTrainedBooks[id].entries == entries)
      bb->lengths[(size_t)id].assign(kTrainedBooks[id].lengths, kTrainedBooks[id].lengths + entries);
    else
      bb->lengths[(size_t)id] = model_lengths(s, entries);
    d.code_lengths = bb->lengths[(size_t)id].data();
    d.lookup_type = s.lookup;
    if (s.lookup == 1) {
      int32_t mid = (s.values - 1) / 2;
      d.min_packed = vorbis_pack_float(-(float)mid * s.step);
      d.delta_packed = vorbis_pack_float(s.step);
      d.value_bits = vorbis_ilog((uint32_t)(s.values - 1));
      if (d.value_bits < 1) d.value_bits = 1;
      d.cumulative = 0;
      bb->quants[(size_t)id].resize((size_t)s.values);
      for (int32_t v = 0; v < s.values; v++) bb->quants[(size_t)id][(size_t)v] = v;
      d.quant_values = bb->quants[(size_t)id].data();
      // threshold search: cut points halfway between neighbouring values
      std::vector<float> &th = bb->thresholds[(size_t)id];
      std::vector<int32_t> &qm = bb->quant_maps[(size_t)id];
      for (int32_t v = 0; v < s.values; v++) qm.push_back(v);
      for (int32_t v = 0; v + 1 < s.values; v++) th.push_back(((float)(v - mid) + 0.5f) * s.step);
      vorbis_threshold_search &ts = bb->searches[(size_t)id];
      ts.thresholds = th.data();
      ts.quant_map = qm.data();
      ts.quant_values = s.values;
      ts.threshold_values = s.values;
      d.threshold_tree = &ts;
    }
    d.owned = 0;
  }
  return bb;
}

built_books *books() {
  static built_books *bb = build_all();
  return bb;
}

}  // namespace

const vorbis_book_desc *enc_book(int32_t id) {
  if (id < 0 || id >= enc_book_count()) return nullptr;
  return &books()->descs[(size_t)id];
}
