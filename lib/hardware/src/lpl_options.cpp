// Lineplan hookup pieces shared by the backpanel kinds: a configured line
// pair, fixed line modes, the Tx phase, shared-status and serializer
// options, trigger drivers, TTY lines, relays, board-to-board bits, the
// panel link, DB25 connectors and the two J3 RS-422 chips.
//
// Line positions (bit 32w + b of image word w): positive line of pair p is
// 160 + p, negative 192 + p; panel outputs 224..236; direct drive byte a
// 288.., byte b 320..; relays 352..; board-to-board 384.. (control).
#include <cstring>

#include "vez/kx44_panel.h"
#include "vez/lineplan_engine.h"

// Image words 5 and 6, with the pair number as the bit: pair 7 is at 167 and 199. The same numbers
// serve the control and status images.
constexpr int POS_LINE = 160, NEG_LINE = 192;

static bool is_empty(const char *field) { return lplFieldName(field).s[0] == '\0'; }
// The match is exact, including case, unlike the backpanel name in route_slot().
static bool is_option(const char *field, const char *value) { return strcmp(lplFieldName(field).s, value) == 0; }

// Sets count consecutive pairs starting at first and adds no remaps. Callers that want such lines
// in the card's totals must raise iExtraCtl or iExtraSts themselves.
bool lplFixedLines(Kx44Unit *u, uint8_t kind, uint8_t option, int first, int count) {
  tal_status st = iKx44SetLineMode(u, kx44LineMode{kind, option, KX44_LINE_SPECIAL, 0}, first, count);
  if (st == TAL_SUCCESS) return true;
  lplComplainStatus(st);
  return false;
}

// Both lines of a pair share one direction. On a conflict the negative signal is dropped and the
// positive one kept: on TTL pair 7, control signal 40 with a status signal on the negative line
// gives a complaint, a half-used driver pair and one remap from 40 to 167.
void lplLinePair(Kx44Unit *u, lplCard *card, int pair, const lplIoLinePair *lp) {
  lplName pos = lplFieldName(lp->pinPos), neg = lplFieldName(lp->pinNeg);
  int32_t sp = -1, sn = -1;
  lplKind kp = lplSignalKind(pos.s, &sp);
  lplKind kn = lplSignalKind(neg.s, &sn);
  // An RS-422 pair carries one signal, named on its positive line, so a negative name is refused
  // before the direction is chosen.
  if (lp->lRS422 && kn != LPL_NONE) {
    lplComplain("  Can't assign '%s' (or any signal) to negative RS422 line\n", neg.s);
    kn = LPL_NONE;
  }
  if (kp != LPL_NONE && kn != LPL_NONE && kp != kn) {
    lplComplain("  Can't assign '%s' (Bad mix of Drivers/Receivers)\n", neg.s);
    kn = LPL_NONE;
  }
  // With nothing named, the pair's mode stays as earlier steps left it.
  if (kp == LPL_NONE && kn == LPL_NONE) return;
  lplKind dir = kp != LPL_NONE ? kp : kn;
  kx44LineMode mode{};
  if (lp->lRS422) {
    mode.iKind = dir == LPL_CONTROL ? KX44_RS422_DRIVER : KX44_RS422_RECEIVER;
    mode.iOption = lp->iTerm == 1 ? 4 : 0;
  } else {
    mode.iKind = dir == LPL_CONTROL ? KX44_TTL_DRIVER : KX44_TTL_RECEIVER;
    // iTerm selects among three TTL options, -1 giving 3, 1 giving 2 and other values 0, while
    // RS-422 knows only 1, giving 4.
    mode.iOption = lp->iTerm == -1 ? 3 : lp->iTerm == 1 ? 2 : 0;
    if ((kp == LPL_NONE) != (kn == LPL_NONE)) mode.iFlags = KX44_LINE_HALF;
  }
  // The mode is set before any remap is added, so a refusal leaves no remap pointing at the pair.
  tal_status st = iKx44SetLineMode(u, mode, pair, 1);
  if (st != TAL_SUCCESS) {
    lplComplain("  Can't assign '%s'/'%s': %s\n", pos.s, neg.s, tal_status_text_static(st, 0, nullptr));
    return;
  }
  struct {
    lplKind kind;
    int32_t signal;
    const char *name;
    int line;
  } lines[2] = {{kp, sp, pos.s, POS_LINE + pair}, {kn, sn, neg.s, NEG_LINE + pair}};
  for (const auto &l : lines) {
    if (l.kind == LPL_NONE) continue;
    lplRemap r{};
    // Control remaps run from signal to line and status remaps from line to signal, hence the
    // swapped ends.
    r.iFrom = static_cast<uint16_t>(dir == LPL_CONTROL ? l.signal : l.line);
    r.iTo = static_cast<uint16_t>(dir == LPL_CONTROL ? l.line : l.signal);
    lplAddRemap(card, r, l.name, dir == LPL_CONTROL);
  }
}

void lplTxPhaseLines(Kx44Unit *u, lplCard *card, const char *option) {
  if (is_option(option, "I/O:4-11")) {
    if (lplFixedLines(u, KX44_RS422_DRIVER, 0, 4, 8)) {
      Kx44SetPhaseLines(u, 1);
      // These eight outputs have no remaps, so they are counted by hand for the totals. If the
      // line modes fail, control falls through and phase output is turned off, as it is for an
      // empty or unknown option.
      card->iExtraCtl += 8;
      return;
    }
  } else if (!is_empty(option)) {
    lplComplain("  Unknown option for Tx phase outputs '%s'\n", lplFieldName(option).s);
  }
  Kx44SetPhaseLines(u, 0);
}

void lplSharedStsModel(Kx44Unit *u, lplCard *card, const char *option) {
  if (is_option(option, "OSK/VR-TDWR-V1")) {
    Kx44SetStsModel(u, 1);
    card->iExtraSts += 2;
    return;
  }
  if (!is_empty(option)) lplComplain("  Unknown shared status hookup model '%s'\n", lplFieldName(option).s);
  Kx44SetStsModel(u, 0);
}

void lplSerial0(Kx44Unit *u, lplCard *card, const char *option) {
  int lines = 0;
  if (is_option(option, "TTY0")) {
    lines = 1;
  } else if (is_option(option, "Rx:12/Tx:16")) {
    // A refused mode is counted, but the option still selects two serial lines.
    lplFixedLines(u, KX44_RS422_RECEIVER, 0, 12, 1);
    lplFixedLines(u, KX44_RS422_DRIVER, 0, 16, 1);
    lines = 2;
  } else if (!is_empty(option)) {
    lplComplain("  Unknown hookup model for serializer #0 '%s'\n", lplFieldName(option).s);
  }
  Kx44SetSerialLines(u, lines);
  if (lines) {
    card->iExtraCtl += 1;
    card->iExtraSts += 1;
  }
}

// Output k can be fed directly by its own source or alternate, and then needs no remap. Any other
// name, even a trigger belonging to another output, is treated as an ordinary control signal on a
// complementary pair. At k = 2, LPL_POLAR_BASE + 1 sets bit 2 in both masks, while an ordinary
// control signal goes to 322 with its inverse at 290.
void lplTriggerDrivers(Kx44Unit *u, lplCard *card, const char *const names[4]) {
  static const int32_t kSource[4] = {LPL_TRIGGER_BASE + 1, LPL_TRIGGER_BASE + 2, LPL_TRIGGER_BASE + 3,
                                     LPL_TRIGGER_BASE + 4};
  static const int32_t kAlternate[4] = {LPL_TRIGGER_BASE + 5, LPL_TRIGGER_BASE + 6, LPL_POLAR_BASE + 1,
                                        LPL_POLAR_BASE + 2};
  int sources = 0, alternates = 0, special = 0;
  for (int k = 0; k < 4; k++) {
    int32_t t = lplParseSignal(names[k], lplTriggerProtos, lplTriggerProtoCount, false);
    if (t >= 0 && (t == kSource[k] || t == kAlternate[k])) {
      sources |= 1 << k;
      if (t == kAlternate[k]) alternates |= 1 << k;
      special++;
      continue;
    }
    lplAssignComplementary(card, names[k], 320 + k, 288 + k);
  }
  Kx44SetTriggerSources(u, sources, alternates);
  card->iExtraCtl += special;
}

// The outputs use bits 4 and 5 of the direct drive words, just above the four triggers. The
// receive lines are bits 6 and 7 of status word 8; presetting the direction to status makes a
// control name there a bad mix.
void lplTtyLines(lplCard *card, const char *tx0, const char *rx0, const char *tx1, const char *rx1) {
  lplAssignComplementary(card, tx0, 324, 292);
  lplKind dir = LPL_STATUS;
  lplAssign(card, rx0, 0, 262, &dir);
  lplAssignComplementary(card, tx1, 325, 293);
  dir = LPL_STATUS;
  lplAssign(card, rx1, 0, 263, &dir);
}

// The preset direction rejects status signals, so the status position of 0 is never used.
void lplControlOnly(lplCard *card, const char *name, int position) {
  lplKind dir = LPL_CONTROL;
  lplAssign(card, name, position, 0, &dir);
}

void lplBoardToBoard(Kx44Unit *u, lplCard *card, const lplB2B *tx, const lplB2B *rx) {
  // Indexing from bit00 relies on the eight bit fields being declared consecutively and in order.
  const lplSignal *txBits = &tx->bit00, *rxBits = &rx->bit00;
  bool any = false;
  for (int i = 0; i < 8; i++) {
    lplKind dir = LPL_CONTROL;
    // lplAssign() must stay on the left of ||, or the first success would stop the remaining bits
    // from being assigned.
    any = lplAssign(card, txBits[i], 384 + i, 0, &dir) || any;
  }
  for (int i = 0; i < 8; i++) {
    lplKind dir = LPL_STATUS;
    any = lplAssign(card, rxBits[i], 0, 288 + i, &dir) || any;
  }
  Kx44SetAuxEnable(u, any);
}

void lplPanelLink(Kx44Unit *u) {
  tal_status st = iKx44SetLineMode(u, kx44LineMode{KX44_RS422_RECEIVER, 1, 0, 0}, 19, 1);
  if (st != TAL_SUCCESS) lplComplainStatus(st);
}

void lplDb25(Kx44Unit *u, lplCard *card, int word, const lplCpDb25GpTTL *conn) {
  const lplSignal *pins = &conn->pin01;
  // Shared by all twenty pins: the first named pin fixes the direction of the whole word, and
  // later pins of the other kind are refused.
  lplKind dir = LPL_NONE;
  for (int i = 0; i < 20; i++) lplAssign(card, pins[i], 32 * word + i, 32 * word + i, &dir);
  // A connector with no usable names leaves dir at LPL_NONE, so its word becomes an input.
  if (dir == LPL_CONTROL) iKx44SetOutputMask(u, 1 << word, 0);
  else iKx44SetOutputMask(u, 0, 1 << word);
}

void lplJ3Chips(Kx44Unit *u, lplCard *card, const char *j3_09_22, const char *j3_10_23) {
  // Separate directions let one chip drive while the other receives. Driving only the second gives
  // mode 2; an unnamed chip counts as receiving.
  lplKind a = LPL_NONE, b = LPL_NONE;
  lplAssign(card, j3_09_22, 235, 224, &a);
  lplAssign(card, j3_10_23, 236, 225, &b);
  Kx44SetPanelMode(u, (a == LPL_CONTROL ? 1 : 0) | (b == LPL_CONTROL ? 2 : 0));
}
