// Logic variables: timer modes as a table of input and output sequences,
// names of the settings-dependent variables, ADC summation texts and
// compares, antenna compares, and the sorted name listing.
#include <cstring>
#include <string>
#include <vector>

#include "kor8_fixture.h"
#include "tal/angle.h"

namespace {

using kor8test::Kor8State;

// Each test sets the live settings and raw inputs, runs one update or name build, and reads the
// result tables. Those tables are global, so values stay from one update to the next.
class LogicVars : public Kor8State {};

struct TimerCase {
  const char *what;
  int8_t mode;
  uint32_t period, high;
  std::vector<int> in, out;  // per tick: the equation's value, then the variable after the tick
};

// With a period of 3, retrig and single give two high ticks from a rising edge, and single ignores
// a new edge while it runs. Filter follows its input once that has held for three ticks. Retard
// delays only the rise, extend only the fall. Change pulses on both edges. Fickle follows at once,
// then holds for three ticks. In the clock row the 1 at the sixth tick starts a new period, so the
// next high comes two ticks later.
TEST_F(LogicVars, TimerModes) {
  const TimerCase cases[] = {
      {"retrig", 0, 3, 1, {1, 1, 1, 1, 0, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 1, 1, 0, 0, 0}},
      {"single", 1, 3, 1, {1, 0, 1, 0, 0, 1, 0, 0}, {1, 1, 0, 0, 0, 1, 1, 0}},
      {"filter", 2, 3, 1, {1, 1, 1, 1, 0, 0, 0, 1}, {0, 0, 1, 1, 1, 1, 0, 0}},
      {"retard", 3, 3, 1, {0, 1, 1, 1, 1, 0, 1}, {0, 0, 0, 1, 1, 0, 0}},
      {"extend", 4, 3, 1, {1, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0}},
      {"clock", 5, 3, 1, {0, 0, 0, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 1}},
      {"clock H >= P", 5, 3, 3, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}},
      {"change", 6, 3, 1, {1, 1, 1, 0, 0, 0}, {1, 1, 0, 1, 1, 0}},
      {"fickle", 7, 3, 1, {1, 0, 0, 0, 0, 1, 1}, {1, 1, 1, 0, 0, 0, 1}},
      {"off", -1, 3, 1, {1, 0, 1, 1}, {0, 0, 0, 0}},
      {"out of range", 9, 3, 1, {1, 1}, {0, 0}},
  };
  for (const TimerCase &c : cases) {
    // Counts, outputs and last inputs carry over between ticks; without clearing, a case would
    // start in the state the previous one left.
    memset(timerCounts, 0, sizeof timerCounts);
    memset(timerOutputs, 0, sizeof timerOutputs);
    memset(timerInputs, 0, sizeof timerInputs);
    kor8Live.itimer_var_modes[4] = c.mode;
    timerPeriodTicks[4] = c.period;
    timerHighTicks[4] = c.high;
    std::vector<int> got;
    for (int v : c.in) {
      // The input must be given before the update, so that an edge shows in the output of the same
      // tick.
      timerVarInput(4, static_cast<uint8_t>(v));
      timerVarsUpdate();
      got.push_back(timerOutputs[4]);
    }
    EXPECT_EQ(got, c.out) << c.what;
  }
}

TEST_F(LogicVars, ClockWithoutAnEquationStillRuns) {
  kor8Live.itimer_var_modes[0] = 5;
  timerPeriodTicks[0] = 4;
  timerHighTicks[0] = 2;
  std::string s;
  for (int i = 0; i < 8; i++) {
    timerVarsUpdate();
    s += static_cast<char>('0' + timerOutputs[0]);
  }
  // With ticks counted from 0, the output is high when (tick + 1) mod 4 is below 2: ticks 0, 3, 4
  // and 7.
  EXPECT_EQ(s, "10011001");
}

struct NameCase {
  int8_t mode;
  uint32_t sec100;
  const char *name;
};

TEST_F(LogicVars, TimerAdcAndAntennaNames) {
  const NameCase timers[] = {{0, 100, "t0_retrig_1"}, {2, 25, "t1_filter_0.25"}, {3, 150, "t2_retard_1.50"},
                             {5, 200, "t3_clock_2"},  {-1, 100, ""},            {7, 360000, "t5_fickle_3600"}};
  for (int i = 0; i < 6; i++) {
    kor8Live.itimer_var_modes[i] = timers[i].mode;
    // Hundredths of a second. Whole seconds are shown without decimals (360000 gives 3600), others
    // with two (150 gives 1.50). Mode -1 gives an empty name.
    kor8Live.itimer_var_sec100[i] = timers[i].sec100;
  }
  kor8Live.adcvars[3].linuse = 1;
  kor8Live.adcvars[4].linuse = 1;
  strcpy(kor8Live.adcvars[4].name, "fwdpwr");
  kor8Live.adcvars[5].linuse = 0;
  // The name is filled in to show that linuse alone decides: the entry stays nameless.
  strcpy(kor8Live.adcvars[5].name, "unused");
  // After the in-use flag the fields choose measured or desired, Geo or Ped, position or velocity,
  // EL or AZ, and lt or gt; the threshold comes last, as a 16-bit binary angle.
  kor8Live.antvars[3] = {1, 0, 1, 0, 0, 1, static_cast<int16_t>(iDegToBin16(45.0f))};
  kor8Live.antvars[7] = {1, 1, 0, 1, 1, 0, static_cast<int16_t>(iDegToBin16(-2.5f))};
  boolVarNamesBuild(&kor8Live);
  for (int i = 0; i < 6; i++) EXPECT_STREQ(controlNames[112 + i], timers[i].name) << i;
  EXPECT_STREQ(statusNames[320 + 3], "adc3");
  EXPECT_STREQ(statusNames[320 + 4], "adc4_fwdpwr");
  EXPECT_STREQ(statusNames[320 + 5], "");
  EXPECT_STREQ(statusNames[336 + 3], "ant3_mesPedPosEL_gt_45.00");
  EXPECT_STREQ(statusNames[336 + 7], "ant7_desGeoVelAZ_lt_-2.50");
  EXPECT_STREQ(statusNames[336 + 0], "");
}

TEST_F(LogicVars, AdcSumTextsAndCompares) {
  // Codes 0 to 9 add a channel, 10 to 19 subtract channel code - 10, and 20 is an empty place: {2,
  // 13, 20, 20} is A2-A3. A leading plus is dropped, and a sum without channels reads 0.
  struct { uint8_t codes[4]; const char *text; float sum; } cases[] = {
      {{2, 13, 20, 20}, "A2-A3", 2.0f - 3.0f},
      {{11, 4, 20, 20}, "-A1+A4", -1.0f + 4.0f},
      {{20, 20, 20, 20}, "0", 0.0f},
      {{0, 1, 2, 9}, "A0+A1+A2+A9", 0.0f + 1 + 2 + 9},
      {{20, 15, 20, 5}, "-A5+A5", 0.0f},
  };
  // Channel i carries i volts, so the expected sums can be read from the channel numbers.
  for (int i = 0; i < 10; i++) adcVolts[i] = static_cast<float>(i);
  for (const auto &c : cases) {
    kor8_adcvar a{};
    a.linuse = 1;
    memcpy(a.iSumChans, c.codes, 4);
    EXPECT_STREQ(sAdcSumText(&a), c.text);
    // The compare is strict: the sum itself is not above the threshold.
    a.fCmpVolts = c.sum;
    kor8Live.adcvars[0] = a;
    adcVarsUpdate();
    EXPECT_EQ(adcCompareResults[0], 0) << c.text;
    kor8Live.adcvars[0].fCmpVolts = c.sum - 0.5f;
    adcVarsUpdate();
    EXPECT_EQ(adcCompareResults[0], 1) << c.text;
  }
  // The last compare left a 1, so this shows that an unused entry is set to 0 rather than left as
  // it was.
  kor8Live.adcvars[0].linuse = 0;
  adcVarsUpdate();
  EXPECT_EQ(adcCompareResults[0], 0);
  // Puts the shared voltages back to zero for whatever runs next.
  memset(adcVolts, 0, sizeof adcVolts);
}

TEST_F(LogicVars, AntennaComparesAreSigned) {
  // The two elevation angles differ in sign, so a compare that took the wrong one would give the
  // opposite result: Geo uses servoAngle, Ped uses antennaAngle.
  servo.axis[SERVO_EL].servoAngle = static_cast<int16_t>(iDegToBin16(-10.0f));
  servo.axis[SERVO_EL].antennaAngle = static_cast<int16_t>(iDegToBin16(20.0f));
  servo.axis[SERVO_AZ].velocity = -300;
  axisCmd[SERVO_AZ].target = iDegToBin16(350.0f);  // -10 degrees as a signed angle
  axisCmd[SERVO_AZ].velDemand = 50;
  axisCmd[SERVO_AZ].stabVelDemand = -50;
  struct { kor8_antvar v; uint8_t result; } cases[] = {
      {{1, 0, 0, 0, 0, 0, 0}, 1},                                             // mes Geo Pos EL -10 lt 0
      {{1, 0, 0, 0, 0, 1, 0}, 0},                                             // gt 0
      {{1, 0, 1, 0, 0, 1, static_cast<int16_t>(iDegToBin16(15.0f))}, 1},     // pedestal 20 gt 15
      {{1, 0, 1, 1, 1, 0, -200}, 1},                                          // AZ pedestal velocity -300 lt -200
      {{1, 1, 0, 0, 1, 0, 0}, 1},                                             // desired position 350 = -10 lt 0
      {{1, 1, 0, 1, 1, 1, 0}, 1},                                             // desired earth velocity 50 gt 0
      {{1, 1, 1, 1, 1, 1, 0}, 0},                                             // desired pedestal velocity -50 gt 0
      {{0, 0, 0, 0, 0, 0, 0}, 0},                                             // not in use
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    kor8Live.antvars[i] = cases[i].v;
  }
  antVarsUpdate();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) EXPECT_EQ(antCompareResults[i], cases[i].result) << i;
}

// The order ignores case, and names that differ only in case appear once, in the spelling that
// comes first in the table. cUseSect1 and cSigGen3 are left out, but cUseSect without a number is
// kept.
TEST_F(LogicVars, SortedListingSkipsTheSummarisedNames) {
  const char *table[] = {"cUseSect1", "beta", "Alpha", "cSigGen3", "gamma", "alpha", "", "cUseSect", nullptr};
  std::string order;
  // The previous name is the only position the walk has: an empty string starts it and a null
  // return ends it.
  for (const char *n = sBoolVarNextSorted("", table); n; n = sBoolVarNextSorted(n, table)) order += std::string(n) + " ";
  EXPECT_EQ(order, "Alpha beta cUseSect gamma ");
}

TEST_F(LogicVars, ColumnsWrapBeforeColumn78) {
  // The column is remembered between puts, so a listing must start here. A seventh name would
  // reach column 88 (76 + 12) and therefore goes to a new line.
  boolVarColumnStart();
  std::string names[] = {"a234567890", "b234567890", "c234567890", "d234567890", "e234567890", "f234567890",
                         "g234567890"};
  for (auto &n : names) boolVarColumnPut(n.c_str());
  // The first name starts a line; six names of 10 fit after the 4-column indent (4 + 6 x 12 = 76).
  EXPECT_EQ(chat(), "\r\n   a234567890  b234567890  c234567890  d234567890  e234567890  f234567890\r\n   g234567890");
}

} // namespace
