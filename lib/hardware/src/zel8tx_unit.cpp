// ZEL8/Tx unit record: open and close, board information and firmware,
// board control words, reset, clock settings, BNC clock, interrupt channels
// and the link register.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tal/timer.h"
#include "tal/timerec.h"
#include "vez/zel8tx.h"

// Keeps two transmitter units in static records and gives access to their board-level registers.
// Zel8TxOpen maps the registers and the waveform memory, checks the board, and then sets up the
// interrupt channels, default clock and mutexes that the other calls rely on. Zel8TxClose undoes
// this and wipes the record, which makes the slot free again. Interrupt calls pass the unit's
// channel table on to shared helpers.
static Zel8TxUnit g_units[2];

bool lZel8TxIsNewer(const Zel8TxUnit *u) { return u->info.iRevIndex > 3; }

// A null window counts as success, which lets Zel8TxClose run on a unit that was opened only in
// part.
static tal_status unmap(vezWin **win, int32_t *bytes, int32_t *fd) {
  if (!*win) return TAL_SUCCESS;
  tal_status st = VezUnmapDevice(*win, *bytes, *fd);
  *win = nullptr;
  return st;
}

tal_status Zel8TxClose(Zel8TxUnit *u) {
  tal_status first = unmap(&u->pMemWin, &u->iMapBytes[1], &u->iFd[1]);
  tal_status st = unmap(&u->pRegs, &u->iMapBytes[0], &u->iFd[0]);
  // Both windows are released whatever happens, and the first error is the one reported.
  if (first == TAL_SUCCESS) first = st;
  // The mutexes exist only once lOpen is set; a failed open gets here before they are initialised.
  if (u->lOpen) {
    pthread_mutex_destroy(&u->mutex);
    pthread_mutex_destroy(&u->spareMutex);
  }
  memset(static_cast<void *>(u), 0, sizeof *u);
  return first;
}

static tal_status map_node(Zel8TxUnit *u, int k, const char *suffix, int words, vezWin **win, int options = 0) {
  char path[96];
  snprintf(path, sizeof path, "%s/%s%s", VEZ_DEV_DIR, u->sName, suffix);
  return iVezMapDeviceAs(path, words, options, win, &u->iMapBytes[k], &u->iFd[k]);
}

Zel8TxUnit *Zel8TxOpen(int unit, int options, tal_status *status) {
  if (unit < 0 || unit > 1 || g_units[unit].lOpen) {
    *status = tal_status_args(ZEL8TX_BAD_UNIT, 2, "ZEL8/Tx Unit %d", unit);
    return nullptr;
  }
  Zel8TxUnit *u = &g_units[unit];
  memset(static_cast<void *>(u), 0, sizeof *u);
  u->iFd[0] = u->iFd[1] = -1;
  snprintf(u->sName, sizeof u->sName, "zel8tx-%d", unit);
  tal_status st = map_node(u, 0, "", ZEL8TX_REG_WORDS, &u->pRegs, options & (VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER));
  if (st == TAL_SUCCESS) st = map_node(u, 1, "-1", ZEL8TX_MEM_WORDS, &u->pMemWin);
  if (st == TAL_SUCCESS) st = vezGetBoardInfo(u->iFd[0], &u->info);
  // Option bit 0 makes the interface kind a condition of opening, while bit 1 sets the chain
  // position further down.
  if (st == TAL_SUCCESS && (options & 1) && u->info.iInterface != ZEL8TX_INTERFACE)
    st = tal_status_args(ZEL8TX_WRONG_INTERFACE, 1, u->sName);
  if (st == TAL_SUCCESS && !(u->pMem = vez_words(u->pMemWin))) st = tal_errno_status_args(ENODEV, 1, "Zel8TxOpen()");
  if (st != TAL_SUCCESS) {
    Zel8TxClose(u);
    *status = st;
    return nullptr;
  }
  for (int j = 0; j < 3; j++) {
    // The first interrupt channel has a 20-bit mask, the other two 16-bit ones; channel j uses bit
    // j.
    static const uint32_t kMasks[3] = {0xFFFFF, 0xFFFF, 0xFFFF};
    u->ints.pReg[j] = vezReg{u->pRegs, ZEL8TX_REG_CHAN0 + static_cast<uint32_t>(j)};
    u->ints.iBit[j] = j;
    u->ints.iMask[j] = kMasks[j];
    u->ints.lCancel[j].store(0);
  }
  u->ints.iFd = u->iFd[0];
  u->ints.iCount = 3;
  u->lOpen = 1;
  u->lChainPos = (options & 2) ? 1 : 0;
  // A starting value, so that frequency calls made before Zel8TxSetClock have a nonzero divisor.
  u->fClkMHz = 81.0f;
  u->fOpAmpFix = 0;
  // No lock pulse has been seen: the older card's lock starts out as long
  // past, so that no value of the millisecond clock reads as a recent pulse.
  u->iLockSeenMs = GetTimeMs() - 0x80000000u;
  pthread_mutex_init(&u->mutex, nullptr);
  pthread_mutex_init(&u->spareMutex, nullptr);
  *status = TAL_SUCCESS;
  return u;
}

tal_status iZel8TxCheckFirmware(Zel8TxUnit *u) { return iVezCheckFirmware(&u->info, ZEL8TX_FIRMWARE); }

tal_status Zel8TxGetBoardInfo(Zel8TxUnit *u, vezBoardInfo *info) { return vezGetBoardInfo(u->iFd[0], info); }

// Values 0, 1 and 2 are written as 2, 1 and 0, and other values as 1. Words 4 and 5 differ in
// taking 1 for value 0 as well.
void Zel8TxSetCtl3(Zel8TxUnit *u, int value) { zel8txWr(u, ZEL8TX_REG_CTL3, value == 0 ? 2 : value == 2 ? 0 : 1); }
void Zel8TxSetCtl4(Zel8TxUnit *u, int value) { zel8txWr(u, ZEL8TX_REG_CTL4, value == 2 ? 0 : 1); }
void Zel8TxSetCtl5(Zel8TxUnit *u, int value) { zel8txWr(u, ZEL8TX_REG_CTL5, value == 2 ? 0 : 1); }

void Zel8TxReset(Zel8TxUnit *u) {
  zel8txWr(u, ZEL8TX_REG_RESET, 185);
  tal_microSleepLong(10000);
}

// Stores the figures without touching the card. Ratio words already written were worked out for
// the former clock, so iZel8TxSetFrequency must be called again for each channel in use. Refused
// input leaves both fields unchanged.
tal_status Zel8TxSetClock(Zel8TxUnit *u, float clockMHz, float opAmpFix) {
  // Every frequency and droop step divides by the clock.
  if (!std::isfinite(clockMHz) || clockMHz <= 0 || !std::isfinite(opAmpFix))
    return tal_errno_status_args(EINVAL, 1, "Zel8TxSetClock()");
  u->fClkMHz = clockMHz;
  u->fOpAmpFix = opAmpFix;
  return TAL_SUCCESS;
}

void Zel8TxSetClockBnc(Zel8TxUnit *u, int mode, int divider) {
  // The field holds the divider less one, limited to 0..31: divider 8 with mode 2 writes 7 | 2 <<
  // 8 = 519. A divider of 0 or less acts like 1, and one above 32 like 32.
  uint32_t field = divider <= 0 ? 0 : divider <= 32 ? static_cast<uint32_t>(divider - 1) : 31;
  zel8txWr(u, ZEL8TX_REG_BNC, field | (static_cast<uint32_t>(mode) & 7) << 8);
}

uint32_t iZel8TxIntChannelValue(Zel8TxUnit *u, int index) { return VezIntChannelValue(&u->ints, index); }
uint32_t iZel8TxIntChannelMask(Zel8TxUnit *u, int index) { return VezIntChannelMask(&u->ints, index); }
void Zel8TxIntChannelMode(Zel8TxUnit *u, int index, int modeFlags) { VezIntChannelMode(&u->ints, index, modeFlags); }
int iZel8TxWaitOneInt(Zel8TxUnit *u, int index, uint32_t target) { return iVezWaitOneInt(&u->ints, index, target); }
int iZel8TxWaitForInt(Zel8TxUnit *u, const vezIntRequest *rq, void (*callback)(void *), void *arg) {
  return WaitForInt(&u->ints, rq, callback, arg);
}
void Zel8TxIntChannelCancel(Zel8TxUnit *u, int index) { VezIntChannelCancel(&u->ints, index); }

bool lZel8TxChainPosition(const Zel8TxUnit *u) { return u->lChainPos != 0; }

void Zel8TxSetLinkPosition(Zel8TxUnit *u, bool flag) {
  // The unit mutex is handed to the helper along with the link register, so do not call this with
  // the mutex held.
  VezSetLinkPosition(&u->mutex, vezReg{u->pRegs, ZEL8TX_REG_LINK}, flag);
}

uint32_t iZel8TxGetLinkWord(Zel8TxUnit *u) { return zel8txRd(u, ZEL8TX_REG_LINK); }
