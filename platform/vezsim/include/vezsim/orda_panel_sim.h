// The ORDA connector panel between four simulated KX-44 cards: set up and
// changed by tests and the vezsim tool ("vezsim orda key=value ...").
#pragma once

#include <cstdio>

// Wires the four KX-44 cards of the simulation through an ORDA panel (or
// changes its settings).  Settings (platform/vezsim/src/orda_panel.cpp):
//   exta=U extb=U zel8=U kor8=U   unit of each role (default 0, 3, 2, 1)
//   threshold=V                   switching voltage of ZEL8 input 0.2 (5.0)
//   stuck=K:0|1                   test signal K (0..42) reads 0 or 1
//   oneway=K                      test signal K reads 1 whatever is driven
//                                 when driven 0, follows it when driven 1
//   quiet=Q                       quiet line Q (0..15) reads 1
//   analog=bad|good               the analog path to ZEL8 reads 0
//   clear                         no fault
//   off                           the panel is unplugged
// 0 on success, 1 with a message on err.
int vezsim_orda(int nwords, char **words, FILE *err);
