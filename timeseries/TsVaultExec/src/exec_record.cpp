// Record: the live stream of unit 0 into archive files of the current
// directory, one file per pulse information, in batches of up to 500 pulses.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "archive_name.h"
#include "datatypes.h"
#include "exec.h"
#include "pulse_text.h"
#include "tal/sem.h"
#include "tal/timer.h"
#include "tal/timerec.h"
#include "zel8ts_reader.h"

namespace {

constexpr int BATCH = 500;
constexpr uint32_t MAX_FILE_PULSES = 200000;
constexpr size_t OUT_BYTES = 4u << 20;   // output gathered per batch, written in large pieces

struct recorder {
  execContext *cx;
  int fd = -1;
  char path[256] = {0};
  uint32_t bytes = 0;
  uint32_t pulses = 0;
  uint32_t keptBytes = 0;    // bytes of the file up to its last complete batch
  uint32_t keptPulses = 0;   // pulses stored in the file up to then
  char name[TS_FILE_NAME_BYTES] = {0};
  int infoSlot = -1;
  bool gap = true;
  uint32_t next = 0;
  bool noData = false;
  uint32_t noDataMark = 0;
  tal_status error = TAL_SUCCESS;
  int errnum = 0;            // system error that stopped the recording, 0 for another cause
  uint8_t *out = nullptr;
  size_t outLen = 0;
  uint16_t codes[2][2 * ZEL8_MAX_PULSE_VECS];
};

bool flush_out(recorder *r) {
  size_t done = 0;
  while (done < r->outLen) {
    ssize_t n = write(r->fd, r->out + done, r->outLen - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      r->errnum = errno;
      r->error = tal_errno_status_args(errno, 1, r->path);
      r->outLen = 0;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  r->outLen = 0;
  return true;
}

bool append(recorder *r, const void *data, size_t n) {
  if (r->outLen + n > OUT_BYTES && !flush_out(r)) return false;
  if (n > OUT_BYTES) {
    r->outLen = 0;
    ssize_t w = write(r->fd, data, n);
    if (w != static_cast<ssize_t>(n)) {
      r->errnum = w < 0 ? errno : ENOSPC;
      r->error = tal_errno_status_args(r->errnum, 1, r->path);
      return false;
    }
    return true;
  }
  memcpy(r->out + r->outLen, data, n);
  r->outLen += n;
  return true;
}

void close_file(recorder *r) {
  if (r->fd < 0) return;
  TsVaultLibEndRecording(r->cx->vault);
  if (close(r->fd) != 0) tal_report_status_short(tal_errno_status_args(errno, 1, r->path));
  r->fd = -1;
}

// A file that failed before it stored a pulse: closed and removed, from the
// disk and (when it was added) from the inventory, so that no empty file is
// left behind.
void drop_file(recorder *r, bool inInventory) {
  close(r->fd);
  r->fd = -1;
  if (!inInventory) {
    if (unlink(r->path) != 0 && errno != ENOENT) tal_report_status_short(tal_errno_status_args(errno, 1, r->path));
    return;
  }
  TsVaultLibHandle *v = r->cx->vault;
  TsVaultLibEndRecording(v);   // its size joins the totals, and leaves them again with the entry
  TsVaultInventoryEntry key;
  memset(&key, 0, sizeof key);
  iInventoryEntryFromName(&key, r->name);
  lock_sem(TSV_SEM_INVENTORY);
  int pos = TsVaultLibInventoryFind(v, &key);
  if (pos <= 0) {
    unlock_sem(TSV_SEM_INVENTORY);
    if (unlink(r->path) != 0 && errno != ENOENT) tal_report_status_short(tal_errno_status_args(errno, 1, r->path));
    return;
  }
  v->pMem->inv.iCurrentSlot = -1;   // nothing is being recorded any more
  tal_status st = TsVaultLibRemoveEntry(v, pos);   // releases the lock, removes the file
  if (!tal_ok(st)) tal_report_status_short(st);
}

bool open_file(recorder *r, const zel8PulseInfo *info, const zel8PulseHdr *first) {
  close_file(r);
  char *name = r->name;
  sTsFileName(info, first, name, sizeof r->name);
  TsVaultDirInfo dir;
  TsVaultLibGetDirInfo(r->cx->vault, &dir);
  snprintf(r->path, sizeof r->path, "%s/%s", dir.sDirectory, name);
  r->keptBytes = 0;
  r->keptPulses = 0;
  // Group may write (the archive is shared by the operators), others never.
  r->fd = open(r->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (r->fd < 0) {
    r->errnum = errno;
    r->error = tal_errno_status_args(errno, 1, r->path);
    return false;
  }
  char text[40];
  execPulseTimeText(first->iTimeUTC, text, sizeof text);
  TsVaultLibSetState(r->cx->vault, TSV_RECORD, text);
  errno = 0;
  int n = AsciiFromPulseInfo(info, r->fd);
  if (n <= 0) {
    r->errnum = errno ? errno : EIO;
    r->error = tal_errno_status_args(r->errnum, 1, r->path);
    drop_file(r, false);
    return false;
  }
  r->bytes = static_cast<uint32_t>(n);
  r->keptBytes = r->bytes;
  TsVaultInventoryEntry entry;
  memset(&entry, 0, sizeof entry);
  iInventoryEntryFromName(&entry, name);
  entry.iSize = r->bytes;
  tal_status st = TsVaultLibAddRecording(r->cx->vault, &entry);
  if (!tal_ok(st)) {
    r->error = st;
    drop_file(r, false);
    return false;
  }
  return true;
}

// After a failed write: the file keeps what its complete batches wrote (a
// torn last pulse is cut off) and stays in the inventory with that size; a
// file that stored no pulse goes.
void end_failed_file(recorder *r) {
  if (r->fd < 0) return;
  if (r->keptPulses == 0) {
    drop_file(r, true);
    return;
  }
  if (ftruncate(r->fd, static_cast<off_t>(r->keptBytes)) != 0)
    tal_report_status_short(tal_errno_status_args(errno, 1, r->path));
  TsVaultLibSetCurrentSize(r->cx->vault, r->keptBytes);
  close_file(r);
}

void write_batch(recorder *r) {
  zel8tsStream *s = r->cx->stream;
  zel8PulseHdr *hdrs[BATCH];
  int n = iTsCollectRun(s, hdrs, r->next, BATCH);
  if (n <= 0) return;
  uint32_t stored = 0;
  zel8PulseHdr first = *hdrs[0];
  if (first.iAqMode != r->infoSlot || r->pulses + static_cast<uint32_t>(n) > MAX_FILE_PULSES) {
    r->pulses = 0;
    r->infoSlot = first.iAqMode;
    zel8PulseInfo info = *pTsPulseInfoOf(s, &first);
    if (!open_file(r, &info, &first)) return;
  } else {
    r->pulses += static_cast<uint32_t>(n);
  }
  for (int i = 0; i < n; ++i) {
    zel8PulseHdr hdr = *hdrs[i];
    int vecs = hdr.iNumVecs;
    if (vecs < 0) vecs = 0;
    if (vecs > hdr.iMaxVecs) vecs = hdr.iMaxVecs;
    if (vecs > ZEL8_MAX_PULSE_VECS) vecs = ZEL8_MAX_PULSE_VECS;
    const int channels = hdr.iVIQPerBin > 1 ? 2 : 1;
    bool ok = hdr.iSeqNum == r->next;
    for (int ch = 0; ok && ch < channels && vecs > 0; ++ch) {
      const zel8tsIQ *iq = pTsPulseIQ(s, &hdr, ch);
      if (!iq) ok = false;
      else packFloat16(r->codes[ch], &iq->fI, 2 * vecs, 1);
    }
    // Checked after the copy: a pulse overwritten meanwhile is never stored.
    if (ok && lTsPulseValid(s, r->next)) {
      hdr.iNumVecs = static_cast<int16_t>(vecs);
      if (r->gap) hdr.iFlags |= 2;
      int len = 0;
      char *text = sPulseHdrToAscii(&hdr, &len);
      bool good = text && append(r, text, static_cast<size_t>(len));
      free(text);
      if (!text) {
        r->errnum = ENOMEM;
        r->error = tal_errno_status_args(ENOMEM, 1, r->path);
      }
      const size_t data = 4 * static_cast<size_t>(vecs);
      for (int ch = 0; good && ch < channels; ++ch) good = append(r, r->codes[ch], data);
      if (!good) return;
      r->bytes += static_cast<uint32_t>(len) + static_cast<uint32_t>(data * channels);
      ++stored;
      r->gap = false;
    } else {
      r->gap = true;
    }
    ++r->next;
  }
  if (!flush_out(r)) return;
  r->keptBytes = r->bytes;
  r->keptPulses += stored;
  TsVaultLibSetCurrentSize(r->cx->vault, r->bytes);
}

// At the end of a recording: the pulses stored before it ended that no
// batch had taken yet (a run shorter than 10 pulses and younger than 250 ms)
// are written too, up to the newest pulse there was when it ended.
void drain(recorder *r) {
  zel8tsStream *s = r->cx->stream;
  const uint32_t newest = iTsNewestSeq(s);
  while (tal_ok(r->error) && static_cast<int32_t>(newest - r->next) >= 0 && lTsPulseValid(s, r->next)) {
    const uint32_t before = r->next;
    write_batch(r);
    if (r->next == before) break;   // nothing collected: leave it
  }
}

bool refuse(execContext *cx, const char *text) {
  TsVaultLibClearAction(cx->vault);
  TsVaultLibPostMessage(cx->vault, text);
  return true;
}

} // namespace

void execPulseTimeText(uint32_t timeUtc, char *out, size_t size) {
  time_t t = static_cast<time_t>(timeUtc);
  struct tm tm;
  gmtime_r(&t, &tm);
  char date[TAL_DATE_BYTES];
  sFormatDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, date);
  snprintf(out, size, "%s %02d:%02d:%02d", date, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void execRecordMark(execContext *cx) {
  cx->iRecordWriter = iTsSelectedWriter(cx->stream);
  cx->iRecordNext = iTsNewestSeq(cx->stream) + 1;
}

void execRecord(execContext *cx) {
  TsVaultLibHandle *v = cx->vault;
  TsVaultDirInfo dir;
  TsVaultLibGetDirInfo(v, &dir);
  TsVaultInventoryHeader inv;
  TsVaultLibGetInventoryInfo(v, &inv);
  const uint32_t f = dir.iFlags;
  if (f & TSV_DIR_MISSING) { refuse(cx, "Cannot record to a missing directory"); return; }
  if (f & TSV_DIR_ROOTFS) { refuse(cx, "Directory on root filesystem, cannot record"); return; }
  if (f & TSV_DIR_CHANGING) { refuse(cx, "Directory is changing, cannot record"); return; }
  if (f & TSV_DIR_READONLY) { refuse(cx, "Directory is read-only, cannot record"); return; }
  if (!inv.sTitle[0]) { refuse(cx, "Cannot record to an uninitialized directory"); return; }
  if (inv.lForeign) { refuse(cx, "Inventory contains foreign files, cannot record"); return; }
  if (inv.lIncomplete) { refuse(cx, "Inventory is incomplete, cannot record"); return; }

  auto *r = new recorder;
  r->cx = cx;
  r->out = static_cast<uint8_t *>(malloc(OUT_BYTES));
  if (!r->out) {
    tal_report_status_short(tal_errno_status_args(ENOMEM, 1, "Record"));
    delete r;
    TsVaultLibClearAction(v);
    return;
  }
  zel8tsStream *s = cx->stream;
  // The starting point was taken with the request (execRecordMark), before
  // the state said Record.
  const int selected = cx->iRecordWriter;
  r->next = cx->iRecordNext;
  TsVaultLibSetState(v, TSV_RECORD, "NO DATA!");
  bool writerChanged = false;
  while (TsVaultLibGetAction(v) == TSV_RECORD && tal_ok(r->error)) {
    execWatchWatchdog(cx);
    if (lTsPulseValid(s, r->next)) {
      r->noData = false;
      if (iTsRunForward(s, r->next) >= 10 || iTsPulseAgeMs(s, r->next) > 249) write_batch(r);
      else tal_microSleepLong(20000);
    } else if (lTsPulseValid(s, r->next - 1) || r->next == iTsNewestSeq(s) + 1) {
      // Up to date (or nothing stored yet at all).
      if (!r->noData) {
        r->noData = true;
        MarkTimeMs(&r->noDataMark);
      } else if (r->fd >= 0 && ElapsedMsClamp(GetTimeMs() - r->noDataMark) > 5000) {
        TsVaultLibSetState(v, TSV_RECORD, "NO DATA!");
        close_file(r);
        r->infoSlot = -1;
      }
      tal_microSleepLong(50000);
    } else {
      TsVaultLibLog("Expired Sequence: %8.8X -- resetting...\n", r->next);
      r->next = iTsNewestSeq(s) + 1;
      r->gap = true;
    }
    if (iTsSelectedWriter(s) != selected) {
      writerChanged = true;
      TsVaultLibClearAction(v);
    }
  }
  // Pulses of another writer are not this recording's.
  if (tal_ok(r->error) && !writerChanged) drain(r);
  if (!tal_ok(r->error)) {
    // Stopped on the first failure: no new file is tried (on a full disk
    // each would stay empty), and the operator is told why.
    tal_report_status_short(r->error);
    end_failed_file(r);
    char reason[TAL_STATUS_TEXT_SIZE + 1];
    if (r->errnum) snprintf(reason, sizeof reason, "%s", strerror(r->errnum));
    else tal_status_text(r->error, 0, nullptr, reason);
    char text[TAL_STATUS_TEXT_SIZE + TS_FILE_NAME_BYTES + 40];
    snprintf(text, sizeof text, "Recording stopped: %s (%s)", reason, r->name[0] ? r->name : "no file");
    TsVaultLibPostMessage(v, text);
    // The action is cleared after the message is posted: a front end that
    // sees the recording stopped finds its reason as the newest message.
    TsVaultLibClearAction(v);
    // The state message holds 31 characters.
    snprintf(cx->sEndMessage, sizeof cx->sEndMessage, "%.31s", reason);
  }
  close_file(r);
  free(r->out);
  delete r;
}
