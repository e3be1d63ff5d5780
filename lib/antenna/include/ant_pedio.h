// Pedestal byte I/O: reading link bytes into a packet buffer and writing
// packets to a serial line, TCP, UDP frames (ped_netframe) or the byte FIFOs
// between the daemons and the pedestal simulator; packet checks and the time tag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "antenna.h"

// One UDP datagram of link bytes: this head, then the payload.
struct ped_netframe {
  char sLength[4];     // payload length, "%04d", no terminator
  char sTag[8];        // NUL-padded; first letter R or X names the side that takes it
  uint32_t iAddress;   // IPv4 address of the receiver, network order; 0 any receiver
};
static_assert(sizeof(ped_netframe) == 16);
static_assert(offsetof(ped_netframe, sTag) == 4 && offsetof(ped_netframe, iAddress) == 12);

constexpr int PED_NETFRAME_HEAD = 16;
constexpr int PED_NETFRAME_MAX = 1472;                                  // one datagram
constexpr int PED_NETFRAME_PAYLOAD_MAX = PED_NETFRAME_MAX - PED_NETFRAME_HEAD;

// Reads more link bytes into buffer.  The bytes before *consumed are dropped
// first (the rest moves to the front, *filled shrinks, *consumed becomes 0);
// then at most size bytes are read behind the *filled ones, from the byte
// FIFO of this side when fd is below 0 (waiting while it is empty), through
// iSocketReadAndKeepalive for the TCP interface, else with read().  Returns
// the new *filled; a failed or ended read reports and ends the process with
// exit code 1.  The buffer must hold *filled + size bytes.
int iAntReadInput(int fd, uint8_t *buffer, int *consumed, int *filled, int size);

// Writes one packet: as a ped_netframe for the UDP interface, else with one
// write() (its result returned); fd below 0 writes all bytes into this
// side's byte FIFO or, when they do not fit, nothing (0).
int iAntWritePacket(int fd, const uint8_t *bytes, int length, const char *tag, uint32_t address);

// Sends header and payload in one gathered write; length when the whole
// datagram went out, else 0 (also for a payload outside 1..1456 bytes).
int iAntNetWrite(int fd, const uint8_t *bytes, int length, const char *tag, uint32_t address);

// 1 when the last byte is 0xFF and every byte between the first and the
// last has bit 7 clear.
int lBinaryPacketOk(const uint8_t *bytes, int length);
// 1 for a servo-amplifier reply: more than 3 bytes, "@8" first, CR LF last.
int lServoAmpReply(const uint8_t *text, int length);
// 14-bit time tag of an angle packet: format 1 bytes 30 (low) and 31,
// formats 2, 4, 6 bytes 13 and 14, other formats 0.  The packet must be
// as long as its format says.
int iPacketTimeTag(const uint8_t *packet, int format);

// Copies min(size, iBitePacketLen) bytes of the last BITE status packet and
// clears iBitePacketLen; *length is the count copied.
void antGetBitePacket(uint8_t *buffer, int size, int *length);
