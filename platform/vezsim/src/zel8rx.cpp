// Register model of the ZEL8/Rx receiver card (64 words): reset, SY counter,
// LCD, timers, link and mirror registers, and DMA from memory A into the DMA
// buffer.  The pulse engine (zel8rx_pulse.cpp), IF digitizer, range mask and
// FIR keep their state in the card record's model area (rxmodel.h).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "ribbon.h"
#include "rxmodel.h"
#include "zel8rx_diag_sim.h"

enum : uint32_t {
  RX_RESET = 0, RX_SY = 8, RX_ACQ = 9, RX_ACQ10 = 10, RX_PULSES = 11, RX_BANKS = 34, RX_TAGS = 39, RX_ACQMODE = 44, RX_DMA_START = 12, RX_DMA_SRC = 13,
  RX_DSP = 21, RX_LCD_STATUS = 32, RX_LCD_DATA = 33, RX_CHAN0 = 45, RX_MIRROR = 62, RX_LINK = 63,
};
constexpr uint32_t RX_DMA_WORDS = 0x8000;

static bool rx_newer(const vezsimCardState *cs) { return cs->info.iRevIndex > 2; }


uint32_t vezsim_rx_read(vezsimCardState *cs, uint32_t word, int64_t now) {
  uint32_t v;
  if (vezsim_rx_ifd_read(cs, word, now, &v) || vezsim_rx_mask_read(cs, word, now, &v) ||
      vezsim_rx_capture_read(cs, word, &v))
    return v;
  switch (word) {
    case RX_SY: return vezsim_rx_sy(cs, now);
    case RX_ACQ: case RX_ACQ10: case RX_PULSES: case RX_BANKS: case RX_TAGS: case RX_ACQMODE:
      return vezsim_rx_engine_read(cs, word, now);
    case RX_DSP: return (cs->regs[word] & ~0xF000u) | (rx_newer(cs) ? 12u << 12 : 0);
    case RX_LCD_STATUS: return vezsim_lcd_status(cs);
    case RX_LCD_DATA: return vezsim_lcd_key(cs);
    case RX_CHAN0: case RX_CHAN0 + 1: case RX_CHAN0 + 2:
      return vezsim_chan_read(&cs->chan[word - RX_CHAN0], now);
    case RX_MIRROR: return vezsim_mirror(cs, cs->regs[word]);
    case RX_LINK: return vezsim_ribbon_read(cs, cs->regs[word]);  // bits 4..9 from the ribbon
    default: return cs->regs[word];
  }
}

void vezsim_rx_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now) {
  vezsim_rx_diag_fir_write(cs, word, value);
  if (vezsim_rx_ifd_write(cs, word, value, now) || vezsim_rx_mask_write(cs, word, value, now) ||
      vezsim_rx_fir_write(cs, word, value) || vezsim_rx_capture_write(cs, word, value, now))
    return;
  switch (word) {
    case RX_RESET:
      if (value == 185) {
        vezsim_card_reset(cs);
        vezsim_rx_engine_reset(cs);
        vezsim_rx_capture_reset(cs);
      }
      return;
    case RX_ACQ: case RX_ACQ10: case RX_PULSES: case RX_BANKS: case RX_TAGS: case RX_ACQMODE:
      vezsim_rx_engine_write(cs, word, value, now);
      return;
    case RX_LCD_DATA: vezsim_lcd_data(cs, value); return;
    case RX_CHAN0: case RX_CHAN0 + 1: case RX_CHAN0 + 2:
      vezsim_chan_write(cs, &cs->chan[word - RX_CHAN0], value, now);
      return;
    case RX_LINK:
      cs->regs[word] = value;
      vezsim_ribbon_publish(cs);
      return;
    default: cs->regs[word] = value;
  }
}

// A transfer in flight lands in the DMA buffer when its time has come; the
// words are taken from memory A then (as a real bus master would read them
// while the transfer runs, late enough that the card has written them).
void vezsim_rx_advance(vezsimCardState *cs, int64_t now) {
  vezsim_rx_engine_advance(cs, now);
  vezsim_rx_ifd_advance(cs, now);
  vezsim_rx_capture_advance(cs, now);
  if (!cs->lDmaBusy || cs->tDmaDoneNs > now) return;
  uint32_t *memA = vezsim_card_memory(cs, 1);
  uint32_t *dma = vezsim_card_memory(cs, 6);
  if (memA && dma && cs->iMemWords) {
    uint32_t src = cs->iDmaSrcOffset % cs->iMemWords;
    uint32_t dst = static_cast<uint32_t>(cs->iDmaBufOffset);
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(cs->iDmaWords), RX_DMA_WORDS - dst);
    // Memory A is read circularly: in one or two runs (or more for a
    // transfer longer than the memory).
    for (uint32_t done = 0; done < n;) {
      const uint32_t run = std::min(n - done, cs->iMemWords - src);
      memcpy(dma + dst + done, memA + src, static_cast<size_t>(run) * 4);
      done += run;
      src = (src + run) % cs->iMemWords;
    }
  }
  cs->lDmaBusy = 0;
  cs->tDmaDoneNs = LLONG_MAX;
  cs->iPending |= 1u;  // DMA done is interrupt bit 0
  vezsim_wake(&cs->cond);
}

// RDAIOC_STARTDMA: errno-style result.
int vezsim_rx_start_dma(vezsimCardState *cs, const vezDmaRequest *rq, int64_t now) {
  if (cs->faults.lDmaFail) return EIO;
  if (rq->iWords <= 0 || rq->iBufOffset < 0 ||
      static_cast<uint32_t>(rq->iBufOffset) + static_cast<uint32_t>(rq->iWords) > RX_DMA_WORDS)
    return EINVAL;
  if (cs->lDmaBusy) return EBUSY;
  cs->lDmaBusy = 1;
  cs->iDmaWords = rq->iWords;
  cs->iDmaBufOffset = rq->iBufOffset;
  cs->iDmaSrcOffset = cs->regs[RX_DMA_SRC];
  double secs = cs->fDmaBytesPerSec > 0 ? rq->iWords * 4.0 / cs->fDmaBytesPerSec : 0;
  cs->tDmaDoneNs = now + static_cast<int64_t>(secs * 1e9);
  if (cs->faults.iDmaStallMs) {
    cs->tDmaDoneNs += static_cast<int64_t>(cs->faults.iDmaStallMs) * 1'000'000;
    cs->faults.iDmaStallMs = 0;
  }
  return 0;
}
