// Mode memory of the compute process: private state and the shared work
// segment zel8_ctshare (created by copy 0, attached by the others).
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
    procPrefault(address, static_cast<size_t>(actual), true);
    if (iProcIndex == 0) memset(address, 0, static_cast<size_t>(sharedSize));
    pProcShared = address;
    g_sharedId = id;
    g_sharedSize = actual;
  }
  return TAL_SUCCESS;
}

void procFreePrvShrMem() {
  // The records the kept velocities lay in go with the memory.
  procForgetUnfoldRanges();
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

// A page of a shared segment that this process meets for the first time
// costs a page fault, and a copy reads every CPI from pages that zel8main
// wrote: until the copy has gone once round the stream's rings that is more
// work than the ray itself.  Every page is mapped here at once instead.
void procPrefault(const void *address, size_t bytes, bool write) {
  if (!address || bytes == 0) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
  const size_t len = reinterpret_cast<uintptr_t>(address) + bytes - first;
#ifdef MADV_POPULATE_READ
  if (madvise(reinterpret_cast<void *>(first), len, write ? MADV_POPULATE_WRITE : MADV_POPULATE_READ) == 0) return;
#endif
  // A kernel without populate: one read per page.
  const volatile char *p = reinterpret_cast<const volatile char *>(first);
  for (size_t off = 0; off < len; off += page) (void)p[off];
}
