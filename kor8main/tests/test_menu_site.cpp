// The site menu's choice of sub-menu and its front panel display sub-menu.
#include <cstring>
#include <string>

#include "kor8_fixture.h"
#include "kor8main/menus.h"

namespace {

using kor8test::Kor8State;

class SiteMenu : public Kor8State {
protected:
  void SetUp() override {
    Kor8State::SetUp();
    ASSERT_EQ(lim_bind_kor8("kor8_nv", &kor8Min, LIM_MODE_MIN, nullptr), TAL_SUCCESS);
    ASSERT_EQ(lim_bind_kor8("kor8_nv", &kor8Max, LIM_MODE_MAX, nullptr), TAL_SUCCESS);
  }
};

TEST_F(SiteMenu, UnknownWord) {
  for (const char *w : {"x", "zz"}) {
    siteMenuCommand(w);
    EXPECT_EQ(chat(), "Please choose 'Host', 'Custom', or 'Misc'.\a\r\n\r\n") << w;
  }
}

TEST_F(SiteMenu, DisplayTemplatesTimesAndTexts) {
  kor8Edit.ifpd_template[0] = 3;
  kor8Edit.ifpd_template[1] = 14;
  // 1: 'ss' is shared by SS1 and SS2, then 'ss1'; 2: 'enc'; 3..6: Return;
  // 7: 0.04 refused, 0.25; 8: whole line kept with its blanks; 9: q.
  type("ss\rss1\r\renc\r\r\r\r\r\r0.04\r0.25\r\r  Cabinet open\r\rq\r");
  siteMenuCommand("");
  const std::string out = chat();
  EXPECT_EQ(kor8Edit.ifpd_template[0], 13);
  EXPECT_EQ(kor8Edit.ifpd_template[1], 18);
  EXPECT_EQ(kor8Edit.ifpd_redrawms, 250u);
  EXPECT_STREQ(kor8Edit.userShutdownText[0], "  Cabinet open");
  EXPECT_EQ(out.rfind("Front Panel Display Setups\r\n--------------------------\r\n"
                      "Available Front Panel Display Templates\r\n"
                      "   TB )  |--AZ--        --EL--|   Title Bar\r\n",
                      0),
            0u)
      << out;
  const std::string keys = " TB EP1 EP2 EP3 PP PV EV1 EV2 CMD RTS HRP LL TM SS1 SS2 XX VAR DKOR Enc\r\n";
  EXPECT_NE(out.find("  Enc)  |Encdr A:Ok   E:Ok   |   Shaft Encoder cal status\r\nChoose:" + keys), std::string::npos) << out;
  EXPECT_NE(out.find("New Value: ss\r\n\aChoose:" + keys), std::string::npos) << out;
  EXPECT_NE(out.find("Value must be between 0.05 and 2.5\a\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("User shutdown #1 text: '  Cabinet open      '  New Value: \r\n"), std::string::npos) << out;
}

TEST_F(SiteMenu, WordsPickTheSubMenu) {
  type("q\r");
  siteMenuCommand("disp");
  EXPECT_EQ(chat().rfind("Front Panel Display Setups\r\n", 0), 0u);
}

TEST_F(SiteMenu, HostNoneEndsAfterTheFirstItem) {
  kor8Edit.isio_devType = 2;
  kor8Edit.isio_rcvfmt = 5;
  type("none\r\r");
  siteMenuCommand("host");
  const std::string out = chat();
  EXPECT_EQ(kor8Edit.isio_devType, 0);
  EXPECT_EQ(kor8Edit.isio_rcvfmt, 5);
  EXPECT_EQ(out.rfind("Host Computer Setups\r\n--------------------\r\nChoose: None Serial Network\r\n", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n");
  EXPECT_EQ(out.find("Data format"), std::string::npos) << out;
}

TEST_F(SiteMenu, HostSerialAsksPortAndBaudThenFormats) {
  kor8Edit.isio_devType = 2;
  kor8Edit.isio_rcvfmt = 5;  // no keyword: shown as ***
  strcpy(kor8Edit.sio_ipIface, "eth1");
  // 1: serial; 2: port; 3: 9600.9; 7: u -> 3: Return; 7: xmt02; 8: 0.5
  // refused, 2.5; then q.
  type("serial\r\r/dev/ttyS1\r\r9600.9\r\ru\r\rxmt02\r\r0.5\r2.5\r\rq\r");
  siteMenuCommand("HOST");
  const std::string out = chat();
  EXPECT_EQ(kor8Edit.isio_devType, 1);
  EXPECT_STREQ(kor8Edit.sio_device, "/dev/ttyS1");
  EXPECT_EQ(kor8Edit.isio_baudrate, 9600);
  EXPECT_EQ(kor8Edit.isio_rcvfmt, 2);
  EXPECT_EQ(kor8Edit.isio_deadtime, 2500u);
  EXPECT_STREQ(kor8Edit.sio_ipIface, "eth1");
  EXPECT_NE(out.find("Data format transmitted by host computer: ***   "), std::string::npos) << out;
  EXPECT_NE(out.find("Value must be between 1 and 120\a\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Multicast"), std::string::npos) << out;
  const size_t up = out.find("u\r\n");
  ASSERT_NE(up, std::string::npos);
  EXPECT_EQ(out.find("  Baud rate for host computer I/O:", up), up + 3) << out;
}

TEST_F(SiteMenu, MiscWithoutCardSkipsToItemSeven) {
  kor8Edit.iKx44Cards[0] = 0;
  kor8Edit.lAuxAnt_inuse = 0;
  // 1..3: Return; 4: -1; 7: u -> 4: Return; 7: q.
  type("\r\r\r-1\r\ru\r\rq\r");
  siteMenuCommand("m");
  const std::string out = chat();
  EXPECT_EQ(kor8Edit.iKx44Cards[0], -1);
  EXPECT_EQ(out.find("Secondary KX-44"), std::string::npos) << out;
  const size_t up = out.find("u\r\n");
  ASSERT_NE(up, std::string::npos);
  EXPECT_EQ(out.find("Primary   KX-44 PCI card (-1:None) : -1", up), up + 3) << out;
  EXPECT_EQ(out.rfind("Miscellaneous Setups\r\n--------------------\r\n", 0), 0u) << out;
}

} // namespace
