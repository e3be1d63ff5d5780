// Major modes: which init runs for a number, the attributes and hooks it
// installs, the output refusal rules and the batch-mode helpers.
#include "hostwords.h"
#include "test_rays_fixture.h"

namespace {

using Modes = raystest::RayTree;

// The mode number asked for, the mode whose init is expected to run, and the attributes it should
// leave in the mode block.
struct ModeCase {
  int number, runs, spectra, lead, split, flags;
  bool batchAvailable;
};

// Several numbers fall back to mode 1, and 6 is listed twice because its outcome depends on the
// batch setup: mode 1 without it, mode 6 with it.
TEST_F(Modes, NumbersAttributesAndHooks) {
  const ModeCase cases[] = {
      {0, 0, 0, 1, 1, 0, false},  {1, 1, 1, 1, 0, 0, false},  {2, 2, 1, 2, 0, 0, false},
      {3, 1, 1, 1, 0, 0, false},  {4, 1, 1, 1, 0, 0, false},  {5, 1, 1, 1, 0, 0, false},
      {6, 1, 1, 1, 0, 0, false},  {6, 6, 1, 1, 0, 5, true},   {7, 1, 1, 1, 0, 0, false},
      {11, 1, 1, 1, 0, 0, false}, {12, 12, 0, 0, 0, 0, false}, {15, 15, 0, 0, 0, 0, false},
  };
  for (const ModeCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.number << " batch " << c.batchAvailable);
    // Has to be set before installMajorMode, whose choice for number 6 depends on it.
    nvLive()->batch.lAvailable = c.batchAvailable;
    installMajorMode(c.number);
    const zel8ModeBlock *b = pModeBlock();
    EXPECT_EQ(b->iMajorMode, c.runs);
    EXPECT_EQ(b->lChildrenDeliverSpectra, c.spectra);
    EXPECT_EQ(b->iPulseLead, c.lead);
    EXPECT_EQ(b->lSplitTimeSeries, c.split);
    EXPECT_EQ(b->modeFlagsWord, c.flags);
    // The cases that run 12 or 15 are expected to install neither a mode state nor hooks, so the
    // checks below turn on this flag.
    bool user = c.runs >= 12;
    EXPECT_EQ(modeHooks.pModeState != nullptr, !user);
    EXPECT_EQ(modeHooks.onFree != nullptr, !user);
    EXPECT_EQ(modeHooks.onRtCtrl != nullptr, !user);
    EXPECT_EQ(modeHooks.onPulseCorrect != nullptr, !user);
    EXPECT_EQ(modeHooks.onStatusLine != nullptr, !user);
    EXPECT_EQ(modeHooks.onFilterDesign, nullptr);
    EXPECT_EQ(modeHooks.onCheckCpi, nullptr);
    EXPECT_EQ(modeHooks.onTask, nullptr);
    EXPECT_EQ(modeHooks.onPulseSimulate, nullptr);
    bool batch = c.runs == 6;
    EXPECT_EQ(modeHooks.onFindNextCpi, batch ? lFindNextCPI_batch : nullptr);
    EXPECT_EQ(modeHooks.onPulseGroup, batch ? groupPulsesBatch : nullptr);
    EXPECT_EQ(modeHooks.onHostCommand != nullptr, batch);
    EXPECT_EQ(modeHooks.onPrtSequence != nullptr, batch);
    EXPECT_EQ(modeHooks.onTrigSequence != nullptr, batch);
    EXPECT_EQ(modeHooks.onDft != nullptr, !user && !batch);
    // Three outcomes: no refusal rule for 12 and 15, the ppp rule for mode 0, the other rule for
    // the rest.
    auto refuse = user ? nullptr : (c.runs == 0 ? lRefuseOutputs_ppp : lRefuseOutputs_other);
    EXPECT_EQ(modeHooks.onRefuse, refuse);
    if (modeHooks.pModeState) {
      EXPECT_EQ(modeHooks.pModeState->iState, 0);
    }
    // onFree must also reset pModeState to null, which the next line checks; modes 12 and 15 have
    // no onFree and their state is null already.
    if (modeHooks.onFree) modeHooks.onFree();
    EXPECT_EQ(modeHooks.pModeState, nullptr);
  }
  clearModeHooks();
  EXPECT_EQ(pModeBlock()->iMajorMode, 0);
  EXPECT_EQ(modeHooks.onRefuse, nullptr);
}

// One receiver mode, polarization and output mask, with the answer expected from each of the two
// refusal rules.
struct RefuseCase {
  int rxMode, pol;
  uint32_t mask;
  bool ppp, other;
};

// The same set-up goes to both rules, which differ for example at polarization 2 with DBZ alone:
// ppp accepts it, other refuses it. ZDR with receiver mode 0 and polarization 0 is refused by
// both.
TEST_F(Modes, RefusalRules) {
  constexpr uint32_t DBZ = 1, ZDR = 1u << 4, LDRH = 1u << 9, LDRV = 1u << 12, SQI = 1u << 8, FLAGS = 1u << 15;
  const RefuseCase cases[] = {
      {0, 0, DBZ, false, false},        {0, 0, DBZ | ZDR, true, true},   {0, 0, DBZ | SQI | FLAGS, false, false},
      {0, 1, LDRV, true, true},         {1, 0, LDRH, false, true},       {1, 0, LDRV, true, true},
      {2, 1, LDRV, false, true},        {3, 1, LDRH, true, true},        {1, 2, LDRH | ZDR, false, true},
      {0, 2, ZDR, false, true},         {0, 2, LDRH, true, true},        {0, 2, DBZ, false, true},
      {1, 3, ZDR, false, true},         {1, 3, LDRH, true, true},        {0, 3, DBZ, true, true},
      {4, 0, LDRH, true, true},
  };
  for (const RefuseCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "rx " << c.rxMode << " pol " << c.pol << " mask " << c.mask);
    zg()->iRxMode = c.rxMode;
    nvLive()->opprm.iflags = static_cast<uint16_t>(c.pol << 12);
    zg()->iOutputMask = c.mask;
    EXPECT_EQ(lRefuseOutputs_ppp(0), c.ppp);
    EXPECT_EQ(lRefuseOutputs_other(0), c.other);
  }
}

// Both helpers compute scale x input + offset and then limit it. The fields keep their values from
// one step to the next, so each expectation builds on the assignments above it.
TEST_F(Modes, BatchSamplesAndLowPrf) {
  zel8BatchSetup &b = nvLive()->batch;
  nvLive()->opprm.isamp = 64;
  b.fSampsScl = 0;
  b.fSampsOff = 6.0f;
  EXPECT_EQ(iBatchSamples(), 6);
  b.fSampsOff = 0;
  // 0 x 64 + 0 = 0 is raised to the minimum of 1 sample.
  EXPECT_EQ(iBatchSamples(), 1);
  b.fSampsScl = 0.5f;
  b.fSampsOff = 0.5f;
  EXPECT_EQ(iBatchSamples(), 33);   // 32.5 + 0.5 rounds up
  b.fSampsScl = 100;
  // 100 x 64 + 0.5 is far above the limit, so 1024 comes back.
  EXPECT_EQ(iBatchSamples(), 1024);
  b.fLoPrfScl = 0.5f;
  b.fLoPrfOff = 10;
  EXPECT_FLOAT_EQ(fBatchLowPrf(1000), 510);
  // 0.5 x 10 + 10 = 15 is raised to 50; with a scale of 30, 30 x 1000 + 10 = 30010 is cut to
  // 20000.
  EXPECT_FLOAT_EQ(fBatchLowPrf(10), 50);
  b.fLoPrfScl = 30;
  EXPECT_FLOAT_EQ(fBatchLowPrf(1000), 20000);
}

// Bit 0x1000 reads the setup into the reply and returns the number of words; bit 0x2000 writes the
// setup from the arguments and returns 0.
TEST_F(Modes, BatchHostCommand) {
  zel8BatchSetup &b = nvLive()->batch;
  b.lAvailable = 1;
  b.fLoPrfScl = 0.25f;
  uint16_t reply[BATCH_ARG_WORDS] = {};
  uint16_t args[BATCH_ARG_WORDS] = {};
  EXPECT_EQ(batchHostCommand(0xF9E | 0x1000, args, 0, reply), 0);   // another sub-opcode
  EXPECT_EQ(batchHostCommand(0xF9F, args, 0, reply), 0);            // neither bit
  int n = batchHostCommand(0xF9F | 0x1000, args, 0, reply);
  // Fatal, because n bounds the comparisons and the copy of the fixed-size arrays below.
  ASSERT_EQ(n, BATCH_ARG_WORDS);
  uint16_t want[BATCH_ARG_WORDS];
  encodeBatchArgs(&b, want);
  EXPECT_TRUE(std::equal(want, want + n, reply));
  // Decoding the words back gives the same words again.
  std::copy(want, want + n, args);
  // With the setup zeroed, matching words can only come from decoding the arguments. Words are
  // compared rather than the struct, so precision lost in the first encoding does not matter.
  std::memset(&b, 0, sizeof b);
  EXPECT_EQ(batchHostCommand(0xF9F | 0x2000, args, n, reply), 0);
  uint16_t again[BATCH_ARG_WORDS];
  encodeBatchArgs(&b, again);
  EXPECT_TRUE(std::equal(want, want + n, again));
}

} // namespace
