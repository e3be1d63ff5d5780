// Test support: the simulated cards of a test's tree, set up and inspected
// through the vezsim tool (its environment is the tree's).
#pragma once

#include <string>

#include "taltest/tree.h"

namespace taltest {

// Writes the configuration text into the tree and runs "vezsim init" on it.
bool sim_init(Tree *tree, const char *config);
// Standard output of "vezsim <args>".
std::string sim_tool(const std::string &args);

} // namespace taltest
