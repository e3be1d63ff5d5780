// ped_xmt on the network interface (type 3): command packets leave as
// frames for the processor side on the multicast group (loopback here).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "../../ped_rcv/tests/ped_tree.h"
#include "ant_netrcv.h"

using pedtest::PedTree;

namespace {

// Runs the started daemons against a multicast reader and checks the frame byte by byte. The
// helper binds to port 0 so the kernel picks an unused UDP port, then releases it for the test.
// That port goes both to the reader and, as iBaudRate1, into the setup, which is how the two ends
// meet.
int freeUdpPortForXmt() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

class PedXmtNet : public PedTree {
protected:
  void TearDown() override {
    // The reader stays -1 until the test opens it, so an early failure closes nothing.
    if (reader >= 0) close(reader);
    PedTree::TearDown();
  }
  int reader = -1;
};

TEST_F(PedXmtNet, CommandPacketsGoOutAsProcessorFrames) {
  int port = freeUdpPortForXmt();
  uint32_t own = 0;
  reader = OpenUdpReader(port, "224.0.0.3", "lo", &own, UDP_READ_JOIN);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(start([&](ant_manual_setup &s) {
              s.lControllingHost = 1;
              s.iInterfaceType = ANT_IF_NETWORK;
              memset(s.schannel1, 0, sizeof s.schannel1);
              strcpy(s.schannel1, "224.0.0.3");
              memset(s.sNetInterface1, 0, sizeof s.sNetInterface1);
              strcpy(s.sNetInterface1, "lo");
              s.iBaudRate1 = port;
              s.icontrol_format = 2;
            }),
            TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  EXPECT_EQ(seg->Channel[0].iXmtReady, 1);

  // Within a few resend periods an XMT02 frame arrives: "0014", the tag,
  // address 0, then the 14-byte command packet.
  uint8_t d[PED_NETFRAME_MAX];
  bool seen = false;
  pollfd p{reader, POLLIN, 0};
  // Each pass waits up to 100 ms, so silence ends the loop after about 3 s; a skipped frame uses
  // up a pass too.
  for (int i = 0; i < 30 && !seen; i++) {
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(reader, d, sizeof d, 0);
    // The length test comes first so that the tag and address are there to read. Comparing 6 bytes
    // takes in the zero after XMT02.
    if (n < 16 || memcmp(d + 4, "XMT02", 6) != 0) continue;   // BITE requests travel too
    ASSERT_EQ(n, 16 + 14);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(d), 4), "0014");
    // The explicit length of 8 keeps the padding zeros, which a plain C string would drop.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(d) + 4, 8), std::string("XMT02\0\0\0", 8));
    uint32_t address;
    memcpy(&address, d + 12, 4);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(d[16], 0x80);
    EXPECT_EQ(d[16 + 13], 0xFF);
    seen = true;
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(pedtest::waitFor([&] { return seg->Channel[0].iBytesOut >= 14; }));
  EXPECT_EQ(seg->Channel[0].iBadOut, 0);
}

} // namespace
