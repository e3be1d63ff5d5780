// Names of the logic variables: the fixed tables of the status and control
// images, and the names that follow the settings (timers, ADC and antenna
// compares, the conditional fixed names).
#include <cmath>
#include <cstring>

#include "kor8main/kor8main.h"

// Fills two name tables indexed by variable slot and maps the fixed names to a byte and bit.
// boolVarTablesInit writes the plain numbered names once and points the timer, ADC and antenna
// slots at static buffers; boolVarNamesBuild then rewrites those buffers and the conditional names
// from a settings block. Control slots run 80 c, 32 v, 16 timers, 45 fixed; status slots run 320
// s, 16 ADC, 16 antenna, 46 fixed. A name that is switched off becomes an empty string, so slot
// numbers stay put and null is left to mark the end of a table.
const char *controlNames[KOR8_NCONTROL_NAMES + 1];
const char *statusNames[KOR8_NSTATUS_NAMES + 1];

namespace {

// Four bytes hold the longest text, "c79", with its terminator; sNames needs five for "s319".
char cNames[80][4];
char vNames[32][4];
char sNames[320][5];
char timerNames[16][40];
char adcNames[16][40];
char antNames[16][40];

struct FixedName {
  const char *name;
  uint8_t byte;
  uint8_t bit;
  uint8_t condition;  // 0 always, 1 dual controller, 2 AZ shaft, 3 EL shaft, 4 auto calibration
};

enum { ALWAYS, DKOR, AZSHAFT, ELSHAFT, AUTOCAL };

// A row's position is the n of boolFixedControlRef and lands in controlNames[128 + n], so moving a
// row renumbers the variable. The byte is independent of that: cRadiate is row 2, slot 130, byte
// 18. The cSigGen0 to cSigGen7 rows share byte 14 and differ by bit.
const FixedName kFixedControl[45] = {
    {"cPWidth0", 16, 0, ALWAYS},       {"cPWidth1", 17, 0, ALWAYS},      {"cRadiate", 18, 0, ALWAYS},
    {"cServoPwr", 19, 0, ALWAYS},      {"cTransmitPwr", 20, 0, ALWAYS},  {"cReset", 21, 0, ALWAYS},
    {"cTavo0", 22, 0, ALWAYS},         {"cTavo1", 23, 0, ALWAYS},        {"cTavo2", 24, 0, ALWAYS},
    {"cNoiseGenOn", 10, 0, ALWAYS},    {"cSigGenOn", 11, 0, ALWAYS},     {"cSigGenCW", 12, 0, ALWAYS},
    {"cCabRelay", 29, 0, ALWAYS},      {"cShutdown1", 30, 0, ALWAYS},    {"cShutdown2", 31, 0, ALWAYS},
    {"cSigGen0", 14, 0, ALWAYS},       {"cSigGen1", 14, 1, ALWAYS},      {"cSigGen2", 14, 2, ALWAYS},
    {"cSigGen3", 14, 3, ALWAYS},       {"cSigGen4", 14, 4, ALWAYS},      {"cSigGen5", 14, 5, ALWAYS},
    {"cSigGen6", 14, 6, ALWAYS},       {"cSigGen7", 14, 7, ALWAYS},      {"dkor_disabled", 41, 0, DKOR},
    {"dkor_warmup", 42, 0, DKOR},      {"dkor_active", 43, 0, DKOR},     {"dkor_okay", 44, 0, DKOR},
    {"dkor_maint", 48, 0, DKOR},       {"dkor_woulduse", 46, 0, DKOR},   {"dkor_relinquish", 45, 0, DKOR},
    {"cPolHoriz", 49, 0, ALWAYS},      {"cPolVert", 50, 0, ALWAYS},      {"cPolAlter", 51, 0, ALWAYS},
    {"cPolSimul", 52, 0, ALWAYS},      {"cPolChanged", 53, 0, ALWAYS},   {"cTrigBlank", 32, 0, ALWAYS},
    {"cUseSect1", 33, 0, ALWAYS},      {"cUseSect2", 34, 0, ALWAYS},     {"cUseSect3", 35, 0, ALWAYS},
    {"cUseSect4", 36, 0, ALWAYS},      {"cUseSect5", 37, 0, ALWAYS},     {"cUseSect6", 38, 0, ALWAYS},
    {"cUseSect7", 39, 0, ALWAYS},      {"cUseSect8", 40, 0, ALWAYS},     {"cShaftForceCal", 13, 0, AUTOCAL},
};

// Row n appears in statusNames[352 + n]. The rows are not in byte order: other_dkor_woulduse (77)
// stands before other_dkor_relinquish (76), so the byte must be read from the row and not computed
// from n.
const FixedName kFixedStatus[46] = {
    {"sPWidth0", 46, 0, ALWAYS},          {"sPWidth1", 47, 0, ALWAYS},
    {"sRadiate", 48, 0, ALWAYS},          {"sServoPwr", 49, 0, ALWAYS},
    {"sTransmitPwr", 51, 0, ALWAYS},      {"sReset", 60, 0, ALWAYS},
    {"sTavo0", 61, 0, ALWAYS},            {"sTavo1", 62, 0, ALWAYS},
    {"sTavo2", 63, 0, ALWAYS},            {"sLocal", 52, 0, ALWAYS},
    {"sStandby", 53, 0, ALWAYS},          {"sInterlockFlt", 54, 0, ALWAYS},
    {"sMagCurrentFlt", 55, 0, ALWAYS},    {"sAirflowFlt", 56, 0, ALWAYS},
    {"sWavegpFlt", 57, 0, ALWAYS},        {"sLowerEL", 58, 0, ALWAYS},
    {"sUpperEL", 59, 0, ALWAYS},          {"sNoiseGenOn", 40, 0, ALWAYS},
    {"sSigGenOn", 41, 0, ALWAYS},         {"sSigGenCW", 42, 0, ALWAYS},
    {"sSigGenFlt", 43, 0, ALWAYS},        {"sTransmitLocal", 50, 0, ALWAYS},
    {"sShutdown", 65, 0, ALWAYS},         {"sAntStopped", 64, 0, ALWAYS},
    {"sUnsafe", 66, 0, ALWAYS},           {"sOverVelAZ", 67, 0, ALWAYS},
    {"sOverVelEL", 68, 0, ALWAYS},        {"other_dkor_alive", 71, 0, DKOR},
    {"other_dkor_disabled", 72, 0, DKOR}, {"other_dkor_warmup", 73, 0, DKOR},
    {"other_dkor_active", 74, 0, DKOR},   {"other_dkor_okay", 75, 0, DKOR},
    {"other_dkor_woulduse", 77, 0, DKOR}, {"other_dkor_relinquish", 76, 0, DKOR},
    {"sPolOkay", 82, 0, ALWAYS},          {"sTrigBlankSector", 69, 0, ALWAYS},
    {"sAuxAnt", 70, 0, ALWAYS},           {"sShaftAzIndexCal", 83, 0, AZSHAFT},
    {"sShaftAzCal", 84, 0, AZSHAFT},      {"sShaftAzCalFailed", 85, 0, AZSHAFT},
    {"sShaftElIndexCal", 86, 0, ELSHAFT}, {"sShaftElCal", 87, 0, ELSHAFT},
    {"sShaftElCalFailed", 88, 0, ELSHAFT}, {"sShaftAutoCal", 89, 0, AUTOCAL},
    {"sProxSwAZ", 90, 0, AZSHAFT},        {"sProxSwEL", 91, 0, ELSHAFT},
};

// Indexed by mode number, so the order must match the cases in timerVarInput and timerVarsUpdate.
const char *const kTimerModes[8] = {"retrig", "single", "filter", "retard", "extend", "clock", "change", "fickle"};

// Tests the settings block passed in, not the live one. ALWAYS, like a value without a case, takes
// the default and holds.
bool conditionHolds(uint8_t condition, const kor8_nv *nv) {
  switch (condition) {
  case DKOR: return nv->ldkor_inuse != 0;
  case AZSHAFT: return nv->azsetup.iang_source == 2;
  case ELSHAFT: return nv->elsetup.iang_source == 2;
  case AUTOCAL: return nv->lShaftAutoCal != 0;
  default: return true;
  }
}

// Degrees in (-180, 180] of a signed 16-bit binary angle.
double bin16ToDeg180(int16_t v) {
  // The unsigned cast moves negative values to the upper half of the circle and the next line
  // folds them back: -16384 becomes 49152, which is 270 degrees, then -90. The value -32768 gives
  // exactly 180 and stays positive.
  double d = static_cast<uint16_t>(v) * (360.0 / 65536.0);
  return d > 180.0 ? d - 360.0 : d;
}

} // namespace

// Byte and bit of a fixed name (index within its fixed part).
void boolFixedControlRef(int n, uint8_t *byte, uint8_t *bit) {
  *byte = kFixedControl[n].byte;
  *bit = kFixedControl[n].bit;
}
// n is the status slot less 352 and must be 0 to 45; it is not checked here.
void boolFixedStatusRef(int n, uint8_t *byte, uint8_t *bit) {
  *byte = kFixedStatus[n].byte;
  *bit = kFixedStatus[n].bit;
}

// Needs no settings, so the timer, ADC, antenna and conditional names stay empty until
// boolVarNamesBuild fills them in.
void boolVarTablesInit() {
  for (int i = 0; i < 80; i++) {
    snprintf(cNames[i], sizeof cNames[i], "c%d", i);
    controlNames[i] = cNames[i];
  }
  for (int i = 0; i < 32; i++) {
    snprintf(vNames[i], sizeof vNames[i], "v%d", i);
    controlNames[80 + i] = vNames[i];
  }
  for (int i = 0; i < 16; i++) {
    timerNames[i][0] = '\0';
    // The table holds the buffer's address, so a later build changes the text in place and this
    // entry need not be set again.
    controlNames[112 + i] = timerNames[i];
  }
  for (int i = 0; i < 45; i++) controlNames[128 + i] = kFixedControl[i].condition == ALWAYS ? kFixedControl[i].name : "";
  // Code that walks the table, such as sBoolVarNextSorted, stops at this null, which is why unused
  // slots hold "" instead.
  controlNames[KOR8_NCONTROL_NAMES] = nullptr;

  for (int i = 0; i < 320; i++) {
    snprintf(sNames[i], sizeof sNames[i], "s%d", i);
    statusNames[i] = sNames[i];
  }
  for (int i = 0; i < 16; i++) {
    adcNames[i][0] = antNames[i][0] = '\0';
    statusNames[320 + i] = adcNames[i];
    statusNames[336 + i] = antNames[i];
  }
  for (int i = 0; i < 46; i++) statusNames[352 + i] = kFixedStatus[i].condition == ALWAYS ? kFixedStatus[i].name : "";
  statusNames[KOR8_NSTATUS_NAMES] = nullptr;
}

void boolVarNamesBuild(const kor8_nv *nv) {
  // The table is zero at program start, so the first build runs the setup and later builds skip
  // it.
  if (!controlNames[0]) boolVarTablesInit();
  for (int n = 0; n < 16; n++) {
    const kor8_adcvar &a = nv->adcvars[n];
    char name[10];
    // Exactly nine bytes are copied and a terminator is added, so a name that uses all nine still
    // ends properly.
    memcpy(name, a.name, 9);
    name[9] = '\0';
    // Slot 2 reads "adc2" when the user gave no name and "adc2_volts" when the name is volts.
    if (!a.linuse) adcNames[n][0] = '\0';
    else if (!name[0]) snprintf(adcNames[n], sizeof adcNames[n], "adc%d", n);
    else snprintf(adcNames[n], sizeof adcNames[n], "adc%d_%s", n, name);

    const kor8_antvar &v = nv->antvars[n];
    // The text spells out the whole comparison. Slot 3 with lAzimuth and lCompareGT set, the other
    // choices clear and a test value of -16384 reads "ant3_mesGeoPosAZ_gt_-90.00".
    if (!v.lInuse) antNames[n][0] = '\0';
    else
      snprintf(antNames[n], sizeof antNames[n], "ant%d_%s%s%s%s_%s_%.2f", n, v.lDesired ? "des" : "mes",
               v.lPedestal ? "Ped" : "Geo", v.lVelocity ? "Vel" : "Pos", v.lAzimuth ? "AZ" : "EL",
               v.lCompareGT ? "gt" : "lt", bin16ToDeg180(v.iTestValue));

    int mode = nv->itimer_var_modes[n];
    uint32_t p = nv->itimer_var_sec100[n];
    // The range test also protects the index into kTimerModes. Times are in hundredths of a second
    // and whole seconds lose their decimals: for timer 0 in mode 0, 500 gives "t0_retrig_5" and
    // 250 gives "t0_retrig_2.50".
    if (mode < 0 || mode > 7) timerNames[n][0] = '\0';
    else if (p % 100 == 0) snprintf(timerNames[n], sizeof timerNames[n], "t%d_%s_%u", n, kTimerModes[mode], p / 100);
    else snprintf(timerNames[n], sizeof timerNames[n], "t%d_%s_%.2f", n, kTimerModes[mode], p * 0.01);
  }
  // Every build tests the conditions afresh, so a name comes and goes with its setting while its
  // slot number stays the same.
  for (int i = 0; i < 45; i++)
    controlNames[128 + i] = conditionHolds(kFixedControl[i].condition, nv) ? kFixedControl[i].name : "";
  for (int i = 0; i < 46; i++)
    statusNames[352 + i] = conditionHolds(kFixedStatus[i].condition, nv) ? kFixedStatus[i].name : "";
}
