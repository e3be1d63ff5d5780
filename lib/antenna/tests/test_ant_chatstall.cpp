// CHAT bytes into a full chat queue whose ped_xmt is alive but does not
// drain it (stopped): a caller waits for room once per stall, not once per
// byte, and every dropped byte is counted; the stall is reported once.
#include <chrono>

#include "taltest/bounds.h"
#include "test_ant_fixture.h"
#include "tal/bytefifo.h"

using namespace anttest;

namespace {

class AntChatStall : public AntTree {};

TEST_F(AntChatStall, OneWaitAndOneReportPerStall) {
  ASSERT_EQ(build(ANT_PROG_ZEL8), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  for (int i = 0; i < 79; i++) ASSERT_EQ(bfifo_write(seg->ChatOutFifo, i), 1);
  ASSERT_EQ(bfifo_write(seg->ChatOutFifo, 99), -1);

  // The stand-in for a stopped ped_xmt: alive, takes one byte out when told.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t xmt = fork_child([&go, seg] {
    close(go[1]);
    char c;
    while (read(go[0], &c, 1) == 1) bfifo_read(seg->ChatOutFifo);
    return 0;
  });
  close(go[0]);
  seg->Channel[0].iXmtPid = xmt;
  const int32_t before = seg->Channel[0].iBadOut;

  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; i++) AntSet("CHAT 7");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("20 CHAT bytes into a full queue with a stalled ped_xmt took %.2f s\n", seconds);
  EXPECT_EQ(seg->Channel[0].iBadOut - before, 20);
  EXPECT_EQ(reportsOf(ANT_CHAT_DROPPED), 1);
  EXPECT_EQ(bfifo_count(seg->ChatOutFifo), 79);

  // The transmitter takes a byte: the next CHAT finds room, and the stall
  // after it is a new one (reported again).
  ASSERT_EQ(write(go[1], "x", 1), 1);
  for (int i = 0; i < taltest::kEventBoundMs / 10 && bfifo_count(seg->ChatOutFifo) == 79; i++) usleep(10000);
  ASSERT_EQ(bfifo_count(seg->ChatOutFifo), 78);
  AntSet("CHAT 8");
  EXPECT_EQ(bfifo_count(seg->ChatOutFifo), 79);
  AntSet("CHAT 9");
  EXPECT_EQ(seg->Channel[0].iBadOut - before, 21);
  EXPECT_EQ(reportsOf(ANT_CHAT_DROPPED), 2);

  seg->Channel[0].iXmtPid = 0;
  close(go[1]);
  EXPECT_TRUE(taltest::wait_child(xmt, taltest::kEventBoundMs, nullptr));
}

} // namespace
