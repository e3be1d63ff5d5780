// ZEL8/Rx sample capture: arm, wait for the capture interrupt, copy the
// window; a capture may be tied to one pulse bank for its duration.
#include <algorithm>
#include <cerrno>

#include "vez/vezio.h"
#include "vez/zel8rx_burst.h"

// One wait for the capture interrupt; a failure is reported, not returned
// (the window is copied as it stands), once while it recurs.
static const char kCaptureWait[] = "WaitForInt(): no capture from the receiver";
static void wait_capture(Zel8RxUnit *u) {
  if (vez_ioctl(u->iMapFd[0], RDAIOC_WAITINT, ZEL8RX_INT_CAPTURE) != 0) vezReportErrno(&u->captureErr, errno, kCaptureWait);
  else vezErrnoCleared(&u->captureErr, kCaptureWait);
}

void Zel8RxArmCapture(Zel8RxUnit *u, int start, int count, int bank) {
  zel8rxWr(u, ZEL8RX_REG_CAPCOUNT, 0);
  wait_capture(u);
  uint32_t mode = bank < 0 ? 0 : ZEL8RX_CAPMODE_BANK | (static_cast<uint32_t>(bank & 63) << 4);
  zel8rxWr(u, ZEL8RX_REG_CAPMODE, mode);
  zel8rxWr(u, ZEL8RX_REG_CAPSTART, static_cast<uint32_t>(std::clamp(start, 0, 0x10000)));
  zel8rxWr(u, ZEL8RX_REG_CAPCOUNT, static_cast<uint32_t>(std::clamp(count, 0, ZEL8RX_CAPTURE_MAX_COUNT)));
}

int iZel8RxReadCapture(Zel8RxUnit *u, uint32_t start, uint16_t *out, int wanted) {
  if (start > 0xFFFF) return 0;
  const int available = 2 * static_cast<int>(ZEL8RX_CAPTURE_WORDS - start);
  if (wanted <= 0 || wanted > available) return available;
  const volatile uint32_t *w = u->pMemB + ZEL8RX_CAPTURE_MEMB + start;
  for (int i = 0; i < wanted; i += 2) {
    uint32_t v = w[i / 2];
    out[i] = static_cast<uint16_t>(v & 0xFFFF);
    if (i + 1 < wanted) out[i + 1] = static_cast<uint16_t>(v >> 16);
  }
  return wanted;
}

int iZel8RxCaptureBurst(Zel8RxUnit *u, int count, uint32_t bank, uint16_t *out, int wanted) {
  pthread_mutex_lock(&u->burstMutex);
  const bool tied = bank < ZEL8RX_BANKS;
  int held = 0;
  if (tied) {
    pthread_mutex_lock(&u->acqMutex);
    pthread_mutex_lock(&u->unitMutex);
    held = iZel8RxProgramBank(u, static_cast<int>(bank), 8);
  }
  Zel8RxArmCapture(u, 0, count, tied ? static_cast<int>(bank) : -1);
  // Other threads may reach the card while a tied capture waits.
  if (tied) pthread_mutex_unlock(&u->unitMutex);
  wait_capture(u);
  if (tied) pthread_mutex_lock(&u->unitMutex);
  uint32_t words = zel8rxRd(u, ZEL8RX_REG_CAPSTART);
  if (wanted > 0) iZel8RxReadCapture(u, 0, out, wanted);
  if (tied) {
    iZel8RxProgramBank(u, held, 8);
    pthread_mutex_unlock(&u->unitMutex);
    pthread_mutex_unlock(&u->acqMutex);
  }
  pthread_mutex_unlock(&u->burstMutex);
  return 2 * static_cast<int>(words);
}

bool lZel8RxBurstValid(uint32_t first) { return (first & 0x3FF) == ZEL8RX_CAPTURE_MARK; }
int iZel8RxBurstHeaderCode(uint32_t first) { return static_cast<int>((first >> 10) & 63); }
