// The status lines menu: which status input lines of the antenna,
// transmitter and receiver are enabled.
#include <cstddef>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"

namespace {

#define YES(fmt, f) {fmt, offsetof(kor8_nv, f), MF_BOOL8, ME_YESNO, 0, nullptr, nullptr, 0, 0, nullptr, nullptr}

const menuItem kStatusItems[] = {
    YES("LOCAL input is enabled:  %s               ", llocal_sts),
    YES("STANDBY input is enabled:  %s             ", lstandby_sts),
    YES("INTERLOCK input is enabled:  %s           ", linterlock_sts),
    YES("MAGNETRON-CURRENT input is enabled:  %s   ", lmagcurrent_sts),
    YES("AIRFLOW input is enabled:  %s             ", lairflow_sts),
    YES("WAVE-GUIDE-PRESSURE input is enabled:  %s ", lwavegp_sts),
    YES("PULSE-WIDTH-0 input is enabled:  %s       ", lpwidth0_sts),
    YES("PULSE-WIDTH-1 input is enabled:  %s       ", lpwidth1_sts),
    YES("RADIATE input is enabled:  %s             ", lradiate_sts),
    YES("SERVO-POWER input is enabled:  %s         ", lservopwr_sts),
    YES("LOWER-LIMIT-SWITCH input is enabled:  %s  ", lelimlo_sts),
    YES("UPPER-LIMIT-SWITCH input is enabled:  %s  ", lelimhi_sts),
    YES("T/R-POWER input is enabled:  %s           ", ltrpower_sts),
    YES("T/R-LOCAL input is enabled:  %s           ", ltrlocal_sts),
    YES("TAVO-MODE-0 input is enabled:  %s         ", ltavomode0_sts),
    YES("TAVO-MODE-1 input is enabled:  %s         ", ltavomode1_sts),
    YES("TAVO-MODE-2 input is enabled:  %s         ", ltavomode2_sts),
    YES("SYSTEM-RESET input is enabled:  %s        ", lreset_sts),
    YES("NOISEGEN-ON input is enabled:  %s         ", lnoisegen_on_sts),
    YES("SIGGEN-ON input is enabled:  %s           ", lsiggen_on_sts),
    YES("SIGGEN-CW input is enabled:  %s           ", lsiggen_cw_sts),
    YES("SIGGEN-FAULT input is enabled:  %s        ", lsiggen_fault_sts),
    YES("SIGGEN-LEVEL input is enabled:  %s        ", lsiggen_level_sts),
};

#undef YES

} // namespace

void statusMenu() {
  menuTitle("Antenna/Transmitter/Receiver Status Input Lines", "Status");
  const menuCursors c = menuWholeRecord();
  menuRun(kStatusItems, static_cast<int>(sizeof kStatusItems / sizeof kStatusItems[0]), &c);
}

// The listing of every menu's settings (help listall): the menus print
// their titles with tags and every question whose condition holds.
void listallMenus() {
  siteMenu("host");
  siteMenu("misc");
  siteMenu("custom");
  statusMenu();
  // The control menu takes "lines" and "logic"; the two other words of
  // the listing get its choice message.
  for (const char *w : {"adc", "lines", "logic", "variables"}) controlMenu(w);
  axisMenu("az");
  vservoMenu("az");
  pservoMenu("az");
  axisMenu("el");
  vservoMenu("el");
  pservoMenu("el");
  inuMenu();
}
