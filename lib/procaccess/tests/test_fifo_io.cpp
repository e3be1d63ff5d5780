// Opening, claiming and word I/O of the local FIFO kind against the
// simulated host word FIFO.
#include <sys/wait.h>

#include <chrono>

#include "taltest/bounds.h"
#include "pa_fixture.h"

namespace {

using namespace patest;
using FifoIo = FifoTest;

TEST_F(FifoIo, WordsTravelBothWaysAndTheStatusWordFollowsTheFifo) {
  open(defaultSetup(8, DSP_KIND_FIFO));
  EXPECT_TRUE(lDspIoClaimed(h));
  const Words out = {0x0004, 0x1234, 0xBEEF};
  // Nothing drains the simulated FIFO on its own, so the three words stay queued and the status
  // read below still finds them.
  ASSERT_EQ(dsp_write(h, out.data(), 3), TAL_SUCCESS);
  uint16_t st = 0;
  ASSERT_EQ(dspr_status(h, &st), TAL_SUCCESS);
  EXPECT_EQ(st, 2) << "words still queued toward the processor give bit 1";
  // sent() takes the words out of the FIFO as it returns them, which is why the next status drops
  // from 2 to 0.
  EXPECT_EQ(sent(), out);
  ASSERT_EQ(dspr_status(h, &st), TAL_SUCCESS);
  EXPECT_EQ(st, 0);

  answer({1, 2, 4, 8, 16});
  ASSERT_EQ(dspr_status(h, &st), TAL_SUCCESS);
  EXPECT_EQ(st, 1);
  uint16_t in[5] = {};
  int got = 0;
  // Taking two of the five words leaves 4, 8 and 16 for DspReadAvail, which asks for five and
  // succeeds with three.
  ASSERT_EQ(dsp_read(h, in, 2, &got), TAL_SUCCESS);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(in[1], 2);
  // ReadAvail (one word per read) takes what is there and stops when nothing waits.
  ASSERT_EQ(DspReadAvail(h, in, 5, 1, &got), TAL_SUCCESS);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(in[0], 4);
  EXPECT_EQ(in[2], 16);
  // An empty FIFO is no error for DspReadAvail: it succeeds with a count of 0, while dsp_read
  // fails when words are missing.
  ASSERT_EQ(DspReadAvail(h, in, 5, 1, &got), TAL_SUCCESS);
  EXPECT_EQ(got, 0);
}

TEST_F(FifoIo, AReadThatGetsNothingEndsWithAFailureInsteadOfSpinning) {
  open(defaultSetup(8, DSP_KIND_FIFO));
  answer({7});
  uint16_t in[4] = {};
  int got = 0;
  auto t0 = std::chrono::steady_clock::now();
  // One word waits and four are asked for. The call fails but still stores the 7 and counts it, so
  // got has a meaning after a failure too.
  tal_status s = dsp_read(h, in, 4, &got);
  auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_NE(s, TAL_SUCCESS);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(in[0], 7);
  EXPECT_LT(secs, 30.0) << "bounded by the driver's time-out, not a loop";
}

TEST_F(FifoIo, ASecondClaimantIsRefusedAtOnce) {
  open(defaultSetup(8, DSP_KIND_FIFO));
  // The second open runs in a process of its own while the parent holds the claim. Exit status 0
  // means that it got no handle and the status was DSP_DEVICE_LOCKED.
  pid_t pid = fork_child([]() {
    tal_status st = 0;
    DspHandle *other = dsp_open(&st);
    return other == nullptr && tal_is(st, DSP_DEVICE_LOCKED) ? 0 : 1;
  });
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // After the close the device is free again.
  ASSERT_EQ(dsp_close(h), TAL_SUCCESS);
  // The closed handle must not stay in the fixture's member, where later code could use it again.
  h = nullptr;
  pid = fork_child([]() {
    tal_status st = 0;
    DspHandle *other = dsp_open(&st);
    return other != nullptr ? 0 : 1;
  });
  ASSERT_TRUE(taltest::wait_child(pid, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FifoIo, SetupsThatNameNoUsableProcessorAreRefusedBeforeAnyDevice) {
  // Each row spoils one value. Kind 3 gets as far as the model check in the last two rows, so the
  // first row fails for its availability alone.
  struct Case {
    int available, kind, model;
    tal_status want;
  } cases[] = {{0, 3, 8, DSP_UNAVAILABLE}, {1, 1, 8, DSP_BAD_INTERFACE}, {1, 5, 8, DSP_BAD_INTERFACE},
               {1, 3, 4, DSP_BAD_MODEL},   {1, 3, 9, DSP_BAD_MODEL}};
  for (const Case &c : cases) {
    dsp_manual_setup s = defaultSetup(c.model, c.kind);
    s.ldsp_available = static_cast<uint8_t>(c.available);
    ASSERT_TRUE(writeSetup(s));
    tal_status st = 0;
    EXPECT_EQ(dsp_open_info(&st), nullptr);
    EXPECT_TRUE(tal_is(st, c.want)) << std::hex << st << " want " << c.want;
  }
}

// A setup or calibration file not read whole (a value that its field
// cannot take) is a failed read: the open returns none with its status.
TEST_F(FifoIo, ASetupFileNotReadWholeIsRefused) {
  const struct {
    const char *file, *key, *value;
  } cases[] = {{"setup_dsp.conf", "dsp_manual_setup.iPortNumber", "abc"},
               {"setup_dsp.conf", "dsp_manual_setup.iwavelength", ""},
               {"setup_dsp.conf", "dsp_manual_setup.ipwbits[0]", "65536"},
               {"zcalib.conf", "dsp_refl_cal.Reference.Horiz.PW[2].fZCal", "nan"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    // Each row starts from a good setup, so the line changed next is what causes the refusal.
    ASSERT_TRUE(writeSetup(defaultSetup(8, DSP_KIND_FIFO)));
    ASSERT_TRUE(taltest::set_setup_line(tree.config + c.file, c.key, c.value));
    tal_status st = 0;
    EXPECT_EQ(dsp_open_info(&st), nullptr);
    EXPECT_TRUE(tal_is(st, LIM_BAD_VALUE)) << std::hex << st;
  }
  // The last row spoiled zcalib.conf, so this open also relies on writeSetup to put that file
  // right.
  ASSERT_TRUE(writeSetup(defaultSetup(8, DSP_KIND_FIFO)));
  tal_status st = 0;
  h = dsp_open_info(&st);
  EXPECT_NE(h, nullptr) << std::hex << st;
}

TEST_F(FifoIo, CalibrationNeedsAClaimedHandle) {
  ASSERT_TRUE(writeSetup(defaultSetup(8, DSP_KIND_FIFO)));
  tal_status st = 0;
  // dsp_open_info gives a handle without claiming the device; dsp_claim_io below adds the claim to
  // the same handle.
  h = dsp_open_info(&st);
  ASSERT_NE(h, nullptr);
  dsp_refl_cal cal = *dsp_get_refl_cal(h);
  EXPECT_TRUE(tal_is(DspSetZcal(h, &cal), DSP_NOT_CLAIMED));
  ASSERT_EQ(dsp_claim_io(h), TAL_SUCCESS);
  EXPECT_EQ(DspSetZcal(h, &cal), TAL_SUCCESS);
}

TEST_F(FifoIo, KernelFifoResetsEmptyTheChosenDirection) {
  open(defaultSetup(8, DSP_KIND_FIFO));
  const Words out = {1, 2, 3};
  ASSERT_EQ(dsp_write(h, out.data(), 3), TAL_SUCCESS);
  answer({9, 9});
  // The direction codes run opposite to the status bits: 2 drops the words waiting for the host
  // and 1 those queued toward the processor, while dspr_status reports these as 1 and 2.
  ASSERT_EQ(DspResetKernelFifos(h, 2), TAL_SUCCESS);
  EXPECT_EQ(waitingForHost(), 0);
  ASSERT_EQ(DspResetKernelFifos(h, 1), TAL_SUCCESS);
  // sent() empties the queue itself, so calling it before the reset would make this check pass
  // whatever the reset did.
  EXPECT_TRUE(sent().empty());
}

} // namespace
