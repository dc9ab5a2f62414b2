// The audio device: back-end selection, opening with the environment's
// defaults, the mixing thread that runs the application's callback under the
// mixer lock, pause, status and the lock itself.
#include "zyn/audio/audio_device.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "zyn/core/subsystems.h"

namespace zyn::audio {

namespace {

// Keeps at most one current audio device in an atomic pointer and carries it from back-end
// selection to teardown. ZYN_AudioInit creates the device from the back-end list, and
// ZYN_OpenAudio completes the requested format, opens the back-end and prepares a conversion if
// the formats differ. When the back-end does not feed the callback itself, mixing_thread then
// loops: callback, optional conversion, playback. ZYN_AudioQuit undoes all this and must stop the
// thread before it frees what the thread uses. The application's threads and the mixing thread
// share the record through its atomic flags and callback_lock.
std::atomic<ZYN_AudioDevice *> g_device{nullptr};
// Held outside the device record, so the window is remembered across closing and reopening a
// device.
std::atomic<void *> g_app_window{nullptr};

// Order is preference: with no driver named, ZYN_AudioInit takes the first entry that is available
// and yields a device. The loops there stop at the null entry, so it has to stay last.
const ZYN_AudioBackendEntry *const kBuiltinBackends[] = {
#if defined(ZYN_AUDIO_HAVE_DSOUND)
    &ZYN_DSOUND_bootstrap,
#endif
#if defined(ZYN_AUDIO_HAVE_WAVEOUT)
    &ZYN_WAVEOUT_bootstrap,
#endif
#if defined(ZYN_AUDIO_HAVE_ALSA)
    &ZYN_ALSA_bootstrap,
#endif
    &ZYN_DISK_bootstrap,
    &ZYN_DUMMY_bootstrap,
    nullptr,
};

const ZYN_AudioBackendEntry *const *g_backends = kBuiltinBackends;

// Folds ASCII letters only, whatever the locale. The end test comes after the inequality test, so
// a mere prefix does not match: "ds" against "dsound" fails at 0 versus 's'.
bool equal_ignoring_case(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// The default lock: the mixing thread itself passes straight through, so the
// callback may lock and unlock freely.
void default_lock(ZYN_AudioDevice *dev) {
  uint32_t mixer = dev->thread_id.load();
  // Locking again from inside the callback would wait on the mutex this same thread took around
  // the callback. An id of 0 means no mixing thread is registered, so the lock is really taken.
  if (mixer != 0 && mixer == ZYN_ThreadID()) return;
  ZYN_mutexP(dev->callback_lock);
}

void default_unlock(ZYN_AudioDevice *dev) {
  uint32_t mixer = dev->thread_id.load();
  // Must mirror the test in default_lock; otherwise an unlock inside the callback would release
  // the mutex that mixing_thread still holds.
  if (mixer != 0 && mixer == ZYN_ThreadID()) return;
  ZYN_mutexV(dev->callback_lock);
}

// "S8", "U8", "S16", "U16", each 16-bit one optionally followed by "LSB",
// "SYS" or "MSB"; 0 for anything else.
uint16_t parse_format(const char *text) {
  if (!text) return 0;
  uint16_t format;
  if (text[0] == 'S')
    format = 0x8000;
  else if (text[0] == 'U')
    format = 0;
  else
    return 0;
  // atoi stops at the first non-digit, so "S16MSB" yields 16 and the suffix is left at text + 3.
  // The result there is 0x8000 | 16 | 0x1000 = 0x9010, while "U8" gives 8.
  switch (std::atoi(text + 1)) {
    case 8:
      return static_cast<uint16_t>(format | 8);
    case 16:
      format |= 16;
      if (std::strcmp(text + 3, "MSB") == 0) format |= 0x1000;
      return format;
    default:
      return 0;
  }
}

int env_int(const char *name) {
  const char *v = ZYN_getenv(name);
  return v ? std::atoi(v) : 0;
}

int mixing_thread(void *arg) {
  ZYN_AudioDevice *dev = static_cast<ZYN_AudioDevice *>(arg);
  if (dev->thread_setup) dev->thread_setup(dev);
  // Published before the first callback runs, so that default_lock recognises this thread from
  // then on.
  dev->thread_id.store(ZYN_ThreadID());

  ZYN_AudioCallback callback = dev->spec.callback;
  void *user = dev->spec.user_param;
  // These values are read once, which is why ZYN_OpenAudio has to finish the spec and the
  // conversion before it creates the thread.
  const bool converting = dev->cvt.is_needed != 0;
  // The callback's buffer holds the application's format when converting, so its silence follows
  // the source format and not the device's.
  const uint8_t fill = converting ? (dev->cvt.source_format == ZYN_AUDIO_U8 ? 0x80 : 0)
                                  : dev->spec.silence;
  const int32_t len = converting ? dev->cvt.length : static_cast<int32_t>(dev->spec.size);
  // Duration of one buffer, used as the pause when there is nothing to play into: 1024 samples at
  // 22050 Hz give 46 ms. Very short buffers round down to 0 and are raised to 1, so the loop still
  // sleeps.
  uint32_t idle_ms = dev->spec.frequency > 0
                         ? static_cast<uint32_t>(static_cast<uint64_t>(dev->spec.samples) * 1000u /
                                                 static_cast<uint32_t>(dev->spec.frequency))
                         : 1;
  if (idle_ms == 0) idle_ms = 1;

  while (dev->enabled.load()) {
    uint8_t *buf;
    if (converting) {
      buf = dev->cvt.buffer;
      if (!buf) continue;
    } else {
      buf = dev->next_buffer ? dev->next_buffer(dev) : nullptr;
      // Without a back-end buffer the callback still runs, into the spare one, and that sound is
      // dropped.
      if (!buf) buf = dev->spare_buffer;
    }

    // Cleared on each pass, so a paused device goes on playing silence and a callback that writes
    // only part of the buffer leaves silence in the rest.
    std::memset(buf, fill, static_cast<size_t>(len));
    if (!dev->paused.load()) {
      ZYN_mutexP(dev->callback_lock);
      callback(user, buf, len);
      ZYN_mutexV(dev->callback_lock);
    }

    uint8_t *out = buf;
    if (converting) {
      ZYN_ConvertAudio(&dev->cvt);
      out = dev->next_buffer ? dev->next_buffer(dev) : nullptr;
      if (!out) out = dev->spare_buffer;
      // The converted block may be shorter than the device buffer because its length was rounded
      // down to whole source frames. The copy is capped at spec.size and the remainder is padded
      // with device silence.
      uint32_t n = dev->cvt.converted_length > 0 ? static_cast<uint32_t>(dev->cvt.converted_length) : 0;
      if (n > dev->spec.size) n = dev->spec.size;
      std::memcpy(out, dev->cvt.buffer, n);
      if (n < dev->spec.size) std::memset(out + n, dev->spec.silence, dev->spec.size - n);
    }

    // Only a buffer that came from the back-end is played and waited for; the spare one is
    // replaced by a sleep of the same length, which keeps the callback at its normal pace.
    if (out != dev->spare_buffer) {
      if (dev->play) dev->play(dev);
      if (dev->wait_ready) dev->wait_ready(dev);
    } else {
      ZYN_Delay(idle_ms);
    }
  }

  if (dev->drain) dev->drain(dev);
  return 0;
}

int audio_subsystem_start(uint32_t) { return ZYN_AudioInit(ZYN_getenv("ZYN_AUDIODRIVER")); }
void audio_subsystem_stop() { ZYN_AudioQuit(); }

const zyn::core::SubsystemRegistrar audio_registrar(ZYN_INIT_AUDIO, audio_subsystem_start,
                                                    audio_subsystem_stop);

}  // namespace

const ZYN_AudioBackendEntry *const *backend_list() { return g_backends; }

// Only the pointer is kept, so the list must outlive its use. A device already created is
// unaffected; the next ZYN_AudioInit reads the new list.
void set_backend_list(const ZYN_AudioBackendEntry *const *list) {
  g_backends = list ? list : kBuiltinBackends;
}

ZYN_AudioDevice *device_new(size_t hidden_size) {
  ZYN_AudioDevice *dev = new (std::nothrow) ZYN_AudioDevice();
  if (!dev) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  if (hidden_size) {
    dev->hidden = std::calloc(1, hidden_size);
    if (!dev->hidden) {
      delete dev;
      ZYN_Error(ZYN_ERR_NOMEM);
      return nullptr;
    }
  }
  return dev;
}

// Releases the private state and the record only. The thread, mutex and buffers must already be
// gone, as ZYN_AudioQuit arranges.
void device_free(ZYN_AudioDevice *dev) {
  if (!dev) return;
  std::free(dev->hidden);
  delete dev;
}

void calculate_spec(ZYN_AudioSpec *spec) {
  spec->silence = spec->format == ZYN_AUDIO_U8 ? 0x80 : 0x00;
  // Bytes per sample times channels times samples: 16-bit stereo with 1024 samples gives 2 * 2 *
  // 1024 = 4096.
  spec->size = static_cast<uint32_t>((spec->format & 0xFF) / 8) * spec->channels * spec->samples;
}

uint16_t mix_format() {
  ZYN_AudioDevice *dev = g_device.load();
  if (!dev || !dev->opened.load()) return ZYN_AUDIO_S16LSB;
  // With a conversion the callback writes the source format; without one it writes straight in the
  // device's format.
  return dev->cvt.is_needed ? dev->cvt.source_format : dev->spec.format;
}

ZYN_AudioDevice *current_device() { return g_device.load(); }

void set_app_window(void *window) { g_app_window.store(window); }
void *app_window() { return g_app_window.load(); }

}  // namespace zyn::audio

using zyn::audio::g_device;

extern "C" int ZYN_AudioInit(const char *driver_name) {
  if (g_device.load()) ZYN_AudioQuit();

  const ZYN_AudioBackendEntry *const *list = zyn::audio::backend_list();
  const ZYN_AudioBackendEntry *chosen = nullptr;
  ZYN_AudioDevice *dev = nullptr;
  // A named driver gets a single attempt: the search ends at the first available match even if it
  // creates no device, and no other back-end is tried.
  if (driver_name && *driver_name) {
    for (int i = 0; list[i]; ++i) {
      if (zyn::audio::equal_ignoring_case(list[i]->name, driver_name) && list[i]->available()) {
        chosen = list[i];
        dev = chosen->create(0);
        break;
      }
    }
  } else {
    // Unlike the named case, a back-end that fails to create a device is passed over and the next
    // one is tried.
    for (int i = 0; list[i] && !dev; ++i) {
      if (list[i]->available()) {
        chosen = list[i];
        dev = chosen->create(0);
      }
    }
  }
  if (!dev) {
    ZYN_SetError("No available audio device");
    return 0;
  }
  dev->name = chosen->name;
  // The defaults go in only as a pair, so a back-end's own lock is never matched with the default
  // unlock.
  if (!dev->lock && !dev->unlock) {
    dev->lock = zyn::audio::default_lock;
    dev->unlock = zyn::audio::default_unlock;
  }
  g_device.store(dev);
  return 0;
}

extern "C" void ZYN_AudioQuit(void) {
  ZYN_AudioDevice *dev = g_device.load();
  if (!dev) return;
  // Ends the mixing loop at its next check. The wait below lets the current pass and the drain
  // finish, and only then are the mutex and buffers they use released.
  dev->enabled.store(0);
  if (dev->thread) {
    ZYN_WaitThread(dev->thread, nullptr);
    dev->thread = nullptr;
    dev->thread_id.store(0);
  }
  if (dev->callback_lock) {
    ZYN_DestroyMutex(dev->callback_lock);
    dev->callback_lock = nullptr;
  }
  std::free(dev->spare_buffer);
  dev->spare_buffer = nullptr;
  if (dev->cvt.is_needed) {
    std::free(dev->cvt.buffer);
    dev->cvt.buffer = nullptr;
  }
  // A failed open leaves `opened` at 0, so the back-end's close is not called for it.
  if (dev->opened.load()) {
    if (dev->close) dev->close(dev);
    dev->opened.store(0);
  }
  g_device.store(nullptr);
  if (dev->destroy)
    dev->destroy(dev);
  else
    zyn::audio::device_free(dev);
}

extern "C" char *ZYN_AudioDriverName(char *buffer, int name_capacity) {
  ZYN_AudioDevice *dev = g_device.load();
  if (!dev || !buffer || name_capacity <= 0) return nullptr;
  ZYN_strlcpy(buffer, dev->name ? dev->name : "", static_cast<size_t>(name_capacity));
  return buffer;
}

extern "C" void ZYN_CloseAudio(void) {
  ZYN_QuitSubSystem(ZYN_INIT_AUDIO);
  // A device started without the subsystem (ZYN_AudioInit called directly)
  // goes as well.
  if (g_device.load()) ZYN_AudioQuit();
}

extern "C" int ZYN_OpenAudio(ZYN_AudioSpec *requested, ZYN_AudioSpec *granted) {
  using namespace zyn::audio;
  if (!requested) {
    ZYN_SetError("ZYN_OpenAudio() passed a NULL spec");
    return -1;
  }
  if (!g_device.load()) {
    // A running subsystem without a device (none was available when it
    // started) is stopped first, so that this open looks for one again.
    if (ZYN_WasInit(ZYN_INIT_AUDIO)) ZYN_QuitSubSystem(ZYN_INIT_AUDIO);
    if (ZYN_InitSubSystem(ZYN_INIT_AUDIO) < 0 || !g_device.load()) return -1;
  }
  ZYN_AudioDevice *dev = g_device.load();
  if (dev->opened.load()) {
    // The device in use stays open.
    ZYN_SetError("Audio device is already opened");
    return -1;
  }

  // Zero fields are filled from the environment, then from built-in defaults, and written back to
  // the caller's spec. A negative frequency from either source is refused further down.
  if (requested->frequency == 0) {
    requested->frequency = env_int("ZYN_AUDIO_FREQUENCY");
    if (requested->frequency == 0) requested->frequency = 22050;
  }
  if (requested->format == 0) {
    requested->format = parse_format(ZYN_getenv("ZYN_AUDIO_FORMAT"));
    if (requested->format == 0) requested->format = ZYN_AUDIO_S16LSB;
  }
  if (requested->channels == 0) {
    int c = env_int("ZYN_AUDIO_CHANNELS");
    requested->channels = static_cast<uint8_t>(c > 0 && c < 256 ? c : 2);
  }
  switch (requested->channels) {
    case 1:
    case 2:
    case 4:
    case 6:
      break;
    default:
      ZYN_SetError("1 (mono) and 2 (stereo) channels supported");
      ZYN_CloseAudio();
      return -1;
  }
  if (requested->frequency <= 0) {
    ZYN_SetError("Invalid audio frequency: %d", static_cast<int>(requested->frequency));
    ZYN_CloseAudio();
    return -1;
  }
  if ((requested->format & 0xFF) != 8 && (requested->format & 0xFF) != 16) {
    ZYN_SetError("Unsupported audio format");
    ZYN_CloseAudio();
    return -1;
  }
  if (requested->samples == 0) {
    int s = env_int("ZYN_AUDIO_SAMPLES");
    if (s > 0) {
      requested->samples = static_cast<uint16_t>(s > 0xFFFF ? 0xFFFF : s);
    } else {
      // About 46 ms of sound, as a power of two that fits the field.
      uint64_t want = static_cast<uint64_t>(requested->frequency / 1000) * 46;
      // The smallest power of two not below `want`: at 44100 Hz, 44 * 46 = 2024 gives 2048; at
      // 22050 Hz, 1012 gives 1024. Below 1000 Hz `want` is 0 and the result is 1.
      uint32_t p = 1;
      while (p < want && p < 0x8000) p <<= 1;
      requested->samples = static_cast<uint16_t>(p);
    }
  }
  if (!requested->callback) {
    ZYN_SetError("ZYN_OpenAudio() passed a NULL callback");
    ZYN_CloseAudio();
    return -1;
  }

  dev->callback_lock = ZYN_CreateMutex();
  if (!dev->callback_lock) {
    ZYN_SetError("Couldn't create mixer lock");
    ZYN_CloseAudio();
    return -1;
  }

  calculate_spec(requested);
  // The back-end gets this copy and may change it in open, while `requested` keeps the
  // application's wishes for the comparison below.
  dev->spec = *requested;
  dev->cvt.is_needed = 0;
  dev->enabled.store(1);
  // A newly opened device is paused; the callback is not run by mixing_thread until
  // ZYN_PauseAudio(0).
  dev->paused.store(1);

  int32_t result = dev->open(dev, &dev->spec);
  // Maps -1, 0 and 1 to 0 (closed), 1 (the core's thread is needed) and 2 (the back-end feeds the
  // callback).
  dev->opened.store(result + 1);
  if (result < 0) {
    ZYN_CloseAudio();
    return -1;
  }

  // The back-end's buffer length is reported to the caller, with the byte size recomputed in the
  // requested format.
  if (dev->spec.samples != requested->samples) {
    requested->samples = dev->spec.samples;
    calculate_spec(requested);
  }

  // At least one byte is asked for, since malloc(0) may return null and would look like exhausted
  // memory.
  dev->spare_buffer = static_cast<uint8_t *>(std::malloc(dev->spec.size ? dev->spec.size : 1));
  if (!dev->spare_buffer) {
    ZYN_CloseAudio();
    ZYN_Error(ZYN_ERR_NOMEM);
    return -1;
  }

  // A caller that passes `granted` accepts the device's format and must write it; no conversion is
  // set up. Otherwise the differences are hidden behind one.
  if (granted) {
    *granted = dev->spec;
  } else if (requested->frequency != dev->spec.frequency || requested->format != dev->spec.format ||
             requested->channels != dev->spec.channels) {
    if (ZYN_BuildAudioCVT(&dev->cvt, requested->format, requested->channels, requested->frequency,
                          dev->spec.format, dev->spec.channels, dev->spec.frequency) < 0) {
      ZYN_CloseAudio();
      return -1;
    }
    // Differing specs may still need no filter: 22050 and 22040 Hz both give 220 when divided by
    // 100, so they count as equal rates.
    if (dev->cvt.is_needed) {
      // One converted block fills one back-end buffer; whole source frames.
      const int32_t frame = ((requested->format & 0xFF) / 8) * requested->channels;
      // For U8 mono to S16 stereo at one rate the ratio is 4, so a 4096-byte device buffer takes
      // 1024 source bytes. The multiplier is also 4, which makes the allocation 4096 bytes, enough
      // for the data to grow in place.
      int32_t length = static_cast<int32_t>(dev->spec.size / dev->cvt.size_ratio);
      length -= length % frame;
      dev->cvt.length = length;
      size_t bytes = static_cast<size_t>(length) * static_cast<size_t>(dev->cvt.size_multiplier);
      if (length <= 0) {
        ZYN_CloseAudio();
        ZYN_SetError("Audio buffer too small for the conversion");
        return -1;
      }
      dev->cvt.buffer = static_cast<uint8_t *>(std::malloc(bytes));
      if (!dev->cvt.buffer) {
        ZYN_CloseAudio();
        ZYN_Error(ZYN_ERR_NOMEM);
        return -1;
      }
    }
  }

  // Started last, because the thread reads the spec, the conversion and the spare buffer as soon
  // as it runs.
  if (dev->opened.load() == 1) {
    dev->thread = ZYN_CreateThread(mixing_thread, dev);
    if (!dev->thread) {
      ZYN_CloseAudio();
      ZYN_SetError("Couldn't create audio thread");
      return -1;
    }
  }
  return 0;
}

extern "C" void ZYN_PauseAudio(int pause) {
  ZYN_AudioDevice *dev = g_device.load();
  if (dev) dev->paused.store(pause);
}

extern "C" int ZYN_GetAudioStatus(void) {
  ZYN_AudioDevice *dev = g_device.load();
  // `enabled` is tested first because `paused` keeps its old value after a device stops.
  if (!dev || !dev->enabled.load()) return ZYN_AUDIO_STOPPED;
  return dev->paused.load() ? ZYN_AUDIO_PAUSED : ZYN_AUDIO_PLAYING;
}

extern "C" void ZYN_LockAudio(void) {
  ZYN_AudioDevice *dev = g_device.load();
  if (dev && dev->lock) dev->lock(dev);
}

extern "C" void ZYN_UnlockAudio(void) {
  ZYN_AudioDevice *dev = g_device.load();
  if (dev && dev->unlock) dev->unlock(dev);
}
