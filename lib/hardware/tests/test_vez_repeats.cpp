// A driver call that fails pass after pass: the first failure is said as it
// is, the later ones with the same errno are counted, and the count is said
// ("1 more time in M s", "N more times in M s"), as plain text behind the
// call's name, when the call succeeds again, when another errno
// comes, and at most once a minute while the failures go on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>

#include "tal/timerec.h"
#include "taltest/reports.h"
#include "vez/vez.h"

namespace {

class VezRepeats : public testing::Test {
protected:
  void SetUp() override {
    taltest::reports().clear();
    tal_set_report_hook(taltest::report_hook);
  }
  void TearDown() override { tal_set_report_hook(nullptr); }
  static std::vector<std::string> &said() { return taltest::reports(); }
  // Whether the line sums up `n` repeats of the call named `where`: the
  // count follows the call's name and its closing bracket.
  static bool sumsUp(const std::string &line, const std::string &where, int n) {
    return std::regex_search(line, std::regex("<" + std::regex_replace(where, std::regex(R"([()])"), R"(\$&)") +
                                              ">: " + std::to_string(n) + (n == 1 ? " more time" : " more times") +
                                              R"( in \d+ s$)"));
  }
};

TEST_F(VezRepeats, RepeatsAreCountedAndSaidWhenTheCallSucceedsAgain) {
  vezRepeatedError r{};
  // Nothing failed: nothing to say.
  vezErrnoCleared(&r, "WaitForInt()");
  EXPECT_TRUE(said().empty());

  // Five failures: the first is said with its errno's text, four are counted.
  for (int i = 0; i < 5; i++) vezReportErrno(&r, EBUSY, "WaitForInt()");
  ASSERT_EQ(said().size(), 1u);
  EXPECT_NE(said()[0].find("WaitForInt()"), std::string::npos) << said()[0];
  EXPECT_NE(said()[0].find(strerror(EBUSY)), std::string::npos) << said()[0];
  // The call succeeds: one line with the four repeats; then nothing more.
  vezErrnoCleared(&r, "WaitForInt()");
  ASSERT_EQ(said().size(), 2u);
  EXPECT_TRUE(sumsUp(said()[1], "WaitForInt()", 4)) << said()[1];
  vezErrnoCleared(&r, "WaitForInt()");
  EXPECT_EQ(said().size(), 2u);

  // A single failure that clears has nothing to sum up.
  said().clear();
  vezReportErrno(&r, EIO, "iZel8RxStartDMA()");
  vezErrnoCleared(&r, "iZel8RxStartDMA()");
  ASSERT_EQ(said().size(), 1u);
  EXPECT_NE(said()[0].find(strerror(EIO)), std::string::npos) << said()[0];

  // Another errno ends the count of the first (its repeats are said) and is
  // said as it is.
  said().clear();
  for (int i = 0; i < 3; i++) vezReportErrno(&r, EBUSY, "WaitForInt()");
  vezReportErrno(&r, EIO, "WaitForInt()");
  ASSERT_EQ(said().size(), 3u);
  EXPECT_TRUE(sumsUp(said()[1], "WaitForInt()", 2)) << said()[1];
  EXPECT_NE(said()[2].find(strerror(EIO)), std::string::npos) << said()[2];
  vezErrnoCleared(&r, "WaitForInt()");
  EXPECT_EQ(said().size(), 3u);
}

TEST_F(VezRepeats, ARunThatGoesOnIsSummedUpOnceAMinute) {
  vezRepeatedError r{};
  vezReportErrno(&r, EBUSY, "WaitForInt()");
  vezReportErrno(&r, EBUSY, "WaitForInt()");
  ASSERT_EQ(said().size(), 1u);
  // The last line a minute back: the next repeat sums up the two so far.
  r.iLineMs = GetTimeMs() - 60000;
  vezReportErrno(&r, EBUSY, "WaitForInt()");
  ASSERT_EQ(said().size(), 2u);
  EXPECT_NE(said()[1].find("<WaitForInt()>: 2 more times in 60 s"), std::string::npos) << said()[1];
  // Counted afresh from there.
  vezReportErrno(&r, EBUSY, "WaitForInt()");
  EXPECT_EQ(said().size(), 2u);
  vezErrnoCleared(&r, "WaitForInt()");
  ASSERT_EQ(said().size(), 3u);
  EXPECT_TRUE(sumsUp(said()[2], "WaitForInt()", 1)) << said()[2];
}

} // namespace
