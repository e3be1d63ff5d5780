// The control menu: the RADIATE output line and the editor of the Boolean
// control equations.  The equation editor works on the live compiled
// table that the control tick evaluates; every change of a record and
// every relink happens under the logic lock, so a tick never reads a
// half-written record.
#include <pthread.h>

#include <cctype>
#include <cstddef>
#include <cstring>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"

namespace {

using nv = kor8_nv;

// The position of a word is the case number in controlMenu, so a new word belongs at the end,
// before the null.
const char *const kControlWords[] = {"Lines", "Logic", "VarMisc", "VarADC", "VarAnt", nullptr};
// With no value table in the item, the position itself is stored: Level is 0 and Pulse is 1, the
// value radPulse tests.
const char *const kRadOptions[] = {"Level", "Pulse", nullptr};

bool radPulse(const menuCursors *c) { return reinterpret_cast<const nv *>(c->edit)->irad_option == 1; }

// These offsets count from the start of kor8_nv, so the items need the cursors of menuWholeRecord.
const menuItem kLinesItems[] = {
    {"RADIATE control protocol: %s              ", offsetof(nv, irad_option), MF_CHOICE8, ME_CHOICE, 0, kRadOptions,
     nullptr, 0, 0, nullptr, nullptr},
    {"RADIATE On/Off pulse duration:%5.2f sec      ", offsetof(nv, fRadPlength), MF_F32, ME_NUMBER, 0, nullptr, nullptr,
     0, 0, radPulse, nullptr},
};

const menuItem kEnableItem = {"Enable logic override of control lines: %s    ", offsetof(nv, lbool_enab), MF_BOOL32,
                              ME_YESNO, 0, nullptr, nullptr, 0, 0, nullptr, nullptr};

const char *const kEditorWords[] = {"up", "quit", "?", "help", "!", "delete", "pack", "insert", "/", "#", nullptr};
// These must follow the order of kEditorWords, since iKeywordLookup returns a position in it.
enum { EW_UP, EW_QUIT, EW_QUESTION, EW_HELP, EW_NOT, EW_DELETE, EW_PACK, EW_INSERT, EW_SLASH, EW_COMMENT };

// Holds the lock until the end of the enclosing scope, so a break out of a switch case releases it
// too.
struct logicLock {
  logicLock() { pthread_mutex_lock(&controlTickLock); }
  ~logicLock() { pthread_mutex_unlock(&controlTickLock); }
};

// The editor calls this before it shows an equation. Since an edit stays on the same equation, it
// is linked again before the next prompt.
void relink() {
  logicLock l;
  boolEqnLink(boolEqns, kor8Edit.lbool_enab != 0);
}

void showEquation(int n) {
  FILE *out = ttyOut();
  const kor8BoolEqn &e = boolEqns[n];
  // A record may hold a comment alone, so the equation part is printed only when there is an
  // output variable.
  const bool hasEquation = e.output != KOR8_NO_VAR;
  if (e.comment[0]) {
    fprintf(out, "EQ%2.2d: # %s\r\n", n, e.comment);
    if (hasEquation) {
      fputs(" \\--: ", out);
      boolEqnPrint(&e);
      fputs("\r\n", out);
    }
  } else {
    fprintf(out, "EQ%2.2d: ", n);
    if (hasEquation) boolEqnPrint(&e);
    fputs("\r\n", out);
  }
}

// Closes the gaps and keeps the order. With slots 0, 2 and 5 in use, the first gap is 1, so 2
// moves to 1, 5 moves to 2, and everything from 3 on is cleared.
void packEquations() {
  logicLock l;
  int free = 0;
  while (free < KOR8_NEQUATIONS && lBoolEqnInUse(&boolEqns[free])) free++;
  for (int i = free + 1; i < KOR8_NEQUATIONS; i++)
    if (lBoolEqnInUse(&boolEqns[i])) boolEqns[free++] = boolEqns[i];
  // Moved records still have their old copies above this point, and clearing removes them. With no
  // gap in the table, neither loop runs.
  for (int i = free; i < KOR8_NEQUATIONS; i++) boolEqnClear(&boolEqns[i]);
}

void insertEquation(int n) {
  logicLock l;
  // Copies from the end downwards so that no record is overwritten before it has moved. The record
  // in the last slot drops off.
  for (int i = KOR8_NEQUATIONS - 1; i > n; i--) boolEqns[i] = boolEqns[i - 1];
  boolEqnClear(&boolEqns[n]);
}

// The editor over the equations; returns after equation 79 or "quit".
void equationEditor(const menuCursors *c) {
  FILE *out = ttyOut();
  // Step 0 is the enable item; each later step shows one equation.
  int16_t stepEquation[MENU_MAX_STEPS];
  menuState.step = 0;
  int n = -1;  // -1: the enable item
  for (;;) {
    if (n < 0) {
      stepEquation[menuState.step] = -1;
      const int answer = menuAsk(&kEnableItem, c);
      if (answer & MENU_QUIT) break;
      if (answer & MENU_UP) continue;
      fputs("\r\n", out);
      if (!listallFlag) boolEqnHelp(1);
      // The step stops at the last slot so that stepEquation is not overrun; beyond that, later
      // equations reuse this slot.
      if (menuState.step < MENU_MAX_STEPS - 1) menuState.step++;
      n = 0;
      continue;
    }
    if (n >= KOR8_NEQUATIONS) break;
    stepEquation[menuState.step] = static_cast<int16_t>(n);
    relink();
    showEquation(n);
    if (listallFlag) {
      n++;
      continue;
    }
    fputs("  --> ", out);
    ttyReadLineEcho("\r\n");
    // Eight bytes hold the longest editor words, six letters and the null.
    char word[8];
    iNextWord(word, sizeof word);
    if (word[0] == 0) {
      if (menuState.step < MENU_MAX_STEPS - 1) menuState.step++;
      n++;
      continue;
    }
    const int w = iKeywordLookup(kEditorWords, word);
    // This refers to the live record, so every change through it below takes the lock.
    kor8BoolEqn &e = boolEqns[n];
    if (w == EW_UP) {
      if (menuState.step > 0) menuState.step--;
      // From the first equation this goes back to step 0, whose entry of -1 brings up the enable
      // item again.
      n = stepEquation[menuState.step];
      continue;
    }
    if (w == EW_QUIT) {
      fputs("\n", out);
      break;
    }
    switch (w) {
    case EW_QUESTION:
    case EW_HELP: {
      fputs("\n\n", out);
      char next[8];
      iNextWord(next, sizeof next);
      boolEqnHelp(next[0] == 'v' ? 2 : 1);
      break;
    }
    case EW_NOT: {
      logicLock l;
      // Inverts all 16 bits, so 0x8000 becomes 0x7FFF and a second "!" restores it.
      e.truth = static_cast<uint16_t>(~e.truth);
      break;
    }
    case EW_DELETE: {
      {
        // The inner block releases the lock before anything is written to the terminal.
        logicLock l;
        boolEqnClear(&e);
      }
      fputs("\n", out);
      break;
    }
    case EW_PACK:
      packEquations();
      fputs("\n", out);
      break;
    case EW_INSERT:
      insertEquation(n);
      fputs("\n", out);
      break;
    case EW_SLASH: {
      logicLock l;
      e.flags ^= 1;
      break;
    }
    case EW_COMMENT: {
      // The text after the "#" word becomes the comment; with nothing there, the comment is
      // emptied.
      const char *p = tokenPos;
      while (*p == ' ' || *p == '\t') p++;
      logicLock l;
      strncpy(e.comment, p, sizeof e.comment - 1);
      e.comment[sizeof e.comment - 1] = 0;
      break;
    }
    default: {
      // Compiling into a scratch record keeps the live one unchanged on failure and keeps the work
      // outside the lock.
      kor8BoolEqn scratch;
      if (iBoolEqnCompile(&scratch, ttyLine, nullptr) == 0) {
        logicLock l;
        // The assignment replaces the whole record, so the comment is saved first and put back.
        char comment[sizeof e.comment];
        memcpy(comment, e.comment, sizeof comment);
        e = scratch;
        memcpy(e.comment, comment, sizeof comment);
      }
      fputs("\n", out);
      break;
    }
    }
  }
  boolEqnWarnMultiAssign(boolEqns);
  fputs("\r\n", out);
}

} // namespace

void controlMenu(const char *word) {
  menuState.step = 0;
  FILE *out = ttyOut();
  // Unlike the axis menu, no word means the first entry, the control lines.
  const int which = word && word[0] ? iKeywordLookup(kControlWords, word) : 0;
  const menuCursors c = menuWholeRecord();
  switch (which) {
  case 0:
    menuTitle("Antenna/Transmitter/Receiver Control Output Lines", "Control Lines");
    menuRun(kLinesItems, 2, &c);
    break;
  case 1:
    menuTitle("Boolean Control Equations", "Control Logic");
    equationEditor(&c);
    break;
  case 2: varMiscMenu(); break;
  case 4: varAntMenu(); break;
  case 3: varAdcMenu(); break;
  default:
    fputs("Please choose 'Lines', 'Logic', 'VarMisc', 'VarADC' or 'VarAnt'.\a\r\n", out);
    fputs("\r\n", out);
    break;
  }
}
