// tspeek on archive files written in the test's tree: exact text of the
// pulse information, pulse lines, samples, summary and statistics.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive_name.h"
#include "datatypes.h"
#include "pulse_text.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

// The pulse information shared by the tests that write a file. p{} zeroes what is not set here,
// which is why the verbose text expects playback version 0.
zel8PulseInfo file_info() {
  zel8PulseInfo p{};
  p.iVersion = 2;
  p.iMajorMode = 3;
  p.iPolarization = 0;
  p.iPhaseModSeq = 1;
  p.taskID.iSweep = 4;
  p.taskID.iAuxNum = 9;
  p.taskID.iScanType = 2;
  strcpy(p.taskID.sTaskName, "SURV");
  // The control byte tests two treatments of one name: the Site line shows it as a dot,
  // "Hill.top", while the suggested file name leaves it out, "Hilltop".
  strcpy(p.sSiteName, "Hill\x01top");
  p.iAqMode = 5;
  // Printed one higher, as "x2".
  p.iUnfoldMode = 1;
  p.iPWidthCode = 2;
  p.fPWidthUSec = 0.8f;
  p.fDBzCalib = -30.25f;
  p.iSampleSize = 32;
  p.iMeanAngleSync = 0xC000;   // -90 degrees
  p.iFlags = 1;
  // At 36 MHz a PRT of 36000 counts is 1000 usec, which keeps the expected times round.
  p.fSyClkMHz = 36.f;
  p.fWavelengthCM = 5.5f;
  // Added to every sample power, so this value is part of the 4.0 and 7.0 dBm expected below.
  p.fSaturationDBM = 10.f;
  p.fRangeMaskRes = 100.f;
  p.iRangeMask[0] = 0x0006;    // bins 1 and 2
  p.iRangeMask[1] = 0x0001;    // bin 16
  p.fNoiseDBm[0] = -110.f;
  p.fNoiseDBm[1] = -111.5f;
  p.fNoiseStdvDB[0] = 0.25f;
  p.fNoiseStdvDB[1] = 0.5f;
  p.fNoiseRangeKM = 120.f;
  p.fNoisePRFHz = 250.f;
  p.iGparmLatchSts[0] = 0x10;
  p.iGparmLatchSts[1] = 0xab;
  // Each status word holds its own index, so a wrong order would show in the expected line.
  for (int i = 0; i < 6; ++i) p.iGparmImmedSts[i] = static_cast<uint16_t>(i);
  p.iGparmDiagBits[0] = 0xff;
  p.iGparmDiagBits[1] = 0x100;
  strcpy(p.sVersionString, "8.09.3");
  return p;
}

struct FilePulse {
  zel8PulseHdr hdr;
  std::vector<float> iq;   // channel 0 then channel 1, I and Q per bin
};

// Makes pulse k of a series: each is one second and about one degree of azimuth after the one
// before, so the azimuth speed comes to 1.00 deg/sec. Two calls with the same k give identical
// pulses.
FilePulse file_pulse(int k, int bins, int channels) {
  FilePulse f{};
  f.hdr.iTimeUTC = 1700000000u + static_cast<uint32_t>(k);   // 2023-11-14 22:13:20 UTC
  // A single digit, so the expected ".007" also checks the leading zeros of the milliseconds.
  f.hdr.iMSecUTC = 7;
  f.hdr.iAz = static_cast<uint16_t>(16384 + 182 * k);          // 90 degrees, then about 1 degree a pulse
  f.hdr.iEl = 182;
  // Even pulses have 36000 counts (1000 usec) and odd ones 39600 (1100 usec), so two neighbouring
  // pulses already give different minimum and maximum PRTs.
  f.hdr.iNextPRT = 36000u + static_cast<uint32_t>(3600 * (k % 2));
  f.hdr.iNumVecs = f.hdr.iMaxVecs = static_cast<int16_t>(bins);
  f.hdr.iVIQPerBin = static_cast<uint8_t>(channels);
  // Channels form the outer loop because the file stores all bins of channel 0 before those of
  // channel 1.
  for (int c = 0; c < channels; ++c)
    for (int j = 0; j < bins; ++j) {
      // Bin 1 is zero on both channels to bring out the starred item and the statistics of an
      // empty bin.
      f.iq.push_back(j == 1 ? 0.f : 0.5f);
      // Q is 0 on channel 0 and 0.5 on channel 1, giving phases of 0 and 45 degrees, so mixed-up
      // channels would be seen.
      f.iq.push_back(j == 1 ? 0.f : 0.5f * static_cast<float>(c));
    }
  return f;
}

// Tests write an archive with write_file, run the tool on it with peek and compare its exit code
// and its two output streams. The files live under the root of the fixture's tree.
class Tspeek : public taltest::TreeTest {
protected:
  // Writes an archive file; returns its path.
  std::string write_file(const std::string &name, const zel8PulseInfo &info, const std::vector<FilePulse> &pulses,
                         const std::string &tail = "") {
    std::string path = tree.root + "/" + name;
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    // The order is the one the tool walks: the information block once, then each header directly
    // followed by its own samples.
    AsciiFromPulseInfo(&info, fd);
    for (const FilePulse &p : pulses) {
      AsciiFromPulseHdr(&p.hdr, fd);
      // One 16-bit code for each float, so a bin takes 4 bytes: three bins on two channels are 24
      // bytes.
      std::vector<uint16_t> codes(p.iq.size());
      packFloat16(codes.data(), p.iq.data(), static_cast<int>(codes.size()), 1);
      EXPECT_EQ(write(fd, codes.data(), codes.size() * 2), static_cast<ssize_t>(codes.size() * 2));
    }
    // The tail goes in as it is behind the last pulse, for a damaged end. An empty tail writes
    // nothing and the check compares 0 with 0.
    EXPECT_EQ(write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
    close(fd);
    return path;
  }
  // The run is given the time bound kEventBoundMs.
  taltest::ToolRun peek(std::vector<std::string> args) { return taltest::tool_run(&tree, "tspeek", args, taltest::kEventBoundMs); }
  // Uses the same sTsFileName as the tool. A file stored under this name must bring no suggestion,
  // and one under another name must bring exactly this text.
  static std::string file_name(const zel8PulseInfo &info, const FilePulse &p) {
    char n[TS_FILE_NAME_BYTES];
    sTsFileName(&info, &p.hdr, n, sizeof n);
    return n;
  }
};

// The two argument errors are expected on stdout and the option list on stderr, all with exit code
// 1.
TEST_F(Tspeek, OptionErrors) {
  taltest::ToolRun r = peek({"-count:3"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "tspeek requires a pathname arg.\n");
  // The file need not exist: the clash of the flags is found before anything is opened.
  r = peek({"-v", "-q", "file"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "Sorry, cannot specify both the -verbose and -quiet flags.\n");
  r = peek({"-?"});
  EXPECT_EQ(r.code(), 1);
  // 44 characters are the first line of the list with its newline; the check below finds the last
  // line, so the list is printed to its end.
  EXPECT_EQ(r.err.substr(0, 44), "Options: -count:N     (only print N pulses)\n");
  EXPECT_NE(r.err.find("         (all other arguments ignored)\n"), std::string::npos);
}

// Compares the whole verbose output, so a changed label, width or order of lines fails here.
TEST_F(Tspeek, OnePulseVerboseIsExact) {
  zel8PulseInfo info = file_info();
  FilePulse p = file_pulse(0, 3, 1);
  // Bit 1 of the value 3 gives the star at the end of the expected pulse line.
  p.hdr.iFlags = 3;
  p.hdr.iSysTime = 72;
  // 36 counts are exactly 1 usec, the edge at which the frequency is the fixed 1000000.00 Hz.
  p.hdr.iPrevPRT = 36;
  p.hdr.iSeqNum = 42;
  p.hdr.iTxPhase = 0x4000;
  p.hdr.RX[0].fBurstMag = 0.5f;
  // Half a turn in the signed angle form, expected as 180.0 and not as -180.0.
  p.hdr.RX[1].iBurstArg = 0x8000;
  // Taken after the header fields are set and used as the file's own name, so the expected text
  // has no suggestion line.
  std::string name = file_name(info, p);
  std::string path = write_file(name, info, {p});
  // The block sizes are measured by writing both blocks to memory instead of being fixed here. The
  // tool must report having read just as many bytes. The returned buffers belong to the caller and
  // are freed at once.
  int infoLen = 0, hdrLen = 0;
  free(sPulseInfoToAscii(&info, &infoLen));
  free(sPulseHdrToAscii(&p.hdr, &hdrLen));
  taltest::ToolRun r = peek({"-v", path});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  std::string want = "Pulse Info size: " + std::to_string(infoLen) +
                     "\n"
                     "==============TS Pulse Info==============\n"
                     "                 Site: 'Hill.top'\n"
                     "              Version: 2 8.09.3\n"
                     "           Major Mode: 3 (DRAV)\n"
                     "         Polarization: 0 (H)\n"
                     "   Phase mod sequence: 1 (Random)\n"
                     "     Acquisition Mode: 5\n"
                     "        Dual-PRF Mode: x2\n"
                     "            Task Name: 'SURV'\n"
                     "         Sweep Number: 4\n"
                     "           AUX Number: 9\n"
                     "        Scan Geometry: 2\n"
                     "          Pulse width: 2 (0.80usec)\n"
                     "                 dBz0: -30.25 dBZ\n"
                     "          Sample Size: 32 pulses\n"
                     "      Mean Resolution: -90.00 degrees\n"
                     "                Flags: SYNC\n"
                     "     Playback Version: 0\n"
                     "     IFD System Clock: 36.0000 MHz\n"
                     "           Wavelength: 5.50 cm\n"
                     "       A/D Saturation: 10.00 dBm\n"
                     "Range Mask Resolution: 100.00 meters\n"
                     "      Range Bin Count: 3\n"
                     "       Range Bin Span: 0.100 to 1.600 km\n"
                     "    Average Range Res: 750.00 meters\n"
                     "   ------Channel 0 Noise values------\n"
                     "                Noise: -110.00 dBm\n"
                     "            Noise STD: 0.2500\n"
                     "   ------Channel 1 Noise values------\n"
                     "                Noise: -111.50 dBm\n"
                     "            Noise STD: 0.5000\n"
                     "  Last Noise taken at: 120.00 km 250.0 Hz\n"
                     " GPARM Latched Status: 0x10 0xab\n"
                     "     Immediate Status: 0x0 0x1 0x2 0x3 0x4 0x5\n"
                     "    GPARM Diagnostics: 0xff 0x100\n"
                     "Pulse Hdr size: " +
                     std::to_string(hdrLen) +
                     "\n"
                     "============== TS Pulse Hdr ==============\n"
                     "              Version: 0\n"
                     "                Flags: 0x3\n"
                     "          Binary Time: 0 ms\n"
                     "             Sys Time:   2.000 usec\n"
                     "         Previous PRT:   1.000 usec (1000000.00 Hz)\n"
                     "             Next PRT: 1000.000 usec (1000.00 Hz)\n"
                     "Pulse Sequence Number: 42\n"
                     "      Aquisition Mode: 0\n"
                     "    Polarization Bits: 0\n"
                     "       Transmit Phase: 90.0 deg\n"
                     " Number of TS samples: 3\n"
                     "       Max TS samples: 3\n"
                     "   Number of channels: 1\n"
                     "         Trigger bank: 0\n"
                     "   Trigger sequence #: 0\n"
                     "   Permanent UIQ bits: 0x0,0x0\n"
                     "    One-Shot UIQ bits: 0x0,0x0\n"
                     "     Burst Magnitudes: 0.5000, 0.0000\n"
                     "   Burst Phase Change:    0.0,  180.0 (deg)\n"
                     "Pulse #1 at: 22:13:20.007 14 NOV 2023 UTC, Az:90.00, El:1.00 *\n";
  // The text ends with the pulse line, since a single pulse gets no summary.
  EXPECT_EQ(r.out, want);
}

TEST_F(Tspeek, SkipCountAndSuggestedName) {
  zel8PulseInfo info = file_info();
  std::vector<FilePulse> ps;
  // Twenty pulses leave some behind the window: skipping 10 and printing 5 must stop at pulse 15
  // with five more unread.
  for (int k = 0; k < 20; ++k) ps.push_back(file_pulse(k, 4, 1));
  std::string path = write_file("other", info, ps);
  taltest::ToolRun r = peek({"-skip:10", "-count:5", path});
  EXPECT_EQ(r.code(), 0);
  std::string name = file_name(info, ps[0]);
  // The time in the name is that of pulse 1, 22:13:20, although the first ten pulses are skipped.
  EXPECT_EQ(name, "Hilltop.20231114.221320.007.SURV.4.H.2");
  std::vector<std::string> lines;
  for (size_t i = 0, j; (j = r.out.find('\n', i)) != std::string::npos; i = j + 1) lines.push_back(r.out.substr(i, j - i));
  // Two lines for the site and the suggestion, five pulse lines and four of summary. The assertion
  // has to hold before the lines are indexed.
  ASSERT_EQ(lines.size(), 2u + 5u + 4u) << r.out;
  EXPECT_EQ(lines[0], "Site: Hill.top");
  EXPECT_EQ(lines[1], "Suggested file name: " + name);
  // Numbers go on from the place in the file, so the first line printed is pulse 11.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(lines[2 + k].substr(0, 10), "Pulse #" + std::to_string(11 + k) + " ");
  // Pulse 11 has k = 10: ten seconds later, and 18204 of 65536 of a turn, which rounds to 100.00
  // degrees. It ends in two blanks because the star's place is empty.
  EXPECT_EQ(lines[2], "Pulse #11 at: 22:13:30.007 14 NOV 2023 UTC, Az:100.00, El:1.00  ");
  // The printed pulses have k from 10 to 14, both even and odd, so both PRTs take part.
  EXPECT_EQ(lines[7], "             Minimum PRT: 1000.000 usec (1000.00 Hz)");
  EXPECT_EQ(lines[8], "             Maximum PRT: 1100.000 usec (909.09 Hz)");
  EXPECT_EQ(lines[9], " Average Elevation Angle: 1.00 deg");
  EXPECT_EQ(lines[10], "   Average Azimuth Speed: 1.00 deg/sec");
  // Under its own name: no suggestion; one pulse: no summary.
  path = write_file(name, info, {ps[0]});
  r = peek({path});
  EXPECT_EQ(r.out, "Site: Hill.top\nPulse #1 at: 22:13:20.007 14 NOV 2023 UTC, Az:90.00, El:1.00  \n");
}

TEST_F(Tspeek, SampleWindowsAndLineLength) {
  zel8PulseInfo info = file_info();
  // Bins 0 to 99, so the starts at 98 and 200 lie just inside and well beyond the end.
  FilePulse p = file_pulse(0, 100, 1);
  std::string path = write_file("w", info, {p});
  struct Case {
    std::vector<std::string> args;
    std::string samples;
  };
  // 0.5 + 0j: 10 log10(0.25) + 10 = 3.98 dBm, phase 0; bin 1 is zero.
  const std::string item = " (  4.0,  0)";
  // In turn: a plain window; a start without an end, which runs to the last bin; a start beyond
  // the pulse, which gives the last bin alone; a window over the zero bin; and a length of 10,
  // which is raised to 30. There two items reach column 29, so bin 2 opens a second line.
  const Case cases[] = {
      {{"-d", "-q", "-range:5:9"}, "   5:" + item + item + item + item + item + "\n"},
      {{"-d", "-q", "-range:98"}, "  98:" + item + item + "\n"},
      {{"-d", "-q", "-range:200"}, "  99:" + item + "\n"},
      {{"-d", "-q", "-range:0:3"}, "   0:" + item + " ( **.*,***)" + item + item + "\n"},
      {{"-d", "-q", "-range:0:3", "-length:10"}, "   0:" + item + " ( **.*,***)\n   2:" + item + item + "\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(path);
    taltest::ToolRun r = peek(args);
    EXPECT_EQ(r.code(), 0);
    // -q removes the pulse line but neither the site nor the suggested name. With one pulse no
    // summary or statistics follow the samples. The range argument names the failing case.
    EXPECT_EQ(r.out, "Site: Hill.top\nSuggested file name: " + file_name(info, p) + "\n" + c.samples) << c.args[2];
  }
}

TEST_F(Tspeek, StatisticsOfIdenticalPulses) {
  zel8PulseInfo info = file_info();
  // Both pulses have k = 0 and so the same time, azimuth and samples. That gives a ratio of 1 in
  // the filled bins and a time span of 0, for which the speed must print as 0.00.
  std::vector<FilePulse> ps = {file_pulse(0, 3, 2), file_pulse(0, 3, 2)};
  std::string path = write_file(file_name(info, ps[0]), info, ps);
  taltest::ToolRun r = peek({"-d", "-q", "-length:200", path});
  EXPECT_EQ(r.code(), 0);
  std::string ch0 = "   0: (  4.0,  0) ( **.*,***) (  4.0,  0)\n";
  // Channel 1 has I = Q = 0.5: power 0.5 is -3.0 dB, plus 10 dBm gives 7.0, at 45 degrees.
  std::string ch1 = "   0: (  7.0, 45) ( **.*,***) (  7.0, 45)\n";
  // Bins 0 and 2 have ratio 1: no phase spread, and stars for dBc because 1 - 1 has no logarithm.
  // The empty bin 1 has ratio 0, hence 90 degrees and 0.0 dBc.
  std::string stats = " SQI:  1.0000000   0.0000000   1.0000000 \n"
                      " Deg:   0.000000   90.000000    0.000000 \n"
                      " dBc:     **.*         0.0        **.*   \n";
  // Samples come pulse by pulse with both channels each time, then the summary, then the three
  // statistics lines for each channel. These are equal for the two channels, as the ratio does not
  // depend on level or phase.
  std::string want = "Site: Hill.top\n" + ch0 + ch1 + ch0 + ch1 +
                     "             Minimum PRT: 1000.000 usec (1000.00 Hz)\n"
                     "             Maximum PRT: 1000.000 usec (1000.00 Hz)\n"
                     " Average Elevation Angle: 1.00 deg\n"
                     "   Average Azimuth Speed: 0.00 deg/sec\n" +
                     stats + stats;
  EXPECT_EQ(r.out, want);
}

TEST_F(Tspeek, BadHeaderEndsTheWalkAfterWhatCameBefore) {
  zel8PulseInfo info = file_info();
  std::vector<FilePulse> ps = {file_pulse(0, 4, 1), file_pulse(1, 4, 1)};
  // The tail starts a third header but breaks off before its end, so the tool has two good pulses
  // and then a parse error.
  std::string path = write_file(file_name(info, ps[0]), info, ps, "zel8PulseHdr start\niVersion=2\n");
  taltest::ToolRun r = peek({"-q", path});
  // The error sets the exit code, yet the summary of the two good pulses must still be printed.
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "Error parsing pulse hdr #3.\n");
  EXPECT_NE(r.out.find("Average Azimuth Speed"), std::string::npos);
  // A bad pulse information block ends at once.
  path = write_file("bad", info, {}, "");
  // O_TRUNC throws away the valid block that write_file stored, leaving only the start line
  // written next.
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_EQ(write(fd, "zel8PulseInfo start\n", 20), 20);
  close(fd);
  r = peek({path});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "Error parsing pulse info structure\n");
  // Nothing may reach stdout, not even the site, when the information block fails.
  EXPECT_EQ(r.out, "");
  // A file cut inside the data of its last pulse.
  ps.resize(1);
  path = write_file("cut", info, ps);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The pulse has 4 bins of 4 bytes on one channel, 16 in all. Cutting 6 leaves the 10 bytes that
  // the message must report.
  ASSERT_EQ(truncate(path.c_str(), st.st_size - 6), 0);
  r = peek({"-d", "-q", path});
  EXPECT_NE(r.out.find("Sorry, Only 10 bytes left, expected 16\n"), std::string::npos) << r.out;
}

} // namespace
