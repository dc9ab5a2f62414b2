/* Plays a generated tone through OpenAL with aulix: aulix opens the default
   device with a context and makes the buffer, OpenAL plays it.

     openal_tone [HERTZ [SECONDS]]                                          */
#include <stdio.h>
#include <stdlib.h>

#include <AL/al.h>
#include <aulix/aulix.h>

int main(int argc, char **argv) {
  float hz = argc > 1 ? (float)atof(argv[1]) : 440.0f;
  float seconds = argc > 2 ? (float)atof(argv[2]) : 1.0f;
  if (!alutInit(&argc, argv)) {
    fprintf(stderr, "no OpenAL device: %s\n", alutGetErrorString(alutGetError()));
    return 1;
  }
  ALuint buffer = alutCreateBufferWaveform(AULIX_WAVEFORM_SINE, hz, 0.0f, seconds);
  if (buffer == 0) {
    fprintf(stderr, "cannot make the tone: %s\n", alutGetErrorString(alutGetError()));
    alutExit();
    return 1;
  }
  ALuint source;
  alGenSources(1, &source);
  alSourcei(source, AL_BUFFER, (ALint)buffer);
  alSourcePlay(source);
  printf("playing %.0f Hz for %.2f s\n", hz, seconds);
  ALint state = AL_PLAYING;
  float waited = 0;
  while (state == AL_PLAYING && waited < seconds + 2.0f) {
    alutSleep(0.05f);
    waited += 0.05f;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
  }
  alDeleteSources(1, &source);
  alDeleteBuffers(1, &buffer);
  int ok = alGetError() == AL_NO_ERROR;
  alutExit();
  printf("%s\n", ok ? "done" : "OpenAL reported an error");
  return ok ? 0 : 1;
}
