// Tests of the antenna export link client against a loopback test server:
// greeting, connect failures, the setup fetch, and the read loop that holds
// packets and sends the posted commands.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/ports.h"
#include "ant_link.h"
#include "tal/sockpkt.h"
#include "taltest/tree.h"

namespace {

// One-connection TCP server on 127.0.0.1 at a free port; the script runs in
// its own thread on the accepted socket, which is closed afterwards.
struct TestServer {
  int iListen = -1;
  uint16_t iPort = 0;
  std::thread thread;

  // The constructor returns with the port known and listening, so a client may connect before the
  // thread reaches accept. The script is copied into the thread, but what it captures by reference
  // must outlive the server.
  explicit TestServer(std::function<void(int)> script) {
    iListen = taltest::listen_loopback(&iPort);
    if (iListen < 0) ADD_FAILURE() << "test server: " << strerror(errno);
    thread = std::thread([this, script] {
      int c = accept(iListen, nullptr, nullptr);
      if (c < 0) return;
      script(c);
      close(c);
    });
  }
  ~TestServer() {
    // Wakes an accept that no client has answered, so the join cannot hang there. A script that is
    // already running must end by itself, mostly because the client closes. The descriptor is
    // closed after the join, so its number cannot be reused while the thread still holds it.
    shutdown(iListen, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    close(iListen);
  }
};

void sendPacket(int fd, const std::string &payload) {
  EXPECT_EQ(WriteSocketData1(fd, payload.data(), static_cast<int>(payload.size()), false), TAL_SUCCESS);
}

std::string readPacket(int fd) {
  int size = 0;
  // The buffer belongs to the caller and is freed below. A failed read gives an empty string, so
  // the comparison in the test fails and not the process.
  char *p = ReadSocketPacket(fd, &size, false, nullptr, taltest::kEventBoundMs, nullptr);
  std::string s = p ? std::string(p, static_cast<size_t>(size)) : std::string();
  free(p);
  return s;
}

int pendingBytes(int fd) {
  int n = 0;
  // Counts the unread bytes without taking them off the socket, packet headers included.
  ioctl(fd, FIONREAD, &n);
  return n;
}

class Link : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {ANT_SEGMENT_NAME, ANT_CLUSTER_NAME}; }
  void TearDown() override {
    iAntDetach();
    TreeTest::TearDown();
  }
  // The segment built without a pedestal link, then pointed at the server.
  void attach(uint16_t port, const char *host = "127.0.0.1") {
    ant_manual_setup s;
    lim_read_ant_manual_setup(nullptr, &s);   // defaults
    s.lAntAvailable = 1;
    s.iInterfaceType = ANT_IF_NONE;
    ASSERT_EQ(lim_write_ant_manual_setup(nullptr, &s), TAL_SUCCESS);
    auto *b = new bitemon_setup{};
    b->iunit_cnt = 1;
    b->units[0].iunit_length = 16;
    tal_status st = lim_write_bitemon_setup(nullptr, b);
    delete b;
    ASSERT_EQ(st, TAL_SUCCESS);
    ASSERT_EQ(iAntInitialize(ANT_PROG_GENERIC, 0), TAL_SUCCESS);
    ant_status_shm *seg = pAntStatus();
    // Both copies are changed after the attach, because the attach itself must run without a link.
    for (ant_manual_setup *m : {&seg->FileSetup, &seg->ActiveSetup}) {
      // Cleared first and copied one byte short, so the name ends in a NUL even if it fills the
      // field.
      memset(m->sPedExportHost, 0, sizeof m->sPedExportHost);
      strncpy(m->sPedExportHost, host, sizeof m->sPedExportHost - 1);
      m->iPedExportPortNum = port;
    }
  }
};

TEST_F(Link, AcceptedGreetingGivesAnOpenSocketWithNoDelay) {
  TestServer server([](int c) {
    // Length 4 takes in the NUL, which is part of an accepted greeting; the next test sends the
    // three letters without it and is refused.
    sendPacket(c, std::string("Ack", 4));
    char x;
    (void)read(c, &x, 1);   // until the client closes
  });
  attach(server.iPort);
  int fd = -1;
  ASSERT_EQ(iAntOpenSocket(&fd), TAL_SUCCESS);
  ASSERT_GE(fd, 0);
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
  EXPECT_NE(on, 0);
  // Needed before the server goes out of scope: its destructor joins a thread that sits in read
  // until this end closes.
  close(fd);
}

TEST_F(Link, GreetingsThatAreRefused) {
  struct Case { std::string greeting; bool send; tal_status want; };
  std::vector<Case> cases = {
      {std::string("Nak", 4), true, ANT_LINK_NAK},
      {"Ack", true, ANT_LINK_BAD_GREETING},            // no NUL: not accepted
      {std::string("Hello", 6), true, ANT_LINK_BAD_GREETING},
      {"", false, ANT_LINK_EMPTY},                     // closed without a word
      {"00000000", false, ANT_LINK_EMPTY},             // an empty packet, sent raw
  };
  attach(1);
  for (const Case &c : cases) {
    // Written by the server's thread and read after the inner block, where the destructor has
    // joined that thread, so the two accesses cannot overlap.
    bool closedByClient = false;
    {
      TestServer server([&](int s) {
        // A framed greeting goes through sendPacket. The eight zeros are written raw, since they
        // are themselves a packet header with length 0. With neither, the script returns and the
        // socket is closed at once.
        if (c.send) sendPacket(s, c.greeting);
        else if (!c.greeting.empty()) EXPECT_EQ(write(s, c.greeting.data(), c.greeting.size()), 8);
        else return;
        char x;
        closedByClient = read(s, &x, 1) == 0;   // the client closes its socket on failure
      });
      pAntActiveSetup()->iPedExportPortNum = server.iPort;
      int fd = -1;
      EXPECT_EQ(tal_status_code(iAntOpenSocket(&fd)), c.want) << c.greeting;
      EXPECT_EQ(fd, -1);
    }
    // The server that closes at once does not read, so it cannot see what the client does.
    if (c.send) {
      EXPECT_TRUE(closedByClient) << c.greeting;
    }
  }
}

TEST_F(Link, ConnectFailuresNameTheHost) {
  // A port nobody listens on: bound for a moment, then closed.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  // Port 0 in the bind lets the system choose a free port; this call finds out which. The socket
  // has not been set to listen, and once it is closed a connect to that port is refused.
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len), 0);
  close(probe);

  attach(ntohs(a.sin_port));
  int fd = -1;
  tal_status st = iAntOpenSocket(&fd);
  EXPECT_EQ(tal_status_code(st), ANT_LINK_REFUSED);
  char text[TAL_STATUS_TEXT_SIZE + 1];
  // No arguments are passed, yet the text must contain the host name, so the status has to lead to
  // it by itself.
  tal_status_text(st, 0, nullptr, text);
  EXPECT_NE(strstr(text, "127.0.0.1"), nullptr) << text;

  // An empty host name is refused by the resolver without asking the network.
  memset(pAntActiveSetup()->sPedExportHost, 0, sizeof pAntActiveSetup()->sPedExportHost);
  EXPECT_EQ(tal_status_code(iAntOpenSocket(&fd)), ANT_LINK_NO_HOST);
  pAntActiveSetup()->iPedExportPortNum = 70000;
  EXPECT_NE(iAntOpenSocket(&fd), TAL_SUCCESS);
  EXPECT_EQ(fd, -1);
}

// Reports as a program's hook makes them: the text looked up in the
// catalogue, then written to the program's log (here /dev/full, a log on a
// full file system, or /dev/null).
struct Reported {
  tal_status status;
  std::string text;
};
std::vector<Reported> gReported;
int gReportSink = -1;

// Both steps can fail and change errno: the lookup when there is no catalogue, the write when the
// sink is full. Code that read errno for the cause after making its report would therefore pick up
// the wrong one.
int sinkHook(tal_status status, uint32_t countWord, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(status, static_cast<uint16_t>(countWord & 0xFFFF), args, text);
  gReported.push_back({status, text});
  (void)!write(gReportSink, text, strlen(text));
  return 0;
}

TEST_F(Link, AResetBeforeTheGreetingIsTheLinksCauseWhateverItsReportDoes) {
  struct Case {
    const char *name;
    const char *sink;
    bool noCatalogue;
  };
  // Without the catalogue first: a text found once stays open in the process.
  const Case cases[] = {{"no catalogue", "/dev/null", true}, {"a full log", "/dev/full", false}};
  // Kept to put the variable back after each case, so the second case finds the catalogue again.
  const std::string nls = getenv("TAVO_NLS") ? getenv("TAVO_NLS") : "";
  attach(1);
  const tal_status reset = (TAL_FAC_BASE << 16) | (ECONNRESET + 49);   // errno 104: message 153
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.noCatalogue) setenv("TAVO_NLS", "/nonexistent/", 1);
    gReported.clear();
    gReportSink = open(c.sink, O_WRONLY);
    ASSERT_GE(gReportSink, 0);
    tal_status st;
    int fd = -1;
    {
      // Accepts, then resets the connection without a word.
      TestServer server([](int s) {
        // Lingering for zero seconds makes the close that follows the script send a reset in place
        // of an orderly end.
        linger hard{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      });
      pAntActiveSetup()->iPedExportPortNum = server.iPort;
      // The hook is in place for this one call, and the earlier one is put back whatever the
      // result.
      const tal_report_hook before = tal_get_report_hook();
      tal_set_report_hook(sinkHook);
      st = iAntOpenSocket(&fd);
      tal_set_report_hook(before);
    }
    close(gReportSink);
    setenv("TAVO_NLS", nls.c_str(), 1);
    EXPECT_EQ(fd, -1);
    // The reader said why it has no packet; the link says the same.
    const Reported *reader = nullptr;
    // Picks out the report made by the packet reader, known by the routine name in its text.
    for (const Reported &r : gReported)
      if (r.text.find("recvfrom1()") != std::string::npos) reader = &r;
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(tal_status_code(reader->status), reset) << reader->text;
    // A text with the bare message number proves that the catalogue was out of reach, so the case
    // tests what its name says.
    if (c.noCatalogue) {
      EXPECT_NE(reader->text.find("Message #"), std::string::npos) << "catalogue found: " << reader->text;
    }
    EXPECT_EQ(tal_status_code(st), reset);
    char text[TAL_STATUS_TEXT_SIZE + 1];
    // The code is the reader's, but the text names iAntOpenSocket(), so the status keeps the cause
    // and still says which routine failed.
    tal_status_text(st, 0, nullptr, text);
    EXPECT_NE(strstr(text, "iAntOpenSocket()"), nullptr) << text;
  }
}

// Setup-file text of the defaults with a few fields changed.
std::string remoteSetupText(const taltest::Tree &tree) {
  ant_manual_setup s;
  lim_read_ant_manual_setup(nullptr, &s);
  s.fazvelmax = 20.0f;
  s.ignd_hgt = 321;
  // This field and the three after it describe the other side's own link and angle source. They
  // are given values that must not reach the active setup.
  s.iInterfaceType = ANT_IF_NETWORK;
  strcpy(s.sPedExportHost, "elsewhere");
  s.iPedExportPortNum = 6000;
  s.iAngleSource = 2;
  EXPECT_EQ(lim_write_ant_manual_setup(nullptr, &s), TAL_SUCCESS);
  std::ifstream f(tree.config + "setup_ant.conf");
  std::stringstream text;
  text << f.rdbuf();
  return text.str();
}

// The order matters. The server captures text by reference before it is filled, and uses it after
// the request has arrived; the request is sent by ReadRemoteSetup, which runs after text is set.
TEST_F(Link, RemoteSetupReplacesActiveSetupButKeepsTheLocalLink) {
  std::string request;
  std::string text;
  TestServer server([&](int c) {
    sendPacket(c, std::string("Ack", 4));
    request = readPacket(c);
    sendPacket(c, "Ack " + text);
    char x;
    (void)read(c, &x, 1);
  });
  attach(server.iPort);
  // Writing the changed setup also overwrites the local file. Done before the attach, it would
  // make these values the local ones and the test would prove nothing.
  text = remoteSetupText(tree);   // written after the attach read the local file
  ASSERT_EQ(ReadRemoteSetup(), TAL_SUCCESS);
  EXPECT_EQ(request, std::string("Setup", 6));
  const ant_manual_setup *a = pAntActiveSetup();
  EXPECT_FLOAT_EQ(a->fazvelmax, 20.0f);
  EXPECT_EQ(a->ignd_hgt, 321);
  // Taken from the local setup although the reply said otherwise: the interface type, the host,
  // the port and the angle source. Otherwise a fetch would turn this program's link towards the
  // remote machine's own pedestal.
  EXPECT_EQ(a->iInterfaceType, ANT_IF_NONE);
  EXPECT_STREQ(a->sPedExportHost, "127.0.0.1");
  EXPECT_EQ(a->iPedExportPortNum, server.iPort);
  EXPECT_EQ(a->iAngleSource, pAntStatus()->FileSetup.iAngleSource);
}

TEST_F(Link, RefusedSetupLeavesActiveSetupAlone) {
  struct Case { std::string reply; tal_status want; };
  for (const Case &c : {Case{"Nak|busy", TAL_SOCKET_REFUSED}, Case{"What?", TAL_SOCKET_NO_ACK}}) {
    TestServer server([&](int s) {
      sendPacket(s, std::string("Ack", 4));
      readPacket(s);
      sendPacket(s, c.reply);
    });
    if (!pAntStatus()) attach(server.iPort);
    // Each pass has a new server on a new port, while the attach is made once, so the port is
    // renewed in both setups.
    pAntStatus()->FileSetup.iPedExportPortNum = pAntActiveSetup()->iPedExportPortNum = server.iPort;
    // Copied after the port is set, or that change would show up as a difference below.
    ant_manual_setup before = *pAntActiveSetup();
    tal_status st = ReadRemoteSetup();
    EXPECT_EQ(tal_status_code(st), c.want) << c.reply;
    EXPECT_EQ(memcmp(&before, pAntActiveSetup(), sizeof before), 0);
    // The refusal carries a reason after the bar, and it must reach the user's text. The other
    // reply is neither Ack nor Nak and has no reason to pass on.
    if (c.want == TAL_SOCKET_REFUSED) {
      char text[TAL_STATUS_TEXT_SIZE + 1];
      tal_status_text(st, 0, nullptr, text);
      EXPECT_NE(strstr(text, "busy"), nullptr) << text;
    }
  }
}

TEST_F(Link, HeldPacketIsHandedOutBeforeTheSocketIsReadAgain) {
  attach(1);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  sendPacket(sv[1], "ABCDEFGHIJKLMNOPQRSTUVWXY");   // 25 bytes
  uint8_t buf[32];
  EXPECT_EQ(iSocketReadAndKeepalive(sv[0], buf, 10), 10);
  EXPECT_EQ(memcmp(buf, "ABCDEFGHIJ", 10), 0);
  sendPacket(sv[1], "zzz");
  int waiting = pendingBytes(sv[0]);
  // Eight header bytes and the three of zzz. Nothing of the first packet is left, so the first
  // call took all 25 bytes off the socket although it handed out 10.
  EXPECT_EQ(waiting, 11);
  EXPECT_EQ(iSocketReadAndKeepalive(sv[0], buf, 10), 10);
  EXPECT_EQ(memcmp(buf, "KLMNOPQRST", 10), 0);
  // The last part is returned short and is not filled up from the next packet, so one call does
  // not mix bytes of two packets.
  EXPECT_EQ(iSocketReadAndKeepalive(sv[0], buf, 10), 5);
  EXPECT_EQ(memcmp(buf, "UVWXY", 5), 0);
  EXPECT_EQ(pendingBytes(sv[0]), waiting);
  EXPECT_EQ(iSocketReadAndKeepalive(sv[0], buf, 10), 3);
  // The socket is empty by now. A request for no bytes returns 0 at once and does not wait for
  // data.
  EXPECT_EQ(iSocketReadAndKeepalive(sv[0], buf, 0), 0);
  close(sv[0]);
  close(sv[1]);
}

TEST_F(Link, PostedCommandsGoOutWhileDataKeepsArriving) {
  attach(1);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Fifty packets are waiting before the first call, so the socket is not idle in this test. A
  // loop that sent commands when it had nothing to read would not get to them.
  for (int i = 0; i < 50; i++) sendPacket(sv[1], "pedestal bytes");
  // A raw angle packet marked as seen by the link is not sent back.
  const uint8_t angle[16] = {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
  antPostCommand(ANT_ANGLE_RECORD, angle, 16, ANT_SEEN_LINK);
  ASSERT_GT(AntSet("RADIATE 1"), 0);

  uint8_t buf[64];
  EXPECT_EQ(iSocketReadAndKeepalive(sv[0], buf, sizeof buf), 14);
  std::string sent = readPacket(sv[1]);
  // The command goes out as 0xF2, the length 9 of RADIATE 1, the nine characters and 0xFF, 12
  // bytes in all. It is the first packet to arrive, so the angle record posted before it was
  // passed over.
  EXPECT_EQ(sent, std::string("\xF2\x09RADIATE 1\xFF", 12));
  // Nothing new: the next calls only deliver data.
  EXPECT_EQ(iSocketReadAndKeepalive(sv[0], buf, sizeof buf), 14);
  EXPECT_EQ(pendingBytes(sv[1]), 0);
  close(sv[0]);
  close(sv[1]);
}

TEST_F(Link, BrokenLinkEndsTheProcess) {
  attach(1);
  struct Case { const char *name; std::string raw; };
  for (const Case &c : {Case{"hang-up", ""}, Case{"empty packet", "00000000"}}) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The read routine ends the process on a broken link, so it runs in a child and the parent
    // looks at the exit status.
    pid_t child = fork_child([&] {
      // The child inherits both ends. If it kept this one open, the parent's close would not count
      // as a hang-up and the read would wait on.
      close(sv[1]);
      uint8_t buf[16];
      iSocketReadAndKeepalive(sv[0], buf, sizeof buf);
      return 0;   // not reached
    });
    close(sv[0]);
    if (!c.raw.empty()) ASSERT_EQ(write(sv[1], c.raw.data(), c.raw.size()), 8);
    else close(sv[1]);
    int status = 0;
    ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status)) << c.name;
    EXPECT_TRUE(WIFEXITED(status)) << c.name;
    // Status 1 comes from the read routine; a 0 would mean that it had returned.
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.name;
    // For the empty packet this end stays open until the child has ended, so the exit is due to
    // the packet and not to a hang-up.
    if (!c.raw.empty()) close(sv[1]);
  }
}

} // namespace
