// The "disk" audio back-end: streams the mixed samples, headerless, to the
// file named by ZYN_DISKAUDIOFILE, waiting ZYN_DISKAUDIODELAY milliseconds
// after each buffer. Chosen only when ZYN_AUDIODRIVER is "disk".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zyn/audio/audio_device.h"

namespace {

// The private state behind dev->hidden is filled in two steps: disk_create sets the delay and the
// device's function pointers, and disk_open adds the file and the one mix buffer. From then on
// samples are mixed into the memory disk_next_buffer returns, disk_play appends that memory to the
// file, and disk_wait_ready sleeps. The sleep is a fixed time that does not depend on the buffer's
// duration, so the file can grow faster or slower than real time.
constexpr const char *kDriverName = "disk";
constexpr const char *kDefaultFile = "zynaudio.raw";
constexpr uint32_t kDefaultDelay = 150;

struct DiskAudio {
  ZYN_RWops *output;
  uint8_t *mixbuf;
  uint32_t mixlen;
  uint32_t write_delay;
};

DiskAudio *state(ZYN_AudioDevice *dev) { return static_cast<DiskAudio *>(dev->hidden); }

int disk_available() {
  const char *env = ZYN_getenv("ZYN_AUDIODRIVER");
  return env && std::strcmp(env, kDriverName) == 0;
}

int32_t disk_open(ZYN_AudioDevice *dev, ZYN_AudioSpec *spec) {
  DiskAudio *h = state(dev);
  const char *env = ZYN_getenv("ZYN_DISKAUDIOFILE");
  char name[1024];
  ZYN_strlcpy(name, env ? env : kDefaultFile, sizeof name);
  h->output = ZYN_RWFromFile(name, "wb");
  if (!h->output) return -1;
  std::fprintf(stderr, "WARNING: You are using the ZYN disk writer audio driver!\n"
                       " Writing to file [%s].\n", name);
  h->mixlen = spec->size;
  // malloc(0) may return null, which would look like running out of memory, so an empty spec still
  // gets one byte.
  h->mixbuf = static_cast<uint8_t *>(std::malloc(h->mixlen ? h->mixlen : 1));
  if (!h->mixbuf) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return -1;
  }
  std::memset(h->mixbuf, spec->silence, h->mixlen);
  return 0;
}

uint8_t *disk_next_buffer(ZYN_AudioDevice *dev) { return state(dev)->mixbuf; }

void disk_play(ZYN_AudioDevice *dev) {
  DiskAudio *h = state(dev);
  // Leaves before the count check below, so that an empty buffer cannot be taken for a failed
  // write.
  if (h->mixlen == 0) return;
  // The buffer goes out as one item, so the result is either 1 or a failure.
  if (ZYN_RWwrite(h->output, h->mixbuf, static_cast<int32_t>(h->mixlen), 1) != 1) {
    // A short write (disk full, say) stops the mixing thread.
    dev->enabled.store(0);
  }
}

void disk_wait_ready(ZYN_AudioDevice *dev) { ZYN_Delay(state(dev)->write_delay); }

// Both pointers are cleared once released, so a second close does nothing.
void disk_close(ZYN_AudioDevice *dev) {
  DiskAudio *h = state(dev);
  std::free(h->mixbuf);
  h->mixbuf = nullptr;
  if (h->output) {
    ZYN_RWclose(h->output);
    h->output = nullptr;
  }
}

void disk_destroy(ZYN_AudioDevice *dev) { zyn::audio::device_free(dev); }

ZYN_AudioDevice *disk_create(int) {
  ZYN_AudioDevice *dev = zyn::audio::device_new(sizeof(DiskAudio));
  if (!dev) return nullptr;
  const char *env = ZYN_getenv("ZYN_DISKAUDIODELAY");
  // atoi gives 0 for text that is not a number, which means no delay, not the default.
  int delay = env ? std::atoi(env) : static_cast<int>(kDefaultDelay);
  // A negative delay would wait for weeks; take the default instead.
  state(dev)->write_delay = delay >= 0 ? static_cast<uint32_t>(delay) : kDefaultDelay;
  dev->open = disk_open;
  dev->wait_ready = disk_wait_ready;
  dev->play = disk_play;
  dev->next_buffer = disk_next_buffer;
  dev->close = disk_close;
  dev->destroy = disk_destroy;
  return dev;
}

}  // namespace

const ZYN_AudioBackendEntry ZYN_DISK_bootstrap = {kDriverName, "direct-to-disk audio",
                                                  disk_available, disk_create};
