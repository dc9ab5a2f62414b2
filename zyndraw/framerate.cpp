// The frame-rate manager: paces a loop to a fixed number of frames per
// second from the tick counter.
#include "zyndraw/draw_internal.h"

namespace {

uint32_t (*g_ticks)(void) = ZYN_GetTicks;
void (*g_delay)(uint32_t) = ZYN_Delay;

}  // namespace

namespace zyndraw {
void set_framerate_clock(uint32_t (*ticks)(void), void (*delay)(uint32_t)) {
  g_ticks = ticks ? ticks : ZYN_GetTicks;
  g_delay = delay ? delay : ZYN_Delay;
}
}  // namespace zyndraw

extern "C" void ZYN_initFramerate(ZYN_FramerateManager *m) {
  if (!m) return;
  m->frames_done = 0;
  m->rate = ZYN_FPS_DEFAULT;
  m->ms_per_frame = 1000.0f / static_cast<float>(ZYN_FPS_DEFAULT);
  m->base_ticks = g_ticks();
}

extern "C" int ZYN_setFramerate(ZYN_FramerateManager *m, int rate) {
  if (!m || rate < ZYN_FPS_LOWER_LIMIT || rate > ZYN_FPS_UPPER_LIMIT) return -1;
  m->frames_done = 0;
  m->rate = static_cast<uint32_t>(rate);
  m->ms_per_frame = 1000.0f / static_cast<float>(rate);
  return 0;
}

extern "C" int ZYN_getFramerate(ZYN_FramerateManager *m) {
  if (!m) return -1;
  return static_cast<int>(m->rate);
}

extern "C" void ZYN_framerateDelay(ZYN_FramerateManager *m) {
  if (!m) return;
  m->frames_done++;
  uint32_t now = g_ticks();
  // The product in double precision keeps long runs from drifting.
  double offset = static_cast<double>(m->frames_done) * static_cast<double>(m->ms_per_frame);
  uint32_t target = m->base_ticks + static_cast<uint32_t>(static_cast<uint64_t>(offset));
  if (now <= target) {
    g_delay(target - now);
  } else {
    m->frames_done = 0;
    m->base_ticks = g_ticks();
  }
}
