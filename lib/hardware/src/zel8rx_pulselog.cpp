// ZEL8/Rx pulse log: the pulse entries of every bank of the last queue
// set-up, with their loop starts, as the bank engine and the main program
// read them back.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vez/zel8rx.h"

// Keeps one growing array of pulse entries for all banks, where each bank entry holds its first
// index, count and loop start. logBankOfPulses and pZel8RxBankPulse take no lock and count on the
// caller to hold logMutex, while pZel8RxGetPulse and fZel8RxSumPrt take it themselves. Bad banks
// and empty ones read as this zero pulse instead of a null pointer.
static const zel8RxPulse kZeroPulse{};

void logBankOfPulses(Zel8RxUnit *u, int bank, int count, const zel8RxPulse *pulses, const float *prtOverride) {
  if (bank < 0 || bank >= ZEL8RX_BANKS || count <= 0) return;
  // The block may move, so pointers from pZel8RxBankPulse do not outlive this call. On failure the
  // old log and the bank's entry stay as they were.
  auto *grown = static_cast<zel8RxPulse *>(realloc(u->pLog, sizeof(zel8RxPulse) * static_cast<size_t>(u->iLogLen + count)));
  if (!grown) {
    tal_report_status(tal_errno_status_args(errno, 1, "logBankOfPulses()"), 0);
    return;
  }
  u->pLog = grown;
  zel8RxBankEntry &b = u->bank[bank];
  b = zel8RxBankEntry{u->iLogLen, count, 0};
  if (u->iLogFirstBank < 0) u->iLogFirstBank = bank;
  zel8RxPulse *out = u->pLog + u->iLogLen;
  bool haveLoop = false;
  for (int i = 0; i < count; i++) {
    out[i] = pulses[i];
    if (prtOverride) out[i].fPrtUs = *prtOverride;
    if (out[i].iPulseFlags & 2) {
      if (haveLoop) out[i].iPulseFlags &= ~2;
      else b.iLoop = i;
      haveLoop = true;
    }
  }
  u->iLogLen += count;
}

const zel8RxPulse *pZel8RxBankPulse(Zel8RxUnit *u, int bank, int index) {
  if (bank < 0 || bank >= ZEL8RX_BANKS || !u->pLog) return &kZeroPulse;
  const zel8RxBankEntry &b = u->bank[bank];
  if (b.iCount <= 0) return &kZeroPulse;
  if (index == -1) index = b.iCount - 1;
  if (index < 0) return &kZeroPulse;
  if (index >= b.iCount) {
    // Past the end the index runs round the loop: with 5 pulses and loop start 2, indexes 5, 6 and
    // 8 read pulses 2, 3 and 2. The loop start lies below the count, so span is at least 1.
    int span = b.iCount - b.iLoop;
    index = b.iLoop + (index - b.iCount) % span;
  }
  return &u->pLog[b.iFirst + index];
}

zel8RxPulse pZel8RxGetPulse(Zel8RxUnit *u, int bank, int index) {
  pthread_mutex_lock(&u->logMutex);
  zel8RxPulse p = *pZel8RxBankPulse(u, bank, index);
  pthread_mutex_unlock(&u->logMutex);
  return p;
}

float fZel8RxSumPrt(Zel8RxUnit *u, int bank, int first, int end) {
  if (first < 0 || first >= end || end - first > ZEL8RX_MAX_BANK_PULSES) return 0;
  pthread_mutex_lock(&u->logMutex);
  float sum = 0;
  for (int i = first; i < end; i++) sum += pZel8RxBankPulse(u, bank, i)->fPrtUs;
  pthread_mutex_unlock(&u->logMutex);
  return sum;
}
