// vorbis-design: tuning of the encoder's templates against a corpus.
//
//   vorbis-design calibrate CORPUS_DIR [--media DIR] [--out FILE] [--threads N]
//       finds, for every template with a bitrate scale and every point of its
//       quality scale, the offset (dB on the noise and tone curves) at which
//       the average VBR bitrate over the corpus meets the template's nominal
//       (scale x channels), and writes the generated table (FILE, default
//       standard output). The same corpus gives the same bytes.
//   vorbis-design check CORPUS_DIR [--media DIR] [--threads N] [--tolerance T]
//       measures the built-in table: per template and point the average
//       bitrate against the nominal; fails if any is off by more than T
//       (default 0.15) or the bitrates do not rise with quality.
//   vorbis-design train CORPUS_DIR [--media DIR] [--out FILE] [--threads N]
//       designs the code lengths of the built-in books from the entries the
//       encoder chooses over the corpus and writes the generated table
//       (train_books.cpp).
//
// The corpus: the WAV files of tools/vorbis-design/make_corpus.py (16-bit
// PCM) and, with --media, every .oga/.ogg file of DIR decoded.
#include <dirent.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sonav/encode/encode_tables.h"
#include "sonav/sonav.h"
#include "sonavfile/sonavfile.h"
#include "train_books.h"

namespace {

struct Clip {
  std::string name;
  int32_t rate = 0;
  int32_t channels = 0;
  std::vector<std::vector<float>> pcm;
  double seconds() const { return pcm.empty() ? 0.0 : (double)pcm[0].size() / rate; }
};

uint32_t le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t le16(const unsigned char *p) { return (uint16_t)(p[0] | p[1] << 8); }

bool read_wav(const std::string &path, Clip &clip) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<unsigned char> b;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  fclose(f);
  if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) || memcmp(b.data() + 8, "WAVE", 4)) return false;
  int32_t channels = 0, bits = 0;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t len = le32(&b[at + 4]);
    const unsigned char *body = &b[at + 8];
    if (at + 8 + len > b.size()) len = (uint32_t)(b.size() - at - 8);
    if (!memcmp(&b[at], "fmt ", 4) && len >= 16) {
      if (le16(body) != 1) return false;
      channels = le16(body + 2);
      clip.rate = (int32_t)le32(body + 4);
      bits = le16(body + 14);
    } else if (!memcmp(&b[at], "data", 4)) {
      if (bits != 16 || channels < 1) return false;
      size_t frames = len / (2u * (uint32_t)channels);
      clip.channels = channels;
      clip.pcm.assign((size_t)channels, std::vector<float>(frames));
      for (size_t i = 0; i < frames; i++)
        for (int32_t c = 0; c < channels; c++)
          clip.pcm[(size_t)c][i] = (float)(int16_t)le16(body + (i * (size_t)channels + (size_t)c) * 2) / 32768.0f;
      return true;
    }
    at += 8 + len + (len & 1);
  }
  return false;
}

bool read_ogg(const std::string &path, Clip &clip) {
  ov_file vf;
  if (ov_fopen(path.c_str(), &vf) != 0) return false;
  vorbis_info *vi = ov_info(&vf, -1);
  clip.rate = vi->rate;
  clip.channels = vi->channels;
  clip.pcm.assign((size_t)clip.channels, {});
  for (;;) {
    float **pcm = nullptr;
    int32_t link = 0;
    int32_t got = ov_read_float(&vf, &pcm, 4096, &link);
    if (got <= 0) break;
    for (int32_t c = 0; c < clip.channels; c++) clip.pcm[(size_t)c].insert(clip.pcm[(size_t)c].end(), pcm[c], pcm[c] + got);
  }
  ov_clear(&vf);
  return !clip.pcm.empty() && !clip.pcm[0].empty();
}

std::vector<std::string> list_dir(const std::string &dir, const char *const *suffixes) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    for (const char *const *s = suffixes; *s; s++) {
      size_t l = strlen(*s);
      if (n.size() > l && n.compare(n.size() - l, l, *s) == 0) out.push_back(n);
    }
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Audio bits of one VBR encode (header packets not counted).
int64_t encode_bits(const Clip &clip, float quality) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  int64_t bits = -1;
  if (vorbis_encode_init_vbr(&vi, clip.channels, clip.rate, quality) != 0) return bits;
  vorbis_dsp_context vd;
  vorbis_block vb;
  if (vorbis_analysis_init(&vd, &vi) == 0) {
    vorbis_block_init(&vd, &vb);
    bits = 0;
    auto drain = [&]() {
      while (vorbis_analysis_blockout(&vd, &vb) == 1) {
        vorbis_analysis(&vb, nullptr);
        vorbis_bitrate_addblock(&vb);
        ogg_packet op;
        while (vorbis_bitrate_flushpacket(&vd, &op) == 1) bits += op.size * 8;
      }
    };
    size_t n = clip.pcm[0].size();
    for (size_t at = 0; at < n; at += 4096) {
      size_t k = std::min<size_t>(4096, n - at);
      float **buf = vorbis_analysis_buffer(&vd, (int32_t)k);
      for (int32_t c = 0; c < clip.channels; c++) memcpy(buf[c], clip.pcm[(size_t)c].data() + at, k * sizeof(float));
      vorbis_analysis_wrote(&vd, (int32_t)k);
      drain();
    }
    vorbis_analysis_wrote(&vd, 0);
    drain();
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
  }
  vorbis_info_clear(&vi);
  return bits;
}

// The clips a template encodes: its rate range, and stereo for the coupled
// templates, mono for the others (stereo at those rates picks the coupled one).
std::vector<const Clip *> clips_of(const enc_template &t, const std::vector<Clip> &corpus) {
  std::vector<const Clip *> out;
  for (const Clip &c : corpus) {
    if (c.rate < t.rate_lo || c.rate > t.rate_hi) continue;
    if (t.channels == 2 ? c.channels != 2 : c.channels != 1) continue;
    out.push_back(&c);
  }
  return out;
}

// The quality a point of a template's scale is reached with.
float point_quality(const enc_template &t, int32_t p) { return (float)t.quality[p]; }

// The noise bias of the tuning table at a quality (as set-up reads it).
double tuning_bias(double q) {
  double pos = (q - enc_tuning_quality[0]) / 0.1;
  pos = std::max(0.0, std::min(pos, (double)(ENC_MAX_POINTS - 1)));
  int32_t i = (int32_t)pos;
  if (i >= ENC_MAX_POINTS - 1) return enc_tuning()[ENC_MAX_POINTS - 1].noise_bias;
  double f = pos - i;
  return enc_tuning()[i].noise_bias * (1.0 - f) + enc_tuning()[i + 1].noise_bias * f;
}

// The lowest total noise bias (tuning plus calibration) the search may use.
// The floor fit keeps every line within the residue books' reach and lines
// with a mask under the posts' range in the fit, so deep curves neither
// break the coded spectrum up nor lose bits; the top points of the 32 kHz
// templates reach 0.96 and 0.996 of their nominal just above it.
constexpr double kLowestBias = -80.0;

struct Job {
  int32_t tpl, point;
  const Clip *clip;
  int64_t bits;
};

// Runs every job (each an independent encode) on a few threads.
void run_jobs(std::vector<Job> &jobs, int32_t threads) {
  std::atomic<size_t> next{0};
  auto worker = [&]() {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      const enc_template &t = enc_templates()[jobs[i].tpl];
      jobs[i].bits = encode_bits(*jobs[i].clip, point_quality(t, jobs[i].point));
    }
  };
  std::vector<std::thread> pool;
  for (int32_t k = 0; k < threads; k++) pool.emplace_back(worker);
  for (std::thread &th : pool) th.join();
}

struct Point {
  int32_t tpl, point;
  double nominal;  // bit/s
  double seconds;
  std::vector<const Clip *> clips;
  double rate = 0;  // measured bit/s
};

std::vector<Point> all_points(const std::vector<Clip> &corpus) {
  std::vector<Point> out;
  for (int32_t i = 0; i < enc_template_count(); i++) {
    const enc_template &t = enc_templates()[i];
    if (!t.bitrate) continue;
    std::vector<const Clip *> clips = clips_of(t, corpus);
    if (clips.empty()) continue;
    double sec = 0;
    for (const Clip *c : clips) sec += c->seconds();
    for (int32_t p = 0; p <= t.settings; p++)
      out.push_back({i, p, t.bitrate[p] * (t.channels == 2 ? 2 : 1), sec, clips});
  }
  return out;
}

void measure(std::vector<Point> &pts, int32_t threads) {
  std::vector<Job> jobs;
  for (size_t k = 0; k < pts.size(); k++)
    for (const Clip *c : pts[k].clips) jobs.push_back({pts[k].tpl, pts[k].point, c, 0});
  run_jobs(jobs, threads);
  size_t j = 0;
  for (Point &p : pts) {
    int64_t bits = 0;
    for (size_t k = 0; k < p.clips.size(); k++) bits += jobs[j++].bits;
    p.rate = (double)bits / p.seconds;
  }
}

// Offsets are kept to a hundredth of a dB, so that the search and the table
// written agree exactly.
float quantise(double v) { return (float)(floor(v * 100.0 + 0.5) / 100.0); }

int report(const std::vector<Point> &pts, double tolerance) {
  int bad = 0;
  printf("template point quality nominal_kbps measured_kbps ratio\n");
  for (size_t k = 0; k < pts.size(); k++) {
    const Point &p = pts[k];
    const enc_template &t = enc_templates()[p.tpl];
    double ratio = p.rate / p.nominal;
    bool rising = k == 0 || pts[k - 1].tpl != p.tpl || p.rate > pts[k - 1].rate;
    bool ok = fabs(ratio - 1.0) <= tolerance && rising;
    printf("%2d %2d %5.2f %8.1f %8.1f %6.3f%s\n", p.tpl, p.point, t.quality[p.point], p.nominal / 1000, p.rate / 1000,
           ratio, ok ? "" : rising ? "  OUT OF RANGE" : "  NOT RISING");
    bad += !ok;
  }
  return bad;
}

int usage() {
  fprintf(stderr,
          "usage: vorbis-design calibrate CORPUS_DIR [--media DIR] [--out FILE] [--threads N]\n"
          "       vorbis-design check CORPUS_DIR [--media DIR] [--threads N] [--tolerance T]\n"
          "       vorbis-design train CORPUS_DIR [--media DIR] [--out FILE] [--threads N]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  std::string mode = argv[1], dir = argv[2], media, out;
  int32_t threads = 4;
  double tolerance = 0.15;
  for (int i = 3; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--media")
      media = argv[++i];
    else if (a == "--out")
      out = argv[++i];
    else if (a == "--threads")
      threads = std::max(1, atoi(argv[++i]));
    else if (a == "--tolerance")
      tolerance = atof(argv[++i]);
    else
      return usage();
  }
  if (mode != "calibrate" && mode != "check" && mode != "train") return usage();

  std::vector<Clip> corpus;
  static const char *const wav[] = {".wav", nullptr};
  static const char *const ogg[] = {".oga", ".ogg", nullptr};
  for (const std::string &n : list_dir(dir, wav)) {
    Clip c;
    c.name = n;
    if (!read_wav(dir + "/" + n, c)) {
      fprintf(stderr, "vorbis-design: cannot read %s\n", n.c_str());
      return 1;
    }
    corpus.push_back(std::move(c));
  }
  if (!media.empty())
    for (const std::string &n : list_dir(media, ogg)) {
      Clip c;
      c.name = n;
      if (read_ogg(media + "/" + n, c)) corpus.push_back(std::move(c));
    }
  if (corpus.empty()) {
    fprintf(stderr, "vorbis-design: no corpus in %s\n", dir.c_str());
    return 1;
  }
  fprintf(stderr, "vorbis-design: %zu clips\n", corpus.size());
  if (mode == "train") {
    std::vector<train_clip> clips;
    for (const Clip &c : corpus) {
      train_clip t{c.name, c.rate, c.channels, c.pcm.empty() ? 0 : c.pcm[0].size(), {}};
      for (const std::vector<float> &ch : c.pcm) t.pcm.push_back(ch.data());
      clips.push_back(std::move(t));
    }
    return train_books(clips, out, threads);
  }
  std::vector<Point> pts = all_points(corpus);

  if (mode == "check") {
    measure(pts, threads);
    int bad = report(pts, tolerance);
    return bad ? 1 : 0;
  }

  // calibrate: per point a search on the offset, all points at once. log2 of
  // the bitrate is close to linear in the offset; a secant step on it, from
  // a first guess of 6 dB per doubling, kept inside the bracket found so far.
  static float table[ENC_TEMPLATES][ENC_MAX_POINTS];
  memset(table, 0, sizeof table);
  struct Search {
    double lo = -80, hi = 40;  // offset bracket: lo gives too many bits, hi too few
    double limit = -80;        // the lowest offset allowed
    double x0 = 0, y0 = 0;     // previous offset and log2(rate / nominal)
    bool have0 = false, done = false;
  };
  std::vector<Search> search(pts.size());
  for (size_t k = 0; k < pts.size(); k++)
    search[k].lo = search[k].limit = kLowestBias - tuning_bias(enc_templates()[pts[k].tpl].quality[pts[k].point]);
  enc_replace_calibration(table);
  for (int round = 0; round < 12; round++) {
    measure(pts, threads);
    size_t open = 0;
    for (size_t k = 0; k < pts.size(); k++) {
      Point &p = pts[k];
      Search &s = search[k];
      if (s.done) continue;
      double x = table[p.tpl][p.point];
      double y = log2(p.rate / p.nominal);
      if (fabs(y) < 0.004) {  // within 0.3%
        s.done = true;
        continue;
      }
      if (y < 0 && x <= s.limit + 0.005) {  // at the limit and still short
        s.done = true;
        continue;
      }
      if (y > 0)
        s.lo = std::max(s.lo, x);
      else
        s.hi = std::min(s.hi, x);
      double next = x + 6.0 * y;
      if (s.have0 && fabs(y - s.y0) > 1e-6) {
        double slope = (x - s.x0) / (y - s.y0);
        if (slope < 0) next = x - slope * y;
      }
      if (!(next > s.lo && next < s.hi)) next = y < 0 && s.lo == s.limit && next <= s.lo ? s.lo : (s.lo + s.hi) / 2;
      s.x0 = x;
      s.y0 = y;
      s.have0 = true;
      float q = quantise(next);
      if (q == (float)x) {
        s.done = true;
        continue;
      }
      table[p.tpl][p.point] = q;
      open++;
    }
    fprintf(stderr, "vorbis-design: round %d, %zu points still moving\n", round, open);
    if (!open) break;
  }
  measure(pts, threads);
  report(pts, 0.15);
  // the templates without a bitrate scale (above and below the corpus'
  // rates) take the offsets of the family next to them with the same
  // channel rule and scale length
  for (int32_t i = 0; i < enc_template_count(); i++) {
    const enc_template &t = enc_templates()[i];
    if (t.bitrate) continue;
    int32_t from = -1;
    for (int32_t j = 0; j < enc_template_count(); j++) {
      const enc_template &u = enc_templates()[j];
      if (!u.bitrate || u.channels != t.channels || u.settings != t.settings) continue;
      if (from < 0 || abs(u.rate_lo - t.rate_lo) < abs(enc_templates()[from].rate_lo - t.rate_lo)) from = j;
    }
    if (from >= 0) memcpy(table[i], table[from], sizeof table[i]);
  }

  std::string text;
  char line[256];
  text += "// Generated by tools/vorbis-design (calibrate); not edited by hand.\n";
  text += "// Offsets in dB per template and point of its quality scale; the comment\n";
  text += "// of each row: measured/nominal kbit/s over the tuning corpus. Remade by\n";
  text += "//   tools/vorbis-design/make_corpus.py DIR\n";
  text += "//   vorbis-design calibrate DIR --media tests/media/vorbis --out sonav/encode/encode_tables.gen.inc\n";
  text += "const float enc_calibration[ENC_TEMPLATES][ENC_MAX_POINTS] = {\n";
  for (int32_t i = 0; i < ENC_TEMPLATES; i++) {
    std::string comment;
    for (const Point &p : pts)
      if (p.tpl == i) {
        snprintf(line, sizeof line, " %.0f/%.0f", p.rate / 1000, p.nominal / 1000);
        comment += line;
      }
    snprintf(line, sizeof line, "    /* %2d */ {", i);
    text += line;
    for (int32_t p = 0; p < ENC_MAX_POINTS; p++) {
      snprintf(line, sizeof line, "%s%.2ff", p ? ", " : "", (double)table[i][p]);
      text += line;
    }
    text += "},";
    if (!comment.empty()) text += " //" + comment;
    if (comment.empty()) text += " // no bitrate scale: the offsets of the nearest family";
    text += "\n";
  }
  text += "};\n";
  enc_replace_calibration(nullptr);
  if (out.empty()) {
    fputs(text.c_str(), stdout);
  } else {
    FILE *f = fopen(out.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
      fprintf(stderr, "vorbis-design: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  return 0;
}
