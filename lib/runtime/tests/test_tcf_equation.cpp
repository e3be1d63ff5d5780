// Threshold equations and major-mode names.
#include <gtest/gtest.h>

#include <cstring>

#include "major_mode_name.h"
#include "tcf_equation.h"

namespace {

// Tests the conversion between threshold equations and 16-bit truth tables in both directions,
// plus the separate lookup of major-mode names. A table bit's number is an input combination in
// which LOG counts 1, CSR 2, SQI 4 and SIG 8, so LOG alone is 0xAAAA. The parse cases go from text
// to table, the name checks from table to text, and the exhaustive loop sends named tables back
// through the parser.
struct ParseCase {
  const char *text;
  tal_status status;
  uint16_t table;
};

class TcfParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TcfParse, GivesTheTruthTable) {
  auto c = GetParam();
  // The odd start value proves that the table is written on failure too, where the cases expect
  // 0xFFFF.
  uint16_t t = 0x1234;
  EXPECT_EQ(iParseTcfEquation(c.text, &t), c.status) << c.text;
  EXPECT_EQ(t, c.table) << c.text;
}

// First case traced: LOG 0xAAAA & SQI 0xF0F0 is 0xA0A0, and | SIG 0xFF00 makes 0xFFA0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcfParse,
    ::testing::Values(ParseCase{"log & sqi | sig", 1, 0xFFA0}, ParseCase{"All", 1, 0xFFFF},
                      ParseCase{"ALL", 1, 0xFFFF}, ParseCase{"allpass", 1, 0xFFFF},
                      ParseCase{"All Fail", 1, 0}, ParseCase{"allfail", 1, 0}, ParseCase{"", 1, 0xFFFF},
                      ParseCase{"   ( ) ", 1, 0xFFFF}, ParseCase{"LOG", 1, 0xAAAA},
                      ParseCase{"(SIG and SQI) or CSR", 1, 0xFCCC}, ParseCase{"log and csr and sqi and sig", 1, 0x8000},
                      ParseCase{"log &", TCF_BAD_EQUATION, 0xFFFF}, ParseCase{"log & foo", TCF_BAD_EQUATION, 0xFFFF},
                      ParseCase{"log sqi", TCF_BAD_EQUATION, 0xFFFF}, ParseCase{"| log", TCF_BAD_EQUATION, 0xFFFF},
                      ParseCase{"log&sqi", TCF_BAD_EQUATION, 0xFFFF}));

TEST(TcfParse, OnlyTheFirst60CharactersCount) {
  // 59 characters of padding put the "&" of "& sig" at position 60, beyond the limit.
  char text[80];
  std::snprintf(text, sizeof text, "log%56s & sig", "");
  uint16_t t;
  // One more character would leave a dangling "&", a bad equation, so the status pins the limit
  // too.
  EXPECT_EQ(iParseTcfEquation(text, &t), 1);
  EXPECT_EQ(t, 0xAAAA);
}

TEST(TcfText, NamesTablesByTheSmallestCombination) {
  EXPECT_STREQ(sTcfEquationText(0xFFFF), "All Pass");
  EXPECT_STREQ(sTcfEquationText(0), "All Fail");
  EXPECT_STREQ(sTcfEquationText(0xAAAA), "LOG");
  EXPECT_STREQ(sTcfEquationText(0x8888), "LOG & CSR");
  EXPECT_STREQ(sTcfEquationText(0xEEEE), "LOG or CSR");
  EXPECT_STREQ(sTcfEquationText(0xFFA0), "SIG or (SQI & LOG)");
  EXPECT_STREQ(sTcfEquationText(0xFFFE), "LOG or CSR or SQI or SIG");
  // True only when all four inputs are false, which and/or cannot express without a negation.
  EXPECT_STREQ(sTcfEquationText(0x0001), "??? or ??? or ???");
}

TEST(TcfText, EveryNamedTableParsesBack) {
  // Whatever a table is called must parse to that table again (texts within
  // the parser's 60 characters).
  int named = 0;
  for (unsigned t = 0; t < 0x10000; ++t) {
    const char *s = sTcfEquationText(static_cast<uint16_t>(t));
    if (!std::strcmp(s, "??? or ??? or ???") || std::strlen(s) > 60) continue;
    ++named;
    char copy[128];
    std::strcpy(copy, s);
    uint16_t back;
    ASSERT_EQ(iParseTcfEquation(copy, &back), 1) << copy;
    ASSERT_EQ(back, t) << copy;
  }
  // Keeps the loop from passing with next to nothing checked.
  EXPECT_GT(named, 100);
}

TEST(MajorModeName, TableAndUserNames) {
  char out[16];
  const char *names[] = {"PPP", "FFT", "RPHASE", "DRAV", "DPRT-1", "DPRT-2", "BATCH"};
  for (int m = 0; m < 7; ++m) EXPECT_STREQ(sMajorModeName(out, int16_t(m), nullptr), names[m]);
  for (int m : {7, 11, 16, -1, 300}) EXPECT_STREQ(sMajorModeName(out, int16_t(m), nullptr), "???");
  char user[4][16] = {};
  // User modes start at 12, so 13 reads user[1]; an empty entry falls back to the numbered name.
  EXPECT_STREQ(sMajorModeName(out, 13, user), "USER2");
  std::strcpy(user[1], "Clutter");
  EXPECT_STREQ(sMajorModeName(out, 13, user), "Clutter");
  std::memset(user[3], 'x', 16);   // not terminated: cut at 15
  EXPECT_EQ(std::strlen(sMajorModeName(out, 15, user)), 15u);
  EXPECT_STREQ(sMajorModeName(out, 12, nullptr), "USER1");
}

} // namespace
