// Patch cables on a KX44CP connector panel.  The cable record lives in the
// card record's model area behind the panel model.  A parallel cable joins
// two of the five 20-bit connectors: an input word reads what the other
// word drives when that one is an output.  An analog cable joins a panel
// source (drive lines 0..5, panel outputs) to a sense pin: the pin's
// multiplexer channel reads +0.5 while the source is on (-0.5 on the pins
// wired inverted), 0 when it is off; J10-3 and J11-3 are the direct inputs
// 18 and 19, 1 while their source is on.
#include <cstring>

#include "kx44cp_patch.h"
#include "kx44model.h"
#include "vezsim/kx44cp_patch_sim.h"

namespace {

enum : uint32_t { W_DIRECT = 11, W_ANALOG = 28, W_PANEL = 32, W_PAR0 = 37 };
enum : int32_t { CABLE_NONE = 0, CABLE_PARALLEL = 1, CABLE_ANALOG = 2 };

struct cpPatch {
  uint32_t iMagic;
  int32_t iKind;
  int32_t iFrom, iTo;       // parallel words, or source and sense pin index
  int32_t iStuckBit, iStuckValue, iOpenBit;
  int32_t iOneWayBit;       // line that carries only from the first connector
  uint32_t iLines;          // drive lines 0..5 as switched
  uint32_t iSpare;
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

} // namespace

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
  if (p->iKind == CABLE_ANALOG && word == W_ANALOG && (cs->regs[W_PANEL] & 0x200000)) {
    const auto &s = kSense[p->iTo];
    if (s.channel >= 24 || selected_channel(cs) != s.channel) return false;
    double v = source_on(cs, p, p->iFrom) ? (s.inverted ? -0.5 : 0.5) : 0.0;
    *value = static_cast<uint32_t>(2048 + static_cast<int>(v * 2047));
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
  if (ch < 24 || !source_on(cs, p, p->iFrom)) return 0;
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
    else if (strcmp(w[k], "clear") == 0) p->iStuckBit = p->iOpenBit = p->iOneWayBit = -1;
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
