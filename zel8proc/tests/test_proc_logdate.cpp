// The date of a compute process's log line names the month as zel8main's
// lines do (the base library's upper-case names, "15-DEC"), so that the two
// programs' lines in one log agree.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>

#include "proc_fixture.h"

namespace {

// "dd-MON" of the local date now, from the C library's month name.
std::string today() {
  time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  char mon[8];
  strftime(mon, sizeof mon, "%b", &t);
  for (char *p = mon; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  char out[16];
  snprintf(out, sizeof out, "%02d-%s", t.tm_mday, mon);
  return out;
}

TEST(ProcLogDate, MonthInCapitals) {
  const std::string before = today();
  std::string line;
  ASSERT_NO_FATAL_FAILURE(proctest::logLine(1, &line));
  const std::string after = today();
  ASSERT_GE(line.size(), 8u);
  const std::string date = line.substr(1, 6);
  EXPECT_TRUE(date == before || date == after) << line;
}

} // namespace
