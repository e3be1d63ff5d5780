// The site menu's choice of sub-menu and its front panel display sub-menu.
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

} // namespace
