// Interrupt channels of a card: counters, modes, and the wait for the first
// of up to four channels to reach its target.
#include <cerrno>

#include "vez/vez.h"

static bool bad_index(const vezIntChannels *ch, int index) { return index < 0 || index >= ch->iCount; }

uint32_t VezIntChannelValue(const vezIntChannels *ch, int index) {
  return bad_index(ch, index) ? 0 : vez_rd(ch->pReg[index]) & ch->iMask[index];
}

uint32_t VezIntChannelMask(const vezIntChannels *ch, int index) {
  return bad_index(ch, index) ? 0 : ch->iMask[index];
}

void VezIntChannelMode(vezIntChannels *ch, int index, int modeFlags) {
  if (bad_index(ch, index)) return;
  vez_wr(ch->pReg[index], VEZ_INT_MODE | ((modeFlags & 1) ? VEZ_INT_MODE0 : 0) | ((modeFlags & 2) ? VEZ_INT_MODE1 : 0));
}

bool lIntPastDeadline(uint32_t difference, uint32_t mask) {
  uint32_t d = difference & mask;
  return d == 0 || d > mask / 2;
}

int iVezWaitOneInt(vezIntChannels *ch, int index, uint32_t target) {
  vezIntRequest rq{1, {index, 0, 0, 0}, {target, 0, 0, 0}};
  return WaitForInt(ch, &rq, nullptr, nullptr);
}

// Result: 1 after a wait (fired, cancelled or already passed), 0 for a
// request refused without touching the card.
int WaitForInt(vezIntChannels *ch, const vezIntRequest *rq, void (*callback)(void *), void *arg) {
  int n = rq->n;
  if (n < 1 || n > 4) return 0;
  for (int j = 0; j < n; j++)
    if (bad_index(ch, rq->iChan[j])) return 0;

  uint32_t waitSet = 0;
  bool needWait = true;
  for (int j = 0; j < n; j++) {
    int c = rq->iChan[j];
    uint32_t mask = ch->iMask[c];
    vez_wr(ch->pReg[c], (rq->iTarget[j] & mask) | VEZ_INT_LOAD);
    vez_wr(ch->pReg[c], VEZ_INT_ARM);
    waitSet |= 1u << ch->iBit[c];
    uint32_t counter = vez_rd(ch->pReg[c]) & mask;
    if (lIntPastDeadline(rq->iTarget[j] - counter, mask)) {
      vez_wr(ch->pReg[c], VEZ_INT_DISARM);
      needWait = false;
    }
  }
  if (callback) callback(arg);

  while (needWait) {
    bool stop = false;
    for (int j = 0; j < n && !stop; j++) {
      int c = rq->iChan[j];
      stop = ch->lCancel[c].load() || (vez_rd(ch->pReg[c]) & VEZ_INT_DISARM);
    }
    if (stop) break;
    if (vez_ioctl(ch->iFd, RDAIOC_WAITINT, waitSet) < 0)
      tal_report_status(tal_errno_status_args(errno, 1, "WaitForInt()"), 0);
  }
  for (int j = 0; j < n; j++) ch->lCancel[rq->iChan[j]].store(0);
  return 1;
}

// The flag first, then the disarm: a waiter sees one or the other.
void VezIntChannelCancel(vezIntChannels *ch, int index) {
  if (bad_index(ch, index)) return;
  ch->lCancel[index].store(1);
  vez_wr(ch->pReg[index], VEZ_INT_DISARM);
}
