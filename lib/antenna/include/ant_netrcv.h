// Host link over the network: UDP writer and reader sockets on a multicast
// group, and the receive loop that takes ped_netframe datagrams off the group
// and hands their payload on through a pipe (on a thread or in a child).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "ant_pedio.h"
#include "antenna.h"

// OpenUdpWriter flags.
constexpr int UDP_WRITE_MULTICAST = 1;      // time-to-live 5, output on the named interface
constexpr int UDP_WRITE_NO_BROADCAST = 2;   // plain unicast: no SO_BROADCAST
// OpenUdpReader flags.
constexpr int UDP_READ_JOIN = 1;            // join the group on the named interface
constexpr int UDP_READ_NO_REUSE = 2;        // no SO_REUSEADDR

constexpr int UDP_MULTICAST_TTL = 5;

// netRcvConfig.iFlags: which side's frames the loop takes ('X' wins when both).
constexpr uint16_t NETRCV_ACCEPT_R = 1;     // records meant for the host
constexpr uint16_t NETRCV_ACCEPT_X = 2;     // records meant for the processor

constexpr tal_status ANT_NET_RECEIVE_ERROR = 0x640019;   // receive failed, loop ended

constexpr int NETRCV_WAIT_MS = 50;          // a stop request is seen within this time
constexpr int NETRCV_IFACE_LEN = 16;

// Receive configuration: a process-private record, handed over by value.
struct netRcvConfig {
  char sAddress[161];                       // multicast group, dotted text
  uint16_t iPort;
  uint16_t iFlags;                          // NETRCV_ACCEPT_*
  char sInterface[NETRCV_IFACE_LEN + 1];    // interface name, "eth0"
};

// Lock callback of the receive loop: called with 'l' (108) before and 'u'
// (117) after the remote-client note.
using netRcvLockFn = void (*)(int op);

// Datagram socket connected to address:port, so that plain writes reach it;
// -1 on failure (reported; errno kept).
int OpenUdpWriter(int port, const char *address, const char *interfaceName, int flags);
// Datagram socket bound to address:port, with UDP_READ_JOIN a member of the
// group on the interface whose IPv4 address (network order) goes to
// *interfaceAddress (else 0); -1 on failure (reported; errno kept).
int OpenUdpReader(int port, const char *address, const char *interfaceName, uint32_t *interfaceAddress,
                  int flags);

// True when the frame is meant for this side: tag letter equal to the filter
// letter, address 0 or this side's interface address.
bool lNetFrameAccept(const ped_netframe *frame, char filterLetter, uint32_t interfaceAddress);

// The check of one received datagram of `length` bytes: the payload length
// when the frame is whole (longer than its 16-byte head, four decimal length
// digits that agree with the datagram) and meant for this side, else one of
// the reasons below.
enum : int { NETFRAME_SMALL = -1, NETFRAME_MISMATCH = -2, NETFRAME_FOREIGN = -3 };
int iNetFramePayload(const uint8_t *frame, int length, char filterLetter, uint32_t interfaceAddress);

// Filter letter of a configuration: 'X' with NETRCV_ACCEPT_X, 'R' with
// NETRCV_ACCEPT_R, else 0 (takes nothing).
char cNetRcvFilterLetter(const netRcvConfig *config);

// Takes frames off the group until *stopFlag is set, writing each accepted
// payload to outFd.  1 for a normal end, ANT_NET_RECEIVE_ERROR after a
// receive error, the errno status when the reader cannot be opened.  With
// logFlag writes the log file "ped_netrcv".
tal_status PedNetRcvProcess(const netRcvConfig *config, int outFd, volatile uint8_t *stopFlag,
                            netRcvLockFn lockFn, int logFlag);

// Runs PedNetRcvProcess in a child process; returns the read end of the
// pipe it feeds and the child's id in *pid, or -1 (and *pid -1).
int iPedNetRcvFork(const netRcvConfig *config, pid_t *pid, int logFlag);
