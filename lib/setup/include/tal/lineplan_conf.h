// Lineplan configuration (lineplan.conf): per KX-44 card slot the backpanel
// type and the signal on every pin, and the ORDA panel tester settings, with
// their descriptor family (lim_desc_lpl).
#pragma once

#include <cstdint>

#include "tal/setup.h"

constexpr int LPL_SIGNAL_SIZE = 24;  // a signal name, "" for an unused pin
using lplSignal = char[LPL_SIGNAL_SIZE];

// One general-purpose line pair: one RS-422 line (signal in pinPos) or two
// single-ended lines.
struct lplIoLinePair {
  uint8_t lRS422;
  int8_t iTerm;        // termination: -1, 0, 1
  lplSignal pinPos;
  lplSignal pinNeg;
};

// The twenty TTL/CMOS pins of one DB-25 connector.
struct lplCpDb25GpTTL {
  lplSignal pin01, pin02, pin03, pin04, pin05, pin06, pin07, pin08, pin09, pin10;
  lplSignal pin11, pin12, pin13, pin14, pin15, pin16, pin17, pin18, pin19, pin20;
};

// Eight board-to-board serial bits.
struct lplB2B {
  lplSignal bit00, bit01, bit02, bit03, bit04, bit05, bit06, bit07;
};

// Standard KX44-CP connector panel (Opt.Cp).
struct lplCpAssembly {
  lplCpDb25GpTTL J1, J2, J4, J5, J7;
  lplIoLinePair J3_01_14, J3_02_15, J3_03_16, J3_04_17, J3_05_18, J3_06_19, J3_07_20, J3_08_21;
  lplSignal J3_09_22;
  lplSignal J3_10_23;
  lplIoLinePair J9_01_14, J9_02_15, J9_03_16, J9_04_17, J9_05_18, J9_06_19, J9_07_20;
  lplSignal TxPhaseLines;
  lplSignal SharedStsModel;
  lplSignal ioSerial0_TxRx;
  lplSignal J6_IntRelay1, J6_IntRelay2, J6_IntRelay3;
  lplSignal J6_ExtRelay1, J6_ExtRelay2, J6_ExtRelay3, J6_ExtRelay4;
  lplSignal J13_BNC, J16_BNC, J14_BNC, J15_BNC, J17_BNC, J18_BNC;
  lplSignal TTY0_Tx, TTY1_Tx, TTY0_Rx, TTY1_Rx;
  lplSignal Relay1, Relay2;
};

// The KX-44 connector used directly (Opt.Io).
struct lplKx44Assembly {
  lplIoLinePair io[20];
  lplSignal TxPhaseLines;
  lplSignal SharedStsModel;
  lplSignal ioSerial0_TxRx;
  lplSignal Relay1, Relay2;
  lplSignal TTY0_Tx, TTY1_Tx, TTY0_Rx, TTY1_Rx;
  lplSignal Trig0, Trig1, Trig2, Trig3;
  lplB2B TxB2B;
  lplB2B RxB2B;
};

// KOR8 portion of the WSR-88D panel (Opt.Kor88d); the file order differs
// from this memory order.
struct lplKor88dAssembly {
  lplSignal phmodFail, chanFail, opFreqRefFl, cohoRefFail;
  lplSignal dauOkay_, dcuOkay_;
  lplSignal analogMux0, analogMux1;
  lplSignal driveSig32dB, driveSig40dB, driveSig8dB, driveSig16dB, driveSig2dB, driveSig4dB;
  lplSignal noiseCtrlIn;
  lplSignal driveSig1dB;
  lplSignal korGoLed_;
  lplSignal p5Ion, shortBeamPulse, shortRFPulse;
  lplSignal drSigBit4, drSigPos4, drSigBit3, drSigPos3, drSigBit2, drSigPos2, drSigBit1, drSigPos1;
  lplIoLinePair spare1, spare2, spare3, spare4, spare5;
  lplB2B TxB2B;
  lplB2B RxB2B;
};

// ZEL8 portion of the WSR-88D panel (Opt.Zel88d).
struct lplZel88dAssembly {
  lplIoLinePair spare1, spare2, spare3;
};

// OSK/VR TDWR customisation of the KX44-CP (Opt.TdwrV1); J3_05_18 and
// J3_06_19 carry ARP/ACP and are not configurable.
struct lplTdwrV1Assembly {
  lplCpDb25GpTTL J1, J2, J4, J5, J7;
  lplIoLinePair J3_01_14, J3_02_15, J3_03_16, J3_04_17, J3_07_20, J3_08_21;
  lplSignal J3_09_22, J3_10_23;
  lplSignal J14_BNC, J15_BNC, J17_BNC, J18_BNC;
};

// One KX-44 card slot; only the member of Opt that sExtPanel names is meaningful.
struct lplKx44Instance {
  uint32_t lInUse;
  char sExtPanel[12];  // "Direct", "KX44CP", "KOR88D", "ZEL88D" or "TDWRV1", any case
  union {
    lplCpAssembly Cp;
    lplKx44Assembly Io;
    lplKor88dAssembly Kor88d;
    lplZel88dAssembly Zel88d;
    lplTdwrV1Assembly TdwrV1;
  } Opt;
};

// ORDA panel tester.
struct lplOrdaPanelTest {
  int32_t iKx44UnitExtA;
  int32_t iKx44UnitExtB;
  int32_t iKx44UnitZel8;
  int32_t iKx44UnitKor8;
  float fCathodeVolts;  // volts
};

constexpr int LPL_SLOTS = 4;

// Top level of lineplan.conf (key prefix "lplConfig").
struct lplConfig {
  char sVersion[8];
  lplKx44Instance Kx44[LPL_SLOTS];
  lplOrdaPanelTest OrdaPanelTest;
};

static_assert(sizeof(lplIoLinePair) == 50);
static_assert(sizeof(lplCpDb25GpTTL) == 480 && sizeof(lplB2B) == 192);

// The family descriptor and its binder (the eleven structures above).
tal_status lim_desc_lpl(const char *structName, void *object, int mode, const char *prefix, void *io);
tal_status lim_bind_lpl(const char *structName, void *object, int mode, void *io);

// lineplan.conf below TAVO_CONFIG (host null or empty: the local file).
tal_status lim_read_lplConfig(const char *host, lplConfig *config);
tal_status lim_write_lplConfig(const char *host, const lplConfig *config);
