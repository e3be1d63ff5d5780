// The report of a client's heartbeat answer may fail (no message catalogue,
// the log on a full file system); the connection it is about goes on: a
// client that answers is served, and a request whose payload is on its way
// when the urgent byte comes is read whole.  The server runs in a child of
// the test with its heartbeat interval set by the test.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <regex>

#include "pe_fixture.h"
#include "procexport/procexport.h"

namespace {

using namespace petest;

struct ReportCase {
  const char *name;
  bool noCatalogue;   // TAVO_NLS names a directory that does not exist
  bool fullLog;       // ProcExport.log is /dev/full
};
const ReportCase kCases[] = {
    {"without the message catalogue", true, false},
    {"with the log on a full file system", false, true},
};

class HeartbeatReports : public ExportTest {
protected:
  std::string termPath() { return tree.log + "server.term"; }
  std::string term() { return readFile(termPath()); }
  bool termHas(const std::string &text) {
    for (int waited = 0; waited < taltest::kEventBoundMs; waited += 20) {
      if (term().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The server with its log lines on the terminal (a file the test reads)
  // and in ProcExport.log, verbose so that its first line goes to the file.
  void start(const ReportCase &c, int beatMs) {
    unlink(termPath().c_str());   // the lines of an earlier server are not this one's
    if (c.fullLog) {
      ASSERT_EQ(symlink("/dev/full", (tree.log + "ProcExport.log").c_str()), 0) << strerror(errno);
    }
    const int p = port;
    const std::string cfg = serverConfig, termFile = termPath();
    const bool noCatalogue = c.noCatalogue;
    startServerInProcess([=]() {
      gProcExportHeartbeatMs = beatMs;
      gProcExportRequestMs = taltest::kEventBoundMs;
      setenv("TAVO_CONFIG", cfg.c_str(), 1);
      if (noCatalogue) setenv("TAVO_NLS", "/nonexistent/", 1);
      int fd = open(termFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 3;
      std::string portArg = "-port:" + std::to_string(p);
      char *argv[] = {const_cast<char *>("ProcExport"), portArg.data(), const_cast<char *>("-heartbeat"),
                      const_cast<char *>("-log:both"), const_cast<char *>("-verbose"), nullptr};
      return ProcExportMain(5, argv);
    });
  }

  // Connects and takes the greeting; checks that the case's reports do
  // fail as meant, and gives the pid of the connection's child.
  pid_t connectChecked(const ReportCase &c, Client *client) {
    if (c.fullLog && !termHas("cannot write to its log ProcExport.log (No space left on device)")) {
      ADD_FAILURE() << "the log is not full: " << term();
      return -1;
    }
    if (!client->connectTo(port)) {
      ADD_FAILURE() << "no connection";
      return -1;
    }
    std::string greeting = client->packet();
    if (greeting != GREETING) {
      ADD_FAILURE() << greeting;
      return -1;
    }
    if (!termHas("Connection request from")) {
      ADD_FAILURE() << term();
      return -1;
    }
    std::smatch m;
    const std::string text = term();
    static const std::regex request(R"(: *([0-9]+) ([^\n]*)Connection request from)");
    if (!std::regex_search(text, m, request)) {
      ADD_FAILURE() << text;
      return -1;
    }
    if (c.noCatalogue && m[2].str().find("Message #") == std::string::npos) {
      ADD_FAILURE() << "the catalogue was found: " << text;
      return -1;
    }
    return static_cast<pid_t>(std::stol(m[1].str()));
  }
};

// Waits for one urgent byte from the server.
bool urgentByte(int fd, char *c, int timeoutMs) {
  pollfd p{fd, POLLPRI, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  return recv(fd, c, 1, MSG_OOB) == 1;
}

// The receive queue of the server's end of a loopback connection, from the
// kernel's table (-1 when the connection is not listed).
long serverReceiveQueue(int serverPort, int clientPort) {
  FILE *f = fopen("/proc/net/tcp", "r");
  if (!f) return -1;
  char line[512];
  long queue = -1;
  while (fgets(line, sizeof line, f)) {
    unsigned localAddr, localPort, remoteAddr, remotePort, state;
    unsigned long tx, rx;
    if (sscanf(line, " %*d: %8X:%4X %8X:%4X %2X %8lX:%8lX", &localAddr, &localPort, &remoteAddr, &remotePort,
               &state, &tx, &rx) == 7 &&
        static_cast<int>(localPort) == serverPort && static_cast<int>(remotePort) == clientPort) {
      queue = static_cast<long>(rx);
      break;
    }
  }
  fclose(f);
  return queue;
}

// The scheduler state of a process's main thread ('S': asleep in a call).
char stateOf(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

TEST_F(HeartbeatReports, AClientThatAnswersTheBeatGetsItsNextRequestAnswered) {
  for (const ReportCase &c : kCases) {
    SCOPED_TRACE(c.name);
    // Room for the request after the answer: the answer counts until the
    // next beat, and the beat after that one ends a silent connection.
    ASSERT_NO_FATAL_FAILURE(start(c, 2000));
    Client client;
    ASSERT_GT(connectChecked(c, &client), 0);
    char x = 0;
    ASSERT_TRUE(urgentByte(client.fd, &x, taltest::kEventBoundMs));
    EXPECT_EQ(x, 'X');
    ASSERT_EQ(::send(client.fd, "Y", 1, MSG_OOB | MSG_NOSIGNAL), 1);
    ASSERT_TRUE(termHas("Got OOB Heartbeat")) << term();
    EXPECT_EQ(client.ask("INFO|"), "Ack|") << term();
    EXPECT_EQ(term().find("Disconnecting pid="), std::string::npos) << term();
    client.closeIt();
    stopServer();
    unlink((tree.log + "ProcExport.log").c_str());
    port = freePort();
  }
}

TEST_F(HeartbeatReports, AnUrgentByteBetweenARequestsLengthAndItsPayloadLosesNothing) {
  for (const ReportCase &c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(start(c, taltest::kEventBoundMs));   // no beat within the test
    Client client;
    const pid_t session = connectChecked(c, &client);
    ASSERT_GT(session, 0);
    sockaddr_in self{};
    socklen_t len = sizeof self;
    ASSERT_EQ(getsockname(client.fd, reinterpret_cast<sockaddr *>(&self), &len), 0);
    const int clientPort = ntohs(self.sin_port);

    const std::string payload = "INFO|";
    char head[16];
    snprintf(head, sizeof head, "%08d", static_cast<int>(payload.size()));
    ASSERT_EQ(::send(client.fd, head, 8, MSG_NOSIGNAL), 8);
    // The server has the length (all of it acknowledged, none left in its
    // queue) and sleeps waiting for the payload.
    bool waiting = false;
    for (int waited = 0; !waiting && waited < taltest::kEventBoundMs; waited += 5) {
      int unacked = -1;
      waiting = ioctl(client.fd, SIOCOUTQ, &unacked) == 0 && unacked == 0 &&
                serverReceiveQueue(port, clientPort) == 0 && stateOf(session) == 'S';
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(waiting) << "the server did not take the length";
    ASSERT_EQ(::send(client.fd, "Y", 1, MSG_OOB | MSG_NOSIGNAL), 1);
    ASSERT_TRUE(termHas("Got OOB Heartbeat")) << term();
    EXPECT_EQ(::send(client.fd, payload.data(), payload.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(payload.size()));
    EXPECT_EQ(client.packet(), "Ack|") << term();
    client.closeIt();
    stopServer();
    unlink((tree.log + "ProcExport.log").c_str());
    port = freePort();
  }
}

} // namespace
