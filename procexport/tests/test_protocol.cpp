// The export protocol against a running ProcExport on loopback: greeting,
// refusal texts, the holder of the processor, compression and byte order.
#include <zlib.h>

#include <memory>

#include "pe_fixture.h"
#include "taltest/bounds.h"
#include "procexport/procexport.h"

namespace {

using namespace petest;
using Protocol = ExportTest;

// One connection carries the whole test, so the tables depend on their order: the first must run
// before OPEN and the second after it. The same unknown name shows this. ABCD| gets "Open for Info
// only" first and "Unrecognized command" later, so the check for the holder comes before the
// command is looked up.
TEST_F(Protocol, GreetingAndTheRefusalsOfBadRequests) {
  startServer({"-log:both"});
  Client c;
  ASSERT_TRUE(c.connectTo(port));
  EXPECT_EQ(c.packet(), GREETING);

  // Replies are compared whole, not by prefix. INF has three characters, one less than a command
  // name, and is refused for its length alone. Unknown keys and a key with no value in INFO are
  // acknowledged, not refused.
  struct Case {
    const char *request, *reply;
  } beforeOpen[] = {
      {"INF", "Nak|Command to short"},
      {"INFO", "Ack|"},
      {"INFO|ByteOrder=Sideways,Other=1,Bare", "Ack|"},
      {"STAT|", "Nak|Open for Info only"},
      {"ABCD|", "Nak|Open for Info only"},
      {"READ|20|", "Nak|Open for Info only"},
      {"TIME", "Nak|Time flag missing"},
      {"TIME|x|", "Nak|Time flag format"},
      {"TIME|-|", "Nak|Time flag format"},     // a sign is no digit
  };
  for (const Case &k : beforeOpen) EXPECT_EQ(c.ask(k.request), k.reply) << k.request;

  EXPECT_EQ(c.ask("OPEN|"), "Ack|");
  EXPECT_EQ(c.ask("OPEN|"), "Ack|") << "a holder may OPEN again";
  // The last three requests are good ones and show that the refusals above them left the session
  // usable. No words were queued, so RDAV answers with a bare Ack| and no data.
  Case afterOpen[] = {
      {"ABCD|", "Nak|Unrecognized command"},
      {"RDAV", "Nak|Rdav size missing"},
      {"RDAV|", "Nak|Rdav size error"},
      {"RDAV|0|2|", "Nak|Rdav size error"},
      {"RDAV|8|", "Nak|Rdav size error"},
      {"RDAV|8|0|", "Nak|Rdav size error"},    // a chunk must be positive too
      {"RDAV|-8|2|", "Nak|Rdav size error"},   // negative numbers are not positive
      {"RDAV|8|-2|", "Nak|Rdav size error"},
      {"READ", "Nak|Read size missing"},
      {"READ|0|", "Nak|Read zero size"},
      {"READ|-2|", "Nak|Read zero size"},
      {"READ|abc", "Nak|Read zero size"},
      {"READ|99999999|", "Nak|Read size too large"},
      {"RKFF", "Nak|RKFF operation missing"},
      {"RKFF|0|", "Nak|RKFF invalid operation"},
      {"RKFF|-3|", "Nak|RKFF invalid operation"},
      {"RKFF|3|", "Ack|"},
      {"STAT|", "Ack|0"},
      {"RDAV|8|2|", "Ack|"},
  };
  for (const Case &k : afterOpen) EXPECT_EQ(c.ask(k.request), k.reply) << k.request;

  // Setup texts: the server's processor setup and a time record.
  std::string setu = c.ask("SETU|");
  // This must be an ASSERT: the parser below is given the text from offset 4 and size() - 4 as its
  // length, which would be negative for a shorter reply.
  ASSERT_EQ(setu.substr(0, 4), "Ack|");
  dsp_manual_setup s{};
  ASSERT_EQ(DspSetupFromText(setu.data() + 4, static_cast<int>(setu.size() - 4), "dsp_manual_setup", &s),
            TAL_SUCCESS);
  EXPECT_EQ(s.itype, 8);
  EXPECT_EQ(s.interface, DSP_KIND_FIFO);
  std::string t = c.ask("TIME|1|");
  ASSERT_EQ(t.substr(0, 4), "Ack|");
  full_time_spec ft{};
  ASSERT_EQ(DspSetupFromText(t.data() + 4, static_cast<int>(t.size() - 4), "full_time_spec", &ft), TAL_SUCCESS);
  // The server's clock reading and this one are taken at different moments, hence a tolerance of
  // five seconds instead of equality.
  EXPECT_NEAR(static_cast<double>(ft.tv_sec), static_cast<double>(time(nullptr)), 5.0);

  // No temporary setup file is left behind.
  EXPECT_EQ(readFile(temp + "."), "");
}

// Two greeted clients compete for the processor. The refused OPEN must leave b connected but
// limited to information, and the same connection must succeed once a has gone.
TEST_F(Protocol, OneHolderAtATimeAndTheReaperFreesTheProcessor) {
  startServer({"-log:both"});
  Client a, b;
  ASSERT_TRUE(a.connectTo(port));
  ASSERT_EQ(a.packet(), GREETING);
  ASSERT_TRUE(b.connectTo(port));
  ASSERT_EQ(b.packet(), GREETING) << "the current protocol greets every client";
  ASSERT_EQ(a.ask("OPEN|"), "Ack|");
  EXPECT_EQ(b.ask("OPEN|"), "Nak|" + statusText(DSP_HELD_ELSEWHERE));
  EXPECT_EQ(b.ask("STAT|"), "Nak|Open for Info only");
  a.closeIt();
  // Closing the socket does not end the server's session at once, so b may OPEN only after the log
  // reports the end; without the wait it could still be refused. The figure is no count of the
  // clients left: the session limit test waits for Active:0 while fifteen others are still
  // connected.
  ASSERT_TRUE(logHas("Active:1\n", taltest::kEventBoundMs)) << log();
  EXPECT_NE(log().find("Disconnecting pid="), std::string::npos);
  EXPECT_EQ(b.ask("OPEN|"), "Ack|");
  EXPECT_EQ(b.ask("STAT|"), "Ack|0");
}

// With -803 the processor is taken on connecting: a gets a status without ever sending OPEN. A
// second client therefore has no information-only state to fall back on and receives the refusal
// in place of the greeting.
TEST_F(Protocol, OldProtocolAnswersASecondClientBusyAndCloses) {
  startServer({"-log:both", "-803"});
  Client a, b, c;
  ASSERT_TRUE(a.connectTo(port));
  ASSERT_EQ(a.packet(), GREETING);
  EXPECT_EQ(a.ask("STAT|"), "Ack|0") << "held from the start";
  ASSERT_TRUE(b.connectTo(port));
  EXPECT_EQ(b.packet(), "Nak|Busy");
  EXPECT_TRUE(b.closedByPeer(10000));
  a.closeIt();
  ASSERT_TRUE(logHas("Active:1\n", taltest::kEventBoundMs)) << log();
  ASSERT_TRUE(c.connectTo(port));
  EXPECT_EQ(c.packet(), GREETING);
  EXPECT_EQ(c.ask("STAT|"), "Ack|0");
}

// The port is reduced to 16 bits before it is checked and printed: 70000 - 65536 = 4464, which is
// the number in the second message. Bad ports are reported on standard output, the option list on
// standard error, and both exit with 1.
TEST_F(Protocol, PortOptionsAndUsage) {
  struct Case {
    std::string arg, out;
  } cases[] = {{"-port:5000", "Port number 5000 invalid.\n"}, {"-port:70000", "Port number 4464 invalid.\n"}};
  for (const Case &k : cases) {
    taltest::ToolRun r = taltest::tool_run(&tree, "ProcExport", {k.arg}, taltest::kEventBoundMs);
    EXPECT_EQ(r.code(), 1) << k.arg;
    EXPECT_EQ(r.out, k.out) << k.arg;
  }
  taltest::ToolRun r = taltest::tool_run(&tree, "ProcExport", {"-?"}, taltest::kEventBoundMs);
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("ProcExport options:\n"), std::string::npos);
  EXPECT_NE(r.err.find("  -port:<number> -- Specify listen port (default 30740)\n"), std::string::npos);
}

// The same 101 words are read with compression off, on, off and on again, within one session. INFO
// is accepted after OPEN too and takes effect on the next READ. Words are queued with answer()
// before every READ, since a read uses them up.
TEST_F(Protocol, ReadsAboveTheThresholdComeCompressed) {
  startServer({"-log:both"});
  Client c;
  ASSERT_TRUE(c.connectTo(port));
  ASSERT_EQ(c.packet(), GREETING);
  Words w(101);
  // For i = 8 this gives 0x0101 * 1 + 8 = 0x0109. Declaring LittleEndian lets the tests below
  // compare the reply with this array by memcmp on a little-endian host.
  for (size_t i = 0; i < w.size(); i++) w[i] = static_cast<uint16_t>(0x0101 * (i % 7) + i);
  // Declared off (0 means no): 101 words come plain.
  ASSERT_EQ(c.ask("INFO|ByteOrder=LittleEndian,WillCompress=0"), "Ack|");
  ASSERT_EQ(c.ask("OPEN|"), "Ack|");
  answer(w);
  std::string off = c.ask("READ|202|");
  ASSERT_EQ(off.substr(0, 4), "Ack|") << "WillCompress=0";
  ASSERT_EQ(off.size(), 206u);
  EXPECT_EQ(memcmp(off.data() + 4, w.data(), 202), 0);

  ASSERT_EQ(c.ask("INFO|ByteOrder=LittleEndian,WillCompress=1"), "Ack|");
  // The boundary case: 100 words are 200 bytes, so a plain reply has 4 + 200 = 204. One word more,
  // 202 bytes, is the smallest read that comes compressed.
  answer(Words(w.begin(), w.begin() + 100));
  std::string plain = c.ask("READ|200|");
  ASSERT_EQ(plain.substr(0, 4), "Ack|") << "100 words is not more than 100";
  ASSERT_EQ(plain.size(), 204u);
  EXPECT_EQ(memcmp(plain.data() + 4, w.data(), 200), 0);

  answer(w);
  std::string z = c.ask("READ|202|");
  ASSERT_EQ(z.substr(0, 4), "AkC|");
  std::vector<uint8_t> out(1000);
  // uncompress takes the buffer's capacity in len and returns the unpacked size there, so it must
  // be set before the call. Everything after the four characters AkC| is one zlib stream.
  uLongf len = out.size();
  ASSERT_EQ(uncompress(out.data(), &len, reinterpret_cast<const Bytef *>(z.data() + 4), z.size() - 4), Z_OK);
  ASSERT_EQ(len, 202u);
  EXPECT_EQ(memcmp(out.data(), w.data(), 202), 0);

  // Off again; any non-zero number, a negative one too, means yes.
  ASSERT_EQ(c.ask("INFO|WillCompress=0"), "Ack|");
  answer(w);
  EXPECT_EQ(c.ask("READ|202|").substr(0, 4), "Ack|") << "WillCompress=0 after 1";
  ASSERT_EQ(c.ask("INFO|WillCompress=-1"), "Ack|");
  answer(w);
  EXPECT_EQ(c.ask("READ|202|").substr(0, 4), "AkC|") << "WillCompress=-1";
}

// The words have two different bytes, so a missing or a doubled swap shows. Strings with binary
// bytes are given an explicit length: 10 is five characters of WRIT| and five data bytes, 6 is
// Ack| and one word.
TEST_F(Protocol, BigEndianClientsWordsAreSwappedBothWays) {
  startServer({"-log:both"});
  Client c;
  ASSERT_TRUE(c.connectTo(port));
  ASSERT_EQ(c.packet(), GREETING);
  ASSERT_EQ(c.ask("INFO|ByteOrder=BigEndian"), "Ack|");
  ASSERT_EQ(c.ask("OPEN|"), "Ack|");
  // The word 0x1234 goes out as the bytes 0x12, 0x34 (an odd last byte is dropped).
  ASSERT_EQ(c.ask(std::string("WRIT|\x12\x34\xAB\xCD\x77", 10)), "Ack|");
  EXPECT_EQ(sent(2), (Words{0x1234, 0xABCD}));
  answer({0xABCD});
  EXPECT_EQ(c.ask("READ|2|"), std::string("Ack|\xAB\xCD", 6));
  // Back to little-endian: an unknown value leaves it big-endian.
  ASSERT_EQ(c.ask("INFO|ByteOrder=Middle"), "Ack|");
  answer({0x0102});
  EXPECT_EQ(c.ask("READ|2|"), std::string("Ack|\x01\x02", 6));
  ASSERT_EQ(c.ask("INFO|ByteOrder=LittleEndian"), "Ack|");
  answer({0x0102});
  EXPECT_EQ(c.ask("READ|2|"), std::string("Ack|\x02\x01", 6));
}

// Both clients write to the socket directly, because ask() would put a correct length in front.
// The prefix is eight digits; the 13 bytes are that prefix and WRIT|. The promised data never
// follows, so the refusal has to come from the prefix alone.
TEST_F(Protocol, OversizedPacketsAreRefusedBeforeAnythingIsAllocated) {
  startServer({"-log:both"});
  Client c;
  ASSERT_TRUE(c.connectTo(port));
  ASSERT_EQ(c.packet(), GREETING);
  ASSERT_EQ(::send(c.fd, "99999999WRIT|", 13, MSG_NOSIGNAL), 13);
  EXPECT_EQ(c.packet(), "Nak|Packet too large");
  EXPECT_TRUE(c.closedByPeer(10000));
  // A length prefix that is not a positive number ends the connection.
  Client d;
  ASSERT_TRUE(d.connectTo(port));
  ASSERT_EQ(d.packet(), GREETING);
  // MSG_NOSIGNAL makes a send on a closed connection fail with an error; otherwise SIGPIPE would
  // end the whole test program. Here the server closes without any reply text.
  ASSERT_EQ(::send(d.fd, "00000000", 8, MSG_NOSIGNAL), 8);
  EXPECT_TRUE(d.closedByPeer(10000));
}

} // namespace

namespace {

using namespace petest;
using Sessions = ExportTest;

// Each greeting is read before the next connection is made, so all the sessions are known to be
// served when the extra client arrives.
TEST_F(Sessions, ClientsBeyondTheSessionLimitAreRefused) {
  startServer({"-log:both"});
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < PE_MAX_SESSIONS; i++) {
    held.push_back(std::make_unique<Client>());
    ASSERT_TRUE(held.back()->connectTo(port));
    ASSERT_EQ(held.back()->packet(), GREETING) << i;
  }
  Client extra;
  ASSERT_TRUE(extra.connectTo(port));
  EXPECT_EQ(extra.packet(), "Nak|Too many connections");
  EXPECT_TRUE(extra.closedByPeer(10000));
  // A session that ends makes room again.
  held.front()->closeIt();
  // Room is made only when the server has noticed the end of the session. Connecting earlier could
  // meet the full limit again.
  ASSERT_TRUE(logHas("Active:0\n", taltest::kEventBoundMs)) << log();
  Client next;
  ASSERT_TRUE(next.connectTo(port));
  EXPECT_EQ(next.packet(), GREETING);
}

} // namespace

namespace {

using namespace petest;
using Robustness = ExportTest;

// Random arguments after every command name: each request gets exactly one
// reply of the three forms and the server keeps serving.
TEST_F(Robustness, RandomRequestsGetOneReplyEach) {
  startServer({"-log:both"});
  Client c;
  ASSERT_TRUE(c.connectTo(port));
  ASSERT_EQ(c.packet(), GREETING);
  uint32_t seed = 12345;
  auto next = [&seed]() {
    // A fixed seed gives the same requests on every run, so a failure can be repeated. Unsigned
    // overflow wraps by definition, and the result is bits 16 to 30, a number from 0 to 32767. The
    // first draw is 21468, and 21468 % 12 = 0 picks INFO.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  auto randomArgs = [&]() {
    std::string a;
    const int n = static_cast<int>(next() % 40);
    for (int i = 0; i < n; i++) {
      // The pool holds digits, separators, letters of the INFO keys and two unprintable bytes. The
      // - 1 keeps the array's terminating zero from being drawn.
      const char pool[] = "0123456789|=,-+ ByteOrderWillCompressBigEndian\x01\xff";
      a.push_back(pool[next() % (sizeof pool - 1)]);
    }
    return a;
  };
  // Before OPEN every command is safe to try; after it, READ and WRIT would
  // wait for or fill the processor, so they are left out.
  const char *before[] = {"INFO", "OPEN", "SETU", "RCAL", "TIME", "RDAV", "READ", "WRIT", "STAT", "RKFF", "WCAL", "XYZW"};
  const char *after[] = {"INFO", "SETU", "RCAL", "TIME", "RDAV", "STAT", "RKFF", "XYZW", "WCAL"};
  for (int phase = 0; phase < 2; phase++) {
    for (int i = 0; i < 150; i++) {
      std::string req = phase == 0 ? before[next() % std::size(before)] : after[next() % std::size(after)];
      // An OPEN here would make this client the holder, and later READ and WRIT requests would
      // reach the processor. The skipped turn still counts towards the 150.
      if (phase == 0 && req == "OPEN") continue;
      const int shape = static_cast<int>(next() % 4);
      if (shape == 1) req += "|";
      if (shape >= 2) req += "|" + randomArgs();
      // About one request in ten is cut to 0 to 3 characters, shorter than any command name. An
      // empty one becomes "I", because a packet of length zero ends the connection instead of
      // getting a reply.
      if (next() % 10 == 0) req = req.substr(0, next() % 4);
      if (req.empty()) req = "I";
      std::string r = c.ask(req);
      const std::string head = r.substr(0, 4);
      EXPECT_TRUE(head == "Ack|" || head == "AkC|" || head == "Nak|") << "request '" << req << "' reply '" << r << "'";
      if (phase == 0 && head == "Ack|" && req.rfind("RDAV", 0) == 0) ADD_FAILURE() << "I/O before OPEN: " << req;
    }
    if (phase == 0) {
      ASSERT_EQ(c.ask("OPEN|"), "Ack|");
    }
  }
  // A right answer here shows that requests and replies never got out of step: a surplus reply
  // would be read in place of this one.
  EXPECT_EQ(c.ask("STAT|"), "Ack|0");
}

} // namespace
