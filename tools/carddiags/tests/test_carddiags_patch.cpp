// KX44CP patch tests through carddiags with a simulated operator: the
// test reads each test line from the program, plugs the cable it names on
// the simulated panel (or a faulty one), or types on the keyboard pipe, and
// checks each line's verdict, the bells, the verdict of the run and its
// exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"

namespace {

// A patch-test fixture has no synchros on the panel: the AC channels stay
// flat (with the simulated 60 Hz windings a reading depends on how long
// after the reference edge it is taken, which a loaded machine stretches
// past the sense threshold).
const char kPanelCard[] = "card kx44 0 firmware=29\npanel kx44-0 refamp=0 az-amp=0 el-amp=0\n";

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

// The cable a test line names ("J6-14 J12-1", "J3 J8").
std::string cable_of(const std::string &label) {
  char a[16] = "", b[16] = "";
  int x = 0, y = 0;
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
    for (int k = 0; k < taltest::kEventBoundMs / 100; k++) {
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
  // Waits until the program has read everything typed so far (a line typed
  // while the one before still waits in the pipe would come in the same read).
  bool typedAllRead() {
    for (int k = 0; k < taltest::kEventBoundMs / 5; k++) {
      int queued = 0;
      if (ioctl(in, FIONREAD, &queued) != 0) return false;
      if (queued == 0) return true;
      usleep(5000);
    }
    return false;
  }
  // Closes the keyboard and reads to the end; the exit code.
  int finish() {
    if (in >= 0) close(in);
    in = -1;
    // The program's output up to its end (the pipe closes when it exits).
    std::string more;
    taltest::read_until(out, "\x01", taltest::kEventBoundMs, &more);
    text += more;
    close(out);
    int st = 0;
    if (!taltest::wait_child(pid, taltest::kEventBoundMs, &st)) return -2;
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

// Plugs the cable of every line but the last, which the operator skips
// (a line with a word does not skip, an empty one does); every plugged
// line passes.
void plugEveryLine(Operator *op, const std::vector<std::string> &lines,
                   const std::function<void(const std::string &)> &plug) {
  for (size_t k = 0; k < lines.size(); k++) {
    ASSERT_TRUE(op->next(lines[k])) << lines[k] << "\n" << op->text;
    if (k + 1 < lines.size()) {
      plug(cable_of(lines[k]));
      continue;
    }
    op->type("later\n");
    ASSERT_TRUE(op->typedAllRead());
    op->type("\n");
  }
  // The last line's bells, before the keyboard is closed.
  ASSERT_TRUE(op->next(kSkip)) << op->text;
  EXPECT_EQ(op->finish(), 0) << op->text;
  for (size_t k = 0; k < lines.size(); k++) {
    std::string nextMark = k + 1 < lines.size() ? lines[k + 1] : "\n*****";
    EXPECT_EQ(op->after(lines[k], nextMark), k + 1 < lines.size() ? kPass : kSkip) << lines[k];
  }
  EXPECT_NE(op->text.find("\n***** All Tests Ran Successfully *****\n\n"), std::string::npos);
}

TEST_F(CarddiagsPatch, EveryCablePluggedPassesAndAnEmptyLineSkips) {
  Operator op;
  op.start(&tree);
  plugEveryLine(&op, std::vector<std::string>(std::begin(kLines), std::end(kLines)),
                [this](const std::string &c) { plug(c); });
  EXPECT_NE(op.text.find("======== Testing  kx44cp-0   Rev.B:1"), std::string::npos) << op.text;
}

// A revision A panel: the J3-J8 step has eight sources and the nine tests
// from J18 to the J12 pins 2..11 do not run.
TEST_F(CarddiagsPatch, RevisionAPanelRunsItsShorterSequence) {
  ASSERT_TRUE(taltest::sim_init(&tree, "card kx44 0 firmware=29\npanel kx44-0 rev=1\n"));
  std::vector<std::string> lines;
  for (const char *l : kLines)
    if (std::string(l).find("J18   to  J12-") == std::string::npos || std::string(l).find("J12-1 ") != std::string::npos)
      lines.push_back(l);
  ASSERT_EQ(lines.size(), std::size(kLines) - 9);
  Operator op;
  op.start(&tree);
  plugEveryLine(&op, lines, [this](const std::string &c) { plug(c); });
  EXPECT_NE(op.text.find("======== Testing  kx44cp-0   Rev.A:1"), std::string::npos) << op.text;
  EXPECT_EQ(op.text.find("J12-2 "), std::string::npos) << op.text;
}

// Faults on the J3 cables: the J3-J8 or J3-J9 line's FAIL text with the
// step's mismatch (worked out from the sources and the bits they reach),
// and J3 with J8 or J9 in the failure count.  The keyboard is closed at the
// first analog test, which then ends without information.
struct J3Case {
  const char *j8, *j9;  // cable settings
  const char *v8, *v9;  // verdicts
};
const J3Case kJ3Cases[] = {
    {"J3 J8 open=2", "clear J3 J9", "FAIL (004)\n\n\a\a", nullptr},     // source 2 never arrives
    {"J3 J8 stuck=3:1", "clear J3 J9", "FAIL (008)\n\n\a\a", nullptr},  // channel 3 always on
    {"J3 J8", "J3 J9 open=1", nullptr, "FAIL (002)\n\n\a\a"},           // pair 5 -> pair 13 broken
    {"J3 J8", "J3 J9 open=9", nullptr, "FAIL (200)\n\n\a\a"},           // no comparator
    {"J3 J8", "J3 J9 stuck=7:0", nullptr, "FAIL (080)\n\n\a\a"},        // pair 11 -> channel 8 low
};

void PrintTo(const J3Case &c, std::ostream *os) { *os << c.j8 << " / " << c.j9; }

class CarddiagsJ3 : public CarddiagsPatch, public testing::WithParamInterface<J3Case> {};

TEST_P(CarddiagsJ3, CableFaultsGiveTheirMismatch) {
  const J3Case &c = GetParam();
  Operator op;
  op.start(&tree);
  for (int k = 0; k < 3; k++) {
    ASSERT_TRUE(op.next(kLines[k])) << op.text;
    plug(cable_of(kLines[k]));
  }
  ASSERT_TRUE(op.next(kLines[3])) << op.text;
  plug(c.j8);
  ASSERT_TRUE(op.next(kLines[4])) << op.text;
  plug(c.j9);
  ASSERT_TRUE(op.next(kLines[5])) << op.text;
  EXPECT_EQ(op.finish(), 1) << c.j8 << c.j9 << op.text;
  EXPECT_EQ(op.after(kLines[3], kLines[4]), c.v8 ? c.v8 : kPass) << c.j8;
  EXPECT_EQ(op.after(kLines[4], kLines[5]), c.v9 ? c.v9 : kPass) << c.j9;
  EXPECT_NE(op.text.find("\n!!!!! WARNING: 2 Failures Were Found !!!!!\n\n"), std::string::npos) << op.text;
}

INSTANTIATE_TEST_SUITE_P(Faults, CarddiagsJ3, testing::ValuesIn(kJ3Cases),
                         [](const testing::TestParamInfo<J3Case> &info) {
                           // The faulty cable's setting, e.g. "J3_J8_open_2".
                           std::string name = info.param.v8 ? info.param.j8 : info.param.j9;
                           for (char &ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Faults on an analog cable: a source that also reaches another channel
// fails with that channel's bit; a sense pin that does not follow waits
// for the cable until the operator skips it.
TEST_F(CarddiagsPatch, AnalogCableFaults) {
  Operator op;
  op.start(&tree);
  for (int k = 0; k < 5; k++) {
    ASSERT_TRUE(op.next(kLines[k])) << op.text;
    plug(cable_of(kLines[k]));
  }
  ASSERT_TRUE(op.next(kLines[5])) << op.text;
  plug("J6-14 J12-1 leak=5");
  ASSERT_TRUE(op.next(kLines[6])) << op.text;
  plug("clear J6-15 J12-1 open=0");
  usleep(500000);
  op.type("\n");
  ASSERT_TRUE(op.next(kLines[7])) << op.text;
  plug("clear J6-16 J12-1 stuck=0:1");
  usleep(500000);
  op.type("\n");
  ASSERT_TRUE(op.next(kLines[8])) << op.text;
  EXPECT_EQ(op.finish(), 1) << op.text;
  EXPECT_EQ(op.after(kLines[5], kLines[6]), "FAIL (020)\n\n\a\a");
  EXPECT_EQ(op.after(kLines[6], kLines[7]), kSkip);
  EXPECT_EQ(op.after(kLines[7], kLines[8]), kSkip);
  // J6 and J12.
  EXPECT_NE(op.text.find("\n!!!!! WARNING: 2 Failures Were Found !!!!!\n\n"), std::string::npos) << op.text;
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

// A keyboard at its end from the start (a run from a script): a test that
// sees nothing connected ends without information, but a cable that is
// there and faulty still gets its retries and its FAIL verdict, so the run
// does not end as a success.
TEST_F(CarddiagsPatch, ClosedKeyboardStillFailsAFaultyCable) {
  plug("J1 J2 stuck=5:1");
  taltest::ToolRun r = taltest::tool_run(&tree, "carddiags", {"kx44cp-0"}, taltest::kEventBoundMs, [] {
    int fd = open("/dev/null", O_RDONLY);
    dup2(fd, 0);
  });
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 1) << r.out;
  EXPECT_NE(r.out.find(std::string(kLines[0]) + "FAIL (00020 00020)\n\n\a\a" + kLines[1] + kSkip), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n!!!!! WARNING: 2 Failures Were Found !!!!!\n\n"), std::string::npos) << r.out;
}

// Neither J1-J2 nor J4-J5 passes (both skipped): J7 is not tested, J1-J4
// and J2-J5 run in its place, and the skips leave no failure.
TEST_F(CarddiagsPatch, WithoutAPassingPairJ1J4AndJ2J5RunInsteadOfJ7) {
  Operator op;
  op.start(&tree);
  ASSERT_TRUE(op.next(kLines[0])) << op.text;
  op.type("\n");
  ASSERT_TRUE(op.next(kLines[1])) << op.text;
  op.type("\n");
  ASSERT_TRUE(op.next("  J1-J4 patch test... ")) << op.text;
  plug("J1 J4");
  ASSERT_TRUE(op.next("  J2-J5 patch test... ")) << op.text;
  plug("clear J2 J5");
  ASSERT_TRUE(op.next(kLines[3])) << op.text;
  EXPECT_EQ(op.finish(), 0) << op.text;
  EXPECT_EQ(op.after(kLines[0], kLines[1]), kSkip);
  EXPECT_EQ(op.after(kLines[1], "  J1-J4"), kSkip);
  EXPECT_EQ(op.after("  J1-J4 patch test... ", "  J2-J5"), kPass);
  EXPECT_EQ(op.after("  J2-J5 patch test... ", kLines[3]), kPass);
  EXPECT_EQ(op.text.find("J7"), std::string::npos) << op.text;
  EXPECT_NE(op.text.find("\n***** All Tests Ran Successfully *****\n\n"), std::string::npos) << op.text;
}

} // namespace
