// Enable masks from the antenna setup and the initial state that the first
// attacher writes into tavo_antenna.
#include "tal/angle.h"
#include "tal/bytefifo.h"
#include "tal/timerec.h"
#include "test_ant_fixture.h"

using namespace anttest;

namespace {

// Bits the control mask must hold even when no definition is enabled, as long as there is a link
// and this host has control. For the simulator's mask only the ANT_CT_ALWAYS part falls away; the
// other two stay.
constexpr int32_t ALWAYS = ANT_CT_ALWAYS | ANT_CT_TAVOMODE | ANT_CT_AUTORAD;

// Opens every gate that would hold the control mask at 0: antenna available, a serial link, host
// in control. The rest is zero, so any bit beyond ALWAYS comes from a definition the test itself
// enables.
ant_manual_setup plainSetup() {
  ant_manual_setup s = {};
  s.lAntAvailable = 1;
  s.iInterfaceType = ANT_IF_SERIAL;
  s.lControllingHost = 1;
  return s;
}

TEST(AntMasks, EachControlDefinitionEnablesItsBit) {
  const struct {
    // A pointer to member lets the loop enable the same definition in two setups, a fresh one and
    // one that accumulates.
    kor_bit_def ant_manual_setup::*def;
    int32_t bit;
  } cases[] = {
      {&ant_manual_setup::cont_servo_power, 0x10000}, {&ant_manual_setup::cont_radiate, 0x20000},
      {&ant_manual_setup::cont_tr_power, 0x40000},    {&ant_manual_setup::cont_reset, 0x100000},
      {&ant_manual_setup::cont_noise, 0x400000},      {&ant_manual_setup::cont_siggen, 0x800000},
      {&ant_manual_setup::cont_sigcw, 0x1000000},     {&ant_manual_setup::cont_pwbw, 0x2000000},
      {&ant_manual_setup::cont_nst, 0x4000000},       {&ant_manual_setup::cont_polar, 0x8000000},
      {&ant_manual_setup::cont_pw_unset, 0x20000000},
  };
  ant_manual_setup s = plainSetup();
  int32_t c = 0;
  // The status and critical outputs are null here: a caller passes only the masks it wants.
  antComputeMasks(&s, false, &c, nullptr, nullptr);
  EXPECT_EQ(c, ALWAYS);   // TAVOMODE and AUTORAD always accepted
  int32_t all = ALWAYS;
  // In `one` a single definition is enabled, which ties each bit to its definition. `s` gathers
  // them all, so the call after the loop shows that the bits combine without disturbing each
  // other.
  for (const auto &k : cases) {
    ant_manual_setup one = plainSetup();
    (one.*k.def).lenabled = 1;
    (s.*k.def).lenabled = 1;
    all |= k.bit;
    antComputeMasks(&one, false, &c, nullptr, nullptr);
    EXPECT_EQ(c, ALWAYS | k.bit) << std::hex << k.bit;
  }
  antComputeMasks(&s, false, &c, nullptr, nullptr);
  EXPECT_EQ(c, all);
  // The simulator's control mask has no interface or host condition and no 0x10000000.
  s.iInterfaceType = ANT_IF_NONE;
  s.lControllingHost = 0;
  antComputeMasks(&s, true, &c, nullptr, nullptr);
  // These interface and host values would give a control mask of 0 for a real antenna. With the
  // simulator argument true every definition's bit survives, along with TAVOMODE and AUTORAD.
  EXPECT_EQ(c, all & ~ANT_CT_ALWAYS);
}

TEST(AntMasks, StatusDefinitionsEnableTheirBitsAndOnlyFiveCanBeCritical) {
  const struct {
    kor_status_def ant_manual_setup::*def;
    int32_t bit;
    // Each row is run with lCritical set to 1, so a false here means the flag is ignored.
    // status_standby, for example, gives a status mask of 0x20 and a critical mask of 0, while
    // status_shutdown gives 0x80 in both.
    bool canBeCritical;
  } cases[] = {
      {&ant_manual_setup::status_local, 0x1, false},         {&ant_manual_setup::status_trlocal, 0x2, false},
      {&ant_manual_setup::status_low_airflow, 0x4, true},    {&ant_manual_setup::status_low_wgp, 0x8, true},
      {&ant_manual_setup::status_interlock_open, 0x10, true}, {&ant_manual_setup::status_standby, 0x20, false},
      {&ant_manual_setup::status_mag_current, 0x40, true},   {&ant_manual_setup::status_shutdown, 0x80, true},
      {&ant_manual_setup::status_sigfault, 0x100, false},    {&ant_manual_setup::status_calib_az, 0x200, false},
      {&ant_manual_setup::status_calib_el, 0x400, false},    {&ant_manual_setup::status_servo_power, 0x10000, false},
      {&ant_manual_setup::status_radiate, 0x20000, false},   {&ant_manual_setup::status_tr_power, 0x40000, false},
      {&ant_manual_setup::status_siggen, 0x800000, false},   {&ant_manual_setup::status_sigcw, 0x1000000, false},
      {&ant_manual_setup::status_pwbw, 0x2000000, false},    {&ant_manual_setup::status_polar, 0x8000000, false},
  };
  for (const auto &k : cases) {
    ant_manual_setup s = plainSetup();
    (s.*k.def).lenabled = 1;
    (s.*k.def).lCritical = 1;
    int32_t st = 0, cr = 0;
    antComputeMasks(&s, false, nullptr, &st, &cr);
    // Equality, not a bit test: unlike the control mask, the status mask has no bits that are set
    // without a definition.
    EXPECT_EQ(st, k.bit) << std::hex << k.bit;
    EXPECT_EQ(cr, k.canBeCritical ? k.bit : 0) << std::hex << k.bit;
  }
}

TEST(AntMasks, NoLinkClearsAllMasksAndNoHostControlOnlyTheControlMask) {
  ant_manual_setup s = plainSetup();
  s.cont_servo_power.lenabled = 1;
  // Shutdown is one of the definitions that can be critical, so 0x80 shows up in both masks and
  // each has something to lose when the link goes.
  s.status_shutdown = {1, 1, 1, 0};
  // Left without values because antComputeMasks writes each output it is given, including when the
  // result is 0.
  int32_t c, st, cr;
  // Losing host control stops commands only. Status is still monitored, so its two masks keep
  // 0x80.
  s.lControllingHost = 0;
  antComputeMasks(&s, false, &c, &st, &cr);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(st, 0x80);
  EXPECT_EQ(cr, 0x80);
  // Host control is given back first, so the zeros below can come only from the missing interface.
  s.lControllingHost = 1;
  s.iInterfaceType = ANT_IF_NONE;
  antComputeMasks(&s, false, &c, &st, &cr);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(cr, 0);
}

class AntInitialState : public AntTree {};

TEST_F(AntInitialState, MaskBuilderStoresTheMasksOfTheSetupInForce) {
  ASSERT_EQ(build(ANT_PROG_ZEL8,
                  [](ant_manual_setup &s) {
                    s.cont_reset.lenabled = 1;
                    s.status_low_wgp = {1, 0, 1, 0};
                    s.status_local = {1, 0, 1, 0};
                  }),
            TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  EXPECT_EQ(seg->iControlMask, 0);   // built with interface type 1
  EXPECT_EQ(seg->iStatusMask, 0);
  // Changing the setup inside the segment does not change the masks by itself; they stay 0 until
  // iAntBuildMasks derives them again from ActiveSetup.
  seg->ActiveSetup.iInterfaceType = ANT_IF_SERIAL;
  EXPECT_EQ(iAntBuildMasks(), TAL_SUCCESS);
  EXPECT_EQ(seg->iControlMask, ALWAYS | ANT_CT_RESET);
  EXPECT_EQ(seg->iStatusMask, ANT_ST_LOW_WGP | ANT_ST_LOCAL);
  // Both status definitions got the same initialiser, yet only LOW_WGP arrives here, because LOCAL
  // is not among the bits that can be critical.
  EXPECT_EQ(seg->iCriticalMask, ANT_ST_LOW_WGP);
}

TEST_F(AntInitialState, CommandsFiltersAndCountersStartFromTheSetup) {
  // Taken before the build so that each initial time stamp is at or after it. The difference
  // further down is unsigned: a stamp left at an earlier time would wrap to a huge value and fail
  // the 10000 ms bound.
  uint32_t before = GetTimeMs();
  ASSERT_EQ(build(ANT_PROG_ZEL8,
                  [](ant_manual_setup &s) {
                    s.iazmode_initial = 2;
                    s.ielmode_initial = 1;
                    s.iazpos_initial = 0x4000;
                    s.ielpos_initial = 0x0800;
                    s.fazv_initial = 6.5f;
                    s.felv_initial = -1.5f;
                    s.isiggen_value_initial = -40;
                    s.ilat = iDegToBin32(-33.5);
                    s.ilon = iDegToBin32(151.25);
                    s.ignd_hgt = 120;
                    s.irad_hgt = 15;
                    s.istatus_format = 6;
                    s.cont_nst = {1, 1, 1, 0};
                  }),
            TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  EXPECT_EQ(seg->iAzMode, 2);
  EXPECT_EQ(seg->iElMode, 1);
  EXPECT_EQ(seg->iAzPosCmd, 0x4000);
  EXPECT_EQ(seg->iElPosCmd, 0x0800);
  EXPECT_FLOAT_EQ(seg->fAzVelCmd, 6.5f);
  EXPECT_FLOAT_EQ(seg->fElVelCmd, -1.5f);
  EXPECT_EQ(seg->iSigGenCmd, -40);
  // The lambda sets neither of these two commands, so 7 and 4 are what a setup left alone in this
  // respect gives.
  EXPECT_EQ(seg->iPolarCmd, 7);
  EXPECT_EQ(seg->iPwbwCmd, 4);
  EXPECT_EQ(seg->iNstOut, 120000);
  // All four filter bits start set because cont_nst has lhigh 1. With lhigh 0 they start at 0, as
  // the control bit test below shows.
  EXPECT_EQ(seg->iNstFilterBits, 15);
  EXPECT_EQ(seg->lExtStatus, 1);
  EXPECT_EQ(seg->iControlMask, 0);   // interface type 1
  for (uint32_t t : {seg->iPacketTimeMs, seg->iAngleTimeMs, seg->iInuTimeMs, seg->iNstFilterTime[3]})
    EXPECT_LE(t - before, 10000u);

  const filter_memory &a = seg->AngleFilter.Head;
  EXPECT_EQ(a.iPoints, 200);
  EXPECT_EQ(a.iChannels, 6);
  EXPECT_EQ(a.iBinMs, 20);
  // One wrap kind per channel, in channel order. The order must match the one in which the
  // filter's users store their values, or an angle would be treated as a plain number.
  const uint8_t angleWrap[6] = {1, 3, 0, 0, 1, 3};
  EXPECT_EQ(memcmp(a.iWrapKind, angleWrap, 6), 0);
  const filter_memory &t = seg->AttitudeFilter.Head;
  EXPECT_EQ(t.iPoints, 200);
  EXPECT_EQ(t.iChannels, 12);
  EXPECT_EQ(t.iBinMs, 20);
  const uint8_t attWrap[12] = {2, 0, 2, 0, 1, 0, 2, 2, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(t.iWrapKind, attWrap, 12), 0);

  // The attitude filter holds one point at time 0: the site's position.
  filter_point_head head;
  // Points is raw storage: a point is its head followed directly by one double per channel.
  // Copying out with memcpy avoids relying on the alignment of the area.
  memcpy(&head, seg->AttitudeFilter.Points, sizeof head);
  EXPECT_EQ(head.iTime, 0u);
  EXPECT_EQ(head.lPointValid, 1);
  double v[12];
  memcpy(v, seg->AttitudeFilter.Points + sizeof head, sizeof v);
  // Latitude and longitude went through 32-bit binary angles, whose step is 360 / 2^32, about
  // 8.4e-8 degrees. Hence a tolerance of 1e-6 here, while the height below can be exact.
  EXPECT_NEAR(v[6], -33.5, 1e-6);
  EXPECT_NEAR(v[7], 151.25, 1e-6);
  // Ground height plus radar height: 120 + 15.
  EXPECT_DOUBLE_EQ(v[8], 135.0);
  EXPECT_DOUBLE_EQ(v[0], 0.0);

  for (const uint16_t *f : {seg->ChatInFifo, seg->ChatOutFifo, seg->SimToPedFifo, seg->PedToSimFifo})
    EXPECT_EQ(bfifo_count(f), 0);
  // The first word of each FIFO is a fixed number set at initialisation. It does not follow the
  // fill: the counts above are 0 while these are not.
  EXPECT_EQ(seg->ChatInFifo[0], 20000);
  EXPECT_EQ(seg->ChatOutFifo[0], 80);
  EXPECT_EQ(seg->SimToPedFifo[0], 400);
  EXPECT_EQ(seg->PedToSimFifo[0], 100);
}

TEST_F(AntInitialState, InitialControlBitsComeFromSevenDefinitionsOnly) {
  ASSERT_EQ(build(ANT_PROG_ZEL8,
                  [](ant_manual_setup &s) {
                    // All eleven definitions ask for an initial high. Only seven have a say in
                    // iControlBits; pwbw, pw_unset, polar and nst leave no bit there.
                    for (kor_bit_def *d : {&s.cont_servo_power, &s.cont_tr_power, &s.cont_radiate, &s.cont_reset,
                                           &s.cont_noise, &s.cont_siggen, &s.cont_sigcw, &s.cont_pwbw,
                                           &s.cont_pw_unset, &s.cont_polar, &s.cont_nst})
                      d->linitial_high = 1;
                    // Set against linitial_high on purpose, to tell which of the two fields the
                    // NST filter bits follow.
                    s.cont_nst.lhigh = 0;
                  }),
            TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  EXPECT_EQ(seg->iControlBits, 0x10000 | 0x20000 | 0x40000 | 0x100000 | 0x400000 | 0x800000 | 0x1000000);
  EXPECT_EQ(seg->iNstFilterBits, 0);   // lhigh 0, linitial_high 1
}

TEST_F(AntInitialState, ButtonsPressedAtRestSetTheirValueBits) {
  // Both setups have to be written before iAntInitialize, which derives the segment from them.
  writeSetup();
  writeBite([](bitemon_setup &b) {
    b.iunit_cnt = 2;
    b.ifield_cnt = 6;
    b.units[1] = {1, 16, 0x20, 0, "Buttons"};
    // (button_flags, lbutton_in_high, ldisabled) -> pressed at rest
    const struct {
      uint8_t flags, inHigh, disabled;
    } items[] = {{1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 6; i++) {
      bitemon_field_def &f = b.fields[i];
      f.iunit = 1;
      f.ibyte = 3;
      f.ldisabled = items[i].disabled;
      f.cs.cnt.button_flags = items[i].flags;
      f.cs.cnt.lbutton_in_high = items[i].inHigh;
    }
  });
  ASSERT_EQ(iAntInitialize(ANT_PROG_ZEL8, 0), TAL_SUCCESS);
  ant_status_shm *seg = pAntStatus();
  // Field i owns bit i. Fields 0 and 2 have lbutton_in_high 0 and count as pressed; 1 and 4 have
  // it at 1 and do not. Field 3 also has 1, but its flag value 2 turns the sense round, so it is
  // pressed. Field 5 would be pressed like field 2 but is disabled. That leaves bits 0, 2 and 3.
  EXPECT_EQ(seg->BiteValueBits[0], 0b001101u);
  EXPECT_EQ(seg->BiteSetup.ifield_cnt, 6);
  EXPECT_GE(seg->iBiteSetupCount, 1);
}

} // namespace
