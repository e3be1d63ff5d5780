// Reports of the setup-file reader beside the statuses of tal/setup.h.
#pragma once

#include "tal/status.h"

// A file read only in part (empty, cut short, lines that are no entries):
// reported with the path as its argument text and two texts, what was
// wrong and what the structure holds instead; the read itself succeeds.
constexpr tal_status LIM_FILE_DAMAGED = 0x67000A;
// A file that holds no entry at all (empty, or comments only): valid, every
// field at its default; reported as a note with the path and the same two
// texts.
constexpr tal_status LIM_FILE_NO_ENTRIES = 0x67000B;
