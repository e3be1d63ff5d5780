// PedLog: writes the link ages and the predicted angles and attitude once
// per interval until the antenna library's shutdown flag is set.
#include <signal.h>
#include <sys/time.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ant_angles.h"
#include "antenna.h"
#include "pedlog.h"
#include "tal/env.h"
#include "tal/logwrite.h"
#include "tal/process.h"
#include "tal/signals.h"
#include "tal/timer.h"
#include "tal/timerec.h"

namespace {

constexpr uint32_t AGE_LIMIT_MS = 99999;
constexpr int LOG_PREFIX_MAX = 140;
constexpr int REPORT_TEXT_MAX = 165;
constexpr uint32_t MS_PER_DAY = 86400000;

FILE *gLog = nullptr;
bool gTerm = false;
// A log that cannot take a line (a full disk, a file at its size limit)
// says so once on stderr; the count of lines lost goes into it when it can
// be written again.
tal_log gTermLog{"(standard error)", 0, 0, 0, 0}, gFileLog{"PedLog.log", 0, 0, 0, 0};

// One output line: the time prefix, then the text, to the terminal and/or the file.
void outputLine(const char *format, ...) {
  full_time_spec now;
  GetFullTimeSpec(&now, 0);
  char hms[TAL_HMS_BYTES], date[TAL_DATE_BYTES], text[512], line[600];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  char zone[sizeof now.sRecordTZName + 1] = {};
  memcpy(zone, now.sRecordTZName, sizeof now.sRecordTZName);
  sFormatHms(static_cast<int>(now.Ymds.isec), hms);
  sFormatDate(now.Ymds.iyear, now.Ymds.imon, now.Ymds.iday, date);
  int ms = now.Ymds.imills & YMDS_MS_MASK;
  snprintf(line, sizeof line, "%s.%03d %s %s:%s", hms, ms, date, zone, text);
  if (gTerm) tal_log_write(&gTermLog, stderr, line);
  if (gLog) tal_log_write(&gFileLog, gLog, line);   // written through at once
}

int printer(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(status, countWord & 0xFFFF, args, text);
  outputLine("%.*s\n", REPORT_TEXT_MAX, text);
  return 0;
}

FILE *openLog() {
  const char *dir = tal_env("TAVO_LOG");
  char path[LOG_PREFIX_MAX + 16];
  snprintf(path, sizeof path, "%.*sPedLog.log", LOG_PREFIX_MAX, dir ? dir : "/tmp/");
  FILE *f = fopen(path, "w");
  if (!f) {
    fprintf(stderr, "Can not open log file: '%s'\n", path);
    exit(1);
  }
  // A log at the file size limit refuses lines (EFBIG) instead of ending
  // the program by SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);
  return f;
}

double ageSeconds(uint32_t ms) { return (ms > AGE_LIMIT_MS ? AGE_LIMIT_MS : ms) / 1000.0; }

void logOnce() {
  uint32_t now = GetTimeMs();
  uint32_t packet = 0, angle = 0, inu = 0;
  antGetLinkAges(&packet, &angle, &inu);
  double angles[6] = {}, attitude[12] = {};
  antPredictAngles(angles, now);
  antPredictAttitude(attitude, now);
  outputLine("%6.3f; %6.2f %6.2f %6.3f; %6.2f %6.2f %6.2f %6.3f\n", ageSeconds(packet), angles[0], angles[1],
             ageSeconds(angle), attitude[4], attitude[2], attitude[0], ageSeconds(inu));
}

// Microseconds to the next point of the synchronisation grid, plus 4 ms.
int64_t syncDelayUs(int64_t syncUs) {
  int64_t period = syncUs / 1000;
  if (period <= 0) return 0;
  struct timeval tv;
  tal_wallclock(&tv);
  int64_t m = (static_cast<int64_t>(tv.tv_sec) % 86400) * 1000 + tv.tv_usec / 1000;
  m %= MS_PER_DAY;
  return (period - m % period + 4) * 1000;
}

void sleepUs(int64_t us) {
  while (us > 0) {
    int slice = us > 5000000 ? 5000000 : static_cast<int>(us);
    tal_microSleepLong(slice);
    us -= slice;
  }
}

} // namespace

int main(int argc, char *argv[]) {
  setlocale(LC_ALL, "");
  pedlog_options o;
  parsePedLogOptions(argc, argv, &o);
  if (o.lDaemon) {
    tal_status st = tal_daemonize();
    if (!tal_ok(st)) tal_report_status_short(st);
  }
  gTerm = o.lLogTerm;
  if (o.lLogFile) gLog = openLog();
  // The name before the first line: a log that cannot take it is said on
  // stderr with the program's name.  The printer and handlers come after.
  tal_signals_setup(nullptr, "PedLog", false);
  outputLine("Antenna Logging Utility Started.\n");
  tal_signals_init(printer, "PedLog");

  tal_status st = iAntInitialize(ANT_PROG_GENERIC, 0);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    return 1;
  }
  outputLine("PktAge;   -Az-   -El-    Age;   Head   Roll  Pitch    Age\n");
  bool first = true;
  while (!lAntShutdownRequested()) {
    logOnce();
    int64_t pause = o.iIntervalUs;
    if (first && o.iSyncUs > 0) pause += syncDelayUs(o.iSyncUs);
    first = false;
    sleepUs(pause);
  }
  st = iAntDetach();
  if (!tal_ok(st)) tal_report_status_short(st);
  outputLine("Antenna Logging Utility Stopped.\n");
  return 0;
}
