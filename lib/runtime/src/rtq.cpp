// Real-time display queue: open, close, put and get of the shared ray ring,
// and the start of the display sender programs.
#include "rtq.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "datatypes.h"
#include "noise_levels.h"
#include "tal/env.h"
#include "tal/process.h"
#include "tal/setup_file.h"
#include "tal/shmem.h"
#include "zel8_global.h"

namespace {

// The queue belongs to the process: one mode and one mapping.
int gMode = RTQ_MODE_NONE;
// Non-null only while a queue is open; iRtqClose compares its argument with it.
rtq_buffer *gQueue = nullptr;
int gSegmentId = -1;

tal_status read_setup_file(rtdisp_setup *out) { return lim_failedIfNotWhole(lim_read_rtdisp_setup(nullptr, out)); }
// Only the writer modes of iRtqOpen call this; passing null to rtqSetSetupReader restores the file
// reader.
rtqSetupReader gSetupReader = read_setup_file;

void forget() {
  gMode = RTQ_MODE_NONE;
  gQueue = nullptr;
  gSegmentId = -1;
}

// The first four bytes of each record are its sequence number.
uint32_t *seq_of(const rtq_buffer *q, int slot) {
  return reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(q->records[slot]));
}

// The acquire pairs with the release store in rtqPutRecord: whoever sees the new number also sees
// the bytes copied before it.
uint32_t load_seq(const rtq_buffer *q, int slot) {
  return std::atomic_ref<uint32_t>(*seq_of(q, slot)).load(std::memory_order_acquire);
}

uint16_t load_newest(const rtq_buffer *q) {
  return std::atomic_ref<uint16_t>(const_cast<uint16_t &>(q->iNewest)).load(std::memory_order_acquire);
}

bool is_writer(int mode) { return mode == RTQ_MODE_WRITER || mode == RTQ_MODE_ZEL8; }

} // namespace

void rtqSetSetupReader(rtqSetupReader reader) { gSetupReader = reader ? reader : read_setup_file; }

// Success does not imply a queue: *address stays null when the setup selects another mode, so
// callers must test the pointer too. Every path that yields no queue resets the process state
// through forget().
tal_status iRtqOpen(rtq_buffer **address, int mode) {
  *address = nullptr;
  if (mode != RTQ_MODE_WRITER && mode != RTQ_MODE_READER && mode != RTQ_MODE_ZEL8) {
    forget();
    return tal_errno_status_args(EINVAL, 2, "iRtqOpen(mode %d)", mode);
  }
  gMode = mode;
  rtdisp_setup setup{};
  if (is_writer(mode)) {
    tal_status st = gSetupReader(&setup);
    if (!tal_ok(st)) {
      forget();
      return st;
    }
    // The setup decides which of the two writer modes feeds the queue; the other one gets success
    // and a null address, and no segment is mapped.
    if ((mode == RTQ_MODE_WRITER && setup.lEnabled != RTDISP_APPLICATION) ||
        (mode == RTQ_MODE_ZEL8 && setup.lEnabled != RTDISP_ZEL8)) {
      forget();
      return TAL_SUCCESS;
    }
  }
  void *addr = nullptr;
  int actual = 0, id = -1;
  int16_t isNew = 0;
  tal_status st = tal_shmem_map(RTQ_SEGMENT_SIZE, RTQ_SEGMENT_NAME, is_writer(mode), &addr, &actual, &id, &isNew);
  if (!tal_ok(st)) {
    forget();
    return st;
  }
  auto *q = static_cast<rtq_buffer *>(addr);
  // In a segment shorter than the full size, access to the later slots would run past its end, so
  // it is refused.
  if (actual < RTQ_SEGMENT_SIZE) {
    tal_status u = tal_shmem_unmap(addr, RTQ_SEGMENT_SIZE, id);
    if (!tal_ok(u)) tal_report_status_short(u);
    forget();
    return tal_status_args(0x6F0001, 1, RTQ_SEGMENT_NAME);
  }
  if (is_writer(mode)) {
    if (!isNew) {
      // Readers of an earlier writer are still attached: leave the queue to them.
      tal_status u = tal_shmem_unmap(addr, RTQ_SEGMENT_SIZE, id);
      if (!tal_ok(u)) tal_report_status_short(u);
      forget();
      return RTQ_READERS_ATTACHED;
    }
    std::memset(q, 0, sizeof *q);
    // Slot i starts with number i and the last slot counts as newest, so the first put goes to
    // slot 0 with number RTQ_SLOTS and the numbering runs on without a gap.
    for (int i = 0; i < RTQ_SLOTS; ++i) *seq_of(q, i) = static_cast<uint32_t>(i);
    q->iNewest = RTQ_SLOTS - 1;
    q->lWriterActive = 1;
    q->setup = setup;
    gQueue = q;
    gSegmentId = id;
    *address = q;
    // Senders come last because iRtqStartSenders reads the setup out of the queue. Their failures
    // are reported but do not fail the open.
    iRtqStartSenders(q);
    return TAL_SUCCESS;
  }
  // A new segment means that this reader has just created it, so no writer has filled it; it is
  // given back.
  if (isNew) {
    tal_status u = tal_shmem_unmap(addr, RTQ_SEGMENT_SIZE, id);
    if (!tal_ok(u)) tal_report_status_short(u);
    forget();
    return RTQ_NO_WRITER;
  }
  gQueue = q;
  gSegmentId = id;
  *address = q;
  return TAL_SUCCESS;
}

void iRtqStartSenders(rtq_buffer *queue) {
  const char *bin = tal_env("TAVO_BIN");
  if (!bin) {
    tal_report_status(0x6B0023, 1, "TAVO_BIN");
    return;
  }
  // Works on a private copy, so the shared setup cannot change between the checks of a channel and
  // its start.
  const rtdisp_setup setup = queue->setup;
  int started = 0;
  for (int c = 0; c < 6; ++c) {
    const rtdisp_channel_setup &ch = setup.Channel[c];
    // One byte longer than the field, so a name that fills the field completely still ends in a
    // zero.
    char name[sizeof ch.sXmtName + 1] = {};
    std::memcpy(name, ch.sXmtName, sizeof ch.sXmtName);
    if (!name[0]) continue;
    if (!ch.sBroadcastAddress[0]) {
      tal_report_status(RTQ_NO_BROADCAST, 1, c + 1);
      continue;
    }
    // Programs are started only from the program directory, by plain name.
    if (!tal_ok(lim_check_sXmtName(name))) {
      tal_report_status(RTQ_BAD_SENDER_NAME, 1, c + 1);
      continue;
    }
    char path[4096], arg[32];
    // Directory and name are joined without a separator, so TAVO_BIN must end in a slash. snprintf
    // returns the length it needed, which shows a path that was cut off; that channel is skipped.
    if (std::snprintf(path, sizeof path, "%s%s", bin, name) >= static_cast<int>(sizeof path)) {
      tal_report_status(tal_errno_status_args(ENAMETOOLONG, 1, name), 0);
      continue;
    }
    // Channels count from 1 outside this loop: c = 0 gives "TAVO_RTD_XMT1".
    std::snprintf(arg, sizeof arg, "TAVO_RTD_XMT%d", c + 1);
    tal_status st = tal_fork_daemon(path, arg);
    if (!tal_ok(st)) {
      tal_report_status(st, 0);
      continue;
    }
    ++started;
    // Each started program holds the caller for 0.3 s, so six of them delay the open by 1.8 s.
    usleep(300000);
  }
  if (started == 0) tal_report_status(RTQ_NO_SENDERS, 0);
}

tal_status iRtqClose(rtq_buffer *queue) {
  if (gMode == RTQ_MODE_NONE || !gQueue) {
    forget();
    return TAL_SUCCESS;
  }
  // Another address than the open queue's: the queue stays open and mapped.
  if (queue != gQueue) return tal_errno_status_args(EINVAL, 1, "iRtqClose()");
  // Must precede the unmapping, after which the flag is out of reach; readers see it through
  // lRtqWriterActive.
  if (is_writer(gMode)) queue->lWriterActive = 0;
  tal_status st = tal_shmem_unmap(queue, RTQ_SEGMENT_SIZE, gSegmentId);
  // The state is dropped even when unmapping failed, so a second close does nothing and a new open
  // can follow.
  forget();
  return st;
}

bool lRtqWriterActive(const rtq_buffer *queue) {
  return gMode == RTQ_MODE_READER && queue && queue->lWriterActive != 0;
}

// The 0 returned outside reader mode is also a valid sequence number, so it does not prove that
// the queue is empty.
uint32_t iRtqNewestSeq(const rtq_buffer *queue) {
  if (gMode != RTQ_MODE_READER || !queue) return 0;
  return load_seq(queue, load_newest(queue) % RTQ_SLOTS);
}

// Needs a single writer, since the next slot comes from a plain read of iNewest without a lock.
// The first four bytes of the caller's record are ignored.
void rtqPutRecord(rtq_buffer *queue, const void *record) {
  if (!is_writer(gMode) || !queue) return;
  int n = queue->iNewest % RTQ_SLOTS;
  int m = (n + 1) % RTQ_SLOTS;
  // Copy first, then number it, then make it the newest: a reader that sees
  // the new index sees the whole record.
  std::memcpy(queue->records[m] + 4, static_cast<const uint8_t *>(record) + 4, RTQ_RECORD_SIZE - 4);
  std::atomic_ref<uint32_t>(*seq_of(queue, m)).store(*seq_of(queue, n) + 1, std::memory_order_release);
  std::atomic_ref<uint16_t>(queue->iNewest).store(static_cast<uint16_t>(m), std::memory_order_release);
}

// Fetches the record after lastSeen, or the oldest one still allowed when the caller has fallen
// too far behind. False means nothing new, a wrong mode or three disturbed copies.
bool lRtqGetRecord(const rtq_buffer *queue, void *record, uint32_t lastSeen) {
  if (gMode != RTQ_MODE_READER || !queue) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int n = load_newest(queue) % RTQ_SLOTS;
    // The signed difference survives the wrap of the counter: newest 2 and lastSeen 0xFFFFFFFF
    // give 3.
    auto d = static_cast<int32_t>(load_seq(queue, n) - lastSeen);
    if (d == 0) return false;
    // With d = 3 the reader goes back 2 slots from the newest, which is number lastSeen + 1. A
    // negative d, as after a restarted numbering, or one above the limit goes back RTQ_MAX_BEHIND
    // slots.
    int back = d >= 1 && d <= RTQ_MAX_BEHIND ? d - 1 : RTQ_MAX_BEHIND;
    // The added RTQ_SLOTS keeps the index positive: n = 1 and back = 3 give slot RTQ_SLOTS - 2.
    int slot = ((n - back) % RTQ_SLOTS + RTQ_SLOTS) % RTQ_SLOTS;
    uint32_t before = load_seq(queue, slot);
    std::memcpy(record, queue->records[slot], RTQ_RECORD_SIZE);
    // A writer that lapped the reader during the copy changed the number: take it again.
    if (load_seq(queue, slot) == before) {
      // Stores the number that was checked, so the caller can pass it as the next lastSeen.
      std::memcpy(record, &before, 4);
      return true;
    }
  }
  return false;
}

// ---- signal processor side ----

namespace {

// Null when the open failed or the setup selects another mode; the put functions below then do
// nothing.
rtq_buffer *gRays = nullptr;
// Forces kind 3 on the next ray, even if its task is the same as before.
bool gNewTask = true;
zel8PulseTaskId gTaskID;
ymds_time gStartTime;
rtqRayRecord gEnd;

} // namespace

void rtqOpenForRays() {
  tal_status st = iRtqOpen(&gRays, RTQ_MODE_ZEL8);
  if (!tal_ok(st)) {
    tal_report_status(st, 0);
    gRays = nullptr;
  }
  std::memset(&gTaskID, 0, sizeof gTaskID);
  std::memset(&gStartTime, 0, sizeof gStartTime);
  gNewTask = true;
}

rtq_buffer *pRtqForRays() { return gRays; }

// Returns 3 for a new task, 2 for a new sweep and 0 for a ray that continues; the start time moves
// only in the first two cases.
int rtqRayKind(const zel8PulseTaskId *taskID, const ymds_time *firstPulseTime, ymds_time *startTimeOut) {
  int kind = 0;
  // The 17 bytes of the name decide a new task, the whole 24 bytes a new sweep.
  if (gNewTask || std::memcmp(taskID->sTaskName, gTaskID.sTaskName, sizeof gTaskID.sTaskName) != 0) kind = 3;
  else if (std::memcmp(taskID, &gTaskID, sizeof gTaskID) != 0) kind = 2;
  if (kind) {
    gStartTime = *firstPulseTime;
    gNewTask = false;
  }
  // Every call replaces the remembered task, so call this once per ray: a repeat for the same ray
  // would return 0.
  std::memcpy(&gTaskID, taskID, sizeof gTaskID);
  *startTimeOut = gStartTime;
  return kind;
}

// Appends at rec->nArrays, so the record must have been zeroed first. Null entries take no slot:
// with only arrays 0 and 5 given, they fill slots 0 and 1. Arrays after the tenth are dropped.
void rtqAddRayArrays(rtqRayRecord *rec, int bins, const uint16_t *const arrays[16], bool wide) {
  if (bins < 0) bins = 0;
  if (bins > 3072) bins = 3072;
  rec->iBins = static_cast<uint16_t>(bins);
  for (int k = 0; k < 16 && rec->nArrays < 10; ++k) {
    if (!arrays[k]) continue;
    int s = rec->nArrays;
    rec->iArrayType[s] = static_cast<int16_t>(wide ? iMaskBitDtype16(k) : iMaskBitDtype8(k));
    if (wide) {
      std::memcpy(rec->data[s], arrays[k], 2 * static_cast<size_t>(bins));
    } else {
      // Narrow data keeps the low byte only: 0x1234 becomes 0x34.
      for (int b = 0; b < bins; ++b) rec->data[s][b] = static_cast<uint8_t>(arrays[k][b] & 0xFF);
    }
    ++rec->nArrays;
  }
}

void rtqPutRayRecord(rtqRayRecord *rec) {
  if (gRays) rtqPutRecord(gRays, rec);
}

namespace {

// Rounds halves upward, so 2.5 gives 3 and -2.5 gives -2. NaN gives 0 and large values saturate,
// because casting them directly would be undefined.
int32_t roundInt(double x) {
  double r = std::floor(x + 0.5);
  if (!(r == r)) return 0;
  if (r > 2147483647.0) return INT32_MAX;
  if (r < -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

void pulseTime(ymds_time *out, const zel8PulseHdr *hdr) {
  YmdsFromTimeT(out, static_cast<time_t>(hdr->iTimeUTC), hdr->iMSecUTC, 1);
}

} // namespace

void rtqBuildRayHeader(rtqRayRecord *rec, const rtqRaySource *src) {
  // Spares the first four bytes, where rtqPutRecord puts the sequence number.
  std::memset(reinterpret_cast<uint8_t *>(rec) + 4, 0, 120);
  static const zel8PulseInfo noInfo{};
  const zel8PulseInfo *info = src->info ? src->info : &noInfo;
  const zel8PulseHdr *first = &src->cpi->firstHdr;

  ymds_time firstTime;
  pulseTime(&firstTime, first);
  rec->iKind = static_cast<uint16_t>(rtqRayKind(&info->taskID, &firstTime, &rec->startTime));
  rec->iPolarization = info->iPolarization;
  std::memcpy(rec->sSiteName, info->sSiteName, sizeof info->sSiteName);
  std::memcpy(rec->sSiteCode, src->sSiteCode, sizeof rec->sSiteCode);
  rec->iLatitude = src->iLatitude;
  rec->iLongitude = src->iLongitude;
  rec->iAntStatusBits = src->iAntStatusBits;
  rec->iAntStatusMask = src->iAntStatusMask;

  const zel8Global *g = pZel8Global();
  if (g) {
    const zel8NV &nv = g->zel8NV;
    int avg = g->iRangeAvg < 1 ? 1 : g->iRangeAvg;
    rec->iFirstBinCm = roundInt(g->binRangeTable[0] * 100000.0);
    // Averaging widens the output bins: a spacing of 0.125 km with avg 4 gives 50000 cm.
    rec->iBinSpacingCm = roundInt(fMeanBinSpacing(g) * avg * 100000.0);
    // Integer division drops an incomplete last group: 1000 bins with avg 3 give 333.
    int bins = g->iMaskBins / avg;
    rec->iOutputBins = bins < 0 ? 0 : (bins > 3072 ? 3072 : bins);
    // The setup's PRF within the limits of the current pulse width.
    const zel8Pwdef &pw = nv.pwdefs[nv.ipwidth & 15];
    double prf = nv.fprf;
    // A PRF of 2000 with limits 500 and 1200 becomes 1200. The minimum is applied last and wins if
    // the limits contradict each other.
    if (prf > pw.fmaxprf) prf = pw.fmaxprf;
    if (prf < pw.fminprf) prf = pw.fminprf;
    rec->iPrf = roundInt(prf);
  }
  rec->iScanType = info->taskID.iScanType;
  rec->iDualPrfCode = info->iUnfoldMode;
  rec->iWavelength = roundInt(info->fWavelengthCM * 100.0);
  std::memcpy(rec->sTaskName, info->taskID.sTaskName, sizeof rec->sTaskName);
}

void rtqSetRayTimes(rtqRayRecord *rec, const cpiDescriptor *cpi) {
  pulseTime(&rec->rayTime, &cpi->firstHdr);
  rec->iAzFirst = cpi->firstHdr.iAz;
  rec->iAzLast = cpi->lastHdr.iAz;
  rec->iElFirst = cpi->firstHdr.iEl;
  rec->iElLast = cpi->lastHdr.iEl;
}

void rtqPutRayFrom(const rtqRaySource *src, int bins, const uint16_t *const arrays[16], bool wide) {
  if (!gRays) return;
  // A ray record is 61 KB: one per process, filled on the ray thread only.
  static rtqRayRecord rec;
  // The buffer is reused, so without clearing, nArrays and old data would carry over from the
  // previous ray.
  std::memset(&rec, 0, sizeof rec);
  rtqBuildRayHeader(&rec, src);
  rtqSetRayTimes(&rec, src->cpi);
  rtqAddRayArrays(&rec, bins, arrays, wide);
  rtqPutRecord(gRays, &rec);
}

// Kind 4 marks the end, and the ray after it starts a new task.
void rtqPutEndRecord() {
  if (!gRays) return;
  std::memset(&gEnd, 0, sizeof gEnd);
  gEnd.iKind = 4;
  rtqPutRecord(gRays, &gEnd);
  gNewTask = true;
}

void rtqCloseForRays() {
  if (!gRays) return;
  tal_status st = iRtqClose(gRays);
  if (!tal_ok(st)) tal_report_status(st, 0);
  gRays = nullptr;
}
