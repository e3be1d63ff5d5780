// Connections that never complete a request (nothing sent, or half a length
// header) are closed after the request limit, so they cannot keep the
// server at its connection limit; a client that has made requests keeps its
// connection while it is quiet.
#include <chrono>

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
  while (!served && std::chrono::steady_clock::now() < start + std::chrono::milliseconds(PE_REQUEST_MS + 30000)) {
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
  for (size_t i = 0; i < idle.size(); i++) EXPECT_TRUE(idle[i].closedByPeer(5000)) << i;
  EXPECT_TRUE(logHas("Disconnecting: no request within 10000 ms of the greeting", 5000)) << log();
  EXPECT_TRUE(logHas("Disconnecting: request not complete within 10000 ms", 5000)) << log();
  // The client that had made a request is still served.
  EXPECT_EQ(quiet.ask("INFO|"), "Ack|");
}

} // namespace
