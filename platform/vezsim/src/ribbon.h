// The VevaViverev ribbon between the simulated cards: one shared file
// ("ribbon.state") holds what every card drives on it, under its own robust mutex.
#pragma once

#include <cstdio>

#include "simstate.h"

constexpr uint32_t VEZSIM_RIBBON_MAGIC = 0x4E42'4952;  // "RIBN"

// One card's end of the ribbon: the low four bits of its link register as
// last written (0 link towards the previous card, 1 towards the next, 2
// chain-position flag, 3 data bit) and the card at the other end of a
// ribbon that the fault injection has broken ("" = none).
struct vezsimRibbonEnd {
  char sNode[16];
  char sBroken[16];
  int32_t iKind;
  uint32_t iLink;
};
static_assert(sizeof(vezsimRibbonEnd) == 40);

struct vezsimRibbonState {
  uint32_t iMagic, iLayout;
  pthread_mutex_t mutex;  // robust, process-shared; taken after a card mutex, never before
  int32_t nEnds, iSpare;
  vezsimRibbonEnd end[VEZSIM_MAX_CARDS];
};
static_assert(offsetof(vezsimRibbonState, mutex) == 8);

// Creates the ribbon file for the cards of a new simulation.
bool vezsim_ribbon_create(vezsimCardState *const *cards, int n, FILE *err);
// Puts the card's link bits and ribbon fault on the ribbon (card mutex held).
void vezsim_ribbon_publish(const vezsimCardState *cs);
// The card's link register as read: the written word with bits 4..9
// replaced by the data bits the card sees on the ribbon (card mutex held).
uint32_t vezsim_ribbon_read(const vezsimCardState *cs, uint32_t written);
