// The encoder allocates while it warms up and then no more: over a long
// encode, the blocks after the first few take no memory from the heap (but
// for an output buffer growing to a new longest packet). The
// count comes from a heap shim in this program (glibc builds without the
// address sanitiser, which keeps the heap to itself).
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "encode_util.h"

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ENC_COUNT_ALLOCATIONS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#undef ENC_COUNT_ALLOCATIONS
#endif
#endif

#ifdef ENC_COUNT_ALLOCATIONS
#include <stdlib.h>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
// counted only while a test turns it on; plain ints, the encoder runs on one thread
int g_counting = 0;
int64_t g_count = 0;
// while counting, the allocation with this number (from 1) fails; 0: none
int64_t g_fail_at = 0;
bool refused() { return g_counting && g_fail_at && g_count == g_fail_at; }
}  // namespace

extern "C" {
void *malloc(size_t n) {
  if (g_counting) g_count++;
  if (refused()) return nullptr;
  return __libc_malloc(n);
}
void *calloc(size_t n, size_t s) {
  if (g_counting) g_count++;
  if (refused()) return nullptr;
  return __libc_calloc(n, s);
}
void *realloc(void *p, size_t n) {
  if (g_counting) g_count++;
  if (refused()) return nullptr;
  return __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }
int posix_memalign(void **out, size_t align, size_t n) {
  if (g_counting) g_count++;
  void *p = __libc_memalign(align, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void *aligned_alloc(size_t align, size_t n) {
  if (g_counting) g_count++;
  return __libc_memalign(align, n);
}
void *memalign(size_t align, size_t n) {
  if (g_counting) g_count++;
  return __libc_memalign(align, n);
}
}

namespace {

struct Counted {
  Counted() { g_counting = 1; }
  ~Counted() { g_counting = 0; }
};

// Allocations inside the encoder's calls, per block taken out; the test's own
// bookkeeping between the calls is not counted.
std::vector<int64_t> allocations_per_block(const enc_test::Pcm &pcm, int32_t rate, bool managed, float quality) {
  std::vector<int64_t> per_block;
  vorbis_info vi;
  vorbis_info_init(&vi);
  int32_t rc = managed ? vorbis_encode_init(&vi, (int32_t)pcm.size(), rate, -1, 128000, -1)
                       : vorbis_encode_init_vbr(&vi, (int32_t)pcm.size(), rate, quality);
  EXPECT_EQ(rc, 0);
  if (rc) return per_block;
  vorbis_dsp_context vd;
  vorbis_block vb;
  vorbis_comment vc;
  EXPECT_EQ(vorbis_analysis_init(&vd, &vi), 0);
  vorbis_block_init(&vd, &vb);
  vorbis_comment_init(&vc);
  ogg_packet h[3];
  EXPECT_EQ(vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]), 0);
  const size_t n = pcm[0].size(), chunk = 1024;
  int64_t pending = 0;
  bool failed = false;
  auto drain = [&]() {
    for (;;) {
      int32_t got;
      {
        Counted c;
        got = vorbis_analysis_blockout(&vd, &vb);
        if (got == 1) {
          failed = failed || vorbis_analysis(&vb, nullptr) != 0 || vorbis_bitrate_addblock(&vb) != 0;
          ogg_packet op;
          while (!failed && vorbis_bitrate_flushpacket(&vd, &op) == 1) {
          }
        }
      }
      if (got != 1 || failed) break;
      per_block.push_back(pending + g_count);
      pending = 0;
      g_count = 0;
    }
  };
  for (size_t at = 0; at < n && !failed; at += chunk) {
    size_t k = std::min(chunk, n - at);
    {
      Counted c;
      float **buf = vorbis_analysis_buffer(&vd, (int32_t)k);
      for (size_t ch = 0; ch < pcm.size(); ch++) memcpy(buf[ch], pcm[ch].data() + at, k * sizeof(float));
      vorbis_analysis_wrote(&vd, (int32_t)k);
    }
    pending += g_count;
    g_count = 0;
    drain();
  }
  EXPECT_FALSE(failed);
  vorbis_comment_clear(&vc);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_info_clear(&vi);
  return per_block;
}

}  // namespace

TEST(EncodeAllocations, NonePerBlockAfterTheFirstFew) {
  struct Case {
    int channels;
    int32_t rate;
    bool managed;
    float quality;
  } cases[] = {{2, 44100, false, 0.5f}, {2, 44100, true, 0.0f}, {1, 16000, false, 0.1f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rate * 10 + c.managed);
    // 30 s of tones with clicks after silence now and then, so that short
    // blocks come and go all through
    enc_test::Pcm pcm = enc_test::tones(c.channels, c.rate, (int64_t)c.rate * 30, 9u);
    for (auto &ch : pcm)
      for (size_t at = (size_t)c.rate; at + 6000 < ch.size(); at += (size_t)c.rate * 3) {
        for (size_t i = at; i < at + 5000; i++) ch[i] = 0.0f;
        ch[at + 5000] = 0.95f;
      }
    std::vector<int64_t> per_block = allocations_per_block(pcm, c.rate, c.managed, c.quality);
    ASSERT_GT(per_block.size(), 200u);
    // after the first tenth only the packet writers may still grow, when a
    // packet comes out longer than all before it: a few blocks at most, and
    // none in the second half
    int64_t warm = 0, later = 0, second_half = 0;
    int32_t growing = 0;
    size_t settle = per_block.size() / 10;
    for (size_t i = 0; i < per_block.size(); i++) {
      (i < settle ? warm : later) += per_block[i];
      if (i >= settle && per_block[i]) growing++;
      if (i >= per_block.size() / 2) second_half += per_block[i];
    }
    printf("blocks %zu: %lld allocations in the first %zu, %lld after in %d blocks\n", per_block.size(),
           (long long)warm, settle, (long long)later, growing);
    EXPECT_LE(growing, 2);
    EXPECT_EQ(second_half, 0);
  }
}

// Every allocation of a whole encode (set-up, headers, blocks) refused in
// turn: the encoder either reports a failure or, where it has another way
// (the transform making tables of its own), writes the very stream it writes
// otherwise; never a success with something left unmade, and never an
// exception out of the library.
// A whole encode with only the encoder's own calls counted (the packets are
// kept outside the count); the first failure ends it.
int32_t encode_counted(const enc_test::Pcm &pcm, int32_t rate, float quality,
                       std::vector<std::vector<unsigned char>> &packets) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  int32_t rc = vorbis_encode_init_vbr(&vi, (int32_t)pcm.size(), rate, quality);
  if (rc) return rc;
  vorbis_dsp_context vd;
  vorbis_block vb;
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  ogg_packet h[3];
  {
    Counted on;
    rc = vorbis_analysis_init(&vd, &vi);
    if (!rc) rc = vorbis_block_init(&vd, &vb);
    if (!rc) rc = vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
  }
  if (rc) {
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return rc ? rc : -1;
  }
  for (const ogg_packet &p : h) packets.emplace_back(p.payload, p.payload + p.size);
  const size_t n = pcm[0].size(), chunk = 4096;
  for (size_t at = 0; at <= n && !rc; at += chunk) {
    const size_t k = at < n ? std::min(chunk, n - at) : 0;
    {
      Counted on;
      if (k) {
        float **buf = vorbis_analysis_buffer(&vd, (int32_t)k);
        if (!buf) rc = -1;
        for (size_t c = 0; c < pcm.size() && !rc; c++) memcpy(buf[c], pcm[c].data() + at, k * sizeof(float));
      }
      if (!rc) rc = vorbis_analysis_wrote(&vd, (int32_t)k);
    }
    int32_t got = 1;
    while (!rc && got == 1) {
      ogg_packet op;
      {
        Counted on;
        got = vorbis_analysis_blockout(&vd, &vb);
        if (got == 1) rc = vorbis_analysis(&vb, nullptr);
        if (got == 1 && !rc) rc = vorbis_bitrate_addblock(&vb);
      }
      while (got == 1 && !rc) {
        int32_t out;
        {
          Counted on;
          out = vorbis_bitrate_flushpacket(&vd, &op);
        }
        if (out != 1) break;
        packets.emplace_back(op.payload, op.payload + op.size);
      }
      if (got < 0) rc = got;
    }
    if (k == 0) break;
  }
  vorbis_comment_clear(&vc);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_info_clear(&vi);
  return rc;
}

// Every allocation of a whole encode (set-up, headers, blocks) refused in
// turn: the encoder either reports a failure or, where it has another way
// (the transform making tables of its own), writes the very stream it writes
// otherwise; never a success with something left unmade, and never an
// exception out of the library.
TEST(EncodeAllocations, EveryRefusedAllocationIsReportedOrMadeGood) {
  const enc_test::Pcm pcm = enc_test::tones(2, 44100, 12000, 5u);
  std::vector<std::vector<unsigned char>> want;
  g_fail_at = 0;
  g_count = 0;
  ASSERT_EQ(encode_counted(pcm, 44100, 0.4f, want), 0);
  const int64_t total = g_count;
  ASSERT_GT(total, 10);
  int64_t reported = 0;
  for (int64_t at = 1; at <= total; at++) {
    SCOPED_TRACE(at);
    std::vector<std::vector<unsigned char>> got;
    g_count = 0;
    g_fail_at = at;
    int32_t rc = -1;
    try {
      rc = encode_counted(pcm, 44100, 0.4f, got);
    } catch (...) {
      g_fail_at = 0;
      FAIL() << "an exception left the encoder when allocation " << at << " failed";
    }
    g_fail_at = 0;
    if (rc != 0) {
      reported++;
      continue;
    }
    ASSERT_EQ(got, want) << "allocation " << at << " failed unreported";
  }
  printf("%lld allocations, each refused in turn: %lld reported, the rest made good\n", (long long)total,
         (long long)reported);
}

#else

TEST(EncodeAllocations, NonePerBlockAfterTheFirstFew) { GTEST_SKIP() << "no heap shim in this build"; }
TEST(EncodeAllocations, EveryRefusedAllocationIsReportedOrMadeGood) { GTEST_SKIP() << "no heap shim in this build"; }

#endif
