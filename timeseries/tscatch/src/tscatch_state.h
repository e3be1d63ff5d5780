// tscatch reassembly: pulse information halves, headers and data fragments
// back into whole pulses, written into the stream as writer 3.
#pragma once
#include <cstddef>
#include <cstdint>

#include "zel8ts.h"

enum tscatchPhase : int32_t {
  TSCATCH_WAIT_INFO = 0,     // waiting for pulse information
  TSCATCH_INFO_HALF = 1,     // first half received
  TSCATCH_WAIT_HDR = 2,      // pulse information complete, waiting for a header
  TSCATCH_HDR_OK = 4,        // header accepted, waiting for data
  TSCATCH_DATA = 5,          // receiving data fragments
  TSCATCH_WRITTEN = 6,       // pulse written, waiting for the next header
};

constexpr size_t TSCATCH_DATA_BYTES = 24576;   // 3,072 bins of two channels

struct tscatchState {
  int32_t iPhase;
  zel8PulseInfo assembled;      // pulse information being assembled
  zel8PulseInfo current;        // the one last given to the stream
  bool lNewInfo;                // current must be stored before the next pulse
  bool lFirstInfo;              // the one being assembled follows a state-0 start
  zel8PulseHdr hdr;             // header of the pulse being received
  uint32_t iLastSeq;
  long nSkips;
  int iLastFrag;
  size_t nDataBytes;
  uint8_t data[TSCATCH_DATA_BYTES];
  long nHdrPkts, nInf1Pkts, nInf2Pkts, nDataPkts, nUnknownPkts;
  int nComplete;                // completed pulses modulo 25
  bool lDebug;
};

// Zeroes everything (counters included): state 0, both info flags set.
void tscatchReset(tscatchState *st);
// Handles one datagram of len bytes; pulses go to the stream (its active writer).
void tscatchPacket(tscatchState *st, zel8tsStream *stream, const uint8_t *pkt, size_t len);
