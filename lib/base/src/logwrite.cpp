// Log lines written through to the file at once, with a count of the lines
// a full or limited file refused.
#include "tal/logwrite.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "tal/signals.h"

namespace {

std::atomic<long> g_lostTotal{0};

// Writes n bytes; the count written (less than n after a failure, errno set).
size_t write_all(int fd, const char *p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(w);
  }
  return done;
}

const char *program() {
  const char *p = tal_program_name();
  return p && *p ? p : "program";
}

} // namespace

bool tal_log_write(tal_log *log, FILE *stream, const char *text) {
  if (!stream || !text) return false;
  fflush(stream);   // what the stream holds goes before this line
  int fd = fileno(stream);
  if (fd < 0) {
    fputs(text, stream);
    return fflush(stream) == 0;
  }
  bool ok = true;
  if (log->lost > 0 || log->cut) {
    char note[200];
    int n = snprintf(note, sizeof note, "%s%s: %d log lines lost (%s)\n", log->cut ? "\n" : "", program(),
                     static_cast<int>(log->lost), strerror(log->lastErrno));
    size_t w = write_all(fd, note, static_cast<size_t>(n));
    if (w == static_cast<size_t>(n)) {
      log->lost = 0;
      log->cut = 0;
    } else {
      ok = false;
      if (w > 0) log->cut = 1;
    }
  }
  const size_t len = strlen(text);
  if (ok) {
    size_t w = write_all(fd, text, len);
    ok = w == len;
    if (!ok && w > 0) log->cut = 1;
  }
  if (!ok) {
    log->lost++;
    log->lastErrno = errno;
    g_lostTotal++;
    if (!log->told) {
      log->told = 1;
      if (fd != STDERR_FILENO) {
        fprintf(stderr, "%s: cannot write to its log %s (%s): log lines are lost until it can\n", program(),
                log->name ? log->name : "", strerror(log->lastErrno));
        fflush(stderr);
      }
    }
  }
  return ok;
}

long tal_log_lost_total() { return g_lostTotal.load(); }
