// The "alsa" audio back-end: the ALSA library's default playback device,
// loaded by name at run time. The mixing thread writes one period of the
// device per pass, blocking until the device takes it; under-runs are
// recovered by preparing the device again and suspends by resuming it.
// A format the device refuses is replaced by one it takes, and the core
// converts to it.
#ifndef _WIN32

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zyn/audio/audio_device.h"
#include "zyn/backends/alsa/alsa_lib.h"

namespace zyn::alsa {

namespace {

constexpr const char *kDriverName = "alsa";
constexpr const char *kDeviceName = "default";

Alsa g_alsa;
bool g_loaded = false;
std::mutex g_load_mutex;

// The library prints its complaints (no card, say) to the standard error
// stream unless it is given a handler; the back-end reports through the
// error record instead.
void quiet(const char *, int, const char *, int, const char *, ...) {}

template <class F>
bool fetch(void *lib, const char *name, F *slot) {
  *slot = reinterpret_cast<F>(ZYN_LoadFunction(lib, name));
  return *slot != nullptr;
}

struct AlsaAudio {
  snd_pcm_t *pcm;
  uint8_t *mixbuf;
  uint32_t mixlen;
  uint32_t frame_bytes;
};

AlsaAudio *state(ZYN_AudioDevice *dev) { return static_cast<AlsaAudio *>(dev->hidden); }

int to_alsa_format(uint16_t f) {
  switch (f) {
    case ZYN_AUDIO_U8: return kFormatU8;
    case ZYN_AUDIO_S8: return kFormatS8;
    case ZYN_AUDIO_U16LSB: return kFormatU16LE;
    case ZYN_AUDIO_S16LSB: return kFormatS16LE;
    case ZYN_AUDIO_U16MSB: return kFormatU16BE;
    case ZYN_AUDIO_S16MSB: return kFormatS16BE;
    default: return -1;
  }
}

int alsa_available() {
  Alsa *a = library();
  if (!a) return 0;
  snd_pcm_t *pcm = nullptr;
  // Non-blocking, so that a device another program holds does not stall
  // the choice of a back-end.
  if (a->snd_pcm_open(&pcm, kDeviceName, kStreamPlayback, kModeNonblock) < 0) return 0;
  a->snd_pcm_close(pcm);
  return 1;
}

int32_t fail(Alsa *a, const char *what, int err) {
  ZYN_SetError("ALSA %s: %s", what, a->snd_strerror(err));
  return -1;
}

int32_t open_device(ZYN_AudioDevice *dev, ZYN_AudioSpec *spec) {
  AlsaAudio *h = state(dev);
  Alsa *a = library();
  if (!a) return -1;
  int err = a->snd_pcm_open(&h->pcm, kDeviceName, kStreamPlayback, kModeNonblock);
  if (err < 0) {
    h->pcm = nullptr;
    return fail(a, "couldn't open audio device", err);
  }
  // Opened without waiting; played with blocking writes.
  a->snd_pcm_nonblock(h->pcm, 0);

  snd_pcm_hw_params_t *hw = nullptr;
  if ((err = a->snd_pcm_hw_params_malloc(&hw)) < 0) return fail(a, "out of memory", err);
  struct HwFree {
    Alsa *a;
    snd_pcm_hw_params_t *hw;
    ~HwFree() { a->snd_pcm_hw_params_free(hw); }
  } hw_free{a, hw};
  if ((err = a->snd_pcm_hw_params_any(h->pcm, hw)) < 0)
    return fail(a, "couldn't get hardware config", err);
  if ((err = a->snd_pcm_hw_params_set_access(h->pcm, hw, kAccessRWInterleaved)) < 0)
    return fail(a, "couldn't set interleaved access", err);

  // The requested format, else the first the device takes of the others.
  static const uint16_t kFallbacks[] = {ZYN_AUDIO_S16LSB, ZYN_AUDIO_S16MSB, ZYN_AUDIO_U8,
                                        ZYN_AUDIO_S8,     ZYN_AUDIO_U16LSB, ZYN_AUDIO_U16MSB};
  uint16_t format = 0;
  if (to_alsa_format(spec->format) >= 0 &&
      a->snd_pcm_hw_params_test_format(h->pcm, hw, to_alsa_format(spec->format)) == 0) {
    format = spec->format;
  } else {
    for (uint16_t f : kFallbacks)
      if (a->snd_pcm_hw_params_test_format(h->pcm, hw, to_alsa_format(f)) == 0) {
        format = f;
        break;
      }
  }
  if (!format) {
    ZYN_SetError("Couldn't find any hardware audio formats");
    return -1;
  }
  if ((err = a->snd_pcm_hw_params_set_format(h->pcm, hw, to_alsa_format(format))) < 0)
    return fail(a, "couldn't set audio format", err);

  unsigned channels = spec->channels;
  if ((err = a->snd_pcm_hw_params_set_channels_near(h->pcm, hw, &channels)) < 0)
    return fail(a, "couldn't set audio channels", err);
  if (channels != 1 && channels != 2 && channels != 4 && channels != 6) {
    ZYN_SetError("ALSA device offers %u channels", channels);
    return -1;
  }
  unsigned rate = static_cast<unsigned>(spec->frequency);
  int dir = 0;
  if ((err = a->snd_pcm_hw_params_set_rate_near(h->pcm, hw, &rate, &dir)) < 0)
    return fail(a, "couldn't set audio frequency", err);

  // One callback buffer per period, two periods in the device's buffer.
  snd_pcm_uframes_t period = spec->samples;
  dir = 0;
  if ((err = a->snd_pcm_hw_params_set_period_size_near(h->pcm, hw, &period, &dir)) < 0)
    return fail(a, "couldn't set the period size", err);
  snd_pcm_uframes_t buffer = period * 2;
  if ((err = a->snd_pcm_hw_params_set_buffer_size_near(h->pcm, hw, &buffer)) < 0)
    return fail(a, "couldn't set the buffer size", err);
  if ((err = a->snd_pcm_hw_params(h->pcm, hw)) < 0)
    return fail(a, "couldn't set hardware audio parameters", err);
  dir = 0;
  a->snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  a->snd_pcm_hw_params_get_buffer_size(hw, &buffer);
  if (period == 0 || period > 32768) {
    ZYN_SetError("ALSA device period of %lu frames is out of range", period);
    return -1;
  }

  // Start once the buffer is full; wake for each period.
  snd_pcm_sw_params_t *sw = nullptr;
  if ((err = a->snd_pcm_sw_params_malloc(&sw)) < 0) return fail(a, "out of memory", err);
  a->snd_pcm_sw_params_current(h->pcm, sw);
  a->snd_pcm_sw_params_set_start_threshold(h->pcm, sw, buffer - buffer % period);
  a->snd_pcm_sw_params_set_avail_min(h->pcm, sw, period);
  err = a->snd_pcm_sw_params(h->pcm, sw);
  a->snd_pcm_sw_params_free(sw);
  if (err < 0) return fail(a, "couldn't set software audio parameters", err);

  spec->format = format;
  spec->channels = static_cast<uint8_t>(channels);
  spec->frequency = static_cast<int32_t>(rate);
  spec->samples = static_cast<uint16_t>(period);
  zyn::audio::calculate_spec(spec);
  h->frame_bytes = static_cast<uint32_t>((format & 0xFF) / 8) * channels;
  h->mixlen = spec->size;
  h->mixbuf = static_cast<uint8_t *>(std::malloc(h->mixlen ? h->mixlen : 1));
  if (!h->mixbuf) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return -1;
  }
  std::memset(h->mixbuf, spec->silence, h->mixlen);
  return 0;
}

void alsa_close(ZYN_AudioDevice *dev);

int32_t alsa_open(ZYN_AudioDevice *dev, ZYN_AudioSpec *spec) {
  // The core closes only what opened, so a failure cleans up here.
  int32_t r = open_device(dev, spec);
  if (r < 0) alsa_close(dev);
  return r;
}

uint8_t *alsa_next_buffer(ZYN_AudioDevice *dev) { return state(dev)->mixbuf; }

// Brings the device back after an under-run or a suspend; false when it
// stays broken.
bool recover(Alsa *a, snd_pcm_t *pcm, int err) {
  if (err == -kESTRPIPE) {
    int tries = 0;
    while ((err = a->snd_pcm_resume(pcm)) == -kEAGAIN && tries++ < 1000) ZYN_Delay(1);
    if (err == 0) return true;
  }
  return a->snd_pcm_prepare(pcm) >= 0;
}

void alsa_play(ZYN_AudioDevice *dev) {
  AlsaAudio *h = state(dev);
  Alsa *a = library();
  const uint8_t *p = h->mixbuf;
  snd_pcm_uframes_t left = h->mixlen / h->frame_bytes;
  int failures = 0;
  while (left > 0 && dev->enabled.load()) {
    snd_pcm_sframes_t n = a->snd_pcm_writei(h->pcm, p, left);
    if (n > 0) {
      p += static_cast<size_t>(n) * h->frame_bytes;
      left -= static_cast<snd_pcm_uframes_t>(n);
      failures = 0;
      continue;
    }
    if (n == -kEAGAIN || n == -kEINTR || n == 0) {
      ZYN_Delay(1);
      continue;
    }
    if ((n == -kEPIPE || n == -kESTRPIPE) && failures++ < 8 &&
        recover(a, h->pcm, static_cast<int>(n)))
      continue;  // the rest of the period goes again after the recovery
    // A device that is gone (unplugged, say) stops the mixing thread.
    dev->enabled.store(0);
    return;
  }
}

void alsa_close(ZYN_AudioDevice *dev) {
  AlsaAudio *h = state(dev);
  Alsa *a = library();
  if (h->pcm && a) {
    a->snd_pcm_drop(h->pcm);
    a->snd_pcm_close(h->pcm);
  }
  h->pcm = nullptr;
  std::free(h->mixbuf);
  h->mixbuf = nullptr;
}

void alsa_destroy(ZYN_AudioDevice *dev) { zyn::audio::device_free(dev); }

ZYN_AudioDevice *alsa_create(int) {
  if (!library()) return nullptr;
  ZYN_AudioDevice *dev = zyn::audio::device_new(sizeof(AlsaAudio));
  if (!dev) return nullptr;
  dev->open = alsa_open;
  dev->play = alsa_play;
  dev->next_buffer = alsa_next_buffer;
  dev->close = alsa_close;
  dev->destroy = alsa_destroy;
  return dev;
}

}  // namespace

Alsa *library() {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  if (g_loaded) return &g_alsa;
  void *lib = ZYN_LoadObject("libasound.so.2");
  if (!lib) return nullptr;
  Alsa a;
  bool ok = true;
#define ZYN_ALSA_FETCH(ret, name, args) ok = ok && fetch(lib, #name, &a.name);
  ZYN_ALSA_FUNCTIONS(ZYN_ALSA_FETCH)
#undef ZYN_ALSA_FETCH
  if (!ok) {
    ZYN_UnloadObject(lib);
    return nullptr;
  }
  a.snd_lib_error_set_handler(quiet);
  g_alsa = a;
  g_loaded = true;
  return &g_alsa;
}

}  // namespace zyn::alsa

const ZYN_AudioBackendEntry ZYN_ALSA_bootstrap = {zyn::alsa::kDriverName, "ALSA PCM audio",
                                                  zyn::alsa::alsa_available,
                                                  zyn::alsa::alsa_create};

#endif
