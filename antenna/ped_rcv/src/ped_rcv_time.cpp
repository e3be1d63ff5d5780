// Time of an angle packet: arrival estimate from the refill clock and the
// bytes behind the packet, refined by the pedestal's 14-bit millisecond tag.
#include <algorithm>
#include <cmath>

#include "ped_rcv.h"

namespace {
// The longest a packet may be late against its tag time (the reader held
// up) and still be dated by it; past it, and after so long without a
// packet, the tags may have wrapped.
constexpr int32_t MAX_LATE_MS = 1099;
} // namespace

void pedRcvTimingInit(ped_rcv_timing *t, int interfaceType, int baudRate, int netDelayMs, bool useTag) {
  *t = ped_rcv_timing{};
  t->iInterfaceType = interfaceType;
  t->fByteMs = (interfaceType == ANT_IF_SERIAL && baudRate > 0) ? 10000.0 / baudRate : 0.0;
  t->iNetDelayMs = netDelayMs;
  t->lUseTag = useTag;
  t->lReset = 1;
}

uint32_t iPedRcvPacketTime(ped_rcv_timing *t, uint32_t arrival, int behind, int tag) {
  uint32_t est;
  if (t->iInterfaceType == ANT_IF_SERIAL)
    est = arrival - static_cast<uint32_t>(std::floor((behind + 3) * t->fByteMs + 0.5));
  else
    est = arrival - static_cast<uint32_t>(t->iNetDelayMs);
  if (!t->lUseTag) return est;
  const uint32_t arrivalEst = est;

  if (!t->lReset) {
    const int32_t sinceMs = static_cast<int32_t>(arrival - t->iPrevArrival);
    if (sinceMs > MAX_LATE_MS) {
      t->fAccumulator = 0.0f;   // too long since the last packet: the tags may have wrapped
    } else {
      uint32_t u = static_cast<uint32_t>((tag - t->iPrevTag) & 0x3FFF) + t->iPrevTime;
      int32_t d = static_cast<int32_t>(u - est);
      // A packet may come late by as much as the reader was held up: the
      // time since the last packet arrived, and what that one was late by
      // (packets queued behind a held-up one arrive in one refill).  Dated
      // by its arrival instead, it would be the newest sample of the angle
      // filter, which then drops the correctly dated ones that follow until
      // their time passes it.
      const int32_t lowest = -99 - std::min(MAX_LATE_MS - 99, std::max(0, sinceMs) + t->iPrevLate);
      // The tag time follows the packets that arrived soonest, not their
      // average: no packet arrives before it was sent, so a tag time past
      // the arrival estimate comes from a chain anchored on a late packet
      // and drops to the estimate at once, while one before it creeps later
      // by a millisecond only when most packets come a millisecond or more
      // after their tag time (a pedestal clock slower than ours).  Averaged
      // arrivals would date every angle by the mean delay of the link and
      // the receiver, and a packet held up with others behind it would
      // drag the times of the following ones late for seconds.
      if (d >= lowest && d <= 0) {
        est = u;
        t->fAccumulator = t->fAccumulator * 0.92f + static_cast<float>(d < -1 ? -1 : d) * 0.08f;
        if (t->fAccumulator < -0.75f) {
          est = u + 1;
          t->fAccumulator += 1.0f;
        }
      } else if (d > 0 && d <= 99) {
        t->fAccumulator = 0.0f;
      }
    }
  }
  t->iPrevLate = std::max(0, static_cast<int32_t>(arrivalEst - est));
  t->iPrevTime = est;
  t->iPrevTag = tag;
  t->iPrevArrival = arrival;
  t->lReset = 0;
  return est;
}
