// The site menu: the choice of its sub-menu and the front panel display
// sub-menu (LCD line templates, digits, update time, user shutdown texts).
#include <cstddef>

#include "kor8main/kor8main.h"
#include "kor8main/menus.h"

namespace {

using nv = kor8_nv;

// siteMenu branches on the position in this list: 0 display, 1 host, 2 custom, 3 misc. A word
// inserted in the middle shifts those numbers.
const char *const kSiteWords[] = {"Display", "Host", "Custom", "Misc", nullptr};

// The rows that use these keys give no code table, so a key stands for its position: TB is 0, EP1
// is 1 and Enc is 18. A key inserted before the end would shift the numbers of those after it.
// kTemplateList shows the keys in the same order.
const char *const kTemplateKeys[] = {"TB", "EP1", "EP2", "EP3", "PP",  "PV",  "EV1",  "EV2", "CMD", "RTS",
                                     "HRP", "LL", "TM",  "SS1", "SS2", "XX", "VAR", "DKOR", "Enc", nullptr};

// Written with fputs, not with a printf call, so a percent sign added here would print as it
// stands. The sample between the bars is 20 characters wide in each row.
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

// Two fields are arrays reached by adding to the offset. The bottom template is the second
// uint16_t of ifpd_template; the second shutdown text starts 21 bytes after the first, which is 20
// characters and a terminator, in line with the length of 20 in both rows. The update time is an
// integer with a scale of 0.001, so 250 reads as 0.250 sec.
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

// ---- host link and miscellaneous options ---------------------------------

const nv *rec(const menuCursors *c) { return reinterpret_cast<const nv *>(c->edit); }
// The 1 here and the 2 below are the codes of Serial and Network in kLinkCodes, so these tests and
// that table must change together.
bool linkSerial(const menuCursors *c) { return rec(c)->isio_devType == 1; }
bool linkNetwork(const menuCursors *c) { return rec(c)->isio_devType == 2; }
// Tests for the two known codes, not for non-zero, so an unlisted device type counts as no link.
bool linkOn(const menuCursors *c) { return linkSerial(c) || linkNetwork(c); }
// This and the conditions down to adcBite repeat linkOn because a format or flag can stay set in
// the record while the link is None: with isio_devType 0 and isio_rcvfmt 3 the result is still
// false.
bool rcvFormat(const menuCursors *c) { return linkOn(c) && rec(c)->isio_rcvfmt != 0; }
bool xmtFormat(const menuCursors *c) { return linkOn(c) && rec(c)->isio_xmtfmt != 0; }
bool timeRecords(const menuCursors *c) { return linkOn(c) && rec(c)->lsio_sendtrec; }
bool intBite(const menuCursors *c) { return linkOn(c) && rec(c)->lsio_send_intbite; }
bool stsBite(const menuCursors *c) { return linkOn(c) && rec(c)->lsio_send_auxstsbite; }
bool cntBite(const menuCursors *c) { return linkOn(c) && rec(c)->lsio_recv_auxcntbite; }
bool adcBite(const menuCursors *c) { return linkOn(c) && rec(c)->lsio_send_adcbite; }
// Card 0 is a valid number and -1 means none, so the test is >= 0 and not non-zero.
bool primaryCard(const menuCursors *c) { return rec(c)->iKx44Cards[0] >= 0; }
bool auxAntenna(const menuCursors *c) { return rec(c)->lAuxAnt_inuse != 0; }

const char *const kLinkTypes[] = {"None", "Serial", "Network", nullptr};
const int32_t kLinkCodes[] = {0, 1, 2};
const char *const kRcvFormats[] = {"None", "XMT01", "XMT02", "XMT05", nullptr};
// Paired by position with kRcvFormats, and the codes do not follow the list order: XMT01 is at
// position 1 but has code 3, XMT02 has 2 and XMT05 has 6. A new format needs an entry at the same
// place in both arrays.
const int32_t kRcvCodes[] = {0, 3, 2, 6};
const char *const kXmtFormats[] = {"None", "RCV01", "RCV02", "RCV03", "RCV05", nullptr};
// Same pairing with kXmtFormats: RCV01 is 3 and RCV03 is 1, so a code cannot be read off the
// digits of the name.
const int32_t kXmtCodes[] = {0, 3, 2, 1, 6};
const char *const kConsoles[] = {"Local-TTY", "Remote-Host-Chat", nullptr};
const int32_t kConsoleCodes[] = {0, 1};

// The offset is an argument and not a field name, so a row can add to it and reach the second
// element of an array. Text mode is fixed at 1.
#define ITEM(fmt, off, kind, ed, scale, choices, values, len, cond) \
  {fmt, static_cast<uint32_t>(off), kind, ed, scale, choices, values, len, 1, cond, nullptr}
#define NUM(fmt, f, kind, cond) ITEM(fmt, offsetof(nv, f), kind, ME_NUMBER, 0, nullptr, nullptr, 0, cond)
// The kind is an argument because the flags have two widths: lAuxAnt_inuse is MF_BOOL32, the other
// flags in these two tables are MF_BOOL8. It has to match the field's size in the record.
#define YES(fmt, f, kind, cond) ITEM(fmt, offsetof(nv, f), kind, ME_YESNO, 0, nullptr, nullptr, 0, cond)
#define WORD(fmt, f, len, cond) ITEM(fmt, offsetof(nv, f), MF_TEXT, ME_TEXT, 0, nullptr, nullptr, len, cond)

// The labels speak from the host's side and the fields from KOR8's: what the host transmits is
// isio_rcvfmt and what it receives is isio_xmtfmt, so the XMT names fill the first and the RCV
// names the second. Times are integers with a scale of 0.001, so a stored 3000 reads as 3.0 sec.
// Packet IDs show in hexadecimal: 31 appears as 0x1F.
const menuItem kHostItems[] = {
    ITEM("Connection type for host computer I/O: %s    ", offsetof(nv, isio_devType), MF_CHOICE32, ME_CHOICE, 0,
         kLinkTypes, kLinkCodes, 0, nullptr),
    WORD("  Serial port: %-35s", sio_device, 79, linkSerial),
    NUM("  Baud rate for host computer I/O: %5.0f          ", isio_baudrate, MF_I32, linkSerial),
    WORD("  Multicast address : %-28s", sio_ipAddr, 79, linkNetwork),
    NUM("  Port number: %5.0f                              ", isio_ipPort, MF_I32, linkNetwork),
    WORD("  Network interface : %-28s", sio_ipIface, 15, linkNetwork),
    ITEM("Data format transmitted by host computer: %s   ", offsetof(nv, isio_rcvfmt), MF_CHOICE8, ME_CHOICE, 0,
         kRcvFormats, kRcvCodes, 0, linkOn),
    ITEM("  Dead-Host-Computer detection time:%4.1f sec      ", offsetof(nv, isio_deadtime), MF_U32, ME_NUMBER, 0.001,
         nullptr, nullptr, 0, rcvFormat),
    ITEM("Data format received by host computer: %s      ", offsetof(nv, isio_xmtfmt), MF_CHOICE8, ME_CHOICE, 0,
         kXmtFormats, kXmtCodes, 0, linkOn),
    NUM("  KOR8 transmission rate:%6.2f records/sec       ", fsio_xmtrate, MF_F32, xmtFormat),
    YES("Process incoming servo control packets: %s       ", lsio_control_okay, MF_BOOL8, linkOn),
    YES("KOR8 transmits Time-of-Day records: %s           ", lsio_sendtrec, MF_BOOL8, linkOn),
    ITEM("  Time between Time-of-Day records :%4g sec      ", offsetof(nv, isio_trecms), MF_U32, ME_NUMBER, 0.001,
         nullptr, nullptr, 0, timeRecords),
    YES("KOR8 transmits internal BITE packets: %s         ", lsio_send_intbite, MF_BOOL8, linkOn),
    NUM("  ID of internal BITE packets: 0x%2.2X               ", isio_intbite_id, MF_U8, intBite),
    YES("KOR8 transmits AUX status BITE packets: %s       ", lsio_send_auxstsbite, MF_BOOL8, linkOn),
    NUM("  Xmt ID of status  BITE packets: 0x%2.2X            ", isio_auxstsbite_id, MF_U8, stsBite),
    YES("KOR8 receives AUX control BITE packets: %s       ", lsio_recv_auxcntbite, MF_BOOL8, linkOn),
    NUM("  Rcv ID of control BITE packets: 0x%2.2X            ", isio_auxcntbite_id, MF_U8, cntBite),
    YES("KOR8 transmits analog voltage Q-BITE packets: %s ", lsio_send_adcbite, MF_BOOL8, linkOn),
    NUM("  ID of analog voltage Q-BITE packets: 0x%2.2X       ", isio_adcbite_id, MF_U8, adcBite),
    NUM("Maximum signal generator power level: %4.0f dBm    ", isio_sgen_maxlev, MF_I16, linkOn),
    ITEM("Default user interface: %s          ", offsetof(nv, lsio_chat_dflt), MF_CHOICE8, ME_CHOICE, 0, kConsoles,
         kConsoleCodes, 0, linkOn),
};

// The secondary card is the second int16_t of iKx44Cards. Its row and the line tests depend on
// primaryCard, so they follow the primary card's row; the four rows after the antenna switch
// depend on auxAntenna in the same way.
const menuItem kMiscItems[] = {
    NUM("External reset 'unsafe' duration:%4.1f sec          ", fResetUnsafeSec, MF_F32, nullptr),
    YES("Lower EL limit switch causes shutdown: %s         ", lelimlo_shdn, MF_BOOL8, nullptr),
    YES("Upper EL limit switch causes shutdown: %s         ", lelimhi_shdn, MF_BOOL8, nullptr),
    ITEM("Primary   KX-44 PCI card (-1:None) : %2g           ", offsetof(nv, iKx44Cards), MF_I16, ME_NUMBER, 0, nullptr,
         nullptr, 0, nullptr),
    ITEM("Secondary KX-44 PCI card (-1:None) : %2g           ", offsetof(nv, iKx44Cards) + sizeof(int16_t), MF_I16,
         ME_NUMBER, 0, nullptr, nullptr, 0, primaryCard),
    YES("  Run KX-44 external line powerup tests: %s      ", lKx44LineDiags, MF_BOOL8, primaryCard),
    YES("Reset all PCI cards on KOR8 shutdown: %s          ", lPCIResetOnShutdown, MF_BOOL8, nullptr),
    YES("Provide TAVO RPC network status server: %s        ", lRpcTavoServer, MF_BOOL8, nullptr),
    YES("Pedestal has an auxiliary second antenna: %s      ", lAuxAnt_inuse, MF_BOOL32, nullptr),
    NUM("  AZ offset from Primary-->Secondary:%7.2f deg   ", fAuxAnt_offsetAZ, MF_F32, auxAntenna),
    NUM("  EL offset from Primary-->Secondary:%7.2f deg   ", fAuxAnt_offsetEL, MF_F32, auxAntenna),
    NUM("  Use secondary antenna beginning w/TAVO mode:%2g   ", iAuxAnt_tavoMode, MF_I32, auxAntenna),
    YES("  Secondary antenna uses (180+AZ)&(180-EL) : %s   ", lAuxAnt_axisRev, MF_BOOL8, auxAntenna),
    YES("Echo error signals to the chat interface: %s      ", lErrorsToChat, MF_BOOL8, nullptr),
};

#undef ITEM
#undef NUM
#undef YES
#undef WORD

} // namespace

void siteMenu(const char *word) {
  menuState.step = 0;
  FILE *out = ttyOut();
  // A null or empty word selects the display sub-menu; an unknown word gives a negative number and
  // ends with the message.
  const int which = word && word[0] ? iKeywordLookup(kSiteWords, word) : 0;
  if (which < 0) {
    fputs("Please choose 'Host', 'Custom', or 'Misc'.\a\r\n", out);
    fputs("\r\n", out);
    return;
  }
  const menuCursors c = menuWholeRecord();
  if (which == 1) {
    menuTitle("Host Computer Setups", "Site Host");
    menuRun(kHostItems, static_cast<int>(sizeof kHostItems / sizeof kHostItems[0]), &c);
    return;
  }
  if (which == 3) {
    menuTitle("Miscellaneous Setups", "Site Misc");
    menuRun(kMiscItems, static_cast<int>(sizeof kMiscItems / sizeof kMiscItems[0]), &c);
    return;
  }
  if (which == 2) {
    // siteCustomMenu prints its own title and makes its own cursors, so nothing is handed over.
    siteCustomMenu();
    return;
  }
  menuTitle("Front Panel Display Setups", "Site Display");
  // Printed after the title and before the first question, so the keys are on view when the two
  // template rows ask for one.
  fputs(kTemplateList, out);
  menuRun(kDisplayItems, static_cast<int>(sizeof kDisplayItems / sizeof kDisplayItems[0]), &c);
}
