// The per-thread error record: storing a message and formatting it.
#include <string.h>

#include "zyn/core/core_internal.h"
#include "zyn/zyn_core.h"

namespace zyn::core {

namespace {

// Keeps one error record per thread: ZYN_SetError stores the format text and the values of its
// arguments, and ZYN_GetError builds the message from them later. Both walk the text with
// parse_conversion, which keeps stored slots and printed conversions in step. The record is the
// one bound by bind_error_record, or the thread's own when none is bound. The finished text lives
// in a separate per-thread buffer that the next ZYN_GetError on that thread overwrites.
thread_local ZYN_ErrorRecord *t_bound_record = nullptr;
thread_local ZYN_ErrorRecord t_own_record;
thread_local char t_error_text[1024];

// What one conversion takes from the argument list.
enum class ArgKind { None, Int, Unsigned, Char, Double, DoubleSkip, Pointer, Text, Discard };

struct Conversion {
  ArgKind kind;
  int length;  // 0 int, 1 long, 2 long long, 3 pointer-sized
  char conv;   // conversion character, 0 at the end of the text
};

// Parses one conversion; p points just after the '%' and is left after the
// conversion character.
Conversion parse_conversion(const char *&p) {
  while (*p == '.' || (*p >= '0' && *p <= '9')) ++p;
  // Width and precision digits were skipped above and are not kept, so "%05d" with 42 prints as
  // "42".
  int length = 0;
  for (;;) {
    if (*p == 'h') {
      ++p;
    } else if (*p == 'l') {
      // Each 'l' raises the length up to 2: "%lu" gives 1 and "%llu" gives 2. An 'h' changes
      // nothing, because short and char arguments are promoted to int in a variadic call.
      if (length < 2) ++length;
      ++p;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
      length = 2;
      p += 3;
    } else if (*p == 'z' || *p == 'j' || *p == 't') {
      length = 3;
      ++p;
    } else {
      break;
    }
  }
  Conversion c{ArgKind::None, length, *p};
  // Leaves p on the terminator, so a caller never reads past the end after a trailing '%'.
  if (!*p) return c;
  ++p;
  switch (c.conv) {
    case 'c': c.kind = ArgKind::Char; break;
    case 'd':
    case 'i': c.kind = ArgKind::Int; break;
    case 'o':
    case 'u':
    case 'x':
    case 'X': c.kind = ArgKind::Unsigned; break;
    case 'f': c.kind = ArgKind::Double; break;
    // These take a double and use up a slot, but ZYN_GetError prints nothing for them; the slot
    // keeps the following arguments matched to their conversions.
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A': c.kind = ArgKind::DoubleSkip; break;
    case 'p': c.kind = ArgKind::Pointer; break;
    case 's': c.kind = ArgKind::Text; break;
    case 'n': c.kind = ArgKind::Discard; break;
    default: break;
  }
  return c;
}

// Reads the argument with the type its length names, since va_arg needs the type that was passed.
// The list comes by reference so that the caller's position moves on.
int64_t take_int(va_list &ap, int length) {
  switch (length) {
    case 0: return va_arg(ap, int);
    case 1: return va_arg(ap, long);
    case 2: return va_arg(ap, long long);
    default: return static_cast<int64_t>(va_arg(ap, intptr_t));
  }
}

uint64_t take_unsigned(va_list &ap, int length) {
  switch (length) {
    case 0: return va_arg(ap, unsigned int);
    case 1: return va_arg(ap, unsigned long);
    case 2: return va_arg(ap, unsigned long long);
    default: return static_cast<uint64_t>(va_arg(ap, uintptr_t));
  }
}

}  // namespace

ZYN_ErrorRecord *current_error_record() { return t_bound_record ? t_bound_record : &t_own_record; }

// Only the pointer is kept, so the record must outlive the binding.
void bind_error_record(ZYN_ErrorRecord *record) { t_bound_record = record; }

}  // namespace zyn::core

using namespace zyn::core;

extern "C" void ZYN_SetError(const char *fmt, ...) {
  ZYN_ErrorRecord *rec = current_error_record();
  if (!fmt) fmt = "";
  rec->is_set = 1;
  ZYN_strlcpy(rec->format_text, fmt, sizeof rec->format_text);
  rec->arg_count = 0;

  va_list ap;
  va_start(ap, fmt);
  const char *p = fmt;
  while (*p && rec->arg_count < ZYN_ERROR_MAX_ARGS) {
    if (*p++ != '%') continue;
    Conversion c = parse_conversion(p);
    if (!c.conv) break;
    auto &slot = rec->arg_slots[rec->arg_count];
    switch (c.kind) {
      case ArgKind::Char: slot.value_i = va_arg(ap, int); break;
      case ArgKind::Int: slot.value_i = take_int(ap, c.length); break;
      case ArgKind::Unsigned: slot.value_i = static_cast<int64_t>(take_unsigned(ap, c.length)); break;
      case ArgKind::Double:
      case ArgKind::DoubleSkip: slot.value_f = va_arg(ap, double); break;
      case ArgKind::Pointer: slot.value_ptr = va_arg(ap, void *); break;
      case ArgKind::Text: {
        const char *s = va_arg(ap, const char *);
        // The text is copied, cut to the slot's size, because the caller's string may be gone by
        // the time the message is built.
        ZYN_strlcpy(slot.buf, s ? s : "(null)", sizeof slot.buf);
        break;
      }
      // "%n" consumes its pointer to keep the list in step, but nothing is written through it and
      // no slot is used.
      case ArgKind::Discard: (void)va_arg(ap, void *); continue;
      case ArgKind::None: continue;
    }
    ++rec->arg_count;
  }
  va_end(ap);
}

// Leaves the record as it is, so repeated calls give the same text until ZYN_ClearError or another
// error. With no error set the result is an empty string, not null.
extern "C" char *ZYN_GetError(void) {
  char *out = t_error_text;
  const size_t cap = sizeof t_error_text;
  out[0] = '\0';
  const ZYN_ErrorRecord *rec = current_error_record();
  if (!rec->is_set) return out;

  size_t len = 0;
  int arg = 0;
  const char *p = rec->format_text;
  while (*p && len < cap - 1) {
    if (*p != '%') {
      out[len++] = *p++;
      continue;
    }
    ++p;
    Conversion c = parse_conversion(p);
    if (!c.conv) break;
    if (c.conv == '%') {
      out[len++] = '%';
      continue;
    }
    if (c.kind == ArgKind::None || c.kind == ArgKind::Discard) continue;
    // Only stored arguments are printed; conversions past them print
    // nothing.
    if (arg >= rec->arg_count) continue;
    const auto &slot = rec->arg_slots[arg++];
    char *dst = out + len;
    size_t room = cap - len;
    int n = 0;
    switch (c.kind) {
      case ArgKind::Char: n = ZYN_snprintf(dst, room, "%c", static_cast<int>(slot.value_i)); break;
      case ArgKind::Int: n = ZYN_snprintf(dst, room, "%lld", static_cast<long long>(slot.value_i)); break;
      case ArgKind::Unsigned: {
        // The value was widened to 64 bits when stored, so the conversion is rebuilt with "ll"
        // whatever length the format had: "%x" becomes "%llx", and 255 prints as ff.
        const char conv_text[5] = {'%', 'l', 'l', c.conv, '\0'};
        n = ZYN_snprintf(dst, room, conv_text, static_cast<unsigned long long>(slot.value_i));
        break;
      }
      case ArgKind::Double: n = ZYN_snprintf(dst, room, "%f", slot.value_f); break;
      case ArgKind::Pointer: n = ZYN_snprintf(dst, room, "%p", slot.value_ptr); break;
      case ArgKind::Text: n = ZYN_snprintf(dst, room, "%s", slot.buf); break;
      default: break;
    }
    len += static_cast<size_t>(n);
  }
  out[len] = '\0';
  return out;
}

extern "C" void ZYN_ClearError(void) { current_error_record()->is_set = 0; }

extern "C" void ZYN_Error(int code) {
  switch (code) {
    case ZYN_ERR_NOMEM: ZYN_SetError("Out of memory"); break;
    case ZYN_ERR_READ: ZYN_SetError("Error reading from datastream"); break;
    case ZYN_ERR_WRITE: ZYN_SetError("Error writing to datastream"); break;
    case ZYN_ERR_SEEK: ZYN_SetError("Error seeking in datastream"); break;
    default: ZYN_SetError("Unknown ZYN error"); break;
  }
}
