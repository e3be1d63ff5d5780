// ped_rcv while its ped_xmt is stopped (SIGSTOP: alive, draining nothing):
// CHAT commands that find the chat queue full are dropped and counted at
// once, so the angle packets behind them are not held back; once ped_xmt
// goes on it drains the queue.
#include <signal.h>

#include <chrono>
#include <cmath>

#include "ant_angles.h"
#include "taltest/bounds.h"
#include "ped_tree.h"
#include "pedpkt.h"
#include "tal/bytefifo.h"

using pedtest::PedTree;
using pedtest::waitFor;

namespace {

std::vector<uint8_t> rcv02(uint16_t az, uint16_t el) {
  std::vector<uint8_t> p(16, 0);
  p[0] = 0x80;
  pedPutAngle14(&p[1], az);
  pedPutAngle14(&p[3], el);
  pedPutCount14(&p[5], 0);
  pedPutCount14(&p[7], 0);
  p[15] = 0xFF;
  return p;
}

class PedRcvChatStall : public PedTree {
protected:
  void TearDown() override {
    if (stopped > 0) kill(stopped, SIGCONT);
    PedTree::TearDown();
  }
  pid_t stopped = -1;
};

TEST_F(PedRcvChatStall, StoppedTransmitterDoesNotHoldBackAngles) {
  ASSERT_EQ(start([](ant_manual_setup &s) { s.lControllingHost = 1; }), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  ASSERT_GT(seg->Channel[0].iXmtPid, 0);
  ASSERT_TRUE(waitFor([&] { return bfifo_count(seg->ChatOutFifo) == 0; }));
  stopped = seg->Channel[0].iXmtPid;
  ASSERT_EQ(kill(stopped, SIGSTOP), 0);
  const int32_t badOutBefore = seg->Channel[0].iBadOut;

  std::vector<uint8_t> all;
  for (int i = 0; i < 200; i++) {
    std::string text = "CHAT " + std::to_string(i);
    all.push_back(0xF2);
    all.push_back(static_cast<uint8_t>(text.size()));
    all.insert(all.end(), text.begin(), text.end());
    all.push_back(0xFF);
  }
  std::vector<uint8_t> angle = rcv02(0x2000, 0x0800);
  all.insert(all.end(), angle.begin(), angle.end());
  auto t0 = std::chrono::steady_clock::now();
  send(0, all);
  // 121 bytes find the queue full; a second each would be two minutes, so
  // the angle must come well within half of that even on a loaded machine.
  double v[6];
  ASSERT_TRUE(waitFor([&] {
    antPredictAngles(v, seg->iPacketTimeMs);
    return std::fabs(v[0] - 45.0) < 0.01;
  }, taltest::kEventBoundMs));
  const double tookS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("angle packet behind 200 CHAT commands arrived after %.2f s\n", tookS);
  EXPECT_LT(tookS, 60.0) << "the angle waited behind the stalled commands";
  EXPECT_EQ(bfifo_count(seg->ChatOutFifo), 79);
  EXPECT_EQ(seg->Channel[0].iBadOut - badOutBefore, 121);

  // ped_xmt goes on: it drains the queue, and angles keep arriving.
  ASSERT_EQ(kill(stopped, SIGCONT), 0);
  stopped = -1;
  EXPECT_TRUE(waitFor([&] { return bfifo_count(seg->ChatOutFifo) == 0; }, taltest::kEventBoundMs));
  send(0, rcv02(0x4000, 0x1000));
  EXPECT_TRUE(waitFor([&] {
    antPredictAngles(v, seg->iPacketTimeMs);
    return std::fabs(v[0] - 90.0) < 0.01;
  }));
}

} // namespace
