// Text blocks of the pulse records: exact output, even lengths, round
// trips, out-of-order and malformed lines, truncation.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pulse_text.h"
#include "taltest/tree.h"

namespace {

// Checks the text form of the two pulse records by formatting sample records, comparing the text
// byte for byte and parsing it back. The sample values reach the ends of several ranges, such as
// 65535 in a 16-bit field, so that a wrong width or sign shows up. Other tests alter the text by
// reordering, damaging or cutting it before the parse. A good parse returns the bytes used, a
// failed one 0. The last test writes both blocks to a real file.
zel8PulseInfo sample_info() {
  zel8PulseInfo p{};
  p.iVersion = 2;
  p.iMajorMode = 1;
  p.iPolarization = 3;
  p.iPhaseModSeq = 2;
  p.taskID.iSweep = 7;
  p.taskID.iAuxNum = 65535;
  p.taskID.iScanType = 4;
  strcpy(p.taskID.sTaskName, "SURV_A");
  strcpy(p.sSiteName, "Hilltop");
  p.iAqMode = 12;
  p.iUnfoldMode = 2;
  p.iPWidthCode = 1;
  p.fPWidthUSec = 0.8f;
  p.fDBzCalib = -32.5f;
  p.iSampleSize = 64;
  p.iMeanAngleSync = 182;
  p.iFlags = 4000000000u;
  p.iPlaybackVersion = 3;
  p.fSyClkMHz = 35.9751f;
  p.fWavelengthCM = 5.33f;
  p.fSaturationDBM = 6.5f;
  p.fRangeMaskRes = 125.f;
  p.iRangeMask[0] = 0xFFFF;
  p.iRangeMask[3] = 0x8001;
  p.fNoiseDBm[0] = -110.25f;
  p.fNoiseDBm[1] = -111.5f;
  p.fNoiseStdvDB[0] = 0.5f;
  p.fNoiseStdvDB[1] = 0.75f;
  p.fNoiseRangeKM = 140.f;
  p.fNoisePRFHz = 250.f;
  p.iGparmLatchSts[0] = 1;
  p.iGparmLatchSts[1] = 2;
  for (int i = 0; i < 6; ++i) p.iGparmImmedSts[i] = static_cast<uint16_t>(100 + i);
  for (int i = 0; i < 4; ++i) p.iGparmDiagBits[i] = static_cast<uint16_t>(60000 + i);
  strcpy(p.sVersionString, "8.09.3");
  return p;
}

// Holds values that a wrong conversion would change: -1 in the signed iNumVecs, 4294967295 in
// iSysTime and in uiqPerm[1], and 0x8000 as a burst argument, which must print as 32768 and not as
// a negative number.
zel8PulseHdr sample_hdr() {
  zel8PulseHdr h{};
  h.iVersion = 0;
  h.iFlags = 3;
  h.iMSecUTC = 999;
  h.iTimeUTC = 1700000000u;
  h.iBtimeAPI = 123456u;
  h.iSysTime = 4294967295u;
  h.iPrevPRT = 35975;
  h.iNextPRT = 35976;
  h.iSeqNum = 77;
  h.iAqMode = 12;
  h.iPolarBits = 1;
  h.iTxPhase = 40000;
  h.iAz = 16384;
  h.iEl = 65000;
  h.iNumVecs = -1;
  h.iMaxVecs = 3073;
  h.iVIQPerBin = 2;
  h.iTgBank = 5;
  h.iTgWave = 0xFFFF;
  h.uiqPerm[0] = 1;
  h.uiqPerm[1] = 0xFFFFFFFFu;
  h.uiqOnce[0] = 2;
  h.uiqOnce[1] = 3;
  h.RX[0].fBurstMag = 0.125f;
  h.RX[0].iBurstArg = 0x8000;
  h.RX[1].fBurstMag = 1.5f;
  h.RX[1].iBurstArg = 12;
  return h;
}

// The formatter hands over an allocated buffer that the caller must free, so the text is copied
// first. Comparing with strlen shows that the reported length leaves out the terminator and that
// no zero byte sits inside the text.
std::string info_text(const zel8PulseInfo &p) {
  int n = 0;
  char *t = sPulseInfoToAscii(&p, &n);
  EXPECT_NE(t, nullptr);
  std::string s(t, static_cast<size_t>(n));
  EXPECT_EQ(strlen(t), static_cast<size_t>(n));
  free(t);
  return s;
}

std::string hdr_text(const zel8PulseHdr &h) {
  int n = 0;
  char *t = sPulseHdrToAscii(&h, &n);
  EXPECT_NE(t, nullptr);
  std::string s(t, static_cast<size_t>(n));
  free(t);
  return s;
}

// Only the fields that the text carries (the others are zero after a parse).
zel8PulseHdr text_part(zel8PulseHdr h) {
  zel8PulseHdr c{};
  memcpy(&c, &h, 32);
  // Bytes 32 to 47 are left out and stay zero; this copy takes bytes 48 to 75. The RX members are
  // copied by name, because only two of them are in the text.
  memcpy(reinterpret_cast<char *>(&c) + 48, reinterpret_cast<char *>(&h) + 48, 28);
  c.RX[0].fBurstMag = h.RX[0].fBurstMag;
  c.RX[0].iBurstArg = h.RX[0].iBurstArg;
  c.RX[1].fBurstMag = h.RX[1].fBurstMag;
  c.RX[1].iBurstArg = h.RX[1].iBurstArg;
  return c;
}

TEST(PulseText, HeaderTextIsExact) {
  std::string want =
      "zel8PulseHdr start\n"
      "iVersion=0\niFlags=3\niMSecUTC=999\niTimeUTC=1700000000\niBtimeAPI=123456\n"
      "iSysTime=4294967295\niPrevPRT=35975\niNextPRT=35976\niSeqNum=77\niAqMode=12\n"
      "iPolarBits=1\niTxPhase=40000\niAz=16384\niEl=65000\niNumVecs=-1\niMaxVecs=3073\n"
      "iVIQPerBin=2\niTgBank=5\niTgWave=65535\nuiqPerm.iLong=1 4294967295\nuiqOnce.iLong=2 3\n"
      "RX[0].fBurstMag=0.125\nRX[0].iBurstArg=32768\nRX[1].fBurstMag=1.5\nRX[1].iBurstArg=12\n"
      "zel8PulseHdr end";
  // The block must have an even length and end in LF. An odd text gets just the LF, an even one a
  // blank as well: 101 becomes 102, and 100 also becomes 102.
  want += (want.size() % 2) ? "\n" : " \n";
  EXPECT_EQ(hdr_text(sample_hdr()), want);
  EXPECT_EQ(want.size() % 2, 0u);
}

TEST(PulseText, InfoTextIsExact) {
  // Numbers appear in short form, 0.8 and not 0.800000. The range mask stops at its last word that
  // is not zero: word 3 holds 0x8001, so four numbers are printed, ending in 32769.
  std::string want =
      "zel8PulseInfo start\n"
      "iVersion=2\niMajorMode=1\niPolarization=3\niPhaseModSeq=2\ntaskID.iSweep=7\n"
      "taskID.iAuxNum=65535\ntaskID.iScanType=4\ntaskID.sTaskName=SURV_A\nsSiteName=Hilltop\n"
      "iAqMode=12\niUnfoldMode=2\niPWidthCode=1\nfPWidthUSec=0.8\nfDBzCalib=-32.5\niSampleSize=64\n"
      "iMeanAngleSync=182\niFlags=4000000000\niPlaybackVersion=3\nfSyClkMHz=35.9751\n"
      "fWavelengthCM=5.33\nfSaturationDBM=6.5\nfRangeMaskRes=125\niRangeMask=65535 0 0 32769\n"
      "fNoiseDBm=-110.25 -111.5\nfNoiseStdvDB=0.5 0.75\nfNoiseRangeKM=140\nfNoisePRFHz=250\n"
      "iGparmLatchSts=1 2\niGparmImmedSts=100 101 102 103 104 105\n"
      "iGparmDiagBits=60000 60001 60002 60003\nsVersionString=8.09.3\nzel8PulseInfo end";
  want += (want.size() % 2) ? "\n" : " \n";
  EXPECT_EQ(info_text(sample_info()), want);
}

TEST(PulseText, RoundTripsKeepEveryCarriedField) {
  zel8PulseInfo p = sample_info();
  std::string t = info_text(p);
  zel8PulseInfo back;
  // Filled with a pattern, not zeros, so the whole-record comparison also proves that the parser
  // sets or clears every byte.
  memset(&back, 0x5A, sizeof back);
  EXPECT_EQ(iPulseInfoFromAscii(&back, t.data(), t.size()), static_cast<int>(t.size()));
  EXPECT_EQ(memcmp(&back, &p, sizeof p), 0);

  zel8PulseHdr h = sample_hdr();
  h.RX[0].iDataOffset = 1234;   // not carried by the text
  h.reserved1[3] = 9;
  std::string u = hdr_text(h);
  zel8PulseHdr hb;
  memset(&hb, 0x5A, sizeof hb);
  EXPECT_EQ(iPulseHdrFromAscii(&hb, u.data(), u.size()), static_cast<int>(u.size()));
  // iDataOffset and reserved1 were set above, but the parsed record must have zeros there, so the
  // comparison is with the reduced copy.
  zel8PulseHdr want = text_part(h);
  EXPECT_EQ(memcmp(&hb, &want, sizeof want), 0);
  EXPECT_EQ(hb.iNumVecs, -1);
  EXPECT_EQ(hb.iTgWave, 0xFFFF);
}

TEST(PulseText, RangeMaskLengths) {
  zel8PulseInfo p{};
  std::string t = info_text(p);
  // An empty mask still prints one word, so the line always has a value.
  EXPECT_NE(t.find("\niRangeMask=0\n"), std::string::npos);
  p.iRangeMask[0] = 5;
  EXPECT_NE(info_text(p).find("\niRangeMask=5\n"), std::string::npos);
  p.iRangeMask[511] = 1;
  t = info_text(p);
  size_t a = t.find("iRangeMask=");
  std::string line = t.substr(a, t.find('\n', a) - a);
  // With the last word set, all 512 words are printed, with 511 blanks between them.
  EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 511);
  zel8PulseInfo back{};
  ASSERT_GT(iPulseInfoFromAscii(&back, t.data(), t.size()), 0);
  EXPECT_EQ(back.iRangeMask[511], 1);
  EXPECT_EQ(back.iRangeMask[0], 5);
}

TEST(PulseText, EveryLengthIsEven) {
  zel8PulseHdr h{};
  for (uint32_t s = 0; s < 40; ++s) {
    // Values run from 0 to 1443, one to four digits, so both kinds of padding occur.
    h.iSeqNum = s * 37;   // lengths differ by one now and then
    h.iAz = static_cast<uint16_t>(s * 1000);
    std::string t = hdr_text(h);
    EXPECT_EQ(t.size() % 2, 0u);
    EXPECT_EQ(t.back(), '\n');
  }
}

TEST(PulseText, ReverseOrderAndUnknownLinesParseTheSame) {
  zel8PulseInfo p = sample_info();
  std::string t = info_text(p);
  std::vector<std::string> lines;
  size_t start = strlen("zel8PulseInfo start\n");
  size_t end = t.find("zel8PulseInfo end");
  for (size_t i = start; i < end;) {
    // Each piece keeps its LF, so the lines can be joined again in any order.
    size_t j = t.find('\n', i) + 1;
    lines.push_back(t.substr(i, j - i));
    i = j;
  }
  std::string r = "zel8PulseInfo start\n";
  // An unknown name, an empty line and a value that is no number must not stop the parse. The real
  // iFlags line follows later and still takes effect.
  r += "bogus=1\n\niFlags=abc\n";
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) r += *it;
  r += "zel8PulseInfo end\n";
  // Bytes behind the end line do not belong to the block, so the result is three less than the
  // size. In a recorded file the samples begin at this place.
  r += "\x01\x02\x03";
  zel8PulseInfo back{};
  EXPECT_EQ(iPulseInfoFromAscii(&back, r.data(), r.size()), static_cast<int>(r.size() - 3));
  EXPECT_EQ(memcmp(&back, &p, sizeof p), 0);
}

TEST(PulseText, ParseCases) {
  struct Case {
    const char *body;
    bool ok;
    float clk;
    uint32_t flags;
    const char *site;
  };
  // Both clock names fill fSyClkMHz and the later line wins, giving 20 or 10 by order. Blanks
  // before a number are skipped and reading stops at the first other character, so "  42xyz" gives
  // 42, while abc leaves the 0. A site name of 20 letters is cut to 16.
  const Case cases[] = {
      {"fAqClkMHz=10\nfSyClkMHz=20\n", true, 20.f, 0, ""},
      {"fSyClkMHz=20\nfAqClkMHz=10\n", true, 10.f, 0, ""},
      {"iFlags=abc\n", true, 0.f, 0, ""},
      {"iFlags=  42xyz\n", true, 0.f, 42, ""},
      {"sSiteName=ABCDEFGHIJKLMNOPQRST\n", true, 0.f, 0, "ABCDEFGHIJKLMNOP"},
      {"sSiteName=\n", true, 0.f, 0, ""},
      {"iVersion=2\n", false, 0.f, 0, ""},   // no end line
  };
  for (const Case &c : cases) {
    std::string t = std::string("zel8PulseInfo start\n") + c.body;
    if (c.ok) t += "zel8PulseInfo end\n";
    zel8PulseInfo p{};
    int n = iPulseInfoFromAscii(&p, t.data(), t.size());
    EXPECT_EQ(n, c.ok ? static_cast<int>(t.size()) : 0) << c.body;
    // After a failed parse only the return value is checked, not the record.
    if (!c.ok) continue;
    EXPECT_EQ(p.fSyClkMHz, c.clk) << c.body;
    EXPECT_EQ(p.iFlags, c.flags) << c.body;
    EXPECT_STREQ(p.sSiteName, c.site) << c.body;
  }
}

TEST(PulseText, BadStartOrTruncationGivesZero) {
  zel8PulseHdr h = sample_hdr();
  std::string t = hdr_text(h);
  zel8PulseHdr b{};
  EXPECT_EQ(iPulseHdrFromAscii(&b, t.data(), t.size() - 1), 0);   // end line without its LF
  EXPECT_EQ(iPulseHdrFromAscii(&b, t.data(), 40), 0);
  // The start line has 19 characters with its LF. It is replaced by one with two blanks, which
  // shows that the match is exact.
  std::string bad = "zel8PulseHdr  start\n" + t.substr(19);
  EXPECT_EQ(iPulseHdrFromAscii(&b, bad.data(), bad.size()), 0);
  // Ten bytes end inside the start line itself, while the 40 above end among the fields.
  EXPECT_EQ(iPulseHdrFromAscii(&b, t.data(), 10), 0);
  zel8PulseInfo p{};
  EXPECT_EQ(iPulseInfoFromAscii(&p, t.data(), t.size()), 0);   // a header is no info block
}

class PulseTextFile : public taltest::TreeTest {};

TEST_F(PulseTextFile, FileWritersWriteTheBlock) {
  std::string path = tree.root + "/blocks";
  int fd = open(path.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  zel8PulseInfo p = sample_info();
  zel8PulseHdr h = sample_hdr();
  int a = AsciiFromPulseInfo(&p, fd);
  int b = AsciiFromPulseHdr(&h, fd);
  // Both writers return the bytes written, so their sum must be the file size.
  EXPECT_EQ(lseek(fd, 0, SEEK_END), a + b);
  EXPECT_EQ(static_cast<size_t>(a), info_text(p).size());
  close(fd);
}

} // namespace
