// carddiags: options, device selection, and the tests it runs.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "vez/kx44.h"

// Process-wide options, fixed once the command line has been read.
struct carddiagsOptions {
  bool noDiags, force, perpetual, analog, synchro;
  bool takeover;        // take cards from the program that holds them
  const char *display;  // front-panel text, or null
};
extern carddiagsOptions gOpt;

// Units selected on the command line (bit n = unit n).
struct carddiagsDevices {
  uint32_t zel8rx, zel8tx, kx44, kx44cp;
  bool orda;
};

// Result word of one test: bits 0-30 failed checks, bit 31 not brought to test.
constexpr uint32_t CD_NOT_TESTED = 0x80000000u;

// The stopping signal caught (SIGINT, SIGTERM, SIGHUP), 0 while none was.
// A test asks it at each of its passes and ends there; no test begins
// after it, and the program then ends by that signal.
extern volatile sig_atomic_t gStopSignal;
bool cdStopAsked();
// The self tests of the KX-44 and ZEL8/Tx cards cannot be asked: one runs
// between these two, and in a single pass a stopping signal during it ends
// the program at once (the card is released as the process ends).
// cdAtOnceBegin is false, and the test is not to be begun, when a stop was
// asked already.
bool cdAtOnceBegin();
void cdAtOnceEnd();

// Cards left untested because another running program holds them (their
// result is 0: no fault of theirs), and tests that ran; counted over the run.
extern int gCdHeld;
extern int gCdTestsRun;

uint32_t iTestZel8Rx(int unit);
uint32_t iTestZel8Tx(int unit);
uint32_t iTestKx44(int unit);
uint32_t iTestKx44Panel(int unit);
// resetRequested, when given, receives whether key N asked for a counter reset.
uint32_t iTestOrdaPanel(bool *resetRequested);
// The whole program (main calls it).
int carddiagsMain(int argc, char **argv);

// Unit open options for a card whose test resets or drives it (drives):
// the card is taken for this program (refused while another program holds
// it), or with -takeover taken from its holder, which is then named.
// A test that only looks at the card shares it.
int cdOpenOptions(const char *node, bool drives);

// Revision letter of a revision index ("?" outside 1..10).
char cdRevLetter(int index);

// ORDA connector panel loopback: units indexed by unit number, all open.
uint32_t iOrdaPanelLoopback(Kx44Unit *units[4], FILE *out, float *volts);

// KX44CP patch tests: connector failure word (bit n = Jn).
uint32_t iKx44CpLoopback(Kx44Unit *unit, FILE *out, int inputFd);

// KX44CP live displays; they return only when stopped (see kx44_monitor.cpp).
void Kx44AnalogMonitor(Kx44Unit *unit);
void Kx44SynchroTest(Kx44Unit *unit);
