// What the file reader says of a setup file: comments (indented lines,
// "#" lines, blank lines) are read in silence, a file of comments only is a
// note like the empty file, and each kind of damage is said once, naming its
// lines and the whole key.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "setup_testdesc.h"
#include "setup_testutil.h"
#include "tal/lineplan_conf.h"
#include "tal/report_note.h"
#include "tal/setup_file.h"
#include "tal/setup_report.h"
#include "taltest/tree.h"

using namespace setuptest;
using namespace testdesc;

namespace {

struct Said {
  std::string text;
  bool note;
};
std::vector<Said> g_said;

int keep(tal_status st, uint32_t count, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(st, static_cast<uint16_t>(count & 0xFFFF), args, text);
  g_said.push_back({text, (count & TAL_REPORT_NOTE) != 0});
  return 1;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines that a reader takes as entries: those that begin with a graphic
// character other than "#".
int entry_lines(const std::string &text) {
  int n = 0;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c > ' ' && c < 0x7F && c != '#') n++;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return n;
}

// text with extra put in front of line n (from 1).
std::string insert_at(const std::string &text, int n, const std::string &extra) {
  size_t at = 0;
  for (int k = 1; k < n; k++) at = text.find('\n', at) + 1;
  return text.substr(0, at) + extra + text.substr(at);
}

class SetupComments : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    g_said.clear();
    tal_set_report_hook(keep);
  }
  void TearDown() override {
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }
  std::string path() { return tree.config + "t.conf"; }
  // Writes t.conf, reads it into a, and returns what the read said.
  std::vector<Said> readText(const std::string &text, t_all *a, tal_status *st) {
    {
      std::ofstream out(path(), std::ios::binary);
      out << text;
    }
    g_said.clear();
    *a = test_zeroed();
    *st = lim_readFile(nullptr, "t.conf", "t_all", a, lim_bind_test);
    return g_said;
  }
  std::string written() {
    t_all d = test_defaults();
    return capture([&](FILE *f) { EXPECT_EQ(lim_bind_test("t_all", &d, LIM_MODE_WRITE, f), TAL_SUCCESS); });
  }
};

TEST_F(SetupComments, CommentsAreSilentAndEachDamageIsSaidOnceWithItsLines) {
  const std::string whole = written();
  const std::string n = std::to_string(entry_lines(whole));
  ASSERT_GT(entry_lines(whole), 20) << whole;
  ASSERT_NE(whole.find("\nt_all.i32 = -123456\n"), std::string::npos) << whole;
  const std::string readAll = "passed over, its " + n + " entries were read";
  const std::string longKey = "t_all.inner.no_such_field_with_a_long_name";
  // Longer than any report text can hold (the line itself is within the
  // engine's line limit).
  const std::string hugeKey = "t_all." + std::string(TAL_STATUS_TEXT_SIZE + 100, 'k');
  struct Case {
    const char *what;
    std::string text;
    std::vector<Said> said;   // the path is added
  };
  const std::string damaged = "Setup file not read whole: ";
  const std::string noEntries = "Setup file without entries: ";
  // A comment longer than any entry may be, one of each kind.
  const std::string longRemark = std::string(1100, 'c') + "\n";
  const std::string tooLong = "t_all.sText = \"" + std::string(1100, 'b') + "\"\n";
  const Case cases[] = {
      {"indented lines and a tab are comments, even when they look like entries",
       insert_at(whole, 2, "   an indented remark = 3\n\tt_all.i32 = 99\n \n"), {}},
      {"a comment as the last line without its end of line", whole + "# end of the setup", {}},
      {"a file of comments only is a note",
       "# BITE setup of the site\n  kept by hand\n\n\t\n",
       {{noEntries + "the file holds comments only; all fields hold their defaults", true}}},
      {"long comments are comments",
       insert_at(whole, 2, "#" + longRemark + " " + longRemark + "\t" + longRemark + "  t_all.i32 = 99 " + longRemark),
       {}},
      {"a file of one long comment is a note", "# " + longRemark,
       {{noEntries + "the file holds comments only; all fields hold their defaults", true}}},
      {"a comment and a line too long are no file of comments only", "# remark\n" + tooLong,
       {{damaged + "1 line too long, refused (line 2; first: t_all.sText); all fields hold their defaults", false}}},
      {"a key given twice names a field", whole + "t_all.i32 = 7\n", {}},
      {"keys of members that the selectors did not choose",
       insert_at(whole, 2,
                 "t_all.panel.opt.b.iVal = 3\nt_all.dev[0].dsi.net.sUser = \"x\"\nt_all.dev[1].dsi.net.iHeight = 300\n"
                 "t_all.hk.x.iWidth = 5\nt_all.hk.y.sName = \"q\"\n"),
       {}},
      {"a long key that names no field is named whole", insert_at(whole, 2, longKey + " = 1\n"),
       {{damaged + "1 entry names no field of t_all (line 2; first: " + longKey + "); " + readAll, false}}},
      {"one line that is no entry", insert_at(whole, 2, "\x7f\x01junk\n"),
       {{damaged + "1 line is no setup entry (line 2); " + readAll, false}}},
      {"two lines that are no entries", insert_at(insert_at(whole, 2, "\x7f\x01junk\n"), 4, "\x1b[2J more junk\n"),
       {{damaged + "2 lines are no setup entries (lines 2, 4); " + readAll, false}}},
      {"a line too long", insert_at(whole, 3, tooLong),
       {{damaged + "1 line too long, refused (line 3; first: t_all.sText); " + readAll, false}}},
      {"a line too long beside long comments", insert_at(whole, 3, "#" + longRemark + tooLong + "\t" + longRemark),
       {{damaged + "1 line too long, refused (line 4; first: t_all.sText); " + readAll, false}}},
      {"one line that names no field", "no.such = 1\n",
       {{damaged + "its one line names no field of t_all; all fields hold their defaults", false}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    t_all a;
    tal_status st;
    const std::vector<Said> said = readText(c.text, &a, &st);
    EXPECT_EQ(st, TAL_SUCCESS);
    EXPECT_EQ(said.size(), c.said.size()) << (said.empty() ? std::string() : said[0].text);
    for (size_t k = 0; k < said.size() && k < c.said.size(); k++) {
      EXPECT_EQ(said[k].text, c.said[k].text + " <" + path() + ">");
      EXPECT_EQ(said[k].note, c.said[k].note) << said[k].text;
    }
    // An indented entry is a comment: its value is not read.
    if (c.text.find("t_all.i32 = 7") != std::string::npos) EXPECT_TRUE(a.i32 == -123456 || a.i32 == 7) << a.i32;
    else EXPECT_EQ(a.i32, -123456);
  }

  // A key too long for the report is cut where it shows, and marked so.
  t_all a;
  tal_status st;
  const std::vector<Said> said = readText(insert_at(whole, 2, hugeKey + " = 1\n"), &a, &st);
  EXPECT_EQ(st, TAL_SUCCESS);
  ASSERT_EQ(said.size(), 1u);
  const std::string &t = said[0].text;
  const std::string tail = "); " + readAll + " <" + path() + ">";
  ASSERT_GE(t.size(), tail.size()) << t;
  EXPECT_EQ(t.substr(t.size() - tail.size()), tail) << t;
  const size_t first = t.find("; first: ");
  ASSERT_NE(first, std::string::npos) << t;
  const std::string shown = t.substr(first + 9, t.size() - tail.size() - first - 9);
  ASSERT_GT(shown.size(), 20u) << t;
  EXPECT_EQ(shown.substr(shown.size() - 3), "...") << t;
  EXPECT_EQ(hugeKey.compare(0, shown.size() - 3, shown, 0, shown.size() - 3), 0) << t;
}

// Many editors leave no line end after the last line.  A last entry
// without one is taken like any other, in an LF file and in a CR LF file,
// read from a file and from memory, and the file is whole.  Only a last
// line that the reader cannot take whole (a quoted string left open, a key
// that names no field) says that the file was cut short, once.
TEST_F(SetupComments, ALastEntryWithoutItsLineEndIsTaken) {
  // The written file without the lines of the fields that the last line sets.
  std::string lf;
  {
    const std::string whole = written();
    for (size_t at = 0; at < whole.size();) {
      const size_t nl = whole.find('\n', at);
      const std::string line = whole.substr(at, nl + 1 - at);
      if (line == "t_all.u8 = 200\n") lf += "t_all.u8 = 7\n";   // a value of the file, not the default
      else if (line.rfind("t_all.i32 ", 0) != 0 && line.rfind("t_all.sText ", 0) != 0) lf += line;
      at = nl + 1;
    }
  }
  ASSERT_NE(lf.find("t_all.u8 = 7\n"), std::string::npos) << lf;
  ASSERT_GT(entry_lines(lf), 20) << lf;
  const std::string read = std::to_string(entry_lines(lf));
  const std::string lastLine = std::to_string(count_lines(lf) + 1);
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string damaged = "Setup file not read whole: ";
  struct Last {
    const char *line;
    int32_t i32;         // what the fields hold afterwards
    const char *text;    // sText without the line end that an open quote keeps
    std::string ended;   // the file's report when the line has its line end
    std::string unended; // ... when it has none
    const char *before = nullptr;  // a line of the file before the last one
  };
  const Last lasts[] = {
      {"t_all.i32 = 5", 5, "hello", "", ""},
      {"t_all.sText = \"ab c\"", -123456, "ab c", "", ""},
      {"t_all.sText = \"ab c", -123456, "ab c",
       damaged + "1 quoted string without a closing quote (line " + lastLine +
           "; first: t_all.sText); each was read to the end of its line",
       damaged + "cut short inside its last line (t_all.sText); its " + std::to_string(entry_lines(lf) + 1) +
           " entries were read, other fields hold defaults"},
      {"t_all.i3", -123456, "hello",
       damaged + "1 entry names no field of t_all (line " + lastLine + "; first: t_all.i3); passed over, its " + read +
           " entries were read",
       damaged + "cut short inside its last line (t_all.i3); its " + read +
           " entries were read, other fields hold defaults"},
      // A quoted string left open on an earlier line is said at its own
      // line, whether the last line has its line end or not.
      {"t_all.i32 = 5", 5, "ab c",
       damaged + "1 quoted string without a closing quote (line " + lastLine +
           "; first: t_all.sText); each was read to the end of its line",
       damaged + "1 quoted string without a closing quote (line " + lastLine +
           "; first: t_all.sText); each was read to the end of its line",
       "t_all.sText = \"ab c"},
  };
  for (const Last &last : lasts) {
    for (const std::string *body : {&lf, &crlf}) {
      const std::string eol = body == &lf ? "\n" : "\r\n";
      for (const std::string &end : {eol, std::string()}) {
        const std::string text = *body + (last.before ? last.before + eol : "") + last.line + end;
        const bool openQuote = std::string(last.text) != "hello";
        const std::string kept = last.before                                      ? eol
                                 : openQuote && std::string(last.line).back() != '"' ? end
                                                                                    : "";
        const std::string &report = end.empty() ? last.unended : last.ended;
        for (int viaMemory = 0; viaMemory < 2; viaMemory++) {
          SCOPED_TRACE(std::string(last.before ? last.before : "") + " | " + last.line + (body == &lf ? " in an LF file" : " in a CR LF file") +
                       (end.empty() ? ", no line end" : ", with its line end") +
                       (viaMemory ? ", from memory" : ", from a file"));
          t_all a;
          tal_status st = TAL_SUCCESS;
          std::vector<Said> said;
          if (viaMemory) {
            lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
            a = test_zeroed();
            g_said.clear();
            st = lim_readStream(&m, "t_all", &a, lim_bind_test);
            said = g_said;
          } else {
            said = readText(text, &a, &st);
          }
          EXPECT_EQ(st, TAL_SUCCESS);
          EXPECT_EQ(a.i32, last.i32);
          EXPECT_EQ(std::string(a.sText, strnlen(a.sText, sizeof a.sText)), last.text + kept);
          EXPECT_EQ(a.u8, 7);
          std::string all;
          for (const Said &x : said) all += x.text + "\n";
          // Only a file says what it lost; a text in memory has no file to name.
          if (viaMemory || report.empty()) {
            EXPECT_TRUE(said.empty()) << all;
          } else {
            EXPECT_EQ(said.size(), 1u) << all;
            if (said.empty()) continue;
            EXPECT_EQ(said[0].text, report + " <" + path() + ">");
            EXPECT_FALSE(said[0].note);
          }
        }
      }
    }
  }
}

// A strict read takes a key given twice (one of the two values is stored);
// a key of no field, and one of a member that the selector did not choose,
// it still refuses, naming the key.
TEST_F(SetupComments, StrictReadTakesARepeatedKey) {
  const std::string whole = written();
  struct Case {
    std::string extra;
    tal_status code;
    std::string text;
  };
  const Case cases[] = {
      {"", TAL_SUCCESS, ""},
      {"t_all.i32 = 7\n", TAL_SUCCESS, ""},
      {"t_all.inner.iVal = 7\nt_all.inner.iVal = 8\n", TAL_SUCCESS, ""},
      {"t_all.nothing = 1\n", LIM_UNUSED_KEY, "t_all.nothing"},
      {"t_all.panel.opt.b.iVal = 3\n", LIM_UNUSED_KEY, "t_all.panel.opt.b.iVal"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.extra);
    TextStream in(whole + c.extra);
    t_all a = test_defaults();
    g_said.clear();
    const tal_status st = lim_bind_test("t_all", &a, LIM_MODE_STRICT, in.f);
    EXPECT_EQ(tal_status_code(st), c.code);
    if (c.code == TAL_SUCCESS) {
      EXPECT_TRUE(g_said.empty()) << g_said[0].text;
    } else {
      EXPECT_EQ(arg_text(st), c.text);
      ASSERT_EQ(g_said.size(), 1u);
    }
  }
}

// A line too long in a text read from memory is said with its key and line.
TEST_F(SetupComments, ATooLongLineInMemoryNamesItsLine) {
  const std::string text = "t_all.i32 = 5\n# remark\nt_all.sText = \"" + std::string(1100, 'b') + "\"\nt_all.u8 = 3\n";
  lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
  t_all a = test_zeroed();
  g_said.clear();
  const tal_status st = lim_readStream(&m, "t_all", &a, lim_bind_test);
  EXPECT_EQ(tal_status_code(st), LIM_LINE_TOO_LONG);
  ASSERT_GE(g_said.size(), 1u);
  EXPECT_EQ(g_said[0].text, "Setup line too long, refused <t_all.sText, line 3>");
  EXPECT_EQ(a.i32, 5);
  EXPECT_EQ(a.u8, 3);
}

// Comments longer than an entry may be, in a text read from memory: read in
// silence, and the entries around them are taken.
TEST_F(SetupComments, LongCommentsInMemoryAreSilent) {
  const std::string remark = std::string(1100, 'c') + "\n";
  const std::string text = "t_all.i32 = 5\n#" + remark + "\t" + remark + " t_all.u8 = 9 " + remark + "t_all.u8 = 3\n";
  lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
  t_all a = test_zeroed();
  g_said.clear();
  EXPECT_EQ(lim_readStream(&m, "t_all", &a, lim_bind_test), TAL_SUCCESS);
  EXPECT_TRUE(g_said.empty()) << g_said[0].text;
  EXPECT_EQ(a.i32, 5);
  EXPECT_EQ(a.u8, 3);
}

// A too long line of a file is said once: the read itself is no failure to
// be reported again by the caller.
TEST_F(SetupComments, ATooLongLineIsSaidOnlyByTheFileReport) {
  const std::string text = insert_at(written(), 2, "t_all.sText = \"" + std::string(1100, 'b') + "\"\n");
  t_all a;
  tal_status st;
  const std::vector<Said> said = readText(text, &a, &st);
  EXPECT_EQ(st, TAL_SUCCESS);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].text.find("Setup line too long"), std::string::npos) << said[0].text;
  EXPECT_EQ(a.i32, -123456);
  EXPECT_STREQ(a.sText, "hello");
}

// lineplan.conf: the keys of an assembly that the slot's own backpanel type
// did not choose are passed over in silence, and do not reach the chosen one.
TEST_F(SetupComments, LineplanKeysOfAnotherBackpanelAreSilent) {
  lplConfig a;
  memset(&a, 0, sizeof a);
  ASSERT_EQ(lim_bind_lpl("lplConfig", &a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  a.Kx44[0].lInUse = 1;
  strcpy(a.Kx44[0].sExtPanel, "KOR88D");
  snprintf(a.Kx44[0].Opt.Kor88d.dauOkay_, sizeof a.Kx44[0].Opt.Kor88d.dauOkay_, "%s", "cDau");
  ASSERT_EQ(lim_write_lplConfig(nullptr, &a), TAL_SUCCESS);
  const std::string kor = slurp(tree.config + "lineplan.conf");
  std::string korLines;
  for (size_t at = 0, nl; (nl = kor.find('\n', at)) != std::string::npos; at = nl + 1)
    if (kor.compare(at, 26, "lplConfig.Kx44[0].Opt.Kor8") == 0) korLines += kor.substr(at, nl + 1 - at);
  ASSERT_NE(korLines.find("dauOkay_ = \"cDau\""), std::string::npos) << kor;

  strcpy(a.Kx44[0].sExtPanel, "KX44CP");
  memset(&a.Kx44[0].Opt, 0, sizeof a.Kx44[0].Opt);
  ASSERT_EQ(lim_write_lplConfig(nullptr, &a), TAL_SUCCESS);
  const std::string cp = slurp(tree.config + "lineplan.conf");
  ASSERT_EQ(cp.find("Kor88d"), std::string::npos);
  g_said.clear();
  lplConfig plain;
  EXPECT_EQ(lim_read_lplConfig(nullptr, &plain), TAL_SUCCESS);
  EXPECT_TRUE(g_said.empty()) << g_said[0].text;
  {
    std::ofstream out(tree.config + "lineplan.conf", std::ios::binary);
    out << cp << korLines;
  }
  g_said.clear();
  lplConfig b;
  EXPECT_EQ(lim_read_lplConfig(nullptr, &b), TAL_SUCCESS);
  EXPECT_TRUE(g_said.empty()) << g_said[0].text;
  EXPECT_STREQ(b.Kx44[0].sExtPanel, "KX44CP");
  EXPECT_EQ(memcmp(&b, &plain, sizeof b), 0);
}

} // namespace
