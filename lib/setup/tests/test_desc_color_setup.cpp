// Colour setup: the trimmed write that leaves out black colours and unnamed
// sets and scales, the full comparison write, repairs and a file round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "desc_roundtrip.h"
#include "taltest/tree.h"
#include "tal/colour_setup.h"
#include "tal/setup_file.h"
#include "tal/tavo_desc.h"

using namespace desctest;

namespace {

// Checks how lim_bind_tavo writes, repairs, reads and binds color_setup, with expected line
// counts, exact lines and byte comparisons. The tests start from defaults, which zeroes the record
// before one defaults pass, and some_colours repeats that step before adding a few values, so it
// discards whatever the record held. Text is produced by pass_text for the mode under test, and
// the file test goes through lim_writeFile and lim_readFile instead. Records live on the heap, one
// or two for a test, and are deleted at its end.
class ColourTest : public taltest::TreeTest {};

// Heap records: a color_setup is almost 8 kB.
struct Colours {
  color_setup c;
};

// Zeroing comes first so that bytes a defaults pass may leave alone, padding included, are known;
// the round trip later compares whole records with memcmp.
void defaults(color_setup *a) {
  memset(a, 0, sizeof *a);
  EXPECT_EQ(lim_bind_tavo("color_setup", a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
}

std::string write(color_setup &a, int mode = LIM_MODE_WRITE) { return pass_text(lim_bind_tavo, "color_setup", a, mode); }

// Fills the last set, the last scale and the last colormap entry, so an array walk that stops
// early loses expected lines. Of overlay_txt_back only the blue part is nonzero, which tests that
// one nonzero part is enough to write a colour.
void some_colours(color_setup *a) {
  defaults(a);
  a->colormap.special.overlay_txt_back = {0, 0, 1};
  a->colormap.special.background = {10, 20, 30};
  a->colormap.colormap[1][31] = {255, 255, 255};
  strcpy(a->colormap.set[7].sname, "rain");
  for (int i = 0; i < 16; i++) a->colormap.set[7].icolors[i] = static_cast<uint16_t>(i + 1);
  setup_scale_def &s = a->dtype[14].scales[7];
  strcpy(s.sname, "dBZ");
  for (int i = 0; i < 16; i++) s.ilevel_seams[i] = static_cast<uint16_t>(1000 * i);
  // The largest 32-bit unsigned value; printing it as signed would give -1 and miss the line
  // expected later.
  s.iflags = 4294967295u;
  s.iset_number = 8;
  s.inum_levels = 16;
}

TEST(Colour, DefaultsWriteOnlyNames) {
  auto *h = new Colours;
  color_setup &a = h->c;
  defaults(&a);
  std::string w = write(a);
  // The version line, 8 set names and 15 * 8 = 120 scale names: 1 + 8 + 120 = 129. Names are
  // written even when empty, while their other fields are left out.
  EXPECT_EQ(setuptest::count_lines(w), 129);
  EXPECT_TRUE(w.compare(0, 29, "color_setup.sVersion = \"8.09\"") == 0);
  EXPECT_TRUE(has_line(w, "color_setup.colormap.set[7].sname = \"\""));
  EXPECT_TRUE(has_line(w, "color_setup.dtype[14].scales[7].sname = \"\""));
  EXPECT_EQ(w.find("ired"), std::string::npos);
  EXPECT_EQ(w.find("icolors"), std::string::npos);
  EXPECT_EQ(w.find("inum_levels"), std::string::npos);
  // Any value: 1 + 48 + 192 + 136 + 2400 lines for comparison.
  EXPECT_EQ(setuptest::count_lines(write(a, LIM_MODE_COMPARE)), 2777);
  some_colours(&a);
  // The count must not depend on content: 16 special colours and 64 colormap entries at 3 lines, 8
  // sets at 17 and 120 scales at 20.
  EXPECT_EQ(setuptest::count_lines(write(a, LIM_MODE_COMPARE)), 2777);
  EXPECT_EQ(a.colormap.set[0].icolors[15], 10);
  EXPECT_EQ(a.dtype[0].scales[0].iset_number, 1);
  EXPECT_EQ(a.dtype[0].scales[0].inum_levels, 10);
  delete h;
}

TEST(Colour, WrittenColoursSetsAndScales) {
  auto *h = new Colours;
  color_setup &a = h->c;
  some_colours(&a);
  std::string w = write(a);
  // On top of the 129 lines come three colours of 3 lines, the 16 icolors of the named set, and 16
  // seams plus iflags, iset_number and inum_levels of the named scale.
  EXPECT_EQ(setuptest::count_lines(w), 129 + 3 + 3 + 3 + 16 + (16 + 3));
  EXPECT_TRUE(has_line(w, "color_setup.colormap.special.overlay_txt_back.iblue = 1"));
  // A colour is left out or written whole, so its zero parts appear too.
  EXPECT_TRUE(has_line(w, "color_setup.colormap.special.overlay_txt_back.ired = 0"));
  EXPECT_TRUE(has_line(w, "color_setup.colormap.colormap[1][31].igreen = 255"));
  EXPECT_TRUE(has_line(w, "color_setup.colormap.set[7].icolors[15] = 16"));
  EXPECT_TRUE(has_line(w, "color_setup.dtype[14].scales[7].ilevel_seams[15] = 15000"));
  EXPECT_TRUE(has_line(w, "color_setup.dtype[14].scales[7].iflags = 4294967295"));
  EXPECT_EQ(w.find("special.legend"), std::string::npos);
  // Written order of the special colours, not memory order.
  a.colormap.special.underlay1 = {1, 1, 1};
  a.colormap.special.drop_shadow = {2, 2, 2};
  w = write(a, LIM_MODE_COMPARE);
  const char *order[] = {"background", "legend", "overlay1", "underlay1", "underlay2", "underlay3",
                         "drop_shadow", "overlay2", "overlay3", "overlay_txt_back", "centroid", "track",
                         "track_highlight", "Shearline", "WindBarbs", "RangeRings"};
  size_t last = 0;
  for (const char *c : order) {
    // The trailing ".ired = " keeps "track" from matching "track_highlight".
    size_t at = w.find(std::string("color_setup.colormap.special.") + c + ".ired = ");
    ASSERT_NE(at, std::string::npos) << c;
    EXPECT_GT(at, last) << c;
    last = at;
  }
  // The colormap is written row by row: the last entry of row 0 comes before the first of row 1.
  EXPECT_LT(w.find("colormap[0][31].iblue"), w.find("colormap[1][0].ired"));
  delete h;
}

// The same two bad values are repaired twice, first with empty names and then with names. Without
// a name the pass reports nothing and keeps 0 and 40; with one, both become the default 10. The
// report follows writing order, so the set comes before the scale although the scale was changed
// first.
TEST(Colour, RepairOnlyNamedEntries) {
  auto *h = new Colours;
  color_setup &a = h->c;
  defaults(&a);
  setup_scale_def &s = a.dtype[3].scales[2];
  s.inum_levels = 0;
  a.colormap.set[1].icolors[3] = 40;
  EXPECT_EQ(pass_text(lim_bind_tavo, "color_setup", a, LIM_MODE_REPAIR), "");
  EXPECT_EQ(s.inum_levels, 0);
  EXPECT_EQ(a.colormap.set[1].icolors[3], 40);
  strcpy(s.sname, "V");
  strcpy(a.colormap.set[1].sname, "S");
  EXPECT_EQ(pass_text(lim_bind_tavo, "color_setup", a, LIM_MODE_REPAIR),
            "color_setup.colormap.set[1].icolors[3] changed from 40 to 10\n"
            "color_setup.dtype[3].scales[2].inum_levels changed from 0 to 10\n");
  EXPECT_EQ(s.inum_levels, 10);
  EXPECT_EQ(a.colormap.set[1].icolors[3], 10);
  delete h;
}

// Unlike writing and repair, reading does not skip unnamed entries: scale 0 and set 2 have empty
// names here and still take their values, even in strict mode.
TEST(Colour, ReadSetsEveryPresentKey) {
  auto *h = new Colours;
  color_setup &a = h->c;
  defaults(&a);
  ASSERT_EQ(read_text(lim_bind_tavo, "color_setup", a,
                      "color_setup.dtype[0].scales[0].inum_levels = 5\n"
                      "color_setup.colormap.special.legend.igreen = 0\n"
                      "color_setup.colormap.set[2].icolors[0] = 7\n",
                      LIM_MODE_STRICT),
            TAL_SUCCESS);
  EXPECT_EQ(a.dtype[0].scales[0].inum_levels, 5);
  EXPECT_EQ(a.colormap.set[2].icolors[0], 7);
  const char *names[] = {"color_setup", "colormap_setup", "special_colors", "color_def", "colorset_setup",
                         "one_dtype_scales", "setup_scale_def"};
  // The nested structures can be bound by their own names as well. The full record serves as the
  // buffer for each of them, and its contents no longer matter at this point.
  for (const char *n : names) EXPECT_EQ(lim_bind_tavo(n, &a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS) << n;
  delete h;
}

TEST_F(ColourTest, FileRoundTrip) {
  auto *h = new Colours, *b = new Colours;
  for (bool some : {false, true}) {
    SCOPED_TRACE(some ? "some colours" : "defaults");
    if (some) {
      some_colours(&h->c);
      h->c.colormap.special.centroid = {0, 0, 0};  // black: not written, read back as the default black
    } else {
      defaults(&h->c);
    }
    ASSERT_EQ(lim_writeFile(nullptr, "colours.conf", "color_setup", &h->c, lim_bind_tavo), TAL_SUCCESS);
    std::string first = file_text(config_path("colours.conf"));
    // Clearing the target shows that the reader itself supplies the defaults for keys the trimmed
    // file lacks; otherwise unnamed sets would stay zero and the memcmp would fail.
    memset(&b->c, 0, sizeof b->c);
    ASSERT_EQ(lim_readFile(nullptr, "colours.conf", "color_setup", &b->c, lim_bind_tavo), TAL_SUCCESS);
    EXPECT_EQ(memcmp(&h->c, &b->c, sizeof b->c), 0);
    // Writing the record just read must reproduce the file text exactly, so a read and write cycle
    // adds and drops nothing.
    ASSERT_EQ(lim_writeFile(nullptr, "colours.conf", "color_setup", &b->c, lim_bind_tavo), TAL_SUCCESS);
    EXPECT_EQ(file_text(config_path("colours.conf")), first);
  }
  delete h;
  delete b;
}

} // namespace
