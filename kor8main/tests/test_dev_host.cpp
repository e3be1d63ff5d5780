// The serial units seen from the host: kor8main's tasks with the UDP host
// link on loopback, the Andrew ACU and the Seapath INU each linked to its
// simulator over a pseudo-terminal pair.  The host client receives the
// unit's BITE record (again after an interrogation), the INU's time records
// and RCV03 angle records carrying the INU's height and velocities.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "ant_pedio.h"
#include "ant_netrcv.h"
#include "kor8_fixture.h"
#include "kor8main/dev_andrew.h"
#include "kor8main/dev_inu.h"
#include "kor8main/host_link.h"
#include "taltest/ports.h"
#include "taltest/ptypair.h"

namespace {

using bytes = std::vector<uint8_t>;


class UnitsAtTheHost : public kor8test::Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    hostCounters = hostLinkCounters{};
    devBiteRecordsClear();
    const int port = taltest::free_udp_port();
    kor8Live.isio_devType = 2;
    snprintf(kor8Live.sio_ipAddr, sizeof kor8Live.sio_ipAddr, "224.0.0.3");
    snprintf(kor8Live.sio_ipIface, sizeof kor8Live.sio_ipIface, "lo");
    kor8Live.isio_ipPort = port;
    kor8Live.isio_rcvfmt = 2;
    kor8Live.isio_xmtfmt = 1;   // RCV03
    kor8Live.fsio_xmtrate = 10;
    kor8Live.lsio_send_intbite = 0;
    kor8Live.lsio_send_adcbite = 0;
    kor8Live.lsio_send_auxstsbite = 0;
    kor8Live.lsio_recv_auxcntbite = 0;
    kor8Live.lsio_sendtrec = 1;
    kor8Live.isio_trecms = 200;
    uint32_t own = 0;
    host = OpenUdpReader(port, "224.0.0.3", "lo", &own, UDP_READ_JOIN);
    ASSERT_GE(host, 0);
    hostOut = OpenUdpWriter(port, "224.0.0.3", "lo", UDP_WRITE_MULTICAST);
    ASSERT_GE(hostOut, 0);

    ASSERT_TRUE(acu.open());
    ASSERT_TRUE(inu.open());
    kor8Live.landrew_inuse = 1;
    kor8Live.landrew_useposvel = 1;
    kor8Live.iandrew_biteid = 0x25;
    snprintf(kor8Live.andrew_device, sizeof kor8Live.andrew_device, "%s", acu.nameA().c_str());
    snprintf(kor8Live.andrew_deviceSim, sizeof kor8Live.andrew_deviceSim, "%s", acu.nameB().c_str());
    kor8Live.lstabilized = 1;
    kor8Live.lInuSimulate = 1;
    kor8Live.linu_crcignore = 1;
    snprintf(kor8Live.inu_device, sizeof kor8Live.inu_device, "%s", inu.nameA().c_str());
    snprintf(kor8Live.sInuSimDevice, sizeof kor8Live.sInuSimDevice, "%s", inu.nameB().c_str());
    for (kor8_inusetup *a : {&kor8Live.rollsetup, &kor8Live.pitchsetup, &kor8Live.headsetup}) {
      *a = kor8_inusetup{};
      a->fsim_amplitude = 1;
      a->fsim_period = 5;
    }
  }
  void TearDown() override {
    stopTasks();
    taskCount = 0;
    if (host >= 0) close(host);
    if (hostOut >= 0) close(hostOut);
    memset(&inuRecord, 0, sizeof inuRecord);
    inuRecord.lNoData = 1;
    lInuStale = 1;
    memset(&andrew, 0, sizeof andrew);
    Kor8State::TearDown();
  }
  bool nextFrame(std::string *tag, bytes *payload, int ms) {
    pollfd p{host, POLLIN, 0};
    for (int waited = 0; waited < ms; waited += 20) {
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t d[PED_NETFRAME_MAX];
      ssize_t n = recv(host, d, sizeof d, 0);
      if (n <= 16 || d[4] != 'R') continue;
      *tag = std::string(reinterpret_cast<char *>(d) + 4, strnlen(reinterpret_cast<char *>(d) + 4, 8));
      *payload = bytes(d + 16, d + n);
      return true;
    }
    return false;
  }
  // Frames until one with the tag satisfies ok, within ms.
  bool expectFrame(const std::string &want, const std::function<bool(const bytes &)> &ok, int ms, bytes *got) {
    std::string tag;
    for (int waited = 0; waited < ms; waited += 50) {
      if (!nextFrame(&tag, got, 50)) continue;
      if (tag == want && ok(*got)) return true;
    }
    return false;
  }
  int host = -1, hostOut = -1;
  taltest::PtyPair acu, inu;
};

TEST_F(UnitsAtTheHost, BiteTimeAndRcv03Records) {
  computeRates();
  startTasks();
  bytes r;
  // The ACU's BITE record: communicating once the simulator answers.
  ASSERT_TRUE(expectFrame("RBITES", [](const bytes &b) { return b.size() == 8 && b[1] == 0x25 && (b[2] & 1); }, 5000,
                          &r));
  EXPECT_EQ(r[0], 0xC0);
  EXPECT_EQ(r[7], 0xFF);
  // Unchanged, it comes again only after an interrogation of its id.
  const uint8_t ask[4] = {0xC1, 0x25, 'M', 0xFF};
  ASSERT_EQ(iAntNetWrite(hostOut, ask, 4, "XBITE", 0), 4);
  ASSERT_TRUE(expectFrame("RBITES", [](const bytes &b) { return b.size() == 8 && b[1] == 0x25; }, 3000, &r));

  // Time records from the INU's clock (this year), and RCV03 records with
  // the INU's velocities: east 3 m/s (bit 0: status bit 0x02), north 10 m/s,
  // up -0.5 m/s (bit 0: status bit 0x08), status 0xFF in the first 15 s.
  ASSERT_TRUE(expectFrame("RTIME", [](const bytes &b) { return b.size() == 11 && b[0] == 0xB0; }, 3000, &r));
  ymds_time now;
  GetTimeYmds(&now, 1);
  EXPECT_EQ(r[1] | r[2] << 7, now.iyear);
  ASSERT_TRUE(expectFrame("RCV03", [](const bytes &b) { return b.size() == 47 && b[42] == 0x68; }, 3000, &r));
  const bytes want = {0x2D, 0x02, 0x68, 0x07, 0x4F, 0x7F, 0xFF};
  EXPECT_EQ(bytes(r.begin() + 40, r.end()), want);
  EXPECT_TRUE(r[38] == 99 || r[38] == 100) << int(r[38]);   // about 100 m
  EXPECT_EQ(r[39], 0);
}

} // namespace
