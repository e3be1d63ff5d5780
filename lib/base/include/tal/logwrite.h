// Lines written to a log that may not take them: a log file on a full disk,
// a file grown to its size limit.  A write that fails is said once on the
// standard error stream (when the log is another file than that stream),
// with the log's name and the reason; the lines lost are counted, and the
// first line that can be written again is preceded by one that says how
// many were lost and why, on a line of its own (a line cut part-way is
// ended first).
#pragma once

#include <cstdint>
#include <cstdio>

struct tal_log {
  const char *name;    // the log's name in the notices, e.g. "ProcExport.log"
  int32_t lost;        // lines lost since the last line written
  int32_t lastErrno;   // reason of the last failure
  uint8_t told;        // the failure was said on the standard error stream
  uint8_t cut;         // a line was written only in part
};

// Writes text (whole lines) to the stream, flushed; false when it was not
// written whole.
bool tal_log_write(tal_log *log, FILE *stream, const char *text);

// Lines that the logs of this process lost so far (for a status shown to
// the operator).
long tal_log_lost_total();
