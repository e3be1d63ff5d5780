// tscatch reassembly driven packet by packet into a stream of the test's tree.
#include <memory>
#include <vector>

#include "../../tscast/tests/cast_fixture.h"
#include "ts_udp.h"
#include "tscatch_state.h"

namespace {

using namespace casttest;
using Packet = std::vector<uint8_t>;

// Feeds hand-made datagrams straight into the reassembly code, without sockets or processes, and
// looks at the resulting stream, phase and messages. The packets are built with the sender's own
// cutting functions, so a test can leave out, repeat or alter single ones. SetUp makes the test
// the active writer and resets the state, which the stream calls and the state machine both need.
// Pulses are numbered by the test, and since the number is also the header's tag, iSysTime shows
// which pulse was stored.
class Catch : public taltest::TreeTest {
protected:
  std::vector<std::string> keyNames() override { return stream_keys(); }
  void SetUp() override {
    TreeTest::SetUp();
    write_config(TS_WRITER_TSCATCH);
    tal_status st = 0;
    s = zel8tsAttach(&st, 0, TS_WRITER_TSCATCH);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(zel8tsSetWriterState(s, true));
    st_ = std::make_unique<tscatchState>();
    tscatchReset(st_.get());
  }
  void TearDown() override {
    if (s) zel8tsDetach(s);
    TreeTest::TearDown();
  }
  void feed(const Packet &p) { tscatchPacket(st_.get(), s, p.data(), p.size()); }
  std::string feed_out(const Packet &p) {
    // Header and data messages go to stdout, those about info halves to stderr, hence two
    // capturing helpers.
    testing::internal::CaptureStdout();
    feed(p);
    return testing::internal::GetCapturedStdout();
  }
  std::string feed_err(const Packet &p) {
    testing::internal::CaptureStderr();
    feed(p);
    return testing::internal::GetCapturedStderr();
  }
  void info(const zel8PulseInfo &pi) {
    Packet a(TS_UDP_INF1_BYTES), b(TS_UDP_INF2_BYTES);
    tsUdpPulseInfoPackets(&pi, a.data(), b.data());
    feed(a);
    feed(b);
  }
  static Packet head(const zel8PulseHdr &h) {
    Packet p(TS_UDP_HEAD_BYTES);
    tsUdpPulseHdrPacket(&h, p.data());
    return p;
  }
  // Header and the data packets of a pulse as the sender cuts them.
  static std::vector<Packet> pulse(uint32_t seq, uint8_t slot, int channels, int bins) {
    zel8PulseHdr h = known_hdr(seq);
    // known_hdr leaves the fields that the stream normally fills in at zero. The receiver needs
    // them: sequence, slot, bins and channels.
    h.iSeqNum = seq;
    h.iAqMode = slot;
    // The receiver reserves space by iMaxVecs and checks the data size by iNumVecs, so both are
    // set.
    h.iNumVecs = h.iMaxVecs = static_cast<int16_t>(bins);
    h.iVIQPerBin = static_cast<uint8_t>(channels);
    std::vector<float> x;
    for (int ch = 0; ch < channels; ++ch)
      for (int j = 0; j < bins; ++j) {
        zel8tsIQ v = known_sample(seq, ch, j);
        x.push_back(v.fI);
        x.push_back(v.fQ);
      }
    std::vector<uint16_t> codes(x.size());
    packFloat16(codes.data(), x.data(), static_cast<int>(x.size()), 1);
    std::vector<Packet> out = {head(h)};
    size_t bytes = codes.size() * 2;
    int n = iTsUdpFragmentCount(bytes);
    // Fragments are numbered from 1, as the receiver expects.
    for (int k = 1; k <= n; ++k) {
      Packet f(TS_UDP_MAX_BYTES);
      // The cutting function returns the packet's length, so the last fragment shrinks to its real
      // size.
      f.resize(iTsUdpFragment(f.data(), reinterpret_cast<const uint8_t *>(codes.data()), bytes, k, n));
      out.push_back(f);
    }
    return out;
  }
  void send(const std::vector<Packet> &ps) {
    for (const Packet &p : ps) feed(p);
  }
  zel8tsStream *s = nullptr;
  std::unique_ptr<tscatchState> st_;
};

TEST_F(Catch, FirstPulseNeedsInfoAndMatchingHeader) {
  zel8PulseInfo pi = known_info(1);
  pi.iAqMode = 7;   // the sender's slot
  uint32_t before = iTsNewestSeq(s);
  // No information has come yet, so the header is dropped without advancing the receiver's last
  // sequence number.
  send(pulse(10, 7, 1, 100));
  EXPECT_EQ(iTsNewestSeq(s), before);
  info(pi);
  send(pulse(11, 7, 1, 100));
  ASSERT_NE(iTsNewestSeq(s), before);
  const zel8PulseHdr *h = pTsPulseHdr(s, iTsNewestSeq(s));
  EXPECT_EQ(h->iSysTime, 11u);
  EXPECT_EQ(h->iFlags & 2, 2);   // 10 was never taken: a skip before 11
  EXPECT_EQ(h->iNumVecs, 100);
  const zel8PulseInfo *got = pTsPulseInfoOf(s, h);
  EXPECT_STREQ(got->sSiteName, "Loopback");
  EXPECT_EQ(got->iMajorMode, 1);
  const zel8tsIQ *iq = pTsPulseIQ(s, h, 0);
  EXPECT_EQ(iq[3].fI, packed_sample(11, 0, 3).fI);
  EXPECT_EQ(iq[99].fQ, packed_sample(11, 0, 99).fQ);
  // The next pulse in sequence carries no gap flag; an unchanged resend stores no info.
  int slot = iTsPulseInfoIndex(s);
  info(pi);
  send(pulse(12, 7, 2, 100));
  h = pTsPulseHdr(s, iTsNewestSeq(s));
  EXPECT_EQ(h->iSysTime, 12u);
  EXPECT_EQ(h->iFlags & 2, 0);
  EXPECT_EQ(iTsPulseInfoIndex(s), slot);
  EXPECT_EQ(pTsPulseIQ(s, h, 1)[50].fI, packed_sample(12, 1, 50).fI);
}

TEST_F(Catch, ChangedInfoRefusesNewSlotUntilItArrives) {
  zel8PulseInfo pi = known_info(1);
  pi.iAqMode = 7;
  info(pi);
  send(pulse(1, 7, 1, 10));
  uint32_t newest = iTsNewestSeq(s);
  std::vector<Packet> p = pulse(2, 8, 1, 10);
  // The header names slot 8 while the information received is for slot 7.
  EXPECT_EQ(feed_out(p[0]), "\nInfo Skip at: 00000002\n");
  // The refused header put the receiver back to waiting for information, so this fragment is
  // ignored.
  feed(p[1]);
  EXPECT_EQ(iTsNewestSeq(s), newest);
  pi = known_info(2);
  pi.iAqMode = 8;
  int slot = iTsPulseInfoIndex(s);
  info(pi);
  send(pulse(3, 8, 1, 10));
  EXPECT_NE(iTsNewestSeq(s), newest);
  // The changed set-up took a slot of its own, so earlier pulses keep the information they were
  // stored with.
  EXPECT_NE(iTsPulseInfoIndex(s), slot);
  EXPECT_EQ(pTsPulseInfoOf(s, pTsPulseHdr(s, iTsNewestSeq(s)))->iMajorMode, 2);
}

TEST_F(Catch, BadInfoHalvesChangeNothing) {
  zel8PulseInfo pi = known_info(1);
  Packet a(TS_UDP_INF1_BYTES), b(TS_UDP_INF2_BYTES);
  tsUdpPulseInfoPackets(&pi, a.data(), b.data());
  feed(a);
  Packet longer = b;
  // An info half must have its exact length; being longer is enough to be refused.
  longer.resize(950);
  EXPECT_EQ(feed_err(longer), "\nBad pulse info fragment\n");
  EXPECT_EQ(st_->iPhase, TSCATCH_INFO_HALF);
  // The bad packet left the first half in place, so the proper second half still completes it.
  EXPECT_EQ(feed_err(b), "");
  EXPECT_EQ(st_->iPhase, TSCATCH_WAIT_HDR);
  // The same half again has no first half before it any more.
  EXPECT_EQ(feed_err(b), "\nMissing pulse info fragment\n");
  // Bytes 2,378 to 2,399 are never taken from the packet.
  memset(reinterpret_cast<uint8_t *>(&pi) + 2378, 0xEE, 22);
  // The earlier first half can still be used, as the bytes just changed lie beyond the 1461 it
  // carries.
  feed(a);
  tsUdpPulseInfoPackets(&pi, a.data(), b.data());
  feed(b);
  const uint8_t *cur = reinterpret_cast<const uint8_t *>(&st_->current);
  for (int i = 2378; i < 2400; ++i) EXPECT_EQ(cur[i], 0) << i;
  // Two bytes are too few for a label, and the number is zero because no header was accepted since
  // the reset.
  EXPECT_EQ(feed_out(Packet{'x', 'y'}), "\nUnknown packet at: 00000000\n");
}

TEST_F(Catch, LostOrOversizedFragmentsDropThePulse) {
  zel8PulseInfo pi = known_info(1);
  pi.iAqMode = 3;
  info(pi);
  uint32_t before = iTsNewestSeq(s);
  std::vector<Packet> p = pulse(1, 3, 2, 1000);   // 8,000 bytes: 6 fragments
  ASSERT_EQ(p.size(), 7u);
  feed(p[0]);
  // p[1], the first fragment, is left out.
  EXPECT_EQ(feed_out(p[2]), "\nPacket sequence got: 2, wanted:1\n");
  for (size_t k = 3; k < p.size(); ++k) feed(p[k]);
  EXPECT_EQ(iTsNewestSeq(s), before);
  // The next pulse gets through without new information: losing fragments costs one pulse, not the
  // set-up.
  send(pulse(2, 3, 1, 10));
  EXPECT_NE(iTsNewestSeq(s), before);
  before = iTsNewestSeq(s);
  // The buffer holds 24,576 bytes, 8 fewer than this pulse. The first 16 fragments bring 23,408
  // bytes and fit; the 17th adds 1,176 and does not.
  p = pulse(3, 3, 2, 3073);   // 24,584 bytes
  testing::internal::CaptureStdout();
  send(p);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nPacket overlay got: 24584 byte in packet:17\n"), std::string::npos) << out;
  EXPECT_EQ(iTsNewestSeq(s), before);
  // Data that do not match the header's size.
  p = pulse(4, 3, 1, 10);
  zel8PulseHdr h;
  memcpy(&h, p[0].data() + 11, sizeof h);
  // The altered header promises 11 bins, or 44 bytes, but the fragment brings the 40 bytes of 10
  // bins.
  h.iNumVecs = 11;
  feed(head(h));
  EXPECT_EQ(feed_out(p[1]), "\nBad pulse data size at: 00000004\n");
  EXPECT_EQ(iTsNewestSeq(s), before);
}

} // namespace
