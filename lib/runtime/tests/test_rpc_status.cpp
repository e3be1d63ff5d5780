// RPC status server: a server process answers procedures 0 and 1 to this
// (client) process, refuses other procedures, refuses a second server in the
// same process and leaves the port mapper at exit.  The port mapper is
// started for the test when none runs, and stopped again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "rpc_status.h"
#include "taltest/tree.h"

namespace {

struct Report {
  int32_t status;
  int32_t arg;
};

int gReportFd = -1;

int to_pipe(tal_status s, uint32_t, const tal_arg args[4]) {
  Report r{s, static_cast<int32_t>(args[0].i)};
  if (write(gReportFd, &r, sizeof r) != sizeof r) return -1;
  return 0;
}

unsigned short port_of(int32_t prog) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return pmap_getport(&a, static_cast<rpcprog_t>(prog), RPC_TAVO_VERSION, IPPROTO_TCP);
}

bool portmapper_up() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return pmap_getport(&a, 100000, 2, IPPROTO_TCP) != 0;
}

// Bounded wait for a condition, polling every 10 ms.
template <typename F>
bool wait_for(F cond, int ms) {
  for (int t = 0; t < ms; t += 10) {
    if (cond()) return true;
    usleep(10000);
  }
  return cond();
}

bool read_report(int fd, Report *r, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1 && read(fd, r, sizeof *r) == sizeof *r;
}

int32_t answer() { return 4321; }

bool_t xdr_nothing(XDR *, ...) { return TRUE; }

class RpcStatus : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    // RPC tests of the whole suite share the one port mapper: take turns.
    lockFd = open("/tmp/tal-rpcbind.lock", O_RDWR | O_CREAT, 0666);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(flock(lockFd, LOCK_EX), 0);
    if (!portmapper_up()) {
      rpcbind = fork();
      if (rpcbind == 0) {
        execl("/usr/sbin/rpcbind", "rpcbind", "-f", static_cast<char *>(nullptr));
        _exit(127);
      }
      ASSERT_GT(rpcbind, 0);
      ASSERT_TRUE(wait_for(portmapper_up, 5000)) << "rpcbind did not come up";
    }
  }
  void TearDown() override {
    if (rpcbind > 0) {
      kill(rpcbind, SIGTERM);
      int st;
      if (!taltest::wait_child(rpcbind, 3000, &st)) {
        kill(rpcbind, SIGKILL);
        waitpid(rpcbind, &st, 0);
      }
    }
    if (lockFd >= 0) close(lockFd);
    TreeTest::TearDown();
  }
  int lockFd = -1;
  pid_t rpcbind = -1;
};

TEST_F(RpcStatus, AnswersProceduresAndRefusesASecondServer) {
  const int32_t prog = 0x20000000 + (getpid() & 0xFFFFF);   // a private program number
  int reports[2], stop[2];
  ASSERT_EQ(pipe(reports), 0);
  ASSERT_EQ(pipe(stop), 0);
  pid_t server = fork_child([&] {
    close(reports[0]);
    close(stop[1]);
    gReportFd = reports[1];
    tal_set_report_hook(to_pipe);
    static rpcTavoArgs args{prog, answer};
    pthread_t th;
    if (pthread_create(&th, nullptr, rpcTavo_main, &args) != 0) return 2;
    if (!wait_for([&] { return port_of(prog) != 0; }, 5000)) return 3;
    rpcTavo_main(&args);   // a second server in this process: refused and reported
    char c;
    if (read(stop[0], &c, 1) != 1) return 4;
    std::exit(0);   // runs the exit handler that unregisters the program
  });
  ASSERT_GT(server, 0);
  close(reports[1]);
  close(stop[0]);

  Report r{};
  ASSERT_TRUE(read_report(reports[0], &r, 5000));
  EXPECT_TRUE(tal_is(r.status, RPC_ALREADY_RUNNING));
  ASSERT_NE(port_of(prog), 0);

  CLIENT *cl = clnt_create("127.0.0.1", static_cast<rpcprog_t>(prog), RPC_TAVO_VERSION, "tcp");
  ASSERT_NE(cl, nullptr) << clnt_spcreateerror("clnt_create");
  timeval tmo{5, 0};
  EXPECT_EQ(clnt_call(cl, NULLPROC, xdr_nothing, nullptr,
                      xdr_nothing, nullptr, tmo),
            RPC_SUCCESS);
  int value = 0;
  EXPECT_EQ(clnt_call(cl, 1, xdr_nothing, nullptr, reinterpret_cast<xdrproc_t>(xdr_int),
                      reinterpret_cast<char *>(&value), tmo),
            RPC_SUCCESS);
  EXPECT_EQ(value, 4321);
  EXPECT_EQ(clnt_call(cl, 2, xdr_nothing, nullptr, xdr_nothing,
                      nullptr, tmo),
            RPC_PROCUNAVAIL);
  clnt_destroy(cl);
  ASSERT_TRUE(read_report(reports[0], &r, 5000));
  EXPECT_TRUE(tal_is(r.status, RPC_NO_SUCH_PROC));
  EXPECT_EQ(r.arg, 2);

  ASSERT_EQ(write(stop[1], "x", 1), 1);
  int st = 0;
  ASSERT_TRUE(taltest::wait_child(server, 5000, &st));
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(port_of(prog), 0);   // unregistered at exit
  close(reports[0]);
  close(stop[1]);
}

} // namespace
