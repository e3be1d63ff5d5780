// A damaged setup file as its report names it: of several lines that are no
// entries each is named in reading order, and a file of one line without an
// entry is not called empty.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "setup_testdesc.h"
#include "setup_testutil.h"
#include "tal/setup_file.h"
#include "tal/setup_report.h"
#include "taltest/tree.h"

using namespace setuptest;
using namespace testdesc;

namespace {

std::vector<std::string> g_reports;
int keep_report(tal_status st, uint32_t count, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(st, static_cast<uint16_t>(count & 0xFFFF), args, text);
  g_reports.push_back(text);
  return 1;
}

class SetupDamaged : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    g_reports.clear();
    tal_set_report_hook(keep_report);
  }
  void TearDown() override {
    tal_set_report_hook(nullptr);
    TreeTest::TearDown();
  }
  // Writes t.conf and reads it; the reports of the read.
  std::vector<std::string> readText(const std::string &text) {
    {
      std::ofstream out(tree.config + "t.conf", std::ios::binary);
      out << text;
    }
    g_reports.clear();
    t_all a = test_zeroed();
    EXPECT_EQ(lim_readFile(nullptr, "t.conf", "t_all", &a, lim_bind_test), TAL_SUCCESS);
    return g_reports;
  }
  std::string written() {
    t_all d = test_zeroed();
    lim_bind_test("t_all", &d, LIM_MODE_DEFAULT, nullptr);
    return capture([&](FILE *f) { EXPECT_EQ(lim_bind_test("t_all", &d, LIM_MODE_WRITE, f), TAL_SUCCESS); });
  }
};

TEST_F(SetupDamaged, OfSeveralJunkLinesTheFirstIsNamed) {
  const std::string whole = written();
  const size_t second = whole.find('\n') + 1, third = whole.find('\n', second) + 1;
  ASSERT_GT(count_lines(whole), 3);
  // Junk as line 2 and line 4 (the entries around it keep their lines).
  const std::string text = whole.substr(0, second) + "\x7f\x01junk\n" + whole.substr(second, third - second) +
                           "\x1b[2J more junk\n" + whole.substr(third);
  const std::vector<std::string> r = readText(text);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].find("2 lines are no setup entries (lines 2, 4);"), std::string::npos) << r[0];
}

TEST_F(SetupDamaged, AOneLineFileWithoutEntriesIsNotEmpty) {
  struct Case {
    const char *what, *text, *reason;
  } cases[] = {
      {"a comment", "# nothing else\n", "the file holds comments only"},
      {"junk", "\x01\x02 junk\n", "its one line names no field of t_all"},
      {"a blank line", "\n", "the file holds comments only"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> r = readText(c.text);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].find("empty"), std::string::npos) << r[0];
    EXPECT_NE(r[0].find(c.reason), std::string::npos) << r[0];
    EXPECT_NE(r[0].find("all fields hold their defaults"), std::string::npos) << r[0];
  }
  // The file without any line is the empty one.
  const std::vector<std::string> r = readText("");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].find("the file is empty"), std::string::npos) << r[0];
}

} // namespace
