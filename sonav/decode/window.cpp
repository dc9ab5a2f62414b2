// The fixed window tables and the encoder's analysis-block shaping.
#include <math.h>

#include "sonav/decode/codec_internal.h"

namespace {

// The eight window sizes (64 to 8192) take 32 * 255 values in all: fixed
// storage, so that making them never allocates.
struct WindowTables {
  float storage[32 * 255];
  float *tables[8];
  WindowTables() {
    const double pi = 3.14159265358979323846;
    float *at = storage;
    for (int t = 0; t < 8; t++) {
      int size = 64 << t;
      tables[t] = at;
      at += size / 2;
      for (int i = 0; i < size / 2; i++) {
        double s = sin((i + 0.5) / size * pi);
        tables[t][i] = (float)sin(pi / 2.0 * s * s);
      }
    }
  }
};

const WindowTables &windows() {
  // Built on the first call; C++ runs this initialisation once even when several threads arrive
  // together.
  static const WindowTables w;
  return w;
}

}  // namespace

const float *vorbis_window_table(int32_t index) {
  if (index < 0 || index > 7) return nullptr;
  return windows().tables[index];
}

extern "C" const float *vorbis_window(vorbis_dsp_context *v, int32_t which) {
  if (!v || !v->backend || !v->info || !v->info->setup) return nullptr;
  vorbis_codec_state *b = v->backend;
  // At half rate a block is half as long, so its window sits one table lower.
  int32_t h = v->info->setup->halfrate ? 1 : 0;
  int32_t index = b->window_index[which ? 1 : 0] - h;
  // a 64-sample block has a table of its own (index 0); only a halved one has none
  if (index < 0) return nullptr;
  return vorbis_window_table(index);
}

void vorbis_window_apply(float *d, const int32_t *window_index, const int32_t *block_sizes, int32_t lW,
                         int32_t W, int32_t nW) {
  // A short block has short slopes on both sides, whatever its neighbours are.
  lW = W ? lW : 0;
  nW = W ? nW : 0;
  const float *windowLW = vorbis_window_table(window_index[lW]);
  const float *windowNW = vorbis_window_table(window_index[nW]);
  int32_t n = block_sizes[W];
  int32_t ln = block_sizes[lW];
  int32_t rn = block_sizes[nW];
  // Slopes are centred on n / 4 and 3n / 4. With n = 2048 and ln = 256, samples 0 to 447 are
  // cleared and 448 to 575 scaled; from there to rightbegin they stay unchanged.
  int32_t leftbegin = n / 4 - ln / 4;
  int32_t leftend = leftbegin + ln / 2;
  int32_t rightbegin = n / 2 + n / 4 - rn / 4;
  int32_t rightend = rightbegin + rn / 2;
  int32_t i, p;
  for (i = 0; i < leftbegin; i++) d[i] = 0.0f;
  for (p = 0; i < leftend; i++, p++) d[i] *= windowLW[p];
  for (i = rightbegin, p = rn / 2 - 1; i < rightend; i++, p--) d[i] *= windowNW[p];
  for (; i < n; i++) d[i] = 0.0f;
}
