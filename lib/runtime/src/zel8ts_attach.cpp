// Attach and detach of stream handles, the creation of new units, and the
// writer identities (names, attach flags, the desired writer).
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tal/shmem.h"
#include "tal/timerec.h"
#include "zel8ts_private.h"

namespace {

const char *const kWriterNames[] = {"-VOID-", "Reader", "ZEL8/Main", "Archive", "TsCatch", "APP-0", "APP-1", "Switcher"};

// Clears a ctrl segment and makes slot 0 a valid empty pulse (sequence 0).
void initTsCtrl(zel8tsCtrl *c) {
  memset(static_cast<void *>(c), 0, sizeof *c);
  c->hdr[0].iFlags = ZEL8_PHDR_VALID;
  c->hdr[0].iBtimeAPI = GetTimeMs();
  c->hdr[0].iNumVecs = 1;
  c->iHeadSlot = 1;
  c->iNextSeqNum = 1;
  c->iInfoSlot = 1;
  c->iActiveWriter = -1;
  c->iSelectedWriter = -1;
}

// Creates and initialises one unit; dataUnits (two entries) or null for a
// unit whose channels both lie in its own ring.
tal_status iTsInitUnit(int unit, const int *dataUnits, const zel8tsConfig &cfg) {
  if (unit < 0 || unit >= ZEL8TS_UNITS) return tal_status_args(ZEL8TS_BAD_UNIT, 2, "%d", unit);
  // A unit that a handle of this process reads is live, whatever the count
  // of attached processes says: never clear it under that handle.
  if (tsUnitInUse(unit)) return tal_status_args(TAL_SHM_NOT_NEW, 2, "zel8ts_ctrl-%d", unit);
  tal_status st = iMapTsUnit(unit, 0, true, true);
  if (tal_ok(st)) {
    zel8tsCtrl *c = pTsCtrlOfUnit(unit);
    initTsCtrl(c);
    if (unit == 0) c->iSelectedWriter = cfg.iDesWrMainUnit;
    if (unit == 3) c->iSelectedWriter = cfg.iDesWrApp0Unit;
    if (unit == 4) c->iSelectedWriter = cfg.iDesWrApp1Unit;
    bool made = false;
    for (int i = 0; i < 2 && tal_ok(st); ++i) {
      int d = dataUnits ? dataUnits[i] : unit;
      c->iDataUnit[i] = d;
      if (d == unit && !made) {
        made = true;
        st = iMapTsUnit(unit, cfg.nIQDVecs, true, true);
        if (tal_ok(st)) pTsDataOfUnit(unit)->iWriteOffset = 1;
      }
      if (tal_ok(st) && (d < 0 || d >= ZEL8TS_UNITS || !pTsDataOfUnit(d)))
        st = tal_status_args(ZEL8TS_DATA_UNMAPPED, 2, "%d", d);
    }
  }
  if (!tal_ok(st)) tsReleaseIfUnused(unit);
  return st;
}

// A unit that no other process has attached, made by its first writer.
tal_status iTsInitNewUnit(int unit, const zel8tsConfig &cfg) {
  if (unit != 0 || zel8tsRxModeSetting() != 2) return iTsInitUnit(unit, nullptr, cfg);
  // Two receivers: unit 0 has no ring of its own; channel 0 lies in unit
  // 1's ring and channel 1 in unit 2's.
  tal_status st = iTsInitUnit(1, nullptr, cfg);
  if (!tal_ok(st)) return st;
  st = iTsInitUnit(2, nullptr, cfg);
  if (!tal_ok(st)) {
    tsReleaseIfUnused(1);
    return st;
  }
  const int rx[2] = {1, 2};
  st = iTsInitUnit(0, rx, cfg);
  if (!tal_ok(st)) {
    tsReleaseIfUnused(1);
    tsReleaseIfUnused(2);
  }
  return st;
}

// Maps the units of the handle's channels; the units mapped are noted in *mask.
tal_status map_channels(zel8tsStream *s, bool writable, uint32_t *mask) {
  for (int i = 0; i < 2; ++i) {
    int u = s->pCtrl->iDataUnit[i];
    if (u < 0 || u >= ZEL8TS_UNITS) return tal_status_args(ZEL8TS_BAD_UNIT, 2, "%d", u);
    *mask |= 1u << u;
    tal_status st = iMapTsUnit(u, 0, false, writable);
    if (tal_ok(st)) st = iMapTsUnit(u, s->nIQDVecs, false, writable);
    if (!tal_ok(st)) return st;
    s->pData[i] = pTsDataOfUnit(u);
  }
  // The ring that exists is the one the writer fills: take its size, should
  // the configuration have changed since the unit was made.
  int ring = tsRingSizeOfUnit(s->pCtrl->iDataUnit[0]);
  if (ring > 0) s->nIQDVecs = ring;
  return TAL_SUCCESS;
}

} // namespace

zel8tsStream *zel8tsAttach(tal_status *status, int unit, int writerId) {
  if (static_cast<unsigned>(writerId) > 6) {
    *status = tal_status_args(ZEL8TS_BAD_WRITER, 2, "%d", writerId);
    return nullptr;
  }
  auto *s = static_cast<zel8tsStream *>(calloc(1, sizeof(zel8tsStream)));
  if (!s) {
    *status = tal_errno_status_args(errno, 1, "zel8tsAttach()");
    return nullptr;
  }
  zel8tsConfig cfg;
  tal_status st = zel8tsReadConfig(&cfg);
  if (!tal_ok(st)) {
    free(s);
    *status = st;
    return nullptr;
  }
  s->iUnit = unit;
  s->iWriterId = writerId;
  s->iWriterLockFd = -1;
  s->iUnitMutexFd = -1;
  s->nIQDVecs = cfg.nIQDVecs;

  st = lockTsUnit(s);
  if (!tal_ok(st)) {
    free(s);
    *status = st;
    return nullptr;
  }
  bool writer = writerId != 0;
  bool attachLock = false;
  uint32_t mask = 0;
  st = iMapTsUnit(unit, 0, false, writer);
  if (writer && tal_is(st, TAL_SHM_IS_NEW)) st = iTsInitNewUnit(unit, cfg);
  if (tal_ok(st)) {
    mask |= 1u << unit;
    s->pCtrl = pTsCtrlOfUnit(unit);
    if (writerId >= 1 && writerId <= 3) {
      // The attach flag alone would keep a writer that died out for good;
      // the attach lock tells a live holder from a stale flag.
      st = tsTakeAttachLock(unit, writerId);
      if (st == TS_ATTACH_HELD) st = tal_status_args(ZEL8TS_WRITER_TWICE, 2, "%s", sTsWriterName(writerId));
      attachLock = tal_ok(st);
    }
  }
  if (tal_ok(st)) st = map_channels(s, writer, &mask);

  if (!tal_ok(st)) {
    if (attachLock) tsReleaseAttachLock(unit, writerId);
    for (int u = 0; u < ZEL8TS_UNITS; ++u)
      if (mask & (1u << u)) tsReleaseIfUnused(u);
    if (unit >= 0 && unit < ZEL8TS_UNITS) tsReleaseIfUnused(unit);
  } else {
    for (int u = 0; u < ZEL8TS_UNITS; ++u)
      if (mask & (1u << u)) tsUseUnit(u);
    s->iUnitMask = mask;
    if (writer) s->pCtrl->lWriterAttached[unit][writerId] = 1;
  }
  unlockUnit(s);
  *status = st;
  if (!tal_ok(st)) {
    free(s);
    return nullptr;
  }
  return s;
}

tal_status zel8tsDetach(zel8tsStream *s) {
  if (!s) return TAL_SUCCESS;
  if (s->iWriterId != 0) {
    if (lZel8tsIsWriter(s)) zel8tsSetWriterState(s, false);
    if (lZel8tsIsWriter(s)) tsDropWriterLock(s);   // unit mutex failed: let go all the same
    s->pCtrl->lWriterAttached[s->iUnit][s->iWriterId] = 0;
    if (s->iWriterId <= 3) tsReleaseAttachLock(s->iUnit, s->iWriterId);
  }
  tal_status st = TAL_SUCCESS;
  for (int u = 0; u < ZEL8TS_UNITS; ++u) {
    if (!(s->iUnitMask & (1u << u))) continue;
    tal_status r = iUnmapTsUnit(u);
    if (!tal_ok(r)) st = r;
  }
  free(s);
  return st;
}

bool lTsWriterAttached(const zel8tsStream *s, int id) {
  if (!s || id < 1 || id > 6) return false;
  return s->pCtrl->lWriterAttached[s->iUnit][id] != 0;
}

void iTsSelectWriter(zel8tsStream *s, int id) {
  if (!s || s->iWriterId == 0) return;
  if (id == -1 || (id >= 1 && id <= 6)) std::atomic_ref<int32_t>(s->pCtrl->iSelectedWriter).store(id);
}

int iTsSelectedWriter(const zel8tsStream *s) {
  return std::atomic_ref<int32_t>(s->pCtrl->iSelectedWriter).load();
}

int iTsActiveWriter(const zel8tsStream *s) {
  return std::atomic_ref<int32_t>(s->pCtrl->iActiveWriter).load();
}

const char *sTsWriterName(int id) {
  if (id < -1 || id > 6) return "???";
  return kWriterNames[id + 1];
}
