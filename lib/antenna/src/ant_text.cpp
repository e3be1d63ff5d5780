// AntSet: interprets one antenna text command in the calling process,
// applies its effect to tavo_antenna, posts it into the keyword's command
// record and counts it.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ant_process.h"
#include "tal/angle.h"
#include "tal/bytefifo.h"
#include "tal/process.h"
#include "tal/str.h"
#include "tal/timerec.h"

namespace {

constexpr int TEXT_INTERPRETED = 119;   // characters interpreted of a command
constexpr int CHAT_RETRY_MS = 10;
constexpr int CHAT_WAIT_MAX_MS = 1000;   // longest wait for ped_xmt to make room
constexpr int WAITRAD_MAX_MS = 60000;

enum Arg : uint8_t { NONE, BYTE, SHORT, INT, FLOAT, WORD };

struct keyword_def {
  const char *name;
  Arg arg1;
  Arg arg2;
};

// Position in this table = command record index.
constexpr keyword_def KEYWORDS[ANT_TEXT_COMMANDS] = {
    {"AZCMD", WORD, NONE},   {"ELCMD", WORD, NONE},    {"AUTORAD", BYTE, NONE},  {"TAVOMODE", BYTE, NONE},
    {"NOISEGEN", BYTE, NONE}, {"NOISETOG", NONE, NONE}, {"NSTOUT", INT, NONE},    {"NSTFLT", WORD, BYTE},
    {"RSTMODE", WORD, BYTE}, {"SERVO", BYTE, NONE},    {"RADIATE", BYTE, NONE},  {"TOGGLE", INT, NONE},
    {"WAITRAD", INT, NONE},  {"SIGGENCW", BYTE, NONE}, {"SIGGENOUT", BYTE, NONE}, {"SIGGENVAL", INT, BYTE},
    {"TRPOWER", BYTE, NONE}, {"RESET", NONE, NONE},    {"PWBW", SHORT, NONE},    {"POLAR", SHORT, NONE},
    {"TIME", NONE, NONE},    {"CHAT", BYTE, NONE},     {"DKORMODE", SHORT, NONE}, {"DKORRLNQ", BYTE, NONE},
    {"DKORWUSE", BYTE, NONE}, {"BITEBUTN", BYTE, INT},  {"BITESCMD", BYTE, NONE}, {"BITEUCMD", BYTE, BYTE},
};

enum : int {
  K_AZCMD, K_ELCMD, K_AUTORAD, K_TAVOMODE, K_NOISEGEN, K_NOISETOG, K_NSTOUT, K_NSTFLT, K_RSTMODE, K_SERVO,
  K_RADIATE, K_TOGGLE, K_WAITRAD, K_SIGGENCW, K_SIGGENOUT, K_SIGGENVAL, K_TRPOWER, K_RESET, K_PWBW, K_POLAR,
  K_TIME, K_CHAT, K_DKORMODE, K_DKORRLNQ, K_DKORWUSE, K_BITEBUTN, K_BITESCMD, K_BITEUCMD,
};

// A decimal number at the start of the word ([+-]digits[.digits][e[+-]digits]);
// false when no character of the word reads as one.  Text behind it is ignored.
bool readNumber(const char *word, double *out) {
  const char *p = word;
  if (*p == '+' || *p == '-') p++;
  int digits = 0;
  while (isdigit(static_cast<unsigned char>(*p))) p++, digits++;
  if (*p == '.') {
    p++;
    while (isdigit(static_cast<unsigned char>(*p))) p++, digits++;
  }
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    const char *e = p + 1;
    if (*e == '+' || *e == '-') e++;
    if (isdigit(static_cast<unsigned char>(*e))) {
      while (isdigit(static_cast<unsigned char>(*e))) e++;
      p = e;
    }
  }
  char text[64];
  size_t n = static_cast<size_t>(p - word);
  if (n >= sizeof text) n = sizeof text - 1;   // such a long mantissa only loses its tail digits
  memcpy(text, word, n);
  text[n] = 0;
  double v = strtod(text, nullptr);
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Truncation toward zero, kept within a range where every later cut is defined.
int64_t truncated(double v) {
  constexpr double LIMIT = 4.0e18;
  if (v > LIMIT) v = LIMIT;
  if (v < -LIMIT) v = -LIMIT;
  return static_cast<int64_t>(v);
}
int asByte(double v) { return static_cast<int>(truncated(v) & 0xFF); }
int asShort(double v) { return static_cast<int16_t>(static_cast<uint16_t>(truncated(v) & 0xFFFF)); }
int32_t asInt(double v) {
  int64_t t = truncated(v);
  return t > INT32_MAX ? INT32_MAX : t < INT32_MIN ? INT32_MIN : static_cast<int32_t>(t);
}

// Milliseconds of a setup time in seconds, kept within int.
int msOf(double seconds, bool round) {
  double ms = seconds * 1000.0;
  if (round) ms = std::floor(ms + 0.5);
  if (!(ms > 0)) return 0;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

void setBit(ant_status_shm *seg, int32_t bit, bool on) {
  if (on)
    seg->iControlBits = seg->iControlBits | bit;
  else
    seg->iControlBits = seg->iControlBits & ~bit;
}

void bumpCount(ant_status_shm *seg) { seg->iCommandCount = seg->iCommandCount + 1; }

int32_t msSince(const ymds_time &then) {
  ymds_time now;
  GetTimeYmds(&now, 1);
  return iYmdsDiffMs(&now, &then);
}

// ELCMD POS: p stands inside the forward arc min..max, else goes to the
// limit on its side of the middle of the forbidden arc.  The middle is found
// in the elevation frame (both limits a quarter turn up, so that the average
// does not wrap) and is brought back from that frame before the comparison.
uint16_t elevationInLimits(uint16_t p, uint16_t lo, uint16_t hi) {
  if (static_cast<uint16_t>(p - lo) <= static_cast<uint16_t>(hi - lo)) return p;
  unsigned mid = (static_cast<uint16_t>(lo + 0x4000) + static_cast<uint16_t>(hi + 0x4000)) / 2;
  auto s = static_cast<uint16_t>((mid ^ 0x8000) - 0x4000);
  return static_cast<uint16_t>(p - s) <= static_cast<uint16_t>(lo - s) ? lo : hi;
}

float rateInLimit(float rate, float max) {
  if (rate > max) return max;
  if (rate < -max) return -max;
  return rate;
}

void radiateToggle(ant_status_shm *seg, int32_t ms) {
  const ant_manual_setup &s = seg->ActiveSetup;
  if (!(seg->iControlMask & ANT_BIT_RADIATE)) return;
  int T = msOf(s.fRadiateTogglePeriod, false);
  int64_t W = s.itoggle_time;
  bool toggle = false;
  if (T > 0 && W > 0 && (seg->iStatusMask & ANT_BIT_RADIATE) && (seg->iControlBits & ANT_BIT_RADIATE) &&
      !(seg->iStatusBits & ANT_BIT_RADIATE)) {
    int32_t e = msSince(seg->RadiateOnTime);
    if (e <= ms) {
      seg->lToggleActive = 0;
    } else if (seg->lToggleActive) {
      toggle = msSince(seg->ToggleStart) < W * 1000;
    } else {
      seg->lToggleActive = 1;
      GetTimeYmds(&seg->ToggleStart, 1);
      toggle = true;
    }
  } else {
    seg->lToggleActive = 0;
  }
  if (!toggle) return;
  setBit(seg, ANT_BIT_RADIATE, false);
  bumpCount(seg);
  antSleepMs(T);
  setBit(seg, ANT_BIT_RADIATE, true);
  GetTimeYmds(&seg->RadiateOnTime, 1);
}

void reportMode(ant_status_shm *seg, const char *name, int wait) {
  const ant_manual_setup &s = seg->ActiveSetup;
  int d = wait ? msOf(s.freport_mode_delay, true) : 0;
  antSleepMs(d);
  strncpy(seg->sReportModeCmd, name, sizeof seg->sReportModeCmd);
  seg->sReportModeCmd[sizeof seg->sReportModeCmd - 1] = 0;
  for (int i = 1; i <= 7; i++) {
    if (strncmp(s.sreport_mode[i], name, sizeof s.sreport_mode[i]) == 0) {
      seg->iReportModeCmd = i;
      bumpCount(seg);
      antSleepMs(d);
      return;
    }
  }
  seg->iReportModeCmd = 0;
  antSleepMs(d);
}

// CHAT: one byte into the chat queue toward the pedestal.  A receive
// daemon (ped_rcv) never waits for room: it carries the angle records, and a
// transmitter that is stopped but alive would hold them back a second per
// byte.  Any other caller waits for room in steps of 10 ms while channel 1's
// ped_xmt runs, at most a second, and only once per stall: while nothing has
// been taken out of the full queue since a byte was dropped, later bytes are
// dropped at once.  A dropped byte is counted with the channel's bytes that
// could not be sent, and the start of each stall is reported.
void chatOut(ant_status_shm *seg, int byte) {
  uint16_t *fifo = seg->ChatOutFifo;
  if (bfifo_write(fifo, byte) >= 0) {
    antProcess.lChatStalled = false;
    return;
  }
  const uint16_t readIndex = fifo[2];
  if (antProcess.lChatStalled && antProcess.iChatStallRead != readIndex) antProcess.lChatStalled = false;
  const bool receiver = antProcess.iType == ANT_PROG_PED_RCV || antProcess.iType == ANT_PROG_PED_RCV2;
  if (!receiver && !antProcess.lChatStalled) {
    for (int waited = 0; waited < CHAT_WAIT_MAX_MS; waited += CHAT_RETRY_MS) {
      int32_t xmt = seg->Channel[0].iXmtPid;
      if (xmt <= 0 || !ltal_process_exists(xmt)) break;
      antSleepMs(CHAT_RETRY_MS);
      if (bfifo_write(fifo, byte) >= 0) return;
    }
  }
  seg->Channel[0].iBadOut = seg->Channel[0].iBadOut + 1;
  if (!antProcess.lChatStalled) tal_report_status_short(ANT_CHAT_DROPPED);
  antProcess.lChatStalled = true;
  antProcess.iChatStallRead = fifo[2];
}

// Reports the text as a syntax error; AntSet's result for it.
int syntaxError(const char *text) {
  tal_report_status_short(tal_status_args(ANT_SYNTAX, 1, text));
  return -1;
}

} // namespace

int AntSet(const char *text) {
  ant_status_shm *seg = antSeg();
  if (!seg || !text) return -1;
  seg->iAccessCount = seg->iAccessCount + 1;
  char line[TEXT_INTERPRETED + 1];
  strncpy(line, text, TEXT_INTERPRETED);
  line[TEXT_INTERPRETED] = 0;

  int pos = 0;
  const char *key = sNextWord(line, &pos);
  if (!key) return syntaxError(text);
  int index = -1;
  for (int k = 0; k < ANT_TEXT_COMMANDS; k++)
    if (strcmp(key, KEYWORDS[k].name) == 0) index = k;
  if (index < 0) return syntaxError(text);

  // Arguments: numbers, or words for the WORD kind.
  const keyword_def &kw = KEYWORDS[index];
  double num[2] = {0, 0};
  const char *word[2] = {nullptr, nullptr};
  const Arg kinds[2] = {kw.arg1, kw.arg2};
  for (int a = 0; a < 2 && kinds[a] != NONE; a++) {
    const char *w = sNextWord(line, &pos);
    if (!w) return syntaxError(text);
    if (kinds[a] == WORD)
      word[a] = w;
    else if (!readNumber(w, &num[a]))
      return syntaxError(text);
  }

  // AZCMD and ELCMD: VEL rate, POS degrees or STOP.
  int axisMode = -1;
  double axisValue = 0;
  if (index == K_AZCMD || index == K_ELCMD) {
    if (strcmp(word[0], "VEL") == 0) axisMode = 1;
    else if (strcmp(word[0], "POS") == 0) axisMode = 2;
    else if (strcmp(word[0], "STOP") == 0) axisMode = 0;
    else return syntaxError(text);
    if (axisMode != 0) {
      const char *w = sNextWord(line, &pos);
      if (!w || !readNumber(w, &axisValue)) return syntaxError(text);
    }
  }

  const ant_manual_setup &s = seg->ActiveSetup;
  switch (index) {
  case K_AZCMD:
    if (axisMode == 1) seg->fAzVelCmd = rateInLimit(static_cast<float>(axisValue), s.fazvelmax);
    if (axisMode == 2) seg->iAzPosCmd = iDegToBin16(static_cast<float>(axisValue));
    seg->iAzMode = static_cast<int16_t>(axisMode);
    break;
  case K_ELCMD:
    if (axisMode == 1) seg->fElVelCmd = rateInLimit(static_cast<float>(axisValue), s.felvelmax);
    if (axisMode == 2)
      seg->iElPosCmd = elevationInLimits(iDegToBin16(static_cast<float>(axisValue)), static_cast<uint16_t>(s.ielmin),
                                         s.ielmax);
    seg->iElMode = static_cast<int16_t>(axisMode);
    break;
  case K_AUTORAD: setBit(seg, ANT_CT_AUTORAD, asByte(num[0]) != 0); break;
  case K_TAVOMODE: setBit(seg, ANT_CT_TAVOMODE, asByte(num[0]) != 0); break;
  case K_NOISEGEN: setBit(seg, ANT_CT_NOISE, asByte(num[0]) != 0); break;
  case K_NOISETOG: {
    int t = msOf(s.fnoise_toggle_time, false);
    if (t > 0) {
      setBit(seg, ANT_CT_NOISE, true);
      bumpCount(seg);
      antSleepMs(t);
      setBit(seg, ANT_CT_NOISE, false);
    }
    break;
  }
  case K_NSTOUT: seg->iNstOut = asInt(num[0]); break;
  case K_NSTFLT:
    if (seg->iControlMask & ANT_CT_NST) {
      bool on = asByte(num[1]) != 0;
      for (int i = 0; i < 4; i++) {
        if (strncmp(s.sreport_sites[i], word[0], 3) != 0) continue;
        seg->iNstFilterBits = on ? (seg->iNstFilterBits | (1 << i)) : (seg->iNstFilterBits & ~(1 << i));
        seg->iNstFilterTime[i] = GetTimeMs();
      }
    }
    break;
  case K_RSTMODE: reportMode(seg, word[0], asByte(num[1])); break;
  case K_SERVO: setBit(seg, ANT_BIT_SERVO, asByte(num[0]) != 0); break;
  case K_RADIATE:
    if (asByte(num[0]) == 0) {
      setBit(seg, ANT_BIT_RADIATE, false);
    } else if (!(seg->iControlBits & ANT_BIT_RADIATE)) {
      setBit(seg, ANT_BIT_RADIATE, true);
      GetTimeYmds(&seg->RadiateOnTime, 1);
    }
    break;
  case K_TOGGLE: radiateToggle(seg, asInt(num[0])); break;
  case K_WAITRAD: {
    int32_t ms = asInt(num[0]);
    if ((seg->iControlMask & ANT_BIT_RADIATE) && (seg->iControlBits & ANT_BIT_RADIATE) && ms > 0) {
      int64_t r = static_cast<int64_t>(ms) - msSince(seg->RadiateOnTime);
      if (r > 0) antSleepMs(static_cast<int>(r < WAITRAD_MAX_MS ? r : WAITRAD_MAX_MS));
    }
    break;
  }
  case K_SIGGENCW: setBit(seg, ANT_BIT_SIGCW, asByte(num[0]) != 0); break;
  case K_SIGGENOUT: setBit(seg, ANT_BIT_SIGGEN, asByte(num[0]) != 0); break;
  case K_SIGGENVAL: {
    int32_t level = asInt(num[0]);
    if (level > s.isiggen_max) level = s.isiggen_max;
    if (level < s.isiggen_min) level = s.isiggen_min;
    seg->iSigGenCmd = level;
    if (asByte(num[1]) != 0) {
      bumpCount(seg);
      antSleepMs(msOf(s.fsiggen_settle, true));
    }
    break;
  }
  case K_TRPOWER: setBit(seg, ANT_BIT_TRPOWER, asByte(num[0]) != 0); break;
  case K_RESET: setBit(seg, ANT_CT_RESET, true); break;
  case K_PWBW: seg->iPwbwCmd = static_cast<int16_t>(asShort(num[0]) & 3); break;
  case K_POLAR: seg->iPolarCmd = static_cast<int16_t>(asShort(num[0])); break;
  case K_TIME:
    if (lTimePacketValid(seg)) seg->lTimeSetReq = 1;
    break;
  case K_CHAT: {
    chatOut(seg, asByte(num[0]));
    break;
  }
  case K_DKORMODE: seg->iDkorMode = static_cast<int16_t>(asShort(num[0])); break;
  case K_DKORRLNQ: seg->iDkorRlnq = static_cast<uint8_t>(asByte(num[0])); break;
  case K_DKORWUSE: seg->iDkorWuse = static_cast<uint8_t>(asByte(num[0])); break;
  case K_BITEBUTN: antBiteButtonPress(asByte(num[0]), asInt(num[1])); break;
  case K_BITESCMD: antBiteSystemRequest(asByte(num[0])); break;
  case K_BITEUCMD: antBiteUnitRequest(asByte(num[0]), asByte(num[1])); break;
  default: break;
  }

  if (index < 0 || index > ANT_BITE_RECORD)
    tal_report_status_short(tal_status_args(ANT_BAD_INDEX, 1, "Bad index in AntSet"));
  else
    antPostCommand(index, text, static_cast<int>(strnlen(text, ANT_COMMAND_TEXT)), 0);
  bumpCount(seg);
  return seg->iCommandCount;
}
