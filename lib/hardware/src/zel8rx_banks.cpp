// ZEL8/Rx pulse bank engine (register 34): programming, selecting and
// committing a bank, restarting after an overrun, stopping, state bits, and
// the tag word (register 39) with the age of its last change.
#include <sched.h>

#include "tal/timerec.h"
#include "vez/zel8rx.h"

constexpr uint32_t BANK_RUN = 1u, BANK_BUSY = 2u, BANK_NO_TRIGGER = 1u << 15, BANK_HALTED = 1u << 16;
constexpr uint32_t BANK_FORCE_STOP = 1u << 17, BANK_PENDING = 1u << 18, BANK_AT_ONCE = 1u << 19;

static bool pending(uint32_t r) { return (r & (BANK_PENDING | BANK_BUSY)) == (BANK_PENDING | BANK_BUSY); }
static bool switch_pending(Zel8RxUnit *u) { return pending(zel8rxRd(u, ZEL8RX_REG_BANKS)); }

int zel8rxProgramFrom(Zel8RxUnit *u, uint32_t r, int bank, int cmd) {
  if (!(cmd & 0x10) && pending(r)) {
    lZel8RxPollWhile(u, "bank switch pending before programming", switch_pending);
    uint32_t fresh = zel8rxRd(u, ZEL8RX_REG_BANKS);
    r = (r & 0x7004u) | (fresh & ~0x7004u);  // keep the composed trigger and half bits
  }
  int previous = static_cast<int>((r >> 4) & 63);
  r = (r & ~(63u << 4)) | ((static_cast<uint32_t>(bank) & 63) << 4);
  r = (r & 0x00FFFFFFu) | (static_cast<uint32_t>(pZel8RxBankPulse(u, bank & 63, 0)->iTag) << 24);
  r &= ~(0x1Fu << 19);
  if (cmd & 1) r |= 1u << 21;
  if (cmd & 2) r |= 1u << 22;
  if (cmd & 4) r |= 1u << 23;
  if (cmd & 8) r |= 1u << 20;
  if (cmd & 0x20) r |= BANK_AT_ONCE;
  r |= BANK_RUN;
  r &= ~BANK_FORCE_STOP;
  zel8rxWr(u, ZEL8RX_REG_BANKS, r);
  return previous;
}

int iZel8RxProgramBank(Zel8RxUnit *u, int bank, int commandBits) {
  return zel8rxProgramFrom(u, zel8rxRd(u, ZEL8RX_REG_BANKS), bank, commandBits);
}

void Zel8RxSetPulseBank(Zel8RxUnit *u, int bank, char commandBits) {
  pthread_mutex_lock(&u->acqMutex);
  pthread_mutex_lock(&u->unitMutex);
  u->iBankSel = bank < 0 ? 0 : bank > 63 ? 63 : bank;
  iZel8RxProgramBank(u, u->iBankSel, static_cast<uint8_t>(commandBits) | 0x20);
  pthread_mutex_unlock(&u->unitMutex);
}

void Zel8RxUnlockBank(Zel8RxUnit *u) {
  u->iBankCur = u->iBankSel;
  pthread_mutex_unlock(&u->acqMutex);
}

bool lZel8RxBankRestart(Zel8RxUnit *u) {
  pthread_mutex_lock(&u->unitMutex);
  bool stopped = false;
  uint32_t r = zel8rxRd(u, ZEL8RX_REG_BANKS);
  if (!pending(r) && (r & BANK_AT_ONCE)) {
    iZel8RxProgramBank(u, u->iBankSel, 0x10);
    r = zel8rxRd(u, ZEL8RX_REG_BANKS);
    stopped = (r & BANK_AT_ONCE) && !pending(r);
  }
  if (!stopped) u->iBankCur = u->iBankSel;
  pthread_mutex_unlock(&u->unitMutex);
  pthread_mutex_unlock(&u->acqMutex);
  return stopped;
}

bool lZel8RxBusy(Zel8RxUnit *u) { return switch_pending(u); }
int iZel8RxCurrentBank(const Zel8RxUnit *u) { return u->iBankCur; }
bool lZel8RxNoTrigger(Zel8RxUnit *u) { return (zel8rxRd(u, ZEL8RX_REG_BANKS) & BANK_NO_TRIGGER) != 0; }

bool lZel8RxEngineHalted(Zel8RxUnit *u) {
  uint32_t r = zel8rxRd(u, ZEL8RX_REG_BANKS);
  return (r & BANK_HALTED) && !(r & BANK_NO_TRIGGER);
}

static bool engine_busy(Zel8RxUnit *u) { return (zel8rxRd(u, ZEL8RX_REG_BANKS) & BANK_BUSY) != 0; }

void Zel8RxStopBanks(Zel8RxUnit *u) {
  pthread_mutex_lock(&u->unitMutex);
  zel8rxWr(u, ZEL8RX_REG_BANKS, zel8rxRd(u, ZEL8RX_REG_BANKS) & ~(BANK_RUN | (0x1Fu << 19)));
  const uint32_t start = GetTimeMs();
  for (;;) {
    // The clock is read before the card: a thread held up past the limit
    // between two looks (a loaded machine) looks once more, and only an
    // engine still busy after the limit is stopped by force.
    const bool late = ElapsedMsClamp(GetTimeMs() - start) > 20;
    if (!engine_busy(u)) break;
    if (late) {
      zel8rxWr(u, ZEL8RX_REG_BANKS, BANK_FORCE_STOP);
      tal_report_status(tal_status_args(ZEL8RX_BANKS_NOT_IDLE, 1, u->sName), 0);
      break;
    }
    sched_yield();
  }
  pthread_mutex_unlock(&u->unitMutex);
}

// The change is stamped when it happens, so that the age tells how long
// ago the tags last changed.
void Zel8RxSetTagBits(Zel8RxUnit *u, uint8_t on) {
  pthread_mutex_lock(&u->unitMutex);
  int32_t want = on ? 1 : 0;
  if (want != u->lTagOn) {
    u->lTagOn = want;
    u->iTagChangeMs = GetTimeMs();
    zel8rxWr(u, ZEL8RX_REG_TAGS, (static_cast<uint32_t>(u->desc.iTagBits) & 0xFFF) | (want ? 0x40000000u : 0));
  }
  pthread_mutex_unlock(&u->unitMutex);
}

int iZel8RxTagAge(Zel8RxUnit *u, uint32_t *ageMs) {
  if (!ageMs) return u->lTagOn;
  pthread_mutex_lock(&u->acqMutex);
  uint32_t now = GetTimeMs();
  uint32_t age = ElapsedMsClamp(now - u->iTagChangeMs);
  if (age > 100000000) {
    u->iTagChangeMs = now - 100000000;
    age = 100000000;
  }
  int on = u->lTagOn;
  pthread_mutex_unlock(&u->acqMutex);
  *ageMs = age;
  return on;
}
