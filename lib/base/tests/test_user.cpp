// User identity in an ordinary process: operator and observer lists, the
// skipped effective-user switches, and the program-directory check.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tal/env.h"
#include "tal/process.h"
#include "taltest/tree.h"

namespace {

class User : public taltest::TreeTest {};

TEST_F(User, ListsMatchWholeWordsWithoutCase) {
  struct Case {
    const char *value;   // null: not set
    const char *user;
    bool listed;
  } cases[] = {
      {"  alice  bob", "Bob", true},   {"  alice  bob", "alice", true}, {"bobby", "bob", false},
      {"bob", "bobby", false},         {nullptr, "bob", false},         {"", "bob", false},
      {"alice bob", "", false},        {"alice bob", nullptr, false},   {"ALICE", "alice", true},
      {"alice\tbob", "bob", false},   // blanks only separate words
  };
  for (const Case &c : cases) {
    // A null value removes the variable, which is not the same as an empty one; both must list
    // nobody. Each round sets the state anew, since the environment carries over from the last.
    if (c.value) setenv("TAVO_OPERATORS", c.value, 1); else unsetenv("TAVO_OPERATORS");
    // Only spaces separate words, so "alice\tbob" is a single word. A whole word must match:
    // neither "bobby" nor "bob" finds the other, and an empty user matches nothing even where
    // blanks are doubled.
    EXPECT_EQ(lIsOperator(c.user), c.listed) << (c.value ? c.value : "(unset)") << " / "
                                             << (c.user ? c.user : "(null)");
  }
  setenv("TAVO_OBSERVERS", "carol", 1);
  setenv("TAVO_OPERATORS", "dave", 1);
  // The two lists are separate variables: being an operator does not make "dave" an observer.
  EXPECT_TRUE(lIsObserver("carol"));
  EXPECT_FALSE(lIsObserver("dave"));
  EXPECT_TRUE(lUserInList("TAVO_OPERATORS", "DAVE"));
}

TEST_F(User, OrdinaryProcessSkipsSwitchesAndKnowsItsName) {
  // The rest holds only for a process that is not set-user-ID, so the test stops here otherwise.
  ASSERT_FALSE(tal_is_setuid());
  uid_t e = geteuid();
  EXPECT_EQ(tal_become_root(), TAL_SUCCESS);
  EXPECT_EQ(tal_become_operator(), TAL_SUCCESS);   // no "operator" account needed
  EXPECT_EQ(tal_become_user(), TAL_SUCCESS);
  // The switch reports success without being made; the unchanged effective user below proves that
  // 12345 was never applied.
  EXPECT_EQ(tal_set_euid(12345), TAL_SUCCESS);
  EXPECT_EQ(geteuid(), e);

  struct passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const char *name = tal_username();
  ASSERT_NE(name, nullptr);
  // The name is cut to 20 characters, so longer account names must be cut before comparing.
  EXPECT_EQ(std::string(name), std::string(pw->pw_name).substr(0, 20));
  // This compares pointers: the second call must return the same buffer and not a fresh copy.
  EXPECT_EQ(tal_username(), name);   // kept
  // Root is recognised by the account name and not by user number 0.
  EXPECT_EQ(lIsRoot(), strcmp(pw->pw_name, "root") == 0);
}

TEST_F(User, ProgramsMustBePlainFilesBelowTheDirectory) {
  std::string bin = tree.root + "/bin";
  mkdir(bin.c_str(), 0755);
  mkdir((bin + "/vez").c_str(), 0755);
  mkdir((bin + "/adir").c_str(), 0755);
  mkdir((tree.root + "/binx").c_str(), 0755);
  for (const char *f : {"/bin/prog", "/bin/vez/zel8proc", "/binx/prog", "/outside"})
    std::ofstream(tree.root + f) << "x";
  // The link sits inside bin but its target does not. Together with "inside", it shows that the
  // resolved target decides and not the place of the link.
  ASSERT_EQ(symlink((tree.root + "/outside").c_str(), (bin + "/escape").c_str()), 0);
  ASSERT_EQ(symlink((bin + "/prog").c_str(), (bin + "/inside").c_str()), 0);

  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {bin + "/prog", true},
      {bin + "/vez/zel8proc", true},
      {bin + "/inside", true},
      {bin + "/adir", false},          // not a plain file
      {bin + "/missing", false},
      {bin + "/escape", false},        // symbolic link leading outside
      {bin + "/../outside", false},
      {tree.root + "/binx/prog", false},   // a sibling whose name starts alike
      {"", false},
  };
  for (const Case &c : cases) {
    // The directory is passed with a trailing slash, and "/binx/prog" must still fail, so a match
    // has to end at a path separator. "/../outside" names an existing file and is refused for its
    // place alone.
    EXPECT_EQ(tal_program_below((bin + "/").c_str(), c.path.c_str()), c.allowed) << c.path;
  }
  EXPECT_FALSE(tal_program_below(nullptr, (bin + "/prog").c_str()));
  // An ordinary process starts what it is given.
  EXPECT_TRUE(tal_program_allowed((tree.root + "/outside").c_str()));
}

} // namespace
