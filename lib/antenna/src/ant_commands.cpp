// Encoders of the antenna text commands: each builds the text from values
// and hands it to AntSet, so that no program formats a command by hand.
#include <cstdio>

#include "ant_process.h"
#include "tal/angle.h"

// Builds antenna commands as a keyword followed by its values, separated by blanks, and passes
// each text to AntSet, whose result goes back to the caller. Numeric wrappers go through the one-
// and two-value helpers, commands without values go straight to AntSet, and those with a name or
// plain integers format their own text. Only the chat command depends on which program is running.
int iAntSetValue(const char *keyword, double value) {
  char text[ANT_COMMAND_TEXT];
  snprintf(text, sizeof text, "%s %.10G", keyword, value);
  return AntSet(text);
}

int iAntSetValues(const char *keyword, double value1, double value2) {
  char text[ANT_COMMAND_TEXT];
  snprintf(text, sizeof text, "%s %.10G %.10G", keyword, value1, value2);
  return AntSet(text);
}

// The float is widened to double before ten digits are printed, so a rate of 0.1f goes out as
// 0.1000000015.
int iAntAzVel(float rate) { return iAntSetValue("AZCMD VEL", rate); }
int iAntElVel(float rate) { return iAntSetValue("ELCMD VEL", rate); }
int iAntAzPos(uint16_t angle) { return iAntSetValue("AZCMD POS", fBin16ToDeg(angle)); }
// Elevation uses a different angle conversion from azimuth; the two are not interchangeable.
int iAntElPos(uint16_t angle) { return iAntSetValue("ELCMD POS", fBin16ToDeg270(angle)); }
int iAntAzStop() { return AntSet("AZCMD STOP"); }
int iAntElStop() { return AntSet("ELCMD STOP"); }
int iAntAutoRad(uint16_t on) { return iAntSetValue("AUTORAD", on); }
int iAntTavoMode(uint16_t on) { return iAntSetValue("TAVOMODE", on); }
int iAntNoiseGen(uint16_t on) { return iAntSetValue("NOISEGEN", on); }
int iAntServo(uint16_t on) { return iAntSetValue("SERVO", on); }
int iAntRadiate(uint16_t on) { return iAntSetValue("RADIATE", on); }
int iAntSigGenCw(uint16_t on) { return iAntSetValue("SIGGENCW", on); }
int iAntSigGenOut(uint16_t on) { return iAntSetValue("SIGGENOUT", on); }
int iAntTrPower(uint16_t on) { return iAntSetValue("TRPOWER", on); }
int iAntPwbw(uint16_t code) { return iAntSetValue("PWBW", code); }
int iAntPolar(uint16_t code) { return iAntSetValue("POLAR", code); }
int iAntDkorMode(uint16_t code) { return iAntSetValue("DKORMODE", code); }
int iAntDkorRlnq(uint16_t value) { return iAntSetValue("DKORRLNQ", value); }
int iAntDkorWuse(uint16_t value) { return iAntSetValue("DKORWUSE", value); }
// Ten significant digits hold any 32-bit value exactly, so 4294967295 is sent without an exponent.
int iAntNstOut(uint32_t value) { return iAntSetValue("NSTOUT", value); }
int iAntToggle(int32_t ms) { return iAntSetValue("TOGGLE", ms); }
int iAntWaitRad(int32_t ms) { return iAntSetValue("WAITRAD", ms); }
int iAntNoiseToggle() { return AntSet("NOISETOG"); }
int iAntReset() { return AntSet("RESET"); }
int iAntTime() { return AntSet("TIME"); }

int iAntNstFilter(const char *site, uint16_t on) {
  char text[ANT_COMMAND_TEXT];
  // A null site is sent as empty text, which leaves two blanks before the number.
  snprintf(text, sizeof text, "%s %s %d", "NSTFLT", site ? site : "", on);
  return AntSet(text);
}

int iAntReportMode(const char *name, uint16_t wait) {
  char text[ANT_COMMAND_TEXT];
  snprintf(text, sizeof text, "%s %s %d", "RSTMODE", name ? name : "", wait);
  return AntSet(text);
}

int iAntSigGenVal(int32_t level, uint16_t wait) {
  char text[ANT_COMMAND_TEXT];
  snprintf(text, sizeof text, "%s %d %d", "SIGGENVAL", level, wait);
  return AntSet(text);
}

// Chat bytes go toward the pedestal only from the relay program.
int iAntChat(int byte) {
  // Elsewhere the byte is returned unsent, so the result is an AntSet result only in the relay
  // program.
  if (iAntProgramType() != ANT_PROG_RELAY) return byte;
  return iAntSetValue("CHAT", byte & 0xFF);
}

// The letter travels as its decimal code: 'M' gives "BITESCMD 77".
int iBiteSCmd(int letter) { return iAntSetValue("BITESCMD", letter & 0xFF); }
int iBiteUCmd(int letter, int unit) { return iAntSetValues("BITEUCMD", letter & 0xFF, unit & 0xFF); }
int iBiteButton(uint16_t value, int32_t item) { return iAntSetValues("BITEBUTN", value, item); }

int32_t antGetNstOut() {
  ant_status_shm *seg = antSeg();
  // A result of 0 can mean either a stored zero or no segment.
  return seg ? seg->iNstOut : 0;
}
