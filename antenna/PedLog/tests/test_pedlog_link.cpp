// PedLog as the first attacher of an antenna linked to a PedExport server
// that resets the connection before its greeting: the attach fails, and the
// line of the link names the reset, as the reader's own line does, also
// when the reports cannot be written to the log or have no catalogue.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "../../pedsim_xmt/tests/pedsim_tree.h"
#include "taltest/bounds.h"
#include "taltest/ports.h"

using namespace pedsimtest;

namespace {

// Accepts one connection on 127.0.0.1 and resets it at once.
struct ResettingServer {
  int iListen = -1;
  uint16_t iPort = 0;
  std::thread thread;

  ResettingServer() {
    iListen = taltest::listen_loopback(&iPort);
    if (iListen < 0) ADD_FAILURE() << "server: " << strerror(errno);
    thread = std::thread([this] {
      int c = accept(iListen, nullptr, nullptr);
      if (c < 0) return;
      linger hard{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      close(c);
    });
  }
  ~ResettingServer() {
    shutdown(iListen, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    close(iListen);
  }
};

class PedLogLink : public SimTree {
protected:
  // The antenna reached through the PedExport server at port; the segment
  // is left for PedLog to build.
  void writeLinkedSetup(uint16_t port) {
    writeSetup([port](ant_manual_setup &s) {
      s.iInterfaceType = ANT_IF_PEDEXPORT;
      memset(s.sPedExportHost, 0, sizeof s.sPedExportHost);
      strcpy(s.sPedExportHost, "127.0.0.1");
      s.iPedExportPortNum = port;
    });
  }
};

// The text of a report line between the program's prefix and the " <call>"
// of its argument, e.g. "Connection reset by peer" of "...: Connection reset
// by peer <recvfrom1()>".
std::string causeOf(const std::string &lines, const std::string &call) {
  const std::regex line(":([^:\n]*) <" + std::regex_replace(call, std::regex(R"([()])"), R"(\$&)") + ">\n");
  std::smatch m;
  return std::regex_search(lines, m, line) ? m[1].str() : "<no line of " + call + ">";
}

TEST_F(PedLogLink, AResetBeforeTheGreetingIsNamedByTheLinksLine) {
  struct Case {
    const char *name;
    bool fullLog;       // PedLog.log is /dev/full
    bool noCatalogue;   // TAVO_NLS names a directory that does not exist
    const char *cause;  // the text of errno 104 (ECONNRESET), message 104 + 49 of facility 107
  };
  const Case cases[] = {
      {"a full log", true, false, "Connection reset by peer"},
      {"no catalogue", false, true, "Message #153, Facility #107."},
  };
  const std::string program = std::string(taltest::build_bin_dir()) + "PedLog";
  const std::string logPath = tree.log + "PedLog.log", errPath = tree.root + "/PedLog.stderr";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(logPath.c_str());
    if (c.fullLog) {
      ASSERT_EQ(symlink("/dev/full", logPath.c_str()), 0) << strerror(errno);
    }
    ResettingServer server;
    ASSERT_NO_FATAL_FAILURE(writeLinkedSetup(server.iPort));
    const bool noCatalogue = c.noCatalogue;
    pid_t pid = fork_child([&] {
      int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDERR_FILENO);
      if (noCatalogue) setenv("TAVO_NLS", "/nonexistent/", 1);
      execl(program.c_str(), program.c_str(), "-log:both", static_cast<char *>(nullptr));
      return 127;
    });
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status)) << slurp(errPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << slurp(errPath);
    const std::string lines = slurp(errPath);
    if (c.fullLog) {
      EXPECT_NE(lines.find("cannot write to its log PedLog.log (No space left on device)"), std::string::npos) << lines;
    }
    EXPECT_EQ(causeOf(lines, "recvfrom1()"), c.cause) << lines;
    EXPECT_EQ(causeOf(lines, "iAntOpenSocket()"), c.cause) << lines;
  }
}

} // namespace
