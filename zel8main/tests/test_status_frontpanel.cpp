// Front panel: the two LCD lines and what replaces line 2, the temporary
// message, the PRF text, and the RTM line's items.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "status_fixture.h"

namespace {

// Each call is one display update: it counts down a temporary message and advances the
// startup-error cycle, so the number of calls matters in the tests below.
std::string panel() {
  char t[41];
  frontPanelText(t);
  return std::string(t, 40);
}
std::string line2() { return panel().substr(20); }

// The stream's buffer and length are settled only once fclose has flushed it, so the string is
// built after that; the buffer is malloc'd and must be freed here.
template <class F> std::string printed(F f) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *s = open_memstream(&buf, &len);
  f(s);
  std::fclose(s);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

int hookLines(char *buffer, int line) {
  std::strcpy(buffer, line == 0 ? "Angles line that is too long" : "Mode");
  return 0;
}

using FrontPanelTest = StatusTest;

TEST_F(FrontPanelTest, LinesWithAndWithoutTheModeHook) {
  g->iMajorMode = 1;
  EXPECT_EQ(panel(), "-No-Display-Defined-MajorMode: FFT      ");
  modeHooks.onStatusLine = hookLines;
  EXPECT_EQ(panel(), "Angles line that is Mode                ");
}

// From weakest to strongest: the mode hook's line, local setup, noise sampling, temporary message.
// Each state is added while the weaker ones stay set.
TEST_F(FrontPanelTest, Line2Precedence) {
  modeHooks.onStatusLine = hookLines;
  g->zel8NV.fnoise_range = 149.5f;
  g->zel8NV.fnoise_prf = 300.4f;
  zm.lLocalSetup = 1;
  EXPECT_EQ(line2(), "Local TTY Chat/Setup");
  lNoiseSampleRunning = true;
  EXPECT_EQ(line2(), "Noise: 150Km 300Hz  ");
  lcdMessage("Hello", 0.4f);   // two updates
  EXPECT_EQ(line2(), "Hello               ");
  EXPECT_EQ(line2(), "Hello               ");
  EXPECT_EQ(line2(), "Noise: 150Km 300Hz  ");
  lNoiseSampleRunning = false;
}

TEST_F(FrontPanelTest, TemporaryMessageCounts) {
  // Five updates per second, rounded, with a ceiling of 25: 0.3 s gives 1.5, hence 2, and 7 s is
  // held to 25. Zero or negative times show nothing.
  struct {
    float seconds;
    int updates;
  } cases[] = {{7.0f, 25}, {5.0f, 25}, {1.0f, 5}, {0.3f, 2}, {-1.0f, 0}, {0.0f, 0}};
  for (auto c : cases) {
    lcdMessage("A message longer than twenty", c.seconds);
    // The limit of 100 ends the loop if a message never expires.
    int shown = 0;
    while (line2().substr(0, 9) == "A message" && shown < 100) ++shown;
    EXPECT_EQ(shown, c.updates) << c.seconds;
  }
  lcdMessage("A message longer than twenty", 1);
  EXPECT_EQ(line2(), "A message longer tha");
}

TEST_F(FrontPanelTest, StartupErrorsFiveOfEveryTwenty) {
  g->gparmBlock[10] = SF_ANTENNA;
  int noted = 0;
  // 40 updates span two whole cycles of 20, so the count is 10 wherever the cycle starts.
  for (int i = 0; i < 40; ++i) noted += line2() == "Startup Errors Noted";
  EXPECT_EQ(noted, 10);
}

TEST_F(FrontPanelTest, PrfText) {
  zel8NV &nv = g->zel8NV;
  nv.fprf = 999.6f;
  EXPECT_EQ(printed(printPrfText), "PRF:1000");
  // Two thirds of the unrounded 999.6 is 666.4, hence 666.
  g->iUnfoldCode = 1;   // 2:3
  EXPECT_EQ(printed(printPrfText), "PRF:1000/666");
  g->nPrtList = 2;   // a PRT list from the host
  EXPECT_EQ(printed(printPrfText), "PRF:1000/666...");
  g->nPrtList = 0;
  // With the external trigger a single rate with one decimal is printed, although the unfold code
  // is still 1.
  nv.lextrig = 1;
  zg()->lNoiseSim = 1;   // measured period from the last trigger set-up
  fTrigPrfHz = 800;
  EXPECT_EQ(printed(printPrfText), "PRF:800.0");
  zg()->lNoiseSim = 0;
  EXPECT_EQ(printed(printPrfText), "PRF:18.3");   // no receiver: period 0xFFFF
}

TEST_F(FrontPanelTest, RtmItems) {
  zel8NV &nv = g->zel8NV;
  nv.fprf = 500;
  // Bit 0x8 selects the pulse width and 0x10 the PRF.
  nv.irtm_msgs = 0x18;
  EXPECT_EQ(printed(writeRtmItems), "PW:0, PRF:500\r\n");
  nv.ipwidth = 2;
  nv.opprm.iflags = 0x3000;
  // The first index matches the pulse width set above; -109.96 prints as -110.0.
  g->noiseRecords[2][0].fLevelDbm = -109.96f;
  nv.irtm_msgs = 0x168;
  EXPECT_EQ(printed(writeRtmItems), "PW:2, NSE:-110.0, TxPol:H&V, BPT:0.00\r\n");
  // With no item selected the line ending is still written.
  nv.irtm_msgs = 0;
  EXPECT_EQ(printed(writeRtmItems), "\r\n");
}

TEST_F(FrontPanelTest, RtmPortOpenedOnlyWhenWantedAndFed) {
  zel8NV &nv = g->zel8NV;
  // A pseudo-terminal stands in for the serial port: the code opens the slave by name and the test
  // reads the master. The slave can be opened only after unlockpt.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::strcpy(nv.srtm_device, ptsname(master));
  nv.irtm_baud = 9600;
  nv.irtm_msgs = 0x8;
  resetRtmPort(true);
  EXPECT_FALSE(lRtmPortOpen());   // not enabled
  nv.lrtm_enab = 1;
  char first = nv.srtm_device[0];
  nv.srtm_device[0] = ' ';
  resetRtmPort(true);
  EXPECT_FALSE(lRtmPortOpen());   // not a printable first character
  nv.srtm_device[0] = first;
  resetRtmPort(true);
  ASSERT_TRUE(lRtmPortOpen());
  resetRtmPort(false);            // a partial reset keeps it
  EXPECT_TRUE(lRtmPortOpen());
  sendRtmStatusLine();
  char buf[64] = {};
  std::string got;
  // A read may return part of the line, so pieces are gathered until the newline, for at most
  // about 5 s.
  for (int i = 0; i < 100 && got.find('\n') == std::string::npos; ++i) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      ssize_t n = read(master, buf, sizeof buf - 1);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
  }
  // The exact match also shows that the terminal adds no second carriage return before the
  // newline.
  EXPECT_EQ(got, "PW:0\r\n");
  nv.lrtm_enab = 0;
  resetRtmPort(true);
  EXPECT_FALSE(lRtmPortOpen());
  close(master);
}

} // namespace
