/* Opens an Ogg Vorbis file, prints what it holds, decodes it to 16-bit PCM
   and seeks: to a sample, to a time, and back to the start.

     decode_seek FILE.ogg                                                   */
#include <stdio.h>

#include <sonavfile/sonavfile.h>

/* Decodes up to `frames` sample frames and returns how many came out. */
static long decode(ov_file *vf, long frames) {
  char buf[8192];
  long done = 0;
  int channels = ov_info(vf, -1)->channels;
  while (done < frames) {
    int link = 0;
    int32_t n = ov_read(vf, buf, sizeof buf, 0, 2, 1, &link);
    if (n == VB_ERR_GAP) continue;
    if (n <= 0) break;
    done += n / (2 * channels);
  }
  return done;
}

int main(int argc, char **argv) {
  ov_file vf;
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE.ogg\n", argv[0]);
    return 2;
  }
  if (ov_fopen(argv[1], &vf) < 0) {
    fprintf(stderr, "%s: not an Ogg Vorbis file\n", argv[1]);
    return 1;
  }
  vorbis_info *vi = ov_info(&vf, -1);
  vorbis_comment *vc = ov_comment(&vf, -1);
  long long total = (long long)ov_pcm_total(&vf, -1);
  printf("%s: %d link(s), %ld Hz, %d channels, %lld samples (%.3f s), %ld bit/s nominal\n", argv[1],
         (int)ov_streams(&vf), (long)vi->rate, (int)vi->channels, total, ov_time_total(&vf, -1),
         (long)vi->nominal_bitrate);
  printf("vendor: %s\n", vc->vendor ? vc->vendor : "(none)");
  for (int i = 0; i < vc->entry_count; i++) printf("comment: %s\n", vc->entries[i]);

  long all = decode(&vf, total + 1);
  printf("decoded %ld samples\n", all);

  /* Seeking: to an exact sample, to a time, then to the start. */
  if (ov_pcm_seek(&vf, total / 2) == 0)
    printf("after seeking to sample %lld: at %lld, %ld samples left\n", total / 2,
           (long long)ov_pcm_tell(&vf), decode(&vf, total));
  if (ov_time_seek(&vf, ov_time_total(&vf, -1) / 4) == 0)
    printf("after seeking to a quarter of the time: at %.3f s\n", ov_time_tell(&vf));
  if (ov_pcm_seek(&vf, 0) == 0) printf("back at the start: %ld samples again\n", decode(&vf, total + 1));
  ov_clear(&vf);
  return all == total ? 0 : 1;
}
