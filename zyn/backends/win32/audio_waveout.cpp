// The "waveout" audio back-end: the Windows multimedia waveOut interface on
// the wave mapper. Two buffers of one spec.size each take turns: while the
// system plays one, the mixing thread fills the other. A semaphore counts the
// buffers the system has handed back; its done callback releases it.
#include <windows.h>
#include <mmsystem.h>

#include <cstdlib>
#include <cstring>

#include "zyn/audio/audio_device.h"
#include "zyn/backends/win32/audio_pcm.h"

namespace {

constexpr const char *kDriverName = "waveout";
constexpr int kBuffers = 2;
// How often a blocked wait looks whether the device is being closed.
constexpr DWORD kWaitSliceMs = 100;
constexpr uint32_t kDrainPollMs = 100;

struct WaveOutAudio {
  HWAVEOUT output;
  HANDLE ready;  // counts the buffers handed back by the system
  uint8_t *mixbuf;
  WAVEHDR headers[kBuffers];
  bool prepared[kBuffers];
  int next;
  uint32_t buffer_ms;  // one buffer's playing time
};

WaveOutAudio *state(ZYN_AudioDevice *dev) { return static_cast<WaveOutAudio *>(dev->hidden); }

int waveout_available() { return 1; }

// "<operation>: <the system's text for code>".
void set_mm_error(const char *operation, MMRESULT code) {
  char text[256];
  if (waveOutGetErrorTextA(code, text, sizeof text) != MMSYSERR_NOERROR) {
    text[0] = '\0';
  }
  text[sizeof text - 1] = '\0';
  ZYN_SetError("%s: %s", operation, text);
}

// Runs on the system's audio thread; only releases the semaphore.
void CALLBACK waveout_done(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
  if (message != WOM_DONE) return;
  ZYN_AudioDevice *dev = reinterpret_cast<ZYN_AudioDevice *>(instance);
  ReleaseSemaphore(state(dev)->ready, 1, nullptr);
}

DWORD header_flags(const WAVEHDR &h) {
  // The system's thread sets WHDR_DONE.
  return *static_cast<const volatile DWORD *>(&h.dwFlags);
}

// Undoes whatever open got done: stops the output so that no buffer is in
// the system's hands, unprepares the buffers, closes the output and only
// then the semaphore that the done callback releases.
void waveout_release(WaveOutAudio *h) {
  if (h->output) {
    waveOutReset(h->output);
    for (int i = 0; i < kBuffers; ++i) {
      if (h->prepared[i]) {
        waveOutUnprepareHeader(h->output, &h->headers[i], sizeof(WAVEHDR));
        h->prepared[i] = false;
      }
    }
    waveOutClose(h->output);
    h->output = nullptr;
  }
  if (h->ready) {
    CloseHandle(h->ready);
    h->ready = nullptr;
  }
  std::free(h->mixbuf);
  h->mixbuf = nullptr;
}

int32_t waveout_open(ZYN_AudioDevice *dev, ZYN_AudioSpec *spec) {
  WaveOutAudio *h = state(dev);
  if (!zyn::win32::choose_pcm_format(spec)) return -1;
  if (spec->frequency <= 0) {
    ZYN_SetError("Unsupported audio format");
    return -1;
  }

  const WAVEFORMATEX wfx = zyn::win32::pcm_wave_format(*spec);

  // At least a quarter second per buffer, in whole groups of four frames;
  // at rates where that does not fit the 16-bit frame count, the largest
  // count that does.
  const uint32_t quarter = static_cast<uint32_t>(spec->frequency) / 4;
  if (spec->samples < quarter) {
    uint32_t samples = (quarter + 3) & ~3u;
    if (samples > 0xFFFC) samples = 0xFFFC;
    spec->samples = static_cast<uint16_t>(samples);
  }
  zyn::audio::calculate_spec(spec);
  h->buffer_ms = static_cast<uint32_t>(static_cast<uint64_t>(spec->samples) * 1000u /
                                       static_cast<uint32_t>(spec->frequency));

  MMRESULT result = waveOutOpen(&h->output, WAVE_MAPPER, &wfx,
                                reinterpret_cast<DWORD_PTR>(waveout_done),
                                reinterpret_cast<DWORD_PTR>(dev), CALLBACK_FUNCTION);
  if (result != MMSYSERR_NOERROR) {
    h->output = nullptr;
    set_mm_error("waveOutOpen()", result);
    return -1;
  }

  h->ready = CreateSemaphoreA(nullptr, 1, kBuffers, nullptr);
  if (!h->ready) {
    waveout_release(h);
    ZYN_SetError("Couldn't create semaphore");
    return -1;
  }

  h->mixbuf = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(kBuffers) * spec->size));
  if (!h->mixbuf) {
    waveout_release(h);
    ZYN_Error(ZYN_ERR_NOMEM);
    return -1;
  }
  std::memset(h->mixbuf, spec->silence, static_cast<size_t>(kBuffers) * spec->size);

  for (int i = 0; i < kBuffers; ++i) {
    WAVEHDR &hdr = h->headers[i];
    std::memset(&hdr, 0, sizeof hdr);
    hdr.lpData = reinterpret_cast<LPSTR>(h->mixbuf + static_cast<size_t>(i) * spec->size);
    hdr.dwBufferLength = spec->size;
    result = waveOutPrepareHeader(h->output, &hdr, sizeof(WAVEHDR));
    if (result != MMSYSERR_NOERROR) {
      waveout_release(h);
      set_mm_error("waveOutPrepareHeader()", result);
      return -1;
    }
    h->prepared[i] = true;
    // Preparing clears the done mark; a buffer not yet written counts as
    // done, so that draining does not wait for it.
    hdr.dwFlags |= WHDR_DONE;
  }
  h->next = 0;
  return 0;
}

// Waits until the system hands a buffer back. The wait gives way when the
// device is being closed, so that a device that stops answering cannot hold
// the mixing thread (and ZYN_CloseAudio) for ever.
void waveout_wait_ready(ZYN_AudioDevice *dev) {
  WaveOutAudio *h = state(dev);
  for (;;) {
    DWORD r = WaitForSingleObject(h->ready, kWaitSliceMs);
    if (r != WAIT_TIMEOUT) return;
    if (!dev->enabled.load()) return;
  }
}

uint8_t *waveout_next_buffer(ZYN_AudioDevice *dev) {
  WaveOutAudio *h = state(dev);
  return reinterpret_cast<uint8_t *>(h->headers[h->next].lpData);
}

void waveout_play(ZYN_AudioDevice *dev) {
  WaveOutAudio *h = state(dev);
  MMRESULT result = waveOutWrite(h->output, &h->headers[h->next], sizeof(WAVEHDR));
  h->next = (h->next + 1) % kBuffers;
  if (result != MMSYSERR_NOERROR) {
    // The buffer never reaches the system, so no done notice would come
    // for it: the device has gone away. Stop the mixing thread, as the
    // disk writer does on a short write, and let its wait pass.
    dev->enabled.store(0);
    ReleaseSemaphore(h->ready, 1, nullptr);
  }
}

// Waits until both buffers are back, polling every 100 ms; a device that
// stops answering is given the playing time of both buffers and a second
// more, after which close resets it.
void waveout_drain(ZYN_AudioDevice *dev) {
  WaveOutAudio *h = state(dev);
  const uint32_t limit = kBuffers * h->buffer_ms + 1000;
  for (uint32_t waited = 0;; waited += kDrainPollMs) {
    bool done = true;
    for (int i = 0; i < kBuffers; ++i) {
      if (!(header_flags(h->headers[i]) & WHDR_DONE)) done = false;
    }
    if (done || waited >= limit) return;
    ZYN_Delay(kDrainPollMs);
  }
}

void waveout_close(ZYN_AudioDevice *dev) { waveout_release(state(dev)); }

void waveout_destroy(ZYN_AudioDevice *dev) {
  waveout_release(state(dev));
  zyn::audio::device_free(dev);
}

ZYN_AudioDevice *waveout_create(int) {
  ZYN_AudioDevice *dev = zyn::audio::device_new(sizeof(WaveOutAudio));
  if (!dev) return nullptr;
  dev->open = waveout_open;
  dev->thread_setup = zyn::win32::raise_mixing_thread_priority;
  dev->wait_ready = waveout_wait_ready;
  dev->play = waveout_play;
  dev->next_buffer = waveout_next_buffer;
  dev->drain = waveout_drain;
  dev->close = waveout_close;
  dev->destroy = waveout_destroy;
  return dev;
}

}  // namespace

const ZYN_AudioBackendEntry ZYN_WAVEOUT_bootstrap = {kDriverName, "Win95/98/NT/2000 WaveOut",
                                                     waveout_available, waveout_create};
