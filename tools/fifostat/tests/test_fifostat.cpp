// fifostat run for real against the simulated word FIFO: the four lines for
// counts a test put there, open counts, the reset and its look-alikes, and
// the failures of the node and of the status request.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "taltest/simtool.h"
#include "taltest/toolrun.h"
#include "taltest/tree.h"
#include "vez/vez.h"
#include "vezsim/vezsim.h"

namespace {

using Args = std::vector<std::string>;

// The four lines for an empty FIFO of 1024 bytes each way, with the
// processor side open once and nobody else on the user side.
const char kEmpty[] =
    "             WR:0            0/512          0:RD\n"
    "   User    --------------------------------------->   Proc\n"
    "  Open:0  <---------------------------------------   Open:1\n"
    "             RD:0            0/512          0:WR\n";

class Fifostat : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_TRUE(taltest::sim_init(&tree, "fifo size=1024 tty=64 timeout=2000\n"));
    proc = vez_open("/dev/vez/zel-proc", O_RDWR);
    ASSERT_GE(proc, 0);
  }
  void TearDown() override {
    if (user >= 0) vez_close(user);
    if (proc >= 0) vez_close(proc);
    TreeTest::TearDown();
  }
  taltest::ToolRun run(const Args &args) { return taltest::tool_run(&tree, "fifostat", args); }
  // Bytes into the FIFO from one side and out of it on the other.
  void transfer(int from, int to, int put, int take) {
    std::vector<char> buf(static_cast<size_t>(put > take ? put : take), 'w');
    ASSERT_EQ(vez_write(from, buf.data(), static_cast<size_t>(put)), put);
    if (take > 0) {
      ASSERT_EQ(vez_read(to, buf.data(), static_cast<size_t>(take)), take);
    }
  }
  void fill() {
    // User -> processor: 41 bytes written, 6 read, 35 waiting (odd counts
    // print rounded down).  Processor -> user: 300 written, 101 read.
    transfer(user, proc, 41, 6);
    transfer(proc, user, 300, 101);
  }
  int user = -1, proc = -1;
};

TEST_F(Fifostat, ShowsCountsInWordsAndOpenCounts) {
  taltest::ToolRun r = run({});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, kEmpty);
  EXPECT_EQ(r.err, "");

  user = vez_open("/dev/vez/zel-user", O_RDWR);
  ASSERT_GE(user, 0);
  fill();
  int second = vez_open("/dev/vez/zel-proc", O_RDWR);
  ASSERT_GE(second, 0);
  r = run({});
  vez_close(second);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out,
            "             WR:20          17/512          3:RD\n"
            "   User    --------------------------------------->   Proc\n"
            "  Open:1  <---------------------------------------   Open:2\n"
            "             RD:50          99/512        150:WR\n");

  // A used count of 7 bytes shows as 3 words.
  transfer(user, proc, 0, 28);
  r = run({});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "             WR:20           3/512         17:RD");
}

TEST_F(Fifostat, OnlyAnExactFirstMinusZResets) {
  user = vez_open("/dev/vez/zel-user", O_RDWR);
  ASSERT_GE(user, 0);
  fill();
  vez_close(user);
  user = -1;
  const char kFilled[] =
      "             WR:20          17/512          3:RD\n"
      "   User    --------------------------------------->   Proc\n"
      "  Open:0  <---------------------------------------   Open:1\n"
      "             RD:50          99/512        150:WR\n";
  for (const Args &args : {Args{"-zz"}, Args{"x", "-z"}, Args{"-Z"}, Args{"z"}}) {
    SCOPED_TRACE(args[0]);
    taltest::ToolRun r = run(args);
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, kFilled);
  }
  taltest::ToolRun r = run({"-z", "anything"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, kEmpty);
  // The reset reached the driver: the data is gone and the totals are zero.
  vezFifoStatus st{};
  ASSERT_EQ(vez_ioctl(proc, RDAIOC_FIFOSTATUS, reinterpret_cast<uintptr_t>(&st)), 0);
  EXPECT_EQ(st.out.iUsed, 0);
  EXPECT_EQ(st.in.iUsed, 0);
  EXPECT_EQ(st.in.iWritten, 0);
  EXPECT_EQ(st.out.iRead, 0);
  EXPECT_EQ(run({}).out, kEmpty);
}

TEST_F(Fifostat, FailuresNameTheUserNode) {
  char text[TAL_STATUS_TEXT_SIZE + 1];
  // The driver is there but its FIFO is not: the status request is refused.
  char dir[512];
  ASSERT_TRUE(vezsim_dir(dir, sizeof dir));
  std::string state = std::string(dir) + "fifo.state";
  ASSERT_EQ(unlink(state.c_str()), 0) << state;
  std::string refused = std::string(tal_status_text(tal_errno_status_args(ENODEV, 1, "/dev/vez/zel-user"), 0,
                                                    nullptr, text)) + "\n";
  for (const Args &args : {Args{}, Args{"-z"}}) {
    taltest::ToolRun r = run(args);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refused);
  }

  // No driver node at all.
  taltest::sim_tool("destroy");
  taltest::ToolRun r = run({});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(tal_status_text(tal_errno_status_args(ENOENT, 1, "/dev/vez/zel-user"), 0, nullptr,
                                               text)) + "\n");
}

} // namespace
