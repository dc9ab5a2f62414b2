// Seeking by byte, sample and time, and the cross-fading (lapping) variants.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "sonavfile/internal.h"

namespace sonavfile {
namespace {

// pcm_seek_page reads on page by page once it is within this many samples below the target, and
// probes anew while it is further away.
constexpr int64_t kCloseEnough = 44100;
// How far before the interpolated offset a probe lands. A short step keeps
// the final forward scan short; an overshoot only narrows the range.
constexpr int64_t kSeekBackoff = 8192;

// Common exit for failed seeks: the position becomes unknown and the decoder is released, so the
// next read chooses its link from the pages it finds.
int32_t seek_error(ov_file *vf, int32_t code) {
  vf->pcm_position = -1;
  decode_clear(vf);
  return code;
}

// Granules count within a link from its own first granule, positions over all links. In link 1
// with first granule 1000 and 100000 samples in link 0, granule 5000 is position 104000.
int64_t granule_to_position(const ov_file *vf, int32_t link, int64_t granule) {
  int64_t p = sat_sub(granule, vf->link_pcm[2 * link]);
  if (p < 0) p = 0;
  for (int32_t i = 0; i < link; ++i) p = sat_add(p, vf->link_pcm[2 * i + 1]);
  return p;
}

int32_t raw_seek(ov_file *vf, int64_t pos) {
  if (!vf || vf->reader_state < OV_STATE_OPENED) return VB_ERR_ARGUMENT;
  if (!vf->can_seek) return VB_ERR_NO_SEEK;
  if (pos < 0 || pos > vf->file_end) return VB_ERR_ARGUMENT;

  vf->pcm_position = -1;
  ogg_stream_reset_serialno(&vf->stream, vf->cur_serial);
  // The decoder may stay if the seek lands in the same link, but the block it holds for
  // overlapping belongs to the old place and has to be forgotten.
  if (vf->reader_state == OV_STATE_DECODING) vorbis_synthesis_restart(&vf->decoder);
  if (seek_helper(vf, pos)) return seek_error(vf, VB_ERR_LINK);

  // A scratch stream follows the same pages to find the position without
  // decoding; the real stream keeps the packets for decoding.
  ogg_stream_context work;
  if (ogg_stream_init(&work, vf->cur_serial) != 0) return seek_error(vf, VB_ERR_FAIL);
  ogg_stream_reset(&work);
  int32_t lastblock = 0, thisblock = 0;
  int64_t accblock = 0;
  bool lastflag = false, firstflag = false, seen = false;
  for (;;) {
    if (vf->reader_state >= OV_STATE_LINK_SELECTED) {
      ogg_packet op;
      int32_t result = ogg_stream_packetout(&work, &op);
      if (result > 0) {
        vorbis_info *vi = &vf->link_info[vf->cur_link];
        if (vi->setup) {
          seen = true;
          thisblock = vorbis_packet_blocksize(vi, &op);
          if (thisblock < 0) {
            // The scratch stream has already given this packet up; dropping it here keeps the two
            // streams in step.
            ogg_stream_packetout(&vf->stream, nullptr);
            thisblock = 0;
          } else if (lastflag && !firstflag) {
            // The last page's granule may be short; its packets cannot
            // anchor the position unless it is also the first data page.
            ogg_stream_packetout(&vf->stream, nullptr);
          } else if (lastblock) {
            accblock += (lastblock + thisblock) >> 2;
          }
          if (op.granule != -1) {
            // The granule belongs to the end of the current packet, and accblock is what was
            // produced since the first packet kept for decoding, so the difference is where
            // playback starts. Four blocks of 2048 make accblock 3072; in link 0 with first
            // granule 0, a granule of 10240 gives 7168.
            int64_t p = granule_to_position(vf, vf->cur_link, op.granule) - accblock;
            vf->pcm_position = p < 0 ? 0 : p;
            break;
          }
          lastblock = thisblock;
          continue;
        }
        // Without a setup the link cannot be decoded, so its packets leave both streams.
        ogg_stream_packetout(&vf->stream, nullptr);
        continue;
      }
      if (result < 0) continue;  // a hole in the scratch stream
    }
    if (lastblock && seen) {
      // Packets but no granule position: the position stays unknown.
      vf->pcm_position = -1;
      break;
    }
    ogg_page og;
    int64_t pagepos = get_next_page(vf, &og, -1);
    if (pagepos < 0) {
      vf->pcm_position = ov_pcm_total(vf, -1);
      break;
    }
    if (vf->reader_state >= OV_STATE_LINK_SELECTED && vf->cur_serial != ogg_page_serialno(&og) &&
        (ogg_page_bos(&og) || find_link(vf, ogg_page_serialno(&og)) >= 0)) {
      // Into another link (at its start, or anywhere inside it).
      decode_clear(vf);
    }
    if (vf->reader_state < OV_STATE_LINK_SELECTED) {
      int32_t link = find_link(vf, ogg_page_serialno(&og));
      if (link < 0) continue;
      vf->cur_link = link;
      vf->cur_serial = ogg_page_serialno(&og);
      ogg_stream_reset_serialno(&vf->stream, vf->cur_serial);
      ogg_stream_reset_serialno(&work, vf->cur_serial);
      vf->reader_state = OV_STATE_LINK_SELECTED;
      // The data start is where the first page after the headers begins, so this is true for that
      // page and for the header pages before it.
      firstflag = vf->link_data_starts[link] >= 0 && pagepos <= vf->link_data_starts[link];
      lastblock = 0;
    }
    ogg_stream_pagein(&vf->stream, &og);
    ogg_stream_pagein(&work, &og);
    lastflag = ogg_page_eos(&og) != 0;
  }
  ogg_stream_clear(&work);
  vf->bits_tracked = 0;
  vf->samples_tracked = 0;
  return 0;
}

// Lands on a page of the link whose granule lies before the target, or on the link's first page,
// and leaves pcm_position at or before pos. pcm_seek covers the rest of the way.
int32_t pcm_seek_page(ov_file *vf, int64_t pos) {
  if (!vf || vf->reader_state < OV_STATE_OPENED) return VB_ERR_ARGUMENT;
  if (!vf->can_seek) return VB_ERR_NO_SEEK;
  int64_t total = ov_pcm_total(vf, -1);
  if (pos < 0 || pos > total) return VB_ERR_ARGUMENT;

  int32_t link;
  for (link = vf->link_count - 1; link >= 0; --link) {
    // total becomes the number of samples before link. With links of 1000 and 500 samples,
    // position 1200 stops at link 1 with total 1000, and the target is 200 past that link's first
    // granule.
    total -= vf->link_pcm[2 * link + 1];
    if (pos >= total) break;
  }
  if (link < 0) link = 0;

  int64_t end = vf->link_starts[link + 1];
  int64_t begin = vf->link_starts[link];
  int64_t begintime = vf->link_pcm[2 * link];
  int64_t endtime = sat_add(vf->link_pcm[2 * link + 1], begintime);
  int64_t target = sat_add(pos - total, begintime);
  // best is the latest page found to lie before the target; the link's first page serves until a
  // better one turns up.
  int64_t best = begin;
  int32_t serial = vf->link_serials[link];
  ogg_page og;

  while (begin < end) {
    int64_t probe;
    // A narrow range is read from its beginning, and so is one whose granules do not rise, where
    // interpolation has nothing to work with.
    if (end - begin < kChunk || endtime <= begintime) {
      probe = begin;
    } else {
      // Interpolate in floating point: no 64-bit overflow, no zero divide.
      double frac = static_cast<double>(sat_sub(target, begintime)) /
                    static_cast<double>(sat_sub(endtime, begintime));
      if (frac < 0) frac = 0;
      if (frac > 1) frac = 1;
      // For bytes 0 to 1000000, granules 0 to 441000 and target 220500, frac is 0.5 and the probe
      // lands at 491808.
      probe = begin + static_cast<int64_t>(frac * static_cast<double>(end - begin)) - kSeekBackoff;
      if (probe <= begin) probe = begin + 1;
    }
    int32_t r = seek_helper(vf, probe);
    if (r) return seek_error(vf, r);
    while (begin < end) {
      int64_t p = get_next_page(vf, &og, end - vf->position);
      if (p == VB_ERR_READ) return seek_error(vf, VB_ERR_READ);
      if (p < 0) {
        // No further page was found from the probe up to end. If the probe was already at the
        // bottom, the search is over; otherwise it backs up by a chunk.
        if (probe <= begin + 1) {
          end = begin;
        } else {
          if (probe == 0) return seek_error(vf, static_cast<int32_t>(p));
          probe -= kChunk;
          if (probe <= begin) probe = begin + 1;
          r = seek_helper(vf, probe);
          if (r) return seek_error(vf, r);
        }
        continue;
      }
      if (ogg_page_serialno(&og) != serial) continue;
      int64_t granule = ogg_page_granulepos(&og);
      if (granule == -1) continue;
      if (granule < target) {
        best = p;
        begin = vf->position;
        begintime = granule;
        // Far from the target, a fresh interpolation from the new lower bound is quicker than
        // reading on. Nearby, reading continues, and probe moves to begin so that the next page at
        // or past the target ends the search.
        if (sat_sub(target, begintime) > kCloseEnough) break;
        probe = begin;
      } else {
        if (probe <= begin + 1) {
          end = begin;
        } else if (end == vf->position) {
          // This page ends exactly at end, so lowering end to its start is what makes progress,
          // and the probe backs up to look before it.
          end = p;
          probe -= kChunk;
          if (probe <= begin) probe = begin + 1;
          r = seek_helper(vf, probe);
          if (r) return seek_error(vf, r);
        } else {
          // This is the first page of the link with a granule from the probe on, and it is already
          // at or past the target, so the wanted page starts before the probe.
          end = probe;
          endtime = granule;
          break;
        }
      }
    }
  }

  // Found the page: take it in and set the position from its packets.
  int32_t r = seek_helper(vf, best);
  vf->pcm_position = -1;
  if (r) return seek_error(vf, r);
  int64_t p = get_next_page(vf, &og, -1);
  if (p < 0) return seek_error(vf, static_cast<int32_t>(p));
  // Another link needs a new decoder; within the same link a running one is only restarted.
  if (link != vf->cur_link || vf->reader_state < OV_STATE_LINK_SELECTED) {
    decode_clear(vf);
    vf->cur_link = link;
    vf->cur_serial = serial;
    vf->reader_state = OV_STATE_LINK_SELECTED;
  } else if (vf->reader_state == OV_STATE_DECODING) {
    vorbis_synthesis_restart(&vf->decoder);
  }
  ogg_stream_reset_serialno(&vf->stream, vf->cur_serial);
  ogg_stream_pagein(&vf->stream, &og);
  for (;;) {
    ogg_packet op;
    // Peeking leaves the packet that carries the granule in the stream. It is decoded first and
    // supplies the overlap for the packet after it, so the samples that come out start at
    // pcm_position.
    int32_t res = ogg_stream_packetpeek(&vf->stream, &op);
    if (res == 0) {
      // The page's last packet began on an earlier page: walk back to a
      // page that anchors a position and seek there by bytes.
      r = seek_helper(vf, best);
      if (r) return seek_error(vf, r);
      for (;;) {
        int64_t off = get_prev_page(vf, &og, vf->link_starts[link]);
        if (off < 0) return seek_error(vf, static_cast<int32_t>(off));
        if (ogg_page_serialno(&og) == vf->cur_serial &&
            (ogg_page_granulepos(&og) > -1 || !ogg_page_continued(&og)))
          return raw_seek(vf, off);
        vf->position = off;
      }
    }
    if (res < 0) return seek_error(vf, VB_ERR_PACKET);
    if (op.granule != -1) {
      int64_t q = sat_sub(op.granule, vf->link_pcm[2 * vf->cur_link]);
      if (q < 0) q = 0;
      vf->pcm_position = sat_add(q, total);
      break;
    }
    ogg_stream_packetout(&vf->stream, nullptr);
  }
  // The page must not lie past the target, because pcm_seek can only move forward from here.
  if (vf->pcm_position > pos || pos > ov_pcm_total(vf, -1)) return seek_error(vf, VB_ERR_STATE);
  vf->bits_tracked = 0;
  vf->samples_tracked = 0;
  return 0;
}

int32_t pcm_seek(ov_file *vf, int64_t pos) {
  int32_t ret = pcm_seek_page(vf, pos);
  if (ret < 0) return ret;
  ret = make_decode_ready(vf);
  if (ret) return ret;

  // Skip whole packets without synthesis until the block that laps into the
  // target.
  int32_t lastblock = 0;
  for (;;) {
    ogg_packet op;
    int32_t res = ogg_stream_packetpeek(&vf->stream, &op);
    if (res > 0) {
      vorbis_info *vi = &vf->link_info[vf->cur_link];
      int32_t thisblock = vorbis_packet_blocksize(vi, &op);
      if (thisblock < 0) {
        ogg_stream_packetout(&vf->stream, nullptr);
        continue;
      }
      // The first packet after the page seek adds nothing, as pcm_position already stands at its
      // end; each later one adds a quarter of the two block sizes.
      if (lastblock) vf->pcm_position = sat_add(vf->pcm_position, (lastblock + thisblock) >> 2);
      int32_t longest = vorbis_info_blocksize(&vf->link_info[0], 1);
      int32_t here = vorbis_info_blocksize(vi, 1);
      if (here > longest) longest = here;
      // Stop once the packet after this one could reach the target. With blocks of 2048 and target
      // 10000, position 8000 gives 9024 and skipping goes on; position 9024 then gives 10048 and
      // stops it. The packet stays in the stream although the position counts it, because the
      // first block really decoded only primes the overlap.
      if (sat_add(vf->pcm_position, (thisblock + longest) >> 2) >= pos) break;
      ogg_stream_packetout(&vf->stream, nullptr);
      vorbis_synthesis_trackonly(&vf->block, &op);
      vorbis_synthesis_blockin(&vf->decoder, &vf->block);
      // A granule in the packet replaces the running sum, so an error in the sum does not carry
      // on.
      if (op.granule > -1) vf->pcm_position = granule_to_position(vf, vf->cur_link, op.granule);
      lastblock = thisblock;
    } else {
      if (res < 0) break;
      ogg_page og;
      if (get_next_page(vf, &og, -1) < 0) break;
      if (ogg_page_bos(&og)) decode_clear(vf);
      if (vf->reader_state < OV_STATE_LINK_SELECTED) {
        int32_t link = find_link(vf, ogg_page_serialno(&og));
        if (link < 0) continue;
        vf->cur_link = link;
        vf->cur_serial = ogg_page_serialno(&og);
        vf->reader_state = OV_STATE_LINK_SELECTED;
        ogg_stream_reset_serialno(&vf->stream, vf->cur_serial);
        ret = make_decode_ready(vf);
        if (ret) return ret;
        lastblock = 0;
      }
      ogg_stream_pagein(&vf->stream, &og);
    }
  }
  vf->bits_tracked = 0;
  vf->samples_tracked = 0;

  // Decode and discard up to the target.
  int32_t hs = vorbis_synthesis_halfrate_p(&vf->link_info[0]);
  if (hs < 0) hs = 0;
  // At half rate each output sample covers two positions, so the target is rounded down to an even
  // one. From 800 to 1001, want is 100 and the position rises by 200 to 1000, which ends the loop;
  // without the rounding it would keep going with want at 0.
  while (vf->pcm_position >= 0 && vf->pcm_position < ((pos >> hs) << hs)) {
    int64_t want = (pos - vf->pcm_position) >> hs;
    int64_t samples = vf->reader_state == OV_STATE_DECODING
                          ? vorbis_synthesis_pcmout(&vf->decoder, nullptr)
                          : 0;
    if (samples > want) samples = want;
    if (samples > 0) vorbis_synthesis_read(&vf->decoder, static_cast<int32_t>(samples));
    vf->pcm_position += samples << hs;
    if (samples < want) {
      // When decoding can go no further, the position is set to the end, which also ends the loop.
      if (fetch_and_process(vf, true, true) <= 0) vf->pcm_position = ov_pcm_total(vf, -1);
    }
  }
  return 0;
}

int32_t time_seek(ov_file *vf, double seconds, int32_t (*pcm)(ov_file *, int64_t)) {
  if (!vf || vf->reader_state < OV_STATE_OPENED) return VB_ERR_ARGUMENT;
  if (!vf->can_seek) return VB_ERR_NO_SEEK;
  // The negated test also turns away NaN.
  if (!(seconds >= 0)) return VB_ERR_ARGUMENT;
  int64_t pcm_total = 0;
  double time_total = 0;
  int32_t link;
  for (link = 0; link < vf->link_count; ++link) {
    double add = ov_time_total(vf, link);
    // A time exactly on a boundary belongs to the later link, and the total length itself is past
    // the end. With 10 seconds at 44100 followed by 10 at 48000, 15 seconds gives 441000 + 240000
    // = 681000.
    if (seconds < time_total + add) break;
    time_total += add;
    pcm_total += vf->link_pcm[2 * link + 1];
  }
  if (link == vf->link_count) return VB_ERR_ARGUMENT;
  double offset = (seconds - time_total) * vf->link_info[link].rate;
  // Converting a double outside the 64-bit range is undefined, so it is capped first; the sample
  // seek then refuses a position beyond the total.
  if (!(offset < 9.0e18)) offset = 9.0e18;
  int64_t target = sat_add(pcm_total, static_cast<int64_t>(offset));
  return pcm(vf, target);
}

// --- lapping ---------------------------------------------------------------

int32_t init_set(ov_file *vf) {
  while (vf->reader_state != OV_STATE_DECODING) {
    // Not spanning links keeps the samples taken for lapping within the link being played. A gap
    // is only a hole in the data, so the loop goes on after it.
    int32_t ret = fetch_and_process(vf, true, false);
    if (ret < 0 && ret != VB_ERR_GAP) return ret;
  }
  return 0;
}

// Goes further than init_set: samples must be pending, so that the new place has something to
// splice into.
int32_t init_prime(ov_file *vf) {
  for (;;) {
    if (vf->reader_state == OV_STATE_DECODING && vorbis_synthesis_pcmout(&vf->decoder, nullptr) > 0)
      return 0;
    int32_t ret = fetch_and_process(vf, true, false);
    if (ret < 0 && ret != VB_ERR_GAP) return ret;
  }
}

// The half-block window used for splicing; computed here when the codec
// has no table for this size.
std::vector<float> lap_window(ov_file *vf, int32_t n) {
  std::vector<float> w(static_cast<size_t>(n > 0 ? n : 0));
  const float *t = vf->reader_state == OV_STATE_DECODING ? vorbis_window(&vf->decoder, 0) : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    if (t) {
      w[static_cast<size_t>(i)] = t[i];
    } else {
      // Where (i + 0.5) / n is 0.5, x is 0.7071 and the window is 0.7071 again. Its square is 0.5,
      // so old and new sound weigh the same there.
      double x = std::sin((i + 0.5) / n * std::numbers::pi / 2.0);
      w[static_cast<size_t>(i)] = static_cast<float>(std::sin(std::numbers::pi / 2.0 * x * x));
    }
  }
  return w;
}

// Half a short block, halved again at half rate: a short block of 256 gives 128, or 64.
int32_t lap_size(ov_file *vf) {
  vorbis_info *vi = ov_info(vf, -1);
  int32_t hs = ov_halfrate_p(vf);
  if (hs < 0) hs = 0;
  return vi ? vorbis_info_blocksize(vi, 0) >> (1 + hs) : 0;
}

// What would have been played next, lapsize samples per channel.
void get_lap(ov_file *vf, int32_t channels, std::vector<std::vector<float>> &lap, int32_t lapsize) {
  // Starting from zeros means that a stream with too little left simply falls silent during the
  // fade.
  lap.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(lapsize), 0.f));
  int32_t count = 0;
  float **pcm;
  while (count < lapsize) {
    int32_t samples = vf->reader_state == OV_STATE_DECODING
                          ? vorbis_synthesis_pcmout(&vf->decoder, &pcm)
                          : 0;
    if (samples > 0) {
      if (samples > lapsize - count) samples = lapsize - count;
      for (int32_t c = 0; c < channels; ++c)
        std::memcpy(lap[static_cast<size_t>(c)].data() + count, pcm[c], sizeof(float) * static_cast<size_t>(samples));
      count += samples;
      vorbis_synthesis_read(&vf->decoder, samples);
    } else {
      int32_t ret = fetch_and_process(vf, true, false);
      if (ret <= 0 && ret != VB_ERR_GAP) break;
    }
  }
  // Still short when decoding stopped: the tail of the last block, which no later block overlaps,
  // is taken as well.
  if (count < lapsize && vf->reader_state == OV_STATE_DECODING) {
    int32_t samples = vorbis_synthesis_lapout(&vf->decoder, &pcm);
    if (samples > 0) {
      if (samples > lapsize - count) samples = lapsize - count;
      for (int32_t c = 0; c < channels; ++c)
        std::memcpy(lap[static_cast<size_t>(c)].data() + count, pcm[c], sizeof(float) * static_cast<size_t>(samples));
    }
  }
}

// Fades lap out and the new samples in, in place within the decoder's buffers, so the next read
// returns the mix. The shorter length decides and brings its own window, because the longer window
// would not finish its rise within n samples.
void splice(float **pcm, const std::vector<std::vector<float>> &lap, int32_t n1, int32_t n2,
            int32_t ch1, int32_t ch2, const std::vector<float> &w1, const std::vector<float> &w2) {
  const std::vector<float> *w = &w1;
  int32_t n = n1;
  if (n1 > n2) {
    n = n2;
    w = &w2;
  }
  int32_t j = 0;
  for (; j < ch1 && j < ch2; ++j) {
    const float *s = lap[static_cast<size_t>(j)].data();
    float *d = pcm[j];
    for (int32_t i = 0; i < n; ++i) {
      // The squared window and its complement add up to 1, so a steady signal keeps its level.
      float wd = (*w)[static_cast<size_t>(i)] * (*w)[static_cast<size_t>(i)];
      d[i] = d[i] * wd + s[i] * (1.f - wd);
    }
  }
  // Channels the old stream lacked fade in from silence; surplus old channels are dropped.
  for (; j < ch2; ++j) {
    float *d = pcm[j];
    for (int32_t i = 0; i < n; ++i) {
      float wd = (*w)[static_cast<size_t>(i)] * (*w)[static_cast<size_t>(i)];
      d[i] *= wd;
    }
  }
}

// The order matters: old samples and window are taken before the seek discards them, then the new
// place is primed and spliced. Samples read for the lap are consumed, so they are gone even if the
// seek then fails.
template <typename Pos>
int32_t seek_lap(ov_file *vf, Pos pos, int32_t (*localseek)(ov_file *, Pos)) {
  if (!vf || vf->reader_state < OV_STATE_OPENED) return VB_ERR_ARGUMENT;
  int32_t ret = init_set(vf);
  if (ret) return ret;
  vorbis_info *vi = ov_info(vf, -1);
  int32_t ch1 = vi->channels;
  int32_t n1 = lap_size(vf);
  // Copied now: the seek may release the decoder that owns the table.
  std::vector<float> w1 = lap_window(vf, n1);
  std::vector<std::vector<float>> lap;
  get_lap(vf, ch1, lap, n1);

  ret = localseek(vf, pos);
  if (ret) return ret;
  ret = init_prime(vf);
  if (ret) return ret;

  // The seek may have landed in a link with other channels and block sizes, so these are asked for
  // again.
  vi = ov_info(vf, -1);
  int32_t ch2 = vi->channels;
  int32_t n2 = lap_size(vf);
  std::vector<float> w2 = lap_window(vf, n2);
  float **pcm;
  int32_t avail = vorbis_synthesis_lapout(&vf->decoder, &pcm);
  int32_t n = n1 < n2 ? n1 : n2;
  if (avail < n) return 0;  // nothing to splice into
  splice(pcm, lap, n1, n2, ch1, ch2, w1, w2);
  return 0;
}

}  // namespace
}  // namespace sonavfile

using namespace sonavfile;

extern "C" {

int32_t ov_raw_seek(ov_file *vf, int64_t pos) { return raw_seek(vf, pos); }
int32_t ov_pcm_seek_page(ov_file *vf, int64_t pos) { return pcm_seek_page(vf, pos); }
int32_t ov_pcm_seek(ov_file *vf, int64_t pos) { return pcm_seek(vf, pos); }

int32_t ov_time_seek(ov_file *vf, double s) { return time_seek(vf, s, pcm_seek); }
int32_t ov_time_seek_page(ov_file *vf, double s) { return time_seek(vf, s, pcm_seek_page); }

int32_t ov_raw_seek_lap(ov_file *vf, int64_t pos) { return seek_lap<int64_t>(vf, pos, raw_seek); }
int32_t ov_pcm_seek_lap(ov_file *vf, int64_t pos) { return seek_lap<int64_t>(vf, pos, pcm_seek); }
int32_t ov_pcm_seek_page_lap(ov_file *vf, int64_t pos) {
  return seek_lap<int64_t>(vf, pos, pcm_seek_page);
}
int32_t ov_time_seek_lap(ov_file *vf, double s) { return seek_lap<double>(vf, s, ov_time_seek); }
int32_t ov_time_seek_page_lap(ov_file *vf, double s) {
  return seek_lap<double>(vf, s, ov_time_seek_page);
}

// vf1 plays out and vf2 takes over: up to n1 samples are consumed from vf1, and the first samples
// of vf2 are changed in place, so the caller reads on from vf2. Equal handles, two null ones
// included, return 0 before the argument check.
int32_t ov_crosslap(ov_file *vf1, ov_file *vf2) {
  if (vf1 == vf2) return 0;
  if (!vf1 || !vf2 || vf1->reader_state < OV_STATE_OPENED || vf2->reader_state < OV_STATE_OPENED)
    return VB_ERR_ARGUMENT;
  int32_t ret = init_set(vf1);
  if (ret) return ret;
  ret = init_prime(vf2);
  if (ret) return ret;
  vorbis_info *vi1 = ov_info(vf1, -1);
  vorbis_info *vi2 = ov_info(vf2, -1);
  int32_t n1 = lap_size(vf1), n2 = lap_size(vf2);
  std::vector<float> w1 = lap_window(vf1, n1), w2 = lap_window(vf2, n2);
  std::vector<std::vector<float>> lap;
  get_lap(vf1, vi1->channels, lap, n1);
  float **pcm;
  int32_t avail = vorbis_synthesis_lapout(&vf2->decoder, &pcm);
#if defined(SONAVFILE_LAP_DUMPS)
  // Diagnostic dumps of the lapped-out samples, for codec debugging only.
  if (avail >= 2 * n1) {
    _analysis_output_always("pcmL", 0, pcm[0], n1 * 2, 0, 0, 0);
    if (vi2->channels > 1) _analysis_output_always("pcmR", 0, pcm[1], n1 * 2, 0, 0, 0);
  }
#endif
  int32_t n = n1 < n2 ? n1 : n2;
  if (avail < n) return 0;
  splice(pcm, lap, n1, n2, vi1->channels, vi2->channels, w1, w2);
  return 0;
}

}  // extern "C"
