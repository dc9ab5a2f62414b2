// The fax codecs: CCITT RLE (2), CCITT RLE/W (32771), Group 3 (3) with one-
// and two-dimensional rows, and Group 4 (4). Rows are decoded into runs of
// alternating colour (white first), checked against the row width and
// turned into bits by the fill operation; encoding finds the runs of each
// row and writes the codes most significant bit first.
#include <algorithm>
#include <cstdlib>

#include "tagrim/codecs/fax3.h"
#include "tagrim/fdio.h"

namespace {

constexpr int kTag1D = 1, kTag2D = 0;  // tag bit after a two-dimensional EOL

struct FaxState {
  int scheme;
  uint32_t mode;     // FAXMODE_* bits
  uint32_t options;  // Group3Options or Group4Options
  uint32_t badfaxlines, badfaxrun, recvparams, recvtime;
  uint16_t cleanfaxdata;
  char *subaddress, *faxdcs;
  TIFFFaxFillFunc fill;
  TIFFVGetMethod vgetparent;
  TIFFVSetMethod vsetparent;
  TIFFPrintMethod printdir;

  uint32_t rowbytes, rowpixels;
  bool twod;  // rows are coded against the previous one
  int maxk;   // K: one one-dimensional row in every K (Group 3, two-dimensional)
  int k;      // two-dimensional rows left before the next one-dimensional one
  int tag;    // kTag1D or kTag2D: how the next row is coded

  // Decoding.
  uint32_t *ends;     // where each run of the row being decoded ends
  uint32_t *refends;  // changing elements of the previous row, then sentinels
  uint32_t ref_end;   // index of the first of them at the row width
  uint64_t *words;    // the previous row's pixels (see _TIFFFaxEndsToWords)
  uint64_t *changes;  // marks of what this row and the previous do not share
  bool words_valid;   // words hold the previous row (the default fill ran)
  uint32_t *runs;     // the row's runs, for a fill operation of the caller's
  uint32_t runcap;    // capacity of the arrays
  uint8_t *scratch;  // one row, for output that ends inside a row
  const uint8_t *bitrev;  // maps each byte so codes start at its top bit; null: as stored
  const uint8_t *in, *in_begin, *in_end;
  uint64_t acc;  // bits not yet consumed, from the top
  int nbits;
  bool synced;     // the EOL before the next row has been read
  bool ended;      // the end of the data (or of the facsimile block) was reached
  bool decoding;   // a strip or tile is being decoded (not encoded)
  uint32_t line;   // row within the strip or tile
  uint32_t bad_rows;  // rows with errors since the last EOL

  // Encoding.
  uint8_t *refline;  // the previous row, white before the first
  uint32_t out_data;
  int out_bit;  // free bits in out_data's byte
  uint32_t bytes_out;
  bool out_failed;
  bool encoded;  // something was encoded since the directory began
};

FaxState *fstate(TIFF *tif) { return (FaxState *)tif->codec_state; }

const TIFFFieldInfo kFaxFieldInfo[] = {
    {TIFFTAG_FAXMODE, 0, 0, TIFF_NOTYPE, FIELD_IGNORE, 0, 0, const_cast<char *>("FaxMode")},
    {TIFFTAG_FAXFILLFUNC, 0, 0, TIFF_NOTYPE, FIELD_IGNORE, 0, 0, const_cast<char *>("FaxFillFunc")},
    {TIFFTAG_BADFAXLINES, 1, 1, TIFF_LONG, FIELD_CODEC + 0, 1, 0, const_cast<char *>("BadFaxLines")},
    {TIFFTAG_BADFAXLINES, 1, 1, TIFF_SHORT, FIELD_CODEC + 0, 1, 0, const_cast<char *>("BadFaxLines")},
    {TIFFTAG_CLEANFAXDATA, 1, 1, TIFF_SHORT, FIELD_CODEC + 1, 1, 0, const_cast<char *>("CleanFaxData")},
    {TIFFTAG_CONSECUTIVEBADFAXLINES, 1, 1, TIFF_LONG, FIELD_CODEC + 2, 1, 0,
     const_cast<char *>("ConsecutiveBadFaxLines")},
    {TIFFTAG_CONSECUTIVEBADFAXLINES, 1, 1, TIFF_SHORT, FIELD_CODEC + 2, 1, 0,
     const_cast<char *>("ConsecutiveBadFaxLines")},
    {TIFFTAG_FAXRECVPARAMS, 1, 1, TIFF_LONG, FIELD_CODEC + 3, 1, 0, const_cast<char *>("FaxRecvParams")},
    {TIFFTAG_FAXSUBADDRESS, -1, -1, TIFF_ASCII, FIELD_CODEC + 4, 1, 0, const_cast<char *>("FaxSubAddress")},
    {TIFFTAG_FAXRECVTIME, 1, 1, TIFF_LONG, FIELD_CODEC + 5, 1, 0, const_cast<char *>("FaxRecvTime")},
    {TIFFTAG_FAXDCS, -1, -1, TIFF_ASCII, FIELD_CODEC + 6, 1, 0, const_cast<char *>("FaxDcs")},
};
constexpr uint16_t FIELD_OPTIONS = FIELD_CODEC + 7;
const TIFFFieldInfo kFax3FieldInfo[] = {
    {TIFFTAG_GROUP3OPTIONS, 1, 1, TIFF_LONG, FIELD_OPTIONS, 0, 0, const_cast<char *>("Group3Options")},
};
const TIFFFieldInfo kFax4FieldInfo[] = {
    {TIFFTAG_GROUP4OPTIONS, 1, 1, TIFF_LONG, FIELD_OPTIONS, 0, 0, const_cast<char *>("Group4Options")},
};

// ---- Messages ---------------------------------------------------------------

const char *decoder_name(const FaxState *sp) {
  switch (sp->scheme) {
    case COMPRESSION_CCITTFAX4: return "Fax4Decode";
    case COMPRESSION_CCITTFAX3: return sp->twod ? "Fax3Decode2D" : "Fax3Decode1D";
    default: return "Fax3DecodeRLE";
  }
}
const char *unit_name(TIFF *tif) { return isTiled(tif) ? "tile" : "strip"; }
unsigned long unit_number(TIFF *tif) {
  return (unsigned long)(isTiled(tif) ? tif->current_tile : tif->current_strip);
}

void bad_code(TIFF *tif, const FaxState *sp, uint32_t x) {
  TIFFErrorExt(tif->client_data, decoder_name(sp), "%s: Bad code word at line %lu of %s %lu (x %lu)", tif->name,
               (unsigned long)sp->line, unit_name(tif), unit_number(tif), (unsigned long)x);
}
void uncompressed(TIFF *tif, const FaxState *sp, uint32_t x) {
  TIFFErrorExt(tif->client_data, decoder_name(sp),
               "%s: Uncompressed data (not supported) at line %lu of %s %lu (x %lu)", tif->name,
               (unsigned long)sp->line, unit_name(tif), unit_number(tif), (unsigned long)x);
}
void premature_eof(TIFF *tif, const FaxState *sp, uint32_t x) {
  TIFFWarningExt(tif->client_data, decoder_name(sp), "%s: Premature EOF at line %lu of %s %lu (x %lu)",
                 tif->name, (unsigned long)sp->line, unit_name(tif), unit_number(tif), (unsigned long)x);
}
void length_mismatch(TIFF *tif, const FaxState *sp, uint64_t got) {
  TIFFWarningExt(tif->client_data, decoder_name(sp), "%s: %s at line %lu of %s %lu (got %lu, expected %lu)",
                 tif->name, got < sp->rowpixels ? "Premature EOL" : "Line length mismatch",
                 (unsigned long)sp->line, unit_name(tif), unit_number(tif),
                 (unsigned long)std::min<uint64_t>(got, 0xFFFFFFFFu), (unsigned long)sp->rowpixels);
}

// ---- Bit input -------------------------------------------------------------

// Reverses the order of the bits in each byte of a word.
inline uint64_t reverse_bits_in_bytes(uint64_t w) {
  w = ((w >> 1) & 0x5555555555555555ull) | ((w & 0x5555555555555555ull) << 1);
  w = ((w >> 2) & 0x3333333333333333ull) | ((w & 0x3333333333333333ull) << 2);
  return ((w >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((w & 0x0F0F0F0F0F0F0F0Full) << 4);
}

struct Bits {
  const uint8_t *in, *end;
  const uint8_t *rev;  // the bit-reversing table, or null: bytes as stored
  // Bits not yet consumed, from the top. Past the `nbits` counted come the
  // data's next bits (loaded again, to the same place, next time) or zeros
  // once all of it is in.
  uint64_t acc;
  int nbits;

  // The decoders are built for each bit order (kRev: bytes reversed, as
  // `rev` says), the rest asks `rev`.
  void refill() { rev ? refill_as<true>() : refill_as<false>(); }
  template <bool kRev>
  [[gnu::always_inline]] void refill_as() {
    if (nbits > 48) return;
    if (__builtin_expect(end - in >= 8, 1)) {  // eight bytes at once
      uint64_t w;
      std::memcpy(&w, in, 8);
      if constexpr (!kHostBigEndian) w = __builtin_bswap64(w);
      if constexpr (kRev) w = reverse_bits_in_bytes(w);
      acc |= w >> nbits;
      in += (63 - nbits) >> 3;
      nbits |= 56;
      return;
    }
    while (nbits <= 56 && in < end) {
      acc |= (uint64_t)(rev ? rev[*in] : *in) << (56 - nbits);
      ++in;
      nbits += 8;
    }
  }
  uint32_t peek(int n) const { return (uint32_t)(acc >> (64 - n)); }
  void consume(int n) {
    acc = n >= 64 ? 0 : acc << n;
    nbits -= n;
  }
  bool at_end() const { return in >= end; }
};

// Results of decoding a code or a row.
enum Status { kOK = 0, kEOL, kBad, kUncompressed, kEOF };

constexpr uint32_t kRunCap = 0x7FFFFFFF;
// Copies of the row width after the changing elements of a reference row.
constexpr uint32_t kSentinels = 8;
constexpr uint32_t kCopySlack = 16;

// One run of a colour: make-up codes then a terminating code. Codes of up
// to 9 bits come from the short table, longer ones from the full one.
template <bool kRev>
[[gnu::always_inline]] inline Status decode_run(Bits &b, const FaxEntry *short_table, const FaxEntry *table,
                                                uint32_t *run) {
  uint32_t total = 0;
  for (;;) {
    b.refill_as<kRev>();
    if (b.nbits == 0) return kEOF;
    FaxEntry e = short_table[b.peek(kFaxShortBits)];
    if (e.kind == kFaxLong) e = table[b.peek(kFaxRunBits)];
    if (e.kind == kFaxInvalid) return b.nbits < kFaxRunBits && b.at_end() ? kEOF : kBad;
    if (e.length > b.nbits) return kEOF;
    if (e.kind == kFaxTerm) {
      b.consume(e.length);
      *run = std::min(kRunCap, total + e.value);
      return kOK;
    }
    if (e.kind != kFaxMakeup) return kEOL;  // EOL or fill: left for the caller to read
    b.consume(e.length);
    total = std::min(kRunCap, total + e.value);
  }
}

// Skips to and past the next EOL: at least 11 zero bits and a 1.
bool sync_eol(Bits &b) {
  int zeros = 0;
  for (;;) {
    b.refill();
    if (b.nbits == 0) return false;
    // Bits past nbits may hold data already loaded but not yet counted.
    const int lz = b.acc ? __builtin_clzll(b.acc) : 64;
    if (lz >= b.nbits) {
      zeros = std::min(11, zeros + b.nbits);
      b.consume(b.nbits);
      continue;
    }
    zeros = std::min(11, zeros + lz);
    b.consume(lz + 1);
    if (zeros >= 11) return true;
    zeros = 0;
  }
}

inline void mark(uint64_t *words, uint32_t x) { words[x >> 6] ^= (uint64_t)1 << (63 - (x & 63)); }

// The row being decoded, as the position where each run ends (runs of
// alternating colour, white first). A run after an empty one joins the run
// before it, so the ends ascend strictly but for the first (0 when the row
// starts black) and the last two, and there are never more than width + 2.
// The ends but the last are the row's changing elements.
//
// Alongside, `changes` gets a mark at every end written and at every
// change of the reference row that is not copied as it is (ref_next: the
// next not yet seen): what the two rows do not share, from which the row's
// pixels follow from the previous row's.
struct Row {
  uint32_t *ends;
  uint32_t n, cap;
  uint32_t width;
  uint32_t pos;   // pixels covered, at most width
  uint64_t over;  // pixels the codes asked for past the width
  uint64_t got() const { return pos + over; }
  uint64_t *changes;
  uint32_t ref_next;

  // Without kMark the changes are left alone (a one-dimensional row's
  // pixels come from its ends alone).
  template <bool kMark = true>
  bool append(uint32_t r) {
    if (r > width - pos) {
      over += r - (width - pos);
      r = width - pos;
    }
    pos += r;
    if (n >= 2 && ends[n - 1] == ends[n - 2]) {
      ends[n - 2] = pos;  // the two equal ends' marks cancel
      --n;
      if constexpr (kMark) mark(changes, pos);
      return true;
    }
    if (n >= cap) return false;
    ends[n++] = pos;
    if constexpr (kMark) mark(changes, pos);
    return true;
  }
};

// A one-dimensional row.
template <bool kRev>
Status decode_1d(Bits &bits, Row &rowref, const FaxDecodeTables &t) {
  Bits b = bits;  // kept in registers
  Row row = rowref;
  Status st = kOK;
  uint32_t run = 0;
  // White then black (every append changes the colour).
  while (row.pos < row.width) {
    st = decode_run<kRev>(b, t.white_short, t.white, &run);
    if (st != kOK) break;
    if (!row.append<false>(run)) {
      st = kBad;
      break;
    }
    if (row.pos >= row.width) break;
    st = decode_run<kRev>(b, t.black_short, t.black, &run);
    if (st != kOK) break;
    if (!row.append<false>(run)) {
      st = kBad;
      break;
    }
  }
  bits = b;
  rowref = row;
  return st;
}

// A two-dimensional row against the changing elements `ref` of the previous
// row: they ascend strictly up to ref[ref_end], the first at the row width,
// and sentinels at the width follow.
template <bool kRev>
[[gnu::always_inline]] inline Status decode_2d_row(Bits &b, Row &row, const uint32_t *ref, uint32_t ref_end,
                                                   const FaxDecodeTables &t) {
  const int32_t width = (int32_t)row.width;
  // a0 starts on the imaginary element before the row; past it, the pixels
  // passed over in a0's colour are a0 - row.pos.
  int32_t a0 = -1;
  // b1 is ref[j]: the first change after a0 to the colour opposite a0's,
  // so j is even while a0's colour is white. Every change of the same
  // parity before the one found last lies at or before a0, so the search
  // resumes there (one back after a change of colour) and steps by two.
  uint32_t j = 0;
  while (a0 < width) {
    while ((int32_t)ref[j] <= a0) j += 2;
    const int32_t b1 = (int32_t)ref[j];
    b.refill_as<kRev>();
    if (b.nbits == 0) return kEOF;
    if ((int64_t)b.acc < 0) {
      // Vertical 0 (the code 1), the common case: a1 right below b1. The
      // ones that follow it are more of them: each puts a1 on the next
      // change of the reference row, as the changes there ascend strictly
      // (nothing joins, nothing is cut at the width), up to the end of the
      // row. So they copy the reference's changes, from b1 on when nothing
      // was passed over and the last run is not empty (else the first code
      // goes as any other, joining runs).
      const uint64_t inv = ~b.acc;
      uint32_t ones = inv ? (uint32_t)__builtin_clzll(inv) : 64;
      ones = std::min(ones, (uint32_t)b.nbits);
      uint32_t first = j;  // the first change of the reference copied
      uint32_t used = 0;
      if (a0 > (int32_t)row.pos || (row.n >= 2 && row.ends[row.n - 1] == row.ends[row.n - 2]) ||
          row.n >= row.cap) {
        if (!row.append((uint32_t)(b1 - (int32_t)row.pos))) return kBad;
        a0 = b1;
        ++first;
        used = 1;
      }
      if (a0 < width && used < ones) {
        // Past ref_end all are at the width, the row's end.
        const uint32_t avail = first <= ref_end ? ref_end - first + 1 : 1;
        const uint32_t c = std::min({ones - used, row.cap - row.n, avail});
        const uint32_t *src = ref + first;
        uint32_t *dst = row.ends + row.n;
        // Eight at a time: the arrays have room past their ends for it.
        for (uint32_t k = 0; k < c; k += 8) std::memcpy(dst + k, src + k, 8 * sizeof(uint32_t));
        if (c) {
          // What is copied is shared; the changes skipped before it are not.
          for (; row.ref_next < first; ++row.ref_next) mark(row.changes, ref[row.ref_next]);
          row.ref_next = first + c;
          const uint32_t last = src[c - 1];
          row.n += c;
          row.pos = last;
          a0 = (int32_t)last;
          j = first + c - 1;
          used += c;
        }
      }
      b.consume((int)used);
      j = j ? j - 1 : 1;
      continue;
    }
    const FaxEntry &e = t.mode[b.peek(kFaxModeBits)];
    if (e.kind == kFaxEOLPrefix) {
      if (b.nbits < kFaxEOLLength) return kEOF;
      uint32_t v = b.peek(kFaxEOLLength);
      return v <= kFaxEOL ? kEOL : kBad;
    }
    if (e.kind == kFaxInvalid) return kBad;
    if (e.length > b.nbits) return kEOF;
    b.consume(e.length);
    switch (e.value) {
      case kFaxPass:
        a0 = (int32_t)ref[j + 1];
        j += 2;
        break;
      case kFaxHoriz: {
        const uint32_t colour = row.n & 1;
        uint32_t r1 = 0, r2 = 0;
        Status st = colour ? decode_run<kRev>(b, t.black_short, t.black, &r1)
                           : decode_run<kRev>(b, t.white_short, t.white, &r1);
        if (st == kOK)
          st = colour ? decode_run<kRev>(b, t.white_short, t.white, &r2)
                      : decode_run<kRev>(b, t.black_short, t.black, &r2);
        if (st != kOK) return st;
        const uint32_t passed = a0 > (int32_t)row.pos ? (uint32_t)(a0 - (int32_t)row.pos) : 0;
        if (!row.append(std::min(kRunCap, passed + r1)) || !row.append(r2)) return kBad;
        a0 = (int32_t)row.pos;
        break;
      }
      case kFaxExt: return kUncompressed;
      default: {
        static const int8_t kDelta[] = {0, 1, 2, 3, -1, -2, -3};
        const int32_t a1 = b1 + kDelta[e.value - kFaxV0];
        if (a1 < std::max(a0, 0) || a1 > width) return kBad;  // backwards or out of the row
        if (!row.append((uint32_t)(a1 - (int32_t)row.pos))) return kBad;
        a0 = a1;
        j = j ? j - 1 : 1;
        break;
      }
    }
  }
  if (a0 > (int32_t)row.pos && !row.append((uint32_t)(a0 - (int32_t)row.pos))) return kBad;
  return kOK;
}

template <bool kRev>
Status decode_2d(Bits &bits, Row &row, const uint32_t *ref, uint32_t ref_end, const FaxDecodeTables &t) {
  Bits b = bits;  // kept in registers
  Row r = row;
  const Status st = decode_2d_row<kRev>(b, r, ref, ref_end, t);
  bits = b;
  row = r;
  return st;
}

// Decodes one row into the ends array and fills `out`. Returns false when
// decoding cannot go on (end of data, or damage without an EOL to resume at).
bool decode_one_row(TIFF *tif, FaxState *sp, Bits &b, uint8_t *out) {
  const FaxDecodeTables &t = _TIFFFaxDecodeTables();
  Row row{sp->ends, 0, sp->runcap, sp->rowpixels, 0, 0, sp->changes, 0};
  const bool eols = sp->scheme != COMPRESSION_CCITTFAX4 && !(sp->mode & FAXMODE_NOEOL);
  Status st = kOK;
  bool oned = !sp->twod;
  if (sp->ended) {
    st = kEOF;
  } else {
    if (eols && !sp->synced) {
      if (!sync_eol(b)) st = kEOF;
      else sp->bad_rows = 0;
    }
    sp->synced = false;
    if (st == kOK && sp->twod && sp->scheme == COMPRESSION_CCITTFAX3) {
      if (eols) {
        b.refill();
        if (b.nbits == 0) {
          st = kEOF;
        } else {
          oned = b.peek(1) == kTag1D;
          b.consume(1);
        }
      } else {
        // Without EOLs the rows follow the encoder's schedule.
        oned = sp->tag == kTag1D;
        if (sp->tag == kTag1D) sp->tag = kTag2D;
        else if (--sp->k == 0) sp->tag = kTag1D, sp->k = sp->maxk - 1;
      }
    }
    if (st == kOK) {
      if (oned) st = b.rev ? decode_1d<true>(b, row, t) : decode_1d<false>(b, row, t);
      else if (b.rev) st = decode_2d<true>(b, row, sp->refends, sp->ref_end, t);
      else st = decode_2d<false>(b, row, sp->refends, sp->ref_end, t);
    }
  }
  const uint32_t x = row.pos;
  bool go_on = true;
  switch (st) {
    case kOK:
      if (oned && (sp->mode & (FAXMODE_BYTEALIGN | FAXMODE_WORDALIGN))) {
        b.consume(b.nbits & 7);
        if ((sp->mode & FAXMODE_WORDALIGN) && (((b.in - sp->in_begin) - b.nbits / 8) & 1)) {
          b.refill();
          if (b.nbits >= 8) b.consume(8);
        }
      }
      break;
    case kEOL:
      if (sp->scheme == COMPRESSION_CCITTFAX4) {
        // The end of the facsimile block, before all rows were seen.
        sp->ended = true;
        premature_eof(tif, sp, x);
        go_on = false;
      } else {
        sync_eol(b);
        sp->synced = true;
        sp->bad_rows = 0;
      }
      break;
    case kBad:
    case kUncompressed:
      if (st == kBad) bad_code(tif, sp, x);
      else uncompressed(tif, sp, x);
      ++sp->bad_rows;
      go_on = eols;  // resume at the next EOL, when there is one
      if (!eols) sp->ended = true;
      break;
    case kEOF:
      if (!sp->ended) premature_eof(tif, sp, x);
      sp->ended = true;
      go_on = false;
      break;
  }
  if (row.got() != row.width) {
    if (st == kOK || st == kEOL) length_mismatch(tif, sp, row.got());
    if (st == kOK || st == kEOL) ++sp->bad_rows;
    if (row.pos < row.width) {
      if (row.n & 1) row.append(0);
      row.append(row.width - row.pos);
    }
  }
  const uint32_t used = (sp->rowpixels + 7) / 8;
  const uint32_t nwords = sp->rowpixels / 64 + 1;  // with the one the width falls in
  if (sp->fill == _TIFFFaxFillRuns) {
    if (!oned && sp->words_valid) {
      // A two-dimensional row differs from the one before where the codes
      // did more than copy its changes.
      for (; row.ref_next < sp->ref_end; ++row.ref_next) mark(row.changes, sp->refends[row.ref_next]);
      _TIFFFaxApplyChanges(sp->words, sp->changes, nwords);
    } else {
      _TIFFFaxEndsToWords(sp->words, row.ends, row.n, sp->rowpixels);
      std::memset(sp->changes, 0, nwords * sizeof(uint64_t));
    }
    sp->words_valid = true;
    _TIFFFaxStoreWords(out, sp->words, sp->rowpixels);
  } else {
    for (uint32_t i = 0, prev = 0; i < row.n; prev = row.ends[i++]) sp->runs[i] = row.ends[i] - prev;
    sp->fill(out, sp->runs, sp->runs + row.n, sp->rowpixels);
    std::memset(sp->changes, 0, nwords * sizeof(uint64_t));
    sp->words_valid = false;
  }
  if (sp->rowbytes > used) std::memset(out + used, 0, sp->rowbytes - used);
  if (sp->twod) {
    // The ends but the last (the width: rows are completed) are the next
    // row's changing elements.
    uint32_t end = row.n ? row.n - 1 : 0;
    for (uint32_t i = 0; i < kSentinels; ++i) row.ends[end + i] = sp->rowpixels;
    if (end > 0 && row.ends[end - 1] >= sp->rowpixels) --end;  // a last run of 0
    sp->ref_end = end;
    std::swap(sp->ends, sp->refends);
  }
  ++sp->line;
  return go_on;
}

int fax_decode(TIFF *tif, uint8_t *buf, tsize_t occ, tsample_t) {
  FaxState *sp = fstate(tif);
  Bits b{sp->in, sp->in_end, sp->bitrev, sp->acc, sp->nbits};
  bool ok = true;
  while (occ > 0 && ok) {
    if ((uint32_t)occ >= sp->rowbytes) {
      ok = decode_one_row(tif, sp, b, buf);
      buf += sp->rowbytes;
      occ -= (tsize_t)sp->rowbytes;
    } else {
      ok = decode_one_row(tif, sp, b, sp->scratch);
      std::memcpy(buf, sp->scratch, (size_t)occ);
      occ = 0;
    }
  }
  sp->in = b.in;
  sp->acc = b.acc;
  sp->nbits = b.nbits;
  tif->raw_cursor = const_cast<uint8_t *>(b.in);
  tif->raw_count = (int32_t)(b.end - b.in);
  return ok ? 1 : -1;
}

int fax_seek(TIFF *tif, uint32_t rows) {
  FaxState *sp = fstate(tif);
  if (!sp->decoding) return _TIFFNoSeek(tif, rows);  // skipping rows while writing
  while (rows-- > 0)
    if (fax_decode(tif, sp->scratch, (tsize_t)sp->rowbytes, 0) <= 0) return 0;
  return 1;
}

// ---- Set-up ------------------------------------------------------------------

int setup_state(TIFF *tif) {
  static const char module[] = "Fax3SetupState";
  FaxState *sp = fstate(tif);
  TIFFDirRecord &td = tif->dir;
  if (td.bits_per_sample != 1) {
    TIFFErrorExt(tif->client_data, module, "Bits/sample must be 1 for Group 3/4 encoding/decoding");
    return 0;
  }
  tsize_t rowbytes = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  uint32_t rowpixels = isTiled(tif) ? td.tile_width : td.image_width;
  if (rowbytes <= 0 || rowpixels == 0 || rowpixels > (1u << 24) || (uint32_t)rowbytes < (rowpixels + 7) / 8) {
    TIFFErrorExt(tif->client_data, module, "%s: Cannot code rows of %lu pixels in %ld bytes", tif->name,
                 (unsigned long)rowpixels, (long)rowbytes);
    return 0;
  }
  sp->rowbytes = (uint32_t)rowbytes;
  sp->rowpixels = rowpixels;
  sp->twod = sp->scheme == COMPRESSION_CCITTFAX4 ||
             (sp->scheme == COMPRESSION_CCITTFAX3 && (sp->options & GROUP3OPT_2DENCODING));
  // Room for every run of a row (at most width + 2, see Row) and the
  // sentinels after the changing elements.
  const uint32_t cap = ((rowpixels + 31) & ~31u) + 2 * kSentinels;
  _TIFFfree(sp->ends);
  _TIFFfree(sp->refends);
  _TIFFfree(sp->runs);
  _TIFFfree(sp->words);
  _TIFFfree(sp->changes);
  _TIFFfree(sp->scratch);
  _TIFFfree(sp->refline);
  sp->ends = sp->refends = sp->runs = nullptr;
  sp->words = sp->changes = nullptr;
  sp->scratch = sp->refline = nullptr;
  sp->runcap = cap - kSentinels;
  // Both directions get everything: a read-write handle may switch.
  // Room past the end for the decoder's copies of eight at a time.
  for (uint32_t **a : {&sp->ends, &sp->refends, &sp->runs}) {
    *a = (uint32_t *)_TIFFCheckMalloc(tif, cap + kCopySlack, sizeof(uint32_t), "for Group 3/4 run arrays");
    if (!*a) return 0;
    std::memset(*a, 0, (cap + kCopySlack) * sizeof(uint32_t));
  }
  for (uint64_t **a : {&sp->words, &sp->changes}) {
    *a = (uint64_t *)_TIFFCheckMalloc(tif, rowpixels / 64 + 1, sizeof(uint64_t), "for Group 3/4 row words");
    if (!*a) return 0;
  }
  sp->scratch = (uint8_t *)_TIFFmalloc((tsize_t)sp->rowbytes);
  if (!sp->scratch) {
    TIFFErrorExt(tif->client_data, module, "%s: No space for Group 3/4 row buffer", tif->name);
    return 0;
  }
  sp->refline = (uint8_t *)_TIFFmalloc((tsize_t)sp->rowbytes);
  if (!sp->refline) {
    TIFFErrorExt(tif->client_data, module, "%s: No space for Group 3/4 reference line", tif->name);
    return 0;
  }
  return 1;
}

int setup_decode(TIFF *tif) { return setup_state(tif); }
int setup_encode(TIFF *tif) { return setup_state(tif); }

// K for two-dimensional Group 3 coding, from the vertical resolution.
int k_factor(TIFF *tif) {
  double res = TIFFFieldSet(tif->dir, FIELD_RESOLUTION) ? tif->dir.y_resolution : 0.0;
  if (tif->dir.resolution_unit == RESUNIT_CENTIMETER) res *= 2.54;
  return res > 150 ? 4 : 2;
}

int pre_decode(TIFF *tif, tsample_t) {
  FaxState *sp = fstate(tif);
  if (!sp->runs) return 0;
  sp->decoding = true;
  sp->in = sp->in_begin = tif->raw_buffer;
  sp->in_end = tif->raw_buffer + (tif->raw_count > 0 ? tif->raw_count : 0);
  sp->acc = 0;
  sp->nbits = 0;
  sp->synced = false;
  sp->ended = false;
  sp->line = 0;
  sp->bad_rows = 0;
  // The bytes seen here are in the directory's fill order unless the
  // library reversed them already.
  uint16_t order = tif->dir.fill_order;
  if (_TIFFNeedBitReversal(tif)) order = order == FILLORDER_LSB2MSB ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB;
  sp->bitrev = order == FILLORDER_LSB2MSB ? TIFFGetBitRevTable(1) : nullptr;
  for (uint32_t i = 0; i < kSentinels; ++i) sp->refends[i] = sp->rowpixels;
  sp->ref_end = 0;
  // The row before the first is white.
  const uint32_t nwords = sp->rowpixels / 64 + 1;
  std::memset(sp->words, 0, nwords * sizeof(uint64_t));
  std::memset(sp->changes, 0, nwords * sizeof(uint64_t));
  sp->words_valid = true;
  sp->maxk = k_factor(tif);
  sp->k = sp->maxk - 1;
  sp->tag = kTag1D;
  return 1;
}

// ---- Encoding ----------------------------------------------------------------

void put_byte(TIFF *tif, FaxState *sp, uint8_t v) {
  if (sp->out_failed) return;
  if (tif->raw_count >= tif->raw_buffer_size && (!TIFFFlushData1(tif) || tif->raw_count >= tif->raw_buffer_size)) {
    sp->out_failed = true;
    return;
  }
  *tif->raw_cursor++ = v;
  tif->raw_count++;
  sp->bytes_out++;
}

// Writes the low `len` bits of `bits`, most significant first (len <= 25).
void put_bits(TIFF *tif, FaxState *sp, uint32_t bits, int len) {
  while (len > sp->out_bit) {
    len -= sp->out_bit;
    sp->out_data |= (bits >> len) & ((1u << sp->out_bit) - 1);
    put_byte(tif, sp, (uint8_t)sp->out_data);
    sp->out_data = 0;
    sp->out_bit = 8;
  }
  sp->out_data |= (bits & ((1u << len) - 1)) << (sp->out_bit - len);
  sp->out_bit -= len;
  if (sp->out_bit == 0) {
    put_byte(tif, sp, (uint8_t)sp->out_data);
    sp->out_data = 0;
    sp->out_bit = 8;
  }
}

void put_code(TIFF *tif, FaxState *sp, const FaxCode &c) { put_bits(tif, sp, c.bits, c.length); }

void flush_bits(TIFF *tif, FaxState *sp) {
  if (sp->out_bit != 8) {
    put_byte(tif, sp, (uint8_t)sp->out_data);
    sp->out_data = 0;
    sp->out_bit = 8;
  }
}

void put_span(TIFF *tif, FaxState *sp, uint32_t run, bool black) {
  const FaxCode *term = black ? kFaxBlackTerm : kFaxWhiteTerm;
  const FaxCode *makeup = black ? kFaxBlackMakeup : kFaxWhiteMakeup;
  while (run > 2623) {
    put_code(tif, sp, kFaxExtMakeup[12]);
    run -= 2560;
  }
  if (run > 63) {
    uint32_t m = run / 64;
    put_code(tif, sp, m <= 27 ? makeup[m - 1] : kFaxExtMakeup[m - 28]);
    run -= 64 * m;
  }
  put_code(tif, sp, term[run]);
}

void put_eol(TIFF *tif, FaxState *sp, int tag) {
  if ((sp->options & GROUP3OPT_FILLBITS) && sp->out_bit != 4)
    put_bits(tif, sp, 0, sp->out_bit > 4 ? sp->out_bit - 4 : sp->out_bit + 4);
  if (sp->scheme == COMPRESSION_CCITTFAX3 && sp->twod)
    put_bits(tif, sp, (kFaxEOL << 1) | (uint32_t)tag, kFaxEOLLength + 1);
  else
    put_bits(tif, sp, kFaxEOL, kFaxEOLLength);
}

// First position at or after x whose pixel is not `colour`, or the width.
uint32_t next_change(const uint8_t *row, uint32_t x, uint32_t width, uint32_t rowbytes, int colour) {
  if (x >= width) return width;
  const uint8_t flip = colour ? 0xFF : 0x00;
  uint32_t i = x >> 3;
  uint32_t d = (uint8_t)((row[i] ^ flip) & (0xFFu >> (x & 7)));
  if (d) return std::min(width, i * 8 + (uint32_t)__builtin_clz(d) - 24);
  ++i;
  const uint64_t flip64 = colour ? ~0ull : 0ull;
  while (i + 8 <= rowbytes) {
    uint64_t w;
    std::memcpy(&w, row + i, 8);
    if constexpr (!kHostBigEndian) w = __builtin_bswap64(w);
    w ^= flip64;
    if (w) return std::min(width, i * 8 + (uint32_t)__builtin_clzll(w));
    i += 8;
    if (i * 8 >= width) return width;
  }
  for (; i < rowbytes; ++i) {
    d = (uint8_t)(row[i] ^ flip);
    if (d) return std::min(width, i * 8 + (uint32_t)__builtin_clz(d) - 24);
  }
  return width;
}

void encode_1d(TIFF *tif, FaxState *sp, const uint8_t *row) {
  const uint32_t w = sp->rowpixels;
  uint32_t x = 0;
  for (int colour = 0;; colour ^= 1) {
    uint32_t e = next_change(row, x, w, sp->rowbytes, colour);
    put_span(tif, sp, e - x, colour != 0);
    x = e;
    if (x >= w) break;
  }
  if (sp->mode & (FAXMODE_BYTEALIGN | FAXMODE_WORDALIGN)) {
    flush_bits(tif, sp);
    if ((sp->mode & FAXMODE_WORDALIGN) && (sp->bytes_out & 1)) put_byte(tif, sp, 0);
  }
}

// Two-dimensional coding of `row` against `ref`, choosing pass, vertical
// or horizontal mode at each changing element.
void encode_2d(TIFF *tif, FaxState *sp, const uint8_t *row, const uint8_t *ref) {
  const uint32_t w = sp->rowpixels, rb = sp->rowbytes;
  uint32_t a0 = 0;
  int c = 0;  // colour of the pixels from a0 on
  uint32_t a1 = next_change(row, 0, w, rb, 0);
  uint32_t b1 = next_change(ref, 0, w, rb, 0);
  for (;;) {
    const uint32_t b2 = next_change(ref, b1, w, rb, !c);
    if (b2 < a1) {
      put_code(tif, sp, kFaxModeCodes[kFaxPass]);
      a0 = b2;
    } else {
      const int32_t d = (int32_t)a1 - (int32_t)b1;
      if (d >= -3 && d <= 3) {
        put_code(tif, sp, kFaxModeCodes[d == 0 ? kFaxV0 : d > 0 ? kFaxV0 + d : kFaxVR3 - d]);
        a0 = a1;
        c = !c;
      } else {
        const uint32_t a2 = next_change(row, a1, w, rb, !c);
        put_code(tif, sp, kFaxModeCodes[kFaxHoriz]);
        put_span(tif, sp, a1 - a0, c != 0);
        put_span(tif, sp, a2 - a1, c == 0);
        a0 = a2;
      }
    }
    if (a0 >= w) break;
    a1 = next_change(row, a0, w, rb, c);
    b1 = next_change(ref, next_change(ref, a0, w, rb, !c), w, rb, c);
  }
}

int pre_encode(TIFF *tif, tsample_t) {
  FaxState *sp = fstate(tif);
  if (!sp->runs) return 0;
  sp->decoding = false;
  sp->out_data = 0;
  sp->out_bit = 8;
  sp->bytes_out = 0;
  sp->out_failed = false;
  sp->encoded = true;
  std::memset(sp->refline, 0, sp->rowbytes);
  sp->tag = kTag1D;
  sp->maxk = k_factor(tif);
  sp->k = sp->maxk - 1;
  return 1;
}

int fax_encode(TIFF *tif, uint8_t *bp, tsize_t cc, tsample_t) {
  FaxState *sp = fstate(tif);
  if (cc % (tsize_t)sp->rowbytes) {
    TIFFErrorExt(tif->client_data, tif->name, "%s: %ld bytes are not a whole number of %lu-byte rows", tif->name,
                 (long)cc, (unsigned long)sp->rowbytes);
    return 0;
  }
  for (; cc > 0; cc -= (tsize_t)sp->rowbytes, bp += sp->rowbytes) {
    if (sp->scheme == COMPRESSION_CCITTFAX4) {
      encode_2d(tif, sp, bp, sp->refline);
      std::memcpy(sp->refline, bp, sp->rowbytes);
      continue;
    }
    if (!(sp->mode & FAXMODE_NOEOL)) put_eol(tif, sp, sp->tag);
    if (!sp->twod) {
      encode_1d(tif, sp, bp);
      continue;
    }
    if (sp->tag == kTag1D) {
      encode_1d(tif, sp, bp);
      sp->tag = kTag2D;
    } else {
      encode_2d(tif, sp, bp, sp->refline);
      --sp->k;
    }
    if (sp->k == 0) {
      sp->tag = kTag1D;
      sp->k = sp->maxk - 1;
    } else {
      std::memcpy(sp->refline, bp, sp->rowbytes);
    }
  }
  return sp->out_failed ? 0 : 1;
}

int post_encode(TIFF *tif) {
  FaxState *sp = fstate(tif);
  if (sp->scheme == COMPRESSION_CCITTFAX4) {
    put_bits(tif, sp, kFaxEOL, kFaxEOLLength);  // end of facsimile block
    put_bits(tif, sp, kFaxEOL, kFaxEOLLength);
  }
  flush_bits(tif, sp);
  return sp->out_failed ? 0 : 1;
}

void fax_close(TIFF *tif) {
  FaxState *sp = fstate(tif);
  if (tif->mode == TIFF_O_RDONLY || !sp->encoded || !tif->raw_buffer || (sp->mode & FAXMODE_NORTC)) return;
  for (int i = 0; i < 6; ++i) put_eol(tif, sp, kTag1D);  // return to control
  flush_bits(tif, sp);
}

// ---- Tags ---------------------------------------------------------------------

char *copy_text(const char *s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  char *p = (char *)_TIFFmalloc((tsize_t)n);
  if (p) std::memcpy(p, s, n);
  return p;
}

int vsetfield(TIFF *tif, uint32_t tag, va_list ap) {
  FaxState *sp = fstate(tif);
  switch (tag) {
    case TIFFTAG_FAXMODE: sp->mode = (uint32_t)va_arg(ap, int); return 1;
    case TIFFTAG_FAXFILLFUNC: {
      TIFFFaxFillFunc f = va_arg(ap, TIFFFaxFillFunc);
      sp->fill = f ? f : _TIFFFaxFillRuns;
      return 1;
    }
    case TIFFTAG_GROUP3OPTIONS:
      if (tif->dir.compression != COMPRESSION_CCITTFAX3) return sp->vsetparent(tif, tag, ap);
      sp->options = va_arg(ap, uint32_t);
      break;
    case TIFFTAG_GROUP4OPTIONS:
      if (tif->dir.compression != COMPRESSION_CCITTFAX4) return sp->vsetparent(tif, tag, ap);
      sp->options = va_arg(ap, uint32_t);
      break;
    case TIFFTAG_BADFAXLINES: sp->badfaxlines = va_arg(ap, uint32_t); break;
    case TIFFTAG_CLEANFAXDATA: sp->cleanfaxdata = (uint16_t)va_arg(ap, int); break;
    case TIFFTAG_CONSECUTIVEBADFAXLINES: sp->badfaxrun = va_arg(ap, uint32_t); break;
    case TIFFTAG_FAXRECVPARAMS: sp->recvparams = va_arg(ap, uint32_t); break;
    case TIFFTAG_FAXRECVTIME: sp->recvtime = va_arg(ap, uint32_t); break;
    case TIFFTAG_FAXSUBADDRESS:
    case TIFFTAG_FAXDCS: {
      char **slot = tag == TIFFTAG_FAXDCS ? &sp->faxdcs : &sp->subaddress;
      char *s = copy_text(va_arg(ap, const char *));
      _TIFFfree(*slot);
      *slot = s;
      break;
    }
    default: return sp->vsetparent(tif, tag, ap);
  }
  if (const TIFFFieldInfo *fip = TIFFFindFieldInfo(tif, tag, TIFF_NOTYPE)) TIFFSetFieldBit(tif->dir, fip->set_bit);
  tif->flags |= TIFF_DIRTYDIRECT;
  return 1;
}

int vgetfield(TIFF *tif, uint32_t tag, va_list ap) {
  FaxState *sp = fstate(tif);
  switch (tag) {
    case TIFFTAG_FAXMODE: *va_arg(ap, int *) = (int)sp->mode; return 1;
    case TIFFTAG_FAXFILLFUNC: *va_arg(ap, TIFFFaxFillFunc *) = sp->fill; return 1;
    case TIFFTAG_GROUP3OPTIONS:
    case TIFFTAG_GROUP4OPTIONS: *va_arg(ap, uint32_t *) = sp->options; return 1;
    case TIFFTAG_BADFAXLINES: *va_arg(ap, uint32_t *) = sp->badfaxlines; return 1;
    case TIFFTAG_CLEANFAXDATA: *va_arg(ap, uint16_t *) = sp->cleanfaxdata; return 1;
    case TIFFTAG_CONSECUTIVEBADFAXLINES: *va_arg(ap, uint32_t *) = sp->badfaxrun; return 1;
    case TIFFTAG_FAXRECVPARAMS: *va_arg(ap, uint32_t *) = sp->recvparams; return 1;
    case TIFFTAG_FAXSUBADDRESS: *va_arg(ap, char **) = sp->subaddress; return 1;
    case TIFFTAG_FAXRECVTIME: *va_arg(ap, uint32_t *) = sp->recvtime; return 1;
    case TIFFTAG_FAXDCS: *va_arg(ap, char **) = sp->faxdcs; return 1;
    default: return sp->vgetparent(tif, tag, ap);
  }
}

void printdir(TIFF *tif, FILE *fd, long flags) {
  FaxState *sp = fstate(tif);
  const TIFFDirRecord &td = tif->dir;
  if (TIFFFieldSet(td, FIELD_OPTIONS)) {
    const char *sep = " ";
    if (td.compression == COMPRESSION_CCITTFAX4) {
      std::fprintf(fd, "  Group 4 Options:");
      if (sp->options & GROUP4OPT_UNCOMPRESSED) std::fprintf(fd, "%suncompressed data", sep);
    } else {
      std::fprintf(fd, "  Group 3 Options:");
      if (sp->options & GROUP3OPT_2DENCODING) std::fprintf(fd, "%s2-d encoding", sep), sep = "+";
      if (sp->options & GROUP3OPT_FILLBITS) std::fprintf(fd, "%sEOL padding", sep), sep = "+";
      if (sp->options & GROUP3OPT_UNCOMPRESSED) std::fprintf(fd, "%suncompressed data", sep);
    }
    std::fprintf(fd, " (%lu = 0x%lx)\n", (unsigned long)sp->options, (unsigned long)sp->options);
  }
  if (TIFFFieldSet(td, FIELD_CODEC + 1)) {
    std::fprintf(fd, "  Fax Data:");
    switch (sp->cleanfaxdata) {
      case CLEANFAXDATA_CLEAN: std::fprintf(fd, " clean"); break;
      case CLEANFAXDATA_REGENERATED: std::fprintf(fd, " receiver regenerated"); break;
      case CLEANFAXDATA_UNCLEAN: std::fprintf(fd, " uncorrected errors"); break;
      default: break;
    }
    std::fprintf(fd, " (%u = 0x%x)\n", (unsigned)sp->cleanfaxdata, (unsigned)sp->cleanfaxdata);
  }
  if (TIFFFieldSet(td, FIELD_CODEC + 0)) std::fprintf(fd, "  Bad Fax Lines: %lu\n", (unsigned long)sp->badfaxlines);
  if (TIFFFieldSet(td, FIELD_CODEC + 2))
    std::fprintf(fd, "  Consecutive Bad Fax Lines: %lu\n", (unsigned long)sp->badfaxrun);
  if (TIFFFieldSet(td, FIELD_CODEC + 3))
    std::fprintf(fd, "  Fax Receive Parameters: %08lx\n", (unsigned long)sp->recvparams);
  if (TIFFFieldSet(td, FIELD_CODEC + 4)) std::fprintf(fd, "  Fax SubAddress: %s\n", sp->subaddress ? sp->subaddress : "");
  if (TIFFFieldSet(td, FIELD_CODEC + 5))
    std::fprintf(fd, "  Fax Receive Time: %lu secs\n", (unsigned long)sp->recvtime);
  if (TIFFFieldSet(td, FIELD_CODEC + 6)) std::fprintf(fd, "  Fax DCS: %s\n", sp->faxdcs ? sp->faxdcs : "");
  if (sp->printdir) sp->printdir(tif, fd, flags);
}

void cleanup(TIFF *tif) {
  FaxState *sp = fstate(tif);
  if (!sp) return;
  tif->tag_methods.vgetfield = sp->vgetparent;
  tif->tag_methods.vsetfield = sp->vsetparent;
  tif->tag_methods.printdir = sp->printdir;
  _TIFFfree(sp->ends);
  _TIFFfree(sp->refends);
  _TIFFfree(sp->runs);
  _TIFFfree(sp->words);
  _TIFFfree(sp->changes);
  _TIFFfree(sp->scratch);
  _TIFFfree(sp->refline);
  _TIFFfree(sp->subaddress);
  _TIFFfree(sp->faxdcs);
  _TIFFfree(sp);
  tif->codec_state = nullptr;
  _TIFFSetDefaultCompressionState(tif);
}

int init_fax(TIFF *tif, int scheme, uint32_t mode) {
  static const char module[] = "TIFFInitCCITTFax3";
  if (!_TIFFMergeFieldInfo(tif, kFaxFieldInfo, sizeof kFaxFieldInfo / sizeof kFaxFieldInfo[0]) ||
      (scheme == COMPRESSION_CCITTFAX3 && !_TIFFMergeFieldInfo(tif, kFax3FieldInfo, 1)) ||
      (scheme == COMPRESSION_CCITTFAX4 && !_TIFFMergeFieldInfo(tif, kFax4FieldInfo, 1))) {
    TIFFErrorExt(tif->client_data, module, "Merging CCITT Fax codec-specific tags failed");
    return 0;
  }
  FaxState *sp = (FaxState *)_TIFFmalloc((tsize_t)sizeof(FaxState));
  if (!sp) {
    TIFFErrorExt(tif->client_data, module, "%s: No space for state block", tif->name);
    return 0;
  }
  std::memset(sp, 0, sizeof *sp);
  tif->codec_state = (uint8_t *)sp;
  sp->scheme = scheme;
  sp->mode = mode;
  sp->fill = _TIFFFaxFillRuns;
  sp->vgetparent = tif->tag_methods.vgetfield;
  tif->tag_methods.vgetfield = vgetfield;
  sp->vsetparent = tif->tag_methods.vsetfield;
  tif->tag_methods.vsetfield = vsetfield;
  sp->printdir = tif->tag_methods.printdir;
  tif->tag_methods.printdir = printdir;
  if (tif->mode == TIFF_O_RDONLY) tif->flags |= TIFF_NOBITREV;
  tif->setup_decode = setup_decode;
  tif->pre_decode = pre_decode;
  tif->decode_row = fax_decode;
  tif->decode_strip = fax_decode;
  tif->decode_tile = fax_decode;
  tif->codec_seek = fax_seek;
  tif->setup_encode = setup_encode;
  tif->pre_encode = pre_encode;
  tif->post_encode = post_encode;
  tif->encode_row = fax_encode;
  tif->encode_strip = fax_encode;
  tif->encode_tile = fax_encode;
  tif->codec_close = fax_close;
  tif->codec_cleanup = cleanup;
  return 1;
}

}  // namespace

int TIFFInitCCITTRLE(TIFF *tif, int scheme) {
  return init_fax(tif, scheme, FAXMODE_NORTC | FAXMODE_NOEOL | FAXMODE_BYTEALIGN);
}
int TIFFInitCCITTRLEW(TIFF *tif, int scheme) {
  return init_fax(tif, scheme, FAXMODE_NORTC | FAXMODE_NOEOL | FAXMODE_WORDALIGN);
}
int TIFFInitCCITTFax3(TIFF *tif, int scheme) { return init_fax(tif, scheme, FAXMODE_CLASSF); }
int TIFFInitCCITTFax4(TIFF *tif, int scheme) { return init_fax(tif, scheme, FAXMODE_NORTC); }

bool _TIFFPendingFax(TIFFInitMethod) { return false; }
