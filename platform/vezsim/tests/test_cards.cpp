// Card models behind the driver-access calls: mirror registers with stuck
// bits, memory windows, reset, DMA, boot page and LED values, the serializer,
// and configurations the tool must refuse.
#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/vez.h"

namespace {

struct Mapped {
  vezWin *win = nullptr;
  int32_t bytes = 0, fd = -1;
  tal_status open(const char *path, int words) { return iVezMapDevice(path, words, &win, &bytes, &fd); }
  ~Mapped() {
    if (win) VezUnmapDevice(win, bytes, fd);
  }
};

class VezCards : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(taltest::sim_init_code(&tree,
                                     "card kx44 0\n"
                                     "card zel8tx 0\n"
                                     "card zel8rx 0 rev=3\n"
                                     "dma granule=64 rate=1e8\n"
                                     "fault zel8tx-0 mirror-low 0x80000001\n"
                                     "fault zel8tx-0 mirror-high=0x00F00000\n"),
              0);
  }
};

TEST_F(VezCards, BusMirrorTestFindsExactlyTheStuckBits) {
  Mapped kx, tx, rx;
  ASSERT_EQ(kx.open("/dev/vez/kx44-0", 128), TAL_SUCCESS);
  ASSERT_EQ(tx.open("/dev/vez/zel8tx-0", 64), TAL_SUCCESS);
  ASSERT_EQ(rx.open("/dev/vez/zel8rx-0", 64), TAL_SUCCESS);
  uint32_t out[2];
  EXPECT_FALSE(lVezBusMirrorTest(vezReg{kx.win, 26}, out));
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0u);
  EXPECT_FALSE(lVezBusMirrorTest(vezReg{rx.win, 62}, out));
  EXPECT_TRUE(lVezBusMirrorTest(vezReg{tx.win, 6}, out));
  EXPECT_EQ(out[0], 0x00F00000u);
  EXPECT_EQ(out[1], 0x80000001u);
}

TEST_F(VezCards, MemoryWindowsHoldWhatIsWritten) {
  Mapped mem, dma;
  ASSERT_EQ(mem.open("/dev/vez/zel8tx-0-1", 0x80000), TAL_SUCCESS);
  EXPECT_EQ(iVezMemoryTest(vez_words(mem.win), 0x80000), 0u);
  VezFillRamp(vez_words(mem.win), 5, 3, 100);
  EXPECT_EQ(vez_words(mem.win)[99], 5u + 99 * 3);
  // A second mapping (another process would see the same) shows the ramp.
  ASSERT_EQ(dma.open("/dev/vez/zel8tx-0-1", 128), TAL_SUCCESS);
  EXPECT_EQ(vez_words(dma.win)[10], 35u);
}

TEST_F(VezCards, ResetClearsRegistersAndFiresArmedTimers) {
  Mapped rx;
  ASSERT_EQ(rx.open("/dev/vez/zel8rx-0", 64), TAL_SUCCESS);
  vez_wr32(rx.win, 63, 0xC);
  vez_wr32(rx.win, 47, VEZ_INT_LOAD | 0x800);
  vez_wr32(rx.win, 47, VEZ_INT_ARM);
  EXPECT_EQ(vez_rd32(rx.win, 47) & VEZ_INT_DISARM, 0u);
  uint32_t sy0 = vez_rd32(rx.win, 8);
  vez_wr32(rx.win, 0, 185);
  EXPECT_EQ(vez_rd32(rx.win, 63), 0u);
  EXPECT_NE(vez_rd32(rx.win, 47) & VEZ_INT_DISARM, 0u);
  EXPECT_EQ(vez_ioctl(rx.fd, RDAIOC_WAITINT, 1u << 5), 0);  // the reset's fire is latched
  EXPECT_NE(vez_rd32(rx.win, 8), sy0);                      // the SY counter runs on
  EXPECT_EQ(vez_rd32(rx.win, 21) >> 12 & 15, 12u);           // newer card: 12 DSP blocks
}

TEST_F(VezCards, DmaMovesMemoryAIntoTheBuffer) {
  Mapped rx, memA, buf;
  ASSERT_EQ(rx.open("/dev/vez/zel8rx-0", 64), TAL_SUCCESS);
  ASSERT_EQ(memA.open("/dev/vez/zel8rx-0-1", 0x100000), TAL_SUCCESS);
  ASSERT_EQ(buf.open("/dev/vez/zel8rx-0-6", 0x8000), TAL_SUCCESS);
  VezFillRamp(vez_words(memA.win) + 0x70000, 0xA0000000, 1, 64);
  int32_t granule = 0, busy = -1;
  ASSERT_EQ(vez_ioctl(rx.fd, RDAIOC_DMASIZE, reinterpret_cast<uintptr_t>(&granule)), 0);
  EXPECT_EQ(granule, 64);
  vez_wr32(rx.win, 13, 0x70000);
  vez_wr32(rx.win, 12, 1);
  vezDmaRequest rq{64, 0x4000, 0};
  ASSERT_EQ(vez_ioctl(rx.fd, RDAIOC_STARTDMA, reinterpret_cast<uintptr_t>(&rq)), 0);
  ASSERT_EQ(vez_ioctl(rx.fd, RDAIOC_WAITINT, 1), 0);
  ASSERT_EQ(vez_ioctl(rx.fd, RDAIOC_DMABUSY, reinterpret_cast<uintptr_t>(&busy)), 0);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(vez_words(buf.win)[0x4000], 0xA0000000u);
  EXPECT_EQ(vez_words(buf.win)[0x4000 + 63], 0xA0000000u + 63);
  // A transfer that runs past the end of memory A goes on at its start.
  VezFillRamp(vez_words(memA.win) + 0xFFFF0, 0xB0000000, 1, 16);
  VezFillRamp(vez_words(memA.win), 0xC0000000, 1, 16);
  vez_wr32(rx.win, 13, 0xFFFF0);
  vezDmaRequest across{32, 0x100, 0};
  ASSERT_EQ(vez_ioctl(rx.fd, RDAIOC_STARTDMA, reinterpret_cast<uintptr_t>(&across)), 0);
  ASSERT_EQ(vez_ioctl(rx.fd, RDAIOC_WAITINT, 1), 0);
  for (int k = 0; k < 16; k++) {
    EXPECT_EQ(vez_words(buf.win)[0x100 + k], 0xB0000000u + k) << k;
    EXPECT_EQ(vez_words(buf.win)[0x110 + k], 0xC0000000u + k) << k;
  }
  vezDmaRequest tooLong{0x100, 0x7FF0, 0};
  EXPECT_EQ(vez_ioctl(rx.fd, RDAIOC_STARTDMA, reinterpret_cast<uintptr_t>(&tooLong)), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(VezCards, BootPageAndLedTakeValues) {
  Mapped kx;
  ASSERT_EQ(kx.open("/dev/vez/kx44-0", 128), TAL_SUCCESS);
  for (uintptr_t v : {0, 1, 2, 3}) EXPECT_EQ(vez_ioctl(kx.fd, RDAIOC_BOOTLED, v), 0) << v;
  for (uintptr_t v : {4, 8, 16}) EXPECT_EQ(vez_ioctl(kx.fd, RDAIOC_BOOTLED, v), -1) << v;
  EXPECT_EQ(vez_ioctl(kx.fd, RDAIOC_BOOTPAGE, 7), 0);
  EXPECT_EQ(vez_ioctl(kx.fd, RDAIOC_BOOTPAGE, 8), -1);
  EXPECT_EQ(vez_ioctl(kx.fd, RDAIOC_INIT, 0), -1);  // slot-0 only
}

TEST_F(VezCards, SerializerQueuesBytes) {
  Mapped kx;
  ASSERT_EQ(kx.open("/dev/vez/kx44-0", 128), TAL_SUCCESS);
  VezSerializer ser{1, {kx.win, 44}, {kx.win, 45}, 176, 180, 3, kx.fd};
  uint8_t tty[VEZ_TTY_SETUP_BYTES] = {};
  // Rates reachable as 19200 / k, k = 1..16: the field holds k - 1.
  const struct {
    int32_t baud;
    uint32_t field;
  } rates[] = {{19200, 0}, {1200, 15}, {4800, 3}, {9600, 1}};
  for (const auto &r : rates) {
    memcpy(tty + 160, &r.baud, 4);
    ASSERT_EQ(iKx44SerializerConfig(&ser, tty), TAL_SUCCESS);
    EXPECT_EQ(vez_rd32(kx.win, 44), (r.field << 4) | 1u) << r.baud;  // line bits 1
  }
  const uint8_t msg[3] = {'a', 'b', 'c'};
  VezSerializerWrite(&ser, msg, 3);
  EXPECT_GE(VezSerializerQueued(&ser, 0), 1);  // not all sent yet at 960 bytes/s
  EXPECT_EQ(VezSerializerQueued(&ser, 1), 0);
  ASSERT_EQ(iKx44SerializerConfig(&ser, nullptr), TAL_SUCCESS);  // stopped
  EXPECT_EQ(VezSerializerQueued(&ser, 0), 0);
}

TEST_F(VezCards, BadConfigurationsAreRefused) {
  const char *bad[] = {
      "card kx44 4\n",                   // unit out of range
      "card zel8rx 2\n",
      "card scope 0\n",                  // unknown kind
      "card kx44 0\ncard kx44 0\n",      // twice
      "card kx44 0 colour=red\n",
      "clock kx44-0 0 hz=1e6\n",         // card not configured
      "card kx44 0\nclock kx44-0 3\n",   // timer out of range
      "card kx44 0\nclock kx44-0 sy\n",  // SY counter is a receiver's
      "card kx44 0\nfault kx44-0 melted\n",
      "dma granule=100\n",
      "fifo size=1\n",
      "teleport now\n",
  };
  for (const char *c : bad) EXPECT_EQ(taltest::sim_init_code(&tree, c), 1) << c;
  // A refused configuration leaves the running simulation as it was.
  Mapped still;
  EXPECT_EQ(still.open("/dev/vez/zel8rx-0", 64), TAL_SUCCESS);
  EXPECT_EQ(taltest::sim_init_code(&tree,
                                   "# only a comment\n\ncard zel8rx 1 rev=2\nversion TALVOR VEZ kernel module V4.2\n"),
            0);
  EXPECT_TRUE(tal_is(iVezCheckDriverVersion(), VEZ_WRONG_DRIVER));
  Mapped memA;
  EXPECT_TRUE(tal_is(memA.open("/dev/vez/zel8rx-1-1", 0x100000), VEZ_NO_MAPPING));  // older card: half
  Mapped memA2;
  EXPECT_EQ(memA2.open("/dev/vez/zel8rx-1-1", 0x80000), TAL_SUCCESS);
}

// Numbers are checked in floating point before they become integers: values
// far outside a setting's range, NaN and infinities are refused, and the
// limits themselves are taken.
TEST_F(VezCards, NumbersOutOfRangeAreRefusedBeforeConversion) {
  const char *bad[] = {
      "card zel8rx 0\nscenario seed=1e20\n",
      "card zel8rx 0\nscenario seed=-1\n",
      "card zel8rx 0\nscenario seed=nan\n",
      "card zel8rx 0\nrangemask bins=nan\n",
      "card zel8rx 0\nrangemask bins=1e300\n",
      "card zel8rx 0\nrangemask start=nan\n",
      "card zel8rx 0\nacq pulses=nan\n",
      "card zel8rx 0\ntarget range=5 power=-40 trip=nan\n",
      "card zel8rx 0\ntxphase random bits=inf\n",
      "card zel8rx 0\nnoise power=inf\n",
      "card zel8rx 0\ndma granule=1e300\n",
      "card zel8rx 0\ndma granule=4.5\n",
      "card zel8rx 0\nfifo size=1e300\n",
      "card zel8rx 0\nfifo timeout=1e19\n",
  };
  for (const char *c : bad) EXPECT_EQ(taltest::sim_init_code(&tree, c), 1) << c;
  const char *good[] = {
      "card zel8rx 0\nscenario seed=4294967295\n",
      "card zel8rx 0\ndma granule=0x20000\n",
      "card zel8rx 0\nfifo timeout=60000\n",
      "card zel8rx 0\ntxphase fixed deg=1e300\n",
  };
  for (const char *c : good) EXPECT_EQ(taltest::sim_init_code(&tree, c), 0) << c;
}

}  // namespace

// The link registers share one ribbon across processes: the backplane order
// here is ZEL8/Rx, ZEL8/Tx, KX-44; a card's data bit reaches the cards its
// enabled links join, and a card reset in another process takes its links away.
TEST_F(VezCards, RibbonJoinsLinkRegistersAcrossProcesses) {
  Mapped kx, rx;
  ASSERT_EQ(kx.open("/dev/vez/kx44-0", 128), TAL_SUCCESS);
  ASSERT_EQ(rx.open("/dev/vez/zel8rx-0", 64), TAL_SUCCESS);
  auto in_child = [&](uint32_t word, uint32_t value) {
    pid_t pid = fork_child([&] {
      Mapped tx;
      if (tx.open("/dev/vez/zel8tx-0", 64) != TAL_SUCCESS) return 1;
      vez_wr32(tx.win, word, value);
      return 0;
    });
    int status = 0;
    return taltest::wait_child(pid, taltest::kEventBoundMs, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  vez_wr32(rx.win, 63, 0xA);    // next link, data on: line 4
  vez_wr32(kx.win, 30, 0x9);    // previous link, data on: line 8
  EXPECT_EQ(vez_rd32(kx.win, 30), 0x109u);  // the Tx card's links are off: only itself
  EXPECT_EQ(vez_rd32(rx.win, 63), 0x01Au);
  ASSERT_TRUE(in_child(15, 0x3));  // Tx: both links on, no data
  EXPECT_EQ(vez_rd32(kx.win, 30), 0x119u);
  EXPECT_EQ(vez_rd32(rx.win, 63), 0x11Au);
  vez_wr32(kx.win, 30, 0x7F5);  // flag on (line 9), data off; bits 4..9 as written are ignored
  EXPECT_EQ(vez_rd32(rx.win, 63), 0x01Au);
  vez_wr32(kx.win, 30, 0xD);
  EXPECT_EQ(vez_rd32(rx.win, 63), 0x21Au);
  ASSERT_TRUE(in_child(0, 185));  // Tx reset: its link word is cleared
  EXPECT_EQ(vez_rd32(kx.win, 30), 0x20Du);
  EXPECT_EQ(vez_rd32(rx.win, 63), 0x01Au);
}
