// The processing options menu driven through zel8tty like an operator: a
// spectral window typed as a word is refused with a message and asked again,
// as 9 is, and the window in force stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main_on_cards.h"
#include "taltest/bounds.h"
#include "taltest/toolrun.h"

namespace {

const char kCards[] =
    "fifo tty=131072\n"
    "card zel8rx 0 rev=3\n"
    "scenario seed=11 lambda=0.053\n"
    "noise power=-70\n";

class MenusNotANumber : public MainOnCards {};

TEST_F(MenusNotANumber, SpectralWindowWordIsRefusedAndAskedAgain) {
  startMain(kCards);
  if (HasFatalFailure()) return;
  const std::string question = "Spectral Window - 0:User, 1:Rect, 2:Hamming, 3:Blackman : ";
  taltest::ToolRun run = taltest::tool_run(
      &tree, "zel8tty",
      {"-timeout", std::to_string(taltest::kEventBoundMs), "-k", "\\e", "-w", "ZEL8> ", "-k", "Mp\\r", "-w", question,
       "-k", "abc\\r", "-w", question, "-k", "9\\r", "-w", question, "-k", "Q\\r", "-w", "ZEL8> ", "-k", "Q\\r", "-w",
       "Exiting Setups..."},
      5 * taltest::kEventBoundMs);
  ASSERT_EQ(run.code(), 0) << run.out << run.err;
  const std::string &t = run.out;
  const size_t first = t.find(question);
  ASSERT_NE(first, std::string::npos) << t;
  const char shown = t[first + question.size()];   // the window in force
  const std::string again = question + std::string(1, shown) + " ";
  EXPECT_NE(t.find(again + "abc\r\n\aSorry - \"abc\" is not a number, the value stays " + std::string(1, shown) +
                   "\r\n" + again),
            std::string::npos)
      << t;
  EXPECT_NE(t.find(again + "9\r\n\aSorry - Value (9) must be between"), std::string::npos) << t;
  // Nothing went on to the next question between the refusals.
  EXPECT_EQ(t.find("Allow continuous sizes"), std::string::npos) << t;
}

} // namespace
