// Host output words: 16-bit words in machine order through the buffered
// stream on the processor side of the word FIFO, its fill levels and clearing.
#include <pthread.h>
#include <stdio_ext.h>

#include <cerrno>

#include "tal/repeat.h"
#include "tal/status.h"
#include "tal/timerec.h"
#include "vez/vezio.h"
#include "zel8main/host.h"
#include "zel8main/zel8main.h"

static void reportErrno(const char *what) { tal_report_status_short(tal_errno_status_args(errno, 1, what)); }

// Failures of the output calls, one run each, keyed by errno; the lock
// serves the two threads that write words (HostCmds and Chat/Plot).
namespace {
pthread_mutex_t gOutLock = PTHREAD_MUTEX_INITIALIZER;
tal_repeat gWriteFails, gFlushFails;
bool lStallSaid;   // a failure was said, and no word has reached the host since
} // namespace

static void repeatLine(const tal_repeat_count &due, const char *what) {
  if (due.iRepeats) tal_repeat_report(tal_errno_status_args(due.iKey, 1, what), due);
}

static void outputFailed(tal_repeat *run, int err, const char *what) {
  pthread_mutex_lock(&gOutLock);
  tal_repeat_count due;
  const bool say = tal_repeat_occurs(run, err, GetTimeMs(), &due);
  repeatLine(due, what);
  if (say) {
    tal_report_status_short(tal_errno_status_args(err, 1, what));
    lStallSaid = true;
  }
  pthread_mutex_unlock(&gOutLock);
}

// Buffered words went out: the host takes words again.
static void outputFlowed() {
  pthread_mutex_lock(&gOutLock);
  tal_repeat_count due;
  tal_repeat_clears(&gWriteFails, GetTimeMs(), &due);
  repeatLine(due, "wout()");
  tal_repeat_clears(&gFlushFails, GetTimeMs(), &due);
  repeatLine(due, "wout_fflush()");
  if (lStallSaid) tal_report_status(ZEL8_HOST_OUTPUT_BACK, 0);
  lStallSaid = false;
  pthread_mutex_unlock(&gOutLock);
}

void forgetHostOutputFailures() {
  pthread_mutex_lock(&gOutLock);
  gWriteFails = tal_repeat{};
  gFlushFails = tal_repeat{};
  lStallSaid = false;
  pthread_mutex_unlock(&gOutLock);
}

void wout(int w) {
  zel8Global *g = pZel8Global();
  const uint16_t word = static_cast<uint16_t>(w);
  if (g && g->options.lExposeIO) traceOutWord(word);
  if (!zm.hostStream) outputFailed(&gWriteFails, EBADF, "wout()");
  else if (fwrite(&word, sizeof word, 1, zm.hostStream) != 1) outputFailed(&gWriteFails, errno, "wout()");
}

// Only a flush that had words to send tells that the host takes them: the
// HostCmds loop also flushes an empty buffer before every command word.
void wout_fflush() {
  if (!zm.hostStream) {
    outputFailed(&gFlushFails, EBADF, "wout_fflush()");
    return;
  }
  const bool words = __fpending(zm.hostStream) > 0;
  if (fflush(zm.hostStream) != 0) outputFailed(&gFlushFails, errno, "wout_fflush()");
  else if (words) outputFlowed();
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
