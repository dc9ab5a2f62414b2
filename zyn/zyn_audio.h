#ifndef ZYN_ZYN_AUDIO_H
#define ZYN_ZYN_AUDIO_H

/* Audio output: the device with its mixing thread, format conversion,
   mixing and WAV loading. */
#include <stddef.h>
#include <stdint.h>

#include "zyn/zyn_export.h"
#include "zyn/zyn_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sample format word: bits 0-7 the width in bits, 0x1000 big-endian,
   0x8000 signed. */
#define ZYN_AUDIO_U8 0x0008
#define ZYN_AUDIO_S8 0x8008
#define ZYN_AUDIO_U16LSB 0x0010
#define ZYN_AUDIO_S16LSB 0x8010
#define ZYN_AUDIO_U16MSB 0x1010
#define ZYN_AUDIO_S16MSB 0x9010
#define ZYN_AUDIO_U16 ZYN_AUDIO_U16LSB
#define ZYN_AUDIO_S16 ZYN_AUDIO_S16LSB
/* The machine's own 16-bit order. */
#define ZYN_AUDIO_U16SYS ZYN_AUDIO_U16LSB
#define ZYN_AUDIO_S16SYS ZYN_AUDIO_S16LSB

#define ZYN_AUDIO_BITSIZE(x) ((x) & 0xFF)
#define ZYN_AUDIO_ISBIGENDIAN(x) (((x) & 0x1000) != 0)
#define ZYN_AUDIO_ISSIGNED(x) (((x) & 0x8000) != 0)

/* The application's callback: fill `len` bytes at `stream`. */
typedef void (*ZYN_AudioCallback)(void *user_param, uint8_t *stream, int32_t len);

typedef struct ZYN_AudioSpec {
  int32_t frequency;   /* sample frames per second */
  uint16_t format;     /* sample format word */
  uint8_t channels;    /* 1, 2, 4 or 6 */
  uint8_t silence;     /* computed: the byte value of silence */
  uint16_t samples;    /* sample frames per buffer */
  uint16_t reserved16; /* neither read nor set by the library */
  uint32_t size;       /* computed: bytes per buffer */
  ZYN_AudioCallback callback;
  void *user_param;
} ZYN_AudioSpec;

struct ZYN_AudioCVT;
typedef void (*ZYN_AudioFilter)(struct ZYN_AudioCVT *cvt, uint16_t format);

#define ZYN_AUDIOCVT_MAX_FILTERS 10

/* A planned conversion; see ZYN_BuildAudioCVT. The data in `buffer` is
   converted in place, so `buffer` must hold length * size_multiplier bytes. */
typedef struct ZYN_AudioCVT {
  int32_t is_needed;
  uint16_t source_format;
  uint16_t target_format;
  double rate_step;
  uint8_t *buffer;
  int32_t length;
  int32_t converted_length;
  int32_t size_multiplier;
  double size_ratio;
  ZYN_AudioFilter filters[ZYN_AUDIOCVT_MAX_FILTERS];
  int32_t next_filter;
} ZYN_AudioCVT;

typedef enum ZYN_AudioStatus {
  ZYN_AUDIO_STOPPED = 0,
  ZYN_AUDIO_PLAYING = 1,
  ZYN_AUDIO_PAUSED = 2
} ZYN_AudioStatus;

#define ZYN_MIX_MAXVOLUME 128

/* Device: start-up and shutdown (called by the subsystem start-up with
   ZYN_AUDIODRIVER), open and close, pause, status and the mixer lock. */
ZYN_EXPORT int ZYN_AudioInit(const char *driver_name);
ZYN_EXPORT void ZYN_AudioQuit(void);
ZYN_EXPORT char *ZYN_AudioDriverName(char *buffer, int name_capacity);
ZYN_EXPORT int ZYN_OpenAudio(ZYN_AudioSpec *requested, ZYN_AudioSpec *granted);
ZYN_EXPORT void ZYN_CloseAudio(void);
ZYN_EXPORT void ZYN_PauseAudio(int pause);
ZYN_EXPORT int ZYN_GetAudioStatus(void);
ZYN_EXPORT void ZYN_LockAudio(void);
ZYN_EXPORT void ZYN_UnlockAudio(void);

/* Conversion: 1 when a conversion is planned, 0 when none is needed, -1 when
   it cannot be done (error stored). */
ZYN_EXPORT int ZYN_BuildAudioCVT(ZYN_AudioCVT *cvt, uint16_t src_format, uint8_t src_channels,
                                 int src_rate, uint16_t dst_format, uint8_t dst_channels,
                                 int dst_rate);
ZYN_EXPORT int ZYN_ConvertAudio(ZYN_AudioCVT *cvt);

/* Adds `len` bytes of `src` into `dst` in the current device format (signed
   16-bit little-endian without a device); full volume is ZYN_MIX_MAXVOLUME. */
ZYN_EXPORT void ZYN_MixAudio(uint8_t *dst, const uint8_t *src, uint32_t len, int volume);

/* WAV loading: PCM, MS ADPCM and IMA ADPCM (decoded to signed 16-bit). */
ZYN_EXPORT ZYN_AudioSpec *ZYN_LoadWAV_RW(ZYN_RWops *src, int freesrc, ZYN_AudioSpec *spec,
                                         uint8_t **audio_buf, uint32_t *audio_len);
ZYN_EXPORT void ZYN_FreeWAV(uint8_t *audio_buf);
#define ZYN_LoadWAV(file, spec, audio_buf, audio_len) \
  ZYN_LoadWAV_RW(ZYN_RWFromFile((file), "rb"), 1, (spec), (audio_buf), (audio_len))

#ifdef __cplusplus
}
#endif

#endif
