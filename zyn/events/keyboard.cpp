// Keyboard state: pressed keys, modifiers, key names, the keyboard event
// producer and key repeat.
#include <cstdio>
#include <cstring>

#include "zyn/events/events_internal.h"
#include "zyn/video/device/device_internal.h"

namespace {

// Name table indexed by key symbol. An entry points either at a literal or into this object's own
// storage, so a copied table would still point into the original; key_names() therefore hands out
// one instance by reference. Symbols that are not set keep a null name.
struct KeyNames {
  const char *names[ZYN_KEY_COUNT] = {};
  // Ten bytes hold the longest generated name: "world 95" takes eight characters plus the
  // terminator.
  char storage[ZYN_KEY_COUNT][10] = {};

  KeyNames() {
    auto set = [this](int k, const char *n) { names[k] = n; };
    set(8, "backspace");
    set(9, "tab");
    set(12, "clear");
    set(13, "return");
    set(19, "pause");
    set(27, "escape");
    set(32, "space");
    // For these symbols the key value is the character code itself, so 97 becomes "a".
    auto single = [this](int k) {
      storage[k][0] = static_cast<char>(k);
      storage[k][1] = 0;
      names[k] = storage[k];
    };
    // The three ranges leave out 37 and 65 to 90, which stay null and read as "unknown key".
    for (int k = 33; k <= 36; ++k) single(k);
    for (int k = 38; k <= 64; ++k) single(k);
    for (int k = 91; k <= 122; ++k) single(k);
    set(127, "delete");
    for (int k = 160; k <= 255; ++k) {
      std::snprintf(storage[k], sizeof storage[k], "world %d", k - 160);
      names[k] = storage[k];
    }
    // 256 becomes "[0]" and 265 becomes "[9]"; the keypad names carry on from 266.
    for (int k = 256; k <= 265; ++k) {
      std::snprintf(storage[k], sizeof storage[k], "[%d]", k - 256);
      names[k] = storage[k];
    }
    const char *keypad[] = {"[.]", "[/]", "[*]", "[-]", "[+]", "enter", "equals"};
    for (int i = 0; i < 7; ++i) set(266 + i, keypad[i]);
    const char *nav[] = {"up", "down", "right", "left", "insert", "home", "end", "page up",
                         "page down"};
    for (int i = 0; i < 9; ++i) set(273 + i, nav[i]);
    // 282 - 281 gives "f1", and 296 gives "f15".
    for (int k = 282; k <= 296; ++k) {
      std::snprintf(storage[k], sizeof storage[k], "f%d", k - 281);
      names[k] = storage[k];
    }
    const char *mods[] = {"numlock",   "caps lock",  "scroll lock", "right shift", "left shift",
                          "right ctrl", "left ctrl", "right alt",   "left alt",    "right meta",
                          "left meta", "left super", "right super", "alt gr",      "compose",
                          "help",      "print screen", "sys req",   "break",       "menu",
                          "power",     "euro",       "undo"};
    // Position in the list fixes the symbol, from 300 "numlock" to 322 "undo", so an entry
    // inserted in the middle would rename the ones after it.
    for (int i = 0; i < 23; ++i) set(300 + i, mods[i]);
  }
};

const KeyNames &key_names() {
  static const KeyNames table;
  return table;
}

struct Keyboard {
  uint8_t state[ZYN_KEY_COUNT] = {};
  int modifiers = 0;
  int unicode = 0;
  int delay = 0;
  int interval = 0;
  ZYN_Event repeat_event{};
  uint32_t timestamp = 0;
  bool first_repeat = false;
};

Keyboard g_kbd;
uint32_t (*g_ticks)(void) = nullptr;

uint32_t now_ticks() {
  uint32_t t = g_ticks ? g_ticks() : ZYN_GetTicks();
  return t ? t : 1;  // 0 means "nothing to repeat"
}

// Gives 0 for a key that is not a held modifier. Num lock and caps lock are not here because they
// toggle, which post_keyboard handles itself.
int modifier_bit(int sym) {
  switch (sym) {
    case ZYN_KEY_RSHIFT: return ZYN_KMOD_RSHIFT;
    case ZYN_KEY_LSHIFT: return ZYN_KMOD_LSHIFT;
    case ZYN_KEY_RCTRL: return ZYN_KMOD_RCTRL;
    case ZYN_KEY_LCTRL: return ZYN_KMOD_LCTRL;
    case ZYN_KEY_RALT: return ZYN_KMOD_RALT;
    case ZYN_KEY_LALT: return ZYN_KMOD_LALT;
    case ZYN_KEY_RMETA: return ZYN_KMOD_RMETA;
    case ZYN_KEY_LMETA: return ZYN_KMOD_LMETA;
    case ZYN_KEY_MODE: return ZYN_KMOD_MODE;
    default: return 0;
  }
}

}  // namespace

namespace zyn::events {

void set_tick_source(uint32_t (*ticks)(void)) { g_ticks = ticks; }

// Builds the name table up front, then wipes pressed keys, modifiers and repeat settings before
// the device may fill its own key table.
void keyboard_start() {
  (void)key_names();
  g_kbd = Keyboard{};
  ZYN_VideoDevice *d = zyn::video::current_device();
  if (d && d->BuildKeyTable) d->BuildKeyTable(d);
}

// Sends a release through post_keyboard for each held key, so modifier bits drop and key-up events
// go out as for a real release. Num lock and caps lock stay set, since post_keyboard ignores their
// releases.
void keyboard_reset() {
  for (int k = 0; k < ZYN_KEY_COUNT; ++k) {
    if (!g_kbd.state[k]) continue;
    ZYN_KeyInfo info{};
    info.key_symbol = k;
    post_keyboard(0, &info);
  }
  g_kbd.timestamp = 0;
}

int post_keyboard(uint8_t state, ZYN_KeyInfo *key) {
  if (!key) return 0;
  int sym = key->key_symbol;
  if (sym < 0 || sym >= ZYN_KEY_COUNT) return 0;
  int mods = g_kbd.modifiers;
  bool repeatable = false;
  if (state == 1) {
    key->modifiers = mods;
    switch (sym) {
      // A lock key reports its toggle, not its travel: the press that turns it on is sent as key
      // down, and the next press, which turns it off, is rewritten to key up. The physical
      // releases are dropped below.
      case ZYN_KEY_NUMLOCK:
        mods ^= ZYN_KMOD_NUM;
        if (!(mods & ZYN_KMOD_NUM)) state = 0;
        key->modifiers = mods;
        break;
      case ZYN_KEY_CAPSLOCK:
        mods ^= ZYN_KMOD_CAPS;
        if (!(mods & ZYN_KMOD_CAPS)) state = 0;
        key->modifiers = mods;
        break;
      default:
        if (modifier_bit(sym)) mods |= modifier_bit(sym);
        else if (sym) repeatable = true;
        break;
    }
  } else if (state == 0) {
    if (sym == ZYN_KEY_NUMLOCK || sym == ZYN_KEY_CAPSLOCK) return 0;
    mods &= ~modifier_bit(sym);
    key->modifiers = mods;
    // Letting go of the repeating key stops the repeat; releasing another key leaves it running.
    if (g_kbd.timestamp && g_kbd.repeat_event.key.key.key_symbol == sym) g_kbd.timestamp = 0;
  } else {
    return 0;
  }
  uint8_t type = state == 1 ? ZYN_EV_KEYDOWN : ZYN_EV_KEYUP;
  // Drops a press or release that changes nothing, before the modifiers are stored. Symbol 0 is
  // exempt, because unnamed keys share that slot.
  if (sym && g_kbd.state[sym] == state) return 0;
  g_kbd.modifiers = mods;
  g_kbd.state[sym] = state;
  // State is already recorded here, so ZYN_GetKeyState stays current even when the event type is
  // off or the filter refuses.
  if (!type_enabled(type)) return 0;
  ZYN_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = type;
  ev.key.state = state;
  ev.key.key = *key;
  if (repeatable && g_kbd.delay) {
    g_kbd.repeat_event = ev;
    g_kbd.first_repeat = true;
    g_kbd.timestamp = now_ticks();
  }
  if (!filter_accepts(&ev)) return 0;
  ZYN_PushEvent(&ev);
  return 1;
}

void check_key_repeat() {
  if (!g_kbd.timestamp) return;
  uint32_t now = now_ticks();
  // The signed difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32.
  int32_t elapsed = static_cast<int32_t>(now - g_kbd.timestamp);
  if (g_kbd.first_repeat) {
    // Passing the delay only switches to the interval phase and restarts the clock; the first
    // repeated event follows once the interval has passed too.
    if (elapsed > g_kbd.delay) {
      g_kbd.timestamp = now;
      g_kbd.first_repeat = false;
    }
  } else if (elapsed > g_kbd.interval) {
    g_kbd.timestamp = now;
    // The filter gets a modifiable pointer, so it works on a copy and the saved event stays intact
    // for later repeats.
    ZYN_Event ev = g_kbd.repeat_event;
    if (filter_accepts(&ev)) ZYN_PushEvent(&ev);
  }
}

}  // namespace zyn::events

extern "C" int ZYN_EnableUNICODE(int enable) {
  int previous = g_kbd.unicode;
  if (enable >= 0) g_kbd.unicode = enable;
  return previous;
}

extern "C" int ZYN_EnableKeyRepeat(int delay, int interval) {
  if (delay < 0 || interval < 0) {
    ZYN_SetError("keyboard repeat value less than zero");
    return -1;
  }
  g_kbd.first_repeat = true;
  g_kbd.delay = delay;
  g_kbd.interval = interval;
  // New settings cancel a repeat in progress; a delay of 0 keeps post_keyboard from arming
  // another.
  g_kbd.timestamp = 0;
  return 0;
}

extern "C" void ZYN_GetKeyRepeat(int *delay, int *interval) {
  if (delay) *delay = g_kbd.delay;
  if (interval) *interval = g_kbd.interval;
}

extern "C" uint8_t *ZYN_GetKeyState(int *count) {
  if (count) *count = ZYN_KEY_COUNT;
  // This is the live array, not a snapshot: it changes as keys are posted and must not be freed.
  return g_kbd.state;
}

extern "C" int ZYN_GetModState(void) { return g_kbd.modifiers; }

extern "C" void ZYN_SetModState(int mod) { g_kbd.modifiers = mod; }

extern "C" const char *ZYN_GetKeyName(int key_symbol) {
  if (key_symbol < 0 || key_symbol >= ZYN_KEY_COUNT) return "unknown key";
  const char *n = key_names().names[key_symbol];
  return n ? n : "unknown key";
}
