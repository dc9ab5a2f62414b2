// Test helpers: split an Ogg file into packets with the page layer and run
// packets through the decoder.
#ifndef SONAV_TESTS_OGG_DEMUX_H
#define SONAV_TESTS_OGG_DEMUX_H

#include <stdint.h>

#include <string>
#include <vector>

#include "pagra/pagra.h"
#include "sonav/sonav.h"

struct DemuxedPacket {
  std::vector<unsigned char> bytes;
  int32_t is_first = 0;
  int32_t is_last = 0;
  int64_t granule = -1;
  int64_t sequence = 0;
  ogg_packet view() {
    ogg_packet op;
    op.payload = bytes.data();
    op.size = (int32_t)bytes.size();
    op.is_first = is_first;
    op.is_last = is_last;
    op.granule = granule;
    op.sequence = sequence;
    return op;
  }
};

std::vector<unsigned char> read_file(const std::string &path);
// Packets of the first logical stream.
std::vector<DemuxedPacket> demux_ogg(const std::vector<unsigned char> &file);

struct DecodedAudio {
  int32_t channels = 0;
  int32_t rate = 0;
  std::vector<std::vector<float>> pcm;  // per channel
  int32_t rc = 0;                       // first failure, or 0
};

// Decode every packet with the codec; halfrate selects half-rate output.
DecodedAudio decode_packets(std::vector<DemuxedPacket> &packets, bool halfrate = false);

std::vector<std::string> media_files(const char *subdir, const char *suffix);

#endif
