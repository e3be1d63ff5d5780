// Helpers shared by the setup editor's tests: files, host and user names,
// shell output, the test hook's row paths, and the set of fixtures that
// reset the editor's data images.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "taltest/gui.h"
#include "taltest/tree.h"

namespace setuptest {

inline std::string program() { return std::string(taltest::build_bin_dir()) + "setup"; }

inline std::string user() {
  struct passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

// This host's name up to its first dot, as the editor shows it.
inline std::string localHost() {
  char h[64] = "";
  gethostname(h, sizeof h);
  h[sizeof h - 1] = 0;
  h[strcspn(h, ".")] = 0;
  return h;
}

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

using taltest::run_text;

// Row paths of the test hook: page, row id (section << 24 | group << 12 |
// field) and part.
inline std::string rowPath(int page, int section, int group, int field, const char *part = "v") {
  char buf[64];
  snprintf(buf, sizeof buf, "@%d.%08x.%s", page, section << 24 | group << 12 | field, part);
  return buf;
}

// The setup files of the information system (TAVO mode).
inline const char *const kTavoFiles[] = {"setup_link.conf", "setup_misc.conf",  "setup_protect.conf", "setup_device.conf",
                                         "setup_site.conf", "setup_input.conf", "setup_web.conf"};

}  // namespace setuptest
