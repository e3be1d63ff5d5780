// Tests of the pedestal simulator segment: mapping, what a start fills, the
// format checks, a start while the simulator runs, and the simulated BITE
// packets.  This program also plays pedsim_rcv and pedsim_xmt: started with
// "PEDSIM_RCV" or "PEDSIM_XMT" it writes its ready word (the value of
// PEDSIM_FAKE_READY, 1 when unset) and ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "taltest/bounds.h"
#include "ant_pedsim.h"
#include "tal/angle.h"
#include "taltest/tree.h"

namespace {

int fakeSimulator(const char *role) {
  if (!tal_ok(iMapPedSim(nullptr))) return 1;
  const char *v = getenv("PEDSIM_FAKE_READY");
  int32_t ready = v ? static_cast<int32_t>(strtol(v, nullptr, 0)) : 1;
  if (strcmp(role, "PEDSIM_RCV") == 0) pPedSim()->iRcvReady = ready;
  else pPedSim()->iXmtReady = ready;
  iUnmapPedSim();
  return 0;
}

class PedSim : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {PEDSIM_SEGMENT_NAME}; }

  void SetUp() override {
    TreeTest::SetUp();
    // Programs are started from a private bin directory where both simulator
    // names lead back to this test program.
    bin = tree.root + "/bin/";
    mkdir(bin.c_str(), 0755);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    for (const char *name : {"pedsim_rcv", "pedsim_xmt"})
      ASSERT_EQ(symlink(self, (bin + name).c_str()), 0);
    setenv("TAVO_BIN", bin.c_str(), 1);
    unsetenv("PEDSIM_FAKE_READY");
  }
  void TearDown() override {
    iUnmapPedSim();
    TreeTest::TearDown();
  }

  // setup_ant.conf from the defaults with the given formats.
  void writeSetup(uint16_t control, uint16_t status) {
    lim_read_ant_manual_setup(nullptr, &setup);   // no file yet: the defaults
    setup.icontrol_format = control;
    setup.istatus_format = status;
    setup.fazvelmax = 36.0f;
    setup.felvelmax = 18.0f;
    setup.ielmin = static_cast<int16_t>(iDegToBin16(-2.0f));
    setup.ielmax = iDegToBin16(90.0f);
    setup.ilat = 0x12345678;
    setup.ilon = 0x9ABCDEF0;
    setup.ignd_hgt = 100;
    setup.irad_hgt = 20;
    setup.cont_servo_power.lenabled = 1;
    setup.status_local.lenabled = 1;
    ASSERT_TRUE(tal_ok(lim_write_ant_manual_setup(nullptr, &setup)));
  }

  std::string bin;
  ant_manual_setup setup{};
};

TEST_F(PedSim, StartFillsTheSegmentAndStartsBothPrograms) {
  writeSetup(2, 6);
  ASSERT_EQ(startPedSim(1), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->iRcvReady, 1);
  EXPECT_EQ(p->iXmtReady, 1);
  EXPECT_EQ(p->iSimOption, 1);
  EXPECT_FLOAT_EQ(p->Setup.fazvelmax, 43.2f);
  EXPECT_FLOAT_EQ(p->Setup.felvelmax, 21.6f);
  EXPECT_EQ(static_cast<uint16_t>(p->Setup.ielmin), static_cast<uint16_t>(iDegToBin16(-2.0f) - iDegToBin16(5.0f)));
  EXPECT_EQ(p->Setup.ielmax, static_cast<uint16_t>(iDegToBin16(90.0f) + iDegToBin16(5.0f)));
  EXPECT_EQ(p->Setup.icontrol_format, 2);
  EXPECT_EQ(p->lExtStatus, 1);
  // Masks of the simulator: no interface or host condition, no 0x10000000.
  EXPECT_EQ(p->iControlMask, ANT_CT_TAVOMODE | ANT_CT_AUTORAD | ANT_BIT_SERVO);
  EXPECT_EQ(p->iStatusMask, ANT_ST_LOCAL);
  // Initial state.
  EXPECT_EQ(p->iLat, 0x12345678u);
  EXPECT_EQ(p->iLon, 0x9ABCDEF0u);
  EXPECT_FLOAT_EQ(p->fHeight, 120.0f);
  EXPECT_EQ(p->iPolarState, 1);
  EXPECT_EQ(p->iPolarCmd, 7);
  EXPECT_EQ(p->iPwbwState, 0);
  EXPECT_EQ(p->iPwbwCmd, 4);
  EXPECT_NE(p->iStepTimeMs, 0u);
  // Built-in BITE configuration and packets.
  EXPECT_EQ(p->BiteSetup.ifield_cnt, 4);
  EXPECT_EQ(p->BiteSetup.iunit_cnt, 2);
  EXPECT_EQ(p->BiteSetup.units[3].iunit_id, 19);
  EXPECT_EQ(p->BiteSetup.fields[4].ibyte, 12);
  EXPECT_EQ(p->BiteSetup.fields[4].ibit, 5);
  EXPECT_EQ(p->BiteSetup.fields[2].iunit, 1);
  const uint8_t *u1 = p->BiteUnit[1].sPacket;
  EXPECT_EQ(u1[0], 0xAF);
  EXPECT_EQ(u1[1], 17);
  EXPECT_EQ(u1[16], 0);
  EXPECT_EQ(u1[17], 0xFF);
  EXPECT_EQ(p->BiteUnit[1].lReady, 1);
  const uint8_t *u0 = p->BiteUnit[0].sPacket;
  EXPECT_EQ(u0[0], 0xC0);
  EXPECT_EQ(u0[1], 16);
  EXPECT_EQ(u0[12], 0xFF);
  EXPECT_EQ(p->BiteUnit[2].lReady, 0);   // units beyond iunit_cnt get no packet
}

TEST_F(PedSim, BadFormatsAreRefusedBeforeAnyStart) {
  struct Case { uint16_t control, status; tal_status want; };
  for (Case c : {Case{5, 2, ANT_BAD_CONTROL_FORMAT}, Case{1, 2, ANT_BAD_CONTROL_FORMAT},
                 Case{2, 5, ANT_BAD_STATUS_FORMAT}, Case{2, 7, ANT_BAD_STATUS_FORMAT}}) {
    writeSetup(c.control, c.status);
    EXPECT_EQ(startPedSim(0), c.want) << c.control << " " << c.status;
    EXPECT_EQ(pPedSim()->iRcvReady, 0);
    EXPECT_EQ(pPedSim()->iXmtReady, 0);
  }
}

TEST_F(PedSim, MissingSetupFileIsReturned) {
  tal_status st = startPedSim(0);
  EXPECT_NE(st, TAL_SUCCESS);
  EXPECT_EQ(st & 0xFFFF0000, 0x6B0000);   // the errno status of the missing file
}

TEST_F(PedSim, SecondStartWhileTheSimulatorRunsOnlyRefreshes) {
  writeSetup(3, 3);
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t child = fork_child([&] {
    int isNew = 0;
    if (!tal_ok(iMapPedSim(&isNew))) return 1;
    pPedSim()->iPolarCmd = 3;   // simulator state that a refresh must keep
    char c = 1;
    if (write(ready[1], &c, 1) != 1) return 2;
    if (read(hold[0], &c, 1) < 0) return 3;   // until the parent is done
    iUnmapPedSim();
    return 0;
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // No program could be started from here: any start attempt would fail.
  setenv("TAVO_BIN", (tree.root + "/nobin/").c_str(), 1);
  EXPECT_EQ(startPedSim(1), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  EXPECT_FLOAT_EQ(p->Setup.fazvelmax, 43.2f);
  EXPECT_EQ(p->BiteSetup.iunit_cnt, 2);
  EXPECT_EQ(p->lExtStatus, 0);
  EXPECT_EQ(p->iPolarCmd, 3);
  EXPECT_EQ(p->iSimOption, 0);
  EXPECT_EQ(p->iRcvReady, 0);
  EXPECT_EQ(write(hold[1], &c, 1), 1);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_EQ(status, 0);
}

TEST_F(PedSim, ReceiverFailureStopsTheStart) {
  writeSetup(2, 2);
  setenv("PEDSIM_FAKE_READY", "0x640001", 1);
  EXPECT_EQ(startPedSim(0), ANT_BAD_CONTROL_FORMAT);
  EXPECT_EQ(pPedSim()->iRcvReady, ANT_BAD_CONTROL_FORMAT);
  EXPECT_EQ(pPedSim()->iXmtReady, 0);   // pedsim_xmt was not started
}

TEST_F(PedSim, MapOncePerProcess) {
  int isNew = -1;
  ASSERT_EQ(iMapPedSim(&isNew), TAL_SUCCESS);
  EXPECT_EQ(isNew, 1);
  ped_sim_shm *first = pPedSim();
  ASSERT_EQ(iMapPedSim(&isNew), TAL_SUCCESS);
  EXPECT_EQ(isNew, 0);
  EXPECT_EQ(pPedSim(), first);
  EXPECT_EQ(iUnmapPedSim(), TAL_SUCCESS);
  EXPECT_EQ(pPedSim(), nullptr);
  EXPECT_EQ(iUnmapPedSim(), TAL_SUCCESS);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

TEST_F(PedSim, BiteBitsAndCounters) {
  writeSetup(2, 2);
  ASSERT_EQ(startPedSim(0), TAL_SUCCESS);
  ped_sim_shm *p = pPedSim();
  p->BiteUnit[1].lReady = 0;
  pedSimBiteBit(1, 5, 3);
  EXPECT_EQ(p->BiteUnit[1].sPacket[5], 0x08);
  EXPECT_EQ(p->BiteUnit[1].lReady, 1);
  pedSimBiteBit(1, 5, 3);
  EXPECT_EQ(p->BiteUnit[1].sPacket[5], 0x00);
  p->BiteUnit[1].lReady = 0;
  pedSimBiteBit(1, 128, 0);
  pedSimBiteBit(1, 5, 8);
  pedSimBiteBit(-1, 5, 1);
  EXPECT_EQ(p->BiteUnit[1].lReady, 0);
  // A unit above 7 rebuilds every packet and clears the item values.
  p->BiteUnit[0].sPacket[3] = 0x55;
  p->iBiteItem[2] = 99;
  pedSimBiteBit(8, 0, 0);
  EXPECT_EQ(p->BiteUnit[0].sPacket[3], 0);
  EXPECT_EQ(p->iBiteItem[2], 0);

  p->BiteUnit[0].iBytesIn = 10;
  p->BiteUnit[0].iBytesOut = 11;
  p->BiteUnit[1].iBytesIn = 20;
  int32_t in[8] = {}, out[8] = {};
  EXPECT_EQ(iPedSimBiteCounts(in, out, 8), 2);
  EXPECT_EQ(in[0], 10);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(in[1], 20);
  EXPECT_EQ(iPedSimBiteCounts(in, out, 1), 1);
  EXPECT_EQ(iPedSimBiteCounts(in, out, 0), 0);
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 1 && (strcmp(argv[1], "PEDSIM_RCV") == 0 || strcmp(argv[1], "PEDSIM_XMT") == 0))
    return fakeSimulator(argv[1]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
