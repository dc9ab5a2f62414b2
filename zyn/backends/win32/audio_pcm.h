// What the Windows audio back-ends share: the PCM formats the system's
// interfaces take, the wave format that describes a spec to them, and the
// mixing thread's priority.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include "zyn/audio/audio_device.h"

namespace zyn::win32 {

// Turns the requested sample width into unsigned 8-bit or signed 16-bit
// little-endian samples; any other width is refused with an error set.
inline bool choose_pcm_format(ZYN_AudioSpec *spec) {
  switch (spec->format & 0xFF) {
    case 8:
      spec->format = ZYN_AUDIO_U8;
      return true;
    case 16:
      spec->format = ZYN_AUDIO_S16LSB;
      return true;
    default:
      ZYN_SetError("Unsupported audio format");
      return false;
  }
}

// The PCM wave format for a spec whose format choose_pcm_format has set.
inline WAVEFORMATEX pcm_wave_format(const ZYN_AudioSpec &spec) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = spec.channels;
  wfx.nSamplesPerSec = static_cast<DWORD>(spec.frequency);
  wfx.wBitsPerSample = static_cast<WORD>(spec.format & 0xFF);
  wfx.nBlockAlign = static_cast<WORD>(wfx.wBitsPerSample / 8 * wfx.nChannels);
  wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
  wfx.cbSize = 0;
  return wfx;
}

// The mixing thread runs ahead of the application's threads.
inline void raise_mixing_thread_priority(ZYN_AudioDevice *) {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

}  // namespace zyn::win32
