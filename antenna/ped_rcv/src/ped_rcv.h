// ped_rcv: the parser state of one receive channel, the time of an angle
// packet and the parser loops over the antenna link's receive direction.
#pragma once

#include <cstdint>
#include <cstdio>

#include "antenna.h"

constexpr int PED_RCV_BUFFER = 232;   // input buffer
constexpr int PED_RCV_REFILL = 48;    // most bytes one refill reads
constexpr int PED_RCV_SAMPLE = 60;    // longest kept sample

// Time-tag filter of the angle packets.
struct ped_rcv_timing {
  double fByteMs;           // one byte's time on a serial line, 0 for other inputs
  int32_t iInterfaceType;
  int32_t iNetDelayMs;
  int32_t lUseTag;          // the format carries a tag and lUseTimeStamp is set
  int32_t lReset;           // no previous packet yet
  uint32_t iPrevTime;       // previous packet's time
  int32_t iPrevTag;
  uint32_t iPrevArrival;
  float fAccumulator;
  int32_t iPrevLate;        // how much the previous packet arrived after its time (ms)
};

// Sets the filter up for an interface, baud rate and tag use; lReset set.
void pedRcvTimingInit(ped_rcv_timing *t, int interfaceType, int baudRate, int netDelayMs, bool useTag);
// Time of an angle packet: arrival is the clock of the last refill, behind
// the count of bytes from the packet's start byte to the end of the
// buffered data, tag the packet's 14-bit tag (ignored without tag use).
uint32_t iPedRcvPacketTime(ped_rcv_timing *t, uint32_t arrival, int behind, int tag);

// One channel's parser.
struct ped_rcv_state {
  uint8_t buffer[PED_RCV_BUFFER];
  int iRead;                // first unconsumed byte
  int iEnd;                 // end of the buffered bytes
  int iFd;                  // input; below 0 the segment's receive byte FIFO
  int iFormat;              // receive format
  int iAngleLength;
  uint32_t iArrival;        // millisecond clock of the last refill
  ant_channel *pChannel;
  FILE *pLog;
  ped_rcv_timing Timing;
};

// Sets the parser up for a channel and format; false (receiver status
// 0x640003 stored) for a format that is not 1..6.
bool lPedRcvSetup(ped_rcv_state *s, ant_channel *channel, int fd, int format, FILE *log);
// Runs the parser of the state's format for ever (the library's input
// routine ends the process when the input fails or ends).
[[noreturn]] void pedRcvRun(ped_rcv_state *s);
// Handles the packets that the buffered bytes hold, without reading more;
// returns when the byte at the read position needs more bytes than are
// buffered.  The loop of pedRcvRun between refills.
void pedRcvParseBuffered(ped_rcv_state *s);
void pedRcvParseServoReplies(ped_rcv_state *s);
