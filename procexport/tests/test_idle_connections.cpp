// Connections that never complete a request (nothing sent, or half a length
// header) are closed after the request limit, so they cannot keep the
// server at its connection limit; a client that has made requests keeps its
// connection while it is quiet.  A client that sends requests but never
// reads the replies is closed once a reply has waited for the limit.
#include <fcntl.h>

#include <chrono>

#include "taltest/bounds.h"
#include "pe_fixture.h"
#include "procexport/procexport.h"

namespace {

using namespace petest;
using IdleConnections = ExportTest;

TEST_F(IdleConnections, SixteenSilentConnectionsDoNotLockOutANewClient) {
  startServer({"-log:file"});
  // One client that works and then falls quiet.
  Client quiet;
  ASSERT_TRUE(quiet.connectTo(port));
  ASSERT_EQ(quiet.packet(), GREETING);
  ASSERT_EQ(quiet.ask("INFO|ByteOrder=LittleEndian"), "Ack|");
  // Fifteen that never complete a request: every other one sends half a
  // length header.  With the quiet one the server is full.
  std::vector<Client> idle(PE_MAX_SESSIONS - 1);
  for (size_t i = 0; i < idle.size(); i++) {
    ASSERT_TRUE(idle[i].connectTo(port)) << i;
    ASSERT_EQ(idle[i].packet(), GREETING) << i;
    if (i % 2) {
      ASSERT_EQ(::send(idle[i].fd, "0000", 4, MSG_NOSIGNAL), 4);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  Client late;
  ASSERT_TRUE(late.connectTo(port));
  EXPECT_EQ(late.packet(), "Nak|Too many connections");
  late.closeIt();

  // Retrying, the new client is served once the silent ones have been
  // closed: within the limit (plus a generous allowance for a loaded machine).
  bool served = false;
  while (!served && std::chrono::steady_clock::now() < start + std::chrono::milliseconds(PE_REQUEST_MS + taltest::kEventBoundMs)) {
    ASSERT_TRUE(late.connectTo(port));
    std::string first = late.packet();
    if (first == GREETING) {
      served = true;
      break;
    }
    late.closeIt();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  printf("new client served after %lld ms (limit %d ms)\n", static_cast<long long>(tookMs), PE_REQUEST_MS);
  ASSERT_TRUE(served);
  EXPECT_EQ(late.ask("INFO|"), "Ack|");
  for (size_t i = 0; i < idle.size(); i++) EXPECT_TRUE(idle[i].closedByPeer(taltest::kEventBoundMs)) << i;
  EXPECT_TRUE(logHas("Disconnecting: no request within 10000 ms of the greeting", taltest::kEventBoundMs)) << log();
  EXPECT_TRUE(logHas("Disconnecting: request not complete within 10000 ms", taltest::kEventBoundMs)) << log();
  // The client that had made a request is still served.
  EXPECT_EQ(quiet.ask("INFO|"), "Ack|");
}

TEST_F(IdleConnections, AClientThatNeverReadsItsRepliesIsClosed) {
  startServer({"-log:file"});
  Client greedy;
  ASSERT_TRUE(greedy.connectTo(port));
  ASSERT_EQ(greedy.packet(), GREETING);
  const int small = 4096;
  setsockopt(greedy.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  fcntl(greedy.fd, F_SETFL, fcntl(greedy.fd, F_GETFL) | O_NONBLOCK);
  // Requests whose replies are never read, until neither direction takes
  // more for a second: the server is then stuck in sending a reply.
  const std::string request = "00000004SETU";
  size_t sentBytes = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  while (std::chrono::steady_clock::now() < until) {
    const size_t at = sentBytes % request.size();
    ssize_t k = ::send(greedy.fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (k > 0) {
      sentBytes += static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && (errno == EPIPE || errno == ECONNRESET)) break;   // already closed by the server
    ASSERT_TRUE(k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << strerror(errno);
    pollfd p{greedy.fd, POLLOUT, 0};
    if (poll(&p, 1, 1000) == 0) break;
  }
  const int sent = static_cast<int>(sentBytes / request.size());
  printf("%d requests sent before the connection filled\n", sent);
  ASSERT_GT(sent, 0);
  EXPECT_TRUE(logHas("Disconnecting: a reply could not be sent within 10000 ms", PE_REQUEST_MS + taltest::kEventBoundMs)) << log();
  // The slot is free again: a new client is served.
  Client next;
  ASSERT_TRUE(next.connectTo(port));
  EXPECT_EQ(next.packet(), GREETING);
  EXPECT_EQ(next.ask("INFO|"), "Ack|");
}

} // namespace
