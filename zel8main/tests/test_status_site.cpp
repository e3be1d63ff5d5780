// Site identity of the pulse info and the display queue: the site that
// setup_site.conf names by its number, read once.
#include <cstring>
#include <memory>

#include "../src/status/status_private.h"
#include "tal/tavo_setup.h"
#include "taltest/tree.h"

namespace {

using SiteTest = taltest::TreeTest;

TEST_F(SiteTest, NamedSiteFromTheSetupFile) {
  auto set = std::make_unique<tavo_setup>();
  std::memset(set.get(), 0, sizeof *set);
  lim_read_tavo_member(nullptr, set.get(), TAVO_MEMBER_SITE);   // no file yet: the defaults
  set->Site.isite_number = 2;
  std::strcpy(set->Site.sites[2].site_name16, "Mountain View");
  std::strcpy(set->Site.sites[2].site_name3, "MTV");
  ASSERT_EQ(lim_write_tavo_member(nullptr, set.get(), TAVO_MEMBER_SITE), TAL_SUCCESS);
  char name[17], code[4];
  siteIdentity(name, code);
  EXPECT_STREQ(name, "Mountain View");
  EXPECT_STREQ(code, "MTV");
}

TEST_F(SiteTest, NoFileGivesTheUnknownSite) {
  char name[17], code[4];
  std::memset(name, 'x', sizeof name);
  siteIdentity(name, code);
  EXPECT_EQ(name[16], '\0');
  EXPECT_LE(std::strlen(code), 3u);
}

} // namespace
