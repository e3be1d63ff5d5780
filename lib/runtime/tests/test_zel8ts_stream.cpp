// The time-series stream: new units, writer and reader processes, the
// sample ring's sizes and offsets, and the writer operations' refusals.
#include <sys/stat.h>

#include <cstring>

#include <string>

#include "taltest/bounds.h"
#include "taltest/reports.h"
#include "zel8ts_fixture.h"

using tstest::attach;
using tstest::put_pulse;
using tstest::Steps;

namespace {

class TsStream : public tstest::Stream {};

TEST_F(TsStream, NewUnitShowsTheDummyPulse) {
  zel8tsStream *w = attach(0, TS_WRITER_ZEL8MAIN);
  ASSERT_NE(w, nullptr);
  const zel8tsCtrl *c = w->pCtrl;
  EXPECT_EQ(iTsNewestSeq(w), 0u);
  EXPECT_TRUE(lTsPulseValid(w, 0));
  EXPECT_EQ(iTsSlotOfSeq(w, 0), 0);
  EXPECT_EQ(c->hdr[0].iFlags, ZEL8_PHDR_VALID);
  EXPECT_EQ(c->hdr[0].iNumVecs, 1);
  EXPECT_EQ(c->hdr[0].iVIQPerBin, 0);
  EXPECT_EQ(c->iHeadSlot, 1u);
  EXPECT_EQ(c->iNextSeqNum, 1u);
  EXPECT_EQ(c->iInfoSlot, 1);
  EXPECT_EQ(c->iDataUnit[0], 0);
  EXPECT_EQ(c->iDataUnit[1], 0);
  EXPECT_EQ(iTsSelectedWriter(w), 1);   // iDesWrMainUnit
  EXPECT_EQ(iTsActiveWriter(w), -1);
  EXPECT_TRUE(lTsWriterAttached(w, 1));
  EXPECT_EQ(w->pData[0]->iWriteOffset, 1u);
  EXPECT_EQ(iTsRingSize(w), ZEL8TS_MIN_VECS);
  EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);   // the last one out removes the unit
}

TEST_F(TsStream, MissingConfigurationIsWrittenWithDefaults) {
  std::string path = tree.config + "zel8ts.conf";
  unlink(path.c_str());
  tal_status st = 0;
  EXPECT_EQ(zel8tsAttach(&st, 5, TS_WRITER_READER), nullptr);
  EXPECT_EQ(tal_status_code(st), ZEL8TS_BAD_UNIT);
  FILE *f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char text[512] = {};
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  EXPECT_STREQ(text,
               "zel8tsConfig.sVersion = \"8.09\"\nzel8tsConfig.iDesWrMainUnit = 1\n"
               "zel8tsConfig.iDesWrApp0Unit = -1\nzel8tsConfig.iDesWrApp1Unit = -1\n"
               "zel8tsConfig.nIQDVecs = 2400000\n");
}

// zel8ts.conf as the setup library writes it, and forms that are replaced,
// corrected or refused.
TEST_F(TsStream, ConfigurationFromTheSetupFile) {
  const std::string path = tree.config + "zel8ts.conf";
  auto write_text = [&](const char *text) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
  };
  // Desired writer and ring size of a new unit.
  writeConfig(TS_WRITER_TSCATCH, 150000);
  zel8tsStream *w = attach(0, TS_WRITER_ZEL8MAIN);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(iTsSelectedWriter(w), TS_WRITER_TSCATCH);
  EXPECT_EQ(iTsRingSize(w), 150000);
  EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);

  // A ring size below the limit is brought up to it.
  writeConfig(1, 5000);
  w = attach(0, TS_WRITER_ZEL8MAIN);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(iTsRingSize(w), ZEL8TS_MIN_VECS);
  EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);

  // An outdated file is replaced by the defaults (read back through the
  // setup library); the bad unit makes no segment.
  write_text("zel8tsConfig.sVersion = \"8.02\"\nzel8tsConfig.nIQDVecs = 150000\n");
  tal_status st = 0;
  EXPECT_EQ(zel8tsAttach(&st, 5, TS_WRITER_READER), nullptr);
  EXPECT_EQ(tal_status_code(st), ZEL8TS_BAD_UNIT);
  zel8tsConfig cfg{};
  ASSERT_EQ(lim_read_zel8tsConfig(nullptr, &cfg), TAL_SUCCESS);
  EXPECT_STREQ(cfg.sVersion, "8.09");
  EXPECT_EQ(cfg.nIQDVecs, ZEL8TS_DEFAULT_VECS);
  EXPECT_EQ(cfg.iDesWrMainUnit, 1);

  // A value that its field cannot take (letters, nan, a number beyond the
  // field) is said with the file, and the field keeps its default: the
  // stream is made with the default ring.
  for (const char *bad : {"many", "nan", "4294967296"}) {
    SCOPED_TRACE(bad);
    write_text((std::string("zel8tsConfig.sVersion = \"8.09\"\nzel8tsConfig.nIQDVecs = ") + bad + "\n").c_str());
    taltest::reports().clear();
    tal_set_report_hook(taltest::report_hook);
    st = 0;
    w = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
    tal_set_report_hook(nullptr);
    ASSERT_NE(w, nullptr) << std::hex << st;
    EXPECT_EQ(iTsRingSize(w), ZEL8TS_DEFAULT_VECS);
    EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);
    ASSERT_EQ(taltest::reports().size(), 1u);
    EXPECT_NE(taltest::reports()[0].find(std::string("zel8tsConfig.nIQDVecs = ") + bad + " is no number for its field"),
              std::string::npos)
        << taltest::reports()[0];
  }
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

// A writer child stores a pulse info and pulses; the parent reads them.
TEST_F(TsStream, WriterProcessAndReaderProcess) {
  constexpr int N = 50;
  Steps steps;
  pid_t child = fork_child([&] {
    tal_status st = 0;
    zel8tsStream *w = zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN);
    if (!w || !zel8tsSetWriterState(w, true)) return 2;
    zel8PulseInfo info{};
    strcpy(info.sSiteName, "TESTSITE");
    info.fWavelengthCM = 5.3f;
    if (iTsPutPulseInfo(w, &info) != 2) return 3;
    steps.done('a');
    char c;
    if (!steps.next(&c)) return 4;   // the reader has attached
    for (int i = 0; i < N; ++i)
      if (!put_pulse(w, 1000 + i, 2, 101)) return 5;
    steps.done('b');
    if (!steps.next(&c)) return 6;   // the reader is done
    return zel8tsDetach(w) == TAL_SUCCESS ? 0 : 7;
  });
  char c;
  ASSERT_TRUE(steps.hear(&c));
  zel8tsStream *r = attach(0, TS_WRITER_READER);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(iTsActiveWriter(r), TS_WRITER_ZEL8MAIN);
  ASSERT_TRUE(steps.step('b'));

  EXPECT_EQ(iTsNewestSeq(r), static_cast<uint32_t>(N));
  EXPECT_EQ(iTsPulseInfoIndex(r), 2);
  const zel8PulseInfo *pi = pTsNewestPulseInfo(r);
  EXPECT_EQ(pi->iVersion, 2);
  EXPECT_EQ(pi->iAqMode, 2);
  EXPECT_STREQ(pi->sSiteName, "TESTSITE");
  EXPECT_FLOAT_EQ(pi->fWavelengthCM, 5.3f);
  for (int i = 0; i < N; ++i) {
    uint32_t seq = 1 + i;
    const zel8PulseHdr *h = pTsPulseHdr(r, seq);
    ASSERT_NE(h, nullptr) << seq;
    EXPECT_TRUE(lTsPulseValid(r, seq));
    zel8PulseHdr want = tstest::make_pulse(1000 + i);
    EXPECT_EQ(h->iSeqNum, seq);
    EXPECT_EQ(h->iSysTime, want.iSysTime);
    EXPECT_EQ(h->iAz, want.iAz);
    EXPECT_EQ(h->iEl, want.iEl);
    EXPECT_EQ(h->iTxPhase, want.iTxPhase);
    EXPECT_EQ(h->uiqOnce[1], want.uiqOnce[1]);
    EXPECT_EQ(h->iVersion, 0);
    EXPECT_EQ(h->iFlags & ZEL8_PHDR_VALID, ZEL8_PHDR_VALID);
    EXPECT_EQ(h->iAqMode, 2);
    EXPECT_EQ(pTsPulseInfoOf(r, h), pi);
    EXPECT_EQ(h->iVIQPerBin, 2);
    EXPECT_EQ(h->iMaxVecs, 101);
    for (int k = 0; k < 2; ++k) {
      const zel8tsIQ *x = pTsPulseIQ(r, h, k);
      EXPECT_EQ(x[0].fI, static_cast<float>(1000 + i + k));
      EXPECT_EQ(x[100].fQ, 100.0f);
    }
  }
  EXPECT_EQ(pTsPulseHdr(r, N + 1), nullptr);
  ASSERT_TRUE(steps.tell('z'));
  int status = -1;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(zel8tsDetach(r), TAL_SUCCESS);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

// Ring of 100,000 samples: where each pulse's samples go.
struct RingCase {
  int channels, samples, pulses;
  int pulse;                // 0-based pulse checked
  uint32_t offset0, offset1;
  uint8_t wrap0, wrap1;
};

TEST_F(TsStream, SampleRingWrapsAtItsSizesAndOffsets) {
  const RingCase cases[] = {
      {1, 3073, 32, 0, 1, 0, 0, 0},
      {1, 3073, 32, 1, 3074, 0, 0, 0},
      {1, 3073, 32, 31, 95264, 0, 0, 0},
      {1, 3073, 33, 32, 0, 0, 1, 0},        // the 33rd starts the next wrap
      {1, 3073, 34, 33, 3073, 0, 1, 0},
      {2, 3073, 1, 0, 1, 3074, 0, 0},       // channel 1 follows channel 0
      {2, 3073, 16, 15, 92191, 95264, 0, 0},
      {2, 3073, 17, 16, 0, 3073, 1, 1},
      {1, 0, 3, 2, 3, 0, 0, 0},             // a sample count of 0 reserves 1
      {1, 5000, 2, 1, 3074, 0, 0, 0},       // more than 3,073 reserves 3,073
      {3, 10, 2, 1, 21, 31, 0, 0},          // 3 channels count as 2
      {-1, 10, 2, 1, 0, 0, 0, 0},           // no channels, no space
  };
  for (const RingCase &rc : cases) {
    zel8tsStream *w = attach(0, TS_WRITER_ZEL8MAIN);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(zel8tsSetWriterState(w, true));
    zel8PulseHdr h{};
    for (int i = 0; i < rc.pulses; ++i) {
      h = zel8PulseHdr{};
      h.RX[0].iDataOffset = h.RX[1].iDataOffset = 12345;
      ASSERT_EQ(iTsAllocPulseIQ(w, &h, rc.channels, rc.samples), TAL_SUCCESS);
      if (i == rc.pulse) break;
    }
    SCOPED_TRACE(testing::Message() << rc.channels << " x " << rc.samples << ", pulse " << rc.pulse);
    EXPECT_EQ(h.RX[0].iDataOffset, rc.offset0);
    EXPECT_EQ(h.RX[1].iDataOffset, rc.offset1);
    EXPECT_EQ(h.RX[0].iDataWrap, rc.wrap0);
    EXPECT_EQ(h.RX[1].iDataWrap, rc.wrap1);
    int ch = rc.channels < 0 ? 0 : rc.channels > 2 ? 2 : rc.channels;
    int n = rc.samples < 1 ? 1 : rc.samples > 3073 ? 3073 : rc.samples;
    EXPECT_EQ(h.iVIQPerBin, ch);
    EXPECT_EQ(h.iMaxVecs, n);
    EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);
  }
}

TEST_F(TsStream, StoreStampsHeadersAndWrapsItsSlots) {
  zel8tsStream *w = attach(0, TS_WRITER_ZEL8MAIN);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(zel8tsSetWriterState(w, true));
  zel8PulseInfo info{};
  info.iAqMode = 200;
  info.iVersion = 7;
  for (int i = 2; i <= 17; ++i) ASSERT_EQ(iTsPutPulseInfo(w, &info), i);
  EXPECT_EQ(w->pCtrl->info[17].iVersion, 2);
  EXPECT_EQ(w->pCtrl->info[17].iAqMode, 17);
  zel8PulseHdr *h = put_pulse(w, 1, 1, 10);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->iAqMode, 17);
  EXPECT_EQ(h->iVersion, 0);
  for (int i = 18; i <= 255; ++i) ASSERT_EQ(iTsPutPulseInfo(w, &info), i);
  EXPECT_EQ(iTsPutPulseInfo(w, &info), 0);   // after slot 255 comes slot 0
  EXPECT_EQ(w->pCtrl->info[0].iAqMode, 0);

  // The header ring: slot 39,999 is followed by slot 0.
  zel8PulseHdr e{};
  while (w->pCtrl->iHeadSlot != ZEL8TS_HDR_SLOTS - 1) ASSERT_NE(iTsPutPulseHdr(w, &e), nullptr);
  zel8PulseHdr *last = iTsPutPulseHdr(w, &e);
  EXPECT_EQ(last, &w->pCtrl->hdr[ZEL8TS_HDR_SLOTS - 1]);
  EXPECT_EQ(w->pCtrl->iHeadSlot, 0u);
  EXPECT_EQ(iTsNewestSeq(w), static_cast<uint32_t>(ZEL8TS_HDR_SLOTS - 1));
  EXPECT_EQ(iTsPutPulseHdr(w, &e), &w->pCtrl->hdr[0]);
  EXPECT_EQ(iTsSlotOfSeq(w, ZEL8TS_HDR_SLOTS), 0);
  EXPECT_EQ(iTsSlotOfSeq(w, 0), -1);   // sequence 0 is gone
  EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);
}

// Writer operations of a handle that does not hold the writer lock change nothing.
TEST_F(TsStream, NonWriterIsRefused) {
  zel8tsStream *w = attach(0, TS_WRITER_ZEL8MAIN);
  ASSERT_NE(w, nullptr);
  zel8tsStream *r = attach(0, TS_WRITER_READER);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(zel8tsSetWriterState(r, true));   // a reader never writes
  for (zel8tsStream *s : {w, r}) {
    tstest::g_reported.clear();
    zel8PulseHdr h{};
    zel8PulseInfo info{};
    EXPECT_EQ(tal_status_code(iTsAllocPulseIQ(s, &h, 1, 10)), ZEL8TS_NOT_WRITER);
    EXPECT_EQ(iTsPutPulseHdr(s, &h), nullptr);
    EXPECT_EQ(iTsPutPulseInfo(s, &info), 0);
    uint32_t seq[2] = {0, 0};
    EXPECT_EQ(iTsMergeStreams(s, r, r, seq, 0), ZEL8TS_NOT_WRITER);
    EXPECT_EQ(tstest::g_reported,
              (std::vector<tal_status>{ZEL8TS_NOT_WRITER, ZEL8TS_NOT_WRITER, ZEL8TS_NOT_WRITER}));
  }
  EXPECT_EQ(w->pCtrl->iNextSeqNum, 1u);
  EXPECT_EQ(w->pCtrl->iInfoSlot, 1);
  EXPECT_EQ(w->pData[0]->iWriteOffset, 1u);
  EXPECT_EQ(zel8tsDetach(r), TAL_SUCCESS);
  EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);
}

// A pulse longer than its reservation is refused, never written over the next.
TEST_F(TsStream, PulseLongerThanItsReservationIsRefused) {
  zel8tsStream *w = attach(0, TS_WRITER_ZEL8MAIN);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(zel8tsSetWriterState(w, true));
  zel8PulseHdr a{}, b{};
  ASSERT_EQ(iTsAllocPulseIQ(w, &a, 1, 100), TAL_SUCCESS);
  ASSERT_EQ(iTsAllocPulseIQ(w, &b, 1, 100), TAL_SUCCESS);
  std::vector<zel8tsIQ> x(101, zel8tsIQ{1, 1}), y(100, zel8tsIQ{2, 2});
  ASSERT_EQ(iTsPutPulseIQ(w, &b, 0, y.data(), 100), TAL_SUCCESS);
  EXPECT_EQ(tal_status_code(iTsPutPulseIQ(w, &a, 0, x.data(), 101)), ZEL8TS_PULSE_TOO_LONG);
  EXPECT_EQ(tal_status_code(iTsPutPulseIQ(w, &a, 1, x.data(), 10)), ZEL8TS_PULSE_TOO_LONG);   // no channel 1
  EXPECT_EQ(pTsPulseIQ(w, &b, 0)[0].fI, 2.0f);   // the next pulse is untouched
  EXPECT_EQ(iTsPutPulseIQ(w, &a, 0, x.data(), 100), TAL_SUCCESS);
  EXPECT_EQ(pTsPulseIQ(w, &b, 0)[0].fI, 2.0f);

  a.iNumVecs = 101;
  EXPECT_EQ(iTsPutPulseHdr(w, &a), nullptr);
  EXPECT_EQ(iTsNewestSeq(w), 0u);
  a.iNumVecs = 100;
  EXPECT_NE(iTsPutPulseHdr(w, &a), nullptr);
  EXPECT_EQ(iTsNewestSeq(w), 1u);
  zel8PulseHdr c = b;
  c.RX[0].iDataOffset = ZEL8TS_MIN_VECS - 50;   // would run off the ring's end
  EXPECT_EQ(iTsPutPulseHdr(w, &c), nullptr);
  EXPECT_EQ(tstest::g_reported,
            (std::vector<tal_status>{ZEL8TS_PULSE_TOO_LONG, ZEL8TS_PULSE_TOO_LONG, ZEL8TS_PULSE_TOO_LONG,
                                     ZEL8TS_PULSE_TOO_LONG}));
  EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);
}

TEST_F(TsStream, WriterNames) {
  const char *want[] = {"???", "-VOID-", "Reader", "ZEL8/Main", "Archive", "TsCatch",
                        "APP-0", "APP-1", "Switcher", "???"};
  for (int id = -2; id <= 7; ++id) EXPECT_STREQ(sTsWriterName(id), want[id + 2]) << id;
}

} // namespace
