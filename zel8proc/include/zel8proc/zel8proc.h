// The compute process zel8proc: its slot in the process table, the command
// loop, the mode memory and the barriers between the copies.
#pragma once

#include <cstdint>

#include "tal/status.h"
#include "zel8_mmproc.h"

int zel8ProcMain(int argc, char *argv[]);
void procDispatchCommand(int command);
tal_status procAllocatePrvShrMem(int privateSize, int sharedSize);
void procFreePrvShrMem();
void procBarrier();
