// `zynkit demo`: a small real-time scene that walks the stack the way a game
// does. Background music is pulled through the Ogg Vorbis reader inside the
// audio callback and mixed with short effects (a WAV loaded by zyn, an AU
// loaded by aulix, tones made by aulix's generators); every frame draws a
// JPEG background, BMP and TIFF sprites with colour key and per-pixel alpha,
// a sprite rotated and zoomed by zyndraw, anti-aliased shapes and text, paced
// to 60 frames per second, with events polled each frame.
//
// Without a display it runs on the "dummy" video and "disk" audio back-ends
// for a fixed time and can leave a screenshot and the audio it produced.
// With --fixed-clock every run of the same --frames gives the same files.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aulix/aulix.h"
#include "demo_assets.h"
#include "images.h"
#include "pictal/pictal.h"
#include "sonavfile/sonavfile.h"
#include "tagrim/tagrim.h"
#include "zyn/zyn.h"
#include "zyndraw/zyndraw.h"
#include "zynkit.h"

namespace zynkit {
namespace {

constexpr int kWidth = 640, kHeight = 480, kFps = 60;
constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------
// Making the assets (scripts/make-demo-assets.sh). Everything is computed
// from fixed formulas, so the files come out the same on every run.

struct Lcg {
  uint32_t s;
  explicit Lcg(uint32_t seed) : s(seed) {}
  double next() {  // in [-1, 1)
    // The state wraps modulo 2^32. The low byte is dropped because the low bits of such a
    // generator repeat soonest; the remaining 24 bits, 0 to 2^24 - 1, divided by 2^23 and shifted
    // down by 1 give the half-open range.
    s = s * 1664525u + 1013904223u;
    return double(s >> 8) / double(1u << 23) - 1.0;
  }
};

// Only plain records in this frame: a fatal pictal error returns here.
int write_jpeg(FILE *out, jpeg_sample_row *rows, uint32_t w, uint32_t h, JpegCatch *c,
               jpeg_compressor *k) {
  // This is split from make_background so that the vectors and string live in the caller: a long
  // jump may not skip over objects with destructors. Returns 0, or -1 after an error; the caller
  // keeps ownership of the file either way.
  std::memset(k, 0, sizeof *k);
  k->error_manager = catch_jpeg_errors(c);
  // Armed before the first library call that can fail, so an error while creating the compressor
  // lands here too. The parameters are not changed after this point, so they still hold their
  // values after the jump.
  if (setjmp(c->jump)) {
    jpeg_destroy_compress(k);
    return -1;
  }
  jpeg_create_compress(k);
  jpeg_stdio_dest(k, out);
  k->width = w;
  k->height = h;
  k->input_channels = 3;
  k->input_colour_space = JPEG_CS_RGB;
  // The input size, component count and colour space are filled in first, and the quality is set
  // afterwards so that the defaults do not replace the 80.
  jpeg_set_defaults(k);
  jpeg_set_quality(k, 80, 1);
  jpeg_start_compress(k, 1);
  while (k->next_row < k->height) jpeg_write_scanlines(k, rows + k->next_row, k->height - k->next_row);
  jpeg_finish_compress(k);
  jpeg_destroy_compress(k);
  return 0;
}

int make_background(const std::string &path) {
  std::vector<unsigned char> px(size_t(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      double r, g, b;
      // The near ridge moves between 235 and 365 and the far one between 240 and 300, so they can
      // cross. Where the near ridge is the higher of the two, the sky meets the near ground
      // directly, as the far test comes first.
      double hill = 300 + 40 * std::sin(x * 0.013) + 25 * std::sin(x * 0.031 + 1.3);
      double far = 270 + 30 * std::sin(x * 0.007 + 2.0);
      if (y < far) {  // sky: deep blue to a warm horizon, with a sun
        double t = double(y) / 300.0;
        r = 20 + 210 * t * t;
        g = 30 + 110 * t;
        b = 90 + 40 * t;
        double dx = x - 470, dy = y - 190, d = std::sqrt(dx * dx + dy * dy);
        // Full strength inside a radius of 46 pixels, then a glow that starts at 0.6 and falls by
        // a factor of e every 30 pixels: at d = 76 it is about 0.22.
        double sun = d < 46 ? 1.0 : std::exp(-(d - 46) / 30.0) * 0.6;
        r += (255 - r) * sun;
        g += (220 - g) * sun;
        b += (140 - b) * sun * 0.8;
      } else if (y < hill) {  // far hills
        r = 70, g = 60 + 20 * std::sin(x * 0.05), b = 110;
      } else {  // near ground with stripes of fields
        // Runs from 0 at the ridge to just under 1 on the bottom row; the ridge never drops below
        // row 365, so the divisor stays well above zero.
        double t = (y - hill) / (kHeight - hill + 1);
        r = 40 + 30 * t;
        g = 110 - 40 * t + 12 * std::sin(x * 0.09 + y * 0.21);
        b = 40;
      }
      unsigned char *p = &px[(size_t(y) * kWidth + x) * 3];
      // The clamp has to come before the cast, since converting a double outside the range of
      // unsigned char is undefined.
      p[0] = static_cast<unsigned char>(std::clamp(r, 0.0, 255.0));
      p[1] = static_cast<unsigned char>(std::clamp(g, 0.0, 255.0));
      p[2] = static_cast<unsigned char>(std::clamp(b, 0.0, 255.0));
    }
  }
  // These are pointers into px, not copies, so px must keep its size and stay alive until
  // write_jpeg returns.
  std::vector<jpeg_sample_row> rows(kHeight);
  for (int y = 0; y < kHeight; y++) rows[size_t(y)] = &px[size_t(y) * kWidth * 3];
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return fail("cannot create '%s'", path.c_str());
  static JpegCatch c;
  static jpeg_compressor k;
  int r = write_jpeg(f, rows.data(), kWidth, kHeight, &c, &k);
  // fclose stands first in the condition, so the file is closed even when compression failed, and
  // an error while flushing the last bytes also counts as a failed write.
  if (std::fclose(f) != 0 || r != 0) return fail("cannot write '%s': %s", path.c_str(), c.text);
  return 0;
}

int make_ship(const std::string &path) {
  // 24 bits, magenta where the sprite is transparent (the colour key).
  ZYN_Surface *s = ZYN_CreateRGBSurface(0, 56, 40, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0);
  if (!s) return fail("%s", ZYN_GetError());
  // The whole surface starts as the key colour. The shapes that follow use alpha 255, so they
  // replace it outright; a blended edge would mix in magenta that no longer equals the key and
  // would show as a fringe.
  ZYN_FillRect(s, nullptr, ZYN_MapRGB(s->format, 255, 0, 255));
  filledTrigonRGBA(s, 4, 36, 28, 2, 52, 36, 170, 180, 200, 255);
  filledTrigonRGBA(s, 12, 36, 28, 14, 44, 36, 90, 100, 130, 255);
  filledEllipseRGBA(s, 28, 18, 5, 8, 80, 200, 255, 255);
  boxRGBA(s, 20, 36, 24, 39, 255, 140, 0, 255);
  boxRGBA(s, 32, 36, 36, 39, 255, 140, 0, 255);
  ZYN_RWops *rw = ZYN_RWFromFile(path.c_str(), "wb");
  // The last argument passes the stream's closing to the call, so rw is not closed here. A stream
  // that could not be opened is folded into the same negative result.
  int r = rw ? ZYN_SaveBMP_RW(s, rw, 1) : -1;
  ZYN_FreeSurface(s);
  if (r < 0) return fail("cannot write '%s': %s", path.c_str(), ZYN_GetError());
  return 0;
}

int make_orb(const std::string &path) {
  const int n = 64;
  TIFF *t = TIFFOpen(path.c_str(), "w");
  if (!t) return fail("cannot create '%s'", path.c_str());
  // Declares the fourth sample as alpha that has not been multiplied into the colours, which
  // matches the loop below: red, green and blue are computed without regard to a.
  uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(n));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(n));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
  std::vector<unsigned char> row(size_t(n) * 4);
  int ok = 1;
  for (int y = 0; y < n && ok; y++) {
    for (int x = 0; x < n; x++) {
      // Measured from pixel centres so that the disc is symmetric: x = 0 gives -0.984 and x = 63
      // gives +0.984.
      double dx = (x + 0.5 - n / 2.0) / (n / 2.0), dy = (y + 0.5 - n / 2.0) / (n / 2.0);
      double d = std::sqrt(dx * dx + dy * dy);
      // A highlight centred up and to the left of the middle, at (-0.35, -0.35) in units of the
      // radius.
      double hl = std::exp(-((dx + 0.35) * (dx + 0.35) + (dy + 0.35) * (dy + 0.35)) * 9);
      // Opacity falls from 1 at the centre to 0 at the rim; d = 0.5 gives 0.66, stored as 168. The
      // test for d >= 1 keeps a negative base away from pow, which would return NaN for the
      // corners.
      double a = d >= 1 ? 0 : std::pow(1 - d, 0.6);
      unsigned char *p = &row[size_t(x) * 4];
      p[0] = static_cast<unsigned char>(std::clamp(60 + 195 * hl + 40 * (1 - d), 0.0, 255.0));
      p[1] = static_cast<unsigned char>(std::clamp(180 + 75 * hl - 60 * d, 0.0, 255.0));
      p[2] = static_cast<unsigned char>(std::clamp(120 + 135 * hl, 0.0, 255.0));
      p[3] = static_cast<unsigned char>(std::clamp(255 * a, 0.0, 255.0));
    }
    // Rows go out in order, and the first failure ends the loop through ok. The file is closed
    // after the loop in both cases.
    ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
  }
  TIFFClose(t);
  if (!ok) return fail("cannot write '%s'", path.c_str());
  return 0;
}

// Only the low 16 bits are kept, lowest byte first: 0x1234 is appended as 0x34, 0x12. put32le
// relies on this to write its two halves, low half first.
void put16le(std::vector<unsigned char> &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put32le(std::vector<unsigned char> &b, uint32_t v) {
  put16le(b, v & 0xFFFF);
  put16le(b, v >> 16);
}
void put32be(std::vector<unsigned char> &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
// Scaling by 32767 keeps both signs symmetric, so -1.0 becomes -32767 and -32768 is not produced.
// Clamping first prevents a loud mix from wrapping round to the opposite sign.
int16_t pcm16(double v) { return int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767)); }

int save_bytes(const std::string &path, const std::vector<unsigned char> &b) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return fail("cannot create '%s'", path.c_str());
  // The result is only noted here, so that the file is closed before either failure is reported.
  // An empty vector leaves an empty file and succeeds.
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  if (std::fclose(f) != 0 || !ok) return fail("cannot write '%s'", path.c_str());
  return 0;
}

// Builds a 44-byte header followed by the samples. With two channels pcm must already be
// interleaved left, right. The samples are written byte by byte, so the result does not depend on
// the machine's byte order.
std::vector<unsigned char> wav_file(const std::vector<int16_t> &pcm, int rate, int channels) {
  std::vector<unsigned char> b;
  const uint32_t data = uint32_t(pcm.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The size field counts what follows it: 4 bytes for WAVE, 24 for the format chunk and 8 for the
  // data chunk's header, which makes 36, plus the samples. The 3307 samples of make_blip take 6614
  // bytes, so 6650 is stored.
  put32le(b, 36 + data);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32le(b, 16);
  put16le(b, 1);
  put16le(b, uint32_t(channels));
  put32le(b, uint32_t(rate));
  // Bytes per second, then bytes per sample frame in the next field: 22050 Hz stereo gives 88200
  // and 4.
  put32le(b, uint32_t(rate * channels * 2));
  put16le(b, uint32_t(channels * 2));
  put16le(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put32le(b, data);
  for (int16_t s : pcm) put16le(b, uint16_t(s));
  return b;
}

int make_blip(const std::string &path) {
  const int rate = 22050, n = rate * 15 / 100;
  std::vector<int16_t> pcm(static_cast<size_t>(n));
  double phase = 0;
  for (int i = 0; i < n; i++) {
    double t = double(i) / rate;
    // The phase is summed step by step because the pitch changes: 700 Hz at the start, about 2050
    // Hz after 0.15 s. Each step adds only the current frequency's share, so the wave has no
    // jumps.
    phase += 2 * kPi * (700 + 9000 * t) / rate;
    // A rise over the first 2.5 ms avoids a click at the start, and the decay has brought the
    // level down to about 4 percent by the end.
    double env = std::min(1.0, t * 400) * std::exp(-t * 22);
    pcm[size_t(i)] = pcm16(0.55 * env * std::sin(phase));
  }
  return save_bytes(path, wav_file(pcm, rate, 1));
}

int make_thud(const std::string &path) {
  // Sun AU, 16-bit linear big-endian samples.
  const int rate = 11025, n = rate / 4;
  std::vector<unsigned char> b;
  b.insert(b.end(), {'.', 's', 'n', 'd'});
  // The offset at which the samples begin: the four-byte mark and five 32-bit fields, 24 bytes in
  // all.
  put32be(b, 24);
  put32be(b, uint32_t(n * 2));
  put32be(b, 3);
  put32be(b, uint32_t(rate));
  put32be(b, 1);
  // A fixed seed makes the noise, and with it the file, the same on every run.
  Lcg noise(7);
  double phase = 0;
  for (int i = 0; i < n; i++) {
    double t = double(i) / rate;
    // The pitch slides from 95 Hz down to 50 Hz over the quarter second. The noise below dies away
    // about four times as fast as the tone, so it is heard only as the strike.
    phase += 2 * kPi * (95 - 45 * t * 4) / rate;
    double v = 0.8 * std::exp(-t * 14) * std::sin(phase) + 0.25 * std::exp(-t * 60) * noise.next();
    uint16_t s = uint16_t(pcm16(v));
    b.push_back(uint8_t(s >> 8));
    b.push_back(uint8_t(s));
  }
  return save_bytes(path, b);
}

// Eight seconds of music that loops: a bass line, plucked chords and a
// lead, panned apart.
int make_music(const std::string &path) {
  const int rate = 22050, seconds = 8, n = rate * seconds;
  const double beat = 0.25;  // seconds per eighth note at 120 bpm
  const int bass[8] = {45, 45, 41, 41, 36, 36, 43, 43};        // A, F, C, G (MIDI)
  const int chord[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
  // One entry per eighth note, as MIDI numbers; 0 is a rest. The 32 entries of 0.25 s fill the
  // eight seconds exactly, so the pattern ends where the loop does.
  const int lead[32] = {76, 0, 74, 72, 0, 72, 74, 76, 77, 0, 76, 74, 72, 0, 69, 0,
                        72, 0, 71, 72, 74, 0, 72, 71, 67, 0, 69, 71, 72, 0, 0, 0};
  // Twelve steps double the frequency and note 69 is 440 Hz, so bass note 45, two octaves lower,
  // comes out at 110 Hz.
  auto hz = [](int m) { return 440.0 * std::pow(2.0, (m - 69) / 12.0); };
  std::vector<int16_t> pcm(static_cast<size_t>(n) * 2);
  for (int i = 0; i < n; i++) {
    double t = double(i) / rate;
    int step = int(t / beat);
    // Seconds since the current eighth began. Every envelope below is a function of this value, so
    // each note is struck afresh at a step boundary.
    double in = t - step * beat;
    int bar = (step / 8) % 4;
    double l = 0, r = 0;
    // The bass index moves every four eighths, twice per bar, while the chord index moves once per
    // bar. The bass table therefore repeats each root in pairs: at step 8, bar is 1 and the bass
    // entry is number 2.
    double fb = hz(bass[(step / 4) % 8]);
    double vb = 0.28 * std::exp(-in * 3) * (std::sin(2 * kPi * fb * t) + 0.3 * std::sin(4 * kPi * fb * t));
    l += vb * 0.6;
    r += vb * 0.6;
    if (step % 2 == 0) {
      for (int k = 0; k < 3; k++) {
        double f = hz(chord[bar][k]);
        // Adding k radians starts the three notes at different points of their waves, so they do
        // not all begin together from zero.
        double v = 0.09 * std::exp(-in * 7) * std::sin(2 * kPi * f * t + k);
        // The lowest note leans left, the highest right, and the middle one is equally quiet on
        // both sides.
        l += v * (k == 0 ? 0.9 : 0.4);
        r += v * (k == 2 ? 0.9 : 0.4);
      }
    }
    int m = lead[step % 32];
    if (m) {
      double f = hz(m);
      double env = std::min(1.0, in * 80) * std::exp(-in * 5);
      double v = 0.16 * env * (std::sin(2 * kPi * f * t) + 0.2 * std::sin(6 * kPi * f * t));
      l += v * 0.35;
      r += v * 0.85;
    }
    // The voices' peak levels add up to about 0.53 on the right, the louder side, so the clamp in
    // pcm16 does not cut this mix.
    pcm[size_t(i) * 2] = pcm16(l);
    pcm[size_t(i) * 2 + 1] = pcm16(r);
  }
  return save_bytes(path, wav_file(pcm, rate, 2));
}

// Or-ing the results lets every file be tried even after one has failed; each failure prints its
// own message. An empty directory name gets no slash, so the files then go to the current
// directory.
int make_assets(const char *dir) {
  std::string d(dir);
  if (!d.empty() && d.back() != '/') d += '/';
  int r = 0;
  r |= make_background(d + "background.jpg");
  r |= make_ship(d + "ship.bmp");
  r |= make_orb(d + "orb.tif");
  r |= make_blip(d + "blip.wav");
  r |= make_thud(d + "thud.au");
  r |= make_music(d + "music.wav");  // encoded to music.ogg by the script
  if (r == 0) std::printf("demo assets written to %s\n", dir);
  return r;
}

// ---------------------------------------------------------------------------
// The scene at run time.

// The music is read from memory by the Ogg Vorbis reader.
struct MemSource {
  // A view of bytes owned elsewhere. pos stays between 0 and size: mem_read stops at the end and
  // mem_seek refuses anything outside, which is what keeps the subtraction in mem_read from
  // wrapping.
  const unsigned char *data;
  size_t size, pos;
};
// Follows fread: returns the number of whole items and 0 at the end of the data. If the end cuts
// an item short, its bytes are still copied and passed over but not counted. The test on size
// avoids a division by zero.
size_t mem_read(void *buf, size_t size, size_t count, void *src) {
  MemSource *m = static_cast<MemSource *>(src);
  size_t want = size * count, left = m->size - m->pos, n = want < left ? want : left;
  std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return size ? n / size : 0;
}
// The end itself is a valid position, so in 1000 bytes an offset of 0 from the end gives 1000 and
// an offset of 1 is refused. A refused seek leaves pos where it was.
int32_t mem_seek(void *src, int64_t off, int32_t whence) {
  MemSource *m = static_cast<MemSource *>(src);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->pos) : int64_t(m->size);
  if (base + off < 0 || base + off > int64_t(m->size)) return -1;
  m->pos = size_t(base + off);
  return 0;
}
// The source owns neither its bytes nor a handle, so there is nothing to release when the reader
// is cleared.
int32_t mem_close(void *) { return 0; }
int32_t mem_tell(void *src) { return int32_t(static_cast<MemSource *>(src)->pos); }

// A sound in the device's format, and a voice playing it.
struct Effect {
  // Holds whole four-byte sample frames, as to_device cuts them. Voices point at the Effect
  // itself, so it must stay in place with its data unchanged while any voice may still be played.
  std::vector<uint8_t> data;
};
struct Voice {
  const Effect *effect;
  uint64_t start;  // device sample frame at which it begins
  size_t pos;      // bytes played
  int volume;
};

// Everything the audio callback touches. The main thread adds voices and
// reads the counters only under ZYN_LockAudio.
struct Mixer {
  // Used by the callback alone between ZYN_PauseAudio(0) and ZYN_CloseAudio. The main thread asks
  // for the total length before that span and clears the reader after it.
  ov_file music{};
  bool has_music = false;
  MemSource music_src{};
  // Two channels of two bytes. The skip in mix_callback and the cut in to_device both depend on
  // this size.
  int frame_bytes = 4;
  int rate = 44100;
  std::vector<uint8_t> scratch;
  std::vector<Voice> voices;
  // The clock of the mix: it moves by one buffer per callback, and Voice::start is measured on the
  // same scale.
  uint64_t frames_out = 0;  // device sample frames produced
  uint32_t callbacks = 0;
  uint32_t underruns = 0;
  uint32_t last_tick = 0;
  double busy_ms = 0;
  std::vector<uint8_t> capture;  // the first `capture_limit` bytes produced
  size_t capture_limit = 0;
  // Atomic so that the drawing loop can read it every frame without taking the audio lock.
  std::atomic<double> music_time{0};  // seconds into the music, for the display
  bool paced = true;  // a late callback counts as an under-run
  uint16_t samples = 1024;
};

// Fills one device buffer on the audio thread: music first, then the voices that are due, then a
// copy of the finished mix for the capture. The voices and counters are shared with the main
// thread, which holds ZYN_LockAudio when it adds a voice.
void mix_callback(void *user, uint8_t *stream, int32_t len) {
  auto t0 = std::chrono::steady_clock::now();
  Mixer *m = static_cast<Mixer *>(user);
  uint32_t now = ZYN_GetTicks();
  if (m->paced && m->callbacks > 0) {
    // Length of a buffer in whole milliseconds. With 1024 samples at 44100 Hz it is 23, so a gap
    // of more than 34 + 5 = 39 ms counts as late. The first call has no earlier tick to compare
    // with and is left out.
    uint32_t period = uint32_t(1000u * m->samples / uint32_t(m->rate));
    if (now - m->last_tick > period * 3 / 2 + 5) m->underruns++;
  }
  m->last_tick = now;
  m->callbacks++;
  const size_t n = size_t(len);
  // The buffer only grows, so once it has reached the device's size later callbacks do not
  // allocate here.
  if (m->scratch.size() < n) m->scratch.resize(n);
  // Music: loop the file; the buffer is silence already.
  if (m->has_music) {
    size_t got = 0;
    // Counts the rewinds within one buffer. A stream that yields no samples would otherwise return
    // 0 and be rewound for ever, blocking the audio thread.
    int guard = 0;
    while (got < n && guard < 8) {
      int link = 0;
      // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples, the same layout as
      // ZYN_AUDIO_S16LSB. One call may return less than asked for, so the loop goes on from got.
      int32_t r = ov_read(&m->music, reinterpret_cast<char *>(m->scratch.data()) + got,
                          int32_t(n - got), 0, 2, 1, &link);
      if (r > 0) {
        got += size_t(r);
      } else if (r == 0) {
        if (ov_pcm_seek(&m->music, 0) != 0) break;
        guard++;
      } else if (r != VB_ERR_GAP) {
        break;
      }
    }
    // Mixes only what was decoded, so a read error leaves the rest of the buffer without music.
    // Three quarters of full volume leaves headroom for the effects.
    ZYN_MixAudio(stream, m->scratch.data(), uint32_t(got), ZYN_MIX_MAXVOLUME * 3 / 4);
    m->music_time.store(ov_time_tell(&m->music));
  }
  // Effects, each from its own starting frame.
  const uint64_t first = m->frames_out, frames = n / size_t(m->frame_bytes);
  for (Voice &v : m->voices) {
    // Not due in this buffer: the voice stays queued with pos unchanged.
    if (v.start >= first + frames) continue;
    // A voice that starts inside this buffer begins part of the way in: with first = 1024 and
    // start = 1500 it skips 476 frames, or 1904 bytes. One that started earlier, or was queued
    // late, goes on from pos at the head of the buffer.
    size_t skip = v.start > first ? size_t(v.start - first) * size_t(m->frame_bytes) : 0;
    size_t left = v.effect->data.size() - v.pos;
    size_t k = std::min(left, n - skip);
    if (k) ZYN_MixAudio(stream + skip, v.effect->data.data() + v.pos, uint32_t(k), v.volume);
    v.pos += k;
  }
  // Finished voices are removed after the loop, since erasing inside it would invalidate the
  // iteration.
  m->voices.erase(std::remove_if(m->voices.begin(), m->voices.end(),
                                 [](const Voice &v) { return v.pos >= v.effect->data.size(); }),
                  m->voices.end());
  m->frames_out += frames;
  // Taken after mixing, so it holds music and effects together. The last piece is cut so that the
  // capture ends exactly at its limit.
  if (m->capture.size() < m->capture_limit) {
    size_t k = std::min(n, m->capture_limit - m->capture.size());
    m->capture.insert(m->capture.end(), stream, stream + k);
  }
  m->busy_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Converts a sound to the device's format (S16 stereo at the device rate).
bool to_device(const uint8_t *data, size_t size, uint16_t format, int channels, int rate,
               const Mixer &m, Effect &out, const char *name) {
  ZYN_AudioCVT cvt;
  if (ZYN_BuildAudioCVT(&cvt, format, uint8_t(channels), rate, ZYN_AUDIO_S16LSB, 2, m.rate) < 0) {
    fail("%s: %s", name, ZYN_GetError());
    return false;
  }
  // The conversion works in place and may grow the data on the way, so the buffer is sized by the
  // multiplier from ZYN_BuildAudioCVT. length is the input size and converted_length the output
  // size.
  std::vector<uint8_t> buf(size * size_t(cvt.size_multiplier) + 16);
  std::memcpy(buf.data(), data, size);
  cvt.buffer = buf.data();
  cvt.length = int32_t(size);
  if (ZYN_ConvertAudio(&cvt) < 0) {
    fail("%s: %s", name, ZYN_GetError());
    return false;
  }
  out.data.assign(buf.begin(), buf.begin() + cvt.converted_length);
  // Cuts a trailing partial frame, so 4098 bytes become 4096 and the sound ends on a whole left
  // and right pair.
  out.data.resize(out.data.size() / 4 * 4);
  return true;
}

// The caller owns the returned surface and must free it. On null the message has already been
// printed, so the caller only needs to record the failure.
ZYN_Surface *asset_image(const char *name) {
  const DemoAsset *a = find_demo_asset(name);
  if (!a) {
    fail("this zynkit was built without the demo's %s", name);
    return nullptr;
  }
  std::string error;
  ZYN_Surface *s = load_image_memory(a->data, a->size, name, error);
  if (!s) fail("%s", error.c_str());
  return s;
}


const char *kUsage =
    "usage: zynkit demo [--seconds N | --frames N] [--fixed-clock] [--screenshot OUT.bmp]\n"
    "                   [--audio-out OUT.wav] [--video DRIVER] [--audio DRIVER]\n"
    "       zynkit demo --make-assets DIR\n"
    "\n"
    "A small real-time scene that uses every library as a game does: music from an\n"
    "Ogg Vorbis file decoded in the audio callback and mixed with effects (WAV, AU,\n"
    "generated tones), a JPEG background, BMP and TIFF sprites with colour key and\n"
    "alpha, a sprite rotated and zoomed every frame, anti-aliased shapes and text,\n"
    "paced to 60 frames per second.\n"
    "\n"
    "With a display it opens a window: arrows move the ship, space plays an effect,\n"
    "Escape or closing the window quits. Without one it runs on the \"dummy\" video\n"
    "and \"disk\" audio back-ends for 5 seconds (or --seconds/--frames).\n"
    "\n"
    "  --seconds N        stop after N seconds\n"
    "  --frames N         stop after N frames\n"
    "  --fixed-clock      time is the frame count (1/60 s per frame, no pacing) and\n"
    "                     the effects follow a fixed script: every run of the same\n"
    "                     --frames gives the same screenshot and audio\n"
    "  --screenshot FILE  write the last frame as BMP\n"
    "  --audio-out FILE   write the audio the callback produced, as WAV (by default\n"
    "                     as long as the frames shown)\n"
    "  --video/--audio D  choose the back-ends (as ZYN_VIDEODRIVER/ZYN_AUDIODRIVER)\n"
    "  --inject F:EVENT   at frame F push EVENT (escape, space, quit) into the queue\n"
    "  --make-assets DIR  write the demo's source files (for scripts/make-demo-assets.sh)\n";

struct Injected {
  // Compared for equality with the loop's frame counter, which starts at 0; an event set beyond
  // the end of the run is never pushed.
  int frame;
  int kind;  // 0 escape, 1 space, 2 quit
};

int cmd_demo(int argc, char **argv) {
  double seconds = -1;
  long frames_limit = -1;
  bool fixed = false;
  const char *shot = nullptr, *audio_out = nullptr;
  std::vector<Injected> injected;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the option's value by moving i past it, so the loop does not read the value as an
    // option. Null means that the complaint has already been printed.
    auto value = [&](const char *what) -> const char * {
      if (i + 1 >= argc) {
        fail("demo: %s needs a value", what);
        return nullptr;
      }
      return argv[++i];
    };
    const char *v = nullptr;
    if (a == "--make-assets") {
      if (!(v = value("--make-assets"))) return 2;
      return make_assets(v);
    } else if (a == "--seconds") {
      if (!(v = value("--seconds"))) return 2;
      char *end = nullptr;
      seconds = std::strtod(v, &end);
      // Written as !(seconds > 0) so that NaN is refused as well. An empty value parses as 0 and
      // fails the same test, and the check on end refuses trailing text.
      if (*end || !(seconds > 0) || seconds > 86400) return fail("demo: bad --seconds '%s'", v);
    } else if (a == "--frames") {
      if (!(v = value("--frames"))) return 2;
      char *end = nullptr;
      frames_limit = std::strtol(v, &end, 10);
      if (*end || frames_limit <= 0 || frames_limit > 10000000) return fail("demo: bad --frames '%s'", v);
    } else if (a == "--fixed-clock") {
      fixed = true;
    } else if (a == "--screenshot") {
      if (!(shot = value("--screenshot"))) return 2;
    } else if (a == "--audio-out") {
      if (!(audio_out = value("--audio-out"))) return 2;
    } else if (a == "--video" || a == "--audio") {
      if (!(v = value(a.c_str()))) return 2;
      // Stored in the environment, so the start-up code below sees a back-end that was asked for
      // by name and reports its failure instead of falling back.
      set_env(a == "--video" ? "ZYN_VIDEODRIVER" : "ZYN_AUDIODRIVER", v);
    } else if (a == "--inject") {
      if (!(v = value("--inject"))) return 2;
      int f = 0;
      char what[16] = "";
      // The width of 15 leaves room for the terminator in the 16-byte array.
      if (std::sscanf(v, "%d:%15s", &f, what) != 2 || f < 0) return fail("demo: bad --inject '%s'", v);
      int kind = std::strcmp(what, "escape") == 0 ? 0
                 : std::strcmp(what, "space") == 0 ? 1
                 : std::strcmp(what, "quit") == 0  ? 2
                                                   : -1;
      if (kind < 0) return fail("demo: unknown event '%s' (escape, space or quit)", what);
      injected.push_back({f, kind});
    } else {
      fail("demo: unexpected argument '%s' (see 'zynkit help demo')", argv[i]);
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  // A fixed-clock run is always limited by frames: 300 by default, or the seconds times 60, so 2.5
  // s becomes 150. If both limits are given with a fixed clock, the frame count wins.
  if (fixed && frames_limit < 0 && seconds < 0) frames_limit = 300;
  if (fixed && frames_limit < 0) frames_limit = long(std::lround(seconds * kFps));

  // Start-up as a game does. Without a display the dummy driver is the
  // fallback; the disk writer is the fallback for sound.
  // With the audio written as WAV, a disk writer's raw copy would only be
  // clutter in the current directory.
  if (audio_out && !ZYN_getenv("ZYN_DISKAUDIOFILE")) {
#if defined(_WIN32)
    set_env("ZYN_DISKAUDIOFILE", "NUL");
#else
    set_env("ZYN_DISKAUDIOFILE", "/dev/null");
#endif
  }
  // Sound: the device plays S16 stereo at the music's rate, so the music is
  // opened first.
  int status = 0;
  static Mixer mixer;  // outlives the callback thread; zynkit runs one demo per process
  const DemoAsset *music = find_demo_asset("music.ogg");
  mixer.rate = 44100;
  if (music) {
    mixer.music_src = {music->data, music->size, 0};
    ov_io_callbacks io = {mem_read, mem_seek, mem_close, mem_tell};
    if (ov_open_callbacks(&mixer.music_src, &mixer.music, nullptr, 0, io) == 0) {
      vorbis_info *vi = ov_info(&mixer.music, -1);
      // The mixer assumes two channels, and the stream's rate becomes the rate of the device and
      // of every converted effect, so both are checked before the music is accepted.
      if (vi && vi->channels == 2 && vi->rate > 0) {
        mixer.has_music = true;
        mixer.rate = int(vi->rate);
      } else {
        // Cleared here because has_music is still false, and the later clean-up only clears a
        // reader marked as present.
        ov_clear(&mixer.music);
        status = fail("the demo's music is not a stereo stream");
      }
    } else {
      status = fail("the demo's music cannot be read");
    }
  } else {
    status = fail("this zynkit was built without the demo's music.ogg");
  }
  // Resetting the flag keeps the reader from being cleared a second time by a later exit path.
  auto drop_music = [&] {
    if (mixer.has_music) ov_clear(&mixer.music);
    mixer.has_music = false;
  };
  // The disk writer, if it is the one that starts, waits a set time after
  // each buffer: a little less than a buffer lasts keeps it at a device's
  // pace. On the fixed clock nothing waits for real time.
  if (!ZYN_getenv("ZYN_DISKAUDIODELAY"))
    set_env("ZYN_DISKAUDIODELAY", fixed ? "0" : std::to_string(std::max(1, 1024 * 1000 / mixer.rate - 3)).c_str());
  // Each subsystem starts on its own, so that a sound device in use elsewhere
  // does not also take the window away: the portable back-end stands in for
  // whichever of the two failed and was not named.
  if (ZYN_Init(ZYN_INIT_TIMER | ZYN_INIT_NOSIGNALS) < 0) {
    drop_music();
    return fail("cannot start: %s", ZYN_GetError());
  }
  struct Subsystem {
    uint32_t flag;
    const char *variable, *fallback;
  };
  for (const Subsystem &sub : {Subsystem{ZYN_INIT_VIDEO, "ZYN_VIDEODRIVER", "dummy"},
                                Subsystem{ZYN_INIT_AUDIO, "ZYN_AUDIODRIVER", "disk"}}) {
    if (ZYN_InitSubSystem(sub.flag) == 0) continue;
    // Copied at once, since the calls that follow can replace the library's error text.
    std::string why = ZYN_GetError();
    const char *named = ZYN_getenv(sub.variable);
    if (named && *named) {
      drop_music();
      ZYN_Quit();
      return fail("cannot start: %s", why.c_str());
    }
    set_env(sub.variable, sub.fallback);
    if (ZYN_InitSubSystem(sub.flag) < 0) {
      drop_music();
      why = ZYN_GetError();
      ZYN_Quit();
      return fail("cannot start: %s", why.c_str());
    }
  }
  char vname[32] = "?", aname[32] = "?";
  ZYN_VideoDriverName(vname, sizeof vname);
  ZYN_AudioDriverName(aname, sizeof aname);
  const bool headless = std::strcmp(vname, "dummy") == 0;
  // Nobody can close a window on the dummy driver, so an open-ended run gets a limit of five
  // seconds.
  if (headless && frames_limit < 0 && seconds < 0) seconds = 5;

  ZYN_WM_SetCaption("zynkit demo", "zynkit");
  ZYN_Surface *screen = ZYN_SetVideoMode(kWidth, kHeight, 32, 0);
  if (!screen) {
    std::string why = ZYN_GetError();
    ZYN_Quit();
    drop_music();
    return fail("cannot set a %dx%d video mode: %s", kWidth, kHeight, why.c_str());
  }

  ZYN_Surface *background = nullptr, *ship = nullptr, *orb = nullptr;
  ZYN_Surface *raw;
  if ((raw = asset_image("background.jpg"))) {
    background = ZYN_DisplayFormat(raw);
    ZYN_FreeSurface(raw);
  }
  if ((raw = asset_image("ship.bmp"))) {
    // The key is set before the conversion so that it carries over to the display-format copy,
    // which is the only one kept.
    ZYN_SetColorKey(raw, ZYN_SURFACE_COLORKEY | ZYN_SURFACE_RLE_REQUESTED, ZYN_MapRGB(raw->format, 255, 0, 255));
    ship = ZYN_DisplayFormat(raw);
    ZYN_FreeSurface(raw);
  }
  if ((raw = asset_image("orb.tif"))) {
    orb = ZYN_DisplayFormatAlpha(raw);
    ZYN_FreeSurface(raw);
  }
  // A failed image does not return at once: status leads to the common clean-up after the audio
  // set-up, where whatever did load is freed.
  if (!background || !ship || !orb) status = 1;


  Effect blip, thud, tone;
  if (status == 0) {
    const DemoAsset *w = find_demo_asset("blip.wav");
    ZYN_AudioSpec ws{};
    uint8_t *wbuf = nullptr;
    uint32_t wlen = 0;
    ZYN_RWops *rw = w ? ZYN_RWFromConstMem(w->data, int(w->size)) : nullptr;
    if (rw && ZYN_LoadWAV_RW(rw, 1, &ws, &wbuf, &wlen)) {
      if (!to_device(wbuf, wlen, ws.format, ws.channels, ws.frequency, mixer, blip, "blip.wav")) status = 1;
      // to_device has copied the samples into blip by now, so the loader's buffer can go whether
      // or not the conversion worked.
      ZYN_FreeWAV(wbuf);
    } else {
      status = fail("blip.wav: %s", w ? ZYN_GetError() : "not built in");
    }
  }
  // aulix's loaders and generators need an OpenAL context; without an
  // OpenAL device the demo plays the WAV effect only.
  bool have_al = status == 0 && alutInit(nullptr, nullptr);
  if (have_al) {
    const DemoAsset *au = find_demo_asset("thud.au");
    ALenum fmt = 0;
    ALsizei size = 0;
    ALfloat freq = 0;
    // aulix gives 8-bit unsigned or 16-bit native samples, mono or stereo;
    // the block is the caller's to free.
    auto take = [&](void *data, const char *name, Effect &into) {
      if (!data) {
        status = fail("%s: %s", name, alutGetErrorString(alutGetError()));
        return;
      }
      // Of the four formats, 0x1100 and 0x1102 have 8-bit samples and 0x1102 and 0x1103 are
      // stereo. The loader passed as the first argument fills fmt, size and freq before this body
      // runs, so the values belong to this sound.
      const bool eight = fmt == 0x1100 || fmt == 0x1102, stereo = fmt == 0x1102 || fmt == 0x1103;
      if (!to_device(static_cast<uint8_t *>(data), size_t(size), eight ? ZYN_AUDIO_U8 : ZYN_AUDIO_S16LSB,
                     stereo ? 2 : 1, int(freq), mixer, into, name))
        status = 1;
      std::free(data);
    };
    take(au ? alutLoadMemoryFromFileImage(au->data, ALsizei(au->size), &fmt, &size, &freq) : nullptr,
         "thud.au", thud);
    take(alutLoadMemoryWaveform(AULIX_WAVEFORM_SINE, 880.0f, 0.0f, 0.3f, &fmt, &size, &freq),
         "the generated tone", tone);
    // The context was needed only for loading. The sounds are now plain bytes in thud and tone,
    // and playback goes through mix_callback.
    alutExit();
  } else if (status == 0) {
    std::fprintf(stderr, "zynkit: no OpenAL device (%s): the AU and generated effects are left out\n",
                 alutGetErrorString(alutGetError()));
  }

  ZYN_AudioSpec want{};
  want.frequency = mixer.rate;
  want.format = ZYN_AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 1024;
  want.callback = mix_callback;
  want.user_param = &mixer;
  mixer.samples = want.samples;
  mixer.paced = !fixed;
  // Zero means an open-ended run. Otherwise it fixes the capture's length: 300 frames at 22050 Hz
  // give 110250 sample frames, or 441000 bytes, which is five seconds.
  const long planned_frames = frames_limit > 0 ? frames_limit : seconds > 0 ? long(std::lround(seconds * kFps)) : 0;
  if (audio_out && planned_frames > 0)
    mixer.capture_limit = size_t(planned_frames) * size_t(mixer.rate) / kFps * 4;
  else if (audio_out)
    mixer.capture_limit = size_t(mixer.rate) * 4 * 600;  // at most ten minutes of a free run
  // The fixed script: effects at set frames, queued before the sound starts.
  const uint64_t frame_samples = uint64_t(mixer.rate) / kFps;
  // With 300 frames this queues blips at 30, 120 and 210, thuds at 75 and 195 and a tone at 150.
  // No lock is needed because the device is not open yet.
  if (status == 0 && fixed) {
    for (long f = 30; f < planned_frames; f += 90) mixer.voices.push_back({&blip, uint64_t(f) * frame_samples, 0, 100});
    for (long f = 75; f < planned_frames; f += 120) mixer.voices.push_back({&thud, uint64_t(f) * frame_samples, 0, 110});
    for (long f = 150; f < planned_frames; f += 240) mixer.voices.push_back({&tone, uint64_t(f) * frame_samples, 0, 40});
  }
  if (status == 0 && ZYN_OpenAudio(&want, nullptr) < 0) {
    // The device that started cannot play: the disk writer takes over
    // unless a back-end was asked for by name.
    std::string why = ZYN_GetError();
    const char *named = ZYN_getenv("ZYN_AUDIODRIVER");
    if (named && *named) {
      status = fail("cannot open audio: %s", why.c_str());
    } else {
      ZYN_QuitSubSystem(ZYN_INIT_AUDIO);
      set_env("ZYN_AUDIODRIVER", "disk");
      if (ZYN_InitSubSystem(ZYN_INIT_AUDIO) < 0 || ZYN_OpenAudio(&want, nullptr) < 0)
        status = fail("cannot open audio: %s (and the disk writer: %s)", why.c_str(), ZYN_GetError());
    }
    ZYN_AudioDriverName(aname, sizeof aname);
  }
  const bool audio_open = status == 0;
  // The one exit for every set-up failure gathered in status. Each surface may be null here, as
  // any of them may have failed to load.
  if (status != 0) {
    if (mixer.has_music) ov_clear(&mixer.music);
    if (background) ZYN_FreeSurface(background);
    if (ship) ZYN_FreeSurface(ship);
    if (orb) ZYN_FreeSurface(orb);
    ZYN_Quit();
    return status;
  }
  // Read before the callback starts using the reader.
  const double music_len = mixer.has_music ? ov_time_total(&mixer.music, -1) : 0;
  // From here on the callback runs on its own thread, so the mixer's fields and the scripted
  // voices must be complete by now.
  ZYN_PauseAudio(0);

  ZYN_FramerateManager pacing;
  ZYN_initFramerate(&pacing);
  ZYN_setFramerate(&pacing, kFps);
  const uint32_t start = ZYN_GetTicks();
  double ship_x = 120, ship_y = 360;
  long frame = 0;
  double worst_ms = 0, total_ms = 0;
  bool quit = false, by_event = false;
  std::vector<int16_t> star_x(10), star_y(10);
  char text[160];
  for (;; ++frame) {
    auto f0 = std::chrono::steady_clock::now();
    // Pushed before the queue is read, so an injected event acts in its own frame and takes the
    // same path as a real key press.
    for (const Injected &in : injected) {
      if (in.frame != frame) continue;
      ZYN_Event e{};
      if (in.kind == 2) {
        e.type = ZYN_EV_QUIT;
      } else {
        e.type = ZYN_EV_KEYDOWN;
        e.key.state = 1;
        e.key.key.key_symbol = in.kind == 0 ? 27 : 32;
      }
      ZYN_PushEvent(&e);
    }
    ZYN_Event ev;
    while (ZYN_PollEvent(&ev)) {
      if (ev.type == ZYN_EV_QUIT) quit = by_event = true;
      if (ev.type == ZYN_EV_KEYDOWN && ev.key.key.key_symbol == 27) quit = by_event = true;
      if (ev.type == ZYN_EV_KEYDOWN && ev.key.key.key_symbol == 32) {
        // The callback walks and erases this vector, and push_back may move its storage, so the
        // lock is needed. In a live run the start is frames_out, which puts the sound at the head
        // of the next buffer.
        ZYN_LockAudio();
        uint64_t at = fixed ? uint64_t(frame) * frame_samples : mixer.frames_out;
        mixer.voices.push_back({&blip, at, 0, 100});
        ZYN_UnlockAudio();
      }
    }
    // All the ways out leave before drawing, so frame equals the number of frames completed.
    if (quit) break;
    if (frames_limit > 0 && frame >= frames_limit) break;
    const double t = fixed ? double(frame) / kFps : (ZYN_GetTicks() - start) / 1000.0;
    if (!fixed && seconds > 0 && t >= seconds) break;

    // Input: arrows move the ship; the fixed clock flies it on a path.
    if (fixed) {
      ship_x = 300 + 220 * std::sin(t * 0.9);
      ship_y = 380 + 40 * std::sin(t * 1.7);
    } else {
      int nkeys = 0;
      const uint8_t *keys = ZYN_GetKeyState(&nkeys);
      // The highest index read below is 276, so a shorter key array is not touched. Each held
      // arrow moves the ship 4 pixels per frame, and opposite arrows cancel out.
      if (nkeys > 276) {
        ship_y -= keys[273] ? 4 : 0;
        ship_y += keys[274] ? 4 : 0;
        ship_x += keys[275] ? 4 : 0;
        ship_x -= keys[276] ? 4 : 0;
      }
      // 56 by 40 is the size make_ship gives the sprite, so the ship stays wholly on the screen.
      // The fixed path needs no clamp: it covers x from 80 to 520 and y from 340 to 420.
      ship_x = std::clamp(ship_x, 0.0, double(kWidth - 56));
      ship_y = std::clamp(ship_y, 0.0, double(kHeight - 40));
    }

    // The frame.
    ZYN_UpperBlit(background, nullptr, screen, nullptr);
    for (int k = 0; k < 5; k++) {
      ZYN_Rect at{int16_t(300 + 240 * std::sin(t * 0.7 + k * 1.3) - 32),
                  int16_t(170 + 110 * std::sin(t * 1.1 + k * 2.1) - 32), 0, 0};
      ZYN_UpperBlit(orb, nullptr, screen, &at);
    }
    ZYN_Rect sp{int16_t(ship_x), int16_t(ship_y), 0, 0};
    ZYN_UpperBlit(ship, nullptr, screen, &sp);
    // A quarter turn per second, with the zoom moving between 0.7 and 1.7. Each call returns a new
    // surface that must be freed in the same frame.
    ZYN_Surface *spun = rotozoomSurface(orb, std::fmod(t * 90.0, 360.0), 1.2 + 0.5 * std::sin(t * 2), 1);
    if (spun) {
      // The rotated surface changes size with angle and zoom, so its position is worked out from
      // its own width and height to keep the centre at (90, 110).
      ZYN_Rect at{int16_t(90 - spun->w / 2), int16_t(110 - spun->h / 2), 0, 0};
      ZYN_UpperBlit(spun, nullptr, screen, &at);
      ZYN_FreeSurface(spun);
    }
    for (int k = 0; k < 10; k++) {  // a turning star
      // Ten points 36 degrees apart, alternating between radius 40 and 18, make the five tips and
      // the notches between them.
      double ang = t * 0.8 + k * kPi / 5, rad = k % 2 ? 18 : 40;
      star_x[size_t(k)] = int16_t(560 + rad * std::cos(ang));
      star_y[size_t(k)] = int16_t(90 + rad * std::sin(ang));
    }
    filledPolygonRGBA(screen, star_x.data(), star_y.data(), 10, 255, 210, 60, 200);
    aapolygonRGBA(screen, star_x.data(), star_y.data(), 10, 120, 60, 0, 255);
    aacircleRGBA(screen, int16_t(ship_x + 28), int16_t(ship_y + 20), int16_t(34 + 4 * std::sin(t * 6)), 120, 220, 255, 160);
    // On the fixed clock the position is computed from the frame time and not taken from the
    // callback, whose progress varies from run to run and would change the screenshot. The 1.0
    // stands in for a missing length so that fmod does not divide by zero.
    const double music_t = fixed ? std::fmod(t, music_len > 0 ? music_len : 1.0)
                                 : mixer.music_time.load();
    // Degrees of the dial: 2 s into 8 s of music gives 90. The pie is drawn with at least 1
    // degree, so its start and end angles are never equal.
    const int16_t sweep = int16_t(music_len > 0 ? 360.0 * music_t / music_len : 0);
    filledPieRGBA(screen, 600, 440, 22, 0, sweep > 0 ? sweep : 1, 90, 200, 120, 220);
    aacircleRGBA(screen, 600, 440, 23, 255, 255, 255, 255);
    boxRGBA(screen, 0, 0, kWidth - 1, 44, 0, 0, 0, 140);
    // An average since the start, not a momentary rate; the tests avoid dividing by zero on the
    // first frame.
    const double fps = fixed ? kFps : (frame > 0 && t > 0 ? frame / t : 0);
    std::snprintf(text, sizeof text, "zynkit demo   frame %ld   %.1f fps", frame, fps);
    stringRGBA(screen, 8, 8, text, 255, 255, 255, 255);
    std::snprintf(text, sizeof text, "music %5.2f / %.2f s   video \"%s\"  audio \"%s\"", music_t, music_len,
                  vname, aname);
    stringRGBA(screen, 8, 24, text, 200, 230, 255, 255);
    if (!headless) stringRGBA(screen, 8, kHeight - 14, "arrows move, space plays, Esc quits", 255, 255, 200, 255);
    ZYN_Flip(screen);

    // Measured before the pacing delay, so the figures show the work done per frame and not the
    // wait.
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - f0).count();
    total_ms += ms;
    worst_ms = std::max(worst_ms, ms);
    if (!fixed) ZYN_framerateDelay(&pacing);
  }
  const double elapsed = (ZYN_GetTicks() - start) / 1000.0;

  // Let the callback finish the audio asked for, then stop it.
  if (audio_out) {
    // Waits in steps of 5 ms, for about 20 s at most, so a stalled device cannot hang the program.
    // In an open-ended run the capture limit is only a ceiling, so what has been captured so far
    // is taken at once.
    for (int waited = 0; waited < 20000; waited += 5) {
      ZYN_LockAudio();
      bool full = mixer.capture.size() >= mixer.capture_limit || (!fixed && frames_limit < 0 && seconds < 0);
      ZYN_UnlockAudio();
      if (full || ZYN_GetAudioStatus() != ZYN_AUDIO_PLAYING) break;
      ZYN_Delay(5);
    }
  }
  // Once the device is closed the callback no longer runs, so the capture, the counters and the
  // music reader can be used below without the lock.
  if (audio_open) ZYN_CloseAudio();
  if (shot) {
    ZYN_RWops *rw = ZYN_RWFromFile(shot, "wb");
    if (!rw || ZYN_SaveBMP_RW(screen, rw, 1) < 0) status = fail("cannot write '%s': %s", shot, ZYN_GetError());
  }
  if (audio_out) {
    // A short capture breaks the promise of identical output on the fixed clock, so it is an error
    // there; a live run simply writes what it has. The file is written in both cases, but status
    // stays non-zero.
    if (fixed && mixer.capture.size() < mixer.capture_limit)
      status = fail("the audio device produced only %zu of %zu bytes", mixer.capture.size(), mixer.capture_limit);
    std::vector<int16_t> pcm(mixer.capture.size() / 2);
    std::memcpy(pcm.data(), mixer.capture.data(), pcm.size() * 2);
    if (save_bytes(audio_out, wav_file(pcm, mixer.rate, 2)) != 0) status = 1;
  }
  // Must come after the device is closed, because the callback decodes from this reader.
  if (mixer.has_music) ov_clear(&mixer.music);
  ZYN_FreeSurface(background);
  ZYN_FreeSurface(ship);
  ZYN_FreeSurface(orb);
  ZYN_Quit();

  std::printf("frames drawn: %ld in %.2f s%s\n", frame, fixed ? frame / double(kFps) : elapsed,
              fixed ? " of fixed clock" : "");
  std::printf("frame time: mean %.2f ms, worst %.2f ms\n", frame ? total_ms / double(frame) : 0.0, worst_ms);
  std::printf("audio: %u callbacks, %u under-runs, mixing callback used %.1f%% of one core\n",
              mixer.callbacks, mixer.underruns, elapsed > 0 ? 100.0 * mixer.busy_ms / (elapsed * 1000.0) : 0.0);
  std::printf("back-ends: video \"%s\", audio \"%s\"%s\n", vname, aname, by_event ? "; quit by event" : "");
  if (shot && status == 0) std::printf("screenshot: %s\n", shot);
  if (audio_out && status == 0) std::printf("audio: %s (%d Hz stereo, 16-bit)\n", audio_out, mixer.rate);
  if (std::strcmp(aname, "disk") == 0) {
    const char *f = ZYN_getenv("ZYN_DISKAUDIOFILE");
    std::printf("the disk audio back-end wrote the stream to %s\n", f && *f ? f : "zynaudio.raw");
  }
  return status;
}

// The constructor runs during static initialisation and passes on the entry point and usage text,
// which sit in an unnamed namespace and cannot be named from other files.
Register r_demo(Command{"demo", "a real-time scene: music, effects, sprites, shapes and text", kUsage, cmd_demo});

}  // namespace
}  // namespace zynkit
