// The monitor command and the angle monitor, run in-process on the chat
// console while a reader thread carries the console's output away (the
// monitor waits for its console to drain every cycle).
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "kor8_fixture.h"
#include "kor8main/menus.h"

namespace {

using kor8test::Kor8State;

// Drives the monitor command's angle, analog input, status and control screens by typing command
// lines, then checks the console text together with the globals those commands change. run()
// passes the typed text, the screen word and a predicate to runMonitor and returns the output.
// Runs that type quit pass no predicate; the others end once the predicate sees the wanted text or
// state, because quit has effects of its own. Presentation and shift live in globals that outlast
// a run, so a test either sets them first or builds on what its previous run left.
class MonitorAngles : public Kor8State {
protected:
  void TearDown() override {
    kor8StopFlag = 0;
    anglePresentation = 0;
    statusPresentation = 0;
    statusShift = 0;
    hostControl = 0;
    Kor8State::TearDown();
  }
  std::string run(const std::string &typed, const char *word, std::function<bool(const std::string &)> done) {
    return runMonitor(typed, word, done);
  }
};

// The text has no leading line break, so it matches as the very first output; where the header is
// written again, the tests put "\r\n\n" in front of it.
const char kHeader0[] = "AZ-Pos AzTach Az-Vel AzDrv   EL-Pos ElTach El-Vel ElDrv   Time\r\n"
                        "------ ------ ------ -----   ------ ------ ------ -----   ----\r\n";

// 's' fits both SIO and Status, 'xyz' fits no screen, and both get the same prompt and bell. No
// screen is entered, so monitorCommand can be called directly, without run().
TEST_F(MonitorAngles, AmbiguousOrUnknownScreenAsksToChoose) {
  for (const char *w : {"s", "xyz"}) {
    ttySetLine(w);
    monitorCommand();
    EXPECT_EQ(chat(), "Please choose: Angles, INU, SIO, Status, Control, or ADC.\a\r\n") << w;
  }
}

TEST_F(MonitorAngles, PositionAndTachCommandsAndQuit) {
  hostControl = 1;
  axisCmd[SERVO_AZ].target = 1234;
  // The empty word opens the angle screen. 'AP' and 'et' are short forms of azp and elt, and upper
  // case works as well. The blank line after 'bogus' rings no bell.
  const std::string out =
      run("azt 150\relp 359.99\razp\rAP 360\ret -3.3\rbogus\r\rquit\r", "", nullptr);
  // rfind with start position 0 can match only at the very beginning, so this checks that the
  // header is the first thing written.
  EXPECT_EQ(out.rfind(kHeader0, 0), 0u) << out;
  // The scale is 20.48 counts per T-Unit: 150 would give 3072, the limit of 100 gives 2048.
  EXPECT_EQ(axisCmd[SERVO_AZ].velLevel, 2048);          // clamped to 100 T-Units
  // 359.99 degrees is 65534.18 counts, which rounds to 65534. A full 360 would be 65536 counts,
  // one whole turn, hence the 0 on the next line.
  EXPECT_EQ(axisCmd[SERVO_EL].target, 65534);           // floor(359.99 x 65536/360 + 0.5)
  EXPECT_EQ(axisCmd[SERVO_AZ].target, 0);               // 360 is the angle 0; 'azp' alone changed nothing
  // The product is -67.58 and adding 0.5 gives -67.08. Only a floor takes that to -68; truncation
  // towards zero would give -67.
  EXPECT_EQ(axisCmd[SERVO_EL].velLevel, -68);           // floor(-3.3 x 20.48 + 0.5)
  // Quit: drive and velocity zero, kind drive, host control back.
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(axisCmd[k].mode, 4);
    EXPECT_EQ(axisCmd[k].driveLevel, 0);
    EXPECT_EQ(axisCmd[k].velocity, 0);
  }
  EXPECT_EQ(hostControl, 1);
  EXPECT_EQ(out.substr(out.size() - 7), "quit\r\n\n") << out;
  // Two bells: 'azp' without a number and the unknown word.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 2) << out;
}

TEST_F(MonitorAngles, DriveAndVelocityClampAndClearHostControl) {
  hostControl = 1;
  // No quit is typed here, because quit zeroes drive and velocity before they could be checked.
  // The predicate ignores the text and watches axisCmd, so the run ends once both commands have
  // taken effect.
  const std::string out = run("azv 200\reld -150\r", "ang", [](const std::string &) {
    return axisCmd[SERVO_AZ].velocity == 16384 && axisCmd[SERVO_EL].driveLevel == -2048;
  });
  // 65536 counts make a full turn, so the limit of 90 deg/s is 90 x 65536/360 = 16384; the 200
  // typed is cut to that.
  EXPECT_EQ(axisCmd[SERVO_AZ].velocity, 16384);  // 90 deg/s
  EXPECT_EQ(axisCmd[SERVO_AZ].mode, 2);
  EXPECT_EQ(axisCmd[SERVO_EL].driveLevel, -2048);
  EXPECT_EQ(axisCmd[SERVO_EL].mode, 4);
  // Compare the quit case, where hostControl returns to the 1 it had before the monitor.
  EXPECT_EQ(hostControl, 0);  // left by the stop flag: stays cleared
}

TEST_F(MonitorAngles, AltCyclesPresentationsAndHelpShowsTheCommands) {
  // Three presentations are passed in turn, 0, 1, 2 and back to 0, so help is typed in
  // presentation 0 and must be followed by that header.
  const std::string out = run("alt\ralt\ralt\rhelp\rquit\r", "", nullptr);
  EXPECT_NE(out.find("\r\n\nAZ-Pos AzTach AzDrv     T-Cal/Vel/Ratio     T-Dot T-Err I-Mom  Time\r\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("\r\n\nEL-Pos ElTach ElDrv     T-Cal/Vel/Ratio"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n\n" + std::string(kHeader0)), std::string::npos) << out;
  EXPECT_EQ(anglePresentation, 0);
  EXPECT_NE(out.find("\r\nAngle Monitor Commands:\r\n   azd / eld <#>  Set AZ/EL drive (D-Units)\r\n"
                     "   azp / elp  #   Set AZ/EL position (degrees)\r\n"
                     "   azt / elt <#>  Set AZ/EL velocity (Tach-Units)\r\n"
                     "   azv / elv <#>  Set AZ/EL velocity (deg/sec)\r\n"
                     "         Alt      Switch among alternate presentations\r\n"
                     "        Main      Back to primary presentation\r\n"
                     "       Reset <#>  Reset from Shutdown (Unsafe sec)\r\n"
                     "           .      Reprint header labels\r\n\n" + std::string(kHeader0)),
            std::string::npos) << out;
}

TEST_F(MonitorAngles, UserShutdownIsAnnouncedAndResetReported) {
  char name[20];
  shutdownBitName(31, name);
  // The name is taken as exactly 20 characters, the whole buffer, so the string does not depend on
  // a terminating zero.
  const std::string want = std::string("\r\nShutdown: ") + std::string(name, 20) + "\r\n";
  const std::string out = run("shutdown 2\r", "", [&](const std::string &t) { return t.find(want) != std::string::npos; });
  EXPECT_NE(out.find(want), std::string::npos) << out;
  EXPECT_EQ(getShutdownWord() & (1u << 31), 1u << 31);
  // Entering again with the bit set announces it once; a reset reports the end.
  const std::string again = run("reset 0\r", "", [](const std::string &t) {
    return t.find("\r\nReset from shutdown state\r\n") != std::string::npos;
  });
  // Equal first and last positions mean the announcement occurs no more than once; the next check
  // rules out that it is absent, when both would be npos.
  EXPECT_EQ(again.find(want), again.rfind(want)) << again;
  EXPECT_NE(again.find(want), std::string::npos) << again;
  EXPECT_NE(again.find("\r\nReset from shutdown state\r\n"), std::string::npos) << again;
}

TEST_F(MonitorAngles, AnalogInputMonitor) {
  // The values run from -2.75 to 6.25 in steps of 1 and are exact in binary, so the two decimals
  // printed involve no rounding.
  for (int i = 0; i < 10; i++) adcVolts[i] = static_cast<float>(i) - 2.75f;
  const std::string out = run("help\rbogus\rquit\r", "adc", nullptr);
  const std::string header =
      " ----- Analog Input Lines (Differential Input Voltage) -----\r\n"
      "   0     1     2     3     4     5     6     7     8     9  \r\n"
      " ----- ----- ----- ----- ----- ----- ----- ----- ----- -----\r\n";
  EXPECT_EQ(out.rfind(header + " -2.75 -1.75 -0.75  0.25  1.25  2.25  3.25  4.25  5.25  6.25 ", 0), 0u) << out;
  EXPECT_NE(out.find("help\r\nA/D Converter Monitor Commands:\r\n      .    Reprint header labels\r\n\n" + header),
            std::string::npos)
      << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 1) << out;
  EXPECT_EQ(out.substr(out.size() - 7), "quit\r\n\n");
}

TEST_F(MonitorAngles, StatusMonitorPresentationsAndShift) {
  statusPresentation = 2;
  statusShift = 0;
  // Pressing alt moves from 2 to 3, and the later runs rely on presentation 3 still being set.
  std::string out = run("alt\r", "status", [](const std::string &) { return statusPresentation == 3; });
  EXPECT_EQ(out.rfind("Requested Primary Status Bits\r\nLocl Pw1", 0), 0u) << out;
  EXPECT_EQ(statusPresentation, 3);
  // Three shifts on one line: the first label covers bits 87..80.
  statusIn[10] = 0x81;
  statusFinal[10] = 0x81;
  out = run("< < <\r", "sta", [](const std::string &) { return statusShift == 3; });
  // A shift of n puts bits 8n+63 to 8n+56 in the first column: 3 gives 87 to 80, which is byte 10
  // of the status arrays.
  EXPECT_NE(out.find("\nQualified Auxiliary Status Bits\r\n S[87:80]   S[79:72]  "), std::string::npos) << out;
  // From a shift of 5 on, labels above bit 91 take three digits.
  statusShift = 5;
  out = run(">\r", "status", [](const std::string &) { return statusShift == 4; });
  EXPECT_EQ(out.rfind("Qualified Auxiliary Status Bits\r\nS[103:96 ]  S[95:88]   S[87:80]  ", 0), 0u) << out;
  // This row was drawn before '>' took effect: at shift 5 byte 10 is in the third column, at shift
  // 4 it would be in the second. 0x81 shows as 1......1, highest bit first, with dots for zeros.
  EXPECT_NE(out.find("\n ........   ........   1......1   ........   "), std::string::npos) << out;
  // The shift stays within 0..32.
  statusShift = 32;
  // Two commands on one line: the shift is tried at its limit, then quit ends the run without a
  // predicate.
  run("< quit\r", "status", nullptr);
  EXPECT_EQ(statusShift, 32);
  statusShift = 0;
  run("> quit\r", "status", nullptr);
  EXPECT_EQ(statusShift, 0);
  // '/' in presentation 0 keeps it and writes the header again.
  statusPresentation = 0;
  out = run("/\rquit\r", "status", nullptr);
  EXPECT_EQ(statusPresentation, 0);
  EXPECT_NE(out.find("/\r\nHardware Electrical Inputs\r\n"), std::string::npos) << out;
}

TEST_F(MonitorAngles, ControlMonitorPresentations) {
  controlPresentation = 0;
  controlFinal[18] = 1;  // Rad
  controlFinal[24] = 1;  // TAVO mode bit 2
  std::string out = run("\r", "control", [](const std::string &t) { return t.find("\n\r") != std::string::npos; });
  char line[80];
  // Only Rad reads ON, and the TAVO mode is written as three digits with bit 2 first, so element
  // 24 alone gives 100.
  snprintf(line, sizeof line, " %s  %s  %s  %s  %s  %s  %s%s%s ", "  ", "  ", "ON", "  ", "  ", "  ", "1", "0", "0");
  EXPECT_EQ(out.rfind(std::string("Qualified Primary Control Bits\r\nPw1 Pw0 Rad Srv T/R Res TAVO\r\n"
                                  "--- --- --- --- --- --- ----\r\n") + line,
                      0),
            0u)
      << out;
  // alt: 0 -> 2 -> 4 -> 0; '/' leaves 4 alone.
  out = run("alt\ralt\r/\r< < <\rquit\r", "con", nullptr);
  EXPECT_NE(out.find("\r\n\nQualified Auxiliary Control Bits\r\n C[63:56]   C[55:48]  "), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n\nTimers and Local Variables\r\n T[15:8 ]   T[ 7:0 ]    V[31:24]   V[23:16]  "),
            std::string::npos)
      << out;
  EXPECT_EQ(controlPresentation, 4);
  // Three '<' were typed but the shift ends at 2, so this presentation has a lower limit than the
  // 32 of the status screen.
  EXPECT_EQ(controlShift, 2);
  // TearDown does not reset the control screen's globals, so the test does it here.
  controlPresentation = 0;
  controlShift = 0;
}

} // namespace
