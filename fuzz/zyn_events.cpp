// Drives the event queue, the input producers, event states, YUV overlays
// and screen updates from the input bytes. Queue contents are checked
// against a model after every push, peek and get.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "zyn/events/events_internal.h"
#include "zyn/zyn.h"

namespace {

bool g_ready = false;

// Video is brought up once and kept for later inputs. The driver variable is set before
// initialisation so that no real display is needed.
void start_once() {
  if (g_ready) return;
  ZYN_putenv("ZYN_VIDEODRIVER=dummy");
  if (ZYN_VideoInit("dummy", 0) < 0 || !ZYN_SetVideoMode(64, 48, 32, 0)) std::abort();
  g_ready = true;
}

struct Reader {
  const uint8_t *p;
  size_t n;
  // Yields zeros once the input is used up, so a step that has begun can still fill its arguments
  // before the loop ends.
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
};

// Used after calls whose effect on the queue is not predicted here: the model is replaced by a
// peek at all events, which leaves the queue intact. With 128 slots for at most 127 events, an
// overfull queue shows up instead of being cut off.
void resync(std::deque<ZYN_Event> &model) {
  ZYN_Event all[128];
  int n = ZYN_PeepEvents(all, 128, ZYN_PEEP_PEEK, ZYN_ALLEVENTS);
  if (n < 0 || n > 127) std::abort();
  model.assign(all, all + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  start_once();
  ZYN_Event sink;
  // The queue outlives a run, so it is drained to match the empty model.
  while (ZYN_PeepEvents(&sink, 1, ZYN_PEEP_GET, ZYN_ALLEVENTS) == 1) {
  }
  // Event states persist too, and case 6 changes them, so they are enabled again.
  ZYN_EventState(0xFF, ZYN_EVSTATE_ENABLE);
  std::deque<ZYN_Event> model;
  Reader in{data, size};
  for (int step = 0; in.n && step < 4096; ++step) {
    uint8_t op = in.byte() % 10;
    switch (op) {
      case 0: {
        ZYN_Event ev;
        // Events are compared with memcmp, so padding and unused members must hold known bytes.
        std::memset(&ev, 0, sizeof ev);
        ev.type = static_cast<uint8_t>(ZYN_EV_USER + in.byte() % 8);
        ev.user.code = in.word();
        int r = ZYN_PushEvent(&ev);
        // A push must succeed exactly while fewer than 127 events are queued: with 126 it works,
        // with 127 it must fail.
        if ((r == 0) != (model.size() < 127)) std::abort();
        if (r == 0) model.push_back(ev);
        break;
      }
      case 1:
      case 2: {
        int count = in.byte() % 12;
        uint32_t mask = static_cast<uint32_t>(in.word()) << 16 | in.word();
        int action = op == 1 ? ZYN_PEEP_PEEK : ZYN_PEEP_GET;
        ZYN_Event out[12];
        int n = ZYN_PeepEvents(out, count, action, mask);
        int k = 0;
        // Replays the request on the model in queue order. For types A B A with a mask for A and
        // count 2, both A events must come back, and a get leaves only B.
        for (auto it = model.begin(); it != model.end() && k < count;) {
          if (mask & ZYN_EVENTMASK(it->type)) {
            // Testing k against n first avoids comparing slots that the call did not fill.
            if (k >= n || out[k].type != it->type || std::memcmp(&out[k], &*it, sizeof(ZYN_Event)) != 0)
              std::abort();
            ++k;
            if (action == ZYN_PEEP_GET) {
              // erase already returns the next element, so the increment below is skipped.
              it = model.erase(it);
              continue;
            }
          }
          ++it;
        }
        // Catches events returned beyond those the model holds.
        if (k != n) std::abort();
        break;
      }
      case 3: {
        ZYN_KeyInfo key{};
        key.key_symbol = static_cast<int16_t>(in.word()) % 400;
        zyn::events::post_keyboard(in.byte() % 3, &key);
        resync(model);
        break;
      }
      case 4: {
        int x = static_cast<int16_t>(in.word()), y = static_cast<int16_t>(in.word());
        zyn::events::post_mouse_motion(in.byte(), in.byte() & 1, x, y);
        resync(model);
        break;
      }
      case 5:
        zyn::events::post_mouse_button(in.byte() % 3, in.byte() % 10, static_cast<int16_t>(in.word()),
                                       static_cast<int16_t>(in.word()));
        resync(model);
        break;
      case 6:
        ZYN_EventState(in.byte(), static_cast<int8_t>(in.byte()) % 3);
        // A state change may remove queued events, so the model is rebuilt.
        resync(model);
        break;
      case 7: {
        ZYN_Rect r;
        r.x = static_cast<int16_t>(in.word());
        r.y = static_cast<int16_t>(in.word());
        r.w = in.word();
        r.h = in.word();
        // The rectangle may start off the 64 x 48 screen or reach far beyond it.
        ZYN_UpdateRects(ZYN_GetVideoSurface(), 1, &r);
        ZYN_UpdateRect(ZYN_GetVideoSurface(), r.x, r.y, r.w, r.h);
        break;
      }
      case 8: {
        static const uint32_t formats[] = {ZYN_YV12_OVERLAY, ZYN_IYUV_OVERLAY, ZYN_YUY2_OVERLAY,
                                           ZYN_UYVY_OVERLAY, ZYN_YVYU_OVERLAY};
        int w = 1 + in.byte() % 40, h = 1 + in.byte() % 40;
        ZYN_YUVOverlay *o = ZYN_CreateYUVOverlay(w, h, formats[in.byte() % 5], ZYN_GetVideoSurface());
        if (!o) break;
        // Fills the first row of each plane, pitches[p] bytes, with one input byte per plane.
        for (int p = 0; p < o->planes; ++p) std::memset(o->pixels[p], in.byte(), o->pitches[p]);
        ZYN_Rect r;
        r.x = static_cast<int16_t>(static_cast<int8_t>(in.byte()) * 2);
        r.y = static_cast<int16_t>(static_cast<int8_t>(in.byte()) * 2);
        r.w = static_cast<uint16_t>(in.byte() % 160);
        r.h = static_cast<uint16_t>(in.byte() % 160);
        ZYN_DisplayYUVOverlay(o, &r);
        ZYN_FreeYUVOverlay(o);
        break;
      }
      default: {
        ZYN_Color colors[8];
        std::memset(colors, in.byte(), sizeof colors);
        // count lies between -8 and 8, so it never exceeds the colors array, while first may be
        // negative.
        int first = static_cast<int8_t>(in.byte()), count = static_cast<int8_t>(in.byte()) % 9;
        ZYN_SetColors(ZYN_GetVideoSurface(), colors, first, count);
        zyn::events::post_resize(1 + in.byte(), 1 + in.byte());
        resync(model);
        break;
      }
    }
  }
  return 0;
}
