// Waveform generators: sine, square, sawtooth, white noise and impulse, as
// 16-bit mono sound at 44100 Hz.
#include <cmath>
#include <cstring>
#include <numbers>

#include "aulix/internal.h"

namespace aulix {
namespace {

// White noise takes values of at least 26 bits of range; the C runtime's
// rand gives only 15 on some platforms, so the toolkit has a generator of
// its own (SplitMix64), process-wide like rand and started from a fixed
// seed, so the sequence is the same in every run.
constexpr uint64_t kNoiseSeed = 0x853C49E6748FEA9BULL;
uint64_t g_noise_state = kNoiseSeed;

constexpr double kNoiseModulus = 67867967.0;

double fraction(double x) { return x - std::floor(x); }

// Sample i sits at `start` + f * i / 44100 periods; `previous` is the
// fractional position of the sample before the first.
template <int Shape>
void generate(unsigned char *data, size_t count, double start, double f, double previous) {
  for (size_t i = 0; i < count; ++i) {
    const double x = fraction(start + f * static_cast<double>(i) / kWaveRate);
    double value;
    if constexpr (Shape == AULIX_WAVEFORM_SINE) {
      value = std::sin(2.0 * std::numbers::pi * x);
    } else if constexpr (Shape == AULIX_WAVEFORM_SQUARE) {
      value = x < 0.5 ? 1.0 : -1.0;
    } else if constexpr (Shape == AULIX_WAVEFORM_SAWTOOTH) {
      value = 2.0 * x - 1.0;
    } else if constexpr (Shape == AULIX_WAVEFORM_WHITENOISE) {
      value = static_cast<double>(noise_next() % 67867967u) * 2.0 / kNoiseModulus - 1.0;
    } else {
      value = previous > x ? 1.0 : 0.0;  // impulse: a new period has begun
      previous = x;
    }
    const int16_t sample = static_cast<int16_t>(static_cast<int>(value * 32767.0));
    std::memcpy(data + 2 * i, &sample, 2);
  }
}

}  // namespace

uint32_t noise_next() {
  uint64_t z = (g_noise_state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<uint32_t>(z >> 32);
}

void noise_reseed(uint64_t seed) { g_noise_state = seed; }

bool make_waveform(ALenum shape, float frequency, float phase, float duration, Sound &out) {
  switch (shape) {
    case AULIX_WAVEFORM_SINE:
    case AULIX_WAVEFORM_SQUARE:
    case AULIX_WAVEFORM_SAWTOOTH:
    case AULIX_WAVEFORM_WHITENOISE:
    case AULIX_WAVEFORM_IMPULSE: break;
    default: set_error(AULIX_ERROR_INVALID_ENUM); return false;
  }
  // NaN fails both comparisons; infinities are refused as well, as they
  // would make the sample count or every sample position meaningless.
  if (!(frequency > 0) || !(duration >= 0) || !std::isfinite(frequency) ||
      !std::isfinite(duration) || !std::isfinite(phase)) {
    set_error(AULIX_ERROR_INVALID_VALUE);
    return false;
  }
  const double f = frequency;
  // The duration is rounded to a whole number of periods.
  const double periods = std::floor(f * static_cast<double>(duration) + 0.5);
  // Multiply before dividing: whole periods of a whole number of samples
  // (441 Hz: 100 each) must come out whole, not a hair short.
  const double samples = std::floor(periods * kWaveRate / f);
  // Sizes are handed out as ALsizei (and the sound is, in effect, an AU
  // image with a 32-bit data size): longer sounds are refused.
  if (!(samples <= static_cast<double>(kMaxSoundBytes / 2))) {
    set_error(AULIX_ERROR_INVALID_VALUE);
    return false;
  }
  const size_t count = static_cast<size_t>(samples);
  unsigned char *data = alloc_sound(2 * count);
  if (!data) return false;

  const double start = phase / 180.0;
  const double previous = fraction(start - f / kWaveRate);
  switch (shape) {
    case AULIX_WAVEFORM_SINE: generate<AULIX_WAVEFORM_SINE>(data, count, start, f, previous); break;
    case AULIX_WAVEFORM_SQUARE:
      generate<AULIX_WAVEFORM_SQUARE>(data, count, start, f, previous);
      break;
    case AULIX_WAVEFORM_SAWTOOTH:
      generate<AULIX_WAVEFORM_SAWTOOTH>(data, count, start, f, previous);
      break;
    case AULIX_WAVEFORM_WHITENOISE:
      generate<AULIX_WAVEFORM_WHITENOISE>(data, count, start, f, previous);
      break;
    default: generate<AULIX_WAVEFORM_IMPULSE>(data, count, start, f, previous); break;
  }
  out.reset();
  out.data = data;
  out.length = 2 * count;
  out.channels = 1;
  out.bits = 16;
  out.rate = static_cast<float>(kWaveRate);
  return true;
}

bool load_hello(Sound &out) { return load_image(kHelloImage, kHelloImageSize, out); }

}  // namespace aulix
