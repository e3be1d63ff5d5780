// ORDA connector-panel loopback: four KX-44 cards in the roles ExtA, ExtB,
// ZEL8 and KOR8 drive 43 test signals through the panel under walking and
// random patterns while ExtB ramps its analog outputs; every mismatch flags
// the connectors on that signal's path.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "carddiags.h"
#include "tal/lineplan_conf.h"
#include "tal/status.h"
#include "tal/timer.h"
#include "vez/kx44_aliases.h"

namespace {

// The sweep visits steps 0 to 400 inclusive, and its ramp-quarter flags use a literal 100 per
// quarter, so a change to kRampSteps must change that literal too. kSignals and kQuiet size the
// tables below as well as the result and readback arrays.
constexpr int kSignals = 43, kQuiet = 16, kRampSteps = 400;
// The values index every per-role array, so roleUnit and kLabels in iOrdaPanelLoopback must list
// their entries in this same order.
enum { ROLE_EXTA, ROLE_EXTB, ROLE_ZEL8, ROLE_KOR8, ROLE_COUNT };

// Where a signal is driven and read back.
enum sigKind : uint8_t { OUT_WORD, FIELD1, LED_LINE, PHASE, IN_WORD, LED_STATUS };
// word counts only for OUT_WORD and IN_WORD; the other kinds ignore it and the table leaves it 0.
struct ordaEnd {
  uint8_t role, kind, word, bit;  // bit: bit number, line number or phase bit number
};
struct ordaSignal {
  ordaEnd drive, read;
  uint32_t connectors;
};
// Connector n becomes bit n of the returned mask: J(3) | J(11) is 0x808. Numbers must stay below
// 26, the bit that reports the analog check.
constexpr uint32_t J(int n) { return 1u << n; }

// ordaDriveSignals takes the role from the table only for LED_LINE. OUT_WORD entries always go to
// KOR8, and FIELD1 and PHASE entries to ZEL8, so a drive end of those kinds on another card needs
// new code there. On the read side ZEL8 has only input word 0 fetched; an entry for its word 1
// would always read 0.
const ordaSignal kMap[kSignals] = {
    {{ROLE_KOR8, OUT_WORD, 1, 0}, {ROLE_ZEL8, IN_WORD, 0, 14}, J(3) | J(11)},
    {{ROLE_KOR8, OUT_WORD, 1, 1}, {ROLE_ZEL8, IN_WORD, 0, 12}, J(3) | J(11)},
    {{ROLE_KOR8, OUT_WORD, 1, 2}, {ROLE_ZEL8, IN_WORD, 0, 18}, J(3) | J(11)},
    {{ROLE_KOR8, OUT_WORD, 1, 3}, {ROLE_ZEL8, IN_WORD, 0, 17}, J(3) | J(11)},
    {{ROLE_KOR8, OUT_WORD, 0, 0}, {ROLE_ZEL8, IN_WORD, 0, 16}, J(3) | J(8)},
    {{ROLE_KOR8, OUT_WORD, 0, 1}, {ROLE_ZEL8, IN_WORD, 0, 15}, J(3) | J(8)},
    {{ROLE_KOR8, OUT_WORD, 0, 2}, {ROLE_ZEL8, IN_WORD, 0, 13}, J(3) | J(8)},
    {{ROLE_KOR8, OUT_WORD, 1, 4}, {ROLE_EXTB, IN_WORD, 0, 14}, J(3)},
    {{ROLE_KOR8, OUT_WORD, 0, 4}, {ROLE_EXTB, IN_WORD, 0, 15}, J(3)},
    {{ROLE_ZEL8, FIELD1, 0, 0}, {ROLE_EXTB, IN_WORD, 0, 16}, J(3)},
    {{ROLE_ZEL8, FIELD1, 0, 1}, {ROLE_EXTB, IN_WORD, 0, 17}, J(3)},
    {{ROLE_ZEL8, FIELD1, 0, 2}, {ROLE_EXTB, IN_WORD, 0, 18}, J(3)},
    {{ROLE_KOR8, OUT_WORD, 0, 3}, {ROLE_EXTB, IN_WORD, 0, 13}, J(8)},
    {{ROLE_EXTB, LED_LINE, 0, 4}, {ROLE_EXTB, LED_STATUS, 0, 7}, J(14) | J(15)},
    {{ROLE_EXTB, LED_LINE, 0, 5}, {ROLE_EXTB, LED_STATUS, 0, 6}, J(14) | J(15)},
    {{ROLE_EXTA, LED_LINE, 0, 4}, {ROLE_EXTA, LED_STATUS, 0, 7}, J(12) | J(13)},
    {{ROLE_EXTA, LED_LINE, 0, 5}, {ROLE_EXTA, LED_STATUS, 0, 6}, J(12) | J(13)},
    {{ROLE_KOR8, LED_LINE, 0, 5}, {ROLE_ZEL8, LED_STATUS, 0, 7}, J(1) | J(2)},
    {{ROLE_ZEL8, LED_LINE, 0, 5}, {ROLE_KOR8, LED_STATUS, 0, 7}, J(1) | J(2)},
    {{ROLE_KOR8, LED_LINE, 0, 4}, {ROLE_ZEL8, LED_STATUS, 0, 6}, J(1) | J(2)},
    {{ROLE_ZEL8, LED_LINE, 0, 4}, {ROLE_KOR8, LED_STATUS, 0, 6}, J(1) | J(2)},
    {{ROLE_KOR8, LED_LINE, 0, 0}, {ROLE_EXTB, IN_WORD, 0, 4}, J(24)},
    {{ROLE_KOR8, LED_LINE, 0, 1}, {ROLE_EXTB, IN_WORD, 0, 5}, J(25)},
    {{ROLE_ZEL8, LED_LINE, 0, 0}, {ROLE_EXTA, IN_WORD, 0, 4}, J(20)},
    {{ROLE_ZEL8, LED_LINE, 0, 1}, {ROLE_EXTA, IN_WORD, 0, 5}, J(21)},
    {{ROLE_ZEL8, LED_LINE, 0, 2}, {ROLE_EXTA, IN_WORD, 0, 6}, J(22)},
    {{ROLE_ZEL8, LED_LINE, 0, 3}, {ROLE_EXTA, IN_WORD, 0, 7}, J(23)},
    {{ROLE_ZEL8, PHASE, 0, 4}, {ROLE_KOR8, IN_WORD, 0, 18}, J(7)},
    {{ROLE_ZEL8, PHASE, 0, 3}, {ROLE_KOR8, IN_WORD, 1, 18}, J(7)},
    {{ROLE_ZEL8, PHASE, 0, 2}, {ROLE_KOR8, IN_WORD, 1, 17}, J(7)},
    {{ROLE_ZEL8, PHASE, 0, 1}, {ROLE_KOR8, IN_WORD, 0, 17}, J(7)},
    {{ROLE_ZEL8, PHASE, 0, 6}, {ROLE_ZEL8, IN_WORD, 0, 9}, J(7)},
    {{ROLE_ZEL8, PHASE, 0, 5}, {ROLE_ZEL8, IN_WORD, 0, 11}, J(7)},
    {{ROLE_ZEL8, PHASE, 0, 7}, {ROLE_EXTA, IN_WORD, 0, 18}, J(7)},
    {{ROLE_KOR8, OUT_WORD, 1, 6}, {ROLE_ZEL8, IN_WORD, 0, 3}, J(4) | J(10)},
    {{ROLE_KOR8, OUT_WORD, 0, 5}, {ROLE_ZEL8, IN_WORD, 0, 10}, J(4) | J(10)},
    {{ROLE_KOR8, OUT_WORD, 0, 6}, {ROLE_EXTA, IN_WORD, 0, 11}, J(9)},
    {{ROLE_KOR8, OUT_WORD, 1, 7}, {ROLE_EXTA, IN_WORD, 0, 12}, J(9)},
    {{ROLE_KOR8, OUT_WORD, 0, 7}, {ROLE_EXTA, IN_WORD, 0, 13}, J(9)},
    {{ROLE_KOR8, OUT_WORD, 1, 8}, {ROLE_EXTA, IN_WORD, 0, 14}, J(9)},
    {{ROLE_KOR8, OUT_WORD, 0, 8}, {ROLE_EXTA, IN_WORD, 0, 15}, J(9)},
    {{ROLE_KOR8, OUT_WORD, 1, 9}, {ROLE_EXTA, IN_WORD, 0, 16}, J(9)},
    {{ROLE_KOR8, OUT_WORD, 0, 9}, {ROLE_EXTA, IN_WORD, 0, 17}, J(9)},
};

struct ordaQuietLine {
  uint8_t role, word, bit, spare;
  uint32_t connectors;
};
// Inputs that must read 0 under every pattern. None of them is the read end of a kMap signal, and
// a new signal must not take one of these bits, or driving it high would count as a failure here.
const ordaQuietLine kQuietMap[kQuiet] = {
    {ROLE_EXTB, 0, 0, 0, J(15)}, {ROLE_EXTB, 0, 1, 0, J(14)}, {ROLE_EXTB, 0, 2, 0, J(6)},
    {ROLE_EXTB, 0, 3, 0, J(6)},  {ROLE_EXTB, 1, 0, 0, J(8)},  {ROLE_EXTB, 1, 1, 0, J(11)},
    {ROLE_EXTB, 1, 2, 0, J(11)}, {ROLE_EXTA, 0, 0, 0, J(13)}, {ROLE_EXTA, 0, 1, 0, J(12)},
    {ROLE_EXTA, 0, 2, 0, J(9)},  {ROLE_EXTA, 0, 3, 0, J(7)},  {ROLE_EXTA, 1, 0, 0, J(7)},
    {ROLE_EXTA, 1, 1, 0, J(4)},  {ROLE_EXTA, 1, 2, 0, J(4)},  {ROLE_EXTA, 1, 3, 0, J(10)},
    {ROLE_EXTA, 1, 4, 0, J(10)},
};

// One above the highest connector number in the tables, 25, so it cannot be mistaken for a
// connector.
constexpr uint32_t kAnalogFailBit = 1u << 26;

// The fail flags are only ever set during a sweep, so the struct has to be zeroed before one
// starts. The threshold is overwritten instead, and the last value written counts.
struct ordaResult {
  float fThresholdVolts;
  uint8_t lAnalogFail;
  uint8_t signalFail[kSignals];
  uint8_t quietFail[kQuiet];
};

struct ordaReadback {
  uint8_t signal[kSignals];
  uint8_t quiet[kQuiet];
};

// signals[0..42] test signals, [43..46] the ramp-quarter flags.
using ordaSignals = uint8_t[kSignals + 4];

tal_status setMode(Kx44Unit *u, uint8_t kind, uint8_t option, uint8_t flags, int first, int count) {
  kx44LineMode m{kind, option, flags, 0};
  tal_status st = iKx44SetLineMode(u, m, first, count);
  if (st != TAL_SUCCESS) tal_report_status_short(st);
  return st;
}

void ordaPrepareExt(Kx44Unit *u) {
  setMode(u, 1, 2, 0, 0, 4);
  setMode(u, 1, 3, 0, 4, 4);
  setMode(u, 3, 4, 0, 8, 12);
}

void ordaPrepareZel8(Kx44Unit *u) {
  setMode(u, 4, 0, 1, 0, 2);
  Kx44ClearFields(u, true);
  setMode(u, 4, 0, 0, 4, 4);
  setMode(u, 3, 4, 0, 2, 2);
  setMode(u, 3, 4, 0, 8, 8);
  setMode(u, 3, 1, 0, 16, 4);
  Kx44SetSynchroEnable(u, true, 7);
  Kx44SetSynchroFlags(u, false, false);
  lKx44SetField5(u, 3);
}

void ordaPrepareKor8(Kx44Unit *u) {
  setMode(u, 2, 0, 0, 0, 12);
  setMode(u, 1, 0, 0, 12, 7);
  setMode(u, 3, 1, 0, 19, 1);
}

// Gathers all bits per destination first and writes each register once, so signals that share a
// word change together. Entries of s must be 0 or 1, since they are shifted into place, and the
// four flags at 43 to 46 must be filled in as well.
void ordaDriveSignals(const ordaSignals s, Kx44Unit *card[ROLE_COUNT]) {
  int field1 = 0, phase = 0, ledOn[ROLE_COUNT] = {}, ledOff[ROLE_COUNT] = {};
  uint32_t kor8Word[2] = {};
  for (int k = 0; k < kSignals; k++) {
    const ordaEnd &d = kMap[k].drive;
    switch (d.kind) {
    case FIELD1: field1 |= s[k] << d.bit; break;
    case PHASE: phase |= s[k] << d.bit; break;
    // Every line in the table lands in one of two masks, so a 0 is switched off explicitly. With
    // signal 13 at 1 and 14 at 0, ExtB gets on mask 0x10 and off mask 0x20.
    case LED_LINE: (s[k] ? ledOn : ledOff)[d.role] |= 1 << d.bit; break;
    case OUT_WORD: kor8Word[d.word] |= static_cast<uint32_t>(s[k]) << d.bit; break;
    default: break;
    }
  }
  // Ramp-quarter flags: 43 on KOR8 out 0.11 and 44 on 1.11 inverted, 45 the
  // ZEL8 field 4, 46 on KOR8 out 1.5 inverted.
  if (!s[43]) kor8Word[0] |= 1u << 11;
  // Bit 11 of both words and bit 5 of word 1 are used by no kMap entry, which keeps the flags from
  // disturbing a test signal.
  if (!s[44]) kor8Word[1] |= 1u << 11;
  if (!s[46]) kor8Word[1] |= 1u << 5;
  lKx44SetField1(card[ROLE_ZEL8], field1);
  lKx44SetField4(card[ROLE_ZEL8], s[45]);
  for (int r : {ROLE_EXTA, ROLE_EXTB, ROLE_ZEL8, ROLE_KOR8}) Kx44SetLedDrive(card[r], ledOff[r], ledOn[r]);
  Kx44SetPhaseMode(card[ROLE_ZEL8], true, phase);
  for (int r : {ROLE_EXTA, ROLE_EXTB, ROLE_ZEL8}) {
    Kx44SetOutputWord(card[r], 0, 0);
    Kx44SetOutputWord(card[r], 1, 0);
  }
  Kx44SetOutputWord(card[ROLE_KOR8], 0, kor8Word[0]);
  Kx44SetOutputWord(card[ROLE_KOR8], 1, kor8Word[1]);
  tal_microSleepLong(20);
  // Bits 4 and 5 go high and low again once the new levels have had the first wait. The word was
  // zeroed above, so the pulse starts from low; the second wait then separates it from the reads.
  Kx44SetOutputWord(card[ROLE_ZEL8], 0, 0x30);
  Kx44SetOutputWord(card[ROLE_ZEL8], 0, 0);
  tal_microSleepLong(10);
}

// Each word is fetched once and all its signals are picked from that copy. Masking to one bit
// gives 0 or 1, which ordaCompare can match directly against the driven value.
void ordaReadSignals(ordaReadback *rb, Kx44Unit *card[ROLE_COUNT]) {
  uint32_t in[ROLE_COUNT][2] = {}, led[ROLE_COUNT] = {};
  in[ROLE_EXTA][0] = iKx44GetInputWord(card[ROLE_EXTA], 0);
  in[ROLE_EXTA][1] = iKx44GetInputWord(card[ROLE_EXTA], 1);
  in[ROLE_EXTB][0] = iKx44GetInputWord(card[ROLE_EXTB], 0);
  in[ROLE_EXTB][1] = iKx44GetInputWord(card[ROLE_EXTB], 1);
  in[ROLE_ZEL8][0] = iKx44GetInputWord(card[ROLE_ZEL8], 0);
  in[ROLE_KOR8][0] = iKx44GetInputWord(card[ROLE_KOR8], 0);
  in[ROLE_KOR8][1] = iKx44GetInputWord(card[ROLE_KOR8], 1);
  for (int r : {ROLE_EXTA, ROLE_EXTB, ROLE_ZEL8, ROLE_KOR8})
    led[r] = static_cast<uint32_t>(iKx44GetLedDrive(card[r]));
  for (int k = 0; k < kSignals; k++) {
    const ordaEnd &e = kMap[k].read;
    uint32_t w = e.kind == LED_STATUS ? led[e.role] : in[e.role][e.word];
    rb->signal[k] = static_cast<uint8_t>((w >> e.bit) & 1);
  }
  for (int q = 0; q < kQuiet; q++) {
    const ordaQuietLine &l = kQuietMap[q];
    rb->quiet[q] = static_cast<uint8_t>((in[l.role][l.word] >> l.bit) & 1);
  }
}

// Flags are set and never cleared, so a single mismatch in any pattern of the sweep stays on
// record. No path is expected to invert: a signal must read back as it was driven.
void ordaCompare(ordaResult *res, const ordaSignals s, const ordaReadback *rb) {
  for (int k = 0; k < kSignals; k++)
    if (rb->signal[k] != s[k]) res->signalFail[k] = 1;
  for (int q = 0; q < kQuiet; q++)
    if (rb->quiet[q]) res->quietFail[q] = 1;
}

// A failing signal flags every connector on its path, because one readback cannot tell which of
// them is at fault. If only signal 0 fails, the result is 0x808.
uint32_t iOrdaFailureBits(const ordaResult *res) {
  uint32_t bits = 0;
  for (int k = 0; k < kSignals; k++)
    if (res->signalFail[k]) bits |= kMap[k].connectors;
  for (int q = 0; q < kQuiet; q++)
    if (res->quietFail[q]) bits |= kQuietMap[q].connectors;
  if (res->lAnalogFail) bits |= kAnalogFailBit;
  return bits;
}

// A stop asked ends the sweep before its next ramp step.
void ordaSweep(ordaResult *res, Kx44Unit *card[ROLE_COUNT]) {
  ordaSignals s{};
  ordaReadback rb{};
  for (int i = 0; i <= kRampSteps && !cdStopAsked(); i++) {
    // frac runs from 0 to 1 while ramp runs from -1 to 1. At step 100 they are 0.25 and -0.5.
    float frac = static_cast<float>(i) / kRampSteps;
    float ramp = static_cast<float>(2 * i) / kRampSteps - 1.0f;
    Kx44SetAnalogOut(card[ROLE_EXTB], 0, -frac);
    Kx44SetAnalogOut(card[ROLE_EXTB], 1, -ramp);
    // Each step tries 43 patterns: a single 1 walking through the signals, a single 0 walking
    // through them, or, on two steps of every four, 43 random ones. A complete sweep makes 401 *
    // 43 = 17243 comparisons.
    for (int j = 0; j < kSignals; j++) {
      for (int k = 0; k < kSignals; k++) {
        switch (i % 4) {
        case 0: s[k] = k == j; break;
        case 1: s[k] = k != j; break;
        default: s[k] = static_cast<uint8_t>((rand() >> 8) & 1); break;
        }
      }
      // Flag 43 is up for steps 0 to 99, 44 for 100 to 199 and so on; at step 400 all four are
      // down.
      for (int q = 0; q < 4; q++) s[kSignals + q] = i >= 100 * q && i < 100 * (q + 1);
      ordaDriveSignals(s, card);
      ordaReadSignals(&rb, card);
      ordaCompare(res, s, &rb);
    }
    // Keeps the last step at which bit 2 was still low. If it is low up to step 56 and high from
    // then on, the result is 10 * 56 / 400 = 1.4. A bit that is never low leaves the 0 from the
    // initial clearing.
    if (!(iKx44GetInputWord(card[ROLE_ZEL8], 0) & 4)) res->fThresholdVolts = 10.0f * frac;
    // ExtB output 1 is driven with -ramp, yet the reading is expected to follow +0.3 * ramp. At
    // the last step the output is -1 and readings from about 0.2 to 0.4 pass.
    if (std::fabs(fKx44AnalogIn(card[ROLE_ZEL8]) - 0.3f * ramp) > 0.1f) res->lAnalogFail = 1;
  }
}

} // namespace

// Finds the card for each role, prepares all four, runs the sweep and folds its flags into one
// mask. The result and configuration are static, so two calls must not overlap. When a role has no
// card, CD_NOT_TESTED comes back and *volts is left untouched.
uint32_t iOrdaPanelLoopback(Kx44Unit *units[4], FILE *out, float *volts) {
  static ordaResult res;
  // The struct is static and still holds the flags of the previous call.
  memset(&res, 0, sizeof res);
  static lplConfig cfg;
  tal_status st = lim_read_lplConfig(nullptr, &cfg);
  if (st != TAL_SUCCESS) tal_report_status_short(st);
  const lplOrdaPanelTest &hk = cfg.OrdaPanelTest;
  const int32_t roleUnit[ROLE_COUNT] = {hk.iKx44UnitExtA, hk.iKx44UnitExtB, hk.iKx44UnitZel8, hk.iKx44UnitKor8};
  static const char *const kLabels[ROLE_COUNT] = {"ExtA", "ExtB", "ZEL8", "KOR8"};
  Kx44Unit *card[ROLE_COUNT] = {};
  for (int u = 0; u < 4; u++) {
    Kx44Reset(units[u], false);
    vezBoardInfo bi{};
    Kx44GetBoardInfo(units[u], &bi);
    const char *label = "????";
    for (int r = 0; r < ROLE_COUNT; r++)
      if (roleUnit[r] == u) {
        // A role whose configured number is not 0 to 3 matches no unit and keeps its null pointer.
        card[r] = units[u];
        label = kLabels[r];
      }
    if (out) {
      fprintf(out, "==== Using  kx44-%d   Rev.%c:%d   SN:%-5d  Code:%d   Hookup:%s ====\n", u,
              cdRevLetter(static_cast<int32_t>(bi.iRevIndex)), static_cast<int>(bi.iRevNumber),
              static_cast<int>(bi.iSerial), static_cast<int>(bi.iCodeVersion), label);
      fflush(out);
    }
  }
  // Checked before any line mode is set, since the prepare functions and the sweep use all four
  // pointers unconditionally.
  for (Kx44Unit *c : card)
    if (!c) return CD_NOT_TESTED;
  ordaPrepareZel8(card[ROLE_ZEL8]);
  ordaPrepareExt(card[ROLE_EXTA]);
  ordaPrepareKor8(card[ROLE_KOR8]);
  ordaPrepareExt(card[ROLE_EXTB]);
  ordaSweep(&res, card);
  if (volts) *volts = res.fThresholdVolts;
  return iOrdaFailureBits(&res);
}
