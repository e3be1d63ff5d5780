// The SCSI kind against a stand-in target behind the transport seam: the
// request layout, chunk sizes, identification check, status word and sense
// mapping (no such device exists on these machines).
#include <scsi/sg.h>

#include <fstream>

#include "pa_fixture.h"

namespace {

using namespace patest;

std::vector<uint8_t> ramp8(int n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  // The step of 7 repeats only after 256 bytes, and the chunk sizes used below are no multiples of
  // that, so a chunk stored in the wrong place shows in the comparison.
  for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

struct Request {
  int packLen, replyLen;
  uint8_t cdb[6];
  std::vector<uint8_t> data;
};

// The stand-in target.
struct Target {
  std::vector<Request> requests;
  std::vector<uint8_t> inquiry = std::vector<uint8_t>(36, ' ');
  uint8_t sense = 0;
  int result = 0;
  std::vector<uint8_t> readData;   // served to READ(6) in order
  size_t readPos = 0;
  uint8_t mode[10] = {};
  int timeout = -1;
};
// The port's functions are plain function pointers without a context argument, so they reach the
// current test's target through this global.
Target *g_target = nullptr;

// A request is a 36-byte sg_header, the 6-byte command block and then the data to write, so n must
// be at least 42. The request is kept for the test to inspect.
ssize_t fakeWrite(int, const void *buf, size_t n) {
  const uint8_t *p = static_cast<const uint8_t *>(buf);
  Request r{};
  sg_header h;
  memcpy(&h, p, sizeof h);
  r.packLen = h.pack_len;
  r.replyLen = h.reply_len;
  memcpy(r.cdb, p + 36, 6);
  r.data.assign(p + 42, p + n);
  g_target->requests.push_back(r);
  return static_cast<ssize_t>(n);
}

// Answers the request written last, so a write must have come before. The reply is the header with
// result and sense, then whatever the command asks for; other commands get zeros.
ssize_t fakeRead(int, void *buf, size_t n) {
  uint8_t *p = static_cast<uint8_t *>(buf);
  memset(p, 0, n);
  sg_header h{};
  h.result = g_target->result;
  h.sense_buffer[0] = g_target->sense;
  memcpy(p, &h, sizeof h);
  const Request &r = g_target->requests.back();
  size_t len = n - 36;
  if (r.cdb[0] == 0x12) memcpy(p + 36, g_target->inquiry.data(), std::min<size_t>(len, 36));
  if (r.cdb[0] == 0x1A) memcpy(p + 36, g_target->mode, std::min<size_t>(len, 10));
  // Successive reads continue where the last one stopped, so readData must hold as many bytes as
  // the test will request in total.
  if (r.cdb[0] == 0x08)
    for (size_t i = 0; i < len; i++) p[36 + i] = g_target->readData[g_target->readPos++];
  return static_cast<ssize_t>(n);
}

int fakeIoctl(int, unsigned long request, void *arg) {
  if (request == SG_SET_TIMEOUT) g_target->timeout = *static_cast<int *>(arg);
  return 0;
}

class Scsi : public taltest::TreeTest {
protected:
  void SetUp() override {
    TreeTest::SetUp();
    // Target and port must be in place before the first open, because the open itself already
    // talks to the device.
    g_target = &target;
    const DspScsiPort port = {fakeWrite, fakeRead, fakeIoctl};
    DspSetScsiPort(&port);
    // The inquiry data holds the vendor at bytes 8 to 15 and the product from byte 16, padded with
    // blanks and without a closing zero.
    memcpy(target.inquiry.data() + 8, "ACME    ", 8);
    memcpy(target.inquiry.data() + 16, "ZEL8    ", 8);
    device = tree.root + "/sg0";
    // The device only has to exist as a file that can be opened; its contents do not matter, since
    // the traffic goes through the port.
    std::ofstream(device) << "";
  }
  void TearDown() override {
    // The handle is closed while port and target still stand, so that anything the close sends can
    // reach them.
    if (h) dsp_close(h);
    DspSetScsiPort(nullptr);
    g_target = nullptr;
    TreeTest::TearDown();
  }
  tal_status openScsi(int model) {
    dsp_manual_setup s = defaultSetup(model, DSP_KIND_SCSI);
    snprintf(s.sdevice, sizeof s.sdevice, "%s", device.c_str());
    if (!writeSetup(s)) return 0;
    tal_status st = 0;
    h = dsp_open(&st);
    return st;
  }
  Target target;
  std::string device;
  DspHandle *h = nullptr;
};

TEST_F(Scsi, ReadsAreCutIntoChunksThatNeverLeaveASmallRest) {
  ASSERT_EQ(openScsi(8), TAL_SUCCESS);
  EXPECT_EQ(target.timeout, 600);
  // The open sends exactly one request, an INQUIRY for 36 bytes: 36 + 6 bytes go out and 36 + 36
  // come back.
  ASSERT_EQ(target.requests.size(), 1u);
  EXPECT_EQ(target.requests[0].cdb[0], 0x12);
  EXPECT_EQ(target.requests[0].cdb[4], 36);
  EXPECT_EQ(target.requests[0].packLen, 42);
  EXPECT_EQ(target.requests[0].replyLen, 72);

  // A chunk is 4000 bytes at most, and a rest below 16 is avoided by cutting 3984 instead. 4014
  // would leave 14 and becomes 3984 + 30, 4016 may leave 16, and 8010 shortens its second chunk to
  // end with 26.
  struct Case {
    int bytes;
    std::vector<int> chunks;
  } cases[] = {{4014, {3984, 30}}, {4016, {4000, 16}}, {4000, {4000}}, {8010, {4000, 3984, 26}}};
  for (const Case &c : cases) {
    // Forgets the inquiry and the previous case, so the requests seen are the chunks of this read
    // alone.
    target.requests.clear();
    target.readData = ramp8(c.bytes);
    target.readPos = 0;
    std::vector<uint16_t> words(static_cast<size_t>(c.bytes / 2));
    int got = 0;
    ASSERT_EQ(dsp_read(h, words.data(), c.bytes / 2, &got), TAL_SUCCESS);
    EXPECT_EQ(got, c.bytes / 2);
    std::vector<int> seen;
    for (const Request &r : target.requests) {
      EXPECT_EQ(r.cdb[0], 0x08);
      seen.push_back(r.cdb[3] << 8 | r.cdb[4]);
      EXPECT_EQ(r.packLen, 42);
      EXPECT_EQ(r.replyLen, 36 + seen.back());
    }
    EXPECT_EQ(seen, c.chunks) << c.bytes;
    EXPECT_EQ(memcmp(words.data(), target.readData.data(), static_cast<size_t>(c.bytes)), 0);
  }
}

TEST_F(Scsi, WritesCarryTheirWordsAfterTheCommandBlock) {
  ASSERT_EQ(openScsi(8), TAL_SUCCESS);
  target.requests.clear();
  const uint16_t w[3] = {0x0112, 0xBEEF, 0x0004};
  ASSERT_EQ(dsp_write(h, w, 3), TAL_SUCCESS);
  ASSERT_EQ(target.requests.size(), 1u);
  const Request &r = target.requests[0];
  EXPECT_EQ(r.cdb[0], 0x0A);
  EXPECT_EQ(r.cdb[4], 6);
  // Three words are 6 bytes, so 36 + 6 + 6 go out, and the reply is the bare header. Each word
  // travels low byte first: 0x0112 becomes 12 01.
  EXPECT_EQ(r.packLen, 48);
  EXPECT_EQ(r.replyLen, 36);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{0x12, 0x01, 0xEF, 0xBE, 0x04, 0x00}));

  // Starts at a value the call does not give, so the 0 below must have been written by it.
  uint16_t st = 9;
  ASSERT_EQ(dspr_status(h, &st), TAL_SUCCESS);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(target.requests.back().cdb[0], 0x1A);
  EXPECT_EQ(target.requests.back().cdb[4], 10);
  // Bit 2 of the second mode byte is what turns the status word from 0 to 1.
  target.mode[1] = 4;
  ASSERT_EQ(dspr_status(h, &st), TAL_SUCCESS);
  EXPECT_EQ(st, 1);
}

TEST_F(Scsi, SenseKeysAndBusyMapToStatuses) {
  ASSERT_EQ(openScsi(8), TAL_SUCCESS);
  // The numbers are decimal except those with 0x, so 20 and 0x20 are different rows. 0x20 counts
  // as success although the byte is not zero, and a result of 16 without sense gives DSP_NO_REPLY.
  struct Case {
    uint8_t sense;
    int result;
    tal_status want;
  } cases[] = {{1, 0, DSP_SCSI_SENSE1},    {2, 0, DSP_SCSI_SENSE2},   {4, 0, DSP_SCSI_SENSE4},
               {8, 0, DSP_SCSI_SENSE8},    {10, 0, DSP_SCSI_SENSE10}, {12, 0, DSP_SCSI_SENSE12},
               {17, 0, DSP_SCSI_SENSE17},  {20, 0, DSP_SCSI_SENSE20}, {0x23, 0, DSP_SCSI_SENSE_OTHER},
               {0x20, 0, TAL_SUCCESS},     {0, 16, DSP_NO_REPLY}};
  for (const Case &c : cases) {
    // Set only after the open, whose own inquiry would otherwise fail.
    target.sense = c.sense;
    target.result = c.result;
    const uint16_t w = 1;
    EXPECT_TRUE(tal_is(dsp_write(h, &w, 1), c.want)) << int(c.sense) << " " << c.result;
  }
}

TEST_F(Scsi, ATargetOfAnotherModelIsRefusedWithItsIdentification) {
  // The literal is split after \x01 because the letters a to d would be read as further hex
  // digits. In the status text this byte appears as a dot, and the trailing blanks are dropped.
  memcpy(target.inquiry.data() + 16, "ZEL7    \x01" "abcd   ", 16);
  tal_status st = openScsi(8);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(tal_is(st, DSP_SCSI_PRODUCT)) << std::hex << st;
  char text[TAL_STATUS_TEXT_SIZE + 1];
  tal_status_text(st, 0, nullptr, text);
  EXPECT_NE(std::string(text).find("Vend:'ACME' Prod:'ZEL7    .abcd'"), std::string::npos) << text;
}

} // namespace
