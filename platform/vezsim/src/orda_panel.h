// The ORDA panel model's hooks in the KX-44 register model.
#pragma once

#include <cstdint>

#include "simstate.h"

// A read of a word the panel drives on a card of its hookup (input words
// 22 and 23, direct inputs 11, analog input 28): true with the value.
// The card's mutex is held; the panel's is taken after it.
bool vezsim_orda_read(const vezsimCardState *cs, uint32_t word, uint32_t *value);
// After a write to a card: what the card drives on the panel.
void vezsim_orda_publish(const vezsimCardState *cs, uint32_t word, uint32_t value);
