// Test support: reports captured as their texts instead of going to stderr.
#pragma once

#include <string>
#include <vector>

#include "tal/status.h"

namespace taltest {

// The texts of the statuses reported since the last clear, in order.
std::vector<std::string> &reports();
// Report hook that appends the text of the status with its arguments.
int report_hook(tal_status status, uint32_t countWord, const tal_arg args[4]);
// Replaces stderr (in a child that then ends) by an unbuffered stream onto
// fd whose first write calls atFirstWrite before it writes: a signal handler
// called there runs in the middle of the report being written.  False when
// the stream cannot be made.
bool stderr_interrupted_by(int fd, void (*atFirstWrite)());

} // namespace taltest
