/* Encodes a WAV file to Ogg Vorbis at a chosen quality: zyn loads the WAV
   (PCM or ADPCM) and converts it to 16-bit samples, sonav analyses and
   encodes blocks, pagra puts the packets into pages.

     encode_wav IN.wav OUT.ogg [QUALITY 0..10]                              */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <pagra/pagra.h>
#include <sonav/sonav.h>
#include <zyn/zyn.h>

static int write_page(FILE *out, const ogg_page *og) {
  return fwrite(og->header_ptr, 1, (size_t)og->header_size, out) == (size_t)og->header_size &&
         fwrite(og->body_ptr, 1, (size_t)og->body_size, out) == (size_t)og->body_size;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s IN.wav OUT.ogg [QUALITY 0..10]\n", argv[0]);
    return 2;
  }
  float quality = argc > 3 ? (float)atof(argv[3]) / 10.0f : 0.4f;

  /* The samples, as signed 16-bit little-endian words. */
  ZYN_AudioSpec spec;
  uint8_t *wav = NULL;
  uint32_t wav_len = 0;
  if (!ZYN_LoadWAV(argv[1], &spec, &wav, &wav_len)) {
    fprintf(stderr, "%s: %s\n", argv[1], ZYN_GetError());
    return 1;
  }
  ZYN_AudioCVT cvt;
  ZYN_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.frequency, ZYN_AUDIO_S16LSB, spec.channels,
                    spec.frequency);
  cvt.buffer = malloc((size_t)wav_len * (size_t)cvt.size_multiplier + 4);
  memcpy(cvt.buffer, wav, wav_len);
  cvt.length = (int32_t)wav_len;
  ZYN_ConvertAudio(&cvt);
  ZYN_FreeWAV(wav);
  const int channels = spec.channels;
  const long frames = cvt.converted_length / (2 * channels);
  const int16_t *pcm = (const int16_t *)cvt.buffer;

  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, spec.frequency, quality) != 0) {
    fprintf(stderr, "no encoder set-up for %d channels at %d Hz\n", channels, (int)spec.frequency);
    free(cvt.buffer);
    return 1;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "TITLE", argv[1]);
  vorbis_dsp_context vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_context os;
  ogg_stream_init(&os, 12345);

  FILE *out = fopen(argv[2], "wb");
  if (!out) {
    perror(argv[2]);
    return 1;
  }
  /* The three header packets, flushed so that audio starts on a new page. */
  ogg_packet id, comments, books, op;
  ogg_page og;
  vorbis_analysis_headerout(&vd, &vc, &id, &comments, &books);
  ogg_stream_packetin(&os, &id);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &books);
  int ok = 1;
  while (ogg_stream_flush(&os, &og)) ok &= write_page(out, &og);

  /* Audio in chunks; a write of 0 samples marks the end. */
  long at = 0;
  int eos = 0;
  while (!eos) {
    long n = frames - at < 4096 ? frames - at : 4096;
    if (n > 0) {
      float **buf = vorbis_analysis_buffer(&vd, (int32_t)n);
      for (long i = 0; i < n; i++)
        for (int c = 0; c < channels; c++) buf[c][i] = pcm[(at + i) * channels + c] / 32768.0f;
      vorbis_analysis_wrote(&vd, (int32_t)n);
      at += n;
    } else {
      vorbis_analysis_wrote(&vd, 0);
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, NULL);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) ok &= write_page(out, &og);
        if (op.is_last) eos = 1;
      }
    }
  }
  while (ogg_stream_flush(&os, &og)) ok &= write_page(out, &og);
  ok &= fclose(out) == 0;
  printf("%s: %ld samples at %d Hz, %d channel(s), quality %.1f -> %s\n", argv[1], frames,
         (int)spec.frequency, channels, quality * 10, argv[2]);

  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  free(cvt.buffer);
  return ok ? 0 : 1;
}
