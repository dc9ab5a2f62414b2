// String utilities and the number formatter used across zyn.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "zyn/zyn_core.h"

namespace {

// Indexed by digit value, which is why radixes stop at 36.
const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Output cursor that never writes past the room it was given.
struct Out {
  char *p;
  size_t left;  // characters that may still be written (terminator excluded)
  // Characters beyond the room are dropped silently, so callers need no length checks of their
  // own.
  void put(char c) {
    if (left) {
      *p++ = c;
      --left;
    }
  }
  void put(const char *s) {
    while (*s && left) {
      *p++ = *s++;
      --left;
    }
  }
};

// Digits of v in radix (2..36), most significant first; lower turns the
// letters to lower case.
void put_unsigned(Out &o, uint64_t v, unsigned radix, bool lower) {
  // Radix 2 is the longest case, with 64 digits for a 64-bit value.
  char tmp[65];
  int n = 0;
  // The body runs once even for 0, which therefore prints as "0".
  do {
    char d = kDigits[v % radix];
    if (lower && d >= 'A') d = static_cast<char>(d - 'A' + 'a');
    tmp[n++] = d;
    v /= radix;
  } while (v);
  while (n) o.put(tmp[--n]);
}

void put_signed(Out &o, int64_t v) {
  if (v < 0) {
    o.put('-');
    // Negated as unsigned, so the lowest int64_t value, which has no positive counterpart, still
    // gives its right magnitude.
    put_unsigned(o, 0 - static_cast<uint64_t>(v), 10, false);
  } else {
    put_unsigned(o, static_cast<uint64_t>(v), 10, false);
  }
}

void put_double(Out &o, double v) {
  if (isnan(v)) {
    o.put("nan");
    return;
  }
  // Catches negative zero too, which prints without a sign.
  if (v == 0) {
    o.put('0');
    return;
  }
  if (v < 0) {
    o.put('-');
    v = -v;
  }
  if (isinf(v)) {
    o.put("inf");
    return;
  }
  // Eight fraction digits at most, rounded, without trailing zeros.
  double ip = floor(v);
  double frac = v - ip;
  uint64_t frac8 = static_cast<uint64_t>(frac * 1e8 + 0.5);
  // Rounding can carry into the integer part: 0.999999999 gives 100000000 here, so the fraction
  // becomes 0, the integer part 1, and "1" is printed.
  if (frac8 >= 100000000u) {
    frac8 = 0;
    ip += 1.0;
  }
  // The bound is 2 to the power 64; casting anything from there up to uint64_t would be undefined.
  if (ip < 18446744073709551616.0) {
    put_unsigned(o, static_cast<uint64_t>(ip), 10, false);
  } else {
    // Beyond 64 bits: the digits of the integer part, one at a time.
    int exp10 = static_cast<int>(floor(log10(ip)));
    // Ample room, as the largest double has 309 integer digits.
    char tmp[400];
    int n = 0;
    double x = ip;
    for (int k = 0; k <= exp10 && n < static_cast<int>(sizeof tmp); ++k) {
      double q = floor(x / 10.0);
      int d = static_cast<int>(x - q * 10.0);
      // Dividing by 10 rounds at these sizes, so the difference may fall outside 0 to 9; the clamp
      // keeps each character a digit.
      if (d < 0) d = 0;
      if (d > 9) d = 9;
      tmp[n++] = static_cast<char>('0' + d);
      x = q;
    }
    while (n) o.put(tmp[--n]);
  }
  if (frac8 && o.left) {
    char digits[9];
    // All eight places are filled, which keeps leading zeros. For 0.05, frac8 is 5000000, the
    // digits are "05000000", and trimming leaves "05".
    for (int k = 7; k >= 0; --k) {
      digits[k] = static_cast<char>('0' + frac8 % 10);
      frac8 /= 10;
    }
    int len = 8;
    while (len > 0 && digits[len - 1] == '0') --len;
    digits[len] = '\0';
    o.put('.');
    o.put(digits);
  }
}

// The length comes from the formatter's modifier parsing: 0 for none, 1 for one l, 2 for ll or
// I64, 3 for z, j or t. The list is taken by reference so that each fetch advances the caller's
// copy.
int64_t arg_signed(va_list &ap, int length) {
  switch (length) {
    case 0: return va_arg(ap, int);
    case 1: return va_arg(ap, long);
    case 2: return va_arg(ap, long long);
    default: return static_cast<int64_t>(va_arg(ap, intptr_t));
  }
}

uint64_t arg_unsigned(va_list &ap, int length) {
  switch (length) {
    case 0: return va_arg(ap, unsigned int);
    case 1: return va_arg(ap, unsigned long);
    case 2: return va_arg(ap, unsigned long long);
    default: return static_cast<uint64_t>(va_arg(ap, uintptr_t));
  }
}

}  // namespace

// Returns the full length of src, so a result of size or more means the copy was cut: "hello" into
// 4 bytes stores "hel" and returns 5. With size 0 nothing is written.
extern "C" size_t ZYN_strlcpy(char *dst, const char *src, size_t size) {
  size_t srclen = strlen(src);
  if (size > 0) {
    size_t n = srclen < size - 1 ? srclen : size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
  }
  return srclen;
}

// Here size is the whole buffer, not the room left. Appending "cdef" to "ab" with size 5 stores
// "abcd" and returns 6. If dst has no terminator within size, it is left unchanged.
extern "C" size_t ZYN_strlcat(char *dst, const char *src, size_t size) {
  size_t dstlen = 0;
  while (dstlen < size && dst[dstlen]) ++dstlen;
  size_t srclen = strlen(src);
  if (dstlen < size) ZYN_strlcpy(dst + dstlen, src, size - dstlen);
  return dstlen + srclen;
}

// The copy comes from malloc and belongs to the caller; null means the allocation failed.
extern "C" char *ZYN_strdup(const char *s) {
  size_t n = strlen(s) + 1;
  char *d = static_cast<char *>(malloc(n));
  if (d) memcpy(d, s, n);
  return d;
}

// Copies from the last byte to the first, so overlapping blocks work when dst lies above src.
extern "C" void *ZYN_revcpy(void *dst, const void *src, size_t len) {
  char *d = static_cast<char *>(dst) + len;
  const char *s = static_cast<const char *>(src) + len;
  while (len--) *--d = *--s;
  return dst;
}

extern "C" char *ZYN_ulltoa(uint64_t value, char *buf, int radix) {
  if (radix < 2 || radix > 36) {
    buf[0] = '\0';
    return buf;
  }
  // The bound does not measure the caller's buffer, which must hold the digits and a terminator:
  // up to 65 bytes in radix 2.
  Out o{buf, 66};
  put_unsigned(o, value, static_cast<unsigned>(radix), false);
  *o.p = '\0';
  return buf;
}

extern "C" char *ZYN_lltoa(int64_t value, char *buf, int radix) {
  if (radix < 2 || radix > 36) {
    buf[0] = '\0';
    return buf;
  }
  // The sign adds one character, so radix 2 can need 66 bytes with the terminator.
  Out o{buf, 66};
  if (value < 0) {
    o.put('-');
    put_unsigned(o, 0 - static_cast<uint64_t>(value), static_cast<unsigned>(radix), false);
  } else {
    put_unsigned(o, static_cast<uint64_t>(value), static_cast<unsigned>(radix), false);
  }
  *o.p = '\0';
  return buf;
}

extern "C" uint64_t ZYN_strtoull(const char *text, char **end, int radix) {
  const char *p = text;
  // Radix 0 picks 16 only when something follows a lower-case "0x": "0x1F" gives 31, while a bare
  // "0x" is read as decimal 0 and stops at the x.
  if (radix == 0) radix = (strlen(text) >= 3 && text[0] == '0' && text[1] == 'x') ? 16 : 10;
  if (radix == 16 && p[0] == '0' && p[1] == 'x') p += 2;
  uint64_t v = 0;
  for (;; ++p) {
    unsigned d;
    if (*p >= '0' && *p <= '9')
      d = static_cast<unsigned>(*p - '0');
    else if (radix == 16 && *p >= 'a' && *p <= 'f')
      d = static_cast<unsigned>(*p - 'a' + 10);
    else if (radix == 16 && *p >= 'A' && *p <= 'F')
      d = static_cast<unsigned>(*p - 'A' + 10);
    else
      break;
    // There is no overflow check; a value too large wraps modulo 2 to the power 64.
    v = v * static_cast<uint64_t>(radix) + d;
  }
  if (end) *end = const_cast<char *>(p);
  return v;
}

// Returns the number of characters stored, not the length the full text would have had as the
// standard function does. "abcdef" with size 4 stores "abc" and returns 3.
extern "C" int ZYN_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) {
  if (size == 0 || !buf) return 0;
  Out o{buf, size - 1};
  if (!fmt) fmt = "";
  va_list args;
  // Working on a copy leaves the caller's list alone, and gives the helpers a real va_list to
  // refer to even where that type is an array.
  va_copy(args, ap);
  while (*fmt && o.left) {
    if (*fmt != '%') {
      o.put(*fmt++);
      continue;
    }
    // Width and precision digits are skipped without effect, so "%05d" prints 42 as "42".
    ++fmt;
    while (*fmt == '.' || (*fmt >= '0' && *fmt <= '9')) ++fmt;
    int length = 0;
    for (;;) {
      // Needs no length of its own, since short and char arguments are promoted to int when
      // passed.
      if (*fmt == 'h') {
        ++fmt;
      } else if (*fmt == 'l') {
        if (length < 2) ++length;
        ++fmt;
      } else if (fmt[0] == 'I' && fmt[1] == '6' && fmt[2] == '4') {
        length = 2;
        fmt += 3;
      } else if (*fmt == 'z' || *fmt == 'j' || *fmt == 't') {
        length = 3;
        ++fmt;
      } else {
        break;
      }
    }
    char c = *fmt;
    // The format ended inside a conversion, so no argument is fetched for it.
    if (!c) break;
    ++fmt;
    switch (c) {
      case '%': o.put('%'); break;
      case 'c': o.put(static_cast<char>(va_arg(args, int))); break;
      case 'd':
      case 'i': put_signed(o, arg_signed(args, length)); break;
      case 'u': put_unsigned(o, arg_unsigned(args, length), 10, false); break;
      case 'o': put_unsigned(o, arg_unsigned(args, length), 8, false); break;
      case 'x': put_unsigned(o, arg_unsigned(args, length), 16, true); break;
      case 'X': put_unsigned(o, arg_unsigned(args, length), 16, false); break;
      case 'p':
        put_unsigned(o, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(va_arg(args, void *))), 16, true);
        break;
      case 's': {
        const char *s = va_arg(args, const char *);
        o.put(s ? s : "(null)");
        break;
      }
      case 'f': put_double(o, va_arg(args, double)); break;
      // The argument must still be fetched, or the next conversion would read this one's value.
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': (void)va_arg(args, double); break;  // taken, not printed
      case 'n': (void)va_arg(args, void *); break;   // never written through
      default: break;  // not supported: the conversion prints nothing
    }
  }
  va_end(args);
  *o.p = '\0';
  return static_cast<int>(o.p - buf);
}

extern "C" int ZYN_snprintf(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = ZYN_vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}
