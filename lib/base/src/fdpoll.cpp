// Readiness of one descriptor through poll.
#include "tal/fdpoll.h"

#include <poll.h>

#include <cerrno>

#include "tal/status.h"

// Waits on a single descriptor and says whether a requested event arrived; a timeout or a signal
// gives false without a report.
bool lReadAvailFD(int fd, int timeoutMs, int16_t events) {
  pollfd p{fd, events, 0};
  int n = poll(&p, 1, timeoutMs);
  if (n < 0) {
    if (errno != EINTR) tal_report_status_short(tal_errno_status_args(errno, 1, "lReadAvailFD()"));
    return false;
  }
  // POLLERR or POLLHUP alone also makes n 1, but does not count as ready.
  return n == 1 && (p.revents & events) != 0;
}

bool lReadReadyFD(int fd, int timeoutMs) { return lReadAvailFD(fd, timeoutMs, POLLIN); }

bool lWriteReadyFD(int fd, int timeoutMs) { return lReadAvailFD(fd, timeoutMs, POLLOUT); }
