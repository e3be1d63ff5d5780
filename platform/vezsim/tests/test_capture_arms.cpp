// Captures armed on a receiver that another program holds are counted: the
// holder's own arms and its children's (which share its card) are not, an
// arm by the program a takeover displaced is, and once the taker is done
// the displaced program's arms are its own again.
#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/tree.h"
#include "vez/vez.h"
#include "vez/zel8rx.h"
#include "vez/zel8rx_burst.h"
#include "vezsim/zel8rx_diag_inspect.h"

namespace {

uint32_t foreignArms() {
  uint32_t n = 0xFFFFFFFFu;
  EXPECT_TRUE(vezsim_rx_foreign_arms("zel8rx-0", &n));
  return n;
}

class CaptureArms : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_EQ(taltest::sim_init_code(&tree, "card zel8rx 0 rev=3\n"), 0);
    tal_status st = 0;
    rx = Zel8RxOpen(0, 1 | VEZ_OPEN_EXCLUSIVE, &st);
    ASSERT_NE(rx, nullptr) << std::hex << st;
  }
  void TearDown() override {
    if (taker > 0) {
      kill(taker, SIGKILL);
      taltest::wait_child(taker, taltest::kEventBoundMs, nullptr);
    }
    for (int fd : {ready[0], ready[1], done[0], done[1]})
      if (fd >= 0) close(fd);
    if (rx) Zel8RxClose(rx);
    TreeTest::TearDown();
  }
  // A child that takes the card over (and arms `arms` captures of its own
  // as its holder), then holds it until the test closes its pipe.
  void takeOver(int arms) {
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    Zel8RxUnit *u = rx;
    const int readyIn = ready[1], doneOut = done[0], doneIn = done[1];
    taker = taltest::tree_fork(&tree, [u, arms, readyIn, doneOut, doneIn] {
      close(doneIn);
      vezWin *win = nullptr;
      int32_t bytes = 0, fd = -1;
      char c = iVezMapDeviceAs("/dev/vez/zel8rx-0", 64, VEZ_OPEN_EXCLUSIVE | VEZ_OPEN_TAKEOVER, &win, &bytes, &fd) ==
                       TAL_SUCCESS
                   ? 'y'
                   : 'n';
      for (int i = 0; i < arms && c == 'y'; i++) Zel8RxArmCapture(u, 0, 1, -1);
      if (write(readyIn, &c, 1) != 1) return 1;
      return read(doneOut, &c, 1) >= 0 ? 0 : 2;
    });
    ASSERT_GT(taker, 0);
    close(ready[1]);
    ready[1] = -1;
    close(done[0]);
    done[0] = -1;
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
  }
  void letGo() {
    close(done[1]);
    done[1] = -1;
    ASSERT_TRUE(taltest::wait_child(taker, taltest::kEventBoundMs, nullptr));
    taker = -1;
  }
  Zel8RxUnit *rx = nullptr;
  pid_t taker = -1;
  int ready[2] = {-1, -1}, done[2] = {-1, -1};
};

TEST_F(CaptureArms, OnlyArmsOnACardAnotherProgramHoldsAreCounted) {
  // The holder and a child sharing its card.
  Zel8RxArmCapture(rx, 0, 1, -1);
  Zel8RxArmCapture(rx, 0, 0, -1);   // count 0 ends a capture: no arm
  Zel8RxUnit *u = rx;
  const pid_t child = taltest::tree_fork(&tree, [u] {
    Zel8RxArmCapture(u, 0, 1, -1);
    return 0;
  });
  ASSERT_GT(child, 0);
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, nullptr));
  EXPECT_EQ(foreignArms(), 0u);
  // Taken over: the taker's three arms are its own; each of the displaced
  // program's counts, a capture tied to a bank as well.
  ASSERT_NO_FATAL_FAILURE(takeOver(3));
  EXPECT_EQ(foreignArms(), 0u);
  Zel8RxArmCapture(rx, 0, 1, -1);
  Zel8RxArmCapture(rx, 0, 255, 5);
  EXPECT_EQ(foreignArms(), 2u);
  // Given back: the program's arms are its own again.
  ASSERT_NO_FATAL_FAILURE(letGo());
  Zel8RxArmCapture(rx, 0, 1, -1);
  EXPECT_EQ(foreignArms(), 2u);
}

} // namespace
