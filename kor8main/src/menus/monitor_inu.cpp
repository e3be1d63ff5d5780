// The INU monitor: the attitude, position and input counters of the
// inertial unit, and the stabilised and pedestal angles of both axes; its
// "zero" clears the driver's input counters.
#include <cmath>
#include <cstring>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"
#include "kor8main/servo.h"
#include "tal/angle.h"
#include "tal/latlon.h"
#include "tal/timerec.h"

// Prints one of four views of the inertial unit and the two axes, chosen by inuPresentation and
// stepped by "alt". For each line inuStatusLine copies the record and its stale flag under the
// sample lock, adds copies of the servo state and the velocity demands, and passes them to the
// function for the current view. These functions print from what they are given, and a stale
// record puts a timeout notice where the readings would be.
int32_t inuPresentation;

namespace {

const char *const kInuWords[] = {"help", "?", "quit", ".", "alt", "zero", nullptr};
// Must keep the order of kInuWords. The first four words are handled by the screen loop and do not
// reach inuCommand.
enum { IW_HELP, IW_QUESTION, IW_QUIT, IW_DOT, IW_ALT, IW_ZERO };

// Indexed by inuPresentation, in the order of the cases in inuStatusLine. Column widths here have
// to follow the formats of the line functions.
const char *const kInuHeaders[4] = {
    " Roll   Pitch  Head   R.Dot P.Dot H.Dot  St     Time        Date\r\n"
    "------ ------ ------  ----- ----- -----  --  ----------- -----------\r\n",
    " Latitude   Longitude Height  N.Vel E.Vel Z.Vel     Char/ Error Record/Error\r\n"
    "---------- ---------- ------  ----- ----- -----  -------------- ------------\r\n",
    "AZ-Pos DesVel DesPed  EL-Pos DesVel DesPed  R.Dot P.Dot H.Dot\r\n"
    "------ ------ ------  ------ ------ ------  ----- ----- -----\r\n",
    "  Ped AZ/EL     Earth AZ/EL     Earth Vel     Roll   Pitch  Head \r\n"
    "-------------  -------------  -------------  ------ ------ ------\r\n",
};

const char kInuHelp[] = "\r\nINU Monitor Commands:\r\n"
                        "         Alt      Switch among alternate presentations\r\n"
                        "      Help/?      Print this help\r\n"
                        "        Quit      Quit from INU monitor mode\r\n"
                        "        Zero      Zero the input counters\r\n"
                        "           .      Reprint header labels\r\n\n";

const char kNoInu[] = "   *** No INU on this system ***                      ";

// Signed and unsigned degrees of 16-bit values (angles, deg/s).
double sdeg(int16_t v) { return v * 360.0 / 65536.0; }
// The unsigned form reads 65354 as 359.00, where the signed one above gives -1.00. Headings use
// this one, while roll, pitch and rates need a sign.
double udeg(uint16_t v) { return v * 360.0 / 65536.0; }
double eldeg(uint16_t v) { return fBin16ToDeg270(v); }

// Needs both the stabilisation flag and a device name that is not empty.
bool inuPresent() { return kor8Live.lstabilized && kor8Live.inu_device[0] != 0; }

void attitudeLine(FILE *out, const inuAttitude &inu, bool stale) {
  if (stale) {
    // Trailing blanks cover the longer line that may have stood here, since each line is written
    // over the last.
    fputs("   *** INU Timeout ***                                ", out);
    return;
  }
  char hms[TAL_HMS_BYTES], date[TAL_DATE_BYTES];
  sFormatHms(static_cast<int>(inu.inuTime.isec), hms);
  sFormatDate(inu.inuTime.iyear, inu.inuTime.imon, inu.inuTime.iday, date);
  // The mask keeps the milliseconds of the time field, and dividing by 10 leaves hundredths: 987
  // prints as 98. Roll and pitch are cast to signed so that small negative tilts do not show as
  // nearly 360.
  fprintf(out, "%6.2f%7.2f%7.2f %6.1f%6.1f%6.1f  %02X  %s.%02d %s ", sdeg(static_cast<int16_t>(inu.roll)),
          sdeg(static_cast<int16_t>(inu.pitch)), udeg(inu.heading), sdeg(inu.rollRate), sdeg(inu.pitchRate),
          sdeg(inu.headingRate), inu.inuStatus, hms, (inu.inuTime.imills & YMDS_MS_MASK) / 10, date);
}

void positionLine(FILE *out, const inuAttitude &inu, bool stale) {
  if (stale) {
    // The counters are still printed during a timeout, so the operator can see whether bytes are
    // arriving at all.
    fprintf(out, "   *** INU Timeout ***                          %8d%7d %6d%6d ", inu.bytesReceived,
            inu.bytesDiscarded, inu.goodRecords, inu.crcErrors);
    return;
  }
  char lat[40], lon[40];
  sLatitudeText(fBin32ToRad(static_cast<int32_t>(inu.latitude)), lat, sizeof lat);
  sLongitudeText(fBin32ToRad(static_cast<int32_t>(inu.longitude)), lon, sizeof lon);
  // Height and velocities are held in hundredths; 1234 prints as 12.3.
  fprintf(out, "%s %s %6.1f %6.1f%6.1f%6.1f %8d%7d %6d%6d ", lat, lon, inu.height / 100.0, inu.northVelocity / 100.0,
          inu.eastVelocity / 100.0, inu.verticalVelocity / 100.0, inu.bytesReceived, inu.bytesDiscarded,
          inu.goodRecords, inu.crcErrors);
}

// Reads only velDemand and stabVelDemand from cmd, the two fields its caller fills in.
void axesLine(FILE *out, const inuAttitude &inu, bool stale, const servoState &sv, const axisCommand cmd[2]) {
  // The desired velocity and the desired pedestal velocity of the stabilisation.
  fprintf(out, "%6.2f %6.2f %6.2f  %6.2f %6.2f %6.2f ", udeg(static_cast<uint16_t>(sv.axis[SERVO_AZ].servoAngle)),
          sdeg(cmd[SERVO_AZ].velDemand), sdeg(cmd[SERVO_AZ].stabVelDemand),
          udeg(static_cast<uint16_t>(sv.axis[SERVO_EL].servoAngle)), sdeg(cmd[SERVO_EL].velDemand),
          sdeg(cmd[SERVO_EL].stabVelDemand));
  if (stale) fputs("***INU Timeout*** ", out);
  else fprintf(out, "%6.1f%6.1f%6.1f", sdeg(inu.rollRate), sdeg(inu.pitchRate), sdeg(inu.headingRate));
}

void pedestalLine(FILE *out, const inuAttitude &inu, bool stale, const servoState &sv) {
  const servoAxis &az = sv.axis[SERVO_AZ], &el = sv.axis[SERVO_EL];
  // Shows servoAngle first under pedestal and antennaAngle under earth is not assumed here; the
  // elevations go through eldeg so that angles below the horizon print as negative.
  fprintf(out, "%6.2f%7.2f  %6.2f%7.2f %7.2f%7.2f ", udeg(static_cast<uint16_t>(az.antennaAngle)),
          eldeg(static_cast<uint16_t>(el.antennaAngle)), udeg(static_cast<uint16_t>(az.servoAngle)),
          eldeg(static_cast<uint16_t>(el.servoAngle)), sdeg(az.velocity), sdeg(el.velocity));
  if (stale) fputs("  ***INU Timeout***  ", out);
  else fprintf(out, "%7.2f%7.2f %6.2f ", sdeg(static_cast<int16_t>(inu.roll)), sdeg(static_cast<int16_t>(inu.pitch)),
               udeg(inu.heading));
}

void inuStatusLine(FILE *out) {
  // Returns before the lock and the copies, as there is no record worth reading.
  if (!inuPresent()) {
    fputs(kNoInu, out);
    return;
  }
  pthread_mutex_lock(&angleSampleLock);
  // Record and flag are copied under the same lock so that the flag belongs to this record.
  // Printing waits until the lock is released, so slow terminal output does not hold up others who
  // need it.
  const inuAttitude inu = inuRecord;
  const bool stale = lInuStale != 0;
  pthread_mutex_unlock(&angleSampleLock);
  static servoState sv;
  memcpy(&sv, &servo, sizeof sv);
  axisCommand cmd[2];
  for (int a = 0; a < 2; a++) {
    // Only these two fields are copied; a view that needs another one must have it added here
    // first.
    cmd[a].velDemand = axisCmd[a].velDemand;
    cmd[a].stabVelDemand = axisCmd[a].stabVelDemand;
  }
  switch (inuPresentation) {
  case 0: attitudeLine(out, inu, stale); break;
  case 1: positionLine(out, inu, stale); break;
  case 2: axesLine(out, inu, stale, sv, cmd); break;
  // Serves presentation 3, the last value "alt" can reach.
  default: pedestalLine(out, inu, stale, sv); break;
  }
}

void inuHeader(FILE *out) { fputs(kInuHeaders[inuPresentation], out); }
void inuHelp(FILE *out) { fputs(kInuHelp, out); }

bool inuCommand(FILE *out, int w) {
  if (w == IW_ALT) {
    // Cycles through 0 to 3. Returning true makes the screen loop print the header of the new
    // view.
    inuPresentation = (inuPresentation + 1) % 4;
    fputs("\r\n\n", out);
    return true;
  }
  if (w == IW_ZERO) {
    // The driver may be counting meanwhile; a count lost here is harmless.
    inuRecord.bytesReceived = 0;
    inuRecord.bytesDiscarded = 0;
    inuRecord.goodRecords = 0;
    inuRecord.crcErrors = 0;
    fputs("\r\n", out);
    // The view has not changed, so no new header is asked for and the line simply continues with
    // counters from zero.
    return false;
  }
  // Reached by words that the keyword lookup did not find.
  fputc('\a', out);
  return false;
}

} // namespace

void monitorINU() {
  // There is no quit hook because this screen changes no axis command. The final false means the
  // loop adds no pause of its own.
  const monitorScreen m = {kInuWords, inuHeader, inuStatusLine, nullptr, inuHelp, inuCommand, nullptr, false};
  runMonitorScreen(m);
}
