// ProcExport's start-up: options, daemon, the holder segment, the log.
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "procexport/procexport.h"
#include "tal/env.h"
#include "tal/process.h"
#include "tal/signals.h"

// Brings the server up in a fixed order, then hands control to ProcExportServe. An option result
// of zero or more ends the program with that exit status. Failure to detach is only reported,
// while a failed mapping or log file ends the start with status 1.
int ProcExportMain(int argc, char **argv) {
  setlocale(LC_ALL, "");
  ProcExportOptions_t *o = ProcExportOpts();
  int rc = ProcExportOptions(o, argc, argv);
  if (rc >= 0) return rc;
  if (o->lDaemon) {
    tal_status s = tal_daemonize();
    if (!tal_ok(s)) tal_report_status_short(s);
  }
  tal_status s = ProcExportMapMemory();
  if (!tal_ok(s)) {
    tal_report_status_short(s);
    return 1;
  }
  atexit(ProcExportUnmap);
  if (o->lLogFile) {
    char name[200];
    const char *dir = tal_env("TAVO_LOG");
    // The cap of 140 characters leaves room for the file name in 200 bytes; no slash is added, so
    // TAVO_LOG must end in one.
    snprintf(name, sizeof name, "%.140sProcExport.log", dir ? dir : "/tmp/");
    o->logFile = fopen(name, "w");
    if (!o->logFile) {
      fprintf(stderr, "Can not open log file: '%s'\n", name);
      return 1;
    }
  }
  tal_signals_setup(ProcExportReport, "ProcExport", true);
  if (o->lVerbose) {
    time_t now = time(nullptr);
    tm t;
    localtime_r(&now, &t);
    char line[96];
    snprintf(line, sizeof line, "Verbose Logging On, TZ=%s\n", t.tm_zone ? t.tm_zone : "");
    ExportLogLine(o, line);
  }
  ProcExportServe();
  return 0;
}
