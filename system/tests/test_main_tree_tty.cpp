// The processor's terminal beside the host client on the main job's radar:
// the example at the end of zel8tty's help, run as it stands, leaves the
// set-up menus as it found them, so that zel8rays gets its rays after it; a
// script that ends inside the menus says so, and zel8rays then names the
// open menus as the reason it gets none.
#include <iterator>
#include <regex>
#include <string>

#include "radar_fixture.h"
#include "taltest/bounds.h"

namespace {

using systest::Shell;

class MainTreeTty : public systest::RadarTest {
protected:
  // zel8rays -n n with the tree's environment: the rays it printed, one
  // line each ("ray az el valid ..."); what it said in *said.
  long rays(int n, Shell *said) {
    *said = systest::shell(&tree, "'" + systest::bin("zel8rays") + "' -n " + std::to_string(n) + " -bins 100",
                           taltest::kEventBoundMs);
    const std::regex ray("(^|\n) *[0-9]+ +[0-9]+\\.[0-9] +[0-9]+\\.[0-9] +[0-9]+ ");
    return std::distance(std::sregex_iterator(said->out.begin(), said->out.end(), ray), std::sregex_iterator());
  }
  Shell tty(const std::string &steps) {
    return systest::shell(&tree, "'" + systest::bin("zel8tty") + "' " + steps, 2 * taltest::kEventBoundMs);
  }
};

TEST_F(MainTreeTty, HelpExampleLeavesTheMenusAsFoundAndAScriptEndingInThemSaysSo) {
  Shell said;
  ASSERT_EQ(rays(2, &said), 2) << said.out;

  // The example as zel8tty -h gives it, the program named by its path.
  Shell help = tty("-h");
  ASSERT_EQ(help.code, 0) << help.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(help.out, m, std::regex("(^|\n)e\\.g\\. zel8tty( [^\n]*)"))) << help.out;
  const std::string example = m[2];
  // The client right after it, as a user types the two: the reset that
  // leaving the menus brings must not undo the client's set-up.
  for (int k = 0; k < 3; k++) {
    Shell ran = tty(example);
    EXPECT_EQ(ran.code, 0) << example << "\n" << ran.out;
    EXPECT_EQ(ran.out.find("set-up menus open"), std::string::npos) << ran.out;
    EXPECT_EQ(rays(2, &said), 2) << "after zel8tty" << example << ":\n" << said.out;
    EXPECT_EQ(said.code, 0) << said.out;
  }

  // A script that stops at the prompt: status 0, and the open menus said.
  Shell open = tty("-k '\\e' -w 'ZEL8> '");
  EXPECT_EQ(open.code, 0) << open.out;
  EXPECT_NE(open.out.find("zel8tty: the steps ended with the processor's set-up menus open"), std::string::npos)
      << open.out;
  // The processor drops the client's range mask and ray header meanwhile.
  EXPECT_EQ(rays(2, &said), 0) << said.out;
  EXPECT_EQ(said.code, 1) << said.out;
  EXPECT_NE(said.out.find("zel8rays: the processor's ray header configuration is 0x0001, not the 0x0025 set "
                          "(GPARM word 42): its set-up menus are open"),
            std::string::npos)
      << said.out;

  // Left as both say, the rays come again.
  Shell left = tty("-k 'Q\\r' -w 'Exiting Setups'");
  EXPECT_EQ(left.code, 0) << left.out;
  EXPECT_EQ(rays(2, &said), 2) << said.out;
}

} // namespace
