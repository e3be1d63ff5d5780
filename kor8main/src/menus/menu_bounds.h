// The number editor for a field whose bounds are held in a form of its
// own: what the menus share beyond the public editors.
#pragma once

#include "kor8main/menus.h"

// How a field holds its bounds: as 32-bit floats (single), or as doubles
// or stored units times a scale (0 = 1).  A typed number that is a bound in
// that form is taken as the bound itself.
struct menuBoundForm {
  bool single;
  double scale;
};

// menuEditValue for a field of the given form.
int menuEditBounded(double *value, const char *format, double minimum, double maximum, menuBoundForm form);
