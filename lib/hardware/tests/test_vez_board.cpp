// Driver access on the simulator: board information of the configured cards,
// absent cards, driver initialisation, firmware and driver version checks.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "taltest/bounds.h"
#include "taltest/tree.h"
#include "vez/vez.h"

namespace {

// Gives each test its own simulated tree with three cards. The card numbers 1, 0 and 2 differ, so
// a node name with the wrong number finds no card.
class VezBoard : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    std::string conf = tree.root + "/vez.conf";
    FILE *f = fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Keys left out on purpose show the defaults: the transmitter has no name and gets its node
    // name, the receiver no iface and the KX-44 no revnum, and both of those read 1.
    fputs("# receiver, transmitter, KX-44\n"
          "card zel8rx 1 serial=8801 rev=3 revnum=2 firmware=6 name=ZEL8-RX\n"
          "card zel8tx 0 serial=7001 rev=4 revnum=1 firmware=14 iface=2\n"
          "card kx44 2 serial=0x4402 rev=2 firmware=29 iface=1   # comment\n",
          f);
    fclose(f);
    // The simulator is initialised by a separate process, which must have ended with status 0
    // before a test opens a node.
    pid_t pid = taltest::tree_spawn(&tree, {std::string(taltest::build_bin_dir()) + "vezsim", "init", conf});
    int status = 0;
    ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Replaces the whole version file. A failed ASSERT here only leaves this helper, not the test
  // that called it.
  void write_version(const char *text) {
    FILE *f = fopen((tree.sim + "version").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
  }
};

struct BoardCase {
  const char *path;
  int words;
  vezBoardInfo want;
};

TEST_F(VezBoard, BoardInfoIsTheConfiguredOne) {
  const BoardCase cases[] = {
      {"/dev/vez/zel8rx-1", 64, {8801, 3, 6, 2, {0, 0}, 1, 0, "ZEL8-RX", 1}},
      {"/dev/vez/zel8tx-0", 64, {7001, 4, 14, 1, {0, 0}, 2, 0, "zel8tx-0", 0}},
      {"/dev/vez/kx44-2", 128, {0x4402, 2, 29, 1, {0, 0}, 1, 0, "kx44-2", 2}},
  };
  for (const BoardCase &c : cases) {
    SCOPED_TRACE(c.path);
    vezWin *win;
    int32_t bytes, fd;
    ASSERT_EQ(iVezMapDevice(c.path, c.words, &win, &bytes, &fd), TAL_SUCCESS);
    // Lengths are asked for in 32-bit words but returned in bytes: 64 words give 256.
    EXPECT_EQ(bytes, c.words * 4);
    vezBoardInfo info;
    // The fill pattern makes any byte that the call leaves unwritten show up in the memcmp below,
    // including those behind the end of the name.
    memset(&info, 0xA5, sizeof info);
    ASSERT_EQ(vezGetBoardInfo(fd, &info), TAL_SUCCESS);
    EXPECT_EQ(memcmp(&info, &c.want, sizeof info), 0);
    EXPECT_EQ(iVezCheckFirmware(&info, static_cast<int>(c.want.iCodeVersion)), TAL_SUCCESS);
    // No configured card has firmware 99, so this must fail, and the status text must name the
    // card, as in "ZEL8-RX is V.".
    tal_status st = iVezCheckFirmware(&info, 99);
    EXPECT_TRUE(tal_is(st, VEZ_WRONG_FIRMWARE));
    EXPECT_NE(std::string(tal_status_text_static(st, 0, nullptr)).find(std::string(c.want.sName) + " is V."),
              std::string::npos);
    EXPECT_EQ(VezUnmapDevice(win, bytes, fd), TAL_SUCCESS);
  }
}

TEST_F(VezBoard, CardNotConfiguredFailsWithTheErrnoStatusOfItsPath) {
  // The first two types are configured, but under other card numbers; the third path asks for a
  // transmitter 1 where only 0 exists.
  for (const char *path : {"/dev/vez/kx44-0", "/dev/vez/zel8rx-0", "/dev/vez/zel8tx-1-1"}) {
    // The outputs start with values that look valid, so the checks below prove that a failed call
    // resets the pointer to null and the descriptor to -1.
    vezWin *win = reinterpret_cast<vezWin *>(1);
    int32_t bytes = 7, fd = 7;
    tal_status st = iVezMapDevice(path, 64, &win, &bytes, &fd);
    EXPECT_TRUE(tal_is(st, tal_errno_status(ENOENT))) << path;
    EXPECT_NE(std::string(tal_status_text_static(st, 0, nullptr)).find(path), std::string::npos);
    EXPECT_EQ(win, nullptr);
    EXPECT_EQ(fd, -1);
  }
}

TEST_F(VezBoard, MappingLargerThanTheWindowIsRefused) {
  vezWin *win;
  int32_t bytes, fd;
  // A register node spans the card's whole 2 MiB register space (the card-port
  // tool maps all of it); words past the registers read as all ones.
  EXPECT_TRUE(tal_is(iVezMapDevice("/dev/vez/zel8tx-0", 0x80001, &win, &bytes, &fd), VEZ_NO_MAPPING));
  ASSERT_EQ(iVezMapDevice("/dev/vez/kx44-2", 0x80000, &win, &bytes, &fd), TAL_SUCCESS);
  vez_wr32(win, 26, 0x5A5A1234);  // the bus mirror register
  EXPECT_EQ(vez_rd32(win, 26), 0x5A5A1234u);
  // Word 0x7FFFF is the last one of the mapping, so this read also shows that the mapping reaches
  // its full length.
  EXPECT_EQ(vez_rd32(win, 0x7FFFF), 0xFFFFFFFFu);
  VezUnmapDevice(win, bytes, fd);
  // The second node of the transmitter has the same limit, one word over refused and the full size
  // accepted.
  EXPECT_TRUE(tal_is(iVezMapDevice("/dev/vez/zel8tx-0-1", 0x80001, &win, &bytes, &fd), VEZ_NO_MAPPING));
  ASSERT_EQ(iVezMapDevice("/dev/vez/zel8tx-0-1", 0x80000, &win, &bytes, &fd), TAL_SUCCESS);
  VezUnmapDevice(win, bytes, fd);
}

TEST_F(VezBoard, InitBoardsAndFailedBoardInfo) {
  EXPECT_EQ(iVezInitBoards(), TAL_SUCCESS);
  // This node opens but belongs to no card, so the board information request itself fails, with
  // ENOTTY.
  int fd = vez_open("/dev/vez/zel-user", O_RDWR);
  ASSERT_GE(fd, 0);
  vezBoardInfo info;
  memset(&info, 0xA5, sizeof info);
  EXPECT_TRUE(tal_is(vezGetBoardInfo(fd, &info), tal_errno_status(ENOTTY)));
  // On failure the structure must be cleared completely; none of the 0xA5 fill may remain for a
  // caller to take as board data.
  for (size_t i = 0; i < sizeof info; i++) EXPECT_EQ(reinterpret_cast<uint8_t *>(&info)[i], 0);
  vez_close(fd);
}

// V4.31 is in the table because a comparison of only the leading "V4.3" would accept it. An empty
// version file counts as no driver, the same as a missing one.
TEST_F(VezBoard, DriverVersionCheck) {
  EXPECT_EQ(iVezCheckDriverVersion(), TAL_SUCCESS);  // the default version file
  struct {
    const char *text;
    tal_status want;
  } cases[] = {
      {"TALVOR VEZ kernel module V4.3\n", TAL_SUCCESS},
      {"TALVOR VEZ kernel module V4.31\n", VEZ_WRONG_DRIVER},
      {"TALVOR VEZ kernel module V4.2\n", VEZ_WRONG_DRIVER},
      {"", VEZ_NO_DRIVER},
  };
  for (const auto &c : cases) {
    write_version(c.text);
    tal_status st = iVezCheckDriverVersion();
    EXPECT_TRUE(tal_is(st, c.want)) << c.text;
    if (c.want == VEZ_WRONG_DRIVER) {
      std::string text = tal_status_text_static(st, 0, nullptr);
      EXPECT_NE(text.find("Found TALVOR"), std::string::npos) << text;
      EXPECT_NE(text.find("but V4.3 is required"), std::string::npos) << text;
    }
  }
  // Has to come after the table, as each case there writes the file again.
  ASSERT_EQ(unlink((tree.sim + "version").c_str()), 0);
  EXPECT_EQ(iVezCheckDriverVersion(), VEZ_NO_DRIVER);
}

TEST_F(VezBoard, ExclusiveOpenOfANode) {
  int32_t fd;
  ASSERT_EQ(iVezOpenLocked("/dev/vez/zel-user", &fd), TAL_SUCCESS);
  // A failed expectation in the child would not reach this process, so the result comes back as
  // the exit status: 0 if the node was reported locked, 1 for any other outcome.
  pid_t pid = fork_child([] {
    int32_t other;
    tal_status st = iVezOpenLocked("/dev/vez/zel-user", &other);
    return tal_is(st, VEZ_DEVICE_LOCKED) ? 0 : 1;
  });
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Closed only after the child has ended, so that the lock is held during its whole attempt.
  vez_close(fd);
}

}  // namespace
