// The event-driven listener: SIGIO sets an event flag, connections are
// accepted and forked while the keep-running test says so, then it returns.
#include "taltest/bounds.h"
#include "pe_fixture.h"
#include "procexport/procexport.h"
#include "tal/sem.h"
#include "tal/sockpkt.h"

namespace {

using namespace petest;

class ListenEf : public ExportTest {
protected:
  std::vector<std::string> keyNames() override { return {"ProcExportMemory", "pe_ef_cluster"}; }
};

int g_served = 0;
int keepRunning() { return g_served < 2; }
void countChild(pid_t, int) { g_served++; }
int greet(int socket, const sockaddr_in *) {
  WriteSocketData1(socket, "Ack|ef", 6, false);
  return 0;
}

TEST_F(ListenEf, AcceptsUntilTheKeepRunningTestSaysStop) {
  const int p = port;
  startServerInProcess([p]() {
    // Cluster 1 of this process, one flag.
    if (!tal_ok(create_sem_set("pe_ef_cluster", 0, 1, tal_sem_id(1))) || !tal_ok(init_sem_set(tal_sem_id(1)))) return 3;
    signal(SIGCHLD, SIG_IGN);   // the served children need no reaping here
    bool inUse = SocketListenEf(static_cast<uint16_t>(p), tal_sem_id(1, 0), keepRunning, nullptr, greet, countChild);
    kill_sem_set(tal_sem_id(1));
    return inUse ? 1 : 0;
  });
  Client a, b;
  ASSERT_TRUE(a.connectTo(port));
  EXPECT_EQ(a.packet(), "Ack|ef");
  ASSERT_TRUE(b.connectTo(port));
  EXPECT_EQ(b.packet(), "Ack|ef");
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(server, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  server = -1;
  // The listening socket is closed: connections are refused (once the last
  // served child, which inherited it for a moment, has closed its copy too).
  bool refused = false;
  for (int i = 0; i < taltest::kEventBoundMs / 20 && !refused; i++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    refused = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
    close(fd);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(refused);
}

} // namespace

namespace {

// A flag that this process has not made: nothing could wake the loop, so the
// listener refuses at once (the reason reported) instead of polling accept
// with a report at every turn, from its signal handler too.
TEST_F(ListenEf, AFlagThatDoesNotExistIsRefusedAtOnce) {
  const int p = port;
  const std::string err = tree.log + "listener.err";
  startServerInProcess([p, err]() {
    if (!freopen(err.c_str(), "w", stderr)) return 4;
    const bool inUse = SocketListenEf(static_cast<uint16_t>(p), tal_sem_id(2, 0), keepRunning, nullptr, greet, countChild);
    return inUse ? 1 : 0;
  });
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(server, taltest::kEventBoundMs, &status));
  server = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  const std::string text = readFile(err);
  EXPECT_NE(text.find("Semaphore cluster not created in this process: 0x20000"), std::string::npos) << text;
  Client c;
  EXPECT_FALSE(c.connectTo(port, 200)) << "nothing listens";
}

} // namespace
