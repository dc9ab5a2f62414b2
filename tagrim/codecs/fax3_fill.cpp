// The default fill operation of the fax decoders: runs of alternating
// colour, white first, become a row of bits (white 0, black 1).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tagrim/codecs/fax3.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define TAGRIM_FAX_X86 1
#define TAGRIM_PCLMUL __attribute__((target("pclmul")))
#include <immintrin.h>
#endif

namespace {

// Sets bits [x, x + n) of the row, most significant bit first.
inline void set_black(unsigned char *row, uint32_t x, uint32_t n) {
  if (n == 0) return;
  unsigned char *p = row + (x >> 3);
  const uint32_t bit = x & 7;
  if (bit + n <= 8) {
    *p |= (unsigned char)((0xFFu >> bit) & ~(0xFFu >> (bit + n)));
    return;
  }
  if (bit) {
    *p++ |= (unsigned char)(0xFFu >> bit);
    n -= 8 - bit;
  }
  // Whole bytes: runs are mostly short, so eight at a time by hand rather
  // than a call for each.
  uint32_t bytes = n >> 3;
  static const uint64_t ones = ~uint64_t{0};
  for (; bytes >= 8; bytes -= 8, p += 8) std::memcpy(p, &ones, 8);
  for (; bytes > 0; --bytes) *p++ = 0xFF;
  if (n & 7) *p |= (unsigned char)~(0xFFu >> (n & 7));
}

}  // namespace

void _TIFFFaxFillRuns(unsigned char *row, uint32_t *runs, uint32_t *erun, uint32_t width) {
  std::memset(row, 0, (width + 7) / 8);
  uint32_t x = 0;
  for (uint32_t *p = runs; p < erun && x < width; p += 2) {
    x += std::min(*p, width - x);  // white
    if (p + 1 == erun) break;
    const uint32_t black = std::min(p[1], width - x);
    set_black(row, x, black);
    x += black;
  }
}

void _TIFFFaxFillEndsScalar(unsigned char *row, const uint32_t *ends, uint32_t n, uint32_t width) {
  std::memset(row, 0, (width + 7) / 8);
  uint32_t x = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t e = std::min(ends[i], width);
    if (i & 1) set_black(row, x, e - x);
    x = e;
  }
}

namespace {

// Pixel i of the word (from the top bit) becomes the parity of the marks
// at 0..i.
inline uint64_t running_parity(uint64_t v) {
  v ^= v >> 1;
  v ^= v >> 2;
  v ^= v >> 4;
  v ^= v >> 8;
  v ^= v >> 16;
  v ^= v >> 32;
  return v;
}

inline uint64_t mark_bit(uint32_t x) { return (uint64_t)1 << (63 - (x & 63)); }

}  // namespace

void _TIFFFaxEndsToWords(uint64_t *words, const uint32_t *ends, uint32_t n, uint32_t width) {
  // Each run ends where the next colour starts: a mark at every end but
  // those at or past the width (two marks at one place cancel, as an empty
  // run does). A last run that is white needs no mark at its end: the row
  // stays white after it. Consecutive marks go to four sets of words in
  // turn, so that marks in one word do not wait for each other, for up to
  // 64 words at a time.
  constexpr uint32_t kWords = 64;
  uint64_t sets[3][kWords];
  const uint32_t nwords = (width + 63) / 64;
  const uint32_t marked = n & ~1u;
  uint64_t colour = 0;  // all ones while black
  uint32_t i = 0;
  for (uint32_t w0 = 0; w0 < nwords; w0 += kWords) {
    const uint32_t cw = std::min(kWords, nwords - w0);
    uint64_t *out = words + w0;
    std::memset(out, 0, cw * sizeof(uint64_t));
    for (auto &set : sets) std::memset(set, 0, cw * sizeof(uint64_t));
    const uint32_t limit = std::min(width, (w0 + cw) * 64);  // marks below it fall here
    const uint32_t base = w0 * 64;
    for (; i + 4 <= marked && ends[i + 3] < limit; i += 4) {
      out[(ends[i] - base) >> 6] ^= mark_bit(ends[i]);
      sets[0][(ends[i + 1] - base) >> 6] ^= mark_bit(ends[i + 1]);
      sets[1][(ends[i + 2] - base) >> 6] ^= mark_bit(ends[i + 2]);
      sets[2][(ends[i + 3] - base) >> 6] ^= mark_bit(ends[i + 3]);
    }
    for (; i < marked && ends[i] < limit; ++i) out[(ends[i] - base) >> 6] ^= mark_bit(ends[i]);
    for (uint32_t k = 0; k < cw; ++k) {
      const uint64_t v = running_parity(out[k] ^ sets[0][k] ^ sets[1][k] ^ sets[2][k]) ^ colour;
      colour = (uint64_t)0 - (v & 1);
      out[k] = v;
    }
  }
}

void _TIFFFaxApplyChangesScalar(uint64_t *words, uint64_t *changes, uint32_t nwords) {
  uint64_t odd = 0;  // 1 while the marks before the word are odd
  for (uint32_t k = 0; k < nwords; ++k) {
    const uint64_t p = running_parity(changes[k]);
    words[k] ^= p ^ ((uint64_t)0 - odd);
    odd ^= p & 1;
    changes[k] = 0;
  }
}

#if TAGRIM_FAX_X86

namespace {

// The running parity as a carry-less product: bit 63 + i of the marks
// times all ones is the parity of marks i..63.
TAGRIM_PCLMUL void apply_changes_clmul(uint64_t *words, uint64_t *changes, uint32_t nwords) {
  const __m128i ones = _mm_set1_epi64x(-1);
  uint64_t odd = 0;  // 1 while the marks before the word are odd
  for (uint32_t k = 0; k < nwords; ++k) {
    const __m128i m = _mm_clmulepi64_si128(_mm_cvtsi64_si128((long long)changes[k]), ones, 0x00);
    const uint64_t lo = (uint64_t)_mm_cvtsi128_si64(m), hi = (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(m, m));
    const uint64_t p = (hi << 1) | (lo >> 63);
    words[k] ^= p ^ ((uint64_t)0 - odd);
    odd ^= p & 1;
    changes[k] = 0;
  }
}

bool has_pclmul() {
  __builtin_cpu_init();  // this may run before the run time's own start-up
  return __builtin_cpu_supports("pclmul");
}

}  // namespace

#endif

FaxApplyChangesFunc _TIFFFaxApplyChangesClmul() {
#if TAGRIM_FAX_X86
  static const bool ok = has_pclmul();
  return ok ? apply_changes_clmul : nullptr;
#else
  return nullptr;
#endif
}

void _TIFFFaxApplyChanges(uint64_t *words, uint64_t *changes, uint32_t nwords) {
  static const FaxApplyChangesFunc best =
      _TIFFFaxApplyChangesClmul() ? _TIFFFaxApplyChangesClmul() : _TIFFFaxApplyChangesScalar;
  best(words, changes, nwords);
}

void _TIFFFaxStoreWords(unsigned char *row, const uint64_t *words, uint32_t width) {
  const uint32_t nbytes = (width + 7) / 8;
  const uint32_t full = nbytes / 8;
  for (uint32_t k = 0; k < full; ++k) {
    uint64_t v = words[k];
    if constexpr (!kHostBigEndian) v = __builtin_bswap64(v);
    std::memcpy(row + (size_t)k * 8, &v, 8);
  }
  if (const uint32_t rest = nbytes - full * 8) {
    uint64_t v = words[full];
    if constexpr (!kHostBigEndian) v = __builtin_bswap64(v);
    std::memcpy(row + (size_t)full * 8, &v, rest);
  }
  if (width & 7) row[nbytes - 1] &= (unsigned char)(0xFF00u >> (width & 7));  // pixels past the width
}
