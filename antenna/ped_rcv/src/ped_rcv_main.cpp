// ped_rcv [PED_RCV2]: attaches to tavo_antenna as the receive daemon of one
// channel, opens the channel's input and runs the packet parser for ever.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <signal.h>
#include <unistd.h>

#include "ant_link.h"
#include "ant_netrcv.h"
#include "ped_rcv.h"
#include "tal/process.h"
#include "tal/serial.h"
#include "tal/signals.h"
#include "tal/sockpkt.h"
#include "tal/timerec.h"

namespace {

FILE *pLog = nullptr;
int iNetPID_c = 0;   // network receive child (interface 3); 0 when none

// Message printer: "dd-MON hh:mm:ss.mmm text" to the log file, else stderr.
// A log that cannot take the line says so once on stderr and counts it.
int printMessage(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(status, static_cast<uint16_t>(countWord & 0xFFFF), args, text);
  char stamp[TAL_LOG_STAMP_BYTES];
  antLogPrintf(pLog ? pLog : stderr, "%s %s\n", sFormatLogStamp(stamp), text);
  return 0;
}

void ped_rcv_exit_handler() {
  if (pLog) antLogPrintf(pLog, "ped_rcv_exit_handler PID:%d\n", static_cast<int>(getpid()));
  tal_status st = iAntDetach();
  if (!tal_ok(st)) tal_report_status(st, 0);
  if (pLog) antLogPrintf(pLog, "iNetPID_c:%d\n", iNetPID_c);
  if (iNetPID_c > 0) {
    if (kill(iNetPID_c, SIGTERM) != 0) tal_report_status(tal_errno_status(errno), 0);
    st = tal_kill_process(iNetPID_c);
    if (!tal_ok(st)) tal_report_status(st, 0);
  }
}

[[noreturn]] void fail(ant_channel *channel, tal_status st) {
  if (channel) channel->iRcvReady = st;
  tal_report_status(st, 0);
  exit(1);
}

} // namespace

int main(int argc, char *argv[]) {
  setlocale(LC_ALL, "");
  tal_status st = tal_become_operator();
  if (!tal_ok(st)) tal_report_status(st, 0);

  bool second = argc > 1 && strncmp(argv[1], "PED_RCV", 7) == 0 && atoi(argv[1] + 7) == 2;
  tal_signals_init(printMessage, second ? "PED_RCV1" : "PED_RCV0");

  st = iAntInitialize(second ? ANT_PROG_PED_RCV2 : ANT_PROG_PED_RCV, 0);
  if (!tal_ok(st)) fail(nullptr, st);
  atexit(ped_rcv_exit_handler);

  ant_status_shm *seg = pAntStatus();
  ant_channel *channel = &seg->Channel[second ? 1 : 0];
  const ant_manual_setup &setup = seg->ActiveSetup;

  st = tal_setpriority(setup.ipri_pedrcv);
  if (!tal_ok(st)) tal_report_status(st, 0);

  if (setup.iPacketLogging != 0) {
    pLog = openPedLogFile(second ? "ped_rcv1" : "ped_rcv0");
    if (pLog) {
      ymds_time now;
      GetTimeYmds(&now, 0);
      char when[TAL_YMDSHMS_BYTES];
      time_t t = time(nullptr);
      struct tm local;
      localtime_r(&t, &local);
      antLogPrintf(pLog, "Log Started at %s %s\n", sFormatYmdsHms(&now, when), local.tm_zone ? local.tm_zone : "");
    }
  }

  int fd = -1;
  tty_handle line{};
  if (setup.iInterfaceType == ANT_IF_PEDEXPORT && !second) {
    st = iAntOpenSocket(&fd);
    if (!tal_ok(st)) fail(channel, st);
    st = WriteSocketString(fd, "PollOn", false);
    if (!tal_ok(st)) {
      tal_report_status(st, 0);
      exit(1);
    }
  } else if (setup.iInterfaceType == ANT_IF_NETWORK && !second) {
    // A child takes the 'R' frames off the multicast group and feeds their
    // payload into a pipe, which the parser reads like a serial line.
    netRcvConfig net{};
    memcpy(net.sAddress, setup.schannel1, std::min(sizeof net.sAddress - 1, strnlen(setup.schannel1, sizeof setup.schannel1)));
    net.iPort = static_cast<uint16_t>(setup.iBaudRate1 & 0xFFFF);
    net.iFlags = NETRCV_ACCEPT_R;
    memcpy(net.sInterface, setup.sNetInterface1, strnlen(setup.sNetInterface1, sizeof setup.sNetInterface1));
    pid_t child = -1;
    fd = iPedNetRcvFork(&net, &child, setup.iPacketLogging);
    iNetPID_c = child > 0 ? child : 0;
    if (pLog) antLogPrintf(pLog, "Network FD:%d, Child PID:%d\n", fd, static_cast<int>(child));
    if (fd < 0) exit(1);
  } else {
    const char *name = second ? setup.schannel2 : setup.schannel1;
    if (name[0] != '\0') {
      tty_device d{};
      memcpy(d.sName, name, sizeof d.sName - 1);   // both 160 bytes; the last stays 0
      d.iBaud = second ? setup.iBaudRate2 : setup.iBaudRate1;
      d.iParity = second ? setup.iParity2 : setup.iParity1;
      d.lLock = 0;   // the lock is ped_xmt's, which opens the same device
      d.lReadOnly = 1;
      st = iTtyOpen(&line, &d);
      if (!tal_ok(st)) fail(channel, st);
      fd = line.pRead ? fileno(line.pRead) : line.iFd;
    }
  }

  static ped_rcv_state state;
  if (!lPedRcvSetup(&state, channel, fd, second ? setup.istatus2_format : setup.istatus_format, pLog))
    fail(nullptr, ANT_BAD_STATUS_FORMAT);
  pedRcvRun(&state);
}
