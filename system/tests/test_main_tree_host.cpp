// The main job's radar as a host sees it: the tree's host set-up names the
// wavelength and PRF the processor runs at (in the file and through the
// export server), the export server greets no one once the radar is
// stopped and the stop names the programs it leaves behind, a log that
// cannot be written is said, and damaged set-up files are named in the
// processors' logs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "export_client.h"
#include "radar_fixture.h"
#include "taltest/bounds.h"
#include "taltest/ports.h"

namespace {

using systest::ExportClient;
using systest::read_file;
using systest::Shell;
using systest::wait_for;


// The number of a "key = value" line of a setup text, or NaN.
double field(const std::string &text, const std::string &key) {
  std::smatch m;
  std::regex line("(^|\n)" + std::regex_replace(key, std::regex(R"([.\[\]])"), R"(\$&)") + " = ([^\n]*)");
  if (!std::regex_search(text, m, line)) return std::nan("");
  return std::strtod(m[2].str().c_str(), nullptr);
}

// Children of a process (its first thread's list).
std::string children(pid_t pid) {
  std::string c = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  while (!c.empty() && (c.back() == ' ' || c.back() == '\n')) c.pop_back();
  return c;
}

// Every descendant of a process, parents before their children (each
// thread's list: a child may be the child of any thread).
void descendants(pid_t pid, std::vector<pid_t> *out) {
  std::error_code ec;
  for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream in(read_file(task.path().string() + "/children"));
    for (pid_t c; in >> c;) {
      out->push_back(c);
      descendants(c, out);
    }
  }
}

// Copies what a pipe brings into a file, on a thread of its own, until the
// pipe ends or it is told to stop.
struct PipeToFile {
  int readFd = -1, fileFd = -1;
  std::atomic<bool> stop{false};
  std::thread thread;
  ~PipeToFile() { finish(); }
  // The write end for the writer, or -1.
  int start(const std::string &path) {
    int fds[2];
    stop = false;
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    fileFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fileFd < 0) {
      close(fds[0]);
      close(fds[1]);
      return -1;
    }
    readFd = fds[0];
    thread = std::thread([this] {
      char buf[4096];
      for (;;) {
        // Once told to stop, one last look takes what is already there: a
        // writer still holding the pipe is not waited for.
        const bool last = stop;
        pollfd p{readFd, POLLIN, 0};
        int n = poll(&p, 1, last ? 0 : 50);
        if (n < 0 && errno != EINTR) break;
        if (n > 0) {
          ssize_t k = read(readFd, buf, sizeof buf);
          if (k == 0 || (k < 0 && errno != EINTR)) break;
          if (k > 0 && write(fileFd, buf, static_cast<size_t>(k)) != k) break;
        }
        if (last) break;
      }
    });
    return fds[1];
  }
  // Bounded: the thread looks at the flag every 50 ms.
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (readFd >= 0) close(readFd);
    if (fileFd >= 0) close(fileFd);
    readFd = fileFd = -1;
  }
};

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class MainTreeHost : public systest::RadarTest {
protected:
  void TearDown() override {
    // Connection children a failed test left behind (and what they
    // started): the server itself ends with the tree.
    if (server > 0) {
      std::vector<pid_t> left;
      descendants(server, &left);
      for (pid_t pid : left) kill(pid, SIGKILL);
    }
    RadarTest::TearDown();
    serverCopy.finish();
  }

  // ProcExport against the tree on a free port, its standard output and
  // error copied into a file of the tree; limitBytes > 0 limits the size of
  // the files it writes.  The streams go through a pipe, which the limit
  // does not bind: only the log file is to be full, while the error stream
  // that says so stays writable (and so does the sanitizer runtime's report
  // channel, whose writer deadlocks on the signal a full file raises).
  void startServer(const std::vector<std::string> &options, rlim_t limitBytes = 0) {
    port = taltest::free_tcp_port();
    ASSERT_GT(port, 0);
    serverOut = tree.root + "/ProcExport.stderr";
    const int streams = serverCopy.start(serverOut);
    ASSERT_GE(streams, 0) << strerror(errno);
    std::vector<std::string> argv = {systest::bin("ProcExport"), "-port:" + std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    server = taltest::tree_fork(&tree, [argv, streams, limitBytes] {
      dup2(streams, 1);
      dup2(streams, 2);
      if (limitBytes > 0) {
        // A file grown to the limit refuses writes (EFBIG) instead of
        // ending the program.
        signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit: the test raises it again later.
        rlimit lim{};
        getrlimit(RLIMIT_FSIZE, &lim);
        lim.rlim_cur = limitBytes;
        setrlimit(RLIMIT_FSIZE, &lim);
      }
      std::vector<char *> v;
      for (const auto &a : argv) v.push_back(const_cast<char *>(a.c_str()));
      v.push_back(nullptr);
      execv(v[0], v.data());
      return 127;
    });
    close(streams);
    ASSERT_GT(server, 0);
  }
  // A connection and its first packet (the greeting or the refusal).
  std::string greeting(ExportClient *c) {
    if (!wait_for([&] { return c->connectTo(port) || !systest::alive(server); }, taltest::kStartBoundMs))
      return "<no connection>";
    if (c->fd < 0) return "<server ended>";
    return c->packet();
  }

  int port = 0;
  pid_t server = -1;
  std::string serverOut;
  PipeToFile serverCopy;
};

// The host's set-up of the tree (setup_dsp.conf as scripts/radar make
// wrote it, and the same through the export server's SETU) names the radar
// the processor runs: the scenario's wavelength and zel8.conf's PRF.
TEST_F(MainTreeHost, HostSetupNamesTheWavelengthAndPrfTheProcessorRuns) {
  // The scenario's wavelength in metres, in 1/100 cm as setup_dsp.conf has it.
  std::smatch m;
  const std::string scenario = read_file(tree.root + "/vezsim.conf");
  ASSERT_TRUE(std::regex_search(scenario, m, std::regex(R"(lambda=([0-9.eE+-]+))"))) << scenario;
  const double wavelength = std::round(std::strtod(m[1].str().c_str(), nullptr) * 10000.0);
  const std::string nv = read_file(tree.config + "zel8.conf");
  const double prf = field(nv, "zel8NV.fprf");
  ASSERT_EQ(prf, 3000.0) << "the tree's processor runs at 3 kHz";
  ASSERT_EQ(field(nv, "zel8NV.opprm.wavelength"), wavelength * 10) << "zel8.conf in 1/1000 cm";

  const std::string dsp = read_file(tree.config + "setup_dsp.conf");
  EXPECT_EQ(field(dsp, "dsp_manual_setup.iwavelength"), wavelength) << dsp;
  EXPECT_EQ(field(dsp, "dsp_manual_setup.idspprf"), prf) << dsp;

  startServer({"-log:term"});
  ExportClient c;
  const std::string hello = greeting(&c);
  ASSERT_EQ(hello.rfind("Ack|", 0), 0u) << hello << read_file(serverOut);
  ASSERT_TRUE(c.send("SETU"));
  const std::string setu = c.packet();
  ASSERT_EQ(setu.rfind("Ack|", 0), 0u) << setu;
  EXPECT_EQ(field(setu, "dsp_manual_setup.iwavelength"), wavelength) << setu;
  EXPECT_EQ(field(setu, "dsp_manual_setup.idspprf"), prf) << setu;
}

// scripts/radar stop names the export server it leaves running on the
// tree's objects, and that server greets no new connection: it answers
// with a refusal alone and closes it.
TEST_F(MainTreeHost, AfterStopTheServerIsNamedAndGreetsNoOne) {
  startServer({"-log:term"});
  {
    ExportClient c;
    const std::string hello = greeting(&c);
    ASSERT_EQ(hello.rfind("Ack|CanCompress=1", 0), 0u) << hello << read_file(serverOut);
  }
  Shell stopped = stopTree();
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_NE(stopped.out.find("still attached"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("ProcExport (pid " + std::to_string(server) + ")"), std::string::npos) << stopped.out;
  ASSERT_TRUE(systest::alive(server)) << "the server was started by the test, not by the tree's scripts";

  ExportClient c;
  const std::string answer = greeting(&c);
  EXPECT_EQ(answer.rfind("Nak|", 0), 0u) << answer << "\n" << read_file(serverOut);
  EXPECT_EQ(answer.find("Ack"), std::string::npos) << answer;
  EXPECT_TRUE(c.closedByPeer(taltest::kEventBoundMs)) << "the refused connection is closed";
}

// With its log file at the size limit the server says once on its error
// stream that log lines are lost; once the file can grow again, the log
// says how many were lost, on a line of its own.
TEST_F(MainTreeHost, ALogThatCannotBeWrittenIsSaidOnceAndItsLossCounted) {
  startServer({"-log:file"}, 700);
  const std::string logPath = tree.log + "ProcExport.log";
  // Connections until the log file is full and a few more.
  for (int k = 0; k < 12; k++) {
    SCOPED_TRACE("connection " + std::to_string(k));
    ExportClient c;
    const std::string hello = greeting(&c);
    ASSERT_EQ(hello.rfind("Ack|", 0), 0u) << hello << read_file(serverOut);
    c.closeIt();
    // Each connection's child has ended (and the server has logged it).
    ASSERT_TRUE(wait_for([&] { return children(server).empty(); }, taltest::kEventBoundMs));
  }
  EXPECT_TRUE(wait_for([&] { return read_file(serverOut).find("cannot write to its log") != std::string::npos; },
                       taltest::kEventBoundMs));
  const std::string err = read_file(serverOut);
  EXPECT_EQ(count(err, "cannot write to its log ProcExport.log"), 1u) << err;
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;

  // Room again: the next lines carry the count of those lost.
  rlimit room{};
  ASSERT_EQ(prlimit(server, RLIMIT_FSIZE, nullptr, &room), 0) << strerror(errno);
  room.rlim_cur = room.rlim_max;
  ASSERT_EQ(prlimit(server, RLIMIT_FSIZE, &room, nullptr), 0) << strerror(errno);
  ExportClient c;
  ASSERT_EQ(greeting(&c).rfind("Ack|", 0), 0u);
  ASSERT_TRUE(wait_for([&] { return read_file(logPath).find("log lines lost") != std::string::npos; },
                       taltest::kEventBoundMs))
      << read_file(logPath);
  // Every line of the log is a log line (date, time) or the count, which
  // begins on a line of its own: the part of a line the full file took is
  // ended before it.
  std::istringstream in(read_file(logPath));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  const std::regex logLine(R"(^[ 0-9]\d [A-Z]{3} \d{4} \d\d:\d\d:\d\d\.\d{3}:.*)");
  const std::regex lost(R"(^ProcExport\w*: \d+ log lines lost \(File too large\)$)");
  for (size_t k = 0; k < lines.size(); k++) {
    if (std::regex_match(lines[k], logLine) || std::regex_match(lines[k], lost)) continue;
    EXPECT_TRUE(k + 1 < lines.size() && std::regex_match(lines[k + 1], lost))
        << "a cut line not followed by the count: [" << lines[k] << "]";
  }
  EXPECT_EQ(count(read_file(serverOut), "cannot write to its log"), 1u) << read_file(serverOut);
}

// Set-up files damaged before the radar starts: each is named in the log
// of a processor that reads it, with what was wrong and what was used.
struct Damage {
  const char *file;
  const char *how;        // "empty", "cut", "garbage"
  const char *reason;     // in the report
  const char *used;
  const char *logs[2];    // the logs that must name it (kor8main, zel8main)
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.file << " " << d.how; }

class DamagedSetup : public MainTreeHost, public ::testing::WithParamInterface<Damage> {
protected:
  void SetUp() override {
    makeEditStart([this] {
      const Damage &d = GetParam();
      const std::string path = tree.config + d.file;
      std::string text = read_file(path);
      ASSERT_GT(text.size(), 100u);
      std::string damaged;
      if (std::string(d.how) == "cut") {
        // Cut inside the key of an entry past the middle, as a copy stopped
        // part-way would leave it: what is left of the key names no field.
        // (A last entry cut after its key reads as a whole one.)
        std::smatch m;
        std::string rest = text.substr(text.size() / 2);
        ASSERT_TRUE(std::regex_search(rest, m, std::regex(R"(\n([A-Za-z_][^\n= ]{4,}) = )")));
        const std::string left = m.str(1).substr(0, m.str(1).size() - 2);
        ASSERT_EQ(text.find("\n" + left + " "), std::string::npos) << left;
        damaged = text.substr(0, text.size() / 2 + static_cast<size_t>(m.position(0)) + 1 + left.size());
      } else if (std::string(d.how) == "garbage") {
        damaged = std::string("\x01\x02\x7f\x10 \x03\n\x1b[?\x05\x06\n", 13);
      }
      ASSERT_TRUE(systest::write_file(path, damaged));
    });
  }
};

TEST_P(DamagedSetup, IsNamedInTheLogWithWhatWasUsed) {
  const Damage &d = GetParam();
  for (const char *name : d.logs) {
    if (!name) continue;
    SCOPED_TRACE(name);
    const std::string text = log(name);
    const std::string tail = " <" + tree.config + d.file + ">";
    size_t end = text.find(tail);
    ASSERT_NE(end, std::string::npos) << "start:\n" << started.out << "\nlog:\n" << text;
    // An empty file lost nothing: its note says what it is.
    const std::string head =
        std::string(d.how) == "empty" ? "Setup file without entries: " : "Setup file not read whole: ";
    size_t at = text.rfind(head, end);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string report = text.substr(at, end + tail.size() - at);
    EXPECT_NE(report.find(d.reason), std::string::npos) << report;
    EXPECT_NE(report.find(d.used), std::string::npos) << report;
    // Said once, though the processor reads zel8.conf twice.
    EXPECT_EQ(count(text, head), 1u) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSetup,
    ::testing::Values(
        Damage{"zel8.conf", "empty", "the file is empty", "all fields hold their defaults", {"zel8main", nullptr}},
        Damage{"zel8.conf", "cut", "cut short inside its last line", "entries were read, other fields hold defaults",
               {"zel8main", nullptr}},
        Damage{"setup_dsp.conf", "empty", "the file is empty", "all fields hold their defaults", {"zel8main", nullptr}},
        Damage{"setup_dsp.conf", "cut", "cut short inside its last line", "entries were read", {"zel8main", nullptr}},
        Damage{"setup_ant.conf", "empty", "the file is empty", "all fields hold their defaults",
               {"zel8main", "kor8main"}},
        Damage{"setup_ant.conf", "garbage", "none of its 2 lines names a field of ant_manual_setup",
               "all fields hold their defaults", {"zel8main", "kor8main"}}),
    [](const ::testing::TestParamInfo<Damage> &p) {
      std::string n = std::string(p.param.file) + "_" + p.param.how;
      for (char &c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// An empty set-up file is valid (every field at its default): kor8main says
// so in its log, but as no start-up error, so no warning banner, and the
// start says none.
class EmptySetup : public MainTreeHost, public ::testing::WithParamInterface<const char *> {
protected:
  void SetUp() override {
    makeEditStart([this] { ASSERT_TRUE(systest::write_file(tree.config + GetParam(), "")); });
  }
};

TEST_P(EmptySetup, IsToldButIsNoStartupError) {
  ASSERT_EQ(started.code, 0) << started.out;
  const std::string text = log("kor8main");
  EXPECT_NE(text.find("Setup file without entries: the file is empty; all fields hold their defaults <" + tree.config +
                      GetParam() + ">"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Configuration/Startup errors were detected"), std::string::npos) << text;
  EXPECT_EQ(started.out.find("started with warnings"), std::string::npos) << started.out;
}

INSTANTIATE_TEST_SUITE_P(Files, EmptySetup, ::testing::Values("bitemon.conf", "lineplan.conf"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                           std::string n = p.param;
                           for (char &c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// A set-up file with a string whose closing quote is missing and lines that
// name no field: each processor that reads it names the file and the lines,
// once, and the start says that it had warnings and where.
struct Broken {
  const char *file;
  const char *structName;
  const char *logs[2];
};

void PrintTo(const Broken &b, std::ostream *os) { *os << b.file; }

class BrokenLines : public MainTreeHost, public ::testing::WithParamInterface<Broken> {
protected:
  void SetUp() override {
    makeEditStart([this] {
      const std::string path = tree.config + GetParam().file;
      std::istringstream in(read_file(path));
      std::string damaged;
      int n = 0;
      for (std::string line; std::getline(in, line);) {
        n++;
        const size_t eq = line.find(" = \"");
        if (!quoteLine && eq != std::string::npos && line.back() == '"' && line.size() > eq + 4) {
          quoteLine = n;
          quoteKey = line.substr(0, eq);
          line.pop_back();
        }
        damaged += line + "\n";
      }
      ASSERT_GT(quoteLine, 0) << "no quoted string in " << path;
      damaged += "no_such.struct.field = 12\n= 5\n";
      firstUnknown = n + 1;
      ASSERT_TRUE(systest::write_file(path, damaged));
    });
  }
  int quoteLine = 0, firstUnknown = 0;
  std::string quoteKey;
};

TEST_P(BrokenLines, AreNamedOnceWithTheFileAndTheLines) {
  const Broken &b = GetParam();
  ASSERT_EQ(started.code, 0) << started.out;
  const std::string where = " <" + tree.config + b.file + ">";
  const std::string unknown = "Setup file not read whole: 2 entries name no field of " + std::string(b.structName) +
                              " (lines " + std::to_string(firstUnknown) + ", " + std::to_string(firstUnknown + 1) +
                              "; first: no_such.struct.field); passed over, its ";
  const std::string quote = "Setup file not read whole: 1 quoted string without a closing quote (line " +
                            std::to_string(quoteLine) + "; first: " + quoteKey +
                            "); each was read to the end of its line" + where;
  for (const char *name : b.logs) {
    if (!name) continue;
    SCOPED_TRACE(name);
    const std::string text = log(name);
    EXPECT_EQ(count(text, unknown), 1u) << text;
    EXPECT_EQ(count(text, quote), 1u) << text;
  }
  // The start names the log and the line of the processor's warning banner.
  const std::string zel8Log = tree.log + "zel8main.log";
  const std::string says =
      "zel8main started with warnings: \"WARNING: Configuration/Startup errors were detected\" at " + zel8Log + ":";
  const size_t at = started.out.find(says);
  ASSERT_NE(at, std::string::npos) << started.out;
  const int lineNo = atoi(started.out.c_str() + at + says.size());
  ASSERT_GT(lineNo, 0) << started.out;
  std::istringstream lines(log("zel8main"));
  std::string line;
  for (int k = lineNo; k > 0 && std::getline(lines, line);) k--;
  EXPECT_NE(line.find("WARNING: Configuration/Startup errors were detected"), std::string::npos) << line;
  EXPECT_NE(started.out.find("the start had warnings"), std::string::npos) << started.out;
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenLines,
                         ::testing::Values(Broken{"zel8.conf", "zel8NV", {"zel8main", nullptr}},
                                           Broken{"setup_dsp.conf", "dsp_manual_setup", {"zel8main", nullptr}},
                                           Broken{"setup_ant.conf", "ant_manual_setup", {"zel8main", "kor8main"}}),
                         [](const ::testing::TestParamInfo<Broken> &p) {
                           std::string n = p.param.file;
                           for (char &c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

} // namespace
