// Mode memory of the compute process: private state and the shared work
// segment zel8_ctshare (created by copy 0, attached by the others).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tal/shmem.h"
#include "zel8proc/zel8proc.h"

void *pProcPrivate = nullptr;
void *pProcShared = nullptr;

namespace {
int g_sharedId = 0;
int g_sharedSize = 0;
} // namespace

tal_status procAllocatePrvShrMem(int privateSize, int sharedSize) {
  if (pProcPrivate || pProcShared) return PROC_MEM_EXISTS;
  if (privateSize > 0) {
    pProcPrivate = calloc(1, static_cast<size_t>(privateSize));
    if (!pProcPrivate) return tal_errno_status_args(errno ? errno : ENOMEM, 1, "procAllocatePrvShrMem");
  }
  if (sharedSize > 0) {
    void *address = nullptr;
    int actual = 0, id = 0;
    tal_status st = iShmemMapChecked("zel8_ctshare", sharedSize, iProcIndex == 0, true, &address, &actual, &id);
    if (!tal_ok(st)) {
      // A mapping made before a failed check is let go again.
      if (address && address != reinterpret_cast<void *>(-1)) tal_shmem_unmap(address, actual, id);
      free(pProcPrivate);
      pProcPrivate = nullptr;
      pProcShared = nullptr;
      return st;
    }
    if (iProcIndex == 0) memset(address, 0, static_cast<size_t>(sharedSize));
    pProcShared = address;
    g_sharedId = id;
    g_sharedSize = actual;
  }
  return TAL_SUCCESS;
}

void procFreePrvShrMem() {
  free(pProcPrivate);
  pProcPrivate = nullptr;
  if (pProcShared) {
    tal_status st = tal_shmem_unmap(pProcShared, g_sharedSize, g_sharedId);
    if (!tal_ok(st)) tal_report_status(st, 0);
  }
  pProcShared = nullptr;
  g_sharedId = 0;
  g_sharedSize = 0;
}
