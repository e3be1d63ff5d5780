// The INU monitor on the chat console: its four presentations, the time-out
// and "No INU" lines, "zero" on the driver's counters, help and the bell.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "kor8_fixture.h"
#include "kor8main/menus.h"

namespace {

using kor8test::Kor8State;

// Checks how the INU monitor turns one fixed record and the servo state into text, and what it
// prints when the data is stale or no INU is configured. SetUp fills inuRecord with values whose
// printed form is easy to work out and marks it fresh; a test then changes the servo values, the
// stale flag or the device name before calling run(). Each run types its own quit, so no predicate
// is needed. The record, the flags and the presentation number are globals shared with the
// monitor, which is why both SetUp and TearDown set them.
class MonitorInu : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    inuPresentation = 0;
    servoStateClear();
    kor8Live.lstabilized = 1;
    // A port name is needed as well as lstabilized; with an empty name the monitor reports that
    // there is no INU.
    snprintf(kor8Live.inu_device, sizeof kor8Live.inu_device, "/dev/ttyS3");
    memset(&inuRecord, 0, sizeof inuRecord);
    // Angles are 16-bit fractions of a turn: 0x0100 is 256 x 360/65536 = 1.41 degrees, and 0xFF00
    // reads as -256, hence -1.41. The rates use the same scale per second.
    inuRecord.roll = 0x0100;        // 1.41 deg
    inuRecord.pitch = 0xFF00;       // -1.41
    inuRecord.heading = 0x4000;     // 90
    inuRecord.rollRate = 0x80;      // 0.7 deg/s
    inuRecord.pitchRate = -0x80;
    inuRecord.headingRate = 0x80;
    inuRecord.inuStatus = 0x12;
    // The time is in seconds of the day, 45 * 1000 apart from nothing: 12:26:40. The milliseconds
    // share their field with the UTC flag, which must not show in the printed .25.
    inuRecord.inuTime = {12 * 3600 + 26 * 60 + 40, 250 | YMDS_FLG_UTC, 2020, 9, 13};
    // Height and velocities are in hundredths: 12340 prints as 123.4, 1000 as 10.0 and -300 as
    // -3.0.
    inuRecord.height = 12340;
    inuRecord.northVelocity = 1000;
    inuRecord.eastVelocity = -300;
    inuRecord.verticalVelocity = 50;
    inuRecord.bytesReceived = 87;
    inuRecord.bytesDiscarded = 3;
    inuRecord.goodRecords = 1;
    inuRecord.crcErrors = 1;
    lInuStale = 0;
  }
  void TearDown() override {
    kor8StopFlag = 0;
    inuPresentation = 0;
    memset(&inuRecord, 0, sizeof inuRecord);
    // This must follow the memset, which would clear it again. Together with the stale flag it
    // leaves the state of a system that has received no INU data.
    inuRecord.lNoData = 1;
    lInuStale = 1;
    servoStateClear();
    Kor8State::TearDown();
  }
  std::string run(const std::string &typed) { return runMonitor(typed, "inu"); }
};

const char kHeader0[] = " Roll   Pitch  Head   R.Dot P.Dot H.Dot  St     Time        Date\r\n"
                        "------ ------ ------  ----- ----- -----  --  ----------- -----------\r\n";
const char kHeader1[] = " Latitude   Longitude Height  N.Vel E.Vel Z.Vel     Char/ Error Record/Error\r\n"
                        "---------- ---------- ------  ----- ----- -----  -------------- ------------\r\n";
const char kHeader2[] = "AZ-Pos DesVel DesPed  EL-Pos DesVel DesPed  R.Dot P.Dot H.Dot\r\n"
                        "------ ------ ------  ------ ------ ------  ----- ----- -----\r\n";
const char kHeader3[] = "  Ped AZ/EL     Earth AZ/EL     Earth Vel     Roll   Pitch  Head \r\n"
                        "-------------  -------------  -------------  ------ ------ ------\r\n";

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

TEST_F(MonitorInu, PresentationsInTurn) {
  servo.axis[SERVO_AZ].servoAngle = 0x4000;
  servo.axis[SERVO_EL].servoAngle = 0x0800;
  servo.axis[SERVO_AZ].antennaAngle = 0x2000;
  // 0xF800 is meant as a negative angle: as a signed 16-bit value it is -2048, or -11.25 degrees.
  servo.axis[SERVO_EL].antennaAngle = static_cast<int16_t>(0xF800);
  servo.axis[SERVO_AZ].velocity = 364;
  // At 65536 counts per turn, 182 is 1.00 deg/s and -364 is -2.00; they appear under DesVel and
  // DesPed for AZ.
  axisCmd[SERVO_AZ].velDemand = 182;
  axisCmd[SERVO_AZ].stabVelDemand = -364;
  const std::string out = run("alt\ralt\ralt\ralt\rquit\r");
  EXPECT_EQ(out.rfind(kHeader0, 0), 0u) << out;
  EXPECT_TRUE(has(out, "  1.41  -1.41  90.00    0.7  -0.7   0.7  12  12:26:40.25 13 SEP 2020 ")) << out;
  EXPECT_TRUE(has(out, std::string("\r\n\n") + kHeader1)) << out;
  EXPECT_TRUE(has(out, " 123.4   10.0  -3.0   0.5       87      3      1     1 ")) << out;
  EXPECT_TRUE(has(out, kHeader2)) << out;
  EXPECT_TRUE(has(out, " 90.00   1.00  -2.00   11.25   0.00   0.00    0.7  -0.7   0.7")) << out;
  EXPECT_TRUE(has(out, kHeader3)) << out;
  // The pedestal columns come from antennaAngle (45.00, -11.25), the earth columns from servoAngle
  // (90.00, 11.25), and the earth velocity of 2.00 from the 364 counts in velocity.
  EXPECT_TRUE(has(out, " 45.00 -11.25   90.00  11.25    2.00   0.00    1.41  -1.41  90.00 ")) << out;
  // The fourth "alt" goes back to the first presentation.
  EXPECT_TRUE(has(out, std::string("alt\r\n\n") + kHeader0)) << out;
  EXPECT_EQ(out.substr(out.size() - 3), "\r\n\n");
  EXPECT_EQ(inuPresentation, 0);
}

TEST_F(MonitorInu, TimeoutZeroHelpAndBell) {
  lInuStale = 1;
  // One bad word for the bell, then help, then alt to reach the presentation with the counters
  // before zero is typed. The order matters: the counters must be seen at their old values first.
  const std::string out = run("bogus\r?\ralt\rzero\r\rquit\r");
  EXPECT_TRUE(has(out, "   *** INU Timeout ***                                ")) << out;
  EXPECT_TRUE(has(out, "\a")) << out;
  EXPECT_TRUE(has(out, "\r\nINU Monitor Commands:\r\n"
                       "         Alt      Switch among alternate presentations\r\n"
                       "      Help/?      Print this help\r\n"
                       "        Quit      Quit from INU monitor mode\r\n"
                       "        Zero      Zero the input counters\r\n"
                       "           .      Reprint header labels\r\n\n" +
                           std::string(kHeader0)))
      << out;
  // Timed out, the position presentation still shows the counters; "zero" clears them.
  const std::string timedOut1 = "   *** INU Timeout ***                          ";
  // The message is padded to fill the position and velocity columns, so the counters stay under
  // their own headings.
  EXPECT_TRUE(has(out, timedOut1 + "      87      3      1     1 ")) << out;
  EXPECT_TRUE(has(out, "zero\r\n")) << out;
  EXPECT_TRUE(has(out, timedOut1 + "       0      0      0     0 ")) << out;
  // The counters are cleared in the shared record itself, not just on the screen.
  EXPECT_EQ(inuRecord.bytesReceived, 0);
  EXPECT_EQ(inuRecord.bytesDiscarded, 0);
  EXPECT_EQ(inuRecord.goodRecords, 0);
  EXPECT_EQ(inuRecord.crcErrors, 0);
}

TEST_F(MonitorInu, NoInuOnThisSystem) {
  // lInuStale is still 0 from SetUp, so the message tested here depends on the missing port name
  // and not on a time-out.
  kor8Live.inu_device[0] = 0;   // stabilised, but no port named
  const std::string out = run("alt\rquit\r");
  EXPECT_EQ(out.rfind(std::string(kHeader0) + "   *** No INU on this system ***                      ", 0), 0u) << out;
  EXPECT_TRUE(has(out, std::string(kHeader1) + "   *** No INU on this system ***                      ")) << out;
}

} // namespace
