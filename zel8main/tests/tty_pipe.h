// Test helper of the terminal tests: the TTY reads what the test types into
// a pipe and echoes into a buffer the test reads back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zel8main/menus.h"

class TtyOnPipe : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds), 0);
    tty.iInputFd = fds[0];
    out = open_memstream(&buf, &len);
    tty.out = out;
    tty.lPrompting = true;
    tty.iLevel = 1;
    tty.iColumn = 0;
  }
  void TearDown() override {
    tty.out = nullptr;
    fclose(out);
    free(buf);
    close(fds[0]);
    close(fds[1]);
  }
  void type(const std::string &s) { ASSERT_EQ(write(fds[1], s.data(), s.size()), ssize_t(s.size())); }
  // All the TTY wrote since the start or the last clearEchoed().
  std::string echoed() {
    fflush(out);
    return std::string(buf, len);
  }
  void clearEchoed() {
    fflush(out);
    fseek(out, 0, SEEK_SET);
    len = 0;
  }
  int fds[2];
  FILE *out = nullptr;
  char *buf = nullptr;
  size_t len = 0;
};
