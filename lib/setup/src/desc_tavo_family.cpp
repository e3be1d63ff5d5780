// The descriptor family lim_desc_tavo: the site, calibration and display
// structures and the information-system structures that it answers, and its
// binder.
#include "desc_tavo.h"
#include "desc_tavo_site.h"
#include "tal/tavo_desc.h"

namespace {

constexpr const lim_struct *tavo_s[] = {LIM_TAVO_SITE_TABLES, LIM_TAVO_INFO_TABLES};
constexpr lim_family tavo_family{tavo_s, sizeof tavo_s / sizeof tavo_s[0]};

} // namespace

tal_status lim_desc_tavo(const char *structName, void *object, int mode, const char *prefix, void *io) {
  tal_status st = lim_desc_table(&tavo_family, structName, object, mode, prefix, io);
  lim_tavo_site_after(structName, object, mode);
  return st;
}

tal_status lim_bind_tavo(const char *structName, void *object, int mode, void *io) {
  return lim_runDescriptor(structName, object, mode, io, lim_desc_tavo);
}
