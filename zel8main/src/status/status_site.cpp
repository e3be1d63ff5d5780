// Site identity of the processor (name of up to 16 characters and a
// three-character code) for the pulse info and the display queue: the site
// that setup_site.conf names by its site number, read once.
#include <cstring>
#include <memory>
#include <mutex>

#include "status_private.h"
#include "tal/tavo_setup.h"

namespace {

std::mutex gSiteMutex;
bool gSiteKnown = false;
char gSiteName[17];
char gSiteCode[4];

void loadSite() {
  auto set = std::make_unique<tavo_setup>();
  std::memset(set.get(), 0, sizeof *set);
  // Without the file the defaults name the unknown site (entry 0).
  lim_read_tavo_member(nullptr, set.get(), TAVO_MEMBER_SITE);
  int n = set->Site.isite_number;
  if (n < 0 || n >= SITE_COUNT) n = 0;
  std::memset(gSiteName, 0, sizeof gSiteName);
  std::memset(gSiteCode, 0, sizeof gSiteCode);
  std::memcpy(gSiteName, set->Site.sites[n].site_name16, 16);
  std::memcpy(gSiteCode, set->Site.sites[n].site_name3, 3);
  gSiteKnown = true;
}

} // namespace

void siteIdentity(char name[17], char code[4]) {
  std::lock_guard<std::mutex> lock(gSiteMutex);
  if (!gSiteKnown) loadSite();
  std::memcpy(name, gSiteName, 17);
  std::memcpy(code, gSiteCode, 4);
}

void siteIdentitySet(const char *name, const char *code) {
  std::lock_guard<std::mutex> lock(gSiteMutex);
  std::memset(gSiteName, 0, sizeof gSiteName);
  std::memset(gSiteCode, 0, sizeof gSiteCode);
  std::strncpy(gSiteName, name, 16);
  std::strncpy(gSiteCode, code, 3);
  gSiteKnown = true;
}
