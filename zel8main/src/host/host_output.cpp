// Host output words: 16-bit words in machine order through the buffered
// stream on the processor side of the word FIFO, its fill levels and clearing.
#include <stdio_ext.h>

#include <cerrno>

#include "tal/status.h"
#include "vez/vezio.h"
#include "zel8main/host.h"
#include "zel8main/zel8main.h"

static void reportErrno(const char *what) { tal_report_status_short(tal_errno_status_args(errno, 1, what)); }

void wout(int w) {
  zel8Global *g = pZel8Global();
  const uint16_t word = static_cast<uint16_t>(w);
  if (g && g->options.lExposeIO) traceOutWord(word);
  if (!zm.hostStream || fwrite(&word, sizeof word, 1, zm.hostStream) != 1) {
    if (!zm.hostStream) errno = EBADF;
    reportErrno("wout()");
  }
}

void wout_fflush() {
  if (!zm.hostStream || fflush(zm.hostStream) != 0) {
    if (!zm.hostStream) errno = EBADF;
    reportErrno("wout_fflush()");
  }
}

// Fills the FIFO status after a flush; false (reported) on failure.
static bool lFifoStatus(vezFifoStatus *st, const char *what) {
  wout_fflush();
  int fd = iHostWordFd();
  if (fd < 0) errno = EBADF;
  if (fd < 0 || vez_ioctl(fd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(st)) < 0) {
    reportErrno(what);
    return false;
  }
  return true;
}

// The driver counts bytes; the host sees words.
int wout_numUsed() {
  vezFifoStatus st{};
  return lFifoStatus(&st, "wout_numUsed()") ? st.out.iUsed / 2 : 0;
}

int wout_numFree() {
  vezFifoStatus st{};
  return lFifoStatus(&st, "wout_numFree()") ? st.out.iFree / 2 : 0;
}

void wout_clear() {
  int fd = iHostWordFd();
  if (fd < 0 || vez_ioctl(fd, RDAIOC_FIFORESETOUT) < 0) {
    if (fd < 0) errno = EBADF;
    reportErrno("wout_clear()");
  }
  if (zm.hostStream && fflush(zm.hostStream) != 0) reportErrno("wout_clear()");
  if (fd >= 0 && vez_ioctl(fd, RDAIOC_FIFORESETOUT) < 0) reportErrno("wout_clear()");
}

// Processing reset: the stream's buffer is emptied without being sent.
void resetHostOutput() {
  if (zm.hostStream) __fpurge(zm.hostStream);
}
