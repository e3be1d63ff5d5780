// The control menu: sub-menu choice, the RADIATE line and the equation
// editor over the live compiled table.
#include <string>

#include "kor8_fixture.h"
#include "kor8main/menus.h"

namespace {

using kor8test::Kor8State;

// The editor works directly on the global boolEqns, so the table is cleared before and after each
// test. The limits are bound because the menus check typed values against them.
class ControlMenu : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    ASSERT_EQ(lim_bind_kor8("kor8_nv", &kor8Min, LIM_MODE_MIN, nullptr), TAL_SUCCESS);
    ASSERT_EQ(lim_bind_kor8("kor8_nv", &kor8Max, LIM_MODE_MAX, nullptr), TAL_SUCCESS);
    for (auto &e : boolEqns) boolEqnClear(&e);
  }
  void TearDown() override {
    for (auto &e : boolEqns) boolEqnClear(&e);
    Kor8State::TearDown();
  }
  // ASSERT returns only from this helper; after a failure the calling test still goes on.
  static void compile(int n, const char *text) { ASSERT_EQ(iBoolEqnCompile(&boolEqns[n], text, ""), 0) << text; }
  static std::string shown(int n) {
    char t[120];
    boolEqnFormat(&boolEqns[n], t);
    return t;
  }
};

TEST_F(ControlMenu, SubMenuWords) {
  // "l" fits both Lines and Logic, and "vara" both VarADC and VarAnt; ambiguous words get the same
  // reply as an unknown one.
  for (const char *w : {"l", "vara", "x"}) {
    controlMenu(w);
    EXPECT_EQ(chat(), "Please choose 'Lines', 'Logic', 'VarMisc', 'VarADC' or 'VarAnt'.\a\r\n\r\n") << w;
  }
}

TEST_F(ControlMenu, LinesPulseBringsTheDuration) {
  kor8Edit.irad_option = 0;
  type("pulse\r\r1.5\r\r");
  // An empty word opens the Lines menu.
  controlMenu("");
  EXPECT_EQ(kor8Edit.irad_option, 1);
  EXPECT_FLOAT_EQ(kor8Edit.fRadPlength, 1.5f);
  EXPECT_EQ(chat().rfind("Antenna/Transmitter/Receiver Control Output Lines\r\n", 0), 0u);
}

TEST_F(ControlMenu, TypedEquationCompilesAndErrorLeavesTheRecord) {
  kor8BoolEqn expect;
  // Compiling the same text gives the expected record without fixing its layout here.
  ASSERT_EQ(iBoolEqnCompile(&expect, "c5 = s1 ^ s2", ""), 0);
  strcpy(boolEqns[0].comment, "kept");
  // Enable: Return; EQ00: the equation; then a broken one; then quit.
  type("\rc5 = s1 ^ s2\rc5 s1\rquit\r");
  controlMenu("logic");
  const std::string out = chat();
  // Still the first equation: the failed compile of "c5 s1" did not touch the record.
  EXPECT_EQ(boolEqns[0].truth, expect.truth);
  EXPECT_EQ(boolEqns[0].output, expect.output);
  EXPECT_STREQ(boolEqns[0].comment, "kept");
  EXPECT_NE(out.find("EQ00: # kept\r\n \\--: " + shown(0) + "\r\n  --> c5 s1\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Missing '=' character in equation\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 3), "\n\r\n") << out;
}

TEST_F(ControlMenu, PackInsertNotAndMultipleAssignment) {
  compile(0, "c5 = s1");
  compile(2, "c6 = s2");
  compile(5, "c5 = s3");
  // Taken before the menu moves the records to other slots.
  const std::string e2 = shown(2), e5 = shown(5);
  // Pack closes the gaps, so equations 0, 2 and 5 become 0, 1 and 2. The two Returns after the
  // slash step to equation 2, where insert pushes the old one to 3.
  type("\rpack\r!\r!\r/\r\r\rinsert\rquit\r");
  controlMenu("logic");
  const std::string out = chat();
  EXPECT_EQ(shown(1), e2);
  // Equation 2 (was 5) got an empty slot inserted before it.
  EXPECT_FALSE(lBoolEqnInUse(&boolEqns[2]));
  EXPECT_EQ(shown(3), e5);
  EXPECT_EQ(boolEqns[0].flags & 1, 1);  // '/' once
  // The multiple-assignment warning comes at the end, after the editor.
  const size_t warn = out.find("\a\r\nWarning - Multiple assignments to: ");
  ASSERT_NE(warn, std::string::npos) << out;
  EXPECT_GT(warn, out.rfind("quit")) << out;
  EXPECT_EQ(out.substr(warn), std::string("\a\r\nWarning - Multiple assignments to: ") +
                                  sBoolVarName(boolEqns[0].output) + " \r\n\r\n");
}

TEST_F(ControlMenu, UpAtEquationZeroReturnsToTheEnableItem) {
  kor8Edit.lbool_enab = 0;
  // Return passes the enable question, up at equation 0 comes back to it, y sets it, and a further
  // Return leads to the editor again.
  type("\rup\ry\r\rquit\r");
  controlMenu("LOGIC");
  EXPECT_EQ(kor8Edit.lbool_enab, 1u);
  const std::string out = chat();
  EXPECT_NE(out.find("  --> up\r\nEnable logic override of control lines: NO "), std::string::npos) << out;
}

} // namespace
