// The portable CD-ROM layer: drive selection, status with the current track
// and frame, and playing ranges of tracks.
#include <cstdlib>
#include <cstring>

#include "zyn/core/subsystems.h"
#include "zyn/events/events_internal.h"

namespace {

// Checks CD-ROM requests and passes them to a table of back-end functions, which does the device
// work. The registrar hooks start and stop the layer, and the other public calls fail with a
// stored error until it is started. Calls given a null drive fall back to the drive opened last.
// ZYN_CDStatus reads the track table that ZYN_CDPlayTracks later turns into a frame range, so
// status has to be asked before tracks can be played.
const zyn::events::CDBackend *g_backend = nullptr;
bool g_started = false;
int g_drive_count = 0;
// The drive from the latest successful ZYN_CDOpen. Closing it leaves null rather than going back
// to one opened earlier.
ZYN_CDDrive *g_default = nullptr;

// Looked up on each call, so set_cd_backend takes effect at once, and null brings back the
// platform's built-in table.
const zyn::events::CDBackend *backend() {
#ifdef _WIN32
  return g_backend ? g_backend : &zyn::events::kMciCDBackend;
#else
  return g_backend ? g_backend : &zyn::events::kNoCDBackend;
#endif
}

bool check_started() {
  if (!g_started) {
    ZYN_SetError("CD-ROM subsystem not initialized");
    return false;
  }
  return true;
}

// The drive to act on (null means the default one), or null with the error
// stored.
ZYN_CDDrive *check_drive(ZYN_CDDrive *cd) {
  if (!check_started()) return nullptr;
  if (!cd) cd = g_default;
  if (!cd) ZYN_SetError("CD-ROM not opened");
  return cd;
}

int cd_start(uint32_t) {
  int n = backend()->init();
  // A failed init leaves g_started false; zero drives still counts as a successful start.
  if (n < 0) return -1;
  g_drive_count = n;
  g_started = true;
  return 0;
}

void cd_stop(void) {
  // Must come before g_started is cleared, since ZYN_CDClose refuses to work on a stopped layer,
  // and before quit, so that the back-end closes the drive while still running.
  if (g_default) ZYN_CDClose(g_default);
  backend()->quit();
  g_drive_count = 0;
  g_started = false;
}

const zyn::core::SubsystemRegistrar cd_registrar(ZYN_INIT_CDROM, cd_start, cd_stop);

bool is_playing_or_paused(int status) { return status == ZYN_CD_PLAYING || status == ZYN_CD_PAUSED; }

}  // namespace

namespace zyn::events {
const CDBackend *cd_backend() { return backend(); }
void set_cd_backend(const CDBackend *b) { g_backend = b; }
}  // namespace zyn::events

extern "C" int ZYN_CDNumDrives(void) {
  if (!check_started()) return -1;
  return g_drive_count;
}

extern "C" const char *ZYN_CDName(int drive) {
  if (!check_started()) return nullptr;
  if (drive < 0 || drive >= g_drive_count) {
    ZYN_SetError("Invalid CD-ROM drive index");
    return nullptr;
  }
  return backend()->name(drive);
}

extern "C" ZYN_CDDrive *ZYN_CDOpen(int drive) {
  if (!check_started()) return nullptr;
  if (drive < 0 || drive >= g_drive_count) {
    ZYN_SetError("Invalid CD-ROM drive index");
    return nullptr;
  }
  ZYN_CDDrive *cd = static_cast<ZYN_CDDrive *>(std::calloc(1, sizeof(ZYN_CDDrive)));
  if (!cd) {
    ZYN_Error(ZYN_ERR_NOMEM);
    return nullptr;
  }
  cd->id = backend()->open(drive);
  // On failure the previous default drive stays in place.
  if (cd->id < 0) {
    std::free(cd);
    return nullptr;
  }
  g_default = cd;
  return cd;
}

extern "C" int ZYN_CDStatus(ZYN_CDDrive *cd) {
  cd = check_drive(cd);
  if (!cd) return ZYN_CD_ERROR;
  // Cleared first, so an empty tray or a failed read leaves no tracks from an earlier disc.
  cd->track_count = 0;
  cd->current_track = 0;
  cd->current_frame = 0;
  int position = 0;
  int status = backend()->status(cd, &position);
  // Relies on the order of the status values: only those above ZYN_CD_TRAYEMPTY have their table
  // of contents read.
  if (status > ZYN_CD_TRAYEMPTY) {
    if (backend()->get_toc(cd) < 0) status = ZYN_CD_ERROR;
    // A table of contents outside 0..99 tracks cannot be used.
    if (cd->track_count < 0 || cd->track_count > ZYN_CD_MAX_TRACKS) {
      cd->track_count = 0;
      status = ZYN_CD_ERROR;
    }
  }
  if (is_playing_or_paused(status)) {
    int i = 0;
    for (int t = 0; t < cd->track_count && cd->track[t].offset <= static_cast<uint32_t>(position); ++t)
      i = t;
    // The last track starting at or before the position. With offsets 0, 1000 and 2500, position
    // 1200 gives track 1, frame 200.
    cd->current_track = i;
    cd->current_frame = position - static_cast<int>(cd->track[i].offset);
  }
  cd->status = status;
  return status;
}

extern "C" int ZYN_CDPlayTracks(ZYN_CDDrive *cd, int start_track, int start_frame, int play_tracks,
                                int play_frames) {
  cd = check_drive(cd);
  if (!cd) return -1;
  // track_count is zero after ZYN_CDOpen, so every start track is refused until ZYN_CDStatus has
  // read the disc.
  if (start_track < 0 || start_track >= cd->track_count) {
    ZYN_SetError("Invalid starting track");
    return -1;
  }
  // Negative lengths would reach before the table of contents.
  if (play_tracks < 0 || play_frames < 0 || start_frame < 0) {
    ZYN_SetError("Invalid play length");
    return -1;
  }
  int end_track, end_frame;
  if (!play_tracks && !play_frames) {
    // Both lengths zero means play to the end of the disc. The entry at index track_count is used
    // as the end point, so the table must hold one entry past the last track.
    end_track = cd->track_count;
    end_frame = 0;
  } else {
    end_track = start_track + play_tracks;
    // With whole tracks given, play_frames counts from the start of the end track; otherwise it
    // counts from start_frame. Start frame 100 with 75 frames ends at frame 175 of the same track.
    end_frame = play_tracks ? play_frames : start_frame + play_frames;
  }
  if (end_track > cd->track_count) {
    ZYN_SetError("Invalid play length");
    return -1;
  }
  // Skip data tracks, staying inside the table.
  while (start_track < end_track && cd->track[start_track].type == ZYN_CD_DATA_TRACK) ++start_track;
  if (static_cast<uint32_t>(start_frame) >= cd->track[start_track].length) {
    ZYN_SetError("Invalid starting frame for track %d", start_track);
    return -1;
  }
  while (end_track > start_track && cd->track[end_track - 1].type == ZYN_CD_DATA_TRACK) --end_track;
  if (static_cast<uint32_t>(end_frame) > cd->track[end_track].length) {
    ZYN_SetError("Invalid ending frame for track %d", end_track);
    return -1;
  }
  int64_t start = static_cast<int64_t>(start_frame) + cd->track[start_track].offset;
  // Track-relative frames become disc positions in 64 bits, so the sums cannot overflow. From
  // position 0 to an end entry at offset 1500, the length is 1490.
  int64_t length = static_cast<int64_t>(end_frame) + cd->track[end_track].offset - start - 10;
  // A range under 10 frames comes out negative and counts as success without reaching the
  // back-end.
  if (length < 0) return 0;
  return backend()->play(cd, static_cast<int>(start), static_cast<int>(length));
}

extern "C" int ZYN_CDPlay(ZYN_CDDrive *cd, int start, int length) {
  cd = check_drive(cd);
  if (!cd) return -1;
  if (start < 0 || length < 0) {
    ZYN_SetError("Invalid play length");
    return -1;
  }
  return backend()->play(cd, start, length);
}

extern "C" int ZYN_CDPause(ZYN_CDDrive *cd) {
  cd = check_drive(cd);
  if (!cd) return -1;
  // Asks for a fresh status instead of using the stored one; a drive that is not playing is left
  // alone and reported as success.
  if (ZYN_CDStatus(cd) != ZYN_CD_PLAYING) return 0;
  return backend()->pause(cd);
}

extern "C" int ZYN_CDResume(ZYN_CDDrive *cd) {
  cd = check_drive(cd);
  if (!cd) return -1;
  if (ZYN_CDStatus(cd) != ZYN_CD_PAUSED) return 0;
  return backend()->resume(cd);
}

extern "C" int ZYN_CDStop(ZYN_CDDrive *cd) {
  cd = check_drive(cd);
  if (!cd) return -1;
  if (!is_playing_or_paused(ZYN_CDStatus(cd))) return 0;
  return backend()->stop(cd);
}

extern "C" int ZYN_CDEject(ZYN_CDDrive *cd) {
  cd = check_drive(cd);
  if (!cd) return -1;
  return backend()->eject(cd);
}

extern "C" void ZYN_CDClose(ZYN_CDDrive *cd) {
  cd = check_drive(cd);
  if (!cd) return;
  backend()->close(cd);
  // Cleared before the record is freed, so later calls with a null drive do not reach freed
  // memory.
  if (cd == g_default) g_default = nullptr;
  std::free(cd);
}
