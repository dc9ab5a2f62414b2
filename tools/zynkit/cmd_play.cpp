// `zynkit play FILE.wav|FILE.ogg`: plays a sound through zyn's audio device.
// Where no output back-end is available (Linux), the disk writer takes the
// samples and the command says where they went.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sonavfile/sonavfile.h"
#include "zyn/zyn.h"
#include "zynkit.h"

namespace {

using zynkit::fail;
using zynkit::set_env;

// What each loader fills in: interleaved PCM in data, with its format, channel count and rate in
// spec.
struct Sound {
  ZYN_AudioSpec spec{};
  std::vector<uint8_t> data;
};

// Shared by cmd_play and the audio callback. The callback advances position while cmd_play reads
// it for the progress display, hence the atomic; data and size stay fixed once the device runs.
// The object lives on cmd_play's stack, so the device has to be closed before that function
// returns.
struct Playback {
  const uint8_t *data = nullptr;
  size_t size = 0;
  std::atomic<size_t> position{0};
  ZYN_Semaphore *done = nullptr;  // posted once the last bytes are handed over
  bool signalled = false;         // touched by the mixing thread only
};

// Copies the smaller of what is left and what is asked for. With 10000 bytes in all, position 8192
// and len 4096, it copies 1808 bytes, reaches the end and posts done. Later calls copy nothing,
// and signalled keeps them from posting again. An empty sound posts on the first call. position
// never passes size, so the subtraction cannot wrap.
void play_callback(void *user, uint8_t *stream, int32_t len) {
  Playback *p = static_cast<Playback *>(user);
  size_t pos = p->position.load();
  size_t n = p->size - pos < static_cast<size_t>(len) ? p->size - pos : static_cast<size_t>(len);
  if (n > 0) std::memcpy(stream, p->data + pos, n);  // the rest of the buffer is already silence
  p->position.store(pos + n);
  if (pos + n == p->size && !p->signalled) {
    p->signalled = true;
    ZYN_SemPost(p->done);
  }
}

// The samples are copied into the Sound, so zyn's buffer can be released at once with the function
// that matches its loader. Like the other loaders, it reports its own error and leaves the caller
// just an exit code to return.
bool load_wav(const char *path, Sound &s) {
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  if (!ZYN_LoadWAV(path, &s.spec, &buf, &len)) {
    fail("'%s': %s", path, ZYN_GetError());
    return false;
  }
  s.data.assign(buf, buf + len);
  ZYN_FreeWAV(buf);
  return true;
}

size_t ogg_read(void *buffer, size_t size, size_t count, void *source) {
  return std::fread(buffer, size, count, static_cast<FILE *>(source));
}
// Both branches take a 64-bit offset where the platform has one, as plain fseek is limited to
// long. Any failure becomes -1.
int32_t ogg_seek(void *source, int64_t offset, int32_t whence) {
#if defined(_WIN32)
  return _fseeki64(static_cast<FILE *>(source), offset, whence) == 0 ? 0 : -1;
#else
  return fseeko(static_cast<FILE *>(source), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
#endif
}
int32_t ogg_close(void *source) { return std::fclose(static_cast<FILE *>(source)); }
int32_t ogg_tell(void *source) { return static_cast<int32_t>(std::ftell(static_cast<FILE *>(source))); }

// Converts `pcm` (16-bit native samples at `rate` with `channels`) to the
// format of `into` and appends it there.
bool append_converted(const std::vector<uint8_t> &pcm, int channels, int rate, Sound &into,
                      const char *path) {
  if (pcm.empty()) return true;
  // A link already in the output's layout needs no converter; its bytes are appended as they are.
  if (channels == into.spec.channels && rate == into.spec.frequency) {
    into.data.insert(into.data.end(), pcm.begin(), pcm.end());
    return true;
  }
  ZYN_AudioCVT cvt;
  if (ZYN_BuildAudioCVT(&cvt, ZYN_AUDIO_S16LSB, static_cast<uint8_t>(channels), rate, into.spec.format,
                        into.spec.channels, into.spec.frequency) < 0) {
    fail("'%s': cannot convert a link of %d Hz, %d channel(s) to %d Hz, %d channel(s): %s", path, rate,
         channels, static_cast<int>(into.spec.frequency), into.spec.channels, ZYN_GetError());
    return false;
  }
  // The conversion works in place, so the buffer must hold the input times size_multiplier, and
  // lengths are 32-bit signed. With a multiplier of 4, the longest input accepted is 536870911
  // bytes. Dividing the limit instead of multiplying the size keeps the test itself from
  // overflowing.
  if (pcm.size() > 0x7FFFFFFF / static_cast<size_t>(cvt.size_multiplier)) {
    fail("'%s': a link is too long to convert", path);
    return false;
  }
  std::vector<uint8_t> buf(pcm.size() * static_cast<size_t>(cvt.size_multiplier));
  std::memcpy(buf.data(), pcm.data(), pcm.size());
  cvt.buffer = buf.data();
  cvt.length = static_cast<int32_t>(pcm.size());
  if (ZYN_ConvertAudio(&cvt) < 0) {
    fail("'%s': %s", path, ZYN_GetError());
    return false;
  }
  // Keeps whole frames only, so that the next link starts on its first channel. For stereo a frame
  // is 4 bytes, and a converted length of 1003 would give 1000. The 2 holds because load_ogg, the
  // caller, sets a 16-bit format.
  const size_t frame = 2 * static_cast<size_t>(into.spec.channels);
  const size_t n = static_cast<size_t>(cvt.converted_length) / frame * frame;
  into.data.insert(into.data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  return true;
}

// Decodes every link. Links whose rate or channel count differ from the
// first are converted to the first one's with a conversion built for them.
bool load_ogg(const char *path, Sound &s) {
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    fail("cannot open '%s': %s", path, std::strerror(errno));
    return false;
  }
  ov_file vf;
  const ov_io_callbacks io = {ogg_read, ogg_seek, ogg_close, ogg_tell};
  // After a successful open the FILE belongs to vf and ov_clear closes it through ogg_close. When
  // the open fails it is still ours, which is why this branch closes it.
  if (ov_open_callbacks(f, &vf, nullptr, 0, io) < 0) {
    std::fclose(f);
    fail("'%s' is not an Ogg Vorbis file zynkit can read", path);
    return false;
  }
  // Right after opening, the current link is the first one. Its channels and rate become the
  // format of the whole Sound.
  vorbis_info *vi = ov_info(&vf, -1);
  if (!vi || vi->channels < 1 || vi->channels > 6 || vi->rate <= 0) {
    ov_clear(&vf);
    fail("'%s': unusable stream parameters", path);
    return false;
  }
  s.spec.format = ZYN_AUDIO_S16LSB;
  s.spec.channels = static_cast<uint8_t>(vi->channels);
  s.spec.frequency = vi->rate;
  const int64_t total = ov_pcm_total(&vf, -1);
  // The total and the decoded count are both in samples per channel at each link's own rate, so
  // they agree even when links differ. A total that is not positive is passed as 0.
  zynkit::Progress progress("decoding", total > 0 ? static_cast<uint64_t>(total) : 0);
  char buf[16384];
  // No link has the number -1, so the first block always counts as a link change. That pass
  // appends an empty segment, which does nothing, and then reads the first link's parameters.
  int link = -1, seg_channels = s.spec.channels, seg_rate = s.spec.frequency;
  std::vector<uint8_t> segment;  // the current link's PCM, in its own format
  uint64_t decoded = 0;
  for (;;) {
    int now = 0;
    int32_t n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &now);
    // A gap in the data is not fatal: the loop reads on and the sound simply continues after it.
    if (n == VB_ERR_GAP) continue;
    if (n < 0) {
      ov_clear(&vf);
      fail("'%s': decoding failed (%d)", path, static_cast<int>(n));
      return false;
    }
    // The old link is complete once a block of another link or the end arrives. It is appended
    // with its own channels and rate before these are replaced; the new block, already in buf,
    // joins the emptied segment afterwards. At the end this same step flushes the last link before
    // leaving the loop.
    if (n == 0 || now != link) {
      if (!append_converted(segment, seg_channels, seg_rate, s, path)) {
        ov_clear(&vf);
        return false;
      }
      segment.clear();
      if (n == 0) break;
      link = now;
      vorbis_info *li = ov_info(&vf, link);
      if (!li || li->channels < 1 || li->channels > 6 || li->rate <= 0) {
        ov_clear(&vf);
        fail("'%s': link %d has unusable stream parameters", path, link);
        return false;
      }
      seg_channels = li->channels;
      seg_rate = li->rate;
    }
    segment.insert(segment.end(), buf, buf + n);
    // n counts bytes, two per sample and channel: 4096 bytes of stereo are 1024 samples.
    decoded += static_cast<uint64_t>(n) / (2u * static_cast<unsigned>(seg_channels));
    progress.update(decoded);
  }
  progress.finish();
  ov_clear(&vf);
  return true;
}

// Sun/NeXT AU: a big-endian header, then mu-law, A-law, 8-bit or 16-bit
// linear samples. Everything comes out as signed 16-bit native samples,
// except 8-bit linear, which zyn plays as it is.
int16_t from_mulaw(uint8_t u) {
  // Mu-law bytes are stored inverted. After that the low four bits are the step, the next three
  // the shift and the top bit the sign; 0x84 is the bias added in encoding. 0xFF becomes 0 and
  // gives 132 - 132 = 0. 0x00 becomes 0xFF and gives 252 << 7 = 32256, so -32124.
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}
int16_t from_alaw(uint8_t a) {
  // A-law has alternate bits inverted, and here a set top bit means positive. 0xD5 becomes 0x80,
  // segment 0, and gives 8, the middle of the smallest step. 0xAA becomes 0xFF, segment 7, and
  // gives (240 + 264) << 6 = 32256.
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0) t += 8;
  else t = (t + 0x108) << (seg - 1);
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

bool load_au(const char *path, Sound &s) {
  std::vector<unsigned char> b;
  if (!zynkit::read_file(path, b)) return false;
  // Does no bounds check; the test for 24 bytes below has to pass before the header fields are
  // read.
  auto be32 = [&](size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
  };
  if (b.size() < 24 || std::memcmp(b.data(), ".snd", 4) != 0) {
    fail("'%s' is not an AU file", path);
    return false;
  }
  const uint32_t offset = be32(4), size = be32(8), encoding = be32(12), rate = be32(16), channels = be32(20);
  // An offset equal to the file size is allowed and gives an empty sound. A larger one would make
  // the subtraction for n wrap around.
  if (offset < 24 || offset > b.size()) {
    fail("'%s': the sound data starts outside the file", path);
    return false;
  }
  if (channels < 1 || channels > 6 || channels == 3 || channels == 5 || rate < 1 || rate > 384000) {
    fail("'%s': %u channel(s) at %u Hz cannot be played", path, unsigned(channels), unsigned(rate));
    return false;
  }
  // The header's size can only shorten the data: one larger than the rest of the file is ignored.
  size_t n = b.size() - offset;
  if (size != 0xFFFFFFFFu && size < n) n = size;  // all ones: "to the end of the file"
  const unsigned char *p = b.data() + offset;
  s.spec.frequency = static_cast<int32_t>(rate);
  s.spec.channels = static_cast<uint8_t>(channels);
  switch (encoding) {
    case 1:
    case 27: {
      s.spec.format = ZYN_AUDIO_S16LSB;
      // Each one-byte sample becomes two, stored low byte first to match S16LSB on whatever host
      // this runs.
      s.data.resize(n * 2);
      for (size_t i = 0; i < n; ++i) {
        int16_t v = encoding == 1 ? from_mulaw(p[i]) : from_alaw(p[i]);
        s.data[2 * i] = static_cast<uint8_t>(v);
        s.data[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
      }
      break;
    }
    case 2:
      s.spec.format = ZYN_AUDIO_S8;
      s.data.assign(p, p + n);
      break;
    case 3:
      // The bytes stay in file order and the format says so; the device does the conversion.
      // Dividing and multiplying by 2 drops an odd last byte.
      s.spec.format = ZYN_AUDIO_S16MSB;
      s.data.assign(p, p + n / 2 * 2);
      break;
    default:
      fail("'%s': AU encoding %u is not played (mu-law, A-law, 8- and 16-bit linear are)", path,
           unsigned(encoding));
      return false;
  }
  // Cuts a partial last frame, which also keeps play_callback able to end on a frame boundary. For
  // 16-bit stereo, 1002 bytes become 1000.
  const size_t frame = (ZYN_AUDIO_BITSIZE(s.spec.format) / 8u) * channels;
  s.data.resize(s.data.size() / frame * frame);
  return true;
}


const char *kUsage =
    "usage: zynkit play [--driver NAME] [--out FILE.raw] FILE\n"
    "\n"
    "Plays a WAV file (PCM, MS ADPCM or IMA ADPCM), an AU file (mu-law, A-law, 8- or\n"
    "16-bit linear) or an Ogg Vorbis file (chained links may differ in rate and\n"
    "channels: each is converted to the first one's) through zyn's audio device,\n"
    "converting it to the device's format on the way. Files are recognised by their\n"
    "first bytes. --driver (or the ZYN_AUDIODRIVER variable) picks the back-end.\n"
    "When no output back-end is available, the disk writer takes the samples as\n"
    "headerless PCM, to --out, ZYN_DISKAUDIOFILE or zynaudio.raw; ZYN_DISKAUDIODELAY\n"
    "(default here 1 ms) paces it.\n";

// What the first bytes say a file is.
enum class Kind { kOgg, kWav, kAu, kPicture, kUnknown };
// Each test first checks that enough bytes were read, so short files fall through. WAV needs 12
// because "WAVE" stands at byte 8. The little-endian TIFF test compares four bytes of "II*", so
// the string's closing zero is part of the signature. picture is set only when no sound signature
// matched.
Kind sniff(const char *path, const char **picture) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return Kind::kUnknown;
  unsigned char h[12] = {0};
  size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (n >= 4 && std::memcmp(h, "OggS", 4) == 0) return Kind::kOgg;
  if (n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) return Kind::kWav;
  if (n >= 4 && std::memcmp(h, ".snd", 4) == 0) return Kind::kAu;
  *picture = n >= 3 && h[0] == 0xFF && h[1] == 0xD8 ? "a JPEG picture"
             : n >= 2 && h[0] == 'B' && h[1] == 'M' ? "a BMP picture"
             : n >= 4 && (std::memcmp(h, "II*", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0) ? "a TIFF picture"
                                                                                         : nullptr;
  return *picture ? Kind::kPicture : Kind::kUnknown;
}

int cmd_play(int argc, char **argv) {
  const char *out = nullptr;
  const char *path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (zynkit::is_help(argv[i])) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An option given last, without its value, matches neither branch and ends as an unexpected
    // argument.
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (std::strcmp(argv[i], "--driver") == 0 && i + 1 < argc) {
      set_env("ZYN_AUDIODRIVER", argv[++i]);
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      fail("play: unexpected argument '%s' (see 'zynkit help play')", argv[i]);
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!path) {
    fail("play: missing arguments (see 'zynkit help play')");
    std::fputs(kUsage, stderr);
    return 2;
  }

  Sound sound;
  const char *picture = nullptr;
  switch (sniff(path, &picture)) {
    case Kind::kOgg:
      if (!load_ogg(path, sound)) return 1;
      break;
    case Kind::kWav:
      if (!load_wav(path, sound)) return 1;
      break;
    case Kind::kAu:
      if (!load_au(path, sound)) return 1;
      break;
    case Kind::kPicture:
      return fail("'%s' is %s, not a sound: zynkit plays WAV, AU and Ogg Vorbis files", path, picture);
    case Kind::kUnknown: {
      // sniff reports a file it cannot open as unknown too. Opening it again tells the two cases
      // apart and gets a fresh errno for the message.
      FILE *f = std::fopen(path, "rb");
      if (!f) return fail("cannot open '%s': %s", path, std::strerror(errno));
      std::fclose(f);
      return fail("'%s' is not a sound zynkit plays (WAV, AU or Ogg Vorbis)", path);
    }
  }
  // Catches what a loader lets through, such as a three-channel Ogg file. It also rules out 0
  // channels, which would make the frame size below zero and divide by it.
  const int channels = sound.spec.channels;
  if (channels != 1 && channels != 2 && channels != 4 && channels != 6)
    return fail("'%s': %d channels cannot be played", path, channels);

  Playback playback;
  playback.data = sound.data.data();
  playback.size = sound.data.size();
  playback.done = ZYN_CreateSemaphore(0);
  if (!playback.done) return fail("%s", ZYN_GetError());

  ZYN_AudioSpec want{};
  want.frequency = sound.spec.frequency;
  want.format = sound.spec.format;
  want.channels = sound.spec.channels;
  want.callback = play_callback;
  want.user_param = &playback;

  const char *driver = ZYN_getenv("ZYN_AUDIODRIVER");
  // True for --driver as well, since that option sets the same variable. A back-end the user chose
  // is not replaced by the disk writer when it fails to open.
  const bool named = driver && *driver;
  // The disk writer is set up through the environment, so both variables must be in place before
  // the device opens. A delay the user has set is kept.
  if (out) set_env("ZYN_DISKAUDIOFILE", out);
  if (!ZYN_getenv("ZYN_DISKAUDIODELAY")) set_env("ZYN_DISKAUDIODELAY", "1");
  int opened = ZYN_OpenAudio(&want, nullptr);
  if (opened < 0 && !named) {
    // Nothing to play on: write the samples to a file instead.
    set_env("ZYN_AUDIODRIVER", "disk");
    // Back to the value of the first attempt, so the disk writer is asked for the same thing.
    want.samples = 0;
    opened = ZYN_OpenAudio(&want, nullptr);
  }
  if (opened < 0) {
    ZYN_DestroySemaphore(playback.done);
    return fail("cannot open audio: %s", ZYN_GetError());
  }
  ZYN_PauseAudio(0);

  char driver_name[32] = "";
  ZYN_AudioDriverName(driver_name, sizeof driver_name);
  std::string disk_file;
  // From here on, an empty disk_file means that a real device is playing.
  if (std::strcmp(driver_name, "disk") == 0) {
    const char *f = ZYN_getenv("ZYN_DISKAUDIOFILE");
    disk_file = f ? f : "zynaudio.raw";
  }

  // The low byte of the format is the sample size in bits: 16-bit stereo gives 2 * 2 = 4 bytes a
  // frame.
  const uint32_t frame = static_cast<uint32_t>((sound.spec.format & 0xFF) / 8) * sound.spec.channels;
  {
    zynkit::Progress progress("playing", playback.size / frame);
    // Wakes every 20 ms to redraw the progress. The status test ends the loop if the device stops
    // by itself, as done would then never be posted.
    while (ZYN_SemWaitTimeout(playback.done, 20) != 0 && ZYN_GetAudioStatus() == ZYN_AUDIO_PLAYING)
      progress.update(playback.position.load() / frame);
    progress.finish();
  }
  // Read before the device is closed, because closing changes the status. The wait that follows
  // covers three buffers: with 4096 samples at 48000 Hz it is 256 ms.
  const bool stopped = ZYN_GetAudioStatus() != ZYN_AUDIO_PLAYING;
  // Let a real device play out the buffers it holds.
  if (!stopped && disk_file.empty() && want.frequency > 0)
    ZYN_Delay(static_cast<uint32_t>(3u * want.samples * 1000u / static_cast<uint32_t>(want.frequency)));
  // Closed before the semaphore is destroyed, as the callback may still use both it and playback
  // until then.
  ZYN_CloseAudio();
  ZYN_DestroySemaphore(playback.done);
  if (stopped && playback.position.load() < playback.size)
    return fail("the audio device stopped early (%s)", disk_file.empty() ? driver_name : "short write");

  // 176400 bytes of 16-bit stereo at 44100 Hz are 44100 frames, so 1.000 s.
  const double seconds = static_cast<double>(playback.size / frame) / sound.spec.frequency;
  std::printf("%s: played %.3f s through \"%s\"\n", path, seconds, driver_name);
  if (!disk_file.empty())
    std::printf("PCM written to %s (headerless, %d Hz, %d channel(s), %s)\n", disk_file.c_str(),
                static_cast<int>(want.frequency), want.channels,
                want.format == ZYN_AUDIO_U8    ? "unsigned 8-bit"
                : want.format == ZYN_AUDIO_S8    ? "signed 8-bit"
                : want.format == ZYN_AUDIO_S16MSB ? "signed 16-bit big-endian"
                                                  : "signed 16-bit little-endian");
  return 0;
}

zynkit::Register play_cmd(zynkit::Command{"play", "play a WAV, AU or Ogg Vorbis file through zyn's audio device",
                                          kUsage, cmd_play});

}  // namespace
