#ifndef AULIX_AULIX_H
#define AULIX_AULIX_H

/* aulix: an audio utility toolkit over OpenAL. It opens the default OpenAL
   device with a context, loads WAV, AU and raw sounds from files or memory
   into OpenAL buffers or plain memory, and synthesizes test sounds. Every
   call reports failure through one process-wide error code, read (and
   cleared) with alutGetError.

   Example: examples/openal_tone.c plays a generated tone over OpenAL. */

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(AULIX_BUILD)
#    define AULIX_EXPORT __declspec(dllexport)
#  elif defined(ZYN_NO_DLLIMPORT)
#    define AULIX_EXPORT
#  else
#    define AULIX_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define AULIX_EXPORT __attribute__((visibility("default")))
#else
#  define AULIX_EXPORT
#endif

#if defined(_WIN32)
/* On Windows OpenAL is found at run time, so its headers need not be
   installed: the toolkit declares the few OpenAL types it uses (the same
   types OpenAL's own headers give). */
#  if !defined(AL_AL_H) && !defined(AULIX_AL_TYPES)
#    define AULIX_AL_TYPES
typedef char ALboolean;
typedef char ALchar;
typedef signed char ALbyte;
typedef unsigned char ALubyte;
typedef short ALshort;
typedef unsigned short ALushort;
typedef int ALint;
typedef unsigned int ALuint;
typedef int ALsizei;
typedef int ALenum;
typedef float ALfloat;
typedef double ALdouble;
typedef void ALvoid;
#  endif
#else
#  include <AL/al.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of the toolkit's interface. */
#define AULIX_API_MAJOR_VERSION 1
#define AULIX_API_MINOR_VERSION 1

/* Error codes (alutGetError) */
#define AULIX_ERROR_NO_ERROR 0
#define AULIX_ERROR_OUT_OF_MEMORY 0x200
#define AULIX_ERROR_INVALID_ENUM 0x201
#define AULIX_ERROR_INVALID_VALUE 0x202
#define AULIX_ERROR_INVALID_OPERATION 0x203
#define AULIX_ERROR_NO_CURRENT_CONTEXT 0x204
#define AULIX_ERROR_AL_ERROR_ON_ENTRY 0x205
#define AULIX_ERROR_ALC_ERROR_ON_ENTRY 0x206
#define AULIX_ERROR_OPEN_DEVICE 0x207
#define AULIX_ERROR_CLOSE_DEVICE 0x208
#define AULIX_ERROR_CREATE_CONTEXT 0x209
#define AULIX_ERROR_MAKE_CONTEXT_CURRENT 0x20A
#define AULIX_ERROR_DESTROY_CONTEXT 0x20B
#define AULIX_ERROR_GEN_BUFFERS 0x20C
#define AULIX_ERROR_BUFFER_DATA 0x20D
#define AULIX_ERROR_IO_ERROR 0x20E
#define AULIX_ERROR_UNSUPPORTED_FILE_TYPE 0x20F
#define AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE 0x210
#define AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA 0x211

/* Waveforms */
#define AULIX_WAVEFORM_SINE 0x100
#define AULIX_WAVEFORM_SQUARE 0x101
#define AULIX_WAVEFORM_SAWTOOTH 0x102
#define AULIX_WAVEFORM_WHITENOISE 0x103
#define AULIX_WAVEFORM_IMPULSE 0x104

/* Loaders (alutGetMIMETypes) */
#define AULIX_LOADER_BUFFER 0x300
#define AULIX_LOADER_MEMORY 0x301

/* Set-up and shut-down. Results are 1 for success, 0 for failure. alutInit
   opens the default device and makes a context of its own current;
   alutInitWithoutContext leaves device and context to the application. The
   arguments are not inspected, but both or neither must be null. */
AULIX_EXPORT ALboolean alutInit(int *arg_count_ptr, char **argv);
AULIX_EXPORT ALboolean alutInitWithoutContext(int *arg_count_ptr, char **argv);
AULIX_EXPORT ALboolean alutExit(void);

/* The first error since the last call (then cleared), and its text. */
AULIX_EXPORT ALenum alutGetError(void);
AULIX_EXPORT const char *alutGetErrorString(ALenum error);

/* Sounds into a new OpenAL buffer of the current context: the buffer name,
   or 0 on failure. Waveforms: frequency in Hz, duration in seconds (rounded
   to whole periods), phase in 1/180ths of a period. */
AULIX_EXPORT ALuint alutCreateBufferFromFile(const char *file_name);
AULIX_EXPORT ALuint alutCreateBufferFromFileImage(const ALvoid *data, ALsizei length);
AULIX_EXPORT ALuint alutCreateBufferHelloWorld(void);
AULIX_EXPORT ALuint alutCreateBufferWaveform(ALenum waveshape, ALfloat frequency, ALfloat phase,
                                             ALfloat duration);

/* Sounds into memory: a block the caller releases with free(), or null on
   failure. The out-parameters may be null and are written only on success. */
AULIX_EXPORT ALvoid *alutLoadMemoryFromFile(const char *file_name, ALenum *format, ALsizei *size,
                                            ALfloat *frequency);
AULIX_EXPORT ALvoid *alutLoadMemoryFromFileImage(const ALvoid *data, ALsizei length,
                                                 ALenum *format, ALsizei *size,
                                                 ALfloat *frequency);
AULIX_EXPORT ALvoid *alutLoadMemoryHelloWorld(ALenum *format, ALsizei *size, ALfloat *frequency);
AULIX_EXPORT ALvoid *alutLoadMemoryWaveform(ALenum waveshape, ALfloat frequency, ALfloat phase,
                                            ALfloat duration, ALenum *format, ALsizei *size,
                                            ALfloat *freq);

/* The older interface: works without initialization or context. *data is
   null on failure. alutLoadWAVMemory has no length: it reads no further than
   the image's own header says the image extends. */
AULIX_EXPORT void alutLoadWAVFile(ALbyte *file_name, ALenum *format, void **data, ALsizei *size,
                                  ALsizei *frequency, ALboolean *loop);
AULIX_EXPORT void alutLoadWAVMemory(ALbyte *buffer, ALenum *format, void **data, ALsizei *size,
                                    ALsizei *frequency, ALboolean *loop);
AULIX_EXPORT void alutUnloadWAV(ALenum format, ALvoid *data, ALsizei size, ALsizei frequency);

/* "audio/basic,audio/x-raw,audio/x-wav" for either loader. */
AULIX_EXPORT const char *alutGetMIMETypes(ALenum loader);

AULIX_EXPORT ALint alutGetMajorVersion(void);
AULIX_EXPORT ALint alutGetMinorVersion(void);

/* Sleeps for `duration` seconds (not negative, finite). */
AULIX_EXPORT ALboolean alutSleep(ALfloat duration);

/* Version text of this library, "aulix X.Y.Z". */
AULIX_EXPORT const char *alutVersionString(void);

#ifdef __cplusplus
}
#endif

#endif
