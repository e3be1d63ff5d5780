// Colour setup of the information system's displays: special colours,
// colour maps, named colour sets and the colour scales of each data type.
#pragma once

#include <cstdint>

struct color_def {
  uint8_t ired;
  uint8_t igreen;
  uint8_t iblue;
};

// Memory order; the written order differs (see the descriptor).
struct special_colors {
  color_def background;
  color_def legend;
  color_def overlay1;
  color_def drop_shadow;
  color_def overlay2;
  color_def overlay3;
  color_def overlay_txt_back;  // background of overlay text
  color_def underlay1;
  color_def underlay2;
  color_def underlay3;
  color_def centroid;
  color_def track;
  color_def track_highlight;
  color_def Shearline;
  color_def WindBarbs;
  color_def RangeRings;
};

// A named colour set of sixteen colour numbers (1 to 32).
struct colorset_setup {
  char sname[20];
  uint16_t icolors[16];
};

struct colormap_setup {
  special_colors special;
  color_def colormap[2][32];
  colorset_setup set[8];
};

// A named colour scale.
struct setup_scale_def {
  char sname[20];
  uint16_t ilevel_seams[16];
  uint32_t iflags;
  uint8_t iset_number;  // colour set 1 to 8
  uint8_t inum_levels;  // 2 to 16
};

struct one_dtype_scales {
  setup_scale_def scales[8];
};

// Top level (no file of its own; key prefix "color_setup").
struct color_setup {
  char sVersion[8];
  colormap_setup colormap;
  one_dtype_scales dtype[15];
};

static_assert(sizeof(color_def) == 3 && sizeof(special_colors) == 48);
static_assert(sizeof(colorset_setup) == 52 && sizeof(setup_scale_def) == 60);
