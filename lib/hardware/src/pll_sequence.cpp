// Synthesizer programming words and their serial step sequence.
#include <algorithm>
#include <cmath>

#include "tal/numeric.h"
#include "vez/pll.h"

// Reduces 8 * numerator / denominator to lowest terms, scales both parts by one factor so that 8 *
// iR comes near target, and packs them into three words. pllSequenceNext then shifts each word
// out, 21 bits from the top, one pin state per call, and returns -1 after the third until
// pllSequenceClear rewinds.
void pllSequenceInit(pllSequence *seq, int numerator, int denominator, int target, bool option) {
  *seq = pllSequence{};
  uint32_t num = static_cast<uint32_t>(std::max(numerator, 1));
  uint32_t den = static_cast<uint32_t>(std::max(denominator, 1));
  uint32_t g = iGcd(8 * num, den);
  int a = static_cast<int>(8 * num / g);
  int b = static_cast<int>(den / g);
  // With ratio 3/1 and target 80, a = 24, b = 1 and e = 10, giving iN = 240 and iR = 10.
  int e = std::max(static_cast<int>(std::floor(target / (8.0 * b) + 0.5)), 1);
  int f = e;
  if (a * e > 0x3FFF) f = std::min(f, 0x3FFF / a);
  if (b * e > 0x1FFF) f = std::min(f, 0x1FFF / b);
  f = std::max(f, 1);
  seq->iN = a * f;
  seq->iR = b * f;
  seq->word[0] = option ? 0x93 : 0x13;
  seq->word[1] = static_cast<uint32_t>(seq->iN) * 4 | 0x100000;
  seq->word[2] = static_cast<uint32_t>(seq->iR) * 128 | 1;
}

void pllSequenceClear(pllSequence *seq) {
  seq->iWord = 0;
  seq->iStep = 0;
}

int pllSequenceNext(pllSequence *seq) {
  if (seq->iWord < 0 || seq->iWord > 2) return -1;
  int s = seq->iStep;
  // Two steps share a bit: 1 and 2 carry bit 20, 41 and 42 bit 0; the clock is high on the even
  // one.
  int p = std::clamp((s - 1) / 2, 0, 20);
  int value = static_cast<int>((seq->word[seq->iWord] >> (20 - p)) & 1) << 1;
  if (s == 0) {
    value |= PLL_STEP_LATCH;
    seq->iStep = 1;
  } else if (s < PLL_STEPS_PER_WORD - 1) {
    if (s % 2 == 0) value |= PLL_STEP_CLOCK;
    seq->iStep = s + 1;
  } else {
    value |= PLL_STEP_LATCH;
    seq->iWord++;
    seq->iStep = 0;
  }
  return value;
}
