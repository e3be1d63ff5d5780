// Kilobyte size totals, the sorted stem listing and ymds_from_timeval.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tal/fulltime.h"
#include "tal/kbytes.h"

namespace {

// A total is a pair: t[0] counts whole kilobytes and t[1] the remaining bytes, kept in 0 to 1023
// even below zero. Adding -1 to {0, 0} therefore gives {-1, 1023}, and 10 KB 10 less 3000 is 7250
// bytes, or {7, 82}.
TEST(KBytes, AddAndSubtract) {
  struct Case {
    int32_t kb, rem;
    int64_t add;
    int32_t wantKb, wantRem;
  };
  const Case cases[] = {
      {0, 0, 1023, 0, 1023}, {0, 1023, 1, 1, 0}, {0, 0, -1, -1, 1023}, {5, 0, -1, 4, 1023},
      {3, 500, 600, 4, 76},  {10, 10, -3000, 7, 82}, {0, 0, 5 * 1024 * 1024 + 7, 5120, 7},
  };
  for (const Case &c : cases) {
    int32_t t[2] = {c.kb, c.rem};
    kbytes_add(t, c.add);
    EXPECT_EQ(t[0], c.wantKb) << c.kb << " " << c.rem << " " << c.add;
    EXPECT_EQ(t[1], c.wantRem);
    EXPECT_EQ(kbytes_value(t), int64_t{c.kb} * 1024 + c.rem + c.add);
  }
}

TEST(KBytes, SortedStems) {
  char dir[] = "/tmp/sfilelist-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Two files share the stem a, which is listed twice. The name c has no dot and is left out of
  // the listing.
  for (const char *n : {"b.x", "a.y", "c", "a.z"}) std::ofstream(std::string(dir) + "/" + n) << "x";
  char *up = sfilelist(dir, "*", 1);
  char *down = sfilelist(dir, "*", 0);
  char *none = sfilelist(dir, "*.q", 1);
  EXPECT_STREQ(up, "a a b");
  EXPECT_STREQ(down, "b a a");
  EXPECT_STREQ(none, "");
  // The caller frees each list, the empty one included.
  free(up);
  free(down);
  free(none);
  for (const char *n : {"b.x", "a.y", "c", "a.z"}) unlink((std::string(dir) + "/" + n).c_str());
  rmdir(dir);
}

TEST(KBytes, TimeRecordOfTheEpoch) {
  full_time_spec f;
  timeval tv{0, 0};
  EXPECT_EQ(ymds_from_timeval(&f, &tv, 1), 17);
  EXPECT_EQ(f.Ymds.iyear, 1970);
  EXPECT_EQ(f.Ymds.imon, 1);
  EXPECT_EQ(f.Ymds.iday, 1);
  EXPECT_EQ(f.Ymds.isec, 0u);
  EXPECT_EQ(f.iJulianDay, 0);
  EXPECT_STREQ(f.sRecordTZName, "UTC");
  // 946684800 seconds are 10957 days of 86400, and 10957 + 17 = 10974, so the returned day number
  // keeps its epoch offset of 17.
  timeval y2k{946684800, 0};
  EXPECT_EQ(ymds_from_timeval(&f, &y2k, 1), 10974);
}

} // namespace
