// ZEL8/Rx DMA from memory A into the DMA buffer: start, wait, busy query
// and the DMA mutex.
#include <cerrno>

#include "tal/timerec.h"
#include "vez/zel8rx.h"

void Zel8RxLockDMA(Zel8RxUnit *u) { pthread_mutex_lock(&u->dmaMutex); }
void Zel8RxUnlockDMA(Zel8RxUnit *u) { pthread_mutex_unlock(&u->dmaMutex); }

uint32_t *iZel8RxStartDMA(Zel8RxUnit *u, int bufOffset, uint32_t memAOffset, int length) {
  const int mask = u->iDmaWordMask;
  zel8rxWr(u, ZEL8RX_REG_DMA_SRC, memAOffset);
  zel8rxWr(u, ZEL8RX_REG_DMA_START, 1);
  length = (length + mask) & ~mask;
  bufOffset &= ~mask;
  if (length != 0) {
    vezDmaRequest rq{length, bufOffset, 0};
    if (vez_ioctl(u->iMapFd[0], RDAIOC_STARTDMA, reinterpret_cast<uintptr_t>(&rq)) < 0) {
      // The transfer never started: no completion will come, so the caller
      // gets no buffer and must not wait.
      vezReportErrno(&u->dmaStartErr, errno, "iZel8RxStartDMA()");
      zel8rxWr(u, ZEL8RX_REG_DMA_START, 0);
      return nullptr;
    }
    vezErrnoCleared(&u->dmaStartErr, "iZel8RxStartDMA()");
    u->lDmaInFlight = 1;
    u->iDmaStartMs = GetTimeMs();
  }
  return u->pDmaBuf + bufOffset;
}

// The driver's wait returns after its own bound even when nothing came
// (with success while the transfer is still due, ETIMEDOUT when nothing
// is); the busy flag then tells whether to wait again, for at most 5 s in
// all.  A transfer still busy at the end has not delivered its words.
tal_status Zel8RxWaitForDMA(Zel8RxUnit *u) {
  tal_status st = TAL_SUCCESS;
  const uint32_t start = GetTimeMs();
  while (u->lDmaInFlight) {
    int err = 0;
    if (vez_ioctl(u->iMapFd[0], RDAIOC_WAITINT, 1) != 0) err = errno;
    if (err == EINTR) continue;
    if ((err == 0 || err == ETIMEDOUT) && iZel8RxBusyNowDMA(u)) {
      if (ElapsedMsClamp(GetTimeMs() - start) < 5000) continue;
      err = ETIMEDOUT;
    }
    if (err == 0) {
      vezErrnoCleared(&u->dmaWaitErr, "WaitForInt()");
      break;
    }
    st = tal_errno_status_args(err, 1, "WaitForInt()");
    vezReportErrno(&u->dmaWaitErr, err, "WaitForInt()");
    break;
  }
  u->iDmaTookMs = ElapsedMsClamp(GetTimeMs() - u->iDmaStartMs);
  if (u->iDmaTookMs > u->iDmaLongestMs) u->iDmaLongestMs = u->iDmaTookMs;
  u->lDmaInFlight = 0;
  zel8rxWr(u, ZEL8RX_REG_DMA_START, 0);
  return st;
}

int iZel8RxBusyNowDMA(Zel8RxUnit *u) {
  int32_t busy = 0;
  if (vez_ioctl(u->iMapFd[0], RDAIOC_DMABUSY, reinterpret_cast<uintptr_t>(&busy)) < 0) {
    tal_report_status(tal_errno_status_args(errno, 1, "iZel8RxBusyNowDMA()"), 0);
    return 0;
  }
  return busy & 0xFF;
}
