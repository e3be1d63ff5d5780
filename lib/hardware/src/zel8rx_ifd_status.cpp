// ZEL8/Rx IF digitizer status: identity and health from registers 6 and 16,
// temperature polls, downlink error counters, the IFD firmware check, and
// the command FIFO (synthesizer stream, auxiliary clock).
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "vez/pll.h"
#include "vez/zel8rx_ifd.h"

// Turns the IF digitizer's raw register words into the fields of u->ifd and sends it commands
// through one command register. The decode works on the two words alone; pZel8RxIfdStatus reads
// them under unitMutex, decodes into a copy of the record so that temperatures and error totals
// survive, and stores it back. The firmware check starts from such a fresh decode. Temperature
// polls and link counters add to the same record, and on units without the dual IFD they leave the
// card alone.
void Zel8RxIfdDecodeStatus(zel8RxIfdStatus *st, bool newer, uint32_t r6, uint32_t r16) {
  st->lNoPll = 0;
  st->lIfdNormal = 1;
  st->iSerial = st->iRevLetter = st->iRevNum = st->iCode = 0;
  st->iSwitches = 0;
  st->lIfdExtended = 0;
  st->fFullScaleDbm = 6.0f;
  st->lDownlink = (r6 >> 16) & 1;
  st->lUplink = ((r6 >> 23) & 1) & ((r6 >> 16) & 1);
  if (!st->lDownlink) return;
  if (newer) {
    st->lNoPll = (r6 >> 3) & 1;
    st->lIfdNormal = (r6 >> 2) & 1;
    st->iSwitches = static_cast<int32_t>(r6 & 3);
    st->iSerial = static_cast<int32_t>(r16 & 0x3FFF);
    st->iRevNum = static_cast<int32_t>((r16 >> 14) & 7);
    st->iRevLetter = static_cast<int32_t>((r16 >> 20) & 15);
    st->iCode = static_cast<int32_t>(r16 >> 24);
    st->lIfdExtended = 1;
    return;
  }
  // The older IFD sends two status bytes: a PLL byte P (bit 7 set) and a
  // status byte S, or twice the same byte from the oldest IFDs.
  uint32_t b0 = r6 & 0xFF, b1 = (r6 >> 8) & 0xFF;
  uint32_t code;
  if (b0 == b1) {
    st->lIfdNormal = (b1 >> 7) & 1;
    st->iSwitches = static_cast<int32_t>(((b1 >> 5) & 1) | (((b1 >> 6) & 1) << 1));
    code = b1 & 15;
  } else {
    uint32_t p = b0 & 0x80 ? b0 : b1;
    uint32_t s = b0 & 0x80 ? b1 : b0;
    st->lNoPll = (p >> 6) & 1;
    st->lIfdNormal = (s >> 6) & 1;
    st->iSwitches = static_cast<int32_t>((s >> 4) & 3);
    code = s & 15;
  }
  st->iCode = static_cast<int32_t>(code);
  st->iRevNum = 1;
  if (code <= 3) {
    st->fFullScaleDbm = 4.5f;
    st->iRevLetter = 3;
  } else {
    st->fFullScaleDbm = 6.0f;
    st->iRevLetter = 4;
    st->lIfdExtended = 1;
  }
}

zel8RxIfdStatus *pZel8RxIfdStatus(Zel8RxUnit *u) {
  pthread_mutex_lock(&u->unitMutex);
  zel8RxIfdStatus st = u->ifd;
  bool newer = lZel8RxIsDualIfd(u);
  uint32_t r6 = zel8rxRd(u, ZEL8RX_REG_IFD);
  // Register 16 is read just for a newer IFD with its downlink up; in the other cases the decode
  // does not use r16, so 0 will do.
  uint32_t r16 = newer && ((r6 >> 16) & 1) ? zel8rxRd(u, ZEL8RX_REG_IFD_ID) : 0;
  Zel8RxIfdDecodeStatus(&st, newer, r6, r16);
  u->ifd = st;
  pthread_mutex_unlock(&u->unitMutex);
  return &u->ifd;
}

// Which temperature the last request of each unit asked for (true: chassis).
static bool g_askedChassis[2];

// Each call collects the answer to the request of the call before and then asks for the other
// sensor, so a temperature is renewed at every second call. A reading of -128 leaves the old value
// in place, but the request still alternates.
void Zel8RxPollIfd(Zel8RxUnit *u) {
  if (!lZel8RxIsDualIfd(u)) return;
  pthread_mutex_lock(&u->unitMutex);
  bool &chassis = g_askedChassis[u->info.iUnit & 1];
  int8_t t = static_cast<int8_t>(zel8rxRd(u, ZEL8RX_REG_IFD_POLL) & 0xFF);
  if (t != -128) (chassis ? u->ifd.iTempChassis : u->ifd.iTempFpga) = t;
  chassis = !chassis;
  zel8rxWr(u, ZEL8RX_REG_IFD_CMD, chassis ? ZEL8RX_CMD_TEMP_CHASSIS : ZEL8RX_CMD_TEMP_FPGA);
  pthread_mutex_unlock(&u->unitMutex);
}

zel8RxIfdStatus *Zel8RxCountLinkErrors(Zel8RxUnit *u) {
  if (!lZel8RxIsDualIfd(u)) return &u->ifd;
  pthread_mutex_lock(&u->unitMutex);
  uint32_t r = zel8rxRd(u, ZEL8RX_REG_IFD_LINK);
  // Each reading is added as new counts since the last one. The top byte counts as bit errors just
  // when the three link counts are zero: 0x05000000 adds 5 bit errors, while 0x05000100 adds 1 to
  // iLinkErrors[1] and no bit errors.
  for (int i = 0; i < 3; i++) u->ifd.iLinkErrors[i] += static_cast<int32_t>((r >> (8 * i)) & 0xFF);
  if ((r & 0xFFFFFF) == 0) u->ifd.iBitErrors += static_cast<int32_t>(r >> 24);
  pthread_mutex_unlock(&u->unitMutex);
  return &u->ifd;
}

void Zel8RxResetLinkErrors(Zel8RxUnit *u) {
  pthread_mutex_lock(&u->unitMutex);
  // The value is dropped on purpose: the read keeps counts gathered before the reset out of the
  // new totals.
  if (lZel8RxIsDualIfd(u)) zel8rxRd(u, ZEL8RX_REG_IFD_LINK);
  u->ifd.iBitErrors = 0;
  u->ifd.iLinkErrors[0] = u->ifd.iLinkErrors[1] = u->ifd.iLinkErrors[2] = 0;
  u->ifd.iErrorsSince = static_cast<int32_t>(time(nullptr));
  pthread_mutex_unlock(&u->unitMutex);
}

tal_status iZel8RxCheckIfdPatch(Zel8RxUnit *u, char *outFlag) {
  *outFlag = 0;
  if (!lZel8RxIsDualIfd(u)) return TAL_SUCCESS;
  const zel8RxIfdStatus *st = pZel8RxIfdStatus(u);
  // With the downlink down the decode leaves iCode at 0, so this branch is taken then too. The
  // flag is set for this case alone; the patch error below returns with it at 0.
  if (st->iCode != 4) {
    *outFlag = 1;
    char name[32];
    snprintf(name, sizeof name, "zel8ifd-%u", u->info.iUnit);
    return tal_status_args(ZEL8RX_WRONG_FIRMWARE, 4, "%s is V.%d, but V.%d is required", name, st->iCode, 4);
  }
  if (st->iRevLetter == 6 && st->iRevNum <= 1 && u->iRxMode == 3)
    return tal_status_args(ZEL8RX_IFD_PATCH, 1, "DualPol on single Rev.F IFD requires Patch#2");
  return TAL_SUCCESS;
}

static bool cmd_fifo_full(Zel8RxUnit *u) {
  return ZEL8RX_IFD_CMD_FIFO - static_cast<int>(zel8rxRd(u, ZEL8RX_REG_IFD_CMD) & 0xFFFF) < 10;
}

tal_status Zel8RxProgramSynth(Zel8RxUnit *u, int numerator, int denominator, char positiveDeviation) {
  pllSequence seq;
  pllSequenceInit(&seq, numerator, denominator, ZEL8RX_SYNTH_TARGET, positiveDeviation != 0);
  pthread_mutex_lock(&u->unitMutex);
  tal_status st = TAL_SUCCESS;
  for (int step = pllSequenceNext(&seq); step >= 0; step = pllSequenceNext(&seq)) {
    // A timeout drops the rest of the sequence, but steps already written stay sent.
    if (cmd_fifo_full(u) && !lZel8RxPollWhile(u, "IFD command FIFO full", cmd_fifo_full, 100)) {
      st = ZEL8RX_WAIT_TIMEOUT;
      break;
    }
    zel8rxWr(u, ZEL8RX_REG_IFD_CMD, (static_cast<uint32_t>(step) & 7) | ZEL8RX_CMD_SYNTH);
  }
  pthread_mutex_unlock(&u->unitMutex);
  return st;
}

void Zel8RxSetAuxClock(Zel8RxUnit *u, int mode, int divisor) {
  if (!lZel8RxIsDualIfd(u)) return;
  zel8rxWr(u, ZEL8RX_REG_IFD_CMD, ZEL8RX_CMD_AUXCLK);
  // The clamp keeps the value sent in mode 1 between 1 and 127: divisor 10 sends 9, and 500 sends
  // 127.
  zel8rxWr(u, ZEL8RX_REG_IFD_CMD, mode == 1 ? static_cast<uint32_t>(std::clamp(divisor, 2, 128) - 1) : 0);
}
