// The shutdown word: the local-control inhibit, the reset hold-off, the
// names of its bits and the reset pulse.
#include <cstring>
#include <string>

#include "kor8_fixture.h"

namespace {

using kor8test::Kor8State;

class ShutdownWord : public Kor8State {};

// Under local control a single user bit comes through, but both together, 0xC0000000, read as 0,
// so a plain mask for the user bits would fail that row. During the hold-off the user bits are
// dropped too.
TEST_F(ShutdownWord, InhibitAndHoldOff) {
  struct Case {
    const char *what;
    bool local;
    uint32_t holdoffMs;
    uint32_t bits;
    uint32_t expected;
  };
  const Case cases[] = {
      {"fault bit", false, 0, 0x20, 0x20},
      {"fault bit under local control", true, 0, 0x20, 0},
      {"user bit 30 under local control", true, 0, 0x40000000, 0x40000000},
      {"user bit 31 under local control", true, 0, 0x80000000, 0x80000000},
      {"both user bits under local control", true, 0, 0xC0000000, 0},
      {"fault bit during the hold-off", false, 60000, 0x20, 0},
      {"user bit during the hold-off", false, 60000, 0x40000000, 0},
      {"several bits", false, 0, 0x181, 0x181},
  };
  for (const Case &c : cases) {
    // The reset comes before the bits are set: it clears what the last case latched and starts
    // this case's hold-off, which decides whether the new bits count.
    resetShutdown(c.holdoffMs);
    statusFinal[KOR8_SLOCAL_BYTE] = c.local ? 1 : 0;
    iSetShutdownBit(c.bits);
    EXPECT_EQ(getShutdownWord(), c.expected) << c.what;
    EXPECT_EQ(uResetHoldoffLeft() > 0, c.holdoffMs > 0) << c.what;
  }
  // Local control is cleared again so that it does not outlast the table.
  statusFinal[KOR8_SLOCAL_BYTE] = 0;
  resetShutdown(0);
}

TEST_F(ShutdownWord, BitNames) {
  // User text 0 belongs to bit 30 and is padded with blanks to 20 characters. Bit 31 has no text
  // set here and shows its default name. Bit number 33 gives the name of bit 1, as only the low
  // five bits count.
  strcpy(kor8Live.userShutdownText[0], "Door Open");
  const std::pair<int, const char *> cases[] = {
      {0, "Startup Errors Noted"}, {1, "AZ Tach Inconsistent"}, {11, "EL Lower Lim Switch "},
      {14, "EL Synchro Voltage  "}, {15, "*** Unknown Bit *** "}, {20, "*** Unknown Bit *** "},
      {29, "*** Unknown Bit *** "}, {30, "Door Open           "}, {31, "User-Shutdown #2    "},
      {33, "AZ Tach Inconsistent"},
  };
  for (auto &c : cases) {
    char field[21];
    // The field is one byte longer than a name; the filler in byte 20 shows any write past the
    // end.
    memset(field, 'x', sizeof field);
    shutdownBitName(c.first, field);
    EXPECT_EQ(std::string(field, 20), c.second) << c.first;
    EXPECT_EQ(field[20], 'x') << c.first;  // no terminator written
  }
}

TEST_F(ShutdownWord, ResetLoadsTheOneSecondPulseAndClearsCalibrationFailures) {
  logicPeriod = 0.0025f;
  statusIn[KOR8_SSHAFTAZCALFAILED_BYTE] = 1;
  statusIn[KOR8_SSHAFTELCALFAILED_BYTE] = 1;
  resetShutdown(0);
  // One second in logic periods: 1 / 0.0025 = 400, and 1 / 0.02 = 50 below. The count is worked
  // out at the reset, so logicPeriod must be set before it.
  EXPECT_EQ(resetPulseCount, 400);
  EXPECT_EQ(statusIn[KOR8_SSHAFTAZCALFAILED_BYTE], 0);
  EXPECT_EQ(statusIn[KOR8_SSHAFTELCALFAILED_BYTE], 0);
  logicPeriod = 0.02f;
  resetShutdown(0);
  EXPECT_EQ(resetPulseCount, 50);
}

TEST_F(ShutdownWord, ResetCommandHoldOffs) {
  struct Case {
    const char *line;
    const char *text;
    uint32_t minLeft, maxLeft;
  };
  // Without a number the hold-off is one second. 25 is cut to ten seconds and -3 to zero. The
  // ranges leave 100 ms for the time that passes before the check.
  const Case cases[] = {
      {"reset", "Resetting external devices... DONE\r\n", 900, 1000},
      {"reset 25", "Resetting external devices... DONE\r\n", 9900, 10000},
      {"reset -3", "Resetting external devices... DONE\r\n", 0, 0},
      {"reset 2 now", "Unknown reset option\r\n", 0, 0},
  };
  for (const Case &c : cases) {
    // Ends the hold-off of the case before, so the refused option must show zero left.
    resetShutdown(0);
    ttySetLine(c.line);
    char word[80];
    // Takes the command word off the line, as resetCommand expects to find only the option there.
    iNextWord(word, sizeof word);
    resetCommand();
    EXPECT_EQ(chat(), c.text) << c.line;
    uint32_t left = uResetHoldoffLeft();
    EXPECT_GE(left, c.minLeft) << c.line;
    EXPECT_LE(left, c.maxLeft) << c.line;
  }
  resetShutdown(0);
  // With a bit latched the answer also names the shutdown condition; the cases above had none.
  iSetShutdownBit(0x8);
  ttySetLine("reset 0");
  char word[80];
  iNextWord(word, sizeof word);
  resetCommand();
  EXPECT_EQ(chat(), "Resetting shutdown condition and external devices... DONE\r\n");
  EXPECT_EQ(getShutdownWord(), 0u);
}

TEST_F(ShutdownWord, RpcStatusFollowsTheWord) {
  resetShutdown(0);
  EXPECT_EQ(iKor8RpcStatus(), 0);
  iSetShutdownBit(0x2);
  // The status is not the word itself: 0x2 in the word gives 4, and an empty word gives 0.
  EXPECT_EQ(iKor8RpcStatus(), 4);
  resetShutdown(0);
}

} // namespace
