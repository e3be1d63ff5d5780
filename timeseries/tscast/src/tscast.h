// tscast: options, the sender's state and the batch sender.
#pragma once
#include <netinet/in.h>

#include <cstdint>

#include "zel8ts.h"

struct tscastOptions {
  char sBroadcast[64];     // dotted address, empty: derived from the node name
  in_addr broadcast;
  int iPort;
  bool lDebug;
  bool lDaemon;
};

struct tscastState {
  zel8tsStream *stream;
  int iSocket;
  bool lDebug;
  uint32_t iStartSec;       // whole seconds at start, for debug times
  uint32_t iNext;           // sequence number of the next pulse to send
  int iSlot;                // pulse-info slot last seen, -1 none
  uint32_t iInfoSentMs;     // millisecond clock when the pulse info was last sent
  bool lInfoSent;
  uint32_t iLastSent;       // sequence number of the last pulse sent
  bool lAnySent;
};

// Reads the options; prints the messages and exits with 1 on an error or -h.
void tscastParseArgs(int argc, char **argv, tscastOptions *opt);
// Sends one batch from st->iNext on; now is the millisecond clock of this round.
void tscastSendBatch(tscastState *st, uint32_t now);
// The range summary of the debug output.
void tscastPrintRangeSummary(const zel8PulseInfo *info);
