// The information-system setup set: images over the whole set, its keys,
// and the seven member files read and written as a set.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "desc_roundtrip.h"
#include "taltest/tree.h"
#include "tal/tavo_setup.h"

using namespace desctest;

namespace {

class TavoSetTest : public taltest::TreeTest {};

const char *const FILES[] = {"setup_link.conf", "setup_misc.conf",  "setup_protect.conf", "setup_device.conf",
                             "setup_site.conf", "setup_input.conf", "setup_web.conf"};

// Defaults as the set's reader leaves them without files: a pass over the
// set and one over each member (the second fills the devices' members).
tavo_setup set_defaults() {
  auto s = zeroed<tavo_setup>();
  for (int pass = 0; pass < 2; pass++) EXPECT_EQ(lim_bind_tavo("tavo_setup", &s, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  return s;
}

TEST(TavoSet, ImagesAndKeysOverTheWholeSet) {
  tavo_setup s = set_defaults();
  auto m = zeroed<misc_setup>();
  ASSERT_EQ(lim_bind_tavo("misc_setup", &m, LIM_MODE_DEFAULT, nullptr), TAL_SUCCESS);
  EXPECT_EQ(memcmp(&s.misc, &m, sizeof m), 0);
  EXPECT_STREQ(s.link.sVersion, "8.09");
  EXPECT_EQ(s.protect.protected_regions[31].ixsize, 100000);
  EXPECT_EQ(s.Web.iClientCount, 10u);
  std::string w = pass_text(lim_bind_tavo, "tavo_setup", s, LIM_MODE_COMPARE);
  for (const char *key : {"tavo_setup.link.sVersion", "tavo_setup.misc.ikbytes_ingest", "tavo_setup.Site.sVersion",
                          "tavo_setup.Web.iClientCount", "tavo_setup.protect.protected_regions[31].iangle",
                          "tavo_setup.device.def[23].dsi.window.sdisplay", "tavo_setup.Input.Def[15].iSocketPort"})
    EXPECT_TRUE(has_key(w, key)) << key;
  // The set's version is the text at its start.
  EXPECT_EQ(memcmp(&s, "8.09", 5), 0);
  for (int mode : {int(LIM_MODE_MIN), int(LIM_MODE_MAX)}) {
    auto img = zeroed<tavo_setup>();
    EXPECT_EQ(lim_bind_tavo("tavo_setup", &img, mode, nullptr), TAL_SUCCESS);
  }
}

TEST_F(TavoSetTest, SetRoundTrip) {
  tavo_setup a = set_defaults();
  a.misc.fWindSpeed = 7;
  a.Site.sites[3].lChecked = 1;
  a.Input.iInputCount = 1;
  strcpy(a.Web.User[0].sName, "carol");
  a.Web.iUserCount = 1;
  a.device.idevcount = 1;
  strcpy(a.link.sVersion, "7.1");  // an older version: the files get 8.09
  tavo_setup before = a;
  ASSERT_EQ(lim_write_tavo_setup(nullptr, &a), TAL_SUCCESS);
  EXPECT_EQ(memcmp(&a, &before, sizeof a), 0);
  std::string first[TAVO_MEMBERS];
  for (int m = 0; m < TAVO_MEMBERS; m++) first[m] = file_text(config_path(FILES[m]));
  EXPECT_TRUE(has_line(first[TAVO_MEMBER_LINK], "link_setup.sVersion = \"8.09\""));
  EXPECT_EQ(first[TAVO_MEMBER_PROTECT].find("sVersion"), std::string::npos);
  EXPECT_TRUE(has_line(first[TAVO_MEMBER_WEB], "web_setup.User[0].sName = \"carol\""));

  tavo_setup b;
  memset(&b, 0x77, sizeof b);
  ASSERT_EQ(lim_read_tavo_setup(nullptr, &b), TAL_SUCCESS);
  strcpy(a.link.sVersion, "8.09");
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  ASSERT_EQ(lim_write_tavo_setup(nullptr, &b), TAL_SUCCESS);
  for (int m = 0; m < TAVO_MEMBERS; m++) EXPECT_EQ(file_text(config_path(FILES[m])), first[m]) << FILES[m];
}

TEST_F(TavoSetTest, MissingMemberFile) {
  tavo_setup a = set_defaults();
  ASSERT_EQ(lim_write_tavo_setup(nullptr, &a), TAL_SUCCESS);
  std::string path = config_path("setup_input.conf");
  ASSERT_EQ(unlink(path.c_str()), 0);
  tavo_setup b;
  tal_status st = lim_read_tavo_setup(nullptr, &b);
  EXPECT_EQ(tal_status_code(st), tal_status_code(tal_errno_status(ENOENT)));
  EXPECT_EQ(setuptest::arg_text(st), path);
  // Every other member was read; the missing one holds its defaults.
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(tal_status_code(lim_read_tavo_member(nullptr, &b, TAVO_MEMBERS)), tal_status_code(tal_errno_status(EINVAL)));
}

} // namespace
