// pedsim_rcv: start-up of the simulated pedestal's receiver and its message printer.
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "pedpkt.h"
#include "pedsim_rcv.h"
#include "tal/process.h"
#include "tal/signals.h"
#include "tal/timerec.h"

// Brings the process up in a fixed order: reporting, segment, pid word, log, antenna library, then
// the endless parser. Failures before the segment is mapped end main directly; later fatal ones go
// through fail, while a refused operator or priority change is just reported. The segment carries
// the pid and the start-up result to other processes.
FILE *pedSimRcvLog = nullptr;

namespace {

// Reported statuses go as one stamped line to the log file, else to standard error.
int printer(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(status, countWord & 0xFFFF, args, text);
  char stamp[TAL_LOG_STAMP_BYTES];
  sFormatLogStamp(stamp);
  antLogPrintf(pedSimRcvLog ? pedSimRcvLog : stderr, "%s %s\n", stamp, text);
  return 0;
}

void leave() {
  ped_sim_shm *p = pPedSim();
  // Cleared only while it still holds this process's pid, so another receiver's entry is left
  // alone.
  if (p && p->iSimRcvPid == static_cast<int32_t>(getpid())) p->iSimRcvPid = 0;
  iAntDetach();
  iUnmapPedSim();
}

[[noreturn]] void fail(tal_status st) {
  // The ready word takes either 1 or the failure status. It is written before exit, whose handler
  // leave unmaps the segment.
  if (ped_sim_shm *p = pPedSim()) p->iRcvReady = st;
  tal_report_status_short(st);
  exit(1);
}

} // namespace

int main() {
  setlocale(LC_ALL, "");
  tal_signals_init(printer, "PEDSIM_RCV");
  tal_status st = tal_become_operator();
  if (!tal_ok(st)) tal_report_status_short(st);

  st = iMapPedSim(nullptr);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    return 1;
  }
  ped_sim_shm *p = pPedSim();
  p->iSimRcvPid = static_cast<int32_t>(getpid());
  atexit(leave);
  st = tal_setpriority(p->Setup.ipri_pedrcv);
  if (!tal_ok(st)) tal_report_status_short(st);

  if (p->Setup.iPacketLogging != 0) {
    pedSimRcvLog = openPedLogFile("pedsim_rcv");
    if (pedSimRcvLog) {
      full_time_spec now;
      GetFullTimeSpec(&now, 0);
      char text[TAL_YMDSHMS_BYTES];
      antLogPrintf(pedSimRcvLog, "Log Started at %s %s\n", sFormatYmdsHms(&now.Ymds, text), now.sLocalTZName);
    }
  }

  st = iAntInitialize(ANT_PROG_PEDSIM_RCV, 0);
  if (!tal_ok(st)) fail(st);

  int length = iPedCommandLength(p->Setup.icontrol_format);
  // Checked before ready is set, since the parser needs a real length to frame commands.
  if (length == 0) fail(ANT_BAD_CONTROL_FORMAT);
  p->iRcvReady = 1;
  runParser(p, length);
}
