// Lineplan signal names: the control, status and trigger prototype tables
// and the parser that turns a configured name into a signal number.
#include <strings.h>

#include <cstring>

#include "vez/lineplan_engine.h"

// A name ending in [hi:lo] is a vector: element k is base + k.
const lplPrototype lplControlProtos[] = {
    {"cPedAZ[15:0]", 0},     {"cPedEL[15:0]", 16},    {"cEarthAZ[15:0]", 32}, {"cEarthEL[15:0]", 48},
    {"cServoPwr", 64},       {"cCabinetRelay", 72},   {"cTransmitPwr", 80},   {"cPWidth[3:0]", 88},
    {"cTrigBlank", 96},      {"cRadiateOn", 104},     {"cRadiateOff", 112},   {"cNoiseGenOn", 120},
    {"cSigGenOn", 128},      {"cSigGenCW", 136},      {"cSigGen[7:0]", 144},  {"cReset", 160},
    {"cTavoMode[2:0]", 168}, {"cAux[80:0]", 176},     {"cStepCntAZ", 256},    {"cStepCntEL", 272},
    {"cStepUpAZ", 264},      {"cStepUpEL", 280},      {"true", LPL_SIG_TRUE}, {"false", LPL_SIG_FALSE},
};
// The count is taken from the array itself, so a new row is searched without any other change.
const int lplControlProtoCount = sizeof lplControlProtos / sizeof lplControlProtos[0];

// Status numbers start at 0 again: cPedAZ[0] and sPedAZ[0] are both 0, so a number means nothing
// without the lplKind returned beside it.
const lplPrototype lplStatusProtos[] = {
    {"sPedAZ[15:0]", 0},      {"sPedEL[15:0]", 16},    {"sServoPwr", 32},      {"sLocal", 40},
    {"sStandby", 48},         {"sLowerEL", 56},        {"sUpperEL", 64},       {"sProxSwAZ", 72},
    {"sProxSwEL", 80},        {"sTransmitPwr", 88},    {"sTransmitLocal", 96}, {"sPWidth[3:0]", 104},
    {"sTrigBlank", 112},      {"sRadiate", 120},       {"sAirflowFlt", 128},   {"sWavegpFlt", 136},
    {"sInterlockFlt", 144},   {"sMagCurrentFlt", 152}, {"sNoiseGenOn", 168},   {"sSigGenOn", 176},
    {"sSigGenCW", 184},       {"sSigGen[7:0]", 192},   {"sSigGenFlt", 208},    {"sReset", 216},
    {"sTavoMode[2:0]", 224},  {"sAux[319:0]", 232},
};
const int lplStatusProtoCount = sizeof lplStatusProtos / sizeof lplStatusProtos[0];

// These ranges start at 1 and the parser adds the subscript without subtracting the lower bound,
// so trigger[1] is LPL_TRIGGER_BASE + 1. lplSignalKind does not search this table.
const lplPrototype lplTriggerProtos[] = {
    {"trigger[12:1]", LPL_TRIGGER_BASE},
    {"polar[2:1]", LPL_POLAR_BASE},
};
const int lplTriggerProtoCount = sizeof lplTriggerProtos / sizeof lplTriggerProtos[0];

// Counts the error even when report is false; lplSignalKind compares the count to tell a rejected
// name from an unknown one.
static void complain(bool report, const char *fmt, const char *name, int a = 0, int b = 0) {
  lplCountError();
  if (report) fprintf(stderr, fmt, name, a, b);
}

// Reads "<digits>" at s; the number (bounded) and the end, or null.
static const char *read_number(const char *s, int *value) {
  if (*s < '0' || *s > '9') return nullptr;
  long v = 0;
  // Digits beyond the bound are still consumed, so the caller finds the ']' after them; the value
  // cannot pass 9999999 and fits an int.
  for (; *s >= '0' && *s <= '9'; s++)
    if (v < 1000000) v = v * 10 + (*s - '0');
  *value = static_cast<int>(v);
  return s;
}

// Gives -1 in two cases: an unknown name leaves the error count alone, while a malformed or
// wrongly subscripted one raises it.
int32_t lplParseSignal(const char *name, const lplPrototype *table, int count, bool report) {
  lplName n = lplFieldName(name);
  const char *open = strchr(n.s, '[');
  size_t stem = open ? static_cast<size_t>(open - n.s) : strlen(n.s);
  int sub = 0;
  if (open) {
    const char *end = read_number(open + 1, &sub);
    // Only a single subscript that ends the name is accepted: 'x[3]' passes, 'x[3:0]' and 'x[3]y'
    // do not.
    if (!end || end[0] != ']' || end[1] != '\0') {
      complain(report, "  Badly formed signal name '%s'\n", n.s);
      return -1;
    }
  }
  for (int i = 0; i < count; i++) {
    const lplPrototype &p = table[i];
    const char *popen = strchr(p.sName, '[');
    size_t pstem = popen ? static_cast<size_t>(popen - p.sName) : strlen(p.sName);
    // Comparing the lengths first makes this a whole-name match, ignoring case, so cSigGen[3] is
    // not taken for cSigGenOn.
    if (pstem != stem || strncasecmp(p.sName, n.s, stem) != 0) continue;
    if (popen && !open) {
      complain(report, "  Subscripts are required on '%s'\n", n.s);
      return -1;
    }
    if (!popen && open) {
      complain(report, "  Spurious subscripts on '%s'\n", n.s);
      return -1;
    }
    if (!popen) return p.iBase;
    int hi = 0, lo = 0;
    const char *e = read_number(popen + 1, &hi);
    if (e && *e == ':') e = read_number(e + 1, &lo);
    else e = nullptr;
    if (!e || *e != ']' || hi < lo) {
      complain(report, "  Badly formed prototype name '%s'\n", p.sName);
      continue;
    }
    if (sub < lo || sub > hi) {
      complain(report, "  Subscript out of bounds '%s' (%d to %d)\n", n.s, lo, hi);
      return -1;
    }
    // For example, cPedEL[3] has base 16 and yields 19.
    return p.iBase + sub;
  }
  return -1;
}

// Tries the control table, then the status table. A leading '~' is skipped for the lookup and not
// reported back, so a caller that cares must test for it itself.
lplKind lplSignalKind(const char *name, int32_t *signal) {
  lplName n = lplFieldName(name);
  *signal = -1;
  if (n.s[0] == '\0') return LPL_NONE;
  const char *bare = n.s[0] == '~' ? n.s + 1 : n.s;
  int before = lplErrors();
  int32_t s = lplParseSignal(bare, lplControlProtos, lplControlProtoCount, true);
  if (s >= 0) {
    *signal = s;
    return LPL_CONTROL;
  }
  // A raised count means the control lookup has already rejected the name; searching on would add
  // a second, misleading complaint.
  if (lplErrors() != before) return LPL_NONE;
  s = lplParseSignal(bare, lplStatusProtos, lplStatusProtoCount, true);
  if (s >= 0) {
    *signal = s;
    return LPL_STATUS;
  }
  if (lplErrors() == before) lplComplain("  Unknown or unexpected signal name '%s'\n", n.s);
  return LPL_NONE;
}

// Copies at most LPL_NAME_SIZE bytes, so the field needs no terminator when it fills its width; a
// null field gives an empty name.
lplName lplFieldName(const char *field) {
  lplName n{};
  if (field) memcpy(n.s, field, strnlen(field, LPL_NAME_SIZE));
  return n;
}
