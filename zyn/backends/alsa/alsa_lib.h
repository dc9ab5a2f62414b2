// The parts of the ALSA library the "alsa" audio back-end uses, declared
// here and loaded by name at run time, so that nothing of the stack links it
// and the build needs no ALSA development files.
#pragma once

#ifndef _WIN32

#include <cstddef>
#include <cstdint>

namespace zyn::alsa {

struct snd_pcm_t;
struct snd_pcm_hw_params_t;
struct snd_pcm_sw_params_t;
using snd_pcm_uframes_t = unsigned long;
using snd_pcm_sframes_t = long;
using ErrorHandler = void (*)(const char *file, int line, const char *function, int err,
                              const char *fmt, ...);

constexpr int kStreamPlayback = 0;
constexpr int kModeNonblock = 1;
constexpr int kAccessRWInterleaved = 3;
// Sample formats.
constexpr int kFormatS8 = 0, kFormatU8 = 1, kFormatS16LE = 2, kFormatS16BE = 3,
              kFormatU16LE = 4, kFormatU16BE = 5;
// Error numbers the library returns negated (Linux values).
constexpr int kEAGAIN = 11, kEPIPE = 32, kESTRPIPE = 86, kEINTR = 4;

#define ZYN_ALSA_FUNCTIONS(X)                                                                  \
  X(int, snd_pcm_open, (snd_pcm_t **, const char *, int, int))                                 \
  X(int, snd_pcm_close, (snd_pcm_t *))                                                         \
  X(int, snd_pcm_nonblock, (snd_pcm_t *, int))                                                 \
  X(int, snd_pcm_hw_params_malloc, (snd_pcm_hw_params_t **))                                   \
  X(void, snd_pcm_hw_params_free, (snd_pcm_hw_params_t *))                                     \
  X(int, snd_pcm_hw_params_any, (snd_pcm_t *, snd_pcm_hw_params_t *))                          \
  X(int, snd_pcm_hw_params_set_access, (snd_pcm_t *, snd_pcm_hw_params_t *, int))              \
  X(int, snd_pcm_hw_params_test_format, (snd_pcm_t *, snd_pcm_hw_params_t *, int))             \
  X(int, snd_pcm_hw_params_set_format, (snd_pcm_t *, snd_pcm_hw_params_t *, int))              \
  X(int, snd_pcm_hw_params_set_channels_near, (snd_pcm_t *, snd_pcm_hw_params_t *, unsigned *)) \
  X(int, snd_pcm_hw_params_set_rate_near,                                                      \
    (snd_pcm_t *, snd_pcm_hw_params_t *, unsigned *, int *))                                   \
  X(int, snd_pcm_hw_params_set_period_size_near,                                               \
    (snd_pcm_t *, snd_pcm_hw_params_t *, snd_pcm_uframes_t *, int *))                          \
  X(int, snd_pcm_hw_params_set_buffer_size_near,                                               \
    (snd_pcm_t *, snd_pcm_hw_params_t *, snd_pcm_uframes_t *))                                 \
  X(int, snd_pcm_hw_params, (snd_pcm_t *, snd_pcm_hw_params_t *))                              \
  X(int, snd_pcm_hw_params_get_period_size,                                                    \
    (const snd_pcm_hw_params_t *, snd_pcm_uframes_t *, int *))                                 \
  X(int, snd_pcm_hw_params_get_buffer_size, (const snd_pcm_hw_params_t *, snd_pcm_uframes_t *)) \
  X(int, snd_pcm_sw_params_malloc, (snd_pcm_sw_params_t **))                                   \
  X(void, snd_pcm_sw_params_free, (snd_pcm_sw_params_t *))                                     \
  X(int, snd_pcm_sw_params_current, (snd_pcm_t *, snd_pcm_sw_params_t *))                      \
  X(int, snd_pcm_sw_params_set_start_threshold,                                                \
    (snd_pcm_t *, snd_pcm_sw_params_t *, snd_pcm_uframes_t))                                   \
  X(int, snd_pcm_sw_params_set_avail_min,                                                      \
    (snd_pcm_t *, snd_pcm_sw_params_t *, snd_pcm_uframes_t))                                   \
  X(int, snd_pcm_sw_params, (snd_pcm_t *, snd_pcm_sw_params_t *))                              \
  X(int, snd_pcm_prepare, (snd_pcm_t *))                                                       \
  X(int, snd_pcm_resume, (snd_pcm_t *))                                                        \
  X(int, snd_pcm_drop, (snd_pcm_t *))                                                          \
  X(snd_pcm_sframes_t, snd_pcm_writei, (snd_pcm_t *, const void *, snd_pcm_uframes_t))         \
  X(const char *, snd_strerror, (int))                                                         \
  X(int, snd_lib_error_set_handler, (ErrorHandler))                                            \
  X(int, snd_config_update_free_global, (void))

#define ZYN_ALSA_DECLARE(ret, name, args) ret(*name) args = nullptr;
struct Alsa {
  ZYN_ALSA_FUNCTIONS(ZYN_ALSA_DECLARE)
};
#undef ZYN_ALSA_DECLARE

// Loads the library once per process (it stays loaded); null with the error
// stored when it cannot be loaded. The table may be changed by tests (to
// stand in for a device that under-runs) while no device is open.
Alsa *library();

}  // namespace zyn::alsa

#endif
