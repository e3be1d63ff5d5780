// Patch cables on a KX44CP connector panel.  The cable record lives in the
// card record's model area behind the panel model.  A parallel cable joins
// two of the five 20-bit connectors: an input word reads what the other
// word drives when that one is an output.  An analog cable joins a panel
// source (drive lines 0..5, panel outputs) to a sense pin: the pin's
// multiplexer channel reads +0.5 while the source is on (-0.5 on the pins
// wired inverted), 0 when it is off; J10-3 and J11-3 are the direct inputs
// 18 and 19, 1 while their source is on.
//
// The J3 cables carry the RS-422 line pairs 4..11 of the card and the panel
// outputs 0x800 and 0x1000 (word 32 bits 25 and 26).  J3-J8: source i (pair
// i + 4 for i below 8, then the two panel outputs) reaches the multiplexer
// input of code i (0..7) or of channel 10 and 11, reading +0.5 while on and
// -0.5 while off; the J8 pins sit on the multiplexer codes themselves, so a
// revision A panel, whose driver translates some channel numbers, reads
// them the same.  J3-J9: pairs 4..10 show on the input pairs 12..18, pair 11
// on channel 8 and the panel output 0x800 on channel 9; the RS-422
// comparator between the two analog outputs drives jumper bit 1 (word 33
// bit 9): 1 while output 1 is above output 0.
//
// Faults: on a parallel cable a line (stuck, open, one-way); on a J3 cable
// a source i (open: the receiving side reads off; stuck; on J3-J9 i = 9 is
// the comparator); on an analog cable the sense pin (open: it never
// follows the source; stuck at 0 or 1) or a leak to another multiplexer
// channel, which then follows the source as well.
#include <cstring>

#include "kx44cp_patch.h"
#include "kx44model.h"
#include "vezsim/kx44cp_patch_sim.h"

namespace {

enum : uint32_t { W_AOUT0 = 8, W_DIRECT = 11, W_OUT_POS = 22, W_OUT_NEG = 23, W_TTL_POS = 24, W_TTL_NEG = 25,
                  W_ANALOG = 28, W_PANEL = 32, W_CODE = 33, W_PAR0 = 37 };
enum : int32_t { CABLE_NONE = 0, CABLE_PARALLEL = 1, CABLE_ANALOG = 2, CABLE_J3J8 = 3, CABLE_J3J9 = 4 };

struct cpPatch {
  uint32_t iMagic;
  int32_t iKind;
  int32_t iFrom, iTo;       // parallel words, or source and sense pin index
  int32_t iStuckBit, iStuckValue, iOpenBit;
  int32_t iOneWayBit;       // line that carries only from the first connector
  uint32_t iLines;          // drive lines 0..5 as switched
  int32_t iLeak;            // analog cable: channel + 1 that also follows, 0 none
};
constexpr uint32_t kMagic = 0x4843'5450;  // "PTCH"
constexpr size_t kOffset = 16384;
static_assert(sizeof(vezsimKx44Panel) <= kOffset);
static_assert(kOffset + sizeof(cpPatch) <= sizeof(vezsimCardState::model));

cpPatch *patch_of(vezsimCardState *cs) {
  auto *p = reinterpret_cast<cpPatch *>(cs->model + kOffset);
  if (p->iMagic != kMagic) {
    memset(p, 0, sizeof *p);
    p->iMagic = kMagic;
    p->iStuckBit = p->iOpenBit = p->iOneWayBit = -1;
  }
  return p;
}

// Parallel connectors and their words.
const struct { const char *name; int word; } kParallel[5] = {{"J1", 0}, {"J4", 1}, {"J7", 2}, {"J2", 3}, {"J5", 4}};
const char *const kSources[12] = {"J14", "J15", "J17", "J18", "J10-2", "J11-2", "J13", "J16",
                                  "J6-14", "J6-15", "J6-16", "J6-17"};
// Sense pins: multiplexer channel (24, 25: direct inputs 18, 19) and polarity.
const struct { const char *name; int channel; bool inverted; } kSense[12] = {
    {"J12-1", 16, false}, {"J12-2", 16, true}, {"J12-3", 17, false}, {"J12-4", 19, false},
    {"J12-5", 18, true},  {"J12-7", 12, false}, {"J12-8", 12, true},  {"J12-9", 13, false},
    {"J12-10", 15, false}, {"J12-11", 14, true}, {"J10-3", 24, false}, {"J11-3", 25, false},
};

int find_parallel(const char *s) {
  for (const auto &p : kParallel)
    if (strcmp(p.name, s) == 0) return p.word;
  return -1;
}
int find_in(const char *const *names, int n, const char *s) {
  for (int k = 0; k < n; k++)
    if (strcmp(names[k], s) == 0) return k;
  return -1;
}
int find_sense(const char *s) {
  for (int k = 0; k < 12; k++)
    if (strcmp(kSense[k].name, s) == 0) return k;
  return -1;
}

bool source_on(vezsimCardState *cs, const cpPatch *p, int source) {
  uint32_t panel = cs->regs[W_PANEL];
  if (source < 6) return (p->iLines >> source) & 1;
  if (source == 6) return (panel >> 12) & 1;  // panel output 0x80
  if (source == 7) return (panel >> 13) & 1;  // panel output 0x200
  return (panel >> (source)) & 1;             // 0x08..0x40: bits 8..11
}

// The multiplexer channel selected on the panel (its code, translated back
// on a revision A panel as the card's monitor does).
int selected_channel(vezsimCardState *cs) {
  uint32_t code = (cs->regs[W_PANEL] >> 16) & 0x1F;
  if (vezsim_kx44_panel_of(cs)->iRev == 1) {
    switch (code) {
      case 12: return 9;
      case 9: return 12;
      case 13: return 16;
      case 7: return 23;
    }
  }
  return static_cast<int>(code);
}

uint32_t analog_code(double v) { return static_cast<uint32_t>(2048 + static_cast<int>(v * 2047)); }

// A line or source after the cable's faults on source i.
bool after_faults(const cpPatch *p, int i, bool on) {
  if (p->iOpenBit == i) return false;
  if (p->iStuckBit == i) return p->iStuckValue != 0;
  return on;
}

// J3 source i: line pair i + 4 as the card drives it (i below 8), else the
// panel output 0x800 (i = 8) or 0x1000 (i = 9).
bool j3_source(vezsimCardState *cs, int i) {
  if (i < 8) return (vezsim_kx44_line_states(cs, 0) >> (i + 4)) & 1;
  return (cs->regs[W_PANEL] >> (i == 8 ? 25 : 26)) & 1;
}

// The multiplexer reading a J3 cable gives, when it reaches the selected
// input.
bool j3_analog(vezsimCardState *cs, const cpPatch *p, uint32_t *value) {
  const int code = static_cast<int>((cs->regs[W_PANEL] >> 16) & 0x1F);
  const int channel = selected_channel(cs);
  int source = -1;
  if (p->iKind == CABLE_J3J8) {
    if (code < 8) source = code;
    else if (channel == 10 || channel == 11) source = channel - 2;
  } else if (channel == 8 || channel == 9) {
    source = channel == 8 ? 7 : 8;
    *value = analog_code(after_faults(p, source, j3_source(cs, channel == 8 ? 7 : 8)) ? 0.5 : -0.5);
    return true;
  }
  if (source < 0) return false;
  *value = analog_code(after_faults(p, source, j3_source(cs, source)) ? 0.5 : -0.5);
  return true;
}

// Volts of an analog output from its register code (the stage inverts and
// has an offset of 218 codes).
double output_volts(vezsimCardState *cs, int channel) {
  const int32_t code = static_cast<int32_t>(cs->regs[W_AOUT0 + static_cast<uint32_t>(channel)]);
  return -(code + 218) / 8192.0;
}

} // namespace

uint32_t vezsim_kx44cp_patch_after(vezsimCardState *cs, uint32_t word, uint32_t value) {
  if (cs->iKind != VEZSIM_KX44) return value;
  cpPatch *p = patch_of(cs);
  if (p->iKind != CABLE_J3J9) return value;
  if (word == W_OUT_POS || word == W_TTL_POS || word == W_OUT_NEG || word == W_TTL_NEG) {
    const bool negative = word == W_OUT_NEG || word == W_TTL_NEG;
    const uint32_t drive = vezsim_kx44_line_states(cs, 0);
    for (int k = 0; k < 7; k++) {
      const bool on = after_faults(p, k, (drive >> (4 + k)) & 1);
      const uint32_t bit = (on != negative) ? 1u : 0u;
      value = (value & ~(1u << (12 + k))) | bit << (12 + k);
    }
    return value;
  }
  if (word == W_CODE) {
    bool above = output_volts(cs, 1) > output_volts(cs, 0);
    if (p->iOpenBit == 9) return value;   // comparator broken: the jumper as set
    if (p->iStuckBit == 9) above = p->iStuckValue != 0;
    return (value & ~0x200u) | (above ? 0x200u : 0);
  }
  return value;
}

bool vezsim_kx44cp_patch_read(vezsimCardState *cs, uint32_t word, uint32_t *value) {
  if (cs->iKind != VEZSIM_KX44) return false;
  cpPatch *p = patch_of(cs);
  if (word == W_DIRECT) return false;  // tracked below on writes: see vezsim_kx44cp_patch_write
  if (p->iKind == CABLE_PARALLEL && word >= W_PAR0 && word < W_PAR0 + 5) {
    int self = static_cast<int>(word - W_PAR0);
    if (cs->regs[word] & 0x100000) return false;  // an output reads what it drives
    int other = self == p->iFrom ? p->iTo : self == p->iTo ? p->iFrom : -1;
    if (other < 0) return false;
    uint32_t w = cs->regs[W_PAR0 + other];
    uint32_t v = (w & 0x100000) ? w & 0xFFFFF : 0;
    if (p->iOpenBit >= 0) v &= ~(1u << p->iOpenBit);
    if (p->iOneWayBit >= 0 && self == p->iFrom) v &= ~(1u << p->iOneWayBit);
    if (p->iStuckBit >= 0) v = (v & ~(1u << p->iStuckBit)) | static_cast<uint32_t>(p->iStuckValue & 1) << p->iStuckBit;
    *value = v;
    return true;
  }
  if ((p->iKind == CABLE_J3J8 || p->iKind == CABLE_J3J9) && word == W_ANALOG && (cs->regs[W_PANEL] & 0x200000))
    return j3_analog(cs, p, value);
  if (p->iKind == CABLE_ANALOG && word == W_ANALOG && (cs->regs[W_PANEL] & 0x200000)) {
    const auto &s = kSense[p->iTo];
    const int channel = selected_channel(cs);
    const bool on = source_on(cs, p, p->iFrom);
    if (p->iLeak > 0 && channel == p->iLeak - 1 && channel != s.channel) {
      *value = analog_code(on ? 0.5 : 0.0);
      return true;
    }
    if (s.channel >= 24 || channel != s.channel) return false;
    bool follows = on;
    if (p->iOpenBit >= 0) follows = false;
    if (p->iStuckBit >= 0) follows = p->iStuckValue != 0;
    *value = analog_code(follows ? (s.inverted ? -0.5 : 0.5) : 0.0);
    return true;
  }
  return false;
}

// Direct-drive writes switch the drive lines; reads of the direct inputs
// show the J10-3 and J11-3 pins when a cable joins them to a source.
void vezsim_kx44cp_patch_write(vezsimCardState *cs, uint32_t word, uint32_t value) {
  if (cs->iKind != VEZSIM_KX44 || word != W_DIRECT) return;
  cpPatch *p = patch_of(cs);
  uint32_t on = (value & 0xF) | ((value >> 12) & 1) << 4 | ((value >> 13) & 1) << 5;
  uint32_t off = ((value >> 4) & 0xF) | ((value >> 14) & 1) << 4 | ((value >> 15) & 1) << 5;
  p->iLines = (p->iLines | on) & ~off;
}

uint32_t vezsim_kx44cp_direct_inputs(vezsimCardState *cs) {
  if (cs->iKind != VEZSIM_KX44) return 0;
  cpPatch *p = patch_of(cs);
  if (p->iKind != CABLE_ANALOG) return 0;
  int ch = kSense[p->iTo].channel;
  bool follows = source_on(cs, p, p->iFrom);
  if (p->iOpenBit >= 0) follows = false;
  if (p->iStuckBit >= 0) follows = p->iStuckValue != 0;
  if (ch < 24 || !follows) return 0;
  return 1u << (ch - 24 + 18);
}

int vezsim_kx44cp_patch(const char *node, int n, char **w, FILE *err) {
  vezsimCardState *cs = vezsim_card_state(node);
  if (!cs || cs->iKind != VEZSIM_KX44) {
    fprintf(err, "%s: no such KX-44 card in the simulation\n", node);
    return 1;
  }
  vezsim_card_enter(cs);
  cpPatch *p = patch_of(cs);
  int rc = 0;
  for (int k = 0; k < n && rc == 0; k++) {
    int a = -1, b = -1;
    if (strcmp(w[k], "none") == 0) p->iKind = CABLE_NONE;
    else if (strcmp(w[k], "clear") == 0) p->iStuckBit = p->iOpenBit = p->iOneWayBit = -1, p->iLeak = 0;
    else if (strncmp(w[k], "leak=", 5) == 0) {
      int channel = -1;
      if (sscanf(w[k] + 5, "%d", &channel) == 1 && channel >= 0 && channel < 24) p->iLeak = channel + 1;
      else rc = 1;
    } else if (k + 1 < n && ((strcmp(w[k], "J3") == 0 && (strcmp(w[k + 1], "J8") == 0 || strcmp(w[k + 1], "J9") == 0)) ||
                             (strcmp(w[k + 1], "J3") == 0 && (strcmp(w[k], "J8") == 0 || strcmp(w[k], "J9") == 0)))) {
      const bool j8 = strcmp(w[k], "J8") == 0 || strcmp(w[k + 1], "J8") == 0;
      p->iKind = j8 ? CABLE_J3J8 : CABLE_J3J9;
      k++;
    }
    else if (strncmp(w[k], "oneway=", 7) == 0) {
      int bit = -1;
      if (sscanf(w[k] + 7, "%d", &bit) == 1 && bit >= 0 && bit < 20) p->iOneWayBit = bit;
      else rc = 1;
    }
    else if (strncmp(w[k], "stuck=", 6) == 0) {
      int bit = -1, v = 0;
      if (sscanf(w[k] + 6, "%d:%d", &bit, &v) == 2 && bit >= 0 && bit < 20) p->iStuckBit = bit, p->iStuckValue = v & 1;
      else rc = 1;
    } else if (strncmp(w[k], "open=", 5) == 0) {
      int bit = -1;
      if (sscanf(w[k] + 5, "%d", &bit) == 1 && bit >= 0 && bit < 20) p->iOpenBit = bit;
      else rc = 1;
    } else if (k + 1 < n && (a = find_parallel(w[k])) >= 0 && (b = find_parallel(w[k + 1])) >= 0) {
      p->iKind = CABLE_PARALLEL, p->iFrom = a, p->iTo = b;
      k++;
    } else if (k + 1 < n && (a = find_in(kSources, 12, w[k])) >= 0 && (b = find_sense(w[k + 1])) >= 0) {
      p->iKind = CABLE_ANALOG, p->iFrom = a, p->iTo = b;
      k++;
    } else {
      rc = 1;
    }
    if (rc) fprintf(err, "patch: bad setting '%s'\n", w[k]);
  }
  vezsim_wake(&cs->cond);
  vezsim_card_leave(cs);
  return rc;
}
