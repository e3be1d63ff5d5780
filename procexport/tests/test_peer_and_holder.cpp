// The client's address in the server's log, byte for byte (a loopback
// address other than 127.0.0.1, whose middle bytes are both 0); and a
// processor program killed with -9, which leaves its node behind but no
// holder of it: the next client gets a refusal instead of a greeting.
#include <sys/stat.h>

#include <climits>

#include "pe_fixture.h"
#include "procexport/procexport.h"
#include "taltest/bounds.h"

namespace {

using namespace petest;
using PeerAndHolder = ExportTest;

// Connects from the local address from (any of 127.0.0.0/8 is this host),
// trying again until the server listens.
bool connectFrom(Client *c, const char *from, int port) {
  sockaddr_in self{};
  self.sin_family = AF_INET;
  if (inet_pton(AF_INET, from, &self.sin_addr) != 1) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  for (int waited = 0; waited < taltest::kEventBoundMs; waited += 20) {
    c->fd = socket(AF_INET, SOCK_STREAM, 0);
    if (c->fd < 0) return false;
    if (bind(c->fd, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0) return false;
    if (connect(c->fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) return true;
    c->closeIt();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(PeerAndHolder, RefusalAndRequestLinesNameTheClientsAddress) {
  startServer({"-log:file"});
  std::vector<Client> served(PE_MAX_SESSIONS);
  ASSERT_TRUE(connectFrom(&served[0], "127.3.2.1", port)) << strerror(errno);
  ASSERT_EQ(served[0].packet(), GREETING);
  EXPECT_TRUE(logHas("Connection request from:127.3.2.1", taltest::kEventBoundMs)) << log();
  for (size_t i = 0; i < served.size(); i++) {
    if (i > 0) {
      ASSERT_TRUE(served[i].connectTo(port)) << i;
      ASSERT_EQ(served[i].packet(), GREETING) << i;
    }
    ASSERT_EQ(served[i].ask("INFO|"), "Ack|") << i;   // active clients: none is closed as idle
  }
  Client late;
  ASSERT_TRUE(connectFrom(&late, "127.1.2.3", port)) << strerror(errno);
  EXPECT_EQ(late.packet(), "Nak|Too many connections");
  EXPECT_TRUE(logHas("Refused connection from 127.1.2.3: Too many connections (16 served)\n", taltest::kEventBoundMs))
      << log();
}

TEST_F(PeerAndHolder, AProcessorKilledWithItsNodeLeftBehindIsRefused) {
  // A stand-in of the processor program holds the node, as it does while it runs.
  ASSERT_EQ(vez_close(proc), 0);
  proc = -1;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork_child([&]() {
    close(ready[0]);
    const int fd = vez_open("/dev/vez/zel-proc", O_RDWR);
    const char ok = fd >= 0 && vez_trylock(fd) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    for (;;) pause();
    return 0;
  });
  ASSERT_GT(holder, 0);
  close(ready[1]);
  char ok = 0;
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, taltest::kEventBoundMs), 1);
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');

  startServer({"-log:file"});
  {
    Client c;
    ASSERT_TRUE(c.connectTo(port));
    ASSERT_EQ(c.packet(), GREETING) << "the processor runs";
  }
  kill(holder, SIGKILL);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(holder, taltest::kEventBoundMs, &status));
  // Killed: nothing removed its node.
  char path[PATH_MAX];
  ASSERT_TRUE(vez_path("/dev/vez/zel-proc", path, sizeof path));
  struct stat node {};
  ASSERT_EQ(stat(path, &node), 0) << path;

  Client c;
  ASSERT_TRUE(c.connectTo(port));
  const std::string answer = c.packet();
  EXPECT_EQ(answer.rfind("Nak|No signal processor runs on this host", 0), 0u) << answer << "\n" << log();
  EXPECT_TRUE(c.closedByPeer(taltest::kEventBoundMs)) << "the refused connection is closed";
}

} // namespace
