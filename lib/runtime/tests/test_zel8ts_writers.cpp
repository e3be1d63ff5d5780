// Attach rules, the writer lock and the desired-writer protocol, across
// processes and between handles and threads of one process.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tal/shmem.h"
#include "taltest/bounds.h"
#include "zel8ts_fixture.h"

using tstest::attach;
using tstest::put_pulse;
using tstest::Steps;

namespace {

class TsWriters : public tstest::Stream {};

// Polls the stream until pred holds or the bound has passed.
template <class F> bool eventually(F pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(taltest::kEventBoundMs);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

TEST_F(TsWriters, AttachRulesGiveTheirStatuses) {
  struct Case {
    int unit, id;
    tal_status want;
  };
  const Case cases[] = {
      {0, 7, ZEL8TS_BAD_WRITER},
      {0, -2, ZEL8TS_BAD_WRITER},
      {5, 0, ZEL8TS_BAD_UNIT},
      {-1, 1, ZEL8TS_BAD_UNIT},
      {0, 0, TAL_SHM_IS_NEW},   // a reader without a writer
  };
  for (const Case &c : cases) {
    tal_status st = 0;
    EXPECT_EQ(zel8tsAttach(&st, c.unit, c.id), nullptr);
    EXPECT_EQ(tal_status_code(st), c.want) << c.unit << "/" << c.id;
  }
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);   // the reader's try left nothing behind
}

TEST_F(TsWriters, SecondWriterOfOneIdIsRefusedUntilTheFirstDetaches) {
  Steps steps;
  pid_t child = fork_child([&] {
    tal_status st = 0;
    zel8tsStream *w = zel8tsAttach(&st, 0, TS_WRITER_ARCHIVE);
    if (!w) return 2;
    steps.done('a');
    char c;
    if (!steps.next(&c)) return 3;
    zel8tsDetach(w);
    steps.done('d');
    return steps.next(&c) ? 0 : 4;
  });
  char c;
  ASSERT_TRUE(steps.hear(&c));
  tal_status st = 0;
  EXPECT_EQ(zel8tsAttach(&st, 0, TS_WRITER_ARCHIVE), nullptr);   // other process
  EXPECT_EQ(tal_status_code(st), ZEL8TS_WRITER_TWICE);
  zel8tsStream *main = attach(0, TS_WRITER_ZEL8MAIN);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(zel8tsAttach(&st, 0, TS_WRITER_ZEL8MAIN), nullptr);   // same process
  EXPECT_EQ(tal_status_code(st), ZEL8TS_WRITER_TWICE);
  zel8tsStream *other = attach(1, TS_WRITER_ZEL8MAIN);             // another unit is fine
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(lTsWriterAttached(main, TS_WRITER_ARCHIVE));

  // Any number of readers, application writers and switchers.
  std::vector<zel8tsStream *> many;
  for (int id : {0, 0, 4, 4, 5, 5, 6, 6}) {
    many.push_back(attach(0, id));
    ASSERT_NE(many.back(), nullptr);
  }
  ASSERT_TRUE(steps.step('d'));
  EXPECT_FALSE(lTsWriterAttached(main, TS_WRITER_ARCHIVE));
  zel8tsStream *archive = attach(0, TS_WRITER_ARCHIVE);
  EXPECT_NE(archive, nullptr);
  steps.tell('z');
  int status = -1;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_EQ(status, 0);
  for (zel8tsStream *s : many) EXPECT_EQ(zel8tsDetach(s), TAL_SUCCESS);
  EXPECT_EQ(zel8tsDetach(archive), TAL_SUCCESS);
  EXPECT_EQ(zel8tsDetach(other), TAL_SUCCESS);
  EXPECT_EQ(zel8tsDetach(main), TAL_SUCCESS);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

TEST_F(TsWriters, SelectWriterRules) {
  zel8tsStream *w = attach(0, TS_WRITER_SWITCHER);
  zel8tsStream *r = attach(0, TS_WRITER_READER);
  ASSERT_TRUE(w && r);
  EXPECT_EQ(iTsSelectedWriter(w), 1);
  iTsSelectWriter(r, 3);
  EXPECT_EQ(iTsSelectedWriter(r), 1);
  const int ids[] = {6, 0, 7, -1, -2, 2};
  const int want[] = {6, 6, 6, -1, -1, 2};
  for (int i = 0; i < 6; ++i) {
    iTsSelectWriter(w, ids[i]);
    EXPECT_EQ(iTsSelectedWriter(r), want[i]) << ids[i];
  }
  EXPECT_EQ(zel8tsDetach(r), TAL_SUCCESS);
  EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);
}

// Two writer processes poll the desired writer; only the holder of the
// writer lock stores, so the stream shows one writer's pulses, then the other's.
// A writer stores at most 60 pulses while it holds the lock without a break,
// so that however long this process is held off the ring never wraps over
// the pulses it checks.
TEST_F(TsWriters, OnlyTheDesiredWriterWrites) {
  auto writer = [&](int id) {
    return [id] {
      tal_status st = 0;
      zel8tsStream *w = zel8tsAttach(&st, 0, id);
      if (!w) return 2;
      int run = 0;
      for (uint32_t n = 0;; ++n) {
        if (!zel8tsSetWriterState(w, iTsSelectedWriter(w) == id)) {
          run = 0;
        } else if (run < 60) {
          // The tag says who wrote it; the pulse info slot changes with the writer.
          if (!put_pulse(w, static_cast<uint32_t>(id) << 24 | n, 1, 20)) return 3;
          run++;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    };
  };
  zel8tsStream *sw = attach(0, TS_WRITER_SWITCHER);
  ASSERT_NE(sw, nullptr);
  iTsSelectWriter(sw, -1);
  pid_t a = fork_child(writer(TS_WRITER_ZEL8MAIN));
  pid_t b = fork_child(writer(TS_WRITER_APP0));
  (void)a;
  (void)b;
  auto count_from = [&](int id) {
    int n = 0;
    for (uint32_t s = 1; s <= iTsNewestSeq(sw); ++s) {
      const zel8PulseHdr *h = pTsPulseHdr(sw, s);
      if (h && static_cast<int>(h->iSysTime >> 24) == id) ++n;
    }
    return n;
  };
  iTsSelectWriter(sw, TS_WRITER_ZEL8MAIN);
  ASSERT_TRUE(eventually([&] { return count_from(1) >= 50; }));
  EXPECT_EQ(iTsActiveWriter(sw), TS_WRITER_ZEL8MAIN);
  iTsSelectWriter(sw, TS_WRITER_APP0);
  ASSERT_TRUE(eventually([&] { return count_from(4) >= 50; }));
  EXPECT_EQ(iTsActiveWriter(sw), TS_WRITER_APP0);
  iTsSelectWriter(sw, TS_WRITER_ZEL8MAIN);
  ASSERT_TRUE(eventually([&] { return count_from(1) >= 100; }));
  iTsSelectWriter(sw, -1);
  ASSERT_TRUE(eventually([&] { return iTsActiveWriter(sw) == -1; }));
  uint32_t newest = iTsNewestSeq(sw);

  // Writers 1, 4, 1 in three blocks, each writer's own numbers ascending.
  int blocks = 0, prev = -1;
  uint32_t last[8] = {};
  for (uint32_t s = 1; s <= newest; ++s) {
    const zel8PulseHdr *h = pTsPulseHdr(sw, s);
    ASSERT_NE(h, nullptr);
    int id = static_cast<int>(h->iSysTime >> 24);
    uint32_t n = h->iSysTime & 0xFFFFFF;
    ASSERT_TRUE(id == 1 || id == 4) << s;
    if (id != prev) ++blocks;
    if (last[id]) {
      EXPECT_GT(n, last[id]);
    }
    last[id] = n;
    prev = id;
  }
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(zel8tsDetach(sw), TAL_SUCCESS);
}

// The lock goes with its holder's death; a restarted writer of the same id
// attaches although the dead one's attach flag is still set.
TEST_F(TsWriters, WriterLockOfAKilledHolderCanBeTaken) {
  zel8tsStream *r = attach(1, TS_WRITER_APP1);   // keeps the unit alive
  ASSERT_NE(r, nullptr);
  Steps steps;
  pid_t child = fork_child([&] {
    tal_status st = 0;
    zel8tsStream *w = zel8tsAttach(&st, 1, TS_WRITER_TSCATCH);
    if (!w || !zel8tsSetWriterState(w, true)) return 2;
    steps.done('w');
    char c;
    steps.next(&c, 20000);
    return 0;
  });
  char c;
  ASSERT_TRUE(steps.hear(&c));
  EXPECT_EQ(iTsActiveWriter(r), TS_WRITER_TSCATCH);
  EXPECT_FALSE(zel8tsSetWriterState(r, true));   // held by the child
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_EQ(iTsActiveWriter(r), TS_WRITER_TSCATCH);   // only a record of the holder
  EXPECT_TRUE(lTsWriterAttached(r, TS_WRITER_TSCATCH));

  zel8tsStream *again = attach(1, TS_WRITER_TSCATCH);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(zel8tsSetWriterState(again, true));
  EXPECT_EQ(iTsActiveWriter(r), TS_WRITER_TSCATCH);
  EXPECT_NE(put_pulse(again, 5, 1, 10), nullptr);
  EXPECT_FALSE(zel8tsSetWriterState(again, false));
  EXPECT_EQ(iTsActiveWriter(r), -1);
  EXPECT_TRUE(zel8tsSetWriterState(r, true));    // now another id takes it
  EXPECT_EQ(iTsActiveWriter(r), TS_WRITER_APP1);
  EXPECT_EQ(zel8tsDetach(again), TAL_SUCCESS);
  EXPECT_EQ(zel8tsDetach(r), TAL_SUCCESS);
}

// Handles and threads of one process exclude each other as processes do.
TEST_F(TsWriters, WriterLockExcludesHandlesAndThreadsOfOneProcess) {
  zel8tsStream *a = attach(0, TS_WRITER_APP0);
  zel8tsStream *b = attach(0, TS_WRITER_APP0);
  zel8tsStream *r = attach(0, TS_WRITER_READER);
  ASSERT_TRUE(a && b && r);
  EXPECT_TRUE(zel8tsSetWriterState(a, true));
  EXPECT_FALSE(zel8tsSetWriterState(b, true));
  zel8PulseHdr h{};
  EXPECT_EQ(tal_status_code(iTsAllocPulseIQ(b, &h, 1, 1)), ZEL8TS_NOT_WRITER);

  // Detaching another handle of the process leaves a's lock in force, also
  // towards another process.
  EXPECT_EQ(zel8tsDetach(r), TAL_SUCCESS);
  Steps steps;
  pid_t child = fork_child([&] {
    tal_status st = 0;
    zel8tsStream *w = zel8tsAttach(&st, 0, TS_WRITER_APP1);
    if (!w) return 2;
    return zel8tsSetWriterState(w, true) ? 3 : 0;
  });
  int status = -1;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
  EXPECT_EQ(status, 0);
  EXPECT_NE(put_pulse(a, 1, 1, 10), nullptr);

  EXPECT_FALSE(zel8tsSetWriterState(a, false));
  EXPECT_TRUE(zel8tsSetWriterState(b, true));
  EXPECT_FALSE(zel8tsSetWriterState(b, false));

  // Eight threads with a handle each race for the lock: exactly one wins.
  std::vector<zel8tsStream *> hs;
  for (int i = 0; i < 8; ++i) hs.push_back(attach(0, TS_WRITER_APP1));
  std::atomic<int> winners{0};
  std::vector<std::thread> ts;
  for (zel8tsStream *h : hs) ts.emplace_back([&, h] { winners += zel8tsSetWriterState(h, true) ? 1 : 0; });
  for (auto &t : ts) t.join();
  EXPECT_EQ(winners.load(), 1);
  for (zel8tsStream *h : hs) EXPECT_EQ(zel8tsDetach(h), TAL_SUCCESS);
  EXPECT_EQ(zel8tsDetach(a), TAL_SUCCESS);
  EXPECT_EQ(zel8tsDetach(b), TAL_SUCCESS);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

// Mappings are shared and counted: one handle letting go keeps the unit
// mapped for the others; the last one unmaps it.
TEST_F(TsWriters, MappingsAreCountedPerProcess) {
  zel8tsStream *w = attach(2, TS_WRITER_ZEL8MAIN);
  zel8tsStream *r1 = attach(2, TS_WRITER_READER);
  zel8tsStream *r2 = attach(2, TS_WRITER_READER);
  ASSERT_TRUE(w && r1 && r2);
  EXPECT_EQ(r1->pCtrl, w->pCtrl);
  ASSERT_TRUE(zel8tsSetWriterState(w, true));
  EXPECT_EQ(zel8tsDetach(r1), TAL_SUCCESS);
  EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);
  ASSERT_NE(pTsCtrlOfUnit(2), nullptr);
  EXPECT_TRUE(lTsPulseValid(r2, 0));
  EXPECT_EQ(r2->pCtrl->hdr[0].iNumVecs, 1);   // still mapped, still readable
  EXPECT_EQ(zel8tsDetach(r2), TAL_SUCCESS);
  EXPECT_EQ(pTsCtrlOfUnit(2), nullptr);
  EXPECT_EQ(pTsDataOfUnit(2), nullptr);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
  EXPECT_EQ(iUnmapTsUnit(2), TAL_SUCCESS);   // unmapping an unmapped unit
  EXPECT_EQ(tal_status_code(iUnmapTsUnit(5)), ZEL8TS_BAD_UNIT);
}

// A reader handle first, then a writer handle of the same process: the
// writer gets a writable mapping, the reader keeps reading.
TEST_F(TsWriters, WriterAfterReaderInOneProcessCanWrite) {
  Steps steps;
  pid_t child = fork_child([&] {
    tal_status st = 0;
    zel8tsStream *w = zel8tsAttach(&st, 3, TS_WRITER_APP0);
    if (!w) return 2;
    steps.done('a');
    char c;
    steps.next(&c, 20000);
    return 0;
  });
  char c;
  ASSERT_TRUE(steps.hear(&c));
  zel8tsStream *r = attach(3, TS_WRITER_READER);
  zel8tsStream *w = attach(3, TS_WRITER_APP1);
  ASSERT_TRUE(r && w);
  ASSERT_TRUE(zel8tsSetWriterState(w, true));
  ASSERT_NE(put_pulse(w, 42, 1, 10), nullptr);
  EXPECT_EQ(pTsPulseHdr(r, 1)->iSysTime, 42u);
  EXPECT_EQ(pTsPulseIQ(r, pTsPulseHdr(r, 1), 0)[3].fQ, 3.0f);
  EXPECT_EQ(zel8tsDetach(w), TAL_SUCCESS);
  EXPECT_EQ(zel8tsDetach(r), TAL_SUCCESS);
  steps.tell('z');
  int status = -1;
  ASSERT_TRUE(taltest::wait_child(child, taltest::kEventBoundMs, &status));
}

} // namespace
