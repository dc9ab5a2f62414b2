// A small stand-in for OpenAL, put in the toolkit's table of entry points so
// tests reach the failures the real library does not produce on demand
// (closing a device, destroying a context, generating buffers) and run the
// loaders without a sound device.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "aulix/al_api.h"

namespace fake_al {

struct Knobs {
  bool open_fails = false;
  bool create_fails = false;
  bool make_current_fails = false;  // making a context current
  bool clear_current_fails = false;  // making no context current
  bool destroy_leaves_error = false;
  bool close_fails = false;
  bool gen_fails = false;
  bool buffer_data_fails = false;
  ALenum pending_al_error = AL_NO_ERROR;
  ALCenum pending_alc_error = ALC_NO_ERROR;
};

struct Buffer {
  ALenum format = 0;
  std::vector<uint8_t> data;
  ALsizei frequency = 0;
};

struct State {
  Knobs knobs;
  int open_devices = 0;
  int live_contexts = 0;
  ALCcontext *current = nullptr;
  std::map<ALuint, Buffer> buffers;  // every name generated and not deleted
  ALuint next_name = 1;
};

State &state();
void reset();
const aulix::AlApi *api();

// Makes a fake context current without the toolkit's help (for
// alutInitWithoutContext).
ALCcontext *application_context();

}  // namespace fake_al
