// Boolean control equations: canonical texts, compile errors, the link to
// the image bits and one evaluation pass.
#include <cstring>
#include <string>

#include "kor8_fixture.h"

namespace {

using kor8test::Kor8State;

// Compiles a text into a record and formats the record back, so one string comparison checks both
// steps. Error reports go to the chat output, which each case must empty through chat() before the
// next one.
class Equations : public Kor8State {
protected:
  // Compiles a text; returns the stored form (empty when it failed).
  std::string stored(const char *text, int *result = nullptr) {
    kor8BoolEqn e;
    int r = iBoolEqnCompile(&e, text, "  EQ05:");
    if (result) *result = r;
    char out[120];
    boolEqnFormat(&e, out);
    return out;
  }
};

TEST_F(Equations, CanonicalForms) {
  const std::pair<const char *, const char *> cases[] = {
      {"cRadiate = !sLocal & sServoPwr", "cRadiate = !(sLocal & sServoPwr)"},
      {"cRadiate = (!sLocal) & sServoPwr", "cRadiate = (!sLocal) & sServoPwr"},
      {"CRADIATE = (!SLOCAL) & sservopwr", "cRadiate = (!sLocal) & sServoPwr"},
      {"c5 = s1 & s2 | s3", "c5 = (s1 & s2) | (s1 & s3)"},
      {"c5 = s1 | !s1", "c5 = true"},
      {"c5 = s1 & false", "c5 = false"},
      {"c5 = !s1 & !s2", "c5 = (!s1) | s2"},
      {"c5 = (!s1) & (!s2)", "c5 = !(s1 | s2)"},
      {"c5 = !s1", "c5 = !s1"},
      {"c5 = s1 ^ s2", "c5 = ((!s1) & s2) | (s1 & !s2)"},
      {"c5 = s1 | s2 | s3 | s4", "c5 = s1 | s2 | s3 | s4"},
      {"c5 = s1 & s2 & s3 & s4", "c5 = s1 & s2 & s3 & s4"},
      {"c5 = s1 ^ s2 ^ s3 ^ s4", "c5 = ??? or ??? or ???"},
      {"v3 = s1", "v3 = s1"},
      {"sUnsafe = c1 | c2", "sUnsafe = c1 | c2"},
  };
  for (auto &c : cases) {
    int r = -1;
    EXPECT_EQ(stored(c.first, &r), c.second) << c.first;
    EXPECT_EQ(r, 0) << c.first;
  }
  EXPECT_EQ(chat(), "");
}

TEST_F(Equations, ThreeInputXorTakesFourTerms) {
  std::string s = stored("c5 = s1 ^ s2 ^ s3");
  int terms = 0;
  // Counts the separators between products, hence the + 1 below. The p++ moves past a match, or
  // find would return it again.
  for (size_t p = 0; (p = s.find(") | (", p)) != std::string::npos; p++) terms++;
  EXPECT_EQ(terms + 1, 4) << s;
  // The stored text compiles to the same truth table.
  kor8BoolEqn a, b;
  ASSERT_EQ(iBoolEqnCompile(&a, "c5 = s1 ^ s2 ^ s3", ""), 0);
  ASSERT_EQ(iBoolEqnCompile(&b, s.c_str(), ""), 0);
  EXPECT_EQ(a.truth, b.truth);
  // With s1 as bit 0 of the row number, s2 as bit 1 and s3 as bit 2, odd parity holds in rows 1,
  // 2, 4 and 7, which is 0x96. The free fourth input repeats that byte in the upper half.
  EXPECT_EQ(a.truth, 0x9696);
}

TEST_F(Equations, ConstantKeepsItsInputSlot) {
  kor8BoolEqn e;
  ASSERT_EQ(iBoolEqnCompile(&e, "c5 = s1 & false", ""), 0);
  // An s input is stored as its number with bit 15 set. s1 stays listed although the result no
  // longer depends on it; -1 marks a free slot.
  EXPECT_EQ(e.inputs[0], static_cast<int16_t>(0x8001));
  EXPECT_EQ(e.inputs[1], -1);
  EXPECT_EQ(e.truth, 0);
}

// The error depends on what is expected at that point: a $ in place of an operand is a stray
// character, in place of an operator a syntax error. In "(s1 s2 s3" the lacking operator is
// reported, not the open parenthesis. A failed compile leaves a record that formats as an empty
// text.
TEST_F(Equations, Errors) {
  const std::pair<const char *, const char *> cases[] = {
      {"c5 = s1 &", "Syntax error in equation\r\n"},
      {"c5 = s1 $ s2", "Syntax error in equation\r\n"},
      {"c5 = (s1 | s2", "Parenthesis error in equation\r\n"},
      {"c5 = $", "Stray character found in equation\r\n"},
      {"c5 = s1 & $", "Stray character found in equation\r\n"},
      {"c5 = (s1 s2 s3", "Syntax error in equation\r\n"},
      {"c5 = s1 | s2 | s3 | s4 | s5", "Too many (> 4) input variables\r\n"},
      {"c5 s1", "Missing '=' character in equation\r\n"},
      {"", "Missing output variable name\r\n"},
      {"zz9 = s1", "Unknown output variable: zz9\r\n"},
      {"c5 = nosuch", "Unknown input variable: nosuch\r\n"},
  };
  for (auto &c : cases) {
    int r = 0;
    EXPECT_EQ(stored(c.first, &r), "") << c.first;
    EXPECT_EQ(r, 1) << c.first;
    EXPECT_EQ(chat(), std::string("  EQ05: ") + c.first + "\r\n      " + c.second) << c.first;
  }
}

// sPWid begins two names, so the compile fails rather than taking the first. The echo keeps the
// typed case; the message gives the name in lower case.
TEST_F(Equations, AmbiguousNameListsCandidates) {
  int r = 0;
  stored("c5 = sPWid", &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(chat(), "  EQ05: c5 = sPWid\r\n      Ambiguous input variable: spwid (sPWidth0 sPWidth1)\r\n");
}

// The limit of four applies to distinct names, not operands: the second s1 shares the slot of the
// first, and s4 still gets the last one.
TEST_F(Equations, NameUsedTwiceCountsOnce) {
  kor8BoolEqn e;
  ASSERT_EQ(iBoolEqnCompile(&e, "c5 = s1 | s2 | s3 | s4 | s1", ""), 0);
  EXPECT_EQ(e.inputs[3], static_cast<int16_t>(0x8004));
}

TEST_F(Equations, DualControllerOutputsAreRefused) {
  kor8Live.ldkor_inuse = 1;
  // The name table is derived from the settings, so it must be rebuilt after ldkor_inuse changes.
  boolVarNamesBuild(&kor8Live);
  int r = 0;
  stored("dkor_active = s1", &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(chat(), "  EQ05: dkor_active = s1\r\n      Illegal to modify the value of: dkor_active\r\n");
  stored("dkor_okay = s1", &r);
  EXPECT_EQ(r, 0);
}

TEST_F(Equations, DisabledPrintsWithHashAndIsNotLinked) {
  strcpy(kor8Live.boolist[3].equation, "#c5 = s1");
  strcpy(kor8Live.boolist[3].comment, "disabled one");
  strcpy(kor8Live.boolist[4].equation, "c6 = s1");
  parseAllEquations(kor8Live.boolist, false);
  char text[120];
  boolEqnFormat(&boolEqns[3], text);
  EXPECT_STREQ(text, "# c5 = s1");
  EXPECT_STREQ(boolEqns[3].comment, "disabled one");
  // A disabled equation keeps its record and comment, but linking leaves its output pointer null.
  boolEqnLink(boolEqns, true);
  EXPECT_EQ(boolLinks[3].out.byte, nullptr);
  EXPECT_NE(boolLinks[4].out.byte, nullptr);
}

// sUnsafe is read from statusIn but written to statusOut, so c7 does not see the value that the
// equation before it has just written. A v bit has a single copy, so there the order of the
// equations counts: c8 sees v0 because it comes later.
TEST_F(Equations, EvaluationReadsInputSidesAndVirtualBitsInPlace) {
  strcpy(kor8Live.boolist[0].equation, "sUnsafe = s1");
  strcpy(kor8Live.boolist[1].equation, "c7 = sUnsafe");
  strcpy(kor8Live.boolist[2].equation, "v0 = s1");
  strcpy(kor8Live.boolist[3].equation, "c8 = v0");
  strcpy(kor8Live.boolist[4].equation, "cSigGen3 = s1 & s2");
  parseAllEquations(kor8Live.boolist, false);
  boolEqnLink(boolEqns, true);
  memset(statusIn, 0, sizeof statusIn);
  memset(controlIn, 0, sizeof controlIn);
  virtualBits[0] = 0;
  statusIn[0] = 0x06;  // s1 and s2
  controlIn[14] = 0x01;
  // The pass changes only assigned bits, so the outputs must start as copies of the inputs. The
  // 0x09 below is bit 3 from the equation plus bit 0 carried over from controlIn.
  memcpy(statusOut, statusIn, sizeof statusOut);
  memcpy(controlOut, controlIn, sizeof controlOut);
  boolEqnEvaluate();
  EXPECT_EQ(statusOut[66] & 1, 1);   // sUnsafe written on the output side
  EXPECT_EQ(statusIn[66] & 1, 0);
  EXPECT_EQ(controlOut[0] & 0x80, 0);  // c7 saw the input side of sUnsafe
  EXPECT_EQ(controlOut[1] & 0x01, 1);  // c8 saw v0 of this same pass
  EXPECT_EQ(controlOut[14], 0x09);     // cSigGen3 set, cSigGen0 kept

  // Linked with false, the cSigGen3 equation no longer acts. The output is copied afresh first, or
  // bit 3 of the earlier pass would still be there.
  boolEqnLink(boolEqns, false);
  memcpy(controlOut, controlIn, sizeof controlOut);
  boolEqnEvaluate();
  EXPECT_EQ(controlOut[14], 0x01);
}

TEST_F(Equations, MultipleAssignmentsReportedOnce) {
  strcpy(kor8Live.boolist[0].equation, "c5 = s1");
  strcpy(kor8Live.boolist[1].equation, "#c5 = s2");
  strcpy(kor8Live.boolist[2].equation, "c5 = s3");
  strcpy(kor8Live.boolist[3].equation, "v1 = s3");
  strcpy(kor8Live.boolist[4].equation, "v1 = s2");
  parseAllEquations(kor8Live.boolist, false);
  boolEqnWarnMultiAssign(boolEqns);
  EXPECT_EQ(chat(), "\a\r\nWarning - Multiple assignments to: c5 v1 \r\n");
}

TEST_F(Equations, FourInputXorIsSavedInTheOperatorsText) {
  strcpy(kor8Live.boolist[7].equation, "c5 = s1 ^ s2 ^ s3 ^ s4");
  strcpy(kor8Live.boolist[7].comment, "parity");
  strcpy(kor8Live.boolist[8].equation, "#c6 = s1 ^ s2 ^ s3 ^ s4");
  strcpy(kor8Live.boolist[9].equation, "c7 = !sLocal & sServoPwr");
  parseAllEquations(kor8Live.boolist, false);
  kor8_boolean_save back[KOR8_NEQUATIONS];
  boolistFromEquations(back);
  EXPECT_STREQ(back[7].equation, "c5 = s1 ^ s2 ^ s3 ^ s4");
  EXPECT_STREQ(back[7].comment, "parity");
  EXPECT_STREQ(back[8].equation, "#c6 = s1 ^ s2 ^ s3 ^ s4");
  EXPECT_STREQ(back[9].equation, "c7 = !(sLocal & sServoPwr)");
  EXPECT_STREQ(back[0].equation, "");
}

TEST_F(Equations, ConditionalNamesFollowTheSettings) {
  // Under the initial settings both names are unknown, so both compiles return 1.
  const std::pair<const char *, int> cases[] = {{"c5 = sShaftAzCal", 1}, {"cShaftForceCal = s1", 1}};
  for (auto &c : cases) {
    int r = 0;
    stored(c.first, &r);
    EXPECT_EQ(r, c.second) << c.first;
  }
  kor8Live.azsetup.iang_source = 2;
  kor8Live.lShaftAutoCal = 1;
  kor8Live.itimer_var_modes[2] = 2;
  // Times are in hundredths of a second: 25 becomes 0.25 in the name and 100 becomes 1.
  kor8Live.itimer_var_sec100[2] = 25;
  kor8Live.itimer_var_modes[0] = 0;
  kor8Live.itimer_var_sec100[0] = 100;
  boolVarNamesBuild(&kor8Live);
  chat();
  EXPECT_EQ(stored("c5 = sShaftAzCal"), "c5 = sShaftAzCal");
  EXPECT_EQ(stored("cShaftForceCal = s1"), "cShaftForceCal = s1");
  EXPECT_EQ(stored("t0_retrig_1 = t2_filter_0.25"), "t0_retrig_1 = t2_filter_0.25");
  EXPECT_STREQ(sBoolVarName(-1), "???");
  EXPECT_STREQ(sBoolVarName(173), "???");
  EXPECT_STREQ(sBoolVarName(static_cast<int16_t>(0x8000 | 398)), "???");
}

} // namespace

namespace {

class EquationsFromTheLine : public kor8test::Kor8State {};

TEST_F(EquationsFromTheLine, CompilesTheRestOfTheConsoleLineAndRestoresThePosition) {
  ttySetLine("edit c5 = s1 | s2");
  char word[10];
  iNextWord(word, sizeof word);
  // Taken after "edit" has been read: with a null text the compile starts from here, and it must
  // put the position back afterwards.
  const char *before = tokenPos;
  kor8BoolEqn e;
  ASSERT_EQ(iBoolEqnCompile(&e, nullptr, "  EQ01:"), 0);
  // Or is false only where s1 and s2 are both 0, in rows 0, 4, 8 and 12, so bit 0 of each hex
  // digit is clear.
  EXPECT_EQ(e.truth, 0xEEEE);
  EXPECT_EQ(tokenPos, before);
  ttySetLine("c5 = (s1");
  EXPECT_EQ(iBoolEqnCompile(&e, nullptr, "  EQ01:"), 1);
  EXPECT_EQ(chat(), "\r\n      Parenthesis error in equation\r\n");
}

} // namespace

namespace {

class EquationRoundTrip : public kor8test::Kor8State {
protected:
  // Value of a record for the values of s1..s4 (bit j of row = s(j+1)).
  static int valueAt(const kor8BoolEqn &e, unsigned row) {
    unsigned r = 0;
    // Looks inputs up by number, because two records of one function may list them in a different
    // order. With inputs s2, s1 and row 1 (only s1 set), r becomes 2. The test for -1 must come
    // before the mask, which would turn it into 0x7FFF.
    for (int j = 0; j < 4 && e.inputs[j] != -1; j++) r |= ((row >> ((e.inputs[j] & 0x7FFF) - 1)) & 1u) << j;
    return (e.truth >> r) & 1;
  }
  // Formats a table over s1..sN; a formatted text compiles back to the same function.
  bool roundTrip(int n, uint16_t truth) {
    kor8BoolEqn e;
    boolEqnClear(&e);
    e.output = 5;
    e.truth = truth;
    for (int j = 0; j < n; j++) e.inputs[j] = static_cast<int16_t>(0x8000 | (j + 1));
    char text[120];
    boolEqnFormat(&e, text);
    // False means only that the table has no canonical text. A wrong round trip is reported by the
    // EXPECT lines, and the result is still true.
    if (strstr(text, "???")) return false;
    kor8BoolEqn back;
    EXPECT_EQ(iBoolEqnCompile(&back, text, ""), 0) << text;
    // The tables given do not depend on the inputs above s(n).
    for (unsigned row = 0; row < (1u << n); row++)
      EXPECT_EQ(valueAt(back, row), valueAt(e, row)) << text << " row " << row;
    return true;
  }
};

TEST_F(EquationRoundTrip, EveryTableOfTwoAndThreeInputsFormatsAndCompilesBack) {
  for (unsigned t = 0; t < 16; t++) {
    // Copies the four rows of s1 and s2 for each setting of s3 and s4: t = 6 gives 0x6666, which
    // is s1 ^ s2.
    uint16_t truth = static_cast<uint16_t>((t & 0xF) * 0x1111);  // a function of s1, s2 only
    EXPECT_TRUE(roundTrip(2, truth)) << t;
  }
  for (unsigned t = 0; t < 256; t++) {
    uint16_t truth = static_cast<uint16_t>(t | (t << 8));  // a function of s1, s2, s3 only
    EXPECT_TRUE(roundTrip(3, truth)) << t;
  }
  EXPECT_EQ(chat(), "");
}

TEST_F(EquationRoundTrip, FourInputTablesThatFormatCompileBack) {
  uint32_t seed = 12345;
  int formatted = 0;
  for (int i = 0; i < 120; i++) {
    // A fixed seed and unsigned wraparound give the same 120 tables in each run.
    seed = seed * 1103515245u + 12345u;
    uint16_t truth = static_cast<uint16_t>(seed >> 8);
    formatted += roundTrip(4, truth);
  }
  // Sums or products of at most four terms cover only part of the 65536 tables.
  EXPECT_GT(formatted, 0);
  EXPECT_TRUE(roundTrip(4, 0x8000));  // s1 & s2 & s3 & s4
  EXPECT_TRUE(roundTrip(4, 0xFFFE));  // s1 | s2 | s3 | s4
  // Parity is true in eight rows, no two of them neighbours, so it would take eight products.
  EXPECT_FALSE(roundTrip(4, 0x6996)); // four-input parity
  EXPECT_EQ(chat(), "");
}

} // namespace
