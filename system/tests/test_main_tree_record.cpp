// The recording steps of the user guide, as docs/guide.md gives them, run
// against the main job's radar (the guide's paths made this build's and this
// tree's): the archive writes files, and they hold the pulses of the rays
// the client asked for while the recording ran.  A make of the tree again
// keeps that recording and the processor's log of the run before.
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "archive_file.h"
#include "doc_text.h"
#include "pulse_text.h"
#include "radar_fixture.h"
#include "taltest/bounds.h"

namespace {

using systest::read_file;
using systest::wait_for;

// The guide's shell block that records, in its section "Recording beside a
// client": its lines without the 4 spaces of indentation, from the one that
// takes the tree's environment.
std::string guideRecording() {
  const systest::DocText guide = systest::read_doc("docs/guide.md");
  std::istringstream in(systest::section_titled(guide, "Recording beside a client").text(guide));
  std::string text;
  bool inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (!inBlock && line == "    eval \"$(scripts/radar env build/run)\"") {
      inBlock = true;
      text.clear();
    }
    if (!inBlock) continue;
    if (line.compare(0, 4, "    ") != 0) {
      if (text.find("tsvaultctl record") != std::string::npos) return text;
      inBlock = false;
      continue;
    }
    text += line.substr(4) + "\n";
  }
  return inBlock && text.find("tsvaultctl record") != std::string::npos ? text : "";
}

void replaceAll(std::string *text, const std::string &from, const std::string &to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

class MainTreeRecord : public systest::RadarTest {
protected:
  // Runs the guide's recording steps in this tree: what they printed (the
  // list's lines last).
  void recordAsTheGuideSays(systest::Shell *run) {
    std::string steps = guideRecording();
    ASSERT_FALSE(steps.empty()) << "docs/guide.md has no recording steps under \"Recording beside a client\" (a block from eval ... "
                              "to tsvaultctl record)";
    ASSERT_NE(steps.find("zel8rays"), std::string::npos) << "the steps ask no host for rays\n" << steps;
    // The checkout's paths: this tree, this build's programs, this checkout's script.
    replaceAll(&steps, "$PWD/build/run", tree.root);
    replaceAll(&steps, "build/run", tree.root);
    replaceAll(&steps, "build/bin/", systest::bin(""));
    replaceAll(&steps, "scripts/radar", systest::source("scripts/radar"));
    *run = systest::shell(&tree, "set -e\n" + steps, 2 * taltest::kEventBoundMs);
    ASSERT_TRUE(run->ended) << steps << run->out;
    ASSERT_EQ(run->code, 0) << steps << run->out;
  }
};

// The files a "tsvaultctl list" names (lines of bytes, flags and name), by
// name, with their listed bytes.
std::map<std::string, unsigned long> listedFiles(const std::string &listed) {
  std::map<std::string, unsigned long> files;
  std::istringstream list(listed);
  for (std::string line; std::getline(list, line);) {
    unsigned long bytes = 0;
    unsigned flags = 0;
    char name[80] = {};
    if (sscanf(line.c_str(), "%lu 0x%x %79s", &bytes, &flags, name) == 3) files[name] = bytes;
  }
  return files;
}

// Every file below dir (its path there) with its contents.
std::map<std::string, std::string> filesIn(const std::string &dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files[fs::relative(it->path(), dir).string()] = read_file(it->path().string());
  return files;
}

TEST_F(MainTreeRecord, GuideRecordingStepsRecordPulses) {
  systest::Shell run;
  ASSERT_NO_FATAL_FAILURE(recordAsTheGuideSays(&run));

  // The list's lines: bytes, flags, name.
  std::istringstream list(run.out);
  int files = 0;
  size_t pulses = 0, pulsesWithData = 0, clientPulses = 0;
  for (std::string line; std::getline(list, line);) {
    unsigned long bytes = 0;
    unsigned flags = 0;
    char name[80] = {};
    if (sscanf(line.c_str(), "%lu 0x%x %79s", &bytes, &flags, name) != 3) continue;
    files++;
    const std::string path = tree.root + "/archive/" + name;
    const std::string file = read_file(path);
    ASSERT_FALSE(file.empty()) << path << "\n" << run.out;
    zel8PulseInfo info{};
    const int infoBytes = iPulseInfoFromAscii(&info, file.data(), file.size());
    ASSERT_GT(infoBytes, 0) << "no pulse information block in " << path;
    size_t pos = static_cast<size_t>(infoBytes);
    tsFilePulse p;
    int r;
    while ((r = iTsFileNextPulse(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &pos, &p)) == 1) {
      pulses++;
      if (p.dataBytes > 0) pulsesWithData++;
      // The client's 100 bins (zel8rays' default) and the burst sample.
      if (p.hdr.iNumVecs == 100 + 1) clientPulses++;
    }
    EXPECT_EQ(r, 0) << "a bad pulse in " << path << " at byte " << pos;
  }
  EXPECT_GT(files, 0) << "no file recorded\n" << run.out;
  // The client's 30 rays took many pulses each, all while the archive
  // recorded (its noise sample's pulses, of another range, come too).
  EXPECT_GE(clientPulses, 30u) << pulses << " pulses\n" << run.out;
  EXPECT_EQ(pulsesWithData, pulses) << run.out;
  printf("recorded %d file(s), %zu pulses, %zu of the client's bins\n", files, pulses, clientPulses);
}

// scripts/radar make of the tree again, with its radar running and with it
// stopped: the recording made as the guide says is there byte for byte, and
// the archive lists it again after the next start; the processor's log of
// the run before the make reads as it did, and after the next start it is
// zel8main.log.old.  Only the set-up files and the cards are made anew.
TEST_F(MainTreeRecord, AMakeKeepsTheRecordingsAndTheLogsOfTheRunBefore) {
  systest::Shell recorded;
  ASSERT_NO_FATAL_FAILURE(recordAsTheGuideSays(&recorded));
  const std::string archive = tree.root + "/archive";
  const std::string zel8Log = tree.log + "zel8main.log";
  const std::string env = "eval \"$('" + systest::source("scripts/radar") + "' env '" + tree.root + "')\" && ";
  const std::string vault = "'" + systest::bin("tsvaultctl") + "' ";
  // The recording as its stop left it (the stop may take back the part of
  // a pulse that was being written): listed once the archive is idle.
  systest::Shell status;
  ASSERT_TRUE(wait_for([&] {
    status = systest::shell(&tree, env + vault + "status", taltest::kEventBoundMs);
    return std::regex_search(status.out, std::regex("(^|\n)state=0( |\n)")) &&
           std::regex_search(status.out, std::regex("(^|\n)action=0( |\n)"));
  }, taltest::kEventBoundMs))
      << status.out;
  const std::map<std::string, unsigned long> listed =
      listedFiles(systest::shell(&tree, env + vault + "list", taltest::kEventBoundMs).out);
  ASSERT_FALSE(listed.empty()) << "no file recorded\n" << recorded.out;

  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "the radar running" : "the radar stopped");
    if (!running) {
      systest::Shell stopped = stopTree();
      ASSERT_EQ(stopped.code, 0) << stopped.out;
    }
    // What the archive holds and the processor's log, as the make finds them.
    const std::map<std::string, std::string> before = filesIn(archive);
    for (const auto &[name, bytes] : listed) {
      ASSERT_EQ(before.count(name), 1u) << name << " is not in " << archive;
      ASSERT_EQ(before.at(name).size(), bytes) << name;
    }
    const std::string logBefore = read_file(zel8Log);
    ASSERT_NE(logBefore.find("now operational"), std::string::npos) << logBefore;

    systest::Shell made = systest::shell(&tree, systest::radar_make_command(tree.root), taltest::kEventBoundMs);
    ASSERT_EQ(made.code, 0) << made.out;
    if (running) EXPECT_NE(made.out.find(": stopped zel8main (pid "), std::string::npos) << made.out;
    const std::map<std::string, std::string> after = filesIn(archive);
    for (const auto &[name, text] : before) {
      EXPECT_EQ(after.count(name), 1u) << archive << "/" << name << " is gone after the make";
      if (after.count(name) == 1 && listed.count(name) == 1)
        EXPECT_TRUE(after.at(name) == text) << archive << "/" << name << " changed: " << after.at(name).size() << " bytes, "
                                            << text.size() << " before";
    }
    // The make's stop of a running radar ends the processor's log with its
    // stop; the log before it is whole at its head.
    const std::string logAfter = read_file(zel8Log);
    EXPECT_EQ(logAfter.compare(0, logBefore.size(), logBefore), 0) << zel8Log << " after the make:\n" << logAfter;
    if (!running) EXPECT_EQ(logAfter, logBefore) << zel8Log;

    systest::Shell started = startTree();
    ASSERT_EQ(started.code, 0) << started.out;
    EXPECT_EQ(read_file(zel8Log + ".old"), logAfter) << zel8Log << ".old after the next start";
    EXPECT_NE(read_file(zel8Log).find("now operational"), std::string::npos) << read_file(zel8Log);

    // The archive started again lists the recording (a mount is taken up
    // within a second of the attach).
    systest::Shell attached = systest::shell(&tree, env + vault + "attach", taltest::kEventBoundMs);
    ASSERT_EQ(attached.code, 0) << attached.out;
    systest::Shell list;
    EXPECT_TRUE(wait_for([&] {
      list = systest::shell(&tree, env + vault + "list", taltest::kEventBoundMs);
      return listedFiles(list.out) == listed;
    }, taltest::kEventBoundMs))
        << "recorded:\n" << recorded.out << "listed after the make and start:\n" << list.out;
  }
}

} // namespace
