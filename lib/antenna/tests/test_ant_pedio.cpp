// Tests of the pedestal byte I/O: buffer refills, the simulator FIFOs in
// both directions, UDP frames, the packet checks and the time tag.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "ant_pedio.h"
#include "tal/bytefifo.h"
#include "taltest/tree.h"

namespace {

// A built antenna segment without a pedestal link.
class PedIo : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {ANT_SEGMENT_NAME, ANT_CLUSTER_NAME}; }
  // Detaches from the segment before the base class clears up what the test was built on.
  void TearDown() override {
    iAntDetach();
    TreeTest::TearDown();
  }
  // Writes both setups and only then initialises, since initialisation works from what has been
  // written. With ANT_IF_NONE there is no link, which later sends packets through the FIFOs.
  tal_status attach() {
    ant_manual_setup s;
    lim_read_ant_manual_setup(nullptr, &s);   // defaults
    s.lAntAvailable = 1;
    s.iInterfaceType = ANT_IF_NONE;
    if (!tal_ok(lim_write_ant_manual_setup(nullptr, &s))) return 0;
    auto *b = new bitemon_setup{};
    b->iunit_cnt = 1;
    b->units[0].iunit_length = 16;
    tal_status st = lim_write_bitemon_setup(nullptr, b);
    delete b;
    if (!tal_ok(st)) return st;
    return iAntInitialize(ANT_PROG_GENERIC, 0);
  }
};

TEST(PedIoChecks, BinaryPackets) {
  struct Case { std::vector<uint8_t> bytes; int want; };
  // A good packet starts with a byte that has the top bit set, ends with 0xFF and has only bytes
  // below 0x80 between them. A lone 0xFF serves as both ends and passes; an empty buffer does not.
  std::vector<Case> cases = {
      {{0x80, 0x10, 0xFF}, 1}, {{0x80, 0x90, 0xFF}, 0}, {{0x80, 0x10, 0x10}, 0},
      {{0xFF}, 1}, {{}, 0}, {{0xC0, 0x4D, 0xFF}, 1}, {{0x80, 0x7F, 0x00, 0xFF}, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lBinaryPacketOk(c.bytes.data(), static_cast<int>(c.bytes.size())), c.want) << c.bytes.size();
}

TEST(PedIoChecks, ServoAmpReplies) {
  struct Case { const char *text; int want; };
  // Accepted is "@8", then optionally the byte 0x06, then carriage return and line feed in that
  // order. A missing or swapped line end fails, as does another address digit.
  for (Case c : {Case{"@8\x06\r\n", 1}, Case{"@8\r\n", 1}, Case{"@8\n", 0}, Case{"@9\x06\r\n", 0},
                 Case{"#8\x06\r\n", 0}, Case{"@8\x06\n\r", 0}, Case{"@8\x06\r", 0}})
    EXPECT_EQ(lServoAmpReply(reinterpret_cast<const uint8_t *>(c.text), static_cast<int>(strlen(c.text))), c.want)
        << c.text;
}

TEST(PedIoChecks, TimeTags) {
  uint8_t p[47] = {};
  // A tag is 14 bits in two 7-bit bytes, low part first. Format 1 takes bytes 30 and 31, giving
  // 255; formats 2, 4 and 6 take 13 and 14, giving 127 * 128 + 5 = 16261. Other formats have no
  // tag and give 0.
  p[13] = 0x05;
  p[14] = 0x7F;
  p[30] = 0x7F;
  p[31] = 0x01;
  EXPECT_EQ(iPacketTimeTag(p, 1), (1 << 7) | 0x7F);
  for (int f : {2, 4, 6}) EXPECT_EQ(iPacketTimeTag(p, f), (0x7F << 7) | 5);
  for (int f : {0, 3, 5, 7}) EXPECT_EQ(iPacketTimeTag(p, f), 0);
}

TEST(PedIoRead, UnreadBytesMoveToTheFrontBeforeARead) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  uint8_t buf[64];
  for (int i = 0; i < 10; i++) buf[i] = static_cast<uint8_t>('a' + i);
  ASSERT_EQ(write(fds[1], "XYZ", 3), 3);
  // Four of the ten bytes are used up, so the six from 'e' to 'j' move to the front and the three
  // new ones follow. The return value is the new fill, 9, not the number of bytes read.
  int consumed = 4, filled = 10;
  EXPECT_EQ(iAntReadInput(fds[0], buf, &consumed, &filled, 48), 9);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(filled, 9);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 9), "efghijXYZ");

  // Everything used: the buffer starts empty; a size of 0 reads nothing.
  consumed = 9;
  EXPECT_EQ(iAntReadInput(fds[0], buf, &consumed, &filled, 0), 0);
  EXPECT_EQ(filled, 0);
  close(fds[0]);
  close(fds[1]);
}

TEST(PedIoRead, EndOfInputEndsTheProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Closed before the fork, so that no process holds a write end and the child's read meets end of
  // input at once.
  close(fds[1]);
  // Output still buffered here would be copied into the child and could be printed a second time
  // when it exits.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    uint8_t buf[16];
    int consumed = 0, filled = 0;
    iAntReadInput(fds[0], buf, &consumed, &filled, 16);
    // A status of 0 would show that iAntReadInput came back, since the expected exit gives 1.
    _exit(0);   // not reached
  }
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  close(fds[0]);
}

TEST(PedIoFrames, FramedPayloadIsOneDatagram) {
  int sv[2];
  // Datagram sockets keep the boundaries of each write, so one recv shows exactly what went out as
  // a unit: 16 header bytes and 5 of payload.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
  const uint8_t payload[5] = {0x80, 1, 2, 3, 0xFF};
  EXPECT_EQ(iAntNetWrite(sv[0], payload, 5, "XMT02", 0x0100007F), 5);
  uint8_t got[PED_NETFRAME_MAX];
  ASSERT_EQ(recv(sv[1], got, sizeof got, 0), 21);
  EXPECT_EQ(memcmp(got, "0005", 4), 0);
  EXPECT_EQ(memcmp(got + 4, "XMT02\0\0\0", 8), 0);
  uint32_t address;
  memcpy(&address, got + 12, 4);
  EXPECT_EQ(address, 0x0100007Fu);
  EXPECT_EQ(memcmp(got + 16, payload, 5), 0);

  // An 8-character tag fills its field without a terminator.
  EXPECT_EQ(iAntNetWrite(sv[0], payload, 1, "XBINTROG", 0), 1);
  ASSERT_EQ(recv(sv[1], got, sizeof got, 0), 17);
  EXPECT_EQ(memcmp(got, "0001XBINTROG", 12), 0);

  // Payloads that one datagram cannot carry are refused whole.
  std::vector<uint8_t> big(PED_NETFRAME_PAYLOAD_MAX + 1, 0x10);
  EXPECT_EQ(iAntNetWrite(sv[0], big.data(), static_cast<int>(big.size()), "XMT02", 0), 0);
  EXPECT_EQ(iAntNetWrite(sv[0], big.data(), 0, "XMT02", 0), 0);
  // MSG_DONTWAIT keeps the test from hanging: the two refused writes must have queued nothing at
  // all, not even a header.
  EXPECT_EQ(recv(sv[1], got, sizeof got, MSG_DONTWAIT), -1);
  EXPECT_EQ(iAntNetWrite(sv[0], big.data(), PED_NETFRAME_PAYLOAD_MAX, "XMT02", 0), PED_NETFRAME_PAYLOAD_MAX);
  EXPECT_EQ(recv(sv[1], got, sizeof got, 0), PED_NETFRAME_MAX);
  EXPECT_EQ(memcmp(got, "1456", 4), 0);
  close(sv[0]);
  close(sv[1]);
}

TEST_F(PedIo, UdpInterfaceWritesFramesOtherwisePlainBytes) {
  ASSERT_EQ(attach(), TAL_SUCCESS);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
  const uint8_t packet[3] = {0xC0, 'M', 0xFF};
  EXPECT_EQ(iAntWritePacket(sv[0], packet, 3, "XBINTROG", 0), 3);
  uint8_t got[64];
  EXPECT_EQ(recv(sv[1], got, sizeof got, 0), 3);
  // Changed in the running segment: the next write goes by the new type without another
  // initialisation, and the same three bytes grow to 16 + 3 = 19.
  pAntActiveSetup()->iInterfaceType = ANT_IF_NETWORK;
  EXPECT_EQ(iAntWritePacket(sv[0], packet, 3, "XBINTROG", 0), 3);
  EXPECT_EQ(recv(sv[1], got, sizeof got, 0), 19);
  EXPECT_EQ(memcmp(got, "0003XBINTROG", 12), 0);
  close(sv[0]);
  close(sv[1]);
}

TEST_F(PedIo, FifosJoinTheDaemonAndTheSimulatorSide) {
  ASSERT_EQ(attach(), TAL_SUCCESS);   // a daemon-side process
  ant_status_shm *seg = pAntStatus();

  // 300 bytes do not fit the 206-byte FIFO toward the simulator: nothing is written.
  std::vector<uint8_t> big(300, 0x11);
  EXPECT_EQ(iAntWritePacket(-1, big.data(), 300, "XMT02", 0), 0);
  EXPECT_EQ(bfifo_count(seg->PedToSimFifo), 0);
  const uint8_t cmd[14] = {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFF};
  // A descriptor of -1 sends the packet to a FIFO, and the program given at initialisation decides
  // which one. This process writes PedToSimFifo and reads SimToPedFifo.
  EXPECT_EQ(iAntWritePacket(-1, cmd, 14, "XMT02", 0), 14);
  EXPECT_EQ(bfifo_count(seg->PedToSimFifo), 14);
  EXPECT_EQ(bfifo_count(seg->SimToPedFifo), 0);

  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  pid_t child = fork_child([&] {
    // The simulator side: reads what the daemon wrote and answers.
    iAntDetach();
    // The forked child inherits the parent's attachment, so it detaches and attaches again as the
    // simulator. That swaps the direction of both FIFOs for it. Each failure returns its own
    // number, which shows up in the exit status.
    if (!tal_ok(iAntInitialize(ANT_PROG_PEDSIM_RCV, 0))) return 2;
    uint8_t buf[64];
    int consumed = 0, filled = 0;
    while (filled < 14) iAntReadInput(-1, buf, &consumed, &filled, 64);
    if (filled != 14 || memcmp(buf, cmd, 14) != 0) return 3;
    const uint8_t reply[8] = {0x80, 1, 2, 3, 4, 5, 6, 0xFF};
    if (iAntWritePacket(-1, reply, 8, "RCV01", 0) != 8) return 4;
    char c = 1;
    // Sent only after the reply is in the FIFO, so the parent's reads below find all eight bytes
    // there.
    if (write(toParent[1], &c, 1) != 1) return 5;
    iAntDetach();
    return 0;
  });
  char c;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  uint8_t buf[64];
  int consumed = 0, filled = 0;
  EXPECT_EQ(iAntReadInput(-1, buf, &consumed, &filled, 5), 5);   // at most size bytes
  // Nothing has been consumed in between, so the three remaining bytes are added to the five
  // already held.
  EXPECT_EQ(iAntReadInput(-1, buf, &consumed, &filled, 64), 8);
  EXPECT_EQ(buf[7], 0xFF);
  EXPECT_EQ(bfifo_count(seg->PedToSimFifo), 0);
}

TEST_F(PedIo, BitePacketIsTakenOnce) {
  ASSERT_EQ(attach(), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  for (int i = 0; i < 20; i++) seg->sBitePacket[i] = static_cast<uint8_t>(i);
  seg->iBitePacketLen = 20;
  uint8_t buf[128];
  int length = -1;
  // The caller's size cuts the packet to 10 bytes. The length in the segment still goes to 0, so
  // the other ten are not delivered later and the next call finds nothing.
  antGetBitePacket(buf, 10, &length);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(buf[9], 9);
  EXPECT_EQ(seg->iBitePacketLen, 0);
  antGetBitePacket(buf, 128, &length);
  EXPECT_EQ(length, 0);
  seg->iBitePacketLen = 500;   // a damaged length is held to the packet area
  // The size passed is far above 128, so here the limit comes from the packet area alone, and buf
  // is just large enough for it.
  antGetBitePacket(buf, 1000, &length);
  EXPECT_EQ(length, 128);
}

} // namespace
