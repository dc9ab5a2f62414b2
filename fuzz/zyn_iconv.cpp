// Text converter on arbitrary input: piecewise conversion through small
// output buffers, and the whole-string call, for any encoding pair.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "zyn/zyn_core.h"

static const char *const kNames[] = {"ASCII",    "ISO-8859-1", "UTF-8",    "UTF-16", "UTF-16BE", "UTF-16LE",
                                     "UTF-32",   "UTF-32BE",   "UTF-32LE", "UCS-2",  "UCS-4"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3 || size > 8192) return 0;
  const char *from = kNames[data[0] % 11];
  const char *to = kNames[data[1] % 11];
  size_t chunk = 4 + data[2] % 29;
  const char *text = reinterpret_cast<const char *>(data + 3);
  size_t len = size - 3;

  ZYN_iconv_t cd = ZYN_iconv_open(to, from);
  if (cd == ZYN_ICONV_INVALID) __builtin_trap();
  const char *in = text;
  size_t inleft = len;
  char buf[32];
  // Every call either finishes, stops at a cut character, or makes room by
  // emptying the buffer; each character needs at most 4 bytes.
  for (size_t rounds = 0; inleft > 0; ++rounds) {
    if (rounds > len + 2) __builtin_trap();
    char *out = buf;
    size_t outleft = chunk;
    const char *before = in;
    size_t r = ZYN_iconv(cd, &in, &inleft, &out, &outleft);
    if (in < before || in > text + len || static_cast<size_t>(in - text) + inleft != len) __builtin_trap();
    if (out < buf || out > buf + chunk || static_cast<size_t>(out - buf) + outleft != chunk) __builtin_trap();
    if (r == ZYN_ICONV_EINVAL) {
      if (inleft == 0 || inleft > 5) __builtin_trap();
      break;
    }
    if (r != ZYN_ICONV_E2BIG && inleft != 0) __builtin_trap();
  }
  ZYN_iconv_close(cd);

  char *s = ZYN_iconv_string(to, from, text, len);
  if (!s) __builtin_trap();
  // Reading the terminator must stay inside the allocation.
  size_t n = 0;
  while (s[n] || s[n + 1] || s[n + 2] || s[n + 3]) ++n;
  (void)n;
  free(s);
  return 0;
}
