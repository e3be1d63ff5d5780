// Real-time display queue: writer and readers in different processes, a slow
// reader catching up, refusals, the setup file, the sender programs, and the
// ray records.
#include <gtest/gtest.h>

#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "taltest/bounds.h"
#include "rtq.h"
#include "tal/tavo_desc.h"
#include "taltest/tree.h"

namespace {

rtdisp_setup gSetup;
tal_status read_setup(rtdisp_setup *out) {
  *out = gSetup;
  return TAL_SUCCESS;
}

std::vector<std::pair<tal_status, long long>> gReports;
int capture(tal_status s, uint32_t, const tal_arg args[4]) {
  gReports.push_back({tal_status_code(s), args[0].i});
  return 0;
}

// A record whose payload tells which sequence number it was put as.
std::vector<uint8_t> record_for(uint32_t seq) {
  std::vector<uint8_t> r(RTQ_RECORD_SIZE, 0);
  uint32_t tag = seq * 7 + 1;
  std::memcpy(r.data() + 4, &tag, 4);
  std::memcpy(r.data() + RTQ_RECORD_SIZE - 4, &tag, 4);
  return r;
}

bool record_is(const std::vector<uint8_t> &r, uint32_t seq) {
  uint32_t s, a, b;
  std::memcpy(&s, r.data(), 4);
  std::memcpy(&a, r.data() + 4, 4);
  std::memcpy(&b, r.data() + RTQ_RECORD_SIZE - 4, 4);
  return s == seq && a == seq * 7 + 1 && b == a;
}

class Rtq : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return {RTQ_SEGMENT_NAME}; }
  void SetUp() override {
    TreeTest::SetUp();
    std::memset(&gSetup, 0, sizeof gSetup);
    gSetup.lEnabled = 1;
    gReports.clear();
    rtqSetSetupReader(read_setup);
    tal_set_report_hook(capture);
  }
  void TearDown() override {
    tal_set_report_hook(nullptr);
    rtqSetSetupReader(nullptr);
    TreeTest::TearDown();
  }
  // A pipe pair for "go" signals between parent and child.
  int go[2] = {-1, -1}, ready[2] = {-1, -1};
  void pipes() {
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
  }
};

TEST_F(Rtq, SlowReaderInAnotherProcessCatchesUpOnTheNewest) {
  rtq_buffer *q = nullptr;
  ASSERT_EQ(iRtqOpen(&q, RTQ_MODE_WRITER), TAL_SUCCESS);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->iNewest, 24);
  pipes();
  pid_t reader = fork_child([&] {
    rtq_buffer *r = nullptr;
    if (iRtqOpen(&r, RTQ_MODE_READER) != TAL_SUCCESS) return 10;
    if (!lRtqWriterActive(r) || iRtqNewestSeq(r) != 24) return 11;
    std::vector<uint8_t> rec(RTQ_RECORD_SIZE);
    if (lRtqGetRecord(r, rec.data(), 24)) return 12;   // nothing new
    char c = 'r';
    if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) return 13;
    // 20 records arrived (25..44): the reader starts 12 behind the newest...
    uint32_t last = 24;
    if (!lRtqGetRecord(r, rec.data(), last) || !record_is(rec, 32)) return 14;
    std::memcpy(&last, rec.data(), 4);
    // ...and then takes them one by one.
    for (uint32_t want = 33; want <= 44; ++want) {
      if (!lRtqGetRecord(r, rec.data(), last) || !record_is(rec, want)) return 15;
      std::memcpy(&last, rec.data(), 4);
    }
    if (lRtqGetRecord(r, rec.data(), last)) return 16;
    // one behind gets the newest; a last-seen number ahead of the queue restarts 12 behind
    if (!lRtqGetRecord(r, rec.data(), 43) || !record_is(rec, 44)) return 17;
    if (!lRtqGetRecord(r, rec.data(), 1000) || !record_is(rec, 32)) return 18;
    return iRtqClose(r) == TAL_SUCCESS ? 0 : 19;
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  for (uint32_t s = 25; s <= 44; ++s) rtqPutRecord(q, record_for(s).data());
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int st = -1;
  ASSERT_TRUE(taltest::wait_child(reader, taltest::kEventBoundMs, &st));
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(iRtqClose(q), TAL_SUCCESS);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

TEST_F(Rtq, WriterRefusedWhileReadersOfAnEarlierWriterRemain) {
  rtq_buffer *q = nullptr;
  ASSERT_EQ(iRtqOpen(&q, RTQ_MODE_WRITER), TAL_SUCCESS);
  rtqPutRecord(q, record_for(25).data());
  pipes();
  pid_t reader = fork_child([&] {
    // A sender program does not inherit the writer's mapping (it is exec'd): drop it.
    shmdt(q);
    rtq_buffer *r = nullptr;
    if (iRtqOpen(&r, RTQ_MODE_READER) != TAL_SUCCESS) return 10;
    char c = 'r';
    if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) return 11;
    // the first writer closed and the second was refused: the old record is still there
    std::vector<uint8_t> rec(RTQ_RECORD_SIZE);
    if (lRtqWriterActive(r)) return 12;
    if (!lRtqGetRecord(r, rec.data(), 24) || !record_is(rec, 25)) return 13;
    iRtqClose(r);
    return 0;
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(iRtqClose(q), TAL_SUCCESS);
  rtq_buffer *q2 = reinterpret_cast<rtq_buffer *>(1);
  EXPECT_EQ(iRtqOpen(&q2, RTQ_MODE_WRITER), RTQ_READERS_ATTACHED);
  EXPECT_EQ(q2, nullptr);
  EXPECT_EQ(iRtqClose(q2), TAL_SUCCESS);   // no mode: nothing to do
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int st = -1;
  ASSERT_TRUE(taltest::wait_child(reader, taltest::kEventBoundMs, &st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

TEST_F(Rtq, ReaderWithoutWriterAndDisabledSetups) {
  rtq_buffer *q = nullptr;
  EXPECT_EQ(iRtqOpen(&q, RTQ_MODE_READER), RTQ_NO_WRITER);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
  for (int enabled : {0, 2}) {
    gSetup.lEnabled = enabled;
    EXPECT_EQ(iRtqOpen(&q, RTQ_MODE_WRITER), TAL_SUCCESS);
    EXPECT_EQ(q, nullptr);
  }
  gSetup.lEnabled = 1;
  EXPECT_EQ(iRtqOpen(&q, RTQ_MODE_ZEL8), TAL_SUCCESS);   // the processor writes only with 2
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

// A mode other than 1, 2 and 3 opens nothing; closing an address that is not
// the open queue's leaves the queue open.
TEST_F(Rtq, UnknownModesAndForeignAddressesAreRefused) {
  for (int mode : {0, 4, -1}) {
    rtq_buffer *q = reinterpret_cast<rtq_buffer *>(1);
    EXPECT_FALSE(tal_ok(iRtqOpen(&q, mode))) << mode;
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(iRtqClose(q), TAL_SUCCESS);   // no mode
  }
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
  rtq_buffer *q = nullptr;
  ASSERT_EQ(iRtqOpen(&q, RTQ_MODE_WRITER), TAL_SUCCESS);
  auto *other = reinterpret_cast<rtq_buffer *>(&gSetup);
  EXPECT_FALSE(tal_ok(iRtqClose(other)));
  rtqPutRecord(q, record_for(25).data());   // still the writer of the open queue
  EXPECT_EQ(q->iNewest, 0);
  EXPECT_EQ(iRtqClose(q), TAL_SUCCESS);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

// Without a test reader the writer reads setup_rtdisp.conf of the tree, as
// the setup library writes it, and copies the record into the segment.
TEST_F(Rtq, WriterTakesItsSetupFromTheSetupFile) {
  rtqSetSetupReader(nullptr);
  rtq_buffer *q = reinterpret_cast<rtq_buffer *>(1);
  // No file: the open fails with the reader's status and maps nothing.
  EXPECT_EQ(tal_status_code(iRtqOpen(&q, RTQ_MODE_ZEL8)), 0x6B0065);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);

  rtdisp_setup setup{};
  ASSERT_EQ(lim_bind_tavo("rtdisp_setup", &setup, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  EXPECT_EQ(setup.lEnabled, RTDISP_APPLICATION);
  for (rtdisp_channel_setup &ch : setup.Channel) ch.sXmtName[0] = 0;   // no senders
  setup.irtd_max_bins = 700;
  setup.iPriority = -7;
  setup.lrtd_send_width = 1;
  setup.Channel[5].iPortNum = 31000;
  std::strcpy(setup.Channel[2].sBroadcastAddress, "10.1.2.255");
  ASSERT_EQ(lim_write_rtdisp_setup(nullptr, &setup), TAL_SUCCESS);
  // lEnabled 1: an application writer opens, the processor does not.
  EXPECT_EQ(iRtqOpen(&q, RTQ_MODE_ZEL8), TAL_SUCCESS);
  EXPECT_EQ(q, nullptr);
  ASSERT_EQ(iRtqOpen(&q, RTQ_MODE_WRITER), TAL_SUCCESS);
  ASSERT_NE(q, nullptr);
  rtdisp_setup fromFile{};
  ASSERT_EQ(lim_read_rtdisp_setup(nullptr, &fromFile), TAL_SUCCESS);
  EXPECT_EQ(std::memcmp(&q->setup, &fromFile, sizeof fromFile), 0);
  // the bytes the outside senders read, at their offsets
  const auto *head = reinterpret_cast<const uint8_t *>(q);
  int16_t bins, prio;
  uint32_t port;
  std::memcpy(&bins, head + 12, 2);
  std::memcpy(&prio, head + 14, 2);
  std::memcpy(&port, head + 20 + 5 * 44 + 40, 4);
  EXPECT_STREQ(reinterpret_cast<const char *>(head), "8.09");
  EXPECT_EQ(head[8], RTDISP_APPLICATION);
  EXPECT_EQ(bins, 700);
  EXPECT_EQ(prio, -7);
  EXPECT_EQ(head[18], 1);
  EXPECT_EQ(port, 31000u);
  EXPECT_STREQ(reinterpret_cast<const char *>(head + 20 + 2 * 44 + 20), "10.1.2.255");
  EXPECT_EQ(gReports.size(), 1u);   // only: no sender was started
  EXPECT_EQ(iRtqClose(q), TAL_SUCCESS);

  // lEnabled 2: the processor opens.
  setup.lEnabled = RTDISP_ZEL8;
  ASSERT_EQ(lim_write_rtdisp_setup(nullptr, &setup), TAL_SUCCESS);
  EXPECT_EQ(iRtqOpen(&q, RTQ_MODE_WRITER), TAL_SUCCESS);
  EXPECT_EQ(q, nullptr);
  ASSERT_EQ(iRtqOpen(&q, RTQ_MODE_ZEL8), TAL_SUCCESS);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->setup.lEnabled, RTDISP_ZEL8);
  EXPECT_EQ(iRtqClose(q), TAL_SUCCESS);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

// A setup file not read whole (a value that its field cannot take) fails
// the writer's open with the read's status: nothing is mapped, no sender
// started.  The same file whole opens.
TEST_F(Rtq, ASetupFileNotReadWholeFailsTheOpen) {
  rtqSetSetupReader(nullptr);
  rtdisp_setup setup{};
  ASSERT_EQ(lim_bind_tavo("rtdisp_setup", &setup, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  for (rtdisp_channel_setup &ch : setup.Channel) ch.sXmtName[0] = 0;
  ASSERT_EQ(lim_write_rtdisp_setup(nullptr, &setup), TAL_SUCCESS);
  const std::string path = tree.config + "setup_rtdisp.conf";
  const struct {
    const char *key, *value;
  } cases[] = {{"rtdisp_setup.irtd_max_bins", "many"},
               {"rtdisp_setup.irtd_max_bins", ""},
               {"rtdisp_setup.Channel[1].iPortNum", "4294967296"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    ASSERT_EQ(lim_write_rtdisp_setup(nullptr, &setup), TAL_SUCCESS);
    ASSERT_TRUE(taltest::set_setup_line(path, c.key, c.value));
    rtq_buffer *q = reinterpret_cast<rtq_buffer *>(1);
    tal_status st = iRtqOpen(&q, RTQ_MODE_WRITER);
    EXPECT_EQ(tal_status_code(st), LIM_BAD_VALUE);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
  }
  ASSERT_EQ(lim_write_rtdisp_setup(nullptr, &setup), TAL_SUCCESS);
  rtq_buffer *q = nullptr;
  ASSERT_EQ(iRtqOpen(&q, RTQ_MODE_WRITER), TAL_SUCCESS);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(iRtqClose(q), TAL_SUCCESS);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

TEST_F(Rtq, SendersAreStartedByPlainNameBelowTheProgramDirectory) {
  std::string bin = tree.root + "/bin/";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  std::string out = tree.root + "/started";
  {
    std::ofstream s(bin + "feed.sh");
    s << "#!/bin/sh\necho \"$0 $1\" >> " << out << "\n";
  }
  ASSERT_EQ(chmod((bin + "feed.sh").c_str(), 0755), 0);
  ASSERT_EQ(setenv("TAVO_BIN", bin.c_str(), 1), 0);
  auto chan = [](int c, const char *name, const char *addr) {
    std::strncpy(gSetup.Channel[c].sXmtName, name, 20);
    std::strncpy(gSetup.Channel[c].sBroadcastAddress, addr, 20);
  };
  chan(0, "feed.sh", "10.0.0.255");
  chan(1, "../feed.sh", "10.0.0.255");
  chan(2, "sub/feed.sh", "10.0.0.255");
  chan(3, "feed.sh", "");
  chan(4, "feed sh", "10.0.0.255");
  chan(5, "feed.sh", "10.0.0.255");
  rtq_buffer *q = nullptr;
  ASSERT_EQ(iRtqOpen(&q, RTQ_MODE_WRITER), TAL_SUCCESS);
  std::vector<std::pair<tal_status, long long>> want = {
      {RTQ_BAD_SENDER_NAME, 2}, {RTQ_BAD_SENDER_NAME, 3}, {RTQ_NO_BROADCAST, 4}, {RTQ_BAD_SENDER_NAME, 5}};
  EXPECT_EQ(gReports, want);
  // the two good channels run with their channel number
  std::string text;
  for (int t = 0; t < taltest::kEventBoundMs / 10; ++t) {
    std::ifstream f(out);
    text.assign(std::istreambuf_iterator<char>(f), {});
    if (std::count(text.begin(), text.end(), '\n') >= 2) break;
    usleep(10000);
  }
  EXPECT_NE(text.find(bin + "feed.sh TAVO_RTD_XMT1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(bin + "feed.sh TAVO_RTD_XMT6\n"), std::string::npos) << text;
  EXPECT_EQ(iRtqClose(q), TAL_SUCCESS);

  // nothing started at all is reported too
  std::memset(gSetup.Channel, 0, sizeof gSetup.Channel);
  gReports.clear();
  ASSERT_EQ(iRtqOpen(&q, RTQ_MODE_WRITER), TAL_SUCCESS);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(gReports[0].first, RTQ_NO_SENDERS);
  EXPECT_EQ(iRtqClose(q), TAL_SUCCESS);
}

TEST_F(Rtq, RayRecordsKindsArraysAndEndRecords) {
  gSetup.lEnabled = 2;
  rtqOpenForRays();
  rtq_buffer *q = pRtqForRays();
  ASSERT_NE(q, nullptr);
  zel8PulseTaskId task{};
  ymds_time t0{}, t1{}, start{};
  t0.isec = 1;
  t1.isec = 2;
  std::strcpy(task.sTaskName, "SURV");
  EXPECT_EQ(rtqRayKind(&task, &t0, &start), 3);
  EXPECT_EQ(start.isec, 1u);
  EXPECT_EQ(rtqRayKind(&task, &t1, &start), 0);
  EXPECT_EQ(start.isec, 1u);
  task.iSweep = 2;   // another sweep of the same task
  EXPECT_EQ(rtqRayKind(&task, &t1, &start), 2);
  EXPECT_EQ(start.isec, 2u);
  std::strcpy(task.sTaskName, "PPI2");
  EXPECT_EQ(rtqRayKind(&task, &t0, &start), 3);

  // 12 arrays requested: the first 10 in mask-bit order; bins cut to 3,072
  std::vector<uint16_t> data(4000);
  for (int i = 0; i < 4000; ++i) data[i] = static_cast<uint16_t>(0x1200 + i);
  const uint16_t *arrays[16] = {};
  for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15}) arrays[k] = data.data();
  auto rec = std::make_unique<rtqRayRecord>();
  std::memset(rec.get(), 0, sizeof *rec);
  rtqAddRayArrays(rec.get(), 4000, arrays, false);
  EXPECT_EQ(rec->iBins, 3072);
  EXPECT_EQ(rec->nArrays, 10);
  EXPECT_EQ(rec->iArrayType[0], 2);   // dBZ
  EXPECT_EQ(rec->iArrayType[9], 25);  // LDRH, bit 9; bits 12 and 15 left out
  EXPECT_EQ(rec->data[3][5], 0x05);   // low bytes, one per bin
  auto wide = std::make_unique<rtqRayRecord>();
  std::memset(wide.get(), 0, sizeof *wide);
  const uint16_t *one[16] = {};
  one[15] = data.data();
  rtqAddRayArrays(wide.get(), 100, one, true);
  EXPECT_EQ(wide->iArrayType[0], 30);   // Flags2
  uint16_t w;
  std::memcpy(&w, wide->data[0] + 2 * 99, 2);
  EXPECT_EQ(w, 0x1200 + 99);
  rec->iKind = 0;
  rtqPutRayRecord(rec.get());
  rtqPutEndRecord();
  std::vector<uint8_t> last(RTQ_RECORD_SIZE);
  std::memcpy(last.data(), q->records[q->iNewest], RTQ_RECORD_SIZE);
  uint32_t seq;
  uint16_t kind;
  std::memcpy(&seq, last.data(), 4);
  std::memcpy(&kind, last.data() + 4, 2);
  EXPECT_EQ(seq, 26u);
  EXPECT_EQ(kind, 4);
  for (int i = 6; i < RTQ_RECORD_SIZE; ++i) ASSERT_EQ(last[i], 0) << i;
  EXPECT_EQ(rtqRayKind(&task, &t1, &start), 3);   // after an end record a new task begins
  rtqCloseForRays();
  EXPECT_EQ(pRtqForRays(), nullptr);
  EXPECT_EQ(taltest::tree_ipc_objects(tree), 0);
}

} // namespace
