// A connection beyond the server's limit is refused with "Nak|Too many
// connections", and the refusal is in the log with the client's address and
// the reason, where the operator looks for why a client was not served.
#include "pe_fixture.h"
#include "procexport/procexport.h"
#include "taltest/bounds.h"

namespace {

using namespace petest;
using RefusalLogged = ExportTest;

TEST_F(RefusalLogged, SeventeenthConnectionIsRefusedInTheLog) {
  startServer({"-log:file"});
  std::vector<Client> served(PE_MAX_SESSIONS);
  for (size_t i = 0; i < served.size(); i++) {
    ASSERT_TRUE(served[i].connectTo(port)) << i;
    ASSERT_EQ(served[i].packet(), GREETING) << i;
    ASSERT_EQ(served[i].ask("INFO|"), "Ack|") << i;   // active clients: none is closed as idle
  }
  Client late;
  ASSERT_TRUE(late.connectTo(port));
  EXPECT_EQ(late.packet(), "Nak|Too many connections");
  EXPECT_TRUE(logHas("Refused connection from 127.0.0.1: Too many connections (16 served)\n", taltest::kEventBoundMs))
      << log();
}

} // namespace
