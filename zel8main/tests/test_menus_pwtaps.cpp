// The pulse-width menu shows the FIR length and the burst estimator's
// window in microseconds and stores taps: answering with the value shown
// must store the taps it came from, at either end of each range too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "menus_rig.h"
#include "zel8main/status.h"

namespace {

class PulseWidthTaps : public MenuRig {
protected:
  void SetUp() override {
    MenuRig::SetUp();
    zel8NV *n = nv();
    n->nTrigs = 0;
    n->nPolars = 0;
    n->lextrig = 0;
    n->lphcode_inuse = 0;
    for (auto &ch : n->txChans) ch.iMode = 0;   // no synthesized waveform: the filter questions are asked
  }
  // The text of the menu through question qs (the number of empty answers
  // before it), as far as the question's own line.
  std::string shown(int before) { return run([] { ttyMenuPulseWidth(0); }, std::string(size_t(before), '\r')); }
  // The two numbers after the question's text in what the menu printed.
  static int numbersAfter(const std::string &text, const std::string &question, std::string *a, std::string *b) {
    const size_t at = text.rfind(question);
    if (at == std::string::npos) return 0;
    char x[32] = {}, y[32] = {};
    const std::string rest = text.substr(at + question.size());
    if (question.find("Length") != std::string::npos)
      return sscanf(rest.c_str(), "%31s usec, Start: %31s", x, y) == 2 ? (*a = x, *b = y, 2) : 0;
    return sscanf(rest.c_str(), "%31s", x) == 1 ? (*a = x, 1) : 0;
  }
};

struct TapsCase {
  float clock;      // fSyClk: the sample rate without an Rx card, MHz
  int implength;    // taps; 0: the largest the spacing allows
  int bfeLength;    // 0: the whole response
  int bfeStart;     // -1: the latest start the length allows
};

// FIR length (asked after the PRF and range mask questions): the value
// shown, answered, gives back its taps.  Then the estimator window likewise.
TEST_F(PulseWidthTaps, AnsweringTheShownValueKeepsTheTaps) {
  const TapsCase cases[] = {
      {36, 47, 0, 0},     // 1.3056 us shows as 1.31: above the exact limit of the window's length
      {36, 47, 6, -1},    // start 41 taps: 1.1389 us shows as 1.14, above its exact limit
      {36, 6, 0, 0},      // the shortest response: 0.1667 us shows as 0.17
      {36, 0, 0, 0},      // the longest response the spacing allows
      {71.9502f, 48, 0, 0},
      {71.9502f, 101, 17, -1},
      {71.9502f, 0, 0, -1},
      {33.33f, 6, 6, 0},  // 0.18 us, above 6 / 33.33 = 0.180018
      {33.33f, 0, 7, -1},
  };
  for (const TapsCase &c : cases) {
    zel8NV *n = nv();
    n->fSyClk = c.clock;
    zel8Pwdef &pw = n->pwdefs[0];
    pw.fRangeMaskRes = 625;   // the widest spacing: room for long responses
    const int len = c.implength > 0 ? c.implength : iMaxImpulseTaps(&pw);
    ASSERT_GE(len, 6);
    const std::string what = "clock " + std::to_string(c.clock) + " MHz, " + std::to_string(len) + " taps";

    // Question 14: three questions before it.
    pw.implength = len;
    pw.ibfelength = len;
    pw.ibfestart = 0;
    std::string a, b;
    std::string t = shown(3);
    ASSERT_EQ(numbersAfter(t, "FIR-Filter impulse response length: ", &a, &b), 1) << what << t;
    t = run([] { ttyMenuPulseWidth(0); }, "\r\r\r" + a + "\r");
    EXPECT_EQ(t.find("Sorry"), std::string::npos) << what << ": " << a << "\n" << t;
    EXPECT_EQ(pw.implength, len) << what << ": answered " << a;

    // Question 15: the window of the case in a response of len taps.
    const int wlen = c.bfeLength > 0 ? c.bfeLength : len;
    const int wstart = c.bfeStart >= 0 ? c.bfeStart : len - wlen;
    pw.implength = len;
    pw.ibfelength = wlen;
    pw.ibfestart = wstart;
    t = shown(4);
    ASSERT_EQ(numbersAfter(t, "Burst Freq Estimator - Length: ", &a, &b), 2) << what << t;
    t = run([] { ttyMenuPulseWidth(0); }, "\r\r\r\r" + a + " " + b + "\r");
    EXPECT_EQ(t.find("Sorry"), std::string::npos) << what << ": " << a << " " << b << "\n" << t;
    EXPECT_EQ(pw.ibfelength, wlen) << what << ": answered " << a;
    EXPECT_EQ(pw.ibfestart, wstart) << what << ": answered " << b;
    EXPECT_EQ(pw.implength, len) << what;
  }
}

// An answer converts as floor(u x rate + 0.5): 1.30 us at 36 MHz is 46.8,
// 46 taps would be a truncation; 0.2 us is 7.2, 7 taps.
TEST_F(PulseWidthTaps, AnswersRoundToTheNearestTap) {
  zel8NV *n = nv();
  n->fSyClk = 36;
  zel8Pwdef &pw = n->pwdefs[0];
  pw.fRangeMaskRes = 625;
  pw.implength = 60;
  pw.ibfelength = 60;
  pw.ibfestart = 0;
  run([] { ttyMenuPulseWidth(0); }, "\r\r\r1.30\r");
  EXPECT_EQ(pw.implength, 47);
  EXPECT_EQ(pw.ibfelength, 47);   // the window follows the new length
  EXPECT_EQ(pw.ibfestart, 0);
  run([] { ttyMenuPulseWidth(0); }, "\r\r\r\r0.2 0.5\r");
  EXPECT_EQ(pw.ibfelength, 7);
  EXPECT_EQ(pw.ibfestart, 18);    // 0.5 x 36 = 18
}

// The estimator window's start keeps room for the shortest window, 6 taps:
// in a response of 60 taps at 36 MHz it may start at 54 taps (1.50 us) at
// the latest.  An answer past that is refused with "Sorry" and the start
// keeps its value (the length given before it on the line is taken).
TEST_F(PulseWidthTaps, EstimatorStartKeepsRoomForTheShortestWindow) {
  zel8NV *n = nv();
  n->fSyClk = 36;
  zel8Pwdef &pw = n->pwdefs[0];
  pw.fRangeMaskRes = 625;
  struct Case {
    const char *answer;
    bool refused;
    int length, start;   // taps afterwards
  } const cases[] = {
      {"0.17 1.50", false, 6, 54},
      {"0.17 1.52", true, 6, 10},    // 55 taps
      {"0.17 1.6", true, 6, 10},     // 58 taps: inside the response, not room for 6
      {"1.00 0.80", false, 36, 24},  // 29 taps taken, then the 36-tap window limited to start by 24
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    pw.implength = 60;
    pw.ibfelength = 20;
    pw.ibfestart = 10;
    const std::string t = run([] { ttyMenuPulseWidth(0); }, std::string("\r\r\r\r") + c.answer + "\r");
    EXPECT_EQ(t.find("\aSorry - Value (") != std::string::npos, c.refused) << t;
    if (c.refused) {
      const std::string given = strchr(c.answer, ' ') + 1;
      EXPECT_NE(t.find("\aSorry - Value (" + given + ") must be between 0 and "), std::string::npos) << t;
    }
    EXPECT_EQ(pw.ibfelength, c.length);
    EXPECT_EQ(pw.ibfestart, c.start);
    EXPECT_EQ(pw.implength, 60);
  }
}

}  // namespace
