#ifndef ZYN_CORE_SUBSYSTEMS_H
#define ZYN_CORE_SUBSYSTEMS_H

// Subsystem start and stop hooks.
//
// ZYN_InitSubSystem starts, in this order: video (ZYN_INIT_VIDEO), audio
// (ZYN_INIT_AUDIO), the tick counter, timers (ZYN_INIT_TIMER), joysticks
// (ZYN_INIT_JOYSTICK) and CD-ROM (ZYN_INIT_CDROM); ZYN_QuitSubSystem stops
// them in the reverse order (CD-ROM, joysticks, timers, audio, video). The
// tick counter and timers live in zyn/core. Video, audio, joysticks and
// CD-ROM register their start and stop functions from their own source file
// with one static registrar object:
//
//   #include "zyn/core/subsystems.h"
//
//   static int video_subsystem_start(uint32_t flags) {
//     // flags: the whole word passed to ZYN_InitSubSystem
//     return ZYN_VideoInit(ZYN_getenv("ZYN_VIDEODRIVER"), flags & ZYN_INIT_EVENTTHREAD) < 0 ? -1 : 0;
//   }
//   static void video_subsystem_stop(void) { ZYN_VideoQuit(); }
//   static const zyn::core::SubsystemRegistrar video_registrar(
//       ZYN_INIT_VIDEO, video_subsystem_start, video_subsystem_stop);
//
// The start function returns 0 on success, or -1 after storing its message
// with ZYN_SetError; on -1 the flag stays clear and ZYN_InitSubSystem stops
// there with -1. The stop function is called only for a running subsystem.
// A subsystem with no registered hooks starts and stops as a no-op (its flag
// is still set, so ZYN_WasInit reports it).
//
// Put the registrar in the source file that also defines the subsystem's
// public entry points (e.g. ZYN_VideoInit), so that a static link of
// zyn_internal (the test program links it) keeps the registrar whenever the
// subsystem is used: an object file nothing refers to is left out of a
// static link, and its registrar with it.
//
// Registration happens during static initialization; the table is filled
// in before any dynamic initialization runs, so the order in which files
// initialise does not matter. One flag takes one registration; a second for
// the same flag replaces it. Start and stop run on the thread that calls
// ZYN_InitSubSystem / ZYN_QuitSubSystem, never concurrently.

#include <stdint.h>

#include "zyn/zyn_core.h"

namespace zyn::core {

using SubsystemStart = int (*)(uint32_t flags);
using SubsystemStop = void (*)(void);

// Records the hooks of one subsystem flag (ZYN_INIT_VIDEO, ZYN_INIT_AUDIO,
// ZYN_INIT_JOYSTICK or ZYN_INIT_CDROM). Returns false for any other flag.
bool register_subsystem(uint32_t flag, SubsystemStart start, SubsystemStop stop);

// The hooks recorded for a flag (null when none); false for an unknown flag.
bool registered_subsystem(uint32_t flag, SubsystemStart *start, SubsystemStop *stop);

struct SubsystemRegistrar {
  SubsystemRegistrar(uint32_t flag, SubsystemStart start, SubsystemStop stop) {
    register_subsystem(flag, start, stop);
  }
};

// Timer subsystem and tick counter (zyn/core/timer.cpp).
void ticks_start();              // once per process; later calls do nothing
int timer_subsystem_start();     // 0, or -1 with the error stored
bool timer_subsystem_stop();  // false (timers kept) when called from a timer callback
int timer_set_threaded();        // -1 "Timer already initialized" once started
void timer_check();              // one pass over the timer list

// Crash-signal handlers (zyn/core/init.cpp): SIGSEGV and SIGFPE, or the
// zero-ended list given.
void install_signal_handlers(const int *signals = nullptr);
void remove_signal_handlers(const int *signals = nullptr);

}  // namespace zyn::core

#endif
