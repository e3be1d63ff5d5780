// Test tree of the antenna daemons: setup files in the tree's TAVO_CONFIG, a
// FIFO-pair serial line per channel with this test as the pedestal on the
// far end, the real ped_rcv / ped_xmt started by the antenna library, and a
// teardown that ends them by their recorded process ids.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "antenna.h"
#include "tal/ant_setup.h"
#include "tal/bitemon_setup.h"
#include "taltest/tree.h"

namespace pedtest {

inline int quietReports(tal_status, uint32_t, const tal_arg[4]) { return 0; }

// Waits up to ms for cond, polling every 2 ms.
inline bool waitFor(const std::function<bool()> &cond, int ms = taltest::kEventBoundMs) {
  // Bounded by the clock, not by a count of polls: a poll (cond itself, a
  // sleep) takes longer on a loaded machine.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return cond();
    usleep(2000);
  }
  return true;
}

// Gone, or a zombie that nobody reaps (the daemons are no children of ours).
inline bool processGone(pid_t pid, int ms = 3000) {
  return waitFor([pid] {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    char path[64], state = 0;
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (!f) return true;
    bool zombie = fscanf(f, "%*d (%*[^)]) %c", &state) == 1 && state == 'Z';
    fclose(f);
    return zombie;
  }, ms);
}

class PedTree : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {ANT_SEGMENT_NAME, ANT_CLUSTER_NAME, "tavo_pedsim"}; }

  void SetUp() override {
    TreeTest::SetUp();
    tal_set_report_hook(quietReports);
    for (int c = 0; c < 2; c++) {
      line[c] = tree.root + (c ? "/ped2" : "/ped1");
      ASSERT_EQ(mkfifo((line[c] + "-x").c_str(), 0600), 0);
      ASSERT_EQ(mkfifo((line[c] + "-y").c_str(), 0600), 0);
      // The daemons write BASE-x and read BASE-y; this end the other way round.
      toPed[c] = open((line[c] + "-y").c_str(), O_RDWR);
      fromPed[c] = open((line[c] + "-x").c_str(), O_RDWR | O_NONBLOCK);
      ASSERT_GE(toPed[c], 0);
      ASSERT_GE(fromPed[c], 0);
    }
  }

  void TearDown() override {
    stopDaemons();
    iAntDetach();
    for (int c = 0; c < 2; c++) {
      if (toPed[c] >= 0) close(toPed[c]);
      if (fromPed[c] >= 0) close(fromPed[c]);
    }
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }

  // Serial link on channel 1, host not controlling, RCV02/XMT02, every
  // status line active high.
  ant_manual_setup baseSetup() {
    ant_manual_setup s;
    lim_read_ant_manual_setup(nullptr, &s);
    s.lAntAvailable = 1;
    s.iInterfaceType = ANT_IF_SERIAL;
    s.lControllingHost = 0;
    s.istatus_format = 2;
    s.icontrol_format = 2;
    s.istatus2_format = 0;
    s.icontrol2_format = 0;
    s.lStartSimulator = 0;
    s.iPacketLogging = 0;
    s.ipri_pedrcv = 0;
    s.ipri_pedxmt = 0;
    s.iBaudRate1 = 9600;
    s.iBaudRate2 = 9600;
    s.lUseTimeStamp = 0;
    memset(s.schannel1, 0, sizeof s.schannel1);
    memset(s.schannel2, 0, sizeof s.schannel2);
    snprintf(s.schannel1, sizeof s.schannel1, "%s-x", line[0].c_str());
    snprintf(s.schannel2, sizeof s.schannel2, "%s-x", line[1].c_str());
    for (kor_status_def *d = &s.status_low_airflow; d <= &s.status_calib_el; d++) {
      d->lenabled = 1;
      d->lhigh = 1;
    }
    return s;
  }

  // Writes the setup files and attaches as the signal processor program,
  // which starts the daemons of the link.
  tal_status start(const std::function<void(ant_manual_setup &)> &edit = {},
                   const std::function<void(bitemon_setup &)> &bite = {}) {
    ant_manual_setup s = baseSetup();
    if (edit) edit(s);
    EXPECT_EQ(lim_write_ant_manual_setup(nullptr, &s), TAL_SUCCESS);
    auto *b = new bitemon_setup;
    memset(b, 0, sizeof *b);
    b->iunit_cnt = 1;
    b->units[0].iunit_length = 5;
    b->units[0].iunit_id = 0x10;
    if (bite) bite(*b);
    tal_status st = lim_write_bitemon_setup(nullptr, b);
    delete b;
    EXPECT_EQ(st, TAL_SUCCESS);
    return iAntInitialize(ANT_PROG_ZEL8, 0);
  }

  void send(int channel, const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(write(toPed[channel], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Every byte the daemon wrote within ms (until at least want bytes came).
  std::vector<uint8_t> receive(int channel, size_t want, int ms = taltest::kEventBoundMs) {
    std::vector<uint8_t> got;
    waitFor([&] {
      uint8_t b[256];
      ssize_t n;
      while ((n = read(fromPed[channel], b, sizeof b)) > 0) got.insert(got.end(), b, b + n);
      return got.size() >= want;
    }, ms);
    return got;
  }

  // Process ids recorded in the segment, read without attaching.
  std::vector<pid_t> daemonPids() {
    std::vector<pid_t> pids;
    key_t key = taltest::tree_key(tree, ANT_SEGMENT_NAME);
    int id = key == -1 ? -1 : shmget(key, 0, 0);
    if (id < 0) return pids;
    void *a = shmat(id, nullptr, SHM_RDONLY);
    if (a == reinterpret_cast<void *>(-1)) return pids;
    const auto *seg = static_cast<const ant_status_shm *>(a);
    for (const ant_channel &c : seg->Channel)
      for (int32_t p : {c.iRcvPid, c.iXmtPid})
        if (p > 0 && p != getpid()) pids.push_back(p);
    shmdt(a);
    return pids;
  }

  void stopDaemons() {
    for (pid_t p : daemonPids()) {
      kill(p, SIGTERM);
      if (!processGone(p, taltest::kEventBoundMs)) kill(p, SIGKILL);
    }
  }

  std::string line[2];
  int toPed[2] = {-1, -1};
  int fromPed[2] = {-1, -1};
};

} // namespace pedtest
