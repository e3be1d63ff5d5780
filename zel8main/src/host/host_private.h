// State of the host interface shared by its own source files only.
#pragma once

#include <cstdint>

#include "zel8main/host.h"

extern uint16_t hostXargsWords[HOST_XARGS_MAX];
extern int nHostXargs;
extern int iHostXargsPos;
extern bool lHostXargsKept;

// Reads and drops n argument words (announced first).
void hostDiscardWords(int n);
// floor(x + 0.5), the rounding of every value put into a host word.
int iRoundHost(double x);
// Host words are traced (option lExposeIO).
inline bool lExposeIo() {
  zel8Global *g = pZel8Global();
  return g && g->options.lExposeIO;
}
