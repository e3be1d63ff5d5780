// tscast: options, and the datagrams it sends for pulses of unit 0.
#include <sys/wait.h>

#include "cast_fixture.h"
#include "taltest/bounds.h"

namespace {

using namespace casttest;

// Runs the real tscast program on a stream in a temporary tree and checks what comes out of it:
// option errors, debug text and datagrams on a loopback UDP socket. The test process plays the
// stream's writer, so it knows which pulses and set-ups tscast has to send. start binds the
// socket, launches tscast and primes the stream until packets flow; a test then stores pulses and
// reads their packets in sending order, and stop ends the program and releases what was opened.
// Running carries the handles and the next tag between these steps, and tests take their tags from
// it so that pulses stay distinguishable.
class Tscast : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return stream_keys(); }
  void SetUp() override {
    TreeTest::SetUp();
    // Comes after the base set-up because write_config writes into the tree that the environment
    // names at that moment.
    write_config(1);
  }
};

TEST_F(Tscast, OptionErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string usage =
      "tscast command line options:\n    -broadcast:<broadcast-address>\n    -port:<out-port>\n    -debug\n"
      "    All other options ignored\n";
  // 65536 is one past the largest 16-bit port. The upper-case option must still be recognised, as
  // the complaint is about its address. In the last case a port after -help does not change the
  // outcome.
  const Case cases[] = {
      {{"-port:5000"}, "Port number 5000 invalid.\n"},
      {{"-port:65536"}, "Port number 65536 invalid.\n"},
      {{"-BROADCAST:1.2.x.4"}, "Syntax error in broacast address '1.2.x.4'.\n"},
      {{"-h"}, usage},
      {{"-help", "-port:6000"}, usage},
  };
  for (const Case &c : cases) {
    taltest::ToolRun r = taltest::tool_run(&tree, "tscast", c.args, taltest::kEventBoundMs);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// Starts tscast towards a socket of the test and primes the stream until it
// follows: returns the writer, the socket and tscast's pid.
struct Running {
  // The null and -1 defaults tell stop which resources were really obtained.
  zel8tsStream *w = nullptr;
  int sock = -1;
  pid_t pid = -1;
  int out = -1;
  // Tag for the next pulse. known_hdr puts it into iSysTime, so after put_known(r.w, r.tag++, ...)
  // the value r.tag - 1 identifies the newest pulse.
  uint32_t tag = 1;
};

void start(taltest::Tree *tree, Running *r, const std::vector<std::string> &extra = {}) {
  int port = 0;
  // The socket is bound before tscast starts, so its port can go on the command line and early
  // datagrams wait in the socket's queue.
  r->sock = bound_udp(&port);
  ASSERT_GE(r->sock, 0);
  tal_status st = 0;
  r->w = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
  ASSERT_NE(r->w, nullptr);
  ASSERT_TRUE(zel8tsSetWriterState(r->w, true));
  zel8PulseInfo info = known_info(1);
  // Pulse information goes in before the first pulse, so that the priming pulses have a set-up to
  // refer to.
  iTsPutPulseInfo(r->w, &info);
  std::vector<std::string> args = {"-broadcast:127.0.0.1", "-port:" + std::to_string(port)};
  args.insert(args.end(), extra.begin(), extra.end());
  r->pid = taltest::tool_start(tree, "tscast", args, &r->out);
  ASSERT_GT(r->pid, 0);
  std::string text;
  // The port line shows that the options were accepted, not yet that tscast follows the stream;
  // the loop below finds that out.
  ASSERT_TRUE(taltest::read_until(r->out, "Using port " + std::to_string(port) + "\n", taltest::kEventBoundMs, &text)) << text;
  // tscast starts behind the newest pulse: store pulses until one comes through.
  for (int i = 0; i < 100; ++i) {
    // One small pulse per turn with a wait of up to 100 ms, so priming gives up after roughly 10 s
    // of silence.
    ASSERT_TRUE(put_known(r->w, r->tag++, 1, 10));
    std::vector<uint8_t> p = recv_packet(r->sock, 100);
    if (!p.empty()) {
      // Drains the socket until it stays quiet for 400 ms. Otherwise leftover priming packets
      // would be taken for the answer to the test's first pulse.
      while (!recv_packet(r->sock, 400).empty()) {
      }
      return;
    }
  }
  FAIL() << "tscast sent nothing";
}

void stop(Running *r) {
  // The check on pid matters: kill with -1 would signal every process this user may signal.
  if (r->pid > 0) kill(r->pid, SIGTERM);
  int status = 0;
  if (r->pid > 0) taltest::wait_child(r->pid, taltest::kEventBoundMs, &status);
  if (r->w) zel8tsDetach(r->w);
  if (r->sock >= 0) close(r->sock);
  if (r->out >= 0) close(r->out);
}

// Gives the text that names a packet. Labels starting with P end in a zero byte within their 11
// bytes and are read as C strings; a data label such as DATA01/17 has 9 characters and no
// terminator, so its length is fixed here.
std::string label(const std::vector<uint8_t> &p) {
  if (p.size() >= 11 && p[0] == 'P') return std::string(reinterpret_cast<const char *>(p.data()));
  return std::string(reinterpret_cast<const char *>(p.data()), p.size() < 9 ? p.size() : 9);
}

TEST_F(Tscast, PulsesGoOutAsHeadAndFragments) {
  Running r;
  start(&tree, &r);
  struct Case {
    int channels, bins;
    std::vector<size_t> fragments;
  };
  const Case cases[] = {
      {1, 100, {400}},
      {2, 100, {800}},
      {2, 3000, {1463, 1463, 1463, 1463, 1463, 1463, 1463, 1463, 1463, 1463, 1463, 1463, 1463, 1463, 1463, 1463, 592}},
  };
  for (const Case &c : cases) {
    uint32_t tag = r.tag++;
    ASSERT_TRUE(put_known(r.w, tag, c.channels, c.bins));
    std::vector<uint8_t> p = recv_packet(r.sock, taltest::kEventBoundMs);
    while (!p.empty() && label(p) != "PULSE HEAD") p = recv_packet(r.sock, taltest::kEventBoundMs);   // info resends
    ASSERT_EQ(p.size(), 184u);
    zel8PulseHdr h;
    // The header starts at the odd offset 11, so it is copied out rather than read in place
    // through a cast pointer.
    memcpy(&h, p.data() + 11, sizeof h);
    const zel8PulseHdr *stored = pTsPulseHdr(r.w, iTsNewestSeq(r.w));
    EXPECT_EQ(memcmp(&h, stored, sizeof h), 0);
    std::vector<uint8_t> data;
    for (size_t k = 0; k < c.fragments.size(); ++k) {
      std::vector<uint8_t> f = recv_packet(r.sock, taltest::kEventBoundMs);
      ASSERT_EQ(f.size(), 9 + c.fragments[k]);
      char want[16];
      snprintf(want, sizeof want, "DATA%02d/%02d", static_cast<int>(k + 1) % 100,
               static_cast<int>(c.fragments.size()) % 100);
      EXPECT_EQ(label(f), want);
      // Drops the 9-byte label, so that the fragments join into one unbroken run of codes.
      data.insert(data.end(), f.begin() + 9, f.end());
    }
    // The codes unpack to the samples stored.
    std::vector<float> v(data.size() / 2);
    unpackFloat16Table(v.data(), reinterpret_cast<const uint16_t *>(data.data()), static_cast<int>(v.size()), 1);
    for (int ch = 0; ch < c.channels; ++ch)
      for (int j = 0; j < c.bins; j += 37) {
        zel8tsIQ s = known_sample(tag, ch, j);
        uint16_t code[2];
        float want[2];
        // The 16-bit codes lose precision, so the expected value makes the same round trip and can
        // be compared exactly.
        packFloat16(code, &s.fI, 2, 1);
        unpackFloat16Table(want, code, 2, 1);
        EXPECT_EQ(v[static_cast<size_t>(2 * (ch * c.bins + j))], want[0]);
        EXPECT_EQ(v[static_cast<size_t>(2 * (ch * c.bins + j) + 1)], want[1]);
      }
  }
  stop(&r);
}

TEST_F(Tscast, PulseInfoOnChangeAndAboutEveryTwoSeconds) {
  Running r;
  start(&tree, &r);
  zel8PulseInfo info = known_info(9);
  int slot = iTsPutPulseInfo(r.w, &info);
  ASSERT_TRUE(put_known(r.w, r.tag++, 1, 10));
  std::vector<uint8_t> p1 = recv_packet(r.sock, taltest::kEventBoundMs);
  std::vector<uint8_t> p2 = recv_packet(r.sock, taltest::kEventBoundMs);
  ASSERT_EQ(p1.size(), 1472u);
  ASSERT_EQ(p2.size(), 939u);
  EXPECT_EQ(label(p1), "PULSE INF1");
  EXPECT_EQ(label(p2), "PULSE INF2");
  zel8PulseInfo got{};
  // The halves carry 1461 and 928 bytes behind their 11-byte labels, 2389 together. The comparison
  // below stops at that length because the packets hold no more.
  memcpy(&got, p1.data() + 11, 1461);
  memcpy(reinterpret_cast<uint8_t *>(&got) + 1461, p2.data() + 11, 928);
  EXPECT_EQ(got.iAqMode, slot);
  EXPECT_EQ(memcmp(&got, pTsPulseInfoOf(r.w, pTsPulseHdr(r.w, iTsNewestSeq(r.w))), 2389), 0);
  EXPECT_EQ(label(recv_packet(r.sock, taltest::kEventBoundMs)), "PULSE HEAD");
  EXPECT_EQ(label(recv_packet(r.sock, taltest::kEventBoundMs)), "DATA01/01");
  // Idle: nothing more.
  EXPECT_TRUE(recv_packet(r.sock, 2500).empty());
  // Pulses flowing with the same info after the idle time: the first goes out
  // with the info again (more than 2 s passed), then a resend about every 2 s,
  // not one per pulse.
  // Pulses are stored for 2.6 s; the packets are counted up to the head of
  // the last one, however late a loaded machine sends them.
  int infos = 0;
  bool lastCame = false;
  auto take = [&](const std::vector<uint8_t> &p, uint32_t lastTag) {
    // Counts the first half only, so a pair of info packets adds one.
    if (label(p) == "PULSE INF1") ++infos;
    if (label(p) == "PULSE HEAD" && p.size() >= 11 + sizeof(zel8PulseHdr)) {
      zel8PulseHdr h;
      memcpy(&h, p.data() + 11, sizeof h);
      lastCame = h.iSysTime == lastTag;
    }
  };
  uint32_t t0 = GetTimeMs();
  while (GetTimeMs() - t0 < 2600) {
    ASSERT_TRUE(put_known(r.w, r.tag++, 1, 10));
    // Waits up to 50 ms for the first packet, which also paces the storing, then empties the queue
    // without waiting.
    for (std::vector<uint8_t> p = recv_packet(r.sock, 50); !p.empty(); p = recv_packet(r.sock, 0)) take(p, r.tag - 1);
  }
  const uint32_t last = r.tag - 1;
  for (uint32_t t1 = GetTimeMs(); !lastCame && GetTimeMs() - t1 < uint32_t(taltest::kEventBoundMs);)
    for (std::vector<uint8_t> p = recv_packet(r.sock, 100); !p.empty(); p = recv_packet(r.sock, 0)) take(p, last);
  ASSERT_TRUE(lastCame) << "the last pulse was not sent";
  EXPECT_GE(infos, 1);
  // One info goes out with the first pulse after the idle time, and 2.6 s leaves room for one
  // resend at about 2 s.
  EXPECT_LE(infos, 2);
  stop(&r);
}

TEST_F(Tscast, DebugPrintsSectionsAndRangeSummary) {
  Running r;
  start(&tree, &r, {"-deb"});
  std::string text;
  zel8PulseInfo info = known_info(4);
  int slot = iTsPutPulseInfo(r.w, &info);
  ASSERT_TRUE(put_known(r.w, r.tag++, 1, 10));
  // The range mask of known_info sets 16 bits in word 0 and 8 in word 6, hence 24 bins. The last
  // is bit 6 * 16 + 7 = 103, and 103 * 125 m gives 12.875 km.
  std::string want = "\nNew (I,Q) Acquisition Section (" + std::to_string(slot) +
                     ")\n  There are 24 bins ranging from 0.000km to 12.875km, Aq:" + std::to_string(slot) +
                     "\n\nNow:";
  EXPECT_TRUE(taltest::read_until(r.out, want, taltest::kEventBoundMs, &text)) << text;
  stop(&r);
}

} // namespace
