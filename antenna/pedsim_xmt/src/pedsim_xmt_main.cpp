// pedsim_xmt: start-up and send loop of the simulated pedestal's sender.
#include <sys/time.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "ant_pedio.h"
#include "pedsim_xmt.h"
#include "tal/process.h"
#include "tal/signals.h"
#include "tal/timer.h"
#include "tal/timerec.h"

namespace {

constexpr int LOOP_US = 50000;
constexpr int TIME_PACKET_BYTES = 11;

// Leaves both segments so that the last user removes them.
void leave() {
  ped_sim_shm *p = pPedSim();
  if (p && p->iSimXmtPid == static_cast<int32_t>(getpid())) p->iSimXmtPid = 0;
  iAntDetach();
  iUnmapPedSim();
}

[[noreturn]] void fail(tal_status st) {
  if (ped_sim_shm *p = pPedSim()) p->iXmtReady = st;
  tal_report_status_short(st);
  exit(1);
}

// Sends one packet into the receive FIFO and counts it as sent or failed.
bool send(ped_sim_shm *p, const uint8_t *bytes, int length, const char *tag) {
  if (iAntWritePacket(-1, bytes, length, tag, 0) == length) {
    p->iBytesOut += length;
    return true;
  }
  p->iBadOut += length;
  return false;
}

void sendBite(ped_sim_shm *p) {
  int units = p->BiteSetup.iunit_cnt < PEDSIM_BITE_UNITS ? p->BiteSetup.iunit_cnt : PEDSIM_BITE_UNITS;
  for (int u = 0; u < units; u++) {
    ped_sim_bite_unit &unit = p->BiteUnit[u];
    if (!unit.lReady) continue;
    unit.lReady = 0;
    uint8_t packet[128];
    int length;
    if (p->BiteSetup.units[u].lQBite) {
      length = iBuildQBitePacket(p, u, packet);
    } else {
      length = p->BiteSetup.units[u].iunit_length;
      if (length > 128) length = 128;
      if (length < 3) continue;   // no packet to send
      for (int i = 0; i < length; i++) packet[i] = unit.sPacket[i];
    }
    send(p, packet, length, "BITES");
    unit.iBytesOut += length;
  }
}

const char *formatTag(int format) {
  switch (format) {
  case 1: return "RCV03";
  case 3: return "RCV01";
  case 6: return "RCV05";
  default: return "RCV02";
  }
}

} // namespace

int main() {
  setlocale(LC_ALL, "");
  tal_signals_init(nullptr, "PEDSIM_XMT");
  // Reports go to stderr through the base library's log writer: a file at
  // its size limit refuses them (EFBIG, said and counted) instead of
  // ending the daemon by SIGXFSZ.
  signal(SIGXFSZ, SIG_IGN);
  tal_status st = tal_become_operator();
  if (!tal_ok(st)) tal_report_status_short(st);

  st = iMapPedSim(nullptr);
  if (!tal_ok(st)) {
    tal_report_status_short(st);
    return 1;
  }
  ped_sim_shm *p = pPedSim();
  p->iSimXmtPid = static_cast<int32_t>(getpid());
  atexit(leave);
  st = tal_setpriority(p->Setup.ipri_pedxmt);
  if (!tal_ok(st)) tal_report_status_short(st);

  st = iAntInitialize(ANT_PROG_PEDSIM_XMT, 0);
  if (!tal_ok(st)) fail(st);

  int format = p->Setup.istatus_format;
  if (format != 1 && format != 2 && format != 3 && format != 4 && format != 6) fail(ANT_BAD_STATUS_FORMAT);
  p->iXmtReady = 1;

  pedsim_state state = {};
  state.Az.iAxisPos = static_cast<uint32_t>(p->iAzPos) << 16;
  state.El.iAxisPos = static_cast<uint32_t>(p->iElPos) << 16;
  for (;;) {
    pedSimStep(p, &state, GetTimeMs());

    uint8_t packet[47];
    int length = iBuildAnglePacket(p, format, packet);
    send(p, packet, length, formatTag(format));

    sendBite(p);

    if (p->lTimePacket) {
      p->lTimePacket = 0;
      p->iTimePacketMs = GetTimeMs();
      struct timeval now;
      tal_wallclock(&now);
      uint8_t timePacket[TIME_PACKET_BYTES];
      buildTimePacket(now.tv_sec, now.tv_usec, p->Setup.lTimePacketUtc != 0, timePacket);
      send(p, timePacket, TIME_PACKET_BYTES, "TIME");
    }
    tal_microSleepLong(LOOP_US);
  }
}
