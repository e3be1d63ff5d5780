// ZEL8/Rx IF digitizer: control settings and the double-buffered list of
// control words that carries them, FIR engine start and stop, one-shot
// commands, the synthesizer stream and auxiliary clock on the command FIFO,
// and the IFD status with temperatures and link error counters.
#pragma once

#include <cstdint>

#include "tal/status.h"
#include "vez/zel8rx.h"

constexpr tal_status ZEL8RX_LIST_NOT_TAKEN = 0x6E0005;  // the card still holds the previous control list
constexpr tal_status ZEL8RX_IFD_PATCH = 0x6E0019;       // "DualPol on single Rev.F IFD requires Patch#2"

// Indexes of Zel8RxUnit::iIfdCtl.
enum : int {
  ZEL8RX_CTL_AFC_ON = 0, ZEL8RX_CTL_AFC_VALUE, ZEL8RX_CTL_FAULT_PIN, ZEL8RX_CTL_DAC_ON, ZEL8RX_CTL_DAC_VALUE,
  ZEL8RX_CTL_DITHER_ON, ZEL8RX_CTL_DITHER_CODE, ZEL8RX_CTL_SWITCH_ON, ZEL8RX_CTL_SWITCH_BITS,
};

// Control words: 24 bits, bit 20 = another word follows.
constexpr uint32_t ZEL8RX_IFD_MORE = 0x100000;
constexpr uint32_t ZEL8RX_IFD_AFC1 = 0x111000, ZEL8RX_IFD_AFC2 = 0x112000, ZEL8RX_IFD_AFC3 = 0x113000;
constexpr uint32_t ZEL8RX_IFD_OPTIONS = 0x114000;
constexpr uint32_t ZEL8RX_IFD_DAC = 0x100000;
constexpr uint32_t ZEL8RX_IFD_BUF0 = 256, ZEL8RX_IFD_BUF1 = 272;  // memory B words, 16 each
constexpr int ZEL8RX_IFD_BUF_WORDS = 16;

// Register 35 bits.
constexpr uint32_t ZEL8RX_FIR_RUN = 1u << 0, ZEL8RX_FIR_BUSY = 1u << 1;
constexpr uint32_t ZEL8RX_FIR_HANDED = 1u << 2, ZEL8RX_FIR_TAKEN = 1u << 3;
constexpr uint32_t ZEL8RX_FIR_TESTSW = 3u << 4, ZEL8RX_FIR_SELECT = 3u << 6;
constexpr uint32_t ZEL8RX_FIR_ONESHOT = 1u << 8, ZEL8RX_FIR_ONESHOT2 = 1u << 9;

// IFD registers (16, 17, 20 on the newer card) and the command port.
constexpr uint32_t ZEL8RX_REG_IFD_CMD = 7;      // write: FIFO entry; read: fill of the 512 entries
constexpr uint32_t ZEL8RX_REG_IFD_ID = 16;
constexpr uint32_t ZEL8RX_REG_IFD_POLL = 17;
constexpr uint32_t ZEL8RX_REG_IFD_LINK = 20;    // cleared by reading
constexpr int ZEL8RX_IFD_CMD_FIFO = 512;
constexpr uint32_t ZEL8RX_CMD_SYNTH = 0x108;    // OR the 3-bit step
constexpr uint32_t ZEL8RX_CMD_AUXCLK = 259;     // followed by the divider word
constexpr uint32_t ZEL8RX_CMD_TEMP_FPGA = 260, ZEL8RX_CMD_TEMP_CHASSIS = 261;
constexpr int ZEL8RX_SYNTH_TARGET = 480;

// How long a control list may wait for the card to take the previous one.
constexpr int ZEL8RX_LIST_WAIT_MS = 20;

// Builds the control list of the settings (words with the last one's bit 20
// clear; the empty list is the single word 0).  Returns the word count.
int iZel8RxIfdBuildList(const int32_t ctl[9], bool newer, int rxMode, float if0MHz, float syMHz,
                        uint32_t out[ZEL8RX_IFD_BUF_WORDS]);
// Decodes register 6 (and register 16 on the newer card) into the identity
// and health fields, as the status refresh does.
void Zel8RxIfdDecodeStatus(zel8RxIfdStatus *st, bool newer, uint32_t r6, uint32_t r16);

void Zel8RxFirEnable(Zel8RxUnit *u, char on);
tal_status Zel8RxSetAfcOut(Zel8RxUnit *u, char on, uint32_t value, int32_t faultPin);
tal_status Zel8RxSetAfcDac(Zel8RxUnit *u, char on, uint32_t value);
tal_status Zel8RxSetDither(Zel8RxUnit *u, char on, float levelDbm);
tal_status Zel8RxSetIfdSwitch(Zel8RxUnit *u, char on, char swapBurstIf, char swapPrimarySecondary);
tal_status Zel8RxClearIfdControl(Zel8RxUnit *u);
tal_status Zel8RxSendIfdControl(Zel8RxUnit *u);
int iZel8RxDitherStep(float *levelDbm);
void Zel8RxIfdOneShot(Zel8RxUnit *u, uint32_t value, char flag, char secondFlag);
void Zel8RxSetIfdSelect(Zel8RxUnit *u, int selector);
void Zel8RxSetTestSwitch(Zel8RxUnit *u, int bits);
tal_status Zel8RxProgramSynth(Zel8RxUnit *u, int numerator, int denominator, char positiveDeviation);
void Zel8RxSetAuxClock(Zel8RxUnit *u, int mode, int divisor);
zel8RxIfdStatus *pZel8RxIfdStatus(Zel8RxUnit *u);
void Zel8RxPollIfd(Zel8RxUnit *u);
zel8RxIfdStatus *Zel8RxCountLinkErrors(Zel8RxUnit *u);
void Zel8RxResetLinkErrors(Zel8RxUnit *u);
tal_status iZel8RxCheckIfdPatch(Zel8RxUnit *u, char *outFlag);
