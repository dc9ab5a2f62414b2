// Sound file loaders: WAV (PCM and mu-law), AU (mu-law, A-law, 8- and
// 16-bit linear) and headerless raw data.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "aulix/internal.h"

namespace aulix {
namespace {

// Packs the first character into the top byte, the order read_be32 gives, so ids compare as plain
// integers: "RIFF" becomes 0x52494646.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[3]));
}

enum class Coding { kAsIs, kMulaw, kAlaw, kSigned8, kBigEndian16, kLittleEndian16 };

// Folds only A to Z by hand, so the match ignores case without depending on the locale. A name
// that is just ".raw" matches too.
bool ends_with_raw(const char *name) {
  size_t n = std::strlen(name);
  if (n < 4) return false;
  const char *ext = name + n - 4;
  static const char kRaw[] = ".raw";
  for (int i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kRaw[i]) return false;
  }
  return true;
}

// An odd last byte has no partner and stays as it is.
void swap16(unsigned char *p, size_t length) {
  for (size_t i = 0; i + 1 < length; i += 2) std::swap(p[i], p[i + 1]);
}

// Reads `n` bytes of sample data and converts them into out.data. The size
// is checked against what the stream still holds before anything is
// allocated, so a header claiming gigabytes costs nothing.
bool read_samples(InputStream &in, uint64_t n, Coding coding, Sound &out) {
  if (n > in.remaining()) {
    set_error(AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA);
    return false;
  }
  const bool expands = coding == Coding::kMulaw || coding == Coding::kAlaw;
  // Expansion doubles the size, so coded input may hold at most 1073741823 bytes, which keeps 2 *
  // count within the limit.
  if (n > kMaxSoundBytes || (expands && n > kMaxSoundBytes / 2)) {
    set_error(AULIX_ERROR_OUT_OF_MEMORY);
    return false;
  }
  size_t count = static_cast<size_t>(n);
  size_t length = expands ? 2 * count : count;
  unsigned char *data = alloc_sound(length);
  if (!data) return false;
  // Codes are read into the second half of the block, so they expand in place without a second
  // buffer: 1000 codes go to bytes 1000 to 1999 of 2000.
  unsigned char *codes = expands ? data + count : data;
  if (!in.read(codes, count)) {
    // The block does not belong to out yet, so its destructor would not free it.
    std::free(data);
    return false;
  }
  switch (coding) {
    case Coding::kMulaw: expand_mulaw(codes, count, data); break;
    case Coding::kAlaw: expand_alaw(codes, count, data); break;
    case Coding::kSigned8:
      // Moves signed samples to the unsigned range that 8-bit OpenAL formats use: -128 becomes 0,
      // 0 becomes 128 and 127 becomes 255.
      for (size_t i = 0; i < count; ++i) data[i] = static_cast<unsigned char>(data[i] - 128);
      break;
    case Coding::kBigEndian16:
      if constexpr (std::endian::native == std::endian::little) swap16(data, count);
      break;
    case Coding::kLittleEndian16:
      if constexpr (std::endian::native == std::endian::big) swap16(data, count);
      break;
    case Coding::kAsIs: break;
  }
  // Frees a block that out may still hold before it takes the new one.
  out.reset();
  out.data = data;
  out.length = length;
  return true;
}

bool load_raw(InputStream &in, Sound &out) {
  if (!read_samples(in, in.remaining(), Coding::kAsIs, out)) return false;
  out.channels = 1;
  out.bits = 8;
  out.rate = 8000.0f;
  return true;
}

bool load_wav(InputStream &in, Sound &out) {
  uint32_t riff_length, form;
  if (!in.read_le32(riff_length) || !in.read_be32(form)) return false;
  if (form != fourcc("WAVE")) {
    set_error(AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE);
    return false;
  }
  bool have_format = false;
  Coding coding = Coding::kAsIs;
  int channels = 0, bits = 0;
  float rate = 0;
  // Walks the chunks until the data chunk returns; running out of input makes a read fail, which
  // ends the loop too. Chunks with other ids are skipped.
  for (;;) {
    uint32_t id, length;
    if (!in.read_be32(id) || !in.read_le32(length)) return false;
    if (id == fourcc("fmt ")) {
      // The fields read below take 16 bytes. A shorter chunk would also make length - 16 wrap
      // around; a longer one, say 18 bytes, has its last 2 skipped.
      if (length < 16) {
        set_error(AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA);
        return false;
      }
      uint16_t tag, nchannels, align, nbits;
      uint32_t nrate, byte_rate;
      if (!in.read_le16(tag) || !in.read_le16(nchannels) || !in.read_le32(nrate) ||
          !in.read_le32(byte_rate) || !in.read_le16(align) || !in.read_le16(nbits) ||
          !in.skip(length - 16))
        return false;
      channels = nchannels;
      bits = nbits;
      rate = static_cast<float>(nrate);
      if (tag == 1) {
        // 8-bit WAV samples are unsigned already and need no change. Other depths, such as 24,
        // also load as they are, and sound_format refuses them at the hand-off.
        coding = bits == 16 ? Coding::kLittleEndian16 : Coding::kAsIs;
      } else if (tag == 7) {
        coding = Coding::kMulaw;
        // Each code byte expands to a 16-bit sample, so the 8 bits in the header become 16.
        bits *= 2;
      } else {
        set_error(AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE);
        return false;
      }
      have_format = true;
    } else if (id == fourcc("data")) {
      // Without the format chunk the coding is unknown, so it must come before the data.
      if (!have_format) {
        set_error(AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA);
        return false;
      }
      if (!read_samples(in, length, coding, out)) return false;
      out.channels = channels;
      out.bits = bits;
      out.rate = rate;
      return true;
    } else if (!in.skip(length)) {
      return false;
    }
    // Chunks are padded to an even length: one of 5 bytes is followed by a pad byte. A last chunk
    // whose pad is absent is let through to the next read.
    if ((length & 1) && !in.at_end() && !in.skip(1)) return false;
  }
}

bool load_au(InputStream &in, Sound &out) {
  uint32_t offset, size32, encoding, rate, channels;
  // The magic is already consumed, so these five fields end at byte 24, the smallest valid data
  // offset.
  if (!in.read_be32(offset) || !in.read_be32(size32) || !in.read_be32(encoding) ||
      !in.read_be32(rate) || !in.read_be32(channels))
    return false;
  uint64_t size = size32;
  if (size32 == 0xFFFFFFFFu) {
    // The data runs from the data offset to the end of the input.
    uint64_t skip = offset >= 24 ? offset - 24u : 0;
    // With offset 32 and 1000 bytes left, 8 are skipped and size is 992. An offset beyond the
    // input gives 0, which is refused below.
    size = in.remaining() > skip ? in.remaining() - skip : 0;
  }
  // The casts refuse values from 0x80000000 up along with zero, and the offset test keeps offset -
  // 24 from wrapping in the skip.
  if (offset < 24 || size == 0 || static_cast<int32_t>(rate) <= 0 ||
      static_cast<int32_t>(channels) <= 0) {
    set_error(AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA);
    return false;
  }
  if (!in.skip(offset - 24u)) return false;
  Coding coding;
  int bits;
  // The bits are those after conversion, so both one-byte G.711 codings give 16.
  switch (encoding) {
    case 1: coding = Coding::kMulaw, bits = 16; break;
    case 2: coding = Coding::kSigned8, bits = 8; break;
    case 3: coding = Coding::kBigEndian16, bits = 16; break;
    case 27: coding = Coding::kAlaw, bits = 16; break;
    default: set_error(AULIX_ERROR_UNSUPPORTED_FILE_SUBTYPE); return false;
  }
  if (!read_samples(in, size, coding, out)) return false;
  out.channels = static_cast<int>(channels);
  out.bits = bits;
  out.rate = static_cast<float>(static_cast<int32_t>(rate));
  return true;
}

}  // namespace

bool load_stream(InputStream &in, Sound &out) {
  bool ok;
  if (in.file_name() && ends_with_raw(in.file_name())) {
    ok = load_raw(in, out);
  } else {
    uint32_t magic;
    // This consumes the four magic bytes; load_wav and load_au start right after them.
    if (!in.read_be32(magic)) {
      ok = false;
    } else if (magic == fourcc("RIFF")) {
      ok = load_wav(in, out);
    } else if (magic == fourcc(".snd")) {
      ok = load_au(in, out);
    } else {
      set_error(AULIX_ERROR_UNSUPPORTED_FILE_TYPE);
      ok = false;
    }
  }
  if (!ok) out.reset();
  return ok;
}

bool load_file(const char *file_name, Sound &out) {
  InputStream in(nullptr, 0);
  if (!in.open_file(file_name)) return false;
  return load_stream(in, out);
}

bool load_image(const void *data, size_t length, Sound &out) {
  InputStream in(data, length);
  return load_stream(in, out);
}

bool load_image_unbounded(const void *data, Sound &out) {
  // The caller gives no length. Only the image's own header can say how far
  // it reaches: the RIFF length for WAV, data offset plus data size for AU.
  // An AU image whose size is "to the end" has no such bound and is refused.
  const unsigned char *p = static_cast<const unsigned char *>(data);
  uint32_t magic, a, b;
  // A separate stream peeks at the header, so that the one below starts again at byte 0 and
  // load_stream finds the magic.
  InputStream head(p, 12);
  head.read_be32(magic);
  uint64_t limit;
  if (magic == fourcc("RIFF")) {
    head.read_le32(a);
    // The RIFF length leaves out the first 8 bytes: a length of 36 means 44 bytes in all.
    limit = 8 + static_cast<uint64_t>(a);
  } else if (magic == fourcc(".snd")) {
    head.read_be32(a);
    head.read_be32(b);
    if (b == 0xFFFFFFFFu) {
      set_error(AULIX_ERROR_CORRUPT_OR_TRUNCATED_DATA);
      return false;
    }
    // At least the 24 header bytes stay readable. The sum is made in 64 bits and cannot wrap:
    // offset 32 and size 1000 give 1032.
    limit = std::max<uint64_t>(24, static_cast<uint64_t>(a) + b);
  } else {
    set_error(AULIX_ERROR_UNSUPPORTED_FILE_TYPE);
    return false;
  }
  InputStream in(p, static_cast<size_t>(std::min<uint64_t>(limit, 0x7FFFFFFF)));
  return load_stream(in, out);
}

}  // namespace aulix
