// Log lines into a file that refuses them: one notice on the standard error
// stream, the lines lost counted into the log, on a line of its own, once
// it takes lines again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tal/logwrite.h"
#include "tal/signals.h"

namespace {

std::string slurp(FILE *f) {
  std::string s;
  rewind(f);
  char b[256];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
  return s;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(LogWrite, AFullLogIsSaidOnceAndItsLossCountedWhenItTakesLinesAgain) {
  tal_signals_setup(nullptr, "logtest", false);
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  FILE *good = tmpfile(), *err = tmpfile();
  ASSERT_NE(good, nullptr);
  ASSERT_NE(err, nullptr);
  // Standard error goes to a file of the test for the time of the writes.
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  dup2(fileno(err), STDERR_FILENO);

  tal_log log{"test.log", 0, 0, 0, 0};
  const long before = tal_log_lost_total();
  bool wrote[3];
  for (bool &w : wrote) w = tal_log_write(&log, full, "a line\n");
  // The same log, now on a file that takes lines (as a disk with room again).
  bool later = tal_log_write(&log, good, "next line\n");

  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  fclose(full);

  for (bool w : wrote) EXPECT_FALSE(w);
  EXPECT_TRUE(later);
  EXPECT_EQ(tal_log_lost_total() - before, 3);
  const std::string notices = slurp(err);
  EXPECT_EQ(count(notices, "logtest: cannot write to its log test.log (No space left on device)"), 1u) << notices;
  EXPECT_EQ(slurp(good), "logtest: 3 log lines lost (No space left on device)\nnext line\n");
  EXPECT_EQ(log.lost, 0);
  fclose(good);
  fclose(err);
}

} // namespace
