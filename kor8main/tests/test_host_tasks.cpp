// Host link tasks: the record splitter, and the three threads on a UDP
// multicast link over loopback with a host client in the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/ports.h"
#include "ant_netrcv.h"
#include "kor8_fixture.h"
#include "kor8main/host_link.h"
#include "kor8main/servo.h"

namespace {

using bytes = std::vector<uint8_t>;


// Runs cond about every 5 ms and once more after the last sleep, so a change during that sleep
// still counts, and an ms below 5 gives a single check. The time spent inside cond comes on top of
// ms. Callers rely on cond running repeatedly: it may resend a frame or drain a descriptor each
// round.
bool waitUntil(const std::function<bool()> &cond, int ms = taltest::kEventBoundMs) {
  for (int i = 0; i < ms / 5; i++) {
    if (cond()) return true;
    usleep(5000);
  }
  return cond();
}

class HostSplitter : public kor8test::Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    hostCounters = hostLinkCounters{};
    // The splitter keeps a partial record between feeds, so bytes left by an earlier test would
    // otherwise lead the first record here.
    hostRcvReset();
    kor8Live.isio_rcvfmt = 0;
  }
  void feed(const bytes &b) { hostRcvFeed(b.data(), static_cast<int>(b.size())); }
};

TEST_F(HostSplitter, BadRecordsByTheFraming) {
  feed({'a', 'b', 0xFF});                     // bytes before any start byte: one bad record
  EXPECT_EQ(hostCounters.badIn, 1);
  feed({0x90, 0x90, 0x01, 0xFF});             // two start bytes: one bad, the second record is good
  EXPECT_EQ(hostCounters.badIn, 2);
  EXPECT_EQ(hostCounters.goodIn, 1);
  bytes longRecord(1, 0xC0);
  longRecord.insert(longRecord.end(), 125, 0x01);
  feed(longRecord);                           // 120 bytes without an end byte: bad, emptied
  EXPECT_EQ(hostCounters.badIn, 3);
  feed({0xFF});                               // the 6 left over decode as an unknown record
  EXPECT_EQ(hostCounters.badIn, 4);
  // Bytes are counted whether or not their record was good: 3 + 4 + 126 + 1 = 134.
  EXPECT_EQ(hostCounters.bytesIn, 3u + 4u + 126u + 1u);
}

// The test plays the host on the same multicast group and port as the tasks. Tests adjust kor8Live
// after SetUp and then call startTasks themselves, so the link opens with their settings.
class HostLinkNet : public kor8test::Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    hostCounters = hostLinkCounters{};
    memset(hostAxisCommands, 0, sizeof hostAxisCommands);
    hostControl = 1;
    port = taltest::free_udp_port();
    kor8Live.isio_devType = 2;
    snprintf(kor8Live.sio_ipAddr, sizeof kor8Live.sio_ipAddr, "224.0.0.3");
    snprintf(kor8Live.sio_ipIface, sizeof kor8Live.sio_ipIface, "lo");
    kor8Live.isio_ipPort = port;
    kor8Live.lsio_control_okay = 1;
    kor8Live.isio_rcvfmt = 2;
    kor8Live.isio_xmtfmt = 0;
    kor8Live.lsio_send_intbite = 1;
    kor8Live.isio_intbite_id = 0x21;
    kor8Live.lsio_send_adcbite = 0;
    kor8Live.lsio_send_auxstsbite = 0;
    kor8Live.lsio_recv_auxcntbite = 0;
    kor8Live.lsio_sendtrec = 1;   // no INU: no time record
    kor8Live.isio_trecms = 100;
    uint32_t own = 0;
    // The reader joins before any task runs: the BITE record sent at start would be lost to a
    // later joiner, as UDP keeps nothing for it.
    host = OpenUdpReader(port, "224.0.0.3", "lo", &own, UDP_READ_JOIN);
    ASSERT_GE(host, 0);
    hostOut = OpenUdpWriter(port, "224.0.0.3", "lo", UDP_WRITE_MULTICAST);
    ASSERT_GE(hostOut, 0);
  }
  void TearDown() override {
    // Also covers a test that an ASSERT ended early. The tasks stop before the sockets close and
    // the base class tears down the state they use.
    stopTasks();
    taskCount = 0;
    if (host >= 0) close(host);
    if (hostOut >= 0) close(hostOut);
    Kor8State::TearDown();
  }
  // Next frame from the processor ('R') within ms, tag and payload.
  bool nextFrame(std::string *tag, bytes *payload, int ms = taltest::kEventBoundMs) {
    pollfd p{host, POLLIN, 0};
    // Each round counts as 20 ms even when poll returns at once, so ms is a number of rounds: 300
    // gives 15. Skipped frames use up rounds too.
    for (int waited = 0; waited < ms; waited += 20) {
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t d[PED_NETFRAME_MAX];
      ssize_t n = recv(host, d, sizeof d, 0);
      // The payload starts at byte 16 and the tag fills bytes 4 to 11, with no terminator when it
      // is eight letters long. Multicast loops the test's own 'X' frames back to this socket, so
      // the first tag letter sorts them out; frames without payload are dropped too.
      if (n <= 16 || d[4] != 'R') continue;
      *tag = std::string(reinterpret_cast<char *>(d) + 4, strnlen(reinterpret_cast<char *>(d) + 4, 8));
      *payload = bytes(d + 16, d + n);
      return true;
    }
    return false;
  }
  void send(const char *tag, const bytes &record) {
    // A failed ASSERT here leaves only send; the calling test records the failure and carries on.
    ASSERT_EQ(iAntNetWrite(hostOut, record.data(), static_cast<int>(record.size()), tag, 0),
              static_cast<int>(record.size()));
  }
  int port = 0;
  // -1 marks a socket not opened, so TearDown can follow a SetUp that failed halfway.
  int host = -1, hostOut = -1;
};

TEST_F(HostLinkNet, BiteAtStartCommandsChatAndNoEcho) {
  startTasks();
  std::string tag;
  bytes payload;
  // The internal BITE unit goes out once at start, and only once while unchanged.
  bool bite = false;
  for (int i = 0; i < 5 && !bite; i++) {
    ASSERT_TRUE(nextFrame(&tag, &payload));
    bite = tag == "RBITES";
  }
  ASSERT_TRUE(bite);
  ASSERT_EQ(payload.size(), 13u);
  EXPECT_EQ(payload[0], 0xC0);
  EXPECT_EQ(payload[1], 0x21);
  EXPECT_EQ(payload[12], 0xFF);

  // Host-NET joins a little after the start: interrogations ('M', 'X' side)
  // go out until one is taken; each forces the BITE record out again.
  ASSERT_TRUE(waitUntil([&] {
    // A frame sent before the join is lost without an error, so the interrogation is repeated on
    // each poll.
    send("XBINTROG", {0xC0, 'M', 0xFF});
    usleep(20000);
    return hostCounters.goodIn > 0;
  }));
  uint16_t good = hostCounters.goodIn;

  // An antenna command from the host moves the decoded commands.
  send("XMT02", {0x80, 0x00, 0x20, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0xFF});
  // Each angle is two 7-bit groups, low first: high byte 0x20 << 9 gives 0x4000, and 0x10 << 9
  // gives 0x2000.
  ASSERT_TRUE(waitUntil([&] { return hostAxisCommands[0].target == 0x4000; }));
  EXPECT_EQ(hostAxisCommands[1].target, 0x2000);
  EXPECT_EQ(hostAxisCommands[0].mode, HOST_AXIS_POSITION);

  // A record framed for the host side is not read back.
  uint16_t goodBefore = hostCounters.goodIn, badBefore = hostCounters.badIn;
  // The payload is a valid interrogation, so only the tag can keep it out. The chat record follows
  // it, and goodIn rising by exactly one shows that the chat alone was taken.
  send("RCV02", {0xC0, 'M', 0xFF});
  send("XCHAT", {0xF1, 'h', 'i', 0, 0, 0, 0, 0xFF});
  int in = fileno(chatIn);
  // Without O_NONBLOCK the read would hang inside waitUntil while nothing has been typed.
  fcntl(in, F_SETFL, fcntl(in, F_GETFL) | O_NONBLOCK);
  std::string typed;
  ASSERT_TRUE(waitUntil([&] {
    char c[16];
    ssize_t n = read(in, c, sizeof c);
    if (n > 0) typed.append(c, static_cast<size_t>(n));
    return typed.size() >= 2;
  }));
  EXPECT_EQ(typed, "hi");
  EXPECT_EQ(hostCounters.goodIn, goodBefore + 1);
  EXPECT_EQ(hostCounters.badIn, badBefore);
  EXPECT_GT(goodBefore, good);

  // Console output leaves as chat records.
  fputs("KOR> ok", chatOut);
  // chatOut is a stdio stream; the text could stay in its buffer without the flush.
  fflush(chatOut);
  std::string said;
  // The text has seven characters and a record carries six, so it needs at least two records and
  // is joined across frames.
  for (int i = 0; i < 50 && said.find("KOR> ok") == std::string::npos; i++) {
    if (!nextFrame(&tag, &payload, 200)) continue;
    if (tag != "RCHAT") continue;
    ASSERT_EQ(payload.size() % 8, 0u);
    // One frame may hold several 8-byte records; a zero ends the text of a short one.
    for (size_t r = 0; r < payload.size(); r += 8) {
      EXPECT_EQ(payload[r], 0xF1);
      EXPECT_EQ(payload[r + 7], 0xFF);
      for (size_t k = 1; k < 7 && payload[r + k]; k++) said += static_cast<char>(payload[r + k]);
    }
  }
  EXPECT_NE(said.find("KOR> ok"), std::string::npos) << said;
}

TEST_F(HostLinkNet, LinkThatCannotOpenIdlesUntilStopped) {
  snprintf(kor8Live.sio_ipIface, sizeof kor8Live.sio_ipIface, "nosuchif0");
  startTasks();
  std::string tag;
  bytes payload;
  // The test's own sockets are still on "lo", so silence here means that the tasks sent nothing.
  EXPECT_FALSE(nextFrame(&tag, &payload, 300));
  stopTasks();
  taskCount = 0;
  EXPECT_GE(kor8test::g_reports.size(), 1u);
}

bool fixedSample(hostAngleSample *out) {
  *out = hostAngleSample{};
  out->servoAngle[0] = 0x4000;   // 90 deg
  out->servoAngle[1] = 0x0800;
  out->sampleTimeMs = 0x1234;
  return true;
}

TEST_F(HostLinkNet, AngleRecordsAtTheConfiguredRate) {
  kor8Live.isio_xmtfmt = 2;
  kor8Live.fsio_xmtrate = 20.0f;
  // The tasks call the hook from their own thread, so it is swapped before startTasks and put back
  // only after stopTasks.
  auto servoSource = hostAngleSampleHook;
  hostAngleSampleHook = fixedSample;
  startTasks();
  std::string tag;
  bytes payload;
  int records = 0;
  for (int i = 0; i < 100 && records < 3; i++) {
    if (!nextFrame(&tag, &payload, 500)) continue;
    // Other records, such as the BITE unit at start, share the link and are not counted.
    if (tag != "RCV02") continue;
    records++;
    ASSERT_EQ(payload.size(), 16u);
    EXPECT_EQ(bytes(payload.begin(), payload.begin() + 5), (bytes{0x80, 0x00, 0x20, 0x00, 0x04}));
    // Time 0x1234 in 7-bit groups: the low seven bits are 0x34, and 0x1234 >> 7 is 0x24.
    EXPECT_EQ(payload[13], 0x34);
    EXPECT_EQ(payload[14], 0x24);
  }
  stopTasks();
  taskCount = 0;
  hostAngleSampleHook = servoSource;
  EXPECT_EQ(records, 3);
}

class SerialTag : public kor8test::Kor8State {
protected:
  void TearDown() override {
    stopTasks();
    taskCount = 0;
    hostAngleSampleHook = servoSource;
    if (far >= 0) close(far);
    Kor8State::TearDown();
  }
  int far = -1;
  // Taken when the fixture is constructed, before the test body replaces the hook, so TearDown can
  // restore it even after a failed ASSERT.
  bool (*servoSource)(hostAngleSample *) = hostAngleSampleHook;
};

TEST_F(SerialTag, RecordsEvenWithoutServoSamples) {
  std::string base = tree.root + "/tag";
  ASSERT_EQ(mkfifo((base + "-x").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((base + "-y").c_str(), 0600), 0);
  // On Linux, O_RDWR opens a FIFO without waiting for a peer and keeps a reader present for the
  // task's writes. O_NONBLOCK lets the read loop below end once the FIFO is empty.
  far = open((base + "-x").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(far, 0);
  kor8Live.isio_devType = 0;
  kor8Live.lstag_inuse = 1;
  snprintf(kor8Live.stag_device, sizeof kor8Live.stag_device, "%s-x", base.c_str());
  kor8Live.istag_format = 3;   // RCV01
  hostAngleSampleHook = fixedSample;
  startTasks();
  bytes got;
  ASSERT_TRUE(waitUntil([&] {
    uint8_t b[64];
    ssize_t n;
    while ((n = read(far, b, sizeof b)) > 0) got.insert(got.end(), b, b + n);
    // Two RCV01 records of 8 bytes each.
    return got.size() >= 16;
  }));
  // The FIFO was open before the tasks started, so the first byte read begins a record and the
  // second record starts at offset 8.
  for (size_t r = 0; r + 8 <= 16; r += 8)
    EXPECT_EQ(bytes(got.begin() + r, got.begin() + r + 5), (bytes{0x80, 0x00, 0x20, 0x00, 0x04})) << r;
}

} // namespace
