// The site menu's choice of sub-menu and its front panel display sub-menu.
#include <cstring>
#include <string>

#include "kor8_fixture.h"
#include "kor8main/menus.h"

namespace {

using kor8test::Kor8State;

// Opens the site sub-menus through siteMenu(), whose word picks one of them, and compares both the
// transcript and the edited record kor8Edit. Each script passed to type() must match the questions
// in number and order: a question hidden by a switch takes no Return, while an accepted answer
// brings the same question again and takes one more. The later tests cover the long item list of
// the Custom sub-menu, using a table of expected lines, a helper that fills the record to suit it,
// and steps back with u.
class SiteMenu : public Kor8State {
protected:
  // The refusal texts checked below take their bounds from the limit records, so both are bound
  // here, one for the lower and one for the upper bounds. A failed ASSERT at this point keeps the
  // test body from running.
  void SetUp() override {
    Kor8State::SetUp();
    ASSERT_EQ(lim_bind_kor8("kor8_nv", &kor8Min, LIM_MODE_MIN, nullptr), TAL_SUCCESS);
    ASSERT_EQ(lim_bind_kor8("kor8_nv", &kor8Max, LIM_MODE_MAX, nullptr), TAL_SUCCESS);
  }
};

// An unknown word prints the message and an empty line and reads nothing, so no keys are queued.
TEST_F(SiteMenu, UnknownWord) {
  for (const char *w : {"x", "zz"}) {
    siteMenu(w);
    EXPECT_EQ(chat(), "Please choose 'Host', 'Custom', or 'Misc'.\a\r\n\r\n") << w;
  }
}

TEST_F(SiteMenu, DisplayTemplatesTimesAndTexts) {
  // The fields hold positions in the keyword list, counted from 0: 3 is EP3 and 14 is SS2. The
  // answers then move them to 13 for SS1 and 18 for Enc.
  kor8Edit.ifpd_template[0] = 3;
  kor8Edit.ifpd_template[1] = 14;
  // 1: 'ss' is shared by SS1 and SS2, then 'ss1'; 2: 'enc'; 3..6: Return;
  // 7: 0.04 refused, 0.25; 8: whole line kept with its blanks; 9: q.
  type("ss\rss1\r\renc\r\r\r\r\r\r0.04\r0.25\r\r  Cabinet open\r\rq\r");
  // The empty word leads to the front panel display, the same sub-menu that disp names.
  siteMenu("");
  const std::string out = chat();
  EXPECT_EQ(kor8Edit.ifpd_template[0], 13);
  EXPECT_EQ(kor8Edit.ifpd_template[1], 18);
  // The time is typed and bounded in seconds but stored in whole milliseconds, so 0.25 gives 250.
  EXPECT_EQ(kor8Edit.ifpd_redrawms, 250u);
  EXPECT_STREQ(kor8Edit.userShutdownText[0], "  Cabinet open");
  EXPECT_EQ(out.rfind("Front Panel Display Setups\r\n--------------------------\r\n"
                      "Available Front Panel Display Templates\r\n"
                      "   TB )  |--AZ--        --EL--|   Title Bar\r\n",
                      0),
            0u)
      << out;
  // The keyword list is kept in one piece because it must appear both after the table of templates
  // and again after the bell that rejects the ambiguous ss.
  const std::string keys = " TB EP1 EP2 EP3 PP PV EV1 EV2 CMD RTS HRP LL TM SS1 SS2 XX VAR DKOR Enc\r\n";
  EXPECT_NE(out.find("  Enc)  |Encdr A:Ok   E:Ok   |   Shaft Encoder cal status\r\nChoose:" + keys), std::string::npos) << out;
  EXPECT_NE(out.find("New Value: ss\r\n\aChoose:" + keys), std::string::npos) << out;
  EXPECT_NE(out.find("Value must be between 0.05 and 2.5\a\r\n"), std::string::npos) << out;
  // The display pads the text to 20 characters between its quotes: 14 typed ones, the two leading
  // blanks included, and 6 blanks. The field itself ends after the last typed letter.
  EXPECT_NE(out.find("User shutdown #1 text: '  Cabinet open      '  New Value: \r\n"), std::string::npos) << out;
}

TEST_F(SiteMenu, WordsPickTheSubMenu) {
  type("q\r");
  siteMenu("disp");
  EXPECT_EQ(chat().rfind("Front Panel Display Setups\r\n", 0), 0u);
}

TEST_F(SiteMenu, HostNoneEndsAfterTheFirstItem) {
  // Starts as Network, the third keyword, so that None is a real change to 0.
  kor8Edit.isio_devType = 2;
  kor8Edit.isio_rcvfmt = 5;
  type("none\r\r");
  siteMenu("host");
  const std::string out = chat();
  EXPECT_EQ(kor8Edit.isio_devType, 0);
  // The format question is hidden once the device is None, and a hidden question leaves its field
  // alone, even though 5 has no keyword.
  EXPECT_EQ(kor8Edit.isio_rcvfmt, 5);
  EXPECT_EQ(out.rfind("Host Computer Setups\r\n--------------------\r\nChoose: None Serial Network\r\n", 0), 0u) << out;
  // One line end closes the last prompt and the second is the empty line that ends the menu.
  EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n");
  EXPECT_EQ(out.find("Data format"), std::string::npos) << out;
}

TEST_F(SiteMenu, HostSerialAsksPortAndBaudThenFormats) {
  // Starts as Network so that the answer serial changes which questions follow: items 4 to 6 drop
  // out, which is why u at item 7 lands on item 3.
  kor8Edit.isio_devType = 2;
  kor8Edit.isio_rcvfmt = 5;  // no keyword: shown as ***
  strcpy(kor8Edit.sio_ipIface, "eth1");
  // 1: serial; 2: port; 3: 9600.9; 7: u -> 3: Return; 7: xmt02; 8: 0.5
  // refused, 2.5; then q.
  type("serial\r\r/dev/ttyS1\r\r9600.9\r\ru\r\rxmt02\r\r0.5\r2.5\r\rq\r");
  siteMenu("HOST");
  const std::string out = chat();
  EXPECT_EQ(kor8Edit.isio_devType, 1);
  EXPECT_STREQ(kor8Edit.sio_device, "/dev/ttyS1");
  // The baud rate is an integer field and loses the fraction, 9600.9 to 9600, while the dead time
  // typed as 2.5 seconds is kept as 2500 milliseconds.
  EXPECT_EQ(kor8Edit.isio_baudrate, 9600);
  EXPECT_EQ(kor8Edit.isio_rcvfmt, 2);
  EXPECT_EQ(kor8Edit.isio_deadtime, 2500u);
  // The interface name belongs to the network questions, so a serial setup must leave it as it
  // was.
  EXPECT_STREQ(kor8Edit.sio_ipIface, "eth1");
  EXPECT_NE(out.find("Data format transmitted by host computer: ***   "), std::string::npos) << out;
  EXPECT_NE(out.find("Value must be between 1 and 120\a\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Multicast"), std::string::npos) << out;
  const size_t up = out.find("u\r\n");
  ASSERT_NE(up, std::string::npos);
  EXPECT_EQ(out.find("  Baud rate for host computer I/O:", up), up + 3) << out;
}

TEST_F(SiteMenu, MiscWithoutCardSkipsToItemSeven) {
  // The menu reads -1 as no card, so typing -1 at item 4 hides the questions about the secondary
  // card and the next one asked is item 7.
  kor8Edit.iKx44Cards[0] = 0;
  kor8Edit.lAuxAnt_inuse = 0;
  // 1..3: Return; 4: -1; 7: u -> 4: Return; 7: q.
  type("\r\r\r-1\r\ru\r\rq\r");
  siteMenu("m");
  const std::string out = chat();
  EXPECT_EQ(kor8Edit.iKx44Cards[0], -1);
  EXPECT_EQ(out.find("Secondary KX-44"), std::string::npos) << out;
  // u steps to the last question that was really asked, item 4, and shows the new -1 there.
  const size_t up = out.find("u\r\n");
  ASSERT_NE(up, std::string::npos);
  EXPECT_EQ(out.find("Primary   KX-44 PCI card (-1:None) : -1", up), up + 3) << out;
  EXPECT_EQ(out.rfind("Miscellaneous Setups\r\n--------------------\r\n", 0), 0u) << out;
}

// ---- the Custom sub-menu ------------------------------------------------------

// The questions of the Custom sub-menu with every interface on, the
// dual/redundant option on with the strategies Inherit (active) and Resume
// (inactive), maintenance modes 2 and 1, and all eight sectors included,
// each answered with Return (prompts and values from the item table).
// 144 lines, 138 questions
const char *const kFullCustom[] = {
    "Output serial TAG lines: YES                       New Value: \r\n",
    "  Serial port: /dev/ttyS5                          New Value: \r\n",
    "  Baud rate for serial TAGs:  9600                 New Value: \r\n",
    "  Choose: None RCV01 RCV02 RCV03 RCV05\r\n",
    "  Serial TAG data format: RCV01                    New Value: \r\n",
    "Use WSR-88D DCU Interface (Antenna/Pedestal): YES  New Value: \r\n",
    "  Serial port: /dev/ttyS6                          New Value: \r\n",
    "  Baud rate for DCU: 19200                         New Value: \r\n",
    "  Choose: None Odd Even\r\n",
    "  DCU data parity: Odd                             New Value: \r\n",
    "  ID of DCU BITE status packets:      0x04         New Value: \r\n",
    "  ID of DCU Self-Test-1 BITE packets: 0x05         New Value: \r\n",
    "  ID of DCU Self-Test-2 BITE packets: 0x05         New Value: \r\n",
    "  Fixed time lag of DCU angles :  4.0 ms           New Value: \r\n",
    "  Spare adjustment for Azimuth  : 1.00000          New Value: \r\n",
    "  Spare adjustment for Elevation: 1.00000          New Value: \r\n",
    "  Time lag for Azimuth  :  0.040 sec               New Value: \r\n",
    "  Time lag for Elevation:  0.040 sec               New Value: \r\n",
    "  Simulator port: /dev/ttyS7                       New Value: \r\n",
    "Use WSR-88D DAU Interface (BITE/Status): YES       New Value: \r\n",
    "  Serial port: /dev/ttyS8                          New Value: \r\n",
    "  Baud rate for DAU: 19200                         New Value: \r\n",
    "  Choose: None Odd Even\r\n",
    "  DAU data parity: Odd                             New Value: \r\n",
    "  ID of DAU standard BITE packets: 0x07            New Value: \r\n",
    "  ID of Quantitative BITE packets: 0x08            New Value: \r\n",
    "  Simulator port: /dev/ttyS9                       New Value: \r\n",
    "Use Kavouras TCU Interface (Radiate/BITE): YES     New Value: \r\n",
    "  Serial port: tcu0                                New Value: \r\n",
    "  ID of TCU standard BITE packets: 0x09            New Value: \r\n",
    "  ID of Quantitative BITE packets: 0x0A            New Value: \r\n",
    "  Simulator port: tcu1                             New Value: \r\n",
    "Use Andrew-Canada serial pedestal interface: YES   New Value: \r\n",
    "  Serial port: acu0                                New Value: \r\n",
    "  Get Pos/Vel from serial status packets: NO       New Value: \r\n",
    "  ID of Andrew BITE status packets:  11(decimal)   New Value: \r\n",
    "  Map Andrew status into S[29:63] variables: NO    New Value: \r\n",
    "  Apply boresite offsets to position angles: YES   New Value: \r\n",
    "    Offsets are subtracted from angles: NO         New Value: \r\n",
    "  Simulator port: acu1                             New Value: \r\n",
    "Use Applied Systems TWT Transmitter: YES           New Value: \r\n",
    "  Serial port: app0                                New Value: \r\n",
    "  offset of 29 mapped status bits: 64              New Value: \r\n",
    "  offset of 5 mapped control bits: 64              New Value: \r\n",
    "  ID of Standard STS BITE packets: 0x0C            New Value: \r\n",
    "  ID of Quantitative BITE packets: 0x0D            New Value: \r\n",
    "  Simulator port: app1                             New Value: \r\n",
    "Use Orbit serial pedestal controller: YES          New Value: \r\n",
    "  Serial port: orb0                                New Value: \r\n",
    "  offset of 33 mapped status bits: 64              New Value: \r\n",
    "  ID of Standard STS BITE packets: 0x0E            New Value: \r\n",
    "  Fixed time lag of Orbit angles :  1.0 ms         New Value: \r\n",
    "HPIB bus interface hardware is installed: YES      New Value: \r\n",
    "  HPIB Address of KOR8 (system controller):  1     New Value: \r\n",
    "  RF/IF Signal generator is on the bus : YES       New Value: \r\n",
    "    HPIB Address of the signal generator: 19       New Value: \r\n",
    "    Signal generator has pulse modulation : NO     New Value: \r\n",
    "Use Dual/Redundant system configuration: YES       New Value: \r\n",
    "  This KOR8 is the 'A' unit: YES                   New Value: \r\n",
    "  Identifying letter for this unit: 'A'            New Value: \r\n",
    "  Choose: None A B Auto\r\n",
    "  Default powerup operating mode: Auto             New Value: \r\n",
    "  This KOR8 is the 'Preferred' unit: NO            New Value: \r\n",
    "  Include Data Processor NST faults: NO            New Value: \r\n",
    "  Cooldown time after becoming inactive:  3.0 sec  New Value: \r\n",
    "  Additional warmup time when switching:  3.0 sec  New Value: \r\n",
    "  Allow voluntary flipping between units: NO       New Value: \r\n",
    "  Choose: None Fixed Inherit Resume\r\n",
    "  Mode switch strategy when ACTIVE: Inherit        New Value: \r\n",
    "    TAVO mode #1 is valid to request: YES          New Value: \r\n",
    "    TAVO mode #2 is valid to request: NO           New Value: \r\n",
    "    TAVO mode #3 is valid to request: YES          New Value: \r\n",
    "    TAVO mode #4 is valid to request: NO           New Value: \r\n",
    "    TAVO mode #5 is valid to request: YES          New Value: \r\n",
    "    TAVO mode #6 is valid to request: NO           New Value: \r\n",
    "    TAVO mode #7 is valid to request: YES          New Value: \r\n",
    "    Default mode to resolve illegal requests: 1    New Value: \r\n",
    "    Allow mode changes from within TAVO: NO        New Value: \r\n",
    "  Choose: None Fixed Inherit Resume\r\n",
    "  Mode switch strategy when INACTIVE: Resume       New Value: \r\n",
    "    TAVO mode #1 is valid to request: NO           New Value: \r\n",
    "    TAVO mode #2 is valid to request: NO           New Value: \r\n",
    "    TAVO mode #3 is valid to request: NO           New Value: \r\n",
    "    TAVO mode #4 is valid to request: NO           New Value: \r\n",
    "    TAVO mode #5 is valid to request: NO           New Value: \r\n",
    "    TAVO mode #6 is valid to request: NO           New Value: \r\n",
    "    TAVO mode #7 is valid to request: NO           New Value: \r\n",
    "    Default mode to resolve illegal requests: 1    New Value: \r\n",
    "    Allow mode changes from within TAVO: NO        New Value: \r\n",
    "  Mode to request during Maintenance ACTIVE: 2     New Value: \r\n",
    "    Allow mode changes from within TAVO: YES       New Value: \r\n",
    "  Mode to request during Maintenance INACTIVE: 1   New Value: \r\n",
    "    Allow mode changes from within TAVO: YES       New Value: \r\n",
    "Generate trigger sector blanking output: YES       New Value: \r\n",
    "  Include sector #1 in overall test: YES           New Value: \r\n",
    "    Sector #1 uses pedestal angles: YES            New Value: \r\n",
    "    Sector #1 lower azimuth:    10 deg             New Value: \r\n",
    "    Sector #1 upper azimuth:    15 deg             New Value: \r\n",
    "    Sector #1 lower elevation:  -1 deg             New Value: \r\n",
    "    Sector #1 upper elevation: 1.5 deg             New Value: \r\n",
    "  Include sector #2 in overall test: YES           New Value: \r\n",
    "    Sector #2 uses pedestal angles: YES            New Value: \r\n",
    "    Sector #2 lower azimuth:    20 deg             New Value: \r\n",
    "    Sector #2 upper azimuth:    25 deg             New Value: \r\n",
    "    Sector #2 lower elevation:  -2 deg             New Value: \r\n",
    "    Sector #2 upper elevation: 2.5 deg             New Value: \r\n",
    "  Include sector #3 in overall test: YES           New Value: \r\n",
    "    Sector #3 uses pedestal angles: YES            New Value: \r\n",
    "    Sector #3 lower azimuth:    30 deg             New Value: \r\n",
    "    Sector #3 upper azimuth:    35 deg             New Value: \r\n",
    "    Sector #3 lower elevation:  -3 deg             New Value: \r\n",
    "    Sector #3 upper elevation: 3.5 deg             New Value: \r\n",
    "  Include sector #4 in overall test: YES           New Value: \r\n",
    "    Sector #4 uses pedestal angles: YES            New Value: \r\n",
    "    Sector #4 lower azimuth:    40 deg             New Value: \r\n",
    "    Sector #4 upper azimuth:    45 deg             New Value: \r\n",
    "    Sector #4 lower elevation:  -4 deg             New Value: \r\n",
    "    Sector #4 upper elevation: 4.5 deg             New Value: \r\n",
    "  Include sector #5 in overall test: YES           New Value: \r\n",
    "    Sector #5 uses pedestal angles: YES            New Value: \r\n",
    "    Sector #5 lower azimuth:    50 deg             New Value: \r\n",
    "    Sector #5 upper azimuth:    55 deg             New Value: \r\n",
    "    Sector #5 lower elevation:  -5 deg             New Value: \r\n",
    "    Sector #5 upper elevation: 5.5 deg             New Value: \r\n",
    "  Include sector #6 in overall test: YES           New Value: \r\n",
    "    Sector #6 uses pedestal angles: YES            New Value: \r\n",
    "    Sector #6 lower azimuth:    60 deg             New Value: \r\n",
    "    Sector #6 upper azimuth:    65 deg             New Value: \r\n",
    "    Sector #6 lower elevation:  -6 deg             New Value: \r\n",
    "    Sector #6 upper elevation: 6.5 deg             New Value: \r\n",
    "  Include sector #7 in overall test: YES           New Value: \r\n",
    "    Sector #7 uses pedestal angles: YES            New Value: \r\n",
    "    Sector #7 lower azimuth:    70 deg             New Value: \r\n",
    "    Sector #7 upper azimuth:    75 deg             New Value: \r\n",
    "    Sector #7 lower elevation:  -7 deg             New Value: \r\n",
    "    Sector #7 upper elevation: 7.5 deg             New Value: \r\n",
    "  Include sector #8 in overall test: YES           New Value: \r\n",
    "    Sector #8 uses pedestal angles: YES            New Value: \r\n",
    "    Sector #8 lower azimuth:    80 deg             New Value: \r\n",
    "    Sector #8 upper azimuth:    85 deg             New Value: \r\n",
    "    Sector #8 lower elevation:  -8 deg             New Value: \r\n",
    "    Sector #8 upper elevation: 8.5 deg             New Value: \r\n",
    "Enable Shaft Encoder Simulator: NO                 New Value: \r\n",
    "Automatically calibrate Shaft Encoder: NO          New Value: \r\n",
};

// Joins the n lines as they stand. Each line already carries its own line end and the table has no
// closing null, so n must not exceed its length.
std::string joined(const char *const *lines, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += lines[i];
  return s;
}

const char kCustomTitle[] = "Customer-specific Setups\r\n------------------------\r\n";

// Fills the record so that the Custom sub-menu asks the questions of kFullCustom. Fields not set
// here keep what the record already held, and the table expects their values too, such as 9600
// baud for the TAG lines, so a change on either side must be made in step with the table.
void fullCustomConfiguration(kor8_nv *e) {
  e->lstag_inuse = e->ldcu_inuse = e->ldau_inuse = e->lkavtcu_inuse = 1;
  e->landrew_inuse = e->lappsys_inuse = e->lorbit_inuse = 1;
  // Opens the nested question whether the offsets are subtracted, which the menu leaves out
  // otherwise.
  e->landrew_useoffsets = 1;
  e->lhpib_inuse = e->lhpib_sgen_inuse = 1;
  strcpy(e->stag_device, "/dev/ttyS5");
  strcpy(e->dcu_device, "/dev/ttyS6");
  strcpy(e->dcu_deviceSim, "/dev/ttyS7");
  strcpy(e->dau_device, "/dev/ttyS8");
  strcpy(e->dau_deviceSim, "/dev/ttyS9");
  strcpy(e->kavtcu_device, "tcu0");
  strcpy(e->kavtcu_deviceSim, "tcu1");
  strcpy(e->andrew_device, "acu0");
  strcpy(e->andrew_deviceSim, "acu1");
  strcpy(e->appsys_device, "app0");
  strcpy(e->appsys_deviceSim, "app1");
  strcpy(e->orbit_device, "orb0");
  e->ldkor_inuse = 1;
  // Positions in the list None Fixed Inherit Resume: 2 is Inherit and 3 is Resume, and both bring
  // the questions on modes 1 to 7.
  e->dkor_stratActive.iStrategy = 2;
  e->dkor_stratInactive.iStrategy = 3;
  // k counts from 0 while the menu counts modes from 1, so (k + 1) % 2 marks modes 1, 3, 5 and 7
  // as valid and 2, 4 and 6 as not. The alternation would show a mode read from its neighbour's
  // place.
  for (int k = 0; k < 7; k++) e->dkor_stratActive.lValidModes[k] = static_cast<uint8_t>((k + 1) % 2);
  // Index 1 belongs to the ACTIVE question, which then shows 2; the INACTIVE question still shows
  // 1 from the element left alone.
  e->idkor_MntFixedMode[1] = 2;
  e->lsblnk_inuse = 1;
  // Each sector gets its own four numbers so that a swapped sector or edge shows up in the
  // transcript: sector 3 has azimuth 30 to 35 and elevation -3 to 3.5.
  for (int k = 1; k <= 8; k++) {
    kor8_sblnkdef &d = e->sblnkdefs[k - 1];
    d.linuse = 1;
    d.fazx = 10.0f * k;
    d.fazy = 10.0f * k + 5;
    d.felx = -1.0f * k;
    d.fely = k + 0.5f;
  }
}

TEST_F(SiteMenu, CustomWithEverySwitchOffAsksTheSwitchesOnly) {
  // With every interface off only the twelve top-level switches are asked, so twelve Returns
  // answer the whole sub-menu.
  type(std::string(12, '\r'));
  siteMenu("c");
  EXPECT_EQ(chat(), std::string(kCustomTitle) +
                        "Output serial TAG lines: NO                        New Value: \r\n"
                        "Use WSR-88D DCU Interface (Antenna/Pedestal): NO   New Value: \r\n"
                        "Use WSR-88D DAU Interface (BITE/Status): NO        New Value: \r\n"
                        "Use Kavouras TCU Interface (Radiate/BITE): NO      New Value: \r\n"
                        "Use Andrew-Canada serial pedestal interface: NO    New Value: \r\n"
                        "Use Applied Systems TWT Transmitter: NO            New Value: \r\n"
                        "Use Orbit serial pedestal controller: NO           New Value: \r\n"
                        "HPIB bus interface hardware is installed: NO       New Value: \r\n"
                        "Use Dual/Redundant system configuration: NO        New Value: \r\n"
                        "Generate trigger sector blanking output: NO        New Value: \r\n"
                        "Enable Shaft Encoder Simulator: NO                 New Value: \r\n"
                        "Automatically calibrate Shaft Encoder: NO          New Value: \r\n"
                        "\r\n");
}

TEST_F(SiteMenu, CustomFullConfigurationAsksTheWholeItemList) {
  fullCustomConfiguration(&kor8Edit);
  // A copy for the check at the end: walking through the whole list with Return alone must not
  // alter a byte of the record.
  const kor8_nv before = kor8Edit;
  // One Return per question. The table has 144 lines, six of which are keyword lists that take no
  // answer. 138 is more than the step counter can hold, so this also shows that moving forward
  // goes on beyond its limit.
  type(std::string(138, '\r'));
  siteMenu("CUSTOM");
  EXPECT_EQ(chat(), kCustomTitle + joined(kFullCustom, sizeof kFullCustom / sizeof kFullCustom[0]) + "\r\n");
  EXPECT_EQ(memcmp(&before, &kor8Edit, sizeof before), 0);
}

TEST_F(SiteMenu, CustomBeyondTheStepLimitUpSkipsBack) {
  // 'u' at the 138th question: the step counter stayed at 119 since the
  // 120th question, so it goes back to the question of step 118, the
  // 119th: sector 6's first question.
  fullCustomConfiguration(&kor8Edit);
  // 137 Returns answer all but the last question. The two closing questions follow eight sectors
  // of six, which are questions 89 to 136, so sector 6 begins at 89 + 5 x 6 = 119.
  type(std::string(137, '\r') + "u\rq\r");
  siteMenu("custom");
  const std::string out = chat();
  const size_t up = out.find("New Value: u\r\n");
  ASSERT_NE(up, std::string::npos) << out;
  // 'New Value: u' and its line end are 14 characters, so up + 14 is the beginning of the question
  // asked next.
  EXPECT_EQ(out.find("  Include sector #6 in overall test: YES", up), up + 14) << out;
}

TEST_F(SiteMenu, CustomModeAndSectorLoopsStepBack) {
  // Dual/redundant on, ACTIVE strategy Inherit; 'u' at mode 3 asks mode 2,
  // 'u' at the default mode asks mode 7.
  kor8Edit.ldkor_inuse = 1;
  kor8Edit.dkor_stratActive.iStrategy = 2;
  // Eight switches that are off, the nine dual/redundant questions up to voluntary flipping, the
  // strategy and modes 1 and 2 make 20 Returns, so the first u falls on mode 3. One Return then
  // repeats mode 2, five take modes 3 to 7, and the second u falls on the default mode.
  type(std::string(20, '\r') + "u\r\r" + std::string(5, '\r') + "u\rq\r");
  siteMenu("custom");
  std::string out = chat();
  size_t up = out.find("New Value: u\r\n");
  ASSERT_NE(up, std::string::npos) << out;
  EXPECT_EQ(out.find("    TAVO mode #2 is valid to request: NO ", up), up + 14) << out;
  // The last line end before the u marks where its line starts, so this confirms that the u was
  // typed at mode 3 and not at some other question.
  EXPECT_EQ(out.rfind("    TAVO mode #3 is valid to request: NO ", up), out.rfind("\r\n", up) + 2) << out;
  up = out.find("New Value: u\r\n", up + 1);
  ASSERT_NE(up, std::string::npos) << out;
  EXPECT_EQ(out.rfind("    Default mode to resolve illegal requests: 1", up), out.rfind("\r\n", up) + 2) << out;
  EXPECT_EQ(out.find("    TAVO mode #7 is valid to request: NO ", up), up + 14) << out;

  // Blanking on with only sector 5 included: 71 for sectors 1-4, 71-76 for
  // sector 5, 71 for sectors 6-8; 'u' at item 77 asks sector 8's question.
  kor8Edit = kor8_nv{};
  kor8NvDefaults(&kor8Edit);
  kor8Edit.lsblnk_inuse = 1;
  // The array counts from 0, so element 4 is sector 5.
  kor8Edit.sblnkdefs[4].linuse = 1;
  // The terms are the eight switches before the dual/redundant one, that switch, the blanking
  // switch, sectors 1 to 4 with one question each, sector 5 with six and sectors 6 to 8 with one
  // each: 23 Returns, and the u falls on the encoder simulator.
  type(std::string(8 + 1 + 1 + 4 + 6 + 3, '\r') + "u\rq\r");
  siteMenu("custom");
  out = chat();
  // A sector that is not included is asked about once; its angle and limit questions stay hidden.
  EXPECT_EQ(out.find("#1 uses"), std::string::npos);
  size_t at = out.find("  Include sector #5 in overall test: YES");
  ASSERT_NE(at, std::string::npos) << out;
  // Each search starts where the former text was found, so the list checks the order of the
  // questions as well as their presence. The last entry holds the u itself, which ties the step
  // back to sector 8.
  for (const char *q : {"    Sector #5 uses pedestal angles: YES", "    Sector #5 lower azimuth:     0 deg",
                        "    Sector #5 upper azimuth:     0 deg", "    Sector #5 lower elevation:   0 deg",
                        "    Sector #5 upper elevation:   0 deg", "  Include sector #6 in", "  Include sector #7 in",
                        "  Include sector #8 in", "Enable Shaft Encoder Simulator: NO ",
                        "New Value: u\r\n  Include sector #8 in overall test: NO "}) {
    const size_t next = out.find(q, at);
    ASSERT_NE(next, std::string::npos) << q << "\n" << out;
    at = next;
  }
}

TEST_F(SiteMenu, CustomIdsLettersAndBounds) {
  kor8Edit.ldcu_inuse = 1;
  // The same 17 goes into both ids to show that the DCU question prints it in hexadecimal, 0x11,
  // and the Andrew question in decimal.
  kor8Edit.idcu_biteid = 17;
  kor8Edit.landrew_inuse = 1;
  kor8Edit.iandrew_biteid = 17;
  kor8Edit.ldkor_inuse = 1;
  kor8Edit.dkor_stratActive.iStrategy = 0;
  kor8Edit.dkor_stratInactive.iStrategy = 0;
  // TAG off; DCU: port, baud, parity, then the BITE id 128 refused, 0x7F;
  // q ends after the identifying letter "'q" was stored.
  std::string in = "\r" "\r" "/dev/ttyS1\r\r" "\r" "even\r\r" "128\r127\r\r" + std::string(8, '\r') +
                   std::string(1, '\r') +                     // DAU off
                   std::string(1, '\r') +                     // TCU off
                   "\r\r\r17\r\r\rno\r\r\r" +                 // Andrew: on, port, pos/vel, id, map, offsets no, sim
                   std::string(3, '\r') +                     // AppSys, Orbit, HP-IB off
                   "\r\r'q\r\rq\r";                           // 55, 56, 57 'q, then q
  // Input is decimal even where the display is hexadecimal: 128 is refused and 127 is the highest
  // id. The eight Returns after it finish the DCU questions from the Self-Test-1 id to the
  // simulator port.
  type(in);
  siteMenu("custom");
  const std::string out = chat();
  EXPECT_STREQ(kor8Edit.dcu_device, "/dev/ttyS1");
  EXPECT_EQ(kor8Edit.idcu_parity, 2);
  EXPECT_EQ(kor8Edit.idcu_biteid, 127);
  // The quote lets the letter q be stored instead of leaving the menu; the q typed at the next
  // question, without a quote, does leave it.
  EXPECT_EQ(kor8Edit.cdkor_nameCh, 'q');
  EXPECT_NE(out.find("  ID of DCU BITE status packets:      0x11         New Value: 128\r\n"
                     "Value must be between 0 and 127\a\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  ID of Andrew BITE status packets:  17(decimal)   New Value: "), std::string::npos) << out;
  // Answering no to the offsets hides the nested question in the same pass, since the new answer
  // is already in the record when that item comes up.
  EXPECT_EQ(out.find("Offsets are subtracted"), std::string::npos) << out;
  EXPECT_NE(out.find("  Identifying letter for this unit: 'A'            New Value: 'q\r\n"
                     "  Identifying letter for this unit: 'q'            New Value: \r\n"),
            std::string::npos)
      << out;
}

} // namespace
