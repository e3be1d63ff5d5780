// Data-type sets and the polarization and phase-sequence namers.
#include "dtmask.h"

#include <cstring>

namespace {

// Word of member n (its low 8 bits), or -1 for 160..255.
int word_of(int n) {
  int m = n & 0xFF;
  if (m >= 160) return -1;
  // Word 1 is skipped: members 0..31 are in word 0, 32..63 in word 2, and 159 falls in word 5.
  return m < 32 ? 0 : 1 + m / 32;
}

// The words word_of can return. Set operations and comparisons go through these alone, so whatever
// word 1 holds never affects a result.
constexpr int kSetWords[5] = {0, 2, 3, 4, 5};

constexpr int kAll8[16] = {1, 2, 3, 4, 5, 14, 16, 18, 19, 25, 27, 29, 46, 48, 50, 52};
constexpr int kAll16[16] = {8, 9, 10, 11, 12, 15, 20, 23, 24, 26, 28, 30, 47, 49, 51, 53};

} // namespace

bool lDtMaskTest(const dsp_data_mask *set, int n) {
  int w = word_of(n);
  // Members 160..255 always test false. Bits above the low 8 are ignored, so 256 tests as member
  // 0.
  return w >= 0 && (set->iWords[w] >> (n & 31) & 1u);
}

void dtMaskSet(dsp_data_mask *set, int n) {
  int w = word_of(n);
  if (w >= 0) set->iWords[w] |= 1u << (n & 31);
}

void dtMaskClear(dsp_data_mask *set, int n) {
  int w = word_of(n);
  if (w >= 0) set->iWords[w] &= ~(1u << (n & 31));
}

void dtMaskRemove(dsp_data_mask *set, const dsp_data_mask *other) {
  for (int w : kSetWords) set->iWords[w] &= ~other->iWords[w];
}

void dtMaskIntersect(dsp_data_mask *set, const dsp_data_mask *other) {
  for (int w : kSetWords) set->iWords[w] &= other->iWords[w];
}

// Changes set in place and returns it, so calls can be chained.
dsp_data_mask *dtMaskUnion(dsp_data_mask *set, const dsp_data_mask *other) {
  for (int w : kSetWords) set->iWords[w] |= other->iWords[w];
  return set;
}

bool lDtMaskEmpty(const dsp_data_mask *set) {
  for (int w : kSetWords)
    if (set->iWords[w]) return false;
  return true;
}

bool lDtMaskEqual(const dsp_data_mask *a, const dsp_data_mask *b) {
  for (int w : kSetWords)
    if (a->iWords[w] != b->iWords[w]) return false;
  return true;
}

void dtMaskAll8Bit(dsp_data_mask *out) {
  // Clears the whole structure, word 1 included, since dtMaskSet only adds bits.
  std::memset(out, 0, sizeof *out);
  for (int t : kAll8) dtMaskSet(out, t);
}

void dtMaskAll16Bit(dsp_data_mask *out) {
  std::memset(out, 0, sizeof *out);
  for (int t : kAll16) dtMaskSet(out, t);
}

char *sPolarizationName(char *out, int code) {
  static const char *const names[4] = {"H", "V", "Alt", "H+V"};
  int c = code & 0xFF;
  // The masked code cannot be negative, so -1 becomes 255 and gives the fallback. out needs 4
  // bytes.
  std::strcpy(out, c < 4 ? names[c] : "XXX");
  return out;
}

char *sPhaseSeqName(char *out, int code) {
  static const char *const names[4] = {"Fixed", "Random", "Custom", "SZ8/64"};
  int c = code & 0xFF;
  // The longest names have six characters, so out needs 7 bytes.
  std::strcpy(out, c < 4 ? names[c] : "XXXXXX");
  return out;
}
