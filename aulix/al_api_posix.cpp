// The system OpenAL, linked directly.
#include "aulix/al_api.h"

namespace aulix {

const AlApi *system_al() {
  static const AlApi api = {
      alcOpenDevice,        alcCloseDevice, alcCreateContext, alcMakeContextCurrent,
      alcDestroyContext,    alcGetCurrentContext, alcGetContextsDevice, alcGetError,
      alGetError,           alGenBuffers,   alDeleteBuffers,  alBufferData,
  };
  return &api;
}

}  // namespace aulix
