// Helpers of the structure tests: passes of a binder over a record in memory
// (images, writes to text, reads from text) and the file round trip of a
// top-level structure below TAVO_CONFIG.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "setup_testutil.h"
#include "tal/env.h"
#include "tal/setup.h"

namespace desctest {

template <class T> T zeroed() {
  T a;
  memset(static_cast<void *>(&a), 0, sizeof a);
  return a;
}

// The text that a write pass (mode 6 or 7) or a report pass (3, 4) prints.
template <class T>
std::string pass_text(lim_binder bind, const char *name, T &a, int mode, tal_status *st = nullptr) {
  return setuptest::capture([&](FILE *f) {
    tal_status s = bind(name, &a, mode, f);
    if (st) *st = s;
  });
}

// A read pass over a text (modes 8 to 11).
template <class T>
tal_status read_text(lim_binder bind, const char *name, T &a, const std::string &text, int mode = LIM_MODE_READ) {
  if (mode == LIM_MODE_MEMORY) {
    lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
    return bind(name, &a, mode, &m);
  }
  setuptest::TextStream s(text);
  return bind(name, &a, mode, s.f);
}

inline std::string file_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file below tests/golden, beside this header (the build names the folder:
// __FILE__ may be relative to a build directory when a compiler cache is used).
inline std::string golden_path(const char *name) { return std::string(TAL_SETUP_GOLDEN_DIR) + name; }

inline std::string config_path(const char *file) { return std::string(tal_env("TAVO_CONFIG")) + file; }

inline unsigned file_mode(const char *file) {
  struct stat st;
  if (stat(config_path(file).c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

inline bool has_line(const std::string &text, const std::string &line) {
  return text.rfind(line + "\n", 0) == 0 || text.find("\n" + line + "\n") != std::string::npos;
}
inline bool has_key(const std::string &text, const std::string &key) {
  return text.rfind(key + " = ", 0) == 0 || text.find("\n" + key + " = ") != std::string::npos;
}

// Write a record through its write function, read it back with its read
// function, write again: the two files must be byte-identical and the record
// read must equal the record written (with its version stamped).
template <class T, class R, class W>
void file_round_trip(const T &a, R readFn, W writeFn, const char *file, bool stamped = true) {
  ASSERT_EQ(writeFn(nullptr, &a), TAL_SUCCESS);
  std::string first = file_text(config_path(file));
  ASSERT_FALSE(first.empty());
  T b = zeroed<T>();
  ASSERT_EQ(readFn(nullptr, &b), TAL_SUCCESS);
  T want = a;
  if (stamped) {
    memset(static_cast<void *>(&want), 0, 8);
    memcpy(static_cast<void *>(&want), "8.09", 4);
  }
  EXPECT_EQ(memcmp(&want, &b, sizeof b), 0) << file;
  ASSERT_EQ(writeFn(nullptr, &b), TAL_SUCCESS);
  EXPECT_EQ(file_text(config_path(file)), first) << file;
}

} // namespace desctest
