// Enable masks of the antenna setup and the initial state of a new
// tavo_antenna segment (commands, filters, BITE block, byte FIFOs).
#include <cstring>

#include "ant_process.h"
#include "tal/angle.h"
#include "tal/bytefifo.h"
#include "tal/timerec.h"

namespace {

// Ties a control definition in the setup to its bit. The pointer to member lets one table serve
// both the enable mask and the starting control word.
struct control_def_bit {
  kor_bit_def ant_manual_setup::*def;
  int32_t bit;
  bool initial;   // takes part in the initial iControlBits
};

// The rows marked false can still be enabled in the control mask, but their linitial_high has no
// effect on iControlBits.
constexpr control_def_bit CONTROL_BITS[] = {
    {&ant_manual_setup::cont_servo_power, ANT_BIT_SERVO, true},
    {&ant_manual_setup::cont_radiate, ANT_BIT_RADIATE, true},
    {&ant_manual_setup::cont_tr_power, ANT_BIT_TRPOWER, true},
    {&ant_manual_setup::cont_reset, ANT_CT_RESET, true},
    {&ant_manual_setup::cont_noise, ANT_CT_NOISE, true},
    {&ant_manual_setup::cont_siggen, ANT_BIT_SIGGEN, true},
    {&ant_manual_setup::cont_sigcw, ANT_BIT_SIGCW, true},
    {&ant_manual_setup::cont_pwbw, ANT_BIT_PWBW, false},
    {&ant_manual_setup::cont_nst, ANT_CT_NST, false},
    {&ant_manual_setup::cont_polar, ANT_BIT_POLAR, false},
    {&ant_manual_setup::cont_pw_unset, ANT_CT_PW_UNSET, false},
};

struct status_def_bit {
  kor_status_def ant_manual_setup::*def;
  int32_t bit;
};

// The rows are only ORed together, so their order is free. A status missing here can be neither
// enabled nor critical.
constexpr status_def_bit STATUS_BITS[] = {
    {&ant_manual_setup::status_local, ANT_ST_LOCAL},
    {&ant_manual_setup::status_trlocal, ANT_ST_TRLOCAL},
    {&ant_manual_setup::status_low_airflow, ANT_ST_LOW_AIRFLOW},
    {&ant_manual_setup::status_low_wgp, ANT_ST_LOW_WGP},
    {&ant_manual_setup::status_interlock_open, ANT_ST_INTERLOCK_OPEN},
    {&ant_manual_setup::status_standby, ANT_ST_STANDBY},
    {&ant_manual_setup::status_mag_current, ANT_ST_MAG_CURRENT},
    {&ant_manual_setup::status_shutdown, ANT_ST_SHUTDOWN},
    {&ant_manual_setup::status_sigfault, ANT_ST_SIGFAULT},
    {&ant_manual_setup::status_calib_az, ANT_ST_CALIB_AZ},
    {&ant_manual_setup::status_calib_el, ANT_ST_CALIB_EL},
    {&ant_manual_setup::status_servo_power, ANT_BIT_SERVO},
    {&ant_manual_setup::status_radiate, ANT_BIT_RADIATE},
    {&ant_manual_setup::status_tr_power, ANT_BIT_TRPOWER},
    {&ant_manual_setup::status_siggen, ANT_BIT_SIGGEN},
    {&ant_manual_setup::status_sigcw, ANT_BIT_SIGCW},
    {&ant_manual_setup::status_pwbw, ANT_BIT_PWBW},
    {&ant_manual_setup::status_polar, ANT_BIT_POLAR},
};

// One entry per channel in channel order, 0 for the rates, which do not wrap. It has to change
// together with the channel numbers.
constexpr uint8_t ANGLE_WRAP[ANT_ANGLE_CHANNELS] = {1, 3, 0, 0, 1, 3};
// Entries 6 and 7 are latitude and longitude and entry 8 is the height, as in the first sample
// that iAntBuildInitialState adds.
constexpr uint8_t ATTITUDE_WRAP[ANT_ATTITUDE_CHANNELS] = {2, 0, 2, 0, 1, 0, 2, 2, 0, 0, 0, 0};

// A control button that reads as pressed while the unit is at rest.
bool pressedAtRest(const bitemon_control_info &c) {
  // With flag 1 set, flag 2 is ignored and an active-low input counts as pressed. Otherwise the
  // input level and flag 2 must agree: both clear or both set gives true, one alone gives false.
  if (c.button_flags & 1) return c.lbutton_in_high == 0;
  return (c.lbutton_in_high != 0) == ((c.button_flags & 2) != 0);
}

} // namespace

void antComputeMasks(const ant_manual_setup *s, bool simulator, int32_t *control, int32_t *status,
                     int32_t *critical) {
  int32_t c = 0, st = 0, cr = 0;
  // A real host gets control bits only with an interface and as the controlling host; the
  // simulator gets them regardless of both, but without ANT_CT_ALWAYS.
  if (simulator || (s->iInterfaceType != ANT_IF_NONE && s->lControllingHost)) {
    c = simulator ? 0 : ANT_CT_ALWAYS;
    c |= ANT_CT_TAVOMODE | ANT_CT_AUTORAD;
    for (const control_def_bit &b : CONTROL_BITS)
      if ((s->*b.def).lenabled) c |= b.bit;
  }
  // Status does not depend on lControllingHost, so a host that only watches still gets its status
  // and critical masks.
  if (s->iInterfaceType != ANT_IF_NONE) {
    for (const status_def_bit &b : STATUS_BITS) {
      if ((s->*b.def).lenabled) st |= b.bit;
      // Critical is taken independently of lenabled, then cut down to the permitted bits below.
      if ((s->*b.def).lCritical) cr |= b.bit;
    }
    cr &= ANT_ST_CRITICAL_ALLOWED;
  }
  // A caller may pass null for a mask it does not want.
  if (control) *control = c;
  if (status) *status = st;
  if (critical) *critical = simulator ? 0 : cr;
}

tal_status iAntBuildMasks() {
  ant_status_shm *seg = antSeg();
  if (!seg) return ANT_NO_SEGMENT;
  int32_t c, s, cr;
  // Works from ActiveSetup, so call this again after the setup changes or the masks in the segment
  // stay those of the old one.
  antComputeMasks(&seg->ActiveSetup, false, &c, &s, &cr);
  seg->iControlMask = c;
  seg->iStatusMask = s;
  seg->iCriticalMask = cr;
  return TAL_SUCCESS;
}

tal_status iAntBuildInitialState() {
  ant_status_shm *seg = antSeg();
  if (!seg) return ANT_NO_SEGMENT;
  const ant_manual_setup &s = seg->ActiveSetup;

  seg->iAzMode = static_cast<int16_t>(s.iazmode_initial);
  seg->iElMode = static_cast<int16_t>(s.ielmode_initial);
  seg->iAzPosCmd = s.iazpos_initial;
  seg->iElPosCmd = s.ielpos_initial;
  seg->fAzVelCmd = s.fazv_initial;
  seg->fElVelCmd = s.felv_initial;

  // Bin width and wrap kinds are set after filterInit and before the first sample, because
  // filterAdd below already works on the attitude filter.
  filterInit(&seg->AngleFilter.Head, ANT_FILTER_POINTS, ANT_ANGLE_CHANNELS);
  filterInit(&seg->AttitudeFilter.Head, ANT_FILTER_POINTS, ANT_ATTITUDE_CHANNELS);
  seg->AngleFilter.Head.iBinMs = ANT_FILTER_BIN_MS;
  seg->AttitudeFilter.Head.iBinMs = ANT_FILTER_BIN_MS;
  memcpy(seg->AngleFilter.Head.iWrapKind, ANGLE_WRAP, sizeof ANGLE_WRAP);
  memcpy(seg->AttitudeFilter.Head.iWrapKind, ATTITUDE_WRAP, sizeof ATTITUDE_WRAP);

  // A first attitude sample at time 0 holds the site's position and height with all else 0, so
  // position can be read before any attitude data arrives. The angle filter gets no such sample
  // and starts empty.
  double where[ANT_ATTITUDE_CHANNELS] = {};
  where[6] = fBin32ToDeg180(s.ilat);
  where[7] = fBin32ToDeg180(s.ilon);
  where[8] = static_cast<double>(s.ignd_hgt) + s.irad_hgt;
  filterAdd(pAntAttitudeFilter(), 0, where);

  int32_t bits = 0;
  for (const control_def_bit &b : CONTROL_BITS)
    if (b.initial && (s.*b.def).linitial_high) bits |= b.bit;
  seg->iControlBits = bits;

  // The packet, angle and attitude times start at the present, so their ages count from the
  // creation of the segment and not from clock zero.
  uint32_t now = GetTimeMs();
  GetTimeYmds(&seg->RadiateOnTime, 1);
  seg->iStatusBits = 0;
  seg->iPolarState = 0;
  seg->iPolarCmd = 7;
  seg->iPwbwState = 0;
  seg->iPwbwCmd = 4;
  seg->iSigGenCmd = s.isiggen_value_initial;
  memset(seg->sReportModeCmd, 0, sizeof seg->sReportModeCmd);
  seg->iReportModeCmd = 0;
  seg->iReportModeState = 0;
  // Starts with the four low bits all set when the initial level is the active one, and all clear
  // otherwise.
  seg->iNstFilterBits = s.cont_nst.lhigh == s.cont_nst.linitial_high ? 15 : 0;
  seg->iNstOut = 120000;
  for (uint32_t &t : seg->iNstFilterTime) t = now;
  seg->iPacketTimeMs = now;
  seg->iAngleTimeMs = now;
  seg->iInuTimeMs = now;
  seg->iAccessCount = 0;
  seg->iCommandCount = 0;
  seg->lToggleActive = 0;
  seg->iTimeState = 0;
  seg->iTimeError = 0;
  seg->lTimeSetReq = 0;
  seg->iTimeSetValue = 0;
  seg->iTimeOffsetMs = 0;
  seg->iTimeRecvMs = 0;
  memset(&seg->PacketTime, 0, sizeof seg->PacketTime);

  // A failed load does not stop the setup: the BITE counts become 0, the remaining state and the
  // FIFOs are still prepared, and the status is returned at the end.
  tal_status st = iLoadBiteSetupFile();
  if (!tal_ok(st)) {
    seg->BiteSetup.iunit_cnt = 0;
    seg->BiteSetup.ifield_cnt = 0;
  } else {
    const bitemon_setup &b = seg->BiteSetup;
    for (int i = 0; i < ANT_BITE_ITEMS; i++) {
      const bitemon_field_def &f = b.fields[i];
      // The unit number is checked against ANT_BITE_UNITS before it is used as an index.
      if (f.ldisabled || f.iunit >= ANT_BITE_UNITS || !b.units[f.iunit].lcontrol_unit) continue;
      // Item 37 is bit 5 of word 1. The loop only sets bits, so it relies on BiteValueBits being
      // zero beforehand.
      if (pressedAtRest(f.cs.cnt)) seg->BiteValueBits[i / 32] |= 1u << (i % 32);
    }
  }

  for (bite_unit_state &u : seg->BiteUnit) {
    u.iUnitBytesIn = 0;
    u.iUnitBytesOut = 0;
  }
  seg->iBitePacketLen = 0;

  bfifo_init(seg->ChatInFifo, ANT_CHATIN_FIFO_BYTES);
  bfifo_init(seg->ChatOutFifo, ANT_CHATOUT_FIFO_BYTES);
  bfifo_init(seg->SimToPedFifo, ANT_SIM2PED_FIFO_BYTES);
  bfifo_init(seg->PedToSimFifo, ANT_PED2SIM_FIFO_BYTES);
  // Format 6 is the one for which decodeStatus fills iExtStatus.
  seg->lExtStatus = s.istatus_format == 6 ? 1 : 0;
  return st;
}
