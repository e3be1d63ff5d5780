// ped_rcv as the antenna library starts it, fed over a FIFO-pair serial
// line: packets of the receive direction reach tavo_antenna.
#include <sys/wait.h>

#include <cmath>

#include "taltest/bounds.h"
#include "ant_angles.h"
#include "ant_link.h"
#include "pedpkt.h"
#include "ped_tree.h"
#include "tal/bytefifo.h"

using pedtest::PedTree;
using pedtest::waitFor;

namespace {

std::vector<uint8_t> rcv02(uint16_t az, uint16_t el, uint8_t sa, uint8_t sb, uint8_t sm, uint32_t tag) {
  std::vector<uint8_t> p(16, 0);
  p[0] = 0x80;
  pedPutAngle14(&p[1], az);
  pedPutAngle14(&p[3], el);
  pedPutCount14(&p[5], 0);
  pedPutCount14(&p[7], 0);
  p[9] = sa;
  p[10] = sb;
  p[11] = sm;
  p[12] = 0;
  pedPutTag14(&p[13], tag);
  p[15] = 0xFF;
  return p;
}

} // namespace

class PedRcv : public PedTree {};

TEST_F(PedRcv, AnglePacketMovesAnglesAndStatus) {
  ASSERT_EQ(start(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  EXPECT_EQ(seg->Channel[0].iRcvReady, 1);
  EXPECT_GT(seg->Channel[0].iRcvPid, 0);
  EXPECT_EQ(seg->Channel[0].iXmtPid, 0);   // the host does not control: no ped_xmt

  // SA 0x48: low airflow (bit 6) and local (bit 3); SM mode 5.
  send(0, rcv02(0x4000, 0x1000, 0x48, 0x00, 0x50, 0));
  ASSERT_TRUE(waitFor([&] { return seg->Channel[0].iBytesIn == 16 && seg->iPacketTimeMs != 0; }));
  ASSERT_TRUE(waitFor([&] { return (seg->iStatusBits & ANT_ST_LOW_AIRFLOW) != 0; }));
  EXPECT_EQ(seg->iStatusBits & (ANT_ST_LOCAL | ANT_ST_LOW_AIRFLOW | ANT_ST_LOW_WGP | ANT_ST_INTERLOCK_OPEN |
                                ANT_ST_STANDBY | ANT_BIT_SERVO | ANT_BIT_RADIATE),
            ANT_ST_LOCAL | ANT_ST_LOW_AIRFLOW);
  EXPECT_EQ(seg->iReportModeState, 5);
  double v[6];
  antPredictAngles(v, seg->iPacketTimeMs);
  EXPECT_NEAR(v[0], 90.0, 0.01);
  EXPECT_NEAR(v[1], 22.5, 0.01);
  EXPECT_EQ(seg->CommandRecord[ANT_ANGLE_RECORD].iLength, 16);
  EXPECT_EQ(seg->Channel[0].iBadIn, 0);

  // A second packet moves the angles on.
  send(0, rcv02(0x8000, 0x2000, 0x00, 0x00, 0x00, 0));
  ASSERT_TRUE(waitFor([&] { return seg->Channel[0].iBytesIn == 32; }));
  ASSERT_TRUE(waitFor([&] { return (seg->iStatusBits & ANT_ST_LOCAL) == 0; }));
  antPredictAngles(v, seg->iPacketTimeMs);
  EXPECT_NEAR(v[0], 180.0, 0.01);
  EXPECT_NEAR(v[1], 45.0, 0.01);
}

TEST_F(PedRcv, BytesThatFitNoPacketAreSkippedAndSampled) {
  ASSERT_EQ(start(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  send(0, std::vector<uint8_t>(100, 0x10));
  ASSERT_TRUE(waitFor([&] { return seg->Channel[0].iBadIn == 100; }));
  EXPECT_GT(seg->Channel[0].iOddPacketLen, 0);
  EXPECT_LE(seg->Channel[0].iOddPacketLen, 60);
  EXPECT_EQ(seg->Channel[0].sOddPacket[0], 0x10);

  // An angle packet with a body byte of 0x80 or more, then one without its 0xFF:
  // each start byte is one skipped byte, then a good packet is taken.
  std::vector<uint8_t> bad = rcv02(0x4000, 0x1000, 0, 0, 0, 0);
  bad[4] = 0x90;
  std::vector<uint8_t> noEnd = rcv02(0x4000, 0x1000, 0, 0, 0, 0);
  noEnd[15] = 0x7E;
  std::vector<uint8_t> all = bad;
  all.insert(all.end(), noEnd.begin(), noEnd.end());
  std::vector<uint8_t> good = rcv02(0x2000, 0x0800, 0, 0, 0, 0);
  all.insert(all.end(), good.begin(), good.end());
  int32_t before = seg->Channel[0].iBadIn;
  send(0, all);
  ASSERT_TRUE(waitFor([&] { return seg->Channel[0].iBytesIn == 148; }));
  // The good packet reaches the angle filter (its raw post comes first).
  double v[6];
  ASSERT_TRUE(waitFor([&] {
    antPredictAngles(v, seg->iPacketTimeMs);
    return std::fabs(v[0] - 45.0) < 0.01;
  }));
  EXPECT_EQ(seg->Channel[0].iBadIn - before, 32);   // 2 start bytes and the 30 body bytes behind them
  EXPECT_GT(seg->Channel[0].iBadPacketLen, 0);
  EXPECT_EQ(seg->Channel[0].sBadPacket[0], 0x80);
}

TEST_F(PedRcv, TimeChatAndCommandText) {
  ASSERT_EQ(start([](ant_manual_setup &s) { s.lTimePacketUtc = 1; }), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();

  ymds_time now;
  GetTimeYmds(&now, 1);
  ped_time_fields f{now.iyear, now.imon, now.iday, static_cast<int>(now.isec / 3600),
                    static_cast<int>(now.isec / 60 % 60), static_cast<int>(now.isec % 60), 0};
  std::vector<uint8_t> t(PED_TIME_LEN);
  iPedTimePacket(t.data(), &f);
  send(0, t);
  ASSERT_TRUE(waitFor([&] { return seg->iTimeState == 1; }));
  EXPECT_LT(std::abs(seg->iTimeOffsetMs), 5000);
  EXPECT_EQ(seg->PacketTime.iyear, now.iyear);
  EXPECT_EQ(seg->PacketTime.imills & YMDS_FLG_UTC, YMDS_FLG_UTC);
  EXPECT_EQ(seg->iTimeError, 0);

  std::vector<uint8_t> c(PED_CHAT_LEN);
  iPedChatPacket(c.data(), "hi", 2);
  send(0, c);
  ASSERT_TRUE(waitFor([&] { return bfifo_count(seg->ChatInFifo) == 2; }));
  EXPECT_EQ(bfifo_read(seg->ChatInFifo), 'h');
  EXPECT_EQ(bfifo_read(seg->ChatInFifo), 'i');

  // A command text that arrives in two pieces runs only once it is whole.
  seg->iPolarCmd = 0;
  send(0, {0xF2, 7, 'P', 'O', 'L', 'A', 'R', ' ', '3'});
  ASSERT_TRUE(waitFor([&] { return seg->Channel[0].iBytesIn == 11 + 8 + 9; }));
  usleep(20000);
  EXPECT_EQ(seg->iPolarCmd, 0);
  send(0, {0xFF});
  ASSERT_TRUE(waitFor([&] { return seg->iPolarCmd == 3; }));
  EXPECT_EQ(seg->Channel[0].iBadIn, 0);
}

TEST_F(PedRcv, BiteStatusPackets) {
  ASSERT_EQ(start(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  seg->lBiteIntroReq = 0;
  send(0, {0xC0, 'M', 0xFF});
  ASSERT_TRUE(waitFor([&] { return seg->lBiteIntroReq == 1; }));
  EXPECT_EQ(seg->BiteUnit[0].iUnitBytesIn, 0);

  // Unit 0x10 is 5 bytes long; an unknown unit id counts one skipped byte.
  send(0, {0xC0, 0x33, 0xC0, 0x10, 0x01, 0x02, 0xFF});
  // The unit's bytes are counted before its record is posted: wait for both.
  ASSERT_TRUE(waitFor([&] {
    return seg->BiteUnit[0].iUnitBytesIn == 5 && seg->CommandRecord[ANT_BITE_RECORD].iLength == 5;
  })) << "bytes in " << seg->BiteUnit[0].iUnitBytesIn << ", record " << seg->CommandRecord[ANT_BITE_RECORD].iLength;
  const uint8_t want[5] = {0xC0, 0x10, 0x01, 0x02, 0xFF};
  EXPECT_EQ(memcmp(seg->BiteUnit[0].sPacket, want, 5), 0);
  EXPECT_EQ(seg->CommandRecord[ANT_BITE_RECORD].iLength, 5);
  EXPECT_NE(seg->BiteUnit[0].iUnitReportMs, 0u);
  EXPECT_EQ(seg->Channel[0].iBadIn, 2);   // 0xC0 of the unknown unit, then 0x33
}

TEST_F(PedRcv, ChannelTwoWithoutReceiveFormatStopsWithStatus) {
  tal_status st = start([](ant_manual_setup &s) {
    s.icontrol2_format = 2;   // starts channel 2
    s.istatus2_format = 0;
  });
  EXPECT_EQ(tal_status_code(st), ANT_BAD_STATUS_FORMAT);
  std::vector<pid_t> pids = daemonPids();   // channel 1's ped_rcv still runs; channel 2's has ended
  EXPECT_EQ(pids.size(), 1u);
}

// Each signal in a process of its own: the library keeps per-process state
// of the segment it built.
class PedRcvSignal : public PedTree, public ::testing::WithParamInterface<int> {};

TEST_P(PedRcvSignal, StoppedOrKilledDaemonLeavesTheSegmentUsable) {
  int sig = GetParam();
  ASSERT_EQ(start(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  pid_t pid = seg->Channel[0].iRcvPid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, sig), 0);
  ASSERT_TRUE(pedtest::processGone(pid));
  if (sig == SIGTERM) {
    EXPECT_EQ(seg->Channel[0].iRcvPid, 0);   // detached on the way out
    ASSERT_EQ(startAntDaemons(&seg->Channel[0], 0), TAL_SUCCESS);
    send(0, rcv02(0x4000, 0x1000, 0, 0, 0, 0));
    ASSERT_TRUE(waitFor([&] { return seg->Channel[0].iBytesIn == 16; }));
  }
  // Other programs still attach and command.
  pid_t child = fork_child([] {
    iAntDetach();   // the attachment inherited from this test
    return tal_ok(antAttachDefault()) && iAntPolar(2) >= 0 ? 0 : 1;
  });
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(seg->iPolarCmd, 2);
}

INSTANTIATE_TEST_SUITE_P(Signals, PedRcvSignal, ::testing::Values(SIGTERM, SIGKILL));

TEST_F(PedRcv, ServoAmplifierReplies) {
  ASSERT_EQ(start([](ant_manual_setup &s) { s.istatus_format = 5; }), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  send(0, {'@', '8', 0x06, '\r', '\n'});
  ASSERT_TRUE(waitFor([&] { return seg->iServoAmpAck == 1; }));
  EXPECT_EQ(seg->iServoAmpNak, 0);
  // One stray byte is skipped and sampled, then a refusal is read.
  send(0, {'x', '@', '8', 'N', '\r', '\n'});
  ASSERT_TRUE(waitFor([&] { return seg->iServoAmpNak == 1; }));
  EXPECT_EQ(seg->Channel[0].iBadIn, 1);
  EXPECT_EQ(seg->Channel[0].sBadPacket[0], 'x');
  EXPECT_EQ(seg->Channel[0].iBytesIn, 11);
}

TEST_F(PedRcv, PacketLogFileFromStartToExit) {
  ASSERT_EQ(start([](ant_manual_setup &s) { s.iPacketLogging = 1; }), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  pid_t pid = seg->Channel[0].iRcvPid;
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(pedtest::processGone(pid));
  std::string path = tree.log + "/ped_rcv0.log";
  FILE *f = fopen(path.c_str(), "r");
  if (!f) f = fopen((tree.log + "ped_rcv0.log").c_str(), "r");
  ASSERT_NE(f, nullptr) << path;
  std::string text;
  char line[512];
  while (fgets(line, sizeof line, f)) text += line;
  fclose(f);
  EXPECT_EQ(text.rfind("Log Started at ", 0), 0u) << text;
  EXPECT_NE(text.find("ped_rcv_exit_handler PID:" + std::to_string(pid) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("iNetPID_c:0\n"), std::string::npos) << text;
}

// CHAT commands in text packets with no ped_xmt to drain the 166-byte chat
// queue (79 bytes): the bytes that find no room are dropped and counted as
// bytes that could not be sent, and the angle packets behind them still
// arrive.  (A queue that retried without limit stopped the receiver here.)
TEST_F(PedRcv, ChatCommandsBeyondAFullChatQueueAreDroppedAndCounted) {
  ASSERT_EQ(start(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  ASSERT_EQ(seg->Channel[0].iXmtPid, 0);
  const int32_t badOutBefore = seg->Channel[0].iBadOut;
  std::vector<uint8_t> all;
  for (int i = 0; i < 200; i++) {
    std::string text = "CHAT " + std::to_string(i);
    all.push_back(0xF2);
    all.push_back(static_cast<uint8_t>(text.size()));
    all.insert(all.end(), text.begin(), text.end());
    all.push_back(0xFF);
  }
  std::vector<uint8_t> angle = rcv02(0x2000, 0x0800, 0, 0, 0, 0);
  all.insert(all.end(), angle.begin(), angle.end());
  send(0, all);
  // The angle packet behind the 200 commands reaches the filter.
  double v[6];
  ASSERT_TRUE(waitFor([&] {
    antPredictAngles(v, seg->iPacketTimeMs);
    return std::fabs(v[0] - 45.0) < 0.01;
  }));
  EXPECT_NEAR(v[1], 11.25, 0.01);
  // The queue took the first 79 bytes in order; the other 121 were counted.
  EXPECT_EQ(bfifo_count(seg->ChatOutFifo), 79);
  EXPECT_EQ(bfifo_read(seg->ChatOutFifo), 0);
  EXPECT_EQ(seg->Channel[0].iBadOut - badOutBefore, 121);
  EXPECT_EQ(seg->Channel[0].iBadIn, 0);

  // Later angle packets keep arriving.
  send(0, rcv02(0x4000, 0x1000, 0, 0, 0, 0));
  ASSERT_TRUE(waitFor([&] {
    antPredictAngles(v, seg->iPacketTimeMs);
    return std::fabs(v[0] - 90.0) < 0.01;
  }));
}
