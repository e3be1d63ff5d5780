// A small family of test structures whose tables use every entry kind and
// every value form of the engine: all number types, arrays with one and two
// indices, elements with limits of their own, strings, string arrays,
// passwords (scrambled and plain), nested records, counted arrays, guards,
// members chosen by number, by text and by a hook, inline groups, older keys
// and comment lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tal/setup_table.h"

// Supplies the engine tests with sample records, the lim_field tables that describe them, and
// functions that fill them. Small tables come first because larger ones refer to them by address,
// ending in all_t for t_all. A call to lim_bind_test goes through lim_runDescriptor, which is
// handed lim_desc_test, and that passes the family of named tables to lim_desc_table. The record
// builders stack: test_zeroed clears the bytes, test_defaults runs default passes over them, and
// test_every_form then overwrites members with chosen values. A selector or count has to agree
// with the member or elements it governs.
struct t_inner {
  char sName[10];
  uint8_t lOn;
  int16_t iVal;
};

struct t_color {
  uint8_t r, g, b;
};

struct t_print {
  int16_t iWidth;
  int16_t iHeight;
};

struct t_net {
  int32_t iFormat;
  uint32_t iHeight;
  uint32_t iWidth;
  char sUser[16];
  char sPassword[16];
};

// iType tells which union member is valid: 2 for print and 7 for net, as listed in dev_c. Change
// it together with the member, since the two share their bytes.
struct t_dev {
  int32_t iType;
  char salias[12];
  union {
    t_print print;
    t_net net;
  } dsi;
};

struct t_panel {
  char sKind[8];
  union {
    t_print a;
    t_inner b;
  } opt;
};

struct t_all {
  char sVersion[8];
  int8_t i8;
  uint8_t u8;
  int16_t i16;
  uint16_t u16;
  int32_t i32;
  uint32_t u32;
  float f32;
  double f64;
  float fPair[2];
  int16_t iGrid[2][3];
  char sText[20];
  char sList[3][6];
  char sPass[12];
  char sWebPass[12];
  uint8_t lSwitch;
  float fSwitched;
  float fOld;
  int32_t iMulti[3];
  t_inner inner;
  int32_t nList;
  t_inner list[4];
  t_color grid[2][2];
  int32_t nPeriods;
  int32_t iPeriods[5];
  t_dev dev[2];
  t_panel panel;
  uint8_t uSel;
  union {
    t_print x;
    t_inner y;
    t_color z;
  } hk;
  int32_t iSel;
  float fSel;
};

namespace testdesc {

// sName stands ahead of the guard, so the guard does not cover it; lOn and iVal, the rest of the
// table, depend on the name not being blank.
inline constexpr lim_field inner_f[] = {
    LIM_STR(t_inner, sName, ""),
    lim_guard(LIM_IF_NOT_BLANK, LIM_REF(t_inner, sName), LIM_REST),
    LIM_NUM(t_inner, lOn, 0, 0, 1),
    LIM_NUM(t_inner, iVal, 5, -100, 100),
};
inline constexpr lim_struct inner_t = LIM_TABLE(t_inner, inner_f);

// The guard has an empty reference and a count of 3, so it depends on the three entries after it.
// A colour of 1, 2, 3 counts as set, one of 0, 0, 0 does not.
inline constexpr lim_field color_f[] = {
    lim_guard(LIM_IF_NEXT_SET, {}, LIM_REST, 3),
    LIM_NUM(t_color, r, 0, 0, 255),
    LIM_NUM(t_color, g, 0, 0, 255),
    LIM_NUM(t_color, b, 0, 0, 255),
};
inline constexpr lim_struct color_t = LIM_TABLE(t_color, color_f);

// Height before width: the visiting order differs from the memory order.
inline constexpr lim_field print_f[] = {
    LIM_NUM(t_print, iHeight, 480, 1, 2000),
    LIM_NUM(t_print, iWidth, 640, 1, 2000),
};
inline constexpr lim_struct print_t = LIM_TABLE(t_print, print_f);

// Size groups of a network device: limits that depend on the format.
inline constexpr lim_field net_big_f[] = {
    LIM_NUM(t_net, iHeight, 480, 240, 1100),
    LIM_NUM(t_net, iWidth, 640, 240, 1500),
};
inline constexpr lim_struct net_big_t = lim_table("t_net_big", sizeof(t_net), net_big_f);
inline constexpr lim_field net_small_f[] = {
    LIM_NUM(t_net, iHeight, 160, 16, 320),
    LIM_NUM(t_net, iWidth, 128, 16, 256),
};
inline constexpr lim_struct net_small_t = lim_table("t_net_small", sizeof(t_net), net_small_f);
// Offset 0 lays the chosen table over the t_net itself. Format 3 or 7 allows heights of 240 to
// 1100, format 4 allows 16 to 320; a format without a row, such as the default 1, selects no size
// table.
inline constexpr lim_case net_size_c[] = {
    {3, nullptr, nullptr, 0, &net_big_t},
    {7, nullptr, nullptr, 0, &net_big_t},
    {4, nullptr, nullptr, 0, &net_small_t},
};
inline constexpr lim_field net_f[] = {
    LIM_NUM(t_net, iFormat, 1, 1, 11),
    lim_select(LIM_REF(t_net, iFormat), LIM_SEL_ENTRY, net_size_c),
    LIM_STR(t_net, sUser, "operator"),
    LIM_STR(t_net, sPassword, "", LIM_FLAG_SCRAMBLED | LIM_FLAG_SECRET),
};
inline constexpr lim_struct net_t = LIM_TABLE(t_net, net_f);

inline constexpr lim_case dev_c[] = {
    {2, nullptr, "dsi.print", offsetof(t_dev, dsi.print), &print_t},
    {7, nullptr, "dsi.net", offsetof(t_dev, dsi.net), &net_t},
};
// The range of iType is wider than its cases: 5 passes the limits of 2 to 9 yet has no row in
// dev_c, so no union member goes with it.
inline constexpr lim_field dev_f[] = {
    LIM_NUM(t_dev, iType, 2, 2, 9),
    LIM_STR(t_dev, salias, ""),
    lim_select(LIM_REF(t_dev, iType), LIM_SEL_ENTRY, dev_c),
};
inline constexpr lim_struct dev_t = LIM_TABLE(t_dev, dev_f);

// The text picks the row, so the number is LIM_ANY. The labels are Alpha and Beta while the
// default is ALPHA and test_every_form stores beta, so matching has to ignore case.
inline constexpr lim_case panel_c[] = {
    {LIM_ANY, "Alpha", "opt.a", offsetof(t_panel, opt.a), &print_t},
    {LIM_ANY, "Beta", "opt.b", offsetof(t_panel, opt.b), &inner_t},
};
inline constexpr lim_field panel_f[] = {
    LIM_STR(t_panel, sKind, "ALPHA"),
    lim_select(LIM_REF(t_panel, sKind), LIM_SEL_ENTRY, panel_c),
};
inline constexpr lim_struct panel_t = LIM_TABLE(t_panel, panel_f);

// Hook selector: bit 1 of uSel before bit 0 (as two selector bytes would).
inline int choose_hk(const void *record, int) {
  // The result is an index into hk_c, so those rows and these returns must stay in step. uSel 3
  // has both bits and gives 1 (hk.y), 1 gives 0 (hk.x), and 0 gives 2 (hk.z).
  auto *a = static_cast<const t_all *>(record);
  if (a->uSel & 2) return 1;
  if (a->uSel & 1) return 0;
  return 2;
}
inline constexpr lim_case hk_c[] = {
    {LIM_ANY, nullptr, "hk.x", offsetof(t_all, hk.x), &print_t},
    {LIM_ANY, nullptr, "hk.y", offsetof(t_all, hk.y), &inner_t},
    {LIM_ANY, nullptr, "hk.z", offsetof(t_all, hk.z), &color_t},
};

inline void emit_rows(FILE *out) { fprintf(out, "#%8s %8s\n", "left", "right"); }

// Entry order differs from memory order here too: i16 comes before i8. An alias points at the
// offset of a member that has its own entry, so sTextOld lands in sText, and fOldName and fOldToo
// both land in fOld. The guard on lSwitch has a reach of 1 and covers fSwitched alone. Counts
// stand before the arrays they bound, and their upper limits, 4 for nList and 5 for nPeriods,
// equal the array sizes.
inline constexpr lim_field all_f[] = {
    LIM_STR(t_all, sVersion, "8.09"),
    LIM_NUM(t_all, i16, -300, -32768, 32767),
    LIM_NUM(t_all, i8, -5, -100, 100),
    LIM_NUM(t_all, u8, 200, 0, 255),
    LIM_NUM(t_all, u16, 60000, 0, 65535),
    LIM_NUM(t_all, i32, -123456, -1000000, 1000000),
    LIM_NUM(t_all, u32, 4000000000.0, 0, 4294967295.0),
    LIM_NUM(t_all, f32, 0.1, -1000, 1000),
    LIM_NUM(t_all, f64, 2.5, -1e300, 1e300),
    LIM_NUM_ELEM(t_all, fPair, 0, 0.15, 0, 2),
    LIM_NUM_ELEM(t_all, fPair, 1, 1, 0, 2),
    LIM_NUM(t_all, iGrid, 7, 0, 99),
    lim_comment("\n# Texts\n#\n"),
    LIM_STR(t_all, sText, "hello"),
    LIM_STR(t_all, sList, "x"),
    LIM_STR(t_all, sPass, "", LIM_FLAG_SCRAMBLED | LIM_FLAG_SECRET),
    LIM_STR(t_all, sWebPass, "", LIM_FLAG_SECRET),
    lim_alias_str<decltype(t_all::sText)>("sTextOld", offsetof(t_all, sText)),
    LIM_NUM(t_all, lSwitch, 0, 0, 1),
    lim_guard(LIM_IF_SET, LIM_REF(t_all, lSwitch), 1),
    LIM_NUM(t_all, fSwitched, 1.5, 0, 10),
    LIM_NUM(t_all, fOld, 70, 33.33, 76),
    lim_alias<decltype(t_all::fOld)>("fOldName", offsetof(t_all, fOld), 33.33, 76),
    lim_alias<decltype(t_all::fOld)>("fOldToo", offsetof(t_all, fOld), 33.33, 76),
    LIM_NUM(t_all, iMulti, 1, 0, 1000),
    lim_alias<decltype(t_all::iMulti)>("iMultiOld", offsetof(t_all, iMulti), 0, 100, 3, sizeof(int32_t)),
    LIM_SUB(t_all, inner, inner_t),
    LIM_NUM(t_all, nList, 2, 0, 4),
    lim_counted(LIM_SUB(t_all, list, inner_t), LIM_REF(t_all, nList)),
    LIM_SUB(t_all, grid, color_t),
    LIM_NUM(t_all, nPeriods, 0, 0, 5),
    lim_counted(LIM_NUM(t_all, iPeriods, 1000, 1, 100000), LIM_REF(t_all, nPeriods)),
    lim_comment(nullptr, emit_rows),
    LIM_SUB(t_all, dev, dev_t),
    LIM_SUB(t_all, panel, panel_t),
    LIM_NUM(t_all, uSel, 0, 0, 3),
    lim_select(LIM_REF(t_all, uSel), LIM_SEL_LIVE, hk_c, choose_hk),
    LIM_NUM(t_all, iSel, 1, 0, 5, LIM_FLAG_SELECTIVE),
    LIM_NUM(t_all, fSel, 2, 0, 5, LIM_FLAG_SELECTIVE),
};
inline constexpr lim_struct all_t = LIM_TABLE(t_all, all_f);

inline constexpr const lim_struct *family_s[] = {&all_t, &inner_t, &color_t, &print_t, &net_t, &dev_t, &panel_t};
// The 7 has to match the number of entries in family_s. net_big_t and net_small_t are not in that
// list; they are reached through net_size_c.
inline constexpr lim_family family{family_s, 7};

inline tal_status lim_desc_test(const char *structName, void *object, int mode, const char *prefix, void *io) {
  return lim_desc_table(&family, structName, object, mode, prefix, io);
}

inline tal_status lim_bind_test(const char *structName, void *object, int mode, void *io) {
  return lim_runDescriptor(structName, object, mode, io, lim_desc_test);
}

// memset clears the padding as well, which lets whole records be compared with memcmp.
inline t_all test_zeroed() {
  t_all a;
  memset(&a, 0, sizeof a);
  return a;
}

// Defaults twice: the second pass fills the members that the first pass's
// selector defaults choose.
inline t_all test_defaults() {
  t_all a = test_zeroed();
  lim_bind_test("t_all", &a, LIM_MODE_DEFAULT, nullptr);
  // On the first pass dev[0].iType is still 0, which has no row in dev_c, and becomes 2. This pass
  // then finds 2 and fills dsi.print with height 480 and width 640.
  lim_bind_test("t_all", &a, LIM_MODE_DEFAULT, nullptr);
  return a;
}

// A record holding a value of every form, every member filled whole.
inline t_all test_every_form() {
  t_all a = test_defaults();
  a.i8 = -100;
  a.u8 = 255;
  a.i16 = -32768;
  a.u16 = 65535;
  a.i32 = -1000000;
  a.u32 = 4294967295u;
  a.f32 = -0.333f;
  a.f64 = 0.125;
  a.fPair[0] = 2;
  a.fPair[1] = 0;
  // Gives 0, 1, 2 and 10, 11, 12, so that exchanged indices would show.
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) a.iGrid[i][j] = static_cast<int16_t>(10 * i + j);
  memcpy(a.sText, "t\tb \"q\" \\ \351 full1234", 20);  // 20 characters, no NUL
  strcpy(a.sList[0], "x y");
  memcpy(a.sList[1], "123456", 6);
  a.sList[2][0] = 0;
  strcpy(a.sPass, "Pa$$w0rd!\"");
  strcpy(a.sWebPass, "web\\pw");
  a.lSwitch = 1;
  a.fSwitched = 9.5f;
  a.fOld = 33.5f;
  a.iMulti[0] = 0;
  a.iMulti[2] = 1000;
  strcpy(a.inner.sName, "inner");
  a.nList = 4;
  for (int i = 0; i < 4; i++) {
    snprintf(a.list[i].sName, sizeof a.list[i].sName, "item%d", i);
    a.list[i].iVal = static_cast<int16_t>(-i);
    a.list[i].lOn = i & 1;
  }
  a.grid[1][0] = {1, 2, 3};
  a.nPeriods = 5;
  for (int i = 0; i < 5; i++) a.iPeriods[i] = 100 * (i + 1);
  // Type 7 makes dsi.net the valid member, and format 4 puts it under the small limits: height 300
  // fits 16 to 320 and width 200 fits 16 to 256. Under format 3 that width would be below the
  // minimum of 240.
  a.dev[0].iType = 7;
  a.dev[0].dsi.net = t_net{4, 300, 200, "user", "x\\y\"z"};
  strcpy(a.dev[0].salias, "netdev");
  a.dev[1].dsi.print = t_print{800, 600};
  strcpy(a.panel.sKind, "beta");
  // Union members set field by field, strings padded whole: a copied
  // temporary may bring padding bytes, and the other member's bytes stay.
  strncpy(a.panel.opt.b.sName, "pb", sizeof a.panel.opt.b.sName);
  a.panel.opt.b.lOn = 1;
  a.panel.opt.b.iVal = -7;
  // Bit 1 makes choose_hk return 1, which is hk.y, the member filled next.
  a.uSel = 2;
  strncpy(a.hk.y.sName, "hy", sizeof a.hk.y.sName);
  a.hk.y.lOn = 1;
  a.hk.y.iVal = 99;
  a.iSel = 5;
  a.fSel = 0.5f;
  return a;
}

} // namespace testdesc
