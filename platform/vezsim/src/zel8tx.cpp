// Register model of the ZEL8/Tx transmit-waveform card (64 words): reset,
// mirror, interrupt channels, the analog level devices, the start word, the
// synthesizer words (zel8tx_synth.cpp); the channel words read back as written.
#include <cstdlib>
#include <cstring>

#include "ribbon.h"
#include "zel8tx_sim.h"

// The level devices come up at some position the software does not know.
constexpr int32_t kLevelAtPowerUp = 77;

// The magic is written after the memset, which would otherwise wipe it. Both level devices start
// at the same position, and the loop is lockable unless the configuration or a test says
// otherwise.
static void tx_defaults(vezsimTxModel *m) {
  memset(m, 0, sizeof *m);
  m->iMagic = VEZSIM_TX_MAGIC;
  m->lLockable = 1;
  m->iLevel[0] = m->iLevel[1] = kLevelAtPowerUp;
}

// Lays the model over the card's model area and fills in the defaults when the magic is absent, so
// whichever call comes first sets it up and later calls keep the state.
vezsimTxModel *vezsim_tx_model(vezsimCardState *cs) {
  auto *m = reinterpret_cast<vezsimTxModel *>(cs->model);
  if (m->iMagic != VEZSIM_TX_MAGIC) tx_defaults(m);
  return m;
}

// Revision index 3 still counts as the older card; 4 is the first newer one.
bool vezsim_tx_newer(const vezsimCardState *cs) { return cs->info.iRevIndex > 3; }

// Word 11: each write strobes the step line of a channel (bit 0 / bit 2)
// with its direction line (bit 1 / bit 3: up when set); the device stops at
// its ends.
static void level_write(vezsimTxModel *m, uint32_t value) {
  for (int c = 0; c < 2; c++) {
    // Channel c uses bits 2c and 2c+1. From position 77, writing 3 moves channel 0 to 78 and
    // writing 1 moves it to 76; writing 12 steps only channel 1 up. No edge is needed: repeating
    // the same value steps again.
    uint32_t strobe = value >> (2 * c) & 1, up = value >> (2 * c + 1) & 1;
    if (!strobe) continue;
    // Counted before the clamp, so a strobe against an end stop still counts although the position
    // stays.
    m->iLevelWrites[c]++;
    int32_t v = m->iLevel[c] + (up ? 1 : -1);
    m->iLevel[c] = v < 0 ? 0 : v > 127 ? 127 : v;
  }
}

uint32_t vezsim_tx_read(vezsimCardState *cs, uint32_t word, int64_t now) {
  switch (word) {
    case TX_MIRROR: return vezsim_mirror(cs, cs->regs[word]);
    case TX_CHAN0: case TX_CHAN0 + 1: case TX_CHAN0 + 2:
      return vezsim_chan_read(&cs->chan[word - TX_CHAN0], now);
    case TX_SYNTH_OLD: case TX_SYNTH_NEW:
      return vezsim_tx_synth_read(cs, word, now);
    case TX_LINK: return vezsim_ribbon_read(cs, cs->regs[word]);  // bits 4..9 from the ribbon
    default: return cs->regs[word];
  }
}

void vezsim_tx_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now) {
  vezsimTxModel *m = vezsim_tx_model(cs);
  // Counts every write to a counted word, even one the switch then ignores; the bound keeps higher
  // words out of the array.
  if (word < VEZSIM_TX_COUNTED_REGS) m->iRegWrites[word]++;
  switch (word) {
    case TX_RESET:
      // Any other value is dropped without being stored.
      if (value == 185) {
        vezsim_card_reset(cs);
        // Drops a half-shifted serial word and the remembered line levels, so a clock line that is
        // high in the next write counts as a rising edge.
        m->iShift = 0;
        m->iBits = m->iPrev = 0;
        m->lPulse = 0;
      }
      return;
    case TX_CHAN0: case TX_CHAN0 + 1: case TX_CHAN0 + 2:
      vezsim_chan_write(cs, &cs->chan[word - TX_CHAN0], value, now);
      return;
    case TX_LEVEL:
      level_write(m, value);
      cs->regs[word] = value;
      return;
    case TX_SYNTH_OLD: case TX_SYNTH_NEW:
      vezsim_tx_synth_write(cs, word, value, now);
      return;
    case TX_START:
      if (value == 1) m->iStarts++;
      cs->regs[word] = value;
      return;
    case TX_LINK:
      cs->regs[word] = value;
      // The register is stored first because the publish call gets only the card, not the new
      // value.
      vezsim_ribbon_publish(cs);
      return;
    default: cs->regs[word] = value;
  }
}

static vezsimCardState *tx_card(const char *node) {
  vezsimCardState *cs = vezsim_card_state(node);
  return cs && cs->iKind == VEZSIM_ZEL8TX ? cs : nullptr;
}

// Example: fraction word 0x403 gives m = 3 + 1 = 4 and g = 4 - 1 - 1 = 2; with phase word
// 0x80000000 the ratio is (2097152 + 2/4) / 4194304, just above 0.5, and control bit 1 makes it
// just above 1.5. The + 1 keeps m from being zero.
double vezsim_tx_ratio(uint32_t control, uint32_t phaseWord, uint32_t fractionWord) {
  int m = static_cast<int>(fractionWord & 0x3FF) + 1;
  int g = m - static_cast<int>(fractionWord >> 10 & 0x3FF) - 1;
  // The phase word holds whole 2^-32 turns: its integer step wraps at one
  // turn, and the half-rate bands lie one clock above it.
  double r = ((phaseWord >> 10) + static_cast<double>(g) / m) / 4194304.0;
  return r + ((control & 2) ? 1 : 0);
}

// Copies registers and model state between card enter and leave. When the node is no ZEL8/Tx it
// returns false before touching the output.
bool vezsim_tx_view(const char *node, vezsimTxView *out) {
  vezsimCardState *cs = tx_card(node);
  if (!cs) return false;
  *out = vezsimTxView{};
  vezsim_card_enter(cs);
  vezsimTxModel *m = vezsim_tx_model(cs);
  for (int c = 0; c < 2; c++) {
    // Each channel has a block of eight words, so channel 1 starts at word 24.
    const uint32_t *w = cs->regs + TX_WAVE0 + 8 * c;
    vezsimTxChanView &v = out->chan[c];
    v.lInvert = w[0] & 1;
    v.lHalfRate = w[0] >> 1 & 1;
    v.iRangeCode = static_cast<int32_t>(w[0] >> 2 & 3);
    v.lOutputOn = w[0] >> 8 & 1;
    v.lWaveOn = w[0] >> 9 & 1;
    v.lFlagA = w[0] >> 10 & 1;
    v.lFlagB = w[0] >> 11 & 1;
    v.iPhaseStep = w[1] >> 10;
    v.iModulus = static_cast<int32_t>(w[2] & 0x3FF) + 1;
    v.iFraction = v.iModulus - static_cast<int32_t>(w[2] >> 10 & 0x3FF) - 1;
    v.fRatio = vezsim_tx_ratio(w[0], w[1], w[2]);
    // The start phase stays in the top eight bits, not shifted down.
    v.iStartPhase = w[3] & 0xFF000000;
    v.iDigitalAmp = static_cast<int32_t>(w[3] & 0x3FF);
    v.iLevelSteps = m->iLevel[c];
    v.iLevelWrites = m->iLevelWrites[c];
  }
  out->lNewer = vezsim_tx_newer(cs);
  for (int k = 0; k < VEZSIM_TX_COUNTED_REGS; k++) out->iRegWrites[k] = m->iRegWrites[k];
  uint32_t old = cs->regs[TX_SYNTH_OLD];
  out->lOldOn = old >> 26 & 1;
  out->iOldNumer = static_cast<int32_t>(old >> 12 & 0x1FF) + 1;
  out->iOldDenom = static_cast<int32_t>(old & 0x1FF) + 1;
  out->iOldSource = static_cast<int32_t>(old >> 24 & 3);
  out->iSynthFunction = m->iFunction;
  out->iSynthN = m->iN;
  out->iSynthR = m->iR;
  out->iSynthWords = m->iWords;
  out->iSynthSource = m->iSource;
  out->lLockable = m->lLockable;
  // Works out the lock from the current state; unlike a read of word 13 it does not consume a
  // latched pulse.
  out->lLocked = vezsim_tx_locked(cs);
  out->iBncDivider = static_cast<int32_t>(cs->regs[TX_BNC] & 31) + 1;
  out->iBncMode = static_cast<int32_t>(cs->regs[TX_BNC] >> 8 & 7);
  for (int k = 0; k < 3; k++) out->iCtl[k] = cs->regs[TX_CTL3 + k];
  out->iStarts = m->iStarts;
  out->iLink = cs->regs[TX_LINK];
  vezsim_card_leave(cs);
  return true;
}

bool vezsim_tx_set_lockable(const char *node, bool lockable) {
  vezsimCardState *cs = tx_card(node);
  if (!cs) return false;
  vezsim_card_enter(cs);
  vezsim_tx_model(cs)->lLockable = lockable;
  vezsim_card_leave(cs);
  return true;
}

// Each channel owns half of memory 1: with 1024 words, channel 1 starts at word 512. The result is
// the full sample count, which may exceed max although only max samples are stored; -1 also means
// no closing word was found.
int vezsim_tx_wave(const char *node, int channel, vezsimTxSample *out, int max) {
  vezsimCardState *cs = tx_card(node);
  if (!cs || channel < 0 || channel > 1) return -1;
  const uint32_t *mem = vezsim_card_memory(cs, 1);
  if (!mem) return -1;
  const int half = static_cast<int>(cs->iMemWords / 2);
  return vezsim_tx_decode_wave(mem + half * channel, half, out, max);
}

// Settings take effect one by one, so those before a bad one stay applied when this returns false.
bool vezsim_tx_config(vezsimCardState *cs, char **w, int n, FILE *err) {
  if (cs->iKind != VEZSIM_ZEL8TX) {
    fprintf(err, "tx: %s is not a ZEL8/Tx card\n", cs->sNode);
    return false;
  }
  vezsimTxModel *m = vezsim_tx_model(cs);
  for (int i = 0; i < n; i++) {
    const char *eq = strchr(w[i], '=');
    char *end = nullptr;
    long v = eq ? strtol(eq + 1, &end, 0) : 0;
    // The eq test must come first, as end is still null without an equals sign. The others refuse
    // "lock=" and "level=5x".
    if (!eq || end == eq + 1 || *end) {
      fprintf(err, "tx: expected key=number \"%s\"\n", w[i]);
      return false;
    }
    size_t klen = static_cast<size_t>(eq - w[i]);
    // The length check is needed because strncmp alone would also accept a longer key such as
    // "locks".
    if (klen == 4 && strncmp(w[i], "lock", 4) == 0 && (v == 0 || v == 1)) {
      m->lLockable = static_cast<int32_t>(v);
    } else if (klen == 5 && strncmp(w[i], "level", 5) == 0 && v >= 0 && v <= 127) {
      m->iLevel[0] = m->iLevel[1] = static_cast<int32_t>(v);
    } else {
      fprintf(err, "tx: unknown setting or value out of range \"%s\"\n", w[i]);
      return false;
    }
  }
  return true;
}
