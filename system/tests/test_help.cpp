// -help and a missing argument, program by program: the suite's own tools
// print their usage on standard output and end with 0 when asked for it, on
// standard error with 1 after a missing argument; the programs whose command
// line is fixed elsewhere keep their own stream and status (mostly 1 with
// the usage, 0 for kor8main's option summary).  carddiags with no device runs its start-up checks and ends with
// 0 on the simulator.  The user guide gives every option of each program in
// the program's own section.
#include <ostream>
#include <regex>
#include <set>

#include "doc_text.h"
#include "radar_fixture.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

namespace {

struct HelpCase {
  const char *program;           // below build/bin/
  std::vector<std::string> args;
  bool onStdout;                 // the usage's stream
  int code;
  const char *text;              // the usage's first words
};

void PrintTo(const HelpCase &c, std::ostream *os) {
  *os << c.program;
  for (const std::string &a : c.args) *os << " " << a;
}

const HelpCase kCases[] = {
    // The suite's own tools.
    {"zel8rays", {"-help"}, true, 0, "usage: zel8rays [-n rays]"},
    {"zel8setup", {"-help"}, true, 0, "usage: zel8setup [-lambda cm]"},
    {"zel8tty", {"-help"}, true, 0, "usage: zel8tty [-timeout ms]"},
    {"vezsim", {"-help"}, true, 0, "usage: vezsim init <config>"},
    {"zel8rays", {"-bins"}, false, 1, "usage: zel8rays [-n rays]"},
    {"zel8setup", {"-lambda"}, false, 1, "usage: zel8setup [-lambda cm]"},
    {"zel8tty", {"-k"}, false, 1, "usage: zel8tty [-timeout ms]"},
    {"vezsim", {"init"}, false, 1, "usage: vezsim init <config>"},
    // Programs whose usage stream and status are part of their command line.
    {"PedLog", {"-help"}, false, 1, "PedLog options:"},
    {"ProcExport", {"-help"}, false, 1, "ProcExport options:"},
    {"tscast", {"-help"}, false, 1, "tscast command line options:"},
    {"tscatch", {"-help"}, true, 1, "tscatch command line options:"},
    {"tspeek", {"-help"}, false, 1, "Options: -count:N"},
    {"bitemon", {"-help"}, true, 1, "Usage: bitemon [-setup] [-upgrade] [-display display_name] "},
    {"vez/tsselect", {"-help"}, true, 1, "Usage: tsselect [-debug] [-display display_name] "},
    {"setup", {"-help"}, true, 1, "Usage: setup [-host hostname] [-tavo] [-zel8]"},
    {"carddiags", {"-help"}, false, 1, "carddiags [options] [zel8rx-N] [zel8tx-N] [kx44-N] [kx44cp-N] [ordacp]"},
    {"carddiags", {"-display"}, false, 1, "Missing text string for '-display'"},
    {"lineplan", {"-help"}, false, 1, "usage: lineplan [-Resave] [-Buzz] [-Force]"},
    {"cardport", {"-help"}, false, 1, "Usage: cardport [-noRead] [-rdBuzz] [-stepMem]"},
    {"rtprio", {"-help"}, false, 1, "rtpriovalue pid"},
    {"kor8main", {"-help"}, false, 0, "  Startup and Diagnostic Options:"},
};

class Help : public taltest::TreeTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(Help, UsageStreamAndStatus) {
  const HelpCase &c = GetParam();
  taltest::ToolRun r = taltest::tool_run(&tree, c.program, c.args, taltest::kEventBoundMs, [] { unsetenv("DISPLAY"); });
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), c.code) << r.out << r.err;
  const std::string &usage = c.onStdout ? r.out : r.err;
  const std::string &other = c.onStdout ? r.err : r.out;
  EXPECT_NE(usage.find(c.text), std::string::npos) << "stdout:\n" << r.out << "stderr:\n" << r.err;
  EXPECT_EQ(other.find(c.text), std::string::npos) << "the usage on both streams";
}

std::string help_name(const ::testing::TestParamInfo<HelpCase> &i) {
  std::string n = i.param.program;
  for (const std::string &a : i.param.args) n += "_" + a;
  for (char &ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Programs, Help, ::testing::ValuesIn(kCases), help_name);

// The user guide has a section for each program (a heading that names it),
// and that section names every option the program's -help lists.
struct GuideCase {
  const char *program;   // below build/bin/
  const char *name;      // as the guide's heading names it
};

void PrintTo(const GuideCase &c, std::ostream *os) { *os << c.program; }

const GuideCase kGuided[] = {
    {"zel8main", "zel8main"},   {"kor8main", "kor8main"},     {"zel8rays", "zel8rays"}, {"zel8setup", "zel8setup"},
    {"zel8tty", "zel8tty"},     {"vezsim", "vezsim"},         {"PedLog", "PedLog"},     {"ProcExport", "ProcExport"},
    {"tsvaultctl", "tsvaultctl"}, {"tscast", "tscast"},       {"tscatch", "tscatch"},   {"tspeek", "tspeek"},
    {"bitemon", "bitemon"},     {"vez/tsselect", "tsselect"}, {"setup", "setup"},       {"carddiags", "carddiags"},
    {"lineplan", "lineplan"},   {"cardport", "cardport"},     {"rtprio", "rtprio"},
};

class GuideOptions : public taltest::TreeTest, public ::testing::WithParamInterface<GuideCase> {};

TEST_P(GuideOptions, TheGuidesSectionNamesEveryOption) {
  const GuideCase &c = GetParam();
  const systest::DocText guide = systest::read_doc("docs/guide.md");
  const systest::Section s = systest::section_naming(guide, c.name);
  ASSERT_LT(s.first, s.end) << "no heading of docs/guide.md names " << c.name;
  const std::string text = s.text(guide);

  taltest::ToolRun r = taltest::tool_run(&tree, c.program, {"-help"}, taltest::kEventBoundMs, [] { unsetenv("DISPLAY"); });
  ASSERT_TRUE(r.ended);
  // An option: a word that begins with "-" and a letter, after a blank, a
  // bracket or a bar.
  const std::string usage = r.out + r.err;
  const std::regex option(R"((^|[\s\[|(,])(-[A-Za-z][A-Za-z0-9]*))");
  std::set<std::string> options;
  for (std::sregex_iterator m(usage.begin(), usage.end(), option), e; m != e; ++m) options.insert((*m)[2].str());
  for (const std::string &o : options)
    EXPECT_TRUE(std::regex_search(text, std::regex(systest::literal(o) + "([^A-Za-z0-9]|$)")))
        << o << " is not in the guide's section of " << c.name << " (" << guide.lines[s.first] << ")\n-help:\n"
        << usage;
}

std::string guide_name(const ::testing::TestParamInfo<GuideCase> &i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Programs, GuideOptions, ::testing::ValuesIn(kGuided), guide_name);

// carddiags with no device: the start-up checks on the simulated driver,
// then status 0 and no usage text.
class CardDiagsNoDevice : public taltest::TreeTest {};

TEST_F(CardDiagsNoDevice, EndsWithZeroAndNoUsage) {
  const std::string conf = tree.root + "/vez.conf";
  ASSERT_TRUE(systest::write_file(conf, "card zel8rx 0\n"));
  taltest::ToolRun init = taltest::tool_run(&tree, "vezsim", {"init", conf}, taltest::kEventBoundMs);
  ASSERT_EQ(init.code(), 0) << init.err;
  taltest::ToolRun r = taltest::tool_run(&tree, "carddiags", {}, taltest::kEventBoundMs);
  taltest::tool_run(&tree, "vezsim", {"destroy"}, taltest::kEventBoundMs);
  EXPECT_EQ(r.code(), 0) << r.out << r.err;
  EXPECT_EQ((r.out + r.err).find("carddiags [options]"), std::string::npos) << r.out << r.err;
}

} // namespace
