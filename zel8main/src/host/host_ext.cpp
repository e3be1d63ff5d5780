// Extended host commands (opcode 31): bits 5-11 the sub-opcode, bits 12-15
// its arguments.
#include <cstring>
#include <type_traits>

#include "host_private.h"
#include "hostwords.h"
#include "zel8main/acquire.h"
#include "zel8main/burst.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

// Carries out the extended host commands: hostExtendedCmd picks a handler by the sub-opcode, and
// the handler writes the host's values into the live setup, the global block or the pulse
// information. Fixed arguments come from getin, the same stream that carries the commands, so the
// number of words read decides where the next command begins. Optional arguments come from the
// XARGS store through iNextXarg, which returns xargsMarker once it is used up. A change of trigger
// timing is either applied at once or left pending for the next PROC.
volatile bool lBurstHuntDone;

// Words from the XARGS store, 0 for those missing; returns how many were there.
static int iTakeXargs(uint16_t *out, int n) {
  // Past the end iNextXarg keeps returning the marker, so the rest of out is filled with zeros.
  int have = 0;
  for (int i = 0; i < n; i++) {
    const int32_t x = iNextXarg();
    out[i] = x == xargsMarker ? 0 : static_cast<uint16_t>(x);
    if (x != xargsMarker) have++;
  }
  return have;
}

static void xLfspecs() {
  const uint16_t index = getin();
  uint16_t w[FILTER_SPEC_WORDS];
  iTakeXargs(w, FILTER_SPEC_WORDS);
  const int type = static_cast<int16_t>(w[0]);
  // Slot 0 cannot be loaded from here. With no XARGS the type reads as 0 and passes, and the slot
  // is decoded from zeros.
  if (index < 1 || index > 7 || type < 0 || type > 3) return;
  decodeFilterSpecWords(&nvLive()->spfilts[index], w);
}

static void xCfghdr() {
  // Low word first: 0x0005 then 0x0001 gives 0x00010005.
  const uint16_t lo = getin(), hi = getin();
  iRayHeaderConfig = static_cast<int32_t>(static_cast<uint32_t>(hi) << 16 | lo);
}

// Types above 3 count as 0, which leaves both parameters alone. Parameters are signed hundredths,
// so 0xFF06 is -250 and gives -2.5; a missing second one copies the first.
static void xCfgintf(uint16_t command) {
  zel8NV *nv = nvLive();
  int type = command >> 12;
  if (type > 3) type = 0;
  nv->iIntFlt = type;
  if (type == 0) return;
  const int32_t p1 = iNextXarg();
  if (p1 == xargsMarker) return;
  nv->fIntFltP1 = static_cast<int16_t>(p1) * 0.01f;
  const int32_t p2 = iNextXarg();
  nv->fIntFltP2 = p2 == xargsMarker ? nv->fIntFltP1 : static_cast<int16_t>(p2) * 0.01f;
}

static void xSetafc() {
  // Read before the test, so that the word is consumed even when AFC is not configured. It becomes
  // the upper half of the 32-bit value, which keeps its sign.
  const uint16_t v = getin();
  if (lAfcConfigured()) afcSetMode(0x10, static_cast<int32_t>(static_cast<uint32_t>(v) << 16));
}

static void xSetslew() {
  const uint16_t v = getin();
  if (!lBurstTrackTiming()) return;
  float offset = v * 0.01f;   // the word is unsigned: only the upper limit can act
  if (offset >= 15.0f) offset = 15.0f;
  if (offset <= -15.0f) offset = -15.0f;
  setBptOffsetUsec(offset);   // also the BPT value the front panel shows
  afcRestartLock();
  // The new timing is in force at once, so the pending mark is dropped; otherwise the next PROC
  // would stop processing to set it up again.
  hostCalls.setupTrigTiming();
  lTrigSetupPending = false;
}

static void xBphunt(uint16_t command) {
  lBurstHuntDone = false;
  // Bit 12 asks for the step even when no burst pulse is present.
  if ((command & 0x1000) || lBurstPulsePresent()) bpHuntStep(zm.rx[0], true, true);
}

// The last accepted phase-code table, to see whether a load changes anything.
static uint16_t g_phzTable[1024];
static int g_phzCount, g_phzChoice;

// Bit 0x40 of GPARM word 54 tells the host that the choice was refused. With 48 codes, choice 3
// sets the bit and the count falls to 0, though the sequence is still 3.
static void xCfgphz(uint16_t command) {
  zel8Global *g = pZel8Global();
  zel8NV *nv = &g->zel8NV;
  uint16_t &w54 = g->gparmBlock[54];
  const int choice = command >> 12 & 7;
  int count = 0;
  w54 &= static_cast<uint16_t>(~0x40);
  if (!nv->lphcode_inuse) {
    if (choice != 0) w54 |= 0x40;
  } else {
    // The count is tested before iNextXarg is called, so at most 1024 words are taken from the
    // store.
    for (int32_t x; count < 1024 && (x = iNextXarg()) != xargsMarker;) g->phaseCodeTable[count++] = static_cast<uint16_t>(x);
    switch (choice) {
      case 1: nv->iphcode_seq = 1; break;
      case 2: nv->iphcode_seq = 2; break;
      case 3:
        nv->iphcode_seq = 3;
        if (count != 0 && count != 32 && count != 64) {
          w54 |= 0x40;
          count = 0;
        }
        break;
      default: nv->iphcode_seq = 0; break;
    }
  }
  if (w54 & 0x40) count = 0;
  g->nPhaseCodes = count;
  // Loading the same choice and codes again asks for no trigger setup. The comparison covers just
  // the codes in use.
  if (choice != g_phzChoice || count != g_phzCount ||
      (count > 0 && memcmp(g_phzTable, g->phaseCodeTable, count * sizeof(uint16_t)) != 0))
    requestTrigSetup();
  g_phzChoice = choice;
  g_phzCount = count;
  memcpy(g_phzTable, g->phaseCodeTable, sizeof g_phzTable);
}

static void xUiqbits() {
  // Three groups of four words; those the host leaves out stay 0.
  uint16_t w[12] = {};
  for (int i = 0; i < 12; i++) {
    const int32_t x = iNextXarg();
    if (x == xargsMarker) break;
    w[i] = static_cast<uint16_t>(x);
  }
  setUiqBits(zm.rx[0], w, w + 4, w + 8);
}

static void xThresh() {
  uint16_t w[10];
  // Lets getin ask for all ten words in one read instead of one at a time.
  getinExpect(10);
  for (uint16_t &x : w) x = getin();
  thresholdRecord rec;
  makeThresholdRecord(&rec, static_cast<int16_t>(w[3]), static_cast<int16_t>(w[4]), static_cast<int16_t>(w[6]),
                      static_cast<int16_t>(w[5]), w[7]);
  // Translates the 32-bit request into one bit per output; outputs not selected keep their
  // thresholds.
  const uint16_t mask = iHostOutputMask(w[0] | static_cast<uint32_t>(w[1]) << 16);
  zel8Global *g = pZel8Global();
  for (int k = 0; k < 16; k++)
    if (mask >> k & 1) g->thresholdRecords[k] = rec;
}

static void xTaskid() {
  zel8PulseTaskId id;
  memset(&id, 0, sizeof id);
  id.iSweep = getin();
  id.iAuxNum = getin();
  const int32_t scan = iNextXarg();
  if (scan != xargsMarker) id.iScanType = static_cast<uint8_t>(scan);
  bool ended = false;
  for (int k = 0; k < 8; k++) {
    const uint16_t w = getin();
    // The low byte is the earlier character: 0x4241 gives A, then B. After the first zero the rest
    // of the name is cleared, whatever the host sent.
    const char c[2] = {static_cast<char>(w & 0x7F), static_cast<char>(w >> 8 & 0x7F)};
    for (int j = 0; j < 2; j++) {
      if (c[j] == 0) ended = true;
      id.sTaskName[2 * k + j] = ended ? 0 : c[j];
    }
  }
  id.sTaskName[16] = 0;
  // The finished id is stored before the update flag is raised, so the flag does not announce a
  // half-filled one.
  zm.taskId = id;
  zm.lPulseInfoUpdate = true;
}

static void xPrfsect() {
  const uint16_t s = getin();
  if (s > 7) return;
  zel8PrfSector &sec = pZel8Global()->prfSectors[s];
  sec.iAzLow = getin();
  sec.iAzHigh = getin();
  sec.iElLow = getin();
  sec.iElHigh = getin();
  const uint16_t lo = getin(), hi = getin();
  // 0x4240 and 0x000F make 1,000,000 ns, hence 1000 Hz. With a period of 0 the angles are stored,
  // but the rate and the in-use mark stay as they were.
  const uint32_t periodNs = static_cast<uint32_t>(hi) << 16 | lo;
  if (periodNs == 0) return;
  sec.fPrfHz = static_cast<float>(1.0e9 / periodNs);
  sec.lInUse = 1;
  lTrigSetupPending = true;
}

static void xTargsim(uint16_t command) {
  zel8Global *g = pZel8Global();
  switch (command >> 12 & 3) {
    case 1: g->lTargetSim = 1; break;
    case 2: {
      const uint16_t v = getin();
      dspPhysTargSim &t = g->zel8NV.physTargSims[v & 3];
      memset(&t, 0, sizeof t);
      // The two bits change places: bit 7 becomes flag bit 0 and bit 6 becomes flag bit 1. A word
      // of 0x82 thus loads target 2 with flags 1.
      t.iFlags = static_cast<uint8_t>((v >> 7 & 1) | (v >> 6 & 1) << 1);
      t.iStartKM10 = getin();
      t.iLengthKM10 = getin();
      t.iPowerDB10 = static_cast<int16_t>(getin());
      t.iPowerSpanDB10 = static_cast<int16_t>(getin());
      t.iDopplerHZ = static_cast<int16_t>(getin());
      t.iDopplerSpanHZ = static_cast<int16_t>(getin());
      // These words belong to the command and must leave the stream, or they would be run as
      // commands.
      hostDiscardWords(4);
      break;
    }
    default: g->lTargetSim = 0; break;
  }
}

static void xBpopts() {
  zel8NV *nv = nvLive();
  const uint16_t v = getin();
  // In both fields 0 means no change, so the codes are one above the stored values. A word of 6
  // sets iPhLock to 1 and lampc_inuse to 0.
  switch (v & 3) {
    case 1: nv->iPhLock = 0; break;
    case 2: nv->iPhLock = 1; break;
    case 3: nv->iPhLock = 2; break;
    default: break;
  }
  switch (v >> 2 & 3) {
    case 1: nv->lampc_inuse = 0; break;
    case 2: nv->lampc_inuse = 1; break;
    default: break;
  }
}

// USRINTR, USRCONT: the running mode's host-command hook, with the XARGS
// words; it hands back n words to answer.  Both forms of the hook are served:
// the one that points at its own words and the one that fills a buffer.
constexpr int USR_REPLY_WORDS = 8192;

template <typename Hook> static void callUserHook(Hook hook, uint16_t command) {
  // Decided at compile time from the hook's type; the branch not chosen is never compiled for it,
  // so the two signatures can differ.
  if constexpr (std::is_invocable_r_v<int, Hook, uint16_t, const uint16_t *, int, uint16_t **>) {
    uint16_t *reply = nullptr;
    const int n = hook(command, hostXargsWords, nHostXargs, &reply);
    if (n > 0 && reply)
      for (int i = 0; i < n; i++) wout(reply[i]);
  } else {
    // Static, to keep 16 KB off the thread's stack. A hook of this form must write no more than
    // USR_REPLY_WORDS words.
    static uint16_t reply[USR_REPLY_WORDS];
    int n = hook(command, hostXargsWords, nHostXargs, reply);
    if (n > USR_REPLY_WORDS) n = USR_REPLY_WORDS;
    for (int i = 0; i < n; i++) wout(reply[i]);
  }
}

static void xUser(uint16_t command) {
  if (modeHooks.onHostCommand) callUserHook(modeHooks.onHostCommand, command);
}

// True means the sub-opcode is known, not that its arguments were accepted; on false the
// dispatcher reports a missing handler. A new sub-opcode also needs a look at iOpcodeAttributes:
// by default it gets 0, so it is dropped during local setup and stops processing.
bool hostExtendedCmd(uint16_t command) {
  switch (command >> 5 & 0x7F) {
    case XOP_LFSPECS: xLfspecs(); return true;
    case XOP_CFGHDR: xCfghdr(); return true;
    case XOP_CFGINTF: xCfgintf(command); return true;
    case XOP_SETAFC: xSetafc(); return true;
    case XOP_SETSLEW: xSetslew(); return true;
    case XOP_BPHUNT: xBphunt(command); return true;
    case XOP_CFGPHZ: xCfgphz(command); return true;
    case XOP_UIQBITS: xUiqbits(); return true;
    case XOP_THRESH: xThresh(); return true;
    case XOP_TASKID: xTaskid(); return true;
    case XOP_PRFSECT: xPrfsect(); return true;
    case XOP_TARGSIM: xTargsim(command); return true;
    case XOP_BPOPTS: xBpopts(); return true;
    case XOP_USRINTR: case XOP_USRCONT: xUser(command); return true;
    default: return false;
  }
}
