// The site menu: the choice of its sub-menu and the front panel display
// sub-menu (LCD line templates, digits, update time, user shutdown texts).
#include <cstddef>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"

namespace {

using nv = kor8_nv;

const char *const kSiteWords[] = {"Display", "Host", "Custom", "Misc", nullptr};

const char *const kTemplateKeys[] = {"TB", "EP1", "EP2", "EP3", "PP",  "PV",  "EV1",  "EV2", "CMD", "RTS",
                                     "HRP", "LL", "TM",  "SS1", "SS2", "XX", "VAR", "DKOR", "Enc", nullptr};

const char kTemplateList[] =
    "Available Front Panel Display Templates\r\n"
    "   TB )  |--AZ--        --EL--|   Title Bar\r\n"
    "   EP1)  |123.45  Earth  23.46|   AZ/EL Earth Positions\r\n"
    "   EP2)  |123.45   Pos   23.46|\r\n"
    "   EP3)  |123.45  AZ/EL  23.46|\r\n"
    "   PP )  |123.45   Ped   23.46|   AZ/EL Pedestal Positions\r\n"
    "   PV )  | 12.00  Ped.V   0.00|   AZ/EL Pedestal Velocities\r\n"
    "   EV1)  | 12.00  Geo.V   0.00|   AZ/EL Earth Velocities\r\n"
    "   EV2)  | 12.00   Vel    0.00|\r\n"
    "   CMD)  | 12.00 V Cmd P 10.50|   AZ/EL Servo Commands\r\n"
    "   RTS)  |Rad:On T/R:-- Srv:On|   Radiate, T/R, and Servo\r\n"
    "   HRP)  |123.4H -12.3R  23.1P|   Heading, Roll, Pitch\r\n"
    "   LL )  |148 24.5W   42 35.2N|   Longitude / Latitude\r\n"
    "   TM )  |17:22:35  3-Feb-1996|   Time and Date\r\n"
    "   SS1)  |Status:OK           |   Status\r\n"
    "   SS2)  |Status:OK    -<--->-|\r\n"
    "   XX )  |                    |   Blank Line\r\n"
    "   VAR)  | 0000 0000 0000 0000|   Local Variables\r\n"
    "  DKOR)  |Di/-- Ok/Ok --/On Au|   Dual/Redundant State\r\n"
    "   Enc)  |Encdr A:Ok   E:Ok   |   Shaft Encoder cal status\r\n";

#define YES(fmt, f) {fmt, offsetof(nv, f), MF_BOOL8, ME_YESNO, 0, nullptr, nullptr, 0, 0, nullptr, nullptr}

const menuItem kDisplayItems[] = {
    {"Top display line template:    %s            ", offsetof(nv, ifpd_template), MF_CHOICE16, ME_CHOICE, 0,
     kTemplateKeys, nullptr, 0, 0, nullptr, nullptr},
    {"Bottom display line template: %s            ", offsetof(nv, ifpd_template) + sizeof(uint16_t), MF_CHOICE16,
     ME_CHOICE, 0, kTemplateKeys, nullptr, 0, 0, nullptr, nullptr},
    YES("Show hundredths digit in AZ position: %s     ", lfpd_azp100),
    YES("Show hundredths digit in EL position: %s     ", lfpd_elp100),
    YES("Show hundredths digit in AZ velocity: %s     ", lfpd_azv100),
    YES("Show hundredths digit in EL velocity: %s     ", lfpd_elv100),
    {"Front panel display update time: %5.3f sec    ", offsetof(nv, ifpd_redrawms), MF_U32, ME_NUMBER, 0.001, nullptr,
     nullptr, 0, 0, nullptr, nullptr},
    {"User shutdown #1 text: '%-20s' ", offsetof(nv, userShutdownText), MF_TEXT, ME_TEXT, 0, nullptr, nullptr, 20, 0,
     nullptr, nullptr},
    {"User shutdown #2 text: '%-20s' ", offsetof(nv, userShutdownText) + 21, MF_TEXT, ME_TEXT, 0, nullptr, nullptr, 20,
     0, nullptr, nullptr},
};

#undef YES

} // namespace

void siteMenuCommand(const char *word) {
  menuState.step = 0;
  FILE *out = ttyOut();
  const int which = word && word[0] ? iKeywordLookup(kSiteWords, word) : 0;
  if (which < 0) {
    fputs("Please choose 'Host', 'Custom', or 'Misc'.\a\r\n", out);
    fputs("\r\n", out);
    return;
  }
  if (which != 0) {
    fprintf(out, "The %s site menu is not available\r\n", kSiteWords[which]);
    return;
  }
  menuTitle("Front Panel Display Setups", "Site Display");
  fputs(kTemplateList, out);
  const menuCursors c = menuWholeRecord();
  menuRun(kDisplayItems, static_cast<int>(sizeof kDisplayItems / sizeof kDisplayItems[0]), &c);
}
