// The export recipe of the user guide, as docs/guide.md gives it, run with
// python3 against ProcExport in the main job's radar after the clients a
// user runs before it: zel8rays (once, twice), an export client that set a
// ray header of its own and a continuous zel8rays killed with SIGKILL.  Its
// reflectivity codes must lie at the scenario's echoes (vezsim truth) every
// time.  And zel8rays, ended normally or by SIGTERM, leaves the ray header
// configuration (GPARM word 42) as it found it, and nothing to read.
#include <signal.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doc_text.h"
#include "export_client.h"
#include "radar_fixture.h"
#include "taltest/bounds.h"
#include "taltest/ports.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"

namespace {

using systest::ExportClient;
using systest::read_file;
using systest::wait_for;

constexpr int RECIPE_BINS = 10;   // the recipe's mask: units 4, 8, ..., 40, output bin k is sample k + 1
constexpr uint16_t OP_CFGHDR = 31 | (2 << 5);

// The python block of the guide that talks to the export server on its
// default port, in its section "Trying the server from Python": its lines
// without the 4 spaces of indentation.
std::string guideRecipe() {
  const systest::DocText guide = systest::read_doc("docs/guide.md");
  std::istringstream in(systest::section_titled(guide, "Trying the server from Python").text(guide));
  std::vector<std::string> block;
  bool inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (!inBlock && line == "    python3 - <<'EOF'") {
      inBlock = true;
      block.clear();
    }
    if (!inBlock) continue;
    block.push_back(line.size() >= 4 ? line.substr(4) : "");
    if (line == "    EOF") {
      std::string text;
      for (const std::string &l : block) text += l + "\n";
      if (text.find("create_connection((\"localhost\", 30740))") != std::string::npos) return text;
      inBlock = false;
    }
  }
  return "";
}

class MainTreeRecipe : public systest::RadarTest {
protected:
  void TearDown() override {
    if (client > 0) {
      kill(client, SIGKILL);
      taltest::wait_child(client, taltest::kEventBoundMs, nullptr);
      client = -1;
    }
    if (clientFd >= 0) close(clientFd);
    clientFd = -1;
    systest::stop_child(&server);
    RadarTest::TearDown();
  }

  // The export server on a free port, its output in a file of the tree;
  // returns once it takes connections.
  void startServer() {
    port = taltest::free_tcp_port();
    ASSERT_GT(port, 0);
    server = systest::start_export_server(&tree, port);
    ASSERT_GT(server, 0);
    ExportClient c;
    ASSERT_TRUE(wait_for([&] { return c.connectTo(port); }, taltest::kStartBoundMs))
        << read_file(tree.root + "/ProcExport.out");
    ASSERT_EQ(c.packet().rfind("Ack|", 0), 0u);
    c.closeIt();
    ASSERT_NO_FATAL_FAILURE(serverIdle());
  }
  // The server's connection children have ended: the processor is free.
  void serverIdle() {
    ASSERT_TRUE(wait_for(
        [&] {
          std::string c =
              read_file("/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/children");
          return c.find_first_not_of(" \n") == std::string::npos;
        },
        taltest::kEventBoundMs))
        << read_file(tree.root + "/ProcExport.out");
  }

  // An export client that holds the processor; words sent, words read.
  void openExport(ExportClient *c) {
    ASSERT_TRUE(c->connectTo(port)) << read_file(tree.root + "/ProcExport.out");
    ASSERT_EQ(c->packet().rfind("Ack|", 0), 0u);
    ASSERT_TRUE(c->send("OPEN|"));
    ASSERT_EQ(c->packet().rfind("Ack|", 0), 0u);
  }
  void writeWords(ExportClient *c, const std::vector<uint16_t> &words) {
    ASSERT_TRUE(c->send("WRIT|" + systest::wordBytes(words)));
    ASSERT_EQ(c->packet().rfind("Ack|", 0), 0u);
  }
  // GPARM through the export server: the 64 words of the first answer
  // read (word 0 is 0x9000 only when nothing was waiting before it).
  void gparm(std::vector<uint16_t> *block) {
    ExportClient c;
    ASSERT_NO_FATAL_FAILURE(openExport(&c));
    ASSERT_NO_FATAL_FAILURE(writeWords(&c, {9}));
    ASSERT_TRUE(c.send("READ|128|"));
    const std::string reply = c.packet();
    ASSERT_EQ(reply.size(), 4u + 128u) << reply.substr(0, 40);
    block->clear();
    for (int k = 0; k < 64; k++)
      block->push_back(static_cast<uint16_t>(static_cast<uint8_t>(reply[4 + 2 * k]) |
                                             static_cast<uint8_t>(reply[5 + 2 * k]) << 8));
    c.closeIt();
    ASSERT_NO_FATAL_FAILURE(serverIdle());
  }
  // An export client sets a ray header of its own and leaves.
  void setHeader(uint16_t config) {
    ExportClient c;
    ASSERT_NO_FATAL_FAILURE(openExport(&c));
    ASSERT_NO_FATAL_FAILURE(writeWords(&c, {OP_CFGHDR, config, 0}));
    c.closeIt();
    ASSERT_NO_FATAL_FAILURE(serverIdle());
  }

  taltest::ToolRun rays(std::vector<std::string> args) {
    args.insert(args.end(), {"-bins", "100", "-timeout", "20"});
    return taltest::tool_run(&tree, "zel8rays", args, 2 * taltest::kEventBoundMs);
  }
  // A continuous zel8rays, running once it has printed its third ray.
  void startContinuous() {
    client = taltest::tool_start(&tree, "zel8rays", {"-n", "100000", "-cont", "-nonoise", "-bins", "100", "-timeout", "20"},
                                 &clientFd, true);
    ASSERT_GT(client, 0);
    ASSERT_TRUE(taltest::read_until(clientFd, "\n  3 ", taltest::kEventBoundMs, &clientText)) << clientText;
  }
  // Ends it with the signal and waits for its end; its wait status.
  int endContinuous(int sig) {
    kill(client, sig);
    int status = -1;
    if (!taltest::wait_child(client, taltest::kEventBoundMs, &status)) {
      kill(client, SIGKILL);
      taltest::wait_child(client, taltest::kEventBoundMs, nullptr);
    }
    client = -1;
    taltest::read_until(clientFd, "\x01", taltest::kEventBoundMs, &clientText);   // to the end of the pipe
    close(clientFd);
    clientFd = -1;
    return status;
  }

  // The guide's recipe on the test's port; its codes against the scenario.
  void runRecipe(const std::string &after) {
    SCOPED_TRACE("the recipe after " + after);
    std::string recipe = guideRecipe();
    ASSERT_FALSE(recipe.empty()) << "docs/guide.md has no python recipe for the export server under \"Trying the server from Python\"";
    const size_t at = recipe.find("30740");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(recipe.find("30740", at + 1), std::string::npos) << "the port stands more than once";
    recipe.replace(at, 5, std::to_string(port));
    systest::Shell run = systest::shell(&tree, recipe, taltest::kEventBoundMs);
    ASSERT_EQ(run.code, 0) << run.out;
    // The last line: "az A el E (c0, ..., c9)".
    const size_t line = run.out.rfind("az ");
    ASSERT_NE(line, std::string::npos) << run.out;
    double az = 0, el = 0;
    int c[RECIPE_BINS] = {};
    ASSERT_EQ(sscanf(run.out.c_str() + line, "az %lf el %lf (%d, %d, %d, %d, %d, %d, %d, %d, %d, %d)", &az, &el, &c[0],
                     &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9]),
              12)
        << run.out;
    EXPECT_NEAR(el, 0.5, 0.2) << "the antenna scans at 0.5 degrees\n" << run.out;
    int coded = 0;
    for (int k = 0; k < RECIPE_BINS; k++) {
      EXPECT_GE(c[k], 0) << run.out;
      EXPECT_LE(c[k], 254) << "not an 8-bit reflectivity code\n" << run.out;
      if (c[k] == 0) continue;
      coded++;
      EXPECT_TRUE(echo.count(k)) << "a code in bin " << k << " (" << 0.5 * (k + 1)
                                 << " km), where the scenario has no echo\n" << run.out;
    }
    // Every strong echo in the recipe's bins has its code.
    for (int k = 0; k < RECIPE_BINS; k++) {
      if (strong.count(k)) {
        EXPECT_NE(c[k], 0) << "no code at the echo of bin " << k << "\n" << run.out;
      }
    }
    EXPECT_GT(coded, 0) << run.out;
    ASSERT_NO_FATAL_FAILURE(serverIdle());
  }

  // The scenario's echoes as output bins of a mask at every 4th unit, and
  // those 10 dB or more above the noise.
  void readTruth() {
    const taltest::simTruth truth = taltest::sim_truth();
    for (const auto &entry : truth.bins) {
      echo.insert(entry.first - 1);
      if (entry.second.snrDb >= 10) strong.insert(entry.first - 1);
    }
    int inRecipe = 0;
    for (int k = 0; k < RECIPE_BINS; k++) inRecipe += strong.count(k);
    ASSERT_GT(inRecipe, 0) << "vezsim truth lists no strong echo in the recipe's bins";
  }

  std::set<int> echo, strong;
  pid_t server = -1, client = -1;
  int clientFd = -1, port = 0;
  std::string clientText;
};

TEST_F(MainTreeRecipe, GuideRecipeGivesTheScenarioWhateverAnEarlierClientLeft) {
  ASSERT_NO_FATAL_FAILURE(readTruth());
  ASSERT_NO_FATAL_FAILURE(startServer());

  // As the guide says: zel8rays -n 1 once (its noise sample), then the recipe,
  // and the recipe again.
  taltest::ToolRun first = rays({"-n", "1"});
  ASSERT_EQ(first.code(), 0) << first.out << first.err;
  ASSERT_NO_FATAL_FAILURE(runRecipe("zel8rays -n 1"));
  ASSERT_NO_FATAL_FAILURE(runRecipe("the recipe"));

  for (int k = 0; k < 2; k++) {
    taltest::ToolRun again = rays({"-n", "1"});
    ASSERT_EQ(again.code(), 0) << again.out << again.err;
  }
  ASSERT_NO_FATAL_FAILURE(runRecipe("zel8rays -n 1 twice"));
}

// The same after clients that left the processor otherwise: an export
// client's ray header, and a continuous zel8rays that could put nothing back.
// (A test of its own: each starts its own radar, and the two run side by side.)
TEST_F(MainTreeRecipe, GuideRecipeGivesTheScenarioAfterAForeignHeaderAndAKilledClient) {
  ASSERT_NO_FATAL_FAILURE(readTruth());
  ASSERT_NO_FATAL_FAILURE(startServer());
  taltest::ToolRun first = rays({"-n", "1"});
  ASSERT_EQ(first.code(), 0) << first.out << first.err;

  ASSERT_NO_FATAL_FAILURE(setHeader(0x21));
  ASSERT_NO_FATAL_FAILURE(runRecipe("an export client's CFGHDR 0x21"));

  ASSERT_NO_FATAL_FAILURE(startContinuous());
  endContinuous(SIGKILL);
  ASSERT_NO_FATAL_FAILURE(runRecipe("zel8rays -cont killed with SIGKILL"));
}

// zel8rays ended normally or by SIGTERM: GPARM word 42 shows the
// configuration found before it, and GPARM's answer is the first word the
// next client reads.  (The range mask and averaging stay zel8rays'.)
TEST_F(MainTreeRecipe, ZelRaysLeavesTheRayHeaderItFound) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  std::vector<uint16_t> block;
  ASSERT_NO_FATAL_FAILURE(gparm(&block));
  ASSERT_EQ(block[0], 0x9000);
  const uint16_t atStart = block[42];

  taltest::ToolRun run = rays({"-n", "2"});
  ASSERT_EQ(run.code(), 0) << run.out << run.err;
  ASSERT_NO_FATAL_FAILURE(gparm(&block));
  EXPECT_EQ(block[0], 0x9000) << "words left after zel8rays -n 2";
  EXPECT_EQ(block[42], atStart) << "after zel8rays -n 2";

  ASSERT_NO_FATAL_FAILURE(setHeader(0x21));
  ASSERT_NO_FATAL_FAILURE(startContinuous());
  const int status = endContinuous(SIGTERM);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status << "\n" << clientText;
  ASSERT_NO_FATAL_FAILURE(gparm(&block));
  EXPECT_EQ(block[0], 0x9000) << "words left after zel8rays -cont ended by SIGTERM\n" << clientText;
  EXPECT_EQ(block[42], 0x21) << "after zel8rays -cont ended by SIGTERM\n" << clientText;
}

} // namespace
