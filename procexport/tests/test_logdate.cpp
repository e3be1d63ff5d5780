// The export server's log lines date themselves as the base library does
// ("%2d %s %04d" with the upper-case month, " 5 JAN 2004"), so that the
// month reads the same in every program's log.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "procexport/procexport.h"

namespace {

std::string today() {
  time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  char mon[8];
  strftime(mon, sizeof mon, "%b", &t);
  for (char *p = mon; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  char out[24];
  snprintf(out, sizeof out, "%2d %s %04d ", t.tm_mday, mon, t.tm_year + 1900);
  return out;
}

TEST(ExportLogDate, MonthInCapitals) {
  const std::string before = today();
  char *buf = nullptr;
  size_t len = 0;
  FILE *mem = open_memstream(&buf, &len);
  ASSERT_NE(mem, nullptr);
  FILE *saved = stderr;
  stderr = mem;
  ExportLogLine(nullptr, "a line\n");
  stderr = saved;
  fclose(mem);
  std::string line(buf, len);
  free(buf);
  const std::string after = today();
  ASSERT_GE(line.size(), before.size());
  const std::string date = line.substr(0, before.size());
  EXPECT_TRUE(date == before || date == after) << line;
  EXPECT_EQ(line.substr(line.size() - 8), ":a line\n") << line;
}

} // namespace
