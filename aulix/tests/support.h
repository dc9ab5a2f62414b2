// Shared helpers of the aulix tests: the fake-OpenAL fixture and builders
// for WAV and AU images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aulix/aulix.h"
#include "aulix/internal.h"
#include "fake_al.h"

namespace aulix_test {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first and drops whatever lies above 16 bits: 0x1234 becomes 34 12.
inline void put_le16(Bytes &b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_le32(Bytes &b, uint32_t v) {
  put_le16(b, v & 0xFFFF);
  put_le16(b, v >> 16);
}
inline void put_be32(Bytes &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void put_raw(Bytes &b, const void *p, size_t n) {
  // An empty vector may hand over a null pointer, which memcpy does not accept even for zero
  // bytes.
  if (!n) return;
  // The old size marks where the new bytes go. The source must not lie inside the same vector,
  // since the resize may move its storage.
  size_t at = b.size();
  b.resize(at + n);
  std::memcpy(b.data() + at, p, n);
}
// Takes exactly four characters, so the tag must have at least that many; no terminator is
// written.
inline void put_tag(Bytes &b, const char *t) { put_raw(b, t, 4); }
inline void put_bytes(Bytes &b, const Bytes &more) { put_raw(b, more.data(), more.size()); }

// A "fmt " chunk body of 16 bytes.
inline Bytes fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  Bytes b;
  put_le16(b, tag);
  put_le16(b, channels);
  put_le32(b, rate);
  // Bytes per second, then bytes per frame: 22050 Hz stereo at 16 bits gives 88200 and 4.
  put_le32(b, rate * channels * bits / 8);
  put_le16(b, static_cast<uint16_t>(channels * bits / 8));
  put_le16(b, bits);
  return b;
}

inline void put_chunk(Bytes &b, const char *id, const Bytes &body, bool pad = true) {
  put_tag(b, id);
  // The size field leaves out the pad byte that follows an odd body. Passing false for the padding
  // builds a file that lacks it.
  put_le32(b, static_cast<uint32_t>(body.size()));
  put_bytes(b, body);
  if (pad && (body.size() & 1)) b.push_back(0);
}

// RIFF/WAVE around the given chunks (already serialized).
inline Bytes riff(const Bytes &chunks, const char *form = "WAVE") {
  Bytes b;
  put_tag(b, "RIFF");
  // Counts the form tag and the chunks, but not the eight bytes of the RIFF tag and this field.
  // Eight data bytes give 40 bytes of chunks in wav(), so 44 is stored.
  put_le32(b, static_cast<uint32_t>(4 + chunks.size()));
  put_tag(b, form);
  put_bytes(b, chunks);
  return b;
}

inline Bytes wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const Bytes &data) {
  Bytes chunks;
  put_chunk(chunks, "fmt ", fmt_body(tag, channels, rate, bits));
  put_chunk(chunks, "data", data);
  return riff(chunks);
}

// Offset and size are written as given, not derived from the data, so a test can state values that
// disagree with the bytes. The fixed header takes 24 bytes.
inline Bytes au(uint32_t offset, uint32_t size, uint32_t encoding, uint32_t rate,
                uint32_t channels, const Bytes &after_header) {
  Bytes b;
  put_tag(b, ".snd");
  put_be32(b, offset);
  put_be32(b, size);
  put_be32(b, encoding);
  put_be32(b, rate);
  put_be32(b, channels);
  put_bytes(b, after_header);
  return b;
}

inline std::vector<int16_t> as_samples(const void *data, size_t bytes) {
  // An odd last byte is dropped: five bytes give two samples.
  std::vector<int16_t> s(bytes / 2);
  if (!s.empty()) std::memcpy(s.data(), data, s.size() * 2);
  return s;
}

inline void set_env(const char *name, const char *value) {
#if defined(_WIN32)
  // On Windows an empty value removes the variable, which matches unsetenv below.
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// The toolkit initialized over the fake OpenAL, with no error pending.
class FakeAlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_al::reset();
    // The fake has to be in place before alutInit, which opens its device through this table.
    aulix::set_al(fake_al::api());
    alutGetError();
    if (init_) {
      ASSERT_TRUE(alutInit(nullptr, nullptr));
    }
  }
  void TearDown() override {
    // Injected failures are cleared first so they cannot spoil the exit, and the fake is removed
    // last because the exit still needs it.
    fake_al::state().knobs = fake_al::Knobs{};
    alutExit();  // fails harmlessly when not initialized
    alutGetError();
    aulix::set_al(nullptr);
  }
  bool init_ = true;
};

// The same without initializing.
class FakeAlUninitTest : public FakeAlTest {
 protected:
  // SetUp runs after construction, so it sees the value set here.
  FakeAlUninitTest() { init_ = false; }
};

// A loaded sound in memory, freed at the end of the test.
struct Loaded {
  // Owned by this struct, so pass it by reference: a copy would free the same block twice.
  void *data = nullptr;
  ALenum format = 0;
  // Differs from the 0 of a valid empty sound. Call samples() or bytes() only after a successful
  // load, as -1 is no usable length.
  ALsizei size = -1;
  ALfloat rate = 0;
  ~Loaded() { std::free(data); }
  std::vector<int16_t> samples() const { return as_samples(data, static_cast<size_t>(size)); }
  Bytes bytes() const {
    const auto *p = static_cast<const uint8_t *>(data);
    return Bytes(p, p + size);
  }
};

inline void load_image(const Bytes &image, Loaded &out) {
  // Overwrites the pointer without freeing it, so the target must be a fresh Loaded.
  out.data = alutLoadMemoryFromFileImage(image.data(), static_cast<ALsizei>(image.size()),
                                         &out.format, &out.size, &out.rate);
}

inline std::string data_path(const char *name) { return std::string(ZYN_TEST_DATA) + "/" + name; }

}  // namespace aulix_test
