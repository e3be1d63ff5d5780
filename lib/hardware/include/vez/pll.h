// Serial programming of the card synthesizers (ZEL8/Tx, IF digitizer): the
// N and R counters of a frequency ratio, their three 21-bit words and the
// 3-bit steps (latch enable, data, clock) that clock them out.
#pragma once

#include <cstdint>

// Step value bits.
constexpr int PLL_STEP_LATCH = 1;
constexpr int PLL_STEP_DATA = 2;
constexpr int PLL_STEP_CLOCK = 4;
constexpr int PLL_STEPS_PER_WORD = 45;

struct pllSequence {
  int32_t iWord;      // 0..2, 3 when finished
  int32_t iStep;      // 0..44 within the word
  int32_t iN, iR;     // counter values
  uint32_t word[3];   // function word, N word, R word (sending order)
};
static_assert(sizeof(pllSequence) == 28);

void pllSequenceInit(pllSequence *seq, int numerator, int denominator, int target, bool option);
void pllSequenceClear(pllSequence *seq);
// Next step value 0..7, or -1 when all three words are out.
int pllSequenceNext(pllSequence *seq);
