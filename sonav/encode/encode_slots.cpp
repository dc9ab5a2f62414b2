// Encoder slots of the floor, residue and mapping tables. Block encoding
// fills these in; until then analysis reports that it cannot run.
#include "sonav/decode/codec_internal.h"

int32_t **vorbis_residue1_classify(vorbis_block *, void *, float **, int32_t *, int32_t) { return nullptr; }
int32_t **vorbis_residue2_classify(vorbis_block *, void *, float **, int32_t *, int32_t) { return nullptr; }
int32_t vorbis_residue_encode(oggpack_state *, vorbis_block *, void *, float **, int32_t *, int32_t, int32_t **) {
  return 0;
}
int32_t vorbis_residue2_encode(oggpack_state *, vorbis_block *, void *, float **, int32_t *, int32_t, int32_t **) {
  return 0;
}
int32_t vorbis_mapping0_analyse(vorbis_block *, void *) { return -1; }
