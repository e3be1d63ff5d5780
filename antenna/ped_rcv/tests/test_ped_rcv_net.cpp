// ped_rcv on the network interface (type 3): its child takes the frames for
// the host side off the multicast group on loopback; the processor side's
// frames on the same group are not read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "ant_angles.h"
#include "ant_netrcv.h"
#include "pedpkt.h"
#include "ped_tree.h"

using pedtest::PedTree;
using pedtest::waitFor;

namespace {

int freeUdpPortForRcv() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

std::vector<uint8_t> angles02(uint16_t az, uint16_t el) {
  std::vector<uint8_t> p(16, 0);
  p[0] = 0x80;
  pedPutAngle14(&p[1], az);
  pedPutAngle14(&p[3], el);
  p[15] = 0xFF;
  return p;
}

class PedRcvNet : public PedTree {
protected:
  void SetUp() override {
    PedTree::SetUp();
    port = freeUdpPortForRcv();
  }
  void TearDown() override {
    if (writer >= 0) close(writer);
    PedTree::TearDown();
  }
  tal_status startNet(int logging = 0) {
    writer = OpenUdpWriter(port, "224.0.0.3", "lo", UDP_WRITE_MULTICAST);
    EXPECT_GE(writer, 0);
    return start([&](ant_manual_setup &s) {
      s.iInterfaceType = ANT_IF_NETWORK;
      memset(s.schannel1, 0, sizeof s.schannel1);
      strcpy(s.schannel1, "224.0.0.3");
      memset(s.sNetInterface1, 0, sizeof s.sNetInterface1);
      strcpy(s.sNetInterface1, "lo");
      s.iBaudRate1 = port;
      s.iNetDelayMs = 0;
      s.iPacketLogging = logging;
    });
  }
  void frame(const char *tag, const std::vector<uint8_t> &payload) {
    ASSERT_EQ(iAntNetWrite(writer, payload.data(), static_cast<int>(payload.size()), tag, 0),
              static_cast<int>(payload.size()));
  }
  // The child joins the group a little after the daemon starts: angle
  // frames go out until one lands, then the link is left to go quiet.
  bool synchronise(ant_status_shm *seg) {
    bool landed = waitFor([&] {
      frame("RCV02", angles02(0x1000, 0x0400));
      usleep(20000);
      return seg->Channel[0].iBytesIn > 0;
    }, 5000);
    int32_t last = -1;
    waitFor([&] {
      int32_t now = seg->Channel[0].iBytesIn;
      bool quiet = now == last;
      last = now;
      usleep(100000);
      return quiet;
    }, 3000);
    return landed;
  }
  int port = 0;
  int writer = -1;
};

TEST_F(PedRcvNet, HostSideFramesMoveTheAnglesProcessorSideFramesDoNot) {
  ASSERT_EQ(startNet(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  ASSERT_EQ(seg->Channel[0].iRcvReady, 1);
  ASSERT_TRUE(synchronise(seg));
  int32_t before = seg->Channel[0].iBytesIn;
  uint32_t stamp = seg->iPacketTimeMs;
  usleep(30000);   // lets the millisecond clock move on, so a new stamp differs

  // An 'X' frame with a valid angle packet, then an 'R' one: only the second counts.
  frame("XMT02", angles02(0x2000, 0x0800));
  frame("RCV02", angles02(0x3000, 0x0C00));
  ASSERT_TRUE(waitFor([&] { return seg->Channel[0].iBytesIn >= before + 16; }));
  ASSERT_TRUE(waitFor([&] { return seg->iPacketTimeMs != stamp; }));
  usleep(100000);
  EXPECT_EQ(seg->Channel[0].iBytesIn, before + 16);
  double v[6];
  antPredictAngles(v, seg->iPacketTimeMs);
  EXPECT_NEAR(v[0], 0x3000 * 360.0 / 65536, 0.05);
  EXPECT_NEAR(v[1], 0x0C00 * 360.0 / 65536, 0.05);
  EXPECT_EQ(seg->Channel[0].iBadIn, 0);

  // Only 'X' frames for a while: the packet time stays where it is.
  stamp = seg->iPacketTimeMs;
  for (int i = 0; i < 5; i++) frame("XMT02", angles02(0x2000, 0x0800));
  usleep(200000);
  EXPECT_EQ(seg->iPacketTimeMs, stamp);
  EXPECT_EQ(seg->Channel[0].iBytesIn, before + 16);

  // The sender was noted as a remote client of the segment.
  ant_remote_client clients[ANT_REMOTE_CLIENTS];
  antGetRemoteClients(clients, ANT_REMOTE_CLIENTS);
  in_addr lo;
  inet_aton("127.0.0.1", &lo);
  EXPECT_EQ(static_cast<uint32_t>(clients[0].iId), lo.s_addr);
}

TEST_F(PedRcvNet, LogNamesTheChildAndTheChildEndsWithTheDaemon) {
  ASSERT_EQ(startNet(1), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  pid_t daemon = seg->Channel[0].iRcvPid;
  ASSERT_GT(daemon, 0);
  std::string path = tree.log + "ped_rcv0.log";
  std::string text;
  ASSERT_TRUE(waitFor([&] {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return text.find("Child PID:") != std::string::npos;
  }));
  int fd = -1, child = -1;
  ASSERT_EQ(sscanf(text.c_str() + text.find("Network FD:"), "Network FD:%d, Child PID:%d", &fd, &child), 2);
  EXPECT_GE(fd, 0);
  ASSERT_GT(child, 0);
  EXPECT_EQ(kill(child, 0), 0);
  kill(daemon, SIGKILL);   // no exit handler: the child must still go
  EXPECT_TRUE(pedtest::processGone(daemon));
  EXPECT_TRUE(pedtest::processGone(child));
}

} // namespace
