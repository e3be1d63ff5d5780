// Antenna export link client: the TCP connection to the controlling host's
// antenna export server (greeting, setup fetch, relayed pedestal bytes and
// the commands that go back).  Messages are the base library's socket packets.
#pragma once

#include <cstdint>

#include "antenna.h"

// Statuses of the connection (facility 107), each with the host name.
constexpr tal_status ANT_LINK_NO_HOST = 0x6B003A;       // 107:58 host name not resolved
constexpr tal_status ANT_LINK_UNREACHABLE = 0x6B003B;   // 107:59 network down or time-out
constexpr tal_status ANT_LINK_REFUSED = 0x6B003C;       // 107:60 refused or no such host

// Connects to sPedExportHost at iPedExportPortNum of ActiveSetup with
// TCP_NODELAY and checks the greeting ("Ack" and NUL); the socket is closed
// on every failure.
tal_status iAntOpenSocket(int *fd);

// ReadRemoteSetup is declared with the segment (antenna.h).

// Delivers at least 1 byte of the server's packets into buffer (the rest of
// a packet is kept for the next calls), sending the commands collected for
// the link (reader 0x80000000, mode 2) whenever the socket takes output.  A
// broken link ends the process with exit code 1.  0 for a size below 1.
int iSocketReadAndKeepalive(int fd, uint8_t *buffer, int size);
