// Time of an angle packet: arrival estimate from the refill clock and the
// bytes behind the packet, refined by the pedestal's 14-bit millisecond tag.
#include <cmath>

#include "ped_rcv.h"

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

  if (!t->lReset) {
    if (static_cast<int32_t>(arrival - t->iPrevArrival) > 499) {
      t->fAccumulator = 0.0f;   // too long since the last packet: the tags may have wrapped more than once
    } else {
      uint32_t u = static_cast<uint32_t>((tag - t->iPrevTag) & 0x3FFF) + t->iPrevTime;
      int32_t d = static_cast<int32_t>(u - est);
      // The tag time follows the packets that arrived soonest, not their
      // average: no packet arrives before it was sent, so a tag time past
      // the arrival estimate comes from a chain anchored on a late packet
      // and drops to the estimate at once, while one before it creeps later
      // by a millisecond only when most packets come a millisecond or more
      // after their tag time (a pedestal clock slower than ours).  Averaged
      // arrivals would date every angle by the mean delay of the link and
      // the receiver, and a packet held up with others behind it would
      // drag the times of the following ones late for seconds.
      if (d >= -99 && d <= 0) {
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
  t->iPrevTime = est;
  t->iPrevTag = tag;
  t->iPrevArrival = arrival;
  t->lReset = 0;
  return est;
}
