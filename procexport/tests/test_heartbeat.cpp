// The out-of-band heartbeat of ProcExport, with the server run in a child of
// the test and its interval shortened (the program's own is 30 s).
#include "pe_fixture.h"
#include "procexport/procexport.h"

namespace {

using namespace petest;
using Heartbeat = ExportTest;

// Milliseconds. Eight beats, the longest run a test here waits for, take about 2.4 s at this
// interval.
constexpr int kBeatMs = 300;

// Waits for one urgent byte from the server.
bool urgentByte(int fd, char *c, int timeoutMs) {
  // POLLPRI waits for urgent data alone, so ordinary bytes such as a reply do not end the wait. An
  // error or hang-up does end it, and the recv below then fails and gives false.
  pollfd p{fd, POLLPRI, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  return recv(fd, c, 1, MSG_OOB) == 1;
}

// The lambda captures by value and sets the interval and the environment inside the server's
// child, so the test process and later tests keep their own. With keepTemp false the server runs
// without TAVO_TEMP.
void startBeating(ExportTest *t, int port, const std::string &cfg, bool keepTemp) {
  t->startServerInProcess([port, cfg, keepTemp]() {
    gProcExportHeartbeatMs = kBeatMs;
    setenv("TAVO_CONFIG", cfg.c_str(), 1);
    if (!keepTemp) unsetenv("TAVO_TEMP");
    std::string portArg = "-port:" + std::to_string(port);
    // The second entry points into portArg, which must therefore outlive the call to
    // ProcExportMain. The count passed is 4, leaving out the closing null.
    char *argv[] = {const_cast<char *>("ProcExport"), portArg.data(), const_cast<char *>("-heartbeat"),
                    const_cast<char *>("-log:file"), nullptr};
    return ProcExportMain(4, argv);
  });
}

TEST_F(Heartbeat, ASilentClientGetsOneBeatAndIsDroppedAfterTheNext) {
  startBeating(this, port, serverConfig, true);
  Client c;
  ASSERT_TRUE(c.connectTo(port));
  ASSERT_EQ(c.packet(), GREETING);
  char x = 0;
  ASSERT_TRUE(urgentByte(c.fd, &x, taltest::kEventBoundMs));
  EXPECT_EQ(x, 'X');
  // Nothing is sent back after the first beat, so the close can only come from the server's side.
  EXPECT_TRUE(c.closedByPeer(taltest::kEventBoundMs));
  ASSERT_TRUE(logHas("Disconnecting due to timeout", taltest::kEventBoundMs)) << log();
  EXPECT_NE(log().find("Sending OOB Heartbeat"), std::string::npos);
}

TEST_F(Heartbeat, AClientThatAnswersStaysConnected) {
  startBeating(this, port, serverConfig, true);
  Client c;
  ASSERT_TRUE(c.connectTo(port));
  ASSERT_EQ(c.packet(), GREETING);
  // A silent client is dropped after its second beat, so receiving a third shows that the answers
  // counted.
  for (int beat = 0; beat < 3; beat++) {
    char x = 0;
    ASSERT_TRUE(urgentByte(c.fd, &x, taltest::kEventBoundMs)) << "beat " << beat;
    EXPECT_EQ(x, 'X');
    // The answer is itself urgent data, outside the request stream. MSG_NOSIGNAL turns a closed
    // connection into a failed assertion instead of a SIGPIPE that kills the test.
    ASSERT_EQ(::send(c.fd, "Y", 1, MSG_OOB | MSG_NOSIGNAL), 1);
  }
  EXPECT_EQ(c.ask("INFO|"), "Ack|");
  EXPECT_TRUE(logHas("Got OOB Heartbeat", taltest::kEventBoundMs)) << log();
  EXPECT_EQ(log().find("Disconnecting due to timeout"), std::string::npos);
}

TEST_F(Heartbeat, TheAccessLibraryAnswersTheBeatsByItself) {
  startBeating(this, port, serverConfig, true);
  dsp_manual_setup s = setup(8, DSP_KIND_REMOTE);
  snprintf(s.sdevice, sizeof s.sdevice, "127.0.0.1");
  s.iPortNumber = static_cast<uint32_t>(port);
  ASSERT_TRUE(writeSetupIn(tree.config, s));
  tal_status st = 0;
  DspHandle *h = nullptr;
  for (int i = 0; i < 6000 && !h; i++) {   // 20 ms each: at least two minutes
    h = dsp_open(&st);
    if (!h) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(h, nullptr) << std::hex << st;
  // Silent for eight beats: the library's urgent-data handler answers each
  // (the server logs every answer it gets).
  auto answered = [this] {
    const std::string text = log();
    size_t n = 0;
    // Each search resumes one past the last match, so every answer in this one snapshot of the log
    // is counted once.
    for (size_t at = text.find("Got OOB Heartbeat"); at != std::string::npos; at = text.find("Got OOB Heartbeat", at + 1)) n++;
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  while (answered() < 8 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(answered(), 8u) << log();
  // An ordinary call after the silence shows that the handle still works.
  uint16_t w = 0;
  EXPECT_EQ(dspr_status(h, &w), TAL_SUCCESS);
  EXPECT_TRUE(logHas("Got OOB Heartbeat", taltest::kEventBoundMs)) << log();
  EXPECT_EQ(log().find("Disconnecting due to timeout"), std::string::npos) << log();
  dsp_close(h);
}

TEST_F(Heartbeat, SetupTextNeedsTheTemporaryDirectoryVariable) {
  startBeating(this, port, serverConfig, false);
  Client c;
  ASSERT_TRUE(c.connectTo(port));
  ASSERT_EQ(c.packet(), GREETING);
  std::string r = c.ask("SETU|");
  EXPECT_EQ(r.substr(0, 4), "Nak|");
  EXPECT_NE(r.find("TAVO_TEMP"), std::string::npos) << r;
  // Sent on the same connection, so it also shows that the Nak before it did not end the session.
  r = c.ask("TIME|x|");
  EXPECT_NE(r.find("TAVO_TEMP"), std::string::npos) << "the variable is checked before the flag: " << r;
}

} // namespace
