// ZEL8/Rx diagnostics, one test at a time: each prints its line to out (when
// not null) and ORs its failure bits into iDiagFail.  Zel8RxRunDiags runs
// them in this order after the preparation.
#pragma once

#include <cstdio>

#include "vez/zel8rx.h"

// Line output: the label at the start, the result after the test; every
// piece is flushed at once (the start-up log interleaves with it).
void zel8rxDiagSay(FILE *out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Whether the run under way in this thread (Zel8RxRunDiagsUntil) was asked
// to stop; never for a test run on its own.  A test that loops asks it at
// each pass and ends there: the card's engines stopped as at its normal
// end, its line ended with its failures when it found any, else with
// " Stopped" (no figures from a part of a test).
bool zel8rxDiagStopAsked();

void zel8rxDiagPrepare(Zel8RxUnit *u);
void zel8rxDiagMirror(Zel8RxUnit *u, FILE *out);
void zel8rxDiagRam(Zel8RxUnit *u, FILE *out);
void zel8rxDiagDma(Zel8RxUnit *u, FILE *out);
void zel8rxDiagCounter(Zel8RxUnit *u, FILE *out);
void zel8rxDiagSignal(Zel8RxUnit *u, FILE *out);
void zel8rxDiagMonotonic(Zel8RxUnit *u, FILE *out);
void zel8rxDiagSwitches(Zel8RxUnit *u, FILE *out);
void zel8rxDiagWordPattern(Zel8RxUnit *u, FILE *out);
void zel8rxDiagBytePattern(Zel8RxUnit *u, FILE *out);
void zel8rxDiagRoundTrip(Zel8RxUnit *u, FILE *out, char skip);
void zel8rxDiagLogger(Zel8RxUnit *u, FILE *out);
void zel8rxDiagNormalize(Zel8RxUnit *u, FILE *out);
void zel8rxDiagLink(Zel8RxUnit *u, FILE *out);
