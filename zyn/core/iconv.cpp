// The text converter: a fixed set of encodings, each decoded to a code
// point and encoded again, with replacement of what cannot be represented.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "zyn/core/core_internal.h"
#include "zyn/zyn_core.h"

namespace {

// Converts text between encodings with a code point as the common form between decode() and
// encode(). ZYN_iconv_open turns two names into a descriptor, ZYN_iconv moves the caller's
// pointers and counts forward one character at a time, and ZYN_iconv_string wraps both around an
// output buffer that doubles when it is full. The descriptor carries state: a plain UTF-16 or
// UTF-32 side is replaced by a fixed byte order on the first converting call, so a descriptor
// should serve one stream of text only.
enum Encoding : int {
  kUnknown = 0,
  kASCII = 1,
  kLatin1 = 2,
  kUTF8 = 3,
  kUTF16 = 4,
  kUTF16BE = 5,
  kUTF16LE = 6,
  kUTF32 = 7,
  kUTF32BE = 8,
  kUTF32LE = 9,
  kUCS2 = 10,
  kUCS4 = 11,
};

struct NamedEncoding {
  const char *name;
  Encoding id;
};

const NamedEncoding kEncodings[] = {
    {"ASCII", kASCII},     {"US-ASCII", kASCII},    {"8859-1", kLatin1},   {"ISO-8859-1", kLatin1},
    {"UTF8", kUTF8},       {"UTF-8", kUTF8},        {"UTF16", kUTF16},     {"UTF-16", kUTF16},
    {"UTF16BE", kUTF16BE}, {"UTF-16BE", kUTF16BE},  {"UTF16LE", kUTF16LE}, {"UTF-16LE", kUTF16LE},
    {"UTF32", kUTF32},     {"UTF-32", kUTF32},      {"UTF32BE", kUTF32BE}, {"UTF-32BE", kUTF32BE},
    {"UTF32LE", kUTF32LE}, {"UTF-32LE", kUTF32LE},  {"UCS2", kUCS2},       {"UCS-2", kUCS2},
    {"UCS4", kUCS4},       {"UCS-4", kUCS4},
};

constexpr uint32_t kReplacement = 0xFFFD;

// Folds ASCII letters by hand, independent of the C locale, so "utf-8" matches "UTF-8". Both names
// must end together; a prefix does not match.
bool same_name(const char *a, const char *b) {
  for (;; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'a' && ca <= 'z') ca = static_cast<char>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<char>(cb - 'a' + 'A');
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

Encoding lookup(const char *name) {
  for (const NamedEncoding &e : kEncodings)
    if (same_name(name, e.name)) return e.id;
  return kUnknown;
}

// The locale's character set from the environment: the part of the value
// after the first period and before an at sign; "ASCII" when unset, empty
// or "C".
void locale_charset(char *out, size_t cap) {
  const char *vars[] = {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG"};
  const char *value = nullptr;
  for (const char *v : vars) {
    value = ZYN_getenv(v);
    // The first variable that yields a value ends the search even if that value is empty, and an
    // empty value then selects ASCII.
    if (value) break;
  }
  if (!value || !*value || strcmp(value, "C") == 0) {
    ZYN_strlcpy(out, "ASCII", cap);
    return;
  }
  // "de_DE.ISO-8859-1@euro" gives "ISO-8859-1". Without a period the value is taken from its
  // start, so "en_US" stays "en_US", which lookup() does not know.
  const char *dot = strchr(value, '.');
  if (dot) value = dot + 1;
  size_t n = 0;
  while (value[n] && value[n] != '@' && n + 1 < cap && n < 63) {
    out[n] = value[n];
    ++n;
  }
  out[n] = '\0';
}

// The bytes FE FF read as 0xFEFF when big is set and as 0xFFFE otherwise.
inline uint32_t get16(const uint8_t *p, bool big) {
  return big ? (uint32_t{p[0]} << 8 | p[1]) : (uint32_t{p[1]} << 8 | p[0]);
}
inline uint32_t get32(const uint8_t *p, bool big) {
  return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
             : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}
inline void put16(uint8_t *p, uint32_t v, bool big) {
  p[big ? 0 : 1] = static_cast<uint8_t>(v >> 8);
  p[big ? 1 : 0] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t *p, uint32_t v, bool big) {
  // i counts from the least significant byte, which lands at offset 3 in big-endian order and at
  // offset 0 in little-endian order.
  for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
// UCS-2 and UCS-4 use the machine's own byte order, with no search for a mark on input and none
// written on output.
constexpr bool kMachineBig = true;
#else
constexpr bool kMachineBig = false;
#endif

// Zero is free for this meaning because a decoded character consumes at least one byte;
// utf8_decode returns the same 0 in that case.
constexpr size_t kNeedMore = 0;

// Decodes one character; the number of bytes consumed, or kNeedMore when
// the input ends inside the character.
size_t decode(Encoding enc, const uint8_t *s, size_t len, uint32_t *cp) {
  switch (enc) {
    // The top bit is dropped rather than rejected, so byte 0xE9 decodes as 0x69, the letter i.
    case kASCII:
      *cp = s[0] & 0x7F;
      return 1;
    case kLatin1:
      *cp = s[0];
      return 1;
    case kUTF8:
      return zyn::core::utf8_decode(s, len, cp);
    case kUTF16BE:
    case kUTF16LE: {
      bool big = enc == kUTF16BE;
      if (len < 2) return kNeedMore;
      uint32_t w1 = get16(s, big);
      if (w1 < 0xD800 || w1 > 0xDFFF) {
        *cp = w1;
        return 2;
      }
      if (w1 >= 0xDC00) {  // a lone low surrogate
        *cp = kReplacement;
        return 2;
      }
      // A high surrogate at the very end of the input may still get its partner, so it is reported
      // as incomplete instead of being replaced.
      if (len < 4) return kNeedMore;
      uint32_t w2 = get16(s + 2, big);
      if (w2 < 0xDC00 || w2 > 0xDFFF) {
        // Not a pair: only the high surrogate is replaced; the next unit is
        // a character of its own.
        *cp = kReplacement;
        return 2;
      }
      *cp = (((w1 & 0x3FF) << 10) | (w2 & 0x3FF)) + 0x10000;
      // D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, and adding 0x10000 makes U+1F600.
      return 4;
    }
    case kUTF32BE:
    case kUTF32LE:
      // The value is passed on without a range check; encode() replaces what the target cannot
      // hold.
      if (len < 4) return kNeedMore;
      *cp = get32(s, enc == kUTF32BE);
      return 4;
    case kUCS2:
      if (len < 2) return kNeedMore;
      *cp = get16(s, kMachineBig);
      return 2;
    case kUCS4:
      if (len < 4) return kNeedMore;
      *cp = get32(s, kMachineBig);
      return 4;
    default:
      *cp = kReplacement;
      return 1;
  }
}

// Encodes one code point; the number of bytes written, or 0 when it does not
// fit in `room`.
size_t encode(Encoding enc, uint32_t c, uint8_t *d, size_t room) {
  switch (enc) {
    case kASCII:
      if (room < 1) return 0;
      // ASCII and Latin-1 have no U+FFFD, so '?' stands in for it, and malformed input also ends
      // up as '?' here.
      d[0] = c > 127 ? '?' : static_cast<uint8_t>(c);
      return 1;
    case kLatin1:
      if (room < 1) return 0;
      d[0] = c > 255 ? '?' : static_cast<uint8_t>(c);
      return 1;
    case kUTF8:
      // Surrogate code points have no UTF-8 form.
      if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
      if (c < 0x80) {
        if (room < 1) return 0;
        d[0] = static_cast<uint8_t>(c);
        return 1;
      }
      if (c < 0x800) {
        if (room < 2) return 0;
        d[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        d[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 2;
      }
      if (c < 0x10000) {
        if (room < 3) return 0;
        // U+20AC becomes E2 82 AC: the top 4 bits go into the lead byte and two groups of 6 bits
        // follow.
        d[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        d[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        d[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 3;
      }
      if (room < 4) return 0;
      d[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
      d[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
      d[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
      d[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
      return 4;
    case kUTF16BE:
    case kUTF16LE: {
      bool big = enc == kUTF16BE;
      if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
      if (c < 0x10000) {
        if (room < 2) return 0;
        put16(d, c, big);
        return 2;
      }
      if (room < 4) return 0;
      // The reverse of the pairing in decode(): U+1F600 less 0x10000 is 0xF600, whose upper ten
      // bits give D83D and lower ten DE00.
      put16(d, 0xD800 | ((c - 0x10000) >> 10), big);
      put16(d + 2, 0xDC00 | ((c - 0x10000) & 0x3FF), big);
      return 4;
    }
    case kUTF32BE:
    case kUTF32LE:
      if (room < 4) return 0;
      if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
      put32(d, c, enc == kUTF32BE);
      return 4;
    case kUCS2:
      if (room < 2) return 0;
      // UCS-2 has no surrogate pairs, so code points above U+FFFF are replaced instead of being
      // split.
      if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
      put16(d, c, kMachineBig);
      return 2;
    case kUCS4:
      if (room < 4) return 0;
      // More lenient than UTF-32: surrogates and values above 0x10FFFF pass unchanged, and only a
      // set top bit causes replacement.
      if (c & 0x80000000u) c = kReplacement;
      put32(d, c, kMachineBig);
      return 4;
    // ZYN_iconv settles plain UTF-16 and UTF-32 to a byte order before it encodes text, so they do
    // not arrive here.
    default:
      return 0;
  }
}

}  // namespace

struct ZYN_iconv_s {
  Encoding src;
  Encoding dst;
};

namespace zyn::core {

// The lead byte gives the number of continuation bytes and the first bits of the code point, and
// each continuation byte adds six more. E2 82 AC starts with 2, grows to 0x82 and then to 0x20AC,
// consuming 3 bytes. The first byte is read without a look at len, so len must be at least 1.
size_t utf8_decode(const uint8_t *s, size_t len, uint32_t *cp) {
  uint8_t lead = s[0];
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  }
  size_t extra;
  uint32_t c;
  if (lead >= 0xC0 && lead <= 0xDF) {
    extra = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF7) {
    extra = 3;
    c = lead & 0x07;
  } else if (lead >= 0xF8 && lead <= 0xFB) {
    extra = 4;
    c = lead & 0x03;
  } else if (lead >= 0xFC && lead <= 0xFD) {
    extra = 5;
    c = lead & 0x01;
  } else {
    // A stray continuation byte, or FE / FF.
    *cp = kReplacement;
    return 1;
  }
  // A byte that cannot continue the sequence ends it with a replacement,
  // even when the input is too short for the whole sequence.
  size_t i = 1;
  for (; i <= extra && i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      *cp = kReplacement;
      // The offending byte is not consumed and is decoded next as a character of its own: E2 41
      // gives U+FFFD and then the letter A.
      return i;
    }
    c = (c << 6) | (s[i] & 0x3F);
  }
  if (i <= extra) return 0;  // the input ends inside the character
  // The shortest form only: U+0080 needs 2 bytes, U+0800 3, U+10000 4; five
  // and six byte forms never give a valid code point.
  static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000, 0x110000, 0x110000};
  // An overlong form is consumed whole and gives a single replacement: C0 80 yields 0, which is
  // below the two-byte minimum of 0x80.
  if (c < kMinimum[extra] || extra > 3 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE ||
      c == 0xFFFF)
    c = kReplacement;
  *cp = c;
  return extra + 1;
}

}  // namespace zyn::core

// A null or empty name stands for the locale's character set. An unknown name and a failed
// allocation both return ZYN_ICONV_INVALID; any other result is released with ZYN_iconv_close.
extern "C" ZYN_iconv_t ZYN_iconv_open(const char *tocode, const char *fromcode) {
  char to_locale[64], from_locale[64];
  if (!tocode || !*tocode) {
    locale_charset(to_locale, sizeof to_locale);
    tocode = to_locale;
  }
  if (!fromcode || !*fromcode) {
    locale_charset(from_locale, sizeof from_locale);
    fromcode = from_locale;
  }
  Encoding src = lookup(fromcode), dst = lookup(tocode);
  if (src == kUnknown || dst == kUnknown) return ZYN_ICONV_INVALID;
  ZYN_iconv_s *cd = new (std::nothrow) ZYN_iconv_s{src, dst};
  if (!cd) return ZYN_ICONV_INVALID;
  return cd;
}

extern "C" int ZYN_iconv_close(ZYN_iconv_t cd) {
  if (cd && cd != ZYN_ICONV_INVALID) delete cd;
  return 0;
}

// Returns the number of characters converted by this call, replaced ones included. The caller's
// pointers and counts are updated after each whole character, so after ZYN_ICONV_E2BIG or
// ZYN_ICONV_EINVAL they show exactly where to go on with more room or more input.
extern "C" size_t ZYN_iconv(ZYN_iconv_t cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                            size_t *outbytesleft) {
  if (!cd || cd == ZYN_ICONV_INVALID) return ZYN_ICONV_ERROR;
  // Returns before the descriptor is touched, so empty input neither settles a byte order nor
  // writes a mark.
  if (!inbuf || !*inbuf || !inbytesleft || !*inbytesleft) return 0;
  if (!outbuf || !*outbuf || !outbytesleft || !*outbytesleft) return ZYN_ICONV_E2BIG;

  const uint8_t *src = reinterpret_cast<const uint8_t *>(*inbuf);
  size_t srclen = *inbytesleft;
  uint8_t *dst = reinterpret_cast<uint8_t *>(*outbuf);
  size_t dstlen = *outbytesleft;

  // Byte order from a mark anywhere in the input; little-endian without one.
  if (cd->src == kUTF16) {
    Encoding order = kUTF16LE;
    for (size_t i = 0; i + 2 <= srclen; i += 2) {
      if (src[i] == 0xFF && src[i + 1] == 0xFE) break;
      if (src[i] == 0xFE && src[i + 1] == 0xFF) {
        order = kUTF16BE;
        break;
      }
    }
    // Later calls keep this order and search no further. The mark itself is not removed; it is
    // converted like any other character, as U+FEFF.
    cd->src = order;
  } else if (cd->src == kUTF32) {
    Encoding order = kUTF32LE;
    for (size_t i = 0; i + 4 <= srclen; i += 4) {
      if (src[i] == 0xFF && src[i + 1] == 0xFE && src[i + 2] == 0 && src[i + 3] == 0) break;
      if (src[i] == 0 && src[i + 1] == 0 && src[i + 2] == 0xFE && src[i + 3] == 0xFF) {
        order = kUTF32BE;
        break;
      }
    }
    cd->src = order;
  }
  // Output in the byte-order-marked forms starts with the mark, little-endian.
  if (cd->dst == kUTF16 || cd->dst == kUTF32) {
    Encoding le = cd->dst == kUTF16 ? kUTF16LE : kUTF32LE;
    size_t n = encode(le, 0xFEFF, dst, dstlen);
    // The descriptor still holds the unmarked form at this point, so a retry with more room writes
    // the mark then.
    if (!n) return ZYN_ICONV_E2BIG;
    dst += n;
    dstlen -= n;
    // Settling the order here is what keeps the mark from being written again by the next call.
    cd->dst = le;
    *outbuf = reinterpret_cast<char *>(dst);
    *outbytesleft = dstlen;
  }

  size_t total = 0;
  while (srclen > 0) {
    uint32_t cp;
    size_t used = decode(cd->src, src, srclen, &cp);
    if (used == kNeedMore) return ZYN_ICONV_EINVAL;
    size_t put = encode(cd->dst, cp, dst, dstlen);
    // Nothing has moved for this character yet, so it is decoded again on the next call and not
    // lost.
    if (!put) return ZYN_ICONV_E2BIG;
    src += used;
    srclen -= used;
    dst += put;
    dstlen -= put;
    *inbuf = reinterpret_cast<const char *>(src);
    *inbytesleft = srclen;
    *outbuf = reinterpret_cast<char *>(dst);
    *outbytesleft = dstlen;
    ++total;
  }
  return total;
}

// Converts the whole input into a malloc'ed buffer that passes to the caller. Input that ends
// inside a character stops the conversion, and the text converted up to there is returned. Null
// means that an encoding is unknown or memory ran out.
extern "C" char *ZYN_iconv_string(const char *tocode, const char *fromcode, const char *inbuf,
                                  size_t inbytesleft) {
  ZYN_iconv_t cd = ZYN_iconv_open(tocode, fromcode);
  if (cd == ZYN_ICONV_INVALID) {
    // Covers a locale whose character set is not in the table: the names left open become UTF-8.
    // An unknown name given by the caller fails here again.
    cd = ZYN_iconv_open((!tocode || !*tocode) ? "UTF-8" : tocode, (!fromcode || !*fromcode) ? "UTF-8" : fromcode);
    if (cd == ZYN_ICONV_INVALID) return nullptr;
  }
  // Four zero bytes are kept free behind the output at all times, so the
  // result is terminated in every encoding.
  constexpr size_t kTerminator = 4;
  size_t cap = (inbytesleft > 4 ? inbytesleft : 4) + kTerminator;
  char *buf = static_cast<char *>(malloc(cap));
  if (!buf) {
    ZYN_iconv_close(cd);
    return nullptr;
  }
  memset(buf, 0, cap);
  char *out = buf;
  size_t outleft = cap - kTerminator;
  const char *in = inbuf;
  size_t inleft = inbytesleft;
  while (inleft > 0) {
    size_t r = ZYN_iconv(cd, &in, &inleft, &out, &outleft);
    if (r == ZYN_ICONV_E2BIG) {
      // Kept as an offset because realloc may move the block and leave out pointing into the old
      // one.
      size_t used = static_cast<size_t>(out - buf);
      size_t ncap = cap * 2;
      char *nb = static_cast<char *>(realloc(buf, ncap));
      if (!nb) {
        free(buf);
        ZYN_iconv_close(cd);
        return nullptr;
      }
      // realloc does not clear the added part, and the terminator relies on everything behind the
      // output being zero.
      memset(nb + used, 0, ncap - used);
      buf = nb;
      out = buf + used;
      // With 10 input bytes cap starts at 14 with 10 usable; one doubling makes it 28 with 24
      // usable, less what is already written.
      outleft = ncap - used - kTerminator;
      cap = ncap;
      continue;
    }
    if (r == ZYN_ICONV_EINVAL || r == ZYN_ICONV_ERROR) break;
  }
  ZYN_iconv_close(cd);
  return buf;
}
