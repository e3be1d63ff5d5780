// The antenna programs' log files.  Lines go through the base library's log
// writer: a log that cannot take them (a full disk, a file at its size
// limit) is said once on standard error, and the lines lost are counted
// into the log, on a line of their own, once it takes lines again.
#include <signal.h>

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "antenna.h"
#include "tal/env.h"
#include "tal/logwrite.h"
#include "tal/shmem.h"

namespace {

constexpr int LOGS = 8;   // the logs of one process; the last row is shared by any beyond

struct ped_log {
  FILE *pFile;
  char sName[64];   // as the notices name it, e.g. "ped_rcv0.log"
  tal_log Log;
};

ped_log gLogs[LOGS];
std::mutex gLock;

void setRow(ped_log *row, FILE *f, const char *name) {
  row->pFile = f;
  snprintf(row->sName, sizeof row->sName, "%s", name);
  row->Log = tal_log{row->sName, 0, 0, 0, 0};
}

// The row of a stream (caller holds gLock); a stream not opened here (the
// standard error stream of a printer without its log file) gets one.
ped_log *rowOf(FILE *f) {
  ped_log *unused = nullptr;
  for (ped_log &row : gLogs) {
    if (row.pFile == f) return &row;
    if (!row.pFile && !unused) unused = &row;
  }
  if (!unused) unused = &gLogs[LOGS - 1];
  setRow(unused, f, f == stderr ? "(standard error)" : "(log)");
  return unused;
}

} // namespace

FILE *openPedLogFile(const char *name) {
  char path[400];
  const char *dir = tal_env("TAVO_LOG");
  char head[141];
  if (dir) {
    strncpy(head, dir, 140);   // the first 140 characters of the directory
    head[140] = 0;
  } else {
    strcpy(head, "/tmp/");
  }
  snprintf(path, sizeof path, "%s%s.log", head, name ? name : "");
  FILE *f = nullptr;
  if (!tal_ok(iOpenFileUnbuffered(path, &f, true)) || !f) {
    fprintf(stderr, "Can not open log file: '%s'\n", path);
    return nullptr;
  }
  // A log grown to the file size limit refuses the line (EFBIG), which is
  // said and counted, instead of ending the daemon by SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);
  char logName[64];
  snprintf(logName, sizeof logName, "%.59s.log", name ? name : "");
  std::lock_guard<std::mutex> hold(gLock);
  setRow(rowOf(f), f, logName);
  return f;
}

void closePedLogFile(FILE *log) {
  if (!log) return;
  {
    std::lock_guard<std::mutex> hold(gLock);
    for (ped_log &row : gLogs)
      if (row.pFile == log) row = ped_log{};
  }
  fclose(log);
}

bool antLogPrintf(FILE *log, const char *format, ...) {
  if (!log) return false;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> hold(gLock);
  return tal_log_write(&rowOf(log)->Log, log, text);
}
