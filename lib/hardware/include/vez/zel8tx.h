// ZEL8/Tx transmit-waveform card driver: the unit record, open and close,
// board controls, clock settings, synthesizer programming and lock status,
// the BNC clock output, interrupt channels, link register and self test.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "tal/status.h"
#include "vez/vez.h"
#include "vez/zel8tx_wave.h"

constexpr tal_status ZEL8TX_BAD_UNIT = 0x6E0001;         // "ZEL8/Tx Unit %d"
constexpr tal_status ZEL8TX_WRONG_INTERFACE = 0x6E0002;  // device name

constexpr int ZEL8TX_REG_WORDS = 64;
constexpr int ZEL8TX_MEM_WORDS = 0x80000;  // 2 MB; channel 1 from word 0x40000
constexpr int ZEL8TX_FIRMWARE = 14;
constexpr int ZEL8TX_INTERFACE = 2;
constexpr int ZEL8TX_PLL_TARGET = 540;     // reference target of the newer synthesizer
constexpr uint32_t ZEL8TX_LOCK_HOLD_MS = 150;  // older card: lock held after a pulse

// Register words.
enum : uint32_t {
  ZEL8TX_REG_RESET = 0,      // 185 resets the card
  ZEL8TX_REG_CTL3 = 3,
  ZEL8TX_REG_CTL4 = 4,
  ZEL8TX_REG_CTL5 = 5,
  ZEL8TX_REG_MIRROR = 6,     // bus pattern mirror test
  ZEL8TX_REG_CHAN0 = 8,      // interrupt channels 0..2 = words 8, 9, 10
  ZEL8TX_REG_LEVEL = 11,     // analog level serial interface of both channels
  ZEL8TX_REG_BNC = 12,       // bits 0-4 divider - 1, bits 8-10 mode
  ZEL8TX_REG_SYNTH_OLD = 13, // bits 0-8 denominator - 1, 12-20 numerator - 1, 24/25 source, 26 on; read 27 lock pulse
  ZEL8TX_REG_SYNTH_NEW = 14, // bits 0-2 serial step, 4-5 PLL source; read bit 8 locked
  ZEL8TX_REG_LINK = 15,      // VevaViverev link register
  ZEL8TX_REG_WAVE0 = 16,     // channel c: words 16 + 8c .. 23 + 8c
  ZEL8TX_REG_START = 32,     // 1 starts the loaded waveforms
};

// One ZEL8/Tx unit (private to the process; a static table of two).
struct Zel8TxUnit {
  int32_t iMapBytes[2];       // register and memory mappings
  int32_t iFd[2];             // /dev/vez/zel8tx-N and zel8tx-N-1
  vezWin *pRegs;              // register window, 64 words
  vezWin *pMemWin;            // memory window as mapped
  uint32_t *pMem;             // its words, 0x80000
  char sName[40];             // "zel8tx-%d"
  int32_t lOpen;
  int32_t lChainPos;          // open option bit 1
  vezBoardInfo info;
  int32_t iDiagFail;          // failure bits of the last self test
  uint32_t iDiagMirror[2];
  uint32_t iDiagRam;
  float fClkMHz;              // sample clock, 81.0 after open
  float fOpAmpFix;            // amplitude slope, percent per MHz
  uint8_t lSynthOn;
  uint32_t iLockSeenMs;       // older card: time of the last lock pulse
  zel8TxChannel chan[2];
  vezIntChannels ints;
  pthread_mutex_t mutex;      // every read-modify-write of a register
  pthread_mutex_t spareMutex;
};

// Option bit 0: check the interface kind word; bit 1: chain-position flag.
Zel8TxUnit *Zel8TxOpen(int unit, int options, tal_status *status);
tal_status Zel8TxClose(Zel8TxUnit *u);
tal_status iZel8TxCheckFirmware(Zel8TxUnit *u);
tal_status Zel8TxGetBoardInfo(Zel8TxUnit *u, vezBoardInfo *info);
// Word 3 = 2 for 0, 0 for 2, else 1; words 4, 5 = 0 for 2, else 1.
void Zel8TxSetCtl3(Zel8TxUnit *u, int value);
void Zel8TxSetCtl4(Zel8TxUnit *u, int value);
void Zel8TxSetCtl5(Zel8TxUnit *u, int value);
void Zel8TxReset(Zel8TxUnit *u);
// 1, or the errno status EINVAL (record unchanged) for a clock that is not
// a positive finite number or a correction that is not finite.
tal_status Zel8TxSetClock(Zel8TxUnit *u, float clockMHz, float opAmpFix);
void Zel8TxSetClockBnc(Zel8TxUnit *u, int mode, int divider);
tal_status iZel8TxProgramSynth(Zel8TxUnit *u, bool enable, int pllSource, int numerator, int denominator);
bool lZel8TxSynthLocked(Zel8TxUnit *u);
// For the status views: the synthesizer is in use and does not report lock.
bool lZel8TxSynthUnlocked(Zel8TxUnit *u);

bool lZel8TxBusMirrorTest(Zel8TxUnit *u, uint32_t out[2]);
uint32_t iZel8TxMemoryTest(Zel8TxUnit *u);
void Zel8TxFillRamp(Zel8TxUnit *u, uint32_t start, uint32_t step);
// Bit 0 mirror test failed, bit 1 memory test failed; progress on report when given.
int iZel8TxRunDiags(Zel8TxUnit *u, FILE *report);

uint32_t iZel8TxIntChannelValue(Zel8TxUnit *u, int index);
uint32_t iZel8TxIntChannelMask(Zel8TxUnit *u, int index);
void Zel8TxIntChannelMode(Zel8TxUnit *u, int index, int modeFlags);
int iZel8TxWaitOneInt(Zel8TxUnit *u, int index, uint32_t target);
int iZel8TxWaitForInt(Zel8TxUnit *u, const vezIntRequest *rq, void (*callback)(void *), void *arg);
void Zel8TxIntChannelCancel(Zel8TxUnit *u, int index);

bool lZel8TxChainPosition(const Zel8TxUnit *u);
void Zel8TxSetLinkPosition(Zel8TxUnit *u, bool flag);
uint32_t iZel8TxGetLinkWord(Zel8TxUnit *u);

// Whether a unit's board is the newer kind (revision index above 3).
bool lZel8TxIsNewer(const Zel8TxUnit *u);
inline uint32_t zel8txRd(Zel8TxUnit *u, uint32_t word) { return vez_rd32(u->pRegs, word); }
inline void zel8txWr(Zel8TxUnit *u, uint32_t word, uint32_t value) { vez_wr32(u->pRegs, word, value); }
