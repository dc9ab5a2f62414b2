// Test helper: small hand-built Vorbis streams from the codec's own writers.
#ifndef SONAV_TESTS_HAND_STREAM_H
#define SONAV_TESTS_HAND_STREAM_H

#include <functional>
#include <memory>
#include <vector>

#include "sonav/decode/codec_internal.h"

// A codebook that serves both as a header description and as an encoder: HandStream::build()
// writes desc, and put() emits codewords through enc. desc points into lengths and quant, so the
// object must stay where it was constructed; HandStream::books holds unique_ptrs, so growing that
// vector does not move it.
struct HandBook {
  std::vector<int32_t> lengths;
  std::vector<int32_t> quant;
  vorbis_book_desc desc{};
  vorbis_codebook enc{};
  HandBook(std::vector<int32_t> l, int32_t dim, int32_t lookup, std::vector<int32_t> q = {}, float minv = 0,
           float delta = 1, int32_t value_bits = 8)
      : lengths(std::move(l)), quant(std::move(q)) {
    desc.dimensions = dim;
    desc.entry_total = (int32_t)lengths.size();
    desc.code_lengths = lengths.data();
    desc.lookup_type = lookup;
    // With lookup 0 the value fields keep their zeros and the book codes entry numbers only.
    if (lookup) {
      desc.quant_values = quant.data();
      desc.min_packed = vorbis_pack_float(minv);
      desc.delta_packed = vorbis_pack_float(delta);
      desc.value_bits = value_bits;
    }
    vorbis_book_init_encode(&enc, &desc);
  }
  ~HandBook() { vorbis_book_clear(&enc); }
  void put(oggpack_state *w, int32_t entry) const { vorbis_book_encode(&enc, entry, w); }
};

struct HandStream {
  int32_t channels = 1;
  int32_t rate = 8000;
  // Sizes in samples, not exponents; block0 must not be larger than block1.
  int32_t block0 = 256;
  int32_t block1 = 256;
  std::vector<std::unique_ptr<HandBook>> books;
  // writes the floor section: count - 1 (6 bits) then each floor's type and setting
  std::function<void(oggpack_state *)> floors;
  // The first member is the residue type, which build() writes in 16 bits ahead of the setting.
  std::vector<std::pair<int32_t, vorbis_residue_setting>> residues;
  std::vector<vorbis_mapping0_setting> mappings;
  std::vector<vorbis_mode> modes;

  // Filled by build() and read by start(); setup can also be fed to a decoder directly.
  std::vector<unsigned char> id, comment, setup;
  void build();

  // decoder over the built headers
  vorbis_info vi{};
  vorbis_comment vc{};
  vorbis_dsp_context vd{};
  vorbis_block vb{};
  // Tells the destructor whether vb and vd hold anything to clear.
  bool started = false;
  int32_t start(bool halfrate = false);
  // decode one audio packet; returns vorbis_synthesis' result
  int32_t decode(const std::vector<unsigned char> &packet, int64_t granule = -1, int64_t seq = 3, bool last = false);
  ~HandStream();
};

std::vector<unsigned char> take_bytes(oggpack_state *w);
void write_flat_floor1(oggpack_state *w);  // floor count 1: type 1, no partitions, range 128
vorbis_residue_setting simple_residue(int32_t begin, int32_t end, int32_t psize, int32_t classbook,
                                      int32_t stagebook);

#endif
