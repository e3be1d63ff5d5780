// Whether one descriptor is ready to read or write within a time-out.
#pragma once

#include <cstdint>

// Polls fd for events; true when poll reports one of them.  timeoutMs 0
// returns at once, a negative one waits without limit.  A failed poll is
// reported (silently for EINTR) and gives false.
bool lReadAvailFD(int fd, int timeoutMs, int16_t events);
bool lReadReadyFD(int fd, int timeoutMs);    // POLLIN
bool lWriteReadyFD(int fd, int timeoutMs);   // POLLOUT
