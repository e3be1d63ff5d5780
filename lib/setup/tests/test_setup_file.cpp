// Setup files below TAVO_CONFIG, through a stand-in talrfopen on "another
// host", from memory; replacement of old files; comparison; file times.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tal/report_note.h"
#include "tal/setup_report.h"
#include "taltest/bounds.h"
#include "taltest/reports.h"
#include "setup_testdesc.h"
#include "setup_testutil.h"
#include "tal/setup_file.h"
#include "tal/shmem.h"
#include "taltest/tree.h"

using namespace setuptest;
using namespace testdesc;

namespace {

// The stand-in for talrfopen: logs its arguments one per line in <...>,
// serves rf.serve for "r", keeps its input as rf.written for "w", echoes a
// command for "-c", and exits with the number in rf.exit (0 without it).
const char *STAND_IN = R"SH(#!/bin/sh
d="$(dirname "$0")/.."
for a in "$@"; do printf '<%s>\n' "$a" >> "$d/rf.log"; done
echo -- >> "$d/rf.log"
case "$3" in
  r) cat "$d/rf.serve" ;;
  w) cat > "$d/rf.written" ;;
esac
if [ "$2" = "-c" ]; then printf 'ran: %s\n' "$3"; fi
exit "$(cat "$d/rf.exit" 2>/dev/null || echo 0)"
)SH";

// A file that cannot be opened gives an empty string, the same as an empty file. Tests that must
// tell the two apart ask exists() or dir_names().
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces what the file held. The stream is closed when the function returns, so a reader started
// afterwards sees the whole text.
void spit(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// lstat looks at the name itself, so a link counts as existing even where its target does not.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sorted, because readdir gives no fixed order. Hidden names are kept apart from "." and "..", so
// a temporary file left beside a setup file makes the comparison fail. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> dir_names(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = d ? readdir(d) : nullptr)
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

class SetupFile : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    rbin = tree.root + "/rbin/";
    mkdir(rbin.c_str(), 0755);
    spit(rbin + "talrfopen", STAND_IN);
    chmod((rbin + "talrfopen").c_str(), 0755);
    setenv("TAVO_BIN", rbin.c_str(), 1);
    // The modes expected of new files depend on this mask: 0666 without 022 is 0644.
    umask(022);
  }
  std::string cfg(const std::string &name) { return tree.config + name; }
  std::string log() { return slurp(tree.root + "/rf.log"); }
  // The expected file text comes from the same descriptor in write mode, so the tests need no
  // listing of the fields that would have to follow each change of t_all.
  std::string text_of(t_all &a) {
    return capture([&](FILE *f) { EXPECT_EQ(lim_bind_test("t_all", &a, LIM_MODE_WRITE, f), TAL_SUCCESS); });
  }
  std::string rbin;
};

// The structure is zeroed before the read, so whatever it holds afterwards was put there by the
// reader: a default or an entry of the file.
tal_status read_all(const char *host, t_all *a) {
  *a = test_zeroed();
  return lim_readFile(host, "t.conf", "t_all", a, lim_bind_test);
}

TEST_F(SetupFile, LocalPathsAndMissingFiles) {
  t_all a, d = test_zeroed();
  lim_bind_test("t_all", &d, LIM_MODE_DEFAULT, nullptr);
  tal_status st = read_all(nullptr, &a);
  // Only the codes are compared, since the returned status also carries the path as its argument;
  // arg_text checks that part on the next line.
  EXPECT_EQ(tal_status_code(st), tal_status_code(tal_errno_status(ENOENT)));
  EXPECT_EQ(arg_text(st), cfg("t.conf"));
  EXPECT_EQ(memcmp(&a, &d, sizeof a), 0);  // the defaults stay

  // The file name is appended to the variable as it stands, with no slash put between: a value
  // ending in "config" would lead to "configt.conf". The empty host in the next read means this
  // machine, just as nullptr does.
  std::string noSlash = tree.config.substr(0, tree.config.size() - 1);
  setenv("TAVO_CONFIG", noSlash.c_str(), 1);
  st = read_all("", &a);
  EXPECT_EQ(arg_text(st), noSlash + "t.conf");

  unsetenv("TAVO_CONFIG");
  st = read_all(nullptr, &a);
  EXPECT_EQ(tal_status_code(st), TAL_ENV_MISSING);
  EXPECT_EQ(arg_text(st), "TAVO_CONFIG");
  // The defaults are set even when no path can be formed, so a caller that goes on after the error
  // has usable fields.
  EXPECT_EQ(memcmp(&a, &d, sizeof a), 0);
  EXPECT_EQ(tal_status_code(lim_writeFile(nullptr, "t.conf", "t_all", &a, lim_bind_test)), TAL_ENV_MISSING);
  EXPECT_EQ(lim_fileTime("t.conf"), -1);

  // Only the variable's first 140 characters name the directory.
  std::string dir = tree.root + "/";
  // Pads the path to exactly 140 characters including its slash: with a root part of 30
  // characters, 109 times 'd' and the slash are added. The root part must not exceed 139
  // characters, or the unsigned subtraction wraps.
  dir += std::string(139 - dir.size(), 'd') + "/";
  ASSERT_EQ(dir.size(), 140u);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // "beyond/" starts at character 141 and is cut off. That directory is never created, so a write
  // that used the whole value would fail.
  setenv("TAVO_CONFIG", (dir + "beyond/").c_str(), 1);
  ASSERT_EQ(lim_writeFile(nullptr, "t.conf", "t_all", &d, lim_bind_test), TAL_SUCCESS);
  EXPECT_EQ(slurp(dir + "t.conf"), text_of(d));
  EXPECT_EQ(lim_fileTime("t.conf") > 0, true);

  // Another variable names another directory.
  setenv("TAVO_TEMP", (tree.root + "/").c_str(), 1);
  ASSERT_EQ(lim_writeFileEnv(nullptr, "TAVO_TEMP", "tmp.conf", "t_all", &d, lim_bind_test), TAL_SUCCESS);
  EXPECT_EQ(slurp(tree.root + "/tmp.conf"), text_of(d));
}

TEST_F(SetupFile, WriteReadRoundTripAndMemory) {
  t_all a = test_every_form();
  ASSERT_EQ(lim_writeFile(nullptr, "t.conf", "t_all", &a, lim_bind_test), TAL_SUCCESS);
  std::string text = slurp(cfg("t.conf"));
  EXPECT_EQ(text, text_of(a));
  t_all b;
  ASSERT_EQ(read_all(nullptr, &b), TAL_SUCCESS);
  // Compares bytes, so each float has to come back from its text exactly; the writer prints enough
  // digits for that, such as -0.3330000043 for the f32 of this structure.
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  ASSERT_EQ(lim_writeFile(nullptr, "t.conf", "t_all", &b, lim_bind_test), TAL_SUCCESS);
  // Writing what was read gives the same text again, so the pass through the file changes nothing
  // even in the spelling of values.
  EXPECT_EQ(slurp(cfg("t.conf")), text);

  t_all c = test_zeroed();
  // The stream is given only a pointer and a length, so text has to stay alive and unchanged until
  // the read is done.
  lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
  ASSERT_EQ(lim_readStream(&m, "t_all", &c, lim_bind_test), TAL_SUCCESS);
  EXPECT_EQ(memcmp(&b, &c, sizeof b), 0);

  // A failure of the memory read names the structure.
  std::string bad = "t_all.i8 = many\n";
  lim_memStream mb{bad.data(), static_cast<int32_t>(bad.size())};
  tal_status st = lim_readStream(&mb, "t_all", &c, lim_bind_test);
  EXPECT_EQ(tal_status_code(st), LIM_BAD_VALUE);
  EXPECT_EQ(arg_text(st), "t_all");
  // A file read takes the other entries and its report names the value
  // that was not taken; the field keeps its default.
  spit(cfg("bad.conf"), bad + "t_all.i32 = 77\n");
  // The list is shared between tests, so it is emptied first; the hook is set for this one read
  // only.
  taltest::reports().clear();
  tal_set_report_hook(taltest::report_hook);
  st = lim_readFile(nullptr, "bad.conf", "t_all", &c, lim_bind_test);
  tal_set_report_hook(nullptr);
  EXPECT_EQ(st, TAL_SUCCESS);
  EXPECT_EQ(c.i8, -5);
  EXPECT_EQ(c.i32, 77);
  EXPECT_EQ(taltest::reports(),
            std::vector<std::string>{"Setup file not read whole: t_all.i8 = many is no number for its field (line 1); "
                                     "its field keeps -5 <" + cfg("bad.conf") + ">"});
}

TEST_F(SetupFile, StampedWriteLeavesTheCallerAlone) {
  t_all a = test_defaults();
  strcpy(a.sVersion, "7.00");
  ASSERT_EQ(lim_writeStamped(nullptr, "t.conf", "t_all", &a, sizeof a, lim_bind_test), TAL_SUCCESS);
  // The first line is 24 characters long with its newline. It holds 8.09 although the structure
  // passed in says 7.00: the stamp goes into the file and, as the next check shows, not into the
  // caller's field.
  EXPECT_EQ(slurp(cfg("t.conf")).substr(0, 24), "t_all.sVersion = \"8.09\"\n");
  EXPECT_STREQ(a.sVersion, "7.00");
  t_all b;
  // Filled with 0x55 the field has no terminating zero, so the comparison below holds only if the
  // read stored both the text and its end.
  memset(&b, 0x55, sizeof b);
  ASSERT_EQ(lim_readCleared(nullptr, "t.conf", "t_all", &b, sizeof b, lim_bind_test), TAL_SUCCESS);
  EXPECT_STREQ(b.sVersion, "8.09");
}

TEST_F(SetupFile, ReplacementKeepsModesAndLinks) {
  t_print p{};
  lim_bind_test("t_print", &p, LIM_MODE_DEFAULT, nullptr);
  struct stat st;
  // New files: plain ones by the creation mask, password files 0600.
  ASSERT_EQ(lim_writeFile(nullptr, "p.conf", "t_print", &p, lim_bind_test), TAL_SUCCESS);
  ASSERT_EQ(stat(cfg("p.conf").c_str(), &st), 0);
  // 07777 drops the file type from st_mode but keeps the set-id and sticky bits in the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  t_all a = test_defaults();
  ASSERT_EQ(lim_writeFile(nullptr, "t.conf", "t_all", &a, lim_bind_test), TAL_SUCCESS);
  ASSERT_EQ(stat(cfg("t.conf").c_str(), &st), 0);
  // t_all has password fields and t_print has none, which is why the same mask gives 0600 here and
  // 0644 above.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Old files keep their mode; a password file never keeps group or other bits.
  chmod(cfg("p.conf").c_str(), 0640);
  // One file of each kind gets a mode other than that of a new file: 0640 has to survive the
  // rewrite, while 0644 on the password file has to come down to 0600.
  chmod(cfg("t.conf").c_str(), 0644);
  ASSERT_EQ(lim_writeFile(nullptr, "p.conf", "t_print", &p, lim_bind_test), TAL_SUCCESS);
  ASSERT_EQ(lim_writeFile(nullptr, "t.conf", "t_all", &a, lim_bind_test), TAL_SUCCESS);
  stat(cfg("p.conf").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  stat(cfg("t.conf").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // And their owner, where the process may give it (root).
  if (geteuid() == 0) {
    // User and group differ, so mixing them up would show. The mode is checked once more because
    // the change of owner must not cost the file its 0640.
    ASSERT_EQ(chown(cfg("p.conf").c_str(), 4321, 4322), 0);
    ASSERT_EQ(lim_writeFile(nullptr, "p.conf", "t_print", &p, lim_bind_test), TAL_SUCCESS);
    stat(cfg("p.conf").c_str(), &st);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  // A link stays a link; its target is replaced.
  mkdir((tree.root + "/real").c_str(), 0755);
  spit(tree.root + "/real/l.conf", "old\n");
  ASSERT_EQ(symlink((tree.root + "/real/l.conf").c_str(), cfg("l.conf").c_str()), 0);
  ASSERT_EQ(lim_writeFile(nullptr, "l.conf", "t_print", &p, lim_bind_test), TAL_SUCCESS);
  // lstat, not stat: stat would follow the link and report the regular file behind it.
  ASSERT_EQ(lstat(cfg("l.conf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(tree.root + "/real/l.conf"), "t_print.iHeight = 480\nt_print.iWidth = 640\n");
  // The target's directory holds nothing else afterwards, so no temporary file stays behind there
  // either.
  EXPECT_EQ(dir_names(tree.root + "/real"), std::vector<std::string>{"l.conf"});
}

TEST_F(SetupFile, FailedWriteLeavesTheOldFile) {
  spit(cfg("t.conf"), "t_all.i8 = 3\n");
  // Part-way: the file size limit stops the write after 64 bytes.
  pid_t pid = fork_child([] {
    // Going over the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error that lim_writeFile can return. Signal setting and limit
    // apply to the child only, so the test process can go on writing.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl{64, 64};
    setrlimit(RLIMIT_FSIZE, &rl);
    t_all a = test_every_form();
    tal_status st = lim_writeFile(nullptr, "t.conf", "t_all", &a, lim_bind_test);
    // Reversed on purpose: the child reports 0 when the write failed as it should, and 1 when it
    // claimed success.
    return tal_ok(st) ? 1 : 0;
  });
  int ws = 0;
  // The wait is bounded, so a child that hangs fails the test instead of stalling the run. ws has
  // a meaning only after a successful wait, hence ASSERT.
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  EXPECT_EQ(slurp(cfg("t.conf")), "t_all.i8 = 3\n");
  // A descriptor that fails writes nothing either.
  t_all a = test_defaults();
  tal_status st = lim_writeFile(nullptr, "t.conf", "no_such", &a, lim_bind_test);
  EXPECT_EQ(tal_status_code(st), LIM_BAD_STRUCT);
  EXPECT_EQ(arg_text(st), cfg("t.conf"));
  EXPECT_EQ(slurp(cfg("t.conf")), "t_all.i8 = 3\n");
  // Covers both failures above: neither the write that was stopped part-way nor the one refused by
  // the descriptor leaves a temporary file.
  EXPECT_EQ(dir_names(tree.config), std::vector<std::string>{"t.conf"});
  // A directory that does not exist: an errno status with the path.
  setenv("TAVO_CONFIG", (tree.root + "/none/").c_str(), 1);
  st = lim_writeFile(nullptr, "t.conf", "t_all", &a, lim_bind_test);
  EXPECT_EQ(tal_status_code(st), tal_status_code(tal_errno_status(ENOENT)));
  EXPECT_EQ(arg_text(st), tree.root + "/none/t.conf");
}

// A file that its writer may not write stays as it was, although the
// directory would let a new file be renamed over it.
TEST_F(SetupFile, ReadOnlyFileIsNotReplaced) {
  spit(cfg("t.conf"), "t_all.i8 = 3\n");
  chmod(cfg("t.conf").c_str(), 0444);
  chmod(tree.root.c_str(), 0755);
  // Any user may now create and rename files in the directory, so the file's own mode 0444 is all
  // that can refuse the write.
  chmod(tree.config.c_str(), 0777);
  // The child exits with 0 for the expected EACCES, 1 for another result and 2 if it could not
  // change its user. The group is changed first, because after setuid the process no longer has
  // the right to do so.
  pid_t pid = fork_child([] {
    // root writes anything: the write runs as another user.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
    t_all a = test_defaults();
    tal_status st = lim_writeFile(nullptr, "t.conf", "t_all", &a, lim_bind_test);
    return tal_status_code(st) == tal_status_code(tal_errno_status(EACCES)) ? 0 : 1;
  });
  int ws = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &ws));
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
  EXPECT_EQ(slurp(cfg("t.conf")), "t_all.i8 = 3\n");
  EXPECT_EQ(dir_names(tree.config), std::vector<std::string>{"t.conf"});
}

TEST_F(SetupFile, FileTimes) {
  EXPECT_EQ(lim_fileTime("t.conf"), -1);
  spit(cfg("t.conf"), "x\n");
  // A fixed time, given for both access and modification, makes the result independent of the
  // clock.
  struct timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(cfg("t.conf").c_str(), tv), 0);
  EXPECT_EQ(lim_fileTime("t.conf"), 1000000000);
}

TEST_F(SetupFile, RemoteReadWriteAndCommand) {
  t_all a = test_every_form();
  spit(tree.root + "/rf.serve", text_of(a));
  t_all b;
  ASSERT_EQ(read_all("radar2", &b), TAL_SUCCESS);
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  // The variable goes out unexpanded, as literal text, since the directory is the one of the other
  // host and not this machine's TAVO_CONFIG.
  EXPECT_EQ(log(), "<radar2>\n<${TAVO_CONFIG}t.conf>\n<r>\n--\n");

  // Dash, dot and underscore inside a host name are accepted, unlike the characters tried in
  // HostileHostsRunNothing.
  ASSERT_EQ(lim_writeFile("radar-2.site_b", "t.conf", "t_all", &a, lim_bind_test), TAL_SUCCESS);
  EXPECT_EQ(slurp(tree.root + "/rf.written"), text_of(a));
  // A remote write leaves the local directory alone, although the same file name is used.
  EXPECT_FALSE(exists(cfg("t.conf")));
  EXPECT_EQ(log(), "<radar2>\n<${TAVO_CONFIG}t.conf>\n<r>\n--\n<radar-2.site_b>\n<${TAVO_CONFIG}t.conf>\n<w>\n--\n");

  // The log only grows; removing it lets the next check see the command's run alone.
  unlink((tree.root + "/rf.log").c_str());
  FILE *f = pRemoteCommand("radar2", "ls -l 'x'; echo $HOME");
  ASSERT_NE(f, nullptr);
  char line[200] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "ran: ls -l 'x'; echo $HOME\n");
  EXPECT_EQ(RemoteFileClose(f), 0);
  // The command arrives as one argument with its quotes, semicolon and $HOME untouched, so no
  // shell on this side has interpreted it.
  EXPECT_EQ(log(), "<radar2>\n<-c>\n<ls -l 'x'; echo $HOME>\n--\n");
  // A stream that was not opened by the remote functions is refused with -1.
  EXPECT_EQ(RemoteFileClose(stdin), -1);
}

TEST_F(SetupFile, HostileHostsRunNothing) {
  spit(tree.root + "/rf.serve", "t_all.i8 = 1\n");
  // Each name holds something a shell, an option parser or a path would treat specially: quotes,
  // separators, substitutions, blanks, a newline, a leading dash or slashes. All must be refused
  // with EINVAL before a program starts.
  const char *hosts[] = {"radar2'", "a;b", "-oProxyCommand=x", "a b", "a$(id)", "a\nb", "x`y`", "a|b", "r/../x"};
  t_all a;
  for (const char *h : hosts) {
    tal_status st = read_all(h, &a);
    EXPECT_EQ(tal_status_code(st), tal_status_code(tal_errno_status(EINVAL))) << h;
    EXPECT_EQ(tal_status_code(lim_writeFile(h, "t.conf", "t_all", &a, lim_bind_test)),
              tal_status_code(tal_errno_status(EINVAL)));
    EXPECT_EQ(pRemoteCommand(h, "true"), nullptr);
  }
  EXPECT_EQ(pRemoteFileOpen("radar2", "${TAVO_CONFIG}t.conf", "a"), nullptr);
  EXPECT_EQ(pRemoteFileOpen("radar2", "${TAVO_CONFIG}t.conf", "r+"), nullptr);
  EXPECT_FALSE(exists(tree.root + "/rf.log"));
}

TEST_F(SetupFile, FailingRemoteProgramFailsTheCall) {
  t_all a = test_defaults();
  // The served text is complete and valid. The read can therefore fail only because of the exit
  // status, which is known once all output has been taken.
  spit(tree.root + "/rf.serve", text_of(a));
  spit(tree.root + "/rf.exit", "3\n");
  t_all b;
  tal_status st = read_all("radar2", &b);
  EXPECT_EQ(tal_status_code(st), LIM_REMOTE_FAILED);
  EXPECT_EQ(arg_text(st), "${TAVO_CONFIG}t.conf, talrfopen status 3");
  st = lim_writeFile("radar2", "t.conf", "t_all", &a, lim_bind_test);
  EXPECT_EQ(tal_status_code(st), LIM_REMOTE_FAILED);
  FILE *f = pRemoteCommand("radar2", "x");
  ASSERT_NE(f, nullptr);
  char line[64];
  EXPECT_NE(fgets(line, sizeof line, f), nullptr);
  // The result is a wait status as waitpid gives it, not the bare exit code, so it has to be taken
  // apart with the W macros.
  int ws = RemoteFileClose(f);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 3);
  // A program that is not there.
  unlink((rbin + "talrfopen").c_str());
  EXPECT_EQ(tal_status_code(read_all("radar2", &b)), LIM_REMOTE_FAILED);
  // Without TAVO_BIN nothing runs and the missing variable is reported.
  g_reports.clear();
  // capture_report keeps each report as the status code, a colon and the argument, which is the
  // form compared below.
  tal_set_report_hook(capture_report);
  unsetenv("TAVO_BIN");
  EXPECT_NE(read_all("radar2", &b), TAL_SUCCESS);
  tal_set_report_hook(nullptr);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], std::to_string(TAL_ENV_MISSING) + ":TAVO_BIN");
}

// A SIGCHLD handler that reaps every child cannot take talrfopen's status.
void reap_all(int) {
  // The handler can interrupt code that is about to look at errno, and the last waitpid of the
  // loop may set it to ECHILD.
  int saved = errno;
  // Several children that end close together may raise only one signal, so the loop goes on until
  // none is left to reap.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

TEST_F(SetupFile, ExitStatusSurvivesAReapingHandler) {
  struct sigaction sa{};
  sa.sa_handler = reap_all;
  // Calls that the signal interrupts are restarted where the system allows it, so the test is
  // about the lost status and not about EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGCHLD, &sa, nullptr);
  t_all a = test_defaults(), b;
  spit(tree.root + "/rf.serve", text_of(a));
  // Whether the handler or the close comes first varies from run to run, hence several rounds.
  // Success and failure alternate so that a status that is lost, made up or left over from the
  // round before shows in one of the two checks.
  for (int k = 0; k < 5; k++) {
    spit(tree.root + "/rf.exit", "0\n");
    EXPECT_EQ(read_all("radar2", &b), TAL_SUCCESS);
    spit(tree.root + "/rf.exit", "1\n");
    EXPECT_EQ(tal_status_code(read_all("radar2", &b)), LIM_REMOTE_FAILED);
  }
  // Back to the default, or the handler would take the children that later tests wait for.
  signal(SIGCHLD, SIG_DFL);
}

TEST_F(SetupFile, DiffPrintsDifferingKeysAndHidesPasswords) {
  t_all a = test_every_form(), b = a;
  b.f32 = 1.5f;
  strcpy(b.sPass, "other");
  strcpy(b.sWebPass, "changed");
  std::string out = capture([&](FILE *f) {
    // The format receives three strings in this order: the key, the value in the first structure
    // and the value in the second.
    EXPECT_EQ(lim_diffStructs(&a, &b, "t_all", lim_bind_test, "  %s : %s ==> %s\r\n", f), TAL_SUCCESS);
  });
  // Both passwords print as the same eight asterisks although they have 5 and 7 characters: the
  // line tells that they differ, but neither their text nor their length.
  EXPECT_EQ(out, "  t_all.f32 : -0.3330000043 ==> 1.5\r\n"
                 "  t_all.sPass : \"********\" ==> \"********\"\r\n"
                 "  t_all.sWebPass : \"********\" ==> \"********\"\r\n");
  EXPECT_EQ(capture([&](FILE *f) { lim_diffStructs(&a, &a, "t_all", lim_bind_test, "%s %s %s\n", f); }), "");
  // A failing pass is reported and returned.
  g_reports.clear();
  tal_set_report_hook(capture_report);
  tal_status st = lim_diffStructs(&a, &b, "nope", lim_bind_test, "%s %s %s\n", stdout);
  tal_set_report_hook(nullptr);
  EXPECT_EQ(tal_status_code(st), LIM_BAD_STRUCT);
  EXPECT_EQ(g_reports.size(), 1u);
}

// Numbers are written and read alike under a locale whose decimal mark is a comma.
TEST_F(SetupFile, NumbersIgnoreTheLocale) {
  t_all a = test_every_form();
  // The reference text has to be taken before the locale changes.
  std::string cText = text_of(a);
  std::string loc = tree.root + "/loc";
  mkdir(loc.c_str(), 0755);
  std::string cmd = "localedef -i de_DE -f UTF-8 " + loc + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "no de_DE locale source";
  // Makes setlocale look for the locale just built inside the test tree, so none has to be
  // installed on the machine.
  setenv("LOCPATH", loc.c_str(), 1);
  if (!setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "locale not loadable";
  char probe[16];
  // Proves that the comma is in force; without this check the comparisons below could pass under a
  // locale that changed nothing.
  snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5");
  EXPECT_EQ(text_of(a), cText);
  t_all b = test_defaults();
  // With the point as the only decimal mark, 0.25 is read whole, while "1,5" ends at the comma and
  // gives 1. A reader that followed the locale would give 0 and 1.5.
  TextStream s("t_all.f32 = 0.25\nt_all.fSel = 1,5\n");
  EXPECT_EQ(lim_bind_test("t_all", &b, LIM_MODE_READ, s.f), TAL_SUCCESS);
  // The locale belongs to the whole process, so it is reset before the results are checked.
  setlocale(LC_ALL, "C");
  EXPECT_EQ(b.f32, 0.25f);
  EXPECT_EQ(b.fSel, 1.0f);
}

// A file that cannot be read whole is reported once with its path, what
// was wrong and what the structure holds instead; a whole file is not.
std::vector<std::string> g_damage;
// Runs parallel to g_damage: element k tells whether report k was a note.
std::vector<bool> g_damageNote;   // reported as a note (no fault)
// The count carries two things: the number of arguments in its low 16 bits, which the text needs,
// and the flag TAL_REPORT_NOTE, which is taken from the unmasked value.
int damage_report(tal_status st, uint32_t count, const tal_arg args[4]) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(st, static_cast<uint16_t>(count & 0xFFFF), args, text);
  g_damage.push_back(std::to_string(tal_status_code(st)) + ":" + text);
  g_damageNote.push_back((count & TAL_REPORT_NOTE) != 0);
  return 1;
}

TEST_F(SetupFile, DamagedFilesAreReportedWithWhatWasUsed) {
  t_all d = test_zeroed();
  lim_bind_test("t_all", &d, LIM_MODE_DEFAULT, nullptr);
  // A value that is easy to find in the text; its position marks where the file is cut below.
  d.i32 = 4321;
  const std::string whole = text_of(d);
  ASSERT_GT(count_lines(whole), 3);
  const size_t second = whole.find('\n') + 1;
  ASSERT_NE(whole.find(" = 4321\n"), std::string::npos) << whole;
  // Entries before the cut one (each line of a written file is one): a key
  // cut short names no field, so it is not read.
  const int entriesBefore = count_lines(whole.substr(0, whole.find(" = 4321\n")));
  // A quoted string left open on line 2 (in place of the field's own line),
  // keys of no field on lines 3 and 5.
  std::string rest = whole.substr(second);
  // The newline in front makes the match begin at the start of a line. It also requires that sText
  // is not the first line of rest, which the assertion would report.
  const size_t own = rest.find("\nt_all.sText = ");
  ASSERT_NE(own, std::string::npos) << whole;
  // Removes the line together with its own newline: from the character after own up to and
  // including the next line end. Otherwise the field would be set twice, and the later entry could
  // hide the open string.
  rest.erase(own + 1, rest.find('\n', own + 1) - own);
  const size_t next = rest.find('\n') + 1;
  const std::string openQuote = whole.substr(0, second) + "t_all.sText = \"abc\n" + "no_such.struct.field = 12\n" +
                                rest.substr(0, next) + "= 5\n" + rest.substr(next);
  struct Case {
    std::string text, reason, used;
    bool note = false;   // an empty file is valid: told, but no fault
  };
  // The cut case ends one character before " = 4321", which turns t_all.i32 into t_all.i3. The
  // junk case gives its length, 10, for two lines of five characters each.
  const Case cases[] = {
      {"", "the file is empty", "all fields hold their defaults", true},
      {std::string("\x01\x02 x\n\x1b[2J\n", 10), "none of its 2 lines names a field of t_all",
       "all fields hold their defaults"},
      {"# only a comment\n\n", "the file holds comments only", "all fields hold their defaults", true},
      {whole.substr(0, whole.find(" = 4321\n") - 1), "cut short inside its last line (t_all.i3)",
       "its " + std::to_string(entriesBefore) + " entries were read, other fields hold defaults"},
      {whole.substr(0, second) + "\x7f\x01junk\n" + whole.substr(second), "1 line is no setup entry (line 2)",
       "passed over"},
      {whole.substr(0, second) + "no_such.struct.field = 12\n" + whole.substr(second),
       "1 entry names no field of t_all (line 2; first: no_such.struct.field)", "passed over, its "},
  };
  tal_set_report_hook(damage_report);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    spit(cfg("t.conf"), c.text);
    g_damage.clear();
    g_damageNote.clear();
    t_all a;
    // Damage does not fail the read: the status is TAL_SUCCESS in each case, and only the report
    // tells the user what was lost.
    EXPECT_EQ(read_all(nullptr, &a), TAL_SUCCESS);
    ASSERT_EQ(g_damage.size(), 1u);
    EXPECT_EQ(g_damageNote[0], c.note) << g_damage[0];
    // A file without entries lost nothing: its note says what it holds.
    const std::string head = c.note ? std::to_string(LIM_FILE_NO_ENTRIES) + ":Setup file without entries: "
                                    : std::to_string(LIM_FILE_DAMAGED) + ":Setup file not read whole: ";
    // rfind from position 0 can match only at the very start, so this tests the beginning of the
    // report, code included.
    EXPECT_EQ(g_damage[0].rfind(head, 0), 0u) << g_damage[0];
    const std::string tail = " <" + cfg("t.conf") + ">";
    // The min keeps the start position from wrapping below zero when a report is shorter than the
    // expected ending.
    EXPECT_EQ(g_damage[0].substr(g_damage[0].size() - std::min(g_damage[0].size(), tail.size())), tail);
    EXPECT_NE(g_damage[0].find(c.reason), std::string::npos) << g_damage[0];
    EXPECT_NE(g_damage[0].find(c.used), std::string::npos) << g_damage[0];
  }
  // Keys of no field and a string without its closing quote: one report
  // each, naming the lines.
  spit(cfg("t.conf"), openQuote);
  g_damage.clear();
  g_damageNote.clear();
  t_all q;
  EXPECT_EQ(read_all(nullptr, &q), TAL_SUCCESS);
  ASSERT_EQ(g_damage.size(), 2u);
  EXPECT_NE(g_damage[0].find("Setup file not read whole: 2 entries name no field of t_all (lines 3, 5; first: "
                             "no_such.struct.field); passed over, its "),
            std::string::npos)
      << g_damage[0];
  EXPECT_NE(g_damage[1].find("Setup file not read whole: 1 quoted string without a closing quote (line 2; first: "
                             "t_all.sText); each was read to the end of its line <" +
                             cfg("t.conf") + ">"),
            std::string::npos)
      << g_damage[1];
  EXPECT_FALSE(g_damageNote[0] || g_damageNote[1]);
  EXPECT_STREQ(q.sText, "abc\n");
  // A whole file, and one with blank lines and comments, say nothing.
  for (const std::string &text : {whole, "# set-up\n\n" + whole + "\n  indented remark\n"}) {
    spit(cfg("t.conf"), text);
    g_damage.clear();
    t_all a;
    EXPECT_EQ(read_all(nullptr, &a), TAL_SUCCESS);
    // Shows that the remarks around the entries do not keep them from being read.
    EXPECT_EQ(a.i32, 4321);
    EXPECT_TRUE(g_damage.empty()) << g_damage[0];
  }
  tal_set_report_hook(nullptr);
}

// The catalogue holds a text for every status the engine raises.
TEST_F(SetupFile, CatalogueTexts) {
  struct Case { tal_status st; const char *text; };
  const Case cases[] = {
      {LIM_UNUSED_KEY, "Setup entry not used by any field <k>"},
      {LIM_BAD_MODE, "Invalid setup mode <k>"},
      {LIM_BAD_STRUCT, "Unknown setup structure <k>"},
      {LIM_NOT_SELECTIVE, "Setup field may not be read selectively <k>"},
      {LIM_BAD_VALUE, "Invalid setup value <k>"},
      {LIM_OUT_OF_RANGE, "Setup value out of range <k>"},
      {LIM_LINE_TOO_LONG, "Setup line too long, refused <k>"},
      {LIM_REMOTE_FAILED, "Remote setup access failed <k>"},
  };
  char out[TAL_STATUS_TEXT_SIZE];
  const tal_arg none[4];
  // Both arguments appear in the text, joined by "; ", while the "k" held in the status itself
  // comes last in angle brackets.
  const tal_arg two[4] = {"a", "b"};
  EXPECT_STREQ(tal_status_text(tal_status_args(LIM_FILE_DAMAGED, 1, "k"), 2, two, out),
               "Setup file not read whole: a; b <k>");
  EXPECT_STREQ(tal_status_text(tal_status_args(LIM_FILE_NO_ENTRIES, 1, "k"), 2, two, out),
               "Setup file without entries: a; b <k>");
  for (const Case &c : cases) EXPECT_STREQ(tal_status_text(tal_status_args(c.st, 1, "k"), 0, none, out), c.text);
  // A status that carries no argument gets no angle brackets.
  EXPECT_STREQ(tal_status_text(LIM_NO_ENTRIES, 0, none, out), "Setup input holds no entries");
}

} // namespace
