// Socket packets over loopback TCP between processes: split headers and
// payloads, replies, time-outs, the length cap, short sends and trace lines.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "tal/sockpkt.h"
#include "taltest/tree.h"

namespace {

// Drives the packet writers and readers against each other, or against hand-made bytes, over a
// real loopback TCP connection. The fixture connects a new pair of sockets for each test: client_
// is the sending end and server_ the receiving one. On the wire a packet is eight characters of
// decimal length, then the payload. What the library reports goes through the hook into g_reports,
// which is emptied in SetUp and again inside tests that count reports step by step. Where a second
// process is needed, a forked child sends and gives its verdict as an exit code, because its
// memory, g_reports included, is its own copy.
struct Report {
  tal_status status;
  std::string text;   // the first argument word when it is a text
};
std::vector<Report> g_reports;

// The text is copied into a std::string, so an entry does not depend on the argument's pointer
// after the hook returns. A first argument that is no text is stored as "".
int capture(tal_status st, uint32_t, const tal_arg args[4]) {
  g_reports.push_back({st, args[0].kind == tal_arg::TEXT ? args[0].s : ""});
  return 0;
}

class SockPkt : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    g_reports.clear();
    tal_set_report_hook(capture);
    // A listener on a free loopback port, and a connected pair through it.
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one; getsockname below reads back which, and
    // connectLoopback needs it in port_.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    // One thread can connect first and accept afterwards: the kernel completes the connection in
    // the listen queue.
    client_ = connectLoopback();
    ASSERT_GE(client_, 0);
    server_ = accept(listener_, nullptr, nullptr);
    ASSERT_GE(server_, 0);
  }
  void TearDown() override {
    tal_set_report_hook(nullptr);
    // A test that closes an end itself must set the member to -1, or the descriptor is closed
    // twice here. The same -1 covers a SetUp that stopped half way.
    for (int fd : {client_, server_, listener_})
      if (fd >= 0) close(fd);
    TreeTest::TearDown();
  }
  int connectLoopback() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(s);
      return -1;
    }
    return s;
  }
  // A child that writes the pieces to the client end with a pause between them, then closes.
  pid_t sendPieces(const std::vector<std::string> &pieces, int pauseMs) {
    // The child works on an inherited copy of client_, and the parent keeps its own open. The
    // child's exit therefore does not end the stream; server_ sees the end only once the parent
    // has closed client_ too.
    return fork_child([=, this] {
      for (const std::string &p : pieces) {
        // MSG_NOSIGNAL turns a vanished peer into a failed send, so the child ends with code 2 and
        // not by SIGPIPE. A short send counts as failure as well.
        if (send(client_, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) return 2;
        usleep(static_cast<useconds_t>(pauseMs) * 1000);   // the gap is the point of the test
      }
      return 0;
    });
  }
  void expectChildOk(pid_t pid) {
    int status = -1;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string readPacket(int timeoutMs, bool *timedOut = nullptr, int cap = TAL_SOCKET_PACKET_CAP,
                         bool trace = false) {
    // The start values are ones that a read without a packet must not leave behind: size and peer
    // have to come back as 0, which proves that the reader wrote them. The time-out mark starts as
    // true for the same reason.
    int size = -1;
    uint32_t peer = 7;
    bool to = true;
    char *p = ReadSocketPacket(server_, &size, trace, &peer, timeoutMs, &to, cap);
    if (timedOut) *timedOut = to;
    if (!p) {
      EXPECT_EQ(size, 0);
      EXPECT_EQ(peer, 0u);
      return "<none>";
    }
    std::string s(p, static_cast<size_t>(size));
    // The packet is a heap block that belongs to the caller, so it is released here after the
    // copy.
    free(p);
    return s;
  }
  int listener_ = -1, client_ = -1, server_ = -1, port_ = 0;
};

TEST_F(SockPkt, PacketSentInPiecesWithPausesArrivesWhole) {
  // The payload has 28 characters, so the header is "00000028" and the pieces are "000", "0002",
  // "8An", "gle 123.45" and ", elevation 0.50". One piece thus holds the end of the header and the
  // start of the payload. The second packet has its pause between header and payload.
  const std::string payload = "Angle 123.45, elevation 0.50";
  char header[9];
  snprintf(header, sizeof header, "%08zu", payload.size());
  std::string h(header);
  pid_t child = sendPieces({h.substr(0, 3), h.substr(3, 4), h.substr(7) + payload.substr(0, 2),
                            payload.substr(2, 10), payload.substr(12), "00000003", "xyz"},
                           30);
  EXPECT_EQ(readPacket(0), payload);   // no time limit
  bool timedOut = true;
  EXPECT_EQ(readPacket(5000, &timedOut), "xyz");
  EXPECT_FALSE(timedOut);
  expectChildOk(child);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(SockPkt, WriteSocketStringSendsTextAndTerminator) {
  ASSERT_EQ(WriteSocketString(client_, "Ack", false), TAL_SUCCESS);
  char wire[12];
  // The length counts the terminator: 3 + 1 = 4, and with the 8 header characters 12 bytes.
  // MSG_WAITALL keeps recv from returning with only part of them.
  ASSERT_EQ(recv(server_, wire, sizeof wire, MSG_WAITALL), 12);
  EXPECT_EQ(std::string(wire, 12), std::string("00000004Ack\0", 12));
  EXPECT_EQ(ParseSocketAck(wire + 8, 4), TAL_SUCCESS);
}

TEST_F(SockPkt, WriteSocketData2JoinsItsParts) {
  ASSERT_EQ(WriteSocketData2(client_, "head|", 5, "tail", 4, false), TAL_SUCCESS);
  // One header covers both parts, with the summed length 5 + 4 = 9; the reader cannot tell where
  // they were joined.
  EXPECT_EQ(readPacket(2000), "head|tail");
}

// "Ack" at the start is enough for success, whatever follows. A refusal needs the bar: "Nak|" and
// a text, while a bare "Nak" counts as no answer. The refusal text ends at a zero byte, keeps
// later bars and loses unprintable characters. The case without an expected text is the one of 100
// letters, of which 79 are kept.
TEST_F(SockPkt, RepliesAreJudged) {
  struct Case {
    std::string payload;
    tal_status code;
    const char *text;   // the attached refusal text
  } cases[] = {
      {std::string("Ack\0", 4), TAL_SUCCESS, nullptr},
      {"Ack, and more", TAL_SUCCESS, nullptr},
      {"Nak|Processor busy", TAL_SOCKET_REFUSED, "Processor busy"},
      {std::string("Nak|Processor busy\0junk", 23), TAL_SOCKET_REFUSED, "Processor busy"},
      {"Nak|a|b", TAL_SOCKET_REFUSED, "a|b"},
      {"Nak|tab\there", TAL_SOCKET_REFUSED, "tabhere"},
      {"Nak|" + std::string(100, 'x'), TAL_SOCKET_REFUSED, nullptr},
      {"Nak", TAL_SOCKET_NO_ACK, nullptr},
      {"Ac", TAL_SOCKET_NO_ACK, nullptr},
      {"A|", TAL_SOCKET_NO_ACK, nullptr},
      {"Hello there", TAL_SOCKET_NO_ACK, nullptr},
  };
  for (const Case &c : cases) {
    tal_status st = ParseSocketAck(c.payload.data(), static_cast<int>(c.payload.size()));
    EXPECT_EQ(tal_status_code(st), c.code) << c.payload;
    tal_status_record r{};
    if (c.code == TAL_SOCKET_REFUSED) {
      // Bits 11 to 15 of a status hold its record number plus one, 0 meaning no record. For
      // example 0x650840 gives 1, hence record 0.
      ASSERT_TRUE(tal_status_record_get(((st >> 11) & 0x1F) - 1, &r));
      if (c.text) EXPECT_STREQ(r.text, c.text);
      else EXPECT_EQ(std::string(r.text), std::string(79, 'x'));
    }
  }
  EXPECT_EQ(ParseSocketAck(nullptr, 10), TAL_SOCKET_NO_ACK);
}

TEST_F(SockPkt, ReadSocketAckFromAnotherProcess) {
  // The three replies may already be queued together when the parent reads, so each read must take
  // exactly one packet and leave the rest.
  pid_t child = fork_child([this] {
    if (WriteSocketString(client_, "Ack", false) != TAL_SUCCESS) return 2;
    if (WriteSocketString(client_, "Nak|Processor busy", false) != TAL_SUCCESS) return 3;
    if (WriteSocketString(client_, "Nak", false) != TAL_SUCCESS) return 4;
    return 0;
  });
  EXPECT_EQ(ReadSocketAck(server_, false, 5000), TAL_SUCCESS);
  tal_status st = ReadSocketAck(server_, false, taltest::kEventBoundMs);
  // The status also carries the number of its text record, so it is compared only after
  // tal_status_code has removed that.
  EXPECT_EQ(tal_status_code(st), 0x650040);
  char text[TAL_STATUS_TEXT_SIZE];
  EXPECT_STREQ(tal_status_text(st, 0, nullptr, text), "Request refused by the peer <Processor busy>");
  EXPECT_EQ(ReadSocketAck(server_, false, 5000), TAL_SOCKET_NO_ACK);
  expectChildOk(child);
  // The child has ended, so this closes the last copy of the sending end and the next read meets
  // the end of the stream.
  close(client_);
  client_ = -1;
  EXPECT_EQ(ReadSocketAck(server_, false, 5000), TAL_SOCKET_NO_ACK);   // end of stream
}

TEST_F(SockPkt, TimeOutsReturnTheMark) {
  bool timedOut = false;
  EXPECT_EQ(readPacket(200, &timedOut), "<none>");
  EXPECT_TRUE(timedOut);
  // For the caller of ReadSocketAck a time-out looks the same as an unusable reply.
  EXPECT_EQ(ReadSocketAck(server_, false, 100), TAL_SOCKET_NO_ACK);

  // A payload that stops half way times out too, and nothing is returned.
  ASSERT_EQ(send(client_, "00000010abcde", 13, 0), 13);
  timedOut = false;
  EXPECT_EQ(readPacket(200, &timedOut), "<none>");
  EXPECT_TRUE(timedOut);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(SockPkt, BadHeadersAreRefused) {
  struct Case {
    std::string wire;
    const char *trace;   // the trace line, or null
    std::string next;    // what the next read returns
  } cases[] = {
      {"00000000", "Read1 Invalid size 0.\n", "<none>"},
      {"-0000005", "Read1 Invalid size -5.\n", "<none>"},
      {"abcdefgh", "Read1 Size parse 'abcdefgh'.\n", "<none>"},
      {"0000001aZ", nullptr, "Z"},   // digits stop at the letter
      {"   +0002hi", nullptr, "hi"},   // blanks and a sign accepted
  };
  for (const Case &c : cases) {
    g_reports.clear();
    ASSERT_EQ(send(client_, c.wire.data(), c.wire.size(), 0), static_cast<ssize_t>(c.wire.size()));
    // All cases share one connection, so each must use up its bytes exactly, or the next header
    // would be read out of step. The accepted headers are read as lengths 1 and 2.
    EXPECT_EQ(readPacket(2000, nullptr, TAL_SOCKET_PACKET_CAP, true).substr(0, c.next.size()), c.next)
        << c.wire;
    if (c.trace) {
      ASSERT_EQ(g_reports.size(), 1u) << c.wire;
      EXPECT_EQ(g_reports[0].status, TAL_SOCKET_TRACE);
      EXPECT_EQ(g_reports[0].text, c.trace);
    }
  }
  // Without trace a refused header is silent.
  g_reports.clear();
  ASSERT_EQ(send(client_, "00000000", 8, 0), 8);
  EXPECT_EQ(readPacket(2000), "<none>");
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(SockPkt, LengthOverTheCapIsRefusedWithoutAllocating) {
  // Only a header is sent, so the refusal must come from the announced length alone. It is
  // reported although trace is off, unlike the malformed headers.
  ASSERT_EQ(send(client_, "99999999", 8, 0), 8);
  EXPECT_EQ(readPacket(2000), "<none>");
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(tal_status_code(g_reports[0].status), 0x6B008B);   // EMSGSIZE

  std::string hundred(100, 'h');
  ASSERT_EQ(WriteSocketData1(client_, hundred.data(), 100, false), TAL_SUCCESS);
  // The cap is inclusive: 100 bytes pass a cap of 100 and are refused at 99.
  EXPECT_EQ(readPacket(2000, nullptr, 100), hundred);
  ASSERT_EQ(WriteSocketData1(client_, hundred.data(), 100, false), TAL_SUCCESS);
  g_reports.clear();
  EXPECT_EQ(readPacket(2000, nullptr, 99), "<none>");
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(tal_status_code(g_reports[0].status), 0x6B008B);
}

TEST_F(SockPkt, PeerClosingInsideThePayload) {
  pid_t child = sendPieces({"00000100", "only part of it"}, 0);
  // Waiting first makes sure that all bytes are sent before the close: the stream then ends after
  // 15 of the 100 announced.
  expectChildOk(child);
  close(client_);
  client_ = -1;
  // The caller learns why there is no packet from errno, as after any failed receive.
  int size = -1;
  // An orderly end of stream does not set errno by itself, so ECONNRESET here has to come from the
  // reader. The value is saved right after the call, before the checks can change it.
  errno = 0;
  char *p = ReadSocketPacket(server_, &size, false, nullptr, 2000, nullptr);
  const int err = errno;
  EXPECT_EQ(p, nullptr);
  free(p);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(err, ECONNRESET) << strerror(err);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(tal_status_code(g_reports[0].status), 0x6B0099);   // ECONNRESET
  char text[TAL_STATUS_TEXT_SIZE];
  EXPECT_NE(std::string(tal_status_text(g_reports[0].status, 0, nullptr, text)).find("<recvfrom2()>"),
            std::string::npos);
}

TEST_F(SockPkt, FailedPollIsReportedOnce) {
  // A whole packet is already waiting, so neither a lack of data nor a time-out can explain the
  // failure.
  ASSERT_EQ(send(client_, "00000002hi", 10, 0), 10);
  // The limit is set in a child because it holds for the whole process. Exit codes 2 to 6 tell
  // which step went wrong.
  pid_t child = fork_child([this] {
    // With no descriptors allowed poll fails (EINVAL); the open socket still works.
    rlimit none{0, 0};
    if (setrlimit(RLIMIT_NOFILE, &none) != 0) return 2;
    g_reports.clear();
    int size = -1;
    bool timedOut = true;
    char *p = ReadSocketPacket(server_, &size, false, nullptr, 1000, &timedOut);
    // A failed poll is not a time-out: the flag starts as true and must come back false.
    if (p || size != 0 || timedOut) return 3;
    if (g_reports.size() != 1) return 4;
    if (tal_status_code(g_reports[0].status) != 0x6B0079) return 5;   // EINVAL
    char text[TAL_STATUS_TEXT_SIZE];
    if (std::string(tal_status_text(g_reports[0].status, 0, nullptr, text)).find("<poll1()>") == std::string::npos)
      return 6;
    return 0;
  });
  expectChildOk(child);
}

TEST_F(SockPkt, ShortSendsAreContinuedUntilThePacketIsOut) {
  constexpr int kSize = 2 << 20;
  std::string big(kSize, '\0');
  // The first term repeats every 256 bytes; adding i >> 9 changes the pattern every 512, so a
  // block that is lost, doubled or misplaced shows up.
  for (int i = 0; i < kSize; ++i) big[static_cast<size_t>(i)] = static_cast<char>(i * 131 + (i >> 9));
  pid_t child = fork_child([&, this] {
    // A small, non-blocking send buffer: every send takes only part of the data.
    int small = 4096;
    setsockopt(client_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(client_, F_SETFL, fcntl(client_, F_GETFL) | O_NONBLOCK);
    // The split after 1000 bytes makes the writer carry on across the border of the two parts,
    // while the parent drains the other end.
    tal_status st = WriteSocketData2(client_, big.data(), 1000, big.data() + 1000, kSize - 1000, false);
    return st == TAL_SUCCESS ? 0 : 2;
  });
  // Compared as a bool, so that a failure does not print two strings of 2 MiB.
  EXPECT_EQ(readPacket(5000) == big, true);
  expectChildOk(child);
}

TEST_F(SockPkt, ClosedPeerGivesAStatusNotASignal) {
  // Closed before the fork, so the child holds no copy that would keep the receiving end open.
  close(server_);
  server_ = -1;
  pid_t child = fork_child([this] {
    char block[4096] = {};
    // The first sends can succeed, since the closed peer is noticed only when its reset arrives;
    // hence up to 1000 blocks. A SIGPIPE would end the child by signal and fail expectChildOk.
    for (int i = 0; i < 1000; ++i) {
      tal_status st = WriteSocketData1(client_, block, sizeof block, false);
      if (st == TAL_SUCCESS) continue;
      st = tal_status_code(st);
      return st == 0x6B0083 || st == 0x6B0099 ? 0 : 3;   // EPIPE or ECONNRESET
    }
    return 4;
  });
  expectChildOk(child);
}

TEST_F(SockPkt, WritersRefuseLengthsTheHeaderCannotCarry) {
  char byte = 'b';
  EXPECT_EQ(tal_status_code(WriteSocketData1(client_, &byte, 0, false)), 0x6B0079);   // EINVAL
  EXPECT_EQ(tal_status_code(WriteSocketData1(client_, &byte, -4, false)), 0x6B0079);
  EXPECT_EQ(tal_status_code(WriteSocketData2(client_, &byte, 0, &byte, 0, false)), 0x6B0079);
  // Eight digits reach 99,999,999, so this nine-digit length is refused. The buffer is a single
  // byte: the refusal must come before any data is read from it.
  EXPECT_EQ(tal_status_code(WriteSocketData1(client_, &byte, 100000000, false)), 0x6B008B);
  ASSERT_EQ(WriteSocketData1(client_, &byte, 1, false), TAL_SUCCESS);
  EXPECT_EQ(readPacket(2000), "b");   // nothing of the refused packets went out
}

TEST_F(SockPkt, TraceLines) {
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += static_cast<char>('A' + i % 26);
  seventy[3] = '\n';
  ASSERT_EQ(WriteSocketData1(client_, seventy.data(), 70, true), TAL_SUCCESS);
  // A trace line shows at most the first 50 bytes, with a dot for each unprintable one, here the
  // newline at index 3. The count before it is still the full 70.
  std::string shown = seventy.substr(0, 50);
  shown[3] = '.';
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].status, TAL_SOCKET_TRACE);
  EXPECT_EQ(g_reports[0].text, "WriteSocketData1 70 bytes:" + shown);

  g_reports.clear();
  EXPECT_EQ(readPacket(2000, nullptr, TAL_SOCKET_PACKET_CAP, true), seventy);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].text, "ReadSocketPacket 70 bytes:" + shown);

  g_reports.clear();
  ASSERT_EQ(WriteSocketData2(client_, "0123456789", 10, "abcdefghijklmnopqrst", 20, true), TAL_SUCCESS);
  ASSERT_EQ(g_reports.size(), 1u);
  // Both lengths are given, but only the first part's bytes are shown.
  EXPECT_EQ(g_reports[0].text, "WriteSocketData2 10/20 bytes:0123456789");

  g_reports.clear();
  ASSERT_EQ(WriteSocketString(client_, "Ack", false), TAL_SUCCESS);
  // The 30 bytes of the WriteSocketData2 call are still unread and lie ahead of the "Ack", so they
  // must be taken first.
  EXPECT_EQ(readPacket(2000), "0123456789abcdefghijklmnopqrst");
  EXPECT_EQ(ReadSocketAck(server_, true, 2000), TAL_SUCCESS);
  ASSERT_EQ(g_reports.size(), 1u);
  // The final dot is the terminator, the fourth of the 4 bytes.
  EXPECT_EQ(g_reports[0].text, "ReadSocketAck 4 bytes:Ack.");
}

} // namespace
