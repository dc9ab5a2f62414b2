// The audio device record shared by the device core and its back-ends, and
// the back-end table.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zyn/zyn_audio.h"
#include "zyn/zyn_core.h"

struct ZYN_AudioDevice {
  const char *name = nullptr;  // the back-end's short name
  const char *description = nullptr;

  // Operations; every slot but `open` may be empty. `open` returns -1 on
  // failure, 0 when the core's mixing thread is to run, 1 when the back-end
  // feeds the callback itself.
  int32_t (*open)(ZYN_AudioDevice *dev, ZYN_AudioSpec *spec) = nullptr;
  void (*thread_setup)(ZYN_AudioDevice *dev) = nullptr;
  void (*wait_ready)(ZYN_AudioDevice *dev) = nullptr;
  void (*play)(ZYN_AudioDevice *dev) = nullptr;
  uint8_t *(*next_buffer)(ZYN_AudioDevice *dev) = nullptr;
  void (*drain)(ZYN_AudioDevice *dev) = nullptr;
  void (*close)(ZYN_AudioDevice *dev) = nullptr;
  void (*lock)(ZYN_AudioDevice *dev) = nullptr;
  void (*unlock)(ZYN_AudioDevice *dev) = nullptr;

  ZYN_AudioSpec spec{};  // the format in use on the back-end
  ZYN_AudioCVT cvt{};    // from the application's format to `spec`

  // Written by the application thread (and by a back-end that stops
  // itself), read by the mixing thread once per pass.
  std::atomic<int32_t> enabled{0};
  std::atomic<int32_t> paused{0};
  std::atomic<int32_t> opened{0};  // 0 closed, else 1 + result of `open`

  uint8_t *spare_buffer = nullptr;
  ZYN_Mutex *callback_lock = nullptr;
  ZYN_Thread *thread = nullptr;
  std::atomic<uint32_t> thread_id{0};  // 0 while no mixing thread runs

  void *hidden = nullptr;  // the back-end's own state
  void (*destroy)(ZYN_AudioDevice *dev) = nullptr;
};

struct ZYN_AudioBackendEntry {
  const char *name;
  const char *description;
  int (*available)(void);
  ZYN_AudioDevice *(*create)(int devindex);
};

// Back-ends, in order of preference. The Windows ones (DirectSound, then
// waveOut) take the first two places when they are built.
#if defined(_WIN32)
#define ZYN_AUDIO_HAVE_DSOUND 1
#define ZYN_AUDIO_HAVE_WAVEOUT 1
#endif
#if defined(ZYN_AUDIO_HAVE_DSOUND)
extern const ZYN_AudioBackendEntry ZYN_DSOUND_bootstrap;
#endif
#if defined(ZYN_AUDIO_HAVE_WAVEOUT)
extern const ZYN_AudioBackendEntry ZYN_WAVEOUT_bootstrap;
#endif
#if !defined(_WIN32)
#define ZYN_AUDIO_HAVE_ALSA 1
// The ALSA back-end, first on Linux when the default device opens.
extern const ZYN_AudioBackendEntry ZYN_ALSA_bootstrap;
#endif
extern const ZYN_AudioBackendEntry ZYN_DISK_bootstrap;
extern const ZYN_AudioBackendEntry ZYN_DUMMY_bootstrap;

namespace zyn::audio {

// The bootstrap list, ended by a null entry.
const ZYN_AudioBackendEntry *const *backend_list();
// Replaces the bootstrap list (null restores the built-in one); for tests
// that bring their own back-end.
void set_backend_list(const ZYN_AudioBackendEntry *const *list);

// A new zero-filled device record with `hidden_size` bytes of private state
// (none for 0); null with the out-of-memory error stored.
ZYN_AudioDevice *device_new(size_t hidden_size);
// Frees the private state and the record.
void device_free(ZYN_AudioDevice *dev);

// Computes `silence` and `size` from the other fields.
void calculate_spec(ZYN_AudioSpec *spec);

// The sample format ZYN_MixAudio works in: what the application writes.
uint16_t mix_format();

// The silent back-end's wait after its first two passes, in milliseconds.
uint32_t dummy_write_delay(ZYN_AudioDevice *dev);

// The current device, null when audio is not initialized.
ZYN_AudioDevice *current_device();

// The application's window (an HWND on Windows), handed over by the video
// back-end whenever it creates, replaces or destroys its window (null then).
// The DirectSound back-end ties its cooperative level to it: priority with
// the window, normal with the desktop when there is none. An open device
// takes a new window on its next pass, so this may be called at any time
// from any thread.
void set_app_window(void *window);
void *app_window();

}  // namespace zyn::audio
