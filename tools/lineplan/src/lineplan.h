// lineplan: the options of a run, the cards it opened, and its steps.
#pragma once

#include "tal/status.h"
#include "vez/kx44.h"
#include "vez/lineplan.h"
#include "vez/zel8rx.h"
#include "vez/zel8tx.h"

struct lplToolOptions {
  bool lResave;
  bool lForce;
  bool lBuzz;
};

// The units the run opened; an absent unit is null.  They stay open until exit.
struct lplToolUnits {
  Zel8RxUnit *rx[2];
  Zel8TxUnit *tx[2];
  Kx44Unit *kx[LPL_SLOTS];
};

// Parses the arguments after the program name; false after printing the
// usage text.
bool lLineplanArgs(int argc, char **argv, lplToolOptions *opt);

// The letter of a board or panel revision index: 1..10 give 'A'..'J',
// anything else '?'.
char cRevisionLetter(int32_t index);

// Opens, lists and checks every card (and KX44CP panel) found.  False when a
// check failed without -Force; the failure has been reported.
bool lAttachCards(const lplToolOptions *opt, lplToolUnits *units);

// The perpetual control/status loop; never returns.
[[noreturn]] void BuzzLoop(lplContext *ctx, const lplToolUnits *units);
