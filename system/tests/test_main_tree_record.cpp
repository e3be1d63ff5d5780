// The recording steps of the user guide, as docs/guide.md gives them, run
// against the main job's radar (the guide's paths made this build's and this
// tree's): the archive writes files, and they hold the pulses of the rays
// the client asked for while the recording ran.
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

class MainTreeRecord : public systest::RadarTest {};

TEST_F(MainTreeRecord, GuideRecordingStepsRecordPulses) {
  std::string steps = guideRecording();
  ASSERT_FALSE(steps.empty()) << "docs/guide.md has no recording steps under \"Recording beside a client\" (a block from eval ... to "
                            "tsvaultctl record)";
  ASSERT_NE(steps.find("zel8rays"), std::string::npos) << "the steps ask no host for rays\n" << steps;
  // The checkout's paths: this tree, this build's programs, this checkout's script.
  replaceAll(&steps, "$PWD/build/run", tree.root);
  replaceAll(&steps, "build/run", tree.root);
  replaceAll(&steps, "build/bin/", systest::bin(""));
  replaceAll(&steps, "scripts/radar", systest::source("scripts/radar"));
  systest::Shell run = systest::shell(&tree, "set -e\n" + steps, 2 * taltest::kEventBoundMs);
  ASSERT_TRUE(run.ended) << steps << run.out;
  ASSERT_EQ(run.code, 0) << steps << run.out;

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

} // namespace
