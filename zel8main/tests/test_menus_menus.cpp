// The set-up menus one by one, answered through the chat pipe: the question
// texts, the U and Q escapes, and the fields that the answers store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "menus_rig.h"
#include "vez/zel8tx_wave.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

class MenuAnswers : public MenuRig {};

TEST_F(MenuAnswers, EscapesAndReasking) {
  // U at the first question asks it again; a value is asked again with the
  // stored value; U goes back one question; Q leaves at once.
  const std::string t = run(ttyMenuDebug, "U\r-20\r\rU\r\rN\rQ\r");
  EXPECT_EQ(t.substr(0, 34), "Debug Options\r\n-------------\r\nNois");
  EXPECT_FLOAT_EQ(nv()->fnoise_sim, -20.0f);
  EXPECT_EQ(count(t, "Noise level for simulated data: -50.00 dB "), 2u) << t;
  EXPECT_EQ(count(t, "Noise level for simulated data: -20.00 dB "), 2u) << t;
  EXPECT_EQ(count(t, "Simulate output rays: NO  "), 3u) << t;
  EXPECT_FALSE(has(t, "Real Time TTY Monitor")) << t;
}

TEST_F(MenuAnswers, RefusedValuesKeepTheField) {
  // A word at the number question is refused and the question asked again;
  // the empty answer then moves on to the yes/no question.
  const std::string t = run(ttyMenuDebug, "5\rx\r\rz\r\r");
  EXPECT_TRUE(has(t, "\aSorry - Value (5) must be between -100 and 0\r\n")) << t;
  EXPECT_TRUE(has(t, "\aSorry - \"x\" is not a number, the value stays -50\r\n")) << t;
  EXPECT_FLOAT_EQ(nv()->fnoise_sim, -50.0f);
  EXPECT_TRUE(has(t, "\aPlease answer Y or N\r\n")) << t;
}

TEST_F(MenuAnswers, DebugSimulatedRaysAndMonitorPath) {
  // One number on the band line changes only the start bin; a path keeps
  // its trailing blanks and is cut to 39 characters; a path answer that
  // begins with Q is the escape.
  const std::string longPath = "  /tmp/" + std::string(40, 'p') + "  ";
  std::string t = run(ttyMenuDebug, "\rY\r\r20\r\r\rY\r\r" + longPath + "\r\r\r\r");
  EXPECT_EQ(nv()->isr_inuse, 1u);
  EXPECT_EQ(nv()->isr_startbin, 20);
  EXPECT_EQ(nv()->isr_width, 10);
  EXPECT_EQ(nv()->isr_count, 15);
  EXPECT_TRUE(has(t, "  Start bin:20,  Width:10 bins,  Bands:15 ")) << t;
  EXPECT_EQ(std::string(nv()->srtm_device), ("/tmp/" + std::string(40, 'p')).substr(0, 39));
  EXPECT_TRUE(has(t, "  Pathname of TTY/FIFO : '/dev/ttyS0' ")) << t;
  EXPECT_TRUE(has(t, "  Serial data rate: 9600 baud ")) << t;
  // Q as the path: back to the interpreter, nothing stored.
  std::strcpy(nv()->srtm_device, "/dev/ttyS1");
  t = run(ttyMenuDebug, "\r\r\r\r\rQuit\r");
  EXPECT_STREQ(nv()->srtm_device, "/dev/ttyS1");
  EXPECT_FALSE(has(t, "Serial data rate")) << t;
}

TEST_F(MenuAnswers, DebugOrdaTestPointsOnlyOnTheHookup) {
  zm.lZel88dHookup = true;
  const std::string t = run(ttyMenuDebug, "\r\r\r3 12\r\r");
  zm.lZel88dHookup = false;
  EXPECT_EQ(nv()->iOrdaTPoints[0], 3u);
  EXPECT_EQ(nv()->iOrdaTPoints[1], 12u);
  EXPECT_TRUE(has(t, "Available ORDA trigger testpoints:\r\n   1:RF-Gate        2:RF-Pls-Start   3:Mod-Discharge\r\n")) << t;
  EXPECT_TRUE(has(t, "  13:PhCohoSel\r\n  ==> TP-1 and TP-2 are presently: (3,12) ")) << t;
}

TEST_F(MenuAnswers, BurstAfcFormatPinsAndHysteresis) {
  zel8NV *n = nv();
  n->ifdconf = 1;              // AFC on, servo DC coupled
  n->iAfcServoType = 0;
  n->fafc_hist0 = 5;
  n->fafc_hist1 = 15;
  n->fafc_fwide = 10;
  // Questions 1-8, 10 (the PLL block is hidden), then the AFC block.
  for (int p = 0; p < 25; p++) n->pinmap[p] = p;
  std::string t = run(ttyMenuBurstAfc, "\r\r\r\r\r\r\r"     // 1, 3..8 (2 only in receiver mode 1)
                                       "\r"                 // 10
                                       "\r\r20\r\r\r\r\r\r\r"  // servo, warmup, hysteresis, tolerance, slope, slews, span
                                       "1 Y\r\r"            // format
                                       "2\r\r"              // uplink PinMap
                                       "31 30 5\r\r\r\r\r\r"  // five rows
                                       "7 N\r\r"            // fault pin
                                       "\r\r\r\r\r");
  EXPECT_EQ(n->iafc_format, 17u);
  EXPECT_EQ(n->faultpin, 7);
  EXPECT_EQ(n->ifdconf & 0xC, 0xCu);
  EXPECT_EQ(n->pinmap[0], 31);
  EXPECT_EQ(n->pinmap[1], 30);
  EXPECT_EQ(n->pinmap[2], 5);
  EXPECT_EQ(n->pinmap[3], 3);   // factory: pin n+1 carries signal n
  EXPECT_TRUE(has(t, "    Pin01:GND  Pin02:+5   Pin03:05   Pin04:03   Pin05:04  ")) << t;
  EXPECT_TRUE(has(t, "  AFC format - 0:Bin, 1:BCD, 2:8B4D: 1,  ActLow: YES ")) << t;
  EXPECT_FLOAT_EQ(n->fafc_hist0, 20);
  EXPECT_FLOAT_EQ(n->fafc_hist1, 20);
  EXPECT_FLOAT_EQ(n->fafc_fwide, 20);
  EXPECT_TRUE(has(t, "  AFC hysteresis - Inner: 20.0 KHz,  Outer: 20.0 KHz ")) << t;
  EXPECT_TRUE(has(t, "    PinMap Table (Use '31' for GND, '30' for +5)\r\n")) << t;
  EXPECT_TRUE(has(t, "  AFC feedback slope:   ")) << t;
}

TEST_F(MenuAnswers, BurstAfcConditions) {
  zel8NV *n = nv();
  // Yes to the clock lock shows the PLL questions next and sets only bit 1.
  n->ifdconf = 0;
  n->fSyClk = 72;
  std::string t = run(ttyMenuBurstAfc, "\r\r\r\r\r\rY\r\r\r\r\r\r\r");
  EXPECT_EQ(n->ifdconf, 2u);
  EXPECT_TRUE(has(t, "  PLL ratio of (1/1) ==> Input reference at 36.0000 MHz ")) << t;
  // AFC and tracking off: no hunt question.
  n->ifdconf = 0;
  n->lEnableBPT = 0;
  t = run(ttyMenuBurstAfc, std::string(13, '\r'));
  EXPECT_FALSE(has(t, "Enable Time/Freq hunt")) << t;
  // Hunt enabled with servo type 1: no hunt details; slope up to 20.
  n->ifdconf = 1;
  n->iAfcServoType = 1;
  n->lEnableBPT = 1;
  n->lBpHuntEnable = 1;
  t = run(ttyMenuBurstAfc, "\r\r\r\r\r\r\r\r\r\r\r\r19\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r");
  EXPECT_FLOAT_EQ(n->fafc_slope, 19);
  char slope[80];
  snprintf(slope, sizeof slope, "  AFC feedback slope:       %8.4f D-Units / KHz ", 19.0);
  EXPECT_TRUE(has(t, slope)) << t;
  EXPECT_TRUE(has(t, "Enable Time/Freq hunt for missing burst: YES ")) << t;
  EXPECT_FALSE(has(t, "Number of frequency intervals")) << t;
}

TEST_F(MenuAnswers, BurstAfcSecondaryIfRange) {
  zel8NV *n = nv();
  zg()->iRxMode = 1;
  n->fSyClk = 36;   // no card: the rate is fSyClk, half 18
  n->fifreq = 30;
  n->fifreq_drx = 20;
  const std::string t = run(ttyMenuBurstAfc, "\r40\r36\r\r");
  EXPECT_TRUE(has(t, "Primary Receiver Intermediate Frequency:   30.0000 MHz ")) << t;
  EXPECT_TRUE(has(t, "\aSorry - Value (40) must be between 18 and 36\r\n")) << t;
  EXPECT_FLOAT_EQ(n->fifreq_drx, 36);
}

TEST_F(MenuAnswers, ProcessingOptions) {
  zel8NV *n = nv();
  n->iPhLock = 0;
  n->iPolFlags = 55;
  const float offset = n->fphidp_offset;
  // 1,2, five force questions, 4,5,6 (no amplitude, no dither, no WDR block),
  // TAG bits, scale, offsets, interference, batch, polar, phidp, kdp, HV.
  std::string t = run(ttyMenuProcOptions, "\r\r\r\r\r\r\r\r\r\r"
                                          "0x00ff\r\r"
                                          "\r"
                                          "90 -45\r200\r\r"
                                          "\r\r"
                                          "\r"
                                          "Y\r\r"
                                          "\r"
                                          "N N\r\r");
  EXPECT_FALSE(has(t, "amplitude correction")) << t;
  EXPECT_FALSE(has(t, "IFD Wide Dynamic Range Parameters")) << t;
  EXPECT_EQ(n->tinvert0, 255u);
  EXPECT_EQ(n->tinvert1, 0u);
  EXPECT_EQ(n->toffang0, 16384u);
  EXPECT_EQ(n->toffang1, 57344u);
  EXPECT_TRUE(has(t, "TAG offsets (degrees)  AZ:  90.00  EL: -45.00 ")) << t;
  EXPECT_TRUE(has(t, "\aSorry - Value (200) must be between -180 and 180\r\n")) << t;
  EXPECT_EQ(n->iPolFlags & 0x40, 0x40u);
  EXPECT_FLOAT_EQ(n->fphidp_offset, offset) << t;
  EXPECT_EQ(n->iPolFlags & 3, 1u);
  EXPECT_TRUE(has(t, "T/Z/V/W computed from:   H-Xmt:YES   V-Xmt:NO  ")) << t;
  // Phase lock 2 with correction off: only the first correction question;
  // the wide range block from the setting alone.
  n->iPhLock = 2;
  n->lampc_inuse = 0;
  n->__iRxMode = 4;
  t = run(ttyMenuProcOptions, std::string(40, '\r'));
  EXPECT_TRUE(has(t, "Apply amplitude correction based on Burst/COHO: NO  ")) << t;
  EXPECT_FALSE(has(t, "Time constant of mean amplitude")) << t;
  EXPECT_EQ(count(t, "IFD Wide Dynamic Range Parameters\r\n"), 1u) << t;
}

TEST_F(MenuAnswers, TriggersAndTiming) {
  zel8NV *n = nv();
  n->nPolars = 2;
  n->nTrigs = 6;
  n->nPWidths = 8;
  n->ipwidth = 5;
  zg()->nPrtList = 3;
  std::string t = run(ttyMenuTrigTiming, "20\r\r5 4\r\r\r12\r\r");
  EXPECT_EQ(zg()->nPrtList, 0);
  EXPECT_FLOAT_EQ(n->fprf, 500);
  EXPECT_TRUE(has(t, "\aSorry - Value (20) must be between 50 and 20000\r\n")) << t;
  EXPECT_EQ(n->nPWidths, 4);
  EXPECT_EQ(n->ipwidth, 3);
  EXPECT_TRUE(has(t, "  NOTE: Number of pulsewidths has been set to 4\a\r\n")) << t;
  EXPECT_EQ(n->nTrigs, 12);
  EXPECT_EQ(n->nPolars, 0);
  EXPECT_TRUE(has(t, "  WARNING: Number of polarization lines changed to 0\r\n")) << t;
  // 1 polarization control with 12 triggers lowers the triggers to 11.
  t = run(ttyMenuTrigTiming, "\r\r\r\r1\r\r");
  EXPECT_EQ(n->nTrigs, 11);
  EXPECT_TRUE(has(t, "  WARNING: Number of user triggers changed to 11\r\n")) << t;
}

TEST_F(MenuAnswers, TriggerListsKeepUnansweredLines) {
  zel8NV *n = nv();
  n->nTrigs = 3;
  n->nPolars = 1;
  n->tblank = (1u << 16) | 0x6;   // lineplan blanking, triggers 2 and 3
  n->iRxTrigs = 1u << 13;          // POLAR2 is not listed: it becomes 0
  // Through question 12 (not blanking in sectors), 14, 15, then the lists.
  std::string t = run(ttyMenuTrigTiming, "\r\r\r\r\r\r\r\r\r\r\rY\r\rN Y N Y Y\r\r\r");
  EXPECT_TRUE(has(t, "  Blank triggers : #1:N #2:Y #3:Y ")) << t;
  EXPECT_EQ(n->tblank & 0xFFF, 0x7u);   // only the first answered
  EXPECT_TRUE(has(t, "Rx-Fixed Triggers: #1:N #2:N #3:N P1:N Z:N ")) << t;
  EXPECT_EQ(n->iRxTrigs, (1u << 1) | (1u << 12) | (1u << 14));
}

TEST_F(MenuAnswers, PulseWidthPrfAndNoise) {
  zel8NV *n = nv();
  n->nTrigs = 1;
  n->nPolars = 0;
  n->lextrig = 1;
  zel8Pwdef &pw = n->pwdefs[1];
  pw.fMaxInstPrf = 500;
  std::string t = run([] { ttyMenuPulseWidth(1); }, "\r\r1200\r\r\r\r");
  EXPECT_TRUE(has(t, "Parameters for Pulsewidth #1\r\n----------------------------\r\n")) << t;
  EXPECT_TRUE(has(t, "Trigger #1 - Start:    0.00 usec ")) << t;
  EXPECT_FLOAT_EQ(pw.fmaxprf, 1200);
  EXPECT_FLOAT_EQ(pw.fMaxInstPrf, 1200);
  EXPECT_TRUE(has(t, "External pretrigger delay to range zero: 10.00 usec ")) << t;
}

TEST_F(MenuAnswers, PhaseCodeQuantization) {
  nv()->iphcode_nbits = 8;
  EXPECT_NEAR(fPhaseCodeQuantize(1.0f), 1.40625f, 1e-4);
  EXPECT_NEAR(fPhaseCodeQuantize(359.9f), 0.0f, 1e-4);
  nv()->iphcode_nbits = 1;
  EXPECT_NEAR(fPhaseCodeQuantize(100.0f), 180.0f, 1e-3);
  EXPECT_NEAR(fPhaseCodeQuantize(80.0f), 0.0f, 1e-3);
}

TEST_F(MenuAnswers, TransmitterChannels) {
  zel8NV *n = nv();
  // Without a Tx card in the setup or in use the menu ends after phase coding.
  std::string t = run(ttyMenuTxModulation, "Y\r\r\r1\r\r\r");
  EXPECT_NEAR(n->fphcode_idle, 1.40625f, 1e-4);
  EXPECT_TRUE(has(t, "  Phase angle to apply when idle: 1.41 deg (0x1)  ")) << t;
  EXPECT_FALSE(has(t, "ZEL8/Tx Digital Transmitter Configuration")) << t;
  // A frequency no clock ratio reaches is refused; the flattener only with a waveform channel.
  n->iZel8TxCard = 0;
  n->lTxClkLock = 0;
  n->lphcode_inuse = 0;
  float bad = -1;
  for (float f = 0.5f; f < 84 && bad < 0; f += 0.5f)
    if (fZel8TxMaxPowerDbm(f, n->fTxClk) < -100) bad = f;
  ASSERT_GT(bad, 0) << "every frequency reachable";
  char answer[32];
  snprintf(answer, sizeof answer, "%.1f\r", double(bad));
  t = run(ttyMenuTxModulation, std::string("\r\r\r\r1\r\r") + answer + "\r\r\r\r");
  char sorry[120];
  snprintf(sorry, sizeof sorry, "    Sorry, %.1f MHz can not be synthesized using the %.1f MHz TxClk\r\n", double(bad),
           double(n->fTxClk));
  EXPECT_TRUE(has(t, sorry)) << t;
  EXPECT_FLOAT_EQ(n->txChans[0].fFreqMHz, 60);
  EXPECT_TRUE(has(t, "\nZEL8/Tx Digital Transmitter Configuration\r\n-----------------------------------------\r\n"))
      << t;
  EXPECT_FALSE(has(t, "FM Chirp")) << t;
}

TEST_F(MenuAnswers, ClutterFilters) {
  zel8NV *n = nv();
  std::string t = run(ttyMenuClutter, "0.15 60\r\r\r"      // baseline and high-signal thresholds
                                      "0 0\r1 -1\r\r"          // filter 1: window 0, then default
                                      "3 2 0.5\r\r"            // filter 2: Gaussian, window 2, width
                                      "0 -1 4 5 6\r\r"         // filter 3: HuntPts set though not shown
                                      "\r\r\r\r\r\r\r");
  EXPECT_FLOAT_EQ(n->fCltSigBegDB[0], 60);
  EXPECT_FLOAT_EQ(n->fCltSigBegDB[1], 60);
  EXPECT_EQ(n->spfilts[1].iType, 1);
  EXPECT_EQ(n->spfilts[1].iWinType, 0u);
  EXPECT_TRUE(has(t, "Filter #1 - Type:0(Fixed)    Win:0   WidthPts:2   EdgePts:3 ")) << t;
  EXPECT_EQ(n->spfilts[2].iType, 3);
  EXPECT_EQ(n->spfilts[2].iWinType, 258u);
  EXPECT_FLOAT_EQ(n->spfilts[2].fClutWidthMS, 0.5f);
  EXPECT_EQ(n->spfilts[3].iMinWidth, 4);
  EXPECT_EQ(n->spfilts[3].iEdgePts, 5);
  EXPECT_EQ(n->spfilts[3].iSlopePts, 6);
  EXPECT_EQ(n->spfilts[0].iType, 0);
  EXPECT_FALSE(has(t, "Filter #0")) << t;
  EXPECT_EQ(count(t, "\nSpectral Clutter Filters\r\n"), 1u);
  // Lowering the high-signal threshold below the baseline lowers the baseline.
  run(ttyMenuClutter, "\r1 20\r\r");
  EXPECT_FLOAT_EQ(n->fCltSigBegDB[0], 20);
}

TEST_F(MenuAnswers, TopLevelConfiguration) {
  zel8NV *n = nv();
  n->iKx44Card = -1;
  std::string t = run(ttyMenuTopLevel, "\r3\r\r\r\r\r\r\r\r1 2\r2\r\r\r\r\r");
  EXPECT_EQ(n->iDfltAngSrc, 3);
  EXPECT_TRUE(has(t, "Live angle input - 0:None, 1:Sim, 2:TAGs, 3:S/D : 3 \r\n  Synchro reference frequency:")) << t;
  EXPECT_FALSE(has(t, "Run KX-44 external line powerup tests")) << t;
  EXPECT_EQ(n->iFPDDeciDigitsAZ, 2);
  EXPECT_EQ(n->iFPDDeciDigitsEL, 2);
  EXPECT_TRUE(has(t, "Front panel display decimal digits - AZ:1  EL:2 ")) << t;
  EXPECT_EQ(count(t, "  #   BW   DynR  Filt  Pol  Freq  IFD       Description\r\n"), 1u) << t;
  EXPECT_TRUE(has(t, "  4  Half  Wide  Norm   1    1     1   Extra wide dynamic range\r\n")) << t;
  // The fundamental mode differing from the one in use says so.
  n->__iRxMode = 4;
  t = run(ttyMenuTopLevel, std::string(20, '\r'));
  EXPECT_TRUE(has(t, "Fundamental ZEL8 Operating Mode: 4 (Presently using 0) ")) << t;
}

// The diagnostics of the V page: one line per set bit of the word, in bit
// order, the last bit (13) included.
TEST_F(MenuAnswers, DiagnosticsShowEverySetBitUpToTheLast) {
  struct Case {
    uint16_t word;
    const char *shown;
  } const cases[] = {
      {0x2001,
       "\r\nDiagnostics: FAIL (00002001)\r\n   0x00000001 : Error in first ZEL8/Rx card\r\n"
       "   0x00002000 : Inconsistent setup values detected\r\n\r\nProcesses and Threads:\r\n"},
      {0x2000,
       "\r\nDiagnostics: FAIL (00002000)\r\n   0x00002000 : Inconsistent setup values detected\r\n"
       "\r\nProcesses and Threads:\r\n"},
      {0x1800,
       "\r\nDiagnostics: FAIL (00001800)\r\n   0x00000800 : ZEL8 running without 'root' privileges\r\n"
       "   0x00001000 : Problem creating daemon process\r\n\r\nProcesses and Threads:\r\n"},
      {0, "\r\nDiagnostics: PASS\r\n\r\nProcesses and Threads:\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    zg()->gparmBlock[10] = c.word;
    const std::string t = run(ttyViewConfig, "");
    EXPECT_TRUE(has(t, c.shown)) << t;
  }
}

} // namespace
