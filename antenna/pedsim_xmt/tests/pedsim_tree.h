// Test tree of the pedestal simulator and the antenna tools: setup files in
// the tree's TAVO_CONFIG, the antenna segment built by the test, the real
// simulator programs started from the build, link bytes written and read
// through the segment's FIFOs, and the programs stopped at teardown.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ant_pedio.h"
#include "ant_pedsim.h"
#include "antenna.h"
#include "tal/angle.h"
#include "tal/ant_setup.h"
#include "tal/bitemon_setup.h"
#include "tal/bytefifo.h"
#include "tal/shmem.h"
#include "taltest/tree.h"

namespace pedsimtest {

// Polls cond every 10 ms for at most ms milliseconds; true when it held.
inline bool waitFor(const std::function<bool()> &cond, int ms) {
  // Bounded by the clock, not by a count of polls: a poll (cond itself, a
  // sleep) takes longer on a loaded machine.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return cond();
    usleep(10000);
  }
  return true;
}

// The whole text of a file ("" when it cannot be read).
inline std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Gone or a zombie (a daemon's zombie may wait long for the reaper of the machine).
inline bool processGone(pid_t pid) {
  if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH)) return true;
  char path[64], text[256] = {};
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE *f = fopen(path, "r");
  if (!f) return true;
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  const char *close = strrchr(text, ')');
  return n == 0 || !close || close[1] == 0 || close[2] == 'Z' || close[2] == 'X';
}

class SimTree : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override {
    return {ANT_SEGMENT_NAME, ANT_CLUSTER_NAME, PEDSIM_SEGMENT_NAME};
  }

  void TearDown() override {
    stopSimulators();
    iAntDetach();
    iUnmapPedSim();
    TreeTest::TearDown();
  }

  // No pedestal link (no antenna daemon); XMT02 commands, RCV02 angles.
  static ant_manual_setup baseSetup() {
    ant_manual_setup s;
    lim_read_ant_manual_setup(nullptr, &s);   // defaults: the file does not exist yet
    s.lAntAvailable = 1;
    s.iInterfaceType = ANT_IF_NONE;
    s.lControllingHost = 1;
    s.icontrol_format = 2;
    s.istatus_format = 2;
    s.icontrol2_format = 0;
    s.istatus2_format = 0;
    s.lStartSimulator = 0;
    s.iPacketLogging = 0;
    s.fazvelmax = 20;
    s.felvelmax = 20;
    s.ielmin = static_cast<int16_t>(iDegToBin16(-2));
    s.ielmax = static_cast<int16_t>(iDegToBin16(90));
    memset(s.schannel1, 0, sizeof s.schannel1);
    memset(s.schannel2, 0, sizeof s.schannel2);
    return s;
  }

  // Writes setup_ant.conf (the base set-up, edited) and bitemon.conf.
  void writeSetup(const std::function<void(ant_manual_setup &)> &edit = {}) {
    ant_manual_setup s = baseSetup();
    if (edit) edit(s);
    ASSERT_EQ(lim_write_ant_manual_setup(nullptr, &s), TAL_SUCCESS);
    auto *b = new bitemon_setup;
    memset(b, 0, sizeof *b);
    tal_status st = lim_write_bitemon_setup(nullptr, b);
    delete b;
    ASSERT_EQ(st, TAL_SUCCESS);
  }
  // Writes the set-up files and attaches as a generic client (which builds
  // the antenna segment).
  void build(const std::function<void(ant_manual_setup &)> &edit = {}) {
    ASSERT_NO_FATAL_FAILURE(writeSetup(edit));
    ASSERT_EQ(iAntInitialize(ANT_PROG_GENERIC, 0), TAL_SUCCESS);
  }

  // Terminates the simulator programs and antenna daemons recorded in the
  // segments (a failed test may leave them running) and waits for them.
  void stopSimulators() {
    std::vector<int32_t> pids;
    if (ped_sim_shm *p = pPedSim()) pids = {p->iSimXmtPid, p->iSimRcvPid};
    if (ant_status_shm *seg = pAntStatus())
      for (const ant_channel &c : seg->Channel) pids.insert(pids.end(), {c.iRcvPid, c.iXmtPid});
    for (int32_t pid : pids) {
      if (pid < 2 || pid == getpid()) continue;
      kill(pid, SIGTERM);
      if (!waitFor([pid] { return processGone(pid); }, 3000)) kill(pid, SIGKILL);
    }
  }

  // Sends bytes towards the simulator (the transmit FIFO).
  void toSimulator(std::vector<uint8_t> bytes) {
    ASSERT_EQ(iAntWritePacket(-1, bytes.data(), static_cast<int>(bytes.size()), "TEST", 0),
              static_cast<int>(bytes.size()));
  }

  // Takes every byte that the simulator has sent so far (the receive FIFO).
  std::vector<uint8_t> fromSimulator() {
    std::vector<uint8_t> out;
    ant_status_shm *seg = pAntStatus();
    int c;
    while ((c = bfifo_read(seg->SimToPedFifo)) >= 0) out.push_back(static_cast<uint8_t>(c));
    return out;
  }
};

// Command packet XMT02: positions, control bytes and rates (deg/s).
inline std::vector<uint8_t> xmt02(uint16_t az, uint16_t el, uint8_t ca, uint8_t cb, float azRate, float elRate) {
  std::vector<uint8_t> b(14, 0);
  b[0] = 0x80;
  b[1] = (az >> 2) & 0x7F;
  b[2] = (az >> 9) & 0x7F;
  b[3] = (el >> 2) & 0x7F;
  b[4] = (el >> 9) & 0x7F;
  b[5] = ca;
  b[6] = cb;
  int na = static_cast<int16_t>(static_cast<int>(azRate * 45.5111111));
  int ne = static_cast<int16_t>(static_cast<int>(elRate * 45.5111111));
  b[9] = na & 0x7F;
  b[10] = (na >> 7) & 0x7F;
  b[11] = ne & 0x7F;
  b[12] = (ne >> 7) & 0x7F;
  b[13] = 0xFF;
  return b;
}

} // namespace pedsimtest
