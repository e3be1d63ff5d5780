// ZEL8/Rx unit record: open and close, the two card kinds and their figures,
// receiver modes, firmware check, board control words and reset.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tal/timer.h"
#include "tal/timerec.h"
#include "vez/zel8rx.h"

// Keeps the state of two receiver units in static records, which Zel8RxOpen fills and Zel8RxClose
// wipes. Opening maps the register node first, because the board information read through its
// descriptor decides how much memory the later nodes map. The revision index in that information
// also sets the number of IFDs, from which the channel count, the sample rate and the allowed
// receiver modes follow. The other calls work on an opened record and reach the card through its
// register window or descriptor.
static Zel8RxUnit g_units[2];

// A null unit counts as the single-IFD kind, so iZel8RxNumIfd gives 1 for it.
bool lZel8RxIsDualIfd(const Zel8RxUnit *u) { return u && u->info.iRevIndex > 2; }
int iZel8RxMemAWords(const Zel8RxUnit *u) { return lZel8RxIsDualIfd(u) ? 0x100000 : 0x80000; }
int iZel8RxMemBWords(const Zel8RxUnit *u) { return iZel8RxMemAWords(u); }
int iZel8RxNumIfd(const Zel8RxUnit *u) { return lZel8RxIsDualIfd(u) ? 2 : 1; }

// On a dual card modes 3 to 5 give each IFD its own channel: mode 4 yields 2 / 1 = 2 channels,
// mode 0 yields 2 / 2 = 1. The result is 1 or 2, so iZel8RxNumChannels can divide by it.
int iZel8RxIfdPerChannel(const Zel8RxUnit *u) {
  if (!lZel8RxIsDualIfd(u)) return 1;
  return u->iRxMode >= 3 && u->iRxMode <= 5 ? 1 : 2;
}

int iZel8RxNumChannels(const Zel8RxUnit *u) { return iZel8RxNumIfd(u) / iZel8RxIfdPerChannel(u); }
float fZel8RxClockMHz(const Zel8RxUnit *u) { return u->fSyClkMHz; }
float fZel8RxSampleRate(const Zel8RxUnit *u) { return u->fSampleRateMHz; }
float fZel8RxAqClkMHz(const Zel8RxUnit *u) { return u->fAqClkMHz; }
bool lZel8RxIsSecondary(const Zel8RxUnit *u) { return u->lSecondary != 0; }
int iZel8RxGetRxMode(const Zel8RxUnit *u) { return u->iRxMode; }

const char *sZel8RxModeName(int mode) {
  static const char *const kNames[] = {"Standard single channel",     "Dual Pol on two frequencies",
                                       "Dual Pol on separate IFDs",   "Dual Pol on single IFD",
                                       "Extra wide dynamic range",    "Extra long/fast FIR filters"};
  return mode >= 0 && mode <= 5 ? kNames[mode] : "???";
}

// The mode is stored before the rate is worked out because iZel8RxNumChannels reads it. A dual
// card at 71.95 MHz gets 71.95 / 2 = 35.975 in mode 3 and the full 71.95 in mode 0. A refused mode
// leaves both mode and rate as they were.
tal_status iZel8RxSetRxMode(Zel8RxUnit *u, int mode) {
  if (mode < 0 || mode > 5 || (mode >= 3 && !lZel8RxIsDualIfd(u))) return ZEL8RX_BAD_RXMODE;
  u->iRxMode = mode;
  u->fSampleRateMHz = u->fSyClkMHz / static_cast<float>(iZel8RxNumChannels(u));
  return TAL_SUCCESS;
}

tal_status iZel8RxCheckFirmware(Zel8RxUnit *u) {
  bool newer = lZel8RxIsDualIfd(u);
  tal_status st = iVezCheckFirmware(&u->info, newer ? 6 : 20);
  if (st != TAL_SUCCESS || !newer) return st;
  // The block count sits in bits 12 to 15, so a register value of 0xC000 gives 12 and passes.
  int blocks = static_cast<int>((zel8rxRd(u, ZEL8RX_REG_DSP) >> 12) & 15);
  if (blocks == 12) return TAL_SUCCESS;
  return tal_status_args(ZEL8RX_WRONG_FIRMWARE, 4, "%s uses %d DSP blocks but code expects %d", u->info.sName,
                         blocks, 12);
}

// Also cleans up after an open that failed halfway, so a mapping is released just when its pointer
// is set. Index 0, whose descriptor serves the ioctl calls, goes last. Wiping the record clears
// lOpen, which frees the slot for the next open, and a second close finds nothing left to release.
void Zel8RxClose(Zel8RxUnit *u) {
  if (u->iReclaimFd1 > 0) vez_close(u->iReclaimFd1 - 1);
  for (int i = 3; i >= 0; i--)
    if (u->pMap[i]) VezUnmapDevice(u->pMap[i], static_cast<int32_t>(u->iMapBytes[i]), u->iMapFd[i]);
  free(u->pLog);
  memset(static_cast<void *>(u), 0, sizeof *u);
}

static tal_status map_node(Zel8RxUnit *u, int k, const char *suffix, int words, int options = 0) {
  char path[96];
  snprintf(path, sizeof path, "%s/%s%s", VEZ_DEV_DIR, u->sName, suffix);
  int32_t bytes = 0, fd = -1;
  tal_status st = iVezMapDeviceAs(path, words, options, &u->pMap[k], &bytes, &fd);
  u->iMapBytes[k] = static_cast<uint32_t>(bytes);
  u->iMapFd[k] = fd;
  return st;
}

static void init_mutex(pthread_mutex_t *m) { pthread_mutex_init(m, nullptr); }

Zel8RxUnit *Zel8RxOpen(uint32_t unit, int flags, tal_status *status) {
  // The argument is unsigned, so a negative number from a caller turns into a large one and is
  // refused here too.
  if (unit > 1 || g_units[unit].lOpen) {
    *status = tal_status_args(ZEL8RX_BAD_UNIT, 2, "ZEL8/Rx Unit %d", static_cast<int>(unit));
    return nullptr;
  }
  Zel8RxUnit *u = &g_units[unit];
  memset(static_cast<void *>(u), 0, sizeof *u);
  for (int32_t &fd : u->iMapFd) fd = -1;
  snprintf(u->sName, sizeof u->sName, "zel8rx-%d", static_cast<int>(unit));
  tal_status st = map_node(u, ZEL8RX_MAP_REGS, "", 64, flags & (VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER));
  if (st == TAL_SUCCESS) st = vezGetBoardInfo(u->iMapFd[0], &u->info);
  // Must follow the board information, since the size depends on iRevIndex: 0x100000 words on a
  // dual card, 0x80000 otherwise. Before that read the wiped record would pass for a single-IFD
  // card.
  if (st == TAL_SUCCESS) st = map_node(u, ZEL8RX_MAP_MEMA, "-1", iZel8RxMemAWords(u));
  if (st == TAL_SUCCESS) st = map_node(u, ZEL8RX_MAP_MEMB, "-2", iZel8RxMemBWords(u));
  if (st == TAL_SUCCESS) st = map_node(u, ZEL8RX_MAP_DMA, "-6", static_cast<int>(ZEL8RX_DMA_WORDS));
  if (st == TAL_SUCCESS && (flags & 1) && u->info.iInterface != 1)
    st = tal_status_args(ZEL8RX_WRONG_INTERFACE, 1, u->sName);
  int32_t granule = 0;
  if (st == TAL_SUCCESS && vez_ioctl(u->iMapFd[0], RDAIOC_DMASIZE, reinterpret_cast<uintptr_t>(&granule)) < 0)
    st = tal_errno_status_args(errno, 1, "Zel8RxOpen()");
  // A granule that is not a power of two of at least a word would break
  // every rounding of DMA lengths and offsets.
  if (st == TAL_SUCCESS && (granule < 4 || (granule & (granule - 1))))
    st = tal_errno_status_args(EINVAL, 1, "Zel8RxOpen()");
  if (st != TAL_SUCCESS) {
    Zel8RxClose(u);
    *status = st;
    return nullptr;
  }
  u->pMemA = vez_words(u->pMap[ZEL8RX_MAP_MEMA]);
  u->pMemB = vez_words(u->pMap[ZEL8RX_MAP_MEMB]);
  u->pDmaBuf = vez_words(u->pMap[ZEL8RX_MAP_DMA]);
  u->iDmaBytes = granule;
  // A granule of 4096 bytes gives 1024 - 1 = 1023. The mask form relies on the power of two
  // checked above.
  u->iDmaWordMask = granule / 4 - 1;
  u->lOpen = 1;
  u->lSecondary = (flags & 2) ? 1 : 0;
  u->iCalIndex = -1;
  u->ifd.iTempChassis = u->ifd.iTempFpga = static_cast<int32_t>(0x80000000u);
  u->ifd.iErrorsSince = static_cast<int32_t>(time(nullptr));
  for (pthread_mutex_t *m : {&u->unitMutex, &u->acqMutex, &u->dmaMutex, &u->burstMutex, &u->logMutex, &u->lcdMutex})
    init_mutex(m);
  u->iBankCur = 0;
  u->lTagOn = 0;
  u->iTagChangeMs = GetTimeMs();
  u->lcd = vezLcdPanel{&u->lcdMutex, {u->pMap[0], ZEL8RX_REG_LCD_STATUS}, {u->pMap[0], ZEL8RX_REG_LCD_DATA},
                       u->sName, 0, 1};
  static const uint32_t kMasks[3] = {0xFFFFFF, 0xFFF, 0xFFF};
  for (int j = 0; j < 3; j++) {
    u->ints.pReg[j] = vezReg{u->pMap[0], ZEL8RX_REG_CHAN0 + static_cast<uint32_t>(j)};
    u->ints.iBit[j] = 3 + j;
    u->ints.iMask[j] = kMasks[j];
    u->ints.lCancel[j].store(0);
  }
  u->ints.iFd = u->iMapFd[0];
  u->ints.iCount = 3;
  u->iRxMode = 0;
  u->fAqClkMHz = 35.975f;
  // Gives 71.95 on a dual card and 35.975 otherwise. The sample rate equals the clock because mode
  // 0 has a single channel on both kinds.
  u->fSyClkMHz = u->fSampleRateMHz = 35.975f * static_cast<float>(iZel8RxNumIfd(u));
  u->ifPhase[0] = {1, 0};
  u->ifPhase[1] = {1, 0};
  u->ifd.fDelayUs = lZel8RxIsDualIfd(u) ? 0.47f : 0.58f;
  u->ifd.fJitterUs = 0.014f;
  *status = TAL_SUCCESS;
  return u;
}

static tal_status reclaimLocked(Zel8RxUnit *u);

tal_status iZel8RxReclaim(Zel8RxUnit *u) {
  // Called from more than one thread (the card restart, the watchdog).
  static pthread_mutex_t reclaimMutex = PTHREAD_MUTEX_INITIALIZER;
  // One mutex serves both units, so their reclaims also wait for each other.
  pthread_mutex_lock(&reclaimMutex);
  const tal_status st = reclaimLocked(u);
  pthread_mutex_unlock(&reclaimMutex);
  return st;
}

static tal_status reclaimLocked(Zel8RxUnit *u) {
  char path[96];
  snprintf(path, sizeof path, "%s/%s", VEZ_DEV_DIR, u->sName);
  int pid = 0;
  // When this process already holds the node there is nothing to win back, and the descriptors
  // stay as they are.
  if (vez_holder(path, &pid, nullptr, 0) && pid == static_cast<int>(getpid())) return TAL_SUCCESS;
  int32_t fd = -1;
  vezWin *win = nullptr;
  int32_t bytes = 0;
  // An exclusive open of the register node (its window is not needed).
  tal_status st = iVezMapDeviceAs(path, 1, VEZ_OPEN_EXCLUSIVE, &win, &bytes, &fd);
  if (st != TAL_SUCCESS) return st;
  // Unmapping the window leaves the descriptor open; it is kept until the next successful reclaim
  // or Zel8RxClose.
  vez_unmap(win);
  // The former descriptor is closed after the new open has succeeded, so a failed attempt does not
  // lose it. The field holds the descriptor plus one, which lets the zero of a wiped record mean
  // none.
  if (u->iReclaimFd1 > 0) vez_close(u->iReclaimFd1 - 1);
  u->iReclaimFd1 = fd + 1;
  return TAL_SUCCESS;
}

uint32_t iZel8RxTakeovers(Zel8RxUnit *u) {
  uint32_t n = 0;
  // A failed call also reports 0, so callers cannot tell it from a count of zero.
  if (vez_ioctl(u->iMapFd[0], RDAIOC_TAKEOVERS, reinterpret_cast<uintptr_t>(&n)) < 0) return 0;
  return n;
}

// The buffer must have room for a whole vezBoardInfo.
tal_status Zel8RxGetBoardInfo(Zel8RxUnit *u, void *buffer56) {
  return vezGetBoardInfo(u->iMapFd[0], static_cast<vezBoardInfo *>(buffer56));
}

// Control words 3 and 5 take 2 for state 0, 0 for state 2, else 1; word 4
// takes 0 for state 2, else 1.
void Zel8RxSetCtl3(Zel8RxUnit *u, int state) { zel8rxWr(u, ZEL8RX_REG_CTL3, state == 0 ? 2 : state == 2 ? 0 : 1); }
void Zel8RxSetCtl4(Zel8RxUnit *u, int state) { zel8rxWr(u, ZEL8RX_REG_CTL4, state == 2 ? 0 : 1); }
void Zel8RxSetCtl5(Zel8RxUnit *u, int state) { zel8rxWr(u, ZEL8RX_REG_CTL5, state == 0 ? 2 : state == 2 ? 0 : 1); }

void Zel8RxReset(Zel8RxUnit *u, char stayInReset) {
  zel8rxWr(u, ZEL8RX_REG_RESET, 185);
  tal_microSleepLong(10000);
  // With stayInReset nonzero this write is skipped and the card is left as the reset write and the
  // pause left it.
  if (!stayInReset) zel8rxWr(u, ZEL8RX_REG_LCD_STATUS, 512);
}
