// Memory wrappers used for every allocation of the library, and checked
// size arithmetic.
#include <cstdlib>
#include <cstring>

#include "tagrim/tiffint.h"

extern "C" {

tdata_t _TIFFmalloc(tsize_t s) {
  // Turned away before the cast, because a negative size would become a huge size_t.
  if (s <= 0) return nullptr;
  return std::malloc((size_t)s);
}
tdata_t _TIFFrealloc(tdata_t p, tsize_t s) {
  // Unlike some realloc(p, 0) behaviour, the block p is left allocated here and still belongs to
  // the caller.
  if (s <= 0) return nullptr;
  return std::realloc(p, (size_t)s);
}
void _TIFFfree(tdata_t p) { std::free(p); }
void _TIFFmemset(tdata_t p, int v, tsize_t c) {
  if (c > 0) std::memset(p, v, (size_t)c);
}
void _TIFFmemcpy(tdata_t d, const void *s, tsize_t c) {
  if (c > 0) std::memcpy(d, s, (size_t)c);
}
int _TIFFmemcmp(const void *a, const void *b, tsize_t c) {
  if (c <= 0) return 0;
  return std::memcmp(a, b, (size_t)c);
}

}  // extern "C"

uint32_t _TIFFMultiply32(TIFF *tif, uint32_t a, uint32_t b, const char *where) {
  uint64_t r = (uint64_t)a * b;
  // The 64-bit product cannot wrap: 0x10000 * 0x10000 gives 0x100000000, which is reported and
  // returned as 0. A zero factor also returns 0, but without a message.
  if (r > 0xFFFFFFFFu) {
    TIFFErrorExt(tif ? tif->client_data : nullptr, tif ? tif->name : "", "Integer overflow in %s",
                 where);
    return 0;
  }
  return (uint32_t)r;
}

uint32_t _TIFFAdd32(TIFF *tif, uint32_t a, uint32_t b, const char *where) {
  uint32_t r = a + b;
  // An unsigned sum that wraps ends up below either operand: 0xFFFFFFFF + 2 gives 1.
  if (r < a) {
    TIFFErrorExt(tif ? tif->client_data : nullptr, tif ? tif->name : "", "Integer overflow in %s",
                 where);
    return 0;
  }
  return r;
}

void *_TIFFCheckRealloc(TIFF *tif, void *p, size_t n, size_t s, const char *what) {
  void *cp = nullptr;
  // Dividing avoids overflowing n * s; with s = 4 the largest n is 536870911. On failure p is not
  // freed.
  if (n != 0 && s != 0 && n <= (size_t)INT32_MAX / s)
    cp = _TIFFrealloc(p, (tsize_t)(n * s));
  if (cp == nullptr)
    TIFFErrorExt(tif->client_data, tif->name, "No space %s", what);
  return cp;
}

void *_TIFFCheckMalloc(TIFF *tif, size_t n, size_t s, const char *what) {
  return _TIFFCheckRealloc(tif, nullptr, n, s, what);
}
