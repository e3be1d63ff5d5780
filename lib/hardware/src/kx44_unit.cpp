// KX-44 unit record: open and close, board information and firmware, board
// controls, reset, and the card's LCD, interrupt channels, serializer and
// link register reached through the vez driver functions.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tal/timer.h"
#include "vez/kx44.h"

// Kx44Open hands out pointers into this table, so a unit has one record and the pointer's target
// is wiped by Kx44Close.
static Kx44Unit g_units[KX44_UNITS];

// Also used by Kx44Open to clean up a half-opened unit, hence the test of pRegs. Clearing the
// record resets lOpen, which lets the unit be opened again; iFd becomes -1 because 0 is a valid
// descriptor.
tal_status Kx44Close(Kx44Unit *u) {
  tal_status st = TAL_SUCCESS;
  if (u->pRegs) st = VezUnmapDevice(u->pRegs, u->iMapBytes, u->iFd);
  memset(static_cast<void *>(u), 0, sizeof *u);
  u->iFd = -1;
  return st;
}

// Must run after the mapping, since the blocks copy pRegs and iFd. The LCD block also points at
// the mutex and name inside the record, so the record must stay where it is.
static void fill_blocks(Kx44Unit *u) {
  static const uint32_t kMasks[3] = {0xFFFFF, 0xFFFF, 0xFFFF};
  for (int j = 0; j < 3; j++) {
    // The three interrupt channels are consecutive words; the first counts 20 bits, the other two
    // 16.
    u->ints.pReg[j] = vezReg{u->pRegs, KX44_REG_CHAN0 + static_cast<uint32_t>(j)};
    u->ints.iBit[j] = j;
    u->ints.iMask[j] = kMasks[j];
    u->ints.lCancel[j].store(0);
  }
  u->ints.iFd = u->iFd;
  u->ints.iCount = 3;
  u->lcd = vezLcdPanel{&u->cardMutex, {u->pRegs, KX44_REG_LCD_STATUS}, {u->pRegs, KX44_REG_LCD_DATA}, u->sName, 0, 1};
  u->ser = VezSerializer{0, {u->pRegs, KX44_REG_SER_CTL}, {u->pRegs, KX44_REG_SER_DATA},
                         static_cast<int32_t>(KX44_REG_SER_CTL * 4), static_cast<int32_t>(KX44_REG_SER_DATA * 4), 3,
                         u->iFd};
}

// Refuses a number out of range or a unit already open without touching its record. Option bit 0
// demands interface 1, bit 1 records the chain position; the exclusive and takeover options go on
// to the mapping. The status is set on every path.
Kx44Unit *Kx44Open(int unit, int options, tal_status *status) {
  if (unit < 0 || unit >= KX44_UNITS || g_units[unit].lOpen) {
    *status = tal_status_args(KX44_BAD_UNIT, 2, "KX44 Unit %d", unit);
    return nullptr;
  }
  Kx44Unit *u = &g_units[unit];
  memset(static_cast<void *>(u), 0, sizeof *u);
  u->iFd = -1;
  snprintf(u->sName, sizeof u->sName, "kx44-%d", unit);
  char path[96];
  snprintf(path, sizeof path, "%s/%s", VEZ_DEV_DIR, u->sName);
  tal_status st = iVezMapDeviceAs(path, KX44_REG_WORDS, options & (VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER), &u->pRegs,
                                  &u->iMapBytes, &u->iFd);
  // Each step runs only if the one before succeeded, so st keeps the first failure.
  if (st == TAL_SUCCESS) st = vezGetBoardInfo(u->iFd, &u->info);
  if (st == TAL_SUCCESS && (options & 1) && u->info.iInterface != 1)
    st = tal_status_args(KX44_WRONG_INTERFACE, 1, u->sName);
  if (st != TAL_SUCCESS) {
    // The result of the close is dropped so that the caller gets the reason the open failed.
    Kx44Close(u);
    *status = st;
    return nullptr;
  }
  pthread_mutex_init(&u->cardMutex, nullptr);
  fill_blocks(u);
  u->lOpen = 1;
  u->lChainPos = (options & 2) ? 1 : 0;
  pthread_mutex_init(&u->ctlMutex, nullptr);
  pthread_mutex_init(&u->spareMutex, nullptr);
  *status = TAL_SUCCESS;
  return u;
}

// Kx44Open does not make this check; a caller that depends on the firmware version has to ask for
// it.
tal_status iKx44CheckFirmware(Kx44Unit *u) { return iVezCheckFirmware(&u->info, KX44_FIRMWARE); }

// Asks the driver again and leaves the copy in u->info, taken at open, as it was.
tal_status Kx44GetBoardInfo(Kx44Unit *u, vezBoardInfo *info) { return vezGetBoardInfo(u->iFd, info); }

// Board controls 3, 4, 5 take a setting value: word 3 is 2 for 0, 0 for 2,
// 1 otherwise; words 4 and 5 are 0 for 2, 1 otherwise.
void Kx44SetCtl3(Kx44Unit *u, int value) { kx44Wr(u, KX44_REG_CTL3, value == 0 ? 2 : value == 2 ? 0 : 1); }
void Kx44SetCtl4(Kx44Unit *u, int value) { kx44Wr(u, KX44_REG_CTL4, value == 2 ? 0 : 1); }
void Kx44SetCtl5(Kx44Unit *u, int value) { kx44Wr(u, KX44_REG_CTL5, value == 2 ? 0 : 1); }

// The driver takes the LED state as a value 0..3, as the card-port tool
// passes it; a value outside that range is refused by the driver (EINVAL).
void Kx44BootLED(Kx44Unit *u, int value) {
  // The cast through 32 bits keeps a negative value from being sign-extended: -1 is passed as
  // 0xFFFFFFFF. A failure is reported but not returned to the caller.
  if (vez_ioctl(u->iFd, RDAIOC_BOOTLED, static_cast<uintptr_t>(static_cast<uint32_t>(value))) < 0)
    tal_report_status(tal_errno_status_args(errno, 1, "Kx44BootLED()"), 0);
}

// The reset clears the card's write-only words, so the caches follow; the
// line-mode table and the parallel output mask stay (the lineplan engine
// writes them again).
void Kx44Reset(Kx44Unit *u, bool keepQuiet) {
  kx44Wr(u, KX44_REG_RESET, KX44_RESET_CODE);
  tal_microSleepLong(10000);
  pthread_mutex_lock(&u->ctlMutex);
  // A stale cache would bring old bits back with the next change: were iCtl27 still 0x100,
  // Kx44SetTriggerSources would write the phase line on again.
  u->iCtl42 = u->iCtl43 = u->iCtl29 = u->iCtl28 = u->iCtl27 = 0;
  pthread_mutex_unlock(&u->ctlMutex);
  if (!keepQuiet) kx44Wr(u, KX44_REG_LCD_STATUS, 512);
}

// True means the mirror test failed, which is how iKx44RunDiags takes it; out receives the two
// words shown in its report.
bool lKx44BusMirrorTest(Kx44Unit *u, uint32_t out[2]) {
  return lVezBusMirrorTest(vezReg{u->pRegs, KX44_REG_MIRROR}, out);
}

// This and the wrappers below work on the blocks filled in by Kx44Open, so they need an open unit.
tal_status Kx44LcdWrite(Kx44Unit *u, int line, bool wait, const char *text) {
  return VezLcdWrite(&u->lcd, line, wait, text);
}
int iKx44LcdFifoSpace(Kx44Unit *u) { return iVezLcdFifoSpace(&u->lcd); }
int iKx44LcdKey(Kx44Unit *u) { return iVezLcdKey(&u->lcd); }

uint32_t iKx44IntChannelValue(Kx44Unit *u, int index) { return VezIntChannelValue(&u->ints, index); }
uint32_t iKx44IntChannelMask(Kx44Unit *u, int index) { return VezIntChannelMask(&u->ints, index); }
void Kx44IntChannelMode(Kx44Unit *u, int index, int modeFlags) { VezIntChannelMode(&u->ints, index, modeFlags); }
int iKx44WaitOneInt(Kx44Unit *u, int index, uint32_t target) { return iVezWaitOneInt(&u->ints, index, target); }
int iKx44WaitForInt(Kx44Unit *u, const vezIntRequest *rq, void (*callback)(void *), void *arg) {
  return WaitForInt(&u->ints, rq, callback, arg);
}
void Kx44IntChannelCancel(Kx44Unit *u, int index) { VezIntChannelCancel(&u->ints, index); }

tal_status iKx44SerializerConfigUnit(Kx44Unit *u, const uint8_t *ttySetup) {
  return iKx44SerializerConfig(&u->ser, ttySetup);
}
void Kx44SerializerWrite(Kx44Unit *u, const uint8_t *bytes, int count) { VezSerializerWrite(&u->ser, bytes, count); }
int Kx44SerializerRead(Kx44Unit *u, uint8_t *buffer, int size) { return VezSerializerRead(&u->ser, buffer, size); }
// The last argument selects the direction: 1 for received bytes, 0 for bytes waiting to be sent.
int iKx44SerializerQueued(Kx44Unit *u) { return VezSerializerQueued(&u->ser, 1); }
int iKx44SerializerTxQueued(Kx44Unit *u) { return VezSerializerQueued(&u->ser, 0); }
// Only stores the two bits in the serializer block; no register is written here.
void Kx44SetSerialLines(Kx44Unit *u, int flags) { u->ser.iLineBits = static_cast<uint32_t>(flags & 3); }

// Returns the option given at open, not a state read from the card; Kx44SetLinkPosition does not
// change it.
bool lKx44ChainPosition(const Kx44Unit *u) { return u->lChainPos != 0; }
void Kx44SetLinkPosition(Kx44Unit *u, bool flag) {
  // Passes ctlMutex along so that the link register is changed under the same lock as the other
  // control words.
  VezSetLinkPosition(&u->ctlMutex, vezReg{u->pRegs, KX44_REG_LINK}, flag);
}
uint32_t iKx44GetLinkWord(Kx44Unit *u) { return kx44Rd(u, KX44_REG_LINK); }
