// Test helper: a simulated ZEL8/Rx opened through the driver, a plain
// trigger template, and banks loaded through the pulse queue.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "simcards.h"
#include "vez/zel8rx.h"

inline void rig_template(zel8RxTrigger tmpl[ZEL8RX_TRIGGERS]) {
  Zel8RxClearTriggers(tmpl);
  tmpl[0] = zel8RxTrigger{0, 0, 1, 1};      // transmit trigger at time zero, 1 us
  tmpl[18] = zel8RxTrigger{-2, 0, 1.2f, 1};  // burst window
  tmpl[19] = zel8RxTrigger{-1.5f, 0, 1, 1};  // burst filter window
}

inline std::vector<zel8RxPulse> rig_pulses(std::initializer_list<float> prts, int loopAt = 0) {
  std::vector<zel8RxPulse> v;
  for (float p : prts) v.push_back(zel8RxPulse{p, 0, static_cast<uint8_t>(v.size() + 1), 0, 0});
  if (loopAt >= 0 && loopAt < static_cast<int>(v.size())) v[static_cast<size_t>(loopAt)].iPulseFlags |= 2;
  return v;
}

// Loads one bank (and closes the set-up, which starts the engine on the
// current bank).  Returns the warning bits.
inline int rig_load(Zel8RxUnit *u, int bank, const std::vector<zel8RxPulse> &pulses, const zel8RxPulseDesc &desc) {
  zel8RxTrigger tmpl[ZEL8RX_TRIGGERS];
  rig_template(tmpl);
  Zel8RxStartPulseQueue(u, &desc);
  int32_t flags = 0;
  iZel8RxSetupPulses(u, bank, static_cast<int>(pulses.size()), pulses.data(), tmpl, nullptr, &flags);
  Zel8RxSetupBanks(u);
  return flags;
}

inline zel8RxPulseDesc rig_desc() {
  zel8RxPulseDesc d{};
  d.iPrtQuantMpy = 1;
  return d;
}

// Moves words [pos, pos + n) of the data ring by DMA (in pieces across the
// ring end) and unpacks them into (I, Q) pairs.
inline std::vector<float> rig_dma_unpack(Zel8RxUnit *u, uint32_t pos, int n) {
  std::vector<uint32_t> words(static_cast<size_t>(n));
  Zel8RxLockDMA(u);
  int done = 0;
  while (done < n) {
    uint32_t p = (pos + static_cast<uint32_t>(done)) % 0x70000;
    int len = std::min<int>(n - done, static_cast<int>(0x70000 - p));
    len = std::min(len, 0x4000);
    const uint32_t *buf = iZel8RxStartDMA(u, 0, p, len);
    EXPECT_NE(buf, nullptr);
    if (!buf) break;
    EXPECT_EQ(Zel8RxWaitForDMA(u), TAL_SUCCESS);
    memcpy(words.data() + done, buf, static_cast<size_t>(len) * 4);
    done += len;
  }
  Zel8RxUnlockDMA(u);
  std::vector<float> out(2 * static_cast<size_t>(n));
  Zel8RxUnpackIQ(words.data(), 1, out.data(), 2, 1.0f, 0, nullptr, n);
  return out;
}

// Pulses of the secondary with a primary pulse of the same time beside
// them (time tags within the merge tolerance once the clock offset is out),
// among the newest 40; none when the secondary's newest pulse is older than
// the primary's newest read before it (a secondary that follows its primary
// has every pulse the primary had started by then).  The primary's headers
// are read from its newest back to one older than the secondary's oldest of
// them, however far the primary ran on between the reads (a loaded machine
// may hold the caller off for any time there); at most its header table.
inline int rig_paired_pulses(Zel8RxUnit *primary, Zel8RxUnit *secondary) {
  const int32_t skew = iZel8RxClockSkew(primary, secondary);
  uint32_t before[2];
  iZel8RxReadNewestHeaders(primary, before, 1);
  uint32_t h1[2 * 40];
  iZel8RxReadNewestHeaders(secondary, h1, 40);
  if (static_cast<int32_t>(h1[0] - (before[0] + static_cast<uint32_t>(skew))) < -359) return 0;
  const int newest = iZel8RxNewestPulse(primary);
  std::vector<uint32_t> h0;
  for (int i = 0; i < static_cast<int>(ZEL8RX_PULSE_SLOTS); i++) {
    uint32_t slot[2];
    Zel8RxReadHeaderSlot(primary, slot, (newest - i) & 0xFFFF);
    h0.push_back(slot[0] + static_cast<uint32_t>(skew));
    if (static_cast<int32_t>(h0.back() - h1[2 * 39]) < -359) break;
  }
  int paired = 0;
  for (int i = 0; i < 40; i++) {
    bool found = false;
    for (size_t j = 0; j < h0.size() && !found; j++) {
      const int32_t d = static_cast<int32_t>(h1[2 * i] - h0[j]);
      found = d >= -359 && d <= 359;
    }
    paired += found;
  }
  return paired;
}
