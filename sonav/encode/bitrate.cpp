// Bitrate manager: picks one of the graded packets of every block to hold
// the average, minimum and maximum rates with a bit reservoir.
#include <math.h>
#include <string.h>

#include "sonav/encode/encoder_internal.h"

// Chooses, for each analysed block, which of its VORBIS_PACKETS alternative packets goes into the
// stream. Set-up turns the requested rates into bit targets per half short block,
// vorbis_bitrate_addblock picks a packet and leaves the block pending, and
// vorbis_bitrate_flushpacket hands that packet out, so the two are called in turn for each block.
// The drifting choice avgfloat and the two reservoir levels carry the history from block to block.
// Without a reservoir the state stays unmanaged and the middle packet is used.
void bitrate_init(vorbis_info *vi, vorbis_bitrate_state *bm) {
  memset(bm, 0, sizeof(*bm));
  vorbis_codec_setup *ci = vi->setup;
  const vorbis_bitrate_settings *bi = ci->bitrate;
  bm->avgfloat = VORBIS_PACKETS / 2;
  if (!bi || bi->reservoir_bits <= 0) return;
  int64_t half = ci->block_sizes[0] >> 1;
  double rate = vi->rate > 0 ? vi->rate : 1;
  bm->short_per_long = ci->block_sizes[1] / ci->block_sizes[0];
  bm->managed = 1;
  // No rate may ask for more than 32 bits per sample and channel: a request
  // beyond that (possible at very low sample rates) would make the manager pad
  // packets without bound.
  double cap = 32.0 * vi->channels * (double)half;
  // Rounds to the nearest bit: 128000 bits per second with half = 128 at 44100 Hz is 371.52, so
  // 372.
  auto per_block = [&](int32_t r) {
    double v = floor((double)r * half / rate + 0.5);
    return (int64_t)(v > cap ? cap : v);
  };
  bm->avg_bitsper = per_block(bi->avg_rate);
  bm->min_bitsper = per_block(bi->min_rate);
  bm->max_bitsper = per_block(bi->max_rate);
  // Both reservoirs start at the fill level that vorbis_bitrate_addblock later steers back to.
  int64_t desired = (int64_t)(bi->reservoir_bits * bi->reservoir_bias);
  bm->minmax_reservoir = desired;
  bm->avg_reservoir = desired;
}

void bitrate_clear(vorbis_bitrate_state *bm) { memset(bm, 0, sizeof(*bm)); }

// Sizes count whole bytes, so the reservoirs are charged for the padding bits of a last partial
// byte too.
static inline int64_t packet_bits(vorbis_block *vb, int32_t choice) {
  return (int64_t)oggpack_bytes(vb->encoder->writers[choice]) * 8;
}

extern "C" int32_t vorbis_bitrate_addblock(vorbis_block *vb) {
  if (!vb || !vb->state || !vb->encoder) return VB_ERR_ARGUMENT;
  vorbis_dsp_context *vd = vb->state;
  vorbis_encoder_state *es = enc_state(vd);
  if (!es) return VB_ERR_ARGUMENT;
  vorbis_bitrate_state *bm = &es->bitrate;
  vorbis_info *vi = vd->info;
  vorbis_codec_setup *ci = vi->setup;
  if (!bm->managed) {
    // Unmanaged mode holds one block at a time; another is refused until the pending one is
    // flushed.
    if (bm->pending) return -1;
    bm->pending = vb;
    return 0;
  }
  const vorbis_bitrate_settings *bi = ci->bitrate;
  const int32_t last = VORBIS_PACKETS - 1;
  int32_t choice = (int32_t)floor(bm->avgfloat + 0.5);
  if (choice < 0) choice = 0;
  if (choice > last) choice = last;
  int64_t this_bits = packet_bits(vb, choice);
  // Targets are per short block, so a long one gets proportionally more: with sizes 256 and 2048,
  // eight times as much.
  int64_t mult = vb->cur_long ? bm->short_per_long : 1;
  int64_t min_target = bm->min_bitsper * mult;
  int64_t max_target = bm->max_bitsper * mult;
  int32_t samples = ci->block_sizes[vb->cur_long] >> 1;
  int64_t desired = (int64_t)(bi->reservoir_bits * bi->reservoir_bias);
  bm->pending = vb;

  // each rate is steered only when it was asked for
  if (bm->avg_bitsper > 0) {
    int64_t avg_target = bm->avg_bitsper * mult;
    double slewlimit = 15.0 / bi->slew_damp;
    // Look for the packet that brings the reservoir nearest its desired level, stopping once a
    // packet no longer misses the average target in the direction being corrected.
    if (bm->avg_reservoir + (this_bits - avg_target) > desired) {
      while (choice > 0 && this_bits > avg_target && bm->avg_reservoir + (this_bits - avg_target) > desired) {
        choice--;
        this_bits = packet_bits(vb, choice);
      }
    } else if (bm->avg_reservoir + (this_bits - avg_target) < desired) {
      while (choice < last && this_bits < avg_target && bm->avg_reservoir + (this_bits - avg_target) < desired) {
        choice++;
        this_bits = packet_bits(vb, choice);
      }
    }
    // The packet found is only a goal: avgfloat moves towards it by at most slewlimit steps per
    // second, which keeps quality from jumping. With slew_damp 1.5 the limit is 10, so 1024
    // samples at 44100 Hz move it by at most 0.23.
    double slew = floor((double)choice - bm->avgfloat + 0.5) / samples * vi->rate;
    if (slew < -slewlimit) slew = -slewlimit;
    if (slew > slewlimit) slew = slewlimit;
    bm->avgfloat += slew / vi->rate * samples;
    if (bm->avgfloat < 0.0) bm->avgfloat = 0.0;
    if (bm->avgfloat > last) bm->avgfloat = last;
    choice = (int32_t)floor(bm->avgfloat + 0.5);
    this_bits = packet_bits(vb, choice);
  }

  if (bm->min_bitsper > 0 && this_bits < min_target) {
    // A short packet is acceptable while the reservoir can cover the shortage. Running past the
    // last packet leaves choice at last + 1, which is clamped and padded below.
    while (bm->minmax_reservoir - (min_target - this_bits) < 0) {
      choice++;
      if (choice > last) break;
      this_bits = packet_bits(vb, choice);
    }
  }
  if (bm->max_bitsper > 0 && this_bits > max_target) {
    while (bm->minmax_reservoir + (this_bits - max_target) > bi->reservoir_bits) {
      // Ending at -1 means that even packet 0 would overfill the reservoir, and selects the
      // truncation below.
      choice--;
      if (choice < 0) break;
      this_bits = packet_bits(vb, choice);
    }
  }

  if (choice < 0) {
    // The target plus the free reservoir space, in bytes: a target of 4000 bits with 1000 free
    // allows 625.
    int64_t maxsize = (max_target + (bi->reservoir_bits - bm->minmax_reservoir)) / 8;
    if (maxsize < 1) maxsize = 1;
    bm->choice = choice = 0;
    if (oggpack_bytes(vb->encoder->writers[0]) > maxsize) {
      oggpack_writetrunc(vb->encoder->writers[0], (int32_t)(maxsize * 8));
    }
    this_bits = packet_bits(vb, 0);
  } else {
    if (choice > last) choice = last;
    bm->choice = choice;
    // The fewest bytes that keep the reservoir from going negative, rounded up: a target of 3000
    // bits with 999 stored needs 251.
    int64_t minsize = (min_target - bm->minmax_reservoir + 7) / 8;
    oggpack_state *w = vb->encoder->writers[choice];
    minsize -= oggpack_bytes(w);
    if (minsize > 0) {
      // complete the last byte with zero bits, then append whole zero bytes
      int32_t partial = oggpack_bits(w) & 7;
      if (partial) oggpack_write(w, 0, 8 - partial);
      static const unsigned char zeros[65536] = {0};
      while (minsize > 0) {
        int32_t k = minsize > (int64_t)sizeof(zeros) ? (int32_t)sizeof(zeros) : (int32_t)minsize;
        oggpack_writecopy(w, zeros, k * 8);
        minsize -= k;
      }
    }
    this_bits = packet_bits(vb, choice);
  }

  // Outside the limits the reservoir takes the full difference. Between them it returns to the
  // desired level without crossing it: from 5600 with 5000 desired, a packet 300 bits under the
  // maximum gives 5300, one 1000 under gives 5000.
  if (bm->min_bitsper > 0 || bm->max_bitsper > 0) {
    if (max_target > 0 && this_bits > max_target) {
      bm->minmax_reservoir += this_bits - max_target;
    } else if (min_target > 0 && this_bits < min_target) {
      bm->minmax_reservoir += this_bits - min_target;
    } else if (bm->minmax_reservoir > desired) {
      if (max_target > 0) {
        bm->minmax_reservoir += this_bits - max_target;
        if (bm->minmax_reservoir < desired) bm->minmax_reservoir = desired;
      } else {
        bm->minmax_reservoir = desired;
      }
    } else {
      if (min_target > 0) {
        bm->minmax_reservoir += this_bits - min_target;
        if (bm->minmax_reservoir > desired) bm->minmax_reservoir = desired;
      } else {
        bm->minmax_reservoir = desired;
      }
    }
  }
  if (bm->avg_bitsper > 0) bm->avg_reservoir += this_bits - bm->avg_bitsper * mult;
  return 0;
}

extern "C" int32_t vorbis_bitrate_flushpacket(vorbis_dsp_context *vd, ogg_packet *op) {
  vorbis_encoder_state *es = enc_state(vd);
  if (!es) return 0;
  vorbis_bitrate_state *bm = &es->bitrate;
  vorbis_block *vb = bm->pending;
  if (!vb) return 0;
  int32_t choice = bm->managed ? bm->choice : VORBIS_PACKETS / 2;
  if (op) {
    oggpack_state *w = vb->encoder->writers[choice];
    // The payload comes from the block's own writer, which vorbis_analysis resets, so the packet
    // must be used before that block is analysed again.
    op->payload = oggpack_get_buffer(w);
    op->size = oggpack_bytes(w);
    op->is_first = 0;
    op->is_last = vb->at_end;
    op->granule = vb->granule;
    op->sequence = vb->block_seq;
  }
  // Frees the slot even when op is null, in which case the packet is dropped.
  bm->pending = nullptr;
  return 1;
}
