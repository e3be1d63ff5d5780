// Helpers of the setup tests: streams in memory, status argument texts,
// captured reports.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tal/setup.h"

namespace setuptest {

// What fn printed to a stream.
inline std::string capture(const std::function<void(FILE *)> &fn) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  fn(f);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

// The argument text attached to a status (empty without one).
inline std::string arg_text(tal_status st) {
  int k = (st >> 11) & 0x1F;
  tal_status_record r{};
  if (k == 0 || !tal_status_record_get(k - 1, &r)) return "";
  return r.text;
}

// A read-only stream over a text.
struct TextStream {
  std::string text;
  FILE *f;
  explicit TextStream(std::string t) : text(std::move(t)) {
    f = text.empty() ? fopen("/dev/null", "r") : fmemopen(text.data(), text.size(), "r");
  }
  ~TextStream() { fclose(f); }
};

inline std::vector<std::string> g_reports;
// Records "code:text", the text from the status's record or its first argument.
inline int capture_report(tal_status st, uint32_t count, const tal_arg args[4]) {
  std::string text = arg_text(st);
  if ((count & 0xFFFF) && args[0].kind == tal_arg::TEXT) text = args[0].s;
  g_reports.push_back(std::to_string(tal_status_code(st)) + ":" + text);
  return 1;
}

inline int count_lines(const std::string &s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

} // namespace setuptest
