// Mixing kernels: add `src` scaled by `volume` / 128 into `dst` with clipping.
// The scalar versions are the reference; the SSE2, AVX2 and AVX-512 ones must
// give the same bytes and are used for volumes 1..128.
#pragma once

#include <cstdint>

namespace zyn::audio {

void mix_u8_scalar(uint8_t *dst, const uint8_t *src, uint32_t len, int volume);
void mix_s8_scalar(uint8_t *dst, const uint8_t *src, uint32_t len, int volume);
// `len` bytes, len / 2 samples in the given byte order.
void mix_s16_scalar(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian);

// True when the SSE2 kernels are compiled in and usable on this processor.
bool mix_have_sse2();
void mix_u8_sse2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume);
void mix_s8_sse2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume);
void mix_s16_sse2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian);

// True when the processor has AVX2 (the AVX2 kernels fall back to SSE2 where
// they are not compiled in).
bool mix_have_avx2();
void mix_u8_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume);
void mix_s8_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume);
void mix_s16_avx2(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian);

// True when the processor has AVX-512 with byte and word lanes.
bool mix_have_avx512();
void mix_u8_avx512(uint8_t *dst, const uint8_t *src, uint32_t len, int volume);
void mix_s8_avx512(uint8_t *dst, const uint8_t *src, uint32_t len, int volume);
void mix_s16_avx512(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian);

// The kernels ZYN_MixAudio uses for volumes 1..128: the widest this processor runs.
using MixBytes = void (*)(uint8_t *dst, const uint8_t *src, uint32_t len, int volume);
using MixWords = void (*)(uint8_t *dst, const uint8_t *src, uint32_t len, int volume, bool big_endian);
struct MixKernels {
  MixBytes u8, s8;
  MixWords s16;
};
const MixKernels &mix_kernels();

}  // namespace zyn::audio
