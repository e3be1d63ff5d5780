// Status readers of tavo_antenna: report modes by link age, the remote
// client table, link ages and the status text, packet buffers and counters.
#include "taltest/bounds.h"
#include "tal/bytefifo.h"
#include "tal/timerec.h"
#include "test_ant_fixture.h"

using namespace anttest;

namespace {

// Fixture for the status readers. Each test writes fields of the status segment directly through
// seg, then calls a reader and checks what it makes of them, so no real packets are needed.
class AntStatus : public AntTree {
protected:
  void SetUp() override {
    AntTree::SetUp();
    // The build must succeed before seg is fetched. A failed ASSERT leaves SetUp at once, and the
    // test body is then not run on a null seg.
    ASSERT_EQ(build(ANT_PROG_ZEL8,
                    [](ant_manual_setup &s) {
                      strcpy(s.sreport_mode[2], "SECTOR");
                      memcpy(s.sreport_mode[5], "ABCDEFGHIJKLMNOP", 16);   // no NUL within 16
                      // Mode 5 is the one the reader should report once packets are 10000 ms old,
                      // whatever iReportModeState holds.
                      s.iDeadModeReq = 5;
                      // Four characters leave no terminator in the site name either; the filter
                      // test expects it back as "QRS".
                      memcpy(s.sreport_sites[1], "QRSx", 4);
                    }),
              TAL_SUCCESS);
    seg = pAntStatus();
  }
  // Sets the link in use and the ages of the three stamps.
  void links(int iface, int source, int format, uint32_t packetAge, uint32_t angleAge, uint32_t inuAge) {
    seg->ActiveSetup.iInterfaceType = static_cast<uint8_t>(iface);
    seg->ActiveSetup.iAngleSource = static_cast<uint8_t>(source);
    seg->ActiveSetup.istatus_format = static_cast<uint16_t>(format);
    // One clock reading serves all three stamps, so their ages differ exactly as asked. The
    // subtraction is unsigned, so an age larger than the clock wraps and still gives the right
    // difference.
    uint32_t now = GetTimeMs();
    seg->iPacketTimeMs = now - packetAge;
    seg->iAngleTimeMs = now - angleAge;
    seg->iInuTimeMs = now - inuAge;
  }
  ant_status_shm *seg = nullptr;
};

TEST_F(AntStatus, ReportModeFollowsTheAgeOfTheLastPacket) {
  seg->iReportModeState = 2;
  // A fresh packet gives the segment's own mode 2, an age of 10000 ms gives iDeadModeReq, and
  // 20000 ms gives no mode. The limits themselves are not pinned, only that they lie between the
  // ages listed.
  const struct {
    uint32_t age;
    int index;
    const char *text;
  } cases[] = {{0, 2, "SECTOR"}, {4000, 2, "SECTOR"}, {10000, 5, "ABCDEFGHIJKLMNOP"}, {20000, 0, ""}};
  for (const auto &c : cases) {
    links(ANT_IF_SERIAL, 0, 2, c.age, 0, 0);
    // Longer than the 16-character mode field, so a reader that ran past the unterminated name
    // would show up in the text.
    char text[40];
    int index = -1;
    EXPECT_EQ(antGetReportMode(text, sizeof text, &index), c.index) << c.age;
    EXPECT_EQ(index, c.index);
    EXPECT_STREQ(text, c.text);
  }
  // A caller's small buffer ends the text at its last place.
  char small[4];
  links(ANT_IF_SERIAL, 0, 2, 0, 0, 0);
  EXPECT_EQ(antGetReportMode(small, sizeof small, nullptr), 2);
  EXPECT_STREQ(small, "SEC");
  // An index outside 1..7 gives an empty text and 0.
  for (int bad : {0, 8, -1, 99}) {
    // The packet stamp set just above is still fresh, so the 0 comes from the bad index and not
    // from the link's age.
    seg->iReportModeState = bad;
    char text[20] = "junk";
    EXPECT_EQ(antGetReportMode(text, sizeof text, nullptr), 0);
    EXPECT_STREQ(text, "");
  }
}

TEST_F(AntStatus, ReportModeCommandIsCopiedWithinTheCallersSize) {
  strcpy(seg->sReportModeCmd, "VOLUME-SCAN");
  seg->iReportModeCmd = 4;
  // Six places hold five characters and the terminator, hence "VOLUM".
  char text[6];
  int index = 0;
  EXPECT_EQ(antGetReportModeCmd(text, sizeof text, &index), 4);
  EXPECT_EQ(index, 4);
  EXPECT_STREQ(text, "VOLUM");
}

TEST_F(AntStatus, RemoteClientTableRecordsRefreshesAndPurgesOneAtATime) {
  for (int id = 1; id <= 5; id++) antNoteRemoteClient(id * 10);
  antNoteRemoteClient(60);   // full of other ids: not recorded
  // Two more entries than the table's five places; the surplus ones must come back zeroed.
  ant_remote_client t[7];
  antGetRemoteClients(t, 7);
  for (int i = 0; i < 5; i++) EXPECT_EQ(t[i].iId, (i + 1) * 10);
  EXPECT_EQ(t[5].iId, 0);
  EXPECT_EQ(t[6].iMs, 0u);

  uint32_t now = GetTimeMs();
  seg->RemoteClient[1].iMs = now - 70000;   // 20 and 40 are stale
  seg->RemoteClient[3].iMs = now - 61000;
  antNoteRemoteClient(30);                  // refreshed in place
  // Drops only 20, the first stale entry, and moves the later ones down. 40 is just as stale but
  // stays until the next call, so clearing several takes several purges.
  antPurgeRemoteClients(now);
  antGetRemoteClients(t, 5);
  EXPECT_EQ(t[0].iId, 10);
  EXPECT_EQ(t[1].iId, 30);
  EXPECT_EQ(t[2].iId, 40);
  EXPECT_EQ(t[3].iId, 50);
  EXPECT_EQ(t[4].iId, 0);
  antPurgeRemoteClients(now);
  antGetRemoteClients(t, 5);
  EXPECT_EQ(t[2].iId, 50);
  EXPECT_EQ(t[3].iId, 0);
  antPurgeRemoteClients(now);   // nothing stale any more
  antGetRemoteClients(t, 5);
  EXPECT_EQ(t[2].iId, 50);
  // A freed place takes a new id.
  antNoteRemoteClient(70);
  antGetRemoteClients(t, 5);
  EXPECT_EQ(t[3].iId, 70);
}

TEST_F(AntStatus, LinkBitsFollowTheInterfaceAndTheAngleSource) {
  // Bit 1 stands for the packet link, 2 for the angle link and 4 for the INU link. Source 1 adds 2
  // to the serial link's 1, giving 3; source 2 with format 1 gives 2 + 4 = 6 even without an
  // interface.
  const struct {
    int iface, source, format;
    int bits;
  } cases[] = {{ANT_IF_NONE, 0, 2, 0}, {ANT_IF_SERIAL, 0, 2, 1}, {ANT_IF_SERIAL, 1, 2, 3},
               {ANT_IF_NONE, 2, 1, 6}, {ANT_IF_SERIAL, 2, 1, 7}};
  for (const auto &c : cases) {
    links(c.iface, c.source, c.format, 100, 9000, 3000);
    uint32_t p, a, i;
    EXPECT_EQ(antGetLinkAges(&p, &a, &i), c.bits);
    // Lower bounds only, because the clock runs on between setting the stamps and reading them.
    EXPECT_GE(p, 100u);
    EXPECT_GE(a, 9000u);
    EXPECT_GE(i, 3000u);
    // Only links in use count: with the serial link alone the result stays below 9000, although
    // the unused angle stamp is that old.
    uint32_t oldest = antGetOldestLinkAge();
    if (c.bits == 0) EXPECT_EQ(oldest, 0u);
    else if (c.bits & 2) EXPECT_GE(oldest, 9000u);
    else EXPECT_LT(oldest, 9000u);
  }
}

TEST_F(AntStatus, StatusTextNamesDeadLinksThenShutdownLocalOrTheController) {
  seg->iStatusMask = ANT_ST_SHUTDOWN | ANT_ST_LOCAL;
  seg->iControlMask = ANT_CT_TAVOMODE;
  // An age of 6000 ms is dead and 100 ms is alive. A dead link is named only when another link in
  // use still lives; otherwise the text is plain "DEAD". The critical mask turns the shutdown
  // level from 3 to 2.
  const struct {
    int iface, source;
    uint32_t packetAge, angleAge;
    int32_t status, control, critical;
    const char *text;
    int level;
  } cases[] = {
      {ANT_IF_NONE, 0, 99999, 99999, 0, 0, 0, "Computer", 1},           // no link in use
      {ANT_IF_SERIAL, 1, 6000, 100, 0, 0, 0, "DEAD PKT", 2},
      {ANT_IF_SERIAL, 1, 100, 6000, 0, 0, 0, "DEAD ANG", 2},
      {ANT_IF_SERIAL, 1, 6000, 7000, 0, 0, 0, "DEAD", 2},
      {ANT_IF_SERIAL, 0, 6000, 0, 0, 0, 0, "DEAD", 2},
      {ANT_IF_SERIAL, 0, 100, 0, ANT_ST_SHUTDOWN, 0, 0, "Shutdown", 3},
      {ANT_IF_SERIAL, 0, 100, 0, ANT_ST_SHUTDOWN, 0, ANT_ST_SHUTDOWN, "Shutdown", 2},
      {ANT_IF_SERIAL, 0, 100, 0, ANT_ST_LOCAL, 0, 0, "Local", 1},
      {ANT_IF_SERIAL, 0, 100, 0, 0, ANT_CT_TAVOMODE, 0, "TAVO", 1},
  };
  for (const auto &c : cases) {
    links(c.iface, c.source, 2, c.packetAge, c.angleAge, 0);
    seg->iStatusBits = c.status;
    seg->iControlBits = c.control;
    seg->iCriticalMask = c.critical;
    char text[32];
    EXPECT_EQ(iAntStatusText(text), c.level) << c.text;
    EXPECT_STREQ(text, c.text);
  }
  // The links are still fresh from the last case, so only the cleared availability flag brings the
  // level down from 1 to 0.
  seg->ActiveSetup.lAntAvailable = 0;
  seg->iStatusBits = 0;
  seg->iControlBits = 0;
  char text[32];
  EXPECT_EQ(iAntStatusText(text), 0);
  EXPECT_STREQ(text, "Computer");
}

TEST_F(AntStatus, CountingReadersBumpTheAccessCount) {
  // Compared as a difference, since building the fixture may already have counted accesses.
  int before = seg->iAccessCount;
  antGetControlBits();
  antGetStatusBits();
  antGetPwbwCmd();
  uint32_t p;
  antGetLinkAges(&p, nullptr, nullptr);
  EXPECT_EQ(seg->iAccessCount, before + 4);
  lAntInuStatusFormat();
  sAntModeName(1);
  EXPECT_EQ(seg->iAccessCount, before + 4);
}

TEST_F(AntStatus, ControlsAndStatusAreMaskedCopies) {
  // Every bit below the sign is set, so the expected 0x30000 can only come from applying the mask.
  seg->iControlBits = 0x7FFFFFFF;
  seg->iControlMask = 0x30000;
  seg->iStatusBits = 0xFF | ANT_BIT_POLAR;
  seg->iStatusMask = 0x0F;
  seg->iCriticalMask = 0x4;
  seg->iPolarState = 6;
  seg->iPwbwState = 2;
  seg->iSigGenLevel = -33;
  EXPECT_EQ(antGetControlBits(), 0x30000);
  EXPECT_EQ(antGetControlMask(), 0x30000);
  EXPECT_EQ(antGetStatusBits(), 0x0F);
  EXPECT_EQ(antGetStatusMask(), 0x0F);
  EXPECT_EQ(antGetCriticalMask(), 0x4);
  int flag = 0;
  EXPECT_EQ(antGetPolarState(&flag), 6);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(antGetPwbwState(), 2);
  EXPECT_EQ(antGetSigGenLevel(), -33);
  // This test sets neither command; 7 and 4 are what the fixture's setup left in place.
  EXPECT_EQ(antGetPolarCmd(), 7);
  EXPECT_EQ(antGetPwbwCmd(), 4);
}

TEST_F(AntStatus, OddPacketIsClearedByItsReaderBadPacketStays) {
  ant_channel &c = seg->Channel[0];
  // Each byte holds its own index, so a copied byte also tells where it came from.
  for (int i = 0; i < 60; i++) c.sBadPacket[i] = c.sOddPacket[i] = static_cast<uint8_t>(i);
  c.iBadPacketLen = 12;
  c.iOddPacketLen = 20;
  uint8_t buf[8];
  int n = 0;
  antGetBadPacket(buf, sizeof buf, &n);
  // The count is what fitted into the caller's buffer, 8 of 12, while the stored length stays as
  // it was.
  EXPECT_EQ(n, 8);
  EXPECT_EQ(buf[7], 7);
  EXPECT_EQ(c.iBadPacketLen, 12);
  uint8_t big[64];
  antGetOddPacket(big, sizeof big, &n);
  EXPECT_EQ(n, 20);
  EXPECT_EQ(c.iOddPacketLen, 0);
  antGetOddPacket(big, sizeof big, &n);
  EXPECT_EQ(n, 0);
  // The buffer has 64 places, so the 60 expected below is the field's size and not the caller's
  // limit.
  c.iBadPacketLen = 5000;   // a damaged length never reads past the field
  antGetBadPacket(big, sizeof big, &n);
  EXPECT_EQ(n, 60);
}

TEST_F(AntStatus, CountersProcessIdsAndSmallFields) {
  seg->Channel[1] = ant_channel{};
  seg->Channel[1].iBytesIn = 11;
  seg->Channel[1].iBadOut = 4;
  seg->Channel[0].iRcvPid = 101;
  seg->Channel[1].iXmtPid = 202;
  seg->iImportPid = 303;
  int32_t in, out, badIn, badOut;
  antGetChannel2Counts(&in, &out, &badIn, &badOut);
  EXPECT_EQ(in, 11);
  EXPECT_EQ(badOut, 4);
  int32_t r[2], x[2], imp;
  antGetProcessIds(r, x, &imp);
  EXPECT_EQ(r[0], 101);
  EXPECT_EQ(x[1], 202);
  EXPECT_EQ(imp, 303);
  char names[4][4];
  int32_t bits;
  seg->iNstFilterBits = 9;
  antGetNstFilter(names, &bits);
  EXPECT_STREQ(names[1], "QRS");
  EXPECT_EQ(bits, 9);
  seg->ActiveSetup.ignd_hgt = -12;
  EXPECT_FLOAT_EQ(antGetGroundHeight(), -12.0f);
  seg->ActiveSetup.isiggen_min = -90;
  seg->ActiveSetup.isiggen_max = 5;
  int32_t limits[2];
  antGetSigGenLimits(limits);
  EXPECT_EQ(limits[0], -90);
  EXPECT_EQ(limits[1], 5);
  seg->lTimeSetReq = 1;
  seg->iTimeSetValue = 1234;
  int32_t value = 0;
  EXPECT_EQ(antGetTimeSetReq(&value), 1);
  EXPECT_EQ(value, 1234);
  seg->lExtStatus = 1;
  seg->iExtStatus[16] = 3;
  // Room for 18 values of 4 bytes: lExtStatus first, then iExtStatus[0] to [16]. The last one
  // therefore starts at 4 + 16 x 4 = 68.
  uint8_t ext[72];
  antGetExtStatus(ext);
  int32_t last;
  memcpy(&last, ext + 68, 4);
  EXPECT_EQ(last, 3);
  EXPECT_STREQ(sAntModeName(0), "Void");
  EXPECT_STREQ(sAntModeName(3), "Auto");
  EXPECT_STREQ(sAntModeName(4), "???");
}

TEST_F(AntStatus, TimePacketReaderGivesTheZoneAndAge) {
  seg->ActiveSetup.lTimePacketUtc = 1;
  seg->iTimeState = 1;
  seg->iTimeOffsetMs = -20;
  seg->iTimeRecvMs = GetTimeMs() - 1500;
  seg->PacketTime.iyear = 2024;
  ymds_time t;
  char zone[8];
  uint32_t age;
  int32_t offset;
  int16_t state;
  antGetTimePacket(&t, zone, &age, &offset, &state);
  EXPECT_EQ(t.iyear, 2024);
  EXPECT_STREQ(zone, "UTC");
  EXPECT_GE(age, 1500u);
  EXPECT_EQ(offset, -20);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(lAntTimePacketValid(), 1);
  // With the UTC flag off, the zone name comes from TZ. The call below also shows that every
  // output but the zone may be null.
  seg->ActiveSetup.lTimePacketUtc = 0;
  setenv("TZ", "EST5EDT", 1);
  antGetTimePacket(nullptr, zone, nullptr, nullptr, nullptr);
  EXPECT_STREQ(zone, "EST");
  unsetenv("TZ");
}

TEST_F(AntStatus, RelayReadsChatBytesOnlyInARelayProgram) {
  bfifo_write(seg->ChatInFifo, 0x33);
  // The refused read must leave the byte in the FIFO, because the child expects to find it there.
  EXPECT_EQ(antRelayReadByte(), -1);   // not a relay
  // The child drops the inherited attachment and attaches again as a relay. Its exit code names
  // the step that failed: 1 attaching, 2 the byte read, 3 a FIFO not empty afterwards.
  pid_t p = fork_child([] {
    iAntDetach();
    if (iAntInitialize(ANT_PROG_RELAY, 0) != TAL_SUCCESS) return 1;
    if (antRelayReadByte() != 0x33) return 2;
    return antRelayReadByte() == -1 ? 0 : 3;
  });
  int status = 0;
  // The wait is bounded, so a hanging child fails the test instead of blocking it, and status is
  // examined only after the wait succeeded.
  ASSERT_TRUE(taltest::wait_child(p, taltest::kEventBoundMs, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
