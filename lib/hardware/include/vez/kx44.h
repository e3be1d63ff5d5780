// KX-44 digital I/O card: the unit record and every operation on the card's
// own registers (line pairs, board controls, cached control words, analog
// outputs and input, trigger and phase lines, fields, self test).
// The connector panel and its analog monitor are in vez/kx44_panel.h.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "tal/status.h"
#include "vez/vez.h"

// Statuses of facility 110 raised by the KX-44 driver.
constexpr tal_status KX44_BAD_UNIT = 0x6E0001;        // "KX44 Unit %d"
constexpr tal_status KX44_WRONG_INTERFACE = 0x6E0002; // device name
constexpr tal_status KX44_LINES_BUSY = 0x6E000C;      // "%d,%d": run out of range, busy or in conflict
constexpr tal_status KX44_BAD_LINE_MODE = 0x6E000D;   // "%d,%d": invalid kind/option
constexpr tal_status KX44_NO_PANEL = 0x6E000E;        // no connector panel answers
constexpr tal_status KX44_EDGE_TIMEOUT = 0x6E0013;    // panel clock line stopped

constexpr int KX44_UNITS = 4;
constexpr int KX44_PAIRS = 20;
constexpr int KX44_GROUPS = 5;
constexpr int KX44_REG_WORDS = 128;
constexpr int KX44_FIRMWARE = 29;

// Register words of the card window (32-bit word indices).
enum : uint32_t {
  KX44_REG_RESET = 0,
  KX44_REG_CTL3 = 3, KX44_REG_CTL4 = 4, KX44_REG_CTL5 = 5,
  KX44_REG_LCD_STATUS = 6, KX44_REG_LCD_DATA = 7,
  KX44_REG_ANALOG_OUT0 = 8,
  KX44_REG_RELAYS = 10,
  KX44_REG_DIRECT = 11,
  KX44_REG_CHAN0 = 12,
  KX44_REG_STS = 15,
  KX44_REG_GROUP0 = 16,
  KX44_REG_OUT_POS = 22, KX44_REG_OUT_NEG = 23,
  KX44_REG_TTL_POS = 24, KX44_REG_TTL_NEG = 25,
  KX44_REG_MIRROR = 26,
  KX44_REG_TRIGGER = 27,
  KX44_REG_ANALOG = 28,
  KX44_REG_B2B = 29,
  KX44_REG_LINK = 30,
  KX44_REG_PANEL = 32, KX44_REG_PANEL_CODE = 33,
  KX44_REG_PANEL_SERIAL = 34, KX44_REG_PANEL_REV = 35, KX44_REG_PANEL_REVNUM = 36,
  KX44_REG_PARALLEL0 = 37,
  KX44_REG_FIELDS = 42,
  KX44_REG_CTL43 = 43,
  KX44_REG_SER_CTL = 44, KX44_REG_SER_DATA = 45,
  KX44_REG_ENC_EL = 48, KX44_REG_ENC_AZ = 49,
  KX44_REG_VF0 = 96,
};
constexpr uint32_t KX44_RESET_CODE = 185;

// Line-pair kinds.
enum : uint8_t {
  KX44_UNUSED = 0, KX44_TTL_RECEIVER = 1, KX44_TTL_DRIVER = 2, KX44_RS422_RECEIVER = 3, KX44_RS422_DRIVER = 4,
};
// Line-pair flags: bit 0 a special-function pair (encoded as bit 8 + i of
// its group register), bit 1 a TTL pair of which only one line is assigned.
constexpr uint8_t KX44_LINE_SPECIAL = 1;
constexpr uint8_t KX44_LINE_HALF = 2;

// Mode of one line pair.  Option 4 on RS-422 pairs is the termination.
struct kx44LineMode {
  uint8_t iKind;
  uint8_t iOption;
  uint8_t iFlags;
  uint8_t iSpare;
};
static_assert(sizeof(kx44LineMode) == 4);

// Readings of the connector panel's analog monitor (index: see
// vez/kx44_panel.h).  Entry 0 is the interval of the last update in
// microseconds, every other entry a normalised reading in -1..+1.
constexpr int KX44_ANALOG_VALUES = 24;
struct kx44Analog {
  float fVal[KX44_ANALOG_VALUES];
};

// History of one V/F channel between updates.
struct kx44VfHistory {
  uint32_t iLastMs;  // millisecond clock of its last update
  uint32_t iPrev;    // its counter word at that update
  uint32_t iGndRef;  // the GND channel's counter word stored at that update
};

constexpr int KX44_VF_CHANNELS = 32;
struct kx44AnalogState {
  kx44VfHistory ch[KX44_VF_CHANNELS];
  int32_t iPhase;  // round-robin group 0..3
  kx44Analog rec;
};

// Incremental encoder state, kept by the caller.
struct kx44Encoder {
  int32_t iCountsPerCycle;  // used as 1..20480
  int32_t iCyclesPerTurn;   // used as 1..24
  int32_t iPosition;        // counts, 0..0x77FFF
  uint16_t iAngle;          // 16-bit binary angle of the position
  uint8_t lSynced;          // an index pulse was seen
  uint8_t lReverse;         // count backwards
  int32_t iLastRaw;         // last raw register word
};

// One KX-44 unit, in a static table of four; zeroed at open and at close.
struct Kx44Unit {
  int32_t iMapBytes;
  int32_t iFd;                   // /dev/vez/kx44-N
  vezWin *pRegs;                 // register window, 128 words
  char sName[40];                // "kx44-%d"
  int32_t lOpen;
  int32_t lChainPos;             // open option bit 1 (lineplan chain position)
  vezBoardInfo info;
  int32_t iDiagFail;             // failure bits of the last self test
  uint32_t iDiagMirror[2];       // stuck-high, stuck-low bits of the mirror test
  uint32_t iDiagTtlPos, iDiagTtlNeg;     // TTL readback of RS-422 drivers
  uint32_t iDiagRs422In, iDiagRs422Ttl;  // RS-422 readback of TTL drivers
  vezIntChannels ints;           // channels 0..2 = words 12..14
  pthread_mutex_t cardMutex;     // the card mutex: serialises the LCD
  vezLcdPanel lcd;
  VezSerializer ser;
  kx44LineMode lineModes[KX44_PAIRS];
  int32_t iParOutMask;           // bits 0-4: parallel words that are outputs
  int32_t iPanelRev, iPanelSerial;
  kx44AnalogState analog;        // owned by the one thread calling iKx44ReadSynchro
  uint32_t iCtl42, iCtl43, iCtl29, iCtl28, iCtl27;  // cached write-only words
  pthread_mutex_t ctlMutex;      // cached words, line modes, word 30, panel words
  pthread_mutex_t spareMutex;
  uint32_t iCpFailBits;          // connector failure bits of the panel loopback tests
};

// Register access of a unit.
inline uint32_t kx44Rd(const Kx44Unit *u, uint32_t word) { return vez_rd32(u->pRegs, word); }
inline void kx44Wr(Kx44Unit *u, uint32_t word, uint32_t value) { vez_wr32(u->pRegs, word, value); }

// --- Open, close and board functions ------------------------------------------

// Option bit 0: require interface kind 1; bit 1: chain-position flag.
Kx44Unit *Kx44Open(int unit, int options, tal_status *status);
tal_status Kx44Close(Kx44Unit *u);
tal_status iKx44CheckFirmware(Kx44Unit *u);
tal_status Kx44GetBoardInfo(Kx44Unit *u, vezBoardInfo *info);
void Kx44SetCtl3(Kx44Unit *u, int value);
void Kx44SetCtl4(Kx44Unit *u, int value);
void Kx44SetCtl5(Kx44Unit *u, int value);
void Kx44BootLED(Kx44Unit *u, int value);
void Kx44Reset(Kx44Unit *u, bool keepQuiet);
bool lKx44BusMirrorTest(Kx44Unit *u, uint32_t out[2]);

tal_status Kx44LcdWrite(Kx44Unit *u, int line, bool wait, const char *text);
int iKx44LcdFifoSpace(Kx44Unit *u);
int iKx44LcdKey(Kx44Unit *u);

uint32_t iKx44IntChannelValue(Kx44Unit *u, int index);
uint32_t iKx44IntChannelMask(Kx44Unit *u, int index);
void Kx44IntChannelMode(Kx44Unit *u, int index, int modeFlags);
int iKx44WaitOneInt(Kx44Unit *u, int index, uint32_t target);
int iKx44WaitForInt(Kx44Unit *u, const vezIntRequest *rq, void (*callback)(void *), void *arg);
void Kx44IntChannelCancel(Kx44Unit *u, int index);

tal_status iKx44SerializerConfigUnit(Kx44Unit *u, const uint8_t *ttySetup);
void Kx44SerializerWrite(Kx44Unit *u, const uint8_t *bytes, int count);
int Kx44SerializerRead(Kx44Unit *u, uint8_t *buffer, int size);
int iKx44SerializerQueued(Kx44Unit *u);
int iKx44SerializerTxQueued(Kx44Unit *u);
void Kx44SetSerialLines(Kx44Unit *u, int flags);

bool lKx44ChainPosition(const Kx44Unit *u);
void Kx44SetLinkPosition(Kx44Unit *u, bool flag);
uint32_t iKx44GetLinkWord(Kx44Unit *u);

// --- Outputs and inputs -------------------------------------------------------

void Kx44SetAnalogOut(Kx44Unit *u, int channel, float value);
float fKx44AnalogIn(Kx44Unit *u);
void Kx44SetSynchroEnable(Kx44Unit *u, bool enable, int channelSet);
void Kx44SetSynchroFlags(Kx44Unit *u, bool selectA, bool selectB);
void Kx44SetDirectDrive(Kx44Unit *u, int a, int b);
int iKx44GetDirectInputs(Kx44Unit *u);
void Kx44SetTriggerSources(Kx44Unit *u, int sourceFlags, int alternateFlags);
void Kx44SetPhaseLines(Kx44Unit *u, int value);
void Kx44SetPhaseMode(Kx44Unit *u, bool enable, int pattern);
void Kx44SetRelays(Kx44Unit *u, uint32_t value);
void Kx44SetAuxEnable(Kx44Unit *u, bool flag);
void Kx44SetAuxValue(Kx44Unit *u, uint32_t value);
int iKx44GetBoardToBoard(Kx44Unit *u);
void Kx44SetStsModel(Kx44Unit *u, int model);
int iKx44GetStsInputs(Kx44Unit *u);
void Kx44ClearFields(Kx44Unit *u, bool enable);
bool lKx44SetField1(Kx44Unit *u, int value);
bool lKx44SetField4(Kx44Unit *u, int value);
bool lKx44SetField5(Kx44Unit *u, int value);
bool lKx44SetField24(Kx44Unit *u, int first, int second);
int iKx44GetFieldStatus(Kx44Unit *u);
void Kx44SetCtl43(Kx44Unit *u, bool flag);
bool lKx44GetCtl43(Kx44Unit *u);
void Kx44SetCtl43Bits(Kx44Unit *u, int flags);
int iKx44GetSts43(Kx44Unit *u);
void Kx44SetOutputWord(Kx44Unit *u, int which, uint32_t value);
uint32_t iKx44GetInputWord(Kx44Unit *u, int which);

// --- Line pairs -----------------------------------------------------------------

// Whether a mode is valid for its kind (kind 0 only option 0; TTL receiver
// 0, 2, 3; TTL driver 0, 1; RS-422 0, 1, 4).
bool lKx44LineModeValid(kx44LineMode mode);
// Group register value of four pairs; false when they conflict.
bool lKx44EncodeGroup(const kx44LineMode pairs[4], uint32_t *value);
tal_status iKx44SetLineMode(Kx44Unit *u, kx44LineMode mode, int first, int count);
void Kx44ReleaseLines(Kx44Unit *u, int first, int count);
int iKx44ActivePairs(Kx44Unit *u);

// --- Self test ------------------------------------------------------------------

// Failure bits: 0 bus mirror; 1-5 TTL readback of RS-422 drivers (groups
// 0-4); 6-10 RS-422 readback of TTL drivers (groups 0-4).
int iKx44RunDiags(Kx44Unit *u, FILE *report, bool lineTests);
