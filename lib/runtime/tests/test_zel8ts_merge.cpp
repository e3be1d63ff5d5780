// Two-receiver layout: units 1 and 2 carry one receiver each, unit 0 merges
// their pulses by time tag and reads its channels from their rings.
#include "zel8ts_fixture.h"

using tstest::attach;

namespace {

class TsMerge : public tstest::Stream {};

zel8PulseHdr *put_at(zel8tsStream *s, uint32_t sysTime) {
  zel8PulseHdr h{};
  h.iSysTime = sysTime;
  if (!tal_ok(iTsAllocPulseIQ(s, &h, 1, 11))) return nullptr;
  h.iNumVecs = 11;
  zel8tsIQ x[11];
  for (int j = 0; j < 11; ++j) x[j] = {static_cast<float>(sysTime), static_cast<float>(s->iUnit)};
  if (!tal_ok(iTsPutPulseIQ(s, &h, 0, x, 11))) return nullptr;
  return iTsPutPulseHdr(s, &h);
}

TEST_F(TsMerge, TwoReceiversMergeIntoUnitZero) {
  writeRxMode(2);
  zel8tsStream *m = attach(0, TS_WRITER_ZEL8MAIN);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pCtrl->iDataUnit[0], 1);
  EXPECT_EQ(m->pCtrl->iDataUnit[1], 2);
  EXPECT_EQ(pTsDataOfUnit(0), nullptr);   // unit 0 has no ring of its own
  EXPECT_EQ(m->pData[0], pTsDataOfUnit(1));
  EXPECT_EQ(m->pData[1], pTsDataOfUnit(2));
  EXPECT_EQ(iTsSelectedWriter(m), 1);

  zel8tsStream *rx1 = attach(1, TS_WRITER_ZEL8MAIN);
  zel8tsStream *rx2 = attach(2, TS_WRITER_ZEL8MAIN);
  ASSERT_TRUE(rx1 && rx2);
  EXPECT_EQ(iTsSelectedWriter(rx1), -1);
  EXPECT_EQ(rx1->pCtrl->iDataUnit[0], 1);
  for (zel8tsStream *s : {m, rx1, rx2}) ASSERT_TRUE(zel8tsSetWriterState(s, true));

  const uint32_t t1[] = {1000, 2000, 3000, 4000, 6000};
  const uint32_t t2[] = {1100, 1600, 2100, 3100, 5000};   // 1600 has no partner
  for (uint32_t t : t1) ASSERT_NE(put_at(rx1, t), nullptr);
  for (uint32_t t : t2) ASSERT_NE(put_at(rx2, t), nullptr);

  uint32_t seq[2] = {1, 1};
  // 4000 and 5000 are too far apart; stepping receiver 1 overshoots to 6000.
  EXPECT_EQ(iTsMergeStreams(m, rx1, rx2, seq, 0), ZEL8TS_MERGE_ALIGN);
  EXPECT_EQ(seq[0], 6u);
  EXPECT_EQ(seq[1], 6u);
  ASSERT_EQ(iTsNewestSeq(m), 3u);
  const uint32_t pairs[3][2] = {{1, 1}, {2, 3}, {3, 4}};
  for (uint32_t i = 0; i < 3; ++i) {
    const zel8PulseHdr *h = pTsPulseHdr(m, i + 1);
    const zel8PulseHdr *a = pTsPulseHdr(rx1, pairs[i][0]);
    const zel8PulseHdr *b = pTsPulseHdr(rx2, pairs[i][1]);
    ASSERT_TRUE(h && a && b);
    EXPECT_TRUE(lTsPulseValid(m, i + 1));
    EXPECT_EQ(h->iSysTime, a->iSysTime);
    EXPECT_EQ(h->iVIQPerBin, 2);
    EXPECT_EQ(pTsPulseIQ(m, h, 0), pTsPulseIQ(rx1, a, 0));
    EXPECT_EQ(pTsPulseIQ(m, h, 1), pTsPulseIQ(rx2, b, 0));
    EXPECT_EQ(pTsPulseIQ(m, h, 1)[10].fI, static_cast<float>(b->iSysTime));
    EXPECT_EQ(pTsPulseIQ(m, h, 1)[10].fQ, 2.0f);
  }

  // With a clock offset the second receiver's tags are taken that much later.
  for (uint32_t k = 0; k < 4; ++k) {
    ASSERT_NE(put_at(rx1, 10000 + 1000 * k), nullptr);
    ASSERT_NE(put_at(rx2, 60000 + 1000 * k + 300), nullptr);
  }
  EXPECT_EQ(iTsMergeStreams(m, rx1, rx2, seq, 50000), TAL_SUCCESS);
  EXPECT_EQ(iTsNewestSeq(m), 7u);
  EXPECT_EQ(seq[0], 10u);
  EXPECT_EQ(seq[1], 10u);
  for (zel8tsStream *s : {rx1, rx2, m}) EXPECT_EQ(zel8tsDetach(s), TAL_SUCCESS);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

// Tags up to 359 counts apart pair; 360 apart make the lagging receiver step
// on, quietly stopping where its stream ends.
TEST_F(TsMerge, PairsWithin359CountsAndStepsTheLaggingReceiver) {
  writeRxMode(2);
  zel8tsStream *m = attach(0, TS_WRITER_ZEL8MAIN);
  zel8tsStream *rx1 = attach(1, TS_WRITER_ZEL8MAIN);
  zel8tsStream *rx2 = attach(2, TS_WRITER_ZEL8MAIN);
  ASSERT_TRUE(m && rx1 && rx2);
  for (zel8tsStream *s : {m, rx1, rx2}) ASSERT_TRUE(zel8tsSetWriterState(s, true));
  // (1000, 1359) pair; (2000, 2460) do not: receiver 1 steps to 2101, 359
  // before 2460, and pairs; (5000, 4640) do not: receiver 2 steps to 5040.
  for (uint32_t t : {1000u, 2000u, 2101u}) ASSERT_NE(put_at(rx1, t), nullptr);
  for (uint32_t t : {1359u, 2460u}) ASSERT_NE(put_at(rx2, t), nullptr);
  uint32_t seq[2] = {1, 1};
  EXPECT_EQ(iTsMergeStreams(m, rx1, rx2, seq, 0), TAL_SUCCESS);
  EXPECT_EQ(iTsNewestSeq(m), 2u);
  EXPECT_EQ(seq[0], 4u);
  EXPECT_EQ(seq[1], 3u);
  EXPECT_EQ(pTsPulseHdr(m, 1)->iSysTime, 1000u);
  EXPECT_EQ(pTsPulseHdr(m, 2)->iSysTime, 2101u);
  EXPECT_EQ(pTsPulseIQ(m, pTsPulseHdr(m, 2), 1), pTsPulseIQ(rx2, pTsPulseHdr(rx2, 2), 0));

  for (uint32_t t : {5000u, 5400u}) ASSERT_NE(put_at(rx1, t), nullptr);
  for (uint32_t t : {4640u, 5040u}) ASSERT_NE(put_at(rx2, t), nullptr);
  EXPECT_EQ(iTsMergeStreams(m, rx1, rx2, seq, 0), TAL_SUCCESS);
  EXPECT_EQ(iTsNewestSeq(m), 3u);
  EXPECT_EQ(seq[0], 5u);
  EXPECT_EQ(seq[1], 5u);
  EXPECT_EQ(pTsPulseIQ(m, pTsPulseHdr(m, 3), 1), pTsPulseIQ(rx2, pTsPulseHdr(rx2, 4), 0));
  for (zel8tsStream *s : {rx1, rx2, m}) EXPECT_EQ(zel8tsDetach(s), TAL_SUCCESS);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

} // namespace
