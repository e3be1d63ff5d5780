// Sites, inputs, link conversion, protected regions and web users: file
// round trips, counted inputs and users, regions not in use, plain web
// passwords kept out of reports and files of mode 0600.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "desc_roundtrip.h"
#include "taltest/tree.h"
#include "tal/setup_file.h"
#include "tal/tavo_setup.h"

using namespace desctest;

namespace {

// Covers the site, input, link, protect and web members of tavo_setup. The some_... builders start
// from defaults and add edge values, and member_round_trip takes each struct to its file and back
// inside a temporary set. The other tests look at what a plain round trip does not show: file
// modes and hidden passwords, how a count limits the elements written, and regions whose numbers
// are skipped. Values that the ordinary write leaves out must stay at their defaults in a builder,
// or the struct read back would differ from the one written.
class SiteTest : public taltest::TreeTest {};

// The name alone tells lim_bind_tavo which layout to fill. The compiler does not check it against
// T, so a wrong pair would write with another struct's layout.
template <class T> T defaults(const char *name) {
  auto a = zeroed<T>();
  EXPECT_EQ(lim_bind_tavo(name, &a, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS) << name;
  return a;
}

// A member written to its file and read back through the set's functions.
template <class T> void member_round_trip(const T &a, T tavo_setup::*field, int member, const char *file, bool stamped) {
  auto wr = [&](const char *host, const T *v) {
    auto s = zeroed<tavo_setup>();
    // Only the chosen member is filled and the rest of the set stays zero, so field and member
    // must stand for the same part.
    s.*field = *v;
    return lim_write_tavo_member(host, &s, member);
  };
  auto rd = [&](const char *host, T *v) {
    auto s = zeroed<tavo_setup>();
    tal_status st = lim_read_tavo_member(host, &s, member);
    *v = s.*field;
    return st;
  };
  // stamped is false just for the protect file, the one whose text has no sVersion line.
  file_round_trip(a, rd, wr, file, stamped);
}

site_setup some_sites() {
  auto a = defaults<site_setup>("site_setup");
  a.isite_number = -100000;
  a.imax_clients = 30;
  a.lmmap_okay = 0;
  strcpy(a.sites[0].site_name3, "UNK");
  a.sites[0].lChecked = 1;
  // The text is exactly 20 characters, so memcpy leaves out the NUL that strcpy would put behind
  // the field. Index 30 is the last of the 31 sites.
  memcpy(a.sites[30].site_name16, "A Site With Twenty!!", 20);  // no NUL
  strcpy(a.sites[30].site_name3, "ASW");
  return a;
}

input_setup some_inputs() {
  auto a = defaults<input_setup>("input_setup");
  // The count must cover each element changed below, because the ordinary write stops at the count
  // and later elements would come back as defaults.
  a.iInputCount = 2;
  a.Def[0] = {"ingest", "/data/ingest", "", 1, 2, 30750};
  a.Def[1] = {"socket", "/data/socket", "unpack", 0, 4, 65535};
  return a;
}

link_setup some_links() {
  auto a = defaults<link_setup>("link_setup");
  // The map runs from 16 down to 1, so no two elements are equal and a swapped or shifted index
  // shows up in the comparison.
  for (int i = 0; i < 16; i++) a.ilink_map[i] = static_cast<uint8_t>(16 - i);
  a.link = {1, 2, 3, 4, 5, 16};
  return a;
}

protect_setup some_regions() {
  auto a = defaults<protect_setup>("protect_setup");
  a.protected_regions[0] = {-50000000, 50000000, 0, 50000000, 65535, "airport"};
  // The leading blank marks the region as not in use. Its numbers are the defaults, so they match
  // after the read although the file does not hold them.
  a.protected_regions[1] = {0, 0, 100000, 100000, 0, " unused"};  // numbers not written
  return a;
}

web_setup some_users() {
  auto a = defaults<web_setup>("web_setup");
  a.iUserCount = 2;
  a.lUserLoginRequired = 1;
  // The quote and the backslash here and the tab in the next password need escapes in the file,
  // which tests both the writer and the reader.
  a.User[0] = {"*", "alice", "pa\"ss\\w0rd"};
  a.User[1] = {"host1", "bob", "tab\there"};
  return a;
}

TEST_F(SiteTest, MembersRoundTrip) {
  member_round_trip(defaults<site_setup>("site_setup"), &tavo_setup::Site, TAVO_MEMBER_SITE, "setup_site.conf", true);
  member_round_trip(some_sites(), &tavo_setup::Site, TAVO_MEMBER_SITE, "setup_site.conf", true);
  EXPECT_TRUE(has_line(file_text(config_path("setup_site.conf")),
                       "site_setup.sites[30].site_name16 = \"A Site With Twenty!!\""));
  member_round_trip(defaults<input_setup>("input_setup"), &tavo_setup::Input, TAVO_MEMBER_INPUT, "setup_input.conf", true);
  member_round_trip(some_inputs(), &tavo_setup::Input, TAVO_MEMBER_INPUT, "setup_input.conf", true);
  member_round_trip(defaults<link_setup>("link_setup"), &tavo_setup::link, TAVO_MEMBER_LINK, "setup_link.conf", true);
  member_round_trip(some_links(), &tavo_setup::link, TAVO_MEMBER_LINK, "setup_link.conf", true);
  EXPECT_TRUE(has_line(file_text(config_path("setup_link.conf")), "link_setup.link.centroid = 16"));
  member_round_trip(defaults<protect_setup>("protect_setup"), &tavo_setup::protect, TAVO_MEMBER_PROTECT,
                    "setup_protect.conf", false);
  member_round_trip(some_regions(), &tavo_setup::protect, TAVO_MEMBER_PROTECT, "setup_protect.conf", false);
  EXPECT_EQ(file_text(config_path("setup_protect.conf")).find("sVersion"), std::string::npos);
  member_round_trip(defaults<web_setup>("web_setup"), &tavo_setup::Web, TAVO_MEMBER_WEB, "setup_web.conf", true);
  member_round_trip(some_users(), &tavo_setup::Web, TAVO_MEMBER_WEB, "setup_web.conf", true);
}

TEST_F(SiteTest, WebUsersFileIsPrivateAndPlain) {
  auto set = zeroed<tavo_setup>();
  set.Web = some_users();
  // With this mask a new file would ordinarily get mode 0644, so 0600 has to come from the writer
  // itself.
  umask(022);
  ASSERT_EQ(lim_write_tavo_member(nullptr, &set, TAVO_MEMBER_WEB), TAL_SUCCESS);
  EXPECT_EQ(file_mode("setup_web.conf"), 0600u);
  std::string text = file_text(config_path("setup_web.conf"));
  // Quotes and backslashes are written behind a backslash, while the tab becomes the three-digit
  // octal escape \011.
  EXPECT_TRUE(has_line(text, "web_setup.User[0].sPassword = \"pa\\\"ss\\\\w0rd\""));
  EXPECT_TRUE(has_line(text, "web_setup.User[1].sPassword = \"tab\\011here\""));
  EXPECT_EQ(text.find("\\177"), std::string::npos);
  // Without users a new file holds no password.
  set.Web.iUserCount = 0;
  // The old file is removed first so that the mode seen next belongs to a newly created one, not
  // to the 0600 file from above.
  unlink(config_path("setup_web.conf").c_str());
  ASSERT_EQ(lim_write_tavo_member(nullptr, &set, TAVO_MEMBER_WEB), TAL_SUCCESS);
  EXPECT_EQ(file_mode("setup_web.conf"), 0644u);
  // Reports never show the password.
  web_setup w = some_users();
  // The control character makes the repair report this password; the octal escape ends after three
  // digits, so "sesame" stays ordinary text.
  strcpy(w.User[1].sPassword, "open\001sesame");
  std::string rep = pass_text(lim_bind_tavo, "web_setup", w, LIM_MODE_REPAIR);
  EXPECT_NE(rep.find("web_setup.User[1].sPassword"), std::string::npos);
  EXPECT_EQ(rep.find("open"), std::string::npos) << rep;
  // Nor does a comparison: the differing password is named, its values hidden.
  web_setup x = some_users(), y = some_users();
  strcpy(y.User[1].sPassword, "other");
  std::string diff = setuptest::capture(
      [&](FILE *f) { EXPECT_EQ(lim_diffStructs(&x, &y, "web_setup", lim_bind_tavo, "%s : %s ==> %s\n", f), TAL_SUCCESS); });
  // Exactly one line is expected, since the two structs differ only in that password. The old and
  // new values get the same mask even though their lengths differ.
  EXPECT_EQ(diff, "web_setup.User[1].sPassword : \"********\" ==> \"********\"\n");
}

// Counted arrays: only the counted elements in the ordinary write, all in
// the comparison write; a count above the bound is stored by a plain read,
// clamped by the write and repaired to its default.
TEST(SiteCounts, InputsAndUsers) {
  // bound is the size of the array, elemLines the lines for one element and fixedLines the lines
  // outside the array. run() performs one pass and appends the count left in the struct, so a row
  // can check the text and the stored value together.
  struct Row {
    const char *name, *countKey, *elem;
    int bound, elemLines, fixedLines;
    std::string (*run)(int count, int mode, tal_status *st, bool readFirst);
  };
  auto inputs = [](int count, int mode, tal_status *st, bool readFirst) {
    auto a = defaults<input_setup>("input_setup");
    // Reading the count from text shows that a plain read stores a value above the bound; the
    // other branch sets it directly, which also allows -1.
    if (readFirst)
      EXPECT_EQ(read_text(lim_bind_tavo, "input_setup", a,
                          "input_setup.iInputCount = " + std::to_string(count) + "\n"), TAL_SUCCESS);
    else
      a.iInputCount = static_cast<uint32_t>(count);
    std::string out = pass_text(lim_bind_tavo, "input_setup", a, mode, st);
    return out + "count=" + std::to_string(a.iInputCount);
  };
  auto users = [](int count, int mode, tal_status *st, bool readFirst) {
    auto a = defaults<web_setup>("web_setup");
    if (readFirst)
      EXPECT_EQ(read_text(lim_bind_tavo, "web_setup", a, "web_setup.iUserCount = " + std::to_string(count) + "\n"),
                TAL_SUCCESS);
    else
      a.iUserCount = static_cast<uint32_t>(count);
    std::string out = pass_text(lim_bind_tavo, "web_setup", a, mode, st);
    return out + "count=" + std::to_string(a.iUserCount);
  };
  Row rows[] = {
      {"input_setup", "input_setup.iInputCount", "input_setup.Def[", 16, 6, 2, inputs},
      {"web_setup", "web_setup.iUserCount", "web_setup.User[", 20, 3, 4, users},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.name);
    std::string w = r.run(0, LIM_MODE_WRITE, nullptr, false);
    EXPECT_EQ(w.find(r.elem), std::string::npos);
    EXPECT_EQ(setuptest::count_lines(w), r.fixedLines);
    w = r.run(0, LIM_MODE_COMPARE, nullptr, false);
    // All elements appear even at count 0: 2 + 16 * 6 = 98 lines for the inputs and 4 + 20 * 3 =
    // 64 for the users.
    EXPECT_EQ(setuptest::count_lines(w), r.fixedLines + r.bound * r.elemLines);
    w = r.run(3, LIM_MODE_WRITE, nullptr, false);
    EXPECT_EQ(setuptest::count_lines(w), r.fixedLines + 3 * r.elemLines);
    // The unsigned count is taken as a signed 32-bit number: 2^32 - 1 is -1.
    w = r.run(-1, LIM_MODE_WRITE, nullptr, false);
    // Taken as unsigned, the count would be far above the bound and be clamped to the full array;
    // finding no element lines shows that it is treated as negative.
    EXPECT_EQ(w.find(r.elem), std::string::npos);
    EXPECT_EQ(setuptest::count_lines(w), r.fixedLines);
    // Above the bound.
    w = r.run(r.bound + 5, LIM_MODE_WRITE, nullptr, true);
    // For the inputs a count of 21 gives the lines of 16 elements, yet the struct still says 21:
    // the write limits its loop and does not alter the field.
    EXPECT_EQ(setuptest::count_lines(w), r.fixedLines + r.bound * r.elemLines);
    EXPECT_NE(w.find("count=" + std::to_string(r.bound + 5)), std::string::npos);
    w = r.run(r.bound + 5, LIM_MODE_REPAIR, nullptr, true);
    // The repair falls back to the default of 0, not to the bound, so no element is counted
    // afterwards.
    EXPECT_EQ(w, std::string(r.countKey) + " changed from " + std::to_string(r.bound + 5) + " to 0\ncount=0");
    tal_status st = TAL_SUCCESS;
    w = r.run(r.bound + 5, LIM_MODE_CHECK, &st, true);
    EXPECT_EQ(tal_status_code(st), LIM_OUT_OF_RANGE);
  }
}

TEST(SiteRegions, NameBeginningWithABlank) {
  protect_setup a = some_regions();
  // The check passes over the numbers of a region whose name begins with a blank, so this value
  // goes unreported until the name changes below.
  a.protected_regions[1].ixsize = -5;  // out of range, region not in use
  tal_status st = TAL_SUCCESS;
  EXPECT_EQ(pass_text(lim_bind_tavo, "protect_setup", a, LIM_MODE_CHECK, &st), "");
  EXPECT_EQ(st, TAL_SUCCESS);  // iangle 65535 of region 0 is within range
  std::string w = pass_text(lim_bind_tavo, "protect_setup", a, LIM_MODE_WRITE);
  EXPECT_TRUE(has_line(w, "protect_setup.protected_regions[1].sname = \" unused\""));
  EXPECT_FALSE(has_key(w, "protect_setup.protected_regions[1].ixsize"));
  EXPECT_TRUE(has_line(w, "protect_setup.protected_regions[0].iangle = 65535"));
  // Name first, then the numbers.
  EXPECT_LT(w.find("regions[0].sname"), w.find("regions[0].ixcenter"));
  // Region 1 gives only its name line and the other 31 give a name and five numbers, 187 lines.
  // Most of those have empty names, so an empty name still counts as in use.
  EXPECT_EQ(setuptest::count_lines(w), 31 * 6 + 1);
  std::string w7 = pass_text(lim_bind_tavo, "protect_setup", a, LIM_MODE_COMPARE);
  EXPECT_TRUE(has_line(w7, "protect_setup.protected_regions[1].ixsize = -5"));
  // The comparison write ignores whether a region is in use, hence the full 32 * 6 = 192 lines.
  EXPECT_EQ(setuptest::count_lines(w7), 32 * 6);
  // Replacing the blank turns the name into "uunused"; the region is now in use, and the same -5
  // is reported.
  a.protected_regions[1].sname[0] = 'u';
  EXPECT_EQ(pass_text(lim_bind_tavo, "protect_setup", a, LIM_MODE_CHECK, &st),
            "protect_setup.protected_regions[1].ixsize = -5  (range 0 to 5E+07)\n");
}

TEST_F(SiteTest, EmptyProtectFileGivesDefaults) {
  FILE *f = fopen(config_path("setup_protect.conf").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("# nothing here\n", f);
  fclose(f);
  auto set = zeroed<tavo_setup>();
  // The pattern makes sure that the defaults checked below were put there by the read and were not
  // in memory before.
  memset(&set.protect, 0x33, sizeof set.protect);
  ASSERT_EQ(lim_read_tavo_member(nullptr, &set, TAVO_MEMBER_PROTECT), TAL_SUCCESS);
  for (auto &r : set.protect.protected_regions) {
    EXPECT_EQ(r.ixcenter, 0);
    EXPECT_EQ(r.iycenter, 0);
    EXPECT_EQ(r.ixsize, 100000);
    EXPECT_EQ(r.iysize, 100000);
    EXPECT_EQ(r.iangle, 0);
    EXPECT_STREQ(r.sname, "");
  }
}

TEST(SiteValues, DefaultsAndRanges) {
  auto in = defaults<input_setup>("input_setup");
  // Index 15 is the last input, so the defaults reach the whole array although the default count
  // is 0.
  EXPECT_EQ(in.Def[15].iSocketPort, 30750);
  EXPECT_EQ(in.Def[15].iCommandLineSyntax, 1);
  // A count of 1 puts Def[0] among the counted elements before its value is tested.
  in.iInputCount = 1;
  in.Def[0].iNotifyScheme = 3;  // in range, though not offered by the editor
  EXPECT_EQ(pass_text(lim_bind_tavo, "input_setup", in, LIM_MODE_REPAIR), "");
  EXPECT_EQ(in.Def[0].iNotifyScheme, 3);
  auto web = defaults<web_setup>("web_setup");
  EXPECT_STREQ(web.User[19].sHost, "*");
  EXPECT_EQ(web.iClientCount, 10u);
  auto site = defaults<site_setup>("site_setup");
  EXPECT_EQ(site.lmmap_okay, 1);
  EXPECT_EQ(site.imax_clients, 3);
  // Every element of the fixed arrays in every mode.
  EXPECT_EQ(setuptest::count_lines(pass_text(lim_bind_tavo, "site_setup", site, LIM_MODE_WRITE)), 4 + 31 * 3);
  const char *names[] = {"site_setup", "site_list", "input_setup", "one_input_setup", "link_setup",
                         "special_link", "protect_setup", "one_protected_region", "web_setup", "one_web_user"};
  for (const char *n : names) {
    // The nested types are known by their own names too. A whole set is large enough to hold any
    // of them, so one buffer type serves for the entire list.
    auto buf = zeroed<tavo_setup>();
    EXPECT_EQ(lim_bind_tavo(n, &buf, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS) << n;
  }
}

} // namespace
