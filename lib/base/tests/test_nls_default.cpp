// Catalogues without TAVO_NLS: a program finds them in nls/C/ beside its own
// program directory (bin/ and bin/vez/ alike), and TAVO_NLS, when set, still
// decides alone.  The program here is a copy of this test program, placed in
// a tree of its own; run with "--text" it prints the text of one status.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tal/status.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace fs = std::filesystem;

namespace {

// "Environment variable %s is not set" of the base library's catalogue
// (facility 107, message 35) with the variable's name.
constexpr tal_status ENV_MISSING = 0x6B0023;
const char *const kText = "Environment variable TAVO_KEYS is not set";
const char *const kFallback = "Message #35, Facility #107, TAVO_KEYS.";

std::string self_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

struct Case {
  const char *what;
  const char *programDir;  // below the tree's root
  bool catalogues;         // nls/C/ with the base library's catalogue beside bin/
  const char *nlsVar;      // TAVO_NLS: null unset, "" the tree's empty directory
  const char *want;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class NlsDefault : public taltest::TreeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(NlsDefault, TextOfAStatus) {
  const Case &c = GetParam();
  const std::string root = tree.root + "/prefix";
  const std::string dir = root + "/" + c.programDir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string program = dir + "/nlsprobe";
  fs::copy_file(self_path(), program, ec);
  ASSERT_FALSE(ec) << ec.message();
  chmod(program.c_str(), 0755);
  if (c.catalogues) {
    fs::create_directories(root + "/nls/C", ec);
    fs::copy_file(std::string(taltest::build_nls_dir()) + "C/tavo_signal107.cat", root + "/nls/C/tavo_signal107.cat", ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  const std::string empty = tree.root + "/nothing/";
  mkdir(empty.c_str(), 0755);
  const char *nlsVar = c.nlsVar;
  taltest::ToolRun r = taltest::tool_run(&tree, program, {"--text"}, taltest::kEventBoundMs, [&] {
    unsetenv("NLSPATH");
    if (nlsVar) setenv("TAVO_NLS", *nlsVar ? nlsVar : empty.c_str(), 1);
    else unsetenv("TAVO_NLS");
  });
  ASSERT_TRUE(r.ended) << c.what;
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, std::string(c.want) + "\n") << c.what;
}

const Case kCases[] = {
    {"bin/ beside nls/", "bin", true, nullptr, kText},
    {"bin/vez/ two levels below nls/", "bin/vez", true, nullptr, kText},
    {"no catalogues anywhere near", "bin", false, nullptr, kFallback},
    {"TAVO_NLS set to a directory without catalogues", "bin", true, "", kFallback},
};

std::string case_name(const ::testing::TestParamInfo<Case> &i) {
  static const char *const names[] = {"BesideBin", "BelowVez", "NoneNear", "VariableWins"};
  return names[i.index];
}

INSTANTIATE_TEST_SUITE_P(Cases, NlsDefault, ::testing::ValuesIn(kCases), case_name);

// A set-uid program takes the catalogues beside it only from a directory
// that no one but root can change.  Needs root to make a set-uid copy.
struct SetuidCase {
  const char *what;
  bool setuid;
  mode_t nlsMode;  // of nls/C/
  const char *want;
};

void PrintTo(const SetuidCase &c, std::ostream *os) { *os << c.what; }

class NlsSetuid : public taltest::TreeTest, public ::testing::WithParamInterface<SetuidCase> {};

TEST_P(NlsSetuid, TrustsOnlyADirectoryOfRoot) {
  const SetuidCase &c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a set-uid copy";
  // Every directory on the way readable by the set-uid user.
  ASSERT_EQ(chmod(tree.root.c_str(), 0755), 0);
  const std::string root = tree.root + "/prefix";
  std::error_code ec;
  fs::create_directories(root + "/bin", ec);
  fs::create_directories(root + "/nls/C", ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string program = root + "/bin/nlsprobe";
  fs::copy_file(self_path(), program, ec);
  fs::copy_file(std::string(taltest::build_nls_dir()) + "C/tavo_signal107.cat", root + "/nls/C/tavo_signal107.cat", ec);
  ASSERT_FALSE(ec) << ec.message();
  chmod((root + "/nls/C/tavo_signal107.cat").c_str(), 0644);
  ASSERT_EQ(chmod((root + "/nls/C").c_str(), c.nlsMode), 0);
  if (c.setuid) {
    ASSERT_EQ(chown(program.c_str(), 65534, 65534), 0);   // nobody
    ASSERT_EQ(chmod(program.c_str(), 04755), 0);
  } else {
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  }
  taltest::ToolRun r = taltest::tool_run(&tree, program, {"--text"}, taltest::kEventBoundMs, [] {
    unsetenv("NLSPATH");
    unsetenv("TAVO_NLS");
  });
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, std::string(c.want) + "\n") << c.what;
}

const SetuidCase kSetuidCases[] = {
    {"set-uid, nls/C/ of root and closed", true, 0755, kText},
    {"set-uid, nls/C/ writable by anyone", true, 0777, kFallback},
    {"ordinary, nls/C/ writable by anyone", false, 0777, kText},
};

std::string setuid_name(const ::testing::TestParamInfo<SetuidCase> &i) {
  static const char *const names[] = {"SetuidTrusted", "SetuidOpenDirectory", "OrdinaryOpenDirectory"};
  return names[i.index];
}

INSTANTIATE_TEST_SUITE_P(Cases, NlsSetuid, ::testing::ValuesIn(kSetuidCases), setuid_name);

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "--text") == 0) {
    tal_arg args[4] = {tal_arg("TAVO_KEYS")};
    char out[TAL_STATUS_TEXT_SIZE + 1];
    printf("%s\n", tal_status_text(ENV_MISSING, 1, args, out));
    return 0;
  }
  // A copy never runs the tests itself: that would start copies of its own.
  if (strstr(argv[0], "nlsprobe")) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
