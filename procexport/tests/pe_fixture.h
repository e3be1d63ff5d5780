// Test support of ProcExport: a private tree with the simulated word FIFO,
// the server's own setup naming the local FIFO, the server started on a free
// loopback port, and a raw client of the export protocol.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/ports.h"

#include "procaccess/dsp_lib.h"
#include "tal/dsp_setup.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "vez/vezio.h"

namespace petest {

using Words = std::vector<uint16_t>;

inline int freePort() { return taltest::free_tcp_port(); }

// A raw client: packets of eight decimal digits and the payload.
struct Client {
  int fd = -1;
  ~Client() { closeIt(); }
  void closeIt() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  bool connectTo(int port, int timeoutMs = taltest::kEventBoundMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        sockaddr_in self{};
        socklen_t len = sizeof self;
        getsockname(fd, reinterpret_cast<sockaddr *>(&self), &len);
        if (self.sin_port != a.sin_port) return true;   // not connected to itself
      }
      closeIt();
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool send(const std::string &payload) {
    char head[16];
    snprintf(head, sizeof head, "%08d", static_cast<int>(payload.size()));
    std::string all = head + payload;
    return ::send(fd, all.data(), all.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(all.size());
  }
  // Reads n bytes within the time; false on close or time-out.
  bool readN(char *buf, size_t n, int timeoutMs) {
    size_t have = 0;
    while (have < n) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      ssize_t k = recv(fd, buf + have, n - have, 0);
      if (k <= 0) return false;
      have += static_cast<size_t>(k);
    }
    return true;
  }
  // One reply payload, or "<none>" when none came.
  std::string packet(int timeoutMs = taltest::kEventBoundMs) {
    char head[9] = {};
    if (!readN(head, 8, timeoutMs)) return "<none>";
    int n = atoi(head);
    std::string body(static_cast<size_t>(n), '\0');
    if (n > 0 && !readN(body.data(), static_cast<size_t>(n), timeoutMs)) return "<none>";
    return body;
  }
  std::string ask(const std::string &payload) { return send(payload) ? packet() : "<send failed>"; }
  // Whether the server closed the connection within the time (a close with
  // our unread request bytes in its buffer arrives as a reset).
  bool closedByPeer(int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    ssize_t k = recv(fd, &c, 1, 0);
    return k == 0 || (k < 0 && errno == ECONNRESET);
  }
};

inline std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string statusText(tal_status s) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(s, 0, nullptr, text);
  return text;
}

class ExportTest : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {"ProcExportMemory"}; }
  // The simulated word FIFO: its size and how long a blocked transfer waits (ms).
  virtual const char *fifoConfig() { return "fifo size=65536 timeout=200\n"; }
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree, fifoConfig()));
    proc = vez_open("/dev/vez/zel-proc", O_RDWR);
    ASSERT_GE(proc, 0);
    // This test plays the processor, which holds its side of the FIFO.
    ASSERT_EQ(vez_trylock(proc), 0);
    temp = tree.root + "/temp/";
    serverConfig = tree.root + "/server/";
    mkdir(temp.c_str(), 0700);
    mkdir(serverConfig.c_str(), 0700);
    setenv("TAVO_TEMP", temp.c_str(), 1);
    ASSERT_TRUE(writeSetupIn(serverConfig, setup(8, DSP_KIND_FIFO)));
    port = freePort();
  }
  void TearDown() override {
    stopServer();
    if (proc >= 0) vez_close(proc);
    unsetenv("TAVO_TEMP");
    TreeTest::TearDown();
  }

public:
  static dsp_manual_setup setup(int model, int kind) {
    dsp_manual_setup s{};
    lim_bind_tavo("dsp_manual_setup", &s, LIM_MODE_DEFAULT, nullptr);
    s.ldsp_available = 1;
    s.itype = static_cast<uint8_t>(model);
    s.interface = static_cast<uint8_t>(kind);
    for (int i = 0; i < 4; i++) s.iRangeMaskSpacing[i] = 12500;
    return s;
  }
  // Writes setup_dsp.conf and zcalib.conf into a config directory.
  bool writeSetupIn(const std::string &dir, const dsp_manual_setup &s) {
    std::string saved = getenv("TAVO_CONFIG") ? getenv("TAVO_CONFIG") : "";
    setenv("TAVO_CONFIG", dir.c_str(), 1);
    dsp_refl_cal cal{};
    lim_bind_tavo("dsp_refl_cal", &cal, LIM_MODE_DEFAULT, nullptr);
    bool ok = tal_ok(lim_write_dsp_manual_setup(nullptr, &s)) && tal_ok(dsp_write_refl_cal(&cal));
    setenv("TAVO_CONFIG", saved.c_str(), 1);
    return ok;
  }
  // Starts ProcExport with its own config directory; its terminal log goes to a file.
  void startServer(std::vector<std::string> args) {
    args.insert(args.begin(), "-port:" + std::to_string(port));
    std::vector<std::string> argv = {std::string(taltest::build_bin_dir()) + "ProcExport"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string cfg = serverConfig, term = tree.log + "server.term";
    server = fork_child([argv, cfg, term]() {
      setpgid(0, 0);
      setenv("TAVO_CONFIG", cfg.c_str(), 1);
      int fd = open(term.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      dup2(fd, 1);
      std::vector<char *> v;
      for (const auto &a : argv) v.push_back(const_cast<char *>(a.c_str()));
      v.push_back(nullptr);
      execv(v[0], v.data());
      _exit(127);
      return 127;
    });
    ASSERT_GT(server, 0);
  }
  // Runs the server in a forked child of this test with the heartbeat shortened.
  void startServerInProcess(const std::function<int()> &body) {
    server = fork_child([body]() {
      setpgid(0, 0);
      return body();
    });
    ASSERT_GT(server, 0);
  }
  // The server is left unreaped until its group has been signalled: while
  // its zombie holds the pid, the group's number cannot belong to anyone
  // else.  Children that still serve a client end with the group.
  void stopServer() {
    if (server <= 0) return;
    kill(server, SIGTERM);
    siginfo_t info{};
    bool ended = false;
    for (int waited = 0; waited < 5000 && !ended; waited += 10) {
      info.si_pid = 0;
      ended = waitid(P_PID, static_cast<id_t>(server), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == server;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-server, SIGKILL);
    int status = 0;
    taltest::wait_child(server, taltest::kEventBoundMs, &status);
    server = -1;
  }
  std::string log() { return readFile(tree.log + "ProcExport.log"); }
  bool logHas(const std::string &text, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void answer(const Words &w) {
    ASSERT_EQ(vez_write(proc, w.data(), 2 * w.size()), static_cast<ssize_t>(2 * w.size()));
  }
  Words sent(size_t want, int timeoutMs = taltest::kEventBoundMs) {
    Words out;
    for (int waited = 0; out.size() < want && waited < timeoutMs; waited += 10) {
      vezFifoStatus st{};
      vez_ioctl(proc, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st));
      if (st.in.iUsed >= 2) {
        std::vector<uint16_t> buf(static_cast<size_t>(st.in.iUsed / 2));
        ssize_t n = vez_read(proc, buf.data(), 2 * buf.size());
        if (n > 0) out.insert(out.end(), buf.begin(), buf.begin() + n / 2);
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }

  int proc = -1;
  int port = 0;
  pid_t server = -1;
  std::string temp, serverConfig;
};

constexpr const char *GREETING = "Ack|CanCompress=1,Model=ZEL8,Version=8.09";

} // namespace petest
