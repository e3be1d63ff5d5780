// A file read that goes on past values their fields could not take tells a
// caller that acts on a failed read that the file was not read whole; and a
// program that repairs such numbers does so only on the thread that asked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "setup_testutil.h"
#include "tal/lineplan_conf.h"
#include "tal/setup_file.h"
#include "taltest/reports.h"
#include "taltest/tree.h"

using namespace setuptest;

namespace {

class WholeRead : public taltest::TreeTest {
protected:
  void TearDown() override {
    tal_set_report_hook(nullptr);
    lim_setUnholdableRepairs(false);
    lim_sayUnholdableRepairs(nullptr);
    TreeTest::TearDown();
  }
  std::string path() const { return tree.config + "lineplan.conf"; }
  // lineplan.conf holding line between two entries that a field takes.
  void write(const std::string &line) {
    std::ofstream(path()) << "lplConfig.OrdaPanelTest.iKx44UnitZel8 = 1\n"
                          << line << "\n"
                          << "lplConfig.OrdaPanelTest.iKx44UnitKor8 = 3\n";
  }
  // Reads lineplan.conf with the reports captured; the status of the read
  // in *read, what a caller acting on a failed read sees returned.
  tal_status read(lplConfig *c, tal_status *read = nullptr) {
    taltest::reports().clear();
    tal_set_report_hook(taltest::report_hook);
    tal_status st = lim_read_lplConfig(nullptr, c);
    tal_status whole = lim_failedIfNotWhole(st);
    tal_set_report_hook(nullptr);
    if (read) *read = st;
    return whole;
  }
};

// Letters, no value, a number beyond a 32-bit field and NaN: the read
// takes the other entries and succeeds, the entry is said once, and a
// caller that asks gets the failed read (0x670005 with the file's path).
TEST_F(WholeRead, AValueItsFieldCannotTakeIsAFailedReadForWhoAsks) {
  const struct {
    const char *line, *said;
  } cases[] = {
      {"lplConfig.OrdaPanelTest.iKx44UnitExtA = abc", "lplConfig.OrdaPanelTest.iKx44UnitExtA = abc is no number"},
      {"lplConfig.OrdaPanelTest.iKx44UnitExtA =", "lplConfig.OrdaPanelTest.iKx44UnitExtA =  is no number"},
      {"lplConfig.OrdaPanelTest.iKx44UnitExtA", "lplConfig.OrdaPanelTest.iKx44UnitExtA =  is no number"},
      {"lplConfig.Kx44[0].lInUse = 4294967296", "lplConfig.Kx44[0].lInUse = 4294967296 is no number"},
      {"lplConfig.OrdaPanelTest.fCathodeVolts = nan", "lplConfig.OrdaPanelTest.fCathodeVolts = nan is no number"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    write(c.line);
    lplConfig cfg;
    tal_status st = 0;
    tal_status whole = read(&cfg, &st);
    EXPECT_EQ(st, TAL_SUCCESS);
    EXPECT_EQ(tal_status_code(whole), LIM_BAD_VALUE);
    EXPECT_EQ(arg_text(whole), path());
    EXPECT_EQ(cfg.OrdaPanelTest.iKx44UnitZel8, 1);
    EXPECT_EQ(cfg.OrdaPanelTest.iKx44UnitKor8, 3);
    ASSERT_EQ(taltest::reports().size(), 1u) << ::testing::PrintToString(taltest::reports());
    EXPECT_NE(taltest::reports()[0].find(c.said), std::string::npos) << taltest::reports()[0];
  }
}

// What is damage of another kind (a key of no field, a line that is no
// entry, an open quote) leaves the file read whole, as before; a failure of
// the read itself is returned as it is, and a whole read after one that
// was not is whole again.
TEST_F(WholeRead, OtherDamageAndOtherFailuresAreTheirOwn) {
  lplConfig cfg;
  const char *whole[] = {"lplConfig.OrdaPanelTest.iKx44UnitExtA = 1", "lplConfig.NoSuchField = 4294967296",
                         "\x01garbage", "lplConfig.Kx44[1].sExtPanel = \"Direct", "# lplConfig.Kx44[0].lInUse = x"};
  for (const char *line : whole) {
    SCOPED_TRACE(line);
    write("lplConfig.Kx44[0].lInUse = abc");
    EXPECT_EQ(tal_status_code(read(&cfg)), LIM_BAD_VALUE);
    write(line);
    EXPECT_EQ(read(&cfg), TAL_SUCCESS);
    EXPECT_EQ(cfg.OrdaPanelTest.iKx44UnitKor8, 3);
  }
  unlink(path().c_str());
  tal_status st = 0;
  tal_status got = read(&cfg, &st);
  EXPECT_FALSE(tal_ok(st));
  EXPECT_EQ(got, st);
}

// The mark is the thread's own: a whole read on another thread leaves this
// thread's file not read whole, and a file not read whole on another thread
// leaves this thread's whole read whole.
TEST_F(WholeRead, TheMarkIsTheReadingThreadsOwn) {
  const struct {
    const char *here, *there;
    bool wholeHere, wholeThere;
  } cases[] = {
      {"lplConfig.Kx44[0].lInUse = abc", "lplConfig.OrdaPanelTest.iKx44UnitExtA = 1", false, true},
      {"lplConfig.OrdaPanelTest.iKx44UnitExtA = 1", "lplConfig.Kx44[0].lInUse = abc", true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.here);
    write(c.here);
    lplConfig cfg;
    tal_status st = 0;
    read(&cfg, &st);
    ASSERT_EQ(st, TAL_SUCCESS);
    write(c.there);
    tal_status there = 0;
    tal_set_report_hook(taltest::report_hook);
    std::thread([&] {
      lplConfig c2;
      there = lim_failedIfNotWhole(lim_read_lplConfig(nullptr, &c2));
    }).join();
    tal_set_report_hook(nullptr);
    EXPECT_EQ(there == TAL_SUCCESS, c.wholeThere) << std::hex << there;
    const tal_status here = lim_failedIfNotWhole(st);
    if (c.wholeHere) {
      EXPECT_EQ(here, TAL_SUCCESS);
    } else {
      EXPECT_EQ(tal_status_code(here), LIM_BAD_VALUE);
      EXPECT_EQ(arg_text(here), path());
    }
  }
}

// kor8main's settings load takes such numbers as repairs on its own
// thread: said there, not in the file's report, and the file counts as
// whole.  Letters stay damage; another thread's read, meanwhile, and this
// thread's once the load is over say the number in the file's report.
TEST_F(WholeRead, NumbersAreRepairsOnlyOnTheThreadThatAsked) {
  write("lplConfig.Kx44[0].lInUse = 4294967296");
  std::vector<std::string> said;
  std::string repairs = capture([&](FILE *out) {
    lim_setUnholdableRepairs(true);
    lim_sayUnholdableRepairs(out);
    lplConfig cfg;
    EXPECT_EQ(read(&cfg), TAL_SUCCESS);
    said = taltest::reports();
    tal_status other = TAL_SUCCESS;
    std::thread([&] {
      lplConfig c2;
      other = lim_failedIfNotWhole(lim_read_lplConfig(nullptr, &c2));
    }).join();
    EXPECT_EQ(tal_status_code(other), LIM_BAD_VALUE);
    lim_sayUnholdableRepairs(nullptr);
    lim_setUnholdableRepairs(false);
  });
  EXPECT_EQ(repairs, "lplConfig.Kx44[0].lInUse changed from 4.29497E+09 to 0\n");
  EXPECT_TRUE(said.empty()) << ::testing::PrintToString(said);

  // The file changed (a new size): said anew once the load is over.
  write("lplConfig.Kx44[0].lInUse  = 4294967296");
  lplConfig cfg;
  EXPECT_EQ(tal_status_code(read(&cfg)), LIM_BAD_VALUE);
  ASSERT_EQ(taltest::reports().size(), 1u) << ::testing::PrintToString(taltest::reports());
  EXPECT_NE(taltest::reports()[0].find("lplConfig.Kx44[0].lInUse = 4294967296 is no number"), std::string::npos);

  lim_setUnholdableRepairs(true);
  write("lplConfig.Kx44[0].lInUse = abc");
  EXPECT_EQ(tal_status_code(read(&cfg)), LIM_BAD_VALUE);
  lim_setUnholdableRepairs(false);
}

} // namespace
