#ifndef ZYN_ZYN_CORE_H
#define ZYN_ZYN_CORE_H

/* zyn core: subsystem start and stop, the error record, environment access,
   processor features, shared objects, string utilities, data streams with
   endian I/O, threads and synchronization, ticks and timers, and the text
   converter. Every zyn call that fails stores a message (ZYN_GetError) and
   returns -1 or null. */

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "zyn/zyn_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Version                                                             */

#define ZYN_MAJOR_VERSION 1
#define ZYN_MINOR_VERSION 2
#define ZYN_PATCHLEVEL 13

typedef struct ZYN_Version {
  uint8_t major;
  uint8_t minor;
  uint8_t patch;
} ZYN_Version;

/* Version text of this library, "zyn X.Y.Z" (the build's stack version). */
ZYN_EXPORT const char *ZYN_VersionString(void);
/* The library's own version record: 1.2.13. */
ZYN_EXPORT const ZYN_Version *ZYN_Linked_Version(void);

/* ------------------------------------------------------------------ */
/* Initialization                                                      */

#define ZYN_INIT_TIMER 0x00000001u
#define ZYN_INIT_AUDIO 0x00000010u
#define ZYN_INIT_VIDEO 0x00000020u
#define ZYN_INIT_CDROM 0x00000100u
#define ZYN_INIT_JOYSTICK 0x00000200u
#define ZYN_INIT_NOSIGNALS 0x00100000u
#define ZYN_INIT_EVENTTHREAD 0x01000000u
#define ZYN_INIT_ALL 0x0000FFFFu

/* Starts the requested subsystems (video and events, audio, ticks, timers,
   joysticks, CD-ROM, in that order) and, unless ZYN_INIT_NOSIGNALS is given,
   installs the crash-signal handlers. 0, or -1 with the error stored. */
ZYN_EXPORT int ZYN_Init(uint32_t flags);
ZYN_EXPORT int ZYN_InitSubSystem(uint32_t flags);
/* Stops each requested running subsystem: CD-ROM, joysticks, timers, audio,
   video. */
ZYN_EXPORT void ZYN_QuitSubSystem(uint32_t flags);
/* The requested flags that are running; 0 asks for every subsystem. */
ZYN_EXPORT uint32_t ZYN_WasInit(uint32_t flags);
/* Stops every subsystem and removes the crash-signal handlers. */
ZYN_EXPORT void ZYN_Quit(void);

/* ------------------------------------------------------------------ */
/* Errors                                                              */

#define ZYN_ERROR_TEXT_LEN 128
#define ZYN_ERROR_MAX_ARGS 5

/* One stored message: the format and up to five arguments. Each thread has
   its own record. */
typedef struct ZYN_ErrorRecord {
  int32_t is_set;
  char format_text[ZYN_ERROR_TEXT_LEN];
  int32_t arg_count;
  union {
    int64_t value_i;
    double value_f;
    void *value_ptr;
    char buf[ZYN_ERROR_TEXT_LEN];
  } arg_slots[ZYN_ERROR_MAX_ARGS];
} ZYN_ErrorRecord;

typedef enum ZYN_errorcode {
  ZYN_ERR_NOMEM = 0,
  ZYN_ERR_READ = 1,
  ZYN_ERR_WRITE = 2,
  ZYN_ERR_SEEK = 3
} ZYN_errorcode;

/* Stores a message in the calling thread's error record. Conversions:
   %c %d %i %o %u %x %X (with h, l, ll, I64, z lengths), %f, %p, %s, %%. */
ZYN_EXPORT void ZYN_SetError(const char *fmt, ...);
/* The calling thread's message, formatted into a per-thread buffer of 1024
   characters; "" when none is stored. */
ZYN_EXPORT char *ZYN_GetError(void);
ZYN_EXPORT void ZYN_ClearError(void);
/* Stores the message of one of the ZYN_errorcode values. */
ZYN_EXPORT void ZYN_Error(int code);
#define ZYN_OutOfMemory() ZYN_Error(ZYN_ERR_NOMEM)

/* ------------------------------------------------------------------ */
/* Environment                                                         */

/* Value of an environment variable, or null. The text stays valid until the
   next ZYN_getenv or ZYN_putenv. */
ZYN_EXPORT char *ZYN_getenv(const char *name);
/* "NAME=value" sets, "NAME=" removes; -1 without '=' or on failure. */
ZYN_EXPORT int ZYN_putenv(const char *text);

/* ------------------------------------------------------------------ */
/* Processor features                                                  */

ZYN_EXPORT int ZYN_HasRDTSC(void);
ZYN_EXPORT int ZYN_HasMMX(void);
ZYN_EXPORT int ZYN_HasMMXExt(void);
ZYN_EXPORT int ZYN_Has3DNow(void);
ZYN_EXPORT int ZYN_Has3DNowExt(void);
ZYN_EXPORT int ZYN_HasSSE(void);
ZYN_EXPORT int ZYN_HasSSE2(void);
ZYN_EXPORT int ZYN_HasAltiVec(void);

/* ------------------------------------------------------------------ */
/* Shared objects                                                      */

/* Null on failure with "Failed loading %s: %s" stored. */
ZYN_EXPORT void *ZYN_LoadObject(const char *path);
ZYN_EXPORT void *ZYN_LoadFunction(void *handle, const char *name);
ZYN_EXPORT void ZYN_UnloadObject(void *handle);

/* ------------------------------------------------------------------ */
/* String utilities                                                    */

ZYN_EXPORT size_t ZYN_strlcpy(char *dst, const char *src, size_t size);
ZYN_EXPORT size_t ZYN_strlcat(char *dst, const char *src, size_t size);
ZYN_EXPORT char *ZYN_strdup(const char *s);
ZYN_EXPORT void *ZYN_revcpy(void *dst, const void *src, size_t len);
/* buf needs room for 65 characters in radix 2 (66 with a sign); radix is
   2..36 (any other radix gives an empty text). */
ZYN_EXPORT char *ZYN_lltoa(int64_t value, char *buf, int radix);
ZYN_EXPORT char *ZYN_ulltoa(uint64_t value, char *buf, int radix);
ZYN_EXPORT uint64_t ZYN_strtoull(const char *text, char **end, int radix);
/* A subset of the C conversions: %% %c %d %i %u %o %x %X %p %s %f with the
   lengths h, l, ll, I64, z; width and precision are skipped. Always
   terminates; returns the number of characters written. */
ZYN_EXPORT int ZYN_snprintf(char *buf, size_t size, const char *fmt, ...);
ZYN_EXPORT int ZYN_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);

/* ------------------------------------------------------------------ */
/* Data streams                                                        */

#define ZYN_RW_SEEK_SET 0
#define ZYN_RW_SEEK_CUR 1
#define ZYN_RW_SEEK_END 2

#define ZYN_RW_READ_AHEAD 1024

typedef struct ZYN_RWops {
  /* New position, or -1. */
  int32_t (*seek)(struct ZYN_RWops *context, int32_t offset, int32_t whence);
  /* Whole objects read; 0 on error or end of data. */
  int32_t (*read)(struct ZYN_RWops *context, void *ptr, int32_t size, int32_t maxnum);
  /* Objects written, or -1 where writing is refused. */
  int32_t (*write)(struct ZYN_RWops *context, const void *ptr, int32_t size, int32_t num);
  /* Releases the stream's resources and the record itself; 0. */
  int32_t (*close)(struct ZYN_RWops *context);

  uint32_t type; /* 0 unknown, 1 platform file, 2 C-runtime stream, 3 memory, 4 read-only memory */
  union {
    struct {
      int32_t append_mode;
      void *file_handle; /* null when closed */
      struct {
        uint8_t *bytes; /* ZYN_RW_READ_AHEAD bytes */
        int32_t filled;
        int32_t unread;
      } read_ahead;
    } platform_file;
    struct {
      int32_t close_file;
      FILE *stream;
    } stdio;
    struct {
      uint8_t *start;
      uint8_t *position;
      uint8_t *end;
    } mem;
    struct {
      void *data1;
    } unknown;
  } hidden;
} ZYN_RWops;

#define ZYN_RWOPS_UNKNOWN 0u
#define ZYN_RWOPS_FILE 1u
#define ZYN_RWOPS_STDFILE 2u
#define ZYN_RWOPS_MEMORY 3u
#define ZYN_RWOPS_MEMORY_RO 4u

ZYN_EXPORT ZYN_RWops *ZYN_RWFromFile(const char *file, const char *mode);
ZYN_EXPORT ZYN_RWops *ZYN_RWFromFP(FILE *fp, int close_file);
ZYN_EXPORT ZYN_RWops *ZYN_RWFromMem(void *mem, int size);
ZYN_EXPORT ZYN_RWops *ZYN_RWFromConstMem(const void *mem, int size);
ZYN_EXPORT ZYN_RWops *ZYN_AllocRW(void);
ZYN_EXPORT void ZYN_FreeRW(ZYN_RWops *stream);

#define ZYN_RWseek(ctx, offset, whence) (ctx)->seek(ctx, offset, whence)
#define ZYN_RWtell(ctx) (ctx)->seek(ctx, 0, ZYN_RW_SEEK_CUR)
#define ZYN_RWread(ctx, ptr, size, n) (ctx)->read(ctx, ptr, size, n)
#define ZYN_RWwrite(ctx, ptr, size, n) (ctx)->write(ctx, ptr, size, n)
#define ZYN_RWclose(ctx) (ctx)->close(ctx)

/* One value in the named byte order; a short read gives the bytes that
   arrived, the rest zero. */
ZYN_EXPORT uint16_t ZYN_ReadLE16(ZYN_RWops *src);
ZYN_EXPORT uint16_t ZYN_ReadBE16(ZYN_RWops *src);
ZYN_EXPORT uint32_t ZYN_ReadLE32(ZYN_RWops *src);
ZYN_EXPORT uint32_t ZYN_ReadBE32(ZYN_RWops *src);
ZYN_EXPORT uint64_t ZYN_ReadLE64(ZYN_RWops *src);
ZYN_EXPORT uint64_t ZYN_ReadBE64(ZYN_RWops *src);
/* What write returned: 1 on success. */
ZYN_EXPORT int ZYN_WriteLE16(ZYN_RWops *dst, uint16_t value);
ZYN_EXPORT int ZYN_WriteBE16(ZYN_RWops *dst, uint16_t value);
ZYN_EXPORT int ZYN_WriteLE32(ZYN_RWops *dst, uint32_t value);
ZYN_EXPORT int ZYN_WriteBE32(ZYN_RWops *dst, uint32_t value);
ZYN_EXPORT int ZYN_WriteLE64(ZYN_RWops *dst, uint64_t value);
ZYN_EXPORT int ZYN_WriteBE64(ZYN_RWops *dst, uint64_t value);

/* ------------------------------------------------------------------ */
/* Threads and synchronization                                         */

typedef struct ZYN_Thread ZYN_Thread;
typedef struct ZYN_Mutex ZYN_Mutex;
typedef struct ZYN_Semaphore ZYN_Semaphore;
typedef struct ZYN_Cond ZYN_Cond;

#define ZYN_MUTEX_TIMEDOUT 1
#define ZYN_WAIT_TIMEDOUT 1
#define ZYN_MUTEX_MAXWAIT 0xFFFFFFFFu
#define ZYN_WAIT_FOREVER 0xFFFFFFFFu

/* A running thread, or null. The creator owns it until ZYN_WaitThread or
   ZYN_KillThread. */
ZYN_EXPORT ZYN_Thread *ZYN_CreateThread(int (*fn)(void *data), void *data);
ZYN_EXPORT void ZYN_WaitThread(ZYN_Thread *thread, int *status);
/* Forced termination: the thread may hold locks or memory; avoid. */
ZYN_EXPORT void ZYN_KillThread(ZYN_Thread *thread);
ZYN_EXPORT uint32_t ZYN_ThreadID(void);
ZYN_EXPORT uint32_t ZYN_GetThreadID(ZYN_Thread *thread);

/* Recursive mutexes: the owner may lock again and unlocks as often. */
ZYN_EXPORT ZYN_Mutex *ZYN_CreateMutex(void);
ZYN_EXPORT void ZYN_DestroyMutex(ZYN_Mutex *mutex);
ZYN_EXPORT int ZYN_mutexP(ZYN_Mutex *mutex);
ZYN_EXPORT int ZYN_mutexV(ZYN_Mutex *mutex);
#define ZYN_LockMutex(m) ZYN_mutexP(m)
#define ZYN_UnlockMutex(m) ZYN_mutexV(m)

/* Wait results: 0 obtained, ZYN_WAIT_TIMEDOUT, -1 error. */
ZYN_EXPORT ZYN_Semaphore *ZYN_CreateSemaphore(uint32_t initial_value);
ZYN_EXPORT void ZYN_DestroySemaphore(ZYN_Semaphore *sem);
ZYN_EXPORT int ZYN_SemWait(ZYN_Semaphore *sem);
ZYN_EXPORT int ZYN_SemTryWait(ZYN_Semaphore *sem);
ZYN_EXPORT int ZYN_SemWaitTimeout(ZYN_Semaphore *sem, uint32_t ms);
ZYN_EXPORT int ZYN_SemPost(ZYN_Semaphore *sem);
ZYN_EXPORT uint32_t ZYN_SemValue(ZYN_Semaphore *sem);

ZYN_EXPORT ZYN_Cond *ZYN_CreateCond(void);
ZYN_EXPORT void ZYN_DestroyCond(ZYN_Cond *cond);
ZYN_EXPORT int ZYN_CondSignal(ZYN_Cond *cond);
ZYN_EXPORT int ZYN_CondBroadcast(ZYN_Cond *cond);
ZYN_EXPORT int ZYN_CondWait(ZYN_Cond *cond, ZYN_Mutex *mutex);
ZYN_EXPORT int ZYN_CondWaitTimeout(ZYN_Cond *cond, ZYN_Mutex *mutex, uint32_t ms);

/* ------------------------------------------------------------------ */
/* Ticks and timers                                                    */

#define ZYN_TIMESLICE 10
#define ZYN_TIMER_RESOLUTION 10

typedef struct ZYN_Timer ZYN_Timer;
typedef ZYN_Timer *ZYN_TimerID;
typedef uint32_t (*ZYN_NewTimerCallback)(uint32_t interval, void *param);
typedef uint32_t (*ZYN_TimerCallback)(uint32_t interval);

/* Milliseconds since the tick counter started (at the first
   ZYN_InitSubSystem, or at the first ZYN_GetTicks before it). */
ZYN_EXPORT uint32_t ZYN_GetTicks(void);
ZYN_EXPORT void ZYN_Delay(uint32_t ms);
/* Timers need ZYN_Init(ZYN_INIT_TIMER). Callbacks run on the timer thread
   every 10 ms grid step; their result is the next interval (0 removes).
   Like the system's multimedia timers, the timer thread runs at a raised
   priority where the process may have one (on Linux the lowest real-time
   level), so callbacks should be short and must not spin; threads they
   start run at the ordinary level. */
ZYN_EXPORT ZYN_Timer *ZYN_AddTimer(uint32_t interval, ZYN_NewTimerCallback callback, void *param);
ZYN_EXPORT int ZYN_RemoveTimer(ZYN_Timer *timer);
ZYN_EXPORT int ZYN_SetTimer(uint32_t interval, ZYN_TimerCallback callback);

/* ------------------------------------------------------------------ */
/* Text conversion                                                     */

typedef struct ZYN_iconv_s *ZYN_iconv_t;

#define ZYN_ICONV_INVALID ((ZYN_iconv_t)(~(uintptr_t)0))
#define ZYN_ICONV_ERROR ((size_t)-1)
#define ZYN_ICONV_E2BIG ((size_t)-2)
#define ZYN_ICONV_EILSEQ ((size_t)-3)
#define ZYN_ICONV_EINVAL ((size_t)-4)

ZYN_EXPORT ZYN_iconv_t ZYN_iconv_open(const char *tocode, const char *fromcode);
ZYN_EXPORT int ZYN_iconv_close(ZYN_iconv_t cd);
/* Characters converted, or ZYN_ICONV_E2BIG (output full) or ZYN_ICONV_EINVAL
   (input ends inside a character); the pointers move past every completed
   character. */
ZYN_EXPORT size_t ZYN_iconv(ZYN_iconv_t cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                            size_t *outbytesleft);
/* A new buffer (free it with free) holding the converted text followed by
   four zero bytes, or null. */
ZYN_EXPORT char *ZYN_iconv_string(const char *tocode, const char *fromcode, const char *inbuf,
                                  size_t inbytesleft);
#define ZYN_iconv_utf8_locale(s) ZYN_iconv_string("", "UTF-8", s, strlen(s) + 1)
#define ZYN_iconv_utf8_latin1(s) ZYN_iconv_string("ISO-8859-1", "UTF-8", s, strlen(s) + 1)

#ifdef __cplusplus
}
#endif

#endif
