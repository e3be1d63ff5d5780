// The main job's radar (scripts/radar, as scripts/run makes and starts it)
// with the programs that work against it: the export server gives rays to a
// remote client, the time-series archive records the processor's pulses and
// plays them back into the stream, the processor's terminal and the card
// diagnostics work on the tree.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
#include <regex>

#include "procaccess/dsp_lib.h"
#include "radar_fixture.h"
#include "tal/status.h"
#include "taltest/bounds.h"
#include "taltest/ports.h"
#include "tsvaultlib.h"
#include "zel8ts.h"
#include "zel8ts_reader.h"

namespace {

using systest::expect_clean_output;
using systest::read_file;
using systest::Shell;
using systest::source;
using systest::wait_for;

using Words = std::vector<uint16_t>;


// Replaces the value of a "name = value" line of a setup file's text.
std::string set_field(std::string text, const std::string &name, const std::string &value) {
  std::regex line("(^|\n)" + std::regex_replace(name, std::regex(R"([.\[\]])"), R"(\$&)") + " = [^\n]*");
  if (std::regex_search(text, line)) return std::regex_replace(text, line, "$1" + name + " = " + value);
  return text + name + " = " + value + "\n";
}

class MainTree : public systest::RadarTest {
protected:
  void TearDown() override {
    if (dsp) dsp_close(dsp);
    dsp = nullptr;
    if (stream) zel8tsDetach(stream);
    stream = nullptr;
    RadarTest::TearDown();
  }

  // tsvaultctl with one request, its output in a file (the archive's
  // programs it starts keep no pipe of ours open).
  Shell vault(const std::string &request, int timeoutMs = taltest::kEventBoundMs) {
    return systest::shell(&tree, "'" + systest::bin("tsvaultctl") + "' " + request, timeoutMs);
  }
  std::string vault_field(const std::string &name) {
    Shell s = vault("status");
    std::smatch m;
    if (!std::regex_search(s.out, m, std::regex("(^|\n)" + name + "=([^\n]*)"))) return "<none>";
    // A code is followed by its words, "1 (Record)": the code alone.
    std::smatch code;
    const std::string value = m[2];
    if (std::regex_match(value, code, std::regex("(-?[0-9]+|0x[0-9A-Fa-f]+) \\(.*\\)"))) return code[1];
    return value;
  }

  DspHandle *dsp = nullptr;
  zel8tsStream *stream = nullptr;
};

// ProcExport serves the processor of the tree; a client on another host's
// set-up (the remote kind, 127.0.0.1 and the server's port) gets rays whose
// reflectivity shows the scenario's rain band from 20 to 30 km, the storm
// beyond the unambiguous range folded into 10 to 15 km, and nothing in the
// echo-free range between 31 and 37 km.
TEST_F(MainTree, ProcExportGivesRaysToARemoteClient) {
  const int port = taltest::free_tcp_port();
  ASSERT_GT(port, 0);
  const std::string serverLog = tree.log + "ProcExport.out";
  pid_t server = taltest::tree_fork(&tree, [&] {
    int fd = open(serverLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    const std::string path = systest::bin("ProcExport"), portArg = "-port:" + std::to_string(port);
    execl(path.c_str(), path.c_str(), portArg.c_str(), "-log:term", static_cast<char *>(nullptr));
    return 127;
  });
  ASSERT_GT(server, 0);

  // The client's own set-up directory: the tree's files, the remote kind.
  const std::string client = tree.root + "/client/";
  ASSERT_EQ(mkdir(client.c_str(), 0755), 0);
  ASSERT_EQ(system(("cp '" + tree.config + "'* '" + client + "'").c_str()), 0);
  std::string setup = read_file(client + "setup_dsp.conf");
  ASSERT_FALSE(setup.empty());
  setup = set_field(setup, "dsp_manual_setup.interface", std::to_string(DSP_KIND_REMOTE));
  setup = set_field(setup, "dsp_manual_setup.sdevice", "\"127.0.0.1\"");
  setup = set_field(setup, "dsp_manual_setup.iPortNumber", std::to_string(port));
  ASSERT_TRUE(systest::write_file(client + "setup_dsp.conf", setup));

  setenv("TAVO_CONFIG", client.c_str(), 1);
  tal_status st = 0;
  wait_for([&] {
    if (!taltest::wait_child(server, 0, nullptr)) dsp = dsp_open(&st);
    return dsp != nullptr || !systest::alive(server);
  }, taltest::kStartBoundMs);
  setenv("TAVO_CONFIG", tree.config.c_str(), 1);
  char text[TAL_STATUS_TEXT_SIZE + 1] = "";
  if (!dsp) tal_status_text(st, 0, nullptr, text);
  ASSERT_NE(dsp, nullptr) << "dsp_open: " << text << "\nProcExport:\n" << read_file(serverLog);

  // A noise sample first (SNOISE, then GPARM for its answer), so that the
  // LOG threshold of 3 dB above the noise applies.
  const uint16_t snoise[3] = {5, 0, 0}, gparm = 9;
  ASSERT_EQ(dsp_write(dsp, snoise, 3), TAL_SUCCESS) << read_file(serverLog);
  ASSERT_EQ(dsp_write(dsp, &gparm, 1), TAL_SUCCESS);
  Words block(64);
  int gotParm = 0;
  ASSERT_EQ(dsp_read(dsp, block.data(), 64, &gotParm), TAL_SUCCESS);
  ASSERT_EQ(gotParm, 64);

  // Range mask of 100 bins, every 4th mask unit of 125 m from the 4th on:
  // output bin k lies at (k + 1) x 0.5 km.
  Words mask(513, 0);
  mask[0] = 0x0001;
  for (int b = 1; b <= 100; b++) mask[1 + (4 * b) / 16] |= static_cast<uint16_t>(1u << ((4 * b) % 16));
  ASSERT_EQ(dsp_write(dsp, mask.data(), 513), TAL_SUCCESS) << read_file(serverLog);
  for (int r = 0; r < 3; r++) {
    SCOPED_TRACE("ray " + std::to_string(r));
    const uint16_t proc = 0x7806;   // PROC of DBZ, DBT, VEL and WID
    ASSERT_EQ(dsp_write(dsp, &proc, 1), TAL_SUCCESS);
    Words ray(404);
    int got = 0;
    ASSERT_EQ(dsp_read(dsp, ray.data(), 404, &got), TAL_SUCCESS) << read_file(serverLog);
    ASSERT_EQ(got, 404);
    // DBZ words follow the 4 header words; 0 is "no data" (below threshold).
    // The scenario: rain from 20 to 30 km, noise alone from 30 to 38 km,
    // and the storm at 60 to 65 km folded into 10 to 15 km (second trip).
    int band = 0, clear = 0, folded = 0;
    for (int k = 41; k <= 57; k++) band += (ray[4 + static_cast<size_t>(k)] & 0xFF) != 0;
    for (int k = 62; k <= 73; k++) clear += (ray[4 + static_cast<size_t>(k)] & 0xFF) != 0;
    for (int k = 21; k <= 28; k++) folded += (ray[4 + static_cast<size_t>(k)] & 0xFF) != 0;
    std::string words;
    for (int k = 0; k < 100; k++) words += std::to_string(ray[4 + static_cast<size_t>(k)]) + " ";
    EXPECT_GE(band, 14) << "bins of 21 to 29 km hold the rain band: " << words;
    EXPECT_LE(clear, 3) << "bins of 31.5 to 37 km hold noise alone, rarely above its threshold: " << words;
    EXPECT_GE(folded, 7) << "bins of 11 to 14.5 km hold the storm's second-trip echo: " << words;
  }
}

// The archive of the tree: attach, mount and initialise its directory,
// record while the processor acquires, then select the archive as the
// stream's writer and play the recording back: the stream carries the
// played pulses and the archive reports no bad file.
TEST_F(MainTree, ArchiveRecordsAndPlaysBack) {
  const std::string dir = tree.root + "/archive";
  Shell s = vault("attach");
  ASSERT_TRUE(s.ended) << s.out;
  ASSERT_TRUE(wait_for([&] { return vault_field("directory") == dir; }, taltest::kEventBoundMs)) << vault("status").out;
  vault("mount '" + dir + "'");
  ASSERT_TRUE(wait_for([&] { return vault_field("action") == "0"; }, taltest::kEventBoundMs)) << vault("status").out;
  vault("init '" + dir + "' Tree");
  ASSERT_TRUE(wait_for([&] { return vault_field("title") == "Tree" && vault_field("valid") == "1"; }, taltest::kEventBoundMs))
      << vault("status").out << vault("messages").out;

  // The processor acquires (and writes the stream) while a host asks for rays.
  const std::string raysOut = tree.log + "zel8rays.out";
  pid_t rays = taltest::tree_fork(&tree, [&] {
    int fd = open(raysOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    const std::string path = systest::bin("zel8rays");
    execl(path.c_str(), path.c_str(), "-n", "100000", "-bins", "100", "-cont", static_cast<char *>(nullptr));
    return 127;
  });
  ASSERT_GT(rays, 0);
  tal_status st = 0;
  stream = zel8tsAttach(&st, 0, TS_WRITER_SWITCHER);
  ASSERT_NE(stream, nullptr) << std::hex << st;
  const uint32_t idle = iTsNewestSeq(stream);
  ASSERT_TRUE(wait_for([&] { return iTsNewestSeq(stream) - idle > 100; }, taltest::kEventBoundMs)) << read_file(raysOut);

  s = vault("record");
  ASSERT_TRUE(wait_for([&] { return vault_field("state") == std::to_string(TSV_RECORD); }, taltest::kEventBoundMs))
      << vault("status").out << vault("messages").out;
  // The listed size of the recording in bytes (0 while none is listed).
  auto recordedBytes = [&]() -> unsigned long {
    Shell l = vault("list");
    std::smatch m;
    return std::regex_search(l.out, m, std::regex("(^|\n)([0-9]+) ")) ? std::stoul(m[2]) : 0;
  };
  // Well over 100 pulses of about 1.4 kB: the playback below counts 100.
  ASSERT_TRUE(wait_for([&] { return recordedBytes() > 200000; }, taltest::kEventBoundMs))
      << vault("list").out << vault("messages").out;
  vault("stop");
  ASSERT_TRUE(wait_for([&] { return vault_field("state") == "0" && vault_field("action") == "0"; }, taltest::kEventBoundMs))
      << vault("status").out;
  kill(rays, SIGTERM);
  ASSERT_TRUE(taltest::wait_child(rays, taltest::kEventBoundMs, nullptr));
  // The stop keeps what was written, whole pulses only (the size may shrink
  // by the part of a pulse that was being written).
  ASSERT_TRUE(wait_for([&] { return recordedBytes() > 150000; }, taltest::kEventBoundMs))
      << vault("list").out << vault("messages").out;

  // Playback: the recording tagged, the archive the stream's writer.
  vault("tag play all");
  iTsSelectWriter(stream, TS_WRITER_ARCHIVE);
  const uint32_t before = iTsNewestSeq(stream);
  vault("playback speed=4 repeat=0");
  bool playing = wait_for([&] { return iTsActiveWriter(stream) == TS_WRITER_ARCHIVE && iTsNewestSeq(stream) - before > 100; },
                          taltest::kEventBoundMs);
  std::string messages = vault("messages").out;
  iTsSelectWriter(stream, TS_WRITER_ZEL8MAIN);
  EXPECT_TRUE(playing) << "pulses played: " << iTsNewestSeq(stream) - before << "\n" << vault("status").out << messages;
  EXPECT_EQ(messages.find("Bad Pulse"), std::string::npos) << messages;
}

// The tree's free-running rays take every pulse once: with the tree's pulses
// a ray (isamp) and hold-off, a ray ends 1 + round(isamp x hold-off / 100)
// pulses after the previous ray's last pulse, and that step must be the
// ray's own length (shorter shares pulses between rays, longer skips some).
TEST_F(MainTree, RaysTakeEachPulseOnce) {
  const std::string conf = read_file(tree.config + "zel8.conf");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(conf, m, std::regex("(^|\n)zel8NV\\.opprm\\.isamp = ([0-9]+)"))) << conf;
  const int isamp = std::stoi(m[2]);
  ASSERT_TRUE(std::regex_search(conf, m, std::regex("(^|\n)zel8NV\\.iMinRayHoldoff = ([0-9]+)")));
  const int holdoff = std::stoi(m[2]);
  EXPECT_EQ(isamp, 25) << "the README's rays hold 25 pulses";
  EXPECT_EQ(1 + static_cast<int>(std::floor(isamp * holdoff / 100.0 + 0.5)), isamp)
      << "isamp " << isamp << ", hold-off " << holdoff << " %";
}

// The processor's terminal answers ESC with its prompt; carddiags (without
// the board diagnostics) finds the tree's simulated receiver and, having
// tested nothing, says so.
TEST_F(MainTree, TerminalAndCardDiagnosticsWorkOnTheTree) {
  Shell tty = systest::shell(&tree, "'" + systest::bin("zel8tty") + "' -timeout " + std::to_string(taltest::kEventBoundMs) + " -k '\\e' -w 'ZEL8> '",
                             2 * taltest::kEventBoundMs);
  EXPECT_EQ(tty.code, 0) << tty.out;
  expect_clean_output("zel8tty", tty.out);
  Shell diags = systest::shell(&tree, "'" + systest::bin("carddiags") + "' -noDiags zel8rx-0", taltest::kEventBoundMs);
  EXPECT_EQ(diags.code, 0) << diags.out;
  EXPECT_NE(diags.out.find("No Tests Were Run"), std::string::npos) << diags.out;
  expect_clean_output("carddiags", diags.out);
}

} // namespace
