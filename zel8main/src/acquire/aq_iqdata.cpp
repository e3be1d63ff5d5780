// The "IQ-Data" thread: follows the receivers' pulse counters, reads the new
// header entries, moves the packed (I,Q) words by DMA, unpacks them into the
// live stream, completes each pulse header from its neighbours and publishes
// it; decides each pass whether this program is the stream's active writer.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include "tal/angle.h"
#include "tal/repeat.h"
#include "tal_dsp.h"
#include "tal/timerec.h"
#include "vez/zel8rx.h"
#include "zel8main/acquire.h"
#include "zel8main/menus.h"
#include "zel8main/modes.h"
#include "zel8main/rtctrl.h"
#include "zel8main/status.h"
#include "zel8main/zel8main.h"

namespace {

constexpr uint32_t P = ZEL8RX_PULSE_BASE;      // words of the card's (I,Q) data ring
constexpr int kMaxPulseWords = 6146;            // longest pulse the stream can take
constexpr int kDmaHalf = 0x4000;                // words of one DMA buffer half
constexpr int kMaxGroup = 800;                  // pulses unpacked per pass at most
constexpr int kSmallGroupWords = 0x20000;       // fewer words wait for the next pass (unless forced)

zel8PulseInfo pulseInfo;

void aqError(const char *text) { tal_report_status(ZEL8_AQ_ERROR, 1, text); }

// Errors of a card that recur on every pass while the card is away (taken
// over by diagnostics, reset, not set up for this radar): each is said once
// per card with what it means, counted while it lasts, and the count said
// once the card's pulses are unpacked again (tal/repeat.h).
enum aqRepeated {
  AQ_HEADER_WRAP,
  AQ_ILLEGAL_COUNT,
  AQ_DATA_WRAP,
  AQ_BAD_LENGTH,
  AQ_NO_DMA_DATA,
  AQ_NO_ROOM,
  AQ_COUNT_MISMATCH,
  AQ_REPEATED
};
struct aqRepeatedText {
  const char *text;
  const char *meaning;
};
constexpr aqRepeatedText kAqRepeated[AQ_REPEATED] = {
    {"Pulse header table wrap-around", "more pulses than its header table holds came since the last pass"},
    {"Illegal count of pulse headers", "its pulse counter is not where the last pass left it"},
    {"(I,Q) data table wrap-around", "the pulses since the last pass span more than its (I,Q) ring"},
    {"Bad pulse length encountered", "a pulse is longer than any range mask allows (not set up for this radar)"},
    {"No DMA data remaining for pulse", "its transfer ended before the group's pulses did"},
    {"No room to store unpacked (I,Q)", "a pulse has more samples than the stream holds (not set up for this radar)"},
    {"Data count mismatch within pulse group", "the group's words do not add up to its pulses"},
};
static_assert(AQ_REPEATED <= sizeof zm.aqRepeat[0] / sizeof zm.aqRepeat[0][0]);

int aqCardNumber(const rxAcqState *state) { return zm.iRxUnit[state->iCard ? 1 : 0]; }

void aqRepeatedLine(const rxAcqState *state, const tal_repeat_count &due) {
  if (!due.iRepeats) return;
  char text[200];
  char more[48];
  snprintf(text, sizeof text, "%s on card %d: %s", kAqRepeated[due.iKey - 1].text, aqCardNumber(state),
           tal_repeat_text(due, more, sizeof more));
  aqError(text);
}

// The range mask loads counted when acquisition last started (see
// iRangeMaskLoads): a pass during which a mask went in may find pulses of
// either length, which says nothing about the card.
uint32_t gMaskLoadsAtStart;

bool lMaskLoadedSinceStart() { return iRangeMaskLoads() != gMaskLoadsAtStart; }

void aqRepeatedError(const rxAcqState *state, aqRepeated which) {
  // Acquisition restarts all the same, without a word: the load was asked for.
  if (lMaskLoadedSinceStart()) return;
  tal_repeat_count due;
  const bool say = tal_repeat_occurs(&zm.aqRepeat[state->iCard ? 1 : 0][which], which + 1, GetTimeMs(), &due);
  aqRepeatedLine(state, due);
  if (!say) return;
  char text[200];
  snprintf(text, sizeof text, "%s on card %d: %s; acquisition restarted", kAqRepeated[which].text,
           aqCardNumber(state), kAqRepeated[which].meaning);
  aqError(text);
}

// The card's pulses were unpacked: the errors it had are over.
void aqRepeatedErrorsCleared(const rxAcqState *state) {
  const uint32_t now = GetTimeMs();
  for (tal_repeat &r : zm.aqRepeat[state->iCard ? 1 : 0]) {
    tal_repeat_count due;
    tal_repeat_clears(&r, now, &due);
    aqRepeatedLine(state, due);
  }
}

uint32_t entryOffset(const uint32_t *e) { return e[1] & 0x7FFFF; }
uint32_t entryWrap(const uint32_t *e) { return (e[1] >> 20) & 0xF; }

int rxMode() { return zg()->iRxMode; }
int channelsOfMode(int mode) { return mode == 1 || mode == 3 ? 2 : 1; }

zel8tsIQ *channelSamples(zel8tsStream *stream, const zel8PulseHdr *h, int channel) {
  return zel8tsSamples(stream->pData[channel]) + h->RX[channel].iDataOffset;
}

// Words of one range sample of the pulse: the card delivers the words of a
// bin together (2 a bin in receiver modes 0, 2 and 5, 4 in modes 1, 3 and 4,
// channels interleaved), so a pulse of the loaded range mask has a whole
// number of words per sample; channel i is word i of each group.  A pulse
// that does not match the mask (no mask loaded yet) takes one word per
// channel and sample.
int wordsPerSample(const rxAcqState *state, int words, int mode) {
  const int nominal = mode == 1 || mode == 3 || mode == 4 ? 2 : 1;
  const int samples = state->iAcquiredBins + (zg()->lBurstSample ? 0 : 1);
  if (samples > 0 && words % samples == 0 && words / samples >= nominal && words / samples <= 4) return words / samples;
  return nominal;
}

// Highest pulse rate the trigger set-up can run now: the main PRF or a PRF
// sector in use (second PRFs of unfolding are lower than the main one).
double peakPrfHz() {
  double prf = fTrigPrfHz > 0 ? fTrigPrfHz : nvLive()->fprf;
  for (const zel8PrfSector &s : zg()->prfSectors)
    if (s.lInUse && s.fPrfHz > prf) prf = s.fPrfHz;
  return prf;
}

// Card words of one pulse of the loaded range mask at `stride` words a
// sample, or at the largest a sample can take (no pulse seen yet, 0).
int pulseWordsAt(int stride) {
  const int samples = zg()->iAcquiredBins + 1;  // the bins and at most one burst sample
  return samples * (stride > 0 ? stride : 4);
}

// The same at the stride seen in the newest pulse of either card (`state`
// is the thread's array of the two cards' states).
int wordsPerPulse(const rxAcqState *state) {
  int stride = 0;
  for (int c = 0; c < 2; c++)
    if (zm.rx[c]) stride = std::max(stride, static_cast<int>(state[c].iWordStride));
  return pulseWordsAt(stride);
}

// Card words by which the card may be ahead of the start of its newest
// counted pulse: that pulse's words and those of the pulse it is writing.
constexpr int64_t kWriteAhead = 2 * kMaxPulseWords;

// lIqRingOverrunAt of the card as it is now: the count of pulses it has
// moved past the group's first (`first`), which comes back in *behind, and
// the entry word of its newest pulse.
bool lRingOverrun(Zel8RxUnit *card, int first, int64_t from, int64_t wordsPerPulse, int *behind) {
  const int newest = iZel8RxNewestPulse(card);
  const int dn = (newest - first) & 0xFFFF;
  *behind = dn;
  uint32_t e[2] = {0, 0};
  if (dn < static_cast<int>(ZEL8RX_PULSE_SLOTS)) Zel8RxReadHeaderSlot(card, e, newest);
  return lIqRingOverrunAt(dn, wordsPerPulse, e[1], from);
}

// A transfer of at most 16,384 words takes well under a millisecond on the
// bus: one that took kStallNameMs or more was held off (a stall, or a thread
// held off as long), and is named in the report of the pulses it cost.  A
// stall that cost nothing is reported from kStallReportMs on: the ring
// absorbs shorter ones, which a loaded machine gives now and then.
constexpr uint32_t kStallNameMs = 10;
constexpr uint32_t kStallReportMs = 250;

// One line per overrun (not one per lost pulse): how many pulses the
// acquisition gives up, and how long the transfer that let the card run
// past it took when it stalled; the count of overruns since start goes with
// it.  Every overrun is reported, whatever its cause.  Cards are named by
// their unit, as in every other line of the acquisition.
void reportOverrun(rxAcqState *state, int lostPulses, uint32_t transferMs) {
  static int overruns;
  overruns++;
  char stall[64] = "";
  if (transferMs >= kStallNameMs) snprintf(stall, sizeof stall, "DMA stalled for %u ms, ", transferMs);
  char text[200];
  snprintf(text, sizeof text,
           "(I,Q) data overrun on card %d: %s%d pulses dropped, acquisition restarted (overrun %d since start)",
           aqCardNumber(state), stall, std::max(0, lostPulses), overruns);
  aqError(text);
}

// A stalled transfer: the pulses it cost (none: its words were still in
// the ring when it ended, and acquisition goes on) and, when acquisition
// starts anew after the pass all the same, why.
void reportStall(rxAcqState *state, uint32_t transferMs, int lostPulses = 0, const char *why = nullptr) {
  char lost[40] = "no pulses dropped";
  if (lostPulses > 0) snprintf(lost, sizeof lost, "%d pulses dropped", lostPulses);
  char text[200];
  snprintf(text, sizeof text, "DMA of card %d stalled for %u ms, %s%s%s", aqCardNumber(state), transferMs, lost,
           why ? ": " : "", why ? why : "");
  aqError(text);
}

// The stall mark: the longest transfer since it was last taken (the header
// entries' and the group's), taken by every pass so that it is never
// carried into a later one, nor into a restarted acquisition.
uint32_t takeStallMs(Zel8RxUnit *card) {
  const uint32_t ms = card->iDmaLongestMs;
  card->iDmaLongestMs = 0;
  return ms;
}

// The stall of a pass that found no overrun.  A pass after which
// acquisition restarts at the card's newest pulse drops every pulse the
// card stored past the state's last one but the `unpacked` ones (`state`
// as it was before the group, whose pulses from the first on `unpacked`
// reached the stream).  A group given up for what the card gave names its
// stall with them in the one overrun line.  The card taken over or a range
// mask gone in restarts the acquisition on its own account, quietly,
// whether the group was given up or moved: a stall from kStallReportMs on
// is said with the pulses dropped and that reason (never as one that
// dropped none).  Otherwise the stall cost no pulse, and is said from
// kStallReportMs on.
void reportStallOfPass(Zel8RxUnit *card, rxAcqState *state, bool givenUp, int unpacked) {
  const uint32_t stallMs = takeStallMs(card);
  if (stallMs < kStallNameMs) return;
  const char *why = !lRxSetUpForRadar()       ? "the card was taken over meanwhile"
                    : lMaskLoadedSinceStart() ? "a range mask went in meanwhile"
                                              : nullptr;
  // The card's count may have moved on by less than the pulses unpacked
  // (a reset card counts from 0 again): never a negative count.
  const int dropped = std::max(0, ((iZel8RxNewestPulse(card) - state->iLast) & 0xFFFF) - unpacked);
  if (why) {
    if (stallMs >= kStallReportMs) reportStall(state, stallMs, dropped, why);
  } else if (givenUp) {
    reportOverrun(state, dropped, stallMs);
  } else if (stallMs >= kStallReportMs) {
    reportStall(state, stallMs);
  }
}

// A card restart asked for by the IQ-Data thread, run by the HostCmds
// thread; a restart put off because another program holds the card is
// said once while the card stays away, and counted (HostCmds thread only).
std::atomic<bool> gRestartWanted{false};

// Progress of the primary card while acquisition is requested.
struct silentWatch {
  int iCount = -1;         // newest pulse count last seen, -1 none
  uint32_t iSinceMs = 0;   // when it last changed
  uint32_t iAskedMs = 0;   // when a restart was last asked for
  bool lReported = false;  // the silence has been reported
};
silentWatch gSilent;

void forgetCardProgress() { gSilent.iCount = -1; }

// Called on every pass (and every poll of an acquisition start) while
// acquisition is requested: a card whose pulse counter stands still for
// kAqSilentCardMs while its trigger is present has stopped; that is said
// once, and a restart asked for (again every 5 s while it stays silent).
// Pulses coming again end the episode, which is said too.
void watchCardProgress() {
  Zel8RxUnit *card = zm.rx[0];
  if (!card) return;
  const uint32_t now = GetTimeMs();
  const int count = iZel8RxNewestPulse(card);
  if (count != gSilent.iCount || gSilent.iCount < 0 || lZel8RxNoTrigger(card)) {
    if (gSilent.lReported && gSilent.iCount >= 0 && count != gSilent.iCount) {
      char text[120];
      snprintf(text, sizeof text, "ZEL8/Rx card %d delivers pulses again after %u ms", zm.iRxUnit[0],
               ElapsedMsClamp(now - gSilent.iSinceMs));
      aqError(text);
      gSilent.lReported = false;
    }
    gSilent.iCount = count;
    gSilent.iSinceMs = now;
    return;
  }
  if (ElapsedMsClamp(now - gSilent.iSinceMs) < static_cast<uint32_t>(kAqSilentCardMs)) return;
  if (!gSilent.lReported) {
    char text[160];
    snprintf(text, sizeof text, "ZEL8/Rx card %d delivered no pulse for %d ms: restarting it", zm.iRxUnit[0],
             kAqSilentCardMs);
    aqError(text);
    gSilent.lReported = true;
    gSilent.iAskedMs = now - 5000;
    snprintf(text, sizeof text, "no pulse for %d ms", kAqSilentCardMs);
    rxNotSetUp(0, text);
  }
  if (!gRestartWanted.load() && ElapsedMsClamp(now - gSilent.iAskedMs) >= 5000) {
    gSilent.iAskedMs = now;
    gRestartWanted.store(true);
  }
}

// Waits (bounded, without spinning) until the acknowledge equals want.
bool awaitAck(uint8_t want, uint32_t boundMs) {
  const uint32_t t0 = GetTimeMs();
  while (zm.aqAck != want && !zm.lThreadsExiting) {
    if (ElapsedMsClamp(GetTimeMs() - t0) >= boundMs) return false;
    sleepMs(1);
  }
  return true;
}

}  // namespace

// Whether the card has written over data words from linear position `from`
// on (modulo 16 x P): true once its newest pulse, and the one it is writing,
// lie more than the ring ahead of it, or the pulse count moved so far past
// the group's first pulse (`behind` pulses) that its header slots or the
// positions' wrap count can no longer be trusted.  `wordsPerPulse` is the
// group's mean (a pulse of the loaded mask before the group's words are
// known); `newestEntry` the second word of the newest pulse's header slot
// (its data offset and wrap count).
bool lIqRingOverrunAt(int behind, int64_t wordsPerPulse, uint32_t newestEntry, int64_t from) {
  if (behind >= static_cast<int>(ZEL8RX_PULSE_SLOTS)) return true;
  // Positions repeat every 16 rings: a card that may have run more than
  // half that far (by the group's mean pulse length, which later pulses
  // need not share) has surely overrun, whatever the positions say.
  if (static_cast<int64_t>(behind) * wordsPerPulse > 8 * static_cast<int64_t>(P)) return true;
  const uint32_t e[2] = {0, newestEntry};
  const int64_t span = 16 * static_cast<int64_t>(P);
  int64_t ahead = (static_cast<int64_t>(P) * entryWrap(e) + entryOffset(e) - from) % span;
  if (ahead < 0) ahead += span;
  return ahead + kWriteAhead > static_cast<int64_t>(P);
}

// A pass that finds fewer than kSmallGroupWords waiting leaves them for the
// next pass, and an idle pass sleeps before looking again.  At ordinary rates
// the sleep is 40 ms; at high rates (3 kHz of 3,073 samples of 2 words fill
// the 0x70000-word ring in 25 ms) a 40 ms sleep would let the card overwrite
// words not yet read, so the sleep is cut to half the time the ring takes to
// fill from the small-group limit to its end: the other half covers the
// pass's own work and the oversleep of the timer.
int iAqIdleSleepMs(double prfHz, int wordsPerPulse) {
  constexpr int kIdleMs = 40;
  if (!(prfHz > 0) || wordsPerPulse <= 0) return kIdleMs;
  const double wordsPerMs = prfHz * wordsPerPulse / 1000.0;
  const double fillMs = (static_cast<double>(P) - kSmallGroupWords) / wordsPerMs;
  const double ms = std::floor(fillMs / 2);
  if (ms >= kIdleMs) return kIdleMs;
  return ms < 1 ? 1 : static_cast<int>(ms);
}

// ---------------------------------------------------------------------------
// Writer hold.

bool writerHold() {
  pthread_mutex_lock(&zm.writerMutex);
  const bool active = zm.lActiveWriter;
  if (active) zm.iWriterHold = zm.iWriterHold + 1;
  pthread_mutex_unlock(&zm.writerMutex);
  return active;
}

void writerRelease() {
  pthread_mutex_lock(&zm.writerMutex);
  if (zm.iWriterHold > 0) zm.iWriterHold = zm.iWriterHold - 1;
  pthread_mutex_unlock(&zm.writerMutex);
}

// ---------------------------------------------------------------------------
// Per-pulse steps.

void aqStartCardState(Zel8RxUnit *card, rxAcqState *state, int cardIndex) {
  memset(static_cast<void *>(state), 0, sizeof *state);
  state->iLast = iZel8RxNewestPulse(card);
  Zel8RxReadHeaderSlot(card, state->lastEntry, state->iLast);
  state->iCard = cardIndex;
  // The mask in force now: the acquisition restarts when another goes in.
  gMaskLoadsAtStart = iRangeMaskLoads();
  state->iAcquiredBins = zg()->iAcquiredBins;
  state->iMaskBins = zg()->iMaskBins;
  // Receiver mode 4: the bins inside the transmit impulse take the low-gain channel.
  state->iWideBin = zg()->iRxMode == 4 ? iBinAfterImpulse() : 0;
}

zel8PulseHdr *pNewPulseHeader(Zel8RxUnit *card, zel8tsStream *stream, const uint32_t entry[2], int words,
                              rxAcqState *state) {
  state->iRingNext = (state->iRingNext + 1) % 9;
  if (state->nSeen < INT_MAX) state->nSeen++;
  zel8PulseHdr *h = &state->ring[state->iRingNext];
  memset(static_cast<void *>(h), 0, sizeof *h);
  const int mode = rxMode();
  // Room for the burst sample and every bin of the host's mask (a bin at
  // range 0 is the burst sample itself, so the card may deliver one less).
  const int maxVecs = std::clamp(std::max(state->iMaskBins, state->iAcquiredBins) + 1, 1, ZEL8_MAX_PULSE_VECS);
  if (iTsAllocPulseIQ(stream, h, channelsOfMode(mode), maxVecs) != TAL_SUCCESS) return nullptr;
  h->iSysTime = entry[0];
  const int32_t ms = iZel8RxCountToMs(card, static_cast<int32_t>(entry[0]));
  h->iBtimeAPI = static_cast<uint32_t>(ms);
  // The pulse time is a whole number of milliseconds: rounded, not cut, so
  // that the seconds and milliseconds give back the very time the angles
  // were stamped at (a cut fraction is a millisecond short now and then).
  const long long total = std::llround(fZel8RxMsToSeconds(card, ms) * 1000.0L);
  h->iTimeUTC = static_cast<uint32_t>(total / 1000);
  h->iMSecUTC = static_cast<uint16_t>(total % 1000);
  h->iTgWave = static_cast<uint16_t>((entry[1] >> 25) & 1);
  h->iTgBank = static_cast<uint8_t>((entry[1] >> 26) & 0x3F);
  if (entry[1] & (1u << 24)) h->iFlags |= ZEL8_PHDR_RX_BIT24;
  if (entry[1] & (1u << 19)) h->iFlags |= ZEL8_PHDR_RX_BIT19;
  if (modeHooks.onAnglesAtTime) modeHooks.onAnglesAtTime(&h->iAz, &h->iEl, static_cast<uint32_t>(ms));
  state->iWordStride = wordsPerSample(state, words, mode);
  int vecs = words / state->iWordStride;
  if (zg()->lBurstSample) vecs++;
  h->iNumVecs = static_cast<int16_t>(std::min(vecs, 32767));
  h->uiqOnce[0] = h->uiqOnce[1] = 0;
  if (state->iCard == 0) applyUiqBits(h);
  return h;
}

zel8PulseHdr *pFinishPulseHeader(Zel8RxUnit *card, zel8tsStream *stream, rxAcqState *state) {
  zel8PulseHdr *s = &state->ring[state->iRingNext];
  zel8PulseHdr *p = &state->ring[(state->iRingNext + 8) % 9];
  zel8PulseHdr *q = &state->ring[(state->iRingNext + 7) % 9];
  if (iTrigTimingFlags & 1) {
    p->iTgWave = s->iTgWave ? static_cast<uint16_t>(q->iTgWave + 1) : 0;
    p->iTgBank = s->iTgBank;
    p->iFlags = static_cast<uint8_t>((p->iFlags & ~(ZEL8_PHDR_RX_BIT24 | ZEL8_PHDR_RX_BIT19)) |
                                     (s->iFlags & (ZEL8_PHDR_RX_BIT24 | ZEL8_PHDR_RX_BIT19)));
  } else if (p->iTgWave) {
    p->iTgWave = static_cast<uint16_t>(q->iTgWave + 1);
  }
  if (p->iTgBank != q->iTgBank) p->iFlags |= ZEL8_PHDR_BANK_PREV;
  if (p->iTgBank != s->iTgBank) p->iFlags |= ZEL8_PHDR_BANK_NEXT;
  p->iPrevPRT = p->iSysTime - q->iSysTime;
  p->iNextPRT = s->iSysTime - p->iSysTime;
  for (int i = 0; i < p->iVIQPerBin && i < 2; i++) {
    if (p->iNumVecs <= 0) break;
    const zel8tsIQ x = channelSamples(stream, p, i)[0];
    const zel8tsIQ d = q->iNumVecs > 0 && i < q->iVIQPerBin ? channelSamples(stream, q, i)[0] : zel8tsIQ{0, 0};
    p->RX[i].iBurstArg = iRadToBin16(std::atan2(x.fI * d.fQ - x.fQ * d.fI, x.fI * d.fI + x.fQ * d.fQ));
    p->RX[i].fBurstMag = std::hypot(x.fI, x.fQ);
  }
  const zel8RxPulse lp = pZel8RxGetPulse(card, p->iTgBank, p->iTgWave);
  p->iPolarBits = lp.iLevelBits;
  p->iTxPhase = iBankTxPhase(p->iTgBank, p->iTgWave);
  memmove(&state->recent[1], &state->recent[0], 7 * sizeof state->recent[0]);
  state->recent[0] = p;
  return p;
}

void finishAndPublishPulse(Zel8RxUnit *card, zel8tsStream *stream, rxAcqState *state) {
  if (state->nSeen < 3) return;
  zel8PulseHdr *p = pFinishPulseHeader(card, stream, state);
  const int channels = std::min<int>(p->iVIQPerBin, 2);
  const bool sim = lTargetSimActive();
  for (int i = 0; i < channels; i++) {
    if (p->iNumVecs <= 0) break;
    zel8tsIQ *x = channelSamples(stream, p, i);
    const int table = state->iCard == 1 ? 1 : i;
    if (modeHooks.onPulseCorrect) modeHooks.onPulseCorrect(state->recent, x, table, i);
    if (sim) {
      const zel8PulseHdr *before = state->recent[1];
      p->RX[i].iBurstArg = static_cast<uint16_t>((before ? before->iTxPhase : p->iTxPhase) - p->iTxPhase);
      p->RX[i].fBurstMag = 1.0f;
      const double phi = p->iTxPhase * (2.0 * M_PI / 65536.0);
      x[0] = zel8tsIQ{static_cast<float>(std::cos(phi)), static_cast<float>(std::sin(phi))};
      if (modeHooks.onPulseSimulate) modeHooks.onPulseSimulate(state->recent, x, table, i);
      else simulateTargets(state->recent, x, table, i);
    }
  }
  iTsPutPulseHdr(stream, p);
}

// Receiver mode 4 (extra-wide dynamic range): the even words of a bin are
// the high-gain channel, the odd words the low-gain one.  The low-gain
// samples are brought to the high-gain scale by the separation estimate and
// blended in where the high-gain channel nears saturation.
static void unpackWideRange(Zel8RxUnit *card, const uint32_t *words, int stride, zel8tsIQ *dst, int count,
                            float scale, uint16_t phase, const firChanEnv *env, const rxAcqState *state) {
  const zel8NV *nv = nvLive();
  const bool burst = zg()->lBurstSample != 0;
  const float k = 1.0f / std::pow(10.0f, nv->fWideChanSepDB / 20.0f);
  const float m = fChanSepMagnitude();
  const float phi = fChanSepPhase() - fChanSepFirPhase();
  static thread_local zel8tsIQ work[ZEL8_MAX_PULSE_VECS];
  static thread_local Ipp32fc ratios[ZEL8_MAX_PULSE_VECS];
  Zel8RxUnpackIQ(words, stride, &dst->fI, 2, scale * k, phase, nullptr, count);
  zel8RxSatCorrection corr{env ? env->fWdrTable : nullptr, k * m};
  Zel8RxUnpackIQ(words + 1, stride, &work[0].fI, 2, scale * k * m, static_cast<uint16_t>(phase + iRadToBin16(phi)),
                 env ? &corr : nullptr, count);
  (void)card;
  if (count > 1) {
    const bool collect = lChanSepWanted();
    const int leading = std::max(0, state->iWideBin - (burst ? 1 : 0));
    const int n = iBlendWideChannels(reinterpret_cast<Ipp32fc *>(work + 1), reinterpret_cast<Ipp32fc *>(dst + 1), k,
                                     nv->fWideOverlapDB, count - 1, leading, collect ? ratios : nullptr);
    if (collect && n > 0) iChanSepCollect(ratios, n);
  }
  const float km = k * m;
  dst[0] = km > 0 ? zel8tsIQ{work[0].fI / km, work[0].fQ / km} : work[0];
}

bool lUnpackPulseIQ(Zel8RxUnit *card, zel8tsStream *stream, const uint32_t *words, zel8PulseHdr *hdr,
                    rxAcqState *state) {
  const int mode = rxMode();
  const int stride = std::max(1, state->iWordStride);
  const bool burst = zg()->lBurstSample != 0;
  const zel8NV *nv = nvLive();
  for (int i = 0; i < hdr->iVIQPerBin && i < 2; i++) {
    // The samples go into the pulse's reservation: more than it holds would
    // overwrite the next pulse's samples.
    if (stream->nIQDVecs < hdr->iNumVecs + static_cast<int64_t>(hdr->RX[i].iDataOffset) ||
        hdr->iNumVecs > hdr->iMaxVecs) {
      aqRepeatedError(state, AQ_NO_ROOM);
      return true;
    }
    if (hdr->iNumVecs <= 0) continue;
    // The filter environment of the pulse width and channel; none designed
    // yet (gain 0): unit gain, no saturation correction.
    const int pwidth = nv->ipwidth >= 0 && nv->ipwidth < 16 ? nv->ipwidth : 0;
    const firChanEnv *env = &firEnv[pwidth].chan[(mode == 1 || mode == 4) ? i : 0];
    if (!(env->fGainNormal > 0)) env = nullptr;
    const float scale = env ? 1.0f / env->fGainNormal : 1.0f;
    const uint16_t phase = iZel8RxIfPhase(card, static_cast<int32_t>(hdr->iSysTime), mode == 1 ? i : 0);
    zel8tsIQ *dst = channelSamples(stream, hdr, i) + (burst ? 1 : 0);
    const int count = hdr->iNumVecs - (burst ? 1 : 0);
    if (count <= 0) continue;
    if (mode != 4) {
      zel8RxSatCorrection corr{env ? env->fWdrTable : nullptr, 1.0f};
      Zel8RxUnpackIQ(words + i, stride, &dst->fI, 2, scale, phase, env ? &corr : nullptr, count);
    } else {
      unpackWideRange(card, words, stride, dst, count, scale, phase, env, state);
    }
    if (burst && hdr->iNumVecs > 1) dst[-1] = dst[0];
  }
  return false;
}

bool lUnpackPulseGroup(Zel8RxUnit *card, zel8tsStream *stream, const uint32_t *entries, int pulses, int words,
                       rxAcqState *state) {
  static uint32_t assembly[kMaxPulseWords];
  bool error = false;
  Zel8RxLockDMA(card);
  uint32_t pos = entryOffset(entries) % P;
  int requested = 0, half = 0;
  const uint32_t *buf = nullptr, *flightBuf = nullptr;
  int bufLen = 0, bufUsed = 0, flightLen = 0;
  bool inFlight = false;
  int64_t consumed = 0;  // words handed to the pulses of the group
  // Linear data position (modulo 16 x P) of the transfer in flight.
  const int64_t groupStart = static_cast<int64_t>(P) * entryWrap(entries) + entryOffset(entries);
  int64_t flightFrom = groupStart;
  const int64_t meanWords = pulses > 0 ? (words + pulses - 1) / pulses : kMaxPulseWords;
  bool overrun = false, away = false;
  int behind = 0, unpacked = 0;
  auto startNext = [&]() {
    int len = std::min(words - requested, kDmaHalf);
    len = std::min<int>(len, static_cast<int>(P - pos));
    if (len <= 0) return;
    flightFrom = groupStart + requested;
    flightBuf = iZel8RxStartDMA(card, half * kDmaHalf, pos, len);
    if (!flightBuf) return;  // reported; nothing in flight
    inFlight = true;
    flightLen = len;
    requested += len;
    pos = (pos + static_cast<uint32_t>(len)) % P;
    half ^= 1;
  };
  // A transfer is only as good as the ring it read: a card that ran more
  // than the ring ahead of it while it was in flight (a stalled bus master,
  // a reader held up) has overwritten its first words with later pulses',
  // which would shift every bin of the pulses unpacked from it.  Checked
  // before any pulse takes a word of it (and so before it is published).
  auto takeBuffer = [&]() -> bool {
    if (!inFlight) return false;
    inFlight = false;
    if (Zel8RxWaitForDMA(card) != TAL_SUCCESS) return false;
    // A card taken over before the transfer ended may hold the taker's
    // words: nothing of it reaches a pulse.
    if (!lRxSetUpForRadar()) {
      away = true;
      return false;
    }
    if (lRingOverrun(card, state->iLast, flightFrom, meanWords, &behind)) {
      overrun = true;
      return false;
    }
    buf = flightBuf;
    bufLen = flightLen;
    bufUsed = 0;
    startNext();
    return true;
  };
  startNext();
  for (int k = 0; k < pulses && !error; k++) {
    const uint32_t *e = entries + 2 * k;
    int64_t L = static_cast<int64_t>(entryOffset(e + 2)) - entryOffset(e);
    if (L < 0) L += P;
    if (L < 0 || L > kMaxPulseWords) {
      aqRepeatedError(state, AQ_BAD_LENGTH);
      error = true;
      break;
    }
    zel8PulseHdr *h = pNewPulseHeader(card, stream, e, static_cast<int>(L), state);
    if (!h) {
      error = true;
      break;
    }
    finishAndPublishPulse(card, stream, state);
    const uint32_t *src = nullptr;
    if (L > 0 && bufUsed == bufLen && !takeBuffer()) {
      if (!overrun && !away) aqRepeatedError(state, AQ_NO_DMA_DATA);
      error = true;
      break;
    }
    if (bufLen - bufUsed >= L) {
      src = buf ? buf + bufUsed : assembly;
      bufUsed += static_cast<int>(L);
    } else {
      int got = 0;
      while (got < L) {
        if (bufUsed == bufLen && !takeBuffer()) {
          if (!overrun && !away) aqRepeatedError(state, AQ_NO_DMA_DATA);
          error = true;
          break;
        }
        const int c = std::min(static_cast<int>(L) - got, bufLen - bufUsed);
        memcpy(assembly + got, buf + bufUsed, static_cast<size_t>(c) * 4);
        got += c;
        bufUsed += c;
      }
      src = assembly;
    }
    // A pulse whose samples do not fit its reservation stops the group: its
    // header would claim samples that belong to the next pulse.
    if (!error) {
      consumed += L;
      error = lUnpackPulseIQ(card, stream, src, h, state);
      if (!error) unpacked++;
    }
  }
  if (inFlight) Zel8RxWaitForDMA(card);
  Zel8RxUnlockDMA(card);
  // Words still in a buffer or in a transfer that no pulse asked for.
  if (!error && !away && consumed != words) {
    aqRepeatedError(state, AQ_COUNT_MISMATCH);
    error = true;
  }
  // The card's count may have moved on by less than the pulses unpacked
  // (a reset card counts from 0 again): never a negative count.
  if (overrun) reportOverrun(state, behind - unpacked, takeStallMs(card));
  else reportStallOfPass(card, state, error, unpacked);
  return error;
}

// One pass of iAcquireRxPulses but for its stall mark.
static int iAcquirePass(Zel8RxUnit *card, zel8tsStream *stream, rxAcqState *state, bool forced) {
  const int last = state->iLast & 0xFFFF;
  const int newestCount = iZel8RxNewestPulse(card);
  if (newestCount == last) return 0;
  const int n = (newestCount - last) & 0xFFFF;
  if (n > 8191) {
    aqRepeatedError(state, AQ_HEADER_WRAP);
    return -1;
  }
  int newest = last + n;  // not folded to 16 bits
  if ((newest & 8191) < (last & 8191)) {
    newest = (last + 8191) & ~8191;  // stop at the table's end
    forced = true;
  }
  if (newest - last > kMaxGroup) newest = last + kMaxGroup;
  const int e = newest - last + 1;
  if (e < 1 || e > kMaxGroup + 1) {
    aqRepeatedError(state, AQ_ILLEGAL_COUNT);
    return -1;
  }
  static thread_local uint32_t entries[2 * (kMaxGroup + 1)];
  entries[0] = state->lastEntry[0];
  entries[1] = state->lastEntry[1];
  Zel8RxReadHeaderSlot(card, &entries[2 * (e - 1)], newest & 0xFFFF);
  if (e > 2 && Zel8RxReadHeaderSlotsDMA(card, &entries[2], (last + 1) & 0xFFFF, e - 2) != TAL_SUCCESS) return -1;
  // Entries read from a card taken over meanwhile may be the taker's.
  if (!lRxSetUpForRadar()) return -1;
  // A range mask that began to go in since the start may have changed the
  // length of the pulses read: none of them is published under the pulse
  // info of the mask before (counted before the card's engine changes, so
  // an unchanged count here means every pulse read has the start's mask).
  if (lMaskLoadedSinceStart()) return -1;
  // A stall of the header transfer may have let the card run past the
  // group (its entries and words overwritten): then the stall is the one
  // report of the overrun.  The group's words are not known yet (its
  // entries may be overwritten): its pulses count at the length of a pulse
  // of the loaded mask, so that a card about 16 rings on, whose positions
  // are back where they were, is not taken for one close behind.
  if (card->iDmaLongestMs >= kStallNameMs) {
    int behind = 0;
    const int64_t from = static_cast<int64_t>(P) * entryWrap(entries) + entryOffset(entries);
    if (lRingOverrun(card, last, from, pulseWordsAt(state->iWordStride), &behind)) {
      reportOverrun(state, behind, takeStallMs(card));
      return -1;
    }
  }
  const int64_t start = static_cast<int64_t>(P) * entryWrap(entries) + entryOffset(entries);
  const int64_t end = static_cast<int64_t>(P) * entryWrap(&entries[2 * (e - 1)]) + entryOffset(&entries[2 * (e - 1)]);
  int64_t words = end - start;
  if (words < 0) words += 16 * static_cast<int64_t>(P);
  if (words < 0 || words >= P) {
    aqRepeatedError(state, AQ_DATA_WRAP);
    return -1;
  }
  if (!forced && e <= kMaxGroup && words < kSmallGroupWords) return 0;
  if (zg()->options.lShowAq) {
    const uint32_t now = GetTimeMs();
    const uint32_t since = state->iLastAqMs ? ElapsedMsClamp(now - state->iLastAqMs) : 0;
    state->iLastAqMs = now ? now : 1;
    fprintf(stderr, "AQ%s: %3d pulses( %X:%4.4X - %X:%4.4X ) %6d words( %X:%5.5X - %X:%5.5X ) %4dms\n",
            zm.rx[1] ? (state->iCard ? "-Sec" : "-Pri") : "", e - 1, last / 8192, last & 8191, newest / 8192,
            newest & 8191, static_cast<int>(words), entryWrap(entries), entryOffset(entries),
            entryWrap(&entries[2 * (e - 1)]), entryOffset(&entries[2 * (e - 1)]), static_cast<int>(since));
  }
  if (lUnpackPulseGroup(card, stream, entries, e - 1, static_cast<int>(words), state)) return -1;
  state->iLast = newest & 0xFFFF;
  state->lastEntry[0] = entries[2 * (e - 1)];
  state->lastEntry[1] = entries[2 * (e - 1) + 1];
  if (words > 0) aqRepeatedErrorsCleared(state);
  return static_cast<int>(words);
}

int iAcquireRxPulses(Zel8RxUnit *card, zel8tsStream *stream, rxAcqState *state, bool forced) {
  const int words = iAcquirePass(card, stream, state, forced);
  // Whichever way the pass ended, its stall is said now (an overrun, or a
  // group that went as far as its transfers, took it already).
  reportStallOfPass(card, state, words < 0, 0);
  return words;
}

// ---------------------------------------------------------------------------
// The thread.

void *iqDataThread(void *arg) {
  auto *record = static_cast<rtThreadRecord *>(arg);
  rootPrivOff();
  threadIdentify(record);
  zm.aqReq = 0;
  zm.aqAck = 0;
  pthread_mutex_init(&zm.writerMutex, nullptr);
  zm.iWriterHold = 0;
  zm.lActiveWriter = false;
  threadStarted(record);

  static rxAcqState state[2];
  uint32_t nextSeq[2] = {0, 0};
  bool newStart = true;
  int busy = 0, idle = 0;
  while (!zm.lThreadsExiting) {
    zel8tsStream *ts0 = zm.ts0;
    if (!ts0) {
      sleepMs(40);
      continue;
    }
    // 1. Writer state of unit 0.
    const int selected = iTsSelectedWriter(ts0);
    pthread_mutex_lock(&zm.writerMutex);
    if (zm.iWriterHold == 0) zm.lActiveWriter = zel8tsSetWriterState(ts0, selected == TS_WRITER_ZEL8MAIN);
    const bool active = zm.lActiveWriter;
    pthread_mutex_unlock(&zm.writerMutex);
    // 2, 3. Not the writer, or nothing requested.
    if (!active) {
      zm.aqAck = zm.aqReq;
      newStart = true;
      forgetCardProgress();
      sleepMs(40);
      continue;
    }
    if (!zm.aqReq) {
      zm.aqAck = 0;
      forgetCardProgress();
      sleepMs(40);
      continue;
    }
    // Receivers not (or no longer) set up for the radar give no pulse to
    // the stream: acquisition starts anew once they are set up again.
    if (!lRxSetUpForRadar()) {
      zm.aqAck = 0;
      newStart = true;
      forgetCardProgress();
      sleepMs(40);
      continue;
    }
    const int mode = rxMode();
    zel8tsStream *chan[2] = {zm.tsChan[0] ? zm.tsChan[0] : ts0, zm.tsChan[1] ? zm.tsChan[1] : ts0};
    // 4. A new start: wait for the primary card's next pulse.
    if (newStart || !zm.aqAck) {
      if (!zm.rx[0]) {
        sleepMs(40);
        continue;
      }
      // A range mask going in now: its pulses come once it is in.
      const uint32_t loads = iRangeMaskLoads();
      if (loads & 1) {
        sleepMs(1);
        continue;
      }
      const int first = iZel8RxNewestPulse(zm.rx[0]);
      bool moved = false;
      while (zm.aqReq && !zm.lThreadsExiting && lRxSetUpForRadar()) {
        if (iZel8RxNewestPulse(zm.rx[0]) != first) {
          moved = true;
          break;
        }
        watchCardProgress();
        sleepMs(40);
      }
      if (!moved) continue;
      buildPulseInfo(&pulseInfo);
      zm.lPulseInfoUpdate = false;
      for (int c = 0; c < 2; c++) {
        if (!zm.rx[c]) continue;
        aqStartCardState(zm.rx[c], &state[c], c);
        iTsPutPulseInfo(chan[c], &pulseInfo);
        nextSeq[c] = chan[c]->pCtrl->iNextSeqNum;
      }
      if (mode == 2) iTsPutPulseInfo(ts0, &pulseInfo);
      // A mask that went in since the pulse info was built restarts at once.
      gMaskLoadsAtStart = loads;
      busy = idle = 0;
      zm.aqAck = 1;
      newStart = false;
      startUiqBits();  // the requested permanent user bits apply from this start on
    }
    // 5. Acquisition under the gate.
    int found[2] = {0, 0};
    gateLock(record);
    // A range mask loaded while acquiring (the pulse info names the mask,
    // and the card's pulses change length with it): acquisition starts
    // anew, with the pulse info of the new mask.
    if (zm.aqReq && lMaskLoadedSinceStart()) {
      gateUnlock(record);
      zm.aqAck = 0;
      newStart = true;
      continue;
    }
    if (zm.aqReq) {
      const bool forced = std::min(busy / 10, 1) < idle;
      for (int c = 0; c < 2; c++)
        if (zm.rx[c]) found[c] = iAcquireRxPulses(zm.rx[c], chan[c], &state[c], forced);
    } else {
      found[0] = found[1] = -1;
    }
    gateUnlock(record);
    // 6. Task change.
    if (zm.lPulseInfoUpdate) {
      pulseInfo.taskID = zm.taskId;
      zm.lPulseInfoUpdate = false;
      iTsPutPulseInfo(ts0, &pulseInfo);
    }
    if (found[0] >= 0 && found[1] >= 0) watchCardProgress();
    // 7. Outcome of the pass.
    if (found[0] < 0 || found[1] < 0) {
      zm.aqAck = 0;
    } else if (found[0] > 0 || found[1] > 0) {
      idle = 0;
      if (busy < INT_MAX) busy++;
      if (zm.rx[0] && zm.rx[1] && mode == 2) {
        const int32_t skew = iZel8RxClockSkew(zm.rx[0], zm.rx[1]);
        const tal_status st = iTsMergeStreams(ts0, chan[0], chan[1], nextSeq, skew);
        if (st != TAL_SUCCESS) tal_report_status(st, 0);
      }
    } else {
      if (idle < INT_MAX) idle++;
      sleepMs(iAqIdleSleepMs(peakPrfHz(), wordsPerPulse(state)));
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Requests of startProcessing and stopProcessing, and card restarts.

void aqRequestStart() {
  zm.aqReq = 1;
  // A card that delivers nothing never acknowledges: processing goes on
  // (rays come back empty) while the IQ-Data thread reports the card and
  // has it restarted.
  awaitAck(1, kAqSilentCardMs + 500);
}

void aqRequestStop() {
  zm.aqReq = 0;
  // The thread acknowledges at its next pass; a pass waits at most the
  // driver's 5 s for a transfer.
  awaitAck(0, 6000);
}

// The count of the restarts put off, once the card is free again.
static void sayDeferrals(const Zel8RxUnit *rx, const tal_repeat_count &due) {
  if (!due.iRepeats) return;
  char said[120];
  char more[48];
  snprintf(said, sizeof said, "Restart of %s put off: %s", rx->sName, tal_repeat_text(due, more, sizeof more));
  aqError(said);
}

bool aqReclaimCards() {
  // A card another program took over is left to it (its diagnostics must
  // not be disturbed) until it lets the card go; this program then holds
  // the card again before loading it.
  for (int c = 0; c < 2; c++) {
    Zel8RxUnit *rx = zm.rx[c];
    if (!rx) continue;
    const tal_status st = iZel8RxReclaim(rx);
    tal_repeat_count due;
    if (st == TAL_SUCCESS) {
      tal_repeat_clears(&zm.aqDeferral[c], GetTimeMs(), &due);
      sayDeferrals(rx, due);
      continue;
    }
    const bool say = tal_repeat_occurs(&zm.aqDeferral[c], static_cast<int32_t>(tal_status_code(st)), GetTimeMs(), &due);
    sayDeferrals(rx, due);
    if (say) {
      char text[TAL_STATUS_TEXT_SIZE];
      tal_arg none[4];
      tal_status_text(st, 0, none, text);
      char said[TAL_STATUS_TEXT_SIZE + 96];
      snprintf(said, sizeof said, "Restart of %s put off: %s; asked again while it stays silent", rx->sName, text);
      aqError(said);
    }
    // Asked for again at the next look while the set-up is lost (a card
    // handed back is set up at once), else once the card stays silent.
    if (lRxSetUpForRadar()) gRestartWanted.store(false);
    return false;
  }
  return true;
}

void aqRestartCards() {
  // Everything this program loads into the receivers at start-up, after a
  // card reset (what a reset, another program or a hung engine left goes),
  // with the bank and the range mask in force.
  const int bank = zm.rx[0] ? iZel8RxCurrentBank(zm.rx[0]) : 0;
  setupRxForRadar(RX_SETUP_AGAIN, bank, zg()->rangeMaskBits);
}

void aqAskCardRestart() { gRestartWanted.store(true); }

bool lAqCardRestartWanted() { return gRestartWanted.load(); }

bool aqServiceCardRestart() {
  if (!gRestartWanted.exchange(false)) return false;
  aqRestartCards();
  return true;
}
