// Patch-cable hooks in the KX-44 register model.
#pragma once

#include <cstdint>

#include "simstate.h"

// A read that a plugged patch cable decides (parallel words 37..41, the
// analog input 28, direct inputs 11): true with the value.  Card mutex held.
bool vezsim_kx44cp_patch_read(vezsimCardState *cs, uint32_t word, uint32_t *value);
// After a write to the card: drive-line changes.
void vezsim_kx44cp_patch_write(vezsimCardState *cs, uint32_t word, uint32_t value);
// Direct-input bits 18 and 19 that a cable from a source drives.
uint32_t vezsim_kx44cp_direct_inputs(vezsimCardState *cs);
// A read value after the cables that change what the card computed: the
// J3-J9 cable's input pairs (words 22..25) and comparator (word 33 bit 9).
uint32_t vezsim_kx44cp_patch_after(vezsimCardState *cs, uint32_t word, uint32_t value);
// The 20 line pairs' positive (which = 0) or negative (1) line states
// (kx44.cpp).
uint32_t vezsim_kx44_line_states(const vezsimCardState *cs, int which);
