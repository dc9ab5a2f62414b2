// vorbis-design train: code lengths of the encoder's built-in books from the
// entries the encoder chooses over the tuning corpus.
#ifndef TOOLS_VORBIS_DESIGN_TRAIN_BOOKS_H
#define TOOLS_VORBIS_DESIGN_TRAIN_BOOKS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// One clip of the corpus: planar float samples (not owned).
struct train_clip {
  std::string name;
  int32_t rate = 0;
  int32_t channels = 0;
  size_t frames = 0;
  std::vector<const float *> pcm;
};

// Encodes every clip at every point of the scale of the templates it
// belongs to, counts the entries chosen per book and writes the generated
// table of code lengths to `out` (standard output when empty). 0 on success.
int train_books(const std::vector<train_clip> &corpus, const std::string &out, int32_t threads);

#endif
