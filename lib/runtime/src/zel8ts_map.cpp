// The process's mappings of the stream units: per unit one ctrl and one data
// mapping shared by every handle of the process, and a count of the users
// (handles) of the unit, so that one handle letting go never unmaps a unit
// that another handle of the process still reads.
#include <mutex>

#include "tal/shmem.h"
#include "zel8ts_private.h"

namespace {

struct Mapping {
  void *addr = nullptr;
  int size = 0;
  int id = -1;
  bool writable = false;
  // A read-only mapping superseded by a writable one; kept until the unit is
  // unmapped because handles of the process may still point into it.
  void *oldAddr = nullptr;
  int oldSize = 0;
  int oldId = -1;
};

struct UnitMap {
  Mapping ctrl, data;
  int nUsers = 0;
};

UnitMap g_units[ZEL8TS_UNITS];
std::recursive_mutex g_mapLock;

tal_status unmap_one(Mapping *m) {
  tal_status st = TAL_SUCCESS;
  if (m->oldAddr) {
    tal_status s = tal_shmem_unmap(m->oldAddr, m->oldSize, m->oldId);
    if (!tal_ok(s)) st = s;
  }
  if (m->addr) {
    tal_status s = tal_shmem_unmap(m->addr, m->size, m->id);
    if (!tal_ok(s)) st = s;
  }
  *m = Mapping{};
  return st;
}

tal_status unmap_unit(int unit) {
  UnitMap &u = g_units[unit];
  tal_status a = unmap_one(&u.ctrl);
  tal_status b = unmap_one(&u.data);
  u.nUsers = 0;
  return tal_ok(b) ? a : b;
}

} // namespace

tal_status iMapTsUnit(int unit, int ringSize, bool mustBeNew, bool writable) {
  if (unit < 0 || unit >= ZEL8TS_UNITS) return tal_status_args(ZEL8TS_BAD_UNIT, 2, "%d", unit);
  std::lock_guard<std::recursive_mutex> g(g_mapLock);
  Mapping &m = ringSize ? g_units[unit].data : g_units[unit].ctrl;
  if (m.addr && (m.writable || !writable)) return TAL_SUCCESS;

  char name[24];
  snprintf(name, sizeof name, ringSize ? "zel8ts_data-%d" : "zel8ts_ctrl-%d", unit);
  int size = ringSize ? static_cast<int>(zel8tsDataBytes(ringSize)) : ZEL8TS_CTRL_BYTES;
  void *addr = nullptr;
  int actual = 0, id = -1;
  tal_status st = iShmemMapChecked(name, size, m.addr ? false : mustBeNew, writable, &addr, &actual, &id);
  if (!addr) return st;
  // A mapping that the checks refused is kept all the same (the caller
  // unmaps it); a writable one supersedes a read-only one.
  if (m.addr) {
    m.oldAddr = m.addr;
    m.oldSize = m.size;
    m.oldId = m.id;
  }
  m.addr = addr;
  m.size = actual;
  m.id = id;
  m.writable = writable;
  return st;
}

tal_status iUnmapTsUnit(int unit) {
  if (unit < 0 || unit >= ZEL8TS_UNITS) return tal_status_args(ZEL8TS_BAD_UNIT, 2, "%d", unit);
  std::lock_guard<std::recursive_mutex> g(g_mapLock);
  if (g_units[unit].nUsers > 1) {
    --g_units[unit].nUsers;
    return TAL_SUCCESS;
  }
  return unmap_unit(unit);
}

void tsUseUnit(int unit) {
  std::lock_guard<std::recursive_mutex> g(g_mapLock);
  ++g_units[unit].nUsers;
}

void tsReleaseIfUnused(int unit) {
  std::lock_guard<std::recursive_mutex> g(g_mapLock);
  if (g_units[unit].nUsers == 0) {
    tal_status st = unmap_unit(unit);
    if (!tal_ok(st)) tal_report_status_short(st);
  }
}

zel8tsCtrl *pTsCtrlOfUnit(int unit) {
  if (unit < 0 || unit >= ZEL8TS_UNITS) {
    tal_report_status_short(tal_status_args(ZEL8TS_BAD_UNIT, 2, "%d", unit));
    return nullptr;
  }
  return static_cast<zel8tsCtrl *>(g_units[unit].ctrl.addr);
}

zel8tsData *pTsDataOfUnit(int unit) {
  if (unit < 0 || unit >= ZEL8TS_UNITS) {
    tal_report_status_short(tal_status_args(ZEL8TS_BAD_UNIT, 2, "%d", unit));
    return nullptr;
  }
  return static_cast<zel8tsData *>(g_units[unit].data.addr);
}

// Ring size of a mapped data segment in samples, 0 when not mapped.
int tsRingSizeOfUnit(int unit) {
  const Mapping &m = g_units[unit].data;
  return m.addr ? (m.size - 8) / 8 : 0;
}

bool tsUnitInUse(int unit) {
  std::lock_guard<std::recursive_mutex> g(g_mapLock);
  return g_units[unit].nUsers > 0;
}
