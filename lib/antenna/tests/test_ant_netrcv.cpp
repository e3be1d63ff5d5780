// Network host link on loopback: multicast writer and reader, frame
// acceptance, the receive loop on a thread and in a forked child.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "taltest/ports.h"
#include "ant_netrcv.h"
#include "test_ant_fixture.h"

using namespace anttest;

namespace {

constexpr const char *GROUP = "224.0.0.3";
constexpr const char *IFACE = "lo";


// A datagram: the length text as given, the tag, the address, the payload.
std::string frameBytes(const std::string &lengthText, const char *tag, uint32_t address, const std::string &payload) {
  // The header is 16 bytes: length text at 0, tag at 4, address at 12. Zero fill pads a short tag.
  // The length text is not checked against the payload, which lets tests build frames that
  // contradict themselves.
  std::string f(16, '\0');
  memcpy(&f[0], lengthText.data(), lengthText.size() < 4 ? lengthText.size() : 4);
  memcpy(&f[4], tag, strnlen(tag, 8));
  memcpy(&f[12], &address, 4);
  return f + payload;
}
std::string frameOf(const char *tag, uint32_t address, const std::string &payload) {
  char digits[8];
  // The length counts the payload only, without the 16 header bytes: "alpha" gives "0005".
  snprintf(digits, sizeof digits, "%04d", static_cast<int>(payload.size()));
  return frameBytes(digits, tag, address, payload);
}

uint32_t ipv4(const char *text) {
  in_addr a;
  inet_aton(text, &a);
  return a.s_addr;
}

// Everything the pipe delivers within ms milliseconds of quiet.
std::string drain(int fd, int ms) {
  std::string out;
  char buf[2048];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, ms) > 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    // At end of input poll keeps reporting the descriptor as ready, so without this exit the loop
    // would never finish.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Reads until the text ends with marker or 10 s pass.
std::string readUntil(int fd, const std::string &marker) {
  std::string out;
  char buf[2048];
  pollfd p{fd, POLLIN, 0};
  for (int waited = 0; waited < 10000; waited += 50) {
    // Only the tail is compared, so the marker has to be the last thing sent; bytes arriving
    // behind it in the same read would hide it.
    if (out.size() >= marker.size() && out.compare(out.size() - marker.size(), marker.size(), marker) == 0) break;
    if (poll(&p, 1, 50) > 0) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  return out;
}

// The receiver joins the group some time after it starts: probe frames ("#")
// go out until one comes through, so nothing later is lost to the join.
bool synchronise(int writer, int pipeRead, const char *tag) {
  std::string probe = frameOf(tag, 0, "#");
  pollfd p{pipeRead, POLLIN, 0};
  for (int i = 0; i < 200; i++) {
    if (write(writer, probe.data(), probe.size()) != static_cast<ssize_t>(probe.size())) return false;
    // The probe is only seen, not read. It stays in the pipe, perhaps with later ones behind it,
    // which is why callers strip '#' from what they read.
    if (poll(&p, 1, 50) > 0) return true;
  }
  return false;
}

// Works only as long as no test payload contains '#'.
std::string withoutProbes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '#'), s.end());
  return s;
}

// Global because the callback gets nothing but the operation. The receiver thread fills it, so
// tests look at it after stopLoop has joined that thread.
std::vector<int> g_lockCalls;
std::mutex g_lockMutex;
void recordLock(int op) {
  std::lock_guard<std::mutex> g(g_lockMutex);
  g_lockCalls.push_back(op);
}

class NetRcv : public AntTree {
protected:
  void SetUp() override {
    AntTree::SetUp();
    ASSERT_EQ(build(ANT_PROG_ZEL8), TAL_SUCCESS);
    ASSERT_EQ(pipe(pipeEnds), 0);
    memset(&config, 0, sizeof config);
    strcpy(config.sAddress, GROUP);
    config.iPort = static_cast<uint16_t>(taltest::free_udp_port());
    strcpy(config.sInterface, IFACE);
    // The writer sends to the same port and group that config gives the receiver. A free port per
    // test keeps datagrams of parallel runs apart.
    writer = OpenUdpWriter(config.iPort, GROUP, IFACE, UDP_WRITE_MULTICAST);
    ASSERT_GE(writer, 0);
    g_lockCalls.clear();
  }
  void TearDown() override {
    // The thread uses the pipe, config and the antenna segment, so it must be joined before any of
    // them goes away.
    stopLoop();
    if (writer >= 0) close(writer);
    for (int fd : pipeEnds)
      if (fd >= 0) close(fd);
    AntTree::TearDown();
  }
  // Runs the receive loop on a thread that works directly on this fixture's members. The stop flag
  // is cleared before the thread exists, and result holds the loop's status only after stopLoop
  // has returned.
  void startLoop(uint16_t flags, netRcvLockFn lock = nullptr, int logFlag = 0) {
    config.iFlags = flags;
    stop = 0;
    loop = std::thread([this, lock, logFlag] { result = PedNetRcvProcess(&config, pipeEnds[1], &stop, lock, logFlag); });
  }
  // May be called twice, by a test and again by TearDown: the second call finds no thread to join.
  void stopLoop() {
    stop = 1;
    if (loop.joinable()) loop.join();
  }
  void send(const std::string &bytes) {
    ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  netRcvConfig config;
  int pipeEnds[2] = {-1, -1};
  int writer = -1;
  volatile uint8_t stop = 0;
  std::thread loop;
  tal_status result = 0;
};

TEST(NetFrameAccept, LetterAndAddressDecide) {
  // An address of 0 is for everyone; otherwise it must equal the receiver's own. The filter letter
  // is matched against the first character of the tag, with case, so "rcv01" is refused. Both
  // conditions must hold.
  const uint32_t own = ipv4("127.0.0.1");
  const struct {
    const char *tag;
    uint32_t address;
    char letter;
    bool taken;
  } cases[] = {
      {"RCV01", 0, 'R', true},
      {"RCV01", 0, 'X', false},
      {"XMT02", 0, 'X', true},
      {"XMT02", 0, 'R', false},
      {"RCV01", own, 'R', true},
      {"RCV01", ipv4("10.9.8.7"), 'R', false},
      {"RCV01", ipv4("10.9.8.7"), 'X', false},
      {"rcv01", 0, 'R', false},
  };
  for (const auto &c : cases) {
    ped_netframe f{};
    memcpy(f.sTag, c.tag, strlen(c.tag));
    f.iAddress = c.address;
    EXPECT_EQ(lNetFrameAccept(&f, c.letter, own), c.taken) << c.tag << " " << c.letter;
  }
}

TEST(NetFrameAccept, BothFlagsFilterOnX) {
  netRcvConfig c{};
  c.iFlags = NETRCV_ACCEPT_R;
  EXPECT_EQ(cNetRcvFilterLetter(&c), 'R');
  c.iFlags = NETRCV_ACCEPT_X;
  EXPECT_EQ(cNetRcvFilterLetter(&c), 'X');
  c.iFlags = NETRCV_ACCEPT_R | NETRCV_ACCEPT_X;
  EXPECT_EQ(cNetRcvFilterLetter(&c), 'X');
}

TEST_F(NetRcv, OnlyWellFormedFramesForThisSideReachThePipe) {
  startLoop(NETRCV_ACCEPT_R, recordLock);
  // The probe's tag must start with the letter the filter takes, or no probe would ever come
  // through.
  ASSERT_TRUE(synchronise(writer, pipeEnds[0], "RSYNC"));
  const uint32_t own = ipv4("127.0.0.1");
  const struct {
    std::string datagram;
    const char *delivered;
  } cases[] = {
      {frameOf("RCV01", 0, "alpha"), "alpha"},
      {frameOf("XMT02", 0, "bravo"), ""},                          // the other side's record
      {frameOf("RCV01", own, "charlie"), "charlie"},               // addressed to this interface
      {frameOf("RCV01", ipv4("10.9.8.7"), "delta"), ""},           // addressed to another machine
      {frameBytes("0000", "RCV01", 0, ""), ""},                    // 16 bytes: too small
      {frameBytes("0001", "RCV01", 0, "e"), "e"},                  // 17 bytes, one-byte payload
      {frameBytes("0006", "RCV01", 0, "fox99"), ""},               // length field too large
      {frameBytes("0004", "RCV01", 0, "golf9"), ""},               // length field too small
      {frameBytes("00x5", "RCV01", 0, "hotel"), ""},               // length field not a number
      {std::string(), ""},                                         // empty datagram
      {frameOf("RCV02", 0, "india"), "india"},
  };
  std::string expected;
  for (const auto &c : cases) {
    // A datagram of length 0 makes the receiver's read return 0, which on a stream would mean end
    // of input. Here the loop has to carry on.
    if (!c.datagram.empty()) send(c.datagram);
    else ASSERT_EQ(write(writer, "", 0), 0);
    // The pipe is a byte stream without frame boundaries, so the accepted payloads simply join up:
    // "alphacharlieeindia".
    expected += c.delivered;
  }
  // Sent last and acceptable: once it arrives, the frames before it have been dealt with, and a
  // missing payload means it was dropped rather than late.
  send(frameOf("REND", 0, "END"));
  std::string got = withoutProbes(readUntil(pipeEnds[0], "END"));
  EXPECT_EQ(got, expected + "END");

  // Joins the thread first; only then may result and the recorded lock calls be read.
  stopLoop();
  EXPECT_EQ(result, 1);   // the empty datagram did not end the loop
  // Every accepted frame noted its sender inside one lock/unlock pair.
  size_t accepted = 4 + 1;   // alpha charlie e india END
  // Five accepted frames make at least ten calls. It is a lower bound because accepted probes add
  // pairs of their own.
  ASSERT_GE(g_lockCalls.size(), 2 * accepted);
  // Strict alternation from 'l' to 'u' shows that the lock is never taken twice in a row and is
  // released each time.
  for (size_t i = 0; i < g_lockCalls.size(); i++) EXPECT_EQ(g_lockCalls[i], i % 2 ? 'u' : 'l');
  ant_remote_client clients[ANT_REMOTE_CLIENTS];
  antGetRemoteClients(clients, ANT_REMOTE_CLIENTS);
  EXPECT_EQ(static_cast<uint32_t>(clients[0].iId), own);
}

TEST_F(NetRcv, XFilterTakesProcessorRecordsOnly) {
  startLoop(NETRCV_ACCEPT_R | NETRCV_ACCEPT_X);
  // With both flags set the letter is X, so the probe needs an X tag as well.
  ASSERT_TRUE(synchronise(writer, pipeEnds[0], "XSYNC"));
  send(frameOf("RCV01", 0, "host"));
  // iAntNetWrite builds the header itself and returns the payload length, not the 20 bytes that go
  // out.
  ASSERT_EQ(iAntNetWrite(writer, reinterpret_cast<const uint8_t *>("proc"), 4, "XMT02", 0), 4);
  ASSERT_EQ(iAntNetWrite(writer, reinterpret_cast<const uint8_t *>("END"), 3, "XEND", 0), 3);
  EXPECT_EQ(withoutProbes(readUntil(pipeEnds[0], "END")), "procEND");
}

TEST_F(NetRcv, StopFlagEndsTheLoopAndTheLogTellsWhatWasDropped) {
  startLoop(NETRCV_ACCEPT_R, nullptr, 1);
  ASSERT_TRUE(synchronise(writer, pipeEnds[0], "RSYNC"));
  send(frameBytes("0000", "RCV01", 0, ""));
  // Sixteen header bytes and three of payload make the 19 bytes read that the log sets against the
  // 9 claimed.
  send(frameBytes("0009", "RCV01", 0, "abc"));
  send(frameOf("REND", 0, "END"));
  // Waiting for END makes sure both bad frames have been handled before the loop is told to stop.
  readUntil(pipeEnds[0], "END");
  stopLoop();
  EXPECT_EQ(result, 1);
  std::ifstream in(tree.log + "ped_netrcv.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Log Started at "), std::string::npos);
  EXPECT_NE(text.str().find("Filter set to:R\n"), std::string::npos);
  EXPECT_NE(text.str().find("Small Size:16\n"), std::string::npos);
  EXPECT_NE(text.str().find("Size mismatch: read:19, header:9, Count:"), std::string::npos);
}

TEST_F(NetRcv, ReaderFailuresEndTheLoopBeforeItRuns) {
  strcpy(config.sInterface, "nosuchif0");
  config.iFlags = NETRCV_ACCEPT_R;
  // This call runs on the test's own thread and nobody sets the flag, so it returns only because
  // opening the reader fails.
  volatile uint8_t never = 0;
  tal_status st = PedNetRcvProcess(&config, pipeEnds[1], &never, nullptr, 0);
  EXPECT_NE(st, 1);
  EXPECT_EQ(st >> 16, 107);   // an errno status
  EXPECT_GE(reportsOf(tal_status_code(tal_errno_status(ENODEV))), 1);

  // A value that cannot be mistaken for a result: the reader must set it to 0 even when it fails.
  uint32_t own = 99;
  testing::internal::CaptureStderr();
  EXPECT_EQ(OpenUdpReader(config.iPort, "224.0.0.x", IFACE, &own, UDP_READ_JOIN), -1);
  EXPECT_EQ(OpenUdpWriter(config.iPort, "not-an-address", IFACE, UDP_WRITE_MULTICAST), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(own, 0u);
  EXPECT_NE(err.find("Syntax error in read address '224.0.0.x'\n"), std::string::npos);
  EXPECT_NE(err.find("Syntax error in  broadcast address 'not-an-address'\n"), std::string::npos);
  EXPECT_EQ(OpenUdpWriter(config.iPort, GROUP, "nosuchif0", UDP_WRITE_MULTICAST), -1);
}

TEST_F(NetRcv, ReaderJoinGivesTheInterfaceAddress) {
  uint32_t own = 0;
  int fd = OpenUdpReader(taltest::free_udp_port(), GROUP, IFACE, &own, UDP_READ_JOIN);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(own, ipv4("127.0.0.1"));
  close(fd);
  fd = OpenUdpReader(taltest::free_udp_port(), "127.0.0.1", IFACE, &own, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(own, 0u);
  close(fd);
}

TEST_F(NetRcv, ForkedReceiverFeedsThePipeUntilKilled) {
  config.iFlags = NETRCV_ACCEPT_R;
  pid_t child = 0;
  // Returns the read end of a pipe that the child feeds. The caller owns both the descriptor and
  // the child, and has to close one and reap the other.
  int fd = iPedNetRcvFork(&config, &child, 0);
  ASSERT_GE(fd, 0);
  ASSERT_GT(child, 0);
  // Kept in a variable instead of asserted here, since a failed assertion would leave the test at
  // once and the child would go on running.
  bool synced = synchronise(writer, fd, "RSYNC");
  if (synced) {
    send(frameOf("RCV03", 0, "payload"));
    send(frameOf("XMT02", 0, "notmine"));
    send(frameOf("REND", 0, "END"));
    EXPECT_EQ(withoutProbes(readUntil(fd, "END")), "payloadEND");
  }
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child has no exit path of its own for SIGTERM: the signal itself ends it.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(drain(fd, 0), "");   // the write end is gone with the child
  close(fd);
  EXPECT_TRUE(synced);
}

} // namespace
