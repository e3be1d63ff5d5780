// KX-44 outputs and inputs: analog output and input, analog acquisition
// enables, direct drive, trigger and phase lines, relays, board-to-board
// word, shared-status model, packed fields, control word 43 and the output
// and input words.  Write-only words are kept in caches in the unit record
// and written whole from there under ctlMutex.
#include <cmath>

#include "vez/kx44.h"

namespace {

// Runs a change of one cached word under ctlMutex and writes the word.
template <typename F>
uint32_t change_cached(Kx44Unit *u, uint32_t *cache, uint32_t word, F change) {
  pthread_mutex_lock(&u->ctlMutex);
  uint32_t old = *cache;
  *cache = change(old);
  kx44Wr(u, word, *cache);
  pthread_mutex_unlock(&u->ctlMutex);
  return old;
}

}  // namespace

// The output stage inverts and has an offset of 218 codes.
void Kx44SetAnalogOut(Kx44Unit *u, int channel, float value) {
  if (channel < 0 || channel > 1) return;
  double v = -static_cast<double>(value);
  if (std::isnan(v)) v = 0;  // a drive output never takes an undefined cast
  v = v < -1 ? -1 : v > 1 ? 1 : v;
  long code = static_cast<long>(std::floor(v * 8192 + 0.5)) - 218;
  if (code < -8192) code = -8192;
  if (code > 8191) code = 8191;
  kx44Wr(u, KX44_REG_ANALOG_OUT0 + static_cast<uint32_t>(channel), static_cast<uint32_t>(code));
}

// Word 28 bits 0-11: the analog input, offset binary.
float fKx44AnalogIn(Kx44Unit *u) {
  if (!(u->iCtl28 & 0x80000)) return 0;
  float v = (static_cast<float>(kx44Rd(u, KX44_REG_ANALOG) & 0xFFF) - 2048.0f) / 2047.0f;
  return v < -1 ? -1 : v > 1 ? 1 : v;
}

void Kx44SetSynchroEnable(Kx44Unit *u, bool enable, int channelSet) {
  change_cached(u, &u->iCtl28, KX44_REG_ANALOG, [&](uint32_t) {
    if (!enable) return 0u;
    return 0x80000u | ((channelSet & 1) ? 0x10000u : 0) | ((channelSet & 2) ? 0x20000u : 0) |
           ((channelSet & 4) ? 0x40000u : 0);
  });
}

void Kx44SetSynchroFlags(Kx44Unit *u, bool selectA, bool selectB) {
  change_cached(u, &u->iCtl28, KX44_REG_ANALOG, [&](uint32_t v) {
    v &= ~0x6000u;
    if (v & 0x80000) v |= (selectA ? 0x2000u : 0) | (selectB ? 0x4000u : 0);
    return v;
  });
}

// Word 11: b bits 0-3 -> 0-3, a bits 0-3 -> 4-7, b bits 4-5 -> 12-13,
// a bits 4-5 -> 14-15 (a switches lines off, b on).
void Kx44SetDirectDrive(Kx44Unit *u, int a, int b) {
  uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  uint32_t v = (ub & 0xF) | (ua & 0xF) << 4 | ((ub >> 4) & 1) << 12 | ((ub >> 5) & 1) << 13 |
               ((ua >> 4) & 1) << 14 | ((ua >> 5) & 1) << 15;
  kx44Wr(u, KX44_REG_DIRECT, v);
}

int iKx44GetDirectInputs(Kx44Unit *u) {
  uint32_t w = kx44Rd(u, KX44_REG_DIRECT);
  return static_cast<int>(((w >> 8) & 0xF) | ((w >> 18) & 1) << 6 | ((w >> 19) & 1) << 7);
}

void Kx44SetTriggerSources(Kx44Unit *u, int sourceFlags, int alternateFlags) {
  change_cached(u, &u->iCtl27, KX44_REG_TRIGGER, [&](uint32_t v) {
    return (v & ~0xFFu) | (static_cast<uint32_t>(sourceFlags) & 0xF) | (static_cast<uint32_t>(alternateFlags) & 0xF) << 4;
  });
}

void Kx44SetPhaseLines(Kx44Unit *u, int value) {
  change_cached(u, &u->iCtl27, KX44_REG_TRIGGER,
                [&](uint32_t v) { return value == 1 ? v | 0x100u : v & ~0x100u; });
}

void Kx44SetPhaseMode(Kx44Unit *u, bool enable, int pattern) {
  change_cached(u, &u->iCtl27, KX44_REG_TRIGGER, [&](uint32_t v) {
    if (!enable) return v & ~0x200u;
    return ((v | 0x200u) & 0xFFFFFFu) | (static_cast<uint32_t>(pattern) & 0xFF) << 24;
  });
}

void Kx44SetRelays(Kx44Unit *u, uint32_t value) { kx44Wr(u, KX44_REG_RELAYS, value); }

void Kx44SetAuxEnable(Kx44Unit *u, bool flag) {
  change_cached(u, &u->iCtl29, KX44_REG_B2B,
                [&](uint32_t v) { return flag ? v | 0x80000000u : v & ~0x80000000u; });
}

void Kx44SetAuxValue(Kx44Unit *u, uint32_t value) {
  change_cached(u, &u->iCtl29, KX44_REG_B2B,
                [&](uint32_t v) { return (v & 0x80000000u) | (value & 0x7FFFFFFFu); });
}

int iKx44GetBoardToBoard(Kx44Unit *u) { return static_cast<int>(kx44Rd(u, KX44_REG_B2B) & 0xFF); }

void Kx44SetStsModel(Kx44Unit *u, int model) {
  kx44Wr(u, KX44_REG_STS, (static_cast<uint32_t>(model) & 3) << 8);
}
int iKx44GetStsInputs(Kx44Unit *u) { return static_cast<int>(kx44Rd(u, KX44_REG_STS) & 7); }

void Kx44ClearFields(Kx44Unit *u, bool enable) {
  pthread_mutex_lock(&u->ctlMutex);
  u->iCtl42 = 0;
  kx44Wr(u, KX44_REG_FIELDS, enable ? 1 : 0);
  pthread_mutex_unlock(&u->ctlMutex);
}

// Packed field word 42: bits lo..hi take the value; bit 0 (enable) is
// always set in what is written.  True when the cached word changed.
static bool set_field(Kx44Unit *u, int lo, int hi, uint32_t value) {
  uint32_t mask = ((hi == 31 ? 0u : 1u << (hi + 1)) - (1u << lo));
  pthread_mutex_lock(&u->ctlMutex);
  uint32_t old = u->iCtl42;
  u->iCtl42 = (old & ~mask) | ((value << lo) & mask);
  kx44Wr(u, KX44_REG_FIELDS, u->iCtl42 | 1);
  bool changed = u->iCtl42 != old;
  pthread_mutex_unlock(&u->ctlMutex);
  return changed;
}

bool lKx44SetField1(Kx44Unit *u, int value) { return set_field(u, 1, 3, static_cast<uint32_t>(value)); }
bool lKx44SetField4(Kx44Unit *u, int value) { return set_field(u, 4, 4, value != 0 ? 1 : 0); }
bool lKx44SetField5(Kx44Unit *u, int value) { return set_field(u, 5, 6, static_cast<uint32_t>(value)); }
bool lKx44SetField24(Kx44Unit *u, int first, int second) {
  uint32_t v = (static_cast<uint32_t>(first) & 0xF) | (static_cast<uint32_t>(second) & 0xF) << 4;
  return set_field(u, 24, 31, v);
}

int iKx44GetFieldStatus(Kx44Unit *u) {
  uint32_t w = kx44Rd(u, KX44_REG_FIELDS);
  return ((w >> 8) & 1 ? 1 : 0) | ((w >> 9) & 1 ? 2 : 0) | ((w >> 10) & 1 ? 4 : 0) | ((w >> 11) & 1 ? 0 : 8);
}

void Kx44SetCtl43(Kx44Unit *u, bool flag) {
  change_cached(u, &u->iCtl43, KX44_REG_CTL43, [&](uint32_t v) { return flag ? v | 1u : v & ~1u; });
}
bool lKx44GetCtl43(Kx44Unit *u) { return (u->iCtl43 & 1) != 0; }

void Kx44SetCtl43Bits(Kx44Unit *u, int flags) {
  change_cached(u, &u->iCtl43, KX44_REG_CTL43, [&](uint32_t v) {
    return (v & 1u) | ((flags & 1) ? 0x10u : 0) | ((flags & 2) ? 0x20u : 0);
  });
}

int iKx44GetSts43(Kx44Unit *u) {
  uint32_t w = kx44Rd(u, KX44_REG_CTL43);
  return ((w >> 12) & 1 ? 1 : 0) | ((w >> 11) & 1 ? 2 : 0) | ((w >> 9) & 1 ? 4 : 0) | ((w >> 10) & 1 ? 8 : 0) |
         ((w >> 8) & 1 ? 16 : 0);
}

void Kx44SetOutputWord(Kx44Unit *u, int which, uint32_t value) {
  kx44Wr(u, which ? KX44_REG_OUT_NEG : KX44_REG_OUT_POS, value & 0xFFFFF);
}
uint32_t iKx44GetInputWord(Kx44Unit *u, int which) {
  return kx44Rd(u, which ? KX44_REG_OUT_NEG : KX44_REG_OUT_POS) & 0xFFFFF;
}
