// The simulator's decoders against the driver's encoders, as pure functions:
// every control list the driver can build decodes to its settings, and the
// mask decoder finds the clocks of the set bits.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "vez/zel8rx_ifd.h"
#include "vezsim/zel8rx_ifd_inspect.h"

namespace {

// The generator has a fixed seed, so a failing trial comes back with the same settings on the next
// run, and the trace gives its number. A value is compared only where its switch is on, since a
// part that is off has no value to recover from the list.
TEST(IfdDecode, EveryListDecodesToItsSettings) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 2000; trial++) {
    int32_t ctl[9];
    ctl[ZEL8RX_CTL_AFC_ON] = static_cast<int32_t>(rng() & 1);
    ctl[ZEL8RX_CTL_AFC_VALUE] = static_cast<int32_t>(rng() & 0x1FFFFFF);
    ctl[ZEL8RX_CTL_FAULT_PIN] = static_cast<int32_t>(rng() % 58);
    ctl[ZEL8RX_CTL_DAC_ON] = static_cast<int32_t>(rng() & 1);
    ctl[ZEL8RX_CTL_DAC_VALUE] = static_cast<int32_t>(rng() & 0xFFFF);
    ctl[ZEL8RX_CTL_DITHER_ON] = static_cast<int32_t>(rng() & 1);
    ctl[ZEL8RX_CTL_DITHER_CODE] = static_cast<int32_t>(rng() & 31);
    ctl[ZEL8RX_CTL_SWITCH_ON] = static_cast<int32_t>(rng() & 1);
    // The mask 5 leaves bit 1 clear, so the codes tried are 0, 1, 4 and 5.
    ctl[ZEL8RX_CTL_SWITCH_BITS] = static_cast<int32_t>(rng() & 5);
    bool newer = rng() & 1;
    // Modes 3 to 5 are the two-input ones and are drawn for the newer kind alone; the older kind
    // gets 0 to 2.
    int mode = static_cast<int>(rng() % (newer ? 6 : 3));
    float ifMHz = static_cast<float>(rng() % 100);
    uint32_t words[ZEL8RX_IFD_BUF_WORDS];
    int n = iZel8RxIfdBuildList(ctl, newer, mode, ifMHz, 71.95f, words);
    // The decoder is handed the whole buffer, so it has to find the end of the list itself:
    // reading on into these words would upset iWords or the settings.
    for (int i = n; i < ZEL8RX_IFD_BUF_WORDS; i++) words[i] = 0x1FFFFF;  // stale words after the list
    vezsimIfdSettings s;
    vezsim_ifd_decode_list(words, ZEL8RX_IFD_BUF_WORDS, &s);
    SCOPED_TRACE(trial);
    ASSERT_EQ(s.iWords, n);
    ASSERT_EQ(s.lBad, 0);
    ASSERT_EQ(s.lAfcOn, ctl[ZEL8RX_CTL_AFC_ON]);
    if (s.lAfcOn) {
      ASSERT_EQ(s.iAfcValue, static_cast<uint32_t>(ctl[ZEL8RX_CTL_AFC_VALUE]));
      ASSERT_EQ(s.iFaultPin, ctl[ZEL8RX_CTL_FAULT_PIN]);
    }
    ASSERT_EQ(s.lDacOn, ctl[ZEL8RX_CTL_DAC_ON]);
    if (s.lDacOn) {
      ASSERT_EQ(s.iDacValue, static_cast<uint32_t>(ctl[ZEL8RX_CTL_DAC_VALUE]));
    }
    // The options part is expected if dither or switch is on, and for the newer kind even with
    // both off, where its two codes must read 0.
    ASSERT_EQ(s.lOptions, ctl[ZEL8RX_CTL_DITHER_ON] || ctl[ZEL8RX_CTL_SWITCH_ON] || newer);
    ASSERT_EQ(s.iDitherCode, ctl[ZEL8RX_CTL_DITHER_ON] ? ctl[ZEL8RX_CTL_DITHER_CODE] : 0);
    ASSERT_EQ(s.iSwitchBits, ctl[ZEL8RX_CTL_SWITCH_ON] ? ctl[ZEL8RX_CTL_SWITCH_BITS] : 0);
    if (s.lOptions) {
      ASSERT_EQ(s.lTwoInput, mode >= 3);
    }
  }
}

TEST(IfdDecode, EmptyList) {
  // The zero word ends the list at once and is itself counted, hence iWords 1; the word behind it
  // must leave no trace.
  const uint32_t words[2] = {0, 0x111000};
  vezsimIfdSettings s;
  vezsim_ifd_decode_list(words, 2, &s);
  EXPECT_EQ(s.iWords, 1);
  EXPECT_EQ(s.lAfcOn + s.lDacOn + s.lOptions + s.lBad, 0);
}

TEST(MaskDecode, ClocksOfSetBits) {
  // 16384 words of 32 bits cover clocks 0 to 0x7FFFF. The wanted clocks include both ends of that
  // range and the step from word 0 to word 1 (31, 32); 480 and 484 share word 15.
  std::vector<uint32_t> mask(16384, 0);
  const uint32_t want[] = {0, 31, 32, 480, 484, 0x7FFFF};
  for (uint32_t c : want) mask[c / 32] |= 1u << (c % 32);
  uint32_t got[8];
  ASSERT_EQ(vezsim_mask_clocks(mask.data(), got, 8), 6);
  for (int i = 0; i < 6; i++) EXPECT_EQ(got[i], want[i]);
  EXPECT_EQ(vezsim_mask_clocks(mask.data(), got, 2), 6);  // counts past what it stores
}

}  // namespace
