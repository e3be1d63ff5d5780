// The terminal session: the host word FIFO for TTYOP words, and the reader
// thread that collects the processor's TTY byte stream into the transcript.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hostclient/start_hint.h"
#include "vez/vezio.h"
#include "zel8tty.h"

static const char kUserNode[] = "/dev/vez/zel-user";
static const char kByteNode[] = "/dev/vez/zel-proc-byte";
// How often a wait looks whether the processor still runs.
constexpr int kProcessorLookMs = 200;

static int64_t nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

static timespec deadlineAfter(int ms) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += (ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec++;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

static bool passed(const timespec &t) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec >= t.tv_nsec);
}

// What the readers had read when a wait last found the processor gone.
struct readSoFar {
  bool gone = false;
  size_t bytes = 0;      // transcript size
  int64_t wordMs = 0;    // time of the last word read
};

// Whether a wait (the mutex held) gives up on a processor that does not
// run.  What it sent before it went can still be on its way to the readers:
// the wait goes on while that arrives, and gives up after a look with
// nothing new.
static bool lGiveUpOnProcessor(ttySession *s, readSoFar *seen) {
  if (lTtyProcessorRuns(s)) {
    seen->gone = false;
    return false;
  }
  const readSoFar now{true, s->transcript.size(), s->iLastWordMs};
  if (seen->gone && seen->bytes == now.bytes && seen->wordMs == now.wordMs) return true;
  *seen = now;
  return false;
}

// The end of a wait's next slice: the next look at the processor, or the
// wait's deadline when that comes first.
static timespec sliceEnd(const timespec &deadline) {
  const timespec look = deadlineAfter(kProcessorLookMs);
  const bool lookFirst = look.tv_sec < deadline.tv_sec || (look.tv_sec == deadline.tv_sec && look.tv_nsec < deadline.tv_nsec);
  return lookFirst ? look : deadline;
}

// The FIFO's status seen from the host side; false when there is none.
static bool fifoStatus(ttySession *s, vezFifoStatus *st) {
  *st = vezFifoStatus{};
  return s->iUserFd >= 0 && vez_ioctl(s->iUserFd, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(st)) == 0;
}

// Nobody holding the processor side of the word FIFO open is the sign, given
// by the driver and the simulator alike, that no processor runs; a processor
// that only answers late keeps its side open.
bool lTtyProcessorRuns(ttySession *s) {
  vezFifoStatus st;
  return !fifoStatus(s, &st) || st.iOtherOpen > 0;
}

void ttyNoProcessor(FILE *err, bool ended) {
  char hint[700];
  processorStartHint(hint, sizeof hint);
  fprintf(err, "zel8tty: the processor (zel8main) does not run: %s; %s\n",
          ended ? "it ended during this session (nobody holds the processor side of the word FIFO, "
                  "/dev/vez/zel-proc, open any more)"
                : "nobody holds the processor side of the word FIFO (/dev/vez/zel-proc) open",
          hint);
}

// A node that cannot be opened; when it is absent, the processor named as
// not running (the driver's nodes come with the processor's cards: a
// simulated tree's with its start, and its stop removes them).
static void openFailed(FILE *err, const char *node) {
  const int e = errno;
  if (e != ENOENT && e != ENODEV && e != ENXIO) {
    fprintf(err, "zel8tty: %s: %s\n", node, strerror(e));
    return;
  }
  char hint[700];
  processorStartHint(hint, sizeof hint);
  fprintf(err, "zel8tty: %s: %s: the processor's nodes are absent, so the processor (zel8main) does not run; %s\n",
          node, strerror(e), hint);
}

static void *readerThread(void *arg) {
  ttySession *s = static_cast<ttySession *>(arg);
  char buf[512];
  while (!s->lStop) {
    ssize_t n = vez_read(s->iByteFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      pthread_mutex_lock(&s->mutex);
      s->lReaderFailed = true;
      pthread_cond_broadcast(&s->cond);
      pthread_mutex_unlock(&s->mutex);
      return nullptr;
    }
    if (n == 0) continue;   // the node's read time-out: nothing arrived
    pthread_mutex_lock(&s->mutex);
    s->transcript.append(buf, static_cast<size_t>(n));
    if (s->plot) plotNoteText(s->plot, buf, static_cast<size_t>(n));
    if (s->echo) {
      fwrite(buf, 1, static_cast<size_t>(n), s->echo);
      fflush(s->echo);
    }
    pthread_cond_broadcast(&s->cond);
    pthread_mutex_unlock(&s->mutex);
  }
  return nullptr;
}

// Called with the mutex held by the word reader before a word that
// completes a picture: the processor sends a plot's name (its help title or
// banner) on the TTY before the plot's words, but the two streams are read
// by two threads, so the TTY reader may not have reached it yet.  Waits
// until the TTY text names the plot, bounded: a session that joins a running
// plot may see no name for a while, and then its pictures go untitled.  The
// wait counts as word activity, so that a stop that waits for the words to
// pause lets it end (a stop that comes all the same ends it).
static void waitForPlotName(ttySession *s) {
  const int64_t end = nowMs() + s->iTextWaitMs;
  while (s->plot->plot.empty() && !s->lTextWaitOver && !s->lReaderFailed && !s->lWordStop) {
    const int64_t now = nowMs();
    if (now >= end) {
      s->lTextWaitOver = true;
      fprintf(stderr, "zel8tty: no plot named on the terminal within %d ms: picture %d and later ones may be untitled\n",
              s->iTextWaitMs, s->plot->nPictures + 1);
      break;
    }
    s->iLastWordMs = now;
    const timespec slice = deadlineAfter(static_cast<int>(end - now < 100 ? end - now : 100));
    pthread_cond_timedwait(&s->cond, &s->mutex, &slice);
  }
  s->iLastWordMs = nowMs();
}

// Words arrive as bytes: an odd byte waits for its partner.
static void *wordReaderThread(void *arg) {
  ttySession *s = static_cast<ttySession *>(arg);
  unsigned char buf[4096 + 1];
  size_t held = 0;
  while (!s->lWordStop) {
    ssize_t n = vez_read(s->iUserFd, buf + held, 4096);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) continue;
    s->iLastWordMs = nowMs();
    const size_t have = held + static_cast<size_t>(n);
    pthread_mutex_lock(&s->mutex);
    for (size_t i = 0; i + 1 < have; i += 2) {
      uint16_t w;
      memcpy(&w, buf + i, 2);
      if (lPlotWordEndsPicture(s->plot, w)) waitForPlotName(s);
      plotDecodeWord(s->plot, w);
    }
    pthread_cond_broadcast(&s->cond);
    pthread_mutex_unlock(&s->mutex);
    held = have & 1;
    if (held) buf[0] = buf[have - 1];
  }
  return nullptr;
}

bool lTtyPlotReaderStart(ttySession *s, plotDecoder *d, FILE *err) {
  // The TTY reader runs from the session's start and may already have read
  // the plot's banner: the decoder takes the text so far, then the rest as
  // it comes.
  pthread_mutex_lock(&s->mutex);
  s->plot = d;
  plotNoteText(d, s->transcript.data(), s->transcript.size());
  pthread_mutex_unlock(&s->mutex);
  s->iLastWordMs = nowMs();
  if (pthread_create(&s->wordReader, nullptr, wordReaderThread, s) != 0) {
    fprintf(err, "zel8tty: cannot start the plot word reader\n");
    return false;
  }
  s->lWordReaderRunning = true;
  return true;
}

void ttyPlotReaderStop(ttySession *s, int quietMs, int timeoutMs) {
  if (s->lWordReaderRunning) {
    const int64_t end = nowMs() + timeoutMs;
    while (nowMs() < end && nowMs() - s->iLastWordMs < quietMs) usleep(10000);
    s->lWordStop = true;
    pthread_join(s->wordReader, nullptr);
    s->lWordReaderRunning = false;
  }
  // The TTY reader goes on after this and notes text into the decoder: take
  // it away so that the caller may free it.
  pthread_mutex_lock(&s->mutex);
  s->plot = nullptr;
  pthread_mutex_unlock(&s->mutex);
}

bool lTtySessionOpen(ttySession *s, FILE *echo, FILE *err) {
  s->echo = echo;
  s->iUserFd = vez_open(kUserNode, O_RDWR);
  if (s->iUserFd < 0) {
    openFailed(err, kUserNode);
    return false;
  }
  s->iByteFd = vez_open(kByteNode, O_RDONLY);
  if (s->iByteFd < 0) {
    openFailed(err, kByteNode);
    return false;
  }
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&s->cond, &ca);
  pthread_condattr_destroy(&ca);
  if (pthread_create(&s->reader, nullptr, readerThread, s) != 0) {
    fprintf(err, "zel8tty: cannot start the TTY reader\n");
    return false;
  }
  s->lReaderRunning = true;
  return true;
}

void ttySessionClose(ttySession *s) {
  ttyPlotReaderStop(s, 0, 0);
  if (s->lReaderRunning) {
    s->lStop = true;
    pthread_join(s->reader, nullptr);
    s->lReaderRunning = false;
  }
  if (s->iByteFd >= 0) vez_close(s->iByteFd);
  if (s->iUserFd >= 0) vez_close(s->iUserFd);
  s->iByteFd = s->iUserFd = -1;
}

bool lTtySendOp(ttySession *s, int subOp, int character) {
  const uint16_t w = iTtyopWord(subOp, character);
  const char *p = reinterpret_cast<const char *>(&w);
  size_t left = sizeof w;
  while (left > 0) {
    ssize_t k = vez_write(s->iUserFd, p, left);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    left -= static_cast<size_t>(k);
  }
  return true;
}

bool lTtySendKeys(ttySession *s, const std::string &keys) {
  for (unsigned char c : keys) {
    if (c == 27) {
      pthread_mutex_lock(&s->mutex);
      s->iEscAt = s->transcript.size();
      pthread_mutex_unlock(&s->mutex);
    }
    if (!lTtySendOp(s, ZEL8TTY_OP_CHAR, c)) return false;
    if (c == 27) {
      vezFifoStatus st;
      s->lEscTracked = fifoStatus(s, &st);
      s->iEscWritten = st.out.iWritten;
    }
  }
  return true;
}

static const char kMenusLeft[] = "Exiting Setups...";
static const char kMenusPrompt[] = "ZEL8> ";

// Whether the last ESC typed reached the processor: the host side's words
// were read past it, or it still waits in the FIFO for a processor that
// holds its side (a busy one takes it later).  One the FIFO dropped (a
// processor started anew empties it) or that nobody is there to take opened
// no menus.  Without a FIFO status it counts.
static bool escTaken(ttySession *s) {
  vezFifoStatus st;
  if (!s->lEscTracked || !fifoStatus(s, &st)) return true;
  // Running byte totals: compared by their difference, as they wrap.
  if (static_cast<int32_t>(static_cast<uint32_t>(st.out.iRead) - static_cast<uint32_t>(s->iEscWritten)) >= 0)
    return true;
  // The FIFO holds the newest iUsed bytes written; the ESC's word is the two
  // bytes before iEscWritten.
  const uint32_t oldest = static_cast<uint32_t>(st.out.iWritten) - static_cast<uint32_t>(st.out.iUsed);
  const bool waiting = static_cast<int32_t>(static_cast<uint32_t>(s->iEscWritten) - 2u - oldest) >= 0;
  return waiting && st.iOtherOpen > 0;
}

bool lTtyMenusMayBeOpen(ttySession *s) {
  if (s->iEscAt == std::string::npos || !escTaken(s)) return false;
  pthread_mutex_lock(&s->mutex);
  const bool open = s->iEscAt != std::string::npos && s->transcript.find(kMenusLeft, s->iEscAt) == std::string::npos;
  pthread_mutex_unlock(&s->mutex);
  return open;
}

bool lTtyMenusSeenOpen(ttySession *s) {
  const bool escCounts = s->iEscAt != std::string::npos && escTaken(s);
  pthread_mutex_lock(&s->mutex);
  const size_t left = s->transcript.rfind(kMenusLeft);
  const size_t prompt = s->transcript.rfind(kMenusPrompt);
  // "Exiting Setups..." comes after the prompt at which Q was typed: a
  // prompt or an ESC taken after the last of them means the menus are open
  // (an ESC typed while they already were brings no new prompt).
  const auto sinceLeft = [left](size_t at) {
    return at != std::string::npos && (left == std::string::npos || left < at);
  };
  const bool open = sinceLeft(prompt) || (escCounts && sinceLeft(s->iEscAt));
  pthread_mutex_unlock(&s->mutex);
  return open;
}

bool lTtyLeaveMenus(ttySession *s, int waitMs) {
  pthread_mutex_lock(&s->mutex);
  if (s->iMark < s->iEscAt) s->iMark = s->iEscAt;
  pthread_mutex_unlock(&s->mutex);
  // Ctrl-U erases what a script left typed; Q ends a plot, leaves a question
  // for the prompt, and ends the menus at the prompt.
  for (int round = 0; round < 4; round++) {
    if (!lTtySendKeys(s, "\x15Q\r")) return false;
    if (lTtyWaitFor(s, kMenusLeft, waitMs)) return true;
  }
  return false;
}

bool lTtyWaitFor(ttySession *s, const std::string &text, int timeoutMs) {
  const timespec deadline = deadlineAfter(timeoutMs);
  pthread_mutex_lock(&s->mutex);
  bool found = false;
  readSoFar seen;
  for (;;) {
    size_t at = s->transcript.find(text, s->iMark);
    if (at != std::string::npos) {
      s->iMark = at + text.size();
      found = true;
      break;
    }
    if (s->lReaderFailed || passed(deadline) || lGiveUpOnProcessor(s, &seen)) break;
    const timespec slice = sliceEnd(deadline);
    pthread_cond_timedwait(&s->cond, &s->mutex, &slice);
  }
  pthread_mutex_unlock(&s->mutex);
  return found;
}

bool lTtyWaitPlotWords(ttySession *s, char kind, int count, int timeoutMs) {
  const timespec deadline = deadlineAfter(timeoutMs);
  pthread_mutex_lock(&s->mutex);
  bool found = false;
  readSoFar seen;
  for (;;) {
    if (s->plot && (kind == 'f' ? s->plot->nFrames : s->plot->nTraces) >= count) {
      found = true;
      break;
    }
    if (!s->plot || passed(deadline) || lGiveUpOnProcessor(s, &seen)) break;
    const timespec slice = sliceEnd(deadline);
    pthread_cond_timedwait(&s->cond, &s->mutex, &slice);
  }
  pthread_mutex_unlock(&s->mutex);
  return found;
}

void ttyWaitQuiet(ttySession *s, int quietMs, int timeoutMs) {
  const timespec end = deadlineAfter(timeoutMs);
  pthread_mutex_lock(&s->mutex);
  for (;;) {
    const size_t before = s->transcript.size();
    timespec quiet = deadlineAfter(quietMs);
    while (!passed(quiet) && !passed(end) && s->transcript.size() == before)
      pthread_cond_timedwait(&s->cond, &s->mutex, &quiet);
    if (s->transcript.size() == before || passed(end)) break;
  }
  // The mark stays: a text that came during the quiet time (a prompt after
  // the output it waited out) is found by the next wait.
  pthread_mutex_unlock(&s->mutex);
}

bool lTtyUnescape(const std::string &in, std::string *out) {
  out->clear();
  for (size_t i = 0; i < in.size(); i++) {
    char c = in[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= in.size()) return false;
    switch (in[i]) {
      case 'e': out->push_back(27); break;
      case 'r': out->push_back('\r'); break;
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case 'a': out->push_back('\a'); break;
      case 'b': out->push_back('\b'); break;
      case '\\': out->push_back('\\'); break;
      case 'x': {
        if (i + 2 >= in.size()) return false;
        const std::string hex = in.substr(i + 1, 2);
        char *end = nullptr;
        const long v = strtol(hex.c_str(), &end, 16);
        if (hex.size() != 2 || *end) return false;
        out->push_back(static_cast<char>(v));
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}
