// PedLog's options record and their parser.
#pragma once

#include <cstdint>

struct pedlog_options {
  int64_t iIntervalUs;   // between lines
  int64_t iSyncUs;       // grid of the first line, 0 none
  bool lLogFile;
  bool lLogTerm;
  bool lDaemon;
};

// Fills the options from the arguments; prints the usage or an option error
// and ends the program with exit status 1 where the arguments ask for that.
void parsePedLogOptions(int argc, char *argv[], pedlog_options *options);
