// The "dummy" audio back-end: plays nothing and only keeps time, one buffer's
// duration per pass. Chosen only when ZYN_AUDIODRIVER is "dummy".
#include <cstdlib>
#include <cstring>

#include "zyn/audio/audio_device.h"

namespace {

// dummy_open allocates one mix buffer and works out from the spec how long that buffer would take
// to play. dummy_next_buffer hands out the same memory on each pass, dummy_play discards it, and
// dummy_wait_ready supplies the timing by sleeping for the computed time.
constexpr const char *kDriverName = "dummy";

struct DummyAudio {
  uint8_t *mixbuf;
  uint32_t mixlen;
  uint32_t write_delay;
  uint32_t initial_calls;
};

DummyAudio *state(ZYN_AudioDevice *dev) { return static_cast<DummyAudio *>(dev->hidden); }

int dummy_available() {
  const char *env = ZYN_getenv("ZYN_AUDIODRIVER");
  return env && std::strcmp(env, kDriverName) == 0;
}

int32_t dummy_open(ZYN_AudioDevice *dev, ZYN_AudioSpec *spec) {
  DummyAudio *h = state(dev);
  h->mixlen = spec->size;
  // One byte is the least requested, since malloc(0) may return null and would be reported as out
  // of memory.
  h->mixbuf = static_cast<uint8_t *>(std::malloc(h->mixlen ? h->mixlen : 1));
  if (!h->mixbuf) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return -1;
  }
  std::memset(h->mixbuf, spec->silence, h->mixlen);
  // The first two waits return at once; sleeping begins with the third.
  h->initial_calls = 2;
  // The low byte of format is the sample width in bits. For 16-bit stereo at 22050 Hz this is 2 *
  // 2 * 22050 = 88200 bytes a second, so a 4096-byte buffer lasts 46.4 ms and write_delay becomes
  // 46.
  const float bytes_per_second =
      static_cast<float>((spec->format & 0xFF) / 8) * static_cast<float>(spec->channels) *
      static_cast<float>(spec->frequency);
  // A zero rate gives no delay instead of a division by zero.
  const float ms = bytes_per_second > 0.0f ? static_cast<float>(spec->size) / bytes_per_second * 1000.0f
                                           : 0.0f;
  h->write_delay = static_cast<uint32_t>(ms);
  return 0;
}

void dummy_wait_ready(ZYN_AudioDevice *dev) {
  DummyAudio *h = state(dev);
  if (h->initial_calls > 0) {
    --h->initial_calls;
    return;
  }
  ZYN_Delay(h->write_delay);
}

void dummy_play(ZYN_AudioDevice *) {}

uint8_t *dummy_next_buffer(ZYN_AudioDevice *dev) { return state(dev)->mixbuf; }

void dummy_close(ZYN_AudioDevice *dev) {
  DummyAudio *h = state(dev);
  std::free(h->mixbuf);
  h->mixbuf = nullptr;
}

void dummy_destroy(ZYN_AudioDevice *dev) { zyn::audio::device_free(dev); }

ZYN_AudioDevice *dummy_create(int) {
  ZYN_AudioDevice *dev = zyn::audio::device_new(sizeof(DummyAudio));
  if (!dev) return nullptr;
  dev->open = dummy_open;
  dev->wait_ready = dummy_wait_ready;
  dev->play = dummy_play;
  dev->next_buffer = dummy_next_buffer;
  dev->close = dummy_close;
  dev->destroy = dummy_destroy;
  return dev;
}

}  // namespace

// Valid only for a device made by dummy_create, because state() casts hidden without a check; the
// value is computed in dummy_open.
uint32_t zyn::audio::dummy_write_delay(ZYN_AudioDevice *dev) { return state(dev)->write_delay; }

const ZYN_AudioBackendEntry ZYN_DUMMY_bootstrap = {kDriverName, "ZYN dummy audio driver",
                                                   dummy_available, dummy_create};
