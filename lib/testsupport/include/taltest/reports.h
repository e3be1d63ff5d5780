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

} // namespace taltest
