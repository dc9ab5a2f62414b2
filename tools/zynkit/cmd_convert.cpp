// `zynkit convert IN OUT [options]`: reads a BMP, JPEG or TIFF picture
// (recognised by its first bytes) and writes it as BMP, JPEG or TIFF
// (chosen by the output's extension). Pictures pass row by row from a
// source to a sink: JPEG and TIFF are read and written a row (or a band of
// strip or tile rows) at a time, so a big file never sits whole in memory
// where its format allows otherwise. BMP input goes through zyn's loader and
// blitters; BMP to BMP keeps the surface conversion of --depth.
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pictal/pictal.h"
#include "tagrim/tagrim.h"
#include "zyn/zyn.h"
#include "zynkit.h"

namespace zynkit {
namespace {

// Bytes of pixels one band of rows may take (larger strips are refused).
constexpr uint64_t kMaxBandBytes = uint64_t(1) << 28;
// JpegSink::open compares both sides with this before it creates the file or starts the
// compressor.
constexpr uint32_t kMaxJpegSide = 65500;

// Returns the lower-cased text after the last dot of the final path component, or an empty string
// if there is none: "X.TIFF" gives "tiff", while "a.b/c" gives "" because its last dot lies before
// the slash. The cast to unsigned char is needed because tolower is undefined for negative char
// values.
std::string extension(const char *path) {
  const char *dot = std::strrchr(path, '.');
  const char *slash = std::strrchr(path, '/');
  if (!dot || (slash && dot < slash)) return "";
  std::string e(dot + 1);
  for (char &c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// In all three tests n is the number of bytes really read. It is compared first, so a very short
// file never has the unfilled part of the header buffer examined.
bool is_bmp(const unsigned char *h, size_t n) { return n >= 2 && h[0] == 'B' && h[1] == 'M'; }
bool is_jpeg(const unsigned char *h, size_t n) { return n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF; }
// Accepts both byte orders: "II" with 42 stored low byte first, "MM" with 42 stored high byte
// first. BigTIFF, which carries 43 in that place, does not match.
bool is_tiff(const unsigned char *h, size_t n) {
  return n >= 4 && ((h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ||
                    (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42));
}

// ---- pictal's errors ----------------------------------------------------------------

// pictal's message code of "Premature end of JPEG file".
constexpr int32_t kPrematureEndCode = 122;
// The largest picture read, as for `info`.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// The library only knows the address of mgr; the callbacks cast that address back to Catcher. This
// works only while mgr is the first member, so new fields belong after it.
struct Catcher {
  jpeg_error_manager mgr;
  jmp_buf jump;
  char text[JPEG_MSG_LENGTH];
  bool data_ended;  // the stream ran out before the picture did
};

// Formats the message while the library object is still intact, then leaves by longjmp instead of
// returning. The jump lands in the most recent setjmp on this Catcher, so that function must still
// be running when a pictal call fails.
void on_fatal(jpeg_common *obj) {
  Catcher *c = reinterpret_cast<Catcher *>(obj->error_manager);
  obj->error_manager->compose_message(obj, c->text);
  longjmp(c->jump, 1);
}
// Levels of zero and above are trace messages and are dropped. Negative ones are warnings: they
// are counted but not printed, and only the premature end is remembered, since decoding carries on
// after it and JpegSource::next has to turn it into a failure.
void on_message(jpeg_common *obj, int32_t level) {
  if (level >= 0) return;
  obj->error_manager->warning_count++;
  if (obj->error_manager->message_code == kPrematureEndCode)
    reinterpret_cast<Catcher *>(obj->error_manager)->data_ended = true;
}
// The standard table is filled in first and the two callbacks replaced afterwards; the other order
// would lose them. Clearing text lets callers tell a failure that left a message from one that did
// not.
jpeg_error_manager *install(Catcher *c) {
  jpeg_std_error(&c->mgr);
  c->mgr.on_fatal = on_fatal;
  c->mgr.on_message = on_message;
  c->text[0] = 0;
  c->data_ended = false;
  return &c->mgr;
}

// ---- Sources: rows top to bottom --------------------------------------------------------

// A picture delivered a row at a time: `channels` bytes a pixel (1 grey,
// 3 RGB, 4 RGB and alpha); `bilevel` when every sample is 0 or 255.
class Source {
 public:
  virtual ~Source() = default;
  // The caller provides room for width * channels bytes. Rows come strictly in order and callers
  // ask for no more than height of them; BmpSource, for one, does not check the count itself.
  virtual bool next(unsigned char *row) = 0;  // false after a message
  uint32_t width = 0, height = 0;
  int channels = 3;
  // Set only by TiffSource. TiffSink uses it to choose one-bit output when --depth is not given.
  bool bilevel = false;
  // Owned by BmpSource and null for the other sources, so run also uses it to tell that a BMP to
  // BMP conversion can work on the whole surface.
  ZYN_Surface *surface = nullptr;  // BMP input: the loaded picture
};

// Unlike the other sources this one holds the whole picture, twice: the surface as loaded, whose
// own format and palette convert_bmp_surface needs, and an RGBA copy from which next takes its
// rows.
class BmpSource : public Source {
 public:
  ~BmpSource() override {
    if (rgba_) ZYN_FreeSurface(rgba_);
    if (surface) ZYN_FreeSurface(surface);
  }
  bool open(const char *path) {
    ZYN_RWops *rw = ZYN_RWFromFile(path, "rb");
    if (!rw) return fail("cannot open '%s': %s", path, ZYN_GetError()), false;
    surface = ZYN_LoadBMP_RW(rw, 1);
    if (!surface) return fail("'%s': %s", path, ZYN_GetError()), false;
    // 32-bit pixels whose bytes are R, G, B, A in memory order.
    ZYN_Surface *like = ZYN_CreateRGBSurface(0, 1, 1, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
    // The 1x1 surface exists only to lend its pixel format and is freed as soon as the conversion
    // is done. If it could not be made, rgba_ stays null and the same test below reports either
    // failure.
    rgba_ = like ? ZYN_ConvertSurface(surface, like->format, 0) : nullptr;
    if (like) ZYN_FreeSurface(like);
    if (!rgba_) return fail("'%s': cannot convert to RGB: %s", path, ZYN_GetError()), false;
    width = uint32_t(rgba_->w);
    height = uint32_t(rgba_->h);
    // The copy has four bytes a pixel, but only R, G and B are delivered; next steps by 4 in the
    // surface and by 3 in the row.
    channels = 3;
    return true;
  }
  bool next(unsigned char *row) override {
    if (ZYN_MUSTLOCK(rgba_)) ZYN_LockSurface(rgba_);
    // Rows are found by pitch, not by width * 4, because a surface may pad its rows. The pixels
    // pointer is read only after the lock, as a surface that must be locked has no dependable
    // address before it.
    const unsigned char *p = static_cast<const unsigned char *>(rgba_->pixels) + size_t(y_) * rgba_->pitch;
    for (uint32_t x = 0; x < width; ++x) std::memcpy(row + size_t(x) * 3, p + size_t(x) * 4, 3);
    if (ZYN_MUSTLOCK(rgba_)) ZYN_UnlockSurface(rgba_);
    ++y_;
    return true;
  }

 private:
  ZYN_Surface *rgba_ = nullptr;
  uint32_t y_ = 0;
};

// pictal's decompressor behind a guard: no object with a destructor lives
// between the setjmp below and the library.
struct JpegReader {
  // A plain struct, so a longjmp out of the library skips no destructor. JpegSource owns it and
  // closes the file.
  Catcher catcher;
  jpeg_decompressor d;
  FILE *file;
};

// The setjmp comes before the first library call so that every error in the function has somewhere
// to land. It fails in two ways: by the jump, with catcher.text filled in, or by a plain return
// that may leave the text empty.
bool jpeg_reader_open(JpegReader *r) {
  if (setjmp(r->catcher.jump)) return false;
  jpeg_create_decompress(&r->d);
  // The limit is set after the object is created and before the header is read, so that it is in
  // force when the picture's size becomes known.
  r->d.max_pixels = kMaxPixels;
  jpeg_stdio_src(&r->d, r->file);
  if (jpeg_read_header(&r->d, 1) != JPEG_HEADER_OK) return false;
  // One component is delivered as grey and three as RGB, whatever colour space the file uses.
  // Other counts keep the library's choice, and JpegSource::open then looks at pixel_channels. The
  // choice has to be made before decompression starts.
  if (r->d.component_count == 1) r->d.target_colour_space = JPEG_CS_GRAYSCALE;
  else if (r->d.component_count == 3) r->d.target_colour_space = JPEG_CS_RGB;
  jpeg_start_decompress(&r->d);
  return true;
}

// Each call sets the jump again: the one made in jpeg_reader_open became invalid when that
// function returned, and jumping to it would be undefined behaviour.
bool jpeg_reader_row(JpegReader *r, unsigned char *row) {
  if (setjmp(r->catcher.jump)) return false;
  jpeg_sample_row rows[1] = {row};
  return jpeg_read_scanlines(&r->d, rows, 1) == 1;
}

class JpegSource : public Source {
 public:
  // The decompressor is destroyed before its input file is closed. The file is null when fopen
  // failed.
  ~JpegSource() override {
    jpeg_destroy_decompress(&r_.d);
    if (r_.file) std::fclose(r_.file);
  }
  bool open(const char *path) {
    // The clearing has to come before the error manager is attached, or it would wipe the pointer.
    // The manager must be in place before jpeg_reader_open makes its first library call, since
    // that call can already fail.
    std::memset(&r_.d, 0, sizeof r_.d);
    r_.d.error_manager = install(&r_.catcher);
    r_.file = std::fopen(path, "rb");
    if (!r_.file) return fail("cannot open '%s'", path), false;
    if (!jpeg_reader_open(&r_)) return fail("'%s': %s", path, r_.catcher.text[0] ? r_.catcher.text : "no image"), false;
    // Picks out pictures such as four-component CMYK, which jpeg_reader_open left in the library's
    // own output space.
    if (r_.d.pixel_channels != 1 && r_.d.pixel_channels != 3)
      return fail("'%s': JPEG pictures of %d components are not converted", path, int(r_.d.component_count)), false;
    // These sizes are read only after decompression has started, when the library has settled the
    // output dimensions.
    width = r_.d.scaled_width;
    height = r_.d.scaled_height;
    channels = r_.d.pixel_channels;
    path_ = path;
    return true;
  }
  bool next(unsigned char *row) override {
    // A picture cut short is an error, not rows of grey.
    if (jpeg_reader_row(&r_, row) && !r_.catcher.data_ended) return true;
    // Tested before the general message, so a file that was cut short is named as such whether the
    // library still returned a row or gave up with an error.
    if (r_.catcher.data_ended) return fail("'%s': the JPEG data ends early", path_.c_str()), false;
    fail("'%s': %s", path_.c_str(), r_.catcher.text[0] ? r_.catcher.text : "the picture ends early");
    return false;
  }

 private:
  JpegReader r_{};
  std::string path_;
};

// TIFF through the RGBA reader, one band of strip or tile rows at a time,
// delivered in display order whatever the orientation.
class TiffSource : public Source {
 public:
  // begun_ records whether img_ was really set up, so an open that failed earlier does not end an
  // image that was never begun. The image goes before the TIFF handle it refers to.
  ~TiffSource() override {
    if (begun_) TIFFRGBAImageEnd(&img_);
    if (tif_) TIFFClose(tif_);
  }
  bool open(const char *path) {
    path_ = path;
    tif_ = TIFFOpen(path, "r");
    if (!tif_) return fail("'%s': cannot open as TIFF", path), false;
    char msg[1024] = "";
    if (!TIFFRGBAImageOK(tif_, msg) || !TIFFRGBAImageBegin(&img_, tif_, 1, msg))
      return fail("'%s': %s", path, msg), false;
    begun_ = true;
    width = img_.width;
    height = img_.height;
    if (width == 0 || height == 0) return fail("'%s': the picture is empty", path), false;
    // Asks for the top row first within each call. The reader sees one band at a time, so it can
    // turn the rows inside a band but not the order of the bands; flip_ below covers that part for
    // files stored bottom up.
    img_.requested_orientation = ORIENTATION_TOPLEFT;
    uint16_t orientation = img_.orientation;
    flip_ = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
            orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
    uint32_t band = 0;
    if (TIFFIsTiled(tif_)) TIFFGetField(tif_, TIFFTAG_TILELENGTH, &band);
    else TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &band);
    // A file without a rows-per-strip value defaults to a huge number, meaning one strip for the
    // whole picture. This clamp turns that, and a missing value of zero, into a band of the full
    // height.
    if (band == 0 || band > height) band = height;
    band_ = band;
    // Computed in 64 bits so that the product cannot wrap. A 10000 x 10000 picture in a single
    // strip would need 400,000,000 bytes, above the limit of 268,435,456, and is refused; the same
    // picture in short strips passes.
    if (uint64_t(width) * band_ * 4 > kMaxBandBytes)
      return fail("'%s': strips or tiles of %u x %u pixels are larger than zynkit converts", path, unsigned(width),
                  unsigned(band_)), false;
    // Extra samples such as alpha are subtracted before a picture is judged grey: two samples of
    // which one is extra still count as grey, with one real channel.
    uint16_t photometric = img_.photometric, spp = img_.samples_per_pixel;
    uint16_t *kinds = nullptr, extra = 0;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extra, &kinds);
    bool grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                spp - extra <= 1;
    channels = grey ? 1 : img_.alpha ? 4 : 3;
    // There is no two-channel row format, so grey with alpha is widened to RGB and alpha.
    if (grey && img_.alpha) channels = 4;
    bilevel = grey && img_.bits_per_sample == 1 && !img_.alpha;
    // Rounds up so that a short last band is counted: height 100 with bands of 32 rows gives (100
    // + 31) / 32 = 4 bands, the last of 4 rows.
    bands_ = (height + band_ - 1) / band_;
    next_band_ = 0;
    return true;
  }
  // Serves rows from raster_ and refills it when they run out. pos_ and rows_ both start at zero,
  // so the first call loads the first band without a special case.
  bool next(unsigned char *row) override {
    if (pos_ >= rows_) {
      if (!load_band()) return false;
    }
    const uint32_t *src = raster_.data() + size_t(pos_) * width;
    ++pos_;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t p = src[x];
      unsigned char *o = row + size_t(x) * channels;
      if (channels == 1) {
        // For a grey picture the reader puts the same value in R, G and B, so any one of them
        // would do.
        o[0] = uint8_t(TIFFGetR(p));
      } else if (channels == 4 && img_.photometric != PHOTOMETRIC_RGB && img_.photometric != PHOTOMETRIC_YCBCR &&
                 img_.photometric != PHOTOMETRIC_SEPARATED && img_.photometric != PHOTOMETRIC_PALETTE) {
        // Grey with alpha: one value is repeated over the three colours and the alpha is kept
        // beside it.
        o[0] = o[1] = o[2] = uint8_t(TIFFGetR(p));
        o[3] = uint8_t(TIFFGetA(p));
      } else {
        o[0] = uint8_t(TIFFGetR(p));
        o[1] = uint8_t(TIFFGetG(p));
        o[2] = uint8_t(TIFFGetB(p));
        if (channels == 4) o[3] = uint8_t(TIFFGetA(p));
      }
    }
    return true;
  }

 private:
  // Bands go from the top of the display: from the last stored band first
  // when the rows are stored bottom up.
  bool load_band() {
    if (next_band_ >= bands_) return fail("'%s': no more rows", path_.c_str()), false;
    // With height 100, bands of 32 and flip_ set, the first call takes band 3, which starts at row
    // 96 and has only 4 rows. The short band therefore comes first when the rows are stored bottom
    // up, and rows_ must be worked out for each band.
    uint32_t b = flip_ ? bands_ - 1 - next_band_ : next_band_;
    ++next_band_;
    uint32_t start = b * band_;
    rows_ = height - start < band_ ? height - start : band_;
    raster_.assign(size_t(width) * rows_, 0);
    // start_row chooses the stored rows the next read begins at. It has to be a band boundary, so
    // that a whole strip or row of tiles is decoded once and not again for later rows.
    img_.start_row = int(start);
    img_.start_col = 0;
    if (!TIFFRGBAImageGet(&img_, raster_.data(), width, rows_))
      return fail("'%s': cannot read rows %u to %u", path_.c_str(), unsigned(start), unsigned(start + rows_ - 1)),
             false;
    pos_ = 0;
    return true;
  }

  TIFF *tif_ = nullptr;
  TIFFRGBAImage img_{};
  bool begun_ = false, flip_ = false;
  uint32_t band_ = 0, bands_ = 0, next_band_ = 0, rows_ = 0, pos_ = 0;
  std::vector<uint32_t> raster_;
  std::string path_;
};

// Floating-point TIFF (32-bit samples, grey or RGB, samples together), which
// the RGBA reader does not take: samples from 0 to 1 become 0 to 255, a row
// (or a band of tile rows) at a time.
class FloatTiffSource : public Source {
 public:
  // The calls go accepts, open, next. accepts opens the file and records the size and sample count
  // that open relies on; if it says no, destroying the object closes the file again.
  ~FloatTiffSource() override {
    if (tif_) TIFFClose(tif_);
  }
  // False without a message when the file is not of this kind.
  bool accepts(const char *path) {
    tif_ = TIFFOpen(path, "r");
    if (!tif_) return false;
    // These are the values kept when a tag cannot be read. Unsigned one-bit samples make the final
    // test fail, so an unreadable tag leads to rejection here and leaves the file to TiffSource.
    uint16_t fmt = SAMPLEFORMAT_UINT, bits = 1, planar = PLANARCONFIG_CONTIG, photometric = 0;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &fmt);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp_);
    bool has_photometric = TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    // A file that does not state its photometric is judged by its sample count: three or more are
    // taken as RGB, fewer as grey.
    if (!has_photometric) photometric = spp_ >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height);
    // Extra samples are allowed in both kinds. A float picture of four samples marked RGB passes,
    // and next steps over the fourth.
    return fmt == SAMPLEFORMAT_IEEEFP && bits == 32 && planar == PLANARCONFIG_CONTIG &&
           ((photometric == PHOTOMETRIC_MINISBLACK && spp_ >= 1) || (photometric == PHOTOMETRIC_RGB && spp_ >= 3));
  }
  bool open(const char *path) {
    path_ = path;
    if (width == 0 || height == 0) return fail("'%s': the picture is empty", path), false;
    channels = spp_ >= 3 ? 3 : 1;
    if (TIFFIsTiled(tif_)) {
      // Two buffers are bounded in 64-bit arithmetic: a single tile, and a band as wide as the
      // picture plus one tile. For width 4000, tiles of 256 x 256 and 3 samples, the second is
      // 4256 * 256 * 3 * 4 = 13,074,432 bytes, well within the limit.
      TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw_);
      TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th_);
      if (tw_ == 0 || th_ == 0 || uint64_t(tw_) * th_ * spp_ * 4 > kMaxBandBytes ||
          (uint64_t(width) + tw_) * th_ * spp_ * 4 > kMaxBandBytes)
        return fail("'%s': tiles of %u x %u pixels are larger than zynkit converts", path, unsigned(tw_),
                    unsigned(th_)), false;
    }
    line_.resize(size_t(width) * spp_);
    return true;
  }
  bool next(unsigned char *row) override {
    const float *src = nullptr;
    if (TIFFIsTiled(tif_)) {
      // A new band is read whenever y_ reaches a multiple of the tile height, the first time at
      // row 0. load_tiles takes y_ as the top row of its tiles, so this must happen before y_
      // moves on.
      if (y_ % th_ == 0 && !load_tiles()) return false;
      src = band_.data() + size_t(y_ % th_) * width * spp_;
    } else {
      if (TIFFReadScanline(tif_, line_.data(), y_, 0) < 0)
        return fail("'%s': cannot read row %u", path_.c_str(), unsigned(y_)), false;
      src = line_.data();
    }
    ++y_;
    for (uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        float v = src[size_t(x) * spp_ + c];
        // Clamps and rounds: 0.5 becomes 128, anything from 1 upwards becomes 255, and zero or
        // negative values become 0. A NaN fails the first comparison and so also becomes 0, and
        // never reaches the conversion to an integer.
        row[size_t(x) * channels + c] = v > 0.0f ? (v < 1.0f ? uint8_t(v * 255.0f + 0.5f) : 255) : 0;
      }
    return true;
  }

 private:
  // Assembles one row of tiles into band_, laid out as full picture rows, so that next can treat
  // it like a run of scanlines.
  bool load_tiles() {
    band_.assign(size_t(width) * th_ * spp_, 0.0f);
    std::vector<float> tile(size_t(tw_) * th_ * spp_);
    for (uint32_t x0 = 0; x0 < width; x0 += tw_) {
      if (TIFFReadTile(tif_, tile.data(), x0, y_, 0, 0) < 0)
        return fail("'%s': cannot read the tile at %u,%u", path_.c_str(), unsigned(x0), unsigned(y_)), false;
      // The last tile may reach past the right edge: with width 100 and tiles of 64, the tile at
      // x0 = 64 gives only 36 pixels. All th_ rows are copied, but those below the picture are
      // never asked for.
      uint32_t n = width - x0 < tw_ ? width - x0 : tw_;
      for (uint32_t r = 0; r < th_; ++r)
        std::memcpy(&band_[(size_t(r) * width + x0) * spp_], &tile[size_t(r) * tw_ * spp_], size_t(n) * spp_ * 4);
    }
    return true;
  }

  TIFF *tif_ = nullptr;
  uint16_t spp_ = 1;
  uint32_t tw_ = 0, th_ = 0, y_ = 0;
  std::vector<float> line_, band_;
  std::string path_;
};

// ---- Options ------------------------------------------------------------------------

struct Options {
  // Options are collected before the output format is known. Zero, -1 and the empty string mean
  // that an option was not given, which lets cmd_convert reject one that does not suit the format
  // and lets each sink apply its own default.
  int depth = 0;  // 0: not given
  int quality = -1;
  bool progressive = false, optimize = false, grayscale = false;
  int restart_rows = 0;
  unsigned restart_mcus = 0;
  // The same number is used as the horizontal and the vertical factor, 2 for 2x2 and 1 for 1x1. As
  // 2 is also the default, sample_given is needed to know that the user asked for it.
  int sample = 2;
  bool sample_given = false;
  std::string compression;  // TIFF
  // 0 and 1 are treated alike: TiffSink writes the predictor tag only for larger values.
  int predictor = 0;
  uint32_t tile_w = 0, tile_h = 0;
};

// Accepts a decimal number only if the whole string is used and it lies from lo to hi: "12x" stops
// at the x and is refused, as is an empty string. A number too large for long is clamped by strtol
// and then fails the range test. On failure *v keeps its old value.
bool parse_int(const char *s, long lo, long hi, long *v) {
  char *end = nullptr;
  long x = std::strtol(s, &end, 10);
  if (!end || end == s || *end || x < lo || x > hi) return false;
  *v = x;
  return true;
}

// ---- Sinks --------------------------------------------------------------------------------

class Sink {
 public:
  // A sink is opened, given every row from top to bottom, and finished once. finish is where late
  // write errors are reported; the destructors only release what is left after a failure.
  virtual ~Sink() = default;
  virtual bool put(const unsigned char *row) = 0;
  virtual bool finish() = 0;
};

// The surface layout of each BMP depth: the 3-3-2 colour cube at 8 bits,
// 5-5-5, 5-6-5 and 8-8-8.
ZYN_Surface *target_like(int depth, const ZYN_Surface *src) {
  // Makes a 1x1 surface whose format serves as the target of a conversion; the caller frees it. An
  // unlisted depth gives null.
  uint32_t r = 0, g = 0, b = 0;
  switch (depth) {
    case 8: break;
    case 15: r = 0x7C00, g = 0x03E0, b = 0x001F; break;
    case 16: r = 0xF800, g = 0x07E0, b = 0x001F; break;
    case 24:
    case 32: r = 0xFF0000, g = 0x00FF00, b = 0x0000FF; break;
    default: return nullptr;
  }
  ZYN_Surface *like = ZYN_CreateRGBSurface(0, 1, 1, depth, r, g, b, 0);
  if (like && depth == 8) {
    ZYN_Palette *p = like->format->palette;
    // Only an 8-bit source with a palette hands its colours on. BmpSink passes no source, since
    // its rows arrive without one, and so gets the cube.
    if (src && src->format->palette && src->format->bits_per_pixel == 8) {
      std::memcpy(p->entries, src->format->palette->entries,
                  sizeof(ZYN_Color) * static_cast<size_t>(src->format->palette->color_count));
      p->color_count = src->format->palette->color_count;
    } else {
      for (int i = 0; i < 256; ++i) {
        // Bits 7 to 5 of the index are red, 4 to 2 green and 1 to 0 blue. 36 is a multiple of 4,
        // so the low two bits are free to take the top two bits of the level: level 7 gives 252 |
        // 3 = 255 and level 4 gives 144 | 2 = 146. Blue has four levels, 85 apart.
        p->entries[i].red = static_cast<uint8_t>(((i >> 5) & 7) * 36 | ((i >> 6) & 3));
        p->entries[i].green = static_cast<uint8_t>(((i >> 2) & 7) * 36 | ((i >> 3) & 3));
        p->entries[i].blue = static_cast<uint8_t>((i & 3) * 85);
      }
      p->color_count = 256;
    }
  }
  return like;
}

// Seeks to a 64-bit offset (BMP files may pass 2 GB).
bool seek_to(FILE *f, uint64_t at) {
#if defined(_WIN32)
  // Plain fseek takes a long, which has 32 bits on Windows and could not reach the later rows of a
  // big file.
  return _fseeki64(f, (long long)at, SEEK_SET) == 0;
#else
  return fseeko(f, (off_t)at, SEEK_SET) == 0;
#endif
}

// Both helpers store the low byte first by shifting, so the header comes out right whatever the
// byte order of the machine.
void put16(unsigned char *p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void put32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// BMP written as rows arrive: 8-bit palette or 24-bit pixels, each row
// placed at its place in the bottom-up file. Rows pass through zyn's
// blitters to the chosen depth first.
class BmpSink : public Sink {
 public:
  ~BmpSink() override {
    if (like_) ZYN_FreeSurface(like_);
    if (file_) std::fclose(file_);
  }
  bool open(const char *path, uint32_t w, uint32_t h, int channels, int depth) {
    w_ = w, h_ = h, channels_ = channels, depth_ = depth;
    like_ = target_like(depth, nullptr);
    if (!like_) return fail("cannot make a %d-bit surface: %s", depth, ZYN_GetError()), false;
    // depth_ is the precision the colours are reduced to, bits_ what the file stores. Depths 15,
    // 16 and 32 all end up as 24-bit pixels, the first two with their coarser colours.
    bits_ = depth == 8 ? 8 : 24;
    // BMP rows are padded to a multiple of four bytes: five pixels of 24 bits take 15 bytes, and
    // (15 + 3) & ~3 gives 16.
    row_bytes_ = (uint64_t(w) * bits_ / 8 + 3) & ~uint64_t(3);
    uint64_t palette = bits_ == 8 ? 1024 : 0;
    offset_ = 14 + 40 + palette;
    uint64_t size = offset_ + row_bytes_ * h;
    // The header holds the file size in 32 bits. The sum is made in 64 bits and checked before the
    // file is created, so that the casts below lose nothing.
    if (size > 0xFFFFFFFFu) return fail("%u x %u is too large for BMP", unsigned(w), unsigned(h)), false;
    file_ = std::fopen(path, "wb");
    if (!file_) return fail("cannot create '%s'", path), false;
    path_ = path;
    unsigned char head[54] = {'B', 'M'};
    put32(head + 2, uint32_t(size));
    put32(head + 10, uint32_t(offset_));
    put32(head + 14, 40);
    put32(head + 18, w);
    // A positive height means that rows are stored from the bottom up, which is why put works out
    // a file position for each row.
    put32(head + 22, h);
    put16(head + 26, 1);
    put16(head + 28, uint16_t(bits_));
    put32(head + 34, uint32_t(row_bytes_ * h));
    put32(head + 38, 2835);
    put32(head + 42, 2835);
    put32(head + 46, bits_ == 8 ? 256 : 0);
    if (std::fwrite(head, 1, sizeof head, file_) != sizeof head) return fail("cannot write '%s'", path), false;
    if (bits_ == 8) {
      // All 256 entries are written even if fewer are used, because offset_ already counts 1024
      // bytes for them. Each is stored as blue, green, red and a zero byte.
      unsigned char pal[1024] = {0};
      const ZYN_Palette *p = like_->format->palette;
      for (int i = 0; i < p->color_count && i < 256; ++i) {
        pal[4 * i] = p->entries[i].blue;
        pal[4 * i + 1] = p->entries[i].green;
        pal[4 * i + 2] = p->entries[i].red;
      }
      if (std::fwrite(pal, 1, sizeof pal, file_) != sizeof pal) return fail("cannot write '%s'", path), false;
    }
    rgba_.resize(size_t(w) * 4);
    // Starts at zero so that the padding at the end of each row is zero; put overwrites only the
    // pixel bytes.
    out_.assign(size_t(row_bytes_), 0);
    return true;
  }
  bool put(const unsigned char *row) override {
    for (uint32_t x = 0; x < w_; ++x) {
      const unsigned char *s = row + size_t(x) * channels_;
      unsigned char *d = &rgba_[size_t(x) * 4];
      // Alpha is dropped without blending against a background. The fourth byte is only filler, as
      // the surface made below has an alpha mask of zero.
      if (channels_ == 1) d[0] = d[1] = d[2] = s[0];
      else d[0] = s[0], d[1] = s[1], d[2] = s[2];
      d[3] = 255;
    }
    // The surface wraps rgba_ rather than copying it, so the buffer must stay in place until the
    // conversion is done. Freeing the wrapper leaves the buffer itself alone.
    ZYN_Surface *one = ZYN_CreateRGBSurfaceFrom(rgba_.data(), int(w_), 1, 32, int(w_) * 4, 0x000000FF, 0x0000FF00,
                                                0x00FF0000, 0);
    ZYN_Surface *conv = one ? ZYN_ConvertSurface(one, like_->format, 0) : nullptr;
    if (one) ZYN_FreeSurface(one);
    if (!conv) return fail("cannot convert a row to %d bits: %s", depth_, ZYN_GetError()), false;
    if (ZYN_MUSTLOCK(conv)) ZYN_LockSurface(conv);
    const unsigned char *p = static_cast<const unsigned char *>(conv->pixels);
    const int bpp = conv->format->bytes_per_pixel;
    for (uint32_t x = 0; x < w_; ++x) {
      if (bits_ == 8) {
        out_[x] = p[x];
        continue;
      }
      uint32_t px = 0;
      // Copies only the bytes the pixel has, which may be 2, 3 or 4, into a cleared word.
      // ZYN_GetRGB then expands 5- or 6-bit levels back to bytes, and the file takes them in the
      // order blue, green, red.
      std::memcpy(&px, p + size_t(x) * bpp, size_t(bpp));
      uint8_t r, g, b;
      ZYN_GetRGB(px, conv->format, &r, &g, &b);
      out_[size_t(x) * 3] = b, out_[size_t(x) * 3 + 1] = g, out_[size_t(x) * 3 + 2] = r;
    }
    if (ZYN_MUSTLOCK(conv)) ZYN_UnlockSurface(conv);
    ZYN_FreeSurface(conv);
    // The first row goes to the far end: with h_ = 100, row 0 lands at offset_ + 99 * row_bytes_
    // and row 99 directly at offset_. Each row is therefore preceded by a seek, and the file
    // reaches its full size with the first write.
    uint64_t at = offset_ + row_bytes_ * (h_ - 1 - y_);
    ++y_;
    if (!seek_to(file_, at) || std::fwrite(out_.data(), 1, out_.size(), file_) != out_.size())
      return fail("cannot write '%s'", path_.c_str()), false;
    return true;
  }
  bool finish() override {
    // Buffered data may reach the disk only now, so the result of the close decides success. file_
    // is cleared even on failure, because a FILE must not be closed a second time by the
    // destructor.
    bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) fail("cannot write '%s'", path_.c_str());
    return ok;
  }

 private:
  FILE *file_ = nullptr;
  ZYN_Surface *like_ = nullptr;
  uint32_t w_ = 0, h_ = 0, y_ = 0;
  int channels_ = 3, depth_ = 24, bits_ = 24;
  uint64_t row_bytes_ = 0, offset_ = 0;
  std::vector<unsigned char> rgba_, out_;
  std::string path_;
};

// pictal's compressor behind a guard, as the reader above.
struct JpegWriter {
  Catcher catcher;
  jpeg_compressor c;
  FILE *file;
};

// The order matters: the input colour space is set before the defaults, which depend on it, and
// every other setting comes after them so that they do not overwrite it. Errors come back through
// the jump, with the message in catcher.text.
bool jpeg_writer_start(JpegWriter *w, uint32_t width, uint32_t height, int channels, const Options *o) {
  if (setjmp(w->catcher.jump)) return false;
  jpeg_create_compress(&w->c);
  jpeg_stdio_dest(&w->c, w->file);
  w->c.width = width;
  w->c.height = height;
  w->c.input_channels = channels;
  w->c.input_colour_space = channels == 1 ? JPEG_CS_GRAYSCALE : JPEG_CS_RGB;
  jpeg_set_defaults(&w->c);
  if (o->grayscale) jpeg_set_colorspace(&w->c, JPEG_CS_GRAYSCALE);
  jpeg_set_quality(&w->c, o->quality < 0 ? 75 : o->quality, 1);
  // Only the luma component gets the factor; the chroma components keep theirs, so 2 halves the
  // chroma resolution both ways. Grey files have no chroma and are skipped.
  if (w->c.file_colour_space == JPEG_CS_YCBCR) w->c.components[0].h_factor = w->c.components[0].v_factor = o->sample;
  w->c.optimize_tables = o->optimize;
  w->c.restart_rows = o->restart_rows;
  w->c.restart_mcus = o->restart_mcus;
  // The scan script depends on the components of the file, so it is made after --grayscale has had
  // its effect.
  if (o->progressive) jpeg_simple_progression(&w->c);
  jpeg_start_compress(&w->c, 1);
  return true;
}

bool jpeg_writer_row(JpegWriter *w, unsigned char *row) {
  if (setjmp(w->catcher.jump)) return false;
  jpeg_sample_row rows[1] = {row};
  return jpeg_write_scanlines(&w->c, rows, 1) == 1;
}

bool jpeg_writer_finish(JpegWriter *w) {
  if (setjmp(w->catcher.jump)) return false;
  jpeg_finish_compress(&w->c);
  return true;
}

class JpegSink : public Sink {
 public:
  ~JpegSink() override {
    jpeg_destroy_compress(&w_.c);
    if (w_.file) std::fclose(w_.file);
  }
  bool open(const char *path, uint32_t w, uint32_t h, int channels, const Options &o) {
    if (w > kMaxJpegSide || h > kMaxJpegSide)
      return fail("%u x %u is not a size JPEG can hold", unsigned(w), unsigned(h)), false;
    channels_ = channels;
    // A JPEG row has one or three channels. A four-channel source loses its alpha here, and put
    // drops it row by row.
    out_channels_ = channels == 1 ? 1 : 3;
    std::memset(&w_.c, 0, sizeof w_.c);
    // Attached after the clearing and before any compressor call, for the same reason as in
    // JpegSource::open.
    w_.c.error_manager = install(&w_.catcher);
    w_.file = std::fopen(path, "wb");
    if (!w_.file) return fail("cannot create '%s'", path), false;
    path_ = path;
    width_ = w;
    if (!jpeg_writer_start(&w_, w, h, out_channels_, &o)) return fail("JPEG compression failed: %s", w_.catcher.text), false;
    row_.resize(size_t(w) * out_channels_);
    return true;
  }
  bool put(const unsigned char *row) override {
    for (uint32_t x = 0; x < width_; ++x)
      for (int c = 0; c < out_channels_; ++c) row_[size_t(x) * out_channels_ + c] = row[size_t(x) * channels_ + c];
    // The library's row type is not const, so it is given the sink's own copy and never the
    // caller's buffer.
    if (!jpeg_writer_row(&w_, row_.data())) return fail("JPEG compression failed: %s", w_.catcher.text), false;
    return true;
  }
  bool finish() override {
    // The compressor writes its last data through the FILE, so it has to finish before the file is
    // closed.
    if (!jpeg_writer_finish(&w_)) return fail("JPEG compression failed: %s", w_.catcher.text), false;
    bool ok = std::fclose(w_.file) == 0;
    w_.file = nullptr;
    if (!ok) fail("cannot write '%s'", path_.c_str());
    return ok;
  }

 private:
  JpegWriter w_{};
  int channels_ = 3, out_channels_ = 3;
  uint32_t width_ = 0;
  std::vector<unsigned char> row_;
  std::string path_;
};

struct CompressionName {
  const char *name;
  int scheme;
};
// The names --compression accepts. The error text in TiffSink::open and the help text list them
// separately and have to be kept in step with this table.
const CompressionName kCompressions[] = {
    {"none", COMPRESSION_NONE},         {"lzw", COMPRESSION_LZW},       {"packbits", COMPRESSION_PACKBITS},
    {"deflate", COMPRESSION_ADOBE_DEFLATE}, {"jpeg", COMPRESSION_JPEG},  {"pixarlog", COMPRESSION_PIXARLOG},
    {"logluv", COMPRESSION_VESKALOG},   {"g3", COMPRESSION_CCITTFAX3},  {"g4", COMPRESSION_CCITTFAX4},
};

// sRGB byte to linear light.
float linear(unsigned char v) {
  // The sRGB curve has a straight part near black and a power above it: byte 10 (0.039) is divided
  // by 12.92, byte 11 (0.043) goes through the power. Byte 128 comes out at about 0.216, not one
  // half.
  float c = v / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// TIFF written as rows arrive: by scanline into strips, or a band of tile
// rows at a time into tiles.
class TiffSink : public Sink {
 public:
  ~TiffSink() override {
    if (tif_) TIFFClose(tif_);
  }
  // Settles the kind of pixel first, then writes the tags in an order libtiff's interface needs,
  // and last sizes the buffers. kind_ is the number of bits a pixel nominally has: 1, 8, 24 or 32.
  bool open(const char *path, uint32_t w, uint32_t h, int channels, bool bilevel, const Options &o) {
    w_ = w, h_ = h, in_channels_ = channels;
    int scheme = COMPRESSION_NONE;
    if (!o.compression.empty()) {
      bool known = false;
      for (const CompressionName &c : kCompressions)
        if (o.compression == c.name) scheme = c.scheme, known = true;
      if (!known)
        return fail("unknown compression '%s' (none, lzw, packbits, deflate, jpeg, pixarlog, logluv, g3, g4)",
                    o.compression.c_str()), false;
    }
    // The kind written: by --depth, else as the source is.
    kind_ = bilevel ? 1 : channels == 1 ? 8 : channels == 4 ? 32 : 24;
    // An explicit depth wins over the source, so --depth 1 makes a grey or colour picture bilevel
    // and thereby fit for fax compression.
    if (o.depth) kind_ = o.depth;
    fax_ = scheme == COMPRESSION_CCITTFAX3 || scheme == COMPRESSION_CCITTFAX4;
    if (fax_ && kind_ != 1)
      return fail("%s compression needs a bilevel picture (this one has %s)", o.compression.c_str(),
                  kind_ == 8 ? "grey levels" : "colours"), false;
    log_ = scheme == COMPRESSION_VESKALOG;
    // JPEG, PixarLog and LogLuv are written without alpha and never at one bit: 32 drops to 24,
    // and 1 is raised to 8. spp_ is worked out after this, so it describes the adjusted kind.
    if ((scheme == COMPRESSION_JPEG || log_ || scheme == COMPRESSION_PIXARLOG) && kind_ == 32) kind_ = 24;
    if ((scheme == COMPRESSION_JPEG || log_ || scheme == COMPRESSION_PIXARLOG) && kind_ == 1) kind_ = 8;
    spp_ = kind_ == 24 ? 3 : kind_ == 32 ? 4 : 1;
    tif_ = TIFFOpen(path, "w");
    if (!tif_) return fail("cannot create '%s'", path), false;
    path_ = path;
    bool ok = TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, w) && TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, h) &&
              TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, spp_) &&
              TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif_, TIFFTAG_COMPRESSION, scheme);
    if (!ok) return fail("'%s': cannot set up the directory", path), false;
    if (kind_ == 32) {
      uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // Fax data is written with 0 as white, other one-sample data with 0 as black. convert makes
    // the same distinction when it sets bits, so the two must change together.
    uint16_t photometric = spp_ >= 3 ? PHOTOMETRIC_RGB : fax_ ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    int bits = kind_ == 1 ? 1 : 8;
    if (scheme == COMPRESSION_JPEG) {
      // The quality and colour mode tags belong to the JPEG codec and can be set only once the
      // compression tag above has selected it.
      TIFFSetField(tif_, TIFFTAG_JPEGQUALITY, o.quality < 0 ? 75 : o.quality);
      if (spp_ == 3) {
        photometric = PHOTOMETRIC_YCBCR;
        TIFFSetField(tif_, TIFFTAG_YCBCRSUBSAMPLING, o.sample, o.sample);
      }
    }
    if (log_) photometric = spp_ == 3 ? PHOTOMETRIC_LOGLUV : PHOTOMETRIC_LOGL;
    TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, photometric);
    // The file stores YCbCr, but with this mode the codec takes RGB rows and converts them itself.
    // It is set before TIFFTileSize is asked, since it affects the size of the data handed over.
    if (scheme == COMPRESSION_JPEG && spp_ == 3) TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (log_) {
      // Rows are passed to the codec as floats, which it packs into its own form; no bits per
      // sample are set here for that reason.
      ok = TIFFSetField(tif_, TIFFTAG_VESKALOGDATAFMT, VESKALOGDATAFMT_FLOAT);
    } else {
      ok = TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, bits);
      if (ok && scheme == COMPRESSION_PIXARLOG) ok = TIFFSetField(tif_, TIFFTAG_PIXARLOGDATAFMT, PIXARLOGDATAFMT_8BIT);
    }
    if (ok && o.predictor > 1) {
      if (scheme != COMPRESSION_LZW && scheme != COMPRESSION_ADOBE_DEFLATE && scheme != COMPRESSION_PIXARLOG)
        return fail("--predictor applies to lzw, deflate and pixarlog compression"), false;
      ok = TIFFSetField(tif_, TIFFTAG_PREDICTOR, o.predictor);
    }
    if (!ok) return fail("'%s': the options do not fit %s compression", path, o.compression.c_str()), false;
    if (o.tile_w) {
      if (!TIFFSetField(tif_, TIFFTAG_TILEWIDTH, o.tile_w) || !TIFFSetField(tif_, TIFFTAG_TILELENGTH, o.tile_h))
        return fail("bad tile size %ux%u (multiples of 16)", unsigned(o.tile_w), unsigned(o.tile_h)), false;
      tiled_ = true;
      tile_size_ = TIFFTileSize(tif_);
      // 16 bytes a pixel is an upper bound for band_: the widest pixel made here is three floats,
      // 12 bytes.
      if (tile_size_ <= 0 || uint64_t(o.tile_h) * w * 16 > kMaxBandBytes)
        return fail("bad tile size %ux%u", unsigned(o.tile_w), unsigned(o.tile_h)), false;
      tw_ = o.tile_w, th_ = o.tile_h;
    } else {
      TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif_, 0));
    }
    // Bytes per pixel as handed to the library, floats for LogLuv. It is not used for bilevel
    // rows, which are packed eight pixels to a byte: 10 pixels need (10 + 7) / 8 = 2 bytes.
    pixel_bytes_ = log_ ? size_t(spp_) * 4 : spp_;
    line_ = kind_ == 1 ? (size_t(w) + 7) / 8 : size_t(w) * pixel_bytes_;
    row_.assign(line_, 0);
    if (tiled_) band_.assign(line_ * th_, 0);
    return true;
  }
  // In strips a row is converted and written at once. In tiles it is placed in band_ until a full
  // row of tiles is there.
  bool put(const unsigned char *row) override {
    unsigned char *dst = tiled_ ? &band_[line_ * (y_ % th_)] : row_.data();
    convert(row, dst);
    ++y_;
    if (!tiled_) {
      if (TIFFWriteScanline(tif_, dst, y_ - 1, 0) < 0) return fail("'%s': cannot write row %u", path_.c_str(), unsigned(y_ - 1)), false;
      return true;
    }
    // The second condition writes out a last band that is not full: with h_ = 40 and tiles 16
    // high, the flushes come after rows 16, 32 and 40.
    if (y_ % th_ == 0 || y_ == h_) return flush_band();
    return true;
  }
  bool finish() override {
    // TIFFClose reports nothing, so the directory is written explicitly first to learn whether the
    // file could be completed. tif_ is then cleared to keep the destructor from closing it again.
    bool ok = TIFFWriteDirectory(tif_) != 0;
    TIFFClose(tif_);
    tif_ = nullptr;
    if (!ok) fail("cannot write '%s'", path_.c_str());
    return ok;
  }

 private:
  void convert(const unsigned char *s, unsigned char *d) {
    if (kind_ == 1) {
      // Bits are only ever set below, and the buffer is used again for later rows, so it has to be
      // cleared each time.
      std::memset(d, 0, line_);
      for (uint32_t x = 0; x < w_; ++x) {
        int v = grey(s + size_t(x) * in_channels_);
        bool set = fax_ ? v < 128 : v >= 128;  // fax: 1 is black
        // The leftmost pixel is the highest bit of a byte: x = 10 sets 0x20 in byte 1.
        if (set) d[x / 8] |= uint8_t(0x80 >> (x % 8));
      }
      return;
    }
    if (log_) {
      float *f = reinterpret_cast<float *>(d);
      for (uint32_t x = 0; x < w_; ++x) {
        const unsigned char *p = s + size_t(x) * in_channels_;
        float r, g, b;
        if (in_channels_ >= 3) r = linear(p[0]), g = linear(p[1]), b = linear(p[2]);
        else r = g = b = linear(p[0]);
        // Linear RGB to CIE XYZ with the sRGB matrix. A colour file takes all three values, a grey
        // one only the luminance Y.
        float X = 0.4124f * r + 0.3576f * g + 0.1805f * b, Y = 0.2126f * r + 0.7152f * g + 0.0722f * b,
              Z = 0.0193f * r + 0.1192f * g + 0.9505f * b;
        if (spp_ == 3) f[3 * x] = X, f[3 * x + 1] = Y, f[3 * x + 2] = Z;
        else f[x] = Y;
      }
      return;
    }
    for (uint32_t x = 0; x < w_; ++x) {
      const unsigned char *p = s + size_t(x) * in_channels_;
      unsigned char *o = d + size_t(x) * spp_;
      if (spp_ == 1) {
        o[0] = uint8_t(grey(p));
      } else {
        for (int c = 0; c < 3; ++c) o[c] = in_channels_ >= 3 ? p[c] : p[0];
        // A source without alpha is written as fully opaque.
        if (spp_ == 4) o[3] = in_channels_ == 4 ? p[3] : 255;
      }
    }
  }
  int grey(const unsigned char *p) const {
    // The weights add up to 1000 and the 500 rounds to nearest, so white stays exactly 255 and
    // pure red gives (76245 + 500) / 1000 = 76. One- and two-channel input would use its first
    // byte unchanged.
    return in_channels_ >= 3 ? (p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000 : p[0];
  }
  bool flush_band() {
    // y_ has already moved past the last row stored, hence the - 1. After row 40 with tiles 16
    // high, y0 is 39 / 16 * 16 = 32 and rows is 8.
    uint32_t y0 = (y_ - 1) / th_ * th_;
    uint32_t rows = y_ - y0;
    std::vector<unsigned char> tile(static_cast<size_t>(tile_size_));
    const size_t tile_line = kind_ == 1 ? (size_t(tw_) + 7) / 8 : size_t(tw_) * pixel_bytes_;
    for (uint32_t x0 = 0; x0 < w_; x0 += tw_) {
      // The tile buffer is shared by all tiles of the band. Clearing it keeps pixels of the
      // previous tile out of the part beyond the right edge.
      std::fill(tile.begin(), tile.end(), 0);
      for (uint32_t r = 0; r < rows; ++r) {
        const unsigned char *src = &band_[line_ * r];
        unsigned char *dst = &tile[tile_line * r];
        if (kind_ == 1) {
          // Bilevel pixels are moved one at a time, which stops exactly at the picture's edge even
          // where that falls inside a byte.
          for (uint32_t x = 0; x < tw_ && x0 + x < w_; ++x)
            if (src[(x0 + x) / 8] & (0x80 >> ((x0 + x) % 8))) dst[x / 8] |= uint8_t(0x80 >> (x % 8));
        } else {
          uint32_t n = w_ - x0 < tw_ ? w_ - x0 : tw_;
          std::memcpy(dst, src + size_t(x0) * pixel_bytes_, size_t(n) * pixel_bytes_);
        }
      }
      // Rows below the picture repeat its last row (kinder to the codecs).
      for (uint32_t r = rows; r < th_ && rows > 0; ++r)
        std::memcpy(&tile[tile_line * r], &tile[tile_line * (rows - 1)], tile_line);
      if (TIFFWriteTile(tif_, tile.data(), x0, y0, 0, 0) < 0)
        return fail("'%s': cannot write the tile at %u,%u", path_.c_str(), unsigned(x0), unsigned(y0)), false;
    }
    return true;
  }

  TIFF *tif_ = nullptr;
  uint32_t w_ = 0, h_ = 0, y_ = 0, tw_ = 0, th_ = 0;
  int in_channels_ = 3, kind_ = 24, spp_ = 3;
  bool fax_ = false, log_ = false, tiled_ = false;
  size_t pixel_bytes_ = 3, line_ = 0;
  tsize_t tile_size_ = 0;
  std::vector<unsigned char> row_, band_;
  std::string path_;
};

// ---- The command -------------------------------------------------------------------------

int cmd_convert(int argc, char **argv);

const char kUsage[] =
    "usage: zynkit convert IN OUT [options]\n\n"
    "Reads IN (BMP, JPEG, or any TIFF the RGBA reader takes: planar, 16-bit,\n"
    "fax, LogLuv, PixarLog, JPEG-in-TIFF, any orientation; and 32-bit float grey\n"
    "or RGB, 0 to 1 taken as black to white) and writes OUT as BMP,\n"
    "JPEG or TIFF, chosen by its extension (bmp, jpg/jpeg, tif/tiff). Rows pass\n"
    "one at a time where the formats allow, with a progress bar on a terminal.\n"
    "\n"
    "BMP output:\n"
    "  --depth N        8, 15, 16, 24 or 32 bits through zyn's blitters (default\n"
    "                   24); stored as 8-bit palette or 24-bit pixels. At 8 bits\n"
    "                   a BMP keeps its own palette, others get the 3-3-2 cube.\n"
    "JPEG output:\n"
    "  --quality Q      1..100 (default 75)\n"
    "  --progressive    a progressive file\n"
    "  --optimize       optimized Huffman tables\n"
    "  --restart N      a restart marker every N MCU rows (NB: every N MCUs)\n"
    "  --sample S       chroma sampling: 2x2 (default) or 1x1\n"
    "  --grayscale      a one-component grey file\n"
    "TIFF output:\n"
    "  --compression C  none (default), lzw, packbits, deflate, jpeg, pixarlog,\n"
    "                   logluv, g3 or g4 (fax only for bilevel pictures)\n"
    "  --predictor P    1 none, 2 horizontal differencing (lzw, deflate, pixarlog)\n"
    "  --tile WxH       tiles of W x H pixels (multiples of 16) instead of strips\n"
    "  --quality Q      JPEG quality; --sample S its chroma sampling\n"
    "  --depth N        1 bilevel, 8 grey, 24 RGB or 32 RGB and alpha (default:\n"
    "                   as the picture is)\n";

// An object at namespace scope, so the command is registered during static initialisation without
// a call from elsewhere. The declaration of cmd_convert above is there for this line.
Register r_convert(Command{"convert", "convert an image between BMP, JPEG and TIFF", kUsage, cmd_convert});

enum class Kind { bmp, jpeg, tiff };

// Converts the whole surface in one go and lets zyn write the file, so the palette of an 8-bit
// picture survives. src is only borrowed and stays with its BmpSource; the two surfaces made here
// are freed on each path that created them.
int convert_bmp_surface(ZYN_Surface *src, int depth, const char *in, const char *out) {
  ZYN_Surface *like = target_like(depth, src);
  if (!like) return fail("cannot make a %d-bit surface: %s", depth, ZYN_GetError());
  ZYN_Surface *conv = ZYN_ConvertSurface(src, like->format, 0);
  ZYN_FreeSurface(like);
  if (!conv) return fail("cannot convert '%s' to %d bits: %s", in, depth, ZYN_GetError());
  ZYN_RWops *rw = ZYN_RWFromFile(out, "wb");
  int rc = 0;
  if (!rw) rc = fail("cannot create '%s': %s", out, ZYN_GetError());
  else if (ZYN_SaveBMP_RW(conv, rw, 1) < 0) rc = fail("cannot write '%s': %s", out, ZYN_GetError());
  ZYN_FreeSurface(conv);
  return rc;
}

int run(const char *in, const char *out, Kind kind, const Options &o) {
  unsigned char head[64];
  size_t n = 0;
  if (FILE *f = std::fopen(in, "rb")) {
    n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  } else {
    return fail("cannot open '%s'", in);
  }
  std::unique_ptr<Source> src;
  if (is_bmp(head, n)) {
    auto s = std::make_unique<BmpSource>();
    if (!s->open(in)) return 1;
    src = std::move(s);
  } else if (is_jpeg(head, n)) {
    auto s = std::make_unique<JpegSource>();
    if (!s->open(in)) return 1;
    src = std::move(s);
  } else if (is_tiff(head, n)) {
    auto f = std::make_unique<FloatTiffSource>();
    if (f->accepts(in)) {
      if (!f->open(in)) return 1;
      src = std::move(f);
    } else {
      // Closes the file that accepts opened before TiffSource opens it again.
      f.reset();
      auto s = std::make_unique<TiffSource>();
      if (!s->open(in)) return 1;
      src = std::move(s);
    }
  } else {
    return fail("'%s': not an image format zynkit can read (known: bmp, jpeg, tiff)", in);
  }
  // The sinks and the row loop assume at least one row and one column.
  if (src->width == 0 || src->height == 0) return fail("'%s': the picture is empty", in);
  if (kind == Kind::bmp && src->surface) return convert_bmp_surface(src->surface, o.depth ? o.depth : 24, in, out);

  std::unique_ptr<Sink> sink;
  bool opened = false;
  if (kind == Kind::bmp) {
    auto s = std::make_unique<BmpSink>();
    opened = s->open(out, src->width, src->height, src->channels, o.depth ? o.depth : 24);
    // The sink is kept even if its open failed, so that its destructor releases whatever it had
    // already acquired.
    sink = std::move(s);
  } else if (kind == Kind::jpeg) {
    auto s = std::make_unique<JpegSink>();
    opened = s->open(out, src->width, src->height, src->channels, o);
    sink = std::move(s);
  } else {
    auto s = std::make_unique<TiffSink>();
    opened = s->open(out, src->width, src->height, src->channels, src->bilevel, o);
    sink = std::move(s);
  }
  bool ok = opened;
  if (ok) {
    // Four bytes a pixel is the most a source delivers, so one buffer serves all of them.
    std::vector<unsigned char> row(size_t(src->width) * 4);
    Progress progress("converting", src->height);
    for (uint32_t y = 0; ok && y < src->height; ++y) {
      // A sink gets a row only if the source filled it, and the loop ends at the first failure.
      // The message has been given by the part that failed.
      ok = src->next(row.data()) && sink->put(row.data());
      progress.update(y + 1);
    }
    if (ok) ok = sink->finish();
    if (ok) progress.finish();
  }
  // The sink is destroyed first because it may still hold the file open, and some systems do not
  // remove an open file. The removal then leaves no half-written picture behind.
  sink.reset();
  if (!ok) std::remove(out);
  return ok ? 0 : 1;
}

// Options may stand before or after the file names, so those tied to one format are only noted in
// the loop. They are checked once the output's extension has decided the kind.
int cmd_convert(int argc, char **argv) {
  const char *in = nullptr, *out = nullptr;
  Options o;
  // Each pair holds the fact that a format-bound option was seen and the name of the latest one,
  // for the error message.
  bool jpeg_only = false, tiff_only = false;
  const char *jpeg_option = nullptr, *tiff_option = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    long v = 0;
    if (is_help(a)) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!std::strcmp(a, "--depth")) {
      if (i + 1 >= argc) return fail("--depth needs a value");
      // A wide range on purpose: the depths that are valid differ between BMP and TIFF and are
      // checked after the loop.
      if (!parse_int(argv[++i], 1, 32, &v)) return fail("bad depth '%s'", argv[i]);
      o.depth = int(v);
    } else if (!std::strcmp(a, "--quality")) {
      if (i + 1 >= argc || !parse_int(argv[++i], 1, 100, &v)) return fail("--quality needs a number from 1 to 100");
      o.quality = int(v);
    } else if (!std::strcmp(a, "--progressive") || !std::strcmp(a, "--optimize") || !std::strcmp(a, "--grayscale")) {
      (a[2] == 'p' ? o.progressive : a[2] == 'o' ? o.optimize : o.grayscale) = true;
      jpeg_only = true, jpeg_option = a;
    } else if (!std::strcmp(a, "--restart")) {
      if (i + 1 >= argc) return fail("--restart needs a count");
      std::string s = argv[++i];
      // "8" means every 8 MCU rows, "8B" or "8b" every 8 MCUs. The suffix is removed before
      // parsing, since parse_int refuses trailing characters.
      bool blocks = !s.empty() && (s.back() == 'B' || s.back() == 'b');
      if (blocks) s.pop_back();
      if (!parse_int(s.c_str(), 0, 65535, &v)) return fail("bad restart interval '%s'", argv[i]);
      if (blocks) o.restart_mcus = unsigned(v);
      else o.restart_rows = int(v);
      jpeg_only = true, jpeg_option = a;
    } else if (!std::strcmp(a, "--sample")) {
      if (i + 1 >= argc) return fail("--sample needs 2x2 or 1x1");
      const char *s = argv[++i];
      if (!std::strcmp(s, "2x2")) o.sample = 2;
      else if (!std::strcmp(s, "1x1")) o.sample = 1;
      else return fail("bad sampling '%s' (2x2 or 1x1)", s);
      o.sample_given = true;
    } else if (!std::strcmp(a, "--compression")) {
      if (i + 1 >= argc) return fail("--compression needs a name");
      o.compression = argv[++i];
      tiff_only = true, tiff_option = a;
    } else if (!std::strcmp(a, "--predictor")) {
      if (i + 1 >= argc || !parse_int(argv[++i], 1, 3, &v)) return fail("--predictor needs 1, 2 or 3");
      o.predictor = int(v);
      tiff_only = true, tiff_option = a;
    } else if (!std::strcmp(a, "--tile")) {
      if (i + 1 >= argc) return fail("--tile needs WxH");
      unsigned tw = 0, th = 0;
      char extra = 0;
      // The %c catches anything after the size: "256x256" fills two fields and passes, "256x256q"
      // fills three and is refused.
      if (std::sscanf(argv[++i], "%ux%u%c", &tw, &th, &extra) != 2 || tw == 0 || th == 0 || tw % 16 || th % 16 ||
          tw > 65536 || th > 65536)
        return fail("bad tile size '%s' (WxH, multiples of 16)", argv[i]);
      o.tile_w = tw, o.tile_h = th;
      tiff_only = true, tiff_option = a;
    } else if (a[0] == '-' && a[1]) {
      // A lone "-" does not come here, because the test asks for a second character; it is taken
      // as a file name.
      return fail("unknown option '%s'", a);
    } else if (!in) {
      in = a;
    } else if (!out) {
      out = a;
    } else {
      return fail("unexpected argument '%s'", a);
    }
  }
  if (!in || !out) return fail("usage: zynkit convert IN OUT [options]");
  std::string oe = extension(out);
  Kind kind;
  if (oe == "bmp") kind = Kind::bmp;
  else if (oe == "jpg" || oe == "jpeg") kind = Kind::jpeg;
  else if (oe == "tif" || oe == "tiff") kind = Kind::tiff;
  else return fail("'%s': unknown output format '%s' (known: bmp, jpg, tif)", out, oe.c_str());
  if (jpeg_only && kind != Kind::jpeg) return fail("%s applies to JPEG output only", jpeg_option);
  if (tiff_only && kind != Kind::tiff) return fail("%s applies to TIFF output only", tiff_option);
  if (kind == Kind::jpeg && o.depth) return fail("--depth does not apply to JPEG output");
  // Both options also serve JPEG compression inside TIFF, so they are not marked as JPEG only and
  // need this test of their own.
  if (kind == Kind::bmp && (o.quality >= 0 || o.sample_given)) return fail("--quality and --sample do not apply to BMP output");
  if (kind == Kind::bmp && o.depth && o.depth != 8 && o.depth != 15 && o.depth != 16 && o.depth != 24 && o.depth != 32)
    return fail("depth %d not supported (8, 15, 16, 24 or 32)", o.depth);
  if (kind == Kind::tiff && o.depth && o.depth != 1 && o.depth != 8 && o.depth != 24 && o.depth != 32)
    return fail("depth %d not supported for TIFF (1, 8, 24 or 32)", o.depth);
  return run(in, out, kind, o);
}

}  // namespace
}  // namespace zynkit
