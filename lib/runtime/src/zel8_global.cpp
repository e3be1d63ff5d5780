// Mapping of the processor's global segment and of its process table.
#include "zel8_global.h"

#include "tal/shmem.h"

namespace {

// Keeps one process-wide mapping for each of two named shared segments. The map calls fill a
// segment's entry and the accessors return its address, which is null before a successful mapping
// and after an unmap. Uses are not counted, so one unmap ends the mapping for the whole process.
struct Segment {
  const char *name;
  int size;
  void *addr;
  int actual;
  int id;
};

Segment g_global = {"zel8_global", ZEL8_GLOBAL_BYTES, nullptr, 0, -1};
Segment g_mmproc = {"zel8_mmproc", ZEL8_MMPROC_BYTES, nullptr, 0, -1};

tal_status map(Segment *s, bool mustBeNew, bool writable) {
  // An existing mapping is kept as it is; mustBeNew and writable then have no effect.
  if (s->addr) return TAL_SUCCESS;
  void *addr = nullptr;
  int actual = 0, id = -1;
  tal_status st = iShmemMapChecked(s->name, s->size, mustBeNew, writable, &addr, &actual, &id);
  if (!tal_ok(st)) {
    // A refused mapping is not kept: the caller gets no address to misuse.
    if (addr) tal_shmem_unmap(addr, actual, id);
    return st;
  }
  s->addr = addr;
  s->actual = actual;
  s->id = id;
  return TAL_SUCCESS;
}

tal_status unmap(Segment *s) {
  if (!s->addr) return TAL_SUCCESS;
  tal_status st = tal_shmem_unmap(s->addr, s->actual, s->id);
  // Dropped even when unmapping failed, so the next map call starts afresh.
  s->addr = nullptr;
  s->id = -1;
  return st;
}

} // namespace

tal_status iMapZel8Global(bool mustBeNew, bool writable) { return map(&g_global, mustBeNew, writable); }
tal_status iUnmapZel8Global() { return unmap(&g_global); }
zel8Global *pZel8Global() { return static_cast<zel8Global *>(g_global.addr); }

tal_status iMapZel8Mmproc(bool mustBeNew, bool writable) { return map(&g_mmproc, mustBeNew, writable); }
tal_status iUnmapZel8Mmproc() { return unmap(&g_mmproc); }
void *pZel8Mmproc() { return g_mmproc.addr; }
