// Playback: the files tagged for Play, oldest first, written back into the
// stream of unit 0 as writer 2, paced by their pulse times and the speed.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "archive_file.h"
#include "datatypes.h"
#include "exec.h"
#include "pulse_text.h"
#include "tal/mapfile.h"
#include "tal/timer.h"
#include "tal/timerec.h"
#include "zel8ts_reader.h"

namespace {

// Bounds one round: execPlayback lists at most this many tagged files at a time.
constexpr int MAX_LISTED = 50;

// Kept across files, rounds and Playbacks, because the wait before a file depends on the one
// played before it. refTime and refMark belong together: the pulse time and the millisecond clock
// at the same moment, from which later pulses of the file are timed.
struct player {
  double lastTime = 0;           // pulse time of the last pulse played, seconds
  uint32_t fileEndMark = 0;      // millisecond clock at the end of the last file
  uint8_t lastTask[24] = {0};    // task identification of the last file played
  float refSpeed = 1;
  double refTime = 0;
  uint32_t refMark = 0;
};

player g_player;

// Asked again before each file and pulse, since the selected writer can change at any moment; on
// false the callers clear the action, which ends the Playback.
bool want_writer(execContext *cx) {
  cx->lWasWriter = zel8tsSetWriterState(cx->stream, iTsSelectedWriter(cx->stream) == TS_WRITER_ARCHIVE);
  return cx->lWasWriter;
}

void sleep_seconds(double s) {
  if (s > 0) tal_microSleepLong(static_cast<int>(std::lround(s * 1e6)));
}

// Pacing of one pulse at time t (seconds).
void pace(execContext *cx, double t, bool firstOfFile, bool firstOfRound, bool taskChanged, float *speed) {
  player &p = g_player;
  if (firstOfFile) *speed = TsVaultLibGetSpeed(cx->vault);
  double c, d;
  if (!firstOfFile) {
    // Here c is pulse time passed and d real time passed since the reference. A pulse 2 s after it
    // at speed 4 is due at 0.5 s; with 0.3 s gone, w is 0.2 s.
    c = t - p.refTime;
    d = ElapsedMsClamp(GetTimeMs() - p.refMark) * 0.001;
  } else if (firstOfRound) {
    c = d = 0;
  } else {
    // Between files the recorded gap is waited out too, less the time since the last file ended. A
    // change of task adds half a second of pulse time, which is 0.25 s at speed 2.
    c = t - p.lastTime + (taskChanged ? 0.5 : 0);
    d = ElapsedMsClamp(GetTimeMs() - p.fileEndMark) * 0.001;
  }
  // Keeps a zero or negative speed out of the division below.
  float s = *speed > 0 ? *speed : 1;
  if (c > 0.05) {
    double w = c / s - d;
    // The cap lets the caller look at the action and the writer again within about a second,
    // however long the recorded gap is.
    if (w > 0.05) sleep_seconds(w < 0.95 ? w : 0.95);
  }
  float now = TsVaultLibGetSpeed(cx->vault);
  // A new speed needs a new reference. After 10 s at speed 1, a change to 2 would otherwise make
  // pulses due at 5 s, and they would rush out unpaced until the clock was caught up.
  if (firstOfFile || now != p.refSpeed) {
    p.refSpeed = now;
    *speed = now;
    p.refTime = t;
    MarkTimeMs(&p.refMark);
  }
  p.lastTime = t;
}

// A header as read from a file, bounded to what the stream can carry.
bool header_in_bounds(const zel8PulseHdr &h) {
  // A pulse without vectors passes. iMaxVecs is not tested, as play_file fits it to the vectors
  // and the limit itself.
  return h.iNumVecs >= 0 && h.iNumVecs <= ZEL8_MAX_PULSE_VECS && h.iVIQPerBin <= 2;
}

// Returns TSV_BAD_FILE for unusable content, which the caller skips, and success also when the
// action or the writer ended the file early.
tal_status play_file(execContext *cx, const char *path, bool firstOfRound) {
  TsVaultLibHandle *v = cx->vault;
  void *addr = nullptr;
  int32_t len = 0, fd = -1;
  tal_status st = imap_open(path, 0, &addr, &len, &fd, -1);
  if (!tal_ok(st)) return st;
  const auto *file = static_cast<const uint8_t *>(addr);
  const size_t size = static_cast<size_t>(len);
  char text[200];
  zel8PulseInfo info;
  int infoLen = iPulseInfoFromAscii(&info, reinterpret_cast<const char *>(file), size);
  if (infoLen <= 0) {
    snprintf(text, sizeof text, "Bad Pulse Info in file %s", path);
    TsVaultLibPostMessage(v, text);
    imapclose(addr, static_cast<uint32_t>(len), fd);
    return TSV_BAD_FILE;
  }
  info.iPlaybackVersion = static_cast<uint16_t>(TsVaultLibGetPlayVersion(v));
  // lastTask holds the first 24 bytes of taskID, so this comparison relies on sTaskName lying at
  // offset 4 there.
  const bool taskChanged = memcmp(g_player.lastTask, &info.taskID, 2) != 0 ||
                           strncmp(reinterpret_cast<const char *>(g_player.lastTask) + 4, info.taskID.sTaskName, 16) != 0;
  size_t pos = static_cast<size_t>(infoLen);
  bool first = true;
  float speed = 1;
  char shown[40] = {0};
  tal_status result = TAL_SUCCESS;
  tsFilePulse pulse;
  for (;;) {
    if (TsVaultLibGetAction(v) != TSV_PLAYBACK) break;
    int r = iTsFileNextPulse(file, size, &pos, &pulse);
    if (r == 0) break;
    if (r < 0 || !header_in_bounds(pulse.hdr)) {
      snprintf(text, sizeof text, "Bad Pulse Header in file %s", path);
      TsVaultLibPostMessage(v, text);
      result = TSV_BAD_FILE;
      break;
    }
    zel8PulseHdr hdr = pulse.hdr;
    double t = hdr.iTimeUTC + hdr.iMSecUTC * 0.001;
    pace(cx, t, first, first && firstOfRound, taskChanged, &speed);
    // Looked at after pace, which may have slept while another writer was selected.
    if (!want_writer(cx)) {
      TsVaultLibClearAction(v);
      break;
    }
    if (first) iTsPutPulseInfo(cx->stream, &info);
    first = false;
    const int vecs = hdr.iNumVecs;
    const int channels = hdr.iVIQPerBin > 1 ? 2 : 1;
    int maxVecs = hdr.iMaxVecs;
    if (maxVecs < vecs) maxVecs = vecs;
    if (maxVecs > ZEL8_MAX_PULSE_VECS) maxVecs = ZEL8_MAX_PULSE_VECS;
    if (!tal_ok(iTsAllocPulseIQ(cx->stream, &hdr, hdr.iVIQPerBin, maxVecs))) continue;
    const auto *codes = reinterpret_cast<const uint16_t *>(pulse.data);
    for (int ch = 0; ch < channels && ch < hdr.iVIQPerBin; ++ch) {
      zel8tsIQ *iq = pTsPulseIQ(cx->stream, &hdr, ch);
      // Each vector takes two codes and the channels follow one another, as write_batch stores
      // them: with 100 vectors, channel 1 starts at code 200.
      if (iq && vecs > 0) unpackFloat16Table(&iq->fI, codes + 2 * static_cast<size_t>(vecs) * ch, 2 * vecs, 1);
    }
    iTsPutPulseHdr(cx->stream, &hdr);
    char now[40];
    execPulseTimeText(hdr.iTimeUTC, now, sizeof now);
    // The text changes once per second of pulse time, so the state is not set for every pulse.
    if (strcmp(now, shown) != 0) {
      memcpy(shown, now, sizeof shown);
      TsVaultLibSetState(v, TSV_PLAYBACK, shown);
    }
  }
  imapclose(addr, static_cast<uint32_t>(len), fd);
  MarkTimeMs(&g_player.fileEndMark);
  memcpy(g_player.lastTask, &info.taskID, sizeof g_player.lastTask);
  return result;
}

} // namespace

// Works in rounds, listing the tagged files afresh for each, until the action changes or a file
// fails for a reason other than bad content.
void execPlayback(execContext *cx) {
  TsVaultLibHandle *v = cx->vault;
  TsVaultDirInfo dir;
  TsVaultLibGetDirInfo(v, &dir);
  if (dir.iFlags & TSV_DIR_MISSING) {
    TsVaultLibClearAction(v);
    TsVaultLibPostMessage(v, "Cannot playback from a missing directory");
    return;
  }
  if (dir.iFlags & TSV_DIR_CHANGING) {
    TsVaultLibClearAction(v);
    TsVaultLibPostMessage(v, "Directory is changing, cannot playback");
    return;
  }
  TsVaultLibSetState(v, TSV_PLAYBACK, "No files tagged for Play");
  static TsVaultInventoryEntry list[MAX_LISTED];
  tal_status last = TAL_SUCCESS;
  while (TsVaultLibGetAction(v) == TSV_PLAYBACK && (tal_ok(last) || last == TSV_BAD_FILE)) {
    execWatchWatchdog(cx);
    last = TAL_SUCCESS;
    int n = TsVaultLibListPlayTagged(v, MAX_LISTED, list);
    if (n == 0) {
      TsVaultLibSetState(v, TSV_PLAYBACK, "No files tagged for Play");
      // With nothing tagged, Playback stays on and looks again every 200 ms, as long as the
      // archive is the selected writer.
      if (want_writer(cx)) tal_microSleepLong(200000);
      else TsVaultLibClearAction(v);
      continue;
    }
    bool firstOfRound = true;
    for (int i = n - 1; i >= 0 && TsVaultLibGetAction(v) == TSV_PLAYBACK; --i) {
      if (!want_writer(cx)) {
        TsVaultLibClearAction(v);
        break;
      }
      TsVaultLibTagFiles(v, &list[i], TSV_TAGCMD_CURRENT, 1);
      char path[200];
      list[i].sName[sizeof list[i].sName - 1] = 0;
      snprintf(path, sizeof path, "%s/%s", dir.sDirectory, list[i].sName);
      last = play_file(cx, path, firstOfRound);
      firstOfRound = false;
      TsVaultLibTagFiles(v, &list[i], TSV_TAGCMD_UNCURRENT, 1);
      // One bad file does not end the round; any other failure does, after the current tag has
      // been taken off.
      if (last == TSV_BAD_FILE) last = TAL_SUCCESS;
      if (!tal_ok(last)) break;
    }
    if (!tal_ok(last)) break;
    if (TsVaultLibGetRepeat(v)) {
      double pause = TsVaultLibGetPause(v);
      long us = std::lround(pause * 1e6);
      // Sleeps in short steps so that a stop is noticed during a long pause: 0.5 s goes as 200,
      // 200 and 100 ms.
      while (us > 0 && TsVaultLibGetAction(v) == TSV_PLAYBACK) {
        long step = us < 200000 ? us : 200000;
        tal_microSleepLong(static_cast<int>(step));
        us -= step;
      }
    } else {
      // Without repeat, this ends the outer loop after a single round.
      TsVaultLibClearAction(v);
    }
  }
  if (!tal_ok(last) && last != TSV_BAD_FILE) tal_report_status_short(last);
}
