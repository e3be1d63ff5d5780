// Product file names written and parsed, product directories, unique
// suffixes, task-name suffixes, site lookups and the level label.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tal/prodtype.h"
#include "tal/setup_site.h"
#include "tal/shmem.h"
#include "taltest/reports.h"

namespace {

// Folds the time of day into seconds since midnight, so 14:30:00 becomes 52200. The milliseconds
// and flags stay zero.
ymds_time at(int year, int month, int day, int h, int m, int s) {
  ymds_time t{};
  t.iyear = static_cast<uint16_t>(year);
  t.imon = static_cast<uint16_t>(month);
  t.iday = static_cast<uint16_t>(day);
  t.isec = static_cast<uint32_t>(h * 3600 + m * 60 + s);
  return t;
}

TEST(ProdFiles, NamesWritten) {
  // The expected return value is 1 when some number had to be limited to fit its two digits: month
  // 120 is written as 99, version 150 as V99 and version -3 as V00. Version 0 leaves the V part
  // out altogether.
  struct Case {
    const char *prefix;
    ymds_time time;
    int version;
    const char *name;
    int clamped;
  } cases[] = {
      {"XYZ", at(2007, 3, 15, 14, 30, 0), 0, "XYZ070315143000.", 0},
      {"XYZ", at(2007, 3, 15, 14, 30, 0), 12, "XYZ070315143000V12.", 0},
      {"XYZ", at(2007, 3, 15, 14, 30, 0), 150, "XYZ070315143000V99.", 1},
      {"XYZ", at(2007, 3, 15, 14, 30, 0), -3, "XYZ070315143000V00.", 1},
      {"XYZ", at(1999, 120, 15, 0, 0, 59), 0, "XYZ999915000059.", 1},
      {"XYZ", at(2010, 1, 200, 23, 59, 59), 0, "XYZ100199235959.", 1},
      {"AB", at(2000, 1, 1, 0, 0, 0), 0, " AB000101000000.", 0},   // right-aligned in three
      {"LONGER", at(2021, 12, 31, 1, 2, 3), 0, "LONGER211231010203.", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char buf[40];
    EXPECT_EQ(lProdFileNameVersion(buf, sizeof buf, c.prefix, &c.time, static_cast<int16_t>(c.version)), c.clamped);
    EXPECT_STREQ(buf, c.name);
    // With version 0 both writers must agree on the text and on the return value.
    if (c.version == 0) {
      EXPECT_EQ(lProdFileName(buf, sizeof buf, c.prefix, &c.time), c.clamped);
      EXPECT_STREQ(buf, c.name);
    }
  }
  // A buffer too small is never overrun.
  char small[8];
  // Claiming 6 of the 8 bytes leaves room for five characters and the terminator, so the Q at
  // index 6 must survive.
  memset(small, 'Q', sizeof small);
  const ymds_time t = at(2007, 3, 15, 14, 30, 0);
  lProdFileName(small, 6, "XYZ", &t);
  EXPECT_STREQ(small, "XYZ07");
  EXPECT_EQ(small[6], 'Q');
}

TEST(ProdFiles, NamesParsed) {
  // A result of 0 means parsed and 1 means rejected, with an empty prefix and zeros in the other
  // outputs. Two-digit years span two centuries: 99 is read as 1999 and 49 as 2049.
  struct Case {
    const char *name;
    int prefixSize;
    int result;
    const char *prefix;
    int year, month, day, sec, version;
  } cases[] = {
      {"XYZ070315143000V12.CAP00AA", 16, 0, "XYZ", 2007, 3, 15, 52200, 12},
      {"XYZ070315143000.", 16, 0, "XYZ", 2007, 3, 15, 52200, 0},
      {"XY070315143000", 16, 0, "XY", 2007, 3, 15, 52200, 0},
      {"ABC991231235959.", 16, 0, "ABC", 1999, 12, 31, 86399, 0},
      {"ABC490101000000.", 16, 0, "ABC", 2049, 1, 1, 0, 0},
      {"070315143000.", 16, 1, "", 0, 0, 0, 0, 0},       // 12 characters: no room for a prefix
      {"XYZ071315143000.", 16, 1, "", 0, 0, 0, 0, 0},    // month 13
      {"XYZ070300143000.", 16, 1, "", 0, 0, 0, 0, 0},    // day 0
      {"XYZ070315243000.", 16, 1, "", 0, 0, 0, 0, 0},    // hour 24
      {"XYZ070315146000.", 16, 1, "", 0, 0, 0, 0, 0},    // minute 60
      {"XYZ0703151430.", 16, 1, "", 0, 0, 0, 0, 0},      // too short for a prefix
      {"70315143000.", 16, 1, "", 0, 0, 0, 0, 0},        // 11 characters
      {"XYZ0703151V12.", 16, 1, "", 0, 0, 0, 0, 0},      // V form shorter than 16
      {"XYZ070315143000VAB.", 16, 1, "", 0, 0, 0, 0, 0}, // version not a number
      {"XYZ070315143000.", 3, 1, "", 0, 0, 0, 0, 0},     // prefix as long as its buffer
      {"XYZ070315143000.", 4, 0, "XYZ", 2007, 3, 15, 52200, 0},
      {"XYZ07x315143000.", 16, 1, "", 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char prefix[16];
    // The outputs start with junk so that a rejected name has to clear them; zeros left over from
    // the setup would hide a missing write.
    memset(prefix, 'Q', sizeof prefix);
    ymds_time t;
    memset(&t, 0x5A, sizeof t);
    int16_t version = 77;
    EXPECT_EQ(iProdFileNameParse(c.name, prefix, c.prefixSize, &t, &version), c.result);
    EXPECT_STREQ(prefix, c.prefix);
    EXPECT_EQ(t.iyear, c.year);
    EXPECT_EQ(t.imon, c.month);
    EXPECT_EQ(t.iday, c.day);
    EXPECT_EQ(t.isec, static_cast<uint32_t>(c.sec));
    EXPECT_EQ(version, c.version);
    // 0x5A5A is the fill pattern from above. On success the caller's milliseconds and flags
    // survive, but on failure they are zeroed with the rest.
    if (c.result == 0) EXPECT_EQ(t.imills, 0x5A5A);   // the milliseconds and flags are not touched
    else EXPECT_EQ(t.imills, 0);
  }
  // What is written parses back.
  const ymds_time t = at(2031, 7, 4, 9, 8, 7);
  char name[40], prefix[8];
  lProdFileNameVersion(name, sizeof name, "PQR", &t, 5);
  ymds_time back{};
  int16_t v = 0;
  // Stops here on failure, since the values below would mean nothing.
  ASSERT_EQ(iProdFileNameParse(name, prefix, sizeof prefix, &back, &v), 0);
  EXPECT_STREQ(prefix, "PQR");
  EXPECT_EQ(back.iyear, 2031);
  EXPECT_EQ(back.isec, t.isec);
  EXPECT_EQ(v, 5);
}

// The steps depend on their order. The variables are removed before the first lookup, because a
// directory that has been read once is kept for the life of the process. The failed lookup is not
// kept, which is why setting the variable afterwards still works.
TEST(ProdFiles, DirectoriesAreReadOnceAndAMissingOneIsAStatus) {
  taltest::reports().clear();
  tal_set_report_hook(taltest::report_hook);
  unsetenv("TAVO_PRODUCT");
  unsetenv("TAVO_PRODUCT_RAW");
  char dest[80];
  memset(dest, 'Q', sizeof dest);
  // Starts as success, so the missing status must come from the call.
  tal_status st = TAL_SUCCESS;
  EXPECT_STREQ(sProductDirectory(1, dest, &st), "");
  EXPECT_EQ(st, TAL_ENV_MISSING);
  EXPECT_STREQ(dest, "");
  ASSERT_EQ(taltest::reports().size(), 1u);
  EXPECT_NE(taltest::reports()[0].find("TAVO_PRODUCT"), std::string::npos) << taltest::reports()[0];
  // Once set it is read and kept; a later change is not seen.
  const std::string longPath = "/data/" + std::string(100, 'p');
  setenv("TAVO_PRODUCT", "/data/products", 1);
  setenv("TAVO_PRODUCT_RAW", longPath.c_str(), 1);
  EXPECT_STREQ(sProductDirectory(3, dest, &st), "/data/products");
  EXPECT_EQ(st, TAL_SUCCESS);
  EXPECT_STREQ(dest, "/data/products");
  setenv("TAVO_PRODUCT", "/elsewhere", 1);
  // The destination and the status may both be left out; the returned text is enough.
  EXPECT_STREQ(sProductDirectory(1, nullptr), "/data/products");
  // RAW (the low 16 bits decide) in its own directory, kept to 79 characters.
  EXPECT_EQ(std::string(sProductDirectory(15, dest)), longPath.substr(0, 79));
  EXPECT_EQ(std::string(sProductDirectory(65536 + 15, nullptr)), longPath.substr(0, 79));
  EXPECT_STREQ(sProductDirectory(16, nullptr), "/data/products");
  // Still the one report from the missing variable: the later lookups added none.
  EXPECT_EQ(taltest::reports().size(), 1u);
  // Takes the hook out again so that later tests do not report into this list.
  tal_set_report_hook(nullptr);
}

TEST(ProdFiles, UniqueSuffixes) {
  // The counter moves on before it is used, so a seed of 339 yields 340. The suffix is that number
  // as four base-33 digits, and digit 10 is A.
  ProdUniqueSuffixSeed(339);
  EXPECT_STREQ(sProdUniqueSuffix(3), "CAP00AA");   // 340 = 10 x 33 + 10
  // The largest four-digit value is 33 to the fourth power less 1, or 1185920. One step further
  // starts again at 0000.
  ProdUniqueSuffixSeed(1185919);
  EXPECT_STREQ(sProdUniqueSuffix(3), "CAPZZZZ");
  EXPECT_STREQ(sProdUniqueSuffix(1), "PPI0000");    // wraps
  EXPECT_STREQ(sProdUniqueSuffix(0), "XXX0001");
  ProdUniqueSuffixSeed(33 * 33 * 33 * 18 - 1);     // digit 18 is "J": no I, O or Q
  // 65537 is taken as type 1 because the low 16 bits pick the code.
  EXPECT_STREQ(sProdUniqueSuffix(65537), "PPIJ000");
}

// 12-character fields from texts (blank-padded).
std::string field(const char *text) {
  // Such fields carry no terminator, so comparisons must cover all 12 characters, trailing blanks
  // included.
  std::string s(text);
  s.resize(12, ' ');
  return s;
}

TEST(ProdTasks, SuffixesExpand) {
  // X or * stands for A, B and C, while two or three listed letters give a name each. The base is
  // the length of the part before the underscore, or 0 for a name that is left whole.
  struct Case {
    const char *name;
    int count, base;
    std::vector<const char *> names;
  } cases[] = {
      {"SURV_X", 3, 4, {"SURV_A", "SURV_B", "SURV_C"}},
      {"SURV_*", 3, 4, {"SURV_A", "SURV_B", "SURV_C"}},
      {"SURV_AC", 2, 4, {"SURV_A ", "SURV_C "}},
      {"SURV_AB", 2, 4, {"SURV_A ", "SURV_B "}},
      {"SURV_BC", 2, 4, {"SURV_B ", "SURV_C "}},
      {"SURV_ABC", 3, 4, {"SURV_A  ", "SURV_B  ", "SURV_C  "}},
      {"SURV_B", 1, 4, {"SURV_B"}},
      {"SURV", 1, 0, {"SURV"}},
      {"_X", 1, 0, {"_X"}},
      {"_AB", 1, 0, {"_AB"}},       // too short for the two-name form
      {"A_AB", 2, 1, {"A_A ", "A_B "}},
      {"ABCDEFGHIJ_X", 3, 10, {"ABCDEFGHIJ_A", "ABCDEFGHIJ_B", "ABCDEFGHIJ_C"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = field(c.name);
    // Three 12-character names and one guard byte, which must still be Q at the end.
    char names[37];
    memset(names, 'Q', sizeof names);
    int32_t base = -1;
    EXPECT_EQ(iTaskNameExpand(in.data(), names, &base), c.count);
    EXPECT_EQ(base, c.base);
    for (int k = 0; k < 3; k++) {
      const std::string got(names + 12 * k, 12);
      // Slots beyond the returned count must be blank, not left as they were.
      if (k < static_cast<int>(c.names.size())) EXPECT_EQ(got, field(c.names[size_t(k)])) << k;
      else EXPECT_EQ(got, std::string(12, ' ')) << k;
    }
    EXPECT_EQ(names[36], 'Q');
  }
}

TEST(ProdTasks, NameFromIngestKeepsTheSuffix) {
  // The last two characters of the ingest name give way to the task's suffix: RAIN_A loses _A and
  // gains _AB. A task without a suffix takes the ingest name whole.
  struct Case {
    const char *task, *ingest, *result;
  } cases[] = {
      {"SURV_AB", "RAIN_A", "RAIN_AB"},
      {"SURV", "RAIN_A", "RAIN_A"},
      {"SURV_X", "VOL_B", "VOL_X"},
      {"SURV_C", "AB", "_C"},                       // an ingest name of two characters or fewer
      {"SURV_ABC", "ABCDEFGHIJKL", "ABCDEFGHIJ_A"},  // cut at 12
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.task);
    std::string task = field(c.task);
    const std::string ingest = field(c.ingest);
    // The task name is both input and output, as its suffix is read before the field is
    // overwritten.
    ProdTaskNameFromIngest(task.data(), ingest.data());
    EXPECT_EQ(task, field(c.result));
  }
}

TEST(ProdSites, Lookups) {
  // Zeroed first, because an entry with an empty name counts as not in use. The gaps between the
  // filled entries check that the search passes over empty ones.
  static site_setup s;
  memset(&s, 0, sizeof s);
  strcpy(s.sites[0].site_name16, "Unknown");
  strcpy(s.sites[0].site_name3, "UNK");
  strcpy(s.sites[2].site_name16, "Helsinki");
  strcpy(s.sites[2].site_name3, "HEL");
  strcpy(s.sites[5].site_name16, "Vantaa");
  strcpy(s.sites[5].site_name3, "VAN");
  strcpy(s.sites[7].site_name16, "Vantaa");   // a later duplicate loses
  strcpy(s.sites[7].site_name3, "VN2");
  strcpy(s.sites[9].site_name3, "OFF");       // a code without a name: not in use
  EXPECT_STREQ(sSiteCodeOfName("Helsinki", &s), "HEL");
  EXPECT_EQ(iSiteIndexOfName("Helsinki", &s), 2);
  EXPECT_STREQ(sSiteCodeOfName("Vantaa", &s), "VAN");
  EXPECT_EQ(iSiteIndexOfName("Vantaa", &s), 5);
  // A failed search by name answers with entry 0, so index 0 cannot be told from "not found".
  EXPECT_STREQ(sSiteCodeOfName("Nowhere", &s), "UNK");   // entry 0's code
  EXPECT_STREQ(sSiteCodeOfName("", &s), "UNK");
  EXPECT_STREQ(sSiteCodeOfName("helsinki", &s), "UNK");  // case counts
  EXPECT_STREQ(sSiteCodeOfName("Unknown", &s), "UNK");
  EXPECT_EQ(iSiteIndexOfName("Unknown", &s), 0);          // entry 0 is not searched
  EXPECT_STREQ(sSiteCodeOfName("Helsinki", nullptr), "XXX");
  EXPECT_EQ(iSiteIndexOfName("Helsinki", nullptr), 0);
  EXPECT_STREQ(sSiteNameOfCode("VAN", &s), "Vantaa");
  EXPECT_EQ(iSiteIndexOfCode("VAN", &s), 5);
  EXPECT_EQ(iSiteIndexOfCode("VN2", &s), 7);
  // A failed search by code gives a fixed run of X instead of entry 0's name. That holds for UNK
  // too, although entry 0 carries that code.
  EXPECT_STREQ(sSiteNameOfCode("OFF", &s), "XXXXXXXXXXXXXXXX");
  EXPECT_EQ(iSiteIndexOfCode("OFF", &s), 0);
  EXPECT_STREQ(sSiteNameOfCode("", &s), "XXXXXXXXXXXXXXXX");
  EXPECT_STREQ(sSiteNameOfCode("UNK", &s), "XXXXXXXXXXXXXXXX");
  EXPECT_STREQ(sSiteNameOfCode("HEL", nullptr), "XXXXXXXXXXXXXXXX");
  EXPECT_STREQ(sSiteNameOfIndex(2, &s), "Helsinki");
  // Entry 0 can be read directly by its index, unlike in the searches.
  EXPECT_STREQ(sSiteNameOfIndex(0, &s), "Unknown");
  EXPECT_STREQ(sSiteNameOfIndex(9, &s), "XXXXXXXXXXXXXXXX");
  EXPECT_STREQ(sSiteNameOfIndex(31, &s), "XXXXXXXXXXXXXXXX");
  EXPECT_STREQ(sSiteNameOfIndex(-1, &s), "XXXXXXXXXXXXXXXX");
  EXPECT_STREQ(sSiteCodeOfIndex(0, &s), "UNK");
  EXPECT_STREQ(sSiteCodeOfIndex(5, &s), "VAN");
  // Entry 9 does hold the code OFF, but without a name it is treated as empty.
  EXPECT_STREQ(sSiteCodeOfIndex(9, &s), "XXX");
  EXPECT_STREQ(sSiteCodeOfIndex(30, &s), "XXX");
  EXPECT_STREQ(sSiteCodeOfIndex(31, &s), "XXX");
  EXPECT_STREQ(sSiteCodeOfIndex(2, nullptr), "XXX");
}

TEST(ProdLabels, LevelLabel) {
  // The level is padded to at least two digits, and longer numbers are not cut: 123 stays whole.
  // An unknown type adds the fallback short name.
  EXPECT_STREQ(sLevelDtypeLabel(2, 5), "05dBZ");
  EXPECT_STREQ(sLevelDtypeLabel(9, 12), "12dBZ2");
  EXPECT_STREQ(sLevelDtypeLabel(99, 123), "123XXXXXX");
}

} // namespace
