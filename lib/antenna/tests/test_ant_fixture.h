// Test tree of the antenna library: setup files written into the tree's
// TAVO_CONFIG, a captured report hook, and stand-in antenna daemons (this
// test program run again through a script in a tree-private TAVO_BIN).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "antenna.h"
#include "tal/ant_setup.h"
#include "tal/bitemon_setup.h"
#include "tal/sem.h"
#include "tal/shmem.h"
#include "taltest/bounds.h"
#include "taltest/tree.h"

namespace anttest {

// Reports captured instead of printed.
struct report {
  tal_status status;
  std::string text;
};
inline std::vector<report> &reports() {
  static std::vector<report> r;
  return r;
}
inline int capture(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(status, countWord & 0xFFFF, args, text);
  reports().push_back({tal_status_code(status), text});
  return 0;
}
inline int reportsOf(tal_status code) {
  int n = 0;
  for (const report &r : reports()) n += r.status == code;
  return n;
}

// Stand-in daemon: when ANT_STANDIN is set this program is not a test run
// but a daemon started by the library.  It attaches with the type that its
// argument names, writes ANT_STANDIN_READY (default 1; "none" writes
// nothing) into its ready word and stays until lShutdown is set or the
// segment is removed, at most 30 s; a transmitter counts bytes sent as it
// goes, as ped_xmt does.
inline int runStandIn(const char *kind, const char *arg) {
  bool second = arg && arg[strlen(arg) - 1] == '2';
  bool rcv = strcmp(kind, "rcv") == 0;
  int type = rcv ? (second ? ANT_PROG_PED_RCV2 : ANT_PROG_PED_RCV) : (second ? ANT_PROG_PED_XMT2 : ANT_PROG_PED_XMT);
  if (!tal_ok(iAntInitialize(type, 0))) return 2;
  ant_status_shm *seg = pAntStatus();
  ant_channel &ch = seg->Channel[second ? 1 : 0];
  const char *ready = getenv(rcv ? "ANT_STANDIN_RCV_READY" : "ANT_STANDIN_XMT_READY");
  if (!ready || strcmp(ready, "none") != 0) {
    int32_t value = ready ? static_cast<int32_t>(strtol(ready, nullptr, 0)) : 1;
    (rcv ? ch.iRcvReady : ch.iXmtReady) = value;
  }
  key_t key = -1;
  tal_ftok(ANT_SEGMENT_NAME, &key);
  int id = shmget(key, 0, 0);
  for (int i = 0; i < taltest::kEventBoundMs / 20 && !seg->lShutdown; i++) {
    struct shmid_ds ds;
    if (id >= 0 && (shmctl(id, IPC_STAT, &ds) != 0 || (ds.shm_perm.mode & SHM_DEST))) break;
    if (!rcv) ch.iBytesOut += 14;   // a transmitter's work: a packet a period
    usleep(20000);
  }
  iAntDetach();
  return 0;
}

// Runs before main: a stand-in never reaches the tests.
struct standin_hook {
  standin_hook() {
    const char *kind = getenv("ANT_STANDIN");
    if (!kind) return;
    _exit(runStandIn(kind, getenv("ANT_STANDIN_ARG")));
  }
};
inline standin_hook g_standin;   // every program with this fixture can serve as a stand-in

class AntTree : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {ANT_SEGMENT_NAME, ANT_CLUSTER_NAME, "tavo_pedsim"}; }

  void SetUp() override {
    TreeTest::SetUp();
    reports().clear();
    tal_set_report_hook(capture);
    bin = tree.root + "/bin/";
    mkdir(bin.c_str(), 0755);
    setenv("TAVO_BIN", bin.c_str(), 1);
    unsetenv("ANT_STANDIN_RCV_READY");
    unsetenv("ANT_STANDIN_XMT_READY");
    writeStandIns();
  }

  void TearDown() override {
    stopStandIns();
    iAntDetach();
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }

  // A setup with no pedestal link (no daemon), the host controlling.
  static ant_manual_setup baseSetup() {
    ant_manual_setup s;
    lim_read_ant_manual_setup(nullptr, &s);   // defaults (the file may not exist yet)
    s.lAntAvailable = 1;
    s.iInterfaceType = ANT_IF_NONE;
    s.lControllingHost = 1;
    s.icontrol_format = 2;
    s.istatus_format = 2;
    s.icontrol2_format = 0;
    s.istatus2_format = 0;
    s.lStartSimulator = 0;
    memset(s.schannel1, 0, sizeof s.schannel1);
    memset(s.schannel2, 0, sizeof s.schannel2);
    return s;
  }

  void writeSetup(const std::function<void(ant_manual_setup &)> &edit = {}) {
    ant_manual_setup s = baseSetup();
    if (edit) edit(s);
    ASSERT_EQ(lim_write_ant_manual_setup(nullptr, &s), TAL_SUCCESS);
  }

  // bitemon.conf with the units and items that edit gives (default: empty).
  void writeBite(const std::function<void(bitemon_setup &)> &edit = {}) {
    auto *b = new bitemon_setup;
    memset(b, 0, sizeof *b);
    b->iunit_cnt = 1;
    b->units[0].iunit_length = 16;
    b->units[0].iunit_id = 0x10;
    if (edit) edit(*b);
    tal_status st = lim_write_bitemon_setup(nullptr, b);
    delete b;
    ASSERT_EQ(st, TAL_SUCCESS);
  }

  // Both files, then the first attach.
  tal_status build(int type = ANT_PROG_ZEL8, const std::function<void(ant_manual_setup &)> &edit = {}) {
    writeSetup(edit);
    writeBite();
    return iAntInitialize(type, 0);
  }

  std::string bin;

  void writeStandIns() {
    char exe[512] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    for (const char *kind : {"rcv", "xmt"}) {
      std::string path = bin + "ped_" + kind;
      std::ofstream f(path);
      // The argument goes on to the stand-in too: the library knows a live
      // daemon by its program name or its argument.
      f << "#!/bin/sh\nANT_STANDIN=" << kind << " ANT_STANDIN_ARG=\"$1\" exec '" << exe << "' \"$1\"\n";
      f.close();
      chmod(path.c_str(), 0755);
    }
  }

  // Tells the stand-ins to go and waits for them; kills any that stay.
  void stopStandIns() {
    ant_status_shm *seg = pAntStatus();
    if (!seg) return;
    std::vector<pid_t> pids;
    for (const ant_channel &c : seg->Channel) {
      if (c.iRcvPid > 0 && c.iRcvPid != getpid()) pids.push_back(c.iRcvPid);
      if (c.iXmtPid > 0 && c.iXmtPid != getpid()) pids.push_back(c.iXmtPid);
    }
    seg->lShutdown = 1;
    for (pid_t p : pids) {
      for (int i = 0; i < taltest::kEventBoundMs / 10 && kill(p, 0) == 0; i++) usleep(10000);
      if (kill(p, 0) == 0) kill(p, SIGKILL);
    }
  }
};

} // namespace anttest
