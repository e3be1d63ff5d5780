// Archive file names built from a recording and parsed into inventory
// entries; the walk of a written archive file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "archive_file.h"
#include "archive_name.h"
#include "datatypes.h"
#include "pulse_text.h"
#include "taltest/tree.h"

namespace {

// Checks archive file names in both directions and walks a written pulse file. Pulse infos built
// here go through sTsFileName and iTsRangeKm, while literal names go through
// iInventoryEntryFromName. The last test writes one info block and three pulses, maps the file and
// reads them back in the same order, carrying the read position from call to call.
zel8PulseInfo info_of(const char *site, const char *task, int pol) {
  zel8PulseInfo p{};
  memcpy(p.sSiteName, site, strnlen(site, 16));
  memcpy(p.taskID.sTaskName, task, strnlen(task, 16));
  p.iPolarization = static_cast<uint8_t>(pol);
  p.taskID.iSweep = 3;
  p.fRangeMaskRes = 250.f;
  return p;
}

TEST(ArchiveName, BuiltNames) {
  zel8PulseHdr h{};
  h.iTimeUTC = 1700000000u;   // 2023-11-14 22:13:20 UTC
  h.iMSecUTC = 7;
  h.iVIQPerBin = 1;
  char name[TS_FILE_NAME_BYTES];
  // Blank, dot and slash are dropped from the site and task, because dots separate the fields of
  // the name. The empty range mask gives the final 0.
  zel8PulseInfo p = info_of("Site 1.a/b", "VOL.A", 0);
  sTsFileName(&p, &h, name, sizeof name);
  EXPECT_STREQ(name, "Site1ab.20231114.221320.007.VOLA.3.H.0");
  // A blank site and an empty task both become X, so no field of the name is left empty.
  // Polarization 1 with two channels gives V2.
  p = info_of("   ", "", 1);
  h.iVIQPerBin = 2;
  sTsFileName(&p, &h, name, sizeof name);
  EXPECT_STREQ(name, "X.20231114.221320.007.X.3.V2.0");
  // iVIQPerBin is still 2 here, yet for these polarizations no channel digit may stand before the
  // range field.
  for (int pol : {2, 3}) {
    p = info_of("S", "T", pol);
    sTsFileName(&p, &h, name, sizeof name);
    EXPECT_EQ(std::string(name).find("2.0"), std::string::npos) << name;
  }
}

TEST(ArchiveName, RangeField) {
  zel8PulseInfo p = info_of("S", "T", 0);
  EXPECT_EQ(iTsRangeKm(&p), 0);
  p.iRangeMask[10] = 1 << 3;   // bit 163
  EXPECT_EQ(iTsRangeKm(&p), 41);   // 163 x 250 m = 40.75 km
  // A lower bit added to the mask changes nothing: the highest set bit decides the range.
  p.iRangeMask[0] = 1;
  EXPECT_EQ(iTsRangeKm(&p), 41);
  zel8PulseInfo q = info_of("S", "T", 0);
  q.fRangeMaskRes = 1000.f;
  q.iRangeMask[0] = 1 << 5;
  EXPECT_EQ(iTsRangeKm(&q), 5);

  // A resolution from a damaged file: no number gives 0, the rest stays
  // within the inventory's signed 16-bit range field.
  const struct {
    float res;
    int km;
  } odd[] = {{NAN, 0},         {INFINITY, 32767}, {-INFINITY, -32768}, {1e30f, 32767},
             {-1e30f, -32768}, {1e7f, 32767},     {-1000.f, -5}};
  // Bit 5 is still the highest one set, so the range is 5 times the resolution: 1e7 m gives 50000
  // km, which is held at 32767, and -1000 m gives -5 km.
  for (const auto &c : odd) {
    q.fRangeMaskRes = c.res;
    EXPECT_EQ(iTsRangeKm(&q), c.km) << c.res;
  }
  // The file name carries the same field.
  q.fRangeMaskRes = INFINITY;
  zel8PulseHdr h{};
  char name[TS_FILE_NAME_BYTES];
  sTsFileName(&q, &h, name, sizeof name);
  // The range is the last field, so the text from the last dot on is compared.
  EXPECT_EQ(std::string(name).substr(std::string(name).rfind('.')), ".32767");
}

TEST(ArchiveName, ParsedEntries) {
  struct Case {
    std::string name;
    uint16_t flags;
  };
  const std::string good = "Site1.20231114.221320.007.VOLA.3.H2.41";
  // Several cases sit on either side of a limit: 1000 milliseconds pass and 1001 do not, 19700101
  // passes and 19691231 does not. Extra fields at the end and a doubled dot are accepted, while
  // hour 24 and range 10001 make the name foreign.
  const Case cases[] = {
      {good, 0},
      {good + ".extra", 0},
      {"Site1.20231114.221320.007.VOLA.3.H2", TS_INV_FOREIGN},
      {"Site1.19691231.221320.007.VOLA.3.H2.41", TS_INV_FOREIGN},
      {"Site1.19700101.000000.000.VOLA.3.H2.41", 0},
      {"Site1.20231114.221320.1000.VOLA.3.H2.41", 0},
      {"Site1.20231114.221320.1001.VOLA.3.H2.41", TS_INV_FOREIGN},
      {"Site1.20231114.241320.007.VOLA.3.H2.41", TS_INV_FOREIGN},
      {"Site1.20231114.221320.007.VOLA.3.H+V2.41", TS_INV_FOREIGN},
      {"Site1.20231114.221320.007.VOLA.3.H.10001", TS_INV_FOREIGN},
      {"Site1..20231114.221320.007.VOLA.3.H.41", 0},
      {".hidden", TS_INV_FOREIGN},
      {"TalvorTsVaultTitle", TS_INV_TITLE},
      {"notes.txt", TS_INV_FOREIGN},
  };
  for (const Case &c : cases) {
    TsVaultInventoryEntry e;
    // The fill pattern exposes anything the parser leaves unset; iSize must come out as 0 even for
    // foreign names.
    memset(&e, 0x77, sizeof e);
    iInventoryEntryFromName(&e, c.name.c_str());
    EXPECT_EQ(e.iFlags, c.flags) << c.name;
    EXPECT_EQ(e.iSize, 0u);
  }
  TsVaultInventoryEntry e;
  iInventoryEntryFromName(&e, good.c_str());
  EXPECT_STREQ(e.sSite, "Site1");
  EXPECT_STREQ(e.sTask, "VOLA");
  EXPECT_STREQ(e.sPolar, "H2");
  EXPECT_STREQ(e.sName, good.c_str());
  EXPECT_EQ(e.iSweep, 3);
  EXPECT_EQ(e.iRangeKm, 41);
  EXPECT_EQ(e.StartTime.iyear, 2023);
  EXPECT_EQ(e.StartTime.imon, 11);
  EXPECT_EQ(e.StartTime.iday, 14);
  // Seconds since midnight: 79200 + 780 + 20 = 80000.
  EXPECT_EQ(e.StartTime.isec, 22u * 3600 + 13 * 60 + 20);
  EXPECT_EQ(e.StartTime.imills, 7);
}

TEST(ArchiveName, LengthLimit) {
  std::string base = "S.20231114.221320.007.";
  std::string tail = ".3.H.41";
  std::string n67 = base + std::string(16, 'T') + tail;
  // The name has 45 characters so far (22 + 16 + 7), so 22 more are put in front to reach 67.
  n67.insert(0, std::string(67 - n67.size(), 'x'));   // long site: still a complete entry name
  TsVaultInventoryEntry e;
  iInventoryEntryFromName(&e, n67.c_str());
  EXPECT_NE(e.iFlags, TS_INV_TOO_LONG);
  EXPECT_EQ(strlen(e.sName), 67u);
  // One character more, 68 in all, sets the flag, and the stored name is cut back to 67.
  iInventoryEntryFromName(&e, (n67 + "1").c_str());
  EXPECT_EQ(e.iFlags, TS_INV_TOO_LONG);
  EXPECT_EQ(strlen(e.sName), 67u);
}

class ArchiveFile : public taltest::TreeTest {};

// Writes a file of pulses as the recorder does and walks it back.
TEST_F(ArchiveFile, WrittenFileWalksBackIdentically) {
  zel8PulseInfo p = info_of("Site", "Task", 0);
  p.iVersion = 2;
  std::string path = tree.root + "/rec";
  int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // The info block must come first; after it each pulse is a header block directly followed by its
  // packed samples.
  AsciiFromPulseInfo(&p, fd);
  std::vector<zel8PulseHdr> hdrs;
  std::vector<std::vector<uint16_t>> codes;
  for (int k = 0; k < 3; ++k) {
    zel8PulseHdr h{};
    h.iSeqNum = static_cast<uint32_t>(100 + k);
    h.iNumVecs = 100;
    h.iMaxVecs = 100;
    // The middle pulse has two channels, so its data is 2 * 100 * 2 = 400 codes or 800 bytes,
    // against 400 bytes for the others. The walk has to take each length from the header just
    // read.
    h.iVIQPerBin = static_cast<uint8_t>(k == 1 ? 2 : 1);
    std::vector<float> iq(static_cast<size_t>(2 * 100 * h.iVIQPerBin));
    for (size_t j = 0; j < iq.size(); ++j) iq[j] = static_cast<float>(j) * 0.5f - 3.f;
    std::vector<uint16_t> c(iq.size());
    packFloat16(c.data(), iq.data(), static_cast<int>(iq.size()), 1);
    AsciiFromPulseHdr(&h, fd);
    ASSERT_EQ(write(fd, c.data(), c.size() * 2), static_cast<ssize_t>(c.size() * 2));
    hdrs.push_back(h);
    codes.push_back(c);
  }
  struct stat st {};
  fstat(fd, &st);
  size_t size = static_cast<size_t>(st.st_size);
  auto *map = static_cast<const uint8_t *>(mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0));
  ASSERT_NE(map, MAP_FAILED);
  zel8PulseInfo back{};
  // The return value is the length of the info block, and so the position of the first pulse.
  int n = iPulseInfoFromAscii(&back, reinterpret_cast<const char *>(map), size);
  ASSERT_GT(n, 0);
  EXPECT_EQ(memcmp(&back, &p, sizeof p), 0);
  size_t pos = static_cast<size_t>(n);
  tsFilePulse fp{};
  for (size_t k = 0; k < hdrs.size(); ++k) {
    // Each call moves pos past one header and its data, so the calls must follow the order of
    // writing.
    ASSERT_EQ(iTsFileNextPulse(map, size, &pos, &fp), 1);
    EXPECT_EQ(memcmp(&fp.hdr, &hdrs[k], sizeof fp.hdr), 0);
    ASSERT_EQ(fp.dataBytes, codes[k].size() * 2);
    EXPECT_EQ(fp.dataBytes, k == 1 ? 800u : 400u);
    EXPECT_EQ(memcmp(fp.data, codes[k].data(), fp.dataBytes), 0);
  }
  // Ending exactly behind the last pulse is a normal end, reported as 0 and not as an error.
  EXPECT_EQ(iTsFileNextPulse(map, size, &pos, &fp), 0);
  // A file cut inside the last pulse's data is bad, and nothing past its end is read.
  pos = static_cast<size_t>(n);
  // Two bytes are one code. The first two pulses are still whole, so only the third call fails.
  size_t cut = size - 2;
  ASSERT_EQ(iTsFileNextPulse(map, cut, &pos, &fp), 1);
  ASSERT_EQ(iTsFileNextPulse(map, cut, &pos, &fp), 1);
  EXPECT_EQ(iTsFileNextPulse(map, cut, &pos, &fp), -1);
  // The mapping is released with its full size, not the shortened one used for the walk.
  munmap(const_cast<uint8_t *>(map), size);
  close(fd);
}

} // namespace
