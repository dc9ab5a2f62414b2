// The "dsound" audio back-end: DirectSound, loaded from DSOUND.DLL when the
// back-end is tested or chosen. One looping secondary buffer is split into
// chunks of one spec.size each: eight, or as many as make an eighth of a
// second when eight are shorter (a sound service may take more than eight
// short chunks in one go, and what it takes beyond the chunks written is old
// sound). The mixing thread fills chunks in
// order, as many as the play cursor has left behind it, so that it keeps up
// however coarsely the device moves its cursors: positions are counted in
// bytes since the buffer started (unwrapped), the next chunk to fill must
// lie at or after the write cursor (what lies between the two cursors is
// already committed) and end no more than one buffer ahead of the play
// cursor.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstdint>
#include <cstring>

#include "zyn/audio/audio_device.h"
#include "zyn/backends/win32/audio_pcm.h"

namespace {

constexpr const char *kDriverName = "dsound";
constexpr const char *kLibraryName = "DSOUND.DLL";
constexpr uint32_t kChunks = 8;
// The shortest buffer in fractions of a second (an eighth).
constexpr uint32_t kMinBufferPerSecond = 8;
// A cursor that has not left its chunk after this much more than the
// buffer's whole playing time belongs to a device that stopped answering.
constexpr uint32_t kStallGraceMs = 500;

using DirectSoundCreateFn = HRESULT(WINAPI *)(LPCGUID, LPDIRECTSOUND *, LPUNKNOWN);

struct DSoundAudio {
  HMODULE library;
  DirectSoundCreateFn create;
  IDirectSound *sound;
  IDirectSoundBuffer *buffer;
  uint32_t chunks;
  uint32_t chunk_len;
  uint8_t silence;
  uint32_t total;      // the whole buffer's length in bytes
  uint64_t next_pos;   // where the next chunk goes, in bytes since the start
  uint64_t play_pos;   // the play cursor, unwrapped
  DWORD last_play;     // the play cursor as last read
  ULONGLONG last_read; // when the cursors were last read (milliseconds)
  uint8_t *locked;
  HWND window;         // the window the cooperative level was set for, or null
  uint32_t buffer_ms;  // the whole buffer's playing time
};

DSoundAudio *state(ZYN_AudioDevice *dev) { return static_cast<DSoundAudio *>(dev->hidden); }

template <class Fn>
Fn symbol(HMODULE lib, const char *name) {
  FARPROC p = GetProcAddress(lib, name);
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(p));
}

// "<operation>: <text for code>".
void set_ds_error(const char *operation, HRESULT code) {
  const char *text = nullptr;
  switch (code) {
    case DSERR_UNSUPPORTED: text = "Function not supported"; break;
    case DSERR_NOINTERFACE: text = "Unsupported interface\n-- Is DirectX 5.0 or later installed?"; break;
    case DSERR_OUTOFMEMORY: text = "Out of memory"; break;
    case DSERR_INVALIDPARAM: text = "Invalid parameter"; break;
    case DSERR_ALLOCATED: text = "Audio device in use"; break;
    case DSERR_CONTROLUNAVAIL: text = "Control requested is not available"; break;
    case DSERR_INVALIDCALL: text = "Invalid call for the current state"; break;
    case DSERR_PRIOLEVELNEEDED: text = "Caller doesn't have priority"; break;
    case DSERR_BADFORMAT: text = "Unsupported audio format"; break;
    case DSERR_NODRIVER: text = "No audio device found"; break;
    case DSERR_BUFFERLOST: text = "Mixing buffer was lost"; break;
    default: break;
  }
  if (text)
    ZYN_SetError("%s: %s", operation, text);
  else
    ZYN_SetError("%s: Unknown DirectSound error: 0x%x", operation, static_cast<unsigned>(code));
}

int dsound_available() {
  HMODULE lib = LoadLibraryA(kLibraryName);
  if (!lib) return 0;
  int ok = 1;
  // Windows NT before 2000 has only an emulated DirectSound.
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion < 5)
    ok = 0;
  // Capture arrived with DirectX 5.
  if (ok && !GetProcAddress(lib, "DirectSoundCaptureCreate")) ok = 0;
  FreeLibrary(lib);
  return ok;
}

// Ties the object to the application's window (priority level), or to the
// desktop (normal level) when there is none.
HRESULT apply_cooperative_level(DSoundAudio *h, HWND window) {
  HRESULT hr = window ? h->sound->SetCooperativeLevel(window, DSSCL_PRIORITY)
                      : h->sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_NORMAL);
  if (SUCCEEDED(hr)) h->window = window;
  return hr;
}

void dsound_release(DSoundAudio *h) {
  if (h->buffer) {
    if (h->locked) {
      h->buffer->Unlock(h->locked, h->chunk_len, nullptr, 0);
      h->locked = nullptr;
    }
    h->buffer->Stop();
    h->buffer->Release();
    h->buffer = nullptr;
  }
  if (h->sound) {
    h->sound->Release();
    h->sound = nullptr;
  }
}

int32_t dsound_open(ZYN_AudioDevice *dev, ZYN_AudioSpec *spec) {
  DSoundAudio *h = state(dev);
  if (!zyn::win32::choose_pcm_format(spec)) return -1;
  zyn::audio::calculate_spec(spec);
  h->silence = spec->silence;
  h->chunk_len = spec->size;
  h->next_pos = 0;
  h->play_pos = 0;
  h->last_play = 0;
  h->last_read = 0;
  h->locked = nullptr;
  const uint64_t total8 = static_cast<uint64_t>(kChunks) * spec->size;
  if (total8 < DSBSIZE_MIN || total8 > DSBSIZE_MAX) {
    ZYN_SetError("Sound buffer size must be between %d and %d", static_cast<int>(DSBSIZE_MIN / kChunks),
                 static_cast<int>(DSBSIZE_MAX / kChunks));
    return -1;
  }
  uint64_t chunks = kChunks;
  if (spec->samples > 0 && spec->frequency > 0) {
    const uint64_t min_frames = (static_cast<uint64_t>(spec->frequency) + kMinBufferPerSecond - 1) / kMinBufferPerSecond;
    const uint64_t need = (min_frames + spec->samples - 1) / spec->samples;
    if (need > chunks) chunks = need;
  }
  while (chunks > kChunks && chunks * spec->size > DSBSIZE_MAX) --chunks;
  h->chunks = static_cast<uint32_t>(chunks);
  const uint64_t total = chunks * spec->size;
  h->total = static_cast<uint32_t>(total);
  h->buffer_ms = spec->frequency > 0
                     ? static_cast<uint32_t>(static_cast<uint64_t>(spec->samples) * chunks * 1000u /
                                             static_cast<uint32_t>(spec->frequency))
                     : 0;

  HRESULT hr = h->create(nullptr, &h->sound, nullptr);
  if (FAILED(hr)) {
    h->sound = nullptr;
    set_ds_error("DirectSoundCreate", hr);
    return -1;
  }

  HWND window = static_cast<HWND>(zyn::audio::app_window());
  hr = apply_cooperative_level(h, window);
  if (FAILED(hr)) {
    dsound_release(h);
    set_ds_error("DirectSound SetCooperativeLevel", hr);
    return -1;
  }

  WAVEFORMATEX wfx = zyn::win32::pcm_wave_format(*spec);

  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | (window ? DSBCAPS_STICKYFOCUS : DSBCAPS_GLOBALFOCUS);
  desc.dwBufferBytes = static_cast<DWORD>(total);
  desc.lpwfxFormat = &wfx;
  hr = h->sound->CreateSoundBuffer(&desc, &h->buffer, nullptr);
  if (FAILED(hr)) {
    h->buffer = nullptr;
    dsound_release(h);
    set_ds_error("DirectSound CreateSoundBuffer", hr);
    return -1;
  }

  // Silence over the whole buffer before it first plays.
  void *p1 = nullptr, *p2 = nullptr;
  DWORD l1 = 0, l2 = 0;
  hr = h->buffer->Lock(0, static_cast<DWORD>(total), &p1, &l1, &p2, &l2, DSBLOCK_ENTIREBUFFER);
  if (FAILED(hr)) {
    dsound_release(h);
    set_ds_error("DirectSound Lock", hr);
    return -1;
  }
  if (p1) std::memset(p1, h->silence, l1);
  if (p2) std::memset(p2, h->silence, l2);
  h->buffer->Unlock(p1, l1, p2, l2);
  return 0;
}

// Reads both cursors (restoring a lost buffer once), advances the unwrapped
// play position and gives the write cursor's unwrapped position. A chunk
// the write cursor has already passed was missed (the thread fell behind):
// filling resumes at the first whole chunk after the write cursor. So does
// it after a pause between two reads long enough for the play cursor to
// have gone round once unseen.
bool read_cursors(DSoundAudio *h, uint64_t *write_pos) {
  DWORD play = 0, write = 0;
  HRESULT hr = h->buffer->GetCurrentPosition(&play, &write);
  if (hr == DSERR_BUFFERLOST) {
    h->buffer->Restore();
    hr = h->buffer->GetCurrentPosition(&play, &write);
  }
  if (FAILED(hr)) {
    set_ds_error("DirectSound GetCurrentPosition", hr);
    return false;
  }
  play %= h->total;
  write %= h->total;
  const ULONGLONG now = GetTickCount64();
  const bool lapped = h->last_read && now - h->last_read >= h->buffer_ms;
  h->last_read = now;
  h->play_pos += (play + h->total - h->last_play) % h->total;
  h->last_play = play;
  *write_pos = h->play_pos + (write + h->total - play) % h->total;
  if (h->next_pos < *write_pos || lapped) {
    const uint64_t n = h->next_pos;
    const uint64_t w = (*write_pos + h->chunk_len - 1) / h->chunk_len * h->chunk_len;
    if (w > n) h->next_pos = w;
  }
  return true;
}

// Whether the next chunk fits before the play cursor's current position
// comes round again.
bool chunk_free(const DSoundAudio *h) { return h->next_pos + h->chunk_len <= h->play_pos + h->total; }

// Waits until the next chunk is free, starting the buffer when it is not
// playing (it starts once every chunk holds data). Gives way when the play
// cursor stands still for longer than the whole buffer takes to play, and,
// with `until_closed`, when the device is being closed. False when the
// cursors cannot be read.
bool wait_for_room(ZYN_AudioDevice *dev, bool until_closed) {
  DSoundAudio *h = state(dev);
  uint64_t write_pos = 0;
  if (!read_cursors(h, &write_pos)) return false;
  const ULONGLONG limit = h->buffer_ms + kStallGraceMs;
  ULONGLONG since = GetTickCount64();
  uint64_t seen = h->play_pos;
  while (!chunk_free(h)) {
    if (until_closed && !dev->enabled.load()) return true;
    DWORD status = 0;
    HRESULT hr = h->buffer->GetStatus(&status);
    if (FAILED(hr)) return true;
    if (status & DSBSTATUS_BUFFERLOST) {
      h->buffer->Restore();
      hr = h->buffer->GetStatus(&status);
      if (FAILED(hr) || (status & DSBSTATUS_BUFFERLOST)) return true;
    }
    if (!(status & DSBSTATUS_PLAYING)) {
      hr = h->buffer->Play(0, 0, DSBPLAY_LOOPING);
      if (FAILED(hr)) return true;
    }
    ZYN_Delay(1);
    if (!read_cursors(h, &write_pos)) return false;
    const ULONGLONG now = GetTickCount64();
    if (h->play_pos != seen) {
      seen = h->play_pos;
      since = now;
    } else if (now - since >= limit) {
      return true;
    }
  }
  return true;
}

uint8_t *dsound_next_buffer(ZYN_AudioDevice *dev) {
  DSoundAudio *h = state(dev);
  // A window handed over (or taken back) since the last pass.
  HWND window = static_cast<HWND>(zyn::audio::app_window());
  if (window != h->window) apply_cooperative_level(h, window);

  // Normally wait_ready has made room already; this only reads the cursors.
  if (!wait_for_room(dev, true)) return nullptr;
  if (!chunk_free(h)) return nullptr;
  const DWORD offset = static_cast<DWORD>(h->next_pos % h->total);
  void *p1 = nullptr, *p2 = nullptr;
  DWORD l1 = 0, l2 = 0;
  HRESULT hr = h->buffer->Lock(offset, h->chunk_len, &p1, &l1, &p2, &l2, 0);
  if (hr == DSERR_BUFFERLOST) {
    h->buffer->Restore();
    hr = h->buffer->Lock(offset, h->chunk_len, &p1, &l1, &p2, &l2, 0);
  }
  if (FAILED(hr)) {
    set_ds_error("DirectSound Lock", hr);
    return nullptr;
  }
  if (!p1 || l1 < h->chunk_len) {
    // A chunk never wraps; a shorter piece cannot take a whole buffer.
    h->buffer->Unlock(p1, l1, p2, l2);
    return nullptr;
  }
  h->locked = static_cast<uint8_t *>(p1);
  return h->locked;
}

void dsound_play(ZYN_AudioDevice *dev) {
  DSoundAudio *h = state(dev);
  if (!h->locked) return;
  h->buffer->Unlock(h->locked, h->chunk_len, nullptr, 0);
  h->locked = nullptr;
  h->next_pos += h->chunk_len;
}

void dsound_wait_ready(ZYN_AudioDevice *dev) { wait_for_room(dev, true); }

// One more chunk of silence when there is room for it, then a wait until the
// play cursor has passed the last sound, so that it is not cut short (ends
// at the stall limit when the cursor stops). Runs after the device was told
// to close.
void dsound_drain(ZYN_AudioDevice *dev) {
  DSoundAudio *h = state(dev);
  if (!h->buffer) return;
  const uint64_t end = h->next_pos;
  if (uint8_t *p = dsound_next_buffer(dev)) {
    std::memset(p, h->silence, h->chunk_len);
    dsound_play(dev);
  }
  DWORD status = 0;
  if (SUCCEEDED(h->buffer->GetStatus(&status)) && !(status & DSBSTATUS_PLAYING))
    h->buffer->Play(0, 0, DSBPLAY_LOOPING);
  const ULONGLONG limit = h->buffer_ms + kStallGraceMs;
  const ULONGLONG start = GetTickCount64();
  uint64_t write_pos = 0;
  while (read_cursors(h, &write_pos) && h->play_pos < end && GetTickCount64() - start < limit) ZYN_Delay(1);
  h->buffer->Stop();
}

void dsound_close(ZYN_AudioDevice *dev) { dsound_release(state(dev)); }

void dsound_destroy(ZYN_AudioDevice *dev) {
  DSoundAudio *h = state(dev);
  dsound_release(h);
  if (h->library) FreeLibrary(h->library);
  zyn::audio::device_free(dev);
}

ZYN_AudioDevice *dsound_create(int) {
  ZYN_AudioDevice *dev = zyn::audio::device_new(sizeof(DSoundAudio));
  if (!dev) return nullptr;
  DSoundAudio *h = state(dev);
  h->library = LoadLibraryA(kLibraryName);
  if (h->library) h->create = symbol<DirectSoundCreateFn>(h->library, "DirectSoundCreate");
  if (!h->create) {
    if (h->library) FreeLibrary(h->library);
    zyn::audio::device_free(dev);
    return nullptr;
  }
  dev->open = dsound_open;
  dev->thread_setup = zyn::win32::raise_mixing_thread_priority;
  dev->wait_ready = dsound_wait_ready;
  dev->play = dsound_play;
  dev->next_buffer = dsound_next_buffer;
  dev->drain = dsound_drain;
  dev->close = dsound_close;
  dev->destroy = dsound_destroy;
  return dev;
}

}  // namespace

const ZYN_AudioBackendEntry ZYN_DSOUND_bootstrap = {kDriverName, "Win95/98/2000 DirectSound",
                                                    dsound_available, dsound_create};
