// The WAV loader: RIFF WAVE streams with PCM, MS ADPCM or IMA ADPCM data,
// read through a ZYN_RWops into one buffer of samples.
#include <cstdlib>
#include <cstring>

#include "zyn/audio/adpcm.h"
#include "zyn/zyn_audio.h"
#include "zyn/zyn_core.h"

namespace {

using namespace zyn::audio;

// Packs the first character into the lowest byte, the order in which Reader::u32 assembles stream
// bytes, so a chunk id compares as one integer: "RIFF" becomes 0x46464952. The array type counts
// the terminator, so only four-character literals compile.
constexpr uint32_t tag(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

constexpr uint32_t kRIFF = tag("RIFF");
constexpr uint32_t kWAVE = tag("WAVE");
constexpr uint32_t kFmt = tag("fmt ");
constexpr uint32_t kData = tag("data");
constexpr uint32_t kFact = tag("fact");
constexpr uint32_t kList = tag("LIST");

// The part of a format chunk that is kept; the rest is skipped.
constexpr uint32_t kMaxFmtBytes = 1024;
// Data is read in pieces that grow to this size, so a chunk length larger
// than the stream costs no more memory than the stream holds.
constexpr uint32_t kDataPiece = 1u << 20;

inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct Reader {
  ZYN_RWops *src;
  uint64_t consumed = 0;  // bytes read or skipped since the "WAVE" tag

  // Reads exactly n bytes; false with the read error stored.
  bool read(void *dst, uint32_t n) {
    uint8_t *p = static_cast<uint8_t *>(dst);
    while (n > 0) {
      // Requests are capped at 1 GiB because the count is passed as a signed 32-bit value. A short
      // read just goes round the loop again; zero or less ends it as an error, even when part of
      // the data has arrived.
      int32_t want = n > 0x40000000u ? 0x40000000 : static_cast<int32_t>(n);
      int32_t got = ZYN_RWread(src, p, 1, want);
      if (got <= 0) {
        ZYN_Error(ZYN_ERR_READ);
        return false;
      }
      p += got;
      n -= static_cast<uint32_t>(got);
      consumed += static_cast<uint32_t>(got);
    }
    return true;
  }

  bool u32(uint32_t *v) {
    uint8_t b[4];
    if (!read(b, 4)) return false;
    *v = le32(b);
    return true;
  }

  // Skips n bytes, by seeking where the stream can, else by reading.
  bool skip(uint64_t n) {
    while (n > 0) {
      int32_t step = n > 0x40000000u ? 0x40000000 : static_cast<int32_t>(n);
      int32_t before = ZYN_RWtell(src);
      // A seek counts only if it lands exactly step bytes further on. Anything else restores the
      // old position where one is known and reads up to 4096 bytes instead, after which the loop
      // tries seeking again.
      if (before >= 0 && ZYN_RWseek(src, step, ZYN_RW_SEEK_CUR) == static_cast<int64_t>(before) + step) {
        consumed += static_cast<uint32_t>(step);
        n -= static_cast<uint32_t>(step);
        continue;
      }
      if (before >= 0) ZYN_RWseek(src, before, ZYN_RW_SEEK_SET);
      uint8_t scratch[4096];
      uint32_t piece = n > sizeof scratch ? static_cast<uint32_t>(sizeof scratch) : static_cast<uint32_t>(n);
      if (!read(scratch, piece)) return false;
      n -= piece;
    }
    return true;
  }

  // Skips a chunk body and the pad byte that follows an odd length.
  bool skip_chunk(uint32_t length) { return skip(static_cast<uint64_t>(length) + (length & 1)); }

  // Reads a chunk body of `length` bytes into a new buffer.
  bool read_body(uint32_t length, uint8_t **out) {
    // An empty chunk still allocates one byte, so success always yields a non-null buffer that the
    // caller must free.
    uint32_t cap = length < kDataPiece ? length : kDataPiece;
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(cap ? cap : 1));
    if (!buf) {
      ZYN_Error(ZYN_ERR_NOMEM);
      return false;
    }
    uint32_t got = 0;
    while (got < length) {
      if (got == cap) {
        // Doubling stops at the exact length, and since it happens only while cap is at most half
        // of it, the product cannot overflow. A 3 MiB chunk grows through 1, 2 and then 3 MiB.
        uint32_t next = cap > length / 2 ? length : cap * 2;
        uint8_t *grown = static_cast<uint8_t *>(std::realloc(buf, next));
        if (!grown) {
          std::free(buf);
          ZYN_Error(ZYN_ERR_NOMEM);
          return false;
        }
        buf = grown;
        cap = next;
      }
      if (!read(buf + got, cap - got)) {
        std::free(buf);
        return false;
      }
      got = cap;
    }
    *out = buf;
    return true;
  }
};

// Takes the fields from their fixed little-endian offsets. The first 16 bytes are common to all
// encodings; a break out of the switch means the encoding's own extension is cut off and leads to
// the shared "too short" error.
bool parse_format(const uint8_t *c, uint32_t len, WavFormat *fmt) {
  if (len < 16) {
    ZYN_SetError("WAVE format chunk too short");
    return false;
  }
  fmt->encoding = le16(c);
  fmt->channels = le16(c + 2);
  fmt->frequency = le32(c + 4);
  fmt->byterate = le32(c + 8);
  fmt->blockalign = le16(c + 12);
  fmt->bitspersample = le16(c + 14);
  switch (fmt->encoding) {
    case kWavePCM:
      return true;
    case kWaveMSADPCM:
      if (len < 22) break;
      fmt->samplesperblock = le16(c + 18);
      if (le16(c + 20) != 7) {
        ZYN_SetError("Unknown set of MS_ADPCM coefficients");
        return false;
      }
      // The seven coefficient pairs take 4 bytes each from offset 22, so the chunk must hold at
      // least 50 bytes.
      if (len < 22 + 7 * 4) break;
      for (int i = 0; i < 7; ++i) {
        fmt->coef[i][0] = static_cast<int16_t>(le16(c + 22 + 4 * i));
        fmt->coef[i][1] = static_cast<int16_t>(le16(c + 24 + 4 * i));
      }
      return true;
    case kWaveIMAADPCM:
      if (len < 20) break;
      fmt->samplesperblock = le16(c + 18);
      return true;
    case kWaveMP3:
      ZYN_SetError("MPEG Layer 3 data not supported");
      return false;
    default:
      ZYN_SetError("Unknown WAVE data format: 0x%.4x", static_cast<unsigned>(fmt->encoding));
      return false;
  }
  ZYN_SetError("WAVE format chunk too short");
  return false;
}

// Reads the stream into *audio_buf; false with the error stored.
bool load(Reader &in, uint32_t *riff_length, ZYN_AudioSpec *spec, uint8_t **audio_buf,
          uint32_t *audio_len) {
  uint32_t first, wave;
  if (!in.u32(&first)) return false;
  if (first == kRIFF) {
    if (!in.u32(riff_length)) return false;
  } else {
    *riff_length = first;  // the caller has already read the RIFF tag
  }
  if (!in.u32(&wave)) return false;
  // Counting restarts here, after the tag, which is why ZYN_LoadWAV_RW takes 4 off the RIFF length
  // before comparing the two.
  in.consumed = 0;
  if (wave != kWAVE) {
    ZYN_SetError("Unrecognized file type (not WAVE)");
    return false;
  }

  uint32_t chunk, length;
  for (;;) {
    if (!in.u32(&chunk) || !in.u32(&length)) return false;
    // Only these two chunk kinds may precede the format chunk; any other id leaves the loop and is
    // rejected below unless it is the format itself.
    if (chunk != kFact && chunk != kList) break;
    if (!in.skip_chunk(length)) return false;
  }
  if (chunk != kFmt) {
    ZYN_SetError("Complex WAVE files not supported");
    return false;
  }
  uint8_t fmtbytes[kMaxFmtBytes];
  // The stack buffer bounds what is stored, while the skip covers the remainder and the pad byte.
  // A 1501-byte chunk keeps 1024 bytes and skips 477 + 1, leaving the stream at the next chunk
  // header.
  const uint32_t kept = length < kMaxFmtBytes ? length : kMaxFmtBytes;
  if (!in.read(fmtbytes, kept) || !in.skip(static_cast<uint64_t>(length - kept) + (length & 1)))
    return false;
  WavFormat fmt;
  if (!parse_format(fmtbytes, kept, &fmt)) return false;

  // The count is later narrowed to 8 bits, where 256 would turn into 0 and make the frame size
  // used as a divisor zero.
  if (fmt.channels == 0 || fmt.channels > 255) {
    ZYN_SetError("Invalid number of WAVE channels: %d", static_cast<int>(fmt.channels));
    return false;
  }
  if (fmt.frequency == 0 || fmt.frequency > 0x7FFFFFFFu) {
    ZYN_SetError("Invalid WAVE sample rate");
    return false;
  }
  const bool adpcm = fmt.encoding != kWavePCM;
  if (adpcm && !(fmt.encoding == kWaveMSADPCM ? ms_adpcm_check(fmt) : ima_adpcm_check(fmt)))
    return false;

  std::memset(spec, 0, sizeof *spec);
  spec->frequency = static_cast<int32_t>(fmt.frequency);
  // ADPCM must declare 4 bits per sample and is reported as 16-bit output; PCM must declare 8 or
  // 16. The spec has already been cleared and partly filled here, so a failed load can leave it
  // changed.
  if (adpcm ? fmt.bitspersample == 4 : fmt.bitspersample == 8 || fmt.bitspersample == 16) {
    spec->format = (!adpcm && fmt.bitspersample == 8) ? ZYN_AUDIO_U8 : ZYN_AUDIO_S16LSB;
  } else {
    ZYN_SetError("Unknown %d-bit PCM data format", static_cast<int>(fmt.bitspersample));
    return false;
  }
  spec->channels = static_cast<uint8_t>(fmt.channels);
  spec->samples = 4096;

  // Unlike the search for the format, this one passes over every chunk that is not data. A stream
  // without one ends the loop through a failed read or skip.
  for (;;) {
    if (!in.u32(&chunk) || !in.u32(&length)) return false;
    if (chunk == kData) break;
    if (!in.skip_chunk(length)) return false;
  }
  uint8_t *data = nullptr;
  if (!in.read_body(length, &data)) return false;
  uint32_t data_len = length;
  if (adpcm) {
    uint8_t *decoded = nullptr;
    uint32_t decoded_len = 0;
    bool ok = fmt.encoding == kWaveMSADPCM
                  ? ms_adpcm_decode(fmt, data, data_len, &decoded, &decoded_len)
                  : ima_adpcm_decode(fmt, data, data_len, &decoded, &decoded_len);
    // The compressed input is finished with whether or not decoding worked, so it is freed before
    // the result is tested.
    std::free(data);
    if (!ok) return false;
    data = decoded;
    data_len = decoded_len;
  }
  // The low byte of the format is the sample width in bits, so 16-bit stereo gives 4-byte frames.
  // The reported length is cut to whole frames: 1003 bytes become 1000, though the buffer keeps
  // its size.
  const uint32_t frame = static_cast<uint32_t>((spec->format & 0xFF) / 8) * spec->channels;
  *audio_buf = data;
  *audio_len = data_len - data_len % frame;
  return true;
}

}  // namespace

extern "C" ZYN_AudioSpec *ZYN_LoadWAV_RW(ZYN_RWops *src, int freesrc, ZYN_AudioSpec *spec,
                                         uint8_t **audio_buf, uint32_t *audio_len) {
  // Tested before the other arguments because their error path may close the stream.
  if (!src) return nullptr;
  if (!spec || !audio_buf || !audio_len) {
    ZYN_SetError("ZYN_LoadWAV_RW(): missing argument");
    if (freesrc) ZYN_RWclose(src);
    return nullptr;
  }
  *audio_buf = nullptr;
  *audio_len = 0;
  Reader in{src};
  uint32_t riff_length = 0;
  // load stores the buffer only as its last step, so after a failure the pointer is still null and
  // the caller has nothing to free.
  bool ok = load(in, &riff_length, spec, audio_buf, audio_len);
  if (!ok) {
    std::free(*audio_buf);
    *audio_buf = nullptr;
    *audio_len = 0;
  }
  // With freesrc set the stream is closed on success and failure alike. Otherwise it is moved on
  // even after a failed load; the length test keeps the unsigned subtraction from wrapping. With a
  // RIFF length of 1062 and 1032 bytes consumed, 26 remain to be skipped. A failed seek ends the
  // attempt without changing the result.
  if (freesrc) {
    ZYN_RWclose(src);
  } else if (riff_length >= 4 && in.consumed < riff_length - 4u) {
    // Leave the stream just after the RIFF data.
    uint64_t rest = riff_length - 4u - in.consumed;
    while (rest > 0) {
      int32_t step = rest > 0x40000000u ? 0x40000000 : static_cast<int32_t>(rest);
      if (ZYN_RWseek(src, step, ZYN_RW_SEEK_CUR) < 0) break;
      rest -= static_cast<uint32_t>(step);
    }
  }
  return ok ? spec : nullptr;
}

// Releases the buffer from a successful load, which must come from malloc or realloc; null is
// accepted.
extern "C" void ZYN_FreeWAV(uint8_t *audio_buf) { std::free(audio_buf); }
