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

// A whole sound held in memory, samples laid out as spec describes. Both loaders produce this, so
// cmd_play needs no knowledge of the file type after loading.
struct Sound {
  ZYN_AudioSpec spec{};
  std::vector<uint8_t> data;
};

// Shared between cmd_play and the mixing thread. It does not own data, which points into the
// Sound, so both objects must stay alive until ZYN_CloseAudio has returned.
struct Playback {
  const uint8_t *data = nullptr;
  size_t size = 0;
  // Bytes handed over so far. Atomic because the mixing thread advances it while cmd_play reads it
  // for the progress bar.
  std::atomic<size_t> position{0};
  ZYN_Semaphore *done = nullptr;  // posted once the last bytes are handed over
  bool signalled = false;         // touched by the mixing thread only
};

// Runs on the mixing thread and copies the next stretch of the sound. With size 10000, position
// 8192 and len 4096 it copies the last 1808 bytes, moves position to 10000 and posts done.
void play_callback(void *user, uint8_t *stream, int32_t len) {
  Playback *p = static_cast<Playback *>(user);
  size_t pos = p->position.load();
  // position never passes size, so the subtraction cannot wrap. Once everything is handed over, n
  // is 0 and later calls copy nothing.
  size_t n = p->size - pos < static_cast<size_t>(len) ? p->size - pos : static_cast<size_t>(len);
  if (n > 0) std::memcpy(stream, p->data + pos, n);  // the rest of the buffer is already silence
  p->position.store(pos + n);
  // The device keeps calling after the end, and signalled limits the post to the first such call.
  // An empty sound meets the condition on the very first call, so the wait in cmd_play ends for it
  // too.
  if (pos + n == p->size && !p->signalled) {
    p->signalled = true;
    ZYN_SemPost(p->done);
  }
}

bool load_wav(const char *path, Sound &s) {
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  if (!ZYN_LoadWAV(path, &s.spec, &buf, &len)) {
    fail("'%s': %s", path, ZYN_GetError());
    return false;
  }
  // Copied so that the library's buffer can be released right away and both loaders leave their
  // samples in the same kind of storage.
  s.data.assign(buf, buf + len);
  ZYN_FreeWAV(buf);
  return true;
}

// This and the next three functions adapt a stdio FILE, passed as source, to the callbacks that
// ov_open_callbacks takes.
size_t ogg_read(void *buffer, size_t size, size_t count, void *source) {
  return std::fread(buffer, size, count, static_cast<FILE *>(source));
}
int32_t ogg_seek(void *source, int64_t offset, int32_t whence) {
#if defined(_WIN32)
  // The 64-bit call is needed because long has 32 bits on Windows and plain fseek could not take
  // the full offset.
  return _fseeki64(static_cast<FILE *>(source), offset, whence) == 0 ? 0 : -1;
#else
  return fseeko(static_cast<FILE *>(source), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
#endif
}
int32_t ogg_close(void *source) { return std::fclose(static_cast<FILE *>(source)); }
int32_t ogg_tell(void *source) { return static_cast<int32_t>(std::ftell(static_cast<FILE *>(source))); }

// Decodes the whole file into s.data as signed 16-bit samples and sets s.spec last. On failure s
// may hold part of the sound, so the caller must not use it.
bool load_ogg(const char *path, Sound &s) {
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    fail("cannot open '%s': %s", path, std::strerror(errno));
    return false;
  }
  ov_file vf;
  const ov_io_callbacks io = {ogg_read, ogg_seek, ogg_close, ogg_tell};
  // If opening fails, the file is still ours to close. After success it belongs to vf, and the
  // later exits call only ov_clear, which closes it through ogg_close.
  if (ov_open_callbacks(f, &vf, nullptr, 0, io) < 0) {
    std::fclose(f);
    fail("'%s' is not an Ogg Vorbis file zynkit can read", path);
    return false;
  }
  vorbis_info *vi = ov_info(&vf, -1);
  // The upper limit of 255 comes from spec.channels, which is a uint8_t.
  if (!vi || vi->channels < 1 || vi->channels > 255 || vi->rate <= 0) {
    ov_clear(&vf);
    fail("'%s': unusable stream parameters", path);
    return false;
  }
  // Copied out because vi belongs to vf and these values are still needed after ov_clear.
  const int channels = vi->channels;
  const int rate = vi->rate;
  // Negative when the length is not known; the progress bar is then given 0.
  const int64_t total = ov_pcm_total(&vf, -1);
  zynkit::Progress progress("decoding", total > 0 ? static_cast<uint64_t>(total) : 0);
  char buf[16384];
  int link = 0;
  for (;;) {
    // Asks for signed words of 2 bytes, which must agree with the ZYN_AUDIO_S16LSB set below.
    int32_t n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &link);
    if (n == 0) break;
    // Any negative result ends the load, including a gap in the data, which `zynkit decode` counts
    // and passes over.
    if (n < 0) {
      ov_clear(&vf);
      fail("'%s': decoding failed (%d)", path, static_cast<int>(n));
      return false;
    }
    vorbis_info *li = ov_info(&vf, link);
    // A chained file may change its format from link to link, but the whole buffer is played under
    // one spec, so every link must match the first.
    if (li && (li->channels != channels || li->rate != rate)) {
      ov_clear(&vf);
      fail("'%s': links with different channels or rates are not supported", path);
      return false;
    }
    s.data.insert(s.data.end(), buf, buf + n);
    // Converts bytes to sample frames, the unit of total: 16384 bytes of stereo are 4096 frames.
    progress.update(s.data.size() / (2 * static_cast<size_t>(channels)));
  }
  progress.finish();
  ov_clear(&vf);
  s.spec.format = ZYN_AUDIO_S16LSB;
  s.spec.channels = static_cast<uint8_t>(channels);
  s.spec.frequency = rate;
  return true;
}

// Compares without regard to ASCII case, but only s is folded, so suffix must be given in lower
// case. "SONG.OGG" matches ".ogg".
bool ends_with(const std::string &s, const char *suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

void set_env(const char *name, const char *value) {
  std::string text = std::string(name) + "=" + value;
  ZYN_putenv(text.c_str());
}

const char *kUsage =
    "usage: zynkit play [--out FILE.raw] FILE.wav|FILE.ogg\n"
    "\n"
    "Plays a WAV file (PCM, MS ADPCM or IMA ADPCM) or an Ogg Vorbis file through\n"
    "zyn's audio device, converting it to the device's format on the way. The\n"
    "ZYN_AUDIODRIVER variable picks the back-end. When no output back-end is\n"
    "available, the disk writer takes the samples as headerless PCM, to --out,\n"
    "ZYN_DISKAUDIOFILE or zynaudio.raw; ZYN_DISKAUDIODELAY (default here 1 ms)\n"
    "paces it.\n";

int cmd_play(int argc, char **argv) {
  const char *out = nullptr;
  const char *path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (zynkit::is_help(argv[i])) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A trailing --out without a value fails this test, and its leading dash keeps it from being
    // taken as the path, so it ends in the usage error. So does a second file name.
    if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out = argv[++i];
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
  const std::string name(path);
  // The extension alone picks the loader; the content is first looked at inside it.
  if (ends_with(name, ".ogg") || ends_with(name, ".oga")) {
    if (!load_ogg(path, sound)) return 1;
  } else if (ends_with(name, ".wav")) {
    if (!load_wav(path, sound)) return 1;
  } else {
    return fail("'%s': zynkit plays .wav and .ogg files", path);
  }

  const int channels = sound.spec.channels;
  if (channels != 1 && channels != 2 && channels != 4 && channels != 6)
    return fail("'%s': %d channels cannot be played", path, channels);

  // Filled in completely before ZYN_OpenAudio, which hands its address to the callback.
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
  // Has to be worked out before the fallback sets the variable itself. A back-end the user named
  // is not replaced by the disk writer when it fails; the error is reported instead. An empty
  // value counts as not named.
  const bool named = driver && *driver;
  // The variables are set before the device is opened, so that the disk writer finds them whether
  // it is opened first or as the fallback.
  if (out) set_env("ZYN_DISKAUDIOFILE", out);
  if (!ZYN_getenv("ZYN_DISKAUDIODELAY")) set_env("ZYN_DISKAUDIODELAY", "1");
  int opened = ZYN_OpenAudio(&want, nullptr);
  if (opened < 0 && !named) {
    // Nothing to play on: write the samples to a file instead.
    set_env("ZYN_AUDIODRIVER", "disk");
    // Clears any buffer size the failed attempt may have left in want, so that the disk writer
    // starts from its default.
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
  // Stays empty unless the disk writer is in use, and the code below tests it for just that.
  std::string disk_file;
  if (std::strcmp(driver_name, "disk") == 0) {
    const char *f = ZYN_getenv("ZYN_DISKAUDIOFILE");
    disk_file = f ? f : "zynaudio.raw";
  }

  // Bytes per sample frame: the low byte of the format is the sample width in bits, so 16-bit
  // stereo gives 16 / 8 * 2 = 4.
  const uint32_t frame = static_cast<uint32_t>((sound.spec.format & 0xFF) / 8) * sound.spec.channels;
  {
    zynkit::Progress progress("playing", playback.size / frame);
    // Wakes at least every 20 ms to move the bar. The status test is what ends the loop if the
    // device stops by itself, since done would then never be posted.
    while (ZYN_SemWaitTimeout(playback.done, 20) != 0 && ZYN_GetAudioStatus() == ZYN_AUDIO_PLAYING)
      progress.update(playback.position.load() / frame);
    progress.finish();
  }
  // Read before ZYN_CloseAudio, after which the status no longer tells whether the device had
  // stopped by itself.
  const bool stopped = ZYN_GetAudioStatus() != ZYN_AUDIO_PLAYING;
  // Let a real device play out the buffers it holds.
  if (!stopped && disk_file.empty() && want.frequency > 0)
    ZYN_Delay(static_cast<uint32_t>(3u * want.samples * 1000u / static_cast<uint32_t>(want.frequency)));
  // The device is closed before the semaphore goes, because until then the callback may still post
  // to it.
  ZYN_CloseAudio();
  ZYN_DestroySemaphore(playback.done);
  // A device that stopped after taking the last byte has played everything, so only an unfinished
  // position is an error.
  if (stopped && playback.position.load() < playback.size)
    return fail("the audio device stopped early (%s)", disk_file.empty() ? driver_name : "short write");

  // Whole frames divided by the rate: 176400 bytes at 4 bytes a frame are 44100 frames, or 1.000 s
  // at 44100 Hz.
  const double seconds = static_cast<double>(playback.size / frame) / sound.spec.frequency;
  std::printf("%s: played %.3f s through \"%s\"\n", path, seconds, driver_name);
  if (!disk_file.empty())
    std::printf("PCM written to %s (headerless, %d Hz, %d channel(s), %s)\n", disk_file.c_str(),
                static_cast<int>(want.frequency), want.channels,
                want.format == ZYN_AUDIO_U8 ? "unsigned 8-bit" : "signed 16-bit little-endian");
  return 0;
}

zynkit::Register play_cmd(zynkit::Command{"play", "play a WAV or Ogg Vorbis file through zyn's audio device",
                                          kUsage, cmd_play});

}  // namespace
