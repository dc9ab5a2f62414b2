/* Plays an Ogg Vorbis file through zyn's audio device: the audio callback
   pulls PCM from the file reader as the device asks for it. Without a sound
   device, run it with ZYN_AUDIODRIVER=disk to write the samples to a file.

     play_ogg FILE.ogg [SECONDS]                                            */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sonavfile/sonavfile.h>
#include <zyn/zyn.h>

static ov_file music;
static volatile int finished;

/* Runs on zyn's mixing thread; `stream` starts out as silence. */
static void fill(void *user, uint8_t *stream, int32_t len) {
  (void)user;
  while (len > 0 && !finished) {
    int link = 0;
    int32_t n = ov_read(&music, (char *)stream, len, 0, 2, 1, &link);
    if (n == VB_ERR_GAP) continue; /* a hole in the stream: keep going */
    if (n <= 0) {
      finished = 1;
      break;
    }
    stream += n;
    len -= n;
  }
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE.ogg [SECONDS]\n", argv[0]);
    return 2;
  }
  double limit = argc > 2 ? atof(argv[2]) : 1e9;
  if (ov_fopen(argv[1], &music) < 0) {
    fprintf(stderr, "%s: not an Ogg Vorbis file\n", argv[1]);
    return 1;
  }
  vorbis_info *vi = ov_info(&music, -1);
  if (ZYN_Init(ZYN_INIT_AUDIO | ZYN_INIT_TIMER) < 0) {
    fprintf(stderr, "cannot start audio: %s\n", ZYN_GetError());
    ov_clear(&music);
    return 1;
  }
  ZYN_AudioSpec want;
  memset(&want, 0, sizeof want);
  want.frequency = vi->rate;
  want.format = ZYN_AUDIO_S16LSB;
  want.channels = (uint8_t)vi->channels;
  want.samples = 2048;
  want.callback = fill;
  /* No spec for what was granted: zyn converts to the device for us. */
  if (ZYN_OpenAudio(&want, NULL) < 0) {
    fprintf(stderr, "cannot open audio: %s\n", ZYN_GetError());
    ZYN_Quit();
    ov_clear(&music);
    return 1;
  }
  char driver[32];
  ZYN_AudioDriverName(driver, sizeof driver);
  printf("playing %s (%ld Hz, %d channels, %.2f s) through \"%s\"\n", argv[1], (long)vi->rate,
         (int)vi->channels, ov_time_total(&music, -1), driver);
  ZYN_PauseAudio(0);
  uint32_t start = ZYN_GetTicks();
  while (!finished && (ZYN_GetTicks() - start) / 1000.0 < limit) ZYN_Delay(20);
  ZYN_CloseAudio(); /* the callback has stopped when this returns */
  printf("stopped at %.2f s\n", ov_time_tell(&music));
  ZYN_Quit();
  ov_clear(&music);
  return 0;
}
