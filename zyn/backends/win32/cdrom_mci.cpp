// CD-ROM drives through the Media Control Interface: every drive letter
// whose root is a CD-ROM drive, opened as a CD-audio device with times in
// minutes, seconds and frames.
#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zyn/backends/win32/mm_devices.h"
#include "zyn/events/events_internal.h"

namespace {

constexpr int kMaxDrives = 26;

const zyn::win32::CDCalls kSystemCalls = {GetDriveTypeA, mciSendCommandA, mciGetErrorStringA};
const zyn::win32::CDCalls *g_calls = &kSystemCalls;

struct Drive {
  char root[4];  // "D:\"
  MCIDEVICEID device;
  bool open;
  bool paused;  // paused by the library (some devices then report stopped)
  DWORD end;    // the end of the range being played (packed minutes, seconds, frames)
};
Drive g_drives[kMaxDrives];
int g_count = 0;

// Sends one command; a failure stores the device's text for it.
bool send(MCIDEVICEID device, UINT message, DWORD_PTR flags, void *params) {
  MCIERROR e = g_calls->send_command(device, message, flags, reinterpret_cast<DWORD_PTR>(params));
  if (e == 0) return true;
  char text[256] = "";
  if (!g_calls->get_error_string(e, text, sizeof text)) text[0] = '\0';
  text[sizeof text - 1] = '\0';
  ZYN_SetError("mciSendCommand() error: %s", text);
  return false;
}

int msf_to_frames(DWORD msf) {
  return MCI_MSF_MINUTE(msf) * 60 * ZYN_CD_FPS + MCI_MSF_SECOND(msf) * ZYN_CD_FPS + MCI_MSF_FRAME(msf);
}

DWORD frames_to_msf(int frames) {
  if (frames < 0) frames = 0;
  const int minutes = frames / (60 * ZYN_CD_FPS);
  const int seconds = frames / ZYN_CD_FPS % 60;
  const int rest = frames % ZYN_CD_FPS;
  return MCI_MAKE_MSF(minutes > 255 ? 255 : minutes, seconds, rest);
}

Drive *drive_of(ZYN_CDDrive *cd) {
  if (!cd || cd->id < 0 || cd->id >= g_count || !g_drives[cd->id].open) return nullptr;
  return &g_drives[cd->id];
}

int mci_init() {
  std::memset(g_drives, 0, sizeof g_drives);
  g_count = 0;
  for (char letter = 'A'; letter <= 'Z' && g_count < kMaxDrives; ++letter) {
    char root[4] = {letter, ':', '\\', '\0'};
    if (g_calls->get_drive_type(root) != DRIVE_CDROM) continue;
    std::memcpy(g_drives[g_count].root, root, sizeof root);
    ++g_count;
  }
  return g_count;
}

const char *mci_name(int drive) { return drive >= 0 && drive < g_count ? g_drives[drive].root : nullptr; }

int mci_open(int drive) {
  if (drive < 0 || drive >= g_count) {
    ZYN_SetError("Invalid CD-ROM drive index");
    return -1;
  }
  Drive &d = g_drives[drive];
  char element[3] = {d.root[0], ':', '\0'};
  MCI_OPEN_PARMSA open;
  std::memset(&open, 0, sizeof open);
  open.lpstrDeviceType = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(MCI_DEVTYPE_CD_AUDIO));
  open.lpstrElementName = element;
  const DWORD flags = MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT;
  // Shared with other programs when the device allows it.
  if (g_calls->send_command(0, MCI_OPEN, flags | MCI_OPEN_SHAREABLE, reinterpret_cast<DWORD_PTR>(&open)) != 0) {
    std::memset(&open, 0, sizeof open);
    open.lpstrDeviceType = reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(MCI_DEVTYPE_CD_AUDIO));
    open.lpstrElementName = element;
    if (!send(0, MCI_OPEN, flags, &open)) return -1;
  }
  d.device = open.wDeviceID;
  MCI_SET_PARMS set;
  std::memset(&set, 0, sizeof set);
  set.dwTimeFormat = MCI_FORMAT_MSF;
  if (!send(d.device, MCI_SET, MCI_SET_TIME_FORMAT, &set)) {
    MCI_GENERIC_PARMS close;
    std::memset(&close, 0, sizeof close);
    g_calls->send_command(d.device, MCI_CLOSE, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&close));
    return -1;
  }
  d.open = true;
  d.paused = false;
  d.end = 0;
  return drive;
}

bool status_item(Drive &d, DWORD flags, DWORD item, DWORD track, DWORD_PTR *out) {
  MCI_STATUS_PARMS st;
  std::memset(&st, 0, sizeof st);
  st.dwItem = item;
  st.dwTrack = track;
  if (!send(d.device, MCI_STATUS, MCI_WAIT | MCI_STATUS_ITEM | flags, &st)) return false;
  *out = st.dwReturn;
  return true;
}

int mci_get_toc(ZYN_CDDrive *cd) {
  Drive *d = drive_of(cd);
  if (!d) {
    ZYN_SetError("CD-ROM not opened");
    return -1;
  }
  DWORD_PTR count = 0;
  if (!status_item(*d, 0, MCI_STATUS_NUMBER_OF_TRACKS, 0, &count)) return -1;
  if (count > ZYN_CD_MAX_TRACKS) count = ZYN_CD_MAX_TRACKS;
  cd->track_count = 0;
  for (DWORD i = 0; i < count; ++i) {
    DWORD_PTR type = 0, pos = 0;
    if (!status_item(*d, MCI_TRACK, MCI_CDA_STATUS_TYPE_TRACK, i + 1, &type)) return -1;
    if (!status_item(*d, MCI_TRACK, MCI_STATUS_POSITION, i + 1, &pos)) return -1;
    ZYN_CDTrack &t = cd->track[i];
    t.id = static_cast<uint8_t>(i + 1);
    t.type = type == MCI_CDA_TRACK_AUDIO ? ZYN_CD_AUDIO_TRACK : ZYN_CD_DATA_TRACK;
    t.offset = static_cast<uint32_t>(msf_to_frames(static_cast<DWORD>(pos)));
    t.length = 0;
    if (i > 0) {
      ZYN_CDTrack &prev = cd->track[i - 1];
      prev.length = t.offset >= prev.offset ? t.offset - prev.offset : 0;
    }
  }
  if (count > 0) {
    DWORD_PTR len = 0;
    if (!status_item(*d, MCI_TRACK, MCI_STATUS_LENGTH, static_cast<DWORD>(count), &len)) return -1;
    ZYN_CDTrack &last = cd->track[count - 1];
    last.length = static_cast<uint32_t>(msf_to_frames(static_cast<DWORD>(len)));
    ZYN_CDTrack &lead_out = cd->track[count];
    lead_out.id = 0xAA;
    lead_out.type = ZYN_CD_AUDIO_TRACK;
    lead_out.offset = last.offset + last.length;
    lead_out.length = 0;
  }
  cd->track_count = static_cast<int32_t>(count);
  return 0;
}

int mci_status(ZYN_CDDrive *cd, int *position) {
  if (position) *position = 0;
  Drive *d = drive_of(cd);
  if (!d) {
    ZYN_SetError("CD-ROM not opened");
    return ZYN_CD_ERROR;
  }
  DWORD_PTR mode = 0;
  if (!status_item(*d, 0, MCI_STATUS_MODE, 0, &mode)) return ZYN_CD_ERROR;
  int status;
  switch (mode) {
    case MCI_MODE_NOT_READY:
    case MCI_MODE_OPEN: status = ZYN_CD_TRAYEMPTY; break;
    case MCI_MODE_STOP: status = d->paused ? ZYN_CD_PAUSED : ZYN_CD_STOPPED; break;
    case MCI_MODE_PLAY: status = d->paused ? ZYN_CD_PAUSED : ZYN_CD_PLAYING; break;
    case MCI_MODE_PAUSE: status = ZYN_CD_PAUSED; break;
    default: status = ZYN_CD_ERROR; break;
  }
  if ((status == ZYN_CD_PLAYING || status == ZYN_CD_PAUSED) && position) {
    DWORD_PTR pos = 0;
    if (status_item(*d, 0, MCI_STATUS_POSITION, 0, &pos)) *position = msf_to_frames(static_cast<DWORD>(pos));
  }
  return status;
}

int mci_play(ZYN_CDDrive *cd, int start, int length) {
  Drive *d = drive_of(cd);
  if (!d) {
    ZYN_SetError("CD-ROM not opened");
    return -1;
  }
  MCI_PLAY_PARMS play;
  std::memset(&play, 0, sizeof play);
  play.dwFrom = frames_to_msf(start);
  play.dwTo = frames_to_msf(start + length);
  if (!send(d->device, MCI_PLAY, MCI_FROM | MCI_TO, &play)) return -1;
  d->end = play.dwTo;
  // A new range plays: an earlier pause is over.
  d->paused = false;
  return 0;
}

int mci_pause(ZYN_CDDrive *cd) {
  Drive *d = drive_of(cd);
  if (!d) {
    ZYN_SetError("CD-ROM not opened");
    return -1;
  }
  MCI_GENERIC_PARMS p;
  std::memset(&p, 0, sizeof p);
  if (!send(d->device, MCI_PAUSE, 0, &p)) return -1;
  d->paused = true;
  return 0;
}

int mci_resume(ZYN_CDDrive *cd) {
  Drive *d = drive_of(cd);
  if (!d) {
    ZYN_SetError("CD-ROM not opened");
    return -1;
  }
  // From where it stands to the end of the range it was playing.
  MCI_PLAY_PARMS play;
  std::memset(&play, 0, sizeof play);
  play.dwTo = d->end;
  if (!send(d->device, MCI_PLAY, MCI_TO, &play)) return -1;
  d->paused = false;
  return 0;
}

int mci_stop(ZYN_CDDrive *cd) {
  Drive *d = drive_of(cd);
  if (!d) {
    ZYN_SetError("CD-ROM not opened");
    return -1;
  }
  MCI_GENERIC_PARMS p;
  std::memset(&p, 0, sizeof p);
  if (!send(d->device, MCI_STOP, MCI_WAIT, &p)) return -1;
  // Stopped is not paused, whatever came before.
  d->paused = false;
  return 0;
}

int mci_eject(ZYN_CDDrive *cd) {
  Drive *d = drive_of(cd);
  if (!d) {
    ZYN_SetError("CD-ROM not opened");
    return -1;
  }
  MCI_SET_PARMS set;
  std::memset(&set, 0, sizeof set);
  return send(d->device, MCI_SET, MCI_WAIT | MCI_SET_DOOR_OPEN, &set) ? 0 : -1;
}

void mci_close(ZYN_CDDrive *cd) {
  Drive *d = drive_of(cd);
  if (!d) return;
  MCI_GENERIC_PARMS p;
  std::memset(&p, 0, sizeof p);
  send(d->device, MCI_CLOSE, MCI_WAIT, &p);
  d->open = false;
  d->paused = false;
}

void mci_quit() {
  for (int i = 0; i < g_count; ++i) {
    if (!g_drives[i].open) continue;
    MCI_GENERIC_PARMS p;
    std::memset(&p, 0, sizeof p);
    g_calls->send_command(g_drives[i].device, MCI_CLOSE, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&p));
  }
  std::memset(g_drives, 0, sizeof g_drives);
  g_count = 0;
}

}  // namespace

namespace zyn::win32 {
void set_cd_calls(const CDCalls *calls) { g_calls = calls ? calls : &kSystemCalls; }
}  // namespace zyn::win32

namespace zyn::events {
const CDBackend kMciCDBackend = {mci_init,  mci_name,   mci_open,  mci_get_toc, mci_status, mci_play,
                                 mci_pause, mci_resume, mci_stop,  mci_eject,   mci_close,  mci_quit};
}  // namespace zyn::events
