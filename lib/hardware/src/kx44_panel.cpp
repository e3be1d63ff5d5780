// KX-44 connector panel: detection and its power sequence on word 32, the
// panel's identity, the parallel words of its connectors, panel outputs and
// mode, the panel clock line and the monitor multiplexer.
#include "tal/timer.h"
#include "vez/kx44_panel.h"

// Pairs 0..2 carry the link to the panel, pair 3 its answer.
static const kx44LineMode kLinkOut{KX44_RS422_DRIVER, 0, KX44_LINE_SPECIAL, 0};
// Option 4 turns on the termination for the receiving pair. Together the two modes encode group 0
// as 0x6FF7: RS-422 state, termination, four special RS-422 pairs, drivers on pairs 0 to 2.
static const kx44LineMode kLinkIn{KX44_RS422_RECEIVER, 4, KX44_LINE_SPECIAL, 0};

// Needs ctlMutex held by the caller. The word is built up in w32 rather than read back from the
// card, and each change gets 10 ms before the next; clear wins over set.
static void panel_step(Kx44Unit *u, uint32_t *w32, uint32_t set, uint32_t clear) {
  *w32 = (*w32 | set) & ~clear;
  kx44Wr(u, KX44_REG_PANEL, *w32);
  tal_microSleepLong(10000);
}

// On success pairs 0 to 3 stay assigned and the panel stays powered until Kx44PowerDown; on
// failure both are undone. The line modes are set before ctlMutex is taken, because
// iKx44SetLineMode locks it itself.
tal_status iKx44DetectBackpanel(Kx44Unit *u) {
  tal_status st = iKx44SetLineMode(u, kLinkOut, 0, 3);
  if (st != TAL_SUCCESS) return st;
  st = iKx44SetLineMode(u, kLinkIn, 3, 1);
  if (st != TAL_SUCCESS) {
    Kx44ReleaseLines(u, 0, 3);
    return st;
  }
  pthread_mutex_lock(&u->ctlMutex);
  uint32_t first[3] = {0, 0, 0};
  bool ok = true;
  // Runs the whole power sequence three times. The first run must read three nonzero words and the
  // later runs must read the same ones, so a floating or unstable link is not taken for a panel.
  // The first mismatch ends the loop.
  for (int attempt = 0; attempt < 3 && ok; attempt++) {
    uint32_t w32 = 0;
    kx44Wr(u, KX44_REG_PANEL, 0);
    tal_microSleepLong(20000);
    // The word goes through 0x01, 0x05, 0x07, 0x0F, 0x07 and 0x17: bit 3 is only pulsed, the
    // others stay set.
    panel_step(u, &w32, 1, 0);
    panel_step(u, &w32, 4, 0);
    panel_step(u, &w32, 2, 0);
    panel_step(u, &w32, 8, 0);
    panel_step(u, &w32, 0, 8);
    panel_step(u, &w32, 16, 0);
    for (int k = 0; k < 3; k++) {
      uint32_t v = kx44Rd(u, KX44_REG_PANEL_SERIAL + static_cast<uint32_t>(k));
      if (attempt == 0) {
        first[k] = v;
        ok = ok && v != 0;
      } else {
        ok = ok && v == first[k];
      }
    }
  }
  if (ok) {
    u->iPanelSerial = static_cast<int32_t>(first[0]);
    u->iPanelRev = static_cast<int32_t>(first[1]);
  } else {
    kx44Wr(u, KX44_REG_PANEL, 0);
  }
  // Unlock first: Kx44ReleaseLines below takes the same mutex.
  pthread_mutex_unlock(&u->ctlMutex);
  if (ok) return TAL_SUCCESS;
  Kx44ReleaseLines(u, 0, 4);
  return KX44_NO_PANEL;
}

// The reverse of the detection's power sequence.
void Kx44PowerDown(Kx44Unit *u) {
  pthread_mutex_lock(&u->ctlMutex);
  // Starts from the word as it stands, so other bits hold until the final write of 0. From 0x17
  // the steps give 0x07, 0x05, 0x01 and 0x00.
  uint32_t w32 = kx44Rd(u, KX44_REG_PANEL);
  for (uint32_t bit : {16u, 2u, 4u, 1u}) panel_step(u, &w32, 0, bit);
  kx44Wr(u, KX44_REG_PANEL, 0);
  pthread_mutex_unlock(&u->ctlMutex);
  tal_microSleepLong(20000);
  Kx44ReleaseLines(u, 0, 4);
}

// The code must match exactly; a newer panel firmware is refused as well as an older one.
tal_status iKx44CheckPanelFirmware(Kx44Unit *u) {
  int code = iKx44GetPanelCode(u);
  if (code == KX44_PANEL_FIRMWARE) return TAL_SUCCESS;
  char name[32];
  snprintf(name, sizeof name, "kx44cp-%d", static_cast<int>(u->info.iUnit));
  return tal_status_args(VEZ_WRONG_FIRMWARE, 4, "%s is V.%d, but V.%d is required", name, code, KX44_PANEL_FIRMWARE);
}

// The code word is shared: bits 0-5 are this code, bit 7 the line watched by Kx44WaitPanelEdges,
// bits 8-9 the jumpers.
int iKx44GetPanelCode(Kx44Unit *u) { return static_cast<int>(kx44Rd(u, KX44_REG_PANEL_CODE) & 0x3F); }
uint32_t iKx44GetPanelSerial(Kx44Unit *u) { return kx44Rd(u, KX44_REG_PANEL_SERIAL); }
int iKx44GetPanelRevision(Kx44Unit *u) { return static_cast<int>(kx44Rd(u, KX44_REG_PANEL_REV)); }
int iKx44GetPanelRevNum(Kx44Unit *u) { return static_cast<int>(kx44Rd(u, KX44_REG_PANEL_REVNUM)); }
int iKx44GetPanelJumpers(Kx44Unit *u) { return static_cast<int>((kx44Rd(u, KX44_REG_PANEL_CODE) >> 8) & 3); }

// Parallel word i (word 37 + i): bits 0-19 data, bit 20 set = output.
int iKx44SetOutputMask(Kx44Unit *u, int setBits, int clearBits) {
  pthread_mutex_lock(&u->ctlMutex);
  // A bit in both arguments ends up cleared, and bits above the five parallel words are dropped.
  // With both arguments 0 the call returns the current mask, but still rewrites the words.
  u->iParOutMask = (u->iParOutMask | setBits) & ~clearBits & 0x1F;
  for (int i = 0; i < KX44_PARALLEL_WORDS; i++) {
    uint32_t word = KX44_REG_PARALLEL0 + static_cast<uint32_t>(i);
    uint32_t v = kx44Rd(u, word) & 0xFFFFF;
    kx44Wr(u, word, (u->iParOutMask >> i) & 1 ? v | 0x100000 : v);
  }
  int mask = u->iParOutMask;
  pthread_mutex_unlock(&u->ctlMutex);
  return mask;
}

void Kx44SetParallelWord(Kx44Unit *u, int index, uint32_t value) {
  // A word set as input must be refused here: the write below sets bit 20 and would turn it into
  // an output.
  if (index < 0 || index >= KX44_PARALLEL_WORDS || !((u->iParOutMask >> index) & 1)) return;
  kx44Wr(u, KX44_REG_PARALLEL0 + static_cast<uint32_t>(index), (value & 0xFFFFF) | 0x100000);
}

uint32_t iKx44GetParallelWord(Kx44Unit *u, int index) {
  // The 0 returned for a bad index or an output word can't be told from an input that reads all
  // zero.
  if (index < 0 || index >= KX44_PARALLEL_WORDS || ((u->iParOutMask >> index) & 1)) return 0;
  return kx44Rd(u, KX44_REG_PARALLEL0 + static_cast<uint32_t>(index)) & 0xFFFFF;
}

void Kx44SetPanelMode(Kx44Unit *u, int flags) {
  pthread_mutex_lock(&u->ctlMutex);
  uint32_t w = kx44Rd(u, KX44_REG_PANEL);
  kx44Wr(u, KX44_REG_PANEL, (w & ~(3u << 23)) | (static_cast<uint32_t>(flags) & 3) << 23);
  pthread_mutex_unlock(&u->ctlMutex);
}

// Flag bits 0-7 -> bits 5-12, 8 -> 14, 9 -> 13, 10 -> 15, 11 -> 25, 12 -> 26.
void Kx44SetPanelOutputs(Kx44Unit *u, int flags) {
  uint32_t f = static_cast<uint32_t>(flags);
  // Bits 8 and 9 cross over: flags 0x100 gives 0x4000 and flags 0x200 gives 0x2000.
  uint32_t out = (f & 0xFF) << 5 | ((f >> 8) & 1) << 14 | ((f >> 9) & 1) << 13 | ((f >> 10) & 1) << 15 |
                 ((f >> 11) & 1) << 25 | ((f >> 12) & 1) << 26;
  pthread_mutex_lock(&u->ctlMutex);
  uint32_t w = kx44Rd(u, KX44_REG_PANEL);
  // The kept bits hold the power sequence, the multiplexer field and the panel mode, which other
  // functions set in this same word.
  uint32_t keep = 0x1Fu | 0x1FF0000u | 0xF8000000u;  // bits 0-4, 16-24, 27-31
  kx44Wr(u, KX44_REG_PANEL, (w & keep) | out);
  pthread_mutex_unlock(&u->ctlMutex);
}

// Counts changes in either direction, so a full clock cycle is two edges. The limit is a number of
// register reads, not a time, and ctlMutex is held throughout, which blocks the other control
// functions meanwhile. A count of 0 or less succeeds at once.
tal_status Kx44WaitPanelEdges(Kx44Unit *u, int count) {
  pthread_mutex_lock(&u->ctlMutex);
  uint32_t last = kx44Rd(u, KX44_REG_PANEL_CODE) & 0x80;
  int seen = 0;
  for (int reads = 0; seen < count && reads < 12500; reads++) {
    uint32_t now = kx44Rd(u, KX44_REG_PANEL_CODE) & 0x80;
    if (now != last) seen++;
    last = now;
  }
  pthread_mutex_unlock(&u->ctlMutex);
  if (seen >= count) return TAL_SUCCESS;
  tal_report_status(KX44_EDGE_TIMEOUT, 0);
  return KX44_EDGE_TIMEOUT;
}

// A revision-1 (A) panel has four multiplexer inputs wired differently.
void Kx44SelectMonitorChannel(Kx44Unit *u, bool enable, int channel) {
  // The revision comes from iKx44DetectBackpanel; before a successful detection it is 0 and no
  // channel is swapped.
  if (u->iPanelRev == 1) {
    switch (channel) {
      case 9: channel = 12; break;
      case 12: channel = 9; break;
      case 16: channel = 13; break;
      case 23: channel = 7; break;
    }
  }
  // Bits 16-20 take the channel and bit 21 the enable: channel 10 gives 0x2A0000. Disabling clears
  // all six bits.
  uint32_t field = enable ? ((static_cast<uint32_t>(channel) & 0x1F) << 16) + 0x200000u : 0;
  pthread_mutex_lock(&u->ctlMutex);
  uint32_t w = kx44Rd(u, KX44_REG_PANEL);
  kx44Wr(u, KX44_REG_PANEL, (w & ~0x3F0000u) | field);
  pthread_mutex_unlock(&u->ctlMutex);
}

// Indexes 0 to 7 map to themselves, 8 and 9 skip to 10 and 11, and anything else falls back to the
// GND channel.
int iKx44MuxChannel(int muxIndex) {
  if (muxIndex >= 0 && muxIndex <= 7) return muxIndex;
  if (muxIndex == 8) return 10;
  if (muxIndex == 9) return 11;
  return KX44_VF_GND;
}
