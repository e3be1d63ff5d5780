// Shared parts of pedsim_rcv: its log file, the time prefix of its lines and
// the parser of the transmit byte stream.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ant_pedsim.h"

// The log file, null when none is open.
extern FILE *pedSimRcvLog;

// Reads the transmit FIFO and applies its packets, for ever.  length is
// the command packet length of the transmit format (11, 14 or 18).
[[noreturn]] void runParser(ped_sim_shm *p, int length);
