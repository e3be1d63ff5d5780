// tscast in one tree sends the pulses of its unit 0 over loopback; tscatch
// in a second tree rebuilds them in that tree's unit 0 as writer 3.
#include <signal.h>

#include "../../tscast/tests/cast_fixture.h"
#include "taltest/bounds.h"
#include "tal/timerec.h"

namespace {

using namespace casttest;

// Checks the whole path from one stream to another: a forked writer stores known pulses in the
// first tree, tscast sends them over loopback, tscatch rebuilds them in the second tree, and the
// test reads them there. Programs and stream calls find their tree through the environment, so
// use_env has to come before each step that changes sides. Two pipes keep the writer in step with
// the test, so that the known pulses are stored only after a first pulse has come through. A
// second test covers tscatch's options.
class CastCatch : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return stream_keys(); }
  void SetUp() override {
    TreeTest::SetUp();
    write_config(TS_WRITER_ZEL8MAIN);
    ASSERT_TRUE(taltest::tree_create(&far, stream_keys()));   // the environment now names it
    farMade = true;
    write_config(TS_WRITER_TSCATCH);
    // Creating the second tree moved the environment there, and write_config needed that; the
    // tests begin on the sending side again.
    use_env(tree);
  }
  void TearDown() override {
    // The reader is let go before its tree is destroyed, and the environment returns to the first
    // tree before the base class clears up.
    if (reader) zel8tsDetach(reader);
    for (int fd : {castOut, catchOut})
      if (fd >= 0) close(fd);
    if (farMade) taltest::tree_destroy(&far);
    use_env(tree);
    TreeTest::TearDown();
  }
  taltest::Tree far;          // the receiving machine
  bool farMade = false;
  zel8tsStream *reader = nullptr;
  int castOut = -1, catchOut = -1;
};

// The writer gives up priming at tag 601, so priming tags stay below this value and iSysTime alone
// tells the two kinds of pulse apart.
constexpr uint32_t kKnown = 1000;   // tags of the compared pulses start here

struct Shape {
  int channels, bins;
};
// The sizes cover one and several fragments: 1 bin is 4 bytes, 2 channels of 517 bins are 4,136
// bytes in 3 fragments, and 2 channels of 3000 bins are 24,000 bytes in 17.
const Shape kShapes[] = {{1, 100}, {2, 100}, {2, 3000}, {1, 1}, {2, 517}};

TEST_F(CastCatch, ReceivedStreamHoldsTheSentPulses) {
  int port = free_port();
  std::string text;
  use_env(far);
  pid_t catcher = taltest::tool_start(&far, "tscatch", {"-port:" + std::to_string(port)}, &catchOut);
  ASSERT_GT(catcher, 0);
  ASSERT_TRUE(taltest::read_until(catchOut, "Using port", taltest::kEventBoundMs, &text)) << text;
  use_env(tree);
  // The sending side's writer: primes until told, then stores the known pulses.
  // It runs before tscast starts, so tscast finds a stream with a writer.
  int go[2], ready[2];
  // go tells the writer to end the priming; ready tells the test that the first pulse is stored.
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  // A separate process can go on storing pulses while the test waits on the receiving side. It
  // returns a different code for each kind of failure, which shows up in the status checked below.
  pid_t writer = fork_child([&]() -> int {
    close(go[1]);
    close(ready[0]);
    tal_status st = 0;
    zel8tsStream *w = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
    if (!w || !zel8tsSetWriterState(w, true)) return 2;
    zel8PulseInfo info = known_info(1);
    iTsPutPulseInfo(w, &info);
    for (uint32_t tag = 1;; ++tag) {
      if (!put_known(w, tag, 1, 10)) return 3;
      if (tag == 1 && write(ready[1], "r", 1) != 1) return 7;
      pollfd p = {go[0], POLLIN, 0};
      // Serves as the pause between priming pulses and as the check for the signal to go on.
      if (poll(&p, 1, 100) == 1) break;
      if (tag > 600) return 4;   // a minute of priming
    }
    uint32_t tag = kKnown;
    for (const Shape &s : kShapes)
      if (!put_known(w, tag++, s.channels, s.bins)) return 5;
    info = known_info(2);   // a new set-up mid-way
    iTsPutPulseInfo(w, &info);
    for (const Shape &s : kShapes)
      if (!put_known(w, tag++, s.channels, s.bins)) return 6;
    zel8tsDetach(w);
    return 0;
  });
  close(go[0]);
  // With this copy of the write end closed, the read below returns 0 if the writer dies early
  // instead of blocking for good.
  close(ready[1]);
  char r;
  ASSERT_EQ(read(ready[0], &r, 1), 1) << "the writer did not start";
  close(ready[0]);
  pid_t caster = taltest::tool_start(&tree, "tscast", {"-broadcast:127.0.0.1", "-port:" + std::to_string(port)},
                                     &castOut);
  ASSERT_GT(caster, 0);

  // The receiving side: wait for the first pulse, release the writer, then find the known ones.
  use_env(far);
  tal_status st = 0;
  // tscatch makes its stream as it starts: on a loaded machine that may
  // come a moment after its port line.
  for (uint32_t a0 = GetTimeMs(); !(reader = zel8tsAttach(&st, 0, TS_WRITER_READER)) &&
                                  GetTimeMs() - a0 < uint32_t(taltest::kStartBoundMs);)
    usleep(10000);
  ASSERT_NE(reader, nullptr) << std::hex << st;
  uint32_t start = iTsNewestSeq(reader);
  uint32_t t0 = GetTimeMs();
  // Generous bounds: on a loaded machine the two programs start slowly.
  while (iTsNewestSeq(reader) == start && GetTimeMs() - t0 < uint32_t(taltest::kStartBoundMs)) usleep(10000);
  // A new sequence number proves that the chain works end to end, with pulse information already
  // received. Known pulses stored earlier could be lost while tscatch still waits for that.
  ASSERT_NE(iTsNewestSeq(reader), start) << "nothing arrived";
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(writer, taltest::kEventBoundMs, &status));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Both rounds of shapes, before and after the change of set-up: 2 * 5 = 10 pulses.
  const size_t want = 2 * (sizeof kShapes / sizeof kShapes[0]);
  std::vector<const zel8PulseHdr *> got;
  t0 = GetTimeMs();
  while (got.size() < want && GetTimeMs() - t0 < uint32_t(taltest::kEventBoundMs)) {
    // Each pass searches again from the start, so the list must be emptied or pulses would be
    // counted twice.
    got.clear();
    for (uint32_t q = start + 1; q != iTsNewestSeq(reader) + 1; ++q)
      if (lTsPulseValid(reader, q) && pTsPulseHdr(reader, q)->iSysTime >= kKnown) got.push_back(pTsPulseHdr(reader, q));
    if (got.size() < want) usleep(20000);
  }
  ASSERT_EQ(got.size(), want);
  for (size_t k = 0; k < want; ++k) {
    const zel8PulseHdr *h = got[k];
    // Index 7 is shape 7 % 5 = 2, that is 2 channels of 3000 bins, with tag 1007.
    const Shape &s = kShapes[k % (want / 2)];
    uint32_t tag = kKnown + static_cast<uint32_t>(k);
    zel8PulseHdr e = known_hdr(tag);
    EXPECT_EQ(h->iSysTime, tag);
    EXPECT_EQ(h->iTimeUTC, e.iTimeUTC);
    EXPECT_EQ(h->iMSecUTC, e.iMSecUTC);
    EXPECT_EQ(h->iNextPRT, e.iNextPRT);
    EXPECT_EQ(h->iAz, e.iAz);
    EXPECT_EQ(h->iEl, e.iEl);
    EXPECT_EQ(h->iTxPhase, e.iTxPhase);
    EXPECT_EQ(h->iTgWave, e.iTgWave);
    EXPECT_EQ(h->uiqOnce[1], e.uiqOnce[1]);
    EXPECT_EQ(h->RX[1].fBurstMag, e.RX[1].fBurstMag);
    EXPECT_EQ(h->iNumVecs, s.bins);
    EXPECT_EQ(h->iVIQPerBin, s.channels);
    EXPECT_EQ(h->iFlags & 2, 0) << "no pulse was lost";
    const zel8PulseInfo *pi = pTsPulseInfoOf(reader, h);
    ASSERT_NE(pi, nullptr);
    // The first five pulses belong to the set-up tagged 1, the rest to the one stored half-way.
    zel8PulseInfo ei = known_info(k < want / 2 ? 1 : 2);
    EXPECT_EQ(pi->iMajorMode, ei.iMajorMode);
    EXPECT_EQ(memcmp(pi->sSiteName, ei.sSiteName, sizeof ei.sSiteName), 0);
    EXPECT_EQ(memcmp(pi->iRangeMask, ei.iRangeMask, sizeof ei.iRangeMask), 0);
    EXPECT_EQ(pi->fNoiseDBm[1], ei.fNoiseDBm[1]);
    for (int ch = 0; ch < s.channels; ++ch) {
      const zel8tsIQ *iq = pTsPulseIQ(reader, h, ch);
      ASSERT_NE(iq, nullptr);
      int bad = 0;
      for (int j = 0; j < s.bins; ++j) {
        // The samples crossed the network as 16-bit codes, so they are compared with values that
        // went through the same packing, not with the originals.
        zel8tsIQ x = packed_sample(tag, ch, j);
        // Counts mismatches, so a wrong channel gives one message instead of thousands.
        bad += iq[j].fI != x.fI || iq[j].fQ != x.fQ;
      }
      EXPECT_EQ(bad, 0) << "pulse " << k << " channel " << ch;
    }
  }
  kill(caster, SIGTERM);
  kill(catcher, SIGTERM);
  EXPECT_TRUE(taltest::wait_child(caster, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(taltest::wait_child(catcher, taltest::kEventBoundMs, &status));
}

TEST_F(CastCatch, OptionsAndUsage) {
  const std::string usage =
      "tscatch command line options:\n   -daemon         - Run as daemon\n   -debug          - Print diagnostics\n"
      "   -help           - Print this list\n   -port:<port>    - Specify the port number to use\n"
      "   all other options ignored\n";
  // These runs end while the options are being read, before a stream or socket is opened.
  for (const char *a : {"-h", "-help"}) {
    taltest::ToolRun r = taltest::tool_run(&tree, "tscatch", {a}, taltest::kEventBoundMs);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.out, usage);
  }
  taltest::ToolRun r = taltest::tool_run(&tree, "tscatch", {"-port:70000"}, taltest::kEventBoundMs);
  EXPECT_EQ(r.code(), 1);
  // The port error goes to stderr, the usage text above to stdout.
  EXPECT_EQ(r.err, "Port number 70000 invalid.\n");
}

} // namespace
