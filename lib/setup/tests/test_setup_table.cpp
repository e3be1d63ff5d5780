// The descriptor interpreter over the test family: images, round trips,
// trimmed modes, counted arrays, guards, selected members, older keys,
// strict and selective reads, truncation, check and repair reports.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "setup_testdesc.h"
#include "setup_testutil.h"

using namespace setuptest;
using namespace testdesc;

t_all zeroed() { return test_zeroed(); }
t_all defaults() { return test_defaults(); }
t_all every_form() { return test_every_form(); }

namespace {

// The status check is an EXPECT, so a failed write still returns the text captured so far, and the
// caller's own checks then show it. The mode chooses the form: LIM_MODE_WRITE gives the trimmed
// text, LIM_MODE_COMPARE writes members whatever their guards and counts say.
std::string write(t_all &a, int mode = LIM_MODE_WRITE) {
  return capture([&](FILE *f) { EXPECT_EQ(lim_bind_test("t_all", &a, mode, f), TAL_SUCCESS); });
}

// The type behind the input pointer depends on the mode: LIM_MODE_MEMORY takes a lim_memStream
// with address and length, the other modes used here take a FILE. Passing one for the other would
// compile, as the parameter accepts both, so the choice is kept in this one place.
tal_status read_text(t_all &a, const std::string &text, int mode = LIM_MODE_READ) {
  if (mode == LIM_MODE_MEMORY) {
    lim_memStream m{text.data(), static_cast<int32_t>(text.size())};
    return lim_bind_test("t_all", &a, mode, &m);
  }
  TextStream s(text);
  return lim_bind_test("t_all", &a, mode, s.f);
}

// Matches a whole line: it must end in a line end and begin at the start of the text or after one.
// "t_all.i8 = 5" is therefore not found in "t_all.i8 = 50", nor behind a longer prefix.
bool has_line(const std::string &text, const std::string &line) {
  return text.find(line + "\n") != std::string::npos &&
         (text.rfind(line + "\n", 0) == 0 || text.find("\n" + line + "\n") != std::string::npos);
}
// The " = " belongs to the match, so asking for t_all.fOld is not answered by a line for
// t_all.fOldName.
bool has_key(const std::string &text, const std::string &key) {
  return text.rfind(key + " = ", 0) == 0 || text.find("\n" + key + " = ") != std::string::npos;
}

// Widens to double, which holds every 8, 16 and 32 bit integer and every float exactly, so results
// can be compared with ==. LIM_CHAR has no number and gives 0; the caller passes number fields
// only.
double load(const void *p, lim_type t) {
  switch (t) {
  case LIM_I8: return *static_cast<const int8_t *>(p);
  case LIM_U8: return *static_cast<const uint8_t *>(p);
  case LIM_I16: return *static_cast<const int16_t *>(p);
  case LIM_U16: return *static_cast<const uint16_t *>(p);
  case LIM_I32: return *static_cast<const int32_t *>(p);
  case LIM_U32: return *static_cast<const uint32_t *>(p);
  case LIM_F32: return *static_cast<const float *>(p);
  case LIM_F64: return *static_cast<const double *>(p);
  case LIM_CHAR: break;
  }
  return 0;
}
// The table keeps its limits as double. A float field holds the nearest float, and 0.15 as a float
// is not 0.15 as a double, so the expected value must be rounded the same way before an exact
// comparison.
double as_type(double v, lim_type t) { return t == LIM_F32 ? static_cast<float>(v) : v; }

TEST(SetupTable, ImagesMatchTheTable) {
  for (int mode : {int(LIM_MODE_MIN), int(LIM_MODE_MAX), int(LIM_MODE_DEFAULT)}) {
    t_all a = zeroed();
    // A known filling shows whether an image writes the string: the last check in the loop looks
    // for a 'Q' that is still there.
    memset(a.sText, 'Q', sizeof a.sText);
    ASSERT_EQ(lim_bind_test("t_all", &a, mode, nullptr), TAL_SUCCESS);
    // This walks the top level of the table only; nested records have another kind and are sampled
    // by hand after the loop.
    for (int k = 0; k < all_t.nfields; k++) {
      const lim_field &f = all_t.fields[k];
      if (f.kind != LIM_K_NUM) continue;
      double want = as_type(mode == LIM_MODE_MIN ? f.min : mode == LIM_MODE_MAX ? f.max : f.def, f.type);
      // Indexes run from f.first, but the address is offset + i * stride with the full index, so
      // offset is that of element 0 even when the first element visited is a later one.
      for (int i = f.first; i < f.first + f.count; i++)
        for (int j = 0; j < f.n2; j++)
          EXPECT_EQ(load(reinterpret_cast<char *>(&a) + f.offset + i * f.stride + j * f.size, f.type), want)
              << f.name << "[" << i << "][" << j << "] mode " << mode;
    }
    // Nested records and every element, counted or not.
    double iv = mode == LIM_MODE_MIN ? -100 : mode == LIM_MODE_MAX ? 100 : 5;
    EXPECT_EQ(a.inner.iVal, iv);
    // The record came in zeroed, with a count of 0, and still the last list element is filled:
    // images do not look at counts.
    EXPECT_EQ(a.list[3].iVal, iv);
    EXPECT_EQ(a.iPeriods[4], mode == LIM_MODE_MIN ? 1 : mode == LIM_MODE_MAX ? 100000 : 1000);
    if (mode == LIM_MODE_DEFAULT) EXPECT_EQ(std::string(a.sText), "hello");
    else EXPECT_EQ(a.sText[19], 'Q');  // strings untouched by the min and max images
  }
  t_all d = defaults();
  // The two elements of one array have different defaults. The constants are floats because 0.15
  // has no exact form and the double would not compare equal.
  EXPECT_EQ(d.fPair[0], 0.15f);
  EXPECT_EQ(d.fPair[1], 1.0f);
  EXPECT_EQ(d.dev[1].dsi.print.iWidth, 640);
  EXPECT_EQ(std::string(d.sList[2]), "x");
}

TEST(SetupTable, RoundTripIsByteIdentical) {
  for (bool forms : {false, true}) {
    t_all a = forms ? every_form() : defaults();
    for (int mode : {int(LIM_MODE_WRITE), int(LIM_MODE_COMPARE)}) {
      std::string text1 = write(a, mode);
      // The target starts from the default image because a trimmed text leaves members out and a
      // read keeps whatever the input does not name. Without it the missing lines would show up as
      // differences.
      t_all b = zeroed();
      ASSERT_EQ(lim_bind_test("t_all", &b, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
      ASSERT_EQ(read_text(b, text1), TAL_SUCCESS);
      // memcmp takes in padding and the bytes behind the end of a string, so this is stricter than
      // comparing members: the reader must also leave the same string tails.
      EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << forms << " " << mode << "\n" << text1;
      EXPECT_EQ(write(b, mode), text1);
      // Memory read = stream read.
      t_all c = zeroed();
      ASSERT_EQ(lim_bind_test("t_all", &c, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
      ASSERT_EQ(read_text(c, text1, LIM_MODE_MEMORY), TAL_SUCCESS);
      EXPECT_EQ(memcmp(&b, &c, sizeof b), 0);
    }
  }
}

TEST(SetupTable, WrittenForms) {
  t_all a = every_form();
  std::string w = write(a);
  // Numbers carry ten significant digits, enough to tell floats apart: the float nearest to -0.333
  // shows as -0.3330000043 and reads back as the same float.
  EXPECT_TRUE(has_line(w, "t_all.f32 = -0.3330000043"));
  // The largest 32 bit value must come out unsigned, not as -1.
  EXPECT_TRUE(has_line(w, "t_all.u32 = 4294967295"));
  EXPECT_TRUE(has_line(w, "t_all.iGrid[1][2] = 12"));
  // A tab becomes a three digit octal escape, quotes and backslashes get a backslash in front, and
  // the byte above 127 is written as \351.
  EXPECT_TRUE(has_line(w, "t_all.sText = \"t\\011b \\\"q\\\" \\\\ \\351 full1234\""));
  EXPECT_TRUE(has_line(w, "t_all.sList[1] = \"123456\""));
  EXPECT_TRUE(has_line(w, "t_all.sWebPass = \"web\\\\pw\""));
  // Scrambled text opens with the mark \177, which tells the reader to unscramble; the next check
  // makes sure the plain text does not appear elsewhere in the output.
  EXPECT_TRUE(w.find("t_all.sPass = \"\\177") != std::string::npos);
  EXPECT_EQ(w.find("Pa$$"), std::string::npos);
  // Here dev[0] writes its net member, while dev[1] writes print further down: each array element
  // is resolved with its own selector.
  EXPECT_TRUE(has_line(w, "t_all.dev[0].dsi.net.iHeight = 300"));
  EXPECT_TRUE(has_line(w, "t_all.panel.opt.b.iVal = -7"));
  EXPECT_TRUE(has_line(w, "t_all.hk.y.sName = \"hy\""));
  // Visiting order, not memory order: i16 before i8, height before width.
  EXPECT_LT(w.find("t_all.i16 = "), w.find("t_all.i8 = "));
  EXPECT_LT(w.find("t_all.dev[1].dsi.print.iHeight"), w.find("t_all.dev[1].dsi.print.iWidth"));
}

TEST(SetupTable, TrimmedModesAndComments) {
  t_all a = defaults();
  std::string w6 = write(a, LIM_MODE_WRITE), w7 = write(a, LIM_MODE_COMPARE);
  // These totals depend on the whole test table: a member added to it, or a changed default that
  // opens or closes a guard, moves them and they must be adjusted.
  EXPECT_EQ(count_lines(w7), 80);
  EXPECT_EQ(count_lines(w6), 57);
  EXPECT_TRUE(w6.find("\n# Texts\n#\n") != std::string::npos);
  EXPECT_TRUE(has_line(w6, "#    left    right"));
  EXPECT_EQ(w7.find('#'), std::string::npos);
  // Guard on a switch: fSwitched only while lSwitch is set.
  EXPECT_FALSE(has_key(w6, "t_all.fSwitched"));
  // The full form ignores the guard, so the same member does appear there.
  EXPECT_TRUE(has_key(w7, "t_all.fSwitched"));
  // A colour of three zeros is skipped whole; (0, 0, 1) is written.
  EXPECT_EQ(w6.find("t_all.grid["), std::string::npos);
  // One part that is not zero brings out the whole colour, its zero r included, while grid[0][0]
  // stays out: the decision is made for each element.
  a.grid[0][1].b = 1;
  w6 = write(a);
  EXPECT_TRUE(has_line(w6, "t_all.grid[0][1].r = 0"));
  EXPECT_TRUE(has_line(w6, "t_all.grid[0][1].b = 1"));
  EXPECT_FALSE(has_key(w6, "t_all.grid[0][0].r"));
  // A name that begins with a blank: only the name is visited.
  strcpy(a.inner.sName, " off");
  // 500 lies outside the -100 to 100 of iVal, so the check further down would report it if it went
  // there. Its empty output proves that the blank in the name stops the visit, and the full form
  // still writes the 500.
  a.inner.iVal = 500;
  w6 = write(a);
  EXPECT_TRUE(has_key(w6, "t_all.inner.sName"));
  EXPECT_FALSE(has_key(w6, "t_all.inner.iVal"));
  EXPECT_EQ(capture([&](FILE *f) { EXPECT_EQ(lim_bind_test("t_inner", &a.inner, LIM_MODE_CHECK, f), TAL_SUCCESS); }), "");
  EXPECT_TRUE(has_line(write(a, LIM_MODE_COMPARE), "t_all.inner.iVal = 500"));
}

TEST(SetupTable, CountedArrays) {
  struct Case { int32_t n; int lists; };
  // The expected number of elements is the count limited to 0..4, the length of list: -1 gives
  // none and 9 gives four, so a wild count never leads past the array.
  const Case cases[] = {{-1, 0}, {0, 0}, {3, 3}, {4, 4}, {9, 4}};
  for (const Case &c : cases) {
    t_all a = defaults();
    a.nList = c.n;
    a.nPeriods = c.n;
    std::string w = write(a);
    for (int i = 0; i < 4; i++) {
      std::string k = "t_all.list[" + std::to_string(i) + "].iVal";
      EXPECT_EQ(has_key(w, k), i < c.lists) << c.n << " " << k;
    }
    EXPECT_EQ(has_key(w, "t_all.iPeriods[0]"), c.n > 0);
    // The full form writes each element whatever the count says, hence the same 80 lines for all
    // five cases.
    EXPECT_EQ(count_lines(write(a, LIM_MODE_COMPARE)), 80);
  }
  // The count is taken after its own repair: 9 becomes 2, then two elements.
  t_all a = defaults();
  a.nList = 9;
  a.list[1].iVal = 500;
  a.list[3].iVal = 500;
  std::string r = capture([&](FILE *f) { EXPECT_EQ(lim_bind_test("t_all", &a, LIM_MODE_REPAIR, f), TAL_SUCCESS); });
  EXPECT_EQ(r, "t_all.nList changed from 9 to 2\nt_all.list[1].iVal changed from 500 to 5\n");
  // Element 3 lies past the repaired count of 2, so its bad value is neither reported nor changed.
  // Had the 9 merely been limited to 4, this element would have been repaired too.
  EXPECT_EQ(a.list[3].iVal, 500);
}

TEST(SetupTable, SelectedMembers) {
  // A read selects the member of the type that the same input sets.
  t_all a = defaults();
  // The last line names print, which iType 7 does not select. A plain read passes over it without
  // an error and the net values stand.
  ASSERT_EQ(read_text(a, "t_all.dev[1].iType = 7\nt_all.dev[1].dsi.net.iFormat = 4\n"
                         "t_all.dev[1].dsi.net.iHeight = 100\nt_all.dev[1].dsi.print.iWidth = 5\n"),
            TAL_SUCCESS);
  EXPECT_EQ(a.dev[1].iType, 7);
  EXPECT_EQ(a.dev[1].dsi.net.iFormat, 4);
  EXPECT_EQ(a.dev[1].dsi.net.iHeight, 100u);

  // Defaults fill the member that the selector held on entry.
  t_dev d;
  memset(&d, 0, sizeof d);
  ASSERT_EQ(lim_bind_test("t_dev", &d, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  EXPECT_EQ(d.iType, 2);
  // The selector was 0 on entry, so print was not filled although iType is 2 by now. Only the
  // second call enters with 2 and sets the width to 640: a blank record needs two passes.
  EXPECT_EQ(d.dsi.print.iWidth, 0);
  ASSERT_EQ(lim_bind_test("t_dev", &d, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  EXPECT_EQ(d.dsi.print.iWidth, 640);

  // Groups whose limits depend on a code.
  struct Case { int32_t format; bool sized; uint32_t h, w; };
  // Code 4 has limits of its own, 3 and 7 share a group, and 5 belongs to no group: height and
  // width then keep the zeros from memset and are not written either.
  const Case cases[] = {{4, true, 160, 128}, {3, true, 480, 640}, {7, true, 480, 640}, {5, false, 0, 0}};
  for (const Case &c : cases) {
    t_net n;
    memset(&n, 0, sizeof n);
    n.iFormat = c.format;
    ASSERT_EQ(lim_bind_test("t_net", &n, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
    EXPECT_EQ(n.iHeight, c.h);
    EXPECT_EQ(n.iWidth, c.w);
    // The default image also sets iFormat, so the code under test is put back before the write.
    n.iFormat = c.format;
    std::string w = capture([&](FILE *f) { lim_bind_test("t_net", &n, LIM_MODE_COMPARE, f); });
    EXPECT_EQ(has_key(w, "t_net.iHeight"), c.sized);
  }

  // Repair decides with the repaired selector; check with the value on entry.
  memset(&d, 0, sizeof d);
  d.iType = 99;
  d.dsi.print.iWidth = 5000;
  std::string r = capture([&](FILE *f) { lim_bind_test("t_dev", &d, LIM_MODE_REPAIR, f); });
  // 99 is repaired to 2 first, and 2 selects print; only then are height and width looked at.
  // Using the 99 would have left both unrepaired.
  EXPECT_EQ(r, "t_dev.iType changed from 99 to 2\nt_dev.dsi.print.iHeight changed from 0 to 480\n"
               "t_dev.dsi.print.iWidth changed from 5000 to 640\n");
  // Now the selector is 7 on entry, so the check goes to net and must not say a word about print.
  d.iType = 7;
  d.dsi.net.iFormat = 1;
  r = capture([&](FILE *f) { lim_bind_test("t_dev", &d, LIM_MODE_CHECK, f); });
  EXPECT_EQ(r.find("t_dev.dsi.print"), std::string::npos);

  // Text selectors ignore case; an unknown text visits nothing and is no error.
  t_panel p;
  memset(&p, 0, sizeof p);
  strcpy(p.sKind, "BETA");
  EXPECT_TRUE(has_key(capture([&](FILE *f) { lim_bind_test("t_panel", &p, LIM_MODE_COMPARE, f); }), "t_panel.opt.b.iVal"));
  strcpy(p.sKind, "gamma");
  std::string w;
  w = capture([&](FILE *f) { EXPECT_EQ(lim_bind_test("t_panel", &p, LIM_MODE_COMPARE, f), TAL_SUCCESS); });
  // Just the selector's own line remains, since no member of opt matches the text.
  EXPECT_EQ(w, "t_panel.sKind = \"gamma\"\n");

  // Hook selector, live value: bit 1 wins over bit 0.
  a = defaults();
  // 3 has both bits set and leads to y; 1 has bit 0 alone and leads to x.
  a.uSel = 3;
  EXPECT_TRUE(has_key(write(a, LIM_MODE_COMPARE), "t_all.hk.y.iVal"));
  a.uSel = 1;
  EXPECT_TRUE(has_key(write(a, LIM_MODE_COMPARE), "t_all.hk.x.iWidth"));
}

TEST(SetupTable, OlderKeys) {
  t_all a = defaults();
  ASSERT_EQ(read_text(a, "t_all.fOldName = 40\n"), TAL_SUCCESS);
  EXPECT_EQ(a.fOld, 40);
  std::string w = write(a, LIM_MODE_COMPARE);
  EXPECT_TRUE(has_line(w, "t_all.fOld = 40"));
  EXPECT_FALSE(has_key(w, "t_all.fOldName"));
  // Two rules meet here. An older key overrides the current key of the same batch, so 50 loses.
  // Among older keys the order of lookup counts, not the order of the lines: fOldName stands last
  // in the input, yet the 45 of fOldToo stays.
  ASSERT_EQ(read_text(a, "t_all.fOld = 50\nt_all.fOldToo = 45\nt_all.fOldName = 41\n"), TAL_SUCCESS);
  EXPECT_EQ(a.fOld, 45);  // the last older key looked up stays
  // One older key without an index fills every element of iMulti. The strict read succeeds, so
  // older keys count as known and are not reported as unused.
  ASSERT_EQ(read_text(a, "t_all.iMultiOld = 7\nt_all.sTextOld = \"old\"\n", LIM_MODE_STRICT), TAL_SUCCESS);
  EXPECT_EQ(a.iMulti[0], 7);
  EXPECT_EQ(a.iMulti[2], 7);
  EXPECT_EQ(std::string(a.sText), "old");
  // Strict: an older key out of its own range leaves the field and fails.
  tal_status st = read_text(a, "t_all.fOldName = 80\n", LIM_MODE_STRICT);
  EXPECT_EQ(tal_status_code(st), LIM_OUT_OF_RANGE);
  EXPECT_EQ(arg_text(st), "t_all.fOldName");
  EXPECT_EQ(a.fOld, 45);
  st = read_text(a, "t_all.iMultiOld = 500\n", LIM_MODE_STRICT);  // 500 fits iMulti, not the older key
  EXPECT_EQ(tal_status_code(st), LIM_OUT_OF_RANGE);
  EXPECT_EQ(a.iMulti[1], 7);
}

TEST(SetupTable, LaterBatchWins) {
  std::string text = "t_all.i32 = 1\nt_all.fOldName = 40\n";
  // Two entries and 148 fillers make 150, exactly one full batch, so the last two lines are read
  // in a second one. Within a single batch the older key's 40 would override the 50; across
  // batches the later text wins.
  for (int k = 0; k < 148; k++) text += "other.k" + std::to_string(k) + " = 0\n";
  text += "t_all.i32 = 2\nt_all.fOld = 50\n";
  t_all a = defaults();
  ASSERT_EQ(read_text(a, text), TAL_SUCCESS);
  EXPECT_EQ(a.i32, 2);
  EXPECT_EQ(a.fOld, 50);
}

TEST(SetupTable, StrictAndSelectiveReads) {
  // The report list is shared by the tests, so it is emptied before the hook goes in, and the hook
  // is taken out again below before the remaining reads.
  g_reports.clear();
  tal_set_report_hook(capture_report);
  t_all a = defaults();
  // The unknown key stands between two good ones to show that a strict read does not stop at it:
  // both neighbours are stored, and the error comes back afterwards.
  tal_status st = read_text(a, "t_all.i8 = 5\nt_all.unknown = 1\nt_all.u8 = 7\n", LIM_MODE_STRICT);
  EXPECT_EQ(tal_status_code(st), LIM_UNUSED_KEY);
  EXPECT_EQ(arg_text(st), "t_all.unknown");
  EXPECT_EQ(a.i8, 5);
  EXPECT_EQ(a.u8, 7);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], std::to_string(LIM_UNUSED_KEY) + ":t_all.unknown");
  tal_set_report_hook(nullptr);

  t_all before = a;
  // A line that begins with a blank is a comment just like one with a #, so this input has no
  // entries. Strict and selective reads refuse that, while a plain read takes it as success and
  // changes nothing.
  EXPECT_EQ(read_text(a, "# only\n  comments\n", LIM_MODE_STRICT), LIM_NO_ENTRIES);
  EXPECT_EQ(read_text(a, "", LIM_MODE_SELECTIVE), LIM_NO_ENTRIES);
  EXPECT_EQ(read_text(a, "# only\n  comments\n", LIM_MODE_READ), TAL_SUCCESS);
  EXPECT_EQ(memcmp(&a, &before, sizeof a), 0);

  ASSERT_EQ(read_text(a, "t_all.iSel = 4\nt_all.fSel = 1\n", LIM_MODE_SELECTIVE), TAL_SUCCESS);
  EXPECT_EQ(a.iSel, 4);
  // The refused i8 stands in the middle: the members before and after it are stored all the same,
  // so an error status does not mean that the record is unchanged.
  st = read_text(a, "t_all.iSel = 3\nt_all.i8 = 9\nt_all.fSel = 2\n", LIM_MODE_SELECTIVE);
  EXPECT_EQ(tal_status_code(st), LIM_NOT_SELECTIVE);
  EXPECT_EQ(arg_text(st), "t_all.i8");
  EXPECT_EQ(a.i8, 5);
  EXPECT_EQ(a.iSel, 3);
  EXPECT_EQ(a.fSel, 2);
}

TEST(SetupTable, TruncationAndRanges) {
  struct Case { const char *line; int mode; double want; tal_status code; };
  // A want equal to the default means the field was left alone: 200 for u8, -5 for i8, -300 for
  // i16, 60000 for u16, 4000000000 for u32, -123456 for i32. The cut toward zero comes before the
  // limit, so 255.9 fits u8 and 256 does not. For floats 3.4028235e38 still rounds to FLT_MAX,
  // while 3.40282357e38 lies just past the halfway point and would round to infinity.
  const Case cases[] = {
      {"t_all.i32 = 2.9", LIM_MODE_READ, 2, TAL_SUCCESS},
      {"t_all.i32 = -2.9", LIM_MODE_READ, -2, TAL_SUCCESS},
      // A number that the field's type cannot hold, once cut toward zero,
      // is no number for it: the field keeps its value, as for letters.
      {"t_all.u8 = 300", LIM_MODE_READ, 200, LIM_BAD_VALUE},
      {"t_all.u8 = 300", LIM_MODE_STRICT, 200, LIM_OUT_OF_RANGE},
      {"t_all.u8 = 255.9", LIM_MODE_READ, 255, TAL_SUCCESS},
      {"t_all.u8 = -0.9", LIM_MODE_READ, 0, TAL_SUCCESS},
      {"t_all.u8 = -1", LIM_MODE_READ, 200, LIM_BAD_VALUE},
      {"t_all.u8 = 256", LIM_MODE_READ, 200, LIM_BAD_VALUE},
      {"t_all.i8 = 300", LIM_MODE_READ, -5, LIM_BAD_VALUE},
      {"t_all.i8 = -128.7", LIM_MODE_READ, -128, TAL_SUCCESS},
      {"t_all.i8 = 127", LIM_MODE_READ, 127, TAL_SUCCESS},
      {"t_all.i8 = -129", LIM_MODE_READ, -5, LIM_BAD_VALUE},
      {"t_all.u16 = 65535", LIM_MODE_READ, 65535, TAL_SUCCESS},
      {"t_all.u16 = 70000", LIM_MODE_READ, 60000, LIM_BAD_VALUE},
      {"t_all.u16 = 65536", LIM_MODE_READ, 60000, LIM_BAD_VALUE},
      {"t_all.u32 = -1", LIM_MODE_READ, 4000000000.0, LIM_BAD_VALUE},
      {"t_all.u32 = 4294967295.5", LIM_MODE_READ, 4294967295.0, TAL_SUCCESS},
      {"t_all.u32 = 4294967296", LIM_MODE_READ, 4000000000.0, LIM_BAD_VALUE},
      {"t_all.u32 = 9223372036854775808", LIM_MODE_READ, 4000000000.0, LIM_BAD_VALUE},
      {"t_all.i16 = 40000", LIM_MODE_READ, -300, LIM_BAD_VALUE},
      {"t_all.i16 = -32768", LIM_MODE_READ, -32768, TAL_SUCCESS},
      {"t_all.i16 = 32767", LIM_MODE_READ, 32767, TAL_SUCCESS},
      {"t_all.i16 = 1e300", LIM_MODE_READ, -300, LIM_BAD_VALUE},
      {"t_all.i32 = 2147483647.9", LIM_MODE_READ, 2147483647, TAL_SUCCESS},
      {"t_all.i32 = -2147483648", LIM_MODE_READ, -2147483648.0, TAL_SUCCESS},
      {"t_all.i32 = -2147483649", LIM_MODE_READ, -123456, LIM_BAD_VALUE},
      {"t_all.i32 = 1e20", LIM_MODE_READ, -123456, LIM_BAD_VALUE},
      {"t_all.i32 = nan", LIM_MODE_READ, -123456, LIM_BAD_VALUE},
      {"t_all.i32 = -inf", LIM_MODE_READ, -123456, LIM_BAD_VALUE},
      {"t_all.f32 = 0.1", LIM_MODE_READ, 0.1f, TAL_SUCCESS},
      {"t_all.f32 = 1e20", LIM_MODE_READ, 1e20f, TAL_SUCCESS},
      {"t_all.f32 = 1e40", LIM_MODE_READ, 0.1f, LIM_BAD_VALUE},
      {"t_all.f32 = 3.4028235e38", LIM_MODE_READ, FLT_MAX, TAL_SUCCESS},
      {"t_all.f32 = -3.4028235e38", LIM_MODE_READ, -FLT_MAX, TAL_SUCCESS},
      {"t_all.f32 = 3.40282357e38", LIM_MODE_READ, 0.1f, LIM_BAD_VALUE},
      {"t_all.f32 = nan", LIM_MODE_READ, 0.1f, LIM_BAD_VALUE},
      {"t_all.f32 = nan", LIM_MODE_STRICT, 0.1f, LIM_BAD_VALUE},
      {"t_all.f32 = -nan(1)", LIM_MODE_READ, 0.1f, LIM_BAD_VALUE},
      {"t_all.f32 = infinity", LIM_MODE_READ, 0.1f, LIM_BAD_VALUE},
      {"t_all.f64 = inf", LIM_MODE_READ, 2.5, LIM_BAD_VALUE},
      {"t_all.f64 = 1e308", LIM_MODE_READ, 1e308, TAL_SUCCESS},
      {"t_all.i8 = words", LIM_MODE_READ, -5, LIM_BAD_VALUE},
  };
  for (const Case &c : cases) {
    t_all a = defaults();
    tal_status st = read_text(a, std::string(c.line) + "\n", c.mode);
    EXPECT_EQ(tal_status_code(st), c.code) << c.line;
    // Cuts the member name out of the line: "t_all." is six characters, and the first blank ends
    // the name. In "t_all.u8 = 300" the blank is at 8, which leaves two characters, "u8".
    std::string key = std::string(c.line).substr(6, std::string(c.line).find(' ') - 6);
    // The last branch is a double, so the whole chain is a double and no integer value is changed
    // on the way. A name not listed falls through to f64.
    double got = key == "i32" ? a.i32 : key == "u8" ? a.u8 : key == "i8" ? a.i8 : key == "u16" ? a.u16
               : key == "u32" ? a.u32 : key == "i16" ? a.i16 : key == "f32" ? a.f32 : a.f64;
    EXPECT_EQ(got, c.want) << c.line;
  }
  // The status names the value as the input holds it.
  t_all a = defaults();
  // The blank before the line end is part of the value and shows up in the status; the line end is
  // not.
  tal_status st = read_text(a, "t_all.u16 = 65536 \n");
  EXPECT_EQ(tal_status_code(st), LIM_BAD_VALUE);
  EXPECT_EQ(arg_text(st), "65536 ");
}

TEST(SetupTable, CheckAndRepairReports) {
  t_all a = defaults();
  a.i8 = 120;
  // Six bytes: the five characters and the closing NUL. The octal escape ends after three digits,
  // so the c behind it is a letter of its own.
  memcpy(a.sText, "ab\001cd", 6);
  a.lSwitch = 7;
  // The guard looks for a switch that is not zero, so the invalid 7 opens it and fSwitched is
  // checked as well.
  a.fSwitched = 11;
  strcpy(a.sWebPass, "hush\n");
  tal_status st = TAL_SUCCESS;
  std::string r = capture([&](FILE *f) { st = lim_bind_test("t_all", &a, LIM_MODE_CHECK, f); });
  EXPECT_EQ(r, "t_all.i8 = 120  (range -100 to 100)\n"
               "t_all.sText = 'ab'...\n"
               "t_all.sWebPass = '********'...\n"
               "t_all.lSwitch = 7  (range 0 to 1)\n"
               "t_all.fSwitched = 11  (range 0 to 10)\n");
  EXPECT_EQ(tal_status_code(st), LIM_OUT_OF_RANGE);
  // Several numbers are out of range, but a status has room for one key: the last one found is
  // kept. The report lists them all.
  EXPECT_EQ(arg_text(st), "t_all.fSwitched");
  r = capture([&](FILE *f) { st = lim_bind_test("t_all", &a, LIM_MODE_REPAIR, f); });
  // Most bad numbers go back to their default, but a 0 to 1 field given a 7 becomes 1. That keeps
  // the switch on, so fSwitched behind it is still visited and repaired to 1.5.
  EXPECT_EQ(r, "t_all.i8 changed from 120 to -5\n"
               "t_all.sText = 'ab'...\n"
               "t_all.sWebPass = '********'...\n"
               "t_all.lSwitch changed from 7 to 1\n"
               "t_all.fSwitched changed from 11 to 1.5\n");
  EXPECT_EQ(st, TAL_SUCCESS);
  // Repair cuts a string at its first control character; the text behind it is dropped, not joined
  // on.
  EXPECT_EQ(std::string(a.sText), "ab");
  EXPECT_EQ(std::string(a.sWebPass), "hush");
  // A second check finds nothing, which shows that repaired values satisfy the same rules that
  // reported them.
  EXPECT_EQ(capture([&](FILE *f) { st = lim_bind_test("t_all", &a, LIM_MODE_CHECK, f); }), "");
  EXPECT_EQ(st, TAL_SUCCESS);
}

TEST(SetupTable, RefusedNamesAndModes) {
  t_all a = defaults(), before = a;
  tal_status st = lim_bind_test("nope", &a, LIM_MODE_DEFAULT, nullptr);
  EXPECT_EQ(tal_status_code(st), LIM_BAD_STRUCT);
  EXPECT_EQ(arg_text(st), "nope");
  for (int mode : {5, 12, -1}) {
    st = lim_bind_test("t_all", &a, mode, nullptr);
    EXPECT_EQ(tal_status_code(st), LIM_BAD_MODE);
    EXPECT_EQ(arg_text(st), std::to_string(mode));
  }
  // Refusal comes before any write to the record, so it must still match its copy byte for byte.
  EXPECT_EQ(memcmp(&a, &before, sizeof a), 0);
  // Nested structures answer by name too, with their name as prefix.
  EXPECT_EQ(capture([&](FILE *f) { lim_bind_test("t_print", &a.dev[1].dsi.print, LIM_MODE_COMPARE, f); }),
            "t_print.iHeight = 480\nt_print.iWidth = 640\n");
}

// Input made of key pieces, quotes, escapes, digits and line ends, cut
// anywhere: every read mode takes it without reading out of bounds.
TEST(SetupTable, ArbitraryInputIsTakenSafely) {
  const char *pieces[] = {"t_all.sText", "t_all.sPass", "t_all.i8", "t_all.dev[0].iType", "t_all.f32", " = ",
                          "=", "\"", "\\", "\\1", "\\17", "\\177", "\\q", "7", "-2.5e3", "\n", "\t",
                          "#", "nan", "t_all.panel.sKind", "beta", "t_all.nList", "t_all.fOldName", "\377", " "};
  // A fixed seed makes the same 300 texts in every run, so a failure can be repeated.
  uint32_t seed = 12345;
  // The product wraps at 32 bits, which is well defined for unsigned numbers. Only bits 16 to 30
  // are used, because the low bits of such a generator repeat after short periods.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 300; round++) {
    std::string text;
    int n = static_cast<int>(next() % 60);
    for (int k = 0; k < n; k++) text += pieces[next() % (sizeof pieces / sizeof *pieces)];
    // The cut may fall inside a key, a number or an escape. The + 1 allows the full length and
    // keeps the divisor from being 0 when no piece was drawn.
    text.resize(next() % (text.size() + 1));
    for (int mode : {int(LIM_MODE_READ), int(LIM_MODE_STRICT), int(LIM_MODE_SELECTIVE), int(LIM_MODE_MEMORY)}) {
      t_all a = defaults();
      tal_status st = read_text(a, text, mode);
      // An error is a fair answer to such input, so the status is only required not to be 0;
      // success is not 0 either.
      EXPECT_NE(st, 0);
      std::string w = write(a, LIM_MODE_COMPARE);
      t_all b = defaults();
      // Whatever was stored writes and reads back unchanged.
      ASSERT_EQ(read_text(b, w), TAL_SUCCESS);
      // The full form names the selectors and the members they select, so the comparison covers
      // what the garbage managed to store, read over a fresh default record.
      EXPECT_EQ(write(b, LIM_MODE_COMPARE), w);
    }
  }
}

} // namespace
