// The host interface end to end through the simulated word FIFO: a host
// client writes command words on zel-user while the HostCmds loop runs, and
// reads the answers.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>

#include "test_host_fixture.h"
#include "zel8main/modes.h"

namespace {

using namespace hosttest;

constexpr uint16_t XARGS(int n) { return static_cast<uint16_t>(OP_XARGS | n << 5); }

// Runs the HostCmds loop on its own thread until stopped.
class HostLoop {
public:
  HostLoop() {
    memset(&record_, 0, sizeof record_);
    pthread_mutex_init(&record_.gate, nullptr);
    pthread_create(&thread_, nullptr, body, this);
  }
  // Stops after the next word (the caller sends one) and joins within 5 s.
  bool stop(HostTest *t) {
    stop_ = true;
    t->send({OP_NOP});
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 5;
    return pthread_timedjoin_np(thread_, nullptr, &until) == 0;
  }

private:
  static void *body(void *self) {
    auto *me = static_cast<HostLoop *>(self);
    while (!me->stop_) hostCmdsPass(&me->record_);
    return nullptr;
  }
  rtThreadRecord record_;
  pthread_t thread_;
  std::atomic<bool> stop_{false};
};

// Waits (bounded) until the predicate holds.
template <typename F> bool eventually(F f) {
  for (int i = 0; i < 5000; i++) {
    if (f()) return true;
    usleep(1000);
  }
  return false;
}

using HostFifo = HostTest;

TEST_F(HostFifo, TestWordsAreAnsweredThroughTheFifo) {
  HostLoop loop;
  send({OP_OTEST});
  std::vector<uint16_t> expect;
  for (int i = 0; i < 16; i++) expect.push_back(static_cast<uint16_t>(1u << i));
  EXPECT_EQ(recv(16), expect);

  // IOTEST echoes its 16 words, then the XARGS words that came before it.
  std::vector<uint16_t> words = {XARGS(2), 0xA001, 0xA002, OP_IOTEST};
  for (int i = 0; i < 16; i++) words.push_back(static_cast<uint16_t>(0x100 + i));
  send(words);
  expect.assign(words.begin() + 4, words.end());
  expect.push_back(0xA001);
  expect.push_back(0xA002);
  EXPECT_EQ(recv(18), expect);
  EXPECT_TRUE(loop.stop(this));
  EXPECT_EQ(waitingForHost(), 0);
}

TEST_F(HostFifo, ProcTakesTheUpperRequestHalfFromXargs) {
  zm.lProcessingRunning = false;
  HostLoop loop;
  send({XARGS(1), 0x0207, OP_PROC | 0x4000});
  ASSERT_TRUE(eventually([] { return rec.rays.load() == 1; }));
  EXPECT_EQ(rec.lastRequest.load(), 0x02070000u | OP_PROC | 0x4000);
  EXPECT_EQ(rec.starts.load(), 1);
  EXPECT_TRUE(zm.lProcessingRunning);

  // A NOP between them clears the XARGS: the next PROC has no upper half.
  send({XARGS(1), 0x0207, OP_NOP, OP_PROC});
  ASSERT_TRUE(eventually([] { return rec.rays.load() == 2; }));
  EXPECT_EQ(rec.lastRequest.load(), static_cast<uint32_t>(OP_PROC));
  EXPECT_EQ(rec.starts.load(), 1);   // still running: PROC and NOP are no host activity
  EXPECT_TRUE(loop.stop(this));
}

TEST_F(HostFifo, ContinuousProcRunsLfiltAndXargsBetweenRays) {
  zm.lProcessingRunning = true;   // running already: no restart
  HostLoop loop;
  send({OP_PROC | 0x40 | 0x0800});   // continuous, DBZ in bit 11 of the request
  ASSERT_TRUE(eventually([] { return rec.rays.load() >= 3; }));
  EXPECT_EQ(rec.lastRequest.load(), static_cast<uint32_t>(OP_PROC | 0x40 | 0x0800));

  // LFILT (512 codes) and an XARGS word run between the rays; the rays go on.
  std::vector<uint16_t> lfilt = {OP_LFILT};
  for (int i = 0; i < 512; i++) lfilt.push_back(static_cast<uint16_t>(i & 7));
  send(lfilt);
  ASSERT_TRUE(eventually([this] { return g->clutterSectors[0].lInUse == 512; }));
  EXPECT_EQ(g->clutterSectors[0].iBinFilter[9], 1);
  send({XARGS(1), 0x0001});
  int before = rec.rays.load();
  ASSERT_TRUE(eventually([before] { return rec.rays.load() > before + 2; }));
  EXPECT_EQ(rec.stops.load(), 0);

  // A PROC word ends the run; the XARGS that came between rays serve it.
  send({OP_PROC});
  ASSERT_TRUE(eventually([] { return rec.lastRequest.load() == (0x00010000u | OP_PROC); }));
  before = rec.rays.load();
  usleep(20000);
  EXPECT_EQ(rec.rays.load(), before);   // a single ray: the run has ended
  EXPECT_TRUE(loop.stop(this));
}

TEST_F(HostFifo, CommandsBetweenRaysDoNotTakeTheXargsOfTheProc) {
  zm.lProcessingRunning = true;
  HostLoop loop;
  send({XARGS(1), 0x0207, OP_PROC | 0x40});   // continuous, with an upper request half
  ASSERT_TRUE(eventually([] { return rec.rays.load() >= 2; }));
  EXPECT_EQ(rec.lastRequest.load(), 0x02070000u | OP_PROC | 0x40);
  // An LFILT sector table between the rays: sector 5, 4 bins, azimuth 10..20,
  // elevation 30..40, two words of packed codes.
  send({XARGS(6), 5, 4, 10, 20, 30, 40, OP_LFILT | 0x40, 0x0201, 0x0403});
  ASSERT_TRUE(eventually([this] { return g->clutterSectors[5].lInUse == 4; }));
  EXPECT_EQ(g->clutterSectors[5].iAzLow, 10);
  EXPECT_EQ(g->clutterSectors[5].iElHigh, 40);
  EXPECT_EQ(g->clutterSectors[5].iBinFilter[3], 4);
  EXPECT_EQ(g->clutterSectors[0x207].lInUse, 0);
  EXPECT_EQ(rec.lastRequest.load(), 0x02070000u | OP_PROC | 0x40);   // the rays keep their request
  EXPECT_TRUE(loop.stop(this));
}

// PROC's set-up before its ray: a new unfolding mode, the restart condition
// (host activity with mode flag bit 0) or a pending trigger set-up stop
// processing, run the trigger set-up once and start again.
TEST_F(HostFifo, ProcRestartsOnUnfoldingActivityOrPendingSetup) {
  struct Case {
    int unfold, stored;
    bool activity;
    int32_t flags;
    bool pending, running;
    int setups, stops, starts;
    bool activityAfter;
  };
  const Case cases[] = {
      {0, 0, false, 0, false, true, 0, 0, 0, false},                   // nothing to do
      {2, 0, false, 0, false, true, 1, 1, 1, false},                   // new unfolding mode
      {1, 1, true, MODEF_PROC_RESTART, false, true, 1, 1, 1, false},   // restart condition
      {1, 1, true, 0, false, true, 0, 0, 0, true},                     // activity alone: no restart
      {3, 3, false, 0, true, true, 1, 1, 1, false},                    // pending trigger set-up
      {0, 0, false, 0, false, false, 0, 0, 1, false},                  // not running: start only
  };
  for (const Case &c : cases) {
    rec.trigSetups = 0;
    rec.stops = 0;
    rec.starts = 0;
    rec.rays = 0;
    g->iUnfoldCode = c.stored;
    lHostActivity = c.activity;
    pModeBlock()->modeFlagsWord = c.flags;
    lTrigSetupPending = c.pending;
    zm.lProcessingRunning = c.running;
    hostCmdDispatch(static_cast<uint16_t>(OP_PROC | c.unfold << 8));
    const int n = static_cast<int>(&c - cases);
    EXPECT_EQ(rec.trigSetups.load(), c.setups) << n;
    EXPECT_EQ(rec.stops.load(), c.stops) << n;
    EXPECT_EQ(rec.starts.load(), c.starts) << n;
    EXPECT_EQ(rec.rays.load(), 1) << n;
    EXPECT_EQ(g->iUnfoldCode, c.unfold) << n;
    EXPECT_EQ(lHostActivity, c.activityAfter) << n;
    EXPECT_FALSE(lTrigSetupPending) << n;
    EXPECT_TRUE(zm.lProcessingRunning) << n;
  }
}

TEST_F(HostFifo, MenusActiveDropWordsWithoutAttributeBitZero) {
  zm.lLocalSetup = 1;
  g->iMaskBins = 77;
  HostLoop loop;
  // LRMSK is dropped without reading its words; they arrive as command words.
  send({OP_LRMSK, OP_OTEST, OP_NOP});
  EXPECT_EQ(recv(16).size(), 16u);
  EXPECT_EQ(g->iMaskBins, 77);
  // PROC is refused too: no ray.
  send({OP_PROC, OP_OTEST});
  EXPECT_EQ(recv(16).size(), 16u);
  EXPECT_EQ(rec.rays.load(), 0);
  EXPECT_TRUE(loop.stop(this));
  zm.lLocalSetup = 0;
}

TEST_F(HostFifo, OpcodeWithoutHandlerIsReportedAndReadsNothing) {
  HostLoop loop;
  send({25, hostExtWord(XOP_BOOT), hostExtWord(20), OP_OTEST});
  EXPECT_EQ(recv(16).size(), 16u);
  EXPECT_TRUE(loop.stop(this));
  ASSERT_EQ(taltest::reports().size(), 3u);
  for (const std::string &r : taltest::reports()) EXPECT_NE(r.find("0x"), std::string::npos) << r;
}

TEST_F(HostFifo, XargsStoreTheFirst1200Words) {
  static int seen;
  static uint16_t last;
  setUserHook([](uint16_t, const uint16_t *args, int count, uint16_t *reply) {
    seen = count;
    last = args[count - 1];
    reply[0] = static_cast<uint16_t>(count);
    return 1;
  });
  std::vector<uint16_t> words = {XARGS(1000)};
  for (int i = 0; i < 1000; i++) words.push_back(static_cast<uint16_t>(i));
  words.push_back(XARGS(300));
  for (int i = 0; i < 300; i++) words.push_back(static_cast<uint16_t>(1000 + i));
  words.push_back(hostExtWord(XOP_USRCONT));
  send(words);
  HostLoop loop;
  EXPECT_EQ(recv(1), std::vector<uint16_t>{1200});
  EXPECT_EQ(seen, 1200);
  EXPECT_EQ(last, 1199);
  // Without a hook USRCONT answers nothing.
  setUserHook(nullptr);
  send({hostExtWord(XOP_USRCONT), OP_OTEST});
  EXPECT_EQ(recv(16)[0], 1);
  EXPECT_TRUE(loop.stop(this));
}

// Argument words read per IAGCTRL sub-field (bits 8-10).
TEST_F(HostFifo, DiscardCommandsReadTheirArgumentCounts) {
  struct Case {
    uint16_t word;
    int args;
  };
  const Case cases[] = {{OP_IAGCTRL | 0 << 8, 0}, {OP_IAGCTRL | 1 << 8, 64},   {OP_IAGCTRL | 2 << 8, 65},
                        {OP_IAGCTRL | 3 << 8, 3}, {OP_IAGCTRL | 4 << 8, 8192}, {OP_IAGCTRL | 5 << 8, 0},
                        {OP_IAGCTRL | 7 << 8, 0}, {OP_LSTCB, 8192},            {OP_LDBCOR, 2048},
                        {OP_LDAGC, 256},          {OP_RNGOFF, 0}};
  for (const Case &c : cases) {
    std::vector<uint16_t> words = {c.word};
    words.insert(words.end(), c.args, 0xFFFF);   // 0xFFFF would be a command without handler
    words.push_back(OP_OTEST);
    send(words);
    run();   // the command
    run();   // the next word must be OTEST
    EXPECT_EQ(recv(16).size(), 16u) << c.word;
    EXPECT_TRUE(taltest::reports().empty()) << c.word;
  }
}

TEST_F(HostFifo, NumAvailCountsBufferedWordsAndHalfWords) {
  getinExpect(10);
  std::vector<uint16_t> words(10, 7);
  send(words);
  EXPECT_EQ(getin(), 7);
  EXPECT_EQ(getinNumAvail(), 9);   // nine in the reader's buffer, none in the FIFO
  send({1, 2, 3});
  EXPECT_EQ(getinNumAvail(), 12);
  for (int i = 0; i < 12; i++) getin();
  // A word split across two writes is put together again.
  const uint8_t first[3] = {0x34, 0x12, 0x78};
  const uint8_t second[1] = {0x56};
  ASSERT_EQ(vez_write(user, first, 3), 3);
  EXPECT_EQ(getin(), 0x1234);
  EXPECT_EQ(getinNumAvail(), 0);
  ASSERT_EQ(vez_write(user, second, 1), 1);
  EXPECT_EQ(getinNumAvail(), 1);
  EXPECT_EQ(getin(), 0x5678);
}

TEST(HostWords, AttributesAndOutputMask) {
  struct Case {
    uint16_t word;
    uint32_t attr;
  };
  const Case cases[] = {{OP_NOP, 3}, {OP_IOTEST, 3}, {OP_OTEST, 3}, {OP_GPARM | 0x20, 3}, {OP_RBACK, 3},
                        {OP_PROC | 0xFFE0, 2}, {OP_LFILT, 6}, {OP_RESET, 1}, {OP_TTYOP, 1}, {XARGS(5), 7},
                        {hostExtWord(XOP_LFSPECS), 6}, {hostExtWord(XOP_UIQBITS), 6}, {hostExtWord(XOP_TASKID, 3), 6},
                        {hostExtWord(XOP_TARGSIM), 6}, {hostExtWord(XOP_USRCONT), 6}, {hostExtWord(XOP_USRINTR), 0},
                        {hostExtWord(XOP_CFGPHZ), 0}, {OP_SOPRM, 0}, {OP_SNOISE, 0}, {25, 0}};
  for (const Case &c : cases) EXPECT_EQ(iOpcodeAttributes(c.word), c.attr) << std::hex << c.word;

  EXPECT_EQ(iHostOutputMask(1u << 14), 0x0001);
  EXPECT_EQ(iHostOutputMask(1u << 7), 0x0020);
  EXPECT_EQ(iHostOutputMask(1u << 25), 0x8000);
  EXPECT_EQ(iHostOutputMask(0x00FF0000u | 1u << 10), 0x3FD0);
  EXPECT_EQ(iHostOutputMask(0xFC00037Fu & ~(1u << 7)), 0x0000);   // bits outside the table
}

} // namespace
