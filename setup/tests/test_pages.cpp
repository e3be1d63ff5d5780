// The setup editor's data work without a display: the page operations that
// need no widgets (measure, list, check, repair), the data set's derived
// values and checksums, the calibration table files, the PRF limits and the
// remote version check through a stand-in talrfopen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "setup_data_fixture.h"

namespace {

using namespace setuptest;

// Runs the data side of the setup editor directly on its global images: current values, minima,
// maxima and defaults. Most tests write configuration files, call load(), and then look at the
// listing text, the collected bounds lines or the image fields. Because the images are global, a
// test that loads twice calls reset() in between. Several results depend on order: the reference
// checksums, the conversion to and from the aux values and the narrowing of PRF limits each see
// what the step before left behind. The later tests call the calibration file functions, the
// version check and the string helpers without a load.
class SetupData : public SetupDataTest {
protected:
  // TreeTest::SetUp is called by name and the images are reset afterwards, so each test begins
  // from the same data.
  void SetUp() override {
    TreeTest::SetUp();
    reset();
  }
  void reset() { resetImages(0); }
  // The load sequence of the program (no display: no dialogs).
  void load(int tavo) {
    // The mode is a global that the load reads, so it is set before the callback runs.
    lTavoMode = static_cast<int16_t>(tavo);
    setupLoadCallback(nullptr, nullptr);
  }
  // Has to be called before load(), which reads the file.
  void antConf(const std::string &lines) { spit(tree.config + "setup_ant.conf", lines); }
};

// Compares the complete listing, so an added, lost or reworded row fails here.
TEST_F(SetupData, KorDefaultListingMatchesTheHandMadeGolden) {
  load(0);
  std::string golden = slurp(std::string(SETUP_TEST_DIR) + "kor_default.listing");
  // Stops on a missing or empty file: find() would give npos, and replace() with that position
  // throws.
  ASSERT_FALSE(golden.empty());
  // The text holds the marker @HOST@, six characters long, in place of the machine name. This
  // replaces its first occurrence.
  golden.replace(golden.find("@HOST@"), 6, localHost());
  EXPECT_EQ(listing(setupPageKor), golden);
}

// The wanted text is the entire listing: with no antenna, the rest of the page must vanish along
// with its section titles.
TEST_F(SetupData, KorWithoutAntennaListsOnlyTheFirstRow) {
  antConf("ant_manual_setup.lAntAvailable = 0\n");
  load(0);
  std::string rule(55, '=');
  std::string want = "\n\n" + rule + "\nRadar Control Processor Setups, " + localHost() + "\n" + rule +
                     "\n\nInterface to KOR\n  System has an antenna           : No\n";
  EXPECT_EQ(listing(setupPageKor), want);
}

// Each case names rows that must and must not be listed for a configuration. Both lists matter,
// since a row shown for the wrong interface would go unnoticed in a search for wanted rows alone.
TEST_F(SetupData, KorInterfaceChoicesShowTheirRows) {
  struct Case {
    const char *conf;
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"ant_manual_setup.iInterfaceType = 1\n",
       {"Main Interface to KOR", "Antenna angle insertion source"},
       {"Advanced Interface Features", "Average network delay", "Is this the 1 controlling host"}},
      {"ant_manual_setup.iInterfaceType = 2\n",
       {"PedExport hostname/IP-Address", "PedExport Port Number", "Average network delay"},
       {"Advanced Interface Features", "Radar Site and Antenna Placement"}},
      {"ant_manual_setup.iInterfaceType = 3\nant_manual_setup.lControllingHost = 0\n",
       {"Network Multicast Address", "Network Port Number", "Receive format from KOR", "Advanced Interface Features",
        "Radar Site and Antenna Placement", "Status Bit Definitions"},
       {"Transmit format to KOR", "Antenna Characteristics", "Timing Features", "Control Bit Definitions"}},
      {"ant_manual_setup.schannel1 = \"/dev/ttyS1\"\n", {"running at", "with parity"}, {"Network Port Number"}},
  };
  for (const Case &c : cases) {
    // Without this the values of the former case would remain in the global images where the new
    // file does not set them.
    reset();
    antConf(c.conf);
    load(0);
    std::string l = listing(setupPageKor);
    // The configuration is printed with the row text, because a failure in the loop does not say
    // otherwise which case it belongs to.
    for (const auto &s : c.shown) EXPECT_NE(l.find(s), std::string::npos) << c.conf << s;
    for (const auto &s : c.hidden) EXPECT_EQ(l.find(s), std::string::npos) << c.conf << s;
  }
}

// Out-of-range values are first reported by the load and left as they are, then mended by the
// repair run. Hidden rows are mended too, but without a line.
TEST_F(SetupData, KorCheckAndRepairLinesAfterLoading) {
  antConf(
      "ant_manual_setup.lAntAvailable = 5\n"
      "ant_manual_setup.istatus_format = 0\n"
      "ant_manual_setup.icontrol_format = 4\n"
      "ant_manual_setup.ielmin = -8000\n"
      "ant_manual_setup.iNetDelayMs = 500\n"
      "ant_manual_setup.status_low_airflow.lenabled = 2\n");
  load(0);
  std::vector<std::string> b = bounds();
  EXPECT_EQ(lSetupBoundsError, 1);
  EXPECT_TRUE(has(b, "System has an antenna:  5   (range 0 and 1)"));
  // A choice with no matching option is shown as question marks and, unlike the numbers, without a
  // range.
  EXPECT_TRUE(has(b, "Receive format from KOR:  ?????"));
  // The angle is a 16-bit binary angle: -8000 * 360 / 65536 is -43.945, shown as -43.95.
  EXPECT_TRUE(has(b, "Minimum elevation angle:  -43.95 deg   (range -40.00 deg to 40.00 deg)"));
  EXPECT_TRUE(has(b, "Low Airflow Status:  2   (range 0 and 1)"));
  // The hidden delay row is not reported; the format 4 became 2 without a line.
  for (const auto &l : b) EXPECT_EQ(l.find("Average network delay"), std::string::npos) << l;
  for (const auto &l : b) EXPECT_EQ(l.find("Transmit format"), std::string::npos) << l;
  // The load itself converts this value, which is why neither the check nor the repair has a line
  // for it.
  EXPECT_EQ(setupImageCur.kor.icontrol_format, 2);
  // Banners of both processor pages, in check order (ZEL first).
  std::string rule(55, '=');
  // The lines are indexed next, so the test must stop here if there are too few.
  ASSERT_GE(b.size(), 4u);
  EXPECT_EQ(b[0], " ");
  EXPECT_EQ(b[1], rule);
  EXPECT_EQ(b[2], "Radar Video Processor Setups, " + localHost());

  // Drops the lines of the load, so that the positions and texts tested next belong to the repair
  // alone.
  setupBoundsClear();
  setupPagesRun(SETUP_ORDER_REPAIR, SETUP_OP_REPAIR, nullptr);
  b = bounds();
  // In the repair run the first banner is that of the KOR page, while the check began with ZEL.
  EXPECT_EQ(b[2], "Radar Control Processor Setups, " + localHost());
  EXPECT_TRUE(has(b, "System has an antenna:  1  was 5"));
  EXPECT_TRUE(has(b, "Receive format from KOR:  RCV01 (Original)"));
  EXPECT_TRUE(has(b, "Minimum elevation angle:  -5.00 deg  was -43.95 deg"));
  EXPECT_TRUE(has(b, "Low Airflow Status:  1  was 2"));
  EXPECT_EQ(setupImageCur.kor.lAntAvailable, 1);
  EXPECT_EQ(setupImageCur.kor.istatus_format, 3);
  // -910 * 360 / 65536 is -4.9988, which the line above shows as -5.00 degrees.
  EXPECT_EQ(setupImageCur.kor.ielmin, -910);
  EXPECT_EQ(setupImageCur.kor.iNetDelayMs, 0);  // hidden: mended without a line
  for (const auto &l : b) EXPECT_EQ(l.find("Average network delay"), std::string::npos) << l;
  EXPECT_EQ(setupImageCur.kor.status_low_airflow.lenabled, 1);
  // The conversion of 4 follows the reference checksums: the structure counts as changed.
  auxsetUpdate(0);
  // 0 means that something differs from the reference.
  EXPECT_EQ(lSetupUnchanged(), 0);
  EXPECT_STREQ(setupSavePrompt(), "Save SETUP data for the following?\nKOR ");
  // A change in a second structure adds its name to the prompt, so the prompt is built from the
  // structures that really differ.
  setupImageCur.Rtdisp.iPriority = 3;
  EXPECT_EQ(lSetupUnchanged(), 0);
  EXPECT_STREQ(setupSavePrompt(), "Save SETUP data for the following?\nKOR RTDISP ");
}

// Converting to aux values and back must leave an untouched file unchanged, while a value that
// cannot be restored must count as a change.
TEST_F(SetupData, AuxsetNoiseAndFormatsAgainstTheExitCheck) {
  lTavoMode = 1;
  struct Case {
    int16_t noise;
    int16_t flag;
    int16_t inMemory;
    // With -1 the flag is 0 and the angle 0, and -1 is written back, so nothing changed. With -5
    // the flag is 1 and the angle becomes 0, which is written back as 0 and differs. With 7 the
    // value passes through as it is.
    int unchanged;
  } cases[] = {{-1, 0, 0, 1}, {-5, 1, 0, 0}, {7, 1, 7, 1}};
  for (const Case &c : cases) {
    setupImageCur.tavo.misc.inoise_az = c.noise;
    setupImageCur.tavo.misc.inoise_el = -1;
    // The reference is taken before the conversion, so that it covers the values as they would
    // stand in the file. The aux reference follows the conversion, as the aux values exist only
    // then.
    setupChecksumRef();
    auxsetUpdate(1);
    setupChecksumAuxRef();
    EXPECT_EQ(setupImageCur.aux.lnoise_az, c.flag) << c.noise;
    EXPECT_EQ(setupImageCur.tavo.misc.inoise_az, c.inMemory) << c.noise;
    // Writes the aux values back into the structures. The comparison with the reference makes
    // sense only after this step.
    auxsetUpdate(0);
    EXPECT_EQ(lSetupUnchanged(), c.unchanged) << c.noise;
  }
  // Latitude words: derived and written back as signed 32-bit angles.
  setupImageCur.kor.ilat = 0xC0000000u;
  auxsetUpdate(1);
  // 0xC0000000 read as a signed 32-bit number is -2^30, a quarter turn down or -90 degrees, which
  // is also the lower limit.
  EXPECT_EQ(setupImageCur.aux.kor_ilat, -1073741824);
  EXPECT_EQ(setupImageMin.aux.kor_ilat, -1073741824);
  // The largest signed 32-bit number, one step short of 180 degrees.
  EXPECT_EQ(setupImageMax.aux.kor_ilon, 2147483647);
  setupImageCur.aux.kor_ilat = 1073741823;
  auxsetUpdate(0);
  // The aux value is signed and the stored word unsigned. For a positive angle such as this both
  // have the same bits and the same number.
  EXPECT_EQ(setupImageCur.kor.ilat, 1073741823u);
}

// The limits are written into the minimum and maximum images, and values outside are pulled in by
// the same call.
TEST_F(SetupData, ZelPrfLimitsFollowTheProcessorType) {
  load(0);
  // A reference, so the assignments below act on the global image that setupZelPrfLimits() reads.
  dsp_manual_setup &d = setupImageCur.dsp;
  d.itype = 8;
  d.idspprf = 5000;
  setupZelPrfLimits();
  // Type 8 has the wide range of 50 to 20000, so 5000 stays.
  EXPECT_EQ(d.idspprf, 5000);
  EXPECT_EQ(setupImageMin.dsp.idspprf, 50);
  EXPECT_EQ(setupImageMax.dsp.idspprf, 20000);
  d.itype = 6;
  // A minimum above its maximum, both within the range: the minimum is lowered to 1000 and the
  // maximum is kept.
  d.iminprf[2] = 2500;
  d.imaxprf[2] = 1000;
  d.inoiseprf = 100;
  setupZelPrfLimits();
  // Type 6 narrows the range to 160 to 3000, so 5000 comes down to 3000 and the noise PRF goes up
  // from 100 to 160.
  EXPECT_EQ(d.idspprf, 3000);
  EXPECT_EQ(d.inoiseprf, 160);
  EXPECT_EQ(d.iminprf[2], 1000);
  EXPECT_EQ(d.imaxprf[2], 1000);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(setupImageMin.dsp.iminprf[i], 160);
    EXPECT_EQ(setupImageMax.dsp.imaxprf[i], 3000);
  }
  // Narrowing must not reach the default image, where 20000 lies outside the range of type 6.
  EXPECT_EQ(setupImageDef.dsp.imaxprf[0], 20000);  // defaults untouched
  // A check now reports a PRF against the narrowed range.
  setupBoundsClear();
  d.idspprf = 4000;
  // The check reports the value first and adjusts the limits at its end. In the other order 4000
  // would already be 3000 and no line would appear.
  setupPageZel(SETUP_OP_CHECK, nullptr, nullptr);
  bool found = false;
  for (const auto &l : bounds()) found = found || l == "Default PRF:  4000 Hertz   (range 160 Hertz to 3000 Hertz)";
  EXPECT_TRUE(found);
  EXPECT_EQ(d.idspprf, 3000);  // and the end of that call pulls it into range
}

// The check made during the load still uses the wide range. The narrower one of the processor type
// is applied afterwards, without a line.
TEST_F(SetupData, ZelPrfCheckAfterLoadingUsesTheDescriptorRange) {
  spit(tree.config + "setup_dsp.conf", "dsp_manual_setup.imaxprf[0] = 25000\n");
  load(0);
  EXPECT_TRUE(has(bounds(), "Maximum PRF:  25000 Hertz   (range 50 Hertz to 20000 Hertz)"));
  EXPECT_EQ(setupImageCur.dsp.imaxprf[0], 20000);
  reset();
  // 5000 is legal in the wide range, so nothing is reported, yet for type 5 it ends as 3000.
  spit(tree.config + "setup_dsp.conf", "dsp_manual_setup.itype = 5\ndsp_manual_setup.idspprf = 5000\n");
  load(0);
  for (const auto &l : bounds()) EXPECT_EQ(l.find("Default PRF"), std::string::npos) << l;
  EXPECT_EQ(setupImageCur.dsp.idspprf, 3000);
  // The silent adjustment counts as a change against the loaded file, so the exit prompt asks to
  // save DSP.
  EXPECT_EQ(lSetupUnchanged(), 0);
  EXPECT_STREQ(setupSavePrompt(), "Save SETUP data for the following?\nDSP ");
}

// The first half compares a short listing completely. The second half looks for single rows that
// depend on the type, the polarization and the pulse width count.
TEST_F(SetupData, ZelListingFollowsInterfaceAndPolarization) {
  spit(tree.config + "setup_dsp.conf", "dsp_manual_setup.interface = 4\n");
  spit(tree.config + "setup_rtdisp.conf", "rtdisp_setup.lEnabled = 0\n");
  load(0);
  // Through the export server only the system type and the display remain.
  std::string rule(55, '=');
  // Builds a line as the listing prints it, with two blanks and the label padded to 35 characters.
  // The format must agree with the listing for the comparisons to hold.
  auto row = [](const char *label, const char *value) {
    char line[200];
    snprintf(line, sizeof line, "  %-35s: %s\n", label, value);
    return std::string(line);
  };
  std::string want = "\n\n" + rule + "\nRadar Video Processor Setups, " + localHost() + "\n" + rule +
                     "\n\nSystem Type\n" + row("System has a signal processor", "Yes") +
                     row("Interface to ZEL", "ProcExport") + row("ProcExport hostname/IP-Address", "") +
                     row("ProcExport Port Number", "30740") + "\nReal Time Display\n" +
                     row("System transmits RTD", "   No    ");
  EXPECT_EQ(listing(setupPageZel), want);
  reset();
  spit(tree.config + "setup_dsp.conf",
       "dsp_manual_setup.itype = 5\ndsp_manual_setup.lPolarAvailable = 1\ndsp_manual_setup.izdr_bias = 20\n"
       "dsp_manual_setup.isync_fuzz = 182\ndsp_manual_setup.iwidcnt = 1\n");
  load(0);
  std::string l = listing(setupPageZel);
  EXPECT_NE(l.find("ZDR Tx/Rx gain offset"), std::string::npos);
  // The gain offset is kept in sixteenths of a dB: 20 / 16 = 1.25.
  EXPECT_NE(l.find(": 1.25 dB\n"), std::string::npos);
  // A 16-bit binary angle: 182 * 360 / 65536 is 0.9998, shown as 1.00.
  EXPECT_NE(l.find(": 1.00 deg\n"), std::string::npos);
  EXPECT_NE(l.find("Digital IF Gain Control"), std::string::npos);
  EXPECT_NE(l.find("Acquisition clock"), std::string::npos);
  // With iwidcnt = 1, the rows of the second pulse width must be missing.
  EXPECT_EQ(l.find("Pulse Width #2"), std::string::npos);
  EXPECT_EQ(l.find("Custom Trigger"), std::string::npos);
}

TEST_F(SetupData, ZelTriggerSequencesAndDisplayChannels) {
  spit(tree.config + "setup_dsp.conf",
       "dsp_manual_setup.itype = 8\ndsp_manual_setup.customTrig[0].iNumPeriods = 3\n"
       "dsp_manual_setup.customTrig[0].iPeriods[0] = 1000000\ndsp_manual_setup.customTrig[2].iNumPeriods = 5\n");
  spit(tree.config + "setup_rtdisp.conf",
       "rtdisp_setup.lEnabled = 2\nrtdisp_setup.Channel[1].sXmtName = \"\"\n");
  load(0);
  std::string l = listing(setupPageZel);
  auto row = [](const char *label, const char *value) {
    char line[200];
    snprintf(line, sizeof line, "  %-35s: %s\n", label, value);
    return std::string(line);
  };
  // Periods are kept in nanoseconds: 1000000 is shown as 1000.000 usec. Joining the rows into one
  // string also checks that they follow each other directly.
  EXPECT_NE(l.find(row("=== Length of Sequence #1 ===", "3 Pulses") + row("Seq #1, Pulse #1", "1000.000 usec")),
            std::string::npos);
  EXPECT_NE(l.find(row("Seq #1, Pulse #3", "1000.000 usec") + row("=== Length of Sequence #2 ===", "0 Pulses") +
                   row("=== Length of Sequence #3 ===", "5 Pulses") + row("=== Length of Sequence #4 ===", "0 Pulses")),
            std::string::npos);
  // Three periods give three pulse rows and no fourth.
  EXPECT_EQ(l.find("Seq #1, Pulse #4"), std::string::npos);
  // Sequence 3 has a length of 5 but no pulse rows. The length row says "Sequence #3", so it does
  // not match this search.
  EXPECT_EQ(l.find("Seq #3"), std::string::npos);
  // The name of transmitter 2 is set to nothing, and its address and port rows are left out: the
  // name row of transmitter 3 follows at once.
  EXPECT_NE(l.find(row("Name of RTD transmitter #1", "dispfeed") + row("Broadcast IP address #1", "192.168.0.255") +
                   row("UDP port #1", "30730") + row("Name of RTD transmitter #2", "") +
                   row("Name of RTD transmitter #3", "dispfeed")),
            std::string::npos)
      << l;
  EXPECT_NE(l.find(row("System transmits RTD", "From ZEL8")), std::string::npos);
}

// Builds a gain file with 101 curve lines and 64 attenuator lines. Code 10 gets the flag 2, code
// 11 the flag 1 and the others 0, and each actual gain is written as 0.
TEST_F(SetupData, ZelGainTableInTavoMode) {
  spit(tree.config + "setup_dsp.conf", "dsp_manual_setup.itype = 6\ndsp_manual_setup.ldigital_gain = 1\n");
  std::string gain;
  char line[64];
  for (int i = 0; i <= 100; ++i) {
    snprintf(line, sizeof line, "%8d%8.3f\n", i, 0.0);
    gain += line;
  }
  for (int i = 0; i < 64; ++i) {
    snprintf(line, sizeof line, "%8d%8d%8.3f%8.3f\n", i, i == 10 ? 2 : (i == 11 ? 1 : 0), i * 0.5, 0.0);
    gain += line;
  }
  spit(tree.config + "COGAIN1.DAT", gain);
  load(1);
  // A flags word of 2: "Enabled", no gain row, a range line; the actual
  // gains were made equal to the nominal ones.
  std::vector<std::string> b = bounds();
  EXPECT_TRUE(has(b, "Attenuator code #10 (0x0a):  2   (range 0 and 1)"));
  // The file gives 0.0 as the actual gain of code 10, and the load replaces it with the nominal 10
  // * 0.5 = 5.0.
  EXPECT_FLOAT_EQ(setupImageCur.gain.fdigital_actual_gain[10], 5.0f);
  std::string l = listing(setupPageZel);
  auto row = [](const char *label, const char *value) {
    char text[200];
    snprintf(text, sizeof text, "  %-35s: %s\n", label, value);
    return std::string(text);
  };
  // Code 10 is followed directly by code 11, so a flag of 2 gives no gain row. Code 11 has one,
  // with 11 * 0.5 = 5.5 dB.
  EXPECT_NE(l.find(row("Attenuator code #10 (0x0a)", "Enabled") + row("Attenuator code #11 (0x0b)", "Enabled") +
                   row("", "5.5 dB Gain") + row("Attenuator code #12 (0x0c)", "Unused")),
            std::string::npos)
      << l;
  // Clears the range line of the load, so that the line found next comes from the repair.
  setupBoundsClear();
  setupPagesRun(SETUP_ORDER_REPAIR, SETUP_OP_REPAIR, nullptr);
  EXPECT_TRUE(has(bounds(), "Attenuator code #10 (0x0a):  1  was 2"));
  EXPECT_EQ(setupImageCur.gain.idigital_flags[10], 1);
}

// ---------------------------------------------------------------- calibration files

std::string agcText(int first) {
  std::string t;
  char line[128];
  // 32 lines of eight table values, each line beginning with the index of its first value. Apart
  // from the first cell, each value equals its index, so a shifted read shows at once.
  for (int k = 0; k < 32; ++k) {
    snprintf(line, sizeof line, "%7d", 8 * k);
    t += line;
    for (int j = 0; j < 8; ++j) {
      snprintf(line, sizeof line, "%7d", (k == 0 && j == 0) ? first : (8 * k + j) % 256);
      t += line;
    }
    t += "\n";
  }
  // After the table come saturation and margin, then the low, goal and high levels, in the order
  // in which the test reads them back.
  t += "  12.500  -3.250\n   1.000   3.000   5.000\n";
  return t;
}

// The count limits the attenuator part alone: 165 gives all 64 lines after the 101 curve lines,
// while 101 gives none.
std::string gainText(int lines) {
  std::string t;
  char line[128];
  for (int i = 0; i <= 100; ++i) {
    snprintf(line, sizeof line, "%8d%8.3f\n", i, -10.0 + i * 0.125);
    t += line;
  }
  for (int i = 0; i < 64 && 101 + i < lines; ++i) {
    snprintf(line, sizeof line, "%8d%8d%8.3f%8.3f\n", i, i % 2, i * 0.5, i * 0.5 + 0.25);
    t += line;
  }
  return t;
}

// Reads both files, checks selected fields and writes them to another directory. Equal bytes prove
// that the column widths and decimals of the writers match the text built above.
TEST_F(SetupData, CalibrationTablesRoundTripByteForByte) {
  std::string agc = agcText(17), gain = gainText(165);
  spit(tree.config + "AGC1.DAT", agc);
  spit(tree.config + "COGAIN1.DAT", gain);
  dsp_agc_cal a;
  dsp_gain_cal g;
  ASSERT_EQ(iAgcCalRead(nullptr, &a), TAL_SUCCESS);
  ASSERT_EQ(iGainCalRead(nullptr, &g), TAL_SUCCESS);
  EXPECT_EQ(a.iagctable[0], 17);
  EXPECT_EQ(a.iagctable[9], 9);
  EXPECT_EQ(a.iagctable[255], 255);
  EXPECT_FLOAT_EQ(a.fsaturation, 12.5f);
  EXPECT_FLOAT_EQ(a.fmargin, -3.25f);
  EXPECT_FLOAT_EQ(a.fiagc_low, 1.0f);
  EXPECT_FLOAT_EQ(a.fiagc_goal, 3.0f);
  EXPECT_FLOAT_EQ(a.fiagc_hi, 5.0f);
  // The last point of the curve: -10 + 100 * 0.125 = 2.5.
  EXPECT_FLOAT_EQ(g.fanalog_curve[100], 2.5f);
  EXPECT_EQ(g.idigital_flags[3], 1);
  EXPECT_FLOAT_EQ(g.fdigital_nominal_gain[10], 5.0f);
  EXPECT_FLOAT_EQ(g.fdigital_actual_gain[10], 5.25f);
  std::string out = tree.root + "/out/";
  mkdir(out.c_str(), 0755);
  // The directory is taken from this variable, so changing it sends the writers to a new place and
  // leaves the input files alone. The path ends in a slash, as file names are appended directly.
  setenv("TAVO_CONFIG", out.c_str(), 1);
  ASSERT_EQ(iAgcCalWrite(nullptr, &a), TAL_SUCCESS);
  ASSERT_EQ(iGainCalWrite(nullptr, &g), TAL_SUCCESS);
  EXPECT_EQ(slurp(out + "AGC1.DAT"), agc);
  EXPECT_EQ(slurp(out + "COGAIN1.DAT"), gain);
  setenv("TAVO_CONFIG", tree.config.c_str(), 1);
}

// Covers a negative table entry, a file that ends after the curve, and a missing file.
TEST_F(SetupData, CalibrationReadersEdgeCases) {
  spit(tree.config + "AGC1.DAT", agcText(-1));
  dsp_agc_cal a;
  ASSERT_EQ(iAgcCalRead(nullptr, &a), TAL_SUCCESS);
  EXPECT_EQ(a.iagctable[0], 65535);  // -1 taken as 16 bits
  spit(tree.config + "COGAIN1.DAT", gainText(101));
  dsp_gain_cal g;
  // Fills the structure with a pattern first, so that the zero flags found below must have been
  // written by the reader and are not left over.
  memset(&g, 0x55, sizeof g);
  EXPECT_EQ(iGainCalRead(nullptr, &g), TAL_SUCCESS);  // a plain end of file
  EXPECT_FLOAT_EQ(g.fanalog_curve[4], -9.5f);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(g.idigital_flags[i], 0) << i;
  unlink((tree.config + "COGAIN1.DAT").c_str());
  tal_status st = iGainCalRead(nullptr, &g);
  EXPECT_NE(st, TAL_SUCCESS);
  char text[TAL_STATUS_TEXT_SIZE];
  tal_status_text(st, 0, nullptr, text);
  // The status text has to name the file that could not be read.
  EXPECT_NE(std::string(text).find("COGAIN1.DAT"), std::string::npos) << text;
}

// ---------------------------------------------------------------- remote version check

const char *kStandIn = R"SH(#!/bin/sh
d="$(dirname "$0")"
for a in "$@"; do printf '<%s>' "$a" >> "$d/rf.log"; done
echo >> "$d/rf.log"
if [ "$2" = "-c" ]; then cat "$d/hostident.out" 2>/dev/null; fi
exit 0
)SH";

// The results are 1 for a matching version, 2 for a different one, 3 when no version word is found
// and 4 when the check cannot be made.
TEST_F(SetupData, RemoteVersionCheckReadsTheVersionWord) {
  std::string bin = tree.root + "/rbin/";
  mkdir(bin.c_str(), 0755);
  // The script logs each argument in angle brackets and, when the second one is "-c", prints
  // hostident.out. Each case therefore sets the remote reply by writing that file.
  spit(bin + "talrfopen", kStandIn);
  // The script must be executable, as it is run as a program.
  chmod((bin + "talrfopen").c_str(), 0755);
  setenv("TAVO_BIN", bin.c_str(), 1);
  snprintf(sRemoteHost, sizeof sRemoteHost, "radarhost");
  struct Case {
    const char *out;
    // 8.09.4 matches although the wanted version is 8.09, so further digits after it do not
    // matter. In the last case the first "Version" line decides, even with blanks before it and
    // several behind it.
    int want;
  } cases[] = {
      {"TAVO host\nVersion 8.09.4 built today\n", 1},
      {"Version 8.10.1\n", 2},
      {"Version 8.09\n", 1},  // the line end is stripped before comparing
      {"Version 8.09\r\n", 1},
      {"no such program\n", 3},
      {"", 3},
      {"Version\n", 3},
      {"  Version   7.5 x\nVersion 8.09\n", 2},
  };
  for (const Case &c : cases) {
    spit(bin + "hostident.out", c.out);
    EXPECT_EQ(iSetupVersionCheck(), c.want) << c.out;
  }
  // The variable name reaches the remote side unexpanded, so that the directory is looked up there
  // and not on this machine.
  EXPECT_NE(slurp(bin + "rf.log").find("<radarhost><-c><${TAVO_BIN}hostident -version>"), std::string::npos)
      << slurp(bin + "rf.log");
  // Removes the log of the loop, so that an empty result below means that no program was run.
  unlink((bin + "rf.log").c_str());
  snprintf(sRemoteHost, sizeof sRemoteHost, "%s", localHost().c_str());
  EXPECT_EQ(iSetupVersionCheck(), 1);
  EXPECT_EQ(slurp(bin + "rf.log"), "");  // nothing run for this host
  // Without a host name, and likewise without TAVO_BIN below, the check cannot be made and the
  // answer is 4.
  sRemoteHost[0] = 0;
  EXPECT_EQ(iSetupVersionCheck(), 4);
  snprintf(sRemoteHost, sizeof sRemoteHost, "radarhost");
  unsetenv("TAVO_BIN");
  EXPECT_EQ(iSetupVersionCheck(), 4);
}

TEST_F(SetupData, FieldLibraryStringsAndOptions) {
  char out[81];
  // The number of asterisks is the field size less the terminator, 16 - 1 = 15, and not the length
  // of the text.
  setupFldStringText(out, "secret", 16, SETUP_STR_MASKED | SETUP_STR_TERMINATED);
  EXPECT_STREQ(out, "***************");
  setupFldStringText(out, "", 16, SETUP_STR_MASKED | SETUP_STR_TERMINATED);
  EXPECT_STREQ(out, "***************");
  char padded[12];
  // Copies exactly twelve characters, so the field has no terminator and the size alone marks its
  // end.
  memcpy(padded, "AB          ", 12);
  setupFldStringText(out, padded, 12, SETUP_STR_PADDED);
  EXPECT_STREQ(out, "AB");
  setupFldStringGet("XYZ", padded, 12, SETUP_STR_PADDED);
  // The length is given because the padded field has no terminator: XYZ is followed by nine
  // blanks.
  EXPECT_EQ(std::string(padded, 12), "XYZ         ");
  // A control character such as the tab is shown as a dot.
  setupFldStringText(out, "a\tb", 10, SETUP_STR_TERMINATED);
  EXPECT_STREQ(out, "a.b");
  char masked[16] = "old";
  // Text equal to the mask means that nothing was typed, so the stored value stays. Any other
  // text, as in the next call, replaces it.
  setupFldStringGet("***************", masked, 16, SETUP_STR_MASKED | SETUP_STR_TERMINATED);
  EXPECT_STREQ(masked, "old");
  setupFldStringGet("new", masked, 16, SETUP_STR_MASKED | SETUP_STR_TERMINATED);
  EXPECT_STREQ(masked, "new");
  char site[4];
  // A field of four characters holds three and the terminator, so the last character typed is
  // dropped.
  setupFldStringGet("WSA1", site, 4, SETUP_STR_TERMINATED);
  EXPECT_STREQ(site, "WSA");
  const setupOption t[] = {{"A", 7}, {"B", 9}};
  // An index below or beyond the table gives the value of the first entry instead of reading
  // outside it.
  EXPECT_EQ(setupFldOptionValue(-1, t, 2), 7);
  EXPECT_EQ(setupFldOptionValue(2, t, 2), 7);
  EXPECT_EQ(setupFldOptionValue(1, t, 2), 9);
  // Bounds lines of a scaled row and of a masked string without terminator.
  setupFldRangeError("Wavelength", 532, 100, 20000, 100, "%.2f cm");
  // The newest line is the last one. Value and limits are divided by the scale of 100, so 532 is
  // shown as 5.32 and the limits as 1.00 and 200.00.
  EXPECT_EQ(std::string(setupBoundsLine(setupBoundsLineCount() - 1)),
            "Wavelength:  5.32 cm   (range 1.00 cm to 200.00 cm)");
}

} // namespace
