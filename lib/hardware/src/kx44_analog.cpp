// KX-44 connector panel analog monitor: the V/F channel readings, their
// history, and the supply voltages.
//
// V/F channel word (word 96 + c): bits 22-31 a 10-bit count of V/F cycles,
// bits 0-21 the 22-bit time stamp of the last cycle.  A channel's mean
// period over an interval is (stamp change) / (cycle change); its reading
// is that period less the GND channel's period over the same time, in units
// of 2048 ticks.  Two GND cycles take 69 microseconds.
#include <cstring>

#include "tal/timerec.h"
#include "vez/kx44_panel.h"

constexpr uint32_t kStaleMs = 25;

// Record entry of each V/F channel (-1: not shown).
static const int kRecordIndex[KX44_VF_CHANNELS] = {
    1, 2, 3, 4, 5, 6, 7, 8, 11, 16, 9, 10, 12, 13, 14, 15,
    17, 18, 19, 20, 21, 22, -1, 23, -1, -1, -1, -1, -1, -1, -1, -1};

static float clamp1(float v) { return v < -1 ? -1 : v > 1 ? 1 : v; }

static uint32_t vf_word(Kx44Unit *u, int c) { return kx44Rd(u, KX44_REG_VF0 + static_cast<uint32_t>(c)); }
static uint32_t cycles(uint32_t w) { return w >> 22; }
static uint32_t stamp(uint32_t w) { return w & 0x3FFFFF; }

// A visit's word is read after the pass took its start time and before the
// clock read that follows it, so a visit is fresh when the clock after this
// read is within the limit of the start of the pass of the last read: the
// two reads then surely lie no further apart, however long the thread was
// held between the clock and the register (a 10-bit count wraps in 28 ms on
// a fast channel).
static bool fresh(uint32_t after, uint32_t lastStart) { return after - lastStart <= kStaleMs; }

static void update_channel(Kx44Unit *u, int c, uint32_t start, uint32_t gnd) {
  kx44VfHistory &h = u->analog.ch[c];
  uint32_t w = vf_word(u, c);
  uint32_t dn = (cycles(w) - cycles(h.iPrev)) & 0x3FF;
  uint32_t dg = (cycles(gnd) - cycles(h.iGndRef)) & 0x3FF;
  if (dn && dg && fresh(GetTimeMs(), h.iLastMs) && kRecordIndex[c] >= 0) {
    float period = static_cast<float>(stamp(w - h.iPrev)) / static_cast<float>(dn);
    float gndPeriod = static_cast<float>(stamp(gnd - h.iGndRef)) / static_cast<float>(dg);
    u->analog.rec.fVal[kRecordIndex[c]] = clamp1((period - gndPeriod) / 2048.0f);
  }
  h.iLastMs = start;
  h.iPrev = w;
  h.iGndRef = gnd;
}

int iKx44ReadSynchro(Kx44Unit *u, int minMicros, bool updateSynchros, bool updateTachs) {
  kx44AnalogState &a = u->analog;
  kx44VfHistory &gh = a.ch[KX44_VF_GND];
  const uint32_t start = GetTimeMs();
  uint32_t g = vf_word(u, KX44_VF_GND);
  uint32_t n = (cycles(g) - cycles(gh.iPrev)) & 0x3FF;
  int interval = static_cast<int>(n >> 1) * 69;
  // Without a whole GND period nothing can be measured, whatever the minimum.
  if (interval < minMicros || interval == 0) return 0;
  a.rec.fVal[KX44_AN_INTERVAL] = static_cast<float>(interval);
  if (fresh(GetTimeMs(), gh.iLastMs))
    a.rec.fVal[KX44_AN_GND] = clamp1(static_cast<float>(stamp(g - gh.iPrev)) / static_cast<float>(n * 2048) - 1);
  gh.iLastMs = start;
  gh.iPrev = g;
  if (updateSynchros)
    for (int c = KX44_VF_AZ_SYREF; c < KX44_VF_EL_SYREF + 4; c++) update_channel(u, c, start, g);
  if (updateTachs) {
    update_channel(u, KX44_VF_AZ_TACH, start, g);
    update_channel(u, KX44_VF_EL_TACH, start, g);
  }
  static const int kGroups[4][3] = {{3, 4, 5}, {6, 7, 10}, {11, 20, 21}, {0, 1, 2}};
  for (int c : kGroups[a.iPhase & 3]) update_channel(u, c, start, g);
  a.iPhase = (a.iPhase + 1) & 3;
  return 1;
}

void Kx44SynchroReset(Kx44Unit *u) {
  kx44AnalogState &a = u->analog;
  for (int c = 0; c < KX44_VF_CHANNELS; c++) a.ch[c].iPrev = vf_word(u, c);
  uint32_t g = a.ch[KX44_VF_GND].iPrev;
  for (kx44VfHistory &h : a.ch) h.iGndRef = g;
  memset(&a.rec, 0, sizeof a.rec);
  a.iPhase = 0;
}

kx44Analog *pKx44SynchroState(Kx44Unit *u) { return u ? &u->analog.rec : nullptr; }

float fKx44PanelVolts(Kx44Unit *u) { return u->analog.rec.fVal[KX44_AN_PANEL] * 0.92475f; }
float fKx44RelayVolts(Kx44Unit *u) { return u->analog.rec.fVal[KX44_AN_RELAY] * 1.15491f; }
