// Helpers of the structure tests: a record written as text and looked up by
// key, reads from text in any mode, number texts in the written form, and
// file round trips below the test tree's TAVO_CONFIG.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "setup_testutil.h"
#include "tal/setup.h"

namespace desctest {

// Text of a pass in a writing, checking or repairing mode.
inline std::string run_out(lim_binder bind, const char *name, void *rec, int mode,
                           tal_status *st = nullptr) {
  return setuptest::capture([&](FILE *f) {
    tal_status s = bind(name, rec, mode, f);
    if (st) *st = s;
  });
}

// Every key of the record (mode 7) with its value text.
inline std::map<std::string, std::string> keys_of(lim_binder bind, const char *name, void *rec) {
  std::map<std::string, std::string> m;
  std::istringstream in(run_out(bind, name, rec, LIM_MODE_COMPARE));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find(" = ");
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return m;
}

inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) v.push_back(line);
  return v;
}

// A number as it is written ("%.10G"); f32 rounds it to a float first.
inline std::string num(double v, bool f32 = false) {
  char b[64];
  snprintf(b, sizeof b, "%.10G", f32 ? static_cast<double>(static_cast<float>(v)) : v);
  return b;
}

// Reads text into rec in a read mode (11 from memory, others from a stream).
inline tal_status read_text(lim_binder bind, const char *name, void *rec, const std::string &text,
                            int mode = LIM_MODE_READ) {
  if (mode == LIM_MODE_MEMORY) {
    lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
    return bind(name, rec, mode, &m);
  }
  setuptest::TextStream s(text);
  return bind(name, rec, mode, s.f);
}

inline std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Defaults written, read back and written again: the two files are
// byte-identical and the record read equals the one written.
template <class T, class Write, class Read>
void expect_file_round_trip(const std::string &path, const T &defaults, Write write, Read read) {
  ASSERT_EQ(write(nullptr, &defaults), TAL_SUCCESS);
  std::string first = file_text(path);
  ASSERT_FALSE(first.empty());
  T back;
  memset(&back, 0x5A, sizeof back);
  ASSERT_EQ(read(nullptr, &back), TAL_SUCCESS);
  EXPECT_EQ(memcmp(&back, &defaults, sizeof back), 0);
  ASSERT_EQ(write(nullptr, &back), TAL_SUCCESS);
  EXPECT_EQ(file_text(path), first);
}

// A check or repair case: a value put under a key, the report line expected
// from mode 3 and 4 and the value text after the repair.
struct RepairCase {
  const char *key;
  const char *bad;       // value text read in mode 8
  std::string repaired;  // value written after mode 4
};

// Reads each case's bad value into a fresh default record, checks (status
// 0x670007 and a range line naming the key), repairs (a "changed from" line)
// and compares the value written afterwards.
template <class T>
void expect_repairs(lim_binder bind, const char *name, const T &defaults, const RepairCase *cases, size_t n) {
  for (size_t k = 0; k < n; k++) {
    const RepairCase &c = cases[k];
    SCOPED_TRACE(c.key);
    T rec = defaults;
    ASSERT_EQ(read_text(bind, name, &rec, std::string(c.key) + " = " + c.bad + "\n"), TAL_SUCCESS);
    tal_status st = TAL_SUCCESS;
    std::string check = run_out(bind, name, &rec, LIM_MODE_CHECK, &st);
    EXPECT_EQ(tal_status_code(st), LIM_OUT_OF_RANGE);
    EXPECT_EQ(check.rfind(std::string(c.key) + " = ", 0), 0u) << check;
    EXPECT_EQ(setuptest::count_lines(check), 1) << check;
    std::string repair = run_out(bind, name, &rec, LIM_MODE_REPAIR, &st);
    EXPECT_EQ(st, TAL_SUCCESS);
    EXPECT_EQ(repair.rfind(std::string(c.key) + " changed from ", 0), 0u) << repair;
    EXPECT_EQ(setuptest::count_lines(repair), 1) << repair;
    EXPECT_EQ(keys_of(bind, name, &rec)[c.key], c.repaired);
  }
}

} // namespace desctest
