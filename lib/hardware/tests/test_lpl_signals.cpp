// Lineplan signal names and remap lists: the parser against the control,
// status and trigger tables with its messages and error counts, remaps and
// their names, complementary pairs, bad mixes and multiple assignments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vez/lineplan_engine.h"

namespace {

// One row of the parser check. The error count is reset before each row, so errors is that row's
// own total. Since message is compared whole, an empty one also demands that nothing is printed.
// Rows that expect LPL_NONE also expect signal -1, not an untouched output.
struct ParseCase {
  const char *name;
  lplKind kind;
  int32_t signal;
  int errors;
  const char *message;  // the whole of standard error
};

// A vector element's number is the vector's base plus its subscript: cPedEL[15] gives 16 + 15 =
// 31, and cAux[80] gives 176 + 80 = 256. Letter case is ignored, and a single leading '~' changes
// neither kind nor number. An empty name means unassigned, so it yields LPL_NONE without an error.
TEST(LplSignals, NamesAgainstTheControlAndStatusTables) {
  const ParseCase cases[] = {
      {"cServoPwr", LPL_CONTROL, 64, 0, ""},
      {"~cServoPwr", LPL_CONTROL, 64, 0, ""},
      {"CPEDaz[3]", LPL_CONTROL, 3, 0, ""},
      {"cPedEL[15]", LPL_CONTROL, 31, 0, ""},
      {"cAux[80]", LPL_CONTROL, 256, 0, ""},  // the same number as cStepCntAZ
      {"cStepCntAZ", LPL_CONTROL, 256, 0, ""},
      {"cStepUpEL", LPL_CONTROL, 280, 0, ""},
      {"true", LPL_CONTROL, 288, 0, ""},
      {"FALSE", LPL_CONTROL, 296, 0, ""},
      {"sPedEL[0]", LPL_STATUS, 16, 0, ""},
      {"~sMagCurrentFlt", LPL_STATUS, 152, 0, ""},
      {"sAux[319]", LPL_STATUS, 551, 0, ""},
      {"", LPL_NONE, -1, 0, ""},
      {"cPedAZ[16]", LPL_NONE, -1, 1, "  Subscript out of bounds 'cPedAZ[16]' (0 to 15)\n"},
      {"cPedAZ", LPL_NONE, -1, 1, "  Subscripts are required on 'cPedAZ'\n"},
      {"cServoPwr[0]", LPL_NONE, -1, 1, "  Spurious subscripts on 'cServoPwr[0]'\n"},
      {"cPedAZ[x]", LPL_NONE, -1, 1, "  Badly formed signal name 'cPedAZ[x]'\n"},
      {"cPedAZ[3", LPL_NONE, -1, 1, "  Badly formed signal name 'cPedAZ[3'\n"},
      {"cPedAZ[3]z", LPL_NONE, -1, 1, "  Badly formed signal name 'cPedAZ[3]z'\n"},
      {"cPedAZ[-1]", LPL_NONE, -1, 1, "  Badly formed signal name 'cPedAZ[-1]'\n"},
      {"sSigGen[8]", LPL_NONE, -1, 1, "  Subscript out of bounds 'sSigGen[8]' (0 to 7)\n"},
      {"sAux[320]", LPL_NONE, -1, 1, "  Subscript out of bounds 'sAux[320]' (0 to 319)\n"},
      {"bogus", LPL_NONE, -1, 1, "  Unknown or unexpected signal name 'bogus'\n"},
      {"~~cReset", LPL_NONE, -1, 1, "  Unknown or unexpected signal name '~~cReset'\n"},
      {"trigger[1]", LPL_NONE, -1, 1, "  Unknown or unexpected signal name 'trigger[1]'\n"},
      {"cServoPwr_", LPL_NONE, -1, 1, "  Unknown or unexpected signal name 'cServoPwr_'\n"},
  };
  for (const ParseCase &c : cases) {
    lplResetErrors();
    // No row expects 12345, so a parser that fails to write its output on a refused name is
    // caught.
    int32_t signal = 12345;
    testing::internal::CaptureStderr();
    lplKind kind = lplSignalKind(c.name, &signal);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(signal, c.signal) << c.name;
    EXPECT_EQ(lplErrors(), c.errors) << c.name;
    EXPECT_EQ(err, c.message) << c.name;
  }
}

TEST(LplSignals, NameFieldsAreCutAt24Characters) {
  // A full field without its NUL: the 24 characters are the name.
  char field[LPL_SIGNAL_SIZE + 8];
  memset(field, 'x', sizeof field);
  // The copy takes no terminating NUL, and the bytes after the field are 'x', so reading past the
  // field would lengthen the name beyond 24. The trailing spaces count as part of the name, which
  // is why an otherwise valid cAux[7] is refused below.
  memcpy(field, "cAux[7]                 ", LPL_SIGNAL_SIZE);
  lplName n = lplFieldName(field);
  EXPECT_EQ(strlen(n.s), 24u);
  lplResetErrors();
  int32_t signal = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(lplSignalKind(field, &signal), LPL_NONE);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(lplErrors(), 1);
}

// Trigger numbers start above 65536: trigger[5] is 65536 + 5 and polar[2] is 65636 + 2. With the
// last argument false nothing is printed, but errors are still counted when the stem is known and
// its subscript is missing or out of range. A name absent from the table, such as cServoPwr,
// returns -1 at no cost, so it can be tried elsewhere.
TEST(LplSignals, TriggerTableIsMatchedSilently) {
  struct Case {
    const char *name;
    int32_t signal;
    int errors;
  } cases[] = {
      {"trigger[1]", 65537, 0}, {"trigger[5]", 65541, 0}, {"TRIGGER[12]", 65548, 0}, {"polar[1]", 65637, 0},
      {"polar[2]", 65638, 0},   {"trigger[0]", -1, 1},    {"trigger[13]", -1, 1},   {"trigger", -1, 1},
      {"cServoPwr", -1, 0},     {"", -1, 0},
  };
  for (const Case &c : cases) {
    lplResetErrors();
    testing::internal::CaptureStderr();
    int32_t s = lplParseSignal(c.name, lplTriggerProtos, lplTriggerProtoCount, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(s, c.signal) << c.name;
    EXPECT_EQ(lplErrors(), c.errors) << c.name;
  }
}

TEST(LplSignals, EveryVectorPrototypeIsWellFormed) {
  // Each vector's last element parses, one past it is refused.
  const struct {
    const lplPrototype *table;
    int count;
  } tables[] = {{lplControlProtos, lplControlProtoCount}, {lplStatusProtos, lplStatusProtoCount}};
  for (auto [table, count] : tables) {
    for (int i = 0; i < count; i++) {
      std::string p = table[i].sName;
      size_t open = p.find('[');
      // Scalar entries have no bracket and no range to probe.
      if (open == std::string::npos) continue;
      // atoi stops at the first character that is not a digit, so hi is the number straight after
      // the bracket, taken as the highest subscript. For sAux that is 319, and base 232 + 319
      // gives 551.
      int hi = atoi(p.c_str() + open + 1);
      std::string stem = p.substr(0, open);
      lplResetErrors();
      EXPECT_EQ(lplParseSignal((stem + "[" + std::to_string(hi) + "]").c_str(), table, count, false),
                table[i].iBase + hi)
          << p;
      EXPECT_EQ(lplParseSignal((stem + "[" + std::to_string(hi + 1) + "]").c_str(), table, count, false), -1) << p;
      // The count covers both calls since the reset, so the accepted element must have added
      // nothing.
      EXPECT_EQ(lplErrors(), 1) << p;
    }
  }
}

class LplRemaps : public ::testing::Test {
protected:
  void SetUp() override { lplResetErrors(); }
  // The lists grow on the heap as remaps are added, and the fixture owns them. They are released
  // with free, so their allocation must stay in the malloc family. Lists a test never filled are
  // null, which free accepts.
  void TearDown() override {
    free(card.pCtl);
    free(card.pSts);
    free(card.pNames);
  }
  lplCard card{};
};

TEST_F(LplRemaps, RemapsKeepTheirNamesAndInversion) {
  // The 99, 0 and 7 passed here do not survive: the name index, inversion and iZero are set by the
  // call, with inversion taken from the '~' in the name. The last argument picks the control list
  // (true) or the status list (false). Both lists share one name table, so the second remap gets
  // name index 1.
  ASSERT_EQ(lplAddRemap(&card, lplRemap{64, 160, 99, 0, 7}, "~cServoPwr", true), TAL_SUCCESS);
  ASSERT_EQ(lplAddRemap(&card, lplRemap{161, 40, 0, 0xFF, 0}, "sLocal", false), TAL_SUCCESS);
  ASSERT_EQ(card.nCtl, 1);
  ASSERT_EQ(card.nSts, 1);
  EXPECT_EQ(card.nNames, 2);
  EXPECT_EQ(card.pCtl[0].iFrom, 64);
  EXPECT_EQ(card.pCtl[0].iTo, 160);
  EXPECT_EQ(card.pCtl[0].iName, 0);
  EXPECT_EQ(card.pCtl[0].lInvert, 0xFF);
  EXPECT_EQ(card.pCtl[0].iZero, 0);
  EXPECT_EQ(card.pSts[0].iName, 1);
  EXPECT_EQ(card.pSts[0].lInvert, 0);
  EXPECT_STREQ(card.pNames[0], "~cServoPwr");
  EXPECT_STREQ(card.pNames[1], "sLocal");
}

TEST_F(LplRemaps, AssignFollowsTheGroupDirection) {
  // The first accepted signal fixes the direction of the group. A signal of the other kind is then
  // refused with one error and leaves dir alone, so the next status signal still fits. An empty
  // name returns false without an error.
  lplKind dir = LPL_NONE;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(lplAssign(&card, "sPedAZ[2]", 34, 2, &dir));
  EXPECT_EQ(dir, LPL_STATUS);
  EXPECT_FALSE(lplAssign(&card, "cPedAZ[3]", 35, 3, &dir));
  EXPECT_TRUE(lplAssign(&card, "~sPedAZ[4]", 36, 4, &dir));
  EXPECT_FALSE(lplAssign(&card, "", 37, 5, &dir));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "  Can't assign 'cPedAZ[3]' (Bad mix of Drivers/Receivers)\n");
  EXPECT_EQ(lplErrors(), 1);
  ASSERT_EQ(card.nSts, 2);
  EXPECT_EQ(card.nCtl, 0);
  EXPECT_EQ(card.pSts[0].iFrom, 2);  // status: the card position to the signal
  EXPECT_EQ(card.pSts[0].iTo, 2);
  EXPECT_EQ(card.pSts[1].iFrom, 4);
  EXPECT_EQ(card.pSts[1].iTo, 4);
  EXPECT_EQ(card.pSts[1].lInvert, 0xFF);
}

TEST_F(LplRemaps, ComplementaryPairsCarryTheInverse) {
  testing::internal::CaptureStderr();
  // Each accepted call adds two control remaps from the same signal: the first position follows
  // the name as written, the second its opposite. With '~cReset' the inverted remap therefore goes
  // to 324 and the plain one to 292, its name losing the '~'. A status signal is refused and adds
  // neither.
  EXPECT_TRUE(lplAssignComplementary(&card, "cTrigBlank", 320, 288));
  EXPECT_TRUE(lplAssignComplementary(&card, "~cReset", 324, 292));
  EXPECT_FALSE(lplAssignComplementary(&card, "sRadiate", 321, 289));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("  Can't assign 'sRadiate' (Bad mix of Drivers/Receivers)\n"), std::string::npos);
  ASSERT_EQ(card.nCtl, 4);
  const struct {
    uint16_t from, to;
    uint8_t invert;
    const char *name;
  } want[] = {{96, 320, 0, "cTrigBlank"}, {96, 288, 0xFF, "~cTrigBlank"}, {160, 324, 0xFF, "~cReset"},
              {160, 292, 0, "cReset"}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(card.pCtl[i].iFrom, want[i].from) << i;
    EXPECT_EQ(card.pCtl[i].iTo, want[i].to) << i;
    EXPECT_EQ(card.pCtl[i].lInvert, want[i].invert) << i;
    EXPECT_STREQ(card.pNames[card.pCtl[i].iName], want[i].name) << i;
  }
}

TEST_F(LplRemaps, LongNamesAreCutInTheNameList) {
  // 23 characters; its complement with '~' in front is cut to fit 24 bytes.
  ASSERT_TRUE(lplAssignComplementary(&card, "cAux[00000000000000001]", 322, 290));
  ASSERT_EQ(card.nCtl, 2);
  // The source is 176 + 1 = 177 for both halves. Only the stored name loses its closing bracket;
  // the signal number is unaffected.
  EXPECT_EQ(card.pCtl[1].iFrom, 177);
  EXPECT_STREQ(card.pNames[0], "cAux[00000000000000001]");
  EXPECT_STREQ(card.pNames[1], "~cAux[00000000000000001");
  EXPECT_EQ(card.pCtl[1].lInvert, 0xFF);
}

TEST_F(LplRemaps, MultipleStatusAssignmentsWarnOncePerSignal) {
  lplKind dir = LPL_NONE;
  testing::internal::CaptureStderr();
  // Duplicates are matched by signal number, so inversion and letter case do not hide them: three
  // spellings of sLocal give one warning.
  lplAssign(&card, "sLocal", 0, 160, &dir);
  lplAssign(&card, "~sLocal", 0, 161, &dir);
  lplAssign(&card, "SLOCAL", 0, 162, &dir);
  lplAssign(&card, "sRadiate", 0, 163, &dir);
  lplAssign(&card, "sStandby", 0, 164, &dir);
  lplAssign(&card, "sStandby", 0, 165, &dir);
  EXPECT_EQ(lplErrors(), 0);
  // Assigning does not notice duplicates, hence the zero count just before; this pass has to run
  // after the assignments are made. Each warning also adds one to the error count, giving 2 here.
  checkMultipleSts(&card);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "  Warning: Multiple assignments to 'sLocal'\n"
            "  Warning: Multiple assignments to 'sStandby'\n");
  EXPECT_EQ(lplErrors(), 2);
}

}  // namespace
