// vorbis-design train: the code lengths of the built-in books, designed from
// the entries the encoder actually chooses.
//
// Every clip is encoded (quality mode) at every point of the scale of each
// template it belongs to, with the calibration offsets set to zero so that
// the statistics depend on the corpus, the tuning table and the encoder
// only (not on the books or the calibration they precede). Each audio packet
// is read back with the stream's own set-up, and every entry decoded is
// counted per book and per use (floor master and subclass books, the class
// book, the lattice book of each residue class and pass). The choices of a
// quality-mode encode do not depend on the code lengths (lattice points by
// their thresholds, classes by their limits, floor subclasses by their
// books' sizes), so a second run over the same corpus counts the same
// entries and writes the same bytes, whatever books were built in.
//
// Per point of a scale the counts are weighted by the inverse of its
// nominal bits, so that every point counts alike; a book's weights are the
// weighted sums in job order (fixed: points, then clips), plus one for every
// entry the encoder can reach, so that none is left without a code. Entries
// it cannot reach (the small values of a floor subclass book, which the
// subclass below takes) get no code. Lengths come from package-merge with
// the book's length limit, or 10 bits where that costs little (below); the
// Kraft sum of every book must be exactly 1.
#include "train_books.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "pagra/pagra.h"
#include "sonav/decode/codec_internal.h"
#include "sonav/encode/encode_tables.h"
#include "sonav/sonav.h"

namespace {

// ---------------------------------------------------------------- uses of a book

// A use: which table of the set-up reads a book. Keys sort floors first,
// then the class book, then residue classes by class and pass.
enum : int32_t { USE_FLOOR_MASTER = 0, USE_FLOOR_SUB = 1000, USE_CLASS = 2000, USE_STAGE = 3000 };

std::string use_name(int32_t key) {
  char b[64];
  if (key >= USE_STAGE)
    snprintf(b, sizeof b, "residue class %d pass %d", (key - USE_STAGE) / 8, (key - USE_STAGE) % 8);
  else if (key >= USE_CLASS)
    snprintf(b, sizeof b, "residue class words");
  else if (key >= USE_FLOOR_SUB)
    snprintf(b, sizeof b, "floor class %d subclass %d", (key - USE_FLOOR_SUB) / 8, (key - USE_FLOOR_SUB) % 8);
  else
    snprintf(b, sizeof b, "floor class %d subclasses", key);
  return b;
}

struct Use {
  int32_t book = -1;
  std::vector<uint64_t> count;  // per entry
};

struct Tally {
  std::map<int32_t, Use> uses;
  std::vector<std::vector<uint8_t>> reachable;  // per book, per entry
  uint64_t packets = 0;
  uint64_t bits = 0;         // audio bits of the encode (with the current books)
  uint64_t misread = 0;      // packets whose read-back did not end in their last byte
  bool ok = true;
};

// Decode forms of the built-in books, built once.
std::vector<vorbis_codebook> g_decoders;

bool build_decoders() {
  g_decoders.assign((size_t)enc_book_count(), vorbis_codebook{});
  for (int32_t id = 0; id < enc_book_count(); id++)
    if (vorbis_book_init_decode(&g_decoders[(size_t)id], enc_book(id)) != 0) return false;
  return true;
}

void release_decoders() {
  for (vorbis_codebook &b : g_decoders) vorbis_book_clear(&b);
  g_decoders.clear();
}

int32_t quant_range(int32_t multiplier) {
  return multiplier == 1 ? 256 : multiplier == 2 ? 128 : multiplier == 3 ? 86 : 64;
}

// The book ids of a frozen set-up (its descriptions are the built-in ones).
bool books_are_built_in(const vorbis_codec_setup *ci) {
  if (ci->book_count != enc_book_count()) return false;
  for (int32_t i = 0; i < ci->book_count; i++)
    if (ci->book_descs[i] != enc_book(i)) return false;
  return true;
}

// Marks every entry a set-up's floors and residues can send.
void mark_reachable(const vorbis_codec_setup *ci, Tally &t) {
  auto mark = [&](int32_t book, int64_t entry) {
    if (book < 0 || book >= (int32_t)t.reachable.size()) return;
    std::vector<uint8_t> &r = t.reachable[(size_t)book];
    if (entry >= 0 && entry < (int64_t)r.size()) r[(size_t)entry] = 1;
  };
  for (int32_t i = 0; i < ci->floor_count; i++) {
    if (ci->floor_types[i] != 1) continue;
    const vorbis_floor1_setting *f = (const vorbis_floor1_setting *)ci->floor_settings[i];
    int32_t range = quant_range(f->multiplier);
    for (int32_t p = 0; p < f->partitions; p++) {
      int32_t c = f->partition_classes[p];
      int32_t sub = 1 << f->class_subbits[c];
      std::vector<uint8_t> used((size_t)sub, 0);
      // a value goes to the first subclass whose book holds it
      for (int32_t v = 0; v < range; v++) {
        int32_t l = 0;
        for (; l < sub; l++) {
          int32_t b = f->class_subbooks[c][l];
          if (v < (b < 0 ? 1 : ci->book_descs[b]->entry_total)) break;
        }
        if (l == sub) continue;
        used[(size_t)l] = 1;
        mark(f->class_subbooks[c][l], v);
      }
      if (!f->class_subbits[c]) continue;
      // every combination of the subclasses that take values
      int64_t combos = 1;
      for (int32_t k = 0; k < f->class_dims[c]; k++) combos *= sub;
      for (int64_t w = 0; w < combos; w++) {
        bool all = true;
        for (int64_t rest = w, k = 0; k < f->class_dims[c]; k++, rest >>= f->class_subbits[c])
          all = all && used[(size_t)(rest & (sub - 1))];
        if (all) mark(f->class_masterbook[c], w);
      }
    }
  }
  for (int32_t i = 0; i < ci->residue_count; i++) {
    const vorbis_residue_setting *r = (const vorbis_residue_setting *)ci->residue_settings[i];
    const vorbis_book_desc *cb = ci->book_descs[r->classbook];
    int64_t combos = 1;
    for (int32_t k = 0; k < cb->dimensions; k++) combos *= r->classifications;
    for (int64_t w = 0; w < combos; w++) mark(r->classbook, w);
    // the threshold search reaches every lattice point (values past the
    // ends take the end points)
    for (int32_t acc = 0, c = 0; c < r->classifications; c++)
      for (int32_t s = 0; s < 8; s++)
        if (r->cascade[c] & (1 << s)) {
          int32_t b = r->stage_books[acc++];
          for (int32_t e = 0; e < ci->book_descs[b]->entry_total; e++) mark(b, e);
        }
  }
}

// ---------------------------------------------------------------- reading packets back

struct Reader {
  const vorbis_codec_setup *ci;
  Tally *t;
  // the use record of each table, found once per set-up
  std::map<int32_t, Use *> cache;

  Use *use(int32_t key, int32_t book) {
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    Use &u = t->uses[key];
    if (u.book < 0) {
      u.book = book;
      u.count.assign((size_t)enc_book(book)->entry_total, 0);
    } else if (u.book != book) {
      t->ok = false;  // one use read through two books: the uses are not a function of the set-up
    }
    cache[key] = &u;
    return &u;
  }

  int32_t entry(oggpack_state *opb, Use *u) {
    int32_t e = vorbis_book_decode(&g_decoders[(size_t)u->book], opb);
    if (e >= 0 && e < (int32_t)u->count.size()) u->count[(size_t)e]++;
    return e;
  }

  // Floor 1 of one channel: 1 when the channel has a floor, 0 without, -1
  // when the packet ends early.
  int32_t floor1(oggpack_state *opb, const vorbis_floor1_setting *f) {
    int32_t nz = oggpack_read(opb, 1);
    if (nz <= 0) return nz;
    int32_t bits = vorbis_ilog((uint32_t)quant_range(f->multiplier) - 1);
    if (oggpack_read(opb, bits) < 0 || oggpack_read(opb, bits) < 0) return -1;
    for (int32_t p = 0; p < f->partitions; p++) {
      int32_t c = f->partition_classes[p];
      int32_t subbits = f->class_subbits[c], csub = (1 << subbits) - 1;
      int32_t cval = 0;
      if (subbits) {
        cval = entry(opb, use(USE_FLOOR_MASTER + c, f->class_masterbook[c]));
        if (cval < 0) return -1;
      }
      for (int32_t k = 0; k < f->class_dims[c]; k++) {
        int32_t l = cval & csub;
        cval >>= subbits;
        int32_t b = f->class_subbooks[c][l];
        if (b >= 0 && entry(opb, use(USE_FLOOR_SUB + c * 8 + l, b)) < 0) return -1;
      }
    }
    return 1;
  }

  // One residue over `ch` vectors of `n` values each (type 2: one vector of
  // all channels); false when the packet ends early.
  bool residue(oggpack_state *opb, const vorbis_residue_setting *r, int32_t ch, int64_t n) {
    int64_t end = r->end < n ? r->end : n;
    int32_t size = r->partition_size;
    int64_t partvals = end > r->begin ? (end - r->begin) / size : 0;
    const vorbis_book_desc *cb = ci->book_descs[r->classbook];
    int32_t per_word = cb->dimensions;
    int32_t stages = 0;
    for (int32_t c = 0; c < r->classifications; c++) stages = std::max(stages, vorbis_ilog((uint32_t)r->cascade[c]));
    // stage book of each class and pass
    int32_t book_of[64][8];
    for (int32_t acc = 0, c = 0; c < r->classifications; c++)
      for (int32_t s = 0; s < 8; s++) book_of[c][s] = (r->cascade[c] & (1 << s)) ? r->stage_books[acc++] : -1;
    std::vector<int32_t> classes((size_t)(ch * (partvals + per_word)), 0);
    Use *cu = use(USE_CLASS, r->classbook);
    for (int32_t s = 0; s < stages; s++) {
      for (int64_t i = 0; i < partvals;) {
        if (s == 0)
          for (int32_t j = 0; j < ch; j++) {
            int32_t w = entry(opb, cu);
            if (w < 0) return false;
            for (int32_t k = per_word - 1; k >= 0; k--) {
              classes[(size_t)(j * (partvals + per_word) + i + k)] = w % r->classifications;
              w /= r->classifications;
            }
          }
        for (int32_t k = 0; k < per_word && i < partvals; k++, i++)
          for (int32_t j = 0; j < ch; j++) {
            int32_t c = classes[(size_t)(j * (partvals + per_word) + i)];
            int32_t b = book_of[c][s];
            if (b < 0) continue;
            Use *u = use(USE_STAGE + c * 8 + s, b);
            int32_t dim = enc_book(b)->dimensions;
            for (int32_t v = 0; v < size / dim; v++)
              if (entry(opb, u) < 0) return false;
          }
      }
    }
    return true;
  }

  // One audio packet; false when it did not read back as written.
  bool packet(unsigned char *data, int32_t bytes, int32_t channels) {
    oggpack_state opb;
    oggpack_readinit(&opb, data, bytes);
    if (oggpack_read(&opb, 1) != 0) return false;
    int32_t mode = oggpack_read(&opb, vorbis_ilog((uint32_t)ci->mode_count - 1));
    if (mode < 0 || mode >= ci->mode_count) return false;
    const vorbis_mode *md = ci->modes[mode];
    if (md->is_long && oggpack_read(&opb, 2) < 0) return false;
    int32_t half = ci->block_sizes[md->is_long] / 2;
    const vorbis_mapping0_setting *m = (const vorbis_mapping0_setting *)ci->mapping_settings[md->mapping_index];
    std::vector<int32_t> nonzero((size_t)channels, 0);
    for (int32_t c = 0; c < channels; c++) {
      int32_t fl = m->submap_floor[m->channel_submap[c]];
      if (ci->floor_types[fl] != 1) return false;
      int32_t got = floor1(&opb, (const vorbis_floor1_setting *)ci->floor_settings[fl]);
      if (got < 0) return false;
      nonzero[(size_t)c] = got;
    }
    for (int32_t i = 0; i < m->coupling_steps; i++) {
      int32_t a = m->coupling_magnitude[i], b = m->coupling_angle[i];
      if (nonzero[(size_t)a] || nonzero[(size_t)b]) nonzero[(size_t)a] = nonzero[(size_t)b] = 1;
    }
    for (int32_t s = 0; s < m->submap_count; s++) {
      int32_t ri = m->submap_residue[s];
      const vorbis_residue_setting *r = (const vorbis_residue_setting *)ci->residue_settings[ri];
      int32_t in = 0, any = 0;
      for (int32_t c = 0; c < channels; c++)
        if (m->channel_submap[c] == s) {
          in++;
          any += nonzero[(size_t)c];
        }
      if (!any) continue;
      bool done = ci->residue_types[ri] == 2 ? residue(&opb, r, 1, (int64_t)half * in)
                                             : residue(&opb, r, any, half);
      if (!done) return false;
    }
    int32_t read = oggpack_bits(&opb);
    return read <= bytes * 8 && read > bytes * 8 - 8;
  }
};

// ---------------------------------------------------------------- encoding

struct Job {
  int32_t tpl, point;
  const train_clip *clip;
  Tally tally;
};

void encode_and_count(Job &job) {
  Tally &t = job.tally;
  t.reachable.assign((size_t)enc_book_count(), {});
  for (int32_t id = 0; id < enc_book_count(); id++) t.reachable[(size_t)id].assign((size_t)enc_book(id)->entry_total, 0);
  const train_clip &clip = *job.clip;
  vorbis_info vi;
  vorbis_info_init(&vi);
  float quality = (float)enc_templates()[job.tpl].quality[job.point];
  if (vorbis_encode_init_vbr(&vi, clip.channels, clip.rate, quality) != 0) {
    t.ok = false;
    return;
  }
  const vorbis_codec_setup *ci = vi.setup;
  if (!books_are_built_in(ci)) {
    t.ok = false;
    vorbis_info_clear(&vi);
    return;
  }
  mark_reachable(ci, t);
  Reader rd{ci, &t, {}};
  vorbis_dsp_context vd;
  vorbis_block vb;
  if (vorbis_analysis_init(&vd, &vi) == 0) {
    vorbis_block_init(&vd, &vb);
    auto drain = [&]() {
      while (vorbis_analysis_blockout(&vd, &vb) == 1) {
        vorbis_analysis(&vb, nullptr);
        vorbis_bitrate_addblock(&vb);
        ogg_packet op;
        while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
          t.packets++;
          t.bits += (uint64_t)op.size * 8;
          if (!rd.packet(op.payload, op.size, clip.channels)) t.misread++;
        }
      }
    };
    for (size_t at = 0; at < clip.frames; at += 4096) {
      size_t k = std::min<size_t>(4096, clip.frames - at);
      float **buf = vorbis_analysis_buffer(&vd, (int32_t)k);
      for (int32_t c = 0; c < clip.channels; c++) memcpy(buf[c], clip.pcm[(size_t)c] + at, k * sizeof(float));
      vorbis_analysis_wrote(&vd, (int32_t)k);
      drain();
    }
    vorbis_analysis_wrote(&vd, 0);
    drain();
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
  } else {
    t.ok = false;
  }
  vorbis_info_clear(&vi);
}

void run_jobs(std::vector<Job> &jobs, int32_t threads) {
  std::atomic<size_t> next{0};
  auto worker = [&]() {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) encode_and_count(jobs[i]);
  };
  std::vector<std::thread> pool;
  for (int32_t k = 0; k < threads; k++) pool.emplace_back(worker);
  for (std::thread &th : pool) th.join();
}

// ---------------------------------------------------------------- length design

// The decoder reads codes of up to 10 bits with one look-up and longer ones
// by a search. A book is held to 10 bits when that costs at most 2% more
// bits over its weights than its own length limit (measured: the 12-step
// lattice had a fifth of its entries in longer codes, and decoding the
// encoder's streams took up to a quarter longer than with the short codes).
constexpr int32_t kQuickBits = 10;
constexpr double kQuickCost = 0.02;

// Package-merge: lengths of at most `limit` bits minimising the weighted
// length. Level 1 holds the leaves sorted by weight; each further level
// merges the leaves with the pairs of the level below. The first 2n - 2
// items of the top level are chosen; an item chosen at a level adds one to
// its leaf's length, or chooses both items of its pair one level down.
std::vector<int32_t> package_merge(const std::vector<double> &w, int32_t limit) {
  size_t n = w.size();
  std::vector<int32_t> len(n, 0);
  if (n == 0) return len;
  if (n == 1) {
    len[0] = 1;
    return len;
  }
  std::vector<int32_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = (int32_t)i;
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return w[(size_t)a] < w[(size_t)b]; });
  struct Item {
    double weight;
    int32_t leaf;  // symbol, or -1 for a pair of the level below
  };
  std::vector<std::vector<Item>> levels((size_t)limit);
  for (int32_t s : order) levels[0].push_back({w[(size_t)s], s});
  for (int32_t l = 1; l < limit; l++) {
    const std::vector<Item> &below = levels[(size_t)l - 1];
    std::vector<Item> pairs;
    for (size_t i = 0; i + 1 < below.size(); i += 2) pairs.push_back({below[i].weight + below[i + 1].weight, -1});
    std::vector<Item> &cur = levels[(size_t)l];
    size_t a = 0, b = 0;
    while (a < n || b < pairs.size()) {
      // a leaf goes first on equal weights
      if (b >= pairs.size() || (a < n && levels[0][a].weight <= pairs[b].weight))
        cur.push_back(levels[0][a++]);
      else
        cur.push_back(pairs[b++]);
    }
  }
  size_t take = 2 * n - 2;
  for (int32_t l = limit - 1; l >= 0 && take > 0; l--) {
    const std::vector<Item> &cur = levels[(size_t)l];
    size_t pairs = 0;
    for (size_t i = 0; i < take && i < cur.size(); i++) {
      if (cur[i].leaf >= 0)
        len[(size_t)cur[i].leaf]++;
      else
        pairs++;
    }
    take = 2 * pairs;
  }
  return len;
}

// Kraft sum of the used lengths, exactly: 2^-L summed as multiples of 2^-32.
bool kraft_is_one(const std::vector<int32_t> &len) {
  uint64_t sum = 0;
  for (int32_t l : len) {
    if (l < 0 || l > 32) return false;
    if (l) sum += (uint64_t)1 << (32 - l);
  }
  return sum == (uint64_t)1 << 32;
}

double mean_bits(const std::vector<double> &w, const int32_t *len, size_t n) {
  double total = 0, bits = 0;
  for (size_t e = 0; e < n; e++) {
    total += w[e];
    bits += w[e] * len[e];
  }
  return total > 0 ? bits / total : 0;
}

// Share of the weight on codes longer than `bits`.
double share_over(const std::vector<double> &w, const int32_t *len, size_t n, int32_t bits) {
  double total = 0, over = 0;
  for (size_t e = 0; e < n; e++) {
    total += w[e];
    if (len[e] > bits) over += w[e];
  }
  return total > 0 ? over / total : 0;
}

double entropy(const std::vector<double> &w) {
  double total = 0, h = 0;
  for (double x : w) total += x;
  for (double x : w)
    if (x > 0) h -= x / total * log2(x / total);
  return h;
}

std::string book_label(int32_t id) {
  static const char *const names[] = {"floor master",      "floor subclass 4", "floor subclass 16",
                                      "floor subclass 128", "residue classes",  "residue lattice 1",
                                      "residue lattice 2", "residue lattice 4", "residue lattice 7",
                                      "residue lattice 12", "residue lattice 25s", "residue lattice 425s"};
  if (id >= 0 && id < (int32_t)(sizeof names / sizeof names[0]) && enc_book_count() == BOOK_COUNT) return names[id];
  char b[32];
  snprintf(b, sizeof b, "book %d", id);
  return b;
}

// The clips a template encodes: its rate range, stereo for the coupled
// templates and mono for the others (as the calibration takes them).
std::vector<const train_clip *> clips_of(const enc_template &t, const std::vector<train_clip> &corpus) {
  std::vector<const train_clip *> out;
  for (const train_clip &c : corpus) {
    if (c.rate < t.rate_lo || c.rate > t.rate_hi) continue;
    if (t.channels == 2 ? c.channels != 2 : c.channels != 1) continue;
    out.push_back(&c);
  }
  return out;
}

}  // namespace

int train_books(const std::vector<train_clip> &corpus, const std::string &out, int32_t threads) {
  if (!build_decoders()) {
    fprintf(stderr, "vorbis-design: a built-in book does not build\n");
    return 1;
  }
  // the points and their nominal bits
  struct Point {
    int32_t tpl, point;
    double nominal_bits;
    size_t first, count;  // its jobs
  };
  std::vector<Point> points;
  std::vector<Job> jobs;
  for (int32_t i = 0; i < enc_template_count(); i++) {
    const enc_template &t = enc_templates()[i];
    if (!t.bitrate) continue;
    std::vector<const train_clip *> clips = clips_of(t, corpus);
    if (clips.empty()) continue;
    double seconds = 0;
    for (const train_clip *c : clips) seconds += (double)c->frames / c->rate;
    for (int32_t p = 0; p <= t.settings; p++) {
      points.push_back({i, p, t.bitrate[p] * (t.channels == 2 ? 2 : 1) * seconds, jobs.size(), clips.size()});
      for (const train_clip *c : clips) jobs.push_back({i, p, c, {}});
    }
  }
  if (jobs.empty()) {
    fprintf(stderr, "vorbis-design: no clip fits a template\n");
    release_decoders();
    return 1;
  }
  static float zero[ENC_TEMPLATES][ENC_MAX_POINTS];
  enc_replace_calibration(zero);
  run_jobs(jobs, threads);
  enc_replace_calibration(nullptr);

  // merge in job order
  int32_t books = enc_book_count();
  std::vector<std::vector<double>> weight((size_t)books);
  std::vector<std::vector<uint8_t>> reachable((size_t)books);
  for (int32_t id = 0; id < books; id++) {
    weight[(size_t)id].assign((size_t)enc_book(id)->entry_total, 0.0);
    reachable[(size_t)id].assign((size_t)enc_book(id)->entry_total, 0);
  }
  std::map<int32_t, std::vector<double>> use_weight;
  std::map<int32_t, int32_t> use_book;
  uint64_t packets = 0, misread = 0, bits = 0;
  double mean_nominal = 0;
  for (const Point &p : points) mean_nominal += p.nominal_bits / (double)points.size();
  for (const Point &p : points) {
    double scale = mean_nominal / p.nominal_bits;
    for (size_t j = p.first; j < p.first + p.count; j++) {
      const Tally &t = jobs[j].tally;
      if (!t.ok) {
        fprintf(stderr, "vorbis-design: template %d point %d on %s did not encode with the built-in books\n", p.tpl,
                p.point, jobs[j].clip->name.c_str());
        release_decoders();
        return 1;
      }
      packets += t.packets;
      misread += t.misread;
      bits += t.bits;
      for (int32_t id = 0; id < books; id++)
        for (size_t e = 0; e < reachable[(size_t)id].size(); e++) reachable[(size_t)id][e] |= t.reachable[(size_t)id][e];
      for (const auto &[key, u] : t.uses) {
        std::vector<double> &uw = use_weight[key];
        if (uw.empty()) {
          uw.assign(u.count.size(), 0.0);
          use_book[key] = u.book;
        }
        for (size_t e = 0; e < u.count.size(); e++) {
          double x = (double)u.count[e] * scale;
          uw[e] += x;
          weight[(size_t)u.book][e] += x;
        }
      }
    }
  }
  if (misread) {
    fprintf(stderr, "vorbis-design: %llu of %llu packets did not read back as written\n", (unsigned long long)misread,
            (unsigned long long)packets);
    release_decoders();
    return 1;
  }
  fprintf(stderr, "vorbis-design: %zu encodes, %llu packets, %.1f Mbit read back\n", jobs.size(),
          (unsigned long long)packets, (double)bits / 1e6);

  // design
  std::vector<std::vector<int32_t>> lengths((size_t)books);
  for (int32_t id = 0; id < books; id++) {
    const enc_book_plan &plan = enc_book_plans()[id];
    const std::vector<double> &bw = weight[(size_t)id];
    std::vector<double> w;
    std::vector<int32_t> which;
    for (size_t e = 0; e < bw.size(); e++)
      if (reachable[(size_t)id][e]) {
        w.push_back(bw[e] + 1.0);
        which.push_back((int32_t)e);
      }
    int32_t limit = std::min(plan.max_length, 32);
    if (which.size() < 2 || which.size() > ((size_t)1 << limit)) {
      fprintf(stderr, "vorbis-design: %s: %zu reachable entries do not make a code of at most %d bits\n",
              book_label(id).c_str(), which.size(), limit);
      release_decoders();
      return 1;
    }
    std::vector<int32_t> l = package_merge(w, limit);
    // held to the decoder's one-look-up width where that costs little
    bool quick = false;
    if (limit > kQuickBits && which.size() <= ((size_t)1 << kQuickBits)) {
      std::vector<int32_t> q = package_merge(w, kQuickBits);
      double full = 0, held = 0;
      for (size_t k = 0; k < w.size(); k++) {
        full += w[k] * l[k];
        held += w[k] * q[k];
      }
      if (held <= full * (1.0 + kQuickCost)) {
        l = std::move(q);
        quick = true;
      }
    }
    std::vector<int32_t> &out_len = lengths[(size_t)id];
    out_len.assign(bw.size(), 0);
    for (size_t k = 0; k < which.size(); k++) out_len[(size_t)which[k]] = l[k];
    if (!kraft_is_one(out_len)) {
      fprintf(stderr, "vorbis-design: %s: the designed lengths do not fill the code space exactly\n",
              book_label(id).c_str());
      release_decoders();
      return 1;
    }
    // report: bits per entry over the weighted counts, with the lengths in
    // use now, the designed ones and the entropy
    const vorbis_book_desc *d = enc_book(id);
    double total = 0;
    for (double x : bw) total += x;
    fprintf(stderr,
            "  %-20s %4d entries (%zu reachable), weight %.0f: %.3f bits/entry now, %.3f designed (at most %d bits),"
            " entropy %.3f; codes over %d bits %.3f%% now, %.3f%% designed\n",
            book_label(id).c_str(), d->entry_total, which.size(), total, mean_bits(bw, d->code_lengths, bw.size()),
            mean_bits(bw, out_len.data(), bw.size()), quick ? kQuickBits : limit, entropy(bw), kQuickBits,
            100.0 * share_over(bw, d->code_lengths, bw.size(), kQuickBits),
            100.0 * share_over(bw, out_len.data(), bw.size(), kQuickBits));
    for (const auto &[key, uw] : use_weight) {
      if (use_book[key] != id) continue;
      double ut = 0;
      for (double x : uw) ut += x;
      if (ut <= 0) continue;
      // share of entries on the lattice's edge (a sign of a range too small)
      double edge = 0;
      const enc_book_plan &s = enc_book_plans()[id];
      if (s.lookup == 1)
        for (size_t e = 0; e < uw.size(); e++) {
          bool on = false;
          for (int32_t rest = (int32_t)e, k = 0; k < s.dims; k++, rest /= s.values)
            on = on || rest % s.values == 0 || rest % s.values == s.values - 1;
          if (on) edge += uw[e];
        }
      fprintf(stderr, "      %-28s weight %.0f: %.3f bits/entry designed, %.3f alone (entropy)%s", use_name(key).c_str(),
              ut, mean_bits(uw, out_len.data(), uw.size()), entropy(uw), s.lookup == 1 ? "," : "\n");
      if (s.lookup == 1) fprintf(stderr, " %.2f%% on the edge\n", 100.0 * edge / ut);
    }
  }
  release_decoders();

  // the generated table
  std::string text;
  char line[256];
  text += "// Generated by tools/vorbis-design (train); not edited by hand.\n";
  text += "// Code lengths of the built-in books from the entries the encoder chose over\n";
  text += "// the tuning corpus (0: an entry the encoder never sends). Remade by\n";
  text += "//   tools/vorbis-design/make_corpus.py DIR\n";
  text += "//   vorbis-design train DIR --media tests/media/vorbis --out sonav/encode/books.gen.inc\n";
  for (int32_t id = 0; id < books; id++) {
    const std::vector<int32_t> &l = lengths[(size_t)id];
    snprintf(line, sizeof line, "static const uint8_t kTrainedLengths%d[%zu] = {  // %s, %.3f bits/entry\n", id,
             l.size(), book_label(id).c_str(), mean_bits(weight[(size_t)id], l.data(), l.size()));
    text += line;
    for (size_t e = 0; e < l.size(); e += 25) {
      text += "   ";
      for (size_t k = e; k < e + 25 && k < l.size(); k++) {
        snprintf(line, sizeof line, " %d,", l[k]);
        text += line;
      }
      text += "\n";
    }
    text += "};\n";
  }
  text += "static const enc_trained_book kTrainedBooks[] = {\n";
  for (int32_t id = 0; id < books; id++) {
    snprintf(line, sizeof line, "    {%zu, kTrainedLengths%d},\n", lengths[(size_t)id].size(), id);
    text += line;
  }
  text += "};\n";
  if (out.empty()) {
    fputs(text.c_str(), stdout);
    return 0;
  }
  FILE *f = fopen(out.c_str(), "wb");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    fprintf(stderr, "vorbis-design: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
