// ProcExport's command line and its log lines.
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "procexport/procexport.h"
#include "tal/logwrite.h"

// Holds the one options record of the process, fills it from the command line and turns messages
// into stamped log lines. ProcExportOptions must run before the log file is opened, since it
// clears the whole record, logFile included. ProcExportReport formats a status and passes it to
// ExportLogLine, which reads the same record to choose terminal, file, both or neither.
ProcExportOptions_t *ProcExportOpts() {
  static ProcExportOptions_t o{};
  return &o;
}

static void usage() {
  fprintf(stderr, "ProcExport options:\n");
  fprintf(stderr, "  -daemon        -- Run as detached daemon process\n");
  fprintf(stderr, "  -heartbeat     -- Use OOB heartbeat to detect dead clients\n");
  fprintf(stderr, "  -help (-?)     -- Print this list\n");
  fprintf(stderr, "  -log:<option>  -- log options: term, file, both, none\n");
  fprintf(stderr, "  -port:<number> -- Specify listen port (default %d)\n", PE_DEFAULT_PORT);
  fprintf(stderr, "  -verbose       -- Verbose logging\n");
  fprintf(stderr, "  -803           -- Use old version 8.03 protocol\n");
  fprintf(stderr, "   (all other arguments ignored)\n");
}

// Returns -1 to go on, or 1 after the help text or a refused port, which the caller uses as exit
// status. A later argument overrides an earlier one.
int ProcExportOptions(ProcExportOptions_t *o, int argc, char **argv) {
  memset(o, 0, sizeof *o);
  o->lLogTerm = 1;
  o->iPort = PE_DEFAULT_PORT;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    // Options match by prefix. -hel and -hea need four characters to be told apart, so a bare -h
    // or -he is ignored.
    if (strncmp(a, "-?", 2) == 0 || strncmp(a, "-hel", 4) == 0) {
      usage();
      return 1;
    } else if (strncmp(a, "-hea", 4) == 0) {
      o->lHeartbeat = 1;
    } else if (strncmp(a, "-log:", 5) == 0) {
      const char *w = a + 5;
      if (strcmp(w, "both") == 0) o->lLogFile = o->lLogTerm = 1;
      else if (strcmp(w, "file") == 0) o->lLogFile = 1, o->lLogTerm = 0;
      else if (strcmp(w, "term") == 0) o->lLogFile = 0, o->lLogTerm = 1;
      else if (strcmp(w, "none") == 0) o->lLogFile = o->lLogTerm = 0;
    } else if (strncmp(a, "-port:", 6) == 0) {
      const uint16_t port = static_cast<uint16_t>(strtol(a + 6, nullptr, 10));
      // 5001 is the lowest port taken; text without a number reads as 0 and is refused here too.
      if (port <= 5000) {
        printf("Port number %d invalid.\n", port);
        fflush(stdout);
        return 1;
      }
      o->iPort = port;
    } else if (strncmp(a, "-d", 2) == 0) {
      o->lDaemon = 1;
    } else if (strncmp(a, "-v", 2) == 0) {
      o->lVerbose = 1;
    } else if (strncmp(a, "-8", 2) == 0) {
      o->lOldProtocol = 1;
    }
  }
  return -1;
}

static tal_log g_termLog{"(standard error)", 0, 0, 0, 0}, g_fileLog{"ProcExport.log", 0, 0, 0, 0};

void ExportLogLine(const ProcExportOptions_t *o, const char *text) {
  static const char *const months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",   // as every log's dates
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm t;
  localtime_r(&tv.tv_sec, &t);
  char date[32], clock[16], line[600];
  snprintf(date, sizeof date, "%2d %s %04d", t.tm_mday, months[t.tm_mon % 12], t.tm_year + 1900);
  snprintf(clock, sizeof clock, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  // The text brings its own newline. Milliseconds are cut, not rounded: 42999 microseconds print
  // as .042.
  snprintf(line, sizeof line, "%s %s.%03d:%s", date, clock, static_cast<int>(tv.tv_usec / 1000), text);
  // A log that cannot take a line (a full disk) is said once on the
  // terminal, and the lines lost are counted into the log when it can be
  // written again.
  if (!o || o->lLogTerm) tal_log_write(&g_termLog, stderr, line);
  if (o && o->lLogFile && o->logFile) tal_log_write(&g_fileLog, o->logFile, line);
}

// Sets the mark for the file log alone, in the calling process's own copy; a session calls this
// before its first report.
void ExportLogInChild() { g_fileLog.told = 1; }

int ProcExportReport(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  // The count is the low 16 bits, capped at the four entries of args: 0x10002 gives 2, and 9 gives
  // 4.
  uint16_t count = countWord & 0xFFFF;
  if (count > 4) count = 4;
  char text[TAL_STATUS_TEXT_SIZE + 1], line[TAL_STATUS_TEXT_SIZE + 16];
  tal_status_text(status, count, args, text);
  snprintf(line, sizeof line, " %5d %s\n", static_cast<int>(getpid()), text);
  ExportLogLine(ProcExportOpts(), line);
  return 0;
}
