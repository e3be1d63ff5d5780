// KX44CP patch tests through carddiags with a simulated operator: the
// test reads each test line from the program, plugs the cable it names on
// the simulated panel (or a faulty one), or types on the keyboard pipe, and
// checks each line's verdict, the bells, the verdict of the run and its
// exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

const char kPanelCard[] = "card kx44 0 firmware=29\npanel kx44-0\n";

// The test lines of a run on a panel of a later revision, in order, with
// the J1-J2 and J4-J5 tests passing (so J4-J7 follows).
const char *const kLines[] = {
    "  J1-J2 patch test... ",          "  J4-J5 patch test... ",          "  J4-J7 patch test... ",
    "  J3-J8 patch test... ",          "  J3-J9 patch test... ",          "  J6-14 to  J12-1  patch test... ",
    "  J6-15 to  J12-1  patch test... ", "  J6-16 to  J12-1  patch test... ", "  J6-17 to  J12-1  patch test... ",
    "  J13   to  J12-1  patch test... ", "  J14   to  J12-1  patch test... ", "  J15   to  J12-1  patch test... ",
    "  J16   to  J12-1  patch test... ", "  J17   to  J12-1  patch test... ", "  J18   to  J12-1  patch test... ",
    "  J18   to  J12-2  patch test... ", "  J18   to  J12-3  patch test... ", "  J18   to  J12-4  patch test... ",
    "  J18   to  J12-5  patch test... ", "  J18   to  J12-7  patch test... ", "  J18   to  J12-8  patch test... ",
    "  J18   to  J12-9  patch test... ", "  J18   to  J12-10  patch test... ", "  J18   to  J12-11  patch test... ",
    "  J10-2 to  J10-3  patch test... ", "  J11-2 to  J11-3  patch test... ",
};

// The cable a test line names ("J6-14 J12-1"), empty for the J3 tests.
std::string cable_of(const std::string &label) {
  char a[16] = "", b[16] = "";
  int x = 0, y = 0;
  if (label.find("J3-") != std::string::npos) return "";
  if (sscanf(label.c_str(), " J%d-J%d patch", &x, &y) == 2) return "J" + std::to_string(x) + " J" + std::to_string(y);
  if (sscanf(label.c_str(), " %15s to %15s", a, b) == 2) return std::string(a) + " " + b;
  return "";
}

const std::string kPass = "\n\a";
const std::string kSkip = "    Skipped (No Information)\n\n\a\a";

struct Operator {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string text;  // everything read so far
  size_t seen = 0;   // where the next test line is looked for

  void start(taltest::Tree *tree) {
    int i[2], o[2];
    ASSERT_EQ(pipe(i), 0);
    ASSERT_EQ(pipe(o), 0);
    std::string path = std::string(taltest::build_bin_dir()) + "carddiags";
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(i[0], 0);
      dup2(o[1], 1);
      close(i[0]), close(i[1]), close(o[0]), close(o[1]);
      execl(path.c_str(), path.c_str(), "kx44cp-0", static_cast<char *>(nullptr));
      _exit(127);
    }
    tree->children.push_back(pid);
    close(i[0]);
    close(o[1]);
    in = i[1];
    out = o[0];
  }
  // Waits for the next test line; false when it did not come.
  bool next(const std::string &label) {
    for (int k = 0; k < 600; k++) {
      size_t at = text.find(label, seen);
      if (at != std::string::npos) {
        seen = at + label.size();
        return true;
      }
      std::string more;
      taltest::read_until(out, label, 100, &more);
      text += more;
    }
    return false;
  }
  // What the program printed after a test line up to the next one (or the end).
  std::string after(const std::string &label, const std::string &nextMark) {
    size_t at = text.find(label);
    if (at == std::string::npos) return "<missing>";
    at += label.size();
    size_t end = text.find(nextMark, at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  void type(const char *s) { ASSERT_EQ(write(in, s, strlen(s)), static_cast<ssize_t>(strlen(s))); }
  // Closes the keyboard and reads to the end; the exit code.
  int finish() {
    if (in >= 0) close(in);
    in = -1;
    // The program's output up to its end (the pipe closes when it exits).
    std::string more;
    taltest::read_until(out, "\x01", 50000, &more);
    text += more;
    close(out);
    int st = 0;
    if (!taltest::wait_child(pid, 10000, &st)) return -2;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

class CarddiagsPatch : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree, kPanelCard));
  }
  void plug(const std::string &settings) { taltest::sim_tool("patch kx44-0 " + settings); }
};

TEST_F(CarddiagsPatch, EveryCablePluggedPassesAndAnEmptyLineSkips) {
  Operator op;
  op.start(&tree);
  for (const char *label : kLines) {
    ASSERT_TRUE(op.next(label)) << label << "\n" << op.text;
    std::string cable = cable_of(label);
    if (cable.empty()) {
      // A line that holds a word does not skip; an empty line does.
      op.type("later\n");
      usleep(300000);
      op.type("\n");
    } else {
      plug(cable);
    }
  }
  // The last line's bell, before the keyboard is closed.
  ASSERT_TRUE(op.next("\a")) << op.text;
  EXPECT_EQ(op.finish(), 0) << op.text;
  for (size_t k = 0; k < std::size(kLines); k++) {
    std::string nextMark = k + 1 < std::size(kLines) ? kLines[k + 1] : "\n*****";
    std::string want = cable_of(kLines[k]).empty() ? kSkip : kPass;
    EXPECT_EQ(op.after(kLines[k], nextMark), want) << kLines[k];
  }
  EXPECT_NE(op.text.find("\n***** All Tests Ran Successfully *****\n\n"), std::string::npos);
}

// Faults on the first parallel cable: the verdict of the J1-J2 line, and the
// failure count of the run (both connectors on a fail).  The keyboard is
// closed after J4-J7, so the rest ends at once without information.
TEST_F(CarddiagsPatch, ParallelCableFaultsGiveTheirVerdicts) {
  struct Case {
    const char *fault;
    std::string verdict;
    int code;
    const char *summary;
  };
  const Case cases[] = {
      {"stuck=5:1", "FAIL (00020 00020)\n\n\a\a", 1, "\n!!!!! WARNING: 2 Failures Were Found !!!!!\n\n"},
      {"open=3", "FAIL (00008 00008)\n\n\a\a", 1, "\n!!!!! WARNING: 2 Failures Were Found !!!!!\n\n"},
      {"oneway=7", kSkip, 0, "\n***** All Tests Ran Successfully *****\n\n"},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(taltest::sim_init(&tree, kPanelCard));
    plug(std::string("J1 J2 ") + c.fault);
    Operator op;
    op.start(&tree);
    ASSERT_TRUE(op.next(kLines[1])) << op.text;
    plug("clear J4 J5");
    ASSERT_TRUE(op.next(kLines[2])) << op.text;
    plug("J4 J7");
    ASSERT_TRUE(op.next(kLines[3])) << op.text;
    EXPECT_EQ(op.finish(), c.code) << c.fault << op.text;
    EXPECT_EQ(op.after(kLines[0], kLines[1]), c.verdict) << c.fault;
    EXPECT_EQ(op.after(kLines[1], kLines[2]), kPass) << c.fault;
    EXPECT_EQ(op.after(kLines[2], kLines[3]), kPass) << c.fault;
    EXPECT_EQ(op.after(kLines[3], kLines[4]), kSkip) << "end of input skips";
    EXPECT_NE(op.text.find(c.summary), std::string::npos) << c.fault << op.text;
  }
}

} // namespace
