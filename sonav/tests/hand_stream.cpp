/*
 * Builds the three Vorbis header packets from plain settings with the codec's own bit writers,
 * then feeds them through the decoder. build() must run before start(), which reads the id,
 * comment and setup bytes it leaves behind, and decode() needs a successful start() because it
 * works on the block set up there. Books, floors, residues, mappings and modes have to be filled
 * in before build().
 */
#include "hand_stream.h"

#include <string.h>

std::vector<unsigned char> take_bytes(oggpack_state *w) {
  // The bytes are copied out first because the clear below releases the writer's buffer; w needs a
  // new oggpack_writeinit before it is used again.
  std::vector<unsigned char> v(oggpack_get_buffer(w), oggpack_get_buffer(w) + oggpack_bytes(w));
  oggpack_writeclear(w);
  return v;
}

void write_flat_floor1(oggpack_state *w) {
  oggpack_write(w, 0, 6);   // one floor
  oggpack_write(w, 1, 16);  // type 1
  oggpack_write(w, 0, 5);   // no partitions
  oggpack_write(w, 0, 2);   // multiplier 1
  oggpack_write(w, 7, 4);   // range 128
}

vorbis_residue_setting simple_residue(int32_t begin, int32_t end, int32_t psize, int32_t classbook,
                                      int32_t stagebook) {
  vorbis_residue_setting r{};
  r.begin = begin;
  r.end = end;
  r.partition_size = psize;
  r.classifications = 1;
  r.classbook = classbook;
  r.cascade[0] = 1;
  r.stage_books[0] = stagebook;
  return r;
}

void HandStream::build() {
  oggpack_state w;
  vorbis_info info{};
  vorbis_codec_setup ci{};
  info.channels = channels;
  info.rate = rate;
  info.setup = &ci;
  ci.block_sizes[0] = block0;
  ci.block_sizes[1] = block1;
  oggpack_writeinit(&w);
  vorbis_write_info_header(&info, &w);
  id = take_bytes(&w);
  vorbis_comment c{};
  oggpack_writeinit(&w);
  vorbis_write_comment_header(&c, &w);
  comment = take_bytes(&w);

  oggpack_writeinit(&w);
  oggpack_write(&w, 5, 8);
  for (const char *p = "vorbis"; *p; p++) oggpack_write(&w, (unsigned char)*p, 8);
  // Counts are stored minus one, so an empty list would wrap to 255 here and claim 256 books.
  oggpack_write(&w, (uint32_t)books.size() - 1, 8);
  for (auto &b : books) vorbis_book_write_desc(&b->desc, &w);
  // The time-domain section: a count of one, then a placeholder type 0.
  oggpack_write(&w, 0, 6);
  oggpack_write(&w, 0, 16);
  floors(&w);
  oggpack_write(&w, (uint32_t)residues.size() - 1, 6);
  for (auto &r : residues) {
    oggpack_write(&w, (uint32_t)r.first, 16);
    // type 0 has no writer of its own; its section is the same as type 1's
    _residue_P[1]->write_setup(&r.second, &w);
  }
  oggpack_write(&w, (uint32_t)mappings.size() - 1, 6);
  for (auto &m : mappings) {
    oggpack_write(&w, 0, 16);
    _mapping_P[0]->write_setup(&info, &m, &w);
  }
  oggpack_write(&w, (uint32_t)modes.size() - 1, 6);
  for (auto &m : modes) {
    oggpack_write(&w, (uint32_t)m.is_long, 1);
    oggpack_write(&w, 0, 16);
    oggpack_write(&w, 0, 16);
    oggpack_write(&w, (uint32_t)m.mapping_index, 8);
  }
  oggpack_write(&w, 1, 1);
  setup = take_bytes(&w);
}

int32_t HandStream::start(bool halfrate) {
  vorbis_info_init(&vi);
  vorbis_comment_init(&vc);
  std::vector<unsigned char> *hs[3] = {&id, &comment, &setup};
  for (int i = 0; i < 3; i++) {
    ogg_packet op{};
    op.payload = hs[i]->data();
    op.size = (int32_t)hs[i]->size();
    op.is_first = i == 0 ? 0x100 : 0;
    op.sequence = i;
    int32_t rc = vorbis_synthesis_headerin(&vi, &vc, &op);
    if (rc) return rc;
  }
  // Half rate is chosen before the decoder state is created from vi.
  if (halfrate && vorbis_synthesis_halfrate(&vi, 1) != 0) return -1;
  int32_t rc = vorbis_synthesis_init(&vd, &vi);
  if (rc) return rc;
  vorbis_block_init(&vd, &vb);
  // Set last, so the destructor clears vb and vd only after both were initialised.
  started = true;
  return 0;
}

// The default seq of 3 follows the three headers, which start() numbers 0 to 2.
int32_t HandStream::decode(const std::vector<unsigned char> &packet, int64_t granule, int64_t seq, bool last) {
  ogg_packet op{};
  op.payload = const_cast<unsigned char *>(packet.data());
  op.size = (int32_t)packet.size();
  op.granule = granule;
  op.sequence = seq;
  op.is_last = last ? 0x200 : 0;
  return vorbis_synthesis(&vb, &op);
}

HandStream::~HandStream() {
  if (started) {
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
  }
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
}
