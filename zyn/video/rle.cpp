// Run-length acceleration: encoding of colour-keyed surfaces and of
// alpha-channel surfaces, the blit entries that play the streams, and the
// decoding that restores the pixels.
#include <cstdlib>
#include <cstring>

#include "zyn/video/blit_kernels.h"
#include "zyn/video/video_internal.h"

namespace {

// Bounded output buffer for the encoders.
struct Writer {
  // Bytes 0 to pos hold the stream and pos never exceeds cap, so cap - pos cannot wrap. Once ok
  // turns false it stays false and later writes do nothing, which lets the encoders test it once a
  // row rather than after each write.
  uint8_t *buf;
  size_t cap;
  size_t pos;
  bool ok;
  void put(const void *p, size_t n) {
    if (!ok || n > cap - pos) {
      ok = false;
      return;
    }
    std::memcpy(buf + pos, p, n);
    pos += n;
  }
  // Stores the count in the machine's own byte order, as get_count reads it back. The cast drops
  // high bits silently, so callers split long counts before they get here.
  template <typename T>
  void put_count(uint32_t v) {
    T t = static_cast<T>(v);
    put(&t, sizeof t);
  }
  // Pads with zeros to a multiple of four counted from the start of the stream, not from a memory
  // address. The readers compute the same padding from their offset into the stream.
  void align4() {
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    if (pos & 3) put(zeros, 4 - (pos & 3));
  }
};

// Counts can sit at odd addresses after one- or three-byte pixels, so they are read with memcpy.
// The caller's pointer is moved past the count.
template <typename T>
inline uint32_t get_count(const uint8_t *&p) {
  T t;
  std::memcpy(&t, p, sizeof t);
  p += sizeof t;
  return t;
}

// ---------------------------------------------------------------------------
// Colour-key streams.

template <typename Count>
bool encode_key_rows(const ZYN_Surface *s, Writer &out) {
  // A row is a series of pairs (skip, run), each followed by run raw pixels, until the columns
  // covered add up to the width. With w above zero, a row's first pair has a nonzero skip or run,
  // which leaves (0, 0) at the start of a row free to mark the end of the stream.
  const ZYN_PixelFormat *f = s->format;
  const int bpp = f->bytes_per_pixel;
  const uint32_t maxn = sizeof(Count) == 1 ? 255 : 65535;
  // Alpha bits are left out of the comparison, so a pixel whose colour equals the key counts as
  // transparent whatever its alpha bits hold.
  const uint32_t ckmask = ~f->alpha_mask, key = f->color_key & ckmask;
  const int w = s->w;
  size_t end_of_visible = 0;
  for (int y = 0; y < s->h; ++y) {
    const uint8_t *row = static_cast<const uint8_t *>(s->pixels) + static_cast<size_t>(y) * s->pitch;
    bool visible = false;
    int x = 0;
    while (x < w) {
      int start = x;
      while (x < w && (zyn_read_pixel(row + x * bpp, bpp) & ckmask) == key) ++x;
      uint32_t skip = static_cast<uint32_t>(x - start);
      int run_start = x;
      while (x < w && (zyn_read_pixel(row + x * bpp, bpp) & ckmask) != key) ++x;
      uint32_t run = static_cast<uint32_t>(x - run_start);
      if (run) visible = true;
      // A gap too long for one count becomes pairs with an empty run. With one-byte counts a skip
      // of 300 is written as (255, 0) and then (45, run).
      while (skip > maxn) {
        out.put_count<Count>(maxn);
        out.put_count<Count>(0);
        skip -= maxn;
      }
      // The first piece of the run carries the remaining skip and later pieces carry a skip of 0.
      // A run of 600 with one-byte counts gives lengths 255, 255 and 90. A row that ends in
      // transparent pixels still gets its last pair here, with a run of 0.
      uint32_t n = run < maxn ? run : maxn;
      out.put_count<Count>(skip);
      out.put_count<Count>(n);
      out.put(row + run_start * bpp, static_cast<size_t>(n) * bpp);
      run_start += n;
      run -= n;
      while (run) {
        n = run < maxn ? run : maxn;
        out.put_count<Count>(0);
        out.put_count<Count>(n);
        out.put(row + run_start * bpp, static_cast<size_t>(n) * bpp);
        run_start += n;
        run -= n;
      }
    }
    if (!out.ok) return false;
    // Remembers where the last row with a drawn pixel ends. Empty rows between visible ones stay
    // in the stream, because the players count rows by reading them.
    if (visible) end_of_visible = out.pos;
  }
  // Drops the transparent rows at the bottom and puts the end marker in their place. A wholly
  // transparent surface becomes the marker alone.
  out.pos = end_of_visible;
  out.put_count<Count>(0);
  out.put_count<Count>(0);
  return out.ok;
}

// Where a colour-key stream is played: the source rectangle in the encoded
// surface, the destination's first pixel and pitch, and how runs are drawn.
struct KeyTarget {
  int sx, sy, w, h;  // source rectangle
  uint8_t *dst;      // destination pixel of (sx, sy)
  int pitch;
  const ZYN_PixelFormat *dst_format;
  uint32_t alpha;  // 255: copy runs; otherwise blend them
};

// Source and destination pixels must share one layout: the bytes are copied as they are at alpha
// 255, and otherwise both are unpacked with the destination's masks.
inline void draw_run(const KeyTarget &t, uint8_t *d, const uint8_t *s, int n, int bpp) {
  if (t.alpha == 255) {
    std::memcpy(d, s, static_cast<size_t>(n) * bpp);
    return;
  }
  const ZYN_PixelFormat *df = t.dst_format;
  for (int i = 0; i < n; ++i, d += bpp, s += bpp) {
    uint32_t sp = zyn_read_pixel(s, bpp), dp = zyn_read_pixel(d, bpp), out;
    // The middle field's mask tells the two common 16-bit layouts apart, and each has its own
    // packed blend. Other formats are blended channel by channel below, and the result gets all
    // the destination's alpha bits set.
    if (bpp == 2 && df->green_mask == 0x07E0) {
      out = zyn_blend_565(sp, dp, t.alpha);
    } else if (bpp == 2 && df->green_mask == 0x03E0) {
      out = zyn_blend_555(sp, dp, t.alpha);
    } else {
      uint32_t r = zyn_blend(zyn_expand(sp, df->red_mask, df->red_shift, df->red_loss),
                             zyn_expand(dp, df->red_mask, df->red_shift, df->red_loss), t.alpha);
      uint32_t g = zyn_blend(zyn_expand(sp, df->green_mask, df->green_shift, df->green_loss),
                             zyn_expand(dp, df->green_mask, df->green_shift, df->green_loss), t.alpha);
      uint32_t b = zyn_blend(zyn_expand(sp, df->blue_mask, df->blue_shift, df->blue_loss),
                             zyn_expand(dp, df->blue_mask, df->blue_shift, df->blue_loss), t.alpha);
      out = zyn_pack(df, r, g, b, 0) | df->alpha_mask;
    }
    zyn_write_pixel(d, bpp, out);
  }
}

template <typename Count>
void play_key(const uint8_t *p, int width, int bpp, const KeyTarget &t) {
  // Rows above the rectangle.
  for (int y = 0; y < t.sy; ++y) {
    // Rows have no index, so those above the rectangle have to be read pair by pair to find where
    // the next one starts. Meeting the end marker here means the rectangle holds nothing to draw.
    int ofs = 0;
    do {
      uint32_t skip = get_count<Count>(p), run = get_count<Count>(p);
      if (ofs == 0 && skip == 0 && run == 0) return;
      ofs += static_cast<int>(skip + run);
      p += static_cast<size_t>(run) * bpp;
    } while (ofs < width);
  }
  // When whole rows are wanted, runs go straight to their column and the trimming below is
  // skipped.
  const bool clipped = t.sx != 0 || t.w < width;
  for (int y = 0; y < t.h; ++y) {
    uint8_t *drow = t.dst + static_cast<ptrdiff_t>(y) * t.pitch;
    int ofs = 0;
    do {
      uint32_t skip = get_count<Count>(p), run = get_count<Count>(p);
      // The marker is recognised only at column 0. It ends the whole blit, since the rows from
      // here down are transparent and leave the destination as it is.
      if (ofs == 0 && skip == 0 && run == 0) return;
      ofs += static_cast<int>(skip);
      int n = static_cast<int>(run);
      if (n) {
        if (!clipped) {
          draw_run(t, drow + static_cast<ptrdiff_t>(ofs) * bpp, p, n, bpp);
        } else {
          // Trims the run to columns a to b of the source. With sx 15 and w 10, a run of 20 at
          // column 10 gives a = 15 and b = 25: ten pixels are drawn at destination column 0,
          // starting from the run's sixth pixel.
          int a = ofs > t.sx ? ofs : t.sx;
          int b = ofs + n < t.sx + t.w ? ofs + n : t.sx + t.w;
          if (b > a)
            draw_run(t, drow + static_cast<ptrdiff_t>(a - t.sx) * bpp,
                     p + static_cast<ptrdiff_t>(a - ofs) * bpp, b - a, bpp);
        }
        // Steps over the whole run even when part or all of it was clipped away, or the next pair
        // would be read from the middle of pixel data.
        p += static_cast<size_t>(n) * bpp;
        ofs += n;
      }
    } while (ofs < width);
  }
}

void play_key_stream(const uint8_t *stream, const ZYN_Surface *src, const KeyTarget &t) {
  int bpp = src->format->bytes_per_pixel;
  // The count width is not stored in the stream. This choice has to match the one in
  // ZYN_RLESurface: 16-bit counts for four-byte pixels, 8-bit counts for the rest.
  if (bpp == 4) play_key<uint16_t>(stream, src->w, bpp, t);
  else play_key<uint8_t>(stream, src->w, bpp, t);
}

// ---------------------------------------------------------------------------
// Alpha streams.

struct AlphaHeader {
  ZYN_PixelFormat fmt;  // the destination layout the stream was made for
};

// Eight single bytes and four 32-bit masks. Being a multiple of four, it leaves the first row
// aligned within the stream.
const size_t kHeaderBytes = 24;

void write_header(Writer &out, const ZYN_PixelFormat *df) {
  // The pixel size comes first because walk_alpha and ZYN_RLEAlphaBlit read it directly as
  // stream[0]. The order of the rest is repeated by the offsets in read_header, so both must
  // change together.
  uint8_t b[8] = {df->bytes_per_pixel, df->red_loss,  df->green_loss, df->blue_loss,
                  df->red_shift,       df->green_shift, df->blue_shift, df->alpha_shift};
  out.put(b, 8);
  out.put(&df->red_mask, 4);
  out.put(&df->green_mask, 4);
  out.put(&df->blue_mask, 4);
  out.put(&df->alpha_mask, 4);
}

ZYN_PixelFormat read_header(const uint8_t *p) {
  ZYN_PixelFormat f;
  // Fields that the header does not carry stay zero, apart from bits_per_pixel and alpha_loss,
  // which are derived here. A 15-bit layout therefore comes back with 16 bits per pixel.
  std::memset(&f, 0, sizeof f);
  f.bytes_per_pixel = p[0];
  f.bits_per_pixel = static_cast<uint8_t>(p[0] * 8);
  f.red_loss = p[1];
  f.green_loss = p[2];
  f.blue_loss = p[3];
  f.red_shift = p[4];
  f.green_shift = p[5];
  f.blue_shift = p[6];
  f.alpha_shift = p[7];
  std::memcpy(&f.red_mask, p + 8, 4);
  std::memcpy(&f.green_mask, p + 12, 4);
  std::memcpy(&f.blue_mask, p + 16, 4);
  std::memcpy(&f.alpha_mask, p + 20, 4);
  f.alpha_loss = f.alpha_mask ? 0 : 8;
  return f;
}

bool alpha_layout_ok(const ZYN_PixelFormat *df) {
  // Accepts the layouts that translucent_entry can pack. In 16 bits some channel, no matter which,
  // must fill the middle field that gives up its place to alpha; in 32 bits the colours must fill
  // the low 24 bits so that the top byte is free.
  uint32_t all = df->red_mask | df->green_mask | df->blue_mask;
  if (df->bytes_per_pixel == 2) {
    bool has555 = df->red_mask == 0x03E0 || df->green_mask == 0x03E0 || df->blue_mask == 0x03E0;
    bool has565 = df->red_mask == 0x07E0 || df->green_mask == 0x07E0 || df->blue_mask == 0x07E0;
    return (all == 0x7FFF && has555) || (all == 0xFFFF && has565);
  }
  return df->bytes_per_pixel == 4 && all == 0xFFFFFF;
}

// Source channels of a 32-bit pixel packed into the destination layout.
inline uint32_t convert_to(const ZYN_PixelFormat *sf, const ZYN_PixelFormat *df, uint32_t p) {
  // The alpha passed is 0, so callers add it themselves: the opaque part sets the top byte of
  // 32-bit pixels, and translucent_entry puts the pixel's alpha in its own place.
  return zyn_pack(df, zyn_expand(p, sf->red_mask, sf->red_shift, sf->red_loss),
                  zyn_expand(p, sf->green_mask, sf->green_shift, sf->green_loss),
                  zyn_expand(p, sf->blue_mask, sf->blue_shift, sf->blue_loss), 0);
}

inline uint32_t translucent_entry(const ZYN_PixelFormat *df, uint32_t q, uint32_t a) {
  // A 32-bit entry is the colour with the alpha in its top byte. A 16-bit one has its middle field
  // moved up 16 bits and the top five bits of alpha put in bits 5 to 9: alpha 128 gives 128 << 2 =
  // 0x200, which reads back as 16 of 32. This spacing lets the blend handle three channels in one
  // multiplication.
  if (df->bytes_per_pixel == 4) return (q & 0xFFFFFF) | (a << 24);
  if ((df->red_mask | df->green_mask | df->blue_mask) == 0xFFFF)
    return ((q & 0x07E0) << 16) | (q & 0xF81F) | ((a << 2) & 0x07E0);
  return ((q & 0x03E0) << 16) | (q & 0xFC1F) | ((a << 2) & 0x03E0);
}

template <typename Count>
bool encode_alpha_rows(const ZYN_Surface *s, const ZYN_PixelFormat *df, Writer &out) {
  const ZYN_PixelFormat *sf = s->format;
  const int w = s->w;
  const int dbpp = df->bytes_per_pixel;
  // Each row has two parts that both cover the full width: opaque runs with counts of type Count,
  // then, from a four-byte boundary, translucent runs with 16-bit counts. Pixels of alpha 0 fall
  // into the skips of both. The source must have 32-bit pixels, which ZYN_RLESurface checks.
  write_header(out, df);
  // Starts after the header, so a surface with nothing visible still keeps its header ahead of the
  // end marker.
  size_t end_of_visible = out.pos;
  auto alpha_of = [sf](uint32_t p) {
    return zyn_expand(p, sf->alpha_mask, sf->alpha_shift, sf->alpha_loss);
  };
  for (int y = 0; y < s->h; ++y) {
    const uint8_t *row = static_cast<const uint8_t *>(s->pixels) + static_cast<size_t>(y) * s->pitch;
    auto px = [row](int x) {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    };
    bool visible = false;
    // Part one: the opaque pixels, converted.
    int x = 0;
    while (x < w) {
      int start = x;
      while (x < w && alpha_of(px(x)) != 255) ++x;
      uint32_t skip = static_cast<uint32_t>(x - start);
      int run_start = x;
      while (x < w && alpha_of(px(x)) == 255) ++x;
      uint32_t run = static_cast<uint32_t>(x - run_start);
      if (run) visible = true;
      // Both skips and runs are split at 255 here even when Count is 16 bits wide. The readers add
      // up whatever pairs they find, so they do not depend on the limit.
      while (skip > 255) {
        out.put_count<Count>(255);
        out.put_count<Count>(0);
        skip -= 255;
      }
      // The loop body runs once even for an empty run, so that a skip reaching the end of the row
      // is recorded. The skip goes with the first piece only; repeating it would shift the later
      // pieces to the right.
      bool first = true;
      do {
        uint32_t n = run < 255 ? run : 255;
        out.put_count<Count>(first ? skip : 0);
        out.put_count<Count>(n);
        for (uint32_t i = 0; i < n; ++i) {
          uint32_t q = convert_to(sf, df, px(run_start + static_cast<int>(i)));
          if (dbpp == 2) {
            out.put_count<uint16_t>(q);
          } else {
            q |= 0xFF000000u;
            out.put(&q, 4);
          }
        }
        run_start += static_cast<int>(n);
        run -= n;
        first = false;
      } while (run);
    }
    // Matters for 16-bit output, where the part can end on a half word. With 32-bit output, counts
    // and pixels already come in multiples of four bytes.
    out.align4();
    // Part two: the translucent pixels, one 32-bit entry each.
    x = 0;
    while (x < w) {
      int start = x;
      auto translucent = [&](int i) {
        uint32_t a = alpha_of(px(i));
        return a != 0 && a != 255;
      };
      while (x < w && !translucent(x)) ++x;
      uint32_t skip = static_cast<uint32_t>(x - start);
      int run_start = x;
      while (x < w && translucent(x)) ++x;
      uint32_t run = static_cast<uint32_t>(x - run_start);
      if (run) visible = true;
      while (skip > 65535) {
        out.put_count<uint16_t>(65535);
        out.put_count<uint16_t>(0);
        skip -= 65535;
      }
      bool first = true;
      do {
        uint32_t n = run < 65535 ? run : 65535;
        out.put_count<uint16_t>(first ? skip : 0);
        out.put_count<uint16_t>(n);
        for (uint32_t i = 0; i < n; ++i) {
          uint32_t p = px(run_start + static_cast<int>(i));
          uint32_t e = translucent_entry(df, convert_to(sf, df, p), alpha_of(p));
          out.put(&e, 4);
        }
        run_start += static_cast<int>(n);
        run -= n;
        first = false;
      } while (run);
    }
    if (!out.ok) return false;
    if (visible) end_of_visible = out.pos;
  }
  // Drops the empty rows at the bottom, as in the colour-key encoder. The marker has the width of
  // a part-one pair, because readers look for it where a row's first part would begin.
  out.pos = end_of_visible;
  out.put_count<Count>(0);
  out.put_count<Count>(0);
  return out.ok;
}

// Plays an alpha stream. `opaque` receives each run of part one (n pixels in
// the destination layout at column x), `translucent` each part-two entry.
template <typename Count, typename Opaque, typename Translucent>
void walk_alpha(const uint8_t *stream, int width, int sx, int sy, int w, int h, Opaque opaque,
                Translucent translucent) {
  // Count must agree with the pixel size in stream[0]: 8-bit counts for two-byte pixels, 16-bit
  // for four. The width is that of the encoded surface and not of the rectangle, since it decides
  // where each row ends.
  const uint8_t *p = stream + kHeaderBytes;
  const int dbpp = stream[0];
  auto skip_row = [&](bool play, int y) -> bool {
    int ofs = 0;
    do {
      uint32_t skip = get_count<Count>(p), run = get_count<Count>(p);
      if (ofs == 0 && skip == 0 && run == 0) return false;
      ofs += static_cast<int>(skip);
      if (play && run) {
        // Clips the run to the rectangle, a being the first column kept and b the one after the
        // last. The callback gets columns counted from sx.
        int a = ofs > sx ? ofs : sx, b = ofs + static_cast<int>(run) < sx + w ? ofs + static_cast<int>(run) : sx + w;
        if (b > a) opaque(y, a - sx, p + static_cast<size_t>(a - ofs) * dbpp, b - a);
      }
      p += static_cast<size_t>(run) * dbpp;
      ofs += static_cast<int>(run);
    } while (ofs < width);
    // Repeats the encoder's padding: an offset of 30 moves on to 32, and an offset of 32 stays.
    size_t off = static_cast<size_t>(p - stream);
    if (off & 3) p += 4 - (off & 3);
    ofs = 0;
    do {
      uint32_t skip = get_count<uint16_t>(p), run = get_count<uint16_t>(p);
      ofs += static_cast<int>(skip);
      // Entries are clipped one at a time, and p moves past those outside the rectangle too. There
      // is no marker test in this part, because the marker can only stand where a new row begins.
      for (uint32_t i = 0; i < run; ++i, ++ofs, p += 4) {
        if (play && ofs >= sx && ofs < sx + w) {
          uint32_t e;
          std::memcpy(&e, p, 4);
          translucent(y, ofs - sx, e);
        }
      }
    } while (ofs < width);
    return true;
  };
  // Rows above the rectangle are read without calling back, so the row number passed for them is
  // not used.
  for (int y = 0; y < sy; ++y)
    if (!skip_row(false, 0)) return;
  for (int y = 0; y < h; ++y)
    if (!skip_row(true, y)) return;
}

// Steps `p` over one row of an alpha stream; false at the end marker.
template <typename Count>
bool skip_alpha_row(const uint8_t *&p, const uint8_t *stream, int width, int dbpp) {
  int ofs = 0;
  do {
    uint32_t skip = get_count<Count>(p), run = get_count<Count>(p);
    // By now p has moved past the marker, so the caller must stop reading once this returns false.
    if (ofs == 0 && skip == 0 && run == 0) return false;
    ofs += static_cast<int>(skip + run);
    p += static_cast<size_t>(run) * dbpp;
  } while (ofs < width);
  p += (4 - (static_cast<size_t>(p - stream) & 3)) & 3;
  ofs = 0;
  do {
    uint32_t skip = get_count<uint16_t>(p), run = get_count<uint16_t>(p);
    ofs += static_cast<int>(skip + run);
    p += 4 * static_cast<size_t>(run);
  } while (ofs < width);
  return true;
}

// One unclipped row of an alpha stream (see zyn_scalar_rle_alpha_row32).
template <typename Count, int Bpp>
bool play_alpha_row(const uint8_t *&p, const uint8_t *stream, uint8_t *dst, int width, uint32_t mask) {
  // Works on a copy of the position and stores it back after a complete row. At the end marker p
  // is left where it was.
  const uint8_t *q = p;
  uint32_t skip = get_count<Count>(q), run = get_count<Count>(q);
  if (skip == 0 && run == 0) return false;
  int ofs = 0;
  for (;;) {
    // Opaque pixels are copied in the first pass and translucent ones blended in the second. A
    // column belongs to at most one of the two, so the blend reads what the destination held
    // before this row was drawn.
    ofs += static_cast<int>(skip);
    std::memcpy(dst + static_cast<ptrdiff_t>(ofs) * Bpp, q, static_cast<size_t>(run) * Bpp);
    q += static_cast<size_t>(run) * Bpp;
    ofs += static_cast<int>(run);
    if (ofs >= width) break;
    skip = get_count<Count>(q), run = get_count<Count>(q);
  }
  q += (4 - (static_cast<size_t>(q - stream) & 3)) & 3;
  ofs = 0;
  do {
    skip = get_count<uint16_t>(q), run = get_count<uint16_t>(q);
    ofs += static_cast<int>(skip);
    uint8_t *d = dst + static_cast<ptrdiff_t>(ofs) * Bpp;
    for (uint32_t i = 0; i < run; ++i, q += 4, d += Bpp) {
      uint32_t e;
      std::memcpy(&e, q, 4);
      if (Bpp == 4) {
        uint32_t dp;
        std::memcpy(&dp, d, 4);
        dp = zyn_blend_888(e, dp, e >> 24);
        std::memcpy(d, &dp, 4);
      } else {
        uint16_t dp;
        std::memcpy(&dp, d, 2);
        // Copies the pixel into both halves and masks it, which puts the middle field in the high
        // half and the outer two in the low half, as in the entry.
        uint32_t d2 = (dp * 0x10001u) & mask;
        uint32_t a = (e >> 5) & 0x1F;
        // Blends the three fields at once; the gaps above them take the five extra bits of the
        // product, and the mask clears what spills over. A low field of 31 over 0 with a = 16
        // gives 31 * 16 >> 5 = 15. The weight is at most 31/32.
        uint32_t r = (d2 + ((a * ((e & mask) - d2)) >> 5)) & mask;
        // Brings the middle field back down between the other two.
        uint16_t out = static_cast<uint16_t>(r | (r >> 16));
        std::memcpy(d, &out, 2);
      }
    }
    ofs += static_cast<int>(run);
  } while (ofs < width);
  p = q;
  return true;
}

// Follows blit_map without a test, so the surface must already have one when it is encoded,
// decoded or blitted here.
ZYN_SoftData *soft(ZYN_Surface *s) { return s->blit_map->soft_data; }

}  // namespace

bool zyn_scalar_rle_alpha_row32(const uint8_t *&p, const uint8_t *stream, uint8_t *row, int width) {
  return play_alpha_row<uint16_t, 4>(p, stream, row, width, 0);
}
bool zyn_scalar_rle_alpha_row16(const uint8_t *&p, const uint8_t *stream, uint8_t *row, int width, uint32_t mask) {
  return play_alpha_row<uint8_t, 2>(p, stream, row, width, mask);
}

int ZYN_RLESurface(ZYN_Surface *surface) {
  // Encoding reads the pixels, and an encoded surface that owns them has had them freed. If they
  // cannot be restored, pixels is still null and the test below returns -1.
  if (surface->flags & ZYN_SURFACE_RLE_ACTIVE) ZYN_UnRLESurface(surface, 1);
  ZYN_SoftData *sd = soft(surface);
  const ZYN_PixelFormat *f = surface->format;
  // Zero sizes are refused as well: the players read at least one pair per row, and an empty row
  // could not be told from the end marker.
  if (!surface->pixels || f->bits_per_pixel < 8 || surface->w <= 0 || surface->h <= 0) return -1;
  const size_t w = static_cast<size_t>(surface->w), h = static_cast<size_t>(surface->h);
  size_t cap;
  bool ok;
  Writer out = {nullptr, 0, 0, true};
  if (sd->rle_kind == 1) {
    if (!(surface->flags & ZYN_SURFACE_COLORKEY)) return -1;
    int bpp = f->bytes_per_pixel;
    // Room for the worst case. With one-byte pixels that is every other pixel visible, at two
    // counts and one pixel, or 3 bytes, for two columns. The last 2 or 4 bytes are for the end
    // marker.
    if (bpp == 1) cap = h * 3 * (w / 2 + 1) + 2;
    else if (bpp == 4) cap = h * (4 * w + (w / 65535) * 4 + 4) + 4;
    else cap = (bpp * w + (w / 255) * 2 + 2) * h + 2;
    out.buf = static_cast<uint8_t *>(std::malloc(cap));
    if (!out.buf) return -1;
    out.cap = cap;
    ok = bpp == 4 ? encode_key_rows<uint16_t>(surface, out) : encode_key_rows<uint8_t>(surface, out);
  } else if (sd->rle_kind == 2) {
    const ZYN_PixelFormat *df = &sd->dst_copy;
    if (f->bits_per_pixel != 32 || !f->alpha_mask || !alpha_layout_ok(df)) return -1;
    if (df->bytes_per_pixel == 2) cap = h * (6 * w + 8) + 2 + kHeaderBytes;
    else cap = 8 * h * (w + 1) + 4 + kHeaderBytes;
    // The slack is allocated but not counted in out.cap, so the encoder cannot use it and it is
    // still there for the zeros written below.
    out.buf = static_cast<uint8_t *>(std::malloc(cap + kZynRleSlack));
    if (!out.buf) return -1;
    out.cap = cap;
    ok = df->bytes_per_pixel == 2 ? encode_alpha_rows<uint8_t>(surface, df, out)
                                  : encode_alpha_rows<uint16_t>(surface, df, out);
  } else {
    return -1;
  }
  if (!ok) {
    std::free(out.buf);
    return -1;
  }
  // Alpha streams keep zeroed bytes after the end marker: the vector rows
  // read whole groups that may reach past the last entry.
  size_t keep = out.pos;
  if (sd->rle_kind == 2) {
    std::memset(out.buf + out.pos, 0, kZynRleSlack);
    keep += kZynRleSlack;
  }
  void *shrunk = std::realloc(out.buf, keep ? keep : 1);
  // A failed realloc leaves the old block valid, so the larger buffer is kept in that case.
  sd->extra = shrunk ? shrunk : out.buf;
  surface->flags |= ZYN_SURFACE_RLE_ACTIVE;
  // The stream now replaces the pixels. Preallocated and hardware surfaces keep theirs, and
  // ZYN_UnRLESurface tests the same two flags to know that there is nothing to rebuild.
  if (!(surface->flags & (ZYN_SURFACE_PREALLOCATED | ZYN_SURFACE_HARDWARE))) {
    std::free(surface->pixels);
    surface->pixels = nullptr;
  }
  return 0;
}

void ZYN_UnRLESurface(ZYN_Surface *surface, int restore_pixels) {
  if (!(surface->flags & ZYN_SURFACE_RLE_ACTIVE)) return;
  ZYN_SoftData *sd = soft(surface);
  uint8_t *stream = static_cast<uint8_t *>(sd->extra);
  const bool own_pixels = !(surface->flags & (ZYN_SURFACE_PREALLOCATED | ZYN_SURFACE_HARDWARE));
  if (stream && restore_pixels && own_pixels) {
    const ZYN_PixelFormat *f = surface->format;
    size_t bytes = static_cast<size_t>(surface->h) * surface->pitch;
    // Alpha streams do not store pixels of alpha 0 or the empty rows at the bottom, so the zeroed
    // memory supplies them. Whatever colour those pixels had before encoding does not come back.
    uint8_t *pixels = static_cast<uint8_t *>(sd->rle_kind == 2 ? std::calloc(bytes ? bytes : 1, 1)
                                                               : std::malloc(bytes ? bytes : 1));
    // The stream and the active flag are left untouched, so no pixels are lost. A caller can tell
    // from the flag that the surface is still encoded.
    if (!pixels) return;  // stays encoded
    int bpp = f->bytes_per_pixel;
    if (sd->rle_kind == 2) {
      const ZYN_PixelFormat hf = read_header(stream);
      auto put = [&](int y, int x, uint32_t q, uint32_t a) {
        // The stream holds pixels in the destination's layout, so each is unpacked with the
        // header's masks and packed again in the surface's own format. Colour bits dropped for a
        // 16-bit destination are not recovered.
        uint32_t v = zyn_pack(f, zyn_expand(q, hf.red_mask, hf.red_shift, hf.red_loss),
                              zyn_expand(q, hf.green_mask, hf.green_shift, hf.green_loss),
                              zyn_expand(q, hf.blue_mask, hf.blue_shift, hf.blue_loss), a);
        std::memcpy(pixels + static_cast<size_t>(y) * surface->pitch + 4 * static_cast<size_t>(x), &v, 4);
      };
      const int dbpp = hf.bytes_per_pixel;
      auto opaque = [&](int y, int x, const uint8_t *p, int n) {
        for (int i = 0; i < n; ++i) put(y, x + i, zyn_read_pixel(p + i * dbpp, dbpp), 255);
      };
      auto translucent = [&](int y, int x, uint32_t e) {
        if (dbpp == 4) put(y, x, e & 0xFFFFFF, e >> 24);
        else put(y, x, ((e & ~0x03E0u) | (e >> 16)) & 0xFFFF, (e & 0x03E0) >> 2);
      };
      if (dbpp == 2)
        walk_alpha<uint8_t>(stream, surface->w, 0, 0, surface->w, surface->h, opaque, translucent);
      else
        walk_alpha<uint16_t>(stream, surface->w, 0, 0, surface->w, surface->h, opaque, translucent);
    } else {
      // The stream has no data for transparent pixels, so the surface is first filled with the key
      // and the visible runs are then copied over it at alpha 255.
      for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x < surface->w; ++x)
          zyn_write_pixel(pixels + static_cast<size_t>(y) * surface->pitch + static_cast<size_t>(x) * bpp,
                          bpp, f->color_key);
      KeyTarget t = {0, 0, surface->w, surface->h, pixels, surface->pitch, f, 255};
      play_key_stream(stream, surface, t);
    }
    surface->pixels = pixels;
  }
  std::free(stream);
  // The blit entries test this pointer to choose between the stream and the ordinary blit, so it
  // must not outlive the stream.
  sd->extra = nullptr;
  surface->flags &= ~ZYN_SURFACE_RLE_ACTIVE;
}

int ZYN_RLEKeyBlit(ZYN_Surface *src, ZYN_Rect *srcrect, ZYN_Surface *dst, ZYN_Rect *dstrect) {
  // A surface blitted onto itself is decoded by the destination lock: the
  // ordinary loop then runs on the restored pixels.
  if (src == dst || !soft(src)->extra) return ZYN_SoftBlit(src, srcrect, dst, dstrect);
  bool locked = false;
  if (ZYN_MUSTLOCK(dst)) {
    if (ZYN_LockSurface(dst) < 0) return -1;
    locked = true;
  }
  const uint8_t *stream = static_cast<const uint8_t *>(soft(src)->extra);
  // The smaller of the two sizes is used. The rectangles must already lie inside their surfaces,
  // since nothing below clips against the surface edges.
  int w = srcrect->w < dstrect->w ? srcrect->w : dstrect->w;
  int h = srcrect->h < dstrect->h ? srcrect->h : dstrect->h;
  int bpp = src->format->bytes_per_pixel;
  // Alpha 255 makes draw_run copy, other values make it blend, and 0 skips the drawing altogether.
  // The lock is still released below.
  uint32_t alpha = (src->flags & ZYN_SURFACE_ALPHA) ? src->format->surface_alpha : 255;
  if (w > 0 && h > 0 && alpha != 0) {
    KeyTarget t = {srcrect->x, srcrect->y, w, h,
                   static_cast<uint8_t *>(dst->pixels) + static_cast<ptrdiff_t>(dstrect->y) * dst->pitch +
                       static_cast<ptrdiff_t>(dstrect->x) * bpp,
                   dst->pitch, dst->format, alpha};
    play_key_stream(stream, src, t);
  }
  if (locked) ZYN_UnlockSurface(dst);
  return 0;
}

int ZYN_RLEAlphaBlit(ZYN_Surface *src, ZYN_Rect *srcrect, ZYN_Surface *dst, ZYN_Rect *dstrect) {
  // A surface blitted onto itself is decoded by the destination lock: the
  // ordinary loop then runs on the restored pixels.
  if (src == dst || !soft(src)->extra) return ZYN_SoftBlit(src, srcrect, dst, dstrect);
  bool locked = false;
  if (ZYN_MUSTLOCK(dst)) {
    if (ZYN_LockSurface(dst) < 0) return -1;
    locked = true;
  }
  const uint8_t *stream = static_cast<const uint8_t *>(soft(src)->extra);
  int w = srcrect->w < dstrect->w ? srcrect->w : dstrect->w;
  int h = srcrect->h < dstrect->h ? srcrect->h : dstrect->h;
  // The pixel size is that of the layout the stream was made for, so the destination must have
  // that same layout.
  const int dbpp = stream[0];
  uint8_t *base = static_cast<uint8_t *>(dst->pixels) + static_cast<ptrdiff_t>(dstrect->y) * dst->pitch +
                  static_cast<ptrdiff_t>(dstrect->x) * dbpp;
  const int pitch = dst->pitch;
  auto opaque = [&](int y, int x, const uint8_t *p, int n) {
    std::memcpy(base + static_cast<ptrdiff_t>(y) * pitch + static_cast<ptrdiff_t>(x) * dbpp, p,
                static_cast<size_t>(n) * dbpp);
  };
  // Keeps the middle field in the high half and the outer two in the low half, whichever channel
  // lies in the middle. It must match the split made by translucent_entry.
  const uint32_t mask = (dst->format->green_mask == 0x07E0 || dst->format->red_mask == 0x07E0 ||
                         dst->format->blue_mask == 0x07E0)
                            ? 0x07E0F81Fu
                            : 0x03E07C1Fu;
  if (w > 0 && h > 0 && srcrect->x == 0 && w == src->w) {
    // Whole rows: each played by the row kernel after the rows above the
    // rectangle are skipped.
    // The AVX2 rows need a zeroed scratch; without one the scalar rows run.
    uint8_t *scratch = zyn_avx2_enabled()
                           ? static_cast<uint8_t *>(std::calloc(zyn_rle_scratch_bytes(w), 1))
                           : nullptr;
    const uint8_t *p = stream + kHeaderBytes;
    bool more = true;
    // The row kernels take p by reference and move it to the next row, and their result says
    // whether more rows may follow. Two-byte streams also need the field mask.
    auto next_row = [&](uint8_t *row) {
      if (dbpp == 4)
        return scratch ? zyn_avx2_rle_alpha_row32(p, stream, row, w, scratch)
                       : zyn_scalar_rle_alpha_row32(p, stream, row, w);
      return scratch ? zyn_avx2_rle_alpha_row16(p, stream, row, w, mask, scratch)
                     : zyn_scalar_rle_alpha_row16(p, stream, row, w, mask);
    };
    // Once the end marker is met, more turns false and both loops stop, leaving the remaining
    // destination rows unchanged.
    for (int y = 0; more && y < srcrect->y; ++y)
      more = dbpp == 4 ? skip_alpha_row<uint16_t>(p, stream, w, 4) : skip_alpha_row<uint8_t>(p, stream, w, 2);
    for (int y = 0; more && y < h; ++y) more = next_row(base + static_cast<ptrdiff_t>(y) * pitch);
    std::free(scratch);
  } else if (w > 0 && h > 0) {
    // Part of a row is wanted, so walk_alpha clips each run and entry. It is given src->w to find
    // the row ends, and w only as the width of the rectangle.
    if (dbpp == 2) {
      auto translucent = [&](int y, int x, uint32_t e) {
        uint8_t *d = base + static_cast<ptrdiff_t>(y) * pitch + 2 * static_cast<ptrdiff_t>(x);
        uint16_t dp;
        std::memcpy(&dp, d, 2);
        uint32_t d2 = (dp * 0x10001u) & mask;
        uint32_t a = (e >> 5) & 0x1F;
        uint32_t r = (d2 + ((a * ((e & mask) - d2)) >> 5)) & mask;
        uint16_t out = static_cast<uint16_t>(r | (r >> 16));
        std::memcpy(d, &out, 2);
      };
      walk_alpha<uint8_t>(stream, src->w, srcrect->x, srcrect->y, w, h, opaque, translucent);
    } else {
      auto translucent = [&](int y, int x, uint32_t e) {
        uint8_t *d = base + static_cast<ptrdiff_t>(y) * pitch + 4 * static_cast<ptrdiff_t>(x);
        uint32_t dp;
        std::memcpy(&dp, d, 4);
        dp = zyn_blend_888(e, dp, e >> 24);
        std::memcpy(d, &dp, 4);
      };
      walk_alpha<uint16_t>(stream, src->w, srcrect->x, srcrect->y, w, h, opaque, translucent);
    }
  }
  if (locked) ZYN_UnlockSurface(dst);
  return 0;
}
