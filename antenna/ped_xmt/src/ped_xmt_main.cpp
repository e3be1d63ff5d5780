// ped_xmt [PED_XMT2]: attaches to tavo_antenna as the transmit daemon of one
// channel, opens the channel's output and runs the transmit cycle for ever.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ant_netrcv.h"
#include "ped_xmt.h"
#include "tal/process.h"
#include "tal/serial.h"
#include "tal/signals.h"
#include "tal/timerec.h"

namespace {

// Leaves the segment on every exit (a signal ends the process through exit()),
// so that the channel's process id word does not block the next ped_xmt.
void detachAtExit() { iAntDetach(); }

[[noreturn]] void fail(ant_channel *channel, tal_status st) {
  if (channel) channel->iXmtReady = st;
  tal_report_status(st, 0);
  exit(1);
}

} // namespace

int main(int argc, char *argv[]) {
  setlocale(LC_ALL, "");
  const char *name = argc > 1 ? argv[1] : "PED_XMT";
  tal_signals_init(nullptr, name);
  // Reports go to stderr through the base library's log writer: a file at
  // its size limit refuses them (EFBIG, said and counted) instead of
  // ending the daemon by SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);
  tal_status st = tal_become_operator();
  if (!tal_ok(st)) tal_report_status(st, 0);

  bool second = argc > 1 && strncmp(argv[1], "PED_XMT", 7) == 0 && atoi(argv[1] + 7) == 2;
  st = iAntInitialize(second ? ANT_PROG_PED_XMT2 : ANT_PROG_PED_XMT, 0);
  if (!tal_ok(st)) fail(nullptr, st);
  atexit(detachAtExit);
  ant_status_shm *seg = pAntStatus();
  ant_channel *channel = &seg->Channel[second ? 1 : 0];
  const ant_manual_setup &setup = seg->ActiveSetup;

  st = tal_setpriority(setup.ipri_pedxmt);
  if (!tal_ok(st)) tal_report_status(st, 0);

  int fd = -1;
  tty_handle line{};
  if (setup.iInterfaceType == ANT_IF_PEDEXPORT) {
    // Commands go out through the export link socket that ped_rcv holds.
    channel->iXmtReady = 1;
    for (;;) {
      struct timespec ts = {0, 100000000L};
      nanosleep(&ts, nullptr);
    }
  } else if (setup.iInterfaceType == ANT_IF_NETWORK && !second) {
    // Commands go out as frames on the multicast group (iAntWritePacket frames them).
    char group[sizeof setup.schannel1];
    memcpy(group, setup.schannel1, sizeof group);
    group[sizeof group - 1] = 0;
    char iface[sizeof setup.sNetInterface1 + 1];
    memcpy(iface, setup.sNetInterface1, sizeof setup.sNetInterface1);
    iface[sizeof iface - 1] = 0;
    fd = OpenUdpWriter(setup.iBaudRate1 & 0xFFFF, group, iface, UDP_WRITE_MULTICAST);
    if (fd < 0) exit(1);
  } else {
    const char *device = second ? setup.schannel2 : setup.schannel1;
    if (device[0] != '\0') {
      tty_device d{};
      memcpy(d.sName, device, sizeof d.sName - 1);   // both 160 bytes; the last stays 0
      d.lLock = 1;                                   // iTtyOpen leaves /dev/tty unlocked
      d.lKeepSettings = 1;                           // ped_rcv set the line up
      d.lWriteOnly = 1;
      st = iTtyOpen(&line, &d);
      if (!tal_ok(st)) fail(channel, st);
      if (line.pWrite) setvbuf(line.pWrite, nullptr, _IONBF, 0);
      fd = line.pWrite ? fileno(line.pWrite) : line.iFd;
    }
  }

  static ped_xmt_state state;
  int format = second ? setup.icontrol2_format : setup.icontrol_format;
  if (!lPedXmtSetup(&state, channel, fd, format, second, MarkTimeMs(nullptr))) fail(channel, ANT_BAD_CONTROL_FORMAT);
  channel->iXmtReady = 1;
  for (;;) pedXmtCycle(&state, iPedXmtWait(&state));
}
