// The README and the user guide as a newcomer reads them: every link leads
// to a heading, the guide opens with contents that link each of its
// sections, no part of either runs on for long without a heading or a
// break, and the lines the guide shows of scripts/radar's start and stop
// are those a radar gives.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "doc_text.h"
#include "radar_fixture.h"

namespace {

using systest::DocText;
using systest::read_doc;
using systest::Shell;

const char *const kDocs[] = {"README.md", "docs/guide.md"};

// The most lines from a heading to the next, and of one paragraph, list
// item or table: what a reader takes in before the next way-mark.
constexpr size_t kSectionLines = 70;
constexpr size_t kBlockLines = 20;

// The file a link names, below the checkout, as seen from the document rel.
std::string link_file(const std::string &rel, const std::string &file) {
  std::string dir = rel.substr(0, rel.rfind('/') + 1);   // "" or "docs/"
  std::string f = file;
  while (f.compare(0, 3, "../") == 0 && !dir.empty()) {
    const size_t up = dir.rfind('/', dir.size() - 2);
    dir = up == std::string::npos ? "" : dir.substr(0, up + 1);
    f = f.substr(3);
  }
  return dir + f;
}

TEST(Docs, EveryLinkLeadsToAFileAndItsHeading) {
  int readmeIntoGuide = 0;
  for (const char *rel : kDocs) {
    const DocText d = read_doc(rel);
    ASSERT_FALSE(d.lines.empty()) << rel;
    for (const systest::DocLink &l : systest::doc_links(d)) {
      SCOPED_TRACE(std::string(rel) + ":" + std::to_string(l.line + 1) + ": " + l.target);
      EXPECT_EQ(l.target.find("://"), std::string::npos) << "a link out of the checkout";
      const size_t hash = l.target.find('#');
      const std::string file = l.target.substr(0, hash);
      const std::string to = file.empty() ? d.rel : link_file(d.rel, file);
      const DocText target = file.empty() ? d : read_doc(to);
      EXPECT_FALSE(target.lines.empty()) << "no file " << to;
      if (hash == std::string::npos) continue;
      EXPECT_TRUE(systest::has_anchor(target, l.target.substr(hash + 1))) << "no heading of that anchor in " << to;
      if (d.rel == "README.md" && to == "docs/guide.md") readmeIntoGuide++;
    }
  }
  EXPECT_GE(readmeIntoGuide, 20) << "the README leads to few of the guide's sections";
}

// The contents come first and link every section of the guide; there is a
// section for each program and topic.
TEST(Docs, TheGuideOpensWithContentsThatLinkEverySection) {
  const DocText g = read_doc("docs/guide.md");
  size_t contents = g.lines.size(), end = g.lines.size();
  std::vector<std::pair<std::string, std::string>> sections;   // heading, anchor
  for (size_t i = 0, h = 0; i < g.lines.size(); i++) {
    const int level = systest::heading_level(g.lines[i]);
    if (!level) continue;
    const std::string anchor = g.anchors[h++];
    if (level > 2) continue;
    if (contents < g.lines.size() && end == g.lines.size()) end = i;
    if (level == 2 && contents == g.lines.size()) {
      contents = i;
      continue;
    }
    if (level == 2) sections.push_back({g.lines[i], anchor});
  }
  ASSERT_LT(contents, g.lines.size()) << "the guide has no sections";
  EXPECT_EQ(g.lines[contents], "## Contents") << "the first section";
  EXPECT_LT(contents, 15u) << "the contents come after a long preamble";
  std::set<std::string> listed;
  for (const systest::DocLink &l : systest::doc_links(g))
    if (l.line > contents && l.line < end && l.target[0] == '#') listed.insert(l.target.substr(1));
  for (const auto &[heading, anchor] : sections) EXPECT_EQ(listed.count(anchor), 1u) << "not in the contents: " << heading;
  EXPECT_GE(sections.size(), 25u) << "a section for each program and topic";
}

// Whether a line begins a list item: "- ", "* " or "N. ", indented or not.
bool starts_item(const std::string &line) {
  static const std::regex item(R"(^ {0,3}([-*]|[0-9]+\.) )");
  return std::regex_search(line, item);
}

TEST(Docs, NoPartRunsOnWithoutAHeadingOrABreak) {
  for (const char *rel : kDocs) {
    const DocText d = read_doc(rel);
    ASSERT_FALSE(d.lines.empty()) << rel;
    // From each heading (and the top) to the next.
    size_t from = 0;
    for (size_t i = 1; i <= d.lines.size(); i++) {
      if (i < d.lines.size() && !systest::heading_level(d.lines[i])) continue;
      EXPECT_LE(i - from, kSectionLines) << rel << ":" << from + 1 << ": " << d.lines[from];
      from = i;
    }
    // Paragraphs, list items and tables: text lines between empty lines,
    // headings and code, a list item ending where the next begins.
    size_t first = 0, count = 0;
    for (size_t i = 0; i <= d.lines.size(); i++) {
      const bool text = i < d.lines.size() && !d.lines[i].empty() && !d.code[i] && !systest::heading_level(d.lines[i]);
      if (count > 0 && (!text || starts_item(d.lines[i]))) {
        EXPECT_LE(count, kBlockLines) << rel << ":" << first + 1 << ": " << d.lines[first];
        count = 0;
      }
      if (!text) continue;
      if (count++ == 0) first = i;
    }
  }
}

// The guide's code line that begins with begin and holds has (its four
// blanks of indentation taken off); empty when there is none.
std::string guide_line(const DocText &g, const std::string &begin, const std::string &has) {
  for (size_t i = 0; i < g.lines.size(); i++) {
    if (!g.code[i]) continue;
    const std::string line = g.lines[i].substr(4);
    if (line.compare(0, begin.size(), begin) == 0 && line.find(has) != std::string::npos) return line;
  }
  return "";
}

// A line the guide shows as the pattern of a whole line of output: any
// process ids, this test's tree for the guide's.
std::string line_pattern(const std::string &shown, const std::string &shownRoot, const std::string &root) {
  std::string marked = std::regex_replace(shown, std::regex("pid [0-9]+"), "\x01");
  for (size_t at = marked.find(shownRoot); at != std::string::npos; at = marked.find(shownRoot, at + 1))
    marked.replace(at, shownRoot.size(), "\x02");
  std::string p = systest::literal(marked);
  p = std::regex_replace(p, std::regex("\x01"), "pid [0-9]+");
  p = std::regex_replace(p, std::regex("\x02"), systest::literal(root));
  return "(^|\n)" + p + "\n";
}

// The main job's radar made and started in the test's tree, its start's
// lines kept.
class GuideRadarLines : public systest::RadarTest {
protected:
  void SetUp() override { makeEditStart([] {}); }
};

// What the guide shows a start and a stop say is what they say: the stop
// names the processors, the console and the antenna daemons (not the
// compute processes, not ped_rcv's child), and its programs leave it no IPC
// object to remove.
TEST_F(GuideRadarLines, TheLinesTheGuideShowsOfTheStartAndTheStop) {
  ASSERT_EQ(started.code, 0) << started.out;
  const DocText g = read_doc("docs/guide.md");
  const std::string stop = guide_line(g, "scripts/radar stop: ", ": stopped zel8main (pid ");
  ASSERT_FALSE(stop.empty()) << "the guide shows no line of a stop";
  const std::string prefix = "scripts/radar stop: ";
  const std::string shownRoot = stop.substr(prefix.size(), stop.find(": stopped ") - prefix.size());
  const std::string running = guide_line(g, "kor8main (pid ", " are running; logs in ");
  const std::string console = guide_line(g, "kor8main's console (KOR>) on a terminal: ", "");
  const std::string idle = guide_line(g, prefix + shownRoot + ": ", ": nothing of the tree was running; ");
  ASSERT_FALSE(running.empty()) << "the guide shows no line of a start";
  ASSERT_FALSE(console.empty()) << "the guide shows no console line of a start";
  ASSERT_FALSE(idle.empty()) << "the guide shows no line of a stop of a radar that does not run";

  EXPECT_TRUE(std::regex_search(started.out, std::regex(line_pattern(running, shownRoot, tree.root))))
      << running << "\n" << started.out;
  EXPECT_TRUE(std::regex_search(started.out, std::regex(line_pattern(console, shownRoot, tree.root))))
      << console << "\n" << started.out;

  Shell stopped = stopTree();
  EXPECT_EQ(stopped.code, 0) << stopped.out;
  EXPECT_TRUE(std::regex_search(stopped.out, std::regex(line_pattern(stop, shownRoot, tree.root))))
      << "the guide:\n" << stop << "\nthe stop:\n" << stopped.out;

  Shell again = stopTree();
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_TRUE(std::regex_search(again.out, std::regex(line_pattern(idle, shownRoot, tree.root))))
      << "the guide:\n" << idle << "\nthe stop:\n" << again.out;
}

} // namespace
