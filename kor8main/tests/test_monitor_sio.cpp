// The serial I/O monitor on the chat console, with a reader thread that
// carries the console's output away and plays the serial drivers.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "kor8_fixture.h"
#include "kor8main/host_link.h"
#include "kor8main/menus.h"
#include "kor8main/servo.h"

namespace {

using kor8test::Kor8State;

// Runs the console's "sio" monitor with typed input and checks the exact text it prints and the
// globals it leaves behind. Each test sets up counters, axis commands or device settings, then
// calls run(), which hands the typed words to runMonitor and returns the collected output. The
// monitor works on process-wide state, so the fixture clears it before each test and resets the
// control flags afterwards. The typed text normally ends in quit; the raw view test instead types
// its last keys from the step callback, once the expected bytes have appeared.
const char kSioHeader[] = "Host Computer Serial I/O\r\n"
                          "  Ch/Rec In  Time Err  Ch/Rec Out   AZ-Pos  AZ-Vel  EL-Pos  EL-Vel\r\n"
                          "------------ ---- --- ------------  --------------  --------------\r\n";

class MonitorSio : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    memset(&hostCounters, 0, sizeof hostCounters);
    memset(hostAxisCommands, 0, sizeof hostAxisCommands);
    sioWatchMask = 0;
    sioPresentation = 0;
  }
  void TearDown() override {
    // The stop flag and hostControl are put back before the base teardown, so neither carries over
    // into the next test.
    kor8StopFlag = 0;
    hostControl = 0;
    sioWatchMask = 0;
    Kor8State::TearDown();
  }
  // step(text) may type or log bytes; the monitor ends by itself (or at the bound).
  std::string run(const std::string &typed, std::function<void(const std::string &)> step) {
    return runMonitor(typed, "sio", [&](const std::string &text) {
      if (step) step(text);
      return false;
    });
  }
};

TEST_F(MonitorSio, StatusLineShowsCountersCommandsAndTimeText) {
  hostCounters = {12, 3, 70000 + 65536, 9, 123};   // 16-bit counts on the screen
  // The initializer gives the rate before the angle, while the status line prints the angle first:
  // 16384 x 360/65536 = 90.00, then P, then 50.00.
  hostAxisCommands[0] = {3, 0, 9102, 16384, 0};         // P at 90 deg, 50.0006 deg/s
  hostAxisCommands[1] = {2, 0, -1820, 60000, 0};         // V, -8.02 deg at -10.0 deg/s
  struct Case {
    uint8_t rcvfmt, controlOkay, control;
    uint32_t ageMs;
    const char *time;
  };
  // Only the second row meets every condition for "Dead": a receive format, control allowed, the
  // host in control, and 600000 ms of silence against a dead time of 5000.
  const Case cases[] = {
      {0, 1, 1, 0, " N/A"},          // no receive format
      {2, 1, 1, 600000, "Dead"},     // host silent while it controls
      {2, 0, 1, 600000, " N/A"},     // commands not obeyed
      {2, 1, 0, 600000, " N/A"},     // console has the axes
  };
  for (const Case &c : cases) {
    kor8Live.isio_rcvfmt = c.rcvfmt;
    kor8Live.lsio_control_okay = c.controlOkay;
    kor8Live.isio_deadtime = 5000;
    hostControl = c.control;
    // Backdating the last command gives the wanted age without waiting for it.
    lastCommandMs = uMsecClock() - c.ageMs;
    const std::string out = run("quit\r", nullptr);
    // Worked out by hand: 70000 + 65536 is 4464 in 16 bits; 60000 counts
    // are -5536 x 360/65536 = -30.41 deg.
    std::string want = std::string(kSioHeader) + "  4464    12 " + c.time +
                       "   3    123     9   90.00 P 50.00  -30.41 V-10.00 quit\r\n\n";
    EXPECT_EQ(out, want) << c.time;
  }
}

TEST_F(MonitorSio, ZeroClearsTheCounters) {
  // Every counter starts nonzero, so one that zero missed would fail its check.
  hostCounters = {5, 6, 7, 8, 9};
  run("zero\rquit\r", nullptr);
  EXPECT_EQ(hostCounters.goodIn, 0);
  EXPECT_EQ(hostCounters.badIn, 0);
  EXPECT_EQ(hostCounters.bytesIn, 0u);
  EXPECT_EQ(hostCounters.recordsOut, 0u);
  EXPECT_EQ(hostCounters.bytesOut, 0u);
}

TEST_F(MonitorSio, HelpListsConfiguredDevicesOnly) {
  kor8Live.ldcu_inuse = 1;
  strcpy(kor8Live.dcu_device, "/dev/ttyS2");   // DCU line, no simulator line
  kor8Live.ldau_inuse = 1;
  // Only the simulator device is named here, so the help shows the simulator line and no plain DAU
  // line.
  strcpy(kor8Live.dau_deviceSim, "/dev/ttyS3");
  kor8Live.lorbit_inuse = 0;
  strcpy(kor8Live.orbit_device, "/dev/ttyS4");   // not in use: no line
  kor8Live.lstabilized = 1;
  strcpy(kor8Live.inu_device, " x");             // not a graphic first character
  const std::string out = run("help\rquit\r", nullptr);
  const std::string help = "\r\nSIO Monitor Commands:\r\n"
                           "    Alt    Switch among alternate presentations\r\n"
                           "    Raw    View raw character reception/transmission\r\n"
                           "             rHost/xHost: Host computer\r\n"
                           "             rDCU /xDCU : WSR-88D DCU (Antenna/Pedestal)\r\n"
                           "             vEZUs/xDAUs: WSR-88D DAU Simulator\r\n"
                           "   Main    Back to primary presentation\r\n"
                           "   Zero    Clear SIO counters\r\n"
                           "      .    Reprint header labels\r\n\n";
  // Matching the help and header as one block also proves that no line for the orbit or INU device
  // slipped in between.
  EXPECT_NE(out.find(help + kSioHeader), std::string::npos) << out;
}

TEST_F(MonitorSio, UnknownWordsRingTheBell) {
  const std::string out = run("raw foo\rbogus\rquit\r", nullptr);
  EXPECT_NE(out.find("raw foo\a"), std::string::npos) << out;
  EXPECT_NE(out.find("bogus\a"), std::string::npos) << out;
  EXPECT_EQ(out.find("(Fmt:"), std::string::npos) << out;
  EXPECT_EQ(sioWatchMask, 0u);
}

TEST_F(MonitorSio, RawViewBreaksLinesAtRecordEndsChannelsAndWidth) {
  // The legends come in channel order, receive before send, although the command names xhost
  // first.
  const std::string legends = "(Fmt: ' XX ') Serial data received from host computer \r\n"
                              "(Fmt: '-XX-') Serial data sent to host computer \r\n";
  bool logged = false, typed = false;
  uint32_t maskSeen = 0;
  const std::string out = run("raw xhost RHOST\r", [&](const std::string &text) {
    // Bytes are logged only after the legends appear, when the watch mask is expected to be set;
    // bytes for an unwatched channel are dropped.
    if (!logged && text.find(legends) != std::string::npos) {
      maskSeen = sioWatchMask;
      const uint8_t in1[] = {0xA1, 0x02, 0xFF, 0x10};
      const uint8_t out1[] = {0x81, 0xFF};
      uint8_t in2[30];
      memset(in2, 0x55, sizeof in2);
      sioMonitorLog(SIO_CHANNEL_RHOST, in1, 4);
      sioMonitorLog(SIO_CHANNEL_XHOST, out1, 2);
      sioMonitorLog(1u << 5, out1, 2);   // not watched
      sioMonitorLog(SIO_CHANNEL_RHOST, in2, 30);
      logged = true;
    }
    // The key must wait for the wrapped line, since it ends the view. The npos test comes first
    // because adding to npos would wrap around.
    if (logged && !typed && text.find(" 55 \r\n") != std::string::npos &&
        text.size() > text.find(" 55 \r\n") + 6 * 4) {
      // Any key leaves the raw view; then quit.
      ASSERT_EQ(write(chatInWriteFd, "kquit\r", 6), 6);
      typed = true;
    }
  });
  EXPECT_EQ(maskSeen, 3u);
  EXPECT_EQ(sioWatchMask, 0u);
  EXPECT_EQ(sioPresentation, 0);
  // 0xFF is printed and then ends its line, so 10 starts a new one. The change to the sent channel
  // breaks that line, and the 30 bytes of 55 split into 24 and 6.
  std::string bytes = " A1  02  FF \r\n 10 \r\n-81--FF-\r\n";
  for (int i = 0; i < 24; i++) bytes += " 55 ";
  bytes += "\r\n";
  for (int i = 0; i < 6; i++) bytes += " 55 ";
  const std::string want = "raw xhost RHOST\r\n\n" + legends + bytes + "\r\n" + kSioHeader;
  EXPECT_NE(out.find(want), std::string::npos) << out;
  // The k only left the raw view, so the command line shows quit alone, 7 characters with its line
  // ends.
  EXPECT_EQ(out.substr(out.size() - 7), "quit\r\n\n") << out;
}

} // namespace
