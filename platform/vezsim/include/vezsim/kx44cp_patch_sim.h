// Patch cables on a simulated KX44CP connector panel, plugged and pulled by
// tests and the vezsim tool ("vezsim patch <node> ...") while the panel's
// patch tests run.
#pragma once

#include <cstdio>

// Settings (platform/vezsim/src/kx44cp_patch.cpp):
//   A B           one cable between connectors A and B, replacing any other:
//                 parallel connectors J1 J2 J4 J5 J7; or a panel source
//                 (J6-14..J6-17, J13..J18, J10-2, J11-2) and a sense pin
//                 (J12-1..J12-5, J12-7..J12-11, J10-3, J11-3)
//   none          pull the cable
//   J3 J8, J3 J9  the RS-422 cables from J3 (either order)
//   stuck=B:0|1   parallel cable: line B (0..19) reads 0 or 1; J3 cable:
//                 source B (0..9; 9 on J3-J9 the comparator); analog cable:
//                 the sense pin
//   open=B        parallel cable: line B is broken (reads 0); J3 cable:
//                 source B does not arrive; analog cable: the sense pin
//                 does not follow its source (B any)
//   oneway=B      parallel cable: line B carries only from the first connector
//   leak=C        analog cable: multiplexer channel C (0..23) follows the
//                 source as well
//   clear         no fault
// 0 on success, 1 with a message on err.
int vezsim_kx44cp_patch(const char *node, int nwords, char **words, FILE *err);
