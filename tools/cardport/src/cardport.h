// cardport: the parsed command line and the two ways of using the mapped
// card node (register words, boot ioctls).
#pragma once

#include <cstdint>

#include "vez/vezio.h"

// The register window that cardport maps: 0x80000 32-bit words (2 MiB).
constexpr uint32_t CARDPORT_WINDOW_WORDS = 0x80000;
constexpr uint32_t CARDPORT_PORT_MAX = CARDPORT_WINDOW_WORDS - 1;
// -stepMem covers eight words from the port, which must all lie in the window.
constexpr uint32_t CARDPORT_STEP_WORDS = 8;
constexpr uint32_t CARDPORT_STEP_PORT_MAX = CARDPORT_WINDOW_WORDS - CARDPORT_STEP_WORDS;

struct cardportArgs {
  bool lNoRead;
  bool lRdBuzz;
  bool lStepMem;
  bool lBootLed;
  bool lBootPage;
  const char *sDevice;  // name below /dev/vez
  uint32_t iPort;       // word index, or the boot LED / boot page value
  bool lWrite;          // write data given
  uint32_t iData;
  int32_t iCount;       // number of writes, 1 when not given
};

// Parses the command line; on a usage error prints the message and the
// usage text on standard error and returns false.
bool lCardportParseArgs(int argc, char **argv, cardportArgs *args);

// Boot LED or boot page request on the node's descriptor; the exit status.
int iCardportBoot(int fd, const cardportArgs *args);

// Register mode on the mapped window; the exit status (never returns with
// -rdBuzz).
int iCardportRegisters(vezWin *win, const char *path, const cardportArgs *args);
