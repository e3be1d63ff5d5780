// PedLog run as a program: option errors and usage, the logged lines for
// known angle and attitude filters, daemon mode writing the file only.
#include <fstream>
#include <regex>
#include <sstream>

#include "../../pedsim_xmt/tests/pedsim_tree.h"
#include "ant_angles.h"
#include "tal/timerec.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

using namespace pedsimtest;

namespace {

std::string readFile(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The texts of the log's lines, each with its time prefix checked and cut.
std::vector<std::string> lineTexts(const std::string &log) {
  static const std::regex prefix(R"(^\d\d:\d\d:\d\d\.\d{3} [ \d]\d [A-Za-z]{3} \d{4} [^:]*:(.*)$)");
  std::vector<std::string> out;
  std::stringstream s(log);
  std::string line;
  while (std::getline(s, line)) {
    std::smatch m;
    out.push_back(std::regex_match(line, m, prefix) ? m[1].str() : "<bad prefix> " + line);
  }
  return out;
}

class PedLog : public SimTree {
protected:
  std::string logPath() { return tree.log + "PedLog.log"; }

  // Filters holding one sample each, 200 s old, so that the ages are past
  // their limit and the predictions are the samples.
  void knownFilters() {
    ant_status_shm *seg = pAntStatus();
    uint32_t t = GetTimeMs() - 200000;
    double angles[6] = {123.45, 6.78, 0, 0, 123.45, 6.78};
    double attitude[12] = {1.5, 0, -2.25, 0, 270.5, 0, 0, 0, 0, 0, 0, 0};
    filterAdd(pAntAngleFilter(), t, angles);
    filterAdd(pAntAttitudeFilter(), t, attitude);
    seg->iPacketTimeMs = seg->iAngleTimeMs = seg->iInuTimeMs = t;
  }

  // Lines of the log once it holds at least n of them (bounded wait).
  std::vector<std::string> waitLines(size_t n) {
    std::vector<std::string> lines;
    waitFor([&] { return (lines = lineTexts(readFile(logPath()))).size() >= n; }, taltest::kEventBoundMs);
    return lines;
  }
};

TEST_F(PedLog, OptionErrorsPrintTheirMessageAndExit1) {
  struct {
    const char *arg, *text;
  } cases[] = {
      {"-time:0.005", "Time must be in range 1/100 sec to 10 minutes.\n"},
      {"-time:600.5", "Time must be in range 1/100 sec to 10 minutes.\n"},
      {"-time:abc", "-time syntax error.\n"},
      {"-sync:60.5", "Time must be in range 0 to 60 seconds.\n"},
      {"-sync:-1", "Time must be in range 0 to 60 seconds.\n"},
      {"-sync:", "-sync syntax error.\n"},
  };
  for (const auto &c : cases) {
    taltest::ToolRun r = taltest::tool_run(&tree, "PedLog", {"-log:none", c.arg}, taltest::kEventBoundMs);
    ASSERT_TRUE(r.ended) << c.arg;
    EXPECT_EQ(r.code(), 1) << c.arg;
    EXPECT_EQ(r.out, c.text) << c.arg;
  }
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

TEST_F(PedLog, HelpPrintsTheUsage) {
  taltest::ToolRun r = taltest::tool_run(&tree, "PedLog", {"-hx"}, taltest::kEventBoundMs);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "PedLog options:\n"
                   "  -daemon        -- Run as daemon\n"
                   "  -help          -- Print this list\n"
                   "  -log:<option>  -- Log options: term, file, both, none\n"
                   "  -sync:<number> -- Time in seconds to sync logs (default 0.0)\n"
                   "  -time:<number> -- Time in seconds between logs (default 1.0)\n"
                   "   (all other arguments ignored)\n");
}

TEST_F(PedLog, LogsKnownFiltersUntilShutdown) {
  ASSERT_NO_FATAL_FAILURE(build());
  knownFilters();
  // An unknown -log: word keeps the default: the file only.
  pid_t pid = taltest::tree_spawn(&tree, {std::string(taltest::build_bin_dir()) + "PedLog", "-time:0.01",
                                          "-log:nonsense", "-sync:60", "ignored"});
  std::vector<std::string> lines = waitLines(3);
  ASSERT_GE(lines.size(), 3u);
  // -sync:60 makes the first pause up to a minute: end it instead of waiting.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  lines = lineTexts(readFile(logPath()));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Antenna Logging Utility Started.");
  EXPECT_EQ(lines[1], "PktAge;   -Az-   -El-    Age;   Head   Roll  Pitch    Age");
  EXPECT_EQ(lines[2], "99.999; 123.45   6.78 99.999; 270.50  -2.25   1.50 99.999");
}

TEST_F(PedLog, DaemonWritesOnlyTheFileAndStopsOnShutdown) {
  ASSERT_NO_FATAL_FAILURE(build());
  knownFilters();
  taltest::ToolRun r = taltest::tool_run(&tree, "PedLog", {"-daemon", "-log:both", "-time:0.01"}, taltest::kEventBoundMs);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);   // the parent of the daemon
  EXPECT_EQ(r.err, "Warning: -daemon flag overriding -log:term\n");
  EXPECT_EQ(r.out, "");
  waitLines(4);
  pAntStatus()->lShutdown = 1;
  std::vector<std::string> lines;
  ASSERT_TRUE(waitFor([&] {
    lines = lineTexts(readFile(logPath()));
    return !lines.empty() && lines.back() == "Antenna Logging Utility Stopped.";
  }, taltest::kEventBoundMs));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Antenna Logging Utility Started.");
  for (size_t i = 2; i + 1 < lines.size(); i++)
    EXPECT_EQ(lines[i], "99.999; 123.45   6.78 99.999; 270.50  -2.25   1.50 99.999") << i;
}

TEST_F(PedLog, UnopenableLogFileEndsTheProgram) {
  setenv("TAVO_LOG", (tree.root + "/missing/").c_str(), 1);
  taltest::ToolRun r = taltest::tool_run(&tree, "PedLog", {}, taltest::kEventBoundMs);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "Can not open log file: '" + tree.root + "/missing/PedLog.log'\n");
}

} // namespace
