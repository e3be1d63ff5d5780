// Lineplan backpanel hookups: what "Direct", "KX44CP", "KOR88D", "ZEL88D"
// and "TDWRV1" assign on a KX-44 card, in the order they assign it.
#include <cstring>

#include "vez/kx44_panel.h"
#include "vez/lineplan_engine.h"

// Pair p takes io[p]. The phase option comes first and may already have made pairs 4 to 11 fixed
// drivers. If the unit refuses a mode for a pair, lplLinePair() complains and adds no remaps for
// it.
void lplHookupDirect(Kx44Unit *u, lplCard *card, const lplKx44Assembly *opt) {
  lplTxPhaseLines(u, card, opt->TxPhaseLines);
  for (int p = 0; p < KX44_PAIRS; p++) lplLinePair(u, card, p, &opt->io[p]);
  const char *const trig[4] = {opt->Trig0, opt->Trig1, opt->Trig2, opt->Trig3};
  lplTriggerDrivers(u, card, trig);
  // Positions 352 and 353 are bits 0 and 1 of control word 11, the relay word.
  lplControlOnly(card, opt->Relay1, 352);
  lplControlOnly(card, opt->Relay2, 353);
  lplTtyLines(card, opt->TTY0_Tx, opt->TTY0_Rx, opt->TTY1_Tx, opt->TTY1_Rx);
  lplBoardToBoard(u, card, &opt->TxB2B, &opt->RxB2B);
  lplSharedStsModel(u, card, opt->SharedStsModel);
  lplSerial0(u, card, opt->ioSerial0_TxRx);
}

// The five DB25 connectors in parallel-word order J1, J4, J7, J2, J5.
static void connectors(Kx44Unit *u, lplCard *card, const lplCpDb25GpTTL &j1, const lplCpDb25GpTTL &j4,
                       const lplCpDb25GpTTL &j7, const lplCpDb25GpTTL &j2, const lplCpDb25GpTTL &j5) {
  // The array index is the parallel word, not the connector number: J2 is word 3, so its pins take
  // positions 96 to 115.
  const lplCpDb25GpTTL *conn[KX44_PARALLEL_WORDS] = {&j1, &j4, &j7, &j2, &j5};
  for (int w = 0; w < KX44_PARALLEL_WORDS; w++) lplDb25(u, card, w, conn[w]);
}

void lplHookupCp(Kx44Unit *u, lplCard *card, const lplCpAssembly *opt) {
  lplPanelLink(u);
  lplTxPhaseLines(u, card, opt->TxPhaseLines);
  connectors(u, card, opt->J1, opt->J4, opt->J7, opt->J2, opt->J5);
  const lplIoLinePair *j3[8] = {&opt->J3_01_14, &opt->J3_02_15, &opt->J3_03_16, &opt->J3_04_17,
                                &opt->J3_05_18, &opt->J3_06_19, &opt->J3_07_20, &opt->J3_08_21};
  // J3 covers pairs 4 to 11, and J9 below continues with pairs 12 to 18.
  for (int i = 0; i < 8; i++) lplLinePair(u, card, 4 + i, j3[i]);
  const lplIoLinePair *j9[7] = {&opt->J9_01_14, &opt->J9_02_15, &opt->J9_03_16, &opt->J9_04_17,
                                &opt->J9_05_18, &opt->J9_06_19, &opt->J9_07_20};
  for (int i = 0; i < 7; i++) lplLinePair(u, card, 12 + i, j9[i]);
  lplJ3Chips(u, card, opt->J3_09_22, opt->J3_10_23);
  const char *const relays[7] = {opt->J6_IntRelay1, opt->J6_IntRelay2, opt->J6_IntRelay3, opt->J6_ExtRelay1,
                                 opt->J6_ExtRelay2, opt->J6_ExtRelay3, opt->J6_ExtRelay4};
  // The panel outputs share control word 7: relays take bits 0 to 6 (224 to 230), J13 bits 7 and
  // 8, J16 bits 9 and 10, and the J3 chips bits 11 and 12 when they drive.
  for (int i = 0; i < 7; i++) lplControlOnly(card, relays[i], 224 + i);
  lplAssignComplementary(card, opt->J13_BNC, 231, 232);
  lplAssignComplementary(card, opt->J16_BNC, 233, 234);
  // Order matters: lplTriggerDrivers() accepts different direct sources at each index.
  const char *const trig[4] = {opt->J14_BNC, opt->J15_BNC, opt->J17_BNC, opt->J18_BNC};
  lplTriggerDrivers(u, card, trig);
  lplControlOnly(card, opt->Relay1, 352);
  lplControlOnly(card, opt->Relay2, 353);
  lplTtyLines(card, opt->TTY0_Tx, opt->TTY0_Rx, opt->TTY1_Tx, opt->TTY1_Rx);
  lplSharedStsModel(u, card, opt->SharedStsModel);
  lplSerial0(u, card, opt->ioSerial0_TxRx);
}

// The fixed modes cover pairs 0 to 5 and 9 to 19, leaving exactly 6, 7 and 8 for the configurable
// spares. A refused mode is reported inside lplFixedLines() and the remaining steps still run.
void lplHookupZel88d(Kx44Unit *u, lplCard *card, const lplZel88dAssembly *opt) {
  lplFixedLines(u, KX44_RS422_DRIVER, 0, 0, 2);
  lplFixedLines(u, KX44_RS422_DRIVER, 0, 4, 2);
  lplFixedLines(u, KX44_RS422_DRIVER, 0, 9, 10);
  lplFixedLines(u, KX44_RS422_RECEIVER, 4, 2, 2);
  lplFixedLines(u, KX44_RS422_RECEIVER, 1, 19, 1);
  lplLinePair(u, card, 6, &opt->spare1);
  lplLinePair(u, card, 7, &opt->spare2);
  lplLinePair(u, card, 8, &opt->spare3);
  Kx44ClearFields(u, true);
}

void lplHookupKor88d(Kx44Unit *u, lplCard *card, const lplKor88dAssembly *opt) {
  lplPanelLink(u);
  struct {
    int pair;
    // The negative line comes first in each row: for pair 18, dauOkay_ goes to position 210 and
    // dcuOkay_ to 178. Both signals of a row must have the same direction, or lplLinePair() drops
    // the negative one.
    const char *neg, *pos;
  } const ttl[] = {
      {18, opt->dauOkay_, opt->dcuOkay_},         {17, opt->korGoLed_, opt->phmodFail},
      {11, opt->chanFail, opt->opFreqRefFl},      {10, opt->cohoRefFail, opt->driveSig40dB},
      {9, opt->driveSig32dB, opt->driveSig16dB},  {8, opt->driveSig8dB, opt->driveSig4dB},
      {7, opt->driveSig2dB, opt->driveSig1dB},    {6, opt->noiseCtrlIn, opt->p5Ion},
      {5, opt->shortBeamPulse, opt->shortRFPulse}, {4, opt->drSigBit4, opt->drSigBit3},
      {3, opt->drSigBit2, opt->drSigBit1},        {2, opt->drSigPos4, opt->drSigPos3},
      {1, opt->drSigPos2, opt->drSigPos1},        {0, opt->analogMux0, opt->analogMux1},
  };
  for (const auto &t : ttl) {
    // Zeroed, so lRS422 and iTerm are 0 and the pair becomes plain TTL with option 0.
    lplIoLinePair lp{};
    // Copies the full width of pinPos, so the source field must be at least that long.
    memcpy(lp.pinPos, t.pos, sizeof lp.pinPos);
    memcpy(lp.pinNeg, t.neg, sizeof lp.pinNeg);
    lplLinePair(u, card, t.pair, &lp);
  }
  const lplIoLinePair *spare[5] = {&opt->spare1, &opt->spare2, &opt->spare3, &opt->spare4, &opt->spare5};
  // Fills the gap the table leaves, pairs 12 to 16. These entries come from the configuration
  // whole, so they keep their own RS-422 and termination settings.
  for (int i = 0; i < 5; i++) lplLinePair(u, card, 12 + i, spare[i]);
  lplBoardToBoard(u, card, &opt->TxB2B, &opt->RxB2B);
}

void lplHookupTdwrV1(Kx44Unit *u, lplCard *card, const lplTdwrV1Assembly *opt) {
  lplPanelLink(u);
  lplFixedLines(u, KX44_RS422_DRIVER, 0, 12, 7);
  // The serializer: 9600 baud, no parity, output only.
  Kx44SetSerialLines(u, 3);
  uint8_t tty[VEZ_TTY_SETUP_BYTES] = {};
  int32_t baud = 9600;
  // The rate occupies bytes 160 to 163 in native byte order; memcpy avoids assuming that the byte
  // buffer is aligned for an int32_t.
  memcpy(tty + 160, &baud, sizeof baud);
  tty[164] = 0;
  tty[169] = 1;
  tal_status st = iKx44SerializerConfigUnit(u, tty);
  // A refused serializer setup is counted, but the rest of the card is still hooked up.
  if (st != TAL_SUCCESS) lplComplainStatus(st);
  // Takes pairs 8 and 9, which is why the J3 assignments below go from pairs 4 to 7 straight to 10
  // and 11.
  lplFixedLines(u, KX44_RS422_RECEIVER, 4, 8, 2);  // ARP/ACP on J3_05_18 and J3_06_19
  // The literal always selects model 1 and adds two extra status lines, with no option read from
  // the configuration.
  lplSharedStsModel(u, card, "OSK/VR-TDWR-V1");
  connectors(u, card, opt->J1, opt->J4, opt->J7, opt->J2, opt->J5);
  const lplIoLinePair *j3[4] = {&opt->J3_01_14, &opt->J3_02_15, &opt->J3_03_16, &opt->J3_04_17};
  for (int i = 0; i < 4; i++) lplLinePair(u, card, 4 + i, j3[i]);
  lplLinePair(u, card, 10, &opt->J3_07_20);
  lplLinePair(u, card, 11, &opt->J3_08_21);
  lplJ3Chips(u, card, opt->J3_09_22, opt->J3_10_23);
  const char *const trig[4] = {opt->J14_BNC, opt->J15_BNC, opt->J17_BNC, opt->J18_BNC};
  lplTriggerDrivers(u, card, trig);
  Kx44SetCtl43(u, true);
}
