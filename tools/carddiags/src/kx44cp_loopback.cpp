// KX44CP connector-panel patch tests: operator-guided loopbacks through
// patch cables, each repeated until the cable shows up, the operator skips
// it with an empty line, or a fault persists for eleven cycles in a row.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstdio>
#include <cstring>

#include "carddiags.h"
#include "tal/fdpoll.h"
#include "tal/status.h"
#include "tal/str.h"
#include "tal/timer.h"
#include "vez/kx44_aliases.h"
#include "vez/kx44_panel.h"

namespace {

// V_NOINFO covers a test that saw no cable, was skipped or was stopped, and it never sets a
// connector's fail bit. While a fault is being retried it also stands in for V_FAIL.
enum { V_PASS = 0, V_FAIL = 1, V_NOINFO = 2 };
// Bit n stands for connector Jn, so J(1) | J(2) is 0x6 and bit 0 stays unused. The highest
// connector here, J18, is far below bit 31, which carddiags.h reserves for CD_NOT_TESTED.
constexpr uint32_t J(int n) { return 1u << n; }
constexpr uint32_t kWordMask = 0xFFFFF;
// Ten failing cycles are forgiven and the eleventh in a row is reported.
constexpr int kRetries = 10;
// Without an operator input descriptor a test that sees nothing connected
// gives up after this many cycles (about 10 s).
constexpr int kUnattendedCycles = 100;

// Operator state: the keyboard descriptor of the run, the skip flag, and
// whether the keyboard has reached its end (then no test can be skipped by
// hand, so none may wait for ever).
int gInputFd = -1;
// Cleared by each test and not by iCpRepeatStep, so that one empty line skips both directions of a
// word patch.
bool gSkip = false;
bool gInputEnded = false;

// A step gets its parameters and leaves its mismatch word in the same record, so after
// iCpRepeatStep the caller can print the mismatch of the last cycle.
struct cpWordPatch {
  int iFromWord, iToWord;
  uint32_t iMismatch;
};
struct cpAnalogPatch {
  int iSource, iSink;
  uint8_t lInvert;
  uint32_t iMismatch;
};
struct cpMaskRecord {
  uint32_t iMismatch;
};

// The pause comes before every bell but the first, so two bells are heard apart and a single one
// costs no delay.
void bells(FILE *out, int n) {
  for (int k = 0; k < n; k++) {
    if (k) tal_microSleepLong(250000);
    fputc(7, out);
    fflush(out);
  }
}

// Prints no word for a pass or a failure: the caller has already written its FAIL line with the
// mismatch. One bell means pass, two mean failed or skipped, so the operator can work at the panel
// without watching the screen.
void cpPrintVerdict(int verdict, FILE *out) {
  if (!out) return;
  fputs(verdict == V_NOINFO ? "    Skipped (No Information)\n\n" : "\n", out);
  fflush(out);
  bells(out, verdict == V_PASS ? 1 : 2);
}

void say(FILE *out, const char *text) {
  if (!out) return;
  fputs(text, out);
  fflush(out);
}

// One operator-input wait between two cycles.
void poll_operator() {
  // Sleeps 100 ms in place of the keyboard wait, which keeps the cycle rate bounded and makes
  // kUnattendedCycles come to about 10 s.
  if (gInputFd < 0 || gInputEnded) {
    tal_microSleepLong(100000);
    return;
  }
  // A closed or broken keyboard shows as ready at once; its read then ends
  // the input rather than letting the wait spin.
  if (!lReadAvailFD(gInputFd, 95, POLLIN | POLLHUP | POLLERR | POLLNVAL)) return;
  char buf[40];
  // Reads one byte less than the buffer holds, leaving room for the terminator written below.
  ssize_t n = read(gInputFd, buf, 39);
  // An interrupted read is not the end of input; returning lets iCpRepeatStep look at gStopSignal.
  if (n < 0 && errno == EINTR) return;
  if (n <= 0) {
    // End of input: from now on no test waits for a cable (below).
    gInputEnded = true;
    return;
  }
  buf[n] = '\0';
  int pos = 0;
  // A line without any word is the operator's skip; a line with text in it is ignored.
  if (!sNextWord(buf, &pos)) gSkip = true;
}

// Runs a step until its result can be trusted. A pass returns after its first cycle, a failure
// only after eleven in a row, and "nothing connected" keeps waiting for a cable. For example, ten
// failures followed by a pass return V_PASS, since the operator may still have been plugging the
// cable in.
template <typename Rec> int iCpRepeatStep(int (*step)(Rec *, Kx44Unit *), Rec *rec, Kx44Unit *u, FILE *) {
  // A stopping signal ends the run: no test waits any more, and the caller
  // powers the panel down before the process ends.
  if (gStopSignal) gInputEnded = true;
  if (gSkip) return V_NOINFO;
  int fails = 0, unattended = 0;
  for (;;) {
    int r = step(rec, u);
    bool retrying = false;
    if (r == V_FAIL) {
      // A retried failure is turned into V_NOINFO, so a skip or stop during the retries reports no
      // fault.
      if (++fails <= kRetries) r = V_NOINFO, retrying = true;
    } else {
      // Seeing nothing connected also restarts the count, so failures on either side of an
      // unplugged cycle do not add up.
      fails = 0;
    }
    poll_operator();
    if (gStopSignal) gInputEnded = true;
    if (gSkip || gStopSignal) return r;
    // Once the keyboard has ended nobody can plug a cable or skip by hand:
    // a test takes its cycle's result, but a fault that is there keeps its
    // retries, so a faulty cable still fails.
    if (gInputEnded && !retrying) return r;
    if (r != V_NOINFO) return r;
    if (gInputFd < 0 && ++unattended >= kUnattendedCycles) return V_NOINFO;
  }
}

// Gives the outputs just set time to reach the inputs before they are sampled. A failed wait is
// reported, but the step goes on and samples anyway.
void waitToggles(Kx44Unit *u, int n) {
  tal_status st = iKx44CountEdges(u, n);
  if (st != TAL_SUCCESS) tal_report_status_short(st);
}

// --- TTL words --------------------------------------------------------------

int iCpWordPatchStep(cpWordPatch *p, Kx44Unit *u) {
  // Makes the source word drive and leaves the other words as inputs; the reverse patch swaps the
  // roles by calling this with its own iFromWord.
  iKx44SetInputMask(u, 1 << p->iFromWord, ~(1 << p->iFromWord));
  uint32_t mismatch = 0;
  for (int zero = 0; zero < 2; zero++)
    for (int j = 0; j < 20; j++) {
      // Each bit is driven alone and then as the only zero, so a line that never moves mismatches
      // at least once whatever level it rests at.
      uint32_t pattern = zero ? (1u << j) ^ kWordMask : 1u << j;
      Kx44SetParallelWord(u, p->iFromWord, pattern);
      waitToggles(u, 3);
      mismatch |= (pattern ^ iKx44GetParallelWord(u, p->iToWord)) & kWordMask;
    }
  p->iMismatch = mismatch;
  // With no cable none of the 20 lines follows and the mismatch is 0xFFFFF, taken as nothing
  // connected. One open line, say bit 3, gives 0x00008 and counts as a failure.
  return mismatch == 0 ? V_PASS : mismatch == kWordMask ? V_NOINFO : V_FAIL;
}

int iCpWordPatchTest(int a, int b, Kx44Unit *u, FILE *out) {
  gSkip = false;
  cpWordPatch ab{a, b, 0}, ba{b, a, 0};
  int r1 = iCpRepeatStep(iCpWordPatchStep, &ab, u, out);
  int r2 = iCpRepeatStep(iCpWordPatchStep, &ba, u, out);
  int verdict = V_NOINFO;
  if (r1 == V_PASS && r2 == V_PASS) verdict = V_PASS;
  else if (r1 == V_FAIL && r2 == V_FAIL) {
    verdict = V_FAIL;
    if (out) {
      fprintf(out, "FAIL (%5.5X %5.5X)\n", ab.iMismatch, ba.iMismatch);
      fflush(out);
    }
  }
  cpPrintVerdict(verdict, out);
  return verdict;
}

// Tests J1-J2 and J4-J5 first, then picks the rest by their outcome. J7 is patched to a connector
// that has just passed, so a failure there points at J7. If neither pair passed, the connectors
// are paired crosswise to help tell which one is at fault.
void cpTtlPatchTests(Kx44Unit *u, FILE *out) {
  struct pair {
    const char *label;
    int a, b, ja, jb;
  };
  auto run = [&](const pair &p) -> int {
    if (gStopSignal) return V_NOINFO;  // not begun
    say(out, p.label);
    int v = iCpWordPatchTest(p.a, p.b, u, out);
    // A patch cannot tell which end is bad, so both connectors are marked.
    if (v == V_FAIL) u->iCpFailBits |= J(p.ja) | J(p.jb);
    return v;
  };
  // Parallel words 0..4 are connectors J1, J4, J7, J2, J5.
  int j1j2 = run({"  J1-J2 patch test... ", 0, 3, 1, 2});
  int j4j5 = run({"  J4-J5 patch test... ", 1, 4, 4, 5});
  if (j4j5 == V_PASS) run({"  J4-J7 patch test... ", 1, 2, 4, 7});
  else if (j1j2 == V_PASS) run({"  J1-J7 patch test... ", 0, 2, 1, 7});
  else {
    run({"  J1-J4 patch test... ", 0, 1, 1, 4});
    run({"  J2-J5 patch test... ", 3, 4, 2, 5});
  }
}

// --- J3 to J8 and J9 --------------------------------------------------------

void driveJ3Source(Kx44Unit *u, int i) {
  // Sources 0 to 7 are output bits 4 to 11, the lines the callers claim with iKx44SetLineMode(…,
  // 4, 8). Sources 8 and 9 are panel outputs, and the word is zeroed for them so that exactly one
  // source is on.
  Kx44SetOutputWord(u, 0, i < 8 ? 1u << (i + 4) : 0);
  Kx44SetPanelOutputs(u, i < 8 ? 0 : i == 8 ? 0x800 : 0x1000);
}

// Turns on one source at a time and expects only the input of the same number to read positive.
// Without a cable every input reads 0, so each source leaves its own bit in the mismatch and the
// total equals full: 0xFF for the 8 sources of revision 1, 0x3FF for the 10 of later ones.
int iCpJ3J8Step(cpMaskRecord *rec, Kx44Unit *u) {
  int n = u->iPanelRev == 1 ? 8 : 10;
  uint32_t full = u->iPanelRev == 1 ? 0xFF : 0x3FF;
  uint32_t mismatch = 0;
  for (int i = 0; i < n; i++) {
    driveJ3Source(u, i);
    uint32_t bits = 0;
    for (int j = 0; j < n; j++) {
      Kx44SetSynchroMode(u, true, iKx44SynchroResCode(j));
      waitToggles(u, 10);
      if (fKx44AnalogIn(u) > 0) bits |= 1u << j;
    }
    mismatch |= bits ^ (1u << i);
  }
  rec->iMismatch = mismatch;
  return mismatch == 0 ? V_PASS : mismatch == full ? V_NOINFO : V_FAIL;
}

void cpJ3J8PatchTest(Kx44Unit *u, FILE *out) {
  tal_status st = iKx44SetLineMode(u, kx44LineMode{4, 1, 0, 0}, 4, 8);
  Kx44SetPanelMode(u, 3);
  int verdict = V_NOINFO;
  cpMaskRecord rec{};
  if (st != TAL_SUCCESS) {
    tal_report_status_short(st);
  } else {
    Kx44SetSynchroEnable(u, true, 7);
    gSkip = false;
    verdict = iCpRepeatStep(iCpJ3J8Step, &rec, u, out);
    // Released only where the claim succeeded.
    Kx44ReleaseLines(u, 4, 8);
  }
  if (verdict == V_FAIL) {
    if (out) fprintf(out, "FAIL (%3.3X)\n", rec.iMismatch);
    u->iCpFailBits |= J(3) | J(8);
  }
  cpPrintVerdict(verdict, out);
}

int iCpJ3J9Step(cpMaskRecord *rec, Kx44Unit *u) {
  uint32_t mismatch = 0;
  for (int i = 0; i < 9; i++) {
    driveJ3Source(u, i);
    uint32_t bits = (iKx44GetInputWord(u, 0) >> 12) & 0x7F;
    for (int j = 0; j < 2; j++) {
      Kx44SetSynchroMode(u, true, 8 + j);
      waitToggles(u, 100);
      if (fKx44AnalogIn(u) > 0) bits |= 1u << (7 + j);
    }
    mismatch |= bits ^ (1u << i);
  }
  // The tenth check drives the two analog outputs with opposite signs, then swaps them, and
  // expects jumper bit 1 to follow. A bit that stays put is wrong in one of the two rounds and
  // sets 0x200, which completes the 0x3FF of a missing cable.
  for (int j = 0; j < 2; j++) {
    Kx44SetAnalogOut(u, 0, j == 0 ? 1.0f : -1.0f);
    Kx44SetAnalogOut(u, 1, j == 0 ? -1.0f : 1.0f);
    waitToggles(u, 10);
    if (((iKx44GetPanelJumpers(u) >> 1) & 1) != j) mismatch |= 0x200;
  }
  rec->iMismatch = mismatch;
  return mismatch == 0 ? V_PASS : mismatch == 0x3FF ? V_NOINFO : V_FAIL;
}

void cpJ3J9PatchTest(Kx44Unit *u, FILE *out) {
  tal_status st = iKx44SetLineMode(u, kx44LineMode{4, 1, 0, 0}, 4, 8);
  Kx44SetPanelMode(u, 1);
  int verdict = V_NOINFO;
  cpMaskRecord rec{};
  if (st != TAL_SUCCESS) {
    tal_report_status_short(st);
  } else {
    st = iKx44SetLineMode(u, kx44LineMode{3, 1, 0, 0}, 12, 7);
    Kx44SetSynchroEnable(u, true, 7);
    if (st != TAL_SUCCESS) {
      tal_report_status_short(st);
    } else {
      gSkip = false;
      verdict = iCpRepeatStep(iCpJ3J9Step, &rec, u, out);
      Kx44ReleaseLines(u, 12, 7);
    }
    Kx44ReleaseLines(u, 4, 8);
  }
  if (verdict == V_FAIL) {
    if (out) fprintf(out, "FAIL (%3.3X)\n", rec.iMismatch);
    u->iCpFailBits |= J(3) | J(9);
  }
  cpPrintVerdict(verdict, out);
}

// --- Panel sources and sense inputs -----------------------------------------

void cpDriveSources(Kx44Unit *u, uint32_t d) {
  // Bits 0 to 5 go out as a complementary pair of masks, so each source is driven one way or the
  // other and never left undriven. Bits 6 and 7 likewise choose between two outputs each, while
  // bits 8 to 11 simply switch 0x08 to 0x40. With d = 0 the panel outputs are 0x500; with d =
  // 0x100 they are 0x508.
  Kx44SetLedDrive(u, static_cast<int>(~d & 0x3F), static_cast<int>(d & 0x3F));
  int set = (d & 0x40) ? 0x80 : 0x100;
  set |= (d & 0x80) ? 0x200 : 0x400;
  for (int b = 8; b < 12; b++)
    if (d & (1u << b)) set |= 0x08 << (b - 8);
  Kx44SetPanelOutputs(u, set);
}

uint32_t iCpSenseInputs(Kx44Unit *u, bool invert) {
  // An input resting near zero reads 0 in a normal test and 1 in an inverted one. It thus looks
  // like a source that is off, and an unplugged sink cannot pass.
  float threshold = invert ? -0.025f : 0.025f;
  uint32_t bits = 0;
  for (int c = 0; c < 24; c++) {
    Kx44SetSynchroMode(u, true, c);
    waitToggles(u, 3);
    if (fKx44AnalogIn(u) > threshold) bits |= 1u << c;
  }
  uint32_t led = static_cast<uint32_t>(iKx44GetLedDrive(u));
  if (led & 0x40) bits |= 1u << 24;
  if (led & 0x80) bits |= 1u << 25;
  return bits;
}

// Inputs that may move together with the given sink without counting as a fault.
uint32_t ignoredBesides(int sink, bool revA) {
  switch (sink) {
  case 13: return 1u << 14;
  case 14: return 1u << 15;
  case 15: return 1u << 13;
  case 16: return revA ? (1u << 13) | (1u << 14) | (1u << 15) | (1u << 17) | (1u << 18) | (1u << 19) : 0;
  case 17: return 1u << 18;
  case 18: return 1u << 19;
  case 19: return 1u << 17;
  default: return 0;
  }
}

// Compares three readings: all sources off, only the tested one on, and all but the tested one on.
// Source 3 gives the patterns 0x000, 0x008 and 0xFF7. The sink must follow its source, reversed
// when inverted, and no other watched input may change from the first reading.
int iCpAnalogPatchStep(cpAnalogPatch *p, Kx44Unit *u) {
  const uint32_t sinkBit = 1u << p->iSink;
  // 26 bits are watched: the 24 analog channels and the two LED drive bits.
  const uint32_t watched = 0x3FFFFFF & ~(sinkBit | ignoredBesides(p->iSink, u->iPanelRev == 1));
  const bool inv = p->lInvert != 0;
  uint32_t mismatch = 0;
  bool good = true;
  cpDriveSources(u, 0);
  uint32_t base = iCpSenseInputs(u, inv);
  cpDriveSources(u, 1u << p->iSource);
  uint32_t r = iCpSenseInputs(u, inv);
  mismatch |= (base ^ r) & watched;
  if (((r & sinkBit) != 0) == inv) good = false;
  cpDriveSources(u, ~(1u << p->iSource) & 0xFFF);
  r = iCpSenseInputs(u, inv);
  mismatch |= (base ^ r) & watched;
  if (((r & sinkBit) != 0) != inv) good = false;
  p->iMismatch = mismatch;
  // A disturbed input outranks the sink's own answer. A sink that merely fails to follow is taken
  // as a cable not yet plugged in.
  return mismatch ? V_FAIL : good ? V_PASS : V_NOINFO;
}

int iCpAnalogPatchTest(Kx44Unit *u, FILE *out, int source, int sink, bool invert) {
  Kx44SetPhaseOutputs(u, 0, 0);
  Kx44SetSynchroEnable(u, true, 7);
  gSkip = false;
  cpAnalogPatch p{source, sink, static_cast<uint8_t>(invert), 0};
  int verdict = iCpRepeatStep(iCpAnalogPatchStep, &p, u, out);
  if (verdict == V_FAIL && out) fprintf(out, "FAIL (%3.3X)\n", p.iMismatch);
  cpPrintVerdict(verdict, out);
  return verdict;
}

struct analogTest {
  const char *label;
  int source, sink;
  bool invert;
  uint32_t bits;
  // Set for patches that are left out on panel revision 1.
  bool laterRevOnly;
};
const analogTest kAnalogTests[] = {
    {"  J6-14 to  J12-1  patch test... ", 8, 16, false, J(6) | J(12), false},
    {"  J6-15 to  J12-1  patch test... ", 9, 16, false, J(6) | J(12), false},
    {"  J6-16 to  J12-1  patch test... ", 10, 16, false, J(6) | J(12), false},
    {"  J6-17 to  J12-1  patch test... ", 11, 16, false, J(6) | J(12), false},
    {"  J13   to  J12-1  patch test... ", 6, 16, false, J(12) | J(13), false},
    {"  J14   to  J12-1  patch test... ", 0, 16, false, J(12) | J(14), false},
    {"  J15   to  J12-1  patch test... ", 1, 16, false, J(12) | J(15), false},
    {"  J16   to  J12-1  patch test... ", 7, 16, false, J(12) | J(16), false},
    {"  J17   to  J12-1  patch test... ", 2, 16, false, J(12) | J(17), false},
    {"  J18   to  J12-1  patch test... ", 3, 16, false, J(12) | J(18), false},
    {"  J18   to  J12-2  patch test... ", 3, 16, true, J(12) | J(18), true},
    {"  J18   to  J12-3  patch test... ", 3, 17, false, J(12) | J(18), true},
    {"  J18   to  J12-4  patch test... ", 3, 19, false, J(12) | J(18), true},
    {"  J18   to  J12-5  patch test... ", 3, 18, true, J(12) | J(18), true},
    {"  J18   to  J12-7  patch test... ", 3, 12, false, J(12) | J(18), true},
    {"  J18   to  J12-8  patch test... ", 3, 12, true, J(12) | J(18), true},
    {"  J18   to  J12-9  patch test... ", 3, 13, false, J(12) | J(18), true},
    {"  J18   to  J12-10  patch test... ", 3, 15, false, J(12) | J(18), true},
    {"  J18   to  J12-11  patch test... ", 3, 14, true, J(12) | J(18), true},
    {"  J10-2 to  J10-3  patch test... ", 4, 24, false, J(10), false},
    {"  J11-2 to  J11-3  patch test... ", 5, 25, false, J(11), false},
};

} // namespace

uint32_t iKx44CpLoopback(Kx44Unit *u, FILE *out, int inputFd) {
  gInputFd = inputFd;
  // Reset for each run, so a repeated run tries the keyboard again.
  gInputEnded = false;
  u->iCpFailBits = 0;
  // A stopping signal ends the test under way at its next cycle; no
  // further test begins.
  cpTtlPatchTests(u, out);
  if (gStopSignal) return u->iCpFailBits;
  say(out, "  J3-J8 patch test... ");
  cpJ3J8PatchTest(u, out);
  if (gStopSignal) return u->iCpFailBits;
  say(out, "  J3-J9 patch test... ");
  cpJ3J9PatchTest(u, out);
  for (const analogTest &t : kAnalogTests) {
    if (gStopSignal) break;
    if (t.laterRevOnly && u->iPanelRev <= 1) continue;
    say(out, t.label);
    if (iCpAnalogPatchTest(u, out, t.source, t.sink, t.invert) == V_FAIL) u->iCpFailBits |= t.bits;
  }
  return u->iCpFailBits;
}
