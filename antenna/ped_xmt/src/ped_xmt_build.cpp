// The command packet of a cycle: per axis velocity, position or hold, then
// the control bytes from the control word and the command fields.
#include <cmath>
#include <cstring>

#include "ant_angles.h"
#include "ant_filter.h"
#include "ped_xmt.h"
#include "tal/angle.h"

namespace {

// The packet bit of a control word bit: set when the bit equals lhigh.
bool level(const ant_status_shm *seg, int32_t bit, const kor_bit_def &def) {
  // With lhigh 0 a clear bit gives true, so callers test enabled() first; otherwise a masked-off
  // active-low line would go out as set.
  return ((seg->iControlBits & bit) != 0) == (def.lhigh != 0);
}
bool enabled(const ant_status_shm *seg, int32_t bit) { return (seg->iControlMask & bit) != 0; }

// The local status bit or the DualSys hold stops the axes.
bool holdCondition(const ant_status_shm *seg) {
  if ((seg->iStatusBits & ANT_ST_LOCAL) && (seg->iStatusMask & ANT_ST_LOCAL)) return true;
  // iExtStatus[i] is segment word 752 + 4 i: 752 active, 756 system select,
  // 792 and 816 the state codes of the two systems.
  if (seg->lExtStatus && seg->iExtStatus[0]) {
    // A nonzero select word takes iExtStatus[10] (752 + 40 = 792), zero takes iExtStatus[16] (752
    // + 64 = 816); a state other than 2 holds both axes.
    int32_t state = seg->iExtStatus[1] ? seg->iExtStatus[10] : seg->iExtStatus[16];
    return state != 2;
  }
  return false;
}

void velocity(ped_xmt_state *s, ped_xmt_packet *out, const ant_manual_setup &setup, int axis, float rate) {
  if (s->iFormat == PED_FMT_SA3860) {
    pedSaPutRate(out->sRate, axis, rate);
    pedSaPutVelocityMode(out->sMode, axis);
    // The mode string has no such flag because the cycle sends it every time; the rate string goes
    // out only when an axis used it.
    out->lRateWritten = true;
    return;
  }
  pedPutAxisVelocity(out->bytes, s->iFormat, axis, rate, static_cast<uint16_t>(setup.ielmin), setup.ielmax);
}

void position(ped_xmt_state *s, ped_xmt_packet *out, const ant_manual_setup &setup, int axis, uint16_t angle) {
  if (s->iFormat == PED_FMT_SA3860) {
    pedSaPutPosition(out->sPos, axis, angle);
    out->lPosWritten = true;
    return;
  }
  pedPutAxisPosition(out->bytes, s->iFormat, axis, angle, axis == 0 ? setup.fazvelmax : setup.felvelmax);
}

void controlBytes(ped_xmt_state *s, ant_status_shm *seg, uint8_t *p, uint32_t now) {
  const ant_manual_setup &c = seg->ActiveSetup;
  uint8_t &ca = p[PED_CMD_CA], &cb = p[PED_CMD_CB], &cm = p[PED_CMD_CM], &cl = p[PED_CMD_CL];
  if (enabled(seg, ANT_BIT_SIGCW) && level(seg, ANT_BIT_SIGCW, c.cont_sigcw)) ca |= 0x04;
  if (enabled(seg, ANT_BIT_SIGGEN) && level(seg, ANT_BIT_SIGGEN, c.cont_siggen)) ca |= 0x08;
  int pwbw = seg->iPwbwCmd;
  // With the line enabled the command's bit of value 4 decides; otherwise the setup's initial
  // level is sent and that bit is ignored.
  if (enabled(seg, ANT_CT_PW_UNSET) ? (pwbw & 4) : c.cont_pw_unset.linitial_high) ca |= 0x20;
  if (pwbw & 2) ca |= 0x40;

  if (enabled(seg, ANT_BIT_TRPOWER) && level(seg, ANT_BIT_TRPOWER, c.cont_tr_power)) cb |= 0x01;
  if (enabled(seg, ANT_BIT_SERVO) && level(seg, ANT_BIT_SERVO, c.cont_servo_power)) cb |= 0x02;
  // Radiate has one bit for on and another for off, so a disabled line sends neither. With lhigh 1
  // and the control bit clear, 0x08 goes out.
  if (enabled(seg, ANT_BIT_RADIATE)) cb |= level(seg, ANT_BIT_RADIATE, c.cont_radiate) ? 0x04 : 0x08;
  if (pwbw & 1) cb |= 0x10;
  if (enabled(seg, ANT_CT_NOISE) && level(seg, ANT_CT_NOISE, c.cont_noise)) cb |= 0x20;
  if (enabled(seg, ANT_CT_RESET)) {
    if (level(seg, ANT_CT_RESET, c.cont_reset)) cb |= 0x40;
    // The clearing comes after level() has read the bit, so the request reaches exactly this
    // packet. With lhigh 0 the packet bit rests at 1 and drops for that one cycle.
    if (seg->iControlBits & ANT_CT_RESET) seg->iControlBits = seg->iControlBits & ~ANT_CT_RESET;   // one shot
  }

  if (enabled(seg, ANT_CT_NST)) {
    // A filter bit is also set once its time is more than iNstOut ms old; iNstOut 0 turns this
    // off, and the unsigned difference survives a wrap of the clock. Commanded bits 0001 with
    // filter 2 overdue give 0101, which an active-low line sends as 1010.
    int bits = seg->iNstFilterBits & 0xF;
    for (int i = 0; i < 4; i++)
      if (seg->iNstOut != 0 && now - seg->iNstFilterTime[i] > static_cast<uint32_t>(seg->iNstOut)) bits |= 1 << i;
    cm |= static_cast<uint8_t>((c.cont_nst.lhigh ? bits : ~bits) & 0xF);
  }
  cm |= static_cast<uint8_t>((seg->iReportModeCmd & 7) << 4);
  // The level goes out as the distance below isiggen_max: maximum 100 and command 30 give 70. The
  // mask keeps the top bit of the byte clear.
  if (enabled(seg, ANT_BIT_SIGGEN)) cl = static_cast<uint8_t>((c.isiggen_max - seg->iSigGenCmd) & 0x7F);

  if (s->iFormat == PED_FMT_DUALSYS) {
    // Mode 2 with iDkorRlnq set and iDkorWuse clear gives 0x40 | 0x10 = 0x50.
    p[PED_CMD_CD0] = static_cast<uint8_t>(((seg->iDkorMode & 3) << 5) | (seg->iDkorRlnq ? 0x10 : 0) |
                                          (seg->iDkorWuse ? 0x08 : 0));
    seg->iDkorMode = 0;   // one shot
    p[PED_CMD_CD1] = static_cast<uint8_t>(seg->iPolarCmd & 7);
  }
}

} // namespace

bool lPedXmtSetup(ped_xmt_state *s, ant_channel *channel, int fd, int format, bool channel2, uint32_t now) {
  // Zeroed latches and sent flags mean that no axis starts out held and that the first cycle sends
  // its BITE packets without waiting for a change.
  memset(s, 0, sizeof *s);
  s->iFd = fd;
  s->iFormat = format;
  s->lChannel2 = channel2;
  s->pChannel = channel;
  switch (format) {
  case PED_FMT_ENHANCED:
  case PED_FMT_ENHANCED4: s->sTag = "XMT02"; s->iPeriodMs = 500; break;
  case PED_FMT_ORIGINAL: s->sTag = "XMT01"; s->iPeriodMs = 500; break;
  case PED_FMT_SA3860: s->sTag = "XMTSA"; s->iPeriodMs = 5000; break;
  case PED_FMT_DUALSYS: s->sTag = "XMT05"; s->iPeriodMs = 500; break;
  default: return false;
  }
  ant_status_shm *seg = pAntStatus();
  s->iLastAccessMs = now;
  // Counting starts from the present values, so commands issued before the start neither wake the
  // first wait nor count as client activity.
  s->iAccessSnap = seg->iAccessCount;
  s->iTriggerSnap = seg->iCommandCount;
  s->iLastPurgeMs = now;
  return true;
}

void pedXmtBuild(ped_xmt_state *s, ped_xmt_packet *out, uint32_t now) {
  ant_status_shm *seg = pAntStatus();
  const ant_manual_setup &setup = seg->ActiveSetup;
  memset(out, 0, sizeof *out);
  if (s->iFormat == PED_FMT_SA3860) {
    memcpy(out->sRate, PED_SA_RATE_INIT, sizeof out->sRate);
    memcpy(out->sMode, PED_SA_MODE_INIT, sizeof out->sMode);
    memcpy(out->sPos, PED_SA_POS_INIT, sizeof out->sPos);
  } else {
    out->iLength = iPedStartCommand(out->bytes, s->iFormat);
  }

  bool hold = holdCondition(seg);
  double predicted[6] = {};
  bool havePrediction = false;
  bool noAngle = false;
  for (int axis = 0; axis < 2; axis++) {
    int mode = axis == 0 ? seg->iAzMode : seg->iElMode;
    uint16_t cmdPos = axis == 0 ? seg->iAzPosCmd : seg->iElPosCmd;
    float cmdRate = axis == 0 ? seg->fAzVelCmd : seg->fElVelCmd;
    // Modes 1 and 2 are tested before the hold condition, which therefore governs stopped axes
    // only. Both drop the latch, so the next stop latches a new angle.
    if (mode == 1) {
      s->lHold[axis] = 0;
      velocity(s, out, setup, axis, cmdRate);
    } else if (mode == 2) {
      s->lHold[axis] = 0;
      position(s, out, setup, axis, cmdPos);
    } else if (hold) {
      // Dropping the latch here keeps an axis moved during the hold from being driven back to its
      // old angle afterwards.
      s->lHold[axis] = 0;
      velocity(s, out, setup, axis, 0.0f);
    } else if (s->lHold[axis]) {
      position(s, out, setup, axis, s->iHeld[axis]);
    } else {
      if (!havePrediction) {
        noAngle = (antPredictAngles(predicted, now) & FILTER_EMPTY) != 0;
        havePrediction = true;
      }
      // No angle known yet (none received since the start): there is no
      // position to hold, and latching the filter's empty answer would send
      // the axis to 0 for good.  Nothing is latched until an angle comes:
      // rate 0 meanwhile (the original format, which only holds, sends the
      // empty answer as it comes).
      if (noAngle) {
        if (s->iFormat == PED_FMT_ORIGINAL)
          position(s, out, setup, axis, iDegToBin16(static_cast<float>(predicted[axis])));
        else
          velocity(s, out, setup, axis, 0.0f);
        continue;
      }
      double rate = predicted[axis == 0 ? 2 : 3];
      // A moving axis first gets rate 0 and is latched once its predicted rate lies inside +/-1.
      // At 12 it is braked; at 0.5 the angle predicted for now is stored and repeated in later
      // cycles, so the held position does not drift with the prediction.
      if (s->iFormat == PED_FMT_ORIGINAL || (rate > -1.0 && rate < 1.0)) {
        s->lHold[axis] = 1;
        s->iHeld[axis] = iDegToBin16(static_cast<float>(predicted[axis]));
        position(s, out, setup, axis, s->iHeld[axis]);
      } else {
        velocity(s, out, setup, axis, 0.0f);
      }
    }
  }
  if (s->iFormat != PED_FMT_SA3860) controlBytes(s, seg, out->bytes, now);
}
