/*
 * Implements the AL entry points in memory, with one global State behind them. Tests set its knobs
 * to make chosen calls fail, run toolkit code through the table from api(), then inspect the
 * device and context counts and the stored buffers. Failing buffer calls leave their code in
 * g_al_error until al_error reads it. Since everything is shared, reset() is needed between tests.
 */
#include "fake_al.h"

#include <cstring>

namespace fake_al {
namespace {

State g_state;
// Only the addresses matter, as distinct non-null handles. The application's context has its own,
// so it can be told from one made by create_context.
char g_device_token, g_context_token, g_app_context_token;
ALenum g_al_error = AL_NO_ERROR;

ALCdevice *device() { return reinterpret_cast<ALCdevice *>(&g_device_token); }

ALCdevice *AULIX_AL_CALL open_device(const ALCchar *) {
  if (g_state.knobs.open_fails) return nullptr;
  ++g_state.open_devices;
  return device();
}

ALCboolean AULIX_AL_CALL close_device(ALCdevice *) {
  if (g_state.knobs.close_fails) return ALC_FALSE;
  --g_state.open_devices;
  return ALC_TRUE;
}

ALCcontext *AULIX_AL_CALL create_context(ALCdevice *, const ALCint *) {
  if (g_state.knobs.create_fails) return nullptr;
  ++g_state.live_contexts;
  return reinterpret_cast<ALCcontext *>(&g_context_token);
}

ALCboolean AULIX_AL_CALL make_current(ALCcontext *c) {
  // Setting and clearing the current context have separate knobs, so alutInit can succeed and
  // alutExit still fail.
  if (c ? g_state.knobs.make_current_fails : g_state.knobs.clear_current_fails) return ALC_FALSE;
  g_state.current = c;
  return ALC_TRUE;
}

void AULIX_AL_CALL destroy_context(ALCcontext *) { --g_state.live_contexts; }

ALCcontext *AULIX_AL_CALL current_context() { return g_state.current; }

ALCdevice *AULIX_AL_CALL contexts_device(ALCcontext *c) { return c ? device() : nullptr; }

ALCenum AULIX_AL_CALL alc_error(ALCdevice *) {
  ALCenum e = g_state.knobs.pending_alc_error;
  // The error appears only once no context is left, so the check on entry to alutExit passes and
  // the one after the destruction fails.
  if (g_state.knobs.destroy_leaves_error && g_state.live_contexts == 0) e = 0xA004;
  g_state.knobs.pending_alc_error = ALC_NO_ERROR;
  return e;
}

ALenum AULIX_AL_CALL al_error() {
  // A pending error set by a test wins over one left by a buffer call, and a single read clears
  // both.
  ALenum e = g_state.knobs.pending_al_error ? g_state.knobs.pending_al_error : g_al_error;
  g_state.knobs.pending_al_error = AL_NO_ERROR;
  g_al_error = AL_NO_ERROR;
  return e;
}

void AULIX_AL_CALL gen_buffers(ALsizei n, ALuint *names) {
  if (g_state.knobs.gen_fails) {
    g_al_error = 0xA005;  // out of memory
    return;
  }
  for (ALsizei i = 0; i < n; ++i) {
    // Names start at 1, because 0 stands for no buffer, and are not reused after deletion.
    names[i] = g_state.next_name++;
    g_state.buffers[names[i]] = Buffer{};
  }
}

void AULIX_AL_CALL delete_buffers(ALsizei n, const ALuint *names) {
  for (ALsizei i = 0; i < n; ++i) g_state.buffers.erase(names[i]);
}

void AULIX_AL_CALL buffer_data(ALuint name, ALenum format, const ALvoid *data, ALsizei size,
                               ALsizei frequency) {
  auto it = g_state.buffers.find(name);
  if (g_state.knobs.buffer_data_fails || it == g_state.buffers.end() || size < 0) {
    g_al_error = 0xA003;  // invalid value
    return;
  }
  it->second.format = format;
  const auto *p = static_cast<const uint8_t *>(data);
  // Copies the samples, so the caller may free its block and a test can still compare them.
  it->second.data.assign(p, p + size);
  it->second.frequency = frequency;
}

// Filled by position, so the order must follow the members of AlApi.
const aulix::AlApi kApi = {
    open_device,     close_device,    create_context, make_current,
    destroy_context, current_context, contexts_device, alc_error,
    al_error,        gen_buffers,     delete_buffers, buffer_data,
};

}  // namespace

State &state() { return g_state; }

void reset() {
  g_state = State{};
  g_al_error = AL_NO_ERROR;
}

const aulix::AlApi *api() { return &kApi; }

ALCcontext *application_context() {
  g_state.current = reinterpret_cast<ALCcontext *>(&g_app_context_token);
  return g_state.current;
}

}  // namespace fake_al
