// Set-up of the pulse-pair tasks read once per ray: polarisation mode,
// receivers, gain offsets, options and the noise of each lag block.
#pragma once

#include <cmath>

#include "noise_levels.h"
#include "zel8proc/zel8proc.h"

struct PppSetup {
  int p;
  bool dual;
  bool assign;       // receiver-assignment byte non-zero
  float gz, gl;
  uint32_t opts;
  float noise[4];    // block noise list
  float nA, nB, nE, nF;
};

inline void pppReadSetup(PppSetup *s) {
  const zel8Global *g = pZel8Global();
  s->p = iProcPolarization(g);
  s->dual = lProcDualRx(g);
  s->assign = static_cast<uint8_t>(g->zel8NV.lCoPolOnPriRx) != 0;
  s->gz = std::pow(10.0f, g->zel8NV.opprm.zdr_offset / 160.0f);
  s->gl = std::pow(10.0f, g->zel8NV.opprm.ldr_offset / 1000.0f);
  s->opts = g->zel8NV.iPolFlags;
  float n0 = fProcNoisePower(0), n1 = fProcNoisePower(1);
  if (s->assign) {
    s->noise[0] = n0; s->noise[1] = n1; s->noise[2] = n1; s->noise[3] = n0;
  } else {
    s->noise[0] = n0; s->noise[1] = n0; s->noise[2] = n1; s->noise[3] = n1;
  }
  s->nE = s->nF = 0;
  switch (s->p) {
  case 0: s->nA = s->noise[0]; s->nB = s->noise[2]; break;
  case 1: s->nA = s->noise[3]; s->nB = s->noise[1]; break;
  case 2:
    s->nA = s->noise[0]; s->nF = s->noise[1]; s->nE = s->noise[2]; s->nB = s->noise[3];
    break;
  default: s->nA = s->noise[0]; s->nB = s->noise[3]; break;
  }
}

