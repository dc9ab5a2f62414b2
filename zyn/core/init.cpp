// Subsystem start and stop, and the crash-signal handlers.
#include <signal.h>

#include <atomic>

#include "zyn/core/platform.h"
#include "zyn/core/subsystems.h"
#include "zyn/zyn_core.h"

namespace zyn::core {

namespace {

struct Hooks {
  uint32_t flag;
  SubsystemStart start;
  SubsystemStop stop;
};

// Constant-initialized, so registrars running during static initialization
// in any order find it ready.
Hooks g_hooks[] = {
    {ZYN_INIT_VIDEO, nullptr, nullptr},
    {ZYN_INIT_AUDIO, nullptr, nullptr},
    {ZYN_INIT_JOYSTICK, nullptr, nullptr},
    {ZYN_INIT_CDROM, nullptr, nullptr},
};

Hooks *hooks_for(uint32_t flag) {
  for (Hooks &h : g_hooks)
    if (h.flag == flag) return &h;
  return nullptr;
}

std::atomic<uint32_t> g_initialized{0};

bool running(uint32_t flag) { return (g_initialized.load(std::memory_order_acquire) & flag) != 0; }
void mark(uint32_t flag) { g_initialized.fetch_or(flag, std::memory_order_acq_rel); }
void unmark(uint32_t flag) { g_initialized.fetch_and(~flag, std::memory_order_acq_rel); }

// Starts one hooked subsystem when requested and not running.
int start_hooked(uint32_t flag, uint32_t flags) {
  if (!(flags & flag) || running(flag)) return 0;
  Hooks *h = hooks_for(flag);
  if (h && h->start && h->start(flags) < 0) return -1;
  mark(flag);
  return 0;
}

void stop_hooked(uint32_t flag, uint32_t flags) {
  if (!(flags & flag) || !running(flag)) return;
  Hooks *h = hooks_for(flag);
  if (h && h->stop) h->stop();
  unmark(flag);
}

// ---- crash signals ----

const int kTrappedSignals[] = {SIGSEGV, SIGFPE, 0};

// Puts the default action back and raises the signal again, so the process
// ends the way it would have without the library. Nothing else runs here:
// the crash may be on any thread (the mixing thread, a timer callback) and
// in any state, and a clean shutdown from inside it could wait on the
// crashing thread itself.
void crash_handler(int sig) {
  platform::signal_exchange(sig, platform::signal_default());
  platform::signal_raise(sig);
}

}  // namespace

bool register_subsystem(uint32_t flag, SubsystemStart start, SubsystemStop stop) {
  Hooks *h = hooks_for(flag);
  if (!h) return false;
  h->start = start;
  h->stop = stop;
  return true;
}

bool registered_subsystem(uint32_t flag, SubsystemStart *start, SubsystemStop *stop) {
  Hooks *h = hooks_for(flag);
  if (!h) return false;
  *start = h->start;
  *stop = h->stop;
  return true;
}

void install_signal_handlers(const int *signals) {
  for (const int *s = signals ? signals : kTrappedSignals; *s; ++s) {
    platform::SignalHandler old = platform::signal_exchange(*s, crash_handler);
    if (old != platform::signal_default()) platform::signal_exchange(*s, old);
  }
}

void remove_signal_handlers(const int *signals) {
  for (const int *s = signals ? signals : kTrappedSignals; *s; ++s) {
    platform::SignalHandler old = platform::signal_exchange(*s, platform::signal_default());
    if (old != crash_handler) platform::signal_exchange(*s, old);
  }
}

}  // namespace zyn::core

using namespace zyn::core;

extern "C" int ZYN_InitSubSystem(uint32_t flags) {
  if (start_hooked(ZYN_INIT_VIDEO, flags) < 0) return -1;
  if (start_hooked(ZYN_INIT_AUDIO, flags) < 0) return -1;
  ticks_start();
  if ((flags & ZYN_INIT_TIMER) && !running(ZYN_INIT_TIMER)) {
    if (timer_subsystem_start() < 0) return -1;
    mark(ZYN_INIT_TIMER);
  }
  if (start_hooked(ZYN_INIT_JOYSTICK, flags) < 0) return -1;
  if (start_hooked(ZYN_INIT_CDROM, flags) < 0) return -1;
  return 0;
}

extern "C" int ZYN_Init(uint32_t flags) {
  ZYN_ClearError();
  if (ZYN_InitSubSystem(flags) < 0) return -1;
  if (!(flags & ZYN_INIT_NOSIGNALS)) install_signal_handlers();
  return 0;
}

extern "C" void ZYN_QuitSubSystem(uint32_t flags) {
  stop_hooked(ZYN_INIT_CDROM, flags);
  stop_hooked(ZYN_INIT_JOYSTICK, flags);
  if ((flags & ZYN_INIT_TIMER) && running(ZYN_INIT_TIMER)) {
    if (timer_subsystem_stop()) unmark(ZYN_INIT_TIMER);
  }
  stop_hooked(ZYN_INIT_AUDIO, flags);
  stop_hooked(ZYN_INIT_VIDEO, flags);
}

extern "C" uint32_t ZYN_WasInit(uint32_t flags) {
  if (flags == 0) flags = ZYN_INIT_ALL;
  return g_initialized.load(std::memory_order_acquire) & flags;
}

extern "C" void ZYN_Quit(void) {
  ZYN_QuitSubSystem(ZYN_INIT_ALL);
  remove_signal_handlers();
}

extern "C" const ZYN_Version *ZYN_Linked_Version(void) {
  static const ZYN_Version version = {ZYN_MAJOR_VERSION, ZYN_MINOR_VERSION, ZYN_PATCHLEVEL};
  return &version;
}
