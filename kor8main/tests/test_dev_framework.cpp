// The serial unit framework: the KX-44 TTY layer (card serializer and system
// ports), unit ports over a linked pseudo-terminal pair, the task life, and
// the BITE record rules and builders.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "taltest/bounds.h"
#include "kor8_fixture.h"
#include "kor8main/devices.h"
#include "kor8main/host_link.h"
#include "taltest/ptypair.h"
#include "taltest/simtool.h"
#include "tal/bytefifo.h"
#include "tal/fdpoll.h"
#include "vez/vez.h"
#include "vezsim/vezsim.h"

namespace {

using kor8test::Kor8State;

tty_device record(const std::string &name, int32_t baud = 9600) {
  tty_device d;
  devPortRecord(&d, name.c_str(), name.size() + 1, baud, DEV_PARITY_NONE);
  return d;
}

// Reads from fd until n bytes came or ms passed.
std::string readBytes(int fd, size_t n, int ms = taltest::kEventBoundMs) {
  std::string s;
  for (int i = 0; i < ms / 10 && s.size() < n; i++) {
    char b[256];
    if (!lReadReadyFD(fd, 10)) continue;
    ssize_t got = read(fd, b, sizeof b);
    if (got > 0) s.append(b, static_cast<size_t>(got));
  }
  return s;
}

class PtyPairTool : public ::testing::Test {};

TEST_F(PtyPairTool, CarriesBothWaysAndDropsWhileCut) {
  taltest::PtyPair pair;
  ASSERT_TRUE(pair.open());
  tty_handle a, b;
  tty_device da = record(pair.nameA()), db = record(pair.nameB());
  ASSERT_EQ(iTtyOpen(&a, &da), TAL_SUCCESS);
  ASSERT_EQ(iTtyOpen(&b, &db), TAL_SUCCESS);
  const int aw = fileno(a.pWrite), ar = fileno(a.pRead), bw = fileno(b.pWrite), br = fileno(b.pRead);
  ASSERT_EQ(write(aw, "\x00\xff\r\nq", 5), 5);
  EXPECT_EQ(readBytes(br, 5), std::string("\x00\xff\r\nq", 5));   // raw: no byte changed
  ASSERT_EQ(write(bw, "back", 4), 4);
  EXPECT_EQ(readBytes(ar, 4), "back");
  pair.cut(true);
  ASSERT_EQ(write(aw, "lost", 4), 4);
  EXPECT_EQ(readBytes(br, 1, 300), "");
  pair.cut(false);
  ASSERT_EQ(write(aw, "kept", 4), 4);
  EXPECT_EQ(readBytes(br, 4), "kept");
  iTtyClose(&a);
  iTtyClose(&b);
}

// ---- the KX-44 TTY layer ---------------------------------------------------------

class TtyLayer : public Kor8State {
protected:
  void TearDown() override {
    if (card) Kx44Close(card);
    card = nullptr;
    Kor8State::TearDown();
  }
  Kx44Unit *card = nullptr;
};

TEST_F(TtyLayer, OnlyTheExactNameIsTheCardPort) {
  const struct {
    const char *name;
    bool card;
  } cases[] = {{"kx44-tty0", true}, {"kx44-tty01", false}, {"kx44-tty", false}, {"KX44-tty0", false}, {"", false}};
  for (const auto &c : cases) {
    EXPECT_EQ(lVezCardTTYName(c.name), c.card) << c.name;
    // Without a card: the card port answers 3; the others are opened as
    // system ports (which do not exist here).
    if (!c.name[0]) continue;
    tty_handle h;
    memset(&h, 0xA5, sizeof h);
    tty_device d = record(c.name);
    tal_status st = iVezOpenTTYDev(nullptr, &h, &d);
    if (c.card) {
      EXPECT_EQ(st, VEZ_TTY_NO_CARD);
      EXPECT_EQ(h.lOpen, 0);
      EXPECT_STREQ(h.device.sName, "kx44-tty0");
    } else {
      EXPECT_EQ(st & 0xFFFF07FF, tal_errno_status(ENOENT)) << c.name;   // tried as a file
      EXPECT_EQ(h.lOpen, 0);
    }
  }
}

TEST_F(TtyLayer, CardPortUsesTheSerializer) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0\n"));
  iVezInitBoards();
  tal_status st = TAL_SUCCESS;
  card = Kx44Open(0, 1, &st);
  ASSERT_NE(card, nullptr);
  tty_handle h;
  tty_device d = record("kx44-tty0", 300);   // 33 ms a byte: the queue stays visible
  ASSERT_EQ(iVezOpenTTYDev(card, &h, &d), TAL_SUCCESS);
  EXPECT_EQ(h.lOpen, 1);
  EXPECT_FALSE(lVezTTYDevReady(card, &h));
  const uint8_t bytes[5] = {0x71, 0, 1, 2, 0xFF};
  EXPECT_EQ(iVezWriteTTYDev(card, &h, bytes, 5), 5);
  EXPECT_GE(iKx44SerializerTxQueued(card), 3);
  uint8_t in[8];
  EXPECT_EQ(iVezReadTTYDev(card, &h, in, sizeof in), 0);
  EXPECT_EQ(iVezCloseTTYDev(card, &h), TAL_SUCCESS);
  EXPECT_EQ(h.lOpen, 0);
}

// Bytes arriving on the card's line reach the reader through the serializer:
// counted while queued, read across two arrivals, a read larger than the
// queue takes only what is there, and a stopped serializer takes nothing.
TEST_F(TtyLayer, CardPortReceivesWhatArrivesOnTheLine) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0\n"));
  iVezInitBoards();
  tal_status st = TAL_SUCCESS;
  card = Kx44Open(0, 1, &st);
  ASSERT_NE(card, nullptr);
  tty_handle h;
  tty_device d = record("kx44-tty0", 9600);
  // Nothing is taken before the port is configured.
  const uint8_t early[1] = {0x55};
  EXPECT_EQ(vezsim_serial_receive("kx44-0", early, 1, stderr), -1);
  ASSERT_EQ(iVezOpenTTYDev(card, &h, &d), TAL_SUCCESS);
  EXPECT_FALSE(lVezTTYDevReady(card, &h));

  // The tool's verb: five bytes arrive.
  taltest::sim_tool("serial kx44-0 0x71 0 1 0x80 255");
  EXPECT_EQ(iKx44SerializerQueued(card), 5);
  EXPECT_TRUE(lVezTTYDevReady(card, &h));
  uint8_t in[16];
  memset(in, 0xEE, sizeof in);
  ASSERT_EQ(iVezReadTTYDev(card, &h, in, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(in), 3), std::string("\x71\x00\x01", 3));
  EXPECT_EQ(iKx44SerializerQueued(card), 2);

  // A second arrival lines up behind the two bytes still queued.
  const uint8_t more[3] = {'a', 'b', 'c'};
  ASSERT_EQ(vezsim_serial_receive("kx44-0", more, 3, stderr), 3);
  EXPECT_EQ(iKx44SerializerQueued(card), 5);
  memset(in, 0xEE, sizeof in);
  ASSERT_EQ(iVezReadTTYDev(card, &h, in, sizeof in), 5);   // more asked than queued
  EXPECT_EQ(std::string(reinterpret_cast<char *>(in), 5), std::string("\x80\xff" "abc", 5));
  EXPECT_EQ(in[5], 0xEE);
  EXPECT_EQ(iKx44SerializerQueued(card), 0);
  EXPECT_FALSE(lVezTTYDevReady(card, &h));

  // The queue holds 256 bytes; the rest of an arrival is lost and said so.
  uint8_t flood[300];
  for (int i = 0; i < 300; i++) flood[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(vezsim_serial_receive("kx44-0", flood, 300, stderr), 256);
  EXPECT_EQ(iKx44SerializerQueued(card), 256);
  uint8_t big[300];
  ASSERT_EQ(iVezReadTTYDev(card, &h, big, sizeof big), 256);
  EXPECT_EQ(memcmp(big, flood, 256), 0);

  // Closed: the serializer is stopped and takes nothing.
  EXPECT_EQ(iVezCloseTTYDev(card, &h), TAL_SUCCESS);
  EXPECT_EQ(vezsim_serial_receive("kx44-0", more, 3, stderr), -1);
  EXPECT_EQ(iKx44SerializerQueued(card), 0);
  // The tool says so too.
  EXPECT_NE(taltest::sim_tool("serial kx44-0 1 2>&1; echo rc=$?").find("stopped"), std::string::npos);
}

TEST_F(TtyLayer, SystemPortThroughThePtyPair) {
  taltest::PtyPair pair;
  ASSERT_TRUE(pair.open());
  tty_handle h, far;
  tty_device d = record(pair.nameA()), fd = record(pair.nameB());
  ASSERT_EQ(iVezOpenTTYDev(nullptr, &h, &d), TAL_SUCCESS);
  ASSERT_EQ(iTtyOpen(&far, &fd), TAL_SUCCESS);
  EXPECT_EQ(iVezWriteTTYDev(nullptr, &h, "ping", 4), 4);
  EXPECT_EQ(readBytes(fileno(far.pRead), 4), "ping");
  EXPECT_FALSE(lVezTTYDevReady(nullptr, &h));
  ASSERT_EQ(write(fileno(far.pWrite), "pong", 4), 4);
  for (int i = 0; i < 60000 && !lVezTTYDevReady(nullptr, &h); i++) usleep(2000);
  EXPECT_TRUE(lVezTTYDevReady(nullptr, &h));
  char in[16] = {};
  int n = 0;
  for (int i = 0; i < 60000 && n < 4; i++) {
    if (lVezTTYDevReady(nullptr, &h)) n += iVezReadTTYDev(nullptr, &h, in + n, static_cast<int>(sizeof in) - n);
    else usleep(2000);
  }
  EXPECT_EQ(std::string(in, static_cast<size_t>(n)), "pong");
  // A read error is reported with the layer's name and gives no data.
  close(fileno(h.pRead));
  EXPECT_EQ(iVezReadTTYDev(nullptr, &h, in, sizeof in), 0);
  EXPECT_NE(kor8test::g_reports.find("iVezReadTTYDev()"), std::string::npos) << kor8test::g_reports;
  iTtyClose(&far);
  iTtyClose(&h);
}

// ---- task life -------------------------------------------------------------------------

std::atomic<int> resets{0}, turns{0}, ends{0};
char testPortName[80];
void testReset() { resets++; }
void testTurn(devPort *p) {
  turns++;
  uint8_t b[16];
  if (lDevPortWaitInput(p, 20)) {
    int n = iDevPortRead(p, b, sizeof b, SIO_RORB);
    iDevPortWrite(p, b, n, SIO_XORB);   // echo
  }
}
void testEnd() { ends++; }
const devTaskShape kTestShape = {testPortName, sizeof testPortName, 9600, DEV_PARITY_EVEN, true,
                                 testReset,    testTurn,             testEnd};
void *testTask(void *task) {
  devTaskRun(static_cast<kor8Task *>(task), &kTestShape);
  return nullptr;
}

class TaskLife : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    resets = turns = ends = 0;
    sioWatchMask = 0;
  }
  void TearDown() override {
    sioWatchMask = 0;
    Kor8State::TearDown();
  }
  void start() {
    taskCount = 0;
    iCreateTask(testTask, "Test/UNIT", SCHED_RR, 11);
    for (int i = 0; i < taskCount; i++) pthread_mutex_unlock(&taskTable[i].startGate);
  }
};

TEST_F(TaskLife, PortThatCannotBeOpenedLeavesTheTaskIdleUntilStopped) {
  snprintf(testPortName, sizeof testPortName, "%s/no-such-port", tree.root.c_str());
  start();
  ASSERT_EQ(taskCount, 1);
  // The reset follows the report of the failed open.
  for (int i = 0; i < taltest::kEventBoundMs / 2 && resets.load() == 0; i++) usleep(2000);
  EXPECT_EQ(resets.load(), 1);
  EXPECT_EQ(turns.load(), 0);
  EXPECT_NE(kor8test::g_reports.find("no-such-port"), std::string::npos) << kor8test::g_reports;
  stopTasks();
  EXPECT_EQ(ends.load(), 1);
  EXPECT_EQ(turns.load(), 0);   // no turn in the task's whole life
}

TEST_F(TaskLife, TurnsRunOnAnOpenPortAndTheMonitorSeesBothWays) {
  taltest::PtyPair pair;
  ASSERT_TRUE(pair.open());
  snprintf(testPortName, sizeof testPortName, "%s", pair.nameA().c_str());
  sioWatchMask = sioChannelBit(SIO_RORB) | sioChannelBit(SIO_XORB);
  uint16_t *fifo = sioMonitorFifo();
  pthread_mutex_lock(&sioMonitorLock);
  bfifo_init(fifo, SIO_MONITOR_FIFO_BYTES);
  pthread_mutex_unlock(&sioMonitorLock);
  start();
  tty_handle far;
  tty_device d = record(pair.nameB());
  ASSERT_EQ(iTtyOpen(&far, &d), TAL_SUCCESS);
  ASSERT_EQ(write(fileno(far.pWrite), "AB", 2), 2);
  EXPECT_EQ(readBytes(fileno(far.pRead), 2), "AB");
  stopTasks();
  EXPECT_EQ(ends.load(), 1);
  EXPECT_GT(turns.load(), 0);
  // Entries: the byte plus 256 x the channel, read first, then written.
  std::vector<int> seen;
  pthread_mutex_lock(&sioMonitorLock);
  int e;
  while ((e = bfifo_read(fifo)) >= 0) seen.push_back(e);
  pthread_mutex_unlock(&sioMonitorLock);
  std::vector<int> rd, wr;
  for (int v : seen) (v >> 8 == SIO_RORB ? rd : wr).push_back(v);
  EXPECT_EQ(rd, (std::vector<int>{'A' + 256 * SIO_RORB, 'B' + 256 * SIO_RORB}));
  EXPECT_EQ(wr, (std::vector<int>{'A' + 256 * SIO_XORB, 'B' + 256 * SIO_XORB}));
  iTtyClose(&far);
}

// ---- BITE records ---------------------------------------------------------------------

TEST(DevBite, StatusRecordPacksSevenBitsAByteLowFirst) {
  // A 35-bit field: bit 0, bit 7 (second byte's bit 0), bit 13 and bit 34.
  uint8_t bits[5] = {};
  for (int n : {0, 7, 13, 34}) bits[n >> 3] = static_cast<uint8_t>(bits[n >> 3] | (1 << (n & 7)));
  uint8_t out[16];
  ASSERT_EQ(iDevBiteStatusBuild(out, 0x2A, bits, 35), 8);
  const uint8_t want[8] = {0xC0, 0x2A, 0x01, 0x41, 0x00, 0x00, 0x40, 0xFF};
  EXPECT_EQ(memcmp(out, want, 8), 0);
  // Quantitative: 14-bit values low group first.
  const uint16_t v[2] = {0x3FFF, 200};
  ASSERT_EQ(iDevQbiteBuild(out, 5, v, 2), 7);
  const uint8_t wantQ[7] = {0xAF, 5, 0x7F, 0x7F, 200 - 128, 1, 0xFF};
  EXPECT_EQ(memcmp(out, wantQ, 7), 0);
}

TEST(DevBite, SendRule) {
  devBiteClock c{};
  uint8_t last[4] = {};
  const uint8_t a[4] = {0xC0, 1, 0, 0xFF}, b[4] = {0xC0, 1, 1, 0xFF};
  const uint32_t t0 = 100000;
  // Step: time since t0, record offered, forced before, expected build and send.
  const struct {
    uint32_t at;
    const uint8_t *rec;
    bool force;
    bool built, sent;
  } steps[] = {
      {0, a, false, true, true},       // first build: differs from the empty record
      {250, b, false, false, false},   // not more than 250 ms after the build
      {251, a, false, true, false},    // built, unchanged: not sent
      {400, b, true, true, true},      // forced: at once
      {401, b, true, true, true},      // forced and unchanged: sent all the same
      {652, b, false, true, false},
      {903, a, false, true, true},     // changed
  };
  for (const auto &s : steps) {
    if (s.force) c.force = 1;
    const bool built = lDevBiteBuildDue(&c, t0 + s.at, DEV_BITE_PERIOD_MS);
    EXPECT_EQ(built, s.built) << s.at;
    if (built) {
      EXPECT_EQ(iDevBiteOffer(&c, last, s.rec, 4) == 1, s.sent) << s.at;
    }
    if (s.sent) {
      EXPECT_EQ(memcmp(last, s.rec, 4), 0);
      EXPECT_EQ(c.force, 0);
    }
  }
  EXPECT_TRUE(lDevBiteAddressed(-1, 7));
  EXPECT_TRUE(lDevBiteAddressed(7, 7));
  EXPECT_FALSE(lDevBiteAddressed(6, 7));
}

TEST(DevCollect, AppendsOnlyWhatFitsAndDropsFromTheFront) {
  devCollector c;
  devCollectInit(&c, 6);
  const uint8_t a[4] = {1, 2, 3, 4}, b[3] = {5, 6, 7};
  EXPECT_TRUE(lDevCollectAppend(&c, a, 4));
  EXPECT_FALSE(lDevCollectAppend(&c, b, 3));   // 7 > 6: none of them
  EXPECT_EQ(c.count, 4);
  devCollectDrop(&c, 1);
  EXPECT_TRUE(lDevCollectAppend(&c, b, 3));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(c.data), 6), std::string("\2\3\4\5\6\7", 6));
  devCollectDrop(&c, 10);
  EXPECT_EQ(c.count, 0);
}

} // namespace
