// Register model of the KX-44 digital I/O card (128 words).
//
// Line pairs loop back at the connector: a pair's positive and negative
// input lines show what the card drives on them (TTL drivers: the two
// output words; RS-422 drivers: the data bit and its complement), and an
// undriven pair reads (1, 1) when its group has the pull option (bit 15),
// else (0, 0).  The TTL readback words 24 and 25 show the same lines.
#include "kx44model.h"
#include "kx44cp_patch.h"
#include "orda_panel.h"
#include "ribbon.h"


enum : uint32_t {
  KX_RESET = 0, KX_LCD_STATUS = 6, KX_LCD_DATA = 7, KX_ANALOG_OUT0 = 8, KX_DIRECT = 11, KX_CHAN0 = 12,
  KX_STS = 15, KX_GROUP0 = 16, KX_OUT_POS = 22, KX_OUT_NEG = 23, KX_TTL_POS = 24,
  KX_TTL_NEG = 25, KX_MIRROR = 26, KX_ANALOG = 28, KX_B2B = 29, KX_LINK = 30,
  KX_PANEL = 32, KX_FIELDS = 42, KX_CTL43 = 43,
};
constexpr uint32_t KX_RESET_CODE = 185;

// Positive (which = 0) or negative (1) line states of the 20 pairs.
static uint32_t kx44_lines(const vezsimCardState *cs, int which) {
  uint32_t out = 0;
  for (int pair = 0; pair < 20; pair++) {
    uint32_t group = cs->regs[KX_GROUP0 + pair / 4];
    int i = pair % 4;
    uint32_t state = (group >> 12) & 3;
    uint32_t pos = (cs->regs[KX_OUT_POS] >> pair) & 1;
    uint32_t neg = (cs->regs[KX_OUT_NEG] >> pair) & 1;
    uint32_t bit;
    if (state == 1) {
      bit = which ? neg : pos;                          // TTL drivers
    } else if ((group >> (4 + i)) & 1 && (group >> i) & 1) {
      bit = which ? pos ^ 1 : pos;                      // RS-422 driver
    } else {
      bit = (group & 0x8000) ? 1 : 0;                   // undriven
    }
    out |= bit << pair;
  }
  return out;
}

uint32_t vezsim_kx44_line_states(const vezsimCardState *cs, int which) { return kx44_lines(cs, which); }

static uint32_t kx44_read_plain(vezsimCardState *cs, uint32_t word, int64_t now);

uint32_t vezsim_kx44_read(vezsimCardState *cs, uint32_t word, int64_t now) {
  uint32_t forced;
  if (vezsim_kx44_forced(cs, word, &forced)) return forced;
  if (vezsim_orda_read(cs, word, &forced)) return forced;  // inputs an ORDA panel drives
  if (vezsim_kx44cp_patch_read(cs, word, &forced)) return forced;  // a KX44CP patch cable
  return vezsim_kx44cp_patch_after(cs, word, kx44_read_plain(cs, word, now));
}

static uint32_t kx44_read_plain(vezsimCardState *cs, uint32_t word, int64_t now) {
  switch (word) {
    case KX_LCD_STATUS: return vezsim_lcd_status(cs);
    case KX_LCD_DATA: return vezsim_lcd_key(cs);
    case KX_CHAN0: case KX_CHAN0 + 1: case KX_CHAN0 + 2:
      return vezsim_chan_read(&cs->chan[word - KX_CHAN0], now);
    case KX_MIRROR: return vezsim_mirror(cs, cs->regs[word]);
    case KX_OUT_POS: case KX_TTL_POS: return kx44_lines(cs, 0);
    case KX_OUT_NEG: case KX_TTL_NEG: return kx44_lines(cs, 1);
    case KX_ANALOG: return vezsim_kx44_adc(cs, now);  // the card's input or the panel monitor
    case KX_DIRECT: return vezsim_kx44cp_direct_inputs(cs);
    case KX_STS: case KX_B2B: case KX_FIELDS: case KX_CTL43: return 0;
    case KX_LINK: return vezsim_ribbon_read(cs, cs->regs[word]);  // bits 4..9 from the ribbon
    default:
      // Connector-panel words come from the panel model (kx44_panel.cpp);
      // other words read back as written.
      if (vezsim_kx44_is_panel_word(word)) return vezsim_kx44_panel_read(cs, word, now);
      return cs->regs[word];
  }
}

void vezsim_kx44_write(vezsimCardState *cs, uint32_t word, uint32_t value, int64_t now) {
  // Writes that can power the panel or start and stop its V/F counters
  // bring the counters up to now first.
  if (word == KX_RESET || (word >= KX_GROUP0 && word < KX_GROUP0 + 5) || word == KX_ANALOG || word == KX_PANEL)
    vezsim_kx44_panel_sync(cs, word, value, now);
  vezsim_orda_publish(cs, word, value);  // what the card drives on an ORDA panel
  vezsim_kx44cp_patch_write(cs, word, value);
  switch (word) {
    case KX_RESET:
      if (value == KX_RESET_CODE) vezsim_card_reset(cs);
      return;
    case KX_LCD_DATA: vezsim_lcd_data(cs, value); return;
    case KX_CHAN0: case KX_CHAN0 + 1: case KX_CHAN0 + 2:
      vezsim_chan_write(cs, &cs->chan[word - KX_CHAN0], value, now);
      return;
    case KX_OUT_POS: case KX_OUT_NEG: cs->regs[word] = value & 0xFFFFF; return;
    case KX_ANALOG_OUT0: case KX_ANALOG_OUT0 + 1:
      cs->regs[word] = value;
      vezsim_kx44_drive(cs, static_cast<int>(word - KX_ANALOG_OUT0), value, now);
      return;
    case KX_LINK:
      cs->regs[word] = value;
      vezsim_ribbon_publish(cs);
      return;
    default: cs->regs[word] = value;
  }
}
