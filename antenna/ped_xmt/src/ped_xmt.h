// ped_xmt: the state of one transmit channel, the command packet built from
// the command mailbox of tavo_antenna, and the transmit cycle.
#pragma once

#include <cstdint>

#include "antenna.h"
#include "pedpkt.h"

struct ped_xmt_state {
  int iFd;                       // output; below 0 the segment's transmit byte FIFO
  int iFormat;                   // transmit format 2..6
  int lChannel2;
  int iPeriodMs;                 // resend period
  const char *sTag;              // frame tag of the command packet
  ant_channel *pChannel;
  uint8_t lHold[2];              // hold latch per axis (azimuth, elevation)
  uint16_t iHeld[2];             // held position, 16-bit binary angle
  uint32_t iLastIntrogMs;
  int32_t lIntrogSent;           // an interrogation went out at least once
  uint32_t iControlMs[ANT_BITE_UNITS];
  uint8_t lControlSent[ANT_BITE_UNITS];
  uint8_t ControlPacket[ANT_BITE_UNITS][ANT_BITE_PACKET];
  uint32_t iLastPurgeMs;
  int32_t iAccessSnap;
  int32_t iTriggerSnap;
  uint32_t iLastAccessMs;
};

// One cycle's output: the command packet (formats 2, 3, 4, 6) or the three
// servo amplifier strings with the ones to send (format 5).
struct ped_xmt_packet {
  uint8_t bytes[PED_CMD_MAX];
  int iLength;
  char sRate[PED_SA_LEN + 1];
  char sMode[PED_SA_LEN + 1];
  char sPos[PED_SA_LEN + 1];
  bool lRateWritten;
  bool lPosWritten;
};

// Sets the state up for a format; false for a format outside 2..6.
bool lPedXmtSetup(ped_xmt_state *s, ant_channel *channel, int fd, int format, bool channel2, uint32_t now);
// Builds the cycle's packet from the mailbox at the millisecond time now:
// axis fields (with the hold latches) and, but for format 5, control bytes.
// Clears the one-shot reset bit and the DualSys mode request it sends.
void pedXmtBuild(ped_xmt_state *s, ped_xmt_packet *out, uint32_t now);
// The remaining steps of a cycle (chat, clock, time-out, build, send, BITE).
void pedXmtCycle(ped_xmt_state *s, uint32_t now);
// Waits up to the resend period for the trigger counter; returns "now".
uint32_t iPedXmtWait(ped_xmt_state *s);
