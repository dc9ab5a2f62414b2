// `zynkit encode IN OUT.ogg`: compresses PCM from a WAV file (any zyn's
// loader reads, ADPCM included), an AU file or headerless raw samples into an
// Ogg Vorbis file, by quality or by average bitrate with optional limits.
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "pagra/pagra.h"
#include "sonav/sonav.h"
#include "zyn/zyn.h"
#include "zynkit.h"

namespace zynkit {
namespace {

constexpr int kChunkFrames = 1024;

const char kUsage[] =
    "usage: zynkit encode [OPTIONS] IN OUT.ogg\n"
    "\n"
    "Compresses IN to the Ogg Vorbis file OUT. IN is a WAV file (PCM or ADPCM),\n"
    "an AU file, or headerless samples described by the --raw options; '-' reads\n"
    "standard input and an OUT of '-' writes standard output. OUT is written\n"
    "beside its final name and renamed once complete; it may not be IN.\n"
    "\n"
    "options:\n"
    "  -q Q                 quality from -1 (smallest) to 10 (best), default 3\n"
    "  -b KBPS              average bitrate in kbit/s (managed bitrate)\n"
    "  --min-bitrate KBPS   lowest bitrate allowed\n"
    "  --max-bitrate KBPS   highest bitrate allowed\n"
    "  --lowpass KHZ        lowpass frequency in kHz (2 to 99)\n"
    "  --serial N           serial number of the logical stream (default random)\n"
    "  --comment TAG=VALUE  add a comment (may be repeated)\n"
    "  --title TEXT, --artist TEXT, --album TEXT\n"
    "                       add the TITLE, ARTIST or ALBUM comment\n"
    "  --raw-rate HZ        headerless input at HZ samples per second (default 44100)\n"
    "  --raw-channels N     headerless input with N channels (default 2)\n"
    "  --raw-format F       headerless sample format: s8, u8, s16le (default),\n"
    "                       s16be, u16le, u16be, s24le, s24be, s32le, s32be,\n"
    "                       f32le, f32be, f64le, f64be\n"
    "\n"
    "Any --raw option makes IN headerless. -b selects managed bitrate and\n"
    "excludes -q; the limits alone select managed bitrate too, and with -q they\n"
    "bound a quality encoding. A progress bar is drawn when standard error is a\n"
    "terminal; at the end the duration and average bitrate produced are printed.\n";

// ---------------------------------------------------------------- sample layouts

enum class Kind { signed_int, unsigned_int, floating, mulaw, alaw };

struct Layout {
  Kind kind = Kind::signed_int;
  int bytes = 2;
  bool big_endian = false;
};

struct RawFormat {
  const char *name;
  Layout layout;
};

const RawFormat kRawFormats[] = {
    {"s8", {Kind::signed_int, 1, false}},    {"u8", {Kind::unsigned_int, 1, false}},
    {"s16le", {Kind::signed_int, 2, false}}, {"s16be", {Kind::signed_int, 2, true}},
    {"u16le", {Kind::unsigned_int, 2, false}}, {"u16be", {Kind::unsigned_int, 2, true}},
    {"s24le", {Kind::signed_int, 3, false}}, {"s24be", {Kind::signed_int, 3, true}},
    {"s32le", {Kind::signed_int, 4, false}}, {"s32be", {Kind::signed_int, 4, true}},
    {"f32le", {Kind::floating, 4, false}},   {"f32be", {Kind::floating, 4, true}},
    {"f64le", {Kind::floating, 8, false}},   {"f64be", {Kind::floating, 8, true}},
};

float mulaw_value(unsigned char u) {
  u = static_cast<unsigned char>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  int v = (u & 0x80) ? 0x84 - t : t - 0x84;
  return static_cast<float>(v) / 32768.0f;
}

float alaw_value(unsigned char a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0)
    t += 8;
  else if (seg == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (seg - 1);
  return static_cast<float>((a & 0x80) ? t : -t) / 32768.0f;
}

// One sample of `layout` at p as a float in about -1..1.
float sample_value(const unsigned char *p, const Layout &l) {
  if (l.kind == Kind::mulaw) return mulaw_value(p[0]);
  if (l.kind == Kind::alaw) return alaw_value(p[0]);
  uint64_t u = 0;
  for (int i = 0; i < l.bytes; ++i) {
    unsigned char b = l.big_endian ? p[i] : p[l.bytes - 1 - i];
    u = (u << 8) | b;
  }
  if (l.kind == Kind::floating) {
    if (l.bytes == 4) {
      uint32_t w = static_cast<uint32_t>(u);
      float f;
      std::memcpy(&f, &w, 4);
      return f;
    }
    double d;
    std::memcpy(&d, &u, 8);
    return static_cast<float>(d);
  }
  const int bits = l.bytes * 8;
  const double scale = std::ldexp(1.0, bits - 1);
  if (l.kind == Kind::unsigned_int) return static_cast<float>((static_cast<double>(u) - scale) / scale);
  int64_t s = static_cast<int64_t>(u << (64 - bits)) >> (64 - bits);
  return static_cast<float>(static_cast<double>(s) / scale);
}

// ---------------------------------------------------------------- input

// Bytes of the input, with a few peeked bytes put back in front.
class ByteSource {
 public:
  ByteSource(FILE *f, bool owned) : f_(f), owned_(owned) {}
  ~ByteSource() {
    if (owned_ && f_) std::fclose(f_);
  }
  ByteSource(const ByteSource &) = delete;
  ByteSource &operator=(const ByteSource &) = delete;

  size_t read(unsigned char *dst, size_t n) {
    size_t got = 0;
    while (got < n && pos_ < head_.size()) dst[got++] = head_[pos_++];
    if (got < n) got += std::fread(dst + got, 1, n - got, f_);
    return got;
  }
  // Reads up to n bytes and keeps them to be read again.
  const std::vector<unsigned char> &peek(size_t n) {
    head_.erase(head_.begin(), head_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
    size_t have = head_.size();
    if (have < n) {
      head_.resize(n);
      head_.resize(have + std::fread(head_.data() + have, 1, n - have, f_));
    }
    return head_;
  }
  bool error() const { return std::ferror(f_) != 0; }
  bool read_all(std::vector<unsigned char> &out) {
    out.assign(head_.begin() + static_cast<std::ptrdiff_t>(pos_), head_.end());
    pos_ = head_.size();
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) out.insert(out.end(), buf, buf + n);
    return !error();
  }

 private:
  FILE *f_;
  bool owned_;
  std::vector<unsigned char> head_;
  size_t pos_ = 0;
};

// PCM in planar float chunks.
struct Pcm {
  int channels = 0;
  int32_t rate = 0;
  uint64_t total = 0;  // frames when known (for the progress bar), else 0
  // Interleaved samples of a layout, from a byte source or from memory.
  Layout layout;
  ByteSource *stream = nullptr;
  uint64_t stream_left = UINT64_MAX;  // bytes the stream may still give
  uint8_t *memory = nullptr;  // the WAV loader's buffer
  size_t memory_size = 0, memory_pos = 0;
  bool truncated = false;  // the stream ended inside a frame

  Pcm() = default;
  ~Pcm() {
    if (memory) ZYN_FreeWAV(memory);
  }
  Pcm(const Pcm &) = delete;
  Pcm &operator=(const Pcm &) = delete;

  size_t frame_bytes() const { return static_cast<size_t>(layout.bytes) * static_cast<size_t>(channels); }

  // Up to max frames into dst[c][0..]; returns the frames read (0 at the end).
  int read(float *const *dst, int max, std::vector<unsigned char> &scratch) {
    const size_t fb = frame_bytes();
    size_t want = fb * static_cast<size_t>(max);
    const unsigned char *bytes;
    size_t got;
    if (stream) {
      if (want > stream_left) want = static_cast<size_t>(stream_left / fb * fb);
      scratch.resize(want);
      got = stream->read(scratch.data(), want);
      stream_left -= got;
      bytes = scratch.data();
    } else {
      size_t left = memory_size - memory_pos;
      got = want < left ? want : left;
      bytes = memory + memory_pos;
      memory_pos += got;
    }
    if (got % fb) truncated = true;
    int frames = static_cast<int>(got / fb);
    for (int f = 0; f < frames; ++f)
      for (int c = 0; c < channels; ++c)
        dst[c][f] = sample_value(bytes + static_cast<size_t>(f) * fb + static_cast<size_t>(c) * layout.bytes,
                                 layout);
    return frames;
  }
};

uint32_t be32(const unsigned char *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool is_wav(const std::vector<unsigned char> &h) {
  return h.size() >= 12 && std::memcmp(h.data(), "RIFF", 4) == 0 && std::memcmp(h.data() + 8, "WAVE", 4) == 0;
}
bool is_au(const std::vector<unsigned char> &h) { return h.size() >= 4 && std::memcmp(h.data(), ".snd", 4) == 0; }

// Size of a regular file, or 0.
uint64_t file_size(const char *path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return 0;
  uintmax_t n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

// A named file goes to the loader directly; standard input is read whole
// first.
bool open_wav(const char *name, const char *path, ByteSource &src, Pcm &pcm) {
  std::vector<unsigned char> bytes;
  ZYN_RWops *rw;
  if (path) {
    rw = ZYN_RWFromFile(path, "rb");
  } else {
    if (!src.read_all(bytes)) {
      fail("cannot read '%s'", name);
      return false;
    }
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
      fail("'%s': WAV file too large", name);
      return false;
    }
    rw = ZYN_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  }
  if (!rw) {
    fail("'%s': %s", name, ZYN_GetError());
    return false;
  }
  ZYN_AudioSpec spec;
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  if (!ZYN_LoadWAV_RW(rw, 1, &spec, &buf, &len)) {
    fail("'%s': %s", name, ZYN_GetError());
    return false;
  }
  pcm.channels = spec.channels;
  pcm.rate = spec.frequency;
  pcm.layout.bytes = ZYN_AUDIO_BITSIZE(spec.format) / 8;
  pcm.layout.kind = ZYN_AUDIO_ISSIGNED(spec.format) ? Kind::signed_int : Kind::unsigned_int;
  pcm.layout.big_endian = ZYN_AUDIO_ISBIGENDIAN(spec.format);
  if (pcm.channels <= 0 || pcm.rate <= 0 || (pcm.layout.bytes != 1 && pcm.layout.bytes != 2)) {
    ZYN_FreeWAV(buf);
    fail("'%s': unusable WAV format (%d channels, %d Hz)", name, pcm.channels, static_cast<int>(pcm.rate));
    return false;
  }
  pcm.memory = buf;
  pcm.memory_size = len;
  pcm.total = pcm.memory_size / pcm.frame_bytes();
  return true;
}

bool open_au(const char *name, ByteSource &src, uint64_t size, Pcm &pcm) {
  unsigned char h[24];
  if (src.read(h, sizeof h) != sizeof h) {
    fail("'%s': AU header truncated", name);
    return false;
  }
  uint32_t offset = be32(h + 4), data = be32(h + 8), encoding = be32(h + 12);
  uint32_t rate = be32(h + 16), channels = be32(h + 20);
  if (offset < 24) {
    fail("'%s': AU data offset %" PRIu32 " is inside the header", name, offset);
    return false;
  }
  switch (encoding) {
    case 1: pcm.layout = {Kind::mulaw, 1, true}; break;
    case 2: pcm.layout = {Kind::signed_int, 1, true}; break;
    case 3: pcm.layout = {Kind::signed_int, 2, true}; break;
    case 4: pcm.layout = {Kind::signed_int, 3, true}; break;
    case 5: pcm.layout = {Kind::signed_int, 4, true}; break;
    case 6: pcm.layout = {Kind::floating, 4, true}; break;
    case 7: pcm.layout = {Kind::floating, 8, true}; break;
    case 27: pcm.layout = {Kind::alaw, 1, true}; break;
    default:
      fail("'%s': AU encoding %" PRIu32 " cannot be encoded (linear PCM, float, mu-law or A-law only)", name,
           encoding);
      return false;
  }
  if (rate == 0 || rate > INT32_MAX || channels == 0 || channels > 255) {
    fail("'%s': AU header gives %" PRIu32 " Hz and %" PRIu32 " channels", name, rate, channels);
    return false;
  }
  pcm.rate = static_cast<int32_t>(rate);
  pcm.channels = static_cast<int>(channels);
  // Skip the annotation between the header and the data.
  unsigned char skip[256];
  for (uint32_t left = offset - 24; left > 0;) {
    size_t n = left < sizeof skip ? left : sizeof skip;
    if (src.read(skip, n) != n) {
      fail("'%s': AU file ends before its data", name);
      return false;
    }
    left -= static_cast<uint32_t>(n);
  }
  pcm.stream = &src;
  if (data != 0xFFFFFFFFu) pcm.stream_left = data;
  uint64_t bytes = data != 0xFFFFFFFFu ? data : (size > offset ? size - offset : 0);
  if (size && size > offset && bytes > size - offset) bytes = size - offset;
  pcm.total = bytes / pcm.frame_bytes();
  return true;
}

// ---------------------------------------------------------------- output

struct PageWriter {
  FILE *f;
  uint64_t bytes = 0;
  bool ok = true;
  void put(const ogg_page &og) {
    if (!ok) return;
    ok = std::fwrite(og.header_ptr, 1, static_cast<size_t>(og.header_size), f) ==
             static_cast<size_t>(og.header_size) &&
         std::fwrite(og.body_ptr, 1, static_cast<size_t>(og.body_size), f) == static_cast<size_t>(og.body_size);
    bytes += static_cast<uint64_t>(og.header_size) + static_cast<uint64_t>(og.body_size);
  }
};

const char *setup_error_text(int32_t rc) {
  switch (rc) {
    case VB_ERR_UNSUPPORTED: return "the encoder has no set-up for this channel count, rate and quality or bitrate";
    case VB_ERR_ARGUMENT: return "the encoder refuses these settings";
    default: return "the encoder cannot be set up";
  }
}

// ---------------------------------------------------------------- options

bool parse_double(const char *s, double &out) {
  char *end;
  errno = 0;
  double v = std::strtod(s, &end);
  if (end == s || *end || errno == ERANGE || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool parse_long(const char *s, long long lo, long long hi, long long &out) {
  char *end;
  errno = 0;
  long long v = std::strtoll(s, &end, 10);
  if (end == s || *end || errno == ERANGE || v < lo || v > hi) return false;
  out = v;
  return true;
}

// A bitrate in kbit/s as bits per second.
bool parse_kbps(const char *s, int32_t &bps) {
  double v;
  if (!parse_double(s, v) || v <= 0 || v > 2000000.0) return false;
  bps = static_cast<int32_t>(std::lround(v * 1000.0));
  return bps > 0;
}

bool valid_comment(const std::string &c) {
  size_t eq = c.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (size_t i = 0; i < eq; ++i)
    if (c[i] < 0x20 || c[i] > 0x7D) return false;
  return true;
}

struct Options {
  double quality = 3;
  bool quality_given = false;
  int32_t avg = -1, min = -1, max = -1;  // bits per second, -1 unset
  double lowpass = 0;                    // 0: the template's
  bool serial_given = false;
  int32_t serial = 0;
  std::vector<std::string> comments;
  bool raw = false;
  int32_t raw_rate = 44100;
  int raw_channels = 2;
  Layout raw_layout;
  const char *in = nullptr;
  const char *out = nullptr;
};

// Returns -1 when the options are good, else the exit status.
int parse_options(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    const bool has_value = i + 1 < argc;
    auto is = [&](const char *name) { return std::strcmp(a, name) == 0; };
    if (is_help(a)) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if ((is("-q") || is("--quality")) && has_value) {
      if (!parse_double(argv[++i], o.quality) || o.quality < -1 || o.quality > 10)
        return fail("bad quality '%s' (from -1 to 10)", argv[i]);
      o.quality_given = true;
    } else if ((is("-b") || is("--bitrate")) && has_value) {
      if (!parse_kbps(argv[++i], o.avg)) return fail("bad bitrate '%s' (kbit/s)", argv[i]);
    } else if (is("--min-bitrate") && has_value) {
      if (!parse_kbps(argv[++i], o.min)) return fail("bad minimum bitrate '%s' (kbit/s)", argv[i]);
    } else if (is("--max-bitrate") && has_value) {
      if (!parse_kbps(argv[++i], o.max)) return fail("bad maximum bitrate '%s' (kbit/s)", argv[i]);
    } else if (is("--lowpass") && has_value) {
      if (!parse_double(argv[++i], o.lowpass) || o.lowpass < 2 || o.lowpass > 99)
        return fail("bad lowpass '%s' (from 2 to 99 kHz)", argv[i]);
    } else if (is("--serial") && has_value) {
      long long v;
      if (!parse_long(argv[++i], INT32_MIN, UINT32_MAX, v)) return fail("bad serial number '%s'", argv[i]);
      o.serial = static_cast<int32_t>(static_cast<uint32_t>(v));
      o.serial_given = true;
    } else if (is("--comment") && has_value) {
      std::string c = argv[++i];
      if (!valid_comment(c)) return fail("bad comment '%s' (TAG=VALUE expected)", c.c_str());
      o.comments.push_back(c);
    } else if ((is("--title") || is("--artist") || is("--album")) && has_value) {
      std::string tag = a[2] == 't' ? "TITLE" : a[3] == 'r' ? "ARTIST" : "ALBUM";
      o.comments.push_back(tag + "=" + argv[++i]);
    } else if (is("--raw-rate") && has_value) {
      long long v;
      if (!parse_long(argv[++i], 1, INT32_MAX, v)) return fail("bad raw sample rate '%s'", argv[i]);
      o.raw_rate = static_cast<int32_t>(v);
      o.raw = true;
    } else if (is("--raw-channels") && has_value) {
      long long v;
      if (!parse_long(argv[++i], 1, 255, v)) return fail("bad raw channel count '%s' (1 to 255)", argv[i]);
      o.raw_channels = static_cast<int>(v);
      o.raw = true;
    } else if (is("--raw-format") && has_value) {
      const char *v = argv[++i];
      bool found = false;
      for (const RawFormat &f : kRawFormats)
        if (std::strcmp(f.name, v) == 0) o.raw_layout = f.layout, found = true;
      if (!found) return fail("unknown raw format '%s' (see 'zynkit help encode')", v);
      o.raw = true;
    } else if (a[0] == '-' && a[1]) {
      return fail("unknown or incomplete option '%s' (see 'zynkit help encode')", a);
    } else if (!o.in) {
      o.in = a;
    } else if (!o.out) {
      o.out = a;
    } else {
      return fail("unexpected argument '%s' (IN and OUT expected)", a);
    }
  }
  if (!o.in || !o.out) {
    fail("encode: missing arguments (see 'zynkit help encode')");
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (o.avg > 0 && o.quality_given) return fail("-q and -b exclude each other");
  if (o.min > 0 && o.max > 0 && o.min > o.max) return fail("the minimum bitrate exceeds the maximum");
  if (o.avg > 0 && ((o.min > 0 && o.avg < o.min) || (o.max > 0 && o.avg > o.max)))
    return fail("the average bitrate lies outside the minimum and maximum");
  return -1;
}

// ---------------------------------------------------------------- the command

struct Encoder {
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_context vd;
  vorbis_block vb;
  ogg_stream_context os;
  bool analysis = false, stream = false;
  Encoder() {
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
  }
  ~Encoder() {
    if (stream) ogg_stream_clear(&os);
    if (analysis) {
      vorbis_block_clear(&vb);
      vorbis_dsp_clear(&vd);
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
  }
  Encoder(const Encoder &) = delete;
  Encoder &operator=(const Encoder &) = delete;
};

int run_encode(int argc, char **argv) {
  Options o;
  int status = parse_options(argc, argv, o);
  if (status >= 0) return status;
  const bool in_stdin = std::strcmp(o.in, "-") == 0;
  const bool out_stdout = std::strcmp(o.out, "-") == 0;
  if (!in_stdin && !out_stdout) {
    // Writing over the input would destroy it before it is read.
    std::error_code ec;
    if (std::filesystem::equivalent(o.in, o.out, ec))
      return fail("'%s' and '%s' are the same file; encode to another", o.in, o.out);
  }

  FILE *in_file;
  if (in_stdin) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    in_file = stdin;
  } else {
    in_file = std::fopen(o.in, "rb");
    if (!in_file) return fail("cannot open '%s': %s", o.in, std::strerror(errno));
  }
  ByteSource src(in_file, !in_stdin);
  const char *in_name = in_stdin ? "standard input" : o.in;
  const uint64_t in_size = in_stdin ? 0 : file_size(o.in);

  Pcm pcm;
  if (o.raw) {
    pcm.channels = o.raw_channels;
    pcm.rate = o.raw_rate;
    pcm.layout = o.raw_layout;
    pcm.stream = &src;
    pcm.total = in_size / pcm.frame_bytes();
  } else {
    const std::vector<unsigned char> &head = src.peek(12);
    if (src.error()) return fail("cannot read '%s'", in_name);
    if (is_wav(head)) {
      if (!open_wav(in_name, in_stdin ? nullptr : o.in, src, pcm)) return 1;
    } else if (is_au(head)) {
      if (!open_au(in_name, src, in_size, pcm)) return 1;
    } else {
      return fail("'%s' is neither a WAV nor an AU file (headerless samples need --raw-rate, --raw-channels "
                  "or --raw-format)",
                  in_name);
    }
  }

  Encoder enc;
  // By bitrate when an average is asked for or only limits are; by quality
  // otherwise, with limits when they are given.
  const bool limits = o.min > 0 || o.max > 0;
  const bool by_bitrate = o.avg > 0 || (limits && !o.quality_given);
  int32_t rc = by_bitrate ? vorbis_encode_setup_managed(&enc.vi, pcm.channels, pcm.rate, o.max, o.avg, o.min)
                          : vorbis_encode_setup_vbr(&enc.vi, pcm.channels, pcm.rate, static_cast<float>(o.quality / 10));
  if (rc == 0 && !by_bitrate && limits) {
    rate_manage2_args rm;
    std::memset(&rm, 0, sizeof rm);
    rc = vorbis_encode_ctl(&enc.vi, VB_ENCODE_CTL_GET_RATE_MANAGE2, &rm);
    rm.active = 1;
    rm.minimum_kbps = o.min > 0 ? o.min / 1000 : -1;
    rm.maximum_kbps = o.max > 0 ? o.max / 1000 : -1;
    rm.average_kbps = -1;
    // A reservoir of two seconds at the limits' rate.
    int64_t span = o.min > 0 && o.max > 0 ? int64_t(o.min) + o.max : 2 * int64_t(o.max > 0 ? o.max : o.min);
    rm.reservoir_bits = static_cast<int32_t>(span < INT32_MAX ? span : INT32_MAX);
    rm.reservoir_bias = 0.1;
    rm.damping = 1.5;
    if (rc == 0) rc = vorbis_encode_ctl(&enc.vi, VB_ENCODE_CTL_SET_RATE_MANAGE2, &rm);
  }
  if (rc == 0 && o.lowpass > 0) rc = vorbis_encode_ctl(&enc.vi, VB_ENCODE_CTL_SET_LOWPASS, &o.lowpass);
  if (rc == 0) rc = vorbis_encode_setup_init(&enc.vi);
  if (rc != 0)
    return fail("cannot encode %d channel%s at %d Hz%s: %s", pcm.channels, pcm.channels == 1 ? "" : "s",
                static_cast<int>(pcm.rate), by_bitrate ? " with these bitrates" : " at this quality",
                setup_error_text(rc));
  for (const std::string &c : o.comments) vorbis_comment_add(&enc.vc, c.c_str());
  {
    std::string who = std::string("ENCODER=zynkit ") + ZYN_STACK_VERSION;
    vorbis_comment_add(&enc.vc, who.c_str());
  }
  if (vorbis_analysis_init(&enc.vd, &enc.vi) != 0) return fail("the encoder cannot start");
  vorbis_block_init(&enc.vd, &enc.vb);
  enc.analysis = true;
  if (!o.serial_given) {
    std::random_device device;
    o.serial = static_cast<int32_t>(device() ^ static_cast<uint32_t>(
                                                  std::chrono::steady_clock::now().time_since_epoch().count()));
  }
  ogg_stream_init(&enc.os, o.serial);
  enc.stream = true;

  // Encode to a file beside OUT, renamed over it only once all went well: a
  // failed encode leaves OUT as it was.
  std::string temp;
  FILE *out;
  if (out_stdout) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    out = stdout;
  } else {
    out = create_beside(o.out, temp);
    if (!out) return fail("cannot create a file beside '%s': %s", o.out, std::strerror(errno));
  }
  auto abandon = [&]() {
    if (!out_stdout) {
      std::fclose(out);
      std::remove(temp.c_str());
    }
  };

  PageWriter pages{out};
  ogg_page og;
  {
    ogg_packet id, comments, books;
    rc = vorbis_analysis_headerout(&enc.vd, &enc.vc, &id, &comments, &books);
    if (rc != 0) {
      abandon();
      return fail("the encoder cannot write its headers");
    }
    ogg_stream_packetin(&enc.os, &id);
    ogg_stream_packetin(&enc.os, &comments);
    ogg_stream_packetin(&enc.os, &books);
    // Audio starts on a page of its own, as readers expect.
    while (ogg_stream_flush(&enc.os, &og) > 0) pages.put(og);
  }

  Progress progress("encoding", pcm.total);
  std::vector<float> chunk(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(pcm.channels));
  std::vector<float *> planes(static_cast<size_t>(pcm.channels));
  for (int c = 0; c < pcm.channels; ++c) planes[static_cast<size_t>(c)] = chunk.data() + static_cast<size_t>(c) * kChunkFrames;
  std::vector<unsigned char> scratch;
  uint64_t frames = 0;
  bool input_done = false, eos = false;
  int32_t failure = 0;
  while (!eos && pages.ok && !failure) {
    if (!input_done) {
      int n = pcm.read(planes.data(), kChunkFrames, scratch);
      if (pcm.stream && pcm.stream->error()) {
        abandon();
        return fail("cannot read '%s'", in_name);
      }
      if (n > 0) {
        float **buf = vorbis_analysis_buffer(&enc.vd, n);
        for (int c = 0; c < pcm.channels; ++c)
          std::memcpy(buf[c], planes[static_cast<size_t>(c)], sizeof(float) * static_cast<size_t>(n));
        failure = vorbis_analysis_wrote(&enc.vd, n);
        frames += static_cast<uint64_t>(n);
        progress.update(frames);
      } else {
        failure = vorbis_analysis_wrote(&enc.vd, 0);
        input_done = true;
      }
    }
    while (!failure && vorbis_analysis_blockout(&enc.vd, &enc.vb) == 1) {
      failure = vorbis_analysis(&enc.vb, nullptr);
      if (!failure) failure = vorbis_bitrate_addblock(&enc.vb);
      ogg_packet op;
      while (!failure && vorbis_bitrate_flushpacket(&enc.vd, &op) == 1) {
        ogg_stream_packetin(&enc.os, &op);
        while (ogg_stream_pageout(&enc.os, &og) > 0) {
          pages.put(og);
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
    if (input_done && !eos && !failure) {
      // Whatever the stream still holds after the last block.
      while (ogg_stream_flush(&enc.os, &og) > 0) {
        pages.put(og);
        if (ogg_page_eos(&og)) eos = true;
      }
      if (!eos) failure = VB_ERR_STATE;
    }
  }
  progress.finish();
  if (failure) {
    abandon();
    return fail("encoding failed after %" PRIu64 " samples (status %" PRId32 ")", frames, failure);
  }
  bool ok = pages.ok;
  if (out_stdout) {
    ok = std::fflush(out) == 0 && ok;
  } else {
    ok = std::fclose(out) == 0 && ok;
  }
  if (!ok) {
    if (!out_stdout) std::remove(temp.c_str());
    return fail("cannot write '%s'", out_stdout ? "standard output" : temp.c_str());
  }
  if (!out_stdout) {
    std::error_code ec;
    std::filesystem::rename(temp, o.out, ec);
    if (ec) {
      std::remove(temp.c_str());
      return fail("cannot replace '%s': %s", o.out, ec.message().c_str());
    }
  }
  if (pcm.truncated) fail("warning: '%s' ends inside a sample frame; the partial frame was left out", in_name);

  // The summary goes to standard error when the stream itself is on
  // standard output.
  FILE *report = out_stdout ? stderr : stdout;
  const double seconds = static_cast<double>(frames) / pcm.rate;
  std::fprintf(report, "%s: %" PRIu64 " samples, %d channel%s, %d Hz, %.3f s, %" PRIu64 " bytes",
               out_stdout ? "standard output" : o.out, frames, pcm.channels, pcm.channels == 1 ? "" : "s",
               static_cast<int>(pcm.rate), seconds, pages.bytes);
  if (frames > 0) std::fprintf(report, ", %.1f kbit/s", static_cast<double>(pages.bytes) * 8 / seconds / 1000);
  std::fputc('\n', report);
  return 0;
}

Register encode_cmd(Command{"encode", "encode WAV, AU or raw PCM to an Ogg Vorbis file", kUsage, run_encode});

}  // namespace
}  // namespace zynkit
