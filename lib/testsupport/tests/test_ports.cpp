// Ports handed to a test stay its own: no other test process gets them
// while it runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "taltest/ports.h"

TEST(TestPorts, APortHandedOutIsNotHandedToAnotherProcess) {
  for (const char *kind : {"tcp", "udp"}) {
    const int port = kind[0] == 't' ? taltest::free_tcp_port() : taltest::free_udp_port();
    ASSERT_GT(port, 0) << kind;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(taltest::reserve_port(kind, port) ? 1 : 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << kind << " port " << port << " was reserved by a second process";
  }
}
